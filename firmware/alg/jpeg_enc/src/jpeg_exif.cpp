// The EXIF APP1 segment (see jpeg_header.h): IFD0, the EXIF and GPS IFDs
// and, with a thumbnail, IFD1 and the thumbnail, in a big-endian TIFF
// structure. Each IFD's entries go out in ascending tag order and every
// value of a data area starts at an even offset. The segment never runs
// past the room its reserved header area gives it: values that do not fit
// are left out, the largest counted ones first, and a thumbnail that does
// not fit is not embedded (both report MSP_ERROR_HEADER_CLIPPED).
#include <stddef.h>
#include <string.h>

#include "jpeg_header.h"
#include "vkmm_osal.h"

namespace {

// TIFF field type codes. They go into the IFD entries as they are, so the numbers must not change;
// type_size gives the bytes per element.
enum Type : uint8_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, UNDEFINED = 7, SRATIONAL = 10 };
// How a value is held in the record. wanted uses the form to decide whether the value is present,
// and encode uses it to turn the value into file bytes.
enum Form : uint8_t {
    F_LONG,      // one 32-bit value
    F_SHORTS,    // n 16-bit values
    F_RATS,      // n pairs of 32-bit values
    F_COUNTED,   // pointer, count
    F_INLINE,    // n bytes held in the record
    F_ISO,       // count, pointer to that many 16-bit values
    F_STRIPOFF,  // writer-made entries of IFD1
    F_ROWS,
    F_THUMBLEN,
};
// IFD masks: the bit number is the kind passed to wanted, write_ifd and the other helpers, so IFD0
// is bit 0, IFD1 bit 1, the EXIF IFD bit 2 and the GPS IFD bit 3. A tag allowed in both IFD0 and
// IFD1 carries M0 | M1.
constexpr uint8_t M0 = 1, M1 = 2, ME = 4, MG = 8;

// One row per tag. The record is read through byte offsets, so one set of functions serves all
// tags. The offsets are 16 bits wide, so the fields named here must start within the record's
// first 64 KB.
struct Desc {
    uint16_t tag;
    uint8_t type;
    uint8_t ifds;
    uint8_t form;
    uint16_t n;        // fixed count
    uint16_t value;    // offset of the value in the record
    uint16_t count;    // offset of the count (F_COUNTED, F_ISO)
    uint16_t present;  // offset of the present flag
};

// The macros paste the field name with Present and Count, so a new tag needs record members named
// in that way. The count k is in elements of the tag's type, which for D_RATS means pairs of
// 32-bit values.
#define OFF(f) uint16_t(offsetof(JPEG_EXIF_PARAMS, f))
#define D_LONG(t, m, f) {t, LONG, m, F_LONG, 1, OFF(f), 0, OFF(f##Present)}
#define D_SHORTS(t, m, f, k) {t, SHORT, m, F_SHORTS, k, OFF(f), 0, OFF(f##Present)}
#define D_RATS(t, ty, m, f, k) {t, ty, m, F_RATS, k, OFF(f), 0, OFF(f##Present)}
#define D_COUNTED(t, ty, m, f) {t, ty, m, F_COUNTED, 0, OFF(f), OFF(f##Count), OFF(f##Present)}
#define D_INLINE(t, ty, m, f, k) {t, ty, m, F_INLINE, k, OFF(f), 0, OFF(f##Present)}

