// Worker pools and jobs of the remote command server: the pools' threads,
// the hand-over of a message from the server thread to a pool, and jobs,
// whose messages run one at a time in the order the server received them.
#include <cstring>

#include "RcmServer_internal.h"

namespace {

#define LOG_ERROR(...) KBX_LOG_ERROR(RcmServer_diags_P, __VA_ARGS__)
#define LOG_WARNING(...) KBX_LOG_WARNING(RcmServer_diags_P, __VA_ARGS__)

void worker_thread(uintptr_t arg0, uintptr_t);

// The job with that id, under the instance gate; null when none.
RcmServer_Job* find_job(RcmServer_Object* obj, uint16_t jobId) {
    for (List_Elem* e = List_next(&obj->jobList, nullptr); e; e = List_next(&obj->jobList, e)) {
        // The cast works because links is the first member of RcmServer_Job, so the element and
        // the record share one address. Keep it first.
        auto* job = reinterpret_cast<RcmServer_Job*>(e);
        if (job->jobId == jobId) return job;
    }
    return nullptr;
}

// The message is linked before the post, so a worker woken by the semaphore finds it there. Each
// queued message adds one count, and a worker takes one message per count.
void to_ready_queue(RcmServer_Pool* pool, RcmClient_Message* msg) {
    List_put(&pool->readyQueue, RcmServer_elemOf_P(msg));
    Thalos_SemaphorePost(pool->readySem);
}

// Sends back, with status 6, every message still waiting in the job.
void return_job_messages(RcmServer_Job* job, const char* who) {
    // Callers must keep others off the list: takedown has joined the workers by now, and
    // RcmServer_relJobId_P has unlinked the job. The log line comes before the reply, which gives
    // the message away.
    while (List_Elem* e = List_get(&job->messages)) {
        RcmClient_Message* msg = RcmServer_msgOf_P(e);
        LOG_WARNING("%s: returning unprocessed message, jobId=0x%x, packet=0x%x", who, unsigned(job->jobId),
                    unsigned(uintptr_t(msg)));
        RcmServer_reply_P(msg, RCM_STATUS_RETURNED, who);
    }
}

}  // namespace

// On failure nothing is undone here. The pools, semaphores and workers made so far stay recorded
// in obj, where RcmServer_takeDownPools_P looks for them.
int32_t RcmServer_buildPools_P(RcmServer_Object* obj, const RcmServer_Params* params) {
    if (params->workerPoolCount > RCM_MAX_WORKER_POOLS || params->workerPoolCount < 0) {
        LOG_ERROR("RcmServer_Instance_init_P: Exceeded maximum number of worker pools =%d",
                  int(params->workerPoolCount));
        return RCM_SERVER_OUT_OF_MEMORY;
    }
    // The default pool takes index 0 and worker pool i - 1 takes index i. With workerPoolCount 2
    // there are three pools, indexes 0 to 2.
    int32_t count = params->workerPoolCount + 1;
    uint32_t size = uint32_t(count) * sizeof(RcmServer_Pool);
    obj->pools = static_cast<RcmServer_Pool*>(RcmServer_alloc_P(size));
    if (!obj->pools) {
        LOG_ERROR("RcmServer_Instance_init_P: out of memory: heap=0x%x, size=%u", 0u, unsigned(size));
        return RCM_SERVER_OUT_OF_MEMORY;
    }
    obj->poolCount = count;
    // Both lists of every pool are constructed before the first step that can fail part way, so a
    // walk over poolCount pools never meets an unconstructed list.
    for (int32_t i = 0; i < count; ++i) {
        RcmServer_Pool& pool = obj->pools[i];
        List_construct(&pool.threads);
        List_construct(&pool.readyQueue);
    }
    for (int32_t i = 0; i < count; ++i) {
        const RcmServer_PoolDesc& d = i == 0 ? params->defaultPool : params->workerPools[i - 1];
        RcmServer_Pool& pool = obj->pools[i];
        const char* name = d.name ? d.name : (i == 0 ? "" : nullptr);
        if (name) {
            pool.name = RcmServer_strdup_P(name);
            if (!pool.name) {
                LOG_ERROR("RcmServer_Instance_init_P: out of memory: heap=0x%x, size=%u", 0u,
                          unsigned(std::strlen(name) + 1));
                return RCM_SERVER_OUT_OF_MEMORY;
            }
        }
        // A negative count becomes 0. A pool without threads still accepts messages, but no worker
        // takes them from its ready queue.
        pool.count = d.count < 0 ? 0 : d.count;
        pool.priority = d.priority;
        pool.kernelPriority = d.kernelPriority;
        pool.stackSize = d.stackSize;
        pool.readySem = Thalos_SemaphoreCreate(0, Thalos_SemMode_COUNTING);
        if (!pool.readySem) {
            LOG_ERROR("RcmServer_Instance_init_P: could not create semaphore");
            return RCM_SERVER_FAILED;
        }
    }
    // Threads start only once every pool has its queue and semaphore, because a worker that
    // finishes a job's message may post the next one to a different pool.
    for (int32_t i = 0; i < count; ++i) {
        RcmServer_Pool& pool = obj->pools[i];
        for (int32_t n = 0; n < pool.count; ++n) {
            auto* w = static_cast<RcmServer_Worker*>(RcmServer_alloc_P(sizeof(RcmServer_Worker)));
            if (!w) {
                LOG_ERROR("RcmServer_Instance_init_P: out of memory: heap=0x%x, size=%u", 0u,
                          unsigned(sizeof(RcmServer_Worker)));
                return RCM_SERVER_OUT_OF_MEMORY;
            }
            // The thread reads pool and server as soon as it runs, so both are set, and the record
            // linked, before the thread is created.
            w->pool = &pool;
            w->server = obj;
            List_putHead(&pool.threads, &w->links);
            if (RcmServer_threadCreate_P(&w->thread, "RcmServer_workerThr", worker_thread, w, pool.priority,
                                         pool.kernelPriority, pool.stackSize) < 0) {
                LOG_ERROR("RcmServer_Instance_init_P: could not create worker thread, pool=%d, thread=%d", int(i),
                          int(n));
                return RCM_SERVER_FAILED;
            }
        }
    }
    return RCM_SERVER_OK;
}

