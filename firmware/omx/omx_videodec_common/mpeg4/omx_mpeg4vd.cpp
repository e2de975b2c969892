// The MPEG-4, H.263 and Sorenson Spark decoder module: one codec library,
// "mvxhd_mpeg4dec", three roles that differ in their coding and in the flag
// that puts the codec into Sorenson Spark mode.
#define VKMM_OSAL_TRACE_FILE "omx_videodec_common/mpeg4/omx_mpeg4vd"

#include "../src/viddec_internal.h"
#include "mpeg4dec.h"

using namespace viddec;

namespace {

// The result is usable only once OMX_MPEG4VD_Init has had alloc_module_records create the record.
// Before that, or when allocation failed, callers must be ready for a null pointer, as init_as is.
OMX_MPEG4VD_Private* priv_of(OMX_VIDDEC_PVTTYPE* p) { return static_cast<OMX_MPEG4VD_Private*>(p->pCodecPrivate); }

// Fills the codec's creation settings from what the component holds at the moment of the call.
// Deblocking and the Sorenson Spark flag come from the module's private record, so a value stored
// by OMX_MPEG4VD_SetParameter reaches the codec only when this slot runs afterwards.
void set_static(OMX_HANDLETYPE hComponent, void* s) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    // The size passed is that of the extended record, since the fields written below lie beyond
    // the common part.
    write_static_common(s, {(OMX_S32)sizeof(IMPEG4VDEC_Params), 300000, 10000000, true, 1, 0, false, 0, -1});
    IMPEG4VDEC_Params& x = *static_cast<IMPEG4VDEC_Params*>(s);
    x.outloopDeblocking = (int32_t)priv_of(p)->tDeblocking.bDeblocking;
    // Unlike its neighbours, this setting is read from the input port's definition, so it follows
    // the port definition and not a module parameter.
    x.errorConcealment = p->tBase.pPortdefs[OMX_VIDEODECODER_INPUT_PORT]->format.video.bFlagErrorConcealment;
    x.sorensonSparkStream = (int32_t)priv_of(p)->bSorensonSpark;
    x.debugTraceLevel = 0;
    x.lastNFramesToLog = 0;
}
// The codec adds nothing to the common dynamic record, which is why OMX_MPEG4VD_Init allocates a
// plain VIDDEC3_DynamicParams for it.
void set_dynamic(OMX_HANDLETYPE, void* d) { write_dynamic(d, 1, true); }
// The common status record sits inside the codec's larger one, and its size field must give the
// size of the whole, so that the extension is counted too.
void set_status_size(OMX_HANDLETYPE, void* s) {
    static_cast<IMPEG4VDEC_Status*>(s)->viddec3Status.size = (int32_t)sizeof(IMPEG4VDEC_Status);
}
void deinit(OMX_HANDLETYPE hComponent) { release_module(hComponent); }

// Shared body of the three role initialisers. OMX_MPEG4VD_Init has to run first because it
// allocates the record that holds the Sorenson Spark flag. The coding type is set even when that
// call fails, and its error is handed back unchanged.
OMX_ERRORTYPE init_as(OMX_HANDLETYPE hComponent, OMX_VIDEO_CODINGTYPE eCoding, OMX_U32 bSorenson, const char* text) {
    OMX_ERRORTYPE eError = OMX_MPEG4VD_Init(hComponent);
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    p->eCodingType = eCoding;
    // Allocation may have failed just above, so the flag is written only if there is a record to
    // hold it.
    if (p->pCodecPrivate != nullptr) priv_of(p)->bSorensonSpark = bSorenson;
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "%s", text);
    return eError;
}

// Text for the trace only; the condition itself is tested by loaded_or_disabled.
const char kStateCheckMpeg4[] =
    "(pVideoDecoderComPvt->tCurState == OMX_StateLoaded) || "
    "(pVideoDecoderComPvt->pPortdefs[pMPEG4VideoParam->nPortIndex]->bEnabled == OMX_FALSE)";
