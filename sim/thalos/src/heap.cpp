// Variable-block heaps: first fit over a caller's buffer, free blocks kept in
// address order and merged with their neighbours. The default heap of a
// processor is one of them over memory of its own.
#include <algorithm>
#include <cstring>
#include <new>

#include "kernel.h"

using namespace thalos;

namespace {

constexpr size_t kMinAlign = 8;
constexpr size_t kDefaultHeapSize = 32u << 20;

struct FreeBlock {
    FreeBlock* next;
    size_t size;
};

// A heap over memory that is to read as zero (the placed default heap)
// zeroes it as it first reaches it: every byte below `zeroed` has been
// cleared once, every byte above it has been neither read nor written
// since the heap was made. The heap writes a block header, and hands a
// block out, only below the mark, so what the heap and its callers see is
// what they would see had the whole buffer been cleared at the start, and
// memory that is never used is never touched (a cleared 48 MB buffer costs
// a page fault a page). Other heaps keep their caller's bytes: the mark
// starts at their end.
struct HeapMem {
    Thalos_IHeap iface;
    uint8_t* base;
    size_t size;
    FreeBlock* free_list;
    uintptr_t zeroed;
};

// Clears the bytes below `to` that are not cleared yet.
void reach(HeapMem* h, uintptr_t to) {
    if (to <= h->zeroed) return;
    std::memset(reinterpret_cast<void*>(h->zeroed), 0, to - h->zeroed);
    h->zeroed = to;
}

size_t round_up(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }

void* hm_alloc(Thalos_IHeap* ih, size_t size, size_t align) {
    auto* h = reinterpret_cast<HeapMem*>(ih);
    if (size == 0) return nullptr;
    if (align < kMinAlign) align = kMinAlign;
    if (align & (align - 1)) return nullptr;
    size = round_up(size, kMinAlign);
    FreeBlock** pp = &h->free_list;
    for (FreeBlock* b = *pp; b; pp = &b->next, b = b->next) {
        uintptr_t start = reinterpret_cast<uintptr_t>(b);
        uintptr_t end = start + b->size;
        uintptr_t at = round_up(start, align);
        // The gap in front must be 0 or big enough to stay a free block.
        while (at != start && at - start < sizeof(FreeBlock)) at += align;
        // (Compared without the sum, which can wrap for a heap high in memory.)
        if (at > end || size > end - at) continue;
        size_t front = at - start;
        size_t back = end - (at + size);
        FreeBlock* next = b->next;
        reach(h, at + size + (back >= sizeof(FreeBlock) ? sizeof(FreeBlock) : back));
        if (back >= sizeof(FreeBlock)) {
            auto* tail = reinterpret_cast<FreeBlock*>(at + size);
            tail->size = back;
            tail->next = next;
            next = tail;
        } else {
            size += back;
        }
        if (front) {
            b->size = front;
            b->next = next;
        } else {
            *pp = next;
        }
        (void)size;
        return reinterpret_cast<void*>(at);
    }
    return nullptr;
}

void hm_free(Thalos_IHeap* ih, void* block, size_t size) {
    auto* h = reinterpret_cast<HeapMem*>(ih);
    if (!block || !size) return;
    size = round_up(size, kMinAlign);
    auto at = reinterpret_cast<uintptr_t>(block);
    // A tail smaller than a free block was given away with the allocation.
    uintptr_t end = at + size;
    FreeBlock** pp = &h->free_list;
    FreeBlock* prev = nullptr;
    while (*pp && reinterpret_cast<uintptr_t>(*pp) < at) {
        prev = *pp;
        pp = &(*pp)->next;
    }
    FreeBlock* next = *pp;
    if (next && reinterpret_cast<uintptr_t>(next) - end < sizeof(FreeBlock))
        end = reinterpret_cast<uintptr_t>(next);
    auto* b = reinterpret_cast<FreeBlock*>(at);
    b->size = end - at;
    b->next = next;
    *pp = b;
    if (next && end == reinterpret_cast<uintptr_t>(next)) {
        b->size += next->size;
        b->next = next->next;
    }
    if (prev && reinterpret_cast<uintptr_t>(prev) + prev->size == at) {
        prev->size += b->size;
        prev->next = b->next;
    }
}

bool hm_blocking(Thalos_IHeap*) { return false; }

void hm_stats(Thalos_IHeap* ih, Thalos_HeapStats* st) {
    auto* h = reinterpret_cast<HeapMem*>(ih);
    st->totalSize = h->size;
    st->totalFreeSize = 0;
    st->largestFreeSize = 0;
    for (FreeBlock* b = h->free_list; b; b = b->next) {
        st->totalFreeSize += b->size;
        if (b->size > st->largestFreeSize) st->largestFreeSize = b->size;
    }
}

// zero: the buffer is to read as zero (cleared as the heap reaches it).
Thalos_IHeap* heap_over(void* buf, size_t size, bool zero = false) {
    auto* h = new HeapMem;
    h->iface = {hm_alloc, hm_free, hm_blocking, hm_stats};
    auto start = round_up(reinterpret_cast<uintptr_t>(buf), kMinAlign);
    size_t lost = start - reinterpret_cast<uintptr_t>(buf);
    h->base = reinterpret_cast<uint8_t*>(start);
    h->size = size > lost ? (size - lost) & ~(kMinAlign - 1) : 0;
    h->free_list = nullptr;
    h->zeroed = zero ? reinterpret_cast<uintptr_t>(buf) : start + h->size;
    if (zero) reach(h, start + std::min(h->size, sizeof(FreeBlock)));
    if (h->size >= sizeof(FreeBlock)) {
        h->free_list = reinterpret_cast<FreeBlock*>(h->base);
        h->free_list->next = nullptr;
        h->free_list->size = h->size;
    }
    return &h->iface;
}

Thalos_IHeap* resolve(Thalos_IHeap* heap) { return heap ? heap : Thalos_HeapDefault(); }

// Heaps are used from interrupt and task context alike: one at a time.
struct HeapLock {
    unsigned key;
    HeapLock() : key(tl.cpu ? Thalos_HwiDisable() : 0) {}
    ~HeapLock() {
        if (tl.cpu) {
            // Restore without a reschedule point inside a heap call.
            tl.cpu->hwi_off = key == 0;
        }
    }
};

} // namespace

