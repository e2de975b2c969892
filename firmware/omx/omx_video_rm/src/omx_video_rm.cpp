// The video components' resource-manager bridge.
#define VKMM_OSAL_TRACE_FILE "omx_video_rm/src/omx_video_rm"

#include "omx_video_rm.h"

#include <string.h>

#include "omx_base.h"
#include "vkmm_osal.h"

// Failed checks and resource-manager refusals inside the bridge are traced to this group. A
// component's own messages go to the group from its layout or from the nTraceGroup argument.
#define RMB_GRP VKMM_OSAL_TRACEGRP_OMX

namespace {

// The layouts of the three component types.
OMX_VIDCOMP_RMLayout g_layouts[VIDDEC + 1];
// Starts all false, so a component type has no record, and every call on it is refused, until
// _OMX_SetVidCompRMLayout has run for that type.
bool g_known[VIDDEC + 1];

// The resource-manager id of each resource name.
const RM_RESOURCE_ID kResourceId[OMX_VIDCOMP_NUM_RESOURCES] = {RM_RESOURCE_MVXHD, RM_RESOURCE_SL2, RM_RESOURCE_IPU,
                                                             RM_RESOURCE_L3BUS};
// Indexed by resource name like kResourceId, so the order must follow OMX_VIDCOMP_RESOURCETYPE.
const char* const kGetHandleError[OMX_VIDCOMP_NUM_RESOURCES] = {
    "Error During Get ahndle of MVXHD\n", "Error During Get ahndle of SL2\n", "Error During Get ahndle of IPU\n",
    "Error During Get ahndle of L3bus\n"};
const char* const kDeleteHandleError[OMX_VIDCOMP_NUM_RESOURCES] = {
    "Error During Delete handle of MVXHD\n", "Error During Delete handle of SL2\n",
    "Error During Delete handle of IPU\n", "Error During Delete handle of L3BUS\n"};
// The stored-type check of each component type.
const char* const kTypeCheck[VIDDEC + 1] = {
    "((pH264VEComPvt->tVideoCompRMParmas.eCodecType)==(H264ENC))",
    "((pMPEG4VEComPvt->tVideoCompRMParmas.eCodecType)==(MPEG4ENC))",
    "((pVIDDECComPvt->tVideoCompRMParmas.eCodecType)==(VIDDEC))"};
const char* const kAppDataCheck[VIDDEC + 1] = {
    "pH264VEComPvt->tVideoCompRMParmas.tAppData_RM != NULL",
    "pMPEG4VEComPvt->tVideoCompRMParmas.tAppData_RM != NULL",
    "pVIDDECComPvt->tVideoCompRMParmas.tAppData_RM != NULL"};

// The single-precision factor of the interconnect request: the value nearest
// to 740 / 8100.
float l3_factor() {
    // These bits are about 0.09135803, a hair above the true quotient. That matters because the
    // product is truncated: 8100 macroblocks give 740, where a factor slightly below would give
    // 739.
    const uint32_t bits = 0x3DBB19EBu;
    float f;
    // Copying the bytes reads the bit pattern as a float without breaking the aliasing rules; it
    // relies on float being the 32-bit IEEE format.
    memcpy(&f, &bits, sizeof f);
    return f;
}

// The result is the same for every check, so callers can write "return failed(...)". The callback
// uses it for the two traces alone and returns its own status.
OMX_ERRORTYPE failed(const char* check) {
    VKMM_OSAL_TRACE_ERR(RMB_GRP, "Failed check: %s", check);
    VKMM_OSAL_TRACE_ERR(RMB_GRP, "Returning error: %s", "OMX_ErrorBadParameter");
    return OMX_ErrorBadParameter;
}

// The parameter is signed, so both ends need testing. The value indexes g_layouts, g_known and the
// text tables, and has to pass here before any of them is touched.
bool type_valid(OMX_S32 eCodecType) { return eCodecType <= (OMX_S32)VIDDEC && eCodecType >= 0; }

// The cast holds because the private context begins with the base's record. Nothing is tested for
// null here; callers go through checked_record first, which refuses a null private.
OMX_BASE_ComPvt* base_of(OMX_HANDLETYPE hComponent) {
    return static_cast<OMX_BASE_ComPvt*>(static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate);
}

// The stored-type check; the record on success.
tVideoCompRMParmas* checked_record(OMX_HANDLETYPE hComponent, OMX_S32 eCodecType, OMX_ERRORTYPE* pError) {
    // The type must already have passed type_valid, since it picks the check text on failure. On
    // success *pError becomes OMX_ErrorNone, and the callers carry that variable on as their
    // result.
    tVideoCompRMParmas* pRec = _OMX_VidCompRMRecord(hComponent, eCodecType);
    // The stored byte is written by _OMX_InitVidCompRMParams, so that call has to come before any
    // that passes through here.
    if (pRec == nullptr || pRec->eCodecType != (OMX_U8)eCodecType) {
        *pError = failed(kTypeCheck[eCodecType]);
        return nullptr;
    }
    *pError = OMX_ErrorNone;
    return pRec;
}

// Uses the size of port 0 and divides the whole area by 256, the pixels of one macroblock, without
// rounding each edge up: 1920x1080 is 2073600 pixels and gives 8100, 176x144 gives 99.
uint32_t macroblocks_of(OMX_BASE_ComPvt* pBase) {
    const OMX_PARAM_PORTDEFINITIONTYPE* p0 = pBase->pPortdefs[0];
    return (uint32_t)(p0->format.video.nFrameWidth * p0->format.video.nFrameHeight) >> 8;
}

// Falls back to the bridge's group for a type without a layout. The type must be valid, as it is
// used as an index.
uint32_t trace_group(OMX_S32 eCodecType) {
    return g_known[eCodecType] ? g_layouts[eCodecType].nTraceGroup : (uint32_t)RMB_GRP;
}

}  // namespace

