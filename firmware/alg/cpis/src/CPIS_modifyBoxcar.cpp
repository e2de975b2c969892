// The boxcar luma conversion of the command library (see cpis_ops.h).
#define VKMM_OSAL_TRACE_FILE "src/CPIS_modifyBoxcar"
#include <string.h>

#include "cpis.h"
#include "cpis_ops.h"
#include "hw_access.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

// Turns blocks of four-sum cells into 16-bit luma with a programme written command by command for
// iMX A. CPIS_modifyBoxcar makes the step and its images, loads the coefficients and gamma table,
// then emits commands that pass the data to and fro between two buffers: gains, split into colour
// planes, matrix, luma sum, table lookup, widening. The stages must keep this order, because each
// reads what the one before it wrote.
constexpr uint32_t G = 0x50020000u;
// kBuf1 lies 0x1000 bytes after kBuf0, the same as the output image's buffer offset below; the two
// must change together, as the last command leaves its result in kBuf1.
constexpr uint32_t kBuf0 = 0x50028000u, kBuf1 = 0x50029000u;
constexpr uint32_t kGamma = 0x50030000u, kCoef = 0x50032000u;
constexpr uint16_t kCoefBytes = 68;

void set_bits(uint32_t off, uint32_t bits) { hw_write32(G + off, hw_read32(G + off) | bits); }
void clear_bits(uint32_t off, uint32_t bits) { hw_write32(G + off, hw_read32(G + off) & ~bits); }

CPIS_IMAGE* image(uint32_t addr, uint32_t stride, uint32_t bx, uint32_t bh, uint32_t bufOfs) {
    auto* im = static_cast<CPIS_IMAGE*>(VKMM_OSAL_Malloc(sizeof(CPIS_IMAGE), 1, 4, 0, nullptr));
    if (!im) return nullptr;
    memset(im, 0, sizeof *im);
    im->address = addr, im->lineOffset = int32_t(stride);
    im->blockStepX = int32_t(bx), im->blockStepY = int32_t(stride * bh);
    im->bufferOffset = bufOfs, im->bufferLineOffset = int16_t(bx);
    im->blockWidth = uint16_t(bx), im->blockHeight = uint16_t(bh);
    return im;
}

}  // namespace

