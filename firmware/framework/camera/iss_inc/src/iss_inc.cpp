// Small helpers of the camera's pipe nodes (see iss_inc.h).
#include "iss_inc.h"

#include <string.h>

#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "iss_inc_common"
#include "vkmm_osal_trace.h"

namespace {

// The address is cut to 32 bits so that callers can do arithmetic and read the container bits from
// it; an index above 3 falls back to plane 0.
uint32_t plane_word(const BUFMGR_FRAME* f, uint32_t k) { return uint32_t(uintptr_t(f->pPlane[k > 3 ? 0 : k])); }

// A plane can be absent in two ways, as null or as the BUFMGR_NO_PLANE marker, and both must be
// tested before its address is used.
bool has_plane(const BUFMGR_FRAME* f, uint32_t k) {
    return f->pPlane[k] != nullptr && f->pPlane[k] != BUFMGR_NO_PLANE;
}

uint32_t even_down(uint32_t v) { return v & ~1u; }

}  // namespace

extern "C" {

void iss_inc_clear_word(uint32_t* pWord) {
    if (pWord) *pWord = 0;
}

// ---- strides and addresses -------------------------------------------------------------

uint32_t iss_inc_get_plane_stride(const BUFMGR_FRAME* f, uint32_t k) {
    if (!f) return 0;
    if (!f->b2D) return f->nStride;
    // For a 2-D frame the stride follows from the container its address lies in, not from nStride;
    // only the kinds outside 0 to 2 keep the frame's own value.
    switch (ISS_INC_CONTAINER(plane_word(f, k))) {
    case 0: return ISS_INC_STRIDE_8BIT;
    case 1:
    case 2: return ISS_INC_STRIDE_16BIT;
    default: return f->nStride;
    }
}

uint32_t iss_inc_get_oriented_stride(void) { return ISS_INC_ORIENTED_STRIDE; }

uint32_t iss_inc_get_pixel_address(const BUFMGR_FRAME* f, uint32_t x, uint32_t y, uint32_t plane) {
    if (f && plane == 0) {
        // Bytes per pixel come from the frame's own stride, not the container's: 1280 / 640 gives
        // 2. A zero allocation width gives 0, so x then adds nothing.
        const uint32_t bpp = f->nAllocWidth ? f->nStride / f->nAllocWidth : 0;
        return plane_word(f, 0) + y * iss_inc_get_plane_stride(f, 0) + x * bpp;
    }
    if (f && plane == 1) {
        // Missing chroma is an ordinary case and returns 0 silently; a null frame or a plane above
        // 1 reaches the error trace below.
        if (!has_plane(f, 1)) return 0;
        // Coordinates are in luma pixels. Interleaved 4:2:0 chroma has as many bytes across but
        // half the lines, so x is added as it is and the row offset is halved: y = 4 at stride
        // 32768 adds 65536.
        return plane_word(f, 1) + x + (y * iss_inc_get_plane_stride(f, 1)) / 2;
    }
    VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
    return 0;
}

// ---- rectangles --------------------------------------------------------------------------

MSP_ERROR_TYPE iss_inc_scale_rect(const ISS_INC_RECT* in, ISS_INC_RECT* out, const BUFMGR_FRAME* f) {
    if (!in || !out || !f) return MSP_ERROR_NULL_POINTER;
    const int32_t W = int32_t(f->nValidWidth), H = int32_t(f->nValidHeight);
    const int32_t X = int32_t(f->tRefWindow[0]), Y = int32_t(f->tRefWindow[1]);
    const int32_t SW = int32_t(f->tRefWindow[2]), SH = int32_t(f->tRefWindow[3]);
    // An empty valid area would divide by zero below, so it yields an all-zero rectangle and still
    // reports success.
    if (W == 0 || H == 0) {
        *out = ISS_INC_RECT{0, 0, 0, 0};
        return MSP_ERROR_NONE;
    }
    // The input is copied first, so in and out may be the same rectangle.
    const ISS_INC_RECT r = *in;
    // The product is 64-bit and the division truncates toward zero. With a window at 1000 of width
    // 60000 over 640 pixels, nX = -64 gives -6000 + 1000 = -5000. Only positions get the window's
    // origin added; sizes are just scaled.
    out->nX = int32_t(int64_t(SW) * r.nX / W) + X;
    out->nY = int32_t(int64_t(SH) * r.nY / H) + Y;
    out->nWidth = int32_t(int64_t(SW) * r.nWidth / W);
    out->nHeight = int32_t(int64_t(SH) * r.nHeight / H);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE iss_inc_scale_rect_to_crop(const ISS_INC_RECT* in, const BUFMGR_FRAME* src, BUFMGR_FRAME* dst) {
    if (!in || !src || !dst) return MSP_ERROR_NULL_POINTER;
    ISS_INC_RECT r;
    // The result goes to a local first, so dst stays untouched on an error and may be the same
    // frame as src.
    const MSP_ERROR_TYPE st = iss_inc_scale_rect(in, &r, src);
    if (st) return st;
    dst->tRefWindow[0] = uint32_t(r.nX);
    dst->tRefWindow[1] = uint32_t(r.nY);
    dst->tRefWindow[2] = uint32_t(r.nWidth);
    dst->tRefWindow[3] = uint32_t(r.nHeight);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE iss_inc_set_sensor_window(const ISS_INC_READOUT* rd, const uint32_t w[5], BUFMGR_FRAME* f) {
    if (!rd || !w || !f) return MSP_ERROR_NULL_POINTER;
    // The total spans both borders and the output, summed in 64 bits so that it cannot wrap.
    const uint64_t tw = uint64_t(rd->nLeft) + rd->nOutWidth + rd->nRight;
    const uint64_t th = uint64_t(rd->nTop) + rd->nOutHeight + rd->nBottom;
    const uint64_t hs = rd->nHScale, vs = rd->nVScale;
    // Each entry is a Q16 share of the total, 65536 being the whole: an offset of 512 at scale 1
    // in a total of 2048 gives 16384. A zero total gives 0 instead of a division by zero.
    f->tRefWindow[0] = tw ? uint32_t(((rd->nXOffset + hs * w[3]) << 16) / tw) : 0;
    f->tRefWindow[1] = th ? uint32_t(((rd->nYOffset + vs * w[4]) << 16) / th) : 0;
    f->tRefWindow[2] = tw ? uint32_t(((hs * w[1]) << 16) / tw) : 0;
    f->tRefWindow[3] = th ? uint32_t(((vs * w[2]) << 16) / th) : 0;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE iss_inc_crop_sensor_window(const ISS_INC_RECT* r, const uint32_t size[4], BUFMGR_FRAME* f) {
    if (!r || !size || !f) return MSP_ERROR_NULL_POINTER;
    const int64_t W = int32_t(size[2]), H = int32_t(size[3]);
    // Unlike iss_inc_scale_rect, a zero size here leaves the frame's window as it was.
    if (W == 0 || H == 0) return MSP_ERROR_NONE;
    // The old extents are read before the window is overwritten, since both the new origin and the
    // new size scale by them. A width of 60000 cropped at 250 for 500 of 1000 moves the origin by
    // 15000 and leaves 30000.
    const int64_t SW = int32_t(f->tRefWindow[2]), SH = int32_t(f->tRefWindow[3]);
    f->tRefWindow[0] = uint32_t(int32_t(f->tRefWindow[0]) + int32_t(SW * r->nX / W));
    f->tRefWindow[1] = uint32_t(int32_t(f->tRefWindow[1]) + int32_t(SH * r->nY / H));
    f->tRefWindow[2] = uint32_t(int32_t(r->nWidth * SW / W));
    f->tRefWindow[3] = uint32_t(int32_t(r->nHeight * SH / H));
    return MSP_ERROR_NONE;
}

void iss_inc_fit_aspect_window(const uint32_t in[7], uint32_t out[4]) {
    if (!in || !out) return;
    const uint32_t W = in[0], H = in[1], p = in[2], q = in[3], A = in[4], r = in[5], s = in[6];
    // The inputs are already in locals, so clearing out cannot disturb them; a zero term then
    // leaves this empty window.
    out[0] = out[1] = out[2] = out[3] = 0;
    if (A == 0 || q * r == 0 || p * s == 0) return;
    uint32_t width, height;
    // Cross-multiplying compares the aspects without rounding. For 2592 x 1944 to 16:9, 1944 * 16
    // = 31104 exceeds 2592 * 9 = 23328, so the frame is too tall and its width is kept. The masks
    // below need A to be a power of two.
    if (uint64_t(H) * q * r > uint64_t(p) * W * s) {
        // The height of the aligned width, as below (from W it was taller
        // than the aspect when W is not a multiple of A).
        width = W & ~(A - 1);
        height = even_down(uint32_t(uint64_t(width) * s * p / (uint64_t(q) * r)));
    } else {
        // Here the frame is wide enough, so the full height is kept unless aligning the width
        // forces a new one. For 1000 x 1000 to 5:7 at 16, the width 714 drops to 704 and the
        // height becomes 985, then 984.
        height = H;
        width = uint32_t(uint64_t(H) * r * q / (uint64_t(p) * s));
        if (width & (A - 1)) {
            width &= ~(A - 1);
            height = even_down(uint32_t(uint64_t(width) * s * p / (uint64_t(q) * r)));
        }
    }
    out[0] = width;
    out[1] = height;
    // The window is centred; the comparison keeps the unsigned difference from wrapping.
    out[2] = width <= W ? (W - width) >> 1 : 0;
    out[3] = height <= H ? (H - height) >> 1 : 0;
}

void iss_inc_fit_rect(const uint32_t in[7], uint32_t out[4]) {
    if (!in || !out) return;
    const uint32_t bw = in[0], bh = in[1], fh = in[2], fv = in[3], A = in[4] ? in[4] : 1, sw = in[5], sh = in[6];
    // With a zero source size or factor the whole box is returned, not an empty one.
    out[0] = bw, out[1] = bh, out[2] = out[3] = 0;
    if (sw == 0 || sh == 0 || fh == 0 || fv == 0) return;
    // Source aspect (sw fh) : (sh fv).
    const uint64_t ax = uint64_t(sw) * fh, ay = uint64_t(sh) * fv;
    uint32_t w = bw, h = bh;
    // The side that limits the fit keeps the box's size and the other is derived. A 1920 x 1080
    // source in 320 x 240 keeps the width, and the height becomes 320 * 1080 / 1920 = 180.
    if (uint64_t(bw) * ay > uint64_t(bh) * ax) w = uint32_t(uint64_t(bh) * ax / ay);
    else h = uint32_t(uint64_t(bw) * ay / ax);
    w &= ~(A - 1);
    h = even_down(h);
    out[0] = w;
    out[1] = h;
    out[2] = (bw - w) / 2;
    out[3] = (bh - h) / 2;
}

// ---- frame ratios ---------------------------------------------------------------------------

MSP_ERROR_TYPE iss_inc_calc_frame_ratios(const ISS_INC_RECT* win, const uint32_t crop[2], BUFMGR_FRAME* f) {
    if (!win || !crop || !f) return MSP_ERROR_NULL_POINTER;
    const uint64_t cw = crop[0], ch = crop[1];
    // Results are Q16 shares of the crop, so a width of 320 in 640 gives 32768. Values are taken
    // as unsigned, so the rectangle must not hold negative ones.
    f->tRefWindow[0] = cw ? uint32_t((uint64_t(uint32_t(win->nX)) << 16) / cw) : 0;
    f->tRefWindow[1] = ch ? uint32_t((uint64_t(uint32_t(win->nY)) << 16) / ch) : 0;
    f->tRefWindow[2] = cw ? uint32_t((uint64_t(uint32_t(win->nWidth)) << 16) / cw) : 0;
    f->tRefWindow[3] = ch ? uint32_t((uint64_t(uint32_t(win->nHeight)) << 16) / ch) : 0;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE iss_inc_apply_crop_ratios(const int32_t off[2], const uint32_t size[2], const uint32_t full[2],
                                         BUFMGR_FRAME* f) {
    if (!off || !size || !full || !f) return MSP_ERROR_NULL_POINTER;
    if (full[0] == 0 || full[1] == 0) return MSP_ERROR_NONE;
    // Same order as in iss_inc_crop_sensor_window: the old extents are needed for all four
    // results. The signed arithmetic lets a negative offset move the origin back.
    const int64_t SW = int32_t(f->tRefWindow[2]), SH = int32_t(f->tRefWindow[3]);
    f->tRefWindow[0] = uint32_t(int32_t(f->tRefWindow[0]) + int32_t(SW * off[0] / int64_t(full[0])));
    f->tRefWindow[1] = uint32_t(int32_t(f->tRefWindow[1]) + int32_t(SH * off[1] / int64_t(full[1])));
    f->tRefWindow[2] = uint32_t(int32_t(SW * int64_t(size[0]) / int64_t(full[0])));
    f->tRefWindow[3] = uint32_t(int32_t(SH * int64_t(size[1]) / int64_t(full[1])));
    return MSP_ERROR_NONE;
}

// ---- statistics and update flags --------------------------------------------------------

void iss_inc_unpack_h3a_aewb(uint32_t* out, const uint32_t* in, uint32_t C, uint32_t V) {
    if (!out || !in || C == 0) return;
    // Window n of the buffer (the black-line row first) lands on record n
    // for the first row and n - C after it, so the second row overwrites
    // the first. A group of eight counts may span two rows: each count goes
    // to the record of its own window.
    const uint32_t total = C * (V + 1);
    auto record_of = [C](uint32_t n) { return n < C ? n : n - C; };
    auto counts = [&](const uint32_t* words, uint32_t first, uint32_t n) {
        // Counts are packed two to a word, low half first. Ascending order matters when C is below
        // 8: one group can then hold both windows of a record, and the later row's must win.
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t w = words[i / 2];
            out[5 * record_of(first + i) + 4] = (i & 1) ? w >> 16 : w & 0xFFFFu;
        }
    };
    uint32_t pos = 0;   // next input word
    uint32_t seen = 0;  // windows read
    for (uint32_t row = 0; row < V + 1; ++row) {
        uint32_t rowWords = 0;
        for (uint32_t c = 0; c < C; ++c) {
            uint32_t* r = out + 5 * record_of(seen);
            for (int k = 0; k < 4; ++k) r[k] = in[pos + k];
            pos += 4;
            rowWords += 4;
            ++seen;
            // Groups are counted over the whole buffer, not per row: with C = 10 the second group
            // ends at the sixth window of the second row.
            if (seen % 8 == 0) {
                counts(in + pos, seen - 8, 8);
                pos += 4;
                rowWords += 4;
            }
        }
        // Sums and counts both come in blocks of 16 bytes, so a row off the 32-byte boundary is
        // short by exactly four words. Ten windows and one count group make 176 bytes, and 16 more
        // are skipped.
        if ((rowWords * 4) % 32) pos += 4;
    }
    // The counts of the last group of fewer than eight, one word per two windows.
    if (total % 8) counts(in + pos, total - total % 8, total % 8);
}

void iss_inc_save_update_flags(ISS_INC_UPDATE_FLAGS* d, const ISP_SETTINGS* s) {
    // Snapshots taken before and after a pass are the two inputs iss_inc_merge_update_flags
    // compares.
    if (!d || !s) return;
    *d = ISS_INC_UPDATE_FLAGS{s->isifMask, s->ipipeMask, s->ipipeifMask, s->rszMask, s->h3aMask};
}

void iss_inc_merge_update_flags(ISS_INC_UPDATE_FLAGS* d, const ISS_INC_UPDATE_FLAGS* now,
                                const ISS_INC_UPDATE_FLAGS* saved) {
    if (!d || !now || !saved) return;
    // Bits that differ between the snapshots take their new value; the others keep the owner's.
    // With mine 0xF1, now 0x0E and saved 0x0F only bit 0 changed, giving 0xF0. The cast undoes
    // integer promotion.
    auto merge = [](auto mine, auto n, auto s) { return decltype(mine)((mine & ~(n ^ s)) | (n & (n ^ s))); };
    d->nIsif = merge(d->nIsif, now->nIsif, saved->nIsif);
    d->nIpipe = merge(d->nIpipe, now->nIpipe, saved->nIpipe);
    d->nIpipeif = merge(d->nIpipeif, now->nIpipeif, saved->nIpipeif);
    d->nRsz = merge(d->nRsz, now->nRsz, saved->nRsz);
    d->nH3a = merge(d->nH3a, now->nH3a, saved->nH3a);
}

void iss_inc_set_fixed_window(ISP_SETTINGS* set, IPIPE_HIST_SETTINGS* rec, IPIPE_HIST_REGION win[4],
                              uint8_t fixed[4], uint32_t w, uint32_t h) {
    if (!set || !rec || !win || !fixed) return;
    fixed[0] = fixed[1] = fixed[2] = fixed[3] = 1;
    // The context lives only for this call, but the settings keep pointers to rec, win and fixed,
    // which must outlive their use.
    ISS_INC_NODE_CONTEXT ctx{set, w, h};
    iss_inc_set_resize_desc(&ctx, rec, win, fixed);
}

void iss_inc_set_resize_desc(ISS_INC_NODE_CONTEXT* ctx, IPIPE_HIST_SETTINGS* d, IPIPE_HIST_REGION win[4],
                             const uint8_t* block) {
    if (!ctx || !ctx->pSet || !d || !win) return;
    ctx->pSet->ipipeMask |= 0x800u;
    ctx->pSet->histogram = d;
    d->enable = 1, d->b1 = 1, d->b2 = 0, d->b3 = 0, d->binCode = 3, d->b5 = 2, d->b6 = 8, d->b7 = 1;
    memset(win, 0, 4 * sizeof(IPIPE_HIST_REGION));
    // Bounds are inclusive, so 640 x 480 gives 479 and 639; a zero size stays 0 instead of
    // wrapping to 65535. The other three regions remain zero.
    win[0].e[1] = uint16_t(ctx->nHeight ? ctx->nHeight - 1 : 0);
    win[0].e[3] = uint16_t(ctx->nWidth ? ctx->nWidth - 1 : 0);
    d->regions = win;
    d->bankSelect = 1;
    d->b13 = 0;
    d->p16 = block;
}

// ---- frame pacing -----------------------------------------------------------------------

void iss_inc_pacer_init(ISS_INC_PACER* p, int64_t now, int64_t limit, int64_t rate) {
    if (!p) return;
    p->nLastArrival = now;
    // Backdating the last accepted time by the limit makes the first arrival count as overdue, so
    // it is not held back for half a period.
    p->nLastAccepted = now - limit;
    p->nError = 0;
    p->nRate = rate;
    p->nLimit = limit;
}

uint32_t iss_inc_pacer_accept(ISS_INC_PACER* p, int64_t t) {
    if (!p) return 1;
    const int64_t previous = p->nLastArrival;
    // Stored before any return, so refused frames also count when the sensor's spacing is
    // measured.
    p->nLastArrival = t;
    // The error falls by 2 * nRate per time unit, and one wanted period is worth 2 * nLimit. With
    // a limit of 2000000 and a rate of 30 that period is about 66667 units.
    int64_t e = p->nError - (t - p->nLastAccepted) * 2 * p->nRate;
    // Less than half a wanted period has built up, so the frame is too early.
    if (e > -p->nLimit) return 0;
    e += 2 * p->nLimit;
    const int64_t d = (t - previous) * 2 * p->nRate;
    // Predicts the error if the next frame comes after the same gap. At a rate of 20 with frames
    // 33333 apart, the second arrival after a kept one has e near 1333000 and next near 0, so the
    // third is kept instead. A tie accepts the current frame.
    const int64_t next = e - d;
    if ((next < 0 ? -next : next) < (e < 0 ? -e : e)) return 0;  // the next frame lands nearer
    // After a long gap the backlog is dropped, so it does not cause a burst of accepted frames;
    // smaller errors carry over and keep the average rate.
    if (e < -p->nLimit) e = 0;
    p->nError = e;
    p->nLastAccepted = t;
    return 1;
}

// ---- resources ------------------------------------------------------------------------------

void iss_inc_release_wait_pair(ISS_INC_WAIT_PAIR* p) {
    if (!p) return;
    // Both members are cleared after release, so a second call does nothing. The structure itself
    // stays the caller's.
    if (p->hSemaphore) VKMM_OSAL_DeleteSemaphore(p->hSemaphore);
    if (p->pBuffer) VKMM_OSAL_Free(p->pBuffer);
    p->hSemaphore = nullptr;
    p->pBuffer = nullptr;
}

void iss_inc_sdma_params_release(TOOLS_SDMA_PARAMS* p) {
    if (p) Tools_SdmaParamsDeInit(p);
}

void Tools_SdmaListReset(TOOLS_SDMA_LIST* l) {
    // Only the count is reset; old values stay in the array.
    if (l) l->nCount = 0;
}

}  // extern "C"

namespace {

// Applies op to each 2-D block of a frame: two for YUV420, stopping at the first failure and
// reporting it as MSP_ERROR_FAIL, one for the other accepted classes, whose result is passed on
// unchanged. The allocator is checked before the frame, so a null frame counts as unsupported.
template <class Op>
MSP_ERROR_TYPE each_block(BUFMGR_FRAME* f, AIBH_BUFFER_ALLOC* a, Op op) {
    if (!a) return MSP_ERROR_NULL_POINTER;
    if (!a->h2DAllocator || !a->bReady) return MSP_ERROR_NOT_READY;
    if (!f || !f->b2D) return MSP_ERROR_UNSUPPORTED_REQUEST;
    const uint32_t cls = BufMgr_GetFormatClass(f->eFormat);
    if (cls == BUFMGR_CLASS_YUV420) {
        if (op(a->h2DAllocator, f->h2D[0]) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
        if (op(a->h2DAllocator, f->h2D[1]) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
        return MSP_ERROR_NONE;
    }
    if (cls >= BUFMGR_CLASS_1BYTE && cls <= BUFMGR_CLASS_4BYTES) return op(a->h2DAllocator, f->h2D[0]);
    return MSP_ERROR_FAIL;
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE BufMgr_SetFrame2DAccess(BUFMGR_FRAME* f, uint32_t mode, AIBH_BUFFER_ALLOC* a) {
    return each_block(f, a, [mode](void* dmm, uint32_t id) { return BufMgr_DmmSetAccess(dmm, id, mode); });
}

MSP_ERROR_TYPE BufMgr_FreeFrame2D(BUFMGR_FRAME* f, AIBH_BUFFER_ALLOC* a) {
    const MSP_ERROR_TYPE st = each_block(f, a, [](void* dmm, uint32_t id) { return BufMgr_DmmFree2D(dmm, id); });
    // These three codes are how each_block refuses before touching a block, so the handles are
    // kept. After other results, failures included, all handles are cleared so that a freed id is
    // not used again.
    if (st != MSP_ERROR_NULL_POINTER && st != MSP_ERROR_NOT_READY && st != MSP_ERROR_UNSUPPORTED_REQUEST)
        for (uint32_t& id : f->h2D) id = BUFMGR_NO_2D_HANDLE;
    return st;
}

MSP_ERROR_TYPE iss_inc_open_node_services(MSP_HANDLE* phSysInit, MSP_HANDLE* phIsp, MSP_APPCBPARAM_TYPE* pIspCallback) {
    // The open runs only if the init succeeded; when it fails, the handle already obtained is
    // released below.
    if (MSP_init(phSysInit, "MSP.SYSINIT", MSP_PROFILE_REMOTE, nullptr) != MSP_ERROR_NONE ||
        static_cast<MSP_COMPONENT_TYPE*>(*phSysInit)->open(*phSysInit, nullptr) != MSP_ERROR_NONE) {
        if (*phSysInit) MSP_deInit(*phSysInit);
        *phSysInit = nullptr;
        return MSP_ERROR_FAIL;
    }
    if (MSP_init(phIsp, "MSP.DRV_ISP", MSP_PROFILE_REMOTE, pIspCallback) != MSP_ERROR_NONE) {
        *phIsp = nullptr;
        // The first service stays open with its handle set, so releasing it is left to the caller.
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

}  // extern "C"
