// The buffer manager (see bufmgr.h).
#include "bufmgr.h"

#include <string.h>

#include "msp_dmm.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

// Turns a pixel format and size into a frame record with plane memory, counts the frame's users
// and gives the memory back at the last release. Allocation and release both work out the layout
// from eFormat and b2D, so neither may change while a frame holds storage. The DMM functions are
// separate: they fill request records for MSP_control to allocate, view, orient and free tiled
// blocks, and g_tiledMapping decides whether BufMgr_DmmAlloc2D does anything.
uint32_t g_tiledMapping;

// YUV420 takes the default: its first plane has one byte per pixel, and BufMgr_AllocFrame accounts
// for the second.
uint32_t bytes_per_pixel(uint32_t cls) {
    switch (cls) {
    case BUFMGR_CLASS_2BYTES: return 2;
    case BUFMGR_CLASS_4BYTES: return 4;
    default: return 1;
    }
}

// Next multiple of align: 1000 with 128 gives 1127 / 128 = 8, so 1024. An align of 0 or 1 returns
// v and avoids dividing by zero.
uint32_t round_up(uint32_t v, uint32_t align) { return align > 1 ? (v + align - 1) / align * align : v; }

bool set_up(const AIBH_BUFFER_ALLOC* a) { return a->bReady != 0 && a->bReady2 != 0; }

// The allocator's 2-D allocation and free: the firmware's own do nothing
// and report success (tiled frames are made with the tiled operations).
MSP_ERROR_TYPE alloc_2d(void*, uint32_t, uint32_t, uint32_t, uint32_t*) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE free_2d(void*, uint32_t) { return MSP_ERROR_NONE; }

void clear_planes(BUFMGR_FRAME* f, int from) {
    for (int i = from; i < 4; ++i) f->pPlane[i] = BUFMGR_NO_PLANE;
}

}  // namespace

extern "C" {

uint32_t BufMgr_GetFormatClass(uint32_t f) {
    switch (f) {
    case 2: return BUFMGR_CLASS_YUV420;
    case 22: case 23: case 24: case 25: return BUFMGR_CLASS_1BYTE;
    case 6: case 7: case 8: case 9: case 12: case 13: case 17: case 18: case 19: return BUFMGR_CLASS_2BYTES;
    case 10: case 14: case 15: case 16: return BUFMGR_CLASS_4BYTES;
    default: return BUFMGR_CLASS_INVALID;
    }
}

// Makes the record alone, without pixel memory and with a count of 0. The caller owns the record:
// BufMgr_ReleaseFrame gives back the planes but not the record.
BUFMGR_FRAME* BufMgr_NewFrameRecord(uint32_t fmt, uint32_t w, uint32_t h, uint32_t allocW, uint32_t align) {
    auto* f = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 4, 0, nullptr));
    if (!f) return nullptr;
    memset(f, 0, sizeof *f);
    for (uint32_t k = 0; k < 4; ++k) {
        // The marker for an unused plane is distinct from null, which BufMgr_AllocFrame takes as a
        // failed allocation.
        f->pPlane[k] = BUFMGR_NO_PLANE;
        f->h2D[k] = BUFMGR_NO_2D_HANDLE;
    }
    f->eFormat = AIBH_FORMAT(fmt);
    f->nWidth = f->nValidWidth = w;
    f->nHeight = f->nValidHeight = h;
    f->nAllocWidth = allocW ? allocW : w;
    f->nAlign = align;
    return f;
}

BUFMGR_FRAME* BufMgr_NewFrame(AIBH_BUFFER_ALLOC* a, uint32_t fmt, uint32_t w, uint32_t h, uint32_t allocW,
                              uint32_t align) {
    BUFMGR_FRAME* f = BufMgr_NewFrameRecord(fmt, w, h, allocW, align);
    if (!f) return nullptr;
    // A null allocator also ends here, so the caller gets either a frame with storage or nothing.
    if (!a || BufMgr_AllocFrame(f, a) != MSP_ERROR_NONE) {
        VKMM_OSAL_Free(f);
        return nullptr;
    }
    return f;
}

