// "Memplugin1DContiguousMemory": each buffer is one one-dimensional tiled
// block from the host's tiled-memory manager.
#define VKMM_OSAL_TRACE_FILE "memplugin/src/memplugin_1d_contiguous"

#include <string.h>

#include "memplugin.h"
#include "memplugin_memmgr.h"
#include "vkmm_osal.h"

namespace {

struct OneDPrivate {
    uint32_t nReserved0;
    uint32_t nReserved1;
    uint32_t nBufCount;
    uint32_t nBufsPerHeader;
    uint32_t bConfigured;
    MEMPLUGIN_BUFFER_PARAMS* pBufParams;
};

MEMPLUGIN_ERRORTYPE OneD_Configure(MEMPLUGIN_OBJECT* pPlugin, uint32_t nBufCount, uint32_t nBufsPerHeader,
                                   MEMPLUGIN_BUFFER_PARAMS* pBufParams) {
    if (pBufParams == nullptr || nBufsPerHeader == 0) return MEMPLUGIN_ERROR_BadParameter;
    auto* pPriv = static_cast<OneDPrivate*>(pPlugin->pPluginPrivate);
    if (pPriv == nullptr) {
        pPriv = static_cast<OneDPrivate*>(VKMM_OSAL_Malloc(sizeof(OneDPrivate), 1, 0, 0, nullptr));
        if (pPriv == nullptr) return MEMPLUGIN_ERROR_NoMemory;
        memset(pPriv, 0, sizeof *pPriv);
        pPlugin->pPluginPrivate = pPriv;
    }
    if (pPriv->bConfigured) return MEMPLUGIN_ERROR_BadParameter;
    pPriv->nBufCount = nBufCount;
    pPriv->nBufsPerHeader = nBufsPerHeader;
    pPriv->pBufParams = static_cast<MEMPLUGIN_BUFFER_PARAMS*>(
        VKMM_OSAL_Malloc(nBufsPerHeader * sizeof(MEMPLUGIN_BUFFER_PARAMS), 1, 0, 0, nullptr));
    if (pPriv->pBufParams == nullptr) return MEMPLUGIN_ERROR_NoMemory;
    memcpy(pPriv->pBufParams, pBufParams, nBufsPerHeader * sizeof(MEMPLUGIN_BUFFER_PARAMS));
    pPriv->bConfigured = 1;
    return MEMPLUGIN_ERROR_None;
}

MEMPLUGIN_ERRORTYPE OneD_Alloc(MEMPLUGIN_OBJECT* pPlugin, void** pBufArr, uint32_t nBufs,
                               MEMPLUGIN_BUFFER_PARAMS* pBufParams) {
    if (pBufArr == nullptr || nBufs == 0) return MEMPLUGIN_ERROR_BadParameter;
    auto* pPriv = static_cast<OneDPrivate*>(pPlugin->pPluginPrivate);
    const MEMPLUGIN_BUFFER_PARAMS* p = (pPriv && pPriv->bConfigured) ? pPriv->pBufParams : pBufParams;
    if (p == nullptr) return MEMPLUGIN_ERROR_BadParameter;
    auto* pDesc = static_cast<MemMgr_BlockDesc*>(VKMM_OSAL_Malloc(sizeof(MemMgr_BlockDesc), 1, 0, 0, nullptr));
    if (pDesc == nullptr) return MEMPLUGIN_ERROR_NoMemory;
    memset(pDesc, 0, sizeof *pDesc);
    pDesc->pixelFormat = MEMMGR_PIXEL_FMT_1D;
    pDesc->dim.len = p[0].nWidth;
    void* pBuf = MemMgr_Alloc(pDesc, 1);
    VKMM_OSAL_Free(pDesc);
    if (pBuf == nullptr) return MEMPLUGIN_ERROR_NoMemory;
    pBufArr[0] = pBuf;
    return MEMPLUGIN_ERROR_None;
}

MEMPLUGIN_ERRORTYPE OneD_Free(MEMPLUGIN_OBJECT*, void** ppBuffer) {
    if (ppBuffer == nullptr) return MEMPLUGIN_ERROR_BadParameter;
    uint16_t status = MemMgr_Free(*ppBuffer);
    *ppBuffer = nullptr;
    if (status != 0) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "\nError during 1D Cont. free\n");
        return MEMPLUGIN_ERROR_FreeFailed;
    }
    return MEMPLUGIN_ERROR_None;
}

MEMPLUGIN_ERRORTYPE OneD_Unconfigure(MEMPLUGIN_OBJECT* pPlugin) {
    auto* pPriv = static_cast<OneDPrivate*>(pPlugin->pPluginPrivate);
    if (pPriv == nullptr) return MEMPLUGIN_ERROR_None;
    if (pPriv->pBufParams) VKMM_OSAL_Free(pPriv->pBufParams);
    memset(pPriv, 0, sizeof *pPriv);
    return MEMPLUGIN_ERROR_None;
}

MEMPLUGIN_ERRORTYPE OneD_DeInit(MEMPLUGIN_OBJECT* pPlugin) {
    auto* pPriv = static_cast<OneDPrivate*>(pPlugin->pPluginPrivate);
    if (pPriv != nullptr) {
        if (pPriv->pBufParams) VKMM_OSAL_Free(pPriv->pBufParams);
        VKMM_OSAL_Free(pPriv);
    }
    VKMM_OSAL_Free(pPlugin);
    return MEMPLUGIN_ERROR_None;
}

}  // namespace

extern "C" MEMPLUGIN_ERRORTYPE MemPlugin_1DContiguousMemory_Init(MEMPLUGIN_OBJECT** ppPlugin, void*) {
    auto* pPlugin = static_cast<MEMPLUGIN_OBJECT*>(VKMM_OSAL_Malloc(sizeof(MEMPLUGIN_OBJECT), 1, 0, 0, nullptr));
    if (pPlugin == nullptr) return MEMPLUGIN_ERROR_NoMemory;
    memset(pPlugin, 0, sizeof *pPlugin);
    pPlugin->Configure = OneD_Configure;
    pPlugin->Unconfigure = OneD_Unconfigure;
    pPlugin->Alloc = OneD_Alloc;
    pPlugin->Free = OneD_Free;
    pPlugin->DeInit = OneD_DeInit;
    *ppPlugin = pPlugin;
    return MEMPLUGIN_ERROR_None;
}
