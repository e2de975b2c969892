// The cost of one auto_exposure_process on a 36 x 128 grid, beside a plain
// double-precision weighted mean of the luminance of the same paxels in the
// same run, and their ratio: each side once untimed, then five timed
// rounds in turn; medians with their ranges. Run by hand:
//   qemu-arm -L /usr/arm-linux-gnueabihf ae_process_bench [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "board/bench_rounds.h"
#include "ae_fw.h"
#include "fw_test.h"

namespace {

// One random statistics frame and one input are built up front and reused by every call, so both
// timed sides read the same paxels and neither timing includes the setup. The grid's 36 x 128 =
// 4608 paxels are exactly AE_MAX_PAXELS, the capacity of the instance's own paxel and weight
// arrays.
constexpr uint32_t kH = 36, kV = 128, kPixels = 16;

// Each paxel takes ten uint16 values, of which the first four are read. Their factors add up to
// 256, so dividing by 256 x 4 x 16 leaves a quarter of the mean pixel value: four sums of 16383
// give about 255.98. The weights must not all be zero, since their sum is the divisor.
double weighted_mean(const std::vector<uint16_t>& rec, const std::vector<double>& w) {
    double s = 0, n = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        const uint16_t* p = &rec[10 * i];
        double y = (77.0 * p[0] + 75.0 * p[1] + 75.0 * p[2] + 29.0 * p[3]) / (256.0 * 4 * kPixels);
        s += w[i] * y;
        n += w[i];
    }
    return s / n;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    fwtest::Board b;
    b.run([&] {
        Cam3ASysServers s{};
        void* h = nullptr;
        auto_exposure_create(&h, &s);
        Cam3AExposureConfig c;
        memset(&c, 0, sizeof c);
        c.mainsFrequency = 2;
        // All ones selects automatic gain; the zero left by memset would be a gain of 0 tenths of
        // EV.
        c.manualAnalogGain = 0xFFFFFFFFu;
        auto_exposure_control(h, &c);
        // The fixed seed gives the same paxels on every run, which keeps runs comparable.
        std::mt19937 rng(3);
        std::vector<uint16_t> rec(size_t(kH) * kV * 10, 0);
        for (size_t i = 0; i < size_t(kH) * kV; ++i)
            for (int k = 0; k < 4; ++k) rec[10 * i + k] = uint16_t(rng() % (1024 * kPixels));
        std::vector<double> w(size_t(kH) * kV);
        for (size_t i = 0; i < w.size(); ++i) {
            uint32_t row = uint32_t(i / kH), col = uint32_t(i % kH);
            // The middle half of the grid in each direction counts three times: 64 rows x 18
            // columns, 1152 of the 4608 paxels.
            w[i] = (row >= 32 && row < 96 && col >= 9 && col < 27) ? 3 : 1;
        }
        AeInput in;
        memset(&in, 0, sizeof in);
        // The input carries the address as a 32-bit word, so rec must stay alive and unresized
        // while frames are processed.
        in.statistics = uint32_t(uintptr_t(rec.data()));
        in.hCount = kH;
        in.vCount = kV;
        in.pixelsPerPaxel = kPixels;
        in.exposureTime = 10000;
        for (uint32_t& g : in.wbGains) g = 256;
        in.sensorModeSensitivity = 256;
        AeOutput o;
        using clock = std::chrono::steady_clock;
        auto ae = [&] {
            auto t0 = clock::now();
            for (int f = 0; f < frames; ++f) auto_exposure_process(h, &in, &o);
            return std::chrono::duration<double, std::micro>(clock::now() - t0).count() / frames;
        };
        // Volatile accesses keep the compiler from dropping the mean, whose result is otherwise
        // unused.
        volatile double sink = 0;
        auto mean = [&] {
            auto t0 = clock::now();
            for (int f = 0; f < frames; ++f) sink = sink + weighted_mean(rec, w);
            return std::chrono::duration<double, std::micro>(clock::now() - t0).count() / frames;
        };
        sim::Compared r;
        sim::compare_rounds({ae, mean}, &r);
        std::printf("medians of %d rounds of %d frames a side, in turn, after an untimed round\n", sim::kBenchRounds,
                    frames);
        std::printf("auto_exposure_process, %u x %u paxels: %s us a frame\n", kH, kV,
                    sim::figure_text("%.1f", r.side[0]).c_str());
        std::printf("plain weighted mean (double) of the same paxels: %s us a frame\n",
                    sim::figure_text("%.1f", r.side[1]).c_str());
        std::printf("ratio: %s\n", sim::figure_text("%.2f", r.ratio(0, 1)).c_str());
        auto_exposure_delete(h);
    });
    return 0;
}
