// "OMX.VK.MMSCLOCK": the media clock, a component of the OpenMAX "other"
// domain on the OpenMAX base. It keeps a media time that advances with the
// wall time at the integer part of a playback scale, follows the clock
// states (running, waiting for start time, stopped), starts from the start
// times its clients report, and answers media-time requests with a 48-byte
// media-time update (OMX_VK_TIME_MEDIATIMEUPDATE) in a buffer of one of its
// two output ports, 2 ms before the requested media time.
//
// Configuration calls run in the remote-call server's thread and always
// return at once: a request that must wait gets its own short-lived task
// "MMSClock_SleepTask", which sleeps the wait out on the request's own
// semaphore and then sends the fulfilment. A request is cancelled (its task
// wakes early and sends nothing) when the clock is stopped, the scale
// changes, the component leaves Executing or is freed; de-initialisation
// waits for every such task to end and reclaims it. The component's records
// are guarded by the base's pMutex.
#pragma once

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "OMX_Other.h"
#include "omx_base.h"
#include "omx_base_dio_plugin.h"

extern "C" {

#define OMX_CLOCK_COMPONENT_NAME "OMX.VK.MMSCLOCK"
#define OMX_CLOCK_TASK_NAME "omx.mmsclock"
#define OMX_CLOCK_STACK_SIZE 0x8000u
#define OMX_CLOCK_TASK_PRIORITY 2u
#define OMX_CLOCK_GROUP_PRIORITY 2u

#define OMX_CLOCK_NUM_PORTS 2u
#define OMX_CLOCK_BUFFER_COUNT 1u
#define OMX_CLOCK_BUFFER_SIZE 48u
#define OMX_CLOCK_BUFFER_ALIGNMENT 32u
// "Any port" of OMX_CLOCK_SendMediaTime: port 0 when a buffer waits there,
// else port 1.
#define OMX_CLOCK_ANY_PORT (-1)

// A fulfilment is sent this long (microseconds of wall time) before the
// requested moment; a longer wait is slept out first.
#define OMX_CLOCK_LEAD_US 2000

// The offset of a fulfilment for a moment already passed: the low 32 bits
// all ones.
#define OMX_CLOCK_LATE_OFFSET ((OMX_TICKS)0x00000000FFFFFFFFll)

// The task of one waiting request.
#define MMSCLOCK_SLEEP_TASK_NAME "MMSClock_SleepTask"
#define MMSCLOCK_SLEEP_STACK_SIZE 0x2000u
#define MMSCLOCK_SLEEP_PRIORITY 1u

// One media-time request that waits: its own semaphore, on which its task
// sleeps (a post cancels the sleep), the semaphore the task posts when it
// is about to end, and the task. The record, its semaphores and its task
// belong to this request alone. Linked into the component's list from its
// start until it is reclaimed.
// Requests of one client (port) that may wait at once, each with its task.
#define OMX_CLOCK_MAX_PENDING_REQUESTS 16u

typedef struct MMSClock_SleepRequest {
    OMX_HANDLETYPE hComponent;
    OMX_S64 nSleepUs;            // the wall time to sleep, in microseconds
    OMX_U32 nPortIndex;          // the requesting client's port
    OMX_TICKS nMediaTimestamp;   // the requested media time
    OMX_PTR hSleepSem;
    OMX_PTR hEndSem;
    OMX_PTR hTask;
    OMX_U32 bCancelled;          // set under pMutex; the task sends nothing then
    OMX_U32 bFinished;           // set under pMutex by the task as it leaves
    struct MMSClock_SleepRequest* pNext;
} MMSClock_SleepRequest;

// The component's private record: the base's first, then the clock's own.
typedef struct OMX_CLOCK_PVTTYPE {
    OMX_BASE_ComPvt tBase;
    OMX_OTHER_PARAM_PORTFORMATTYPE tOtherPortFormat[OMX_CLOCK_NUM_PORTS];
    OMX_VK_TIME_MEDIATIMEUPDATE tMediaTime;         // the update copied into buffers
    OMX_TIME_CONFIG_CLOCKSTATETYPE tClockState;
    OMX_TIME_CONFIG_ACTIVEREFCLOCKTYPE tActiveRefClock;
    OMX_TICKS nWallTimeRef;                         // the last reference point
    OMX_TICKS nMediaTimeRef;
    OMX_TIME_CONFIG_TIMESTAMPTYPE tEarliestStartTime;
    OMX_U32 bEarliestStartTimeSet;                  // a start time came in this wait
    OMX_TIME_CONFIG_SCALETYPE tScale;
    MMSClock_SleepRequest* pSleepRequests;          // started and not yet reclaimed
} OMX_CLOCK_PVTTYPE;

// A header record as the data-I/O hands it out (no extra-data attributes).
OMX_DIO_DECLARE_HEADERCOPY(OMX_CLOCK_HeaderCopy, 4);

// Init entry of the component table.
OMX_ERRORTYPE OMX_CLOCK_ComponentInit(OMX_HANDLETYPE hComponent);

OMX_ERRORTYPE OMX_CLOCK_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_CLOCK_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_CLOCK_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfigData);
OMX_ERRORTYPE OMX_CLOCK_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfigData);
OMX_ERRORTYPE OMX_CLOCK_ComponentDeInit(OMX_HANDLETYPE hComponent);

// Hooks run by the base in the component thread.
OMX_ERRORTYPE OMX_CLOCK_CommandNotify(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam,
                                      OMX_PTR pCmdData);
OMX_ERRORTYPE OMX_CLOCK_DataNotify(OMX_HANDLETYPE hComponent);

// Sends tMediaTime in a buffer of port nPort (0, 1, or OMX_CLOCK_ANY_PORT),
// or of port 1 when none waits on nPort; nothing unless Executing. The
// caller holds pMutex.
OMX_ERRORTYPE OMX_CLOCK_SendMediaTime(OMX_HANDLETYPE hComponent, OMX_S32 nPort);

// Makes the request's semaphores and starts its "MMSClock_SleepTask".
OMX_ERRORTYPE MMSClock_StartSleepTask(MMSClock_SleepRequest* pRequest);
// The task's body: argv is the MMSClock_SleepRequest.
void MMSClock_SleepTaskEntry(OMX_U32 argc, OMX_PTR argv);
// Waits for the request's task to end, then deletes the task and the
// semaphores and frees the record (which must be unlinked already).
void MMSClock_EndSleep(MMSClock_SleepRequest* pRequest);

}  // extern "C"
