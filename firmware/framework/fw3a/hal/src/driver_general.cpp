// The H3A statistics grids.
#include "driver_general.h"
#include "vkmm_osal_trace.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/hal/src/driver_general"
#define GNRL_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {

// With 7, bit 1 lets the error lines through while bit 4, which the configuration printouts need,
// is off.
uint32_t driver_general_trace = 7;

namespace {

#define GN_INF(fmt, ...)                                                                      \
    do {                                                                                      \
        if (driver_general_trace & 0x10u) VKMM_OSAL_TRACE_INF(GNRL_GROUP, fmt, __VA_ARGS__); \
    } while (0)
#define GN_ERR(fmt, ...)                                                                      \
    do {                                                                                      \
        if (driver_general_trace & 0x2u) VKMM_OSAL_TRACE_ERR(GNRL_GROUP, fmt, __VA_ARGS__);  \
    } while (0)

// Rounds to an even number toward zero: 7 gives 6 and -7 gives -6.
int32_t even_down(int32_t v) { return v >= 0 ? v & ~1 : -((-v) & ~1); }
// Rounds an odd number up: 7 gives 8, -7 gives -6.
int32_t even_up(int32_t v) { return v + (v & 1); }

}  // namespace

// Fits a grid of windows into the sensor area and returns 0, or 1 with the configuration
// unwritten. A working width of 640, height 480, left 0, top 2 and 16 x 12 windows start as 40 x
// 38, get increments 6 and 4, are trimmed to 36 x 36 and start at 32, 26.
int32_t driver_aewb_scm_windows_compute(H3aSensorWindow* window, H3aAewbWindowConfig* c, uint32_t hCountIn,
                                        uint32_t vCountIn) {
    if (!window || !c) {
        GN_ERR("%s: GNRL: NULL pointer %d", __func__, __LINE__);
        return 1;
    }
    int32_t W = window->width;
    uint8_t half = 0;
    if (W > H3A_HALF_WIDTH_LIMIT) {
        W /= 2;
        half = 1;
    }
    if (vCountIn > H3A_AEWB_MAX_VCOUNT) {
        GN_ERR("%s: GNRL: Invalid  blocks in vertical %d [%dx%d]", __func__, int(vCountIn), 0, H3A_AEWB_MAX_VCOUNT);
        return 1;
    }
    if (hCountIn > H3A_AEWB_MAX_HCOUNT) {
        GN_ERR("%s: GNRL: Invalid  blocks in horizointal %d [%dx%d]", __func__, int(hCountIn), 0,
               H3A_AEWB_MAX_HCOUNT);
        return 1;
    }
    // Both counts are divisors below, so zero has to be refused first.
    if (hCountIn == 0 || vCountIn == 0) {
        GN_ERR("%s: GNRL: Invalid  blocks %d x %d", __func__, int(hCountIn), int(vCountIn));
        return 1;
    }
    // Changes the caller's window as well, and must precede the available height, which subtracts
    // the top margin twice.
    if (window->top < 2) window->top = 2;
    const int32_t left = window->left, top = window->top, H = window->height;
    const int32_t availW = W - 2 * left, availH = H - 2 * top;
    int32_t hc = int32_t(hCountIn), vc = int32_t(vCountIn);
    int32_t pw = even_down(availW / hc), ph = even_down(availH / vc);
    if (pw < 36) pw = 36;
    if (ph < 8) ph = 8;
    int32_t hi = 2, vi = 2;
    // Raises the increments in turn, horizontal first, until a window holds at most 64 sampled
    // pixels: 40 x 38 goes from 20 x 19 samples to 6 x 9 = 54.
    while ((pw / hi) * (ph / vi) > 64) {
        if (vi >= hi)
            hi += 2;
        else
            vi += 2;
    }
    // Makes each size a multiple of its increment. That can undercut the minimum, hence the second
    // clamp: 38 with increment 8 becomes 32 and is put back to 36.
    pw -= pw % hi;
    ph -= ph % vi;
    if (pw < 36) pw = 36;
    if (ph < 8) ph = 8;
    bool floor = false;
    // Gives up columns before width: 100 available pixels end at 2 columns of 36. At two columns
    // the width itself shrinks, even under 36, so 60 pixels give 2 x 30.
    while (hc * pw > availW && pw > 0) {
        if (hc - 1 < 2) {
            hc = 2;
            --pw;
            floor = true;
        } else {
            --hc;
        }
    }
    if (floor) GN_ERR("%s: GNRL: window size in horizontal is out of range %d [%dx%d]", __func__, int(pw), 36, 512);
    while (vc * ph > availH && vc > 1) --vc;
    int32_t hStart = even_down(left + (W - hc * pw) / 2);
    int32_t vStart = even_down(top + (H - vc * ph) / 2);
    c->saturation = 1022;
    c->paxelHeight = uint16_t(ph);
    c->paxelWidth = uint16_t(pw);
    c->vCount = uint16_t(vc);
    c->hCount = uint16_t(hc);
    c->vStart = uint16_t(vStart);
    c->hStart = uint16_t(hStart);
    c->blackLineStart = 0;
    c->blackWindowHeight = 2;
    c->vIncrement = uint16_t(vi);
    c->hIncrement = uint16_t(hi);
    c->halfWidth = half;
    GN_INF("%s: GNRL:  AEWB SCM configuration", __func__);
    GN_INF("%s: GNRL:    Paxel  %d x %d", __func__, int(pw), int(ph));
    GN_INF("%s: GNRL:    Count  %d x %d", __func__, int(hc), int(vc));
    GN_INF("%s: GNRL:    Start  %d x %d", __func__, int(hStart), int(vStart));
    GN_INF("%s: GNRL:    Incr   %d x %d", __func__, int(hi), int(vi));
    GN_INF("%s: GNRL:    Pix in Pax %d", __func__, int((pw / hi) * (ph / vi)));
    return 0;
}

