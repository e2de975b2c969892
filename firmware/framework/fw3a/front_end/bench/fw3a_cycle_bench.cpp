// The 3A framework's per-frame cycle, measured against a peer in the same
// run: one cycle as the 3A provider runs it (the AE/AWB entry, the AF entry
// with its ring write, the status read) with the stand-in families on a
// 16 x 32 AE/AWB grid, beside a memcpy of one statistics buffer of the
// H3A engine's size. Everything runs on one simulated AppM3, in-process.
//
// Usage: fw3a_cycle_bench [cycles per round]   (default 200)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/bench_rounds.h"
#include "fw_test.h"
#include "loop_harness.h"

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    unsigned n = argc > 1 ? unsigned(strtoul(argv[1], nullptr, 0)) : 200;
    if (!n) n = 200;
    std::vector<std::vector<double>> figures;
    bool ok = false;
    uint32_t grid[2] = {0, 0};
    fwtest::Board b;
    bool ran = b.run([&] {
        loop::Harness h;
        if (!h.open()) return;
        Cam3AManagerContext* m = h.m();
        m->hw.output = {0, 0, 1280, 960};
        h.start();
        grid[0] = m->isp.b1.hCount;
        grid[1] = m->isp.b1.vCount;
        // A mid-grey frame's paxel records and an AF buffer.
        std::vector<StubAewbPaxel> aewb(size_t(grid[0]) * grid[1]);
        uint32_t cells = m->exposure.input.pixelsPerPaxel;
        for (StubAewbPaxel& p : aewb) {
            for (int k = 0; k < 4; ++k) p.acc[k] = uint16_t(200 * cells);
            p.unsaturated = cells;
        }
        std::vector<uint8_t> af(64 * 1024, 0);
        std::vector<uint8_t> src(DRIVER_SCM_BUFFER_SIZE, 0x3C), dst(DRIVER_SCM_BUFFER_SIZE);
        Cam2AStatus status{};
        uint16_t frame = 0;
        volatile uint32_t sink = 0;
        auto cycle_side = [&]() -> double {
            double t0 = now_s();
            for (unsigned i = 0; i < n; ++i) {
                frame = frame >= 4095 ? 1 : uint16_t(frame + 1);
                m->hw.exposureValid = 0;
                m->aewbStats = {1, uint32_t(uintptr_t(aewb.data())), frame, 0, 0};
                m->afStats = {1, uint32_t(uintptr_t(af.data())), frame, i / 30, (i % 30) * 33333};
                cam3a_awb_stats_ready_handle_mono(h.handle);
                cam3a_af_stats_ready_handle_mono(h.handle);
                cam3a_read_status_handle_mono(h.handle, &status);
                if (status.af.status == 1 || status.af.status == 2) cam3a_stop_af_handle_mono(h.handle);
            }
            sink = sink + hal_ipipe_newest(h.ring())->sensorExposure;
            return (now_s() - t0) / n * 1e6;
        };
        auto memcpy_side = [&]() -> double {
            double t0 = now_s();
            for (unsigned i = 0; i < n; ++i) {
                src[i % src.size()] = uint8_t(i);
                memcpy(dst.data(), src.data(), src.size());
                sink = sink + dst[(i * 7) % dst.size()];
            }
            return (now_s() - t0) / n * 1e6;
        };
        ok = sim::run_rounds({cycle_side, memcpy_side}, sim::kBenchRounds, &figures);
        h.release();
    });
    if (!ran || !ok || figures.size() != 2) {
        fprintf(stderr, "benchmark did not complete\n");
        return 1;
    }
    printf("cycles and copies per round: %u, AE/AWB grid %u x %u\n", n, grid[0], grid[1]);
    printf("per-frame cycle (both entries, status read, ring write): ");
    sim::print_figure("%.2f", sim::round_figure(figures[0]));
    printf(" us\nmemcpy of one statistics buffer (%u bytes):         ", unsigned(DRIVER_SCM_BUFFER_SIZE));
    sim::print_figure("%.2f", sim::round_figure(figures[1]));
    printf(" us\ncycle / statistics-buffer memcpy:                        ");
    sim::print_figure("%.2f", sim::round_figure(sim::round_ratios(figures[0], figures[1])));
    printf("\n");
    return 0;
}
