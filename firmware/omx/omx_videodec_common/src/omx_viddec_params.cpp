// The video decoder's parameter interface: the decoder list, the common
// SetParameter, GetParameter and GetExtensionIndex, and the two
// port-definition setters.
#define VKMM_OSAL_TRACE_FILE "omx_videodec_common/src/omx_viddec_params"

#include <string.h>

#include "viddec_internal.h"

using namespace viddec;

extern "C" {

// Ties a role and a coding to the init function of a module. Row 0 is the default that
// OMX_VIDDEC_ComponentInit starts. The last row ends both searches: set_role stops at a role whose
// first byte is 0, OMX_VIDDEC_SetInPortDef at OMX_VIDEO_CodingUnused. New decoders must go above
// it.
const OMX_VIDDEC_DecoderListEntry OMX_VIDDEC_DecoderList[] = {
    {"video_decoder.mpeg4", OMX_VIDEO_CodingMPEG4, OMX_MPEG4VD_InitMpeg4},
    {"video_decoder.h263", OMX_VIDEO_CodingH263, OMX_MPEG4VD_InitH263},
    {"video_decoder.sorspk", OMX_VIDEO_CodingSORSPK, OMX_MPEG4VD_InitSorspk},
    {"video_decoder.avc", OMX_VIDEO_CodingAVC, OMX_H264VD_Init},
    {"video_decoder.wmv", OMX_VIDEO_CodingWMV, OMX_VC1D_Init},
    {"video_decoder.vp6", OMX_VIDEO_CodingVP6, OMX_VP6VD_Init},
    {"video_decoder.vp7", OMX_VIDEO_CodingVP7, OMX_VP7VD_Init},
    {"video_decoder.rv", OMX_VIDEO_CodingRV, OMX_RVVD_Init},
    {"", OMX_VIDEO_CodingUnused, nullptr},
};

}  // extern "C"

