// CSI-2 receiver support on the receivers' models: resets, event clearing,
// stereo frame synchronisation and the receivers' bring-up.
#include <gtest/gtest.h>

#include "camera_fixture.h"
#include "hw_access.h"
#include "msp.h"
#include "soc/imaging.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

using camera_test::Board;

TEST(Csi2Rx, ResetWaitsForWhatItIsAskedTo) {
    struct Case {
        const char* what;
        unsigned doneAfterReads;
        bool refuseReset, refuseComplexIo, wait;
        uint32_t result;
        bool failedLine;
    };
    const Case cases[] = {
        {"done on the first read, no wait", 1, false, true, false, 0, false},
        {"complex IOs waited for and silent", 1, false, true, true, 1, false},
        {"complex IOs report", 3, false, false, true, 0, false},
        {"reset never done", 1, true, false, false, 1, true},
    };
    for (const Case& c : cases) {
        Board b;
        sim::Csi2RegisterPart& rx = b.cameras().csi2(0);
        rx.set_reset_reads(c.doneAfterReads);
        rx.refuse_reset(c.refuseReset);
        rx.refuse_complex_io(c.refuseComplexIo);
        uint32_t st = 9;
        b.run([&] { st = csi2rx_reset(0, c.wait); });
        EXPECT_EQ(st, c.result) << c.what;
        EXPECT_EQ(b.console().find("\nCSI2_RESET failed!\n!") != std::string::npos, c.failedLine) << c.what;
        EXPECT_EQ(rx.rx().get(sim::Csi2RegisterPart::kComplexIoCfg1) & (1u << 30), 0u) << c.what;
    }
}

TEST(Csi2Rx, EventClearClearsEveryPendingEventOfTheContext) {
    Board b;
    std::vector<uint32_t> r;
    b.run([&] {
        b.cameras().csi2(1).rx().raise_context(2, 0);
        b.cameras().csi2(1).rx().raise_context(2, 3);
        b.cameras().csi2(1).rx().raise_context(4, 0);
        r.push_back(csi2rx_event_pending(1, 2, 3) != 0);
        r.push_back(csi2rx_event_pending(1, 2, 1) != 0);
        csi2rx_event_clear(1, 2, 0);
        r.push_back(hw_read32(CSI2_RX_B_BASE + CSI2_CTX_STATUS(2)));
        r.push_back(hw_read32(CSI2_RX_B_BASE + CSI2_CTX_STATUS(4)));
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{1, 0, 0, 1}));
}

struct Adjust {
    std::vector<std::pair<uint32_t, uint32_t>> calls;   // (sensor index, microseconds)
};
uint32_t record(void* owner, uint32_t index, uint32_t us) {
    static_cast<Adjust*>(owner)->calls.emplace_back(index, us);
    return 0;
}

// The firmware's microsecond clock counts the 32768 Hz counter: two time
// stamps are exact to one of its ticks (30.5 us).
constexpr uint32_t kCounterTickUs = 31;

TEST(Csi2Rx, StereoFramesAreBroughtIntoStep) {
    struct Case {
        const char* what;
        uint64_t a, b;   // frame events after the call, in microseconds
        uint32_t tolerance;
        uint32_t gap;    // the adjustment expected, 0 for none
    };
    const Case cases[] = {
        {"300 us apart, within the tolerance", 100, 400, 500, 0},
        {"300 us apart, beyond a tolerance of 200", 100, 400, 200, 300},
        {"A first, 800 us ahead", 100, 900, 500, 800},
        {"B first, 800 us ahead", 900, 100, 500, 800},
    };
    for (const Case& c : cases) {
        Board b;
        Adjust adj;
        uint32_t st = 9;
        unsigned keyAfter = 0, keyBefore = 0;
        b.run([&] {
            // Whatever the caller polled before: its polls have grown to
            // their longest.
            for (int i = 0; i < 12; ++i) Thalos_TaskYield();
            const uint64_t now = b.board().clock().now_ns();
            b.cameras().csi2(0).frame_at(0, now + c.a * 1000);
            b.cameras().csi2(1).frame_at(0, now + c.b * 1000);
            // The receiver that came first delivers its next frame later.
            const bool aFirst = c.a < c.b;
            b.cameras().csi2(aFirst ? 0 : 1).frame_at(0, now + 30000 * 1000);
            // The caller holds the interrupts off; it still does afterwards.
            keyBefore = Thalos_HwiDisable();
            st = CSI2RX_SyncStereoSensors(&adj, 1, record, c.tolerance);
            keyAfter = Thalos_HwiDisable();
            Thalos_HwiRestore(keyAfter);
            Thalos_HwiRestore(keyBefore);
        });
        EXPECT_EQ(st, 0u) << c.what;
        EXPECT_NE(keyAfter, keyBefore) << c.what << ": the caller's level is back";
        ASSERT_EQ(adj.calls.size(), c.gap ? 2u : 0u) << c.what << (adj.calls.empty() ? 0u : adj.calls[0].second);
        if (!c.gap) continue;
        // The sensor of the receiver that came first is adjusted (index 1 on
        // A, 0 on B) by the gap between the frames, then the adjustment ends.
        const uint32_t index = c.a < c.b ? 1 : 0;
        EXPECT_EQ(adj.calls[0].first, index) << c.what;
        EXPECT_NEAR(adj.calls[0].second, c.gap, kCounterTickUs) << c.what;
        EXPECT_EQ(adj.calls[1], std::make_pair(index, 0u)) << c.what;
    }
}

TEST(Csi2Rx, NoFramesEndTheSynchronisationInBoundedTime) {
    Board b;
    Adjust adj;
    uint32_t st = 9;
    uint64_t elapsed = 0;
    b.run([&] {
        b.cameras().csi2(0).frame_at(0, b.board().clock().now_ns() + 1000);
        const uint64_t t0 = camera_test::now_us();
        st = CSI2RX_SyncStereoSensors(&adj, 0, record, 100);
        elapsed = camera_test::now_us() - t0;
    });
    EXPECT_EQ(st, 2u);
    EXPECT_TRUE(adj.calls.empty());
    EXPECT_GE(elapsed, 1000000u);
    EXPECT_LT(elapsed, 1100000u);
    EXPECT_NE(b.console().find("Error in"), std::string::npos);
}

TEST(Csi2Rx, InitialisationRepeats) {
    Board b;
    std::vector<uint32_t> r;
    b.run([&] {
        for (int i = 0; i < 2; ++i) {
            b.board().bus().preset(CSI2_CONTROL_MODULE_BASE + CSI2_CONTROL_REG, 0);
            hw_write32(ISS_REGS_BASE + 0x84, 0);
            r.push_back(csi2rx_init_receivers());
            r.push_back(hw_read32(CSI2_CONTROL_MODULE_BASE + CSI2_CONTROL_REG));
            r.push_back(hw_read32(ISS_REGS_BASE + 0x84) & 0xC);
        }
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0x7F240000u, 0xC, 0, 0x7F240000u, 0xC}));
}

}  // namespace
