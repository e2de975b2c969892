// The video node at the head of the gesture preview pipe on a booted board:
// the picture program's host image with the host's OpenMAX core, the SysM3
// stand-in and the product mediacore (no test module), an IMX060 module on
// socket 0 seeing the board's scene. The test drives the camera from its
// own host thread as a host program would: mode 14, port 2 640 x 480 NV12
// at 15 frames a second, the other ports disabled, three port-2 buffers
// recycled; then the bad crop of an alternate configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "OMX_Other.h"
#include "board/board.h"
#include "board/board_cameras.h"
#include "board/board_test_util.h"
#include "omx_image_client.h"
#include "omx_image_process.h"

namespace {

using omximg::Buffer;
using omximg::Client;
using omximg::Done;

constexpr OMX_INDEXTYPE kCameraMode = OMX_INDEXTYPE(0x7F000025);
constexpr uint32_t kW = 640, kH = 480, kBytes = kW * kH * 3 / 2;

class VideoNodeBoard : public ::testing::Test {
protected:
    static sim::Board::Options options() {
        sim::Board::Options o;
        o.echo = getenv("VIDEO_NODE_ECHO") != nullptr;
        return o;
    }
    sim::Board board{options()};
    sim::ActiveScope scope{board.clock()};
    const OmxImage_Api* api = nullptr;

    void SetUp() override {
        board.set_option("app.autostart", "0");
        if (const char* level = getenv("VIDEO_NODE_TRACE")) {
            board.set_option("trace.level", level);
            board.set_option("trace.group", "0xFFFFFFFF");
        }
        board.set_option("camera.socket0", "imx060");
        sim::board_cameras(board);
        fprintf(stderr, "cams\n");
        ASSERT_TRUE(sim::test::load_images(board, {IMAGE_PROCESS_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}));
        decltype(&OmxImage_api) get = nullptr;
        ASSERT_TRUE(sim::test::find(IMAGE_PROCESS_IMAGE, "OmxImage_api", get));
        fprintf(stderr, "loaded\n");
        ASSERT_TRUE(sim::test::start_images(board));
        fprintf(stderr, "started\n");
        ASSERT_EQ(sim::test::wait_attached(IMAGE_PROCESS_IMAGE), 0) << consoles();
        api = get();
        api->SetProcessId(7);
        ASSERT_EQ(api->Init(), OMX_ErrorNone);
    }
    void TearDown() override {
        if (HasFailure()) std::printf("%s\n", consoles().c_str());
    }
    ~VideoNodeBoard() override {
        if (api) api->Deinit();
        board.stop_images();
    }
    std::string consoles() { return sim::test::consoles(board); }
    int64_t now_us() { return int64_t(board.clock().now_ns() / 1000); }

