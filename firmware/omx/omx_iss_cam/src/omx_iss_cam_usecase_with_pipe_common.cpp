// The common part of the camera's use cases with pipes: one pipe manager per
// pipe of the use case's table, the running pipe and its switches, frame
// memory, the OpenMAX state changes, the buffer loop that gathers one
// OpenMAX buffer per port into a buffer set, the configuration client of
// kind 4, and the pipe events (frames delivered back to the ports).
#define VKMM_OSAL_TRACE_FILE "src/omx_iss_cam_usecase_with_pipe_common.c"

#include <string.h>

#include "iss_profile.h"
#include "omx_cam_extradata.h"
#include "omx_cam_indexes.h"
#include "omx_cam_rows.h"
#include "omx_iss_cam_private.h"
#include "omx_iss_cam_usecase.h"
#include "refbuf.h"
#include "sys_config.h"
#include "thalos.h"
#include "vkmm_osal.h"

#define UC_GRP VKMM_OSAL_TRACEGRP_CAMPIPE
#define UC_TEXT_GRP VKMM_OSAL_TRACEGRP_CAM3A

namespace {

MSP_ERROR_TYPE fail() {
    VKMM_OSAL_TRACE_CAMERA_ERROR(UC_GRP);
    return MSP_ERROR_FAIL;
}

void say(const char* text) { VKMM_OSAL_TRACE_ERR(UC_TEXT_GRP, " %s", text); }

// The block hangs in pCompPrivate from the end of UCWP_Init until ucwp_deinit; outside that span
// the result is null and the operations fail.
UCWP_BLOCK* block_of(MSP_HANDLE h) {
    return h ? static_cast<UCWP_BLOCK*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

OMX_CAM_PRIVATE* owner_pvt(const UCWP_BLOCK* d) {
    return d && d->hOwner ? static_cast<OMX_CAM_PRIVATE*>(static_cast<OMX_COMPONENTTYPE*>(d->hOwner)->pComponentPrivate)
                          : nullptr;
}

uint32_t rd32(const uint8_t* p, uint32_t off) {
    uint32_t v;
    memcpy(&v, p + off, 4);
    return v;
}
void wr32(uint8_t* p, uint32_t off, uint32_t v) { memcpy(p + off, &v, 4); }

// Accepts a null root and passes the null on, so callers can test the result for "no configuration
// held".
const uint8_t* sys_of(const CONF_NODE_HEADER* root) {
    return root ? reinterpret_cast<const uint8_t*>(root) + SYS_CONFIG_OFFSET : nullptr;
}

// The port definition a tree holds for a port.
uint8_t* port_def_in(CONF_NODE_HEADER* root, uint32_t port) {
    if (root == nullptr) return nullptr;
    // A place value of 0 means that the tree has no definition for this port. The pointer returned
    // leads into the tree itself, so writes through it change the configuration.
    const camrows::Place pl = camrows::param_place(OMX_IndexParamPortDefinition, int(port));
    if (pl.value == 0) return nullptr;
    return reinterpret_cast<uint8_t*>(root) + pl.value;
}

// Slots in the pipe table are byte offsets into the set's entries, 8 bytes to an entry: slot 24
// names entry 3. The "no second slot" value and offsets past the last entry give null.
UCWP_SET_ENTRY* slot_entry(UCWP_BUFFER_SET* set, uint32_t slot) {
    if (slot == UCWP_NO_SECOND_SLOT || slot / 8 >= UCWP_SET_ENTRIES) return nullptr;
    return &set->aEntries[slot / 8];
}

// UCWP_BuildBufferSet puts the frame info into entry 2; the kind is checked before the pointer is
// trusted to have that type, so a set without it yields null.
UCWP_FRAME_INFO* info_of(UCWP_BUFFER_SET* set) {
    return set && (set->aEntries[2].eKind & 0xFF) == UCWP_ENTRY_FRAME_INFO
               ? static_cast<UCWP_FRAME_INFO*>(set->aEntries[2].pData)
               : nullptr;
}

void* owner_cell_arg(UCWP_BLOCK* d) { return &d->pOwnerData; }

// ---- frame memory ---------------------------------------------------------------------------

uint32_t round128(uint32_t n) { return (n + 127u) & ~127u; }

// Both a null pointer and the all-ones pointer stand for "no pool list", in which case the pipe
// gets the plain heap of UCWP_DEFAULT_HEAP_SIZE.
bool default_pools(const UCWP_POOL* pools) {
    return pools == nullptr || reinterpret_cast<uintptr_t>(pools) == 0xFFFFFFFFu;
}

// A multi-pool heap of fixed-size blocks laid out one pool after the other;
// a request takes a block of the smallest pool that fits and has one free,
// borrowing from larger pools.
struct Pool {
    uint8_t* base;
    uint32_t blockSize;
    uint32_t blocks;
    uint32_t* freeMask;  // one bit per block, 1 = free
};
// The interface has to stay the first member, because the heap functions receive its address and
// cast it back to the PoolHeap. Each pool owns one row of masks, 8 words of 32 bits, which is
// where the limit of 256 blocks comes from.
struct PoolHeap {
    Thalos_IHeap iface;  // first: the heap the frames are allocated from
    uint32_t count;
    Pool pools[16];
    uint32_t masks[16][8];  // up to 256 blocks a pool
};

// Relies on UCWP_CreatePipeHeap having sorted the pools by block size: the first one that fits and
// has a free block is the smallest possible. If it is used up the search goes on to larger pools.
// Block 37 is bit 5 of mask word 1. When nothing fits the result is null at once, without waiting.
void* pool_alloc(Thalos_IHeap* h, size_t size, size_t align) {
    auto* ph = reinterpret_cast<PoolHeap*>(h);
    for (uint32_t i = 0; i < ph->count; ++i) {
        Pool& p = ph->pools[i];
        if (p.blockSize < size) continue;
        if (align > 128 && (reinterpret_cast<uintptr_t>(p.base) % align) != 0) continue;
        for (uint32_t b = 0; b < p.blocks; ++b) {
            if (!(p.freeMask[b / 32] & (1u << (b % 32)))) continue;
            p.freeMask[b / 32] &= ~(1u << (b % 32));
            return p.base + size_t(b) * p.blockSize;
        }
    }
    return nullptr;
}
// Finds the pool by the address range and the block by division: an address 3 block sizes behind
// the base is block 3. An address outside all pools is ignored. The size argument is not needed.
void pool_free(Thalos_IHeap* h, void* block, size_t) {
    auto* ph = reinterpret_cast<PoolHeap*>(h);
    auto* at = static_cast<uint8_t*>(block);
    for (uint32_t i = 0; i < ph->count; ++i) {
        Pool& p = ph->pools[i];
        if (at < p.base || at >= p.base + size_t(p.blocks) * p.blockSize) continue;
        const uint32_t b = uint32_t((at - p.base) / p.blockSize);
        p.freeMask[b / 32] |= 1u << (b % 32);
        return;
    }
}
// Tells users of the heap that an allocation does not wait for a block to come free; pool_alloc
// returns null instead.
bool pool_blocking(Thalos_IHeap*) { return false; }
// Counts whole blocks, not the bytes asked for. The largest free size is that of one block, since
// neighbouring free blocks are not joined.
void pool_stats(Thalos_IHeap* h, Thalos_HeapStats* s) {
    auto* ph = reinterpret_cast<PoolHeap*>(h);
    *s = Thalos_HeapStats{};
    for (uint32_t i = 0; i < ph->count; ++i) {
        const Pool& p = ph->pools[i];
        s->totalSize += size_t(p.blocks) * p.blockSize;
        for (uint32_t b = 0; b < p.blocks; ++b)
            if (p.freeMask[b / 32] & (1u << (b % 32))) {
                s->totalFreeSize += p.blockSize;
                if (p.blockSize > s->largestFreeSize) s->largestFreeSize = p.blockSize;
            }
    }
}

// ---- pipes ------------------------------------------------------------------------------------

MSP_ERROR_TYPE start_pipe(UCWP_BLOCK* d, uint32_t n) {
    if (n >= d->nPipeCount) return fail();
    if (UCWP_CreatePipeHeap(d->pFrameRegion, d->aPipes[n].pDesc) != MSP_ERROR_NONE) return fail();
    void* arg = owner_cell_arg(d);
    if (MSP_control(d->aPipes[n].hPipeMng, PIPE_MNG_CMD_START, &arg) != MSP_ERROR_NONE) {
        UCWP_DeletePipeHeap(d->pFrameRegion);
        return fail();
    }
    return MSP_ERROR_NONE;
}

// Remembers the sensor and the exposure mode the pipe was started with; codes_changed compares
// later configurations with them.
void save_codes(UCWP_BLOCK* d) {
    const uint8_t* sys = sys_of(d->pHeldConfig);
    d->nSavedSensor = sys ? sys[SYS_CONFIG_SELECTED_SENSOR] : 0;
    d->nSavedExposure = sys ? sys[SYS_CONFIG_3A_EXPOSURE_MODE] : 0;
}

// Sends the command, then sleeps until UCWP_PipeEventHandler releases hCompletion on the "flush
// done" event. The semaphore starts at 0 and each finished command releases it once, so a refused
// command must not be waited for. Sets the pipe gives back are collected in pFlushed by
// UCWP_DataEvent, and the caller cancels them.
MSP_ERROR_TYPE flush_pipe(UCWP_BLOCK* d, uint32_t n) {
    if (n >= d->nPipeCount) return fail();
    if (MSP_control(d->aPipes[n].hPipeMng, PIPE_MNG_CMD_FLUSH, nullptr) != MSP_ERROR_NONE) return fail();
    if (d->pOwnerData) d->pOwnerData->bFlushing = 1;
    VKMM_OSAL_ObtainSemaphore(d->hCompletion, VKMM_OSAL_SUSPEND);
    if (d->pOwnerData) d->pOwnerData->bFlushing = 0;
    return MSP_ERROR_NONE;
}

// Uses the same semaphore as the flush. The two cannot be told apart by the waiter, so only one
// command may be under way at a time; the callers see to that by holding hMutex.
MSP_ERROR_TYPE stop_pipe(UCWP_BLOCK* d, uint32_t n) {
    if (n >= d->nPipeCount) return fail();
    void* arg = owner_cell_arg(d);
    if (MSP_control(d->aPipes[n].hPipeMng, PIPE_MNG_CMD_STOP, &arg) != MSP_ERROR_NONE) return fail();
    VKMM_OSAL_ObtainSemaphore(d->hCompletion, VKMM_OSAL_SUSPEND);
    return MSP_ERROR_NONE;
}

// Cancels the sets a flush gave back: their buffers go back to the front of
// their port queues so that the queues keep the order the buffers came in
// (the set that came back last is cancelled first).
void cancel_flushed(UCWP_BLOCK* d) {
    UCWP_FLUSHED_CELL* list = nullptr;
    // The whole list is detached under the gate and worked off outside it. Example: sets A, B, C
    // came back in this order. The list is reversed to C, B, A, and since each cancel puts buffers
    // at the front of the queue, the queue ends up as A, B, C again.
    const intptr_t key = Thalos_GateEnterSystem();
    list = d->pFlushed;
    d->pFlushed = nullptr;
    Thalos_GateLeaveSystem(key);
    UCWP_FLUSHED_CELL* rev = nullptr;
    while (list) {
        UCWP_FLUSHED_CELL* next = list->pNext;
        list->pNext = rev;
        rev = list;
        list = next;
    }
    while (rev) {
        UCWP_FLUSHED_CELL* next = rev->pNext;
        UCWP_CancelBufferSet(rev->pSet);
        VKMM_OSAL_Free(rev);
        rev = next;
    }
}

// Cancels the sets of pipe n that are still out once it has been flushed
// (a flushed pipe holds none): a node that failed on one handed it on to
// nobody, and its buffers would never have come back.
void cancel_lost(UCWP_BLOCK* d, uint32_t n) {
    // Starts the search afresh after each cancel, because UCWP_CancelBufferSet unlinks the set
    // from pLive and frees its frame info, so a saved position would be stale. That unlinking is
    // also what ends the loop. The gate covers only the search.
    for (;;) {
        UCWP_BUFFER_SET* lost = nullptr;
        const intptr_t key = Thalos_GateEnterSystem();
        for (UCWP_FRAME_INFO* fi = d->pLive; fi && !lost; fi = fi->pNextLive)
            if (fi->nPipe == n) lost = fi->pSet;
        Thalos_GateLeaveSystem(key);
        if (lost == nullptr) return;
        say("OMX Camera: a buffer set the pipe never gave back");
        UCWP_CancelBufferSet(lost);
    }
}

// The full way out of a pipe: flush, stop, cancel what came back, cancel what did not, then delete
// the heap. The heap goes last because releasing a set hands its frames back to it. The caller
// holds hMutex and sets nRunningPipe to UCWP_NO_PIPE afterwards.
MSP_ERROR_TYPE leave_pipe(UCWP_BLOCK* d, uint32_t n) {
    if (flush_pipe(d, n) != MSP_ERROR_NONE) return fail();
    if (stop_pipe(d, n) != MSP_ERROR_NONE) {
        UCWP_DeletePipeHeap(d->pFrameRegion);
        return fail();
    }
    cancel_flushed(d);
    cancel_lost(d, n);
    UCWP_DeletePipeHeap(d->pFrameRegion);
    return MSP_ERROR_NONE;
}

OMX_STATETYPE cur_state(const UCWP_BLOCK* d) {
    const OMX_CAM_PRIVATE* p = owner_pvt(d);
    return p ? p->tBase.tCurState : OMX_StateInvalid;
}

// Acts on the pair of current and new state read from the component; pairs without a branch count
// as success. Idle to Loaded undoes what Loaded to Idle set up: region, small heap and running
// pipe. Executing to Idle or Pause normally only flushes, so the pipe stays started and nothing
// needs to be started on the way back.
MSP_ERROR_TYPE state_change(UCWP_BLOCK* d) {
    OMX_CAM_PRIVATE* p = owner_pvt(d);
    if (p == nullptr) return fail();
    const OMX_STATETYPE from = p->tBase.tCurState, to = p->tBase.tNewState;
    if (from == OMX_StateLoaded && to == OMX_StateIdle) {
        // The region is made as large as the neediest pipe of the table, so a later pipe switch
        // only has to lay out a new heap in it and allocates no new region.
        const MSP_ERROR_TYPE e = UCWP_CreateFrameRegion(&d->pFrameRegion, UCWP_MaxPipeMemory(d));
        // A lack of memory is passed on as MSP_ERROR_RESOURCE, so the caller can tell it from
        // other failures.
        if (e != MSP_ERROR_NONE) return e == MSP_ERROR_RESOURCE ? MSP_ERROR_RESOURCE : fail();
        if (MemMgr_CreateHeap(&d->hSmallHeap, UCWP_SMALL_HEAP_SIZE) != 0) {
            d->hSmallHeap = nullptr;
            UCWP_DeleteFrameRegion(d->pFrameRegion);
            d->pFrameRegion = nullptr;
            VKMM_OSAL_TRACE_CAMERA_ERROR(UC_GRP);
            return MSP_ERROR_RESOURCE;
        }
        VKMM_OSAL_ObtainMutex(d->hMutex, VKMM_OSAL_SUSPEND);
        MSP_ERROR_TYPE r = start_pipe(d, d->nRequestedPipe);
        if (r == MSP_ERROR_NONE) {
            d->nRunningPipe = d->nRequestedPipe;
            save_codes(d);
        }
        VKMM_OSAL_ReleaseMutex(d->hMutex);
        if (r != MSP_ERROR_NONE) {
            // Nothing of the transition stays: the component stays in Loaded.
            MemMgr_DeleteHeap(&d->hSmallHeap);
            UCWP_DeleteFrameRegion(d->pFrameRegion);
            d->pFrameRegion = nullptr;
            return MSP_ERROR_FAIL;
        }
        return MSP_ERROR_NONE;
    }
    // Has to be tested before the ordinary Executing to Idle branch, which would only flush and
    // leave the pipe started. It also accepts Pause as the starting state.
    if (p->bPreempted && (from == OMX_StateExecuting || from == OMX_StatePause) && to == OMX_StateIdle) {
        // The image subsystem belongs to another client now: the pipe is
        // flushed and stopped, and started again by the buffer loop once the
        // camera holds its resources again and runs.
        VKMM_OSAL_ObtainMutex(d->hMutex, VKMM_OSAL_SUSPEND);
        MSP_ERROR_TYPE r = d->nRunningPipe == UCWP_NO_PIPE ? MSP_ERROR_NONE : leave_pipe(d, d->nRunningPipe);
        d->nRunningPipe = UCWP_NO_PIPE;
        VKMM_OSAL_ReleaseMutex(d->hMutex);
        return r == MSP_ERROR_NONE ? MSP_ERROR_NONE : fail();
    }
    // The mutex is held for the flush alone. The buffers go back to their queues afterwards, when
    // the pipe has nothing left in flight, and wait there for the next run.
    if (from == OMX_StateExecuting && (to == OMX_StateIdle || to == OMX_StatePause)) {
        VKMM_OSAL_ObtainMutex(d->hMutex, VKMM_OSAL_SUSPEND);
        const uint32_t running = d->nRunningPipe;
        MSP_ERROR_TYPE r = running == UCWP_NO_PIPE ? MSP_ERROR_NONE : flush_pipe(d, running);
        VKMM_OSAL_ReleaseMutex(d->hMutex);
        if (r != MSP_ERROR_NONE) return fail();
        cancel_flushed(d);
        // The flushed pipe holds no set: one still out was lost in it.
        if (running != UCWP_NO_PIPE) cancel_lost(d, running);
        return MSP_ERROR_NONE;
    }
    if (from == OMX_StateIdle && to == OMX_StateExecuting && d->nRunningPipe == UCWP_NO_PIPE) {
        // The pipe a pre-emption stopped starts with the buffers still queued.
        UCWP_TriggerDataProcessing(d);
        return MSP_ERROR_NONE;
    }
    if (from == OMX_StatePause && to == OMX_StateExecuting) {
        UCWP_TriggerDataProcessing(d);
        return MSP_ERROR_NONE;
    }
    if (from == OMX_StateIdle && to == OMX_StateLoaded) {
        VKMM_OSAL_ObtainMutex(d->hMutex, VKMM_OSAL_SUSPEND);
        MSP_ERROR_TYPE r = d->nRunningPipe == UCWP_NO_PIPE ? MSP_ERROR_NONE : leave_pipe(d, d->nRunningPipe);
        d->nRunningPipe = UCWP_NO_PIPE;
        VKMM_OSAL_ReleaseMutex(d->hMutex);
        UCWP_DeleteFrameRegion(d->pFrameRegion);
        d->pFrameRegion = nullptr;
        MemMgr_DeleteHeap(&d->hSmallHeap);
        return r == MSP_ERROR_NONE ? MSP_ERROR_NONE : fail();
    }
    return MSP_ERROR_NONE;
}

// Does nothing outside Executing. After the flush the returned buffers are queued again, so data
// processing is triggered to let them go out once more.
MSP_ERROR_TYPE flush_or_disable(UCWP_BLOCK* d) {
    if (cur_state(d) != OMX_StateExecuting) return MSP_ERROR_NONE;
    VKMM_OSAL_ObtainMutex(d->hMutex, VKMM_OSAL_SUSPEND);
    MSP_ERROR_TYPE r = d->nRunningPipe == UCWP_NO_PIPE ? MSP_ERROR_NONE : flush_pipe(d, d->nRunningPipe);
    VKMM_OSAL_ReleaseMutex(d->hMutex);
    cancel_flushed(d);
    UCWP_TriggerDataProcessing(d);
    return r;
}

// Restart of the running pipe for the same pipe: another sensor, or the
// exposure entering or leaving night (5) or the vendor control (8).
bool codes_changed(const UCWP_BLOCK* d) {
    const uint8_t* sys = sys_of(d->pHeldConfig);
    // With no configuration held there is nothing to compare, so the pipe is left running.
    // Otherwise only entering or leaving modes 5 and 8 counts: 1 to 2 gives no restart, 1 to 5 and
    // 5 to 8 do.
    if (sys == nullptr) return false;
    const uint8_t sensor = sys[SYS_CONFIG_SELECTED_SENSOR], exposure = sys[SYS_CONFIG_3A_EXPOSURE_MODE];
    if (sensor != d->nSavedSensor) return true;
    if ((exposure == 5) != (d->nSavedExposure == 5)) return true;
    if ((exposure == 8) != (d->nSavedExposure == 8)) return true;
    return false;
}

bool command_waits(const UCWP_BLOCK* d) {
    const OMX_CAM_PRIVATE* p = owner_pvt(d);
    if (p == nullptr || p->tBase.pBaseComInt == nullptr) return false;
    OMX_U32 n = 0;
    VKMM_OSAL_GetPipeReadyMessageCount(p->tBase.pBaseComInt->hCmdPipe, &n);
    return n != 0;
}

// Each pass handles waiting commands, a pipe change and at most one buffer set, and the loop runs
// until no further set can be built. hMutex is released between passes, which gives
// UCWP_RequestPipe a chance to switch pipes while many buffers are queued.
MSP_ERROR_TYPE process_buffers(UCWP_BLOCK* d) {
    for (;;) {
        // Commands go first, so a long queue of buffers cannot hold up a state change or a flush.
        // The data notification is raised again so that the buffers left behind are looked at
        // later.
        if (command_waits(d)) {
            OMX_BASE_TriggerDataNotify(d->hOwner);
            return MSP_ERROR_NONE;
        }
        VKMM_OSAL_ObtainMutex(d->hMutex, VKMM_OSAL_SUSPEND);
        // True for a newly requested pipe, for the first start, when nRunningPipe is still
        // UCWP_NO_PIPE, and for the same pipe when its sensor or exposure class has changed.
        const bool restart = d->nRequestedPipe != d->nRunningPipe ||
                             (d->nRunningPipe != UCWP_NO_PIPE && codes_changed(d));
        if (restart) {
            if (d->nRunningPipe != UCWP_NO_PIPE) leave_pipe(d, d->nRunningPipe);
            // Set before the start, so that a failed start leaves "no pipe" on record and the next
            // call tries again instead of feeding a stopped pipe.
            d->nRunningPipe = UCWP_NO_PIPE;
            if (start_pipe(d, d->nRequestedPipe) != MSP_ERROR_NONE) {
                VKMM_OSAL_ReleaseMutex(d->hMutex);
                return fail();
            }
            d->nRunningPipe = d->nRequestedPipe;
            save_codes(d);
        }
        bool submitted = false;
        if (UCWP_BuffersReady(d)) {
            // On null the builder has already put the buffers it took back into their queues, so
            // there is nothing to undo here.
            UCWP_BUFFER_SET* set = UCWP_BuildBufferSet(d);
            if (set == nullptr) {
                VKMM_OSAL_ReleaseMutex(d->hMutex);
                return MSP_ERROR_FAIL;
            }
            // From a successful call on the set belongs to the pipe and comes back through
            // UCWP_DataEvent; it must not be touched here any more.
            if (MSP_process(d->aPipes[d->nRunningPipe].hPipeMng, set, 0) != MSP_ERROR_NONE) {
                // The refused set's buffers go back to the front of their queues.
                UCWP_CancelBufferSet(set);
                VKMM_OSAL_ReleaseMutex(d->hMutex);
                return fail();
            }
            submitted = true;
        }
        VKMM_OSAL_ReleaseMutex(d->hMutex);
        if (!submitted) return MSP_ERROR_NONE;
    }
}

// ---- configuration client ------------------------------------------------------------------

MSP_ERROR_TYPE attach(UCWP_BLOCK* d, CONF_ACCESS* access) {
    if (access == nullptr || d->pAccess != nullptr) return fail();
    d->pAccess = access;
    for (uint32_t i = 0; i < d->nPipeCount; ++i) {
        CONF_MNG_CLIENT c{d->aPipes[i].hPipeMng, PIPE_MNG_CONF_CLIENT_KIND};
        if (MSP_control(access->hConfMng, CONF_MNG_CMD_REGISTER, &c) != MSP_ERROR_NONE) {
            for (uint32_t k = i; k-- > 0;) MSP_control(access->hConfMng, CONF_MNG_CMD_UNREGISTER, d->aPipes[k].hPipeMng);
            d->pAccess = nullptr;
            return fail();
        }
    }
    // Takes a reference on the current tree so that ports and sizes can be read before the first
    // apply. If there is no tree, pHeldConfig stays null and readers have to cope with that.
    CONF_NODE_HEADER* cur = access->pWorkingTree;
    if (cur && access->AddRef(access->hConfMng, cur) == MSP_ERROR_NONE) d->pHeldConfig = cur;
    return MSP_ERROR_NONE;
}

// The held tree is released first and pAccess is cleared last, since the release and the
// unregistering both need it. ucwp_close fails as long as an access is attached.
MSP_ERROR_TYPE detach(UCWP_BLOCK* d) {
    if (d->pAccess == nullptr) return fail();
    if (d->pHeldConfig) {
        CONF_NODE_HEADER* held = d->pHeldConfig;
        d->pHeldConfig = nullptr;
        d->pAccess->Release(d->pAccess->hConfMng, held);
    }
    for (uint32_t i = 0; i < d->nPipeCount; ++i)
        if (MSP_control(d->pAccess->hConfMng, CONF_MNG_CMD_UNREGISTER, d->aPipes[i].hPipeMng) != MSP_ERROR_NONE)
            return fail();
    d->pAccess = nullptr;
    return MSP_ERROR_NONE;
}

// A computed word of a port definition, stored in the candidate and copied
// into the tree it was made from (whose node is marked when it changes).
void store_port_word(CONF_NODE_HEADER* cand, uint32_t port, uint32_t word, uint32_t v) {
    uint8_t* def = port_def_in(cand, port);
    if (def == nullptr) return;
    wr32(def, 4 * word, v);
    CONF_NODE_HEADER* linked = CONF_MNG_LinkedTree(cand);
    uint8_t* ldef = port_def_in(linked, port);
    // An equal value is not written again, which keeps the linked tree's node from being marked as
    // changed for nothing.
    if (ldef == nullptr || rd32(ldef, 4 * word) == v) return;
    wr32(ldef, 4 * word, v);
    const camrows::Place pl = camrows::param_place(OMX_IndexParamPortDefinition, int(port));
    CONF_MNG_MarkNodeChanged(reinterpret_cast<CONF_NODE_HEADER*>(reinterpret_cast<uint8_t*>(linked) + pl.node));
}

// Positions in 32-bit words from the start of a port definition, multiplied by 4 for the byte
// offset: word 6, the buffer size, is at byte 24. The words for compression and colour differ
// between video and image ports because the format part is a union.
enum : uint32_t { kPdBufferSize = 6, kPdStride = 14, kPdVideoCompression = 19, kPdVideoColour = 20,
                  kPdImageCompression = 17, kPdContiguous = 22 };

// Works out the buffer size and line stride that ports 2, 3 and 5 need for the candidate and
// stores them in its port definitions. In camera mode 8 the sizes are doubled, because one buffer
// carries both views; the strides are not, since the doubling adds lines.
MSP_ERROR_TYPE validate(UCWP_BLOCK* d, CONF_VALIDATE_MSG* msg) {
    if (msg == nullptr || msg->pConfig == nullptr) return fail();
    CONF_NODE_HEADER* cand = msg->pConfig;
    const uint8_t* sys = sys_of(cand);
    const bool doubled = sys[SYS_CONFIG_CAMERA_MODE] == 8;
    if (uint8_t* def = port_def_in(cand, 2)) {
        const uint32_t f = sys[SYS_CONFIG_PORT2_FRAME_FORMAT], w = rd32(sys, SYS_CONFIG_PORT2_OUTPUT_WIDTH),
                       h = rd32(sys, SYS_CONFIG_PORT2_OUTPUT_HEIGHT);
        const uint32_t size = UCWP_LayoutSize(f, w, h) * (doubled ? 2 : 1);
        store_port_word(cand, 2, kPdBufferSize, size);
        // Only a port whose buffers are not flagged as contiguous gets a computed stride;
        // otherwise the value already in the definition stays.
        if (rd32(def, 4 * kPdContiguous) == 0) store_port_word(cand, 2, kPdStride, UCWP_LayoutStride(f, w));
    }
    if (uint8_t* def = port_def_in(cand, 3)) {
        const uint32_t colour = rd32(def, 4 * kPdVideoColour);
        uint32_t f = 0;
        // The listed colours take the frame format from the system configuration and colour 31 has
        // a fixed one. Any other leaves f at 0, which means that no size or stride is stored.
        switch (colour) {
        case 6: case 16: case 21: case 27: case 39: f = sys[SYS_CONFIG_PORT3_FRAME_FORMAT]; break;
        case 31: f = 21; break;
        default: break;  // no layout for the format: the port keeps its values
        }
        if (f != 0) {
            const uint32_t w = rd32(sys, SYS_CONFIG_PORT3_WIDTH), h = rd32(sys, SYS_CONFIG_PORT3_HEIGHT);
            store_port_word(cand, 3, kPdBufferSize, UCWP_LayoutSize(f, w, h) * (doubled ? 2 : 1));
            store_port_word(cand, 3, kPdStride, UCWP_LayoutStride(f, w));
        }
    }
    if (uint8_t* def = port_def_in(cand, 5)) {
        // Only uncompressed pictures have a size that follows from the layout. For a compressed
        // image port the buffer size in the definition is kept.
        if (rd32(def, 4 * kPdImageCompression) == 0) {
            const uint32_t f = sys[SYS_CONFIG_PORT5_FRAME_FORMAT], w = rd32(sys, SYS_CONFIG_PORT5_WIDTH),
                           h = rd32(sys, SYS_CONFIG_PORT5_HEIGHT);
            // In camera mode 8 the buffer holds both cameras' pictures (the
            // system configuration's size is one camera's).
            store_port_word(cand, 5, kPdBufferSize, UCWP_LayoutSize(f, w, h) * (doubled ? 2 : 1));
            store_port_word(cand, 5, kPdStride, UCWP_LayoutStride(f, w));
        }
    }
    // The use case's own hook runs last, so it sees the values stored above and can replace them.
    if (d->fpValidate) d->fpValidate(d, cand);
    return MSP_ERROR_NONE;
}

// The order matters: take a reference on the new tree, let the use case compare both trees, swap
// them under the gate, then release the old one. The hook therefore gets an old tree that is still
// held; it is null when none was held before.
MSP_ERROR_TYPE apply(UCWP_BLOCK* d, CONF_NODE_HEADER* root) {
    if (d->pAccess == nullptr || root == nullptr) return fail();
    if (d->pAccess->AddRef(d->pAccess->hConfMng, root) != MSP_ERROR_NONE) return fail();
    const uint8_t* oldSys = sys_of(d->pHeldConfig);
    const uint8_t* newSys = sys_of(root);
    if (oldSys && oldSys[SYS_CONFIG_BRACKET_MODE] == 0 && newSys[SYS_CONFIG_BRACKET_MODE] != 0 && d->pOwnerData)
        d->pOwnerData->nSetupWord = 0;
    if (d->fpChanged) d->fpChanged(d, d->pHeldConfig, root);
    const intptr_t key = Thalos_GateEnterSystem();
    CONF_NODE_HEADER* old = d->pHeldConfig;
    d->pHeldConfig = root;
    Thalos_GateLeaveSystem(key);
    if (old) d->pAccess->Release(d->pAccess->hConfMng, old);
    return MSP_ERROR_NONE;
}

// ---- the handle's operations --------------------------------------------------------------

MSP_ERROR_TYPE ucwp_open(MSP_HANDLE h, void* param) {
    UCWP_BLOCK* d = block_of(h);
    if (d == nullptr || param == nullptr) return fail();
    OMX_HANDLETYPE owner = *static_cast<OMX_HANDLETYPE*>(param);
    if (owner == nullptr) return fail();
    d->hOwner = owner;
    d->pHeldConfig = nullptr;
    d->pAccess = nullptr;
    if (d->fpOpen) d->fpOpen(d, &d->hOwner);
    d->pOwnerData = OMX_CAM_OwnerDataOf(owner);
    for (uint32_t i = 0; i < d->nPipeCount; ++i) {
        // The manager gets the address of the pOwnerData field, not its value, so it reads the
        // pointer through the block, which has to outlive it.
        PIPE_MNG_OPEN_PARAMS op{d->aPipes[i].pDesc->pRoot, &d->pOwnerData};
        auto* pm = static_cast<MSP_COMPONENT_TYPE*>(d->aPipes[i].hPipeMng);
        if (pm->open(d->aPipes[i].hPipeMng, &op) != MSP_ERROR_NONE) {
            for (uint32_t k = i; k-- > 0;) {
                auto* c = static_cast<MSP_COMPONENT_TYPE*>(d->aPipes[k].hPipeMng);
                c->close(d->aPipes[k].hPipeMng);
            }
            return fail();
        }
    }
    return MSP_ERROR_NONE;
}

// The parameter is ignored for the component's commands: the states are read from the owner, and a
// flush or a port disable acts on the whole running pipe. Configuration messages carry their data
// in it.
MSP_ERROR_TYPE ucwp_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    UCWP_BLOCK* d = block_of(h);
    if (d == nullptr) return fail();
    switch (cmd) {
    case UCM_CTRL_STATE: return state_change(d);
    case UCM_CTRL_FLUSH:
    case UCM_CTRL_PORT_DISABLE: return flush_or_disable(d);
    case UCM_CTRL_NEW_BUFFERS: return process_buffers(d);
    case UCM_CONF_CLIENT_KIND + CONF_CLIENT_ATTACH: return attach(d, static_cast<CONF_ACCESS*>(param));
    case UCM_CONF_CLIENT_KIND + CONF_CLIENT_DETACH: return detach(d);
    case UCM_CONF_CLIENT_KIND + CONF_CLIENT_VALIDATE: return validate(d, static_cast<CONF_VALIDATE_MSG*>(param));
    case UCM_CONF_CLIENT_KIND + CONF_CLIENT_APPLY: return apply(d, static_cast<CONF_NODE_HEADER*>(param));
    default: return param ? MSP_ERROR_NONE : fail();
    }
}

// Needs a detach first. It does not stop a pipe; that is the work of the change from Idle to
// Loaded. The use case's hook runs while hOwner is still set, so it can reach the component.
MSP_ERROR_TYPE ucwp_close(MSP_HANDLE h) {
    UCWP_BLOCK* d = block_of(h);
    if (d == nullptr || d->pAccess != nullptr) return fail();
    d->nRequestedPipe = 0;
    d->nRunningPipe = UCWP_NO_PIPE;
    for (uint32_t i = 0; i < d->nPipeCount; ++i) {
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(d->aPipes[i].hPipeMng);
        c->close(d->aPipes[i].hPipeMng);
    }
    if (d->fpClose) d->fpClose(d);
    d->hOwner = nullptr;
    d->pHeldConfig = nullptr;
    d->pAccess = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE ucwp_deinit(MSP_HANDLE h) {
    UCWP_BLOCK* d = block_of(h);
    if (d == nullptr) return fail();
    // Cleared before the hook runs, because UCWP_DeInitHook frees the block and the handle must
    // not lead to it afterwards.
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    if (d->fpDeInit) d->fpDeInit(d);
    return MSP_ERROR_NONE;
}

// ---- frames ---------------------------------------------------------------------------------

void free_entry(UCWP_BLOCK* d, UCWP_SET_ENTRY& e) {
    void* data = e.pData;
    const uint32_t kind = e.eKind & 0xFF;
    e = UCWP_SET_ENTRY{0, nullptr};
    if (data == nullptr) return;
    switch (kind) {
    case UCWP_ENTRY_NONE:
    case UCWP_ENTRY_NOTHING:
    case UCWP_ENTRY_OWNER:
    case UCWP_ENTRY_FRAME_INFO: return;
    case UCWP_ENTRY_BLOCK: VKMM_OSAL_Free(data); return;
    case UCWP_ENTRY_FRAME:
    case UCWP_ENTRY_OMX_FRAME:
    case UCWP_ENTRY_OMX_RETURNED: {
        auto* f = static_cast<BUFMGR_FRAME*>(data);
        if (kind == UCWP_ENTRY_FRAME && d && d->pFrameRegion) BufMgr_ReleaseFrame(f, &d->pFrameRegion->tAlloc);
        VKMM_OSAL_Free(f);
        return;
    }
    case UCWP_ENTRY_REFBUF: RefBuf_Release(data); return;
    case UCWP_ENTRY_BOXCAR_CELL:
    case UCWP_ENTRY_HISTOGRAM_CELL: {
        // The cell is a small block holding a pointer to a counted buffer: the reference is given
        // up first, then the cell itself is freed.
        void* block = *static_cast<void**>(data);
        if (block) RefBuf_Release(block);
        VKMM_OSAL_Free(data);
        return;
    }
    default: say("OMX Camera: Unknown freme descriptor entry type!"); return;
    }
}

}  // namespace

extern "C" {

// ---- allocation, init, requests -------------------------------------------------------------

UCWP_BLOCK* UCWP_AllocUseCase(void) {
    // The block comes back zeroed, so hooks the use case does not fill in stay null and are
    // skipped. fpData is the exception: it is called without a test and gets its default here. The
    // pipe table has to be set before UCWP_Init.
    auto* d = static_cast<UCWP_BLOCK*>(VKMM_OSAL_Malloc(sizeof(UCWP_BLOCK), 1, 32, 0, nullptr));
    if (d == nullptr) return nullptr;
    memset(d, 0, sizeof *d);
    d->fpData = UCWP_DataEvent;
    d->nRunningPipe = UCWP_NO_PIPE;
    return d;
}

// Creates the mutex, the completion semaphore and one pipe manager for each table row up to the
// end mark or UCWP_MAX_PIPES. The handle gets its block and operations only after that has
// succeeded. On failure the created objects are deleted again, but the block itself is not freed
// and stays with the caller.
MSP_ERROR_TYPE UCWP_Init(MSP_COMPONENT_TYPE* h, UCWP_BLOCK* d) {
    if (h == nullptr || d == nullptr || d->pPipeTable == nullptr) return fail();
    d->nPipeCount = 0;
    while (d->nPipeCount < UCWP_MAX_PIPES && !d->pPipeTable[d->nPipeCount].bEnd) ++d->nPipeCount;
    d->nRequestedPipe = 0;
    d->nRunningPipe = UCWP_NO_PIPE;
    d->hSelf = h;
    if (VKMM_OSAL_CreateMutex(&d->hMutex) != VKMM_OSAL_ERR_NONE) {
        d->hMutex = nullptr;
        return fail();
    }
    // The count starts at 0, so the first wait after a command really sleeps until the pipe
    // manager's event arrives.
    if (VKMM_OSAL_CreateSemaphore(&d->hCompletion, 0) != VKMM_OSAL_ERR_NONE) {
        d->hCompletion = nullptr;
        VKMM_OSAL_DeleteMutex(d->hMutex);
        d->hMutex = nullptr;
        return fail();
    }
    MSP_APPCBPARAM_TYPE cb{d, UCWP_PipeEventHandler};
    for (uint32_t i = 0; i < d->nPipeCount; ++i) {
        d->aPipes[i].pDesc = &d->pPipeTable[i];
        if (MSP_init(&d->aPipes[i].hPipeMng, "MSP.PIPE_MNG", MSP_PROFILE_DEFAULT, &cb) != MSP_ERROR_NONE) {
            d->aPipes[i].hPipeMng = nullptr;
            for (uint32_t k = i; k-- > 0;) {
                MSP_deInit(d->aPipes[k].hPipeMng);
                d->aPipes[k].hPipeMng = nullptr;
            }
            VKMM_OSAL_DeleteSemaphore(d->hCompletion);
            VKMM_OSAL_DeleteMutex(d->hMutex);
            d->hCompletion = d->hMutex = nullptr;
            return fail();
        }
    }
    h->pCompPrivate = d;
    // Sets the default operations and therefore has to come before the four assignments below.
    MSP_setDoNothingOps(h);
    h->open = ucwp_open;
    h->control = ucwp_control;
    h->close = ucwp_close;
    h->deInit = ucwp_deinit;
    return MSP_ERROR_NONE;
}

// Frees the block, so the caller must not use it afterwards. Pipe managers go in reverse order and
// before the semaphore, which their event handler releases. Null members are skipped, so a block
// whose UCWP_Init failed can be passed too.
MSP_ERROR_TYPE UCWP_DeInitHook(UCWP_BLOCK* d) {
    if (d == nullptr) return fail();
    for (uint32_t i = d->nPipeCount; i-- > 0;)
        if (d->aPipes[i].hPipeMng) MSP_deInit(d->aPipes[i].hPipeMng);
    if (d->hCompletion) VKMM_OSAL_DeleteSemaphore(d->hCompletion);
    if (d->hMutex) VKMM_OSAL_DeleteMutex(d->hMutex);
    if (d->pExtension) VKMM_OSAL_Free(d->pExtension);
    VKMM_OSAL_Free(d);
    return MSP_ERROR_NONE;
}

// Changes the pipe table's own row, which UCWP_BuffersReady and UCWP_BuildBufferSet read for the
// next set. Sets already on their way keep their frames. The first row without bValid ends the
// list, and a port not found before it is an error.
MSP_ERROR_TYPE UCWP_ActivatePort(UCWP_BLOCK* d, uint32_t pipe, uint32_t port) {
    if (d == nullptr || pipe >= d->nPipeCount) return fail();
    for (UCWP_PORT_ENTRY& e : d->aPipes[pipe].pDesc->aPorts) {
        if (!e.bValid) break;
        if (e.nPort == port) {
            e.bActive = 1;
            return MSP_ERROR_NONE;
        }
    }
    return fail();
}

// The row stays in the table but is passed over when sets are built. With UCWP_PORT_WAIT or
// UCWP_PORT_NOWAIT the port then no longer holds up the others.
MSP_ERROR_TYPE UCWP_DeactivatePort(UCWP_BLOCK* d, uint32_t pipe, uint32_t port) {
    if (d == nullptr || pipe >= d->nPipeCount) return fail();
    for (UCWP_PORT_ENTRY& e : d->aPipes[pipe].pDesc->aPorts) {
        if (!e.bValid) break;
        if (e.nPort == port) {
            e.bActive = 0;
            return MSP_ERROR_NONE;
        }
    }
    return fail();
}

// Sends the data event straight to the component after clearing the pending mark. Nothing is
// processed in this call, so it can be used from within a callback or a state change; without an
// owner it does nothing.
void UCWP_TriggerDataProcessing(UCWP_BLOCK* d) {
    OMX_CAM_PRIVATE* p = owner_pvt(d);
    if (p == nullptr || p->tBase.pBaseComInt == nullptr) return;
    p->tBase.pBaseComInt->bDataNotifyPending = 0;
    OMX_BASE_EventNotify(d->hOwner, OMX_BASE_DATA_EVENT);
}

// Does the same as UCWP_RequestPipe without taking hMutex, for callers that already hold it. The
// number is not checked here; start_pipe refuses one outside the table.
MSP_ERROR_TYPE UCWP_RequestPipeUnlocked(UCWP_BLOCK* d, uint32_t pipe) {
    if (d == nullptr) return fail();
    d->nRequestedPipe = pipe;
    UCWP_TriggerDataProcessing(d);
    return MSP_ERROR_NONE;
}

// Only notes the wish and triggers processing. The switch itself takes place in process_buffers,
// which compares the requested pipe with the running one. The trigger comes after the mutex is
// released.
MSP_ERROR_TYPE UCWP_RequestPipe(UCWP_BLOCK* d, uint32_t pipe) {
    if (d == nullptr) return fail();
    VKMM_OSAL_ObtainMutex(d->hMutex, VKMM_OSAL_SUSPEND);
    d->nRequestedPipe = pipe;
    VKMM_OSAL_ReleaseMutex(d->hMutex);
    UCWP_TriggerDataProcessing(d);
    return MSP_ERROR_NONE;
}

// The pipe managers' callback, with the block as application data. Data events go to the use
// case's fpData along with the set. Command events release the semaphore that flush_pipe and
// stop_pipe wait on, so this must not run under hMutex's protection: the waiter is holding it.
MSP_ERROR_TYPE UCWP_PipeEventHandler(MSP_HANDLE hPipe, void* pAppData, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    auto* d = static_cast<UCWP_BLOCK*>(pAppData);
    if (d == nullptr) return fail();
    switch (ev) {
    case MSP_DATA_EVENT: {
        const uint32_t mask = uint32_t(uintptr_t(p1));
        if (mask == 0) return MSP_ERROR_NONE;
        return d->fpData(hPipe, pAppData, ev, mask, static_cast<UCWP_BUFFER_SET*>(p2), d);
    }
    case MSP_CTRLCMD_EVENT: {
        // The first parameter is a number in pointer form: 0 for a finished stop and 1 for a
        // finished flush. Another value is an error and wakes nobody.
        const uint32_t done = uint32_t(uintptr_t(p1));
        if (done == 0) {
            VKMM_OSAL_TRACE_TRC(UC_TEXT_GRP, " %s", "OMX Camera: PM Comman Event: Stop Done");
        } else if (done == 1) {
            VKMM_OSAL_TRACE_TRC(UC_TEXT_GRP, " %s", "OMX Camera: PM Comman Event: Flush Done");
        } else {
            return fail();
        }
        VKMM_OSAL_ReleaseSemaphore(d->hCompletion);
        return MSP_ERROR_NONE;
    }
    case MSP_ERROR_EVENT:
    case MSP_PROFILE_EVENT:
    case MSP_OPEN_EVENT:
    case MSP_CLOSE_EVENT: say("OMX Camera: Event handler not implemented"); return MSP_ERROR_NONE;
    default: say("OMX Camera: Invalid Event"); return MSP_ERROR_FAIL;
    }
}

// ---- frame memory ------------------------------------------------------------------------------

uint32_t UCWP_PipeMemory(const UC_PIPE_DESC* pipe) {
    // Adds up the pools, each rounded to 128 bytes. Pools of 3 blocks of 1000 bytes and 2 blocks
    // of 100 bytes need 3072 + 256 = 3328. The list ends at a pool with no blocks.
    // UCWP_CreatePipeHeap steps through the region with the same rounding, so both have to change
    // together.
    if (pipe == nullptr || default_pools(pipe->pPools)) return UCWP_DEFAULT_HEAP_SIZE;
    uint32_t sum = 0;
    for (const UCWP_POOL* p = pipe->pPools; p->nBlocks != 0; ++p) sum += round128(p->nBlocks * p->nBlockSize);
    return sum;
}

uint32_t UCWP_MaxPipeMemory(const UCWP_BLOCK* d) {
    uint32_t m = 0;
    for (uint32_t i = 0; d && i < d->nPipeCount; ++i) {
        const uint32_t n = UCWP_PipeMemory(d->aPipes[i].pDesc);
        if (n > m) m = n;
    }
    return m;
}

// Makes the transfer engine handle and one linear block of memory. The caller's pointer is written
// only on success. Size 0 is allowed and gives a region without memory, for which
// UCWP_CreatePipeHeap later reports success without making a heap. MSP_ERROR_RESOURCE is kept for
// the frame memory itself running out.
MSP_ERROR_TYPE UCWP_CreateFrameRegion(FRAME_MEMORY_REGION** pp, uint32_t size) {
    if (pp == nullptr) return MSP_ERROR_NULL_POINTER;
    auto* r = static_cast<FRAME_MEMORY_REGION*>(VKMM_OSAL_Malloc(sizeof(FRAME_MEMORY_REGION), 1, 64, 0, nullptr));
    if (r == nullptr) return MSP_ERROR_NULL_POINTER;
    memset(r, 0, sizeof *r);
    if (MSP_BTE_CreateAndOpen(&r->hBte) != MSP_ERROR_NONE) {
        if (r->hBte) MSP_deInit(r->hBte);
        VKMM_OSAL_Free(r);
        return MSP_ERROR_FAIL;
    }
    r->bOwnProvider = 1;
    r->nSize = size;
    if (size != 0) {
        MemMgr_BlockDesc desc{};
        desc.pixelFormat = MEMMGR_PIXEL_FMT_1D;
        desc.dim.len = size;
        r->pBase = static_cast<uint8_t*>(MemMgr_Alloc(&desc, 1));
        if (r->pBase == nullptr) {
            static_cast<MSP_COMPONENT_TYPE*>(r->hBte)->close(r->hBte);
            MSP_deInit(r->hBte);
            VKMM_OSAL_Free(r);
            return MSP_ERROR_RESOURCE;
        }
    }
    *pp = r;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE UCWP_DeleteFrameRegion(FRAME_MEMORY_REGION* r) {
    if (r == nullptr) return MSP_ERROR_NULL_POINTER;
    // The heap lies inside the region's memory and has to be taken down before that memory is
    // freed.
    UCWP_DeletePipeHeap(r);
    if (r->hBte) {
        static_cast<MSP_COMPONENT_TYPE*>(r->hBte)->close(r->hBte);
        if (r->bOwnProvider) MSP_deInit(r->hBte);
    }
    if (r->pBase) MemMgr_Free(r->pBase);
    VKMM_OSAL_Free(r);
    return MSP_ERROR_NONE;
}

// Lays the heap of one pipe over the region. Only one can exist at a time, so the former pipe's
// heap has to be deleted first. Pools sit one after the other from pBase; the region covers them
// because it was sized with UCWP_MaxPipeMemory over the same table.
MSP_ERROR_TYPE UCWP_CreatePipeHeap(FRAME_MEMORY_REGION* r, const UC_PIPE_DESC* pipe) {
    if (r == nullptr) return MSP_ERROR_NULL_POINTER;
    if (r->hHeap != nullptr) return MSP_ERROR_FAIL;
    if (r->nSize == 0) return MSP_ERROR_NONE;
    if (r->pBase == nullptr) return MSP_ERROR_NULL_POINTER;
    if (pipe == nullptr || default_pools(pipe->pPools)) {
        const uint32_t size = r->nSize < UCWP_DEFAULT_HEAP_SIZE ? r->nSize : UCWP_DEFAULT_HEAP_SIZE;
        r->hHeap = Thalos_HeapMemCreate(r->pBase, size);
        if (r->hHeap == nullptr) return MSP_ERROR_FAIL;
        r->bPools = 0;
    } else {
        auto* ph = static_cast<PoolHeap*>(VKMM_OSAL_Malloc(sizeof(PoolHeap), 1, 4, 0, nullptr));
        if (ph == nullptr) return MSP_ERROR_FAIL;
        memset(ph, 0, sizeof *ph);
        ph->iface = Thalos_IHeap{pool_alloc, pool_free, pool_blocking, pool_stats};
        uint8_t* at = r->pBase;
        for (const UCWP_POOL* p = pipe->pPools; p->nBlocks != 0 && ph->count < 16; ++p) {
            Pool& pool = ph->pools[ph->count];
            pool.base = at;
            pool.blockSize = p->nBlockSize;
            // Capped at the 256 blocks the mask row can describe. The address below still moves on
            // by the full pool, so the pools behind it lie where UCWP_PipeMemory counted them.
            pool.blocks = p->nBlocks < 256 ? p->nBlocks : 256;
            pool.freeMask = ph->masks[ph->count];
            for (uint32_t b = 0; b < pool.blocks; ++b) pool.freeMask[b / 32] |= 1u << (b % 32);
            at += round128(p->nBlocks * p->nBlockSize);
            ++ph->count;
        }
        // Smallest blocks first: a request takes the smallest pool that fits.
        for (uint32_t i = 1; i < ph->count; ++i)
            for (uint32_t k = i; k > 0 && ph->pools[k].blockSize < ph->pools[k - 1].blockSize; --k) {
                // The whole record is swapped, and freeMask moves with it, so each pool keeps its
                // own row of masks although its index changes.
                Pool t = ph->pools[k];
                ph->pools[k] = ph->pools[k - 1];
                ph->pools[k - 1] = t;
            }
        r->pPools = ph;
        r->hHeap = &ph->iface;
        r->bPools = 1;
    }
    r->tAlloc = AIBH_BUFFER_ALLOC{};
    r->tAlloc.bReady = 1;
    r->tAlloc.bReady2 = 1;
    r->tAlloc.hHeap = r->hHeap;
    return MSP_ERROR_NONE;
}

// Frames have to be back before this call, as their blocks are forgotten. Resetting tAlloc takes
// the heap away from the frame allocator, and a null hHeap makes a second call harmless and lets
// the next heap be created.
MSP_ERROR_TYPE UCWP_DeletePipeHeap(FRAME_MEMORY_REGION* r) {
    if (r == nullptr) return MSP_ERROR_NULL_POINTER;
    if (r->hHeap == nullptr) return MSP_ERROR_NONE;
    if (r->bPools) {
        VKMM_OSAL_Free(r->pPools);
        r->pPools = nullptr;
    } else {
        Thalos_HeapMemDelete(&r->hHeap);
    }
    r->hHeap = nullptr;
    r->bPools = 0;
    r->tAlloc = AIBH_BUFFER_ALLOC{};
    return MSP_ERROR_NONE;
}

// ---- readiness and building ------------------------------------------------------------------------

OMX_BOOL UCWP_PortWaitRule(OMX_BOOL enabled, OMX_BOOL data, uint8_t active, uint8_t wait, OMX_BOOL* pWait) {
    // The result is true when the port does not hold up the set. An enabled port with data never
    // does. An enabled, active port without data does so for WAIT and FORCEWAIT. A disabled port
    // does so only if it is active and FORCEWAIT. The combinations called "not discussed" are
    // traced and do not wait.
    bool w = false;
    if (enabled) {
        if (data) {
            w = false;
        } else if (active) {
            w = wait == UCWP_PORT_WAIT || wait == UCWP_PORT_FORCEWAIT;
        } else if (wait == UCWP_PORT_FORCEWAIT) {
            say("OMX Camera: Use case not discussed: bPortEnabled, !bDataOnPortExists, !bActive, eWait == "
                "UCWP_PORT_FORCEWAIT");
        }
    } else if (wait == UCWP_PORT_FORCEWAIT) {
        if (active)
            w = true;
        else
            say("OMX Camera: Use case not discussed: !bPortEnabled, !bActive, eWait == UCWP_PORT_FORCEWAIT");
    }
    if (pWait) *pWait = w ? OMX_TRUE : OMX_FALSE;
    return w ? OMX_FALSE : OMX_TRUE;
}

// Each port of the running pipe has to pass the wait rule, and at least one active port must have
// a buffer. Without the second condition a pipe whose ports are all NOWAIT would be ready with
// empty queues, and process_buffers would go on submitting empty sets.
OMX_BOOL UCWP_BuffersReady(UCWP_BLOCK* d) {
    OMX_CAM_PRIVATE* p = owner_pvt(d);
    if (p == nullptr || d->nRunningPipe >= d->nPipeCount) return OMX_FALSE;
    bool any = false;
    for (const UCWP_PORT_ENTRY& e : d->aPipes[d->nRunningPipe].pDesc->aPorts) {
        if (!e.bValid) break;
        const OMX_BOOL enabled = OMX_CAM_IsPortEnabled(d->hOwner, e.nPort);
        OMX_U32 n = 0;
        if (enabled) p->tBase.fpDioGetCount(d->hOwner, e.nPort, &n);
        const OMX_BOOL data = enabled && n > 0 ? OMX_TRUE : OMX_FALSE;
        if (!UCWP_PortWaitRule(enabled, data, e.bActive, e.eWait, nullptr)) return OMX_FALSE;
        if (enabled && data && e.bActive) any = true;
    }
    return any ? OMX_TRUE : OMX_FALSE;
}

// Bytes in a line, rounded up to a multiple of 32: 1000 pixels of 2 bytes are 2000 bytes and give
// 2016. A format of unknown class has 0 bytes a pixel, which makes both the stride and the size 0.
uint32_t UCWP_LayoutStride(uint32_t f, uint32_t w) {
    uint32_t bpp;
    switch (BufMgr_GetFormatClass(f)) {
    case BUFMGR_CLASS_YUV420:
    case BUFMGR_CLASS_1BYTE: bpp = 1; break;
    case BUFMGR_CLASS_2BYTES: bpp = 2; break;
    case BUFMGR_CLASS_4BYTES: bpp = 4; break;
    default: bpp = f == 21 ? 2 : 0; break;
    }
    return (bpp * w + 31u) & ~31u;
}

// NV12 adds half as much again for the chroma lines. At a stride of 1920 and 1080 lines that is
// 2073600 + 1036800 = 3110400 bytes.
uint32_t UCWP_LayoutSize(uint32_t f, uint32_t w, uint32_t h) {
    const uint32_t s = UCWP_LayoutStride(f, w) * h;
    return f == AIBH_FORMAT_NV12 ? s + s / 2 : s;
}

// The bytes a plain frame takes up in its buffer. The result 0 means "not known", for 2D frames
// and other formats, and UCWP_BuildBufferSet then skips its size check. Format 2 with stride 640
// and 480 lines needs 460800 bytes.
uint32_t UCWP_FrameBytes(const BUFMGR_FRAME* f) {
    if (f == nullptr || f->b2D) return 0;
    switch (f->eFormat) {
    case 2: return f->nStride * f->nHeight * 3 / 2;
    case 8: case 13: case 14: case 21: return f->nStride * f->nHeight;
    default: return 0;
    }
}

// Gathers one buffer from each active, enabled port of the running pipe into a new set. Entry 0 is
// the live owner data, entry 1 a copy of it for this set, entry 2 the frame info, and the ports'
// frames go into the slots named by the table. If a port that must deliver cannot, the set is
// cancelled, its buffers return to their queues and the result is null.
UCWP_BUFFER_SET* UCWP_BuildBufferSet(UCWP_BLOCK* d) {
    OMX_CAM_PRIVATE* p = owner_pvt(d);
    if (p == nullptr || d->nRunningPipe >= d->nPipeCount) return nullptr;
    auto* set = static_cast<UCWP_BUFFER_SET*>(VKMM_OSAL_Malloc(sizeof(UCWP_BUFFER_SET), 1, 0, 0, nullptr));
    if (set == nullptr) return nullptr;
    memset(set, 0, sizeof *set);
    set->aEntries[0] = {UCWP_ENTRY_OWNER, d->pOwnerData};
    auto* copy = static_cast<OWNER_DATA*>(VKMM_OSAL_Malloc(sizeof(OWNER_DATA), 1, 0, 0, nullptr));
    auto* fi = static_cast<UCWP_FRAME_INFO*>(VKMM_OSAL_Malloc(sizeof(UCWP_FRAME_INFO), 1, 0, 0, nullptr));
    if (copy == nullptr || fi == nullptr) {
        if (copy) VKMM_OSAL_Free(copy);
        if (fi) VKMM_OSAL_Free(fi);
        VKMM_OSAL_Free(set);
        return nullptr;
    }
    memset(fi, 0, sizeof *fi);
    fi->hUseCase = d->hSelf;
    fi->nPipe = d->nRunningPipe;
    {
        // The copy and the reference on its configuration are taken under one gate. Otherwise a
        // new configuration could be applied in between and the old tree released while the copy
        // still points into it.
        const intptr_t key = Thalos_GateEnterSystem();
        if (d->pOwnerData) memcpy(copy, d->pOwnerData, sizeof *copy);
        else memset(copy, 0, sizeof *copy);
        // The set holds the configuration its copy points into.
        if (copy->pSysConfig && d->pAccess) {
            // Goes back from the system configuration to the root of its tree, the reverse of
            // sys_of, because references are counted on the root.
            fi->pRefConfig = reinterpret_cast<CONF_NODE_HEADER*>(copy->pSysConfig - SYS_CONFIG_OFFSET);
            fi->pAccess = d->pAccess;
            d->pAccess->AddRef(d->pAccess->hConfMng, fi->pRefConfig);
        }
        Thalos_GateLeaveSystem(key);
    }
    set->aEntries[1] = {UCWP_ENTRY_OWNER, copy};
    set->aEntries[2] = {UCWP_ENTRY_FRAME_INFO, fi};

    UC_PIPE_DESC* pipe = d->aPipes[d->nRunningPipe].pDesc;
    bool complete = true;
    for (uint32_t i = 0; i < UCWP_MAX_PORTS && complete; ++i) {
        const UCWP_PORT_ENTRY& e = pipe->aPorts[i];
        if (!e.bValid) break;
        if (!e.bActive || !OMX_CAM_IsPortEnabled(d->hOwner, e.nPort)) continue;
        // Runs once for a port in the normal case. Only a buffer rejected as too small leads to
        // another pass, which tries the port's next one.
        for (;;) {
            OMX_U32 n = 0;
            p->tBase.fpDioGetCount(d->hOwner, e.nPort, &n);
            if (n == 0) {
                // A port that must wait lost its only buffer to a size check.
                if (e.eWait != UCWP_PORT_NOWAIT) complete = false;
                break;
            }
            UCWP_SET_ENTRY* first = slot_entry(set, e.nSlot);
            UCWP_SET_ENTRY* second = slot_entry(set, e.nSecondSlot);
            auto* f1 = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 0, 0, nullptr));
            auto* f2 = second ? static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 0, 0, nullptr))
                              : nullptr;
            if (first == nullptr || f1 == nullptr || (second && f2 == nullptr)) {
                // No frame record: the buffer stays queued and no set goes out.
                if (f1) VKMM_OSAL_Free(f1);
                if (f2) VKMM_OSAL_Free(f2);
                complete = false;
                break;
            }
            memset(f1, 0, sizeof *f1);
            // The header record has the same index as the port's row in the table. UCWP_DataEvent
            // and UCWP_CancelBufferSet use that index to find the header to send back.
            UCWP_HEADER_RECORD& rec = fi->aHeaders[i];
            memset(&rec, 0, sizeof rec);
            if (p->tBase.fpDioDequeue(d->hOwner, e.nPort, reinterpret_cast<OMX_DIO_HeaderCopy*>(&rec)) !=
                OMX_ErrorNone) {
                // The set entry is still empty at this point, so the cancel that follows does not
                // return a buffer that was not taken.
                VKMM_OSAL_Free(f1);
                if (f2) VKMM_OSAL_Free(f2);
                complete = false;
                break;
            }
            *first = {UCWP_ENTRY_OMX_FRAME, f1};
            // The entry is already marked as an OpenMAX frame, so from here on a cancel of the set
            // puts this buffer back. A port with a second slot describes the same buffer twice, as
            // view 1 and view 2, with only one header.
            UCWP_DescribePortBuffer(d, f1, &rec, e.nPort, second ? 1 : 0);
            // A picture the host supplies (port 1, the input) carries the
            // host's time, which the pipe hands on to what it makes of it.
            if (e.nPort == 1) {
                const uint64_t t = uint64_t(rec.sHeader.nTimeStamp);
                f1->nTimeStamp[0] = uint32_t(t);
                f1->nTimeStamp[1] = uint32_t(t >> 32);
            }
            if (second) {
                memset(f2, 0, sizeof *f2);
                *second = {UCWP_ENTRY_OMX_FRAME, f2};
                UCWP_DescribePortBuffer(d, f2, &rec, e.nPort, 2);
            }
            // A buffer smaller than its frame is never written: it goes back
            // empty with an error, and the port's next buffer is taken.
            const uint32_t need = UCWP_FrameBytes(f1);
            // Example: a frame that needs 460800 bytes and a buffer of 400000. The host gets the
            // buffer back at once with length 0 and an error event for the port. Both entries are
            // emptied, so nothing refers to the buffer when the loop goes round again.
            if (need != 0 && rec.sHeader.nAllocLen < need) {
                VKMM_OSAL_TRACE_ERR(UC_GRP, "Port %u buffer of %u bytes, the frame needs %u", unsigned(e.nPort),
                                    unsigned(rec.sHeader.nAllocLen), unsigned(need));
                rec.sHeader.nFilledLen = 0;
                rec.sHeader.nOffset = 0;
                p->tBase.fpDioSend(d->hOwner, e.nPort, reinterpret_cast<OMX_DIO_HeaderCopy*>(&rec));
                p->tBase.fpEventReport(d->hOwner, OMX_EventError, OMX_U32(OMX_ErrorBadParameter), e.nPort, nullptr);
                VKMM_OSAL_Free(f1);
                *first = UCWP_SET_ENTRY{0, nullptr};
                if (second) {
                    VKMM_OSAL_Free(f2);
                    *second = UCWP_SET_ENTRY{0, nullptr};
                }
                continue;
            }
            break;
        }
    }
    if (!complete) {
        // The frame info is in the set but not yet in the live list; the release copes with not
        // finding it there.
        UCWP_CancelBufferSet(set);
        return nullptr;
    }
    fi->pSet = set;
    // Only finished sets enter the live list, which cancel_lost searches for sets a pipe did not
    // give back. UCWP_ReleaseBufferSet takes them out again.
    const intptr_t key = Thalos_GateEnterSystem();
    fi->pNextLive = d->pLive;
    d->pLive = fi;
    Thalos_GateLeaveSystem(key);
    return set;
}

