// The algorithm resource manager.
//
// The registry is bounded (RMAN_REGISTRY_CAPACITY managers) and so is the
// algorithm table (RMAN_ALG_TABLE_SIZE instances): a registration or an
// assignment beyond them is refused with IRES_ENORESOURCE and changes
// nothing. The algorithm table is written under RMAN's gate; the
// accelerator manager reads it without (RMAN_getAlgIresFxns).
#include <cstring>

#include "fcsettings.h"
#include "iresman_nullres.h"
#include "osalsupport.h"
#include "rman_priv.h"

namespace {

// One algorithm instance that holds a grant, with the function table it was granted through.
// Readers test used before alg, so an entry whose used is 0 counts as free whatever its other
// fields hold.
struct AlgEntry {
    IALG_Handle alg;
    IRES_Fxns* resFxns;
    uint16_t used;
};

FC_TraceModule g_trace = {-1};
// Counts RMAN_init calls not yet matched by RMAN_exit; the first call builds the manager and the
// last exit takes it down.
int16_t g_initCount = 0;
// Opens or closes the public operations: anything but IRES_OK makes them answer IRES_ENOINIT
// before they touch the gate. RMAN_getAlgIresFxns goes by the table pointer instead.
IRES_Status g_initStatus = IRES_ENOINIT;
Thalos_KeyedGate* g_gate = nullptr;

// Slots below g_tableIndex have been used at some time and may be NULL after an unregistration, so
// each scan has to skip NULL entries. At most one entry exists for a protocol name and major
// revision.
IRESMAN_Fxns* g_registry[RMAN_REGISTRY_CAPACITY];
uint16_t g_capacity = 0;
// One past the highest slot handed out so far. It does not drop when a manager is unregistered, so
// it bounds the scans but does not count the managers.
int16_t g_tableIndex = 0;
// Slots emptied by RMAN_unregister, taken again last in, first out; g_freeTop is the index of the
// top entry, -1 when there is none.
int16_t g_freeStack[RMAN_REGISTRY_CAPACITY];
int16_t g_freeTop = -1;

AlgEntry* g_algTable = nullptr;
// Highest table index the scans have to visit, -1 for an empty table. Entries at or below it may
// be unused.
int32_t g_algHighest = -1;

// Kept at file scope because the null resource's manager receives a pointer to it, which stays
// valid after RMAN_init returns.
IRESMAN_Params g_nullArgs;

#define TR(cat, ...) FC_TRACE(&g_trace, cat, __VA_ARGS__)

// Needs g_gate, so callers come here only after g_initStatus was found to be IRES_OK. The key
// returned must reach leave() on each way out, early returns included.
intptr_t enter() { return Thalos_GateEnter(&g_gate->gate); }
void leave(intptr_t key) { Thalos_GateLeave(&g_gate->gate, key); }

// Asks the configured allocator for one persistent external block through a single memory record,
// whose base the allocator fills in. Gives NULL when the allocator reports failure.
void* rman_alloc(uint32_t size) {
    IALG_MemRec rec = {size, 0, IALG_EXTERNAL, IALG_PERSIST, nullptr};
    return RMAN_PARAMS.allocFxn(&rec, 1) ? rec.base : nullptr;
}

// Rebuilds the record that rman_alloc used, so size must be the size that was asked for there. A
// NULL base is ignored.
void rman_free(void* base, uint32_t size) {
    if (base == nullptr) return;
    IALG_MemRec rec = {size, 0, IALG_EXTERNAL, IALG_PERSIST, base};
    RMAN_PARAMS.freeFxn(&rec, 1);
}

// The registered manager of a protocol name and major revision (under the
// gate), or NULL.
IRESMAN_Fxns* find_manager(const char* name, const IRES_ProtocolRevision* rev) {
    // The gate covers the search alone and is left before the manager is returned; callers enter
    // it again around their call into that manager. Minor and patch revisions play no part: a
    // request for 1.0 is met by a manager of 1.3, but not by one of 2.0.
    IRESMAN_Fxns* found = nullptr;
    intptr_t key = enter();
    for (int i = 0; i < g_tableIndex && found == nullptr; i++) {
        IRESMAN_Fxns* m = g_registry[i];
        if (m == nullptr) continue;
        if (std::strcmp(m->getProtocolName(), name) == 0 && m->getProtocolRevision()->major == rev->major) found = m;
    }
    leave(key);
    return found;
}

// Clearing the pointer and the highest index together makes RMAN_getAlgIresFxns answer NULL from
// then on, and makes a second call do nothing.
void free_alg_table() {
    if (g_algTable == nullptr) return;
    Thalos_MemFree(OsalSupport_systemHeap(), g_algTable, RMAN_ALG_TABLE_SIZE * sizeof(AlgEntry));
    g_algTable = nullptr;
    g_algHighest = -1;
}

// Adds alg's record under the gate: IRES_EFAIL when alg has one already,
// IRES_ENORESOURCE when the table is full.
IRES_Status record_add(IALG_Handle alg, IRES_Fxns* resFxns) {
    // One pass looks for both a duplicate and the lowest unused entry. It has to run to the end
    // even after a free entry turns up, since alg's own record may lie above it.
    IRES_Status st = IRES_OK;
    intptr_t key = enter();
    int32_t freeSlot = -1;
    for (int32_t i = 0; i <= g_algHighest; i++) {
        if (g_algTable[i].used && g_algTable[i].alg == alg) st = IRES_EFAIL;
        else if (!g_algTable[i].used && freeSlot < 0) freeSlot = i;
    }
    if (st == IRES_OK && freeSlot < 0) {
        // The table grows only when there is no hole to fill. With entries 0 to 31 in use
        // g_algHighest is 31, 31 + 1 is not below 32, and the request is refused.
        if (g_algHighest + 1 < RMAN_ALG_TABLE_SIZE) freeSlot = ++g_algHighest;
        else st = IRES_ENORESOURCE;
    }
    if (st == IRES_OK) g_algTable[freeSlot] = {alg, resFxns, 1};
    leave(key);
    return st;
}

// Both alg and resFxns must match, so an instance's record cannot be removed through another
// function table. False means there was no such record.
bool record_remove(IALG_Handle alg, IRES_Fxns* resFxns) {
    bool found = false;
    intptr_t key = enter();
    for (int32_t i = 0; i <= g_algHighest; i++) {
        AlgEntry& e = g_algTable[i];
        if (e.used && e.alg == alg && e.resFxns == resFxns) {
            e = {nullptr, nullptr, 0};
            // Steps down by one entry even if the one below is unused too. With 0, 1 and 2 in use,
            // removing 1 leaves the highest index at 2 and removing 2 then makes it 1, an unused
            // entry that record_add fills next.
            if (i == g_algHighest) g_algHighest--;
            found = true;
            break;
        }
    }
    leave(key);
    return found;
}

} // namespace

