// Unit tests of the inter-processor modules: a fresh board whose processor
// 3 (the host, owner of both regions) runs the test body in a task, after
// laying out region 0 as every processor does and starting the gates and
// region heaps as the owner does.
#pragma once
#include <cstdint>
#include <cstring>
#include <atomic>
#include <functional>
#include <string>

#include "GateMP.h"
#include "GateMP_internal.h"
#include "SharedRegion.h"
#include "SharedRegion_internal.h"
#include "fw_test.h"
#include "thalos_board.h"

namespace ipctest {

// Addresses of region 0's reserved area and heaps (offsets from the tables
// of the start-up layout, not from our code).
constexpr uint32_t kRegion0 = 0xA0000000u;
constexpr uint32_t kRegion0Size = 0x54000u;
constexpr uint32_t kRegion1 = 0xA0054000u;
constexpr uint32_t kRegion1Size = 0xAC000u;
constexpr uint32_t kGateArea = kRegion0 + 0x200;
constexpr uint32_t kDefaultGateAttrs = kRegion0 + 0x380;
constexpr uint32_t kHeap0 = kRegion0 + 0x900;
constexpr uint32_t kSpinlockBase = 0xAA0F6800u;

inline void* at(uint32_t fwAddr) { return reinterpret_cast<void*>(uintptr_t(fwAddr)); }
inline uint32_t addr(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

inline uint32_t u32(uint32_t a) {
    uint32_t v;
    std::memcpy(&v, at(a), 4);
    return v;
}
inline uint16_t u16(uint32_t a) {
    uint16_t v;
    std::memcpy(&v, at(a), 2);
    return v;
}
inline uint8_t u8(uint32_t a) { return *static_cast<volatile uint8_t*>(at(a)); }
inline void set_u32(uint32_t a, uint32_t v) { std::memcpy(at(a), &v, 4); }
inline void set_u16(uint32_t a, uint16_t v) { std::memcpy(at(a), &v, 2); }

// Region 0's reservations of start-up, the gate start and the region heaps,
// as on region 0's owner.
inline void start_as_owner() {
    SharedRegion_resetForTest_P();
    GateMP_resetForTest_P();
    SharedRegion_reserve(0, 4 * 128);                     // Ipc area
    void* gateArea = SharedRegion_reserve(0, GateMP_reservedSize());
    GateMP_Params p;
    GateMP_Params_init(&p);
    p.localProtect = GateMP_LocalLevel_SWI;
    p.remoteProtect = GateMP_RemoteLevel_SYSTEM;
    SharedRegion_reserve(0, GateMP_sharedSize(&p));     // default gate
    SharedRegion_reserve(0, 0x490);                      // power-manager block
    SharedRegion_clearReserved();
    GateMP_start(gateArea);
    SharedRegion_createHeaps();
}

// A board whose host processor runs `body` in a task of priority `pri`
// after the owner's start-up. Returns false when the processor halted
// (b.status(sim::kProcMpu) tells why).
//
// The board takes a processor whose only task yields with nothing else
// ready for an idle one, and a time-out that fires just then leaves it
// looking quiescent for a moment: a test whose tasks yield to each other
// keeps one more task of their priority ready (see Crowd) so that no yield
// ever polls.
inline bool run(fwtest::Board& b, const std::function<void()>& body, int pri = 2) {
    return b.run(
        [&] {
            start_as_owner();
            body();
        },
        sim::kProcMpu, pri);
}

// A task of priority `pri` that yields until `done` holds, so that tasks of
// that priority always find another one ready when they yield.
inline void crowd(int pri, const std::function<bool()>& done) {
    auto* d = new std::function<bool()>(done);
    testing_board::spawn(pri, [d] {
        while (!(*d)()) Thalos_TaskYield();
        delete d;
    }, "crowd");
}

inline bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace ipctest
