// Single-holder resources: one holder at a time, a counting semaphore that
// holds one unit exactly while the resource is available (an acquirer waits
// on it for the resource's time-out), a waiting list of 20 handles, and a
// release that calls the best waiter back.
//
// The slots, flags and waiting list of every single-holder resource change
// under the shared mutex, which is never held across the semaphore wait or
// a client callback. The shared mutex lives while any resource has its
// data: the registration count is the number of resources with data, so an
// RM_DeInit that tears every row down balances whatever the registrations.
#include "rm_plugin_util.h"

#include <string.h>

#include "rm_plugin_priv.h"
#include "rm_trace.h"
#include "vkmm_osal.h"

// Serves every resource that has a row in one table, with one set of functions that find their
// data by the handle's resource id. RM_SinglePlugin_Init creates a row's data and fills the
// interface; a client then gets a handle, acquires, releases and frees it, and may register for a
// callback in between. Ownership is kept twice, as the semaphore's unit and as flags under the
// mutex, and the order in which the two change is what keeps them in step. The row's data is
// looked up again each time the mutex is taken.
#define VKMM_OSAL_TRACE_FILE "rm_plugin_util/src/rm_plugin_single_nonsharable"

namespace {

using namespace rm_plugin;

// A null pData means that the resource is not registered; the client functions then answer
// RM_STATUS_ERROR.
struct SingleRow {
    RM_RESOURCE_ID eResourceId;
    uint32_t nTimeoutMs;
    RM_SinglePluginData* pData;
};

// As a semaphore time-out this makes the acquirer wait until a unit comes. Only MVXHD and SL2 have
// a limit, 1000 ms each.
constexpr uint32_t kForEver = VKMM_OSAL_SUSPEND;

// Rows are matched by id, so their order is free, but a row placed after RM_RESOURCE_END would not
// be found.
SingleRow g_table[] = {
    {RM_RESOURCE_MVXHD, 1000, nullptr}, {RM_RESOURCE_SL2, 1000, nullptr},   {RM_RESOURCE_RES7, kForEver, nullptr},
    {RM_RESOURCE_ISS, kForEver, nullptr}, {RM_RESOURCE_FD, kForEver, nullptr}, {RM_RESOURCE_RES8, kForEver, nullptr},
    {RM_RESOURCE_RES9, kForEver, nullptr}, {RM_RESOURCE_RES10, kForEver, nullptr},
    {RM_RESOURCE_RES11, kForEver, nullptr}, {RM_RESOURCE_RES12, kForEver, nullptr},
    {RM_RESOURCE_RES13, kForEver, nullptr}, {RM_RESOURCE_RES14, kForEver, nullptr},
    {RM_RESOURCE_RES15, kForEver, nullptr}, {RM_RESOURCE_RES16, kForEver, nullptr},
    {RM_RESOURCE_RES17, kForEver, nullptr}, {RM_RESOURCE_RES18, kForEver, nullptr},
    {RM_RESOURCE_RES19, kForEver, nullptr}, {RM_RESOURCE_RES20, kForEver, nullptr},
    {RM_RESOURCE_RES21, kForEver, nullptr}, {RM_RESOURCE_RES22, kForEver, nullptr},
    {RM_RESOURCE_RES23, kForEver, nullptr}, {RM_RESOURCE_RES24, kForEver, nullptr},
    {RM_RESOURCE_SENSOR1, kForEver, nullptr}, {RM_RESOURCE_SENSOR2, kForEver, nullptr},
    {RM_RESOURCE_SENSOR3, kForEver, nullptr}, {RM_RESOURCE_END, 0, nullptr},
};

// Created by the first registration and deleted with the last row. While it is null a Hold takes
// nothing, and the functions go on to find no data.
void* g_hSingleMutex;
uint32_t g_nSingleRegistered;  // resources with data

SingleRow* find_row(RM_RESOURCE_ID id) {
    for (SingleRow* row = g_table; row->eResourceId != RM_RESOURCE_END; ++row)
        if (row->eResourceId == id) return row;
    return nullptr;
}

// These fill interface entries that have no work to do here, so that a call through them succeeds
// instead of meeting a null pointer.
RM_STATUS query_none(RM_ClientHandle*, RM_ResourceHandle*, void*) { return RM_STATUS_SUCCESS; }
RM_STATUS update_none(RM_ClientHandle*, RM_ResourceHandle*, RM_ResUpdateParam*) { return RM_STATUS_SUCCESS; }
RM_STATUS spare_none(void) { return RM_STATUS_SUCCESS; }

// Takes the resource for the requester.
void take(RM_SinglePluginData* d, RM_ClientHandle* hClient, RM_ResourceHandle* hResource,
          RM_ResourceStatus* pResourceStatus) {
    // The caller must hold the shared mutex and have obtained the semaphore's unit, which stays
    // taken until the release.
    hResource->bAcquired = 1;
    d->bAvailable = 0;
    // Compares clients, not handles, and must come before the store below. The last holder
    // outlives a release: A after A reports 0, B after A reports 1, and the very first acquire
    // reports 1 because the field starts as null.
    if (pResourceStatus) pResourceStatus->bHolderChanged = d->hLastHolder != hClient ? 1 : 0;
    d->hLastHolder = hClient;
}

} // namespace