// Finalisation, after the server thread has ended. Every worker is stopped
// and waited for before any job record is released, so that no worker still
// finishing a job's message can reach a released record. Waiting job
// messages then go back first, then pool by pool what is left on the ready
// queues.
void RcmServer_takeDownPools_P(RcmServer_Object* obj) {
    static const char* kWho = "RcmServer_Instance_finalize_P";
    // Every worker is told first: a post wakes whichever worker waits first,
    // and the one woken must find its flag set.
    for (int32_t i = 0; i < obj->poolCount; ++i) {
        RcmServer_Pool& pool = obj->pools[i];
        for (List_Elem* e = List_next(&pool.threads, nullptr); e; e = List_next(&pool.threads, e))
            reinterpret_cast<RcmServer_Worker*>(e)->terminate = 1;
    }
    for (int32_t i = 0; i < obj->poolCount; ++i) {
        // One post per started thread is enough, since a worker leaves at its first wake-up after
        // the flag is set. Three workers get three posts. If one wakes on a count left by a queued
        // message, that message stays on the queue and is returned below.
        RcmServer_Pool& pool = obj->pools[i];
        for (List_Elem* e = List_next(&pool.threads, nullptr); e; e = List_next(&pool.threads, e))
            if (reinterpret_cast<RcmServer_Worker*>(e)->thread.task) Thalos_SemaphorePost(pool.readySem);
    }
    for (int32_t i = 0; i < obj->poolCount; ++i) {
        RcmServer_Pool& pool = obj->pools[i];
        while (List_Elem* e = List_get(&pool.threads)) {
            auto* w = reinterpret_cast<RcmServer_Worker*>(e);
            // The join waits for a message still being processed. That worker may yet move a job's
            // next message to any pool, so semaphores and ready queues are left alone until all
            // workers of all pools are joined.
            RcmServer_threadJoin_P(&w->thread);
            RcmServer_free_P(w, sizeof *w);
        }
    }
    if (obj->jobListMade) {
        while (List_Elem* e = List_get(&obj->jobList)) {
            auto* job = reinterpret_cast<RcmServer_Job*>(e);
            return_job_messages(job, kWho);
            RcmServer_free_P(job, sizeof *job);
        }
    }
    for (int32_t i = 0; i < obj->poolCount; ++i) {
        RcmServer_Pool& pool = obj->pools[i];
        if (pool.readySem) Thalos_SemaphoreDelete(&pool.readySem);
        while (List_Elem* e = List_get(&pool.readyQueue)) {
            RcmClient_Message* msg = RcmServer_msgOf_P(e);
            LOG_WARNING("%s: returning unprocessed message, msgId=0x%x, packet=0x%x", kWho, unsigned(msg->msgId),
                        unsigned(uintptr_t(msg)));
            RcmServer_reply_P(msg, RCM_STATUS_RETURNED, kWho);
        }
        RcmServer_strfree_P(pool.name);
    }
    // The size must match the allocation in RcmServer_buildPools_P, so poolCount is cleared only
    // afterwards. With it at 0, RcmServer_getPool_P refuses every id.
    RcmServer_free_P(obj->pools, uint32_t(obj->poolCount) * sizeof(RcmServer_Pool));
    obj->pools = nullptr;
    obj->poolCount = 0;
}

