// The H.264 decoder module: records of "mvxhd_h264dec", the AVC parameter,
// the reference-frame rule of the output buffer count, and the reaction to
// a stream that needs more reference frames than the level in force holds.
#define VKMM_OSAL_TRACE_FILE "omx_videodec_common/h264/omx_h264vd"

#include "../src/viddec_internal.h"
#include "h264dec.h"

using namespace viddec;

namespace {

// As nRefFrames this means that no number was given, and the number is worked out from level and
// frame size instead. It is the default set by OMX_H264VD_Init.
constexpr OMX_U32 kAllOnes = 0xFFFFFFFFu;

// This and params_of cast the records made by alloc_module_records, so both may be used only after
// that has succeeded.
OMX_VIDEO_PARAM_AVCTYPE* avc_of(OMX_VIDDEC_PVTTYPE* p) { return static_cast<OMX_VIDEO_PARAM_AVCTYPE*>(p->pCodecPrivate); }
IH264VDEC_Params& params_of(OMX_VIDDEC_PVTTYPE* p) { return *static_cast<IH264VDEC_Params*>(p->pDecStaticParams); }

void set_static(OMX_HANDLETYPE hComponent, void* s) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    // The size passed is that of the whole H.264 record, not of the common part at its start, so
    // that the codec can tell the extended fields are present.
    write_static_common(s, {(OMX_S32)sizeof(IH264VDEC_Params), 30000, 10000000, false, 0, 0, true, 0, 0x100});
    IH264VDEC_Params& x = *static_cast<IH264VDEC_Params*>(s);
    // From here on only H.264 fields are set. dpbSizeInFrames and levelIndex are not among them;
    // their values come from OMX_H264VD_Init, OMX_H264VD_SetParameter and
    // OMX_H264VD_HandleStatusChange.
    x.constantTablesAddr = 0;
    x.inputFormatFlag = 0;
    // Read from the input port each time the record is filled, so a change to the port's flag
    // shows up only at the next filling.
    x.errorConcealment = p->tBase.pPortdefs[OMX_VIDEODECODER_INPUT_PORT]->format.video.bFlagErrorConcealment;
    x.controllerFlagA = 1;
    x.selectionFlag = 0;
    for (int32_t& v : x.selectionValue) v = 0;
    x.reserved0 = 0;
    x.controllerFlagB = 0;
    x.controllerFlagC = 0;
    x.debugTrace = 0;
    x.picturesToTrace = 0;
    for (int32_t& v : x.reserved1) v = 0;
}
void set_dynamic(OMX_HANDLETYPE, void* d) { write_dynamic(d, 1, false); }
void set_status_size(OMX_HANDLETYPE, void* s) {
    // Gives the size of the extended status, since OMX_H264VD_HandleStatusChange reads
    // dpbSizeInFrames, a field outside the common part.
    static_cast<IH264VDEC_Status*>(s)->viddec3Status.size = (int32_t)sizeof(IH264VDEC_Status);
}

void deinit(OMX_HANDLETYPE hComponent) {
    release_module(hComponent);
    // The hook is cleared so that this module's handler can no longer be reached through the table
    // once its records are released.
    pvt_of(hComponent)->tCodecModuleFxns.HandleStatusChange = nullptr;
}

OMX_U32 min_u32(OMX_U32 a, OMX_U32 b) { return a < b ? a : b; }

