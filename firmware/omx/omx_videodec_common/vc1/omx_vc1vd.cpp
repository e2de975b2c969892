// The VC-1 decoder module: records of "mvxhd_vc1vdec", the WMV parameter,
// and the status query after a process call the codec refused, with the
// accelerator and its memory held for the query.
#define VKMM_OSAL_TRACE_FILE "omx_videodec_common/vc1/omx_vc1vd"

#include "../src/viddec_internal.h"
#include "vc1vdec.h"
#include "resource_manager.h"

using namespace viddec;

namespace {

// The cast holds only once the allocation in OMX_VC1D_Init has succeeded. Init fills this record,
// and the set and get calls then copy it whole.
OMX_VIDEO_PARAM_WMVTYPE* wmv_of(OMX_VIDDEC_PVTTYPE* p) { return static_cast<OMX_VIDEO_PARAM_WMVTYPE*>(p->pCodecPrivate); }

// The shared helper writes the common fields through the same pointer first, then the VC-1
// extension fields follow. The size handed over is that of the whole IVC1VDEC_Params, so s must
// point to a record of that size and not just to the base part.
void set_static(OMX_HANDLETYPE, void* s) {
    write_static_common(s, {(OMX_S32)sizeof(IVC1VDEC_Params), 30000, 45000000, true, 1, 0, true, 0, -1});
    IVC1VDEC_Params& x = *static_cast<IVC1VDEC_Params*>(s);
    x.errorConcealment = 1;
    x.extendedWord2 = 0;
    x.debugTraceLevel = 0;
    x.framesToLog = 0;
}
void set_dynamic(OMX_HANDLETYPE, void* d) { write_dynamic(d, 1, true); }
// The size covers the full VC-1 status, not only the embedded viddec3Status. By the XDM convention
// the size tells the codec which record it was given, and OMX_VC1D_HandleStatusChange reads the
// detail words that belong to the extended one.
void set_status_size(OMX_HANDLETYPE, void* s) {
    static_cast<IVC1VDEC_Status*>(s)->viddec3Status.size = (int32_t)sizeof(IVC1VDEC_Status);
}
// The shared release runs first, and the status handler is cleared after it. The other entries of
// the function table are not touched here.
void deinit(OMX_HANDLETYPE hComponent) {
    release_module(hComponent);
    pvt_of(hComponent)->tCodecModuleFxns.HandleStatusChange = nullptr;
}

const char kOnlyIn[] = "OMX_IndexParamVideoVC1 supported only on i/p port";

}  // namespace

extern "C" {

// Installs the hooks before allocating, so they stay in place even when the allocation fails. In
// that case the error is returned and the WMV record is not touched.
OMX_ERRORTYPE OMX_VC1D_Init(OMX_HANDLETYPE hComponent) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    install_params(hComponent, OMX_VC1D_SetParameter, OMX_VC1D_GetParameter);
    p->tCodecModuleFxns = {set_static, set_dynamic, set_status_size, deinit, OMX_VC1D_HandleStatusChange,
                           OMX_VC1D_CalcOutBufDetails};
    // Clearing the whole buffer and copying at most one byte less than its size keeps the name
    // terminated whatever its length.
    memset(p->cCodecName, 0, sizeof p->cCodecName);
    strncpy(p->cCodecName, "mvxhd_vc1vdec", sizeof p->cCodecName - 1);
    p->eCodingType = OMX_VIDEO_CodingWMV;
    OMX_ERRORTYPE eError = alloc_module_records(p, {sizeof(OMX_VIDEO_PARAM_WMVTYPE), sizeof(IVC1VDEC_Params),
                                                         sizeof(VIDDEC3_DynamicParams), sizeof(IVC1VDEC_Status),
                                                         sizeof(VIDDEC3_InArgs), sizeof(VIDDEC3_OutArgs), false});
    // These defaults are what a get returns before any set. The format is also the only one that
    // OMX_VC1D_SetParameter accepts.
    if (eError == OMX_ErrorNone) {
        OMX_VIDEO_PARAM_WMVTYPE* w = wmv_of(p);
        w->nSize = sizeof *w;
        w->nVersion.nVersion = kRecordVersion;
        w->nPortIndex = OMX_VIDEODECODER_INPUT_PORT;
        w->eFormat = OMX_VIDEO_WMVFormat9;
    }
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Exiting OMX_VC1D_Init");
    return eError;
}

