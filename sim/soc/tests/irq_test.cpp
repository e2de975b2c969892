/*
 * Checks the interrupt controller by itself, with no bus or device. Each line has a level
 * (asserted), a latch (pending) and an enable bit: a rising level or a post sets the latch, take()
 * hands out a latched and enabled line and clears its latch, and done() sets it again if the level
 * is still high. The notifier runs when a line becomes deliverable, so the tests follow the number
 * of calls through these steps.
 */
#include "soc/irq.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

// A kernel stand-in's view: counts notifications, and asks the controller
// about the line from inside the notifier (which deadlocks if the controller
// calls it with its lock held).
class IrqTest : public ::testing::Test {
protected:
    // Attached before any line is enabled or latched, so attaching itself notifies nothing and
    // each test starts from zero.
    void SetUp() override { irq.attach(&IrqTest::on_notify, this); }
    static void on_notify(void* arg) {
        auto* self = static_cast<IrqTest*>(arg);
        ++self->notes;
        self->deliverable_seen = self->irq.any_deliverable();
    }
    IrqController irq;
    int notes = 0;
    bool deliverable_seen = false;
};

TEST_F(IrqTest, AssertOnEnabledLineNotifiesWithoutTheLockAndTakeClearsTheLatch) {
    irq.enable(50, true);
    irq.assert_line(50);
    EXPECT_EQ(notes, 1);
    EXPECT_TRUE(deliverable_seen);
    EXPECT_TRUE(irq.pending(50));
    EXPECT_EQ(irq.take(), 50);
    EXPECT_FALSE(irq.pending(50));
    // The level is still high, but without its latch the line is not handed out a second time
    // before done().
    EXPECT_EQ(irq.take(), -1);
    EXPECT_TRUE(irq.asserted(50));
}

TEST_F(IrqTest, LineHeldPendingWhileDisabledIsNotifiedOnEnable) {
    irq.assert_line(19);
    EXPECT_EQ(notes, 0);
    // Disabling a line masks delivery, not latching, so an interrupt that arrives early is kept
    // for the later enable.
    EXPECT_TRUE(irq.pending(19));
    EXPECT_TRUE(irq.any_pending());
    EXPECT_FALSE(irq.any_deliverable());
    EXPECT_EQ(irq.take(), -1);

    irq.enable(19, true);
    EXPECT_EQ(notes, 1);
    irq.enable(19, true); // already deliverable: nothing new
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(irq.take(), 19);
}

TEST_F(IrqTest, DoneRelatchesOnlyWhileTheSourceIsAsserted) {
    irq.enable(7, true);
    irq.assert_line(7);
    ASSERT_EQ(irq.take(), 7);
    irq.done(7); // still asserted: pends again
    // One call for the first assert and one for the latch that done() set again.
    EXPECT_EQ(notes, 2);
    ASSERT_EQ(irq.take(), 7);
    // The source goes quiet while the line is being served, so done() leaves it idle.
    irq.deassert_line(7);
    irq.done(7);
    EXPECT_FALSE(irq.pending(7));
    EXPECT_EQ(notes, 2);
}

TEST_F(IrqTest, DeassertKeepsTheLatchUntilTakenOrCleared) {
    irq.assert_line(3);
    irq.deassert_line(3);
    EXPECT_FALSE(irq.asserted(3));
    EXPECT_TRUE(irq.pending(3));
    // Without this the short pulse would still be latched, and the enable below would notify.
    irq.clear(3);
    EXPECT_FALSE(irq.pending(3));
    irq.enable(3, true);
    EXPECT_EQ(notes, 0);
}

TEST_F(IrqTest, RepeatedAssertOfAnUntakenLineNotifiesOnce) {
    irq.enable(4, true);
    irq.assert_line(4);
    irq.deassert_line(4);
    irq.assert_line(4);
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(irq.take(), 4);
    irq.assert_line(4); // level already high, but the latch was taken
    EXPECT_EQ(notes, 2);
}

TEST_F(IrqTest, TakeGivesTheLowestEnabledPendingLineFirst) {
    for (int line : {90, 12, 40, 127, 0})
        irq.post(line);
    for (int line : {90, 40, 127, 0})
        irq.enable(line, true);
    EXPECT_EQ(irq.take(), 0);
    EXPECT_EQ(irq.take(), 40);
    EXPECT_EQ(irq.take(), 90);
    EXPECT_EQ(irq.take(), 127);
    EXPECT_EQ(irq.take(), -1);
    EXPECT_TRUE(irq.pending(12)); // disabled: left pending
}

TEST_F(IrqTest, PostLatchesWithoutLevelAndDoneDoesNotRepeatIt) {
    irq.enable(5, true);
    irq.post(5);
    EXPECT_EQ(notes, 1);
    EXPECT_FALSE(irq.asserted(5));
    ASSERT_EQ(irq.take(), 5);
    // A post leaves no level behind, so done() finds nothing to latch again and the interrupt is
    // delivered once.
    irq.done(5);
    EXPECT_FALSE(irq.pending(5));
}

TEST_F(IrqTest, SetLevelLeavesTheNotifyToTheCaller) {
    irq.enable(26, true);
    // The result tells the caller whether a notify() is due: true when the line has just become
    // deliverable, false when it already was or when the level falls.
    EXPECT_TRUE(irq.set_level(26, true));
    EXPECT_EQ(notes, 0);
    EXPECT_FALSE(irq.set_level(26, true)); // already deliverable
    irq.notify();
    EXPECT_EQ(notes, 1);
    EXPECT_FALSE(irq.set_level(26, false));
    EXPECT_FALSE(irq.asserted(26));
    EXPECT_TRUE(irq.pending(26));
}

TEST_F(IrqTest, DisableHoldsBackAndOutOfRangeLinesAreIgnored) {
    irq.enable(8, true);
    irq.enable(8, false);
    irq.assert_line(8);
    EXPECT_EQ(irq.take(), -1);
    EXPECT_FALSE(irq.enabled(8));
    // The nearest numbers outside the valid range on each side: -1 and kLines, one past the last
    // line.
    for (int bad : {-1, IrqController::kLines}) {
        irq.assert_line(bad);
        irq.post(bad);
        irq.enable(bad, true);
        irq.done(bad);
        EXPECT_FALSE(irq.pending(bad));
        EXPECT_FALSE(irq.asserted(bad));
        EXPECT_FALSE(irq.enabled(bad));
    }
    EXPECT_EQ(notes, 0);
}

TEST(IrqAttach, AttachingWhileALineIsDeliverableNotifiesAtOnce) {
    IrqController irq;
    irq.enable(50, true);
    irq.assert_line(50); // nobody attached yet
    int notes = 0;
    // The line became deliverable with nobody to tell; without a call on attach, a late listener
    // would miss it.
    irq.attach([](void* a) { ++*static_cast<int*>(a); }, &notes);
    EXPECT_EQ(notes, 1);
}

} // namespace
} // namespace sim
