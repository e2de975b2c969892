// The RealVideo decoder module: "mvxhd_realvdec", the RealVideo parameter
// (format 8 or 9).
#define VKMM_OSAL_TRACE_FILE "omx_videodec_common/rv/omx_rvvd"

#include "../src/viddec_internal.h"

using namespace viddec;

namespace {

constexpr unsigned kWordFormat = 18, kWordGiven = 19;

void set_static(OMX_HANDLETYPE, void* s) {
    write_static_common(s, {92, 300000, 10000000, true, 1, 1, true, 1, -1});
    word(s, kWordFormat) = 9;
    word(s, 22) = 1;
}
void set_dynamic(OMX_HANDLETYPE, void* d) { write_dynamic(d, 0, true); }
void set_status_size(OMX_HANDLETYPE, void* s) { word(s, 0) = 580; }
void deinit(OMX_HANDLETYPE hComponent) { release_module(hComponent); }

}  // namespace

extern "C" {

OMX_ERRORTYPE OMX_RVVD_Init(OMX_HANDLETYPE hComponent) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    install_params(hComponent, OMX_RVVD_SetParameter, OMX_RVVD_GetParameter);
    p->tCodecModuleFxns = {set_static, set_dynamic, set_status_size, deinit, nullptr, OMX_RVVD_CalcOutBufDetails};
    memset(p->cCodecName, 0, sizeof p->cCodecName);
    strncpy(p->cCodecName, "mvxhd_realvdec", sizeof p->cCodecName - 1);
    p->eCodingType = OMX_VIDEO_CodingRV;
    return alloc_module_records(p, {0, 92, 48, 580, 20, 684, true});
}

void OMX_RVVD_CalcOutBufDetails(OMX_VIDDEC_OutBufDetails* d, OMX_HANDLETYPE, OMX_U32 w, OMX_U32 h) {
    fill_details(d, align128(w + 64), h + 64, true, 4, 8, 128);
}

OMX_ERRORTYPE OMX_RVVD_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    if (args_missing(hComponent, pParamStruct)) return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    if ((OMX_U32)nParamIndex != OMX_IndexParamVideoRv)
        return OMX_VIDDEC_SetParameter(hComponent, nParamIndex, pParamStruct);
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    if (!(p->tBase.tCurState == OMX_StateLoaded ||
          p->tBase.pPortdefs[OMX_VIDEODECODER_OUTPUT_PORT]->bEnabled == OMX_FALSE)) {
        eError = fail("(pRVvdComPvt->tCurState == OMX_StateLoaded) || "
                      "(pRVvdComPvt->pPortdefs[OMX_VIDEODECODER_OUTPUT_PORT]->bEnabled == OMX_FALSE)",
                      OMX_ErrorIncorrectStateOperation, "OMX_ErrorIncorrectStateOperation");
    } else if ((eError = check_record(pParamStruct, sizeof(OMX_VIDEO_PARAM_RVTYPE))) == OMX_ErrorNone) {
        word(p->pDecStaticParams, kWordGiven) = 1;
        const OMX_VIDEO_RVFORMATTYPE e = static_cast<OMX_VIDEO_PARAM_RVTYPE*>(pParamStruct)->eFormat;
        if (e == OMX_VIDEO_RVFormat8)
            word(p->pDecStaticParams, kWordFormat) = 8;
        else if (e == OMX_VIDEO_RVFormat9)
            word(p->pDecStaticParams, kWordFormat) = 9;
        else
            eError = OMX_ErrorUnsupportedSetting;
    }
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "exiting set parameter");
    return eError;
}

OMX_ERRORTYPE OMX_RVVD_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    if (args_missing(hComponent, pParamStruct)) return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Get Parameter called");
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    if (p->tBase.tCurState == OMX_StateInvalid) {
        eError = fail("pRVvdComPvt ->tCurState != OMX_StateInvalid", OMX_ErrorIncorrectStateOperation,
                      "OMX_ErrorIncorrectStateOperation");
    } else if ((OMX_U32)nParamIndex != OMX_IndexParamVideoRv) {
        return OMX_VIDDEC_GetParameter(hComponent, nParamIndex, pParamStruct);
    } else if ((eError = check_record(pParamStruct, sizeof(OMX_VIDEO_PARAM_RVTYPE))) == OMX_ErrorNone) {
        auto* r = static_cast<OMX_VIDEO_PARAM_RVTYPE*>(pParamStruct);
        const OMX_S32 f = word(p->pDecStaticParams, kWordFormat);
        if (f == 8) r->eFormat = OMX_VIDEO_RVFormat8;
        if (f == 9) r->eFormat = OMX_VIDEO_RVFormat9;
    }
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "exiting get parameter");
    return eError;
}

}  // extern "C"
