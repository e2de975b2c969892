// Algorithm instance creation, memory assignment and deletion.
//
// Placement and release of an instance's memory, and the scratch-area
// sizing and search they start, run under the module gate: callers create
// and delete codecs from several component tasks at once, and the areas of
// a group, its reference count and the order search must see one creation
// or deletion at a time.
#include <cstring>

#include "dskt2_priv.h"
#include "fcsettings.h"

extern "C" {

// The id is -1 until _DSKT2_init registers the module with FCSettings, and DSKT2_reset puts -1
// back.
FC_TraceModule _DSKT2_trace = {-1};
// Set as the last step of _DSKT2_init, once the tables and locks exist. Calls that make no sense
// before a first creation, such as DSKT2_freeAlg or DSKT2_getMemRecs, test it and give up while it
// is false.
bool _DSKT2_initialized = false;
Thalos_KeyedGate* _DSKT2_gate = nullptr;
// This array, the two below it and each table of _DSKT2_scratchDescTbl are indexed by scratch
// group id and allocated from the module heap in _DSKT2_init. An id must pass _DSKT2_isGroup
// before it is used as an index, since -1 stands for no group.
IALG_Handle* _DSKT2_activeAlg = nullptr;
IALG_Handle* _DSKT2_lastActiveAlg = nullptr;
int32_t* _DSKT2_scratchShareRefCount = nullptr;
DSKT2_ScratchBufferDesc* _DSKT2_scratchDescTbl[DSKT2_NUM_SHAREDHEAPS] = {};
Thalos_IHeap* _DSKT2_heapTable[DSKT2_NUM_HEAPS] = {};
int _DSKT2_allowExtScratch = 0;

} // extern "C"

