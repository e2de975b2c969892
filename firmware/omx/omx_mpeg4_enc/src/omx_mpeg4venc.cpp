// The MPEG-4/H.263 encoder's creation, private context, default ports and
// codec parameters and de-initialisation. The steps are the H.264
// encoder's (videnc_component.h holds the ones written once for both); the
// records, defaults and names are this component's. It installs no
// GetExtensionIndex: the base's entry answers every name, and a client
// reaches the vendor indexes by their values.
#define VKMM_OSAL_TRACE_FILE "omx_mpeg4_enc/src/omx_mpeg4venc"

#include "omx_mpeg4venc.h"

#include <string.h>

#include "h264venc_internal.h"
#include "mpeg4venc_internal.h"
#include "resource_manager.h"
#include "videnc_component.h"
#include "vkmm_osal.h"

namespace {

// Version 1.1.0.0 of the component and 1.1.2.0 of the records it makes.
constexpr OMX_U32 kComponentVersion = 0x00000101u;
// The major number sits in the lowest byte, so 0x00020101 reads 1, 1, 2, 0 from the bottom byte
// up.
constexpr OMX_U32 kRecordVersion = 0x00020101u;

// Live MPEG-4 encoder instances, numbered apart from the H.264 encoders.
OMX_U8 g_nInstances = 0;

using mpeg4venc::pvt_of;

using h264venc::fail;

// The checks every creation step makes on the handle.
OMX_ERRORTYPE check_handle(OMX_HANDLETYPE hComponent) {
    // A null handle is answered here, before check_record is given the pointer.
    if (hComponent == nullptr) return h264venc::bad_parameter("hComponent != NULL");
    return h264venc::check_record(hComponent, sizeof(OMX_COMPONENTTYPE));
}

// Traces the name of the step that failed and hands the code back unchanged, so a caller can trace
// and return in one statement. The caller chooses the code, which need not be the one it received.
OMX_ERRORTYPE step_failed(const char* cStep, OMX_ERRORTYPE eError) {
    VKMM_OSAL_TRACE_ERR(ENC_OMX_GRP, "in fn %s", cStep);
    return eError;
}

// Gives the resource-manager code the offset of tVideoCompRMParmas inside this component's private
// context, filed under MPEG4ENC. The layout is static, so the address passed on stays valid after
// the call returns.
void register_rm_layout() {
    static const OMX_VIDCOMP_RMLayout kLayout = {offsetof(OMX_MPEG4VE_PVTTYPE, tVideoCompRMParmas), ENC_GRP,
                                                 "pMPEG4VEComPvt"};
    _OMX_SetVidCompRMLayout(MPEG4ENC, &kLayout);
}

// The coding given here is MPEG-4, so a new component starts as an MPEG-4 encoder; H.263 is
// reached later, through the output port's format or definition.
void set_default_port_defs(OMX_MPEG4VE_PVTTYPE* p) {
    videnc::set_default_port_defs(p->tBase.pPortdefs, OMX_MPEG4VE_NUM_PORTS, OMX_MPEG4VE_INPUT_PORT,
                                  {OMX_MPEG4VE_DEFAULT_WIDTH, OMX_MPEG4VE_DEFAULT_HEIGHT, OMX_MPEG4VE_DEFAULT_WIDTH,
                                   OMX_MPEG4VE_DEFAULT_BITRATE, OMX_MPEG4VE_DEFAULT_FRAMERATE, OMX_VIDEO_CodingMPEG4});
}

}  // namespace