namespace {

// The name a client passes to OMX_VIDDEC_GetExtensionIndex to obtain the index of the 2D
// allocation parameter.
const char kExtension2DDimension[] = "OMX_VK_IndexParam2DBufferAllocDimension";

// Switches to the module of a list row: old module out, new module in, port
// defaults, role.
OMX_ERRORTYPE select_row(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, const OMX_VIDDEC_DecoderListEntry* row) {
    // The old module must go first, because the new init overwrites the function table through
    // which its deinit hook is reached.
    if (p->tCodecModuleFxns.DeinitCodecModule != nullptr) p->tCodecModuleFxns.DeinitCodecModule(hComponent);
    OMX_ERRORTYPE eError = row->init(hComponent);
    if (eError != OMX_ErrorNone) return fail("eError == OMX_ErrorNone", eError, "eError");
    // Puts both ports back to the new module's defaults. A caller that has port settings to apply
    // must do so after the switch, as OMX_VIDDEC_SetInPortDef does.
    OMX_VIDDEC_SetDefaultPortParams(hComponent, p);
    // Cleared first, as OMX_VIDDEC_GetParameter hands out OMX_MAX_STRINGNAME_SIZE bytes of this
    // field and nothing of the former role may remain in it.
    memset(p->cRole, 0, sizeof p->cRole);
    memcpy(p->cRole, row->cRole, OMX_VIDDEC_ROLE_SIZE);
    return OMX_ErrorNone;
}

// Finds the row for a role and switches to its module. "video_decoder.rv", for example, walks down
// to the RealVideo row and runs OMX_RVVD_Init.
OMX_ERRORTYPE set_role(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, const OMX_PARAM_COMPONENTROLETYPE* r) {
    const char* cRole = reinterpret_cast<const char*>(r->cRole);
    // A role must end within its 128 bytes.
    if (strnlen(cRole, OMX_MAX_STRINGNAME_SIZE) >= OMX_MAX_STRINGNAME_SIZE)
        return bad_parameter("strnlen(cRole, OMX_MAX_STRINGNAME_SIZE) < OMX_MAX_STRINGNAME_SIZE");
    // Setting the current role again succeeds without a switch, so the port settings made so far
    // are kept.
    if (strncmp(cRole, p->cRole, OMX_VIDDEC_ROLE_SIZE) == 0) return OMX_ErrorNone;
    const OMX_VIDDEC_DecoderListEntry* row = OMX_VIDDEC_DecoderList;
    while (row->cRole[0] != '\0' && strncmp(row->cRole, cRole, OMX_VIDDEC_ROLE_SIZE) != 0) ++row;
    // The walk reached the end row, so no decoder has this role; the current module stays as it
    // is.
    if (row->cRole[0] == '\0') {
        VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Unsupported Role set");
        return OMX_ErrorUnsupportedSetting;
    }
    return select_row(hComponent, p, row);
}

// Stores the format a client picks for a port. On the input this only updates the format record:
// the module is changed by a role or by the input's port definition.
OMX_ERRORTYPE set_port_format(OMX_VIDDEC_PVTTYPE* p, const OMX_VIDEO_PARAM_PORTFORMATTYPE* f) {
    if (f->nPortIndex == p->tVideoPortFormat[OMX_VIDEODECODER_INPUT_PORT].nPortIndex) {
        p->tVideoPortFormat[0].eCompressionFormat = f->eCompressionFormat;
        p->tVideoPortFormat[0].xFramerate = f->xFramerate;
        return OMX_ErrorNone;
    }
    if (f->nPortIndex != OMX_VIDEODECODER_OUTPUT_PORT) return OMX_ErrorNone;
    // The output delivers 4:2:0 with interleaved chroma, progressive or interlaced, and no other
    // layout.
    if (f->eColorFormat != OMX_COLOR_FormatYUV420PackedSemiPlanar &&
        (OMX_U32)f->eColorFormat != (OMX_U32)OMX_VK_COLOR_FormatYUV420PackedSemiPlanarInterlaced)
        return fail("(pVideoParams->eColorFormat == OMX_COLOR_FormatYUV420PackedSemiPlanar)|| "
                    "(pVideoParams->eColorFormat == (OMX_COLOR_FORMATTYPE) "
                    "OMX_VK_COLOR_FormatYUV420PackedSemiPlanarInterlaced)",
                    OMX_ErrorUnsupportedSetting, "OMX_ErrorUnsupportedSetting");
    // The output carries raw frames, so a compressed format makes no sense on it.
    if (f->eCompressionFormat != OMX_VIDEO_CodingUnused)
        return fail("(pVideoParams->eCompressionFormat == OMX_VIDEO_CodingUnused)", OMX_ErrorUnsupportedSetting,
                    "OMX_ErrorUnsupportedSetting");
    // The colour is kept in the port definition too, because set_out_port_def_checked reads it
    // from there.
    p->tBase.pPortdefs[OMX_VIDEODECODER_OUTPUT_PORT]->format.video.eColorFormat = f->eColorFormat;
    p->tVideoPortFormat[1].eCompressionFormat = f->eCompressionFormat;
    p->tVideoPortFormat[1].eColorFormat = f->eColorFormat;
    p->tVideoPortFormat[1].xFramerate = f->xFramerate;
    return OMX_ErrorNone;
}

// A zero divisor yields false rather than a division by zero. With b = 128, 256 passes and 192
// does not.
bool multiple_of(OMX_U32 a, OMX_U32 b) { return b != 0 && (OMX_S32)a % (OMX_S32)b == 0; }

// A client may enlarge the allocation dimensions but not go below the stored ones. An accepted
// record becomes the new stored one, and so the new lower bound, until
// OMX_VIDDEC_Set2DBufferParams computes the dimensions afresh.
OMX_ERRORTYPE set_2d(OMX_VIDDEC_PVTTYPE* p, const OMX_VK_PARAM_2DBUFFERALLOCDIMENSION* d) {
    if (d->nPortIndex == OMX_VIDEODECODER_OUTPUT_PORT) {
        const OMX_VK_PARAM_2DBUFFERALLOCDIMENSION& s = p->t2DBufferAllocParams[1];
        // A plane wider than its view's rows, or a buffer whose size leaves
        // 32 bits, cannot be allocated.
        const uint64_t nBytes = (uint64_t)d->nWidth * d->nHeight * 3u / 2u;
        // A 4:2:0 frame takes one and a half bytes per pixel: 1920 x 1088 needs 3133440. The
        // product is formed in 64 bits because 65536 x 65536, for one, would wrap to 0 in 32 bits
        // and pass the test.
        if (d->nWidth < s.nWidth || d->nHeight < s.nHeight || !multiple_of(d->nWidthAlignment, s.nWidthAlignment) ||
            !multiple_of(d->nHeightAlignment, s.nHeightAlignment) || d->nWidth > OMX_VIDDEC_TILED8_PITCH ||
            nBytes > 0xFFFFFFFFull)
            return OMX_ErrorBadParameter;
        p->t2DBufferAllocParams[1] = *d;
        return OMX_ErrorNone;
    }
    if (d->nPortIndex == OMX_VIDEODECODER_INPUT_PORT) {
        const OMX_VK_PARAM_2DBUFFERALLOCDIMENSION& s = p->t2DBufferAllocParams[0];
        // An input buffer is a single row, as OMX_VIDDEC_Set2DBufferParams describes it, so the
        // height has to be 1 and only the width may grow.
        if (d->nWidth < s.nWidth || d->nHeight != 1 || !multiple_of(d->nWidthAlignment, s.nWidthAlignment))
            return OMX_ErrorBadParameter;
        p->t2DBufferAllocParams[0] = *d;
        return OMX_ErrorNone;
    }
    return OMX_ErrorNone;
}

// Checks an output definition against what the codec and the input port dictate, and changes
// nothing itself; OMX_VIDDEC_SetOutPortDef stores it once the tests are passed.
OMX_ERRORTYPE set_out_port_def_checked(OMX_VIDDEC_PVTTYPE* p, OMX_PARAM_PORTDEFINITIONTYPE* d) {
    const OMX_PARAM_PORTDEFINITIONTYPE* o = p->tBase.pPortdefs[OMX_VIDEODECODER_OUTPUT_PORT];
    const OMX_ERRORTYPE e = OMX_ErrorUnsupportedSetting;
    const char* code = "OMX_ErrorUnsupportedSetting";
    // The minimum comes from the module's CalcOutBufDetails; with fewer buffers than that the
    // codec could not hold its reference frames and still have one to write.
    if (d->nBufferCountActual < o->nBufferCountMin)
        return fail("(pPortDefs->nBufferCountActual >= pOutputPortDef->nBufferCountMin)", e, code);
    // The output's frame size follows the input's and cannot be set here. A client changes it
    // through the input definition, which copies the size over.
    if (o->format.video.nFrameHeight != d->format.video.nFrameHeight ||
        o->format.video.nFrameWidth != d->format.video.nFrameWidth)
        return fail("(pOutputPortDef->format.video.nFrameHeight == pPortDefs->format.video.nFrameHeight) && "
                    "(pOutputPortDef->format.video.nFrameWidth == pPortDefs->format.video.nFrameWidth)",
                    e, code);
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Stride value set on o/p port is %d", (int)d->format.video.nStride);
    // The comparison is signed, so a negative stride is refused here too, before the later lines
    // treat it as unsigned.
    if (d->format.video.nStride < (OMX_S32)o->format.video.nFrameWidth)
        return fail("pPortDefs->format.video.nStride >= pOutputPortDef->format.video.nFrameWidth", e, code);
    // A stride up to the padded width is accepted as it is; a wider one must be a multiple of 128.
    // With a padded width of 256, 320 is refused and 384 accepted.
    if ((OMX_U32)d->format.video.nStride > p->t2DBufferAllocParams[1].nWidth && (d->format.video.nStride & 0x7F) != 0)
        return fail("(pPortDefs->format.video.nStride & 0x7F) == 0", e, code);
    // A stride whose buffer size leaves 32 bits would wrap nBufferSize.
    const uint64_t nBytes = (uint64_t)(OMX_U32)d->format.video.nStride *
                            ((p->t2DBufferAllocParams[1].nHeight * 3u) / 2u);
    // OMX_VIDDEC_SetOutPortDef computes the same product in 32 bits, so it has to be known to fit
    // before that call.
    if (nBytes > 0xFFFFFFFFull) return fail("nStride x ((nHeight x 3) / 2) < 2^32", e, code);
    if (o->format.video.eColorFormat != OMX_COLOR_FormatYUV420PackedSemiPlanar &&
        (OMX_U32)o->format.video.eColorFormat != (OMX_U32)OMX_VK_COLOR_FormatYUV420PackedSemiPlanarInterlaced)
        return fail("(pOutputPortDef->format.video.eColorFormat == OMX_COLOR_FormatYUV420PackedSemiPlanar) || "
                    "( pOutputPortDef->format.video.eColorFormat == (OMX_VK_COLOR_FORMATTYPE) "
                    "OMX_VK_COLOR_FormatYUV420PackedSemiPlanarInterlaced)",
                    e, code);
    if (o->format.video.eCompressionFormat != OMX_VIDEO_CodingUnused)
        return fail("(pOutputPortDef->format.video.eCompressionFormat == OMX_VIDEO_CodingUnused)", e, code);
    return OMX_VIDDEC_SetOutPortDef(p, d);
}

// Applies the tests common to both ports, then passes the definition to the setter for its
// direction.
OMX_ERRORTYPE set_port_def(OMX_HANDLETYPE hComponent, OMX_VIDDEC_PVTTYPE* p, OMX_PARAM_PORTDEFINITIONTYPE* d) {
    const OMX_BASE_DerToBase& dtb = p->tBase.tDerToBase;
    // Must come first, as nPortIndex is used as an array index just below.
    if (d->nPortIndex < dtb.nMinStartPortIndex || d->nPortIndex >= dtb.nNumPorts + dtb.nMinStartPortIndex)
        return fail("pPortDefs->nPortIndex >= pVideoDecoderComPvt->tDerToBase.nMinStartPortIndex && "
                    "pPortDefs->nPortIndex < (pVideoDecoderComPvt->tDerToBase.nNumPorts + "
                    "pVideoDecoderComPvt->tDerToBase.nMinStartPortIndex)",
                    OMX_ErrorBadPortIndex, "OMX_ErrorBadPortIndex");
    // A port can be redefined in Loaded, or in another state while that port is disabled.
    if (!(p->tBase.tCurState == OMX_StateLoaded || p->tBase.pPortdefs[d->nPortIndex]->bEnabled == OMX_FALSE))
        return fail("(pVideoDecoderComPvt->tCurState == OMX_StateLoaded) || "
                    "(pVideoDecoderComPvt->pPortdefs[pPortDefs->nPortIndex]->bEnabled == OMX_FALSE)",
                    OMX_ErrorIncorrectStateOperation, "OMX_ErrorIncorrectStateOperation");
    // The input's definition sizes the output's buffers too (and its coding
    // picks the module): a change is refused while any buffer exists.
    if (OMX_BASE_PortDefChangesBuffers(&p->tBase, d,
                                       d->nPortIndex == OMX_VIDEODECODER_INPUT_PORT ? OMX_TRUE : OMX_FALSE))
        return fail("no buffer the definition would change exists", OMX_ErrorIncorrectStateOperation,
                    "OMX_ErrorIncorrectStateOperation");
    if (d->nPortIndex == OMX_VIDEODECODER_INPUT_PORT) {
        // The limits also bound the aligned width and height that OMX_VIDDEC_SetInPortDef
        // multiplies for the buffer size.
        if (d->format.video.nFrameWidth > OMX_VIDDEC_MAX_WIDTH)
            return fail("(nFrameWidth <= OMX_VIDDEC_MAX_WIDTH)", OMX_ErrorUnsupportedSetting,
                        "OMX_ErrorUnsupportedSetting");
        if (d->format.video.nFrameHeight > OMX_VIDDEC_MAX_HEIGHT)
            return fail("(nFrameHeight <= OMX_VIDDEC_MAX_HEIGHT)", OMX_ErrorUnsupportedSetting,
                        "OMX_ErrorUnsupportedSetting");
        OMX_ERRORTYPE eError = OMX_VIDDEC_SetInPortDef(hComponent, d);
        // Outside Loaded a codec may already exist that was created for the old dimensions, so the
        // flag asks for a new one. In Loaded there is none to replace.
        if (eError == OMX_ErrorNone && p->tBase.tCurState != OMX_StateLoaded) p->bCodecRecreate = 1;
        return eError;
    }
    return set_out_port_def_checked(p, d);
}

}  // namespace

