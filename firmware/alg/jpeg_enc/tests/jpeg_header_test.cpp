// The JPEG header writer: the reserved area filled exactly (JFIF with and
// without thumbnail, APP13, DQT, DHT, DRI, SOF0, SOS), the reservation rule,
// the EXIF IFDs byte for byte, and EXIF headers read back by exiftool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fw_test.h"
#include "jpeg_enc_fixture.h"
#include "jpeg_header.h"
#include "jpege_node.h"

extern "C" {
#include <jpeglib.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

// JPEG segment fields are big-endian, and the EXIF tests expect the same order in the IFDs. The
// result is 32 bits wide so that be32 can shift the upper half up by 16 without losing it.
uint32_t be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t be32(const uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }

// Fields not set here are zero, so restart markers, slices, rotation, APP13 and custom Huffman
// tables are off until a test switches them on.
MSP_JPEGE_OPEN_PARAMS open_params(uint8_t headerType) {
    MSP_JPEGE_OPEN_PARAMS p{};
    p.ulWidth = 640;
    p.ulHeight = 480;
    p.ulStride = 640;
    p.ucInputFormat = 1;
    p.ucHeaderType = headerType;
    return p;
}

// Room for two quantisation tables, left at zero because only the place and length of the DQT are
// checked: 2 length bytes plus twice (1 id byte + 64 entries) give the 0x84 expected below.
uint8_t kTables[128];

// Runs the writer on a board task (it writes the area back from the cache).
template <class F>
void on_board(F f) {
    // A fatal assertion inside f returns from f alone, and one in here returns from on_board
    // alone. The test body goes on in both cases, so results used after the call need their own
    // check.
    fwtest::Board b;
    b.translate();
    ASSERT_TRUE(b.run([&] {
        jpege_node::fresh_image();
        f();
    }, sim::kProcAppM3, 5)) << b.console();
}

// Position of marker FF code at or after `from`, or -1.
long find_marker(const Bytes& a, uint8_t code, size_t from = 2) {
    // This is a plain byte scan that does not follow segment lengths, so a payload holding FF and
    // the code would match too. The rotation checks therefore start at 2479, the end of the APP0.
    // The default of 2 steps over SOI.
    for (size_t i = from; i + 1 < a.size(); ++i)
        if (a[i] == 0xFF && a[i + 1] == code) return long(i);
    return -1;
}

// A small JPEG of w x h made by libjpeg-turbo.
Bytes small_jpeg(uint32_t w, uint32_t h) {
    jpeg_compress_struct ci;
    jpeg_error_mgr err;
    // The standard error handler ends the process on a fatal libjpeg error, so the calls below
    // have no failure path.
    ci.err = jpeg_std_error(&err);
    jpeg_create_compress(&ci);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&ci, &out, &size);
    ci.image_width = w;
    ci.image_height = h;
    ci.input_components = 3;
    ci.in_color_space = JCS_RGB;
    // The defaults are derived from in_color_space, so the input description has to be complete
    // before this call.
    jpeg_set_defaults(&ci);
    jpeg_start_compress(&ci, TRUE);
    std::vector<uint8_t> row(w * 3);
    while (ci.next_scanline < h) {
        for (uint32_t x = 0; x < w; ++x)
            row[3 * x] = uint8_t(x), row[3 * x + 1] = uint8_t(ci.next_scanline), row[3 * x + 2] = 128;
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&ci, &r, 1);
    }
    // Finishing flushes the last bytes and sets the final out and size, so the copy must come
    // after it. jpeg_mem_dest allocated the buffer because out was null, and freeing it is left to
    // the caller.
    jpeg_finish_compress(&ci);
    Bytes b(out, out + size);
    free(out);
    jpeg_destroy_compress(&ci);
    return b;
}

// The header area as a file: the area, a minimal scan and EOI are not
// needed by exiftool; the area and EOI are enough for it.
std::string write_file(const Bytes& area, const char* name) {
    // The process id keeps test processes running side by side apart, and name separates the files
    // of one test. The caller removes the file.
    std::string path = std::string("/tmp/corvan_jpeg_header_") + std::to_string(getpid()) + "_" + name + ".jpg";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(area.data(), 1, area.size(), f);
    const uint8_t eoi[2] = {0xFF, 0xD9};
    fwrite(eoi, 1, 2, f);
    fclose(f);
    return path;
}

