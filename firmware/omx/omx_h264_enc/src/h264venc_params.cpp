// The H.264 encoder's SetParameter and GetParameter: the standard indexes
// (port geometry, formats, rate control, motion, intra refresh, profile and
// level, slices) and the vendor ones (data sync, NAL units, motion blocks,
// intra prediction, presets, content type, transform, VUI, FMO, interlace,
// stereo, 2-D buffers, HRD). A call writes the records and the change flags
// in one hold of the component mutex, so that the component thread, which
// copies the records under the same mutex, sees whole calls only.
#define VKMM_OSAL_TRACE_FILE "omx_h264_enc/src/h264venc_params"

#include <initializer_list>

#include "h264venc_internal.h"
#include "videnc_params.h"

using namespace h264venc;
using videnc::port_of;

namespace {

// The instance number goes in front of the message by joining string literals, so fmt has to be a
// literal itself. The p argument can be whatever pointer has nTraceGroup and nInstance. The ##
// lets a call without further arguments compile by dropping the comma before them.
#define TRC(p, fmt, ...) VKMM_OSAL_TRACE_TRC((p)->nTraceGroup, "[Instance %d]:" fmt, (int)(p)->nInstance, ##__VA_ARGS__)
#define WAR(p, fmt, ...) VKMM_OSAL_TRACE_WAR((p)->nTraceGroup, "[Instance %d]:" fmt, (int)(p)->nInstance, ##__VA_ARGS__)
#define ERR(p, fmt, ...) VKMM_OSAL_TRACE_ERR((p)->nTraceGroup, "[Instance %d]:" fmt, (int)(p)->nInstance, ##__VA_ARGS__)

constexpr OMX_U32 kIn = OMX_H264VE_INPUT_PORT;
constexpr OMX_U32 kOut = OMX_H264VE_OUTPUT_PORT;
// The one colour format that set_port_definition accepts on the input port.
constexpr OMX_U32 kNV12 = OMX_COLOR_FormatYUV420PackedSemiPlanar;

// OMX profile on the left, codec profile on the right; the codec side uses the profile_idc numbers
// of the H.264 standard. The table is searched in both directions, to_codec when setting and
// to_omx when getting, so a value may appear just once in each column. A profile without a row is
// refused with OMX_ErrorUnsupportedSetting.
const videnc::Pair kProfiles[] = {{OMX_VIDEO_AVCProfileBaseline, 66}, {OMX_VIDEO_AVCProfileMain, 77},
                                  {OMX_VIDEO_AVCProfileExtended, 88}, {OMX_VIDEO_AVCProfileHigh, 100},
                                  {OMX_VIDEO_AVCProfileHigh10, 110},  {OMX_VIDEO_AVCProfileHigh422, 122}};
// The codec code is the level times ten, so level 4.1 becomes 41. Level 1b has no number of its
// own in that scheme and gets 9, which keeps it apart from level 1 (10) and level 1.1 (11) when
// the code is translated back.
const videnc::Pair kLevels[] = {
    {OMX_VIDEO_AVCLevel1, 10},   {OMX_VIDEO_AVCLevel1b, 9},   {OMX_VIDEO_AVCLevel11, 11}, {OMX_VIDEO_AVCLevel12, 12},
    {OMX_VIDEO_AVCLevel13, 13},  {OMX_VIDEO_AVCLevel2, 20},   {OMX_VIDEO_AVCLevel21, 21}, {OMX_VIDEO_AVCLevel22, 22},
    {OMX_VIDEO_AVCLevel3, 30},   {OMX_VIDEO_AVCLevel31, 31},  {OMX_VIDEO_AVCLevel32, 32}, {OMX_VIDEO_AVCLevel4, 40},
    {OMX_VIDEO_AVCLevel41, 41},  {OMX_VIDEO_AVCLevel42, 42},  {OMX_VIDEO_AVCLevel5, 50},  {OMX_VIDEO_AVCLevel51, 51}};
// The two numberings differ in the middle: OMX map type 2 is codec type 4, 3 is 2 and 4 is 3.
// Copying the number straight across would therefore pick a different map for these three. A type
// above 6 has no row and is refused.
const videnc::Pair kSliceGroupMaps[] = {{0, 0}, {1, 1}, {2, 4}, {3, 2}, {4, 3}, {5, 5}, {6, 6}};
using videnc::kEncodePresets;
// The codec's numbers are one higher than the client's. Client value 4 becomes 5, the value that
// the bitrate index in set_standard insists on before it takes a control rate.
const videnc::Pair kRatePresets[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}};
// Client values 2 and 3 have no row and are refused; 4 becomes codec value 2. That value can be
// set through the vendor index alone: the standard block-size index knows just 0 and 1 and answers
// OMX_ErrorNoMore when it finds a 2.
const videnc::Pair kBlockSizes[] = {{0, 0}, {1, 1}, {4, 2}};

// The traced check text is the same for every caller, so the trace shows that a setting was
// refused but not which test refused it. The "In ..." line traced before it tells the index.
OMX_ERRORTYPE unsupported() {
    return fail("(eError==OMX_ErrorNone)", OMX_ErrorUnsupportedSetting, "OMX_ErrorUnsupportedSetting");
}

// What one call works on: the private, the state read at entry and the
// call's record.
struct Call {
    OMX_HANDLETYPE h;
    OMX_H264VE_PVTTYPE* p;
    // Copied once while the mutex is held, so one call judges all its state checks by the same
    // value.
    OMX_STATETYPE eState;
    // The client's own record: read by the set handlers, and filled in place by the get handlers.
    OMX_PTR pStruct;
    // These accessors return references into the private data, so an assignment through them
    // changes the component's record at once. There is no staging copy: a handler that must leave
    // things untouched on refusal has to finish its checks before its first write.
    H264ENC_CreateParams& s() { return p->tVedEncStaticParams; }
    H264ENC_DynParams& d() { return p->tVedEncDynParams; }
    // The codec-independent part that is embedded in the H.264 creation record; sg() and s() reach
    // into the same object, as dg() and d() do for the dynamic record.
    VIDENC2_CreateParams& sg() { return p->tVedEncStaticParams.videnc2Params; }
    VIDENC2_DynParams& dg() { return p->tVedEncDynParams.videnc2DynamicParams; }
    // Indexes the array without a range check, so n must already be known to be a valid port.
    OMX_PARAM_PORTDEFINITIONTYPE* def(OMX_U32 n) { return p->tBase.pPortdefs[n]; }
    // The cast checks nothing. T has to be the record type that belongs to the index being
    // handled.
    template <typename T>
    T* rec() { return static_cast<T*>(pStruct); }
    bool loaded() const { return eState == OMX_StateLoaded; }
};

// Unlike the other refusals this one leaves no trace line.
OMX_ERRORTYPE not_loaded() { return OMX_ErrorIncorrectStateOperation; }

// The checks of the common form: Loaded when asked, nSize and version,
// then the port.
OMX_ERRORTYPE entry(Call& c, OMX_U32 nSize, bool bLoaded, OMX_U32 nPort) {
    // The state is tested first, so a call in the wrong state gets that answer even if its record
    // is malformed too. The port is read last, once size and version have shown that the record
    // has the expected layout.
    if (bLoaded && !c.loaded()) return not_loaded();
    OMX_ERRORTYPE e = check_record(c.pStruct, nSize);
    if (e != OMX_ErrorNone) return e;
    if (port_of(c.pStruct) != nPort) return OMX_ErrorBadPortIndex;
    return OMX_ErrorNone;
}

// ---- geometry -------------------------------------------------------------------------------

// Luma lines of one input buffer for a frame of H lines.
OMX_U32 buffer_lines(Call& c, OMX_U32 H) {
    if (c.sg().contentKind == 1 && !c.p->bBothFieldsInOneBuffer) return H >> 2;
    const uint8_t sp = c.s().stereoInfo.stereoInfoPreset;
    // Preset 1 is what set_content stores and 2 is what the stereo information index makes of it;
    // both mean stereo. Such a buffer has four times the lines: H = 1080 gives 4320. The stereo
    // type also sets contentKind to 1, but together with bBothFieldsInOneBuffer, so it passes the
    // test above and arrives here.
    if (sp == 1 || sp == 2) return H << 2;
    return H;
}

// The codec's frame size and the output size from a W x H input.
void apply_frame_size(Call& c, OMX_U32 W, OMX_U32 H) {
    c.sg().frameWidthMax = (int32_t)W;
    c.dg().frameWidth = (int32_t)W;
    c.dg().captureStride = (int32_t)W;
    OMX_U32 nCodecH = H;
    // For interlaced content the codec is given the height of one field: an input of 1080 lines
    // gives 540. Stereo content also has contentKind 1 but keeps the full height, hence the second
    // condition. Both fields must hold their new values before this function is called.
    if (c.sg().contentKind == 1 && c.s().stereoInfo.stereoInfoPreset == 0) nCodecH = H / 2;
    c.sg().frameHeightMax = (int32_t)nCodecH;
    c.dg().frameHeight = (int32_t)nCodecH;
    // One byte per luma pixel of the whole frame, whatever the content type: 1920 x 1080 gives
    // 2073600. It uses H and not nCodecH, so interlaced content does not halve the output buffer.
    c.def(kOut)->nBufferSize = W * H;
}

