// The H.264 encoder's command hook: the codec and the four resource handles
// follow the states (made at Loaded to Idle, deleted at Idle to Loaded),
// processor performance and bandwidth are held while executing, and flush,
// input-port disable and the return to Idle flush and reset the codec and
// hand back the frames it holds.
#define VKMM_OSAL_TRACE_FILE "omx_h264_enc/src/h264venc_command"

#include "h264venc_internal.h"
#include "resource_manager.h"
#include "videnc_command.h"

using namespace h264venc;

namespace {

// The prefix is joined to fmt by literal concatenation, so fmt must be a string literal. With no
// further arguments, ## drops the comma before __VA_ARGS__.
#define TRC(p, fmt, ...) VKMM_OSAL_TRACE_TRC((p)->nTraceGroup, "[Instance %d]:" fmt, (int)(p)->nInstance, ##__VA_ARGS__)
#define ERR(p, fmt, ...) VKMM_OSAL_TRACE_ERR((p)->nTraceGroup, "[Instance %d]:" fmt, (int)(p)->nInstance, ##__VA_ARGS__)

using videnc::complete;
using videnc::delete_codec;
using videnc::insufficient;

OMX_ERRORTYPE requests_on(OMX_HANDLETYPE hComponent, OMX_H264VE_PVTTYPE* p, bool bDeleteOnFail) {
    return videnc::requests_on(hComponent, p, H264ENC, bDeleteOnFail);
}
bool delete_handles(OMX_HANDLETYPE hComponent, OMX_H264VE_PVTTYPE* p, const bool* pOnly = nullptr) {
    return videnc::delete_handles(hComponent, p, H264ENC, pOnly);
}

// The reset (2) or flush (4) command, its failure explained.
OMX_ERRORTYPE codec_command(OMX_HANDLETYPE hComponent, OMX_H264VE_PVTTYPE* p, OMX_U32 nCmd) {
    // Only the trace and error texts depend on this: a command other than MFI_RESET is reported as
    // a flush, while nCmd goes to the codec unchanged.
    const bool bReset = nCmd == MFI_RESET;
    if (bReset)
        TRC(p, "Call Codec_RESET ");
    else
        TRC(p, "Call CodecFlush ");
    // Starts at 0 because _OMX_H264VE_CodecControl leaves it untouched when the codec was not
    // called. In that case eError alone carries the failure, so the test below needs both values.
    OMX_S32 nRet = 0;
    H264ENC_DynParams tDyn;
    snapshot_dyn(p, &tDyn);
    OMX_ERRORTYPE eError = _OMX_H264VE_CodecControl(p->pVidEncHandle, nCmd, &tDyn, &p->tVedEncStatus, hComponent, &nRet);
    if (nRet == 0 && eError == OMX_ErrorNone) return OMX_ErrorNone;
    return control_failed(p, eError, nRet, true, bReset ? "Codec_RESET" : "CodecFlush");
}

OMX_ERRORTYPE loaded_to_idle(OMX_HANDLETYPE hComponent, OMX_H264VE_PVTTYPE* p) {
    return videnc::loaded_to_idle(hComponent, p, H264ENC, _OMX_SetH264EncCodecReady);
}

OMX_ERRORTYPE alloc_in_buffer_array(OMX_H264VE_PVTTYPE* p) {
    return videnc::alloc_in_buffer_array(p, "pH264VEComPvt->pCodecInBufferArray != NULL",
                                         "pH264VEComPvt->pCodecInBufferArray[i].pbuffhdr != NULL");
}

OMX_ERRORTYPE idle_to_running(OMX_HANDLETYPE hComponent, OMX_H264VE_PVTTYPE* p, OMX_U32 nNew) {
    return videnc::idle_to_running(hComponent, p, H264ENC, nNew, alloc_in_buffer_array);
}

// The hooks are the frame hand-back, the flush and reset command, and the stream restart. The
// restart passes true, so the rate-control, search-range and slice groups are marked changed as
// well. The unary + turns the lambda into a plain function pointer.
OMX_ERRORTYPE running_to_idle(OMX_HANDLETYPE hComponent, OMX_H264VE_PVTTYPE* p) {
    return videnc::running_to_idle(hComponent, p, _OMX_H264VE_ReturnLockedInBuffers, codec_command,
                                   +[](OMX_H264VE_PVTTYPE* q) { restart_stream(q, true); });
}

OMX_ERRORTYPE idle_to_loaded(OMX_HANDLETYPE hComponent, OMX_H264VE_PVTTYPE* p, OMX_U32 nNew) {
    if (nNew == OMX_StateInvalid)
        TRC(p, "In OMX_CommandStateSet:Invalid state");
    else
        TRC(p, "In OMX_CommandStateSet:Idle to Loaded");
    // The codec goes before the resource handles. This mirrors the rebuild in port_command, which
    // requests the resources first and makes the codec last.
    delete_codec(p);
    // A move to Invalid clears only the HRD flag here; the stream and port flags below are reset
    // for Loaded alone.
    if (nNew == OMX_StateInvalid) {
        lock(p);
        p->bHRDBufferSizeSet = 0;
        unlock(p);
    }
    // A failure returns before the command is completed and before the Loaded flags are reset, but
    // the codec has already been deleted by then.
    if (!delete_handles(hComponent, p)) return insufficient("eError == OMX_ErrorNone");
    // Back in Loaded, the client's earlier 2D allocation, port definition and HRD size no longer
    // count as set. The dynamic parameters and the codec configuration data are marked to go out
    // again with the next stream.
    if (nNew == OMX_StateLoaded) {
        lock(p);
        p->bDynParamsChanged = 1;
        p->bCodecConfigPending = 1;
        p->b2DBufferAllocParamsSet = 0;
        p->bInPortDefSet = 0;
        p->bHRDBufferSizeSet = 0;
        unlock(p);
    }
    return complete(hComponent, p, OMX_CommandStateSet, nNew);
}

// The table is filled by position. loaded_to_idle and running_to_idle share one signature, as do
// idle_to_loaded and idle_to_running, so swapping either pair would still compile and run the
// wrong step.
OMX_ERRORTYPE state_set(OMX_HANDLETYPE hComponent, OMX_H264VE_PVTTYPE* p, OMX_U32 nNew) {
    static const videnc::StateSteps<OMX_H264VE_PVTTYPE> kSteps = {H264ENC, loaded_to_idle, idle_to_loaded, idle_to_running,
                                                   running_to_idle};
    return videnc::state_set(hComponent, p, nNew, kSteps);
}

bool port_valid(OMX_U32 nParam) {
    return nParam == OMX_H264VE_INPUT_PORT || nParam == OMX_H264VE_OUTPUT_PORT || nParam == OMX_ALL;
}

// Flush and port disable of the input: flush, hand back, reset.
OMX_ERRORTYPE flush_input(OMX_HANDLETYPE hComponent, OMX_H264VE_PVTTYPE* p) {
    return videnc::flush_input(hComponent, p, codec_command);
}

// Both ports share this path, but only the input has codec work. OMX_ALL therefore takes the input
// branch and is completed once, with OMX_ALL as the parameter. An error on the way returns without
// reaching complete.
OMX_ERRORTYPE port_command(OMX_HANDLETYPE hComponent, OMX_H264VE_PVTTYPE* p, OMX_COMMANDTYPE Cmd, OMX_U32 nParam) {
    if (!port_valid(nParam))
        return bad_parameter(
            "((nParam==OMX_H264VE_OUTPUT_PORT)||(nParam==OMX_H264VE_INPUT_PORT)||(nParam==OMX_ALL))");
    if (nParam == OMX_H264VE_OUTPUT_PORT) return complete(hComponent, p, Cmd, nParam);
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    switch (Cmd) {
    case OMX_CommandFlush:
        eError = flush_input(hComponent, p);
        if (eError != OMX_ErrorNone) return eError;
        // The restart follows a successful flush and passes false, so the flags of the
        // rate-control, search-range and slice groups stay as they are.
        restart_stream(p, false);
        break;
    case OMX_CommandPortDisable:
        // This has to come before free_in_buffer_array below: the slots hold the headers of the
        // frames that the flush hands back.
        eError = flush_input(hComponent, p);
        if (eError != OMX_ErrorNone) return eError;
        p->bInputPortDisabled = 1;
        // Every slot is free again; the slots follow the buffer count the
        // port is enabled with, so they are made again at the enable.
        free_in_buffer_array(p);
        restart_stream(p, false);
        // restart_stream takes the lock itself, so it runs before this hold.
        // recompute_end_of_sequence is called with the lock held, here and in restart_stream.
        lock(p);
        p->b2DBufferAllocParamsSet = 0;
        p->bInPortDefSet = 0;
        p->bHRDBufferSizeSet = 0;
        recompute_end_of_sequence(p);
        unlock(p);
        break;
    default: {  // enable
        lock(p);
        // The codec is rebuilt only if creation parameters changed while a codec exists and the
        // input port was really disabled. An enable with unchanged parameters keeps the present
        // codec.
        const bool bRecreate = p->bCreateParamsChanged && p->bCodecCreated && p->bInputPortDisabled;
        unlock(p);
        if (bRecreate) {
            delete_codec(p);
            eError = requests_on(hComponent, p, true);
            if (eError != OMX_ErrorNone) return eError;
            eError = _OMX_SetH264EncCodecReady(hComponent);
            if (eError != OMX_ErrorNone) return fail("eError == OMX_ErrorNone", eError, "eError");
        }
        // Reached only when no rebuild was needed or the rebuild succeeded; a failed one leaves
        // the port marked disabled.
        p->bInputPortDisabled = 0;
        // In these states no idle_to_running will follow to make the slots that the disable freed,
        // so they are made here. In Idle they wait for that transition.
        if (p->tBase.tCurState == OMX_StateExecuting || p->tBase.tCurState == OMX_StatePause) {
            eError = alloc_in_buffer_array(p);
            if (eError != OMX_ErrorNone) return eError;
        }
        break;
    }
    }
    return complete(hComponent, p, Cmd, nParam);
}

}  // namespace

