// The camera's resource-manager client: one registration for the
// component, handles for the image subsystem, SL2, the IPU's performance and
// the L3 bus, their acquisition and release, and the callback through which
// the resource manager reports pre-emption and other conditions.
#define VKMM_OSAL_TRACE_FILE "omx_iss_cam_resmgr"

#include <string.h>

#include "omx_iss_cam_private.h"
#include "resource_manager.h"
#include "vkmm_osal.h"

#define RM_GRP VKMM_OSAL_TRACEGRP_OMX

namespace {

// One row per resource. The pointer to member lets open, acquire, release and close run one loop
// over four separate handle fields. The bit selects the row in a caller's bit field and also
// travels to the resource manager as callback data, so no two rows may share one.
struct Res {
    uint32_t bit;
    const char* name;
    void* CAMRESMGR_PRIVATE::*handle;
    const char* check;  // the check text of a missing handle
};

// The fixed order of every operation: ISS, SL2, IPU, L3BUS.
const Res kRes[] = {
    {CAMRESMGR_RES_ISS, "ISS", &CAMRESMGR_PRIVATE::hResISS, "ptRespvt->hResISS != NULL"},
    {CAMRESMGR_RES_SL2, "SL2", &CAMRESMGR_PRIVATE::hResSL2, "ptRespvt->hResSL2 != NULL"},
    {CAMRESMGR_RES_IPU, "IPU", &CAMRESMGR_PRIVATE::hResIPU, "ptRespvt->hResIPU != NULL"},
    {CAMRESMGR_RES_L3BUS, "L3BUS", &CAMRESMGR_PRIVATE::hResL3BUS, "ptRespvt->hResL3BUS != NULL"},
};

OMX_ERRORTYPE bad(const char* check) {
    VKMM_OSAL_TRACE_ERR(RM_GRP, "Failed check: %s", check);
    return OMX_ErrorBadParameter;
}

// Traces the entry in the constructor and the exit in the destructor, so each return path of a
// function is covered. Only the pointer to the name is kept; the callers pass string literals,
// which outlive the object.
struct Scope {
    const char* name;
    explicit Scope(const char* n) : name(n) { VKMM_OSAL_TRACE_TRC(RM_GRP, "Entered::%s", name); }
    ~Scope() { VKMM_OSAL_TRACE_TRC(RM_GRP, "Exited::%s", name); }
};

// Common checks of open, acquire, release and close.
OMX_ERRORTYPE check_args(OMX_CAM_PRIVATE* pvt, uint32_t* bits) {
    if (pvt == nullptr || pvt->ptRespvt == nullptr) return bad("(ptRespvt != NULL)");
    if (bits == nullptr) return bad("(pResBitField != NULL)");
    return OMX_ErrorNone;
}

// Doubles as the filter of CAMRESMGR_callback: a condition not listed here gives nullptr and is
// dropped there without a trace.
const char* condition_name(uint32_t c) {
    switch (c) {
    case RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE: return "RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE";
    case RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT: return "RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT";
    case RM_CALLBACK_CONDITION_RESOURCE_SAVE_CONFIG: return "RM_CALLBACK_CONDITION_RESOURCE_SAVE_CONFIG";
    case RM_CALLBACK_CONDITION_RESOURCE_SUSPEND: return "RM_CALLBACK_CONDITION_RESOURCE_SUSPEND";
    case RM_CALLBACK_CONDITION_RESOURCE_RESUME: return "RM_CALLBACK_CONDITION_RESOURCE_RESUME";
    case RM_CALLBACK_CONDITION_RESOURCE_CONTEXT_SAVE: return "RM_CALLBACK_CONDITION_RESOURCE_CONTEXT_SAVE";
    case RM_CALLBACK_CONDITION_RESOURCE_CONTEXT_RESTORE: return "RM_CALLBACK_CONDITION_RESOURCE_CONTEXT_RESTORE";
    default: return nullptr;
    }
}

uint32_t rm_callback(RM_CALLBACK_CONDITION c, RM_ClientHandle* client, RM_ResourceHandle* res, void* app, uint32_t w) {
    return CAMRESMGR_callback(c, client, res, app, w);
}

}  // namespace

