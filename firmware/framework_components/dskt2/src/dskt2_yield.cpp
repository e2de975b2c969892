// Activation, scratch-group locks and yielding. A group's lock is held
// from activation to deactivation; algActivate and algDeactivate run only
// when the instance of the group really changes. An instance that waits
// while it holds its group hands the group over (contextRelease) and takes
// it back (contextAcquire), saving and restoring the contexts involved.
#include "dskt2_priv.h"

namespace {

#define TR(cat, ...) FC_TRACE(&_DSKT2_trace, cat, __VA_ARGS__)

// Group g uses this key plus g, which gives each group's semaphore a key of its own, from base + 1
// for group 0 to base + 20 for group 19.
constexpr uint32_t kLockKeyBase = DSKT2_KEY_BASE + 1;
constexpr int kNoGroupEntry = DSKT2_NUM_SCRATCH_GROUPS;

Thalos_KeyedSemaphore* g_locks[DSKT2_NUM_SCRATCH_GROUPS];
// Context of the instance that gave up the group while it waits. It is null once an activation has
// taken the group over or a waiting instance has the group back.
IRES_YieldContextHandle g_yielding[DSKT2_NUM_SCRATCH_GROUPS];
bool g_takeOver = false;
int32_t g_takeOverCount = 0;
// One entry more than there are groups: the last one has groupId -1 and serves ids that name no
// group.
DSKT2_YieldArgs g_yieldArgs[DSKT2_NUM_SCRATCH_GROUPS + 1];

void reset_yield_args() {
    for (int g = 0; g < DSKT2_NUM_SCRATCH_GROUPS; g++) g_yieldArgs[g] = {g, 0};
    g_yieldArgs[kNoGroupEntry] = {-1, 0};
}

// Fills the table during static initialisation, so the entries have their group ids before
// DSKT2_initLocks runs.
struct YieldArgsInit {
    YieldArgsInit() { reset_yield_args(); }
} g_yieldArgsInit;

void kernel_call() {
    if (_DSKT2_kernelCallHook) _DSKT2_kernelCallHook();
}

IRES_YieldContextHandle yielding(int32_t g) { return _DSKT2_isGroup(g) ? g_yielding[g] : nullptr; }
void set_yielding(int32_t g, IRES_YieldContextHandle ctx) {
    if (_DSKT2_isGroup(g)) g_yielding[g] = ctx;
}

DSKT2_YieldArgs* args_entry(int32_t groupId) {
    // Every id that names no group (not only -1) gets the entry of no group.
    return &g_yieldArgs[_DSKT2_isGroup(groupId) ? groupId : kNoGroupEntry];
}

// Null arguments mean no group; the lock and context helpers then do nothing.
int32_t group_of(IRES_YieldArgs args) {
    return args != nullptr ? static_cast<DSKT2_YieldArgs*>(args)->groupId : -1;
}

} // namespace

