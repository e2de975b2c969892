// Files through "MSP.JPEGE", judged outside: a test task on AppM3 plays the
// node (open, queries, header, picture and output buffer behind the header
// area, start, callbacks, EOI) and the host side decodes the file with
// libjpeg-turbo: no warning, the picture's size (turned for 90 and 270),
// close to the turned source, the DQT and DRI the queries gave, and the
// markers in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "jpege_node.h"

namespace {

using namespace jpege_node;
using jpege_test::Picture;

struct Case {
    uint32_t w, h;
    uint8_t format, rotation;
    bool slices;
    uint32_t bufferLines;
    uint32_t groups = 1;
};
std::string name(const testing::TestParamInfo<Case>& i) {
    const Case& c = i.param;
    return std::string(c.format == 1 ? "yuv420_" : "yuv422_") + std::to_string(c.w) + "x" + std::to_string(c.h) + "_rot" +
           std::to_string(90 * c.rotation) + (c.slices ? "_slices" : "") +
           (c.groups > 1 ? "_groups" + std::to_string(c.groups) : "");
}

// The segment of marker `code` after its length, or empty.
std::vector<uint8_t> segment(const std::vector<uint8_t>& f, int code) {
    size_t i = 2;
    while (i + 4 < f.size()) {
        if (f[i] != 0xFF) break;
        if (f[i + 1] == 0xFF) {
            ++i;
            continue;
        }
        const size_t len = (size_t(f[i + 2]) << 8) | f[i + 3];
        if (f[i + 1] == code) return std::vector<uint8_t>(f.begin() + long(i) + 4, f.begin() + long(i + 2 + len));
        if (f[i + 1] == 0xDA) break;
        i += 2 + len;
    }
    return {};
}

class Files : public testing::TestWithParam<Case> {};

TEST_P(Files, DecodeCleanlyAtThePicturesSizeCloseToTheTurnedSource) {
    const Case c = GetParam();
    fwtest::Board b(board_options());
    b.translate();
    Picture pic = jpege_test::make_picture(c.w, c.h, c.format == 1 ? 0 : 1);
    File f;
    ASSERT_TRUE(b.run([&] {
        fresh_image();
        Job j{c.w, c.h, c.format, c.rotation, c.slices, 90, c.bufferLines};
        j.groups = c.groups;
        f = encode(pic, j);
    }, sim::kProcAppM3, 5)) << b.console();
    ASSERT_EQ(f.status, 0u) << b.console();
    ASSERT_FALSE(f.bytes.empty()) << "no file; events " << b.console();
    for (const std::string& s : b.board().simcop()->faults()) ADD_FAILURE() << "model fault: " << s;
    for (const std::string& s : b.board().simcop()->errors()) ADD_FAILURE() << "model error: " << s;

    jpege_test::Decoded d = jpege_test::decode(f.bytes);
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.warnings, 0) << d.message;
    const bool side = c.rotation & 1;
    EXPECT_EQ(d.pic.w, side ? c.h : c.w);
    EXPECT_EQ(d.pic.h, side ? c.w : c.h);
    Picture want = jpege_test::rotate(pic, 90 * c.rotation);
    EXPECT_GE(jpege_test::psnr(d.pic.y, want.y), 35.0);
    EXPECT_GE(jpege_test::psnr(d.pic.cb, want.cb), 35.0);
    EXPECT_GE(jpege_test::psnr(d.pic.cr, want.cr), 35.0);

    std::vector<uint8_t> dqt = segment(f.bytes, 0xDB);
    ASSERT_EQ(dqt.size(), 130u);
    EXPECT_EQ(0, memcmp(&dqt[1], f.dqt, 64));
    EXPECT_EQ(0, memcmp(&dqt[66], f.dqt + 64, 64));
    std::vector<uint8_t> dri = segment(f.bytes, 0xDD);
    ASSERT_EQ(dri.size(), 2u);
    const uint32_t ri = (uint32_t(dri[0]) << 8) | dri[1];
    EXPECT_EQ(ri, c.slices && c.rotation ? 1u : f.restart);

