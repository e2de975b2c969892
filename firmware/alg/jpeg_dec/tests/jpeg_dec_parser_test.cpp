// The header parser of "MSP.JPEGDEC" on headers made by libjpeg-turbo and on
// crafted ones: the decode and control tables of the coprocessor's layout,
// the tables the components' selectors name, the image fields, and the
// refusals with their traces (the fuzz driver has its own test).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "csl_simcop.h"
#include "fw_test.h"
#include "hw_access.h"
#include "jpeg_dec.h"
#include "jpeg_dec_images.h"
#include "vkmm_osal_trace.h"

namespace {

using jpegdec_test::ImageShape;
using jpegdec_test::make_jpeg;

// The chain of records the parser reaches from its one argument: the private record points to the
// input buffer header and to the driver, and the driver to the YUV and JPEG records that receive
// the results. The constructor stores addresses of this object's own members, so a copied Records
// would still point into the one it was copied from; build each in place.
struct Records {
    MSP_BUFFER_TYPE in{};
    JPEG_DEC_YUV_PARAMS yuv{};
    JPEG_DEC_JPEG_PARAMS jpeg{};
    JPEG_DEC_DRIVER drv{};
    MSP_JPEG_DEC_PRIVATE priv{};
    Records() {
        drv.pYUVParams = &yuv;
        drv.pJPEGParams = &jpeg;
        priv.pInBufHdrBeingProcessed = &in;
        priv.pJpegDriverHandle = &drv;
    }
    // Lends the vector's storage to the buffer header without copying it, so `f` must outlive the
    // call and keep its size during it. The file's size travels in nAllocLen[0]; a result of 0
    // means the header was accepted.
    MSP_ERROR_TYPE parse(std::vector<uint8_t>& f) {
        in.pBuffer[0] = f.data();
        in.nAllocLen[0] = uint32_t(f.size());
        return SIMCOPJPEG_parser(&priv);
    }
};

// The payloads of the file's DHT segments, one per segment.
std::vector<std::vector<uint8_t>> dht_payloads(const std::vector<uint8_t>& f) {
    std::vector<std::vector<uint8_t>> v;
    // The walk starts behind the two SOI bytes. A length field counts itself but not the marker,
    // so a payload runs from i + 4 to i + 2 + len: a standard DC segment of length 31 gives 29
    // bytes, one for class and id, 16 counts and 12 values. Markers must follow one another
    // without fill bytes, or the loop ends early.
    size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF) {
        const size_t len = (size_t(f[i + 2]) << 8) | f[i + 3];
        if (f[i + 1] == 0xC4) v.emplace_back(f.begin() + long(i + 4), f.begin() + long(i + 2 + len));
        // Entropy-coded data follows SOS and has no length fields, so the walk cannot go past it.
        if (f[i + 1] == 0xDA) break;
        i += 2 + len;
    }
    return v;
}
// The file with its DHT segments replaced by one segment holding `payload`.
std::vector<uint8_t> with_one_dht(const std::vector<uint8_t>& f, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(f.begin(), f.begin() + 2);
    size_t i = 2;
    bool put = false;
    while (i + 4 <= f.size()) {
        const int code = f[i + 1];
        const size_t len = (size_t(f[i + 2]) << 8) | f[i + 3];
        if (code == 0xC4) {
            // The new segment takes the place of the first DHT and later ones are dropped; a file
            // without any DHT comes back without the payload.
            if (!put) {
                // The length includes its own two bytes. The four standard tables make 29 + 179 +
                // 29 + 179 = 416 payload bytes, so n is 418 and is written as 01 A2.
                const size_t n = payload.size() + 2;
                out.insert(out.end(), {0xFF, 0xC4, uint8_t(n >> 8), uint8_t(n)});
                out.insert(out.end(), payload.begin(), payload.end());
                put = true;
            }
        } else {
            out.insert(out.end(), f.begin() + long(i), f.begin() + long(i + 2 + len));
        }
        i += 2 + len;
        // Unlike in dht_payloads, the stop comes after the segment is copied and i has advanced,
        // so i stands on the first entropy-coded byte and the insert below carries over the rest
        // of the file untouched.
        if (code == 0xDA) break;
    }
    out.insert(out.end(), f.begin() + long(i), f.end());
    return out;
}

