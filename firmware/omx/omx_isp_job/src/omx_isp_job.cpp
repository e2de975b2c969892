// The memory-to-memory resizer job shared by the post-processing and JPEG
// decoder components, and their status table.
#include "omx_isp_job.h"

#include <initializer_list>

#include <string.h>

#include "omx_base.h"
#include "vkmm_osal.h"

// Builds the resizer job and runs it on an ISP that other users may hold. OMX_ISP_FillJob prepares
// the two records, and OMX_ISP_RunJob hands them to the driver and blocks on two semaphores that
// OMX_ISP_Callback posts. A user must therefore go through OMX_ISP_UserCreate and be given its
// driver handle before a job can run. The remaining functions are independent helpers for
// addresses, line offsets, statuses, port counts and handle checks.
#define VKMM_OSAL_TRACE_FILE "omx_isp_job/src/omx_isp_job"
#define GRP VKMM_OSAL_TRACEGRP_OMX

namespace {

// The two byte pairs of the resizer records and the interface tables the
// processing parameters point to.
const uint8_t kRszRecord1[2] = {0x16, 0x15};
// The processing-parameter record stores the addresses of these two arrays, so they need static
// lifetime.
const uint8_t kRszRecord2[2] = {0x0F, 0x0E};

// Request and frame sit in one struct so that a single memset clears both; rq.arg points at the
// frame beside it.
struct JobStart {
    ISP_PROCESS_REQUEST rq;
    ISP_FRAME_REQUEST frame;
};

}  // namespace

