// The coprocessor set-up of "MSP.VNF": the block pipeline records of modes
// 0 and 1 (LDC, iMX B, NSF, iMX A with the reference DMA) and of mode 2 (the
// temporal filter alone on both iMX engines), their iMX programmes, and the
// provider's four command emitters.
#include <string.h>

#include "cpis.h"
#include "hw_access.h"
#include "msp_ldcnsf.h"
#include "msp_vnf.h"

namespace {

constexpr uint32_t kBuf = 0x50028000;  // image buffer i at kBuf + 0x1000 i
constexpr uint32_t C_ = kBuf + 0x2000, D_ = kBuf + 0x3000, E_ = kBuf + 0x4000, F_ = kBuf + 0x5000, G_ = kBuf + 0x6000,
                   H_ = kBuf + 0x7000;
constexpr uint32_t CA = 0x50030000, CB = 0x50034000;

volatile uint16_t* at(uint32_t a) { return reinterpret_cast<volatile uint16_t*>(uintptr_t(a)); }
void set_bits32(uint32_t a, uint32_t set, uint32_t clear) { hw_write32(a, (hw_read32(a) & ~clear) | set); }
// The low nibble of an operand type is its element size in bytes: 0x11 and 0x111 give 1, 0x12
// gives 2.
int32_t size_of(uint32_t type) { return int32_t(type & 0xFu); }

void set_buf(IP_RUN_BufDesc& b, uint32_t addr, uint32_t smem, uint32_t stepX, uint32_t stepY, uint32_t bufAddr,
             uint32_t bufOfst, uint32_t blkW, uint32_t blkH) {
    b.Addr = addr, b.SMemOfst = smem, b.BlkStepX = uint16_t(stepX), b.BlkStepY = uint16_t(stepY);
    b.BufAddr = bufAddr, b.BufOfst = bufOfst, b.BlkW = uint16_t(blkW), b.BlkH = uint16_t(blkH), b.PassFlag = 0;
}

// Clears a coefficient memory (16384 bytes) a word at a time.
void clear_coef(uint32_t base) {
    for (uint32_t o = 0; o < 0x4000; o += 4) hw_write32(base + o, 0);
}

// The set-up functions write a coefficient memory only between its open and close. The close takes
// back just the bit in 0x50020070; the bits cleared in the other two registers stay cleared.
void open_coef_b() {
    set_bits32(0x50020060, 0, 0xC000u);
    set_bits32(0x5002007C, 0, 0xF0u);
    set_bits32(0x50020070, 1u << 18, 0);
}
void close_coef_b() { set_bits32(0x50020070, 0, 1u << 18); }
void open_coef_a() {
    set_bits32(0x50020060, 0, (1u << 12) | (1u << 13) | (1u << 15));
    set_bits32(0x5002007C, 0, 0xFu);
    set_bits32(0x50020070, 1u << 17, 0);
}
void close_coef_a() { set_bits32(0x50020070, 0, 1u << 17); }

// The weight table at `base` (the same layout VNF_WriteTnfTable writes).
void table_at(uint32_t base, const MSP_VNF_TNF_PARAM* t) {
    if (!t) return;
    hw_write16(base + 2, uint16_t(t->usTnfCtl0 | (t->usTnfCtl0 << 8)));
    hw_write16(base + 4, t->usMaxWeight);
    hw_write16(base + 6, uint16_t(t->usTnfCtl2 | (t->usTnfCtl1 << 8)));
    for (int32_t i = 0; i < 32; ++i) {
        int32_t w = 0;
        // The weight falls in a straight line and is 0 from usRampLength on. With a maximum of 256
        // and a length of 13, entry 0 is 256, entry 1 is 256 - 19 = 237 and entry 12 is 256 - 236
        // = 20. A length of 0 gives zeros without dividing.
        if (t->usRampLength != 0 && i < int32_t(t->usRampLength))
            w = int32_t(t->usMaxWeight) - (i * int32_t(t->usMaxWeight)) / int32_t(t->usRampLength);
        // Each weight is stored four times, 8 bytes an entry, so the 32 entries fill base + 8 to
        // base + 0x108, where the programmes' scratch begins.
        for (int k = 0; k < 4; ++k) hw_write16(base + 8 + 8 * i + 2 * k, uint16_t(w));
    }
}

const int16_t kZeroThr[18] = {};
const int16_t kZeroGroup[16] = {};

// ObW, the output block width of modes 0 and 1.
uint32_t block_width(uint32_t W, bool in422) {
    // The result less 32 is the useful width: W rounded up to a multiple of 16 for 4:2:2 input or
    // 32 otherwise, at most 192. For W = 100 the result is 144 (112 useful) or 160 (128 useful).
    if (W + 32 >= 224) return 224;
    const uint32_t m = in422 ? 16 : 32;
    if (W % m == 0) return W + 32;
    return in422 ? (W + 47) & ~15u : (W + 63) & ~31u;
}

// iMX B programme of modes 0 and 1 for the block buffer X.
void imxb_programme(uint32_t X, uint32_t obw, uint32_t n, bool in422, bool luma, bool chroma, volatile uint16_t* out) {
    (void)n;
    uint32_t w = 0;
    // blk moves rows of obw bytes. Its second operand is the word at CB, which VNF_SetupLdcNsfTnf
    // sets to 0; the data areas start at CB + 2 to leave it intact.
    auto blk = [&](uint32_t a, uint32_t c, int32_t rows, int32_t width = -1) {
        w += CPIS_emitBlockOp(a, CB, c, int32_t(obw), rows, 1, 1, int32_t(obw), rows, width < 0 ? int32_t(obw) : width, rows,
                              0x11, 0x11, 0x11, 0, 2, out + w);
    };
    w += CPIS_emitClipCmd(32767, 32767, -32768, -32768, out + w);
    if (!in422) {
        blk(X, CB + 2, 12);
    } else {
        // Splits interleaved lines of 2 * obw bytes: bytes from X + 1 give eight luma rows; those
        // from X, combined over two neighbouring lines with a shift of 1, give four chroma rows.
        // CB + 2 then has the 8 + 4 row layout of the other branch.
        w += CPIS_emitBlockOp(X + 1, CB, CB + 2, int32_t(obw), 8, 1, 1, int32_t(obw), 8, int32_t(obw), 8, 0x111, 0x12, 0x11,
                              0, 2, out + w);
        w += CPIS_emitPointOp(X, X + 2 * obw, CB + 2 + 8 * obw, int32_t(2 * obw), 4, int32_t(2 * obw), 4, int32_t(obw), 4,
                              int32_t(obw), 4, 0x111, 0x111, 0x11, 1, 2, out + w);
    }
    if (luma && chroma) {
        // Luma leaves seven rows late: X gets the seven rows kept by the previous run and row 0 of
        // this one, then rows 1 to 7 are kept for the next. The store has to be read before it is
        // refilled.
        blk(CB + 2 + 12 * obw, X, 7);
        blk(CB + 2, X + 7 * obw, 1);
        blk(CB + 2 + obw, CB + 2 + 12 * obw, 7);
        blk(CB + 2 + 8 * obw, X + 8 * obw, 7);
    } else if (luma) {
        // The line store of the component that is not filtered keeps its
        // columns: the noise filter writes its output in place, so a store
        // read 16 columns in would move that component 16 bytes left of the
        // other (the chroma 8 pixels, the luma 16).
        blk(CB + 2 + 12 * obw, X + 8 * obw, 4);
        blk(CB + 2 + 8 * obw, CB + 2 + 12 * obw, 4);
        // Here luma is one row late, held in row 16 of the scratch, and chroma four rows late,
        // held in rows 12 to 15.
        blk(CB + 2 + 16 * obw, X, 1);
        blk(CB + 2, X + obw, 7);
        blk(CB + 2 + 7 * obw, CB + 2 + 16 * obw, 1);
    } else {
        // The luma store is 14 rows, 12 to 25: the oldest eight go out, the other six move up to
        // row 12, and the eight new ones follow from row 18. Swapping these three steps would
        // overwrite rows not yet moved.
        blk(CB + 2 + 12 * obw, X, 8);
        blk(CB + 2 + 20 * obw, CB + 2 + 12 * obw, 6);
        blk(CB + 2, CB + 2 + 18 * obw, 8);
        blk(CB + 2 + 8 * obw, X + 8 * obw, 7);
    }
    w += CPIS_emitEndCmd(out + w);
}

// iMX A programme of modes 0 and 1: the temporal filter of block X against
// the reference block R; the result in R.
void imxa_programme(uint32_t X, uint32_t R, uint32_t obw, uint32_t n, volatile uint16_t* out) {
    // Scratch starts right after the weight table and reaches T + 44 * n, at most 0x108 + 44 * 192
    // = 8712 bytes into the memory.
    const uint32_t T = CA + 0x108;
    const int32_t N = int32_t(n), O = int32_t(obw);
    uint32_t w = 0;
    w += CPIS_emitLimitCmd(1, -1, -1, 0, 0, out + w);
    w += CPIS_emitPointOp(X, R, T, O, 12, N, 12, N, 12, N, 12, 0x11, 0x11, 0x11, 0, 1, out + w);
    w += CPIS_emitWindowOp(T + 8 * n, CA + 6, T + 8 * n, N, 4, 2, 1, N / 2, 4, N / 2, 4, 2, 1, 0x11, 0x11, 0x12, 0x104,
                           out + w);
    // X becomes working space from the row-pair step on, so the current block is saved at T + 32 *
    // n, packed from obw to n bytes a row, for the last step to read.
    w += CPIS_emitBlockOp(X, CA, T + 32 * n, O / 2, 12, 1, 1, N / 2, 12, N / 2, 12, 0x12, 0x12, 0x12, 0, 2, out + w);
    w += CPIS_emitClipCmd(32767, 32767, -32768, -32768, out + w);
    w += CPIS_emitPointOp(R, X, T + 16 * n, N, 12, O, 12, N, 12, N, 12, 0x11, 0x11, 1, 0, 3, out + w);
    w += CPIS_emitRowPairOp(T + 8 * n, T, X, N / 2, 4, N, 8, N, 8, N, 8, 0x12, 0x11, 0x12, 0, 2, out + w);
    w += CPIS_emitClipCmd(31, 31, 0, 0, out + w);
    // The clip to 0..31 just before keeps the index inside the 32 table entries. The weights
    // overwrite R, which is possible because both steps that read the reference are done.
    w += CPIS_emitTableLookup(X, CA + 8, R, N, 8, 32, 4, 1, N, 8, N, 8, 0x12, 0x12, 0x12, 0, out + w);
    w += CPIS_emitClipCmd(32767, 32767, -32768, -32768, out + w);
    // Chroma has four rows against eight rows of weights, so every second weight row is used
    // (skipA = 1). The result goes behind the eight luma rows, which come next.
    w += CPIS_emitPackedPointOp(R, T + 24 * n, X + 8 * n, N, 8, N, 4, N, 4, N, 4, 0x12, 1, 1, 0x108, 1, 1, 0, out + w);
    w += CPIS_emitPointOp(R, T + 16 * n, X, N, 8, N, 8, N, 8, N, 8, 0x12, 1, 1, 0x108, 0, out + w);
    w += CPIS_emitClipCmd(255, 255, 0, 0, out + w);
    w += CPIS_emitPointOp(T + 32 * n, X, R, N, 12, N, 12, N, 12, N, 12, 0x11, 1, 0x11, 0, 2, out + w);
    w += CPIS_emitEndCmd(out + w);
}

// Mode 2's programme of one engine (coefficient memory C) on the pair P, Q.
void tnf_programme(uint32_t C, uint32_t P, uint32_t Q, bool lower, volatile uint16_t* out) {
    // A block is 160 wide, with twelve luma rows from 0x3C0 and six chroma rows from 0xB40; an
    // engine takes half of each. The lower half begins 6 * 160 = 0x3C0 bytes further in luma and 3
    // * 160 = 0x1E0 in chroma.
    const uint32_t Lo = lower ? 0x780 : 0x3C0, Co = lower ? 0xD20 : 0xB40, Ro = lower ? 0x3C0 : 0, RCo = lower ? 0xD20 : 0xB40;
    uint32_t w = 0;
    w += CPIS_emitLimitCmd(1, -1, -1, 0, 0, out + w);
    w += CPIS_emitPointOp(P + Lo, Q + Lo, C + 0x108, 160, 6, 160, 6, 160, 6, 160, 6, 0x11, 0x11, 0x11, 0, 1, out + w);
    w += CPIS_emitPointOp(P + Co, Q + Co, C + 0x4C8, 160, 3, 160, 3, 160, 3, 160, 3, 0x11, 0x11, 0x11, 0, 1, out + w);
    w += CPIS_emitWindowOp(C + 0x4C8, C + 6, C + 0x4C8, 160, 3, 2, 1, 80, 3, 80, 3, 2, 1, 0x11, 0x11, 0x12, 0x104, out + w);
    // The current rows are saved because P is overwritten from 0 to 0x780 below. For the upper
    // half that includes its own luma rows but not the lower half's, which the other engine still
    // needs.
    w += CPIS_emitBlockOp(P + Lo, C, C + 0x1F08, 80, 6, 1, 1, 80, 6, 80, 6, 0x12, 0x12, 0x12, 0, 2, out + w);
    w += CPIS_emitBlockOp(P + Co, C, C + 0x22C8, 80, 3, 1, 1, 80, 3, 80, 3, 0x12, 0x12, 0x12, 0, 2, out + w);
    w += CPIS_emitClipCmd(32767, 32767, -32768, -32768, out + w);
    w += CPIS_emitPointOp(Q + Lo, P + Lo, C + 0x1008, 160, 6, 160, 6, 160, 6, 160, 6, 0x11, 0x11, 1, 0, 3, out + w);
    w += CPIS_emitPointOp(Q + Co, P + Co, C + 0x13C8, 160, 3, 160, 3, 160, 3, 160, 3, 0x11, 0x11, 1, 0, 3, out + w);
    w += CPIS_emitRowPairOp(C + 0x4C8, C + 0x108, P, 80, 3, 160, 6, 160, 6, 160, 6, 0x12, 0x11, 0x12, 0, 2, out + w);
    w += CPIS_emitClipCmd(31, 31, 0, 0, out + w);
    // The 16-bit weights take 0x780 bytes from Q + Ro, six rows above the reference. The upper
    // half thus stops at 0x780, where the lower reference begins, and the lower half starts at
    // 0x3C0, just after the upper half's results.
    w += CPIS_emitTableLookup(P, C + 8, Q + Ro, 160, 6, 32, 4, 1, 160, 6, 160, 6, 0x12, 0x12, 0x12, 0, out + w);
    w += CPIS_emitClipCmd(32767, 32767, -32768, -32768, out + w);
    w += CPIS_emitPackedPointOp(Q + Ro, C + 0x13C8, P + 0x3C0, 160, 6, 160, 3, 160, 3, 160, 3, 0x12, 1, 1, 0x108, 1, 1, 0,
                                out + w);
    w += CPIS_emitPointOp(Q + Ro, C + 0x1008, P, 160, 6, 160, 6, 160, 6, 160, 6, 0x12, 1, 1, 0x108, 0, out + w);
    w += CPIS_emitClipCmd(255, 255, 0, 0, out + w);
    w += CPIS_emitPointOp(C + 0x1F08, P, Q + Ro, 160, 6, 160, 6, 160, 6, 160, 6, 0x11, 1, 0x11, 0, 2, out + w);
    w += CPIS_emitPointOp(C + 0x22C8, P + 0x3C0, Q + RCo, 160, 3, 160, 3, 160, 3, 160, 3, 0x11, 1, 0x11, 0, 2, out + w);
    w += CPIS_emitEndCmd(out + w);
}

// The lowest set bit decides: mask 32 is buffer 5, at 0x5002D000. An empty mask gives 0.
uint32_t buffer_of_mask(uint32_t mask) {
    for (uint32_t i = 0; i < 8; ++i)
        if (mask & (1u << i)) return kBuf + 0x1000 * i;
    return 0;
}

}  // namespace

