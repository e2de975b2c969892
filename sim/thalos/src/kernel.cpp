// Kernel core: processors, contexts, the scheduler and the inputs that reach a
// processor from elsewhere (interrupt lines, timers, halts, host calls).
//
// Each task is a thread, but a processor is one participant of the board's
// scheduler: its threads run only while it has the board's turn, and then
// only the one its kernel picks. A context switch hands the turn to the
// chosen thread directly. Interrupts and software interrupts run on the
// thread that runs, at its next kernel call. Only the context that runs
// touches kernel state; others record inputs, taken at the next kernel call.
#include "kernel.h"
#include "thalos_tasks.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "board/scheduler.h"
#include "kbx.h"
#include "kbx_port.h"

namespace thalos {

thread_local constinit ThreadContext tl = {nullptr, nullptr};

namespace {
sim::Services* g_image_svc = nullptr;
int g_image_proc = sim::kProcMpu;
void* g_host_kbx_slot = nullptr;
Thalos_StaticTask* g_static_tasks = nullptr;
Thalos_StaticTask** g_static_tail = &g_static_tasks;
Thalos_StaticHwi* g_static_hwis = nullptr;
Thalos_StaticHwi** g_static_hwi_tail = &g_static_hwis;
} // namespace

Cpu* current() { return tl.cpu; }

Cpu& cpu_or_die() {
    if (!tl.cpu) {
        fprintf(stderr, "thalos: kernel call outside a simulated processor\n");
        std::abort();
    }
    return *tl.cpu;
}

void bind_image(sim::Services* svc, int proc) {
    g_image_svc = svc;
    g_image_proc = proc;
}

sim::Services* image_services() { return tl.cpu ? tl.cpu->svc : g_image_svc; }
int image_proc() { return tl.cpu ? tl.cpu->proc : g_image_proc; }

// ---- inputs from elsewhere ------------------------------------------------------

static void irq_notify(void* arg) {
    auto* c = static_cast<Cpu*>(arg);
    c->irq_hint = true;
    c->raise();
}

static void timer_cb(void* arg) {
    auto* c = static_cast<Cpu*>(arg);
    c->timer_fired = true;
    c->raise();
}

void Cpu::raise() { sched->ready(part); }

Task* Cpu::tl_task_of_this() const { return tl.cpu == this ? tl.task : nullptr; }

bool Cpu::inputs() const {
    return irq_hint || timer_fired || exc_pending || halted || !foreign_swis.empty() || !adopt_inbox.empty();
}

namespace {
// Inputs the running context would take at its next kernel call: an
// interrupt waits while interrupts are held off (or an interrupt runs).
bool inputs_to_take(const Cpu& c) {
    const bool in_hwi = c.ctx == Thalos_ThreadType_Hwi;
    return (c.irq_hint && !c.hwi_off && !in_hwi) || c.timer_fired || (c.exc_pending && !in_hwi) || c.halted ||
           !c.foreign_swis.empty() || !c.adopt_inbox.empty();
}
}  // namespace

void Cpu::after_wake(Task* me) {
    if (halted) throw CpuHalted{};
    if (me->killed) throw TaskKilled{};
}

namespace {
// The calling thread, that of task `me`, runs as the processor's idle
// context while this lives.
struct AsIdle {
    Task* me;
    AsIdle(Cpu* c, Task* t) : me(t) { tl.task = c->idle; }
    ~AsIdle() { tl.task = me; }
};
}  // namespace

// The running context waits for something to arrive.
void Cpu::wait_inputs(bool as_idle) {
    if (inputs()) return;
    if (served_elsewhere) polls_when_served = true;   // a wait keeps that thread, as a poll does
    Task* me = tl.task;
    me->poll_q = 0;
    if (as_idle) offer_serving();
    sched->block(part, me->th, "an input");
    after_wake(me);
}

static sim::Scheduler::Thread* serve_elsewhere_fn(void* arg) { return static_cast<Cpu*>(arg)->serve_elsewhere(); }

void Cpu::offer_serving() {
    if (started && !halted && !polls_when_served && (idle_fns.empty() || idle_parked) && current == idle)
        sched->serve_here(part, serve_elsewhere_fn, this);
}

bool Cpu::run_idle_pass() {
    // Served from elsewhere, software interrupts posted by the pass are held
    // too: they run on the processor's own thread (one may suspend the
    // processor, which is a wait).
    const bool hold_swis = served_elsewhere;
    ++task_disable;
    if (hold_swis) ++swi_disable;
    idle_pass_elsewhere = true;
    idle_slept = false;
    for (size_t i = 0; i < idle_fns.size(); ++i) {
        idle_fns[i]();
        kpoint();
    }
    idle_pass_elsewhere = false;
    if (hold_swis) --swi_disable;
    --task_disable;
    // The idle loop waits after a pass in which an idle function waited for
    // an interrupt, and after any pass while none ever has; otherwise it
    // spins.
    return idle_slept || !idle_sleeper;
}

// An input for a processor whose tasks all wait: what its idle context
// would do (take the input, then switch to the task it made ready, or wait
// again), done on the thread that hands the processor the turn, so that the
// processor's own thread is woken only for a task that runs. Anything the
// idle context cannot settle here goes back to the processor's own thread.
sim::Scheduler::Thread* Cpu::serve_elsewhere() {
    sim::Scheduler::Thread* own = part->runner;
    if (halted || current != idle || ctx != Thalos_ThreadType_Task || hwi_off || !switching_allowed() ||
        (!idle_fns.empty() && !idle_parked))
        return own;
    Cpu* saved_cpu = tl.cpu;
    Task* saved_task = tl.task;
    tl.cpu = this;
    tl.task = idle;
    served_elsewhere = true;
    sim::Scheduler::Thread* next = own;
    // The highest ready task, if any, runs next; true when there is one.
    auto switch_to_ready = [&] {
        Task* best = highest_ready();
        if (best == idle) return false;
        ready_remove(best);
        current = best;
        best->mode = Thalos_TaskMode_RUNNING;
        next = best->th;
        return true;
    };
    try {
        // A handler may raise an input of its own processor again: a few
        // rounds are served here, then its own thread goes on.
        for (int round = 0; round < 8; ++round) {
            service_inputs();
            if (halted || switch_to_ready()) break;
            if (!idle_fns.empty()) {
                // The idle functions' pass that follows the input.
                bool waits = run_idle_pass();
                if (halted || swi_pending || switch_to_ready() || !waits) break;
            }
            if (!inputs()) {
                next = nullptr;
                break;
            }
        }
    } catch (const CpuHalted&) {
        next = own;
    }
    served_elsewhere = false;
    tl.cpu = saved_cpu;
    tl.task = saved_task;
    return next;
}

void Cpu::poll_clock() {
    // An input the kernel call after this poll will take ends the poll at
    // once; an interrupt held off by the context's mask does not: the
    // context spins on with the mask, and the board (its time, the other
    // processors) goes on meanwhile.
    if (inputs_to_take(*this)) return;
    // A poll keeps the thread that serves the processor from elsewhere until
    // it ends; later inputs are served on the processor's own threads.
    if (served_elsewhere) polls_when_served = true;
    Task* me = tl.task;
    sched->poll(part, &me->poll_q);
    after_wake(me);
}

// A suspended processor: its kernel timer is stopped and only an interrupt
// (pending, masked or not; a software interrupt posted from outside counts
// as one), an exception or a halt brings it back. A timer that expires
// meanwhile is served after the wake-up.
void Cpu::wait_interrupt() {
    if (served_elsewhere) polls_when_served = true;
    Task* me = tl.task;
    for (;;) {
        if (halted) throw CpuHalted{};
        if (irq_hint || exc_pending || !foreign_swis.empty() || !adopt_inbox.empty()) return;
        me->poll_q = 0;
        sched->block(part, me->th, "an interrupt (suspended)");
        after_wake(me);
    }
}

void Cpu::check_halt() {
    if (halted) throw CpuHalted{};
}

// ---- time ------------------------------------------------------------------

uint64_t Cpu::ticks() { return (svc->clock().now_ns() - boot_ns) / (THALOS_TICK_US * 1000ull); }

void Cpu::rearm() {
    if (halted) return;
    uint64_t earliest = UINT64_MAX;
    if (!timed.empty()) earliest = timed.begin()->first;
    if (!clocks.empty()) earliest = std::min(earliest, clocks.begin()->first);
    if (earliest == armed_tick)
        return;
    if (armed_id) {
        svc->clock().timer_cancel(armed_id);
        armed_id = 0;
    }
    armed_tick = earliest;
    if (earliest != UINT64_MAX)
        armed_id = svc->clock().timer_add(boot_ns + earliest * THALOS_TICK_US * 1000ull, timer_cb, this);
}

void Cpu::process_timeouts() {
    uint64_t now = ticks();
    while (!timed.empty() && timed.begin()->first <= now) {
        Task* t = timed.begin()->second;
        timed.erase(timed.begin());
        t->in_timed = false;
        if (t->waitlist) wait_unlink(t);
        t->timed_out = true;
        make_ready(t);
    }
    if (!clocks.empty() && clocks.begin()->first <= now)
        clock_due = true;
}

void Cpu::run_clocks() {
    clock_due = false;
    uint64_t now = ticks();
    while (!clocks.empty() && clocks.begin()->first <= now) {
        ClockObj* c = clocks.begin()->second;
        clocks.erase(clocks.begin());
        if (c->period) {
            c->due += c->period;
            clocks.emplace(c->due, c);
        } else {
            c->active = false;
        }
        int saved = ctx;
        int saved_pri = cur_swi_pri;
        ctx = Thalos_ThreadType_Swi;
        cur_swi_pri = THALOS_NUM_SWI_PRIORITIES - 1;
        c->fxn(c->arg);
        ctx = saved;
        cur_swi_pri = saved_pri;
    }
    rearm();
}

void Cpu::timed_add(Task* t, uint32_t timeout) {
    t->wake_tick = ticks() + timeout;
    timed.emplace(t->wake_tick, t);
    t->in_timed = true;
    rearm();
}

void Cpu::timed_remove(Task* t) {
    if (!t->in_timed) return;
    auto range = timed.equal_range(t->wake_tick);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == t) { timed.erase(it); break; }
    t->in_timed = false;
}

