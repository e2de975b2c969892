// The EXIF tags of a captured picture: the record reset to no tag present,
// and the absent tags of the main record and of the thumbnail's IFD1
// record filled from the capture's settings and its 3A result.
#define VKMM_OSAL_TRACE_FILE "src/jpeg_exif_defaults"
#include "jpeg_node_common.h"

using namespace jpeg_node;

extern "C" {

// Turns a capture's settings into the values of an EXIF tag record in two stages: a reset that
// clears the present flags, then a fill that gives values to the listed tags whose flag is not 1.
// That flag is the whole contract between the stages, so a tag set by the application in between
// keeps its value. Values come from fixed constants, the configuration region read by byte offset
// and the 3A result, with small helpers mapping raw settings to EXIF codes. The main fill stores
// the ISO speed in the global below and puts its address in the record, so the next main fill that
// sets ISO also changes what earlier records point to.
uint16_t JpegExifIsoValue = 100;

void JpegExifResetTags(JPEG_EXIF_PARAMS* r, uint8_t thumbnail) {
    if (!r) return;
    // every present flag cleared (and the writer's own words with them)
    memset(r, 0, sizeof *r);
    // The 0xFFFF values are fillers: the default fill below tests the present flag, not the value.
    r->ImageWidth = r->ImageLength = 0xFFFF;
    r->Compression = r->PhotometricInterpretation = r->Orientation = r->SamplesPerPixel = 0xFFFF;
    r->PlanarConfiguration = r->YCbCrPositioning = r->ResolutionUnit = 0xFFFF;
    r->YCbCrSubSampling[0] = r->YCbCrSubSampling[1] = 0xFFFF;
    r->BitsPerSample[0] = 0;
    r->XResolution[0] = r->YResolution[0] = 0xFFFF;
    r->pThumbnailData = nullptr;
    r->nThumbnailSize = 0;
    // A thumbnail record stops here, so its capture and GPS fields stay at the zeros of the
    // memset.
    if (thumbnail) return;
    for (uint16_t* v : {&r->ExposureProgram, &r->MeteringMode, &r->LightSource, &r->Flash, &r->FocalPlaneResolutionUnit,
                        &r->SensingMethod, &r->CustomRendered, &r->ExposureMode, &r->WhiteBalance,
                        &r->FocalLengthIn35mmFilm, &r->SceneCaptureType, &r->GainControl, &r->Contrast, &r->Saturation,
                        &r->Sharpness, &r->SubjectDistanceRange, &r->GPSDifferential})
        *v = 0xFFFF;
    // Just the first number of these rationals is set; the second stays 0 until a value is filled
    // in, so a rational must not be used while its tag is absent.
    for (uint32_t* v : {r->ExposureTime, r->FNumber, r->ApertureValue, r->MaxApertureValue, r->SubjectDistance,
                        r->FocalLength, r->FlashEnergy, r->FocalPlaneXResolution, r->FocalPlaneYResolution,
                        r->ExposureIndex, r->CompressedBitsPerPixel, r->GPSAltitude, r->GPSDOP, r->GPSSpeed,
                        r->GPSTrack, r->GPSImgDirection, r->GPSDestBearing, r->GPSDestDistance})
        v[0] = 0xFFFF;
    for (int32_t* v : {r->ShutterSpeedValue, r->BrightnessValue, r->ExposureBiasValue}) v[0] = 0xFFFF;
    r->DigitalZoomRatio[0] = 0;
    r->ExifVersion[0] = 0;
    r->FlashpixVersion[0] = 0;
    r->ColorSpace = 0;
    r->ISOSpeedRatingsCount = 0;
    r->FileSource[0] = r->SceneType[0] = 0;
    // These get usable values but their present flags stay 0, so the fill still treats the tags as
    // absent. 1, 2, 3, 0 stands for Y, Cb, Cr and no fourth component.
    const uint8_t components[4] = {1, 2, 3, 0}, gps[4] = {2, 2, 0, 0};
    memcpy(r->ComponentsConfiguration, components, 4);
    memcpy(r->GPSVersionID, gps, 4);
    r->GPSAltitudeRef[0] = 0;
    // 'K' selects kilometres and 'T' true north, the units that go with GPS values added later.
    r->GPSSpeedRef[0] = r->GPSDestDistanceRef[0] = 'K';
    r->GPSTrackRef[0] = r->GPSImgDirectionRef[0] = r->GPSDestBearingRef[0] = 'T';
}

uint32_t JpegGainToLinearQ8(int32_t g) {
    static const uint32_t T[10] = {256, 274, 294, 315, 338, 362, 388, 416, 446, 477};
    if (g >= 240) return 0xFFFFFFFFu;
    uint32_t f = 256;
    while (g < 0) {
        f /= 2;
        g += 10;
    }
    while (g > 9) {
        f *= 2;
        g -= 10;
    }
    return (T[g] * f) / 256;
}

// The factor is the ISO speed at gain 0: with 100, gain 0 gives 256 * 100 >> 8 = 100 and gain 20
// gives 1024 * 100 >> 8 = 400.
uint16_t JpegGainToIso(uint32_t factor, int32_t gain) { return uint16_t((JpegGainToLinearQ8(gain) * factor) >> 8); }

namespace {

// Exposure time in microseconds to a whole APEX shutter value, where one second is 0 and each
// halving adds about 1. An exposure of 10000 passes the rows down to 16666 and stops at 8000,
// giving 7.
int32_t shutter_apex(uint32_t t) {
    static const struct {
        uint32_t from;
        int32_t apex;
    } rows[] = {{30000000, -5}, {15000000, -4}, {8000000, -3}, {4000000, -2}, {2000000, -1}, {1000000, 0},
                {500000, 1},    {250000, 2},    {125000, 3},   {66666, 4},    {33333, 5},    {16666, 6},
                {8000, 7},      {4000, 8},      {2000, 9},     {1000, 10},    {500, 11}};
    // The first row that fits wins, so the rows must stay in descending order of time.
    for (const auto& row : rows)
        if (t >= row.from) return row.apex;
    return 0;
}

// Builds the EXIF Flash bits: bit 0 says the flash fired, bits 3 and 4 hold the flash mode and bit
// 6 red-eye reduction. Automatic mode 0 gives 0x19 when the decision is 1 and 0x18 otherwise; mode
// 2 gives 0x09 whatever the decision.
uint16_t flash_word(uint8_t mode, uint32_t decision) {
    uint16_t w = (mode == 2 || (decision == 1 && mode == 0)) ? 1 : 0;
    switch (mode) {
    case 0: w |= 0x18; break;
    case 1: w |= 0x10; break;
    case 2: w |= 0x08; break;
    case 4: w |= 0x40; break;
    default: break;
    }
    return w;
}

// Colour temperature in kelvin to an EXIF light source: tungsten, fluorescent, daylight, fine
// weather, then cloudy. Upper bounds are inclusive, so 4800 is still fluorescent and 4801 is
// daylight.
uint16_t light_source(uint32_t T) {
    if (T <= 3200) return 3;
    if (T <= 4800) return 2;
    if (T <= 5500) return 1;
    if (T <= 6500) return 9;
    return 10;
}

// The EXIF results are 1 landscape, 2 portrait, 3 night scene and 0 standard, which also takes the
// scene codes not listed.
uint16_t scene_capture_type(uint8_t scene) {
    switch (scene) {
    case 1:
    case 2:
    case 8: return 2;
    case 3:
    case 19: return 1;
    case 9:
    case 11: return 3;
    default: return 0;
    }
}

// EXIF codes: 1 average, 2 centre weighted, 255 other and 0 unknown.
uint16_t metering(uint8_t m) { return m == 0 ? 1 : m == 1 ? 2 : m == 2 ? 255 : 0; }

void rat(uint32_t* v, uint32_t a, uint32_t b) { v[0] = a, v[1] = b; }
void srat(int32_t* v, int32_t a, int32_t b) { v[0] = a, v[1] = b; }

}  // namespace

#define ABSENT(tag) (r->tag##Present != 1)
// The value is variadic because a braced block with commas in it, as for GPSVersionID, would
// otherwise split into several macro arguments. Both macros work on a local pointer that must be
// named r.
#define SET(tag, ...)           \
    do {                        \
        if (ABSENT(tag)) {      \
            __VA_ARGS__;        \
            r->tag##Present = 1; \
        }                       \
    } while (0)

uint32_t JpegExifSetMainDefaults(JPEG_EXIF_PARAMS* r, void* root, const FRAME_3A_RESULT* result) {
    return JpegExifSetMainDefaultsLit(r, root, result, 0);
}

// A null record or root leaves everything unfilled yet still returns 0, so the return value does
// not tell the cases apart. The 3A result may be null, and a kelvin of 0 means there is no
// estimate.
uint32_t JpegExifSetMainDefaultsLit(JPEG_EXIF_PARAMS* r, void* root, const FRAME_3A_RESULT* result, uint32_t kelvin) {
    if (!r || !root) return 0;
    const uint8_t* s = sys_of(root);
    // The exposure the frame was taken with, where its 3A record tells it;
    // else the configuration's (the manual exposure, 0 in automatic
    // exposure, which would make an ExposureTime of 0).
    const uint32_t exposure = result && result->nExposureUs ? result->nExposureUs : w32(s, JPEG_CFG_EXPOSURE_US);
    // Four characters without a terminator, which is why the copy is bounded to 4.
    SET(ExifVersion, memcpy(r->ExifVersion, "0220", 4));
    SET(FlashpixVersion, memset(r->FlashpixVersion, 0, 4));
    SET(ImageWidth, r->ImageWidth = w32(s, JPEG_CFG_EXIF_WIDTH));
    SET(ImageLength, r->ImageLength = w32(s, JPEG_CFG_EXIF_LENGTH));
    SET(PixelXDimension, r->PixelXDimension = w32(s, JPEG_CFG_EXIF_WIDTH));
    SET(PixelYDimension, r->PixelYDimension = w32(s, JPEG_CFG_EXIF_LENGTH));
    SET(ColorSpace, r->ColorSpace = 1);
    SET(Compression, r->Compression = 6);
    SET(YCbCrPositioning, r->YCbCrPositioning = 1);
    SET(XResolution, rat(r->XResolution, 72, 1));
    SET(YResolution, rat(r->YResolution, 72, 1));
    SET(ResolutionUnit, r->ResolutionUnit = 2);
    SET(ExposureProgram, r->ExposureProgram = 0);
    SET(ExposureMode, r->ExposureMode = 0);
    // Microseconds over a million: 10000 is written as 10000/1000000, a hundredth of a second.
    SET(ExposureTime, rat(r->ExposureTime, exposure, 1000000));
    // F/2.8; the aperture values below give 3 in APEX units, which is the same opening, as 2 to
    // the power 3/2 is about 2.83.
    SET(FNumber, rat(r->FNumber, 28, 10));
    SET(ApertureValue, rat(r->ApertureValue, 3, 1));
    SET(MaxApertureValue, rat(r->MaxApertureValue, 3, 1));
    SET(ShutterSpeedValue, srat(r->ShutterSpeedValue, shutter_apex(exposure), 1));
    // Written out instead of using SET because the count has a present flag of its own that must
    // be raised together with the tag. Without a 3A result the gain counts as 0, giving ISO 100.
    if (r->ISOSpeedRatingsPresent != 1) {
        JpegExifIsoValue = JpegGainToIso(100, result ? result->nGain : 0);
        r->ISOSpeedRatings = &JpegExifIsoValue;
        r->ISOSpeedRatingsCount = 1;
        r->ISOSpeedRatingsCountPresent = 1;
        r->ISOSpeedRatingsPresent = 1;
    }
    // The byte is read as signed, so 0xFE becomes -2.
    SET(BrightnessValue, srat(r->BrightnessValue, int8_t(b8(s, SYS_CONFIG_BRIGHTNESS)), 1));
    // 0/1: no bias (0/0 is an undefined value); no exposure index is claimed.
    SET(ExposureBiasValue, srat(r->ExposureBiasValue, 0, 1));
    SET(Flash, r->Flash = flash_word(b8(s, SYS_CONFIG_FLASH_MODE), w32(s, JPEG_CFG_FLASH_DECISION)));
    SET(FlashEnergy, rat(r->FlashEnergy, w32(s, JPEG_CFG_FLASH_ENERGY), 1));
    // The light the scene was taken under: the white balance's estimate
    // where there is one (in a manual mode it is the mode's temperature),
    // else the configuration's colour temperature.
    SET(LightSource, r->LightSource = light_source(kelvin ? kelvin : w32(s, SYS_CONFIG_3A_COLOUR_TEMPERATURE)));
    SET(SceneType, r->SceneType[0] = 1);
    SET(SceneCaptureType, r->SceneCaptureType = scene_capture_type(b8(s, JPEG_CFG_SCENE_MODE)));
    SET(WhiteBalance, r->WhiteBalance = 0);
    // 65535 stands for a zoom of 1, so 131070 reads as 2; a numerator of 0 means in EXIF that
    // digital zoom was not used.
    SET(DigitalZoomRatio, rat(r->DigitalZoomRatio, w32(s, SYS_CONFIG_DIGITAL_ZOOM), 65535));
    SET(GainControl, r->GainControl = h16(s, JPEG_CFG_GAIN_CONTROL));
    SET(Contrast, r->Contrast = 0);
    SET(Saturation, r->Saturation = 0);
    SET(Sharpness, r->Sharpness = 0);
    SET(CompressedBitsPerPixel, rat(r->CompressedBitsPerPixel, 0, 1));
    SET(ComponentsConfiguration, {
        const uint8_t c[4] = {1, 2, 3, 0};
        memcpy(r->ComponentsConfiguration, c, 4);
    });
    SET(CustomRendered, r->CustomRendered = 1);
    SET(SubjectDistance, rat(r->SubjectDistance, 0, 1));
    SET(SubjectDistanceRange, r->SubjectDistanceRange = 0);
    SET(MeteringMode, r->MeteringMode = metering(b8(s, SYS_CONFIG_3A_METERING)));
    SET(FocalLength, rat(r->FocalLength, 4600, 1000));
    // The header always carries a GPS IFD, which must name its version.
    SET(GPSVersionID, {
        const uint8_t v[4] = {2, 2, 0, 0};
        memcpy(r->GPSVersionID, v, 4);
    });
    return 0;
}

// The reset comes first, so earlier contents of the record are lost and the SET lines below do
// fill their tags. The caller has to attach the thumbnail's data and size after this call. With a
// null root the record is left reset.
uint32_t JpegExifSetThumbDefaults(JPEG_EXIF_PARAMS* r, void* root) {
    if (!r) return 0;
    JpegExifResetTags(r, 1);
    if (!root) return 0;
    const uint8_t* s = sys_of(root);
    SET(ImageWidth, r->ImageWidth = w32(s, JPEG_CFG_THUMB_EXIF_WIDTH));
    SET(ImageLength, r->ImageLength = w32(s, JPEG_CFG_THUMB_EXIF_LENGTH));
    SET(Compression, r->Compression = 6);
    // EXIF readers require the resolution of IFD1 as of IFD0.
    SET(XResolution, rat(r->XResolution, 72, 1));
    SET(YResolution, rat(r->YResolution, 72, 1));
    SET(ResolutionUnit, r->ResolutionUnit = 2);
    return 0;
}

}  // extern "C"
