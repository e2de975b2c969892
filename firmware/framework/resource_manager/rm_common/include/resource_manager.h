// The firmware resource manager: clients register, take one handle per
// shared resource, and acquire and release the resource through it. Every
// resource id is served by a plug-in whose operations each handle carries a
// copy of; waiting, time-outs, pre-emption and callbacks happen inside those
// operations, in the caller's task.
//
// Order of use: RM_Init; per client RM_RegisterClient, per resource
// RM_GetResourceHandle, any number of acquire / update / release cycles and
// notification requests, RM_FreeResourceHandle, RM_DeRegisterClient;
// RM_DeInit last.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

// ---- statuses -----------------------------------------------------------------

typedef uint32_t RM_STATUS;
enum : uint32_t {
    RM_STATUS_SUCCESS = 0,
    RM_STATUS_ERROR = 1,  // non-blocking handle, RM mutex, plug-in block missing, refusal
    RM_STATUS_ERROR_INSUFFICIENT_MEMORY = 4,
    RM_STATUS_ERROR_CLIENT_NOT_FOUND = 5,
    RM_STATUS_ERROR_CLIENT_ALREADY_REGISTERED = 6,
    RM_STATUS_ERROR_MULTIPLE_INSTANCES = 7,
    RM_STATUS_ERROR_INVALID_PARAMETER_PASSED = 8,
    RM_STATUS_ERROR_NOT_REGISTERED_RESOURCE = 9,
    RM_STATUS_ERROR_MAX_CLIENTS_REGISTERED = 10,
    RM_STATUS_ERROR_MAX_RESOURCES_REGISTERED = 11,
    RM_STATUS_ERROR_DEREGISTERCLIENT_RESOURCE_REGISTERED = 14,
    RM_STATUS_ERROR_DEREGISTERCLIENT_NO_RESOURCES_REGISTERED = 16,
    RM_STATUS_ERROR_FREE_WHILE_ACQUIRED = 20,
    // Acquire on a handle that already holds the resource (or, for the
    // immediate resources 25 to 28, that waits for it).
    RM_STATUS_ERROR_ALREADY_ACQUIRED = 22,
    RM_STATUS_ERROR_ACQUIRE_TIMEOUT = 23,
    RM_STATUS_ERROR_RESOURCE_NOT_ACQUIRED = 24,
    RM_STATUS_ERROR_NOTIFY_WHILE_ACQUIRED = 26,
    RM_STATUS_ERROR_MAX_WAITERS_REGISTERED = 27,
    RM_STATUS_ERROR_WAITER_NOT_FOUND = 29,
    RM_STATUS_ERROR_RM_NOT_INITIALIZED = 31,
    RM_STATUS_ERROR_RESOURCE_NOT_READY = 32,
    RM_STATUS_ERROR_CONFIG_NOT_SUPPORTED = 33,
    RM_STATUS_ERROR_LOCK_FAILED = 34,
};

// ---- callback conditions --------------------------------------------------------

typedef uint32_t RM_CALLBACK_CONDITION;
enum : uint32_t {
    RM_CALLBACK_CONDITION_RESOURCE_AVAILABLE = 2,        // a released resource offered to the best waiter
    RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT = 3, // the holder has lost the resource
    RM_CALLBACK_CONDITION_RESOURCE_SAVE_CONFIG = 4,
    RM_CALLBACK_CONDITION_RESOURCE_SUSPEND = 5,
    RM_CALLBACK_CONDITION_RESOURCE_RESUME = 6,
    RM_CALLBACK_CONDITION_RESOURCE_CONTEXT_SAVE = 7,
    RM_CALLBACK_CONDITION_RESOURCE_CONTEXT_RESTORE = 8,
};

// ---- resource ids -------------------------------------------------------------------

