// The resource manager of the video accelerator's coprocessor VXACC2: it
// grants codec instances an accelerator handle carrying the accelerator's
// addresses and the operations a codec needs per frame (just-in-time
// acquire, release and reacquire; completion callback, wait, done; reset).
// Three parts: the manager (iresman_vxacc2), the protocol module that
// builds handles (ires_vxacc2) and the platform set-up with the completion
// interrupt and the reset sequence (iresman_vxacc2_setup).
#pragma once
#include <cstdint>

#include "ialg_ires.h"

extern "C" {

#define IRES_VXACC2_PROTOCOLNAME "vk.sdo.fc.ires.vxacc.vxacc2"
#define VXACC2_ID_LATE_ACQUIRE (-1)
#define VXACC2_ID_ANY (-2)
#define VXACC2_MAX_RESOURCES 10
#define VXACC2_FREE 0xFFFF
#define VXACC2_JIT_OWNER (-1)
#define VXACC2_NO_ALG ((IALG_Handle)(uintptr_t)0xDEADBEEFu)
#define VXACC2_GATE_KEY 0x32415856u   // "VXA2" in memory order
#define VXACC2_NO_ADDRESS 0xFFFFFFFFu

typedef struct IRES_VXACC2_ProtocolArgs {
    int32_t size;
    IRES_RequestMode mode;
    int32_t id;   // 0 .. n-1, VXACC2_ID_LATE_ACQUIRE or VXACC2_ID_ANY
} IRES_VXACC2_ProtocolArgs;

struct IRES_VXACC2_Obj;
typedef struct IRES_VXACC2_Obj* IRES_VXACC2_Handle;
typedef void (*IRES_VXACC2_CallbackFxn)(IALG_Handle alg, void* cbArgs);

typedef struct IRES_VXACC2_Obj {
    int32_t persistent;
    void (*getStaticProperties)(IRES_Handle handle, IRES_Properties* props);
    int32_t id;
    uint32_t registerBaseAddress;
    uint32_t memoryBaseAddress;
    uint32_t resetControlAddress;
    void (*acquire)(IALG_Handle alg, IRES_VXACC2_Handle h, IRES_YieldContext* yieldCtxt, uint32_t* reload,
                    uint32_t* configurationId);
    void (*release)(IALG_Handle alg, IRES_VXACC2_Handle h);
    uint32_t (*reacquire)(IALG_Handle alg, IRES_VXACC2_Handle h);
    void (*configure)(IALG_Handle alg, IRES_VXACC2_Handle h, IRES_VXACC2_CallbackFxn cb, void* cbArgs);
    uint32_t (*wait)(IALG_Handle alg, IRES_VXACC2_Handle h, IRES_YieldContext* yieldCtxt);
    void (*done)(IALG_Handle alg, IRES_VXACC2_Handle h);
    uint32_t (*reset)(IALG_Handle alg, IRES_VXACC2_Handle h);
    uint16_t lateAcquire;
    int32_t scratchGroupId;
    int32_t requestedId;
} IRES_VXACC2_Obj;

typedef struct VXACC2_Properties {
    int32_t size;
    uint32_t registerBaseAddress;
} VXACC2_Properties;

// ---- configuration (iresman_vxacc2_setup) ----------------------------------------
// The completion wait's time-out as configured: 1 s of board time, after
// which the wait fails and the codec ends its call with its error return
// (a silent accelerator never holds a task for ever).
#define IRESMAN_VXACC2_TIMEOUT_US 1000000
typedef struct IRESMAN_VXACC2_Config {
    int32_t numResources;                 // 1 (at most VXACC2_MAX_RESOURCES)
    int32_t timeout;                      // completion wait: -1 for ever, 0 no wait, else microseconds
    IRES_YieldArgs (*getYieldArgs)(int32_t scratchGroupId);
    void (*contextRelease)(IRES_YieldResourceType, IRES_YieldContextHandle, IRES_YieldArgs);
    void (*contextAcquire)(IRES_YieldResourceType, IRES_YieldContextHandle, IRES_YieldArgs);
} IRESMAN_VXACC2_Config;
extern IRESMAN_VXACC2_Config IRESMAN_VXACC2_CONFIG;
extern const uint32_t VXACC2_REGISTER_BASE[VXACC2_MAX_RESOURCES];
extern const uint32_t VXACC2_MEMORY_BASE[VXACC2_MAX_RESOURCES];
extern const uint32_t VXACC2_RESET_CONTROL[VXACC2_MAX_RESOURCES];
extern const int32_t VXACC2_INTERRUPT[VXACC2_MAX_RESOURCES];

// ---- the manager ------------------------------------------------------------------
extern IRESMAN_Fxns IRESMAN_VXACC2;
const char* IRESMAN_VXACC2_getProtocolName(void);
IRES_ProtocolRevision* IRESMAN_VXACC2_getProtocolRevision(void);
IRES_Status IRESMAN_VXACC2_init(IRESMAN_Params* initArgs);
IRES_Status IRESMAN_VXACC2_exit(void);
IRES_Handle IRESMAN_VXACC2_getHandles(IALG_Handle alg, IRES_ProtocolArgs* protocolArgs, int32_t scratchGroupId,
                                      IRES_Status* status);
IRES_Status IRESMAN_VXACC2_freeHandles(IALG_Handle alg, IRES_Handle handle, IRES_ProtocolArgs* protocolArgs,
                                       int32_t scratchGroupId);
// For RMAN's static list.
IRESMAN_Fxns* IRESMAN_VXACC2_getFxns(void);
IRESMAN_Params* IRESMAN_VXACC2_getParams(void);

// Just-in-time acquisition.
void IRESMAN_VXACC2_JITacquire(IALG_Handle alg, IRES_VXACC2_Handle h, IRES_YieldContext* yieldCtxt, uint32_t* reload,
                               uint32_t* configurationId);
void IRESMAN_VXACC2_JITrelease(IALG_Handle alg, IRES_VXACC2_Handle h);
uint32_t IRESMAN_VXACC2_JITreacquire(IALG_Handle alg, IRES_VXACC2_Handle h);

// ---- the protocol module ------------------------------------------------------------
typedef struct IRES_VXACC2_ConstructArgs {
    int32_t size;
    int32_t id;
    int32_t persistent;
    uint16_t lateAcquire;
    int32_t scratchGroupId;
    int32_t requestedId;
} IRES_VXACC2_ConstructArgs;

typedef struct IRESUTILS_ProtocolFxns {
    const char* (*getName)(void);
    IRES_ProtocolRevision* (*getRevision)(void);
    IRES_Status (*getMemRecs)(IRES_Handle handle, IRES_ProtocolArgs* protocolArgs, IALG_MemRec* memRecs);
    int32_t (*getNumMemRecs)(IRES_ProtocolArgs* protocolArgs);
    IRES_Handle (*constructHandle)(IRES_ProtocolArgs* protocolArgs, IALG_MemRec* memRecs, void* constructArgs,
                                   IRES_Status* status);
    IRES_Status (*destructHandle)(IRES_Handle handle);
} IRESUTILS_ProtocolFxns;
extern IRESUTILS_ProtocolFxns IRES_VXACC2_PROTOCOL;
const char* IRES_VXACC2_getName(void);
IRES_ProtocolRevision* IRES_VXACC2_getRevision(void);
IRES_Status IRES_VXACC2_getMemRecs(IRES_Handle handle, IRES_ProtocolArgs* protocolArgs, IALG_MemRec* memRecs);
int32_t IRES_VXACC2_getNumMemRecs(IRES_ProtocolArgs* protocolArgs);
IRES_Handle IRES_VXACC2_constructHandle(IRES_ProtocolArgs* protocolArgs, IALG_MemRec* memRecs, void* constructArgs,
                                        IRES_Status* status);
IRES_Status IRES_VXACC2_destructHandle(IRES_Handle handle);
void IRES_VXACC2_getStaticProperties(IRES_Handle handle, IRES_Properties* props);

// ---- completion and reset (iresman_vxacc2_setup) --------------------------------------
void vk_sdo_fc_ires_vxacc_VXACC2_configure(IALG_Handle alg, IRES_VXACC2_Handle h, IRES_VXACC2_CallbackFxn cb,
                                           void* cbArgs);
uint32_t vk_sdo_fc_ires_vxacc_VXACC2_wait(IALG_Handle alg, IRES_VXACC2_Handle h, IRES_YieldContext* yieldCtxt);
void vk_sdo_fc_ires_vxacc_VXACC2_done(IALG_Handle alg, IRES_VXACC2_Handle h);
uint32_t IRESMAN_VXACC2_reset(IALG_Handle alg, IRES_VXACC2_Handle h);
// Binds the completion semaphores and, once per boot, the completion
// interrupt and its software interrupt. True on success.
bool IRESMAN_VXACC2_bindCompletion(int32_t n);

// ---- tests ----------------------------------------------------------------------------
typedef struct IRESMAN_VXACC2_State {
    int32_t users;
    int32_t owner[VXACC2_MAX_RESOURCES];
    int32_t shareCount[VXACC2_MAX_RESOURCES];
    IALG_Handle grantAlg[VXACC2_MAX_RESOURCES];
    IALG_Handle lastUser[VXACC2_MAX_RESOURCES];
    IRES_VXACC2_Handle lastHandle[VXACC2_MAX_RESOURCES];
    uint32_t lastConfigurationId[VXACC2_MAX_RESOURCES];
    int32_t numResources;
    int32_t numFree;
} IRESMAN_VXACC2_State;
const IRESMAN_VXACC2_State* _IRESMAN_VXACC2_state(void);
// Uninitialised, as after a new boot (the kernel objects of an earlier
// board are not touched).
void IRESMAN_VXACC2_reset_P(void);
// The completion binding forgotten, so the next bindCompletion makes the
// interrupt and software interrupt on the new boot's kernel (part of reset_P).
void IRESMAN_VXACC2_unbindCompletion_P(void);

} // extern "C"
