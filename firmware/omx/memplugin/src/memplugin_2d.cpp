// "Memplugin2DMemory": each buffer of a header (a luma and a chroma plane,
// say) is one two-dimensional tiled block from the host's tiled-memory
// manager.
#define VKMM_OSAL_TRACE_FILE "memplugin/src/memplugin_2d"

#include "memplugin_tiled.h"

namespace {

struct TwoDPrivate {
    uint32_t bConfigured;
    uint32_t nBufCount;
    uint32_t nBufsPerHeader;
    MEMPLUGIN_BUFFER_PARAMS* pBufParams;
};

MEMPLUGIN_ERRORTYPE TwoD_Alloc(MEMPLUGIN_OBJECT* pPlugin, void** pBufArr, uint32_t nBufs,
                               MEMPLUGIN_BUFFER_PARAMS* pBufParams) {
    if (pBufArr == nullptr || nBufs == 0) return MEMPLUGIN_ERROR_BadParameter;
    auto* pPriv = static_cast<TwoDPrivate*>(pPlugin->pPluginPrivate);
    const MEMPLUGIN_BUFFER_PARAMS* p = pBufParams;
    if (pPriv != nullptr && pPriv->bConfigured) {
        if (pBufParams != nullptr || nBufs != pPriv->nBufsPerHeader) return MEMPLUGIN_ERROR_BadParameter;
        p = pPriv->pBufParams;
    }
    if (p == nullptr) return MEMPLUGIN_ERROR_BadParameter;
    // Every record is checked before anything is asked of the host: the
    // descriptor carries the sizes in 16 bits.
    for (uint32_t i = 0; i < nBufs; ++i) {
        if (p[i].eBufType < MEMPLUGIN_BUFTYPE_2D_8BIT || p[i].eBufType > MEMPLUGIN_BUFTYPE_2D_32BIT ||
            p[i].nWidth > 0xFFFF || p[i].nHeight > 0xFFFF)
            return MEMPLUGIN_ERROR_BadParameter;
    }
    for (uint32_t i = 0; i < nBufs; ++i) {
        MemMgr_BlockDesc desc;
        memset(&desc, 0, sizeof desc);
        desc.pixelFormat = (int8_t)p[i].eBufType;
        desc.dim.area.width = (uint16_t)p[i].nWidth;
        desc.dim.area.height = (uint16_t)p[i].nHeight;
        void* pBuf = MemMgr_Alloc(&desc, 1);
        if (pBuf == nullptr) {
            // The planes already obtained for this header go back.
            for (uint32_t k = 0; k < i; ++k) {
                MemMgr_Free(pBufArr[k]);
                pBufArr[k] = nullptr;
            }
            return MEMPLUGIN_ERROR_NoMemory;
        }
        pBufArr[i] = pBuf;
        VKMM_OSAL_TRACE_TRC(VKMM_OSAL_TRACEGRP_SYSTEM, "\n2D Buffer allocated = 0x%x\n",
                            (unsigned)(uintptr_t)pBuf);
    }
    return MEMPLUGIN_ERROR_None;
}

MEMPLUGIN_ERRORTYPE TwoD_Free(MEMPLUGIN_OBJECT*, void** ppBuffer) {
    if (ppBuffer == nullptr) return MEMPLUGIN_ERROR_BadParameter;
    VKMM_OSAL_TRACE_TRC(VKMM_OSAL_TRACEGRP_SYSTEM, "\nCalling free on 2D buffer = 0x%x\n",
                        (unsigned)(uintptr_t)*ppBuffer);
    return memplugin_tiled::FreeBlock(ppBuffer, "\nError during free\n");
}

}  // namespace

extern "C" MEMPLUGIN_ERRORTYPE MemPlugin_2DMemory_Init(MEMPLUGIN_OBJECT** ppPlugin, void*) {
    return memplugin_tiled::New<TwoDPrivate>(ppPlugin, TwoD_Alloc, TwoD_Free);
}
