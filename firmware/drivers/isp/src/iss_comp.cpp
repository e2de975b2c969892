// ISS window and clock computation: the crop, IPIPE source and resizer
// input windows of a pipeline request, the pipe clock divider, the ratio
// checks and the shading-ready wait.
#include <initializer_list>

#include <string.h>

#include "hw_access.h"
#include "isp_regs.h"

// Turns a pipeline request into register-ready numbers: the zoom sets a crop, and the crop places
// the source windows and each channel's resizer input. One window routine cuts the crop ahead of
// the IPIPE and derives the clock divider from the channels' enlargement; the other keeps the full
// frame as source and crops at the resizer. Both write the cropped size back into the request, so
// a request must be filled in anew before it is used again. The divider query runs the first
// routine on a scratch state and reports the result in thousandths. The ratio check and the
// shading wait stand apart from this path.
#define VKMM_OSAL_TRACE_FILE "iss_comp"
#include "vkmm_osal_trace.h"

namespace {

// Output over input in thousandths, never below 1000: reducing 1280 to 640 gives 500 and counts as
// 1000, enlarging 1280 to 1920 gives 1500. An input of 0 also answers 1000, so the product in
// divider_of is never 0.
uint32_t ratio1000(uint32_t out, uint32_t in) {
    uint32_t r = in ? uint32_t(1000ull * out / in) : 1000u;
    return r < 1000 ? 1000 : r;
}

// At 1:1 both ratios are 1000 and the result is 65536, or 52428 for format 3. Doubling both
// directions gives 65536000000 / 4000000 = 16384: the more a channel enlarges, the smaller the
// divider.
uint32_t divider_of(uint32_t rh, uint32_t rv, uint8_t format) {
    uint64_t c = format == 3 ? 52428000000ull : 65536000000ull;
    return uint32_t(c / (uint64_t(rh) * rv));
}

void set_channel(ISP_RSZ_CHANNEL& ch, const ISS_WINDOW& in, uint32_t w, uint32_t h, uint32_t pitch, uint32_t cpitch,
                 uint8_t format) {
    ch.in = in;
    ch.outWidth = w;
    ch.outHeight = h;
    ch.lumaPitch = pitch;
    ch.chromaPitch = cpitch;
    ch.format = format;
}

// The zoom crop; 1 (nothing changed) for a zoom of 0 or a crop that comes
// out empty.
int32_t crop_of(const ISP_PIPE_REQUEST* r, uint32_t* cropW, uint32_t* cropH) {
    // The zoom is 16.16 fixed point, and the crop is rounded down to even: 0x18000 (1.5) on
    // 1280x720 gives 853, then 852, by 480. On 1 both outputs are left unset, so callers must
    // return before reading them.
    if (r->zoomH == 0 || r->zoomV == 0) return 1;
    *cropW = uint32_t((uint64_t(r->inWidth) * 65536u / r->zoomH)) & ~1u;
    *cropH = uint32_t((uint64_t(r->inHeight) * 65536u / r->zoomV)) & ~1u;
    return 0;
}

}  // namespace