namespace {

// Newest instance first. The list is read and changed under the module gate, and the base of a
// node's record 0, which is the instance handle, serves as its key.
DSKT2_MemTabNode* g_memTabList = nullptr;
const DSKT2_AlgAttrs kDefaultAttrs = {nullptr, 0};

#define TR(cat, ...) FC_TRACE(&_DSKT2_trace, cat, __VA_ARGS__)

// The name of the missing object goes to the console only. The halt reason is just the
// "Aborting..." text, so look at the console output to learn which allocation failed.
[[noreturn]] void cannot_allocate(const char* what) {
    Kbx_SystemPrintf("** MPU Exception <can't allocate: %s> **\n", what);
    Kbx_Abort("Aborting...\n");
}

const char* attrs_name(IALG_MemAttrs a) {
    switch (a) {
    case IALG_SCRATCH: return "IALG_SCRATCH";
    case IALG_PERSIST: return "IALG_PERSIST";
    case IALG_WRITEONCE: return "IALG_WRITEONCE";
    default: return "UNDEFINED";
    }
}

// The answer changes its meaning during a creation. Before placement it marks a record that asks
// for internal scratch; after placement it marks one that sits in the group's shared area, because
// a private block turns its record into IALG_PERSIST.
bool internal_scratch(const IALG_MemRec& r) { return r.attrs == IALG_SCRATCH && !IALG_ISEXTERNAL(r.space); }

Thalos_IHeap* module_heap() { return _DSKT2_heapTable[DSKT2_HEAP_MODULE]; }

// The heap a record of `space` goes to: extHeap stands for the heap of
// IALG_ESDATA.
Thalos_IHeap* placement_heap(IALG_MemSpace space, Thalos_IHeap* extHeap) {
    Thalos_IHeap* h = _DSKT2_heapOf(space);
    // Heaps are compared, not spaces, so another space configured onto the heap of IALG_ESDATA is
    // redirected to extHeap as well. Allocation and release both come through here and must pass
    // the same extHeap, or a block would go back to the wrong heap.
    return h == _DSKT2_heapOf(IALG_ESDATA) ? extHeap : h;
}

// Tries a single space. On failure the record keeps its space and attributes, so the caller can go
// on to the next candidate.
bool allocate_in_designated_space(IALG_MemRec* memTab, int32_t i, IALG_MemSpace space, Thalos_IHeap* extHeap) {
    IALG_MemRec& r = memTab[i];
    r.base = _DSKT2_alloc(placement_heap(space, extHeap), r.size, r.alignment);
    if (r.base == nullptr) return false;
    // Release picks the heap from r.space, so it has to name the space that really served the
    // block, not the one the algorithm asked for.
    r.space = space;
    // A block of its own is shared with nobody. Marking it persistent keeps it out of the later
    // _DSKT2_usesInternalScratch test, which decides whether the instance counts as a user of the
    // group's area.
    if (r.attrs == IALG_SCRATCH) r.attrs = IALG_PERSIST;
    return true;
}

bool allocate_in_internal(IALG_MemRec* memTab, int32_t i, Thalos_IHeap* extHeap) {
    static const IALG_MemSpace kOrder[] = {IALG_DARAM0, IALG_DARAM1, IALG_DARAM2, IALG_SARAM, IALG_SARAM2, IALG_SARAM2};
    for (IALG_MemSpace s : kOrder)
        if (allocate_in_designated_space(memTab, i, s, extHeap)) return true;
    return false;
}

// Internal scratch: the group's area, a private block in the record's own
// space, any internal space, then (when allowed) external memory.
bool shared_chain(int32_t scratchId, IALG_MemRec* memTab, int32_t i, Thalos_IHeap* extHeap) {
    IALG_MemRec& r = memTab[i];
    if (_DSKT2_allocateFromSharedScratch(scratchId, &r)) {
        TR(FC_CAT_2, "[+2] _DSKT2_assignInstanceMemory> memTab[%d] allocated in shared scratch", (int)i);
        return true;
    }
    IALG_MemSpace own = r.space;
    if (allocate_in_designated_space(memTab, i, own, extHeap)) {
        TR(FC_CAT_2, "[+2] _DSKT2_assignInstanceMemory> memTab[%d] allocated in persistent memory in Internal memory space:%s Addr=0x%x",
           (int)i, _DSKT2_spaceName(r.space), (unsigned)(uintptr_t)r.base);
        return true;
    }
    if (allocate_in_internal(memTab, i, extHeap)) {
        TR(FC_CAT_2, "[+2] _DSKT2_assignInstanceMemory> memTab[%d] allocated in persistent memory in Internal memory space:%s Addr = 0x%x",
           (int)i, _DSKT2_spaceName(r.space), (unsigned)(uintptr_t)r.base);
        return true;
    }
    // Without _DSKT2_allowExtScratch the creation fails here rather than run the algorithm with
    // its internal scratch in slow external memory.
    if (_DSKT2_allowExtScratch && allocate_in_designated_space(memTab, i, IALG_ESDATA, extHeap)) {
        TR(FC_CAT_2, "[+2] _DSKT2_assignInstanceMemory> memTab[%d] allocated in persistent memory in External memory space:%s Addr=0x%x",
           (int)i, _DSKT2_spaceName(r.space), (unsigned)(uintptr_t)r.base);
        return true;
    }
    return false;
}

// Places one record and leaves its final base, space and attributes in memTab. Only internal
// scratch of a valid group can use the shared area; any other record, including scratch requested
// with id -1, gets a private block through the chain at the end.
bool place_record(int32_t scratchId, IALG_MemRec* memTab, int32_t i, Thalos_IHeap* extHeap) {
    IALG_MemRec& r = memTab[i];
    bool group = _DSKT2_isGroup(scratchId);
    if (group && internal_scratch(r)) {
        // The group setup that runs before the placement loop may have given the record an address
        // in the shared area already. Allocating again would replace that address.
        if (r.base != nullptr && _DSKT2_isSharedScratchAddr(scratchId, r.base)) {
            TR(FC_CAT_2, "[+2] _DSKT2_assignInstanceMemory> memTab[%d] already allocated from Internal Scratch. Addr=0x%x, Attrs=%s",
               (int)i, (unsigned)(uintptr_t)r.base, attrs_name(r.attrs));
            return true;
        }
        switch (r.space) {
        case IALG_DARAM0:
        case IALG_SARAM:
            return shared_chain(scratchId, memTab, i, extHeap);
        case IALG_DARAM1:
        case IALG_DARAM2:
        case IALG_SARAM1:
        case IALG_SARAM2: {
            Thalos_IHeap* h = _DSKT2_heapOf(r.space);
            bool daram = r.space == IALG_DARAM1 || r.space == IALG_DARAM2;
            // The choice depends on which heap backs the space. A DARAM1 record goes to the shared
            // chain if DARAM1 uses the heap of DARAM0 or of SARAM; a SARAM2 record does so only if
            // it uses the heap of SARAM. Otherwise a private block in its own space is tried
            // first.
            if (h == _DSKT2_heapOf(IALG_SARAM) || (daram && h == _DSKT2_heapOf(IALG_DARAM0)))
                return shared_chain(scratchId, memTab, i, extHeap);
            IALG_MemSpace own = r.space;
            if (allocate_in_designated_space(memTab, i, own, extHeap)) {
                TR(FC_CAT_2, "[+2] _DSKT2_assignInstanceMemory> memTab[%d] is allocated in persistent memory space: %s, Addr=0x%x",
                   (int)i, _DSKT2_spaceName(r.space), (unsigned)(uintptr_t)r.base);
                return true;
            }
            TR(FC_CAT_7, "[+7] _DSKT2_assignInstanceMemory> Allocation of persistent memory :%s for memTab[%d] size=0x%x failed",
               _DSKT2_spaceName(own), (int)i, (unsigned)r.size);
            return shared_chain(scratchId, memTab, i, extHeap);
        }
        // Internal scratch in a space not listed above has no placement rule, so the whole
        // creation fails.
        default:
            return false;
        }
    }
    IALG_MemSpace own = r.space;
    // The space the algorithm asked for comes first, then internal memory, then external. The ||
    // chain stops at the first success, so at most one block is allocated for the record.
    if (allocate_in_designated_space(memTab, i, own, extHeap) || allocate_in_internal(memTab, i, extHeap) ||
        allocate_in_designated_space(memTab, i, IALG_ESDATA, extHeap)) {
        TR(FC_CAT_2, "[+2] _DSKT2_assignInstanceMemory> memTab[%d] allocated in persistent memory in Memory space:%s. Addr=0x%x",
           (int)i, _DSKT2_spaceName(r.space), (unsigned)(uintptr_t)r.base);
        return true;
    }
    return false;
}

bool enqueue_memtab(Thalos_IHeap* heap, IALG_MemRec* memTab, uint32_t memTabSize, int32_t numRecs,
                    Thalos_IHeap* extHeap) {
    FC_ASSERT(&_DSKT2_trace, extHeap != nullptr);
    // The node is allocated before the gate is taken, which keeps the gated part down to linking
    // it at the head of the list.
    auto* node = static_cast<DSKT2_MemTabNode*>(_DSKT2_alloc(heap, sizeof(DSKT2_MemTabNode), 0));
    if (node == nullptr) return false;
    node->memTab = memTab;
    node->memTabSize = memTabSize;
    node->numRecs = numRecs;
    node->extHeap = extHeap;
    // Creation calls this after it has left the gate that covered placement, so the list needs its
    // own protection here.
    intptr_t key = _DSKT2_enterGate();
    node->next = g_memTabList;
    g_memTabList = node;
    _DSKT2_leaveGate(key);
    return true;
}

IALG_MemRec* dequeue_memtab(Thalos_IHeap* heap, IALG_Handle alg, uint32_t* memTabSize, int32_t* numRecs,
                            Thalos_IHeap** extHeap) {
    // DSKT2_freeAlg already holds the gate at this point, so the gate must allow nested entry by
    // the same task.
    intptr_t key = _DSKT2_enterGate();
    // pp points at the link that leads to the current node, so taking out the first node and
    // taking out a later one are the same assignment. An unknown handle ends the loop at the final
    // null link and leaves the list unchanged.
    DSKT2_MemTabNode** pp = &g_memTabList;
    while (*pp != nullptr && (*pp)->memTab[0].base != (void*)alg) pp = &(*pp)->next;
    DSKT2_MemTabNode* node = *pp;
    if (node != nullptr) *pp = node->next;
    _DSKT2_leaveGate(key);
    if (node == nullptr) return nullptr;
    IALG_MemRec* memTab = node->memTab;
    *memTabSize = node->memTabSize;
    *numRecs = node->numRecs;
    *extHeap = node->extHeap;
    // Only the node is released. The memTab array passes to the caller, which still needs the
    // records to free the instance and must then free the array with the returned memTabSize.
    _DSKT2_free(heap, node, sizeof(DSKT2_MemTabNode));
    return memTab;
}

} // namespace