// Fills a frame record for a port's buffer. The port definition comes from the held configuration
// or, without one, from the component's own table. The size set here is the picture's. For port 2
// it is the configured output size, which in a stereo mode is one view and not the whole buffer.
// Port 5 gets its size in UCWP_FrameFromOmxBuffer.
MSP_ERROR_TYPE UCWP_DescribePortBuffer(UCWP_BLOCK* d, BUFMGR_FRAME* f, UCWP_HEADER_RECORD* rec, uint32_t port,
                                       uint32_t view) {
    if (d == nullptr || f == nullptr || rec == nullptr) return fail();
    OMX_CAM_PRIVATE* p = owner_pvt(d);
    const uint8_t* def = port_def_in(d->pHeldConfig, port);
    OMX_PARAM_PORTDEFINITIONTYPE pd{};
    if (def) memcpy(&pd, def, sizeof pd);
    else if (p && p->tBase.pPortdefs && port < OMX_CAM_PORT_COUNT) pd = *p->tBase.pPortdefs[port];
    const uint8_t* sys = sys_of(d->pHeldConfig);
    switch (port) {
    case 1:
    case 3:
    case 4:
        f->nWidth = pd.format.video.nFrameWidth;
        f->nHeight = pd.format.video.nFrameHeight;
        break;
    case 2:
        if (sys) {
            f->nWidth = rd32(sys, SYS_CONFIG_PORT2_OUTPUT_WIDTH);
            f->nHeight = rd32(sys, SYS_CONFIG_PORT2_OUTPUT_HEIGHT);
        } else {
            f->nWidth = pd.format.video.nFrameWidth;
            f->nHeight = pd.format.video.nFrameHeight;
        }
        break;
    case 5: break;
    default: say("OMX Camera: Unknown port index!!!"); return MSP_ERROR_NONE;
    }
    return UCWP_FrameFromOmxBuffer(d, f, rec, &pd, view, sys);
}