// The order is free, because collect sorts by tag. The row index identifies a tag in the drop
// arrays and settles ties when values are left out. Rows written by hand are those whose flags,
// offsets or values do not follow the macros' naming.
const Desc kTags[] = {
    D_LONG(0x100, M1, ImageWidth),
    D_LONG(0x101, M1, ImageLength),
    D_SHORTS(0x102, M1, BitsPerSample, 3),
    D_SHORTS(0x103, M1, Compression, 1),
    D_SHORTS(0x106, M1, PhotometricInterpretation, 1),
    D_SHORTS(0x112, M0 | M1, Orientation, 1),
    D_SHORTS(0x115, M1, SamplesPerPixel, 1),
    D_SHORTS(0x11C, M1, PlanarConfiguration, 1),
    D_SHORTS(0x212, M1, YCbCrSubSampling, 2),
    D_SHORTS(0x213, M0 | M1, YCbCrPositioning, 1),
    D_RATS(0x11A, RATIONAL, M0 | M1, XResolution, 1),
    D_RATS(0x11B, RATIONAL, M0 | M1, YResolution, 1),
    D_SHORTS(0x128, M0 | M1, ResolutionUnit, 1),
    D_SHORTS(JPEG_EXIF_TAG_TRANSFER_FUNCTION, M0 | M1, TransferFunction, 768),
    D_RATS(0x13E, RATIONAL, M0 | M1, WhitePoint, 2),
    D_RATS(0x13F, RATIONAL, M0 | M1, PrimaryChromaticities, 6),
    D_RATS(0x211, RATIONAL, M0 | M1, YCbCrCoefficients, 3),
    D_RATS(0x214, RATIONAL, M0 | M1, ReferenceBlackWhite, 6),
    D_COUNTED(0x132, ASCII, M0 | M1, DateTime),
    D_COUNTED(0x10E, ASCII, M0 | M1, ImageDescription),
    D_COUNTED(0x10F, ASCII, M0 | M1, Make),
    D_COUNTED(0x110, ASCII, M0 | M1, Model),
    D_COUNTED(0x131, ASCII, M0 | M1, Software),
    D_COUNTED(0x13B, ASCII, M0 | M1, Artist),
    D_COUNTED(0x8298, ASCII, M0 | M1, Copyright),
    {0x111, LONG, M1, F_STRIPOFF, 1, 0, 0, 0},
    {0x116, LONG, M1, F_ROWS, 1, OFF(RowsPerStrip), 0, 0},
    {0x117, LONG, M1, F_THUMBLEN, 1, 0, 0, 0},
    {0x201, LONG, M1, F_STRIPOFF, 1, 0, 0, 0},
    {0x202, LONG, M1, F_THUMBLEN, 1, 0, 0, 0},
    D_INLINE(0x9000, UNDEFINED, ME, ExifVersion, 4),
    D_INLINE(0xA000, UNDEFINED, ME, FlashpixVersion, 4),
    D_SHORTS(0xA001, ME, ColorSpace, 1),
    D_INLINE(0x9101, UNDEFINED, ME, ComponentsConfiguration, 4),
    D_RATS(0x9102, RATIONAL, ME, CompressedBitsPerPixel, 1),
    D_LONG(0xA002, ME, PixelXDimension),
    D_LONG(0xA003, ME, PixelYDimension),
    D_COUNTED(0x927C, UNDEFINED, ME, MakerNote),
    D_COUNTED(0x9286, UNDEFINED, ME, UserComment),
    D_INLINE(0xA004, ASCII, ME, RelatedSoundFile, 13),
    D_COUNTED(0x9003, ASCII, ME, DateTimeOriginal),
    D_COUNTED(0x9004, ASCII, ME, DateTimeDigitized),
    D_COUNTED(0x9290, ASCII, ME, SubSecTime),
    D_COUNTED(0x9291, ASCII, ME, SubSecTimeOriginal),
    D_COUNTED(0x9292, ASCII, ME, SubSecTimeDigitized),
    D_RATS(0x829A, RATIONAL, ME, ExposureTime, 1),
    D_RATS(0x829D, RATIONAL, ME, FNumber, 1),
    D_SHORTS(0x8822, ME, ExposureProgram, 1),
    D_COUNTED(0x8824, ASCII, ME, SpectralSensitivity),
    {0x8827, SHORT, ME, F_ISO, 0, OFF(ISOSpeedRatings), OFF(ISOSpeedRatingsCount), OFF(ISOSpeedRatingsPresent)},
    D_COUNTED(0x8828, UNDEFINED, ME, OECF),
    D_RATS(0x9201, SRATIONAL, ME, ShutterSpeedValue, 1),
    D_RATS(0x9202, RATIONAL, ME, ApertureValue, 1),
    D_RATS(0x9203, SRATIONAL, ME, BrightnessValue, 1),
    D_RATS(0x9204, SRATIONAL, ME, ExposureBiasValue, 1),
    D_RATS(0x9205, RATIONAL, ME, MaxApertureValue, 1),
    D_RATS(0x9206, RATIONAL, ME, SubjectDistance, 1),
    D_SHORTS(0x9207, ME, MeteringMode, 1),
    D_SHORTS(0x9208, ME, LightSource, 1),
    D_SHORTS(0x9209, ME, Flash, 1),
    D_RATS(0x920A, RATIONAL, ME, FocalLength, 1),
    D_SHORTS(0x9214, ME, SubjectArea, 4),
    D_RATS(0xA20B, RATIONAL, ME, FlashEnergy, 1),
    D_COUNTED(0xA20C, UNDEFINED, ME, SpatialFrequencyResponse),
    D_RATS(0xA20E, RATIONAL, ME, FocalPlaneXResolution, 1),
    D_RATS(0xA20F, RATIONAL, ME, FocalPlaneYResolution, 1),
    D_SHORTS(0xA210, ME, FocalPlaneResolutionUnit, 1),
    D_SHORTS(0xA214, ME, SubjectLocation, 2),
    D_RATS(0xA215, RATIONAL, ME, ExposureIndex, 1),
    D_SHORTS(0xA217, ME, SensingMethod, 1),
    D_INLINE(0xA300, UNDEFINED, ME, FileSource, 1),
    D_INLINE(0xA301, UNDEFINED, ME, SceneType, 1),
    D_COUNTED(0xA302, UNDEFINED, ME, CFAPattern),
    D_SHORTS(0xA401, ME, CustomRendered, 1),
    D_SHORTS(0xA402, ME, ExposureMode, 1),
    D_SHORTS(0xA403, ME, WhiteBalance, 1),
    D_RATS(0xA404, RATIONAL, ME, DigitalZoomRatio, 1),
    D_SHORTS(0xA405, ME, FocalLengthIn35mmFilm, 1),
    D_SHORTS(0xA406, ME, SceneCaptureType, 1),
    D_SHORTS(0xA407, ME, GainControl, 1),
    D_SHORTS(0xA408, ME, Contrast, 1),
    D_SHORTS(0xA409, ME, Saturation, 1),
    D_SHORTS(0xA40A, ME, Sharpness, 1),
    D_COUNTED(0xA40B, UNDEFINED, ME, DeviceSettingDescription),
    D_SHORTS(0xA40C, ME, SubjectDistanceRange, 1),
    D_INLINE(0xA420, ASCII, ME, ImageUniqueID, 33),
    D_INLINE(0x0, BYTE, MG, GPSVersionID, 4),
    D_INLINE(0x1, ASCII, MG, GPSLatitudeRef, 2),
    D_RATS(0x2, RATIONAL, MG, GPSLatitude, 3),
    D_INLINE(0x3, ASCII, MG, GPSLongitudeRef, 2),
    D_RATS(0x4, RATIONAL, MG, GPSLongitude, 3),
    D_INLINE(0x5, BYTE, MG, GPSAltitudeRef, 1),
    D_RATS(0x6, RATIONAL, MG, GPSAltitude, 1),
    D_RATS(0x7, RATIONAL, MG, GPSTimeStamp, 3),
    D_COUNTED(0x8, ASCII, MG, GPSSatellites),
    D_INLINE(0x9, ASCII, MG, GPSStatus, 2),
    D_INLINE(0xA, ASCII, MG, GPSMeasureMode, 2),
    D_RATS(0xB, RATIONAL, MG, GPSDOP, 1),
    D_INLINE(0xC, ASCII, MG, GPSSpeedRef, 2),
    D_RATS(0xD, RATIONAL, MG, GPSSpeed, 1),
    D_INLINE(0xE, ASCII, MG, GPSTrackRef, 2),
    D_RATS(0xF, RATIONAL, MG, GPSTrack, 1),
    D_INLINE(0x10, ASCII, MG, GPSImgDirectionRef, 2),
    D_RATS(0x11, RATIONAL, MG, GPSImgDirection, 1),
    D_COUNTED(0x12, ASCII, MG, GPSMapDatum),
    D_INLINE(0x13, ASCII, MG, GPSDestLatitudeRef, 2),
    D_RATS(0x14, RATIONAL, MG, GPSDestLatitude, 3),
    D_INLINE(0x15, ASCII, MG, GPSDestLongitudeRef, 2),
    D_RATS(0x16, RATIONAL, MG, GPSDestLongitude, 3),
    D_INLINE(0x17, ASCII, MG, GPSDestBearingRef, 2),
    D_RATS(0x18, RATIONAL, MG, GPSDestBearing, 1),
    D_INLINE(0x19, ASCII, MG, GPSDestDistanceRef, 2),
    D_RATS(0x1A, RATIONAL, MG, GPSDestDistance, 1),
    D_COUNTED(0x1B, ASCII, MG, GPSProcessingMethod),
    D_COUNTED(0x1C, ASCII, MG, GPSAreaInformation),
    D_INLINE(0x1D, ASCII, MG, GPSDateStamp, 11),
    D_SHORTS(0x1E, MG, GPSDifferential, 1),
};
constexpr uint32_t kNumTags = sizeof kTags / sizeof kTags[0];
// Entry slots set aside per IFD kind, used or not, so that the data area starts at a fixed
// distance. A new row must not push an IFD past its number: GPS already fills all 31, and IFD0
// also needs two slots for the EXIF and GPS pointers.
constexpr uint32_t kRoom[4] = {32, 32, 57, 31};

