// The red-eye stages of the still capture on build/camera_preview.board: the
// board boots the product image mediacore as the description says, the
// preview program takes one still (camera mode 2, port 5 uncompressed at
// 4032 x 3024) with red-eye reduction as its flash control, which turns the
// red-eye stages of the capture pipe on, and once without it. The returned
// picture's top-left corner is judged pixel by pixel against the labels the
// stages draw ("+REDetect" from image row 16, "+RER" from row 24, white
// 8 x 8 characters on black from the glyph rows given below), and the
// camera pipeline group's error traces on the AppM3 console say which
// stages had a frame they could not draw on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "board/board_test_util.h"
#include "camera_board_run.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kStillW = 4032, kStillH = 3024;

// The glyph rows of the label characters (most significant bit leftmost).
const std::map<char, std::array<uint8_t, 8>> kGlyphs = {
    {'+', {0x00, 0x18, 0x18, 0x7E, 0x18, 0x18, 0x00, 0x00}}, {'R', {0xFC, 0x66, 0x66, 0x7C, 0x6C, 0x66, 0xE6, 0x00}},
    {'E', {0xFE, 0x62, 0x68, 0x78, 0x68, 0x62, 0xFE, 0x00}}, {'D', {0xF8, 0x6C, 0x66, 0x66, 0x66, 0x6C, 0xF8, 0x00}},
    {'e', {0x00, 0x00, 0x7C, 0xC6, 0xFE, 0xC0, 0x7C, 0x00}}, {'t', {0x30, 0x30, 0xFC, 0x30, 0x30, 0x36, 0x1C, 0x00}},
    {'c', {0x00, 0x00, 0x7C, 0xC6, 0xC0, 0xC6, 0x7C, 0x00}},
};

struct Label {
    const char* text;
    uint32_t row;
};
constexpr Label kDetect{"+REDetect", 16}, kRemoval{"+RER", 24};

// Whether the label's pixel (x, y) from its first row is set.
bool set_at(const Label& l, uint32_t x, uint32_t r) { return (kGlyphs.at(l.text[x / 8])[r] >> (7 - x % 8)) & 1; }
uint32_t label_pixels(const Label& l) { return 64u * uint32_t(std::string(l.text).size()); }

struct Still {
    camera_board::Outcome out;
    std::vector<uint8_t> picture;  // port 5's bytes
    size_t stageTraces = 0;        // the red-eye stages' error traces
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// One run of the program taking one still with the given settings added.
Still capture(const std::string& name, const sim::BoardSets& extra, uint32_t runMs) {
    const std::string dir =
        (fs::temp_directory_path() / ("camera_redeye_" + std::to_string(getpid()) + "_" + name)).string();
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string still = dir + "/still.yuv";
    sim::BoardSets sets = {{"app.out", dir},           {"prv.log", dir + "/log.txt"}, {"prv.still", "1"},
                           {"prv.still_file", still},  {"tiled.page", "128M"},        {"prv.run_ms", std::to_string(runMs)},
                           {"prv.still_ms", "2500"},   {"prv.focus_ms", "100000"},    {"trace.level", "1"},
                           {"trace.group", "0x80"}};
    sets.insert(sets.end(), extra.begin(), extra.end());
    Still s;
    s.out = camera_board::run(CAMERA_PREVIEW_BOARD, sets, nullptr, nullptr);
    s.picture = sim::test::slurp(still);
    s.stageTraces = count(s.out.appm3, "src/redeye_alg_integration_module:");
    fs::remove_all(dir);
    return s;
}

// The label's pixels the picture holds exactly: a 4:2:2 picture's 16-bit
// pixels (chroma in the lower byte, luma in the upper) against 0xE080 and
// 0x1080, an NV12 picture's luma against 0xE0 and 0x10.
uint32_t matching_422(const std::vector<uint8_t>& p, const Label& l) {
    uint32_t n = 0;
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t x = 0; x < 8 * std::string(l.text).size(); ++x) {
            const size_t o = (size_t(l.row + r) * kStillW + x) * 2;
            const uint16_t v = uint16_t(p[o] | p[o + 1] << 8);
            n += v == (set_at(l, x, r) ? 0xE080 : 0x1080);
        }
    return n;
}
uint32_t matching_nv12(const std::vector<uint8_t>& p, const Label& l) {
    uint32_t n = 0;
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t x = 0; x < 8 * std::string(l.text).size(); ++x)
            n += p[size_t(l.row + r) * kStillW + x] == (set_at(l, x, r) ? 0xE0 : 0x10);
    return n;
}
// The mean luma of a picture's lines 100 to 2900 (a sample every 97 pixels).
double mean_luma(const std::vector<uint8_t>& p, bool is422) {
    double sum = 0;
    size_t n = 0;
    for (uint32_t y = 100; y < 2900; y += 7)
        for (uint32_t x = 0; x < kStillW; x += 97, ++n)
            sum += is422 ? p[(size_t(y) * kStillW + x) * 2 + 1] : p[size_t(y) * kStillW + x];
    return n ? sum / double(n) : 0;
}

