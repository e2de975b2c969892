// Module locks and semaphores of the framework components.
#include "osalsupport.h"

namespace {

// Configuration: create the kernel objects with the callers' keys.
constexpr bool kUseKeyedObjects = true;

} // namespace

extern "C" {

Thalos_KeyedGate* OsalSupport_createGate(uint32_t key) {
    Kbx_ErrorBlock eb;
    Kbx_ErrorInit(&eb);
    Thalos_KeyedGate* g = Thalos_KeyedGateCreate(kUseKeyedObjects ? key : 0, &eb);
    return Kbx_ErrorCheck(&eb) ? nullptr : g;
}

Thalos_KeyedSemaphore* OsalSupport_createSem(int count, uint32_t key, Kbx_ErrorBlock* eb) {
    Kbx_ErrorBlock own;
    if (eb == nullptr) {
        Kbx_ErrorInit(&own);
        eb = &own;
    }
    Thalos_KeyedSemaphore* s = Thalos_KeyedSemaphoreCreate(count, kUseKeyedObjects ? key : 0, eb);
    return Kbx_ErrorCheck(eb) ? nullptr : s;
}

} // extern "C"

namespace {

alignas(8) uint8_t g_systemHeapMem[OSALSUPPORT_SYSTEM_HEAP_SIZE] __attribute__((section(".bss.systemHeap")));
Thalos_IHeap* g_systemHeap = nullptr;

} // namespace

extern "C" {

Thalos_IHeap* OsalSupport_systemHeap(void) {
    if (g_systemHeap == nullptr) {
        // No kernel call between the check and the store: no other task runs.
        g_systemHeap = Thalos_HeapMemCreate(g_systemHeapMem, sizeof g_systemHeapMem);
    }
    return g_systemHeap;
}

void OsalSupport_reset(void) {
    Thalos_HeapMemDelete(&g_systemHeap);
}

} // extern "C"