std::string run(const std::string& cmd) {
    std::string out;
    // Only standard output is captured, so a command whose warnings matter adds 2>&1 itself.
    // Appending by byte count keeps the NUL bytes of binary output such as a thumbnail.
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// ---- JFIF, APP13, the tail ------------------------------------------------------------

TEST(JpegHeader, JfifWithoutThumbnailFillsTheArea) {
    on_board([] {
        // The tail takes 593 bytes in both passes: DQT 134, DHT 420, SOF0 19, SOS 14, and 6 for
        // either the DRI or fill bytes. The APP0 must therefore end at 3072 - 593 = 2479.
        for (uint8_t restart : {0, 1}) {
            // The buffer is larger than the 3072-byte area and filled with 0xAA, so a write past
            // the end shows up at a[3072].
            Bytes a(0x3000, 0xAA);
            MSP_JPEGE_OPEN_PARAMS p = open_params(1);
            p.bRestartEnable = restart;
            p.ulRestartInterval = 8;
            JPEG_JFIF_PARAMS j{};
            j.writeBackSize = 3072;
            ASSERT_EQ(VK_WriteJpegHeader(a.data(), &p, &j, nullptr, kTables, nullptr), 0u);
            // A segment length counts its own two bytes but not the marker. From the length field
            // at offset 4 the segment reaches 4 + 2475 = 2479.
            EXPECT_EQ(j.segmentLength, 2475u);
            EXPECT_EQ(be16(&a[4]), 2475u) << "APP0 length";
            EXPECT_EQ(0, memcmp(&a[6], "JFIF\0\1\2", 7));
            // Without a DRI its 6 bytes become FF fill, which JPEG allows in front of a marker, so
            // the DQT moves to 2479 + 6 = 2485 and the later segments still end at 3072.
            const size_t dqt = restart ? 2479 : 2485;
            if (!restart) {
                for (size_t i = 2479; i < 2485; ++i) EXPECT_EQ(a[i], 0xFF) << "fill byte " << i;
            }
            EXPECT_EQ(a[dqt], 0xFF);
            EXPECT_EQ(a[dqt + 1], 0xDB);
            EXPECT_EQ(be16(&a[dqt + 2]), 0x84u);
            const size_t dht = dqt + 134;
            EXPECT_EQ(a[dht + 1], 0xC4);
            EXPECT_EQ(be16(&a[dht + 2]), 418u) << "the Annex K tables";
            EXPECT_EQ(a[dht + 4], 0x00);
            // Behind the marker and length (4 bytes) the first table has 1 id byte, 16 code counts
            // and 12 DC symbols. The next byte is the id of the second table, 0x10 for AC table 0.
            EXPECT_EQ(a[dht + 4 + 17 + 12], 0x10);
            size_t sof = dht + 420;
            if (restart) {
                EXPECT_EQ(a[sof + 1], 0xDD);
                EXPECT_EQ(be16(&a[sof + 4]), 8u);
                sof += 6;
            }
            EXPECT_EQ(a[sof + 1], 0xC0);
            // Marker, length and precision fill the first 5 bytes of SOF0, then come lines,
            // samples per line, component count and the first component's id. Offset 11 is thus
            // the luma sampling: horizontal factor in the high nibble, vertical in the low one.
            EXPECT_EQ(be16(&a[sof + 5]), 480u);
            EXPECT_EQ(be16(&a[sof + 7]), 640u);
            EXPECT_EQ(a[sof + 11], 0x22);
            // SOS is 14 bytes long and ends with the spectral range 0 to 0x3F and a zero
            // approximation byte, so scan data can follow directly at 3072.
            EXPECT_EQ(a[3072 - 14], 0xFF);
            EXPECT_EQ(a[3072 - 13], 0xDA);
            EXPECT_EQ(a[3071], 0x00);
            EXPECT_EQ(a[3070], 0x3F);
            EXPECT_EQ(a[3072], 0xAA) << "nothing past the area";
        }
    });
}

TEST(JpegHeader, JfifThumbnailApp13AndFrameHeader) {
    on_board([] {
        // a 5000-byte JPEG thumbnail in a JFXX extension
        Bytes thumb(5000);
        // The pattern is not a valid JPEG; the test only expects the bytes to arrive unchanged.
        for (size_t i = 0; i < thumb.size(); ++i) thumb[i] = uint8_t(i * 7);
        Bytes a(0x4000, 0xAA);
        MSP_JPEGE_OPEN_PARAMS p = open_params(1);
        JPEG_JFIF_PARAMS j{1, 0, 0, 0, thumb.data(), 5000, 0, 0};
        // The JFIF APP0 ends at 4 + 16 = 20 and the JFXX segment runs to 22 + 10137 = 10159. With
        // the 593-byte tail that makes 10752, so the extension also absorbs the slack behind the
        // 5000 thumbnail bytes.
        ASSERT_EQ(JpegHeaderSize(1, 1, 5000, 0, 0), 10752u);
        ASSERT_EQ(VK_WriteJpegHeader(a.data(), &p, &j, nullptr, kTables, nullptr), 0u);
        EXPECT_EQ(be16(&a[4]), 16u);
        EXPECT_EQ(0, memcmp(&a[20], "\xFF\xE0", 2));
        EXPECT_EQ(be16(&a[22]), 10137u) << "JFXX length";
        EXPECT_EQ(0, memcmp(&a[24], "JFXX\0\x10", 6));
        EXPECT_EQ(0, memcmp(&a[30], thumb.data(), 5000));
        EXPECT_EQ(a[10752 - 13], 0xDA);
        EXPECT_EQ(a[10752], 0xAA);

        // APP13 in the room the reservation adds for it, behind the APP0
        Bytes b(0x2000, 0xAA);
        Bytes data(100, 0x5C);
        p.bApp13Enable = 1;
        JPEG_APP13_PARAMS app13{data.data(), 100, 0, nullptr, 0, 0};
        JPEG_JFIF_PARAMS j2{};
        // The reservation is 0xC00 for the plain header plus 0xC00 for APP13. The APP0 still ends
        // at 2479, the APP13 reaches 2481 + 3070 = 5551, and the 593-byte tail ends at 6144 =
        // 0x1800.
        ASSERT_EQ(JpegHeaderSize(1, 0, 0, 1, 0), 0x1800u);
        ASSERT_EQ(VK_WriteJpegHeader(b.data(), &p, &j2, &app13, kTables, nullptr), 0u);
        EXPECT_EQ(b[2479], 0xFF);
        EXPECT_EQ(b[2480], 0xED);
        EXPECT_EQ(be16(&b[2481]), 0xC00u - 2);
        EXPECT_EQ(b[2483], 0x5C);
        EXPECT_EQ(b[2483 + 100], 0x00) << "zero-padded";
        EXPECT_EQ(b[0x1800 - 13], 0xDA) << "SOS still ends at the reserved size";
        EXPECT_EQ(b[0x1800], 0xAA);
        // The segment has room for 3070 - 2 = 3068 payload bytes, so 4000 do not fit. The status
        // reports the clipping, but the tail must still end at the reserved size.
        Bytes big(4000, 1);
        app13.data = big.data();
        app13.dataSize = 4000;
        EXPECT_EQ(VK_WriteJpegHeader(b.data(), &p, &j2, &app13, kTables, nullptr), MSP_ERROR_APP13_CLIPPED);
        EXPECT_EQ(b[0x1800 - 13], 0xDA);

        // rotated slices: DRI 1 without restart markers asked; 4:2:2 turned
        Bytes c(0xC00, 0);
        MSP_JPEGE_OPEN_PARAMS q = open_params(1);
        q.ucSliceMode = 1;
        q.ucRotation = 1;
        q.ucInputFormat = 2;
        JPEG_JFIF_PARAMS j3{};
        ASSERT_EQ(VK_WriteJpegHeader(c.data(), &q, &j3, nullptr, kTables, nullptr), 0u);
        long dri = find_marker(c, 0xDD, 2479);
        ASSERT_GT(dri, 0);
        EXPECT_EQ(be16(&c[size_t(dri) + 4]), 1u);
        long sof = find_marker(c, 0xC0, 2479);
        ASSERT_GT(sof, 0);
        EXPECT_EQ(be16(&c[size_t(sof) + 5]), 640u) << "lines: the width";
        EXPECT_EQ(be16(&c[size_t(sof) + 7]), 480u);
        EXPECT_EQ(c[size_t(sof) + 11], 0x12) << "turned 4:2:2: chroma halved vertically";
        // These codes leave lines as lines, so 4:2:2 keeps a horizontal factor of 2 and a vertical
        // factor of 1, unlike the 0x12 of code 1.
        for (uint8_t rot : {0, 2}) {
            q.ucRotation = rot;
            ASSERT_EQ(VK_WriteJpegHeader(c.data(), &q, &j3, nullptr, kTables, nullptr), 0u);
            sof = find_marker(c, 0xC0, 2479);
            ASSERT_GT(sof, 0);
            EXPECT_EQ(c[size_t(sof) + 11], 0x21) << "rotation code " << int(rot);
        }
        q.ucRotation = 1;
        EXPECT_EQ(VK_WriteJpegHeader(nullptr, &q, &j3, nullptr, kTables, nullptr), MSP_ERROR_NULL_POINTER);
        // The flag makes the null last argument an error; the calls above pass the same null with
        // the flag clear and succeed.
        q.bCustomHuffman = 1;
        EXPECT_EQ(VK_WriteJpegHeader(c.data(), &q, &j3, nullptr, kTables, nullptr), MSP_ERROR_NULL_POINTER);
    });
}

TEST(JpegHeader, ReservedSizes) {
    struct S {
        uint8_t type, thumb;
        uint32_t size;
        uint8_t app13, app13Thumb;
        uint32_t want;
    };
    // The first two rows sit on either side of a step: 0x1DFF bytes still reserve 0x2A00, one more
    // reserves 0x4800. A thumbnail of size 0 or 0xF001 gets 0x10000. The size is ignored when the
    // thumbnail flag is 0 or 2, and header type 3 reserves nothing. APP13 with its own thumbnail
    // adds 0x10000 to the 0xC00.
    for (S s : {S{2, 1, 0x1DFF, 0, 0, 0x2A00}, S{2, 1, 0x1E00, 0, 0, 0x4800}, S{2, 1, 0xF001, 0, 0, 0x10000},
                S{1, 0, 12345, 0, 0, 0xC00}, S{3, 0, 0, 0, 0, 0}, S{2, 1, 0, 0, 0, 0x10000}, S{2, 1, 0x7800, 0, 0, 0x10000},
                S{1, 0, 0, 1, 1, 0x10C00}, S{1, 2, 5, 0, 0, 0xC00}})
        EXPECT_EQ(JpegHeaderSize(s.type, s.thumb, s.size, s.app13, s.app13Thumb), s.want)
            << int(s.type) << " " << int(s.thumb) << " " << s.size;
}

// ---- EXIF --------------------------------------------------------------------------------

const char kDate[] = "2026:12:15 20:01:21";  // 20 with the terminator

TEST(JpegExif, IfdLayout) {
    on_board([] {
        Bytes a(0x3000, 0);
        JPEG_EXIF_PARAMS r{};
        r.DateTime = reinterpret_cast<const uint8_t*>(kDate);
        r.DateTimeCount = 20;
        r.DateTimePresent = 1;
        // Offsets stored in an IFD count from the TIFF header, so this must be set before writing.
        // IFD0 starts 8 bytes behind it, the size of that header.
        r.pTiffHeader = a.data();
        uint16_t size = 0;
        EXPECT_EQ(JPEG_WriteExifIfd(a.data() + 8, &r, JPEG_IFD0, 0, &size), 0u);
        const uint8_t* ifd = a.data() + 8;
        EXPECT_EQ(be16(ifd), 3u) << "DateTime and the two pointers";
        EXPECT_EQ(be16(ifd + 2), 0x132u);
        EXPECT_EQ(be32(ifd + 6), 20u);
        // The 20 characters exceed the 4-byte value field, so the entry holds an offset. The data
        // area starts at 390 = 2 + 32 * 12 + 4, as if the table held 32 entries, although only 3
        // are written.
        EXPECT_EQ(be32(ifd + 10), 8u + 390u) << "offset from the TIFF header";
        EXPECT_EQ(0, memcmp(ifd + 390, kDate, 20));
        EXPECT_EQ(size, 390u + 20u);
        EXPECT_EQ(r.pExifPointerEntry, ifd + 14);
        // The next-IFD field directly follows the last entry written, at 2 + 3 * 12, and not the
        // end of the reserved table.
        EXPECT_EQ(be32(ifd + 2 + 36), 0u) << "next IFD without a thumbnail";

        // values that stand in their entries
        JPEG_EXIF_PARAMS e{};
        e.pTiffHeader = a.data();
        memcpy(e.ExifVersion, "0220", 4);
        e.ExifVersionPresent = 1;
        const uint8_t cc[4] = {1, 2, 3, 0};
        memcpy(e.ComponentsConfiguration, cc, 4);
        e.ComponentsConfigurationPresent = 1;
        // The count includes the terminator; 4 bytes just fill the value field, so no offset is
        // needed.
        e.SubSecTime = reinterpret_cast<const uint8_t*>("123");
        e.SubSecTimeCount = 4;
        e.SubSecTimePresent = 1;
        const uint16_t iso = 200;
        e.ISOSpeedRatings = &iso;
        e.ISOSpeedRatingsCount = 1;
        e.ISOSpeedRatingsCountPresent = e.ISOSpeedRatingsPresent = 1;
        Bytes x(0x1000, 0);
        // The fields were set in a different order from the one expected back: TIFF wants the
        // entries of an IFD sorted by tag.
        ASSERT_EQ(JPEG_WriteExifIfd(x.data(), &e, JPEG_IFD_EXIF, 0, &size), 0u);
        EXPECT_EQ(be16(x.data()), 4u);
        // ascending tags: ISOSpeedRatings 8827, ExifVersion 9000, Components 9101, SubSecTime 9290
        const uint8_t* en = x.data() + 2;
        EXPECT_EQ(be16(en), 0x8827u);
        // An entry is tag, type, count and value at offsets 0, 2, 4 and 8. A single SHORT stands
        // in the first two bytes of the value field.
        EXPECT_EQ(be16(en + 8), 200u);
        EXPECT_EQ(be16(en + 12), 0x9000u);
        EXPECT_EQ(0, memcmp(en + 20, "0220", 4));
        EXPECT_EQ(be16(en + 24), 0x9101u);
        EXPECT_EQ(0, memcmp(en + 32, cc, 4));
        EXPECT_EQ(be16(en + 36), 0x9290u);
        EXPECT_EQ(0, memcmp(en + 44, "123", 4));
        // The size covers a table of 57 entries even though 4 are written; values that stand in
        // their entries add nothing.
        EXPECT_EQ(size, 2u + 57 * 12 + 4) << "no data area";

        JPEG_EXIF_PARAMS g{};
        g.pTiffHeader = a.data();
        g.GPSAltitudeRef[0] = 1;
        g.GPSAltitudeRefPresent = 1;
        Bytes y(0x1000, 0);
        ASSERT_EQ(JPEG_WriteExifIfd(y.data(), &g, JPEG_IFD_GPS, 0, &size), 0u);
        EXPECT_EQ(be16(y.data() + 2), 5u);
        EXPECT_EQ(be16(y.data() + 4), 1u) << "BYTE";
        EXPECT_EQ(y[10], 1);
    });
}

// A record with tags of every type in IFD0, the EXIF IFD and the GPS IFD.
struct FullRecord {
    JPEG_EXIF_PARAMS r{};
    std::vector<uint8_t> comment;
    uint16_t iso[2] = {100, 200};
    // The record points into its own iso and comment members, so a copy would still refer to the
    // original. Text counts include the terminator, for example 5 for a four-character model.
    FullRecord() {
        auto text = [](const char* s) { return reinterpret_cast<const uint8_t*>(s); };
        r.Orientation = 1, r.OrientationPresent = 1;
        r.YCbCrPositioning = 1, r.YCbCrPositioningPresent = 1;
        r.XResolution[0] = 72, r.XResolution[1] = 1, r.XResolutionPresent = 1;
        r.YResolution[0] = 72, r.YResolution[1] = 1, r.YResolutionPresent = 1;
        r.ResolutionUnit = 2, r.ResolutionUnitPresent = 1;
        r.DateTime = text(kDate), r.DateTimeCount = 20, r.DateTimePresent = 1;
        r.Make = text("Corvan"), r.MakeCount = 7, r.MakePresent = 1;
        r.Model = text("CV-1"), r.ModelCount = 5, r.ModelPresent = 1;
        r.Software = text("mediacore"), r.SoftwareCount = 10, r.SoftwarePresent = 1;
        // A presence flag of 2 must count as set, since the tag is expected back from exiftool.
        r.Copyright = text("(c) test"), r.CopyrightCount = 9, r.CopyrightPresent = 2;
        memcpy(r.ExifVersion, "0220", 4), r.ExifVersionPresent = 1;
        memcpy(r.FlashpixVersion, "0100", 4), r.FlashpixVersionPresent = 1;
        r.ColorSpace = 1, r.ColorSpacePresent = 1;
        const uint8_t cc[4] = {1, 2, 3, 0};
        memcpy(r.ComponentsConfiguration, cc, 4), r.ComponentsConfigurationPresent = 1;
        r.PixelXDimension = 640, r.PixelXDimensionPresent = 1;
        r.PixelYDimension = 480, r.PixelYDimensionPresent = 1;
        // The first 8 bytes name the character code; exiftool strips them and returns just the
        // text.
        comment.assign({'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'e', 'l', 'l', 'o'});
        r.UserComment = comment.data(), r.UserCommentCount = uint32_t(comment.size()), r.UserCommentPresent = 1;
        r.DateTimeOriginal = text(kDate), r.DateTimeOriginalCount = 20, r.DateTimeOriginalPresent = 1;
        r.ExposureTime[0] = 1, r.ExposureTime[1] = 60, r.ExposureTimePresent = 1;
        r.FNumber[0] = 28, r.FNumber[1] = 10, r.FNumberPresent = 1;
        // Two ratings are stored but the count is 1, so only 100 may be read back.
        r.ISOSpeedRatings = iso, r.ISOSpeedRatingsCount = 1;
        r.ISOSpeedRatingsCountPresent = r.ISOSpeedRatingsPresent = 1;
        r.ShutterSpeedValue[0] = 5907, r.ShutterSpeedValue[1] = 1000, r.ShutterSpeedValuePresent = 1;
        r.ExposureBiasValue[0] = -2, r.ExposureBiasValue[1] = 3, r.ExposureBiasValuePresent = 1;
        r.MeteringMode = 2, r.MeteringModePresent = 1;
        r.Flash = 16, r.FlashPresent = 1;
        r.FocalLength[0] = 35, r.FocalLength[1] = 10, r.FocalLengthPresent = 1;
        // The value is 0 but present, so this tag shows that the flag decides and not the value.
        r.WhiteBalance = 0, r.WhiteBalancePresent = 1;
        r.SceneType[0] = 1, r.SceneTypePresent = 1;
        r.GPSVersionID[0] = 2, r.GPSVersionID[1] = 2, r.GPSVersionIDPresent = 1;
        memcpy(r.GPSLatitudeRef, "N", 2), r.GPSLatitudeRefPresent = 1;
        // Three fractions for degrees, minutes and seconds: 52 + 30/60 + 15/3600 =
        // 52.5041666666667, as read back below.
        const uint32_t lat[6] = {52, 1, 30, 1, 1500, 100};
        memcpy(r.GPSLatitude, lat, sizeof lat), r.GPSLatitudePresent = 1;
        memcpy(r.GPSLongitudeRef, "W", 2), r.GPSLongitudeRefPresent = 1;
        const uint32_t lon[6] = {4, 1, 15, 1, 0, 1};
        memcpy(r.GPSLongitude, lon, sizeof lon), r.GPSLongitudePresent = 1;
        r.GPSAltitudeRef[0] = 1, r.GPSAltitudeRefPresent = 1;
        r.GPSAltitude[0] = 125, r.GPSAltitude[1] = 10, r.GPSAltitudePresent = 1;
        memcpy(r.GPSDateStamp, "2026:12:15", 11), r.GPSDateStampPresent = 1;
    }
};

TEST(JpegExif, ReadBackByExiftool) {
    FullRecord fr;
    Bytes thumb = small_jpeg(160, 120);
    Bytes a, b;
    // Both start as failures, so a writer call that never ran is caught by the assertions behind
    // on_board.
    MSP_ERROR_TYPE stA = 1, stB = 1;
    on_board([&] {
        // with restart markers, as the nodes write it (DRI in place of fill bytes)
        MSP_JPEGE_OPEN_PARAMS p = open_params(2);
        p.bRestartEnable = 1;
        p.ulRestartInterval = 8;
        const uint32_t T = JpegHeaderSize(2, 0, 0, 0, 0);
        a.assign(T, 0);
        JPEG_EXIF_APP1_PARAMS x{&fr.r, nullptr, 0, 0, T};
        stA = VK_WriteJpegHeader(a.data(), &p, &x, nullptr, kTables, nullptr);
        // with the thumbnail in IFD1
        JPEG_EXIF_PARAMS t{};
        t.Compression = 6, t.CompressionPresent = 1;
        t.XResolution[0] = 72, t.XResolution[1] = 1, t.XResolutionPresent = 1;
        t.YResolution[0] = 72, t.YResolution[1] = 1, t.YResolutionPresent = 1;
        t.ResolutionUnit = 2, t.ResolutionUnitPresent = 1;
        t.pThumbnailData = thumb.data();
        t.nThumbnailSize = uint32_t(thumb.size());
        const uint32_t T2 = JpegHeaderSize(2, 1, uint32_t(thumb.size()), 0, 0);
        b.assign(T2, 0);
        JPEG_EXIF_APP1_PARAMS y{&fr.r, &t, 1, 0, T2};
        stB = VK_WriteJpegHeader(b.data(), &p, &y, nullptr, kTables, nullptr);
    });
    ASSERT_EQ(stA, 0u);
    ASSERT_EQ(stB, 0u);
    const std::string fa = write_file(a, "exif"), fb = write_file(b, "thumb");
    const std::string tags = run("exiftool -n -s -s -a -G1 -EXIF:all " + fa + " 2>&1");
    // The whole maps are compared, so a missing tag and an unexpected one both fail. Fractions
    // come back divided out: 28/10 as 2.8, -2/3 as -0.6666666667. The shutter speed is an APEX
    // value, and 2 to the power -5.907 gives 0.01666.
    const std::map<std::string, std::string> want = {
        {"[IFD0] Orientation", "1"},
        {"[IFD0] YCbCrPositioning", "1"},
        {"[IFD0] XResolution", "72"},
        {"[IFD0] YResolution", "72"},
        {"[IFD0] ResolutionUnit", "2"},
        {"[IFD0] ModifyDate", kDate},
        {"[IFD0] Make", "Corvan"},
        {"[IFD0] Model", "CV-1"},
        {"[IFD0] Software", "mediacore"},
        {"[IFD0] Copyright", "(c) test"},
        {"[ExifIFD] ExifVersion", "0220"},
        {"[ExifIFD] FlashpixVersion", "0100"},
        {"[ExifIFD] ColorSpace", "1"},
        {"[ExifIFD] ComponentsConfiguration", "1 2 3 0"},
        {"[ExifIFD] ExifImageWidth", "640"},
        {"[ExifIFD] ExifImageHeight", "480"},
        {"[ExifIFD] UserComment", "hello"},
        {"[ExifIFD] DateTimeOriginal", kDate},
        {"[ExifIFD] ExposureTime", "0.01666666667"},
        {"[ExifIFD] FNumber", "2.8"},
        {"[ExifIFD] ISO", "100"},
        {"[ExifIFD] ShutterSpeedValue", "0.0166654028254963"},
        {"[ExifIFD] ExposureCompensation", "-0.6666666667"},
        {"[ExifIFD] MeteringMode", "2"},
        {"[ExifIFD] Flash", "16"},
        {"[ExifIFD] FocalLength", "3.5"},
        {"[ExifIFD] WhiteBalance", "0"},
        {"[ExifIFD] SceneType", "1"},
        {"[GPS] GPSVersionID", "2 2 0 0"},
        {"[GPS] GPSLatitudeRef", "N"},
        {"[GPS] GPSLatitude", "52.5041666666667"},
        {"[GPS] GPSLongitudeRef", "W"},
        {"[GPS] GPSLongitude", "4.25"},
        {"[GPS] GPSAltitudeRef", "1"},
        {"[GPS] GPSAltitude", "12.5"},
        {"[GPS] GPSDateStamp", "2026:12:15"},
    };
    std::map<std::string, std::string> got;
    size_t pos = 0;
    while (pos < tags.size()) {
        size_t end = tags.find('\n', pos);
        if (end == std::string::npos) end = tags.size();
        std::string line = tags.substr(pos, end - pos);
        pos = end + 1;
        // Splitting at the first colon followed by a blank leaves the colons inside dates alone.
        size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        got[line.substr(0, colon)] = line.substr(colon + 2);
    }
    EXPECT_EQ(got, want) << tags;
    // The output must match exactly, so a single warning from the validation fails the check.
    for (const std::string& f : {fa, fb})
        EXPECT_EQ(run("exiftool -validate -warning -a -s -s " + f + " 2>&1"), "Validate: OK\n") << f;
    // Standard error is not redirected here, because its text would mix with the image bytes.
    const std::string fromFile = run("exiftool -b -ThumbnailImage " + fb);
    ASSERT_EQ(fromFile.size(), thumb.size());
    EXPECT_EQ(0, memcmp(fromFile.data(), thumb.data(), thumb.size()));
    jpege_test::Decoded d = jpege_test::decode(Bytes(fromFile.begin(), fromFile.end()));
    EXPECT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.pic.w, 160u);
    EXPECT_EQ(d.pic.h, 120u);
    std::remove(fa.c_str());
    std::remove(fb.c_str());
}

TEST(JpegExif, WhatDoesNotFitIsLeftOut) {
    on_board([] {
        FullRecord fr;
        Bytes note(1692, 0x4E);
        fr.r.MakerNote = note.data();
        fr.r.MakerNoteCount = 1692;
        fr.r.MakerNotePresent = 1;
        MSP_JPEGE_OPEN_PARAMS p = open_params(2);
        Bytes a(0x1000, 0xAA);
        JPEG_EXIF_APP1_PARAMS x{&fr.r, nullptr, 0, 0, 0xC00};
        EXPECT_EQ(VK_WriteJpegHeader(a.data(), &p, &x, nullptr, kTables, nullptr), MSP_ERROR_HEADER_CLIPPED);
        // 2475 again: the 593-byte tail, SOI and the APP1 marker are all that is taken off 0xC00.
        EXPECT_EQ(x.length, 0xC00u - 597);
        EXPECT_EQ(a[0xC00 - 13], 0xDA) << "SOS still ends at 0xC00";
        EXPECT_EQ(a[0xC00], 0xAA) << "nothing past the area";
        for (size_t i = 0; i + 3 < 0xC00; ++i)
            ASSERT_FALSE(a[i] == 0x4E && a[i + 1] == 0x4E && a[i + 2] == 0x4E && a[i + 3] == 0x4E) << "maker note at " << i;
        EXPECT_NE(find_marker(a, 0xDB), -1);
        // the rest is there: the EXIF IFD still holds ExifVersion
        bool version = false;
        // The pattern is tag 0x9000 with type 7, the start of the ExifVersion entry, searched for
        // bytewise so that the place of the IFD does not matter.
        for (size_t i = 0; i + 4 < 0xC00; ++i) version |= memcmp(&a[i], "\x90\x00\x00\x07", 4) == 0;
        EXPECT_TRUE(version);

        // a thumbnail that does not fit beside the main tags is not embedded
        Bytes big(0x1DFF, 0x77);
        JPEG_EXIF_PARAMS t{};
        t.pThumbnailData = big.data();
        t.nThumbnailSize = 0x1DFF;  // reserves 0x2A00
        Bytes b(0x3000, 0xAA);
        JPEG_EXIF_APP1_PARAMS y{&fr.r, &t, 1, 0, 0};
        EXPECT_EQ(VK_WriteJpegHeader(b.data(), &p, &y, nullptr, kTables, nullptr), MSP_ERROR_HEADER_CLIPPED);
        EXPECT_EQ(b[0x2A00 - 13], 0xDA);
        EXPECT_EQ(b[0x2A00], 0xAA);
        // The GPS pointer is the last entry of IFD0, so the next-IFD field stands 12 bytes behind
        // its start.
        EXPECT_EQ(be32(fr.r.pGpsPointerEntry + 12), 0u) << "no IFD1";
        for (size_t i = 0; i + 3 < 0x2A00; ++i)
            ASSERT_FALSE(b[i] == 0x77 && b[i + 1] == 0x77 && b[i + 2] == 0x77 && b[i + 3] == 0x77) << i;
    });
}

}  // namespace
