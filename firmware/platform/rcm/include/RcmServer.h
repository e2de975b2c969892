// Remote command server: executes on this processor the requests that
// remote clients send (RcmMessage.h). It owns a named message queue, the
// tables of callable functions that clients address by function index, one
// server thread that takes messages off the queue and up to three worker
// pools whose threads run the messages handed to them. Messages that carry
// one job id run one at a time, in the order received.
//
// Calling order: RcmServer_init, RcmServer_Params_init, RcmServer_create,
// RcmServer_addSymbol for each served function, RcmServer_start; at
// shut-down RcmServer_delete, then RcmServer_exit.
#pragma once
#include <cstdint>

#include "RcmMessage.h"

extern "C" {

// A served function: called with the message's data size and its data
// (32-bit aligned), which it may read and overwrite in place. Its value
// goes to result; a negative value turns into reply status 4.
typedef int32_t (*RcmServer_MsgFxn)(uint32_t dataSize, uint32_t* data);

typedef struct RcmServer_StaticFxn {
    const char* name;
    RcmServer_MsgFxn fxn;
} RcmServer_StaticFxn;

// Abstract thread levels 1 (lowest) to 5 map to kernel priorities 1, 6, 9,
// 12 and 15; a non-zero kernelPriority is used unchanged.
typedef struct RcmServer_PoolDesc {
    const char* name;          // may be null
    int32_t count;             // threads of the pool
    uint8_t priority;          // abstract level
    int32_t kernelPriority;    // 0: from priority
    uint32_t stackSize;        // 0: the kernel's default
    const char* spareText;     // not read
} RcmServer_PoolDesc;

typedef struct RcmServer_Params {
    uint8_t priority;                  // server thread's level (5)
    int32_t kernelPriority;            // 0
    uint32_t stackSize;                // 0
    const char* spareText;             // ""
    RcmServer_PoolDesc defaultPool;    // pool 0x8000: no name, 0 threads, level 3
    int32_t workerPoolCount;           // at most 3
    const RcmServer_PoolDesc* workerPools;   // pools 0x8001..0x8003
    int32_t staticFxnCount;
    const RcmServer_StaticFxn* staticFxns;   // static positions 0, 1, ...
} RcmServer_Params;

typedef struct RcmServer_Object* RcmServer_Handle;

void RcmServer_init(void);
void RcmServer_exit(void);
void RcmServer_Params_init(RcmServer_Params* params);
// 0 with *handle the new server (its thread waits for RcmServer_start), or
// a negative RCM_SERVER_* status with *handle null.
int32_t RcmServer_create(const char* name, const RcmServer_Params* params, RcmServer_Handle* handle);
// Registers fxn under name; *index receives its dynamic function index.
// Allowed before and after RcmServer_start. -2 out of memory, -5 full.
int32_t RcmServer_addSymbol(RcmServer_Handle handle, const char* name, RcmServer_MsgFxn fxn, uint32_t* index);
int32_t RcmServer_start(RcmServer_Handle handle);
// Before RcmServer_start: the server thread runs every message itself, one
// at a time in the order received, whatever its pool and job, as a server
// without worker threads does; a pool or job id it does not hold is still
// answered with status 8 or 7. For a server whose functions only queue
// work and never wait (the host's callback servers): a message then costs
// no hand-over to a worker. The pools' threads are still built, so give
// its pools no threads. 0, or -1 for a null or started server.
int32_t RcmServer_serveOnServerThread(RcmServer_Handle handle);
// Stops the threads, returns every waiting message with status 6, frees the
// server and clears *handle. 0, or -1 when a thread did not end.
int32_t RcmServer_delete(RcmServer_Handle* handle);

// The server's message queue id (for tests and for local clients).
MessageQ_QueueId RcmServer_getQueueId(RcmServer_Handle handle);

}  // extern "C"
