// The MPEG-4/H.263 encoder's data path: the stream headers first, then one
// process call per (input frame, output buffer) pair with the accelerator
// held, the frames the codec releases returned with the output their bytes
// went into, and at EOS the drain of the frames the codec still holds (no
// flush command, no end-of-sequence call), then a codec reset so that the
// next input starts a new stream. The same path serves MPEG-4 and H.263.
//
// A process call the codec fails without one of the report's bits (15, 0,
// 1) goes on, but only with what that call reports: the output arguments
// are cleared before each call, and a released identifier that is not a
// slot in use is ignored, so no frame is returned twice and no output goes
// out with a stale length.
#define VKMM_OSAL_TRACE_FILE "omx_mpeg4_enc/src/mpeg4venc_data"

#include "mpeg4venc_internal.h"
#include "videnc_data.h"
#include "thalos.h"

using namespace mpeg4venc;

namespace {

#define TRC(p, fmt, ...) VKMM_OSAL_TRACE_TRC((p)->nTraceGroup, "[Instance %d]:" fmt, (int)(p)->nInstance, ##__VA_ARGS__)
#define INF(p, fmt, ...) VKMM_OSAL_TRACE_INF((p)->nTraceGroup, "[Instance %d]:" fmt, (int)(p)->nInstance, ##__VA_ARGS__)
#define WAR(p, fmt, ...) VKMM_OSAL_TRACE_WAR((p)->nTraceGroup, "[Instance %d]:" fmt, (int)(p)->nInstance, ##__VA_ARGS__)
#define ERR(p, fmt, ...) VKMM_OSAL_TRACE_ERR((p)->nTraceGroup, "[Instance %d]:" fmt, (int)(p)->nInstance, ##__VA_ARGS__)

constexpr OMX_S32 kHeaderFrameId = OMX_H264VE_HEADER_FRAME_ID;

using videnc::counts;
using videnc::hdr;
using videnc::locked_flag;
using videnc::mark_eos_sent;
using videnc::prepare_args;

// One process call with the accelerator and SL2 held; they are released
// before any failure is reported. A failure without bits 15, 0 and 1 goes
// on with what the call reported.
OMX_ERRORTYPE process(OMX_MPEG4VE_PVTTYPE* p) {
    tVideoCompRMParmas* pRM = &p->tVideoCompRMParmas;
    if (_OMX_VidCompAcquireCodecResources(pRM, p->nTraceGroup) != OMX_ErrorNone) return OMX_ErrorInsufficientResources;
    OMX_PROFILE_Begin("M4VECODEC %x", 0x200);
    const OMX_S32 nRet = VIDENC2_process(p->pVidEncHandle, &p->tVedEncInBufs, &p->tVedEncOutBufs, &p->tVedEncInArgs,
                                         &p->tVedEncOutArgs);
    OMX_PROFILE_End("M4VECODEC %x", 0x200);
    const OMX_ERRORTYPE eRelease = _OMX_VidCompReleaseCodecResources(pRM, p->nTraceGroup);
    INF(p, "BytesGenerated=%d", (int)p->tVedEncOutArgs.bytesProduced);
    INF(p, "freed ID=%d", (int)p->tVedEncOutArgs.releasedIds[0]);
    INF(p, "Frame Type=%d", (int)p->tVedEncOutArgs.frameKind);
    OMX_ERRORTYPE e = eRelease;
    if (nRet == -1) {
        ERR(p, "Got error from the Codec Process call");
        e = _OMX_MPEG4VE_ReportExtendedError((OMX_U32)p->tVedEncOutArgs.extendedError, p->nInstance, p->nTraceGroup,
                                             eRelease);
    }
    if (e != OMX_ErrorNone) return fail("eError == OMX_ErrorNone", e, "eError");
    return OMX_ErrorNone;
}

// The stream headers, handed to the client on the next output buffer as
// codec configuration, their length traced; the first frame after them
// sends the dynamic parameters again, with headerMode 0.
OMX_ERRORTYPE codec_config(OMX_HANDLETYPE hComponent, OMX_MPEG4VE_PVTTYPE* p) {
    static const videnc::HeaderSteps<OMX_MPEG4VE_PVTTYPE> kSteps = {
        _OMX_SetMPEG4CodecDynamicParams, process, OMX_MPEG4VE_CONFIG_DATA_SIZE, kHeaderFrameId, true, true};
    return videnc::codec_config(hComponent, p, kOut, kSteps);
}

// The frame's two planes by their address views; W and H are the input
// port's frame size. A page-mode chroma plane begins below the frame
// when the frame fills the 2-D height A, else A rows down at the offset's
// half row and column.
OMX_ERRORTYPE describe_input(OMX_HANDLETYPE hComponent, OMX_MPEG4VE_PVTTYPE* p, OMX_DIO_HeaderCopy* pIn) {
    const OMX_VIDEO_PORTDEFINITIONTYPE& v = p->tBase.pPortdefs[kIn]->format.video;
    return videnc::describe_planes(
        hComponent, p, pIn, kIn, (OMX_S32)v.nFrameWidth, (OMX_S32)v.nFrameHeight,
        "only NV12 is supported currently; wrong param from Codec",
        [](const videnc::InputGeometry& g, const MFI_SingleBufDesc&) {
            const size_t nAt = g.nFrameHeight == g.A ? (size_t)g.S * g.nFrameHeight
                                                     : (size_t)g.S * (g.A + g.row / 2) + g.col;
            return reinterpret_cast<int8_t*>(g.pBuffer + nAt);
        });
}

OMX_ERRORTYPE prepare_output(OMX_HANDLETYPE hComponent, OMX_MPEG4VE_PVTTYPE* p, OMX_DIO_HeaderCopy* pOut,
                             bool bDraining) {
    return videnc::prepare_output(hComponent, p, pOut, bDraining, _OMX_SetMPEG4CodecDynamicParams, "MPEG4E");
}

// The call's results back to the client: the released frame (when it is a
// slot in use) with the output its bytes went into, or the output back on
// its queue when the codec kept the frame without bytes. Bytes without a
// released frame still reach the client, with a trace.
void map_results(OMX_HANDLETYPE hComponent, OMX_MPEG4VE_PVTTYPE* p, OMX_DIO_HeaderCopy* pOut,
                 OMX_DIO_HeaderCopy* pHanded) {
    const OMX_S32 R = p->tVedEncOutArgs.releasedIds[0];
    const OMX_S32 B = p->tVedEncOutArgs.bytesProduced;
    const bool bKnown =
        R > 0 && (OMX_U32)R <= videnc::num_slots(p) && p->pCodecInBufferArray[R - 1].bInUse == 1;
    if (R != 0 && !bKnown) ERR(p, "released ID %d is not a frame of this component; ignored", (int)R);
    if (!bKnown) {
        if (B <= 0) {
            TRC(p, "codec locked the buffer so do the DIO_Cancel for the outputbuffer");
            p->tBase.fpDioCancel(hComponent, kOut, pOut);
            return;
        }
        ERR(p, "***********something gone wrong***********");
        hdr(pOut).nOffset = 0;
        hdr(pOut).nFilledLen = (OMX_U32)B;
        if (pHanded != nullptr) hdr(pOut).nTimeStamp = hdr(pHanded).nTimeStamp;
        p->tBase.fpDioSend(hComponent, kOut, pOut);
        return;
    }
    TRC(p, "Codec freed input buffer with ID =%d", (int)R);
    videnc::return_released_frame(hComponent, p, p->pCodecInBufferArray[R - 1], pOut);
    if (p->bEosPending && videnc::locked_slots(p) == 0) mark_eos_sent(p, pOut);
    if (p->tVedEncOutArgs.frameKind == 0) hdr(pOut).nFlags |= OMX_BUFFERFLAG_SYNCFRAME;
    hdr(pOut).nOffset = 0;
    hdr(pOut).nFilledLen = B > 0 ? (OMX_U32)B : 0;
    TRC(p, "Send the output buffers Back to the Client");
    p->tBase.fpDioSend(hComponent, kOut, pOut);
}

// The stream ended on an output buffer: the codec reset, the event, and
// the flags that start the next stream with fresh headers.
OMX_ERRORTYPE notify_eos(OMX_HANDLETYPE hComponent, OMX_MPEG4VE_PVTTYPE* p) {
    if (p->bCodecCreated) {
        TRC(p, "Call Codec_RESET ");
        OMX_S32 nRet = 0;
        OMX_ERRORTYPE e = codec_control(hComponent, p, MFI_RESET, &nRet);
        e = control_outcome(p, e, nRet, true, true, "Codec_RESET");
        if (e != OMX_ErrorNone) return e;
    }
    TRC(p, "Notify EOS");
    p->tBase.fpEventReport(hComponent, OMX_EventBufferFlag, kOut, OMX_BUFFERFLAG_EOS, nullptr);
    p->bEosDraining = 0;
    p->bEosSent = 0;
    lock(p);
    p->tVedEncDynParams.videnc2DynamicParams.headerMode = 1;
    p->bCodecConfigPending = 1;
    p->bDynParamsChanged = 1;
    p->bRateControlChanged = p->bSearchRangeChanged = p->bSliceSettingsChanged = 1;
    unlock(p);
    return OMX_ErrorNone;
}

// One round of the pairing loop; pOut is the call's output record. On a
// failure the dequeued output goes back to the front of its queue, so that
// a flush or a return to Idle completes with every buffer returned.
OMX_ERRORTYPE round(OMX_HANDLETYPE hComponent, OMX_MPEG4VE_PVTTYPE* p, OMX_DIO_HeaderCopy* pOut, bool* pFlushDue) {
    memset(pOut, 0, h264venc::kHeaderRecordSize);
    if (p->tBase.fpDioDequeue(hComponent, kOut, pOut) != OMX_ErrorNone)
        return fail("(eError == OMX_ErrorNone)", OMX_ErrorInsufficientResources, "OMX_ErrorInsufficientResources");
    bool bOutHeld = true;
    OMX_ERRORTYPE e = OMX_ErrorNone;
    if (!p->bEosDraining) {
        OMX_S32 slot = -1;
        e = _OMX_MPEG4VE_GetFreeInBufIndex(hComponent, &slot);
        if (slot == -1 || e != OMX_ErrorNone) {
            e = fail("((InBufferHdrIndex!=-1)&&(eError == OMX_ErrorNone))", OMX_ErrorInsufficientResources,
                     "OMX_ErrorInsufficientResources");
        } else {
            OMX_H264VE_InBufEntry& entry = p->pCodecInBufferArray[slot];
            memset(entry.pbuffhdr, 0, h264venc::kHeaderRecordSize);
            if (p->tBase.fpDioDequeue(hComponent, kIn, entry.pbuffhdr) != OMX_ErrorNone) {
                entry.bInUse = 0;
                e = fail("(eError == OMX_ErrorNone)", OMX_ErrorInsufficientResources,
                         "OMX_ErrorInsufficientResources");
            } else {
                OMX_DIO_HeaderCopy* pHanded = entry.pbuffhdr;
                OMX_BUFFERHEADERTYPE& in = hdr(pHanded);
                if (in.nFlags & OMX_BUFFERFLAG_EOS) {
                    TRC(p, "Buffer with EOS has been Received");
                    p->bEosPending = 1;
                    *pFlushDue = true;
                }
                videnc::attach_pending_mark(p, in);
                if (in.nFilledLen == 0) {
                    // Nothing to encode: the input goes back and the output
                    // back on its queue; the loop goes on with the next
                    // pair.
                    p->tBase.fpDioSend(hComponent, kIn, pHanded);
                    entry.bInUse = 0;
                    p->tBase.fpDioCancel(hComponent, kOut, pOut);
                    bOutHeld = false;
                    if (!*pFlushDue) ERR(p, "++++++++Input Buffer Sent with no DATA & no EOS flag++++++++++++");
                } else {
                    e = describe_input(hComponent, p, pHanded);
                    if (e == OMX_ErrorNone) e = prepare_output(hComponent, p, pOut, false);
                    if (e == OMX_ErrorNone) {
                        prepare_args(p, slot + 1);
                        e = process(p);
                    }
                    if (e == OMX_ErrorNone) e = _OMX_MPEG4VE_GetStatusAndUpdateParams(hComponent);
                    if (e == OMX_ErrorNone) {
                        map_results(hComponent, p, pOut, pHanded);
                        bOutHeld = false;
                    } else if (entry.bInUse == 1) {
                        // The frame is back with the client whether or not
                        // the codec saw it: a failed call keeps nothing.
                        in.nOffset = 0;
                        p->tBase.fpDioSend(hComponent, kIn, pHanded);
                        entry.bInUse = 0;
                    }
                }
            }
        }
    } else if (videnc::locked_slots(p) == 0) {
        hdr(pOut).nOffset = 0;
        hdr(pOut).nFilledLen = 0;
        mark_eos_sent(p, pOut);
        p->tBase.fpDioSend(hComponent, kOut, pOut);
        bOutHeld = false;
    } else {
        // A drain call without input: a frame the codec still holds.
        for (OMX_S32 i = 0; i < p->tVedEncInBufs.numPlanes && i < 3; ++i) p->tVedEncInBufs.planeDesc[i].buf = nullptr;
        e = prepare_output(hComponent, p, pOut, true);
        if (e == OMX_ErrorNone) {
            prepare_args(p, 0);
            e = process(p);
        }
        if (e == OMX_ErrorNone) e = _OMX_MPEG4VE_GetStatusAndUpdateParams(hComponent);
        if (e == OMX_ErrorNone) {
            map_results(hComponent, p, pOut, nullptr);
            bOutHeld = false;
        }
    }
    if (e != OMX_ErrorNone) {
        if (bOutHeld) p->tBase.fpDioCancel(hComponent, kOut, pOut);
        return e;
    }
    if (*pFlushDue) {
        // No codec flush here: the held frames come back from drain calls.
        *pFlushDue = false;
        TRC(p, "Call CodecFlush ");
        p->bEosDraining = 1;
    }
    return OMX_ErrorNone;
}

}  // namespace

