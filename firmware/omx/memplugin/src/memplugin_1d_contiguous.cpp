// "Memplugin1DContiguousMemory": each buffer is one one-dimensional tiled
// block from the host's tiled-memory manager.
#define VKMM_OSAL_TRACE_FILE "memplugin/src/memplugin_1d_contiguous"

#include "memplugin_tiled.h"

namespace {

// Obtains a one-dimensional block from the tiled-memory manager, with its length taken from the
// first parameter record. The init routine passes the alloc and free routines to the shared tiled
// helper, which builds the object around this private record. Alloc reads the configured records
// once bConfigured is set and the caller's own before that.
struct OneDPrivate {
    uint32_t nReserved0;
    uint32_t nReserved1;
    uint32_t nBufCount;
    uint32_t nBufsPerHeader;
    uint32_t bConfigured;
    MEMPLUGIN_BUFFER_PARAMS* pBufParams;
};

MEMPLUGIN_ERRORTYPE OneD_Alloc(MEMPLUGIN_OBJECT* pPlugin, void** pBufArr, uint32_t nBufs,
                               MEMPLUGIN_BUFFER_PARAMS* pBufParams) {
    if (pBufArr == nullptr || nBufs == 0) return MEMPLUGIN_ERROR_BadParameter;
    auto* pPriv = static_cast<OneDPrivate*>(pPlugin->pPluginPrivate);
    // Configured records win even when the caller passes some, whereas the two-dimensional plug-in
    // refuses that combination.
    const MEMPLUGIN_BUFFER_PARAMS* p = (pPriv && pPriv->bConfigured) ? pPriv->pBufParams : pBufParams;
    if (p == nullptr) return MEMPLUGIN_ERROR_BadParameter;
    auto* pDesc = static_cast<MemMgr_BlockDesc*>(VKMM_OSAL_Malloc(sizeof(MemMgr_BlockDesc), 1, 0, 0, nullptr));
    if (pDesc == nullptr) return MEMPLUGIN_ERROR_NoMemory;
    memset(pDesc, 0, sizeof *pDesc);
    pDesc->pixelFormat = MEMMGR_PIXEL_FMT_1D;
    pDesc->dim.len = p[0].nWidth;
    void* pBuf = MemMgr_Alloc(pDesc, 1);
    // The descriptor serves only this one request, so it is freed before the result is checked and
    // neither outcome leaks it.
    VKMM_OSAL_Free(pDesc);
    if (pBuf == nullptr) return MEMPLUGIN_ERROR_NoMemory;
    pBufArr[0] = pBuf;
    return MEMPLUGIN_ERROR_None;
}

MEMPLUGIN_ERRORTYPE OneD_Free(MEMPLUGIN_OBJECT*, void** ppBuffer) {
    return memplugin_tiled::FreeBlock(ppBuffer, "\nError during 1D Cont. free\n");
}

}  // namespace

extern "C" MEMPLUGIN_ERRORTYPE MemPlugin_1DContiguousMemory_Init(MEMPLUGIN_OBJECT** ppPlugin, void*) {
    return memplugin_tiled::New<OneDPrivate>(ppPlugin, OneD_Alloc, OneD_Free);
}
