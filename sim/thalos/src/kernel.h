// Internal state of the kernel stand-in: one Cpu per simulated processor.
#pragma once
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/scheduler.h"
#include "board/services.h"
#include "thalos.h"
#include "thalos_board.h"

namespace thalos {

// Thrown on the threads of a halted processor to unwind them.
struct CpuHalted {};
// Thrown on the thread of a task deleted while it was not running.
struct TaskKilled {};
// Thrown by Thalos_TaskExit to leave the task's function.
struct TaskExited {};

struct Cpu;

struct Task {
    Cpu* cpu = nullptr;
    int pri = 0;
    int base_pri = 0;
    int mode = Thalos_TaskMode_READY;
    std::string name;
    void* env = nullptr;
    Thalos_TaskFxn fxn = nullptr;
    uintptr_t arg0 = 0, arg1 = 0;
    void* stack = nullptr;
    size_t stack_size = 0;
    bool is_idle = false;
    bool killed = false;
    bool saved_hwi_off = false;
    // Its thread: a kernel thread of the processor, or a host thread that
    // runs one call as this task (adopted).
    sim::Scheduler::Thread* th = nullptr;
    bool alive = false;          // its thread still belongs to the processor
    bool adopted = false;
    Task* kill_resume = nullptr; // the task that deleted it and waits for its unwinding
    uint64_t poll_q = 0;         // the quantum of its last poll (0: none since it blocked)
    // waiting
    Task* wnext = nullptr;
    Task* wprev = nullptr;
    void** whead = nullptr;
    void** wtail = nullptr;
    bool waitlist = false;
    bool in_timed = false;
    bool timed_out = false;
    uint64_t wake_tick = 0;
    uint32_t ev_and = 0, ev_or = 0, ev_result = 0;
};

struct HwiObj {
    int line;
    Thalos_HwiFxn fxn;
    uintptr_t arg;
};

struct ClockObj {
    Thalos_ClockFxn fxn;
    uintptr_t arg;
    uint32_t timeout;
    uint32_t period;
    bool active;
    uint64_t due;
};

struct Cpu {
    static constexpr int kLines = 128;
    ~Cpu();

    sim::Services* svc = nullptr;
    int proc = 0;
    unsigned core = 0;
    // Bit p: ready[p] (below) holds a task. Kept here, in the room before
    // boot_ns, so that the record keeps its size: the heap hands the
    // board's later blocks out at the same addresses as before.
    uint32_t ready_mask = 0;
    uint64_t boot_ns = 0;
    uint32_t cpu_freq = 0;

    // The processor as one participant of the board's scheduler.
    sim::Scheduler* sched = nullptr;
    sim::Scheduler::Participant* part = nullptr;

    // Inputs from elsewhere: recorded by whoever raises them (holding the
    // board's turn) and taken at this processor's next kernel call.
    bool irq_hint = false;
    std::vector<Thalos_Swi*> foreign_swis;   // posted from outside the processor
    std::vector<Task*> adopt_inbox;           // host threads calling in as tasks
    bool timer_fired = false;
    bool exc_pending = false;
    std::atomic<bool> halted{false};
    bool ended = false;          // every thread of the halted processor has unwound
    std::unique_ptr<sim::WaitQueue> enders;   // who waits for that (shutdown)
    int exit_status = 0;
    std::string reason;
    Thalos_ExcFrame exc_frame{};
    uint32_t exc_exc_return = 0;

    // Kernel state: touched only by the context that runs.
    Task* current = nullptr;
    std::vector<Task*> threads;  // tasks whose threads belong to the processor, oldest first
    Task* idle = nullptr;
    std::shared_ptr<Task> idle_holder;
    std::deque<Task*> ready[THALOS_NUM_TASK_PRIORITIES];
    static_assert(THALOS_NUM_TASK_PRIORITIES <= 32, "one bit of ready_mask a priority");
    std::map<uint64_t, std::shared_ptr<Task>> tasks; // handle -> task
    int ctx = Thalos_ThreadType_Main;
    bool started = false;
    bool hwi_off = false;
    int hwi_depth = 0;
    int swi_disable = 0;
    int task_disable = 0;
    int cur_swi_pri = -1;
    Thalos_Swi* cur_swi = nullptr;
    Thalos_Swi* swi_pending = nullptr;
    HwiObj* hwis[kLines] = {};
    Thalos_ExceptionHook exc_hook = nullptr;
    Thalos_ExcFrame frame{};
    uint32_t exc_return = 0;
    std::multimap<uint64_t, Task*> timed;
    std::multimap<uint64_t, ClockObj*> clocks;
    bool clock_due = false;
    uint64_t armed_tick = UINT64_MAX;
    uint64_t armed_id = 0;
    std::vector<Thalos_IdleFxn> idle_fns;
    bool idle_slept = false;     // an idle function waited for an interrupt in this pass
    bool idle_sleeper = false;   // one has ever done so: the idle functions own the sleep
    bool idle_spinning = false;  // the idle loop's last pass ended in a poll
    bool idle_parked = false;    // the idle context waits for an input at the end of a pass of the idle functions
    bool idle_pass_elsewhere = false;   // an idle pass runs on another thread (run_idle_pass)
    bool served_elsewhere = false;      // serve_elsewhere runs
    bool polls_when_served = false;     // a serving elsewhere polled or waited: inputs go to its own threads
    void* kbx_slot = nullptr;
    Thalos_IHeap* default_heap = nullptr;
    void* default_heap_mem = nullptr;
    uint32_t suspend_count = 0;