const uint8_t* at(const JPEG_EXIF_PARAMS* r, uint16_t off) { return reinterpret_cast<const uint8_t*>(r) + off; }
template <class T>
T get(const JPEG_EXIF_PARAMS* r, uint16_t off) {
    // Copying through memcpy keeps the read valid whatever the alignment of the offset and
    // whatever type the member was declared with.
    T v;
    memcpy(&v, at(r, off), sizeof v);
    return v;
}

uint32_t type_size(uint8_t t) { return t == SHORT ? 2 : (t == LONG ? 4 : (t == RATIONAL || t == SRATIONAL) ? 8 : 1); }

uint32_t thumb_size(const JPEG_EXIF_PARAMS* r) { return r->pThumbnailData ? r->nThumbnailSize : 0; }

// Chooses how IFD1 describes the thumbnail: a compression other than 6 (JPEG) takes the strip tags
// 0x111, 0x116 and 0x117, while 6 or an absent Compression takes 0x201 and 0x202. One set goes
// out, never both.
bool strip_form(const JPEG_EXIF_PARAMS* r) { return r->CompressionPresent == 1 && r->Compression != 6; }

// Whether the tag goes into this IFD, and its count.
bool wanted(const JPEG_EXIF_PARAMS* r, const Desc& d, uint8_t kind, uint32_t* count) {
    // Tested before anything else, so a tag of another IFD returns with *count untouched; the
    // search in VK_IncludeExifHeader relies on that.
    if (!(d.ifds & (1u << kind))) return false;
    switch (d.form) {
    case F_STRIPOFF:
    case F_ROWS:
    case F_THUMBLEN: {
        if (!thumb_size(r)) return false;
        const bool strip = strip_form(r);
        const bool stripTag = d.tag == 0x111 || d.tag == 0x116 || d.tag == 0x117;
        if (strip != stripTag) return false;
        *count = 1;
        return true;
    }
    case F_COUNTED: {
        const uint8_t flag = *at(r, d.present);
        if (d.tag == 0x8298 ? flag == 0 : flag != 1) return false;
        *count = get<uint32_t>(r, d.count);
        return *count > 0 && get<const uint8_t*>(r, d.value) != nullptr;
    }
    case F_ISO: {
        // The ISO count has a present flag of its own, and both flags must be 1. That is why this
        // tag does not share F_COUNTED.
        if (r->ISOSpeedRatingsCountPresent != 1 || r->ISOSpeedRatingsPresent != 1 || !r->ISOSpeedRatings) return false;
        *count = r->ISOSpeedRatingsCount;
        return *count > 0;
    }
    default:
        if (*at(r, d.present) != 1) return false;
        *count = d.n;
        return true;
    }
}

