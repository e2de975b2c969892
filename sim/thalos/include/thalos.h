// The real-time kernel of the media cores, as the firmware calls it: one
// context runs at a time per processor, highest priority first (interrupt >
// software interrupt > task), rescheduling at every kernel call.
//
// Time-outs are in kernel ticks (10 ms): THALOS_WAIT_FOREVER waits for ever,
// THALOS_NO_WAIT does not wait.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

#define THALOS_WAIT_FOREVER 0xFFFFFFFFu
#define THALOS_NO_WAIT 0u
#define THALOS_TICK_US 10000u
#define THALOS_NUM_TASK_PRIORITIES 32
#define THALOS_NUM_SWI_PRIORITIES 16

// ---- tasks ----------------------------------------------------------------

typedef struct Thalos_TaskObj* Thalos_TaskHandle;
typedef void (*Thalos_TaskFxn)(uintptr_t arg0, uintptr_t arg1);

enum Thalos_TaskMode {
    Thalos_TaskMode_RUNNING = 0,
    Thalos_TaskMode_READY = 1,
    Thalos_TaskMode_BLOCKED = 2,
    Thalos_TaskMode_TERMINATED = 3,
    Thalos_TaskMode_INACTIVE = 4,
};

typedef struct Thalos_TaskParams {
    int priority;          // 0..31, higher runs first; -1 inactive
    void* stack;           // caller-given stack (its size is honoured; may be NULL)
    size_t stackSize;
    const char* instanceName;
    void* env;             // the task's environment word
    uintptr_t arg0;
    uintptr_t arg1;
} Thalos_TaskParams;

void Thalos_TaskParamsInit(Thalos_TaskParams* p);
// Returns NULL when the task cannot be made.
Thalos_TaskHandle Thalos_TaskCreate(Thalos_TaskFxn fxn, const Thalos_TaskParams* p);
// Deletes a task that is not running; clears the caller's handle.
void Thalos_TaskDelete(Thalos_TaskHandle* task);
Thalos_TaskHandle Thalos_TaskSelf(void);
void Thalos_TaskSleep(uint32_t ticks);
void Thalos_TaskYield(void);
void Thalos_TaskExit(void);
int Thalos_TaskSetPri(Thalos_TaskHandle task, int priority);  // returns the old one
int Thalos_TaskGetPri(Thalos_TaskHandle task);
int Thalos_TaskGetMode(Thalos_TaskHandle task);
void* Thalos_TaskGetEnv(Thalos_TaskHandle task);
void Thalos_TaskSetEnv(Thalos_TaskHandle task, void* env);
const char* Thalos_TaskGetName(Thalos_TaskHandle task);
void Thalos_TaskStack(Thalos_TaskHandle task, void** base, size_t* size);
// Task-switch disable/restore (nestable by key).
unsigned Thalos_TaskDisable(void);
void Thalos_TaskRestore(unsigned key);

// Static task made by the kernel configuration, created when the kernel
// starts (before the first task runs).
struct Thalos_StaticTask {
    const char* name;
    Thalos_TaskFxn fxn;
    int priority;
    size_t stackSize;
    uintptr_t arg0, arg1;
    Thalos_StaticTask* next;
    Thalos_TaskHandle handle;
};
void Thalos_RegisterStaticTask(Thalos_StaticTask* t);
#define THALOS_STATIC_TASK(var, name, fxn, prio, stack)                         \
    Thalos_StaticTask var = {name, fxn, prio, stack, 0, 0, nullptr, nullptr};   \
    static struct var##_reg_t {                                                \
        var##_reg_t() { Thalos_RegisterStaticTask(&var); }                     \
    } var##_reg

enum Thalos_ThreadType {
    Thalos_ThreadType_Hwi = 0,
    Thalos_ThreadType_Swi = 1,
    Thalos_ThreadType_Task = 2,
    Thalos_ThreadType_Main = 3,
};
int Thalos_GetThreadType(void);
// Core number of the calling processor (0 SysM3, 1 AppM3, 3 for the host).
unsigned Thalos_CoreId(void);
// Processor id (board numbering: 0 DSP, 1 AppM3, 2 SysM3, 3 MPU).
unsigned Thalos_ProcId(void);

