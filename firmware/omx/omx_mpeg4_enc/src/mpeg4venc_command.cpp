// The MPEG-4/H.263 encoder's command hook, codec creation and buffer
// descriptors. The steps are the H.264 encoder's (videnc_command.h holds
// the ones written once for both); what differs: a codec failure stops a
// step only when the MPEG-4/H.263 report gives a code (bits 15, 0 and 1),
// the codec gets its dynamic parameters at creation from this routine, and
// the returns to Idle and to Loaded reset only the header request and the
// change flags.
#define VKMM_OSAL_TRACE_FILE "omx_mpeg4_enc/src/mpeg4venc_command"

#include "mpeg4venc_internal.h"

using namespace mpeg4venc;

namespace {

// fmt has to be a string literal, because the instance prefix is joined to it at compile time.
#define TRC(p, fmt, ...) VKMM_OSAL_TRACE_TRC((p)->nTraceGroup, "[Instance %d]:" fmt, (int)(p)->nInstance, ##__VA_ARGS__)

using videnc::complete;
using videnc::delete_codec;
using videnc::insufficient;

// The reset (2) or flush (4) command, its failure explained: only a code
// of the report, or the control routine's own failure, stops the command.
OMX_ERRORTYPE codec_command(OMX_HANDLETYPE hComponent, OMX_MPEG4VE_PVTTYPE* p, OMX_U32 nCmd) {
    // Only the trace text depends on this test. The codec gets nCmd unchanged.
    const bool bReset = nCmd == MFI_RESET;
    if (bReset)
        TRC(p, "Call Codec_RESET ");
    else
        TRC(p, "Call CodecFlush ");
    OMX_S32 nRet = 0;
    // nRet starts at 0 so that a control routine which returns early, without reaching the codec,
    // is not taken for a codec failure. Its own error still comes back in eError.
    OMX_ERRORTYPE eError = codec_control(hComponent, p, nCmd, &nRet);
    return control_outcome(p, eError, nRet, true, true, bReset ? "Codec_RESET" : "CodecFlush");
}

// The header request and the change flags that make the next data event
// start the stream with fresh headers.
void restart_stream(OMX_MPEG4VE_PVTTYPE* p) {
    // The header request and both flags change in one hold, so code that takes the same lock never
    // sees one without the others.
    lock(p);
    p->tVedEncDynParams.videnc2DynamicParams.headerMode = 1;
    p->bDynParamsChanged = 1;
    p->bCodecConfigPending = 1;
    unlock(p);
}

// The creation routine is handed to the shared step as a callback. The same routine serves the
// port enable below, so a change to it affects both paths.
OMX_ERRORTYPE loaded_to_idle(OMX_HANDLETYPE hComponent, OMX_MPEG4VE_PVTTYPE* p) {
    return videnc::loaded_to_idle(hComponent, p, MPEG4ENC, _OMX_SetMPEG4EncCodecReady);
}

// Gives the shared allocation the one-argument form that idle_to_running passes on. The strings
// name this component's fields for the failed-check messages.
OMX_ERRORTYPE alloc_slots(OMX_MPEG4VE_PVTTYPE* p) {
    return videnc::alloc_in_buffer_array(p, "pMPEG4VEComPvt->pCodecInBufferArray != NULL",
                                         "pMPEG4VEComPvt->pCodecInBufferArray[i].pbuffhdr != NULL");
}

OMX_ERRORTYPE idle_to_running(OMX_HANDLETYPE hComponent, OMX_MPEG4VE_PVTTYPE* p, OMX_U32 nNew) {
    return videnc::idle_to_running(hComponent, p, MPEG4ENC, nNew, alloc_slots);
}

// Restarting the stream is part of this step, so that a later run from Idle opens with fresh
// headers even though no flush command was sent.
OMX_ERRORTYPE running_to_idle(OMX_HANDLETYPE hComponent, OMX_MPEG4VE_PVTTYPE* p) {
    return videnc::running_to_idle(hComponent, p, _OMX_MPEG4VE_ReturnLockedInBuffers, codec_command, restart_stream);
}

// Also serves the move to Invalid, which differs only in its trace. The codec goes first because
// it was created on the engine handle the component holds. If the handles cannot be released, the
// function returns before complete, so the state command is not completed here.
OMX_ERRORTYPE idle_to_loaded(OMX_HANDLETYPE hComponent, OMX_MPEG4VE_PVTTYPE* p, OMX_U32 nNew) {
    if (nNew == OMX_StateInvalid)
        TRC(p, "In OMX_CommandStateSet:Invalid state");
    else
        TRC(p, "In OMX_CommandStateSet:Idle to Loaded");
    delete_codec(p);
    if (!videnc::delete_handles(hComponent, p, MPEG4ENC)) return insufficient("eError == OMX_ErrorNone");
    return complete(hComponent, p, OMX_CommandStateSet, nNew);
}

OMX_ERRORTYPE state_set(OMX_HANDLETYPE hComponent, OMX_MPEG4VE_PVTTYPE* p, OMX_U32 nNew) {
    // The initialisers are matched by position. loaded_to_idle and running_to_idle take the same
    // arguments, as do idle_to_loaded and idle_to_running, so a swapped pair would still compile
    // and run the wrong transition.
    static const videnc::StateSteps<OMX_MPEG4VE_PVTTYPE> kSteps = {MPEG4ENC, loaded_to_idle, idle_to_loaded, idle_to_running,
                                                   running_to_idle};
    return videnc::state_set(hComponent, p, nNew, kSteps);
}

// Flush and port disable of the input: flush, hand back, reset.
OMX_ERRORTYPE flush_input(OMX_HANDLETYPE hComponent, OMX_MPEG4VE_PVTTYPE* p) {
    return videnc::flush_input(hComponent, p, codec_command);
}

// Input commands do their codec work first and complete at the end. Each error return leaves
// before complete, so a failed command is not reported as done from here.
OMX_ERRORTYPE port_command(OMX_HANDLETYPE hComponent, OMX_MPEG4VE_PVTTYPE* p, OMX_COMMANDTYPE Cmd, OMX_U32 nParam) {
    if (nParam != kIn && nParam != kOut && nParam != OMX_ALL)
        return bad_parameter(
            "((nParam==OMX_MPEG4VE_OUTPUT_PORT)||(nParam==OMX_MPEG4VE_INPUT_PORT)||(nParam==OMX_ALL))");
    // Commands for the output port alone need no codec work and complete at once. OMX_ALL takes
    // the input path below and completes once, with nParam still OMX_ALL.
    if (nParam == kOut) return complete(hComponent, p, Cmd, nParam);
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    switch (Cmd) {
    case OMX_CommandFlush:
        eError = flush_input(hComponent, p);
        if (eError != OMX_ErrorNone) return eError;
        // Comes after the flush has succeeded, so a failed flush leaves the header request and
        // flags as they were.
        restart_stream(p);
        break;
    case OMX_CommandPortDisable:
        eError = flush_input(hComponent, p);
        if (eError != OMX_ErrorNone) return eError;
        // Every slot is free again; the slots follow the buffer count the
        // port is enabled with, so they are made again at the enable.
        videnc::free_in_buffer_array(p);
        lock(p);
        // Remembered for the enable, which replaces the codec only if the port was really disabled
        // before.
        p->bInputPortDisabled = 1;
        p->b2DBufferAllocParamsSet = 0;
        unlock(p);
        restart_stream(p);
        break;
    default: {  // enable
        lock(p);
        // All three conditions matter. Without changed creation parameters the present codec still
        // fits, without a codec there is nothing to replace, and without an earlier disable the
        // input was not flushed and emptied. Successful creation clears bCreateParamsChanged, so a
        // second disable and enable with no new change keeps the codec.
        const bool bRecreate = p->bCreateParamsChanged && p->bCodecCreated && p->bInputPortDisabled;
        unlock(p);
        if (bRecreate) {
            // The old codec is deleted before the resource request and the new creation, so the
            // two instances do not exist side by side.
            delete_codec(p);
            eError = videnc::requests_on(hComponent, p, MPEG4ENC, true);
            if (eError != OMX_ErrorNone) return eError;
            eError = _OMX_SetMPEG4EncCodecReady(hComponent);
            if (eError != OMX_ErrorNone) return fail("eError == OMX_ErrorNone", eError, "eError");
        }
        p->bInputPortDisabled = 0;
        // In the other states the slots are left to idle_to_running, which makes them on the way
        // to running. Here that transition has already passed, and the disable freed the old ones.
        if (p->tBase.tCurState == OMX_StateExecuting || p->tBase.tCurState == OMX_StatePause) {
            eError = alloc_slots(p);
            if (eError != OMX_ErrorNone) return eError;
        }
        break;
    }
    }
    return complete(hComponent, p, Cmd, nParam);
}

}  // namespace

