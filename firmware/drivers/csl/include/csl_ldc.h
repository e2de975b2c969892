// Register layer of the coprocessor's lens-distortion correction engine
// (registers at CSL_LDC_REGS, mesh table memory at CSL_LDC_LUT). The
// lens-distortion provider fills the unit object (block CSL_BLOCK_LDC).
#pragma once
#include "csl_simcop.h"

extern "C" {

typedef struct CSL_LdcSetup {
    uint8_t en;
    uint8_t ldmapen;       // the mesh table is loaded when non-zero
    uint8_t data_format;   // 0, 1 Bayer, 2 4:2:0 with a chroma plane
    uint8_t bayer_format;  // 0-3
    uint32_t frame_rdbase;
    uint16_t frame_rdoffset;
    uint16_t frame_sizeh;
    uint16_t frame_sizew;
    uint16_t ld_inity;
    uint16_t ld_initx;
    uint32_t frame_wrbase;
    uint16_t frame_wroffset;
    uint32_t frame_rdbase420c;
    uint32_t frame_wrbase420c;
    uint16_t ld_rth;
    uint16_t ld_const_md;
    uint8_t ld_yint_typ;
    uint8_t ld_initc;
    uint8_t ld_t;
    uint16_t ld_v0;
    uint16_t ld_h0;
    uint16_t ld_kvL, ld_kvU, ld_khR, ld_khL;
    uint8_t ld_pixelpad;
    uint8_t ld_obh;
    uint8_t ld_obw;
    // Q12; a, b, d and e fit 14-bit two's complement (-8192 to 8191)
    int16_t affine_a, affine_b, affine_c, affine_d, affine_e, affine_f;
    uint16_t ld_lut[256];
} CSL_LdcSetup;

CSL_Status CSL_ldcHwSetup(CSL_UnitHandle hndl, const CSL_LdcSetup* setup);

// Field setters: each changes only its own bits; CSL_ESYS_BADHANDLE for a
// NULL handle.
CSL_Status _CSL_ldcEnable(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcmapEnable(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetMode(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetBayerMode(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetFrameReadBase(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetReadOffset(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetFrameWidth(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetFrameHeight(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetInitX(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetInitY(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetFrameWriteBase(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetWriteOffset(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetReadBase420C(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetWriteBase420C(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetRightShiftBits(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetInitialColor(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetYInterpolationType(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetConstantOutputAddressMode(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetBackMappingThreshold(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetLensCenterX(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetLensCenterY(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetScalingFactorKhl(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetScalingFactorKhr(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetScalingFactorKvu(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetScalingFactorKvl(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetOBW(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetOBH(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetPixPad(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_ldcSetAffineCoeffA(CSL_UnitHandle h, int32_t v);
CSL_Status _CSL_ldcSetAffineCoeffB(CSL_UnitHandle h, int32_t v);
CSL_Status _CSL_ldcSetAffineCoeffC(CSL_UnitHandle h, int32_t v);
CSL_Status _CSL_ldcSetAffineCoeffD(CSL_UnitHandle h, int32_t v);
CSL_Status _CSL_ldcSetAffineCoeffE(CSL_UnitHandle h, int32_t v);
CSL_Status _CSL_ldcSetAffineCoeffF(CSL_UnitHandle h, int32_t v);
// The 256 table entries into the table memory; CSL_ESYS_INVPARAMS for a
// NULL table.
CSL_Status _CSL_ldcSetLUT(CSL_UnitHandle h, const uint16_t* table);

}  // extern "C"
