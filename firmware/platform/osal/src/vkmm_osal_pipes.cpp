// Pipes: fixed-size messages in a kernel mailbox, and a stash for messages
// written to the front, which readers take first (last written, first read).
#include <string.h>

#include "vkmm_osal_priv.h"

// Passes fixed-size messages through two stores: a kernel mailbox for normal writes and a
// stack-like stash for writes to the front. Readers empty the stash first and wait on the mailbox
// only when it has nothing. The pipe's mutex guards the stash pointer and count, while the mailbox
// is posted to and pended on outside it. Creation builds record, stash, mailbox and mutex in turn,
// and a failure undoes the steps already done.
#define VKMM_OSAL_TRACE_FILE "thalos6/src/vkmm_osal_pipes"

extern "C" {

namespace {

VKMM_OSAL_PipeRecord* pipe_of(void* h) { return static_cast<VKMM_OSAL_PipeRecord*>(h); }

// Adds both stores under the mutex, so the stash count cannot change during the sum.
uint32_t ready_count(VKMM_OSAL_PipeRecord* p) {
    VKMM_OSAL_ObtainMutex(p->mutex, VKMM_OSAL_SUSPEND);
    uint32_t n = (uint32_t)Thalos_MailboxGetNumPendingMsgs(p->mailbox) + p->stashCount;
    VKMM_OSAL_ReleaseMutex(p->mutex);
    return n;
}

} // namespace

VKMM_OSAL_STATUS VKMM_OSAL_CreatePipe(void** phPipe, uint32_t pipeSize, uint32_t messageSize, uint32_t fixedSize) {
    // A message size of 0 would make the capacity meaningless.
    if (!phPipe || pipeSize < messageSize || messageSize == 0) {
        VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "Bad parameter!!!");
        return VKMM_OSAL_ERR_PARAMETER;
    }
    if (!fixedSize) {
        VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "Variable message size not supported!!!");
        return VKMM_OSAL_ERR_PARAMETER;
    }
    auto* p = static_cast<VKMM_OSAL_PipeRecord*>(VKMM_OSAL_Malloc(sizeof(VKMM_OSAL_PipeRecord), 1, 0, 0, nullptr));
    if (!p) return VKMM_OSAL_ERR_ALLOC;
    memset(p, 0, sizeof *p);
    p->messageSize = messageSize;
    p->stashCount = 0;
    // Rounds down: a pipe of 100 bytes with 16-byte messages holds 6. The stash still gets all 100
    // bytes, of which 6 slots use 96.
    p->capacity = pipeSize / messageSize;
    VKMM_OSAL_MakeName(p->name, VKMM_OSAL_NAME_PIP);

    p->stashBase = static_cast<uint8_t*>(VKMM_OSAL_Malloc(pipeSize, 1, 0, 0, nullptr));
    if (!p->stashBase) {
        VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "Create Pipe failed!!!");
        VKMM_OSAL_Free(p);
        return VKMM_OSAL_ERR_ALLOC;
    }
    p->stashTop = p->stashBase;

    // The mailbox has the full capacity to itself, so with a full stash the pipe can hold twice
    // that number of messages.
    p->mailbox = Thalos_MailboxCreate(messageSize, p->capacity, p->name);
    if (!p->mailbox) {
        VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "Create Pipe failed!!!");
        VKMM_OSAL_Free(p->stashBase);
        VKMM_OSAL_Free(p);
        return VKMM_OSAL_ERR_PIPE;
    }

    VKMM_OSAL_STATUS st = VKMM_OSAL_CreateMutex(&p->mutex);
    if (st != VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "Create Pipe failed!!!");
        // Undoes the earlier steps; the record goes last because it holds the pointers to the
        // others.
        Thalos_MailboxDelete(&p->mailbox);
        VKMM_OSAL_Free(p->stashBase);
        VKMM_OSAL_Free(p);
        return st;
    }
    ++VKMM_OSAL_PipeCount;
    *phPipe = p;
    return VKMM_OSAL_ERR_NONE;
}

// Takes no lock, so the caller must make sure that no task still uses the pipe or waits on it.
VKMM_OSAL_STATUS VKMM_OSAL_DeletePipe(void* hPipe) {
    VKMM_OSAL_PipeRecord* p = pipe_of(hPipe);
    if (!p) return VKMM_OSAL_ERR_PARAMETER;
    VKMM_OSAL_Free(p->stashBase);
    Thalos_MailboxDelete(&p->mailbox);
    VKMM_OSAL_DeleteMutex(p->mutex);
    --VKMM_OSAL_PipeCount;
    VKMM_OSAL_Free(p);
    return VKMM_OSAL_ERR_NONE;
}