// Starts the kernel: creates the static tasks and becomes the idle loop.
// Does not return.
[[noreturn]] void Thalos_Start(void);

// ---- semaphores -------------------------------------------------------------

enum { Thalos_SemMode_COUNTING = 0, Thalos_SemMode_BINARY = 1 };
typedef struct Thalos_Semaphore {
    int32_t count;
    int32_t mode;
    void* waitHead;
    void* waitTail;
} Thalos_Semaphore;

void Thalos_SemaphoreConstruct(Thalos_Semaphore* s, int count, int mode);
void Thalos_SemaphoreDestruct(Thalos_Semaphore* s);
Thalos_Semaphore* Thalos_SemaphoreCreate(int count, int mode);
void Thalos_SemaphoreDelete(Thalos_Semaphore** s);
// Returns true when obtained, false on time-out.
bool Thalos_SemaphorePend(Thalos_Semaphore* s, uint32_t timeout);
void Thalos_SemaphorePost(Thalos_Semaphore* s);
int Thalos_SemaphoreGetCount(Thalos_Semaphore* s);
void Thalos_SemaphoreReset(Thalos_Semaphore* s, int count);

// ---- events -----------------------------------------------------------------

typedef struct Thalos_Event {
    uint32_t posted;
    void* waitHead;
    void* waitTail;
} Thalos_Event;

void Thalos_EventConstruct(Thalos_Event* e);
void Thalos_EventDestruct(Thalos_Event* e);
Thalos_Event* Thalos_EventCreate(void);
void Thalos_EventDelete(Thalos_Event** e);
// Waits until all of andMask or any of orMask are posted; consumes and
// returns the matching flags, 0 on time-out.
uint32_t Thalos_EventPend(Thalos_Event* e, uint32_t andMask, uint32_t orMask, uint32_t timeout);
void Thalos_EventPost(Thalos_Event* e, uint32_t mask);
void Thalos_EventClear(Thalos_Event* e, uint32_t mask);
uint32_t Thalos_EventGetPosted(Thalos_Event* e);

// ---- mailboxes --------------------------------------------------------------

typedef struct Thalos_MailboxObj Thalos_Mailbox;
Thalos_Mailbox* Thalos_MailboxCreate(size_t msgSize, unsigned numMsgs, const char* name);
void Thalos_MailboxDelete(Thalos_Mailbox** mb);
bool Thalos_MailboxPost(Thalos_Mailbox* mb, const void* msg, uint32_t timeout);
bool Thalos_MailboxPend(Thalos_Mailbox* mb, void* msg, uint32_t timeout);
int Thalos_MailboxGetNumPendingMsgs(Thalos_Mailbox* mb);
int Thalos_MailboxGetNumFreeMsgs(Thalos_Mailbox* mb);

// ---- queues (elements carry two link words before their data) ---------------

typedef struct Thalos_QueueElem {
    struct Thalos_QueueElem* next;
    struct Thalos_QueueElem* prev;
} Thalos_QueueElem;
typedef struct Thalos_Queue {
    Thalos_QueueElem head;
} Thalos_Queue;

void Thalos_QueueConstruct(Thalos_Queue* q);
Thalos_Queue* Thalos_QueueCreate(void);
void Thalos_QueueDelete(Thalos_Queue** q);
bool Thalos_QueueEmpty(Thalos_Queue* q);
// Atomic (interrupts off) tail put and head get; get returns NULL when empty.
void Thalos_QueuePut(Thalos_Queue* q, Thalos_QueueElem* e);
Thalos_QueueElem* Thalos_QueueGet(Thalos_Queue* q);
// Non-atomic helpers.
void Thalos_QueueEnqueue(Thalos_Queue* q, Thalos_QueueElem* e);
Thalos_QueueElem* Thalos_QueueDequeue(Thalos_Queue* q);
Thalos_QueueElem* Thalos_QueueHead(Thalos_Queue* q);          // NULL when empty
Thalos_QueueElem* Thalos_QueueNext(Thalos_Queue* q, Thalos_QueueElem* e); // NULL at end
void Thalos_QueueInsert(Thalos_QueueElem* before, Thalos_QueueElem* e);
void Thalos_QueueRemove(Thalos_QueueElem* e);