extern "C" {

// The common setter, reached directly or from a module's own one. Each case checks the record
// before it reads the fields, then the state, then existing buffers where the change would affect
// them, and leaves the work to a helper. A refused request breaks out to the shared exit with its
// error.
OMX_ERRORTYPE OMX_VIDDEC_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    if (args_missing(hComponent, pParamStruct)) return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    if (missing_port(nParamIndex, pParamStruct)) return OMX_ErrorBadPortIndex;
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    switch ((OMX_U32)nParamIndex) {
    case OMX_IndexParamStandardComponentRole:
        // The size check comes before the cast, so that no field is read from a record too short
        // to hold it.
        if ((eError = check_record(pParamStruct, sizeof(OMX_PARAM_COMPONENTROLETYPE))) != OMX_ErrorNone) break;
        // Stricter than for the port parameters: a disabled port is not enough, because a role
        // change affects the whole component.
        if (p->tBase.tCurState != OMX_StateLoaded) {
            eError = fail("pVideoDecoderComPvt->tCurState == OMX_StateLoaded", OMX_ErrorIncorrectStateOperation,
                          "OMX_ErrorIncorrectStateOperation");
            break;
        }
        // A new role replaces the module and every port's defaults: not
        // under buffers made for the old ones.
        if (OMX_BASE_AnyPortBuffersExist(&p->tBase)) {
            eError = fail("no buffer of the component exists", OMX_ErrorIncorrectStateOperation,
                          "OMX_ErrorIncorrectStateOperation");
            break;
        }
        eError = set_role(hComponent, p, static_cast<OMX_PARAM_COMPONENTROLETYPE*>(pParamStruct));
        break;
    case OMX_IndexParamPortDefinition:
        if ((eError = check_record(pParamStruct, sizeof(OMX_PARAM_PORTDEFINITIONTYPE))) != OMX_ErrorNone) break;
        eError = set_port_def(hComponent, p, static_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(pParamStruct));
        break;
    case OMX_IndexParamVideoPortFormat: {
        if ((eError = check_record(pParamStruct, sizeof(OMX_VIDEO_PARAM_PORTFORMATTYPE))) != OMX_ErrorNone) break;
        auto* f = static_cast<OMX_VIDEO_PARAM_PORTFORMATTYPE*>(pParamStruct);
        // The same state rule as for port definitions, applied to the port named in the record.
        if (!loaded_or_disabled(p, f->nPortIndex)) {
            eError = fail("(pVideoDecoderComPvt->tCurState == OMX_StateLoaded) || "
                          "(pVideoDecoderComPvt->pPortdefs[pVideoParams->nPortIndex]->bEnabled == OMX_FALSE)",
                          OMX_ErrorIncorrectStateOperation, "OMX_ErrorIncorrectStateOperation");
            break;
        }
        eError = set_port_format(p, f);
        break;
    }
    case (OMX_U32)OMX_VK_IndexParam2DBufferAllocDimension: {
        if ((eError = check_record(pParamStruct, sizeof(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION))) != OMX_ErrorNone)
            break;
        auto* d = static_cast<OMX_VK_PARAM_2DBUFFERALLOCDIMENSION*>(pParamStruct);
        if (!loaded_or_disabled(p, d->nPortIndex)) {
            eError = fail("(pVideoDecoderComPvt->tCurState == OMX_StateLoaded) || "
                          "(pVideoDecoderComPvt->pPortdefs[p2DBufferAllocParams->nPortIndex]->bEnabled == "
                          "OMX_FALSE)",
                          OMX_ErrorIncorrectStateOperation, "OMX_ErrorIncorrectStateOperation");
            break;
        }
        // Buffers already made for this port were sized from the stored dimensions, so those must
        // not change under them. Buffers of the other port do not matter here.
        if (OMX_BASE_PortBuffersExist(&p->tBase, d->nPortIndex)) {
            eError = fail("no buffer of the port exists", OMX_ErrorIncorrectStateOperation,
                          "OMX_ErrorIncorrectStateOperation");
            break;
        }
        eError = set_2d(p, d);
        break;
    }
    default:
        // Indices the decoder has no rule for are left to the base, which returns the result.
        eError = OMX_BASE_SetParameter(hComponent, nParamIndex, pParamStruct);
        break;
    }
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "exiting set parameter");
    return eError;
}