// The output count minimum for the stored (or given) reference frames,
// profile and level; the case of no number uses the input port's size.
OMX_U32 count_min(OMX_VIDDEC_PVTTYPE* p, OMX_U32 nRefFrames, OMX_U32 eProfile, OMX_U32 eLevel, OMX_U32 nWidth,
                  OMX_U32 nHeight) {
    // Only the case of no number uses the input port's size. nWidth and nHeight serve the last
    // return alone.
    const OMX_VIDEO_PORTDEFINITIONTYPE& in = p->tBase.pPortdefs[OMX_VIDEODECODER_INPUT_PORT]->format.video;
    const bool bBaseline = eProfile == OMX_VIDEO_AVCProfileBaseline;
    if (nRefFrames == kAllOnes) {
        // The count includes one frame beyond the references, hence c - 1 below. For 1920x1080 at
        // level 4.1 c is 5: baseline gives 5, other profiles 2 * 4 + 1 = 9. With 16 references the
        // formula would give 33, and the cap makes it 20.
        const OMX_U32 c = OMX_H264VD_GetRefFrameCount(in.nFrameWidth, in.nFrameHeight, eLevel);
        return bBaseline ? c : min_u32(2 * (c - 1) + 1, 20);
    }
    // A given number needs no level or size: 4 reference frames give 5 buffers for baseline and 9
    // for the other profiles.
    if (nRefFrames <= 16) return bBaseline ? nRefFrames + 1 : 2 * nRefFrames + 1;
    // Numbers from 17 up, apart from all ones, are not used as a count; the level's limit for the
    // given size stands in for them, whatever the profile.
    return OMX_H264VD_GetRefFrameCount(nWidth, nHeight, eLevel);
}

}  // namespace

extern "C" {

// Divides the decoded-picture-buffer capacity of the level, in macroblocks, by the macroblocks of
// one frame. The result is one more than the number of reference frames and lies between 1 and 17;
// callers that want the references alone subtract 1.
OMX_U32 OMX_H264VD_GetRefFrameCount(OMX_U32 nWidth, OMX_U32 nHeight, OMX_U32 eLevel) {
    OMX_U32 nMaxDpbMbs;
    switch (eLevel) {
    case 0x1: case 0x2: nMaxDpbMbs = 396; break;
    case 0x4: nMaxDpbMbs = 900; break;
    case 0x8: case 0x10: case 0x20: nMaxDpbMbs = 2376; break;
    case 0x40: nMaxDpbMbs = 4752; break;
    case 0x80: case 0x100: nMaxDpbMbs = 8100; break;
    case 0x200: nMaxDpbMbs = 18000; break;
    case 0x400: nMaxDpbMbs = 20480; break;
    case 0x4000: nMaxDpbMbs = 110400; break;
    case 0x8000: nMaxDpbMbs = 184320; break;
    // Levels 4 and 4.1 come here, and so does any value not listed above.
    default: nMaxDpbMbs = 32768; break;
    }
    // Partial macroblocks are dropped: 1080 lines give 67 rows, so 1920x1080 counts as 120 * 67 =
    // 8040. At level 4.1 that is 32768 / 8040 = 4 frames, at level 5 it is 13.
    const OMX_U32 nMbW = nWidth / 16, nMbH = nHeight / 16;
    const OMX_U32 nMbs = nMbW * nMbH;
    // A width or height below 16 gives no macroblocks; the test avoids the division by zero and
    // the function then returns 1.
    OMX_U32 nFrames = nMbs == 0 ? 0 : nMaxDpbMbs / nMbs;
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "nWidth [%d] PicWidthInMbs [%d] nHeight [%d] FrameHeightInMbs [%d] ref_frames [%d]",
                        (int)nWidth, (int)nMbW, (int)nHeight, (int)nMbH, (int)nFrames);
    // H.264 allows at most 16 reference frames, however small the picture. At level 5.1, 1920x1080
    // would come to 22 and is cut here.
    if (nFrames > 16) nFrames = 16;
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Final ref_frames [%d]", (int)nFrames);
    return nFrames + 1;
}

