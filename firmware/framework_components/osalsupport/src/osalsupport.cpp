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
void* g_placed = nullptr;
uint32_t g_placedSize = 0;

} // namespace

extern "C" {

Thalos_IHeap* OsalSupport_systemHeap(void) {
    if (g_systemHeap == nullptr) {
        // No kernel call between the check and the store: no other task runs.
        g_systemHeap = g_placed ? Thalos_HeapMemCreate(g_placed, g_placedSize)
                                : Thalos_HeapMemCreate(g_systemHeapMem, sizeof g_systemHeapMem);
    }
    return g_systemHeap;
}

bool OsalSupport_placeSystemHeap(void* buf, uint32_t size) {
    if (g_systemHeap != nullptr || buf == nullptr) return false;
    g_placed = buf;
    g_placedSize = size < OSALSUPPORT_SYSTEM_HEAP_SIZE ? size : OSALSUPPORT_SYSTEM_HEAP_SIZE;
    return true;
}

void OsalSupport_reset(void) {
    Thalos_HeapMemDelete(&g_systemHeap);
}

} // extern "C"
