// A heap for the buffer manager's tests: every request and free goes to a
// variable-block heap over the test's own buffer and is logged; a test can
// make the next requests fail.
#pragma once
#include <cstdint>
#include <vector>

#include "thalos.h"

namespace bufmgr_test {

struct RecordingHeap {
    // The kernel's heap interface, and the way back to this record.
    struct Iface {
        Thalos_IHeap heap;
        RecordingHeap* self;
    } iface;
    Thalos_IHeap* inner = nullptr;
    std::vector<uint8_t> storage;
    std::vector<size_t> requests;   // sizes asked for
    std::vector<uintptr_t> freed;   // blocks given back
    int refuse = 0;                 // requests still to refuse

    explicit RecordingHeap(size_t size) : storage(size) {
        iface.self = this;
        iface.heap.alloc = [](Thalos_IHeap* h, size_t n, size_t align) -> void* {
            RecordingHeap* self = of(h);
            self->requests.push_back(n);
            if (self->refuse > 0) {
                --self->refuse;
                return nullptr;
            }
            return Thalos_MemAlloc(self->heap(), n, align);
        };
        iface.heap.free = [](Thalos_IHeap* h, void* b, size_t n) {
            RecordingHeap* self = of(h);
            self->freed.push_back(reinterpret_cast<uintptr_t>(b));
            Thalos_MemFree(self->heap(), b, n);
        };
        iface.heap.isBlocking = [](Thalos_IHeap*) { return false; };
        iface.heap.getStats = [](Thalos_IHeap* h, Thalos_HeapStats* s) { Thalos_MemGetStats(of(h)->heap(), s); };
    }
    RecordingHeap(const RecordingHeap&) = delete;
    RecordingHeap& operator=(const RecordingHeap&) = delete;
    static RecordingHeap* of(Thalos_IHeap* h) { return reinterpret_cast<Iface*>(h)->self; }
    // The inner heap is made on first use, inside the board.
    Thalos_IHeap* heap() {
        if (!inner) inner = Thalos_HeapMemCreate(storage.data(), storage.size());
        return inner;
    }
    void* handle() { return &iface.heap; }
    // What the OS abstraction layer asked for a block of `size` bytes with
    // alignment `align`: its 16-byte header (or the alignment, when larger)
    // in front, and its guard behind, in a whole word.
    static size_t request_for(size_t size, size_t align) { return size + (align > 16 ? align : 16) + 4; }
};

}  // namespace bufmgr_test