extern "C" {

// Each refusal comes before the first write to p or r, so a return of 1 leaves both as they were.
int32_t iss_comp_resizer_windows(ISP_PIPE_STATE* p, ISP_PIPE_REQUEST* r) {
    uint32_t cropW, cropH;
    if (crop_of(r, &cropW, &cropH)) return 1;
    // Channel A's window is cropW - 2 by cropH - 4: a smaller crop leaves
    // nothing to resize, and an output of 0 nothing to divide by.
    bool aOn = r->aFormat != 0, bOn = r->bFormat != 0;
    // Format 5 takes the whole crop instead of the trimmed window, so these limits don't apply to
    // it.
    if (aOn && r->aFormat != 5 && (cropW <= 2 || cropH <= 4 || r->aWidth == 0 || r->aHeight == 0)) return 1;
    if (bOn && (cropW == 0 || cropH == 0 || r->bWidth == 0 || r->bHeight == 0)) return 1;
    uint32_t W = r->inWidth, H = r->inHeight;
    // The middle of the frame moved by the request's offset; the vertical one uses H + 2, the line
    // count given to the crop window. For 1280x720 at zoom 0x18000 with no offset the middle is
    // 640, 361 and the crop starts at 214, 120.
    uint32_t cx = uint32_t(int32_t(W / 2) + r->centreX), cy = uint32_t(int32_t((H + 2) / 2) + r->centreY);
    uint32_t cropX = cropW / 2 > cx ? 0 : (cx - cropW / 2) & ~1u;
    uint32_t cropY = cropH / 2 > cy ? 0 : (cy - cropH / 2) & ~1u;
    // The source is 18 pixels and 4 lines larger than the crop. Channel A's trimmed window (from
    // 18, cropW - 2 wide) and channel B's (from 16, cropW wide) both end at cropW + 16, inside
    // that margin.
    p->crop = ISS_WINDOW{cropX, W + 14, cropY, H + 2, r->inPitch, cropW + 18, cropH + 4};
    p->ipipeSrc = ISS_WINDOW{0, cropW + 18, 0, cropH + 4, r->inPitch, cropW + 18, cropH + 4};
    p->ipipeSrc2 = p->ipipeSrc;
    p->divider = 0x10000;
    uint32_t aProduct = 0;
    // The formats are stored even for a channel that is off, where 0 marks it so; its other fields
    // keep their earlier values.
    p->a.format = r->aFormat;
    p->b.format = r->bFormat;
    if (aOn) {
        ISS_WINDOW in = p->ipipeSrc;
        if (r->aFormat == 5) {
            in.x = 0, in.y = 0, in.width = cropW, in.height = cropH;
        } else {
            in.x = 18, in.y = 2, in.width = cropW - 2, in.height = cropH - 4;
        }
        set_channel(p->a, in, r->aWidth, r->aHeight, r->aPitch, r->aChromaPitch, r->aFormat);
        uint32_t rh = ratio1000(r->aWidth, in.width), rv = ratio1000(r->aHeight, in.height);
        aProduct = rh * rv;
        p->divider = divider_of(rh, rv, r->aFormat);
    }
    if (bOn) {
        ISS_WINDOW in = p->ipipeSrc;
        in.x = 16, in.y = 2, in.width = cropW, in.height = cropH;
        set_channel(p->b, in, r->bWidth, r->bHeight, r->bPitch, r->bChromaPitch, r->bFormat);
        uint32_t rh = ratio1000(r->bWidth, cropW), rv = ratio1000(r->bHeight, cropH);
        if (!aOn) p->divider = divider_of(rh, rv, 0);
        else if (aProduct < rh * rv) p->divider = divider_of(rh, rv, r->aFormat);
    }
    // A scale in thousandths can only lower the divider: 500 turns 65536 into 32768, while 1000 or
    // more leaves it alone.
    if (r->clockScale < 1000) p->divider = uint32_t(uint64_t(p->divider) * (r->clockScale & 0xFFFFu) / 1000u);
    p->zoomH = r->zoomH;
    if (VKMM_OSAL_TraceLevelGet() > 2)
        VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "clock divider: %d", int(p->divider));
    r->inWidth = cropW;
    r->inHeight = cropH;
    return 0;
}