// ---- wait lists (two words in the waited-on object) -------------------------

void Cpu::wait_link(void** head, void** tail, Task* t) {
    t->whead = head;
    t->wtail = tail;
    t->waitlist = true;
    t->wnext = nullptr;
    t->wprev = static_cast<Task*>(*tail);
    if (*tail) static_cast<Task*>(*tail)->wnext = t; else *head = t;
    *tail = t;
}

void Cpu::wait_unlink(Task* t) {
    if (!t->waitlist) return;
    if (t->wprev) t->wprev->wnext = t->wnext; else *t->whead = t->wnext;
    if (t->wnext) t->wnext->wprev = t->wprev; else *t->wtail = t->wprev;
    t->wnext = t->wprev = nullptr;
    t->waitlist = false;
}

// ---- ready queues and switching ---------------------------------------------

void Cpu::make_ready(Task* t) {
    if (t->is_idle) return;
    t->mode = Thalos_TaskMode_READY;
    queue_ready(t);
}

void Cpu::queue_ready(Task* t, bool front) {
    // A task of priority -1 is inactive: it is never queued.
    if (t->pri < 0) {
        t->mode = Thalos_TaskMode_INACTIVE;
        return;
    }
    auto& q = ready[t->pri];
    if (front) q.push_front(t); else q.push_back(t);
    ready_mask |= 1u << t->pri;
}

