// Multiple-instance resources: per resource id an array of instances, each
// a single-holder resource whose holder keeps the instance's mutex from its
// acquire to its release (so acquire and release of one handle come from
// one task, and a second acquirer waits without limit).
//
// The slots, flags and waiting lists change under the shared mutex of this
// machinery, never held across the instance-mutex wait or a callback. As
// for the single-holder resources, the registration count is the number of
// resources with an array, so teardown balances registration.
//
// The instance mutex can be entered again by the task that holds it: an
// acquire that gets it while the instance is marked held comes from the
// holder's own task (another client of it). Such an acquire gives its level
// back when it is refused, and when it pre-empts it gives back the level of
// the holder it displaced, so the mutex is held once per effective holder.
#include "rm_plugin_util.h"

#include <string.h>

#include "rm_plugin_priv.h"
#include "rm_trace.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "rm_plugin_util/src/rm_plugin_multiple_nonsharable"

namespace {

using namespace rm_plugin;

struct MultiRow {
    RM_RESOURCE_ID eResourceId;
    uint32_t nInstances;
    RM_MultiPluginInstance* pInstances;
};

MultiRow g_table[] = {
    {RM_RESOURCE_SDMA, 8, nullptr}, {RM_RESOURCE_I2C, 4, nullptr}, {RM_RESOURCE_GPTIMER, 4, nullptr},
    {RM_RESOURCE_GPIO, 8, nullptr}, {RM_RESOURCE_END, 0, nullptr},
};

void* g_hMultiMutex;
uint32_t g_nMultiRegistered;  // resources with an array

MultiRow* find_row(RM_RESOURCE_ID id) {
    for (MultiRow* row = g_table; row->eResourceId != RM_RESOURCE_END; ++row)
        if (row->eResourceId == id) return row;
    return nullptr;
}

// The handle's instance, NULL when the resource has no array or the number
// is out of range.
RM_MultiPluginInstance* instance_of(RM_RESOURCE_ID id, uint32_t nInstance) {
    MultiRow* row = find_row(id);
    if (!row || !row->pInstances || nInstance >= row->nInstances) return nullptr;
    return &row->pInstances[nInstance];
}

RM_STATUS query_none(RM_ClientHandle*, RM_ResourceHandle*, void*) { return RM_STATUS_SUCCESS; }
RM_STATUS update_none(RM_ClientHandle*, RM_ResourceHandle*, RM_ResUpdateParam*) { return RM_STATUS_SUCCESS; }
RM_STATUS spare_none(void) { return RM_STATUS_SUCCESS; }

void take(RM_MultiPluginInstance* in, RM_ClientHandle* hClient, RM_ResourceHandle* hResource,
          RM_ResourceStatus* pResourceStatus) {
    hResource->bAcquired = 1;
    in->bAvailable = 0;
    if (pResourceStatus) pResourceStatus->bHolderChanged = in->hLastHolder != hClient ? 1 : 0;
    in->hLastHolder = hClient;
}

void free_array(RM_MultiPluginInstance* a, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (a[i].hMutex) VKMM_OSAL_DeleteMutex(a[i].hMutex);
    memset(a, 0, n * sizeof *a);
    VKMM_OSAL_Free(a);
}

// Finds the handle's instance and checks its pair, under the shared mutex.
RM_STATUS locate(RM_ClientHandle* hClient, RM_ResourceHandle* hResource, RM_MultiPluginInstance** pIn) {
    *pIn = nullptr;
    if (!hResource) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    RM_MultiPluginInstance* in = instance_of(hResource->eResourceId, hResource->nInstance);
    if (!in) return RM_STATUS_ERROR;
    if (find_pair(in->tClients, hClient, hResource) < 0) return RM_STATUS_ERROR_CLIENT_NOT_FOUND;
    *pIn = in;
    return RM_STATUS_SUCCESS;
}

} // namespace

