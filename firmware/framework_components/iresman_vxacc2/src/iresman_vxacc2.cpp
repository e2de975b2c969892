// The accelerator resource manager: handles, reservations and the
// just-in-time acquisition of the accelerator frame by frame.
//
// Every read and write of the state happens under the manager's gate,
// which its holder may enter again; the gate is never held while waiting
// on a semaphore.
#include <cstring>

#include "fcsettings.h"
#include "iresman_vxacc2.h"
#include "osalsupport.h"
#include "rman.h"

namespace {

// Shares the accelerators among codec instances in two ways. getHandles either reserves one for
// the life of the handle or returns a late handle without one, which JITacquire and JITrelease
// then bind and unbind frame by frame. Both ways mark the accelerator in g_state.owner, so neither
// takes one the other holds. lastUser remembers who ran on each accelerator last, which decides
// how much a codec must reload. init has to succeed before handles are asked for, and a late
// handle has to be released before it is freed, since freeHandles leaves the owner alone.
FC_TraceModule g_trace = {-1};
bool g_initialized = false;
Thalos_KeyedGate* g_gate = nullptr;
IRESMAN_PersistentAllocFxn g_allocFxn = nullptr;
IRESMAN_PersistentFreeFxn g_freeFxn = nullptr;
IRESMAN_VXACC2_State g_state;
// Slots 0 to n-1 belong to one accelerator each, and slot n wakes tasks that take whichever comes
// free. With one accelerator, slot 0 is its own and slot 1 the shared one; the extra element keeps
// slot n in range at the maximum.
Thalos_Semaphore* g_waitSem[VXACC2_MAX_RESOURCES + 1];
IRESMAN_Params g_params = {sizeof(IRESMAN_Params), nullptr, nullptr};

#define TR(cat, ...) FC_TRACE(&g_trace, cat, __VA_ARGS__)

// Needs the gate made by init. The returned key goes back to leave(), and nested entries leave in
// reverse order.
intptr_t enter() { return Thalos_GateEnter(&g_gate->gate); }
void leave(intptr_t key) { Thalos_GateLeave(&g_gate->gate, key); }

// Clamps the configured number to the size of the state arrays: -3 gives 0 and 12 gives 10.
int32_t n_configured() {
    int32_t n = IRESMAN_VXACC2_CONFIG.numResources;
    return n < 0 ? 0 : n > VXACC2_MAX_RESOURCES ? VXACC2_MAX_RESOURCES : n;
}

// Under the gate: reserve accelerator i for the scratch group, or share it
// within the group with another algorithm. True when granted.
bool reserve(int32_t i, IALG_Handle alg, int32_t group) {
    // The owner is VXACC2_FREE, a scratch group, or -1, which marks a persistent reservation as
    // well as a just-in-time hold.
    if (g_state.owner[i] == VXACC2_FREE) {
        g_state.owner[i] = group;
        g_state.shareCount[i] = 1;
        g_state.grantAlg[i] = alg;
        return true;
    }
    // A persistent request has group -1 and so never shares. grantAlg holds only the latest
    // grantee: in one group, A then B brings the count to 2, while A asking twice in a row is
    // refused.
    if (group != -1 && group == g_state.owner[i] && alg != g_state.grantAlg[i]) {
        g_state.shareCount[i]++;
        g_state.grantAlg[i] = alg;
        return true;
    }
    return false;
}

void unreserve(int32_t id) {
    if (id < 0 || id >= VXACC2_MAX_RESOURCES) return;
    intptr_t key = enter();
    // Takes back one share; the accelerator becomes free only with the last one. From a count of 2
    // the group keeps it at 1, and the next call frees it.
    if (--g_state.shareCount[id] <= 0) {
        g_state.shareCount[id] = 0;
        g_state.owner[id] = VXACC2_FREE;
    }
    g_state.grantAlg[id] = VXACC2_NO_ALG;
    leave(key);
}

void* implementation_of(IALG_Handle alg) {
    // VXACC2_NO_ALG is a marker, not a real address, and must be turned away before alg->fxns is
    // read. Null means unknown, so callers check for it before comparing, or two unknowns would
    // pass for the same codec.
    if (alg == nullptr || alg == VXACC2_NO_ALG || alg->fxns == nullptr) return nullptr;
    return alg->fxns->implementationId;
}

void set_addresses(IRES_VXACC2_Handle h, int32_t id) {
    // The id indexes the address tables unchecked, so callers pass only the number of an
    // accelerator within range.
    h->id = id;
    h->registerBaseAddress = VXACC2_REGISTER_BASE[id];
    h->memoryBaseAddress = VXACC2_MEMORY_BASE[id];
    h->resetControlAddress = VXACC2_RESET_CONTROL[id];
}

// The grant of accelerator id to alg, under the gate (common to both
// acquisitions).
void grant(int32_t id, IALG_Handle alg, uint32_t* reload, uint32_t* configurationId, IRES_VXACC2_Handle h,
           const char* who) {
    // The caller has found the accelerator free and still holds the gate. The activate and
    // deactivate callbacks below run inside it too, so they must not wait for another task that
    // needs the gate.
    g_state.owner[id] = VXACC2_JIT_OWNER;
    IALG_Handle last = g_state.lastUser[id];
    // The same algorithm comes back to its own accelerator: reload is 0, and neither callback
    // runs.
    if (last == alg) {
        *reload = 0;
        TR(FC_CAT_2, "[+2] %s> Acquired %d  with status %d", who, (int)id, (int)*reload);
    } else {
        // Reload is 1 when another instance of the same implementation ran last, and 2 when a
        // different codec or nobody did. Two instances sharing an implementationId thus hand over
        // with 1.
        void* impl = implementation_of(alg);
        *reload = last != VXACC2_NO_ALG && impl != nullptr && implementation_of(last) == impl ? 1 : 2;
        TR(FC_CAT_2, "[+2] %s> Acquired %d  with status %d", who, (int)id, (int)*reload);
        if (last != VXACC2_NO_ALG) {
            TR(FC_CAT_2, "[+2] _acquireSpecific> Calling  deactivate ctxt for MVXHD %d alg 0x%x", (int)id,
               (unsigned)(uintptr_t)last);
            // The previous user is deactivated first, with the handle it used, before lastUser and
            // lastHandle are overwritten below.
            IRES_Fxns* fx = RMAN_getAlgIresFxns(last);
            if (fx != nullptr && fx->deactivateResource != nullptr)
                (void)fx->deactivateResource(last, (IRES_Handle)g_state.lastHandle[id]);
        }
        // Set before activateResource, so the callback sees a handle that already has its
        // addresses.
        set_addresses(h, id);
        IRES_Fxns* own = RMAN_getAlgIresFxns(alg);
        if (own != nullptr && own->activateResource != nullptr) (void)own->activateResource(alg, (IRES_Handle)h);
        g_state.lastUser[id] = alg;
        g_state.lastHandle[id] = h;
    }
    // The caller trades its configuration id for the previous one: with 5 stored, passing 7
    // returns 5 and stores 7. Passing null stores 0, so the next user is not told an outdated id.
    if (configurationId == nullptr) {
        g_state.lastConfigurationId[id] = 0;
    } else {
        uint32_t prev = g_state.lastConfigurationId[id];
        g_state.lastConfigurationId[id] = *configurationId;
        *configurationId = prev;
        TR(FC_CAT_2, "[+2] %s> configurationId 0x%x", who, (unsigned)prev);
    }
    g_state.numFree--;
}

void acquire_specific(int32_t id, IALG_Handle alg, uint32_t* reload, uint32_t* configurationId,
                      IRES_VXACC2_Handle h) {
    intptr_t key = enter();
    // Checked again after every wake-up, because another task may take the accelerator between the
    // post and the return into the gate. The gate is left before the wait, or the holder could not
    // enter it to release.
    while (g_state.owner[id] != VXACC2_FREE) {
        TR(FC_CAT_2, "[+2] _acquireSpecific> Resource %d not available, pending on it", (int)id);
        leave(key);
        Thalos_SemaphorePend(g_waitSem[id], THALOS_WAIT_FOREVER);
        // Passes the wake-up on to tasks in acquire_any, which then look again. Surplus posts cost
        // them only another turn of their loop.
        Thalos_SemaphorePost(g_waitSem[g_state.numResources]);
        key = enter();
    }
    grant(id, alg, reload, configurationId, h, "_acquireSpecific");
    leave(key);
    TR(FC_CAT_EXIT, "[+X] _acquireSpecific> Exit");
}

int32_t acquire_any(IALG_Handle alg, uint32_t* reload, uint32_t* configurationId, IRES_VXACC2_Handle h) {
    // Searches from the cheapest hand-over to the dearest: the accelerator this algorithm used
    // last, then one last used by the same implementation, then the lowest free number. That gives
    // reload 0, 1 or 2 when nothing closer was found earlier.
    for (;;) {
        intptr_t key = enter();
        int32_t n = g_state.numResources;
        int32_t found = -1;
        // A shortcut only: zero skips the search, but a count above zero proves nothing, since
        // reserve() does not lower it. The owner entries decide.
        if (g_state.numFree != 0) {
            TR(FC_CAT_2, "[+2] _acquireAny> Trying to grab the resource last used");
            // A late handle that never held an accelerator has id -1, so the range test must come
            // before the id is used as an index.
            if (h->id >= 0 && h->id < n && g_state.owner[h->id] == VXACC2_FREE && g_state.lastUser[h->id] == alg)
                found = h->id;
            if (found < 0) {
                TR(FC_CAT_2, "[+2] _acquireAny> Trying to grab the resource last used by an alg of same type");
                void* impl = implementation_of(alg);
                for (int32_t i = 0; i < n && found < 0; i++)
                    if (g_state.owner[i] == VXACC2_FREE && g_state.lastUser[i] != VXACC2_NO_ALG && impl != nullptr &&
                        implementation_of(g_state.lastUser[i]) == impl)
                        found = i;
            }
            if (found < 0) {
                TR(FC_CAT_2, "[+2] _acquireAny> Trying to grab any free resource");
                for (int32_t i = 0; i < n && found < 0; i++)
                    if (g_state.owner[i] == VXACC2_FREE) found = i;
            }
        }
        if (found >= 0) {
            TR(FC_CAT_2, "[+2] _acquireAny> Found %d", (int)found);
            // Granted in the same stay under the gate as the search, so no other task can take the
            // accelerator found.
            grant(found, alg, reload, configurationId, h, "_acquireAny");
            leave(key);
            TR(FC_CAT_EXIT, "[+X] _acquireAny> Exit (resId=%d)", (int)found);
            return found;
        }
        TR(FC_CAT_2, "[+2] _acquireAny> Resources not available, pending on them");
        leave(key);
        // Uses the count copied while the gate was held. Waking up promises nothing, so the search
        // starts afresh.
        Thalos_SemaphorePend(g_waitSem[n], THALOS_WAIT_FOREVER);
    }
}

void release_specific(int32_t id, IRES_VXACC2_Handle h) {
    intptr_t key = enter();
    // Marked free before the posts, so a woken task finds it so. lastUser stays, which lets the
    // same algorithm return with reload 0.
    g_state.owner[id] = VXACC2_FREE;
    g_state.numFree++;
    g_state.lastHandle[id] = h;
    int32_t n = g_state.numResources;
    leave(key);
    // Two posts for one release, because waiters for this accelerator and waiters for any of them
    // pend on different semaphores.
    Thalos_SemaphorePost(g_waitSem[id]);
    Thalos_SemaphorePost(g_waitSem[n]);
    TR(FC_CAT_EXIT, "[+X] _releaseSpecific> Exit ");
}

} // namespace