void Cpu::ready_remove(Task* t) {
    if (t->pri < 0) return;
    auto& q = ready[t->pri];
    q.erase(std::remove(q.begin(), q.end(), t), q.end());
    if (q.empty()) ready_mask &= ~(1u << t->pri);
}

Task* Cpu::highest_ready() {
    if (!ready_mask) return idle;
    return ready[31 - __builtin_clz(ready_mask)].front();
}

bool Cpu::switching_allowed() const { return task_disable == 0 && swi_disable == 0; }

// Hands the processor to `next` and waits until this thread runs again.
void Cpu::switch_to(Task* next) {
    Task* me = tl.task;
    if (next == me) {
        // This thread goes on as the running task (the processor may have
        // been waiting in the idle context's place on it).
        ready_remove(me);
        current = me;
        me->mode = Thalos_TaskMode_RUNNING;
        return;
    }
    ready_remove(next);
    me->saved_hwi_off = hwi_off;
    hwi_off = false;
    current = next;
    next->mode = Thalos_TaskMode_RUNNING;
    sched->switch_to(part, next->th);
    after_wake(me);
    hwi_off = me->saved_hwi_off;
}

bool Cpu::idle_would_wait() const { return started && idle_fns.empty() && !inputs(); }

void Cpu::reschedule() {
    if (ctx != Thalos_ThreadType_Task || !switching_allowed() || hwi_off)
        return;
    Task* me = tl.task;
    Task* best = highest_ready();
    if (best == me || best == idle) return;
    if (best->pri > me->pri) {
        if (!me->is_idle) {
            me->mode = Thalos_TaskMode_READY;
            queue_ready(me, true);
        }
        switch_to(best);
    }
}

