// Interrupt round trips through the kernel adaptation layer per second: a
// device model raises its chip line, core 0's kernel thread takes the
// interrupt through OEMInterruptHandler and signals the SYSINTR's event, the
// driver thread wakes, lowers the line, calls InterruptDone (which enables
// the interrupt at the distributor again) and has the device interrupt once
// more. Measured in the same run as a plain ping-pong of two threads over
// two events, each round trip of which has the same two hand-overs.
//
// Usage: oal_interrupt_bench [round trips]   (default 20000)
#include <chrono>
#include <cstdio>
#include <cstdlib>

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

    // The plain ping-pong first.
    bn.a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    bn.b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    HANDLE t1 = CreateThread(nullptr, 0, pong_thread, &bn, 0, nullptr);
    HANDLE t2 = CreateThread(nullptr, 0, ping_thread, &bn, 0, nullptr);
    board.run_until([&] { return bn.pings == n; });
    double plain_s = seconds_since(t0);
    WaitForSingleObject(t1, INFINITE);
    WaitForSingleObject(t2, INFINITE);

    // The interrupt road.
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
    uint64_t taken0 = h.interrupts_taken(), board0 = board.clock().now_ns();
    t0 = std::chrono::steady_clock::now();
    HANDLE drv = CreateThread(nullptr, 0, driver_thread, &bn, 0, nullptr);
    board.run_until([&] { return bn.done == n; });
    double intr_s = seconds_since(t0);
    WaitForSingleObject(drv, INFINITE);
    uint64_t taken = h.interrupts_taken() - taken0;
    if (bn.done != n || bn.pings != n) {
        fprintf(stderr, "benchmark did not complete\n");
        return 1;
    }
    double intr_rate = n / intr_s, plain_rate = n / plain_s;
    printf("round trips:                         %u\n", n);
    printf("interrupts taken by core 0:          %llu\n", (unsigned long long)taken);
    printf("board time per interrupt round trip: %.0f ns\n",
           double(board.clock().now_ns() - board0) / n);
    printf("interrupt round trips per second:    %.0f\n", intr_rate);
    printf("event ping-pong round trips / s:     %.0f\n", plain_rate);
    printf("ratio ping-pong / interrupt:         %.2f\n", plain_rate / intr_rate);
    CloseHandle(t1);
    CloseHandle(t2);
    CloseHandle(drv);
    CloseHandle(bn.a);
    CloseHandle(bn.b);
    CloseHandle(bn.event);
    return 0;
}
