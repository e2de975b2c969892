// Memory that several processors share. A MemObject is one set of bytes
// (an anonymous memory file) that the M3 cores see at the firmware's own
// address, through a fixed mapping, and the host sees through a second
// mapping at an address the kernel picks. A MemoryMap names the board's
// objects and translates between the two views.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/turn_lock.h"

namespace sim {

// The board's shared memory, as the firmware addresses it.
constexpr uint32_t kRegion0Base = 0xA0000000;
constexpr uint32_t kRegion0Size = 0x54000;
constexpr uint32_t kRegion1Base = 0xA0054000;
constexpr uint32_t kRegion1Size = 0xAC000;
constexpr uint32_t kTraceRingAppM3 = 0x81FF0000;
constexpr uint32_t kTraceRingSysM3 = 0x81FE0000;
constexpr uint32_t kTraceRingSize = 0x10000;
// The firmware's shared trace buffers (1 KB each: trace level and the
// address of the tools log), one per M3 core, in one page of their own.
constexpr uint32_t kSharedTraceBase = 0x81FD0000;
constexpr uint32_t kSharedTraceAppM3 = kSharedTraceBase;
constexpr uint32_t kSharedTraceSysM3 = kSharedTraceBase + 0x400;
constexpr uint32_t kSharedTraceBufSize = 0x400;
constexpr uint32_t kSharedTraceSize = 0x1000;
// The tiled window, 0x60000000 to 0x7FFFFFFF: four address views of 128 MB,
// each with its container at its base. 2-D blocks of 8-bit elements from
// 0x60000000 (rows 16384 bytes apart), of 16-bit elements from 0x68000000
// (rows 32768 bytes apart), of 32-bit elements from 0x70000000 (rows 32768
// bytes apart), 1-D blocks in the page-mode view from 0x78000000.
constexpr uint32_t kTiledBase = 0x60000000;
constexpr uint32_t kTiledWindowSize = 0x20000000;
constexpr uint32_t kTiledViewSize = 0x8000000;
enum TiledView { kTiled8 = 0, kTiled16 = 1, kTiled32 = 2, kTiledPage = 3, kNumTiledViews = 4 };
constexpr uint32_t tiled_view_base(int view) { return kTiledBase + uint32_t(view) * kTiledViewSize; }
// Bytes of each view's container, whole MB from 1 MB to the view's 128 MB.
// The defaults hold a 1080p decode: 22 output pairs of 2048 x 1184 luma
// (8 beside each other in the 8-bit container's pitch: 3552 of its 4096
// lines) and 1024 x 592 16-bit chroma (16 beside each other: 1184 of 1280
// lines), with its 1-D buffers in 32 MB of pages.
struct TiledContainers {
    uint32_t bytes[kNumTiledViews] = {0x4000000, 0x2800000, 0x800000, 0x2000000};
    // Every container `size` bytes (small test boards).
    static TiledContainers all(uint32_t size) {
        TiledContainers c;
        for (uint32_t& b : c.bytes) b = size;
        return c;
    }
};
// AppM3's memory arena: its kernel heaps (the default heap and the system
// heap) lie here, in the 512 MB region from 0x80000000, so that the
// firmware's addresses of heap memory are real addresses of the board that
// the address-translation unit maps and the accelerator reaches.
constexpr uint32_t kArenaBase = 0x84000000;
constexpr uint32_t kArenaSize = 0x4000000;
// Its layout: the default heap, then the system heap, then room that the
// firmware's tests use as buffers of their own.
constexpr uint32_t kArenaDefaultHeap = kArenaBase;
constexpr uint32_t kArenaDefaultHeapSize = 0x3000000;
constexpr uint32_t kArenaSystemHeap = kArenaBase + kArenaDefaultHeapSize;
constexpr uint32_t kArenaSystemHeapSize = 0xC00000;
constexpr uint32_t kArenaSpare = kArenaSystemHeap + kArenaSystemHeapSize;
// The firmware's tools log (64 KB) at the arena's end.
constexpr uint32_t kArenaToolsLog = kArenaBase + kArenaSize - 0x10000;
// The video accelerator's memory window (its model adds the object).
constexpr uint32_t kAccelMemBase = 0xBB000000;
constexpr uint32_t kAccelMemSize = 0x40000;

// Names of the board's objects in its MemoryMap.
constexpr const char* kMemRegion0 = "region0";
constexpr const char* kMemRegion1 = "region1";
constexpr const char* kMemTraceAppM3 = "trace_appm3";
constexpr const char* kMemTraceSysM3 = "trace_sysm3";
constexpr const char* kMemSharedTrace = "trace_comm";
constexpr const char* kMemTiled = "tiled";   // the 8-bit view's container
constexpr const char* kMemTiled16 = "tiled16";
constexpr const char* kMemTiled32 = "tiled32";
constexpr const char* kMemTiledPage = "tiled_page";
constexpr const char* kMemArena = "arena";

class MemObject {
public:
    // A zero-filled object of `size` bytes with its host view mapped;
    // nullptr (and a line on stderr) when the system refuses.
    static std::unique_ptr<MemObject> create(const std::string& name, size_t size);
    ~MemObject();
    MemObject(const MemObject&) = delete;
    MemObject& operator=(const MemObject&) = delete;