// An accepted id is the flag bit plus an index below poolCount: with three pools, index 2 is found
// and index 3 is refused. On refusal *pool is null.
int32_t RcmServer_getPool_P(RcmServer_Object* obj, RcmClient_Message* msg, RcmServer_Pool** pool) {
    uint16_t id = msg->body.poolId;
    // Bits 8-14 are 0 in every pool id of this system: anything else names
    // no pool.
    if ((id & ~(RCM_POOL_ID_FLAG | RCM_POOL_INDEX_MASK)) == 0 && (id & RCM_POOL_ID_FLAG) &&
        int32_t(id & RCM_POOL_INDEX_MASK) < obj->poolCount) {
        *pool = &obj->pools[id & RCM_POOL_INDEX_MASK];
        return RCM_SERVER_OK;
    }
    LOG_ERROR("RcmServer_getPool_P: pool id=0x%x not found", unsigned(id));
    *pool = nullptr;
    return RCM_SERVER_NO_SUCH_POOL;
}

// A negative result means the message was not queued and still belongs to the caller. The pool is
// checked before the job, so a message wrong in both reports the pool.
int32_t RcmServer_dispatch_P(RcmServer_Object* obj, RcmClient_Message* msg) {
    RcmServer_Pool* pool;
    if (RcmServer_getPool_P(obj, msg, &pool) < 0) return RCM_SERVER_NO_SUCH_POOL;
    uint16_t jobId = msg->body.jobId;
    if (jobId == RCM_NO_JOB) {
        to_ready_queue(pool, msg);
        return RCM_SERVER_OK;
    }
    // The gate is held from the lookup to the queueing. Otherwise a worker could find the job's
    // list empty and mark it idle just as a message is added, leaving that message with nothing to
    // start it.
    intptr_t k = Thalos_GateEnter(obj->gate);
    RcmServer_Job* job = find_job(obj, jobId);
    if (!job) {
        Thalos_GateLeave(obj->gate, k);
        LOG_ERROR("RcmServer_dispatch_P: failed to find jobId=%d", int(jobId));
        return RCM_SERVER_NO_SUCH_JOB;
    }
    // If A, B and C arrive for an idle job, A clears idle and goes to its pool, while B and C wait
    // in the job. When A has run, next_job_message passes on B, then C after B.
    if (job->idle) {
        job->idle = 0;
        to_ready_queue(pool, msg);
    } else {
        // The pool found above is not kept. It is looked up again from the message when its turn
        // comes, so messages of one job may run in different pools, still one at a time.
        List_put(&job->messages, RcmServer_elemOf_P(msg));
    }
    Thalos_GateLeave(obj->gate, k);
    return RCM_SERVER_OK;
}

// Makes the same checks in the same order as RcmServer_dispatch_P. The answer holds only for the
// moment: once the gate is left the job can be released, so a later dispatch may still refuse.
int32_t RcmServer_checkHandOver_P(RcmServer_Object* obj, RcmClient_Message* msg) {
    RcmServer_Pool* pool;
    if (RcmServer_getPool_P(obj, msg, &pool) < 0) return RCM_SERVER_NO_SUCH_POOL;
    uint16_t jobId = msg->body.jobId;
    if (jobId == RCM_NO_JOB) return RCM_SERVER_OK;
    intptr_t k = Thalos_GateEnter(obj->gate);
    RcmServer_Job* job = find_job(obj, jobId);
    Thalos_GateLeave(obj->gate, k);
    if (job) return RCM_SERVER_OK;
    LOG_ERROR("RcmServer_dispatch_P: failed to find jobId=%d", int(jobId));
    return RCM_SERVER_NO_SUCH_JOB;
}

