// The MPEG-4/H.263 encoder's SetParameter and GetParameter and its bit-rate
// limit. The output port's compression (MPEG-4 or H.263) decides which of
// the two codec-specific records is accepted and how profile and level are
// read. A call writes the records and the change flags in one hold of the
// component mutex, so that the component thread, which copies the records
// under the same mutex, sees whole calls only. Refusals return at once;
// only the partial stores named below (buffer count, copied output
// values, the H.263 header flag) stay.
#define VKMM_OSAL_TRACE_FILE "omx_mpeg4_enc/src/mpeg4venc_params"

#include <algorithm>
#include <initializer_list>

#include "mpeg4venc_internal.h"
#include "videnc_component.h"
#include "videnc_params.h"

using namespace mpeg4venc;
using videnc::port_of;

namespace {

#define TRC(p, fmt, ...) VKMM_OSAL_TRACE_TRC((p)->nTraceGroup, "[Instance %d]:" fmt, (int)(p)->nInstance, ##__VA_ARGS__)

constexpr OMX_U32 kNV12 = OMX_COLOR_FormatYUV420PackedSemiPlanar;
// The client's mode value for "no refresh". It lies outside the range 1 to 3 of the real modes, so
// set_index and get_index treat it apart: it is stored as method 0 with rate 0, and that pair is
// read back as this value.
constexpr OMX_U32 kRefreshOff = 0x7FFFFFFFu;
// The intra-refresh mode the codec takes as method 1, which H.263 lacks.
constexpr OMX_U32 kRefreshCyclic = 2u;

const videnc::Pair kMpeg4Levels[] = {{OMX_VIDEO_MPEG4Level0, 0},  {OMX_VIDEO_MPEG4Level0b, 9},
                                     {OMX_VIDEO_MPEG4Level1, 1},  {OMX_VIDEO_MPEG4Level2, 2},
                                     {OMX_VIDEO_MPEG4Level3, 3},  {OMX_VIDEO_MPEG4Level4a, 4},
                                     {OMX_VIDEO_MPEG4Level5, 5},  {0x7F000001u, 6}};
const videnc::Pair kH263Levels[] = {{OMX_VIDEO_H263Level10, 10}, {OMX_VIDEO_H263Level20, 20},
                                    {OMX_VIDEO_H263Level30, 30}, {OMX_VIDEO_H263Level40, 40},
                                    {OMX_VIDEO_H263Level45, 45}, {OMX_VIDEO_H263Level50, 50},
                                    {OMX_VIDEO_H263Level60, 60}, {OMX_VIDEO_H263Level70, 70}};
// Client value 0 is codec preset 1 and client value 1 is codec preset 2. Preset 1 is also what a
// constant bit rate selects and what makes the codec-specific setters clear rcFlagC.
const videnc::Pair kRatePresets[] = {{0, 1}, {1, 2}};

OMX_ERRORTYPE unsupported() {
    return fail("(eError==OMX_ErrorNone)", OMX_ErrorUnsupportedSetting, "OMX_ErrorUnsupportedSetting");
}

// What one call works on: the private, the state read at entry and the
// call's record.
struct Call {
    // Kept beside the private because _OMX_MPEG4VE_CheckMaxBitRate takes the component handle.
    OMX_HANDLETYPE h;
    OMX_MPEG4VE_PVTTYPE* p;
    // Read in the same hold of the mutex in which the handler runs, so a handler's state checks
    // and its stores belong to one hold.
    OMX_STATETYPE eState;
    OMX_PTR pStruct;
    // The creation record (s, sg) and the dynamic record (d, dg) are separate copies: a value that
    // both carry, such as the frame size or the search range, has to be written to each. sg and dg
    // are the generic parts embedded in s and d.
    MPEG4ENC_CreateParams& s() { return p->tVedEncStaticParams; }
    MPEG4ENC_DynParams& d() { return p->tVedEncDynParams; }
    VIDENC2_CreateParams& sg() { return p->tVedEncStaticParams.videnc2Params; }
    VIDENC2_DynParams& dg() { return p->tVedEncDynParams.videnc2DynamicParams; }
    OMX_PARAM_PORTDEFINITIONTYPE* def(OMX_U32 n) { return p->tBase.pPortdefs[n]; }
    template <typename T>
    T* rec() { return static_cast<T*>(pStruct); }
    bool loaded() const { return eState == OMX_StateLoaded; }
    // Loaded, or the addressed port (0 or 1) disabled.
    bool loaded_or_disabled(OMX_U32 nPort) { return loaded() || (nPort <= kOut && !def(nPort)->bEnabled); }
    // Answers from the stored output definition. The setters that change the coding therefore test
    // the value in the client's record instead, since this one still gives the old coding until
    // they have stored the new one.
    bool h263() { return def(kOut)->format.video.eCompressionFormat == OMX_VIDEO_CodingH263; }
};

// The checks of the common form: Loaded when asked, nSize and version,
// then the port.
OMX_ERRORTYPE entry(Call& c, OMX_U32 nSize, bool bLoaded, OMX_U32 nPort) {
    // The setters pass true for bLoaded and the getters false, so a common-form parameter can be
    // read in any state that param_entry lets through but changed only in Loaded. The order fixes
    // the answer when several things are wrong: the state comes first, then the record's size and
    // version, then the port.
    if (bLoaded && !c.loaded()) return OMX_ErrorIncorrectStateOperation;
    OMX_ERRORTYPE e = check_record(c.pStruct, nSize);
    if (e != OMX_ErrorNone) return e;
    if (port_of(c.pStruct) != nPort) return OMX_ErrorBadPortIndex;
    return OMX_ErrorNone;
}

// The output compression's level code and header kind.
void set_coding(Call& c, OMX_VIDEO_CODINGTYPE eCoding) {
    // Choosing a coding puts the level back to the first entry of its table: 10 (level 10) for
    // H.263, 0 (level 0) for MPEG-4. This happens even when the coding stays the same, so a client
    // that set MPEG-4 level 3 and then sends the output definition again is back at 0. The level
    // has to be set after the output's definition or format.
    const bool bH263 = eCoding == OMX_VIDEO_CodingH263;
    c.sg().levelCode = bH263 ? 10 : 0;
    // fill_slice_coding reads this flag, not the port, to choose between GOB headers and
    // resynchronisation markers, so it must change together with the port's compression.
    c.s().shortVideoHeader = bH263 ? 1 : 0;
}
bool coding_ok(OMX_VIDEO_CODINGTYPE e) { return e == OMX_VIDEO_CodingMPEG4 || e == OMX_VIDEO_CodingH263; }
// The codec has no refresh method 1 with the short header: as that refresh
// is refused for an H.263 output, an H.263 output is refused while it is set.
bool h263_refused(Call& c, OMX_VIDEO_CODINGTYPE e) {
    // set_index stores the client's refresh mode minus 1, so the cyclic mode 2 is found here as
    // method 1.
    return e == OMX_VIDEO_CodingH263 && c.s().intraCoding.refreshMethod == (int32_t)kRefreshCyclic - 1;
}
// Whole frames per second times 1000: the fraction is dropped.
int32_t whole_fps_milli(OMX_U32 x) { return (int32_t)((x >> 16) * 1000u); }

// ---- SetParameter ---------------------------------------------------------------------------

OMX_ERRORTYPE set_input_definition(Call& c, const OMX_PARAM_PORTDEFINITIONTYPE* r, OMX_PARAM_PORTDEFINITIONTYPE* pDef) {
    // All refusals stand before the first store to the port definition; from there on nothing can
    // fail. Keep new checks above that point, or a refused call leaves the two ports and the codec
    // records disagreeing about the frame size.
    const OMX_VIDEO_PORTDEFINITIONTYPE& v = r->format.video;
    TRC(c.p, "In OMX_IndexParamPortDefinition: input");
    // The sign of the stride is tested before the cast to unsigned, as a negative stride would
    // otherwise pass as a very large one. Width and stride must be multiples of 16 and the stride
    // at least the width: 1920 with stride 1920 passes, while width 1080 leaves a remainder of 8
    // and is refused.
    if (v.nFrameWidth % 16 != 0 || v.nStride < 0 || v.nStride % 16 != 0 || (OMX_U32)v.nStride < v.nFrameWidth ||
        (OMX_U32)v.eColorFormat != kNV12)
        return unsupported();
    if (v.nFrameWidth < 96 || v.nFrameHeight < 80) return OMX_ErrorUnsupportedSetting;
    // A size whose planes cannot be addressed or whose buffer does not fit
    // in 32 bits is refused before anything changes.
    const OMX_U32 W = v.nFrameWidth, H = v.nFrameHeight, S = (OMX_U32)v.nStride;
    // Computed from the stride, not the width, because the rows of the buffer are a stride apart.
    // It is stored further down, and only when the frame size changes and the client gave no 2-D
    // dimensions.
    OMX_U32 nSize = 0;
    if (!videnc::frame_size_ok(W, H) || S > videnc::kTiled8Pitch || !videnc::nv12_size(S, H, &nSize))
        return unsupported();
    OMX_VIDEO_PORTDEFINITIONTYPE& in = pDef->format.video;
    // Must be taken before the client's definition is copied over the port's, as "in" refers to
    // the stored record. Only width and height count; a different stride alone still takes the
    // short path below.
    const bool bSame = W == in.nFrameWidth && H == in.nFrameHeight;
    // The client's 2-D dimensions serve this definition only when they hold
    // the frame.
    OMX_VK_PARAM_2DBUFFERALLOCDIMENSION& t = c.p->t2DBufferAllocParams;
    if (!bSame && c.p->b2DBufferAllocParamsSet && (t.nWidth < W || t.nHeight < H)) return unsupported();
    pDef->nBufferCountActual = r->nBufferCountActual;
    c.sg().chromaLayout = 9;
    in.nStride = v.nStride;
    // With the frame size unchanged, the output port, the dynamic record and the 2-D dimensions
    // stay as they are. The creation flag is still raised, which also stops
    // _OMX_MPEG4VE_GetStatusAndUpdateParams from writing the codec's older creation values over
    // the record.
    if (bSame) {
        c.p->bCreateParamsChanged = 1;
        return OMX_ErrorNone;
    }
    // The output port takes its size from the input. set_port_definition refuses an output
    // definition of any other size, so a client changes the resolution on the input port first and
    // then repeats it on the output.
    OMX_VIDEO_PORTDEFINITIONTYPE& out = c.def(kOut)->format.video;
    out.nFrameWidth = W;
    out.nFrameHeight = H;
    out.nSliceHeight = H;
    // One byte per pixel, so 640 x 480 gives 307200. The product cannot wrap: the stride is at
    // least W, and a buffer for stride times H that does not fit in 32 bits was refused above.
    c.def(kOut)->nBufferSize = W * H;
    // The creation record's maxima and the dynamic record's current size get the same values. The
    // maxima are also the picture size from which fill_slice_coding, run after this call, takes
    // its caps.
    c.sg().frameHeightMax = (int32_t)H;
    c.dg().frameHeight = (int32_t)H;
    c.sg().frameWidthMax = (int32_t)W;
    c.dg().frameWidth = (int32_t)W;
    c.dg().captureStride = (int32_t)W;
    in = v;
    c.p->bDynParamsChanged = 1;
    // The client's 2-D dimensions serve one change of size. They and the buffer size that set_2d
    // stored are kept for this definition, and the flag is cleared so that the next change of size
    // goes back to the frame's own dimensions. Without them the dimensions follow the frame, and
    // the buffer size is the one computed above.
    if (c.p->b2DBufferAllocParamsSet) {
        c.p->b2DBufferAllocParamsSet = 0;
    } else {
        t.nWidth = W;
        t.nHeight = H;
        pDef->nBufferSize = nSize;
    }
    // The plane parameters take the padded height but the stride as width. With 2-D dimensions of
    // 1920 x 1088 and a 1920 x 1080 frame at stride 1920, the first plane is 1920 x 1088 and the
    // second 960 x 544. This has to follow the block above, which settles t.
    OMX_BASE_BufParams* pb = c.p->tBase.tDerToBase.pPortProperties[kIn]->pBufParams;
    pb[0].nHeight = t.nHeight;
    pb[0].nWidth = S;
    pb[1].nHeight = t.nHeight / 2;
    pb[1].nWidth = S / 2;
    // The copy of the client's video record brought its own slice height with it, so it is set
    // again here to the frame height.
    in.nSliceHeight = H;
    c.p->bCreateParamsChanged = 1;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE set_port_definition(Call& c) {
    const auto* r = c.rec<OMX_PARAM_PORTDEFINITIONTYPE>();
    OMX_PARAM_PORTDEFINITIONTYPE* pDef = nullptr;
    OMX_ERRORTYPE e = videnc::port_definition_entry(c.p, c.loaded(), r, OMX_MPEG4VE_NUM_PORTS, &pDef);
    if (e != OMX_ErrorNone) return e;
    if (r->nPortIndex == kIn) return set_input_definition(c, r, pDef);
    TRC(c.p, "In OMX_IndexParamPortDefinition: output");
    const OMX_VIDEO_PORTDEFINITIONTYPE& v = r->format.video;
    const OMX_VIDEO_PORTDEFINITIONTYPE& in = c.def(kIn)->format.video;
    // Stored ahead of the size and coding checks below, so the new count remains even when one of
    // them refuses the call.
    pDef->nBufferCountActual = r->nBufferCountActual;
    if (v.nFrameWidth != in.nFrameWidth || v.nFrameHeight != in.nFrameHeight || h263_refused(c, v.eCompressionFormat))
        return unsupported();
    // The whole video record is taken from the client, then the slice height is replaced by the
    // input's frame height, whatever the client wrote there.
    pDef->format.video = v;
    pDef->format.video.nSliceHeight = in.nFrameHeight;
    c.dg().bitrateTarget = (int32_t)v.nBitrate;
    // The port keeps the client's 16.16 rate with its fraction while the codec gets whole frames:
    // 30.0 becomes 30000, and 29.97 becomes 29000.
    c.dg().outFrameRateMilli = whole_fps_milli(v.xFramerate);
    // The copied values stay when the coding is refused.
    if (!coding_ok(v.eCompressionFormat)) return unsupported();
    // set_coding treats everything that is not H.263 as MPEG-4, so it may run only after coding_ok
    // has turned other codings away.
    set_coding(c, v.eCompressionFormat);
    c.p->bDynParamsChanged = 1;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE set_port_format(Call& c) {
    const auto* r = c.rec<OMX_VIDEO_PARAM_PORTFORMATTYPE>();
    OMX_VIDEO_PORTDEFINITIONTYPE* pv = nullptr;
    OMX_ERRORTYPE e = videnc::port_format_entry(c.p, c.loaded(), r, kIn, kOut, &pv);
    // A null pv without an error means that nothing is left to do here, and the call ends as a
    // success.
    if (e != OMX_ErrorNone || pv == nullptr) return e;
    OMX_VIDEO_PORTDEFINITIONTYPE& v = *pv;
    // Tested before the stores, so this refusal leaves the port as it was. The coding_ok refusal
    // further down comes after them, and the compression, rate and colour format written in
    // between stay.
    if (h263_refused(c, r->eCompressionFormat)) return unsupported();
    v.eCompressionFormat = r->eCompressionFormat;
    v.xFramerate = r->xFramerate;
    v.eColorFormat = OMX_COLOR_FormatUnused;
    if (!coding_ok(r->eCompressionFormat)) return unsupported();
    set_coding(c, r->eCompressionFormat);
    // get_port_format reports the rate from this field, not from the port definition, so a client
    // that sets 29.97 reads back 29.
    c.dg().outFrameRateMilli = whole_fps_milli(r->xFramerate);
    c.p->bDynParamsChanged = 1;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE set_error_correction(Call& c) {
    OMX_ERRORTYPE e = check_record(c.pStruct, sizeof(OMX_VIDEO_PARAM_ERRORCORRECTIONTYPE));
    if (e != OMX_ErrorNone) return e;
    const auto* r = c.rec<OMX_VIDEO_PARAM_ERRORCORRECTIONTYPE>();
    // The state rule looks at the port the record names, while the test that this is the output
    // port comes last. A call for the input port can therefore end with a state error or an
    // unsupported setting before OMX_ErrorBadPortIndex is reached.
    if (!c.loaded_or_disabled(r->nPortIndex)) return OMX_ErrorIncorrectStateOperation;
    TRC(c.p, "In OMX_IndexParamVideoErrorCorrection");
    const bool bResync = r->bEnableResync != OMX_FALSE, bDp = r->bEnableDataPartitioning != OMX_FALSE;
    const bool bRvlc = r->bEnableRVLC != OMX_FALSE, bHec = r->bEnableHEC != OMX_FALSE;
    const bool bSpacing = r->nResynchMarkerSpacing != 0;
    // The tools build on each other: data partitioning needs markers with a spacing, reversible
    // VLC needs data partitioning, header extension needs markers, and markers need a spacing
    // other than 0. An H.263 output takes none of them; its GOB header interval comes through
    // set_h263. A record with every tool off passes for both codings.
    if ((bDp && !(bResync && bSpacing)) || (bRvlc && !bDp) || (bHec && !bResync) || (bResync && !bSpacing) ||
        ((bResync || bDp || bRvlc || bHec) && c.h263()))
        return unsupported();
    if (r->nPortIndex != kOut) return OMX_ErrorBadPortIndex;
    // The codec has no creation word for header extension codes, data
    // partitioning or reversible VLC, and its engine codes none of them: a
    // stream would not carry what the client asked for, so they are refused.
    if (bHec || bDp || bRvlc)
        return fail("(bEnableHEC == OMX_FALSE) && (bEnableDataPartitioning == OMX_FALSE) && "
                    "(bEnableRVLC == OMX_FALSE)",
                    OMX_ErrorUnsupportedSetting, "OMX_ErrorUnsupportedSetting");
    // The markers become the codec's slice words (fill_slice_coding).
    OMX_MPEG4VE_ErrorTools& t = c.p->tErrorTools;
    // Nothing is sent to the codec from here: param_entry calls fill_slice_coding before it
    // releases the mutex. Markers every 512 bytes are stored as 1 and 512 and become slice mode 1
    // with unit 512, as long as the picture allows it. With markers off the spacing is cleared, so
    // no old value is left behind.
    t.bResync = bResync ? 1 : 0;
    t.nResyncSpacing = bResync ? r->nResynchMarkerSpacing : 0;
    return OMX_ErrorNone;
}

void clear_rc_flag_c_for_low_delay(Call& c) {
    // Both codec-specific setters call this as their last step, so rcFlagC ends at 0 under preset
    // 1 whatever it held before; under the other presets it keeps its value. The constant bit rate
    // in set_index writes the same pair of values.
    if (c.sg().rateCtrlPreset == 1) c.s().rcFlagC = 0;
}

OMX_ERRORTYPE set_mpeg4(Call& c) {
    if (!c.loaded()) return OMX_ErrorIncorrectStateOperation;
    // The coding is tested before the record's size and version, so an MPEG-4 record sent to an
    // H.263 output is an unsupported setting even when its header is also wrong.
    if (c.def(kOut)->format.video.eCompressionFormat != OMX_VIDEO_CodingMPEG4) return unsupported();
    OMX_ERRORTYPE e = check_record(c.pStruct, sizeof(OMX_VIDEO_PARAM_MPEG4TYPE));
    if (e != OMX_ErrorNone) return e;
    TRC(c.p, "In OMX_IndexParamVideoMpeg4");
    const auto* r = c.rec<OMX_VIDEO_PARAM_MPEG4TYPE>();
    // The short header is chosen by making H.263 the output's compression, not by this flag in the
    // MPEG-4 record.
    if (r->bSVH != OMX_FALSE) return unsupported();
    if (r->nPortIndex != kOut) return OMX_ErrorBadPortIndex;
    if (r->eProfile != OMX_VIDEO_MPEG4ProfileSimple) return unsupported();
    // Looked up into a local first, so an unknown level returns with none of the records changed.
    int32_t nLevel = 0;
    if (!videnc::to_codec(kMpeg4Levels, (uint32_t)r->eLevel, &nLevel)) return unsupported();
    c.s().shortVideoHeader = 0;
    // The codec counts the whole period including the intra frame: 29 P frames give a period of
    // 30, and 0 P frames give 1, which makes every frame intra. The getter subtracts the 1 again.
    c.dg().intraPeriod = (int32_t)(r->nPFrames + 1);
    // Code 3 stands for MPEG-4 Simple and for H.263 Baseline alike; the output's coding tells them
    // apart when the profile is read back.
    c.sg().profileCode = 3;
    c.sg().levelCode = nLevel;
    clear_rc_flag_c_for_low_delay(c);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE set_h263(Call& c) {
    if (!c.loaded()) return OMX_ErrorIncorrectStateOperation;
    if (!c.h263()) return unsupported();
    OMX_ERRORTYPE e = check_record(c.pStruct, sizeof(OMX_VIDEO_PARAM_H263TYPE));
    if (e != OMX_ErrorNone) return e;
    TRC(c.p, "In OMX_IndexParamVideoH263");
    const auto* r = c.rec<OMX_VIDEO_PARAM_H263TYPE>();
    if (r->nPortIndex != kOut) return OMX_ErrorBadPortIndex;
    if (r->eProfile != OMX_VIDEO_H263ProfileBaseline) return unsupported();
    // The header flag is the output's whether or not the level is known.
    c.s().shortVideoHeader = 1;
    // From here a refusal can come only from the level lookup, and the period, the GOB interval
    // and the level are stored after it, so an unknown level leaves those three alone.
    int32_t nLevel = 0;
    if (!videnc::to_codec(kH263Levels, (uint32_t)r->eLevel, &nLevel)) return unsupported();
    c.dg().intraPeriod = (int32_t)(r->nPFrames + 1);
    // Kept as the client gave it, because the getter returns it unchanged. Only the slice unit
    // that fill_slice_coding derives from it is limited to the picture's rows.
    c.p->tErrorTools.nGOBHeaderInterval = r->nGOBHeaderInterval;
    c.sg().profileCode = 3;
    c.sg().levelCode = nLevel;
    clear_rc_flag_c_for_low_delay(c);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE set_2d(Call& c) {
    OMX_ERRORTYPE e = check_record(c.pStruct, sizeof(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION));
    if (e != OMX_ErrorNone) return e;
    const auto* r = c.rec<OMX_VK_PARAM_2DBUFFERALLOCDIMENSION>();
    if (!c.loaded_or_disabled(r->nPortIndex)) return OMX_ErrorIncorrectStateOperation;
    // The output port is answered with OMX_ErrorBadParameter, not with a port error, and get_index
    // does the same. The result is held back so that the trace below is written in this case too.
    OMX_ERRORTYPE eResult = OMX_ErrorNone;
    if (r->nPortIndex == kOut) {
        eResult = OMX_ErrorBadParameter;
    } else if (r->nPortIndex == kIn) {
        // the input's buffer size: not under buffers that exist
        if (OMX_BASE_PortBuffersExist(&c.p->tBase, kIn))
            return fail("no buffer of the port exists", OMX_ErrorIncorrectStateOperation,
                        "OMX_ErrorIncorrectStateOperation");
        // The size depends on the port's present stride and the client's padded height; the
        // client's nWidth does not enter it. It is worked out before the stores, so dimensions
        // whose buffer cannot be expressed change nothing.
        OMX_U32 nSize = 0;
        if (!videnc::nv12_size((OMX_U32)c.def(kIn)->format.video.nStride, r->nHeight, &nSize)) return unsupported();
        c.p->t2DBufferAllocParams = *r;
        c.def(kIn)->nBufferSize = nSize;
        // Tells the next input definition that changes the frame size to keep these dimensions,
        // and to refuse a frame wider or higher than they are.
        c.p->b2DBufferAllocParamsSet = 1;
    }
    VKMM_OSAL_TRACE_TRC(c.p->nTraceGroup, "\n++++++++++++++++++++++++++++++++++PADDED height & width set =%d,%d",
                        (int)r->nHeight, (int)r->nWidth);
    return eResult;
}

OMX_ERRORTYPE set_index(Call& c, OMX_INDEXTYPE nIndex, bool* pHandled) {
    *pHandled = true;
    // Shared by the cases that run entry or check_record inside their condition. A case's own
    // error is final, since *pHandled stays true; only the default case clears it and so sends the
    // index on to the base.
    OMX_ERRORTYPE e;
    switch ((OMX_U32)nIndex) {
    // Accepted without being read or stored. As it counts as handled, the base is not asked about
    // it.
    case OMX_IndexParamStandardComponentRole: return OMX_ErrorNone;
    case OMX_IndexParamVideoInit: {
        if (!c.loaded()) return OMX_ErrorIncorrectStateOperation;
        TRC(c.p, "In OMX_IndexParamVideoInit");
        const auto* r = c.rec<OMX_PORT_PARAM_TYPE>();
        // The component's port layout is fixed, so the record must describe exactly that layout: a
        // start at port 0 and the component's own number of ports.
        if (r->nStartPortNumber != 0 || r->nPorts != OMX_MPEG4VE_NUM_PORTS) return unsupported();
        memcpy(c.p->tBase.tDerToBase.pVideoPortParams, r, sizeof(OMX_PORT_PARAM_TYPE));
        return OMX_ErrorNone;
    }
    case OMX_IndexParamPortDefinition: return set_port_definition(c);
    case OMX_IndexParamVideoPortFormat: return set_port_format(c);
    case OMX_IndexParamVideoBitrate: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_BITRATETYPE), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoBitrate");
        const auto* r = c.rec<OMX_VIDEO_PARAM_BITRATETYPE>();
        // The limit depends on the output's frame area at the time of the call, so the frame size
        // should be set before the bit rate. All refusals of this case come before its first
        // store.
        if (_OMX_MPEG4VE_CheckMaxBitRate(r->nTargetBitrate, c.h) != OMX_ErrorNone) return unsupported();
        // The codec's field is signed.
        if (r->nTargetBitrate > 0x7FFFFFFFu) return unsupported();
        const OMX_U32 eRate = (OMX_U32)r->eControlRate;
        // 0 is rate control off, 1 variable and 2 constant. The standard's two frame-skipping
        // modes, 3 and 4, are refused here.
        if (eRate > 2) return unsupported();
        MPEG4ENC_RateControlGroup& rc = c.s().rateControl;
        // The three accepted modes give the pairs (0, 0), (1, 0) and (2, 1) of rcMethod and
        // rcFlagB. The getter recognises exactly these pairs, so a change here needs the same
        // change there.
        rc.rcMethod = (int32_t)eRate;
        rc.rcFlagB = eRate == 2 ? 1 : 0;
        // Constant and variable control also select the rate preset, 1 and 2, and so replace one
        // set earlier through the encoder preset parameter. With rate control off the earlier
        // preset stays.
        if (eRate == 2) {
            c.sg().rateCtrlPreset = 1;
            c.s().rcFlagC = 0;
        } else if (eRate == 1) {
            c.sg().rateCtrlPreset = 2;
        }
        rc.rcGroupPreset = eRate != 0 ? 1 : 0;
        c.dg().bitrateTarget = (int32_t)r->nTargetBitrate;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoMotionVector: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_MOTIONVECTORTYPE), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoMotionVector");
        const auto* r = c.rec<OMX_VIDEO_PARAM_MOTIONVECTORTYPE>();
        if (r->eAccuracy != OMX_Video_MotionVectorHalfPel) return OMX_ErrorUnsupportedSetting;
        // The getter casts this number straight back to the client's enumeration, where half-pel
        // is also 1, so no table is needed.
        c.dg().mvPrecision = 1;
        c.s().interCoding.fourMvEnable = r->bFourMV != OMX_FALSE ? 1 : 0;
        // The search range goes into the creation record, which the getter reads, and into the
        // dynamic record, which _OMX_SetMPEG4CodecDynamicParams copies for the codec. Writing only
        // one would let a later update disagree with the values of creation. The four-vector
        // switch is written to the creation record alone.
        for (MPEG4ENC_InterCodingGroup* g : {&c.s().interCoding, &c.d().interCoding}) {
            g->searchWidthP = r->sXSearchRange;
            g->searchHeightP = r->sYSearchRange;
        }
        c.s().interCoding.interGroupPreset = 1;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoErrorCorrection: return set_error_correction(c);
    case OMX_IndexParamVideoMpeg4: return set_mpeg4(c);
    case OMX_IndexParamVideoH263: return set_h263(c);
    case OMX_IndexParamVideoProfileLevelCurrent: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_PROFILELEVELTYPE), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoProfileLevelCurrent");
        const auto* r = c.rec<OMX_VIDEO_PARAM_PROFILELEVELTYPE>();
        int32_t nLevel = 0;
        const bool bH263 = c.h263();
        // The same profile field is read by the output's coding: Baseline for H.263, Simple for
        // MPEG-4. The coding has to be set first, both for this test and for the choice of level
        // table below.
        if (r->eProfile != (bH263 ? (OMX_U32)OMX_VIDEO_H263ProfileBaseline : (OMX_U32)OMX_VIDEO_MPEG4ProfileSimple))
            return unsupported();
        if (!(bH263 ? videnc::to_codec(kH263Levels, r->eLevel, &nLevel)
                    : videnc::to_codec(kMpeg4Levels, r->eLevel, &nLevel)))
            return unsupported();
        c.sg().profileCode = 3;
        c.sg().levelCode = nLevel;
        return OMX_ErrorNone;
    }
    case 0x7F000009u: {   // encoder preset
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_ENCODERPRESET), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoEncoderPreset");
        const auto* r = c.rec<OMX_VK_VIDEO_PARAM_ENCODERPRESET>();
        int32_t nEncode = 0, nRate = 0;
        // Both values are translated before either is stored, so a known encoding preset with an
        // unknown rate preset changes nothing.
        if (!videnc::to_codec(videnc::kEncodePresets, r->eEncodingPreset, &nEncode) ||
            !videnc::to_codec(kRatePresets, r->eRateControlPreset, &nRate))
            return unsupported();
        c.sg().encodePreset = nEncode;
        c.sg().rateCtrlPreset = nRate;
        return OMX_ErrorNone;
    }
    case 0x7F00000Au: {   // frame data content
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_FRAMEDATACONTENT), true, kIn)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoFrameDataContentSettings");
        if (c.rec<OMX_VK_VIDEO_PARAM_FRAMEDATACONTENT>()->eContentType != 0) return unsupported();
        c.sg().contentKind = 0;
        return OMX_ErrorNone;
    }
    case 0x7F00000Cu: {   // VUI settings: only the full-range flag
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_VUISETTINGS), true, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoVUIsettings");
        // The aspect ratio fields of the record are not taken over. The ratio comes from the pixel
        // info configuration, and the getter reports that one.
        c.s().fullRangeFlag = (int32_t)c.rec<OMX_VK_VIDEO_PARAM_VUISETTINGS>()->bFullRange;
        return OMX_ErrorNone;
    }
    case 0x7F000057u: return set_2d(c);
    case 0x7F00005Du: {   // intra refresh
        if ((e = check_record(c.pStruct, sizeof(OMX_VK_VIDEO_PARAM_INTRAREFRESH))) != OMX_ErrorNone) return e;
        const auto* r = c.rec<OMX_VK_VIDEO_PARAM_INTRAREFRESH>();
        if (!c.loaded_or_disabled(r->nPortIndex)) return OMX_ErrorIncorrectStateOperation;
        if (r->nPortIndex != kOut) return OMX_ErrorBadPortIndex;
        TRC(c.p, "In OMX_VK_IndexParamVideoIntraRefresh");
        MPEG4ENC_IntraCodingGroup& g = c.s().intraCoding;
        // Client modes 1 to 3 become codec methods 0 to 2. Mode 3 at rate 10 is stored as method
        // 2, rate 10, and read back as mode 3. Mode 1 at rate 0 is stored just like the off value,
        // so it reads back as off.
        if (r->eRefreshMode >= 1 && r->eRefreshMode <= 3) {
            // The codec's refresh methods are 0 to 2, and its rate is signed;
            // it has no method 1 for H.263.
            if (r->nRefreshRate > 0x7FFFFFFFu || (r->eRefreshMode == kRefreshCyclic && c.h263())) return unsupported();
            g.refreshMethod = (int32_t)r->eRefreshMode - 1;
            g.refreshRate = (int32_t)r->nRefreshRate;
        } else if (r->eRefreshMode == kRefreshOff) {
            g.refreshMethod = 0;
            g.refreshRate = 0;
        } else {
            return unsupported();
        }
        // Also set when refresh is switched off, so that the zeros are marked as explicit values
        // in the same way as a real mode is.
        g.intraGroupPreset = 1;
        return OMX_ErrorNone;
    }
    default: *pHandled = false; return OMX_ErrorNone;
    }
}