// The value's bytes, big-endian, into dst.
void encode(const JPEG_EXIF_PARAMS* r, const Desc& d, uint32_t count, uint32_t thumbOffset, uint8_t* dst) {
    // dst must have room for count times the type size. The callers ensure it by passing either a
    // 4-byte buffer for small values or the data area that was sized with the same counts.
    switch (d.form) {
    case F_LONG: JPEG_PutBE32(dst, get<uint32_t>(r, d.value)); break;
    case F_SHORTS:
        for (uint32_t i = 0; i < count; ++i) dst = JPEG_PutBE16(dst, get<uint16_t>(r, uint16_t(d.value + 2 * i)));
        break;
    case F_RATS:
        // Signed rationals take the same path, since their two's complement bits are copied
        // unchanged.
        for (uint32_t i = 0; i < 2 * count; ++i) dst = JPEG_PutBE32(dst, get<uint32_t>(r, uint16_t(d.value + 4 * i)));
        break;
    case F_COUNTED: memcpy(dst, get<const uint8_t*>(r, d.value), count); break;
    case F_INLINE: memcpy(dst, at(r, d.value), count); break;
    case F_ISO:
        for (uint32_t i = 0; i < count; ++i) dst = JPEG_PutBE16(dst, r->ISOSpeedRatings[i]);
        break;
    case F_STRIPOFF: JPEG_PutBE32(dst, thumbOffset); break;
    case F_ROWS: JPEG_PutBE32(dst, r->RowsPerStrip); break;
    case F_THUMBLEN: JPEG_PutBE32(dst, thumb_size(r)); break;
    default: break;
    }
}