// Turns a buffer header and its port definition into a frame: size, stride, planes, format and
// extra-data area. View 0 is the whole buffer, views 1 and 2 are the halves of a stereo buffer.
// Unsupported domains, codings and colours are traced and still return success, with the record
// filled in only up to that point.
MSP_ERROR_TYPE UCWP_FrameFromOmxBuffer(UCWP_BLOCK* d, BUFMGR_FRAME* f, UCWP_HEADER_RECORD* rec,
                                       const OMX_PARAM_PORTDEFINITIONTYPE* pd, uint32_t view, const uint8_t* sys) {
    if (f == nullptr || rec == nullptr || pd == nullptr) return fail();
    OMX_BUFFERHEADERTYPE& hdr = rec->sHeader;
    const bool image = pd->eDomain == OMX_PortDomainImage;
    if (pd->eDomain != OMX_PortDomainVideo && !image) {
        say(pd->eDomain == OMX_PortDomainAudio || pd->eDomain == OMX_PortDomainOther
                ? "OMX Camera: Unsupported port domain!!!"
                : "OMX Camera: Unknown port domain!!!");
        return MSP_ERROR_NONE;
    }
    // The buffer's extra-data area, which the extra-data node writes: where
    // it starts (0: none; set below for a plain video frame with room after
    // it) and where it ends (the record writers' bound).
    f->nMetaData[0] = 0;
    f->nMetaData[1] = uint32_t(uintptr_t(hdr.pBuffer)) + hdr.nAllocLen;
    // A compressed picture has no lines. It is described as a single line whose width is the
    // port's buffer size.
    if (image && pd->format.image.eCompressionFormat != 0) {
        f->eFormat = AIBH_FORMAT_JPEG;
        f->b2D = 0;
        f->nWidth = f->nAllocWidth = pd->nBufferSize;
        f->nHeight = 1;
        f->nStride = 0;
        f->nAlign = pd->nBufferAlignment;
        f->nXOffset = f->nYOffset = f->nValidWidth = f->nValidHeight = 0;
        f->pPlane[0] = hdr.pBuffer;
        return MSP_ERROR_NONE;
    }
    const uint32_t stride = image ? pd->format.image.nStride : pd->format.video.nStride;
    const uint32_t fw = image ? pd->format.image.nFrameWidth : pd->format.video.nFrameWidth;
    const uint32_t fh = image ? pd->format.image.nFrameHeight : pd->format.video.nFrameHeight;
    const uint32_t colour = image ? pd->format.image.eColorFormat : pd->format.video.eColorFormat;
    // A view of a stereo buffer: the buffer's chroma and its extra-data
    // area follow the lines of the whole buffer (the port's frame height,
    // both views one above the other in camera mode 8, where the record's
    // height is one view's output).
    if (image) {
        f->nWidth = fw;
        f->nHeight = fh;
    }
    // (Taken after an image port's record has got the frame's height: the
    // height the record held before is no measure of this buffer.)
    const uint32_t lumaRows = !image && (view == 1 || view == 2) ? fh : f->nHeight;
    f->nRefCount = 0xFFFF;
    f->nStride = stride;
    f->nAlign = pd->nBufferAlignment;
    f->nXOffset = f->nYOffset = 0;
    f->nValidWidth = fw;
    f->nValidHeight = fh;
    f->nTimeStamp[0] = f->nTimeStamp[1] = 0;
    // Planes and 2D handles are first set to their "none" values, so code further on can tell a
    // missing chroma plane from a real address.
    for (auto& pl : f->pPlane) pl = BUFMGR_NO_PLANE;
    for (auto& h2 : f->h2D) h2 = BUFMGR_NO_2D_HANDLE;
    f->pPlane[0] = hdr.pBuffer;
    if (hdr.pPlatformPrivate) f->h2D[0] = static_cast<const uint32_t*>(hdr.pPlatformPrivate)[4];
    f->b2D = pd->bBuffersContiguous ? 1 : 0;
    if (!image && hdr.nOutputPortIndex == 3 && pd->eDir == OMX_DirOutput) f->b2D = 0;
    if (!image) {
        // The rotation code picks a pattern for the four lowest flag bits. A code of 8 or more, or
        // no configuration, leaves them as the table's first entry or as zero; the other flags are
        // kept.
        f->nFlags &= ~0xFu;
        static const uint8_t kBits[8] = {0, 0x8, 0x4, 0x2, 0x1, 0x9, 0x5, 0x3};
        const uint8_t code = sys ? sys[SYS_CONFIG_PORT2_ROTATION_CODE] : 0;
        if (code < 8) f->nFlags |= kBits[code];
        const uint32_t comp = pd->format.video.eCompressionFormat;
        if (comp == 1) return MSP_ERROR_NONE;
        if (comp != 0) {
            say("OMX Camera: Unsupported video port CompressionFormat!!!");
            return MSP_ERROR_NONE;
        }
    }
    // The allocated width is in pixels, so the stride in bytes is divided by the bytes of a pixel:
    // 2560 bytes make 1280 pixels at 2 bytes each.
    switch (colour) {
    case OMX_COLOR_Format16bitRGB565: f->eFormat = 8; f->nAllocWidth = stride / 2; break;
    case OMX_COLOR_Format32bitARGB8888: f->eFormat = 14; f->nAllocWidth = stride / 4; break;
    case OMX_COLOR_FormatYUV420SemiPlanar:
    case OMX_COLOR_FormatYUV420PackedSemiPlanar:
        f->eFormat = 2;
        f->nAllocWidth = stride;
        if (f->b2D) {
            OMX_PTR uv = nullptr;
            OMX_BASE_GetUVBuffer(d ? d->hOwner : nullptr, hdr.nOutputPortIndex, &hdr, &uv);
            f->pPlane[1] = static_cast<uint8_t*>(uv);
            // A buffer with no chroma plane of its own is a plain one:
            // its chroma follows the luma.
            if (uv == nullptr) f->b2D = 0;
        }
        // In a plain buffer the chroma begins after the luma lines of the whole buffer. For a
        // stereo buffer with views of 1080 lines, a port height of 2160 and a stride of 1920 that
        // is byte 4147200 for both views; the view's own height would give an address inside the
        // second picture.
        if (!f->b2D) {
            f->pPlane[1] = hdr.pBuffer + size_t(stride) * lumaRows;
        }
        break;
    case OMX_COLOR_FormatCbYCrY: f->eFormat = 13; f->nAllocWidth = stride / 2; break;
    case OMX_COLOR_FormatRawBayer10bit: f->eFormat = 21; f->nAllocWidth = stride / 2; break;
    default:
        say(image ? "OMX Camera: Unsupported image port ColorFormat!!!" : "OMX Camera: Unsupported video port ColorFormat!!!");
        return MSP_ERROR_NONE;
    }
    // The area follows the frame's bytes (on a 4-byte boundary) when the
    // buffer holds at least the chain's terminator after them; the two views
    // of a stereo buffer share one area, which the first view's record names.
    if (!image && !f->b2D && view != 2) {
        // Counted in 64 bits so that large sizes do not wrap. The result is rounded up to 4, for
        // example 101 to 104. If the terminator does not fit behind it, nMetaData[0] stays 0 and
        // the frame has no extra-data area.
        uint64_t bytes = uint64_t(stride) * lumaRows;
        if (f->eFormat == 2) bytes += bytes / 2;
        bytes = (bytes + 3) & ~uint64_t(3);
        if (bytes + EXTRADATA_SIZE_TERMINATOR <= hdr.nAllocLen)
            f->nMetaData[0] = uint32_t(uintptr_t(hdr.pBuffer + bytes));
    }
    if ((view != 1 && view != 2) || sys == nullptr) return MSP_ERROR_NONE;
    // One view of a stereo buffer (video, and the stereo capture's image
    // port, whose buffer carries both cameras' pictures as port 2 does).
    const uint8_t packing = sys[SYS_CONFIG_PORT2_FRAME_PACKING];
    const bool nv12 = f->eFormat == 2;
    // In a 2D buffer one line is a fixed step from the next, 16 KB for NV12 luma and 32 KB
    // otherwise, whatever stride the port names. A plain buffer uses the port's stride for both
    // planes.
    const uint32_t luma = f->b2D ? (nv12 ? 0x4000u : 0x8000u) : stride;
    const uint32_t chroma = f->b2D ? 0x8000u : stride;
    // One view above the other. With 2160 valid lines each view has 1080; at a stride of 1920 the
    // second one starts 2073600 bytes further in luma and 1036800 further in chroma, which has
    // half as many lines.
    if (packing == 1) {
        f->nValidHeight /= 2;
        if (view == 2) {
            f->pPlane[0] += size_t(luma) * f->nValidHeight;
            if (nv12 && f->pPlane[1] != BUFMGR_NO_PLANE) f->pPlane[1] += size_t(chroma) * (f->nValidHeight / 2);
        }
    } else if (packing == 2) {
        // The views are side by side, so the second starts half a line to the right. NV12 takes
        // one byte a pixel there, the other formats two. Its interleaved chroma has as many bytes
        // in a line as the luma, so both planes move by the same amount.
        f->nValidWidth /= 2;
        if (view == 2) {
            f->pPlane[0] += size_t(f->nValidWidth) * (nv12 ? 1 : 2);
            if (nv12 && f->pPlane[1] != BUFMGR_NO_PLANE) f->pPlane[1] += f->nValidWidth;
        }
    }
    return MSP_ERROR_NONE;
}

