// A board on which ISP driver tests run in an AppM3 task, with the
// register bus's write log over the imaging registers and a few helpers.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "board/board.h"
#include "camera/isp_model.h"
#include "isp_regs.h"

namespace isp_test {

// The imaging registers the driver writes: ISS top level, receiver block,
// ISP blocks and memories.
constexpr uint32_t kLogBase = 0x50000000u;
constexpr uint32_t kLogSize = 0x20000u;

class Fixture : public ::testing::Test {
protected:
    sim::Bus& bus() { return b.h.board.bus(); }
    // Runs body in a task after a fresh driver state, with the write log on.
    void run(const std::function<void()>& body) {
        b.run([&] {
            ISP_resetForTest_P();
            bus().log_writes(kLogBase, kLogSize);
            body();
        });
    }
    // The last value written to each register since `from` (index in the log).
    std::map<uint32_t, uint32_t> image(size_t from = 0) {
        std::map<uint32_t, uint32_t> m;
        auto log = bus().logged_writes();
        for (size_t i = from; i < log.size(); ++i) m[log[i].addr] = log[i].value;
        return m;
    }
    // ISP events pending on the ISP's line 0 (its model's status).
    void raise_isp(uint32_t bits) { b.h.board.isp().top.raise(ISP_LINE_STATUS(0) - ISP_BASE, bits); }
    sim::isp::Model& isp_model() { return b.h.board.isp(); }
    size_t log_size() { return bus().logged_writes().size(); }
    bool written(uint32_t addr, size_t from = 0) {
        auto log = bus().logged_writes();
        for (size_t i = from; i < log.size(); ++i)
            if (log[i].addr == addr) return true;
        return false;
    }
    std::string console() { return b.console(); }
    i2c_test::FwBoard b;
};

inline uint32_t field(uint32_t v, unsigned hi, unsigned lo) { return (v >> lo) & ((hi - lo == 31) ? ~0u : ((1u << (hi - lo + 1)) - 1)); }

}  // namespace isp_test
