// The shared configuration buffer through the component's entries: the
// get's mode words, the overrides a set leaves in the main image's EXIF
// tag record (SYS_CONFIG), the life of blob copies across configurations,
// the refusals of blobs outside the buffer and of buffers outside the
// host-shared memory, and the field mapping against the EXIF tag table.
#include <gtest/gtest.h>

#include <stddef.h>

#include "cam_manager_fixture.h"
#include "fake_platform.h"
#include "jpeg_header.h"
#include "omx_cam_shared_buffer.h"

using namespace camtest;

namespace {

constexpr uint32_t kBuf = 0x78010000;  // host-shared (the tiled window's page view)
// The last field's mode word sits at 2936 and its 2-byte value at 2940, so the fields end at 2942
// and the buffer is rounded up to whole words: 2944.
constexpr uint32_t kSize = 2944;
// Byte offset of the EXIF record from the start of a configuration tree: the node begins at 6052
// and the record 0xD0 into it, so 6260. It must move with the tree's layout, since record() casts
// at this offset without a check.
constexpr uint32_t kExif = 6052 + 0xD0;

// The fixed address is used directly as a pointer, so buf(2600) is 0x78010A28. The tests touch it
// only inside b.run, once the camera has opened.
uint8_t* buf(uint32_t off = 0) { return reinterpret_cast<uint8_t*>(uintptr_t(kBuf + off)); }

// The words a get sets to 1, as documented (a list of its own: it is not
// the converter's list of mode words).
const uint32_t kGetWords[114] = {
    0xC,   0x14,  0x1C,  0x28,  0x30,  0x38,  0x40,  0x48,  0x50,  0x58,  0x60,  0x6C,  0x80,  0x88,  0x90,  0x694,
    0x6A8, 0x6DC, 0x6F8, 0x72C, 0x738, 0x744, 0x750, 0x75C, 0x768, 0x774, 0x780, 0x788, 0x790, 0x798, 0x7A0, 0x7AC,
    0x7B4, 0x7BC, 0x7C8, 0x7D4, 0x7E8, 0x7F4, 0x800, 0x80C, 0x818, 0x824, 0x830, 0x83C, 0x844, 0x850, 0x858, 0x860,
    0x86C, 0x878, 0x884, 0x890, 0x89C, 0x8A8, 0x8B4, 0x8BC, 0x8C4, 0x8CC, 0x8D8, 0x8E4, 0x8F0, 0x8FC, 0x908, 0x914,
    0x91C, 0x924, 0x930, 0x938, 0x940, 0x948, 0x954, 0x95C, 0x964, 0x96C, 0x978, 0x980, 0x988, 0x990, 0x998, 0x9A0,
    0x9A8, 0x9B4, 0x9BC, 0x9F0, 0x9F8, 0xA00, 0xA1C, 0xA24, 0xA40, 0xA48, 0xA54, 0xA70, 0xA7C, 0xA84, 0xA8C, 0xA98,
    0xAA0, 0xAAC, 0xAB4, 0xAC0, 0xAC8, 0xAD4, 0xAE0, 0xAE8, 0xB04, 0xB0C, 0xB28, 0xB30, 0xB3C, 0xB44, 0xB50, 0xB5C,
    0xB68, 0xB78};

// The buffer's fields as documented: {mode offset, value size (0: blob)},
// beside the EXIF tag each maps onto, its type size and count in the tag
// table (a counted tag: 0, 0; the ISO speed ratings' count: its 16-bit
// count), and whether the record keeps a present byte after it.
struct Expected {
    // The value starts 4 bytes after its mode word. A blob holds two words there, the offset from
    // the buffer's start and the byte count, which is why neighbouring blobs lie 12 bytes apart
    // (1836, 1848, 1860).
    uint32_t mode, size;
    const char* tag;
    // Their product is the value's size in the record, which can differ from the size in the
    // host's buffer: ResolutionUnit takes 4 bytes there but 2 * 1 = 2 in the record.
    uint32_t type_size, count;  // bytes of one value (RATIONAL 8), values
    // False for RowsPerStrip alone, whose table entry must then carry OMX_CAM_SHARED_FIELD_NONE.
    bool present;
};
// The index is the field number, so the order must be that of OMX_CAM_SHARED_FIELDS. Inserting an
// entry shifts the numbers in the enum below and the fixed indexes 45 and 113 in the mapping test.
const Expected kFields[114] = {
    {12, 4, "ImageWidth", 4, 1, true}, {20, 4, "ImageLength", 4, 1, true}, {28, 6, "BitsPerSample", 2, 3, true},
    {40, 2, "Compression", 2, 1, true}, {48, 2, "PhotometricInterpretation", 2, 1, true},
    {56, 2, "Orientation", 2, 1, true}, {64, 2, "SamplesPerPixel", 2, 1, true},
    {72, 2, "PlanarConfiguration", 2, 1, true}, {80, 4, "YCbCrSubSampling", 2, 2, true},
    {88, 2, "YCbCrPositioning", 2, 1, true}, {96, 8, "XResolution", 8, 1, true}, {108, 8, "YResolution", 8, 1, true},
    {128, 4, "ResolutionUnit", 2, 1, true}, {136, 4, "RowsPerStrip", 4, 1, false},
    {144, 1536, "TransferFunction", 2, 768, true}, {1684, 16, "WhitePoint", 8, 2, true},
    {1704, 48, "PrimaryChromaticities", 8, 6, true}, {1756, 24, "YCbCrCoefficients", 8, 3, true},
    {1784, 48, "ReferenceBlackWhite", 8, 6, true}, {1836, 0, "DateTime", 0, 0, true},
    {1848, 0, "ImageDescription", 0, 0, true}, {1860, 0, "Make", 0, 0, true}, {1872, 0, "Model", 0, 0, true},
    {1884, 0, "Software", 0, 0, true}, {1896, 0, "Artist", 0, 0, true}, {1908, 0, "Copyright", 0, 0, true},
    {1920, 4, "ExifVersion", 1, 4, true}, {1928, 4, "FlashpixVersion", 1, 4, true}, {1936, 2, "ColorSpace", 2, 1, true},
    {1944, 4, "ComponentsConfiguration", 1, 4, true}, {1952, 8, "CompressedBitsPerPixel", 8, 1, true},
    {1964, 4, "PixelXDimension", 4, 1, true}, {1972, 4, "PixelYDimension", 4, 1, true},
    {1980, 0, "MakerNote", 0, 0, true}, {1992, 0, "UserComment", 0, 0, true},
    {2004, 13, "RelatedSoundFile", 1, 13, true}, {2024, 0, "DateTimeOriginal", 0, 0, true},
    {2036, 0, "DateTimeDigitized", 0, 0, true}, {2048, 0, "SubSecTime", 0, 0, true},
    {2060, 0, "SubSecTimeOriginal", 0, 0, true}, {2072, 0, "SubSecTimeDigitized", 0, 0, true},
    {2084, 8, "ExposureTime", 8, 1, true}, {2096, 8, "FNumber", 8, 1, true}, {2108, 2, "ExposureProgram", 2, 1, true},
    {2116, 0, "SpectralSensitivity", 0, 0, true}, {2128, 2, "ISOSpeedRatingsCount", 2, 1, true},
    {2136, 4, "ISOSpeedRatings", 0, 0, true}, {2144, 0, "OECF", 0, 0, true},
    {2156, 8, "ShutterSpeedValue", 8, 1, true}, {2168, 8, "ApertureValue", 8, 1, true},
    {2180, 8, "BrightnessValue", 8, 1, true}, {2192, 8, "ExposureBiasValue", 8, 1, true},
    {2204, 8, "MaxApertureValue", 8, 1, true}, {2216, 8, "SubjectDistance", 8, 1, true},
    {2228, 2, "MeteringMode", 2, 1, true}, {2236, 2, "LightSource", 2, 1, true}, {2244, 2, "Flash", 2, 1, true},
    {2252, 8, "FocalLength", 8, 1, true}, {2264, 8, "SubjectArea", 2, 4, true}, {2276, 8, "FlashEnergy", 8, 1, true},
    {2288, 0, "SpatialFrequencyResponse", 0, 0, true}, {2300, 8, "FocalPlaneXResolution", 8, 1, true},
    {2312, 8, "FocalPlaneYResolution", 8, 1, true}, {2324, 2, "FocalPlaneResolutionUnit", 2, 1, true},
    {2332, 4, "SubjectLocation", 2, 2, true}, {2340, 8, "ExposureIndex", 8, 1, true},
    {2352, 2, "SensingMethod", 2, 1, true}, {2360, 1, "FileSource", 1, 1, true}, {2368, 1, "SceneType", 1, 1, true},
    {2376, 0, "CFAPattern", 0, 0, true}, {2388, 2, "CustomRendered", 2, 1, true}, {2396, 2, "ExposureMode", 2, 1, true},
    {2404, 2, "WhiteBalance", 2, 1, true}, {2412, 8, "DigitalZoomRatio", 8, 1, true},
    {2424, 2, "FocalLengthIn35mmFilm", 2, 1, true}, {2432, 2, "SceneCaptureType", 2, 1, true},
    {2440, 2, "GainControl", 2, 1, true}, {2448, 2, "Contrast", 2, 1, true}, {2456, 2, "Saturation", 2, 1, true},
    {2464, 2, "Sharpness", 2, 1, true}, {2472, 0, "DeviceSettingDescription", 0, 0, true},
    {2484, 2, "SubjectDistanceRange", 2, 1, true}, {2492, 33, "ImageUniqueID", 1, 33, true},
    {2544, 4, "GPSVersionID", 1, 4, true}, {2552, 2, "GPSLatitudeRef", 1, 2, true},
    {2560, 24, "GPSLatitude", 8, 3, true}, {2588, 2, "GPSLongitudeRef", 1, 2, true},
    {2596, 24, "GPSLongitude", 8, 3, true}, {2624, 1, "GPSAltitudeRef", 1, 1, true},
    {2632, 8, "GPSAltitude", 8, 1, true}, {2644, 24, "GPSTimeStamp", 8, 3, true},
    {2672, 0, "GPSSatellites", 0, 0, true}, {2684, 2, "GPSStatus", 1, 2, true},
    {2692, 2, "GPSMeasureMode", 1, 2, true}, {2700, 8, "GPSDOP", 8, 1, true}, {2712, 2, "GPSSpeedRef", 1, 2, true},
    {2720, 8, "GPSSpeed", 8, 1, true}, {2732, 2, "GPSTrackRef", 1, 2, true}, {2740, 8, "GPSTrack", 8, 1, true},
    {2752, 2, "GPSImgDirectionRef", 1, 2, true}, {2760, 8, "GPSImgDirection", 8, 1, true},
    {2772, 0, "GPSMapDatum", 0, 0, true}, {2784, 2, "GPSDestLatitudeRef", 1, 2, true},
    {2792, 24, "GPSDestLatitude", 8, 3, true}, {2820, 2, "GPSDestLongitudeRef", 1, 2, true},
    {2828, 24, "GPSDestLongitude", 8, 3, true}, {2856, 2, "GPSDestBearingRef", 1, 2, true},
    {2864, 8, "GPSDestBearing", 8, 1, true}, {2876, 2, "GPSDestDistanceRef", 1, 2, true},
    {2884, 8, "GPSDestDistance", 8, 1, true}, {2896, 0, "GPSProcessingMethod", 0, 0, true},
    {2908, 0, "GPSAreaInformation", 0, 0, true}, {2920, 11, "GPSDateStamp", 1, 11, true},
    {2936, 2, "GPSDifferential", 2, 1, true},
};

// Walks both tables by the same index, so kFields needs an entry for each index below
// OMX_CAM_SHARED_FIELD_COUNT. The size columns pick the branch: size 0 is a blob, type_size 0 with
// a size is the ISO values, the rest are stored in place.
TEST(CamSharedBuffer, TheMappingFollowsTheTagTable) {
    // Pointers are stored in the record, so its offsets depend on the build's pointer width. With
    // 8-byte pointers a blob's count is at value + 8 and its present byte at value + 12.
    const size_t ptr = sizeof(void*);
    uint32_t last = 0;
    for (uint32_t i = 0; i < OMX_CAM_SHARED_FIELD_COUNT; ++i) {
        const OMX_CAM_SHARED_FIELD& f = OMX_CAM_SHARED_FIELDS[i];
        const Expected& e = kFields[i];
        SCOPED_TRACE(e.tag);
        EXPECT_EQ(f.nModeOffset, e.mode);
        EXPECT_EQ(f.nValueSize, e.size);
        EXPECT_STREQ(f.pTag, e.tag);
        EXPECT_GE(f.nRecordValue, last) << "record order";
        last = f.nRecordValue;
        if (e.size == 0) {  // a blob: pointer, 32-bit count, present byte
            EXPECT_EQ(f.eKind, OMX_CAM_SHARED_BLOB);
            EXPECT_EQ(f.nRecordSize, ptr);
            EXPECT_EQ(f.nRecordCount, f.nRecordValue + ptr);
            EXPECT_EQ(f.nRecordPresent, f.nRecordCount + 4);
        } else if (e.type_size == 0) {  // the ISO speed ratings' values: a pointer
            EXPECT_EQ(f.eKind, OMX_CAM_SHARED_ISO_VALUES);
            EXPECT_EQ(f.nRecordSize, ptr);
            EXPECT_EQ(f.nRecordValue, offsetof(JPEG_EXIF_PARAMS, ISOSpeedRatings));
            EXPECT_EQ(f.nRecordPresent, offsetof(JPEG_EXIF_PARAMS, ISOSpeedRatingsPresent));
        } else {
            // The record takes the tag's own size, not the host's: WhitePoint is two RATIONALs, 8
            // * 2 = 16 bytes, with the present byte at value + 16.
            EXPECT_EQ(f.nRecordSize, e.type_size * e.count) << "the tag's value bytes";
            if (e.present)
                EXPECT_EQ(f.nRecordPresent, f.nRecordValue + f.nRecordSize);
            else
                EXPECT_EQ(f.nRecordPresent, OMX_CAM_SHARED_FIELD_NONE);
            EXPECT_LE(f.nRecordSize, sizeof(JPEG_EXIF_PARAMS) - f.nRecordValue);
        }
    }
    // The loop checks most positions only relative to each other. These anchors tie the ISO count
    // and the first and last fields to the struct's real members, so a table shifted as a whole
    // fails too.
    EXPECT_EQ(OMX_CAM_SHARED_FIELDS[45].nRecordValue, offsetof(JPEG_EXIF_PARAMS, ISOSpeedRatingsCount));
    EXPECT_EQ(OMX_CAM_SHARED_FIELDS[0].nRecordValue, offsetof(JPEG_EXIF_PARAMS, ImageWidth));
    EXPECT_EQ(OMX_CAM_SHARED_FIELDS[113].nRecordValue, offsetof(JPEG_EXIF_PARAMS, GPSDifferential));
    // This leaves 0xB50 - 0xD0 = 0xA80 bytes for the record. kExif builds on the same 0xD0.
    EXPECT_EQ(0xD0 + sizeof(JPEG_EXIF_PARAMS), 0xB50u) << "the record fills the capture-settings node";
}

// Joins the camera with the two steps the tests repeat: sending the buffer's address in a set, and
// reading the record that the set published.
struct Shared {
    Camera cam;
    // Only the size (byte 12) and the address (byte 16) travel in the structure. The fields must
    // already be in the buffer when this is called. Returns the component's status, 0 when the set
    // was accepted.
    uint32_t set(uint32_t address = kBuf) {
        std::vector<uint8_t> s = structure(20, 5);
        wr(s.data(), 12, kSize);
        wr(s.data(), 16, address);
        return cam.set_config(0x7F000062, s.data());
    }
    // Points into the published tree and is no copy. A set publishes a new configuration, so the
    // tests call this again after each set instead of keeping the pointer.
    const JPEG_EXIF_PARAMS* record() const {
        return reinterpret_cast<const JPEG_EXIF_PARAMS*>(cam.published() + kExif);
    }
};

void mode(uint32_t field, uint32_t m) { wr(buf(), OMX_CAM_SHARED_FIELDS[field].nModeOffset, m); }
// off counts from the byte after the mode word. A whole 32-bit word is written even for a 16-bit
// field: Orientation's value at 60 fills up to 64, where the next mode word begins.
void value(uint32_t field, uint32_t off, uint32_t v) { wr(buf(), OMX_CAM_SHARED_FIELDS[field].nModeOffset + 4 + off, v); }
// The text lies in the same 2944 bytes as the fields and overwrites what is at that offset: at
// 2700 it covers GPSDOP's mode word. Call this after all_modes, which would otherwise write into
// the text. The count carries the length; no terminator is stored.
void blob(uint32_t field, uint32_t at, const std::string& text) {
    mode(field, 2);
    value(field, 0, at);
    value(field, 4, uint32_t(text.size()));
    memcpy(buf(at), text.data(), text.size());
}
// Gives every field the same starting mode, so that a test then changes just the fields it is
// about. Values are left as they are.
void all_modes(uint32_t m) {
    for (uint32_t i = 0; i < OMX_CAM_SHARED_FIELD_COUNT; ++i) mode(i, m);
}
// Reads by count, as the copies need not end in a zero byte. A null pointer becomes "(null)", so a
// missing copy fails a comparison instead of crashing the run.
std::string text_of(const uint8_t* p, uint32_t n) { return p ? std::string(reinterpret_cast<const char*>(p), n) : "(null)"; }

// The field numbers used below.
enum : uint32_t { kWidth = 0, kOrientation = 5, kDateTime = 19, kMake = 21, kIsoCount = 45, kIso = 46, kDifferential = 113 };

TEST(CamSharedBuffer, GetMarksEveryField) {
    i2c_test::FwBoard b;
    Shared s;
    std::vector<uint32_t> r;
    std::vector<uint8_t> got;
    b.run([&] {
        // When the open fails the lambda returns with r empty, so the comparison of r after the
        // run reports it. The other tests rely on the same pattern.
        if (!s.cam.open()) return;
        // The fill makes a byte the get leaves unwritten visible, and the 16 bytes beyond the end
        // act as a guard against writing too far.
        memset(buf(), 0x5A, kSize + 16);
        std::vector<uint8_t> g = structure(20, 5);
        wr(g.data(), 16, kBuf);
        r.push_back(s.cam.get_config(0x7F000062, g.data()));
        // Taken before the two refused gets, so the image compared below is that of the successful
        // one alone.
        got.assign(buf(), buf() + kSize + 16);
        wr(g.data(), 16, 0);
        r.push_back(s.cam.get_config(0x7F000062, g.data()));
        wr(g.data(), 16, 0x84000000);  // heap memory is not the host's
        r.push_back(s.cam.get_config(0x7F000062, g.data()));
        s.cam.close();
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0x80001005, 0x80001005})) << b.console();
    // Whatever is not a listed word must come back as 0, so the get has to clear the whole buffer
    // and not just write its 1s.
    std::vector<uint8_t> want(kSize, 0);
    for (uint32_t off : kGetWords) wr(want.data(), off, 1);
    want.insert(want.end(), 16, 0x5A);  // nothing past the buffer
    EXPECT_EQ(got, want);
}