// The calling task is no longer runnable (blocked or ending): run the others
// until it is made ready again.
void Cpu::run_others() {
    Task* me = tl.task;
    while (me->mode != Thalos_TaskMode_READY) {
        if (switching_allowed()) {
            Task* next = highest_ready();
            if (next == idle && idle_would_wait()) {
                // The idle context would only wait for an input and then
                // serve it: the processor waits for it on this thread, and
                // this thread serves it in the idle context's place. When
                // that makes this task the one to run, it goes on without
                // a switch.
                current = idle;
                me->saved_hwi_off = hwi_off;
                hwi_off = false;
                offer_serving();
                sched->block(part, me->th, "an input (idle)");
                after_wake(me);
                if (current == idle) serve_as_idle(me);
                hwi_off = me->saved_hwi_off;
                if (me->mode == Thalos_TaskMode_READY) switch_to(highest_ready());
            } else if (next == idle && idle_parked && !halted) {
                // The idle context waits for an interrupt inside an idle
                // function: its next pass runs here, and when it ends in
                // that wait, the processor waits on this thread as above.
                current = idle;
                me->saved_hwi_off = hwi_off;
                hwi_off = false;
                bool waits;
                {
                    AsIdle as_idle(this, me);
                    waits = run_idle_pass();
                }
                if (waits && !inputs() && highest_ready() == idle) {
                    offer_serving();
                    sched->block(part, me->th, "an input (idle)");
                    after_wake(me);
                    if (current == idle) serve_as_idle(me);
                } else if (!waits && highest_ready() == idle) {
                    hwi_off = me->saved_hwi_off;
                    switch_to(idle);
                    if (me->mode == Thalos_TaskMode_RUNNING) return;
                    continue;
                }
                hwi_off = me->saved_hwi_off;
                if (me->mode == Thalos_TaskMode_READY) switch_to(highest_ready());
            } else {
                switch_to(next);
            }
            // We run again because someone made us ready.
            if (me->mode == Thalos_TaskMode_RUNNING) return;
        } else {
            // Task switching is off: the processor serves interrupts only
            // until this task is ready again.
            wait_inputs();
            service_inputs();
        }
    }
    ready_remove(me);
    me->mode = Thalos_TaskMode_RUNNING;
}

// The inputs that woke the processor are served on the thread of a blocked
// task `me`, as the idle context: interrupts and software interrupts run,
// timeouts expire, host threads calling in become ready.
void Cpu::serve_as_idle(Task* me) {
    AsIdle as_idle(this, me);
    check_halt();
    service_inputs();
}

bool Cpu::block(void** head, void** tail, uint32_t timeout) {
    Task* me = tl.task;
    if (ctx != Thalos_ThreadType_Task || me->is_idle) {
        char msg[] = "A_badContext: blocking call outside a task";
        kbx_port_halt(-1, msg);
    }
    me->timed_out = false;
    me->poll_q = 0;
    yield_streak = 0;
    me->mode = Thalos_TaskMode_BLOCKED;
    if (head) wait_link(head, tail, me);
    if (timeout != THALOS_WAIT_FOREVER) timed_add(me, timeout);
    run_others();
    timed_remove(me);
    rearm();
    return !me->timed_out;
}

void Cpu::unblock(Task* t) {
    wait_unlink(t);
    timed_remove(t);
    make_ready(t);
}

// ---- interrupts and software interrupts -------------------------------------

void Cpu::run_hwi(int line) {
    HwiObj* h = (line >= 0 && line < kLines) ? hwis[line] : nullptr;
    int saved = ctx;
    ctx = Thalos_ThreadType_Hwi;
    ++hwi_depth;
    if (h && h->fxn)
        h->fxn(h->arg);
    --hwi_depth;
    ctx = saved;
    svc->irq_done(proc, line);
}

void Cpu::run_swis() {
    for (;;) {
        Thalos_Swi* best = nullptr;
        for (Thalos_Swi* s = swi_pending; s; s = s->next)
            if (!best || s->priority > best->priority) best = s;
        int limit = cur_swi_pri;
        // Clock functions run as the highest-priority software interrupt.
        if (clock_due && limit < THALOS_NUM_SWI_PRIORITIES - 1) {
            run_clocks();
            continue;
        }
        if (!best || best->priority <= limit) return;
        // unlink
        Thalos_Swi** pp = &swi_pending;
        while (*pp != best) pp = &(*pp)->next;
        *pp = best->next;
        best->next = nullptr;
        best->posted = 0;
        int saved = ctx;
        int saved_pri = cur_swi_pri;
        Thalos_Swi* saved_swi = cur_swi;
        ctx = Thalos_ThreadType_Swi;
        cur_swi_pri = best->priority;
        cur_swi = best;
        best->fxn(best->arg0, best->arg1);
        ctx = saved;
        cur_swi_pri = saved_pri;
        cur_swi = saved_swi;
    }
}

