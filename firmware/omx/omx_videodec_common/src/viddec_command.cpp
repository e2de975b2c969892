// The video decoder's command hook: the codec instance and the resource
// handles follow the states (created at Loaded to Idle, deleted at Idle to
// Loaded), processor performance and bandwidth are held while executing,
// flush, port disable and Executing to Idle drain the codec, and a port
// enable after a picture-size change re-creates it. Every codec control goes
// through OMX_VIDDEC_CodecControl, which holds the accelerator and SL2 for
// the one call.
#define VKMM_OSAL_TRACE_FILE "omx_videodec_common/src/viddec_command"

#include "resource_manager.h"
#include "viddec_internal.h"

using namespace viddec;

namespace {

// The number printed is the resource index n, which tells the rows of a failed step apart in the
// trace.
#define kRmError "Error Set during %d Resource & RM Interaction\n"
// Text handed to fail() as the name of the broken condition; it is printed and not evaluated.
constexpr const char* kStepCheck = "((eError == OMX_ErrorNone)&&(eRMError ==OMX_ErrorNone))";

// A null entry means that no handle is held for resource n. loaded_to_idle and delete_handles both
// rely on that test.
RM_ResourceHandle* handle_of(OMX_VIDDEC_PVTTYPE* p, OMX_U32 n) { return p->tVideoCompRMParmas.hResourceHandles[n]; }
RM_ClientHandle* client_of(OMX_VIDDEC_PVTTYPE* p) { return p->tVideoCompRMParmas.hClientRMHandle; }

// One mask for the whole process, so it applies to the commands of each decoder instance that runs
// here. Zero, the start value, lets completions through.
OMX_U32 g_nSilentPortCommands = 0;

// Last step of a command that succeeded. Errors return earlier, so the client gets no completion
// event for a command that failed. For commands other than port disable and port enable nSilent is
// 0, which makes the mask test below false.
OMX_ERRORTYPE complete(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, OMX_COMMANDTYPE Cmd, OMX_U32 nParam) {
    const OMX_U32 nSilent = Cmd == OMX_CommandPortDisable  ? OMX_VIDDEC_SILENT_PORT_DISABLE
                            : Cmd == OMX_CommandPortEnable ? OMX_VIDDEC_SILENT_PORT_ENABLE
                                                           : 0u;
    // Silence needs three things together: the mask bit of this command, the output port named by
    // itself, and a state other than Loaded. A command sent with OMX_ALL is still reported.
    if ((g_nSilentPortCommands & nSilent) && nParam == OMX_VIDEODECODER_OUTPUT_PORT &&
        p->tBase.tCurState != OMX_StateLoaded) {
        VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "port %s of port %u done, not reported (test.viddec_silent_port)",
                            Cmd == OMX_CommandPortDisable ? "disable" : "enable", unsigned(nParam));
        // The work was done, so the caller gets success; just the event to the client is left out.
        return OMX_ErrorNone;
    }
    OMX_ERRORTYPE eError = p->tBase.fpEventReport(hComponent, OMX_EventCmdComplete, Cmd, nParam, nullptr);
    if (eError != OMX_ErrorNone) return fail("eError == OMX_ErrorNone", eError, "eError");
    return OMX_ErrorNone;
}

// Switches the request of resource n on (with a fresh request record made
// from the port definitions) or off.
bool switch_request(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE*, OMX_U32 n, bool bOn) {
    return _OMX_VidCompSwitchRequest(hComponent, VIDDEC, n, bOn);
}

// The four requests off, each failure traced; false when any failed.
bool requests_off(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p) {
    // A failure does not end the loop, so the remaining requests are still switched off.
    bool ok = true;
    for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n)
        if (!switch_request(hComponent, p, n, false)) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, kRmError, (int)n);
            ok = false;
        }
    return ok;
}

