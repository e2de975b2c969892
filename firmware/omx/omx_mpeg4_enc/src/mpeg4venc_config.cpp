// The MPEG-4/H.263 encoder's SetConfig and GetConfig: bit rate (within the
// frame area's limit), frame rate in whole frames per second, a forced
// intra frame and the pixel aspect ratio, in any state but Invalid. Only
// the dynamic record changes, with the change flag, in one hold of the
// component mutex; the data path sends the record before its next frame.
// Every other index is refused here, not passed to the base.
#define VKMM_OSAL_TRACE_FILE "omx_mpeg4_enc/src/mpeg4venc_config"

#include "mpeg4venc_internal.h"
#include "videnc_params.h"

using namespace mpeg4venc;

namespace {

#define TRC(p, fmt, ...) VKMM_OSAL_TRACE_TRC((p)->nTraceGroup, "[Instance %d]:" fmt, (int)(p)->nInstance, ##__VA_ARGS__)

struct Known {
    OMX_U32 nIndex;
    OMX_U32 nSize;
};
const Known kConfigs[] = {
    {OMX_IndexConfigVideoBitrate, sizeof(OMX_VIDEO_CONFIG_BITRATETYPE)},
    {OMX_IndexConfigVideoFramerate, sizeof(OMX_CONFIG_FRAMERATETYPE)},
    {OMX_IndexConfigVideoIntraVOPRefresh, sizeof(OMX_CONFIG_INTRAREFRESHVOPTYPE)},
    {0x7F00000Eu, sizeof(OMX_VK_VIDEO_CONFIG_PIXELINFO)},
};

// The pixel aspect ratio codes of the MPEG-4 aspect-ratio table; any other
// pair is the extended code 15.
int32_t aspect_code(OMX_U32 w, OMX_U32 h) {
    static const OMX_U32 kCodes[][3] = {{1, 1, 1}, {12, 11, 2}, {10, 11, 3}, {16, 11, 4}, {40, 33, 5}};
    for (const auto& k : kCodes)
        if (k[0] == w && k[1] == h) return (int32_t)k[2];
    return 15;
}

// The checks both directions make; *ppKnown is null for an index this
// component does not know.
OMX_ERRORTYPE check(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig, const Known** ppKnown) {
    *ppKnown = nullptr;
    if (hComponent == nullptr || pConfig == nullptr)
        return bad_parameter("((hComponent != NULL) && (pConfigData != NULL))");
    if (videnc::names_missing_port((OMX_U32)nIndex, pConfig, OMX_MPEG4VE_NUM_PORTS))
        return fail("(nPortIndex < OMX_MPEG4VE_NUM_PORTS)", OMX_ErrorBadPortIndex, "OMX_ErrorBadPortIndex");
    OMX_MPEG4VE_PVTTYPE* p = pvt_of(hComponent);
    lock(p);
    const OMX_STATETYPE eState = p->tBase.tCurState;
    unlock(p);
    if (eState == OMX_StateInvalid)
        return fail("(nLCurState != OMX_StateInvalid)", OMX_ErrorIncorrectStateOperation,
                    "OMX_ErrorIncorrectStateOperation");
    for (const Known& k : kConfigs)
        if (k.nIndex == (OMX_U32)nIndex) *ppKnown = &k;
    if (*ppKnown == nullptr) {
        TRC(p, "In Default");
        return OMX_ErrorUnsupportedIndex;
    }
    OMX_ERRORTYPE e = check_record(pConfig, (*ppKnown)->nSize);
    if (e != OMX_ErrorNone) return e;
    if (videnc::port_of(pConfig) != kOut)
        return fail("(nPortIndex == OMX_MPEG4VE_OUTPUT_PORT)", OMX_ErrorBadPortIndex, "OMX_ErrorBadPortIndex");
    return OMX_ErrorNone;
}

}  // namespace

