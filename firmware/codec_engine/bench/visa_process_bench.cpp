// Process calls per second through VIDDEC3_process (checked mode,
// activation under the scratch group's lock, resource activation) on a
// codec whose process does nothing, beside direct calls of that codec's
// process function, measured in the same run: each side once untimed,
// then five timed rounds in turn; medians with their ranges.
// Usage: visa_process_bench [CALLS]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "board/bench_rounds.h"
#include "test_codecs.h"

namespace {

double per_second(long n, std::chrono::steady_clock::duration d) {
    double s = std::chrono::duration<double>(d).count();
    return s > 0 ? n / s : 0;
}

} // namespace

int main(int argc, char** argv) {
    long calls = argc > 1 ? std::atol(argv[1]) : 200000;
    sim::Compared f, res;
    tc::reset_all();
    fwtest::Board board;
    bool ran = board.run([&] {
        tc::up();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        VIDDEC3_Params p{};
        p.size = sizeof p;
        VIDDEC3_Handle nop = VIDDEC3_create(e, "nopdec", &p);
        VIDDEC3_InArgs in{sizeof in, 0, 1};
        VIDDEC3_OutArgs out{};
        out.size = sizeof out;
        if (nop == nullptr) return;

        auto* fx = reinterpret_cast<IVIDDEC3_Fxns*>(VISA_getAlgFxns(nop));
        IALG_Handle alg = VISA_getAlgHandle(nop);
        int32_t sink = 0;
        sim::compare_rounds({[&] {
                                 auto t0 = std::chrono::steady_clock::now();
                                 for (long i = 0; i < calls; i++) sink += fx->process(alg, nullptr, nullptr, &in, &out);
                                 return per_second(calls, std::chrono::steady_clock::now() - t0);
                             },
                             [&] {
                                 auto t0 = std::chrono::steady_clock::now();
                                 for (long i = 0; i < calls; i++)
                                     sink += VIDDEC3_process(nop, nullptr, nullptr, &in, &out);
                                 return per_second(calls, std::chrono::steady_clock::now() - t0);
                             }},
                            &f);
        VIDDEC3_delete(nop);

        // The test decoder with one resource: resource activation and
        // deactivation around each call as well (its process records the
        // call, so it is not free either; its direct figure is not shown).
        VIDDEC3_Handle dec = VIDDEC3_create(e, "mvxhd_h264dec", &p);
        long n = calls / 10;
        sim::compare_rounds({[&] {
                                 auto t0 = std::chrono::steady_clock::now();
                                 for (long i = 0; i < n; i++) {
                                     sink += VIDDEC3_process(dec, nullptr, nullptr, &in, &out);
                                     tc::calls().clear();
                                 }
                                 return per_second(n, std::chrono::steady_clock::now() - t0);
                             }},
                            &res);
        VIDDEC3_delete(dec);
        Engine_close(e);
        if (sink == 12345) std::printf("\n");
    });
    if (!ran) {
        std::printf("visa_process_bench: the board halted: %s\n", board.status().reason.c_str());
        return 1;
    }
    std::printf("visa_process_bench: %ld calls of a process that does nothing a round; medians of %d rounds in "
                "turn after an untimed round\n",
                calls, sim::kBenchRounds);
    std::printf("  direct calls of the codec's process:   %s calls/s\n", sim::figure_text("%.0f", f.side[0]).c_str());
    std::printf("  VIDDEC3_process (checked, activation): %s calls/s\n", sim::figure_text("%.0f", f.side[1]).c_str());
    std::printf("  ratio direct / VIDDEC3_process:        %s\n", sim::figure_text("%.1f", f.ratio(0, 1)).c_str());
    std::printf("  VIDDEC3_process with a resource:       %s calls/s (recording test decoder, %ld calls a round)\n",
                sim::figure_text("%.0f", res.side[0]).c_str(), calls / 10);
    return 0;
}