// One board per run: fn runs in a board task with the decoder's traces on.
struct BoardRun {
    bool ok = false;
    std::string console;
    bool traced(const std::string& s) const { return console.find(s) != std::string::npos; }
};
BoardRun on_board(const std::function<void()>& fn) {
    fwtest::Board b;
    BoardRun r;
    r.ok = b.run([&] {
        // Tests recognise a refusal by its trace text in the console, so group and level must be
        // set in the task before fn calls the parser.
        VKMM_OSAL_SetTraceGroup(0x100);
        VKMM_OSAL_TraceSetHostLevel(4);
        fn();
    });
    r.console = b.console();
    return r;
}

// Keeps the latest board run, so that a test can look through its console after run() returns. The
// next run() replaces it; check the traces of one parse before starting another.
class Parser : public testing::Test {
protected:
    BoardRun last;
    void run(const std::function<void()>& fn) {
        last = on_board(fn);
        // A fatal assertion leaves only this helper, not the test that called it. Tests therefore
        // preset their status to a value they do not expect (1 where 0 is wanted, 0 where a
        // refusal is wanted), so a run that never reached the parser still fails.
        ASSERT_TRUE(last.ok) << last.console;
    }
    bool traced(const std::string& s) { return last.traced(s); }
};

TEST_F(Parser, StandardTablesGiveTheCoprocessorsDecodeAndControlEntries) {
    std::vector<uint8_t> f = make_jpeg(ImageShape{});
    Records r;
    MSP_ERROR_TYPE st = 1;
    run([&] { st = r.parse(f); });
    ASSERT_EQ(st, 0u) << last.console;
    // Places in the image, as the checks below use them: control entries from 0 (30 for luma, then
    // 30 for chroma), luma DC from 60, luma AC from 74, chroma DC from 256 and chroma AC from 270.
    const uint16_t* img = r.jpeg.aHuffImage;
    // After the zero entry, the codes run from longest to shortest, with the code length from bit
    // 11 up and the symbol in the low bits: 0x480B is 9 << 11 plus 11, the 9-bit code of category
    // 11. Category 0 has the 2-bit code 0x1000 and fills two entries, which makes 14 in all.
    const std::vector<uint16_t> dcY = {0,      0x480B, 0x400A, 0x3809, 0x3008, 0x2807, 0x2006,
                                       0x1805, 0x1804, 0x1803, 0x1802, 0x1801, 0x1000, 0x1000};
    EXPECT_EQ(std::vector<uint16_t>(img + 60, img + 74), dcY);
    // DC luminance control entries: classes 4 to 7 absent, 8 to 16 as below.
    const std::vector<uint16_t> ctl = {0x8000, 0x8000, 0x8000, 0x8000, 0x1800, 0x2001, 0x2802,
                                       0x3003, 0x3804, 0x4005, 0x4806, 0x4806, 0x4806};
    EXPECT_EQ(std::vector<uint16_t>(img, img + 13), ctl);
    EXPECT_TRUE(traced("Huffman decode table size = 14 + 178 + 13 + 182 = 387")) << last.console;
    // Entry 0 of every table is 0; the image beyond the tables: 1592 zeros,
    // then each entry's index modulo 256.
    EXPECT_EQ(img[74], 0);
    EXPECT_EQ(img[256], 0);
    EXPECT_EQ(img[270], 0);
    EXPECT_EQ(img[72 + 2], 0);
    EXPECT_EQ(img[270 + 182], 0);
    EXPECT_EQ(img[270 + 182 + 1591], 0);
    // The tables end at 270 + 182 = 452 and the zeros at 2044, where the index pattern starts with
    // 2044 % 256 = 252.
    EXPECT_EQ(img[270 + 182 + 1592], uint16_t((270 + 182 + 1592) % 256));
    EXPECT_EQ(img[4095], 255);
    EXPECT_EQ(img[74 + 178], uint16_t((74 + 178) % 256));  // between AC Y and DC UV
    // AC: end of block and run of 16 flagged; the quantisation image widened.
    bool eob = false, zrl = false;
    // The low byte is the run and size symbol. End of block is symbol 00 with bit 8 set (0x100),
    // the run of 16 is symbol F0 with bit 9 set (0x2F0); each mask leaves out the other's flag
    // bit.
    for (int i = 74; i < 74 + 178; ++i) eob |= (img[i] & 0x1FF) == 0x100, zrl |= (img[i] & 0x2FF) == 0x2F0;
    EXPECT_TRUE(eob && zrl);
    const long dqt = jpegdec_test::find_marker(f, 0xDB);
    ASSERT_GT(dqt, 0);
    // The first table value lies 5 bytes from the marker: two of marker, two of length and one of
    // precision and id. Two tables of 64 entries end at index 127, so entry 200 lies beyond them
    // and must be zero.
    EXPECT_EQ(r.jpeg.aQuantImage[0], f[size_t(dqt) + 5]);
    EXPECT_EQ(r.jpeg.aQuantImage[200], 0);
    EXPECT_EQ(r.yuv.eYuvMode, 420);
    EXPECT_EQ(r.yuv.bPlanar, 0);
    const long sos = jpegdec_test::find_marker(f, 0xDA);
    // The offset is that of the first entropy-coded byte. For three components the SOS length is
    // 12, which puts it 14 bytes after the marker.
    EXPECT_EQ(r.jpeg.nScanOffset, uint32_t(sos + 2 + ((f[size_t(sos) + 2] << 8) | f[size_t(sos) + 3])));
}