OMX_ERRORTYPE OMX_H264VD_Init(OMX_HANDLETYPE hComponent) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    // The parameter entry points and the function table are in place before the records are
    // allocated, so they stay set even when the allocation fails and the error is returned.
    install_params(hComponent, OMX_H264VD_SetParameter, OMX_H264VD_GetParameter);
    p->tCodecModuleFxns = {set_static, set_dynamic, set_status_size, deinit, OMX_H264VD_HandleStatusChange,
                           OMX_H264VD_CalcOutBufDetails};
    // Clearing the whole array and copying at most one byte less than its size keeps the name
    // terminated.
    memset(p->cCodecName, 0, sizeof p->cCodecName);
    strncpy(p->cCodecName, "mvxhd_h264dec", sizeof p->cCodecName - 1);
    p->eCodingType = OMX_VIDEO_CodingAVC;
    OMX_ERRORTYPE eError = alloc_module_records(p, {sizeof(OMX_VIDEO_PARAM_AVCTYPE), sizeof(IH264VDEC_Params),
                                                         sizeof(IH264VDEC_DynamicParams), sizeof(IH264VDEC_Status),
                                                         sizeof(VIDDEC3_InArgs), sizeof(VIDDEC3_OutArgs), false});
    if (eError != OMX_ErrorNone) return eError;
    OMX_VIDEO_PARAM_AVCTYPE* avc = avc_of(p);
    // The header fields are filled in too, because OMX_H264VD_GetParameter copies this record out
    // whole.
    avc->nSize = sizeof *avc;
    avc->nVersion.nVersion = kRecordVersion;
    avc->nPortIndex = 0;
    // These defaults make the buffer count follow the input port's size at level 4.1 until a
    // client sets the AVC parameter or the stream asks for more.
    avc->nRefFrames = kAllOnes;
    avc->eProfile = OMX_VIDEO_AVCProfileHigh;
    avc->eLevel = OMX_VIDEO_AVCLevel41;
    params_of(p).viddec3Params.displayDelay = -1;
    params_of(p).dpbSizeInFrames = -1;
    // The level index goes with the level stored above; level 5 is paired with 14 and level 5.1
    // with 15 where the level is changed later.
    params_of(p).levelIndex = 12;
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "\n Codec selected : H264\n");
    return OMX_ErrorNone;
}

void OMX_H264VD_CalcOutBufDetails(OMX_VIDDEC_OutBufDetails* d, OMX_HANDLETYPE hComponent, OMX_U32 w, OMX_U32 h) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    const OMX_VIDEO_PARAM_AVCTYPE* avc = avc_of(p);
    // The counts follow the stored AVC record, so a change made by OMX_H264VD_SetParameter or
    // OMX_H264VD_HandleStatusChange takes effect at the next call. With the defaults and a
    // 1920x1080 input port c is 9, and 9 and 11 are passed on.
    const OMX_U32 c = count_min(p, avc->nRefFrames, avc->eProfile, avc->eLevel, w, h);
    // The buffer is larger than the picture: 64 is added to the width before it is aligned, and 96
    // to the height.
    fill_details(d, align128(w + 64), h + 96, false, c, c + 2, 16);
}

