// SetConfig transactions of the camera (begin, one set, commit with four
// registered clients validating and applying) beside memcpy of the
// 13584-byte configuration tree as many times as one transaction copies it
// (the snapshot at begin, the new configuration at commit), in the same
// process under the same qemu-arm, on a simulated AppM3. Both sides are
// warmed, then measured in turn; each figure is the median of the rounds.
// Run by hand:
//   qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/lib cam_config_bench
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "board/bench_rounds.h"
#include "cam_manager_fixture.h"
#include "fw_test.h"

using namespace camtest;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTransactions = 2000;
constexpr int kCopiesPerTransaction = 2;

volatile uint32_t g_sink;

}  // namespace

int main() {
    fwtest::Board b;
    b.translate();
    std::vector<std::vector<double>> samples;
    bool ok = false;
    int failures = 0;
    b.run([&] {
        Camera cam;
        if (!cam.open(4)) return;
        std::vector<uint8_t> s = structure(16);
        std::vector<uint8_t> src(CAM_CONFIG_TREE_SIZE, 0x5A), dst(CAM_CONFIG_TREE_SIZE);
        auto transactions = [&] {
            const auto t0 = Clock::now();
            for (int i = 0; i < kTransactions; ++i) {
                wr(s.data(), 12, uint32_t(40 + (i & 15)));
                if (cam.set_config(0x07000015, s.data()) != OMX_ErrorNone) ++failures;
            }
            return kTransactions / std::chrono::duration<double>(Clock::now() - t0).count();
        };
        auto copies = [&] {
            const auto t0 = Clock::now();
            for (int i = 0; i < kTransactions; ++i)
                for (int k = 0; k < kCopiesPerTransaction; ++k) {
                    src[size_t(i) % CAM_CONFIG_TREE_SIZE] = uint8_t(i);
                    memcpy(dst.data(), src.data(), CAM_CONFIG_TREE_SIZE);
                    g_sink = g_sink + dst[size_t(k)];
                }
            return kTransactions / std::chrono::duration<double>(Clock::now() - t0).count();
        };
        ok = sim::run_rounds({transactions, copies}, sim::kBenchRounds, &samples) && failures == 0;
        cam.close();
    });
    if (!ok) {
        printf("benchmark failed (%d transactions refused)\n%s", failures, b.console().c_str());
        return 1;
    }
    const sim::RoundFigure ours = sim::round_figure(samples[0]), peer = sim::round_figure(samples[1]);
    const sim::RoundFigure ratio = sim::round_figure(sim::round_ratios(samples[0], samples[1]));
    printf("SetConfig transactions, 4 clients: ");
    sim::print_figure("%.0f", ours);
    printf(" per second\nmemcpy of the tree x%d:            ", kCopiesPerTransaction);
    sim::print_figure("%.0f", peer);
    printf(" per second\nratio transactions / copies:        ");
    sim::print_figure("%.3f", ratio);
    printf("\n");
    return 0;
}
