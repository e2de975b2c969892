// The shared configuration buffer converter (see omx_cam_shared_buffer.h).
#include "omx_cam_shared_buffer.h"

#include <string.h>

#include "host_shared.h"
#include "omx_cam_indexes.h"
#include "omx_cam_rows.h"
#include "refbuf.h"
#include "sys_config.h"
#include "vkmm_osal.h"

// Carries the picture tags a client has put in a host-shared buffer over into the tag record of a
// configuration tree. A table ties each field's mode word in the buffer to its place in the
// record. The work takes two passes over that table: the first checks the fields and adds up the
// room for variable-length data, the second writes the record. Variable-length data lives in a
// single block of copies, which is built anew when any such field is set and is attached to the
// tree last.
#define VKMM_OSAL_TRACE_FILE "src/config/omx_cam_shared_buffer.c"

extern "C" {

#define NONE OMX_CAM_SHARED_FIELD_NONE
// Offsets are kept in 16 bits, so the record's members named here have to lie below 64 KiB.
#define OFF(m) uint16_t(offsetof(JPEG_EXIF_PARAMS, m))
#define SZ(m) uint16_t(sizeof(JPEG_EXIF_PARAMS::m))
// A value field, a blob field, and a value without a present byte.
#define V(at, n, m) {#m, at, n, OMX_CAM_SHARED_VALUE, OFF(m), SZ(m), NONE, OFF(m##Present)}
// The value size is 0 because a blob's length comes from the buffer: the mode word at `at`, the
// data's offset at `at` + 4 and its size at `at` + 8. That makes 12 bytes, as from DateTime at
// 1836 to ImageDescription at 1848.
#define B(at, m) {#m, at, 0, OMX_CAM_SHARED_BLOB, OFF(m), SZ(m), OFF(m##Count), OFF(m##Present)}
// With NONE as its present offset, such a field leaves no presence mark in the record.
#define W(at, n, m) {#m, at, n, OMX_CAM_SHARED_VALUE, OFF(m), SZ(m), NONE, NONE}

// The first number is the offset of the mode word, and the value follows 4 bytes later. ImageWidth
// has its mode at 12 and its value at 16 to 19; BitsPerSample has its mode at 28 and 6 bytes from
// 32, and the next field starts at 40 to stay word-aligned. The offsets are the client's buffer
// layout, so moving one breaks the exchange. Row order also sets the order of the copies in the
// block.
const OMX_CAM_SHARED_FIELD OMX_CAM_SHARED_FIELDS[OMX_CAM_SHARED_FIELD_COUNT] = {
    V(12, 4, ImageWidth), V(20, 4, ImageLength), V(28, 6, BitsPerSample), V(40, 2, Compression),
    V(48, 2, PhotometricInterpretation), V(56, 2, Orientation), V(64, 2, SamplesPerPixel),
    V(72, 2, PlanarConfiguration), V(80, 4, YCbCrSubSampling), V(88, 2, YCbCrPositioning), V(96, 8, XResolution),
    V(108, 8, YResolution), V(128, 4, ResolutionUnit), W(136, 4, RowsPerStrip), V(144, 1536, TransferFunction),
    V(1684, 16, WhitePoint), V(1704, 48, PrimaryChromaticities), V(1756, 24, YCbCrCoefficients),
    V(1784, 48, ReferenceBlackWhite), B(1836, DateTime), B(1848, ImageDescription), B(1860, Make), B(1872, Model),
    B(1884, Software), B(1896, Artist), B(1908, Copyright), V(1920, 4, ExifVersion), V(1928, 4, FlashpixVersion),
    V(1936, 2, ColorSpace), V(1944, 4, ComponentsConfiguration), V(1952, 8, CompressedBitsPerPixel),
    V(1964, 4, PixelXDimension), V(1972, 4, PixelYDimension), B(1980, MakerNote), B(1992, UserComment),
    V(2004, 13, RelatedSoundFile), B(2024, DateTimeOriginal), B(2036, DateTimeDigitized), B(2048, SubSecTime),
    B(2060, SubSecTimeOriginal), B(2072, SubSecTimeDigitized), V(2084, 8, ExposureTime), V(2096, 8, FNumber),
    V(2108, 2, ExposureProgram), B(2116, SpectralSensitivity),
    {"ISOSpeedRatingsCount", 2128, 2, OMX_CAM_SHARED_ISO_COUNT, OFF(ISOSpeedRatingsCount), SZ(ISOSpeedRatingsCount),
     NONE, OFF(ISOSpeedRatingsCountPresent)},
    {"ISOSpeedRatings", 2136, 4, OMX_CAM_SHARED_ISO_VALUES, OFF(ISOSpeedRatings), SZ(ISOSpeedRatings), NONE,
     OFF(ISOSpeedRatingsPresent)},
    B(2144, OECF), V(2156, 8, ShutterSpeedValue), V(2168, 8, ApertureValue), V(2180, 8, BrightnessValue),
    V(2192, 8, ExposureBiasValue), V(2204, 8, MaxApertureValue), V(2216, 8, SubjectDistance),
    V(2228, 2, MeteringMode), V(2236, 2, LightSource), V(2244, 2, Flash), V(2252, 8, FocalLength),
    V(2264, 8, SubjectArea), V(2276, 8, FlashEnergy), B(2288, SpatialFrequencyResponse),
    V(2300, 8, FocalPlaneXResolution), V(2312, 8, FocalPlaneYResolution), V(2324, 2, FocalPlaneResolutionUnit),
    V(2332, 4, SubjectLocation), V(2340, 8, ExposureIndex), V(2352, 2, SensingMethod), V(2360, 1, FileSource),
    V(2368, 1, SceneType), B(2376, CFAPattern), V(2388, 2, CustomRendered), V(2396, 2, ExposureMode),
    V(2404, 2, WhiteBalance), V(2412, 8, DigitalZoomRatio), V(2424, 2, FocalLengthIn35mmFilm),
    V(2432, 2, SceneCaptureType), V(2440, 2, GainControl), V(2448, 2, Contrast), V(2456, 2, Saturation),
    V(2464, 2, Sharpness), B(2472, DeviceSettingDescription), V(2484, 2, SubjectDistanceRange),
    V(2492, 33, ImageUniqueID), V(2544, 4, GPSVersionID), V(2552, 2, GPSLatitudeRef), V(2560, 24, GPSLatitude),
    V(2588, 2, GPSLongitudeRef), V(2596, 24, GPSLongitude), V(2624, 1, GPSAltitudeRef), V(2632, 8, GPSAltitude),
    V(2644, 24, GPSTimeStamp), B(2672, GPSSatellites), V(2684, 2, GPSStatus), V(2692, 2, GPSMeasureMode),
    V(2700, 8, GPSDOP), V(2712, 2, GPSSpeedRef), V(2720, 8, GPSSpeed), V(2732, 2, GPSTrackRef), V(2740, 8, GPSTrack),
    V(2752, 2, GPSImgDirectionRef), V(2760, 8, GPSImgDirection), B(2772, GPSMapDatum), V(2784, 2, GPSDestLatitudeRef),
    V(2792, 24, GPSDestLatitude), V(2820, 2, GPSDestLongitudeRef), V(2828, 24, GPSDestLongitude),
    V(2856, 2, GPSDestBearingRef), V(2864, 8, GPSDestBearing), V(2876, 2, GPSDestDistanceRef),
    V(2884, 8, GPSDestDistance), B(2896, GPSProcessingMethod), B(2908, GPSAreaInformation),
    V(2920, 11, GPSDateStamp), V(2936, 2, GPSDifferential),
};

#undef V
#undef B
#undef W
#undef OFF
#undef SZ
#undef NONE

}  // extern "C"