// ---- GetParameter ---------------------------------------------------------------------------

OMX_ERRORTYPE get_port_format(Call& c) {
    OMX_ERRORTYPE e = check_record(c.pStruct, sizeof(OMX_VIDEO_PARAM_PORTFORMATTYPE));
    if (e != OMX_ErrorNone) return e;
    auto* r = c.rec<OMX_VIDEO_PARAM_PORTFORMATTYPE>();
    TRC(c.p, "In OMX_IndexParamVideoPortFormat");
    // The input's formats are answered by the helper shared with the other encoders; the code
    // below deals with the output alone.
    if (r->nPortIndex == c.def(kIn)->nPortIndex) return videnc::get_input_format(c.p, c.def(kIn)->format.video, r);
    if (r->nPortIndex == c.def(kOut)->nPortIndex) {
        r->eColorFormat = OMX_COLOR_FormatUnused;
        r->xFramerate = videnc::milli_to_q16(c.dg().outFrameRateMilli);
        // Lists what the port supports, not what is selected: index 0 is MPEG-4, index 1 is H.263,
        // and index 2 or more ends the client's enumeration.
        if (r->nIndex == 0) r->eCompressionFormat = OMX_VIDEO_CodingMPEG4;
        else if (r->nIndex == 1) r->eCompressionFormat = OMX_VIDEO_CodingH263;
        else return OMX_ErrorNoMore;
        return OMX_ErrorNone;
    }
    return OMX_ErrorBadPortIndex;
}