// A DHT segment may hold several tables in a row, so the parser must go on reading until the
// segment's length is used up. The same tables in separate segments serve as the reference, and
// the whole image is compared, filler included.
TEST_F(Parser, OneDhtWithFourTablesFillsAllFourSlots) {
    std::vector<uint8_t> f = make_jpeg(ImageShape{});
    std::vector<uint8_t> all;
    for (auto& p : dht_payloads(f)) all.insert(all.end(), p.begin(), p.end());
    std::vector<uint8_t> g = with_one_dht(f, all);
    ASSERT_EQ(dht_payloads(g).size(), 1u);
    Records r, want;
    MSP_ERROR_TYPE st = 1, st2 = 1;
    run([&] {
        st = r.parse(g);
        st2 = want.parse(f);
    });
    ASSERT_EQ(st, 0u);
    ASSERT_EQ(st2, 0u);
    EXPECT_EQ(0, memcmp(r.jpeg.aHuffImage, want.jpeg.aHuffImage, sizeof r.jpeg.aHuffImage));
    EXPECT_TRUE(traced("= 387"));
}

// djpeg's decode of a file (PPM bytes), judged outside the system.
std::vector<uint8_t> djpeg(const std::vector<uint8_t>& f, const std::string& name) {
    // Goes through files in /tmp because djpeg is a host program. When it fails, the result is
    // empty, which callers must rule out before they compare two pictures.
    const std::string in = "/tmp/jpeg_dec_parser_" + name + ".jpg", out = in + ".ppm";
    if (FILE* o = fopen(in.c_str(), "wb")) {
        fwrite(f.data(), 1, f.size(), o);
        fclose(o);
    }
    std::vector<uint8_t> v;
    if (std::system(("djpeg -outfile " + out + " " + in).c_str()) == 0)
        if (FILE* i = fopen(out.c_str(), "rb")) {
            // fgetc's result stays an int until it is compared with EOF; narrowed first, a byte of
            // 0xFF could not be told from the end of the file.
            for (int c; (c = fgetc(i)) != EOF;) v.push_back(uint8_t(c));
            fclose(i);
        }
    remove(in.c_str());
    remove(out.c_str());
    return v;
}