void Cpu::service_inputs() {
    bool tf = timer_fired;
    timer_fired = false;
    bool exc = exc_pending && ctx != Thalos_ThreadType_Hwi;
    if (!foreign_swis.empty()) {
        yield_streak = 0;
        if (current) current->poll_q = 0;
        for (Thalos_Swi* s : foreign_swis) {
            if (s->posted) continue;
            s->posted = 1;
            s->next = swi_pending;
            swi_pending = s;
        }
        foreign_swis.clear();
    }
    // Host threads calling in become ready tasks of this processor.
    for (Task* t : adopt_inbox) {
        threads.push_back(t);
        make_ready(t);
    }
    adopt_inbox.clear();
    if (tf) {
        armed_id = 0;
        armed_tick = UINT64_MAX;
        process_timeouts();
        rearm();
    }
    if (exc) run_exception();
    // Interrupts stay masked until the kernel has started.
    if (!started) return;
    if (!hwi_off && ctx != Thalos_ThreadType_Hwi && irq_hint) {
        // The hint is dropped before the lines are taken: a line that
        // becomes deliverable meanwhile sets it again and is taken at the
        // next kernel call, never lost.
        irq_hint = false;
        yield_streak = 0;
        if (current) current->poll_q = 0;
        int line;
        while ((line = svc->irq_take(proc)) >= 0)
            run_hwi(line);
    }
    if (ctx != Thalos_ThreadType_Hwi && swi_disable == 0 && !hwi_off)
        run_swis();
}

void Cpu::run_exception() {
    exc_pending = false;
    int saved = ctx;
    ctx = Thalos_ThreadType_Hwi;
    frame = exc_frame;
    exc_return = exc_exc_return;
    if (exc_hook) exc_hook(&frame);
    ctx = saved;
    char msg[] = "exception";
    kbx_port_halt(-1, msg);
}

void Cpu::kpoint() {
    check_halt();
    // Most kernel calls find nothing to take and no task above the caller:
    // then service_inputs and reschedule would do nothing. The tests are
    // one expression each (no branch a flag: this runs at every register
    // access).
    const bool take = irq_hint | timer_fired | exc_pending | (swi_pending != nullptr) | clock_due |
                      !foreign_swis.empty() | !adopt_inbox.empty();
    if (!take) {
        if ((ready_mask == 0) | (ctx != Thalos_ThreadType_Task) | (task_disable != 0) | (swi_disable != 0) | hwi_off)
            return;
        const Task* me = tl.task;
        if (me && me->pri >= 0 && 31 - __builtin_clz(ready_mask) <= me->pri) return;
    } else {
        service_inputs();
    }
    reschedule();
}

// ---- halting -----------------------------------------------------------------

// Halts the processor; called by its own contexts or, holding the board's
// turn, by anyone else. Its threads then unwind one at a time.
void Cpu::halt(int status, const char* why) {
    if (halted) return;
    halted = true;
    exit_status = status;
    reason = why ? why : "";
    if (armed_id) {
        sched->timer_cancel(armed_id);
        armed_id = 0;
    }
    svc->processor_halted(proc, status, why ? why : "");
    raise();
}

// ---- threads -------------------------------------------------------------------

void Cpu::depart(Task* me) {
    me->alive = false;
    threads.erase(std::remove(threads.begin(), threads.end(), me), threads.end());
    adopt_inbox.erase(std::remove(adopt_inbox.begin(), adopt_inbox.end(), me), adopt_inbox.end());
    sim::Scheduler::Thread* next = nullptr;
    sim::Scheduler::Thread* resume = nullptr;
    sim::Scheduler::State st = sim::Scheduler::State::Blocked;
    if (halted) {
        // The next thread unwinds; after the last one the processor is done.
        Task* n = !threads.empty() ? threads.front() : !adopt_inbox.empty() ? adopt_inbox.front() : nullptr;
        if (n) {
            next = n->th;
        } else {
            ended = true;
            st = sim::Scheduler::State::Ended;
            if (enders) enders->wake_all();
        }
    } else if (me->killed && me->kill_resume) {
        // Back to the task that deleted this one.
        next = me->kill_resume->th;
    } else {
        me->mode = Thalos_TaskMode_TERMINATED;
        timed_remove(me);
        wait_unlink(me);
        ready_remove(me);
        Task* n = highest_ready();
        ready_remove(n);
        current = n;
        n->mode = Thalos_TaskMode_RUNNING;
        if (n == idle && idle_would_wait()) {
            resume = idle->th;
            if (!hwi_off) offer_serving();
        } else {
            next = n->th;
        }
    }
    if (me->adopted) {
        // The host thread goes back to being one: it waits for its turn.
        sched->ready(me->th->home);
        sched->pass(part, next, st, resume, "an input (idle)", true);
        return;
    }
    sched->end_thread(part, next, st, resume);
}

