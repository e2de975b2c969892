// Resource id 0: a budget of 0x4000000 bytes that up to 20 handles draw on.
// A handle asks for its size at get-handle (the client configuration's
// resource word); acquire takes that size when it fits in what is left and
// refuses at once otherwise, never waiting; release gives it back and calls
// the best waiter back.
//
// No operation makes a kernel call between its first look at the block and
// its last change to it (traces and callbacks come after), so on the one
// processor the operations of several tasks do not interleave.
#include "rm_plugin_util.h"

#include <string.h>

#include "rm_plugin_priv.h"
#include "rm_trace.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "rm_plugin_util/src/rm_plugin_budget"

namespace {

using namespace rm_plugin;

RM_BudgetPluginBlock g_block = {nullptr, 0, nullptr, RM_BUDGET_BYTES, 1, {}, {}};

void reset_block() {
    g_block.hLastHolder = nullptr;
    g_block.nReserved = 0;
    g_block.pClients = nullptr;
    g_block.nBudget = RM_BUDGET_BYTES;
    g_block.bAvailable = 1;
    memset(g_block.hWaiting, 0, sizeof g_block.hWaiting);
    memset(g_block.tRecords, 0, sizeof g_block.tRecords);
}

RM_STATUS query_none(RM_ClientHandle*, RM_ResourceHandle*, void*) { return RM_STATUS_SUCCESS; }
RM_STATUS spare_none(void) { return RM_STATUS_SUCCESS; }

// The slot of the pair, after the block and argument checks.
RM_STATUS locate(RM_ClientHandle* hClient, RM_ResourceHandle* hResource, int32_t* pSlot) {
    if (!hResource) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    if (!g_block.pClients) return RM_STATUS_ERROR;
    *pSlot = find_pair(g_block.pClients, hClient, hResource);
    return *pSlot < 0 ? RM_STATUS_ERROR_CLIENT_NOT_FOUND : RM_STATUS_SUCCESS;
}

RM_STATUS Budget_GetHandle(RM_ClientHandle* hClient, uint32_t, RM_ClientConfig* pClientConfig,
                           RM_ResourceParams* pResourceParams, RM_ResourceHandle* hResource) {
    if (!pClientConfig || !pResourceParams || !hResource) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    if (!g_block.pClients) return RM_STATUS_ERROR;
    uint32_t nSize = (uint32_t)(uintptr_t)pClientConfig->pExtResourceParams;
    // A size beyond the whole budget could never be granted.
    if (nSize > RM_BUDGET_BYTES) return RM_STATUS_ERROR_CONFIG_NOT_SUPPORTED;
    if (has_client(g_block.pClients, hClient)) return RM_STATUS_ERROR_CLIENT_ALREADY_REGISTERED;
    int32_t slot = free_slot(g_block.pClients);
    if (slot < 0) return RM_STATUS_ERROR_MAX_CLIENTS_REGISTERED;
    g_block.pClients[slot].hClient = hClient;
    g_block.pClients[slot].hResource = hResource;
    g_block.tRecords[slot].hResource = hResource;
    g_block.tRecords[slot].nSize = nSize;
    fill_handle(hResource, hClient, pClientConfig, pResourceParams);
    return RM_STATUS_SUCCESS;
}

RM_STATUS Budget_FreeHandle(RM_ClientHandle* hClient, RM_ResourceHandle* hResource) {
    int32_t slot;
    RM_STATUS status = locate(hClient, hResource, &slot);
    if (status != RM_STATUS_SUCCESS) return status;
    if (hResource->bAcquired) return RM_STATUS_ERROR_FREE_WHILE_ACQUIRED;
    g_block.pClients[slot] = RM_PluginClientSlot{};
    g_block.tRecords[slot] = RM_BudgetHandleRecord{};
    remove_all_waits(g_block.hWaiting, nullptr, hResource);
    hResource->bRegistered = 0;
    return RM_STATUS_SUCCESS;
}

RM_STATUS Budget_Acquire(RM_ClientHandle* hClient, RM_ResourceHandle* hResource, RM_ResourceStatus* pResourceStatus) {
    int32_t slot;
    RM_STATUS status = locate(hClient, hResource, &slot);
    if (status != RM_STATUS_SUCCESS) return status;
    if (hResource->bAcquired) return RM_STATUS_ERROR_ALREADY_ACQUIRED;
    uint32_t nSize = g_block.tRecords[slot].nSize;
    if (nSize > g_block.nBudget) return RM_STATUS_ERROR;
    g_block.nBudget -= nSize;
    g_block.bAvailable = g_block.nBudget != 0;
    hResource->bAcquired = 1;
    if (pResourceStatus) pResourceStatus->bHolderChanged = g_block.hLastHolder != hClient ? 1 : 0;
    g_block.hLastHolder = hClient;
    return RM_STATUS_SUCCESS;
}

RM_STATUS Budget_Release(RM_ClientHandle* hClient, RM_ResourceHandle* hResource) {
    int32_t slot;
    RM_STATUS status = locate(hClient, hResource, &slot);
    if (status != RM_STATUS_SUCCESS) return status;
    if (!hResource->bAcquired) return RM_STATUS_ERROR_RESOURCE_NOT_ACQUIRED;
    hResource->bAcquired = 0;
    g_block.nBudget += g_block.tRecords[slot].nSize;
    g_block.bAvailable = 1;
    Callback offer;
    if (RM_ResourceHandle* waiter = best_waiter(g_block.hWaiting))
        offer.set(waiter, RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE);
    offer.call();
    return RM_STATUS_SUCCESS;
}

RM_STATUS Budget_RegisterNotify(RM_ClientHandle* hClient, RM_ResourceHandle* hResource) {
    int32_t slot;
    RM_STATUS status = locate(hClient, hResource, &slot);
    if (status != RM_STATUS_SUCCESS) return status;
    if (hResource->bAcquired) return RM_STATUS_ERROR_NOTIFY_WHILE_ACQUIRED;
    return add_waiter(g_block.hWaiting, nullptr, hResource);
}

RM_STATUS Budget_UnregisterNotify(RM_ClientHandle* hClient, RM_ResourceHandle* hResource) {
    int32_t slot;
    RM_STATUS status = locate(hClient, hResource, &slot);
    if (status != RM_STATUS_SUCCESS) return status;
    if (hResource->bAcquired) return RM_STATUS_ERROR_NOTIFY_WHILE_ACQUIRED;
    return remove_waiter(g_block.hWaiting, nullptr, hResource);
}

} // namespace