// The common getter. It answers role, 2D dimensions and port formats from the private's own
// records and leaves the rest to the base.
OMX_ERRORTYPE OMX_VIDDEC_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct) {
    if (args_missing(hComponent, pParamStruct)) return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    if (missing_port(nParamIndex, pParamStruct)) return OMX_ErrorBadPortIndex;
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    // Unlike the setter, the getter refuses an invalid component up front, whatever the index.
    if (p->tBase.tCurState == OMX_StateInvalid)
        return fail("pVideoDecoderComPvt->tCurState != OMX_StateInvalid", OMX_ErrorIncorrectStateOperation,
                    "OMX_ErrorIncorrectStateOperation");
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    switch ((OMX_U32)nParamIndex) {
    case OMX_IndexParamStandardComponentRole: {
        if ((eError = check_record(pParamStruct, sizeof(OMX_PARAM_COMPONENTROLETYPE))) != OMX_ErrorNone) break;
        auto* r = static_cast<OMX_PARAM_COMPONENTROLETYPE*>(pParamStruct);
        // Copies the full field, not just the string, so the private's cRole must be at least
        // OMX_MAX_STRINGNAME_SIZE bytes long.
        memcpy(r->cRole, p->cRole, OMX_MAX_STRINGNAME_SIZE);
        break;
    }
    case (OMX_U32)OMX_VK_IndexParam2DBufferAllocDimension: {
        if ((eError = check_record(pParamStruct, sizeof(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION))) != OMX_ErrorNone)
            break;
        auto* d = static_cast<OMX_VK_PARAM_2DBUFFERALLOCDIMENSION*>(pParamStruct);
        // The port number indexes an array, so it is checked first; for an unknown port the
        // client's record is left as it was.
        if (port_valid(d->nPortIndex)) *d = p->t2DBufferAllocParams[d->nPortIndex];
        break;
    }
    case OMX_IndexParamVideoPortFormat: {
        if ((eError = check_record(pParamStruct, sizeof(OMX_VIDEO_PARAM_PORTFORMATTYPE))) != OMX_ErrorNone) break;
        auto* f = static_cast<OMX_VIDEO_PARAM_PORTFORMATTYPE*>(pParamStruct);
        if (f->nPortIndex == p->tVideoPortFormat[0].nPortIndex) {
            const OMX_VIDEO_PARAM_PORTFORMATTYPE& s = p->tVideoPortFormat[0];
            // Clients list formats by raising nIndex until OMX_ErrorNoMore. The stored nIndex is
            // the last valid one, 0 for the input, so a request for index 1 ends the list.
            if (s.nIndex < f->nIndex) {
                eError = OMX_ErrorNoMore;
                break;
            }
            f->eCompressionFormat = s.eCompressionFormat;
            f->eColorFormat = s.eColorFormat;
            f->xFramerate = s.xFramerate;
        } else if (f->nPortIndex == p->tVideoPortFormat[1].nPortIndex) {
            const OMX_VIDEO_PARAM_PORTFORMATTYPE& s = p->tVideoPortFormat[1];
            // The output's last index is 1: indices 0 and 1 return a format and 2 ends the list.
            if (f->nIndex > s.nIndex) {
                eError = OMX_ErrorNoMore;
                break;
            }
            // The colour is chosen by the requested index, not taken from the stored record, so
            // this lists what is supported rather than what is set.
            f->eColorFormat = f->nIndex == 0 ? OMX_COLOR_FormatYUV420PackedSemiPlanar
                                             : (OMX_COLOR_FORMATTYPE)OMX_VK_COLOR_FormatYUV420PackedSemiPlanarInterlaced;
            f->eCompressionFormat = s.eCompressionFormat;
            f->xFramerate = s.xFramerate;
        }
        break;
    }
    default:
        eError = OMX_BASE_GetParameter(hComponent, nParamIndex, pParamStruct);
        break;
    }
    return eError;
}