// An entry chosen for an IFD. bytes is the exact value size, without the padding that the data
// area adds.
struct Item {
    const Desc* d;
    uint32_t count, bytes;
};

// The IFD's items in ascending tag order; returns how many.
uint32_t collect(const JPEG_EXIF_PARAMS* r, uint8_t kind, const bool* drop, Item* items) {
    // Insertion sort while scanning: larger tags shift up one place to let the new one in. TIFF
    // wants the entries in ascending order, and kTags is not sorted. A null drop means that
    // nothing is left out.
    uint32_t n = 0;
    for (uint32_t i = 0; i < kNumTags && n < kRoom[kind]; ++i) {
        uint32_t count = 0;
        if (drop && drop[i]) continue;
        if (!wanted(r, kTags[i], kind, &count)) continue;
        Item it{&kTags[i], count, count * type_size(kTags[i].type)};
        uint32_t k = n++;
        while (k > 0 && items[k - 1].d->tag > it.d->tag) {
            items[k] = items[k - 1];
            --k;
        }
        items[k] = it;
    }
    return n;
}

// Room a value takes in the data area: none up to 4 bytes, because it then sits in the entry
// itself, otherwise its size rounded up to even. So 4 gives 0, 5 gives 6 and 8 stays 8.
uint32_t padded(uint32_t bytes) { return bytes <= 4 ? 0 : (bytes + 1) & ~1u; }

// Bytes of the IFD from its start to the end of its data.
uint32_t ifd_size(const JPEG_EXIF_PARAMS* r, uint8_t kind, const bool* drop) {
    // Must agree with the layout of write_ifd, since the fit is decided from this figure before
    // anything is written. An IFD without data still takes its full slots: 2 + 12 * 31 + 4 = 378
    // bytes for GPS. The array has to hold the largest kRoom value, 57.
    Item items[64];
    const uint32_t n = collect(r, kind, drop, items);
    uint32_t size = 2 + 12 * kRoom[kind] + 4;
    for (uint32_t i = 0; i < n; ++i) size += padded(items[i].bytes);
    return size;
}

