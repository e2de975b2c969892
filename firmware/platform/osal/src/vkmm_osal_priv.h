// Records and shared state of the OS abstraction layer (module-internal).
#pragma once
#include <stdint.h>

#include "thalos.h"
#include "vkmm_osal.h"

extern "C" {

#define VKMM_OSAL_NAME_LEN 8
#define VKMM_OSAL_TASK_NAME_LEN 20
// Names run 1 to this and then start again at 1.
#define VKMM_OSAL_NAME_MAX 9999u

struct VKMM_OSAL_MutexRecord {
    Thalos_Gate* gate;  // priority-inheriting mutex gate
    intptr_t key;       // what the holder's enter returned; 0 when not held
    char name[VKMM_OSAL_NAME_LEN];
};

struct VKMM_OSAL_SemaphoreRecord {
    Thalos_Semaphore* sem;  // counting
    char name[VKMM_OSAL_NAME_LEN];
};

struct VKMM_OSAL_EventRecord {
    Thalos_Event* event;
    char name[VKMM_OSAL_NAME_LEN];
};

struct VKMM_OSAL_PipeRecord {
    char name[VKMM_OSAL_NAME_LEN];
    Thalos_Mailbox* mailbox;
    uint8_t* stashBase;
    uint8_t* stashTop;      // where the next front message goes
    void* mutex;            // guards the stash
    uint32_t messageSize;
    uint32_t stashCount;
    uint32_t capacity;      // bounds the mailbox and the stash alike
};

struct VKMM_OSAL_TaskRecord {
    Thalos_TaskHandle task;
    char name[VKMM_OSAL_TASK_NAME_LEN];  // not terminated for names of 20 chars or more
    uint32_t reserved;
    void* stack;
    uint32_t stackSize;
    uint32_t priority;
    uint32_t created;
    // What the kernel task's entry hands on to the caller's entry.
    VKMM_OSAL_TaskEntry entry;
    uint32_t argc;
    void* argv;
};

// Object kinds with a name counter each.
enum VKMM_OSAL_NameKind { VKMM_OSAL_NAME_MTX = 0, VKMM_OSAL_NAME_SEM, VKMM_OSAL_NAME_EVT, VKMM_OSAL_NAME_PIP };

// Counters of the names given so far (advanced inside the name gate) and the
// live objects of each kind (statistics, no lock).
extern uint32_t VKMM_OSAL_NameCounter[4];
extern uint32_t VKMM_OSAL_MutexCount;
extern uint32_t VKMM_OSAL_SemaphoreCount;
extern uint32_t VKMM_OSAL_EventCount;
extern uint32_t VKMM_OSAL_PipeCount;

// Writes the next name of the kind ("MTX1", "SEM2", ...) into name.
void VKMM_OSAL_MakeName(char name[VKMM_OSAL_NAME_LEN], VKMM_OSAL_NameKind kind);

// The console export that VKMM_OSAL_Init opened (NULL when none is open).
struct STMHandle;
STMHandle* VKMM_OSAL_ExportHandle(void);

// A time-out in ms as kernel ticks: all ones waits for ever, otherwise
// rounded up to whole ticks.
uint32_t VKMM_OSAL_MsToTicks(uint32_t ms);

} // extern "C"