extern "C" {

int32_t CPIS_modifyBoxcar(CPIS_OPERATION** op, const CPIS_BASE_PARAM* base, const CPIS_BOXCAR_PARAM* params) {
    if (!op || !base || !params || !params->pGamma || !base->ulBlockWidth || !base->ulBlockHeight) return -1;
    *op = nullptr;
    CPIS_STEP* s = CPIS_newOperation(op);
    if (!s) return -1;
    const uint32_t bw = base->ulBlockWidth, bh = base->ulBlockHeight;
    s->program->preset = 0;
    s->imxAOffset = 0, s->program->imxBOffset = 0;
    s->in = image(base->tInBuf[0].addr, base->tInBuf[0].stride, 4 * bw, bh, 0);
    s->out = image(base->tOutBuf[0].addr, base->tOutBuf[0].stride, bw, bh, 0x1000);
    if (!s->in || !s->out) {
        CPIS_freeOperation(*op);
        *op = nullptr;
        return -1;
    }
    s->numIn = s->numOut = 1;
    s->blockCols = uint16_t(base->ulRegionWidth / (4 * bw));
    s->blockRows = uint16_t(base->ulRegionHeight / bh);

    clear_bits(0x60, (1u << 12) | (1u << 13) | (1u << 15));
    clear_bits(0x7C, 0xFu);
    set_bits(0x70, 1u << 17);
    // The coefficient block.
    for (uint32_t i = 0; i < kCoefBytes; i += 2) hw_write16(kCoef + i, 0);
    hw_write16(kCoef + 4, 77), hw_write16(kCoef + 6, 150), hw_write16(kCoef + 8, 29);
    const int16_t* g = params->asWbGains;
    hw_write16(kCoef + 18, uint16_t(g[0]));
    // The two middle gains are averaged into one for green: 500 and 520 give 510.
    hw_write16(kCoef + 20, uint16_t((int32_t(g[1]) + int32_t(g[2])) >> 1));
    hw_write16(kCoef + 22, uint16_t(g[3]));
    // A zero gain blanks the cell's fourth sum.
    hw_write16(kCoef + 24, 0);
    const int16_t* m = params->asColourMatrix;
    // A row with another sum is only traced; the operation is still built with it.
    for (int r = 0; r < 3; ++r)
        if (m[3 * r] + m[3 * r + 1] + m[3 * r + 2] != 256)
            VKMM_OSAL_TRACE_ERR(0x100, "Error, RGB Gains do not sum to 256");
    // Stored column by column, because CPIS_emitMatrixOp runs through the output colours fastest:
    // m[1], row 0 and column 1, lands at kCoef + 56.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) hw_write16(kCoef + 50 + 2 * uint32_t(3 * c + r), uint16_t(m[3 * r + c]));
    for (uint32_t i = 0; i < 4096; i += 2) hw_write16(kGamma + i, uint16_t(params->pGamma[i] | (params->pGamma[i + 1] << 8)));

    // The programme.
    const uint32_t n = (4 * bw * bh) / 8;
    // n is the block's cell count: 64 output bytes by 8 lines give 256. Loop counts are stored in
    // 8 bits, so 256 is also the most the cell-by-cell commands can cover. Planes lie 2 * n bytes
    // apart.
    const int32_t in = int32_t(n);
    const uint32_t d = params->ucCellBits;
    const int32_t M = d >= 16 ? 65535 : (1 << d) - 1;
    volatile uint16_t* p = reinterpret_cast<volatile uint16_t*>(uintptr_t(CPIS_IMXA_CMD));
    uint32_t w = 0;
    w += CPIS_setClip(M, M, 0, 0, p + w);
    // Each cell is treated as two rows of two, so the 2 by 2 coefficients give each sum its own
    // gain; shift 9 matches 512 = 1.0.
    w += CPIS_emitBlockOp(kBuf0, kCoef + 18, kBuf1, 2, 2 * in, 2, 2, 2, 2 * in, 2, 2 * in, 0x12, 0x12, 0x12, 9, 0, p + w);
    for (uint32_t k = 0; k < 3; ++k)
        w += CPIS_emitBlockOp(kBuf1 + 2 * k, kCoef, kBuf0 + 2 * k * n, 4, in, 1, 1, 1, in, 1, in, 0x12, 0x12, 0x12, 4, 2,
                              p + w);
    w += CPIS_setClip(4095, 4095, 0, 0, p + w);
    // The shift brings the result to 12 bits: 14-bit cells have 10 bits after the division by 16,
    // 18 with the matrix's factor of 256, and 12 after a shift by 6.
    w += CPIS_emitMatrixOp(kBuf0, kCoef + 50, kBuf1, n, 1, 3, n, 1, 3, in, 1, in, in, in, in, 0x12, 2, 0x12,
                           d > 8 ? d - 8 : 0, p + w);
    for (uint32_t k = 0; k < 3; ++k)
        w += CPIS_emitBlockOp(kBuf1 + 2 * k * n, kCoef + 4 + 2 * k, kBuf0 + 2 * k * n, in, 1, 1, 1, in, 1, in, 1, 0x12,
                              0x12, 0x12, 8, 0, p + w);
    // Planes 0 and 1 are summed in plane 1's place, then plane 2 is added, with the luma going to
    // kBuf1.
    w += CPIS_emitPointOp(kBuf0, kBuf0 + 2 * n, kBuf0 + 2 * n, in, 1, in, 1, in, 1, in, 1, 0x12, 0x12, 2, 0, 2, p + w);
    w += CPIS_emitPointOp(kBuf0 + 2 * n, kBuf0 + 4 * n, kBuf1, in, 1, in, 1, in, 1, in, 1, 0x12, 0x12, 2, 0, 2, p + w);
    w += CPIS_setClip(4095, 4095, 0, 0, p + w);
    // The limit of 4095 keeps the index inside the 4096-byte table.
    w += CPIS_emitTableLookup(kBuf1, kGamma, kBuf0, in, 1, 4096, 1, 1, in, 1, in, 1, 0x12, 0x11, 0x11, 0, p + w);
    // The coefficient at kCoef is zero, so this only widens the bytes to 16 bits and puts them
    // where the output image is taken from.
    w += CPIS_emitBlockOp(kBuf0, kCoef, kBuf1, in, 1, 1, 1, in, 1, in, 1, 0x11, 0x11, 0x12, 0, 2, p + w);
    w += CPIS_emitEndCmd(p + w);
    clear_bits(0x70, 1u << 17);

    CPIS_PROGRAM* P = s->program;
    P->imxASize = uint16_t(2 * w);
    P->table1Addr = kGamma, P->table1Size = 4096;
    P->table2Addr = kCoef, P->table2Size = kCoefBytes;
    if (CPIS_setupStep(s, 0) != 0) {
        CPIS_freeOperation(*op);
        *op = nullptr;
        return -1;
    }
    return 0;
}

}  // extern "C"
