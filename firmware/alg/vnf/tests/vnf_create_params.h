// The create parameters of "MSP.VNF" that its tests and its bench open the
// provider with: W x H 4:2:0 frames of stride S in the mode given, the
// filters' records given, the identity affine and the lens table given
// about the frame's centre (scale factors 210, shift 5, pad 4, bilinear
// lines). The records point at each other: made in place, not copied.
#pragma once
#include <stdint.h>

#include "msp_vnf.h"

struct VnfCreateParams {
    int16_t affine[6] = {4096, 0, 0, 0, 4096, 0};
    MSP_VNF_LDC_SCALING sc;
    MSP_VNF_LDC_DISTORTION dist;
    MSP_VNF_LDC_PARAM ldc;
    MSP_VNF_CREATE_PARAM cp{};

    VnfCreateParams(uint32_t W, uint32_t H, uint32_t S, uint8_t mode, MSP_VNF_TNF_PARAM* tnf, MSP_VNF_NSF_PARAM* nsf,
                    const uint16_t* lut)
        : sc{210, 210, 210, 210, lut, 0, 5}, dist{uint16_t(H / 2), uint16_t(W / 2), &sc}, ldc{4, 1, &dist, affine, 0, 0} {
        cp.ulComputeWidth = W, cp.ulComputeHeight = H;
        cp.ulInputStride = cp.ulInputStrideChroma = cp.ulOutputStrideLuma = cp.ulOutputStrideChroma = S;
        cp.eOperateMode = mode, cp.eInputFormat = cp.eOutputFormat = MSP_VNF_YUV_FORMAT_YCBCR420;
        cp.ptTnfParams = tnf, cp.ptNsfParams = nsf, cp.ptLdcParams = &ldc;
        cp.ulViewWidth = W, cp.ulViewHeight = H;
    }
    VnfCreateParams(const VnfCreateParams&) = delete;
    VnfCreateParams& operator=(const VnfCreateParams&) = delete;
};