    // SOI APP0 DQT DHT DRI SOF0 SOS, RST0..7 in turn, EOI
    std::vector<int> m = file_markers(f.bytes);
    const std::vector<int> head = {0xD8, 0xE0, 0xDB, 0xC4, 0xDD, 0xC0, 0xDA};
    ASSERT_GE(m.size(), head.size() + 1);
    EXPECT_EQ(std::vector<int>(m.begin(), m.begin() + 7), head);
    EXPECT_EQ(m.back(), 0xD9);
    // 4:2:2 MCUs: 16 x 8, turned sideways 8 x 16
    const uint32_t mw = c.format == 1 || !side ? 16 : 8, mh = c.format == 1 || side ? 16 : 8;
    const uint32_t W = side ? c.h : c.w, H = side ? c.w : c.h;
    const uint32_t mcus = ((W + mw - 1) / mw) * ((H + mh - 1) / mh);
    const uint32_t rsts = (mcus + ri - 1) / ri - 1;
    ASSERT_EQ(m.size(), head.size() + rsts + 1) << "restart interval " << ri;
    for (uint32_t i = 0; i < rsts; ++i) ASSERT_EQ(m[7 + i], int(0xD0 + i % 8)) << "marker " << i;
}

std::vector<Case> cases() {
    std::vector<Case> v;
    for (uint8_t format : {1, 2})
        for (uint8_t rot = 0; rot < 4; ++rot) {
            for (auto wh : {std::pair<uint32_t, uint32_t>{256, 64}, {272, 64}, {640, 480}})
                v.push_back(Case{wh.first, wh.second, format, rot, false, 0});
            v.push_back(Case{640, 480, format, rot, true, 0});
        }
    // 5 megapixels from a buffer padded to 1952 lines: turned by 90 or 180
    // degrees the coprocessor starts at the picture's last line, so the
    // padding falls to the right or the bottom of the turned picture.
    for (uint8_t format : {1, 2})
        for (uint8_t rot = 0; rot < 4; ++rot) v.push_back(Case{2592, 1944, format, rot, false, 1952});
    // In slices too: a turned picture whose padding would come first in the
    // turned order is coded from slices moved by the padding (the stage);
    // a 632 x 472 picture has padding columns as well as lines.
    for (uint8_t format : {1, 2})
        for (uint8_t rot = 0; rot < 4; ++rot) v.push_back(Case{2592, 1944, format, rot, true, 1952});
    for (Case c : {Case{632, 472, 1, 1, true, 480}, Case{632, 472, 1, 2, true, 480}, Case{632, 472, 1, 3, true, 480},
                   Case{632, 472, 2, 1, true, 480}, Case{632, 472, 2, 2, true, 480}, Case{632, 472, 2, 3, true, 480}})
        v.push_back(c);
    // A whole picture with padding columns turned by 180 or 270 degrees is
    // coded from the stage too (one slice, moved right only): the frame
    // crops only at the right and the bottom.
    for (uint8_t format : {1, 2})
        for (uint8_t rot : {2, 3})
            for (uint32_t w : {632u, 600u}) v.push_back(Case{w, 472, format, rot, false, 480});
    // A turned picture whose run length leaves no remainder by itself, and
    // segment chains of several output groups (the last one larger).
    v.push_back(Case{320, 1016, 1, 1, false, 1024});
    v.push_back(Case{640, 480, 1, 1, true, 0, 3});
    v.push_back(Case{640, 480, 2, 2, true, 0, 7});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Provider, Files, testing::ValuesIn(cases()), name);

// A plane of w x h samples from a subsampled one, each sample over the
// pixels it stands for.
std::vector<uint8_t> stretch(const std::vector<uint8_t>& c, uint32_t cw, uint32_t ch, uint32_t w, uint32_t h) {
    const uint32_t hs = cw < w ? 2 : 1, vs = ch < h ? 2 : 1;
    std::vector<uint8_t> v(w * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) v[y * w + x] = c[std::min(y / vs, ch - 1) * cw + std::min(x / hs, cw - 1)];
    return v;
}

