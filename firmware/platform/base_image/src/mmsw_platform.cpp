// Platform start-up and shut-down: the OS abstraction layer, the I2C mutex,
// the shared registries, inter-processor messaging with the host and the
// system core, the tiled-memory client, the remote-call module and the
// resource manager, in that order.
#include "base_image.h"
#include "framequeue.h"
#include "ipc.h"
#include "kbx.h"
#include "memmgr.h"
#include "multiproc.h"
#include "omx_rpc.h"
#include "resource_manager.h"
#include "thalos.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "src/mmsw_platform"
#define GRP VKMM_OSAL_TRACEGRP_SYSTEM

extern "C" {

void** pI2C_mutex;
uint32_t ipcSetupDone;

namespace {

// Attaches to one remote processor, again and again until it answers,
// letting pending interrupts in between attempts.
void attach_until_done(uint16_t procId) {
    int32_t status;
    do {
        status = Ipc_attach(procId);
        Thalos_HwiLetPendingIn();
    } while (status < 0);
}

} // namespace

int32_t mmsw_platform_init(void) {
    if (VKMM_OSAL_Init() != VKMM_OSAL_ERR_NONE) VKMM_OSAL_TRACE_DEP_ERR(GRP, " OSAL Init failed! ");

    pI2C_mutex = static_cast<void**>(VKMM_OSAL_Malloc(4, 1, 0, 0, nullptr));
    if (!pI2C_mutex) {
        VKMM_OSAL_TRACE_DEP_ERR(GRP, "pI2C_mutex memory allocation failed ");
        return (int32_t)VKMM_OSAL_ERR_ALLOC;
    }
    VKMM_OSAL_STATUS osalStatus = VKMM_OSAL_CreateMutex(pI2C_mutex);
    if (osalStatus != VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_TRACE_DEP_ERR(GRP, "pI2C_mutex Mutex Create failed! ");
        return (int32_t)osalStatus;
    }

    if (ShmemRegistry_Init() != AVC_SUCCESS) VKMM_OSAL_TRACE_DEP_ERR(GRP, " Shmem Init failed! ");
    if (FrameQRegistry_Init() != AVC_SUCCESS) VKMM_OSAL_TRACE_DEP_ERR(GRP, " FrameQ Init failed! ");

    // The mode menu; no choice is read: the host-attached mode is taken.
    VKMM_OSAL_TRACE_INF(GRP, "\nEnter Choice\n");
    VKMM_OSAL_TRACE_INF(GRP, "0 - BYPASS IPC SETUP (FOR STANDALONE TESTING)\n");
    VKMM_OSAL_TRACE_INF(GRP, "1 - MPU-APPM3 (WITH PARQET BUFFERS) \n");
    VKMM_OSAL_TRACE_MNU(GRP, "Corvan Image  xxxxxxxxxxxx (Compile Time: %s %s)xxxxxxxxxxxx ", __DATE__, __TIME__);

    // The kernel's CPU-load module stops emitting its user-4 events.
    Kbx_DiagsSetMask("vk.thalos.utils.Load-4");

    ipcSetupDone = 1;
    VKMM_OSAL_TRACE_TRC(GRP, "MPU - APP3");
    VKMM_OSAL_TRACE_TRC(GRP, "Setting up Ipc and MemMgr");

    int32_t status = Ipc_start();
    if (status != Ipc_S_SUCCESS) {
        VKMM_OSAL_TRACE_ERR(GRP, "Ipc_start failed!! status = %d\n", (int)status);
        return status;
    }

    uint16_t hostId = MultiProc_getId("MPU");
    VKMM_OSAL_TRACE_TRC(GRP, "APPM3: IPC attaching to MPU, hostId = %d", (int)hostId);
    attach_until_done(hostId);

    uint16_t sysProcId = MultiProc_getId("SysM3");
    VKMM_OSAL_TRACE_TRC(GRP, "APPM3: IPC attaching to SysM3, sysProcId = %d", (int)sysProcId);
    attach_until_done(sysProcId);

    VKMM_OSAL_TRACE_TRC(GRP, "Calling MemMgr_init");
    MemMgr_init();
    RPC_ModInit();
    VKMM_OSAL_TRACE_TRC(GRP, "Completed IPC setup and Server Bringup");

    if (RM_Init() != RM_STATUS_SUCCESS) VKMM_OSAL_TRACE_DEP_ERR(GRP, " RM Init failed! ");
    return 0;
}

void mmsw_platform_deinit(void) {
    uint32_t frameqStatus = FrameQRegistry_DeInit();
    if (ipcSetupDone == 1) {
        VKMM_OSAL_TRACE_INF(GRP, "\n Deinitializing RPC service:");
        if (RPC_ModDeInit() != RPC_OMX_ErrorNone) VKMM_OSAL_TRACE_ERR(GRP, "\n Error calling RPC_ModDeInit");
        VKMM_OSAL_TRACE_TRC(GRP, "\nRPC shut down complete");
    }
    if (frameqStatus != AVC_SUCCESS) VKMM_OSAL_TRACE_DEP_ERR(GRP, " FrameQ DeInit failed! ");
    if (ShmemRegistry_DeInit() != AVC_SUCCESS) VKMM_OSAL_TRACE_DEP_ERR(GRP, " Shmem DeInit failed! ");

    VKMM_OSAL_STATUS mutexStatus = VKMM_OSAL_DeleteMutex(pI2C_mutex ? *pI2C_mutex : nullptr);
    VKMM_OSAL_Free(pI2C_mutex);
    pI2C_mutex = nullptr;
    if (mutexStatus != VKMM_OSAL_ERR_NONE) VKMM_OSAL_TRACE_DEP_ERR(GRP, "pI2C_mutex Mutex Delete failed! ");

    if (RM_DeInit() != RM_STATUS_SUCCESS) VKMM_OSAL_TRACE_DEP_ERR(GRP, " RM DeInit failed! ");
    if (VKMM_OSAL_DeInit() != VKMM_OSAL_ERR_NONE) VKMM_OSAL_TRACE_DEP_ERR(GRP, " OSAL DeInit failed! ");
}

} // extern "C"
