// The two-camera framework's exposure, white-balance and focus steps,
// measured against a peer in the same run: each step's microseconds per
// frame in a two-camera framework beside the same step in a one-camera
// framework, both on the build's own plug-ins and fed the same grey scene
// (the second camera 20 % darker), with the ratio. The steps are timed
// between the events the framework records around them (exposure 0x8006 to
// 0x8007, white balance 0x8002 to 0x8003, the focus entry 0x8004 to
// 0x8005), which the benchmark takes by wrapping the event recorder. The
// focus rounds run with a focus search started (and started again when it
// ends), while the exposure and white-balance rounds run without one, since
// those steps stand still while the lens searches. The focus step of the
// two-camera framework is its own two-camera plug-in, searching both
// lenses; every camera's AF statistics buffer is a fresh copy of the same
// paxels each frame (the step packs an odd grid's rows in place, so a
// buffer shared by both cameras or kept from frame to frame would be packed
// again). A focus round's frames come a frame period of board time apart
// (the lens tasks answer meanwhile), with that board time as their time
// stamp. Without a lens device (the moves are dropped) and on this flat
// texture a search of either build ends, failed, after four frames; the
// searches line prints how many ended and succeeded, so that a change in
// the search's road shows beside the figures. Everything runs on one
// simulated AppM3, in-process.
//
// Usage: fw3a_stereo_cycle_bench [frames per round]   (default 100)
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
#include "iss_profile.h"
#include "thalos.h"
#include "vkmm_osal.h"

extern "C" void __real_ISS_ProfileLog2(uint32_t nEvent, uint32_t nArg1);

