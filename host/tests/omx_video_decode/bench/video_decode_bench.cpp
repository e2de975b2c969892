// Not a test: pictures per second of an H.264 stream decoded through the
// video decoder component from the host (host core, remote call, component,
// codec engine, H.264 decoder, accelerator model; from the first
// EmptyThisBuffer to the EOS FillBufferDone), beside the same stream decoded
// directly with libavcodec (the library ffmpeg decodes with) in the same
// process and run, and their ratio. Wall time under the same emulator.
//   video_decode_bench STREAM.h264 WIDTH HEIGHT
// (the test streams, hd.h264 at 1280 x 720 among them, are in
// host/tests/omx_video_decode/streams of the build directory once the
// tests ran).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_test_util.h"
#include "omx_video_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

int direct(const std::vector<uint8_t>& bytes, double* secs) {
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    ctx->thread_count = 1;
    avcodec_open2(ctx, c, nullptr);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    int frames = 0;
    auto t0 = std::chrono::steady_clock::now();
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        int used = av_parser_parse2(parser, ctx, &pkt->data, &pkt->size, p, int(left), AV_NOPTS_VALUE,
                                    AV_NOPTS_VALUE, 0);
        p += used;
        left -= size_t(used);
        if (pkt->size > 0 && avcodec_send_packet(ctx, pkt) == 0)
            while (avcodec_receive_frame(ctx, f) == 0) frames++;
    }
    av_parser_parse2(parser, ctx, &pkt->data, &pkt->size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (pkt->size > 0) avcodec_send_packet(ctx, pkt);
    avcodec_send_packet(ctx, nullptr);
    while (avcodec_receive_frame(ctx, f) == 0) frames++;
    *secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    av_frame_free(&f);
    av_packet_free(&pkt);
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return frames;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: video_decode_bench STREAM.h264 WIDTH HEIGHT\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        std::fprintf(stderr, "video_decode_bench: cannot read %s\n", argv[1]);
        return 2;
    }
    const uint32_t w = uint32_t(std::atoi(argv[2])), h = uint32_t(std::atoi(argv[3]));
    // The first decode of the process pays for loading and first use of the
    // library; the figure is the second one's, as the component's decoder
    // inside the model also decodes with a library already in use.
    double dsecs = 0;
    direct(bytes, &dsecs);
    const int dframes = direct(bytes, &dsecs);

    OmxVideoDecode_Summary s{};
    int32_t rc = -1;
    {
        sim::Board board;
        sim::ActiveScope scope{board.clock()};
        board.set_option("app.autostart", "0");
        decltype(&OmxVideoDecode_run) run = nullptr;
        if (!sim::test::load_images(board, {VIDEO_DECODE_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}) ||
            !sim::test::find(VIDEO_DECODE_IMAGE, "OmxVideoDecode_run", run) || !sim::test::start_images(board) ||
            sim::test::wait_attached(VIDEO_DECODE_IMAGE) != 0) {
            std::fprintf(stderr, "video_decode_bench: the board did not boot\n");
            return 1;
        }
        board.mvxhd()->set_picture_cost_ns(0);
        OmxVideoDecode_Config c{argv[1], nullptr, nullptr, w, h, OMXVD_MODE_EMPTY_EOS, 0, 1, nullptr, nullptr};
        rc = run(1, &c, &s);
        board.stop_images();
    }
    if (rc != 0) {
        std::fprintf(stderr, "video_decode_bench: decoding failed at %s\n", s.pFailedStep ? s.pFailedStep : "-");
        return 1;
    }
    const double csecs = double(s.nEosFillWallNs - s.nFirstEmptyWallNs) / 1e9;
    const double cfps = csecs > 0 ? s.nPictures / csecs : 0, dfps = dsecs > 0 ? dframes / dsecs : 0;
    std::printf("%s %ux%u: through the component %u pictures %.1f fps; libavcodec directly %d frames %.1f fps; "
                "ratio %.2f\n",
                argv[1], unsigned(w), unsigned(h), unsigned(s.nPictures), cfps, dframes, dfps,
                dfps > 0 ? cfps / dfps : 0.0);
    return 0;
}