// The 2-D dimensions a W x H input with stride S needs: derived (and the
// buffer size with them), or the client's, which must be large enough.
// Nothing is written when the answer is a refusal.
OMX_ERRORTYPE check_2d(Call& c, OMX_U32 W, OMX_U32 H, OMX_U32 S, OMX_U32* pSize) {
    // The same choice as in buffer_lines, but in 64 bits: a height of 0x40000000 shifted left by
    // two would wrap to 0 in 32 bits and pass as a tiny buffer. The two must be changed together,
    // since apply_2d stores the result of buffer_lines while the size comes from here.
    const uint64_t nLines = c.sg().contentKind == 1 && !c.p->bBothFieldsInOneBuffer ? (uint64_t)(H >> 2)
                            : (c.s().stereoInfo.stereoInfoPreset == 1 || c.s().stereoInfo.stereoInfoPreset == 2)
                                ? (uint64_t)H << 2
                                : (uint64_t)H;
    // The client has fixed the allocation through the 2-D index. A frame that fits inside is
    // accepted and the buffer size handed back is the present one, so that apply_2d writes the
    // same number again. With 1920 x 1088 set, a progressive 1920 x 1080 input passes and 2048 x
    // 1080 is refused.
    if (c.p->b2DBufferAllocParamsSet) {
        if (c.p->t2DBufferAllocParams.nWidth < W || c.p->t2DBufferAllocParams.nHeight < nLines)
            return OMX_ErrorUnsupportedSetting;
        *pSize = c.def(kIn)->nBufferSize;
        return OMX_ErrorNone;
    }
    // The range test comes first so that the cast to 32 bits loses nothing. The size is computed
    // from the stride S and not from the width, because padded lines take up memory too.
    if (nLines > 0xFFFFFFFFull || !videnc::nv12_size(S, (uint32_t)nLines, pSize)) return OMX_ErrorUnsupportedSetting;
    return OMX_ErrorNone;
}

void apply_2d(Call& c, OMX_U32 W, OMX_U32 H, OMX_U32 nSize) {
    // Dimensions set by the client are left alone and just the size is stored. Derived ones follow
    // the frame, with the line count taken from the content fields as they stand now, so those
    // fields must be up to date before the call.
    if (!c.p->b2DBufferAllocParamsSet) {
        c.p->t2DBufferAllocParams.nWidth = W;
        c.p->t2DBufferAllocParams.nHeight = buffer_lines(c, H);
    }
    c.def(kIn)->nBufferSize = nSize;
}

// ---- SetParameter: standard indexes -------------------------------------------------------

