// Kernel objects, handles, threads, processes, waits and board time.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "kstate.h"

namespace wince {
namespace {

std::mutex g_kernels_m;                                 // guards g_kernels only; never held across a wait
// The pointers are not owned. A Kernel enters itself at the end of its constructor and takes
// itself out in its destructor.
std::map<sim::Scheduler*, Kernel*> g_kernels;

// What ks() last found for this host thread. It counts only while serial equals that of the
// thread's current scheduler, so an entry left from an earlier board is ignored.
struct Cached {
    uint64_t serial = 0;
    KernelState* st = nullptr;
    ThreadRec* me = nullptr;   // the record of a thread made by CreateThread
};
thread_local Cached t_cache;
// Kept per host thread and outside the kernel record, so errors can be set and read on a thread
// with no board.
thread_local DWORD t_last_error = 0;
thread_local DWORD t_fallback_tid = 0;   // a thread by_thread any board

// These two values are not entries of the handle table. KernelState::get() resolves them to the
// calling thread and its process, so the same value means a different object on each thread.
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Thrown by ExitThread, caught at the thread's entry.
struct ThreadExit {
    DWORD code;
};

// Turns a relative timeout into absolute board time. With the clock at 1,000,000 ns, 250 ms gives
// 251,000,000. The cast comes before the multiplication because 5000 ms is already 5,000,000,000
// ns, more than 32 bits hold.
uint64_t deadline_after(KernelState* st, DWORD ms) {
    return ms == INFINITE ? sim::kForever : st->sched.now_ns() + uint64_t(ms) * sim::kNsPerMs;
}

// A wait with a deadline, for as long as it lasts (the kernel harness keeps
// the earliest one as its reschedule time).
struct TimedWait {
    KernelState* st;
    uint64_t deadline;
    TimedWait(KernelState* s, uint64_t d) : st(s), deadline(d) {
        // An endless deadline is not reported. The destructor tests the same condition, so each
        // true call is matched by one false call with the same deadline, also when an exception
        // ends the wait.
        if (deadline != sim::kForever && st->timed_wait) st->timed_wait(deadline, true);
    }
    ~TimedWait() {
        if (deadline != sim::kForever && st->timed_wait) st->timed_wait(deadline, false);
    }
    // A copy would report the end of the same wait twice.
    TimedWait(const TimedWait&) = delete;
    TimedWait& operator=(const TimedWait&) = delete;
};

} // namespace

KernelState* ks() {
    sim::Scheduler* s = sim::Scheduler::of_thread();
    if (!s) return nullptr;
    // The usual path, which takes no lock. The serial is compared as well as the pointer because
    // the cache may outlast the board it was filled for.
    if (t_cache.st && t_cache.serial == s->serial()) return t_cache.st;
    std::lock_guard<std::mutex> lk(g_kernels_m);
    auto it = g_kernels.find(s);
    // A new board may be made at the address of an old one.
    if (it == g_kernels.end() || it->second->state().serial != s->serial()) return nullptr;
    // The thread record stays null here, so me() goes through by_thread. Threads made by
    // CreateThread fill in their own record at entry.
    t_cache = Cached{s->serial(), &it->second->state(), nullptr};
    return t_cache.st;
}

// The counter only moves forward here, so closing a handle does not free its number for the next
// object. The table entry is one shared reference to the object.
HANDLE KernelState::add_handle(std::shared_ptr<KObject> o) {
    uintptr_t h = next_handle;
    next_handle += 4;
    handles[h] = std::move(o);
    return reinterpret_cast<HANDLE>(h);
}

std::shared_ptr<KObject> KernelState::get(HANDLE h) {
    if (h == kCurrentThread) return me_shared();
    if (h == kCurrentProcess) return me_shared()->process;
    auto it = handles.find(reinterpret_cast<uintptr_t>(h));
    return it == handles.end() ? nullptr : it->second;
}

// Finds the caller's record, or adopts a thread that CreateThread did not make: it gets the next
// thread id and belongs to process 1 until enter_process() moves it.
std::shared_ptr<ThreadRec> KernelState::me_shared() {
    sim::Scheduler::Thread* t = sim::Scheduler::this_thread();
    auto it = by_thread.find(t);
    if (it != by_thread.end()) return it->second;
    auto rec = std::make_shared<ThreadRec>();
    rec->id = next_tid++;
    rec->process = processes[1];
    by_thread[t] = rec;
    return rec;
}

// The returned pointer does not own the record. It stays good because by_thread holds a reference:
// for a CreateThread thread until its body ends, for an adopted one until the kernel is torn down.
ThreadRec* KernelState::me() {
    if (t_cache.me && t_cache.st == this) return t_cache.me;
    return me_shared().get();
}

// ---- the kernel record ------------------------------------------------------

Kernel::Kernel(sim::Scheduler& s) : st_(std::make_unique<KernelState>(s)) {
    // The copy lets ks() and current() tell this board from a later one whose scheduler has the
    // same address.
    st_->serial = s.serial();
    auto kp = std::make_shared<ProcessRec>();
    kp->id = 1;
    kp->pname = "kernel";
    st_->processes[1] = kp;
    st_->fs = make_fs();
    st_->reg = make_registry();
    st_->devices = make_devices();
    st_->modules = make_modules();
    // Registered last, so a lookup cannot hand out a state whose tables are still being built.
    std::lock_guard<std::mutex> lk(g_kernels_m);
    g_kernels[&s] = this;
}

Kernel::~Kernel() {
    bool running = false;
    for (auto& [h, o] : st_->handles)
        if (o->type == ObjType::Thread && !static_cast<ThreadRec*>(o.get())->ended) running = true;
    // Has to come before the joins below, which would otherwise wait for threads that have no
    // reason to end.
    if (running) st_->sched.stop_host_threads();
    st_->threads.clear();   // joins
    st_->com.reset();       // frees the runtime's libraries
    if (st_->devmgr) end_devices(*st_);   // open device handles no longer reach unloaded drivers
    st_->modules.reset();   // detaches and unloads what is still loaded
    st_->handles.clear();   // files close while their tables still exist
    st_->named.clear();
    st_->by_thread.clear();
    {
        // The entry is removed only if it is still this kernel's, as another may have registered
        // under the same scheduler since.
        std::lock_guard<std::mutex> lk(g_kernels_m);
        auto it = g_kernels.find(&st_->sched);
        if (it != g_kernels.end() && it->second == this) g_kernels.erase(it);
    }
    // Clears the cache of the destroying thread only. Caches on other threads are rejected by the
    // serial test in ks().
    t_cache = Cached{};
}

Kernel* Kernel::current() {
    sim::Scheduler* s = sim::Scheduler::of_thread();
    if (!s) return nullptr;
    std::lock_guard<std::mutex> lk(g_kernels_m);
    auto it = g_kernels.find(s);
    return it == g_kernels.end() || it->second->state().serial != s->serial() ? nullptr : it->second;
}

sim::Scheduler& Kernel::scheduler() { return st_->sched; }

DWORD Kernel::new_process(const std::string& name) {
    auto p = std::make_shared<ProcessRec>();
    p->id = st_->next_pid++;
    p->pname = name;
    st_->processes[p->id] = p;
    return p->id;
}

// Moves only the calling thread. Threads it creates afterwards inherit the new process, and an
// unknown pid changes nothing.
void Kernel::enter_process(DWORD pid) {
    auto it = st_->processes.find(pid);
    if (it != st_->processes.end()) st_->me()->process = it->second;
}

bool Kernel::set_process_exit_code(DWORD pid, DWORD code) {
    auto it = st_->processes.find(pid);
    if (it == st_->processes.end()) return false;
    it->second->exit_code = code;
    // The code is stored before the wake because is_ready() treats a process as signalled once its
    // code differs from STILL_ACTIVE.
    it->second->notify();
    return true;
}

bool Kernel::process_exit_code(DWORD pid, DWORD* code) {
    auto it = st_->processes.find(pid);
    if (it == st_->processes.end()) return false;
    *code = it->second->exit_code;
    return true;
}

} // namespace wince

