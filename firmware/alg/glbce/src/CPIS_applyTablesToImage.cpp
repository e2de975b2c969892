// The local tone-curve application of the command library (see cpis_ops.h):
// a one-step operation whose iMX programme, block by block, splits a Bayer
// block into its colour planes, finds each quad's brightest gamma colour,
// blends the four curves of its grid cell at that level with the quad's
// weights, turns the blend into a gain on the quad's luma and scales the
// four samples by it, pulling back quads that would pass the sensor range.
// The engines keep their place in the grid themselves (the state block in
// each coefficient memory).
#include <string.h>

#include "VK_glbce.h"
#include "cpis.h"
#include "cpis_ops.h"
#include "hw_access.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

constexpr uint32_t G = 0x50020000u;
constexpr uint32_t kB0 = 0x50028000u;
constexpr uint32_t kImageEnd = 0x5002A000u;
constexpr uint32_t kCoefA = 0x50030000u, kCoefB = 0x50034000u;
constexpr uint32_t kCoefEnd = 0x50034000u;
constexpr uint32_t kMaxNodes = 38;

void set_bits(uint32_t off, uint32_t bits) { hw_write32(G + off, hw_read32(G + off) | bits); }
void clear_bits(uint32_t off, uint32_t bits) { hw_write32(G + off, hw_read32(G + off) & ~bits); }

void err(int line, const char* msg) {
    if (VKMM_OSAL_TraceLevelGet() >= 1) {
        const uint32_t n = VKMM_OSAL_TraceCounter;
        VKMM_OSAL_TraceCounter = n + 1;
        VKMM_OSAL_TraceLevelError(0x100, "[ERR=%d] %s:[%d]:%s\r\n", int(n), "src/CPIS_applyTablesToImage", line, msg);
    }
}

CPIS_IMAGE* images(uint32_t n) {
    auto* im = static_cast<CPIS_IMAGE*>(VKMM_OSAL_Malloc(uint32_t(n * sizeof(CPIS_IMAGE)), 1, 4, 0, nullptr));
    if (im) memset(im, 0, n * sizeof(CPIS_IMAGE));
    return im;
}

void set_image(CPIS_IMAGE& im, uint32_t addr, int32_t L, int32_t bx, int32_t by, uint32_t bufOfs, int32_t bufLine,
               uint32_t blockW, uint32_t blockH) {
    im.address = addr, im.lineOffset = L;
    im.blockStepX = bx, im.blockStepY = by;
    im.bufferOffset = bufOfs, im.bufferLineOffset = int16_t(bufLine);
    im.blockWidth = uint16_t(blockW), im.blockHeight = uint16_t(blockH);
}

// The grid in quad units: node positions k x s while below n - 1.
uint32_t grid_nodes(uint32_t s, uint32_t n, uint16_t* pos) {
    uint32_t k = 0;
    if (s)
        while ((k + 1) * s + 1 < n) {
            if (k < kMaxNodes + 1) pos[k + 1] = uint16_t((k + 1) * s);
            ++k;
        }
    return k;
}

// The library's scratch area of the grid (one operation is built at a time).
struct Grid {
    uint16_t rowPos[kMaxNodes + 3], colPos[kMaxNodes + 3];
    uint32_t nR, nC, gx, gy;
} g_grid;

void put16(uint32_t addr, uint32_t v) { hw_write16(addr, uint16_t(v)); }

// Writes n bytes at a coprocessor address, 16 bits at a time.
void put_bytes(uint32_t addr, const uint8_t* src, uint32_t n) {
    for (uint32_t i = 0; i + 1 < n; i += 2) hw_write16(addr + i, uint16_t(src[i] | (src[i + 1] << 8)));
    if (n & 1) hw_write8(addr + n - 1, src[n - 1]);
}

