// Register layer of the coprocessor's noise filter.
#include "csl_nsf.h"

#include "csl_check.h"

using csl::set_field16;

namespace {

// Shared guard of the group writers below. It tests for a null array but cannot test its length,
// so each caller must supply as many values as the group reads.
CSL_Status check(CSL_UnitHandle h, const uint16_t* g) {
    if (!h || !h->regs) return CSL_ESYS_BADHANDLE;
    return g ? CSL_SOK : CSL_ESYS_INVPARAMS;
}

}  // namespace

extern "C" {

// Takes seven values. The first six fill consecutive half-words from 0x02 to 0x0C, and the seventh
// goes apart from them to 0x62.
CSL_Status _CSL_nsfAddrConfig(CSL_UnitHandle h, const uint16_t* g) {
    if (CSL_Status st = check(h, g)) return st;
    set_field16(h->regs + 0x02, 0, 14, g[0]);
    set_field16(h->regs + 0x04, 0, 14, g[1]);
    for (uint32_t i = 2; i < 6; ++i) set_field16(h->regs + 0x06 + 2 * (i - 2), 0, 16, g[i]);
    set_field16(h->regs + 0x62, 0, 16, g[6]);
    return CSL_SOK;
}

CSL_Status _CSL_nsfThrConfig(CSL_UnitHandle h, const uint16_t* g) {
    if (CSL_Status st = check(h, g)) return st;
    // Even entries are 10 bits wide and odd ones 9, each in its own half-word: entry 3 goes to
    // 0x14 and keeps 9 bits.
    for (uint32_t i = 0; i < CSL_NSF_THR_VALUES; ++i) set_field16(h->regs + 0x0E + 2 * i, 0, i % 2 ? 9 : 10, g[i]);
    return CSL_SOK;
}

CSL_Status _CSL_nsfShdConfig(CSL_UnitHandle h, const uint16_t* g) {
    if (CSL_Status st = check(h, g)) return st;
    const uint32_t b = h->regs;
    set_field16(b + 0x32, 0, 14, g[0]);
    set_field16(b + 0x34, 0, 14, g[1]);
    for (uint32_t i = 2; i < 6; ++i) set_field16(b + 0x36 + 2 * (i - 2), 0, 13, g[i]);
    // Four values are packed into one register: 2, 5, 3 and 1 give 0x2531, with bits 14-15 kept as
    // read.
    set_field16(b + 0x3E, 12, 2, g[6]);
    set_field16(b + 0x3E, 8, 4, g[7]);
    set_field16(b + 0x3E, 4, 4, g[8]);
    set_field16(b + 0x3E, 0, 4, g[9]);
    set_field16(b + 0x40, 12, 2, g[10]);
    set_field16(b + 0x40, 8, 4, g[11]);
    set_field16(b + 0x40, 4, 4, g[12]);
    set_field16(b + 0x42, 0, 8, g[13]);
    set_field16(b + 0x44, 0, 13, g[14]);
    set_field16(b + 0x46, 0, 9, g[15]);
    return CSL_SOK;
}

CSL_Status _CSL_nsfDsConfig(CSL_UnitHandle h, const uint16_t* g) {
    if (CSL_Status st = check(h, g)) return st;
    set_field16(h->regs + 0x64, 8, 6, g[0]);
    set_field16(h->regs + 0x64, 0, 6, g[1]);
    set_field16(h->regs + 0x66, 0, 10, g[2]);
    set_field16(h->regs + 0x68, 0, 10, g[3]);
    return CSL_SOK;
}

// Takes twelve values as three groups of four, in blocks 8 bytes apart from 0x4A. The first of
// each group keeps only 3 bits; g[11] lands at 0x60.
CSL_Status _CSL_nsfEeLxConfig(CSL_UnitHandle h, const uint16_t* g) {
    if (CSL_Status st = check(h, g)) return st;
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t r = h->regs + 0x4A + 8 * k;
        set_field16(r, 0, 3, g[4 * k]);
        for (uint32_t j = 1; j < 4; ++j) set_field16(r + 2 * j, 0, 16, g[4 * k + j]);
    }
    return CSL_SOK;
}

CSL_Status CSL_nf2HwSetup(CSL_UnitHandle hndl, const CSL_Nf2Setup* setup) {
    CSL_REFUSE(setup == nullptr, CSL_ESYS_INVPARAMS, "(setup == NULL)");
    CSL_REFUSE(hndl == nullptr || hndl->regs == 0, CSL_ESYS_INVPARAMS, "(hndl == NULL)");
    const uint32_t b = hndl->regs;
    // flags 1-5 in bits 1-5, 6 in bit 7, 7 in bit 8, 8-13 in bits 9-14
    static const uint8_t kBit[14] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14};
    // Starts at 1 because flag 0, the enable, is held back for the end. Bit 6 belongs to no flag
    // and is kept as read.
    for (uint32_t f = 1; f < 14; ++f) set_field16(b + 0x00, kBit[f], 1, setup->flag[f]);
    set_field16(b + 0x48, 0, 2, setup->flag[14]);
// A refused group returns at once, so the enable write at the end is reached only after all five
// groups have been accepted.
#define NSF_CALL(call) CSL_REFUSE(call != CSL_SOK, CSL_ESYS_INVPARAMS, "(" #call "!= CSL_SOK)")
    NSF_CALL(_CSL_nsfAddrConfig(hndl, setup->address_config));
    NSF_CALL(_CSL_nsfShdConfig(hndl, setup->shading_config));
    NSF_CALL(_CSL_nsfThrConfig(hndl, setup->threshold_config));
    NSF_CALL(_CSL_nsfDsConfig(hndl, setup->desaturation_config));
    NSF_CALL(_CSL_nsfEeLxConfig(hndl, setup->edge_config));
#undef NSF_CALL
    set_field16(b + 0x00, 0, 1, setup->flag[0]);  // the enable last
    return CSL_SOK;
}

}  // extern "C"
