// Frame channels and their registry. Channel objects and handles come from
// the system heap; frames and buffers are blocks of the channel's pools,
// reached through the pool handles' operation tables. Lock order: a
// channel's lock may be held while a pool's is taken, never the reverse.
#include <string.h>

#include "framequeue.h"

namespace {

// Carries frames from writers to a reader over a linked list in the channel, guarded by the
// channel's lock. FrameQ_Create puts a channel into the registry; FrameQ_Open finds it by name,
// joins its two pools and returns a handle with the operation table. FrameQ_Alloc ties a buffer to
// a header block, FrameQ_Put appends the frame, FrameQ_Get takes it off, and FrameQ_Free returns
// both blocks. The list runs through the frames' own pNext, so a frame can wait in one place at a
// time.
AvcRegistry gFrameQRegistry;

// The lock is a semaphore with a count of 1, so a holder that pends again blocks forever. For that
// reason nothing here calls a locking FrameQ function or the reader's callback while holding it.
void lock(FrameQ_Channel* c) { Thalos_SemaphorePend(c->hLock, THALOS_WAIT_FOREVER); }
void unlock(FrameQ_Channel* c) { Thalos_SemaphorePost(c->hLock); }

// The entries are matched by position. Several slots share a signature, such as alloc and get, or
// free, put and unget, so the compiler would accept them swapped.
const FrameQ_Ops kChannelOps = {
    FrameQ_Alloc, FrameQ_Free,  FrameQ_Dup,   FrameQ_Get,          FrameQ_Put,            FrameQ_RegisterNotify,
    FrameQ_Close, FrameQ_Unget, FrameQ_GetNumFrames, FrameQ_GetNumFreeBufs, FrameQ_Flush,
};

bool valid(FrameQ_Handle h) { return h != nullptr && h->pChannel != nullptr; }

// The reader's notification after a put or unget: taken under the lock,
// called after it is released.
struct Due {
    Shmem_NotifyFn pfn = nullptr;
    void* pArg = nullptr;
    void* hOwner = nullptr;
    void call() const {
        // A default Due holds no function, so callers can call it without asking whether a
        // notification was due.
        if (pfn != nullptr) pfn(pArg, hOwner);
    }
};

// The caller holds the lock and has already counted the new frame. With a threshold of 3 the third
// waiting frame triggers the notification, and so does each further one while the count stays at 3
// or more. The fields are copied because the reader may register anew or close once the lock is
// released.
Due check_notify(FrameQ_Channel* c) {
    Due d;
    if (c->eNotifyMode != SHMEM_NOTIFY_OFF && c->nCount >= c->nNotifyThreshold) {
        d.pfn = c->pfnNotify;
        d.pArg = c->pNotifyArg;
        d.hOwner = c->hNotifyOwner;
        // Switching off under the lock keeps a second put from delivering the same one-time
        // notification; the reader has to register again for another.
        if (c->eNotifyMode == SHMEM_NOTIFY_ONCE) c->eNotifyMode = SHMEM_NOTIFY_OFF;
    }
    return d;
}

// The sync of put and unget; its failure is returned without notification.
uint32_t sync_buffer(FrameQ_Handle h, FrameQ_Frame* pFrame) {
    // bReaderFlag is 0 until a reader with a flag opens, so a flagged writer also syncs the
    // buffers it puts before that.
    if (!h->bFlag || h->pChannel->bReaderFlag) return AVC_SUCCESS;
    return h->hBufPool->pOps->sync(h->hBufPool, pFrame->pFrameBuf, h->pChannel->tParams.nBufSize);
}

}  // namespace

