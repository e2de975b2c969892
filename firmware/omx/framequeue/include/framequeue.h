// Frame channels: named FIFOs of frames with one writer side and at most
// one reader, kept in a registry of 25 names. A frame is a block of the
// channel's header pool that carries one block of its buffer pool (both
// pools of shmem.h, found by the names in the channel's parameters) and,
// behind its fixed part, the user's data. Writer: alloc, fill, put; reader:
// get, consume, free. A reader or writer registers a notification to hear
// of put frames or freed buffers.
//
// Every call returns an AVC_* status of shmem.h.
#pragma once
#include <stdint.h>

#include "shmem.h"

extern "C" {

uint32_t FrameQRegistry_Init(void);
uint32_t FrameQRegistry_DeInit(void);

#define FRAMEQ_ROLE_READER 0u
#define FRAMEQ_ROLE_WRITER 1u

// Channel parameters, copied whole at create.
typedef struct FrameQ_Params {
    uint32_t nParamsSize;        // 84
    uint32_t nFrameSize;         // header-pool block a frame takes
    uint32_t nFrameAlign;
    uint32_t nBufSize;           // buffer-pool block a frame carries
    uint32_t nBufAlign;
    char cBufPoolName[AVC_NAME_SIZE];
    char cHdrPoolName[AVC_NAME_SIZE];
} FrameQ_Params;

static_assert(sizeof(FrameQ_Params) == 84, "channel parameters are 84 bytes");

typedef struct FrameQ_OpenParams {
    uint32_t eRole;   // FRAMEQ_ROLE_*
    uint32_t bFlag;   // a writer with the flag syncs each buffer it puts while the reader's flag is 0
} FrameQ_OpenParams;

// The fixed part of a frame; the user's data follows it.
typedef struct FrameQ_Frame {
    struct FrameQ_Frame* pNext;
    uint32_t aReserved[3];
    void* pFrameBuf;
    uint32_t nFrameBufSize;
} FrameQ_Frame;

static_assert(sizeof(FrameQ_Frame) == 24, "a frame's fixed part is 24 bytes");

typedef struct FrameQ_Channel {
    Thalos_Semaphore* hLock;
    FrameQ_Params tParams;
    FrameQ_Frame* pHead;
    FrameQ_Frame* pTail;
    uint32_t nCount;
    uint32_t bReaderFlag;
    uint32_t bReaderAttached;
    uint32_t eNotifyMode;
    uint32_t nNotifyThreshold;
    Shmem_NotifyFn pfnNotify;
    void* pNotifyArg;
    void* hNotifyOwner;
} FrameQ_Channel;

typedef struct FrameQ_Object* FrameQ_Handle;

// The channel operation table, in its fixed slot order.
typedef struct FrameQ_Ops {
    uint32_t (*alloc)(FrameQ_Handle h, FrameQ_Frame** ppFrame);
    uint32_t (*free)(FrameQ_Handle h, FrameQ_Frame* pFrame);
    uint32_t (*dup)(FrameQ_Handle h, FrameQ_Frame* pFrame, FrameQ_Frame** ppNewFrame);
    uint32_t (*get)(FrameQ_Handle h, FrameQ_Frame** ppFrame);
    uint32_t (*put)(FrameQ_Handle h, FrameQ_Frame* pFrame);
    uint32_t (*registerNotify)(FrameQ_Handle h, uint32_t eMode, uint32_t nThreshold, Shmem_NotifyFn pfn,
                               void* pArg);
    uint32_t (*close)(FrameQ_Handle h);
    uint32_t (*unget)(FrameQ_Handle h, FrameQ_Frame* pFrame);
    uint32_t (*getNumFrames)(FrameQ_Handle h, uint32_t* pCount);
    uint32_t (*getNumFreeBufs)(FrameQ_Handle h, uint32_t* pCount);
    uint32_t (*flush)(FrameQ_Handle h, uint32_t* pCount);
} FrameQ_Ops;

struct FrameQ_Object {
    const FrameQ_Ops* pOps;
    FrameQ_Channel* pChannel;
    uint32_t eRole;
    uint32_t bFlag;
    Shmem_Handle hHdrPool;
    Shmem_Handle hBufPool;
};

uint32_t FrameQ_Create(const char* cName, const FrameQ_Params* pParams);
// The two pools must exist: the open joins both.
uint32_t FrameQ_Open(const char* cName, const FrameQ_OpenParams* pOpenParams, FrameQ_Handle* phChannel);
// Open handles must have been closed first; waiting frames are lost.
uint32_t FrameQ_Delete(const char* cName);

// The operations of the table, also callable by name.
uint32_t FrameQ_Alloc(FrameQ_Handle h, FrameQ_Frame** ppFrame);
uint32_t FrameQ_Free(FrameQ_Handle h, FrameQ_Frame* pFrame);
uint32_t FrameQ_Dup(FrameQ_Handle h, FrameQ_Frame* pFrame, FrameQ_Frame** ppNewFrame);
uint32_t FrameQ_Get(FrameQ_Handle h, FrameQ_Frame** ppFrame);
uint32_t FrameQ_Put(FrameQ_Handle h, FrameQ_Frame* pFrame);
uint32_t FrameQ_RegisterNotify(FrameQ_Handle h, uint32_t eMode, uint32_t nThreshold, Shmem_NotifyFn pfn,
                               void* pArg);
uint32_t FrameQ_Close(FrameQ_Handle h);
uint32_t FrameQ_Unget(FrameQ_Handle h, FrameQ_Frame* pFrame);
uint32_t FrameQ_GetNumFrames(FrameQ_Handle h, uint32_t* pCount);
uint32_t FrameQ_GetNumFreeBufs(FrameQ_Handle h, uint32_t* pCount);
uint32_t FrameQ_Flush(FrameQ_Handle h, uint32_t* pCount);

} // extern "C"