// The four requests on, in resource order; on a failure the ones switched
// on here are switched off again (bDeleteOnFail: their handles deleted).
OMX_ERRORTYPE requests_on(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, bool bDeleteOnFail) {
    // Records what this call switched on, so that the way back touches nothing else. If resource 1
    // fails, the loop still tries 2 and 3, and afterwards 0, 2 and 3 are undone.
    bool on[OMX_VIDCOMP_NUM_RESOURCES] = {};
    bool ok = true;
    for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n) {
        on[n] = switch_request(hComponent, p, n, true);
        if (!on[n]) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, kRmError, (int)n);
            ok = false;
        }
    }
    if (ok) return OMX_ErrorNone;
    for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n) {
        if (!on[n]) continue;
        // Port enable passes true and gives the handles up. Pause to Executing passes false, which
        // keeps the handles so that the client can try the resume again.
        if (bDeleteOnFail) {
            if (_OMX_DeleteHandleOfVidCompResource(hComponent, n, VIDDEC) != OMX_ErrorNone)
                VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Error Set during %d Resource & RM Interaction: Delete\n", (int)n);
        } else if (!switch_request(hComponent, p, n, false)) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Error Set during %d Resource & RM Interaction: Pause\n", (int)n);
        }
    }
    fail(kStepCheck, OMX_ErrorInsufficientResources, "eError");
    return OMX_ErrorInsufficientResources;
}

// Deletes the handles that exist; false when any delete failed.
bool delete_handles(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, const bool* pOnly = nullptr) {
    // With pOnly given, just the marked entries are deleted; loaded_to_idle passes the ones it
    // made itself and so leaves older handles alone. The loop goes on after a failure to delete as
    // much as it can.
    bool ok = true;
    for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n) {
        if (pOnly != nullptr && !pOnly[n]) continue;
        if (handle_of(p, n) == nullptr) continue;
        if (_OMX_DeleteHandleOfVidCompResource(hComponent, n, VIDDEC) != OMX_ErrorNone) {
            if (pOnly != nullptr)
                VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Error Set during %d Resource & RM Interaction: Delete\n", (int)n);
            else
                VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, kRmError, (int)n);
            ok = false;
        }
    }
    return ok;
}

// The output port's buffer count and stride; the order of the two checks
// differs between Loaded to Idle and port enable.
OMX_ERRORTYPE check_output_port(OMX_VIDDEC_PVTTYPE* p, bool bStrideFirst) {
    // Both checks give the same error code, so their order decides just which message is traced. A
    // padded width of 2048 with a stride of 1920 fails the stride check; a minimum of 6 buffers
    // with 5 actual fails the count check.
    const OMX_PARAM_PORTDEFINITIONTYPE* pOut = p->tBase.pPortdefs[OMX_VIDEODECODER_OUTPUT_PORT];
    const bool bStride = p->t2DBufferAllocParams[OMX_VIDEODECODER_OUTPUT_PORT].nWidth > (OMX_U32)pOut->format.video.nStride;
    const bool bCount = pOut->nBufferCountMin > pOut->nBufferCountActual;
    for (int k = 0; k < 2; ++k) {
        // With bStrideFirst true, round 0 checks the stride and round 1 the count. With false the
        // comparison turns round and the count comes first.
        const bool bCheckStride = (k == 0) == bStrideFirst;
        if (bCheckStride && bStride) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Unsupported Stride set on o/p port defs");
            return OMX_ErrorUnsupportedSetting;
        }
        if (!bCheckStride && bCount) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Number of actual buffers on o/p port less than the minmum required by "
                                            "componenet as set on o/p port defs");
            return OMX_ErrorUnsupportedSetting;
        }
    }
    return OMX_ErrorNone;
}

