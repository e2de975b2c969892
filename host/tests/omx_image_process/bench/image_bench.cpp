// Not a test: pictures per second through the picture components on a
// booted board, each beside its peer in the same process: JPEG images
// (640 x 480, 4:2:0, whole image) through "OMX.VK.CORVAN1.IMAGE.JPEGD"
// beside libjpeg-turbo's raw decode of the same file, and 640 x 480 CbYCrY
// frames to 320 x 240 NV12 through "OMX.VK.CORVAN1.VIDEO.POSTPROC" beside
// libswscale doing the same; with their ratios. Run under the emulator:
//   image_bench S420.jpg FRAMES.uyvy   (make_images.sh's s420.jpg, pp640.uyvy)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "board/bench_rounds.h"
#include "board/board.h"
#include "board/board_test_util.h"
#include "image_judge.h"
#include "omx_image_client.h"
#include "omx_image_process.h"

namespace {

// Measures two picture components on a booted board in wall time and sets each against a host
// library doing the same work. main() boots the images, brings one client per component to
// Executing with a single buffer on each port, and leaves both there for the whole run, so set-up
// is not in the figures. Four steps (two components, two libraries) then go through
// sim::run_rounds, each timing kPerRound pictures, and the rates are reduced to a median with its
// range. The clients must be released before the OpenMAX core is shut down and the images are
// stopped.
constexpr int kPerRound = 4;

// Seconds on the host's steady clock, not board time; only the difference of two readings means
// anything.
double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One picture through the component: its input sent, both buffers back.
bool one(omximg::Client& c, const std::vector<uint8_t>& data) {
    // Relies on each port having its one buffer, made on the way to Idle; with no buffer there,
    // the index would run off an empty vector.
    omximg::Buffer& in = *c.on_port(0)[0];
    omximg::Buffer& out = *c.on_port(1)[0];
    if (c.fill(out) != OMX_ErrorNone || c.empty(in, data.data(), data.size()) != OMX_ErrorNone) return false;
    // Waits for both buffers, since the next call sends the same two again and neither may still
    // be with the component.
    if (!c.until([&] { return c.filled_waiting() && c.emptied_waiting(); })) return false;
    const bool ok = c.take_filled().front().nFilledLen != 0 || c.count(OMX_EventError) == 0;
    // Empties the queue of returned inputs; an entry left behind would satisfy the wait of the
    // next call before its own input is back.
    c.take_emptied();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: image_bench S420.jpg FRAMES.uyvy\n");
        return 2;
    }
    const std::vector<uint8_t> jpg = imgjudge::bytes(argv[1]);
    std::vector<uint8_t> frame = imgjudge::bytes(argv[2]);
    // Two bytes per pixel in the packed 4:2:2 frame: 640 * 480 * 2 = 614400.
    const size_t frameBytes = size_t(640) * 480 * 2;
    if (jpg.empty() || frame.size() < frameBytes) {
        std::fprintf(stderr, "image_bench: cannot read the inputs\n");
        return 2;
    }
    // Keeps the first frame only: one() sends the whole vector, and empty() refuses more bytes
    // than the input block was made for.
    frame.resize(frameBytes);

    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    // Must come before the images start: start_program() in the image reads this option, and "0"
    // keeps the image from running its own program beside the benchmark.
    board.set_option("app.autostart", "0");
    if (!sim::test::load_images(board, {IMAGE_PROCESS_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE})) return 1;
    decltype(&OmxImage_api) get = nullptr;
    if (!sim::test::find(IMAGE_PROCESS_IMAGE, "OmxImage_api", get) || !sim::test::start_images(board)) return 1;
    if (sim::test::wait_attached(IMAGE_PROCESS_IMAGE) != 0) return 1;
    const OmxImage_Api* api = get();
    api->SetProcessId(7);
    if (api->Init() != OMX_ErrorNone) return 1;

