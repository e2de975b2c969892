// "MempluginDefaultMemory": buffers from the OS layer's heap. Configured for
// a port, it makes one pool for all headers and hands out consecutive,
// aligned slices of it; the pool lives until its last buffer is freed.
#define VKMM_OSAL_TRACE_FILE "memplugin/src/memplugin_default"

#include <string.h>

#include "memplugin.h"
#include "vkmm_osal.h"

namespace {

// Serves buffers from the OS layer's heap in two modes, told apart by whether pBufParams holds a
// copy of configured records. Configured, Alloc moves pNextBuf through one pool, and Free counts
// nBufCount down and releases the pool at zero. Unconfigured, each Alloc makes a heap block of its
// own, with buffer 0 at its start. Unconfigure drops records and pool but keeps the heap handle,
// so the plug-in can be configured again; DeInit releases everything including the object.
struct DefaultPrivate {
    void* hHeap;                        // heap of every allocation of this plug-in
    uint8_t* pPool;                     // all buffers, NULL when not configured
    uint8_t* pNextBuf;                  // where the next header's buffers start
    uint32_t nBufCount;                 // headers configured; counts down at Free
    uint32_t nBufsPerHeader;
    MEMPLUGIN_BUFFER_PARAMS* pBufParams;  // copy of the configured records
    uint8_t* pPoolEnd;                  // headers past the configured count are refused
};

// Divides and multiplies, so the alignment need not be a power of two. For v = 100 and a = 64, 163
// / 64 gives 2 and the result is 128; an alignment of 0 leaves v unchanged.
uintptr_t align_up(uintptr_t v, uint32_t a) { return a ? (v + a - 1) / a * a : v; }

// Bytes of one header's buffers: the first width, then each further
// buffer's alignment room and width. 0 when it does not fit in 32 bits.
uint64_t header_size(const MEMPLUGIN_BUFFER_PARAMS* p, uint32_t n) {
    uint64_t s = p[0].nWidth;
    // Reserves a full alignment per further buffer, which is more than rounding up can use. Widths
    // 100 and 50 with alignment 64 give 214, while from an aligned start the second buffer lies at
    // 128 and ends at 178.
    for (uint32_t i = 1; i < n; ++i) s += (uint64_t)p[i].nAlignment + p[i].nWidth;
    return s;
}

// The record itself is allocated with a null heap handle; hHeap is only stored for the buffer
// memory. Zeroing it gives the unconfigured state.
DefaultPrivate* new_private(void* hHeap) {
    auto* p = static_cast<DefaultPrivate*>(VKMM_OSAL_Malloc(sizeof(DefaultPrivate), 1, 0, 0, nullptr));
    if (p) {
        memset(p, 0, sizeof *p);
        p->hHeap = hHeap;
    }
    return p;
}

// Buffer 0 at pStart, buffer i at the end of buffer i - 1 rounded up to
// its alignment; returns the end of the last one.
uintptr_t lay_out(uintptr_t pStart, void** pBufArr, uint32_t n, const MEMPLUGIN_BUFFER_PARAMS* p) {
    uintptr_t cur = pStart;
    for (uint32_t i = 0; i < n; ++i) {
        // Buffer 0 is not rounded here, so the caller must pass a start that already suits its
        // alignment.
        if (i > 0) cur = align_up(cur, p[i].nAlignment);
        pBufArr[i] = reinterpret_cast<void*>(cur);
        cur += p[i].nWidth;
    }
    return cur;
}

MEMPLUGIN_ERRORTYPE Default_Configure(MEMPLUGIN_OBJECT* pPlugin, uint32_t nBufCount, uint32_t nBufsPerHeader,
                                      MEMPLUGIN_BUFFER_PARAMS* pBufParams) {
    if (pBufParams == nullptr || nBufCount == 0 || nBufsPerHeader == 0) return MEMPLUGIN_ERROR_BadParameter;
    auto* pPriv = static_cast<DefaultPrivate*>(pPlugin->pPluginPrivate);
    // The plug-in has no private record yet when it was created without parameters; it then works
    // with a null heap handle.
    if (pPriv == nullptr) {
        pPriv = new_private(nullptr);
        if (pPriv == nullptr) return MEMPLUGIN_ERROR_NoMemory;
        pPlugin->pPluginPrivate = pPriv;
    }
    // A second configuration would lose the first pool and records. The records outlive the pool,
    // so Unconfigure is needed first even after the last buffer was freed.
    if (pPriv->pPool != nullptr || pPriv->pBufParams != nullptr) return MEMPLUGIN_ERROR_BadParameter;
    pPriv->nBufCount = nBufCount;
    pPriv->nBufsPerHeader = nBufsPerHeader;
    pPriv->pBufParams = static_cast<MEMPLUGIN_BUFFER_PARAMS*>(
        VKMM_OSAL_Malloc(nBufsPerHeader * sizeof(MEMPLUGIN_BUFFER_PARAMS), 1, 0, 0, nullptr));
    if (pPriv->pBufParams == nullptr) return MEMPLUGIN_ERROR_NoMemory;
    // Later Alloc calls read this copy, so the caller's array need only live until Configure
    // returns.
    memcpy(pPriv->pBufParams, pBufParams, nBufsPerHeader * sizeof(MEMPLUGIN_BUFFER_PARAMS));

    // Between headers there is room to align the next buffer 0. Three headers of 214 bytes with a
    // first alignment of 64 need 3 * 214 + 2 * 64 = 770.
    uint64_t total = (uint64_t)nBufCount * header_size(pBufParams, nBufsPerHeader) +
                     (uint64_t)pBufParams[0].nAlignment * (nBufCount - 1);
    // The allocation below takes the size as 32 bits, and a larger total would be cut to a pool
    // that is too small.
    if (total > UINT32_MAX) return MEMPLUGIN_ERROR_NoMemory;
    VKMM_OSAL_TRACE_TRC(VKMM_OSAL_TRACEGRP_SYSTEM, "\nAllocating default memory buffer with size = %d\n",
                        (int)total);
    pPriv->pPool = static_cast<uint8_t*>(
        VKMM_OSAL_Malloc((uint32_t)total, 1, pBufParams[0].nAlignment, 0, pPriv->hHeap));
    if (pPriv->pPool == nullptr) return MEMPLUGIN_ERROR_NoMemory;
    pPriv->pNextBuf = pPriv->pPool;
    pPriv->pPoolEnd = pPriv->pPool + total;
    return MEMPLUGIN_ERROR_None;
}

MEMPLUGIN_ERRORTYPE Default_Alloc(MEMPLUGIN_OBJECT* pPlugin, void** pBufArr, uint32_t nBufs,
                                  MEMPLUGIN_BUFFER_PARAMS* pBufParams) {
    if (pBufArr == nullptr || nBufs == 0) return MEMPLUGIN_ERROR_BadParameter;
    auto* pPriv = static_cast<DefaultPrivate*>(pPlugin->pPluginPrivate);
    // The mode is judged by the records and not by the pool, so an Alloc after the pool was
    // released fails instead of turning into a separate heap block.
    if (pPriv != nullptr && pPriv->pBufParams != nullptr) {
        // A configured port passes null records and asks for exactly one header's buffers.
        if (pBufParams != nullptr || nBufs != pPriv->nBufsPerHeader) return MEMPLUGIN_ERROR_BadParameter;
        if (pPriv->pPool == nullptr) return MEMPLUGIN_ERROR_NoMemory;  // given back already
        const MEMPLUGIN_BUFFER_PARAMS* p = pPriv->pBufParams;
        uintptr_t end = lay_out(reinterpret_cast<uintptr_t>(pPriv->pNextBuf), pBufArr, nBufs, p);
        // On refusal pNextBuf stays where it was, as it moves only after a successful layout.
        if (end > reinterpret_cast<uintptr_t>(pPriv->pPoolEnd)) return MEMPLUGIN_ERROR_NoMemory;
        // Keeps the next header's buffer 0 aligned: with alignment 64, an end at offset 178 from
        // an aligned pool start moves on to 192.
        pPriv->pNextBuf = reinterpret_cast<uint8_t*>(align_up(end, p[0].nAlignment));
        return MEMPLUGIN_ERROR_None;
    }
    if (pBufParams == nullptr) return MEMPLUGIN_ERROR_BadParameter;
    uint64_t size = header_size(pBufParams, nBufs);
    if (size > UINT32_MAX) return MEMPLUGIN_ERROR_NoMemory;
    VKMM_OSAL_TRACE_TRC(VKMM_OSAL_TRACEGRP_SYSTEM, "\nAllocating default memory buffer with size = %d\n",
                        (int)size);
    void* hHeap = pPriv ? pPriv->hHeap : nullptr;
    void* pBuf = VKMM_OSAL_Malloc((uint32_t)size, 1, pBufParams[0].nAlignment, 0, hHeap);
    if (pBuf == nullptr) return MEMPLUGIN_ERROR_NoMemory;
    // The layout fits because header_size reserved alignment room for each buffer after the first,
    // and buffer 0 takes the alignment asked of the heap.
    lay_out(reinterpret_cast<uintptr_t>(pBuf), pBufArr, nBufs, pBufParams);
    return MEMPLUGIN_ERROR_None;
}

MEMPLUGIN_ERRORTYPE Default_Free(MEMPLUGIN_OBJECT* pPlugin, void** ppBuffer) {
    if (ppBuffer == nullptr) return MEMPLUGIN_ERROR_BadParameter;
    auto* pPriv = static_cast<DefaultPrivate*>(pPlugin->pPluginPrivate);
    if (pPriv != nullptr && pPriv->pBufParams != nullptr) {
        // Stops the unsigned count from wrapping below zero once the pool is gone.
        if (pPriv->nBufCount == 0) return MEMPLUGIN_ERROR_BadParameter;
        *ppBuffer = nullptr;
        // A slice is not reused on its own: freeing clears the caller's pointer and counts, and
        // the memory goes back only with the whole pool.
        if (--pPriv->nBufCount == 0) {
            VKMM_OSAL_Free(pPriv->pPool);
            pPriv->pPool = nullptr;
            pPriv->pNextBuf = nullptr;
            pPriv->pPoolEnd = nullptr;
        }
        return MEMPLUGIN_ERROR_None;
    }
    VKMM_OSAL_Free(*ppBuffer);
    *ppBuffer = nullptr;
    return MEMPLUGIN_ERROR_None;
}

MEMPLUGIN_ERRORTYPE Default_Unconfigure(MEMPLUGIN_OBJECT* pPlugin) {
    auto* pPriv = static_cast<DefaultPrivate*>(pPlugin->pPluginPrivate);
    if (pPriv == nullptr) return MEMPLUGIN_ERROR_None;
    if (pPriv->pBufParams) VKMM_OSAL_Free(pPriv->pBufParams);
    if (pPriv->pPool) VKMM_OSAL_Free(pPriv->pPool);
    // Saved across the clearing, because the heap was chosen at creation and a later Configure
    // still needs it.
    void* hHeap = pPriv->hHeap;
    memset(pPriv, 0, sizeof *pPriv);
    pPriv->hHeap = hHeap;
    return MEMPLUGIN_ERROR_None;
}

// Works with or without a prior Unconfigure. The records and pool are freed before the private
// record through which they are reached, and the object last.
MEMPLUGIN_ERRORTYPE Default_DeInit(MEMPLUGIN_OBJECT* pPlugin) {
    auto* pPriv = static_cast<DefaultPrivate*>(pPlugin->pPluginPrivate);
    if (pPriv != nullptr) {
        if (pPriv->pBufParams) VKMM_OSAL_Free(pPriv->pBufParams);
        // A pool whose buffers were not all given back goes with the plug-in.
        if (pPriv->pPool) VKMM_OSAL_Free(pPriv->pPool);
        VKMM_OSAL_Free(pPriv);
    }
    VKMM_OSAL_Free(pPlugin);
    return MEMPLUGIN_ERROR_None;
}

}  // namespace

