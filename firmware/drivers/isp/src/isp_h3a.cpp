// H3A statistics engine: AF paxels and filters, AE/AWB windows, the
// common control fields and the IPIPE interface's statistics input.
#include <initializer_list>

#include "hw_access.h"
#include "isp_regs.h"

namespace {

constexpr uint32_t R(uint32_t off) { return H3A_BASE + off; }

// Sizes and increments are stored as half the value minus one, so they should be even and at least
// 2: a width of 16 is stored as 7. Counts are stored minus one.
int32_t set_paxel_af(const H3A_PAXEL_SETTINGS* p) {
    if (!p) return 1;
    isp_field(R(0x08), 22, 16, p->width / 2u - 1u);
    isp_field(R(0x08), 7, 0, p->height / 2u - 1u);
    isp_field(R(0x0C), 20, 17, p->rowIncr / 2u - 1u);
    isp_field(R(0x0C), 16, 13, p->lineIncr / 2u - 1u);
    // Six bits of columns, seven of rows: a full-resolution grid has up
    // to 36 paxels across and 128 down.
    isp_field(R(0x0C), 12, 7, p->hzCount - 1u);
    isp_field(R(0x0C), 6, 0, p->vtCount - 1u);
    isp_field(R(0x10), 27, 16, p->hzStart);
    isp_field(R(0x10), 11, 0, p->vtStart);
    return 0;
}

// Uses the same encoding as the AF grid, but the start fields are the other way round: vertical in
// the high half, horizontal in the low.
int32_t set_paxel_aewb(const H3A_PAXEL_SETTINGS* p) {
    if (!p) return 1;
    isp_field(R(0x4C), 31, 24, (p->height / 2u - 1u) & 0x7Fu);
    isp_field(R(0x4C), 20, 13, p->width / 2u - 1u);
    isp_field(R(0x4C), 12, 7, p->hzCount - 1u);
    isp_field(R(0x4C), 6, 0, p->vtCount - 1u);
    isp_field(R(0x50), 27, 16, p->vtStart);
    isp_field(R(0x50), 11, 0, p->hzStart);
    isp_field(R(0x58), 11, 8, p->lineIncr / 2u - 1u);
    isp_field(R(0x58), 3, 0, p->rowIncr / 2u - 1u);
    return 0;
}

// Ten coefficients go two to a word, the even index in the low half, and the eleventh has a word
// of its own. For first 0x1C the pairs fill 0x1C to 0x2C, and last is 0x30. Both filters keep
// their thresholds in 0x78, so the caller passes the half that belongs to this one.
int32_t set_iir(const H3A_IIR_SETTINGS* s, uint32_t first, uint32_t last, unsigned thrHi, unsigned thrLo) {
    if (!s) return 1;
    for (uint32_t i = 0; i < 10; i += 2) {
        isp_field(R(first + 2 * i), 15, 0, s->coeff[i]);
        isp_field(R(first + 2 * i), 31, 16, s->coeff[i + 1]);
    }
    isp_field(R(last), 31, 0, s->coeff[10]);
    isp_field(R(0x78), thrHi, thrLo, s->h_thr);
    return 0;
}

// The first four coefficients share one word, a byte each; the fifth shares the next word with the
// threshold.
int32_t set_fir(const H3A_FIR_SETTINGS* s, uint32_t off) {
    if (!s) return 1;
    for (unsigned i = 0; i < 4; ++i) isp_field(R(off), 8 * i + 7, 8 * i, s->coeff[i]);
    isp_field(R(off + 4), 7, 0, s->coeff[4]);
    isp_field(R(off + 4), 31, 16, s->v_thr);
    return 0;
}

int32_t apply_common(const H3A_COMMON_SETTINGS* c) {
    if (!c) return 1;
    isp_bit(R(0x04), 2, c->afMedian);
    isp_bit(R(0x04), 19, c->ctrlBit19);
    isp_field(R(0x04), 10, 3, c->ctrlField103);
    isp_bit(R(0x04), 1, c->aLaw);
    isp_bit(R(0x04), 17, c->ctrlBit17);
    hw_write32(R(0x7C), c->word7C);
    return 0;
}

int32_t apply_af(const H3A_AF_SETTINGS* a) {
    if (!a) return 1;
    // Any other enable value skips the set-up and only writes the enable bit, so the records
    // behind the pointers are needed only when enabling.
    if (a->enable == 1) {
        // Steps stop at the first failure; the result stays 0 so that the
        // AE/AWB apply still runs.
        bool ok = set_paxel_af(a->paxel) == 0;
        if (ok) {
            hw_write32(R(0x18), a->bufferAddress);
            isp_bit(R(0x04), 14, a->peakMode);
            isp_bit(R(0x04), 20, a->vFocus);
            isp_field(R(0x04), 13, 11, a->rgbPos);
            ok = set_fir(a->fir1, 0x68) == 0 && set_fir(a->fir2, 0x70) == 0 &&
                 set_iir(a->iir1, 0x1C, 0x30, 15, 0) == 0 && set_iir(a->iir2, 0x34, 0x48, 31, 16) == 0;
        }
        if (ok) hw_write32(R(0x14), a->iirHzStart);
    }
    isp_bit(R(0x04), 0, a->enable);
    return 0;
}

// The buffer and both records are checked before the first write. The enable bit comes last, so
// the engine does not start on a half-programmed window grid.
int32_t apply_aewb(const H3A_AEWB_SETTINGS* a) {
    if (!a) return 1;
    if (a->bufferAddress == 0 || !a->blackLine || !a->window) return 1;
    hw_write32(R(0x5C), a->bufferAddress);
    isp_field(R(0x54), 27, 16, a->blackLine->start);
    isp_field(R(0x54), 6, 0, a->blackLine->height);
    isp_field(R(0x60), 9, 8, a->aewbField98);
    if (set_paxel_aewb(a->window)) return 1;
    isp_field(R(0x04), 31, 22, a->aewbLimit);
    isp_field(R(0x60), 3, 0, a->aewbField30);
    isp_bit(R(0x04), 16, a->enable);
    return 0;
}

// Indexed by the low two bits of the settings' colourOrder: orders 0, 1, 2 and 3 give 1, 2, 0 and
// 3.
const uint8_t kRgbPos[4] = {1, 2, 0, 3};

}  // namespace

