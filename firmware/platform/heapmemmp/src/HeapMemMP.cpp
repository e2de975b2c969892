// Shared variable-block heap.
//
// The free-block headers are written by every processor that uses the
// heap. Each header is checked when the walk reaches it: it must lie inside
// the buffer, above the previous one, on the minimum alignment, with a size
// that is a multiple of it and stays inside the buffer. A damaged list is
// refused with an error event (the allocation fails, the free is dropped)
// rather than followed.
#include "HeapMemMP.h"

#include <cstring>

#include "NameServer.h"

// The kind decides who ends a heap and what happens to its shared memory: a GIVEN heap lies in
// memory the creator passed in, so delete leaves that memory alone; a HEAP one was taken from its
// region's heap and goes back there; an OPENED one is ended by HeapMemMP_close and refused by
// HeapMemMP_delete.
#define HeapMemMP_KIND_GIVEN 4u
#define HeapMemMP_KIND_HEAP 8u
#define HeapMemMP_KIND_OPENED 0x10u

// A processor's local view of one heap. The buffer's address, size and alignment are kept here, so
// the bounds used to check the shared free list do not themselves come from shared memory on each
// call.
struct HeapMemMP_Object {
    Thalos_IHeap iheap;  // first: the handle is usable as a kernel heap
    HeapMemMP_Attrs* attrs;
    GateMP_Handle gate;
    uint8_t objType;
    // Null for a heap without a name and for an opened one; HeapMemMP_delete removes the name
    // entry only when this is set.
    NameServer_TableEntry* nsKey;
    uint16_t cacheEnabled;
    uint16_t regionId;
    // Set only for HeapMemMP_KIND_HEAP: the size asked of the region's heap, which must be given
    // back with the same figure.
    uint32_t allocSize;
    uint8_t* buf;
    uint32_t minAlign;
    // A multiple of minAlign and not 0, which the rounding in HeapMemMP_alloc relies on.
    uint32_t bufSize;
};

namespace {

// Registered on every use: each processor keeps its own registry.
Kbx_DiagsId diags() { return Kbx_DiagsRegister("vk.ipc.HeapMemMP", KBX_DIAGS_DEFAULT); }

// Needs a power of two for a, and v + a - 1 must not wrap. With v = 20 and a = 128: 147 & ~127 =
// 128.
uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }
uint32_t min_align(uint16_t region) { return SharedRegion_getMinAlign(region); }

// Called before shared headers are read, so that the walk sees what another processor wrote. Does
// nothing where the region is not cached.
void invalidate(const HeapMemMP_Object* h, const volatile void* p, size_t n) {
    if (h->cacheEnabled) Thalos_CacheInvalidate(const_cast<void*>(p), n, Thalos_CacheType_ALL, true);
}
// With wait set the call is meant to return once the data is written, which is needed before the
// gate is left.
void write_back(const HeapMemMP_Object* h, const volatile void* p, size_t n, bool wait) {
    if (h->cacheEnabled) Thalos_CacheWriteBack(const_cast<void*>(p), n, Thalos_CacheType_ALL, wait);
}

NameServer_Handle name_table() { return NameServer_findHandle(NameServer_HEAPMEMMP); }

