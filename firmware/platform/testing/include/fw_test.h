// Running firmware code on a simulated processor of a test board: the
// board's shared memory is mapped at the firmware's addresses, and the code
// runs in a task, where kernel calls, gates and named assertions behave as
// on the board.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>

#include "harness.h"

namespace fwtest {

inline sim::Board::Options mapped_memory() {
    sim::Board::Options o;
    o.map_memory = true;
    return o;
}

class Board {
public:
    Board() : h_(mapped_memory()) {}
    // A board made with options of its own (memory mapped or not).
    explicit Board(const sim::Board::Options& o) : h_(o) {}

    // Boots `proc` and runs fn in a task of priority `pri` there. Returns
    // true when fn returned, false when the processor halted first (see
    // status()). One run per processor and board.
    bool run(const std::function<void()>& fn, int proc = sim::kProcAppM3, int pri = 2) {
        std::atomic<bool> done{false};
        const std::function<void()>* f = &fn;
        std::atomic<bool>* d = &done;
        h_.boot(proc, [f, d, pri] {
            testing_board::spawn(pri, [f, d] {
                (*f)();
                d->store(true);
            });
        });
        h_.board.run_until([&] { return done.load() || h_.board.status(proc).halted; });
        return done.load();
    }

    // Loads the translation unit's identity entries, as the host's link
    // stack does before it releases AppM3 (arena, trace buffers, regions).
    // With the default heap in the arena too, as in mediacore (call before run).
    void translate() {
        sim::load_identity_atu(h_.board.bus(), sim::kMasterPreset);
        Thalos_HeapDefaultPlace(reinterpret_cast<void*>(uintptr_t(sim::kArenaDefaultHeap)), sim::kArenaDefaultHeapSize);
    }

    sim::ProcStatus status(int proc = sim::kProcAppM3) { return h_.board.status(proc); }
    std::string console(int proc = sim::kProcAppM3) { return h_.board.console(proc); }
    sim::Board& board() { return h_.board; }

private:
    testing_board::Harness h_;
};

// Little-endian word of shared memory at a firmware address.
inline uint32_t word(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const void*>(uintptr_t(addr)), 4);
    return v;
}
inline void set_word(uint32_t addr, uint32_t v) {
    std::memcpy(reinterpret_cast<void*>(uintptr_t(addr)), &v, 4);
}

}  // namespace fwtest