extern "C" {

// The structure is copied, so the caller's own may go away afterwards. A second call for the same
// type replaces the first; an invalid type or a null layout is ignored without a trace.
void _OMX_SetVidCompRMLayout(OMX_VIDCOMP_CODECTYPE eCodecType, const OMX_VIDCOMP_RMLayout* pLayout) {
    if (!type_valid(eCodecType) || pLayout == nullptr) return;
    g_layouts[eCodecType] = *pLayout;
    g_known[eCodecType] = true;
}

bool _OMX_VidCompSwitchRequest(OMX_HANDLETYPE hComponent, OMX_S32 eCodecType, OMX_U32 n, bool bOn) {
    tVideoCompRMParmas* pRec = _OMX_VidCompRMRecord(hComponent, eCodecType);
    // No record or a resource name out of range gives false before the resource manager is called,
    // as does a refusal by one of the two parameter getters below.
    if (pRec == nullptr || n >= OMX_VIDCOMP_NUM_RESOURCES) return false;
    // The getters fill in only the computed fields, so size and version are set here. The records
    // stand at function scope because tUpdate keeps a pointer to one of them until the call at the
    // end.
    RM_MVXHD_ResParam tMvxhd = {sizeof(RM_MVXHD_ResParam), 0, 0, 0};
    RM_IPU_ResParam tIpu = {sizeof(RM_IPU_ResParam), 0, OMX_VIDCOMP_IPU_INDEX, OMX_VIDCOMP_IPU_MHZ,
                            OMX_VIDCOMP_IPU_LATENCY};
    RM_L3BUS_ResParam tL3 = {sizeof(RM_L3BUS_ResParam), 0, 0};
    // The request pointer stays null when switching off, and also when switching SL2 on, which
    // takes the default branch.
    RM_ResUpdateParam tUpdate = {sizeof(RM_ResUpdateParam), 0, bOn ? 1u : 0u, nullptr};
    if (bOn) {
        switch (n) {
        case OMX_VIDCOMP_RESOURCE_MVXHD:
            if (_OMX_GetMVXHDResourceParams(hComponent, &tMvxhd, eCodecType) != OMX_ErrorNone) return false;
            tUpdate.pResRequest = &tMvxhd;
            break;
        case OMX_VIDCOMP_RESOURCE_IPU: tUpdate.pResRequest = &tIpu; break;
        case OMX_VIDCOMP_RESOURCE_L3BUS:
            if (_OMX_GetL3BUSResourceParams(hComponent, &tL3, eCodecType) != OMX_ErrorNone) return false;
            tUpdate.pResRequest = &tL3;
            break;
        default: break;
        }
    }
    return RM_UpdateResourceRequest(pRec->hClientRMHandle, pRec->hResourceHandles[n], &tUpdate) == RM_STATUS_SUCCESS;
}

OMX_ERRORTYPE _OMX_VidCompAcquireCodecResources(tVideoCompRMParmas* pRec, uint32_t nTraceGroup) {
    bool got[2] = {};
    // Indexes 0 and 1 are the accelerator and SL2. The processor and interconnect handles take no
    // part in acquire or release around a codec call.
    for (OMX_U32 n = 0; n < 2; ++n) {
        RM_ResourceStatus tStatus = {sizeof(RM_ResourceStatus), 0, 0, nullptr};
        got[n] = RM_AcquireResource(pRec->hClientRMHandle, pRec->hResourceHandles[n], &tStatus) == RM_STATUS_SUCCESS;
        if (!got[n]) VKMM_OSAL_TRACE_ERR(nTraceGroup, "Error Set during %d Resource & RM Interaction\n", (int)n);
    }
    if (got[0] && got[1]) return OMX_ErrorNone;
    // The caller ends up with both resources or with neither: if index 0 was granted and index 1
    // refused, only index 0 is given back. A release that fails here is traced but does not change
    // the result.
    for (OMX_U32 n = 0; n < 2; ++n)
        if (got[n] && RM_ReleaseResource(pRec->hClientRMHandle, pRec->hResourceHandles[n]) != RM_STATUS_SUCCESS)
            VKMM_OSAL_TRACE_ERR(nTraceGroup, "Error Set during %d Resource & RM Interaction: Release\n", (int)n);
    VKMM_OSAL_TRACE_ERR(RMB_GRP, "Failed check: %s", "((eError == OMX_ErrorNone)&&(eRMError ==OMX_ErrorNone))");
    VKMM_OSAL_TRACE_ERR(RMB_GRP, "Returning error: %s", "eError");
    return OMX_ErrorInsufficientResources;
}

OMX_ERRORTYPE _OMX_VidCompReleaseCodecResources(tVideoCompRMParmas* pRec, uint32_t nTraceGroup) {
    // Only ever goes from true to false. The second release is tried even after the first has
    // failed, so one failure does not keep the other resource held.
    bool ok = true;
    for (OMX_U32 n = 0; n < 2; ++n)
        if (RM_ReleaseResource(pRec->hClientRMHandle, pRec->hResourceHandles[n]) != RM_STATUS_SUCCESS) {
            VKMM_OSAL_TRACE_ERR(nTraceGroup, "Error Set during %d Resource & RM Interaction\n", (int)n);
            ok = false;
        }
    if (ok) return OMX_ErrorNone;
    VKMM_OSAL_TRACE_ERR(RMB_GRP, "Failed check: %s", "eError == OMX_ErrorNone");
    VKMM_OSAL_TRACE_ERR(RMB_GRP, "Returning error: %s", "eError");
    return OMX_ErrorInsufficientResources;
}

// The result points into the component's private context and lives only as long as that does. The
// stored type is not compared, which lets _OMX_InitVidCompRMParams use this before it has written
// the type.
tVideoCompRMParmas* _OMX_VidCompRMRecord(OMX_HANDLETYPE hComponent, OMX_S32 eCodecType) {
    if (hComponent == nullptr || !type_valid(eCodecType) || !g_known[eCodecType]) return nullptr;
    void* pPvt = static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate;
    if (pPvt == nullptr) return nullptr;
    return reinterpret_cast<tVideoCompRMParmas*>(static_cast<char*>(pPvt) + g_layouts[eCodecType].nRecordOffset);
}

uint32_t _OMX_VidCompMVXHDMHz(uint32_t nMacroblocks, uint32_t nFramesPerSecond) {
    // Scales the load to 30 frames per second before the class is chosen. 1280x720 has 3600
    // macroblocks: at 30 frames it stays 3600 and gives 120, at 60 it becomes 7200 and gives 266.
    // 1920x1080 at 30 gives 8100, which is no longer below the last limit, so 331. A rate of 0
    // gives the lowest class.
    const uint32_t n = (nMacroblocks * nFramesPerSecond) / 30u;
    if (n <= 99) return 10;
    if (n < 397) return 20;
    if (n < 1621) return 50;
    if (n < 3601) return 120;
    if (n < 8100) return 266;
    return 331;
}

uint32_t _OMX_VidCompL3Bandwidth(uint32_t nMacroblocks) {
    const float product = (float)nMacroblocks * l3_factor();
    // The cast drops the fraction: 3600 macroblocks give about 328.9 and so 328, 99 give 9.
    return (uint32_t)product;
}

OMX_ERRORTYPE _OMX_InitVidCompRMParams(OMX_HANDLETYPE hComponent, OMX_S32 eCodecType) {
    if (hComponent == nullptr) return failed("(hComponent != NULL)");
    if (!type_valid(eCodecType)) return failed("(eCodecType <= VIDDEC)");
    tVideoCompRMParmas* pRec = _OMX_VidCompRMRecord(hComponent, eCodecType);
    // Reached when the component has no private context or its type has no layout yet.
    if (pRec == nullptr) return failed("(hComponent != NULL)");
    // One block of 8 bytes holds the four pairs. Handle creation passes addresses inside it to the
    // resource manager as application data, so it must outlive the handles. If the allocation
    // fails the record is left unchanged.
    auto* pAppData = static_cast<OMX_U8*>(VKMM_OSAL_Malloc(2 * OMX_VIDCOMP_NUM_RESOURCES, 1, 0, 0, nullptr));
    if (pAppData == nullptr) {
        VKMM_OSAL_TRACE_ERR(RMB_GRP, "Failed check: %s", kAppDataCheck[eCodecType]);
        VKMM_OSAL_TRACE_ERR(RMB_GRP, "Returning error: %s", "OMX_ErrorInsufficientResources");
        return OMX_ErrorInsufficientResources;
    }
    // For the decoder, the interconnect's pair lies at bytes 6 and 7, the second byte being 2. The
    // ids are stored in one byte each and have to fit. Null handles make a delete before any
    // creation a harmless no-op.
    for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n) {
        pAppData[2 * n] = kResourceId[n];
        pAppData[2 * n + 1] = (OMX_U8)eCodecType;
        pRec->hResourceHandles[n] = nullptr;
    }
    pRec->tAppData_RM = pAppData;
    pRec->eCodecType = (OMX_U8)eCodecType;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE _OMX_GetMVXHDResourceParams(OMX_HANDLETYPE hComponent, RM_MVXHD_ResParam* pMVXHDResParam,
                                          OMX_S32 eCodecType) {
    if (hComponent == nullptr || pMVXHDResParam == nullptr)
        return failed("(hComponent != NULL)&& (pMVXHDResParam != NULL)");
    if (!type_valid(eCodecType)) return failed("(eCodecType <= VIDDEC)");
    OMX_ERRORTYPE eError;
    if (checked_record(hComponent, eCodecType, &eError) == nullptr) return eError;
    OMX_BASE_ComPvt* pBase = base_of(hComponent);
    // The rate comes from port 1 as a 16.16 fixed-point number, and the shift keeps whole frames
    // only: 30.0 gives 30, 29.97 gives 29.
    const uint32_t nFps = pBase->pPortdefs[1]->format.video.xFramerate >> 16;
    pMVXHDResParam->nMHz = _OMX_VidCompMVXHDMHz(macroblocks_of(pBase), nFps);
    pMVXHDResParam->nLatency = OMX_VIDCOMP_MVXHD_LATENCY;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE _OMX_GetL3BUSResourceParams(OMX_HANDLETYPE hComponent, RM_L3BUS_ResParam* pL3BUSResParam,
                                          OMX_S32 eCodecType) {
    if (hComponent == nullptr || pL3BUSResParam == nullptr)
        return failed("(hComponent != NULL)&& (pL3BUSResParam != NULL)");
    if (!type_valid(eCodecType)) return failed("(eCodecType <= VIDDEC)");
    OMX_ERRORTYPE eError;
    if (checked_record(hComponent, eCodecType, &eError) == nullptr) return eError;
    // Depends on the frame size alone; the frame rate has no part in it. Size and version of the
    // record are left to the caller.
    pL3BUSResParam->nBandwidth = _OMX_VidCompL3Bandwidth(macroblocks_of(base_of(hComponent)));
    return OMX_ErrorNone;
}

OMX_ERRORTYPE _OMX_GetHandleOfVidCompResource(OMX_HANDLETYPE hComponent, OMX_U32 nResourcename,
                                              OMX_S32 eCodecType) {
    if (hComponent == nullptr) return failed("(hComponent != NULL)");
    if (!type_valid(eCodecType)) return failed("(eCodecType <= VIDDEC)");
    OMX_ERRORTYPE eError;
    tVideoCompRMParmas* pRec = checked_record(hComponent, eCodecType, &eError);
    if (pRec == nullptr) return eError;
    if (nResourcename > OMX_VIDCOMP_RESOURCE_L3BUS) return failed("(nResourcename <= OMX_VIDCOMP_RESOURCE_L3BUS)");

    OMX_BASE_ComPvt* pBase = base_of(hComponent);
    RM_ResourceParams tParams = {};
    tParams.nSize = sizeof tParams;
    tParams.nVersion = 0;
    tParams.bBlocking = 1;
    // Points at this resource's own pair, for example 6 bytes in for the interconnect. The
    // callback reads the resource id and component type back from it.
    tParams.pAppData = pRec->tAppData_RM + 2 * nResourcename;
    tParams.nPriority = pBase->tDerToBase.nGroupPriority;
    tParams.nOption = 0;
    // A lambda without captures converts to a plain function pointer; it only passes its arguments
    // on.
    tParams.pCallback = [](RM_CALLBACK_CONDITION c, RM_ClientHandle* h, RM_ResourceHandle* r, void* a, uint32_t s) {
        return _OMX_VidCompRMCallback(c, h, r, a, s);
    };

    RM_MVXHD_ResParam tMvxhd = {sizeof(RM_MVXHD_ResParam), 0, 0, 0};
    RM_IPU_ResParam tIpu = {sizeof(RM_IPU_ResParam), 0, OMX_VIDCOMP_IPU_INDEX, OMX_VIDCOMP_IPU_MHZ,
                            OMX_VIDCOMP_IPU_LATENCY};
    RM_L3BUS_ResParam tL3 = {sizeof(RM_L3BUS_ResParam), 0, 0};
    void* pRequest = nullptr;
    switch (nResourcename) {
    case OMX_VIDCOMP_RESOURCE_MVXHD:
        // The result needs no test: everything the getter checks has already been checked above
        // with the same arguments.
        _OMX_GetMVXHDResourceParams(hComponent, &tMvxhd, eCodecType);
        pRequest = &tMvxhd;
        break;
    case OMX_VIDCOMP_RESOURCE_IPU:
        pRequest = &tIpu;
        break;
    case OMX_VIDCOMP_RESOURCE_L3BUS:
        _OMX_GetL3BUSResourceParams(hComponent, &tL3, eCodecType);
        pRequest = &tL3;
        break;
    // SL2 comes here and is asked for without a request record.
    default:
        break;
    }
    RM_ClientConfig tConfig = {};
    tConfig.nSize = sizeof tConfig;
    tConfig.nVersion = 0;
    tConfig.eResourceId = kResourceId[nResourcename];
    tConfig.nReserved = 0;
    tConfig.pExtResourceParams = pRequest;

    // The new handle is written straight into the record's slot. eError is still OMX_ErrorNone
    // from checked_record, so only a refusal changes what is returned.
    if (RM_GetResourceHandle(pRec->hClientRMHandle, &tParams, &tConfig, &pRec->hResourceHandles[nResourcename]) !=
        RM_STATUS_SUCCESS) {
        VKMM_OSAL_TRACE_ERR(RMB_GRP, "%s", kGetHandleError[nResourcename]);
        eError = OMX_ErrorInsufficientResources;
        VKMM_OSAL_TRACE_ERR(trace_group(eCodecType), "Error Occured in _OMX_GetHandleOfVidCompResource is %d",
                            (int)eError);
    }
    return eError;
}

OMX_ERRORTYPE _OMX_DeleteHandleOfVidCompResource(OMX_HANDLETYPE hComponent, OMX_U32 nResourcename,
                                                 OMX_S32 eCodecType) {
    if (hComponent == nullptr) return failed("(hComponent != NULL)");
    if (nResourcename > OMX_VIDCOMP_RESOURCE_L3BUS) return failed("(nResourcename <= OMX_VIDCOMP_RESOURCE_L3BUS)");
    if (!type_valid(eCodecType)) return failed("(eCodecType <= VIDDEC)");
    OMX_ERRORTYPE eError;
    tVideoCompRMParmas* pRec = checked_record(hComponent, eCodecType, &eError);
    if (pRec == nullptr) return eError;
    RM_ResourceHandle* hRes = pRec->hResourceHandles[nResourcename];
    // An empty slot means the handle was never made or is already deleted, and counts as success.
    if (hRes == nullptr) return OMX_ErrorNone;
    if (RM_FreeResourceHandle(pRec->hClientRMHandle, hRes) != RM_STATUS_SUCCESS) {
        VKMM_OSAL_TRACE_ERR(RMB_GRP, "%s", kDeleteHandleError[nResourcename]);
        eError = OMX_ErrorInsufficientResources;
    }
    // A failed free still clears the slot: a later delete does nothing.
    pRec->hResourceHandles[nResourcename] = nullptr;
    if (eError != OMX_ErrorNone)
        VKMM_OSAL_TRACE_ERR(trace_group(eCodecType), "Error Occured in _OMX_GetHandleOfVidCompResource is %d",
                            (int)eError);
    return eError;
}

// Finds the record from the pair and the client, verifies that the handle is the one kept for that
// resource, and traces the condition. It changes nothing in the record and takes no action on a
// preemption or suspend beyond answering success.
uint32_t _OMX_VidCompRMCallback(RM_CALLBACK_CONDITION eCondition, RM_ClientHandle* hClient,
                                RM_ResourceHandle* hResourceHandle, void* pAppData, uint32_t /*nSpare*/) {
    if (hResourceHandle == nullptr) {
        failed("(hResourceHandle != NULL)");
        return RM_STATUS_ERROR;
    }
    if (pAppData == nullptr) {
        failed("(pAppData != NULL)");
        return RM_STATUS_ERROR;
    }
    const OMX_U8* pPair = static_cast<const OMX_U8*>(pAppData);
    const OMX_U8 nResourceId = pPair[0];
    const OMX_S32 eLCodecType = pPair[1];
    if (!type_valid(eLCodecType)) {
        failed("(eLCodecType <= VIDDEC)");
        return RM_STATUS_ERROR;
    }
    // The component is taken from the client's key, so the component has to register its client
    // with its own handle as that key.
    OMX_HANDLETYPE hComponent = hClient != nullptr ? hClient->pClientKey : nullptr;
    OMX_ERRORTYPE eError;
    tVideoCompRMParmas* pRec = hComponent != nullptr ? checked_record(hComponent, eLCodecType, &eError) : nullptr;
    if (pRec == nullptr) {
        // checked_record has already traced its own failure, so only a missing component needs a
        // trace here.
        if (hComponent == nullptr) failed(kTypeCheck[eLCodecType]);
        return RM_STATUS_ERROR;
    }
    RM_ResourceHandle* hKept = nullptr;
    bool bKnown = true;
    switch (nResourceId) {
    case RM_RESOURCE_MVXHD: hKept = pRec->hResourceHandles[OMX_VIDCOMP_RESOURCE_MVXHD]; break;
    case RM_RESOURCE_SL2: hKept = pRec->hResourceHandles[OMX_VIDCOMP_RESOURCE_SL2]; break;
    case RM_RESOURCE_IPU: hKept = pRec->hResourceHandles[OMX_VIDCOMP_RESOURCE_IPU]; break;
    case RM_RESOURCE_L3BUS: hKept = pRec->hResourceHandles[OMX_VIDCOMP_RESOURCE_L3BUS]; break;
    default: bKnown = false; break;
    }
    // Once a handle is deleted its slot is null, so a callback that still names it is answered
    // with an error.
    if (!bKnown || hKept != hResourceHandle) {
        failed("eError==OMX_ErrorNone");
        return RM_STATUS_ERROR;
    }
    static const char* const kConditionText[] = {
        "In RM Call Back: RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE ",
        "In RM Call Back: RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT ",
        "In RM Call Back: RM_CALLBACK_CONDITION_RESOURCE_SAVE_CONFIG ",
        "In RM Call Back: RM_CALLBACK_CONDITION_RESOURCE_SUSPEND ",
        "In RM Call Back: RM_CALLBACK_CONDITION_RESOURCE_RESUME ",
        "In RM Call Back: RM_CALLBACK_CONDITION_RESOURCE_CONTEXT_SAVE ",
        "In RM Call Back: RM_CALLBACK_CONDITION_RESOURCE_CONTEXT_RESTORE "};
    // The range test guards the index: the first text belongs to condition value 2. Other
    // conditions are not traced but still get success.
    if (eCondition >= RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE &&
        eCondition <= RM_CALLBACK_CONDITION_RESOURCE_CONTEXT_RESTORE)
        VKMM_OSAL_TRACE_TRC(trace_group(eLCodecType), "%s", kConditionText[eCondition - 2]);
    return RM_STATUS_SUCCESS;
}

}  // extern "C"
