// Resource ids 25 to 28: one holder each and no waiting. Acquire grants at
// once when the resource is free, takes it from a holder of lower priority
// (which loses it and is called back), and refuses otherwise; release calls
// the best waiter back. Each id has its own block, made at its first
// registration and found in a table of {id, block} pairs.
//
// No operation makes a kernel call between its first look at the block and
// its last change to it (callbacks come after), so on the one processor the
// operations of several tasks do not interleave.
#include "rm_plugin_util.h"

#include <string.h>

#include "rm_plugin_priv.h"
#include "rm_trace.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "rm_plugin_util/src/rm_plugin_immediate"

namespace {

using namespace rm_plugin;

// Binds one resource id to its block; pBlock stays null until the id is registered and goes back
// to null at teardown.
struct BlockRow {
    RM_RESOURCE_ID eResourceId;
    RM_ImmediatePluginBlock* pBlock;
};

// Each loop over this table stops at the RM_RESOURCE_END row, so that row has to stay last and new
// ids go before it.
BlockRow g_blocks[] = {
    {RM_RESOURCE_RES25, nullptr}, {RM_RESOURCE_RES26, nullptr}, {RM_RESOURCE_RES27, nullptr},
    {RM_RESOURCE_RES28, nullptr}, {RM_RESOURCE_END, nullptr},
};

BlockRow* find_row(RM_RESOURCE_ID id) {
    for (BlockRow* row = g_blocks; row->eResourceId != RM_RESOURCE_END; ++row)
        if (row->eResourceId == id) return row;
    return nullptr;
}

// Null covers two cases alike: an id outside the table, and a listed id that has no block at the
// moment.
RM_ImmediatePluginBlock* block_of(RM_RESOURCE_ID id) {
    BlockRow* row = find_row(id);
    return row ? row->pBlock : nullptr;
}

RM_STATUS query_none(RM_ClientHandle*, RM_ResourceHandle*, void*) { return RM_STATUS_SUCCESS; }
RM_STATUS spare_none(void) { return RM_STATUS_SUCCESS; }

// Both halves of the pair must match, so a client that passes another client's handle is not
// found. The entries here carry extra reserved words and so are not RM_PluginClientSlot arrays.
int32_t find_entry(const RM_ImmediatePluginBlock* b, const RM_ClientHandle* hClient, const RM_ResourceHandle* h) {
    for (uint32_t i = 0; i < RM_PLUGIN_MAX_CLIENTS; ++i)
        if (b->tClients[i].hClient == hClient && b->tClients[i].hResource == h) return (int32_t)i;
    return -1;
}

// Looks at the whole array rather than the first nWaiting entries, so the answer does not depend
// on the list being packed.
bool is_waiting(const RM_ImmediatePluginBlock* b, const RM_ResourceHandle* h) {
    for (uint32_t i = 0; i < RM_PLUGIN_MAX_WAITERS; ++i)
        if (b->hWaiting[i] == h) return true;
    return false;
}

// Common entry check of the operations on an existing handle. The slot is written only once a
// block has been found, so callers may use the outputs only after RM_STATUS_SUCCESS.
RM_STATUS locate(RM_ClientHandle* hClient, RM_ResourceHandle* hResource, RM_ImmediatePluginBlock** pb,
                 int32_t* pSlot) {
    if (!hResource) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    *pb = block_of(hResource->eResourceId);
    if (!*pb) return RM_STATUS_ERROR;
    *pSlot = find_entry(*pb, hClient, hResource);
    return *pSlot < 0 ? RM_STATUS_ERROR_CLIENT_NOT_FOUND : RM_STATUS_SUCCESS;
}

// Gives the client a slot in the id's block and fills the handle, without acquiring anything. A
// client can have one handle per id, but may hold handles of several ids, since each id has its
// own slots.
RM_STATUS Immediate_GetHandle(RM_ClientHandle* hClient, uint32_t, RM_ClientConfig* pClientConfig,
                              RM_ResourceParams* pResourceParams, RM_ResourceHandle* hResource) {
    if (!pClientConfig || !pResourceParams || !hResource) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    RM_ImmediatePluginBlock* b = block_of(pClientConfig->eResourceId);
    if (!b) return RM_STATUS_ERROR;
    int32_t slot = -1;
    // The scan goes on after the first free slot, because the same client may sit behind a gap:
    // with slot 0 freed and the client in slot 3, the answer must be "already registered", not
    // slot 0. A null client matches the first empty slot and gets that answer too.
    for (uint32_t i = 0; i < RM_PLUGIN_MAX_CLIENTS; ++i) {
        if (b->tClients[i].hClient == hClient) return RM_STATUS_ERROR_CLIENT_ALREADY_REGISTERED;
        if (slot < 0 && !b->tClients[i].hClient && !b->tClients[i].hResource) slot = (int32_t)i;
    }
    if (slot < 0) return RM_STATUS_ERROR_MAX_CLIENTS_REGISTERED;
    b->tClients[slot].hClient = hClient;
    b->tClients[slot].hResource = hResource;
    fill_handle(hResource, hClient, pClientConfig, pResourceParams);
    return RM_STATUS_SUCCESS;
}

RM_STATUS Immediate_FreeHandle(RM_ClientHandle* hClient, RM_ResourceHandle* hResource) {
    RM_ImmediatePluginBlock* b;
    int32_t slot;
    RM_STATUS status = locate(hClient, hResource, &b, &slot);
    if (status != RM_STATUS_SUCCESS) return status;
    if (hResource->bAcquired) return RM_STATUS_ERROR_FREE_WHILE_ACQUIRED;
    b->tClients[slot] = RM_ImmediateClientEntry{};
    // Without this a later release could pick the freed handle as best waiter and call it back.
    remove_all_waits(b->hWaiting, &b->nWaiting, hResource);
    hResource->bRegistered = 0;
    return RM_STATUS_SUCCESS;
}

// Grants, pre-empts or refuses without blocking. A pre-empted handle keeps its slot, so its client
// may try again or free it.
RM_STATUS Immediate_Acquire(RM_ClientHandle* hClient, RM_ResourceHandle* hResource,
                            RM_ResourceStatus* pResourceStatus) {
    RM_ImmediatePluginBlock* b;
    int32_t slot;
    RM_STATUS status = locate(hClient, hResource, &b, &slot);
    if (status != RM_STATUS_SUCCESS) return status;
    // A handle on the waiting list is refused like one that already holds the resource;
    // unregistering its notify takes it off the list.
    if (hResource->bAcquired || is_waiting(b, hResource)) return RM_STATUS_ERROR_ALREADY_ACQUIRED;
    Callback preempted;
    if (!b->bAvailable) {
        RM_ResourceHandle* holder = b->hHolder;
        // Only a strictly greater number wins: against a holder of priority 5, a request with 5 is
        // refused and one with 6 takes over.
        if (!holder || hResource->nPriority <= holder->nPriority) return RM_STATUS_ERROR;
        // The holder loses the resource: its later release answers 24.
        holder->bAcquired = 0;
        preempted.set(holder, RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT);
    }
    hResource->bAcquired = 1;
    b->hHolder = hResource;
    b->bAvailable = 0;
    // Compares with the last client that was granted the resource, which a release does not clear.
    // A client that acquires, releases and acquires again reads 0; after another client's turn, or
    // on the first grant of a new block, it reads 1.
    if (pResourceStatus) pResourceStatus->bHolderChanged = b->hLastHolder != hClient ? 1 : 0;
    b->hLastHolder = hClient;
    // Called last, so the pre-empted client's callback already finds the new holder in place.
    preempted.call();
    return RM_STATUS_SUCCESS;
}

RM_STATUS Immediate_Release(RM_ClientHandle* hClient, RM_ResourceHandle* hResource) {
    RM_ImmediatePluginBlock* b;
    int32_t slot;
    RM_STATUS status = locate(hClient, hResource, &b, &slot);
    if (status != RM_STATUS_SUCCESS) return status;
    // This also stops a pre-empted handle from clearing the block of the handle that took over.
    if (!hResource->bAcquired) return RM_STATUS_ERROR_RESOURCE_NOT_ACQUIRED;
    hResource->bAcquired = 0;
    b->hHolder = nullptr;
    b->bAvailable = 1;
    Callback offer;
    if (b->nWaiting != 0)
        if (RM_ResourceHandle* waiter = best_waiter(b->hWaiting))
            offer.set(waiter, RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE);
    // The offer reserves nothing: the resource is already marked free, and whichever handle
    // acquires first gets it.
    offer.call();
    return RM_STATUS_SUCCESS;
}

RM_STATUS Immediate_RegisterNotify(RM_ClientHandle* hClient, RM_ResourceHandle* hResource) {
    RM_ImmediatePluginBlock* b;
    int32_t slot;
    RM_STATUS status = locate(hClient, hResource, &b, &slot);
    if (status != RM_STATUS_SUCCESS) return status;
    // Together with the waiting check in Immediate_Acquire, this keeps a handle from being holder
    // and waiter at once.
    if (hResource->bAcquired) return RM_STATUS_ERROR_NOTIFY_WHILE_ACQUIRED;
    return add_waiter(b->hWaiting, &b->nWaiting, hResource);
}

RM_STATUS Immediate_UnregisterNotify(RM_ClientHandle* hClient, RM_ResourceHandle* hResource) {
    RM_ImmediatePluginBlock* b;
    int32_t slot;
    RM_STATUS status = locate(hClient, hResource, &b, &slot);
    if (status != RM_STATUS_SUCCESS) return status;
    if (hResource->bAcquired) return RM_STATUS_ERROR_NOTIFY_WHILE_ACQUIRED;
    return remove_waiter(b->hWaiting, &b->nWaiting, hResource);
}

} // namespace

