// The window computations, pacing, load ratio, crops and mask copies the
// video nodes share (msp_video.h).
#include <string.h>

#include "msp_video.h"

namespace {

// Clearing the lowest bit rounds towards minus infinity, so 59 gives 58 and -3 gives -4.
int32_t even_down(int32_t v) { return v & ~1; }

}  // namespace

extern "C" {

// win is x, y, width and height; counts is the columns and rows asked for. The result is 0 with
// the grid in out, or 1 with out untouched. The counts may come back changed, and a win[1] below 2
// is raised to 2 in the caller's own array.
uint32_t MSP_NODE_VIDEO_AewbWindows(int32_t win[4], MSP_NODE_VIDEO_H3A_WINDOWS* out, const uint32_t counts[2]) {
    if (!win || !out || !counts) return 1;
    int32_t x = win[0], width = win[2], height = win[3];
    const uint8_t halved = width > 3008 ? 1 : 0;
    if (halved) width /= 2;
    if (counts[1] > 128 || counts[0] > 36) return 1;
    int32_t hc = int32_t(counts[0]), vc = int32_t(counts[1]);
    // Counts of zero leave nothing to divide by: the empty grid is refused.
    if (hc <= 0 || vc <= 0) return 1;
    out->bHalved = halved;
    out->nFixed0 = 0;
    out->nFixed1 = 2;
    if (win[1] < 2) win[1] = 2;
    const int32_t y = win[1];
    const int32_t usableW = width - 2 * x, usableH = height - 2 * y;
    int32_t ww = even_down(usableW / hc), wh = even_down(usableH / vc);
    if (ww < 36) ww = 36;
    if (wh < 8) wh = 8;
    int32_t hi = 2, vi = 2;
    // The two sampling steps grow in turn by two until a window holds at most 64 samples. A 1280 x
    // 720 window with 16 x 12 counts starts at 80 x 58, and the steps go from 2 x 2 to 10 x 8,
    // which leaves 8 x 7 = 56 samples.
    while ((ww / hi) * (wh / vi) > 64) {
        if (hi <= vi) hi += 2;
        else vi += 2;
    }
    // Windows shrink to a whole number of steps: a height of 58 with step 8 becomes 56. The
    // minimum sizes are applied again afterwards and win over the multiple.
    ww -= ww % hi;
    wh -= wh % vi;
    if (ww < 36) ww = 36;
    if (wh < 8) wh = 8;
    // Columns are dropped first; once two are left the windows narrow a pixel at a time. The break
    // at width zero ends the loop when the usable width is negative and could not be met.
    while (hc * ww > usableW) {
        --hc;
        if (hc < 2) {
            hc = 2;
            --ww;
            if (ww <= 0) break;
        }
    }
    while (vc > 1 && vc * wh > usableH) --vc;
    out->nFixed2 = 1022;
    out->nWinWidth = uint16_t(ww);
    out->nWinHeight = uint16_t(wh);
    out->nHCount = uint16_t(hc);
    out->nVCount = uint16_t(vc);
    out->nHIncr = uint16_t(hi);
    out->nVIncr = uint16_t(vi);
    // The grid is centred in the window and its start made even. For 720 lines and 12 rows of 56,
    // the start is 2 + (720 - 672) / 2 = 26.
    out->nHStart = uint16_t(((x + (width - hc * ww) / 2) / 2) * 2);
    out->nVStart = uint16_t(((y + (height - vc * wh) / 2) / 2) * 2);
    return 0;
}

// prm holds the column and row counts, then the share of width and height to cover, in 256ths. All
// four are adjusted in place while the search runs.
uint32_t MSP_NODE_VIDEO_AfPaxels(const int32_t win[4], MSP_NODE_VIDEO_H3A_WINDOWS* out, int32_t prm[4]) {
    if (!win || !out || !prm || win[2] == 0 || win[3] == 0) return 1;
    int32_t width = win[2];
    const int32_t height = win[3];
    if (width > 3008) width /= 2;
    if (prm[0] < 2) prm[0] = 2;
    if (prm[0] > 36) prm[0] = 36;
    if (prm[1] < 1) prm[1] = 1;
    if (prm[1] > 128) prm[1] = 128;
    const int32_t hStep = prm[0], vStep = prm[1];
    // A fraction that reaches 0 or runs past its bound would loop for ever:
    // the search stops there with what it has.
    auto paxel = [](int32_t size, int32_t frac, int32_t count, bool up) {
        int32_t v = ((size * frac) / 256) / count;
        return up ? (v + 1) & ~1 : v & ~1;
    };
    int32_t pw = 0;
    // Too narrow: 720 pixels at fraction 256 with 36 columns step down to 20 columns of 36. At two
    // columns the fraction grows instead.
    for (int guard = 0; guard < 4096; ++guard) {
        pw = paxel(width, prm[2], prm[0], true);
        if (pw >= 36) break;
        --prm[0];
        if (prm[0] < 2) {
            prm[0] = 2;
            ++prm[2];
        }
    }
    // Too wide: the count grows by its clamped starting value. 2000 pixels in 2 columns try 1000,
    // 500 and 332, then stop at 8 columns of 250.
    for (int guard = 0; guard < 4096; ++guard) {
        pw = paxel(width, prm[2], prm[0], false);
        if (pw <= 256) break;
        prm[0] += hStep;
        if (prm[0] > 36) {
            prm[0] = 36;
            if (prm[2] > 1) --prm[2];
        }
    }
    int32_t ph = 0;
    for (int guard = 0; guard < 4096; ++guard) {
        ph = paxel(height, prm[3], prm[1], true);
        if (ph >= 2) break;
        --prm[1];
        if (prm[1] < 1) {
            prm[1] = 1;
            ++prm[3];
        }
    }
    for (int guard = 0; guard < 4096; ++guard) {
        ph = paxel(height, prm[3], prm[1], false);
        if (ph <= 256) break;
        prm[1] += vStep;
        if (prm[1] > 128) {
            prm[1] = 128;
            if (prm[3] > 1) --prm[3];
        }
    }
    int32_t hs = win[0] + (width - pw * prm[0]) / 2;
    if (hs & 1) --hs;
    if (hs < 2) hs = 2;
    int32_t vs = win[1] + (height - ph * prm[1]) / 2;
    if (vs & 1) --vs;
    if (vs < 0) vs = 0;
    out->nWinWidth = uint16_t(pw);
    out->nWinHeight = uint16_t(ph);
    out->nHStart = uint16_t(hs);
    out->nVStart = uint16_t(vs);
    out->nHCount = uint16_t(prm[0]);
    out->nVCount = uint16_t(prm[1]);
    out->nHIncr = 2;
    out->nVIncr = 2;
    return 0;
}

void MSP_NODE_VIDEO_PaceInit(ISS_INC_PACER* s, int64_t t, int64_t p, int64_t r) { iss_inc_pacer_init(s, t, p, r); }

uint32_t MSP_NODE_VIDEO_PaceFrame(ISS_INC_PACER* s, int64_t t) { return iss_inc_pacer_accept(s, t); }

// The load is the frame's pixel time in microseconds, scaled by prevRatio, against 90% of limit.
// For 1920 x 1080 at 200 MHz, ratio 1000 and limit 33333, the time is 10609, L is 29999 and the
// result is 353. A load at or above L saturates at 1000.
uint32_t MSP_NODE_VIDEO_IspLoadPermille(uint32_t w, uint32_t h, uint32_t clockHz, uint32_t prevRatio, uint32_t limit) {
    const uint32_t mhz = clockHz / 1000000u;
    const uint64_t pixels = uint64_t(w + 16) * (h + 16);
    const uint64_t time = mhz ? pixels / mhz : 0;
    const uint64_t load = prevRatio ? 1000u * time / prevRatio : 0;
    const uint64_t L = uint64_t(limit) * 9 / 10;
    if (load == 0) return L ? uint32_t(1000 / L) : 0;
    if (load < L) return uint32_t(1000 * load / L);
    return 1000;
}

void MSP_NODE_VIDEO_ComputeCrop(uint32_t sw, uint32_t sh, uint32_t ow, uint32_t oh, uint32_t align, uint32_t zoomH,
                                uint32_t zoomV, int32_t offX, int32_t offY, ISS_INC_RECT* crop) {
    if (!crop) return;
    *crop = ISS_INC_RECT{0, 0, 0, 0};
    const uint32_t mw = MSP_NODE_VIDEO_MARGIN_LEFT + MSP_NODE_VIDEO_MARGIN_RIGHT;
    const uint32_t mh = MSP_NODE_VIDEO_MARGIN_TOP + MSP_NODE_VIDEO_MARGIN_BOTTOM;
    // Every early return leaves the rectangle all zero, which a caller can test for as "no crop".
    if (sw <= mw || sh <= mh || ow == 0 || oh == 0) return;
    const uint32_t uw = sw - mw, uh = sh - mh;
    const uint32_t in[7] = {uw, uh, 1, 1, align ? align : 16, ow, oh};
    uint32_t fit[4];
    iss_inc_fit_aspect_window(in, fit);
    if (fit[0] == 0 || fit[1] == 0) return;
    // Zooms are 16.16 fixed point and zero means no zoom. 0x20000 turns a fitted width of 1920
    // into 960, centred 480 pixels in before the offset is added.
    if (zoomH == 0) zoomH = 0x10000;
    if (zoomV == 0) zoomV = 0x10000;
    uint32_t w = uint32_t(uint64_t(fit[0]) * 0x10000u / zoomH) & ~1u;
    uint32_t h = uint32_t(uint64_t(fit[1]) * 0x10000u / zoomV) & ~1u;
    if (w > fit[0]) w = fit[0];
    if (h > fit[1]) h = fit[1];
    if (w < 4 || h < 6) return;
    int32_t x = int32_t(fit[2] + (fit[0] - w) / 2) + offX;
    int32_t y = int32_t(fit[3] + (fit[1] - h) / 2) + offY;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (uint32_t(x) + w > uw) x = int32_t(uw - w);
    if (uint32_t(y) + h > uh) y = int32_t(uh - h);
    // Adding the margins gives raw frame coordinates. An even origin keeps the crop on the same
    // corner of the sensor's 2 x 2 colour cell.
    crop->nX = (x + int32_t(MSP_NODE_VIDEO_MARGIN_LEFT)) & ~1;
    crop->nY = (y + int32_t(MSP_NODE_VIDEO_MARGIN_TOP)) & ~1;
    crop->nWidth = int32_t(w);
    crop->nHeight = int32_t(h);
}

void MSP_NODE_VIDEO_CropRequest(const ISS_INC_RECT* c, uint32_t rawW, uint32_t rawH, ISP_PIPE_REQUEST* r) {
    if (!c || !r || rawW < 14 || rawH < 2) return;
    // The ISP reads a crop of cw x ch from (cx, cy) of a frame of W + 14 by
    // H + 2 and resizes its part from (32, 2) of cw - 2 by ch - 4 (raw
    // coordinates, the sensor interface starting 14 pixels in).
    const uint32_t W = rawW - 14, H = rawH - 2;
    const uint32_t cw = uint32_t(c->nWidth) + 2, ch = uint32_t(c->nHeight) + 4;
    const int32_t cx = c->nX - int32_t(MSP_NODE_VIDEO_MARGIN_LEFT), cy = c->nY - int32_t(MSP_NODE_VIDEO_MARGIN_TOP);
    r->inWidth = W;
    r->inHeight = H;
    // The zoom is the frame over the crop in 16.16: W = 1920 and a crop of 958 give cw = 960 and a
    // zoom of 0x20000. The added 2 and 4 also keep the divisors from being zero for an empty crop.
    r->zoomH = uint32_t(uint64_t(W) * 0x10000u / cw);
    r->zoomV = uint32_t(uint64_t(H) * 0x10000u / ch);
    r->centreX = cx + int32_t(cw / 2) - int32_t(W / 2);
    r->centreY = cy + int32_t(ch / 2) - int32_t((H + 2) / 2);
}

void MSP_NODE_VIDEO_MergeMasks(ISS_INC_UPDATE_FLAGS* t, const ISS_INC_UPDATE_FLAGS* n, const ISS_INC_UPDATE_FLAGS* p) {
    iss_inc_merge_update_flags(t, n, p);
}

void MSP_NODE_VIDEO_CopyMasks(ISS_INC_UPDATE_FLAGS* t, const ISS_INC_UPDATE_FLAGS* s) {
    if (t && s) *t = *s;
}

}  // extern "C"
