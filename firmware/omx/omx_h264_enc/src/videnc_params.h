// Small pieces both video encoders use to turn OpenMAX parameter and
// configuration records into codec records and back: the frame-rate units,
// enumeration maps in both directions, the record header and the checks of
// an input geometry.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "OMX_Core.h"
#include "OMX_IVCommon.h"
#include "OMX_Video.h"
#include "h264venc_internal.h"

namespace videnc {

// Q16 frames per second to frames per 1000 seconds, and back, truncated
// and in 64 bits (no value of either side overflows).
inline int32_t q16_to_milli(uint32_t x) { return int32_t((uint64_t)x * 1000u / 65536u); }
inline uint32_t milli_to_q16(int32_t r) { return uint32_t((uint64_t)(uint32_t)r * 65536u / 1000u); }

// One row of a map between an OpenMAX value and the codec's.
struct Pair {
    uint32_t omx;
    int32_t codec;
};
template <size_t N>
bool to_codec(const Pair (&t)[N], uint32_t omx, int32_t* out) {
    for (const Pair& p : t)
        if (p.omx == omx) {
            *out = p.codec;
            return true;
        }
    return false;
}
template <size_t N>
bool to_omx(const Pair (&t)[N], int32_t codec, uint32_t* out) {
    for (const Pair& p : t)
        if (p.codec == codec) {
            *out = p.omx;
            return true;
        }
    return false;
}

// The encoder preset of the vendor record (0 to 6) and the codec's, the
// same for both encoders.
inline constexpr Pair kEncodePresets[] = {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 2}};

// The three header words of a record.
inline OMX_U32 word_at(const void* pStruct, size_t nOffset) {
    OMX_U32 v;
    memcpy(&v, static_cast<const uint8_t*>(pStruct) + nOffset, sizeof v);
    return v;
}
inline OMX_U32 port_of(const void* pStruct) { return word_at(pStruct, 8); }

// A structure naming a port the component does not have (the base's rule).
inline bool names_missing_port(OMX_U32 nIndex, const void* pStruct, OMX_U32 nPorts) {
    return OMX_BASE_NamesMissingPort(nIndex, pStruct, nPorts) == OMX_TRUE;
}

// Row pitch of the 8-bit tiled view: no luma row of an input is wider.
constexpr uint32_t kTiled8Pitch = 16384u;

// An NV12 input of nStride bytes a line and nLines luma lines: its buffer
// size, or false when it does not fit in 32 bits.
inline bool nv12_size(uint32_t nStride, uint32_t nLines, uint32_t* pSize) {
    const uint64_t n = (uint64_t)nStride * nLines * 3u / 2u;
    if (n > 0xFFFFFFFFull) return false;
    *pSize = (uint32_t)n;
    return true;
}

// A frame size the encoders take: neither side 0, no row wider than the
// 8-bit view, and its luma plane within 32 bits.
inline bool frame_size_ok(uint32_t nWidth, uint32_t nHeight) {
    return nWidth != 0 && nHeight != 0 && nWidth <= kTiled8Pitch && (uint64_t)nWidth * nHeight <= 0xFFFFFFFFull;
}

// The input port's format, the same for both encoders: NV12 at a frame rate.
// Set: unchanged values change nothing; otherwise they are stored and a
// colour format other than NV12 is refused (false), with the values kept.
template <class P>
bool set_input_format(P* p, OMX_VIDEO_PORTDEFINITIONTYPE& v, const OMX_VIDEO_PARAM_PORTFORMATTYPE* r) {
    if (r->xFramerate == v.xFramerate && r->eColorFormat == v.eColorFormat) return true;
    v.eCompressionFormat = OMX_VIDEO_CodingUnused;
    v.xFramerate = r->xFramerate;
    v.eColorFormat = r->eColorFormat;
    if ((OMX_U32)r->eColorFormat != OMX_COLOR_FormatYUV420PackedSemiPlanar) return false;
    p->tVedEncStaticParams.videnc2Params.chromaLayout = 9;
    p->bCreateParamsChanged = 1;
    return true;
}
// Get: index 0 only, NV12 while the codec's layout is 9.
template <class P>
OMX_ERRORTYPE get_input_format(P* p, OMX_VIDEO_PORTDEFINITIONTYPE& v, OMX_VIDEO_PARAM_PORTFORMATTYPE* r) {
    r->eCompressionFormat = OMX_VIDEO_CodingUnused;
    r->xFramerate = milli_to_q16(p->tVedEncDynParams.videnc2DynamicParams.refFrameRateMilli);
    if (r->nIndex != 0) return OMX_ErrorNoMore;
    if (p->tVedEncStaticParams.videnc2Params.chromaLayout != 9) {
        r->eColorFormat = v.eColorFormat;
        return OMX_ErrorNoMore;
    }
    r->eColorFormat = OMX_COLOR_FormatYUV420PackedSemiPlanar;
    v.eColorFormat = OMX_COLOR_FormatYUV420PackedSemiPlanar;
    return OMX_ErrorNone;
}

