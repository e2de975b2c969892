// The face-detect application layer: the engine's register handle, its
// set-up from the parameters, the pending changes, one run and the reading
// of its results (see msp_fd.h).
#define VKMM_OSAL_TRACE_FILE "src/app_fd"
#include <string.h>

#include "msp_fd.h"
#include "hw_access.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Runs the face-detect engine through one register handle and one semaphore, both shared by all
// callers. app_fd_init() must come first, because it creates the handle that the other steps pass
// to the register calls; then app_fd_Addr_init() sets the picture and work area, fd_execute()
// starts a run and waits for its end, and FD_ReadFaceResults() copies the faces out. The
// fd_config_ functions write single changed parameters between runs. Refused steps go through this
// macro, which logs the reason and returns -6 from the function it stands in, so it fits only
// functions that return a number.
#define APP_FD_REFUSE(cond, fn, text)                                                                              \
    do {                                                                                                           \
        if (cond) {                                                                                                \
            VKMM_OSAL_TRACE_ERR(0x1, "Error :: %s:: %s : %s : %d :: Exiting because : %s\n", "CSL_ESYS_INVPARAMS", \
                                VKMM_OSAL_TRACE_FILE, fn, __LINE__, text);                                         \
            return -6;                                                                                             \
        }                                                                                                          \
    } while (0)