extern "C" {

OMX_ERRORTYPE OMX_MPEG4VE_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig) {
    const Known* k = nullptr;
    OMX_ERRORTYPE e = check(hComponent, nIndex, pConfig, &k);
    if (e != OMX_ErrorNone) return e;
    OMX_MPEG4VE_PVTTYPE* p = pvt_of(hComponent);
    if (k->nIndex == OMX_IndexConfigVideoBitrate) {
        const OMX_U32 n = static_cast<OMX_VIDEO_CONFIG_BITRATETYPE*>(pConfig)->nEncodeBitrate;
        // The limit of the frame area, and the codec's field is signed.
        if (_OMX_MPEG4VE_CheckMaxBitRate(n, hComponent) != OMX_ErrorNone || n > 0x7FFFFFFFu)
            return fail("(eError==OMX_ErrorNone)", OMX_ErrorUnsupportedSetting, "OMX_ErrorUnsupportedSetting");
    }
    lock(p);
    VIDENC2_DynParams& g = p->tVedEncDynParams.videnc2DynamicParams;
    switch (k->nIndex) {
    case OMX_IndexConfigVideoBitrate:
        g.bitrateTarget = (int32_t) static_cast<OMX_VIDEO_CONFIG_BITRATETYPE*>(pConfig)->nEncodeBitrate;
        TRC(p, "targetBitRate=%d", (int)g.bitrateTarget);
        break;
    case OMX_IndexConfigVideoFramerate: {
        const OMX_U32 x = static_cast<OMX_CONFIG_FRAMERATETYPE*>(pConfig)->xEncodeFramerate;
        g.outFrameRateMilli = g.refFrameRateMilli = (int32_t)((x >> 16) * 1000u);
        TRC(p, "1000-targetFrameRate=%d", (int)g.outFrameRateMilli);
        break;
    }
    case OMX_IndexConfigVideoIntraVOPRefresh:
        g.frameForce = static_cast<OMX_CONFIG_INTRAREFRESHVOPTYPE*>(pConfig)->IntraRefreshVOP ? 0 : -1;
        break;
    default: {
        const auto* r = static_cast<OMX_VK_VIDEO_CONFIG_PIXELINFO*>(pConfig);
        p->tVedEncDynParams.aspectRatioCode = aspect_code(r->nAspectWidth, r->nAspectHeight);
        g.sarHeight = (int32_t)r->nAspectHeight;
        g.sarWidth = (int32_t)r->nAspectWidth;
        break;
    }
    }
    p->bDynParamsChanged = 1;
    unlock(p);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_MPEG4VE_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig) {
    const Known* k = nullptr;
    OMX_ERRORTYPE e = check(hComponent, nIndex, pConfig, &k);
    if (e != OMX_ErrorNone) return e;
    OMX_MPEG4VE_PVTTYPE* p = pvt_of(hComponent);
    lock(p);
    const VIDENC2_DynParams& g = p->tVedEncDynParams.videnc2DynamicParams;
    switch (k->nIndex) {
    case OMX_IndexConfigVideoBitrate:
        static_cast<OMX_VIDEO_CONFIG_BITRATETYPE*>(pConfig)->nEncodeBitrate = (OMX_U32)g.bitrateTarget;
        break;
    case OMX_IndexConfigVideoFramerate:
        static_cast<OMX_CONFIG_FRAMERATETYPE*>(pConfig)->xEncodeFramerate = videnc::milli_to_q16(g.outFrameRateMilli);
        break;
    case OMX_IndexConfigVideoIntraVOPRefresh:
        static_cast<OMX_CONFIG_INTRAREFRESHVOPTYPE*>(pConfig)->IntraRefreshVOP =
            g.frameForce == 0 ? OMX_TRUE : OMX_FALSE;
        break;
    default: {
        auto* r = static_cast<OMX_VK_VIDEO_CONFIG_PIXELINFO*>(pConfig);
        r->nAspectHeight = (OMX_U32)g.sarHeight;
        r->nAspectWidth = (OMX_U32)g.sarWidth;
        break;
    }
    }
    unlock(p);
    return OMX_ErrorNone;
}

}  // extern "C"