extern "C" MEMPLUGIN_ERRORTYPE MemPlugin_DefaultMemory_Init(MEMPLUGIN_OBJECT** ppPlugin, void* pCreateParams) {
    auto* pPlugin = static_cast<MEMPLUGIN_OBJECT*>(VKMM_OSAL_Malloc(sizeof(MEMPLUGIN_OBJECT), 1, 0, 0, nullptr));
    if (pPlugin == nullptr) return MEMPLUGIN_ERROR_NoMemory;
    memset(pPlugin, 0, sizeof *pPlugin);
    pPlugin->Configure = Default_Configure;
    pPlugin->Unconfigure = Default_Unconfigure;
    pPlugin->Alloc = Default_Alloc;
    pPlugin->Free = Default_Free;
    pPlugin->DeInit = Default_DeInit;
    // Without parameters the private record stays null until Configure makes one, and unconfigured
    // allocations use a null heap handle.
    if (pCreateParams != nullptr) {
        DefaultPrivate* pPriv = new_private(*static_cast<void**>(pCreateParams));
        // The half-built object is freed and the caller's pointer is left unwritten.
        if (pPriv == nullptr) {
            VKMM_OSAL_Free(pPlugin);
            return MEMPLUGIN_ERROR_NoMemory;
        }
        pPlugin->pPluginPrivate = pPriv;
    }
    *ppPlugin = pPlugin;
    return MEMPLUGIN_ERROR_None;
}
