// The two-camera framework's per-frame cycle, measured against a peer in
// the same run: one two-camera cycle as the provider runs it (the AE/AWB
// entry, the AF entry with both rings' writes, both statuses) beside one
// cycle of a one-camera framework, both on the build's own exposure,
// white-balance and focus plug-ins and fed the same grey scene (the second
// camera 20 % darker). The ratio is what the second camera costs on top of
// the first. Everything runs on one simulated AppM3, in-process.
//
// Usage: fw3a_stereo_cycle_bench [cycles per round]   (default 100)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/bench_rounds.h"
#include "cam3a_front_end.h"
#include "cam3a_fw_handle.h"
#include "cam3a_manager_stereo.h"
#include "fw_test.h"

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A grey scene's AE/AWB paxel records (R, Gr, Gb, B accumulators and the
// unsaturated count) for a grid of `n` paxels.
std::vector<uint8_t> paxels(uint32_t n, uint16_t level, uint32_t pixels) {
    std::vector<uint8_t> v(size_t(n) * 20, 0);
    for (uint32_t k = 0; k < n; ++k) {
        uint16_t acc[4] = {level, level, level, level};
        memcpy(&v[20 * k], acc, sizeof acc);
        memcpy(&v[20 * k + 16], &pixels, 4);
    }
    return v;
}

void set_sensor(Cam3AHwState& hw) {
    hw.rectA = {0, 0, 1296, 976};
    hw.output = {0, 0, 1280, 960};
    hw.crop = hw.output;
    hw.format = hw.output;
    hw.rectC = {0, 0, 1, 1};
    hw.modeTiming = 256;
    hw.lineTime = 3000;
    hw.pixelClock = 48000000;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned n = argc > 1 ? unsigned(strtoul(argv[1], nullptr, 0)) : 100;
    if (!n) n = 100;
    std::vector<std::vector<double>> figures;
    bool ok = false;
    uint32_t grids[2][2] = {};
    fwtest::Board b;
    bool ran = b.run([&] {
        Cam3AStereoFwHandle* pair = nullptr;
        Cam3AFwHandle* mono = nullptr;
        if (cam3a_framework_init_stereo("Benchl", "Benchr", &pair, HAL_NO_DEVICE, HAL_NO_DEVICE, nullptr) != 0) return;
        if (cam3a_framework_init_mono("Benchm", &mono, HAL_NO_DEVICE, nullptr) != 0) {
            cam3a_release_manager_stereo(pair);
            return;
        }
        Cam3AStereoCamera cams[2];
        std::vector<uint8_t> stereoStats[2], af(64 * 1024, 0);
        for (uint32_t k = 0; k < 2; ++k) {
            cam3a_camera_stereo(pair, k, &cams[k]);
            set_sensor(*cams[k].hw);
        }
        Cam3AManagerContext* m = mono->manager;
        set_sensor(m->hw);
        cam3a_start_aewb_handle_stereo(pair);
        cam3a_start_aewb_handle_mono(mono);
        Cam3AStereoManagerContext* sm = *reinterpret_cast<Cam3AStereoManagerContext**>(pair);
        for (uint32_t k = 0; k < 2; ++k) {
            grids[0][k] = k ? sm->cameras[0].isp.b1.vCount : sm->cameras[0].isp.b1.hCount;
            grids[1][k] = k ? m->isp.b1.vCount : m->isp.b1.hCount;
        }
        for (uint32_t k = 0; k < 2; ++k)
            stereoStats[k] = paxels(grids[0][0] * grids[0][1], uint16_t(k ? 48 * 64 : 60 * 64), 64);
        std::vector<uint8_t> monoStats = paxels(grids[1][0] * grids[1][1], uint16_t(60 * 64), 64);
        uint16_t frame = 0;
        volatile uint32_t sink = 0;
        auto next_frame = [&] { frame = frame >= 4095 ? 1 : uint16_t(frame + 1); };
        auto stereo_side = [&]() -> double {
            double t0 = now_s();
            for (unsigned i = 0; i < n; ++i) {
                next_frame();
                for (uint32_t k = 0; k < 2; ++k) {
                    cams[k].hw->exposureValid = 0;
                    *cams[k].aewbStats = {1, uint32_t(uintptr_t(stereoStats[k].data())), frame, 0, 0};
                    *cams[k].afStats = {1, uint32_t(uintptr_t(af.data())), frame, i / 30, (i % 30) * 33333};
                }
                cam3a_awb_stats_ready_handle_stereo(pair);
                cam3a_af_stats_ready_handle_stereo(pair);
                Cam2AStatus st[2];
                cam3a_read_status_handle_stereo(pair, &st[0], &st[1]);
                sink = sink + st[1].ae.exposure_time;
            }
            sink = sink + hal_ipipe_newest(cams[1].ring)->sensorExposure;
            return (now_s() - t0) / n * 1e6;
        };
        auto mono_side = [&]() -> double {
            double t0 = now_s();
            for (unsigned i = 0; i < n; ++i) {
                next_frame();
                m->hw.exposureValid = 0;
                m->aewbStats = {1, uint32_t(uintptr_t(monoStats.data())), frame, 0, 0};
                m->afStats = {1, uint32_t(uintptr_t(af.data())), frame, i / 30, (i % 30) * 33333};
                cam3a_awb_stats_ready_handle_mono(mono);
                cam3a_af_stats_ready_handle_mono(mono);
                Cam2AStatus st;
                cam3a_read_status_handle_mono(mono, &st);
                sink = sink + st.ae.exposure_time;
            }
            return (now_s() - t0) / n * 1e6;
        };
        ok = sim::run_rounds({stereo_side, mono_side}, sim::kBenchRounds, &figures);
        cam3a_stop_aewb_handle_mono(mono);
        cam3a_stop_aewb_handle_stereo(pair);
        cam3a_release_manager_mono(mono);
        cam3a_release_manager_stereo(pair);
    });
    if (!ran || !ok || figures.size() != 2) {
        fprintf(stderr, "benchmark did not complete\n");
        return 1;
    }
    printf("cycles per round: %u, AE/AWB grids %u x %u (two cameras), %u x %u (one camera)\n", n, grids[0][0],
           grids[0][1], grids[1][0], grids[1][1]);
    printf("two-camera cycle (both entries, both statuses, two ring writes): ");
    sim::print_figure("%.2f", sim::round_figure(figures[0]));
    printf(" us\none-camera cycle (both entries, status, one ring write):        ");
    sim::print_figure("%.2f", sim::round_figure(figures[1]));
    printf(" us\ntwo-camera cycle / one-camera cycle:                             ");
    sim::print_figure("%.2f", sim::round_figure(sim::round_ratios(figures[0], figures[1])));
    printf("\n");
    return 0;
}
