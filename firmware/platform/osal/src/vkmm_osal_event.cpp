// Event flags: 32 bits of a kernel event.
#include <string.h>

#include "vkmm_osal_priv.h"

extern "C" {

// Wraps a kernel event in a heap record whose address is the caller's handle. Creation counts the
// event only once both the record and the kernel object exist, and frees the record if the second
// step fails. Setting either replaces or adds to the flags, while retrieving waits for all or some
// of the requested ones. A kernel pend takes the flags it returns, so the forms that do not
// consume post them back.
VKMM_OSAL_STATUS VKMM_OSAL_CreateEvent(void** phEvent) {
    if (!phEvent) return VKMM_OSAL_ERR_PARAMETER;
    auto* rec = static_cast<VKMM_OSAL_EventRecord*>(VKMM_OSAL_Malloc(sizeof(VKMM_OSAL_EventRecord), 1, 0, 0, nullptr));
    if (!rec) return VKMM_OSAL_ERR_ALLOC;
    memset(rec, 0, sizeof *rec);
    VKMM_OSAL_MakeName(rec->name, VKMM_OSAL_NAME_EVT);
    rec->event = Thalos_EventCreate();
    if (!rec->event) {
        VKMM_OSAL_Free(rec);
        return VKMM_OSAL_ERR_EVENT;
    }
    ++VKMM_OSAL_EventCount;
    *phEvent = rec;
    return VKMM_OSAL_ERR_NONE;
}

VKMM_OSAL_STATUS VKMM_OSAL_DeleteEvent(void* hEvent) {
    auto* rec = static_cast<VKMM_OSAL_EventRecord*>(hEvent);
    if (!rec) return VKMM_OSAL_ERR_PARAMETER;
    // With no live event counted, the handle cannot be a current one; this also keeps the counter
    // from wrapping below 0.
    if (VKMM_OSAL_EventCount == 0) return VKMM_OSAL_ERR_NOT_CREATED;
    --VKMM_OSAL_EventCount;
    Thalos_EventDelete(&rec->event);
    VKMM_OSAL_Free(rec);
    return VKMM_OSAL_ERR_NONE;
}

// With 0x1 already set, flags 0x6 give 0x6 under VKMM_OSAL_EVENT_AND and 0x7 under
// VKMM_OSAL_EVENT_OR.
VKMM_OSAL_STATUS VKMM_OSAL_SetEvent(void* hEvent, uint32_t flags, VKMM_OSAL_EVENT_OPERATION operation) {
    auto* rec = static_cast<VKMM_OSAL_EventRecord*>(hEvent);
    if (!rec || flags == 0) return VKMM_OSAL_ERR_PARAMETER;
    switch (operation) {
    case VKMM_OSAL_EVENT_AND:
        // Consume whatever is set, so that exactly `flags` are set afterwards.
        Thalos_EventPend(rec->event, 0, 0xFFFFFFFFu, THALOS_NO_WAIT);
        Thalos_EventPost(rec->event, flags);
        return VKMM_OSAL_ERR_NONE;
    case VKMM_OSAL_EVENT_OR:
        Thalos_EventPost(rec->event, flags);
        return VKMM_OSAL_ERR_NONE;
    default:
        return VKMM_OSAL_ERR_PARAMETER;
    }
}

// The output is zeroed once both pointers pass, so a bad operation, an empty request or a time-out
// leaves 0 there.
VKMM_OSAL_STATUS VKMM_OSAL_RetrieveEvent(void* hEvent, uint32_t requestedFlags, VKMM_OSAL_EVENT_OPERATION operation,
                                         uint32_t* pRetrievedFlags, uint32_t timeoutMs) {
    auto* rec = static_cast<VKMM_OSAL_EventRecord*>(hEvent);
    if (!rec || !pRetrievedFlags) return VKMM_OSAL_ERR_PARAMETER;
    *pRetrievedFlags = 0;
    // Just one mask gets the request: andMask needs every flag present, orMask is content with one
    // of them.
    uint32_t andMask = 0, orMask = 0;
    switch (operation) {
    case VKMM_OSAL_EVENT_AND:
    case VKMM_OSAL_EVENT_AND_CONSUME:
        andMask = requestedFlags;
        break;
    case VKMM_OSAL_EVENT_OR:
    case VKMM_OSAL_EVENT_OR_CONSUME:
        orMask = requestedFlags;
        break;
    default:
        return VKMM_OSAL_ERR_PARAMETER;
    }
    // No flags to wait for: the kernel would stop the processor.
    if (requestedFlags == 0) return VKMM_OSAL_ERR_PARAMETER;
    uint32_t got = Thalos_EventPend(rec->event, andMask, orMask, VKMM_OSAL_MsToTicks(timeoutMs));
    *pRetrievedFlags = got;
    if (got == 0) return VKMM_OSAL_WAR_TIMEOUT;
    // Puts back what the pend took, so that later readers still find it; the two CONSUME forms
    // skip this.
    if (operation == VKMM_OSAL_EVENT_AND || operation == VKMM_OSAL_EVENT_OR) Thalos_EventPost(rec->event, got);
    return VKMM_OSAL_ERR_NONE;
}

} // extern "C"
