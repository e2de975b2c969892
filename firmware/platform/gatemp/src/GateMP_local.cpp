// The local side of the inter-processor gates: the five local gates of the
// protection levels, the system gate, local memory and the polling step.
//
// On a simulated processor these are the kernel's: interrupts disabled,
// software interrupts held off, and one priority-inheriting mutex for the
// task and process levels. The host's link stack runs the same modules on
// host threads, which have no kernel contexts: there every level above 0 and
// the system gate are one recursive lock of the image, spun for with the
// board's poll so that board time goes on while a thread waits.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "GateMP.h"
#include "board/scheduler.h"
#include "thalos.h"
#include "thalos_board.h"

namespace {

bool on_processor() { return thalos::current() != nullptr; }

// ---- host threads ------------------------------------------------------------

thread_local char tl_self;
uintptr_t self_tag() { return reinterpret_cast<uintptr_t>(&tl_self); }

// Recursive lock of the image's host threads: enter gives 0 to the
// outermost holder and 1 to a nested enter; leaving with 1 does nothing.
std::atomic<uintptr_t> g_hostOwner{0};

// A host thread that waits for the lock polls the board: the holder (another
// host thread of this image) runs meanwhile.
void host_pause() {
    sim::Scheduler* s = sim::Scheduler::of_thread();
    if (!s) {
        fprintf(stderr, "GateMP: a host gate entered by a thread outside the board\n");
        std::abort();
    }
    s->host_poll();
}

intptr_t host_enter() {
    uintptr_t me = self_tag();
    if (g_hostOwner.load(std::memory_order_acquire) == me) return 1;
    uintptr_t expected = 0;
    while (!g_hostOwner.compare_exchange_weak(expected, me, std::memory_order_acquire)) {
        expected = 0;
        host_pause();
    }
    return 0;
}

void host_leave(intptr_t key) {
    if (key == 0) g_hostOwner.store(0, std::memory_order_release);
}

// ---- the local gates -------------------------------------------------------------

// Levels 3 and 4 share one mutex.
Thalos_Gate g_mutex = {Thalos_Gate_MUTEXPRI, 0, nullptr, 0, 0, nullptr, nullptr};

intptr_t local_enter(GateMP_LocalGate* g) {
    if (g->level == GateMP_LocalLevel_NONE) return 0;
    if (!on_processor()) return host_enter();
    switch (g->level) {
    case GateMP_LocalLevel_INTERRUPT: return (intptr_t)Thalos_HwiDisable();
    case GateMP_LocalLevel_SWI: return (intptr_t)Thalos_SwiDisable();
    default: return Thalos_GateEnter(&g_mutex);
    }
}

void local_leave(GateMP_LocalGate* g, intptr_t key) {
    if (g->level == GateMP_LocalLevel_NONE) return;
    if (!on_processor()) {
        host_leave(key);
        return;
    }
    switch (g->level) {
    case GateMP_LocalLevel_INTERRUPT: Thalos_HwiRestore((unsigned)key); return;
    case GateMP_LocalLevel_SWI: Thalos_SwiRestore((unsigned)key); return;
    default: Thalos_GateLeave(&g_mutex, key); return;
    }
}

void local_pause(GateMP_LocalGate*) { GateMP_spinPause(); }

GateMP_LocalGate g_localGates[GateMP_NUMLOCALLEVELS] = {
    {local_enter, local_leave, local_pause, GateMP_LocalLevel_NONE, nullptr},
    {local_enter, local_leave, local_pause, GateMP_LocalLevel_INTERRUPT, nullptr},
    {local_enter, local_leave, local_pause, GateMP_LocalLevel_SWI, nullptr},
    {local_enter, local_leave, local_pause, GateMP_LocalLevel_TASK, &g_mutex},
    {local_enter, local_leave, local_pause, GateMP_LocalLevel_PROCESS, &g_mutex},
};

// Local blocks carry one 8-byte word in front that says where they came
// from, so that a block made on a host thread of an image and freed on its
// processor (or the other way round) goes back to its own heap.
constexpr uint32_t kFromKernel = 0x4B484541u;
constexpr uint32_t kFromHost = 0x484F5354u;
constexpr size_t kPrefix = 8;

}  // namespace

extern "C" {

GateMP_LocalGate* GateMP_getLocalGate(int level) {
    KBX_ASSERT(level >= 0 && level < GateMP_NUMLOCALLEVELS, "A_internal", "An internal error has occurred");
    return &g_localGates[level];
}

intptr_t GateMP_enterSystem(void) {
    if (!on_processor()) return host_enter();
    return (intptr_t)Thalos_HwiDisable();
}

void GateMP_leaveSystem(intptr_t key) {
    if (!on_processor()) {
        host_leave(key);
        return;
    }
    Thalos_HwiRestore((unsigned)key);
}

void* GateMP_allocLocal(size_t size, size_t align) {
    if (align < kPrefix) align = kPrefix;
    size_t total = size + align;
    uint8_t* raw;
    uint32_t tag;
    if (on_processor()) {
        raw = static_cast<uint8_t*>(Thalos_MemAlloc(nullptr, total, align));
        tag = kFromKernel;
    } else {
        raw = static_cast<uint8_t*>(std::aligned_alloc(align, (total + align - 1) / align * align));
        tag = kFromHost;
    }
    if (!raw) return nullptr;
    uint8_t* block = raw + align;
    uint32_t words[2] = {tag, uint32_t(align)};
    std::memcpy(block - kPrefix, words, sizeof words);
    return block;
}

void GateMP_freeLocal(void* block, size_t size) {
    if (!block) return;
    uint32_t words[2];
    std::memcpy(words, static_cast<uint8_t*>(block) - kPrefix, sizeof words);
    uint8_t* raw = static_cast<uint8_t*>(block) - words[1];
    if (words[0] == kFromKernel)
        Thalos_MemFree(nullptr, raw, size + words[1]);
    else
        std::free(raw);
}

void GateMP_spinPause(void) {
    if (!on_processor()) {
        host_pause();
        return;
    }
    switch (Thalos_GetThreadType()) {
    case Thalos_ThreadType_Task:
    case Thalos_ThreadType_Main:
        // Lets a task of the same priority run, or board time move when
        // nothing else is ready; inside a held local gate it only reschedules
        // what that gate allows.
        Thalos_TaskYield();
        break;
    case Thalos_ThreadType_Swi:
        Thalos_HwiLetPendingIn();
        break;
    default:
        break;
    }
}

}  // extern "C"