extern "C" {

uint8_t bFdPictureReady = 0, bFdResultReady = 0;

namespace {

// Allocated by the first app_fd_init(), reused by later ones and freed only by app_fd_free(),
// which sets it back to null.
CSL_UnitObj* Fdhndl = nullptr;
// Starts at count 0, so a wait succeeds only after app_fd_isr() has released it.
void* g_fdSem = nullptr;

}  // namespace

CSL_UnitObj* app_fd_handle(void) { return Fdhndl; }

MSP_ERROR_TYPE app_fd_sem_create(void) {
    if (g_fdSem) return MSP_ERROR_NONE;  // shared by every instance
    return VKMM_OSAL_CreateSemaphore(&g_fdSem, 0) == VKMM_OSAL_ERR_NONE ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

// The pointer is cleared even when the deletion fails, so a later create makes a new semaphore.
// Deleting when there is none counts as a failure.
MSP_ERROR_TYPE app_fd_sem_delete(void) {
    if (!g_fdSem) return MSP_ERROR_FAIL;
    const bool ok = VKMM_OSAL_DeleteSemaphore(g_fdSem) == VKMM_OSAL_ERR_NONE;
    g_fdSem = nullptr;
    return ok ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

void app_fd_free(void) {
    if (Fdhndl) VKMM_OSAL_Free(Fdhndl);
    Fdhndl = nullptr;
}

// May be called again: the handle's memory is kept, but its contents are cleared and the engine is
// set up anew. If the set-up fails, the handle stays allocated until app_fd_free().
int32_t app_fd_init(FD_PARAMS* params) {
    APP_FD_REFUSE(params == nullptr || params->ptRoi == nullptr, "app_fd_init", "(NULL == params)");
    if (!Fdhndl) Fdhndl = static_cast<CSL_UnitObj*>(VKMM_OSAL_Malloc(sizeof(CSL_UnitObj), 1, 4, 0, nullptr));
    APP_FD_REFUSE(Fdhndl == nullptr, "app_fd_init", "(NULL == Fdhndl)");
    memset(Fdhndl, 0, sizeof *Fdhndl);
    Fdhndl->blockId = CSL_BLOCK_FD, Fdhndl->regs = CSL_FD_REGS, Fdhndl->instance = 0;
    CSL_FdHwSetup handle;
    handle.Soft_Reset_bit = 1;
    handle.Face_Direction = params->ucDirection;
    handle.ImageStartX = params->ptRoi->ulStartX, handle.ImageStartY = params->ptRoi->ulStartY;
    handle.SizeX = params->ptRoi->ulSizeX, handle.SizeY = params->ptRoi->ulSizeY;
    handle.ThresholdValue = params->ulThreshold;
    handle.MinfaceSize = params->ucMinFaceSize;
    APP_FD_REFUSE(CSL_fdHwSetup(Fdhndl, &handle) != CSL_SOK, "app_fd_init", "(CSL_fdHwSetup(Fdhndl,&handle)!= CSL_SOK)");
    return 0;
}

int32_t app_fd_Addr_init(MSP_BUFFER_TYPE* picture) {
    APP_FD_REFUSE(picture == nullptr, "app_fd_Addr_init", "(NULL == ptBuf)");
    const uint32_t pic = uint32_t(uintptr_t(picture->pBuffer[0])), work = uint32_t(uintptr_t(picture->pBuffer[1]));
    // Both addresses must be multiples of 32: one ending in 0x20 passes, one ending in 0x10
    // doesn't. The verdict is returned only after both registers have been written.
    const bool aligned = (pic & 31u) == 0 && (work & 31u) == 0;
    APP_FD_REFUSE(_CSL_fdSetPictureAddress(Fdhndl, pic) != CSL_SOK, "app_fd_Addr_init",
                  "(_CSL_fdSetPictureAddress(Fdhndl, ptBuf->pBuffer[0]) != CSL_SOK)");
    APP_FD_REFUSE(_CSL_fdSetWorkAreaAddress(Fdhndl, work) != CSL_SOK, "app_fd_Addr_init",
                  "(_CSL_fdSetWorkAreaAddress(Fdhndl, ptBuf->pBuffer[1]) != CSL_SOK)");
    APP_FD_REFUSE(!aligned, "app_fd_Addr_init", "tErr != MSP_ERROR_NONE");
    return 0;
}

// Acknowledges before releasing, so the end bit of this run is dealt with by the time a waiter
// goes on. Either step is skipped when its object doesn't exist.
void app_fd_isr(void) {
    if (Fdhndl) hw_write32(Fdhndl->regs + CSL_FD_STATUS, 0x100u);
    if (g_fdSem) VKMM_OSAL_ReleaseSemaphore(g_fdSem);
}

int32_t fd_execute(void) {
    // The interrupt is enabled before the run starts, so the engine can't finish ahead of it.
    APP_FD_REFUSE(_CSL_fdInt0Enable(Fdhndl, 1) != CSL_SOK, "fd_execute", "(_CSL_fdInt0Enable(Fdhndl, 1) != CSL_SOK)");
    APP_FD_REFUSE(_CSL_fdRun(Fdhndl, 1) != CSL_SOK, "fd_execute", "(_CSL_fdRun(Fdhndl, handle.Fd_Run ) != CSL_SOK)");
    // The engine's interrupt line reaches no processor here: the wait looks
    // at the run's end bit every millisecond and runs the completion
    // handler itself, for at most FD_RUN_TIMEOUT_MS of board time.
    const uint64_t until = VKMM_OSAL_GetTimeInUnits(1000) + FD_RUN_TIMEOUT_MS;
    bool done = false;
    while (!done) {
        // Obtaining the semaphore is the only way to finish successfully, so app_fd_sem_create()
        // must have run before. The wait time of 0 keeps this a quick look, leaving the time limit
        // to the loop.
        if (g_fdSem && VKMM_OSAL_ObtainSemaphore(g_fdSem, 0) == VKMM_OSAL_ERR_NONE) {
            done = true;
            break;
        }
        if (hw_read32(Fdhndl->regs + CSL_FD_STATUS) & 0x100u) {
            app_fd_isr();
            // Goes straight back to the semaphore that the handler has just released, without
            // sleeping or testing the deadline.
            continue;
        }
        // Tested after the semaphore and the end bit, so a run that completes during the last
        // sleep still counts.
        if (VKMM_OSAL_GetTimeInUnits(1000) >= until) break;
        VKMM_OSAL_SleepTask(1);
    }
    if (!done) {
        VKMM_OSAL_TRACE_ERR(0x1, "Err in ip_run sem obtain\n");
        VKMM_OSAL_TRACE_ERR(0x1, "face detect: no completion within %u ms, the run counts as failed\n",
                            FD_RUN_TIMEOUT_MS);
        (void)_CSL_fdInt0EnableClear(Fdhndl, 1);
        (void)_CSL_fdSoftReset(Fdhndl, 1);  // cancels the run
        // A timeout has its own value, which lets the caller tell it from the -6 of a refused
        // register access.
        return -7;
    }
    APP_FD_REFUSE(_CSL_fdInt0EnableClear(Fdhndl, 1) != CSL_SOK, "fd_execute",
                  "(_CSL_fdInt0EnableClear(Fdhndl, 1) != CSL_SOK)");
    return 0;
}

// Like the two updates after it, takes the value already stored in ptParams and writes that one
// register; ranges aren't checked here.
int32_t fd_config_direction_update(FD_PRIVATE* p) {
    APP_FD_REFUSE(_CSL_fdSetFace_Direction(Fdhndl, p->ptParams->ucDirection) != CSL_SOK, "fd_config_direction_update",
                  "(_CSL_fdSetFace_Direction(Fdhndl, ptParams->ucDirection) != CSL_SOK)");
    return 0;
}

int32_t fd_config_threshold_update(FD_PRIVATE* p) {
    APP_FD_REFUSE(_CSL_fdSetThresholdValue(Fdhndl, p->ptParams->ulThreshold) != CSL_SOK, "fd_config_threshold_update",
                  "(_CSL_fdSetThresholdValue(Fdhndl, ptParams->ulThreshold) != CSL_SOK)");
    return 0;
}

int32_t fd_config_minfacesize_update(FD_PRIVATE* p) {
    APP_FD_REFUSE(_CSL_fdSetMinfaceSize(Fdhndl, p->ptParams->ucMinFaceSize) != CSL_SOK, "fd_config_minfacesize_update",
                  "(_CSL_fdSetMinfaceSize(Fdhndl, ptParams->ucMinFaceSize) != CSL_SOK)");
    return 0;
}

// Writes the four registers one by one and stops at the first refusal, so after -6 the region may
// be partly updated.
int32_t fd_config_ROI_update(FD_PRIVATE* p) {
    const FD_ROI* r = p->ptParams->ptRoi;
    APP_FD_REFUSE(_CSL_fdSetImageStartX(Fdhndl, r->ulStartX) != CSL_SOK, "fd_config_ROI_update",
                  "(_CSL_fdSetImageStartX(Fdhndl, ptRoi->ulStartX) != CSL_SOK)");
    APP_FD_REFUSE(_CSL_fdSetImageStartY(Fdhndl, r->ulStartY) != CSL_SOK, "fd_config_ROI_update",
                  "(_CSL_fdSetImageStartY(Fdhndl, ptRoi->ulStartY) != CSL_SOK)");
    APP_FD_REFUSE(_CSL_fdSetSizeX(Fdhndl, r->ulSizeX) != CSL_SOK, "fd_config_ROI_update",
                  "(_CSL_fdSetSizeX(Fdhndl, ptRoi->ulSizeX) != CSL_SOK)");
    APP_FD_REFUSE(_CSL_fdSetSizeY(Fdhndl, r->ulSizeY) != CSL_SOK, "fd_config_ROI_update",
                  "(_CSL_fdSetSizeY(Fdhndl, ptRoi->ulSizeY) != CSL_SOK)");
    return 0;
}

int32_t FD_ReadFaceResults(FD_FACE_RESULTS* results) {
    APP_FD_REFUSE(results == nullptr, "FD_ReadFaceResults", "(NULL == ptResults)");
    // usCount must be set by the caller beforehand; it is read here and never changed. A count of
    // 50 reads 35 faces, a count of 3 leaves entries 3 to 34 as they were.
    const uint32_t n = results->usCount < FD_MAX_FACES ? results->usCount : FD_MAX_FACES;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t v[5] = {};
        APP_FD_REFUSE(_CSL_fdGetCenterX(Fdhndl, &v[0], i) != CSL_SOK, "FD_ReadFaceResults",
                      "(_CSL_fdGetCenterX(Fdhndl, &x, i) != CSL_SOK)");
        APP_FD_REFUSE(_CSL_fdGetCenterY(Fdhndl, &v[1], i) != CSL_SOK, "FD_ReadFaceResults",
                      "(_CSL_fdGetCenterY(Fdhndl, &y, i) != CSL_SOK)");
        APP_FD_REFUSE(_CSL_fdGetConfidence(Fdhndl, &v[2], i) != CSL_SOK, "FD_ReadFaceResults",
                      "(_CSL_fdGetConfidence(Fdhndl, &c, i) != CSL_SOK)");
        APP_FD_REFUSE(_CSL_fdGetSize(Fdhndl, &v[3], i) != CSL_SOK, "FD_ReadFaceResults",
                      "(_CSL_fdGetSize(Fdhndl, &s, i) != CSL_SOK)");
        APP_FD_REFUSE(_CSL_fdGetAngle(Fdhndl, &v[4], i) != CSL_SOK, "FD_ReadFaceResults",
                      "(_CSL_fdGetAngle(Fdhndl, &a, i) != CSL_SOK)");
        // Stored only once all five values have been read, so a refusal leaves this entry
        // untouched and the earlier faces filled in. Each value is cut to its low 16 bits.
        FD_FACE& f = results->atFaces[i];
        f.usCenterX = uint16_t(v[0]), f.usCenterY = uint16_t(v[1]), f.usConfidence = uint16_t(v[2]);
        f.usSize = uint16_t(v[3]), f.usAngle = uint16_t(v[4]);
    }
    return 0;
}

}  // extern "C"
