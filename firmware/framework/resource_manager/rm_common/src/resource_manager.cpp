// The resource manager's front door: the module state made by RM_Init, the
// list of registered clients, the handles a client holds (six at most), and
// the calls that pass a handle's requests to the operations its plug-in put
// into it. The front door owns no per-resource policy.
#include "resource_manager.h"

#include <string.h>

#include "kbx.h"
#include "rm_plugin_util.h"
#include "rm_trace.h"
#include "vkmm_osal.h"

// Keeps one module record, g_rm, whose client list pointer doubles as the initialised flag:
// RM_Init sets it after its pipe, mutexes and task exist, and RM_DeInit clears it again. A caller
// registers to get a slot in that list, then takes handles, and each new handle has its operation
// table filled by the plug-in found in the registry. Acquire, release, update and notify calls go
// through one shared check and then jump straight into that table. Registration and deregistration
// run under the module's mutex, while the plug-in operations are called without it, so a task
// waiting inside a plug-in does not hold up the client list.
#define VKMM_OSAL_TRACE_FILE "rm_common/src/resource_manager"

extern "C" {

void* hPluginMutexIPU;
void* hPluginMutexMVXHD;
void* hPluginMutexL3BUS;

} // extern "C"

namespace {

constexpr uint32_t kPipeSize = 500;
// RM_Init creates the pipe with this message size, and the task's read buffer and the exit message
// in RM_DeInit use it too, so all three must change together.
constexpr uint32_t kPipeMessageSize = 20;
constexpr uint32_t kTaskStackSize = 4096;
constexpr uint32_t kTaskPriority = 5;

// All zero while the resource manager is not initialised; a NULL client
// list is what says so.
struct RM_Module {
    RM_ClientHandle** pRMHandleList;  // RM_MAX_CLIENTS entries
    void* hRMThread;
    void* hRMPipe;
    void* hRMMutex;  // guards the list and the count during (de)registration
    uint32_t nClientRegistered;
};
RM_Module g_rm;
// Stays set across RM_DeInit, so repeated RM_Init and RM_DeInit cycles register the exit hook
// once. It is kept outside RM_Module because it does not describe the initialised state.
bool g_exitHookRegistered;

// Logs the commands of its pipe; ends on RM_Exit.
void RM_TaskBody(uint32_t argc, void* argv) {
    (void)argc;
    // The pipe handle arrives as the task's argument, so the body does not depend on g_rm.
    void* hPipe = argv;
    VKMM_OSAL_TRACE_TRC(RM_TRACE_GRP, "\n I am in the task");
    for (;;) {
        VKMM_OSAL_TRACE_TRC(RM_TRACE_GRP, "\n Waiting on msg");
        uint8_t msg[kPipeMessageSize] = {};
        uint32_t actual = 0;
        // A failed read must skip the switch: the buffer was just zeroed, and a zero first byte
        // equals RM_cmd_AcquireResource.
        if (VKMM_OSAL_ReadFromPipe(hPipe, msg, sizeof msg, &actual, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE)
            continue;
        VKMM_OSAL_TRACE_TRC(RM_TRACE_GRP, "\n Received message \n");
        switch (msg[0]) {
        case RM_cmd_AcquireResource:
            VKMM_OSAL_TRACE_TRC(RM_TRACE_GRP, "RM_cmd_AcquireResource");
            break;
        case RM_CMD_RELEASERESOURCE:
            VKMM_OSAL_TRACE_TRC(RM_TRACE_GRP, "RM_CMD_RELEASERESOURCE");
            break;
        case RM_Exit:
            VKMM_OSAL_TRACE_TRC(RM_TRACE_GRP, "RM_Exit");
            VKMM_OSAL_TRACE_TRC(RM_TRACE_GRP, "\n Exiting task");
            // Returning is how the task ends; the other commands, and unknown ones, go back to
            // waiting on the pipe.
            return;
        default:
            break;
        }
    }
}

// At the firmware's exit the task ends through its exit command and the
// module's objects go.
void RM_ExitHook(int status) {
    (void)status;
    // The list is tested first because the module may already have been shut down by the time the
    // hook runs, and RM_DeInit would then trace a failed check.
    if (g_rm.pRMHandleList) RM_DeInit();
}

// Accepts an empty slot and leaves the slot NULL, so the failure path of RM_Init can call it for
// mutexes that were not created.
void delete_mutex(void** phMutex) {
    if (*phMutex) VKMM_OSAL_DeleteMutex(*phMutex);
    *phMutex = nullptr;
}

// The client is one of the list's: its slot index lies in the list and the
// entry there is this very record.
bool client_valid(const RM_ClientHandle* hClient) {
    // The range test has to come before the list is indexed: slot 19 is the last one accepted, 20
    // and -1 fail. Callers make sure beforehand that the list exists and hClient is not NULL. A
    // record kept from before an RM_DeInit fails the comparison, because the new list does not
    // hold its address.
    return hClient->nSlotIndex >= 0 && hClient->nSlotIndex < (int32_t)RM_MAX_CLIENTS &&
           g_rm.pRMHandleList[hClient->nSlotIndex] == hClient;
}

// The handle's slot among the client's six, MAX_NO_RESOURCES when it is
// not there.
uint32_t handle_slot(const RM_ClientHandle* hClient, const RM_ResourceHandle* hResource) {
    // Searching for NULL finds the first free slot, which is how RM_GetResourceHandle uses it:
    // with slots 0 and 1 taken and 2 empty the answer is 2, and with all six taken it is 6,
    // MAX_NO_RESOURCES. Handles are compared by address and not read.
    uint32_t i = 0;
    while (i < MAX_NO_RESOURCES && hClient->hResourceHandle[i] != hResource) ++i;
    return i;
}

// The checks that the handle calls share: the module, the pointers (the
// call's own record last, NULL when it has none), then the client and the
// handle's place with it.
RM_STATUS check_handle_call(RM_ClientHandle* hClientRMHandle, RM_ResourceHandle* hResourceHandle,
                            bool bHasRecord = false, const void* pRecord = nullptr) {
    // This check must stay first, since client_valid reads the list without testing it.
    RM_CHECK(g_rm.pRMHandleList != VKMM_OSAL_NULL, RM_STATUS_ERROR_RM_NOT_INITIALIZED);
    RM_CHECK(hClientRMHandle != VKMM_OSAL_NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(hResourceHandle != VKMM_OSAL_NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    // bHasRecord separates a call that takes no record, such as release, from one that was given a
    // NULL record, such as acquire without a status; the second is refused.
    if (bHasRecord) RM_CHECK(pRecord != VKMM_OSAL_NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(client_valid(hClientRMHandle), RM_STATUS_ERROR_CLIENT_NOT_FOUND);
    uint32_t resource_index = handle_slot(hClientRMHandle, hResourceHandle);
    // Up to here the handle has only been compared by address, so a handle that does not belong to
    // this client is turned away before any of its fields are read.
    RM_CHECK(resource_index < MAX_NO_RESOURCES, RM_STATUS_ERROR_NOT_REGISTERED_RESOURCE);
    return RM_STATUS_SUCCESS;
}

// Lets a plug-in undo a handle whose get-handle failed or never ran, then
// frees the handle.
void discard_handle(RM_ClientHandle* hClient, RM_ResourceHandle* hResource) {
    // The handle was zero-filled when made, so the pointer is still NULL if the plug-in did not
    // get as far as filling its table. The plug-in's answer is ignored and the memory is freed
    // either way.
    if (hResource->tPluginInterface.fpFreeHandle) hResource->tPluginInterface.fpFreeHandle(hClient, hResource);
    VKMM_OSAL_Free(hResource);
}

} // namespace

extern "C" {

// Builds everything into a local list and the g_rm fields, and publishes the list only once all
// creation steps have worked. Any failure undoes the earlier steps and leaves the module
// uninitialised, so the call can be repeated. A second call while initialised changes nothing and
// returns RM_STATUS_ERROR_MULTIPLE_INSTANCES.
RM_STATUS RM_Init(void) {
    if (g_rm.pRMHandleList) {
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Resource Manager Already has an Instance, Now Quiting");
        return RM_STATUS_ERROR_MULTIPLE_INSTANCES;
    }
    auto** list = static_cast<RM_ClientHandle**>(
        VKMM_OSAL_Malloc(RM_MAX_CLIENTS * sizeof(RM_ClientHandle*), 1, 0, 0, nullptr));
    if (!list) {
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Failed to Allocate Memory");
        return RM_STATUS_ERROR_INSUFFICIENT_MEMORY;
    }
    // A NULL entry means a free slot to the registration search, the duplicate check and
    // RM_DeInit, so the whole list is cleared before use.
    for (uint32_t i = 0; i < RM_MAX_CLIENTS; ++i) list[i] = nullptr;

    // Doubles as the error flag: NULL means every step so far has worked, otherwise it holds the
    // text to trace.
    const char* failure = nullptr;
    if (VKMM_OSAL_CreatePipe(&g_rm.hRMPipe, kPipeSize, kPipeMessageSize, 1) != VKMM_OSAL_ERR_NONE || !g_rm.hRMPipe) {
        g_rm.hRMPipe = nullptr;
        failure = "Failed to create pipe";
    } else {
        VKMM_OSAL_TRACE_TRC(RM_TRACE_GRP, "RM Pipe = %u", (unsigned)(uintptr_t)g_rm.hRMPipe);
        struct {
            void** slot;
            const char* failure;
        } const mutexes[] = {
            {&g_rm.hRMMutex, "Failed to create RM mutex"},
            {&hPluginMutexIPU, "Failed to create IPU mutex"},
            {&hPluginMutexMVXHD, "Failed to create MVXHD mutex"},
            {&hPluginMutexL3BUS, "Failed to create L3BUS mutex"},
        };
        // Stops at the first mutex that fails, so the text traced names that one.
        for (const auto& m : mutexes) {
            if (VKMM_OSAL_CreateMutex(m.slot) != VKMM_OSAL_ERR_NONE || !*m.slot) {
                *m.slot = nullptr;
                failure = m.failure;
                break;
            }
        }
    }
    // The task comes last because it reads the pipe it is given here, and because the cleanup
    // below then never has a running task to stop.
    if (!failure && (VKMM_OSAL_CreateTask(&g_rm.hRMThread, RM_TaskBody, 0, g_rm.hRMPipe, kTaskStackSize,
                                          kTaskPriority, "Corvan_RM_Task") != VKMM_OSAL_ERR_NONE ||
                     !g_rm.hRMThread)) {
        g_rm.hRMThread = nullptr;
        failure = "Failed to create thread";
    }
    if (failure) {
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "%s", failure);
        delete_mutex(&g_rm.hRMMutex);
        delete_mutex(&hPluginMutexIPU);
        delete_mutex(&hPluginMutexMVXHD);
        delete_mutex(&hPluginMutexL3BUS);
        if (g_rm.hRMPipe) VKMM_OSAL_DeletePipe(g_rm.hRMPipe);
        g_rm.hRMPipe = nullptr;
        VKMM_OSAL_Free(list);
        // Every creation failure gives this one status, whether pipe, mutex or task; the trace
        // text tells them apart.
        return RM_STATUS_ERROR_INSUFFICIENT_MEMORY;
    }
    g_rm.nClientRegistered = 0;
    // From here on the module counts as initialised and the API calls pass their first check.
    g_rm.pRMHandleList = list;
    // Each plug-in's own records (its per-resource state, kept until
    // RM_DeInit) are made now rather than at a client's first handle of the
    // resource: that client would otherwise find them on its heap count as
    // if it had lost them. A plug-in that cannot make them now makes them
    // at that first handle, as before.
    for (const RM_PluginRegistry* row = RM_PluginRegistryTable; row->eResourceId != RM_RESOURCE_END; ++row) {
        // The table filled here is thrown away; the call is made for the records the plug-in
        // creates on the way. A failure is traced but does not fail RM_Init.
        RM_PluginInterface scratch;
        memset(&scratch, 0, sizeof scratch);
        if (row->fpRegister && row->fpRegister(row->eResourceId, &scratch) != RM_STATUS_SUCCESS)
            VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Plug-in records of resource %d not made", (int)row->eResourceId);
    }
    // The flag follows the result of the registration, so if it fails the next RM_Init that
    // succeeds tries again.
    if (!g_exitHookRegistered) g_exitHookRegistered = Kbx_AtExit(RM_ExitHook) == 0;
    return RM_STATUS_SUCCESS;
}

// Takes down in a fixed order: the task, the pipe it reads, the module's mutex, the handles still
// held, the list, and last the plug-ins' own records. Clients need not have freed their handles or
// deregistered first.
RM_STATUS RM_DeInit(void) {
    RM_CHECK(g_rm.pRMHandleList != VKMM_OSAL_NULL, RM_STATUS_ERROR_RM_NOT_INITIALIZED);
    g_rm.nClientRegistered = 0;

    // The exit command, from a buffer of our own: the task must get it, or
    // it would stay blocked on a pipe that is deleted below.
    uint8_t msg[kPipeMessageSize] = {};
    msg[0] = RM_Exit;
    VKMM_OSAL_WriteToPipe(g_rm.hRMPipe, msg, sizeof msg, VKMM_OSAL_SUSPEND);
    if (g_rm.hRMThread) {
        VKMM_OSAL_DeleteTask(g_rm.hRMThread);
        g_rm.hRMThread = nullptr;
        VKMM_OSAL_TRACE_TRC(RM_TRACE_GRP, "\n Deleted Task \n");
    }
    VKMM_OSAL_DeletePipe(g_rm.hRMPipe);
    g_rm.hRMPipe = nullptr;
    // Only the module's own mutex goes here. The three plug-in mutexes must outlive the
    // free-handle calls below, since the plug-ins lock with them; the registry teardown at the end
    // deletes them.
    delete_mutex(&g_rm.hRMMutex);

    // Handles still held go with the module: each plug-in undoes its part
    // (a holder loses the resource without a callback) before the handle is
    // freed. The client records stay with their owners.
    RM_ClientHandle** list = g_rm.pRMHandleList;
    for (uint32_t c = 0; c < RM_MAX_CLIENTS; ++c) {
        RM_ClientHandle* client = list[c];
        if (!client) continue;
        for (uint32_t h = 0; h < MAX_NO_RESOURCES; ++h) {
            RM_ResourceHandle* handle = client->hResourceHandle[h];
            // The slot is emptied before the handle is freed, so the client record, which outlives
            // this call, keeps no pointer to freed memory.
            client->hResourceHandle[h] = nullptr;
            if (!handle) continue;
            // Cleared before the plug-in is called, so its free operation sees a handle that no
            // longer holds the resource.
            handle->bAcquired = 0;
            discard_handle(client, handle);
        }
        client->nNumResources = 0;
    }
    g_rm.pRMHandleList = nullptr;
    VKMM_OSAL_Free(list);

    // Runs after the handles are gone, because their free operations belong to the plug-ins whose
    // records are torn down here.
    for (const RM_PluginRegistry* row = RM_PluginRegistryTable; row->eResourceId != RM_RESOURCE_END; ++row)
        if (row->fpDeInit) row->fpDeInit(row->eResourceId);
    return RM_STATUS_SUCCESS;
}

// Checks for room and for a duplicate key, then puts a new zero-filled record into the lowest free
// slot, all under the mutex so that two tasks cannot take the same slot or register the same key.
// The caller's params are copied field by field and not kept.
RM_STATUS RM_RegisterClient(RM_ClientParams* pClientParams, RM_ClientHandle** pClientRMHandle) {
    RM_CHECK(g_rm.pRMHandleList != VKMM_OSAL_NULL, RM_STATUS_ERROR_RM_NOT_INITIALIZED);
    RM_CHECK(pClientParams != VKMM_OSAL_NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(pClientRMHandle != VKMM_OSAL_NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(VKMM_OSAL_ObtainMutex(g_rm.hRMMutex, VKMM_OSAL_SUSPEND) == VKMM_OSAL_ERR_NONE, RM_STATUS_ERROR);

    RM_STATUS status = RM_STATUS_SUCCESS;
    VKMM_OSAL_TRACE_TRC(RM_TRACE_GRP, "nClientRegistered =%d", (int)g_rm.nClientRegistered);
    if (g_rm.nClientRegistered >= RM_MAX_CLIENTS) {
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "RM_STATUS_ERROR_MAX_CLIENTS_REGISTERED");
        status = RM_STATUS_ERROR_MAX_CLIENTS_REGISTERED;
    }
    for (uint32_t i = 0; i < RM_MAX_CLIENTS; ++i) {
        // The key alone decides what counts as a duplicate. This loop also runs when the list is
        // full and its status replaces the earlier one: with 20 clients, a known key gets
        // RM_STATUS_ERROR_CLIENT_ALREADY_REGISTERED and a new key
        // RM_STATUS_ERROR_MAX_CLIENTS_REGISTERED.
        if (g_rm.pRMHandleList[i] && g_rm.pRMHandleList[i]->pClientKey == pClientParams->pClientKey) {
            VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Client is Already Registered ");
            status = RM_STATUS_ERROR_CLIENT_ALREADY_REGISTERED;
            break;
        }
    }
    if (status != RM_STATUS_SUCCESS) {
        VKMM_OSAL_ReleaseMutex(g_rm.hRMMutex);
        return status;
    }

    *pClientRMHandle = nullptr;
    // Slots are reused: with 0, 1 and 2 taken and 1 then deregistered, the next client gets 1.
    int32_t slot = -1;
    for (uint32_t i = 0; i < RM_MAX_CLIENTS && slot < 0; ++i)
        if (!g_rm.pRMHandleList[i]) slot = (int32_t)i;
    auto* client = slot < 0 ? nullptr
                            : static_cast<RM_ClientHandle*>(VKMM_OSAL_Malloc(sizeof(RM_ClientHandle), 1, 0, 0, nullptr));
    if (!client) {
        VKMM_OSAL_ReleaseMutex(g_rm.hRMMutex);
        // Traced by hand instead of through RM_CHECK, which would return from inside the macro
        // with the mutex still held.
        RM_TRACE_FAILED_CHECK(client != VKMM_OSAL_NULL);
        RM_TRACE_RETURNING(RM_STATUS_ERROR_INSUFFICIENT_MEMORY);
        return RM_STATUS_ERROR_INSUFFICIENT_MEMORY;
    }
    memset(client, 0, sizeof *client);
    client->pClientKey = pClientParams->pClientKey;
    client->nClientData = pClientParams->nClientData;
    client->nReserved1 = pClientParams->nReserved1;
    client->nReserved2 = pClientParams->nReserved2;
    // client_valid relies on this index matching the record's place in the list, so it must not
    // change while the client is registered.
    client->nSlotIndex = slot;
    g_rm.pRMHandleList[slot] = client;
    ++g_rm.nClientRegistered;
    *pClientRMHandle = client;
    VKMM_OSAL_ReleaseMutex(g_rm.hRMMutex);
    return RM_STATUS_SUCCESS;
}

// Removes a client that holds no handles and frees its record, after which the caller's pointer is
// dead. Handles have to be freed first; a client with any left is refused and stays registered.
RM_STATUS RM_DeRegisterClient(RM_ClientHandle* pRMHandle) {
    RM_CHECK(g_rm.pRMHandleList != VKMM_OSAL_NULL, RM_STATUS_ERROR_RM_NOT_INITIALIZED);
    RM_CHECK(pRMHandle != VKMM_OSAL_NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(VKMM_OSAL_ObtainMutex(g_rm.hRMMutex, VKMM_OSAL_SUSPEND) == VKMM_OSAL_ERR_NONE, RM_STATUS_ERROR);

    RM_STATUS status = RM_STATUS_SUCCESS;
    // The order of the tests matters: the handle count is looked at only once the record is known
    // to be in the list.
    if (g_rm.nClientRegistered == 0)
        status = RM_STATUS_ERROR_DEREGISTERCLIENT_NO_RESOURCES_REGISTERED;
    else if (!client_valid(pRMHandle))
        status = RM_STATUS_ERROR_CLIENT_NOT_FOUND;
    else if (pRMHandle->nNumResources != 0)
        status = RM_STATUS_ERROR_DEREGISTERCLIENT_RESOURCE_REGISTERED;
    if (status == RM_STATUS_SUCCESS) {
        // The entry is cleared before the free because the index is read from the record itself.
        g_rm.pRMHandleList[pRMHandle->nSlotIndex] = nullptr;
        --g_rm.nClientRegistered;
        VKMM_OSAL_Free(pRMHandle);
    }
    VKMM_OSAL_ReleaseMutex(g_rm.hRMMutex);
    return status;
}

// Finds the plug-in by resource id, lets it fill the new handle's operation table, copies the
// caller's parameters in and then runs the plug-in's own get-handle. The handle is stored with the
// client only after all of that succeeds; on failure the caller's pointer is NULL.
RM_STATUS RM_GetResourceHandle(RM_ClientHandle* hClientRMHandle, RM_ResourceParams* pResourceParams,
                               RM_ClientConfig* pClientConfig, RM_ResourceHandle** pResourceHandle) {
    RM_CHECK(g_rm.pRMHandleList != VKMM_OSAL_NULL, RM_STATUS_ERROR_RM_NOT_INITIALIZED);
    RM_CHECK(hClientRMHandle != VKMM_OSAL_NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(pResourceParams != VKMM_OSAL_NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(pClientConfig != VKMM_OSAL_NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(pResourceHandle != VKMM_OSAL_NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    *pResourceHandle = nullptr;
    RM_CHECK(client_valid(hClientRMHandle), RM_STATUS_ERROR_CLIENT_NOT_FOUND);

    int32_t resource_index = RM_PluginRegistry_Find(pClientConfig->eResourceId);
    RM_CHECK(resource_index != -1, RM_STATUS_ERROR_NOT_REGISTERED_RESOURCE);
    VKMM_OSAL_TRACE_TRC(RM_TRACE_GRP, "Resource index::%d", (int)resource_index);
    // A row whose plug-in is not part of this firmware serves nothing.
    RM_PluginRegisterFxn fpRegister = RM_PluginRegistryTable[resource_index].fpRegister;
    // Being listed in the registry is not enough: a row without a register function gives the same
    // status as an unknown id.
    RM_CHECK(fpRegister != VKMM_OSAL_NULL, RM_STATUS_ERROR_NOT_REGISTERED_RESOURCE);

    auto* handle = static_cast<RM_ResourceHandle*>(VKMM_OSAL_Malloc(sizeof(RM_ResourceHandle), 1, 0, 0, nullptr));
    RM_CHECK(handle != VKMM_OSAL_NULL, RM_STATUS_ERROR_INSUFFICIENT_MEMORY);
    // Zeroing matters for the failure path, where discard_handle tests the free operation for
    // NULL, and for fields such as bAcquired that are not set here.
    memset(handle, 0, sizeof *handle);

    RM_STATUS status = fpRegister(pClientConfig->eResourceId, &handle->tPluginInterface);
    if (status == RM_STATUS_SUCCESS) {
        // These fields are set before the plug-in's get-handle runs, so it can already read them
        // from the handle it is given.
        handle->eResourceId = pClientConfig->eResourceId;
        handle->bBlocking = pResourceParams->bBlocking;
        handle->pAppData = pResourceParams->pAppData;
        handle->nPriority = pResourceParams->nPriority;
        handle->nOption = pResourceParams->nOption;
        handle->pCallback = pResourceParams->pCallback;
        if (handle->tPluginInterface.fpGetHandle)
            status = handle->tPluginInterface.fpGetHandle(hClientRMHandle, hClientRMHandle->nClientData, pClientConfig,
                                                          pResourceParams, handle);
    }
    if (status == RM_STATUS_SUCCESS) {
        // The six-handle limit is tested only after the plug-in has accepted the handle. A seventh
        // request therefore passes through the plug-in and is then undone by discard_handle,
        // returning RM_STATUS_ERROR_MAX_RESOURCES_REGISTERED.
        uint32_t slot = handle_slot(hClientRMHandle, nullptr);
        if (slot >= MAX_NO_RESOURCES) {
            status = RM_STATUS_ERROR_MAX_RESOURCES_REGISTERED;
        } else {
            hClientRMHandle->hResourceHandle[slot] = handle;
            ++hClientRMHandle->nNumResources;
            *pResourceHandle = handle;
            return RM_STATUS_SUCCESS;
        }
    }
    discard_handle(hClientRMHandle, handle);
    VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Error in GetResourcehandle, cleaned up plugin");
    return status;
}

// The plug-in decides whether the handle may go. If it refuses, its status is returned and the
// handle stays in the client's slot, still usable; otherwise the slot is emptied, the count
// lowered and the memory freed.
RM_STATUS RM_FreeResourceHandle(RM_ClientHandle* hClientRMHandle, RM_ResourceHandle* hResourceHandle) {
    RM_STATUS status = check_handle_call(hClientRMHandle, hResourceHandle);
    if (status != RM_STATUS_SUCCESS) return status;
    if (!hResourceHandle->tPluginInterface.fpFreeHandle) return RM_STATUS_SUCCESS;
    status = hResourceHandle->tPluginInterface.fpFreeHandle(hClientRMHandle, hResourceHandle);
    if (status != RM_STATUS_SUCCESS) return status;
    hClientRMHandle->hResourceHandle[handle_slot(hClientRMHandle, hResourceHandle)] = nullptr;
    --hClientRMHandle->nNumResources;
    VKMM_OSAL_Free(hResourceHandle);
    return RM_STATUS_SUCCESS;
}

// Checks the call and hands it to the plug-in, which does any waiting in the caller's task. The
// front door neither changes bAcquired nor fills the status record; both are left to the plug-in.
RM_STATUS RM_AcquireResource(RM_ClientHandle* hClientRMHandle, RM_ResourceHandle* hResourceHandle,
                             RM_ResourceStatus* pResourceStatus) {
    RM_STATUS status = check_handle_call(hClientRMHandle, hResourceHandle, true, pResourceStatus);
    if (status != RM_STATUS_SUCCESS) return status;
    // Tested before the blocking flag, so a plug-in without this operation answers success even
    // for a non-blocking handle.
    if (!hResourceHandle->tPluginInterface.fpAcquire) return RM_STATUS_SUCCESS;
    if (!hResourceHandle->bBlocking) {
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Non-Blocking Acquire for resource-id::%d", (int)hResourceHandle->eResourceId);
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Error:: Non blocking not supported");
        return RM_STATUS_ERROR;
    }
    return hResourceHandle->tPluginInterface.fpAcquire(hClientRMHandle, hResourceHandle, pResourceStatus);
}

// Does not check that the handle holds the resource; a release without an acquire reaches the
// plug-in, whose status is returned as it is.
RM_STATUS RM_ReleaseResource(RM_ClientHandle* hClientRMHandle, RM_ResourceHandle* hResourceHandle) {
    RM_STATUS status = check_handle_call(hClientRMHandle, hResourceHandle);
    if (status != RM_STATUS_SUCCESS) return status;
    if (!hResourceHandle->tPluginInterface.fpRelease) return RM_STATUS_SUCCESS;
    if (!hResourceHandle->bBlocking) {
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Non-Blocking Release for resource::%d", (int)hResourceHandle->eResourceId);
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Error:: Non blocking not supported");
        return RM_STATUS_ERROR;
    }
    return hResourceHandle->tPluginInterface.fpRelease(hClientRMHandle, hResourceHandle);
}

// The request record must not be NULL, but its contents are passed on unread.
RM_STATUS RM_UpdateResourceRequest(RM_ClientHandle* hClientRMHandle, RM_ResourceHandle* hResourceHandle,
                                   RM_ResUpdateParam* ptResUpdateParam) {
    RM_STATUS status = check_handle_call(hClientRMHandle, hResourceHandle, true, ptResUpdateParam);
    if (status != RM_STATUS_SUCCESS) return status;
    if (!hResourceHandle->tPluginInterface.fpUpdateRequest) return RM_STATUS_SUCCESS;
    if (!hResourceHandle->bBlocking) {
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Non-Blocking UpdateResource for resource::%d",
                            (int)hResourceHandle->eResourceId);
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Error:: Non blocking not supported");
        return RM_STATUS_ERROR;
    }
    return hResourceHandle->tPluginInterface.fpUpdateRequest(hClientRMHandle, hResourceHandle, ptResUpdateParam);
}

// Unlike acquire, release and update, this does not look at bBlocking, so a non-blocking handle
// can ask for a notification too.
RM_STATUS RM_RequestNotification(RM_ClientHandle* hClientRMHandle, RM_ResourceHandle* hResourceHandle) {
    RM_STATUS status = check_handle_call(hClientRMHandle, hResourceHandle);
    if (status != RM_STATUS_SUCCESS) return status;
    if (!hResourceHandle->tPluginInterface.fpRegisterNotify) return RM_STATUS_SUCCESS;
    return hResourceHandle->tPluginInterface.fpRegisterNotify(hClientRMHandle, hResourceHandle);
}

void RM_TestReset(void) {
    g_rm = RM_Module{};
    // Cleared as well, so that the next RM_Init registers the exit hook again.
    g_exitHookRegistered = false;
    hPluginMutexIPU = nullptr;
    hPluginMutexMVXHD = nullptr;
    hPluginMutexL3BUS = nullptr;
}

uint32_t RM_TestClientCount(void) { return g_rm.pRMHandleList ? g_rm.nClientRegistered : 0; }

} // extern "C"
