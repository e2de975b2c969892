// The ISP model's register behaviour on a board: the handshakes the
// firmware polls, the interrupt lines into the ISS top level and the
// receiver block's memory-read channel.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "camera/isp_model.h"

namespace sim {
namespace {

using isp::IspTopModel;
using isp::RxModel;

class IspRegs : public ::testing::Test {
protected:
    IspRegs() : b(opts()), scope(b.clock()) {}
    static Board::Options opts() {
        Board::Options o;
        o.tiled_size = 0x100000;
        return o;
    }
    void wr(uint32_t addr, uint32_t v) { b.bus_write(kProcAppM3, addr, 4, v); }
    uint32_t rd(uint32_t addr) { return b.bus_read(kProcAppM3, addr, 4); }
    void advance(uint64_t ns) {
        uint64_t until = b.clock().now_ns() + ns;
        b.run_until([] { return false; }, until);
    }


    Board b;
    ActiveScope scope;
};

// The three handshakes the firmware polls: each answers after the
// configured delay, at once by default, never when the hardware is made
// unresponsive.
TEST_F(IspRegs, HandshakesAnswerAfterTheirDelayOrNever) {
    struct Case {
        const char* what;
        uint32_t write_addr, write_val, read_addr, bit;
        bool answered_when_set;   // the bit's value once answered
    };
    const Case cases[] = {
        {"soft reset clears itself", isp::kIspBase + 0x10, 0x22, isp::kIspBase + 0x10, 1u << 1, false},
        {"standby bit 20 answers bit 24", isp::kIspBase + 0x6C, 1u << 24, isp::kIspBase + 0x6C, 1u << 20, true},
        {"prefetch done after 0x10C bit 3", isp::kIsifBase + 0x10C, 0x8, isp::kIsifBase + 0x110, 1u << 2, true},
    };
    struct Timing {
        uint64_t delay;
        bool answers;
    };
    for (Timing t : {Timing{0, true}, Timing{2000, true}, Timing{2000, false}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " delay " + std::to_string(t.delay) + (t.answers ? "" : " unresponsive"));
            b.isp().top.reset_all();
            b.isp().isif.reset_all();
            b.isp().set_handshake(t.delay, t.answers);
            wr(c.write_addr, c.write_val);
            bool before = rd(c.read_addr) & c.bit;
            advance(3000);
            bool after = rd(c.read_addr) & c.bit;
            bool answered = c.answered_when_set;
            if (t.delay == 0 && t.answers) {
                EXPECT_EQ(before, answered);
            }
            if (t.delay > 0) {
                EXPECT_EQ(before, !answered);
            }
            EXPECT_EQ(after, t.answers ? answered : !answered);
        }
    }
    b.isp().set_handshake(0, true);
}

TEST_F(IspRegs, StandbyBitFollowsBit24BothWaysAndIsNotWritable) {
    uint32_t ctrl = isp::kIspBase + IspTopModel::kCtrl;
    wr(ctrl, 1u << 20);
    EXPECT_EQ(rd(ctrl) & (1u << 20), 0u);
    wr(ctrl, (1u << 24) | (1u << 15));
    EXPECT_EQ(rd(ctrl), (1u << 24) | (1u << 20) | (1u << 15));
    wr(ctrl, 1u << 15);
    EXPECT_EQ(rd(ctrl), 1u << 15);
}

TEST_F(IspRegs, PrefetchDoneIsAcknowledgedByWritingBackTheValueRead) {
    wr(isp::kIsifBase + 0x10C, 0x8);
    uint32_t v = rd(isp::kIsifBase + 0x110);
    ASSERT_EQ(v & 4u, 4u);
    wr(isp::kIsifBase + 0x110, v);
    EXPECT_EQ(rd(isp::kIsifBase + 0x110) & 4u, 0u);
}

// ISP line 0 drives ISS event 0 (AppM3 interrupt 27).
TEST_F(IspRegs, InterruptLineZeroReachesTheIss) {
    IrqController& irq = b.irq(kProcAppM3);
    struct Step {
        const char* what;
        int line;          // -1: raise event 15 (all lines)
        uint32_t reg, val; // write at the ISP line register
        bool iss_event0;
    };
    const uint32_t base = isp::kIspBase;
    wr(kIssBase + IssTopModel::set_of(0), 1u << isp::kIssEventIsp);
    const Step steps[] = {
        {"event without enable", -1, 0, 0, false},
        {"another event enabled", 0, IspTopModel::set_of(0), 1u << 9, false},
        {"enable on line 0", 0, IspTopModel::set_of(0), 1u << 15, true},
        {"clearing another event", 0, IspTopModel::status_of(0), 1u << 9, true},
        {"disable line 0", 0, IspTopModel::clear_of(0), 1u << 15, false},
        {"enable again", 0, IspTopModel::set_of(0), 1u << 15, true},
        {"acknowledge on line 0", 0, IspTopModel::status_of(0), 1u << 15, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.line < 0) b.isp().top.raise_event(15);
        else wr(base + s.reg, s.val);
        EXPECT_EQ((b.imaging().iss.get(IssTopModel::status_of(0)) & 1u) != 0, s.iss_event0);
        EXPECT_EQ(irq.asserted(kIssFirstIrq), s.iss_event0);
    }
    EXPECT_EQ(rd(base + IspTopModel::clear_of(0)), (1u << 15) | (1u << 9));
}

// A memory-read start ends its frame after lines x pixels of board time at
// the channel's pace (5 ns a pixel at the full rate, slowed by the clock
// divider in 0x40 bits 31:15: 0x8000, 500 per mille, takes twice as long;
// 0x6ED9, 433 per mille as the high-speed burst asks, 11.5 ns a pixel):
// status bit 0, ISS event 16 only with interrupt enable bit 0, the start
// bit back to 0; acknowledging drops the event.
TEST_F(IspRegs, MemoryReadStartEndsItsFrameInBoardTime) {
    const uint32_t rx = isp::kRxBase;
    const uint32_t lines = 8, pixels = 64;
    struct Case {
        bool enabled;
        uint32_t divider;
        uint64_t ps;   // a pixel
    };
    for (const Case& c : {Case{false, 0, 5000}, Case{true, 0x10000, 5000}, Case{true, 0x8000, 10000},
                          Case{false, 0x4000, 20000}, Case{true, 0x6ED9, 5000ull * 0x10000 / 0x6ED9}}) {
        const bool enabled = c.enabled;
        SCOPED_TRACE(std::string(enabled ? "interrupt enabled" : "interrupt disabled") + ", divider " +
                     std::to_string(c.divider));
        wr(rx + RxModel::kCtrl, c.divider << 15);
        wr(rx + RxModel::kIrqEnable, enabled ? 1u : 0u);
        wr(rx + 0x1D4, lines << 16);
        wr(rx + 0x1D8, pixels << 16);
        wr(rx + 0x1E0, kArenaSpare);
        wr(rx + 0x1E4, pixels * 2);
        wr(rx + RxModel::kReadCtrl, rd(rx + RxModel::kReadCtrl) | 1u);
        uint64_t t0 = b.clock().now_ns();
        EXPECT_EQ(rd(rx + RxModel::kStatus) & 1u, 0u);
        EXPECT_EQ(rd(rx + RxModel::kReadCtrl) & 1u, 1u);
        b.run_until([&] { return (rd(rx + RxModel::kStatus) & 1u) != 0; }, t0 + 1000000);
        EXPECT_EQ(b.clock().now_ns() - t0, uint64_t(lines) * pixels * c.ps / 1000);
        EXPECT_EQ(rd(rx + RxModel::kReadCtrl) & 1u, 0u);
        EXPECT_EQ((b.imaging().iss.get(IssTopModel::status_of(3)) >> 16) & 1u, enabled ? 1u : 0u);
        wr(rx + RxModel::kStatus, 1u);
        EXPECT_EQ(rd(rx + RxModel::kStatus) & 1u, 0u);
        EXPECT_EQ((b.imaging().iss.get(IssTopModel::status_of(3)) >> 16) & 1u, 0u);
    }
    EXPECT_TRUE(b.isp().faults().empty()) << b.isp().faults().front();
}

// The memory-read channel reads its lines 16 at a time as the read reaches
// them: source lines rewritten after the read began but before it reached
// their band come through as rewritten, the bands it had read already as
// they were (the raw pass-through copies what it read to the destination).
TEST_F(IspRegs, MemoryReadTakesEachBandOfLinesWhenTheReadReachesIt) {
    const uint32_t rx = isp::kRxBase;
    const uint32_t lines = 64, pixels = 64, pitch = pixels * 2;
    const uint32_t src = kArenaSpare, dst = kArenaSpare + 0x10000;
    auto* from = static_cast<uint16_t*>(b.host_view(src));
    auto* to = static_cast<const uint16_t*>(b.host_view(dst));
    auto fill = [&](uint16_t base) {
        for (uint32_t y = 0; y < lines; ++y)
            for (uint32_t x = 0; x < pixels; ++x) from[y * pixels + x] = uint16_t(base + y);
    };
    fill(100);
    wr(rx + RxModel::kCtrl, 0x10000u << 15);   // the full rate; bit 11 clear: raw pass-through
    wr(rx + 0x1E8, dst);
    wr(rx + 0x1EC, pitch);
    wr(rx + 0x1D4, lines << 16);
    wr(rx + 0x1D8, pixels << 16);
    wr(rx + 0x1E0, src);
    wr(rx + 0x1E4, pitch);
    b.isp().isif.set(0x0C, lines - 1);
    wr(rx + RxModel::kReadCtrl, rd(rx + RxModel::kReadCtrl) | 1u);
    const uint64_t t0 = b.clock().now_ns(), row = pixels * isp::kReadPsPerPixel / 1000;
    // 20 lines' time in: bands 0 and 1 (lines 0 to 31) are read, 2 and 3 not.
    advance(20 * row);
    fill(500);
    b.run_until([&] { return (rd(rx + RxModel::kStatus) & 1u) != 0; }, t0 + 1000000000ull);
    EXPECT_EQ(b.clock().now_ns() - t0, uint64_t(lines) * row);
    for (uint32_t y = 0; y < lines; ++y) {
        const uint16_t want = uint16_t((y < 32 ? 100 : 500) + y);
        uint32_t wrong = 0;
        for (uint32_t x = 0; x < pixels; ++x) wrong += to[y * pixels + x] != want;
        EXPECT_EQ(wrong, 0u) << "line " << y << " should read " << want;
    }
    EXPECT_TRUE(b.isp().faults().empty()) << b.isp().faults().front();
}

TEST_F(IspRegs, H3aBusyBitsAreNotWritable) {
    wr(isp::kH3aBase + 0x04, 0xFFFFFFFFu);
    EXPECT_EQ(rd(isp::kH3aBase + 0x04), 0xFFFFFFFFu & ~((1u << 15) | (1u << 18)));
}

}  // namespace
}  // namespace sim
