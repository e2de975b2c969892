// Not a test: frames per second of NV12 frames encoded through the H.264
// encoder component from the host (host core, remote call, component, codec
// engine, H.264 encoder library, accelerator model; from the first
// EmptyThisBuffer to the EOS FillBufferDone), beside libx264 encoding the
// same frames in the settings the accelerator model gives it (size, rate, bit
// rate, rate-control buffer, IDR period), called directly in the same process
// and run, and their ratio. Wall time under the same emulator.
// At 176 x 144 the component runs at its defaults (15 frames per second,
// 64000 bit/s, Baseline, level 1); other sizes at 30 frames per second,
// 1000000 bit/s, Baseline, level 3.
//   video_encode_bench FRAMES.nv12 [WIDTH HEIGHT]
// (in.nv12, 176 x 144, and in320.nv12, 320 x 240, are in
// host/tests/omx_video_encode/media of the build directory once the tests
// ran).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "board/bench_rounds.h"
#include "board/board.h"
#include "board/board_test_util.h"
#include "OMX_Video.h"
#include "omx_video_encode.h"

#include "h264enc_x264.h"

namespace {

int kWidth = 176, kHeight = 144;
int kFps = 15, kKbps = 64, kLevel = 10;

// libx264 in the settings the accelerator's model gives it for this stream
// (the component's rate control with its one-second buffer, an IDR picture
// every 15 as the component asks for, Baseline), opened and then fed each
// frame copied into the encoder's input first, as the host writes each into
// the component's buffer.
int direct(const std::vector<uint8_t>& bytes, double* secs, size_t* pBytes) {
    using namespace sim::mvxhd;
    if (!x264().ok) return -1;
    // The clock starts before the encoder opens: the component's figure
    // includes the open its model makes at the stream's first picture.
    auto t0 = std::chrono::steady_clock::now();
    void* enc = x264_open(X264Settings{kWidth, kHeight, kFps * 1000, 1000, kKbps * 1000, kLevel, 66});
    if (enc == nullptr) return -1;
    const size_t luma = size_t(kWidth) * kHeight, frame = luma * 3 / 2;
    std::vector<uint8_t> in(frame);
    int frames = 0;
    *pBytes = 0;
    alignas(8) uint8_t pic[kPictureSize] = {}, out[kPictureSize] = {};
    X264Nal* nal = nullptr;
    int n = 0;
    for (size_t at = 0; at + frame <= bytes.size(); at += frame) {
        std::memcpy(in.data(), bytes.data() + at, frame);
        x264().picture_init(pic);
        const int32_t type = frames % 15 == 0 ? kTypeIdr : kTypeP;
        const int64_t pts = frames;
        std::memcpy(pic + kPictureType, &type, 4);
        std::memcpy(pic + kPicturePts, &pts, 8);
        X264Image img{kCspNv12, 2, {kWidth, kWidth, 0, 0}, {in.data(), in.data() + luma, nullptr, nullptr}};
        std::memcpy(pic + kPictureImage, &img, sizeof img);
        if (x264().encoder_encode(enc, &nal, &n, pic, out) < 0) {
            x264().encoder_close(enc);
            return -1;
        }
        for (int k = 0; k < n; k++) *pBytes += size_t(nal[k].payloadSize);
        ++frames;
    }
    *secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    x264().encoder_close(enc);
    return frames;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: video_encode_bench FRAMES.nv12 [WIDTH HEIGHT]\n");
        return 2;
    }
    const bool defaults = argc == 2;
    if (!defaults) {
        kWidth = std::atoi(argv[2]);
        kHeight = std::atoi(argv[3]);
        if (kWidth < 16 || kHeight < 16 || kWidth % 16 || kHeight % 16) {
            std::fprintf(stderr, "video_encode_bench: %s x %s is not a size of whole macroblocks\n", argv[2], argv[3]);
            return 2;
        }
        kFps = 30;
        kKbps = 1000;
        kLevel = 30;
    }
    std::ifstream f(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.size() < size_t(kWidth) * kHeight * 3 / 2) {
        std::fprintf(stderr, "video_encode_bench: cannot read %s\n", argv[1]);
        return 2;
    }
    // Each side once untimed (first use of the library and the emulator's
    // translation), then five rounds in turn on the same booted board; a
    // round's figure is its frames per second.
    size_t dbytes = 0;
    int dframes = 0;
    OmxVideoEncode_Summary s{};
    sim::Compared r;
    bool done = false;
    {
        sim::Board board;
        sim::ActiveScope scope{board.clock()};
        board.set_option("app.autostart", "0");
        decltype(&OmxVideoEncode_run) run = nullptr;
        if (!sim::test::load_images(board, {VIDEO_ENCODE_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}) ||
            !sim::test::find(VIDEO_ENCODE_IMAGE, "OmxVideoEncode_run", run) || !sim::test::start_images(board) ||
            sim::test::wait_attached(VIDEO_ENCODE_IMAGE) != 0) {
            std::fprintf(stderr, "video_encode_bench: the board did not boot\n");
            return 1;
        }
        board.mvxhd()->set_picture_cost_ns(0);
        OmxVideoEncode_Config c{};
        c.pInput = argv[1];
        c.nMode = OMXVE_MODE_ONE_STREAM;
        c.bBench = 1;
        if (!defaults) {
            c.nWidth = uint32_t(kWidth);
            c.nHeight = uint32_t(kHeight);
            c.nFps = uint32_t(kFps);
            c.nBitrate = uint32_t(kKbps) * 1000;
            c.eLevel = OMX_VIDEO_AVCLevel3;
        }
        done = sim::compare_rounds({[&]() -> double {
                                        s = OmxVideoEncode_Summary{};
                                        if (run(1, &c, &s) != 0) return -1;
                                        const double secs = double(s.nEosFillWallNs - s.nFirstEmptyWallNs) / 1e9;
                                        return secs > 0 ? s.nFrames / secs : 0;
                                    },
                                    [&]() -> double {
                                        double secs = 0;
                                        dframes = direct(bytes, &secs, &dbytes);
                                        if (dframes < 0) return -1;
                                        return secs > 0 ? dframes / secs : 0;
                                    }},
                                   &r);
        board.stop_images();
    }
    if (!done) {
        std::fprintf(stderr, "video_encode_bench: encoding failed at %s (0x%x)\n", s.pFailedStep ? s.pFailedStep : "-",
                     unsigned(s.nError));
        return 1;
    }
    std::printf("%s %dx%d, medians of %d rounds in turn after an untimed round: through the component %u frames %u "
                "bytes %s fps; libx264 directly %d frames %zu bytes %s fps; ratio %s\n",
                argv[1], kWidth, kHeight, sim::kBenchRounds, unsigned(s.nFrames), unsigned(s.nBytes),
                sim::figure_text("%.1f", r.side[0]).c_str(), dframes, dbytes,
                sim::figure_text("%.1f", r.side[1]).c_str(), sim::figure_text("%.2f", r.ratio(0, 1)).c_str());
    return 0;
}
