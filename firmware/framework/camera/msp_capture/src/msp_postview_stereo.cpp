// "MSP.NODE.POSTVIEW_STEREO": the border fill of a set's frame around the
// picture (the node itself is the two-camera pass of msp_rawtoyuv_stereo).
#include <string.h>

#include "iss_inc.h"
#include "msp_capture.h"

#define VKMM_OSAL_TRACE_FILE "src/msp_postview_stereo"
#include "vkmm_osal_trace.h"

namespace {

// n bytes at d: one byte value, or the 16-bit colour low byte first.
void fill(uint8_t* d, size_t n, bool bytes, uint8_t byte, uint16_t colour) {
    if (bytes) {
        memset(d, byte, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) d[i] = i % 2 ? uint8_t(colour >> 8) : uint8_t(colour);
}

// The border of one plane: `above` lines, then `rows` lines with `left` and
// `right` bytes beside the window, then `below` lines, each line `full`
// bytes, `stride` apart. Gives the bytes written.
uint32_t fill_plane(uint8_t* base, uint32_t stride, uint32_t full, uint32_t above, uint32_t rows, uint32_t below,
                    uint32_t left, uint32_t windowBytes, uint32_t right, bool bytes, uint8_t byte, uint16_t colour) {
    uint32_t n = 0;
    uint8_t* line = base;
    for (uint32_t y = 0; y < above; ++y, line += stride) fill(line, full, bytes, byte, colour), n += full;
    for (uint32_t y = 0; y < rows; ++y, line += stride) {
        if (left) fill(line, left, bytes, byte, colour), n += left;
        if (right) fill(line + left + windowBytes, right, bytes, byte, colour), n += right;
    }
    for (uint32_t y = 0; y < below; ++y, line += stride) fill(line, full, bytes, byte, colour), n += full;
    return n;
}

}  // namespace

extern "C" uint32_t MSP_NODE_POSTVIEW_STEREO_FillBorder(const BUFMGR_FRAME* f, uint16_t colour) {
    if (!f || f->pPlane[0] == BUFMGR_NO_PLANE) return 0;
    if (f->nAllocWidth == 0) {
        // No line length: the bytes of a pixel are not known.
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Border fill of a frame without a line length: nothing filled");
        return 0;
    }
    const uint32_t bpp = uint8_t(f->nStride / f->nAllocWidth);
    // The window, held inside the frame.
    const uint32_t W = f->nWidth, H = f->nHeight;
    const uint32_t x = f->nXOffset < W ? f->nXOffset : W, y = f->nYOffset < H ? f->nYOffset : H;
    const uint32_t w = f->nValidWidth < W - x ? f->nValidWidth : W - x;
    const uint32_t h = f->nValidHeight < H - y ? f->nValidHeight : H - y;
    const uint32_t above = y, below = H - y - h;
    const uint32_t left = x * bpp, win = w * bpp, right = (W - x - w) * bpp, full = W * bpp;
    if (f->eFormat == 2) {
        uint32_t n = fill_plane(f->pPlane[0], iss_inc_get_plane_stride(f, 0), full, above, h, below, left, win, right,
                                true, uint8_t(colour >> 8), colour);
        if (f->pPlane[1] != BUFMGR_NO_PLANE)
            n += fill_plane(f->pPlane[1], iss_inc_get_plane_stride(f, 1), full, above / 2, h / 2, below / 2, left,
                            win, right, true, uint8_t(colour), colour);
        return n;
    }
    return fill_plane(f->pPlane[0], iss_inc_get_plane_stride(f, 0), full, above, h, below, left, win, right, false,
                      0, colour);
}