extern "C" {

Thalos_KeyedSemaphore* _DSKT2_groupLock(int32_t g) { return _DSKT2_isGroup(g) ? g_locks[g] : nullptr; }

// An id without a group, or a group whose lock was not created yet, returns at once without
// waiting.
void _DSKT2_acquireLock(int32_t g) {
    Thalos_KeyedSemaphore* s = _DSKT2_groupLock(g);
    if (s == nullptr) return;
    kernel_call();
    Thalos_SemaphorePend(&s->sem, THALOS_WAIT_FOREVER);
}

// A group's lock never holds more than one unit: releasing a lock that is
// free would let a second instance of the group in over the same scratch
// memory, so such a release is refused.
void _DSKT2_releaseLock(int32_t g) {
    Thalos_KeyedSemaphore* s = _DSKT2_groupLock(g);
    if (s == nullptr) return;
    if (Thalos_SemaphoreGetCount(&s->sem) >= 1) {
        TR(FC_CAT_7, "[+7] _DSKT2_releaseLock> Lock of scratch group %d is not held, release refused", (int)g);
        return;
    }
    kernel_call();
    Thalos_SemaphorePost(&s->sem);
}

// Only the pointers are dropped; the semaphores are not deleted. DSKT2_initLocks has to run again
// before the groups lock anything.
void _DSKT2_resetLocks(void) {
    for (auto& l : g_locks) l = nullptr;
    for (auto& y : g_yielding) y = nullptr;
    g_takeOver = false;
    g_takeOverCount = 0;
    reset_yield_args();
}

void DSKT2_initLocks(void) {
    for (int g = 0; g < DSKT2_NUM_SCRATCH_GROUPS; g++) {
        g_yielding[g] = nullptr;
        Kbx_ErrorBlock eb;
        Kbx_ErrorInit(&eb);
        kernel_call();
        // The count of 1 makes the lock free at first, so the first activation gets in without
        // waiting.
        g_locks[g] = OsalSupport_createSem(1, kLockKeyBase + (uint32_t)g, &eb);
        if (g_locks[g] == nullptr) Kbx_Abort("DSKT2_initLocks(): Semaphore creation failed\n");
    }
}

// Returns with the group's lock held, also on the early return, so each call needs a matching
// DSKT2_deactivateAlg.
void DSKT2_activateAlg(int32_t g, IALG_Handle alg) {
    TR(FC_CAT_ENTER, "[+E] DSKT2_activateAlg> Enter (scratchId=%d, alg=0x%x)", (int)g, (unsigned)(uintptr_t)alg);
    _DSKT2_acquireLock(g);
    IRES_YieldContextHandle y = yielding(g);
    // A context here means that the group's holder is waiting in a yield. It must be saved before
    // the new instance is activated, as both use the same scratch memory. Clearing the entry tells
    // DSKT2_contextAcquire later that the group was taken over.
    if (y != nullptr) {
        if (y->contextSave != nullptr) y->contextSave(y->algHandle, y->contextArgs);
        set_yielding(g, nullptr);
        g_takeOver = true;
        g_takeOverCount++;
    }
    IALG_Handle last = nullptr;
    if (_DSKT2_isGroup(g) && _DSKT2_activeAlg != nullptr) {
        last = _DSKT2_lastActiveAlg[g];
        _DSKT2_lastActiveAlg[g] = nullptr;
        _DSKT2_activeAlg[g] = alg;
    }
    // Without a group, last stays null, so a real instance is activated on every call.
    if (alg == last) {
        TR(FC_CAT_2, "[+2] DSKT2_activateAlg> Activation of algorithm 0x%x not required, already active",
           (unsigned)(uintptr_t)alg);
        return;
    }
    // The previous instance is deactivated first, while its scratch contents are still intact;
    // algActivate of the next one may overwrite them.
    if (last != nullptr && last->fxns->algDeactivate != nullptr) {
        TR(FC_CAT_4, "[+4] DSKT2_activateAlg> Real deactivation of algorithm 0x%x", (unsigned)(uintptr_t)last);
        last->fxns->algDeactivate(last);
    }
    if (alg != nullptr && alg->fxns->algActivate != nullptr) {
        TR(FC_CAT_4, "[+4] DSKT2_activateAlg> Real activation of algorithm 0x%x", (unsigned)(uintptr_t)alg);
        alg->fxns->algActivate(alg);
    }
}

// In a group this only notes the instance as the last active one; its algDeactivate waits until
// another instance is activated or DSKT2_deactivateAll runs. If the same instance comes next, both
// calls are saved.
void DSKT2_deactivateAlg(int32_t g, IALG_Handle alg) {
    if (_DSKT2_isGroup(g) && _DSKT2_activeAlg != nullptr) {
        TR(FC_CAT_4, "[+4] DSKT2_deactivateAlg> Lazy deactivate of algorithm 0x%x", (unsigned)(uintptr_t)alg);
        _DSKT2_lastActiveAlg[g] = alg;
        _DSKT2_activeAlg[g] = nullptr;
    } else if (alg != nullptr && alg->fxns->algDeactivate != nullptr) {
        TR(FC_CAT_4, "[+4] DSKT2_deactivateAlg> Real deactivate of algorithm 0x%x", (unsigned)(uintptr_t)alg);
        TR(FC_CAT_2, "[+2] DSKT2_deactivateAlg> Release lock for scratch group %d", (int)g);
        alg->fxns->algDeactivate(alg);
    }
    // The tables are updated before the release, because the next activation reads them as soon as
    // it gets the lock.
    _DSKT2_releaseLock(g);
    if (g_takeOver) {
        g_takeOver = false;
        g_takeOverCount--;
    }
}

// Example: if B took over group 3 from a waiting A and still runs, B counts once as active and
// once as a takeover, so the result is 2.
int32_t DSKT2_deactivateAll(void) {
    if (!_DSKT2_initialized) return 0;
    int32_t active = 0;
    for (int g = 0; g < DSKT2_NUM_SCRATCH_GROUPS; g++) {
        IALG_Handle last = _DSKT2_lastActiveAlg[g];
        if (last != nullptr) {
            TR(FC_CAT_4, "[+4] DSKT2_deactivateAll> Real deactivate of algorithm 0x%x in scratch group %d",
               (unsigned)(uintptr_t)last, g);
            if (last->fxns->algDeactivate != nullptr) last->fxns->algDeactivate(last);
            _DSKT2_lastActiveAlg[g] = nullptr;
        }
        if (_DSKT2_activeAlg[g] != nullptr) {
            TR(FC_CAT_2, "[+2] DSKT2_deactivateAll> Algorithm 0x%x in scratch group %d still active",
               (unsigned)(uintptr_t)_DSKT2_activeAlg[g], g);
            active++;
        }
    }
    return active + g_takeOverCount;
}

void DSKT2_yield(IRES_YieldResourceType resource, IRES_YieldContextHandle ctx, IRES_YieldArgs args) {
    // Without a context nothing could be saved or restored, so the caller keeps the group and its
    // lock.
    if (ctx == nullptr) {
        TR(FC_CAT_4, "[+4] DSKT2_yield> Yield context is NULL, not yielding..");
        return;
    }
    DSKT2_contextRelease(resource, ctx, args);
    DSKT2_contextAcquire(resource, ctx, args);
}

void DSKT2_contextRelease(IRES_YieldResourceType resource, IRES_YieldContextHandle ctx, IRES_YieldArgs args) {
    FC_ASSERT(&_DSKT2_trace, resource == IRES_ALL);
    int32_t g = group_of(args);
    FC_ASSERT(&_DSKT2_trace, g < DSKT2_NUM_SCRATCH_GROUPS);
    TR(FC_CAT_4, "[+4] DSKT2_contextRelease> Group Id %d yielding current context 0x%x", (int)g,
       (unsigned)(uintptr_t)ctx);
    // The context is entered before the lock is released; otherwise a task that gets in at once
    // would not find it and would overwrite the scratch memory unsaved.
    set_yielding(g, ctx);
    TR(FC_CAT_4, "[+4] DSKT2_contextRelease> Group Id %d releasing lock", (int)g);
    _DSKT2_releaseLock(g);
    // With the flag set, the task also gives up the processor, so that a ready task of equal
    // priority can run before this one takes the lock again.
    if (args != nullptr && static_cast<DSKT2_YieldArgs*>(args)->yieldFlag) {
        TR(FC_CAT_4, "[+4] DSKT2_contextRelease> Group Id %d Yielding to same priority task", (int)g);
        kernel_call();
        Thalos_TaskYield();
    }
}

// Waits for the lock, then uses the group's context entry to tell what happened meanwhile. If it
// is still the caller's own instance, nobody took the group and nothing is saved or restored.
void DSKT2_contextAcquire(IRES_YieldResourceType resource, IRES_YieldContextHandle ctx, IRES_YieldArgs args) {
    FC_ASSERT(&_DSKT2_trace, resource == IRES_ALL);
    int32_t g = group_of(args);
    FC_ASSERT(&_DSKT2_trace, g < DSKT2_NUM_SCRATCH_GROUPS);
    _DSKT2_acquireLock(g);
    IRES_YieldContextHandle y = yielding(g);
    // An activation cleared the entry, so another instance used the group. Its lazy deactivation
    // is made real first, while its scratch contents are there, and then the own context is
    // restored over them.
    if (y == nullptr) {
        DSKT2_deactivateAll();
        TR(FC_CAT_4, "[+4] DSKT2_contextAcquire> Previously yielded-to task, ran to completion. Restore own context 0x%x",
           (unsigned)(uintptr_t)ctx);
        if (ctx != nullptr && ctx->contextRestore != nullptr) ctx->contextRestore(ctx->algHandle, ctx->contextArgs);
    } else if (ctx != nullptr && y->algHandle != ctx->algHandle) {
        TR(FC_CAT_4, "[+4] DSKT2_contextAcquire> Yielded to same priority task, Save context of yielding task 0x%x, restore own context 0x%x",
           (unsigned)(uintptr_t)y, (unsigned)(uintptr_t)ctx);
        if (y->contextSave != nullptr) y->contextSave(y->algHandle, y->contextArgs);
        if (ctx->contextRestore != nullptr) ctx->contextRestore(ctx->algHandle, ctx->contextArgs);
    }
    set_yielding(g, nullptr);
    TR(FC_CAT_4, "[+4] DSKT2_contextAcquire> Yielding context set to NULL for group Id %d", (int)g);
}

IRES_YieldArgs DSKT2_getYieldArgs(int32_t groupId) {
    FC_ASSERT(&_DSKT2_trace, groupId < DSKT2_NUM_SCRATCH_GROUPS);
    return args_entry(groupId);
}

// Changes the shared entry in place, so arguments handed out earlier for the same group see the
// new flag too.
IRES_YieldArgs DSKT2_setYieldArgs(int32_t groupId, uint16_t yieldFlag) {
    FC_ASSERT(&_DSKT2_trace, groupId < DSKT2_NUM_SCRATCH_GROUPS);
    DSKT2_YieldArgs* e = args_entry(groupId);
    e->yieldFlag = yieldFlag;
    return e;
}

} // extern "C"