// The checks a port definition passes before either encoder looks at its
// port: nSize and version, the port, Loaded or the port disabled, and a
// buffer count no lower than the port's least; *ppDef the stored one.
template <class P>
OMX_ERRORTYPE port_definition_entry(P* p, bool bLoaded, const OMX_PARAM_PORTDEFINITIONTYPE* r, OMX_U32 nPorts,
                                    OMX_PARAM_PORTDEFINITIONTYPE** ppDef) {
    OMX_ERRORTYPE e = h264venc::check_record(r, sizeof(OMX_PARAM_PORTDEFINITIONTYPE));
    if (e != OMX_ErrorNone) return e;
    const OMX_PORT_PARAM_TYPE* pv = p->tBase.tDerToBase.pVideoPortParams;
    if ((uint64_t)r->nPortIndex >= (uint64_t)pv->nStartPortNumber + pv->nPorts || r->nPortIndex >= nPorts)
        return h264venc::fail("(pPortDef->nPortIndex < nStartPortNumber + nPorts)", OMX_ErrorBadPortIndex,
                              "OMX_ErrorBadPortIndex");
    *ppDef = p->tBase.pPortdefs[r->nPortIndex];
    if (!bLoaded && (*ppDef)->bEnabled) return OMX_ErrorIncorrectStateOperation;
    // No change of the port's buffers while they exist. (The input's
    // definition also sizes the output's buffers; an output buffer smaller
    // than its port's new size is refused when it is queued, so a port
    // reconfiguration of the input while the output runs stays possible.)
    if (OMX_BASE_PortDefChangesBuffers(&p->tBase, r, OMX_FALSE))
        return h264venc::fail("no buffer the definition would change exists", OMX_ErrorIncorrectStateOperation,
                              "OMX_ErrorIncorrectStateOperation");
    if (r->nBufferCountActual < (*ppDef)->nBufferCountMin)
        return h264venc::fail("(eError==OMX_ErrorNone)", OMX_ErrorUnsupportedSetting, "OMX_ErrorUnsupportedSetting");
    return OMX_ErrorNone;
}

// The steps a port format takes in both encoders before the output's
// coding: nSize and version, the port by its number, Loaded or the port
// disabled; the input port's format is set here (a colour format other
// than NV12 refused with the values kept). *ppOut is the output's stored
// format when the call goes on with new values for the output port, null
// when it ended here.
template <class P>
OMX_ERRORTYPE port_format_entry(P* p, bool bLoaded, const OMX_VIDEO_PARAM_PORTFORMATTYPE* r, OMX_U32 nIn,
                                OMX_U32 nOut, OMX_VIDEO_PORTDEFINITIONTYPE** ppOut) {
    *ppOut = nullptr;
    OMX_ERRORTYPE e = h264venc::check_record(r, sizeof(OMX_VIDEO_PARAM_PORTFORMATTYPE));
    if (e != OMX_ErrorNone) return e;
    OMX_PARAM_PORTDEFINITIONTYPE* const* pDefs = p->tBase.pPortdefs;
    OMX_U32 n;
    if (r->nPortIndex == pDefs[nIn]->nPortIndex) n = nIn;
    else if (r->nPortIndex == pDefs[nOut]->nPortIndex) n = nOut;
    else return OMX_ErrorBadPortIndex;
    if (!bLoaded && pDefs[n]->bEnabled) return OMX_ErrorIncorrectStateOperation;
    VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:In OMX_IndexParamVideoPortFormat", (int)p->nInstance);
    OMX_VIDEO_PORTDEFINITIONTYPE& v = pDefs[n]->format.video;
    if (n == nIn) {
        if (set_input_format(p, v, r)) return OMX_ErrorNone;
        return h264venc::fail("(eError==OMX_ErrorNone)", OMX_ErrorUnsupportedSetting, "OMX_ErrorUnsupportedSetting");
    }
    if (r->xFramerate == v.xFramerate && r->eCompressionFormat == v.eCompressionFormat) return OMX_ErrorNone;
    *ppOut = &v;
    return OMX_ErrorNone;
}

}  // namespace videnc