namespace {

enum Step { kExposure, kBalance, kFocus, kSteps };

// Host seconds spent in each step since the accumulators were cleared.
double g_stepSeconds[kSteps];
double g_stepStart[kSteps];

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

extern "C" void __wrap_ISS_ProfileLog2(uint32_t nEvent, uint32_t nArg1) {
    double t = now_s();
    switch (nEvent) {
        case 0x8006: g_stepStart[kExposure] = t; break;
        case 0x8007: g_stepSeconds[kExposure] += t - g_stepStart[kExposure]; break;
        case 0x8002: g_stepStart[kBalance] = t; break;
        case 0x8003: g_stepSeconds[kBalance] += t - g_stepStart[kBalance]; break;
        case 0x8004: g_stepStart[kFocus] = t; break;
        case 0x8005: g_stepSeconds[kFocus] += t - g_stepStart[kFocus]; break;
        default: break;
    }
    __real_ISS_ProfileLog2(nEvent, nArg1);
}

int main(int argc, char** argv) {
    unsigned n = argc > 1 ? unsigned(strtoul(argv[1], nullptr, 0)) : 100;
    if (!n) n = 100;
    // steps[build][step]: one figure per round, warm-up first; build 0 is
    // the two-camera framework, 1 the one-camera one.
    std::vector<double> steps[2][kSteps];
    std::vector<std::vector<double>> totals;
    // Focus rounds: the searches that ended in each, and of them the ones
    // that succeeded (status 2), per build; warm-up first.
    std::vector<double> searches[2], succeeded[2];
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
        std::vector<uint8_t> stereoStats[2], af(64 * 1024, 0), afCam[3];
        for (uint32_t k = 0; k < 2; ++k) {
            cam3a_camera_stereo(pair, k, &cams[k]);
            set_sensor(*cams[k].hw);
        }
        Cam3AManagerContext* m = mono->manager;
        set_sensor(m->hw);
        cam3a_start_aewb_handle_stereo(pair);
        cam3a_start_aewb_handle_mono(mono);
        Cam3AStereoManagerContext* sm = *reinterpret_cast<Cam3AStereoManagerContext**>(pair);
        grids[0][0] = sm->cameras[0].isp.b1.hCount;
        grids[0][1] = sm->cameras[0].isp.b1.vCount;
        grids[1][0] = m->isp.b1.hCount;
        grids[1][1] = m->isp.b1.vCount;
        for (uint32_t k = 0; k < 2; ++k)
            stereoStats[k] = paxels(grids[0][0] * grids[0][1], uint16_t(k ? 48 * 64 : 60 * 64), 64);
        std::vector<uint8_t> monoStats = paxels(grids[1][0] * grids[1][1], uint16_t(60 * 64), 64);
        // The focus rounds' sharpness: a little texture so that the search
        // has something to climb.
        for (size_t i = 0; i < af.size(); ++i) af[i] = uint8_t((i * 37) >> 3);
        uint16_t frame = 0;
        volatile uint32_t sink = 0;
        // A focus round's frame comes a frame period of board time after the
        // last, so that the lens tasks answer the moves meanwhile, and its
        // AF statistics carry the board time of their end (the lens checks
        // compare them with the moves' times). The sleep lies outside the
        // timed steps.
        uint32_t afSeconds = 0, afMicroseconds = 0;
        bool searching = false;
        auto next_frame = [&] {
            frame = frame >= 4095 ? 1 : uint16_t(frame + 1);
            if (searching) Thalos_TaskSleep(33);
            const uint32_t us = uint32_t(VKMM_OSAL_GetTimeInUnits(1000000u));
            afSeconds = us / 1000000u;
            afMicroseconds = us % 1000000u;
        };
        auto stereo_frame = [&] {
            next_frame();
            for (uint32_t k = 0; k < 2; ++k) {
                cams[k].hw->exposureValid = 0;
                *cams[k].aewbStats = {1, uint32_t(uintptr_t(stereoStats[k].data())), frame, 0, 0};
                afCam[k] = af;
                *cams[k].afStats = {1, uint32_t(uintptr_t(afCam[k].data())), frame, afSeconds, afMicroseconds};
            }
            cam3a_awb_stats_ready_handle_stereo(pair);
            cam3a_af_stats_ready_handle_stereo(pair);
            Cam2AStatus st[2];
            cam3a_read_status_handle_stereo(pair, &st[0], &st[1]);
            sink = sink + st[1].ae.exposure_time;
            return st[0].af.status;
        };
        auto mono_frame = [&] {
            next_frame();
            m->hw.exposureValid = 0;
            m->aewbStats = {1, uint32_t(uintptr_t(monoStats.data())), frame, 0, 0};
            afCam[2] = af;
            m->afStats = {1, uint32_t(uintptr_t(afCam[2].data())), frame, afSeconds, afMicroseconds};
            cam3a_awb_stats_ready_handle_mono(mono);
            cam3a_af_stats_ready_handle_mono(mono);
            Cam2AStatus st;
            cam3a_read_status_handle_mono(mono, &st);
            sink = sink + st.ae.exposure_time;
            return st.af.status;
        };
        // One round of one build: `focus` runs it with a search going. The
        // figure returned is the whole frame's microseconds; each step's
        // goes to steps[build].
        auto round = [&](int build, bool focus) -> double {
            for (double& t : g_stepSeconds) t = 0;
            if (focus) build ? cam3a_start_af_handle_mono(mono) : cam3a_start_af_handle_stereo(pair);
            unsigned ended = 0, good = 0;
            searching = focus;
            double t0 = now_s();
            for (unsigned i = 0; i < n; ++i) {
                uint32_t af_status = build ? mono_frame() : stereo_frame();
                if (focus && af_status != 0) {
                    ++ended;
                    good += af_status == AFFW_STATUS_SUCCESS;
                    // A search asked for on the round's last frame would
                    // not have started when the round stops focus, and
                    // would run on into the next round.
                    if (i + 1 == n) continue;
                    // Finished (either way): search again.
                    build ? cam3a_stop_af_handle_mono(mono) : cam3a_stop_af_handle_stereo(pair);
                    build ? cam3a_start_af_handle_mono(mono) : cam3a_start_af_handle_stereo(pair);
                }
            }
            double total = (now_s() - t0) / n * 1e6;
            if (focus) {
                build ? cam3a_stop_af_handle_mono(mono) : cam3a_stop_af_handle_stereo(pair);
                steps[build][kFocus].push_back(g_stepSeconds[kFocus] / n * 1e6);
                searches[build].push_back(ended);
                succeeded[build].push_back(good);
            } else {
                steps[build][kExposure].push_back(g_stepSeconds[kExposure] / n * 1e6);
                steps[build][kBalance].push_back(g_stepSeconds[kBalance] / n * 1e6);
            }
            return total;
        };
        ok = sim::run_rounds({[&] { return round(0, false); }, [&] { return round(1, false); },
                              [&] { return round(0, true); }, [&] { return round(1, true); }},
                             sim::kBenchRounds, &totals);
        cam3a_stop_aewb_handle_mono(mono);
        cam3a_stop_aewb_handle_stereo(pair);
        cam3a_release_manager_mono(mono);
        cam3a_release_manager_stereo(pair);
    });
    if (!ran || !ok || totals.size() != 4) {
        fprintf(stderr, "benchmark did not complete\n");
        return 1;
    }
    // Drop each step's warm-up figure.
    for (auto& build : steps)
        for (auto& v : build)
            if (!v.empty()) v.erase(v.begin());
    for (auto* v : {&searches[0], &searches[1], &succeeded[0], &succeeded[1]})
        if (!v->empty()) v->erase(v->begin());
    printf("frames per round: %u, AE/AWB grids %u x %u (two cameras), %u x %u (one camera)\n", n, grids[0][0],
           grids[0][1], grids[1][0], grids[1][1]);
    const char* names[kSteps] = {"exposure step     ", "white-balance step", "focus entry       "};
    for (int k = 0; k < kSteps; ++k) {
        printf("%s  two cameras ", names[k]);
        sim::print_figure("%.2f", sim::round_figure(steps[0][k]));
        printf(" us, one camera ");
        sim::print_figure("%.2f", sim::round_figure(steps[1][k]));
        printf(" us, two / one ");
        sim::print_figure("%.2f", sim::round_figure(sim::round_ratios(steps[0][k], steps[1][k])));
        printf("\n");
    }
    printf("focus searches ended per round  two cameras ");
    sim::print_figure("%.0f", sim::round_figure(searches[0]));
    printf(" (succeeded ");
    sim::print_figure("%.0f", sim::round_figure(succeeded[0]));
    printf("), one camera ");
    sim::print_figure("%.0f", sim::round_figure(searches[1]));
    printf(" (succeeded ");
    sim::print_figure("%.0f", sim::round_figure(succeeded[1]));
    printf(")\n");
    printf("whole frame (no search)  two cameras ");
    sim::print_figure("%.2f", sim::round_figure(totals[0]));
    printf(" us, one camera ");
    sim::print_figure("%.2f", sim::round_figure(totals[1]));
    printf(" us, two / one ");
    sim::print_figure("%.2f", sim::round_figure(sim::round_ratios(totals[0], totals[1])));
    printf("\n");
    return 0;
}