static void* task_main(void* p) {
    auto* t = static_cast<Task*>(p);
    Cpu* c = t->cpu;
    // Nothing of the image is touched before the first turn.
    c->sched->begin_thread(t->th);
    tl.cpu = c;
    tl.task = t;
    try {
        c->after_wake(t);
        c->ctx = Thalos_ThreadType_Task;
        c->hwi_off = false;
        c->kpoint();
        t->fxn(t->arg0, t->arg1);
    } catch (const CpuHalted&) {
    } catch (const TaskKilled&) {
    } catch (const TaskExited&) {
    }
    tl.task = nullptr;
    tl.cpu = nullptr;
    c->depart(t);
    return nullptr;
}

static std::string thread_name(Cpu* c, const std::string& task) {
    static const char* names[] = {"Halvo", "AppM3", "SysM3", "MPU"};
    return std::string(c->proc >= 0 && c->proc < 4 ? names[c->proc] : "?") + "/" + task;
}

bool Cpu::start_thread(const std::shared_ptr<Task>& t) {
    t->th = sched->add_thread(part, thread_name(this, t->name));
    size_t stack = std::max<size_t>(t->stack_size * 4, 512 * 1024);
    if (!sched->start_os_thread(t->th, stack, task_main, t.get())) return false;
    t->alive = true;
    threads.push_back(t.get());
    return true;
}

struct BootArg {
    Cpu* cpu;
    void (*reset)(void*);
    void* arg;
};

static void* reset_main(void* p) {
    auto* ba = static_cast<BootArg*>(p);
    Cpu* c = ba->cpu;
    c->sched->begin_thread(c->idle->th);
    auto reset = ba->reset;
    void* arg = ba->arg;
    delete ba;
    tl.cpu = c;
    tl.task = c->idle;
    try {
        c->after_wake(c->idle);
        reset(arg);
        // The reset road returned without starting the kernel.
        char msg[] = "exit";
        kbx_port_halt(0, msg);
    } catch (const CpuHalted&) {
    } catch (const TaskKilled&) {
    }
    tl.task = nullptr;
    tl.cpu = nullptr;
    c->depart(c->idle);
    return nullptr;
}

Cpu* boot(sim::Services* svc, int proc, unsigned core, void (*reset)(void*), void* arg) {
    if (!g_image_svc) bind_image(svc, proc);
    auto* c = new Cpu();
    c->svc = svc;
    c->sched = &svc->clock();
    c->proc = proc;
    c->core = core;
    c->boot_ns = svc->clock().now_ns();
    static const char* names[] = {"Halvo", "AppM3", "SysM3", "MPU"};
    c->part = c->sched->add_processor(proc, proc >= 0 && proc < 4 ? names[proc] : "?");
    c->enders = std::make_unique<sim::WaitQueue>(*c->sched);
    auto idle = std::make_shared<Task>();
    idle->cpu = c;
    idle->is_idle = true;
    idle->pri = -1;
    idle->base_pri = -1;
    idle->name = "Thalos_idle";
    idle->mode = Thalos_TaskMode_RUNNING;
    idle->th = c->sched->add_thread(c->part, thread_name(c, "reset/idle"));
    idle->alive = true;
    c->idle_holder = idle;
    c->idle = idle.get();
    c->current = c->idle;
    c->threads.push_back(c->idle);
    c->part->runner = idle->th;
    c->ctx = Thalos_ThreadType_Main;
    svc->irq_attach(proc, irq_notify, c);
    auto* ba = new BootArg{c, reset, arg};
    if (!c->sched->start_os_thread(idle->th, 1024 * 1024, reset_main, ba)) {
        delete ba;
        idle->alive = false;
        c->threads.clear();
        c->halted = true;
        c->ended = true;
        return c;
    }
    c->raise();
    return c;
}