extern "C" {

OMX_ERRORTYPE OMX_MPEG4VE_DataNotify(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    OMX_MPEG4VE_PVTTYPE* p = pvt_of(hComponent);
    OMX_PROFILE_Begin("M4VEOMX %x", 0x100);
    lock(p);
    const OMX_STATETYPE eState = p->tBase.tCurState;
    unlock(p);
    OMX_ERRORTYPE e = OMX_ErrorNone;
    OMX_U32 nIn = 0, nOut = 0;
    if (eState != OMX_StateExecuting || !p->tBase.pPortdefs[kIn]->bEnabled || !p->tBase.pPortdefs[kOut]->bEnabled) {
        WAR(p, "!!!!!!!!!!!Incorrect State operation/ ports need to be enabled!!!!!!!!");
    } else if ((e = counts(hComponent, p, &nIn, &nOut)) == OMX_ErrorNone) {
        if (locked_flag(p, p->bCodecConfigPending)) {
            if (nIn > 0 && nOut > 0) {
                e = codec_config(hComponent, p);
                if (e == OMX_ErrorNone) e = counts(hComponent, p, &nIn, &nOut);
            } else {
                nIn = nOut = 0;
            }
        }
        OMX_DIO_HeaderCopy* pOut = nullptr;
        bool bFlushDue = false;
        while (e == OMX_ErrorNone && ((nIn > 0 && nOut > 0) || (p->bEosDraining && nOut > 0))) {
            TRC(p, "Both Input & Output Buffers are available so can start Processing Data .....or......... EOS case");
            if (pOut == nullptr) {
                pOut = static_cast<OMX_DIO_HeaderCopy*>(
                    VKMM_OSAL_Malloc(h264venc::kHeaderRecordSize, 1, 0, 0, nullptr));
                if (pOut == nullptr) {
                    e = fail("pOutBufHeader != NULL", OMX_ErrorInsufficientResources, "OMX_ErrorInsufficientResources");
                    break;
                }
            }
            e = round(hComponent, p, pOut, &bFlushDue);
            if (e != OMX_ErrorNone) break;
            if (p->bEosSent) {
                e = notify_eos(hComponent, p);
                break;
            }
            counts(hComponent, p, &nIn, &nOut);
        }
        if (pOut != nullptr) VKMM_OSAL_Free(pOut);
    }
    OMX_PROFILE_End("M4VEOMX %x", 0x100);
    return e;
}

OMX_ERRORTYPE _OMX_SetMPEG4CodecDynamicParams(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("(hComponent != NULL)");
    OMX_MPEG4VE_PVTTYPE* p = pvt_of(hComponent);
    lock(p);
    const OMX_STATETYPE eState = p->tBase.tCurState;
    unlock(p);
    if (eState == OMX_StateInvalid)
        return fail("tState!= OMX_StateInvalid", OMX_ErrorIncorrectStateOperation, "OMX_ErrorIncorrectStateOperation");
    MPEG4ENC_DynParams& d = p->tVedEncDynParams;
    p->tVedEncStatus.videnc2Status.size = sizeof(MPEG4ENC_Status);
    TRC(p, "Update Presets");
    // One hold: the presets, the flags and the copy the codec gets. A
    // configuration call after it raises the flag again, so nothing it
    // writes is lost; one before it is in the copy whole.
    lock(p);
    d.videnc2DynamicParams.size = sizeof(MPEG4ENC_DynParams);
    const bool bRc = p->bRateControlChanged, bSr = p->bSearchRangeChanged, bSl = p->bSliceSettingsChanged;
    d.rateControl.rcGroupPreset = bRc ? 1 : 2;
    d.interCoding.interGroupPreset = bSr ? 1 : 2;
    d.intraCoding.intraGroupPreset = bSl ? 1 : 2;
    p->bRateControlChanged = p->bSearchRangeChanged = p->bSliceSettingsChanged = 0;
    p->bDynParamsChanged = 0;
    MPEG4ENC_DynParams tDyn = d;
    // A forced intra frame goes to the codec once.
    const bool bForced = d.videnc2DynamicParams.frameForce == 0;
    if (bForced) d.videnc2DynamicParams.frameForce = -1;
    unlock(p);
    OMX_S32 nRet = 0;
    OMX_ERRORTYPE e =
        _OMX_MPEG4VE_CodecControl(p->pVidEncHandle, MFI_SETPARAMS, &tDyn, &p->tVedEncStatus, hComponent, &nRet);
    e = control_outcome(p, e, nRet, false, false, "CodecControl");
    if (e != OMX_ErrorNone) {
        // Not delivered: the update is still owed.
        lock(p);
        p->bDynParamsChanged = 1;
        if (bRc) p->bRateControlChanged = 1;
        if (bSr) p->bSearchRangeChanged = 1;
        if (bSl) p->bSliceSettingsChanged = 1;
        if (bForced && d.videnc2DynamicParams.frameForce == -1) d.videnc2DynamicParams.frameForce = 0;
        unlock(p);
        return e;
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE _OMX_MPEG4VE_GetStatusAndUpdateParams(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("(hComponent != NULL)");
    OMX_MPEG4VE_PVTTYPE* p = pvt_of(hComponent);
    lock(p);
    const OMX_STATETYPE eState = p->tBase.tCurState;
    unlock(p);
    if (eState == OMX_StateInvalid)
        return fail("tState!= OMX_StateInvalid", OMX_ErrorIncorrectStateOperation, "OMX_ErrorIncorrectStateOperation");
    p->tVedEncStatus.videnc2Status.size = sizeof(MPEG4ENC_Status);
    OMX_S32 nRet = 0;
    OMX_ERRORTYPE e = codec_control(hComponent, p, MFI_GETSTATUS, &nRet);
    e = control_outcome(p, e, nRet, false, false, "Codec GetStatus");
    if (e != OMX_ErrorNone) return e;
    // The values the codec uses, so that the parameters report them. A
    // record a parameter or configuration call changed since the codec last
    // had it keeps the client's values: they are the ones the codec gets
    // next.
    const MPEG4ENC_Status& st = p->tVedEncStatus;
    lock(p);
    if (!p->bCreateParamsChanged) {
        VIDENC2_CreateParams& g = p->tVedEncStaticParams.videnc2Params;
        g.encodePreset = st.encodePreset;
        g.rateCtrlPreset = st.rateCtrlPreset;
        g.refGapMax = st.refGapMax;
        g.chromaLayout = st.chromaLayout;
        g.contentKind = st.contentKind;
        g.runMode = st.runMode;
        g.profileCode = st.profileCode;
        g.levelCode = st.levelCode;
        g.inputUnitMode = st.inputUnitMode;
        g.outputUnitMode = st.outputUnitMode;
        p->tVedEncStaticParams.sliceCoding = st.sliceCoding;
        if (eState == OMX_StateLoaded || eState == OMX_StateIdle) {
            p->tVedEncStaticParams.rateControl = st.rateControl;
            p->tVedEncStaticParams.interCoding = st.interCoding;
            p->tVedEncStaticParams.intraCoding = st.intraCoding;
        }
    }
    if (!p->bDynParamsChanged) {
        MPEG4ENC_DynParams& d = p->tVedEncDynParams;
        d.rateControl = st.rateControl;
        d.interCoding = st.interCoding;
        d.intraCoding = st.intraCoding;
    }
    unlock(p);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE _OMX_MPEG4VE_GetFreeInBufIndex(OMX_HANDLETYPE hComponent, OMX_S32* pIndex) {
    if (pIndex != nullptr) *pIndex = -1;
    if (hComponent == nullptr || pIndex == nullptr) return bad_parameter("(hComponent != NULL)");
    *pIndex = videnc::take_free_slot(pvt_of(hComponent));
    return OMX_ErrorNone;
}

OMX_ERRORTYPE _OMX_MPEG4VE_GetNumLockedInBuffers(OMX_HANDLETYPE hComponent, OMX_U32* pCount) {
    if (hComponent == nullptr || pCount == nullptr) return bad_parameter("(hComponent != NULL)");
    *pCount = videnc::locked_slots(pvt_of(hComponent));
    return OMX_ErrorNone;
}

OMX_S32 _OMX_MPEG4VE_GetParqetContainer(OMX_U32 nAddress) { return _OMX_H264VE_GetParqetContainer(nAddress); }

}  // extern "C"
