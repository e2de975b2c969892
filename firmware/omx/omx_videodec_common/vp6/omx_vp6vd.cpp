// The VP6 decoder module: "mvxhd_vp6dec" with the two VP options.
#include "../src/viddec_vp.h"

using namespace viddec;

namespace {

// Ties the shared VP decoder code to VP6. The parameter and init entry points pass this table to
// the vp_ helpers, while the buffer calculation passes only its arguments. The table in turn holds
// the addresses of three of these entry points, so table and functions refer to each other.
const VpFlavour kVP6 = {OMX_VIDEO_CodingVP6,
                        "mvxhd_vp6dec",
                        "(pVP6vdComPvt ->tCurState == OMX_StateLoaded)",
                        "pVP6vdComPvt ->tCurState == OMX_StateLoaded",
                        "pVP6vdComPvt ->tCurState != OMX_StateInvalid",
                        OMX_VP6VD_SetParameter,
                        OMX_VP6VD_GetParameter,
                        OMX_VP6VD_CalcOutBufDetails};

}  // namespace

extern "C" {

OMX_ERRORTYPE OMX_VP6VD_Init(OMX_HANDLETYPE hComponent) { return vp_init(hComponent, kVP6); }

OMX_ERRORTYPE OMX_VP6VD_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    return vp_set_parameter(kVP6, hComponent, nParamIndex, pParamStruct);
}

OMX_ERRORTYPE OMX_VP6VD_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    return vp_get_parameter(kVP6, hComponent, nParamIndex, pParamStruct);
}

// The component handle is ignored; only the details structure, width and height reach vp_calc.
void OMX_VP6VD_CalcOutBufDetails(OMX_VIDDEC_OutBufDetails* d, OMX_HANDLETYPE, OMX_U32 w, OMX_U32 h) {
    vp_calc(d, w, h);
}

}  // extern "C"