// Here a crop larger than the frame is refused, which the other window routine does not do. The
// divider in p is not touched.
int32_t iss_comp_memory_windows(ISP_PIPE_STATE* p, ISP_PIPE_REQUEST* r, uint32_t layout) {
    uint32_t cropW, cropH;
    if (crop_of(r, &cropW, &cropH)) return 1;
    uint32_t W = r->inWidth, H = r->inHeight;
    bool aOn = r->aFormat != 0, bOn = r->bFormat != 0;
    if (cropW == 0 || cropH == 0 || cropW > W || cropH > H) return 1;
    // Layout 1 takes 2 pixels off channel A's width, so a crop of 2 would leave nothing. This
    // looks at the layout as passed, before the bypass can turn it into 0.
    if (layout == 1 && aOn && cropW <= 2) return 1;
    if ((aOn && (r->aWidth == 0 || r->aHeight == 0)) || (bOn && (r->bWidth == 0 || r->bHeight == 0))) return 1;
    ISS_WINDOW full{0, W, 0, H, r->inPitch, W, H};
    p->crop = p->ipipeSrc = p->ipipeSrc2 = full;
    p->a.format = r->aFormat;
    p->b.format = r->bFormat;
    // Centres a window in the frame, with x rounded down to a multiple of 4 and y to an even line:
    // 852x480 in 1280x720 starts at 212 (from 214), 120.
    auto centred = [&](uint32_t w, uint32_t h) {
        ISS_WINDOW in = full;
        in.width = w;
        in.height = h;
        in.x = w / 2 > W / 2 ? 0 : ((W / 2 - w / 2) & ~3u);
        if (in.x + w > W) in.x = W - w;
        if (h / 2 > H / 2) in.y = 2;
        else {
            in.y = (H / 2 - h / 2) & ~1u;
            if (in.y + h > H) in.y = H - h;
        }
        return in;
    };
    // The layouts' first line and pixel offsets skip the IPIPE's border;
    // with the IPIPE bypassed (a YUV source) the resizer reads the frame
    // from its origin.
    if (r->settings && r->settings->ipipeBypass) layout = 0;
    if (aOn) {
        ISS_WINDOW in = centred(cropW, cropH);
        if (layout == 1) {
            in.x += 1;
            // This narrows cropW itself, so channel B's window and the width handed back in the
            // request shrink too: 852 becomes 850 for all three, but only when channel A is on.
            cropW -= 2;
            in.width = cropW;
        }
        if (layout == 1 || layout == 2) in.y += 1;
        set_channel(p->a, in, r->aWidth, r->aHeight, r->aPitch, r->aChromaPitch, r->aFormat);
    }
    if (bOn) {
        ISS_WINDOW in = centred(cropW, cropH);
        if (layout == 1) in.x += 1;
        if (layout == 1 || layout == 2) in.y += 2;
        set_channel(p->b, in, r->bWidth, r->bHeight, r->bPitch, r->bChromaPitch, r->bFormat);
    }
    p->zoomH = r->zoomH;
    r->inWidth = cropW;
    r->inHeight = cropH;
    return 0;
}

// On success the input sizes are replaced by 16.16 input/output ratios, rounded down to even: 1280
// to 640 becomes 131072. Each ratio must lie between a twentieth of its reference and 4096 times
// it; otherwise the answer is 4 and q is unchanged.
int32_t iss_comp_ratio_check(ISP_RATIO_REQUEST* q) {
    if (q->outWidth == 0 || q->outHeight == 0) return 4;
    uint32_t rh = uint32_t(uint64_t(q->inWidth) * 65536u / q->outWidth) & ~1u;
    uint32_t rv = uint32_t(uint64_t(q->inHeight) * 65536u / q->outHeight) & ~1u;
    if (20ull * rh < q->refH || 20ull * rv < q->refV || uint64_t(rh) > uint64_t(q->refH) * 4096u ||
        uint64_t(rv) > uint64_t(q->refV) * 4096u)
        return 4;
    q->inWidth = rh;
    q->inHeight = rv;
    return 0;
}

// Scaling is switched off by the 1000, so the plain divider comes back as clockScale: 65536 gives
// 1000, 16384 gives 250. Success also leaves the cropped size in r. The scratch state is static,
// so calls must not overlap.
int32_t iss_comp_divider_query(ISP_PIPE_REQUEST* r) {
    static ISP_PIPE_STATE scratch;
    memset(&scratch, 0, sizeof scratch);
    r->clockScale = 1000;
    if (iss_comp_resizer_windows(&scratch, r)) return 1;
    r->clockScale = uint32_t(uint64_t(scratch.divider) * 1000u / 65536u);
    return 0;
}

// The wait is bounded by a count of reads, not by time, and the caller learns of a failure only
// through the trace. Each value read is written back before bit 2 is tested.
void iss_comp_wait_ready(void) {
    for (uint32_t i = 0; i < 100001u; ++i) {
        uint32_t v = hw_read32(ISIF_BASE + 0x110);
        hw_write32(ISIF_BASE + 0x110, v);
        if (v & (1u << 2)) {
            // A bit first seen on the last read, i = 100000, still counts as a failure.
            if (i < 100000u) return;
            break;
        }
    }
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "LSC prefetch failed");
}

}  // extern "C"