const char kStateCheckDeblocking[] =
    "(pVideoDecoderComPvt->tCurState == OMX_StateLoaded) || "
    "(pVideoDecoderComPvt->pPortdefs[pDeblockingParam->nPortIndex]->bEnabled == OMX_FALSE)";
const char kDeblockingOnlyOut[] = "\n Deblocking supported only on o/p port...  \n";
const char kMpeg4OnlyIn[] = "OMX_IndexParamVideoMpeg4 supported only on i/p port";

}  // namespace

extern "C" {

// Makes this module the one in force: parameter handlers, slots and codec name first, then the
// records, then the defaults. It leaves the coding type and the Sorenson Spark flag to init_as,
// because the three roles differ in just those.
OMX_ERRORTYPE OMX_MPEG4VD_Init(OMX_HANDLETYPE hComponent) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    install_params(hComponent, OMX_MPEG4VD_SetParameter, OMX_MPEG4VD_GetParameter);
    // The initialiser is positional and must follow the order of OMX_VIDDEC_CodecModuleFxns. The
    // null entry is HandleStatusChange, the one slot allowed to be empty.
    p->tCodecModuleFxns = {set_static, set_dynamic, set_status_size, deinit, nullptr, OMX_MPEG4VD_CalcOutBufDetails};
    memset(p->cCodecName, 0, sizeof p->cCodecName);
    // The buffer was cleared and at most 31 of its 32 bytes are copied, so the name stays
    // terminated; this one takes 14.
    strncpy(p->cCodecName, "mvxhd_mpeg4dec", sizeof p->cCodecName - 1);
    // Parameters, status and output arguments use the codec's extended types, while dynamic
    // parameters and input arguments use the common ones. These sizes must agree with the types
    // the slots above cast to.
    OMX_ERRORTYPE eError = alloc_module_records(p, {sizeof(OMX_MPEG4VD_Private), sizeof(IMPEG4VDEC_Params),
                                                         sizeof(VIDDEC3_DynamicParams), sizeof(IMPEG4VDEC_Status),
                                                         sizeof(VIDDEC3_InArgs), sizeof(IMPEG4VDEC_OutArgs), false});
    if (eError != OMX_ErrorNone) return eError;
    OMX_MPEG4VD_Private* v = priv_of(p);
    // The headers are filled in as well as the values, because OMX_MPEG4VD_GetParameter copies the
    // whole tMpeg4 record over the client's structure.
    v->tDeblocking.nSize = sizeof v->tDeblocking;
    v->tDeblocking.nVersion.nVersion = kRecordVersion;
    v->tDeblocking.nPortIndex = OMX_VIDEODECODER_OUTPUT_PORT;
    v->tDeblocking.bDeblocking = OMX_FALSE;
    v->tMpeg4.nSize = sizeof v->tMpeg4;
    v->tMpeg4.nVersion.nVersion = kRecordVersion;
    v->tMpeg4.nPortIndex = OMX_VIDEODECODER_INPUT_PORT;
    v->tMpeg4.eProfile = OMX_VIDEO_MPEG4ProfileAdvancedSimple;
    v->tMpeg4.eLevel = OMX_VIDEO_MPEG4Level5;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_MPEG4VD_InitMpeg4(OMX_HANDLETYPE hComponent) {
    return init_as(hComponent, OMX_VIDEO_CodingMPEG4, 0, "\n Default Codec selected : MPEG4\n");
}
OMX_ERRORTYPE OMX_MPEG4VD_InitH263(OMX_HANDLETYPE hComponent) {
    return init_as(hComponent, OMX_VIDEO_CodingH263, 0, "\n Codec selected : H263\n");
}
OMX_ERRORTYPE OMX_MPEG4VD_InitSorspk(OMX_HANDLETYPE hComponent) {
    return init_as(hComponent, OMX_VIDEO_CodingSORSPK, 1, "\n Codec selected : Sorenson spark\n");
}

// The size depends on the frame alone, not on the component. For 176 by 144, the width becomes 176
// + 32 = 208, which rounds up to 256, and the height 144 + 32 = 176.
void OMX_MPEG4VD_CalcOutBufDetails(OMX_VIDDEC_OutBufDetails* d, OMX_HANDLETYPE, OMX_U32 w, OMX_U32 h) {
    fill_details(d, align128(w + 32), h + 32, false, 4, 8, 16);
}

// Answers the two settings this module keeps itself. Nothing is stored until the record, state,
// value and port checks have passed, so a refused call leaves the earlier setting in place.
OMX_ERRORTYPE OMX_MPEG4VD_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    if (args_missing(hComponent, pParamStruct)) return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    // This must stay ahead of the switch, since the state checks there use the structure's port
    // index to look up a port.
    if (missing_port(nParamIndex, pParamStruct)) return OMX_ErrorBadPortIndex;
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    switch ((OMX_U32)nParamIndex) {
    case OMX_IndexParamVideoMpeg4: {
        auto* m = static_cast<OMX_VIDEO_PARAM_MPEG4TYPE*>(pParamStruct);
        OMX_ERRORTYPE eError = check_record(m, sizeof *m);
        if (eError != OMX_ErrorNone) return eError;
        if (!loaded_or_disabled(p, m->nPortIndex))
            return fail(kStateCheckMpeg4, OMX_ErrorIncorrectStateOperation, "OMX_ErrorIncorrectStateOperation");
        if (m->eProfile != OMX_VIDEO_MPEG4ProfileSimple && m->eProfile != OMX_VIDEO_MPEG4ProfileMain &&
            m->eProfile != OMX_VIDEO_MPEG4ProfileAdvancedSimple)
            return fail("pMPEG4VideoParam->eProfile == OMX_VIDEO_MPEG4ProfileSimple || pMPEG4VideoParam->eProfile == "
                        "OMX_VIDEO_MPEG4ProfileMain || pMPEG4VideoParam->eProfile == "
                        "OMX_VIDEO_MPEG4ProfileAdvancedSimple",
                        OMX_ErrorUnsupportedSetting, "OMX_ErrorUnsupportedSetting");
        // A port that exists but does not carry this setting gives OMX_ErrorUnsupportedIndex,
        // whereas an unknown port gives OMX_ErrorBadPortIndex.
        if (m->nPortIndex == OMX_VIDEODECODER_OUTPUT_PORT) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "%s", kMpeg4OnlyIn);
            return OMX_ErrorUnsupportedIndex;
        }
        if (m->nPortIndex != OMX_VIDEODECODER_INPUT_PORT) return OMX_ErrorBadPortIndex;
        // Copying the header too is fine here: size, version and port index have just been
        // checked, so the stored record stays fit to be returned whole.
        priv_of(p)->tMpeg4 = *m;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamCommonDeblocking: {
        auto* d = static_cast<OMX_VIDEO_PARAM_DEBLOCKINGTYPE*>(pParamStruct);
        OMX_ERRORTYPE eError = check_record(d, sizeof *d);
        if (eError != OMX_ErrorNone) return eError;
        if (!loaded_or_disabled(p, d->nPortIndex))
            return fail(kStateCheckDeblocking, OMX_ErrorIncorrectStateOperation, "OMX_ErrorIncorrectStateOperation");
        if (d->nPortIndex == OMX_VIDEODECODER_INPUT_PORT) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "%s", kDeblockingOnlyOut);
            return OMX_ErrorUnsupportedIndex;
        }
        if (d->nPortIndex != OMX_VIDEODECODER_OUTPUT_PORT) return OMX_ErrorBadPortIndex;
        // Only the flag is taken over. It does not touch a codec already created; set_static
        // passes it on.
        priv_of(p)->tDeblocking.bDeblocking = d->bDeblocking;
        return OMX_ErrorNone;
    }
    // These handlers stand in for the common ones, so every index not handled here has to be
    // forwarded.
    default:
        return OMX_VIDDEC_SetParameter(hComponent, nParamIndex, pParamStruct);
    }
}