// ---- delivering ---------------------------------------------------------------------------------

void UCWP_OmxHeaderFromFrame(UCWP_BLOCK* d, OMX_BUFFERHEADERTYPE* h, const BUFMGR_FRAME* f) {
    // Joins the two 32-bit halves, low word first, and converts the result to the media time the
    // host expects in the header.
    const int64_t t = int64_t(uint64_t(f->nTimeStamp[0]) | (uint64_t(f->nTimeStamp[1]) << 32));
    h->nTimeStamp = CAM_CLOCK_ToMediaTime(d && d->hOwner ? OMX_CAM_ClockOf(d->hOwner) : nullptr, t);
    const uint32_t x = f->nXOffset, y = f->nYOffset, s = f->nStride, hh = f->nHeight;
    // The offset leads to the first byte of the picture, and the filled length is what remains of
    // the frame behind it, so a larger offset makes the length smaller. An unknown format leaves
    // both header fields as they were.
    switch (f->eFormat) {
    case 2: {
        h->nOffset = x + s * y;
        // The two views of a mode-8 video buffer one above the other: both
        // views' lines and their chroma (the record's height is one view's).
        // An image port's record is its whole buffer, both views in it.
        const uint8_t* sys = d ? sys_of(d->pHeldConfig) : nullptr;
        const bool video = h->nOutputPortIndex != 5;
        const uint32_t views =
            video && sys && sys[SYS_CONFIG_CAMERA_MODE] == 8 && sys[SYS_CONFIG_PORT2_FRAME_PACKING] == 1 ? 2 : 1;
        // Example: stride 1920, 1080 lines and no offset give 3110400 bytes for one view and
        // 6220800 for two stacked views.
        h->nFilledLen = s * hh * views * 3 / 2 - h->nOffset;
        break;
    }
    case 8:
    case 13: h->nOffset = s * y + 2 * x; h->nFilledLen = s * hh - h->nOffset; break;
    case 14: h->nOffset = s * y + 4 * x; h->nFilledLen = s * hh - h->nOffset; break;
    case 21: {
        h->nOffset = s * y + 2 * x;
        h->nFilledLen = s * hh - h->nOffset;
        const uint8_t* sys = d ? sys_of(d->pHeldConfig) : nullptr;
        if (sys && sys[SYS_CONFIG_CAMERA_MODE] == 8) h->nFilledLen *= 2;
        break;
    }
    case 24:
    case 25:
    // The length is the valid width itself, which for these formats serves as a byte count; lines
    // and stride play no part.
    case 26: h->nOffset = x; h->nFilledLen = f->nValidWidth; break;
    default: say("OMX Camera: Unknown AIBH Format!!!"); break;
    }
}

