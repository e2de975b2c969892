// The ISP driver and the image-subsystem bring-up inside the booted
// firmware: the host's link image, the SysM3 stand-in and mediacore with
// the test module of isp_module.cpp. The host renders the synthetic scene
// as a 1296 x 976 raw frame into a one-dimensional block of its tiled-memory
// server, beside ffmpeg's NV12 picture of the same frame. The firmware task
// does what a JPEG capture and then a camera start do: it brings the
// subsystem up through "MSP.SYSINIT", encodes the host's picture through
// "MSP.JPEGE" on the still-image coprocessor and shuts the subsystem down
// at its last close; then brings it up again, runs one memory-input frame
// through "MSP.DRV_ISP" into NV12 with the AE/AWB statistics, encodes that
// picture and shuts down again. Each encode (of the picture's top-left
// quarter) is followed by one of the whole picture that ends at the
// output limit. The coprocessor's sequence-done event (the encodes
// finish), its DMA's output-limit event and the ISP's frame ends arrive
// after the second set-up as after the first (it kept the handlers); the
// picture matches ffmpeg's, the statistics equal sums taken directly over
// the raw frame, and both JPEG files decode with libjpeg-turbo to the
// picture they encode.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "board/board.h"
#include "board/board_test_util.h"
#include "camera/scene.h"
#include "isp_control.h"
#include "link_tiledmem_test.h"
#include "nv12_judge.h"

using namespace isptest;

namespace {

volatile uint32_t* words() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

// One window: its eight 16-bit accumulators (the four sums, then four the
// engine leaves 0) and its count.
struct Sums {
    uint16_t s[8];
    uint32_t count;
    bool operator==(const Sums& o) const { return !memcmp(s, o.s, sizeof s) && count == o.count; }
};

// The packed AE/AWB buffer: per window eight 16-bit accumulators; after every eighth
// window eight 16-bit counts (low half first); each row of windows padded
// to 32 bytes; a first row more than the vertical count. Returns the rows
// after the first, row by row.
std::vector<Sums> unpack(const uint8_t* b, uint32_t hz, uint32_t vt) {
    std::vector<Sums> all;
    size_t at = 0;
    for (uint32_t row = 0; row <= vt; ++row) {
        size_t start = at;
        std::vector<Sums> line;
        for (uint32_t c = 0; c < hz; ++c) {
            Sums w{};
            memcpy(w.s, b + at, 16);
            at += 16;
            line.push_back(w);
            if ((c + 1) % 8 == 0 || c + 1 == hz) {
                uint32_t first = c / 8 * 8, n = c - first + 1;
                for (uint32_t k = 0; k < n; ++k) {
                    uint16_t v;
                    memcpy(&v, b + at + 2 * k, 2);
                    line[first + k].count = v;
                }
                at += (c + 1) % 8 == 0 ? 16 : 4 * ((n + 1) / 2);
            }
        }
        if ((at - start) % 32) at += 16;
        if (row > 0) all.insert(all.end(), line.begin(), line.end());
    }
    return all;
}

// Windows of 64 x 64 from (136, 200), 8 across and 4 down, a 2 x 2 cell
// every eighth line and pixel, cells with a sample above 1000 left
// out: the sums of top-left, top-right, bottom-left and bottom-right.
std::vector<Sums> direct(const sim::isp::RawFrame& f) {
    std::vector<Sums> out;
    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t c = 0; c < 8; ++c) {
            Sums w{};
            uint32_t sum[4] = {0, 0, 0, 0};
            for (uint32_t dy = 0; dy < 64; dy += 8)
                for (uint32_t dx = 0; dx < 64; dx += 8) {
                    uint32_t x = 136 + 64 * c + dx, y = 200 + 64 * row + dy;
                    uint32_t p[4] = {f.pixels[y * f.width + x], f.pixels[y * f.width + x + 1],
                                     f.pixels[(y + 1) * f.width + x], f.pixels[(y + 1) * f.width + x + 1]};
                    if (p[0] > 1000 || p[1] > 1000 || p[2] > 1000 || p[3] > 1000) continue;
                    for (int k = 0; k < 4; ++k) sum[k] += p[k];
                    ++w.count;
                }
            for (int k = 0; k < 4; ++k) w.s[k] = uint16_t(sum[k]);
            out.push_back(w);
        }
    return out;
}

