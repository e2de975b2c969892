// Worker threads of the 3A framework on the OS layer's tasks.
#include "fw3a_osal.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Runs a user's entry function in an OS task and lets the owner wait for its end. Create passes
// the owner's record to the task, thread_main calls the entry and then sets the returned word, and
// Destroy runs the optional stop function, polls that word and deletes the task. The record is
// shared by both sides, so it must stay in memory until Destroy has succeeded.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/osal/src/osal_thread"
#define THR_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {

uint32_t osal_thread_trace = 7;

namespace {

#define THR_INF(fmt, ...)                                                                  \
    do {                                                                                   \
        if (osal_thread_trace & 0x8u) VKMM_OSAL_TRACE_INF(THR_GROUP, fmt, __VA_ARGS__); \
    } while (0)
#define THR_ERR(fmt, ...)                                                                  \
    do {                                                                                   \
        if (osal_thread_trace & 0x2u) VKMM_OSAL_TRACE_ERR(THR_GROUP, fmt, __VA_ARGS__); \
    } while (0)

// The task runs the user's entry with (1, argument) and then marks the
// record, so that the destroy knows the entry has returned.
void thread_main(uint32_t, void* argv) {
    OsalThread* t = static_cast<OsalThread*>(argv);
    t->entry(1, t->argument);
    // Pairs with the acquire loads in osal_thread_Destroy: once the owner sees 1, it also sees
    // what the entry wrote. The task does not touch the record after this store.
    __atomic_store_n(&t->returned, 1u, __ATOMIC_RELEASE);
}

}  // namespace

int32_t osal_thread_Create(OsalThread* thread, void* argument, OsalThreadEntry entry, OsalThreadStop stop) {
    THR_INF("%s: IPC : Enter", __func__);
    if (!thread || !entry) {
        THR_INF("%s: IPC : Exit %s", __func__, "fail");
        return -1;
    }
    thread->argument = argument;
    thread->entry = entry;
    thread->stop = stop;
    // Cleared before the task exists, because the new task may finish before the create call
    // returns; clearing it later could wipe out the mark.
    thread->returned = 0;
    VKMM_OSAL_STATUS s = VKMM_OSAL_CreateTask(&thread->task, thread_main, 1, thread, OSAL_THREAD_STACK_SIZE,
                                              OSAL_THREAD_PRIORITY, thread->name);
    THR_INF("%s: IPC : Exit %s", __func__, s == VKMM_OSAL_ERR_NONE ? "ok" : "fail");
    return int32_t(s);
}

int32_t osal_thread_priority(OsalThread* thread, const uint32_t* priority) {
    THR_INF("%s: IPC : Enter", __func__);
    if (!thread || !priority) {
        THR_INF("%s: IPC : Exit %s", __func__, "fail");
        return -1;
    }
    // The OS layer's answer is dropped, so a refused priority also ends in 0.
    VKMM_OSAL_SetTaskPriority(thread->task, *priority);
    THR_INF("%s: IPC : Exit %s", __func__, "ok");
    return 0;
}

int32_t osal_thread_Destroy(OsalThread* thread) {
    THR_INF("%s: IPC : Enter", __func__);
    if (!thread) {
        THR_INF("%s: IPC : Exit %s", __func__, "fail");
        return -1;
    }
    // A record that was never used for a create must have a zeroed task word for this test to
    // catch it.
    if (!thread->task) {  // never made, or deleted already
        THR_ERR("%s: IPC : Error while cancel reader", __func__);
        THR_INF("%s: IPC : Exit %s", __func__, "fail");
        return -1;
    }
    // Runs again when a caller retries after a time-out, so a stop function has to bear more than
    // one call.
    if (thread->stop) {
        THR_INF("%s: IPC : Stopping thread", __func__);
        thread->stop(thread->argument);
    }
    // The task may still be tearing down after its last reply: wait, in
    // board time, for it to leave its entry.
    uint64_t start = VKMM_OSAL_GetTimeInUnits(1000);
    while (!__atomic_load_n(&thread->returned, __ATOMIC_ACQUIRE) &&
           VKMM_OSAL_GetTimeInUnits(1000) - start < OSAL_THREAD_EXIT_WAIT_MS)
        VKMM_OSAL_SleepTask(10);
    // Decides by the flag and not by the clock, so a task that returned during the last 10 ms
    // sleep still counts as finished.
    if (!__atomic_load_n(&thread->returned, __ATOMIC_ACQUIRE)) {
        THR_ERR("%s: IPC : Thread %s still running after %u ms", __func__, thread->name ? thread->name : "",
                OSAL_THREAD_EXIT_WAIT_MS);
        THR_INF("%s: IPC : Exit %s", __func__, "fail");
        // The task word is kept, so the caller can try again later; until then the record is still
        // in use by the task.
        return -1;
    }
    if (VKMM_OSAL_DeleteTask(thread->task) != VKMM_OSAL_ERR_NONE) {
        THR_ERR("%s: IPC : Error while cancel reader", __func__);
        THR_INF("%s: IPC : Exit %s", __func__, "fail");
        return -1;
    }
    // Makes a second destroy end at the check above, before it calls the stop function.
    thread->task = nullptr;
    THR_INF("%s: IPC : Exit %s", __func__, "ok");
    return 0;
}

}  // extern "C"
