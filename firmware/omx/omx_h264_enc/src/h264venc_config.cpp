// The H.264 encoder's SetConfig and GetConfig: bit rate, frame rate, intra
// refresh and period, NAL size, pixel aspect, motion-search range, QP
// limits, slices and the HRD buffer, in any state but Invalid. SetConfig
// never calls the codec: it writes the dynamic record (and in Loaded the
// creation record) and raises the change flags, all in one hold of the
// component mutex; the data path sends the record before its next frame.
#define VKMM_OSAL_TRACE_FILE "omx_h264_enc/src/h264venc_config"

#include "h264venc_internal.h"
#include "videnc_params.h"

using namespace h264venc;
using videnc::port_of;

namespace {

// Prefixes each trace with the instance number, so the lines of several encoders in one log can be
// told apart. The ## before __VA_ARGS__ drops the comma when a call has no arguments. The macro
// evaluates p twice, so pass a plain pointer.
#define TRC(p, fmt, ...) VKMM_OSAL_TRACE_TRC((p)->nTraceGroup, "[Instance %d]:" fmt, (int)(p)->nInstance, ##__VA_ARGS__)

constexpr OMX_U32 kOut = OMX_H264VE_OUTPUT_PORT;

struct Known {
    OMX_U32 nIndex;
    OMX_U32 nSize;
    const char* cName;
};
// Both directions share this table. A row supplies the size check_record tests against, and an
// index without a row goes to the base component. A new row therefore needs a case in set_locked
// and one in get_locked, or the call ends in OMX_ErrorUnsupportedIndex.
const Known kConfigs[] = {
    {OMX_IndexConfigVideoBitrate, sizeof(OMX_VIDEO_CONFIG_BITRATETYPE), "OMX_IndexConfigVideoBitrate"},
    {OMX_IndexConfigVideoFramerate, sizeof(OMX_CONFIG_FRAMERATETYPE), "OMX_IndexConfigVideoFramerate"},
    {OMX_IndexConfigVideoIntraVOPRefresh, sizeof(OMX_CONFIG_INTRAREFRESHVOPTYPE), "OMX_IndexConfigVideoIntraVOPRefresh"},
    {OMX_IndexConfigVideoAVCIntraPeriod, sizeof(OMX_VIDEO_CONFIG_AVCINTRAPERIOD), "OMX_IndexConfigVideoAVCIntraPeriod"},
    {OMX_IndexConfigVideoNalSize, sizeof(OMX_VIDEO_CONFIG_NALSIZE), "OMX_IndexConfigVideoNalSize"},
    {0x7F00000Eu, sizeof(OMX_VK_VIDEO_CONFIG_PIXELINFO), "OMX_VK_IndexConfigVideoPixelInfo"},
    {0x7F00000Fu, sizeof(OMX_VK_VIDEO_CONFIG_MESEARCHRANGE), "OMX_VK_IndexConfigVideoMESearchRange"},
    {0x7F000010u, sizeof(OMX_VK_VIDEO_CONFIG_QPSETTINGS), "OMX_VK_IndexConfigVideoQPSettings"},
    {0x7F000011u, sizeof(OMX_VK_VIDEO_CONFIG_SLICESETTINGS), "OMX_VK_IndexConfigSliceSettings"},
    {0x7F00006Fu, sizeof(OMX_VK_VIDEO_CONFIG_AVCHRDBUFFERSETTING), "OMX_VK_IndexConfigAVCHRDBufferSizeSetting"},
};

// Linear search. The result points into the static table, so it stays valid after the mutex is
// released, and null means the index belongs to the base.
const Known* known(OMX_INDEXTYPE nIndex) {
    for (const Known& k : kConfigs)
        if (k.nIndex == (OMX_U32)nIndex) return &k;
    return nullptr;
}

// Widens through int32_t first so that the sign survives in the client's unsigned field. A stored
// int8_t of -2 (0xFE) is reported as 0xFFFFFFFE, which reads as -2 again when cast to a signed
// 32-bit value, and not as 254.
OMX_U32 sext16(int16_t v) { return (OMX_U32)(int32_t)v; }
OMX_U32 sext8(int8_t v) { return (OMX_U32)(int32_t)v; }

// One accepted SetConfig: the records and the flags, in the caller's hold.
OMX_ERRORTYPE set_locked(OMX_H264VE_PVTTYPE* p, OMX_STATETYPE eState, OMX_U32 nIndex, OMX_PTR pConfig) {
    H264ENC_CreateParams& s = p->tVedEncStaticParams;
    H264ENC_DynParams& d = p->tVedEncDynParams;
    VIDENC2_DynParams& g = d.videnc2DynamicParams;
    const bool bLoaded = eState == OMX_StateLoaded;
    bool bCreate = false;
    switch (nIndex) {
    case OMX_IndexConfigVideoBitrate: {
        const OMX_U32 n = static_cast<OMX_VIDEO_CONFIG_BITRATETYPE*>(pConfig)->nEncodeBitrate;
        // The record holds a signed 32-bit rate, so larger values are refused. As in the other
        // cases, the check comes before the first write, and a refused call leaves the records and
        // flags as they were.
        if (n > 0x7FFFFFFFu) return fail("(nEncodeBitrate <= 0x7FFFFFFF)", OMX_ErrorUnsupportedSetting,
                                         "OMX_ErrorUnsupportedSetting");
        g.bitrateTarget = (int32_t)n;
        p->tBase.pPortdefs[kOut]->format.video.nBitrate = n;
        // The HRD buffer follows the bit rate: at 4000000 it becomes 2000000 bits when the
        // creation record's rcMethod is 1, and 4000000 bits otherwise. This replaces a size set
        // earlier through the HRD buffer configuration, so a client that wants its own size must
        // set it after the bit rate.
        d.rateControl.hrdBufferBits = (int32_t)(s.rateControl.rcMethod == 1 ? n / 2 : n);
        d.rateControl.rcGroupPreset = 1;
        // This flag decides whether the codec takes the new group: _OMX_SetH264CodecDynamicParams
        // rewrites rcGroupPreset from it, to 1 when it is up and to 2 when it is not.
        p->bRateControlChanged = 1;
        break;
    }
    case OMX_IndexConfigVideoFramerate: {
        const OMX_U32 x = static_cast<OMX_CONFIG_FRAMERATETYPE*>(pConfig)->xEncodeFramerate;
        g.outFrameRateMilli = videnc::q16_to_milli(x);
        // The port definition keeps the client's value unconverted, while GetConfig converts the
        // record's milli value back.
        p->tBase.pPortdefs[kOut]->format.video.xFramerate = x;
        break;
    }
    case OMX_IndexConfigVideoIntraVOPRefresh:
        // 3 asks for a forced intra frame and -1 for none. The request lasts for one update, after
        // which _OMX_SetH264CodecDynamicParams puts -1 back. A call with IntraRefreshVOP false
        // withdraws a request that has not been sent yet.
        g.frameForce = static_cast<OMX_CONFIG_INTRAREFRESHVOPTYPE*>(pConfig)->IntraRefreshVOP ? 3 : -1;
        break;
    case OMX_IndexConfigVideoAVCIntraPeriod: {
        const auto* r = static_cast<OMX_VIDEO_CONFIG_AVCINTRAPERIOD*>(pConfig);
        // An nIDRPeriod of 1 leaves the IDR period alone, so the P-frame count can change in any
        // valid state. Other values go to the creation record and need Loaded. In Executing, {1,
        // 30} sets intraPeriod to 30, while {4, 30} is refused with both periods unchanged.
        if (r->nIDRPeriod != 1) {
            if (!bLoaded)
                return fail("(nLCurState == OMX_StateLoaded)", OMX_ErrorIncorrectStateOperation,
                            "OMX_ErrorIncorrectStateOperation");
            s.idrPeriod = (int32_t)r->nIDRPeriod;
            bCreate = true;
        }
        g.intraPeriod = (int32_t)r->nPFrames;
        break;
    }
    case OMX_IndexConfigVideoNalSize:
        // A NAL size has a meaning only in slice limit mode 2, so the slice settings with that
        // mode have to be in the record before this call.
        if (d.sliceCoding.sliceLimitMode != 2)
            return fail("(sliceLimitMode == 2)", OMX_ErrorUnsupportedSetting, "OMX_ErrorUnsupportedSetting");
        d.sliceCoding.sliceLimitSize = (uint16_t)static_cast<OMX_VIDEO_CONFIG_NALSIZE*>(pConfig)->nNaluBytes;
        p->bSliceSettingsChanged = 1;
        break;
    case 0x7F00000Eu: {
        const auto* r = static_cast<OMX_VK_VIDEO_CONFIG_PIXELINFO*>(pConfig);
        g.sarHeight = (int32_t)r->nAspectHeight;
        g.sarWidth = (int32_t)r->nAspectWidth;
        break;
    }
    case 0x7F00000Fu: {
        const auto* r = static_cast<OMX_VK_VIDEO_CONFIG_MESEARCHRANGE*>(pConfig);
        g.mvPrecision = (int32_t)r->eMvPrecision;
        // The second entry is null outside Loaded. The loop then writes the dynamic record alone,
        // and the creation record keeps the values it had when the component left Loaded.
        H264ENC_InterCodingGroup* groups[2] = {&d.interCoding, bLoaded ? &s.interCoding : nullptr};
        for (H264ENC_InterCodingGroup* ic : groups) {
            if (ic == nullptr) continue;
            ic->searchWidthP = (int16_t)r->nSearchWidthP;
            ic->searchHeightP = (int16_t)r->nSearchHeightP;
            ic->searchWidthB = (int16_t)r->nSearchWidthB;
            ic->searchHeightB = (int16_t)r->nSearchHeightB;
        }
        if (bLoaded) s.interCoding.interGroupPreset = 1;
        // The dynamic record's interGroupPreset is not set here because the next update derives it
        // from this flag.
        p->bSearchRangeChanged = 1;
        break;
    }
    case 0x7F000010u: {
        const auto* r = static_cast<OMX_VK_VIDEO_CONFIG_QPSETTINGS*>(pConfig);
        // Same pattern as the search range: the dynamic group is written in any state, the
        // creation group only in Loaded.
        H264ENC_RateControlGroup* groups[2] = {&d.rateControl, bLoaded ? &s.rateControl : nullptr};
        for (H264ENC_RateControlGroup* rc : groups) {
            if (rc == nullptr) continue;
            rc->iQp = (int8_t)r->nIQp, rc->iQpMax = (int8_t)r->nIQpMax, rc->iQpMin = (int8_t)r->nIQpMin;
            rc->pQp = (int8_t)r->nPQp, rc->pQpMax = (int8_t)r->nPQpMax, rc->pQpMin = (int8_t)r->nPQpMin;
            rc->bQpOffset = (int8_t)r->nBQpOffset, rc->bQpMax = (int8_t)r->nBQpMax, rc->bQpMin = (int8_t)r->nBQpMin;
            rc->rcGroupPreset = 1;
        }
        p->bRateControlChanged = 1;
        break;
    }
    case 0x7F000011u: {
        const auto* r = static_cast<OMX_VK_VIDEO_CONFIG_SLICESETTINGS*>(pConfig);
        // Modes 0, 1 and 2 pass. Mode and limit size are then written together, and in mode 2 the
        // size is the one the NAL size configuration reads and replaces.
        if (r->eSliceLimitMode > 2)
            return fail("(eError==OMX_ErrorNone)", OMX_ErrorUnsupportedSetting, "OMX_ErrorUnsupportedSetting");
        d.sliceCoding.sliceLimitMode = (uint8_t)r->eSliceLimitMode;
        d.sliceCoding.sliceLimitSize = (uint16_t)r->nSliceLimitSize;
        p->bSliceSettingsChanged = 1;
        if (bLoaded) {
            s.sliceCoding.sliceLimitMode = (uint8_t)r->eSliceLimitMode;
            s.sliceCoding.sliceLimitSize = (uint16_t)r->nSliceLimitSize;
            s.sliceCoding.sliceGroupPreset = 1;
        }
        break;
    }
    case 0x7F00006Fu: {
        const auto* r = static_cast<OMX_VK_VIDEO_CONFIG_AVCHRDBUFFERSETTING*>(pConfig);
        // The minimum itself is refused, since the size must be greater than it. The upper bound
        // keeps the value positive in the signed 32-bit field.
        if (!(r->nHRDBufferSize > OMX_VK_MIN_HRDBUFFER_SIZE) || r->nHRDBufferSize > 0x7FFFFFFFu)
            return fail("(((OMX_VK_VIDEO_CONFIG_AVCHRDBUFFERSETTING*)pConfigData)->nHRDBufferSize > MIN_HRDBUFFER_SIZE)",
                        OMX_ErrorUnsupportedSetting, "OMX_ErrorUnsupportedSetting");
        // Tested before the buffer size is stored, so a bad rate cannot leave a new size paired
        // with the old rate.
        if (r->nEncodeBitrate == 0 || r->nEncodeBitrate > 0x7FFFFFFFu)
            return fail("(((OMX_VK_VIDEO_CONFIG_AVCHRDBUFFERSETTING*)pConfigData)->nEncodeBitrate > 0)",
                        OMX_ErrorUnsupportedSetting, "OMX_ErrorUnsupportedSetting");
        d.rateControl.hrdBufferBits = (int32_t)r->nHRDBufferSize;
        g.bitrateTarget = (int32_t)r->nEncodeBitrate;
        d.rateControl.rcGroupPreset = 1;
        // The creation record also takes the size while the output port is disabled, not only in
        // Loaded. The initial fill is set to the whole buffer: a size of 3000000 gives both fields
        // 3000000.
        if (bLoaded || !p->tBase.pPortdefs[kOut]->bEnabled) {
            s.rateControl.hrdInitialFill = (int32_t)r->nHRDBufferSize;
            s.rateControl.hrdBufferBits = (int32_t)r->nHRDBufferSize;
            s.rateControl.rcGroupPreset = 1;
            p->bHRDBufferSizeSet = 1;
        }
        p->bRateControlChanged = 1;
        break;
    }
    default: return OMX_ErrorUnsupportedIndex;
    }
    // Reached only by accepted settings. While this flag is up, _OMX_GetStatusAndUpdateParams does
    // not copy the codec's values over the dynamic record, so the client's change survives until
    // it is sent.
    p->bDynParamsChanged = 1;
    if (bCreate) p->bCreateParamsChanged = 1;
    return OMX_ErrorNone;
}

// Answers come from the dynamic record, except the IDR period, which exists in the creation record
// alone. Once a status has been copied back, the client reads the values the codec uses.
OMX_ERRORTYPE get_locked(OMX_H264VE_PVTTYPE* p, OMX_U32 nIndex, OMX_PTR pConfig) {
    const H264ENC_CreateParams& s = p->tVedEncStaticParams;
    const H264ENC_DynParams& d = p->tVedEncDynParams;
    const VIDENC2_DynParams& g = d.videnc2DynamicParams;
    switch (nIndex) {
    case OMX_IndexConfigVideoBitrate:
        static_cast<OMX_VIDEO_CONFIG_BITRATETYPE*>(pConfig)->nEncodeBitrate = (OMX_U32)g.bitrateTarget;
        return OMX_ErrorNone;
    case OMX_IndexConfigVideoFramerate:
        static_cast<OMX_CONFIG_FRAMERATETYPE*>(pConfig)->xEncodeFramerate = videnc::milli_to_q16(g.outFrameRateMilli);
        return OMX_ErrorNone;
    case OMX_IndexConfigVideoIntraVOPRefresh:
        // True only while a request is waiting, since the update that delivers it resets
        // frameForce to -1.
        static_cast<OMX_CONFIG_INTRAREFRESHVOPTYPE*>(pConfig)->IntraRefreshVOP = g.frameForce == 3 ? OMX_TRUE : OMX_FALSE;
        return OMX_ErrorNone;
    case OMX_IndexConfigVideoAVCIntraPeriod: {
        auto* r = static_cast<OMX_VIDEO_CONFIG_AVCINTRAPERIOD*>(pConfig);
        r->nIDRPeriod = (OMX_U32)s.idrPeriod;
        r->nPFrames = (OMX_U32)g.intraPeriod;
        return OMX_ErrorNone;
    }
    case OMX_IndexConfigVideoNalSize:
        if (d.sliceCoding.sliceLimitMode != 2) return OMX_ErrorUnsupportedSetting;
        static_cast<OMX_VIDEO_CONFIG_NALSIZE*>(pConfig)->nNaluBytes = d.sliceCoding.sliceLimitSize;
        return OMX_ErrorNone;
    case 0x7F00000Eu: {
        auto* r = static_cast<OMX_VK_VIDEO_CONFIG_PIXELINFO*>(pConfig);
        r->nAspectHeight = (OMX_U32)g.sarHeight;
        r->nAspectWidth = (OMX_U32)g.sarWidth;
        return OMX_ErrorNone;
    }
    case 0x7F00000Fu: {
        auto* r = static_cast<OMX_VK_VIDEO_CONFIG_MESEARCHRANGE*>(pConfig);
        r->eMvPrecision = (OMX_U32)g.mvPrecision;
        r->nSearchWidthP = sext16(d.interCoding.searchWidthP);
        r->nSearchHeightP = sext16(d.interCoding.searchHeightP);
        r->nSearchWidthB = sext16(d.interCoding.searchWidthB);
        r->nSearchHeightB = sext16(d.interCoding.searchHeightB);
        return OMX_ErrorNone;
    }
    case 0x7F000010u: {
        auto* r = static_cast<OMX_VK_VIDEO_CONFIG_QPSETTINGS*>(pConfig);
        const H264ENC_RateControlGroup& rc = d.rateControl;
        r->nIQp = sext8(rc.iQp), r->nIQpMax = sext8(rc.iQpMax), r->nIQpMin = sext8(rc.iQpMin);
        r->nPQp = sext8(rc.pQp), r->nPQpMax = sext8(rc.pQpMax), r->nPQpMin = sext8(rc.pQpMin);
        r->nBQpOffset = sext8(rc.bQpOffset), r->nBQpMax = sext8(rc.bQpMax), r->nBQpMin = sext8(rc.bQpMin);
        return OMX_ErrorNone;
    }
    case 0x7F000011u: {
        auto* r = static_cast<OMX_VK_VIDEO_CONFIG_SLICESETTINGS*>(pConfig);
        r->eSliceLimitMode = d.sliceCoding.sliceLimitMode;
        r->nSliceLimitSize = d.sliceCoding.sliceLimitSize;
        return OMX_ErrorNone;
    }
    case 0x7F00006Fu: {
        auto* r = static_cast<OMX_VK_VIDEO_CONFIG_AVCHRDBUFFERSETTING*>(pConfig);
        // This is the current size, including one derived from a bit rate: after a bit rate of
        // 4000000 with rcMethod 1 it reads 2000000.
        r->nHRDBufferSize = (OMX_U32)d.rateControl.hrdBufferBits;
        r->nEncodeBitrate = (OMX_U32)g.bitrateTarget;
        return OMX_ErrorNone;
    }
    default: return OMX_ErrorUnsupportedIndex;
    }
}

OMX_ERRORTYPE config_entry(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig, bool bSet) {
    if (hComponent == nullptr) return bad_parameter("(hComponent != NULL)");
    if (pConfig == nullptr) return bad_parameter("(pConfigData != NULL)");
    OMX_H264VE_PVTTYPE* p = pvt_of(hComponent);
    if (p == nullptr) return bad_parameter("(pH264VEComPvt != NULL)");
    if (videnc::names_missing_port((OMX_U32)nIndex, pConfig, OMX_H264VE_NUM_PORTS))
        return fail("(nPortIndex < OMX_H264VE_NUM_PORTS)", OMX_ErrorBadPortIndex, "OMX_ErrorBadPortIndex");
    // The state is read and the record written in one hold, so the component cannot leave Loaded
    // between the test and a write to the creation record.
    lock(p);
    const OMX_STATETYPE eState = p->tBase.tCurState;
    if (eState == OMX_StateInvalid) {
        unlock(p);
        return fail(bSet ? "nLCurState != OMX_StateInvalid" : "nLCurState!= OMX_StateInvalid",
                    OMX_ErrorIncorrectStateOperation, "OMX_ErrorIncorrectStateOperation");
    }
    const Known* k = known(nIndex);
    if (k == nullptr) {
        // The base handler runs outside the hold, so the mutex is released before the call.
        unlock(p);
        VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:In Default: Call to BASE %s", (int)p->nInstance,
                            bSet ? "SetConfig" : "GetConfig");
        return bSet ? OMX_BASE_SetConfig(hComponent, nIndex, pConfig) : OMX_BASE_GetConfig(hComponent, nIndex, pConfig);
    }
    TRC(p, "In %s", k->cName);
    // The size must be verified before set_locked or get_locked casts the pointer and touches the
    // record's fields. The port test comes next: an index from the table that names the input port
    // fails with OMX_ErrorBadPortIndex.
    OMX_ERRORTYPE e = check_record(pConfig, k->nSize);
    if (e == OMX_ErrorNone && port_of(pConfig) != kOut) e = OMX_ErrorBadPortIndex;
    // Both functions return from many places without unlocking. The single unlock below serves all
    // of them, so neither may release the mutex itself.
    if (e == OMX_ErrorNone) e = bSet ? set_locked(p, eState, k->nIndex, pConfig) : get_locked(p, k->nIndex, pConfig);
    unlock(p);
    return e;
}

}  // namespace

extern "C" {

OMX_ERRORTYPE OMX_H264VE_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig) {
    return config_entry(hComponent, nIndex, pConfig, true);
}

OMX_ERRORTYPE OMX_H264VE_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig) {
    return config_entry(hComponent, nIndex, pConfig, false);
}

}  // extern "C"