extern "C" {

Thalos_IHeap* _DSKT2_heapOf(IALG_MemSpace space) {
    switch (space) {
    case IALG_DARAM0: return _DSKT2_heapTable[DSKT2_HEAP_DARAM0];
    case IALG_DARAM1: return _DSKT2_heapTable[DSKT2_HEAP_DARAM1];
    case IALG_SARAM: return _DSKT2_heapTable[DSKT2_HEAP_SARAM];
    case IALG_SARAM1: return _DSKT2_heapTable[DSKT2_HEAP_SARAM1];
    case IALG_DARAM2: return _DSKT2_heapTable[DSKT2_HEAP_DARAM2];
    case IALG_SARAM2: return _DSKT2_heapTable[DSKT2_HEAP_SARAM2];
    case IALG_IPROG: return _DSKT2_heapTable[DSKT2_HEAP_IPROG];
    case IALG_EPROG: return _DSKT2_heapTable[DSKT2_HEAP_EPROG];
    // IALG_ESDATA, IALG_EXTERNAL and any unknown space value all end up at the external data heap.
    default: return _DSKT2_heapTable[DSKT2_HEAP_ESDATA];
    }
}

const char* _DSKT2_spaceName(IALG_MemSpace space) {
    switch (space) {
    case IALG_DARAM0: return "IALG_DARAM0";
    case IALG_DARAM1: return "IALG_DARAM1";
    case IALG_SARAM: return "IALG_SARAM";
    case IALG_SARAM1: return "IALG_SARAM1";
    case IALG_DARAM2: return "IALG_DARAM2";
    case IALG_SARAM2: return "IALG_SARAM2";
    case IALG_IPROG: return "IALG_IPROG";
    case IALG_ESDATA: return "IALG_ESDATA";
    case IALG_EXTERNAL: return "IALG_EXTERNAL";
    case IALG_EPROG: return "IALG_EPROG";
    default: return "UNDEFINED";
    }
}

// Called at the start of every creation and cheap once the module is up. The heap table has to be
// filled before the gated part, because module_heap() reads it and all the tables below are
// allocated from that heap.
void _DSKT2_init(void) {
    if (_DSKT2_initialized) return;
    (void)FCSettings_registerModule(&_DSKT2_trace, "vk.sdo.fc.dskt2");
    _DSKT2_configHeaps(_DSKT2_heapTable);
    if (_DSKT2_gate == nullptr) {
        // Two first creations may meet here: no task switch until the gate is in place.
        unsigned tkey = Thalos_TaskDisable();
        // Tested again with task switching off: another task may have created the gate between the
        // outer test and Thalos_TaskDisable.
        if (_DSKT2_gate == nullptr) _DSKT2_gate = OsalSupport_createGate(DSKT2_KEY_BASE);
        Thalos_TaskRestore(tkey);
        if (_DSKT2_gate == nullptr) cannot_allocate("_DSKT2_gate");
    }
    intptr_t key = _DSKT2_enterGate();
    // A task that waited at the gate while another finished the setup must leave here, or it would
    // replace the tables that live instances already use.
    if (_DSKT2_initialized) {
        _DSKT2_leaveGate(key);
        return;
    }
    _DSKT2_allowExtScratch = DSKT2_allowExternalScratch;
    Thalos_IHeap* heap = module_heap();
    // Despite the name this is a size in bytes: 20 groups with 4-byte pointers would give 80.
    const uint32_t words = DSKT2_NUM_SCRATCH_GROUPS * sizeof(void*);
    _DSKT2_activeAlg = static_cast<IALG_Handle*>(_DSKT2_alloc(heap, words, 0));
    if (_DSKT2_activeAlg == nullptr) cannot_allocate("_DSKT2_activeAlg");
    _DSKT2_lastActiveAlg = static_cast<IALG_Handle*>(_DSKT2_alloc(heap, words, 0));
    if (_DSKT2_lastActiveAlg == nullptr) cannot_allocate("_DSKT2_lastActiveAlg");
    _DSKT2_scratchShareRefCount =
        static_cast<int32_t*>(_DSKT2_alloc(heap, DSKT2_NUM_SCRATCH_GROUPS * sizeof(int32_t), 0));
    if (_DSKT2_scratchShareRefCount == nullptr) cannot_allocate("_DSKT2_scratchShareRefCount");
    for (int k = 0; k < DSKT2_NUM_SHAREDHEAPS; k++) {
        _DSKT2_scratchDescTbl[k] = static_cast<DSKT2_ScratchBufferDesc*>(
            _DSKT2_alloc(heap, DSKT2_NUM_SCRATCH_GROUPS * sizeof(DSKT2_ScratchBufferDesc), 0));
        if (_DSKT2_scratchDescTbl[k] == nullptr) cannot_allocate("_DSKT2_scratchDescTbl");
    }
    // Table 0 holds the DARAM areas and table 1 the SARAM areas, each group with its own
    // configured size.
    for (int g = 0; g < DSKT2_NUM_SCRATCH_GROUPS; g++) {
        _DSKT2_scratchDescTbl[0][g].configSize = DSKT2_daramScratchSizes[g];
        _DSKT2_scratchDescTbl[1][g].configSize = DSKT2_saramScratchSizes[g];
    }
    DSKT2_initLocks();
    _DSKT2_initialized = true;
    _DSKT2_leaveGate(key);
}

bool _DSKT2_usesInternalScratch(const IALG_MemRec* memTab, int32_t numRecs) {
    for (int32_t i = 0; i < numRecs; i++)
        if (internal_scratch(memTab[i])) return true;
    return false;
}

// Must run under the module gate. Either every record is placed and true is returned, or the
// blocks already allocated are given back and the result is false.
bool _DSKT2_assignInstanceMemory(int32_t scratchId, IALG_MemRec* memTab, int32_t numRecs, Thalos_IHeap* extHeap) {
    bool group = _DSKT2_isGroup(scratchId);
    if (group && _DSKT2_usesInternalScratch(memTab, numRecs)) {
        TR(FC_CAT_2, "[+2] _DSKT2_assignInstanceMemory> Alg requires some Internal Scratch in group %d", (int)scratchId);
        // Has to precede the loop, since place_record looks for the group's area and accepts
        // addresses already assigned in it.
        _DSKT2_initializeAndUseSharedScratch(scratchId, memTab, numRecs);
    }
    for (int32_t i = 0; i < numRecs; i++) {
        if (!place_record(scratchId, memTab, i, extHeap)) {
            TR(FC_CAT_2, "[+2] _DSKT2_assignInstanceMemory> Memory could not be allocated");
            // Passing i limits the release to records 0 to i-1. If record 2 fails, records 0 and 1
            // are freed, and record 2 itself has no block.
            _DSKT2_freeAllocatedMemory(scratchId, memTab, i, extHeap);
            _DSKT2_exitScratch(scratchId);
            return false;
        }
    }
    // Asked a second time on purpose: placement may have turned scratch records into persistent
    // ones. The instance is counted once, however many of its records lie in the shared area.
    if (group && _DSKT2_usesInternalScratch(memTab, numRecs)) {
        TR(FC_CAT_2, "[+2] _DSKT2_assignInstanceMemory> Increment scratch group %d`s reference count", (int)scratchId);
        _DSKT2_incrScratchReferenceCount(scratchId);
    } else if (group) {
        // No record of this instance stayed in the group's area (its scratch
        // records all got private memory): an area that no instance uses is
        // given back now instead of lingering.
        _DSKT2_exitScratch(scratchId);
    }
    return true;
}

bool _DSKT2_freeAllocatedMemory(int32_t scratchMutexId, IALG_MemRec* memTab, int32_t number, Thalos_IHeap* extHeap) {
    for (int32_t i = 0; i < number; i++) {
        IALG_MemRec& r = memTab[i];
        // Addresses in the group's area belong to the group, not to this instance, and other
        // instances may be using them; the area goes back through _DSKT2_exitScratch instead.
        if (r.base == nullptr || _DSKT2_isSharedScratchAddr(scratchMutexId, r.base)) continue;
        _DSKT2_free(placement_heap(r.space, extHeap), r.base, r.size);
    }
    return true;
}

// Undoes a successful _DSKT2_assignInstanceMemory. It needs the same group id: with another one,
// shared addresses would not be recognised and the wrong reference count would drop.
bool _DSKT2_freeInstanceMemory(int32_t scratchMutexId, IALG_MemRec* memTab, int32_t numRecs, Thalos_IHeap* extHeap) {
    bool ok = _DSKT2_freeAllocatedMemory(scratchMutexId, memTab, numRecs, extHeap);
    if (_DSKT2_isGroup(scratchMutexId) && _DSKT2_usesInternalScratch(memTab, numRecs)) {
        // The private blocks are freed first, while the group's area still exists to recognise
        // shared addresses. Then the count drops, and only after that can _DSKT2_exitScratch find
        // the area unused.
        _DSKT2_decrScratchReferenceCount(scratchMutexId);
        _DSKT2_exitScratch(scratchMutexId);
    }
    return ok;
}

// Takes no gate itself. The caller must hold it for as long as it uses the node, because
// DSKT2_freeAlg can unlink and free it at any other time.
DSKT2_MemTabNode* _DSKT2_findNode(IALG_Handle alg) {
    for (DSKT2_MemTabNode* n = g_memTabList; n != nullptr; n = n->next)
        if (n->memTab[0].base == (void*)alg) return n;
    return nullptr;
}

IALG_Handle DSKT2_createAlg(int32_t scratchId, IALG_Fxns* fxns, IALG_Handle parentAlg, IALG_Params* params) {
    return DSKT2_createAlg3(scratchId, fxns, parentAlg, params, nullptr);
}

IALG_Handle DSKT2_createAlgExt(int32_t scratchId, IALG_Fxns* fxns, IALG_Handle parentAlg, IALG_Params* params) {
    DSKT2_AlgAttrs attrs = {nullptr, 1};
    return DSKT2_createAlg3(scratchId, fxns, parentAlg, params, &attrs);
}

IALG_Handle DSKT2_createAlg2(int32_t scratchId, IALG_Fxns* fxns, IALG_Handle parentAlg, IALG_Params* params,
                             Thalos_IHeap* extHeap) {
    FC_ASSERT(&_DSKT2_trace, extHeap != nullptr);
    DSKT2_AlgAttrs attrs = {extHeap, 0};
    return DSKT2_createAlg3(scratchId, fxns, parentAlg, params, &attrs);
}

// The other create calls all end here. Only placement runs under the gate; algAlloc and algInit
// are called outside it, so an algorithm's own code does not hold up other creations. Each failure
// after the memTab allocation has to release what was obtained so far.
IALG_Handle DSKT2_createAlg3(int32_t scratchId, IALG_Fxns* fxns, IALG_Handle parentAlg, IALG_Params* params,
                             DSKT2_AlgAttrs* attrs) {
    TR(FC_CAT_ENTER, "[+E] DSKT2_createAlg3> Enter (scratchId=%d, fxns=0x%x, parentAlg=0x%x, params=0x%x, attrs=0x%x)",
       (int)scratchId, (unsigned)(uintptr_t)fxns, (unsigned)(uintptr_t)parentAlg, (unsigned)(uintptr_t)params,
       (unsigned)(uintptr_t)attrs);
    _DSKT2_init();
    if (fxns == nullptr) {
        TR(FC_CAT_7, "[+7] DSKT2_createAlg3> IALG_Fxns are NULL");
        return nullptr;
    }
    const DSKT2_AlgAttrs* a = attrs != nullptr ? attrs : &kDefaultAttrs;
    Thalos_IHeap* extHeap = a->extHeap != nullptr ? a->extHeap : _DSKT2_heapOf(IALG_ESDATA);
    FC_ASSERT(&_DSKT2_trace, extHeap != nullptr);

    // Four records are provided when the algorithm cannot tell how many it needs.
    int32_t n = 4;
    if (fxns->algNumAlloc != nullptr) n = fxns->algNumAlloc();
    else TR(FC_CAT_2, "[+2] DSKT2_createAlg3> AlgNumAlloc not implemented");
    Thalos_IHeap* heap = module_heap();
    uint32_t memTabSize = n > 0 ? (uint32_t)n * sizeof(IALG_MemRec) : 0;
    auto* memTab = n > 0 && (uint32_t)n < 0x10000000u
                       ? static_cast<IALG_MemRec*>(_DSKT2_allocPlain(heap, memTabSize))
                       : nullptr;
    if (memTab == nullptr) {
        TR(FC_CAT_7, "[+7] DSKT2_createAlg3> memTab allocation failed in memory heap 0x%x size=%d",
           (unsigned)(uintptr_t)heap, (int)memTabSize);
        return nullptr;
    }

    IALG_Fxns* parentFxns = nullptr;
    int32_t numRecs = fxns->algAlloc(params, &parentFxns, memTab);
    // A count beyond the array the algorithm was given cannot be placed.
    if (numRecs < 1 || numRecs > n) {
        TR(FC_CAT_7, "[+7] DSKT2_createAlg3> algAlloc returned numRecs=%d", (int)numRecs);
        _DSKT2_free(heap, memTab, memTabSize);
        return nullptr;
    }
    if (fxns->algActivate == nullptr || fxns->algDeactivate == nullptr) {
        for (int32_t i = 0; i < numRecs; i++) {
            if (memTab[i].attrs == IALG_SCRATCH) {
                TR(FC_CAT_6, "[+6] DSKT2_createAlg3> Scratch Memory requested by algorithm, but algActivate, algDeactivate functions not implemented.");
                break;
            }
        }
    }
    if (a->singleHeap) {
        TR(FC_CAT_4, "[+4] DSKT2_createAlg3> Requested all memory in external memory space %d", (int)IALG_ESDATA);
        // Done before placement, so that scratch records no longer count as internal and the
        // group's shared area is left out of it.
        for (int32_t i = 0; i < numRecs; i++) memTab[i].space = IALG_ESDATA;
    }

    intptr_t key = _DSKT2_enterGate();
    bool placed = _DSKT2_assignInstanceMemory(scratchId, memTab, numRecs, extHeap);
    _DSKT2_leaveGate(key);
    if (!placed) {
        TR(FC_CAT_7, "[+7] DSKT2_createAlg3> Instance memory allocation failed");
        _DSKT2_free(heap, memTab, memTabSize);
        return nullptr;
    }

    // Record 0 holds the instance object, so its address is the handle. The list lookup relies on
    // the same rule.
    auto alg = static_cast<IALG_Handle>(memTab[0].base);
    alg->fxns = fxns;
    // Queued before algInit so that a failed init can be undone by DSKT2_freeAlg, which finds the
    // instance through the list. memTabSize is stored next to numRecs because algAlloc may use
    // fewer records than were allocated: with room for 4 and 2 used, the array is still freed with
    // the size of 4.
    if (!enqueue_memtab(heap, memTab, memTabSize, numRecs, extHeap)) {
        TR(FC_CAT_7, "[+7] DSKT2_createAlg3> enqueue memTab failed");
        key = _DSKT2_enterGate();
        _DSKT2_freeInstanceMemory(scratchId, memTab, numRecs, extHeap);
        _DSKT2_leaveGate(key);
        _DSKT2_free(heap, memTab, memTabSize);
        return nullptr;
    }

    int32_t status = fxns->algInit(alg, memTab, nullptr, params);
    if (status != IALG_EOK) {
        TR(FC_CAT_7, "[+7] DSKT2_createAlg3> algInit call failed %d", (int)status);
        DSKT2_freeAlg(scratchId, alg);
        return nullptr;
    }
    TR(FC_CAT_4, "[+4] DSKT2_createAlg3> Algorithm init successful.");
    TR(FC_CAT_EXIT, "[+X] DSKT2_createAlg3> Exit (algHandle=0x%x)", (unsigned)(uintptr_t)alg);
    return alg;
}

// Releases the memory from the records kept at creation and does not ask the algorithm for them
// again. The scratchMutexId must be the group the instance was created in.
bool DSKT2_freeAlg(int32_t scratchMutexId, IALG_Handle alg) {
    TR(FC_CAT_ENTER, "[+E] DSKT2_freeAlg> Enter (scratchMutexId=%d, alg=0x%x)", (int)scratchMutexId,
       (unsigned)(uintptr_t)alg);
    if (!_DSKT2_initialized || alg == nullptr) {
        TR(FC_CAT_7, "[+7] DSKT2_freeAlg> Illegal Memory");
        return false;
    }
    intptr_t key = _DSKT2_enterGate();
    if (_DSKT2_isGroup(scratchMutexId)) {
        if (_DSKT2_activeAlg[scratchMutexId] == alg) _DSKT2_activeAlg[scratchMutexId] = nullptr;
        else if (_DSKT2_lastActiveAlg[scratchMutexId] == alg) _DSKT2_lastActiveAlg[scratchMutexId] = nullptr;
    }
    TR(FC_CAT_2, "[+2] DSKT2_freeAlg> Dequeue alg information");
    Thalos_IHeap* heap = module_heap();
    uint32_t memTabSize = 0;
    int32_t numRecs = 0;
    Thalos_IHeap* extHeap = nullptr;
    IALG_MemRec* memTab = dequeue_memtab(heap, alg, &memTabSize, &numRecs, &extHeap);
    // An unknown handle, or one that was already freed, has no node in the list, so a second call
    // returns false without touching memory.
    if (memTab == nullptr) {
        _DSKT2_leaveGate(key);
        TR(FC_CAT_7, "[+7] DSKT2_freeAlg> Illegal Memory");
        return false;
    }
    bool ok = _DSKT2_freeInstanceMemory(scratchMutexId, memTab, numRecs, extHeap);
    _DSKT2_leaveGate(key);
    // The array is no longer reachable through the list, so it can be freed outside the gate.
    _DSKT2_free(heap, memTab, memTabSize);
    TR(FC_CAT_EXIT, "[+X] DSKT2_freeAlg> Exit (status=%d)", (int)ok);
    return ok;
}

int32_t DSKT2_getMemRecs(IALG_Handle alg, IALG_MemRec* memTab, int32_t nRecs) {
    if (!_DSKT2_initialized || memTab == nullptr || nRecs < 1) return 0;
    intptr_t key = _DSKT2_enterGate();
    DSKT2_MemTabNode* node = _DSKT2_findNode(alg);
    int32_t copied = 0;
    if (node != nullptr) {
        // With 5 records and room for 3, the first 3 are copied, 3 is returned and the trace gets
        // a warning. DSKT2_getNumMemRecs tells the size needed beforehand.
        copied = node->numRecs < nRecs ? node->numRecs : nRecs;
        // Copied under the gate, since a concurrent DSKT2_freeAlg would otherwise be able to free
        // the source array halfway.
        std::memcpy(memTab, node->memTab, (size_t)copied * sizeof(IALG_MemRec));
        if (node->numRecs > nRecs)
            TR(FC_CAT_4, "[+4] DSKT2_getMemRecs> Warning: alg (0x%x) uses more mem recs (%d) than can be copied (%d) to memTab.",
               (unsigned)(uintptr_t)alg, (int)node->numRecs, (int)nRecs);
    }
    _DSKT2_leaveGate(key);
    return copied;
}

int32_t DSKT2_getNumMemRecs(IALG_Handle alg) {
    if (!_DSKT2_initialized) return 0;
    intptr_t key = _DSKT2_enterGate();
    DSKT2_MemTabNode* node = _DSKT2_findNode(alg);
    int32_t n = node != nullptr ? node->numRecs : 0;
    _DSKT2_leaveGate(key);
    return n;
}

// Placement writes the base and the final space into the caller's own memTab. These records do not
// enter the instance list, so the caller has to keep the array and hand it to
// DSKT2_freePersistent.
bool DSKT2_allocPersistent(IALG_MemRec* memTab, int32_t numRecs) {
    FC_ASSERT(&_DSKT2_trace, numRecs >= 1);
    if (memTab == nullptr || numRecs < 1) return false;
    // All records are checked before anything is allocated, so a refused request leaves nothing to
    // undo.
    for (int32_t i = 0; i < numRecs; i++)
        if (memTab[i].attrs != IALG_PERSIST) return false;
    // The resource manager may ask before the first creation: the heap table
    // and the gate must be in place.
    _DSKT2_init();
    intptr_t key = _DSKT2_enterGate();
    // The id -1 means no group, which keeps shared scratch out of the placement.
    bool ok = _DSKT2_assignInstanceMemory(-1, memTab, numRecs, _DSKT2_heapOf(IALG_ESDATA));
    _DSKT2_leaveGate(key);
    return ok;
}

void DSKT2_freePersistent(IALG_MemRec* memTab, int32_t numRecs) {
    if (memTab == nullptr || numRecs < 1 || !_DSKT2_initialized) return;
    for (int32_t i = 0; i < numRecs; i++)
        if (memTab[i].attrs != IALG_PERSIST) return;
    intptr_t key = _DSKT2_enterGate();
    // Uses the same id and external heap as DSKT2_allocPersistent, so each block returns to the
    // heap it came from.
    _DSKT2_freeAllocatedMemory(-1, memTab, numRecs, _DSKT2_heapOf(IALG_ESDATA));
    _DSKT2_leaveGate(key);
}

// Forgets the module state without freeing anything: tables, gate and queued instances are simply
// dropped. Handles from before the call are unknown afterwards, and the next creation sets the
// module up again.
void DSKT2_reset(void) {
    _DSKT2_initialized = false;
    _DSKT2_gate = nullptr;
    _DSKT2_activeAlg = nullptr;
    _DSKT2_lastActiveAlg = nullptr;
    _DSKT2_scratchShareRefCount = nullptr;
    for (auto& t : _DSKT2_scratchDescTbl) t = nullptr;
    for (auto& h : _DSKT2_heapTable) h = nullptr;
    _DSKT2_trace.id = -1;
    g_memTabList = nullptr;
    _DSKT2_resetLocks();
}

} // extern "C"