using namespace wince;

// ---- last error ---------------------------------------------------------------

void SetLastError(DWORD code) { t_last_error = code; }
DWORD GetLastError() { return t_last_error; }

// ---- threads and processes ----------------------------------------------------

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, DWORD, LPTHREAD_START_ROUTINE fn, LPVOID arg, DWORD flags,
                    LPDWORD thread_id) {
    KernelState* st = ks();
    if (!st || !fn) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto rec = std::make_shared<ThreadRec>();
    rec->id = st->next_tid++;
    rec->process = st->me()->process;
    rec->fn = fn;
    rec->arg = arg;
    // Set before the BoardThread exists, since the new thread's body reads it to decide whether to
    // wait.
    rec->suspended = (flags & CREATE_SUSPENDED) != 0;
    HANDLE h = st->add_handle(rec);
    if (thread_id) *thread_id = rec->id;
    std::weak_ptr<ThreadRec> weak = rec;
    ThreadRec* raw = rec.get();
    uint64_t serial = st->serial;
    // The thread's record lives as long as the thread, whatever happens to
    // the handles.
    auto keep = rec;
    st->threads.push_back(std::make_unique<sim::BoardThread>(
        st->sched, "thread " + std::to_string(rec->id), [st, raw, serial, keep]() mutable {
            // Fills the cache first, so that ks() and me() called from the thread's routine find
            // this record at once instead of adopting a second one.
            t_cache = Cached{serial, st, raw};
            st->by_thread[sim::Scheduler::this_thread()] = keep;
            DWORD code = 0;
            try {
                if (raw->suspended) {
                    // The queue lives on this thread's stack, so resume_q is published only around
                    // the wait and cleared before the queue goes away. A ResumeThread that comes
                    // earlier clears the flag, and the loop is then skipped.
                    sim::WaitQueue q(st->sched);
                    raw->resume_q = &q;
                    while (raw->suspended) q.block(sim::kForever, "suspended");
                    raw->resume_q = nullptr;
                }
                code = raw->fn(raw->arg);
            } catch (const ThreadExit& e) {
                code = e.code;
            } catch (const sim::BoardStopping&) {
                // The board is being stopped: the thread counts as ended, but waiters are not
                // woken and the exit hook is not run. The exception goes on to the BoardThread.
                raw->ended = true;
                t_cache = Cached{};
                throw;
            }
            // The exit code is stored before ended is set and waiters are woken, so a thread whose
            // wait succeeds reads the final code. The hook runs while the thread still counts as
            // alive.
            raw->exit_code = code;
            if (st->thread_exit) st->thread_exit(raw->id);
            raw->ended = true;
            raw->notify();
            st->by_thread.erase(sim::Scheduler::this_thread());
            t_cache = Cached{};
            keep.reset();
        }));
    SetLastError(0);
    return h;
}

