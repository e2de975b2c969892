// What the VP6 and VP7 modules share: records, the two vendor options, the
// output geometry.
#define VKMM_OSAL_TRACE_FILE "omx_videodec_common/src/viddec_vp"

#include "viddec_vp.h"

namespace viddec {

namespace {

constexpr unsigned kWordOptionA = 18, kWordOptionB = 21;

void set_static(OMX_HANDLETYPE, void* s) {
    write_static_common(s, {88, 300000, 10000000, true, 0, 1, true, 1, -1});
    word(s, kWordOptionA) = 0;
    word(s, 19) = 0;
    word(s, 20) = 0;
    word(s, kWordOptionB) = 0;
}
void set_dynamic(OMX_HANDLETYPE, void* d) { write_dynamic(d, 0, true); }
void set_status_size(OMX_HANDLETYPE, void* s) { word(s, 0) = 580; }
void deinit(OMX_HANDLETYPE hComponent) {
    release_module(hComponent);
    pvt_of(hComponent)->nHeaderDecodeMode = 0;
}

}  // namespace

OMX_ERRORTYPE vp_init(OMX_HANDLETYPE hComponent, const VpFlavour& f) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    install_params(hComponent, f.set, f.get);
    p->tCodecModuleFxns = {set_static, set_dynamic, set_status_size, deinit, nullptr, f.calc};
    memset(p->cCodecName, 0, sizeof p->cCodecName);
    strncpy(p->cCodecName, f.cCodecName, sizeof p->cCodecName - 1);
    p->eCodingType = f.eCoding;
    return alloc_module_records(p, {0, 88, 48, 580, 12, 684, true});
}

void vp_calc(OMX_VIDDEC_OutBufDetails* d, OMX_U32 w, OMX_U32 h) {
    fill_details(d, align128(w + 96), h + 96, true, 4, 8, 128);
}

OMX_ERRORTYPE vp_set_parameter(const VpFlavour& f, OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex,
                               OMX_PTR pParamStruct) {
    if (args_missing(hComponent, pParamStruct)) return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    const bool bA = nParamIndex == OMX_VK_IndexParamVPDecOptionA;
    if (!bA && nParamIndex != OMX_VK_IndexParamVPDecOptionB)
        return OMX_VIDDEC_SetParameter(hComponent, nParamIndex, pParamStruct);
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    if (p->tBase.tCurState != OMX_StateLoaded) {
        eError = fail(bA ? f.cSetStateCheckA : f.cSetStateCheckB, OMX_ErrorIncorrectStateOperation,
                      "OMX_ErrorIncorrectStateOperation");
    } else if ((eError = check_record(pParamStruct, sizeof(OMX_VK_PARAM_VPDECOPTION))) == OMX_ErrorNone) {
        const OMX_U32 v = static_cast<OMX_VK_PARAM_VPDECOPTION*>(pParamStruct)->nValue;
        if (v <= 1) {
            word(p->pDecStaticParams, bA ? kWordOptionA : kWordOptionB) = (OMX_S32)v;
            if (bA) p->nHeaderDecodeMode = v == 1 ? 256 : 1;
        }
    }
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "exiting set parameter");
    return eError;
}

OMX_ERRORTYPE vp_get_parameter(const VpFlavour& f, OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex,
                               OMX_PTR pParamStruct) {
    if (args_missing(hComponent, pParamStruct)) return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Get Parameter called");
    const bool bA = nParamIndex == OMX_VK_IndexParamVPDecOptionA;
    if (!bA && nParamIndex != OMX_VK_IndexParamVPDecOptionB)
        return OMX_VIDDEC_GetParameter(hComponent, nParamIndex, pParamStruct);
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    if (p->tBase.tCurState == OMX_StateInvalid) {
        eError = fail(f.cGetStateCheck, OMX_ErrorIncorrectStateOperation, "OMX_ErrorIncorrectStateOperation");
    } else if ((eError = check_record(pParamStruct, sizeof(OMX_VK_PARAM_VPDECOPTION))) == OMX_ErrorNone) {
        const OMX_S32 w = word(p->pDecStaticParams, bA ? kWordOptionA : kWordOptionB);
        if (w == 0 || w == 1) static_cast<OMX_VK_PARAM_VPDECOPTION*>(pParamStruct)->nValue = (OMX_U32)w;
    }
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "exiting get parameter");
    return eError;
}

}  // namespace viddec
