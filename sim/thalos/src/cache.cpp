// Cache write-back-and-invalidate over a range. The memory of this board is
// not cached, so the call only orders memory; it is counted so that tests can
// see that code maintains the caches where the real processor needs it.
#include <atomic>

#include "kernel.h"
#include "thalos.h"

namespace {
std::atomic<uint32_t> g_wbinv_calls{0};
}

extern "C" {

void Thalos_CacheWriteBackInvalidate(void*, size_t, unsigned, bool) {
    g_wbinv_calls.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (thalos::tl.cpu) thalos::tl.cpu->wrote();
}

uint32_t Thalos_CacheWriteBackInvalidateCount(void) { return g_wbinv_calls.load(std::memory_order_relaxed); }

} // extern "C"
