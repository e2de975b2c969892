// What the two tiled-memory plug-ins (1-D contiguous and 2-D) share: their
// private record keeps the configured buffer parameters, their buffers go
// back to the tiled-memory manager one by one, and they are made and torn
// down alike. Included after the plug-in's VKMM_OSAL_TRACE_FILE, so traces
// name the plug-in's own source; hence internal linkage, one copy per
// plug-in.
#pragma once

#include <string.h>

#include "memplugin.h"
#include "memplugin_memmgr.h"
#include "vkmm_osal.h"

namespace {
namespace memplugin_tiled {

// Priv has bConfigured, nBufCount, nBufsPerHeader and pBufParams.
template <typename Priv>
MEMPLUGIN_ERRORTYPE Configure(MEMPLUGIN_OBJECT* pPlugin, uint32_t nBufCount, uint32_t nBufsPerHeader,
                              MEMPLUGIN_BUFFER_PARAMS* pBufParams) {
    if (pBufParams == nullptr || nBufsPerHeader == 0) return MEMPLUGIN_ERROR_BadParameter;
    auto* pPriv = static_cast<Priv*>(pPlugin->pPluginPrivate);
    if (pPriv == nullptr) {
        pPriv = static_cast<Priv*>(VKMM_OSAL_Malloc(sizeof(Priv), 1, 0, 0, nullptr));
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

template <typename Priv>
MEMPLUGIN_ERRORTYPE Unconfigure(MEMPLUGIN_OBJECT* pPlugin) {
    auto* pPriv = static_cast<Priv*>(pPlugin->pPluginPrivate);
    if (pPriv == nullptr) return MEMPLUGIN_ERROR_None;
    if (pPriv->pBufParams) VKMM_OSAL_Free(pPriv->pBufParams);
    memset(pPriv, 0, sizeof *pPriv);
    return MEMPLUGIN_ERROR_None;
}

template <typename Priv>
MEMPLUGIN_ERRORTYPE DeInit(MEMPLUGIN_OBJECT* pPlugin) {
    auto* pPriv = static_cast<Priv*>(pPlugin->pPluginPrivate);
    if (pPriv != nullptr) {
        if (pPriv->pBufParams) VKMM_OSAL_Free(pPriv->pBufParams);
        VKMM_OSAL_Free(pPriv);
    }
    VKMM_OSAL_Free(pPlugin);
    return MEMPLUGIN_ERROR_None;
}

// Gives one tiled block back; errorText is the plug-in's failure trace.
MEMPLUGIN_ERRORTYPE FreeBlock(void** ppBuffer, const char* errorText) {
    if (ppBuffer == nullptr) return MEMPLUGIN_ERROR_BadParameter;
    uint16_t status = MemMgr_Free(*ppBuffer);
    *ppBuffer = nullptr;
    if (status != 0) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "%s", errorText);
        return MEMPLUGIN_ERROR_FreeFailed;
    }
    return MEMPLUGIN_ERROR_None;
}

// A plug-in object with the given operations and no private record yet.
template <typename Priv>
MEMPLUGIN_ERRORTYPE New(MEMPLUGIN_OBJECT** ppPlugin,
                        MEMPLUGIN_ERRORTYPE (*alloc)(MEMPLUGIN_OBJECT*, void**, uint32_t, MEMPLUGIN_BUFFER_PARAMS*),
                        MEMPLUGIN_ERRORTYPE (*free)(MEMPLUGIN_OBJECT*, void**)) {
    auto* pPlugin = static_cast<MEMPLUGIN_OBJECT*>(VKMM_OSAL_Malloc(sizeof(MEMPLUGIN_OBJECT), 1, 0, 0, nullptr));
    if (pPlugin == nullptr) return MEMPLUGIN_ERROR_NoMemory;
    memset(pPlugin, 0, sizeof *pPlugin);
    pPlugin->Configure = Configure<Priv>;
    pPlugin->Unconfigure = Unconfigure<Priv>;
    pPlugin->Alloc = alloc;
    pPlugin->Free = free;
    pPlugin->DeInit = DeInit<Priv>;
    *ppPlugin = pPlugin;
    return MEMPLUGIN_ERROR_None;
}

}  // namespace memplugin_tiled
}  // namespace
