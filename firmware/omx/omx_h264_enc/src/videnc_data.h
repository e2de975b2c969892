// The data-path steps both video encoder components take in the same way,
// written once over the component's private context P: the queue counts,
// one flag read under the mutex, the arguments of a process call, the
// input's planes in the tiled views, the output's check and descriptor, and
// the return of a released frame (its mark passed on) with the output its
// bytes went into.
#pragma once

#include <string.h>

#include "h264venc_internal.h"
#include "videnc_command.h"

namespace videnc {

inline OMX_BUFFERHEADERTYPE& hdr(OMX_DIO_HeaderCopy* r) { return r->sHeader; }

template <class P>
OMX_U32 locked_flag(P* p, const OMX_U32& f) {
    lock(p);
    const OMX_U32 v = f;
    unlock(p);
    return v;
}

// The buffers queued on the input (0) and output (1) ports.
template <class P>
OMX_ERRORTYPE counts(OMX_HANDLETYPE hComponent, P* p, OMX_U32* pIn, OMX_U32* pOut) {
    OMX_ERRORTYPE e = p->tBase.fpDioGetCount(hComponent, 0, pIn);
    if (e != OMX_ErrorNone && e != (OMX_ERRORTYPE)OMX_VK_WarningEosReceived)
        return h264venc::fail("((eError == OMX_ErrorNone)||(eError==OMX_VK_WarningEosReceived))",
                              OMX_ErrorInsufficientResources, "OMX_ErrorInsufficientResources");
    e = p->tBase.fpDioGetCount(hComponent, 1, pOut);
    if (e != OMX_ErrorNone)
        return h264venc::fail("(eError == OMX_ErrorNone)", OMX_ErrorInsufficientResources,
                              "OMX_ErrorInsufficientResources");
    return OMX_ErrorNone;
}

// The arguments of one process call, the output arguments cleared so that
// only this call's results are mapped.
template <class P>
void prepare_args(P* p, OMX_S32 nFrameId) {
    p->tVedEncInArgs.size = sizeof(VIDENC2_FrameInArgs);
    p->tVedEncInArgs.frameId = nFrameId;
    p->tVedEncInArgs.encodeControl = 0;
    memset(&p->tVedEncOutArgs, 0, sizeof p->tVedEncOutArgs);
    p->tVedEncOutArgs.size = h264venc::kOutArgsSize;
}

// Plane i (0 luma, 1 chroma) of a W x H frame in the 8-bit or 16-bit tiled
// view at pBase, cropped by the offset's row and column; false for a luma
// plane in the 16-bit view (traced and refused).
template <class P>
bool tiled_plane(P* p, OMX_S32 kind, OMX_S32 i, OMX_U8* pBase, OMX_U32 row, OMX_U32 col, OMX_S32 W, OMX_S32 H,
                 MFI_SingleBufDesc& pl) {
    if (kind == MFI_MEMTYPE_TILED8) {
        pl.memType = MFI_MEMTYPE_TILED8;
        pl.bufSize.tileMem.width = W;
        pl.bufSize.tileMem.height = i == 0 ? H : H / 2;
        pl.buf = reinterpret_cast<int8_t*>(pBase + col + (i == 0 ? row : row / 2) * OMX_H264VE_TILED8_PITCH);
        return true;
    }
    if (i == 0) {
        VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "[Instance %d]:For Luma Tiled 8 bit only supported", (int)p->nInstance);
        h264venc::fail("eContainer == 1", OMX_ErrorUnsupportedSetting, "OMX_ErrorUnsupportedSetting");
        return false;
    }
    pl.memType = MFI_MEMTYPE_TILED16;
    pl.bufSize.tileMem.width = W / 2;
    pl.bufSize.tileMem.height = H / 2;
    pl.buf = reinterpret_cast<int8_t*>(pBase + col + (row / 2) * OMX_H264VE_TILED16_PITCH);
    return true;
}