    // The camera in mode 14 with port 2 as the preview takes it.
    bool setup(Client& c) {
        uint32_t mode[3] = {12, 0x00000101u, 14};
        if (c.get("OMX.VK.CAMERA") != OMX_ErrorNone || OMX_SetParameter(c.h, kCameraMode, mode) != OMX_ErrorNone)
            return false;
        OMX_PARAM_PORTDEFINITIONTYPE d = c.def(2);
        d.format.video.nFrameWidth = kW;
        d.format.video.nFrameHeight = kH;
        d.format.video.nStride = OMX_S32(kW);
        d.format.video.xFramerate = 15u << 16;
        d.format.video.eColorFormat = OMX_COLOR_FormatYUV420PackedSemiPlanar;
        d.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
        d.bBuffersContiguous = OMX_FALSE;
        d.nBufferCountActual = 3;
        if (c.set_def(d) != OMX_ErrorNone) return false;
        for (OMX_U32 p : {0u, 1u, 3u, 4u, 5u})
            if (c.command(OMX_CommandPortDisable, p) != OMX_ErrorNone) return false;
        return true;
    }
};

double luma_mean(const uint8_t* y) {
    double s = 0;
    for (uint32_t i = 0; i < kW * kH; ++i) s += y[i];
    return s / (kW * kH);
}

// The spread of the 16 x 16 block means of the luma plane: near 0 for a
// flat frame or a fine pattern over a flat frame, tens of codes where the
// scene's patches are in the picture.
double block_contrast(const uint8_t* y) {
    double lo = 255, hi = 0;
    for (uint32_t by = 0; by + 16 <= kH; by += 16)
        for (uint32_t bx = 0; bx + 16 <= kW; bx += 16) {
            double s = 0;
            for (uint32_t r = 0; r < 16; ++r)
                for (uint32_t c = 0; c < 16; ++c) s += y[(by + r) * kW + bx + c];
            s /= 256;
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
    return hi - lo;
}

// Preview frames come from the sensor through the ISP, every one full, 15
// a second over the run, and the camera goes back to Loaded and is freed.
TEST_F(VideoNodeBoard, PreviewFramesFromTheSensorAtTheRequestedRate) {
    Client c(api, board.clock());
    ASSERT_TRUE(setup(c)) << consoles();
    const OMX_PARAM_PORTDEFINITIONTYPE d2 = c.def(2);
    std::printf("port 2: %u x %u stride %d, %u bytes a buffer\n", unsigned(d2.format.video.nFrameWidth),
                unsigned(d2.format.video.nFrameHeight), int(d2.format.video.nStride), unsigned(d2.nBufferSize));
    ASSERT_EQ(c.to_idle([&] {
        for (int k = 0; k < 3; ++k)
            if (!c.use_1d(2, std::max<uint32_t>(kBytes, d2.nBufferSize))) return false;
        return true;
    }), OMX_ErrorNone) << consoles();
    ASSERT_EQ(c.command(OMX_CommandStateSet, OMX_StateExecuting), OMX_ErrorNone) << consoles();
    std::vector<Buffer*> out = c.on_port(2);
    ASSERT_EQ(out.size(), 3u);
    for (Buffer* b : out) ASSERT_EQ(c.fill(*b), OMX_ErrorNone);
    std::vector<int64_t> at;
    std::vector<double> spread, mean;
    int wrongSize = 0;
    const int kFrames = 16;
    while (int(at.size()) < kFrames) {
        ASSERT_TRUE(c.until([&] { return c.filled_waiting() >= 1; })) << "frame " << at.size() << consoles();
        for (const Done& d : c.take_filled()) {
            if (d.nFilledLen != kBytes || d.b->nOffset != 0) ++wrongSize;
            at.push_back(now_us());
            const uint8_t* y = c.host(*c.of(d.b));
            spread.push_back(block_contrast(y));
            mean.push_back(luma_mean(y));
            if (const char* dump = getenv("VIDEO_NODE_DUMP")) {
                if (FILE* f = fopen(dump, "wb")) {
                    fprintf(f, "P5\n%u %u\n255\n", kW, kH);
                    fwrite(y, 1, kW * kH, f);
                    fclose(f);
                }
            }
            ASSERT_EQ(c.fill(*c.of(d.b)), OMX_ErrorNone);
        }
    }
    EXPECT_EQ(wrongSize, 0);
    // The scene is in the pictures: its patches, not a flat frame.
    for (size_t k = 0; k < spread.size(); ++k) EXPECT_GT(spread[k], 15.0) << "frame " << k;
    const double rate = 1e6 * double(at.size() - 1) / double(at.back() - at.front());
    std::printf("video node: %zu frames, %.2f frames/s, luma mean %.1f, block contrast %.1f\n", at.size(), rate, mean.back(),
                spread.back());
    EXPECT_NEAR(rate, 15.0, 15.0 * 0.05);
    EXPECT_EQ(c.command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone) << consoles();
    EXPECT_EQ(c.to_loaded(), OMX_ErrorNone);
    EXPECT_EQ(c.count(OMX_EventError), 0) << consoles();
    EXPECT_EQ(c.release(), OMX_ErrorNone);
    EXPECT_FALSE(sim::test::any_halted(board)) << consoles();
}

}  // namespace
