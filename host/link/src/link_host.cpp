// Calls from plain host threads into the link processor (see link_host.h).
//
// A host thread pushes its request onto a lock-free list and posts the link
// processor's hand-over software interrupt from outside (the kernel's one
// entry for foreign threads), then waits on a board event in board time.
// The software interrupt wakes the dispatcher task, which gives each request
// to an idle worker task or, when every worker is busy (blocked in a call),
// to a new one: the pool grows to the number of calls in flight at once, so
// one call that blocks never holds up another.
#include "link_host.h"

#include <atomic>

#include "HeapBufMP.h"
#include "MessageQ.h"
#include "board/vclock.h"
#include "image.h"
#include "kbx.h"
#include "link_startup.h"
#include "thalos.h"

namespace {

struct Request {
    Link_CallFn fn;
    void* arg;
    int32_t result;
    sim::BoardEvent* done;
    Request* next;
};

struct Worker {
    Thalos_Semaphore go;
    Request* job;
    Worker* next;
};

constexpr int kDispatcherPri = 8;
constexpr int kWorkerPri = 7;   // above the start-up task, which polls while it attaches
constexpr size_t kWorkerStack = 16384;

// Written by host threads.
std::atomic<Request*> g_incoming{nullptr};
std::atomic<Thalos_CpuHandle> g_cpu{nullptr};
// The link processor's own (touched only by its contexts).
Thalos_Swi g_swi;
Thalos_Semaphore g_dispatch;
Request* g_pendHead = nullptr;
Request** g_pendTail = &g_pendHead;
Worker* g_idle = nullptr;
uint32_t g_workers = 0;

// Released once every firmware processor is attached.
struct Attached {
    sim::VClock* clock;
    sim::BoardEvent* event;
};
std::atomic<Attached*> g_attached{nullptr};

Attached* attached_event() {
    sim::Services* svc = corvan_board_services();
    if (!svc) return nullptr;
    Attached* a = g_attached.load(std::memory_order_acquire);
    if (a && a->clock == &svc->clock()) return a;
    auto* mine = new Attached{&svc->clock(), new sim::BoardEvent(svc->clock(), true)};
    if (g_attached.compare_exchange_strong(a, mine, std::memory_order_acq_rel)) return mine;
    delete mine->event;
    delete mine;
    return a;
}

Kbx_DiagsId diags() { return Kbx_DiagsRegister("vk.link.host", KBX_DIAGS_DEFAULT); }

// Software interrupt: move what host threads pushed onto the FIFO of
// pending calls, in the order they came, and wake the dispatcher.
void take_incoming(uintptr_t, uintptr_t) {
    Request* r = g_incoming.exchange(nullptr, std::memory_order_acquire);
    Request* fifo = nullptr;
    while (r) {
        Request* n = r->next;
        r->next = fifo;
        fifo = r;
        r = n;
    }
    if (!fifo) return;
    *g_pendTail = fifo;
    while (fifo->next) fifo = fifo->next;
    g_pendTail = &fifo->next;
    Thalos_SemaphorePost(&g_dispatch);
}

void worker_main(uintptr_t arg, uintptr_t) {
    auto* w = reinterpret_cast<Worker*>(arg);
    for (;;) {
        Request* r = w->job;
        r->result = r->fn(r->arg);
        // Once set, the request (on the caller's stack) may be gone.
        r->done->set();
        unsigned key = Thalos_HwiDisable();
        w->job = nullptr;
        w->next = g_idle;
        g_idle = w;
        Thalos_HwiRestore(key);
        Thalos_SemaphorePend(&w->go, THALOS_WAIT_FOREVER);
    }
}

Request* next_pending() {
    unsigned key = Thalos_HwiDisable();
    Request* r = g_pendHead;
    if (r) {
        g_pendHead = r->next;
        if (!g_pendHead) g_pendTail = &g_pendHead;
    }
    Thalos_HwiRestore(key);
    return r;
}

void dispatcher_main(uintptr_t, uintptr_t) {
    for (;;) {
        Thalos_SemaphorePend(&g_dispatch, THALOS_WAIT_FOREVER);
        while (Request* r = next_pending()) {
            unsigned key = Thalos_HwiDisable();
            Worker* w = g_idle;
            if (w) g_idle = w->next;
            Thalos_HwiRestore(key);
            if (w) {
                w->job = r;
                Thalos_SemaphorePost(&w->go);
                continue;
            }
            w = static_cast<Worker*>(Thalos_MemAlloc(nullptr, sizeof(Worker), 0));
            Thalos_TaskHandle t = nullptr;
            if (w) {
                Thalos_SemaphoreConstruct(&w->go, 0, Thalos_SemMode_BINARY);
                w->job = r;
                w->next = nullptr;
                Thalos_TaskParams p;
                Thalos_TaskParamsInit(&p);
                p.priority = kWorkerPri;
                p.stackSize = kWorkerStack;
                p.instanceName = "Vantra_hostCall";
                p.arg0 = reinterpret_cast<uintptr_t>(w);
                t = Thalos_TaskCreate(worker_main, &p);
            }
            if (!t) {
                // No task for it: the call runs here, holding up the others
                // only while it runs.
                KBX_LOG_ERROR(diags(), "Link_call: no worker task (%u running); the call runs in the dispatcher",
                              unsigned(g_workers));
                if (w) Thalos_MemFree(nullptr, w, sizeof(Worker));
                r->result = r->fn(r->arg);
                r->done->set();
                continue;
            }
            ++g_workers;
        }
    }
}

}  // namespace

extern "C" {

void Link_hostStart(void) {
    Thalos_SemaphoreConstruct(&g_dispatch, 0, Thalos_SemMode_COUNTING);
    Thalos_SwiConstruct(&g_swi, take_incoming, 2, 0, 0);
    Thalos_TaskParams p;
    Thalos_TaskParamsInit(&p);
    p.priority = kDispatcherPri;
    p.stackSize = kWorkerStack;
    p.instanceName = "Vantra_hostDispatch";
    Thalos_TaskCreate(dispatcher_main, &p);
    attached_event();
    g_cpu.store(Thalos_CpuSelf(), std::memory_order_release);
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
    Thalos_CpuHandle cpu = g_cpu.load(std::memory_order_acquire);
    sim::Services* svc = corvan_board_services();
    if (!cpu || !svc) return Link_E_NOTRUNNING;
    sim::BoardEvent done(svc->clock());
    Request r{fn, arg, 0, &done, nullptr};
    Request* head = g_incoming.load(std::memory_order_relaxed);
    do {
        r.next = head;
    } while (!g_incoming.compare_exchange_weak(head, &r, std::memory_order_release, std::memory_order_relaxed));
    // A halted processor takes no more calls; what it had taken is never
    // read again.
    if (!Thalos_SwiPostForeign(cpu, &g_swi)) return Link_E_NOTRUNNING;
    done.wait();
    return r.result;
}

int32_t Link_waitAttached(uint32_t timeoutMs) {
    Attached* a = attached_event();
    if (!a) return Link_E_NOTRUNNING;
    uint64_t ns = timeoutMs == ~0u ? sim::kForever : uint64_t(timeoutMs) * sim::kNsPerMs;
    return a->event->wait(ns) ? 0 : -6;
}

}  // extern "C"
