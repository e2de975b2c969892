// One flicker decide (eight 256-point spectra of four banded grids) beside
// FFTW computing the same eight spectra from the same profiles, in the same
// run: each side once untimed, then five timed rounds in turn; medians with
// their ranges. Run by hand: qemu-arm -L /usr/arm-linux-gnueabihf afd_decide_bench [rounds]
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "board/bench_rounds.h"
#include "afd.h"

namespace {

double now_us() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 200;
    std::unique_ptr<AfdDetectState> s(new AfdDetectState);
    memset(s.get(), 0, sizeof *s);
    afd_core_setup(s.get(), 3000, 34, 75);
    std::vector<uint16_t> g[4];
    for (int k = 0; k < 4; ++k) {
        g[k].assign(AFD_ROWS * AFD_COLS * 4, 0);
        for (uint32_t r = 0; r < AFD_ROWS; ++r)
            for (uint32_t c = 0; c < AFD_COLS; ++c) {
                double v = 20000 * (k % 2 ? 1 + 0.05 * std::cos(2 * M_PI * 100 * r / 980.0) : 1);
                uint16_t* cell = &g[k][4 * (r * AFD_COLS + c)];
                cell[0] = cell[1] = cell[2] = uint16_t(v);
            }
    }
    // The decide, with its four accumulations redone each round (they are
    // not timed) since the decide rescales the history.
    uint8_t result = 0;
    auto ours = [&] {
        double t = 0;
        for (int i = 0; i < rounds; ++i) {
            for (int k = 0; k < 4; ++k) afd_core_run(s.get(), g[k].data(), 256, 0);
            double t0 = now_us();
            result = afd_core_run(s.get(), nullptr, 256, 1);
            t += now_us() - t0;
        }
        return t / rounds;
    };
    // FFTW on the eight windowed profiles the decide leaves behind.
    fftw_complex* in = fftw_alloc_complex(256);
    fftw_complex* out = fftw_alloc_complex(256);
    fftw_plan plan = fftw_plan_dft_1d(256, in, out, FFTW_FORWARD, FFTW_MEASURE);
    double sink = 0;
    auto peer = [&] {
        double t0 = now_us();
        for (int i = 0; i < rounds; ++i)
            for (int q = 0; q < 8; ++q) {
                for (uint32_t n = 0; n < 256; ++n) {
                    in[n][0] = n < AFD_ROWS ? afd_window_table[n] * double(s->profiles[q][n]) / 32768.0 : 0;
                    in[n][1] = 0;
                }
                fftw_execute(plan);
                for (uint32_t n = 0; n < 256; ++n) sink += out[n][0] * out[n][0] + out[n][1] * out[n][1];
            }
        return (now_us() - t0) / rounds;
    };
    sim::Compared f;
    sim::compare_rounds({ours, peer}, &f);
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    printf("medians of %d rounds of %d decides a side, in turn, after an untimed round\n", sim::kBenchRounds, rounds);
    printf("flicker decide (8 x 256-point spectra): %s us; FFTW, the same 8 spectra: %s us; ratio %s "
           "(result %u, %g)\n",
           sim::figure_text("%.1f", f.side[0]).c_str(), sim::figure_text("%.1f", f.side[1]).c_str(),
           sim::figure_text("%.2f", f.ratio(0, 1)).c_str(), unsigned(result), sink > 0 ? 1.0 : 0.0);
    return 0;
}
