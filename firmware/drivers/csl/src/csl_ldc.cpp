// Register layer of the lens-distortion correction engine.
#include "csl_ldc.h"

#include "csl_check.h"

using csl::set_field;

namespace {

// There is no range check: set_field keeps only the low bits of the field, so a width of 16384
// would be stored as 0 in 14 bits. The limits are enforced in CSL_ldcHwSetup, and a direct caller
// of a setter must keep to them itself.
CSL_Status put(CSL_UnitHandle h, uint32_t off, unsigned shift, unsigned bits, uint32_t v) {
    if (!h || !h->regs) return CSL_ESYS_BADHANDLE;
    set_field(h->regs + off, shift, bits, v);
    return CSL_SOK;
}

}  // namespace

extern "C" {

// Each use defines one exported setter that returns the status of put, so a null handle or zero
// regs gives CSL_ESYS_BADHANDLE.
#define LDC_SETTER(name, off, shift, bits) \
    CSL_Status name(CSL_UnitHandle h, uint32_t v) { return put(h, off, shift, bits, v); }
// The cast to unsigned keeps the two's complement bits and the field mask then trims the sign
// extension: -1 becomes 0x3FFF in a 14-bit field, and -8192 becomes 0x2000.
#define LDC_SIGNED_SETTER(name, off, shift, bits) \
    CSL_Status name(CSL_UnitHandle h, int32_t v) { return put(h, off, shift, bits, uint32_t(v)); }

// Several setters share a register, such as 0x28 with five fields. Each one reads the register and
// replaces only its own bits, so the order among neighbours does not change the final value.
// Fields of 32 bits replace the whole register.
LDC_SETTER(_CSL_ldcEnable, 0x04, 0, 1)
LDC_SETTER(_CSL_ldcmapEnable, 0x04, 1, 1)
LDC_SETTER(_CSL_ldcSetMode, 0x04, 3, 2)
LDC_SETTER(_CSL_ldcSetBayerMode, 0x04, 5, 2)
LDC_SETTER(_CSL_ldcSetFrameReadBase, 0x08, 0, 32)
LDC_SETTER(_CSL_ldcSetReadOffset, 0x0C, 0, 32)
LDC_SETTER(_CSL_ldcSetFrameWidth, 0x10, 0, 14)
LDC_SETTER(_CSL_ldcSetFrameHeight, 0x10, 16, 14)
LDC_SETTER(_CSL_ldcSetInitX, 0x14, 0, 14)
LDC_SETTER(_CSL_ldcSetInitY, 0x14, 16, 14)
LDC_SETTER(_CSL_ldcSetFrameWriteBase, 0x18, 0, 32)
LDC_SETTER(_CSL_ldcSetWriteOffset, 0x1C, 0, 32)
LDC_SETTER(_CSL_ldcSetReadBase420C, 0x20, 0, 32)
LDC_SETTER(_CSL_ldcSetWriteBase420C, 0x24, 0, 32)
LDC_SETTER(_CSL_ldcSetRightShiftBits, 0x28, 0, 4)
LDC_SETTER(_CSL_ldcSetInitialColor, 0x28, 4, 2)
LDC_SETTER(_CSL_ldcSetYInterpolationType, 0x28, 6, 1)
LDC_SETTER(_CSL_ldcSetConstantOutputAddressMode, 0x28, 7, 1)
LDC_SETTER(_CSL_ldcSetBackMappingThreshold, 0x28, 16, 14)
LDC_SETTER(_CSL_ldcSetLensCenterX, 0x2C, 0, 14)
LDC_SETTER(_CSL_ldcSetLensCenterY, 0x2C, 16, 14)
LDC_SETTER(_CSL_ldcSetScalingFactorKhl, 0x30, 0, 8)
LDC_SETTER(_CSL_ldcSetScalingFactorKhr, 0x30, 8, 8)
LDC_SETTER(_CSL_ldcSetScalingFactorKvu, 0x30, 16, 8)
LDC_SETTER(_CSL_ldcSetScalingFactorKvl, 0x30, 24, 8)
LDC_SETTER(_CSL_ldcSetOBW, 0x34, 0, 8)
LDC_SETTER(_CSL_ldcSetOBH, 0x34, 8, 8)
LDC_SETTER(_CSL_ldcSetPixPad, 0x34, 16, 4)
LDC_SIGNED_SETTER(_CSL_ldcSetAffineCoeffA, 0x44, 0, 14)
LDC_SIGNED_SETTER(_CSL_ldcSetAffineCoeffB, 0x44, 16, 14)
LDC_SIGNED_SETTER(_CSL_ldcSetAffineCoeffC, 0x48, 0, 16)
LDC_SIGNED_SETTER(_CSL_ldcSetAffineCoeffD, 0x48, 16, 14)
LDC_SIGNED_SETTER(_CSL_ldcSetAffineCoeffE, 0x4C, 0, 14)
LDC_SIGNED_SETTER(_CSL_ldcSetAffineCoeffF, 0x4C, 16, 16)

CSL_Status _CSL_ldcSetLUT(CSL_UnitHandle h, const uint16_t* table) {
    // The table goes to the unit's memory window rather than its registers, so it is mem that must
    // be nonzero here.
    if (!h || !h->mem) return CSL_ESYS_BADHANDLE;
    if (!table) return CSL_ESYS_INVPARAMS;
    // 256 half-words are written back to back, the last at offset 510, so the caller's table must
    // hold at least 256 entries.
    for (uint32_t i = 0; i < 256; ++i) hw_write16(h->mem + 2 * i, table[i]);
    return CSL_SOK;
}

// All value checks come before the first register write, so a setup they refuse leaves the
// engine's registers as they were. Zero regs are only noticed by the first setter call, and a zero
// mem only by the table load at the end.
CSL_Status CSL_ldcHwSetup(CSL_UnitHandle hndl, const CSL_LdcSetup* setup) {
    CSL_REFUSE(hndl == nullptr, CSL_ESYS_INVPARAMS, "(hndl == NULL)");
    CSL_REFUSE(setup == nullptr, CSL_ESYS_INVPARAMS, "(setup == NULL)");
    const CSL_LdcSetup* s = setup;
    // A remainder by a block size of 0 counts as 0: the block checks refuse it.
    const uint32_t remH = s->ld_obh ? s->frame_sizeh % s->ld_obh : 0;
    const uint32_t remW = s->ld_obw ? s->frame_sizew % s->ld_obw : 0;
    // 16383 is the largest value that the 14-bit size fields hold.
    CSL_REFUSE(s->frame_sizeh > 16383, CSL_ESYS_INVPARAMS, "(setup->frame_sizeh > 16383)");
    // The frame must be a whole number of blocks high: 480 lines with blocks of 16 pass, while
    // blocks of 36 leave 12 and are refused.
    CSL_REFUSE(remH, CSL_ESYS_INVPARAMS, "(setup->frame_sizeh % setup->ld_obh)");
    CSL_REFUSE(s->frame_sizew > 16383, CSL_ESYS_INVPARAMS, "(setup->frame_sizew > 16383)");
    CSL_REFUSE(remW, CSL_ESYS_INVPARAMS, "(setup->frame_sizew % setup->ld_obw)");
    CSL_REFUSE(s->ld_initx > 16383, CSL_ESYS_INVPARAMS, "(setup->ld_initx > 16383)");
    // The start coordinates must be even as well as fit their 14-bit fields.
    CSL_REFUSE(s->ld_initx & 0x1, CSL_ESYS_INVPARAMS, "(setup->ld_initx & 0x1)");
    CSL_REFUSE(s->ld_inity > 16383, CSL_ESYS_INVPARAMS, "(setup->ld_inity > 16383)");
    CSL_REFUSE(s->ld_inity & 0x0001, CSL_ESYS_INVPARAMS, "(setup->ld_inity & 0x0001)");
    // Bases and line offsets must be multiples of 32: an offset of 1920 passes, while 1900 leaves
    // 12 in the low five bits and is refused.
    CSL_REFUSE(s->frame_wrbase & 0x1F, CSL_ESYS_INVPARAMS, "setup->frame_wrbase & 0x1F");
    CSL_REFUSE(s->frame_wroffset & 0x1F, CSL_ESYS_INVPARAMS, "setup->frame_wroffset & 0x1F");
    CSL_REFUSE(s->frame_rdbase & 0x1F, CSL_ESYS_INVPARAMS, "setup->frame_rdbase & 0x1F");
    CSL_REFUSE(s->frame_rdoffset & 0x1F, CSL_ESYS_INVPARAMS, "setup->frame_rdoffset & 0x1F");
    // The second pair of bases matters only for data_format 2. For other formats it is neither
    // checked here nor written below, so it may hold anything.
    if (s->data_format == 2) {
        CSL_REFUSE(s->frame_rdbase420c & 0x1F, CSL_ESYS_INVPARAMS, "setup->frame_rdbase420c & 0x1F");
        CSL_REFUSE(s->frame_wrbase420c & 0x1F, CSL_ESYS_INVPARAMS, "setup->frame_wrbase420c & 0x1F");
    }
    // These limits match the field widths, 14 bits for ld_rth, ld_v0 and ld_h0 and 4 bits for
    // ld_t, so no accepted value is cut by its setter.
    CSL_REFUSE(s->ld_rth > 16383, CSL_ESYS_INVPARAMS, "setup->ld_rth > 16383");
    CSL_REFUSE(s->ld_t > 15, CSL_ESYS_INVPARAMS, "setup->ld_t > 15");
    CSL_REFUSE(s->ld_v0 > 16383, CSL_ESYS_INVPARAMS, "setup->ld_v0 > 16383");
    CSL_REFUSE(s->ld_h0 > 16383, CSL_ESYS_INVPARAMS, "setup->ld_h0 > 16383");
    // The upper limit is that of the 4-bit field; the lower one also refuses 0 and 1, which the
    // field could hold.
    CSL_REFUSE(s->ld_pixelpad < 2 || s->ld_pixelpad > 15, CSL_ESYS_INVPARAMS,
               "setup->ld_pixelpad < 2 || setup->ld_pixelpad > 15");
    // This is where a block height of 0 is caught, having passed the remainder test as 0. A frame
    // height of 0 also leaves no remainder and is refused here, because any block height of 1 or
    // more exceeds it.
    CSL_REFUSE(s->ld_obh < 1 || (s->ld_obh & 0x1) || s->ld_obh > s->frame_sizeh, CSL_ESYS_INVPARAMS,
               "setup->ld_obh < 1 || setup->ld_obh & 0x1 || setup->ld_obh > setup->frame_sizeh");
    CSL_REFUSE(s->ld_obw < 1 || s->ld_obw > s->frame_sizew, CSL_ESYS_INVPARAMS,
               "setup->ld_obw < 1 || setup->ld_obw > setup->frame_sizew");
    // The block width must be a multiple of 32, 64 or 16, depending on the formats. A width of 48
    // is refused for data_format 2, since 48 & 0x1F is 16, but passes the last case. CSL_REFUSE
    // expands to a single statement, which lets it stand unbraced in this chain.
    if (s->data_format == 2 || (s->data_format == 1 && (s->bayer_format == 2 || s->bayer_format == 3)))
        CSL_REFUSE(s->ld_obw & 0x1F, CSL_ESYS_INVPARAMS, "setup->ld_obw & 0x1F");
    else if (s->data_format == 1 && s->bayer_format == 1)
        CSL_REFUSE(s->ld_obw & 0x3F, CSL_ESYS_INVPARAMS, "setup->ld_obw & 0x3F");
    else
        CSL_REFUSE(s->ld_obw & 0xF, CSL_ESYS_INVPARAMS, "setup->ld_obw & 0xF");
    // a, b, d and e are 14-bit two's complement fields
    CSL_REFUSE(s->affine_a < -8192 || s->affine_a > 8191, CSL_ESYS_INVPARAMS,
               "setup->affine_a < -8192 || setup->affine_a > 8191");
    // Beyond this range the field would change the value's sign: 8192 is 0x2000, which in 14 bits
    // means -8192.
    CSL_REFUSE(s->affine_b < -8192 || s->affine_b > 8191, CSL_ESYS_INVPARAMS,
               "setup->affine_b < -8192 || setup->affine_b > 8191");
    CSL_REFUSE(s->affine_d < -8192 || s->affine_d > 8191, CSL_ESYS_INVPARAMS,
               "setup->affine_d < -8192 || setup->affine_d > 8191");
    CSL_REFUSE(s->affine_e < -8192 || s->affine_e > 8191, CSL_ESYS_INVPARAMS,
               "setup->affine_e < -8192 || setup->affine_e > 8191");

// Any setter failure is reported with the text of its call and returned as CSL_ESYS_INVPARAMS.
// Registers written by earlier calls keep their new values.
#define LDC_CALL(call) CSL_REFUSE(call != CSL_SOK, CSL_ESYS_INVPARAMS, "(" #call " != CSL_SOK)")
    LDC_CALL(_CSL_ldcEnable(hndl, setup->en));
    LDC_CALL(_CSL_ldcmapEnable(hndl, setup->ldmapen));
    LDC_CALL(_CSL_ldcSetMode(hndl, setup->data_format));
    LDC_CALL(_CSL_ldcSetBayerMode(hndl, setup->bayer_format));
    LDC_CALL(_CSL_ldcSetFrameReadBase(hndl, setup->frame_rdbase));
    LDC_CALL(_CSL_ldcSetReadOffset(hndl, setup->frame_rdoffset));
    LDC_CALL(_CSL_ldcSetFrameHeight(hndl, setup->frame_sizeh));
    LDC_CALL(_CSL_ldcSetFrameWidth(hndl, setup->frame_sizew));
    LDC_CALL(_CSL_ldcSetInitY(hndl, setup->ld_inity));
    LDC_CALL(_CSL_ldcSetInitX(hndl, setup->ld_initx));
    LDC_CALL(_CSL_ldcSetFrameWriteBase(hndl, setup->frame_wrbase));
    LDC_CALL(_CSL_ldcSetWriteOffset(hndl, setup->frame_wroffset));
    // For other formats the two 4:2:0 base registers keep whatever they held before.
    if (s->data_format == 2) {
        LDC_CALL(_CSL_ldcSetReadBase420C(hndl, setup->frame_rdbase420c));
        LDC_CALL(_CSL_ldcSetWriteBase420C(hndl, setup->frame_wrbase420c));
    }
    LDC_CALL(_CSL_ldcSetBackMappingThreshold(hndl, setup->ld_rth));
    LDC_CALL(_CSL_ldcSetConstantOutputAddressMode(hndl, setup->ld_const_md));
    LDC_CALL(_CSL_ldcSetYInterpolationType(hndl, setup->ld_yint_typ));
    LDC_CALL(_CSL_ldcSetInitialColor(hndl, setup->ld_initc));
    LDC_CALL(_CSL_ldcSetRightShiftBits(hndl, setup->ld_t));
    LDC_CALL(_CSL_ldcSetLensCenterY(hndl, setup->ld_v0));
    LDC_CALL(_CSL_ldcSetLensCenterX(hndl, setup->ld_h0));
    LDC_CALL(_CSL_ldcSetScalingFactorKvl(hndl, setup->ld_kvL));
    LDC_CALL(_CSL_ldcSetScalingFactorKvu(hndl, setup->ld_kvU));
    LDC_CALL(_CSL_ldcSetScalingFactorKhr(hndl, setup->ld_khR));
    LDC_CALL(_CSL_ldcSetScalingFactorKhl(hndl, setup->ld_khL));
    LDC_CALL(_CSL_ldcSetPixPad(hndl, setup->ld_pixelpad));
    LDC_CALL(_CSL_ldcSetOBH(hndl, setup->ld_obh));
    LDC_CALL(_CSL_ldcSetOBW(hndl, setup->ld_obw));
    LDC_CALL(_CSL_ldcSetAffineCoeffA(hndl, setup->affine_a));
    LDC_CALL(_CSL_ldcSetAffineCoeffB(hndl, setup->affine_b));
    LDC_CALL(_CSL_ldcSetAffineCoeffC(hndl, setup->affine_c));
    LDC_CALL(_CSL_ldcSetAffineCoeffD(hndl, setup->affine_d));
    LDC_CALL(_CSL_ldcSetAffineCoeffE(hndl, setup->affine_e));
    LDC_CALL(_CSL_ldcSetAffineCoeffF(hndl, setup->affine_f));
    // The table is loaded only when mapping is on, so a unit without a memory window can still be
    // set up with ldmapen at 0.
    if (s->ldmapen) LDC_CALL(_CSL_ldcSetLUT(hndl, setup->ld_lut));
#undef LDC_CALL
    return CSL_SOK;
}

}  // extern "C"