// Reading needs neither the Loaded state nor a disabled port; only the Invalid state is refused.
OMX_ERRORTYPE OMX_MPEG4VD_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    if (args_missing(hComponent, pParamStruct)) return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    if (missing_port(nParamIndex, pParamStruct)) return OMX_ErrorBadPortIndex;
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    if (p->tBase.tCurState == OMX_StateInvalid)
        return fail("pVideoDecoderComPvt->tCurState != OMX_StateInvalid", OMX_ErrorIncorrectStateOperation,
                    "OMX_ErrorIncorrectStateOperation");
    switch ((OMX_U32)nParamIndex) {
    case OMX_IndexParamVideoMpeg4: {
        auto* m = static_cast<OMX_VIDEO_PARAM_MPEG4TYPE*>(pParamStruct);
        OMX_ERRORTYPE eError = check_record(m, sizeof *m);
        if (eError != OMX_ErrorNone) return eError;
        if (m->nPortIndex == OMX_VIDEODECODER_INPUT_PORT) {
            *m = priv_of(p)->tMpeg4;
            return OMX_ErrorNone;
        }
        if (m->nPortIndex == OMX_VIDEODECODER_OUTPUT_PORT) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "%s", kMpeg4OnlyIn);
            return OMX_ErrorUnsupportedIndex;
        }
        return OMX_ErrorBadPortIndex;
    }
    case OMX_IndexParamCommonDeblocking: {
        auto* d = static_cast<OMX_VIDEO_PARAM_DEBLOCKINGTYPE*>(pParamStruct);
        OMX_ERRORTYPE eError = check_record(d, sizeof *d);
        if (eError != OMX_ErrorNone) return eError;
        if (d->nPortIndex == OMX_VIDEODECODER_OUTPUT_PORT) {
            d->bDeblocking = priv_of(p)->tDeblocking.bDeblocking;
            return OMX_ErrorNone;
        }
        if (d->nPortIndex == OMX_VIDEODECODER_INPUT_PORT) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "%s", kDeblockingOnlyOut);
            return OMX_ErrorUnsupportedIndex;
        }
        return OMX_ErrorBadPortIndex;
    }
    // A client lists the profiles by raising nProfileIndex from 0 until it gets OMX_ErrorNoMore.
    // For MPEG-4, index 0 gives Simple, 1 gives Advanced Simple and 2 ends the list.
    case OMX_IndexParamVideoProfileLevelQuerySupported: {
        auto* q = static_cast<OMX_VIDEO_PARAM_PROFILELEVELTYPE*>(pParamStruct);
        OMX_ERRORTYPE eError = check_record(q, sizeof *q);
        if (eError != OMX_ErrorNone) return eError;
        if (q->nPortIndex == OMX_VIDEODECODER_OUTPUT_PORT) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "OMX_IndexParamVideoProfileLevelQuerySupported supported only on i/p port");
            return OMX_ErrorUnsupportedIndex;
        }
        if (q->nPortIndex != OMX_VIDEODECODER_INPUT_PORT) return OMX_ErrorBadPortIndex;
        if (q->nProfileIndex >= 2) return OMX_ErrorNoMore;
        if (p->eCodingType == OMX_VIDEO_CodingMPEG4) {
            q->eProfile = q->nProfileIndex == 0 ? OMX_VIDEO_MPEG4ProfileSimple : OMX_VIDEO_MPEG4ProfileAdvancedSimple;
            q->eLevel = 0x7FFFFFFF;
        } else if (p->eCodingType == OMX_VIDEO_CodingH263) {
            q->eProfile = q->nProfileIndex == 0 ? OMX_VIDEO_H263ProfileBaseline : OMX_VIDEO_H263ProfileISWV2;
            q->eLevel = OMX_VIDEO_H263Level70;
        }
        return OMX_ErrorNone;
    }
    default:
        return OMX_VIDDEC_GetParameter(hComponent, nParamIndex, pParamStruct);
    }
}

}  // extern "C"
