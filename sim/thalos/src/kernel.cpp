// Kernel core: processors, contexts, the scheduler and the inputs that reach a
// processor from other threads (interrupt lines, timers, halts).
//
// Each task is a host thread, but only the thread holding its processor's
// token runs. A context switch hands the token to the chosen thread and waits
// until it comes back. Interrupts and software interrupts run on the thread
// that holds the token, at its next kernel call.
#include "kernel.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "board/vclock.h"
#include "kbx.h"
#include "kbx_port.h"

namespace thalos {

thread_local Cpu* tl_cpu = nullptr;
thread_local Task* tl_task = nullptr;

namespace {
sim::Services* g_image_svc = nullptr;
int g_image_proc = sim::kProcMpu;
void* g_host_kbx_slot = nullptr;
Thalos_StaticTask* g_static_tasks = nullptr;
Thalos_StaticTask** g_static_tail = &g_static_tasks;
} // namespace

Cpu* current() { return tl_cpu; }

Cpu& cpu_or_die() {
    if (!tl_cpu) {
        fprintf(stderr, "thalos: kernel call outside a simulated processor\n");
        std::abort();
    }
    return *tl_cpu;
}

void bind_image(sim::Services* svc, int proc) {
    g_image_svc = svc;
    g_image_proc = proc;
}

sim::Services* image_services() { return tl_cpu ? tl_cpu->svc : g_image_svc; }
int image_proc() { return tl_cpu ? tl_cpu->proc : g_image_proc; }

// ---- inputs from other threads -------------------------------------------

static void irq_notify(void* arg) {
    auto* c = static_cast<Cpu*>(arg);
    std::lock_guard lk(c->m);
    c->irq_hint = true;
    c->wake_locked();
}

static void timer_cb(void* arg) {
    auto* c = static_cast<Cpu*>(arg);
    std::lock_guard lk(c->m);
    c->timer_fired = true;
    c->wake_locked();
}

void Cpu::wake_locked() {
    // A polling processor counts as idle for the board clock; an input for
    // it must hold time still until it has looked, or the clock could jump
    // past the input to the next deadline.
    if (polling && !poll_woken && !finished) {
        poll_woken = true;
        svc->clock().active();
    }
    if (waiting && !woken) {
        woken = true;
        if (!finished && !counted_active) {
            counted_active = true;
            svc->clock().active();
        }
    }
    cv.notify_all();
}

bool Cpu::inputs_locked() const { return irq_hint || timer_fired || exc_pending || halted || !foreign_swis.empty(); }

// The token holder waits for something to arrive: the processor counts idle.
void Cpu::wait_inputs() {
    std::unique_lock lk(m);
    if (inputs_locked())
        return;
    waiting = true;
    woken = false;
    if (counted_active) {
        counted_active = false;
        svc->clock().idle();
    }
    cv.wait(lk, [&] { return woken || halted; });
    waiting = false;
    if (halted)
        throw CpuHalted{};
}

void Cpu::poll_clock() {
    {
        std::lock_guard lk(m);
        if (inputs_locked()) return;
        polling = true;
        poll_woken = false;
    }
    svc->clock().poll();
    bool extra;
    {
        std::lock_guard lk(m);
        polling = false;
        extra = poll_woken;
        poll_woken = false;
    }
    if (extra) svc->clock().idle();
}

// A suspended processor: its kernel timer is stopped and only an interrupt
// (pending, masked or not; a software interrupt posted from outside counts
// as one), an exception or a halt brings it back. A timer that expires
// meanwhile is served after the wake-up.
void Cpu::wait_interrupt() {
    std::unique_lock lk(m);
    for (;;) {
        if (halted) throw CpuHalted{};
        if (irq_hint || exc_pending || !foreign_swis.empty()) return;
        waiting = true;
        woken = false;
        if (counted_active) {
            counted_active = false;
            svc->clock().idle();
        }
        cv.wait(lk, [&] { return woken || halted; });
        waiting = false;
    }
}

void Cpu::check_halt() {
    if (halted_flag.load(std::memory_order_acquire))
        throw CpuHalted{};
}

// ---- time ------------------------------------------------------------------

uint64_t Cpu::ticks() { return (svc->clock().now_ns() - boot_ns) / (THALOS_TICK_US * 1000ull); }

void Cpu::rearm() {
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
    ready[t->pri].push_back(t);
}

void Cpu::ready_remove(Task* t) {
    if (t->pri < 0) return;
    auto& q = ready[t->pri];
    q.erase(std::remove(q.begin(), q.end(), t), q.end());
}

Task* Cpu::highest_ready() {
    for (int p = THALOS_NUM_TASK_PRIORITIES - 1; p >= 0; --p)
        if (!ready[p].empty()) return ready[p].front();
    return idle;
}

bool Cpu::switching_allowed() const { return task_disable == 0 && swi_disable == 0; }

// Hands the processor to `next` and waits until this thread holds it again.
void Cpu::switch_to(Task* next) {
    Task* me = tl_task;
    if (next == me) {
        ready_remove(me);
        me->mode = Thalos_TaskMode_RUNNING;
        return;
    }
    ready_remove(next);
    me->saved_hwi_off = hwi_off;
    hwi_off = false;
    {
        std::unique_lock lk(m);
        current = next;
        next->mode = Thalos_TaskMode_RUNNING;
        token = next;
        cv.notify_all();
        cv.wait(lk, [&] { return token == me || halted || me->killed; });
        if (halted) throw CpuHalted{};
        if (me->killed) throw TaskKilled{};
    }
    hwi_off = me->saved_hwi_off;
}

// The calling task has ended: give the processor away for good.
void Cpu::leave_for_good(Task* me) {
    Task* next = highest_ready();
    ready_remove(next);
    std::lock_guard lk(m);
    current = next;
    next->mode = Thalos_TaskMode_RUNNING;
    token = next;
    cv.notify_all();
    (void)me;
}

void Cpu::reschedule() {
    if (ctx != Thalos_ThreadType_Task || !switching_allowed() || hwi_off)
        return;
    Task* me = tl_task;
    Task* best = highest_ready();
    if (best == me || best == idle) return;
    if (best->pri > me->pri) {
        if (!me->is_idle) {
            me->mode = Thalos_TaskMode_READY;
            ready[me->pri].push_front(me);
        }
        switch_to(best);
    }
}

// The calling task is no longer runnable (blocked or ending): run the others
// until it is made ready again.
void Cpu::run_others() {
    Task* me = tl_task;
    while (me->mode != Thalos_TaskMode_READY) {
        if (switching_allowed()) {
            switch_to(highest_ready());
            // We hold the processor again because someone made us ready.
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

bool Cpu::block(void** head, void** tail, uint32_t timeout) {
    Task* me = tl_task;
    if (ctx != Thalos_ThreadType_Task || me->is_idle) {
        char msg[] = "A_badContext: blocking call outside a task";
        kbx_port_halt(-1, msg);
    }
    me->timed_out = false;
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
    bool tf, exc;
    std::vector<Thalos_Swi*> foreign;
    {
        std::lock_guard lk(m);
        tf = timer_fired;
        timer_fired = false;
        exc = exc_pending && ctx != Thalos_ThreadType_Hwi;
        foreign.swap(foreign_swis);
    }
    for (Thalos_Swi* s : foreign) {
        if (s->posted) continue;
        s->posted = 1;
        s->next = swi_pending;
        swi_pending = s;
    }
    if (tf) {
        armed_id = 0;
        armed_tick = UINT64_MAX;
        process_timeouts();
        rearm();
    }
    if (exc) run_exception();
    // Interrupts stay masked until the kernel has started.
    if (!started) return;
    if (!hwi_off && ctx != Thalos_ThreadType_Hwi) {
        bool hint;
        {
            std::lock_guard lk(m);
            hint = irq_hint;
        }
        if (hint) {
            // The hint is dropped before the lines are taken: a line that
            // becomes deliverable meanwhile sets it again and is taken at
            // the next kernel call, never lost.
            {
                std::lock_guard lk(m);
                irq_hint = false;
            }
            int line;
            while ((line = svc->irq_take(proc)) >= 0)
                run_hwi(line);
        }
    }
    if (ctx != Thalos_ThreadType_Hwi && swi_disable == 0 && !hwi_off)
        run_swis();
}

void Cpu::run_exception() {
    {
        std::lock_guard lk(m);
        exc_pending = false;
    }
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
    service_inputs();
    reschedule();
}

// ---- halting -----------------------------------------------------------------

void Cpu::halt(int status, const char* why) {
    bool first = false;
    {
        std::lock_guard lk(m);
        if (!halted) {
            first = true;
            halted = true;
            halted_flag.store(true, std::memory_order_release);
            finished = true;
            exit_status = status;
            reason = why ? why : "";
        }
        cv.notify_all();
    }
    if (!first) return;
    if (armed_id && tl_cpu == this && tl_task == token) {
        svc->clock().timer_cancel(armed_id);
        armed_id = 0;
    }
    // Record the halt with the board before the processor stops counting as
    // active, so that nobody sees a quiet board without the record.
    svc->processor_halted(proc, status, why ? why : "");
    std::lock_guard lk(m);
    if (counted_active) {
        counted_active = false;
        svc->clock().idle();
    }
}

// ---- threads -------------------------------------------------------------------

void Cpu::thread_started() {
    std::lock_guard lk(m);
    ++live_threads;
}

void Cpu::thread_ended() {
    std::lock_guard lk(m);
    --live_threads;
    cv.notify_all();
}

static void* task_main(void* p) {
    auto* holder = static_cast<std::shared_ptr<Task>*>(p);
    std::shared_ptr<Task> t = *holder;
    delete holder;
    Cpu* c = t->cpu;
    tl_cpu = c;
    tl_task = t.get();
    try {
        {
            std::unique_lock lk(c->m);
            c->cv.wait(lk, [&] { return c->token == t.get() || c->halted || t->killed; });
            if (c->halted) throw CpuHalted{};
            if (t->killed) throw TaskKilled{};
        }
        c->ctx = Thalos_ThreadType_Task;
        c->hwi_off = false;
        c->kpoint();
        t->fxn(t->arg0, t->arg1);
        c->task_terminate(t.get());
    } catch (const CpuHalted&) {
    } catch (const TaskKilled&) {
    }
    tl_task = nullptr;
    c->thread_ended();
    return nullptr;
}

void Cpu::task_terminate(Task* t) {
    t->mode = Thalos_TaskMode_TERMINATED;
    timed_remove(t);
    wait_unlink(t);
    leave_for_good(t);
}

bool Cpu::start_thread(const std::shared_ptr<Task>& t) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    size_t stack = std::max<size_t>(t->stack_size * 4, 512 * 1024);
    pthread_attr_setstacksize(&attr, stack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    thread_started();
    auto* holder = new std::shared_ptr<Task>(t);
    pthread_t th;
    int rc = pthread_create(&th, &attr, task_main, holder);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete holder;
        thread_ended();
        return false;
    }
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
    auto reset = ba->reset;
    void* arg = ba->arg;
    delete ba;
    tl_cpu = c;
    tl_task = c->idle;
    try {
        {
            std::unique_lock lk(c->m);
            c->cv.wait(lk, [&] { return c->token == c->idle || c->halted; });
            if (c->halted) throw CpuHalted{};
        }
        reset(arg);
        // The reset road returned without starting the kernel.
        char msg[] = "exit";
        kbx_port_halt(0, msg);
    } catch (const CpuHalted&) {
    } catch (const TaskKilled&) {
    }
    tl_task = nullptr;
    c->thread_ended();
    return nullptr;
}

Cpu* boot(sim::Services* svc, int proc, unsigned core, void (*reset)(void*), void* arg) {
    if (!g_image_svc) bind_image(svc, proc);
    auto* c = new Cpu();
    c->svc = svc;
    c->proc = proc;
    c->core = core;
    c->boot_ns = svc->clock().now_ns();
    auto idle = std::make_shared<Task>();
    idle->cpu = c;
    idle->is_idle = true;
    idle->pri = -1;
    idle->base_pri = -1;
    idle->name = "Thalos_idle";
    idle->mode = Thalos_TaskMode_RUNNING;
    c->idle_holder = idle;
    c->idle = idle.get();
    c->token = c->idle;
    c->current = c->idle;
    c->ctx = Thalos_ThreadType_Main;
    c->counted_active = true;
    svc->clock().active();
    svc->irq_attach(proc, irq_notify, c);
    c->thread_started();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1024 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    auto* ba = new BootArg{c, reset, arg};
    if (pthread_create(&th, &attr, reset_main, ba) != 0) {
        delete ba;
        c->thread_ended();
    }
    pthread_attr_destroy(&attr);
    return c;
}

void shutdown(Cpu* c) {
    if (!c) return;
    if (!c->halted) c->halt(0, "shutdown");
    {
        std::unique_lock lk(c->m);
        c->cv.wait(lk, [&] { return c->live_threads == 0; });
    }
    if (c->armed_id) {
        c->svc->clock().timer_cancel(c->armed_id);
        c->armed_id = 0;
    }
    c->svc->irq_attach(c->proc, nullptr, nullptr);
    Kbx_StateRelease(&c->kbx_slot);
    for (auto*& h : c->hwis) {
        delete h;
        h = nullptr;
    }
    // A device on another thread may have copied this processor's notifier
    // just before it was detached: the Cpu itself stays allocated (it is
    // small and a process boots few processors).
    c->tasks.clear();
    c->idle_holder.reset();
    if (c->default_heap_mem) {
        Thalos_HeapMemDelete(&c->default_heap);
        std::free(c->default_heap_mem);
        c->default_heap_mem = nullptr;
    }
}

bool halted(Cpu* c) {
    std::lock_guard lk(c->m);
    return c->halted;
}

int exit_status(Cpu* c) {
    std::lock_guard lk(c->m);
    return c->exit_status;
}

std::string halt_reason(Cpu* c) {
    std::lock_guard lk(c->m);
    return c->reason;
}

void set_stacked_frame(Cpu* c, const Thalos_ExcFrame& f, uint32_t exc_return) {
    std::lock_guard lk(c->m);
    c->frame = f;
    c->exc_return = exc_return;
}

void inject_exception(Cpu* c, const Thalos_ExcFrame& f, uint32_t exc_return) {
    std::lock_guard lk(c->m);
    c->exc_frame = f;
    c->exc_exc_return = exc_return;
    c->exc_pending = true;
    c->wake_locked();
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
    Cpu* c = tl_cpu;
    if (c) {
        c->halt(status, reason);
        throw CpuHalted{};
    }
    sim::Services* s = image_services();
    if (s) s->processor_halted(image_proc(), status, reason);
    fprintf(stderr, "halt on a host thread: %s\n", reason);
    std::abort();
}

void** kbx_port_slot(void) { return tl_cpu ? &tl_cpu->kbx_slot : &g_host_kbx_slot; }

unsigned kbx_port_lock(void) { return tl_cpu ? Thalos_HwiDisable() : 0; }
void kbx_port_unlock(unsigned key) {
    if (tl_cpu) Thalos_HwiRestore(key);
}

void Thalos_RegisterStaticTask(Thalos_StaticTask* t) {
    t->next = nullptr;
    *g_static_tail = t;
    g_static_tail = &t->next;
}

void Thalos_Start(void) {
    Cpu& c = cpu_or_die();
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
    // loop's spinning, which lets board time move. Without such a function
    // nothing the idle functions see can change before the next input.
    for (;;) {
        c.kpoint();
        c.idle_slept = false;
        for (size_t i = 0; i < c.idle_fns.size(); ++i) {
            c.idle_fns[i]();
            c.kpoint();
        }
        if (c.idle_slept) continue;
        if (c.idle_sleeper) {
            c.poll_clock();
            continue;
        }
        c.wait_inputs();
    }
}

int Thalos_GetThreadType(void) {
    Cpu* c = tl_cpu;
    return c ? c->ctx : Thalos_ThreadType_Task;
}

Thalos_CpuHandle Thalos_CpuSelf(void) { return reinterpret_cast<Thalos_CpuHandle>(tl_cpu); }

bool Thalos_SwiPostForeign(Thalos_CpuHandle handle, Thalos_Swi* swi) {
    auto* c = reinterpret_cast<Cpu*>(handle);
    std::lock_guard lk(c->m);
    if (c->halted) return false;
    c->foreign_swis.push_back(swi);
    c->wake_locked();
    return true;
}

unsigned Thalos_CoreId(void) { return tl_cpu ? tl_cpu->core : 3; }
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
