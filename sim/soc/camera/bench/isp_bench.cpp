// Not a test: the ISP model's milliseconds per 640 x 480 NV12 output frame
// made from a 1296 x 976 RAW10 frame of the synthetic scene (read from
// memory by the IPIPE interface, demosaiced, converted and resized), beside
// libswscale converting the same frame (bayer_rggb16le, bilinear, BT.601
// full range) to NV12 of the same size, both in this process under the same
// emulator, in alternating rounds.
//   isp_bench [FRAMES]   (frames per round, default 4)
#include <chrono>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libswscale/swscale.h>
}

#include "board/bench_rounds.h"
#include "../tests/isp_rig.h"

using namespace isp_rig;

int main(int argc, char** argv) {
    int frames = argc > 1 ? std::atoi(argv[1]) : 4;
    if (frames < 1) frames = 1;
    const uint32_t W = 1296, H = 976;
    sim::camera::Scene scene;
    sim::camera::SensorGeometry g;
    sim::camera::Exposure e;
    e.exposure_us = 12000;
    auto r0 = std::chrono::steady_clock::now();
    sim::isp::RawFrame f = scene.render(g, e);
    double render_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r0).count();

    Rig r;
    PipeRequest q;
    q.input = sim::kArenaSpare;
    q.pitch = W;
    q.a = Out{2, 640, 480, sim::kTiledBase, sim::tiled_view_base(sim::kTiled16), 16384, 32768};
    r.put_raw(q.input, f, q.pitch * 2);
    auto model = [&]() -> double {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            program_memory_pipeline(r, q);
            if (!r.wait_event(sim::isp::kEvResizerDone)) return -1;
            r.wr(sim::isp::kIspBase + sim::isp::IspTopModel::status_of(0), 0xFFFFFFFFu);
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
    };

    std::vector<uint16_t> raw16(f.pixels.size());
    for (size_t i = 0; i < raw16.size(); ++i) raw16[i] = uint16_t(f.pixels[i] << 6);
    std::vector<uint8_t> y(640 * 480), uv(640 * 240);
    SwsContext* sws = sws_getContext(int(W), int(H), AV_PIX_FMT_BAYER_RGGB16LE, 640, 480, AV_PIX_FMT_NV12, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    if (!sws) {
        std::fprintf(stderr, "isp_bench: libswscale refuses the conversion\n");
        return 1;
    }
    const int* coef = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(sws, coef, 1, coef, 1, 0, 1 << 16, 1 << 16);
    auto peer = [&]() -> double {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(raw16.data())};
            int src_stride[1] = {int(W * 2)};
            uint8_t* dst[2] = {y.data(), uv.data()};
            int dst_stride[2] = {640, 640};
            sws_scale(sws, src, src_stride, 0, int(H), dst, dst_stride);
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
    };

    std::vector<std::vector<double>> samples;
    if (!sim::run_rounds({model, peer}, sim::kBenchRounds, &samples)) {
        std::fprintf(stderr, "isp_bench: the model gave no frame\n");
        return 1;
    }
    sws_freeContext(sws);
    std::printf("1296 x 976 RAW10 to 640 x 480 NV12, %d frames a round (the scene's render: %.0f ms)\n", frames,
                render_ms);
    std::printf("ISP model   ");
    sim::print_figure("%.1f", sim::round_figure(samples[0]));
    std::printf(" ms/frame\nlibswscale  ");
    sim::print_figure("%.1f", sim::round_figure(samples[1]));
    std::printf(" ms/frame\nratio model/libswscale ");
    sim::print_figure("%.2f", sim::round_figure(sim::round_ratios(samples[0], samples[1])));
    std::printf("\n");
    return 0;
}