OMX_ERRORTYPE get_index(Call& c, OMX_INDEXTYPE nIndex, bool* pHandled) {
    *pHandled = true;
    OMX_ERRORTYPE e;
    uint32_t v = 0;
    switch ((OMX_U32)nIndex) {
    case OMX_IndexParamVideoPortFormat: return get_port_format(c);
    case OMX_IndexParamVideoBitrate: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_BITRATETYPE), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoBitrate");
        auto* r = c.rec<OMX_VIDEO_PARAM_BITRATETYPE>();
        const MPEG4ENC_RateControlGroup& g = c.s().rateControl;
        // The inverse of the pairs the setter writes. The codec's status can also be copied into
        // this group; for a pair outside these three, eControlRate keeps what the client passed in
        // while the bit rate is still filled.
        if (g.rcMethod == 0 && g.rcFlagB == 0) r->eControlRate = OMX_Video_ControlRateDisable;
        else if (g.rcMethod == 1 && g.rcFlagB == 0) r->eControlRate = OMX_Video_ControlRateVariable;
        else if (g.rcMethod == 2 && g.rcFlagB == 1) r->eControlRate = OMX_Video_ControlRateConstant;
        r->nTargetBitrate = (OMX_U32)c.dg().bitrateTarget;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoMotionVector: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_MOTIONVECTORTYPE), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoMotionVector");
        auto* r = c.rec<OMX_VIDEO_PARAM_MOTIONVECTORTYPE>();
        r->eAccuracy = (OMX_VIDEO_MOTIONVECTORTYPE)c.dg().mvPrecision;
        r->bUnrestrictedMVs = OMX_TRUE;
        r->bFourMV = c.s().interCoding.fourMvEnable == 1 ? OMX_TRUE : OMX_FALSE;
        r->sXSearchRange = c.s().interCoding.searchWidthP;
        r->sYSearchRange = c.s().interCoding.searchHeightP;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoErrorCorrection: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_ERRORCORRECTIONTYPE), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoErrorCorrection");
        auto* r = c.rec<OMX_VIDEO_PARAM_ERRORCORRECTIONTYPE>();
        const OMX_MPEG4VE_ErrorTools& t = c.p->tErrorTools;
        r->bEnableHEC = t.bHEC != 0 ? OMX_TRUE : OMX_FALSE;
        r->bEnableResync = t.bResync != 0 ? OMX_TRUE : OMX_FALSE;
        r->nResynchMarkerSpacing = t.bResync != 0 ? t.nResyncSpacing : 0;
        r->bEnableDataPartitioning = t.bDataPartitioning != 0 ? OMX_TRUE : OMX_FALSE;
        r->bEnableRVLC = t.bRVLC != 0 ? OMX_TRUE : OMX_FALSE;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoMpeg4: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_MPEG4TYPE), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoMpeg4");
        auto* r = c.rec<OMX_VIDEO_PARAM_MPEG4TYPE>();
        // Looked up before the record is cleared, so OMX_ErrorNoMore leaves the client's record
        // untouched. That is also the answer while an H.263 level code is stored.
        if (!videnc::to_omx(kMpeg4Levels, c.sg().levelCode, &v)) return OMX_ErrorNoMore;
        // The first 12 bytes are the size, the version and the port index, which the client
        // supplied and gets back. The rest is zeroed, so the fields not written below, such as the
        // B frame count and the short header flag, read as 0.
        memset(reinterpret_cast<uint8_t*>(r) + 12, 0, sizeof *r - 12);
        r->nPFrames = (OMX_U32)(c.dg().intraPeriod - 1);
        if (c.sg().profileCode == 3) r->eProfile = OMX_VIDEO_MPEG4ProfileSimple;
        r->eLevel = (OMX_VIDEO_MPEG4LEVELTYPE)v;
        r->nAllowedPictureTypes = OMX_VIDEO_PictureTypeI | OMX_VIDEO_PictureTypeP;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoH263: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_H263TYPE), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoH263");
        auto* r = c.rec<OMX_VIDEO_PARAM_H263TYPE>();
        // Unlike the MPEG-4 record, this one is not cleared first: the fields are written one by
        // one, and eProfile keeps the client's value when the stored profile code is not 3.
        if (!videnc::to_omx(kH263Levels, c.sg().levelCode, &v)) return OMX_ErrorNoMore;
        r->nPFrames = (OMX_U32)(c.dg().intraPeriod - 1);
        r->nBFrames = 0;
        if (c.sg().profileCode == 3) r->eProfile = OMX_VIDEO_H263ProfileBaseline;
        r->eLevel = (OMX_VIDEO_H263LEVELTYPE)v;
        r->bPLUSPTYPEAllowed = OMX_FALSE;
        r->nAllowedPictureTypes = 0;
        r->bForceRoundingTypeToZero = OMX_TRUE;
        r->nPictureHeaderRepetition = 0;
        r->nGOBHeaderInterval = c.p->tErrorTools.nGOBHeaderInterval;
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoProfileLevelQuerySupported: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_PROFILELEVELTYPE), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoProfileLevelQuerySupported");
        auto* r = c.rec<OMX_VIDEO_PARAM_PROFILELEVELTYPE>();
        // There is one profile per coding, so index 0 is the whole list. The level given with it
        // is the highest one reported for the output's present coding.
        if (r->nProfileIndex != 0) return fail("OMX_ErrorNone == eError", OMX_ErrorNoMore, "eError");
        if (c.h263()) {
            r->eProfile = OMX_VIDEO_H263ProfileBaseline;
            r->eLevel = OMX_VIDEO_H263Level70;
        } else {
            r->eProfile = OMX_VIDEO_MPEG4ProfileSimple;
            r->eLevel = OMX_VIDEO_MPEG4Level5;
        }
        return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoProfileLevelCurrent: {
        if ((e = entry(c, sizeof(OMX_VIDEO_PARAM_PROFILELEVELTYPE), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_IndexParamVideoProfileLevelCurrent");
        auto* r = c.rec<OMX_VIDEO_PARAM_PROFILELEVELTYPE>();
        const bool bH263 = c.h263();
        // The profile and the level are both checked before the record is written, so an answer of
        // OMX_ErrorNoMore changes nothing in it.
        if (c.sg().profileCode != 3) return OMX_ErrorNoMore;
        if (!(bH263 ? videnc::to_omx(kH263Levels, c.sg().levelCode, &v)
                    : videnc::to_omx(kMpeg4Levels, c.sg().levelCode, &v)))
            return OMX_ErrorNoMore;
        r->eProfile = bH263 ? (OMX_U32)OMX_VIDEO_H263ProfileBaseline : (OMX_U32)OMX_VIDEO_MPEG4ProfileSimple;
        r->eLevel = v;
        return OMX_ErrorNone;
    }
    case 0x7F000009u: {
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_ENCODERPRESET), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoEncoderPreset");
        auto* r = c.rec<OMX_VK_VIDEO_PARAM_ENCODERPRESET>();
        uint32_t nRate = 0;
        if (!videnc::to_omx(videnc::kEncodePresets, c.sg().encodePreset, &v) ||
            !videnc::to_omx(kRatePresets, c.sg().rateCtrlPreset, &nRate))
            return OMX_ErrorNoMore;
        r->eEncodingPreset = v;
        r->eRateControlPreset = nRate;
        return OMX_ErrorNone;
    }
    case 0x7F00000Au: {
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_FRAMEDATACONTENT), false, kIn)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoFrameDataContentSettings");
        // This field can be refreshed from the codec's status, so it may hold a kind for which the
        // client's record has no value; that ends in OMX_ErrorNoMore.
        if (c.sg().contentKind != 0) return OMX_ErrorNoMore;
        c.rec<OMX_VK_VIDEO_PARAM_FRAMEDATACONTENT>()->eContentType = 0;
        return OMX_ErrorNone;
    }
    case 0x7F00000Cu: {
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_VUISETTINGS), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoVUIsettings");
        auto* r = c.rec<OMX_VK_VIDEO_PARAM_VUISETTINGS>();
        const int32_t code = c.d().aspectRatioCode;
        // These are the codes that the pixel info configuration can store: 1 to 5 for the listed
        // ratios and 15 for any other pair, such as 4:3. The client's record writes the extended
        // code as 255, so 15 is translated and the others pass unchanged.
        if (!((code >= 1 && code <= 5) || code == 15)) return OMX_ErrorNoMore;
        r->bAspectRatioPresent = OMX_TRUE;
        r->eAspectRatioCode = code == 15 ? 255u : (OMX_U32)code;
        r->bFullRange = c.s().fullRangeFlag != 0 ? OMX_TRUE : OMX_FALSE;
        return OMX_ErrorNone;
    }
    case 0x7F000057u: {
        if ((e = check_record(c.pStruct, sizeof(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION))) != OMX_ErrorNone) return e;
        const OMX_U32 nPort = port_of(c.pStruct);
        if (nPort == kOut) return OMX_ErrorBadParameter;
        if (nPort == kIn) *c.rec<OMX_VK_PARAM_2DBUFFERALLOCDIMENSION>() = c.p->t2DBufferAllocParams;
        return OMX_ErrorNone;
    }
    case 0x7F00005Du: {
        if ((e = entry(c, sizeof(OMX_VK_VIDEO_PARAM_INTRAREFRESH), false, kOut)) != OMX_ErrorNone) return e;
        TRC(c.p, "In OMX_VK_IndexParamVideoIntraRefresh");
        auto* r = c.rec<OMX_VK_VIDEO_PARAM_INTRAREFRESH>();
        // Method 0 at rate 0 refreshes nothing: off.
        const MPEG4ENC_IntraCodingGroup& g = c.s().intraCoding;
        // The group may hold values copied from the codec's status, so the range is checked before
        // the reverse mapping. Method 1, for example, is returned as mode 2.
        if (g.refreshMethod < 0 || g.refreshMethod > 2 || g.refreshRate < 0) return OMX_ErrorNoMore;
        const bool bOff = g.refreshMethod == 0 && g.refreshRate == 0;
        r->eRefreshMode = bOff ? kRefreshOff : (OMX_U32)g.refreshMethod + 1;
        r->nRefreshRate = bOff ? 0 : (OMX_U32)g.refreshRate;
        return OMX_ErrorNone;
    }
    default: *pHandled = false; return OMX_ErrorNone;
    }
}

