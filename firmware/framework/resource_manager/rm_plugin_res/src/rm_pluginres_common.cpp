// The powered record with its constraint objects, shared by the
// accelerator, imaging-subsystem, processor and L3-bus plug-ins, and the
// state look-ups of the tests.
#define VKMM_OSAL_TRACE_FILE "rm_plugin_res/src/rm_pluginres_common"
#include <string.h>

#include "rm_pluginres_instance.h"


namespace rm_res {

// Keeps the power records shared by the plug-ins and the helpers that drive them. A caller passes
// a record and a Kind saying which constraints the resource has; power_up fills the record,
// add_requests and remove_requests then feed client figures through its constraint objects and
// send the result to the power manager, and power_down empties it again. A non-zero hPower marks a
// powered record, while a null pSum or pLat means that constraint is not in use and is skipped.
// The register helpers fill plug-in function tables, and the look-ups at the end expose the same
// globals.
RM_ResPowerRecord g_mvxhd, g_iss, g_sl2, g_fd, g_l3;
RM_ResPowerRecord g_ipu[2];
RM_ResPowerRecord g_sensor[3];
RM_ResPowerRecord g_sdma;
RM_ResPowerRecord g_timer[4];
RM_ResPowerRecord g_i2c[4];
RM_GpioSlot g_gpio[RM_RES_GPIO_MAX_NUM];
void* g_hIssMutex;
void* g_hGpioMutex;
uint32_t g_nGpioRegistered;

namespace {

// Serves the trace texts only; a sum bit other than RM_POWER_BW reads as "Mhz".
const char* sum_word(const Kind& k) { return k.nSumBit == RM_POWER_BW ? "BW" : "Mhz"; }

// Nulling the pointers makes a second call harmless and keeps the pSum and pLat tests elsewhere
// from seeing a destroyed object.
void destroy_objects(RM_ResPowerRecord* r) {
    if (r->pSum) RM_Constraint_Destroy(r->pSum);
    if (r->pLat) RM_LatConstraint_Destroy(r->pLat);
    r->pSum = nullptr;
    r->pLat = nullptr;
}

}  // namespace

// The block comes back zeroed, or null when the allocation fails, so callers must test it before
// use.
void* alloc_private(uint32_t bytes) {
    void* p = VKMM_OSAL_Malloc(bytes, 1, 0, 0, nullptr);
    if (p) memset(p, 0, bytes);
    return p;
}

// Expects an empty record. It enables the resource first, then creates the constraint objects the
// Kind asks for; a failure at either stage undoes what was done and leaves the record empty.
RM_STATUS power_up(RM_ResPowerRecord* r, const Kind& k, const void* params) {
    RM_PowerRef ref = 0;
    RM_STATUS st = RM_PluginPower_EnableResource(&ref, k.id, params, nullptr);
    if (st == RM_STATUS_SUCCESS) {
        // Stored before the constraints are created, because the failure path below looks at
        // hPower to decide whether to disable the resource.
        r->hPower = ref;
        RM_ConstraintParams sp{k.nSumMax, 1};
        // A zero nSumMax means this kind has no sum constraint: pSum stays null and the request
        // functions pass over it.
        if (k.nSumMax && RM_Constraint_Create(&r->pSum, &sp) != RM_STATUS_SUCCESS) st = RM_STATUS_ERROR_RESOURCE_NOT_READY;
        RM_LatConstraintParams lp{kNoLatency};
        if (st == RM_STATUS_SUCCESS && k.bLatency && RM_LatConstraint_Create(&r->pLat, &lp) != RM_STATUS_SUCCESS)
            st = RM_STATUS_ERROR_RESOURCE_NOT_READY;
    }
    if (st != RM_STATUS_SUCCESS) {
        destroy_objects(r);
        if (r->hPower) RM_PluginPower_DisableResource(r->hPower, k.id);
        *r = RM_ResPowerRecord{};
        // Callers see this one code for every failure, whatever the enable call itself returned.
        RM_TRACE_RETURNING(RM_STATUS_ERROR_RESOURCE_NOT_READY);
        return RM_STATUS_ERROR_RESOURCE_NOT_READY;
    }
    return RM_STATUS_SUCCESS;
}

// Goes in the reverse order of power_up: constraints are released, objects destroyed, then the
// resource is disabled. An empty record passes through untouched and gives success.
RM_STATUS power_down(RM_ResPowerRecord* r, const Kind& k) {
    RM_STATUS st = RM_STATUS_SUCCESS;
    if (r->hPower && r->pSum) {
        VKMM_OSAL_TRACE_MNU(RM_TRACE_GRP, "Release:: Freeing %s %s:%d before resource disable", k.name, sum_word(k),
                            (int)r->pSum->Cur);
        // Releases the whole accumulated value, Cur, so it has to run while pSum still exists and
        // hPower is still valid.
        st = RM_PluginPower_ReleaseConstraints(r->hPower, k.id, k.nSumBit, (uint32_t)r->pSum->Cur);
    }
    if (r->hPower && r->pLat) st = RM_PluginPower_ReleaseConstraints(r->hPower, k.id, RM_POWER_LAT, (uint32_t)r->pLat->Cur);
    destroy_objects(r);
    if (r->hPower) st = RM_PluginPower_DisableResource(r->hPower, k.id);
    *r = RM_ResPowerRecord{};
    return st;
}

// Enters one client's figures, sum first and latency only once the sum has been accepted.
RM_STATUS add_requests(RM_ResPowerRecord* r, const Kind& k, int32_t sum, int32_t lat) {
    RM_STATUS eStatus = RM_STATUS_SUCCESS;
    if (r->pSum) {
        RM_ConstraintConfig c{sum, 0};
        VKMM_OSAL_TRACE_MNU(RM_TRACE_GRP, "User requested %s %s:%d", k.name, sum_word(k), (int)sum);
        eStatus = RM_Constraint_Add(r->pSum, &c);
        // Nothing was added yet, so this returns without the undo at the end.
        if (eStatus != RM_STATUS_SUCCESS) {
            RM_TRACE_RETURNING(eStatus);
            return eStatus;
        }
        VKMM_OSAL_TRACE_MNU(RM_TRACE_GRP, "Request:: Setting %s %s:%d", k.name, sum_word(k), (int)c.Curout);
        // The power manager gets Curout, the value the constraint object hands back, not the
        // caller's own figure.
        eStatus = RM_PluginPower_RequestConstraints(r->hPower, k.id, k.nSumBit, (uint32_t)c.Curout);
    }
    if (eStatus == RM_STATUS_SUCCESS && r->pLat) {
        RM_ConstraintConfig c{lat, 0};
        VKMM_OSAL_TRACE_MNU(RM_TRACE_GRP, "User requested %s Latency:%d", k.name, (int)lat);
        eStatus = RM_LatConstraint_Add(r->pLat, &c);
        if (eStatus == RM_STATUS_SUCCESS) {
            VKMM_OSAL_TRACE_MNU(RM_TRACE_GRP, "Request:: Setting %s Latency:%d", k.name, (int)c.Curout);
            eStatus = RM_PluginPower_RequestConstraints(r->hPower, k.id, RM_POWER_LAT, (uint32_t)c.Curout);
        }
    }
    if (eStatus != RM_STATUS_SUCCESS) {
        RM_TRACE_FAILED_CHECK(eStatus == RM_STATUS_SUCCESS);
        RM_TRACE_RETURNING(eStatus);
        // The sum goes back to what it was, here and at the power manager.
        if (r->pSum) {
            // If a client's 200 was added and its latency is then refused, 200 is taken out and
            // the resulting Curout sent again. eStatus keeps the first failure, whatever the undo
            // returns.
            RM_ConstraintConfig c{sum, 0};
            if (RM_Constraint_Remove(r->pSum, &c) == RM_STATUS_SUCCESS)
                RM_PluginPower_RequestConstraints(r->hPower, k.id, k.nSumBit, (uint32_t)c.Curout);
        }
    }
    return eStatus;
}

// Must be given the same figures that add_requests took, since they are what is subtracted from
// the constraint objects.
RM_STATUS remove_requests(RM_ResPowerRecord* r, const Kind& k, int32_t sum, int32_t lat) {
    RM_STATUS st = RM_STATUS_SUCCESS;
    if (r->pSum) {
        RM_ConstraintConfig c{sum, 0};
        VKMM_OSAL_TRACE_MNU(RM_TRACE_GRP, "User releasing %s %s:%d", k.name, sum_word(k), (int)sum);
        st = RM_Constraint_Remove(r->pSum, &c);
        // A refused removal ends here, before the power manager is told anything and with the
        // latency untouched.
        if (st != RM_STATUS_SUCCESS) return st;
        VKMM_OSAL_TRACE_MNU(RM_TRACE_GRP, "Release:: Setting %s %s:%d", k.name, sum_word(k), (int)c.Curout);
        st = RM_PluginPower_RequestConstraints(r->hPower, k.id, k.nSumBit, (uint32_t)c.Curout);
    }
    if (r->pLat) {
        RM_ConstraintConfig c{lat, 0};
        RM_STATUS ls = RM_LatConstraint_Remove(r->pLat, &c);
        if (ls != RM_STATUS_SUCCESS) return ls;
        st = RM_PluginPower_RequestConstraints(r->hPower, k.id, RM_POWER_LAT, (uint32_t)c.Curout);
    }
    return st;
}

// Init runs first so that the entries set afterwards replace its own; entries not named in
// SingleOps stay as Init left them.
RM_STATUS register_single(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface, const SingleOps& ops) {
    RM_CHECK(pPluginInterface != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_STATUS eStatus = RM_SinglePlugin_Init(eResourceId, pPluginInterface);
    pPluginInterface->fpGetHandle = ops.fpGetHandle;
    pPluginInterface->fpFreeHandle = ops.fpFreeHandle;
    pPluginInterface->fpAcquire = ops.fpAcquire;
    pPluginInterface->fpRelease = ops.fpRelease;
    pPluginInterface->fpUpdateRequest = ops.fpUpdateRequest;
    pPluginInterface->fpDeInit = ops.fpDeInit;
    return eStatus;
}

// Fills the table without a base plug-in's init; operations that sharable plug-ins do not offer
// get the shared do-nothing handlers.
void fill_sharable(RM_PluginInterface* pPluginInterface, RM_PluginGetHandleFxn fpGetHandle,
                   RM_PluginHandleFxn fpFreeHandle, RM_PluginAcquireFxn fpAcquire, RM_PluginHandleFxn fpRelease,
                   RM_PluginUpdateFxn fpUpdateRequest, RM_PluginDeInitFxn fpDeInit) {
    pPluginInterface->fpQuery = query_none;
    pPluginInterface->fpGetHandle = fpGetHandle;
    pPluginInterface->fpFreeHandle = fpFreeHandle;
    pPluginInterface->fpAcquire = fpAcquire;
    pPluginInterface->fpRelease = fpRelease;
    pPluginInterface->fpUpdateRequest = fpUpdateRequest;
    pPluginInterface->fpRegisterNotify = handle_none;
    pPluginInterface->fpUnregisterNotify = handle_none;
    pPluginInterface->fpSpare = spare_none;
    pPluginInterface->fpDeInit = fpDeInit;
}

// Takes the address of the pointer so it can clear it, which makes a repeated call do nothing.
void delete_mutex(void** phMutex) {
    if (*phMutex) VKMM_OSAL_DeleteMutex(*phMutex);
    *phMutex = nullptr;
}

}  // namespace rm_res

using namespace rm_res;

extern "C" {

// Returns a pointer to the live record, so later changes show through it. nIndex counts only for
// resources with several instances; one past the end, such as 2 for the IPU, gives null.
const RM_ResPowerRecord* RM_PluginRes_GetRecord(RM_RESOURCE_ID eResourceId, uint32_t nIndex) {
    switch (eResourceId) {
    case RM_RESOURCE_IPU: return nIndex < 2 ? &g_ipu[nIndex] : nullptr;
    case RM_RESOURCE_L3BUS: return &g_l3;
    case RM_RESOURCE_MVXHD: return &g_mvxhd;
    case RM_RESOURCE_ISS: return &g_iss;
    case RM_RESOURCE_SL2: return &g_sl2;
    case RM_RESOURCE_FD: return &g_fd;
    case RM_RESOURCE_SENSOR1:
    case RM_RESOURCE_SENSOR2:
    // Relies on the three sensor ids being consecutive: SENSOR3 gives index 2, the last element.
    case RM_RESOURCE_SENSOR3: return &g_sensor[eResourceId - RM_RESOURCE_SENSOR1];
    case RM_RESOURCE_SDMA: return &g_sdma;
    case RM_RESOURCE_GPTIMER: return nIndex < 4 ? &g_timer[nIndex] : nullptr;
    case RM_RESOURCE_I2C: return nIndex < 4 ? &g_i2c[nIndex] : nullptr;
    case RM_RESOURCE_GPIO: return nIndex < RM_RES_GPIO_MAX_NUM ? &g_gpio[nIndex].tPower : nullptr;
    default: return nullptr;
    }
}

const RM_GpioSlot* RM_PluginRes_GetGpioSlot(uint32_t nIndex) {
    return nIndex < RM_RES_GPIO_MAX_NUM ? &g_gpio[nIndex] : nullptr;
}

// Puts the globals back to their values at program start, then resets the instance helpers and the
// power manager too.
void RM_PluginRes_TestReset(void) {
    g_mvxhd = g_iss = g_sl2 = g_fd = g_l3 = g_sdma = RM_ResPowerRecord{};
    for (auto& r : g_ipu) r = RM_ResPowerRecord{};
    for (auto& r : g_sensor) r = RM_ResPowerRecord{};
    for (auto& r : g_timer) r = RM_ResPowerRecord{};
    for (auto& r : g_i2c) r = RM_ResPowerRecord{};
    for (auto& s : g_gpio) s = RM_GpioSlot{};
    g_hIssMutex = nullptr;
    g_hGpioMutex = nullptr;
    g_nGpioRegistered = 0;
    instance_test_reset();
    RM_PluginPower_TestReset();
}

}  // extern "C"
