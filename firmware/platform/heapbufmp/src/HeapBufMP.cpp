// Shared fixed-block heap.
#include "HeapBufMP.h"

#include <cstring>

#include "ListMP.h"
#include "NameServer.h"

// The kind tells who owns the shared memory: the caller, the region's heap, or the creator
// elsewhere. Cleanup depends on it.
#define HeapBufMP_KIND_GIVEN 4u
#define HeapBufMP_KIND_HEAP 8u
#define HeapBufMP_KIND_OPENED 0x10u

// Each processor's own view of the heap. Block size, alignment, count and buffer are copies taken
// at create or open, so allocation and free check against these and not against the shared record,
// which could change later.
struct HeapBufMP_Object {
    Thalos_IHeap iheap;  // first: the handle is usable as a kernel heap
    HeapBufMP_Attrs* attrs;
    GateMP_Handle gate;
    uint8_t objType;
    NameServer_TableEntry* nsKey;
    uint16_t cacheEnabled;
    uint16_t regionId;
    // Set only for memory taken from the region's heap, which wants the size back on free.
    uint32_t allocSize;
    uint8_t* buf;
    ListMP_Handle freeList;
    uint32_t blockSize;
    uint32_t align;
    uint32_t numBlocks;
    bool exact;
};

bool HeapBufMP_trackAllocs = false;

namespace {

// Registered on every use: each processor keeps its own registry.
Kbx_DiagsId diags() { return Kbx_DiagsRegister("vk.ipc.HeapBufMP", KBX_DIAGS_DEFAULT); }

// Rounds up to a multiple of a (any a > 0).
uint32_t round_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }
uintptr_t addr_of(const void* p) { return reinterpret_cast<uintptr_t>(p); }

void invalidate(const HeapBufMP_Object* h, const volatile void* p, size_t n) {
    if (h->cacheEnabled) Thalos_CacheInvalidate(const_cast<void*>(p), n, Thalos_CacheType_ALL, true);
}
void write_back(const HeapBufMP_Object* h, const volatile void* p, size_t n, bool wait) {
    if (h->cacheEnabled) Thalos_CacheWriteBack(const_cast<void*>(p), n, Thalos_CacheType_ALL, wait);
}

NameServer_Handle name_table() { return NameServer_findHandle(NameServer_HEAPBUFMP); }

// Creator and opener both compute the list's place this way instead of storing it. With a minimum
// alignment of 128, the 36 bytes of attributes take 128 and the list starts there.
uint8_t* list_addr(HeapBufMP_Attrs* a, uint16_t region) {
    return reinterpret_cast<uint8_t*>(a) + round_up(sizeof(HeapBufMP_Attrs), SharedRegion_getMinAlign(region));
}

// The kernel interface has no error block to pass, so a refused request halts the processor here,
// while an empty heap still gives null.
void* ih_alloc(Thalos_IHeap* ih, size_t size, size_t align) {
    return HeapBufMP_alloc(HeapBufMP_fromIHeap(ih), uint32_t(size), uint32_t(align), nullptr);
}
// The kernel interface returns no status: a refused block shows only in the log.
void ih_free(Thalos_IHeap* ih, void* block, size_t size) { HeapBufMP_free(HeapBufMP_fromIHeap(ih), block, uint32_t(size)); }
bool ih_isBlocking(Thalos_IHeap* ih) { return HeapBufMP_isBlocking(HeapBufMP_fromIHeap(ih)); }
void ih_getStats(Thalos_IHeap* ih, Thalos_HeapStats* s) { HeapBufMP_getStats(HeapBufMP_fromIHeap(ih), s); }

// The object is zeroed so that the cleanup paths can tell from a null name entry, list or gate
// what was never set up.
HeapBufMP_Object* new_object() {
    auto* h = static_cast<HeapBufMP_Object*>(GateMP_allocLocal(sizeof(HeapBufMP_Object), 0));
    if (!h) return nullptr;
    std::memset(h, 0, sizeof *h);
    h->iheap = Thalos_IHeap{ih_alloc, ih_free, ih_isBlocking, ih_getStats};
    return h;
}

