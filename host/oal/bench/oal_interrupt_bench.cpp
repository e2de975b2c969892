// Interrupt round trips through the kernel adaptation layer per second: a
// device model raises its chip line, core 0's kernel thread takes the
// interrupt through OEMInterruptHandler and signals the SYSINTR's event, the
// driver thread wakes, lowers the line, calls InterruptDone (which enables
// the interrupt at the distributor again) and has the device interrupt once
// more. Measured in the same run as a plain ping-pong of two threads over
// two events, each round trip of which has the same two hand-overs. Each
// side runs once untimed, then five timed rounds in turn; medians with
// their ranges.
//
// Usage: oal_interrupt_bench [round trips]   (default 20000)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "board/bench_rounds.h"
#include "board/board.h"
#include "soc/host_devices.h"
#include "wince/oal_harness.h"

namespace {

constexpr int kLine = 112;  // chip line 112: IRQ 144

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Bench {
    sim::Board* board;
    unsigned n;
    DWORD sysintr = 0;
    HANDLE event = nullptr;
    unsigned done = 0;
    HANDLE a = nullptr, b = nullptr;  // the ping-pong's events
    unsigned pings = 0;
};

DWORD driver_thread(LPVOID p) {
    auto* bn = static_cast<Bench*>(p);
    sim::HostDevices& dev = *bn->board->host_devices();
    dev.set_line(kLine, true);
    for (unsigned i = 0; i < bn->n; ++i) {
        if (WaitForSingleObject(bn->event, INFINITE) != WAIT_OBJECT_0) break;
        dev.set_line(kLine, false);
        InterruptDone(bn->sysintr);
        ++bn->done;
        if (i + 1 < bn->n) dev.set_line(kLine, true);
    }
    return 0;
}

DWORD ping_thread(LPVOID p) {
    auto* bn = static_cast<Bench*>(p);
    for (unsigned i = 0; i < bn->n; ++i) {
        SetEvent(bn->a);
        WaitForSingleObject(bn->b, INFINITE);
        ++bn->pings;
    }
    return 0;
}

DWORD pong_thread(LPVOID p) {
    auto* bn = static_cast<Bench*>(p);
    for (unsigned i = 0; i < bn->n; ++i) {
        WaitForSingleObject(bn->a, INFINITE);
        SetEvent(bn->b);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned n = argc > 1 ? unsigned(strtoul(argv[1], nullptr, 0)) : 20000;
    sim::Board board;
    sim::ActiveScope scope(board.clock(), "bench");
    wince::Kernel k(board.clock());
    wince::KernelHarness h(k, board);
    std::string err;
    if (!h.boot(OAL_MODULE, &err)) {
        fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    board.run_until([&] { return h.booted(); });
    Bench bn{&board, n};

    bn.a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    bn.b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    uint32_t irq = kLine + 32;
    DWORD ret = 0;
    if (!KernelIoControl(0x1010098, &irq, 4, &bn.sysintr, 4, &ret)) {
        fprintf(stderr, "no SYSINTR for IRQ %u\n", irq);
        return 1;
    }
    bn.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!InterruptInitialize(bn.sysintr, bn.event, nullptr, 0)) {
        fprintf(stderr, "InterruptInitialize failed\n");
        return 1;
    }

    // The interrupt road: round trips per second of one round (negative
    // when it did not complete).
    uint64_t taken0 = h.interrupts_taken(), board0 = board.clock().now_ns();
    auto interrupts = [&]() -> double {
        bn.done = 0;
        auto t0 = std::chrono::steady_clock::now();
        HANDLE drv = CreateThread(nullptr, 0, driver_thread, &bn, 0, nullptr);
        board.run_until([&] { return bn.done == n; });
        double s = seconds_since(t0);
        WaitForSingleObject(drv, INFINITE);
        CloseHandle(drv);
        return bn.done == n ? n / s : -1;
    };
    // The plain ping-pong.
    auto plain = [&]() -> double {
        bn.pings = 0;
        auto t0 = std::chrono::steady_clock::now();
        HANDLE t1 = CreateThread(nullptr, 0, pong_thread, &bn, 0, nullptr);
        HANDLE t2 = CreateThread(nullptr, 0, ping_thread, &bn, 0, nullptr);
        board.run_until([&] { return bn.pings == n; });
        double s = seconds_since(t0);
        WaitForSingleObject(t1, INFINITE);
        WaitForSingleObject(t2, INFINITE);
        CloseHandle(t1);
        CloseHandle(t2);
        return bn.pings == n ? n / s : -1;
    };
    sim::Compared f;
    if (!sim::compare_rounds({interrupts, plain}, &f)) {
        fprintf(stderr, "benchmark did not complete\n");
        return 1;
    }
    const unsigned all = n * (sim::kBenchRounds + 1);
    uint64_t taken = h.interrupts_taken() - taken0;
    printf("round trips:                         %u a round; medians of %d rounds in turn after an untimed round\n",
           n, sim::kBenchRounds);
    printf("interrupts taken by core 0:          %llu in %u interrupt round trips\n", (unsigned long long)taken, all);
    printf("board time per round trip:           %.0f ns (interrupt and ping-pong rounds)\n",
           double(board.clock().now_ns() - board0) / all);
    printf("interrupt round trips per second:    %s\n", sim::figure_text("%.0f", f.side[0]).c_str());
    printf("event ping-pong round trips / s:     %s\n", sim::figure_text("%.0f", f.side[1]).c_str());
    printf("ratio ping-pong / interrupt:         %s\n", sim::figure_text("%.2f", f.ratio(1, 0)).c_str());
    CloseHandle(bn.a);
    CloseHandle(bn.b);
    CloseHandle(bn.event);
    return 0;
}
