// Not a test: pictures per second of an H.264 stream decoded through the
// video decoder component from the host (host core, remote call, component,
// codec engine, H.264 decoder, accelerator model; from the first
// EmptyThisBuffer to the EOS FillBufferDone), beside the same stream decoded
// directly with libavcodec (the library ffmpeg decodes with) in the same
// process and run, and their ratio. Both sides time the same work: the
// stream's pictures, cut before the clock starts (the program cuts its
// stream before its first EmptyThisBuffer; libavcodec's parser cuts the
// peer's), decoded by a decoder opened inside the timed part (the
// accelerator's model opens its decoder at the stream's first command) and
// drained at the end. Wall time under the same emulator.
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

#include "board/bench_rounds.h"
#include "board/board.h"
#include "board/board_test_util.h"
#include "omx_video_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// The stream as libavcodec's parser cuts it: one packet a picture.
std::vector<std::vector<uint8_t>> packets(const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint8_t>> out;
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    for (bool end = false; !end;) {
        end = left == 0;
        uint8_t* data = nullptr;
        int size = 0;
        const int used = av_parser_parse2(parser, ctx, &data, &size, end ? nullptr : p, int(left), AV_NOPTS_VALUE,
                                          AV_NOPTS_VALUE, 0);
        p += used;
        left -= size_t(used);
        if (size > 0) out.emplace_back(data, data + size);
    }
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return out;
}

// One round of libavcodec on the access units: open, decode, drain; its
// wall time in *secs.
int direct(const std::vector<std::vector<uint8_t>>& units, double* secs) {
    const auto t0 = std::chrono::steady_clock::now();
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    ctx->thread_count = 1;
    avcodec_open2(ctx, c, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    int frames = 0;
    for (const std::vector<uint8_t>& u : units) {
        pkt->data = const_cast<uint8_t*>(u.data());
        pkt->size = int(u.size());
        if (avcodec_send_packet(ctx, pkt) == 0)
            while (avcodec_receive_frame(ctx, f) == 0) frames++;
    }
    avcodec_send_packet(ctx, nullptr);
    while (avcodec_receive_frame(ctx, f) == 0) frames++;
    *secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    av_frame_free(&f);
    av_packet_free(&pkt);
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
    const std::vector<std::vector<uint8_t>> units = packets(bytes);
    // Each side once untimed (the first decode of the process pays for
    // loading and first use of the library and the emulator's translation),
    // then five rounds in turn on the same booted board; a round's figure is
    // its pictures per second.
    OmxVideoDecode_Summary s{};
    int dframes = 0;
    // The board's thread hand-offs between the first EmptyThisBuffer and
    // the EOS FillBufferDone of the last timed run through the component
    // (the same in every run: the board is deterministic).
    uint64_t handoffs = 0;
    sim::Compared r;
    bool done = false;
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
        done = sim::compare_rounds({[&]() -> double {
                                        s = OmxVideoDecode_Summary{};
                                        if (run(1, &c, &s) != 0) return -1;
                                        handoffs = s.nEosFillHandoffs - s.nFirstEmptyHandoffs;
                                        const double secs = double(s.nEosFillWallNs - s.nFirstEmptyWallNs) / 1e9;
                                        return secs > 0 ? s.nPictures / secs : 0;
                                    },
                                    [&] {
                                        double secs = 0;
                                        dframes = direct(units, &secs);
                                        return secs > 0 ? dframes / secs : 0;
                                    }},
                                   &r);
        board.stop_images();
    }
    if (!done) {
        std::fprintf(stderr, "video_decode_bench: decoding failed at %s\n", s.pFailedStep ? s.pFailedStep : "-");
        return 1;
    }
    // The two rates compare only when both sides decoded the same pictures:
    // the program takes the stream's access units from its access-unit
    // delimiters, so a stream without them reaches the component as one.
    if (int(s.nPictures) != dframes) {
        std::fprintf(stderr,
                     "video_decode_bench: %u pictures through the component against %d from libavcodec (a stream "
                     "without access-unit delimiters, such as libx264's without aud=1, comes as one unit)\n",
                     unsigned(s.nPictures), dframes);
        return 1;
    }
    std::printf("%s %ux%u, medians of %d rounds in turn after an untimed round: through the component %u pictures "
                "%s fps (%.2f thread hand-offs a picture); libavcodec directly %d frames %s fps; ratio %s\n",
                argv[1], unsigned(w), unsigned(h), sim::kBenchRounds, unsigned(s.nPictures),
                sim::figure_text("%.1f", r.side[0]).c_str(), s.nPictures ? double(handoffs) / s.nPictures : 0.0, dframes,
                sim::figure_text("%.1f", r.side[1]).c_str(), sim::figure_text("%.2f", r.ratio(0, 1)).c_str());
    return 0;
}