OMX_ERRORTYPE OMX_H264VD_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    if (args_missing(hComponent, pParamStruct)) return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    if (missing_port(nParamIndex, pParamStruct)) return OMX_ErrorBadPortIndex;
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    switch ((OMX_U32)nParamIndex) {
    case OMX_IndexParamVideoAvc: {
        auto* a = static_cast<OMX_VIDEO_PARAM_AVCTYPE*>(pParamStruct);
        if ((eError = check_record(a, sizeof *a)) != OMX_ErrorNone) break;
        // The parameter may change only while the component is loaded or the named port is
        // disabled.
        if (!loaded_or_disabled(p, a->nPortIndex)) {
            eError = fail("(pVideoDecoderComPvt->tCurState == OMX_StateLoaded) || "
                          "(pVideoDecoderComPvt->pPortdefs[pH264VideoParam->nPortIndex]->bEnabled == OMX_FALSE)",
                          OMX_ErrorIncorrectStateOperation, "OMX_ErrorIncorrectStateOperation");
            break;
        }
        // Extended is accepted here although the profile query in OMX_H264VD_GetParameter does not
        // list it.
        if (a->eProfile != OMX_VIDEO_AVCProfileBaseline && a->eProfile != OMX_VIDEO_AVCProfileMain &&
            a->eProfile != OMX_VIDEO_AVCProfileExtended && a->eProfile != OMX_VIDEO_AVCProfileHigh) {
            eError = fail("pH264VideoParam->eProfile == OMX_VIDEO_AVCProfileBaseline || pH264VideoParam->eProfile == "
                          "OMX_VIDEO_AVCProfileMain || pH264VideoParam->eProfile == OMX_VIDEO_AVCProfileExtended || "
                          "pH264VideoParam->eProfile == OMX_VIDEO_AVCProfileHigh",
                          OMX_ErrorUnsupportedSetting, "OMX_ErrorUnsupportedSetting");
            break;
        }
        // The levels are single bits in rising order, so one comparison with the highest rejects
        // everything above it.
        if ((OMX_U32)a->eLevel > OMX_VIDEO_AVCLevel51) {
            eError = fail("pH264VideoParam->eLevel <= OMX_VIDEO_AVCLevel51", OMX_ErrorUnsupportedSetting,
                          "OMX_ErrorUnsupportedSetting");
            break;
        }
        if (a->nPortIndex == OMX_VIDEODECODER_OUTPUT_PORT) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "OMX_IndexParamVideoAvc supported only on i/p port");
            eError = OMX_ErrorUnsupportedIndex;
            break;
        }
        if (a->nPortIndex != OMX_VIDEODECODER_INPUT_PORT) {
            eError = OMX_ErrorBadPortIndex;
            break;
        }
        *avc_of(p) = *a;
        VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Profile set = %x, Level Set = %x, num ref frames set = %d",
                            (unsigned)a->eProfile, (unsigned)a->eLevel, (int)a->nRefFrames);
        // The codec takes the level as an index of its own, so the two highest levels are
        // translated here.
        if (a->eLevel == OMX_VIDEO_AVCLevel5) params_of(p).levelIndex = 14;
        if (a->eLevel == OMX_VIDEO_AVCLevel51) params_of(p).levelIndex = 15;
        const OMX_U32 n = a->nRefFrames;
        const bool bBaseline = a->eProfile == OMX_VIDEO_AVCProfileBaseline;
        OMX_PARAM_PORTDEFINITIONTYPE* pOut = p->tBase.pPortdefs[OMX_VIDEODECODER_OUTPUT_PORT];
        const OMX_VIDEO_PORTDEFINITIONTYPE& in = p->tBase.pPortdefs[OMX_VIDEODECODER_INPUT_PORT]->format.video;
        // Without a number both values come from the level's limit. At 1920x1080 and level 4.1 c
        // is 5: a display delay of 4 and 9 buffers, or for baseline, which has no B slices, a
        // delay of 0 and 5 buffers.
        if (n == kAllOnes) {
            const OMX_U32 c = OMX_H264VD_GetRefFrameCount(in.nFrameWidth, in.nFrameHeight, a->eLevel);
            params_of(p).viddec3Params.displayDelay = bBaseline ? 0 : (OMX_S32)(c - 1);
            pOut->nBufferCountMin = bBaseline ? c : min_u32(2 * (c - 1) + 1, 20);
        } else if (n <= 16) {
            // A given number also fixes the codec's picture buffer. With 4 reference frames and
            // the high profile this makes dpbSizeInFrames 4, the delay 4 and the minimum 9, the
            // same count that count_min gives.
            params_of(p).dpbSizeInFrames = (OMX_S32)n;
            params_of(p).viddec3Params.displayDelay = bBaseline ? 0 : (OMX_S32)n;
            pOut->nBufferCountMin = bBaseline ? n + 1 : 2 * n + 1;
        } else {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP,
                                "Invalid value of nRefFrames = %d of the structure OMX_VIDEO_PARAM_AVCTYPE provided ",
                                (int)n);
        }
        break;
    }
    case OMX_IndexParamVideoProfileLevelQuerySupported:
    case OMX_IndexParamVideoProfileLevelCurrent:
        // Profile and level queries cannot be set. After the record and state checks the answer is
        // OMX_ErrorNoMore, and nothing is stored.
        if ((eError = check_record(pParamStruct, sizeof(OMX_VIDEO_PARAM_PROFILELEVELTYPE))) != OMX_ErrorNone) break;
        if (p->tBase.tCurState != OMX_StateLoaded) {
            eError = fail("pVideoDecoderComPvt ->tCurState == OMX_StateLoaded", OMX_ErrorIncorrectStateOperation,
                          "OMX_ErrorIncorrectStateOperation");
            break;
        }
        eError = OMX_ErrorNoMore;
        break;
    default:
        // Indexes that are not specific to H.264 go to the decoder's common handler, whose result
        // is returned as it is.
        return OMX_VIDDEC_SetParameter(hComponent, nParamIndex, pParamStruct);
    }
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "exiting set parameter");
    return eError;
}

