// The camera OpenMAX component: a thin shell around the OpenMAX base that
// describes its six ports and its own thread, replaces six entries of the
// component record and builds the camera's service graph (sensor detector,
// tuning-database server, configuration manager, OpenMAX base client and
// use-case manager). Commands become use-case-manager controls; parameter
// and configuration calls become configuration-manager transactions.
#define VKMM_OSAL_TRACE_FILE "src/omx_iss_cam.c"

#include <string.h>

#include "client_base_comp.h"
#include "conf_mng.h"
#include "iss_inc.h"
#include "omx_base_dio_plugin.h"
#include "omx_cam_config.h"
#include "omx_iss_cam_private.h"
#include "omx_iss_cam_usecase.h"
#include "vkmm_osal.h"

#define CAM_GRP VKMM_OSAL_TRACEGRP_OMX

namespace {

const OMX_U32 kPortParamVersion = 0x00020101u;  // 1.1.2.0
// The closing 0x7FFFFFFF is not counted in nNumAttrs: a port using this list reports 1 attribute,
// one using kNoAttrs reports 0.
const OMX_U32 kAttrList[] = {OMX_CAM_EXTRADATA_TYPE, 0x7FFFFFFFu};
const OMX_U32 kNoAttrs[] = {0x7FFFFFFFu};

void failed_check(const char* check) { VKMM_OSAL_TRACE_ERR(CAM_GRP, "Failed check: %s", check); }
void returning(const char* error) { VKMM_OSAL_TRACE_ERR(CAM_GRP, "Returning error: %s", error); }

// Cleared memory matters to the cleanup code, which tells by null pointers what was never made.
// Returns null on failure, so each caller has to check.
void* zalloc(OMX_U32 n) {
    void* p = VKMM_OSAL_Malloc(n, 1, 0, 0, nullptr);
    if (p) memset(p, 0, n);
    return p;
}

void free_if(void* p) {
    if (p) VKMM_OSAL_Free(p);
}

OMX_CAM_PRIVATE* pvt_of(OMX_HANDLETYPE h) {
    return h ? static_cast<OMX_CAM_PRIVATE*>(static_cast<OMX_COMPONENTTYPE*>(h)->pComponentPrivate) : nullptr;
}

// One MSP component made and opened; on a failure nothing is left of it.
MSP_ERROR_TYPE make_msp(MSP_HANDLE* ph, const char* name, void* openParam) {
    *ph = nullptr;
    MSP_ERROR_TYPE e = MSP_init(ph, name, MSP_PROFILE_DEFAULT, nullptr);
    if (e != MSP_ERROR_NONE || *ph == nullptr) {
        *ph = nullptr;
        // A success code without a handle is turned into a failure, so callers may test the code
        // alone.
        return e != MSP_ERROR_NONE ? e : MSP_ERROR_FAIL;
    }
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(*ph);
    // A component without an open entry counts as failed, the same as one whose open reports an
    // error.
    e = c->open ? c->open(*ph, openParam) : MSP_ERROR_FAIL;
    if (e != MSP_ERROR_NONE) {
        // Never opened successfully, so it is only de-initialised, without the close that drop_msp
        // would call.
        MSP_deInit(*ph);
        *ph = nullptr;
    }
    return e;
}

// Does nothing on a null handle and leaves null behind, so it can run on a half-built graph and
// more than once.
void drop_msp(MSP_HANDLE* ph) {
    if (*ph == nullptr) return;
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(*ph);
    if (c->close) c->close(*ph);
    MSP_deInit(*ph);
    *ph = nullptr;
}

OMX_ERRORTYPE make_port_params(OMX_PORT_PARAM_TYPE** pp, OMX_U32 nPorts, OMX_U32 nStart) {
    *pp = static_cast<OMX_PORT_PARAM_TYPE*>(zalloc(sizeof(OMX_PORT_PARAM_TYPE)));
    // On failure the caller's pointer is already null, which release_records accepts.
    if (*pp == nullptr) return OMX_ErrorInsufficientResources;
    (*pp)->nSize = sizeof(OMX_PORT_PARAM_TYPE);
    (*pp)->nVersion.nVersion = kPortParamVersion;
    (*pp)->nPorts = nPorts;
    (*pp)->nStartPortNumber = nStart;
    return OMX_ErrorNone;
}

// Describes the component to the OpenMAX base. A failure returns at once and leaves the blocks
// made so far in `p`; OMX_CAM_ComponentInit then hands them to release_records, so `p` must have
// been zeroed beforehand.
OMX_ERRORTYPE fill_der_to_base(OMX_HANDLETYPE hComponent, OMX_CAM_PRIVATE* p) {
    OMX_BASE_DerToBase& d = p->tBase.tDerToBase;
    d.cComponentName = static_cast<OMX_STRING>(zalloc(OMX_BASE_NAME_SIZE));
    if (d.cComponentName == nullptr) {
        failed_check("pComPvt->tDerToBase.cComponentName != NULL");
        return OMX_ErrorInsufficientResources;
    }
    // One byte less than the block, whose last byte is already zero, so even a name that is cut
    // short stays terminated.
    strncpy(d.cComponentName, OMX_CAM_COMPONENT_NAME, OMX_BASE_NAME_SIZE - 1);
    d.nComponentVersion.s.nVersionMajor = 1;
    d.nComponentVersion.s.nVersionMinor = 1;
    d.eContextType = OMX_BASE_CONTEXT_ACTIVE;
    strncpy(d.cTaskName, OMX_CAM_THREAD_NAME, sizeof d.cTaskName - 1);
    d.nStackSize = OMX_CAM_STACK_SIZE;
    d.nPriority = OMX_CAM_PRIORITY;
    d.nGroupID = 0;
    d.nGroupPriority = 6;
    OMX_ERRORTYPE e;
    // Arguments are port count and first port: no audio ports, video 1 to 4, image 5, other 0,
    // which makes six ports without a gap. The chain stops at the first failure and keeps its code
    // in `e`.
    if ((e = make_port_params(&p->apPortParams[0], 0, 6)) != OMX_ErrorNone ||
        (e = make_port_params(&p->apPortParams[1], 4, 1)) != OMX_ErrorNone ||
        (e = make_port_params(&p->apPortParams[2], 1, 5)) != OMX_ErrorNone ||
        (e = make_port_params(&p->apPortParams[3], 1, 0)) != OMX_ErrorNone) {
        failed_check("pComPvt->tDerToBase.pPortParams != NULL");
        return e;
    }
    d.pAudioPortParams = p->apPortParams[0];
    d.pVideoPortParams = p->apPortParams[1];
    d.pImagePortParams = p->apPortParams[2];
    d.pOtherPortParams = p->apPortParams[3];
    d.nNumPorts = OMX_CAM_PORT_COUNT;
    d.nMinStartPortIndex = 0;
    d.hDefaultHeap = nullptr;
    d.pPortProperties = static_cast<OMX_BASE_PortProperties**>(zalloc(OMX_CAM_PORT_COUNT * sizeof(OMX_PTR)));
    if (d.pPortProperties == nullptr) {
        failed_check("pComPvt->tDerToBase.pPortProperties != NULL");
        return OMX_ErrorInsufficientResources;
    }
    // The pointer array starts out zeroed, so if an allocation fails midway the remaining entries
    // are null and release_records skips them.
    for (OMX_U32 nIndx = 0; nIndx < OMX_CAM_PORT_COUNT; ++nIndx) {
        d.pPortProperties[nIndx] = static_cast<OMX_BASE_PortProperties*>(zalloc(sizeof(OMX_BASE_PortProperties)));
        if (d.pPortProperties[nIndx] == nullptr) {
            failed_check("pComPvt->tDerToBase.pPortProperties[nIndx] != NULL");
            return OMX_ErrorInsufficientResources;
        }
    }
    // The defaults come after the blocks exist and before the loop below, so that the values set
    // there are the ones that stand.
    OMX_BASE_SetDefaultPortProperties(hComponent);
    for (OMX_U32 i = 0; i < OMX_CAM_PORT_COUNT; ++i) {
        OMX_BASE_PortProperties* pp = d.pPortProperties[i];
        const bool attr = i == 2 || i == 3 || i == 5;
        pp->eMemoryType = OMX_BASE_MEMORY_1D;
        pp->nNumAttrs = attr ? 1 : 0;
        // Points at constant lists shared between ports. They must not be written through this
        // pointer or freed, and release_records indeed leaves pAttrTypes alone.
        pp->pAttrTypes = const_cast<OMX_U32*>(attr ? kAttrList : kNoAttrs);
        pp->nNumBufParams = 0;
        pp->pBufParams = nullptr;
    }
    d.bNotifyAnyPort = 1;
    d.fpCommandHook = OMX_CAM_CommandNotify;
    d.fpDataHook = OMX_CAM_DataNotify;
    return OMX_ErrorNone;
}

// Everything fill_der_to_base made, and the port properties' parameter blocks.
void release_records(OMX_CAM_PRIVATE* p) {
    // After an early init failure OMX_CAM_MakeAlgParts has not run yet, so this call then gets a
    // structure that is still all zero.
    OMX_CAM_FreeAlgParts(&p->tAlgConfig);
    OMX_BASE_DerToBase& d = p->tBase.tDerToBase;
    if (d.pPortProperties != nullptr) {
        for (OMX_U32 i = 0; i < OMX_CAM_PORT_COUNT; ++i) {
            if (d.pPortProperties[i] == nullptr) continue;
            free_if(d.pPortProperties[i]->pBufParams);
            VKMM_OSAL_Free(d.pPortProperties[i]);
        }
        VKMM_OSAL_Free(d.pPortProperties);
        d.pPortProperties = nullptr;
    }
    // Iterates by reference to the pointer, so the array entries themselves become null and a
    // second pass frees nothing.
    for (auto*& pp : p->apPortParams) {
        free_if(pp);
        pp = nullptr;
    }
    // These four point to the blocks just freed through apPortParams, so they are cleared, not
    // freed again.
    d.pAudioPortParams = d.pVideoPortParams = d.pImagePortParams = d.pOtherPortParams = nullptr;
    free_if(d.cComponentName);
    d.cComponentName = nullptr;
}

// Detection: the sensor names in detection order, each socket's module.
OMX_ERRORTYPE detect_sensors(OMX_CAM_PRIVATE* p) {
    memset(p->aSensorNames, 0, sizeof p->aSensorNames);
    MSP_HANDLE h = nullptr;
    if (make_msp(&h, "MSP.SENSORDETECT", nullptr) != MSP_ERROR_NONE) {
        failed_check("MSP_ERROR_NONE == eMSP");
        return OMX_ErrorInsufficientResources;
    }
    const char* const* sockets[OMX_CAM_SOCKET_COUNT] = {};
    OMX_ERRORTYPE e = OMX_ErrorNone;
    if (MSP_query(h, 0, sockets) != MSP_ERROR_NONE) {
        failed_check("MSP_ERROR_NONE == eMSP");
        e = OMX_ErrorInsufficientResources;
    }
    // `slot` advances only for sockets that hold a sensor, so names are packed while modules stay
    // indexed by socket. With socket 0 empty and socket 1 in use, the name lands in slot 0 and the
    // module in entry 1.
    uint32_t slot = 0;
    for (uint32_t s = 0; s < OMX_CAM_SOCKET_COUNT && e == OMX_ErrorNone; ++s) {
        if (sockets[s] == nullptr || sockets[s][0] == nullptr || slot >= OMX_CAM_SENSOR_NAME_SLOTS) continue;
        // Both queries take the socket number in the second word. The first word passes in the
        // address of the name buffer for query 1, and receives the module pointer from query 2.
        uintptr_t nameQuery[2] = {reinterpret_cast<uintptr_t>(p->aSensorNames[slot]), s};
        uintptr_t infoQuery[2] = {0, s};
        if (MSP_query(h, 1, nameQuery) != MSP_ERROR_NONE || MSP_query(h, 2, infoQuery) != MSP_ERROR_NONE) {
            failed_check("MSP_ERROR_NONE == eMSP");
            e = OMX_ErrorInsufficientResources;
            break;
        }
        // Ends the name inside its slot, however much the query wrote there.
        p->aSensorNames[slot][OMX_CAM_SENSOR_NAME_SIZE - 1] = 0;
        ++slot;
        p->apSocketModule[s] = reinterpret_cast<void*>(infoQuery[0]);
        p->tOwnerData.apSocketModule[s] = p->apSocketModule[s];
    }
    // Reached on success and on a failed query alike: the detector lives only for the length of
    // this function.
    drop_msp(&h);
    return e;
}

// The service graph, undone from the end: every handle the init made.
void drop_graph(OMX_CAM_PRIVATE* p) {
    // The configuration manager lets go of both clients while their handles are still valid; only
    // then are they closed. The order after that reverses the building order, and each step
    // tolerates a handle that was never made.
    if (p->hConfMng != nullptr) {
        if (p->hUseCaseManager) MSP_control(p->hConfMng, CONF_MNG_CMD_UNREGISTER, p->hUseCaseManager);
        if (p->hBaseClient) MSP_control(p->hConfMng, CONF_MNG_CMD_UNREGISTER, p->hBaseClient);
    }
    drop_msp(&p->hUseCaseManager);
    drop_msp(&p->hBaseClient);
    drop_msp(&p->hConfMng);
    drop_msp(&p->hDccServer);
    // The owner data holds a second copy of this handle, which must not outlive the server.
    p->tOwnerData.hDccServer = nullptr;
    if (p->hClockLibHandle) {
        CAM_CLOCK_Delete(p->hClockLibHandle);
        p->hClockLibHandle = nullptr;
    }
}

void drop_resources(OMX_CAM_PRIVATE* p) {
    // No resource manager state means CAMRESMGR_init never got that far, so there is nothing to
    // give back.
    if (p->ptRespvt == nullptr) return;
    uint32_t bits = OMX_CAM_RESOURCES;
    CAMRESMGR_release(p, &bits);
    // The mask is passed by pointer and may come back changed, so it is set afresh for the close.
    bits = OMX_CAM_RESOURCES;
    CAMRESMGR_close(p, &bits);
    CAMRESMGR_deinit(p);
}

// The buffers the parameter handlers attached to the derived region of
// the configuration in force are blocks the configuration's tree holds
// (CONF_MNG_SetTreeBlock): they go with the tree.

// What the use-case manager's failure on a command means for the host.
OMX_ERRORTYPE command_error(MSP_ERROR_TYPE e) {
    // Only memory and resource shortages are reported as such; every other failure becomes a
    // hardware error.
    return e == MSP_ERROR_NO_MEMORY || e == MSP_ERROR_RESOURCE ? OMX_ErrorInsufficientResources : OMX_ErrorHardware;
}

// The camera holds its resources again before a pipe may run.
OMX_ERRORTYPE reacquire(OMX_CAM_PRIVATE* p) {
    if (p->ptRespvt == nullptr) return OMX_ErrorInsufficientResources;
    // Asks only for what is not held: if 0111 is needed and 0101 is held, 0010 is acquired. With
    // nothing missing the function returns without touching bPreempted.
    uint32_t missing = OMX_CAM_RESOURCES & ~p->nHeldResources;
    if (missing == 0) return OMX_ErrorNone;
    const OMX_ERRORTYPE e = CAMRESMGR_acquire(p, &missing);
    if (e != OMX_ErrorNone) return OMX_ErrorInsufficientResources;
    // The return code alone is not relied on; the held mask must show the full set. bPreempted is
    // cleared only after that, so a failed attempt is made again on the next command that needs
    // it.
    if ((p->nHeldResources & OMX_CAM_RESOURCES) != OMX_CAM_RESOURCES) return OMX_ErrorInsufficientResources;
    p->bPreempted = 0;
    return OMX_ErrorNone;
}

}  // namespace