// Adds only the argument and port checks; the base does the work, as it does for
// OMX_VIDDEC_GetConfig.
OMX_ERRORTYPE OMX_VIDDEC_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig) {
    if (args_missing(hComponent, pConfig)) return bad_parameter("(hComponent != NULL) && (pConfig != NULL)");
    if (missing_port(nIndex, pConfig)) return OMX_ErrorBadPortIndex;
    return OMX_BASE_SetConfig(hComponent, nIndex, pConfig);
}

OMX_ERRORTYPE OMX_VIDDEC_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig) {
    if (args_missing(hComponent, pConfig)) return bad_parameter("(hComponent != NULL) && (pConfig != NULL)");
    // A missing port is reported before the base is called, with the same error as in the
    // parameter calls.
    if (missing_port(nIndex, pConfig)) return OMX_ErrorBadPortIndex;
    return OMX_BASE_GetConfig(hComponent, nIndex, pConfig);
}

// Translates an extension name into its index. One name is known, and any other gives
// OMX_ErrorUnsupportedIndex with *pIndexType left untouched.
OMX_ERRORTYPE OMX_VIDDEC_GetExtensionIndex(OMX_HANDLETYPE hComponent, OMX_STRING cParameterName,
                                           OMX_INDEXTYPE* pIndexType) {
    // The private is tested as well as the handle, since the state check below reads through it.
    if (hComponent == nullptr || static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate == nullptr)
        return bad_parameter("hComponent != NULL");
    if (cParameterName == nullptr || pIndexType == nullptr) return OMX_ErrorBadParameter;
    if (pvt_of(hComponent)->tBase.tCurState == OMX_StateInvalid) return OMX_ErrorInvalidState;
    // A name must end within 128 bytes: it is never read further.
    if (strnlen(cParameterName, OMX_MAX_STRINGNAME_SIZE) > OMX_MAX_STRINGNAME_SIZE - 1) return OMX_ErrorBadParameter;
    // The length test above has shown that the name is terminated, which strcmp depends on.
    if (strcmp(cParameterName, kExtension2DDimension) == 0) {
        *pIndexType = OMX_VK_IndexParam2DBufferAllocDimension;
        return OMX_ErrorNone;
    }
    return OMX_ErrorUnsupportedIndex;
}