// The coprocessor's tables follow the selectors: ids 0 and 1 exchanged
// throughout (an equivalent file, as djpeg shows) give the same images, and
// a file whose chroma uses the luma tables (only tables 0 defined) gets them
// in its chroma places.
TEST_F(Parser, TablesFollowTheSelectorsOfFrameAndScan) {
    for (bool planar : {false, true}) {
        ImageShape sh;
        sh.threeScans = planar;
        std::vector<uint8_t> f = make_jpeg(sh), g = jpegdec_test::swap_table_ids(f);
        ASSERT_NE(f, g);
        const std::vector<uint8_t> df = djpeg(f, "orig"), dg = djpeg(g, "swapped");
        // Two failed djpeg runs would give two empty, equal pictures, so the first must hold bytes
        // for the next comparison to mean anything.
        ASSERT_FALSE(df.empty());
        EXPECT_EQ(df, dg) << "the exchange changed the picture";
        Records a, b;
        MSP_ERROR_TYPE sa = 1, sb = 1;
        run([&] { sa = a.parse(f), sb = b.parse(g); });
        ASSERT_EQ(sa, 0u) << last.console;
        ASSERT_EQ(sb, 0u) << last.console;
        EXPECT_EQ(0, memcmp(a.jpeg.aQuantImage, b.jpeg.aQuantImage, sizeof a.jpeg.aQuantImage)) << planar;
        EXPECT_EQ(0, memcmp(a.jpeg.aHuffImage, b.jpeg.aHuffImage, sizeof a.jpeg.aHuffImage)) << planar;
        // If luma and chroma tables were alike, a parser that ignored the selectors would pass the
        // two comparisons above.
        EXPECT_NE(0, memcmp(a.jpeg.aQuantImage, a.jpeg.aQuantImage + 64, 64 * 2));  // two different tables
    }
    ImageShape sh;
    sh.sharedTables = true;
    std::vector<uint8_t> f = make_jpeg(sh);
    ASSERT_EQ(dht_payloads(f).size(), 2u);  // DC 0 and AC 0 only
    Records r;
    MSP_ERROR_TYPE st = 1;
    run([&] { st = r.parse(f); });
    ASSERT_EQ(st, 0u) << last.console;
    const uint16_t* q = r.jpeg.aQuantImage;
    // With one table for all components, the chroma places must hold a second copy of the luma
    // tables, not zeros or leftovers. The traced total counts both copies: 384 where the standard
    // pair of tables gives 387.
    EXPECT_TRUE(std::equal(q, q + 64, q + 64));
    const uint16_t* img = r.jpeg.aHuffImage;
    EXPECT_TRUE(std::equal(img, img + 30, img + 30)) << "control entries";
    EXPECT_TRUE(std::equal(img + 60, img + 74, img + 256)) << "DC table";
    EXPECT_TRUE(std::equal(img + 74, img + 74 + 178, img + 270)) << "AC table";
    EXPECT_TRUE(traced("Huffman decode table size = 14 + 178 + 14 + 178 = 384")) << last.console;
}

TEST_F(Parser, ImageFieldsSamplingAndAlignment) {
    struct Case {
        int h0, v0;
        uint16_t mode;
        uint32_t aw, ah;
    };
    // Sizes are rounded up to whole MCUs. A width of 641 becomes 41 x 16 = 656 where luma is
    // sampled twice across, and 81 x 8 = 648 for 4:4:4; a height of 479 becomes 480 with MCUs of
    // either 16 or 8 lines.
    for (Case c : {Case{2, 2, 420, 656, 480}, Case{2, 1, 422, 656, 480}, Case{1, 1, 444, 648, 480}}) {
        ImageShape s;
        s.w = 641, s.h = 479, s.h0 = c.h0, s.v0 = c.v0;
        std::vector<uint8_t> f = make_jpeg(s);
        Records r;
        MSP_ERROR_TYPE st = 1;
        run([&] { st = r.parse(f); });
        ASSERT_EQ(st, 0u) << c.mode;
        EXPECT_EQ(r.yuv.eYuvMode, c.mode);
        EXPECT_EQ(r.yuv.nImageWidth, 641u);
        EXPECT_EQ(r.yuv.nImageHeight, 479u);
        EXPECT_EQ(r.yuv.nAlignedWidth, c.aw) << c.mode;
        EXPECT_EQ(r.yuv.nAlignedHeight, c.ah) << c.mode;
    }
    // Library-optimised tables fit the decoder's slots.
    for (int h0 : {2, 1})
        for (int h0v : {2, 1}) {
            ImageShape o;
            // Luma sampled 1x2 is a refused mode, so v0 is held at 1 when h0 is 1; the 1x1 case
            // therefore runs twice.
            o.w = 640, o.h = 480, o.h0 = h0, o.v0 = h0 == 1 ? 1 : h0v, o.optimise = true, o.restart = 7;
            std::vector<uint8_t> f = make_jpeg(o);
            Records r;
            MSP_ERROR_TYPE st = 1;
            run([&] { st = r.parse(f); });
            EXPECT_EQ(st, 0u) << h0 << "x" << o.v0 << "\n" << last.console;
        }
    // Three scans: planar; fill bytes before SOI are skipped.
    ImageShape s;
    s.threeScans = true;
    std::vector<uint8_t> f = make_jpeg(s);
    f.insert(f.begin(), {0xFF, 0xFF});
    Records r;
    MSP_ERROR_TYPE st = 1;
    run([&] { st = r.parse(f); });
    ASSERT_EQ(st, 0u) << last.console;
    EXPECT_EQ(r.yuv.bPlanar, 1);
    EXPECT_TRUE(traced("Image is planar"));
}

