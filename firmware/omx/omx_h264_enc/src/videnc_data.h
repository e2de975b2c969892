// The data-path steps both video encoder components take in the same way,
// written once over the component's private context P: the queue counts,
// one flag read under the mutex, the arguments of a process call, the
// input's planes in the tiled views, the output's check and descriptor, and
// the return of a released frame (its mark passed on) with the output its
// bytes went into.
#pragma once

#include <string.h>

#include "h264venc_internal.h"
#include "thalos.h"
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

// Where an input frame lies in its buffer: the buffer, the port's stride
// S and frame height, the header's offset O as a row and column of S, and
// A, the height of the 2-D dimensions.
struct InputGeometry {
    OMX_U8* pBuffer;
    OMX_U32 S, O, row, col, nFrameHeight, A;
};

// The input frame's two planes into tVedEncInBufs by their address views:
// the tiled views (the chroma plane from the base's UV buffer) or page
// mode, where the luma plane begins at the offset and fnPageChroma(g,
// luma) gives the chroma start. W x H is the frame's size; cThirdPlane
// the error trace of a third plane, which is refused.
template <class P, class PageChroma>
OMX_ERRORTYPE describe_planes(OMX_HANDLETYPE hComponent, P* p, OMX_DIO_HeaderCopy* pIn, OMX_U32 nPort, OMX_S32 W,
                              OMX_S32 H, const char* cThirdPlane, PageChroma fnPageChroma) {
    const OMX_PARAM_PORTDEFINITIONTYPE* pDef = p->tBase.pPortdefs[nPort];
    InputGeometry g;
    g.pBuffer = hdr(pIn).pBuffer;
    g.S = (OMX_U32)pDef->format.video.nStride;
    g.O = hdr(pIn).nOffset;
    g.row = g.S != 0 ? g.O / g.S : 0;
    g.col = g.S != 0 ? g.O % g.S : g.O;
    g.nFrameHeight = pDef->format.video.nFrameHeight;
    g.A = p->t2DBufferAllocParams.nHeight;
    VIDENC2_FrameBufDesc& d = p->tVedEncInBufs;
    for (OMX_S32 i = 0; i < d.numPlanes; ++i) {
        if (i >= 2) {
            VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "[Instance %d]:%s", (int)p->nInstance, cThirdPlane);
            return h264venc::fail("nPlane < 2", OMX_ErrorUnsupportedSetting, "OMX_ErrorUnsupportedSetting");
        }
        MFI_SingleBufDesc& pl = d.planeDesc[i];
        OMX_S32 kind;
        OMX_U8* pBase = g.pBuffer;
        if (i == 0) {
            kind = _OMX_H264VE_GetParqetContainer((OMX_U32)(uintptr_t)g.pBuffer);
        } else if (d.planeDesc[0].memType == MFI_MEMTYPE_TILEDPAGE) {
            kind = MFI_MEMTYPE_TILEDPAGE;
        } else {
            OMX_PTR pUV = nullptr;
            OMX_ERRORTYPE e = OMX_BASE_GetUVBuffer(hComponent, nPort, &hdr(pIn), &pUV);
            if (e != OMX_ErrorNone) return h264venc::fail("eError == OMX_ErrorNone", e, "eError");
            pBase = static_cast<OMX_U8*>(pUV);
            kind = _OMX_H264VE_GetParqetContainer((OMX_U32)(uintptr_t)pBase);
        }
        if (kind == MFI_MEMTYPE_TILED8 || kind == MFI_MEMTYPE_TILED16) {
            if (!tiled_plane(p, kind, i, pBase, g.row, g.col, W, H, pl)) return OMX_ErrorUnsupportedSetting;
        } else if (kind == MFI_MEMTYPE_TILEDPAGE) {
            pl.memType = MFI_MEMTYPE_TILEDPAGE;
            if (i == 0) {
                pl.bufSize.bytes = W * H;
                pl.buf = reinterpret_cast<int8_t*>(g.pBuffer + g.O);
            } else {
                pl.bufSize.bytes = W * H / 2;
                pl.buf = fnPageChroma(g, d.planeDesc[0]);
            }
        } else {
            VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "[Instance %d]:unsupported parqet container", (int)p->nInstance);
            VKMM_OSAL_TRACE_ERR(p->nTraceGroup,
                                "[Instance %d]:for NV12: 8 bit for Luma & 8/16 bit for Chroma Parqet Container is "
                                "supproted",
                                (int)p->nInstance);
            return OMX_ErrorUnsupportedSetting;
        }
    }
    return OMX_ErrorNone;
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

// How one encoder makes its stream headers: the dynamic-parameter and
// process steps, the size of pCodecConfigData, the header call's frame id,
// whether the headers' length is traced and whether the next frame sends
// the dynamic parameters again.
template <class P>
struct HeaderSteps {
    OMX_ERRORTYPE (*fnSetDynamic)(OMX_HANDLETYPE);
    OMX_ERRORTYPE (*fnProcess)(P*);
    OMX_U32 nConfigSize;
    OMX_S32 nHeaderId;
    bool bTraceBytes;
    bool bResendDynamic;
};

// The stream headers into pCodecConfigData, handed to the client on the
// next output buffer of port nOut as codec configuration: the dynamic
// parameters owed first, then a header-only call (the input planes point
// at the context, which the codec does not read in this mode). A negative
// length is none, a longer one the buffer's.
template <class P>
OMX_ERRORTYPE codec_config(OMX_HANDLETYPE hComponent, P* p, OMX_U32 nOut, const HeaderSteps<P>& s) {
    if (locked_flag(p, p->bDynParamsChanged)) {
        OMX_ERRORTYPE e = s.fnSetDynamic(hComponent);
        if (e != OMX_ErrorNone) return h264venc::fail("eError == OMX_ErrorNone", e, "eError");
    }
    MFI_SingleBufDesc& o = p->tVedEncOutBufs.descs[0];
    o.buf = reinterpret_cast<int8_t*>(p->pCodecConfigData);
    o.memType = MFI_MEMTYPE_RAW;
    o.bufSize.bytes = (OMX_S32)s.nConfigSize;
    for (OMX_S32 i = 0; i < p->tVedEncInBufs.numPlanes && i < 3; ++i)
        p->tVedEncInBufs.planeDesc[i].buf = reinterpret_cast<int8_t*>(p);
    prepare_args(p, s.nHeaderId);
    OMX_ERRORTYPE e = s.fnProcess(p);
    if (e != OMX_ErrorNone) return e;
    Thalos_CacheWriteBackInvalidate(p->pCodecConfigData, s.nConfigSize, Thalos_CacheType_ALL, true);
    OMX_U32 nBytes = p->tVedEncOutArgs.bytesProduced > 0 ? (OMX_U32)p->tVedEncOutArgs.bytesProduced : 0;
    if (nBytes > s.nConfigSize) nBytes = s.nConfigSize;
    if (s.bTraceBytes)
        VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "[Instance %d]:BytesGenerated codeccfg=%d", (int)p->nInstance,
                            (int)nBytes);
    OMX_DIO_AttrDesc tDesc = {p->pCodecConfigData, nBytes};
    p->tBase.fpDioControl(hComponent, nOut, OMX_DIO_CtrlCmd_SetCtrlAttribute, &tDesc);
    lock(p);
    if (s.bResendDynamic) p->bDynParamsChanged = 1;
    p->bCodecConfigPending = 0;
    p->tVedEncDynParams.videnc2DynamicParams.headerMode = 0;
    unlock(p);
    return OMX_ErrorNone;
}

}  // namespace videnc