using Handler = OMX_ERRORTYPE (*)(Call&, OMX_INDEXTYPE, bool*);

// The common entry of both directions: the checks, then the handler in one
// hold of the mutex, then the base for an index the component does not
// handle (outside the hold). The scratch record of the output's coding is
// made for every GetParameter and for the SetParameter of the current
// profile and level.
OMX_ERRORTYPE param_entry(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pStruct, Handler hIndex,
                          bool bGet, OMX_ERRORTYPE (*fpBase)(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR),
                          const char* cBaseTrace) {
    if (hComponent == nullptr || pStruct == nullptr)
        return bad_parameter("((hComponent != NULL) && (pParamStruct != NULL))");
    OMX_MPEG4VE_PVTTYPE* p = pvt_of(hComponent);
    if (p == nullptr) return bad_parameter("(pMPEG4VEComPvt != NULL)");
    if (videnc::names_missing_port((OMX_U32)nIndex, pStruct, OMX_MPEG4VE_NUM_PORTS))
        return fail("(nPortIndex < OMX_MPEG4VE_NUM_PORTS)", OMX_ErrorBadPortIndex, "OMX_ErrorBadPortIndex");
    // Allocated before the mutex is taken and freed after it is released, so no heap call is made
    // inside the hold. When the allocation fails, the handler has not run and nothing has changed.
    void* pScratch = nullptr;
    if (bGet || nIndex == OMX_IndexParamVideoProfileLevelCurrent) {
        const bool bH263 = p->tBase.pPortdefs[kOut]->format.video.eCompressionFormat == OMX_VIDEO_CodingH263;
        pScratch = VKMM_OSAL_Malloc(bH263 ? sizeof(OMX_VIDEO_PARAM_H263TYPE) : sizeof(OMX_VIDEO_PARAM_MPEG4TYPE), 1, 0,
                                    0, nullptr);
        if (pScratch == nullptr)
            return fail("(pMPEG4Params != NULL)", OMX_ErrorInsufficientResources, "OMX_ErrorInsufficientResources");
    }
    lock(p);
    Call c{hComponent, p, p->tBase.tCurState, pStruct};
    // The mutex is already held and the scratch record may exist, so this early exit has to undo
    // both. An exit added after the lock must do the same.
    if (c.eState == OMX_StateInvalid) {
        unlock(p);
        videnc::free_if(pScratch);
        return fail("(nLCurState != OMX_StateInvalid)", OMX_ErrorIncorrectStateOperation,
                    "OMX_ErrorIncorrectStateOperation");
    }
    bool bHandled = false;
    // The slice words are refreshed below even when the handler returns an error, because a
    // refused call may have left stores behind: set_h263 raises the short header flag before it
    // finds the level unknown. A call that was not handled has changed nothing and is skipped.
    OMX_ERRORTYPE e = hIndex(c, nIndex, &bHandled);
    // The slice words follow the error tools, the coding and the frame size
    // whichever call changed them.
    if (!bGet && bHandled) fill_slice_coding(p);
    unlock(p);
    videnc::free_if(pScratch);
    // An error from a handled index goes straight to the client and is not retried with the base.
    if (bHandled) return e;
    VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:In Default: %s", (int)p->nInstance, cBaseTrace);
    e = fpBase(hComponent, nIndex, pStruct);
    // The result of fail is dropped on purpose here: the client gets the base's own code, held in
    // e.
    if (e != OMX_ErrorNone) fail("OMX_ErrorNone == eError", e, "eError");
    return e;
}

}  // namespace

