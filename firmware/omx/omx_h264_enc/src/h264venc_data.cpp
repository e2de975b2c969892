// The H.264 encoder's data path: the stream headers first, then one process
// call per (input frame, output buffer) pair with the accelerator held, the
// frames the codec releases returned with the output their bytes went into,
// and at EOS a flush, the drain of the held frames and the end-of-sequence
// units, then a codec reset so that the next input starts a new stream.
#define VKMM_OSAL_TRACE_FILE "omx_h264_enc/src/h264venc_data"

#include "h264venc_internal.h"
#include "thalos.h"
#include "videnc_command.h"
#include "videnc_data.h"

using namespace h264venc;

namespace {

// The four levels share one form, with the instance number first. p is evaluated twice, so pass a
// plain pointer.
#define TRC(p, fmt, ...) VKMM_OSAL_TRACE_TRC((p)->nTraceGroup, "[Instance %d]:" fmt, (int)(p)->nInstance, ##__VA_ARGS__)
#define INF(p, fmt, ...) VKMM_OSAL_TRACE_INF((p)->nTraceGroup, "[Instance %d]:" fmt, (int)(p)->nInstance, ##__VA_ARGS__)
#define WAR(p, fmt, ...) VKMM_OSAL_TRACE_WAR((p)->nTraceGroup, "[Instance %d]:" fmt, (int)(p)->nInstance, ##__VA_ARGS__)
#define ERR(p, fmt, ...) VKMM_OSAL_TRACE_ERR((p)->nTraceGroup, "[Instance %d]:" fmt, (int)(p)->nInstance, ##__VA_ARGS__)

constexpr OMX_U32 kIn = OMX_H264VE_INPUT_PORT;
constexpr OMX_U32 kOut = OMX_H264VE_OUTPUT_PORT;

using videnc::counts;
using videnc::hdr;
using videnc::locked_flag;
using videnc::mark_eos_sent;
using videnc::prepare_args;

// The status's values into the creation record, and into the dynamic one
// (the caller holds the mutex).
void copy_back_static(OMX_H264VE_PVTTYPE* p, OMX_STATETYPE eState);
void copy_back_dynamic(OMX_H264VE_PVTTYPE* p);

// The number of input slots is the input port's actual buffer count. It bounds the frame IDs the
// codec may release, which run from 1 to this number.
OMX_U32 num_slots(OMX_H264VE_PVTTYPE* p) { return p->tBase.pPortdefs[kIn]->nBufferCountActual; }

// One process call with the accelerator and SL2 held. They are released
// before a failure is reported, so that no other user waits on them.
OMX_ERRORTYPE process(OMX_H264VE_PVTTYPE* p) {
    tVideoCompRMParmas* pRM = &p->tVideoCompRMParmas;
    // Without the accelerator the codec is not called at all, and the round puts the output buffer
    // back.
    if (_OMX_VidCompAcquireCodecResources(pRM, p->nTraceGroup) != OMX_ErrorNone) return OMX_ErrorInsufficientResources;
    TRC(p, "before the Codec Process call");
    const OMX_S32 nRet = VIDENC2_process(p->pVidEncHandle, &p->tVedEncInBufs, &p->tVedEncOutBufs, &p->tVedEncInArgs,
                                         &p->tVedEncOutArgs);
    // The release result is kept until the codec's own result has been looked at, because a codec
    // error takes precedence. A failed release fails the call even when the encoding went well.
    const OMX_ERRORTYPE eRelease = _OMX_VidCompReleaseCodecResources(pRM, p->nTraceGroup);
    INF(p, "BytesGenerated=%d", (int)p->tVedEncOutArgs.bytesProduced);
    INF(p, "freed ID=%d", (int)p->tVedEncOutArgs.releasedIds[0]);
    INF(p, "Frame Type=%d", (int)p->tVedEncOutArgs.frameKind);
    // Only -1 counts as a failure. The cause is then in extendedError, which is turned into an OMX
    // error and reported.
    if (nRet == -1) {
        ERR(p, "Got error from the Codec Process call");
        OMX_ERRORTYPE e = _OMX_H264VE_ReportExtendedError((OMX_U32)p->tVedEncOutArgs.extendedError, p->nInstance,
                                                          p->nTraceGroup);
        return fail("eError == OMX_ErrorNone", e, "eError");
    }
    return eRelease;
}

// The stream headers, handed to the client on the next output buffer as
// codec configuration.
OMX_ERRORTYPE codec_config(OMX_HANDLETYPE hComponent, OMX_H264VE_PVTTYPE* p) {
    // Headers go through the same parameter update and process call as frames. The update sets
    // headerMode to 1 while bCodecConfigPending is up, and the separate header frame ID keeps this
    // call apart from the slot IDs.
    static const videnc::HeaderSteps<OMX_H264VE_PVTTYPE> kSteps = {
        _OMX_SetH264CodecDynamicParams, process, OMX_H264VE_CONFIG_DATA_SIZE, OMX_H264VE_HEADER_FRAME_ID, false, false};
    return videnc::codec_config(hComponent, p, kOut, kSteps);
}

// The frame's two planes by their address views, W x H the dynamic frame
// size; a page-mode chroma plane begins A rows below the luma plane.
OMX_ERRORTYPE describe_input(OMX_HANDLETYPE hComponent, OMX_H264VE_PVTTYPE* p, OMX_DIO_HeaderCopy* pIn) {
    const OMX_S32 W = p->tVedEncDynParams.videnc2DynamicParams.frameWidth;
    const OMX_S32 H = p->tVedEncDynParams.videnc2DynamicParams.frameHeight;
    const OMX_U32 A = p->t2DBufferAllocParams.nHeight;
    OMX_ERRORTYPE e = videnc::describe_planes(
        hComponent, p, pIn, kIn, W, H, "only NV12 is supproted currently; wrong param from Codec",
        [](const videnc::InputGeometry& g, const MFI_SingleBufDesc& luma) { return luma.buf + (size_t)g.S * g.A; });
    if (e != OMX_ErrorNone) return e;
    VIDENC2_FrameBufDesc& d = p->tVedEncInBufs;
    // Offsets in rows to the second field, luma first and then chroma, which has half as many
    // rows. Without stereo, an allocated height of 1088 gives 544 and 272. With stereo the second
    // picture follows a whole first one, so a frame height of 1080 gives 1080 and 540.
    if (p->bBothFieldsInOneBuffer) {
        d.secondFieldOffsetWidth[0] = d.secondFieldOffsetWidth[1] = 0;
        const bool bStereo = p->tVedEncStaticParams.stereoInfo.stereoInfoPreset != 0;
        d.secondFieldOffsetHeight[0] = bStereo ? H : (OMX_S32)(A / 2);
        d.secondFieldOffsetHeight[1] = bStereo ? H / 2 : (OMX_S32)(A / 4);
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE prepare_output(OMX_HANDLETYPE hComponent, OMX_H264VE_PVTTYPE* p, OMX_DIO_HeaderCopy* pOut,
                             bool bDraining) {
    // The parameter update is passed in as a function, so the shared code can deliver pending
    // settings to the codec before the frame is processed.
    return videnc::prepare_output(hComponent, p, pOut, bDraining, _OMX_SetH264CodecDynamicParams, "H264E");
}

// The call's results back to the client. *pOutUsed says whether the
// output buffer left (sent or put back).
OMX_ERRORTYPE map_results(OMX_HANDLETYPE hComponent, OMX_H264VE_PVTTYPE* p, OMX_DIO_HeaderCopy* pOut,
                          OMX_DIO_HeaderCopy* pHanded) {
    const OMX_S32 R = p->tVedEncOutArgs.releasedIds[0];
    const OMX_S32 B = p->tVedEncOutArgs.bytesProduced;
    // The tests depend on their order: R is compared with the slot count before it indexes the
    // array. The bInUse test rejects an ID whose slot is not occupied, such as one released twice.
    // IDs are slot + 1, so a released ID of 3 means slot 2.
    const bool bKnown = R > 0 && (OMX_U32)R <= num_slots(p) && p->pCodecInBufferArray[R - 1].bInUse == 1;
    // An ID of 0 is the normal answer for "no frame released" and is not logged.
    if (R != 0 && !bKnown) ERR(p, "released ID %d is not a frame of this component; ignored", (int)R);
    if (!bKnown) {
        // No frame and no bytes: the codec has kept the input for later. The output buffer returns
        // to its queue and serves the next round, so the client sees nothing of this call.
        if (B <= 0) {
            TRC(p, "codec locked the buffer so do the DIO_Cancel for the outputbuffer");
            TRC(p, "bytes generated is Zero & retain the output buffers via DIO_Cancel");
            p->tBase.fpDioCancel(hComponent, kOut, pOut);
            return OMX_ErrorNone;
        }
        hdr(pOut).nOffset = 0;
        hdr(pOut).nFilledLen = (OMX_U32)B;
        // During the drain, bytes that come without a released frame are taken as the
        // end-of-sequence unit when the creation record asks for one, and so this buffer carries
        // EOS.
        if (p->bEosDraining && p->tVedEncStaticParams.nalUnitControl.nalMaskEndOfSequence != 0) {
            mark_eos_sent(p, pOut);
        } else {
            // Bytes without a released frame: they still reach the client,
            // with the time stamp of the frame handed in this call.
            ERR(p, "***********something gone wrong***********");
            // pHanded is null in a drain round, where no frame was handed in and there is no time
            // stamp to copy.
            if (pHanded != nullptr) hdr(pOut).nTimeStamp = hdr(pHanded).nTimeStamp;
        }
        p->tBase.fpDioSend(hComponent, kOut, pOut);
        return OMX_ErrorNone;
    }
    TRC(p, "Codec freed input buffer with ID =%d", (int)R);
    videnc::return_released_frame(hComponent, p, p->pCodecInBufferArray[R - 1], pOut);
    // With EOS pending, the output of the last held frame carries the flag, provided no
    // end-of-sequence unit is still to come. The count is taken after the frame's return, so it
    // covers the frames the codec has left.
    if (p->bEosPending) {
        OMX_U32 n = 0;
        _OMX_H264VE_GetNumLockedInBuffers(hComponent, &n);
        if (n == 0 && p->bEndOfSequenceNal == 0) mark_eos_sent(p, pOut);
    }
    const OMX_S32 kind = p->tVedEncOutArgs.frameKind;
    // Frame kinds 0 and 3 are marked as sync frames. The flag is added with |= because EOS or
    // other flags may already be in nFlags.
    if (kind == 0 || kind == 3) hdr(pOut).nFlags |= OMX_BUFFERFLAG_SYNCFRAME;
    hdr(pOut).nOffset = 0;
    // The buffer is sent even when the released frame produced no bytes, with a length of 0, so
    // each released frame still has its output.
    hdr(pOut).nFilledLen = B > 0 ? (OMX_U32)B : 0;
    TRC(p, "Send the output buffers Back to the Client");
    p->tBase.fpDioSend(hComponent, kOut, pOut);
    return OMX_ErrorNone;
}

// The stream ended on an output buffer.
OMX_ERRORTYPE notify_eos(OMX_HANDLETYPE hComponent, OMX_H264VE_PVTTYPE* p) {
    TRC(p, "Notify EOS");
    // The reset comes before the event, so a client that reacts to EOS with new input finds a
    // codec ready for a new stream. If the reset fails, no event is sent and the EOS flags stay as
    // they are.
    if (p->bCodecCreated) {
        TRC(p, "Call Codec_RESET ");
        OMX_S32 nRet = 0;
        H264ENC_DynParams tDyn;
        // The codec works on a copy of the dynamic record, so the call needs no hold of the mutex
        // while it runs.
        snapshot_dyn(p, &tDyn);
        OMX_ERRORTYPE e =
            _OMX_H264VE_CodecControl(p->pVidEncHandle, MFI_RESET, &tDyn, &p->tVedEncStatus, hComponent, &nRet);
        if (nRet != 0 || e != OMX_ErrorNone) return control_failed(p, e, nRet, true, "Codec_RESET");
    }
    p->tBase.fpEventReport(hComponent, OMX_EventBufferFlag, kOut, OMX_BUFFERFLAG_EOS, nullptr);
    // With the drain flag down, rounds take input again.
    p->bEosDraining = 0;
    p->bEosSent = 0;
    restart_stream(p, true);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE flush_codec(OMX_HANDLETYPE hComponent, OMX_H264VE_PVTTYPE* p) {
    TRC(p, "Call CodecFlush ");
    OMX_S32 nRet = 0;
    H264ENC_DynParams tDyn;
    snapshot_dyn(p, &tDyn);
    OMX_ERRORTYPE e =
        _OMX_H264VE_CodecControl(p->pVidEncHandle, MFI_FLUSH, &tDyn, &p->tVedEncStatus, hComponent, &nRet);
    if (nRet == -1) {
        TRC(p, "Got error from the CodecControl call");
        e = _OMX_H264VE_ReportExtendedError((OMX_U32)p->tVedEncStatus.videnc2Status.extendedError, p->nInstance,
                                            p->nTraceGroup);
    }
    if (e != OMX_ErrorNone) return fail("eError == OMX_ErrorNone", e, "eError");
    // Raised only after the flush succeeded. From here DataNotify runs rounds on output buffers
    // alone, and round takes no further input until notify_eos lowers the flag.
    p->bEosDraining = 1;
    return OMX_ErrorNone;
}

// One round of the pairing loop; pOut is the call's output record. On a
// failure the dequeued output goes back to the front of its queue, so that
// a flush or a return to Idle completes with every buffer returned.
OMX_ERRORTYPE round(OMX_HANDLETYPE hComponent, OMX_H264VE_PVTTYPE* p, OMX_DIO_HeaderCopy* pOut, bool* pFlushDue) {
    memset(pOut, 0, kHeaderRecordSize);
    if (p->tBase.fpDioDequeue(hComponent, kOut, pOut) != OMX_ErrorNone)
        return fail("(eError == OMX_ErrorNone)", OMX_ErrorInsufficientResources, "OMX_ErrorInsufficientResources");
    // Says who owns the output buffer. It becomes false as soon as the buffer is sent or
    // cancelled, and the failure exit cancels only a buffer still held, so none is given back
    // twice.
    bool bOutHeld = true;
    OMX_ERRORTYPE e = OMX_ErrorNone;
    OMX_DIO_HeaderCopy* pHanded = nullptr;
    // Input queued behind the EOS buffer waits while the drain runs, because it belongs to the
    // next stream.
    if (!p->bEosDraining) {
        OMX_S32 slot = -1;
        e = _OMX_H264VE_GetFreeInBufIndex(hComponent, &slot);
        // Both tests are needed: a full slot array is reported as index -1 with OMX_ErrorNone.
        if (slot == -1 || e != OMX_ErrorNone) {
            e = fail("((InBufferHdrIndex!=-1)&&(eError == OMX_ErrorNone))", OMX_ErrorInsufficientResources,
                     "OMX_ErrorInsufficientResources");
        } else {
            OMX_H264VE_InBufEntry& entry = p->pCodecInBufferArray[slot];
            memset(entry.pbuffhdr, 0, kHeaderRecordSize);
            if (p->tBase.fpDioDequeue(hComponent, kIn, entry.pbuffhdr) != OMX_ErrorNone) {
                // The slot was taken before the dequeue, so a path that does not hand a frame to
                // the codec must free it. Otherwise it would count as a held frame and the drain
                // would wait for it.
                entry.bInUse = 0;
                e = fail("(eError == OMX_ErrorNone)", OMX_ErrorInsufficientResources,
                         "OMX_ErrorInsufficientResources");
            } else {
                pHanded = entry.pbuffhdr;
                OMX_BUFFERHEADERTYPE& in = hdr(pHanded);
                // The flush is only noted here, since this buffer may carry a last frame that the
                // codec must get first. bEosPending outlives the round, so that map_results can
                // mark the final output.
                if (in.nFlags & OMX_BUFFERFLAG_EOS) {
                    TRC(p, "Buffer with EOS has been Received");
                    p->bEosPending = 1;
                    *pFlushDue = true;
                }
                videnc::attach_pending_mark(p, in);
                // An empty buffer never reaches the codec. It goes straight back to the client and
                // the output returns to its queue. With EOS set, control continues to the flush at
                // the end, and without it the round ends successfully.
                if (in.nFilledLen == 0) {
                    p->tBase.fpDioSend(hComponent, kIn, pHanded);
                    entry.bInUse = 0;
                    p->tBase.fpDioCancel(hComponent, kOut, pOut);
                    bOutHeld = false;
                    if (!*pFlushDue) {
                        ERR(p, "++++++++Input Buffer Sent with no DATA & no EOS flag++++++++++++");
                        return OMX_ErrorNone;
                    }
                } else {
                    e = describe_input(hComponent, p, pHanded);
                    if (e == OMX_ErrorNone) e = prepare_output(hComponent, p, pOut, false);
                    if (e != OMX_ErrorNone) {
                        // The frame was never handed over: back to the client.
                        in.nOffset = 0;
                        p->tBase.fpDioSend(hComponent, kIn, pHanded);
                        entry.bInUse = 0;
                    } else {
                        // The frame's ID is slot + 1, which leaves 0 free to mean "no frame". Slot
                        // 0 travels as ID 1, and map_results subtracts the 1 again.
                        prepare_args(p, slot + 1);
                        // From this call on the codec may hold the frame. A later failure puts
                        // back only the output buffer, and the slot stays in use.
                        e = process(p);
                        if (e == OMX_ErrorNone) e = _OMX_GetStatusAndUpdateParams(hComponent);
                        if (e == OMX_ErrorNone) {
                            e = map_results(hComponent, p, pOut, pHanded);
                            // Every path of map_results sends or cancels the output buffer, so it
                            // is no longer held here.
                            bOutHeld = false;
                        }
                    }
                }
            }
        }
    } else {
        OMX_U32 n = 0;
        _OMX_H264VE_GetNumLockedInBuffers(hComponent, &n);
        // Nothing is held and no end-of-sequence unit is due, so there is nothing to ask the codec
        // for. An empty output buffer takes EOS to the client.
        if (n == 0 && p->bEndOfSequenceNal == 0) {
            hdr(pOut).nOffset = 0;
            hdr(pOut).nFilledLen = 0;
            mark_eos_sent(p, pOut);
            p->tBase.fpDioSend(hComponent, kOut, pOut);
            bOutHeld = false;
        } else {
            // A drain call has no input, so the plane addresses left from the last frame are
            // cleared. The limit of 3 bounds the index whatever numPlanes says.
            for (OMX_S32 i = 0; i < p->tVedEncInBufs.numPlanes && i < 3; ++i) p->tVedEncInBufs.planeDesc[i].buf = nullptr;
            lock(p);
            // Cleared ahead of the call, so a 1 that map_results or the next round finds was
            // raised after this point and not left from an earlier round.
            p->bEndOfSequenceNal = 0;
            unlock(p);
            e = prepare_output(hComponent, p, pOut, true);
            if (e == OMX_ErrorNone) {
                // ID 0 tells the codec that no frame comes with this call, and it releases one of
                // those it holds or writes the closing units.
                prepare_args(p, 0);
                e = process(p);
            }
            if (e == OMX_ErrorNone) e = _OMX_GetStatusAndUpdateParams(hComponent);
            if (e == OMX_ErrorNone) {
                e = map_results(hComponent, p, pOut, nullptr);
                bOutHeld = false;
            }
        }
    }
    if (e != OMX_ErrorNone) {
        if (bOutHeld) p->tBase.fpDioCancel(hComponent, kOut, pOut);
        return e;
    }
    // Runs after the EOS buffer's own frame has been processed. Flushing earlier would start the
    // drain before the codec had seen the stream's last frame.
    if (*pFlushDue) {
        *pFlushDue = false;
        e = flush_codec(hComponent, p);
        if (e != OMX_ErrorNone) return e;
    }
    return OMX_ErrorNone;
}

}  // namespace

extern "C" {

// Runs rounds until one kind of buffer runs out, an error occurs or the stream ends. Headers still
// pending are produced before the first round.
OMX_ERRORTYPE OMX_H264VE_DataNotify(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    OMX_H264VE_PVTTYPE* p = pvt_of(hComponent);
    lock(p);
    const OMX_STATETYPE eState = p->tBase.tCurState;
    unlock(p);
    // A notification in the wrong state or with a port disabled is logged and answered with
    // OMX_ErrorNone. No buffer is dequeued, so the queues stay as they are.
    if (eState != OMX_StateExecuting || !p->tBase.pPortdefs[kIn]->bEnabled || !p->tBase.pPortdefs[kOut]->bEnabled) {
        WAR(p, "!!!!!!!!!!!Incorrect State operation/ ports need to be enabled!!!!!!!!");
        return OMX_ErrorNone;
    }
    OMX_U32 nIn = 0, nOut = 0;
    OMX_ERRORTYPE e = counts(hComponent, p, &nIn, &nOut);
    if (e != OMX_ErrorNone) return e;
    if (locked_flag(p, p->bCodecConfigPending)) {
        // The headers wait until both an input and an output buffer are queued, although they use
        // only an output. bCodecConfigPending stays up, so a later notification tries again.
        if (nIn == 0 || nOut == 0) return OMX_ErrorNone;
        e = codec_config(hComponent, p);
        if (e != OMX_ErrorNone) return e;
        // The headers have used an output buffer, so the counts are read again. With a single
        // output queued, nOut is now 0 and the loop does not start.
        e = counts(hComponent, p, &nIn, &nOut);
        if (e != OMX_ErrorNone) return e;
    }
    OMX_DIO_HeaderCopy* pOut = nullptr;
    bool bFlushDue = false;
    // A normal round needs one buffer of each kind, so 3 inputs and 2 outputs allow two rounds
    // when both outputs are sent. A drain round needs only an output.
    while ((nIn > 0 && nOut > 0) || (p->bEosDraining && nOut > 0)) {
        TRC(p, "Both Input & Output Buffers are available so can start Processing Data .....or......... EOS case");
        // Allocated at the first round and reused by the later ones, so a notification with
        // nothing to do allocates nothing. The loop is left by break and not by return, so that
        // the one free below is reached.
        if (pOut == nullptr) {
            pOut = static_cast<OMX_DIO_HeaderCopy*>(VKMM_OSAL_Malloc(kHeaderRecordSize, 1, 0, 0, nullptr));
            if (pOut == nullptr)
                return fail("pOutBufHeader != NULL", OMX_ErrorInsufficientResources, "OMX_ErrorInsufficientResources");
        }
        e = round(hComponent, p, pOut, &bFlushDue);
        if (e != OMX_ErrorNone) break;
        if (p->bEosSent) {
            e = notify_eos(hComponent, p);
            break;
        }
        // Counted afresh because a round does not always use up a pair. When the codec keeps the
        // frame and writes nothing, the output goes back to its queue: nIn falls by one while nOut
        // stays.
        counts(hComponent, p, &nIn, &nOut);
    }
    if (pOut != nullptr) VKMM_OSAL_Free(pOut);
    return e;
}

// Sends the dynamic record to the codec. It takes the record and lowers the change flags under the
// mutex, calls the codec outside it, and raises the flags again if the codec refuses.
OMX_ERRORTYPE _OMX_SetH264CodecDynamicParams(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("(hComponent != NULL)");
    OMX_H264VE_PVTTYPE* p = pvt_of(hComponent);
    H264ENC_DynParams& d = p->tVedEncDynParams;
    p->tVedEncStatus.videnc2Status.size = kStatusSize;
    TRC(p, "Update Presets");
    // One hold: the presets, the flags and the copy the codec gets. A
    // configuration call after it raises the flags again, so nothing it
    // writes is lost; one before it is in the copy whole.
    lock(p);
    d.videnc2DynamicParams.size = kDynSize;
    // Remembered because the flags are cleared below, and the failure path must raise exactly
    // those that were up.
    const bool bRc = p->bRateControlChanged, bSr = p->bSearchRangeChanged, bSl = p->bSliceSettingsChanged;
    if (p->bCodecConfigPending) d.videnc2DynamicParams.headerMode = 1;
    // Preset 1 marks a group whose values changed and 2 one that did not. A QP change alone gives
    // rate control 1 and inter coding and slices 2.
    d.rateControl.rcGroupPreset = bRc ? 1 : 2;
    d.interCoding.interGroupPreset = bSr ? 1 : 2;
    d.sliceCoding.sliceGroupPreset = bSl ? 1 : 2;
    p->bRateControlChanged = p->bSearchRangeChanged = p->bSliceSettingsChanged = 0;
    p->bDynParamsChanged = 0;
    H264ENC_DynParams tDyn = d;
    // A forced intra frame goes to the codec once: the record asks for no
    // forced frame again after this update.
    const bool bForced = d.videnc2DynamicParams.frameForce == 3;
    if (bForced) d.videnc2DynamicParams.frameForce = -1;
    unlock(p);
    OMX_S32 nRet = 0;
    // The mutex is free during the call, so SetConfig may write the record meanwhile. The codec
    // reads tDyn and does not see a half-written change.
    OMX_ERRORTYPE e =
        _OMX_H264VE_CodecControl(p->pVidEncHandle, MFI_SETPARAMS, &tDyn, &p->tVedEncStatus, hComponent, &nRet);
    if (nRet == -1) {
        TRC(p, "Got error from the CodecControl call");
        e = _OMX_H264VE_ReportExtendedError((OMX_U32)p->tVedEncStatus.videnc2Status.extendedError, p->nInstance,
                                            p->nTraceGroup);
    }
    if (e != OMX_ErrorNone) {
        // Not delivered: the update is still owed.
        lock(p);
        p->bDynParamsChanged = 1;
        if (bRc) p->bRateControlChanged = 1;
        if (bSr) p->bSearchRangeChanged = 1;
        if (bSl) p->bSliceSettingsChanged = 1;
        // The forced frame cleared above is asked for again, so a failed update does not lose the
        // client's request.
        if (bForced && d.videnc2DynamicParams.frameForce == -1) d.videnc2DynamicParams.frameForce = 3;
        unlock(p);
        return fail("eError == OMX_ErrorNone", e, "eError");
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE _OMX_GetStatusAndUpdateParams(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("(hComponent != NULL)");
    OMX_H264VE_PVTTYPE* p = pvt_of(hComponent);
    lock(p);
    // The state is noted before the codec call and handed to copy_back_static, which uses it to
    // decide which groups to take.
    const OMX_STATETYPE eState = p->tBase.tCurState;
    unlock(p);
    if (eState == OMX_StateInvalid)
        return fail("tState!= OMX_StateInvalid", OMX_ErrorIncorrectStateOperation, "OMX_ErrorIncorrectStateOperation");
    p->tVedEncStatus.videnc2Status.size = kStatusSize;
    // The control call takes a dynamic record as well as the status. It gets a copy, as in the
    // other control calls.
    H264ENC_DynParams tDyn;
    snapshot_dyn(p, &tDyn);
    OMX_S32 nRet = 0;
    OMX_ERRORTYPE e =
        _OMX_H264VE_CodecControl(p->pVidEncHandle, MFI_GETSTATUS, &tDyn, &p->tVedEncStatus, hComponent, &nRet);
    if (nRet == -1) {
        TRC(p, "Got error from the Codec GetStatus call");
        e = _OMX_H264VE_ReportExtendedError((OMX_U32)p->tVedEncStatus.videnc2Status.extendedError, p->nInstance,
                                            p->nTraceGroup);
    }
    if (e != OMX_ErrorNone) return fail("eError == OMX_ErrorNone", e, "eError");
    // The values the codec uses, so that the parameters report them. A
    // record a parameter or configuration call changed since the codec
    // last had it keeps the client's values: they are the ones the codec
    // gets next.
    lock(p);
    const bool bKeepStatic = p->bCreateParamsChanged != 0, bKeepDynamic = p->bDynParamsChanged != 0;
    if (!bKeepStatic) copy_back_static(p, eState);
    if (!bKeepDynamic) copy_back_dynamic(p);
    unlock(p);
    return OMX_ErrorNone;
}

}  // extern "C"

namespace {

// Single fields are copied by name and whole groups by byte range. The ranges are right only while
// the status's group bytes have the same layout as the creation record, so changing a group there
// means changing both.
void copy_back_static(OMX_H264VE_PVTTYPE* p, OMX_STATETYPE eState) {
    const H264ENC_Status& st = p->tVedEncStatus;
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
    // The groups by their place in the creation record (the status holds
    // its bytes 84 to 251).
    auto* s = reinterpret_cast<uint8_t*>(&p->tVedEncStaticParams);
    // Turns an offset in the creation record into an address in st.groups, whose first byte stands
    // for rateControl. With rateControl at 84, a group at offset 100 is found at st.groups + 16.
    // Offsets below rateControl are not valid here.
    auto from = [&](size_t nOffset) { return st.groups + (nOffset - offsetof(H264ENC_CreateParams, rateControl)); };
    auto copy_static = [&](size_t nOffset, size_t nBytes) { memcpy(s + nOffset, from(nOffset), nBytes); };
    copy_static(offsetof(H264ENC_CreateParams, intraCoding), sizeof(H264ENC_IntraCodingGroup));
    copy_static(offsetof(H264ENC_CreateParams, nalUnitControl), sizeof(H264ENC_NalControlGroup));
    copy_static(offsetof(H264ENC_CreateParams, loopFilter), sizeof(H264ENC_LoopFilterGroup));
    copy_static(offsetof(H264ENC_CreateParams, fmoCoding), sizeof(H264ENC_FmoCodingGroup));
    copy_static(offsetof(H264ENC_CreateParams, vuiCoding), sizeof(H264ENC_VuiCodingGroup));
    copy_static(offsetof(H264ENC_CreateParams, stereoInfo), sizeof(H264ENC_StereoInfoGroup));
    // The + 1 also takes the single byte that follows the framePacking group.
    copy_static(offsetof(H264ENC_CreateParams, framePacking), sizeof(H264ENC_FramePackingGroup) + 1);
    // One copy covers everything from fieldCodingMode up to tailReserved, which itself is left
    // out.
    copy_static(offsetof(H264ENC_CreateParams, fieldCodingMode),
                offsetof(H264ENC_CreateParams, tailReserved) - offsetof(H264ENC_CreateParams, fieldCodingMode));
    // These three groups also exist in the dynamic record. After Idle, later values go there
    // through copy_back_dynamic, and the creation record keeps its own.
    if (eState == OMX_StateLoaded || eState == OMX_StateIdle) {
        // The copy of the rate control group overwrites its preset too, so the component's value
        // is saved first and put back after.
        const uint8_t kSp = p->tVedEncStaticParams.rateControl.rcGroupPreset;
        copy_static(offsetof(H264ENC_CreateParams, rateControl), sizeof(H264ENC_RateControlGroup));
        copy_static(offsetof(H264ENC_CreateParams, interCoding), sizeof(H264ENC_InterCodingGroup));
        copy_static(offsetof(H264ENC_CreateParams, sliceCoding), sizeof(H264ENC_SliceCodingGroup));
        p->tVedEncStaticParams.rateControl.rcGroupPreset = kSp;
    }
}

void copy_back_dynamic(OMX_H264VE_PVTTYPE* p) {
    const H264ENC_Status& st = p->tVedEncStatus;
    // The dynamic groups have the same types as those of the creation record, so the creation
    // record's offsets locate them in the status as well.
    auto from = [&](size_t nOffset) { return st.groups + (nOffset - offsetof(H264ENC_CreateParams, rateControl)); };
    H264ENC_DynParams& d = p->tVedEncDynParams;
    // The callbacks and their argument stay the component's.
    const VIDENC2_DynParams keep = d.videnc2DynamicParams;
    // The whole structure is replaced, then the fields the component owns are restored one by one.
    // A new field that must not follow the codec has to be added to that list.
    d.videnc2DynamicParams = st.dynParams;
    d.videnc2DynamicParams.size = kDynSize;
    d.videnc2DynamicParams.getBufferCallback = keep.getBufferCallback;
    d.videnc2DynamicParams.getBufferArg = keep.getBufferArg;
    d.videnc2DynamicParams.putDataCallback = keep.putDataCallback;
    d.videnc2DynamicParams.putDataArg = keep.putDataArg;
    d.videnc2DynamicParams.getDataCallback = keep.getDataCallback;
    d.videnc2DynamicParams.getDataArg = keep.getDataArg;
    // A forced frame and the header request are the component's own: the
    // codec's copies would ask for them again with the next update (a
    // header-only call in place of a frame).
    d.videnc2DynamicParams.frameForce = keep.frameForce;
    d.videnc2DynamicParams.headerMode = keep.headerMode;
    // The three presets are the component's marks for the next update. The copies below replace
    // whole groups, so the marks are saved here and restored afterwards.
    const uint8_t kRcPreset = d.rateControl.rcGroupPreset, kInterPreset = d.interCoding.interGroupPreset,
                  kSlicePreset = d.sliceCoding.sliceGroupPreset;
    memcpy(&d.rateControl, from(offsetof(H264ENC_CreateParams, rateControl)), sizeof d.rateControl);
    memcpy(&d.interCoding, from(offsetof(H264ENC_CreateParams, interCoding)), sizeof d.interCoding);
    memcpy(&d.sliceCoding, from(offsetof(H264ENC_CreateParams, sliceCoding)), sizeof d.sliceCoding);
    d.rateControl.rcGroupPreset = kRcPreset;
    d.interCoding.interGroupPreset = kInterPreset;
    d.sliceCoding.sliceGroupPreset = kSlicePreset;
}

}  // namespace

extern "C" {

OMX_ERRORTYPE _OMX_H264VE_GetFreeInBufIndex(OMX_HANDLETYPE hComponent, OMX_S32* pIndex) {
    // The index is set before the arguments are checked, so a failed call also leaves -1. Callers
    // must test the index as well as the result.
    if (pIndex != nullptr) *pIndex = -1;
    if (hComponent == nullptr || pIndex == nullptr) return bad_parameter("(hComponent != NULL)");
    *pIndex = videnc::take_free_slot(pvt_of(hComponent));
    return OMX_ErrorNone;
}

// The drain depends on this count: map_results and round compare it with 0 to decide whether EOS
// can leave on the current output buffer.
OMX_ERRORTYPE _OMX_H264VE_GetNumLockedInBuffers(OMX_HANDLETYPE hComponent, OMX_U32* pCount) {
    if (hComponent == nullptr || pCount == nullptr) return bad_parameter("(hComponent != NULL)");
    *pCount = videnc::locked_slots(pvt_of(hComponent));
    return OMX_ErrorNone;
}

OMX_S32 _OMX_H264VE_GetParqetContainer(OMX_U32 nAddress) {
    // The mask keeps the top five bits, so each case covers a window of 128 MB. 0x6A000000 becomes
    // 0x68000000 and yields 2, while 0x80000000 matches no window and yields -1.
    switch (nAddress & 0xF8000000u) {
    case 0x60000000u: return 1;
    case 0x68000000u: return 2;
    case 0x70000000u: return 3;
    case 0x78000000u: return 4;
    default: return -1;
    }
}

// Callback for a codec that asks for more output space. The handle is the component's own, as
// pvt_of and the event report use it directly.
void _OMX_H264VE_DataSyncGetBuffer(VIDENC2_DataSyncHandle dataSyncHandle, void* dataSyncDesc) {
    if (dataSyncHandle == nullptr) {
        bad_parameter("(dataSyncHandle != NULL)");
        return;
    }
    OMX_H264VE_PVTTYPE* p = pvt_of(dataSyncHandle);
    if (p == nullptr) {
        bad_parameter("(pH264VEComPvt != NULL)");
        return;
    }
    // The client learns of the overflow as an error event. The callback returns nothing, so it has
    // no result through which to tell the codec.
    OMX_ERRORTYPE e = p->tBase.fpEventReport(dataSyncHandle, OMX_EventError, (OMX_U32)OMX_ErrorOverflow, 0, nullptr);
    if (e != OMX_ErrorNone) {
        fail("eError == OMX_ErrorNone", e, "eError");
    } else if (dataSyncDesc != nullptr) {
        // No further buffer: the codec gets none.
        auto* w = static_cast<int32_t*>(dataSyncDesc);
        w[2] = 0;
        w[3] = 0;
    }
    ERR(p, "output buffer overflow has happend");
}

}  // extern "C"