extern "C" {

OMX_BOOL OMX_ISP_IsTiled2D(const void* pAddr) {
    const uint32_t a = uint32_t(uintptr_t(pAddr));
    // The range is half-open: 0x77FFFFFF is inside, 0x78000000 is not.
    return a >= 0x60000000u && a < 0x78000000u ? OMX_TRUE : OMX_FALSE;
}

uint32_t OMX_ISP_LineOffset(uint8_t nFormat, uint32_t nWidth) {
    const uint32_t bpp = nFormat == OMX_ISP_FMT_NV12 ? 1u : nFormat == OMX_ISP_FMT_ARGB ? 4u : 2u;
    // Adding 31 and clearing the low five bits rounds up: 650 NV12 pixels give 681, then 672,
    // while 640 stays 640.
    return (bpp * nWidth + 31u) & ~31u;
}

// Both records are cleared first, so any field not set here is zero. The job keeps the pointer to
// pProc rather than a copy, so pProc must live as long as the job is in use.
void OMX_ISP_FillJob(ISP_PIPE_REQUEST* pJob, ISP_SETTINGS* pProc, uint32_t nSrcW, uint32_t nSrcH, uint32_t nDstW,
                     uint32_t nDstH, uint8_t nFormat, uint32_t nLumaPitch, uint32_t nChromaPitch) {
    memset(pProc, 0, OMX_ISP_PROC_PARAMS_SIZE);
    pProc->ipipeifMask = 15;
    pProc->rszMask = 0xFFFF;
    pProc->isif80 = 6;
    pProc->ipipeBypass = 1;   // the source is YUV already: the resizer alone
    pProc->ipipeif[0] = reinterpret_cast<const uint8_t*>(&ISP_DRV_IfTable1);
    pProc->ipipeif[1] = reinterpret_cast<const uint8_t*>(&ISP_DRV_IfTable2);
    pProc->ipipeif[2] = reinterpret_cast<const uint8_t*>(&ISP_DRV_IfTable2);
    pProc->ipipeif[3] = ISP_DRV_IfTable3;
    pProc->rsz[0] = kRszRecord1;
    pProc->rsz[1] = kRszRecord2;

    memset(pJob, 0, OMX_ISP_JOB_SIZE);
    // The driver's input line offset counts pixels of the source's two
    // bytes (byte 0x47 = 0).
    pJob->inPitch = nSrcW;
    pJob->inWidth = nSrcW;
    pJob->inHeight = nSrcH;
    pJob->aPitch = nLumaPitch;
    pJob->aWidth = nDstW;
    pJob->aHeight = nDstH;
    // Compared by value with the tiled pitch: 16384 is repeated here, and any other luma pitch,
    // such as 672, leaves 0.
    pJob->bPitch = nLumaPitch == OMX_ISP_TILED_LUMA_PITCH ? OMX_ISP_TILED_LUMA_PITCH : 0u;
    pJob->zoomH = 0x10000;
    pJob->zoomV = 0x10000;
    pJob->aChromaPitch = nChromaPitch;
    pJob->memInput = 1;
    pJob->aFormat = nFormat;
    pJob->bFormat = 0;   // no second output
    pJob->pixelSize = 0;
    pJob->settings = pProc;
}

// Clears hIspDrv as well, so the driver handle has to be stored after this call; until then
// OMX_ISP_RunJob returns MSP_ERROR_NULL_POINTER.
MSP_ERROR_TYPE OMX_ISP_UserCreate(OMX_ISP_USER* pUser) {
    pUser->hIspDrv = nullptr;
    pUser->hGrantSem = pUser->hDoneSem = nullptr;
    if (VKMM_OSAL_CreateSemaphore(&pUser->hGrantSem, 0) != VKMM_OSAL_ERR_NONE ||
        VKMM_OSAL_CreateSemaphore(&pUser->hDoneSem, 0) != VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_TRACE_ERR(GRP, " Failed to create semaphore");
        (void)OMX_ISP_UserDelete(pUser);
        return MSP_ERROR_NO_MEMORY;
    }
    return MSP_ERROR_NONE;
}

// Carries on after a failed delete and nulls the handle either way, so a second call finds nothing
// to do. The driver handle is left alone.
MSP_ERROR_TYPE OMX_ISP_UserDelete(OMX_ISP_USER* pUser) {
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    for (void** pp : {&pUser->hGrantSem, &pUser->hDoneSem}) {
        if (*pp == nullptr) continue;
        if (VKMM_OSAL_DeleteSemaphore(*pp) != VKMM_OSAL_ERR_NONE) {
            VKMM_OSAL_TRACE_ERR(GRP, " Failed on Semaphore delete");
            st = MSP_ERROR_FAIL;
        }
        *pp = nullptr;
    }
    return st;
}

MSP_ERROR_TYPE OMX_ISP_Callback(MSP_HANDLE, void* pAppData, MSP_EVENT_TYPE tEvent, void* pParam1, void*) {
    auto* pUser = static_cast<OMX_ISP_USER*>(pAppData);
    // An event with a non-null pParam1 posts nothing and is still answered with MSP_ERROR_NONE.
    if (pUser == nullptr || pParam1 != nullptr) return MSP_ERROR_NONE;
    // A data event ends the job and a control-command event grants the ISP, matching the two waits
    // in OMX_ISP_RunJob; other events are ignored.
    void* hSem = tEvent == MSP_DATA_EVENT ? pUser->hDoneSem : tEvent == MSP_CTRLCMD_EVENT ? pUser->hGrantSem : nullptr;
    if (hSem == nullptr) return MSP_ERROR_NONE;
    if (VKMM_OSAL_ReleaseSemaphore(hSem) != VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_TRACE_ERR(GRP, " Failed to release semaphore");
        return MSP_ERROR_NO_MEMORY;
    }
    return MSP_ERROR_NONE;
}

// Runs one job at a time per user, since both semaphores are reset at the start and a second run
// would wipe out the first one's posts. st holds the first failure, and later steps are skipped or
// run as clean-up depending on it.
MSP_ERROR_TYPE OMX_ISP_RunJob(OMX_ISP_USER* pUser, ISP_PIPE_REQUEST* pJob, const void* pSrc, void* pDst,
                              void* pDstChroma) {
    MSP_HANDLE h = pUser->hIspDrv;
    if (h == nullptr) return MSP_ERROR_NULL_POINTER;
    // A grant left over from an earlier, failed job must not stand for this one.
    (void)VKMM_OSAL_ResetSemaphore(pUser->hGrantSem, 0);
    (void)VKMM_OSAL_ResetSemaphore(pUser->hDoneSem, 0);
    // Asks for the ISP. The semaphores are reset before this because the grant may be posted as
    // soon as the request is made.
    MSP_ERROR_TYPE st = MSP_control(h, 0, nullptr);
    if (st != MSP_ERROR_NONE) {
        VKMM_OSAL_TRACE_ERR(GRP, " Failed to MSP_control Ctrlcmd_start");
        // The ISP was not taken, so there is nothing to release.
        return st;
    }
    // Granted at once when the ISP was free, else when its holder releases it.
    if (VKMM_OSAL_ObtainSemaphore(pUser->hGrantSem, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_TRACE_ERR(GRP, " Failed on Semaphore obtain");
        (void)MSP_control(h, 4, nullptr);
        return MSP_ERROR_FAIL;
    }
    ISP_CFG_HANDLER reg = {0, 1, 3};
    bool registered = false;
    st = MSP_config(h, 2, &reg);
    if (st != MSP_ERROR_NONE) {
        VKMM_OSAL_TRACE_ERR(GRP, " Failed to MSP_config reg_callback");
    } else {
        registered = true;
        // The driver is passed the address of a pointer to the job, not the job itself.
        ISP_PIPE_REQUEST* pArg = pJob;
        st = MSP_config(h, 11, &pArg);
        if (st != MSP_ERROR_NONE) VKMM_OSAL_TRACE_ERR(GRP, " Failed to MSP_config - proc mem to mem");
    }
    // Reached with an error when either configuration call failed; the start is then skipped and
    // the clean-up below still runs.
    if (st == MSP_ERROR_NONE) {
        JobStart js;
        memset(&js, 0, sizeof js);
        js.frame.input = uint32_t(uintptr_t(pSrc));
        js.frame.aLuma = uint32_t(uintptr_t(pDst));
        js.frame.aChroma = uint32_t(uintptr_t(pDstChroma));
        js.frame.interfaceInput = 1;
        js.rq.kind = 3;
        js.rq.arg = &js.frame;
        st = MSP_process(h, &js.rq, 0);
        if (st != MSP_ERROR_NONE) {
            VKMM_OSAL_TRACE_ERR(GRP, " Failed on MSP_process");
        } else if (VKMM_OSAL_ObtainSemaphore(pUser->hDoneSem, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE) {
            VKMM_OSAL_TRACE_ERR(GRP, " Failed on Semaphore obtain");
            st = MSP_ERROR_FAIL;
        }
        // The stop request reuses the same record without a frame and is sent even when the start
        // or the wait failed.
        js.rq.kind = 2;
        js.rq.arg = nullptr;
        MSP_ERROR_TYPE stop = MSP_process(h, &js.rq, 0);
        // The stop's status counts only if nothing failed earlier, so it cannot hide the original
        // error; the release below follows the same rule.
        if (st == MSP_ERROR_NONE) st = stop;
    }
    if (registered) {
        // The driver takes configuration only from the ISP's holder: the
        // registration goes before the release.
        uint8_t ev = 0;
        (void)MSP_config(h, 3, &ev);
    }
    MSP_ERROR_TYPE rel = MSP_control(h, 4, nullptr);
    if (rel != MSP_ERROR_NONE) VKMM_OSAL_TRACE_ERR(GRP, " Failed on MSP_control - Ctrlcmd stop");
    if (st == MSP_ERROR_NONE) st = rel;
    return st;
}

OMX_ERRORTYPE OMX_ISP_CheckComponentHandle(const OMX_COMPONENTTYPE* pHandle) {
    // The version is tested before the size, so a handle wrong in both reports
    // OMX_ErrorVersionMismatch.
    if (pHandle->nVersion.s.nVersionMajor != 1 || pHandle->nVersion.s.nVersionMinor != 1)
        return OMX_ErrorVersionMismatch;
    if (pHandle->nSize != sizeof(OMX_COMPONENTTYPE)) return OMX_ErrorBadParameter;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_ISP_MspToOmx(MSP_ERROR_TYPE tStatus) {
    switch (tStatus) {
        case MSP_ERROR_NONE: return OMX_ErrorNone;
        case MSP_ERROR_FAIL: return OMX_ErrorUndefined;
        case MSP_ERROR_WRONG_STATE: return OMX_ErrorNotReady;
        case MSP_ERROR_NO_MEMORY: return OMX_ErrorInsufficientResources;
        // A bad parameter becomes an unsupported setting, while MSP_ERROR_NOT_SUPPORTED below
        // becomes a bad parameter; the status test pins both pairs.
        case MSP_ERROR_BAD_PARAMETER: return OMX_ErrorUnsupportedSetting;
        case MSP_ERROR_NOT_SUPPORTED: return OMX_ErrorBadParameter;
        case MSP_ERROR_NULL_POINTER: return OMX_ErrorUndefined;
        case 0x401u: return OMX_ErrorUnsupportedSetting;
        case 0x402u: return OMX_ErrorHardware;
        default: return OMX_ErrorUndefined;
    }
}

OMX_ERRORTYPE OMX_ISP_WaitingBuffers(OMX_HANDLETYPE hComponent, OMX_U32 nPort, OMX_U32* pCount) {
    *pCount = 0;
    auto* pvt = static_cast<OMX_BASE_ComPvt*>(static_cast<OMX_COMPONENTTYPE*>(hComponent)->pComponentPrivate);
    // Without a data I/O handle the count stays at the 0 stored above and fpDioGetCount is not
    // called.
    if (OMX_BASE_PortOf(pvt, nPort)->hDIO == nullptr) return OMX_ErrorNone;
    const OMX_ERRORTYPE e = pvt->fpDioGetCount(hComponent, nPort, pCount);
    // The count already written to pCount is kept when the end-of-stream warning is turned into
    // success.
    return e == (OMX_ERRORTYPE)OMX_VK_WarningEosReceived ? OMX_ErrorNone : e;
}

}  // extern "C"