// Nearly every case is one valid file with a single thing spoiled, so that the refusal can only
// come from that change. Status and trace are both checked, because many refusals share 1282 and
// only the text tells which check fired.
TEST_F(Parser, RefusedHeadersLeaveTheRecordsUnchanged) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        MSP_ERROR_TYPE status;
        const char* trace;
    };
    std::vector<Case> cases;
    std::vector<uint8_t> base = make_jpeg(ImageShape{});
    const long sof = jpegdec_test::find_marker(base, 0xC0);
    std::vector<uint8_t> sof1 = base;
    sof1[size_t(sof) + 1] = 0xC1;
    ImageShape p;
    p.progressive = true;
    ImageShape grey;
    grey.components = 1;
    // sampling bytes of the SOF payload: 7, 10, 13 (marker and length before)
    std::vector<uint8_t> c22 = base, l12 = base;
    // In the SOF payload, bytes 0 to 5 are precision, height, width and component count, then each
    // component has id, sampling and quantisation table. Byte 10 is thus Cb's sampling and 7 is
    // Y's, with the horizontal factor in the high half: 0x12 is 1 across and 2 down.
    c22[size_t(sof) + 4 + 10] = 0x22;
    l12[size_t(sof) + 4 + 7] = 0x12;
    // another frame kind is refused at its marker, also before a baseline frame
    cases.push_back({"SOF1", sof1, 1282, "Exiting because : frame marker c1 is not baseline"});
    cases.push_back({"SOF2", make_jpeg(p), 1282, "Exiting because : frame marker c2 is not baseline"});
    std::vector<uint8_t> sof1First = base;
    {
        const size_t len = (size_t(base[size_t(sof) + 2]) << 8) | base[size_t(sof) + 3];
        // The source range is in `base`, not in the vector being grown, whose iterators the insert
        // may invalidate. The copy lands in front of the original frame, so the code changed next
        // belongs to the first of the two.
        sof1First.insert(sof1First.begin() + sof, base.begin() + sof, base.begin() + sof + long(len) + 2);
        sof1First[size_t(sof) + 1] = 0xC1;
    }
    cases.push_back({"SOF1 before SOF0", sof1First, 1282, "Exiting because : frame marker c1 is not baseline"});
    std::vector<uint8_t> sos0 = base;  // SOS before any frame: the walk's own refusal
    sos0.erase(sos0.begin() + sof, sos0.begin() + sof + 2 + long((size_t(base[size_t(sof) + 2]) << 8) | base[size_t(sof) + 3]));
    cases.push_back({"SOS without SOF0", sos0, 2, "Exiting because : DecTblParam->sof_marker ==FALSE"});
    // tables the selectors name but the file never defined, chroma
    // components naming different tables, scans without data
    auto without = [&](int code) {
        std::vector<uint8_t> f;
        size_t i = 0;
        for (const jpegdec_test::Segment& g : jpegdec_test::header_segments(base)) {
            f.insert(f.end(), base.begin() + long(i), base.begin() + long(g.at));
            if (g.code != code) f.insert(f.end(), base.begin() + long(g.at), base.begin() + long(g.at + 2 + g.len));
            i = g.at + 2 + g.len;
        }
        f.insert(f.end(), base.begin() + long(i), base.end());
        return f;
    };
    cases.push_back({"no DHT", without(0xC4), 1282, "names a Huffman table the file never defined"});
    cases.push_back({"no DQT", without(0xDB), 1282, "names a quantisation table the file never defined"});
    const long sos = jpegdec_test::find_marker(base, 0xDA);
    // Counted from the SOS marker, byte 4 is the component count, 5 and 6 are the first
    // component's id and Huffman tables, 9 and 10 the third's. The DC table is in the high half of
    // a table byte and the AC table in the low half.
    std::vector<uint8_t> ac3 = base, q2 = base, mixed = base, mixedQ = base;
    ac3[size_t(sos) + 6] = 0x13;                                   // Y: DC 1, AC 3 (never defined)
    q2[size_t(sof) + 4 + 8] = 2;                                   // Y quantisation table 2
    mixed[size_t(sos) + 10] = 0x00;                                // Cr with the luma Huffman tables
    mixedQ[size_t(sof) + 4 + 14] = 0;                              // Cr with the luma quantisation table
    cases.push_back({"AC table 3", ac3, 1282, "names a Huffman table the file never defined"});
    cases.push_back({"quantisation table 2", q2, 1282, "names a quantisation table the file never defined"});
    cases.push_back({"chroma Huffman tables differ", mixed, 1282, "the chroma components name different tables"});
    cases.push_back({"chroma quantisation tables differ", mixedQ, 1282, "the chroma components name different tables"});
    // Index of the first entropy-coded byte. One file stops exactly there and the other has only
    // EOI after it; a marker is not scan data, so both get the same refusal.
    const size_t data = size_t(sos) + 2 + ((size_t(base[size_t(sos) + 2]) << 8) | base[size_t(sos) + 3]);
    std::vector<uint8_t> atScan(base.begin(), base.begin() + long(data));
    std::vector<uint8_t> eoi = atScan;
    eoi.insert(eoi.end(), {0xFF, 0xD9});
    cases.push_back({"ends at the scan", atScan, 1282, "the scan holds no entropy-coded data"});
    cases.push_back({"EOI right after SOS", eoi, 1282, "the scan holds no entropy-coded data"});
    std::vector<uint8_t> ns2 = base;
    // A scan header is 6 + 2 x count bytes long. The length stays 12 while a count of 2 calls for
    // 10.
    ns2[size_t(sos) + 4] = 2;
    cases.push_back({"SOS length not its count's", ns2, 1282, "SOS length does not match its component count"});
    std::vector<uint8_t> cs = base;
    cs[size_t(sos) + 5] = 9;
    cases.push_back({"scan component not the frame's", cs, 1282, "not the frame's in their order"});
    cases.push_back({"grey", make_jpeg(grey), 2, "Exiting because : pBuf[5]!=3"});
    cases.push_back({"chroma 2x2", c22, 1282, "yuv mode error"});
    cases.push_back({"luma 1x2", l12, 1282, "yuv mode error"});
    // Keeps the frame marker's 0xFF and drops its code byte.
    std::vector<uint8_t> cut(base.begin(), base.begin() + sof + 1);  // ends inside a marker
    cases.push_back({"ends inside a marker", cut, 1282, "input ends inside a marker"});
    std::vector<uint8_t> noSos(base.begin(), base.begin() + jpegdec_test::find_marker(base, 0xDA));
    cases.push_back({"no SOS", noSos, 1282, "no SOS"});
    std::vector<uint8_t> junk = base;
    // Byte 2 is the 0xFF of the first marker after SOI.
    junk[2] = 0x12;
    cases.push_back({"not a marker", junk, 1282, "Exiting because : parse_err==1"});
    std::vector<uint8_t> zero = base;
    zero[4] = 0, zero[5] = 1;  // APP0 length 1
    cases.push_back({"length below 2", zero, 1282, "segment length below 2"});
    std::vector<uint8_t> past = base;
    // Only the high byte changes: a length of 17 (0x0011) becomes 0xFF11, or 65297. The case needs
    // a base image whose file is shorter than that.
    past[size_t(sof) + 2] = 0xFF;
    cases.push_back({"segment past the end", past, 2, "Exiting because : len >nInpsize"});
    std::vector<uint8_t> twoSof = base;
    {
        const size_t len = (size_t(base[size_t(sof) + 2]) << 8) | base[size_t(sof) + 3];
        twoSof.insert(twoSof.begin() + sof, base.begin() + sof, base.begin() + sof + long(len) + 2);
    }
    cases.push_back({"second SOF0", twoSof, 2, "Exiting because : DecTblParam->sof_marker ==TRUE"});
    // DHT: over-full counts (no prefix code), k 0, k 201, a table too large
    // for its slot.
    std::vector<uint8_t> dc = dht_payloads(base)[0];
    auto dht_case = [&](const char* name, std::vector<uint8_t> payload, MSP_ERROR_TYPE st, const char* trace) {
        cases.push_back({name, with_one_dht(base, payload), st, trace});
    };
    std::vector<uint8_t> over = dc;
    // The counts become 2, 1, 3 and six ones, still 12 as in the standard table, so the payload
    // length continues to match and only the prefix rule is broken.
    over[1] = 2, over[3] = 3;  // two codes of one bit: nothing left for the rest
    dht_case("over-full counts", over, 1282, "not a prefix code");
    std::vector<uint8_t> none(17, 0);
    dht_case("k 0", none, 1282, "last_k < 1");
    // 201 codes fit easily among the 512 of 9 bits, so the counts form a valid code and only the
    // limit of 200 values is exceeded.
    std::vector<uint8_t> many(17 + 201, 0);
    many[9] = 201 - 0;  // 201 codes of 9 bits
    dht_case("k 201", many, 1282, "last_k > 200");
    std::vector<uint8_t> big(17 + 10, 0);
    // The 1-bit code is 0, so the 16-bit codes start at 0x8000: a one and a zero, then 14 free
    // bits, or 16384 entries. The luma AC place, from 74 up to the chroma DC table at 256, has
    // 182. The code itself is valid, so size is the only ground for refusal.
    big[0] = 0x10, big[1] = 1, big[16] = 9;  // AC: one 1-bit code and nine of 16 bits, a 2^14-entry class
    for (int i = 0; i < 10; ++i) big[17 + i] = uint8_t(i);
    dht_case("too large for the slot", big, 1282, "too large for its slot");
    // DQT cut short
    std::vector<uint8_t> dqt = base;
    const long q = jpegdec_test::find_marker(base, 0xDB);
    // A length of 3 covers itself and the precision and id byte, leaving none of the 64 values.
    dqt[size_t(q) + 2] = 0, dqt[size_t(q) + 3] = 3;
    cases.push_back({"DQT length 3", dqt, 1282, "DQT table cut short"});

    for (Case& c : cases) {
        Records r;
        // The patterns make any write visible. Some refusals come only at the scan header, after
        // tables and frame have been read, so the parser may fill these records only once the
        // whole header is accepted. The YUV record is compared whole, the Huffman image by one
        // sample entry.
        memset(&r.yuv, 0x5A, sizeof r.yuv);
        memset(&r.jpeg, 0xA5, sizeof r.jpeg);
        const JPEG_DEC_YUV_PARAMS y0 = r.yuv;
        MSP_ERROR_TYPE st = 0;
        run([&] { st = r.parse(c.file); });
        EXPECT_EQ(st, c.status) << c.name << "\n" << last.console;
        EXPECT_TRUE(traced(c.trace)) << c.name << ": " << c.trace;
        EXPECT_EQ(0, memcmp(&y0, &r.yuv, sizeof y0)) << c.name;
        EXPECT_EQ(r.jpeg.aHuffImage[100], 0xA5A5) << c.name;
    }
}

}  // namespace

