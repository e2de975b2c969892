// Kernel objects: tasks, semaphores, events, mailboxes, queues, gates,
// software and hardware interrupts, clocks, cache, time stamp, idle, power.
#include <cstring>

#include "board/scheduler.h"
#include "hw_access.h"
#include "kbx_port.h"
#include "kernel.h"

using namespace thalos;

namespace {

// The text is cut at 159 characters, leaving room for the terminator. Callers depend on this never
// returning: Thalos_GateEnter, for one, has no return value after its last call.
[[noreturn]] void fail(const char* text) {
    char buf[160];
    snprintf(buf, sizeof buf, "%s", text);
    kbx_port_halt(-1, buf);
}

// A handle is the Task's address under another type, so converting it checks nothing.
// Thalos_TaskDelete looks the address up in the processor's task table before it uses it.
Task* task_of(Thalos_TaskHandle h) { return reinterpret_cast<Task*>(h); }
Thalos_TaskHandle handle_of(Task* t) { return reinterpret_cast<Thalos_TaskHandle>(t); }

// Wakes the first task of a wait list and returns it, or null if nobody waits. The head is not
// moved here, so taking the task off the list is left to unblock.
Task* pop_waiter(Cpu& c, void** head) {
    Task* t = static_cast<Task*>(*head);
    if (t) c.unblock(t);
    return t;
}

} // namespace