void shutdown(Cpu* c) {
    if (!c) return;
    {
        // Waits for the processor's threads as a participant of the board.
        sim::ActiveScope scope(*c->sched, "shutdown");
        if (!c->halted) c->halt(0, "shutdown");
        while (!c->ended) c->enders->block(sim::kForever, "a processor's shut-down");
        if (c->armed_id) {
            c->sched->timer_cancel(c->armed_id);
            c->armed_id = 0;
        }
        c->svc->irq_attach(c->proc, nullptr, nullptr);
        Kbx_StateRelease(&c->kbx_slot);
        for (auto*& h : c->hwis) {
            delete h;
            h = nullptr;
        }
        c->tasks.clear();
        c->idle_holder.reset();
        c->idle = nullptr;
        c->current = nullptr;
        if (c->default_heap_mem) {
            Thalos_HeapMemDelete(&c->default_heap);
            std::free(c->default_heap_mem);
            c->default_heap_mem = nullptr;
        }
    }
    // The processor's record stays: a device may still name its notifier.
}

std::vector<TaskInfo> tasks(Cpu* c) {
    std::vector<TaskInfo> out;
    for (const auto& [handle, t] : c->tasks)
        if (t && !t->is_idle) out.push_back(TaskInfo{t->name, t->pri, t->stack_size, t->mode});
    return out;
}

bool halted(Cpu* c) { return c->halted; }
int exit_status(Cpu* c) { return c->exit_status; }
std::string halt_reason(Cpu* c) { return c->reason; }

void set_stacked_frame(Cpu* c, const Thalos_ExcFrame& f, uint32_t exc_return) {
    c->frame = f;
    c->exc_return = exc_return;
}

void inject_exception(Cpu* c, const Thalos_ExcFrame& f, uint32_t exc_return) {
    c->exc_frame = f;
    c->exc_exc_return = exc_return;
    c->exc_pending = true;
    c->raise();
}

int run_as_task(Cpu* c, int priority, const char* name, void (*fn)(void*), void* arg) {
    sim::Scheduler::Thread* me = sim::Scheduler::this_thread();
    if (!c || !me || me->sched != c->sched || tl.cpu || priority < 0 || priority >= THALOS_NUM_TASK_PRIORITIES)
        return -1;
    if (c->halted) return -1;
    Task t;
    t.cpu = c;
    t.pri = t.base_pri = priority;
    t.name = name ? name : "";
    t.th = me;
    t.adopted = true;
    t.alive = true;
    t.mode = Thalos_TaskMode_READY;
    // A processor that waits in its idle context for an input, with no idle
    // functions to run, would only take this call in and switch to it: the
    // calling thread takes the idle context's place directly and does that
    // itself (one hand-off less each way).
    bool direct = c->started && c->current == c->idle && c->idle_fns.empty() && c->sched->ready_on(c->part, me);
    if (!direct) {
        c->adopt_inbox.push_back(&t);
        c->raise();
    }
    tl.cpu = c;
    tl.task = &t;
    int rc = -1;
    try {
        // The host thread waits; it next runs as the task.
        c->sched->block(me->home, me, "a call into a processor");
        c->after_wake(&t);
        if (direct) {
            c->threads.push_back(&t);
            c->current = &t;
            t.mode = Thalos_TaskMode_RUNNING;
        }
        c->ctx = Thalos_ThreadType_Task;
        c->hwi_off = false;
        c->kpoint();
        fn(arg);
        rc = 0;
    } catch (const CpuHalted&) {
    } catch (const TaskKilled&) {
    } catch (const TaskExited&) {
        rc = 0;
    }
    tl.task = nullptr;
    tl.cpu = nullptr;
    c->depart(&t);
    return rc;
}

Cpu::~Cpu() = default;

} // namespace thalos

using namespace thalos;

// ---- the runtime's port ----------------------------------------------------------