uintptr_t addr_of(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Uses the region stored in the object, so regionId must be set before any link is made.
SharedRegionPtr ptr_of(const HeapMemMP_Object* h, const void* p) { return SharedRegion_toSharedPtr(p, h->regionId); }

// The free block a link names, checked against the buffer and the address
// order (after = the end of the previous block in the walk, or the buffer
// start); null when the link is damaged.
HeapMemMP_Header* follow(const HeapMemMP_Object* h, SharedRegionPtr link, uintptr_t after, const char* op) {
    auto* b = static_cast<HeapMemMP_Header*>(SharedRegion_toAddressChecked(link, sizeof(HeapMemMP_Header)));
    uintptr_t a = addr_of(b);
    uintptr_t start = addr_of(h->buf), end = start + h->bufSize;
    // Requiring a >= after rejects links that go back or overlap. As sizes are also not 0, each
    // step moves up the buffer, so a damaged list cannot make a walk loop forever. After a block
    // at start + 0x100 of size 0x80, a link to start + 0x100 again is refused because after is
    // start + 0x180.
    bool ok = b && a >= after && a >= start && a < end && (a - start) % h->minAlign == 0;
    if (ok) {
        // The header is touched only once its address is known to lie in the buffer.
        invalidate(h, b, sizeof *b);
        uint32_t size = b->size;
        // Compared with end - a rather than as a + size <= end, since that sum could wrap for a
        // damaged size.
        ok = size != 0 && size % h->minAlign == 0 && size <= end - a;
    }
    if (!ok) {
        Kbx_Log(diags(), KBX_DIAGS_STATUS, "%s: damaged free list of the heap at 0x%08x (link 0x%08x)", op,
                unsigned(addr_of(h->attrs)), unsigned(link));
        return nullptr;
    }
    return b;
}

// The kernel interface has no error block, so null is passed and the caller learns of a failure
// from the null result.
void* ih_alloc(Thalos_IHeap* ih, size_t size, size_t align) {
    return HeapMemMP_alloc(HeapMemMP_fromIHeap(ih), uint32_t(size), uint32_t(align), nullptr);
}
void ih_free(Thalos_IHeap* ih, void* block, size_t size) { HeapMemMP_free(HeapMemMP_fromIHeap(ih), block, uint32_t(size)); }
bool ih_isBlocking(Thalos_IHeap* ih) { return HeapMemMP_isBlocking(HeapMemMP_fromIHeap(ih)); }
void ih_getStats(Thalos_IHeap* ih, Thalos_HeapStats* s) { HeapMemMP_getStats(HeapMemMP_fromIHeap(ih), s); }

// Clearing the object matters: HeapMemMP_delete reads nsKey even when creation failed before a
// name was entered.
HeapMemMP_Object* new_object() {
    auto* h = static_cast<HeapMemMP_Object*>(GateMP_allocLocal(sizeof(HeapMemMP_Object), 0));
    if (!h) return nullptr;
    std::memset(h, 0, sizeof *h);
    h->iheap = Thalos_IHeap{ih_alloc, ih_free, ih_isBlocking, ih_getStats};
    return h;
}

}  // namespace