// ---- gates ------------------------------------------------------------------

// System gate: interrupts off. Nestable: restore with the key enter returned.
unsigned Thalos_HwiDisable(void);
unsigned Thalos_HwiEnable(void);
void Thalos_HwiRestore(unsigned key);
// Software interrupts held off (and task switching stopped).
unsigned Thalos_SwiDisable(void);
void Thalos_SwiRestore(unsigned key);

enum Thalos_GateKind {
    Thalos_Gate_SYSTEM = 0,     // interrupts off
    Thalos_Gate_SWI = 1,        // software interrupts and task switching off
    Thalos_Gate_MUTEXPRI = 2,   // priority-inheriting mutex, re-enterable by its holder
    Thalos_Gate_THREAD = 3,     // re-enterable thread gate (no inheritance)
    Thalos_Gate_DUALCORE = 4,   // shared by the two M3 cores, by index
};
typedef struct Thalos_Gate {
    int32_t kind;
    int32_t index;          // dual-core gate index
    void* owner;            // holding task
    int32_t depth;
    int32_t ownerOrigPri;
    void* waitHead;
    void* waitTail;
} Thalos_Gate;

void Thalos_GateConstruct(Thalos_Gate* g, int kind, int index);
Thalos_Gate* Thalos_GateCreate(int kind, int index);
void Thalos_GateDelete(Thalos_Gate** g);
// Mutex kinds: the outermost enter returns 0; a nested enter by the holder
// returns 1, and leaving with 1 does nothing.
intptr_t Thalos_GateEnter(Thalos_Gate* g);
void Thalos_GateLeave(Thalos_Gate* g, intptr_t key);
// The kernel's static system gate.
intptr_t Thalos_GateEnterSystem(void);
void Thalos_GateLeaveSystem(intptr_t key);
// The kernel's static dual-core gate.
Thalos_Gate* Thalos_GateDualCoreStatic(void);

// ---- software interrupts ----------------------------------------------------

typedef void (*Thalos_SwiFxn)(uintptr_t arg0, uintptr_t arg1);
typedef struct Thalos_Swi {
    Thalos_SwiFxn fxn;
    uintptr_t arg0, arg1;
    int32_t priority;
    int32_t posted;
    struct Thalos_Swi* next;
} Thalos_Swi;
void Thalos_SwiConstruct(Thalos_Swi* s, Thalos_SwiFxn fxn, int priority, uintptr_t arg0, uintptr_t arg1);
void Thalos_SwiDestruct(Thalos_Swi* s);
Thalos_Swi* Thalos_SwiCreate(Thalos_SwiFxn fxn, int priority, uintptr_t arg0, uintptr_t arg1);
void Thalos_SwiDelete(Thalos_Swi** s);
void Thalos_SwiPost(Thalos_Swi* s);
Thalos_Swi* Thalos_SwiSelf(void);
// Priority of the running software interrupt, -1 when none runs.
int Thalos_SwiGetCurrentPri(void);

// ---- calls from outside a processor -------------------------------------------
// No kernel call may be made from a thread that is none of a processor's
// contexts (a plain host thread of the board). Such a thread can only post
// a software interrupt of a named processor: the post is queued on that
// processor like an interrupt and the software interrupt runs there, at the
// processor's next kernel call or at once when it is idle; from there it may
// post semaphores, make tasks ready and so on. Thalos_CpuSelf, called from a
// processor's context, names its processor.
typedef struct Thalos_CpuObj* Thalos_CpuHandle;
// The calling context's processor, or NULL on a thread outside every one.
Thalos_CpuHandle Thalos_CpuSelf(void);
// From any thread. Returns false, posting nothing, once the processor has
// halted. Posting a software interrupt that is already posted does nothing.
bool Thalos_SwiPostForeign(Thalos_CpuHandle cpu, Thalos_Swi* swi);

// ---- hardware interrupts ----------------------------------------------------

typedef void (*Thalos_HwiFxn)(uintptr_t arg);
typedef struct Thalos_HwiObj Thalos_Hwi;

