// The H.264 encoder's creation, private context, default ports and codec
// parameters, vendor extension names and de-initialisation (commands are in
// h264venc_command.cpp, the data path in h264venc_data.cpp).
#define VKMM_OSAL_TRACE_FILE "omx_h264_enc/src/omx_h264venc"

#include <string.h>

#include "h264venc_internal.h"
#include "resource_manager.h"
#include "thalos.h"
#include "videnc_component.h"

using namespace h264venc;
using videnc::free_if;
using videnc::read_heap_stats;
using videnc::zalloc;

namespace {

// Live H.264 encoder instances; a new one takes the count as its number.
OMX_U8 g_nInstances = 0;

struct ExtensionName {
    const char* cName;
    OMX_U32 nIndex;
};
// GetExtensionIndex searches this table linearly and returns the stored index. The indices do not
// follow the row order (0x7F000057 sits between 0x7F000011 and 0x7F000014), so each row must carry
// its own value; an index cannot be computed from the position.
const ExtensionName kExtensions[] = {
    {"OMX_VK_IndexParamVideoDataSyncMode", 0x7F000005},
    {"OMX_VK_IndexParamVideoNALUsettings", 0x7F000006},
    {"OMX_VK_IndexParamVideoMEBlockSize", 0x7F000007},
    {"OMX_VK_IndexParamVideoIntraPredictionSettings", 0x7F000008},
    {"OMX_VK_IndexParamVideoEncoderPreset", 0x7F000009},
    {"OMX_VK_IndexParamVideoFrameDataContentSettings", 0x7F00000A},
    {"OMX_VK_IndexParamVideoTransformBlockSize", 0x7F00000B},
    {"OMX_VK_IndexParamVideoVUIsettings", 0x7F00000C},
    {"OMX_VK_IndexParamVideoAdvancedFMO", 0x7F00000D},
    {"OMX_VK_IndexConfigVideoPixelInfo", 0x7F00000E},
    {"OMX_VK_IndexConfigVideoMESearchRange", 0x7F00000F},
    {"OMX_VK_IndexConfigVideoQPSettings", 0x7F000010},
    {"OMX_VK_IndexConfigSliceSettings", 0x7F000011},
    {"OMX_VK_IndexParam2DBufferAllocDimension", 0x7F000057},
    {"OMX_VK_IndexParamStereoFramePacking2010Settings", 0x7F000014},
    {"OMX_VK_IndexParamStereoInfo2004Settings", 0x7F000013},
    {"OMX_VK_IndexParamAVCInterlaceSettings", 0x7F000012},
};
// Longest name accepted, not counting the terminating zero.
constexpr OMX_U32 kMaxExtensionName = 127;

void register_rm_layout() {
    // The offset lets the resource manager reach tVideoCompRMParmas from a bare context pointer,
    // without the definition of OMX_H264VE_PVTTYPE. Static storage keeps the layout valid after
    // this function returns, should the registry hold on to the pointer.
    static const OMX_VIDCOMP_RMLayout kLayout = {offsetof(OMX_H264VE_PVTTYPE, tVideoCompRMParmas), ENC_GRP,
                                                 "pH264VEComPvt"};
    _OMX_SetVidCompRMLayout(H264ENC, &kLayout);
}

// The checks every creation step makes on the handle.
OMX_ERRORTYPE check_handle(OMX_HANDLETYPE hComponent) {
    // The null test has to come first, because check_record copies bytes straight from the
    // pointer.
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    return check_record(hComponent, sizeof(OMX_COMPONENTTYPE));
}

// Traces which step failed and hands the error back unchanged, so a caller can log and return in
// one statement.
OMX_ERRORTYPE step_failed(const char* cStep, OMX_ERRORTYPE eError) {
    VKMM_OSAL_TRACE_ERR(ENC_OMX_GRP, "in fn %s", cStep);
    return eError;
}

// Feeds the H.264 defaults to the shared helper. Width, height and bitrate come from the same
// macros as the codec parameters below, so the ports and the codec start out agreeing; change the
// macros rather than one of the users.
void set_default_port_defs(OMX_H264VE_PVTTYPE* p) {
    videnc::set_default_port_defs(p->tBase.pPortdefs, OMX_H264VE_NUM_PORTS, OMX_H264VE_INPUT_PORT,
                                  {OMX_H264VE_DEFAULT_WIDTH, OMX_H264VE_DEFAULT_HEIGHT, OMX_H264VE_2D_STRIDE,
                                   OMX_H264VE_DEFAULT_BITRATE, OMX_H264VE_DEFAULT_FRAMERATE, OMX_VIDEO_CodingAVC});
}

}  // namespace