const char* kRedEye = "3";  // OMX_IMAGE_FlashControlRedEye

// The still in NV12, as the camera takes it by default. With red-eye
// reduction every red-eye stage of the capture pipe runs (none is bypassed)
// and each traces the frame it cannot draw on: the stages draw on 4:2:2
// frames only, and every frame of this capture is NV12 (the main picture,
// the post-view) or none (no thumbnail). Without red-eye reduction the
// stages are bypassed and trace nothing. The picture is the capture's in
// both, with no label.
TEST(RedEyeBoard, AnNv12StillWithRedEyeReductionRunsTheStagesAndComesBackWithoutALabel) {
    const Still on = capture("nv12_on", {{"prv.flash", kRedEye}}, 9000);
    const Still off = capture("nv12_off", {}, 5000);
    for (const Still* s : {&on, &off}) {
        SCOPED_TRACE(s == &on ? "with red-eye reduction" : "without");
        ASSERT_TRUE(s->out.ended && s->out.passed && !s->out.halted) << s->out.mpu;
        ASSERT_EQ(s->picture.size(), size_t(kStillW) * kStillH * 3 / 2);
        EXPECT_GT(mean_luma(s->picture, false), 40.0) << "the capture holds no picture";
        EXPECT_LT(matching_nv12(s->picture, kDetect), label_pixels(kDetect) / 2);
        EXPECT_LT(matching_nv12(s->picture, kRemoval), label_pixels(kRemoval) / 2);
    }
    // REDetect, the post-view's RER, the main picture's RER and the
    // thumbnail's RER: one trace each.
    EXPECT_EQ(on.stageTraces, 4u) << on.out.appm3;
    EXPECT_EQ(off.stageTraces, 0u) << off.out.appm3;
    printf("red-eye, NV12 still: %zu stage traces with red-eye reduction, %zu without; luma %.1f and %.1f\n",
           on.stageTraces, off.stageTraces, mean_luma(on.picture, false), mean_luma(off.picture, false));
}

// The still in 4:2:2 (prv.still_colour 27), the format the stages draw on:
// with red-eye reduction the returned picture carries the removal stage's
// "+RER" from row 24 exactly as the glyph rows give it, without it no label.
// The main lens node (bypassed) copies the picture into port 5's frame and
// hands that frame on to the removal stage, which labels the picture the
// host receives. The detection stage draws on a frame of its own that it
// then releases, so its label is only printed. Three stage traces with
// red-eye reduction: the detection stage's, the post-view's RER on its
// NV12 frame and the thumbnail's RER without a thumbnail; the main
// picture's RER draws.
TEST(RedEyeBoard, A422StillWithRedEyeReductionCarriesTheRemovalLabelAndWithoutItNone) {
    const Still on = capture("422_on", {{"prv.flash", kRedEye}, {"prv.still_colour", "27"}}, 9000);
    const Still off = capture("422_off", {{"prv.still_colour", "27"}}, 5000);
    for (const Still* s : {&on, &off}) {
        SCOPED_TRACE(s == &on ? "with red-eye reduction" : "without");
        ASSERT_TRUE(s->out.ended && s->out.passed && !s->out.halted) << s->out.mpu;
        ASSERT_EQ(s->picture.size(), size_t(kStillW) * kStillH * 2);
        EXPECT_GT(mean_luma(s->picture, true), 40.0) << "the capture holds no picture";
    }
    EXPECT_EQ(matching_422(on.picture, kRemoval), label_pixels(kRemoval));
    EXPECT_LT(matching_422(off.picture, kDetect), label_pixels(kDetect) / 2);
    EXPECT_LT(matching_422(off.picture, kRemoval), label_pixels(kRemoval) / 2);
    EXPECT_EQ(on.stageTraces, 3u) << on.out.appm3;
    EXPECT_EQ(off.stageTraces, 0u) << off.out.appm3;
    printf("red-eye, 4:2:2 still: %u of %u \"+RER\" and %u of %u \"+REDetect\" label pixels with red-eye reduction, "
           "%u and %u without; %zu stage traces with, %zu without; luma %.1f and %.1f\n",
           matching_422(on.picture, kRemoval), label_pixels(kRemoval), matching_422(on.picture, kDetect),
           label_pixels(kDetect), matching_422(off.picture, kRemoval), matching_422(off.picture, kDetect),
           on.stageTraces, off.stageTraces, mean_luma(on.picture, true), mean_luma(off.picture, true));
}

}  // namespace
