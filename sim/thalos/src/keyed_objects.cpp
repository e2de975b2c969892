// Keyed semaphores and gates, and allocation that reports into an error
// record. Built on the kernel's public calls: the objects are ordinary
// semaphores and gates constructed in memory of the default heap.
#include <atomic>
#include <cstring>

#include "kbx.h"
#include "thalos.h"
#include "thalos_board.h"

namespace {

// Test support: how many of the next keyed gate and semaphore creations to
// refuse.
std::atomic<int> g_refuseGates{0};
std::atomic<int> g_refuseSems{0};

bool refused(std::atomic<int>& counter) {
    int n = counter.load();
    while (n > 0) {
        if (counter.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

void* object_memory(size_t size, std::atomic<int>& refusals, const char* what, Kbx_ErrorBlock* eb) {
    void* p = refused(refusals) ? nullptr : Thalos_MemAlloc(nullptr, size, 0);
    if (!p) Kbx_ErrorRaise(eb, "E_memory: out of memory for a keyed %s", what);
    return p;
}

} // namespace

namespace thalos {

void refuse_keyed_creations(int gates, int semaphores) {
    g_refuseGates.store(gates > 0 ? gates : 0);
    g_refuseSems.store(semaphores > 0 ? semaphores : 0);
}

} // namespace thalos

extern "C" {

Thalos_KeyedSemaphore* Thalos_KeyedSemaphoreCreate(int count, uint32_t key, Kbx_ErrorBlock* eb) {
    auto* s = static_cast<Thalos_KeyedSemaphore*>(object_memory(sizeof(Thalos_KeyedSemaphore), g_refuseSems, "semaphore", eb));
    if (!s) return nullptr;
    Thalos_SemaphoreConstruct(&s->sem, count, Thalos_SemMode_COUNTING);
    s->key = key;
    return s;
}

void Thalos_KeyedSemaphoreDelete(Thalos_KeyedSemaphore** s) {
    if (!s || !*s) return;
    Thalos_SemaphoreDestruct(&(*s)->sem);
    Thalos_MemFree(nullptr, *s, sizeof(Thalos_KeyedSemaphore));
    *s = nullptr;
}

Thalos_KeyedGate* Thalos_KeyedGateCreate(uint32_t key, Kbx_ErrorBlock* eb) {
    auto* g = static_cast<Thalos_KeyedGate*>(object_memory(sizeof(Thalos_KeyedGate), g_refuseGates, "gate", eb));
    if (!g) return nullptr;
    Thalos_GateConstruct(&g->gate, Thalos_Gate_MUTEXPRI, 0);
    g->key = key;
    return g;
}

void Thalos_KeyedGateDelete(Thalos_KeyedGate** g) {
    if (!g || !*g) return;
    Thalos_MemFree(nullptr, *g, sizeof(Thalos_KeyedGate));
    *g = nullptr;
}

void* Thalos_MemCallocError(Thalos_IHeap* heap, size_t size, size_t align, Kbx_ErrorBlock* eb) {
    void* p = Thalos_MemCalloc(heap, size, align);
    if (!p) Kbx_ErrorRaise(eb, "E_memory: out of memory: size %u, alignment %u", (unsigned)size, (unsigned)align);
    return p;
}

} // extern "C"