namespace h264venc {

void free_in_buffer_array(OMX_H264VE_PVTTYPE* p) { videnc::free_in_buffer_array(p); }

// Only marks state and calls no codec: header mode 1, dynamic parameters changed, configuration
// data pending. bGroupsToo also marks the three parameter groups and recomputes the
// end-of-sequence setting. It takes the lock, so call it without holding it.
void restart_stream(OMX_H264VE_PVTTYPE* p, bool bGroupsToo) {
    lock(p);
    p->tVedEncDynParams.videnc2DynamicParams.headerMode = 1;
    p->bDynParamsChanged = 1;
    p->bCodecConfigPending = 1;
    if (bGroupsToo) {
        p->bRateControlChanged = p->bSearchRangeChanged = p->bSliceSettingsChanged = 1;
        recompute_end_of_sequence(p);
    }
    unlock(p);
}

}  // namespace h264venc

extern "C" {

OMX_ERRORTYPE OMX_H264VE_CommandNotify(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam, OMX_PTR pCmdData) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    return videnc::command_notify(hComponent, pvt_of(hComponent), Cmd, nParam, pCmdData, state_set, port_command);
}

// Makes the codec and brings the component in line with it. The steps are chained through eError,
// so the first failure skips the rest. Their order matters: the buffer descriptors are built from
// the status record that MFI_GETBUFINFO fills.
OMX_ERRORTYPE _OMX_SetH264EncCodecReady(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("(hComponent != NULL)");
    OMX_H264VE_PVTTYPE* p = pvt_of(hComponent);
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    lock(p);
    const bool bHrdSet = p->bHRDBufferSizeSet != 0;
    // Without a size set by the client, the HRD buffer follows the target bit rate: 64000 gives
    // 64000 bits, or 32000 when rcMethod is 1. The flag stays clear, so the next creation derives
    // the size again from the bit rate then in force.
    if (!bHrdSet) {
        OMX_S32 h = p->tVedEncDynParams.videnc2DynamicParams.bitrateTarget;
        if ((int8_t)p->tVedEncStaticParams.rateControl.rcMethod == 1) h /= 2;
        p->tVedEncStaticParams.rateControl.hrdBufferBits = h;
        p->tVedEncStaticParams.rateControl.hrdInitialFill = h;
        p->tVedEncDynParams.rateControl.hrdBufferBits = h;
        p->tVedEncStaticParams.rateControl.rcGroupPreset = 1;
        p->tVedEncDynParams.rateControl.rcGroupPreset = 1;
    }
    // The codec is made from a copy taken in the same hold, so that a
    // parameter call cannot change the record while the codec reads it.
    H264ENC_CreateParams tCreate = p->tVedEncStaticParams;
    unlock(p);
    TRC(p, "Create Codec");
    // The cast works because the interface's creation record is the first member of
    // H264ENC_CreateParams.
    p->pVidEncHandle =
        VIDENC2_create(p->hEngine, OMX_H264VE_CODEC_NAME, reinterpret_cast<VIDENC2_CreateParams*>(&tCreate));
    if (p->pVidEncHandle == nullptr) {
        eError = fail("pH264VEComPvt->pVidEncHandle != NULL", OMX_ErrorInsufficientResources,
                      "OMX_ErrorInsufficientResources");
    }
    if (eError == OMX_ErrorNone) {
        lock(p);
        p->bCodecCreated = 1;
        p->bCreateParamsChanged = 0;
        unlock(p);
        // The dynamic parameters go in before the status is read back, so that the component's
        // copy reflects what the codec was given.
        eError = _OMX_SetH264CodecDynamicParams(hComponent);
    }
    if (eError == OMX_ErrorNone) {
        TRC(p, "Update the OMX component params from the Codec Params");
        eError = _OMX_GetStatusAndUpdateParams(hComponent);
    }
    if (eError == OMX_ErrorNone) {
        OMX_S32 nRet = 0;
        H264ENC_DynParams tDyn;
        snapshot_dyn(p, &tDyn);
        eError = _OMX_H264VE_CodecControl(p->pVidEncHandle, MFI_GETBUFINFO, &tDyn, &p->tVedEncStatus,
                                          hComponent, &nRet);
        // The report returns either OMX_ErrorInsufficientResources or OMX_ErrorUndefined, never
        // success, so the descriptors are not built from a failed query.
        if (nRet == -1) {
            TRC(p, "Got error from the Codec GetbufInfo call");
            eError = _OMX_H264VE_ReportExtendedError((OMX_U32)p->tVedEncStatus.videnc2Status.extendedError,
                                                     p->nInstance, p->nTraceGroup);
        }
    }
    if (eError == OMX_ErrorNone) {
        TRC(p, "Update InbufDescriptors");
        eError = _OMX_SetH264BufferDesc(hComponent, OMX_H264VE_INPUT_PORT);
    }
    if (eError == OMX_ErrorNone) {
        TRC(p, "Update OutbufDescriptors");
        eError = _OMX_SetH264BufferDesc(hComponent, OMX_H264VE_OUTPUT_PORT);
    }
    if (eError != OMX_ErrorNone) VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "in fn _OMX_SetH264EncCodecReady");
    return eError;
}