// Leaves by exception, so destructors on the thread's stack run, such as those that take a wait's
// queue off its objects. Only the entry code in CreateThread catches it, so the caller must be a
// thread made there.
void ExitThread(DWORD code) { throw ThreadExit{code}; }

DWORD ResumeThread(HANDLE h) {
    KernelState* st = ks();
    auto o = st ? st->get(h) : nullptr;
    if (!o || o->type != ObjType::Thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    auto* t = static_cast<ThreadRec*>(o.get());
    // Suspension is a flag, not a count: the first resume of a thread created suspended returns 1,
    // and a second returns 0.
    DWORD was = t->suspended ? 1 : 0;
    t->suspended = false;
    if (t->resume_q) t->resume_q->wake_all();
    return was;
}

BOOL GetExitCodeThread(HANDLE h, LPDWORD code) {
    KernelState* st = ks();
    auto o = st ? st->get(h) : nullptr;
    if (!o || o->type != ObjType::Thread || !code) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *code = static_cast<ThreadRec*>(o.get())->exit_code;
    return TRUE;
}

DWORD GetCurrentThreadId() {
    KernelState* st = ks();
    if (st) return st->me()->id;
    // Threads without a board draw ids from the upper half of the range, starting at 0x80000000,
    // and keep them for life. The counter is atomic because no scheduler orders such threads.
    // Critical sections rely on the id not being zero.
    static std::atomic<DWORD> next{0x80000000u};
    if (!t_fallback_tid) t_fallback_tid = next++;
    return t_fallback_tid;
}
HANDLE GetCurrentThread() { return kCurrentThread; }
HANDLE GetCurrentProcess() { return kCurrentProcess; }
DWORD GetCurrentProcessId() {
    KernelState* st = ks();
    return st ? st->me()->process->id : 1;
}

// The result does not own the record, which must still be held by the handle table or by the
// thread itself while the pointer is used.
static ThreadRec* thread_of(HANDLE h) {
    KernelState* st = ks();
    auto o = st ? st->get(h) : nullptr;
    if (!o || o->type != ObjType::Thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<ThreadRec*>(o.get());
}

int CeGetThreadPriority(HANDLE h) {
    ThreadRec* t = thread_of(h);
    // 0x7FFFFFFF reports a bad handle. It lies outside the 0 to 255 range, and GetThreadPriority
    // passes it through unchanged.
    return t ? t->priority : 0x7FFFFFFF;
}
BOOL CeSetThreadPriority(HANDLE h, int prio) {
    ThreadRec* t = thread_of(h);
    if (!t) return FALSE;
    if (prio < 0 || prio > 255) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t->priority = prio;
    return TRUE;
}
int GetThreadPriority(HANDLE h) {
    int p = CeGetThreadPriority(h);
    // The eight lowest levels, 248 to 255, map to 0 to 7, so 251 reads as 3. Any more urgent
    // level, such as 100, reads as 0.
    return p == 0x7FFFFFFF ? p : (p >= 248 ? p - 248 : 0);
}
BOOL SetThreadPriority(HANDLE h, int prio) {
    if (prio < 0 || prio > 7) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return CeSetThreadPriority(h, 248 + prio);
}

// ---- synchronisation objects --------------------------------------------------

template <typename T>
static HANDLE create_named(LPCWSTR name, ObjType type, const std::function<void(T&)>& init) {
    KernelState* st = ks();
    if (!st) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Names are compared in folded form. A null name and an empty one both give an empty key,
    // which makes an unnamed object that cannot be opened again by name.
    std::u16string key = name ? fold(name) : std::u16string();
    if (!key.empty()) {
        auto it = st->named.find(key);
        if (it != st->named.end()) {
            // The name table holds weak references, so a name lasts only as long as its object. An
            // expired entry falls through and is replaced below.
            if (auto o = it->second.lock()) {
                // All object types share one set of names, so a mutex cannot be opened under the
                // name of a live event.
                if (o->type != type) {
                    SetLastError(ERROR_INVALID_HANDLE);
                    return nullptr;
                }
                // The caller gets a further handle to the existing object. init is not run, so the
                // initial state, count or ownership asked for is ignored.
                HANDLE h = st->add_handle(o);
                SetLastError(ERROR_ALREADY_EXISTS);
                return h;
            }
        }
    }
    auto o = std::make_shared<T>();
    init(*o);
    o->name = key;
    if (!key.empty()) st->named[key] = o;
    // Cleared so that callers can tell a new object from an opened one, as both return a valid
    // handle.
    SetLastError(0);
    return st->add_handle(o);
}

template <typename T>
static T* object_of(HANDLE h, ObjType type) {
    KernelState* st = ks();
    auto o = st ? st->get(h) : nullptr;
    if (!o || o->type != type) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<T*>(o.get());
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual, BOOL initial, LPCWSTR name) {
    return create_named<EventObj>(name, ObjType::Event, [&](EventObj& e) {
        e.manual = manual;
        e.signaled = initial;
    });
}
BOOL SetEvent(HANDLE h) {
    auto* e = object_of<EventObj>(h, ObjType::Event);
    if (!e) return FALSE;
    // The flag stays set when nobody is waiting, so the next wait succeeds at once. For an
    // auto-reset event, the first waiter to look clears it in take(), and the others go back to
    // sleep.
    e->signaled = true;
    e->notify();
    return TRUE;
}
BOOL ResetEvent(HANDLE h) {
    auto* e = object_of<EventObj>(h, ObjType::Event);
    if (!e) return FALSE;
    e->signaled = false;
    return TRUE;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial, LONG maximum, LPCWSTR name) {
    if (maximum <= 0 || initial < 0 || initial > maximum) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return create_named<SemaphoreObj>(name, ObjType::Semaphore, [&](SemaphoreObj& s) {
        s.count = initial;
        s.maximum = maximum;
    });
}
BOOL ReleaseSemaphore(HANDLE h, LONG n, PLONG previous) {
    auto* s = object_of<SemaphoreObj>(h, ObjType::Semaphore);
    if (!s) return FALSE;
    // Compares with the room left, so the sum cannot overflow. With count 3 and maximum 5,
    // releasing 2 succeeds and releasing 3 fails, leaving both the count and the previous value
    // untouched.
    if (n <= 0 || n > s->maximum - s->count) {
        SetLastError(n <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    if (previous) *previous = s->count;
    s->count += n;
    s->notify();
    return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
    KernelState* st = ks();
    ThreadRec* me = st ? st->me() : nullptr;
    HANDLE h = create_named<MutexObj>(name, ObjType::Mutex, [&](MutexObj& m) {
        // Runs only for a new mutex. Without a board create_named returns before this point, so a
        // null owner is not stored here.
        if (initial_owner) {
            m.owner = me;
            m.depth = 1;
        }
    });
    return h;
}
BOOL ReleaseMutex(HANDLE h) {
    auto* m = object_of<MutexObj>(h, ObjType::Mutex);
    if (!m) return FALSE;
    if (m->owner != ks()->me() || m->depth == 0) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    // Only the outermost release frees the mutex: at depth 2 the first call leaves it owned at
    // depth 1 and wakes nobody.
    if (--m->depth == 0) {
        m->owner = nullptr;
        m->notify();
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE h) {
    KernelState* st = ks();
    if (h == kCurrentThread || h == kCurrentProcess) return TRUE;
    // Drops only the table's reference. Other handles, a wait in progress or the running thread
    // itself may still keep the object alive.
    if (!st || !st->handles.erase(reinterpret_cast<uintptr_t>(h))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL DuplicateHandle(HANDLE, HANDLE src, HANDLE, LPHANDLE dst, DWORD, BOOL, DWORD) {
    KernelState* st = ks();
    // get() resolves the pseudo handles, so duplicating GetCurrentThread() gives a real handle
    // that other threads can use to reach this one.
    auto o = st ? st->get(src) : nullptr;
    if (!o || !dst) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *dst = st->add_handle(o);
    return TRUE;
}

// ---- waits --------------------------------------------------------------------

static bool is_ready(KObject* o, ThreadRec* me) {
    switch (o->type) {
    case ObjType::Event: return static_cast<EventObj*>(o)->signaled;
    case ObjType::Semaphore: return static_cast<SemaphoreObj*>(o)->count > 0;
    case ObjType::Mutex: {
        auto* m = static_cast<MutexObj*>(o);
        // A mutex is also ready for the thread that owns it; take() then only raises the depth, so
        // nested waits do not block.
        return !m->owner || m->owner == me;
    }
    case ObjType::Thread: return static_cast<ThreadRec*>(o)->ended;
    case ObjType::Process: return static_cast<ProcessRec*>(o)->exit_code != STILL_ACTIVE;
    default: return false;
    }
}

// Consumes what is_ready() has just reported, so no blocking call may come between the two.
// Manual-reset events, threads and processes are left as they are and stay signalled for other
// waiters.
static void take(KObject* o, ThreadRec* me) {
    switch (o->type) {
    case ObjType::Event: {
        auto* e = static_cast<EventObj*>(o);
        if (!e->manual) e->signaled = false;
        break;
    }
    case ObjType::Semaphore: static_cast<SemaphoreObj*>(o)->count--; break;
    case ObjType::Mutex: {
        auto* m = static_cast<MutexObj*>(o);
        m->owner = me;
        m->depth++;
        break;
    }
    default: break;
    }
}

DWORD WaitForMultipleObjects(DWORD n, const HANDLE* hs, BOOL wait_all, DWORD ms) {
    KernelState* st = ks();
    if (!st || n == 0 || n > MAXIMUM_WAIT_OBJECTS || !hs) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Shared references keep the objects alive for the whole wait, even if another thread closes
    // the handles meanwhile.
    std::vector<std::shared_ptr<KObject>> objs;
    for (DWORD i = 0; i < n; i++) {
        auto o = st->get(hs[i]);
        if (!o || !o->waitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objs.push_back(std::move(o));
    }
    ThreadRec* me = st->me();
    // Worked out once, so that wakes which find nothing ready do not lengthen the timeout.
    uint64_t deadline = deadline_after(st, ms);
    sim::WaitQueue q(st->sched);
    for (auto& o : objs) o->waiters.push_back(&q);
    // Takes the queue off the objects on every way out, including exceptions thrown while blocked.
    // It is declared after q and so destroyed before it, leaving no object with a pointer to a
    // dead queue.
    struct Unregister {
        std::vector<std::shared_ptr<KObject>>& objs;
        sim::WaitQueue* q;
        ~Unregister() {
            for (auto& o : objs)
                for (auto it = o->waiters.begin(); it != o->waiters.end(); ++it)
                    if (*it == q) {
                        // Removes one entry per pass. An object listed twice was registered twice
                        // and is visited twice.
                        o->waiters.erase(it);
                        break;
                    }
        }
    } unregister{objs, &q};
    // A poll with ms 0 does not block, so it passes the endless deadline, which TimedWait does not
    // report.
    TimedWait timed(st, ms == 0 ? sim::kForever : deadline);
    for (;;) {
        if (wait_all) {
            // Nothing is taken until all objects are ready at the same moment, so a wait that
            // times out has consumed none of them.
            bool all = true;
            for (auto& o : objs) all = all && is_ready(o.get(), me);
            if (all) {
                for (auto& o : objs) take(o.get(), me);
                return WAIT_OBJECT_0;
            }
        } else {
            // The lowest ready index wins. With objects 1 and 2 ready the result is WAIT_OBJECT_0
            // + 1, and object 2 keeps its signal.
            for (DWORD i = 0; i < n; i++)
                if (is_ready(objs[i].get(), me)) {
                    take(objs[i].get(), me);
                    return WAIT_OBJECT_0 + i;
                }
        }
        // Tested after readiness, so ms 0 still takes a ready object, and one signalled just as
        // the deadline passes is not lost.
        if (ms == 0 || st->sched.now_ns() >= deadline) return WAIT_TIMEOUT;
        q.block(deadline, "WaitForMultipleObjects");
    }
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return WaitForMultipleObjects(1, &h, FALSE, ms); }

// ---- critical sections ----------------------------------------------------------

namespace {
struct CsImpl {
    // Needs a scheduler, which the thread that initialises the section may not have.
    std::unique_ptr<sim::WaitQueue> q;   // made at the first contention
};
} // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    cs->impl = new CsImpl;
    cs->OwnerThread = 0;
    cs->LockCount = 0;
}
void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    delete static_cast<CsImpl*>(cs->impl);
    cs->impl = nullptr;
}
void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    DWORD me = GetCurrentThreadId();
    // Entering again only deepens the count; each entry needs its own LeaveCriticalSection.
    if (cs->OwnerThread == me) {
        cs->LockCount++;
        return;
    }
    auto* impl = static_cast<CsImpl*>(cs->impl);
    // A loop, because another thread may take the section between the wake and this thread's turn
    // to run.
    while (cs->OwnerThread != 0) {
        KernelState* st = ks();
        if (!st) std::abort();   // contention without a board cannot happen
        if (!impl->q) impl->q = std::make_unique<sim::WaitQueue>(st->sched);
        impl->q->block(sim::kForever, "EnterCriticalSection");
    }
    cs->OwnerThread = me;
    cs->LockCount = 1;
}
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    DWORD me = GetCurrentThreadId();
    if (cs->OwnerThread != 0 && cs->OwnerThread != me) return FALSE;
    cs->OwnerThread = me;
    // Covers both cases: a free section goes from 0 to 1, one already held goes a level deeper.
    cs->LockCount++;
    return TRUE;
}
void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    if (cs->OwnerThread != GetCurrentThreadId() || cs->LockCount <= 0) return;
    if (--cs->LockCount == 0) {
        // The owner is cleared before the wake, so the woken thread finds the section free when it
        // tests again.
        cs->OwnerThread = 0;
        auto* impl = static_cast<CsImpl*>(cs->impl);
        if (impl->q) impl->q->wake_one();
    }
}

// ---- time -----------------------------------------------------------------------

void Sleep(DWORD ms) {
    KernelState* st = ks();
    if (!st) return;
    // Gives the scheduler a poll without blocking on a queue or reporting a timed wait.
    if (ms == 0) {
        st->sched.host_poll();
        return;
    }
    sim::WaitQueue q(st->sched);
    uint64_t deadline = deadline_after(st, ms);
    TimedWait timed(st, deadline);
    // The queue is known only to this call, so no other thread can signal it. A true result from
    // block() just resumes the sleep against the same deadline.
    while (q.block(deadline, "Sleep")) {
    }
}

DWORD GetTickCount() {
    KernelState* st = ks();
    // The hook, when set, replaces the board clock. Otherwise the milliseconds are cut to 32 bits
    // and wrap to 0 after about 49.7 days of board time.
    if (st && st->tick) return st->tick();
    return st ? DWORD(st->sched.now_ns() / sim::kNsPerMs) : 0;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* f) {
    // One count per microsecond, which must agree with the division by 1000 in
    // QueryPerformanceCounter: 2,500,000 ns reads as 2500 counts, or 2.5 ms.
    f->QuadPart = 1000000;
    return TRUE;
}
BOOL QueryPerformanceCounter(LARGE_INTEGER* c) {
    KernelState* st = ks();
    c->QuadPart = st ? LONGLONG(st->sched.now_ns() / 1000) : 0;
    return TRUE;
}
