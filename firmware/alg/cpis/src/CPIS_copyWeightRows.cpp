// The command library's region copy (see cpis_ops.h): the DMA brings each
// block into an image buffer and takes it out again; iMX A runs a programme
// of a limits command and the end command.
#include <string.h>

#include "cpis.h"
#include "cpis_ops.h"
#include "hw_access.h"
#include "vkmm_osal.h"

namespace {

// Builds a one-step operation whose data passes through an image buffer unchanged.
// CPIS_copyWeightRows makes the step, gives it one input and one output image, writes a tiny
// programme and its coefficients straight into hardware memory, then hands the step to
// CPIS_setupStep. Both images use buffer offset 0, so the block brought in is the block taken out
// and no command has to move it.
constexpr uint32_t G = 0x50020000u;

void set_bits(uint32_t off, uint32_t bits) { hw_write32(G + off, hw_read32(G + off) | bits); }
void clear_bits(uint32_t off, uint32_t bits) { hw_write32(G + off, hw_read32(G + off) & ~bits); }

CPIS_IMAGE* image_of(const CPIS_BUF_DESC& b, const CPIS_BASE_PARAM* base) {
    auto* im = static_cast<CPIS_IMAGE*>(VKMM_OSAL_Malloc(sizeof(CPIS_IMAGE), 1, 4, 0, nullptr));
    if (!im) return nullptr;
    memset(im, 0, sizeof *im);
    im->address = b.addr;
    im->lineOffset = int32_t(b.stride);
    im->blockStepX = int32_t(base->ulBlockWidth);
    // Rows of blocks lie a whole block height apart: 8 lines at a stride of 640 step 5120 bytes.
    im->blockStepY = int32_t(base->ulBlockHeight * b.stride);
    im->bufferOffset = 0;
    im->bufferLineOffset = int16_t(base->ulBlockWidth);
    im->blockWidth = uint16_t(base->ulBlockWidth);
    im->blockHeight = uint16_t(base->ulBlockHeight);
    return im;
}

}  // namespace

extern "C" {

void CPIS_buffersOf(const CPIS_BASE_PARAM* base, CPIS_BUFFERS* out) {
    memset(out, 0, sizeof *out);
    for (int i = 0; i < 4; ++i) out->tInBuf[i] = base->tInBuf[i].addr, out->tOutBuf[i] = base->tOutBuf[i].addr;
}

int32_t CPIS_copyWeightRows(CPIS_OPERATION** op, const CPIS_BASE_PARAM* base) {
    if (!op || !base || !base->ulBlockWidth || !base->ulBlockHeight) return -1;
    *op = nullptr;
    CPIS_STEP* s = CPIS_newOperation(op);
    if (!s) return -1;
    s->in = image_of(base->tInBuf[0], base);
    s->out = image_of(base->tOutBuf[0], base);
    // Both images are already attached to the step, so one call gives up the operation whichever
    // allocation failed.
    if (!s->in || !s->out) {
        CPIS_freeOperation(*op);
        *op = nullptr;
        return -1;
    }
    s->numIn = 1, s->numOut = 1;
    // The quotients round down: a 100-byte width with 32-byte blocks gives 3 columns, 96 bytes.
    s->blockCols = uint16_t(base->ulRegionWidth / base->ulBlockWidth);
    s->blockRows = uint16_t(base->ulRegionHeight / base->ulBlockHeight);
    clear_bits(0x60, (1u << 12) | (1u << 13) | (1u << 15));
    hw_write32(G + 0x7C, hw_read32(G + 0x7C) & ~0xFu);
    // Bit 17 stays set while the coefficient and command memories are written, and is cleared
    // before CPIS_setupStep.
    set_bits(0x70, 1u << 17);
    hw_write16(CPIS_COEF_BASE, 0);
    hw_write16(CPIS_COEF_BASE + 2, 1);
    volatile uint16_t* prog = reinterpret_cast<volatile uint16_t*>(uintptr_t(CPIS_IMXA_CMD));
    uint32_t n = CPIS_setClip(0xFFFF, 0xFFFF, 0, 0, prog);
    n += CPIS_emitEndCmd(prog + n);
    clear_bits(0x70, 1u << 17);
    CPIS_PROGRAM* P = s->program;
    // n counts 16-bit words but the sizes are bytes: five limits words and one end word make 12.
    P->imxASize = P->imxBSize = uint16_t(2 * n);
    P->table1Size = P->table2Size = 4;
    P->table1Addr = 0x50030000u, P->table2Addr = 0x50034000u;
    if (CPIS_setupStep(s, 0) != 0) {
        CPIS_freeOperation(*op);
        *op = nullptr;
        return -1;
    }
    return 0;
}

}  // extern "C"
