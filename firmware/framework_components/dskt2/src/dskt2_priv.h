// Internals of the algorithm instance manager, shared by its sources (and
// read by its tests and benchmark).
#pragma once
#include <cstdint>

#include "dskt2.h"
#include "fc_trace.h"
#include "osalsupport.h"

extern "C" {

#define DSKT2_NUM_SHAREDHEAPS 2   // kinds of scratch area: 0 DARAM (heap of IALG_DARAM0), 1 SARAM (of IALG_SARAM)
#define DSKT2_MAX_SCRATCH_CANDIDATES 7
#define DSKT2_MAX_SCRATCH_SIZE 0xFFFFu
#define DSKT2_KEY_BASE 0x44534B54u   // "DSKT"

// Index of each space's heap in the heap table; the last entry is the
// module's own heap for its bookkeeping.
enum {
    DSKT2_HEAP_DARAM0 = 0,
    DSKT2_HEAP_DARAM1,
    DSKT2_HEAP_SARAM,
    DSKT2_HEAP_SARAM1,
    DSKT2_HEAP_DARAM2,
    DSKT2_HEAP_SARAM2,
    DSKT2_HEAP_IPROG,
    DSKT2_HEAP_EPROG,
    DSKT2_HEAP_ESDATA,
    DSKT2_HEAP_MODULE,
    DSKT2_NUM_HEAPS
};

// A group's scratch area of one kind.
typedef struct DSKT2_ScratchBufferDesc {
    uint32_t size;         // bytes of the area (0 when none was sized)
    uint32_t configSize;   // the group's configured size
    void* base;            // NULL when no area is allocated
    void* next;            // next free address inside the area
} DSKT2_ScratchBufferDesc;

// One live instance's memory records.
typedef struct DSKT2_MemTabNode {
    IALG_MemRec* memTab;
    uint32_t memTabSize;   // bytes
    int32_t numRecs;
    Thalos_IHeap* extHeap;
    struct DSKT2_MemTabNode* next;
} DSKT2_MemTabNode;

// ---- configuration (dskt2_config.cpp) ----
extern const uint32_t DSKT2_daramScratchSizes[DSKT2_NUM_SCRATCH_GROUPS];
extern const uint32_t DSKT2_saramScratchSizes[DSKT2_NUM_SCRATCH_GROUPS];
extern const int DSKT2_allowExternalScratch;
// Fills the heap table from the configuration (the system heap for every
// entry) or from the table a test put in place.
void _DSKT2_configHeaps(Thalos_IHeap* table[DSKT2_NUM_HEAPS]);
// Tests: the heap table that the next first initialisation takes (NULL: the
// configuration's again).
void _DSKT2_setHeapTableForTest(Thalos_IHeap* const table[DSKT2_NUM_HEAPS]);

// ---- module state ----
extern FC_TraceModule _DSKT2_trace;
extern bool _DSKT2_initialized;
extern Thalos_KeyedGate* _DSKT2_gate;
extern IALG_Handle* _DSKT2_activeAlg;
extern IALG_Handle* _DSKT2_lastActiveAlg;
extern int32_t* _DSKT2_scratchShareRefCount;
extern DSKT2_ScratchBufferDesc* _DSKT2_scratchDescTbl[DSKT2_NUM_SHAREDHEAPS];
extern Thalos_IHeap* _DSKT2_heapTable[DSKT2_NUM_HEAPS];
extern int _DSKT2_allowExtScratch;

// Tests: when set, called before every kernel call the module makes (heap,
// cache, gate and lock operations), outside any interrupt lock, so that a
// test can switch tasks there.
extern void (*_DSKT2_kernelCallHook)(void);

// ---- kernel calls ----
void* _DSKT2_alloc(Thalos_IHeap* heap, uint32_t size, uint32_t align);   // zero-filled, cache maintained
void* _DSKT2_allocPlain(Thalos_IHeap* heap, uint32_t size);              // zero-filled
void _DSKT2_free(Thalos_IHeap* heap, void* base, uint32_t size);
uint32_t _DSKT2_largestFree(Thalos_IHeap* heap);
intptr_t _DSKT2_enterGate(void);
void _DSKT2_leaveGate(intptr_t key);

// ---- creation and memory ----
inline bool _DSKT2_isGroup(int32_t id) { return id >= 0 && id < DSKT2_NUM_SCRATCH_GROUPS; }
Thalos_IHeap* _DSKT2_heapOf(IALG_MemSpace space);
const char* _DSKT2_spaceName(IALG_MemSpace space);
void _DSKT2_init(void);
bool _DSKT2_assignInstanceMemory(int32_t scratchId, IALG_MemRec* memTab, int32_t numRecs, Thalos_IHeap* extHeap);
bool _DSKT2_freeInstanceMemory(int32_t scratchMutexId, IALG_MemRec* memTab, int32_t numRecs, Thalos_IHeap* extHeap);
bool _DSKT2_freeAllocatedMemory(int32_t scratchMutexId, IALG_MemRec* memTab, int32_t number, Thalos_IHeap* extHeap);
bool _DSKT2_usesInternalScratch(const IALG_MemRec* memTab, int32_t numRecs);
// The instance's node (under the gate); NULL for an unknown instance.
DSKT2_MemTabNode* _DSKT2_findNode(IALG_Handle alg);

// ---- shared scratch areas ----
void _DSKT2_initializeAndUseSharedScratch(int32_t scratchGroupId, IALG_MemRec* memTab, int32_t numRecs);
void _DSKT2_getScratchRequestInfo(IALG_MemSpace ialgSpace, const IALG_MemRec* memTab, int32_t numRecs,
                                  uint32_t* sizeBestCase, uint32_t* sizeWorstCase, int32_t* candidates,
                                  int32_t* numScratchRecs);
uint32_t _DSKT2_getReqScratchSize(IALG_MemSpace ialgSpace, const IALG_MemRec* memTab, int32_t numRecs);
bool _DSKT2_useSharedScratch(DSKT2_ScratchBufferDesc* desc, IALG_MemRec* memRec);
bool _DSKT2_allocateFromSharedScratch(int32_t scratchMutexId, IALG_MemRec* memRec);
bool _DSKT2_isSharedScratchAddr(int32_t scratchMutexId, const void* addr);
void _DSKT2_incrScratchReferenceCount(int32_t scratchMutexId);
void _DSKT2_decrScratchReferenceCount(int32_t scratchMutexId);
void _DSKT2_exitScratch(int32_t scratchMutexId);
uint32_t _DSKT2_getScratchUsed(IALG_Handle alg, int32_t mutexId, int32_t heapId);

// The order search over n (at most 7) candidates of one area: places the
// candidates in the order that places all of them with the least space (the
// first order without alignment loss ends the search), else the order that
// places the most bytes. Returns the number of candidates placed.
int32_t _DSKT2_placeCandidates(DSKT2_ScratchBufferDesc* desc, IALG_MemRec* memTab, const int32_t* candidates,
                               int32_t n, uint32_t sizeBestCase);

// Generator of every order of n (at most 7) positions, one at a time.
typedef struct DSKT2_OrderGen {
    int32_t n;
    int32_t order[DSKT2_MAX_SCRATCH_CANDIDATES];
    int32_t k[DSKT2_MAX_SCRATCH_CANDIDATES];
    bool started;
    bool done;
} DSKT2_OrderGen;
void _DSKT2_orderInit(DSKT2_OrderGen* g, int32_t n);
// The next order, or NULL when every order was given.
const int32_t* _DSKT2_orderNext(DSKT2_OrderGen* g);

// ---- locks and yielding ----
Thalos_KeyedSemaphore* _DSKT2_groupLock(int32_t groupId);
void _DSKT2_acquireLock(int32_t groupId);
void _DSKT2_releaseLock(int32_t groupId);
void _DSKT2_resetLocks(void);

} // extern "C"