    void raise();                // an input arrived: the processor is ready
    // The running context wrote something others may be polling for (a
    // register, a cache write-back, a post): its next poll is a first one.
    // The idle functions' own writes in a spinning idle loop (setting a
    // wake-up mask again on every pass) are part of the spin and do not
    // make its next poll a first one.
    void wrote() { wrote_by(tl_task_of_this()); }
    // The same when the caller knows its task (null on a thread of no task).
    void wrote_by(Task* t) {
        yield_streak = 0;
        if (t && !(t->is_idle && idle_spinning && ctx == Thalos_ThreadType_Task)) t->poll_q = 0;
    }
    size_t yield_streak = 0;     // yields among tasks of one priority since anything else happened
    Task* tl_task_of_this() const;
    bool inputs() const;
    // The running context waits until an input arrives (the processor
    // stops counting as ready). `as_idle`: it waits in the idle context's
    // place, so the input may be served on the thread that gives the
    // processor the turn (serve_elsewhere).
    void wait_inputs(bool as_idle = false);
    // Before the processor waits in its idle context: its next input may be
    // served on whichever thread hands it the turn.
    void offer_serving();
    // Serves the inputs on the calling thread, which is not one of the
    // processor's (see sim::Scheduler::serve_here): the thread the
    // processor goes on with, or nullptr when it waits again.
    sim::Scheduler::Thread* serve_elsewhere();
    // While the idle context waits for an interrupt inside an idle function,
    // the pass of the idle functions that would follow the next input runs
    // on the calling thread (a task's that blocks, or one serving the
    // processor from elsewhere), with task switches held until it ends; its
    // own wait for an interrupt ends the pass instead of waiting. True when
    // the pass ended in such a wait.
    bool run_idle_pass();
    void wait_interrupt();
    // One pass of a busy-wait: the processor waits one poll quantum of board
    // time, or less when an input arrives.
    void poll_clock();
    // Called by every thread of the processor when it runs again.
    void after_wake(Task* me);
    // Whether the processor, about to run its idle context, would only wait
    // for an input there.
    bool idle_would_wait() const;
    // The calling thread no longer runs for this processor (its task ended,
    // was deleted, or the processor halted): the processor goes on with its
    // next context. An adopted host thread then waits for its turn as a
    // host thread; a kernel thread ends.
    void depart(Task* me);
    void check_halt();
    uint64_t ticks();
    void rearm();
    void process_timeouts();
    void run_clocks();
    void timed_add(Task* t, uint32_t timeout);
    void timed_remove(Task* t);
    void wait_link(void** head, void** tail, Task* t);
    void wait_unlink(Task* t);
    void make_ready(Task* t);
    // Queues t, already READY, at the back (or front) of its priority's list.
    void queue_ready(Task* t, bool front = false);
    void ready_remove(Task* t);
    Task* highest_ready();
    bool switching_allowed() const;
    void switch_to(Task* next);
    void reschedule();
    void run_others();
    void serve_as_idle(Task* me);
    bool block(void** head, void** tail, uint32_t timeout);
    void unblock(Task* t);
    void run_hwi(int line);
    void run_swis();
    void run_exception();
    void service_inputs();
    void kpoint();
    void halt(int status, const char* why);
    bool start_thread(const std::shared_ptr<Task>& t);
};

// The processor and task the calling thread runs as (both null on a plain
// host thread), in one record so that a kernel call finds both with one
// look-up of the thread's storage.
struct ThreadContext {
    Cpu* cpu;
    Task* task;
};
extern thread_local constinit ThreadContext tl;

Cpu& cpu_or_die();
sim::Services* image_services();
int image_proc();

} // namespace thalos