typedef uint8_t RM_RESOURCE_ID;
enum : uint8_t {
    RM_RESOURCE_RES0 = 0,
    RM_RESOURCE_IPU = 1,    // processor performance of the media subsystem
    RM_RESOURCE_L3BUS = 2,  // interconnect bandwidth and latency
    RM_RESOURCE_MVXHD = 3,  // video accelerator (1000 ms acquire time-out)
    RM_RESOURCE_ISS = 4,    // imaging subsystem
    RM_RESOURCE_SL2 = 5,    // accelerator's shared level-2 memory (1000 ms)
    RM_RESOURCE_FD = 6,     // face-detect block
    RM_RESOURCE_RES7 = 7,   // 7 to 24: generic single-holder resources
    RM_RESOURCE_RES8, RM_RESOURCE_RES9, RM_RESOURCE_RES10, RM_RESOURCE_RES11, RM_RESOURCE_RES12,
    RM_RESOURCE_RES13, RM_RESOURCE_RES14, RM_RESOURCE_RES15, RM_RESOURCE_RES16, RM_RESOURCE_RES17,
    RM_RESOURCE_RES18, RM_RESOURCE_RES19, RM_RESOURCE_RES20, RM_RESOURCE_RES21, RM_RESOURCE_RES22,
    RM_RESOURCE_RES23, RM_RESOURCE_RES24,
    RM_RESOURCE_RES25 = 25,  // 25 to 28: immediate single-holder resources
    RM_RESOURCE_RES26, RM_RESOURCE_RES27, RM_RESOURCE_RES28,
    RM_RESOURCE_SDMA = 29,     // 8 system DMA channels
    RM_RESOURCE_GPIO = 30,     // 8 GPIO slots
    RM_RESOURCE_GPTIMER = 31,  // 4 timers
    RM_RESOURCE_I2C = 32,      // I2C buses 1 to 4
    RM_RESOURCE_SENSOR1 = 33, RM_RESOURCE_SENSOR2 = 34, RM_RESOURCE_SENSOR3 = 35,
    RM_RESOURCE_END = 36,  // '$': ends every table keyed by a resource id
};

// ---- limits ---------------------------------------------------------------------------

#define RM_MAX_CLIENTS 20u
#define MAX_NO_RESOURCES 6u

// ---- records ------------------------------------------------------------------------------

struct RM_ClientHandle;
struct RM_ResourceHandle;

// A client's callback. The fifth word is always 0; the result is ignored. It
// runs in the task of the client whose call caused it (the pre-empting
// acquirer or the releaser), inside that call.
typedef uint32_t (*RM_Callback)(RM_CALLBACK_CONDITION eCondition, RM_ClientHandle* hClient,
                                RM_ResourceHandle* hResource, void* pAppData, uint32_t nReserved);

// What RM_RegisterClient reads.
typedef struct RM_ClientParams {
    uint32_t nSize;     // 24; not checked
    uint32_t nVersion;  // not checked
    void* pClientKey;   // unique per client (callers pass their own context)
    uint32_t nClientData;  // handed to every plug-in's get-handle
    uint32_t nReserved1;
    uint32_t nReserved2;
} RM_ClientParams;

// A registered client; the client keeps its address as its handle.
typedef struct RM_ClientHandle {
    void* pClientKey;
    uint32_t nClientData;
    uint32_t nReserved1;
    uint32_t nReserved2;
    int32_t nSlotIndex;     // position in the client list
    uint32_t nNumResources; // handles held, 0 to MAX_NO_RESOURCES
    RM_ResourceHandle* hResourceHandle[MAX_NO_RESOURCES];
} RM_ClientHandle;

// What RM_GetResourceHandle reads about the handle to make.
typedef struct RM_ResourceParams {
    uint32_t nSize;      // 28; not checked
    uint32_t nVersion;   // not checked
    uint32_t bBlocking;  // 1: blocking; only blocking handles acquire, release or update
    void* pAppData;      // handed back in every callback
    uint32_t nPriority;  // larger is higher
    uint8_t nOption;     // copied into the handle, not interpreted
    RM_Callback pCallback;
} RM_ResourceParams;

