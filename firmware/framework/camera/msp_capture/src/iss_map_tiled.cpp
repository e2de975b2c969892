// The mapping of a tiled output frame for an ISP pass (msp_capture.h): a
// burst-translation context per plane over the plane's own 2-D memory,
// stopped, flushed and given back after the pass.
#include <string.h>

#include "bufmgr.h"
#include "msp_bte.h"
#include "msp_capture.h"

namespace {

// Run flags {register bit 2, bit 1, bit 0} of a context that takes no
// more lines, and of one that writes out what its band still holds.
const uint8_t kStopFlags[3] = {0, 1, 0};
const uint8_t kFlushFlags[3] = {0, 0, 1};

MSP_ERROR_TYPE bte(MSP_HANDLE h, uint32_t cmd, MSP_BTE_CTRL_TYPE* r) {
    return static_cast<MSP_COMPONENT_TYPE*>(h)->control(h, cmd, r);
}

}  // namespace

extern "C" {

void ISS_ClearTiledMap(ISS_TILED_MAP* m) {
    if (!m) return;
    memset(m, 0, sizeof *m);
    for (uint32_t k = 0; k < 4; ++k) {
        m->aAddress[k] = 0xFFFFFFFFu;
        m->aContext[k] = ISS_TILED_NO_CONTEXT;
    }
}

MSP_ERROR_TYPE ISS_MapTiledFrame(const BUFMGR_FRAME* f, uint32_t w, uint32_t h, AIBH_BUFFER_ALLOC* a,
                                 MSP_HANDLE hBte, ISS_TILED_MAP* m) {
    if (!a || !m) return MSP_ERROR_NULL_POINTER;
    if (!a->bReady || !a->bReady2) return MSP_ERROR_NOT_READY;
    if (!f || !f->b2D) return MSP_ERROR_UNSUPPORTED_REQUEST;
    ISS_ClearTiledMap(m);
    // Orientation: bits 0-1 quarter turns, bit 2 and bit 3 invert the
    // horizontal and the vertical mirror.
    const uint32_t flags = f->nFlags;
    m->nTurns = uint8_t(flags & 3u);
    m->bHMirror = uint8_t((flags >> 2) & 1u);
    m->bVMirror = uint8_t((flags >> 3) & 1u);
    if (m->nTurns & 1u) {
        const uint32_t t = w;
        w = h;
        h = t;
    }
    // The planes' lines: bytes per line and lines.
    uint32_t line[2] = {0, 0}, lines[2] = {0, 0};
    switch (BufMgr_GetFormatClass(f->eFormat)) {
    case BUFMGR_CLASS_YUV420:
        line[0] = w, lines[0] = h;
        line[1] = w, lines[1] = h / 2;   // half as many pairs of two bytes
        m->nPlanes = 2;
        break;
    case BUFMGR_CLASS_2BYTES: line[0] = 2 * w, lines[0] = h, m->nPlanes = 1; break;
    case BUFMGR_CLASS_4BYTES: line[0] = 4 * w, lines[0] = h, m->nPlanes = 1; break;
    default: return MSP_ERROR_FAIL;
    }
    if (!hBte || !w || !h) return MSP_ERROR_FAIL;
    for (uint32_t k = 0; k < m->nPlanes; ++k) {
        if (f->pPlane[k] == BUFMGR_NO_PLANE) {
            ISS_ReleaseTiledMap(m, hBte);
            return MSP_ERROR_FAIL;
        }
        // The lines land in the plane's own memory, where the picture is
        // wanted (the frame's owner reads it there); the ISP writes the
        // plane at its address.
        const uint32_t at = uint32_t(uintptr_t(f->pPlane[k]));
        MSP_BTE_CTRL_TYPE r;
        memset(&r, 0, sizeof r);
        if (bte(hBte, MSP_BTE_RESERVE, &r) != MSP_ERROR_NONE) {
            ISS_ReleaseTiledMap(m, hBte);
            return MSP_ERROR_FAIL;
        }
        m->aContext[k] = r.context;
        r.lineWidth = line[k];
        r.lines = lines[k];
        r.addressWord = at;
        if (bte(hBte, MSP_BTE_ALLOCATE, &r) != MSP_ERROR_NONE) {
            ISS_ReleaseTiledMap(m, hBte);
            return MSP_ERROR_FAIL;
        }
        m->aClient[k] = r.clientAddress;
        m->aAddress[k] = at;
    }
    m->bMapped = 1;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE iss_inc_bte_context_control(ISS_TILED_MAP* m, uint32_t cmd, MSP_HANDLE hBte) {
    if (!m || !hBte || (cmd != ISS_BTE_STOP && cmd != ISS_BTE_FLUSH)) return MSP_ERROR_FAIL;
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    for (uint32_t k = 0; k < 4; ++k) {
        if (m->aContext[k] == ISS_TILED_NO_CONTEXT) continue;
        MSP_BTE_CTRL_TYPE r;
        memset(&r, 0, sizeof r);
        r.context = m->aContext[k];
        memcpy(r.runFlags, cmd == ISS_BTE_STOP ? kStopFlags : kFlushFlags, 3);
        if (bte(hBte, MSP_BTE_RUNFLAGS, &r) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    }
    if (st == MSP_ERROR_NONE) m->nDone |= cmd == ISS_BTE_STOP ? ISS_TILED_STOPPED : ISS_TILED_FLUSHED;
    return st;
}

MSP_ERROR_TYPE iss_inc_bte_context_release(ISS_TILED_MAP* m, MSP_HANDLE hBte) {
    if (!m || !hBte) return MSP_ERROR_FAIL;
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    for (uint32_t k = 0; k < 4; ++k) {
        if (m->aContext[k] == ISS_TILED_NO_CONTEXT) continue;
        MSP_BTE_CTRL_TYPE r;
        memset(&r, 0, sizeof r);
        r.context = m->aContext[k];
        if (bte(hBte, MSP_BTE_RELEASE, &r) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
        m->aContext[k] = ISS_TILED_NO_CONTEXT;
    }
    m->bMapped = 0;
    if (st == MSP_ERROR_NONE) m->nDone |= ISS_TILED_RELEASED;
    return st;
}

void ISS_ReleaseTiledMap(ISS_TILED_MAP* m, MSP_HANDLE hBte) {
    if (!m) return;
    if (hBte) iss_inc_bte_context_release(m, hBte);
    ISS_ClearTiledMap(m);
}

}  // extern "C"