extern "C" {

uint32_t CPIS_emitLimitCmd(uint32_t select, int32_t value1, int32_t value2, int32_t value3, int32_t value4,
                           volatile uint16_t* out) {
    const uint32_t base = uint32_t(uintptr_t(out));
    hw_write16(base, uint16_t(CPIS_CMD_LIMITS + (select & 1u)));
    hw_write16(base + 2, uint16_t(value1));
    hw_write16(base + 4, uint16_t(value2));
    hw_write16(base + 6, uint16_t(value3));
    hw_write16(base + 8, uint16_t(value4));
    return 5;
}

uint32_t CPIS_emitPackedPointOp(uint32_t addrA, uint32_t addrB, uint32_t addrC, int32_t lineA, int32_t, int32_t lineB,
                                int32_t, int32_t, int32_t, int32_t width, int32_t height, uint32_t typeA, uint32_t typeB,
                                uint32_t typeC, uint32_t shift, uint32_t formatSelA, uint32_t skipA, uint32_t opcode,
                                volatile uint16_t* out) {
    const int32_t sA = size_of(typeA), sB = size_of(typeB), sC = size_of(typeC);
    // Elements go in groups of four, and p is the distance from a row's first group to its last:
    // 156 for a width of 160. The next row is then 160 - 156 = 4 on, or 320 - 156 = 164 when skipA
    // leaves out a row.
    const int32_t p = 4 * (width / 4 - 1);
    const int32_t a1 = (skipA == 1 ? 2 * lineA - p : lineA - p) * sA;
    return CPIS_emitCommand(0, opcode, 0, 0, uint32_t(height - 1), uint32_t(width / 4 - 1), addrA, addrB, addrC, a1, 4 * sA, 0,
                            0, 1, 0, 0, (lineB - p) * sB, 4 * sB, 0, 0, 1, 0, 0, 4 * sC, 4 * sC, 0, 0, 1, 0, 0,
                            formatSelA == 1 ? 3 : 4, 4, 4, typeA, typeB, typeC, 3, shift, 0, out);
}

uint32_t CPIS_emitRowPairOp(uint32_t addrA, uint32_t addrB, uint32_t addrC, int32_t lineA, int32_t, int32_t, int32_t,
                            int32_t, int32_t, int32_t width, int32_t height, uint32_t typeA, uint32_t typeB, uint32_t typeC,
                            uint32_t shift, uint32_t opcode, volatile uint16_t* out) {
    // One A row serves two rows of B and C. With lineA = 80 and width = 160, 39 steps of 2 reach
    // element 78, -78 returns to the start for the second row, and a final 2 reaches 80, the next
    // row. This needs lineA = width / 2, and B and C rows without gaps.
    const int32_t sA = size_of(typeA), sB = size_of(typeB), sC = size_of(typeC);
    return CPIS_emitCommand(0, opcode, 0, uint32_t(height / 2 - 1), 1, uint32_t(width / 4 - 1), addrA, addrB, addrC, 2 * sA,
                            (lineA - width + 2) * sA, 2 * sA, 0, 3, 1, 0, 4 * sB, 0, 0, 0, 0, 0, 0, 4 * sC, 0, 0, 0, 0, 0,
                            0, 2, 4, 4, typeA, typeB, typeC, 3, shift, 0, out);
}

uint32_t CPIS_emitWindowOp(uint32_t addrA, uint32_t addrB, uint32_t addrC, int32_t lineA, int32_t, int32_t winW,
                           int32_t winH, int32_t lineC, int32_t, int32_t width, int32_t height, int32_t step,
                           int32_t rowOffset, uint32_t typeA, uint32_t typeB, uint32_t typeC, uint32_t shift,
                           volatile uint16_t* out) {
    const int32_t sA = size_of(typeA), sB = size_of(typeB), sC = size_of(typeC);
    const int32_t m = step * width / 4;
    // d is the distance from the window's first element to its last. For a 2 x 1 window with step
    // 2, lineA 160 and width 80, d is 1: the next group is 4 - 1 = 3 on, and the next row is 160 -
    // 157 = 3 on.
    const int32_t d = winW - 1 + lineA * (winH - 1);
    const int32_t c1 = step ? sC * (lineC - width + 4 / step) : sC * (lineC - width);
    const int32_t c2 = step ? 4 * sC / step : 0;
    return CPIS_emitCommand(0, 0, uint32_t(height - 1), uint32_t(m - 1), uint32_t(winH - 1), uint32_t(winW - 1), addrA, addrB,
                            addrC, -sA * (d + 4 * (m - 1) - rowOffset * lineA), -sA * (d - 4), sA * (lineA - winW + 1), sA,
                            7, 3, 1, sB * (1 - winW * winH), sB, 0, 0, 3, 0, 0, c1, c2, 0, 0, 7, 3, 0, 4, 1,
                            step ? uint32_t(4 / step) : 4u, typeA, typeB, typeC, 1, shift, 0, out);
}

// The NSF record must be present, while a null LDC or TNF record leaves zeros in its place. The
// output strides must be filled in beforehand, as set_create_defaults does not touch them.
void VNF_SetupLdcNsfTnf(const MSP_VNF_CREATE_PARAM* cp, IP_RUN_AlgoObj* r) {
    const uint32_t W = cp->ulComputeWidth, H = cp->ulComputeHeight;
    const bool in422 = cp->eInputFormat == MSP_VNF_YUV_FORMAT_YCBCR422;
    const uint32_t obw = block_width(W, in422), n = obw - 32;
    const MSP_VNF_NSF_PARAM* np = cp->ptNsfParams;
    const MSP_VNF_LDC_PARAM* lp = cp->ptLdcParams;
    r->PassMode = 1;
    const uint32_t a[4] = {0x50026000, 0x50026200, 0x50026400, 0x50026600};
    const uint32_t b[4] = {0x50024000, 0x50024200, 0x50024400, 0x50024600};
    memcpy(r->ImxAProg, a, sizeof a);
    memcpy(r->ImxBProg, b, sizeof b);
    r->LdcSyncSel = 32, r->NsfSyncSel = 3;
    r->ChainedPass = cp->bChainedPass;
    // Blocks across, rounded up: W = 1888 with n = 192 gives 10, and lastW below is 1888 - 9 * 192
    // = 160.
    r->FrameXCnt = uint16_t((W + obw - 33) / (obw - 32));
    r->FrameYCnt = uint16_t(uint16_t(H + 32) / 8);
    const uint32_t lastW = W - n * (r->FrameXCnt - 1u);
    r->NumInBufs = 2, r->InDmaStage = 1, r->NumOutBufs = 2, r->OutDmaStage = 0;
    // Read a mask column as one pass: the block in buffer 4 (mask 16) is in the LDC in column 0,
    // iMX B in 1, NSF in 2 and iMX A in 3, where mask 24 adds reference buffer 3, loaded in column
    // 2. A mask changed in one stage must follow in the others.
    r->pStages[0] = {IP_RUN_LDC, 0, {16, 128, 64, 32}};
    r->pStages[1] = {IP_RUN_IMXB, 1, {32, 16, 128, 64}};
    r->pStages[2] = {IP_RUN_NSF, 2, {64, 32, 16, 128}};
    r->pStages[3] = {IP_RUN_DMA_GROUP0 << 1, 2, {8, 4, 8, 4}};
    r->pStages[4] = {IP_RUN_IMXA, 3, {132, 72, 36, 24}};
    r->pStages[5] = {IP_RUN_DMA_GROUP0, 4, {8, 4, 8, 4}};
    r->pStages[6] = {}, r->pStages[7] = {};
    const uint32_t so = cp->ulOutputStrideLuma, sc = cp->ulOutputStrideChroma;
    // The input DMA fetches the reference, so it steps by the output strides; the picture comes in
    // through the LDC with ulInputStride. Chroma follows eight rows of n bytes, as imxa_programme
    // expects in R.
    set_buf(r->InBuf[0], 0xABCE0000, so, n, 8, 0x8000, n, n, 8);
    set_buf(r->InBuf[1], 0xABCE0000 + so * (H + 32), sc, n, 4, 0x8000 + 8 * n, n, n, 4);
    set_buf(r->OutBuf[0], 0xABCDDE00, so, n, 8, 0x8000, n, n, 8);
    set_buf(r->OutBuf[1], 0xDEADAB00 + so * (H + 32), sc, n, 4, 0x8000 + 8 * n, n, n, 4);
    // The lens-distortion engine.
    IP_RUN_LdcParams* l = r->pLdcParams;
    memset(l, 0, sizeof *l);
    l->dataFormat = in422 ? 0 : 2, l->bayerFormat = 4;
    l->frameHeight = uint16_t(H + 32), l->frameWidth = uint16_t(obw);
    if (lp) {
        l->initY = lp->usInitY, l->initX = lp->usInitX;
        l->pixelPad = uint8_t(lp->usPixelPad);
        l->yintType = lp->ucYInterpolationType;
        if (lp->psAffine) memcpy(l->affine, lp->psAffine, sizeof l->affine);
        if (const MSP_VNF_LDC_DISTORTION* dd = lp->ptDistortion) {
            l->lensV0 = dd->usLensCenterV, l->lensH0 = dd->usLensCenterH;
            if (const MSP_VNF_LDC_SCALING* s = dd->ptScaling) {
                l->table = s->pusLut;
                l->kvL = s->ucKvl, l->khR = s->ucKhr, l->kvU = s->ucKvu, l->khL = s->ucKhl;
                l->rth = uint8_t(s->usBackMapThreshold), l->t = uint8_t(s->usRightShift);
            }
        }
    }
    l->frameReadBase = 0xABCDDE00;
    l->obw = uint16_t(obw), l->obh = 8;
    // In the other mode the LDC stage still runs, being the first in the chain, with its mapping
    // off.
    l->mapEnable = cp->eOperateMode == MSP_VNF_MODE_LDC_NSF_TNF ? 1 : 0;
    l->readOffset = uint16_t(cp->ulInputStride);
    l->initColor = 4;
    // The noise filter. A group that is off gets a zero table with its flag
    // 0: the register layer writes every group and refuses a missing table.
    IP_RUN_NsfParams* f = r->pNsfParams;
    memset(f, 0, sizeof *f);
    f->formatFlag = 2, f->option1Flag = np->bLumaEnable, f->option2Flag = np->bChromaEnable;
    f->lastPassBlkW = uint16_t(lastW), f->blkW = uint16_t(obw), f->blkH = 8;
    f->copied = np->ucFilterSetting, f->option1Value = np->ucLumaSetting, f->option2Value = np->ucChromaSetting;
    f->unused1 = np->eThrMode == 0 ? 0 : 1;
    // Source 0 picks zeros, 2 the caller's table and anything else the default. The pointer itself
    // is kept, so with source 2 it has to be non-null and stay valid.
    auto pick = [](uint8_t mode, const int16_t* user, const int16_t* dflt, const int16_t* off) {
        return reinterpret_cast<const uint16_t*>(mode == 0 ? off : mode == 2 ? user : dflt);
    };
    f->table[0] = pick(np->eThrMode, np->psThr, MSP_LDCNSF_DefaultThreshold, kZeroThr);
    f->table[1] = pick(np->eShdMode, np->psShd, MSP_LDCNSF_DefaultShading, kZeroGroup);
    f->table[2] = pick(np->eEdgeMode, np->psEdge, MSP_LDCNSF_DefaultEdge, kZeroGroup);
    f->table[3] = pick(np->eDsMode, np->psDs, MSP_LDCNSF_DefaultDesaturation, kZeroGroup);
    f->tableFlag[0] = np->eShdMode ? 1 : 0, f->tableFlag[1] = np->eEdgeMode ? 1 : 0, f->tableFlag[2] = np->eDsMode ? 1 : 0;
    // Coefficient memories and programmes.
    open_coef_b();
    hw_write16(CB, 0);
    close_coef_b();
    for (int k = 0; k < 4; ++k)
        imxb_programme(buffer_of_mask(r->pStages[1].BufMask[k]), obw, n, in422, np->bLumaEnable != 0, np->bChromaEnable != 0,
                       at(r->ImxBProg[k]));
    open_coef_a();
    clear_coef(CA);
    table_at(CA, cp->ptTnfParams);
    close_coef_a();
    // Spelled out from the iMX A masks of stage 4: 132 is buffers 7 and 2, H_ and C_. They must
    // change together with those masks.
    const uint32_t X[4] = {H_, G_, F_, E_}, R[4] = {C_, D_, C_, D_};
    for (int k = 0; k < 4; ++k) imxa_programme(X[k], R[k], obw, n, at(r->ImxAProg[k]));
}

void VNF_SetupTnf(const MSP_VNF_CREATE_PARAM* cp, IP_RUN_AlgoObj* r) {
    const uint32_t W = cp->ulComputeWidth, H = cp->ulComputeHeight;
    r->PassMode = 0;
    const uint32_t a[4] = {0x50026000, 0x50026200, 0x50026400, 0};
    const uint32_t b[4] = {0x50024000, 0x50024200, 0x50024400, 0};
    memcpy(r->ImxAProg, a, sizeof a);
    memcpy(r->ImxBProg, b, sizeof b);
    r->LdcSyncSel = 0, r->NsfSyncSel = 0;
    r->ChainedPass = cp->bChainedPass;
    r->FrameXCnt = uint16_t((W + 159) / 160);
    r->FrameYCnt = uint16_t(uint16_t(H) / 12);
    r->NumInBufs = 4, r->InDmaStage = 1, r->NumOutBufs = 2, r->OutDmaStage = 0;
    memset(r->pNsfParams, 0, sizeof *r->pNsfParams);
    r->pNsfParams->lastPassBlkW = uint16_t(W - 160 * (r->FrameXCnt - 1u));
    memset(r->pLdcParams, 0, sizeof *r->pLdcParams);
    // Three buffer pairs rotate: pair 48 (buffers 4 and 5) is loaded in column 0, filtered by iMX
    // A in column 1 and by iMX B in column 2, and written out in column 0 of the next round.
    r->pStages[0] = {IP_RUN_DMA_GROUP0 << 1, 0, {48, 3, 12, 0}};
    r->pStages[1] = {IP_RUN_IMXA, 1, {12, 48, 3, 0}};
    r->pStages[2] = {IP_RUN_IMXB, 2, {3, 12, 48, 0}};
    r->pStages[3] = {IP_RUN_DMA_GROUP0, 3, {48, 3, 12, 0}};
    for (int i = 4; i < 8; ++i) r->pStages[i] = {};
    open_coef_b();
    clear_coef(CB);
    table_at(CB, cp->ptTnfParams);
    close_coef_b();
    // Pair of each position: the two buffers of the engine's mask entry.
    auto pair = [](uint16_t mask, uint32_t* P, uint32_t* Q) {
        // The lower buffer becomes P, the current block, and the higher Q, the reference: mask 12
        // gives 0x5002A000 and 0x5002B000.
        uint32_t found[2] = {0, 0}, k = 0;
        for (uint32_t i = 0; i < 8 && k < 2; ++i)
            if (mask & (1u << i)) found[k++] = kBuf + 0x1000 * i;
        *P = found[0], *Q = found[1];
    };
    for (int k = 0; k < 3; ++k) {
        uint32_t P, Q;
        pair(r->pStages[2].BufMask[k], &P, &Q);
        tnf_programme(CB, P, Q, true, at(r->ImxBProg[k]));
    }
    const uint32_t si = cp->ulInputStride, sci = cp->ulInputStrideChroma, so = cp->ulOutputStrideLuma,
                   sco = cp->ulOutputStrideChroma;
    // The first two bring the current picture into P, the other two the reference into Q, 0x1000
    // higher. Offsets 0x3C0 and 0xB40 have to match Lo and Co in tnf_programme; the luma output
    // starts at Q + 0, where Ro puts it.
    set_buf(r->InBuf[0], 0xABCE0000, si, 160, 12, 0x83C0, 160, 160, 12);
    set_buf(r->InBuf[1], 0xABCE0000 + si * H, sci, 160, 6, 0x8B40, 160, 160, 6);
    set_buf(r->InBuf[2], 0xABCE9000, so, 160, 12, 0x93C0, 160, 160, 12);
    set_buf(r->InBuf[3], 0xABCE9000 + so * H, sco, 160, 6, 0x9B40, 160, 160, 6);
    set_buf(r->OutBuf[0], 0xABCDDE00, so, 160, 12, 0x9000, 160, 160, 12);
    set_buf(r->OutBuf[1], 0xABCDDE00 + so * H, sco, 160, 6, 0x9B40, 160, 160, 6);
    open_coef_a();
    clear_coef(CA);
    table_at(CA, cp->ptTnfParams);
    close_coef_a();
    for (int k = 0; k < 3; ++k) {
        uint32_t P, Q;
        pair(r->pStages[1].BufMask[k], &P, &Q);
        tnf_programme(CA, P, Q, false, at(r->ImxAProg[k]));
    }
}

}  // extern "C"
