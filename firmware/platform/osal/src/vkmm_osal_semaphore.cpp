// Counting semaphores.
#include "vkmm_osal_priv.h"

extern "C" {

// Wraps a counting kernel semaphore in a heap record that serves as the caller's handle. Creation
// clears the output first and fills it only on success, freeing the record if the kernel gives no
// semaphore. Obtaining waits with a time-out in milliseconds, releasing posts once, and resetting
// sets the count directly.
VKMM_OSAL_STATUS VKMM_OSAL_CreateSemaphore(void** phSemaphore, uint32_t initialCount) {
    if (!phSemaphore) return VKMM_OSAL_ERR_PARAMETER;
    *phSemaphore = nullptr;
    auto* rec = static_cast<VKMM_OSAL_SemaphoreRecord*>(
        VKMM_OSAL_Malloc(sizeof(VKMM_OSAL_SemaphoreRecord), 1, 0, 0, nullptr));
    if (!rec) return VKMM_OSAL_ERR_ALLOC;
    VKMM_OSAL_MakeName(rec->name, VKMM_OSAL_NAME_SEM);
    rec->sem = Thalos_SemaphoreCreate((int)initialCount, Thalos_SemMode_COUNTING);
    if (!rec->sem) {
        VKMM_OSAL_Free(rec);
        return VKMM_OSAL_ERR_NOT_CREATED;
    }
    ++VKMM_OSAL_SemaphoreCount;
    *phSemaphore = rec;
    return VKMM_OSAL_ERR_NONE;
}

VKMM_OSAL_STATUS VKMM_OSAL_DeleteSemaphore(void* hSemaphore) {
    auto* rec = static_cast<VKMM_OSAL_SemaphoreRecord*>(hSemaphore);
    if (!rec) return VKMM_OSAL_ERR_PARAMETER;
    // The kernel object goes before the record, which holds the only pointer to it here.
    Thalos_SemaphoreDelete(&rec->sem);
    --VKMM_OSAL_SemaphoreCount;
    VKMM_OSAL_Free(rec);
    return VKMM_OSAL_ERR_NONE;
}

// A pend that ends without the semaphore, as on a time-out, gives VKMM_OSAL_ERR_SEMAPHORE; an
// all-ones timeoutMs waits for ever.
VKMM_OSAL_STATUS VKMM_OSAL_ObtainSemaphore(void* hSemaphore, uint32_t timeoutMs) {
    auto* rec = static_cast<VKMM_OSAL_SemaphoreRecord*>(hSemaphore);
    if (!rec) return VKMM_OSAL_ERR_PARAMETER;
    if (!Thalos_SemaphorePend(rec->sem, VKMM_OSAL_MsToTicks(timeoutMs))) return VKMM_OSAL_ERR_SEMAPHORE;
    return VKMM_OSAL_ERR_NONE;
}

VKMM_OSAL_STATUS VKMM_OSAL_ReleaseSemaphore(void* hSemaphore) {
    auto* rec = static_cast<VKMM_OSAL_SemaphoreRecord*>(hSemaphore);
    if (!rec) return VKMM_OSAL_ERR_PARAMETER;
    Thalos_SemaphorePost(rec->sem);
    return VKMM_OSAL_ERR_NONE;
}

VKMM_OSAL_STATUS VKMM_OSAL_ResetSemaphore(void* hSemaphore, uint32_t count) {
    auto* rec = static_cast<VKMM_OSAL_SemaphoreRecord*>(hSemaphore);
    if (!rec) return VKMM_OSAL_ERR_PARAMETER;
    Thalos_SemaphoreReset(rec->sem, (int)count);
    return VKMM_OSAL_ERR_NONE;
}

// The return value has no room for a status, so the handle must be a live one. Counts up to 32767
// come back unchanged.
int16_t VKMM_OSAL_GetSemaphoreCount(void* hSemaphore) {
    auto* rec = static_cast<VKMM_OSAL_SemaphoreRecord*>(hSemaphore);
    return (int16_t)(uint16_t)Thalos_SemaphoreGetCount(rec->sem);
}

} // extern "C"