extern "C" {

// Zeros mean no name, region 0, memory from that region's heap and the default gate. The buffer
// size has no default: HeapMemMP_sharedMemReq asserts on 0.
void HeapMemMP_Params_init(HeapMemMP_Params* params) {
    KBX_ASSERT(params != nullptr, "A_nullArgument", "Required argument is null");
    std::memset(params, 0, sizeof *params);
}

uint32_t HeapMemMP_sharedMemReq(const HeapMemMP_Params* params) {
    KBX_ASSERT(params != nullptr, "A_nullArgument", "Required argument is null");
    KBX_ASSERT(params->sharedBufSize != 0, "A_invParam", "Invalid configuration parameter supplied");
    uint16_t region = params->sharedAddr ? SharedRegion_findRegion(params->sharedAddr) : params->regionId;
    KBX_ASSERT(region != SharedRegion_INVALIDREGIONID, "A_internal", "An internal error has occurred");
    uint32_t m = min_align(region);
    // With M = 128 and a buffer of 1000 bytes: (1000 + 128) / 128 * 128 = 1024. HeapMemMP_create
    // then puts the buffer at +128 and rounds its size down to 896, which fills the 1024 exactly.
    return (params->sharedBufSize + align_up(sizeof(HeapMemMP_Attrs), m)) / m * m;
}

HeapMemMP_Handle HeapMemMP_create(const HeapMemMP_Params* params) {
    KBX_ASSERT(params != nullptr, "A_nullArgument", "Required argument is null");
    GateMP_Handle gate = params->gate ? params->gate : GateMP_getDefaultGate();
    KBX_ASSERT(gate != nullptr, "A_nullArgument", "Required argument is null");
    HeapMemMP_Object* h = new_object();
    if (!h) return nullptr;
    h->gate = gate;
    uint32_t bufSize = params->sharedBufSize;
    if (params->sharedAddr) {
        uint16_t region = SharedRegion_findRegion(params->sharedAddr);
        KBX_ASSERT(region != SharedRegion_INVALIDREGIONID, "A_addrNotInSharedRegion",
                   "Address not in any shared region");
        KBX_ASSERT(addr_of(params->sharedAddr) % SharedRegion_getCacheLineSize(region) == 0, "A_addrNotCacheAligned",
                   "Address is not cache aligned");
        h->objType = HeapMemMP_KIND_GIVEN;
        h->regionId = region;
        h->attrs = static_cast<HeapMemMP_Attrs*>(params->sharedAddr);
    } else {
        h->objType = HeapMemMP_KIND_HEAP;
        h->regionId = params->regionId;
        // The request is sized from fresh parameters with only the region and buffer size set, the
        // two values the calculation needs here.
        HeapMemMP_Params p;
        HeapMemMP_Params_init(&p);
        p.regionId = params->regionId;
        p.sharedBufSize = bufSize;
        h->allocSize = HeapMemMP_sharedMemReq(&p);
        Thalos_IHeap* heap = SharedRegion_getHeap(params->regionId);
        KBX_ASSERT(heap != nullptr, "A_noHeap", "Region has no heap");
        h->attrs = static_cast<HeapMemMP_Attrs*>(heap->alloc(heap, h->allocSize, min_align(params->regionId)));
        if (!h->attrs) {
            GateMP_freeLocal(h, sizeof *h);
            return nullptr;
        }
    }
    h->cacheEnabled = SharedRegion_isCacheEnabled(h->regionId);
    uint32_t line = SharedRegion_getCacheLineSize(h->regionId);
    h->minAlign = min_align(h->regionId);
    h->buf = reinterpret_cast<uint8_t*>(align_up(uint32_t(addr_of(h->attrs) + sizeof(HeapMemMP_Attrs)), h->minAlign));
    KBX_ASSERT(bufSize >= line, "A_heapSize", "Requested heap size is too small");
    // Rounded down, so the managed size can be smaller than the size asked for.
    h->bufSize = bufSize / h->minAlign * h->minAlign;

    HeapMemMP_Attrs* a = h->attrs;
    a->gateMPAddr = GateMP_sharedAddress(gate);
    a->bufPtr = ptr_of(h, h->buf);
    a->head.size = h->bufSize;
    // The free list starts as one block covering the whole buffer, with its header in the buffer's
    // first 8 bytes.
    auto* first = reinterpret_cast<HeapMemMP_Header*>(h->buf);
    first->next = SharedRegion_INVALIDSRPTR;
    first->size = h->bufSize;
    a->head.next = a->bufPtr;
    write_back(h, &a->head, sizeof a->head, false);
    write_back(h, first, sizeof *first, true);
    // The status is stored after the other fields and the first header, with release order to pair
    // with the acquire load in HeapMemMP_openByAddr, so that an opener does not take up a
    // half-built heap.
    __atomic_store_n(&a->status, HeapMemMP_CREATED, __ATOMIC_RELEASE);
    write_back(h, a, sizeof *a, true);

    if (params->name) {
        NameServer_Handle ns = name_table();
        // The value published under the name is the shared pointer of the attributes, not of the
        // buffer.
        h->nsKey = ns ? NameServer_addWord(ns, params->name, ptr_of(h, a)) : nullptr;
        if (!h->nsKey) {
            HeapMemMP_Handle hh = h;
            // Delete undoes everything done so far: it clears the status, returns memory taken
            // from the region's heap and frees the object. With nsKey null it skips the name.
            HeapMemMP_delete(&hh);
            return nullptr;
        }
    }
    return h;
}

void HeapMemMP_delete(HeapMemMP_Handle* handlePtr) {
    KBX_ASSERT(handlePtr != nullptr && *handlePtr != nullptr, "A_nullArgument", "Required argument is null");
    HeapMemMP_Object* h = *handlePtr;
    KBX_ASSERT(h->objType != HeapMemMP_KIND_OPENED, "A_invalidDelete", "Only the creator deletes a heap");
    // The name goes first, then the status, and the memory last, so the record no longer reads as
    // created when its memory can be reused.
    if (h->nsKey) {
        NameServer_Handle ns = name_table();
        if (ns) NameServer_removeEntry(ns, h->nsKey);
    }
    __atomic_store_n(&h->attrs->status, 0u, __ATOMIC_RELEASE);
    write_back(h, h->attrs, sizeof(HeapMemMP_Attrs), true);
    if (h->objType == HeapMemMP_KIND_HEAP) {
        Thalos_IHeap* heap = SharedRegion_getHeap(h->regionId);
        if (heap) heap->free(heap, h->attrs, h->allocSize);
    }
    GateMP_freeLocal(h, sizeof *h);
    *handlePtr = nullptr;
}

int HeapMemMP_openByAddr(void* sharedAddr, HeapMemMP_Handle* handlePtr) {
    KBX_ASSERT(handlePtr != nullptr, "A_nullArgument", "Required argument is null");
    *handlePtr = nullptr;
    uint16_t region = SharedRegion_findRegion(sharedAddr);
    if (!sharedAddr || region == SharedRegion_INVALIDREGIONID) return HeapMemMP_E_NOTFOUND;
    auto* a = static_cast<HeapMemMP_Attrs*>(sharedAddr);
    // Stale cached attributes could hide a heap created, or deleted, by another processor.
    if (SharedRegion_isCacheEnabled(region)) Thalos_CacheInvalidate(a, sizeof *a, Thalos_CacheType_ALL, true);
    if (__atomic_load_n(&a->status, __ATOMIC_ACQUIRE) != HeapMemMP_CREATED) return HeapMemMP_E_NOTFOUND;

    // The record comes from the heap's creator: the buffer it names must lie
    // in one region, on the minimum alignment, and its size must be a whole
    // number of units of at least a line; the gate must name a region too.
    uint32_t total = a->head.size;
    auto* buf = static_cast<uint8_t*>(SharedRegion_toAddressChecked(a->bufPtr, total));
    uint16_t bufRegion = buf ? SharedRegion_findRegion(buf) : SharedRegion_INVALIDREGIONID;
    // An m of 0 marks a buffer that was not found in a region. The test below checks !m first, so
    // total % m is not reached with a divisor of 0.
    uint32_t m = bufRegion != SharedRegion_INVALIDREGIONID ? min_align(bufRegion) : 0;
    void* gateAttrs = SharedRegion_toAddressChecked(a->gateMPAddr, sizeof(GateMP_SharedAttrs));
    if (!m || total == 0 || total % m != 0 || total < SharedRegion_getCacheLineSize(bufRegion) ||
        addr_of(buf) % m != 0 || !gateAttrs) {
        Kbx_Log(diags(), KBX_DIAGS_STATUS, "HeapMemMP_openByAddr: damaged heap record at 0x%08x",
                unsigned(addr_of(sharedAddr)));
        return HeapMemMP_E_FAIL;
    }
    GateMP_Handle gate = nullptr;
    // The gate is opened only after the record has passed its checks. From here on it must be
    // closed again, either on the failure path below or by HeapMemMP_close.
    if (GateMP_openByAddress(gateAttrs, &gate) < 0) return HeapMemMP_E_FAIL;
    HeapMemMP_Object* h = new_object();
    if (!h) {
        GateMP_close(&gate);
        return HeapMemMP_E_FAIL;
    }
    h->attrs = a;
    h->gate = gate;
    h->objType = HeapMemMP_KIND_OPENED;
    h->regionId = bufRegion;
    h->cacheEnabled = SharedRegion_isCacheEnabled(bufRegion);
    h->buf = buf;
    // The checked copy is kept, so a later change to the shared total does not move this
    // processor's bounds.
    h->bufSize = total;
    h->minAlign = m;
    *handlePtr = h;
    return HeapMemMP_S_SUCCESS;
}

// Closes the gate opened by HeapMemMP_openByAddr and frees the local object. The shared record is
// not touched, so the heap stays usable for others.
void HeapMemMP_close(HeapMemMP_Handle* handlePtr) {
    KBX_ASSERT(handlePtr != nullptr && *handlePtr != nullptr, "A_nullArgument", "Required argument is null");
    HeapMemMP_Object* h = *handlePtr;
    KBX_ASSERT(h->objType == HeapMemMP_KIND_OPENED, "A_invalidContext", "Only an opened heap is closed");
    GateMP_close(&h->gate);
    GateMP_freeLocal(h, sizeof *h);
    *handlePtr = nullptr;
}

// First fit: takes the lowest free block that can hold the aligned request and splits off what is
// left on either side, all under the gate.
void* HeapMemMP_alloc(HeapMemMP_Handle h, uint32_t size, uint32_t align, Kbx_ErrorBlock* eb) {
    (void)eb;
    KBX_ASSERT(h != nullptr, "A_nullArgument", "Required argument is null");
    KBX_ASSERT((align & (align - 1)) == 0, "A_align", "Requested align is not a power of 2");
    KBX_ASSERT(size != 0, "A_zeroBlock", "Cannot allocate size 0");
    uint32_t m = h->minAlign;
    if (size > h->bufSize) return nullptr;  // fits nowhere (and would overflow the rounding)
    size = align_up(size, m);
    // An alignment of 0 or one smaller than M becomes M: with M = 128, 16 is raised to 128 while
    // 256 is kept.
    if (align == 0 || align % m != 0) align = m;

    HeapMemMP_Header* head = &h->attrs->head;
    intptr_t key = GateMP_enter(h->gate);
    // Must follow GateMP_enter: a copy read earlier could miss a change made by the gate's
    // previous holder.
    invalidate(h, head, sizeof *head);
    // The list head has the same layout as a block header, so unlinking the first block needs no
    // special case.
    HeapMemMP_Header* prev = head;
    uintptr_t after = addr_of(h->buf);
    void* result = nullptr;
    for (SharedRegionPtr link = head->next; link != SharedRegion_INVALIDSRPTR;) {
        HeapMemMP_Header* cur = follow(h, link, after, "HeapMemMP_alloc");
        if (!cur) break;
        uintptr_t a = addr_of(cur);
        uint32_t curSize = cur->size;
        // Bytes to skip to reach the alignment: with a % 0x200 = 0x80 and align 0x200, adj is
        // 0x180.
        uint32_t adj = a % align ? uint32_t(align - a % align) : 0;
        // Added in 64 bits because adj and size together could wrap 32 bits and seem to fit.
        if (uint64_t(adj) + size <= curSize) {
            uint32_t remainder = curSize - size - adj;
            KBX_ASSERT(adj % m == 0 && remainder % m == 0, "A_internal", "An internal error has occurred");
            SharedRegionPtr next = cur->next;
            // Without a skip the block's start is handed out, so prev must link past it, either to
            // the next block or to the remainder. That remainder is at least M, so at least 8
            // bytes, and has room for a header.
            if (adj == 0) {
                if (remainder == 0) {
                    prev->next = next;
                } else {
                    auto* nh = reinterpret_cast<HeapMemMP_Header*>(a + size);
                    nh->next = next;
                    nh->size = remainder;
                    prev->next = ptr_of(h, nh);
                    write_back(h, nh, sizeof *nh, false);
                }
                write_back(h, prev, sizeof *prev, true);
            } else {
                // The skipped front stays free at the same address, so prev's link still holds.
                // From a block of 0x400 with adj 0x180 and size 0x100, the front keeps 0x180, the
                // caller gets a + 0x180, and the remainder of 0x180 starts at a + 0x280.
                cur->size = adj;
                if (remainder != 0) {
                    auto* nh = reinterpret_cast<HeapMemMP_Header*>(a + adj + size);
                    nh->next = next;
                    nh->size = remainder;
                    cur->next = ptr_of(h, nh);
                    write_back(h, nh, sizeof *nh, false);
                }
                write_back(h, cur, sizeof *cur, true);
            }
            result = reinterpret_cast<void*>(a + adj);
            break;
        }
        prev = cur;
        after = a + curSize;
        link = cur->next;
    }
    GateMP_leave(h->gate, key);
    return result;
}

// Finds the block's place in address order, links it in, then merges it with touching neighbours.
// The size must round up to the same multiple of M as the one given to alloc, since nothing in the
// block records it.
void HeapMemMP_free(HeapMemMP_Handle h, void* block, uint32_t size) {
    KBX_ASSERT(h != nullptr, "A_nullArgument", "Required argument is null");
    uint32_t m = h->minAlign;
    uintptr_t b = addr_of(block);
    uintptr_t start = addr_of(h->buf), end = start + h->bufSize;
    // Caller errors are told before the gate is taken: a processor that
    // stops while holding it would hold out every other processor.
    KBX_ASSERT(size != 0 && size <= h->bufSize && b >= start && b < end && (b - start) % m == 0,
               "A_invalidFree", "Invalid free");
    // Repeats alloc's rounding, so a caller that asked for 100 bytes with M = 128 gives back 128.
    // The end is checked after this, as the rounded block must fit too.
    size = align_up(size, m);
    KBX_ASSERT(size <= end - b, "A_invalidFree", "Invalid free");

    HeapMemMP_Header* head = &h->attrs->head;
    intptr_t key = GateMP_enter(h->gate);
    invalidate(h, head, sizeof *head);
    HeapMemMP_Header* prev = head;
    HeapMemMP_Header* next = nullptr;
    uintptr_t after = start;
    bool damaged = false, overlap = false;
    for (SharedRegionPtr link = head->next; link != SharedRegion_INVALIDSRPTR;) {
        HeapMemMP_Header* cur = follow(h, link, after, "HeapMemMP_free");
        if (!cur) {
            damaged = true;
            break;
        }
        // The first free block at or above b ends the search: the freed block belongs between prev
        // and it.
        if (addr_of(cur) >= b) {
            next = cur;
            break;
        }
        if (b < addr_of(cur) + cur->size) {
            overlap = true;  // the block starts inside a free block
            break;
        }
        prev = cur;
        after = addr_of(cur) + cur->size;
        link = cur->next;
    }
    // Catches a block whose range runs into the next free one, which includes a block already on
    // the list at the same address.
    if (next && addr_of(next) < b + size) overlap = true;
    if (damaged || overlap) {
        // The gate is left before the assertion, which may stop this processor.
        GateMP_leave(h->gate, key);
        KBX_ASSERT(!overlap, "A_invalidFree", "Invalid free");
        return;  // a damaged list: the block is dropped, the error was logged
    }

    auto* nb = static_cast<HeapMemMP_Header*>(block);
    nb->next = next ? ptr_of(h, next) : SharedRegion_INVALIDSRPTR;
    nb->size = size;
    prev->next = ptr_of(h, nb);
    // The upper neighbour is absorbed first, so the merge with prev below takes in the combined
    // size. With prev 0x100, the block 0x80 and next 0x200, nb grows to 0x280 and prev to 0x380.
    if (next && addr_of(next) == b + size) {
        nb->next = next->next;
        nb->size = size + next->size;
    }
    // The head is excluded because its size field holds the buffer's total, not the length of a
    // free block.
    if (prev != head && addr_of(prev) + prev->size == b) {
        prev->next = nb->next;
        prev->size = prev->size + nb->size;
    }
    write_back(h, prev, sizeof *prev, false);
    // The whole block is written back, not just its header: dirty lines left from its use could
    // otherwise be evicted later, over data of a processor that has since been given this memory.
    write_back(h, block, size, true);
    GateMP_leave(h->gate, key);
}

bool HeapMemMP_isBlocking(HeapMemMP_Handle h) {
    (void)h;
    // When nothing fits, HeapMemMP_alloc returns null rather than waiting for memory to be freed.
    return false;
}

// Walks the list under the gate, so the free figures belong to one moment. The largest free size
// ignores alignment: a request of that size with a stricter alignment can still fail.
void HeapMemMP_getStats(HeapMemMP_Handle h, Thalos_HeapStats* stats) {
    KBX_ASSERT(h != nullptr && stats != nullptr, "A_nullArgument", "Required argument is null");
    stats->totalSize = h->bufSize;
    stats->totalFreeSize = 0;
    stats->largestFreeSize = 0;
    HeapMemMP_Header* head = &h->attrs->head;
    intptr_t key = GateMP_enter(h->gate);
    invalidate(h, head, sizeof *head);
    uintptr_t after = addr_of(h->buf);
    for (SharedRegionPtr link = head->next; link != SharedRegion_INVALIDSRPTR;) {
        HeapMemMP_Header* cur = follow(h, link, after, "HeapMemMP_getStats");
        // On a damaged list the figures cover only the blocks before the damage.
        if (!cur) break;
        uint32_t s = cur->size;
        stats->totalFreeSize += s;
        if (s > stats->largestFreeSize) stats->largestFreeSize = s;
        after = addr_of(cur) + s;
        link = cur->next;
    }
    GateMP_leave(h->gate, key);
}

Thalos_IHeap* HeapMemMP_getIHeap(HeapMemMP_Handle h) { return h ? &h->iheap : nullptr; }
// A plain cast, valid because iheap is the object's first member. The pointer must come from
// HeapMemMP_getIHeap; no check tells other kinds of heap apart.
HeapMemMP_Handle HeapMemMP_fromIHeap(Thalos_IHeap* heap) { return reinterpret_cast<HeapMemMP_Handle>(heap); }
SharedRegionPtr HeapMemMP_getSharedAddr(HeapMemMP_Handle h) { return ptr_of(h, h->attrs); }

}  // extern "C"