// Hardware interrupt of the kernel configuration: created when the kernel
// starts (before the static tasks), its line enabled or left masked.
struct Thalos_StaticHwi {
    int line;
    Thalos_HwiFxn fxn;
    uintptr_t arg;
    bool enabled;
    Thalos_StaticHwi* next;
    Thalos_Hwi* handle;
};
void Thalos_RegisterStaticHwi(Thalos_StaticHwi* h);
#define THALOS_STATIC_HWI(var, line, fxn, arg, enabled)                        \
    Thalos_StaticHwi var = {line, fxn, arg, enabled, nullptr, nullptr};         \
    static struct var##_reg_t {                                                \
        var##_reg_t() { Thalos_RegisterStaticHwi(&var); }                      \
    } var##_reg
// Software interrupt of the kernel configuration: an object that exists
// from the start.
#define THALOS_STATIC_SWI(var, fxn, prio, arg0, arg1) Thalos_Swi var = {fxn, arg0, arg1, prio, 0, nullptr}
Thalos_Hwi* Thalos_HwiCreate(int line, Thalos_HwiFxn fxn, uintptr_t arg);
void Thalos_HwiDelete(Thalos_Hwi** h);
void Thalos_HwiEnableInterrupt(int line);
unsigned Thalos_HwiDisableInterrupt(int line);   // returns 1 when it was enabled
void Thalos_HwiRestoreInterrupt(int line, unsigned key);
void Thalos_HwiClearInterrupt(int line);
void Thalos_HwiPostInterrupt(int line);
// Briefly lifts the interrupt mask so that pending interrupts are taken; in a
// polling loop it also lets board time move.
void Thalos_HwiLetPendingIn(void);

// The hardware-stacked frame of the interrupted context, as an interrupt or
// exception handler sees it: R0-R3, R12, LR, PC, PSR, and the exception
// return value (bit 2 set: process stack).
typedef struct Thalos_ExcFrame {
    uint32_t r0, r1, r2, r3, r12, lr, pc, psr;
} Thalos_ExcFrame;
// Inside an interrupt handler: the stacked frame (there is no real one here;
// tests supply a synthetic frame with the interrupt) and its address.
const Thalos_ExcFrame* Thalos_HwiStackedFrame(uint32_t* excReturn);

typedef void (*Thalos_ExceptionHook)(void* excContext);
void Thalos_HwiSetExceptionHook(Thalos_ExceptionHook hook);
Thalos_ExceptionHook Thalos_HwiGetExceptionHook(void);

// ---- clock ------------------------------------------------------------------

typedef void (*Thalos_ClockFxn)(uintptr_t arg);
typedef struct Thalos_ClockObj Thalos_Clock;
// First expiry after `timeout` ticks, then every `period` ticks (0: one-shot).
Thalos_Clock* Thalos_ClockCreate(Thalos_ClockFxn fxn, uint32_t timeout, uint32_t period, uintptr_t arg, bool start);
void Thalos_ClockDelete(Thalos_Clock** c);
void Thalos_ClockStart(Thalos_Clock* c);
void Thalos_ClockStop(Thalos_Clock* c);
void Thalos_ClockSetTimeout(Thalos_Clock* c, uint32_t ticks);
void Thalos_ClockSetPeriod(Thalos_Clock* c, uint32_t ticks);
bool Thalos_ClockIsActive(Thalos_Clock* c);
uint32_t Thalos_ClockGetTicks(void);

// ---- heaps ------------------------------------------------------------------

typedef struct Thalos_HeapStats {
    size_t totalSize;
    size_t totalFreeSize;
    size_t largestFreeSize;
} Thalos_HeapStats;

typedef struct Thalos_IHeap Thalos_IHeap;
struct Thalos_IHeap {
    void* (*alloc)(Thalos_IHeap* h, size_t size, size_t align);
    void (*free)(Thalos_IHeap* h, void* block, size_t size);
    bool (*isBlocking)(Thalos_IHeap* h);
    void (*getStats)(Thalos_IHeap* h, Thalos_HeapStats* stats);
};

