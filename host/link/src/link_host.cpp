// Calls from plain host threads into the link processor (see link_host.h).
//
// The calling host thread runs the call itself, as a task "Vantra_hostCall"
// of priority 7 of the link processor (above the start-up task, which polls
// while it attaches): the task is queued like any other, may block, and when
// it returns the thread is a host thread again. Several host threads can be
// inside the link at once, each blocked in its own call.
#include "link_host.h"

#include <atomic>

#include "HeapBufMP.h"
#include "MessageQ.h"
#include "board/scheduler.h"
#include "image.h"
#include "kbx.h"
#include "link_startup.h"
#include "thalos.h"
#include "thalos_board.h"

namespace {

constexpr int kCallPri = 7;

std::atomic<thalos::Cpu*> g_cpu{nullptr};

// Released once every firmware processor is attached.
struct Attached {
    uint64_t board;   // the scheduler's serial
    sim::BoardEvent* event;
};
std::atomic<Attached*> g_attached{nullptr};

Attached* attached_event() {
    sim::Services* svc = corvan_board_services();
    if (!svc) return nullptr;
    Attached* a = g_attached.load(std::memory_order_acquire);
    if (a && a->board == svc->clock().serial()) return a;
    auto* mine = new Attached{svc->clock().serial(), new sim::BoardEvent(svc->clock(), true)};
    if (g_attached.compare_exchange_strong(a, mine, std::memory_order_acq_rel)) return mine;
    delete mine->event;
    delete mine;
    return a;
}

}  // namespace

extern "C" {

void Link_hostStart(void) {
    attached_event();
    g_cpu.store(thalos::current(), std::memory_order_release);
}

int Link_hostRegisterHeaps(void) {
    int status = 0;
    for (uint16_t i = 0; i < Link_NUMHEAPS; ++i) {
        HeapBufMP_Handle h = Link_getHeap(i);
        if (!h || MessageQ_registerHeap(HeapBufMP_getIHeap(h), i) < 0) status = -1;
    }
    return status;
}

void Link_hostAttached(void) {
    if (Attached* a = attached_event()) a->event->set();
}

int32_t Link_call(Link_CallFn fn, void* arg) {
    if (Thalos_CpuSelf()) return fn(arg);   // already a context of the link processor
    thalos::Cpu* cpu = g_cpu.load(std::memory_order_acquire);
    if (!cpu || !corvan_board_services()) return Link_E_NOTRUNNING;
    struct Call {
        Link_CallFn fn;
        void* arg;
        int32_t result;
    } call{fn, arg, Link_E_NOTRUNNING};
    int rc = thalos::run_as_task(
        cpu, kCallPri, "Vantra_hostCall",
        [](void* p) {
            auto* c = static_cast<Call*>(p);
            c->result = c->fn(c->arg);
        },
        &call);
    return rc == 0 ? call.result : Link_E_NOTRUNNING;
}

int32_t Link_waitAttached(uint32_t timeoutMs) {
    Attached* a = attached_event();
    if (!a) return Link_E_NOTRUNNING;
    uint64_t ns = timeoutMs == ~0u ? sim::kForever : uint64_t(timeoutMs) * sim::kNsPerMs;
    return a->event->wait(ns) ? 0 : -6;
}

}  // extern "C"