    // The decoder at the image's own size (no conversion).
    auto jd = std::make_unique<omximg::Client>(api, board.clock());
    {
        omximg::Client& c = *jd;
        if (c.get(omximg::kJpegDec) != OMX_ErrorNone) return 1;
        OMX_PARAM_PORTDEFINITIONTYPE d = c.def(0);
        // The compressed input is described as a single line whose width is the buffer's size in
        // bytes, the file plus 4096 to spare; the block made below has the same size.
        d.format.image.nFrameWidth = OMX_U32(jpg.size() + 4096);
        d.format.image.nFrameHeight = 1;
        c.set_def(d);
        c.set_image(1, 640, 480, OMX_COLOR_FormatYUV420PackedSemiPlanar, 1);
        // Read back only after set_image(), so that the size belongs to the output format just
        // set.
        const uint32_t out = c.def(1).nBufferSize;
        // The blocks are made while the change to Idle is pending, because an OpenMAX component
        // completes it only when its enabled ports have their buffers.
        if (c.to_idle([&] { return c.use_1d(0, uint32_t(jpg.size() + 4096)) && c.use_1d(1, out); }) != OMX_ErrorNone ||
            c.command(OMX_CommandStateSet, OMX_StateExecuting) != OMX_ErrorNone)
            return 1;
    }
    auto pp = std::make_unique<omximg::Client>(api, board.clock());
    {
        omximg::Client& c = *pp;
        if (c.get(omximg::kPostProc) != OMX_ErrorNone) return 1;
        c.set_video(0, 640, 480, 1);
        c.set_video(1, 320, 240, 1);
        if (c.to_idle([&] { return c.use_1d(0, uint32_t(frameBytes)) && c.use_1d(1, 320 * 240 * 3 / 2); }) !=
                OMX_ErrorNone ||
            c.command(OMX_CommandStateSet, OMX_StateExecuting) != OMX_ErrorNone)
            return 1;
    }
    SwsContext* sws = sws_getContext(640, 480, AV_PIX_FMT_UYVY422, 320, 240, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    if (!sws) return 1;
    std::vector<uint8_t> nv12(size_t(320) * 240 * 3 / 2);

    // Pictures per second over one round: 4 pictures in 0.5 s give 8.0. A failed step ends the
    // round with -1.0, which no real rate can be.
    auto rate = [](const std::function<bool()>& step) {
        const double t0 = now_s();
        for (int k = 0; k < kPerRound; ++k)
            if (!step()) return -1.0;
        return kPerRound / (now_s() - t0);
    };
    std::vector<std::vector<double>> s;
    const bool ok = sim::run_rounds(
        {
            [&] { return rate([&] { return one(*jd, jpg); }); },
            [&] { return rate([&] { return !imgjudge::raw_decode(jpg).y.empty(); }); },
            [&] { return rate([&] { return one(*pp, frame); }); },
            [&] {
                return rate([&] {
                    // The packed source has one plane with lines of 1280 bytes. Both NV12 planes
                    // have lines of 320 bytes, as chroma has half the samples across but two bytes
                    // for each; it starts after the 76800 luma bytes.
                    const uint8_t* src[1] = {frame.data()};
                    const int srcStride[1] = {640 * 2};
                    uint8_t* dst[2] = {nv12.data(), nv12.data() + 320 * 240};
                    const int dstStride[2] = {320, 320};
                    return sws_scale(sws, src, srcStride, 0, 480, dst, dstStride) == 240;
                });
            },
        },
        sim::kBenchRounds, &s);
    // Teardown runs before the result is looked at, so a failed round also leaves through it.
    // release() clears the handle and the buffers, so the clients' destructors, which run after
    // the images have stopped, find nothing left to free.
    sws_freeContext(sws);
    jd->release();
    pp->release();
    api->Deinit();
    board.stop_images();
    if (!ok) {
        std::fprintf(stderr, "image_bench: a round failed\n");
        return 1;
    }
    // The indexes follow the order of the steps given to run_rounds; moving a step means moving
    // its index here.
    const sim::RoundFigure jc = sim::round_figure(s[0]), jl = sim::round_figure(s[1]), pc = sim::round_figure(s[2]),
                           ps = sim::round_figure(s[3]);
    std::printf("JPEG 640x480 4:2:0: component %.2f images/s (%.2f-%.2f), libjpeg-turbo %.2f images/s (%.2f-%.2f), "
                "ratio %.3f\n",
                jc.median, jc.lo, jc.hi, jl.median, jl.lo, jl.hi, jc.median / jl.median);
    std::printf("post-processing 640x480 CbYCrY to 320x240 NV12: component %.2f frames/s (%.2f-%.2f), libswscale "
                "%.2f frames/s (%.2f-%.2f), ratio %.3f\n",
                pc.median, pc.lo, pc.hi, ps.median, ps.lo, ps.hi, pc.median / ps.median);
    return 0;
}