// The processor's default heap.
Thalos_IHeap* Thalos_HeapDefault(void);
// Puts the default heap of the processor this image boots over [buf, buf +
// size) (the firmware's memory arena) instead of memory of its own; called
// before the heap is first used. False (nothing changed) once it exists.
bool Thalos_HeapDefaultPlace(void* buf, size_t size);
// A variable-block heap over a caller's buffer.
Thalos_IHeap* Thalos_HeapMemCreate(void* buf, size_t size);
void Thalos_HeapMemDelete(Thalos_IHeap** h);
// heap NULL means the default heap. Alignment 0 means the natural 8 bytes.
void* Thalos_MemAlloc(Thalos_IHeap* heap, size_t size, size_t align);
void* Thalos_MemCalloc(Thalos_IHeap* heap, size_t size, size_t align);
void Thalos_MemFree(Thalos_IHeap* heap, void* block, size_t size);
void Thalos_MemGetStats(Thalos_IHeap* heap, Thalos_HeapStats* stats);

// ---- cache, time stamp, idle, power -------------------------------------------

#define Thalos_CacheType_ALL 0x7FFF
// The shared memory of this board is not cached: these order memory only.
void Thalos_CacheInvalidate(void* addr, size_t size, unsigned type, bool wait);
void Thalos_CacheWriteBack(void* addr, size_t size, unsigned type, bool wait);
void Thalos_CacheWriteBackInvalidate(void* addr, size_t size, unsigned type, bool wait);

// 64-bit time stamp counting at the processor frequency (see
// Thalos_SetCpuFreq); all ones while the frequency is 0.
uint64_t Thalos_TimestampGet64(void);
void Thalos_SetCpuFreq(uint32_t hz);

typedef void (*Thalos_IdleFxn)(void);
// Appends to the idle-function list (at_front: ahead of the others).
void Thalos_IdleAdd(Thalos_IdleFxn fxn, bool atFront);

// Waits until an interrupt is pending (enabled or not). The processor does
// nothing meanwhile. Called from an idle function, it makes the idle loop
// leave the waiting to the idle functions (see Thalos_Start).
void Thalos_WaitForInterrupt(void);
// The power module's suspend call: saves the core, lets it power down and
// returns after wake-up: the next interrupt, pending or masked; the kernel's
// own timers do not run meanwhile. The argument is the firmware's suspend
// record; the kernel keeps only a pointer to it.
void Thalos_PowerSuspend(void* suspArgs);
uint32_t Thalos_PowerSuspendCount(void);

// ---- keyed objects, allocation with an error record ---------------------------
// Errors of these calls are raised into the caller's error record (the
// runtime's Kbx_ErrorBlock, see kbx.h); a null record halts the processor.
struct Kbx_ErrorBlock;

// A counting semaphore and a gate that carry a 32-bit key given at creation.
// The key is a label of the object: two objects made with equal keys are
// distinct objects. Their memory comes from the processor's default heap.
// Pend and post the semaphore with Thalos_SemaphorePend/Post(&s->sem, ...);
// enter and leave the gate with Thalos_GateEnter/Leave(&g->gate, ...): it is
// a priority-inheriting mutex that its holder may enter again (a nested
// enter returns a key that makes the matching leave do nothing).
typedef struct Thalos_KeyedSemaphore {
    Thalos_Semaphore sem;
    uint32_t key;
} Thalos_KeyedSemaphore;
typedef struct Thalos_KeyedGate {
    Thalos_Gate gate;
    uint32_t key;
} Thalos_KeyedGate;

// Return NULL, with the error raised into eb, when the object cannot be made.
Thalos_KeyedSemaphore* Thalos_KeyedSemaphoreCreate(int count, uint32_t key, struct Kbx_ErrorBlock* eb);
void Thalos_KeyedSemaphoreDelete(Thalos_KeyedSemaphore** s);
Thalos_KeyedGate* Thalos_KeyedGateCreate(uint32_t key, struct Kbx_ErrorBlock* eb);
void Thalos_KeyedGateDelete(Thalos_KeyedGate** g);

// Zero-filled block from heap (NULL: the default heap), alignment as for
// Thalos_MemAlloc. NULL, with the error "E_memory: ..." raised into eb, when
// the heap cannot give it.
void* Thalos_MemCallocError(Thalos_IHeap* heap, size_t size, size_t align, struct Kbx_ErrorBlock* eb);

// Number of Thalos_CacheWriteBackInvalidate calls made in this image since
// it was loaded (each processor's image has its own count).
uint32_t Thalos_CacheWriteBackInvalidateCount(void);
}