extern "C" {

uint32_t FrameQRegistry_Init(void) { return AvcRegistry_Init(&gFrameQRegistry); }
uint32_t FrameQRegistry_DeInit(void) { return AvcRegistry_DeInit(&gFrameQRegistry); }

// The pools are not touched here, only their names are stored, so they may be created after the
// channel.
uint32_t FrameQ_Create(const char* cName, const FrameQ_Params* pParams) {
    if (pParams == nullptr || cName == nullptr) return AVC_ERR_FAIL;
    auto* c = static_cast<FrameQ_Channel*>(Thalos_MemAlloc(nullptr, sizeof(FrameQ_Channel), 0));
    if (c == nullptr) return AVC_ERR_NOMEMORY;
    memset(c, 0, sizeof *c);
    // The count of 1 means unlocked; with 0 the first lock() would never return.
    c->hLock = Thalos_SemaphoreCreate(1, Thalos_SemMode_COUNTING);
    if (c->hLock == nullptr) {
        Thalos_MemFree(nullptr, c, sizeof *c);
        return AVC_ERR_FAIL;
    }
    memcpy(&c->tParams, pParams, sizeof c->tParams);
    // The pool names are used as strings: they stay terminated.
    c->tParams.cBufPoolName[AVC_NAME_SIZE - 1] = '\0';
    c->tParams.cHdrPoolName[AVC_NAME_SIZE - 1] = '\0';
    // The channel is added last, since another task can open it as soon as it is in the registry.
    // If the add fails, nobody else knows the object and it can be freed at once.
    uint32_t status = AvcRegistry_Add(&gFrameQRegistry, cName, c);
    if (status != AVC_SUCCESS) {
        Thalos_SemaphoreDelete(&c->hLock);
        Thalos_MemFree(nullptr, c, sizeof *c);
    }
    return status;
}

uint32_t FrameQ_Open(const char* cName, const FrameQ_OpenParams* pOpenParams, FrameQ_Handle* phChannel) {
    if (phChannel == nullptr || pOpenParams == nullptr) return AVC_ERR_FAIL;
    *phChannel = nullptr;
    void* pObject = nullptr;
    uint32_t status = AvcRegistry_Find(&gFrameQRegistry, cName, &pObject);
    if (status != AVC_SUCCESS) return status;
    auto* c = static_cast<FrameQ_Channel*>(pObject);
    auto* h = static_cast<FrameQ_Object*>(Thalos_MemAlloc(nullptr, sizeof(FrameQ_Object), 0));
    if (h == nullptr) return AVC_ERR_NOMEMORY;
    memset(h, 0, sizeof *h);
    h->pChannel = c;
    // Anything but the writer role counts as reader, so the later role checks meet just these two
    // values.
    h->eRole = pOpenParams->eRole == FRAMEQ_ROLE_WRITER ? FRAMEQ_ROLE_WRITER : FRAMEQ_ROLE_READER;
    h->bFlag = pOpenParams->bFlag;
    const bool bReader = h->eRole == FRAMEQ_ROLE_READER;
    // The reader's place is tested and taken under one lock, so of two readers opening at once one
    // is refused. Writers are not limited.
    if (bReader) {
        lock(c);
        const bool bTaken = c->bReaderAttached != 0;
        if (!bTaken) {
            c->bReaderAttached = 1;
            c->bReaderFlag = h->bFlag;
        }
        unlock(c);
        // The flag belongs to the reader already attached, so the refused open frees its own
        // handle and leaves the flag alone.
        if (bTaken) {
            Thalos_MemFree(nullptr, h, sizeof *h);
            return AVC_ERR_FAIL;
        }
    }
    status = Shmem_Open(c->tParams.cHdrPoolName, nullptr, &h->hHdrPool);
    if (status == AVC_SUCCESS) {
        status = Shmem_Open(c->tParams.cBufPoolName, nullptr, &h->hBufPool);
        // A handle has both pools or does not exist: the header pool is left again when the buffer
        // pool cannot be joined.
        if (status != AVC_SUCCESS) Shmem_Close(h->hHdrPool);
    }
    if (status != AVC_SUCCESS) {
        // The place taken above has to be given up, or later readers would be refused although
        // none is attached.
        if (bReader) {
            lock(c);
            c->bReaderAttached = 0;
            unlock(c);
        }
        Thalos_MemFree(nullptr, h, sizeof *h);
        return status;
    }
    h->pOps = &kChannelOps;
    *phChannel = h;
    return AVC_SUCCESS;
}

uint32_t FrameQ_Delete(const char* cName) {
    void* pObject = nullptr;
    // The name goes first, so that no new open can find the channel while it is being freed.
    uint32_t status = AvcRegistry_Remove(&gFrameQRegistry, cName, &pObject);
    if (status != AVC_SUCCESS) return status;
    auto* c = static_cast<FrameQ_Channel*>(pObject);
    Thalos_SemaphoreDelete(&c->hLock);
    Thalos_MemFree(nullptr, c, sizeof *c);
    return AVC_SUCCESS;
}

uint32_t FrameQ_Alloc(FrameQ_Handle h, FrameQ_Frame** ppFrame) {
    if (!valid(h) || ppFrame == nullptr) return AVC_ERR_FAIL;
    const FrameQ_Params& p = h->pChannel->tParams;
    void* pBuf = nullptr;
    void* pHdr = nullptr;
    uint32_t status = h->hBufPool->pOps->alloc(h->hBufPool, p.nBufSize, p.nBufAlign, &pBuf);
    if (status != AVC_SUCCESS) return status;
    status = h->hHdrPool->pOps->alloc(h->hHdrPool, p.nFrameSize, p.nFrameAlign, &pHdr);
    // The caller gets a complete frame or nothing: without a header block the buffer goes back,
    // and *ppFrame stays untouched.
    if (status != AVC_SUCCESS) {
        h->hBufPool->pOps->free(h->hBufPool, pBuf, p.nBufSize);
        return status;
    }
    auto* f = static_cast<FrameQ_Frame*>(pHdr);
    f->pNext = nullptr;
    f->pFrameBuf = pBuf;
    f->nFrameBufSize = p.nBufSize;
    *ppFrame = f;
    return AVC_SUCCESS;
}

uint32_t FrameQ_Free(FrameQ_Handle h, FrameQ_Frame* pFrame) {
    if (!valid(h)) return AVC_ERR_FAIL;
    const FrameQ_Params& p = h->pChannel->tParams;
    // Only a frame of the header pool is read.
    if (!Shmem_IsBlock(h->hHdrPool, pFrame)) return AVC_ERR_RANGE;
    // The pointer is read before the header is freed, because another alloc may take and overwrite
    // that block at once.
    void* pBuf = pFrame->pFrameBuf;
    uint32_t status = h->hHdrPool->pOps->free(h->hHdrPool, pFrame, p.nFrameSize);
    // If the header is not accepted back, the frame still refers to its buffer, so the buffer is
    // kept.
    if (status != AVC_SUCCESS) return status;
    return h->hBufPool->pOps->free(h->hBufPool, pBuf, p.nBufSize);
}

uint32_t FrameQ_Dup(FrameQ_Handle h, FrameQ_Frame* pFrame, FrameQ_Frame** ppNewFrame) {
    if (!valid(h) || ppNewFrame == nullptr) return AVC_ERR_FAIL;
    if (!Shmem_IsBlock(h->hHdrPool, pFrame)) return AVC_ERR_RANGE;
    const FrameQ_Params& p = h->pChannel->tParams;
    void* pHdr = nullptr;
    uint32_t status = h->hHdrPool->pOps->alloc(h->hHdrPool, p.nFrameSize, p.nFrameAlign, &pHdr);
    if (status != AVC_SUCCESS) return status;
    auto* f = static_cast<FrameQ_Frame*>(pHdr);
    // The whole header block is copied, the user's data included, while the buffer itself is
    // shared through addRef. The new frame needs a FrameQ_Free of its own.
    memcpy(f, pFrame, p.nFrameSize);
    // The copied link may point into the channel's list, where the new frame does not belong.
    f->pNext = nullptr;
    status = h->hBufPool->pOps->addRef(h->hBufPool, pFrame->pFrameBuf, p.nBufSize, &f->pFrameBuf);
    if (status != AVC_SUCCESS) {
        h->hHdrPool->pOps->free(h->hHdrPool, f, p.nFrameSize);
        return status;
    }
    *ppNewFrame = f;
    return AVC_SUCCESS;
}

uint32_t FrameQ_Get(FrameQ_Handle h, FrameQ_Frame** ppFrame) {
    if (!valid(h) || ppFrame == nullptr) return AVC_ERR_FAIL;
    if (h->eRole == FRAMEQ_ROLE_WRITER) return AVC_ERR_FAIL;
    FrameQ_Channel* c = h->pChannel;
    lock(c);
    // An empty channel is reported at once: the call does not wait for a frame and leaves *ppFrame
    // as it was.
    uint32_t status = AVC_WARN_EMPTY;
    if (c->pHead != nullptr) {
        FrameQ_Frame* f = c->pHead;
        c->pHead = f->pNext;
        // With the last frame gone the tail must be cleared too, or the next put would append
        // behind a frame that the reader already owns.
        if (c->pHead == nullptr) c->pTail = nullptr;
        f->pNext = nullptr;
        --c->nCount;
        *ppFrame = f;
        status = AVC_SUCCESS;
    }
    unlock(c);
    return status;
}

uint32_t FrameQ_Put(FrameQ_Handle h, FrameQ_Frame* pFrame) {
    if (!valid(h)) return AVC_ERR_FAIL;
    if (h->eRole == FRAMEQ_ROLE_READER) return AVC_ERR_FAIL;
    if (!Shmem_IsBlock(h->hHdrPool, pFrame)) return AVC_ERR_RANGE;
    FrameQ_Channel* c = h->pChannel;
    lock(c);
    // The end of the list is recognised by a null link, so whatever the frame carried there before
    // must go.
    pFrame->pNext = nullptr;
    if (c->pTail != nullptr)
        c->pTail->pNext = pFrame;
    else
        c->pHead = pFrame;
    c->pTail = pFrame;
    ++c->nCount;
    Due due = check_notify(c);
    // The sync happens before the lock is released, so the reader cannot get the frame ahead of
    // it.
    uint32_t status = sync_buffer(h, pFrame);
    unlock(c);
    if (status != AVC_SUCCESS) return status;
    // The callback may call FrameQ_Get directly, which takes the lock again.
    due.call();
    return AVC_SUCCESS;
}

uint32_t FrameQ_RegisterNotify(FrameQ_Handle h, uint32_t eMode, uint32_t nThreshold, Shmem_NotifyFn pfn,
                               void* pArg) {
    if (!valid(h)) return AVC_ERR_FAIL;
    // The writer hears of buffers freed to the buffer pool.
    if (h->eRole == FRAMEQ_ROLE_WRITER)
        return h->hBufPool->pOps->registerNotify(h->hBufPool, eMode, nThreshold, pfn, pArg);
    FrameQ_Channel* c = h->pChannel;
    lock(c);
    if (eMode == SHMEM_NOTIFY_OFF) {
        c->eNotifyMode = SHMEM_NOTIFY_OFF;
    } else {
        // Frames already waiting do not trigger the callback here; the count is looked at on the
        // next put or unget. Registering again replaces the earlier callback.
        c->eNotifyMode = eMode;
        c->nNotifyThreshold = nThreshold;
        c->pfnNotify = pfn;
        c->pNotifyArg = pArg;
        c->hNotifyOwner = h;
    }
    unlock(c);
    return AVC_SUCCESS;
}

uint32_t FrameQ_Close(FrameQ_Handle h) {
    if (!valid(h)) return AVC_ERR_FAIL;
    FrameQ_Channel* c = h->pChannel;
    lock(c);
    if (h->eRole == FRAMEQ_ROLE_READER) c->bReaderAttached = 0;
    // Only the handle that registered clears the notification, so a writer's close leaves the
    // reader's in place. After this, no later put picks up the closed handle as owner.
    if (c->hNotifyOwner == h) {
        c->eNotifyMode = SHMEM_NOTIFY_OFF;
        c->hNotifyOwner = nullptr;
    }
    unlock(c);
    h->hHdrPool->pOps->close(h->hHdrPool);
    h->hBufPool->pOps->close(h->hBufPool);
    Thalos_MemFree(nullptr, h, sizeof *h);
    return AVC_SUCCESS;
}

uint32_t FrameQ_Unget(FrameQ_Handle h, FrameQ_Frame* pFrame) {
    if (!valid(h)) return AVC_ERR_FAIL;
    if (h->eRole == FRAMEQ_ROLE_WRITER) return AVC_ERR_FAIL;
    if (!Shmem_IsBlock(h->hHdrPool, pFrame)) return AVC_ERR_RANGE;
    FrameQ_Channel* c = h->pChannel;
    lock(c);
    // The frame goes to the front and is the next one FrameQ_Get returns. To restore the order
    // after getting A and then B, the reader ungets B first and then A.
    pFrame->pNext = c->pHead;
    c->pHead = pFrame;
    // In an empty channel the frame is also the last one; without this the next put would
    // overwrite pHead and lose it.
    if (c->pTail == nullptr) c->pTail = pFrame;
    ++c->nCount;
    Due due = check_notify(c);
    uint32_t status = sync_buffer(h, pFrame);
    unlock(c);
    if (status != AVC_SUCCESS) return status;
    due.call();
    return AVC_SUCCESS;
}

uint32_t FrameQ_GetNumFrames(FrameQ_Handle h, uint32_t* pCount) {
    if (!valid(h) || pCount == nullptr) return AVC_ERR_FAIL;
    lock(h->pChannel);
    *pCount = h->pChannel->nCount;
    unlock(h->pChannel);
    return AVC_SUCCESS;
}

uint32_t FrameQ_GetNumFreeBufs(FrameQ_Handle h, uint32_t* pCount) {
    if (!valid(h) || pCount == nullptr) return AVC_ERR_FAIL;
    FrameQ_Channel* c = h->pChannel;
    lock(c);
    // The pool is asked under the channel's lock, which is the permitted order of the two.
    uint32_t status = h->hBufPool->pOps->getNumFree(h->hBufPool, c->tParams.nBufSize, c->tParams.nBufAlign, pCount);
    unlock(c);
    return status;
}

uint32_t FrameQ_Flush(FrameQ_Handle h, uint32_t* pCount) {
    // The count is cleared before the checks, so a refused call also leaves 0 in it. Unlike in the
    // two queries above, pCount may be null.
    if (pCount != nullptr) *pCount = 0;
    if (!valid(h)) return AVC_ERR_FAIL;
    if (h->eRole == FRAMEQ_ROLE_WRITER) return AVC_ERR_FAIL;
    FrameQ_Channel* c = h->pChannel;
    const FrameQ_Params& p = c->tParams;
    uint32_t n = 0;
    // The waiting frames leave the channel under its lock; they go back to
    // the pools after it is released, so that a pool's notification may
    // call the channel again.
    lock(c);
    FrameQ_Frame* f = c->pHead;
    // From here the detached list belongs to this call alone, and a put that comes in meanwhile
    // starts a new list that this flush does not touch.
    c->pHead = c->pTail = nullptr;
    c->nCount = 0;
    unlock(c);
    while (f != nullptr) {
        // Link and buffer are read first, since the header block may be reused as soon as it is
        // freed.
        FrameQ_Frame* next = f->pNext;
        void* pBuf = f->pFrameBuf;
        h->hHdrPool->pOps->free(h->hHdrPool, f, p.nFrameSize);
        h->hBufPool->pOps->free(h->hBufPool, pBuf, p.nBufSize);
        ++n;
        f = next;
    }
    if (pCount != nullptr) *pCount = n;
    return AVC_SUCCESS;
}

}  // extern "C"
