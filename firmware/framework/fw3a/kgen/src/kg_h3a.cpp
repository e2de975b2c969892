// The generator's AEWB statistics window and its H3A output block.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/kgen/src/kg_h3a"
#include <string.h>

#include "cam3a_manager.h"
#include "driver_general.h"
#include "kgen_trace.h"
#include "kgenerator.h"

extern "C" {

// Fits a grid of AEWB windows into a statistics rectangle and passes the result to the output. The
// requested counts are a starting point: the paxel size comes first, then the counts shrink until
// the grid fits. The configuration is written in one go at the end, so a refused call leaves the
// earlier window as it was. The output step only copies the window kept in the context, which must
// be set beforehand.
int32_t kg_h3a_scm_compute(KgenRect* rect, uint32_t H, uint32_t V, int32_t blackLevel, H3aAewbWindowConfig* w) {
    if (!rect || !w) {
        KGEN_NULL();
        return -1;
    }
    uint32_t width = rect->width;
    const bool half = width > H3A_HALF_WIDTH_LIMIT;
    if (half) width /= 2;
    const uint32_t height = rect->height;
    if (V > H3A_AEWB_MAX_VCOUNT || V == 0) {
        KGEN_ERR("Invalid  blocks in vertical %d [%dx%d]", int(V), int(width), int(height));
        return -1;
    }
    if (H > H3A_AEWB_MAX_HCOUNT || H == 0) {
        KGEN_ERR("Invalid  blocks in horizointal %d [%dx%d]", int(H), int(width), int(height));
        return -1;
    }
    // The clamp changes the caller's rectangle, and stays there even if the call then fails.
    if (rect->top < 2) rect->top = 2;
    const int32_t left = rect->left, top = rect->top;
    const int32_t usableW = int32_t(width) - 2 * left, usableH = int32_t(height) - 2 * top;
    if (usableW <= 0 || usableH <= 0) {
        KGEN_ERR("Invalid  statistics window [%dx%d]", int(width), int(height));
        return -1;
    }
    uint32_t pw = (uint32_t(usableW) / H) & ~1u, ph = (uint32_t(usableH) / V) & ~1u;
    if (pw < 64) pw = 64;
    if (ph < 8) ph = 8;
    // The sampling steps grow in turn, horizontal first, until a paxel holds at most 64 samples. A
    // 64x10 paxel gives 32*5=160, then 16*5=80, then 16*2=32, so both steps end at 4 and the
    // height is cut to 8.
    uint32_t hi = 2, vi = 2;
    while ((pw / hi) * (ph / vi) > 64) {
        if (hi <= vi) hi += 2;
        else vi += 2;
    }
    pw = pw / hi * hi;
    ph = ph / vi * vi;
    if (pw < 64) pw = 64;
    if (ph < 8) ph = 8;
    // The 64-pixel minimum can make a row too wide: 36 windows over 640 usable pixels come down to
    // 10.
    while (H * pw > uint32_t(usableW)) {
        if (H > 2) {
            --H;
        } else {
            H = 2;
            --pw;
            KGEN_ERR("window size in horizontal is out of range %d [%dx%d]", int(pw), 64, 512);
            if (pw == 0) break;
        }
    }
    while (V > 1 && V * ph > uint32_t(usableH)) --V;
    // Rounded down to even. A grid that fits the usable width still ends inside the full width
    // after the margin is added.
    const int32_t hStart = (left + (int32_t(width) - int32_t(H * pw)) / 2) / 2 * 2;
    const int32_t vStart = (top + (int32_t(height) - int32_t(V * ph)) / 2) / 2 * 2;

    w->changed = 1;
    w->saturation = uint16_t(1022 + blackLevel / 4);
    w->paxelHeight = uint16_t(ph);
    w->paxelWidth = uint16_t(pw);
    w->vCount = uint16_t(V);
    w->hCount = uint16_t(H);
    w->vStart = uint16_t(vStart < 0 ? 0 : vStart);
    w->hStart = uint16_t(hStart < 0 ? 0 : hStart);
    w->blackLineStart = 0;
    w->blackWindowHeight = 2;
    w->vIncrement = uint16_t(vi);
    w->hIncrement = uint16_t(hi);
    w->halfWidth = half ? 1 : 0;
    w->enable = 1;
    KGEN_INF("AEWB SCM configuration: %dx%d paxels of %dx%d at (%d, %d), increments %d, %d, Pix in Pax %d", int(H),
             int(V), int(pw), int(ph), int(w->hStart), int(w->vStart), int(hi), int(vi), int((pw / hi) * (ph / vi)));
    return 0;
}

int32_t kg_h3a_output(KgenContext* g, KgenOutput* out) {
    if (!g || !out) return -1;
    // Only the AEWB part is filled below, so the AF part goes out as zeros.
    memset(&out->h3a, 0, sizeof out->h3a);
    out->zero = 0;
    out->h3aBufferSize = 0;
    out->h3a.aewb = g->window;
    out->h3aBufferSize = driver_scm_buffer_size();
    return 0;
}

}  // extern "C"
