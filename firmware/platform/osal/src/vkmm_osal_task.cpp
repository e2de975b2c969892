// Tasks with stacks from the layer's heap, their deletion once finished,
// priorities and sleep.
#include <string.h>

#include "vkmm_osal_priv.h"

// Runs caller functions as kernel tasks, each with a heap record and a heap stack that last until
// the task is deleted. The record travels to the new task as its first argument, and the common
// entry function calls the caller's entry from it. Deletion gives a ready task time to finish,
// refuses a running or blocked one, and only then frees the memory.
#define VKMM_OSAL_TRACE_FILE "thalos6/src/vkmm_osal_task"

extern "C" {

namespace {

constexpr uint32_t kMaxPriority = 31;
constexpr uint8_t kStackFill = 0xFE;
// Each round sleeps 1 ms, rounded up to whole ticks, so the wait lasts about a second or more.
constexpr int kDeleteRounds = 1000;

// The kernel task's entry: runs the caller's entry with its two arguments.
void task_entry(uintptr_t record, uintptr_t) {
    auto* rec = reinterpret_cast<VKMM_OSAL_TaskRecord*>(record);
    // Reads the record from within the new task, so it must stay allocated while the task lives.
    rec->entry(rec->argc, rec->argv);
}

} // namespace

VKMM_OSAL_STATUS VKMM_OSAL_CreateTask(void** phTask, VKMM_OSAL_TaskEntry entry, uint32_t argc, void* argv,
                                      uint32_t stackSize, uint32_t priority, const char* name) {
    if (!phTask) return VKMM_OSAL_ERR_PARAMETER;
    *phTask = nullptr;
    if (!entry || priority > kMaxPriority) return VKMM_OSAL_ERR_PARAMETER;

    auto* rec = static_cast<VKMM_OSAL_TaskRecord*>(VKMM_OSAL_Malloc(sizeof(VKMM_OSAL_TaskRecord), 1, 0, 0, nullptr));
    if (!rec) return VKMM_OSAL_ERR_ALLOC;
    memset(rec, 0, sizeof *rec);
    rec->created = 0;
    // Copies at most 20 characters. The cleared record ends shorter names: 5 characters leave 15
    // zero bytes.
    if (name) memcpy(rec->name, name, strnlen(name, VKMM_OSAL_TASK_NAME_LEN));
    rec->stackSize = stackSize;
    rec->priority = priority;
    rec->entry = entry;
    rec->argc = argc;
    rec->argv = argv;

    rec->stack = VKMM_OSAL_Malloc(stackSize, 1, 0, 0, nullptr);
    if (!rec->stack) {
        VKMM_OSAL_TRACE_DEP_ERR(VKMM_OSAL_TRACEGRP_SYSTEM, "VKMM_OSAL_Malloc failed during task stack allocation");
        VKMM_OSAL_Free(rec);
        return VKMM_OSAL_ERR_ALLOC;
    }
    // Bytes the task never writes keep 0xFE, which shows how deep the stack has been used.
    memset(rec->stack, kStackFill, stackSize);

    // The record's name is not terminated when the caller's had 20 chars.
    char instanceName[VKMM_OSAL_TASK_NAME_LEN + 1];
    memcpy(instanceName, rec->name, VKMM_OSAL_TASK_NAME_LEN);
    instanceName[VKMM_OSAL_TASK_NAME_LEN] = '\0';

    Thalos_TaskParams params;
    Thalos_TaskParamsInit(&params);
    params.priority = (int)priority;
    params.stack = rec->stack;
    params.stackSize = stackSize;
    params.instanceName = instanceName;
    // The new task inherits its creator's environment (such as the host
    // process that a remote call runs for).
    params.env = Thalos_TaskGetEnv(Thalos_TaskSelf());
    params.arg0 = reinterpret_cast<uintptr_t>(rec);
    // The fields that task_entry reads are filled in before this call, as the new task may run
    // before it returns.
    Thalos_TaskHandle task = Thalos_TaskCreate(task_entry, &params);

    VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_SYSTEM, "TASK CREATED with ID = %x  FUNC = %x NAME = %s",
                        (unsigned)(uintptr_t)task, (unsigned)(uintptr_t)entry, instanceName);
    if (!task) {
        VKMM_OSAL_Free(rec->stack);
        VKMM_OSAL_Free(rec);
        return VKMM_OSAL_ERR_TASK;
    }
    rec->task = task;
    rec->created = 1;
    *phTask = rec;
    return VKMM_OSAL_ERR_NONE;
}

VKMM_OSAL_STATUS VKMM_OSAL_DeleteTask(void* hTask) {
    auto* rec = static_cast<VKMM_OSAL_TaskRecord*>(hTask);
    if (!rec) return VKMM_OSAL_ERR_PARAMETER;
    if (rec->created != 1) return VKMM_OSAL_ERR_NOT_CREATED;

    int mode = Thalos_TaskGetMode(rec->task);
    for (int round = 0; mode == Thalos_TaskMode_READY && round < kDeleteRounds; ++round) {
        VKMM_OSAL_TRACE_WAR(VKMM_OSAL_TRACEGRP_SYSTEM,
                            "Task is in ready state, will wait for task to terminate before deleting");
        VKMM_OSAL_SleepTask(1);
        mode = Thalos_TaskGetMode(rec->task);
    }
    // Nothing has been freed at this point, so the handle stays valid and the caller can try again
    // later.
    if (mode == Thalos_TaskMode_RUNNING || mode == Thalos_TaskMode_BLOCKED) return VKMM_OSAL_ERR_NOT_READY;

    VKMM_OSAL_TRACE_TRC(VKMM_OSAL_TRACEGRP_SYSTEM, "Task mode before task deletion = %d\n", mode);
    // The kernel task goes first because it owns the use of the stack; the record goes last
    // because it holds the stack pointer.
    Thalos_TaskDelete(&rec->task);
    VKMM_OSAL_Free(rec->stack);
    VKMM_OSAL_Free(rec);
    return VKMM_OSAL_ERR_NONE;
}

// Returns the priority before the change. A refused value returns the current, unchanged priority,
// and a NULL handle returns 31.
uint32_t VKMM_OSAL_SetTaskPriority(void* hTask, uint32_t priority) {
    auto* rec = static_cast<VKMM_OSAL_TaskRecord*>(hTask);
    if (!rec || priority > kMaxPriority) {
        VKMM_OSAL_TRACE_WAR(VKMM_OSAL_TRACEGRP_SYSTEM, "Invalid Parameter");
        return rec ? (uint32_t)Thalos_TaskGetPri(rec->task) : kMaxPriority;
    }
    uint32_t previous = (uint32_t)Thalos_TaskSetPri(rec->task, (int)priority);
    rec->priority = priority;
    return previous;
}

// Part of a tick counts as a whole one, so a short sleep does not become 0 ticks; 0 ms stays 0.
VKMM_OSAL_STATUS VKMM_OSAL_SleepTask(uint32_t ms) {
    // All ones is a plain (long) duration here, not "for ever".
    Thalos_TaskSleep((uint32_t)(((uint64_t)ms * 1000u + THALOS_TICK_US - 1) / THALOS_TICK_US));
    return VKMM_OSAL_ERR_NONE;
}

} // extern "C"