void OMX_VC1D_CalcOutBufDetails(OMX_VIDDEC_OutBufDetails* d, OMX_HANDLETYPE, OMX_U32 w, OMX_U32 h) {
    // An odd height drops to the even value below, then goes up to a multiple of 32, and 160 lines
    // are added. Adding 30 is enough because an even height is at most 30 short of the next
    // multiple. For example 1080 gives 1110, then 1088, then 1248; 1081 gives the same, and 1088
    // stays 1088 before the 160.
    const OMX_U32 nHeight = (((h & ~1u) + 30u) & ~31u) + 160u;
    fill_details(d, align128(w + 64), nHeight, false, 5, 8, 16);
}

// Handles the WMV index itself and passes every other index to the common decoder code. The stored
// record is overwritten only after all checks pass, so a refused call leaves the earlier settings
// intact.
OMX_ERRORTYPE OMX_VC1D_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    if (args_missing(hComponent, pParamStruct)) return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    if (missing_port(nParamIndex, pParamStruct)) return OMX_ErrorBadPortIndex;
    if ((OMX_U32)nParamIndex != OMX_IndexParamVideoWmv)
        return OMX_VIDDEC_SetParameter(hComponent, nParamIndex, pParamStruct);
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    auto* w = static_cast<OMX_VIDEO_PARAM_WMVTYPE*>(pParamStruct);
    // Checks the record header before the port and format fields are used.
    OMX_ERRORTYPE eError = check_record(w, sizeof *w);
    if (eError != OMX_ErrorNone) return eError;
    if (!loaded_or_disabled(p, w->nPortIndex))
        return fail("(pVideoDecoderComPvt->tCurState == OMX_StateLoaded) || "
                    "(pVideoDecoderComPvt->pPortdefs[pVC1VideoParam->nPortIndex]->bEnabled == OMX_FALSE)",
                    OMX_ErrorIncorrectStateOperation, "OMX_ErrorIncorrectStateOperation");
    // The output port gets its own error because the index is known but does not apply there; a
    // port that is neither input nor output is a bad port.
    if (w->nPortIndex == OMX_VIDEODECODER_OUTPUT_PORT) {
        VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "%s", kOnlyIn);
        return OMX_ErrorUnsupportedIndex;
    }
    if (w->nPortIndex != OMX_VIDEODECODER_INPUT_PORT) return OMX_ErrorBadPortIndex;
    if (w->eFormat != OMX_VIDEO_WMVFormat9) {
        VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Unsupported format");
        return OMX_ErrorUnsupportedSetting;
    }
    *wmv_of(p) = *w;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_VC1D_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    if (args_missing(hComponent, pParamStruct)) return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    if (missing_port(nParamIndex, pParamStruct)) return OMX_ErrorBadPortIndex;
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    const OMX_U32 nIndex = (OMX_U32)nParamIndex;
    // Two indexes are answered here. Their records differ in size, so the size to check is picked
    // by index below.
    if (nIndex != OMX_IndexParamVideoWmv && nIndex != OMX_IndexParamVideoProfileLevelQuerySupported)
        return OMX_VIDDEC_GetParameter(hComponent, nParamIndex, pParamStruct);
    const OMX_U32 nSize =
        nIndex == OMX_IndexParamVideoWmv ? sizeof(OMX_VIDEO_PARAM_WMVTYPE) : sizeof(OMX_VIDEO_PARAM_PROFILELEVELTYPE);
    OMX_ERRORTYPE eError = check_record(pParamStruct, nSize);
    if (eError != OMX_ErrorNone) return eError;
    // Reading is looser than setting: any state but Invalid will do, and the port need not be
    // disabled.
    if (p->tBase.tCurState == OMX_StateInvalid)
        return fail("(pVideoDecoderComPvt->tCurState != OMX_StateInvalid)", OMX_ErrorIncorrectStateOperation,
                    "OMX_ErrorIncorrectStateOperation");
    // Both record types begin with size, version and port index, so this one cast reads the port
    // from either.
    const OMX_U32 nPort = static_cast<OMX_VIDEO_PARAM_WMVTYPE*>(pParamStruct)->nPortIndex;
    if (nPort == OMX_VIDEODECODER_OUTPUT_PORT) {
        VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "%s", nIndex == OMX_IndexParamVideoWmv
                                            ? kOnlyIn
                                            : "OMX_IndexParamVideoProfileLevelQuerySupported supported only on i/p port");
        return OMX_ErrorUnsupportedIndex;
    }
    if (nPort != OMX_VIDEODECODER_INPUT_PORT) return OMX_ErrorBadPortIndex;
    if (nIndex == OMX_IndexParamVideoWmv) {
        *static_cast<OMX_VIDEO_PARAM_WMVTYPE*>(pParamStruct) = *wmv_of(p);
        return OMX_ErrorNone;
    }
    auto* q = static_cast<OMX_VIDEO_PARAM_PROFILELEVELTYPE*>(pParamStruct);
    // The list has a single entry. Index 0 returns it, and index 1 or above gets OMX_ErrorNoMore,
    // which ends a caller's loop over the profiles.
    if (q->nProfileIndex != 0) return OMX_ErrorNoMore;
    q->eProfile = 8;
    return OMX_ErrorNone;
}