// The display pitch the codec is told when the client's stride is neither
// the tiled 4096 nor the padded width.
void set_display_pitch(OMX_VIDDEC_PVTTYPE* p, bool bOnlyWhenGreater) {
    // Must run after the module's SetDynamicParams and before MFI_SETPARAMS, because that control
    // hands the dynamic parameters to the codec. When neither condition holds, displayWidth keeps
    // the value it had.
    const OMX_U32 nStride = (OMX_U32)p->tBase.pPortdefs[OMX_VIDEODECODER_OUTPUT_PORT]->format.video.nStride;
    const OMX_U32 nPadded = p->t2DBufferAllocParams[OMX_VIDEODECODER_OUTPUT_PORT].nWidth;
    if (nStride == OMX_VIDDEC_2D_STRIDE) return;
    if (bOnlyWhenGreater ? nStride > nPadded : nStride != nPadded) p->pCommonDynParams->displayWidth = (int32_t)nStride;
}

// VIDDEC3_create with the module's creation parameters, then its dynamic
// parameters and status size.
OMX_ERRORTYPE create_codec(OMX_VIDDEC_PVTTYPE* p) {
    // Makes the instance and nothing more: the callers set the dynamic parameters and the status
    // size once this has returned. After a failed create pDecHandle is null, which is how the rest
    // of the code tells that there is no codec.
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "\n Before codec create \n");
    p->pDecHandle = VIDDEC3_create(p->hEngine, p->cCodecName, p->pCommonStaticParams);
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "\n After codec create \n");
    if (p->pDecHandle == nullptr) {
        VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "VIDDEC3_create failed ....! \n");
        return OMX_ErrorInsufficientResources;
    }
    return OMX_ErrorNone;
}

// Callers test for a codec first. The handle is cleared because the drain, port disable and the
// state changes take a non-null value as a live codec.
void delete_codec(OMX_VIDDEC_PVTTYPE* p) {
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "\n Before codec delete \n");
    VIDDEC3_delete(p->pDecHandle);
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "\n After codec delete \n");
    p->pDecHandle = nullptr;
}

// Works in three steps: check the output port, get the missing resource handles, create and set up
// the codec. Idle is reported after all three.
OMX_ERRORTYPE loaded_to_idle(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p) {
    OMX_ERRORTYPE eError = check_output_port(p, true);
    if (eError != OMX_ErrorNone) return eError;
    // Marks the handles obtained in this call, so that a failure gives back these and keeps those
    // that were there before.
    bool made[OMX_VIDCOMP_NUM_RESOURCES] = {};
    bool ok = true;
    for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n) {
        if (handle_of(p, n) != nullptr) continue;   // kept from an earlier step
        made[n] = _OMX_GetHandleOfVidCompResource(hComponent, n, VIDDEC) == OMX_ErrorNone;
        if (!made[n]) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, kRmError, (int)n);
            ok = false;
        }
    }
    if (!ok) {
        delete_handles(hComponent, p, made);
        fail(kStepCheck, OMX_ErrorInsufficientResources, "eError");
        return OMX_ErrorInsufficientResources;
    }
    // A codec that already exists is kept as it is; the handles were all that was needed.
    if (p->pDecHandle != nullptr) return complete(hComponent, p, OMX_CommandStateSet, OMX_StateIdle);

    // A failure from here on undoes the step: the codec made here and the
    // handles made here go, so that the client can try again (and a
    // FreeHandle in Loaded leaves no client behind).
    eError = create_codec(p);
    if (eError == OMX_ErrorNone) {
        // A new codec settles a pending size change. With bOutPortReconfig still set, the data
        // loop would stop at its first round.
        p->bCodecRecreate = 0;
        p->bOutPortReconfig = 0;
        // Both structures are filled before the first control call, since codec_control passes the
        // two of them to the codec.
        p->tCodecModuleFxns.SetDynamicParams(hComponent, p->pDecDynParams);
        p->tCodecModuleFxns.SetStatusSize(hComponent, p->pDecStatus);
        set_display_pitch(p, true);
        eError = codec_control(hComponent, p, MFI_SETPARAMS, "VIDDEC3_control MFI_SETPARAMS failed! \n");
        if (eError == OMX_ErrorNone)
            eError = codec_control(hComponent, p, MFI_GETBUFINFO, "VIDDEC3_control MFI_GETBUFINFO failed! \n");
    }
    if (eError != OMX_ErrorNone) {
        if (p->pDecHandle != nullptr) delete_codec(p);
        delete_handles(hComponent, p, made);
        return eError;
    }
    return complete(hComponent, p, OMX_CommandStateSet, OMX_StateIdle);
}