extern "C" {

// May be called again for the same resource: the existing data, with its clients and holder, is
// kept and only the interface is filled anew.
RM_STATUS RM_SinglePlugin_Init(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pInterface) {
    SingleRow* row = find_row(eResourceId);
    int32_t nResIndex = row ? (int32_t)(row - g_table) : -1;
    if (nResIndex == -1) {
        RM_TRACE_FAILED_CHECK((nResIndex != -1));
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Bad Resource Name");
        return RM_STATUS_ERROR_NOT_REGISTERED_RESOURCE;
    }
    if (!pInterface) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    // The mutex has to exist before the Hold below, since a Hold on null would let two
    // registrations create the data at once.
    if (!ensure_mutex(&g_hSingleMutex)) {
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Failed to create mutex");
        return RM_STATUS_ERROR_INSUFFICIENT_MEMORY;
    }
    {
        Hold lock(g_hSingleMutex);
        if (!row->pData) {
            auto* d = static_cast<RM_SinglePluginData*>(VKMM_OSAL_Malloc(sizeof(RM_SinglePluginData), 1, 0, 0, nullptr));
            if (!d) return RM_STATUS_ERROR_INSUFFICIENT_MEMORY;
            // Zeroes make each client slot and waiting entry empty, which is what free_slot and
            // add_waiter look for.
            memset(d, 0, sizeof *d);
            // One unit at the start matches bAvailable = 1 below; the two must agree from the
            // beginning.
            if (VKMM_OSAL_CreateSemaphore(&d->hSemaphore, 1) != VKMM_OSAL_ERR_NONE || !d->hSemaphore) {
                VKMM_OSAL_Free(d);
                return RM_STATUS_ERROR_INSUFFICIENT_MEMORY;
            }
            d->bAvailable = 1;
            d->nTimeoutMs = row->nTimeoutMs;
            // The row gets its data only once it is complete. After a failure above, the pointer
            // is still null and the count unchanged, so a later call can try again.
            row->pData = d;
            ++g_nSingleRegistered;
        }
    }
    pInterface->fpQuery = query_none;
    pInterface->fpGetHandle = RM_SinglePlugin_GetHandle;
    pInterface->fpFreeHandle = RM_SinglePlugin_FreeHandle;
    pInterface->fpAcquire = RM_SinglePlugin_Acquire;
    pInterface->fpRelease = RM_SinglePlugin_Release;
    pInterface->fpUpdateRequest = update_none;
    pInterface->fpRegisterNotify = RM_SinglePlugin_RegisterNotify;
    pInterface->fpUnregisterNotify = RM_SinglePlugin_UnregisterNotify;
    pInterface->fpSpare = spare_none;
    pInterface->fpDeInit = RM_SinglePlugin_DeInit;
    return RM_STATUS_SUCCESS;
}

// Succeeds for an unknown id or a row without data too. The count drops only where data existed:
// with two resources registered, a walk over all rows takes it from 2 to 1 to 0, and the other
// rows leave it alone.
RM_STATUS RM_SinglePlugin_DeInit(RM_RESOURCE_ID eResourceId) {
    SingleRow* row = find_row(eResourceId);
    if (row && row->pData) {
        RM_SinglePluginData* d = row->pData;
        // Cleared before the block is freed, so that a look-up gives null and not a stale pointer.
        row->pData = nullptr;
        if (d->hSemaphore) VKMM_OSAL_DeleteSemaphore(d->hSemaphore);
        memset(d, 0, sizeof *d);
        VKMM_OSAL_Free(d);
        --g_nSingleRegistered;
    }
    // A mutex left by a registration that failed goes with the last row too.
    if (g_nSingleRegistered == 0 && g_hSingleMutex) {
        VKMM_OSAL_DeleteMutex(g_hSingleMutex);
        g_hSingleMutex = nullptr;
    }
    return RM_STATUS_SUCCESS;
}

// Takes no lock itself; the client functions below call it with the shared mutex already held.
RM_SinglePluginData* RM_SinglePlugin_GetData(RM_RESOURCE_ID eResourceId) {
    SingleRow* row = find_row(eResourceId);
    return row ? row->pData : nullptr;
}

void RM_SinglePlugin_SetData(RM_RESOURCE_ID eResourceId, RM_SinglePluginData* pData) {
    SingleRow* row = find_row(eResourceId);
    if (row) row->pData = pData;
}

RM_STATUS RM_SinglePlugin_GetHandle(RM_ClientHandle* hClient, uint32_t nClientData, RM_ClientConfig* pClientConfig,
                                    RM_ResourceParams* pResourceParams, RM_ResourceHandle* hResource) {
    (void)nClientData;
    if (!pClientConfig || !pResourceParams || !hResource) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    Hold lock(g_hSingleMutex);
    RM_SinglePluginData* d = RM_SinglePlugin_GetData(pClientConfig->eResourceId);
    if (!d) return RM_STATUS_ERROR;
    // A client may have one handle per resource. A null client is turned away as well: it equals
    // the null in an empty slot, and with no empty slot left the next check refuses it.
    if (has_client(d->tClients, hClient)) return RM_STATUS_ERROR_CLIENT_ALREADY_REGISTERED;
    int32_t slot = free_slot(d->tClients);
    if (slot < 0) return RM_STATUS_ERROR_MAX_CLIENTS_REGISTERED;
    d->tClients[slot].hClient = hClient;
    d->tClients[slot].hResource = hResource;
    fill_handle(hResource, hClient, pClientConfig, pResourceParams);
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_SinglePlugin_FreeHandle(RM_ClientHandle* hClient, RM_ResourceHandle* hResource) {
    if (!hResource) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    Hold lock(g_hSingleMutex);
    RM_SinglePluginData* d = RM_SinglePlugin_GetData(hResource->eResourceId);
    if (!d) return RM_STATUS_ERROR;
    int32_t slot = find_pair(d->tClients, hClient, hResource);
    if (slot < 0) return RM_STATUS_ERROR_CLIENT_NOT_FOUND;
    // The slot has to stay while the resource is held, because the release looks for this pair and
    // could not return the unit without it.
    if (hResource->bAcquired) return RM_STATUS_ERROR_FREE_WHILE_ACQUIRED;
    d->tClients[slot].hClient = nullptr;
    d->tClients[slot].hResource = nullptr;
    // One handle can stand on the list several times, since add_waiter does not look for
    // duplicates.
    remove_all_waits(d->hWaiting, &d->nWaiting, hResource);
    hResource->bRegistered = 0;
    return RM_STATUS_SUCCESS;
}

// Works in three steps: check under the mutex, wait for the unit without it, then take the mutex
// again and record the new holder.
RM_STATUS RM_SinglePlugin_Acquire(RM_ClientHandle* hClient, RM_ResourceHandle* hResource,
                                  RM_ResourceStatus* pResourceStatus) {
    if (!hResource) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    void* hSemaphore;
    uint32_t nTimeoutMs;
    {
        Hold lock(g_hSingleMutex);
        RM_SinglePluginData* d = RM_SinglePlugin_GetData(hResource->eResourceId);
        if (!d) return RM_STATUS_ERROR;
        if (find_pair(d->tClients, hClient, hResource) < 0) return RM_STATUS_ERROR_CLIENT_NOT_FOUND;
        // Waiting for a resource one holds oneself would never end.
        if (hResource->bAcquired) return RM_STATUS_ERROR_ALREADY_ACQUIRED;
        // Copied out because the wait below runs without the mutex.
        hSemaphore = d->hSemaphore;
        nTimeoutMs = d->nTimeoutMs;
    }
    // The mutex must be free here: the holder's release needs it before it can give the unit back,
    // so waiting with it held would block both. Any failure of the wait, not just a time-out, ends
    // in the same status.
    if (VKMM_OSAL_ObtainSemaphore(hSemaphore, nTimeoutMs) != VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_TRACE_WAR(RM_TRACE_GRP, "[RM]: Acquire for resource id::%d failed or timeout with %u ms",
                            (int)hResource->eResourceId, (unsigned)nTimeoutMs);
        return RM_STATUS_ERROR_ACQUIRE_TIMEOUT;
    }

    Callback preempted;
    {
        Hold lock(g_hSingleMutex);
        // Looked up afresh, as the resource may have been torn down during the wait.
        RM_SinglePluginData* d = RM_SinglePlugin_GetData(hResource->eResourceId);
        if (!d) return RM_STATUS_ERROR;
        if (d->bAvailable) {
            take(d, hClient, hResource, pResourceStatus);
            return RM_STATUS_SUCCESS;
        }
        // The unit was there while the resource is marked held, which the
        // release below never lets happen; settle it without ever leaving
        // two holders or a second unit.
        RM_ResourceHandle* holder = other_holder(d->tClients, hResource);
        // An equal priority does not displace the holder: 3 against 3 is refused, 7 against 3
        // takes over. On refusal the unit obtained above goes back.
        if (!holder || hResource->nPriority <= holder->nPriority) {
            VKMM_OSAL_ReleaseSemaphore(hSemaphore);
            return RM_STATUS_ERROR;
        }
        // With its flag cleared, the old holder's own release is refused and cannot add a second
        // unit.
        holder->bAcquired = 0;
        preempted.set(holder, RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT);
        take(d, hClient, hResource, pResourceStatus);
    }
    preempted.call();
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_SinglePlugin_Release(RM_ClientHandle* hClient, RM_ResourceHandle* hResource) {
    if (!hResource) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    Callback offer;
    void* hSemaphore;
    {
        Hold lock(g_hSingleMutex);
        RM_SinglePluginData* d = RM_SinglePlugin_GetData(hResource->eResourceId);
        if (!d) return RM_STATUS_ERROR;
        if (find_pair(d->tClients, hClient, hResource) < 0) return RM_STATUS_ERROR_CLIENT_NOT_FOUND;
        if (!hResource->bAcquired) return RM_STATUS_ERROR_RESOURCE_NOT_ACQUIRED;
        hResource->bAcquired = 0;
        // Nobody can take the resource yet, since an acquirer needs the unit that is returned
        // further down.
        d->bAvailable = 1;
        hSemaphore = d->hSemaphore;
        if (d->nWaiting != 0) {
            RM_ResourceHandle* waiter = best_waiter(d->hWaiting);
            // The waiter stays on the list and nothing is reserved for it. It is considered again
            // at each release until it unregisters or its handle is freed.
            if (waiter) offer.set(waiter, RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE);
        }
    }
    // Comes after the flags, so that an acquirer woken by the unit finds bAvailable set, and
    // before the callback, so that the waiter finds a unit if it acquires from there. If it fails,
    // no callback is made.
    if (VKMM_OSAL_ReleaseSemaphore(hSemaphore) != VKMM_OSAL_ERR_NONE) return RM_STATUS_ERROR_LOCK_FAILED;
    offer.call();
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_SinglePlugin_RegisterNotify(RM_ClientHandle* hClient, RM_ResourceHandle* hResource) {
    if (!hResource) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    Hold lock(g_hSingleMutex);
    RM_SinglePluginData* d = RM_SinglePlugin_GetData(hResource->eResourceId);
    if (!d) return RM_STATUS_ERROR;
    if (find_pair(d->tClients, hClient, hResource) < 0) return RM_STATUS_ERROR_CLIENT_NOT_FOUND;
    if (hResource->bAcquired) return RM_STATUS_ERROR_NOTIFY_WHILE_ACQUIRED;
    // Whether the resource is free right now is not looked at; the callback comes with a later
    // release. A full list gives RM_STATUS_ERROR_MAX_WAITERS_REGISTERED.
    return add_waiter(d->hWaiting, &d->nWaiting, hResource);
}

RM_STATUS RM_SinglePlugin_UnregisterNotify(RM_ClientHandle* hClient, RM_ResourceHandle* hResource) {
    if (!hResource) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    Hold lock(g_hSingleMutex);
    RM_SinglePluginData* d = RM_SinglePlugin_GetData(hResource->eResourceId);
    if (!d) return RM_STATUS_ERROR;
    if (find_pair(d->tClients, hClient, hResource) < 0) return RM_STATUS_ERROR_CLIENT_NOT_FOUND;
    if (hResource->bAcquired) return RM_STATUS_ERROR_NOTIFY_WHILE_ACQUIRED;
    // Removes one entry per call, so a handle registered twice has to be unregistered twice.
    return remove_waiter(d->hWaiting, &d->nWaiting, hResource);
}

// Used by RM_PluginUtil_TestReset.
void RM_SinglePlugin_TestReset(void) {
    // Only forgets the pointers; giving memory and kernel objects back is the work of
    // RM_SinglePlugin_DeInit.
    for (SingleRow* row = g_table; row->eResourceId != RM_RESOURCE_END; ++row) row->pData = nullptr;
    g_hSingleMutex = nullptr;
    g_nSingleRegistered = 0;
}

} // extern "C"