extern "C" {

// ---- clock library ---------------------------------------------------------------------

uint32_t CAM_CLOCK_Create(CAM_CLOCK** phClock) {
    if (phClock == nullptr) return CLOCKLIB_ERROR_FAIL;
    *phClock = static_cast<CAM_CLOCK*>(zalloc(sizeof(CAM_CLOCK)));
    return *phClock ? CLOCKLIB_ERROR_NONE : CLOCKLIB_ERROR_FAIL;
}

// Resets the offset, so until CAM_CLOCK_SetMediaTime is called, times convert to themselves. A
// null function is stored but reported as a failure, and it turns CAM_CLOCK_SetMediaTime into a
// no-op.
uint32_t CAM_CLOCK_SetTimeSource(CAM_CLOCK* hClock, CAM_CLOCK_TIME_FN fpNow) {
    if (hClock == nullptr) return CLOCKLIB_ERROR_FAIL;
    hClock->nOffset = 0;
    hClock->fpNow = fpNow;
    return fpNow ? CLOCKLIB_ERROR_NONE : CLOCKLIB_ERROR_FAIL;
}

uint32_t CAM_CLOCK_Check(const CAM_CLOCK* hClock) { return hClock ? CLOCKLIB_ERROR_NONE : CLOCKLIB_ERROR_FAIL; }

uint32_t CAM_CLOCK_Delete(CAM_CLOCK* hClock) {
    free_if(hClock);
    return CLOCKLIB_ERROR_NONE;
}

// Keeps the distance between source time and media time. At source time 5000000 with media time
// 1000000 the offset is 4000000, and CAM_CLOCK_ToMediaTime then turns 5500000 into 1500000.
void CAM_CLOCK_SetMediaTime(CAM_CLOCK* hClock, int64_t nMediaTime) {
    if (hClock == nullptr || hClock->fpNow == nullptr) return;
    hClock->nOffset = int64_t(hClock->fpNow()) - nMediaTime;
}

int64_t CAM_CLOCK_ToMediaTime(const CAM_CLOCK* hClock, int64_t nTime) {
    // -1 stands for a missing clock, but a time before the offset also converts to a negative
    // value, so the result alone does not tell the two apart.
    if (hClock == nullptr) return -1;
    return nTime - hClock->nOffset;
}

uint64_t CAM_CLOCK_BoardTime(void) { return VKMM_OSAL_GetTimeInUnits(1000000); }

// ---- component -------------------------------------------------------------------------

OWNER_DATA* OMX_CAM_OwnerDataOf(OMX_HANDLETYPE hComponent) {
    // The result points into the private record and dies with it in OMX_CAM_ComponentDeInit;
    // callers must not keep it beyond that.
    OMX_CAM_PRIVATE* p = pvt_of(hComponent);
    return p ? &p->tOwnerData : nullptr;
}

CAM_CLOCK* OMX_CAM_ClockOf(OMX_HANDLETYPE hComponent) {
    OMX_CAM_PRIVATE* p = pvt_of(hComponent);
    return p ? p->hClockLibHandle : nullptr;
}

OMX_BOOL OMX_CAM_IsPortEnabled(OMX_HANDLETYPE hComponent, OMX_U32 nPort) {
    OMX_CAM_PRIVATE* p = pvt_of(hComponent);
    // Before the base has made its port definitions every port counts as disabled, as does a
    // number out of range.
    if (p == nullptr || p->tBase.pPortdefs == nullptr || nPort >= OMX_CAM_PORT_COUNT) return OMX_FALSE;
    return p->tBase.pPortdefs[nPort]->bEnabled ? OMX_TRUE : OMX_FALSE;
}

OMX_ERRORTYPE OMX_CAM_ComponentInit(OMX_HANDLETYPE hComponent) {
    auto* pHandle = static_cast<OMX_COMPONENTTYPE*>(hComponent);
    if (pHandle == nullptr) {
        failed_check("hComponent != NULL");
        return OMX_ErrorBadParameter;
    }
    // The size is checked before the version and the rest of the record are used.
    if (pHandle->nSize != sizeof(OMX_COMPONENTTYPE)) {
        VKMM_OSAL_TRACE_ERR(CAM_GRP, "%s", "Incorrect 'nSize' field. Returning OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    // Only major and minor must match; revision and step are not compared.
    if (pHandle->nVersion.s.nVersionMajor != 1 || pHandle->nVersion.s.nVersionMinor != 1) {
        VKMM_OSAL_TRACE_ERR(CAM_GRP, "%s", "Version mismatch. Returning OMX_ErrorVersionMismatch");
        return OMX_ErrorVersionMismatch;
    }
    auto* p = static_cast<OMX_CAM_PRIVATE*>(zalloc(sizeof(OMX_CAM_PRIVATE)));
    if (p == nullptr) {
        failed_check("pComPvt != NULL");
        return OMX_ErrorInsufficientResources;
    }
    // Set before the description is filled in, because the base calls receive only the handle and
    // the private record is reached through it.
    pHandle->pComponentPrivate = p;
    // Tells EXIT whether the base came up, since its deinit must run only in that case.
    bool baseMade = false;
    OMX_ERRORTYPE eError = fill_der_to_base(hComponent, p);
    if (eError != OMX_ErrorNone) goto EXIT;
    eError = OMX_BASE_ComponentInit(hComponent);
    // If the handle no longer points to p, the record is already gone, and going on to EXIT would
    // release it a second time.
    if (eError != OMX_ErrorNone) {
        failed_check("OMX_ErrorNone == eError");
        // The base's init tore itself down through the record's deinit entry.
        if (pHandle->pComponentPrivate != p) return eError;
        goto EXIT;
    }
    baseMade = true;
    for (OMX_U32 i = 0; i < OMX_CAM_PORT_COUNT; ++i) {
        OMX_DIO_DECLARE_HEADERCOPY(SizingCopy, 16);
        SizingCopy c{};
        c.nAttrMask = 1;
        p->tBase.fpDioUtil(hComponent, i, OMX_DIO_UtilCmd_AttrSize, &c);
    }
    iss_default_params_init(&p->tOwnerData.tIspParams);
    p->tOwnerData.nConfigCounter = 1;
    eError = OMX_ERRORTYPE(OMX_CAM_MakeAlgParts(&p->tAlgConfig));
    if (eError != OMX_ErrorNone) goto EXIT;
    // The base's entry has to be saved before it is replaced: OMX_CAM_GetComponentVersion calls
    // it, and saving afterwards would make that function call itself.
    p->fpBaseGetComponentVersion = pHandle->GetComponentVersion;
    pHandle->GetComponentVersion = OMX_CAM_GetComponentVersion;
    pHandle->GetParameter = OMX_CAM_GetParameter;
    pHandle->SetParameter = OMX_CAM_SetParameter;
    pHandle->GetConfig = OMX_CAM_GetConfig;
    pHandle->SetConfig = OMX_CAM_SetConfig;
    pHandle->ComponentDeInit = OMX_CAM_ComponentDeInit;

    eError = CAMRESMGR_init(p);
    if (eError != OMX_ErrorNone) goto EXIT;
    p->ptRespvt->hComponent = hComponent;
    {
        // The inner blocks here and below keep their locals out of the scope of EXIT; C++ does not
        // allow a goto to jump past an initialised variable into its scope.
        uint32_t bits = OMX_CAM_RESOURCES;
        eError = CAMRESMGR_open(p, &bits);
        if (eError != OMX_ErrorNone) goto EXIT;
        eError = CAMRESMGR_acquire(p, &bits);
        if (eError != OMX_ErrorNone) goto EXIT;
    }

    // Sensors are looked for only once the camera resources are open and acquired.
    eError = detect_sensors(p);
    if (eError != OMX_ErrorNone) goto EXIT;
    // Entry 0 has no socket, and the following entries carry 0 and 1, so the index is one above
    // the socket number.
    p->aSensorMap[0] = {OMX_CAM_NO_SOCKET, OMX_CAM_NO_SOCKET};
    p->aSensorMap[1] = {0, OMX_CAM_NO_SOCKET};
    p->aSensorMap[2] = {1, OMX_CAM_NO_SOCKET};
    // The owner data gets its own copy of the map; a later change to aSensorMap would not show
    // there unless it is copied again.
    for (uint32_t i = 0; i < OMX_CAM_SOCKET_COUNT; ++i) {
        p->tOwnerData.aSensorMap[i][0] = p->aSensorMap[i].nSocket;
        p->tOwnerData.aSensorMap[i][1] = p->aSensorMap[i].nSensor;
    }

    if (CAM_CLOCK_Create(&p->hClockLibHandle) != CLOCKLIB_ERROR_NONE || p->hClockLibHandle == nullptr) {
        p->hClockLibHandle = nullptr;
        failed_check("pComPvt->hClockLibHandle != NULL");
        eError = OMX_ErrorInsufficientResources;
        goto EXIT;
    }
    if (CAM_CLOCK_SetTimeSource(p->hClockLibHandle, CAM_CLOCK_BoardTime) != CLOCKLIB_ERROR_NONE) {
        failed_check("lClockLibError == CLOCKLIB_ERROR_NONE");
        eError = OMX_ErrorBadParameter;
        goto EXIT;
    }
    {
        uint32_t marker[2] = {0xBABACECAu, 0};
        if (make_msp(&p->hDccServer, "MSP.DCC_SERVER", marker) != MSP_ERROR_NONE) {
            failed_check("MSP_ERROR_NONE == eMSP");
            eError = OMX_ErrorInsufficientResources;
            goto EXIT;
        }
        p->tOwnerData.hDccServer = p->hDccServer;
    }
    {
        // The configuration manager keeps its own copy of the descriptor.
        CAM_SUPER_CFG_DESCRIPTOR desc;
        cam_super_cfg_plugin_fill(&desc, hComponent);
        CONF_MNG_OPEN_PARAM open{&desc.tHeader, nullptr, 0};
        if (make_msp(&p->hConfMng, "MSP.CONF_MNG", &open) != MSP_ERROR_NONE) {
            failed_check("MSP_ERROR_NONE == eMSP");
            eError = OMX_ErrorInsufficientResources;
            goto EXIT;
        }
    }
    {
        CONF_MNG_CLIENT_OMX_BASE_OPEN open{hComponent};
        if (make_msp(&p->hBaseClient, "MSP.CONF_MNG.CLIENT.OMX_BASE", &open) != MSP_ERROR_NONE) {
            failed_check("MSP_ERROR_NONE == eMSP");
            eError = OMX_ErrorInsufficientResources;
            goto EXIT;
        }
        // The use-case manager's open parameter is the address of a handle, not the handle itself
        // as in the base client's open record.
        OMX_HANDLETYPE owner = hComponent;
        if (make_msp(&p->hUseCaseManager, "MSP.OMX_CAM.USE_CASE_MANAGER", &owner) != MSP_ERROR_NONE) {
            failed_check("MSP_ERROR_NONE == eMSP");
            eError = OMX_ErrorInsufficientResources;
            goto EXIT;
        }
    }
    {
        // Both clients exist before either is registered, and the base client is registered first.
        CONF_MNG_CLIENT base{p->hBaseClient, 0};
        CONF_MNG_CLIENT ucm{p->hUseCaseManager, 4};
        if (MSP_control(p->hConfMng, CONF_MNG_CMD_REGISTER, &base) != MSP_ERROR_NONE) {
            failed_check("MSP_ERROR_NONE == eMSP");
            eError = OMX_ErrorInsufficientResources;
            goto EXIT;
        }
        if (MSP_control(p->hConfMng, CONF_MNG_CMD_REGISTER, &ucm) != MSP_ERROR_NONE) {
            // The manager may have attached it before the validation failed:
            // it lets go of the configuration it holds.
            MSP_control(p->hConfMng, CONF_MNG_CMD_UNREGISTER, p->hUseCaseManager);
            // The client is told to detach while it is still open, after the manager has let go of
            // it.
            MSP_control(p->hUseCaseManager, UCM_CONF_CLIENT_KIND + CONF_CLIENT_DETACH, nullptr);
            MSP_control(p->hConfMng, CONF_MNG_CMD_UNREGISTER, p->hBaseClient);
            // The handles move into locals and the fields become null, so that drop_graph at EXIT
            // does not unregister or close the same clients again.
            MSP_HANDLE keep = p->hUseCaseManager;
            p->hUseCaseManager = nullptr;
            MSP_HANDLE hb = p->hBaseClient;
            p->hBaseClient = nullptr;
            drop_msp(&keep);
            drop_msp(&hb);
            failed_check("MSP_ERROR_NONE == eMSP");
            eError = OMX_ErrorInsufficientResources;
            goto EXIT;
        }
    }
    // The only way out that keeps what was built; from here on OMX_CAM_ComponentDeInit is
    // responsible for it.
    return OMX_ErrorNone;

EXIT:
    // Every failure after the base init undoes what was built, so that
    // nothing stays acquired or allocated.
    if (eError == OMX_ErrorInsufficientResources)
        VKMM_OSAL_TRACE_ERR(CAM_GRP, "%s", "Component Initialization Failed...!");
    // These helpers cope with any stage of the build because they go by null pointers in the
    // zeroed record. The description goes after the base deinit, since the base works from it, and
    // the private record goes last because all the others read it.
    drop_graph(p);
    drop_resources(p);
    if (baseMade) {
        (void)OMX_BASE_ComponentDeinit(hComponent);
    }
    release_records(p);
    VKMM_OSAL_Free(p);
    // Later calls through the handle then get null from pvt_of instead of freed memory.
    pHandle->pComponentPrivate = nullptr;
    return eError;
}

OMX_ERRORTYPE OMX_CAM_ComponentDeInit(OMX_HANDLETYPE hComponent) {
    if (hComponent == nullptr) {
        failed_check("hComponent != NULL");
        return OMX_ErrorBadParameter;
    }
    OMX_CAM_PRIVATE* p = pvt_of(hComponent);
    if (p == nullptr) {
        failed_check("pComPvt != NULL");
        return OMX_ErrorBadParameter;
    }
    (void)OMX_BASE_FreeHandleCleanup(hComponent);
    // The base goes down before the graph. If that fails, the function returns with the graph, the
    // resources and the private record still in place and attached to the handle.
    OMX_ERRORTYPE eError = OMX_BASE_ComponentDeinit(hComponent);
    if (eError != OMX_ErrorNone) {
        failed_check("OMX_ErrorNone == eError");
        return eError;
    }
    drop_graph(p);
    // The same steps as drop_resources, written out because the result of CAMRESMGR_deinit becomes
    // the return value. The remaining teardown runs even if that result is an error.
    if (p->ptRespvt != nullptr) {
        uint32_t bits = OMX_CAM_RESOURCES;
        CAMRESMGR_release(p, &bits);
        bits = OMX_CAM_RESOURCES;
        CAMRESMGR_close(p, &bits);
        eError = CAMRESMGR_deinit(p);
    }
    release_records(p);
    VKMM_OSAL_Free(p);
    static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate = nullptr;
    return eError;
}

// Lets the base's saved entry fill in the answer, then overwrites the UUID with text fields about
// the build. Without a UUID pointer the base's answer stands as it is.
OMX_ERRORTYPE OMX_CAM_GetComponentVersion(OMX_HANDLETYPE hComponent, OMX_STRING pComponentName,
                                          OMX_VERSIONTYPE* pComponentVersion, OMX_VERSIONTYPE* pSpecVersion,
                                          OMX_UUIDTYPE* pComponentUUID) {
    OMX_CAM_PRIVATE* p = pvt_of(hComponent);
    if (p == nullptr || p->fpBaseGetComponentVersion == nullptr) {
        failed_check("hComponent != NULL");
        returning("OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    const OMX_ERRORTYPE e =
        p->fpBaseGetComponentVersion(hComponent, pComponentName, pComponentVersion, pSpecVersion, pComponentUUID);
    if (e != OMX_ErrorNone || pComponentUUID == nullptr) return e;
    // Four fields, each followed by a NUL and cut to fit, then one more NUL.
    const char* fields[4] = {"NONE", "NONE", "\"" __DATE__ " " __TIME__ "\"", "NONE"};
    char* out = reinterpret_cast<char*>(*pComponentUUID);
    const size_t room = sizeof(OMX_UUIDTYPE);
    // Clearing everything first supplies the NUL after each field as well as the closing one; the
    // loop copies only characters.
    memset(out, 0, room);
    size_t at = 0;
    for (const char* f : fields) {
        // Stops while fewer than two bytes are left, which also keeps room - at - 2 below from
        // wrapping.
        if (at + 1 >= room) break;
        size_t n = strlen(f);
        // The two bytes held back are the field's own NUL and the final one. With nothing cut, the
        // fields start at 0, 5, 10 and 33, as the quoted date and time take 22 characters and a
        // NUL.
        if (n > room - at - 2) n = room - at - 2;
        memcpy(out + at, f, n);
        at += n + 1;
    }
    return OMX_ErrorNone;
}

// Command hook of the base. State changes, flushes and port disables go through the use-case
// manager first; any other command is reported complete straight away.
OMX_ERRORTYPE OMX_CAM_CommandNotify(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam,
                                    OMX_PTR pCmdData) {
    OMX_CAM_PRIVATE* p = pvt_of(hComponent);
    if (p == nullptr) {
        failed_check("hComponent != NULL");
        return OMX_ErrorBadParameter;
    }
    if (Cmd == OMX_CommandStateSet || Cmd == OMX_CommandFlush || Cmd == OMX_CommandPortDisable) {
        // A pre-empted camera gets its resources back before a pipe runs again.
        if (Cmd == OMX_CommandStateSet && (nParam == OMX_StateIdle || nParam == OMX_StateExecuting) &&
            p->tBase.tCurState != OMX_StateExecuting && p->bPreempted) {
            // A refusal ends the command here, before the use-case manager has heard of it, so no
            // pipe starts without its resources.
            const OMX_ERRORTYPE e = reacquire(p);
            if (e != OMX_ErrorNone) return e;
        }
        const uint32_t ctrl = Cmd == OMX_CommandStateSet ? UCM_CTRL_STATE : Cmd == OMX_CommandFlush ? UCM_CTRL_FLUSH
                                                                                                      : UCM_CTRL_PORT_DISABLE;
        // The number itself travels in the pointer argument; the receiver must cast it back and
        // never dereference it.
        void* param = Cmd == OMX_CommandStateSet ? reinterpret_cast<void*>(uintptr_t(nParam))
                                                 : reinterpret_cast<void*>(uintptr_t(nParam));
        (void)pCmdData;
        const MSP_ERROR_TYPE e = MSP_control(p->hUseCaseManager, ctrl, param);
        if (e != MSP_ERROR_NONE) {
            // The command failed: the base reports the error and the state stays.
            VKMM_OSAL_TRACE_ERR(CAM_GRP, "Failed check: %s", "MSP_ERROR_NONE == eMSP");
            return command_error(e);
        }
    }
    // Completion is reported only once the use-case manager has accepted the command; the error
    // paths above return without this event.
    return p->tBase.fpEventReport(hComponent, OMX_EventCmdComplete, Cmd, nParam, nullptr);
}

OMX_ERRORTYPE OMX_CAM_DataNotify(OMX_HANDLETYPE hComponent) {
    OMX_CAM_PRIVATE* p = pvt_of(hComponent);
    if (p == nullptr) {
        failed_check("hComponent != NULL");
        return OMX_ErrorBadParameter;
    }
    // Buffers that arrive in another state are not announced, and the call still succeeds. The
    // result of the control is not passed on either.
    if (p->tBase.tCurState == OMX_StateExecuting) MSP_control(p->hUseCaseManager, UCM_CTRL_NEW_BUFFERS, nullptr);
    return OMX_ErrorNone;
}

void OMX_CAM_ResourcesPreempted(OMX_HANDLETYPE hComponent) {
    OMX_CAM_PRIVATE* p = pvt_of(hComponent);
    // Without the base's internal part there is nobody to report the event to or to queue a
    // command with.
    if (p == nullptr || p->tBase.pBaseComInt == nullptr) return;
    // Set before the event and the command go out. It makes a later move to Idle or Executing,
    // from a state other than Executing, pass through reacquire in OMX_CAM_CommandNotify.
    p->bPreempted = 1;
    VKMM_OSAL_TRACE_ERR(CAM_GRP, "%s", "Camera resources pre-empted: going to Idle");
    // The host hears of the loss before the Idle command below is sent, so the error event
    // precedes that command's completion.
    p->tBase.fpEventReport(hComponent, OMX_EventError, OMX_U32(OMX_ErrorResourcesPreempted), 0, nullptr);
    // The component's own thread runs the transition: the pipe is flushed
    // there and no frame reaches the image subsystem meanwhile.
    if (p->tBase.tCurState == OMX_StateExecuting || p->tBase.tCurState == OMX_StatePause)
        OMX_BASE_SendCommand(hComponent, OMX_CommandStateSet, OMX_StateIdle, nullptr);
}

}  // extern "C"
