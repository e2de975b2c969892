// The resource manager's plug-in side: the registry that maps each resource
// id to the function filling a handle's operations and to its teardown, the
// generic single-holder machinery (one holder, a semaphore with a time-out
// per resource, a waiting list of 20 handles with a callback to the best
// waiter), its multiple-instance twin (an array of such resources, holders
// serialised by a mutex per instance), and the plug-ins of resource id 0
// (a byte budget) and of ids 25 to 28 (one holder, never waiting).
#pragma once
#include <stdint.h>

#include "resource_manager.h"

extern "C" {

#define RM_PLUGIN_MAX_CLIENTS 20u
#define RM_PLUGIN_MAX_WAITERS 20u

// ---- registry -------------------------------------------------------------------------

typedef RM_STATUS (*RM_PluginRegisterFxn)(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pInterface);

typedef struct RM_PluginRegistry {
    RM_RESOURCE_ID eResourceId;
    RM_PluginRegisterFxn fpRegister;  // NULL: no plug-in serves the id yet
    RM_PluginDeInitFxn fpDeInit;
} RM_PluginRegistry;

// Ends with the row of id RM_RESOURCE_END.
extern const RM_PluginRegistry RM_PluginRegistryTable[];
// The first row of `eResourceId` before the end marker, -1 when none.
int32_t RM_PluginRegistry_Find(RM_RESOURCE_ID eResourceId);

// A {client, handle} slot of a plug-in; free when both are NULL.
typedef struct RM_PluginClientSlot {
    RM_ClientHandle* hClient;
    RM_ResourceHandle* hResource;
} RM_PluginClientSlot;

// ---- single holder ------------------------------------------------------------------------

typedef struct RM_SinglePluginData {
    uint32_t bAvailable;  // 1: nobody holds the resource
    void* hSemaphore;     // one unit while the resource is available
    uint32_t nTimeoutMs;  // acquire time-out, VKMM_OSAL_SUSPEND: for ever
    RM_PluginClientSlot tClients[RM_PLUGIN_MAX_CLIENTS];
    RM_ClientHandle* hLastHolder;
    RM_ResourceHandle* hWaiting[RM_PLUGIN_MAX_WAITERS];
    uint32_t nWaiting;
} RM_SinglePluginData;

RM_STATUS RM_SinglePlugin_Init(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pInterface);
RM_STATUS RM_SinglePlugin_DeInit(RM_RESOURCE_ID eResourceId);
RM_SinglePluginData* RM_SinglePlugin_GetData(RM_RESOURCE_ID eResourceId);
void RM_SinglePlugin_SetData(RM_RESOURCE_ID eResourceId, RM_SinglePluginData* pData);

RM_STATUS RM_SinglePlugin_GetHandle(RM_ClientHandle* hClient, uint32_t nClientData, RM_ClientConfig* pClientConfig,
                                    RM_ResourceParams* pResourceParams, RM_ResourceHandle* hResource);
RM_STATUS RM_SinglePlugin_FreeHandle(RM_ClientHandle* hClient, RM_ResourceHandle* hResource);
RM_STATUS RM_SinglePlugin_Acquire(RM_ClientHandle* hClient, RM_ResourceHandle* hResource,
                                  RM_ResourceStatus* pResourceStatus);
RM_STATUS RM_SinglePlugin_Release(RM_ClientHandle* hClient, RM_ResourceHandle* hResource);
RM_STATUS RM_SinglePlugin_RegisterNotify(RM_ClientHandle* hClient, RM_ResourceHandle* hResource);
RM_STATUS RM_SinglePlugin_UnregisterNotify(RM_ClientHandle* hClient, RM_ResourceHandle* hResource);

// ---- multiple instances -----------------------------------------------------------------------

typedef struct RM_MultiPluginInstance {
    uint32_t bAvailable;
    // The instance lock: a semaphore that holds one unit exactly while the
    // instance has no holder, taken by an acquire and given back by the
    // release, whichever task makes it (a holder may be released from
    // another task than the one that acquired it).
    void* hLock;
    void* hHolderTask;  // the task of the acquire that holds the instance (NULL: none)
    RM_PluginClientSlot tClients[RM_PLUGIN_MAX_CLIENTS];
    RM_ClientHandle* hLastHolder;
    RM_ResourceHandle* hWaiting[RM_PLUGIN_MAX_WAITERS];
    uint32_t nWaiting;
} RM_MultiPluginInstance;

RM_STATUS RM_MultiPlugin_Init(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pInterface);
RM_STATUS RM_MultiPlugin_DeInit(RM_RESOURCE_ID eResourceId);
uint32_t RM_MultiPlugin_GetMaxInstances(RM_RESOURCE_ID eResourceId);
RM_MultiPluginInstance* RM_MultiPlugin_GetData(RM_RESOURCE_ID eResourceId);
void RM_MultiPlugin_SetData(RM_RESOURCE_ID eResourceId, RM_MultiPluginInstance* pInstances);

// The instance is the client configuration's pExtResourceParams word.
RM_STATUS RM_MultiPlugin_GetHandle(RM_ClientHandle* hClient, uint32_t nClientData, RM_ClientConfig* pClientConfig,
                                   RM_ResourceParams* pResourceParams, RM_ResourceHandle* hResource);
RM_STATUS RM_MultiPlugin_FreeHandle(RM_ClientHandle* hClient, RM_ResourceHandle* hResource);
RM_STATUS RM_MultiPlugin_Acquire(RM_ClientHandle* hClient, RM_ResourceHandle* hResource,
                                 RM_ResourceStatus* pResourceStatus);
RM_STATUS RM_MultiPlugin_Release(RM_ClientHandle* hClient, RM_ResourceHandle* hResource);
RM_STATUS RM_MultiPlugin_RegisterNotify(RM_ClientHandle* hClient, RM_ResourceHandle* hResource);
RM_STATUS RM_MultiPlugin_UnregisterNotify(RM_ClientHandle* hClient, RM_ResourceHandle* hResource);

// ---- resource id 0: a byte budget -----------------------------------------------------------------

#define RM_BUDGET_BYTES 0x4000000u

typedef struct RM_BudgetHandleRecord {
    RM_ResourceHandle* hResource;
    uint32_t nSize;  // bytes the handle asked for
} RM_BudgetHandleRecord;

typedef struct RM_BudgetPluginBlock {
    RM_ClientHandle* hLastHolder;
    uint32_t nReserved;
    RM_PluginClientSlot* pClients;  // RM_PLUGIN_MAX_CLIENTS of them, NULL until the first registration
    uint32_t nBudget;               // bytes not granted
    uint32_t bAvailable;            // 1 while some budget is left
    RM_ResourceHandle* hWaiting[RM_PLUGIN_MAX_WAITERS];
    RM_BudgetHandleRecord tRecords[RM_PLUGIN_MAX_CLIENTS];  // parallel to pClients
} RM_BudgetPluginBlock;

// The operations that the registration of id 0 puts into a handle; the
// client configuration's pExtResourceParams word is the size asked in bytes.
extern const RM_PluginInterface RM_BudgetPluginOps;
RM_STATUS RM_RegisterPlugin_RES0(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pInterface);
RM_STATUS RM_DeInitPlugin_RES0(RM_RESOURCE_ID eResourceId);
const RM_BudgetPluginBlock* RM_BudgetPlugin_GetBlock(void);

// ---- resource ids 25 to 28: one holder, never waiting ---------------------------------------------------

typedef struct RM_ImmediateClientEntry {
    RM_ClientHandle* hClient;
    RM_ResourceHandle* hResource;
    uint32_t nReserved[2];
} RM_ImmediateClientEntry;

typedef struct RM_ImmediatePluginBlock {
    uint32_t bValid;
    RM_ResourceHandle* hHolder;  // the handle that holds the resource, NULL when free
    uint32_t bAvailable;
    RM_ImmediateClientEntry tClients[RM_PLUGIN_MAX_CLIENTS];
    RM_ClientHandle* hLastHolder;
    RM_ResourceHandle* hWaiting[RM_PLUGIN_MAX_WAITERS];
    uint32_t nWaiting;
} RM_ImmediatePluginBlock;

extern const RM_PluginInterface RM_ImmediatePluginOps;
RM_STATUS RM_RegisterPlugin_RES25to28(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pInterface);
RM_STATUS RM_DeInitPlugin_RES25to28(RM_RESOURCE_ID eResourceId);
// The block of an id, NULL when it has none.
const RM_ImmediatePluginBlock* RM_ImmediatePlugin_GetBlock(RM_RESOURCE_ID eResourceId);

// Tests only: forgets every plug-in table and block of a board that is gone,
// without touching its objects.
void RM_PluginUtil_TestReset(void);

} // extern "C"
