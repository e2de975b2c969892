// What the resource plug-ins share: a powered record with its constraint
// objects (power up at the first handle, requests added and taken back,
// power down at the last), and the checks every operation starts with.
#pragma once
#include <stdint.h>

#include "rm_plugin_res.h"
#include "rm_plugin_util.h"
#include "rm_trace.h"
#include "vkmm_osal.h"

namespace rm_res {

// One kind of powered record: its resource id, the name its traces use, the
// maximum of its sum object (0: none) and whether it keeps a latency object.
struct Kind {
    RM_RESOURCE_ID id;
    const char* name;
    int32_t nSumMax;
    uint32_t nSumBit;  // RM_POWER_PERF (MHz) or RM_POWER_BW (MB/s)
    bool bLatency;
};

constexpr int32_t kNoLatency = 1000000;

// The first handle's power-up: enable with the parameter record, then the
// constraint objects. On failure nothing is left (the record is cleared)
// and the status is 32.
RM_STATUS power_up(RM_ResPowerRecord* r, const Kind& k, const void* params);
// The last handle's power-down: the totals withdrawn at the power manager,
// the objects destroyed, the resource disabled; the record cleared. The
// status of the last power call made (0 when none).
RM_STATUS power_down(RM_ResPowerRecord* r, const Kind& k);
// Adds a handle's requests and sends the new totals. A failure takes back
// what was added, so the totals are those before the call.
RM_STATUS add_requests(RM_ResPowerRecord* r, const Kind& k, int32_t sum, int32_t lat);
// Takes a handle's requests out and sends the new totals: the first failed
// removal's status, else that of the last power call.
RM_STATUS remove_requests(RM_ResPowerRecord* r, const Kind& k, int32_t sum, int32_t lat);

// A zeroed record from the OS layer's heap, NULL when there is no memory.
void* alloc_private(uint32_t bytes);

inline bool check_handle(RM_ResourceHandle* h) {
    if (!h) {
        RM_TRACE_FAILED_CHECK(pResHandle != NULL);
        RM_TRACE_RETURNING(RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        return false;
    }
    if (!h->tPluginInterface.pPluginPrivate) {
        RM_TRACE_FAILED_CHECK(pResHandle->pPluginPrivate != NULL);
        RM_TRACE_RETURNING(RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        return false;
    }
    return true;
}

template <typename T>
T* private_of(RM_ResourceHandle* h) {
    return static_cast<T*>(h->tPluginInterface.pPluginPrivate);
}

inline RM_STATUS query_none(RM_ClientHandle*, RM_ResourceHandle*, void*) { return RM_STATUS_SUCCESS; }
inline RM_STATUS update_none(RM_ClientHandle*, RM_ResourceHandle*, RM_ResUpdateParam*) { return RM_STATUS_SUCCESS; }
inline RM_STATUS handle_none(RM_ClientHandle*, RM_ResourceHandle*) { return RM_STATUS_SUCCESS; }
inline RM_STATUS spare_none(void) { return RM_STATUS_SUCCESS; }

}  // namespace rm_res

namespace rm_res {
// The shared state of every plug-in, static and zero at start.
extern RM_ResPowerRecord g_mvxhd, g_iss, g_sl2, g_fd, g_l3;
extern RM_ResPowerRecord g_ipu[2];
extern RM_ResPowerRecord g_sensor[3];
extern RM_ResPowerRecord g_sdma;
extern RM_ResPowerRecord g_timer[4];
extern RM_ResPowerRecord g_i2c[4];
extern RM_GpioSlot g_gpio[RM_RES_GPIO_MAX_NUM];
extern void* g_hIssMutex;
extern void* g_hGpioMutex;
extern uint32_t g_nGpioRegistered;
}  // namespace rm_res

namespace rm_res {
// The single-holder plug-ins with constraint objects (accelerator, imaging
// subsystem), and the generic acquire and release behind the checks.
RM_STATUS constrained_get_handle(const Kind& k, RM_ResPowerRecord* r, void* hMutex, RM_ClientHandle* hClient,
                                 uint32_t nClientData, RM_ClientConfig* pClientConfig,
                                 RM_ResourceParams* pResourceParams, RM_ResourceHandle* pResHandle);
RM_STATUS constrained_free_handle(const Kind& k, RM_ResPowerRecord* r, void* hMutex, RM_ClientHandle* hClient,
                                  RM_ResourceHandle* pResHandle);
RM_STATUS constrained_update(const Kind& k, RM_ResPowerRecord* r, void* hMutex, RM_ClientHandle* hClient,
                             RM_ResourceHandle* pResHandle, RM_ResUpdateParam* ptResUpdateParam);
RM_STATUS checked_acquire(RM_ClientHandle* hClient, RM_ResourceHandle* pResHandle, RM_ResourceStatus* pStatus);
RM_STATUS checked_release(RM_ClientHandle* hClient, RM_ResourceHandle* pResHandle);

// The operations of a single-holder plug-in put over the generic ones.
struct SingleOps {
    RM_PluginGetHandleFxn fpGetHandle;
    RM_PluginHandleFxn fpFreeHandle;
    RM_PluginAcquireFxn fpAcquire;
    RM_PluginHandleFxn fpRelease;
    RM_PluginUpdateFxn fpUpdateRequest;
    RM_PluginDeInitFxn fpDeInit;
};
// The generic registration, then `ops` whatever it returned; its status.
RM_STATUS register_single(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface, const SingleOps& ops);

// The operations of a plug-in with constraint objects over the record `R`,
// locked with the mutex in `*M`.
template <const Kind* K, RM_ResPowerRecord* R, void** M>
struct Constrained {
    static RM_STATUS get(RM_ClientHandle* c, uint32_t d, RM_ClientConfig* cfg, RM_ResourceParams* rp,
                         RM_ResourceHandle* h) {
        return constrained_get_handle(*K, R, *M, c, d, cfg, rp, h);
    }
    static RM_STATUS free(RM_ClientHandle* c, RM_ResourceHandle* h) { return constrained_free_handle(*K, R, *M, c, h); }
    static RM_STATUS update(RM_ClientHandle* c, RM_ResourceHandle* h, RM_ResUpdateParam* u) {
        return constrained_update(*K, R, *M, c, h, u);
    }
    static RM_STATUS reg(RM_RESOURCE_ID id, RM_PluginInterface* intf, RM_PluginDeInitFxn deinit) {
        return register_single(id, intf, SingleOps{get, free, checked_acquire, checked_release, update, deinit});
    }
};

// The ten slots of a plug-in without the generic machinery (processor
// performance, L3 bus): query, notifications and spare answer 0.
void fill_sharable(RM_PluginInterface* pPluginInterface, RM_PluginGetHandleFxn fpGetHandle,
                   RM_PluginHandleFxn fpFreeHandle, RM_PluginAcquireFxn fpAcquire, RM_PluginHandleFxn fpRelease,
                   RM_PluginUpdateFxn fpUpdateRequest, RM_PluginDeInitFxn fpDeInit);

// Deletes the mutex in *phMutex, if any, and clears it.
void delete_mutex(void** phMutex);
}  // namespace rm_res

extern "C" void RM_PluginPower_TestReset(void);