// Which resource, and the resource's own parameters.
typedef struct RM_ClientConfig {
    uint32_t nSize;     // 20; not checked
    uint32_t nVersion;  // not checked
    RM_RESOURCE_ID eResourceId;
    uint32_t nReserved;
    // The resource's own parameter record; for id 0 the size asked in bytes,
    // for the multiple-instance resources the instance number.
    void* pExtResourceParams;
} RM_ClientConfig;

// Filled by acquire.
typedef struct RM_ResourceStatus {
    uint32_t nSize;
    uint32_t nVersion;
    // 1 when another client acquired this resource (or instance) last, 0 when
    // this one did: the resource's context must then be set up again.
    uint32_t bHolderChanged;
    void* pClientBuffer;  // may be NULL; receives a power answer for some resources
} RM_ResourceStatus;

// A change of a held resource's request.
typedef struct RM_ResUpdateParam {
    uint32_t nSize;
    uint32_t nVersion;
    uint32_t bActivate;   // 0 withdraws the client's request
    void* pResRequest;    // laid out as the resource's parameter record
} RM_ResUpdateParam;

// ---- the resources' own parameter records (behind pExtResourceParams) -----
// Each begins with a header of two words (the record's size in bytes and a
// second word), neither checked.

// Accelerator (id 3); the imaging subsystem (id 4) uses the same layout.
typedef struct RM_MvxhdResourceParams {
    uint32_t nSize;
    uint32_t nVersion;
    int32_t nMHz;      // performance request, 0 or more
    int32_t nLatency;  // latency request; 1000000 stands for none
} RM_MvxhdResourceParams;
typedef RM_MvxhdResourceParams RM_IssResourceParams;

// Processor performance (id 1).
typedef struct RM_IpuResourceParams {
    uint32_t nSize;
    uint32_t nVersion;
    int32_t nCore;     // -1 or 1: the application core's record; 0 (or anything else): the system core's
    int32_t nMHz;
    int32_t nLatency;
} RM_IpuResourceParams;

// Interconnect bandwidth (id 2).
typedef struct RM_L3BusResourceParams {
    uint32_t nSize;  // 12
    uint32_t nVersion;
    int32_t nBandwidth;  // MB/s
} RM_L3BusResourceParams;

// DMA channels, GPIO lines, timers and I2C buses (ids 29 to 32).
typedef struct RM_InstanceResourceParams {
    uint32_t nSize;
    uint32_t nVersion;
    // DMA: channel 25 to 32, or -1 for any; timer 3, 4, 9 or 11; I2C bus 1
    // to 4; GPIO: the line (0 to 191).
    int32_t nRequest;
} RM_InstanceResourceParams;

// The operations of a plug-in, one copy per handle.
typedef RM_STATUS (*RM_PluginQueryFxn)(RM_ClientHandle* hClient, RM_ResourceHandle* hResource, void* pQuery);
typedef RM_STATUS (*RM_PluginGetHandleFxn)(RM_ClientHandle* hClient, uint32_t nClientData, RM_ClientConfig* pClientConfig,
                                           RM_ResourceParams* pResourceParams, RM_ResourceHandle* hResource);
typedef RM_STATUS (*RM_PluginHandleFxn)(RM_ClientHandle* hClient, RM_ResourceHandle* hResource);
typedef RM_STATUS (*RM_PluginAcquireFxn)(RM_ClientHandle* hClient, RM_ResourceHandle* hResource,
                                         RM_ResourceStatus* pResourceStatus);
typedef RM_STATUS (*RM_PluginUpdateFxn)(RM_ClientHandle* hClient, RM_ResourceHandle* hResource,
                                        RM_ResUpdateParam* ptResUpdateParam);
typedef RM_STATUS (*RM_PluginSpareFxn)(void);
typedef RM_STATUS (*RM_PluginDeInitFxn)(RM_RESOURCE_ID eResourceId);

