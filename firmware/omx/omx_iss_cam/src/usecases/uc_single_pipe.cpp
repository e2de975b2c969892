// The init shared by the single-pipe use cases (see uc_single_pipe.h).
#define VKMM_OSAL_TRACE_FILE "src/usecases/uc_single_pipe.c"
#include "uc_single_pipe.h"

#include <string.h>

#include "vkmm_osal.h"

namespace ucsingle {

MSP_ERROR_TYPE init_use_case(MSP_COMPONENT_TYPE* h, UC_PIPE_DESC* pipes, UCWP_CHANGED_HOOK changed,
                             UCWP_OPEN_HOOK open) {
    if (h == nullptr) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
        return MSP_ERROR_FAIL;
    }
    UCWP_BLOCK* d = UCWP_AllocUseCase();
    auto* ext = static_cast<void**>(VKMM_OSAL_Malloc(sizeof(void*), 1, 4, 0, nullptr));
    // Both allocations are tried before the check, so either one may be the survivor that has to
    // be freed.
    if (d == nullptr || ext == nullptr) {
        if (d) VKMM_OSAL_Free(d);
        if (ext) VKMM_OSAL_Free(ext);
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
        return MSP_ERROR_FAIL;
    }
    *ext = nullptr;
    // The descriptor must be complete before UCWP_Init receives it. The block keeps the table's
    // pointer, not a copy, so the table has to outlive it.
    d->pPipeTable = pipes;
    d->fpChanged = changed;
    d->fpOpen = open;
    d->fpDeInit = UCWP_DeInitHook;
    d->pExtension = ext;
    // On failure the block and extension still belong to this function, which frees both.
    if (UCWP_Init(h, d) != MSP_ERROR_NONE) {
        VKMM_OSAL_Free(ext);
        VKMM_OSAL_Free(d);
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE store_owner(UCWP_BLOCK* d, OMX_HANDLETYPE* pOwner) {
    // Fits only blocks whose extension is the single word allocated above; the owner's handle is
    // stored as it is, even if null.
    if (d == nullptr || pOwner == nullptr || d->pExtension == nullptr) return MSP_ERROR_FAIL;
    *static_cast<void**>(d->pExtension) = *pOwner;
    return MSP_ERROR_NONE;
}

}  // namespace ucsingle
