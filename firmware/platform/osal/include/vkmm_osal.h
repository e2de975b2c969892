// The firmware's OS abstraction layer: the only way the firmware's own
// subsystems allocate memory, synchronise, queue messages between tasks,
// make tasks and read time. It sits on the Thalos kernel and the KBX runtime.
//
// Handles are opaque: a handle is the address of the layer's record of the
// object. Time-outs are milliseconds; VKMM_OSAL_SUSPEND (all ones) waits for
// ever, 0 does not wait, anything else is rounded up to whole 10 ms ticks.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "vkmm_osal_trace.h"

extern "C" {

// ---- status codes ---------------------------------------------------------

typedef uint32_t VKMM_OSAL_STATUS;
enum : uint32_t {
    VKMM_OSAL_ERR_NONE = 0x00000000u,
    VKMM_OSAL_ERR_ALLOC = 0x80000001u,       // record, stack or stash allocation failed
    VKMM_OSAL_ERR_MEMMGR = 0x80000002u,      // tiled-memory allocation failed
    VKMM_OSAL_ERR_PARAMETER = 0x80000004u,   // NULL handle or pointer, value out of range
    VKMM_OSAL_ERR_NOT_READY = 0x80000005u,   // object not in the needed state
    VKMM_OSAL_ERR_PIPE_FULL = 0x80000007u,   // front stash of a pipe full
    VKMM_OSAL_ERR_NOT_CREATED = 0x8000000Cu, // kernel object not created / never created
    VKMM_OSAL_ERR_PIPE = 0x80020000u,        // pipe read or write failed
    VKMM_OSAL_ERR_EVENT = 0x80030000u,       // kernel event could not be created
    VKMM_OSAL_ERR_SEMAPHORE = 0x80040000u,   // semaphore wait timed out
    VKMM_OSAL_ERR_TASK = 0x80050000u,        // kernel task could not be created
    VKMM_OSAL_WAR_TIMEOUT = 0x40000003u,     // event wait timed out (a warning)
};

#define VKMM_OSAL_SUSPEND 0xFFFFFFFFu
#define VKMM_OSAL_NO_SUSPEND 0u

// ---- memory -----------------------------------------------------------------

// A block of `size` bytes aligned to `alignment` (0: the heap's natural
// alignment) from `heap` (NULL: the default heap), with a 16-byte header in
// front and a guard byte behind. The contiguous flag and the memory type are
// accepted and ignored. NULL when the heap has no room.
void* VKMM_OSAL_Malloc(uint32_t size, uint32_t contiguous, uint32_t alignment, uint32_t memType, void* heap);
// Frees a block of VKMM_OSAL_Malloc. NULL, a block without the header tag
// (never allocated, or freed already) and a block whose guard byte was
// overwritten are reported and not freed.
void VKMM_OSAL_Free(void* ptr);
VKMM_OSAL_STATUS VKMM_OSAL_ReleaseMemory(void* ptr);
VKMM_OSAL_STATUS VKMM_OSAL_Memcpy(void* dst, const void* src, uint32_t size);
VKMM_OSAL_STATUS VKMM_OSAL_Memset(void* buf, uint8_t value, uint32_t size);
// Live blocks and the sum of their accounted sizes (statistics: updated
// without a lock).
uint32_t VKMM_OSAL_GetMemCounter(void);
uint32_t VKMM_OSAL_GetMemUsage(void);
// Physical address of a firmware address through the address-translation
// unit, 0xFFFFFFFF when no entry maps it. The tiled window
// [0x60000000, 0x80000000) is returned unchanged.
uint32_t VirtToPhys(uint32_t virtAddr);

// ---- mutexes ------------------------------------------------------------------

// Priority-inheriting; obtain waits without limit whatever the time-out.
// Obtain and release pair within one task.
VKMM_OSAL_STATUS VKMM_OSAL_CreateMutex(void** phMutex);
VKMM_OSAL_STATUS VKMM_OSAL_DeleteMutex(void* hMutex);
VKMM_OSAL_STATUS VKMM_OSAL_ObtainMutex(void* hMutex, uint32_t timeoutMs);
VKMM_OSAL_STATUS VKMM_OSAL_ReleaseMutex(void* hMutex);

// ---- counting semaphores ---------------------------------------------------------

VKMM_OSAL_STATUS VKMM_OSAL_CreateSemaphore(void** phSemaphore, uint32_t initialCount);
VKMM_OSAL_STATUS VKMM_OSAL_DeleteSemaphore(void* hSemaphore);
VKMM_OSAL_STATUS VKMM_OSAL_ObtainSemaphore(void* hSemaphore, uint32_t timeoutMs);
// Also from interrupt and software-interrupt context.
VKMM_OSAL_STATUS VKMM_OSAL_ReleaseSemaphore(void* hSemaphore);
VKMM_OSAL_STATUS VKMM_OSAL_ResetSemaphore(void* hSemaphore, uint32_t count);
// The current count, which the kernel keeps as an unsigned 16-bit number,
// read as a signed 16-bit value. The semaphore must exist (no NULL test).
int16_t VKMM_OSAL_GetSemaphoreCount(void* hSemaphore);

// ---- event flags -------------------------------------------------------------------

// 32 bits wide, so that an unknown operation is a value the calls can refuse.
typedef enum VKMM_OSAL_EVENT_OPERATION : uint32_t {
    VKMM_OSAL_EVENT_AND = 0,          // all requested flags; they stay set
    VKMM_OSAL_EVENT_AND_CONSUME = 1,  // all requested flags; they are cleared
    VKMM_OSAL_EVENT_OR = 2,           // any requested flag; they stay set
    VKMM_OSAL_EVENT_OR_CONSUME = 3,   // any requested flag; they are cleared
} VKMM_OSAL_EVENT_OPERATION;

VKMM_OSAL_STATUS VKMM_OSAL_CreateEvent(void** phEvent);
VKMM_OSAL_STATUS VKMM_OSAL_DeleteEvent(void* hEvent);
// VKMM_OSAL_EVENT_AND: exactly `flags` are set afterwards; VKMM_OSAL_EVENT_OR:
// `flags` are added. Other operations and flags 0 are refused.
VKMM_OSAL_STATUS VKMM_OSAL_SetEvent(void* hEvent, uint32_t flags, VKMM_OSAL_EVENT_OPERATION operation);
VKMM_OSAL_STATUS VKMM_OSAL_RetrieveEvent(void* hEvent, uint32_t requestedFlags, VKMM_OSAL_EVENT_OPERATION operation,
                                         uint32_t* pRetrievedFlags, uint32_t timeoutMs);

// ---- pipes ----------------------------------------------------------------------------

// Fixed-size messages: pipeSize / messageSize of them in the mailbox, as many
// again in a stash for messages written to the front, which are read first,
// the last written first.
VKMM_OSAL_STATUS VKMM_OSAL_CreatePipe(void** phPipe, uint32_t pipeSize, uint32_t messageSize, uint32_t fixedSize);
VKMM_OSAL_STATUS VKMM_OSAL_DeletePipe(void* hPipe);
// Copies one whole message of the pipe's message size from `msg` (which must
// hold that many bytes even when `size` is smaller).
VKMM_OSAL_STATUS VKMM_OSAL_WriteToPipe(void* hPipe, void* msg, uint32_t size, uint32_t timeoutMs);
// Never waits.
VKMM_OSAL_STATUS VKMM_OSAL_WriteToFrontOfPipe(void* hPipe, void* msg, uint32_t size);
// `size` must be the message size; *pActualSize is set to the message size
// whenever the pipe handle is not NULL.
VKMM_OSAL_STATUS VKMM_OSAL_ReadFromPipe(void* hPipe, void* buf, uint32_t size, uint32_t* pActualSize,
                                        uint32_t timeoutMs);
VKMM_OSAL_STATUS VKMM_OSAL_GetPipeReadyMessageCount(void* hPipe, uint32_t* pCount);
// 0 when a message waits, VKMM_OSAL_ERR_NOT_READY when none.
VKMM_OSAL_STATUS VKMM_OSAL_IsPipeReady(void* hPipe);

// ---- tasks --------------------------------------------------------------------------------

typedef void (*VKMM_OSAL_TaskEntry)(uint32_t argc, void* argv);

// Makes a task with a stack from the layer's heap, filled with 0xFE; the task
// inherits the environment word of its creator. Priority 0-31.
VKMM_OSAL_STATUS VKMM_OSAL_CreateTask(void** phTask, VKMM_OSAL_TaskEntry entry, uint32_t argc, void* argv,
                                      uint32_t stackSize, uint32_t priority, const char* name);
// Deletes a task that has finished. A ready task is waited for, 1 ms at a
// time, up to 1000 times; a running (the caller itself) or blocked task is
// refused with VKMM_OSAL_ERR_NOT_READY and stays.
VKMM_OSAL_STATUS VKMM_OSAL_DeleteTask(void* hTask);
// Returns the previous priority; an invalid task or priority changes
// nothing and returns the current one (31 without a task).
uint32_t VKMM_OSAL_SetTaskPriority(void* hTask, uint32_t priority);
VKMM_OSAL_STATUS VKMM_OSAL_SleepTask(uint32_t ms);

// ---- time -------------------------------------------------------------------------------------

// Time since the 32768 Hz counter started, in units of 1/unitsPerSecond s.
uint64_t VKMM_OSAL_GetTimeInUnits(uint32_t unitsPerSecond);
// The kernel's time stamp (counting at the processor clock) in units of
// 1/unitsPerSecond s; 0 while the processor clock is unknown (0).
uint64_t VKMM_OSAL_GetTimestamp(uint32_t unitsPerSecond);

// ---- initialisation ------------------------------------------------------------------------------

// Opens the console export and publishes the shared trace buffer; returns 0.
VKMM_OSAL_STATUS VKMM_OSAL_Init(void);
VKMM_OSAL_STATUS VKMM_OSAL_DeInit(void);

} // extern "C"