// The weights of every quad from the grid (the table's own fill).
void fill_weights(uint8_t* table, uint32_t W2, uint32_t rows, uint32_t cols, uint32_t bw, uint32_t bh, uint32_t sx,
                  uint32_t p) {
    const Grid& gr = g_grid;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            uint32_t i = sx ? (r * bh / 2) / sx : 0, j = sx ? (c * bw / 2) / sx : 0;
            if (i > gr.nR) i = gr.nR;
            if (j > gr.nC) j = gr.nC;
            const uint32_t y0 = gr.rowPos[i], y1 = gr.rowPos[i + 1], x0 = gr.colPos[j], x1 = gr.colPos[j + 1];
            const uint16_t A = uint16_t((y1 - y0) * (x1 - x0));
            const uint32_t k = A ? (1u << 29) / A : 0;
            for (uint32_t y = r * bh / 2; y < (r + 1) * bh / 2; ++y)
                for (uint32_t x = c * bw / 2; x < (c + 1) * bw / 2; ++x) {
                    const uint32_t ab[4][2] = {{x1 - x, y1 - y}, {x - x0, y1 - y}, {x1 - x, y - y0}, {x - x0, y - y0}};
                    uint8_t* q = table + 4 * (size_t(W2) * y + x);
                    for (int w = 0; w < 4; ++w) {
                        const uint64_t v = ((1ull << (28 - p)) + uint64_t(k) * ab[w][0] * ab[w][1]) >> (29 - p);
                        q[w] = uint8_t(v > 255 ? 255 : v);
                    }
                }
        }
}

}  // namespace