extern "C" {

// Reads the counter whose address the creation and de-initialisation code below is given; no
// function in this unit changes it directly.
OMX_U8 _OMX_MPEG4VE_InstanceCount(void) { return g_nInstances; }

OMX_ERRORTYPE OMX_MPEG4VE_ComponentInit(OMX_HANDLETYPE hComponent) {
    // The encoder group is added to the trace groups already on, so those other components use
    // stay enabled.
    VKMM_OSAL_SetTraceGroup(VKMM_OSAL_GetTraceGroup() | ENC_GRP);
    OMX_ERRORTYPE eError = check_handle(hComponent);
    if (eError != OMX_ErrorNone) return eError;
    // The layout has to be known before component_init starts the shared steps. Repeating this at
    // each creation only hands over the same static record again.
    register_rm_layout();
    // Built once and shared by all creations. It holds the address of g_nInstances and not its
    // value, so each creation works on the current count.
    static const videnc::InitSpec kSpec = {" MPEG4VE Comp Initialization Failed...! ",
                                           MPEG4ENC,
                                           &g_nInstances,
                                           _OMX_MPEG4VE_SetDerToBaseParameters,
                                           OMX_MPEG4VE_CommandNotify,
                                           OMX_MPEG4VE_DataNotify,
                                           [](OMX_COMPONENTTYPE* pHandle) {
                                               // GetExtensionIndex stays the base's.
                                               pHandle->GetParameter = OMX_MPEG4VE_GetParameter;
                                               pHandle->SetParameter = OMX_MPEG4VE_SetParameter;
                                               pHandle->GetConfig = OMX_MPEG4VE_GetConfig;
                                               pHandle->SetConfig = OMX_MPEG4VE_SetConfig;
                                               // The same function closes the spec below, so the
                                               // handle's entry and the shared creation code have
                                               // one de-initialisation routine between them.
                                               pHandle->ComponentDeInit = OMX_MPEG4VE_ComponentDeInit;
                                           },
                                           _OMX_MPEG4VE_InitializeComponentPrivateParams,
                                           OMX_MPEG4VE_ComponentDeInit};
    return videnc::component_init<OMX_MPEG4VE_PVTTYPE>(hComponent, kSpec);
}

// Hands the base this component's names, plane shapes, port count, task settings and versions. It
// is passed to component_init as a callback and checks the handle itself.
OMX_ERRORTYPE _OMX_MPEG4VE_SetDerToBaseParameters(OMX_HANDLETYPE hComponent) {
    OMX_ERRORTYPE eError = check_handle(hComponent);
    if (eError != OMX_ErrorNone) return step_failed("_OMX_MPEG4VE_SetDerToBaseParameters", eError);
    // The second plane has half the height and half the width, but 16-bit elements. A row of W
    // 8-bit elements and one of W / 2 16-bit elements both take W bytes, so the two planes
    // together need W x H x 3 / 2 bytes.
    static const videnc::DerToBaseSpec kSpec = {
        OMX_MPEG4VE_COMPONENT_NAME,
        OMX_MPEG4VE_TASK_NAME,
        "_OMX_MPEG4VE_SetDerToBaseParameters",
        "pMPEG4VEComPvt",
        {OMX_MPEG4VE_PLANE_HEIGHT, OMX_MPEG4VE_PLANE_WIDTH, 0, OMX_BASE_ELEMENT_8BIT},
        {OMX_MPEG4VE_PLANE_HEIGHT / 2, OMX_MPEG4VE_PLANE_WIDTH / 2, 0, OMX_BASE_ELEMENT_16BIT}};
    // The stack size and task priority are the H.264 encoder's constants, so a change to those
    // reaches this component too.
    return videnc::set_der_to_base(hComponent, pvt_of(hComponent), kSpec, OMX_MPEG4VE_NUM_PORTS, OMX_H264VE_STACK_SIZE,
                                   OMX_H264VE_TASK_PRIORITY, kComponentVersion, kRecordVersion);
}

// Fills the private context in a fixed order: port definitions, 2-D allocation, creation record,
// dynamic record and last the stream state. The first step that reports a failure ends the
// sequence, and what earlier steps wrote stays in the context.
OMX_ERRORTYPE _OMX_MPEG4VE_InitializeComponentPrivateParams(OMX_HANDLETYPE hComponent) {
    OMX_ERRORTYPE eError = check_handle(hComponent);
    if (eError != OMX_ErrorNone) return step_failed("_OMX_MPEG4VE_InitializeComponentPrivateParams", eError);
    OMX_MPEG4VE_PVTTYPE* p = pvt_of(hComponent);
    set_default_port_defs(p);
    videnc::default_2d_alloc(p, kComponentVersion);
    VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:SetMPEG4AlgDefaultCreationParams ", (int)p->nInstance);
    // Whatever code this step returns, the caller sees OMX_ErrorUnsupportedSetting; the dynamic
    // step's code below is passed on as it is.
    if (_OMX_SetMPEG4AlgDefaultCreationParams(hComponent) != OMX_ErrorNone)
        return step_failed("_OMX_MPEG4VE_InitializeComponentPrivateParams", OMX_ErrorUnsupportedSetting);
    VKMM_OSAL_TRACE_TRC(p->nTraceGroup, "[Instance %d]:SetMPEG4AlgDefaultDynamicParams ", (int)p->nInstance);
    eError = _OMX_SetMPEG4AlgDefaultDynamicParams(hComponent);
    if (eError != OMX_ErrorNone) return step_failed("_OMX_MPEG4VE_InitializeComponentPrivateParams", eError);
    // A false result is reported as OMX_ErrorInsufficientResources, the one failure here that does
    // not come with a code of its own.
    if (!videnc::reset_stream_state(p, OMX_MPEG4VE_CONFIG_DATA_SIZE))
        return step_failed("_OMX_MPEG4VE_InitializeComponentPrivateParams", OMX_ErrorInsufficientResources);
    return OMX_ErrorNone;
}

// Writes the creation defaults field by field without clearing the record first. A field added to
// the record keeps its old contents unless it gets a line here.
OMX_ERRORTYPE _OMX_SetMPEG4AlgDefaultCreationParams(OMX_HANDLETYPE hComponent) {
    OMX_ERRORTYPE eError = check_handle(hComponent);
    if (eError != OMX_ErrorNone) return step_failed("_OMX_SetMPEG4AlgDefaultCreationParams", eError);
    MPEG4ENC_CreateParams& s = pvt_of(hComponent)->tVedEncStaticParams;
    VIDENC2_CreateParams& g = s.videnc2Params;
    // The size is that of the whole MPEG-4 record, not of the general part embedded at g.
    g.size = sizeof(MPEG4ENC_CreateParams);
    g.encodePreset = 3;
    g.rateCtrlPreset = 2;
    g.frameHeightMax = OMX_MPEG4VE_DEFAULT_HEIGHT;
    g.frameWidthMax = OMX_MPEG4VE_DEFAULT_WIDTH;
    g.byteOrderMode = 1;
    g.refGapMax = 0;
    g.bitrateCeiling = -1;
    g.bitrateFloor = 0;
    g.chromaLayout = 9;
    g.contentKind = 0;
    g.runMode = 1;
    g.profileCode = 3;
    g.levelCode = 5;
    g.inputUnitMode = 3;
    g.outputUnitMode = 3;
    g.inputUnitCount = 1;
    g.outputUnitCount = 1;
    g.metadataKind[0] = g.metadataKind[1] = g.metadataKind[2] = -1;

    // These groups are positional initialisers, so reordering the members of their types would
    // move the values without an error. The rate-control, inter and intra groups are written with
    // the same values in the dynamic defaults below; keep the two in step.
    s.rateControl = {0, 1, {5, 5, 5}, 31, 1, 0, 0, {0, 0}};
    s.interCoding = {0, 144, 32, {1, 200}, 1, 1, 1};
    // No slices and no intra refresh until the error-correction, H.263 and
    // intra-refresh parameters ask for them.
    s.sliceCoding = {0, 0, 0, {1, 0, 1}};
    s.intraCoding = {0, 0, 0, {0, 0}};
    s.mbDataFlag = s.mbDataOption = 0;
    // 0 goes with the default MPEG-4 output; switching the output to H.263 sets it to 1.
    s.shortVideoHeader = 0;
    s.timeResolution = 30;
    s.tailWord1 = 1;
    s.fullRangeFlag = 1;
    s.rcFlagC = 1;
    s.tailWords[0] = 1, s.tailWords[1] = 0, s.tailWords[2] = -1;
    s.tailReserved[0] = s.tailReserved[1] = 0;
    // The client's error-correction settings are held apart from the slice words because those may
    // be cut to the picture: a spacing of 30000 at 176 x 144 is a slice of 25344 bytes but still
    // reads back as 30000.
    pvt_of(hComponent)->tErrorTools = OMX_MPEG4VE_ErrorTools{};
    return OMX_ErrorNone;
}

OMX_ERRORTYPE _OMX_SetMPEG4AlgDefaultDynamicParams(OMX_HANDLETYPE hComponent) {
    OMX_ERRORTYPE eError = check_handle(hComponent);
    if (eError != OMX_ErrorNone) return step_failed("_OMX_SetMPEG4AlgDefaultDynamicParams", eError);
    OMX_MPEG4VE_PVTTYPE* p = pvt_of(hComponent);
    MPEG4ENC_DynParams& d = p->tVedEncDynParams;
    VIDENC2_DynParams& g = d.videnc2DynamicParams;
    // g refers to a part of d, so this must come before the size and the other fields are written.
    // Fields not named below are left at zero.
    memset(&d, 0, sizeof d);
    g.size = sizeof(MPEG4ENC_DynParams);
    g.frameHeight = OMX_MPEG4VE_DEFAULT_HEIGHT;
    g.frameWidth = OMX_MPEG4VE_DEFAULT_WIDTH;
    // Rates are in thousandths of a frame per second: 30000 is 30 frames per second.
    g.refFrameRateMilli = 30000;
    g.outFrameRateMilli = 30000;
    g.bitrateTarget = (int32_t)OMX_MPEG4VE_DEFAULT_BITRATE;
    g.intraPeriod = 30;
    g.headerMode = 1;
    g.captureStride = OMX_MPEG4VE_DEFAULT_WIDTH;
    g.frameForce = -1;
    g.refGap = 0;
    g.mvPrecision = 1;
    g.sarWidth = 1;
    g.sarHeight = 1;
    g.outbufSizeCheckOff = 1;
    g.acquireArg = -1;
    d.rateControl = {0, 1, {5, 5, 5}, 31, 1, 0, 0, {0, 0}};
    d.interCoding = {0, 144, 32, {1, 200}, 1, 1, 1};
    d.intraCoding = {0, 0, 0, {0, 0}};
    d.aspectRatioCode = 1;
    return OMX_ErrorNone;
}

// Tests only the two pointers and, unlike the creation steps, does not run check_record on the
// handle. A handle whose private context is null gets OMX_ErrorBadParameter and the instance count
// is not touched.
OMX_ERRORTYPE OMX_MPEG4VE_ComponentDeInit(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) return fail("hComponent != NULL", OMX_ErrorBadParameter, "OMX_ErrorBadParameter");
    OMX_MPEG4VE_PVTTYPE* p = pvt_of(hComponent);
    if (p == nullptr) return fail("pHandle->pComponentPrivate != NULL", OMX_ErrorBadParameter, "OMX_ErrorBadParameter");
    // The counter goes by address, as in creation, so both work on the same count. The lambda
    // holds p by value and releases this encoder's input buffer array at the point the shared code
    // calls it.
    return videnc::component_deinit(hComponent, p, &g_nInstances, MPEG4ENC, OMX_MPEG4VE_NUM_PORTS,
                                    [p] { videnc::free_in_buffer_array(p); });
}

}  // extern "C"