// The template a get gives, set back as it is (a host that changes
// nothing in it): no override becomes active, Orientation's neither (its
// mode word was left 0 by the get, so every file carried Orientation 0).
TEST(CamSharedBuffer, TheTemplateSetBackLeavesEveryOverrideInactive) {
    i2c_test::FwBoard b;
    Shared s;
    std::vector<uint32_t> r;
    std::vector<std::string> active;
    b.run([&] {
        if (!s.cam.open()) return;
        memset(buf(), 0x5A, kSize);
        std::vector<uint8_t> g = structure(20, 5);
        wr(g.data(), 16, kBuf);
        r.push_back(s.cam.get_config(0x7F000062, g.data()));
        // Sends the bytes exactly as the get left them: no mode or value is written in between.
        r.push_back(s.set());
        const uint8_t* rec = reinterpret_cast<const uint8_t*>(s.record());
        // Collects tag names rather than a count, so a failure says which overrides became active.
        // RowsPerStrip is skipped because it has no present byte to read.
        for (const OMX_CAM_SHARED_FIELD& f : OMX_CAM_SHARED_FIELDS)
            if (f.nRecordPresent != OMX_CAM_SHARED_FIELD_NONE && rec[f.nRecordPresent] == 1) active.push_back(f.pTag);
        s.cam.close();
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0})) << b.console();
    EXPECT_EQ(active, std::vector<std::string>{}) << "overrides the unchanged template made active";
}

