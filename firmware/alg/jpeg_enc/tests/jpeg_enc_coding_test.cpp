// Pictures coded by the encoder core on the coprocessor model, judged by
// libjpeg-turbo: the scan (its size taken from the registers as the task
// does), wrapped in headers, must decode without a warning, come close to
// the (rotated) source and carry its restart markers in order.
#include <gtest/gtest.h>

#include "board/board.h"
#include "fake_platform.h"
#include "jpeg_enc_fixture.h"

namespace {

using namespace jpege_test;

struct Case {
    uint32_t w, h;
    int format, rotation;
};
std::string name(const testing::TestParamInfo<Case>& i) {
    return std::string(i.param.format ? "yuv422_" : "yuv420_") + std::to_string(i.param.w) + "x" +
           std::to_string(i.param.h) + "_rot" + std::to_string(i.param.rotation);
}

class Coding : public testing::TestWithParam<Case> {};

TEST_P(Coding, DecodesCleanlyCloseToTheSourceWithItsRestartMarkers) {
    const Case c = GetParam();
    i2c_test::FwBoard b;
    Picture pic = make_picture(c.w, c.h, c.format);
    Encoded e;
    bool stepped = false;
    b.run([&] {
        setup_interrupts();
        e = encode(pic, Geometry{c.w, c.h, c.format, c.rotation});
        stepped = bTaskStepped;
    });
    ASSERT_EQ(e.status, 1) << b.console();
    for (const std::string& f : b.h.board.simcop()->faults()) ADD_FAILURE() << "model fault: " << f;
    for (const std::string& f : b.h.board.simcop()->errors()) ADD_FAILURE() << "model error: " << f;
    const JPEG_ENC_PARAMS& r = e.record;
    bool side = c.rotation == 90 || c.rotation == 270;
    uint32_t W = side ? r.nPaddedHeight : r.nPaddedWidth, H = side ? r.nPaddedWidth : r.nPaddedHeight;
    Decoded d = decode(wrap(r, e.scan, W, H, c.format, r.nRestartInterval));
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.warnings, 0) << d.message;
    Picture want = rotate(pic, c.rotation);
    EXPECT_GE(psnr(d.pic.y, want.y), 35.0);
    EXPECT_GE(psnr(d.pic.cb, want.cb), 35.0);
    EXPECT_GE(psnr(d.pic.cr, want.cr), 35.0);
    uint32_t mcus = r.nWidthMcus * r.nHeightMcus;
    uint32_t expect = (mcus + r.nRestartInterval - 1) / r.nRestartInterval - 1;
    std::vector<int> m = markers(e.scan);
    ASSERT_EQ(m.size(), expect) << "interval " << r.nRestartInterval;
    for (size_t i = 0; i < m.size(); ++i) ASSERT_EQ(m[i], int(i % 8)) << "marker " << i;
    // narrow pictures are stepped by the task, the others in the interrupt
    EXPECT_EQ(stepped, (side ? r.nHeightMcus : r.nWidthMcus) <= (c.format == 1 && side ? 32u : 16u));
}

// Every format, width and rotation (the 256-wide pictures narrow and
// stepped by the task, 272 with a remainder of one MCU on its rows, 640
// continuous), then tall pictures whose columns are the run axis when
// turned (remainders and continuous columns in interrupt context; 4:2:2
// columns of 69 and 80 MCUs of 8 lines) and a
// picture of one MCU row.
std::vector<Case> cases() {
    std::vector<Case> v;
    for (int format : {0, 1})
        for (uint32_t w : {256u, 272u, 640u})
            for (int rot : {0, 90, 180, 270}) v.push_back(Case{w, format == 0 ? 64u : 32u, format, rot});
    for (Case c : {Case{64, 272, 0, 90}, Case{64, 272, 0, 270}, Case{48, 640, 0, 90}, Case{64, 552, 1, 90},
                   Case{64, 640, 1, 270}, Case{128, 16, 0, 0}})
        v.push_back(c);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Pictures, Coding, testing::ValuesIn(cases()), name);

}  // namespace