// Sizes the focus grid from a request whose hSize and vSize are 256ths of the working width and
// height. Bad input is traced and leaves both structures untouched; otherwise the adjusted counts
// and sizes are also written back to the request.
void driver_focus_scm_config_compute(const H3aSensorWindow* window, H3aAfConfig* c, H3aAfRequest* q) {
    if (!window || !c || !q || window->width <= 0 || window->height <= 0) {
        GN_ERR("%s: GNRL: NULL pointer %d", __func__, __LINE__);
        return;
    }
    int64_t W = window->width > H3A_HALF_WIDTH_LIMIT ? window->width / 2 : window->width;
    int64_t H = window->height;
    int64_t hc = q->hCount < 2 ? 2 : q->hCount > 36 ? 36 : q->hCount;
    int64_t vc = q->vCount < 1 ? 1 : q->vCount > 128 ? 128 : q->vCount;
    // Keeps the clamped starting counts, because the counts themselves change in the loops while
    // the maximum loops add this fixed step.
    const int64_t hStep = hc, vStep = vc;
    int64_t hs = q->hSize, vs = q->vSize;
    int64_t pw, ph;
    for (;;) {  // minimum paxel width
        pw = even_up(int32_t(((hs * W) / 256) / hc));
        if (pw >= 36) break;
        // Fewer columns make each one wider; at the floor of two, the covered share of the width
        // grows instead.
        if (--hc < 2) {
            hc = 2;
            ++hs;
        }
    }
    for (;;) {  // maximum paxel width
        pw = even_down(int32_t(((hs * W) / 256) / hc));
        if (pw <= 256) break;
        // Splits the area into more columns: two columns of 320 become four of 160. Past 36
        // columns the covered share shrinks instead.
        hc += hStep;
        if (hc > 36) {
            hc = 36;
            --hs;
        }
    }
    // The rows follow the same two passes, with heights from 2 to 256 and counts from 1 to 128.
    for (;;) {
        ph = even_up(int32_t(((vs * H) / 256) / vc));
        if (ph >= 2) break;
        if (--vc < 1) {
            vc = 1;
            ++vs;
        }
    }
    for (;;) {
        ph = even_down(int32_t(((vs * H) / 256) / vc));
        if (ph <= 256) break;
        vc += vStep;
        if (vc > 128) {
            vc = 128;
            --vs;
        }
    }
    // Centres the grid and moves an odd start down by one; the start is then held to at least 2
    // across and 0 down.
    int64_t hStart = (W - hc * pw) / 2 + window->left;
    if (hStart & 1) --hStart;
    if (hStart < 2) hStart = 2;
    int64_t vStart = (H - vc * ph) / 2 + window->top;
    if (vStart & 1) --vStart;
    if (vStart < 0) vStart = 0;
    q->hCount = uint32_t(hc);
    q->vCount = uint32_t(vc);
    q->hSize = uint32_t(hs);
    q->vSize = uint32_t(vs);
    c->paxelWidth = uint32_t(pw);
    c->paxelHeight = uint32_t(ph);
    c->hStart = uint32_t(hStart);
    c->vStart = uint32_t(vStart);
    c->hCount = uint32_t(hc);
    c->vCount = uint32_t(vc);
    c->lineIncrement = 2;
    c->rowIncrement = 2;
    // A mode above 1 is ignored and the configuration keeps its earlier value, so the caller must
    // have set that field beforehand.
    if (q->peakMode <= 1) c->peakMode = q->peakMode;
    if (q->aLaw <= 1) c->aLaw = q->aLaw;
    c->median = q->median;
    c->value = q->value;
    c->rgbPosition = 1;
    c->iirHStart = 0;
    GN_INF("%s: GNRL:  CCDC output %d x %d at %d, %d", __func__, int(window->width), int(window->height),
           int(window->top), int(window->left));
    GN_INF("%s: GNRL:  AF suggest %d x %d, %d x %d", __func__, int(hs), int(vs), int(hc), int(vc));
    GN_INF("%s: GNRL:  AF SCM Configuration %d x %d paxels of %d x %d at %d, %d", __func__, int(hc), int(vc),
           int(pw), int(ph), int(hStart), int(vStart));
}

}  // extern "C"
