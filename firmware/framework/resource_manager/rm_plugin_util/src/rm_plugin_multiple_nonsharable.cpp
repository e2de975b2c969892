// Multiple-instance resources: per resource id an array of instances, each
// a single-holder resource with an instance lock that holds one unit
// exactly while the instance has no holder: an acquire takes it (a second
// acquirer from another task waits without limit) and the release gives it
// back. The lock is a semaphore rather than a task-owned mutex: a holder
// keeps an instance across calls that the firmware serves on different
// tasks (a camera opened by one remote-call worker and freed by another
// gives its pins back from the second), and a mutex may only be left by the
// task that entered it.
//
// The slots, flags and waiting lists change under the shared mutex of this
// machinery, never held across the instance-lock wait or a callback. As
// for the single-holder resources, the registration count is the number of
// resources with an array, so teardown balances registration.
//
// An acquire from the task whose acquire holds the instance (another client
// of that task) does not wait for the lock, which only the holder could
// give back: it is refused, or it pre-empts the holder and takes its unit
// over, so the lock is held once per effective holder.
#include "rm_plugin_util.h"

#include <string.h>

#include "rm_plugin_priv.h"
#include "rm_trace.h"
#include "thalos.h"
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
    in->hHolderTask = Thalos_TaskSelf();
}

void free_array(RM_MultiPluginInstance* a, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (a[i].hLock) VKMM_OSAL_DeleteSemaphore(a[i].hLock);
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
                if (VKMM_OSAL_CreateSemaphore(&a[i].hLock, 1) != VKMM_OSAL_ERR_NONE || !a[i].hLock) {
                    a[i].hLock = nullptr;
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
    void* hLock;
    Callback preempted;
    {
        Hold lock(g_hMultiMutex);
        RM_MultiPluginInstance* in;
        RM_STATUS status = locate(hClient, hResource, &in);
        if (status != RM_STATUS_SUCCESS) return status;
        if (hResource->bAcquired) return RM_STATUS_ERROR_ALREADY_ACQUIRED;
        hLock = in->hLock;
        if (!in->bAvailable && in->hHolderTask == Thalos_TaskSelf()) {
            // The holder's own task: waiting would never end.
            RM_ResourceHandle* holder = other_holder(in->tClients, hResource);
            if (!holder || hResource->nPriority <= holder->nPriority) return RM_STATUS_ERROR;
            holder->bAcquired = 0;
            preempted.set(holder, RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT);
            take(in, hClient, hResource, pResourceStatus);
            hLock = nullptr;
        }
    }
    if (!hLock) {
        preempted.call();
        return RM_STATUS_SUCCESS;
    }
    if (VKMM_OSAL_ObtainSemaphore(hLock, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE) return RM_STATUS_ERROR_LOCK_FAILED;

    Hold lock(g_hMultiMutex);
    RM_MultiPluginInstance* in;
    // The unit goes back when the handle went away meanwhile (or, which the
    // lock rules out, the instance still has a holder).
    if (locate(hClient, hResource, &in) != RM_STATUS_SUCCESS || !in->bAvailable) {
        VKMM_OSAL_ReleaseSemaphore(hLock);
        return RM_STATUS_ERROR;
    }
    take(in, hClient, hResource, pResourceStatus);
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_MultiPlugin_Release(RM_ClientHandle* hClient, RM_ResourceHandle* hResource) {
    Callback offer;
    void* hLock;
    {
        Hold lock(g_hMultiMutex);
        RM_MultiPluginInstance* in;
        RM_STATUS status = locate(hClient, hResource, &in);
        if (status != RM_STATUS_SUCCESS) return status;
        if (!hResource->bAcquired) return RM_STATUS_ERROR_RESOURCE_NOT_ACQUIRED;
        hResource->bAcquired = 0;
        in->bAvailable = 1;
        in->hHolderTask = nullptr;
        hLock = in->hLock;
        if (in->nWaiting != 0) {
            RM_ResourceHandle* waiter = best_waiter(in->hWaiting);
            if (waiter) offer.set(waiter, RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE);
        }
    }
    if (VKMM_OSAL_ReleaseSemaphore(hLock) != VKMM_OSAL_ERR_NONE) return RM_STATUS_ERROR_LOCK_FAILED;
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