extern "C" {

// Takes the records named by h3aMask (1 AE/AWB, 2 AF, 4 common), clears those bits and then
// applies common, AF and AE/AWB in that order. The pipe keeps pointers, not copies, so the records
// must outlive their use; bufferAddress, rgbPos and word7C are written into the caller's own
// records. AE/AWB and AF are forgotten on each non-zero mask, while the common record stays from
// an earlier call if its bit is clear.
int32_t H3A_config(ISP_PIPE_STATE* pipe, ISP_SETTINGS* s, uint32_t aewbBuffer, uint32_t afBuffer) {
    if (!pipe || !s) return 1;
    int32_t result = 0;
    // A zero AE/AWB buffer does not stop the rest; it is remembered as 1 and returned only if no
    // later step reports its own error.
    if (aewbBuffer) hw_write32(R(0x5C), aewbBuffer);
    else result = 1;
    hw_write32(R(0x18), afBuffer);
    // With an empty mask only the buffer addresses are refreshed, and the records held by the pipe
    // stay in place.
    if (s->h3aMask == 0) return 0;
    pipe->rec64[0] = pipe->rec64[1] = 0;
    pipe->aewb = nullptr;
    pipe->af = nullptr;
    if (s->h3aMask & 1u) {
        s->h3aMask = uint16_t(s->h3aMask & ~1u);
        if (s->aewb) s->aewb->bufferAddress = aewbBuffer;
        pipe->aewb = s->aewb;
    }
    if (s->h3aMask & 2u) {
        s->h3aMask = uint16_t(s->h3aMask & ~2u);
        if (s->af) {
            s->af->bufferAddress = afBuffer;
            s->af->rgbPos = kRgbPos[s->colourOrder & 3];
        }
        pipe->af = s->af;
    }
    if (s->h3aMask & 4u) {
        s->h3aMask = uint16_t(s->h3aMask & ~4u);
        pipe->common = s->common;
    }
    // The IPIPE interface's statistics input, from the settings' common
    // record whatever the mask.
    if (const H3A_COMMON_SETTINGS* c = s->common) {
        uint32_t n = c->interfaceRatio32 ? 32u : 16u;
        pipe->ifStats[0] = n > 16;
        pipe->ifStats[1] = uint8_t(n);
        pipe->ifStats[2] = c->interfaceEnable ? 1 : 0;
        pipe->ifStats[3] = 0;
        pipe->ifStatsValue = 0;
        isp_field(IPIPEIF_BASE + 0x54, 6, 0, n);
        isp_bit(IPIPEIF_BASE + 0x54, 9, pipe->ifStats[0]);
        isp_bit(IPIPEIF_BASE + 0x54, 8, pipe->ifStats[2]);
        isp_bit(IPIPEIF_BASE + 0x58, 13, pipe->ifStats[3]);
        isp_field(IPIPEIF_BASE + 0x58, 12, 0, pipe->ifStatsValue);
    }
    if (pipe->common) pipe->common->word7C = 0;
    // With no common record, now or from an earlier call, this returns 1 and both engines are
    // skipped.
    int32_t st = apply_common(pipe->common);
    if (st == 0 && pipe->af) st = apply_af(pipe->af);
    if (st == 0 && pipe->aewb) st = apply_aewb(pipe->aewb);
    isp_field(R(0x64), 31, 16, pipe->rec64[0]);
    isp_field(R(0x64), 15, 0, pipe->rec64[1]);
    return st ? st : result;
}

int32_t H3A_enableAewb(uint32_t v) {
    isp_bit(R(0x04), 16, v);
    return 0;
}

int32_t H3A_disableBoth(void) {
    isp_bit(R(0x04), 16, 0);
    isp_bit(R(0x04), 0, 0);
    return 0;
}

// Packs four scattered control bits into a nibble: register bits 16, 18, 0 and 15 become bits 0,
// 1, 2 and 3. With both engines enabled and the other two bits clear, 0x10001 gives 5.
uint8_t H3A_stateBits(void) {
    uint32_t v = hw_read32(R(0x04));
    return uint8_t(((v >> 16) & 1u) | (((v >> 18) & 1u) << 1) | ((v & 1u) << 2) | (((v >> 15) & 1u) << 3));
}

}  // extern "C"