extern "C" {

namespace {
// Memory the image placed its processor's default heap in (see
// Thalos_HeapDefaultPlace), else none: the heap gets memory of its own.
void* g_placed = nullptr;
size_t g_placed_size = 0;
} // namespace

bool Thalos_HeapDefaultPlace(void* buf, size_t size) {
    Cpu* c = tl.cpu;
    if ((c && c->default_heap) || !buf || size < sizeof(FreeBlock)) return false;
    g_placed = buf;
    g_placed_size = size;
    return true;
}

Thalos_IHeap* Thalos_HeapDefault(void) {
    Cpu& c = cpu_or_die();
    if (!c.default_heap) {
        if (g_placed) {
            c.default_heap = heap_over(g_placed, g_placed_size, true);
        } else {
            c.default_heap_mem = std::calloc(1, kDefaultHeapSize);
            c.default_heap = heap_over(c.default_heap_mem, kDefaultHeapSize);
        }
    }
    return c.default_heap;
}

Thalos_IHeap* Thalos_HeapMemCreate(void* buf, size_t size) {
    if (!buf) return nullptr;
    return heap_over(buf, size);
}

void Thalos_HeapMemDelete(Thalos_IHeap** h) {
    if (!h || !*h) return;
    delete reinterpret_cast<HeapMem*>(*h);
    *h = nullptr;
}

void* Thalos_MemAlloc(Thalos_IHeap* heap, size_t size, size_t align) {
    Thalos_IHeap* h = resolve(heap);
    HeapLock lock;
    return h->alloc(h, size, align);
}

void* Thalos_MemCalloc(Thalos_IHeap* heap, size_t size, size_t align) {
    void* p = Thalos_MemAlloc(heap, size, align);
    if (p) std::memset(p, 0, size);
    return p;
}

void Thalos_MemFree(Thalos_IHeap* heap, void* block, size_t size) {
    Thalos_IHeap* h = resolve(heap);
    HeapLock lock;
    h->free(h, block, size);
}

void Thalos_MemGetStats(Thalos_IHeap* heap, Thalos_HeapStats* stats) {
    Thalos_IHeap* h = resolve(heap);
    HeapLock lock;
    h->getStats(h, stats);
}

} // extern "C"