struct Jerr {
    jpeg_error_mgr pub;
    jmp_buf jb;
};

// The luma of a JPEG file, decoded by libjpeg-turbo (empty when it refuses).
std::vector<uint8_t> decode_luma(const uint8_t* f, size_t n, uint32_t* w, uint32_t* h) {
    jpeg_decompress_struct ci;
    Jerr err;
    ci.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<Jerr*>(c->err)->jb, 1); };
    std::vector<uint8_t> y;
    if (setjmp(err.jb)) {
        jpeg_destroy_decompress(&ci);
        return {};
    }
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, const_cast<unsigned char*>(f), static_cast<unsigned long>(n));
    jpeg_read_header(&ci, TRUE);
    ci.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&ci);
    *w = ci.output_width, *h = ci.output_height;
    std::vector<uint8_t> line(size_t(ci.output_width) * 3);
    while (ci.output_scanline < ci.output_height) {
        JSAMPROW row = line.data();
        jpeg_read_scanlines(&ci, &row, 1);
        for (uint32_t x = 0; x < ci.output_width; ++x) y.push_back(line[3 * x]);
    }
    jpeg_finish_decompress(&ci);
    jpeg_destroy_decompress(&ci);
    return y;
}

// The w x h window at `p` of lines `pitch` bytes apart, packed.
std::vector<uint8_t> window(const uint8_t* p, uint32_t w, uint32_t h, uint32_t pitch) {
    std::vector<uint8_t> v;
    for (uint32_t y = 0; y < h; ++y) v.insert(v.end(), p + size_t(y) * pitch, p + size_t(y) * pitch + w);
    return v;
}