OMX_ERRORTYPE set_port_definition(Call& c) {
    // Handles both ports. The shared entry helper does the checks and hands back the stored
    // definition in pDef; the input branch then derives the output size, the codec's frame size,
    // the 2-D dimensions and the buffer sizes from one client record, while the output branch
    // accepts only a size that the input already has.
    const auto* r = c.rec<OMX_PARAM_PORTDEFINITIONTYPE>();
    OMX_PARAM_PORTDEFINITIONTYPE* pDef = nullptr;
    OMX_ERRORTYPE e = videnc::port_definition_entry(c.p, c.loaded(), r, OMX_H264VE_NUM_PORTS, &pDef);
    if (e != OMX_ErrorNone) return e;
    const OMX_VIDEO_PORTDEFINITIONTYPE& v = r->format.video;
    if (r->nPortIndex == kIn) {
        TRC(c.p, "In OMX_IndexParamPortDefinition: input");
        // The sign is tested first, which makes the cast to unsigned in the third test sound. The
        // stride must be a multiple of 16 and cover the width: a width of 1080 needs at least
        // 1088, since 1080 leaves a remainder of 8 and is refused.
        if (v.nStride < 0 || v.nStride % 16 != 0 || (OMX_U32)v.nStride < v.nFrameWidth || v.eColorFormat != kNV12)
            return unsupported();
        // A size whose planes cannot be addressed or whose buffer does not
        // fit in 32 bits is refused before anything changes.
        if (!videnc::frame_size_ok(v.nFrameWidth, v.nFrameHeight)) return unsupported();
        OMX_VIDEO_PORTDEFINITIONTYPE& in = pDef->format.video;
        const OMX_U32 W = v.nFrameWidth, H = v.nFrameHeight, S = (OMX_U32)v.nStride;
        // With the geometry unchanged there is nothing to derive, so sizes and dimensions stay as
        // they are. Only the buffer count is taken from the record here; its other fields, such as
        // the frame rate, are not copied, and bInPortDefSet is not raised.
        if (W == in.nFrameWidth && H == in.nFrameHeight && v.nStride == in.nStride) {
            pDef->nBufferCountActual = r->nBufferCountActual;
            c.sg().chromaLayout = 9;
            c.p->bCreateParamsChanged = 1;
            return OMX_ErrorNone;
        }
        OMX_U32 nSize = 0;
        // Must come before the writes below: check_2d writes nothing but nSize, so a refusal
        // leaves the old definition whole. Its answer is returned through unsupported() in order
        // to be traced.
        if (check_2d(c, W, H, S, &nSize) != OMX_ErrorNone) return unsupported();
        pDef->nBufferCountActual = r->nBufferCountActual;
        c.sg().chromaLayout = 9;
        // The output port always follows the input's size, which is why the output branch can
        // refuse a size that differs from it.
        OMX_VIDEO_PORTDEFINITIONTYPE& out = c.def(kOut)->format.video;
        out.nFrameWidth = W;
        out.nFrameHeight = H;
        out.nSliceHeight = H;
        apply_frame_size(c, W, H);
        in = v;
        // Runs after the content-dependent frame size is set and before the plane parameters
        // below, which read the dimensions that it may have just derived.
        apply_2d(c, W, H, nSize);
        // The plane sizes come from the allocation dimensions, not from the visible frame, so
        // padding set by the client is included. Entry 1 gets half of each: 1920 x 1088 in entry 0
        // gives 960 x 544.
        OMX_BASE_BufParams* pb = c.p->tBase.tDerToBase.pPortProperties[kIn]->pBufParams;
        pb[0].nHeight = c.p->t2DBufferAllocParams.nHeight;
        pb[0].nWidth = c.p->t2DBufferAllocParams.nWidth;
        pb[1].nHeight = c.p->t2DBufferAllocParams.nHeight / 2;
        pb[1].nWidth = c.p->t2DBufferAllocParams.nWidth / 2;
        // The assignment of the whole record above brought in the client's slice height; it is
        // replaced by the frame height.
        in.nSliceHeight = H;
        // From now on set_avc treats the input buffer count as the client's choice: it checks the
        // count against the minimum and no longer fills it in unasked.
        c.p->bInPortDefSet = 1;
        c.p->bCreateParamsChanged = 1;
        c.p->bDynParamsChanged = 1;
        return OMX_ErrorNone;
    }
    TRC(c.p, "In OMX_IndexParamPortDefinition: output");
    const OMX_VIDEO_PORTDEFINITIONTYPE& in = c.def(kIn)->format.video;
    // The size can be changed through the input port alone. A client that wants 1280 x 720 has to
    // define the input first; the output then already has that size and this definition passes.
    if (v.nFrameWidth != in.nFrameWidth || v.nFrameHeight != in.nFrameHeight) return unsupported();
    pDef->nBufferCountActual = r->nBufferCountActual;
    pDef->format.video = v;
    // The copy above took the client's slice height along; the input's frame height replaces it.
    pDef->format.video.nSliceHeight = in.nFrameHeight;
    c.dg().bitrateTarget = (int32_t)v.nBitrate;
    // The port carries the frame rate as a 16.16 fixed-point number and the codec wants
    // thousandths: 30 frames per second arrive as 1966080 and are stored as 30000.
    c.dg().outFrameRateMilli = videnc::q16_to_milli(v.xFramerate);
    // The values stay even when the coding is refused.
    if (v.eCompressionFormat != OMX_VIDEO_CodingAVC) return unsupported();
    c.p->bDynParamsChanged = 1;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE set_port_format(Call& c) {
    const auto* r = c.rec<OMX_VIDEO_PARAM_PORTFORMATTYPE>();
    OMX_VIDEO_PORTDEFINITIONTYPE* pv = nullptr;
    OMX_ERRORTYPE e = videnc::port_format_entry(c.p, c.loaded(), r, kIn, kOut, &pv);
    // OMX_ErrorNone with pv still null means that the helper has finished the call by itself. The
    // code below writes fields of the coded stream, so it needs the definition that the helper
    // hands out.
    if (e != OMX_ErrorNone || pv == nullptr) return e;
    OMX_VIDEO_PORTDEFINITIONTYPE& v = *pv;
    // As in the output branch of set_port_definition, the values are stored before the coding is
    // tested and stay when it is refused; the change flag is raised for AVC only.
    v.eCompressionFormat = r->eCompressionFormat;
    v.xFramerate = r->xFramerate;
    v.eColorFormat = OMX_COLOR_FormatUnused;
    c.dg().outFrameRateMilli = videnc::q16_to_milli(r->xFramerate);
    if (r->eCompressionFormat != OMX_VIDEO_CodingAVC) return unsupported();
    c.p->bDynParamsChanged = 1;
    return OMX_ErrorNone;
}

void set_profile(Call& c, int32_t nProfile) {
    // The profile and the scaling mode are kept in step: 100 switches scaling on, 66 and 77 switch
    // it off. For 88, 110 and 122 the mode stays as the previous setting left it. Profiles should
    // therefore be stored through this function and not written directly.
    c.sg().profileCode = nProfile;
    if (nProfile == 100) c.s().rateControl.scalingMode = 1;
    else if (nProfile == 66 || nProfile == 77) c.s().rateControl.scalingMode = 0;
}

OMX_ERRORTYPE set_avc(Call& c) {
    // One record sets GOP structure, entropy coding, buffer counts, profile, level and loop
    // filter. The fields are written as the function goes along, so a refusal further down, such
    // as an unknown level, leaves everything before it changed.
    OMX_ERRORTYPE e = entry(c, sizeof(OMX_VIDEO_PARAM_AVCTYPE), true, kOut);
    if (e != OMX_ErrorNone) return e;
    TRC(c.p, "In OMX_IndexParamVideoAvc");
    const auto* r = c.rec<OMX_VIDEO_PARAM_AVCTYPE>();
    c.dg().intraPeriod = (int32_t)r->nPFrames;
    // The distance between reference frames is one more than the number of B frames between them:
    // 2 B frames give 3, none gives 1. get_avc subtracts the one again.
    c.sg().refGapMax = (int32_t)(r->nBFrames + 1);
    c.dg().refGap = (int32_t)(r->nBFrames + 1);
    c.s().fmoCoding.fmoEnable = (int8_t)(r->bEnableFMO & 0xFF);
    c.s().entropyCodingMode = r->bEntropyCodingCABAC ? 1 : 0;
    c.s().intraCoding.constrainedIntraPred = (uint16_t)(r->bconstIpred & 0xFFFF);
    // The group preset is raised when the flag is switched on. Switching the flag off leaves the
    // preset alone, since other settings of the same group may have raised it.
    if (c.s().intraCoding.constrainedIntraPred != 0) c.s().intraCoding.intraGroupPreset = 1;
    OMX_PARAM_PORTDEFINITIONTYPE* pIn = c.def(kIn);
    // The B frames and the reference frame after them have to be held at once: 2 B frames need 3
    // buffers. When each field comes in a buffer of its own the number doubles to 6.
    OMX_U32 nMin = r->nBFrames + 1;
    if (c.sg().contentKind == 1 && !c.p->bBothFieldsInOneBuffer) nMin *= 2;
    pIn->nBufferCountMin = nMin;
    // Once the client has defined the input port its buffer count is checked. For progressive
    // content with 2 B frames the minimum is 3, so a count of 2 is answered with
    // OMX_ErrorBadParameter, and the profile, level and loop filter below are not reached.
    if (c.p->bInPortDefSet) {
        if (nMin > pIn->nBufferCountActual) {
            pIn->nBufferCountActual = r->nBFrames + 1;
            ERR(c.p, "need to set the no of buffers properly (buffactual < min requirement)");
            return OMX_ErrorBadParameter;
        }
    } else {
        pIn->nBufferCountActual = r->nBFrames + 1;
    }
    ERR(c.p, "input port buff actual =%d", (int)pIn->nBufferCountActual);
    int32_t nCode = 0;
    if (!videnc::to_codec(kProfiles, (uint32_t)r->eProfile, &nCode)) return unsupported();
    // Stored before the level is looked up, so a level without a row leaves the new profile in
    // place.
    set_profile(c, nCode);
    if (!videnc::to_codec(kLevels, (uint32_t)r->eLevel, &nCode)) return unsupported();
    c.sg().levelCode = nCode;
    // The two disabling modes are stored under their OMX numbers, which is why get_avc can cast
    // the stored value straight back. The enabling mode leaves loopFilterPreset as it was. An
    // unknown mode is stored as 3, a value that get_avc reports as OMX_VIDEO_AVCLoopFilterMax with
    // OMX_ErrorNoMore.
    switch ((uint32_t)r->eLoopFilterMode) {
    case OMX_VIDEO_AVCLoopFilterEnable: c.s().loopFilter.deblockMode = 0; break;
    case OMX_VIDEO_AVCLoopFilterDisable:
    case OMX_VIDEO_AVCLoopFilterDisableSliceBoundary:
        c.s().loopFilter.deblockMode = (uint8_t)r->eLoopFilterMode;
        c.s().loopFilter.loopFilterPreset = 1;
        break;
    default: c.s().loopFilter.deblockMode = 3; return unsupported();
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE set_standard(Call& c, OMX_INDEXTYPE nIndex, bool* pHandled) {
    *pHandled = true;
    OMX_ERRORTYPE e;
    // The handled flag starts out true and only the default case clears it. A refusal from one of
    // the cases is therefore final, while an unknown index moves on to the vendor handler and then
    // to the base.
    switch ((OMX_U32)nIndex) {
    // Accepted without reading or storing the role.
    case OMX_IndexParamStandardComponentRole: return OMX_ErrorNone;
    case OMX_IndexParamVideoInit: {
        if (!c.loaded()) return not_loaded();
        TRC(c.p, "In OMX_IndexParamVideoInit");
        const auto* r = c.rec<OMX_PORT_PARAM_TYPE>();
        // The port layout is fixed, so the record may only repeat it: ports start at 0 and their
        // number is OMX_H264VE_NUM_PORTS.
        if (r->nStartPortNumber != 0 || r->nPorts != OMX_H264VE_NUM_PORTS) return unsupported();
        memcpy(c.p->tBase.tDerToBase.pVideoPortParams, r, sizeof(OMX_PORT_PARAM_TYPE));
        return OMX_ErrorNone;
    }
    case OMX_IndexParamPortDefinition: return set_port_definition(c);
    case OMX_IndexParamVideoPortFormat: return set_port_format(c);
    case OMX_IndexParamVideoQuantization: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_QUANTIZATIONTYPE), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoQuantization");
        const auto* r = c.rec<OMX_VIDEO_PARAM_QUANTIZATIONTYPE>();
        // The creation record and the dynamic record both carry a rate control group; they get the
        // same values so that neither brings back older ones. B frames are kept as an offset from
        // P: P = 28 and B = 30 store an offset of 2, which the get handler adds to P again.
        for (H264ENC_RateControlGroup* g : {&c.s().rateControl, &c.d().rateControl}) {
            g->rcGroupPreset = 1;
            g->iQp = (int8_t)r->nQpI;
            g->pQp = (int8_t)r->nQpP;
            g->bQpOffset = (int8_t)(r->nQpB - r->nQpP);
        }
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoBitrate: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_BITRATETYPE), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoBitrate");
        const auto* r = c.rec<OMX_VIDEO_PARAM_BITRATETYPE>();
        // The order of calls matters: the client first has to choose rate control preset 4 through
        // the encoder preset index, which kRatePresets turns into 5. With another preset in force
        // the bitrate call is refused and changes nothing.
        if (c.sg().rateCtrlPreset != 5) {
            ERR(c.p, "Rate control preset is not set to User defined");
            return unsupported();
        }
        if (r->eControlRate != OMX_Video_ControlRateVariable && r->eControlRate != OMX_Video_ControlRateConstant)
            return unsupported();
        const bool bConstant = r->eControlRate == OMX_Video_ControlRateConstant;
        c.s().rateControl.rcMethod = bConstant ? 1 : 0;
        // The get handler recognises a control rate only while this byte is 0, so it is cleared
        // together with each choice of method.
        c.s().rateControl.rcBytes[0] = 0;
        if (bConstant) c.s().rateControl.rcGroupPreset = 1;
        c.dg().bitrateTarget = (int32_t)r->nTargetBitrate;
        // The bitrate is held in two places, the dynamic record and the output port definition;
        // both are written so that reading either one gives the same figure.
        c.def(kOut)->format.video.nBitrate = r->nTargetBitrate;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoMotionVector: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_MOTIONVECTORTYPE), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoMotionVector");
        const auto* r = c.rec<OMX_VIDEO_PARAM_MOTIONVECTORTYPE>();
        c.dg().mvPrecision = (int32_t)r->eAccuracy;
        // Allowing four vectors per macroblock sets the smallest block to 1 for P and B. When
        // bFourMV is false the block sizes stay as they are; the block-size indexes are the way to
        // raise them back to 16x16 alone.
        if (r->bFourMV) c.s().interCoding.smallestBlockP = c.s().interCoding.smallestBlockB = 1;
        for (H264ENC_InterCodingGroup* g : {&c.s().interCoding, &c.d().interCoding}) {
            g->searchWidthP = (int16_t)r->sXSearchRange;
            g->searchHeightP = (int16_t)r->sYSearchRange;
            g->searchWidthB = (int16_t)r->sXSearchRange;
            // Fixed: the client's vertical range is used for P frames only, while the horizontal
            // range serves both.
            g->searchHeightB = 16;
        }
        c.s().interCoding.interGroupPreset = 1;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoIntraRefresh: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_INTRAREFRESHTYPE), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoIntraRefresh");
        const auto* r = c.rec<OMX_VIDEO_PARAM_INTRAREFRESHTYPE>();
        H264ENC_IntraCodingGroup& g = c.s().intraCoding;
        if (r->eRefreshMode == OMX_VIDEO_IntraRefreshAdaptive) {
            // In 64 bits: a count of macroblocks near 2^24 would make a
            // 32-bit divisor 0.
            const OMX_VIDEO_PORTDEFINITIONTYPE& in = c.def(kIn)->format.video;
            // The client states how many macroblocks to refresh per frame and the codec is given a
            // period: the macroblocks of the frame, at 256 pixels each, divided by that count.
            // 1280 x 720 has 3600, so nAirMBs = 100 gives 36. A count of 0 gives period 0 and
            // avoids the division.
            uint64_t nPeriod = 0;
            if (r->nAirMBs != 0) nPeriod = (uint64_t)in.nFrameWidth * in.nFrameHeight / ((uint64_t)r->nAirMBs * 256u);
            // The period is stored in 16 bits; a larger one is refused here, before the group is
            // touched, instead of being cut off by the cast.
            if (nPeriod > 0xFFFFu) return unsupported();
            g.refreshKind = 1;
            g.refreshPeriod = (uint16_t)nPeriod;
        } else if ((OMX_U32)r->eRefreshMode == 0x7FFFFFFFu) {
            // The value tested above is OMX_VIDEO_IntraRefreshMax, which serves as "no refresh".
            // The get handler returns the same value for kind 0, so a record that was read can be
            // written back. The other refresh modes are refused.
            g.refreshKind = 0;
            g.refreshPeriod = 0;
        } else {
            return unsupported();
        }
        g.intraGroupPreset = 1;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoVBSMC: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_VBSMCTYPE), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoVBSMC");
        const auto* r = c.rec<OMX_VIDEO_PARAM_VBSMCTYPE>();
        H264ENC_InterCodingGroup& g = c.s().interCoding;
        g.interGroupPreset = 1;
        // True when none of the partitions below 8x8 is asked for, in spite of the name.
        const bool bSmall = r->b8x4 == 0 && r->b4x8 == 0 && r->b4x4 == 0;
        // The codec knows a smallest block size, not a free choice of partitions, so two
        // combinations can be expressed: all sizes down to 8x8, stored as 1, and 16x16 alone,
        // stored as 0. A mixture such as 16x16 with 16x8 but no 8x8 is refused.
        if (bSmall && r->b16x16 == 1 && r->b16x8 == 1 && r->b8x16 == 1 && r->b8x8 == 1) {
            g.smallestBlockP = g.smallestBlockB = 1;
        } else if (bSmall && r->b16x16 == 1 && r->b16x8 == 0 && r->b8x16 == 0 && r->b8x8 == 0) {
            g.smallestBlockP = g.smallestBlockB = 0;
        } else {
            return OMX_ErrorUnsupportedSetting;
        }
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoAvc: return set_avc(c);
    case OMX_IndexParamVideoProfileLevelCurrent: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_PROFILELEVELTYPE), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoProfileLevelCurrent");
        const auto* r = c.rec<OMX_VIDEO_PARAM_PROFILELEVELTYPE>();
        int32_t nCode = 0;
        if (!videnc::to_codec(kProfiles, r->eProfile, &nCode)) return unsupported();
        // The profile is stored before the level is translated. With a valid profile and an
        // unknown level the call is refused but the new profile stays.
        set_profile(c, nCode);
        if (!videnc::to_codec(kLevels, r->eLevel, &nCode)) return unsupported();
        c.sg().levelCode = nCode;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoSliceFMO: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_AVCSLICEFMO), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoSliceFMO");
        const auto* r = c.rec<OMX_VIDEO_PARAM_AVCSLICEFMO>();
        int32_t nMap = 0;
        // Both translations are checked ahead of the first write, so a refusal leaves the slice
        // and FMO settings as they were.
        if (!videnc::to_codec(kSliceGroupMaps, r->nSliceGroupMapType, &nMap)) return unsupported();
        if ((OMX_U32)r->eSliceMode > OMX_VIDEO_SLICEMODE_AVCByteSlice) return unsupported();
        c.s().fmoCoding.numSliceGroups = (int8_t)r->nNumSliceGroups;
        c.s().fmoCoding.sliceGroupMapType = (uint8_t)nMap;
        c.s().sliceCoding.sliceLimitMode = (uint8_t)r->eSliceMode;
        // The default mode does not raise the preset, and does not take it back when an earlier
        // call raised it.
        if (r->eSliceMode != OMX_VIDEO_SLICEMODE_AVCDefault) c.s().sliceCoding.sliceGroupPreset = 1;
        // Copied to the dynamic record so that both records name the same slice mode.
        c.d().sliceCoding.sliceLimitMode = c.s().sliceCoding.sliceLimitMode;
        return OMX_ErrorNone;
    }
    case 0x6F600003u: {   // OMX_IndexParamNalStreamFormatSelect
        if ((e = entry(c, sizeof(OMX_NALSTREAMFORMATTYPE), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamNalStreamFormatSelect");
        // Start codes are the one framing offered; a request for another NAL format is refused and
        // nalFraming keeps its value.
        if ((OMX_U32)c.rec<OMX_NALSTREAMFORMATTYPE>()->eNaluFormat != OMX_NaluFormatStartCodes) return unsupported();
        c.s().sliceCoding.nalFraming = 0;
        return OMX_ErrorNone;
    }
    // Not an error: the cleared flag tells param_entry to try the next handler, and the returned
    // code is then ignored.
    default: *pHandled = false; return OMX_ErrorNone;
    }
}

// ---- SetParameter: vendor indexes ---------------------------------------------------------

// The geometry again from the stored input definition (content type); a
// buffer that would not fit in 32 bits is refused with nothing changed.
OMX_ERRORTYPE rederive_geometry(Call& c) {
    const OMX_VIDEO_PORTDEFINITIONTYPE& in = c.def(kIn)->format.video;
    const OMX_U32 W = in.nFrameWidth, H = in.nFrameHeight;
    // Reads the content fields that set_content has just stored. A 1920 x 1080 input that turns
    // interlaced gets a codec height of 540 here although the port definition itself does not
    // change.
    apply_frame_size(c, W, H);
    // Dimensions chosen by the client outlive a change of content type, and so does the buffer
    // size that belongs to them.
    if (!c.p->b2DBufferAllocParamsSet) {
        OMX_U32 nSize = 0;
        if (!videnc::nv12_size((OMX_U32)in.nStride, buffer_lines(c, H), &nSize)) return unsupported();
        apply_2d(c, W, H, nSize);
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE set_content(Call& c) {
    const OMX_U32 t = c.rec<OMX_VK_VIDEO_PARAM_FRAMEDATACONTENT>()->eContentType;
    TRC(c.p, "In OMX_VK_IndexParamVideoFrameDataContentSettings");
    struct Row {
        int32_t kind;
        uint8_t both, stereo, packing;
    };
    // Indexed by the client's content type. Row 0 is progressive, row 1 interlaced with both
    // fields in one buffer, row 2 interlaced with a buffer per field, row 3 the 2004 stereo type
    // and row 4 the 2010 frame packing. get_vendor works the type out again from the same four
    // fields, so a new row needs a matching test there.
    static const Row kRows[] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {1, 0, 0, 0}, {1, 1, 1, 0}, {0, 0, 0, 1}};
    // An unknown type is refused before anything is derived again, so that
    // the refusal changes nothing.
    if (t >= 5) return unsupported();
    // The stereo type multiplies the buffer lines by four: a buffer that
    // would no longer fit is refused before the type is stored.
    const OMX_VIDEO_PORTDEFINITIONTYPE& in = c.def(kIn)->format.video;
    if (!c.p->b2DBufferAllocParamsSet && kRows[t].stereo) {
        OMX_U32 nSize = 0;
        // The 64-bit comparison has to stand first: when it fails, the 32-bit shift in the second
        // test, which could wrap, is not evaluated.
        if ((uint64_t)in.nFrameHeight << 2 > 0xFFFFFFFFull ||
            !videnc::nv12_size((OMX_U32)in.nStride, in.nFrameHeight << 2, &nSize))
            return unsupported();
    }
    // All four fields are replaced together, so nothing of the previous type remains. Choosing a
    // stereo or packing type again puts its preset back to 1, even if the detail index had raised
    // it to 2.
    const Row& r = kRows[t];
    c.sg().contentKind = r.kind;
    c.p->bBothFieldsInOneBuffer = r.both;
    c.s().stereoInfo.stereoInfoPreset = r.stereo;
    c.s().framePacking.framePackingPreset = r.packing;
    // Starting values for frame packing, in force until the client sends the 2010 frame packing
    // index. Selecting the type a second time discards the packing type and grid positions given
    // there.
    if (t == 4) {
        c.s().framePacking.framePackingType = 3;
        memset(c.s().framePacking.gridPositions, 0, sizeof c.s().framePacking.gridPositions);
    }
    // Has to be last, because both the frame height and the buffer lines depend on the fields
    // stored above.
    return rederive_geometry(c);
}

OMX_ERRORTYPE set_2d(Call& c) {
    // The entry helper is not used since the state rule differs: the call is also allowed outside
    // Loaded when the port is disabled.
    OMX_ERRORTYPE e = check_record(c.pStruct, sizeof(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION));
    if (e != OMX_ErrorNone) return e;
    const auto* r = c.rec<OMX_VK_PARAM_2DBUFFERALLOCDIMENSION>();
    // Tested before the index is used to look up the port definition on the next line.
    if (r->nPortIndex >= c.p->tBase.tDerToBase.nNumPorts)
        return fail("(pParam->nPortIndex < nNumPorts)", OMX_ErrorBadPortIndex, "OMX_ErrorBadPortIndex");
    if (!c.loaded() && c.def(r->nPortIndex)->bEnabled) return OMX_ErrorIncorrectStateOperation;
    // Only the input has 2-D dimensions. The output port is a valid port as far as the test above
    // goes, so it is turned away separately.
    if (r->nPortIndex != kIn) return OMX_ErrorBadPortIndex;
    // the input's buffer size: not under buffers that exist
    if (OMX_BASE_PortBuffersExist(&c.p->tBase, kIn))
        return fail("no buffer of the port exists", OMX_ErrorIncorrectStateOperation,
                    "OMX_ErrorIncorrectStateOperation");
    OMX_U32 nSize = 0;
    // The size comes from the stride stored at this moment and the client's line count. Later
    // input definitions keep this size through check_2d, so the stride in force now is the one
    // that counts.
    if (!videnc::nv12_size((OMX_U32)c.def(kIn)->format.video.nStride, r->nHeight, &nSize)) return unsupported();
    c.p->t2DBufferAllocParams = *r;
    c.def(kIn)->nBufferSize = nSize;
    // Changes how the geometry is handled from here on: check_2d compares new frame sizes with
    // these dimensions instead of deriving them, and apply_2d and rederive_geometry leave them
    // alone.
    c.p->b2DBufferAllocParamsSet = 1;
    VKMM_OSAL_TRACE_TRC(c.p->nTraceGroup, "\n++++++++++++++++++++++++++++++++++PADDED height & width set =%d,%d",
                        (int)r->nHeight, (int)r->nWidth);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE set_hrd(Call& c) {
    // The false argument skips the Loaded check, so this setting can also be changed while the
    // encoder runs.
    OMX_ERRORTYPE e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_AVCHRDBUFFERSETTING), false, kOut);
    if (e != OMX_ErrorNone) return e;
    TRC(c.p, "In OMX_VK_IndexParamAVCHRDBufferSizeSetting");
    const auto* r = c.rec<OMX_VK_VIDEO_PARAM_AVCHRDBUFFERSETTING>();
    // All tests stand before the first write. Both buffer figures must lie above the minimum, the
    // bitrate must not be 0, and none may exceed 0x7FFFFFFF because they are stored as signed
    // 32-bit numbers and would turn negative.
    if (r->nInitialBufferLevel <= OMX_VK_MIN_HRDBUFFER_SIZE || r->nHRDBufferSize <= OMX_VK_MIN_HRDBUFFER_SIZE ||
        r->nTargetBitrate == 0 || r->nTargetBitrate > 0x7FFFFFFFu || r->nHRDBufferSize > 0x7FFFFFFFu ||
        r->nInitialBufferLevel > 0x7FFFFFFFu)
        return unsupported();
    // The initial fill goes to the creation record only, while the buffer size goes to both
    // records, which must agree on it. The bitrate has its one codec-side home in the dynamic
    // record.
    c.s().rateControl.hrdInitialFill = (int32_t)r->nInitialBufferLevel;
    c.s().rateControl.hrdBufferBits = (int32_t)r->nHRDBufferSize;
    c.d().rateControl.hrdBufferBits = (int32_t)r->nHRDBufferSize;
    c.dg().bitrateTarget = (int32_t)r->nTargetBitrate;
    c.s().rateControl.rcGroupPreset = 1;
    c.d().rateControl.rcGroupPreset = 1;
    c.p->bHRDBufferSizeSet = 1;
    // While a codec runs, the next frame's status would put the codec's old
    // figures back over these before any update sent them: the update is
    // due now.
    if (c.p->bCodecCreated) {
        c.p->bRateControlChanged = 1;
        c.p->bDynParamsChanged = 1;
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE set_vendor(Call& c, OMX_INDEXTYPE nIndex, bool* pHandled) {
    *pHandled = true;
    OMX_ERRORTYPE e;
    // The vendor indexes are matched by number. The flag protocol is the same as in set_standard:
    // an index without a case clears it and ends up at the base.
    switch ((OMX_U32)nIndex) {
    case 0x7F000005u: {   // data-sync mode
        // Both ports are valid for this index, so the state and record checks are made one by one
        // instead of through entry(), which accepts a single port.
        if (!c.loaded()) return not_loaded();
        if ((e = check_record(c.pStruct, sizeof(OMX_VK_VIDEO_PARAM_DATASYNCMODE))) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoDataSyncMode");
        const auto* r = c.rec<OMX_VK_VIDEO_PARAM_DATASYNCMODE>();
        if (r->nPortIndex > kOut || r->eDataMode > 3) return unsupported();
        if (r->nPortIndex == kIn) {
            // Mode and unit count are kept per port, and the record's port index decides which
            // pair is written.
            c.sg().inputUnitMode = r->eDataMode;
            c.sg().inputUnitCount = (int32_t)r->nNumDataUnits;
        } else {
            c.sg().outputUnitMode = r->eDataMode;
            c.sg().outputUnitCount = (int32_t)r->nNumDataUnits;
        }
        return OMX_ErrorNone;
    }
    case 0x7F000006u: {   // NAL-unit settings
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_NALUSETTINGS), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoNALUsettings");
        const auto* r = c.rec<OMX_VK_VIDEO_PARAM_NALUSETTINGS>();
        H264ENC_NalControlGroup& g = c.s().nalUnitControl;
        // The masks are cut to their low 16 bits, the width of the codec's fields.
        g.nalMaskStartOfSequence = (uint16_t)r->nStartOfSequenceMask;
        g.nalMaskEndOfSequence = (uint16_t)r->nEndOfSequenceMask;
        g.nalMaskIdrPicture = (uint16_t)r->nIdrPictureMask;
        g.nalMaskIntraPicture = (uint16_t)r->nIntraPictureMask;
        g.nalMaskNonIntraPicture = (uint16_t)r->nNonIntraPictureMask;
        // Must follow the write of the end-of-sequence mask, because bEndOfSequenceNal is worked
        // out from the stored mask and would otherwise reflect the previous one.
        recompute_end_of_sequence(c.p);
        g.nalGroupPreset = 1;
        return OMX_ErrorNone;
    }
    case 0x7F000007u: {   // ME block size
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_MEBLOCKSIZE), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoMEBlockSize");
        const auto* r = c.rec<OMX_VK_VIDEO_PARAM_MEBLOCKSIZE>();
        H264ENC_InterCodingGroup& g = c.s().interCoding;
        int32_t nP = 0, nB = 0;
        // Both fields are taken before a refusal is returned.
        const bool bP = videnc::to_codec(kBlockSizes, r->eMinBlockSizeP, &nP);
        if (bP) g.smallestBlockP = (uint8_t)nP;
        const bool bB = videnc::to_codec(kBlockSizes, r->eMinBlockSizeB, &nB);
        if (bB) g.smallestBlockB = (uint8_t)nB;
        if (!bP || !bB) return unsupported();
        // Reached only when both sizes are known; a refused call may have stored one of them but
        // does not raise the preset.
        g.interGroupPreset = 1;
        return OMX_ErrorNone;
    }
    case 0x7F000008u: {   // intra prediction
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_INTRAPREDSETTINGS), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoIntraPredictionSettings");
        const auto* r = c.rec<OMX_VK_VIDEO_PARAM_INTRAPREDSETTINGS>();
        // Tested first, so that a refusal leaves the prediction modes unchanged.
        if (r->eChromaComponents > 1) return unsupported();
        H264ENC_IntraCodingGroup& g = c.s().intraCoding;
        g.luma4x4Modes = (uint16_t)r->nLuma4x4Modes;
        g.luma8x8Modes = (uint16_t)r->nLuma8x8Modes;
        // The 16x16 and chroma masks are kept in 8 bits, the 4x4 and 8x8 masks in 16; higher bits
        // from the client are dropped.
        g.luma16x16Modes = (uint8_t)r->nLuma16x16Modes;
        g.chroma8x8Modes = (uint8_t)r->nChroma8x8Modes;
        // The two numberings are reversed: client 0 is codec 1 and client 1 is codec 0. The get
        // handler swaps them back.
        g.chromaComponents = r->eChromaComponents == 0 ? 1 : 0;
        g.intraGroupPreset = 1;
        return OMX_ErrorNone;
    }
    case 0x7F000009u: {   // encoder preset
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_ENCODERPRESET), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoEncoderPreset");
        const auto* r = c.rec<OMX_VK_VIDEO_PARAM_ENCODERPRESET>();
        int32_t n = 0;
        if (!videnc::to_codec(kEncodePresets, r->eEncodingPreset, &n)) return unsupported();
        // Stored before the rate control preset is looked up, so an unknown rate preset leaves the
        // new encoding preset in place. The variable n is then used again for the second
        // translation.
        c.sg().encodePreset = n;
        if (!videnc::to_codec(kRatePresets, r->eRateControlPreset, &n)) return unsupported();
        // Client value 4 is stored as 5, which opens the standard bitrate index for the calls that
        // follow.
        c.sg().rateCtrlPreset = n;
        return OMX_ErrorNone;
    }
    case 0x7F00000Au:   // frame data content
        // The content type belongs to the input port, unlike most encoder settings here, which
        // name the output.
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_FRAMEDATACONTENT), true, kIn)) != OMX_ErrorNone) return e;
        return set_content(c);
    case 0x7F00000Bu: {   // transform block size
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_TRANSFORMBLOCKSIZE), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoTransformBlockSize");
        const OMX_U32 t = c.rec<OMX_VK_VIDEO_PARAM_TRANSFORMBLOCKSIZE>()->eTransformBlockSize;
        if (t > 2) return unsupported();
        c.s().transformSize = (uint8_t)t;
        return OMX_ErrorNone;
    }
    case 0x7F00000Cu: {   // VUI settings
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_VUISETTINGS), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoVUIsettings");
        const auto* r = c.rec<OMX_VK_VIDEO_PARAM_VUISETTINGS>();
        // Codes 0 to 16 and 255 are accepted; 17 to 254 are refused before the group is written.
        // The get handler applies the same range.
        if (r->eAspectRatioCode > 16 && r->eAspectRatioCode != 255) return unsupported();
        H264ENC_VuiCodingGroup& g = c.s().vuiCoding;
        // Only the low byte of the client's boolean is kept.
        g.fullRangeFlag = (uint8_t)(r->bFullRange & 0xFF);
        g.aspectRatioPresent = (uint8_t)(r->bAspectRatioPresent & 0xFF);
        g.aspectRatioCode = (uint8_t)r->eAspectRatioCode;
        g.vuiGroupPreset = 1;
        return OMX_ErrorNone;
    }
    case 0x7F00000Du: {   // advanced FMO
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_ADVANCEDFMO), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoAdvancedFMO");
        const auto* r = c.rec<OMX_VK_VIDEO_PARAM_ADVANCEDFMO>();
        int32_t nMap = 0;
        // Map type and change direction are both checked before the first write. The group count
        // and map type are the same fields that the standard slice index writes, so whichever call
        // comes last decides them.
        if (!videnc::to_codec(kSliceGroupMaps, r->nSliceGroupMapType, &nMap)) return unsupported();
        if (r->nSliceGroupChangeDir > 1) return unsupported();
        H264ENC_FmoCodingGroup& g = c.s().fmoCoding;
        g.numSliceGroups = (int8_t)r->nNumSliceGroups;
        g.sliceGroupMapType = (uint8_t)nMap;
        g.sliceGroupChangeDir = (uint8_t)r->nSliceGroupChangeDir;
        g.sliceGroupChangeRate = (uint8_t)r->nSliceGroupChangeRate;
        g.sliceGroupChangeCycle = (uint16_t)r->nSliceGroupChangeCycle;
        g.sliceGroupParam = (uint16_t)r->nSliceGroupParam;
        return OMX_ErrorNone;
    }
    case 0x7F000012u: {   // AVC interlace
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_AVCINTERLACESETTINGS), true, kIn)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamAVCInterlaceSettings");
        // The content type has to be set first. The stereo type passes as well, since its row in
        // set_content also stores contentKind 1.
        if (c.sg().contentKind != 1) {
            ERR(c.p, "Set the frame data content to interlace before configuring these params");
            return unsupported();
        }
        const auto* r = c.rec<OMX_VK_VIDEO_PARAM_AVCINTERLACESETTINGS>();
        // The two flags are kept even when the coding type is refused.
        c.p->bFieldOrderFlag = r->bFieldOrderFlag != 0 ? 1 : 0;
        c.s().fieldCodingFlag = r->bFieldCodingFlag != 0 ? 1 : 0;
        if (r->eInterlaceCodingType > 4) return unsupported();
        // Mode 1 is the one that get_avc reports as bMBAFF.
        c.s().fieldCodingMode = (uint8_t)r->eInterlaceCodingType;
        return OMX_ErrorNone;
    }
    case 0x7F000013u: {   // 2004 stereo information
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_STEREOINFO2004), true, kIn)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamStereoInfo2004Settings");
        H264ENC_StereoInfoGroup& g = c.s().stereoInfo;
        // Needs content type 3 to be chosen beforehand. Accepting 2 as well lets the client send
        // its flags again later.
        if (g.stereoInfoPreset != 1 && g.stereoInfoPreset != 2) {
            ERR(c.p, "Set the frame data content to 2004Stereo before configuring these params");
            return unsupported();
        }
        const auto* r = c.rec<OMX_VK_VIDEO_PARAM_STEREOINFO2004>();
        // Moves the preset from "type chosen" to "details given". Code that asks whether the
        // content is stereo has to test for both 1 and 2.
        g.stereoInfoPreset = 2;
        g.stereoInfoFlag1 = r->bStereoInfoFlag1 != 0 ? 1 : 0;
        g.stereoInfoFlag2 = r->bStereoInfoFlag2 != 0 ? 1 : 0;
        return OMX_ErrorNone;
    }
    case 0x7F000014u: {   // 2010 frame packing
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_STEREOFRAMEPACKING2010), true, kIn)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamStereoFramePacking2010Settings");
        H264ENC_FramePackingGroup& g = c.s().framePacking;
        // The same two-step scheme as for stereo information: content type 4 stores preset 1 and
        // this call raises it to 2.
        if (g.framePackingPreset != 1 && g.framePackingPreset != 2) {
            ERR(c.p, "Set the frame data content to 2010Stereo before configuring these params");
            return unsupported();
        }
        const auto* r = c.rec<OMX_VK_VIDEO_PARAM_STEREOFRAMEPACKING2010>();
        // The grid positions and the preset are taken before the packing type is tested and stay
        // when the type is refused. The packing type itself then keeps its old value.
        memcpy(g.gridPositions, r->nGridPositions, sizeof g.gridPositions);
        g.framePackingPreset = 2;
        if (r->eFramePackingType > 4) return unsupported();
        g.framePackingType = (uint8_t)r->eFramePackingType;
        return OMX_ErrorNone;
    }
    case 0x7F000057u: return set_2d(c);
    case 0x7F00006Eu: return set_hrd(c);
    default: *pHandled = false; return OMX_ErrorNone;
    }
}