namespace mpeg4venc {

// Turns a control call's two results into one error. With bAnyFailure every nonzero nRetVal counts
// as a codec failure, otherwise only -1 does: a return of -3 is looked into after a flush but
// passed over during creation, where eRoutine is returned as it is.
OMX_ERRORTYPE control_outcome(OMX_MPEG4VE_PVTTYPE* p, OMX_ERRORTYPE eRoutine, OMX_S32 nRetVal, bool bAnyFailure,
                              bool bErrorLevel, const char* cCall) {
    OMX_ERRORTYPE eError = eRoutine;
    if (bAnyFailure ? nRetVal != 0 : nRetVal == -1) {
        if (bErrorLevel)
            VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "[Instance %d]:Got error from the %s call", (int)p->nInstance, cCall);
        else
            VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:Got error from the %s call", (int)p->nInstance, cCall);
        // The report reads the extended error from the shared status record, so this function must
        // run straight after codec_control, before another control call can overwrite that record.
        eError = _OMX_MPEG4VE_ReportExtendedError((OMX_U32)p->tVedEncStatus.videnc2Status.extendedError, p->nInstance,
                                                  p->nTraceGroup, eRoutine);
    }
    if (eError != OMX_ErrorNone) fail("eError == OMX_ErrorNone", eError, "eError");
    return eError;
}