namespace h264venc {

// Only eError reaches the caller; code is merely its text for the trace, so the two must be kept
// matching by hand at each call.
OMX_ERRORTYPE fail(const char* check, OMX_ERRORTYPE eError, const char* code) {
    VKMM_OSAL_TRACE_ERR(ENC_OMX_GRP, "Failed check: %s", check);
    VKMM_OSAL_TRACE_ERR(ENC_OMX_GRP, "Returning error: %s", code);
    return eError;
}

// Validates the header that OpenMAX records share: a 32-bit size followed by the version. pStruct
// must be non-null with at least those fields readable. Size is tested before version, so a record
// with both wrong reports OMX_ErrorBadParameter.
OMX_ERRORTYPE check_record(const void* pStruct, OMX_U32 nExpected) {
    OMX_U32 nSize;
    OMX_VERSIONTYPE v;
    // The fields are copied out bytewise because the record's real type is unknown here; this
    // avoids assumptions about its type or alignment.
    memcpy(&nSize, pStruct, sizeof nSize);
    memcpy(&v, static_cast<const char*>(pStruct) + 4, sizeof v);
    if (nSize != nExpected) {
        VKMM_OSAL_TRACE_ERR(ENC_OMX_GRP, "Incorrect 'nSize' field. Returning OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    // Only major and minor count, and both must be exactly 1. Version 1.2 is refused, while any
    // revision or step of 1.1 passes.
    if (v.s.nVersionMajor != 1 || v.s.nVersionMinor != 1) {
        VKMM_OSAL_TRACE_ERR(ENC_OMX_GRP, "Version mismatch. Returning OMX_ErrorVersionMismatch");
        return OMX_ErrorVersionMismatch;
    }
    return OMX_ErrorNone;
}

void lock(OMX_H264VE_PVTTYPE* p) { VKMM_OSAL_ObtainMutex(p->tBase.pMutex, VKMM_OSAL_SUSPEND); }
void unlock(OMX_H264VE_PVTTYPE* p) { VKMM_OSAL_ReleaseMutex(p->tBase.pMutex); }

// Copies the whole dynamic parameter set under the mutex, so the caller gets a consistent set and
// can work on it without holding the lock. Later changes to the context do not show up in the
// copy.
void snapshot_dyn(OMX_H264VE_PVTTYPE* p, H264ENC_DynParams* pOut) {
    lock(p);
    *pOut = p->tVedEncDynParams;
    unlock(p);
}

// bEndOfSequenceNal is derived from the end-of-sequence NAL mask, so this must run again after
// that mask changes or the flag goes stale. The default mask 0x0C00 is non-zero and gives 1.
void recompute_end_of_sequence(OMX_H264VE_PVTTYPE* p) {
    p->bEndOfSequenceNal = p->tVedEncStaticParams.nalUnitControl.nalMaskEndOfSequence != 0 ? 1u : 0u;
}

}  // namespace h264venc

extern "C" {

// The counter has internal linkage, so other source files read it through this function.
OMX_U8 _OMX_H264VE_InstanceCount(void) { return g_nInstances; }

// Checks the handle, registers the resource manager layout, then leaves the shared creation
// sequence to videnc::component_init, which gets everything specific to H.264 through kSpec.
OMX_ERRORTYPE OMX_H264VE_ComponentInit(OMX_HANDLETYPE hComponent) {
    // ORs the encoder group into the current mask, so trace groups that are already enabled stay
    // on.
    VKMM_OSAL_SetTraceGroup(VKMM_OSAL_GetTraceGroup() | ENC_GRP);
    OMX_ERRORTYPE eError = check_handle(hComponent);
    if (eError != OMX_ErrorNone) return eError;
    register_rm_layout();
    // The spec is built once and shared by all instances, so it may hold nothing that belongs to
    // one of them. That is why the lambda captures nothing and receives the handle as an argument.
    static const videnc::InitSpec kSpec = {" H264VE Comp Initialization Failed...! ",
                                           H264ENC,
                                           &g_nInstances,
                                           _OMX_H264VE_SetDerToBaseParameters,
                                           OMX_H264VE_CommandNotify,
                                           OMX_H264VE_DataNotify,
                                           [](OMX_COMPONENTTYPE* pHandle) {
                                               pHandle->GetParameter = OMX_H264VE_GetParameter;
                                               pHandle->SetParameter = OMX_H264VE_SetParameter;
                                               pHandle->GetConfig = OMX_H264VE_GetConfig;
                                               pHandle->SetConfig = OMX_H264VE_SetConfig;
                                               pHandle->GetExtensionIndex = OMX_H264VE_GetExtensionIndex;
                                               pHandle->ComponentDeInit = OMX_H264VE_ComponentDeInit;
                                           },
                                           _OMX_H264VE_InitialzeComponentPrivateParams,
                                           OMX_H264VE_ComponentDeInit};
    return videnc::component_init<OMX_H264VE_PVTTYPE>(hComponent, kSpec);
}

OMX_ERRORTYPE _OMX_H264VE_SetDerToBaseParameters(OMX_HANDLETYPE hComponent) {
    OMX_ERRORTYPE eError = check_handle(hComponent);
    if (eError != OMX_ErrorNone) return step_failed("_OMX_H264VE_SetDerToBaseParameters", eError);
    // The two plane descriptions give height before width. The second has half of each dimension
    // but 16-bit elements, so its rows take as many bytes as those of the first: W/2 elements of 2
    // bytes is W bytes.
    static const videnc::DerToBaseSpec kSpec = {
        OMX_H264VE_COMPONENT_NAME,
        OMX_H264VE_TASK_NAME,
        "_OMX_H264VE_SetDerToBaseParameters",
        "pH264VEComPvt",
        {OMX_H264VE_DEFAULT_HEIGHT, OMX_H264VE_DEFAULT_WIDTH, 0, OMX_BASE_ELEMENT_8BIT},
        {OMX_H264VE_DEFAULT_HEIGHT / 2, OMX_H264VE_DEFAULT_WIDTH / 2, 0, OMX_BASE_ELEMENT_16BIT}};
    return videnc::set_der_to_base(hComponent, pvt_of(hComponent), kSpec, OMX_H264VE_NUM_PORTS, OMX_H264VE_STACK_SIZE,
                                   OMX_H264VE_TASK_PRIORITY, kComponentVersion, kRecordVersion);
}

// Fills an already attached private context with defaults, so pComponentPrivate must be set before
// this runs. It stops at the first failing step and returns an error.
OMX_ERRORTYPE _OMX_H264VE_InitialzeComponentPrivateParams(OMX_HANDLETYPE hComponent) {
    OMX_ERRORTYPE eError = check_handle(hComponent);
    if (eError != OMX_ErrorNone) return step_failed("_OMX_H264VE_InitialzeComponentPrivateParams", eError);
    OMX_H264VE_PVTTYPE* p = pvt_of(hComponent);
    set_default_port_defs(p);
    videnc::default_2d_alloc(p, kComponentVersion);
    // Creation parameters must come before dynamic ones, which copy their rate control and inter
    // coding groups from them. Any failure here is reported as OMX_ErrorUnsupportedSetting,
    // whereas the dynamic step's own error is passed on.
    if (_OMX_SetH264AlgDefaultCreationParams(hComponent) != OMX_ErrorNone)
        return step_failed("_OMX_H264VE_InitialzeComponentPrivateParams", OMX_ErrorUnsupportedSetting);
    eError = _OMX_SetH264AlgDefaultDynamicParams(hComponent);
    if (eError != OMX_ErrorNone) return step_failed("_OMX_H264VE_InitialzeComponentPrivateParams", eError);
    p->bInPortDefSet = 0;
    p->bBothFieldsInOneBuffer = 0;
    p->bFieldOrderFlag = 1;
    p->bHRDBufferSizeSet = 0;
    // A false result is reported as a lack of resources.
    if (!videnc::reset_stream_state(p, OMX_H264VE_CONFIG_DATA_SIZE))
        return step_failed("_OMX_H264VE_InitialzeComponentPrivateParams", OMX_ErrorInsufficientResources);
    return OMX_ErrorNone;
}

// Writes the defaults into tVedEncStaticParams. The dynamic defaults reuse two of these groups, so
// an edit to rateControl or interCoding here changes both sets.
OMX_ERRORTYPE _OMX_SetH264AlgDefaultCreationParams(OMX_HANDLETYPE hComponent) {
    OMX_ERRORTYPE eError = check_handle(hComponent);
    if (eError != OMX_ErrorNone) return step_failed("_OMX_SetH264AlgDefaultCreationParams", eError);
    H264ENC_CreateParams& s = pvt_of(hComponent)->tVedEncStaticParams;
    VIDENC2_CreateParams& g = s.videnc2Params;
    // The size is that of the full H.264 structure, not of the embedded videnc2Params, so that it
    // also covers the extended groups that follow.
    g.size = sizeof(H264ENC_CreateParams);
    g.encodePreset = 3;
    g.rateCtrlPreset = 5;
    g.frameHeightMax = OMX_H264VE_DEFAULT_HEIGHT;
    g.frameWidthMax = OMX_H264VE_DEFAULT_WIDTH;
    g.byteOrderMode = 1;
    g.refGapMax = 1;
    g.bitrateCeiling = -1;
    g.bitrateFloor = 0;
    g.chromaLayout = 9;
    g.contentKind = 0;
    g.runMode = 1;
    g.profileCode = 66;
    g.levelCode = 10;
    g.inputUnitMode = 3;
    g.outputUnitMode = 3;
    g.inputUnitCount = 1;
    g.outputUnitCount = 1;
    g.metadataKind[0] = g.metadataKind[1] = g.metadataKind[2] = -1;

    H264ENC_RateControlGroup& rc = s.rateControl;
    rc.rcGroupPreset = 1;
    rc.scalingMode = 0;
    rc.rcMethod = 0;
    rc.iQp = 28, rc.iQpMax = 36, rc.iQpMin = 10;
    rc.pQp = 28, rc.pQpMax = 40, rc.pQpMin = 10;
    rc.bQpOffset = 4, rc.bQpMax = 44, rc.bQpMin = 10;
    memset(rc.rcBytes, 0, sizeof rc.rcBytes);
    // Fill and buffer size both equal the default bitrate, which amounts to one second of data at
    // that rate. The dynamic defaults keep the buffer size but clear the fill.
    rc.hrdInitialFill = (int32_t)OMX_H264VE_DEFAULT_BITRATE;
    rc.hrdBufferBits = (int32_t)OMX_H264VE_DEFAULT_BITRATE;
    rc.rcShorts[0] = rc.rcShorts[1] = 0;
    rc.rcFlags[0] = rc.rcFlags[1] = 1;
    rc.rcShort2 = 0;
    rc.rcWords[0] = rc.rcWords[1] = rc.rcWords[2] = 0;

    H264ENC_InterCodingGroup& ic = s.interCoding;
    ic.interGroupPreset = 0;
    ic.searchWidthP = 144, ic.searchHeightP = 32, ic.searchWidthB = 144, ic.searchHeightB = 16;
    ic.interBytes[0] = ic.interBytes[1] = 1;
    ic.smallestBlockP = ic.smallestBlockB = 0;

    H264ENC_IntraCodingGroup& ia = s.intraCoding;
    ia.intraGroupPreset = 0;
    ia.luma4x4Modes = 255, ia.luma8x8Modes = 0;
    ia.luma16x16Modes = 15, ia.chroma8x8Modes = 15;
    ia.chromaComponents = 1;
    ia.refreshKind = 0, ia.refreshPeriod = 0;
    ia.constrainedIntraPred = 0;

    H264ENC_NalControlGroup& nal = s.nalUnitControl;
    nal.nalGroupPreset = 1;
    // The start-of-sequence and IDR masks differ in one bit only: 0x21E0 ^ 0x21A0 = 0x40.
    nal.nalMaskStartOfSequence = 0x21E0;
    nal.nalMaskIdrPicture = 0x21A0;
    nal.nalMaskIntraPicture = 0x0002;
    nal.nalMaskNonIntraPicture = 0x0002;
    nal.nalMaskEndOfSequence = 0x0C00;
    // Has to follow the assignment of nalMaskEndOfSequence, from which the flag is computed.
    recompute_end_of_sequence(pvt_of(hComponent));

    memset(&s.sliceCoding, 0, sizeof s.sliceCoding);
    memset(&s.loopFilter, 0, sizeof s.loopFilter);
    H264ENC_FmoCodingGroup& fmo = s.fmoCoding;
    // With FMO off the whole picture forms a single slice group, hence a count of 1 rather than 0.
    fmo.fmoEnable = 0;
    fmo.numSliceGroups = 1;
    fmo.sliceGroupMapType = 4;
    fmo.sliceGroupChangeDir = fmo.sliceGroupChangeRate = 0;
    fmo.sliceGroupChangeCycle = fmo.sliceGroupParam = 0;
    fmo.fmoShort = 0;

    H264ENC_VuiCodingGroup& vui = s.vuiCoding;
    vui.vuiGroupPreset = 0;
    vui.aspectRatioPresent = 0;
    vui.aspectRatioCode = 0;
    vui.vuiByte3 = 0;
    vui.vuiByte4 = 2;
    vui.fullRangeFlag = 0;
    vui.vuiBytes[0] = vui.vuiBytes[1] = 0;
    vui.vuiWord = 1000;

    s.stereoInfo = {0, 1, 0};
    s.framePacking = {0, 3, {0, 0, 0, 0}};

    s.tailByte0 = 0;
    s.fieldCodingMode = 3;
    s.fieldCodingFlag = 1;
    s.tailByte1 = 0;
    s.entropyCodingMode = 0;
    s.transformSize = 2;
    s.tailByte2 = 12;
    s.tailByte3 = 0;
    s.idrPeriod = 1;
    s.tailWords[0] = 0;
    s.tailWords[1] = 0x7FFFFFFF;
    s.tailWords[2] = 1;
    s.tailWords[3] = 0;
    memset(s.tailBytes, 0, sizeof s.tailBytes);
    memset(s.tailReserved, 0, sizeof s.tailReserved);
    return OMX_ErrorNone;
}

// Requires _OMX_SetH264AlgDefaultCreationParams to have run on the same context; otherwise the
// copied groups would hold whatever was there before.
OMX_ERRORTYPE _OMX_SetH264AlgDefaultDynamicParams(OMX_HANDLETYPE hComponent) {
    OMX_ERRORTYPE eError = check_handle(hComponent);
    if (eError != OMX_ErrorNone) return step_failed("_OMX_SetH264AlgDefaultDynamicParams", eError);
    OMX_H264VE_PVTTYPE* p = pvt_of(hComponent);
    H264ENC_DynParams& d = p->tVedEncDynParams;
    VIDENC2_DynParams& g = d.videnc2DynamicParams;
    g.size = sizeof(H264ENC_DynParams);
    // The running frame size starts at the maximum set in the creation parameters, which use the
    // same macros.
    g.frameHeight = OMX_H264VE_DEFAULT_HEIGHT;
    g.frameWidth = OMX_H264VE_DEFAULT_WIDTH;
    // Rates are in thousandths, so 15000 means 15 frames per second, and an intraPeriod of 15
    // frames spans one second.
    g.refFrameRateMilli = 15000;
    g.outFrameRateMilli = 15000;
    g.bitrateTarget = (int32_t)OMX_H264VE_DEFAULT_BITRATE;
    g.intraPeriod = 15;
    g.headerMode = 1;
    g.captureStride = OMX_H264VE_DEFAULT_WIDTH;
    g.frameForce = -1;
    g.refGap = 1;
    g.mvPrecision = 2;
    g.sarWidth = 1;
    g.sarHeight = 1;
    g.outbufSizeCheckOff = 1;
    g.putDataCallback = nullptr;
    g.putDataArg = nullptr;
    g.getDataCallback = nullptr;
    g.getDataArg = nullptr;
    // This is the only callback installed by default. The component handle travels as its
    // argument, which ties each call to the right instance.
    g.getBufferCallback = _OMX_H264VE_DataSyncGetBuffer;
    g.getBufferArg = hComponent;
    g.acquireArg = -1;
    // The group is copied whole and then adjusted: rcGroupPreset goes from 1 to 0 and
    // hrdInitialFill to 0, while the QP limits and hrdBufferBits stay equal to the creation
    // values. The adjustments must stay below this copy or it would overwrite them.
    d.rateControl = p->tVedEncStaticParams.rateControl;
    d.rateControl.rcGroupPreset = 0;
    d.rateControl.hrdInitialFill = 0;
    d.interCoding = p->tVedEncStaticParams.interCoding;
    memset(&d.sliceCoding, 0, sizeof d.sliceCoding);
    memset(d.reserved, 0, sizeof d.reserved);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_H264VE_GetExtensionIndex(OMX_HANDLETYPE hComponent, OMX_STRING cParameterName,
                                           OMX_INDEXTYPE* pIndexType) {
    // The order of the tests matters: the handle is known to be non-null before pComponentPrivate
    // is read through it.
    if (hComponent == nullptr || static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate == nullptr ||
        cParameterName == nullptr || pIndexType == nullptr)
        return bad_parameter("((hComponent != NULL)&&(cParameterName != NULL)&&(pIndexType != NULL))");
    OMX_H264VE_PVTTYPE* p = pvt_of(hComponent);
    // The state is copied under the mutex and tested after release, so the early return below
    // cannot leave the mutex held.
    lock(p);
    const OMX_STATETYPE eState = p->tBase.tCurState;
    unlock(p);
    if (eState == OMX_StateInvalid)
        return fail("pH264VEComPvt->tCurState != OMX_StateInvalid", OMX_ErrorInvalidState, "OMX_ErrorInvalidState");
    // The scan stops after 128 characters, so an unterminated name is not read beyond that. A
    // 127-character name passes; a longer one yields 128 and is refused.
    if (strnlen(cParameterName, kMaxExtensionName + 1) > kMaxExtensionName)
        return bad_parameter("strlen(cParameterName) <= 127");
    // Matching is exact and case-sensitive. For an unknown name *pIndexType is left untouched.
    for (const ExtensionName& e : kExtensions) {
        if (strcmp(cParameterName, e.cName) == 0) {
            *pIndexType = (OMX_INDEXTYPE)e.nIndex;
            return OMX_ErrorNone;
        }
    }
    return OMX_ErrorUnsupportedIndex;
}

// Checks only for null pointers, not the size or version of the record, so teardown does not
// depend on the header fields.
OMX_ERRORTYPE OMX_H264VE_ComponentDeInit(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return bad_parameter("hComponent != NULL");
    OMX_H264VE_PVTTYPE* p = pvt_of(hComponent);
    if (p == nullptr) return bad_parameter("pHandle->pComponentPrivate != NULL");
    // Passes the same counter that creation used, so both act on one instance count. The lambda
    // captures the context pointer itself and therefore does not need to read it from the handle
    // again when the shared code calls it.
    return videnc::component_deinit(hComponent, p, &g_nInstances, H264ENC, OMX_H264VE_NUM_PORTS,
                                    [p] { free_in_buffer_array(p); });
}

}  // extern "C"