// The output buffer of a frame's call: one-dimensional (page mode) only,
// described with the input's frame size; cName names the encoder in the
// refusal's traces ("H264E", "MPEG4E").
template <class P>
OMX_ERRORTYPE describe_output(P* p, OMX_DIO_HeaderCopy* pOut, const char* cName) {
    if (p->tVedEncOutBufs.numBufs != 1) {
        VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "[Instance %d]:Encoder Output Buffer is assigned as 2D Buffer",
                            (int)p->nInstance);
        return OMX_ErrorUnsupportedSetting;
    }
    if (_OMX_H264VE_GetParqetContainer((OMX_U32)(uintptr_t)hdr(pOut).pBuffer) != MFI_MEMTYPE_TILEDPAGE) {
        VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "%s Output Buffer is Given as Parqet -2D buffer", cName);
        VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "Provide %s Output Buffer as Parqet -1D buffer", cName);
        return OMX_ErrorUnsupportedSetting;
    }
    const OMX_VIDEO_PORTDEFINITIONTYPE& v = p->tBase.pPortdefs[0]->format.video;
    MFI_SingleBufDesc& o = p->tVedEncOutBufs.descs[0];
    o.memType = MFI_MEMTYPE_TILEDPAGE;
    o.buf = reinterpret_cast<int8_t*>(hdr(pOut).pBuffer);
    o.bufSize.bytes = (int32_t)(v.nFrameWidth * v.nFrameHeight);
    return OMX_ErrorNone;
}

// The frame of slot e back to the client: its time stamp onto the output,
// its mark reported (when this component is the target) or passed on with
// the output, the input returned empty and its slot freed.
template <class P>
void return_released_frame(OMX_HANDLETYPE hComponent, P* p, OMX_H264VE_InBufEntry& e, OMX_DIO_HeaderCopy* pOut) {
    OMX_BUFFERHEADERTYPE& in = hdr(e.pbuffhdr);
    hdr(pOut).nTimeStamp = in.nTimeStamp;
    if (in.hMarkTargetComponent != nullptr) {
        if (in.hMarkTargetComponent == hComponent) {
            p->tBase.fpEventReport(hComponent, OMX_EventMark, 0, 0, in.pMarkData);
        } else {
            hdr(pOut).hMarkTargetComponent = in.hMarkTargetComponent;
            hdr(pOut).pMarkData = in.pMarkData;
        }
        in.hMarkTargetComponent = nullptr;
        in.pMarkData = nullptr;
    }
    in.nFilledLen = 0;
    in.nOffset = 0;
    p->tBase.fpDioSend(hComponent, 0, e.pbuffhdr);
    e.bInUse = 0;
}

// A pending mark goes with the input just taken.
template <class P>
void attach_pending_mark(P* p, OMX_BUFFERHEADERTYPE& in) {
    if (p->tBase.pPendingMark == nullptr) return;
    const OMX_MARKTYPE* pMark = static_cast<const OMX_MARKTYPE*>(p->tBase.pPendingMark);
    in.hMarkTargetComponent = pMark->hMarkTargetComponent;
    in.pMarkData = pMark->pMarkData;
    p->tBase.pPendingMark = nullptr;
}

// Before a frame: the dynamic parameters owed to the codec (not while
// draining) through the component's fnSetDynamic, then the output's
// descriptor.
template <class P>
OMX_ERRORTYPE prepare_output(OMX_HANDLETYPE hComponent, P* p, OMX_DIO_HeaderCopy* pOut, bool bDraining,
                             OMX_ERRORTYPE (*fnSetDynamic)(OMX_HANDLETYPE), const char* cName) {
    if (!bDraining && locked_flag(p, p->bDynParamsChanged)) {
        VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:update the Dynamic params before Process",
                            (int)p->nInstance);
        OMX_ERRORTYPE e = fnSetDynamic(hComponent);
        if (e != OMX_ErrorNone) return h264venc::fail("eError == OMX_ErrorNone", e, "eError");
    }
    return describe_output(p, pOut, cName);
}

// The output that carries the end of stream.
template <class P>
void mark_eos_sent(P* p, OMX_DIO_HeaderCopy* pOut) {
    hdr(pOut).nFlags |= OMX_BUFFERFLAG_EOS;
    p->bEosPending = 0;
    p->bEosSent = 1;
}

}  // namespace videnc