// Applies an input definition and carries its effects through the component: module, both ports'
// sizes, 2D dimensions, buffer counts and the codec's static parameters. set_port_def has already
// checked state, buffers and limits.
OMX_ERRORTYPE OMX_VIDDEC_SetInPortDef(OMX_HANDLETYPE hComponent, OMX_PARAM_PORTDEFINITIONTYPE* d) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    const OMX_U32 w16 = align16(d->format.video.nFrameWidth);
    const OMX_U32 h16 = align16(d->format.video.nFrameHeight);
    OMX_PARAM_PORTDEFINITIONTYPE* pIn = p->tBase.pPortdefs[OMX_VIDEODECODER_INPUT_PORT];
    OMX_PARAM_PORTDEFINITIONTYPE* pOut = p->tBase.pPortdefs[OMX_VIDEODECODER_OUTPUT_PORT];
    // A new coding means another module. The switch comes before the assignments below because
    // select_row resets both ports to defaults, which would otherwise wipe out the client's
    // values.
    if (d->format.video.eCompressionFormat != pIn->format.video.eCompressionFormat) {
        const OMX_VIDDEC_DecoderListEntry* row = OMX_VIDDEC_DecoderList;
        while (row->eCompressionFormat != OMX_VIDEO_CodingUnused &&
               row->eCompressionFormat != d->format.video.eCompressionFormat)
            ++row;
        // Returns before anything has been changed, so an unknown coding leaves the current module
        // and definitions in force.
        if (row->eCompressionFormat == OMX_VIDEO_CodingUnused) {
            VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Unsupported Compression format given in port definition");
            return OMX_ErrorUnsupportedSetting;
        }
        OMX_ERRORTYPE eError = select_row(hComponent, p, row);
        if (eError != OMX_ErrorNone) return eError;
    }
    pIn->nBufferCountActual = d->nBufferCountActual;
    pIn->format.video = d->format.video;
    // The size is computed from the aligned dimensions and the client's nBufferSize is not used:
    // 1920 x 1080 gives 1920 x 1088 = 2088960 bytes.
    pIn->nBufferSize = w16 * h16;
    // The output takes the plain frame size, not the aligned one; set_out_port_def_checked later
    // compares a client's output definition with it.
    pOut->format.video.nFrameWidth = d->format.video.nFrameWidth;
    pOut->format.video.nFrameHeight = d->format.video.nFrameHeight;
    // Reads the frame size and buffer size just stored in the input definition, so it cannot move
    // up. The line after it needs the padded height this call produces.
    OMX_VIDDEC_Set2DBufferParams(hComponent, p);
    // Luma rows plus half as many chroma rows, each one stride long: a padded height of 208 gives
    // 312 rows.
    pOut->nBufferSize = (OMX_U32)pOut->format.video.nStride * ((p->t2DBufferAllocParams[1].nHeight * 3u) / 2u);
    OMX_VIDDEC_OutBufDetails tDetails = {};
    p->tCodecModuleFxns.CalcOutBufDetails(&tDetails, hComponent, w16, h16);
    pOut->nBufferCountMin = tDetails.nBufferCountMin;
    // Rewrites the static parameters with the module's defaults, so the picture limits are put in
    // afterwards. Codec settings made earlier through a module's own parameter can be replaced
    // here.
    p->tCodecModuleFxns.SetStaticParams(hComponent, p->pDecStaticParams);
    p->pCommonStaticParams->maxHeight = (int32_t)h16;
    p->pCommonStaticParams->maxWidth = (int32_t)w16;
    // The actual count is raised to the new minimum but never lowered: with a minimum of 8, 6
    // becomes 8 and 10 stays.
    if (pOut->nBufferCountMin > pOut->nBufferCountActual) pOut->nBufferCountActual = pOut->nBufferCountMin;
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP,
                        "Set Parameter on OMX_IndexParamPortDefinition called                         with width= "
                        "%d, height = %d",
                        (int)d->format.video.nFrameWidth, (int)d->format.video.nFrameHeight);
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "exiting SetInPortDef");
    return OMX_ErrorNone;
}

