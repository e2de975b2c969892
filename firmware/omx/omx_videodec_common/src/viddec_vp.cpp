// What the VP6 and VP7 modules share: records, the two vendor options, the
// output geometry.
#define VKMM_OSAL_TRACE_FILE "omx_videodec_common/src/viddec_vp"

#include "viddec_vp.h"

#include "vp6dec.h"
#include "vp7dec.h"

namespace viddec {

namespace {

// Runs VP6 and VP7 through one set of functions, with eCodingType choosing the codec record
// layout. vp_init stores that type, installs the flavour's parameter functions and the module
// table, and allocates the records. The two options live directly in the creation parameters,
// where vp_set_parameter writes them and vp_get_parameter reads them back. The type must therefore
// not change while the records exist, or they would be read with the wrong layout.
bool is_vp7(OMX_VIDDEC_PVTTYPE* p) { return p->eCodingType == OMX_VIDEO_CodingVP7; }

// Option A is the codec's container-header flag, option B its frame-header flag.
int32_t& option(OMX_VIDDEC_PVTTYPE* p, bool bA) {
    // Returns a reference into the creation record, so pDecStaticParams must already be allocated.
    if (is_vp7(p)) {
        IVP7VDEC_Params& x = *static_cast<IVP7VDEC_Params*>(p->pDecStaticParams);
        return bA ? x.fileHeaderFlag : x.frameHeaderFlag;
    }
    IVP6VDEC_Params& x = *static_cast<IVP6VDEC_Params*>(p->pDecStaticParams);
    return bA ? x.fileHeaderFlag : x.frameHeaderFlag;
}

template <typename P>
void set_static_of(void* s) {
    // The last value, -1, makes all three metadata slots -1, as write_static_common fills the
    // other two itself.
    write_static_common(s, {(OMX_S32)sizeof(P), 300000, 10000000, true, 0, 1, true, 1, -1});
    P& x = *static_cast<P*>(s);
    // Both options start at 0. Running this again discards whatever vp_set_parameter stored, so it
    // has to come before the options are set.
    x.fileHeaderFlag = 0;
    x.traceLevel = 0;
    x.traceHistoryFrames = 0;
    x.frameHeaderFlag = 0;
}
void set_static(OMX_HANDLETYPE hComponent, void* s) {
    if (is_vp7(pvt_of(hComponent)))
        set_static_of<IVP7VDEC_Params>(s);
    else
        set_static_of<IVP6VDEC_Params>(s);
}
void set_dynamic(OMX_HANDLETYPE, void* d) { write_dynamic(d, 0, true); }
// The size sits in the embedded base but counts the whole codec record, matching the allocation in
// vp_init.
void set_status_size(OMX_HANDLETYPE hComponent, void* s) {
    if (is_vp7(pvt_of(hComponent)))
        static_cast<IVP7VDEC_Status*>(s)->viddec3Status.size = (int32_t)sizeof(IVP7VDEC_Status);
    else
        static_cast<IVP6VDEC_Status*>(s)->viddec3Status.size = (int32_t)sizeof(IVP6VDEC_Status);
}
void deinit(OMX_HANDLETYPE hComponent) {
    release_module(hComponent);
    // Option A sets this field outside the codec records, so release_module does not reset it.
    pvt_of(hComponent)->nHeaderDecodeMode = 0;
}

}  // namespace

OMX_ERRORTYPE vp_init(OMX_HANDLETYPE hComponent, const VpFlavour& f) {
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    // Functions and table go in before the allocation, so deinit is already reachable through the
    // table if that fails.
    install_params(hComponent, f.set, f.get);
    p->tCodecModuleFxns = {set_static, set_dynamic, set_status_size, deinit, nullptr, f.calc};
    memset(p->cCodecName, 0, sizeof p->cCodecName);
    // Copying one byte less than the array leaves the zeroed last byte as terminator; a longer
    // name is cut.
    strncpy(p->cCodecName, f.cCodecName, sizeof p->cCodecName - 1);
    p->eCodingType = f.eCoding;
    const bool bVp7 = f.eCoding == OMX_VIDEO_CodingVP7;
    // The leading 0 means no private record. Only the creation and status records differ in size
    // between the flavours.
    return alloc_module_records(p, {0, bVp7 ? sizeof(IVP7VDEC_Params) : sizeof(IVP6VDEC_Params),
                                    sizeof(VIDDEC3_DynamicParams),
                                    bVp7 ? sizeof(IVP7VDEC_Status) : sizeof(IVP6VDEC_Status), sizeof(VIDDEC3_InArgs),
                                    sizeof(VIDDEC3_OutArgs), true});
}

// The 96 is added before the width is aligned, and the height is not aligned. For 1280x720: 1376
// becomes 1408, the height 816, and the size 1408 * 816 * 1.5 = 1723392.
void vp_calc(OMX_VIDDEC_OutBufDetails* d, OMX_U32 w, OMX_U32 h) {
    fill_details(d, align128(w + 96), h + 96, true, 4, 8, 128);
}

OMX_ERRORTYPE vp_set_parameter(const VpFlavour& f, OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex,
                               OMX_PTR pParamStruct) {
    if (args_missing(hComponent, pParamStruct)) return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    if (missing_port(nParamIndex, pParamStruct)) return OMX_ErrorBadPortIndex;
    const bool bA = nParamIndex == OMX_VK_IndexParamVPDecOptionA;
    // Every index but the two options goes to the common function, which applies its own checks.
    if (!bA && nParamIndex != OMX_VK_IndexParamVPDecOptionB)
        return OMX_VIDDEC_SetParameter(hComponent, nParamIndex, pParamStruct);
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    // Options are creation parameters, so they are accepted in Loaded only, whether or not a port
    // is disabled.
    if (p->tBase.tCurState != OMX_StateLoaded) {
        eError = fail(bA ? f.cSetStateCheckA : f.cSetStateCheckB, OMX_ErrorIncorrectStateOperation,
                      "OMX_ErrorIncorrectStateOperation");
    } else if ((eError = check_record(pParamStruct, sizeof(OMX_VK_PARAM_VPDECOPTION))) == OMX_ErrorNone) {
        const OMX_U32 v = static_cast<OMX_VK_PARAM_VPDECOPTION*>(pParamStruct)->nValue;
        // A value above 1 changes nothing and still returns OMX_ErrorNone.
        if (v <= 1) {
            option(p, bA) = (int32_t)v;
            // Only option A drives the header mode: 1 stores 256 and 0 stores 1. Option B leaves
            // it alone.
            if (bA) p->nHeaderDecodeMode = v == 1 ? 256 : 1;
        }
    }
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "exiting set parameter");
    return eError;
}

