// A test image of the inter-processor modules, loaded once per processor
// (AppM3, SysM3, and the host), so that each processor has its own copy of
// every module's state as on the board. The processors meet only in shared
// memory: the control block below, the gates, the heaps.
//
// The host image's processor plays region 0's owner at start-up (the gate
// area, the default gate, the region heaps, the test's own gate and heaps);
// host threads then use them through ipc_mp_host_work. The M3 images attach
// and work in tasks.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "GateMP.h"
#include "HeapBufMP.h"
#include "HeapMemMP.h"
#include "MultiProc.h"
#include "SharedRegion.h"
#include "board/scheduler.h"
#include "image.h"
#include "kbx.h"
#include "mp_control.h"
#include "thalos.h"

using namespace ipcmp;

namespace {

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

// Region 0's reservations, the same on every processor.
void* layout_region0() {
    SharedRegion_reserve(0, 4 * 128);
    void* gateArea = SharedRegion_reserve(0, GateMP_reservedSize());
    GateMP_Params p;
    GateMP_Params_init(&p);
    p.localProtect = GateMP_LocalLevel_SWI;
    p.remoteProtect = GateMP_RemoteLevel_SYSTEM;
    SharedRegion_reserve(0, GateMP_sharedSize(&p));
    SharedRegion_reserve(0, 0x490);
    return gateArea;
}

// One step of a wait: another context of this processor, or board time.
void wait_step() {
    if (Thalos_GetThreadType() == Thalos_ThreadType_Task)
        Thalos_TaskSleep(1);
    else
        GateMP_spinPause();
}
void wait_word(uint32_t index, uint32_t atLeast) {
    while (ctl()[index] < atLeast) wait_step();
}

// Increments ctl[counter] `rounds` times under gate g, entered twice, with
// a pause between the read and the write.
void count_under(GateMP_Handle g, uint32_t counter, int rounds, void (*pause)()) {
    for (int i = 0; i < rounds; ++i) {
        intptr_t k1 = GateMP_enter(g);
        intptr_t k2 = GateMP_enter(g);
        uint32_t v = ctl()[counter];
        pause();
        GateMP_leave(g, k2);
        pause();
        ctl()[counter] = v + 1;
        GateMP_leave(g, k1);
        pause();
    }
}

void task_pause() { Thalos_TaskYield(); }

// Random allocations and frees on both shared heaps. Every block is filled
// with this processor's tag and checked before it is freed, so a block that
// another processor was also given shows up as a changed tag.
void heap_work(HeapMemMP_Handle hm, HeapBufMP_Handle hb, uint32_t seed, int ops, void (*pause)()) {
    struct Held {
        uint8_t* p;
        uint32_t size;
        uint32_t tag;
        bool fromBuf;
    };
    std::vector<Held> held;
    std::mt19937 rng(seed);
    uint32_t self = MultiProc_getLocalId();
    uint32_t bad = 0, fulls = 0;
    Thalos_HeapStats total;
    HeapMemMP_getStats(hm, &total);
    for (int op = 0; op < ops; ++op) {
        if (held.empty() || rng() % 100 < 55) {
            bool fromBuf = rng() % 3 == 0;
            uint32_t size = fromBuf ? 1 + rng() % kBufBlock : 1 + rng() % 3000;
            uint8_t* p = static_cast<uint8_t*>(fromBuf ? HeapBufMP_alloc(hb, size, 0, nullptr)
                                                       : HeapMemMP_alloc(hm, size, 0, nullptr));
            if (!p) {
                ++fulls;
                continue;
            }
            uint32_t tag = (self << 24) | uint32_t(op);
            for (uint32_t i = 0; i + 4 <= size; i += 4) std::memcpy(p + i, &tag, 4);
            held.push_back({p, size, tag, fromBuf});
        } else {
            size_t i = rng() % held.size();
            Held h = held[i];
            held[i] = held.back();
            held.pop_back();
            for (uint32_t o = 0; o + 4 <= h.size; o += 4) {
                uint32_t v;
                std::memcpy(&v, h.p + o, 4);
                if (v != h.tag) {
                    ++bad;
                    break;
                }
            }
            if (h.fromBuf)
                HeapBufMP_free(hb, h.p, h.size);
            else
                HeapMemMP_free(hm, h.p, h.size);
        }
        // What this processor holds is allocated, whatever the other does.
        uint32_t mine = 0;
        for (const Held& h : held)
            if (!h.fromBuf) mine += (h.size + 127) / 128 * 128;
        Thalos_HeapStats s;
        HeapMemMP_getStats(hm, &s);
        if (s.totalSize != total.totalSize || s.totalFreeSize > s.totalSize - mine ||
            s.largestFreeSize > s.totalFreeSize)
            ++bad;
        pause();
    }
    for (const Held& h : held) {
        if (h.fromBuf)
            HeapBufMP_free(hb, h.p, h.size);
        else
            HeapMemMP_free(hm, h.p, h.size);
    }
    __atomic_fetch_add(&ctl()[kBad + self], bad, __ATOMIC_SEQ_CST);
    __atomic_fetch_add(&ctl()[kFull + self], fulls, __ATOMIC_SEQ_CST);
}

// ---- the host's start-up, on its processor -----------------------------------

GateMP_Handle g_petersonGate;  // the host's own object of its Peterson gate

void host_start() {
    void* gateArea = layout_region0();
    SharedRegion_clearReserved();
    if (GateMP_start(gateArea) != 0 || SharedRegion_createHeaps() != 0) {
        ctl()[kReady] = kFailed;
        return;
    }
    // The test's Peterson gate (custom 1) in region 1's heap.
    GateMP_Params gp;
    GateMP_Params_init(&gp);
    gp.regionId = 1;
    gp.remoteProtect = GateMP_RemoteLevel_CUSTOM1;
    gp.localProtect = GateMP_LocalLevel_TASK;
    GateMP_Handle pg = GateMP_create(&gp, nullptr);
    // The shared heaps, in region 1's heap.
    HeapMemMP_Params mp;
    HeapMemMP_Params_init(&mp);
    mp.regionId = 1;
    mp.sharedBufSize = kHeapMemSize;
    HeapMemMP_Handle hm = HeapMemMP_create(&mp);
    HeapBufMP_Params bp;
    HeapBufMP_Params_init(&bp);
    bp.regionId = 1;
    bp.blockSize = kBufBlock;
    bp.numBlocks = kBufBlocks;
    HeapBufMP_Handle hb = HeapBufMP_create(&bp);
    if (!pg || !hm || !hb) {
        ctl()[kReady] = kFailed;
        return;
    }
    g_petersonGate = pg;
    ctl()[kPetersonGate] = GateMP_sharedAddress(pg);
    ctl()[kHeapMemPtr] = HeapMemMP_getSharedAddr(hm);
    ctl()[kHeapBufPtr] = HeapBufMP_getSharedAddr(hb);
    __atomic_store_n(&ctl()[kReady], 1u, __ATOMIC_RELEASE);
}

// ---- the M3 processors ---------------------------------------------------------------

GateMP_Handle g_default;
HeapMemMP_Handle g_hm;
HeapBufMP_Handle g_hb;

void m3_main_task(uintptr_t, uintptr_t) {
    uint32_t self = MultiProc_getLocalId();
    wait_word(kReady, 1);
    void* gateArea = layout_region0();
    ctl()[kAttach + self] = uint32_t(GateMP_attach(3, gateArea)) + 100;
    ctl()[kOpenHeaps + self] = uint32_t(SharedRegion_openHeaps()) + 100;
    g_default = GateMP_getDefaultGate();
    if (!g_default) return;

    // Default gate: two tasks of this processor, with the host's threads
    // and the other M3's tasks.
    static volatile int finished;
    for (int t = 0; t < 2; ++t) {
        Thalos_TaskParams tp;
        Thalos_TaskParamsInit(&tp);
        tp.priority = 3;
        Thalos_TaskCreate(
            [](uintptr_t, uintptr_t) {
                count_under(g_default, kCounter, kRounds, task_pause);
                finished = finished + 1;
            },
            &tp);
    }
    while (finished < 2) Thalos_TaskSleep(1);

    // Peterson gate: AppM3 is its opener; SysM3 is a third processor and is
    // refused until AppM3 has closed it.
    void* pgAttrs = SharedRegion_toAddress(ctl()[kPetersonGate]);
    GateMP_Handle pg = nullptr;
    if (self == 1) {
        ctl()[kPetersonOpen + 1] = uint32_t(GateMP_openByAddress(pgAttrs, &pg)) + 100;
        ctl()[kPhase] = 1;  // opened
        if (pg) {
            count_under(pg, kPetersonCounter, kRounds, task_pause);
            wait_word(kPhase, 2);  // SysM3 has tried
            GateMP_close(&pg);
        }
        ctl()[kPhase] = 3;  // closed
    } else {
        wait_word(kPhase, 1);
        ctl()[kPetersonOpen + 2] = uint32_t(GateMP_openByAddress(pgAttrs, &pg)) + 100;
        ctl()[kPhase] = 2;
        wait_word(kPhase, 3);
        ctl()[kPetersonReopen] = uint32_t(GateMP_openByAddress(pgAttrs, &pg)) + 100;
        if (pg) GateMP_close(&pg);
    }

    // Heaps the host created, opened here by address.
    int st1 = HeapMemMP_openByAddr(SharedRegion_toAddress(ctl()[kHeapMemPtr]), &g_hm);
    int st2 = HeapBufMP_openByAddr(SharedRegion_toAddress(ctl()[kHeapBufPtr]), &g_hb);
    ctl()[kHeapOpen + self] = uint32_t(st1 == 0 && st2 == 0 ? 0 : -1) + 100;
    if (g_hm && g_hb) heap_work(g_hm, g_hb, 7 + self, kHeapOps, task_pause);
    if (g_hm) HeapMemMP_close(&g_hm);
    if (g_hb) HeapBufMP_close(&g_hb);
    __atomic_fetch_add(&ctl()[kDone], 1u, __ATOMIC_SEQ_CST);
}

}  // namespace

