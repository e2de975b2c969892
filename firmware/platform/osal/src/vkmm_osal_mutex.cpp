// Mutexes: a priority-inheriting kernel gate and the key of its holder.
#include "vkmm_osal_priv.h"

// Wraps a priority-inheriting gate in a heap record that also carries the key between obtaining
// and releasing. The key belongs to the current holder, so it is touched only while the gate is
// held, apart from its first setting at creation.
#define VKMM_OSAL_TRACE_FILE "thalos6/src/vkmm_osal_mutex"

extern "C" {

VKMM_OSAL_STATUS VKMM_OSAL_CreateMutex(void** phMutex) {
    if (!phMutex) return VKMM_OSAL_ERR_PARAMETER;
    *phMutex = nullptr;
    auto* rec = static_cast<VKMM_OSAL_MutexRecord*>(VKMM_OSAL_Malloc(sizeof(VKMM_OSAL_MutexRecord), 1, 0, 0, nullptr));
    if (!rec) return VKMM_OSAL_ERR_ALLOC;
    VKMM_OSAL_MakeName(rec->name, VKMM_OSAL_NAME_MTX);
    rec->gate = Thalos_GateCreate(Thalos_Gate_MUTEXPRI, 0);
    if (!rec->gate) {
        VKMM_OSAL_Free(rec);
        return VKMM_OSAL_ERR_NOT_CREATED;
    }
    rec->key = 0;
    ++VKMM_OSAL_MutexCount;
    *phMutex = rec;
    return VKMM_OSAL_ERR_NONE;
}

VKMM_OSAL_STATUS VKMM_OSAL_DeleteMutex(void* hMutex) {
    auto* rec = static_cast<VKMM_OSAL_MutexRecord*>(hMutex);
    if (!rec) return VKMM_OSAL_ERR_PARAMETER;
    Thalos_GateDelete(&rec->gate);
    --VKMM_OSAL_MutexCount;
    VKMM_OSAL_Free(rec);
    return VKMM_OSAL_ERR_NONE;
}

// There is no timed wait: a finite time-out only draws a warning, and the call then blocks until
// the gate is free.
VKMM_OSAL_STATUS VKMM_OSAL_ObtainMutex(void* hMutex, uint32_t timeoutMs) {
    auto* rec = static_cast<VKMM_OSAL_MutexRecord*>(hMutex);
    if (!rec) return VKMM_OSAL_ERR_PARAMETER;
    if (timeoutMs != VKMM_OSAL_SUSPEND)
        VKMM_OSAL_TRACE_DEP_WAR(VKMM_OSAL_TRACEGRP_SYSTEM,
                                " Timeouts not supported for mutex obtain. Task will wait infinitely to obtain the mutex\n");
    intptr_t key = Thalos_GateEnter(rec->gate);
    // Stored only after the enter has returned, since until then the record may hold another
    // task's key.
    rec->key = key;
    return VKMM_OSAL_ERR_NONE;
}

VKMM_OSAL_STATUS VKMM_OSAL_ReleaseMutex(void* hMutex) {
    auto* rec = static_cast<VKMM_OSAL_MutexRecord*>(hMutex);
    if (!rec) return VKMM_OSAL_ERR_PARAMETER;
    // The key is read and cleared before leaving. Once the gate is free another task may enter and
    // store its own key, which a later clear would wipe out.
    intptr_t key = rec->key;
    rec->key = 0;
    Thalos_GateLeave(rec->gate, key);
    return VKMM_OSAL_ERR_NONE;
}

} // extern "C"
