// The RealVideo decoder module: "mvxhd_realvdec", the RealVideo parameter
// (format 8 or 9).
#define VKMM_OSAL_TRACE_FILE "omx_videodec_common/rv/omx_rvvd"

#include "../src/viddec_internal.h"
#include "realvdec.h"

using namespace viddec;

namespace {

// The cast holds only while this module is selected: OMX_RVVD_Init has pDecStaticParams allocated
// with the size of IREALVDEC_Params, and another module allocates a record of its own.
IREALVDEC_Params& params_of(OMX_VIDDEC_PVTTYPE* p) { return *static_cast<IREALVDEC_Params*>(p->pDecStaticParams); }

// Word 19 (segment information in the stream) is the parameter's "given"
// mark: 0 after allocation, 1 once the client set the RealVideo parameter.
void set_static(OMX_HANDLETYPE, void* s) {
    // The size passed first is that of the whole RealVideo record, not of the common part that it
    // extends.
    write_static_common(s, {(OMX_S32)sizeof(IREALVDEC_Params), 300000, 10000000, true, 1, 1, true, 1, -1});
    IREALVDEC_Params& x = *static_cast<IREALVDEC_Params*>(s);
    // Version 9 is the default. OMX_VIDDEC_SetInPortDef runs this function again for each input
    // definition it accepts, which puts 9 back, so a client that wants 8 sends the RealVideo
    // parameter after the port definition.
    x.streamVersion = 9;
    x.errorRecovery = 1;
}
void set_dynamic(OMX_HANDLETYPE, void* d) { write_dynamic(d, 0, true); }
// The size field sits in the embedded common status but holds the size of the extended record,
// which is how an XDM codec tells which status structure it was given.
void set_status_size(OMX_HANDLETYPE, void* s) {
    static_cast<IREALVDEC_Status*>(s)->viddec3Status.size = (int32_t)sizeof(IREALVDEC_Status);
}
void deinit(OMX_HANDLETYPE hComponent) { release_module(hComponent); }

}  // namespace

extern "C" {

// Selects RealVideo for the component. The function table is filled before the allocation, so if
// alloc_module_records fails the caller's clean-up still finds the deinit hook.
OMX_ERRORTYPE OMX_RVVD_Init(OMX_HANDLETYPE hComponent) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    install_params(hComponent, OMX_RVVD_SetParameter, OMX_RVVD_GetParameter);
    p->tCodecModuleFxns = {set_static, set_dynamic, set_status_size, deinit, nullptr, OMX_RVVD_CalcOutBufDetails};
    memset(p->cCodecName, 0, sizeof p->cCodecName);
    // At most size - 1 bytes are copied, so the last byte keeps the zero from the memset and the
    // name stays terminated.
    strncpy(p->cCodecName, "mvxhd_realvdec", sizeof p->cCodecName - 1);
    // Must be set before OMX_VIDDEC_SetDefaultPortParams runs, which copies it into the input
    // port's definition and format.
    p->eCodingType = OMX_VIDEO_CodingRV;
    return alloc_module_records(p, {0, sizeof(IREALVDEC_Params), sizeof(VIDDEC3_DynamicParams), sizeof(IREALVDEC_Status),
                                    sizeof(IREALVDEC_InArgs), sizeof(VIDDEC3_OutArgs), true});
}

// Adds 64 to each dimension, and aligns the width after the addition: 176 x 144 gives
// align128(240) = 256 by 208.
void OMX_RVVD_CalcOutBufDetails(OMX_VIDDEC_OutBufDetails* d, OMX_HANDLETYPE, OMX_U32 w, OMX_U32 h) {
    fill_details(d, align128(w + 64), h + 64, true, 4, 8, 128);
}

// Handles the RealVideo index here and passes other indices to the common OMX_VIDDEC_SetParameter.
OMX_ERRORTYPE OMX_RVVD_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    if (args_missing(hComponent, pParamStruct)) return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    if (missing_port(nParamIndex, pParamStruct)) return OMX_ErrorBadPortIndex;
    if ((OMX_U32)nParamIndex != OMX_IndexParamVideoRv)
        return OMX_VIDDEC_SetParameter(hComponent, nParamIndex, pParamStruct);
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    // The format may change in Loaded, or in another state while the output port is disabled.
    if (!(p->tBase.tCurState == OMX_StateLoaded ||
          p->tBase.pPortdefs[OMX_VIDEODECODER_OUTPUT_PORT]->bEnabled == OMX_FALSE)) {
        eError = fail("(pRVvdComPvt->tCurState == OMX_StateLoaded) || "
                      "(pRVvdComPvt->pPortdefs[OMX_VIDEODECODER_OUTPUT_PORT]->bEnabled == OMX_FALSE)",
                      OMX_ErrorIncorrectStateOperation, "OMX_ErrorIncorrectStateOperation");
    } else if ((eError = check_record(pParamStruct, sizeof(OMX_VIDEO_PARAM_RVTYPE))) == OMX_ErrorNone) {
        params_of(p).segmentInfoInStream = 1;
        const OMX_VIDEO_RVFORMATTYPE e = static_cast<OMX_VIDEO_PARAM_RVTYPE*>(pParamStruct)->eFormat;
        if (e == OMX_VIDEO_RVFormat8)
            params_of(p).streamVersion = 8;
        else if (e == OMX_VIDEO_RVFormat9)
            params_of(p).streamVersion = 9;
        else
            eError = OMX_ErrorUnsupportedSetting;
    }
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "exiting set parameter");
    return eError;
}

// Reports the format by mapping streamVersion back to the OMX enumeration; other indices go to the
// common getter.
OMX_ERRORTYPE OMX_RVVD_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    if (args_missing(hComponent, pParamStruct)) return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    if (missing_port(nParamIndex, pParamStruct)) return OMX_ErrorBadPortIndex;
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
        const OMX_S32 f = params_of(p).streamVersion;
        if (f == 8) r->eFormat = OMX_VIDEO_RVFormat8;
        if (f == 9) r->eFormat = OMX_VIDEO_RVFormat9;
    }
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "exiting get parameter");
    return eError;
}

}  // extern "C"