extern "C" {

RM_STATUS RM_MultiPlugin_Init(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pInterface) {
    MultiRow* row = find_row(eResourceId);
    if (!row) return RM_STATUS_ERROR_NOT_REGISTERED_RESOURCE;
    if (!pInterface) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    if (!ensure_mutex(&g_hMultiMutex)) {
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Failed to create mutex");
        return RM_STATUS_ERROR_INSUFFICIENT_MEMORY;
    }
    {
        Hold lock(g_hMultiMutex);
        if (!row->pInstances) {
            uint32_t bytes = row->nInstances * (uint32_t)sizeof(RM_MultiPluginInstance);
            auto* a = static_cast<RM_MultiPluginInstance*>(VKMM_OSAL_Malloc(bytes, 1, 0, 0, nullptr));
            if (!a) return RM_STATUS_ERROR_INSUFFICIENT_MEMORY;
            memset(a, 0, bytes);
            for (uint32_t i = 0; i < row->nInstances; ++i) {
                if (VKMM_OSAL_CreateMutex(&a[i].hMutex) != VKMM_OSAL_ERR_NONE || !a[i].hMutex) {
                    a[i].hMutex = nullptr;
                    free_array(a, row->nInstances);
                    return RM_STATUS_ERROR_INSUFFICIENT_MEMORY;
                }
                a[i].bAvailable = 1;
            }
            row->pInstances = a;
            ++g_nMultiRegistered;
        }
    }
    pInterface->fpQuery = query_none;
    pInterface->fpGetHandle = RM_MultiPlugin_GetHandle;
    pInterface->fpFreeHandle = RM_MultiPlugin_FreeHandle;
    pInterface->fpAcquire = RM_MultiPlugin_Acquire;
    pInterface->fpRelease = RM_MultiPlugin_Release;
    pInterface->fpUpdateRequest = update_none;
    pInterface->fpRegisterNotify = RM_MultiPlugin_RegisterNotify;
    pInterface->fpUnregisterNotify = RM_MultiPlugin_UnregisterNotify;
    pInterface->fpSpare = spare_none;
    pInterface->fpDeInit = RM_MultiPlugin_DeInit;
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_MultiPlugin_DeInit(RM_RESOURCE_ID eResourceId) {
    MultiRow* row = find_row(eResourceId);
    if (row && row->pInstances) {
        RM_MultiPluginInstance* a = row->pInstances;
        row->pInstances = nullptr;
        free_array(a, row->nInstances);
        --g_nMultiRegistered;
    }
    if (g_nMultiRegistered == 0 && g_hMultiMutex) {
        VKMM_OSAL_DeleteMutex(g_hMultiMutex);
        g_hMultiMutex = nullptr;
    }
    return RM_STATUS_SUCCESS;
}

uint32_t RM_MultiPlugin_GetMaxInstances(RM_RESOURCE_ID eResourceId) {
    MultiRow* row = find_row(eResourceId);
    return row ? row->nInstances : 0;
}

RM_MultiPluginInstance* RM_MultiPlugin_GetData(RM_RESOURCE_ID eResourceId) {
    MultiRow* row = find_row(eResourceId);
    return row ? row->pInstances : nullptr;
}

void RM_MultiPlugin_SetData(RM_RESOURCE_ID eResourceId, RM_MultiPluginInstance* pInstances) {
    MultiRow* row = find_row(eResourceId);
    if (row) row->pInstances = pInstances;
}

RM_STATUS RM_MultiPlugin_GetHandle(RM_ClientHandle* hClient, uint32_t nClientData, RM_ClientConfig* pClientConfig,
                                   RM_ResourceParams* pResourceParams, RM_ResourceHandle* hResource) {
    (void)nClientData;
    if (!pClientConfig || !pResourceParams || !hResource) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    Hold lock(g_hMultiMutex);
    MultiRow* row = find_row(pClientConfig->eResourceId);
    if (!row || !row->pInstances) return RM_STATUS_ERROR;
    uint32_t nInstance = (uint32_t)(uintptr_t)pClientConfig->pExtResourceParams;
    // The resource has exactly its table's number of instances.
    if (nInstance >= row->nInstances) return RM_STATUS_ERROR_CONFIG_NOT_SUPPORTED;
    RM_MultiPluginInstance* in = &row->pInstances[nInstance];
    if (has_client(in->tClients, hClient)) return RM_STATUS_ERROR_CLIENT_ALREADY_REGISTERED;
    int32_t slot = free_slot(in->tClients);
    if (slot < 0) return RM_STATUS_ERROR_MAX_CLIENTS_REGISTERED;
    in->tClients[slot].hClient = hClient;
    in->tClients[slot].hResource = hResource;
    fill_handle(hResource, hClient, pClientConfig, pResourceParams);
    hResource->nInstance = nInstance;
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_MultiPlugin_FreeHandle(RM_ClientHandle* hClient, RM_ResourceHandle* hResource) {
    Hold lock(g_hMultiMutex);
    RM_MultiPluginInstance* in;
    RM_STATUS status = locate(hClient, hResource, &in);
    if (status != RM_STATUS_SUCCESS) return status;
    if (hResource->bAcquired) return RM_STATUS_ERROR_FREE_WHILE_ACQUIRED;
    int32_t slot = find_pair(in->tClients, hClient, hResource);
    in->tClients[slot].hClient = nullptr;
    in->tClients[slot].hResource = nullptr;
    remove_all_waits(in->hWaiting, &in->nWaiting, hResource);
    hResource->bRegistered = 0;
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_MultiPlugin_Acquire(RM_ClientHandle* hClient, RM_ResourceHandle* hResource,
                                 RM_ResourceStatus* pResourceStatus) {
    void* hInstanceMutex;
    {
        Hold lock(g_hMultiMutex);
        RM_MultiPluginInstance* in;
        RM_STATUS status = locate(hClient, hResource, &in);
        if (status != RM_STATUS_SUCCESS) return status;
        if (hResource->bAcquired) return RM_STATUS_ERROR_ALREADY_ACQUIRED;
        hInstanceMutex = in->hMutex;
    }
    if (VKMM_OSAL_ObtainMutex(hInstanceMutex, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE)
        return RM_STATUS_ERROR_LOCK_FAILED;

    Callback preempted;
    {
        Hold lock(g_hMultiMutex);
        RM_MultiPluginInstance* in;
        if (locate(hClient, hResource, &in) != RM_STATUS_SUCCESS) {
            VKMM_OSAL_ReleaseMutex(hInstanceMutex);
            return RM_STATUS_ERROR;
        }
        if (in->bAvailable) {
            take(in, hClient, hResource, pResourceStatus);
            return RM_STATUS_SUCCESS;
        }
        RM_ResourceHandle* holder = other_holder(in->tClients, hResource);
        VKMM_OSAL_ReleaseMutex(hInstanceMutex);  // the refused one's level, or the displaced holder's
        if (!holder || hResource->nPriority <= holder->nPriority) return RM_STATUS_ERROR;
        holder->bAcquired = 0;
        preempted.set(holder, RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT);
        take(in, hClient, hResource, pResourceStatus);
    }
    preempted.call();
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_MultiPlugin_Release(RM_ClientHandle* hClient, RM_ResourceHandle* hResource) {
    Callback offer;
    void* hInstanceMutex;
    {
        Hold lock(g_hMultiMutex);
        RM_MultiPluginInstance* in;
        RM_STATUS status = locate(hClient, hResource, &in);
        if (status != RM_STATUS_SUCCESS) return status;
        if (!hResource->bAcquired) return RM_STATUS_ERROR_RESOURCE_NOT_ACQUIRED;
        hResource->bAcquired = 0;
        in->bAvailable = 1;
        hInstanceMutex = in->hMutex;
        if (in->nWaiting != 0) {
            RM_ResourceHandle* waiter = best_waiter(in->hWaiting);
            if (waiter) offer.set(waiter, RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE);
        }
    }
    if (VKMM_OSAL_ReleaseMutex(hInstanceMutex) != VKMM_OSAL_ERR_NONE) return RM_STATUS_ERROR_LOCK_FAILED;
    offer.call();
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_MultiPlugin_RegisterNotify(RM_ClientHandle* hClient, RM_ResourceHandle* hResource) {
    Hold lock(g_hMultiMutex);
    RM_MultiPluginInstance* in;
    RM_STATUS status = locate(hClient, hResource, &in);
    if (status != RM_STATUS_SUCCESS) return status;
    if (hResource->bAcquired) return RM_STATUS_ERROR_NOTIFY_WHILE_ACQUIRED;
    return add_waiter(in->hWaiting, &in->nWaiting, hResource);
}

RM_STATUS RM_MultiPlugin_UnregisterNotify(RM_ClientHandle* hClient, RM_ResourceHandle* hResource) {
    Hold lock(g_hMultiMutex);
    RM_MultiPluginInstance* in;
    RM_STATUS status = locate(hClient, hResource, &in);
    if (status != RM_STATUS_SUCCESS) return status;
    if (hResource->bAcquired) return RM_STATUS_ERROR_NOTIFY_WHILE_ACQUIRED;
    return remove_waiter(in->hWaiting, &in->nWaiting, hResource);
}

// Used by RM_PluginUtil_TestReset.
void RM_MultiPlugin_TestReset(void) {
    for (MultiRow* row = g_table; row->eResourceId != RM_RESOURCE_END; ++row) row->pInstances = nullptr;
    g_hMultiMutex = nullptr;
    g_nMultiRegistered = 0;
}

} // extern "C"