// Sends a local snapshot of the dynamic parameters, so the codec does not work on the record that
// parameter calls change. The answer goes into the component's own tVedEncStatus, where later
// steps read it.
OMX_ERRORTYPE codec_control(OMX_HANDLETYPE hComponent, OMX_MPEG4VE_PVTTYPE* p, OMX_U32 nCmd, OMX_S32* pRet) {
    MPEG4ENC_DynParams tDyn;
    snapshot_dyn(p, &tDyn);
    return _OMX_MPEG4VE_CodecControl(p->pVidEncHandle, nCmd, &tDyn, &p->tVedEncStatus, hComponent, pRet);
}

}  // namespace mpeg4venc

extern "C" {

// The handle argument is unnamed and ignored; the codec handle comes from the component's private
// context. On the early return *pRetVal is not written, so callers set it beforehand.
OMX_ERRORTYPE _OMX_MPEG4VE_CodecControl(VIDENC2_Handle, OMX_U32 nCommand, void* dynParams, void* status,
                                        OMX_HANDLETYPE hComponent, OMX_S32* pRetVal) {
    if (hComponent == nullptr || static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate == nullptr)
        return bad_parameter("((hComponent != NULL)&&(dynParams != NULL)&&(status != NULL)&&(retval != NULL))");
    OMX_MPEG4VE_PVTTYPE* p = pvt_of(hComponent);
    return _OMX_VIDENC_CodecControl(p->pVidEncHandle, &p->tVideoCompRMParmas, p->nTraceGroup, nCommand, dynParams,
                                    status, pRetVal);
}

OMX_ERRORTYPE OMX_MPEG4VE_CommandNotify(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam,
                                        OMX_PTR pCmdData) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    return videnc::command_notify(hComponent, pvt_of(hComponent), Cmd, nParam, pCmdData, state_set, port_command);
}

// Creates the codec and brings the component in line with it. The order is fixed: dynamic
// parameters are sent, the status is read back, buffer needs are queried, and the descriptors are
// filled from that answer. A failure after creation returns with the handle and bCodecCreated
// still set.
OMX_ERRORTYPE _OMX_SetMPEG4EncCodecReady(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("(hComponent != NULL)");
    OMX_MPEG4VE_PVTTYPE* p = pvt_of(hComponent);
    // The codec is made from a copy taken in one hold, so that a parameter
    // call cannot change the record while the codec reads it.
    lock(p);
    MPEG4ENC_CreateParams tCreate = p->tVedEncStaticParams;
    unlock(p);
    TRC(p, "Create Codec");
    // The cast relies on videnc2Params being the first member: the codec receives a pointer to the
    // generic head of the whole 252-byte record.
    p->pVidEncHandle =
        VIDENC2_create(p->hEngine, OMX_MPEG4VE_CODEC_NAME, reinterpret_cast<VIDENC2_CreateParams*>(&tCreate));
    if (p->pVidEncHandle == nullptr)
        return fail("pMPEG4VEComPvt->pVidEncHandle != NULL", OMX_ErrorInsufficientResources,
                    "OMX_ErrorInsufficientResources");
    lock(p);
    p->bCodecCreated = 1;
    p->bCreateParamsChanged = 0;
    // The sizes cover the full codec records, 744 bytes here and 188 for the dynamic one, not just
    // their generic heads. They must be set before the first control call below.
    p->tVedEncStatus.videnc2Status.size = sizeof(MPEG4ENC_Status);
    MPEG4ENC_DynParams& d = p->tVedEncDynParams;
    d.videnc2DynamicParams.size = sizeof(MPEG4ENC_DynParams);
    // The codec starts with dynamic settings equal to its creation ones.
    d.rateControl = p->tVedEncStaticParams.rateControl;
    // Slice coding is not copied, because the dynamic record has no such group.
    d.interCoding = p->tVedEncStaticParams.interCoding;
    d.intraCoding = p->tVedEncStaticParams.intraCoding;
    unlock(p);
    OMX_S32 nRet = 0;
    OMX_ERRORTYPE eError = codec_control(hComponent, p, MFI_SETPARAMS, &nRet);
    eError = control_outcome(p, eError, nRet, false, false, "Codec SetParams");
    if (eError != OMX_ErrorNone) return eError;
    // Cleared only once the parameters have gone through; an error return above leaves the flag as
    // it was.
    lock(p);
    p->bDynParamsChanged = 0;
    unlock(p);
    TRC(p, "Update the OMX component params from the Codec Params");
    eError = _OMX_MPEG4VE_GetStatusAndUpdateParams(hComponent);
    if (eError != OMX_ErrorNone) return eError;
    // Reset because the earlier call may have left a nonzero value that was not counted as a
    // failure.
    nRet = 0;
    eError = codec_control(hComponent, p, MFI_GETBUFINFO, &nRet);
    eError = control_outcome(p, eError, nRet, false, false, "Codec GetbufInfo");
    if (eError != OMX_ErrorNone) return eError;
    TRC(p, "Update InbufDescriptors");
    eError = _OMX_SetMPEG4BufferDesc(hComponent, kIn);
    if (eError != OMX_ErrorNone) return eError;
    TRC(p, "Update OutbufDescriptors");
    return _OMX_SetMPEG4BufferDesc(hComponent, kOut);
}

