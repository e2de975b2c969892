// The codec tests' boards have no host tiled-memory server: the codecs'
// two-dimensional buffers (reference and internal pictures) are granted as
// plain memory, as a tiled manager that is out of tiled memory would;
// everything else goes to the base image's manager. framework_up() brings
// the accelerator framework up with this manager in place.
#pragma once
#include <cstdint>

#include "baseimage_frwkconfig.h"
#include "iresman_tiledmemory.h"
#include "vkmm_osal.h"

inline IRES_Handle plain_2d(IALG_Handle alg, IRES_ProtocolArgs* pa, int32_t group, IRES_Status* st) {
    auto* a = reinterpret_cast<IRES_TILEDMEMORY_ProtocolArgs*>(pa);
    if (a == nullptr || a->accessDimension != IRES_TILEDMEMORY_2D) return BaseImage_TiledMemGetHandles(alg, pa, group, st);
    uint32_t bytes = a->sizeDim0 * a->sizeDim1;
    auto* h = static_cast<IRES_TILEDMEMORY_Obj*>(VKMM_OSAL_Malloc(sizeof(IRES_TILEDMEMORY_Obj), 1, 8, 0, nullptr));
    void* buf = VKMM_OSAL_Malloc(bytes, 1, 128, 0, nullptr);
    if (h == nullptr || buf == nullptr) {
        if (h) VKMM_OSAL_Free(h);
        if (buf) VKMM_OSAL_Free(buf);
        *st = IRES_ENORESOURCE;
        return nullptr;
    }
    *h = IRES_TILEDMEMORY_Obj{1, nullptr, nullptr, buf, 0, IRES_TILEDMEMORY_RAW, buf, uint32_t(uintptr_t(buf)), bytes};
    *st = IRES_OK;
    return reinterpret_cast<IRES_Handle>(h);
}

inline IRES_Status free_2d(IALG_Handle alg, IRES_Handle handle, IRES_ProtocolArgs* pa, int32_t group) {
    auto* a = reinterpret_cast<IRES_TILEDMEMORY_ProtocolArgs*>(pa);
    if (a == nullptr || a->accessDimension != IRES_TILEDMEMORY_2D) return BaseImage_TiledMemFreeHandles(alg, handle, pa, group);
    auto* h = reinterpret_cast<IRES_TILEDMEMORY_Obj*>(handle);
    VKMM_OSAL_Free(h->memoryBaseAddress);
    VKMM_OSAL_Free(h);
    return IRES_OK;
}

inline void framework_up() {
    BaseImage_MvxhdFrameworkInit();
    IRESMAN_TILEDMEMORY.getHandles = plain_2d;
    IRESMAN_TILEDMEMORY.freeHandles = free_2d;
}