// Takes both resources, asks the codec for its status, gives both back and logs the extended error
// words. OMX_ErrorNone means that the query worked, not that the earlier process call did.
OMX_ERRORTYPE OMX_VC1D_HandleStatusChange(OMX_HANDLETYPE hComponent) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    tVideoCompRMParmas& rm = p->tVideoCompRMParmas;
    // The order matters: nAcquired counts from the front of this array, so the entries below it
    // are exactly those to undo. If the second acquire fails, nAcquired is 1 and only the first
    // resource is released; if the first fails, nothing is.
    const OMX_U32 kOwn[2] = {OMX_VIDCOMP_RESOURCE_MVXHD, OMX_VIDCOMP_RESOURCE_SL2};
    OMX_U32 nAcquired = 0;
    for (OMX_U32 k = 0; k < 2; ++k) {
        RM_ResourceStatus tStatus = {sizeof(RM_ResourceStatus), 0, 0, nullptr};
        if (RM_AcquireResource(rm.hClientRMHandle, rm.hResourceHandles[kOwn[k]], &tStatus) != RM_STATUS_SUCCESS) {
            VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "Error Set during %d Resource & RM Interaction",
                                    (int)kOwn[k]);
            // Only what this call acquired goes back: the processor and
            // interconnect resources held since Idle to Executing stay.
            for (OMX_U32 j = 0; j < nAcquired; ++j)
                if (RM_ReleaseResource(rm.hClientRMHandle, rm.hResourceHandles[kOwn[j]]) != RM_STATUS_SUCCESS)
                    VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM,
                                            "Error Set during %d Resource & RM Interaction: Release", (int)kOwn[j]);
            return fail("((eError == OMX_ErrorNone)&&(eRMError ==OMX_ErrorNone))", OMX_ErrorInsufficientResources,
                        "eError");
        }
        ++nAcquired;
    }
    // The result is kept rather than acted on at once, because the resources must go back even
    // when the query fails.
    const int32_t nControl = VIDDEC3_control(p->pDecHandle, MFI_GETSTATUS, p->pCommonDynParams, p->pCommonStatus);
    bool bReleaseFailed = false;
    for (OMX_U32 k = 0; k < 2; ++k) {
        if (RM_ReleaseResource(rm.hClientRMHandle, rm.hResourceHandles[kOwn[k]]) != RM_STATUS_SUCCESS) {
            VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "Error Set during %d Resource & RM Interaction",
                                    (int)kOwn[k]);
            // Only noted here, so that a failed first release does not stop the second from being
            // tried.
            bReleaseFailed = true;
        }
    }
    // A release failure is reported ahead of a failed query; both return the same error code and
    // differ only in the trace.
    if (bReleaseFailed) return fail("eError == OMX_ErrorNone", OMX_ErrorInsufficientResources, "eError");
    if (nControl != 0) {
        VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "VIDDEC3_control MFI_GETSTATUS failed");
        return OMX_ErrorInsufficientResources;
    }
    // Reached only when the query and both releases succeeded, so the words logged come after a
    // status call that returned 0.
    VKMM_OSAL_TRACE_ERR(VIDDEC_GRP,
                        "Extended error codes returned by codec : extendedErrorCode0 = %d, extendedErrorCode1 = %d, "
                        "extendedErrorCode2 = %d, extendedErrorCode3 = %d",
                        (int)static_cast<IVC1VDEC_Status*>(p->pDecStatus)->detail[0],
                        (int)static_cast<IVC1VDEC_Status*>(p->pDecStatus)->detail[1],
                        (int)static_cast<IVC1VDEC_Status*>(p->pDecStatus)->detail[2],
                        (int)static_cast<IVC1VDEC_Status*>(p->pDecStatus)->detail[3]);
    return OMX_ErrorNone;
}

}  // extern "C"