OMX_ERRORTYPE OMX_H264VD_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    if (args_missing(hComponent, pParamStruct)) return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    if (missing_port(nParamIndex, pParamStruct)) return OMX_ErrorBadPortIndex;
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Get Parameter called");
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    // This first switch only sorts: the four indexes handled here are refused in the invalid
    // state, and all others leave for the common handler. The second switch then sees only those
    // four.
    switch ((OMX_U32)nParamIndex) {
    case OMX_IndexParamVideoAvc:
    case OMX_IndexParamVideoProfileLevelQuerySupported:
    case OMX_IndexParamVideoProfileLevelCurrent:
    case OMX_IndexParamVideoMacroblocksPerFrame:
        if (p->tBase.tCurState == OMX_StateInvalid)
            return fail("pVideoDecoderComPvt ->tCurState != OMX_StateInvalid", OMX_ErrorIncorrectStateOperation,
                        "OMX_ErrorIncorrectStateOperation");
        break;
    default:
        return OMX_VIDDEC_GetParameter(hComponent, nParamIndex, pParamStruct);
    }
    switch ((OMX_U32)nParamIndex) {
    case OMX_IndexParamVideoAvc: {
        auto* a = static_cast<OMX_VIDEO_PARAM_AVCTYPE*>(pParamStruct);
        if ((eError = check_record(a, sizeof *a)) != OMX_ErrorNone) break;
        if (a->nPortIndex == OMX_VIDEODECODER_INPUT_PORT) {
            *a = *avc_of(p);
        } else if (a->nPortIndex == OMX_VIDEODECODER_OUTPUT_PORT) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "OMX_IndexParamVideoAvc supported only on i/p port");
            eError = OMX_ErrorUnsupportedIndex;
        } else {
            eError = OMX_ErrorBadPortIndex;
        }
        break;
    }
    case OMX_IndexParamVideoProfileLevelQuerySupported: {
        auto* q = static_cast<OMX_VIDEO_PARAM_PROFILELEVELTYPE*>(pParamStruct);
        if ((eError = check_record(q, sizeof *q)) != OMX_ErrorNone) break;
        if (q->nPortIndex == OMX_VIDEODECODER_INPUT_PORT) {
            static const OMX_U32 kProfiles[] = {OMX_VIDEO_AVCProfileBaseline, OMX_VIDEO_AVCProfileMain,
                                                OMX_VIDEO_AVCProfileHigh};
            // A client lists the profiles by raising nProfileIndex from 0 until it gets
            // OMX_ErrorNoMore, here at 3. Each profile is reported with level 4.1.
            if (q->nProfileIndex >= 3) {
                eError = OMX_ErrorNoMore;
                break;
            }
            q->eProfile = kProfiles[q->nProfileIndex];
            q->eLevel = OMX_VIDEO_AVCLevel41;
        } else if (q->nPortIndex == OMX_VIDEODECODER_OUTPUT_PORT) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "OMX_IndexParamVideoProfileLevelQuerySupported supported only on i/p port");
            eError = OMX_ErrorUnsupportedIndex;
        } else {
            eError = OMX_ErrorBadPortIndex;
        }
        break;
    }
    case OMX_IndexParamVideoProfileLevelCurrent:
        if ((eError = check_record(pParamStruct, sizeof(OMX_VIDEO_PARAM_PROFILELEVELTYPE))) == OMX_ErrorNone)
            eError = OMX_ErrorNoMore;
        break;
    case OMX_IndexParamVideoMacroblocksPerFrame: {
        auto* m = static_cast<OMX_PARAM_MACROBLOCKSTYPE*>(pParamStruct);
        if ((eError = check_record(m, sizeof *m)) != OMX_ErrorNone) break;
        const OMX_VIDEO_PORTDEFINITIONTYPE& out = p->tBase.pPortdefs[OMX_VIDEODECODER_OUTPUT_PORT]->format.video;
        // Taken from the output port and rounded up on each edge: 1920x1080 gives 120 * 68 = 8160,
        // unlike OMX_H264VD_GetRefFrameCount, which rounds down.
        m->nMacroblocks = ((out.nFrameWidth + 15) / 16) * ((out.nFrameHeight + 15) / 16);
        break;
    }
    default:
        break;
    }
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "exiting get parameter");
    return eError;
}