extern "C" {

// The initialisers are positional and must follow the field order of RM_PluginInterface.
// Registration copies the whole table, null entries included.
const RM_PluginInterface RM_ImmediatePluginOps = {
    nullptr,
    nullptr,
    query_none,
    nullptr,
    nullptr,
    Immediate_GetHandle,
    Immediate_FreeHandle,
    Immediate_Acquire,
    Immediate_Release,
    nullptr,
    Immediate_RegisterNotify,
    Immediate_UnregisterNotify,
    spare_none,
    RM_DeInitPlugin_RES25to28,
    nullptr,
};

// Registering an id again keeps its block, with its clients, holder and waiters, and only fills
// the interface once more.
RM_STATUS RM_RegisterPlugin_RES25to28(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pInterface) {
    BlockRow* row = find_row(eResourceId);
    if (!row) return RM_STATUS_ERROR_NOT_REGISTERED_RESOURCE;
    if (!pInterface) return RM_STATUS_ERROR_INVALID_PARAMETER_PASSED;
    if (!row->pBlock) {
        auto* b = static_cast<RM_ImmediatePluginBlock*>(
            VKMM_OSAL_Malloc(sizeof(RM_ImmediatePluginBlock), 1, 0, 0, nullptr));
        if (!b) {
            VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Failed to Allocate Memory");
            return RM_STATUS_ERROR_INSUFFICIENT_MEMORY;
        }
        // Zeroing makes all client slots free and the waiting list empty; only the two flags need
        // a value of their own.
        memset(b, 0, sizeof *b);
        b->bValid = 1;
        b->bAvailable = 1;
        // The allocation may have let another registration in.
        if (row->pBlock)
            VKMM_OSAL_Free(b);
        else
            row->pBlock = b;
    }
    *pInterface = RM_ImmediatePluginOps;
    return RM_STATUS_SUCCESS;
}

// Succeeds also for an id that has no block. Handles still registered are not visited; their
// operations answer RM_STATUS_ERROR until the id is registered again, and then
// RM_STATUS_ERROR_CLIENT_NOT_FOUND, as the new block starts empty.
RM_STATUS RM_DeInitPlugin_RES25to28(RM_RESOURCE_ID eResourceId) {
    BlockRow* row = find_row(eResourceId);
    if (row && row->pBlock) {
        RM_ImmediatePluginBlock* b = row->pBlock;
        // Detached before it is wiped and freed, so a lookup from then on finds no block instead
        // of a dying one.
        row->pBlock = nullptr;
        memset(b, 0, sizeof *b);
        VKMM_OSAL_Free(b);
    }
    return RM_STATUS_SUCCESS;
}

// The pointer is to the live block, not a copy, and ends with the id's teardown.
const RM_ImmediatePluginBlock* RM_ImmediatePlugin_GetBlock(RM_RESOURCE_ID eResourceId) {
    return block_of(eResourceId);
}

// Used by RM_PluginUtil_TestReset.
void RM_ImmediatePlugin_TestReset(void) {
    for (BlockRow* row = g_blocks; row->eResourceId != RM_RESOURCE_END; ++row) row->pBlock = nullptr;
}

} // extern "C"