// Three sets run on one open camera, and each builds on the last: the third can show a kept value
// only because the second stored it. Results go into one flat list, so a new check needs its
// number at the same place in the expected list.
TEST(CamSharedBuffer, ModesValuesAndBlobs) {
    i2c_test::FwBoard b;
    Shared s;
    std::vector<uint32_t> r;
    std::vector<std::string> texts;
    b.run([&] {
        if (!s.cam.open()) return;
        // Every mode 1 (what the get writes): nothing active, nothing copied.
        memset(buf(), 0, kSize);
        all_modes(1);
        // A real value under mode 1: the record must still show width 0, which proves that the
        // mode decides and not the value.
        value(kWidth, 0, 640);
        r.push_back(s.set());
        const JPEG_EXIF_PARAMS* e = s.record();
        r.push_back(e->ImageWidth);
        r.push_back(e->ImageWidthPresent);
        r.push_back(e->DateTime == nullptr);
        // Values and blobs with mode 2.
        all_modes(1);
        mode(kWidth, 2);
        value(kWidth, 0, 1920);
        mode(kOrientation, 2);
        value(kOrientation, 0, 0x00060003);  // a 16-bit tag takes its low half
        blob(kDateTime, 2600, "2026:12:17 05:00:00");
        blob(kMake, 2640, "maker");
        mode(kIsoCount, 2);
        // The field has 4 bytes, room for two 16-bit ratings, so the record's count is expected to
        // be cut from 5 to 2.
        value(kIsoCount, 0, 5);  // more than the field holds
        mode(kIso, 2);
        // Two 16-bit ratings in one little-endian word: 200 in the low half is read back as the
        // first, 400 in the high half as the second.
        value(kIso, 0, 200u | 400u << 16);
        r.push_back(s.set());
        e = s.record();
        r.push_back(e->ImageWidth);
        r.push_back(e->ImageWidthPresent);
        r.push_back(e->Orientation);
        r.push_back(e->DateTimeCount);
        r.push_back(e->DateTimePresent);
        texts.push_back(text_of(e->DateTime, e->DateTimeCount));
        texts.push_back(text_of(e->Make, e->MakeCount));
        // The pointers lead into the firmware's copies, not the host's buffer.
        for (const void* p : {static_cast<const void*>(e->DateTime), static_cast<const void*>(e->Make),
                              static_cast<const void*>(e->ISOSpeedRatings)})
            r.push_back(uintptr_t(p) >= kBuf && uintptr_t(p) < kBuf + kSize);
        r.push_back(e->ISOSpeedRatingsCount);
        r.push_back(e->ISOSpeedRatings ? e->ISOSpeedRatings[0] : 0);
        r.push_back(e->ISOSpeedRatings ? e->ISOSpeedRatings[1] : 0);
        r.push_back(e->ISOSpeedRatingsPresent);
        // Mode 0 keeps what is in force and makes it active; a field never
        // set becomes active with zero.
        memset(buf(2600), '#', 64);  // the host's bytes change: the copy does not
        // Must come after the memset, whose 64 bytes from 2600 also covered the mode words at
        // 2624, 2632 and 2644.
        all_modes(1);
        mode(kDateTime, 0);
        mode(kDifferential, 0);
        // Mode 3 ends like mode 1: the width is no longer active, but the 1920 from the set before
        // stays in the record.
        mode(kWidth, 3);
        r.push_back(s.set());
        e = s.record();
        r.push_back(e->ImageWidth);
        r.push_back(e->ImageWidthPresent);
        r.push_back(e->DateTimePresent);
        texts.push_back(text_of(e->DateTime, e->DateTimeCount));
        r.push_back(e->GPSDifferential);
        r.push_back(e->GPSDifferentialPresent);
        r.push_back(e->MakePresent);
        texts.push_back(text_of(e->Make, e->MakeCount));  // inactive, still in memory
        s.cam.close();
    });
    // By set: the first gives 0, 0, 0, 1; the second runs from 0, 1920 to the ISO results 2, 200,
    // 400, 1, with three 0s for pointers outside the buffer; the third gives the last seven, from
    // 0, 1920, 0 on.
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 0, 1, 0, 1920, 1, 3, 19, 1, 0, 0, 0, 2, 200, 400, 1, 0, 1920, 0, 1, 0, 1,
                                        0}))
        << b.console();
    EXPECT_EQ(texts, (std::vector<std::string>{"2026:12:17 05:00:00", "maker", "2026:12:17 05:00:00", "maker"}));
}