// Fills the descriptor of one port from the status record, so MFI_GETBUFINFO must have run before.
// Each call takes a single port; OMX_ALL ends as OMX_ErrorBadPortIndex.
OMX_ERRORTYPE _OMX_SetH264BufferDesc(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex) {
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    eError = check_record(hComponent, sizeof(OMX_COMPONENTTYPE));
    OMX_H264VE_PVTTYPE* p = pvt_of(hComponent);
    const VIDENC2_CodecStatus& st = p->tVedEncStatus.videnc2Status;
    if (eError == OMX_ErrorNone && nPortIndex == OMX_H264VE_INPUT_PORT) {
        VIDENC2_FrameBufDesc& in = p->tVedEncInBufs;
        in.numPlanes = st.minInBufCount;
        // The codec chooses the plane count, and at most three planes are filled. An answer of two
        // planes, tiled 8-bit and tiled 16-bit, takes two passes through the second branch.
        for (OMX_S32 i = 0; i < in.numPlanes && i < 3; ++i) {
            in.planeDesc[i].memType = (int16_t)(st.inBufMemType[i] & 0xFFFF);
            // Raw memory is described by a byte count alone; for tiled memory the whole size
            // record is copied.
            if (in.planeDesc[i].memType == MFI_MEMTYPE_RAW) {
                TRC(p, "Input Port:Codec is requesting RAW Memory");
                in.planeDesc[i].bufSize.bytes = st.minInBufSize[i].bytes;
            } else {
                TRC(p, "Input Port:Codec is requesting Parqet Memory");
                in.planeDesc[i].bufSize = st.minInBufSize[i];
            }
        }
        TRC(p, "Update the Image,Active region of Codec params");
        const OMX_VIDEO_PORTDEFINITIONTYPE& v = p->tBase.pPortdefs[OMX_H264VE_INPUT_PORT]->format.video;
        const int32_t W = (int32_t)v.nFrameWidth, H = (int32_t)v.nFrameHeight;
        // Both regions start as the full frame: 176 by 144 gives {0, 0, 176, 144}.
        in.imageRegion = {0, 0, W, H};
        in.activeFrameRegion = {0, 0, W, H};
        // One pitch serves both planes, since an NV12 row of interleaved chroma is as many bytes
        // wide as a luma row.
        in.imagePitch[0] = in.imagePitch[1] = v.nStride;
        in.secondFieldOffsetWidth[0] = in.secondFieldOffsetWidth[1] = 0;
        in.secondFieldOffsetHeight[0] = in.secondFieldOffsetHeight[1] = 0;
        in.topFieldFirstFlag = (int32_t)p->bFieldOrderFlag;
        in.contentType = 0;
        in.chromaFormat = 9;
        if (p->tVedEncStaticParams.videnc2Params.contentKind == 1) {
            in.contentType = 1;
            in.dataLayout = 1;
            // With no stereo preset the regions cover half the height, so 144 rows become 72. The
            // width and the pitch stay the same.
            if (p->tVedEncStaticParams.stereoInfo.stereoInfoPreset == 0) {
                in.imageRegion.bottomRightY = H >> 1;
                in.activeFrameRegion.bottomRightY = H >> 1;
            }
        }
    } else if (eError == OMX_ErrorNone && nPortIndex == OMX_H264VE_OUTPUT_PORT) {
        VIDENC2_StreamBufDesc& out = p->tVedEncOutBufs;
        out.numBufs = st.minOutBufCount;
        // Bounded by the descriptor array as well as by the codec's count. Whatever the memory
        // type, only the byte size is taken, as this port gives a one-dimensional byte stream.
        for (OMX_S32 i = 0; i < out.numBufs && i < MFI_MAX_IO_BUFFERS; ++i) {
            out.descs[i].memType = (int16_t)(st.outBufMemType[i] & 0xFFFF);
            if (out.descs[i].memType == MFI_MEMTYPE_RAW)
                TRC(p, "Output Port:Codec is requesting RAW Memory");
            else
                TRC(p, "Output Port: Codec is requesting Parqet Memory");
            out.descs[i].bufSize.bytes = st.minOutBufSize[i].bytes;
        }
    } else if (eError == OMX_ErrorNone) {
        eError = OMX_ErrorBadPortIndex;
    }
    if (eError != OMX_ErrorNone) VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "in fn _OMX_SetH264BufferDesc");
    return eError;
}

// Besides being callable from outside, this is the hand-back step that running_to_idle passes on.
OMX_ERRORTYPE _OMX_H264VE_ReturnLockedInBuffers(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("(hComponent != NULL)");
    return videnc::return_locked_in_buffers(hComponent, pvt_of(hComponent));
}

}  // extern "C"