namespace {

// Set takes the value from the buffer, keep leaves the record's value in force. Any other mode
// also leaves the value alone but clears the field's present byte.
constexpr uint32_t kModeSet = 2, kModeKeep = 0;

// Copies the word out instead of casting, so the offset needs no particular alignment.
uint32_t rd(const uint8_t* p, uint32_t off) {
    uint32_t v;
    memcpy(&v, p + off, 4);
    return v;
}

// The record holds native pointers, so this reads as many bytes as a pointer has, not a fixed 4.
const uint8_t* ptr_at(const uint8_t* rec, uint32_t off) {
    const uint8_t* p;
    memcpy(&p, rec + off, sizeof p);
    return p;
}
void set_ptr_at(uint8_t* rec, uint32_t off, const void* p) { memcpy(rec + off, &p, sizeof p); }

// The bytes a field's copy needs in the new block of copies, and where it
// comes from: the host's buffer (mode 2) or the copy in force.
struct Copy {
    // Null together with size 0 means that the field has no data to carry over.
    const uint8_t* from = nullptr;
    uint32_t size = 0;
};

}  // namespace

extern "C" {

// Works on the tree whose shared-buffer row already holds the client's address. Each error return
// comes before the first write to the record, so a refused buffer leaves the tags as they were.
OMX_ERRORTYPE omx_cam_apply_shared_buffer(CONF_NODE_HEADER* pRoot) {
    if (!pRoot) return OMX_ErrorBadParameter;
    uint8_t* root = reinterpret_cast<uint8_t*>(pRoot);
    const camrows::Place where = camrows::config_place(OMX_VK_IndexConfigSharedBuffer, 5);
    // A zero offset is how config_place reports that no such row exists; a real value always lies
    // behind the headers.
    if (!where.value) return OMX_ErrorUndefined;
    const uint32_t address = rd(root + where.value, 16);
    // No buffer has been given, which is a valid configuration: the tags stay unchanged.
    if (!address) return OMX_ErrorNone;
    // The whole buffer is tested at once, because the reads below use the table's offsets without
    // testing each one.
    if (!HostShared_Contains(address, OMX_CAM_SHARED_BUFFER_SIZE)) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "shared buffer 0x%x is not host-shared memory", (unsigned)address);
        return OMX_ErrorBadParameter;
    }
    const uint8_t* buf = reinterpret_cast<const uint8_t*>(uintptr_t(address));
    uint8_t* rec = root + SYS_CONFIG_OFFSET + SYS_CONFIG_PORT5_EXIF_TAGS;

    // First every check and the room the copies need; nothing is applied
    // unless the whole buffer is sound.
    Copy copies[OMX_CAM_SHARED_FIELD_COUNT];
    // Set as soon as one blob or the ratings come from the buffer; from then on every copied field
    // has to move, not just the changed one.
    bool renew = false;
    uint32_t total = 0;
    for (uint32_t i = 0; i < OMX_CAM_SHARED_FIELD_COUNT; ++i) {
        const OMX_CAM_SHARED_FIELD& f = OMX_CAM_SHARED_FIELDS[i];
        const uint32_t mode = rd(buf, f.nModeOffset);
        Copy& c = copies[i];
        if (f.eKind == OMX_CAM_SHARED_BLOB) {
            if (mode == kModeSet) {
                const uint32_t off = rd(buf, f.nModeOffset + 4u), size = rd(buf, f.nModeOffset + 8u);
                // Written as a subtraction because off + size could wrap: offset 4 with size
                // 0xFFFFFFFE would add up to 2. In a buffer of 2944 bytes, offset 2900 leaves 44
                // bytes, so a size of 100 is refused. Size 0 is accepted and empties the field.
                if (off > OMX_CAM_SHARED_BUFFER_SIZE || size > OMX_CAM_SHARED_BUFFER_SIZE - off) {
                    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "shared buffer: %s at %u, %u bytes, outside the buffer",
                                        f.pTag, (unsigned)off, (unsigned)size);
                    return OMX_ErrorBadParameter;
                }
                c = {buf + off, size};
                renew = true;
            } else {
                // Any mode other than set carries over the copy in force, even where the present
                // byte is going to be cleared.
                c = {ptr_at(rec, f.nRecordValue), rd(rec, f.nRecordCount)};
                // A count without data must not add to the total or be copied from null.
                if (!c.from) c.size = 0;
            }
        } else if (f.eKind == OMX_CAM_SHARED_ISO_VALUES) {
            if (mode == kModeSet) {
                // The ratings sit directly behind their mode word, unlike a blob, whose data is
                // found through an offset.
                c = {buf + f.nModeOffset + 4u, f.nValueSize};
                renew = true;
            } else {
                const uint8_t* p = ptr_at(rec, f.nRecordValue);
                // A kept copy is taken at its full fixed length, whatever the current count of
                // ratings says.
                c = {p, p ? uint32_t(OMX_CAM_SHARED_ISO_MAX * 2) : 0u};
            }
        }
        total += c.size;  // at most 23 blobs of at most 2944 bytes and 4 bytes of ratings
    }

    // A new block of copies when a blob or the ratings change: the copies
    // the configuration keeps move into it, and the configuration drops its
    // reference to the old block (older configurations keep theirs).
    uint8_t* block = nullptr;
    // If every copied field is now empty, there is nothing to allocate and the block stays null.
    if (renew && total) {
        block = static_cast<uint8_t*>(RefBuf_Alloc(total, 4, 0, nullptr));
        if (!block) {
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "shared buffer: no memory for %u bytes of copies",
                                (unsigned)total);
            return OMX_ErrorInsufficientResources;
        }
    }

    // Running offset into the block. The loop takes the sizes recorded by the first pass in the
    // same order, so it ends at total: blobs of 20 and 8 bytes go to offsets 0 and 20, and the
    // next one starts at 28.
    uint32_t at = 0;
    for (uint32_t i = 0; i < OMX_CAM_SHARED_FIELD_COUNT; ++i) {
        const OMX_CAM_SHARED_FIELD& f = OMX_CAM_SHARED_FIELDS[i];
        const uint32_t mode = rd(buf, f.nModeOffset);
        const Copy& c = copies[i];
        const bool copied = f.eKind == OMX_CAM_SHARED_BLOB || f.eKind == OMX_CAM_SHARED_ISO_VALUES;
        // Without a new block, the record's pointers and counts still hold, so copied fields are
        // skipped.
        if (copied && renew) {
            uint8_t* to = nullptr;
            if (c.size) {
                to = block + at;
                // For a kept field the source lies in the old block, which is why the tree lets go
                // of that block only after this loop.
                memcpy(to, c.from, c.size);
                at += c.size;
            }
            // An empty field gets a null pointer, so nothing in the record still points into the
            // old block.
            set_ptr_at(rec, f.nRecordValue, to);
            // The ratings have no byte count here; their number is a field of its own, handled
            // below.
            if (f.eKind == OMX_CAM_SHARED_BLOB) memcpy(rec + f.nRecordCount, &c.size, 4);
        }
        if (mode == kModeSet && !copied) {
            if (f.eKind == OMX_CAM_SHARED_ISO_COUNT) {
                uint16_t n;
                memcpy(&n, buf + f.nModeOffset + 4u, 2);
                // The copy has room for OMX_CAM_SHARED_ISO_MAX ratings, so a larger count is cut
                // down rather than refused.
                if (n > OMX_CAM_SHARED_ISO_MAX) n = OMX_CAM_SHARED_ISO_MAX;
                memcpy(rec + f.nRecordValue, &n, 2);
            } else {
                // The two sizes may differ, so the smaller one bounds the copy. A 2-byte value
                // going into a 4-byte member fills the first two bytes, and the clearing
                // beforehand makes the rest zero instead of leftovers of the previous value.
                const uint32_t n = f.nValueSize < f.nRecordSize ? f.nValueSize : f.nRecordSize;
                memset(rec + f.nRecordValue, 0, f.nRecordSize);
                memcpy(rec + f.nRecordValue, buf + f.nModeOffset + 4u, n);
            }
        }
        // Keep marks the field present just as set does; only other modes mark it absent.
        if (f.nRecordPresent != OMX_CAM_SHARED_FIELD_NONE)
            rec[f.nRecordPresent] = mode == kModeSet || mode == kModeKeep ? 1 : 0;
    }
    // The count of ratings never exceeds what the copy holds.
    uint16_t n;
    memcpy(&n, rec + offsetof(JPEG_EXIF_PARAMS, ISOSpeedRatingsCount), 2);
    // A client can set the count without ever having given ratings. A count of 2 beside a null
    // pointer becomes 0, so that a reader going by the count doesn't follow the null.
    if (!ptr_at(rec, offsetof(JPEG_EXIF_PARAMS, ISOSpeedRatings)) && n) {
        n = 0;
        memcpy(rec + offsetof(JPEG_EXIF_PARAMS, ISOSpeedRatingsCount), &n, 2);
    }
    // Has to come last, since the loop above still reads from the old block. A null block is
    // passed when no copies remain; without a renewal the tree's block stays in place, as the
    // record still points into it.
    if (renew) CONF_MNG_SetTreeBlock(pRoot, OMX_CAM_SHARED_TREE_SLOT, block);
    return OMX_ErrorNone;
}

}  // extern "C"