extern "C" {

int32_t CPIS_checkApplyTables(const CPIS_BASE_PARAM* base, const CPIS_TABLES_PARAM* t) {
    if (!base || !t) return -1;
    if (base->ucInFormat[0] != CPIS_FMT_BAYER) {
        err(236, "GLBCE error:Input format is not BAYER\n");
        return -1;
    }
    if (base->ucOutFormat[0] != CPIS_FMT_BAYER) {
        err(241, "GLBCE error:Output format is not BAYER\n");
        return -1;
    }
    if (base->ulBlockWidth % 8 || !base->ulBlockWidth || !base->ulBlockHeight) {
        err(251, "GLBCE error: Block size is not multiple of 16 bytes\n");
        return -1;
    }
    if (t->tonesCurvesDownsampleRatio == 0) {
        err(256, "GLBCE error: tonesCurvesDownsampleRatio should be 1,2,4 or 8 \n");
        return -1;
    }
    if (t->ucRowDivisor && ((base->ulRegionHeight / t->ucRowDivisor) / base->ulBlockHeight) % 2) {
        err(262, "GLBCE error: Number of rows of processing blocks is not even \n");
        return -1;
    }
    // Curves held at other ratios, grids whose two spacings differ and
    // grids without inner nodes have no consistent layout in the programme.
    if (t->tonesCurvesDownsampleRatio != 1) {
        err(__LINE__, "GLBCE error: only a tonesCurvesDownsampleRatio of 1 is supported\n");
        return -1;
    }
    if (t->usGridSpacingX != t->usGridSpacingY) {
        err(__LINE__, "GLBCE error: the horizontal and vertical grid spacings differ\n");
        return -1;
    }
    if (t->usGridSpacingX < 2 || t->usGridSpacingX >= base->ulRegionWidth || t->usGridSpacingY >= base->ulRegionHeight) {
        err(__LINE__, "GLBCE error: the grid spacing leaves no grid nodes in the region\n");
        return -1;
    }
    return 0;
}

int32_t CPIS_applyTablesToImage(CPIS_OPERATION** op, const CPIS_BASE_PARAM* base, const CPIS_TABLES_PARAM* t) {
    if (!op) return -1;
    *op = nullptr;
    if (!base || !t || !t->pToneCurves || !t->pWeightTable) return -1;
    CPIS_STEP* s = CPIS_newOperation(op);
    if (!s) return -1;
    // Every refusal frees the operation: a caller never runs one that was
    // not built.
    auto refuse = [&]() {
        CPIS_freeOperation(*op);
        *op = nullptr;
        return int32_t(-1);
    };
    if (CPIS_checkApplyTables(base, t) != 0) return refuse();

    const uint32_t W = base->ulRegionWidth, H = base->ulRegionHeight;
    const uint32_t bw = base->ulBlockWidth, bh = base->ulBlockHeight;
    const uint32_t cols = W / bw, rows = H / bh;
    const uint32_t Q = (bw / 2) * (bh / 2);
    const uint32_t n = t->usCustomGamma ? t->usGammaSize : 1024;
    const uint32_t bits = t->ucBitDepth;
    const int32_t M = (1 << bits) - 1;
    const uint32_t sRatio = 256 / t->tonesCurvesDownsampleRatio;
    const uint32_t p = t->ucWeightPrecision;

    s->program->preset = 1;
    s->imxAOffset = 0, s->program->imxBOffset = 0;
    s->numIn = base->usNumIn, s->numOut = base->usNumOut;
    s->in = images(s->numIn > 2 ? s->numIn : 2);
    s->out = images(s->numOut > 1 ? s->numOut : 1);
    if (!s->in || !s->out) return refuse();
    s->blockRows = uint16_t(rows), s->blockCols = uint16_t(cols);
    if (base->ucInFormat[0] != CPIS_FMT_BAYER || base->ucOutFormat[0] != CPIS_FMT_BAYER) {
        err(441, "GLBCE error:Input/Output format is not BAYER\n");
        return refuse();
    }
    const int32_t Lin = int32_t(2 * base->tInBuf[0].stride), Lout = int32_t(2 * base->tOutBuf[0].stride);
    const int32_t Lw = int32_t(2 * base->tInBuf[1].stride);
    set_image(s->in[0], base->tInBuf[0].addr, Lin, int32_t(2 * bw), Lin * int32_t(bh), 0, int32_t(2 * bw), 2 * bw, bh);
    set_image(s->out[0], base->tOutBuf[0].addr, Lout, int32_t(2 * bw), Lout * int32_t(bh), 0, int32_t(2 * bw), 2 * bw,
              bh);
    set_image(s->in[1], base->tInBuf[1].addr, Lw, int32_t(2 * bw), Lw * int32_t(bh / 2), 2 * bw * bh, int32_t(2 * bw),
              2 * bw, bh / 2);
    if (base->ucInFormat[1] != CPIS_FMT_WEIGHTS) {
        err(457, "GLBCE error:Weight format is not 8-bit\n");
        return refuse();
    }

    // The coprocessor memories for the processor.
    clear_bits(0x60, (1u << 12) | (1u << 13) | (1u << 15));
    hw_write32(G + 0x7C, hw_read32(G + 0x7C) & ~0xFFu);
    set_bits(0x70, (1u << 17) | (1u << 18));

    // The grid, in quad units.
    Grid& gr = g_grid;
    memset(&gr, 0, sizeof gr);
    const uint32_t W2 = W / 2, H2 = H / 2, sx = t->usGridSpacingX / 2u, sy = t->usGridSpacingY / 2u;
    gr.nR = grid_nodes(sy, H2, gr.rowPos);
    gr.nC = grid_nodes(sx, W2, gr.colPos);
    if (gr.nR > kMaxNodes || gr.nC > kMaxNodes) {
        err(566, "Error, number of tone curves too big \n");
        return refuse();
    }
    gr.rowPos[gr.nR + 1] = uint16_t(H2), gr.colPos[gr.nC + 1] = uint16_t(W2);
    gr.gx = (t->usGridSpacingX & ~1u) / bw, gr.gy = (t->usGridSpacingY & ~1u) / bh;
    if (t->ucComputeWeights) fill_weights(t->pWeightTable, W2, rows, cols, bw, bh, sx, p);
    // A grid with more nodes than the caller has curves for uses its last
    // curve row or column for the rest (every look-up stays in the table).
    const uint32_t nC = gr.nC < t->usCurvesPerRow ? gr.nC : t->usCurvesPerRow;
    const uint32_t nR = gr.nR < t->usCurveRows ? gr.nR : t->usCurveRows;

    // Coefficient memory of iMX A: gamma, inverse gamma, the reciprocals,
    // the constants.
    const uint32_t Gt = kCoefA, IG = Gt + n, R1 = IG + 2 * n, R2 = R1 + 2048, K = R2 + 1024;
    const uint32_t curves = (K + 120 + 3) & ~3u;
    const uint8_t* gamma = t->usCustomGamma ? t->pGammaTable : GLBCE_Gamma10To8;
    const uint16_t* inv = t->usCustomGamma ? t->pInvGammaTable : reinterpret_cast<const uint16_t*>(GLBCE_InvGamma10);
    if (!gamma || !inv || n < 2 || IG + 2 * n > K) {
        clear_bits(0x70, (1u << 17) | (1u << 18));
        return refuse();
    }
    const uint32_t sigma = t->usGridSpacingX & ~1u;
    const uint32_t hTop = (H / 2 + sigma - 1) / sigma, hBot = (H / 2) / sigma;
    const uint32_t rowBytes = uint32_t(t->usCurvesPerRow) * sRatio;
    const uint32_t topRows = hTop < t->usCurveRows ? hTop : t->usCurveRows;
    const uint32_t botFirst = hBot ? hBot - 1 : 0;
    const uint32_t botRows = t->usCurveRows > botFirst ? t->usCurveRows - botFirst : 0;
    const uint32_t topBytes = uint16_t(topRows * rowBytes), botBytes = uint16_t(botRows * rowBytes);
    const uint32_t S = (curves + (topBytes > botBytes ? topBytes : botBytes) + 3) & ~3u;
    const uint32_t C0 = S + 44;
    if (C0 + 8 * Q > kCoefEnd) {
        err(886, "Out of coefficient memory: try to reduce block dimensions or number of tables\n");
        return refuse();
    }
    if (kB0 + 30 * Q > kImageEnd) {
        err(948, "Out of image buffer: try to reduce block dimensions \n");
        return refuse();
    }
    put_bytes(Gt, gamma, n);
    for (uint32_t i = 0; i < n; ++i) put16(IG + 2 * i, inv[i]);
    // Reciprocals: an entry that does not fit 16 bits is 65535 (so a dark
    // quad keeps its level); R2 rounds up, so a quad within range gets the
    // factor 16 exactly.
    for (uint32_t k = 1; k < 1024; ++k) {
        const uint32_t v = ((1u << (2 * p)) + k / 2) / k;
        put16(R1 + 2 * k, v > 65535 ? 65535 : v);
    }
    put16(R1, hw_read16(R1 + 2));
    for (uint32_t j = 0; j < 512; ++j) {
        const uint32_t m = uint32_t(M) + j;
        const uint32_t v = ((1u << (2 * p + 4)) + m - 1) / m;
        put16(R2 + 2 * j, v > 65535 ? 65535 : v);
    }
    for (uint32_t i = 0; i < 120; i += 2) put16(K + i, 0);
    const uint32_t mul[8] = {sRatio * t->usCurvesPerRow, sRatio, 0, 0, sRatio * t->usCurvesPerRow, sRatio, 0, 0};
    for (uint32_t i = 0; i < 8; ++i) put16(K + 64 + 2 * i, mul[i]);
    put16(K + 96, 77), put16(K + 98, 150), put16(K + 100, 29), put16(K + 102, 1), put16(K + 106, uint32_t(M));

    // The programme.
    const uint32_t WB = kB0 + 8 * Q, P0 = WB + 4 * Q, P1 = P0 + 2 * Q, P2 = P0 + 4 * Q, P3 = P0 + 6 * Q;
    const uint32_t T = WB + 12 * Q;
    const uint32_t C1 = C0 + 2 * Q, C2 = C0 + 4 * Q, C3 = C0 + 6 * Q;
    const int32_t q = int32_t(Q);
    volatile uint16_t* prog = reinterpret_cast<volatile uint16_t*>(uintptr_t(CPIS_IMXA_CMD));
    uint32_t w = 0;
    auto LIM = [&](int32_t a, int32_t b, int32_t c, int32_t d) { w += CPIS_setClip(a, b, c, d, prog + w); };
    auto EW = [&](uint32_t opc, uint32_t A, uint32_t B, uint32_t C, uint32_t sh, uint32_t tA = 0x12, uint32_t tB = 0x12,
                  uint32_t tC = 2) { w += CPIS_emitPointOp(A, B, C, q, 1, q, 1, q, 1, q, 1, tA, tB, tC, sh, opc, prog + w); };
    auto EK = [&](uint32_t opc, uint32_t A, uint32_t B, uint32_t C, uint32_t sh) {
        w += CPIS_emitBlockOp(A, B, C, q, 1, 1, 1, q, 1, q, 1, 0x12, 0x12, 2, sh, opc, prog + w);
    };
    auto LUT = [&](uint32_t A, uint32_t table, int32_t len, uint32_t C, uint32_t sh, uint32_t tA = 0x12,
                   uint32_t tB = 0x12, uint32_t tC = 2) {
        w += CPIS_emitTableLookup(A, table, C, q, 1, len, 1, 1, q, 1, q, 1, tA, tB, tC, sh, prog + w);
    };
    auto V4EW = [&](uint32_t opc, uint32_t A, uint32_t B, uint32_t C, uint32_t tA = 0x12) {
        w += CPIS_emitPointOp(A, B, C, 4, 1, 4, 1, 4, 1, 4, 1, tA, 0x12, 2, 0, opc, prog + w);
    };
    auto V4EK = [&](uint32_t opc, uint32_t A, uint32_t B, uint32_t C) {
        w += CPIS_emitBlockOp(A, B, C, 4, 1, 1, 1, 4, 1, 4, 1, 0x12, 0x12, 2, 0, opc, prog + w);
    };
    auto MASKED = [&](uint32_t A, uint32_t B, uint32_t C, uint32_t mask, uint32_t opc) {
        w += CPIS_emitMaskedBlockOp(A, B, C, mask, 1, 1, 1, 1, 1, 1, 1, 1, 0x12, 0x12, 2, 0, opc, prog + w);
    };
    const uint32_t one = K + 102, kM = K + 106;
    const uint32_t sh10 = bits > 10 ? bits - 10 : 0;
    // 1-4: the cell's curve rows and columns, as byte offsets.
    LIM(0, 0, -32768, -32768);
    V4EW(3, S + 32, S + 36, K + 24);
    LIM(65535, 65535, 0, 0);
    V4EW(2, K + 24, S + 36, K + 24, 2);
    V4EK(3, K + 24, one, K + 32);
    LIM(0, -1, -32768, -32768);
    V4EW(3, K + 24, S + 36, K + 40);
    LIM(32767, 32767, -32768, -32768);
    V4EW(2, K + 40, S + 36, K + 40, 2);
    w += CPIS_emitPointOp(K + 32, K + 64, K + 48, 4, 2, 4, 2, 4, 2, 4, 2, 0x12, 0x12, 2, 0, 0, prog + w);
    LIM(65535, 65535, 0, 0);
    // 5: colour planes by the Bayer phase.
    static const uint8_t kPlanes[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};
    const uint32_t Pk[4] = {P0, P1, P2, P3}, Ck[4] = {C0, C1, C2, C3};
    const uint8_t* ph = kPlanes[t->ucApplyOption > 3 ? 3 : t->ucApplyOption];
    const int32_t ibw = int32_t(bw), ibh = int32_t(bh);
    for (uint32_t l = 0; l < 2; ++l)
        w += CPIS_emitSplitOp(kB0 + l * 2 * bw, one, one, Pk[ph[2 * l]], Pk[ph[2 * l + 1]], 2 * ibw, ibw / 2, ibw / 2,
                              ibw, ibh / 2, 2, 0, 0, prog + w);
    // 6: linear luma Y.
    EW(2, P1, P2, T, 1);
    EK(0, T, K + 98, C1, 4);
    EK(0, P0, K + 96, C0, 4);
    EK(0, P3, K + 100, C2, 4);
    EW(2, C0, C1, T + 2 * Q, 0);
    LIM(M, M, 0, 0);
    EW(2, T + 2 * Q, C2, T + 2 * Q, 4);
    // 7-9: gamma of each colour, gamma luma, the brightest gamma colour V.
    LIM(int32_t(n) - 1, int32_t(n) - 1, 0, 0);
    LUT(P0, Gt, int32_t(n), kB0, sh10, 0x12, 1, 2);
    LUT(T, Gt, int32_t(n), kB0 + 2 * Q, sh10, 0x12, 1, 2);
    LUT(P3, Gt, int32_t(n), kB0 + 4 * Q, sh10, 0x12, 1, 2);
    EK(0, kB0, K + 96, C0, 6);
    EK(0, kB0 + 2 * Q, K + 98, C1, 6);
    EK(0, kB0 + 4 * Q, K + 100, C2, 6);
    EW(2, C0, C1, T + 4 * Q, 0);
    EW(2, T + 4 * Q, C2, T + 4 * Q, 0);
    EW(6, kB0, kB0 + 2 * Q, C0, 0);
    LIM(255, 255, 0, 0);
    EW(6, C0, kB0 + 4 * Q, T, 0);
    LIM(65535, 65535, 0, 0);
    // 10: the weight byte planes.
    w += CPIS_emitSplitOp(WB, one, one, C0, C0 + 2 * Q, ibw, ibw / 2, ibw / 2, ibw, ibh / 2, 0x12, 0, 0, prog + w);
    w += CPIS_emitSplitOp(C0, one, one, kB0, kB0 + Q, ibw, ibw / 2, ibw / 2, ibw, ibh / 2, 0x11, 0, 0, prog + w);
    w += CPIS_emitSplitOp(C0 + 2 * Q, one, one, kB0 + 2 * Q, kB0 + 3 * Q, ibw, ibw / 2, ibw / 2, ibw, ibh / 2, 0x11, 0,
                          0, prog + w);
    // 11: the four curves at V.
    const int32_t L = int32_t(sRatio * t->usCurvesPerRow * t->usCurveRows);
    EK(2, T, K + 48, C0, 0);
    EK(2, C0, K + 50, WB, 0);
    LUT(WB, curves, L, T + 6 * Q, 0, 0x12, 0x11, 1);
    EK(2, C0, K + 58, WB, 0);
    LUT(WB, curves, L, T + 7 * Q, 0, 0x12, 0x11, 1);
    EK(2, T, K + 56, C0, 0);
    EK(2, C0, K + 50, WB, 0);
    LUT(WB, curves, L, T + 8 * Q, 0, 0x12, 0x11, 1);
    EK(2, C0, K + 58, WB, 0);
    LUT(WB, curves, L, T + 9 * Q, 0, 0x12, 0x11, 1);
    // 12: the blend v.
    for (uint32_t k = 0; k < 4; ++k) EW(0, T + (6 + k) * Q, kB0 + k * Q, Ck[k], p, 0x11, 0x11, 2);
    EW(2, C0, C1, kB0, 0);
    EW(2, kB0, C2, C0, 0);
    LIM(255, 255, 0, 0);
    EW(2, C0, C3, kB0, 0, 0x12, 0x12, 1);
    LIM(65535, 65535, 0, 0);
    // 13: the gamma gain v / V, the new gamma luma and its linear value Y'.
    LUT(T, R1, int32_t(n), T + 6 * Q, 0);
    EW(0, T + 6 * Q, kB0, C0, p, 0x12, 0x11, 2);
    LIM(1023, 1023, 0, 0);
    EW(0, T + 4 * Q, C0, T + 4 * Q, p);
    LIM(65535, 65535, 0, 0);
    LUT(T + 4 * Q, IG, int32_t(n), T + 8 * Q, 0);
    // 14: the linear gain Y' / Y.
    LIM(1023, 1023, 0, 0);
    LUT(T + 2 * Q, R1, int32_t(n), T + 6 * Q, sh10);
    LIM(65535, 65535, 0, 0);
    EW(0, T + 8 * Q, T + 6 * Q, C0, p);
    // 15: the samples times the gain.
    for (uint32_t k = 0; k < 4; ++k) EW(0, Pk[k], C0, Pk[k], p);
    // 16: the excess over M and the pull-back factor 16 M / (M + e); the
    // excess is held within R2's 512 entries.
    EW(6, P1, P2, C0, 0);
    EW(6, P0, C0, C0, 0);
    EW(6, P3, C0, C0, 0);
    LIM(511, 511, 0, 0);
    EK(3, C0, kM, T + 6 * Q, 0);
    LIM(65535, 65535, 0, 0);
    LUT(T + 6 * Q, R2, int32_t(n), T + 8 * Q, 0);
    EK(0, T + 8 * Q, kM, T + 8 * Q, 2 * p);
    // 17: the output samples.
    if (bits == 12) LIM(3800, 3800, 0, 0);
    else if (bits == 10) LIM(950, 950, 0, 0);
    for (uint32_t k = 0; k < 4; ++k) EW(0, Pk[k], T + 8 * Q, Ck[k], 4);
    // 18: back into the Bayer block.
    for (uint32_t l = 0; l < 2; ++l)
        w += CPIS_emitMergeOp(Ck[ph[2 * l]], Ck[ph[2 * l + 1]], one, one, kB0 + l * 2 * bw, ibw / 2, ibw / 2, 2 * ibw,
                              ibw / 2, ibh / 2, 0x12, 0, 0, prog + w);
    // 19-21: the engine's place in the grid.
    const int32_t gx = int32_t(gr.gx), gy = int32_t(gr.gy), icols = int32_t(cols);
    LIM(gx, 1, gx, 0);
    V4EK(2, S + 8, one, K + 8);
    LIM(gx, 0, 0, 0);
    V4EK(2, S + 8, one, S + 8);
    LIM(int32_t(gr.nC) + 1, 0, 0, 0);
    MASKED(S + 34, K + 8, S + 34, K + 88, 2);
    LIM(icols, 1, icols, 0);
    V4EK(2, S + 24, one, K + 16);
    LIM(icols, 0, 0, 0);
    V4EK(2, S + 24, one, S + 24);
    LIM(1, 1, 0, 0);
    V4EK(0, S + 24, one, C0);
    LIM(32767, 32767, -32768, -32768);
    MASKED(S + 34, C0, S + 34, K + 88, 0);
    V4EK(0, S + 8, C0, S + 8);
    LIM(gy, 1, gy, 0);
    V4EK(2, S + 0, K + 16, K + 0);
    LIM(gy, 0, 0, 0);
    V4EK(2, S + 0, K + 16, S + 0);
    LIM(32767, 32767, -32768, -32768);
    MASKED(S + 32, K + 0, S + 32, K + 92, 2);
    w += CPIS_emitEndCmd(prog + w);

    // Coefficient memory B: the same tables; then each half's curves and
    // state block.
    for (uint32_t i = 0; i < 16384; i += 2) hw_write16(kCoefB + i, hw_read16(kCoefA + i));
    put_bytes(curves, t->pToneCurves, topBytes);
    put_bytes(curves - kCoefA + kCoefB, t->pToneCurves + botFirst * rowBytes, botBytes);
    for (uint32_t i = 0; i < 44; i += 2) put16(S + i, 0), put16(S - kCoefA + kCoefB + i, 0);
    put16(S + 36, nR), put16(S + 38, nC);
    const uint32_t SB = S - kCoefA + kCoefB;
    put16(SB + 0, gr.gy ? (rows / 2) % gr.gy : 0);
    put16(SB + 32, hBot - botFirst);
    put16(SB + 36, nR > botFirst ? nR - botFirst : 1);
    put16(SB + 38, nC);
    clear_bits(0x70, (1u << 17) | (1u << 18));

    CPIS_PROGRAM* P = s->program;
    P->imxASize = uint16_t(2 * w), P->imxBSize = uint16_t(2 * w);
    P->table1Addr = kCoefA, P->table2Addr = kCoefB;
    P->table1Size = P->table2Size = uint16_t(K + 120 - kCoefA);
    if (CPIS_setupStep(s, 1) != 0) return refuse();
    return 0;
}

}  // extern "C"
