// Not a test: frames per second of an H.264 stream decoded through the
// codec engine, the H.264 decoder's M3 half and the accelerator's model (a
// personality that costs no board time), beside the same stream decoded
// directly with libavcodec, in the same run under the same emulator, and
// their ratio.
//   h264dec_bench STREAM.h264 WIDTH HEIGHT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "board/bench_rounds.h"
#include "baseimage_frwkconfig.h"
#include "fw_test.h"
#include "h264_units.h"
#include "h264dec.h"
#include "mvxhd/mvxhd.h"
#include "vkmm_osal.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Frames out of libavcodec itself.
int direct(const std::vector<std::vector<uint8_t>>& aus) {
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    ctx->thread_count = 1;
    avcodec_open2(ctx, c, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    int frames = 0;
    for (size_t k = 0; k <= aus.size(); k++) {
        if (k < aus.size()) {
            pkt->data = const_cast<uint8_t*>(aus[k].data());
            pkt->size = int(aus[k].size());
            avcodec_send_packet(ctx, pkt);
        } else {
            avcodec_send_packet(ctx, nullptr);
        }
        while (avcodec_receive_frame(ctx, f) == 0) frames++;
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return frames;
}

// Frames displayed by a new instance of the engine's H.264 decoder on the
// model (on AppM3, from a task); `secs` the time of its process calls.
int through_engine(Engine_Handle e, const std::vector<std::vector<uint8_t>>& aus, int w, int h, double* secs) {
    int frames = 0;
    [&] {
        VIDDEC3_Params p{72, h, w, 30000, 10485760, 1, 9, 0, -1, 3, 3, 0, 0, 0, 1, {-1, -1, -1}};
        VIDDEC3_Handle d = VIDDEC3_create(e, "mvxhd_h264dec", &p);
        if (d == nullptr) return;
        const int kBuffers = 8;
        uint32_t ysize = uint32_t((w + 64) * (h + 96));
        std::vector<uint8_t*> y, uv;
        std::vector<int> pool;
        for (int k = 0; k < kBuffers; k++) {
            y.push_back(static_cast<uint8_t*>(VKMM_OSAL_Malloc(ysize, 1, 128, 0, nullptr)));
            uv.push_back(static_cast<uint8_t*>(VKMM_OSAL_Malloc(ysize / 2, 1, 128, 0, nullptr)));
            pool.push_back(k + 1);
        }
        auto* in = static_cast<uint8_t*>(VKMM_OSAL_Malloc(1 << 20, 1, 128, 0, nullptr));
        VIDDEC3_DynamicParams dyn{48, 0, 0, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1};
        VIDDEC3_Status st{};
        st.size = sizeof st;
        VIDDEC3_control(d, MFI_SETPARAMS, &dyn, &st);
        bool flushing = false;
        auto t0 = std::chrono::steady_clock::now();
        for (size_t k = 0; k < aus.size() + 64; k++) {
            if (k == aus.size()) {
                VIDDEC3_control(d, MFI_FLUSH, &dyn, &st);
                flushing = true;
            }
            if (pool.empty()) break;
            int id = pool.back();
            MFI_BufDescList ib{}, ob{};
            ib.numBufs = 1;
            uint32_t n = flushing ? 1 : uint32_t(aus[k].size());
            if (!flushing) std::memcpy(in, aus[k].data(), n);
            ib.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(in), 0, 0, {}, 1};
            ib.descs[0].bufSize.bytes = int32_t(n);
            ob.numBufs = 2;
            ob.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(y[size_t(id - 1)]), 0, 0, {}, 2};
            ob.descs[0].bufSize.bytes = int32_t(ysize);
            ob.descs[1] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(uv[size_t(id - 1)]), 0, 0, {}, 2};
            ob.descs[1].bufSize.bytes = int32_t(ysize / 2);
            VIDDEC3_InArgs ia{12, int32_t(n), id};
            VIDDEC3_OutArgs oa{};
            oa.size = sizeof oa;
            int32_t rc = VIDDEC3_process(d, &ib, &ob, &ia, &oa);
            if (!flushing) pool.pop_back();
            if (oa.outputID[0] != 0) frames++;
            for (int f = 0; f < 20 && oa.freeBufID[f] != 0; f++) pool.push_back(oa.freeBufID[f]);
            if (flushing && rc != MFI_EOK) break;
        }
        *secs = seconds_since(t0);
        VIDDEC3_delete(d);
        for (int k = 0; k < kBuffers; k++) {
            VKMM_OSAL_Free(y[size_t(k)]);
            VKMM_OSAL_Free(uv[size_t(k)]);
        }
        VKMM_OSAL_Free(in);
    }();
    return frames;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: h264dec_bench STREAM.h264 WIDTH HEIGHT\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto aus = split_access_units(bytes);
    int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    // Each side once untimed, then five rounds in turn, on one board (a
    // decoder instance of its own each round). The engine's figure counts
    // the decoding calls only: the board's start-up and the codec's
    // creation are not counted.
    int nd = 0, ne = 0;
    sim::Compared r;
    fwtest::Board b;
    b.translate();
    b.board().mvxhd()->set_picture_cost_ns(0);
    b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        sim::compare_rounds({[&] {
                                 auto t0 = std::chrono::steady_clock::now();
                                 nd = direct(aus);
                                 return nd / seconds_since(t0);
                             },
                             [&] {
                                 double te = 1;
                                 ne = through_engine(e, aus, w, h, &te);
                                 return ne / te;
                             }},
                            &r);
        Engine_close(e);
    });
    std::printf("%s %dx%d, medians of %d rounds in turn after an untimed round: libavcodec directly %d frames %s fps; "
                "engine, decoder and model %d frames %s fps; ratio %s\n",
                argv[1], w, h, sim::kBenchRounds, nd, sim::figure_text("%.1f", r.side[0]).c_str(), ne,
                sim::figure_text("%.1f", r.side[1]).c_str(), sim::figure_text("%.2f", r.ratio(1, 0)).c_str());
    return ne == nd ? 0 : 1;
}
