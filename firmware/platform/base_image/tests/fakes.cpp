/*
 * Defines, with C linkage, the functions of other modules that the platform start-up, the
 * shut-down and the application task call. Each prints its name before it reads the shared
 * answers, so a step told to fail still shows on the console. The answers outlive a test and
 * attach calls use theirs up, so a test resets them before it sets its own.
 */
#include "fakes.h"

#include "baseimage_frwkconfig.h"
#include "framequeue.h"
#include "ipc.h"
#include "kbx.h"
#include "memmgr.h"
#include "omx_rpc.h"
#include "resource_manager.h"

namespace fakes {
Answers answers;
}

using fakes::answers;

extern "C" {

int32_t Ipc_start(void) {
    Kbx_SystemPrintf("<Ipc_start>\n");
    return answers.ipcStart;
}

int32_t Ipc_attach(uint16_t remoteProcId) {
    Kbx_SystemPrintf("<Ipc_attach %u>\n", remoteProcId);
    // With attachFailures[3] = 3, three calls for processor 3 return -1 and the fourth returns 0.
    // Ids from 4 up have no counter and succeed at once.
    if (remoteProcId < 4 && answers.attachFailures[remoteProcId] > 0) {
        --answers.attachFailures[remoteProcId];
        return -1;
    }
    return 0;
}

void MemMgr_init(void) { Kbx_SystemPrintf("<MemMgr_init>\n"); }

RPC_OMX_ERRORTYPE RPC_ModInit(void) {
    Kbx_SystemPrintf("<RPC_ModInit>\n");
    return RPC_OMX_ErrorUndefined;  // not examined
}

RPC_OMX_ERRORTYPE RPC_ModDeInit(void) {
    Kbx_SystemPrintf("<RPC_ModDeInit>\n");
    return (RPC_OMX_ERRORTYPE)answers.rpcDeInit;
}

uint32_t ShmemRegistry_Init(void) {
    Kbx_SystemPrintf("<ShmemRegistry_Init>\n");
    return answers.shmemInit;
}
uint32_t ShmemRegistry_DeInit(void) {
    Kbx_SystemPrintf("<ShmemRegistry_DeInit>\n");
    return answers.shmemDeInit;
}
uint32_t FrameQRegistry_Init(void) {
    Kbx_SystemPrintf("<FrameQRegistry_Init>\n");
    return answers.frameqInit;
}
uint32_t FrameQRegistry_DeInit(void) {
    Kbx_SystemPrintf("<FrameQRegistry_DeInit>\n");
    return answers.frameqDeInit;
}

RM_STATUS RM_Init(void) {
    Kbx_SystemPrintf("<RM_Init>\n");
    return answers.rmInit;
}
RM_STATUS RM_DeInit(void) {
    Kbx_SystemPrintf("<RM_DeInit>\n");
    return answers.rmDeInit;
}

void BaseImage_MvxhdFrameworkInit(void) { Kbx_SystemPrintf("<BaseImage_MvxhdFrameworkInit>\n"); }

} // extern "C"