namespace mpeg4venc {

// Rewrites all three slice words from the present settings on each call, so it can run any number
// of times and leaves nothing of an earlier mode. Settings that belong to the other coding are
// passed over, not cleared, and take effect again when the coding changes back.
void fill_slice_coding(OMX_MPEG4VE_PVTTYPE* p) {
    MPEG4ENC_CreateParams& s = p->tVedEncStaticParams;
    const OMX_MPEG4VE_ErrorTools& t = p->tErrorTools;
    // A negative maximum counts as 0, and the 64-bit type keeps width times height below from
    // wrapping.
    const uint64_t nWidth = (uint64_t)(s.videnc2Params.frameWidthMax > 0 ? s.videnc2Params.frameWidthMax : 0);
    const uint64_t nHeight = (uint64_t)(s.videnc2Params.frameHeightMax > 0 ? s.videnc2Params.frameHeightMax : 0);
    // The codec takes no packet longer than the picture: a larger spacing or
    // interval means one packet per picture, and is given as that.
    uint64_t nMode = 0, nUnit = 0;
    if (s.shortVideoHeader == 1) {
        // The interval is counted in macroblock rows and limited to those of the picture, rounded
        // up. A height of 144 has (144 + 15) / 16 = 9 rows, so an interval of 2 stays 2 and an
        // interval of 20 becomes 9. An interval of 0 leaves the mode at 0, without GOB headers.
        if (t.nGOBHeaderInterval != 0) {
            nMode = 2;
            nUnit = std::min<uint64_t>(t.nGOBHeaderInterval, (nHeight + 15) / 16);
        }
    } else if (t.bResync != 0) {
        nMode = 1;
        // The spacing is limited to the number of pixels, taken as the length of the picture: at
        // 176 x 144 the cap is 25344, so 512 stays 512 and 30000 becomes 25344.
        nUnit = std::min<uint64_t>(t.nResyncSpacing, nWidth * nHeight);
    }
    s.sliceCoding.sliceGroupPreset = nMode != 0 ? 1 : 0;
    s.sliceCoding.sliceMode = (int32_t)nMode;
    s.sliceCoding.sliceUnitSize = (int32_t)nUnit;
}

// The first row whose area is greater than the frame's gives the limit, so the rows must stay in
// ascending order. 176 x 144 is 25344, below 25345, and gets 384000; 1920 x 1080 is 2073600, below
// 2073601, and gets 20480000. 1920 x 1088 is 2088960, beyond the last row, and returns 0.
OMX_U32 max_bitrate(OMX_U32 nArea) {
    static const OMX_U32 kLimits[][2] = {{12288, 192000},   {25345, 384000},    {101377, 2048000},
                                         {414721, 8192000}, {921601, 12288000}, {2073601, 20480000}};
    for (const auto& row : kLimits)
        if (nArea < row[0]) return row[1];
    return 0;
}

}  // namespace mpeg4venc