// Calls the client's event handler directly and passes the index of the changed setting as the
// second value. Without an owner or a handler nothing is sent.
void UCWP_NotifySettingChanged(UCWP_BLOCK* d, UCWP_BUFFER_SET*, uint32_t index) {
    ISS_ProfileLog2(0x8015, index);
    OMX_CAM_PRIVATE* p = owner_pvt(d);
    if (p == nullptr || p->tBase.pBaseComInt == nullptr) return;
    OMX_CALLBACKTYPE& cb = p->tBase.pBaseComInt->tCbInfo;
    if (cb.EventHandler == nullptr) return;
    auto* comp = static_cast<OMX_COMPONENTTYPE*>(d->hOwner);
    cb.EventHandler(d->hOwner, comp->pApplicationPrivate, OMX_EVENTTYPE(OMX_CAM_EVENT_SETTING_CHANGED), 0xFFFFFFFFu,
                    index, nullptr);
}

// The default fpData. The mask tells what happened to the set: flushed back, a focus or vendor
// notice (8 or 16), nothing of interest (32), or frames ready. Only the last case sends buffers
// and can end the set. Flushed sets are merely listed here, because flush_pipe is still waiting
// when they arrive.
MSP_ERROR_TYPE UCWP_DataEvent(MSP_HANDLE, void* pAppData, uint32_t, uint32_t mask, UCWP_BUFFER_SET* set,
                              UCWP_BLOCK* d) {
    UCWP_FRAME_INFO* fi = info_of(set);
    if (pAppData == nullptr || d == nullptr || set == nullptr || fi == nullptr) return fail();
    if (mask == PIPE_MNG_FLUSHED_MASK) {
        VKMM_OSAL_TRACE_TRC(UC_TEXT_GRP, " %s", "OMX Camera: PM Data Event: Data Flushed");
        const intptr_t key = Thalos_GateEnterSystem();
        // A set that is already listed is not added again, since cancelling it twice would use it
        // after it was freed. The gate is left for the allocation and entered again to append the
        // cell; adding at the end keeps the order of arrival that cancel_flushed depends on.
        UCWP_FLUSHED_CELL** at = &d->pFlushed;
        bool there = false;
        for (; *at; at = &(*at)->pNext) there = there || (*at)->pSet == set;
        Thalos_GateLeaveSystem(key);
        if (there) return MSP_ERROR_NONE;
        auto* cell = static_cast<UCWP_FLUSHED_CELL*>(VKMM_OSAL_Malloc(sizeof(UCWP_FLUSHED_CELL), 1, 0, 0, nullptr));
        if (cell == nullptr) return fail();
        *cell = UCWP_FLUSHED_CELL{nullptr, set};
        const intptr_t k2 = Thalos_GateEnterSystem();
        UCWP_FLUSHED_CELL** tail = &d->pFlushed;
        while (*tail) tail = &(*tail)->pNext;
        *tail = cell;
        Thalos_GateLeaveSystem(k2);
        return MSP_ERROR_NONE;
    }
    if (mask == 8 || mask == 16) {
        // Whether the host wants the notice is read from the configuration this set was built
        // with, which the set still holds, not from the newest one.
        const auto* copy = static_cast<const OWNER_DATA*>(set->aEntries[1].pData);
        const uint8_t* sys = copy ? copy->pSysConfig : nullptr;
        // The focus search ended: the AF status (1 failed, 2 focused) and
        // window that the 3A provider wrote into the owner data for this
        // frame become the component's focus state, which the focus-status
        // get reports.
        const OWNER_DATA* live = d->pOwnerData ? d->pOwnerData : copy;
        if (mask == 8 && live) {
            if (OMX_CAM_PRIVATE* p = owner_pvt(d)) {
                const Cam2AAfStatus& af = live->aCam2AStatus[0].af;
                const intptr_t key = Thalos_GateEnterSystem();
                p->nFocusState = af.status;
                p->tFocusWindow = OMX_CAM_FOCUS_WINDOW{af.af_window.top, af.af_window.left, af.af_window.width,
                                                       af.af_window.height};
                Thalos_GateLeaveSystem(key);
            }
        }
        const uint32_t flag = mask == 8 ? SYS_CONFIG_CALLBACK_FOCUS_STATUS : SYS_CONFIG_CALLBACK_VENDOR;
        if (sys && sys[flag]) UCWP_NotifySettingChanged(d, set, mask == 8 ? 0x07000021u : 0x7F00005Eu);
        return MSP_ERROR_NONE;
    }
    if (mask == 32) return MSP_ERROR_NONE;
    VKMM_OSAL_TRACE_TRC(UC_TEXT_GRP, " %s", "OMX Camera: PM Data Event: Frame Ready");
    OMX_CAM_PRIVATE* p = owner_pvt(d);
    if (p == nullptr || fi->nPipe >= d->nPipeCount) return fail();
    UC_PIPE_DESC* pipe = d->aPipes[fi->nPipe].pDesc;
    for (uint32_t i = 0; i < UCWP_MAX_PORTS; ++i) {
        const UCWP_PORT_ENTRY& e = pipe->aPorts[i];
        if (!e.bValid) break;
        UCWP_SET_ENTRY* first = slot_entry(set, e.nSlot);
        // A port's frame is sent when the event carries one of the row's mask bits. The kind
        // changes to "returned" right after, so a later event for the same set passes over it and
        // the host does not get the buffer twice. The record stays until the set is released.
        if (first == nullptr || (first->eKind & 0xFF) != UCWP_ENTRY_OMX_FRAME || (mask & e.nMask) == 0) continue;
        UCWP_OmxHeaderFromFrame(d, &fi->aHeaders[i].sHeader, static_cast<BUFMGR_FRAME*>(first->pData));
        p->tBase.fpDioSend(d->hOwner, e.nPort, reinterpret_cast<OMX_DIO_HeaderCopy*>(&fi->aHeaders[i]));
        first->eKind = UCWP_ENTRY_OMX_RETURNED;
    }
    // One of these bits marks the end of the set: remaining buffers go back and the set is freed,
    // so neither the pipe nor the caller may use it after this event.
    if (mask & pipe->nReleaseMask) {
        // A buffer the pipe did not deliver before the set's end still goes
        // back to the host, empty.
        for (uint32_t i = 0; i < UCWP_MAX_PORTS; ++i) {
            const UCWP_PORT_ENTRY& e = pipe->aPorts[i];
            if (!e.bValid) break;
            UCWP_SET_ENTRY* first = slot_entry(set, e.nSlot);
            if (first == nullptr || (first->eKind & 0xFF) != UCWP_ENTRY_OMX_FRAME) continue;
            fi->aHeaders[i].sHeader.nFilledLen = 0;
            fi->aHeaders[i].sHeader.nOffset = 0;
            p->tBase.fpDioSend(d->hOwner, e.nPort, reinterpret_cast<OMX_DIO_HeaderCopy*>(&fi->aHeaders[i]));
            first->eKind = UCWP_ENTRY_OMX_RETURNED;
        }
        UCWP_ReleaseBufferSet(set);
    }
    return MSP_ERROR_NONE;
}