// Waits up to timeoutMs for room in the mailbox; a post that fails, as on a time-out, gives
// VKMM_OSAL_ERR_PIPE.
VKMM_OSAL_STATUS VKMM_OSAL_WriteToPipe(void* hPipe, void* msg, uint32_t size, uint32_t timeoutMs) {
    VKMM_OSAL_PipeRecord* p = pipe_of(hPipe);
    if (!p) return VKMM_OSAL_ERR_PARAMETER;
    if (size > p->messageSize || !msg) {
        VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "Bad parameter!!!");
        return VKMM_OSAL_ERR_PARAMETER;
    }
    if (!Thalos_MailboxPost(p->mailbox, msg, VKMM_OSAL_MsToTicks(timeoutMs))) {
        VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, " Write to Pipe failed!!!");
        return VKMM_OSAL_ERR_PIPE;
    }
    return VKMM_OSAL_ERR_NONE;
}

// Never waits for room: a full stash gives VKMM_OSAL_ERR_PIPE_FULL at once, however empty the
// mailbox is.
VKMM_OSAL_STATUS VKMM_OSAL_WriteToFrontOfPipe(void* hPipe, void* msg, uint32_t size) {
    VKMM_OSAL_PipeRecord* p = pipe_of(hPipe);
    if (!p) return VKMM_OSAL_ERR_PARAMETER;
    if (size > p->messageSize || !msg) {
        VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "Bad parameter!!!");
        return VKMM_OSAL_ERR_PARAMETER;
    }
    VKMM_OSAL_STATUS st = VKMM_OSAL_ERR_NONE;
    VKMM_OSAL_ObtainMutex(p->mutex, VKMM_OSAL_SUSPEND);
    // At capacity stashTop stands after the last whole slot, so one more copy could run past the
    // buffer.
    if (p->stashCount >= p->capacity) {
        VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "Pipe is full!!");
        st = VKMM_OSAL_ERR_PIPE_FULL;
    } else {
        memcpy(p->stashTop, msg, size);
        // Moves by a whole slot even for a shorter message, because the reader steps back by
        // messageSize.
        p->stashTop += p->messageSize;
        ++p->stashCount;
    }
    VKMM_OSAL_ReleaseMutex(p->mutex);
    return st;
}

VKMM_OSAL_STATUS VKMM_OSAL_ReadFromPipe(void* hPipe, void* buf, uint32_t size, uint32_t* pActualSize,
                                        uint32_t timeoutMs) {
    VKMM_OSAL_PipeRecord* p = pipe_of(hPipe);
    if (!p) return VKMM_OSAL_ERR_PARAMETER;
    // Filled in before the size check, so a caller refused for a wrong size still learns the right
    // one.
    if (pActualSize) *pActualSize = p->messageSize;
    if (size != p->messageSize || !buf) return VKMM_OSAL_ERR_PARAMETER;
    bool fromStash = false;
    VKMM_OSAL_ObtainMutex(p->mutex, VKMM_OSAL_SUSPEND);
    if (p->stashCount > 0) {
        // The top slot is the newest: after front writes of A and then B, reads give B, A and then
        // the mailbox's messages.
        p->stashTop -= p->messageSize;
        memcpy(buf, p->stashTop, p->messageSize);
        --p->stashCount;
        fromStash = true;
    }
    // Released before the mailbox wait, which may block for long; holding it would stop front
    // writers and the ready count meanwhile.
    VKMM_OSAL_ReleaseMutex(p->mutex);
    if (fromStash) return VKMM_OSAL_ERR_NONE;
    if (!Thalos_MailboxPend(p->mailbox, buf, VKMM_OSAL_MsToTicks(timeoutMs))) {
        VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, " Read to Pipe failed!!!");
        return VKMM_OSAL_ERR_PIPE;
    }
    return VKMM_OSAL_ERR_NONE;
}

VKMM_OSAL_STATUS VKMM_OSAL_GetPipeReadyMessageCount(void* hPipe, uint32_t* pCount) {
    VKMM_OSAL_PipeRecord* p = pipe_of(hPipe);
    if (!p || !pCount) return VKMM_OSAL_ERR_PARAMETER;
    *pCount = ready_count(p);
    return VKMM_OSAL_ERR_NONE;
}

VKMM_OSAL_STATUS VKMM_OSAL_IsPipeReady(void* hPipe) {
    VKMM_OSAL_PipeRecord* p = pipe_of(hPipe);
    if (!p) return VKMM_OSAL_ERR_PARAMETER;
    return ready_count(p) > 0 ? VKMM_OSAL_ERR_NONE : VKMM_OSAL_ERR_NOT_READY;
}

} // extern "C"
