// The JPEG header writer: everything of a baseline JPEG file in front of the
// entropy-coded data (SOI, a JFIF APP0 or EXIF APP1 segment with its IFDs
// and thumbnail, an optional APP13, DQT, DHT, DRI, SOF0, SOS), written into
// the fixed area that JpegHeaderSize reserves in front of the scan, so that
// SOS ends exactly at the area's end. JpegWriteEoi ends the file behind the
// scan data.
#pragma once
#include <stdint.h>

#include "msp_jpege.h"

extern "C" {

// Bytes reserved in front of the scan data (0 for a header type other than 1 or 2).
uint32_t JpegHeaderSize(uint8_t headerType, uint8_t thumbPresent, uint32_t thumbSize, uint8_t app13Present,
                        uint8_t app13Thumb);
// 0xFF 0xD9 at addr, written back from the data cache.
void JpegWriteEoi(uint8_t* addr);

typedef struct JPEG_JFIF_PARAMS {
    uint8_t thumbPresent;
    uint8_t thumbFormat;  // 2 RGB in the APP0, 1 one byte a pixel (JFXX 0x11), other: JPEG (JFXX 0x10)
    uint8_t thumbWidth;
    uint8_t thumbHeight;
    const uint8_t* thumbData;
    uint16_t thumbSize;
    uint16_t segmentLength;  // out
    uint32_t writeBackSize;
} JPEG_JFIF_PARAMS;

struct JPEG_EXIF_PARAMS;

typedef struct JPEG_EXIF_APP1_PARAMS {
    struct JPEG_EXIF_PARAMS* mainTags;
    struct JPEG_EXIF_PARAMS* thumbTags;
    uint8_t thumbPresent;
    uint32_t length;  // out
    uint32_t writeBackSize;
} JPEG_EXIF_APP1_PARAMS;

typedef struct JPEG_APP13_PARAMS {
    const uint8_t* data;
    uint32_t dataSize;
    uint8_t thumbPresent;
    const uint8_t* thumbData;
    uint16_t thumbSize;
    // out: the segment's bytes, the room JpegHeaderSize reserves for it
    // (0xC00, or 0 for 0x10000 with a thumbnail)
    uint16_t segmentLength;
} JPEG_APP13_PARAMS;

typedef struct JPEG_DHT_DC {
    uint8_t counts[16];
    uint32_t nCounts;
    uint8_t values[12];
    uint32_t nValues;
} JPEG_DHT_DC;
typedef struct JPEG_DHT_AC {
    uint8_t counts[16];
    uint32_t nCounts;
    uint8_t values[164];
    uint32_t nValues;
} JPEG_DHT_AC;
typedef struct JPEG_DHT_TABLES {
    uint8_t reserved[1504];
    JPEG_DHT_DC dcLuma;
    JPEG_DHT_AC acLuma;
    JPEG_DHT_DC dcChroma;
    JPEG_DHT_AC acChroma;
} JPEG_DHT_TABLES;

// ---- the EXIF tag record: each tag's value, then its present flag ------------------

#define EXIF_LONG(n) uint32_t n; uint8_t n##Present;
#define EXIF_SHORT(n) uint16_t n; uint8_t n##Present;
#define EXIF_SHORTS(n, k) uint16_t n[k]; uint8_t n##Present;
#define EXIF_RATIONAL(n, k) uint32_t n[2 * (k)]; uint8_t n##Present;
#define EXIF_SRATIONAL(n, k) int32_t n[2 * (k)]; uint8_t n##Present;
#define EXIF_COUNTED(n) const uint8_t* n; uint32_t n##Count; uint8_t n##Present;
#define EXIF_CHARS(n, k) char n[k]; uint8_t n##Present;
#define EXIF_BYTES(n, k) uint8_t n[k]; uint8_t n##Present;

typedef struct JPEG_EXIF_PARAMS {
    EXIF_LONG(ImageWidth)
    EXIF_LONG(ImageLength)
    EXIF_SHORTS(BitsPerSample, 3)
    EXIF_SHORT(Compression)
    EXIF_SHORT(PhotometricInterpretation)
    EXIF_SHORT(Orientation)
    EXIF_SHORT(SamplesPerPixel)
    EXIF_SHORT(PlanarConfiguration)
    EXIF_SHORTS(YCbCrSubSampling, 2)
    EXIF_SHORT(YCbCrPositioning)
    EXIF_RATIONAL(XResolution, 1)
    EXIF_RATIONAL(YResolution, 1)
    EXIF_SHORT(ResolutionUnit)
    uint32_t RowsPerStrip;
    uint32_t nReserved;  // not read by the writer
    const uint8_t* pThumbnailData;
    uint32_t nThumbnailSize;
    EXIF_SHORTS(TransferFunction, 768)
    EXIF_RATIONAL(WhitePoint, 2)
    EXIF_RATIONAL(PrimaryChromaticities, 6)
    EXIF_RATIONAL(YCbCrCoefficients, 3)
    EXIF_RATIONAL(ReferenceBlackWhite, 6)
    EXIF_COUNTED(DateTime)
    EXIF_COUNTED(ImageDescription)
    EXIF_COUNTED(Make)
    EXIF_COUNTED(Model)
    EXIF_COUNTED(Software)
    EXIF_COUNTED(Artist)
    EXIF_COUNTED(Copyright)
    uint8_t* pExifPointerEntry;
    uint8_t* pGpsPointerEntry;
    EXIF_BYTES(ExifVersion, 4)
    EXIF_BYTES(FlashpixVersion, 4)
    EXIF_SHORT(ColorSpace)
    EXIF_BYTES(ComponentsConfiguration, 4)
    EXIF_RATIONAL(CompressedBitsPerPixel, 1)
    EXIF_LONG(PixelXDimension)
    EXIF_LONG(PixelYDimension)
    EXIF_COUNTED(MakerNote)
    EXIF_COUNTED(UserComment)
    EXIF_CHARS(RelatedSoundFile, 13)
    EXIF_COUNTED(DateTimeOriginal)
    EXIF_COUNTED(DateTimeDigitized)
    EXIF_COUNTED(SubSecTime)
    EXIF_COUNTED(SubSecTimeOriginal)
    EXIF_COUNTED(SubSecTimeDigitized)
    EXIF_RATIONAL(ExposureTime, 1)
    EXIF_RATIONAL(FNumber, 1)
    EXIF_SHORT(ExposureProgram)
    EXIF_COUNTED(SpectralSensitivity)
    uint16_t ISOSpeedRatingsCount;
    uint8_t ISOSpeedRatingsCountPresent;
    const uint16_t* ISOSpeedRatings;
    uint8_t ISOSpeedRatingsPresent;
    EXIF_COUNTED(OECF)
    EXIF_SRATIONAL(ShutterSpeedValue, 1)
    EXIF_RATIONAL(ApertureValue, 1)
    EXIF_SRATIONAL(BrightnessValue, 1)
    EXIF_SRATIONAL(ExposureBiasValue, 1)
    EXIF_RATIONAL(MaxApertureValue, 1)
    EXIF_RATIONAL(SubjectDistance, 1)
    EXIF_SHORT(MeteringMode)
    EXIF_SHORT(LightSource)
    EXIF_SHORT(Flash)
    EXIF_RATIONAL(FocalLength, 1)
    EXIF_SHORTS(SubjectArea, 4)
    EXIF_RATIONAL(FlashEnergy, 1)
    EXIF_COUNTED(SpatialFrequencyResponse)
    EXIF_RATIONAL(FocalPlaneXResolution, 1)
    EXIF_RATIONAL(FocalPlaneYResolution, 1)
    EXIF_SHORT(FocalPlaneResolutionUnit)
    EXIF_SHORTS(SubjectLocation, 2)
    EXIF_RATIONAL(ExposureIndex, 1)
    EXIF_SHORT(SensingMethod)
    EXIF_BYTES(FileSource, 1)
    EXIF_BYTES(SceneType, 1)
    EXIF_COUNTED(CFAPattern)
    EXIF_SHORT(CustomRendered)
    EXIF_SHORT(ExposureMode)
    EXIF_SHORT(WhiteBalance)
    EXIF_RATIONAL(DigitalZoomRatio, 1)
    EXIF_SHORT(FocalLengthIn35mmFilm)
    EXIF_SHORT(SceneCaptureType)
    EXIF_SHORT(GainControl)
    EXIF_SHORT(Contrast)
    EXIF_SHORT(Saturation)
    EXIF_SHORT(Sharpness)
    EXIF_COUNTED(DeviceSettingDescription)
    EXIF_SHORT(SubjectDistanceRange)
    EXIF_CHARS(ImageUniqueID, 33)
    uint8_t* pNextIfdField;
    uint8_t* pThumbLengthValue;
    uint8_t* pTiffHeader;
    EXIF_BYTES(GPSVersionID, 4)
    EXIF_CHARS(GPSLatitudeRef, 2)
    EXIF_RATIONAL(GPSLatitude, 3)
    EXIF_CHARS(GPSLongitudeRef, 2)
    EXIF_RATIONAL(GPSLongitude, 3)
    EXIF_BYTES(GPSAltitudeRef, 1)
    EXIF_RATIONAL(GPSAltitude, 1)
    EXIF_RATIONAL(GPSTimeStamp, 3)
    EXIF_COUNTED(GPSSatellites)
    EXIF_CHARS(GPSStatus, 2)
    EXIF_CHARS(GPSMeasureMode, 2)
    EXIF_RATIONAL(GPSDOP, 1)
    EXIF_CHARS(GPSSpeedRef, 2)
    EXIF_RATIONAL(GPSSpeed, 1)
    EXIF_CHARS(GPSTrackRef, 2)
    EXIF_RATIONAL(GPSTrack, 1)
    EXIF_CHARS(GPSImgDirectionRef, 2)
    EXIF_RATIONAL(GPSImgDirection, 1)
    EXIF_COUNTED(GPSMapDatum)
    EXIF_CHARS(GPSDestLatitudeRef, 2)
    EXIF_RATIONAL(GPSDestLatitude, 3)
    EXIF_CHARS(GPSDestLongitudeRef, 2)
    EXIF_RATIONAL(GPSDestLongitude, 3)
    EXIF_CHARS(GPSDestBearingRef, 2)
    EXIF_RATIONAL(GPSDestBearing, 1)
    EXIF_CHARS(GPSDestDistanceRef, 2)
    EXIF_RATIONAL(GPSDestDistance, 1)
    EXIF_COUNTED(GPSProcessingMethod)
    EXIF_COUNTED(GPSAreaInformation)
    EXIF_CHARS(GPSDateStamp, 11)
    EXIF_SHORT(GPSDifferential)
} JPEG_EXIF_PARAMS;

// Tag of the 768-value transfer function (three tables of 256).
#define JPEG_EXIF_TAG_TRANSFER_FUNCTION 0x012Du

// IFD kinds.
enum { JPEG_IFD0 = 0, JPEG_IFD1 = 1, JPEG_IFD_EXIF = 2, JPEG_IFD_GPS = 3 };

uint8_t* JPEG_PutBE16(uint8_t* pos, uint32_t value);
uint8_t* JPEG_PutBE32(uint8_t* pos, uint32_t value);
uint8_t* jpeg_hdr_put_bytes(uint8_t* pos, const void* src, uint32_t length);
uint8_t* JPEG_WriteIfdEntry(uint8_t* pos, uint16_t tag, uint16_t type, uint32_t count, uint32_t value);

// One IFD at pos (offsets count from rec->pTiffHeader); *size: bytes from
// the IFD start to the end of its data. 0.
uint32_t JPEG_WriteExifIfd(uint8_t* pos, JPEG_EXIF_PARAMS* rec, uint8_t kind, uint8_t thumbPresent, uint16_t* size);

MSP_ERROR_TYPE VK_WriteJpegHeader(uint8_t* start, const MSP_JPEGE_OPEN_PARAMS* open, void* appRecord,
                                  JPEG_APP13_PARAMS* app13, const uint8_t* quantTables, const JPEG_DHT_TABLES* dht);
MSP_ERROR_TYPE JPEG_WriteJfifHeader(uint8_t* pos, JPEG_JFIF_PARAMS* jfif);
MSP_ERROR_TYPE VK_IncludeExifHeader(uint8_t* pos, JPEG_EXIF_APP1_PARAMS* exif);
MSP_ERROR_TYPE JPEG_WriteApp13(uint8_t* pos, JPEG_APP13_PARAMS* app13);

// The Annex K tables (K.3 to K.6): counts and values, shared with the default code image.
extern const uint8_t JPEG_AnnexK_DcLumaCounts[16], JPEG_AnnexK_DcChromaCounts[16], JPEG_AnnexK_DcValues[12];
extern const uint8_t JPEG_AnnexK_AcLumaCounts[16], JPEG_AnnexK_AcLumaValues[162];
extern const uint8_t JPEG_AnnexK_AcChromaCounts[16], JPEG_AnnexK_AcChromaValues[162];

}  // extern "C"