// Frees a set and what it owns, but returns no port buffers; those have to be sent or cancelled
// before. The use case's block must still exist, since the live list and the frame heap are
// reached through it.
void UCWP_ReleaseBufferSet(UCWP_BUFFER_SET* set) {
    if (set == nullptr) return;
    UCWP_FRAME_INFO* fi = info_of(set);
    UCWP_BLOCK* d = fi ? block_of(fi->hUseCase) : nullptr;
    if (d && fi) {
        const intptr_t key = Thalos_GateEnterSystem();
        for (UCWP_FRAME_INFO** at = &d->pLive; *at; at = &(*at)->pNextLive)
            if (*at == fi) {
                *at = fi->pNextLive;
                break;
            }
        Thalos_GateLeaveSystem(key);
    }
    // Entry 0 points to the component's own owner data and is only forgotten. The configuration
    // reference is given up before the copy that points into the tree is freed. Entries 1 and 2
    // are emptied as well, so the loop frees only the remaining ones; the frame info goes after
    // it.
    set->aEntries[0] = UCWP_SET_ENTRY{0, nullptr};
    if (fi && fi->pRefConfig && fi->pAccess) fi->pAccess->Release(fi->pAccess->hConfMng, fi->pRefConfig);
    if (set->aEntries[1].pData) VKMM_OSAL_Free(set->aEntries[1].pData);
    set->aEntries[1] = set->aEntries[2] = UCWP_SET_ENTRY{0, nullptr};
    for (UCWP_SET_ENTRY& e : set->aEntries) free_entry(d, e);
    if (fi) VKMM_OSAL_Free(fi);
    VKMM_OSAL_Free(set);
}