extern "C" {

// ---- tasks ------------------------------------------------------------------------

void Thalos_TaskParamsInit(Thalos_TaskParams* p) {
    // Clearing first leaves the name, environment, arguments and stack null or 0 for callers that
    // set only some fields.
    std::memset(p, 0, sizeof *p);
    p->priority = 1;
    p->stackSize = 2048;
}

// Returns null for a missing function, a priority outside -1 to THALOS_NUM_TASK_PRIORITIES - 1, or
// a thread that does not start. Priority -1 gives a task that is recorded but inactive and not
// queued to run.
Thalos_TaskHandle Thalos_TaskCreate(Thalos_TaskFxn fxn, const Thalos_TaskParams* p) {
    Cpu& c = cpu_or_die();
    Thalos_TaskParams def;
    if (!p) {
        Thalos_TaskParamsInit(&def);
        p = &def;
    }
    if (!fxn || p->priority >= THALOS_NUM_TASK_PRIORITIES || p->priority < -1)
        return nullptr;
    auto t = std::make_shared<Task>();
    t->cpu = &c;
    t->pri = t->base_pri = p->priority;
    t->name = p->instanceName ? p->instanceName : "";
    t->env = p->env;
    t->fxn = fxn;
    t->arg0 = p->arg0;
    t->arg1 = p->arg1;
    t->stack = p->stack;
    t->stack_size = p->stackSize;
    t->mode = p->priority < 0 ? Thalos_TaskMode_INACTIVE : Thalos_TaskMode_READY;
    // The thread is started before the task enters the table, so a failed start leaves no entry to
    // remove.
    if (!c.start_thread(t))
        return nullptr;
    // The table's shared pointer keeps the Task in being after this call returns; the handle is a
    // bare address and owns nothing.
    c.tasks[reinterpret_cast<uintptr_t>(t.get())] = t;
    if (t->pri >= 0) c.make_ready(t.get());
    c.kpoint();
    return handle_of(t.get());
}

void Thalos_TaskDelete(Thalos_TaskHandle* h) {
    Cpu& c = cpu_or_die();
    if (!h || !*h) return;
    Task* t = task_of(*h);
    auto it = c.tasks.find(reinterpret_cast<uintptr_t>(t));
    if (it == c.tasks.end()) fail("A_badTaskHandle: delete of an unknown task");
    // The code below hands the processor to the victim's thread and waits for it to unwind, which
    // a task could not do for itself.
    if (t == tl.task) fail("A_badTaskState: a task cannot delete itself");
    // Erasing the table entry may drop the last other reference, so this one keeps the Task valid
    // while it is unlinked and its thread unwinds.
    std::shared_ptr<Task> keep = it->second;
    c.tasks.erase(it);
    if (t->mode != Thalos_TaskMode_TERMINATED) {
        // The task may be queued to run, or waiting on an object with a timeout running. It leaves
        // all three lists before it goes, so none keeps a pointer to it.
        c.ready_remove(t);
        c.wait_unlink(t);
        c.timed_remove(t);
        if (t->alive) {
            // Its thread unwinds now, under the board's turn, and hands the
            // processor back to us.
            t->killed = true;
            // Must be set before the switch, since it tells the dying thread which task gets the
            // processor back.
            t->kill_resume = tl.task;
            c.sched->switch_to(c.part, t->th);
            c.after_wake(tl.task);
        }
    }
    *h = nullptr;
}

// Null outside a processor and in main. Where no ordinary task is current, the answer is the idle
// task's handle.
Thalos_TaskHandle Thalos_TaskSelf(void) {
    Cpu* c = tl.cpu;
    if (!c || c->ctx == Thalos_ThreadType_Main) return nullptr;
    return c->current && !c->current->is_idle ? handle_of(c->current) : handle_of(c->idle);
}

void Thalos_TaskSleep(uint32_t ticks) {
    Cpu& c = cpu_or_die();
    if (ticks == 0) {
        Thalos_TaskYield();
        return;
    }
    // With no wait list given, no post can find the sleeper; the tick count is what ends the
    // sleep.
    c.block(nullptr, nullptr, ticks);
    c.kpoint();
}

void Thalos_TaskYield(void) {
    Cpu& c = cpu_or_die();
    c.kpoint();
    Task* me = tl.task;
    // A running task is not in the ready queue itself, so a non-empty queue at its priority means
    // another task can take over. The context is tested first, before the task pointer is used.
    if (c.ctx == Thalos_ThreadType_Task && c.switching_allowed() && !c.hwi_off && !me->is_idle &&
        !c.ready[me->pri].empty()) {
        // Tasks of one priority that only yield to each other spin
        // together: once each has yielded since anything else happened, the
        // processor polls as well, so that the rest of the board runs.
        if (++c.yield_streak > c.ready[me->pri].size()) {
            // With two tasks A and B yielding in turn, each finds one other in the queue. From a
            // streak of 0, A's yield makes it 1 and goes straight to the switch; B's makes it 2,
            // which exceeds 1, and polls.
            c.poll_clock();
            c.kpoint();
            // The queue may have changed during the poll, so it is tested again before the
            // processor is given up.
            if (c.ready[me->pri].empty()) return;
        }
        // The caller goes back into the ready queue before the next task is picked; otherwise
        // nothing would find it to run it again.
        me->mode = Thalos_TaskMode_READY;
        c.queue_ready(me);
        c.switch_to(c.highest_ready());
        return;
    }
    // Nothing else of this priority may run here (or switching is held
    // off): in a polling loop the rest of the board runs and time moves.
    c.poll_clock();
    c.kpoint();
}

void Thalos_TaskExit(void) {
    cpu_or_die();
    // The exception unwinds the task's stack, so destructors of its locals run. A catch-all
    // handler in task code has to rethrow it for the exit to happen.
    throw TaskExited{};
}

// Returns the previous base priority, also when the new one is out of range and nothing changes. A
// null handle means the calling task.
int Thalos_TaskSetPri(Thalos_TaskHandle h, int pri) {
    Cpu& c = cpu_or_die();
    Task* t = h ? task_of(h) : tl.task;
    int old = t->base_pri;
    if (pri >= THALOS_NUM_TASK_PRIORITIES || pri < -1) return old;
    bool queued = t->mode == Thalos_TaskMode_READY;
    // Ready queues are indexed by priority, so the task must leave its queue while pri still holds
    // the old value and join the new one afterwards.
    if (queued) c.ready_remove(t);
    t->base_pri = pri;
    t->pri = pri;
    if (queued) c.make_ready(t);
    // A negative priority makes the calling task inactive, so the processor has to go to another
    // task at once.
    if (t == tl.task && pri < 0) {
        t->mode = Thalos_TaskMode_INACTIVE;
        c.run_others();
    }
    c.kpoint();
    return old;
}

// Reports the priority in effect, which can be above the base one while a mutex gate lends a
// waiter's priority. Thalos_TaskSetPri returns the base one.
int Thalos_TaskGetPri(Thalos_TaskHandle h) {
    Task* t = h ? task_of(h) : tl.task;
    return t ? t->pri : -1;
}

int Thalos_TaskGetMode(Thalos_TaskHandle h) {
    Task* t = h ? task_of(h) : tl.task;
    if (!t) return Thalos_TaskMode_INACTIVE;
    // Running is worked out from who is asking, not read from the stored mode.
    if (t == tl.task) return Thalos_TaskMode_RUNNING;
    return t->mode;
}

void* Thalos_TaskGetEnv(Thalos_TaskHandle h) {
    Task* t = h ? task_of(h) : tl.task;
    return t ? t->env : nullptr;
}

void Thalos_TaskSetEnv(Thalos_TaskHandle h, void* env) {
    Task* t = h ? task_of(h) : tl.task;
    if (t) t->env = env;
}

// The returned pointer is into the task's own string, so it must not be used once the task is
// deleted.
const char* Thalos_TaskGetName(Thalos_TaskHandle h) {
    Task* t = h ? task_of(h) : tl.task;
    return t ? t->name.c_str() : "";
}

// Either output pointer may be null. The values are those given at creation; no stack use is
// measured.
void Thalos_TaskStack(Thalos_TaskHandle h, void** base, size_t* size) {
    Task* t = h ? task_of(h) : tl.task;
    if (base) *base = t ? t->stack : nullptr;
    if (size) *size = t ? t->stack_size : 0;
}

// ---- semaphores -------------------------------------------------------------------

void Thalos_SemaphoreConstruct(Thalos_Semaphore* s, int count, int mode) {
    // A binary semaphore holds at most 1, so a starting count of 5 becomes 1.
    s->count = (mode == Thalos_SemMode_BINARY && count > 1) ? 1 : count;
    s->mode = mode;
    s->waitHead = s->waitTail = nullptr;
}

void Thalos_SemaphoreDestruct(Thalos_Semaphore* s) {
    // Waiting tasks are linked through this object, so destroying it under them would leave them
    // on a list that no longer exists.
    if (s->waitHead) fail("A_semBusy: semaphore destroyed with waiting tasks");
}

Thalos_Semaphore* Thalos_SemaphoreCreate(int count, int mode) {
    auto* s = new Thalos_Semaphore;
    Thalos_SemaphoreConstruct(s, count, mode);
    return s;
}

void Thalos_SemaphoreDelete(Thalos_Semaphore** s) {
    if (!s || !*s) return;
    Thalos_SemaphoreDestruct(*s);
    delete *s;
    *s = nullptr;
}

// Takes a unit at once if there is one, returns false at once for THALOS_NO_WAIT, and otherwise
// joins the wait list.
bool Thalos_SemaphorePend(Thalos_Semaphore* s, uint32_t timeout) {
    Cpu& c = cpu_or_die();
    c.kpoint();
    if (s->count > 0) {
        --s->count;
        return true;
    }
    if (timeout == THALOS_NO_WAIT) return false;
    // A post that finds a waiter leaves the count alone and passes its unit straight to that task,
    // so nothing is decremented after the wait.
    bool got = c.block(&s->waitHead, &s->waitTail, timeout);
    c.kpoint();
    return got;
}

void Thalos_SemaphorePost(Thalos_Semaphore* s) {
    Cpu& c = cpu_or_die();
    c.wrote();
    // With a task waiting, the count stays as it is. With none, two posts from 0 give 2 on a
    // counting semaphore and 1 on a binary one.
    if (!pop_waiter(c, &s->waitHead)) {
        if (s->mode == Thalos_SemMode_BINARY) s->count = 1;
        else ++s->count;
    }
    c.kpoint();
}

int Thalos_SemaphoreGetCount(Thalos_Semaphore* s) { return s->count; }

void Thalos_SemaphoreReset(Thalos_Semaphore* s, int count) {
    // Only the count changes; tasks already on the wait list are not woken by this.
    s->count = (s->mode == Thalos_SemMode_BINARY && count > 1) ? 1 : count;
}

// ---- events ------------------------------------------------------------------------

static uint32_t event_match(uint32_t posted, uint32_t andMask, uint32_t orMask) {
    // Bits of orMask count one by one, those of andMask only when all are posted. With andMask 0x3
    // and orMask 0x4, posted 0x5 gives 0x4, since bit 1 is missing, and posted 0x7 gives 0x7.
    uint32_t r = posted & orMask;
    if (andMask && (posted & andMask) == andMask) r |= andMask;
    return r;
}

void Thalos_EventConstruct(Thalos_Event* e) {
    e->posted = 0;
    e->waitHead = e->waitTail = nullptr;
}

void Thalos_EventDestruct(Thalos_Event* e) {
    if (e->waitHead) fail("A_eventBusy: event destroyed with waiting tasks");
}

Thalos_Event* Thalos_EventCreate(void) {
    auto* e = new Thalos_Event;
    Thalos_EventConstruct(e);
    return e;
}

void Thalos_EventDelete(Thalos_Event** e) {
    if (!e || !*e) return;
    Thalos_EventDestruct(*e);
    delete *e;
    *e = nullptr;
}

uint32_t Thalos_EventPend(Thalos_Event* e, uint32_t andMask, uint32_t orMask, uint32_t timeout) {
    Cpu& c = cpu_or_die();
    // With both masks 0 no post could ever match, so the wait could not be satisfied.
    if (!andMask && !orMask) fail("A_nullEventMasks: both masks are 0");
    c.kpoint();
    uint32_t r = event_match(e->posted, andMask, orMask);
    if (r) {
        // Only the matched bits are consumed; the others stay posted for later calls.
        e->posted &= ~r;
        return r;
    }
    if (timeout == THALOS_NO_WAIT) return 0;
    Task* me = tl.task;
    // The masks go into the task before it blocks because Thalos_EventPost does the matching for
    // it, consumes the bits and leaves them in ev_result.
    me->ev_and = andMask;
    me->ev_or = orMask;
    me->ev_result = 0;
    bool got = c.block(&e->waitHead, &e->waitTail, timeout);
    c.kpoint();
    return got ? me->ev_result : 0;
}

void Thalos_EventPost(Thalos_Event* e, uint32_t mask) {
    Cpu& c = cpu_or_die();
    c.wrote();
    e->posted |= mask;
    for (Task* t = static_cast<Task*>(e->waitHead); t;) {
        // Read before unblock, which takes the task off the list and may change its link.
        Task* next = t->wnext;
        uint32_t r = event_match(e->posted, t->ev_and, t->ev_or);
        if (r) {
            // Bits taken by one waiter are gone for those behind it. If two tasks wait for 0x1 and
            // it is posted once, the first wakes and the second goes on waiting.
            e->posted &= ~r;
            t->ev_result = r;
            c.unblock(t);
        }
        t = next;
    }
    c.kpoint();
}

void Thalos_EventClear(Thalos_Event* e, uint32_t mask) { e->posted &= ~mask; }
uint32_t Thalos_EventGetPosted(Thalos_Event* e) { return e->posted; }

// ---- mailboxes ------------------------------------------------------------------------

struct Thalos_MailboxObj {
    size_t msg_size;
    unsigned num;
    // One block of num * msg_size bytes; slot i starts at byte i * msg_size.
    std::vector<uint8_t> ring;
    // The slot of the oldest message and the number stored. The next slot to write is derived from
    // both.
    unsigned head, count;
    // Counts slots a writer may still claim, while pending counts messages a reader may claim.
    // Writers and readers block on these, so neither copy needs its own full or empty test.
    Thalos_Semaphore free_slots;
    Thalos_Semaphore pending;
    std::string name;
};

Thalos_Mailbox* Thalos_MailboxCreate(size_t msgSize, unsigned numMsgs, const char* name) {
    if (msgSize == 0 || numMsgs == 0) return nullptr;
    auto* mb = new Thalos_MailboxObj;
    mb->msg_size = msgSize;
    mb->num = numMsgs;
    mb->ring.assign(msgSize * numMsgs, 0);
    mb->head = mb->count = 0;
    Thalos_SemaphoreConstruct(&mb->free_slots, (int)numMsgs, Thalos_SemMode_COUNTING);
    Thalos_SemaphoreConstruct(&mb->pending, 0, Thalos_SemMode_COUNTING);
    mb->name = name ? name : "";
    return mb;
}

void Thalos_MailboxDelete(Thalos_Mailbox** mb) {
    if (!mb || !*mb) return;
    // Both checks halt if a task still waits to post or to read, before the memory goes.
    Thalos_SemaphoreDestruct(&(*mb)->free_slots);
    Thalos_SemaphoreDestruct(&(*mb)->pending);
    delete *mb;
    *mb = nullptr;
}

bool Thalos_MailboxPost(Thalos_Mailbox* mb, const void* msg, uint32_t timeout) {
    if (!Thalos_SemaphorePend(&mb->free_slots, timeout)) return false;
    // With 4 slots, head 3 and count 2, slots 3 and 0 are in use and the message goes to (3 + 2) %
    // 4 = 1.
    unsigned slot = (mb->head + mb->count) % mb->num;
    std::memcpy(&mb->ring[slot * mb->msg_size], msg, mb->msg_size);
    ++mb->count;
    // Posted last, so a reader it wakes finds the message copied and counted.
    Thalos_SemaphorePost(&mb->pending);
    return true;
}

bool Thalos_MailboxPend(Thalos_Mailbox* mb, void* msg, uint32_t timeout) {
    if (!Thalos_SemaphorePend(&mb->pending, timeout)) return false;
    // The copy is made before free_slots is posted, because a writer may refill the slot from then
    // on. The caller's buffer must hold msg_size bytes.
    std::memcpy(msg, &mb->ring[mb->head * mb->msg_size], mb->msg_size);
    mb->head = (mb->head + 1) % mb->num;
    --mb->count;
    Thalos_SemaphorePost(&mb->free_slots);
    return true;
}

// Uses the stored count, not the semaphore's: a post handed to a waiting reader does not raise
// that one, though the message is still in the ring.
int Thalos_MailboxGetNumPendingMsgs(Thalos_Mailbox* mb) { return (int)mb->count; }
int Thalos_MailboxGetNumFreeMsgs(Thalos_Mailbox* mb) { return (int)(mb->num - mb->count); }

// ---- queues ---------------------------------------------------------------------------

void Thalos_QueueConstruct(Thalos_Queue* q) { q->head.next = q->head.prev = &q->head; }

Thalos_Queue* Thalos_QueueCreate(void) {
    auto* q = new Thalos_Queue;
    Thalos_QueueConstruct(q);
    return q;
}

void Thalos_QueueDelete(Thalos_Queue** q) {
    if (!q || !*q) return;
    // Only the queue head is freed. Elements belong to whoever enqueued them.
    delete *q;
    *q = nullptr;
}

// The list is a ring through the head, so an empty queue is a head that points at itself.
bool Thalos_QueueEmpty(Thalos_Queue* q) { return q->head.next == &q->head; }

// Inserting before the head puts the element at the tail, and removal takes head.next, so the
// order is first in, first out.
void Thalos_QueueEnqueue(Thalos_Queue* q, Thalos_QueueElem* e) { Thalos_QueueInsert(&q->head, e); }

Thalos_QueueElem* Thalos_QueueDequeue(Thalos_Queue* q) {
    if (Thalos_QueueEmpty(q)) return nullptr;
    Thalos_QueueElem* e = q->head.next;
    Thalos_QueueRemove(e);
    return e;
}

void Thalos_QueuePut(Thalos_Queue* q, Thalos_QueueElem* e) {
    // Interrupts stay off while the links change, so a handler on this processor cannot meet a
    // half-linked queue. A thread with no processor has none to disable.
    unsigned key = tl.cpu ? Thalos_HwiDisable() : 0;
    Thalos_QueueEnqueue(q, e);
    if (tl.cpu) Thalos_HwiRestore(key);
}

Thalos_QueueElem* Thalos_QueueGet(Thalos_Queue* q) {
    unsigned key = tl.cpu ? Thalos_HwiDisable() : 0;
    Thalos_QueueElem* e = Thalos_QueueDequeue(q);
    if (tl.cpu) Thalos_HwiRestore(key);
    return e;
}

Thalos_QueueElem* Thalos_QueueHead(Thalos_Queue* q) { return Thalos_QueueEmpty(q) ? nullptr : q->head.next; }

Thalos_QueueElem* Thalos_QueueNext(Thalos_Queue* q, Thalos_QueueElem* e) {
    return e->next == &q->head ? nullptr : e->next;
}

void Thalos_QueueInsert(Thalos_QueueElem* before, Thalos_QueueElem* e) {
    e->next = before;
    // The old neighbour is read and relinked before the last line overwrites before->prev.
    e->prev = before->prev;
    before->prev->next = e;
    before->prev = e;
}

void Thalos_QueueRemove(Thalos_QueueElem* e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    // Pointing the element at itself makes a second removal change only its own links, not the
    // queue it left.
    e->next = e->prev = e;
}

// ---- gates -------------------------------------------------------------------------------

void Thalos_GateConstruct(Thalos_Gate* g, int kind, int index) {
    std::memset(g, 0, sizeof *g);
    g->kind = kind;
    g->index = index;
}

Thalos_Gate* Thalos_GateCreate(int kind, int index) {
    auto* g = new Thalos_Gate;
    Thalos_GateConstruct(g, kind, index);
    return g;
}

void Thalos_GateDelete(Thalos_Gate** g) {
    if (!g || !*g) return;
    delete *g;
    *g = nullptr;
}

// Returns 0 when this call took the gate and 1 when the caller already held it. mutex_leave
// releases only on 0, so nested entries leave the gate held until the outermost one ends.
static intptr_t mutex_enter(Cpu& c, Thalos_Gate* g, bool inherit) {
    Task* me = tl.task;
    // Before the kernel starts, main may take a free mutex (it cannot wait).
    bool in_main = c.ctx == Thalos_ThreadType_Main;
    if (c.ctx != Thalos_ThreadType_Task && !(in_main && (!g->owner || g->owner == me)))
        fail("A_badContext: mutex gate entered outside a task");
    if (g->owner == me) return 1;
    if (g->owner) {
        Task* owner = static_cast<Task*>(g->owner);
        // Lends the waiter's priority to the holder: with the holder at 2 and the waiter at 5, the
        // holder runs at 5 and tasks at 3 or 4 cannot keep it from leaving. A queued holder must
        // change queues with it.
        if (inherit && me->pri > owner->pri) {
            bool queued = owner->mode == Thalos_TaskMode_READY;
            if (queued) c.ready_remove(owner);
            owner->pri = me->pri;
            if (queued) c.make_ready(owner);
        }
        c.block(&g->waitHead, &g->waitTail, THALOS_WAIT_FOREVER);
        // leave handed the gate to us.
        c.kpoint();
        return 0;
    }
    g->owner = me;
    c.kpoint();
    return 0;
}

static void mutex_leave(Cpu& c, Thalos_Gate* g, intptr_t key) {
    if (key != 0) return;
    if (c.ctx == Thalos_ThreadType_Main && g->owner == tl.task) {
        g->owner = nullptr;
        return;
    }
    Task* me = tl.task;
    if (g->owner != me) fail("A_badGateLeave: gate left by a task that does not hold it");
    if (me->pri != me->base_pri) {
        // The caller is running, so it is in no ready queue and its priority can change without
        // requeueing.
        me->pri = me->base_pri;
    }
    Task* next = static_cast<Task*>(g->waitHead);
    // Ownership passes to the first waiter before it wakes, so no other task can take the gate in
    // between. With no waiter this stores null, which marks the gate free.
    g->owner = next;
    if (next) c.unblock(next);
    c.kpoint();
}

// The key's meaning depends on the kind: an earlier interrupt state or the nesting flag of a
// mutex. It must go back to Thalos_GateLeave for the same gate.
intptr_t Thalos_GateEnter(Thalos_Gate* g) {
    switch (g->kind) {
    case Thalos_Gate_SYSTEM:
        return (intptr_t)Thalos_HwiDisable();
    case Thalos_Gate_SWI:
        return (intptr_t)Thalos_SwiDisable();
    case Thalos_Gate_MUTEXPRI:
        return mutex_enter(cpu_or_die(), g, true);
    case Thalos_Gate_THREAD:
        return mutex_enter(cpu_or_die(), g, false);
    case Thalos_Gate_DUALCORE: {
        Cpu& c = cpu_or_die();
        unsigned key = Thalos_HwiDisable();
        // Another processor may hold the lock, so each failed try polls the clock to let the rest
        // of the board run, and check_halt lets a halt end the loop.
        while (!c.svc->board_lock_try(g->index)) {
            c.check_halt();
            c.poll_clock();
        }
        return (intptr_t)key;
    }
    }
    fail("A_badGateKind: unknown gate kind");
}

void Thalos_GateLeave(Thalos_Gate* g, intptr_t key) {
    switch (g->kind) {
    case Thalos_Gate_SYSTEM:
        Thalos_HwiRestore((unsigned)key);
        return;
    case Thalos_Gate_SWI:
        Thalos_SwiRestore((unsigned)key);
        return;
    case Thalos_Gate_MUTEXPRI:
    case Thalos_Gate_THREAD:
        mutex_leave(cpu_or_die(), g, key);
        return;
    case Thalos_Gate_DUALCORE:
        // Undone in reverse order: with interrupts restored first, a handler could run here while
        // the board lock was still held.
        cpu_or_die().svc->board_lock_release(g->index);
        Thalos_HwiRestore((unsigned)key);
        return;
    }
}

intptr_t Thalos_GateEnterSystem(void) { return (intptr_t)Thalos_HwiDisable(); }
void Thalos_GateLeaveSystem(intptr_t key) { Thalos_HwiRestore((unsigned)key); }

Thalos_Gate* Thalos_GateDualCoreStatic(void) {
    // Entering this kind uses only the gate's kind and index, so every caller can share the one
    // object.
    static Thalos_Gate g = {Thalos_Gate_DUALCORE, 0, nullptr, 0, 0, nullptr, nullptr};
    return &g;
}

// ---- software interrupts -----------------------------------------------------------------

void Thalos_SwiConstruct(Thalos_Swi* s, Thalos_SwiFxn fxn, int priority, uintptr_t a0, uintptr_t a1) {
    if (priority < 0 || priority >= THALOS_NUM_SWI_PRIORITIES) fail("A_badPriority: software interrupt priority");
    s->fxn = fxn;
    s->priority = priority;
    s->arg0 = a0;
    s->arg1 = a1;
    s->posted = 0;
    s->next = nullptr;
}

void Thalos_SwiDestruct(Thalos_Swi* s) {
    Cpu* c = tl.cpu;
    if (!c || !s->posted) return;
    // Walking the addresses of the links lets the first entry and a middle one be removed by the
    // same assignment.
    Thalos_Swi** pp = &c->swi_pending;
    while (*pp && *pp != s) pp = &(*pp)->next;
    if (*pp) *pp = s->next;
    s->posted = 0;
}

Thalos_Swi* Thalos_SwiCreate(Thalos_SwiFxn fxn, int priority, uintptr_t a0, uintptr_t a1) {
    // Tested here to return null, because Thalos_SwiConstruct halts on a bad priority.
    if (priority < 0 || priority >= THALOS_NUM_SWI_PRIORITIES) return nullptr;
    auto* s = new Thalos_Swi;
    Thalos_SwiConstruct(s, fxn, priority, a0, a1);
    return s;
}

void Thalos_SwiDelete(Thalos_Swi** s) {
    if (!s || !*s) return;
    Thalos_SwiDestruct(*s);
    delete *s;
    *s = nullptr;
}

void Thalos_SwiPost(Thalos_Swi* s) {
    Cpu& c = cpu_or_die();
    c.wrote();
    // Posting again while still pending adds nothing, so several posts before it runs count as
    // one. A second link would also corrupt the list.
    if (!s->posted) {
        s->posted = 1;
        s->next = c.swi_pending;
        c.swi_pending = s;
    }
    c.kpoint();
}

Thalos_Swi* Thalos_SwiSelf(void) {
    Cpu* c = tl.cpu;
    return c && c->ctx == Thalos_ThreadType_Swi ? c->cur_swi : nullptr;
}

int Thalos_SwiGetCurrentPri(void) {
    Cpu* c = tl.cpu;
    return c ? c->cur_swi_pri : -1;
}

// ---- hardware interrupts -----------------------------------------------------------------

struct Thalos_HwiObj : HwiObj {};

Thalos_Hwi* Thalos_HwiCreate(int line, Thalos_HwiFxn fxn, uintptr_t arg) {
    Cpu& c = cpu_or_die();
    // A line has one handler at a time; a line in use or out of range gives null.
    if (line < 0 || line >= Cpu::kLines || c.hwis[line]) return nullptr;
    auto* h = new Thalos_HwiObj;
    h->line = line;
    h->fxn = fxn;
    h->arg = arg;
    // The handler is entered before the line is enabled, so an interrupt that arrives at once
    // finds it. Deletion disables the line first for the same reason.
    c.hwis[line] = h;
    c.svc->irq_enable(c.proc, line, true);
    c.kpoint();
    return h;
}

void Thalos_HwiDelete(Thalos_Hwi** h) {
    if (!h || !*h) return;
    Cpu& c = cpu_or_die();
    int line = (*h)->line;
    c.svc->irq_enable(c.proc, line, false);
    if (c.hwis[line] == *h) c.hwis[line] = nullptr;
    delete *h;
    *h = nullptr;
}

void Thalos_HwiEnableInterrupt(int line) {
    Cpu& c = cpu_or_die();
    c.svc->irq_enable(c.proc, line, true);
    c.kpoint();
}

unsigned Thalos_HwiDisableInterrupt(int line) {
    Cpu& c = cpu_or_die();
    // Returns the earlier state as a key for Thalos_HwiRestoreInterrupt, so nested pairs leave the
    // line as the outermost one found it.
    unsigned was = c.svc->irq_is_enabled(c.proc, line) ? 1u : 0u;
    c.svc->irq_enable(c.proc, line, false);
    return was;
}

void Thalos_HwiRestoreInterrupt(int line, unsigned key) {
    Cpu& c = cpu_or_die();
    c.svc->irq_enable(c.proc, line, key != 0);
    c.kpoint();
}

void Thalos_HwiClearInterrupt(int line) {
    Cpu& c = cpu_or_die();
    c.svc->irq_clear(c.proc, line);
}

void Thalos_HwiPostInterrupt(int line) {
    Cpu& c = cpu_or_die();
    c.svc->irq_post(c.proc, line);
    c.kpoint();
}

void Thalos_HwiLetPendingIn(void) {
    Cpu* c = tl.cpu;
    if (!c) return;
    bool was_off = c->hwi_off;
    c->hwi_off = false;
    // Called on both sides of the poll: first for what is already pending, then for what the poll
    // itself brings in.
    c->kpoint();
    c->poll_clock();
    c->kpoint();
    c->hwi_off = was_off;
}

const Thalos_ExcFrame* Thalos_HwiStackedFrame(uint32_t* excReturn) {
    Cpu& c = cpu_or_die();
    if (excReturn) *excReturn = c.exc_return;
    // Points into the processor's own record, not to a copy, so callers should copy what they need
    // to keep.
    return &c.frame;
}

void Thalos_HwiSetExceptionHook(Thalos_ExceptionHook hook) { cpu_or_die().exc_hook = hook; }
Thalos_ExceptionHook Thalos_HwiGetExceptionHook(void) { return cpu_or_die().exc_hook; }

// ---- clock objects ------------------------------------------------------------------------

struct Thalos_ClockObj : ClockObj {};

static void clock_unlink(Cpu& c, ClockObj* k) {
    for (auto it = c.clocks.begin(); it != c.clocks.end(); ++it)
        if (it->second == k) {
            c.clocks.erase(it);
            return;
        }
}

Thalos_Clock* Thalos_ClockCreate(Thalos_ClockFxn fxn, uint32_t timeout, uint32_t period, uintptr_t arg, bool start) {
    auto* k = new Thalos_ClockObj;
    k->fxn = fxn;
    k->arg = arg;
    k->timeout = timeout;
    k->period = period;
    k->active = false;
    k->due = 0;
    // The object must be marked inactive by now, since Thalos_ClockStart reads that flag to decide
    // whether to unlink it.
    if (start) Thalos_ClockStart(k);
    return k;
}

void Thalos_ClockDelete(Thalos_Clock** k) {
    if (!k || !*k) return;
    Thalos_ClockStop(*k);
    delete *k;
    *k = nullptr;
}

void Thalos_ClockStart(Thalos_Clock* k) {
    Cpu& c = cpu_or_die();
    // Restarting a running clock drops its old entry first, so it is never listed twice.
    if (k->active) clock_unlink(c, k);
    k->active = true;
    // A timeout of 0 counts as 1, so the clock is due at a later tick: started at tick 100,
    // timeout 0 gives 101 and timeout 5 gives 105.
    k->due = c.ticks() + (k->timeout ? k->timeout : 1);
    c.clocks.emplace(k->due, k);
    c.rearm();
}

void Thalos_ClockStop(Thalos_Clock* k) {
    Cpu& c = cpu_or_die();
    if (!k->active) return;
    clock_unlink(c, k);
    k->active = false;
    c.rearm();
}

// Does not move a due tick already set; the new value is used at the next start.
void Thalos_ClockSetTimeout(Thalos_Clock* k, uint32_t ticks) { k->timeout = ticks; }
void Thalos_ClockSetPeriod(Thalos_Clock* k, uint32_t ticks) { k->period = ticks; }
bool Thalos_ClockIsActive(Thalos_Clock* k) { return k->active; }
// Cut to 32 bits, so the value wraps to 0; compare ticks by unsigned difference.
uint32_t Thalos_ClockGetTicks(void) { return (uint32_t)cpu_or_die().ticks(); }

// ---- cache, time stamp, idle, power ----------------------------------------------------------

void Thalos_CacheInvalidate(void*, size_t, unsigned, bool) { std::atomic_thread_fence(std::memory_order_seq_cst); }
void Thalos_CacheWriteBack(void*, size_t, unsigned, bool) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (tl.cpu) tl.cpu->wrote();
}
// Thalos_CacheWriteBackInvalidate: cache.cpp (it counts its calls).