OMX_ERRORTYPE vp_get_parameter(const VpFlavour& f, OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex,
                               OMX_PTR pParamStruct) {
    if (args_missing(hComponent, pParamStruct)) return bad_parameter("(hComponent != NULL) && (pParamStruct != NULL)");
    if (missing_port(nParamIndex, pParamStruct)) return OMX_ErrorBadPortIndex;
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "Get Parameter called");
    const bool bA = nParamIndex == OMX_VK_IndexParamVPDecOptionA;
    if (!bA && nParamIndex != OMX_VK_IndexParamVPDecOptionB)
        return OMX_VIDDEC_GetParameter(hComponent, nParamIndex, pParamStruct);
    OMX_VIDDEC_PVTTYPE* p = pvt_of(hComponent);
    OMX_ERRORTYPE eError = OMX_ErrorNone;
    // Reading is allowed in every state but Invalid, unlike setting.
    if (p->tBase.tCurState == OMX_StateInvalid) {
        eError = fail(f.cGetStateCheck, OMX_ErrorIncorrectStateOperation, "OMX_ErrorIncorrectStateOperation");
    } else if ((eError = check_record(pParamStruct, sizeof(OMX_VK_PARAM_VPDECOPTION))) == OMX_ErrorNone) {
        const OMX_S32 w = option(p, bA);
        // Any other stored value leaves the caller's nValue untouched.
        if (w == 0 || w == 1) static_cast<OMX_VK_PARAM_VPDECOPTION*>(pParamStruct)->nValue = (OMX_U32)w;
    }
    VKMM_OSAL_TRACE_TRC(VIDDEC_GRP, "exiting get parameter");
    return eError;
}

}  // namespace viddec