extern "C" {

IRESMAN_Fxns IRESMAN_VXACC2 = {
    IRESMAN_VXACC2_getProtocolName, IRESMAN_VXACC2_getProtocolRevision, IRESMAN_VXACC2_init,
    IRESMAN_VXACC2_exit,            IRESMAN_VXACC2_getHandles,          IRESMAN_VXACC2_freeHandles,
};

const char* IRESMAN_VXACC2_getProtocolName(void) { return IRES_VXACC2_PROTOCOL.getName(); }
IRES_ProtocolRevision* IRESMAN_VXACC2_getProtocolRevision(void) { return IRES_VXACC2_PROTOCOL.getRevision(); }

IRESMAN_Fxns* IRESMAN_VXACC2_getFxns(void) { return &IRESMAN_VXACC2; }
IRESMAN_Params* IRESMAN_VXACC2_getParams(void) {
    g_params.size = sizeof(IRESMAN_Params);
    return &g_params;
}

IRES_Status IRESMAN_VXACC2_init(IRESMAN_Params* initArgs) {
    (void)FCSettings_registerModule(&g_trace, "vk.sdo.fc.ires.vxacc2");
    TR(FC_CAT_ENTER, "[+E] IRESMAN_VXACC2_init> Enter (initArgs=0x%x)", (unsigned)(uintptr_t)initArgs);
    // A second init changes nothing: resetting the state here would drop reservations still in
    // use.
    if (g_initialized) {
        TR(FC_CAT_EXIT, "[+X] IRESMAN_VXACC2_init> Exit (status=IRES_EEXISTS)");
        return IRES_EEXISTS;
    }
    if (initArgs == nullptr) return IRES_EFAIL;
    int32_t n = n_configured();
    // getHandles and freeHandles call both functions without a null check, so the caller has to
    // fill them in; the block from getParams starts with nulls.
    g_allocFxn = initArgs->allocFxn;
    g_freeFxn = initArgs->freeFxn;
    // Left over from an init that failed later on, the gate is used again instead of being made
    // twice.
    if (g_gate == nullptr) g_gate = OsalSupport_createGate(VXACC2_GATE_KEY);
    if (g_gate == nullptr) {
        TR(FC_CAT_7, "[+7] IRESMAN_VXACC2_init> Could not create gate");
        return IRES_EFAIL;
    }
    intptr_t outer = enter();
    intptr_t inner = enter();
    g_state.users = 0;
    // Clears the whole array, not just the configured part. The markers matter: an owner of 0
    // would read as scratch group 0, and a null lastUser would not count as "nobody" in grant().
    for (int i = 0; i < VXACC2_MAX_RESOURCES; i++) {
        g_state.owner[i] = VXACC2_FREE;
        g_state.shareCount[i] = 0;
        g_state.grantAlg[i] = VXACC2_NO_ALG;
        g_state.lastUser[i] = VXACC2_NO_ALG;
        g_state.lastHandle[i] = nullptr;
        g_state.lastConfigurationId[i] = 0;
    }
    // The bound is inclusive, giving n + 1 semaphores: one per accelerator and the shared one.
    // They start at 0, so a wait blocks until a release posts.
    for (int i = 0; i <= n; i++)
        if (g_waitSem[i] == nullptr) g_waitSem[i] = Thalos_SemaphoreCreate(0, Thalos_SemMode_COUNTING);
    g_state.numFree = n;
    leave(inner);
    g_state.users = 1;
    g_state.numResources = n;
    leave(outer);
    // On failure the manager stays uninitialised, and a later init runs through again with the
    // gate and semaphores already made.
    if (!IRESMAN_VXACC2_bindCompletion(n)) return IRES_EFAIL;
    g_initialized = true;
    TR(FC_CAT_EXIT, "[+X] IRESMAN_VXACC2_init> Exit (status=IRES_OK)");
    return IRES_OK;
}

IRES_Status IRESMAN_VXACC2_exit(void) {
    if (!g_initialized) {
        TR(FC_CAT_EXIT, "[+X] IRESMAN_VXACC2_exit> Exit (status=IRES_ENOINIT)");
        return IRES_ENOINIT;
    }
    // Cleared first, so getHandles and freeHandles refuse from here on instead of entering a gate
    // about to be deleted.
    g_initialized = false;
    intptr_t key = enter();
    if (--g_state.users <= 0) {
        g_state.users = 0;
        for (auto& s : g_waitSem) Thalos_SemaphoreDelete(&s);
    }
    leave(key);
    // Deleted only after leave(), which still needs it.
    Thalos_KeyedGateDelete(&g_gate);
    return IRES_OK;
}

IRES_Handle IRESMAN_VXACC2_getHandles(IALG_Handle alg, IRES_ProtocolArgs* protocolArgs, int32_t scratchGroupId,
                                      IRES_Status* status) {
    if (!g_initialized) {
        *status = IRES_ENORESOURCE;
        TR(FC_CAT_7, "[+7] IRESMAN_VXACC2_getHandles> RMAN register for VXACC2 resourcenot happened successfully. Please call RMAN_register before trying to assign or release resources");
        return nullptr;
    }
    int32_t n = g_state.numResources;
    if (n == 0) {
        *status = IRES_ENORESOURCE;
        TR(FC_CAT_7, "[+7] IRESMAN_VXACC2_getHandles> Trying to request VXACC2 resourceon a device with 0 VXACC2 resources. Check device configuration.");
        return nullptr;
    }
    if (protocolArgs == nullptr) {
        *status = IRES_EFAIL;
        return nullptr;
    }
    auto* args = reinterpret_cast<IRES_VXACC2_ProtocolArgs*>(protocolArgs);
    // Group -1 keeps a persistent request out of sharing, whatever scratch group the caller
    // passes.
    int32_t group = args->mode == IRES_PERSISTENT ? -1 : scratchGroupId;
    int32_t chosen = -1;
    uint16_t late = 0;
    // Nothing is reserved for a late handle, and chosen stays -1. The mode alone is enough: with
    // IRES_LATEACQUIRE and id 0 the handle later waits for accelerator 0, while -1 or -2 takes
    // any.
    if (args->id == VXACC2_ID_LATE_ACQUIRE || args->mode == IRES_LATEACQUIRE) {
        TR(FC_CAT_4, "[+4] IRESMAN_VXACC2_getHandles> Late acquire requested");
        late = 1;
    } else if (args->id == VXACC2_ID_ANY) {
        TR(FC_CAT_4, "[+4] IRESMAN_VXACC2_getHandles> ANY Resource requested");
        // Takes the lowest number that reserve() grants, which may be one the scratch group
        // already shares. It does not wait: if all are refused the request fails.
        for (int32_t i = 0; i < n && chosen < 0; i++) {
            intptr_t key = enter();
            if (reserve(i, alg, group)) chosen = i;
            leave(key);
        }
        if (chosen < 0) {
            *status = IRES_ENORESOURCE;
            TR(FC_CAT_7, "[+7] IRESMAN_VXACC2_getHandles> Error obtaining free VXACC2 resource.");
            return nullptr;
        }
    } else {
        if (args->id < 0 || args->id >= n) {
            TR(FC_CAT_7, "[+7] IRESMAN_VXACC2_getHandles> Did not recognize VXACC2 resource request: %d, num vxacc2 resource: %d",
               (int)args->id, (int)n);
            *status = IRES_ENORESOURCE;
            return nullptr;
        }
        intptr_t key = enter();
        if (reserve(args->id, alg, group)) chosen = args->id;
        leave(key);
        if (chosen < 0) {
            TR(FC_CAT_7, "[+7] IRESMAN_VXACC2_getHandles> Error obtaining VXACC2resource.");
            *status = IRES_ENORESOURCE;
            return nullptr;
        }
    }
    IALG_MemRec cr = {sizeof(IRES_VXACC2_ConstructArgs), 4, IALG_EXTERNAL, IALG_PERSIST, nullptr};
    if (!g_allocFxn(&cr, 1)) {
        *status = IRES_ENOMEM;
        TR(FC_CAT_7, "[+7] IRESMAN_VXACC2_getHandles> Error allocating memory for constructing handle of size 0x%x, alignment 0x%x, space IALG_EXTERNAL, attrs IALG_PERSIST",
           (unsigned)cr.size, (unsigned)cr.alignment);
        // Undoes the reservation, which would otherwise outlive a handle that was never made. Late
        // requests have chosen -1 and nothing to undo.
        if (chosen >= 0) unreserve(chosen);
        return nullptr;
    }
    auto* ca = static_cast<IRES_VXACC2_ConstructArgs*>(cr.base);
    ca->size = sizeof(IRES_VXACC2_ConstructArgs);
    ca->id = chosen;
    ca->persistent = late == 0 && group == -1 ? 1 : 0;
    ca->lateAcquire = late;
    ca->scratchGroupId = group;
    // Keeps the number asked for apart from the one granted, since JITacquire later chooses
    // between any and a specific accelerator by it.
    ca->requestedId = args->id;
    // Room for one record, matching getNumMemRecs, which returns 1; a protocol with more records
    // needs a larger array here and in freeHandles.
    IALG_MemRec recs[1];
    IRES_VXACC2_PROTOCOL.getMemRecs(nullptr, protocolArgs, recs);
    int32_t nrecs = IRES_VXACC2_PROTOCOL.getNumMemRecs(protocolArgs);
    if (!g_allocFxn(recs, nrecs)) {
        *status = IRES_ENOMEM;
        TR(FC_CAT_7, "[+7] IRESMAN_VXACC2_getHandles> Error allocating memory for constructing handle of size 0x%x, alignment 0x%x, space IALG_EXTERNAL, attrs IALG_PERSIST",
           (unsigned)recs[0].size, (unsigned)recs[0].alignment);
        g_freeFxn(&cr, 1);
        if (chosen >= 0) unreserve(chosen);
        return nullptr;
    }
    IRES_Status st = IRES_OK;
    IRES_Handle h = IRES_VXACC2_PROTOCOL.constructHandle(protocolArgs, recs, ca, &st);
    // The construct arguments are needed only while the handle is built, so they go back whether
    // that worked or not.
    g_freeFxn(&cr, 1);
    if (st != IRES_OK) {
        TR(FC_CAT_7, "[+7] IRESMAN_VXACC2_getHandles> Error freeing memory ");
        g_freeFxn(recs, nrecs);
        if (chosen >= 0) unreserve(chosen);
        *status = st;
        return nullptr;
    }
    *status = IRES_OK;
    return h;
}

IRES_Status IRESMAN_VXACC2_freeHandles(IALG_Handle alg, IRES_Handle handle, IRES_ProtocolArgs* protocolArgs,
                                       int32_t) {
    if (!g_initialized) {
        TR(FC_CAT_7, "[+7] IRESMAN_VXACC2_freeHandles>RMAN register for VXACC2 resourcenot happened successfully. Please call RMAN_register before trying to assign or release resources");
        return IRES_ENORESOURCE;
    }
    auto* h = reinterpret_cast<IRES_VXACC2_Handle>(handle);
    if (h == nullptr) return IRES_EFAIL;
    if (h->lateAcquire) {
        intptr_t key = enter();
        for (int i = 0; i < VXACC2_MAX_RESOURCES; i++) {
            // Forgets the algorithm as last user. Otherwise a later grant would call
            // deactivateResource on an instance that is gone, or give reload 0 to a new one at the
            // same address.
            if (g_state.lastUser[i] == alg) {
                g_state.lastUser[i] = VXACC2_NO_ALG;
                g_state.lastHandle[i] = nullptr;
                break;
            }
        }
        leave(key);
    } else {
        // A handle whose accelerator is already free is refused before its memory is touched.
        if (h->id < 0 || h->id >= g_state.numResources || g_state.owner[h->id] == VXACC2_FREE) {
            TR(FC_CAT_7, "[+7] IRESMAN_VXACC2_freeHandles> Error freeing VXACC2 resource. Resource already free");
            return IRES_ENORESOURCE;
        }
        unreserve(h->id);
    }
    IALG_MemRec recs[1];
    IRES_VXACC2_PROTOCOL.getMemRecs(handle, protocolArgs, recs);
    // getMemRecs describes the record with a null base. The handle itself is that memory, so its
    // address is put in before the free.
    recs[0].base = handle;
    IRES_VXACC2_PROTOCOL.destructHandle(handle);
    g_freeFxn(recs, IRES_VXACC2_PROTOCOL.getNumMemRecs(protocolArgs));
    return IRES_OK;
}

// ---- just-in-time acquisition ---------------------------------------------------------

void IRESMAN_VXACC2_JITacquire(IALG_Handle alg, IRES_VXACC2_Handle h, IRES_YieldContext* yieldCtxt, uint32_t* reload,
                               uint32_t* configurationId) {
    if (configurationId != nullptr)
        TR(FC_CAT_ENTER, "[+E] IRESMAN_VXACC2_JITacquire> Enter (algHandle=0x%x, vxaccHandle=0x%x, yieldCtxt=0x%x, configurationId=%d)",
           (unsigned)(uintptr_t)alg, (unsigned)(uintptr_t)h, (unsigned)(uintptr_t)yieldCtxt, (int)*configurationId);
    else
        TR(FC_CAT_ENTER, "[+E] IRESMAN_VXACC2_JITacquire> Enter (algHandle=0x%x, vxaccHandle=0x%x, yieldCtxt=0x%x, configurationId=NULL)",
           (unsigned)(uintptr_t)alg, (unsigned)(uintptr_t)h, (unsigned)(uintptr_t)yieldCtxt);
    const IRESMAN_VXACC2_Config& cfg = IRESMAN_VXACC2_CONFIG;
    IRES_YieldArgs yargs = cfg.getYieldArgs ? cfg.getYieldArgs(h->scratchGroupId) : nullptr;
    TR(FC_CAT_4, "[+4] IRESMAN_VXACC2_JITacquire> Alg 0x%x: Obtained yield arguments", (unsigned)(uintptr_t)alg);
    // A handle reserved up front already has its accelerator; reload and configurationId are left
    // untouched.
    if (!h->lateAcquire) return;
    bool any = h->requestedId == VXACC2_ID_LATE_ACQUIRE || h->requestedId == VXACC2_ID_ANY;
    // Both callbacks or neither: giving up the context without a way to take it back would leave
    // the codec running without it.
    bool yield = cfg.contextRelease != nullptr && cfg.contextAcquire != nullptr;
    if (yield) {
        TR(FC_CAT_4, "[+4] IRESMAN_VXACC2_JITacquire> Alg 0x%x Yielding lock/context to same/higher priority alg.",
           (unsigned)(uintptr_t)alg);
        // Given up before a wait that has no time limit, so an algorithm that needs this context
        // can run on and release the accelerator.
        cfg.contextRelease(IRES_ALL, yieldCtxt, yargs);
    }
    int32_t id;
    if (any) {
        TR(FC_CAT_4, "[+4] IRESMAN_VXACC2_JITacquire> Alg 0x%x Late acquire requested ", (unsigned)(uintptr_t)alg);
        id = acquire_any(alg, reload, configurationId, h);
    } else {
        TR(FC_CAT_4, "[+4] IRESMAN_VXACC2_JITacquire> Alg 0x%x Trying to acquire MVXHD %d", (unsigned)(uintptr_t)alg,
           (int)h->requestedId);
        id = h->requestedId;
        acquire_specific(id, alg, reload, configurationId, h);
    }
    if (yield) {
        if (any)
            TR(FC_CAT_4, "[+4] IRESMAN_VXACC2_JITacquire> Alg 0x%x Re-acquiring scratch group lock/context",
               (unsigned)(uintptr_t)alg);
        else
            TR(FC_CAT_4, "[+4] IRESMAN_VXACC2_JITacquire> Alg 0x%x Re-acquiring lock/context ", (unsigned)(uintptr_t)alg);
        // Taken back only once the accelerator is held, with the same yield arguments as the
        // release.
        cfg.contextAcquire(IRES_ALL, yieldCtxt, yargs);
    }
    TR(FC_CAT_4, "[+4] IRESMAN_VXACC2_JITacquire> Alg 0x%x Acquired MVXHD %d", (unsigned)(uintptr_t)alg, (int)id);
    TR(FC_CAT_EXIT, "[+X] IRESMAN_VXACC2_JITacquire> Exit (reloadVXACC=%d, configurationId=%d)", (int)*reload,
       configurationId ? (int)*configurationId : 0);
}

void IRESMAN_VXACC2_JITrelease(IALG_Handle alg, IRES_VXACC2_Handle h) {
    TR(FC_CAT_4, "[+4] IRESMAN_VXACC2_JITrelease> Alg 0x%x Releasing MVXHD %d", (unsigned)(uintptr_t)alg, (int)h->id);
    // A handle that holds no accelerator has nothing to give back; neither
    // has one whose accelerator is not held just in time (a second release).
    if (h->id < 0 || h->id >= g_state.numResources || g_state.owner[h->id] != VXACC2_JIT_OWNER) return;
    // h->id keeps its value after the release, so the next acquire_any or JITreacquire can try the
    // same accelerator first.
    release_specific(h->id, h);
    TR(FC_CAT_4, "[+4] IRESMAN_VXACC2_JITrelease> Alg 0x%x Released MVXHD %d", (unsigned)(uintptr_t)alg, (int)h->id);
}

uint32_t IRESMAN_VXACC2_JITreacquire(IALG_Handle alg, IRES_VXACC2_Handle h) {
    int32_t id = h->id;
    TR(FC_CAT_4, "[+4] IRESMAN_VXACC2_JITreacquire> Last resource used by algHandle 0x%x %d", (unsigned)(uintptr_t)alg,
       (int)id);
    uint32_t result = 0;
    if (id >= 0 && id < g_state.numResources) {
        intptr_t key = enter();
        // Works only while this algorithm is still the last user, so its context has not been
        // replaced. It does not wait or run callbacks; on 0 the codec has to go through acquire.
        if (g_state.lastUser[id] == alg && (g_state.owner[id] == VXACC2_FREE || g_state.owner[id] == VXACC2_JIT_OWNER)) {
            // numFree is kept exact: the release that follows adds it back.
            if (g_state.owner[id] == VXACC2_FREE) g_state.numFree--;
            g_state.owner[id] = VXACC2_JIT_OWNER;
            result = 1;
            TR(FC_CAT_4, "[+4] _acquireAny> Resource %d active", (int)id);
        }
        leave(key);
        if (result) set_addresses(h, id);
    }
    TR(FC_CAT_EXIT, "[+X] IRESMAN_VXACC2_JITreacquire> Exit (status=0x%x)", (unsigned)result);
    return result;
}

const IRESMAN_VXACC2_State* _IRESMAN_VXACC2_state(void) { return &g_state; }

void IRESMAN_VXACC2_reset_P(void) {
    g_trace.id = -1;
    g_initialized = false;
    g_gate = nullptr;
    g_allocFxn = nullptr;
    g_freeFxn = nullptr;
    // Dropped without deleting, as these pointers belong to an earlier board's kernel.
    for (auto& s : g_waitSem) s = nullptr;
    // All zero is not a usable state, since 0 is not VXACC2_FREE; init has to write the markers
    // before anything is granted.
    std::memset(&g_state, 0, sizeof g_state);
    IRESMAN_VXACC2_unbindCompletion_P();
}

} // extern "C"