void Thalos_SetCpuFreq(uint32_t hz) { cpu_or_die().cpu_freq = hz; }

uint64_t Thalos_TimestampGet64(void) {
    Cpu& c = cpu_or_die();
    // Without a frequency there is no rate to convert by, and the largest value marks that.
    if (c.cpu_freq == 0) return UINT64_MAX;
    // Whole seconds and the rest are scaled apart. At 200 MHz, 2.5 s gives 2 * 200000000 plus
    // 500000000 * 200000000 / 1000000000, which is 500000000 cycles.
    uint64_t ns = c.svc->clock().now_ns() - c.boot_ns;
    // ns * f / 1e9 without overflow for realistic spans.
    return (ns / 1000000000ull) * c.cpu_freq + (ns % 1000000000ull) * c.cpu_freq / 1000000000ull;
}

void Thalos_IdleAdd(Thalos_IdleFxn fxn, bool atFront) {
    Cpu& c = cpu_or_die();
    if (atFront) c.idle_fns.insert(c.idle_fns.begin(), fxn);
    else c.idle_fns.push_back(fxn);
}

void Thalos_WaitForInterrupt(void) {
    Cpu& c = cpu_or_die();
    if (tl.task != c.idle) {
        c.wait_inputs();
        return;
    }
    c.idle_slept = c.idle_sleeper = true;
    // A pass on another thread ends here: the processor waits in its place.
    if (c.idle_pass_elsewhere) return;
    // True only when the idle task itself is current in task context, not when a handler runs on
    // top of it.
    bool parked = c.ctx == Thalos_ThreadType_Task && c.current == c.idle;
    c.idle_parked = parked;
    // With input already there the wait ends soon, so the offer is made only when there is none.
    if (parked && !c.inputs()) c.offer_serving();
    try {
        c.wait_inputs();
    } catch (...) {
        // The wait can end by an exception, and the flag must not go on saying the processor is
        // parked while the stack unwinds.
        c.idle_parked = false;
        throw;
    }
    c.idle_parked = false;
}

