// The remote-call module: the firmware's OpenMAX remote-call server and the
// remote functions it serves.
#pragma once
#include <stdint.h>

extern "C" {

typedef enum RPC_OMX_ERRORTYPE {
    RPC_OMX_ErrorNone = 0,
    RPC_OMX_ErrorUnknown = 0x70000,
    RPC_OMX_RCM_ErrorExecFail = 0x70005,
    RPC_OMX_RCM_ServerFail = 0x70008,
    RPC_OMX_RCM_ClientFail = 0x70009,
    RPC_OMX_ErrorInsufficientResources = 0x81000,
    RPC_OMX_ErrorUndefined = 0x81001,
    RPC_OMX_ErrorBadParameter = 0x81005,
} RPC_OMX_ERRORTYPE;

// Called once by the platform start-up once the host is attached.
RPC_OMX_ERRORTYPE RPC_ModInit(void);
RPC_OMX_ERRORTYPE RPC_ModDeInit(void);

// Remote function "fxnExit": releases the application task's test-case
// semaphore (testSem on AppM3, testSemSys elsewhere), after which the
// firmware ends. Returns 0.
int32_t fxnExit(uint32_t dataSize, uint32_t* data);

} // extern "C"