// The host's threads: each runs this with the board's clock. Threads 0 and
// 1 count under the default gate; thread 0 also counts under the Peterson
// gate (as its creator) while AppM3 does as its opener.
extern "C" __attribute__((visibility("default"))) void ipc_mp_host_work(int thread) {
    sim::Services* svc = corvan_board_services();
    sim::ActiveScope scope(svc->clock());
    while (__atomic_load_n(&ctl()[kReady], __ATOMIC_ACQUIRE) == 0) GateMP_spinPause();
    if (ctl()[kReady] != 1) return;
    auto poll = [] { GateMP_spinPause(); };
    count_under(GateMP_getDefaultGate(), kCounter, kRounds, poll);
    if (thread == 0) count_under(g_petersonGate, kPetersonCounter, kRounds, poll);
    __atomic_fetch_add(&ctl()[kHostDone], 1u, __ATOMIC_SEQ_CST);
}

int main() {
    unsigned proc = Thalos_ProcId();
    if (proc == 3) {
        Thalos_TaskParams tp;
        Thalos_TaskParamsInit(&tp);
        tp.priority = 2;
        Thalos_TaskCreate([](uintptr_t, uintptr_t) { host_start(); }, &tp);
    } else {
        Thalos_TaskParams tp;
        Thalos_TaskParamsInit(&tp);
        tp.priority = 5;
        Thalos_TaskCreate(m3_main_task, &tp);
    }
    Thalos_Start();
}