void Thalos_PowerSuspend(void*) {
    Cpu& c = cpu_or_die();
    ++c.suspend_count;
    c.wait_interrupt();
}

uint32_t Thalos_PowerSuspendCount(void) { return cpu_or_die().suspend_count; }

// ---- register access ---------------------------------------------------------------------------

// One look-up of the thread's record serves the whole access: the
// processor (and its service table and id), or the image's binding on a
// host thread.
[[noreturn]] static void unbound(const char* what, uint32_t addr) {
    fprintf(stderr, "register %s of 0x%08x before the image is bound to a board\n", what, addr);
    std::abort();
}

static uint32_t bus_read(uint32_t addr, unsigned bytes) {
    Cpu* c = tl.cpu;
    // A thread with no processor goes through the image's binding and skips kpoint, which needs a
    // processor.
    if (!c) {
        sim::Services* s = image_services();
        if (!s) unbound("read", addr);
        return s->bus_read(image_proc(), addr, bytes);
    }
    // The value is taken before kpoint, so whatever runs there cannot change what this read
    // returns.
    uint32_t v = c->svc->bus_read(c->proc, addr, bytes);
    c->kpoint();
    return v;
}

static void bus_write(uint32_t addr, unsigned bytes, uint32_t value) {
    const ThreadContext here = tl;
    Cpu* c = here.cpu;
    if (!c) {
        sim::Services* s = image_services();
        if (!s) unbound("write", addr);
        s->bus_write(image_proc(), addr, bytes, value);
        return;
    }
    c->svc->bus_write(c->proc, addr, bytes, value);
    // The write is put down to the task that began the access, as noted at entry.
    c->wrote_by(here.task);
    c->kpoint();
}

uint32_t hw_read32(uint32_t addr) { return bus_read(addr, 4); }
uint16_t hw_read16(uint32_t addr) { return (uint16_t)bus_read(addr, 2); }
uint8_t hw_read8(uint32_t addr) { return (uint8_t)bus_read(addr, 1); }
void hw_write32(uint32_t addr, uint32_t v) { bus_write(addr, 4, v); }
void hw_write16(uint32_t addr, uint16_t v) { bus_write(addr, 2, v); }
void hw_write8(uint32_t addr, uint8_t v) { bus_write(addr, 1, v); }

} // extern "C"