extern "C" {

const RM_PluginInterface RM_BudgetPluginOps = {
    nullptr,          nullptr,           query_none,     nullptr,        nullptr,
    Budget_GetHandle, Budget_FreeHandle, Budget_Acquire, Budget_Release, nullptr,
    Budget_RegisterNotify, Budget_UnregisterNotify, spare_none, RM_DeInitPlugin_RES0, nullptr,
};

RM_STATUS RM_RegisterPlugin_RES0(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pInterface) {
    if (eResourceId != RM_RESOURCE_RES0) return RM_STATUS_ERROR_NOT_REGISTERED_RESOURCE;
    if (!pInterface) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    if (!g_block.pClients) {
        uint32_t bytes = RM_PLUGIN_MAX_CLIENTS * (uint32_t)sizeof(RM_PluginClientSlot);
        auto* list = static_cast<RM_PluginClientSlot*>(VKMM_OSAL_Malloc(bytes, 1, 0, 0, nullptr));
        if (!list) {
            VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Failed to Allocate Memory");
            return RM_STATUS_ERROR_INSUFFICIENT_MEMORY;
        }
        memset(list, 0, bytes);
        // The allocation may have let another registration in.
        if (g_block.pClients)
            VKMM_OSAL_Free(list);
        else
            g_block.pClients = list;
    }
    *pInterface = RM_BudgetPluginOps;
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_DeInitPlugin_RES0(RM_RESOURCE_ID) {
    RM_PluginClientSlot* list = g_block.pClients;
    reset_block();
    if (list) VKMM_OSAL_Free(list);
    return RM_STATUS_SUCCESS;
}

const RM_BudgetPluginBlock* RM_BudgetPlugin_GetBlock(void) { return &g_block; }

// Used by RM_PluginUtil_TestReset.
void RM_BudgetPlugin_TestReset(void) { reset_block(); }

} // extern "C"