// Compares the reference frames the stream needs, as reported in the codec's status, with what the
// level in force holds at the input port's size. If they do not fit, it stores the new number,
// raises the level and asks for a new codec and new output buffers.
OMX_ERRORTYPE OMX_H264VD_HandleStatusChange(OMX_HANDLETYPE hComponent) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    OMX_VIDEO_PARAM_AVCTYPE* avc = avc_of(p);
    const OMX_VIDEO_PORTDEFINITIONTYPE& in = p->tBase.pPortdefs[OMX_VIDEODECODER_INPUT_PORT]->format.video;
    const OMX_U32 w = in.nFrameWidth, h = in.nFrameHeight;
    const OMX_U32 nNeed = (OMX_U32)static_cast<IH264VDEC_Status*>(p->pDecStatus)->dpbSizeInFrames;
    // Subtracting 1 turns the buffer count back into reference frames. All three limits are worked
    // out before the stored level is changed below.
    const OMX_U32 nCur = OMX_H264VD_GetRefFrameCount(w, h, avc->eLevel) - 1;
    const OMX_U32 nR41 = OMX_H264VD_GetRefFrameCount(w, h, OMX_VIDEO_AVCLevel41) - 1;
    const OMX_U32 nR5 = OMX_H264VD_GetRefFrameCount(w, h, OMX_VIDEO_AVCLevel5) - 1;
    // Nothing is touched when the level already holds enough, and neither request flag is set.
    if (nCur >= nNeed) return OMX_ErrorNone;
    avc->nRefFrames = nNeed;
    // At 1920x1080 and level 4.1 the limit is 4. A stream that needs 6 gets a delay of 6 and a
    // minimum of 13 buffers; one that needs 10 would come to 21 and is held at 20. Baseline
    // overrides the delay with 0 and needs one buffer more than its references.
    params_of(p).viddec3Params.displayDelay = (OMX_S32)nNeed;
    OMX_PARAM_PORTDEFINITIONTYPE* pOut = p->tBase.pPortdefs[OMX_VIDEODECODER_OUTPUT_PORT];
    if (avc->eProfile == OMX_VIDEO_AVCProfileBaseline) {
        params_of(p).viddec3Params.displayDelay = 0;
        pOut->nBufferCountMin = nNeed + 1;
    } else {
        pOut->nBufferCountMin = min_u32(2 * nNeed + 1, 20);
    }
    // Picks the lowest of levels 4.1, 5 and 5.1 that holds the need, so the higher limit has to be
    // tested first. In the example, level 5 holds 13 frames and is enough for 6.
    if (nR5 < nNeed) {
        avc->eLevel = OMX_VIDEO_AVCLevel51;
        params_of(p).levelIndex = 15;
        VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Resetting level of the stream to Level 5.1");
    } else if (nR41 < nNeed) {
        avc->eLevel = OMX_VIDEO_AVCLevel5;
        params_of(p).levelIndex = 14;
        VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Resetting level of the stream to Level 5");
    } else {
        // Reached from a level with a smaller limit than 4.1: 720x480 at level 3 holds 6 frames,
        // level 4.1 holds 16, so a need of 8 ends here. levelIndex keeps its value.
        avc->eLevel = OMX_VIDEO_AVCLevel41;
        VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Resetting level of the stream to Level 4.1");
    }
    // The delay and level index are creation parameters, so a running codec does not pick them up;
    // it has to be made again. The output port needs its own request because its minimum buffer
    // count has changed.
    p->bCodecRecreate = 1;
    p->bOutPortReconfig = 1;
    return OMX_ErrorNone;
}

}  // extern "C"
