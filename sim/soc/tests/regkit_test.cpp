#include "soc/regkit.h"

#include <gtest/gtest.h>

#include "board/scheduler.h"
#include "soc/imaging.h"

namespace sim {
namespace {

constexpr uint32_t kStatus = 0x24, kSet = 0x28, kClr = 0x2C, kCtrl = 0x10, kDone = 0x14, kId = 0x00;
constexpr int kLine = 9;

// A small device: a status register with write-1-to-clear bits, an enable
// pair, a line; a control register with a self-clearing reset bit whose
// completion shows in a done register after a delay; an identity register
// with read-only bits.
class Kit : public ::testing::Test {
protected:
    Kit() : m(0x100, &clock) {
        m.reg(kStatus);
        m.w1c(kStatus, 0xFF);
        m.enable_pair(kSet, kClr);
        m.irq_output(kStatus, kSet, irq, kLine);
        m.reg(kCtrl);
        m.self_clear(kCtrl, 0x2, 5000);
        m.reg(kDone, 0, 0xFFFFFFFFu);
        m.link(kCtrl, 0x2, kDone, 0x1, 5000);
        m.reg(kId, 0xAB00, 0xFF00);
        bus.map(0x1000, 0x100, &m);
    }
    void wr(uint32_t off, uint32_t v, unsigned bytes = 4) { bus.write(1, 0x1000 + off, bytes, v); }
    uint32_t rd(uint32_t off, unsigned bytes = 4) { return bus.read(1, 0x1000 + off, bytes); }
    // Board time moves by `ns`.
    void advance(uint64_t ns) {
        uint64_t until = clock.now_ns() + ns;
        clock.run_until([] { return false; }, until);
    }

    Scheduler clock;
    ActiveScope scope{clock};
    Bus bus;
    IrqController irq;
    RegisterModel m;
};

TEST_F(Kit, LineFollowsStatusAndEnable) {
    struct Step { const char* what; uint32_t off, v; bool line; };
    const Step steps[] = {
        {"status without enable", 0xFFFF, 0, false},
        {"enable bit 1", kSet, 0x2, false},
        {"event 1 arrives", 0xFFFF, 0x2, true},
        {"clearing another bit", kStatus, 0x1, true},
        {"disable bit 1", kClr, 0x2, false},
        {"enable again", kSet, 0x2, true},
        {"write 1 clears it", kStatus, 0x2, false},
    };
    for (const Step& s : steps) {
        if (s.off == 0xFFFF) m.raise(kStatus, s.v);
        else wr(s.off, s.v);
        EXPECT_EQ(irq.asserted(kLine), s.line) << s.what;
    }
    EXPECT_EQ(rd(kSet), 0x2u);
    EXPECT_EQ(rd(kClr), 0x2u) << "the clear register reads the enables";
}

TEST_F(Kit, NarrowAccessesMergeBytesAndCountPerRegister) {
    wr(kSet, 0x0100, 2);
    wr(kSet + 1, 0x02, 1);
    EXPECT_EQ(rd(kSet), 0x0300u);
    EXPECT_EQ(rd(kSet + 1, 1), 0x03u);
    EXPECT_EQ(m.writes(kSet), 2u);
    EXPECT_EQ(m.reads(kSet), 2u);
    wr(kId, 0x12345678);
    EXPECT_EQ(rd(kId), 0x1234AB78u) << "read-only bits survive writes";
}

TEST_F(Kit, SelfClearingResetSettlesInBoardTime) {
    wr(kCtrl, 0x2);
    EXPECT_EQ(rd(kCtrl), 0x2u);
    EXPECT_EQ(rd(kDone), 0u);
    advance(4000);
    EXPECT_EQ(rd(kCtrl), 0x2u) << "still in reset";
    advance(2000);
    EXPECT_EQ(rd(kCtrl), 0u);
    EXPECT_EQ(rd(kDone), 1u) << "the linked bit reads 1 after the delay";
}

TEST_F(Kit, ResetDropsPendingDelays) {
    wr(kCtrl, 0x2);
    m.reset_all();
    advance(10000);
    EXPECT_EQ(rd(kDone), 0u);
}

// Sub-blocks drive the ISS's lines: a coprocessor event reaches AppM3's
// interrupt 28 through ISS event 12 and drops when the coprocessor's bit is
// cleared; writing the parent's bit back does nothing meanwhile.
TEST(ImagingModels, SubBlockEventsReachTheIssLines) {
    Scheduler clock;
    Bus bus;
    IrqController appm3;
    ImagingDevices im(bus, clock, appm3);
    ASSERT_TRUE(im.installed());
    bus.write(1, kIssBase + EventBankModel::set_of(1), 4, 1u << 12);
    bus.write(1, kSimcopBase + EventBankModel::set_of(0), 4, 1u << 7);
    im.simcop.raise_event(7);
    EXPECT_TRUE(appm3.asserted(kIssFirstIrq + 1));
    bus.write(1, kIssBase + EventBankModel::status_of(1), 4, 1u << 12);
    EXPECT_TRUE(appm3.asserted(kIssFirstIrq + 1)) << "the parent bit mirrors its source";
    bus.write(1, kSimcopBase + EventBankModel::status_of(0), 4, 1u << 7);
    EXPECT_FALSE(appm3.asserted(kIssFirstIrq + 1));

    // DMA event -> coprocessor event 0 -> ISS 12.
    bus.write(1, kSimcopBase + EventBankModel::set_of(0), 4, 1u);
    bus.write(1, kSimcopDmaBase + EventBankModel::set_of(0), 4, 1u << 3);
    im.simcop_dma.raise_event(3);
    EXPECT_TRUE(appm3.asserted(kIssFirstIrq + 1));
    bus.write(1, kSimcopDmaBase + 0x04, 4, 0xFF);
    EXPECT_EQ(bus.read(1, kSimcopDmaBase + 0x04, 4), 0xFCu) << "bits 1:0 are read-only";

    // CSI-2 A: a context event (status & enable) is line c, a line with its
    // enable drives ISS event 4 on line 2 (interrupt 29).
    bus.write(1, kIssBase + EventBankModel::set_of(2), 4, 1u << 4);
    bus.write(1, kIssCsi2aBase + Csi2RxModel::kLineEnable, 4, 1u << 3);
    bus.write(1, kIssCsi2aBase + Csi2RxModel::ctx_enable(3), 4, 1u << 2);
    im.csi2a.raise_context(3, 2);
    EXPECT_EQ(bus.read(1, kIssCsi2aBase + Csi2RxModel::kLineStatus, 4), 1u << 3);
    EXPECT_TRUE(appm3.asserted(kIssFirstIrq + 2));
    bus.write(1, kIssCsi2aBase + Csi2RxModel::ctx_status(3), 4, 1u << 2);
    EXPECT_FALSE(appm3.asserted(kIssFirstIrq + 2));

    // The clock status mirrors the clock control.
    bus.write(1, kIssBase + IssTopModel::kClockCtrl, 4, 0x16);
    EXPECT_EQ(bus.read(1, kIssBase + IssTopModel::kClockStatus, 4), 0x16u);
}

}  // namespace
}  // namespace sim