// Writes entries and data area in one pass and returns the bytes from pos to the end of the data.
// It does no bounds check, so the caller must have measured with ifd_size and the same drop array.
// Unused slots remain as a gap before the data, which readers pass over because values are found
// by offset.
uint32_t write_ifd(uint8_t* pos, JPEG_EXIF_PARAMS* r, uint8_t kind, uint8_t thumbPresent, const bool* drop) {
    Item items[64];
    const uint32_t n = collect(r, kind, drop, items);
    // Offsets in the file count from the TIFF header. Without one in the record they count from
    // the IFD itself.
    const uint8_t* tiff = r->pTiffHeader ? r->pTiffHeader : pos;
    uint8_t* data = pos + 2 + 12 * kRoom[kind] + 4;
    // The data is totalled before the first entry is written, because the entry that points to the
    // thumbnail needs the end of the area while later values are still to come.
    uint32_t dataBytes = 0;
    for (uint32_t i = 0; i < n; ++i) dataBytes += padded(items[i].bytes);
    // A thumbnail follows IFD1's data directly.
    const uint32_t thumbOffset = uint32_t(data + dataBytes - tiff);
    uint8_t* e = pos + 2;
    for (uint32_t i = 0; i < n; ++i) {
        const Item& it = items[i];
        uint32_t value = 0;
        if (it.bytes <= 4) {
            // A short value is left-justified in the 4-byte field, as TIFF requires: an
            // Orientation of 6 gives the bytes 00 06 00 00, so value is 0x00060000.
            uint8_t v[4] = {0, 0, 0, 0};
            encode(r, *it.d, it.count, thumbOffset, v);
            value = (uint32_t(v[0]) << 24) | (uint32_t(v[1]) << 16) | (uint32_t(v[2]) << 8) | v[3];
        } else {
            value = uint32_t(data - tiff);
            encode(r, *it.d, it.count, thumbOffset, data);
            if (it.bytes & 1) data[it.bytes] = 0;
            data += padded(it.bytes);
        }
        // Keeps the address of the thumbnail length in the file: the value field follows the tag
        // (2 bytes), type (2) and count (4). With the strip tags there is no 0x202 entry and the
        // pointer is not set.
        if (kind == JPEG_IFD1 && it.d->tag == 0x202) r->pThumbLengthValue = e + 8;
        e = JPEG_WriteIfdEntry(e, it.d->tag, it.d->type, it.count, value);
    }
    uint32_t entries = n;
    if (kind == JPEG_IFD0) {
        // Sets aside the last two entries for the EXIF and GPS pointers, whose targets are not yet
        // known; the caller has to fill both. Their tags, 0x8769 and 0x8825, are above every IFD0
        // tag in kTags (the highest is 0x8298), so the ascending order holds.
        r->pExifPointerEntry = e;
        r->pGpsPointerEntry = e + 12;
        e += 24;
        entries += 2;
        // The field after the last entry links to the next IFD. It starts as 0, the end of the
        // chain, and its address is kept for linking IFD1 once that has a position.
        if (thumbPresent) r->pNextIfdField = e;
        JPEG_PutBE32(e, 0);
    } else {
        JPEG_PutBE32(e, 0);
    }
    // Written last because IFD0 adds its two pointer entries to the count.
    JPEG_PutBE16(pos, entries);
    return uint32_t(data - pos);
}

}  // namespace