extern "C" {

OMX_ERRORTYPE _OMX_MPEG4VE_CheckMaxBitRate(OMX_U32 nBitrate, OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("(hComponent != NULL)");
    OMX_MPEG4VE_PVTTYPE* p = pvt_of(hComponent);
    if (p == nullptr) return bad_parameter("(pMPEG4VEComPvt != NULL)");
    const OMX_VIDEO_PORTDEFINITIONTYPE& v = p->tBase.pPortdefs[kOut]->format.video;
    // Multiplied in 64 bits, because a product cut to 32 bits could land in a low row and impose a
    // far too small limit. An area that does not fit in 32 bits is beyond the table in any case
    // and has no limit.
    const uint64_t nArea = (uint64_t)v.nFrameWidth * v.nFrameHeight;
    const OMX_U32 nMax = nArea > 0xFFFFFFFFull ? 0 : max_bitrate((OMX_U32)nArea);
    // A rate equal to the limit is accepted. Nothing is stored here; the callers turn the error
    // into their own refusal.
    if (nMax != 0 && nBitrate > nMax) {
        VKMM_OSAL_TRACE_ERR(p->nTraceGroup, "[Ins %d]:Max bit rate exceeded for (%d * %d)", (int)p->nInstance,
                            (int)v.nFrameWidth, (int)v.nFrameHeight);
        return OMX_ErrorUnsupportedSetting;
    }
    VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Ins %d]:Width * Height = (%d * %d)", (int)p->nInstance, (int)v.nFrameWidth,
                        (int)v.nFrameHeight);
    VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Ins %d]:Target bit rate set is : %d", (int)p->nInstance, (int)nBitrate);
    return OMX_ErrorNone;
}

// Differs from the getter by the handler, the base routine and the false flag, which makes
// param_entry refresh the slice words after a handled index.
OMX_ERRORTYPE OMX_MPEG4VE_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pStruct) {
    return param_entry(hComponent, nIndex, pStruct, set_index, false, OMX_BASE_SetParameter,
                       "Call to BASE Set Parameter");
}

// With the true flag the codec records are only read, the slice words are left alone, and the
// scratch record is allocated for every index.
OMX_ERRORTYPE OMX_MPEG4VE_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pStruct) {
    return param_entry(hComponent, nIndex, pStruct, get_index, true, OMX_BASE_GetParameter,
                       "Call to BASE Get Parameter");
}

}  // extern "C"
