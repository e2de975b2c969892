// Configuration of the algorithm instance manager, and the kernel calls it
// makes.
#include <cstring>

#include "dskt2_priv.h"

extern "C" {

// Scratch areas are sized on demand: no configured size for any group.
const uint32_t DSKT2_daramScratchSizes[DSKT2_NUM_SCRATCH_GROUPS] = {};
const uint32_t DSKT2_saramScratchSizes[DSKT2_NUM_SCRATCH_GROUPS] = {};
// Internal scratch that fits nowhere internal may go to external memory.
const int DSKT2_allowExternalScratch = 1;

} // extern "C"

namespace {

bool g_testTableSet = false;
Thalos_IHeap* g_testTable[DSKT2_NUM_HEAPS];

} // namespace

extern "C" {

void (*_DSKT2_kernelCallHook)(void) = nullptr;

void _DSKT2_configHeaps(Thalos_IHeap* table[DSKT2_NUM_HEAPS]) {
    for (int i = 0; i < DSKT2_NUM_HEAPS; i++) table[i] = g_testTableSet ? g_testTable[i] : OsalSupport_systemHeap();
}

void _DSKT2_setHeapTableForTest(Thalos_IHeap* const table[DSKT2_NUM_HEAPS]) {
    g_testTableSet = table != nullptr;
    if (table) std::memcpy(g_testTable, table, sizeof g_testTable);
}

static inline void kernel_call() {
    if (_DSKT2_kernelCallHook) _DSKT2_kernelCallHook();
}

// Every block is zero-filled and written back and invalidated in the caches
// right after allocation.
void* _DSKT2_alloc(Thalos_IHeap* heap, uint32_t size, uint32_t align) {
    Kbx_ErrorBlock eb;
    Kbx_ErrorInit(&eb);
    kernel_call();
    void* p = Thalos_MemCallocError(heap, size, align, &eb);
    if (p != nullptr) {
        kernel_call();
        Thalos_CacheWriteBackInvalidate(p, size, Thalos_CacheType_ALL, true);
    }
    return Kbx_ErrorCheck(&eb) ? nullptr : p;
}

void* _DSKT2_allocPlain(Thalos_IHeap* heap, uint32_t size) {
    Kbx_ErrorBlock eb;
    Kbx_ErrorInit(&eb);
    kernel_call();
    void* p = Thalos_MemCallocError(heap, size, 0, &eb);
    return Kbx_ErrorCheck(&eb) ? nullptr : p;
}

void _DSKT2_free(Thalos_IHeap* heap, void* base, uint32_t size) {
    if (base == nullptr) return;
    kernel_call();
    Thalos_MemFree(heap, base, size);
}

uint32_t _DSKT2_largestFree(Thalos_IHeap* heap) {
    Thalos_HeapStats st;
    kernel_call();
    Thalos_MemGetStats(heap, &st);
    return (uint32_t)st.largestFreeSize;
}

intptr_t _DSKT2_enterGate(void) {
    kernel_call();
    return Thalos_GateEnter(&_DSKT2_gate->gate);
}

void _DSKT2_leaveGate(intptr_t key) {
    kernel_call();
    Thalos_GateLeave(&_DSKT2_gate->gate, key);
}

} // extern "C"