extern "C" {

// Writes one 12-byte entry and returns the position of the next. value goes out as a big-endian
// number, so a short inline value must already be left-justified in it.
uint8_t* JPEG_WriteIfdEntry(uint8_t* pos, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    pos = JPEG_PutBE16(pos, tag);
    pos = JPEG_PutBE16(pos, type);
    pos = JPEG_PutBE32(pos, count);
    return JPEG_PutBE32(pos, value);
}

// Writes a single IFD without leaving anything out, so the caller provides the room. The return
// value is 0 for refused arguments as well as for success; the byte count comes back through size,
// which stays untouched on refusal. kind is checked because it indexes kRoom.
uint32_t JPEG_WriteExifIfd(uint8_t* pos, JPEG_EXIF_PARAMS* rec, uint8_t kind, uint8_t thumbPresent, uint16_t* size) {
    if (!pos || !rec || kind > JPEG_IFD_GPS) return 0;
    const uint32_t n = write_ifd(pos, rec, kind, thumbPresent, nullptr);
    if (size) *size = uint16_t(n);
    return 0;
}

MSP_ERROR_TYPE VK_IncludeExifHeader(uint8_t* pos, JPEG_EXIF_APP1_PARAMS* x) {
    if (!pos || !x || !x->mainTags) return MSP_ERROR_FAIL;
    JPEG_EXIF_PARAMS* m = x->mainTags;
    JPEG_EXIF_PARAMS* t = x->thumbTags;
    uint32_t thumbBytes = (x->thumbPresent == 1 && t) ? thumb_size(t) : 0;
    // Has to yield the same reservation the caller made, so it uses the same rule. APP13 is passed
    // as 0 because its room lies behind this segment.
    const uint32_t T = JpegHeaderSize(2, x->thumbPresent == 1 ? 1 : 0, thumbBytes, 0, 0);
    // The remaining 593 bytes hold the tables, frame and scan headers. Without a thumbnail T is
    // 3072, so the segment ends at 2479.
    const uint32_t limit = T - 593;  // where the segment must end
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    static const uint8_t kTemplate[20] = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f',
                                          0x00, 0x00, 0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08};
    // What fits: the main IFDs first, leaving out the largest data-area
    // values (the counted ones before the others) until they fit.
    bool drop[kNumTags] = {};
    // The 20 bytes are the template: SOI, marker, length, the Exif identifier and the 8-byte TIFF
    // header. With the fixed parts of the three IFDs (390, 690 and 378) the minimum is 1478, which
    // leaves 1001 bytes for values when there is no thumbnail. TransferFunction, with 1536, is
    // then always left out.
    auto mainSize = [&] { return 20 + ifd_size(m, 0, drop) + ifd_size(m, 2, drop) + ifd_size(m, 3, drop); };
    uint32_t need = mainSize();
    while (need > limit) {
        int best = -1;
        uint32_t bestBytes = 0;
        bool bestCounted = false;
        for (uint32_t i = 0; i < kNumTags; ++i) {
            uint32_t count = 0;
            const Desc& d = kTags[i];
            if (drop[i] || !(d.ifds & (M0 | ME | MG))) continue;
            bool in = false;
            // A tag belongs to at most one of the three main IFDs, so count keeps the value from
            // the single kind that matched.
            for (uint8_t k = 0; k < 4; ++k)
                if (k != JPEG_IFD1 && wanted(m, d, k, &count)) in = true;
            if (!in) continue;
            const uint32_t bytes = padded(count * type_size(d.type));
            // A value held in its entry frees nothing when dropped, because the slots are a fixed
            // size.
            if (!bytes) continue;
            const bool counted = d.form == F_COUNTED || d.tag == JPEG_EXIF_TAG_TRANSFER_FUNCTION;
            // Being counted outranks size: a 6-byte counted string goes before the 48 bytes of
            // PrimaryChromaticities. Within a class the larger value goes first, and on a tie the
            // earlier row of kTags.
            if (best < 0 || (counted && !bestCounted) || (counted == bestCounted && bytes > bestBytes)) {
                best = int(i);
                bestBytes = bytes;
                bestCounted = counted;
            }
        }
        if (best < 0) break;
        drop[best] = true;
        st = MSP_ERROR_HEADER_CLIPPED;
        VKMM_OSAL_TraceLevelError(0x100, "\nExif tag 0x%x left out: the header area is full", unsigned(kTags[best].tag));
        need = mainSize();
    }
    bool withThumb = thumbBytes > 0;
    // The thumbnail is judged after the main values have been settled and is kept or dropped
    // whole, together with IFD1. A thumbnail of 7000 bytes gives T = 10752 and a limit of 10159;
    // less 1478, 390 for IFD1 and the 7000, that leaves 1291 bytes for values.
    if (withThumb && need + ifd_size(t, 1, nullptr) + thumbBytes > limit) {
        VKMM_OSAL_TraceLevelError(0x100, "\nExif size exceeded than MAX size- Thumbnail not inserted");
        withThumb = false;
        st = MSP_ERROR_HEADER_CLIPPED;
    }
    memcpy(pos, kTemplate, sizeof kTemplate);
    uint8_t* tiff = pos + 12;
    // Has to be set before write_ifd runs, or the offsets would count from each IFD. IFD0 starts
    // at pos + 20, which is offset 8 as the template's last bytes state.
    m->pTiffHeader = tiff;
    uint32_t length = 20;
    length += write_ifd(pos + length, m, 0, withThumb, drop);
    // The EXIF IFD starts where IFD0's data ends, which is known only now. If IFD0 has no data,
    // length is 410 and the offset 398.
    JPEG_WriteIfdEntry(m->pExifPointerEntry, 0x8769, LONG, 1, uint32_t(pos + length - tiff));
    length += write_ifd(pos + length, m, 2, 0, drop);
    JPEG_WriteIfdEntry(m->pGpsPointerEntry, 0x8825, LONG, 1, uint32_t(pos + length - tiff));
    length += write_ifd(pos + length, m, 3, 0, drop);
    if (withThumb) {
        // IFD1 comes from the thumbnail's own record, which needs the same base for its offsets.
        t->pTiffHeader = tiff;
        JPEG_PutBE32(m->pNextIfdField, uint32_t(pos + length - tiff));
        length += write_ifd(pos + length, t, 1, 0, nullptr);
        // Must follow IFD1 without a gap, since write_ifd pointed the thumbnail entry at the end
        // of its data.
        memcpy(pos + length, t->pThumbnailData, thumbBytes);
        length += thumbBytes;
    }
    // The segment claims all its reserved room, however much was written. The length field sits at
    // pos + 4 and counts itself, so T - 597 ends the segment at T - 593.
    x->length = T - 597;
    JPEG_PutBE16(pos + 4, T - 597);
    return st;
}

}  // extern "C"
