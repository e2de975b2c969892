// The VP6 and VP7 modules are one module with two names: they differ in
// their coding, algorithm name and the private's name in their check texts.
#pragma once

#include "viddec_internal.h"

namespace viddec {

struct VpFlavour {
    OMX_VIDEO_CODINGTYPE eCoding;
    const char* cCodecName;
    const char* cSetStateCheckA;   // "(pVP6vdComPvt ->tCurState == OMX_StateLoaded)"
    const char* cSetStateCheckB;   // "pVP6vdComPvt ->tCurState == OMX_StateLoaded"
    const char* cGetStateCheck;    // "pVP6vdComPvt ->tCurState != OMX_StateInvalid"
    OMX_ERRORTYPE (*set)(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR);
    OMX_ERRORTYPE (*get)(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR);
    void (*calc)(OMX_VIDDEC_OutBufDetails*, OMX_HANDLETYPE, OMX_U32, OMX_U32);
};

OMX_ERRORTYPE vp_init(OMX_HANDLETYPE hComponent, const VpFlavour& f);
OMX_ERRORTYPE vp_set_parameter(const VpFlavour& f, OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex,
                               OMX_PTR pParamStruct);
OMX_ERRORTYPE vp_get_parameter(const VpFlavour& f, OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex,
                               OMX_PTR pParamStruct);
void vp_calc(OMX_VIDDEC_OutBufDetails* d, OMX_U32 w, OMX_U32 h);

}  // namespace viddec