// A blob set again replaces the copy in the new configuration, while a
// configuration kept from before still reads the first copy.
TEST(CamSharedBuffer, AnOlderConfigurationKeepsItsBlob) {
    i2c_test::FwBoard b;
    Shared s;
    std::vector<uint32_t> r;
    std::vector<std::string> texts;
    b.run([&] {
        if (!s.cam.open()) return;
        memset(buf(), 0, kSize);
        all_modes(1);
        blob(kMake, 2700, "first maker");
        r.push_back(s.set());
        CONF_ACCESS* a = s.cam.clients[0]->access;
        // Read before the second set, while this client still holds the configuration with the
        // first text.
        CONF_NODE_HEADER* old = s.cam.clients[0]->held;
        // The extra reference keeps the old tree and its blob alive through the sets that follow.
        // It is paired with the Release below, and the old tree must not be read after that.
        a->AddRef(a->hConfMng, old);
        // Same offset, but 20 bytes instead of 11, so the host's first text is gone. The old
        // configuration can still show it only from a copy of its own.
        blob(kMake, 2700, "second, longer maker");
        r.push_back(s.set());
        // Other sets copy the tree again and again.
        for (int i = 0; i < 3; ++i) {
            std::vector<uint8_t> br = structure(16);
            // The value differs in each round (10, 11, 12), so no set merely repeats the one
            // before.
            wr(br.data(), 12, 10 + i);
            r.push_back(s.cam.set_config(0x07000015, br.data()));
        }
        // The held header is the start of its tree, so the offset record() uses on the published
        // tree applies here too.
        const auto* then = reinterpret_cast<const JPEG_EXIF_PARAMS*>(reinterpret_cast<const uint8_t*>(old) + kExif);
        texts.push_back(text_of(then->Make, then->MakeCount));
        texts.push_back(text_of(s.record()->Make, s.record()->MakeCount));
        a->Release(a->hConfMng, old);
        // Read once more after the Release: letting the old configuration go must not take the
        // newer copy with it.
        texts.push_back(text_of(s.record()->Make, s.record()->MakeCount));
        s.cam.close();
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 0, 0, 0})) << b.console();
    EXPECT_EQ(texts, (std::vector<std::string>{"first maker", "second, longer maker", "second, longer maker"}));
}