// A NULL operation makes the front door answer RM_STATUS_SUCCESS.
typedef struct RM_PluginInterface {
    void* pReserved0;
    void* pReserved1;
    RM_PluginQueryFxn fpQuery;
    void* pReserved3;
    void* pReserved4;
    RM_PluginGetHandleFxn fpGetHandle;
    RM_PluginHandleFxn fpFreeHandle;
    RM_PluginAcquireFxn fpAcquire;
    RM_PluginHandleFxn fpRelease;
    RM_PluginUpdateFxn fpUpdateRequest;
    RM_PluginHandleFxn fpRegisterNotify;
    RM_PluginHandleFxn fpUnregisterNotify;
    RM_PluginSpareFxn fpSpare;
    RM_PluginDeInitFxn fpDeInit;
    void* pPluginPrivate;  // the plug-in's record for this handle
} RM_PluginInterface;

// A resource handle, made zero-filled by RM_GetResourceHandle.
typedef struct RM_ResourceHandle {
    RM_ClientHandle* hClientHandle;  // owner, written by the plug-in's get-handle
    RM_RESOURCE_ID eResourceId;
    uint32_t bBlocking;
    void* pAppData;
    uint8_t nOption;
    uint32_t nPriority;
    RM_Callback pCallback;
    uint32_t bRegistered;  // set by the plug-in's get-handle
    uint32_t bAcquired;    // 1 while this handle holds the resource
    uint32_t nInstance;    // multiple-instance resources only
    RM_PluginInterface tPluginInterface;
} RM_ResourceHandle;

static_assert(sizeof(RM_ClientParams) == 24, "RM_ClientParams is six words");
static_assert(sizeof(RM_ResourceParams) == 28, "RM_ResourceParams is seven words");
static_assert(sizeof(RM_ClientConfig) == 20, "RM_ClientConfig is five words");
static_assert(sizeof(RM_ClientHandle) == 48, "RM_ClientHandle is twelve words");
static_assert(sizeof(RM_PluginInterface) == 15 * sizeof(void*), "RM_PluginInterface is fifteen words");

// Task pipe commands (first byte of a 20-byte message).
enum : uint8_t {
    RM_cmd_AcquireResource = 0,
    RM_CMD_RELEASERESOURCE = 1,
    RM_Exit = 3,
};

// ---- API ------------------------------------------------------------------------------------

RM_STATUS RM_Init(void);
RM_STATUS RM_DeInit(void);
RM_STATUS RM_RegisterClient(RM_ClientParams* pClientParams, RM_ClientHandle** pClientRMHandle);
RM_STATUS RM_DeRegisterClient(RM_ClientHandle* pRMHandle);
RM_STATUS RM_GetResourceHandle(RM_ClientHandle* hClientRMHandle, RM_ResourceParams* pResourceParams,
                               RM_ClientConfig* pClientConfig, RM_ResourceHandle** pResourceHandle);
RM_STATUS RM_FreeResourceHandle(RM_ClientHandle* hClientRMHandle, RM_ResourceHandle* hResourceHandle);
RM_STATUS RM_AcquireResource(RM_ClientHandle* hClientRMHandle, RM_ResourceHandle* hResourceHandle,
                             RM_ResourceStatus* pResourceStatus);
RM_STATUS RM_ReleaseResource(RM_ClientHandle* hClientRMHandle, RM_ResourceHandle* hResourceHandle);
RM_STATUS RM_UpdateResourceRequest(RM_ClientHandle* hClientRMHandle, RM_ResourceHandle* hResourceHandle,
                                   RM_ResUpdateParam* ptResUpdateParam);
RM_STATUS RM_RequestNotification(RM_ClientHandle* hClientRMHandle, RM_ResourceHandle* hResourceHandle);

// ---- for the plug-ins ------------------------------------------------------------------------

// Made by RM_Init for the processor-performance, accelerator and L3-bus
// plug-ins, which lock with them; their registry teardown deletes them.
extern void* hPluginMutexIPU;
extern void* hPluginMutexMVXHD;
extern void* hPluginMutexL3BUS;

// Tests only: forgets the module state of a board that is gone, without
// touching its objects.
void RM_TestReset(void);

// Tests only: the clients registered now (0 while not initialised).
uint32_t RM_TestClientCount(void);

} // extern "C"
