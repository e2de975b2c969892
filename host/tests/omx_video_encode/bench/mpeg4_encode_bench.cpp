// Not a test: frames per second of 176 x 144 NV12 frames encoded to MPEG-4
// through the MPEG-4/H.263 encoder component from the host (host core,
// remote call, component, codec engine, MPEG-4 encoder library, accelerator
// model; from the first EmptyThisBuffer to the EOS FillBufferDone) at 30
// frames per second and 384000 bit/s, beside libavcodec's MPEG-4 encoder
// encoding the same frames with the same size, rate and bit rate, called
// directly in the same process and run, and their ratio. Wall time under
// the same emulator.
//   mpeg4_encode_bench FRAMES.nv12
// (in30.nv12 is in host/tests/omx_video_encode/media of the build directory
// once the tests ran).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "OMX_Video.h"
#include "board/bench_rounds.h"
#include "board/board.h"
#include "board/board_test_util.h"
#include "omx_video_encode.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

constexpr int kWidth = 176, kHeight = 144, kFps = 30, kBitrate = 384000;

int direct(const std::vector<uint8_t>& bytes, double* secs, size_t* pBytes) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (ctx == nullptr) return -1;
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, kFps};
    ctx->framerate = AVRational{kFps, 1};
    ctx->bit_rate = kBitrate;
    ctx->gop_size = 30;
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0) return -1;
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = kWidth;
    f->height = kHeight;
    av_frame_get_buffer(f, 32);
    AVPacket* pkt = av_packet_alloc();
    const size_t luma = size_t(kWidth) * kHeight, frame = luma * 3 / 2;
    int frames = 0;
    *pBytes = 0;
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            *pBytes += size_t(pkt->size);
            av_packet_unref(pkt);
        }
    };
    auto t0 = std::chrono::steady_clock::now();
    for (size_t at = 0; at + frame <= bytes.size(); at += frame) {
        av_frame_make_writable(f);
        const uint8_t* y = bytes.data() + at;
        const uint8_t* uv = y + luma;
        for (int r = 0; r < kHeight; ++r) std::memcpy(f->data[0] + r * f->linesize[0], y + r * kWidth, kWidth);
        for (int r = 0; r < kHeight / 2; ++r)
            for (int x = 0; x < kWidth / 2; ++x) {
                f->data[1][r * f->linesize[1] + x] = uv[r * kWidth + 2 * x];
                f->data[2][r * f->linesize[2] + x] = uv[r * kWidth + 2 * x + 1];
            }
        f->pts = frames++;
        if (avcodec_send_frame(ctx, f) == 0) drain();
    }
    avcodec_send_frame(ctx, nullptr);
    drain();
    *secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return frames;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mpeg4_encode_bench FRAMES.nv12\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.size() < size_t(kWidth) * kHeight * 3 / 2) {
        std::fprintf(stderr, "mpeg4_encode_bench: cannot read %s\n", argv[1]);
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
            std::fprintf(stderr, "mpeg4_encode_bench: the board did not boot\n");
            return 1;
        }
        board.mvxhd()->set_picture_cost_ns(0);
        OmxVideoEncode_Config c{};
        c.pInput = argv[1];
        c.nMode = OMXVE_MODE_ONE_STREAM;
        c.bBench = 1;
        c.nFps = kFps;
        c.nBitrate = kBitrate;
        c.pComponent = "OMX.VK.CORVAN1.VIDEO.MPEG4E";
        c.eCompression = OMX_VIDEO_CodingMPEG4;
        done = sim::compare_rounds({[&]() -> double {
                                        s = OmxVideoEncode_Summary{};
                                        if (run(1, &c, &s) != 0) return -1;
                                        const double secs = double(s.nEosFillWallNs - s.nFirstEmptyWallNs) / 1e9;
                                        return secs > 0 ? s.nFrames / secs : 0;
                                    },
                                    [&]() -> double {
                                        double secs = 0;
                                        dframes = direct(bytes, &secs, &dbytes);
                                        if (dframes < 0) {
                                            std::fprintf(stderr, "mpeg4_encode_bench: libavcodec's MPEG-4 encoder "
                                                                 "did not open\n");
                                            return -1;
                                        }
                                        return secs > 0 ? dframes / secs : 0;
                                    }},
                                   &r);
        board.stop_images();
    }
    if (!done) {
        std::fprintf(stderr, "mpeg4_encode_bench: encoding failed at %s (0x%x)\n", s.pFailedStep ? s.pFailedStep : "-",
                     unsigned(s.nError));
        return 1;
    }
    std::printf("%s %dx%d MPEG-4 at %d bit/s, medians of %d rounds in turn after an untimed round: through the "
                "component %u frames %u bytes %s fps; libavcodec directly %d frames %zu bytes %s fps; ratio %s\n",
                argv[1], kWidth, kHeight, kBitrate, sim::kBenchRounds, unsigned(s.nFrames), unsigned(s.nBytes),
                sim::figure_text("%.1f", r.side[0]).c_str(), dframes, dbytes,
                sim::figure_text("%.1f", r.side[1]).c_str(), sim::figure_text("%.2f", r.ratio(0, 1)).c_str());
    return 0;
}