// A JPEG capture's bring-up, encode and shut-down, then a camera start's
// bring-up with an ISP pass and another encode.
TEST(IspBoard, ACameraStartAfterAJpegCaptureAndItsShutDown) {
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    std::memset(const_cast<uint32_t*>(words()), 0, 4 * kNumWords);
    board.set_option("appm3.modules", ISP_TEST_MODULE);
    ASSERT_TRUE(sim::test::boot_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}));
    ASSERT_EQ(sim::test::wait_attached(HOST_LINK_IMAGE), 0) << sim::test::consoles(board);
    ASSERT_TRUE(sim::test::run_for(board, [] { return words()[kReady] == 1; })) << sim::test::consoles(board);

    sim::test::HostTiledBlock block;
    ASSERT_TRUE(block.alloc(HOST_LINK_IMAGE, kBlockBytes));
    uint8_t* host = block.host();
    std::memset(host, 0, kBlockBytes);
    sim::camera::Scene scene;
    sim::camera::SensorGeometry g;
    sim::camera::Exposure e;
    sim::isp::RawFrame raw = scene.render(g, e);
    ASSERT_EQ(raw.width, kWidth);
    ASSERT_EQ(raw.height, kHeight);
    memcpy(host + kRawOffset, raw.pixels.data(), raw.pixels.size() * 2);
    // ffmpeg's picture of the frame: the first encode's input and the
    // judge of the ISP's.
    const std::vector<uint8_t> ref = isp_rig::ffmpeg_nv12(raw, kOutWidth, kOutHeight);
    const size_t lumaBytes = size_t(kOutWidth) * kOutHeight;
    ASSERT_EQ(ref.size(), lumaBytes * 3 / 2) << "ffmpeg gave no picture";
    for (uint32_t r = 0; r < kNumRounds; ++r)
        if (r != kIspRound) {
            memcpy(host + r * kRoundBytes + kLumaOffset, ref.data(), lumaBytes);
            memcpy(host + r * kRoundBytes + kChromaOffset, ref.data() + lumaBytes, lumaBytes / 2);
        }
    words()[kBlock] = block.fw_addr();
    ASSERT_TRUE(sim::test::run_for(board, [] { return words()[kDone] == 1; })) << sim::test::consoles(board);

    for (uint32_t r = 0; r < kNumRounds; ++r) {
        const volatile uint32_t* w = words() + kRound0 + kPerRound * r;
        SCOPED_TRACE(r == kIspRound ? "second bring-up, with an ISP pass" : "first bring-up, a JPEG capture");
        const uint8_t* base = host + r * kRoundBytes;
        EXPECT_EQ(w[kOpen], 0u) << sim::test::consoles(board);
        if (r == kIspRound) {
            EXPECT_EQ(w[kStart], 0u);
            EXPECT_EQ(w[kRelays], 0u);
            EXPECT_EQ(w[kH3a], 0u);
            EXPECT_EQ(w[kPipe], 0u);
            EXPECT_EQ(w[kProcess], 0u);
            EXPECT_EQ(w[kResizerDone], 1u) << "the resizer's frame end reached the relay once";
            EXPECT_EQ(w[kH3aDone], 1u) << "the H3A's too";
            EXPECT_EQ(w[kStop], 0u);
            const std::vector<Sums> want = direct(raw);
            ASSERT_EQ(want.size(), 32u);
            ASSERT_GT(want[0].count, 0u);
            ASSERT_GT(want[0].s[0], 0u);
            EXPECT_EQ(unpack(base + kAewbOffset, 8, 4), want) << "AE/AWB sums against the raw frame";
            // The picture against ffmpeg's of the same frame, plane by plane.
            isp_rig::PlanePsnr d = isp_rig::nv12_psnr(base + kLumaOffset, base + kChromaOffset, ref, kOutWidth, kOutHeight);
            printf("ISP picture against ffmpeg: Y %.1f dB, Cb %.1f dB, Cr %.1f dB\n", d.y, d.cb, d.cr);
            EXPECT_GE(d.y, 30.0);
            EXPECT_GE(d.cb, 30.0);
            EXPECT_GE(d.cr, 30.0);
            // The picture is the scene's: its luma spans dark fiducials to
            // the bright end of the ramp.
            uint8_t lo = 255, hi = 0;
            for (size_t i = 0; i < lumaBytes; ++i) lo = std::min(lo, base[kLumaOffset + i]), hi = std::max(hi, base[kLumaOffset + i]);
            EXPECT_LT(lo, 60);
            EXPECT_GT(hi, 150);
        }
        // The encode: both buffers back once the coprocessor's sequences
        // ended (its sequence-done event drives every step).
        EXPECT_EQ(w[kJpegStatus], 0u) << sim::test::consoles(board);
        EXPECT_EQ(w[kJpegEvents], 2u) << "both buffers came back";
        uint32_t jw = 0, jh = 0;
        std::vector<uint8_t> luma = decode_luma(base + kJpegOffset, w[kJpegSize], &jw, &jh);
        EXPECT_EQ(jw, kJpegWidth);
        EXPECT_EQ(jh, kJpegHeight);
        if (luma.size() == size_t(kJpegWidth) * kJpegHeight) {
            std::vector<uint8_t> in = window(base + kLumaOffset, kJpegWidth, kJpegHeight, kOutWidth);
            double p = isp_rig::psnr(luma.data(), in.data(), in.size());
            printf("%s: JPEG luma against its input %.1f dB\n", r == kIspRound ? "second" : "first", p);
            EXPECT_GT(p, 30.0) << "the file holds the picture";
        } else {
            ADD_FAILURE() << "libjpeg-turbo refused the file of " << w[kJpegSize] << " bytes";
        }
        // The whole picture into a buffer too small for it: ended by the
        // coprocessor DMA's output-limit event, reported, both buffers back.
        EXPECT_EQ(w[kLimitStatus], 0u) << sim::test::consoles(board);
        EXPECT_EQ(w[kLimitEvents], 2u);
        EXPECT_EQ(w[kLimitError], kOutputLimitError)
            << "the picture's file has " << w[kJpegSize] << " bytes, this encode coded " << w[kLimitCoded];
        EXPECT_GT(w[kLimitCoded], 0u);
        EXPECT_LE(w[kLimitCoded], kLimitBytes);
        EXPECT_EQ(w[kClose], 0u) << "every engine was running at the shut-down";
    }
    EXPECT_FALSE(sim::test::any_halted(board)) << sim::test::consoles(board);
    EXPECT_EQ(block.release(), 0);
    board.stop_images();
}

}  // namespace