MSP_ERROR_TYPE BufMgr_AllocFrame(BUFMGR_FRAME* f, AIBH_BUFFER_ALLOC* a) {
    if (!a || !f) return MSP_ERROR_NULL_POINTER;
    if (!set_up(a)) return MSP_ERROR_NOT_READY;
    const uint32_t cls = BufMgr_GetFormatClass(f->eFormat);
    const bool valid = cls != BUFMGR_CLASS_INVALID;
    bool ok = valid;
    // 1920 pixels of a 2-byte format give a stride of 3840 bytes; for YUV420 the stride equals the
    // allocated width.
    f->nStride = f->nAllocWidth * bytes_per_pixel(cls);
    if (valid && f->b2D != 1) {
        const uint64_t plane = uint64_t(f->nStride) * f->nHeight;
        // YUV420 needs half a plane more, and the two extra aligns cover rounding up the second
        // plane's start. 1920 x 1080 with align 128: 2073600 * 3 / 2 + 256 = 3110656 bytes. The
        // sum is 64-bit so that an oversized frame is caught instead of wrapping.
        const uint64_t size = cls == BUFMGR_CLASS_YUV420 ? 2ull * f->nAlign + plane * 3 / 2 : plane;
        uint8_t* block = size <= 0xFFFFFFFFull
                             ? static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(size), 1, f->nAlign, 0, a->hHeap))
                             : nullptr;
        f->pPlane[0] = block;
        if (cls == BUFMGR_CLASS_YUV420) {
            // The second plane lies in the same block, so a failed allocation must leave it null
            // too and not a small bogus address.
            f->pPlane[1] = block ? block + round_up(uint32_t(plane), f->nAlign) : nullptr;
            clear_planes(f, 2);
        } else {
            clear_planes(f, 1);
        }
        ok = block != nullptr;
    } else if (valid) {
        ok = alloc_2d(a->h2DAllocator, f->nAllocWidth, f->nHeight, cls == BUFMGR_CLASS_2BYTES ? 1
                                                                  : cls == BUFMGR_CLASS_4BYTES ? 2 : 0,
                      &f->h2D[0]) == MSP_ERROR_NONE;
        if (cls == BUFMGR_CLASS_YUV420) {
            // The second plane has half the height and is tried only if the first succeeded.
            ok = ok && alloc_2d(a->h2DAllocator, f->nAllocWidth, f->nHeight / 2, 1, &f->h2D[1]) == MSP_ERROR_NONE;
            f->h2D[2] = f->h2D[3] = BUFMGR_NO_2D_HANDLE;
        } else {
            f->h2D[1] = f->h2D[2] = f->h2D[3] = BUFMGR_NO_2D_HANDLE;
        }
    }
    // A failed block shows up here as a null plane and gets its own error code; an invalid format
    // or a failed 2-D allocation gives MSP_ERROR_FAIL below.
    for (int i = 0; i < 4; ++i)
        if (!f->pPlane[i]) return MSP_ERROR_NULL_POINTER;
    if (!ok) return MSP_ERROR_FAIL;
    f->nRefCount = 1;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE BufMgr_ReleaseFrame(BUFMGR_FRAME* f, AIBH_BUFFER_ALLOC* a) {
    if (!a || !f) return MSP_ERROR_NULL_POINTER;
    {
        // Interrupts stay off around the count so that two releases cannot both see the same
        // value.
        const unsigned key = Thalos_HwiDisable();
        a->nGateKey = key;
        // A frame that holds nothing has nothing to drop.
        const uint32_t left = f->nRefCount ? --f->nRefCount : 1;
        Thalos_HwiRestore(a->nGateKey);
        // Storage goes only when the count falls from 1 to 0; a count of 2 becomes 1 and the call
        // ends here.
        if (left != 0) return MSP_ERROR_NONE;
    }
    if (!set_up(a)) return MSP_ERROR_NOT_READY;
    const uint32_t cls = BufMgr_GetFormatClass(f->eFormat);
    if (cls == BUFMGR_CLASS_INVALID) return MSP_ERROR_FAIL;
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (f->b2D != 1) {
        // Freeing plane 0 is enough, since a second plane points into the same block.
        if (f->pPlane[0] && f->pPlane[0] != BUFMGR_NO_PLANE) VKMM_OSAL_Free(f->pPlane[0]);
        clear_planes(f, 0);
    } else if (cls == BUFMGR_CLASS_YUV420) {
        // Both handles are given back even if the first fails; the failure is kept for the result.
        if (free_2d(a->h2DAllocator, f->h2D[0]) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
        if (free_2d(a->h2DAllocator, f->h2D[1]) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
        f->h2D[2] = f->h2D[3] = BUFMGR_NO_2D_HANDLE;
    } else {
        if (free_2d(a->h2DAllocator, f->h2D[0]) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
        f->h2D[1] = f->h2D[2] = f->h2D[3] = BUFMGR_NO_2D_HANDLE;
    }
    return st;
}

void BufMgr_SetTiledMapping(uint32_t on) { g_tiledMapping = on ? 1 : 0; }
uint32_t BufMgr_GetTiledMapping(void) { return g_tiledMapping; }

MSP_ERROR_TYPE BufMgr_DmmAlloc2D(MSP_HANDLE dmm, uint32_t w, uint32_t h, uint32_t container, uint32_t* pAddress,
                                 uint32_t* pId) {
    // With mapping off this reports success and leaves both outputs untouched, so the caller must
    // not read them.
    if (!g_tiledMapping) return MSP_ERROR_NONE;
    if (!pAddress || !pId) return MSP_ERROR_NULL_POINTER;
    MSP_DMM_CTRL_TYPE r;
    memset(&r, 0, sizeof r);
    r.width = w;
    r.height = h;
    r.mode = uint8_t(container);
    // The full 32-bit container is tested before the request is sent, so a value cut short by the
    // cast above is not used.
    if (container > DMM_MODE_PAGE || MSP_control(dmm, MSP_DMM_ALLOCATE, &r) != MSP_ERROR_NONE || r.blockId == 0) {
        *pId = 0xFFFFFFFFu;
        return MSP_ERROR_FAIL;
    }
    // The view request takes the id in blockId and returns the address in the same field, so the
    // id is saved first.
    const uint32_t id = r.blockId;
    MSP_DMM_CTRL_TYPE v;
    memset(&v, 0, sizeof v);
    v.width = w;
    v.height = h;
    v.mode = uint8_t(container);
    v.blockId = id;
    v.baseFlag = 1;
    v.strip = 1;
    if (MSP_control(dmm, MSP_DMM_VIEW_ADDRESS, &v) != MSP_ERROR_NONE || v.blockId == 0) {
        // Without an address the block is of no use to the caller, so it is given back here.
        BufMgr_DmmFree2D(dmm, id);
        *pId = 0xFFFFFFFFu;
        return MSP_ERROR_FAIL;
    }
    *pId = id;
    *pAddress = v.blockId;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE BufMgr_DmmFree2D(MSP_HANDLE dmm, uint32_t id) {
    MSP_DMM_CTRL_TYPE r;
    memset(&r, 0, sizeof r);
    r.blockId = id;
    r.strip = 1;
    return MSP_control(dmm, MSP_DMM_FREE, &r);
}

MSP_ERROR_TYPE BufMgr_DmmSetAccess(MSP_HANDLE dmm, uint32_t id, uint32_t mode) {
    // Rows are modes, columns transpose, horizontal and vertical mirror: mode 1 mirrors
    // horizontally, mode 2 transposes.
    static const uint8_t kOrientation[3][3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    if (mode > 2) return MSP_ERROR_NOT_SUPPORTED;
    MSP_DMM_CTRL_TYPE r;
    memset(&r, 0, sizeof r);
    r.mode = 4;  // the id's own container
    r.blockId = id;
    r.transpose = kOrientation[mode][0];
    r.hMirror = kOrientation[mode][1];
    r.vMirror = kOrientation[mode][2];
    r.strip = 1;
    // (from the container's base: a known block never answers 0)
    r.baseFlag = 1;
    if (MSP_control(dmm, MSP_DMM_VIEW_ADDRESS, &r) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    return r.blockId ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

}  // extern "C"