// The codec is deleted before the handles. If a handle cannot be deleted the codec is gone all the
// same, and Loaded is not reported.
OMX_ERRORTYPE idle_to_loaded(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p) {
    if (p->pDecHandle != nullptr) {
        // Starts the count again for the next codec, so that its first call asks for the buffer
        // information and has its picture size checked.
        p->nFrameCounter = 0;
        p->bOutBufHeld = 0;
        delete_codec(p);
    }
    if (!delete_handles(hComponent, p)) {
        fail("eError == OMX_ErrorNone", OMX_ErrorInsufficientResources, "eError");
        return OMX_ErrorInsufficientResources;
    }
    return complete(hComponent, p, OMX_CommandStateSet, OMX_StateLoaded);
}

// These two stay acquired from Executing until Idle, unlike the accelerator and SL2, which are
// taken for each codec call. Both are tried, and if one fails the other is released again.
OMX_ERRORTYPE acquire_ipu_l3(OMX_VIDDEC_PVTTYPE* p) {
    const OMX_U32 kRes[2] = {OMX_VIDCOMP_RESOURCE_IPU, OMX_VIDCOMP_RESOURCE_L3BUS};
    bool got[2] = {};
    for (int k = 0; k < 2; ++k) {
        RM_ResourceStatus tStatus = {sizeof(RM_ResourceStatus), 0, 0, nullptr};
        got[k] = RM_AcquireResource(client_of(p), handle_of(p, kRes[k]), &tStatus) == RM_STATUS_SUCCESS;
        if (!got[k]) VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, kRmError, (int)kRes[k]);
    }
    if (got[0] && got[1]) return OMX_ErrorNone;
    for (int k = 0; k < 2; ++k)
        if (got[k] && RM_ReleaseResource(client_of(p), handle_of(p, kRes[k])) != RM_STATUS_SUCCESS)
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Error Set during %d Resource & RM Interaction: Release\n", (int)kRes[k]);
    fail(kStepCheck, OMX_ErrorInsufficientResources, "eError");
    return OMX_ErrorInsufficientResources;
}

// Serves Executing to Idle and Pause to Idle. The drain still calls the codec, so it comes before
// the release of the processor and the bus; its result does not stop the transition.
OMX_ERRORTYPE to_idle_from_running(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p) {
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "\n State transition E --> I\n");
    OMX_VIDDEC_HandleFlush(hComponent, nullptr, nullptr);
    bool ok = true;
    const OMX_U32 kRes[2] = {OMX_VIDCOMP_RESOURCE_IPU, OMX_VIDCOMP_RESOURCE_L3BUS};
    for (OMX_U32 n : kRes)
        if (RM_ReleaseResource(client_of(p), handle_of(p, n)) != RM_STATUS_SUCCESS) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, kRmError, (int)n);
            ok = false;
        }
    // Idle is not reported when a release failed, although both releases were tried.
    if (!ok) {
        fail("eError == OMX_ErrorNone", OMX_ErrorInsufficientResources, "eError");
        return OMX_ErrorInsufficientResources;
    }
    OMX_PROFILE_End("Video_Decoder_Executing %x", (OMX_U32)(uintptr_t)hComponent);
    return complete(hComponent, p, OMX_CommandStateSet, OMX_StateIdle);
}