// Fills one port's descriptors from the status record, so the buffer query must have run before.
// OMX_ALL is not accepted; the caller makes one call for each port.
OMX_ERRORTYPE _OMX_SetMPEG4BufferDesc(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    OMX_ERRORTYPE eError = check_record(hComponent, sizeof(OMX_COMPONENTTYPE));
    if (eError != OMX_ErrorNone) return eError;
    OMX_MPEG4VE_PVTTYPE* p = pvt_of(hComponent);
    const VIDENC2_CodecStatus& st = p->tVedEncStatus.videnc2Status;
    if (nPortIndex == kIn) {
        VIDENC2_FrameBufDesc& in = p->tVedEncInBufs;
        in.numPlanes = st.minInBufCount;
        // The loop stops at three planes whatever count the codec gives, while numPlanes keeps
        // that count.
        for (OMX_S32 i = 0; i < in.numPlanes && i < 3; ++i) {
            in.planeDesc[i].memType = (int16_t)(st.inBufMemType[i] & 0xFFFF);
            if (in.planeDesc[i].memType == MFI_MEMTYPE_RAW) {
                TRC(p, "Input Port:Codec is requesting RAW Memory");
                in.planeDesc[i].bufSize.bytes = st.minInBufSize[i].bytes;
            } else {
                TRC(p, "Input Port:Codec is requesting Parqet Memory");
                // Memory that is not raw keeps the whole size record, as a byte count alone would
                // not describe it.
                in.planeDesc[i].bufSize = st.minInBufSize[i];
                VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[tile pMPEG4VEComPvt->tVedEncInBufs.planeDesc[%d].memType = %d]:",
                                    (int)i, (int)in.planeDesc[i].memType);
            }
        }
        TRC(p, "Update the Image,Active region of Codec params");
        const OMX_VIDEO_PORTDEFINITIONTYPE& v = p->tBase.pPortdefs[kIn]->format.video;
        // The regions come from the port definition, not from the codec's answer. A 176 by 144
        // port gives {0, 0, 176, 144} for both.
        const int32_t W = (int32_t)v.nFrameWidth, H = (int32_t)v.nFrameHeight;
        in.imageRegion = {0, 0, W, H};
        in.activeFrameRegion = {0, 0, W, H};
        // Both NV12 planes share one stride: a 176-pixel row has 176 luma bytes, and its 88 chroma
        // pairs also take 176 bytes.
        in.imagePitch[0] = in.imagePitch[1] = v.nStride;
        in.contentType = 0;
        in.chromaFormat = 9;
        return OMX_ErrorNone;
    }
    if (nPortIndex == kOut) {
        VIDENC2_StreamBufDesc& out = p->tVedEncOutBufs;
        out.numBufs = st.minOutBufCount;
        for (OMX_S32 i = 0; i < out.numBufs && i < MFI_MAX_IO_BUFFERS; ++i) {
            out.descs[i].memType = (int16_t)(st.outBufMemType[i] & 0xFFFF);
            if (out.descs[i].memType == MFI_MEMTYPE_RAW)
                TRC(p, "Output Port:Codec is requesting RAW Memory");
            else
                TRC(p, "Output Port: Codec is requesting Parqet Memory");
            // Unlike the input, the byte count is taken for either memory type, since the output
            // is a plain stream.
            out.descs[i].bufSize.bytes = st.minOutBufSize[i].bytes;
        }
        return OMX_ErrorNone;
    }
    return OMX_ErrorBadPortIndex;
}

OMX_ERRORTYPE _OMX_MPEG4VE_ReturnLockedInBuffers(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("(hComponent != NULL)");
    return videnc::return_locked_in_buffers(hComponent, pvt_of(hComponent));
}

}  // extern "C"
