// Process calls per second through VIDDEC3_process (checked mode,
// activation under the scratch group's lock, resource activation) on a
// codec whose process does nothing, beside direct calls of that codec's
// process function, measured in the same run.
// Usage: visa_process_bench [CALLS]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "test_codecs.h"

namespace {

double per_second(long n, std::chrono::steady_clock::duration d) {
    double s = std::chrono::duration<double>(d).count();
    return s > 0 ? n / s : 0;
}

} // namespace

int main(int argc, char** argv) {
    long calls = argc > 1 ? std::atol(argv[1]) : 200000;
    double viaVisa = 0, direct = 0, viaVisaRes = 0;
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
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < calls; i++) sink += fx->process(alg, nullptr, nullptr, &in, &out);
        auto t1 = std::chrono::steady_clock::now();
        for (long i = 0; i < calls; i++) sink += VIDDEC3_process(nop, nullptr, nullptr, &in, &out);
        auto t2 = std::chrono::steady_clock::now();
        direct = per_second(calls, t1 - t0);
        viaVisa = per_second(calls, t2 - t1);
        VIDDEC3_delete(nop);

        // The test decoder with one resource: resource activation and
        // deactivation around each call as well (its process records the
        // call, so it is not free either; its direct figure is not shown).
        VIDDEC3_Handle dec = VIDDEC3_create(e, "mvxhd_h264dec", &p);
        long n = calls / 10;
        auto t3 = std::chrono::steady_clock::now();
        for (long i = 0; i < n; i++) {
            sink += VIDDEC3_process(dec, nullptr, nullptr, &in, &out);
            tc::calls().clear();
        }
        auto t4 = std::chrono::steady_clock::now();
        viaVisaRes = per_second(n, t4 - t3);
        VIDDEC3_delete(dec);
        Engine_close(e);
        if (sink == 12345) std::printf("\n");
    });
    if (!ran) {
        std::printf("visa_process_bench: the board halted: %s\n", board.status().reason.c_str());
        return 1;
    }
    std::printf("visa_process_bench: %ld calls of a process that does nothing\n", calls);
    std::printf("  direct calls of the codec's process:   %12.0f calls/s\n", direct);
    std::printf("  VIDDEC3_process (checked, activation): %12.0f calls/s\n", viaVisa);
    std::printf("  ratio direct / VIDDEC3_process:        %12.1f\n", viaVisa > 0 ? direct / viaVisa : 0.0);
    std::printf("  VIDDEC3_process with a resource:       %12.0f calls/s (recording test decoder)\n", viaVisaRes);
    return 0;
}
