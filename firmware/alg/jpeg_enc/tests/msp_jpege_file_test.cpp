// Files through "MSP.JPEGE", judged outside: a test task on AppM3 plays the
// node (open, queries, header, picture and output buffer behind the header
// area, start, callbacks, EOI) and the host side decodes the file with
// libjpeg-turbo: no warning, the picture's size (turned for 90 and 270),
// close to the turned source, the DQT and DRI the queries gave, and the
// markers in order.
#include <gtest/gtest.h>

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
    const uint32_t mw = c.format == 1 ? 16 : 16, mh = c.format == 1 ? 16 : 8;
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
    // a 632 x 472 picture has padding columns as well as lines (4:2:2 turned
    // sideways pads its width to 8 only).
    for (uint8_t format : {1, 2})
        for (uint8_t rot = 0; rot < 4; ++rot) v.push_back(Case{2592, 1944, format, rot, true, 1952});
    for (Case c : {Case{632, 472, 1, 1, true, 480}, Case{632, 472, 1, 2, true, 480}, Case{632, 472, 1, 3, true, 480},
                   Case{632, 472, 2, 2, true, 480}, Case{632, 472, 2, 3, true, 480}})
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

}  // namespace