// ---- GetParameter ---------------------------------------------------------------------------

OMX_ERRORTYPE get_port_format(Call& c) {
    OMX_ERRORTYPE e = check_record(c.pStruct, sizeof(OMX_VIDEO_PARAM_PORTFORMATTYPE));
    if (e != OMX_ErrorNone) return e;
    auto* r = c.rec<OMX_VIDEO_PARAM_PORTFORMATTYPE>();
    TRC(c.p, "In OMX_IndexParamVideoPortFormat");
    if (r->nPortIndex == c.def(kIn)->nPortIndex) return videnc::get_input_format(c.p, c.def(kIn)->format.video, r);
    // The output offers a single format, so index 0 returns AVC and a higher index ends the
    // client's enumeration with OMX_ErrorNoMore. The frame rate and colour format are filled in
    // before that test, for both answers.
    if (r->nPortIndex == c.def(kOut)->nPortIndex) {
        r->eColorFormat = OMX_COLOR_FormatUnused;
        r->xFramerate = videnc::milli_to_q16(c.dg().outFrameRateMilli);
        if (r->nIndex != 0) return OMX_ErrorNoMore;
        r->eCompressionFormat = OMX_VIDEO_CodingAVC;
        return OMX_ErrorNone;
    }
    return OMX_ErrorBadPortIndex;
}

