// The create parameters the provider's tests start from.
#pragma once
#include <stdint.h>

#include "msp_ldcnsf.h"

// W x H in the mode and formats given, strides 2048 (luma) and 1024
// (chroma), bilinear lines, a pad of 4, a zero lens table about (40, 32),
// the identity affine, the noise filter's enables given and every table
// source the defaults.
inline MSP_LDCNSF_CREATE_PARAM ldcnsf_params(uint8_t mode, uint8_t in, uint8_t out, uint32_t w, uint32_t h, bool luma,
                                             bool chroma) {
    static const uint16_t lut[256] = {};
    static const MSP_LDCNSF_LENS_COEFFS coeffs{210, 210, 210, 210, lut, 0, 5};
    static const MSP_LDCNSF_LENS_PARAMS lens{32, 40, &coeffs};
    static const int16_t affine[6] = {4096, 0, 0, 0, 4096, 0};
    MSP_LDCNSF_CREATE_PARAM cp{};
    cp.ulComputeWidth = w, cp.ulComputeHeight = h;
    cp.ulInputStride = cp.ulOutputStride = 2048;
    cp.ulInputStrideChroma = cp.ulOutputStrideChroma = 1024;
    cp.eOperateMode = mode, cp.eInputFormat = in, cp.eOutputFormat = out;
    cp.ucLdcYInterpolation = 1, cp.usLdcPixelPad = 4;
    cp.ptLdcLensParams = &lens;
    cp.psLdcAffine = affine;
    cp.tNsfParams.bLumaEnable = luma, cp.tNsfParams.bChromaEnable = chroma;
    cp.tNsfParams.eThresholdSel = cp.tNsfParams.eShadingSel = cp.tNsfParams.eEdgeSel = cp.tNsfParams.eDesaturationSel = 1;
    return cp;
}