// Undoes a creation: the name, the status, the free list and the memory.
void destroy_created(HeapBufMP_Object* h) {
    // The order matters: the name goes first so that no new open finds the heap by it, then the
    // status so that an open by address fails, and only then the list and the memory. It also
    // serves half-finished creations, but attrs must already be set. The gate stays open, since
    // the creator was handed it and did not open it.
    if (h->nsKey) {
        NameServer_Handle ns = name_table();
        if (ns) NameServer_removeEntry(ns, h->nsKey);
    }
    __atomic_store_n(&h->attrs->status, 0u, __ATOMIC_RELEASE);
    write_back(h, h->attrs, sizeof(HeapBufMP_Attrs), true);
    if (h->freeList) ListMP_delete(&h->freeList);
    // Memory given by the caller stays the caller's.
    if (h->objType == HeapBufMP_KIND_HEAP) {
        Thalos_IHeap* heap = SharedRegion_getHeap(h->regionId);
        if (heap) heap->free(heap, h->attrs, h->allocSize);
    }
    GateMP_freeLocal(h, sizeof *h);
}

// Zero is refused too, which lets the open divide by the alignment.
bool is_pow2(uint32_t v) { return v && (v & (v - 1)) == 0; }

}  // namespace

extern "C" {

void HeapBufMP_Params_init(HeapBufMP_Params* params) {
    KBX_ASSERT(params != nullptr, "A_nullArgument", "Required argument is null");
    std::memset(params, 0, sizeof *params);
}

// Adds the blocks, each rounded up to the block alignment, to the rounded attributes and list.
// With a minimum alignment of 128 and no larger one asked for, 4 blocks of 100 bytes count as 4 *
// 128 = 512 bytes, plus the head.
uint32_t HeapBufMP_sharedMemReq(const HeapBufMP_Params* params) {
    KBX_ASSERT(params != nullptr, "A_nullArgument", "Required argument is null");
    KBX_ASSERT(params->blockSize != 0, "A_invParam", "Invalid configuration parameter supplied");
    KBX_ASSERT(params->numBlocks != 0, "A_invParam", "Invalid configuration parameter supplied");
    // A given address decides the region and regionId is then ignored, as in HeapBufMP_create.
    uint16_t region = params->sharedAddr ? SharedRegion_findRegion(params->sharedAddr) : params->regionId;
    KBX_ASSERT(region != SharedRegion_INVALIDREGIONID, "A_internal", "An internal error has occurred");
    uint32_t a = SharedRegion_getMinAlign(region);
    uint32_t b = params->align > a ? params->align : a;
    ListMP_Params lp;
    ListMP_Params_init(&lp);
    lp.regionId = region;
    return params->numBlocks * round_up(params->blockSize, b) +
           round_up(round_up(sizeof(HeapBufMP_Attrs), a) + ListMP_sharedMemReq(&lp), b);
}

// Builds the heap in three stages: the local object and memory, then the list and record, and last
// the status and name that let others in. A halt answers bad parameters; null answers a failed
// allocation, list or name. The size of caller-given memory is not checked here: it must hold what
// HeapBufMP_sharedMemReq returns.
HeapBufMP_Handle HeapBufMP_create(const HeapBufMP_Params* params) {
    KBX_ASSERT(params != nullptr, "A_nullArgument", "Required argument is null");
    GateMP_Handle gate = params->gate ? params->gate : GateMP_getDefaultGate();
    KBX_ASSERT(gate != nullptr, "A_nullArgument", "Required argument is null");
    HeapBufMP_Object* h = new_object();
    if (!h) return nullptr;
    h->gate = gate;
    if (params->sharedAddr) {
        uint16_t region = SharedRegion_findRegion(params->sharedAddr);
        KBX_ASSERT(region != SharedRegion_INVALIDREGIONID, "A_addrNotInSharedRegion",
                   "Address not in any shared region");
        KBX_ASSERT(addr_of(params->sharedAddr) % SharedRegion_getCacheLineSize(region) == 0, "A_addrNotCacheAligned",
                   "Address is not cache aligned");
        h->objType = HeapBufMP_KIND_GIVEN;
        h->regionId = region;
        h->attrs = static_cast<HeapBufMP_Attrs*>(params->sharedAddr);
    } else {
        h->objType = HeapBufMP_KIND_HEAP;
        h->regionId = params->regionId;
    }
    h->cacheEnabled = SharedRegion_isCacheEnabled(h->regionId);
    uint32_t a = SharedRegion_getMinAlign(h->regionId);
    uint32_t b = params->align > a ? params->align : a;
    h->align = b;
    // The rounded size is the one that counts from here on. A heap created with 100-byte blocks
    // and alignment 128 has 128-byte blocks, and if it is exact, it accepts requests of 128 and
    // refuses those of 100.
    h->blockSize = round_up(params->blockSize, b);
    h->numBlocks = params->numBlocks;
    h->exact = params->exact;

    if (h->objType == HeapBufMP_KIND_HEAP) {
        // The size is asked for with the values already rounded; rounding them again changes
        // nothing, so the result agrees with the block size stored in the object.
        HeapBufMP_Params p;
        HeapBufMP_Params_init(&p);
        p.regionId = h->regionId;
        p.numBlocks = h->numBlocks;
        p.align = b;
        p.blockSize = h->blockSize;
        h->allocSize = HeapBufMP_sharedMemReq(&p);
        Thalos_IHeap* heap = SharedRegion_getHeap(h->regionId);
        KBX_ASSERT(heap != nullptr, "A_noHeap", "Region has no heap");
        h->attrs = static_cast<HeapBufMP_Attrs*>(heap->alloc(heap, h->allocSize, a));
        // destroy_created cannot be used yet, because it writes the status through attrs.
        if (!h->attrs) {
            GateMP_freeLocal(h, sizeof *h);
            return nullptr;
        }
    }

    HeapBufMP_Attrs* at = h->attrs;
    at->gateMPAddr = GateMP_sharedAddress(gate);
    ListMP_Params lp;
    ListMP_Params_init(&lp);
    lp.gate = gate;
    lp.sharedAddr = list_addr(at, h->regionId);
    lp.regionId = h->regionId;
    h->freeList = ListMP_create(&lp);
    // With the list null, destroy_created skips it but still clears the status and returns heap
    // memory.
    if (!h->freeList) {
        destroy_created(h);
        return nullptr;
    }
    h->buf = reinterpret_cast<uint8_t*>(
        round_up(uint32_t(addr_of(lp.sharedAddr) + ListMP_sharedMemReq(&lp)), b));
    at->bufPtr = SharedRegion_toSharedPtr(h->buf, h->regionId);
    // The counts are written even when tracking is off. The minimum starts at the largest value so
    // that the first tracked allocation lowers it: with 4 blocks, both counts then become 3.
    at->numFreeBlocks = h->numBlocks;
    at->minFreeBlocks = 0xFFFFFFFFu;
    at->blockSize = h->blockSize;
    at->align = b;
    at->numBlocks = h->numBlocks;
    at->exact = h->exact ? 1 : 0;
    at->padding = 0;
    // Links the blocks in address order: with 128-byte blocks, block 3 lies at offset 384.
    // Allocation takes from the head, so a new heap hands out its lowest block first.
    for (uint32_t i = 0; i < h->numBlocks; ++i)
        ListMP_putTail(h->freeList, reinterpret_cast<ListMP_Elem*>(h->buf + i * h->blockSize));
    // Written last and with release order: a processor that reads this value with acquire order
    // also sees the fields above. Setting it earlier would let an opener read a half-filled
    // record.
    __atomic_store_n(&at->status, HeapBufMP_CREATED, __ATOMIC_RELEASE);
    write_back(h, at, sizeof *at, true);

    // The name is published after the status, so whoever finds it finds a finished heap. A missing
    // name table counts as failure just like a refused entry, and the whole creation is undone.
    if (params->name) {
        NameServer_Handle ns = name_table();
        h->nsKey = ns ? NameServer_addWord(ns, params->name, SharedRegion_toSharedPtr(at, h->regionId)) : nullptr;
        if (!h->nsKey) {
            destroy_created(h);
            return nullptr;
        }
    }
    return h;
}

// For the creator's handle only, whether the memory was given or allocated; an opened handle halts
// here and belongs in HeapBufMP_close.
void HeapBufMP_delete(HeapBufMP_Handle* handlePtr) {
    KBX_ASSERT(handlePtr != nullptr && *handlePtr != nullptr, "A_nullArgument", "Required argument is null");
    KBX_ASSERT((*handlePtr)->objType != HeapBufMP_KIND_OPENED, "A_invalidDelete", "Only the creator deletes a heap");
    destroy_created(*handlePtr);
    *handlePtr = nullptr;
}

int HeapBufMP_open(const char* name, HeapBufMP_Handle* handlePtr) {
    KBX_ASSERT(handlePtr != nullptr && name != nullptr, "A_nullArgument", "Required argument is null");
    *handlePtr = nullptr;
    NameServer_Handle ns = name_table();
    uint32_t value = 0;
    // A missing name table is treated like an unknown name; other errors of the lookup become
    // HeapBufMP_E_FAIL.
    int st = ns ? NameServer_getWord(ns, name, &value, nullptr) : NameServer_E_NOTFOUND;
    if (st == NameServer_E_NOTFOUND) return HeapBufMP_E_NOTFOUND;
    if (st < 0) return HeapBufMP_E_FAIL;
    // The published word is a shared-region pointer that may come from another processor, so it
    // must have room for the whole record before anything is read through it.
    void* addr = SharedRegion_toAddressChecked(value, sizeof(HeapBufMP_Attrs));
    if (!addr) {
        Kbx_Log(diags(), KBX_DIAGS_STATUS, "HeapBufMP_open: %s names no shared memory (0x%08x)", name,
                unsigned(value));
        return HeapBufMP_E_FAIL;
    }
    return HeapBufMP_openByAddr(addr, handlePtr);
}

int HeapBufMP_openByAddr(void* sharedAddr, HeapBufMP_Handle* handlePtr) {
    KBX_ASSERT(handlePtr != nullptr, "A_nullArgument", "Required argument is null");
    *handlePtr = nullptr;
    uint16_t region = SharedRegion_findRegion(sharedAddr);
    // Null and addresses outside the regions are answered as not found, without a halt.
    if (!sharedAddr || region == SharedRegion_INVALIDREGIONID) return HeapBufMP_E_NOTFOUND;
    auto* at = static_cast<HeapBufMP_Attrs*>(sharedAddr);
    // Without this a copy cached before the creation could hide the creator's status and fields.
    if (SharedRegion_isCacheEnabled(region)) Thalos_CacheInvalidate(at, sizeof *at, Thalos_CacheType_ALL, true);
    // Pairs with the release store in HeapBufMP_create; the fields may be read only after this
    // test.
    if (__atomic_load_n(&at->status, __ATOMIC_ACQUIRE) != HeapBufMP_CREATED) return HeapBufMP_E_NOTFOUND;

    // Counts, sizes and pointers come from the creator: every block they
    // describe must lie in one region before the heap hands any out.
    uint32_t align = at->align, blockSize = at->blockSize, numBlocks = at->numBlocks;
    uint16_t exact = at->exact;
    // Multiplied in 64 bits: 0x10000 blocks of 0x10000 bytes would come out as 0 in 32 bits and
    // pass for a small heap. The count check below refuses products beyond 32 bits.
    uint64_t bytes = uint64_t(blockSize) * numBlocks;
    const char* bad = nullptr;
    uint8_t* buf = nullptr;
    // The order of the tests matters: a proven power of two makes the later remainders by the
    // alignment valid, and a proven count makes the byte size fit for the buffer check. A block
    // must also be able to hold the list links while it is free. The first failure gives the name
    // that is logged.
    if (!is_pow2(align))
        bad = "alignment";
    else if (blockSize < sizeof(ListMP_Elem) || blockSize % align != 0)
        bad = "block size";
    else if (numBlocks == 0 || bytes > 0xFFFFFFFFull)
        bad = "block count";
    else if (exact > 1)
        bad = "exact flag";
    else if (!(buf = static_cast<uint8_t*>(SharedRegion_toAddressChecked(at->bufPtr, uint32_t(bytes)))) ||
             addr_of(buf) % align != 0)
        bad = "buffer";
    void* gateAttrs = SharedRegion_toAddressChecked(at->gateMPAddr, sizeof(GateMP_SharedAttrs));
    if (!bad && !gateAttrs) bad = "gate";
    if (bad) {
        Kbx_Log(diags(), KBX_DIAGS_STATUS, "HeapBufMP_openByAddr: damaged heap record at 0x%08x: %s",
                unsigned(addr_of(sharedAddr)), bad);
        return HeapBufMP_E_FAIL;
    }

    // Nothing local exists before this point, so the refusals above have nothing to undo.
    HeapBufMP_Object* h = new_object();
    if (!h) return HeapBufMP_E_FAIL;
    h->attrs = at;
    h->objType = HeapBufMP_KIND_OPENED;
    h->align = align;
    h->numBlocks = numBlocks;
    h->blockSize = blockSize;
    h->exact = exact != 0;
    h->buf = buf;
    h->regionId = SharedRegion_findRegion(buf);
    h->cacheEnabled = SharedRegion_isCacheEnabled(h->regionId);
    // The list is opened only if the gate was. The handle is stored for the caller after both
    // succeed, so on failure it stays null.
    int status = GateMP_openByAddress(gateAttrs, &h->gate) < 0 ? HeapBufMP_E_FAIL : HeapBufMP_S_SUCCESS;
    if (status == HeapBufMP_S_SUCCESS && ListMP_openByAddr(list_addr(at, h->regionId), &h->freeList) < 0)
        status = HeapBufMP_E_FAIL;
    if (status != HeapBufMP_S_SUCCESS) {
        // The gate may be open although the list failed; a gate that never opened is still null
        // from new_object.
        if (h->gate) GateMP_close(&h->gate);
        GateMP_freeLocal(h, sizeof *h);
        return status;
    }
    *handlePtr = h;
    return HeapBufMP_S_SUCCESS;
}

// Gives up only this processor's list, gate and object. The shared record is left alone, so the
// heap goes on working for the others.
void HeapBufMP_close(HeapBufMP_Handle* handlePtr) {
    KBX_ASSERT(handlePtr != nullptr && *handlePtr != nullptr, "A_nullArgument", "Required argument is null");
    HeapBufMP_Object* h = *handlePtr;
    KBX_ASSERT(h->objType == HeapBufMP_KIND_OPENED, "A_invalidContext", "Only an opened heap is closed");
    ListMP_close(&h->freeList);
    GateMP_close(&h->gate);
    GateMP_freeLocal(h, sizeof *h);
    *handlePtr = nullptr;
}

// Requests are checked against the local copies before the gate is taken, so a refusal costs the
// other processors nothing. A smaller request still gets a whole block, even one of size 0, unless
// the heap is exact.
void* HeapBufMP_alloc(HeapBufMP_Handle h, uint32_t size, uint32_t align, Kbx_ErrorBlock* eb) {
    KBX_ASSERT(h != nullptr, "A_nullArgument", "Required argument is null");
    if (size > h->blockSize) {
        Kbx_ErrorRaise(eb, "E_sizeTooLarge: Requested alloc size of 0x%x is greater than 0x%x", unsigned(size),
                       unsigned(h->blockSize));
        return nullptr;
    }
    if (h->exact && size != h->blockSize) {
        Kbx_ErrorRaise(eb, "E_exactFail: Exact allocation failed (requested size = 0x%x and buffer size = 0x%x)",
                       unsigned(size), unsigned(h->blockSize));
        return nullptr;
    }
    if (align > h->align) {
        Kbx_ErrorRaise(eb, "E_alignTooLarge: Requested alignment size of %d is greater than %d", int(align),
                       int(h->align));
        return nullptr;
    }
    // The gate covers both the removal from the list and the counts, so they change together for
    // the other processors.
    intptr_t key = GateMP_enter(h->gate);
    auto* block = static_cast<uint8_t*>(ListMP_getHead(h->freeList));
    if (block) {
        // The list's links are written by every user of the heap: what it
        // hands out must be one of this heap's blocks.
        uintptr_t off = addr_of(block) - addr_of(h->buf);
        // The lower bound is tested first because the offset wraps for an address below the
        // buffer. With 4 blocks of 128 bytes, offset 384 is accepted, 512 lies past the end and
        // 100 is inside a block. A refused entry is already off the list and is not put back; the
        // caller gets null, as from an empty heap.
        if (addr_of(block) < addr_of(h->buf) || off >= uint64_t(h->blockSize) * h->numBlocks ||
            off % h->blockSize != 0) {
            Kbx_Log(diags(), KBX_DIAGS_STATUS,
                    "HeapBufMP_alloc: the free list of the heap at 0x%08x holds 0x%08x, no block of it",
                    unsigned(addr_of(h->attrs)), unsigned(addr_of(block)));
            block = nullptr;
        }
    }
    // The counts are read afresh because another processor may have changed them, and written back
    // before the gate is left. A refused entry is not counted.
    if (block && HeapBufMP_trackAllocs) {
        HeapBufMP_Attrs* at = h->attrs;
        invalidate(h, at, sizeof *at);
        uint32_t n = at->numFreeBlocks - 1;
        at->numFreeBlocks = n;
        if (n < at->minFreeBlocks) at->minFreeBlocks = n;
        write_back(h, at, sizeof *at, true);
    }
    GateMP_leave(h->gate, key);
    return block;
}

// The size is ignored, since all blocks are equal. A block goes to the tail while allocation takes
// from the head, so the one freed last is reused last.
int HeapBufMP_free(HeapBufMP_Handle h, void* block, uint32_t size) {
    (void)size;
    KBX_ASSERT(h != nullptr, "A_nullArgument", "Required argument is null");
    uintptr_t b = addr_of(block), start = addr_of(h->buf);
    // The block comes from a caller that may hold anything (a message from
    // another processor): what is no block of this heap is refused, never
    // linked into its free list.
    if (!(b >= start && b - start < uint64_t(h->blockSize) * h->numBlocks && (b - start) % h->blockSize == 0)) {
        KBX_LOG_ERROR(diags(), "HeapBufMP_free: 0x%08x is no block of the heap at 0x%08x, not freed", unsigned(b),
                      unsigned(addr_of(h->attrs)));
        return HeapBufMP_E_FAIL;
    }
    intptr_t key = GateMP_enter(h->gate);
    ListMP_putTail(h->freeList, static_cast<ListMP_Elem*>(block));
    if (HeapBufMP_trackAllocs) {
        HeapBufMP_Attrs* at = h->attrs;
        invalidate(h, at, sizeof *at);
        // The minimum is left as it is: it records the lowest count reached.
        at->numFreeBlocks = at->numFreeBlocks + 1;
        write_back(h, at, sizeof *at, true);
    }
    // Drops this processor's cached lines of the block while the gate is still held. Lines left
    // behind could hide what its next owner on another processor writes.
    invalidate(h, block, h->blockSize);
    GateMP_leave(h->gate, key);
    return HeapBufMP_S_SUCCESS;
}

// An empty heap answers null at once and does not wait for a block to be freed, though the gate
// itself may make a caller wait.
bool HeapBufMP_isBlocking(HeapBufMP_Handle h) {
    (void)h;
    return false;
}

void HeapBufMP_getStats(HeapBufMP_Handle h, Thalos_HeapStats* stats) {
    KBX_ASSERT(h != nullptr && stats != nullptr, "A_nullArgument", "Required argument is null");
    stats->totalSize = h->blockSize * h->numBlocks;
    // Without tracking the free sizes stay 0, which then means unknown and not that the heap is
    // full.
    stats->totalFreeSize = 0;
    stats->largestFreeSize = 0;
    if (!HeapBufMP_trackAllocs) return;
    intptr_t key = GateMP_enter(h->gate);
    invalidate(h, h->attrs, sizeof(HeapBufMP_Attrs));
    uint32_t n = h->attrs->numFreeBlocks;
    GateMP_leave(h->gate, key);
    // The shared count is not trusted to fit: with 4 blocks of 128 bytes, a count of 5 would give
    // 640 and is cut to 512. The largest free piece is one block, because neighbouring free blocks
    // are not joined.
    stats->totalFreeSize = uint64_t(n) * h->blockSize > stats->totalSize ? stats->totalSize : n * h->blockSize;
    stats->largestFreeSize = n ? h->blockSize : 0;
}

Thalos_IHeap* HeapBufMP_getIHeap(HeapBufMP_Handle h) { return h ? &h->iheap : nullptr; }
// The cast holds because iheap is the first member. It checks nothing: the caller must know that
// this is a heap of this module, or test it as HeapBufMP_blockSizeOf does.
HeapBufMP_Handle HeapBufMP_fromIHeap(Thalos_IHeap* heap) { return reinterpret_cast<HeapBufMP_Handle>(heap); }

uint32_t HeapBufMP_blockSizeOf(Thalos_IHeap* heap, const void* block) {
    // Only this module's heaps carry ih_alloc in their interface.
    if (heap == nullptr || heap->alloc != ih_alloc) return 0;
    const HeapBufMP_Object* h = HeapBufMP_fromIHeap(heap);
    uintptr_t b = addr_of(block), start = addr_of(h->buf);
    // The same test as in HeapBufMP_free, so a block that passes here is not refused there. An
    // address inside a block, such as offset 100 with 128-byte blocks, gives 0.
    if (b < start || b - start >= uint64_t(h->blockSize) * h->numBlocks || (b - start) % h->blockSize != 0) return 0;
    return h->blockSize;
}
// Unlike HeapBufMP_getIHeap, this needs a handle that is not null.
SharedRegionPtr HeapBufMP_getSharedAddr(HeapBufMP_Handle h) { return SharedRegion_toSharedPtr(h->attrs, h->regionId); }

}  // extern "C"
