// The VP7 decoder module: "mvxhd_vp7dec" with the two VP options.
#include "../src/viddec_vp.h"

using namespace viddec;

namespace {

// Ties the shared VP decoder code to VP7. The init and parameter entry points pass this table to
// the vp_ helpers, while the buffer calculation passes only its arguments. The table in turn holds
// the addresses of three of these entry points, so table and functions refer to each other.
const VpFlavour kVP7 = {OMX_VIDEO_CodingVP7,
                        "mvxhd_vp7dec",
                        "(pVP7vdComPvt ->tCurState == OMX_StateLoaded)",
                        "pVP7vdComPvt ->tCurState == OMX_StateLoaded",
                        "pVP7vdComPvt ->tCurState != OMX_StateInvalid",
                        OMX_VP7VD_SetParameter,
                        OMX_VP7VD_GetParameter,
                        OMX_VP7VD_CalcOutBufDetails};

}  // namespace

extern "C" {

// Set-up uses the same kVP7 table as the later parameter calls.
OMX_ERRORTYPE OMX_VP7VD_Init(OMX_HANDLETYPE hComponent) { return vp_init(hComponent, kVP7); }

OMX_ERRORTYPE OMX_VP7VD_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    return vp_set_parameter(kVP7, hComponent, nParamIndex, pParamStruct);
}

OMX_ERRORTYPE OMX_VP7VD_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    return vp_get_parameter(kVP7, hComponent, nParamIndex, pParamStruct);
}

void OMX_VP7VD_CalcOutBufDetails(OMX_VIDDEC_OutBufDetails* d, OMX_HANDLETYPE, OMX_U32 w, OMX_U32 h) {
    vp_calc(d, w, h);
}

}  // extern "C"
