// The bilinear weight table of the local pass (see VK_glbce.h): the first
// grid cell computed on the processor and replicated by the coprocessor,
// first along the first cell row, then down the frame, while the processor
// fills the partial cells at the right and bottom edges.
#define VKMM_OSAL_TRACE_FILE "src/VK_glbce"
#include <string.h>

#include "VK_glbce.h"
#include "cpis_ops.h"
#include "vkmm_osal_trace.h"

namespace {

uint32_t sat(uint32_t v) { return v > 255 ? 255 : v; }

// The weights of quads [qx0, qx1) x [qy0, qy1) of the cell [x0, x1) x [y0, y1).
void cell(uint8_t* t, int32_t W2, int32_t bits, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t qx0,
          int32_t qx1, int32_t qy0, int32_t qy1) {
    const uint32_t area = uint32_t(x1 - x0) * uint32_t(y1 - y0);
    if (!area) return;
    const uint32_t inv = (1u << 29) / area, r = 1u << (28 - bits), sh = uint32_t(29 - bits);
    for (int32_t y = qy0; y < qy1; ++y)
        for (int32_t x = qx0; x < qx1; ++x) {
            uint8_t* q = t + 4 * (size_t(W2) * size_t(y) + size_t(x));
            const uint32_t l = uint32_t(x1 - x), rr = uint32_t(x - x0), u = uint32_t(y1 - y), d = uint32_t(y - y0);
            q[0] = uint8_t(sat((inv * l * u + r) >> sh));
            q[1] = uint8_t(sat((inv * rr * u + r) >> sh));
            q[2] = uint8_t(sat((inv * l * d + r) >> sh));
            q[3] = uint8_t(sat((inv * rr * d + r) >> sh));
        }
}

int32_t tz(uint32_t v) {
    if (!v) return 32;
    int32_t n = 0;
    while (!(v & 1u)) v >>= 1, ++n;
    return n;
}

// One coprocessor copy of a region of the table, started; the processor
// work `during` runs while it copies. 0, or -1 when the copy did not run.
template <class F>
int32_t copy(uint8_t* from, uint8_t* to, uint32_t stride, uint32_t width, uint32_t height, uint32_t bw, uint32_t bh,
             F during) {
    if (CPIS_init() != 0) {
        VKMM_OSAL_TRACE_ERR(0x100, "\nCPIS_init error\n");
        during();
        return -1;
    }
    CPIS_BASE_PARAM base{};
    base.ucInFormat[0] = base.ucOutFormat[0] = CPIS_FMT_WEIGHTS;
    base.tInBuf[0] = {uint32_t(uintptr_t(from)), stride};
    base.tOutBuf[0] = {uint32_t(uintptr_t(to)), stride};
    base.ulRegionWidth = width, base.ulRegionHeight = height;
    base.ulBlockWidth = bw, base.ulBlockHeight = bh;
    base.usNumIn = base.usNumOut = 1;
    CPIS_OPERATION* op = nullptr;
    if (CPIS_copyWeightRows(&op, &base) != 0) {
        VKMM_OSAL_TRACE_ERR(0x100, "CPIS_copyWeightRows() error");
        CPIS_releaseRunTime();
        during();
        return -1;
    }
    CPIS_BUFFERS bufs;
    CPIS_buffersOf(&base, &bufs);
    CPIS_setOperationBuffers(op, &bufs);
    CPIS_runFirstStep(op);
    during();
    CPIS_runRemainingSteps(op);
    CPIS_freeOperation(op);
    CPIS_releaseRunTime();
    return 0;
}

}  // namespace

extern "C" {

int32_t GLBCE_makeWeightTable(uint8_t* table, int32_t height, int32_t width, int32_t bits, int32_t boxcarFactor) {
    if (!table || height < 2 || width < 2 || boxcarFactor <= 0 || bits < 1 || bits > 28) return 10;
    int32_t s, sx;
    GLBCE_gridStep(height / boxcarFactor, width / boxcarFactor, &s, &sx);
    const int32_t S = (s * boxcarFactor) >> 1, W2 = width / 2, H2 = height / 2;
    if (S <= 0) return 10;
    int32_t nX = 0, nY = 0;
    while ((nX + 1) * S < W2 - 1) ++nX;
    while ((nY + 1) * S < H2 - 1) ++nY;
    const uint32_t stride = uint32_t(2 * width);
    // The coprocessor's DMA takes line offsets in multiples of 16 bytes: a
    // width whose stride is not one gets no table at all.
    if (tz(stride) < 4) {
        VKMM_OSAL_TRACE_ERR(0x100, "Bayer width should be a multiple of 8.");
        return 10;
    }
    const int32_t cx1 = S < W2 ? S : W2, cy1 = S < H2 ? S : H2;
    // 1. The first cell.
    cell(table, W2, bits, 0, S, 0, S, 0, cx1, 0, cy1);
    // 2-5. Along the first cell row.
    auto rightEdge = [&] { cell(table, W2, bits, nX * S, W2, 0, S, nX * S, W2, 0, cy1); };
    if (nX > 1) {
        // A frame lower than one cell has only cy1 lines to replicate.
        int32_t tw = tz(uint32_t(4 * S)), th = tz(uint32_t(cy1));
        if ((4u * uint32_t(S) & (4u * uint32_t(S) - 1)) == 0) --tw;
        while (tw + th > 12) {
            if (th < 4) --tw;
            else --th;
        }
        if (copy(table, table + 4 * S, stride, uint32_t((nX - 1) * 4 * S), uint32_t(cy1), 1u << tw, 1u << th,
                 rightEdge) != 0)
            return 10;
    } else {
        // A single full cell across: nothing to replicate.
        rightEdge();
    }
    // 6-9. Down the frame.
    int32_t tw = tz(stride), th = tz(uint32_t(S));
    while (tw + th > 12) {
        if (th < 5) --tw;
        else --th;
    }
    auto bottom = [&] {
        if (nY * S >= H2) return;
        cell(table, W2, bits, 0, S, nY * S, H2, 0, cx1, nY * S, H2);
        for (int32_t y = nY * S; y < H2; ++y)
            for (int32_t k = 1; k < nX; ++k) memcpy(table + stride * y + 4 * S * k, table + stride * y, size_t(4 * S));
        cell(table, W2, bits, nX * S, W2, nY * S, H2, nX * S, W2, nY * S, H2);
    };
    if (nY > 1) {
        if (copy(table, table + size_t(stride) * S, stride, stride, uint32_t((nY - 1) * S), 1u << tw, 1u << th,
                 bottom) != 0)
            return 10;
    } else {
        bottom();
    }
    return 0;
}

}  // extern "C"
