// Remote-call module: the server is not brought up yet; the exit function
// that the host calls at the end is already served by whoever calls it.
#include "omx_rpc.h"

#include "base_image.h"
#include "multiproc.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "omx_rpc/src/omx_rpc"

extern "C" {

RPC_OMX_ERRORTYPE RPC_ModInit(void) { return RPC_OMX_ErrorNone; }

RPC_OMX_ERRORTYPE RPC_ModDeInit(void) { return RPC_OMX_ErrorNone; }

int32_t fxnExit(uint32_t dataSize, uint32_t* data) {
    (void)dataSize;
    (void)data;
    VKMM_OSAL_TRACE_TRC(VKMM_OSAL_TRACEGRP_RPC, "Releasing testcase semaphore");
    if (MultiProc_getId(nullptr) == 1)
        VKMM_OSAL_ReleaseSemaphore(testSem);
    else
        VKMM_OSAL_ReleaseSemaphore(testSemSys);
    return 0;
}

} // extern "C"