extern "C" {

// Builds the gate, the registry and the algorithm table, in that order. Each stage before the
// table runs only while g_initStatus is still IRES_OK, so the first failure is the one returned.
IRES_Status RMAN_init(void) {
    (void)FCSettings_registerModule(&g_trace, "vk.sdo.fc.rman");
    // The count goes up before anything is tried, so a failed first call holds its count as well.
    // RMAN_exit has to follow it before another call builds the manager anew.
    if (g_initCount++ != 0) {
        TR(FC_CAT_ENTER, "[+E] RMAN_init> Enter ");
        TR(FC_CAT_EXIT, "[+X] RMAN_init> Exit (status=IRES_OK)");
        return IRES_OK;
    }
    TR(FC_CAT_ENTER, "[+E] RMAN_init> Enter ");
    if (RMAN_PARAMS.allocFxn == nullptr || RMAN_PARAMS.freeFxn == nullptr) {
        TR(FC_CAT_7, "[+7] RMAN_init> RMAN_PARAMS not configured with allocFxn and freeFxn functions");
        g_initStatus = IRES_ENOMEM;
    } else {
        // Set before the work is finished because RMAN_register, called below, refuses to run
        // under any other status.
        g_initStatus = IRES_OK;
    }
    if (g_initStatus == IRES_OK) {
        g_gate = OsalSupport_createGate(RMAN_GATE_KEY);
        if (g_gate == nullptr) {
            TR(FC_CAT_7, "[+7] RMAN_init> Failed to create IPC gate, key = 0x%x\n", (unsigned)RMAN_GATE_KEY);
            g_initStatus = IRES_ENOMEM;
        }
    }
    if (g_initStatus == IRES_OK) {
        g_capacity = RMAN_REGISTRY_CAPACITY;
        // An earlier start may have left managers in the registry, since RMAN_exit does not empty
        // the slots; they are dropped here before the first registration.
        for (int i = 0; i < RMAN_REGISTRY_CAPACITY; i++) {
            g_registry[i] = nullptr;
            g_freeStack[i] = 0;
        }
        g_tableIndex = 0;
        g_freeTop = -1;
        g_nullArgs = {sizeof(IRESMAN_Params), RMAN_PARAMS.allocFxn, RMAN_PARAMS.freeFxn};
        // With an empty registry and an empty free stack this registration takes slot 0, ahead of
        // the configured managers.
        g_initStatus = RMAN_register(&IRESMAN_NULLRES, &g_nullArgs);
        if (g_initStatus != IRES_OK)
            TR(FC_CAT_7, "[+7] RMAN_init> Register failed on NULL IRESMAN implementation: %d ", (int)g_initStatus);
    }
    if (g_initStatus == IRES_OK) g_initStatus = RMAN_setupStaticManagers();
    if (g_initStatus == IRES_OK && RMAN_numRegistryEntries > 0) {
        TR(FC_CAT_2, "[+2] RMAN_init> Registering statically added resources");
        for (uint16_t i = 0; i < RMAN_numRegistryEntries; i++) {
            IRES_Status st = RMAN_register(RMAN_registryEntries[i], RMAN_registryResmanArgs[i]);
            if (st != IRES_OK) {
                TR(FC_CAT_7, "[+7] RMAN_init> Register failed on IRESMAN implementation 0x%x, status: %d",
                   (unsigned)(uintptr_t)RMAN_registryEntries[i], (int)st);
                // A manager listed twice ends up here too, as its second registration gives
                // IRES_EEXISTS. Once the status is no longer IRES_OK, RMAN_register would refuse
                // the rest of the list, so the loop stops.
                g_initStatus = st;
                break;
            }
        }
    }
    // The algorithm table, whatever the status (a table left from an
    // earlier failed start is taken again).
    if (g_algTable == nullptr)
        g_algTable = static_cast<AlgEntry*>(Thalos_MemAlloc(OsalSupport_systemHeap(), RMAN_ALG_TABLE_SIZE * sizeof(AlgEntry), 0));
    if (g_algTable != nullptr) {
        // Zeroing marks each entry unused. A table kept from an earlier start may still hold
        // records, and new memory is not taken to be zero.
        std::memset(g_algTable, 0, RMAN_ALG_TABLE_SIZE * sizeof(AlgEntry));
    } else if (g_initStatus == IRES_OK) {
        g_initStatus = IRES_ENOMEM;
    }
    g_algHighest = -1;
    TR(FC_CAT_EXIT, "[+X] RMAN_init> Exit (status=%d)", (int)g_initStatus);
    return g_initStatus;
}

// Only the call that brings the count to zero takes anything down; an exit without a matching init
// gives IRES_ENOINIT and leaves the count at zero.
IRES_Status RMAN_exit(void) {
    if (g_initCount == 0) return IRES_ENOINIT;
    TR(FC_CAT_ENTER, "[+E] RMAN_exit> Enter ");
    if (--g_initCount > 0) {
        TR(FC_CAT_EXIT, "[+X] RMAN_exit> Exit (status=%d)", (int)IRES_OK);
        return IRES_OK;
    }
    if (g_initStatus != IRES_OK) {
        TR(FC_CAT_7, "[+7] RMAN_exit> RMAN_init call didn't happen successfully. RMAN_exit will not unregister any resources.");
        // What the failed start made is given back all the same.
        free_alg_table();
        Thalos_KeyedGateDelete(&g_gate);
        return IRES_ENOINIT;
    }
    IRES_Status status = IRES_OK;
    // The gate is held over the managers' exits and the freeing of the table, so no other task can
    // assign or register in between. It must be left before it is deleted below.
    intptr_t key = enter();
    TR(FC_CAT_EXIT, "[+X] RMAN_exit> tableIndex = %d", (int)g_tableIndex);
    TR(FC_CAT_EXIT, "[+X] RMAN_exit> Unregistering resources");
    for (int i = 0; i < g_tableIndex; i++) {
        IRESMAN_Fxns* m = g_registry[i];
        if (m == nullptr) continue;
        IRES_Status st = m->exit();
        if (st != IRES_OK) {
            TR(FC_CAT_7, "[+7] RMAN_exit> Error unregistering the IRESMAN implementation 0x%x, status = %d",
               (unsigned)(uintptr_t)m, (int)st);
            // One failing manager does not stop the shutdown: the others are still exited, and the
            // caller learns of it only through IRES_EFAIL.
            status = IRES_EFAIL;
        }
    }
    free_alg_table();
    leave(key);
    Thalos_KeyedGateDelete(&g_gate);
    // The gate and the table are gone: until the next first RMAN_init every
    // operation answers IRES_ENOINIT instead of using them.
    g_initStatus = IRES_ENOINIT;
    TR(FC_CAT_EXIT, "[+X] RMAN_exit> Exit (status=%d)", (int)status);
    return status;
}

// Adds a manager, or replaces the registered one of the same name and major revision in its slot.
// A manager of 1.3 takes the slot of another one of 1.2, while one of 2.0 gets a slot of its own.
IRES_Status RMAN_register(IRESMAN_Fxns* resmanFxns, IRESMAN_Params* initArgs) {
    TR(FC_CAT_ENTER, "[+E] RMAN_register> Enter (resmanFxns=0x%x, initArgs=0x%x)", (unsigned)(uintptr_t)resmanFxns,
       (unsigned)(uintptr_t)initArgs);
    if (g_initStatus != IRES_OK) {
        TR(FC_CAT_7, "[+7] RMAN_register> RMAN_init call hasn't happened successfully. Please initialize RMAN before registering resources");
        return IRES_ENOINIT;
    }
    if (resmanFxns == nullptr) return IRES_EFAIL;
    const char* name = resmanFxns->getProtocolName();
    IRES_ProtocolRevision* rev = resmanFxns->getProtocolRevision();
    TR(FC_CAT_4, "[+4] RMAN_register> Registering protocol %s revision (%d.%d.%d)", name, (int)rev->major,
       (int)rev->minor, (int)rev->patch);
    // Held across the old manager's exit and the new one's init. Handles are requested and freed
    // under the same gate, so no other task can reach a manager halfway through a replacement.
    intptr_t key = enter();
    int slot = -1;
    for (int i = 0; i < g_tableIndex; i++) {
        IRESMAN_Fxns* m = g_registry[i];
        if (m == nullptr) continue;
        if (std::strcmp(m->getProtocolName(), name) != 0 || m->getProtocolRevision()->major != rev->major) continue;
        // The very same function table is already registered: it is neither exited nor initialised
        // again, and initArgs is not used.
        if (m == resmanFxns) {
            leave(key);
            TR(FC_CAT_EXIT, "[+X] RMAN_register> Exit (status=IRES_EEXISTS)");
            return IRES_EEXISTS;
        }
        slot = i;
        // The old manager gives up its resources before the new one is initialised, so the two do
        // not hold them at the same time. If this exit fails, the old one stays registered.
        IRES_Status st = m->exit();
        if (st != IRES_OK) {
            leave(key);
            TR(FC_CAT_7, "[+7] RMAN_register> Exit failed onIRESMAN implementation 0x%x, status: %d",
               (unsigned)(uintptr_t)m, (int)st);
            return IRES_EFAIL;
        }
        // No further match can follow, since registration keeps name and major revision unique.
        break;
    }
    // A full registry refuses a new protocol before its manager is initialised.
    if (slot < 0 && g_freeTop < 0 && g_tableIndex >= g_capacity) {
        leave(key);
        TR(FC_CAT_7, "[+7] RMAN_register> Registry full (%d entries), cannot register 0x%x", (int)g_capacity,
           (unsigned)(uintptr_t)resmanFxns);
        return IRES_ENORESOURCE;
    }
    IRES_Status st = resmanFxns->init(initArgs);
    if (st != IRES_OK) {
        leave(key);
        TR(FC_CAT_7, "[+7] RMAN_register> Init failed on IRESMAN implementation 0x%x, status: %d",
           (unsigned)(uintptr_t)resmanFxns, (int)st);
        // Whatever status the manager's init gave, the caller sees IRES_ENORESOURCE; the manager's
        // own status appears in the trace only.
        return IRES_ENORESOURCE;
    }
    // A replacement keeps its slot; otherwise an emptied slot is preferred to a new one. With
    // slots 0 to 3 handed out and slot 2 unregistered, the next new protocol goes into 2 and
    // g_tableIndex stays 4.
    if (slot < 0) slot = g_freeTop < 0 ? g_tableIndex++ : g_freeStack[g_freeTop--];
    g_registry[slot] = resmanFxns;
    leave(key);
    TR(FC_CAT_EXIT, "[+X] RMAN_register> Exit (status=IRES_OK)");
    return IRES_OK;
}

// Finds the manager by protocol name and major revision, not by address, so a different function
// table that reports the same pair removes the registered one.
IRES_Status RMAN_unregister(IRESMAN_Fxns* resmanFxns) {
    if (g_initStatus != IRES_OK) {
        TR(FC_CAT_7, "[+7] RMAN_unregister> RMAN_init call hasn't happened successfully. Please initialize RMAN before calling other RMAN APIs");
        return IRES_ENOINIT;
    }
    if (resmanFxns == nullptr) return IRES_ENOTFOUND;
    const char* name = resmanFxns->getProtocolName();
    int32_t major = resmanFxns->getProtocolRevision()->major;
    intptr_t key = enter();
    int slot = -1;
    for (int i = 0; i < g_tableIndex && slot < 0; i++) {
        IRESMAN_Fxns* m = g_registry[i];
        if (m != nullptr && m->getProtocolRevision()->major == major && std::strncmp(m->getProtocolName(), name, 200) == 0)
            slot = i;
    }
    if (slot < 0) {
        leave(key);
        TR(FC_CAT_7, "[+7] RMAN_unregister> Entry not found in table of registered IRESMAN implementations");
        return IRES_ENOTFOUND;
    }
    // The manager must agree to exit before its slot is emptied; on failure it stays registered
    // and can still be found.
    if (g_registry[slot]->exit() != IRES_OK) {
        leave(key);
        TR(FC_CAT_7, "[+7] RMAN_unregister> Exit failed on IRESMAN implementation 0x%x",
           (unsigned)(uintptr_t)g_registry[slot]);
        return IRES_EFAIL;
    }
    g_registry[slot] = nullptr;
    // The stack cannot overflow: a slot is pushed only when a manager leaves it, and it is popped
    // before it is filled again, so it holds each slot at most once.
    g_freeStack[++g_freeTop] = (int16_t)slot;
    leave(key);
    return IRES_OK;
}

// Collects the instance's descriptors, gets a handle for each from its manager, passes them to the
// algorithm and records the instance. The descriptor array is working memory for this call and is
// freed before returning.
IRES_Status RMAN_assignResources(IALG_Handle alg, IRES_Fxns* resFxns, int32_t scratchGroupId) {
    TR(FC_CAT_ENTER, "[+E] RMAN_assignResources> Enter (alg=0x%x, resFxns=0x%x, scratchGroupId=%d)",
       (unsigned)(uintptr_t)alg, (unsigned)(uintptr_t)resFxns, (int)scratchGroupId);
    if (g_initStatus != IRES_OK) {
        TR(FC_CAT_7, "[+7] RMAN_assignResources> RMAN_init call hasn't happened successfully. Please initialize RMAN before calling any other RMAN API");
        return IRES_ENOINIT;
    }
    if (resFxns == nullptr) return IRES_EALGFXNS;
    int32_t n = resFxns->numResourceDescriptors(alg);
    if (n < 0) return IRES_EALGFXNS;
    // At least one descriptor's room, so that an algorithm without resources
    // still gets a (never read) array.
    uint32_t size = (uint32_t)(n > 0 ? n : 1) * sizeof(IRES_ResourceDescriptor);
    auto* desc = static_cast<IRES_ResourceDescriptor*>(rman_alloc(size));
    if (desc == nullptr) {
        TR(FC_CAT_7, "[+7] RMAN_assignResources> Could not allocate memory size 0x%x in space IALG_EXTERNAL of type IALG_PERSIST",
           (unsigned)size);
        return IRES_ENOMEM;
    }
    IRES_Status status = IRES_OK;
    // Descriptors 0 to granted - 1 hold handles that must go back if a later step fails. It stays
    // 0 when the descriptors could not be read, and then nothing is freed.
    int32_t granted = 0;
    IRES_Status st = resFxns->getResourceDescriptors(alg, desc);
    if (st != IRES_OK) {
        TR(FC_CAT_7, "[+7] RMAN_assignResources> Error obtaining Resource Descriptors [status: %d] from alg 0x%x, IRES interface 0x%x",
           (int)st, (unsigned)(uintptr_t)alg, (unsigned)(uintptr_t)resFxns);
        status = IRES_EALGFXNS;
    }
    for (int32_t i = 0; i < n && status == IRES_OK; i++) {
        if (desc[i].protocolName == nullptr || desc[i].revision == nullptr) {
            TR(FC_CAT_7, "[+7] RMAN_assignResources> Resource protocol and/or version were NULL. Most likely an issue  with the algorithm's getResourceRequestDescriptor implementation.");
            status = IRES_EALGFXNS;
            break;
        }
        IRESMAN_Fxns* m = find_manager(desc[i].protocolName, desc[i].revision);
        if (m == nullptr) {
            TR(FC_CAT_7, "[+7] RMAN_assignResources> Resource protocol %s and version 0x%x didn't match any registered protocol and version",
               desc[i].protocolName, (unsigned)(uintptr_t)desc[i].revision);
            status = IRES_ENOTFOUND;
            break;
        }
        TR(FC_CAT_2, "[+2] RMAN_assignResources> Call getHandle on the IRESMAN implementation 0x%x", (unsigned)(uintptr_t)m);
        // Entered per descriptor rather than around the loop, so other tasks may get or free
        // handles between two requests.
        intptr_t key = enter();
        // The manager writes its result straight into status, so a refusal also ends the loop. If
        // the third of three requests fails, granted is 2 and the handles of descriptors 0 and 1
        // are given back below.
        desc[i].handle = m->getHandles(alg, desc[i].protocolArgs, scratchGroupId, &status);
        leave(key);
        if (status == IRES_OK) granted++;
    }
    if (status == IRES_OK) {
        IRES_YieldFxn yieldFxn = nullptr;
        IRES_YieldArgs yieldArgs = nullptr;
        // The algorithm gets a yield function and its arguments as a pair: if either configuration
        // function is missing, both are passed as NULL.
        if (RMAN_PARAMS.yieldFxn != nullptr && RMAN_PARAMS.yieldArgsFxn != nullptr) {
            yieldFxn = RMAN_PARAMS.yieldFxn;
            yieldArgs = RMAN_PARAMS.yieldArgsFxn(scratchGroupId, RMAN_PARAMS.yieldSamePriority);
        }
        intptr_t key = enter();
        st = resFxns->initResources(alg, desc, yieldFxn, yieldArgs);
        leave(key);
        if (st != IRES_OK) {
            TR(FC_CAT_7, "[+7] RMAN_assignResources> resFxns->initResources() failed [%d]", (int)st);
            // All handles were granted by now, so the clean-up branch below gives back all n of
            // them.
            status = IRES_EALGFXNS;
        }
    }
    if (status == IRES_OK) {
        // Recorded only after the algorithm has accepted its handles, so RMAN_getAlgIresFxns does
        // not report an instance that is still being set up.
        st = record_add(alg, resFxns);
        if (st != IRES_OK) {
            // The algorithm holds this grant now: give all of it back. A
            // second assignment also loses the instance's record.
            RMAN_freeResources(alg, resFxns, scratchGroupId);
            rman_free(desc, size);
            TR(FC_CAT_EXIT, "[+X] RMAN_assignResources> Exit (status=%d)", (int)st);
            return st;
        }
    } else {
        for (int32_t i = 0; i < granted; i++) {
            IRESMAN_Fxns* m = find_manager(desc[i].protocolName, desc[i].revision);
            if (m == nullptr) {
                TR(FC_CAT_7, "[+7] RMAN_assignResources> Could not find IRESMAN matching resource %s version 0x%x",
                   desc[i].protocolName, (unsigned)(uintptr_t)desc[i].revision);
                status = IRES_EFAIL;
                break;
            }
            intptr_t key = enter();
            st = m->freeHandles(alg, desc[i].handle, desc[i].protocolArgs, scratchGroupId);
            leave(key);
            if (st != IRES_OK) {
                TR(FC_CAT_7, "[+7] RMAN_assignResources> Free handle failed [%d] on IRESMAN implementation 0x%x",
                   (int)IRES_EFAIL, (unsigned)(uintptr_t)m);
                status = IRES_EFAIL;
                break;
            }
        }
    }
    rman_free(desc, size);
    TR(FC_CAT_EXIT, "[+X] RMAN_assignResources> Exit (status=%d)", (int)status);
    return status;
}

// Undoes RMAN_assignResources step by step, carrying on after most failures so that as much as
// possible is given back. When several steps fail, the status of the last one is returned.
IRES_Status RMAN_freeResources(IALG_Handle alg, IRES_Fxns* resFxns, int32_t scratchGroupId) {
    TR(FC_CAT_ENTER, "[+E] RMAN_freeResources> Enter (alg=0x%x, resFxns=0x%x, scratchGroupId=%d)",
       (unsigned)(uintptr_t)alg, (unsigned)(uintptr_t)resFxns, (int)scratchGroupId);
    if (g_initStatus != IRES_OK) {
        TR(FC_CAT_7, "[+7] RMAN_freeResources> RMAN_init call hasn't happened successfully. Please initialize RMAN before calling any other RMAN API");
        return IRES_ENOINIT;
    }
    if (resFxns == nullptr) return IRES_EALGFXNS;
    IRES_Status status = IRES_OK;
    int32_t n = (int16_t)resFxns->numResourceDescriptors(alg);
    // A negative count is treated as no resources, so the deinit and the removal of the record
    // still take place.
    if (n < 0) n = 0;
    uint32_t size = (uint32_t)(n > 0 ? n : 1) * sizeof(IRES_ResourceDescriptor);
    auto* desc = static_cast<IRES_ResourceDescriptor*>(rman_alloc(size));
    if (desc == nullptr) {
        TR(FC_CAT_7, "[+7] RMAN_freeResources> Memory allocation failed");
        status = IRES_ENOMEM;
    }
    // The array used for the assignment is long gone, so the algorithm has to supply its
    // descriptors again. The handles freed below are those it writes here or in deinitResources.
    if (status == IRES_OK && resFxns->getResourceDescriptors(alg, desc) != IRES_OK) {
        TR(FC_CAT_7, "[+7] RMAN_freeResources> Error obtaining Resource Descriptors from alg 0x%x with IRES interface 0x%x",
           (unsigned)(uintptr_t)alg, (unsigned)(uintptr_t)resFxns);
        status = IRES_ENORESOURCE;
    }
    if (status == IRES_OK) {
        // Comes before the handles are freed, so that the algorithm lets go of them first. A
        // failure is noted, but its handles are freed all the same.
        if (resFxns->deinitResources(alg, desc) != IRES_OK) {
            TR(FC_CAT_7, "[+7] RMAN_freeResources> De-init failed on alg 0x%x IRES interface 0x%x",
               (unsigned)(uintptr_t)alg, (unsigned)(uintptr_t)resFxns);
            status = IRES_EALGFXNS;
        }
        for (int32_t i = 0; i < n; i++) {
            IRESMAN_Fxns* m = desc[i].protocolName != nullptr && desc[i].revision != nullptr
                                  ? find_manager(desc[i].protocolName, desc[i].revision)
                                  : nullptr;
            if (m == nullptr) {
                TR(FC_CAT_7, "[+7] RMAN_freeResources> IRESMAN handle not found for resource %s version 0x%x",
                   desc[i].protocolName != nullptr ? desc[i].protocolName : "(null)",
                   (unsigned)(uintptr_t)desc[i].revision);
                status = IRES_ENOTFOUND;
                // A descriptor without a registered manager is passed over and the remaining ones
                // are still freed.
                continue;
            }
            intptr_t key = enter();
            IRES_Status st = m->freeHandles(alg, desc[i].handle, desc[i].protocolArgs, scratchGroupId);
            leave(key);
            if (st != IRES_OK) {
                TR(FC_CAT_7, "[+7] RMAN_freeResources> Free handle failed on IRESMAN implementation 0x%x",
                   (unsigned)(uintptr_t)m);
                status = IRES_EFAIL;
            }
        }
    }
    // Done even when the memory or the descriptors could not be had, so the instance does not keep
    // its table entry. A missing record turns the result into IRES_EFAIL, whatever it was before.
    if (!record_remove(alg, resFxns)) status = IRES_EFAIL;
    if (desc != nullptr) rman_free(desc, size);
    TR(FC_CAT_EXIT, "[+X] RMAN_freeResources> Exit (status=%d)", (int)status);
    return status;
}

// Passes straight to the algorithm without taking RMAN's gate. The scratch group is not used, and
// resFxns must not be NULL as it is not checked; the three functions that follow work the same
// way.
IRES_Status RMAN_activateResource(IALG_Handle alg, IRES_Handle h, IRES_Fxns* resFxns, int32_t) {
    if (g_initStatus != IRES_OK) return IRES_ENOINIT;
    return resFxns->activateResource(alg, h);
}

IRES_Status RMAN_activateAllResources(IALG_Handle alg, IRES_Fxns* resFxns, int32_t) {
    if (g_initStatus != IRES_OK) return IRES_ENOINIT;
    return resFxns->activateAllResources(alg);
}

IRES_Status RMAN_deactivateResource(IALG_Handle alg, IRES_Handle h, IRES_Fxns* resFxns, int32_t) {
    if (g_initStatus != IRES_OK) return IRES_ENOINIT;
    return resFxns->deactivateResource(alg, h);
}

IRES_Status RMAN_deactivateAllResources(IALG_Handle alg, IRES_Fxns* resFxns, int32_t) {
    if (g_initStatus != IRES_OK) return IRES_ENOINIT;
    return resFxns->deactivateAllResources(alg);
}

// A linear search over the entries up to g_algHighest. With no table, before the first start or
// after the last exit, the answer is NULL.
IRES_Fxns* RMAN_getAlgIresFxns(IALG_Handle alg) {
    if (g_algTable == nullptr) return nullptr;
    for (int32_t i = 0; i <= g_algHighest; i++)
        if (g_algTable[i].used && g_algTable[i].alg == alg) return g_algTable[i].resFxns;
    return nullptr;
}

Thalos_KeyedGate* _RMAN_gate(void) { return g_gate; }
// The bound for walking the slots with _RMAN_slot, not the number of managers, because emptied
// slots are included.
int32_t _RMAN_tableIndex(void) { return g_tableIndex; }
// NULL stands both for an index outside the registry and for a slot without a manager.
IRESMAN_Fxns* _RMAN_slot(int32_t i) { return i >= 0 && i < RMAN_REGISTRY_CAPACITY ? g_registry[i] : nullptr; }

// Forgets the gate and the table without deleting them, and drops the managers without calling
// their exit. It therefore belongs with a restart of the kernel and the system heap, not in place
// of RMAN_exit.
void RMAN_reset(void) {
    g_trace.id = -1;
    g_initCount = 0;
    g_initStatus = IRES_ENOINIT;
    g_gate = nullptr;
    for (auto& r : g_registry) r = nullptr;
    g_tableIndex = 0;
    g_freeTop = -1;
    g_algTable = nullptr;
    g_algHighest = -1;
}

} // extern "C"