// ---- slice layout and the pipeline's phases ------------------------------------------

namespace {

// What the layout code gave for one output unit: N is the MCUs per group it returned, G the groups
// in a row, R the MCU rows, and S the groups in the whole unit, worked out here from the slice
// size. `count` holds the sequencer steps of the three phases.
struct Layout {
    uint32_t N, G, R, S, count[3];
    uint32_t step0[3];  // word 0 of step 0 per phase
};

// Layout and phase programmes of one unit (the sequencer already started,
// so the steps are written directly into the registers).
Layout layout_of(JPEG_DEC_YUV_PARAMS y, uint8_t component = 0) {
    // `y` is a private copy that the driver record points to: the layout call fills in its group,
    // row and slice fields, and the phase programming reads them back. If the board run fails, the
    // result keeps its zeros.
    Layout l{};
    fwtest::Board b;
    EXPECT_TRUE(b.run([&] {
        CSL_UnitObj g{};
        CSL_simcopOpen(&g, 0, 0);
        JPEG_DEC_JPEG_PARAMS* jp = new JPEG_DEC_JPEG_PARAMS();
        JPEG_DEC_DRIVER d{};
        d.pYUVParams = &y;
        d.pJPEGParams = jp;
        d.Simcophndl = &g;
        d.bStarted = 1;
        MSP_JPEG_DEC_PRIVATE p{};
        p.pJpegDriverHandle = &d;
        y.nComponent = component;
        l.N = JPEG_DEC_ComputeSliceLayout(&p);
        // The returned group size has to be stored before SIMCOP_Config_Decode is called, since
        // the layout call's caller is the one that keeps it.
        y.nMcusPerGroup = uint16_t(l.N);
        l.G = y.nGroupsPerRow, l.R = y.nMcuRows;
        for (uint8_t ph = 0; ph < 3; ++ph) {
            y.ePhase = ph;
            SIMCOP_Config_Decode(&p);
            // Each phase is written to the same registers, so they are read before the next one
            // replaces them. The step count is in the upper 16 bits.
            l.count[ph] = hw_read32(0x50020068) >> 16;
            l.step0[ph] = hw_read32(0x50020080);
        }
        const uint32_t HW = y.nSliceHeight * y.nSliceWidth;
        // Slice area divided by the area of a group. An interleaved MCU covers 256 luma samples in
        // 4:2:0 and 128 in 4:2:2: 640 x 480 / (256 x 8) = 150. A planar scan counts 8 x 8 blocks,
        // and a chroma plane has a quarter or half of the luma's: 64 x 64 / (64 x 4) / 4 = 4.
        l.S = y.bPlanar ? HW / (64 * l.N) / (component ? (y.eYuvMode == 420 ? 4 : 2) : 1)
                        : HW / ((y.eYuvMode == 420 ? 256 : 128) * l.N);
        delete jp;
    }));
    return l;
}

// A whole-image request; the sizes must already be rounded to MCUs. Fields not set here start at
// zero for the layout call to fill, and a slice test overrides bFullFrame and nConfigSliceHeight.
JPEG_DEC_YUV_PARAMS image(uint32_t w, uint32_t h, uint16_t mode, bool planar = false) {
    JPEG_DEC_YUV_PARAMS y{};
    y.nAlignedWidth = w, y.nAlignedHeight = h, y.eYuvMode = mode, y.bPlanar = planar;
    y.bFullFrame = 1;
    y.nConfigSliceHeight = h;
    return y;
}

TEST(Layout, GroupsRowsAndPhases) {
    // 640 samples are 40 MCUs, or 5 groups of 8, and 480 lines are 30 rows. The first two phases
    // together take one step per group (2 + 148 = 150); the drain's two steps come on top, to
    // empty the pipeline.
    Layout a = layout_of(image(640, 480, 420));
    EXPECT_EQ(a.N, 8u);
    EXPECT_EQ(a.G, 5u);
    EXPECT_EQ(a.R, 30u);
    EXPECT_EQ(a.S, 150u);
    EXPECT_EQ(a.count[0], 2u);
    EXPECT_EQ(a.count[1], 148u);
    EXPECT_EQ(a.count[2], 2u);
    EXPECT_EQ(a.step0[2] & 0x70000006u, (1u << 1) | (4u << 28));  // even drain: DCT_A + OUT_A

    // 656 samples are 41 MCUs, a prime number, so the row divides evenly only into groups of one.
    Layout b = layout_of(image(656, 480, 420));
    EXPECT_EQ(b.N, 1u);
    EXPECT_EQ(b.G, 41u);

    JPEG_DEC_YUV_PARAMS s = image(320, 240, 422);
    // A 16-line slice of 4:2:2 holds two rows of 8-line MCUs, and 320 samples are 20 MCUs, or two
    // groups of 10.
    s.bFullFrame = 0, s.nConfigSliceHeight = 16;
    Layout c = layout_of(s);
    EXPECT_EQ(c.N, 10u);
    EXPECT_EQ(c.G, 2u);
    EXPECT_EQ(c.R, 2u);
    EXPECT_EQ(c.S, 4u);

    // In a planar image each component has its own scan and so its own layout: 64 x 64 luma is 8
    // rows of 8 blocks, its 32 x 32 chroma 4 rows of 4.
    Layout p0 = layout_of(image(64, 64, 420, true), 0), p1 = layout_of(image(64, 64, 420, true), 1);
    EXPECT_EQ(p0.N, 8u);
    EXPECT_EQ(p0.G, 1u);
    EXPECT_EQ(p0.R, 8u);
    EXPECT_EQ(p0.S, 8u);
    EXPECT_EQ(p1.N, 4u);
    EXPECT_EQ(p1.G, 1u);
    EXPECT_EQ(p1.R, 4u);
    EXPECT_EQ(p1.S, 4u);

    // S 1: one start-up step, no steady state, the odd drain without OUT_B
    Layout one = layout_of(image(16, 16, 420));
    EXPECT_EQ(one.S, 1u);
    EXPECT_EQ(one.count[0], 1u);
    EXPECT_EQ(one.count[1], 0u);
    EXPECT_EQ(one.count[2], 2u);
    // The mask also takes in bits 5 to 7, so that any other work set in this step would show
    // beside bit 1.
    EXPECT_EQ(one.step0[2] & 0x700000E6u, (1u << 1)) << std::hex << one.step0[2];  // DCT_B alone
}

}  // namespace