// Blobs outside the buffer's 2944 bytes and buffers outside the host-shared
// memory are refused, with nothing applied.
TEST(CamSharedBuffer, Refusals) {
    // The first case is the accepted limit, 2940 + 4 = 2944; the second reaches 2945. An offset of
    // 2945 is refused even with size 0. In the wrapping case 16 + 0xFFFFFFF8 is 8 in 32 bits,
    // which would look in range if only the sum were tested. The last buffer has just 100 of its
    // bytes below 0x80000000.
    struct Case {
        const char* what;
        uint32_t at, size, address;
    } cases[] = {
        {"ends at the buffer's end", kSize - 4, 4, kBuf},
        {"one byte past the end", kSize - 4, 5, kBuf},
        {"offset past the end", kSize + 1, 0, kBuf},
        {"offset plus size wraps", 16, 0xFFFFFFF8u, kBuf},
        {"the buffer in heap memory", 2600, 4, 0x84000000},
        {"the buffer across the tiled window's end", 2600, 4, 0x80000000u - 100},
    };
    i2c_test::FwBoard b;
    Shared s;
    std::vector<uint32_t> r;
    b.run([&] {
        if (!s.cam.open()) return;
        for (const Case& k : cases) {
            // The fields are written at kBuf in every case, even when another address is sent. For
            // the last two cases the blob itself is in range, so the address alone is the reason
            // for the refusal.
            memset(buf(), 0, kSize);
            all_modes(1);
            mode(kWidth, 2);
            // A valid override ahead of the blob in the table: if a refused set had applied part
            // of the buffer, this 99 would show in the published bytes.
            value(kWidth, 0, 99);
            mode(kMake, 2);
            value(kMake, 0, k.at);
            value(kMake, 4, k.size);
            // A copy of the bytes, not a pointer, so the comparison after the set sees any change
            // in the published configuration.
            const std::vector<uint8_t> before = s.cam.published_copy();
            r.push_back(s.set(k.address));
            r.push_back(s.cam.published_copy() == before);
        }
        s.cam.close();
    });
    // Pairs of status and "unchanged". The accepted case gives 0, 0, since the width and the blob
    // alter the tree; each refused one gives 0x80001005, 1.
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 0x80001005, 1, 0x80001005, 1, 0x80001005, 1, 0x80001005, 1,
                                        0x80001005, 1}))
        << b.console();
}

}  // namespace