OMX_ERRORTYPE get_avc(Call& c) {
    // Readable in every state but Invalid, which param_entry has already ruled out.
    OMX_ERRORTYPE e = entry(c, sizeof(OMX_VIDEO_PARAM_AVCTYPE), false, kOut);
    if (e != OMX_ErrorNone) return e;
    TRC(c.p, "In OMX_IndexParamVideoAvc");
    auto* r = c.rec<OMX_VIDEO_PARAM_AVCTYPE>();
    // Part of the record is fixed because this component keeps no setting for it, such as the
    // reference frame counts and weighted prediction; the rest is translated from the codec
    // records.
    r->nSliceHeaderSpacing = 0;
    r->nPFrames = (OMX_U32)c.dg().intraPeriod;
    // Undoes the addition in set_avc: a reference distance of 3 is reported as 2 B frames.
    r->nBFrames = (OMX_U32)(c.dg().refGap - 1);
    r->bUseHadamard = OMX_TRUE;
    r->nRefFrames = 1;
    r->nRefIdx10ActiveMinus1 = 1;
    r->nRefIdx11ActiveMinus1 = 1;
    r->bEnableUEP = r->bEnableASO = r->bEnableRS = OMX_FALSE;
    r->bEnableFMO = c.s().fmoCoding.fmoEnable != 0 ? OMX_TRUE : OMX_FALSE;
    OMX_U32 v = 0;
    // A stored code without an OMX counterpart ends the call with OMX_ErrorNoMore. The fields
    // above are filled by then, those below are not.
    if (!videnc::to_omx(kProfiles, c.sg().profileCode, &v)) return OMX_ErrorNoMore;
    r->eProfile = (OMX_VIDEO_AVCPROFILETYPE)v;
    if (!videnc::to_omx(kLevels, c.sg().levelCode, &v)) return OMX_ErrorNoMore;
    r->eLevel = (OMX_VIDEO_AVCLEVELTYPE)v;
    r->nAllowedPictureTypes = 3;
    r->bFrameMBsOnly = OMX_TRUE;
    r->bMBAFF = c.s().fieldCodingMode == 1 ? OMX_TRUE : OMX_FALSE;
    r->bEntropyCodingCABAC = c.s().entropyCodingMode == 1 ? OMX_TRUE : OMX_FALSE;
    r->bWeightedPPrediction = OMX_FALSE;
    r->nWeightedBipredicitonMode = 0;
    r->bconstIpred = c.s().intraCoding.constrainedIntraPred != 0 ? OMX_TRUE : OMX_FALSE;
    r->bDirect8x8Inference = r->bDirectSpatialTemporal = OMX_FALSE;
    r->nCabacInitIdc = 0;
    const uint8_t m = c.s().loopFilter.deblockMode;
    // Modes 0 to 2 have the same numbers on both sides and are cast. A larger one, such as the 3
    // that set_avc stores for an unknown mode, gives the Max value together with OMX_ErrorNoMore.
    if (m > 2) {
        r->eLoopFilterMode = OMX_VIDEO_AVCLoopFilterMax;
        return OMX_ErrorNoMore;
    }
    r->eLoopFilterMode = (OMX_VIDEO_AVCLOOPFILTERTYPE)m;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE get_standard(Call& c, OMX_INDEXTYPE nIndex, bool* pHandled) {
    *pHandled = true;
    OMX_ERRORTYPE e;
    switch ((OMX_U32)nIndex) {
    case OMX_IndexParamVideoPortFormat: return get_port_format(c);
    case OMX_IndexParamVideoQuantization: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_QUANTIZATIONTYPE), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoQuantization");
        auto* r = c.rec<OMX_VIDEO_PARAM_QUANTIZATIONTYPE>();
        const H264ENC_RateControlGroup& g = c.s().rateControl;
        r->nQpI = (OMX_U32)(int32_t)g.iQp;
        r->nQpP = (OMX_U32)(int32_t)g.pQp;
        // The stored B value is an offset, so P is added again: 28 and 2 give 30. The casts
        // through int32_t keep the sign of the 8-bit fields.
        r->nQpB = (OMX_U32)((int32_t)g.pQp + (int32_t)g.bQpOffset);
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoBitrate: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_BITRATETYPE), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoBitrate");
        auto* r = c.rec<OMX_VIDEO_PARAM_BITRATETYPE>();
        const H264ENC_RateControlGroup& g = c.s().rateControl;
        // Two combinations have an OMX name. For others eControlRate is left as the client passed
        // it in, and the call still succeeds with the bitrate filled in.
        if (g.rcBytes[0] == 0 && g.rcMethod == 0) r->eControlRate = OMX_Video_ControlRateVariable;
        else if (g.rcBytes[0] == 0 && g.rcMethod == 1) r->eControlRate = OMX_Video_ControlRateConstant;
        r->nTargetBitrate = (OMX_U32)c.dg().bitrateTarget;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoMotionVector: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_MOTIONVECTORTYPE), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoMotionVector");
        auto* r = c.rec<OMX_VIDEO_PARAM_MOTIONVECTORTYPE>();
        r->eAccuracy = (OMX_VIDEO_MOTIONVECTORTYPE)c.dg().mvPrecision;
        r->bUnrestrictedMVs = OMX_TRUE;
        r->bFourMV = c.s().interCoding.smallestBlockP == 1 ? OMX_TRUE : OMX_FALSE;
        // The P range stands for both picture types, as the record has room for one range only.
        r->sXSearchRange = c.s().interCoding.searchWidthP;
        r->sYSearchRange = c.s().interCoding.searchHeightP;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoIntraRefresh: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_INTRAREFRESHTYPE), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoIntraRefresh");
        auto* r = c.rec<OMX_VIDEO_PARAM_INTRAREFRESHTYPE>();
        const H264ENC_IntraCodingGroup& g = c.s().intraCoding;
        // Kinds 0 and 4 are both reported as the Max mode with no macroblocks, the form in which
        // the set handler takes "no refresh".
        if (g.refreshKind == 0 || g.refreshKind == 4) {
            r->eRefreshMode = OMX_VIDEO_IntraRefreshMax;
            r->nAirMBs = 0;
        } else if (g.refreshKind == 1) {
            const OMX_VIDEO_PORTDEFINITIONTYPE& in = c.def(kIn)->format.video;
            // The reverse of the set handler's division: period 36 at 1280 x 720 gives 100
            // macroblocks. Both divisions round down, so the count need not come back exactly:
            // 1000 is stored as period 3 and read as 1200. Period 0 is answered with 0 to avoid
            // dividing by it.
            r->eRefreshMode = OMX_VIDEO_IntraRefreshAdaptive;
            r->nAirMBs = g.refreshPeriod == 0
                             ? 0
                             : (OMX_U32)((uint64_t)in.nFrameWidth * in.nFrameHeight / ((uint64_t)g.refreshPeriod * 256u));
        } else {
            return OMX_ErrorNoMore;
        }
        r->nAirRef = 0;
        r->nCirMBs = 0;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoVBSMC: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_VBSMCTYPE), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoVBSMC");
        auto* r = c.rec<OMX_VIDEO_PARAM_VBSMCTYPE>();
        const uint8_t b = c.s().interCoding.smallestBlockP;
        // The standard record can express sizes 0 and 1. A 2, set through the vendor block-size
        // index, has no combination here.
        if (b > 1) return OMX_ErrorNoMore;
        r->b16x16 = OMX_TRUE;
        r->b16x8 = r->b8x16 = r->b8x8 = b == 1 ? OMX_TRUE : OMX_FALSE;
        r->b8x4 = r->b4x8 = r->b4x4 = OMX_FALSE;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoAvc: return get_avc(c);
    case OMX_IndexParamVideoProfileLevelQuerySupported: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_PROFILELEVELTYPE), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoProfileLevelQuerySupported");
        auto* r = c.rec<OMX_VIDEO_PARAM_PROFILELEVELTYPE>();
        static const OMX_U32 kSupported[] = {OMX_VIDEO_AVCProfileBaseline, OMX_VIDEO_AVCProfileMain,
                                             OMX_VIDEO_AVCProfileHigh};
        // The client enumerates by raising nProfileIndex: 0 gives Baseline, 1 Main, 2 High, and 3
        // ends the list. The test also keeps the index inside kSupported.
        if (r->nProfileIndex >= 3) return fail("OMX_ErrorNone == eError", OMX_ErrorNoMore, "eError");
        r->eProfile = kSupported[r->nProfileIndex];
        r->eLevel = OMX_VIDEO_AVCLevel41;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoProfileLevelCurrent: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_PROFILELEVELTYPE), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoProfileLevelCurrent");
        auto* r = c.rec<OMX_VIDEO_PARAM_PROFILELEVELTYPE>();
        OMX_U32 v = 0;
        if (!videnc::to_omx(kProfiles, c.sg().profileCode, &v)) return OMX_ErrorNoMore;
        r->eProfile = v;
        if (!videnc::to_omx(kLevels, c.sg().levelCode, &v)) return OMX_ErrorNoMore;
        r->eLevel = v;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoSliceFMO: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_AVCSLICEFMO), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoSliceFMO");
        auto* r = c.rec<OMX_VIDEO_PARAM_AVCSLICEFMO>();
        r->nNumSliceGroups = (OMX_U8)c.s().fmoCoding.numSliceGroups;
        OMX_U32 v = 0;
        // The group count is already written when the map type or slice mode turns out to have no
        // OMX value; the client then gets OMX_ErrorNoMore with a partly filled record.
        if (!videnc::to_omx(kSliceGroupMaps, c.s().fmoCoding.sliceGroupMapType, &v)) return OMX_ErrorNoMore;
        r->nSliceGroupMapType = (OMX_U8)v;
        if (c.s().sliceCoding.sliceLimitMode > 2) return OMX_ErrorNoMore;
        r->eSliceMode = (OMX_VIDEO_AVCSLICEMODETYPE)c.s().sliceCoding.sliceLimitMode;
        return OMX_ErrorNone;
    }
    case 0x6F600001u:
    case 0x6F600002u:
    case 0x6F600003u: {
        // The three NAL format indexes share one answer, since start codes are the single framing
        // available.
        if ((e = entry(c, sizeof(OMX_NALSTREAMFORMATTYPE), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamNalStreamFormat");
        if (c.s().sliceCoding.nalFraming != 0) return OMX_ErrorNoMore;
        c.rec<OMX_NALSTREAMFORMATTYPE>()->eNaluFormat = OMX_NaluFormatStartCodes;
        return OMX_ErrorNone;
    }
    default: *pHandled = false; return OMX_ErrorNone;
    }
}

// Widens with the sign, so a mask with its top bit set comes back with the upper half filled:
// 0xFFFF becomes 0xFFFFFFFF and 0x8001 becomes 0xFFFF8001, while 0x00FF stays 0x000000FF. A client
// comparing with what it wrote should look at the low 16 bits.
OMX_U32 sext16(uint16_t v) { return (OMX_U32)(int32_t)(int16_t)v; }
// The same for 8-bit fields: 0x80 becomes 0xFFFFFF80 and 0x7F stays 0x7F.
OMX_U32 sext8(uint8_t v) { return (OMX_U32)(int32_t)(int8_t)v; }

OMX_ERRORTYPE get_vendor(Call& c, OMX_INDEXTYPE nIndex, bool* pHandled) {
    *pHandled = true;
    OMX_ERRORTYPE e;
    uint32_t v = 0;
    switch ((OMX_U32)nIndex) {
    case 0x7F000005u: {   // data-sync mode
        if ((e = check_record(c.pStruct, sizeof(OMX_VK_VIDEO_PARAM_DATASYNCMODE))) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoDataSyncMode");
        auto* r = c.rec<OMX_VK_VIDEO_PARAM_DATASYNCMODE>();
        if (r->nPortIndex > kOut) return OMX_ErrorBadPortIndex;
        const bool bIn = r->nPortIndex == kIn;
        const int32_t nMode = bIn ? c.sg().inputUnitMode : c.sg().outputUnitMode;
        // The stored modes are signed, so both ends of the range are tested before the value is
        // narrowed to a byte.
        if (nMode < 0 || nMode > 3) return OMX_ErrorNoMore;
        r->eDataMode = (OMX_U8)nMode;
        r->nNumDataUnits = (OMX_U32)(bIn ? c.sg().inputUnitCount : c.sg().outputUnitCount);
        return OMX_ErrorNone;
    }
    case 0x7F000006u: {
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_NALUSETTINGS), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoNALUsettings");
        auto* r = c.rec<OMX_VK_VIDEO_PARAM_NALUSETTINGS>();
        const H264ENC_NalControlGroup& g = c.s().nalUnitControl;
        r->nStartOfSequenceMask = sext16(g.nalMaskStartOfSequence);
        r->nEndOfSequenceMask = sext16(g.nalMaskEndOfSequence);
        r->nIdrPictureMask = sext16(g.nalMaskIdrPicture);
        r->nIntraPictureMask = sext16(g.nalMaskIntraPicture);
        r->nNonIntraPictureMask = sext16(g.nalMaskNonIntraPicture);
        return OMX_ErrorNone;
    }
    case 0x7F000007u: {
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_MEBLOCKSIZE), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoMEBlockSize");
        auto* r = c.rec<OMX_VK_VIDEO_PARAM_MEBLOCKSIZE>();
        // P is translated and written before B is looked up, so OMX_ErrorNoMore can come with the
        // P size already filled in.
        if (!videnc::to_omx(kBlockSizes, c.s().interCoding.smallestBlockP, &v)) return OMX_ErrorNoMore;
        r->eMinBlockSizeP = v;
        if (!videnc::to_omx(kBlockSizes, c.s().interCoding.smallestBlockB, &v)) return OMX_ErrorNoMore;
        r->eMinBlockSizeB = v;
        return OMX_ErrorNone;
    }
    case 0x7F000008u: {
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_INTRAPREDSETTINGS), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoIntraPredictionSettings");
        auto* r = c.rec<OMX_VK_VIDEO_PARAM_INTRAPREDSETTINGS>();
        const H264ENC_IntraCodingGroup& g = c.s().intraCoding;
        r->nLuma4x4Modes = sext16(g.luma4x4Modes);
        r->nLuma8x8Modes = sext16(g.luma8x8Modes);
        r->nLuma16x16Modes = sext8(g.luma16x16Modes);
        r->nChroma8x8Modes = sext8(g.chroma8x8Modes);
        if (g.chromaComponents > 1) return OMX_ErrorNoMore;
        // Swaps the numbering back: codec 1 is client 0 and codec 0 is client 1.
        r->eChromaComponents = g.chromaComponents == 0 ? 1 : 0;
        return OMX_ErrorNone;
    }
    case 0x7F000009u: {
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_ENCODERPRESET), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoEncoderPreset");
        auto* r = c.rec<OMX_VK_VIDEO_PARAM_ENCODERPRESET>();
        if (!videnc::to_omx(kEncodePresets, c.sg().encodePreset, &v)) return OMX_ErrorNoMore;
        r->eEncodingPreset = v;
        if (!videnc::to_omx(kRatePresets, c.sg().rateCtrlPreset, &v)) return OMX_ErrorNoMore;
        r->eRateControlPreset = v;
        return OMX_ErrorNone;
    }
    case 0x7F00000Au: {
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_FRAMEDATACONTENT), false, kIn)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoFrameDataContentSettings");
        auto* r = c.rec<OMX_VK_VIDEO_PARAM_FRAMEDATACONTENT>();
        const uint8_t sp = c.s().stereoInfo.stereoInfoPreset, fp = c.s().framePacking.framePackingPreset;
        // The order of the tests matters. Stereo content is stored with contentKind 1 and both
        // fields in one buffer, so asking for the kind first would report it as type 1 instead of
        // 3. Frame packing is stored with kind 0 and would likewise read as progressive.
        if (sp == 1 || sp == 2) r->eContentType = 3;
        else if (fp == 1 || fp == 2) r->eContentType = 4;
        else if (c.sg().contentKind == 0) r->eContentType = 0;
        else r->eContentType = c.p->bBothFieldsInOneBuffer ? 1 : 2;
        return OMX_ErrorNone;
    }
    case 0x7F00000Bu: {
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_TRANSFORMBLOCKSIZE), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoTransformBlockSize");
        if (c.s().transformSize > 2) return OMX_ErrorNoMore;
        c.rec<OMX_VK_VIDEO_PARAM_TRANSFORMBLOCKSIZE>()->eTransformBlockSize = c.s().transformSize;
        return OMX_ErrorNone;
    }
    case 0x7F00000Cu: {
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_VUISETTINGS), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoVUIsettings");
        auto* r = c.rec<OMX_VK_VIDEO_PARAM_VUISETTINGS>();
        const H264ENC_VuiCodingGroup& g = c.s().vuiCoding;
        r->bAspectRatioPresent = g.aspectRatioPresent != 0 ? OMX_TRUE : OMX_FALSE;
        r->bFullRange = g.fullRangeFlag != 0 ? OMX_TRUE : OMX_FALSE;
        if (g.aspectRatioCode > 16 && g.aspectRatioCode != 255) return OMX_ErrorNoMore;
        r->eAspectRatioCode = g.aspectRatioCode;
        return OMX_ErrorNone;
    }
    case 0x7F00000Du: {
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_ADVANCEDFMO), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoAdvancedFMO");
        auto* r = c.rec<OMX_VK_VIDEO_PARAM_ADVANCEDFMO>();
        const H264ENC_FmoCodingGroup& g = c.s().fmoCoding;
        r->nNumSliceGroups = (OMX_U8)g.numSliceGroups;
        if (!videnc::to_omx(kSliceGroupMaps, g.sliceGroupMapType, &v)) return OMX_ErrorNoMore;
        r->nSliceGroupMapType = (OMX_U8)v;
        if (g.sliceGroupChangeDir > 1) return OMX_ErrorNoMore;
        r->nSliceGroupChangeDir = g.sliceGroupChangeDir;
        r->nSliceGroupChangeRate = sext8(g.sliceGroupChangeRate);
        r->nSliceGroupChangeCycle = sext16(g.sliceGroupChangeCycle);
        r->nSliceGroupParam = sext16(g.sliceGroupParam);
        return OMX_ErrorNone;
    }
    case 0x7F000012u: {
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_AVCINTERLACESETTINGS), false, kIn)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamAVCInterlaceSettings");
        // Only a warning: the call goes on and returns the stored values, whereas the set handler
        // refuses in the same situation.
        if (c.sg().contentKind != 1)
            WAR(c.p, " Interlace is not being set to the component: giving the default settings");
        auto* r = c.rec<OMX_VK_VIDEO_PARAM_AVCINTERLACESETTINGS>();
        if (c.s().fieldCodingMode > 4) return OMX_ErrorNoMore;
        r->eInterlaceCodingType = c.s().fieldCodingMode;
        r->bFieldOrderFlag = c.p->bFieldOrderFlag != 0 ? OMX_TRUE : OMX_FALSE;
        r->bFieldCodingFlag = c.s().fieldCodingFlag != 0 ? OMX_TRUE : OMX_FALSE;
        return OMX_ErrorNone;
    }
    case 0x7F000013u: {
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_STEREOINFO2004), false, kIn)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamStereoInfo2004Settings");
        const H264ENC_StereoInfoGroup& g = c.s().stereoInfo;
        // As with interlace, reading is allowed without the matching content type and returns what
        // the record holds.
        if (g.stereoInfoPreset != 1 && g.stereoInfoPreset != 2)
            WAR(c.p, " 2004 frame data content is not being set to the component: giving the default settings");
        auto* r = c.rec<OMX_VK_VIDEO_PARAM_STEREOINFO2004>();
        r->bStereoInfoFlag1 = g.stereoInfoFlag1 != 0 ? OMX_TRUE : OMX_FALSE;
        r->bStereoInfoFlag2 = g.stereoInfoFlag2 != 0 ? OMX_TRUE : OMX_FALSE;
        return OMX_ErrorNone;
    }
    case 0x7F000014u: {
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_STEREOFRAMEPACKING2010), false, kIn)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamStereoFramePacking2010Settings");
        const H264ENC_FramePackingGroup& g = c.s().framePacking;
        if (g.framePackingPreset != 1 && g.framePackingPreset != 2)
            WAR(c.p, " 2010 frame data content is not being set to the component: giving the default settings");
        auto* r = c.rec<OMX_VK_VIDEO_PARAM_STEREOFRAMEPACKING2010>();
        if (g.framePackingType > 4) return OMX_ErrorNoMore;
        r->eFramePackingType = g.framePackingType;
        memcpy(r->nGridPositions, g.gridPositions, sizeof r->nGridPositions);
        return OMX_ErrorNone;
    }
    case 0x7F000057u: {
        if ((e = check_record(c.pStruct, sizeof(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION))) != OMX_ErrorNone) return e;
        // The whole stored record is copied over the client's, header fields included, so the port
        // is checked before the copy. The dimensions are the client's own if it has set them, else
        // those derived from the frame.
        if (port_of(c.pStruct) != kIn) return OMX_ErrorBadPortIndex;
        *c.rec<OMX_VK_PARAM_2DBUFFERALLOCDIMENSION>() = c.p->t2DBufferAllocParams;
        return OMX_ErrorNone;
    }
    case 0x7F00006Eu: {
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_AVCHRDBUFFERSETTING), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamAVCHRDBufferSizeSetting");
        auto* r = c.rec<OMX_VK_VIDEO_PARAM_AVCHRDBUFFERSETTING>();
        // The two buffer figures are read from the creation record and the bitrate from the
        // dynamic record, the places where set_hrd puts them.
        r->nInitialBufferLevel = (OMX_U32)c.s().rateControl.hrdInitialFill;
        r->nHRDBufferSize = (OMX_U32)c.s().rateControl.hrdBufferBits;
        r->nTargetBitrate = (OMX_U32)c.dg().bitrateTarget;
        return OMX_ErrorNone;
    }
    default: *pHandled = false; return OMX_ErrorNone;
    }
}