    // Maps the object at exactly fw_addr of this process. 0 on success;
    // -EEXIST when something is already mapped in that range, -EINVAL for an
    // address that is not page aligned, another negative errno otherwise.
    // Failures are also reported on stderr with the object's name. The
    // standard ranges below are held free for these mappings from before
    // main on, so that nothing the kernel places (thread stacks, heaps, host
    // views) can take them first.
    int map_fixed(uint32_t fw_addr);
    // The pointer of the fixed mapping at fw_addr (nullptr if none there).
    void* fixed_view(uint32_t fw_addr) const;

    void* host_view() const { return host_; }
    size_t size() const { return size_; }
    const std::string& name() const { return name_; }

private:
    MemObject(std::string name, int fd, size_t size, void* host)
        : name_(std::move(name)), fd_(fd), size_(size), host_(host) {}
    std::string name_;
    int fd_;
    size_t size_;
    void* host_;
    std::vector<uint32_t> fixed_;
};

// A firmware range as the host sees it: a pointer and a length, fetched
// once for a transfer, checked once against the memory objects (the whole
// range lies inside one object). Only the holder of the board's turn
// touches board memory, so a view needs no lock while it is held; it is
// valid only until the holder's next scheduling point. A view records the
// board's turn count when fetched: current() tells whether the turn has
// changed hands since, and data() of a stale view stops the process with a
// message. A model whose work crosses a scheduling point fetches its view
// again after it.
class MemView {
public:
    MemView() = default;
    explicit operator bool() const { return data_ != nullptr; }
    // The host pointer of fw_addr(); nullptr for a refused view. Using a
    // stale view is a fault of the model: it is reported and aborts.
    uint8_t* data() const {
        if (!current()) stale();
        return data_;
    }
    uint32_t fw_addr() const { return fw_; }
    uint32_t size() const { return size_; }
    // Whether [fw_addr, fw_addr + len) lies inside this view.
    bool holds(uint32_t fw_addr, uint32_t len = 1) const {
        return data_ && fw_addr - fw_ <= size_ && len <= size_ - (fw_addr - fw_);
    }
    // False once the board's turn has changed hands since the fetch.
    bool current() const { return !turns_ || turns_->load(std::memory_order_relaxed) == at_; }

private:
    friend class MemoryMap;
    [[noreturn]] void stale() const;
    uint8_t* data_ = nullptr;
    uint32_t fw_ = 0;
    uint32_t size_ = 0;
    const std::atomic<uint64_t>* turns_ = nullptr;
    uint64_t at_ = 0;
};

class MemoryMap {
public:
    // Creates an object of `size` bytes, maps it at fw_base and registers it
    // under `name`. nullptr when the name is taken, the range overlaps a
    // registered one, or creating or mapping fails.
    MemObject* add(const std::string& name, uint32_t fw_base, uint32_t size);
    MemObject* find(const std::string& name);

    // Host alias of a firmware address inside a registered object, else
    // nullptr; fw_addr_of() is the reverse and gives 0 for a pointer outside
    // every host view (no object can sit at firmware address 0).
    void* host_view(uint32_t fw_addr);
    uint32_t fw_addr_of(const void* host_ptr);

    // The view of [fw_addr, fw_addr + len) for a device model's transfer:
    // refused (an empty view) unless the whole range lies inside one
    // object. A range that runs from one object into the next, or into
    // unmapped space, is refused even where every byte has memory. len 0
    // gives an empty-length view at an address inside an object.
    MemView view(uint32_t fw_addr, uint32_t len);
    // The view of what of [fw_addr, fw_addr + max_len) lies inside the
    // object at fw_addr: shorter than max_len where that object ends first,
    // refused when fw_addr is not inside an object.
    MemView view_upto(uint32_t fw_addr, uint32_t max_len);
    // The count of turn hand-overs that views are checked against (the
    // board's scheduler's); without one, views never go stale.
    void set_turn_count(const std::atomic<uint64_t>* turns) { turns_ = turns; }

private:
    struct Entry {
        std::unique_ptr<MemObject> obj;
        uint32_t fw_base;
        uint32_t size;
    };
    MemView fetch(uint32_t fw_addr, uint32_t len, bool whole);
    TurnLock m_;
    std::vector<Entry> entries_;
    const std::atomic<uint64_t>* turns_ = nullptr;
};

// Holds [base, base + size) free for later MemObject::map_fixed() calls (as
// the standard ranges are): false when something is mapped there already.
// Call it before the process starts threads, e.g. from a static initializer.
bool reserve_fixed_range(uint32_t base, uint32_t size);

// Adds the board's shared regions 0 and 1, both trace rings, the shared
// trace buffers, the tiled window's four containers and AppM3's arena; false
// when one of them cannot be added.
bool add_standard_memory(MemoryMap& map, const TiledContainers& tiled = TiledContainers{});
// The same with every tiled container `tiled_size` bytes.
bool add_standard_memory(MemoryMap& map, uint32_t tiled_size);

} // namespace sim