// Picks the work by the pair of current and new state. The state itself is read here and not
// written; the hook does the work and confirms.
OMX_ERRORTYPE state_set(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, OMX_U32 nNew) {
    const OMX_STATETYPE cur = p->tBase.tCurState;
    // Tested before the pairs, because Invalid can be entered from any state. A failed delete does
    // not hold it back.
    if (nNew == OMX_StateInvalid) {
        delete_handles(hComponent, p);
        return complete(hComponent, p, OMX_CommandStateSet, nNew);
    }
    if (cur == OMX_StateLoaded && nNew == OMX_StateIdle) return loaded_to_idle(hComponent, p);
    if (cur == OMX_StateIdle && nNew == OMX_StateLoaded) return idle_to_loaded(hComponent, p);
    if (cur == OMX_StateIdle && nNew == OMX_StateExecuting) {
        OMX_ERRORTYPE eError = acquire_ipu_l3(p);
        if (eError != OMX_ErrorNone) return eError;
        OMX_PROFILE_Begin("Video_Decoder_Executing %x", (OMX_U32)(uintptr_t)hComponent);
        return complete(hComponent, p, OMX_CommandStateSet, nNew);
    }
    if (cur == OMX_StateIdle && nNew == OMX_StatePause) {
        // The results are ignored here, so a request that cannot be switched off does not stop
        // this transition, unlike Executing to Pause below.
        for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n) switch_request(hComponent, p, n, false);
        OMX_PROFILE_Begin("Video_Decoder_Pause %x", (OMX_U32)(uintptr_t)hComponent);
        return complete(hComponent, p, OMX_CommandStateSet, nNew);
    }
    if (cur == OMX_StateExecuting && nNew == OMX_StatePause) {
        if (!requests_off(hComponent, p)) {
            fail("eError == OMX_ErrorNone", OMX_ErrorInsufficientResources, "eError");
            return OMX_ErrorInsufficientResources;
        }
        return complete(hComponent, p, OMX_CommandStateSet, nNew);
    }
    if (cur == OMX_StatePause && nNew == OMX_StateExecuting) {
        OMX_ERRORTYPE eError = requests_on(hComponent, p, false);
        if (eError != OMX_ErrorNone) return eError;
        return complete(hComponent, p, OMX_CommandStateSet, nNew);
    }
    if ((cur == OMX_StateExecuting || cur == OMX_StatePause) && nNew == OMX_StateIdle)
        return to_idle_from_running(hComponent, p);
    // The remaining pairs need no work from the decoder, for example Loaded to WaitForResources,
    // and are just confirmed.
    return complete(hComponent, p, OMX_CommandStateSet, nNew);
}

OMX_ERRORTYPE port_enable(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, OMX_U32 nParam) {
    if (nParam == OMX_VIDEODECODER_OUTPUT_PORT) {
        OMX_ERRORTYPE eError = check_output_port(p, false);
        if (eError != OMX_ErrorNone) return eError;
    }
    // In Loaded the codec and the handles are made later, by the step to Idle, so there is nothing
    // to re-create or request.
    if (p->tBase.tCurState == OMX_StateLoaded) return complete(hComponent, p, OMX_CommandPortEnable, nParam);
    // bCodecRecreate is set by the data path when the stream's picture size no longer fits the
    // output port. A change of buffer count or colour format alone leaves it clear, and the codec
    // then lives on.
    if (p->bCodecRecreate == 1 && p->pDecHandle != nullptr) {
        p->bCodecRecreate = 0;
        p->nFrameCounter = 0;
        p->bOutBufHeld = 0;
        delete_codec(p);
        p->tCodecModuleFxns.SetStaticParams(hComponent, p->pDecStaticParams);
        const OMX_PARAM_PORTDEFINITIONTYPE* pOut = p->tBase.pPortdefs[OMX_VIDEODECODER_OUTPUT_PORT];
        // Written after SetStaticParams so that these values stand when the codec is created. They
        // come from the port definition, which new_size has already moved to the new picture size.
        p->pCommonStaticParams->maxHeight = (int32_t)align16(pOut->format.video.nFrameHeight);
        p->pCommonStaticParams->maxWidth = (int32_t)align16(pOut->format.video.nFrameWidth);
        OMX_ERRORTYPE eError = create_codec(p);
        if (eError != OMX_ErrorNone) return eError;
        p->tCodecModuleFxns.SetDynamicParams(hComponent, p->pDecDynParams);
        p->tCodecModuleFxns.SetStatusSize(hComponent, p->pDecStatus);
        set_display_pitch(p, false);
        eError = codec_control(hComponent, p, MFI_SETPARAMS, "VIDDEC3_control MFI_SETPARAMS failed! \n");
        if (eError != OMX_ErrorNone) return eError;
    }
    // Lets the data loop run again; it stops while this flag is 1.
    p->bOutPortReconfig = 0;
    OMX_ERRORTYPE eError = requests_on(hComponent, p, true);
    if (eError != OMX_ErrorNone) return eError;
    return complete(hComponent, p, OMX_CommandPortEnable, nParam);
}

}  // namespace