std::string djpeg(const std::vector<uint8_t>& file) {
    const std::string path = "/tmp/jpege_turned_" + std::to_string(getpid()) + ".jpg";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return "cannot write " + path;
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
    std::string out;
    if (FILE* p = popen(("djpeg -outfile /dev/null " + path + " 2>&1").c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        if (pclose(p) != 0) out += "(djpeg failed)";
    } else {
        out = "popen failed";
    }
    unlink(path.c_str());
    return out;
}

// A 4:2:2 picture turned by 90 or 270 degrees keeps every chroma sample:
// its chroma, whose detail runs from line to line of the source, is judged
// at full resolution against the source's chroma stretched over its pixels
// and then turned, and must come as close as the unturned picture's does
// (a turn that kept the chroma of every other source line only comes out
// more than 20 dB worse here).
// The picture's size is no multiple of the MCU in either direction.
class Turned422 : public testing::TestWithParam<bool> {};

TEST_P(Turned422, KeepsEveryChromaSampleOfTheSource) {
    const bool slices = GetParam();
    const uint32_t w = 600, h = 468;
    Picture pic = jpege_test::make_picture(w, h, 1);
    for (uint32_t y = 0; y < pic.ch; ++y)
        for (uint32_t x = 0; x < pic.cw; ++x) {
            pic.cb[y * pic.cw + x] = uint8_t(std::lround(128 + 70 * std::sin(1.9 * y + 0.3 * x)));
            pic.cr[y * pic.cw + x] = uint8_t(std::lround(128 + 60 * std::cos(1.3 * y) * std::cos(0.2 * x)));
        }
    Picture full = pic;
    full.cb = stretch(pic.cb, pic.cw, pic.ch, w, h);
    full.cr = stretch(pic.cr, pic.cw, pic.ch, w, h);
    full.cw = w, full.ch = h;
    double base[2] = {0, 0};
    for (uint8_t rot : {0, 1, 3}) {
        SCOPED_TRACE("rotation " + std::to_string(90 * rot));
        fwtest::Board b(board_options());
        b.translate();
        File f;
        ASSERT_TRUE(b.run([&] {
            fresh_image();
            f = encode(pic, Job{w, h, 2, rot, slices, 90, 0});
        }, sim::kProcAppM3, 5)) << b.console();
        ASSERT_EQ(f.status, 0u) << b.console();
        ASSERT_FALSE(f.bytes.empty()) << b.console();
        for (const std::string& e : b.board().simcop()->faults()) ADD_FAILURE() << "model fault: " << e;
        std::vector<uint8_t> sof = segment(f.bytes, 0xC0);
        ASSERT_EQ(sof.size(), 15u);
        EXPECT_EQ(sof[7], rot & 1 ? 0x12 : 0x21) << "luma sampling";
        EXPECT_EQ(sof[10], 0x11);
        EXPECT_EQ(sof[13], 0x11);
        EXPECT_EQ(djpeg(f.bytes), "");
        jpege_test::Decoded d = jpege_test::decode(f.bytes);
        ASSERT_TRUE(d.ok) << d.message;
        EXPECT_EQ(d.warnings, 0) << d.message;
        Picture want = jpege_test::rotate(full, 90 * rot);
        ASSERT_EQ(d.pic.w, want.w);
        ASSERT_EQ(d.pic.h, want.h);
        EXPECT_GE(jpege_test::psnr(d.pic.y, want.y), 35.0);
        const std::vector<uint8_t>* got[2] = {&d.pic.cb, &d.pic.cr};
        const std::vector<uint8_t>* ref[2] = {&want.cb, &want.cr};
        for (int c = 0; c < 2; ++c) {
            const double q = jpege_test::psnr(stretch(*got[c], d.pic.cw, d.pic.ch, d.pic.w, d.pic.h), *ref[c]);
            if (rot == 0) base[c] = q;
            else EXPECT_GE(q, base[c] - 0.5) << (c ? "Cr" : "Cb") << " against the unturned " << base[c];
            printf("rotation %d %s: %s %.2f dB\n", 90 * rot, slices ? "slices" : "whole", c ? "Cr" : "Cb", q);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Provider, Turned422, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "slices" : "whole"; });

}  // namespace