// Stores an output definition and lets the stride choose the kind of memory: exactly
// OMX_VIDDEC_2D_STRIDE means 2D buffers, any other value means 1D. set_out_port_def_checked has
// done the checks.
OMX_ERRORTYPE OMX_VIDDEC_SetOutPortDef(OMX_VIDDEC_PVTTYPE* p, OMX_PARAM_PORTDEFINITIONTYPE* d) {
    OMX_PARAM_PORTDEFINITIONTYPE* pOut = p->tBase.pPortdefs[OMX_VIDEODECODER_OUTPUT_PORT];
    pOut->nBufferCountActual = d->nBufferCountActual;
    pOut->format.video = d->format.video;
    // Replaces the slice height that came in with the client's record; padding is accounted for
    // through the stored 2D dimensions instead.
    pOut->format.video.nSliceHeight = pOut->format.video.nFrameHeight;
    const OMX_VK_PARAM_2DBUFFERALLOCDIMENSION& s = p->t2DBufferAllocParams[1];
    // The same formula as in OMX_VIDDEC_SetInPortDef, so the size is consistent whichever port was
    // defined last.
    pOut->nBufferSize = (OMX_U32)pOut->format.video.nStride * ((s.nHeight * 3u) / 2u);
    OMX_BASE_PortProperties* pProps = p->tBase.tDerToBase.pPortProperties[OMX_VIDEODECODER_OUTPUT_PORT];
    if ((OMX_U32)pOut->format.video.nStride == OMX_VIDDEC_2D_STRIDE) {
        VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Parqet 2D mode selected on o/p buffers");
        pProps->eMemoryType = OMX_BASE_MEMORY_2D;
        pProps->nNumBufParams = 2;
        // The array is missing only after an earlier switch to 1D; otherwise the existing one is
        // reused and simply rewritten.
        if (pProps->pBufParams == nullptr) {
            pProps->pBufParams =
                static_cast<OMX_BASE_BufParams*>(VKMM_OSAL_Malloc(2 * sizeof(OMX_BASE_BufParams), 1, 0, 0, nullptr));
            if (pProps->pBufParams == nullptr) {
                VKMM_OSAL_TRACE_ERR(VIDDEC_GRP, "Could Not allocate Memory");
                return OMX_ErrorInsufficientResources;
            }
            memset(pProps->pBufParams, 0, 2 * sizeof(OMX_BASE_BufParams));
        }
        // The same two planes as in OMX_VIDDEC_Set2DBufferParams, but taken from the stored
        // dimensions, so that an enlargement made through the 2D parameter counts.
        pProps->pBufParams[0] = {s.nHeight, s.nWidth, 0, OMX_BASE_ELEMENT_8BIT};
        pProps->pBufParams[1] = {s.nHeight / 2, s.nWidth / 2, 0, OMX_BASE_ELEMENT_16BIT};
    } else {
        VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Parqet 1D mode selected on o/p buffers");
        if (pProps->pBufParams != nullptr) VKMM_OSAL_Free(pProps->pBufParams);
        // Nulled after the free because release_records frees this pointer at the end, and
        // OMX_VIDDEC_Set2DBufferParams tests it before writing plane parameters.
        pProps->pBufParams = nullptr;
        pProps->eMemoryType = OMX_BASE_MEMORY_1D;
        pProps->nNumBufParams = 1;
    }
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "exiting set OutPortDef");
    return OMX_ErrorNone;
}

}  // extern "C"