namespace viddec {

// The bridge holds the accelerator and SL2 for every video component.
OMX_ERRORTYPE acquire_codec_resources(OMX_VIDDEC_PVTTYPE* p) {
    return _OMX_VidCompAcquireCodecResources(&p->tVideoCompRMParmas, VIDDEC_GRP);
}

OMX_ERRORTYPE release_codec_resources(OMX_VIDDEC_PVTTYPE* p) {
    return _OMX_VidCompReleaseCodecResources(&p->tVideoCompRMParmas, VIDDEC_GRP);
}

}  // namespace viddec

extern "C" {

// Two results come back: the return value tells whether the resources were had and given back, and
// *pRetVal is the codec's own answer. Callers look at the return value first.
OMX_ERRORTYPE OMX_VIDDEC_CodecControl(OMX_HANDLETYPE hComponent, OMX_U32 nCommand, void* dynParams, void* status,
                                      OMX_S32* pRetVal) {
    if (hComponent == nullptr || dynParams == nullptr || status == nullptr || pRetVal == nullptr) {
        if (pRetVal != nullptr) *pRetVal = 0;
        return bad_parameter("((hComponent != NULL)&&(dynParams != NULL)&&(status != NULL)&&(retval != NULL))");
    }
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    // *pRetVal is not written on this path, which is why the callers start it at 0.
    if (acquire_codec_resources(p) != OMX_ErrorNone) return OMX_ErrorInsufficientResources;
    *pRetVal = VIDDEC3_control(p->pDecHandle, (MFI_Cmd)nCommand, static_cast<VIDDEC3_DynamicParams*>(dynParams),
                               static_cast<VIDDEC3_Status*>(status));
    return release_codec_resources(p);
}

// The new mask replaces the old one; passing 0 turns reporting back on.
void OMX_VIDDEC_SetSilentPortCommands(OMX_U32 nMask) { g_nSilentPortCommands = nMask; }

OMX_ERRORTYPE OMX_VIDDEC_CommandNotify(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam,
                                       OMX_PTR pCmdData) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    switch (Cmd) {
    case OMX_CommandStateSet: return state_set(hComponent, p, nParam);
    case OMX_CommandFlush:
        // A flush of the input port alone does not drain the codec and is confirmed at once.
        if (nParam == OMX_VIDEODECODER_OUTPUT_PORT || nParam == OMX_ALL) {
            VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "\n FLUSH called\n");
            OMX_VIDDEC_HandleFlush(hComponent, nullptr, nullptr);
        }
        return complete(hComponent, p, Cmd, nParam);
    case OMX_CommandPortDisable:
        // Runs for either port. In Loaded, or without a codec, there are no pictures to drain.
        if (p->tBase.tCurState != OMX_StateLoaded && p->pDecHandle != nullptr)
            OMX_VIDDEC_HandleFlush(hComponent, nullptr, nullptr);
        return complete(hComponent, p, Cmd, nParam);
    case OMX_CommandPortEnable: return port_enable(hComponent, p, nParam);
    // The mark waits until OMX_VIDDEC_DataNotify ties it to an input buffer and reports the
    // command complete, so no event goes out here. The pointer is stored as it came, and what it
    // points to must stay valid until then.
    case OMX_CommandMarkBuffer: p->tBase.pPendingMark = pCmdData; return OMX_ErrorNone;
    default: return complete(hComponent, p, Cmd, nParam);
    }
}

}  // extern "C"
