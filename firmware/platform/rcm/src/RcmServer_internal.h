// The server's records, shared by the server proper (RcmServer.cpp) and its
// worker pools and jobs (RcmServerPool.cpp).
#pragma once
#include <cstdint>

#include "List.h"
#include "MessageQ.h"
#include "RcmServer.h"
#include "kbx.h"
#include "thalos.h"

struct RcmServer_FxnSlot {
    char* name;            // the server's own copy; null in a free slot
    RcmServer_MsgFxn fxn;  // null in a free slot
    uint16_t key;          // 0 in static entries and unused slots
};

struct RcmServer_Pool;

// One server or worker thread. The thread posts exitSem as the last thing
// it does, so that whoever ends it can wait for it.
struct RcmServer_Thread {
    Thalos_TaskHandle task;
    Thalos_Semaphore* exitSem;
};

struct RcmServer_Worker {
    List_Elem links;               // in the pool's threads
    RcmServer_Thread thread;
    volatile uint16_t terminate;
    RcmServer_Pool* pool;
    RcmServer_Object* server;
};

struct RcmServer_Pool {
    char* name;
    int32_t count;
    uint8_t priority;
    int32_t kernelPriority;
    uint32_t stackSize;
    Thalos_Semaphore* readySem;
    List_Object threads;       // RcmServer_Worker, most recent first
    List_Object readyQueue;    // messages waiting for a worker, oldest first
};

struct RcmServer_Job {
    List_Elem links;           // in the instance's jobList
    uint16_t jobId;
    uint16_t idle;             // 1 while none of its messages is queued or running
    List_Object messages;      // waiting for the running one, oldest first
};

#define RCM_SERVER_NUM_TABLES 9   // 0 static, 1-8 dynamic

struct RcmServer_Object {
    Thalos_Gate* gate;
    Thalos_Semaphore* runSem;
    MessageQ_Handle serverQueue;
    RcmServer_Thread serverThread;
    int32_t staticFxnCount;
    RcmServer_FxnSlot* staticFxnTable;
    RcmServer_FxnSlot* fxnTables[RCM_SERVER_NUM_TABLES];
    uint16_t lastKey;
    uint16_t lastJobId;
    volatile uint16_t shutdown;
    uint16_t started;
    uint16_t serveOnServerThread;   // every message runs on the server thread
    int32_t poolCount;
    RcmServer_Pool* pools;
    List_Object jobList;
    bool jobListMade;
    RcmServer_Object* nextServer;   // the processor's servers, see RcmServer_isServerQueue_P
};

// The module's diagnostics record.
extern Kbx_DiagsId RcmServer_diags_P;

// Memory of the server: the processor's default heap.
void* RcmServer_alloc_P(uint32_t size);
void RcmServer_free_P(void* block, uint32_t size);
char* RcmServer_strdup_P(const char* s);
void RcmServer_strfree_P(char* s);

// A message is linked into the server's lists by its header's link words.
inline List_Elem* RcmServer_elemOf_P(RcmClient_Message* msg) { return reinterpret_cast<List_Elem*>(msg); }
inline RcmClient_Message* RcmServer_msgOf_P(List_Elem* e) { return reinterpret_cast<RcmClient_Message*>(e); }

// Whether queueId names the queue of a server of this processor. A reply
// never goes to one: it would be taken for a request there.
bool RcmServer_isServerQueue_P(MessageQ_QueueId queueId);
// Writes the status and puts the message on its reply queue; `who` names
// the operation in the error logged when that fails. A message whose reply
// queue cannot be reached (no such queue, no transport to its processor) or
// is a server's, or whose put fails, is freed and logged instead.
void RcmServer_reply_P(RcmClient_Message* msg, uint16_t status, const char* who);
// Returns a message to its heap (a static message is left alone).
void RcmServer_freeMsg_P(RcmClient_Message* msg, const char* who);

// Threads: level 1-5 or a kernel priority; 0 or a negative status.
int32_t RcmServer_threadCreate_P(RcmServer_Thread* t, const char* name, Thalos_TaskFxn fxn, void* arg, uint8_t level,
                                 int32_t kernelPriority, uint32_t stackSize);
// Waits for the thread's end and deletes it.
void RcmServer_threadJoin_P(RcmServer_Thread* t);
// Called by the thread as it ends.
void RcmServer_threadExit_P(RcmServer_Thread* t);

int32_t RcmServer_process_P(RcmServer_Object* obj, RcmClient_Message* msg);

// Worker pools and jobs.
int32_t RcmServer_buildPools_P(RcmServer_Object* obj, const RcmServer_Params* params);
void RcmServer_takeDownPools_P(RcmServer_Object* obj);
int32_t RcmServer_getPool_P(RcmServer_Object* obj, RcmClient_Message* msg, RcmServer_Pool** pool);
int32_t RcmServer_dispatch_P(RcmServer_Object* obj, RcmClient_Message* msg);
// What RcmServer_dispatch_P would refuse the message with, without handing
// it over: 0, -103 for a pool or -102 for a job the server does not hold.
int32_t RcmServer_checkHandOver_P(RcmServer_Object* obj, RcmClient_Message* msg);
int32_t RcmServer_acqJobId_P(RcmServer_Object* obj, uint16_t* jobId);
int32_t RcmServer_relJobId_P(RcmServer_Object* obj, uint16_t jobId);