extern "C" {

void kbx_port_console(const char* text, size_t len) {
    sim::Services* s = image_services();
    if (s) s->console_write(image_proc(), text, len);
    else fwrite(text, 1, len, stdout);
}

void kbx_port_halt(int status, const char* reason) {
    Cpu* c = tl.cpu;
    if (c) {
        c->halt(status, reason);
        throw CpuHalted{};
    }
    sim::Services* s = image_services();
    if (s) s->processor_halted(image_proc(), status, reason);
    fprintf(stderr, "halt on a host thread: %s\n", reason);
    std::abort();
}

void** kbx_port_slot(void) { return tl.cpu ? &tl.cpu->kbx_slot : &g_host_kbx_slot; }

unsigned kbx_port_lock(void) { return tl.cpu ? Thalos_HwiDisable() : 0; }
void kbx_port_unlock(unsigned key) {
    if (tl.cpu) Thalos_HwiRestore(key);
}

void Thalos_RegisterStaticTask(Thalos_StaticTask* t) {
    t->next = nullptr;
    *g_static_tail = t;
    g_static_tail = &t->next;
}

void Thalos_RegisterStaticHwi(Thalos_StaticHwi* h) {
    h->next = nullptr;
    *g_static_hwi_tail = h;
    g_static_hwi_tail = &h->next;
}

void Thalos_Start(void) {
    Cpu& c = cpu_or_die();
    for (Thalos_StaticHwi* sh = g_static_hwis; sh; sh = sh->next) {
        sh->handle = Thalos_HwiCreate(sh->line, sh->fxn, sh->arg);
        if (sh->handle && !sh->enabled) Thalos_HwiDisableInterrupt(sh->line);
    }
    for (Thalos_StaticTask* st = g_static_tasks; st; st = st->next) {
        Thalos_TaskParams p;
        Thalos_TaskParamsInit(&p);
        p.priority = st->priority;
        p.stackSize = st->stackSize;
        p.instanceName = st->name;
        p.arg0 = st->arg0;
        p.arg1 = st->arg1;
        st->handle = Thalos_TaskCreate(st->fxn, &p);
    }
    // The kernel's CPU-load module reports at user level 4.
    Kbx_DiagsRegister("vk.thalos.utils.Load", KBX_DIAGS_DEFAULT | KBX_DIAGS_USER(4));
    c.ctx = Thalos_ThreadType_Task;
    c.started = true;
    // The real idle loop only runs the idle functions, again and again; one
    // of them (the power manager's) waits for an interrupt when it finds
    // nothing to do, or keeps the core awake while it watches memory that
    // another processor writes. So once an idle function has waited for an
    // interrupt the loop never waits itself: after such a wait it runs the
    // list again at once (the interrupt that ended the wait may have changed
    // what the functions find), and a pass without a wait is the real
    // loop's spinning, which lets board time move; it backs off like any
    // other poll until an input arrives. Without such a function
    // nothing the idle functions see can change before the next input.
    for (;;) {
        c.kpoint();
        c.idle_slept = false;
        for (size_t i = 0; i < c.idle_fns.size(); ++i) {
            c.idle_fns[i]();
            c.kpoint();
        }
        if (c.idle_slept) {
            c.idle_spinning = false;
            continue;
        }
        if (c.idle_sleeper) {
            c.idle_spinning = true;
            c.poll_clock();
            continue;
        }
        c.idle_spinning = false;
        c.idle_parked = !c.idle_fns.empty();
        try {
            c.wait_inputs(true);
        } catch (...) {
            c.idle_parked = false;
            throw;
        }
        c.idle_parked = false;
    }
}

int Thalos_GetThreadType(void) {
    Cpu* c = tl.cpu;
    return c ? c->ctx : Thalos_ThreadType_Task;
}

Thalos_CpuHandle Thalos_CpuSelf(void) { return reinterpret_cast<Thalos_CpuHandle>(tl.cpu); }

bool Thalos_SwiPostForeign(Thalos_CpuHandle handle, Thalos_Swi* swi) {
    auto* c = reinterpret_cast<Cpu*>(handle);
    if (c->halted) return false;
    c->foreign_swis.push_back(swi);
    c->raise();
    return true;
}

unsigned Thalos_CoreId(void) { return tl.cpu ? tl.cpu->core : 3; }
unsigned Thalos_ProcId(void) { return (unsigned)image_proc(); }

// ---- system gate, software interrupt and task-switch disable ----------------------

unsigned Thalos_HwiDisable(void) {
    Cpu& c = cpu_or_die();
    unsigned key = c.hwi_off ? 0u : 1u;
    c.hwi_off = true;
    return key;
}

unsigned Thalos_HwiEnable(void) {
    Cpu& c = cpu_or_die();
    unsigned key = c.hwi_off ? 0u : 1u;
    c.hwi_off = false;
    c.kpoint();
    return key;
}

void Thalos_HwiRestore(unsigned key) {
    Cpu& c = cpu_or_die();
    if (key) {
        c.hwi_off = false;
        c.kpoint();
    } else {
        c.hwi_off = true;
    }
}

unsigned Thalos_SwiDisable(void) {
    Cpu& c = cpu_or_die();
    return (unsigned)c.swi_disable++;
}

void Thalos_SwiRestore(unsigned key) {
    Cpu& c = cpu_or_die();
    c.swi_disable = (int)key;
    if (key == 0) c.kpoint();
}

unsigned Thalos_TaskDisable(void) {
    Cpu& c = cpu_or_die();
    return (unsigned)c.task_disable++;
}

void Thalos_TaskRestore(unsigned key) {
    Cpu& c = cpu_or_die();
    c.task_disable = (int)key;
    if (key == 0) c.kpoint();
}

} // extern "C"