// Puts the buffers that were not yet delivered back at the front of their port queues and then
// frees the set. Buffers already sent have the kind "returned" and are passed over. A second view
// needs no step of its own, as it shares the header of the first.
void UCWP_CancelBufferSet(UCWP_BUFFER_SET* set) {
    UCWP_FRAME_INFO* fi = info_of(set);
    UCWP_BLOCK* d = fi ? block_of(fi->hUseCase) : nullptr;
    OMX_CAM_PRIVATE* p = owner_pvt(d);
    if (fi && d && p && fi->nPipe < d->nPipeCount) {
        UC_PIPE_DESC* pipe = d->aPipes[fi->nPipe].pDesc;
        for (uint32_t i = 0; i < UCWP_MAX_PORTS; ++i) {
            const UCWP_PORT_ENTRY& e = pipe->aPorts[i];
            if (!e.bValid) break;
            UCWP_SET_ENTRY* first = slot_entry(set, e.nSlot);
            if (first == nullptr || (first->eKind & 0xFF) != UCWP_ENTRY_OMX_FRAME) continue;
            p->tBase.fpDioCancel(d->hOwner, e.nPort, reinterpret_cast<OMX_DIO_HeaderCopy*>(&fi->aHeaders[i]));
            first->eKind = UCWP_ENTRY_OMX_RETURNED;
        }
    }
    UCWP_ReleaseBufferSet(set);
}

}  // extern "C"