extern "C" {

// Has to succeed before the other operations, which refuse to work while ptRespvt is null. The
// block is hung into ptCamPvt only as the last step, so a failed allocation or registration leaves
// ptRespvt as it was.
OMX_ERRORTYPE CAMRESMGR_init(OMX_CAM_PRIVATE* ptCamPvt) {
    Scope s("CAMRESMGR_init");
    if (ptCamPvt == nullptr) return bad("(ptCamPvt != NULL)");
    auto* r = static_cast<CAMRESMGR_PRIVATE*>(VKMM_OSAL_Malloc(sizeof(CAMRESMGR_PRIVATE), 1, 0, 0, nullptr));
    if (r == nullptr) {
        VKMM_OSAL_TRACE_ERR(RM_GRP, "Failed check: %s", "ptRespvt != NULL");
        return OMX_ErrorInsufficientResources;
    }
    // Zeroing makes the four resource handles null, which acquire, release and close read as "not
    // open" and skip.
    memset(r, 0, sizeof *r);
    RM_ClientParams cp{24, 0, ptCamPvt, 0, 0, 0};
    RM_ClientHandle* client = nullptr;
    if (RM_RegisterClient(&cp, &client) != RM_STATUS_SUCCESS || client == nullptr) {
        VKMM_OSAL_Free(r);
        VKMM_OSAL_TRACE_ERR(RM_GRP, "%s", "Error During Registration with RM");
        VKMM_OSAL_TRACE_ERR(RM_GRP, "Failed check: %s", "0");
        return OMX_ErrorInsufficientResources;
    }
    r->hRMClient = client;
    // Default demands. CAMRESMGR_open copies them into the request for each handle, so a different
    // value has to be in place before that call.
    r->nIssMHz = 200;
    r->nIssLatency = 10;
    r->nIpuMHz = 200;
    r->nIpuLatency = 10;
    r->nL3Bandwidth = 1000;
    ptCamPvt->ptRespvt = r;
    return OMX_ErrorNone;
}

// The bit field is the request on entry and, on success, the set of handles obtained. The first
// failure returns at once and leaves the caller's word unchanged. Example: ISS, SL2 and IPU are
// asked for and IPU is refused. The ISS and SL2 handles stay stored, hResIPU is null, and
// CAMRESMGR_close with the same word frees the two and skips the third.
OMX_ERRORTYPE CAMRESMGR_open(OMX_CAM_PRIVATE* ptCamPvt, uint32_t* pResBitField) {
    Scope s("CAMRESMGR_open");
    OMX_ERRORTYPE e = check_args(ptCamPvt, pResBitField);
    if (e != OMX_ErrorNone) return e;
    CAMRESMGR_PRIVATE* r = ptCamPvt->ptRespvt;
    uint32_t result = 0;
    for (const Res& res : kRes) {
        if ((*pResBitField & res.bit) == 0) continue;
        RM_IssResourceParams iss{16, 0, int32_t(r->nIssMHz), int32_t(r->nIssLatency)};
        RM_IpuResourceParams ipu{20, 0, 1, int32_t(r->nIpuMHz), int32_t(r->nIpuLatency)};
        RM_L3BusResourceParams l3{12, 0, int32_t(r->nL3Bandwidth)};
        // The resource's bit is passed as the application data pointer. It is a number in a
        // pointer's clothes: a bit of value 2 travels as pointer value 2, and the callback casts
        // it back without dereferencing it.
        RM_ResourceParams rp{28, 0, 1, reinterpret_cast<void*>(uintptr_t(res.bit)), 0, 0,
                             rm_callback};
        RM_ClientConfig cc{20, 0, 0, 0, nullptr};
        // The extra parameters are locals of this loop pass and are valid only during the call
        // below. SL2 has none and keeps the null pointer. L3BUS is the default branch, so a fifth
        // row in kRes would need a case of its own.
        switch (res.bit) {
        case CAMRESMGR_RES_ISS: cc.eResourceId = RM_RESOURCE_ISS; cc.pExtResourceParams = &iss; break;
        case CAMRESMGR_RES_SL2: cc.eResourceId = RM_RESOURCE_SL2; break;
        case CAMRESMGR_RES_IPU: cc.eResourceId = RM_RESOURCE_IPU; cc.pExtResourceParams = &ipu; break;
        default: cc.eResourceId = RM_RESOURCE_L3BUS; cc.pExtResourceParams = &l3; break;
        }
        RM_ResourceHandle* h = nullptr;
        if (RM_GetResourceHandle(static_cast<RM_ClientHandle*>(r->hRMClient), &rp, &cc, &h) != RM_STATUS_SUCCESS) {
            VKMM_OSAL_TRACE_ERR(RM_GRP, "Error During GetResourceHandle of %s", res.name);
            e = OMX_ErrorInsufficientResources;
            h = nullptr;
        }
        r->*res.handle = h;
        if (h == nullptr) {
            VKMM_OSAL_TRACE_ERR(RM_GRP, "Failed check: %s", res.check);
            return OMX_ErrorInsufficientResources;
        }
        result |= res.bit;
    }
    *pResBitField = result;
    return e;
}

// Goes on after a refusal, so one call can end with some resources granted and an error returned.
// The caller's word comes back with each resource tried, while nHeldResources gets only those
// granted. Example: ISS granted and IPU refused gives both bits in the word, ISS alone in
// nHeldResources, and OMX_ErrorInsufficientResources.
OMX_ERRORTYPE CAMRESMGR_acquire(OMX_CAM_PRIVATE* ptCamPvt, uint32_t* pResBitField) {
    Scope s("CAMRESMGR_acquire");
    OMX_ERRORTYPE e = check_args(ptCamPvt, pResBitField);
    if (e != OMX_ErrorNone) return e;
    CAMRESMGR_PRIVATE* r = ptCamPvt->ptRespvt;
    RM_ResourceStatus status{16, 0, 0, nullptr};
    uint32_t tried = 0;
    for (const Res& res : kRes) {
        if ((*pResBitField & res.bit) == 0 || r->*res.handle == nullptr) continue;
        tried |= res.bit;
        if (RM_AcquireResource(static_cast<RM_ClientHandle*>(r->hRMClient),
                               static_cast<RM_ResourceHandle*>(r->*res.handle), &status) != RM_STATUS_SUCCESS) {
            VKMM_OSAL_TRACE_ERR(RM_GRP, "Error During acquire resource of %s", res.name);
            e = OMX_ErrorInsufficientResources;
        } else {
            ptCamPvt->nHeldResources |= res.bit;
        }
    }
    *pResBitField = tried;
    return e;
}

// Clears each handled bit in the caller's word, so the bits left over are those that had no open
// handle. The held bit is dropped even if the manager reports an error; a later pre-emption of
// that resource is then ignored by the callback.
OMX_ERRORTYPE CAMRESMGR_release(OMX_CAM_PRIVATE* ptCamPvt, uint32_t* pResBitField) {
    Scope s("CAMRESMGR_release");
    OMX_ERRORTYPE e = check_args(ptCamPvt, pResBitField);
    if (e != OMX_ErrorNone) return e;
    CAMRESMGR_PRIVATE* r = ptCamPvt->ptRespvt;
    for (const Res& res : kRes) {
        if ((*pResBitField & res.bit) == 0 || r->*res.handle == nullptr) continue;
        if (RM_ReleaseResource(static_cast<RM_ClientHandle*>(r->hRMClient),
                               static_cast<RM_ResourceHandle*>(r->*res.handle)) != RM_STATUS_SUCCESS) {
            VKMM_OSAL_TRACE_ERR(RM_GRP, "Error During release resource of %s", res.name);
            e = OMX_ErrorInsufficientResources;
        }
        ptCamPvt->nHeldResources &= ~res.bit;
        *pResBitField &= ~res.bit;
    }
    return e;
}

// Frees handles but does not touch nHeldResources, so CAMRESMGR_release comes first. Each field is
// set to null even after an error, which makes later calls skip that resource until it is opened
// again.
OMX_ERRORTYPE CAMRESMGR_close(OMX_CAM_PRIVATE* ptCamPvt, uint32_t* pResBitField) {
    Scope s("CAMRESMGR_close");
    OMX_ERRORTYPE e = check_args(ptCamPvt, pResBitField);
    if (e != OMX_ErrorNone) return e;
    CAMRESMGR_PRIVATE* r = ptCamPvt->ptRespvt;
    for (const Res& res : kRes) {
        if ((*pResBitField & res.bit) == 0 || r->*res.handle == nullptr) continue;
        if (RM_FreeResourceHandle(static_cast<RM_ClientHandle*>(r->hRMClient),
                                  static_cast<RM_ResourceHandle*>(r->*res.handle)) != RM_STATUS_SUCCESS) {
            VKMM_OSAL_TRACE_ERR(RM_GRP, "Error during DeleteResourceHandle of %s", res.name);
            e = OMX_ErrorInsufficientResources;
        }
        r->*res.handle = nullptr;
        *pResBitField &= ~res.bit;
    }
    return e;
}

// Ends the registration but frees no resource handles; CAMRESMGR_close does that beforehand. If
// de-registration fails, the block and the client handle are kept, so the call can be repeated.
OMX_ERRORTYPE CAMRESMGR_deinit(OMX_CAM_PRIVATE* ptCamPvt) {
    Scope s("CAMRESMGR_deinit");
    if (ptCamPvt == nullptr || ptCamPvt->ptRespvt == nullptr) return bad("(ptRespvt != NULL)");
    CAMRESMGR_PRIVATE* r = ptCamPvt->ptRespvt;
    if (RM_DeRegisterClient(static_cast<RM_ClientHandle*>(r->hRMClient)) != RM_STATUS_SUCCESS) {
        VKMM_OSAL_TRACE_ERR(RM_GRP, "%s", "Error During De-Registration with RM");
        VKMM_OSAL_TRACE_ERR(RM_GRP, "Failed check: %s", "0");
        return OMX_ErrorInsufficientResources;
    }
    r->hRMClient = nullptr;
    VKMM_OSAL_Free(r);
    ptCamPvt->ptRespvt = nullptr;
    return OMX_ErrorNone;
}

// The resource manager's callback. Pre-emption of a resource the camera
// holds is not only logged: the component is told, stops its pipe and goes
// to Idle, so that two users never drive the image subsystem at once.
uint32_t CAMRESMGR_callback(uint32_t eCondition, void* pClientHandle, void* hResource, void* pAppData, uint32_t) {
    if (pClientHandle == nullptr) {
        VKMM_OSAL_TRACE_ERR(RM_GRP, "Failed check: %s", "(pClientHandle != NULL)");
        VKMM_OSAL_TRACE_ERR(RM_GRP, "Returning error: %s", "OMX_ErrorBadParameter");
        return 1;
    }
    const char* name = condition_name(eCondition);
    if (name == nullptr) return 0;
    VKMM_OSAL_TRACE_ERR(RM_GRP, "CAMRESMGR::Received RM callback:: %s", name);
    if (eCondition != RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT) return 0;
    auto* client = static_cast<RM_ClientHandle*>(pClientHandle);
    auto* pvt = static_cast<OMX_CAM_PRIVATE*>(client->pClientKey);
    const uint32_t bit = uint32_t(uintptr_t(pAppData));
    if (pvt == nullptr || pvt->ptRespvt == nullptr || hResource == nullptr) return 0;
    // A resource that was not granted, or whose loss was already reported, stops here. The bit is
    // cleared before the component is told, so a repeated report for the same resource has no
    // second effect; losing two held resources still gives two notifications.
    if ((pvt->nHeldResources & bit) == 0) return 0;
    pvt->nHeldResources &= ~bit;
    OMX_CAM_ResourcesPreempted(static_cast<CAMRESMGR_PRIVATE*>(pvt->ptRespvt)->hComponent);
    return 0;
}

}  // extern "C"
