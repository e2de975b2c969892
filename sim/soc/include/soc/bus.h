// The register bus of the board: every register access of every processor
// goes through Bus::read()/write(), which hands it to the device model mapped
// over that address or, where no model is mapped, to plain storage.
#pragma once
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "board/turn_lock.h"

namespace sim {

// Master id that Bus::preset() passes to a model: a test setting a register,
// not a processor.
constexpr int kMasterPreset = -1;

// Master ids of the host's two A9 cores. The processors of the board see
// different devices at one address (0x50000000 is the imaging subsystem for
// a media core and the external-bus controller for the host): the bus keeps
// one address map per view and decodes each access in its master's view.
constexpr int kMasterA9Core0 = 16;
constexpr int kMasterA9Core1 = 17;
enum class BusView : int { Media = 0, Host = 1 };
constexpr int kNumBusViews = 2;
inline BusView view_of(int master) {
    return master == kMasterA9Core0 || master == kMasterA9Core1 ? BusView::Host : BusView::Media;
}

// A device's registers. `offset` is relative to the base the model was mapped
// at; `bytes` is 1, 2 or 4 and the offset is aligned to it. Models do their
// own locking: the bus calls them from many threads at once, holding no lock.
class DeviceModel {
public:
    virtual ~DeviceModel() = default;
    virtual uint32_t read(int master, uint32_t offset, unsigned bytes) = 0;
    virtual void write(int master, uint32_t offset, unsigned bytes, uint32_t value) = 0;
};

// Little-endian helpers for models built on 32-bit registers: the bytes of
// `word` that an access of `bytes` at `offset` sees, and the word after such
// a write merged into `old`.
inline uint32_t sub_word_extract(uint32_t word, uint32_t offset, unsigned bytes) {
    uint32_t v = word >> (8 * (offset & 3));
    return bytes >= 4 ? v : v & ((1u << (8 * bytes)) - 1);
}
inline uint32_t sub_word_merge(uint32_t old, uint32_t offset, unsigned bytes, uint32_t value) {
    if (bytes >= 4)
        return value;
    unsigned shift = 8 * (offset & 3);
    uint32_t mask = ((1u << (8 * bytes)) - 1) << shift;
    return (old & ~mask) | ((value << shift) & mask);
}

class Bus {
public:
    // Maps `model` over [base, base + size). False (and nothing mapped) when
    // the range is empty, wraps, or overlaps a range already mapped.
    // The range is in the media cores' view (the M3 cores, and the host's
    // link stack, which runs the firmware's messaging libraries).
    bool map(uint32_t base, uint32_t size, DeviceModel* model) { return map_view(BusView::Media, base, size, model); }
    // The same in a view of its own (the A9 cores' physical addresses).
    bool map_view(BusView view, uint32_t base, uint32_t size, DeviceModel* model);

    // bytes is 1, 2 or 4 and addr is aligned to it; other accesses are
    // refused (a read gives 0) and counted in bad_accesses().
    uint32_t read(int master, uint32_t addr, unsigned bytes);
    void write(int master, uint32_t addr, unsigned bytes, uint32_t value);

    // Test access, not counted. preset() writes a 32-bit word: through the
    // model mapped there (master kMasterPreset), else into plain storage.
    // peek() reads plain storage only (0 where nothing was stored).
    void preset(uint32_t addr, uint32_t value) { preset_view(BusView::Media, addr, value); }
    uint32_t peek(uint32_t addr) { return peek_view(BusView::Media, addr); }
    void preset_view(BusView view, uint32_t addr, uint32_t value);
    uint32_t peek_view(BusView view, uint32_t addr);

    // Accesses counted per address as given (models and plain storage alike).
    uint64_t reads(uint32_t addr, BusView view = BusView::Media);
    uint64_t writes(uint32_t addr, BusView view = BusView::Media);
    void reset_counts();
    uint64_t bad_accesses();

    // Tests: an ordered log of the writes (any master) into the ranges
    // given in the media cores' view; each call adds a range.
    struct LoggedWrite {
        int master;
        uint32_t addr;
        unsigned bytes;
        uint32_t value;
    };
    void log_writes(uint32_t base, uint32_t size);
    std::vector<LoggedWrite> logged_writes();

private:
    struct Range {
        uint32_t base;
        uint32_t size;
        DeviceModel* model;
    };
    struct Counts {
        uint64_t reads = 0;
        uint64_t writes = 0;
    };
    static bool access_ok(uint32_t addr, unsigned bytes);
    // Model over addr (its base in *base) or nullptr; caller holds m_.
    DeviceModel* find_locked(int view, uint32_t addr, uint32_t* base) const;

    // The counts of addr, made when first counted; caller holds m_.
    Counts& counts_locked(int view, uint32_t addr);

    TurnLock m_;
    std::vector<Range> ranges_[kNumBusViews];                      // sorted by base
    mutable size_t lastRange_[kNumBusViews] = {SIZE_MAX, SIZE_MAX};   // index of the range found last
    std::unordered_map<uint32_t, uint32_t> storage_[kNumBusViews]; // word address -> word
    std::unordered_map<uint32_t, Counts> counts_[kNumBusViews];
    // The counts of recently accessed addresses, by a hash of the address
    // (the map's elements stay where they are until reset_counts()).
    static constexpr unsigned kCountCache = 256;
    struct CountSlot {
        uint32_t addr = 0;
        Counts* counts = nullptr;
    };
    CountSlot countCache_[kNumBusViews][kCountCache];
    uint64_t bad_ = 0;
    std::vector<std::pair<uint32_t, uint32_t>> logRanges_;
    std::vector<LoggedWrite> log_;
};

} // namespace sim