namespace {

// After a job's message has run: its next waiting message goes to its
// pool's ready queue, or the job becomes idle.
void next_job_message(RcmServer_Object* obj, uint16_t jobId) {
    static const char* kWho = "RcmServer_workerThrFxn_P";
    intptr_t k = Thalos_GateEnter(obj->gate);
    // The job is looked up again by id, since it may have been released while its message ran. In
    // that case there is nothing to pass on.
    RcmServer_Job* job = find_job(obj, jobId);
    while (job) {
        List_Elem* e = List_get(&job->messages);
        if (!e) {
            job->idle = 1;
            break;
        }
        RcmClient_Message* msg = RcmServer_msgOf_P(e);
        RcmServer_Pool* pool;
        if (RcmServer_getPool_P(obj, msg, &pool) == RCM_SERVER_OK) {
            // idle stays 0 here, because the message just queued now holds the job's turn.
            to_ready_queue(pool, msg);
            break;
        }
        // A message whose pool is not found is answered with the error, and the loop tries the
        // next one, so it cannot block those behind it.
        msg->body.result = RCM_SERVER_NO_SUCH_POOL;
        RcmServer_reply_P(msg, RCM_STATUS_NO_POOL, kWho);
    }
    Thalos_GateLeave(obj->gate, k);
}

void worker_thread(uintptr_t arg0, uintptr_t) {
    auto* w = reinterpret_cast<RcmServer_Worker*>(arg0);
    RcmServer_Pool* pool = w->pool;
    for (;;) {
        if (!Thalos_SemaphorePend(pool->readySem, THALOS_WAIT_FOREVER))
            LOG_ERROR("RcmServer_workerThrFxn_P: semaphore pend failed");
        // The flag is tested before the queue is read, so a stopping worker takes no further
        // message. Whatever is still queued is left for RcmServer_takeDownPools_P to return.
        if (w->terminate) break;
        List_Elem* e = List_get(&pool->readyQueue);
        if (!e) {
            LOG_ERROR("RcmServer_workerThrFxn_P: ready queue is empty, thread=0x%x",
                      unsigned(uintptr_t(w->thread.task)));
            continue;
        }
        RcmClient_Message* msg = RcmServer_msgOf_P(e);
        // The job id is copied first because the message may not be read after processing.
        uint16_t jobId = msg->body.jobId;
        RcmServer_process_P(w->server, msg);   // the message is no longer ours
        if (jobId != RCM_NO_JOB) next_job_message(w->server, jobId);
    }
    // This must be the last use of w: it releases the joining thread, which then frees the record.
    RcmServer_threadExit_P(&w->thread);
}

}  // namespace

int32_t RcmServer_acqJobId_P(RcmServer_Object* obj, uint16_t* jobId) {
    *jobId = 0;
    intptr_t k = Thalos_GateEnter(obj->gate);
    // Ids run from 1 to 0xFFFF and wrap to 1, never 0. With lastJobId at 0xFFFF and jobs 1 and 2
    // in use, the result is 3. The 65535 rounds try each id once, so the loop runs out only when
    // all are taken.
    for (uint32_t n = 0; n < 0xFFFF; ++n) {
        uint16_t id = obj->lastJobId == 0xFFFF ? 1 : uint16_t(obj->lastJobId + 1);
        obj->lastJobId = id;
        if (find_job(obj, id)) continue;
        auto* job = static_cast<RcmServer_Job*>(RcmServer_alloc_P(sizeof(RcmServer_Job)));
        if (!job) {
            Thalos_GateLeave(obj->gate, k);
            LOG_ERROR("RcmServer_acqJobId_P: out of memory: heap=0x%x, size=%u", 0u, unsigned(sizeof(RcmServer_Job)));
            return RCM_SERVER_OUT_OF_MEMORY;
        }
        job->jobId = id;
        job->idle = 1;
        List_construct(&job->messages);
        List_put(&obj->jobList, &job->links);
        Thalos_GateLeave(obj->gate, k);
        *jobId = id;
        return RCM_SERVER_OK;
    }
    Thalos_GateLeave(obj->gate, k);
    LOG_ERROR("RcmServer_acqJobId_P: no job id available");
    return RCM_SERVER_FAILED;
}

// Once unlinked under the gate, the job can't be found by dispatch or a worker, so its waiting
// messages are returned without holding the gate. A message already handed to a pool is not
// recalled and still runs.
int32_t RcmServer_relJobId_P(RcmServer_Object* obj, uint16_t jobId) {
    intptr_t k = Thalos_GateEnter(obj->gate);
    RcmServer_Job* job = find_job(obj, jobId);
    if (job) List_remove(&obj->jobList, &job->links);
    Thalos_GateLeave(obj->gate, k);
    if (!job) {
        LOG_ERROR("RcmServer_relJobId_P: failed to find jobId=%d", int(jobId));
        return RCM_SERVER_NO_SUCH_JOB;
    }
    return_job_messages(job, "RcmServer_relJobId_P");
    RcmServer_free_P(job, sizeof *job);
    return RCM_SERVER_OK;
}