// The scratch records every call works with (the profile, level and map
// translations), allocated at entry and freed on every way out.
struct Scratch {
    void* pAvc = nullptr;
    void* pFmo = nullptr;
    // Both allocations are tried before the result is judged. If one fails, the destructor still
    // frees the other, so the caller can simply return.
    bool make() {
        pAvc = VKMM_OSAL_Malloc(sizeof(OMX_VIDEO_PARAM_AVCTYPE), 1, 0, 0, nullptr);
        pFmo = VKMM_OSAL_Malloc(sizeof(OMX_VIDEO_PARAM_AVCSLICEFMO), 1, 0, 0, nullptr);
        return pAvc != nullptr && pFmo != nullptr;
    }
    // The null tests matter when make() failed halfway or was not called.
    ~Scratch() {
        if (pAvc != nullptr) VKMM_OSAL_Free(pAvc);
        if (pFmo != nullptr) VKMM_OSAL_Free(pFmo);
    }
};

using Handler = OMX_ERRORTYPE (*)(Call&, OMX_INDEXTYPE, bool*);

// The common entry of both directions: the checks, then the standard and
// the vendor handlers in one hold of the mutex, then the base for an
// index neither knows (outside the hold).
OMX_ERRORTYPE param_entry(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pStruct, Handler hStandard,
                          Handler hVendor, OMX_ERRORTYPE (*fpBase)(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR),
                          const char* cBaseTrace) {
    if (hComponent == nullptr || pStruct == nullptr)
        return bad_parameter("((hComponent != NULL) && (pParamStruct != NULL))");
    OMX_H264VE_PVTTYPE* p = pvt_of(hComponent);
    if (p == nullptr) return bad_parameter("(pH264VEComPvt != NULL)");
    // Done ahead of the handlers and the base, so that a record naming a port beyond the
    // component's own reaches neither of them.
    if (videnc::names_missing_port((OMX_U32)nIndex, pStruct, OMX_H264VE_NUM_PORTS))
        return fail("(nPortIndex < OMX_H264VE_NUM_PORTS)", OMX_ErrorBadPortIndex, "OMX_ErrorBadPortIndex");
    // Created before the mutex is taken: a failed allocation can return without an unlock, and the
    // memory is freed after the mutex has been released.
    Scratch scratch;
    if (!scratch.make())
        return fail("(pAVCParams != NULL) && (pAVCSliceFMO != NULL)", OMX_ErrorInsufficientResources,
                    "OMX_ErrorInsufficientResources");
    // From here to the unlock there must be no return that skips it. The handlers run inside this
    // hold, so they must leave the mutex alone themselves; their early returns are harmless
    // because they all come back to this function.
    lock(p);
    // The state is read inside the hold, so it belongs to the same moment as the records that the
    // handler goes on to use.
    Call c{hComponent, p, p->tBase.tCurState, pStruct};
    if (c.eState == OMX_StateInvalid) {
        unlock(p);
        return fail("(nLCurState != OMX_StateInvalid)", OMX_ErrorIncorrectStateOperation,
                    "OMX_ErrorIncorrectStateOperation");
    }
    bool bHandled = false;
    // The result counts only if the flag is set. When the standard handler does not know the
    // index, its OMX_ErrorNone is overwritten by the vendor handler's answer, and an index unknown
    // to both gets its result from the base.
    OMX_ERRORTYPE e = hStandard(c, nIndex, &bHandled);
    if (!bHandled) e = hVendor(c, nIndex, &bHandled);
    unlock(p);
    if (bHandled) return e;
    VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:In Default: %s", (int)p->nInstance, cBaseTrace);
    e = fpBase(hComponent, nIndex, pStruct);
    // Called for its trace only; the code returned to the client is the base's own.
    if (e != OMX_ErrorNone) fail("OMX_ErrorNone == eError", e, "eError");
    return e;
}

}  // namespace

extern "C" {

OMX_ERRORTYPE OMX_H264VE_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pStruct) {
    // The pair of handlers and the base function must belong to the same direction, since
    // param_entry itself does not know whether it sets or gets.
    return param_entry(hComponent, nIndex, pStruct, set_standard, set_vendor, OMX_BASE_SetParameter,
                       "Call to BASE Set Parameter");
}

OMX_ERRORTYPE OMX_H264VE_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pStruct) {
    // Indexes that have a set case but no get case, such as the port definition and the video port
    // range, are answered by the base from the definitions that the set handlers keep up to date.
    return param_entry(hComponent, nIndex, pStruct, get_standard, get_vendor, OMX_BASE_GetParameter,
                       "Call to BASE Get Parameter");
}

}  // extern "C"
