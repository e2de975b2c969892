// The generator's continuous frame, measured against a peer in the same
// run: one kgenerator_process in continuous mode (tuning run, AEWB window,
// exposure, white balance, effects and the output steps) on a 36 x 128
// grid of grey paxel records, beside one per-frame cycle of the 3A front
// end (its AE/AWB entry, AF entry and status read) on the same records.
// Everything runs on one simulated AppM3, in-process, without a tuning
// database.
//
// Usage: kgen_frame_bench [frames per round]   (default 200)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "board/bench_rounds.h"
#include "fw_test.h"
#include "kgenerator.h"
#include "loop_harness.h"

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr uint32_t kH = 36, kV = 128;          // the statistics grid
constexpr uint32_t kPaxelW = 64, kPaxelH = 14;  // of a 2592 x 1944 frame
constexpr uint32_t kPixels = (kPaxelW / 4) * (kPaxelH / 2);

}  // namespace

int main(int argc, char** argv) {
    unsigned n = argc > 1 ? unsigned(strtoul(argv[1], nullptr, 0)) : 200;
    if (!n) n = 200;
    std::vector<std::vector<double>> figures;
    bool ok = false;
    uint32_t grid[2] = {0, 0};
    fwtest::Board b;
    bool ran = b.run([&] {
        // The paxel records both sides read: R, Gr, Gb, B sums, four words
        // not used, the unsaturated count.
        std::vector<uint16_t> paxels(size_t(kH) * kV * 10, 0);
        for (uint32_t k = 0; k < kH * kV; ++k) {
            for (int c = 0; c < 4; ++c) paxels[10 * k + c] = uint16_t(200 * kPixels);
            memcpy(&paxels[10 * k + 8], &kPixels, 4);
        }

        Cam3ASysServers sys{};
        KgenContext* g = nullptr;
        if (kgenerator_create(&g, &sys) != 0) return;
        KgenControlParams p{};
        p.mode = KGEN_MODE_CONTINUOUS;
        p.settings.general.flicker_avoidance = 50;
        p.flashHardware = 1;
        if (kgenerator_control(g, &p) != 0) return;
        KgenInput in{};
        in.frameWidth = 2592;
        in.frameHeight = 1944;
        in.statistics = {0, 0, 2592, 1944};
        in.hBinning = in.vBinning = 1;
        in.window.changed = 1;
        in.window.hCount = kH;
        in.window.vCount = kV;
        in.window.paxelWidth = kPaxelW;
        in.window.paxelHeight = kPaxelH;
        in.window.hIncrement = 4;
        in.window.vIncrement = 2;
        in.statisticsBuffer = uint32_t(uintptr_t(paxels.data()));
        in.statisticsPresent = 1;
        in.flashStep = -1;
        in.exposureTime = 20000;
        in.exposureWord = 256;
        auto out = std::make_unique<KgenOutput>();

        loop::Options o;
        o.stubFamilies = false;  // the image's own exposure and white-balance plug-ins, as the generator's
        loop::Harness h(o);
        if (!h.open()) return;
        Cam3AManagerContext* m = h.m();
        m->hw.output = {0, 0, 2592, 1944};
        h.start();
        grid[0] = m->isp.b1.hCount;
        grid[1] = m->isp.b1.vCount;
        std::vector<uint8_t> af(64 * 1024, 0);
        Cam2AStatus status{};
        uint16_t frame = 0;
        volatile uint32_t sink = 0;

        auto generator_side = [&]() -> double {
            double t0 = now_s();
            for (unsigned i = 0; i < n; ++i) {
                if (kgenerator_process(g, &in, out.get()) != 0) return -1;
                sink = sink + out->isp.wb.valid;
            }
            return (now_s() - t0) / n * 1e6;
        };
        auto front_end_side = [&]() -> double {
            double t0 = now_s();
            for (unsigned i = 0; i < n; ++i) {
                frame = frame >= 4095 ? 1 : uint16_t(frame + 1);
                m->hw.exposureValid = 0;
                m->aewbStats = {1, uint32_t(uintptr_t(paxels.data())), frame, 0, 0};
                m->afStats = {1, uint32_t(uintptr_t(af.data())), frame, i / 30, (i % 30) * 33333};
                cam3a_awb_stats_ready_handle_mono(h.handle);
                cam3a_af_stats_ready_handle_mono(h.handle);
                cam3a_read_status_handle_mono(h.handle, &status);
                if (status.af.status == 1 || status.af.status == 2) cam3a_stop_af_handle_mono(h.handle);
            }
            sink = sink + hal_ipipe_newest(h.ring())->sensorExposure;
            return (now_s() - t0) / n * 1e6;
        };
        ok = sim::run_rounds({generator_side, front_end_side}, sim::kBenchRounds, &figures);
        h.release();
        kgenerator_delete(&g);
    });
    if (!ran || !ok || figures.size() != 2) {
        fprintf(stderr, "benchmark did not complete\n");
        return 1;
    }
    printf("frames per round: %u; generator statistics %u x %u, front-end AE/AWB grid %u x %u\n", n, kH, kV,
           grid[0], grid[1]);
    printf("generator continuous frame:                  ");
    sim::print_figure("%.2f", sim::round_figure(figures[0]));
    printf(" us\n3A front end per-frame cycle:                ");
    sim::print_figure("%.2f", sim::round_figure(figures[1]));
    printf(" us\ngenerator frame / front-end cycle:           ");
    sim::print_figure("%.2f", sim::round_figure(sim::round_ratios(figures[0], figures[1])));
    printf("\n");
    return 0;
}
