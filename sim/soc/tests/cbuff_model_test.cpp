// The circular-buffer unit of the event-10 block on a board: its registers,
// a writer's frame turned into windows of a ring, the reader's releases
// pacing the writer, and the faults it reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "soc/imaging.h"

namespace sim {
namespace {

using E10 = Event10Model;

class Event10Cbuff : public ::testing::Test {
protected:
    Event10Cbuff() : b(opts()), scope(b.clock()) {}
    static Board::Options opts() {
        Board::Options o;
        o.tiled_size = 0x100000;
        return o;
    }
    E10& m() { return b.imaging().event10; }
    void wr(uint32_t off, uint32_t v) { b.bus_write(kProcAppM3, kIssEvent10Base + off, 4, v); }
    uint32_t rd(uint32_t off) { return b.bus_read(kProcAppM3, kIssEvent10Base + off, 4); }
    void advance(uint64_t ns) { b.run_until([] { return false; }, b.clock().now_ns() + ns); }
    // Context c over frame range [kFrameBase + start, + size) in windows of
    // `ws` bytes, `code` giving 2 << code windows, from ring address `ring`.
    void context(int c, uint32_t start, uint32_t size, uint32_t ws, uint32_t code, uint32_t ring) {
        wr(E10::ctx_reg(c, E10::kCtxFrameStart), E10::kFrameBase + start);
        wr(E10::ctx_reg(c, E10::kCtxFrameSize), size);
        wr(E10::ctx_reg(c, E10::kCtxWindowSize), ws);
        wr(E10::ctx_reg(c, E10::kCtxStart), ring);
        wr(E10::ctx_reg(c, E10::kCtxCtrl), (code << 8) | E10::kCtrlEnable);
    }
    const uint8_t* ring(uint32_t addr) { return static_cast<const uint8_t*>(b.memory().host_view(addr)); }

    Board b;
    ActiveScope scope;
};

// The soft reset settles in board time and puts every context back; held
// set, it never does. The capability word says channel 0 has its table;
// the release bit reads 0 again once settled.
TEST_F(Event10Cbuff, SoftResetCapabilityAndSelfClearingBits) {
    EXPECT_EQ(rd(E10::kCapability) & 1u, 1u);
    wr(E10::kCapability, 0);
    EXPECT_EQ(rd(E10::kCapability) & 1u, 1u) << "read-only";
    context(3, 0, 0x1000, 0x800, 0, E10::kRingBase);
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "settles");
        m().hold_soft_reset(held);
        wr(E10::kConfig, 1);
        EXPECT_EQ(rd(E10::kConfig) & 1u, 1u) << "set until it settles";
        advance(E10::kSettleNs * 2);
        EXPECT_EQ(rd(E10::kConfig) & 1u, held ? 1u : 0u);
        EXPECT_EQ(rd(E10::ctx_reg(3, E10::kCtxCtrl)), 0u) << "the reset took the context's set-up";
        EXPECT_EQ(rd(E10::ctx_reg(3, E10::kCtxWindowSize)), 0u);
    }
    m().hold_soft_reset(false);
    advance(E10::kSettleNs * 2);
    context(1, 0, 0x1000, 0x800, 0, E10::kRingBase);
    std::vector<uint8_t> data(0x800, 7);
    ASSERT_TRUE(m().write_frame(E10::kFrameBase, data, 1000));
    b.run_until([&] { return m().held_windows(1) == 1; }, b.clock().now_ns() + 1000000);
    wr(E10::ctx_reg(1, E10::kCtxCtrl), E10::kCtrlRelease | E10::kCtrlEnable);
    EXPECT_TRUE(rd(E10::ctx_reg(1, E10::kCtxCtrl)) & E10::kCtrlRelease);
    advance(E10::kSettleNs * 2);
    EXPECT_FALSE(rd(E10::ctx_reg(1, E10::kCtxCtrl)) & E10::kCtrlRelease);
    EXPECT_EQ(m().held_windows(1), 0u);
    EXPECT_TRUE(m().faults().empty());
}

// A reader of both planes of a 2592 x 1944 NV12 frame through 16-line
// windows: luma 4 windows of 41472 bytes, chroma 4 of 20736. Each window's
// event arrives in line order, its bytes are the frame's lines, the last
// window (8 lines) comes at the frame's end; then a reader that releases
// late makes the writer wait, and no window is written again before its
// release.
TEST_F(Event10Cbuff, FrameThroughWindowsInLineOrder) {
    const uint32_t W = 2592, H = 1944;
    const uint32_t lumaWs = 16 * W, chromaWs = 8 * W;
    const uint32_t lumaSize = W * H, chromaSize = W * H / 2;
    const uint32_t lumaRing = E10::kRingBase, chromaRing = E10::kRingBase + 4 * lumaWs;
    ASSERT_LE(4 * lumaWs + 4 * chromaWs, E10::kRingSize);
    std::vector<uint8_t> frame(lumaSize + chromaSize);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t((i * 2654435761u) >> 13);
    wr(EventBankModel::set_of(0), E10::ready_bit(1) | E10::ready_bit(2));

    for (uint64_t lateNs : {uint64_t(0), uint64_t(400000)}) {
        SCOPED_TRACE(lateNs ? "late reader" : "prompt reader");
        context(1, 0, lumaSize, lumaWs, 1, lumaRing);
        context(2, lumaSize, chromaSize, chromaWs, 1, chromaRing);
        const uint64_t frameNs = 33000000, t0 = b.clock().now_ns();
        bool lumaDone = false;
        uint64_t lumaDoneAt = 0;
        ASSERT_TRUE(m().write_frame(E10::kFrameBase, std::vector<uint8_t>(frame.begin(), frame.begin() + lumaSize),
                                    frameNs, [&] {
                                        lumaDone = true;
                                        lumaDoneAt = b.clock().now_ns();
                                    }));
        ASSERT_TRUE(m().write_frame(E10::kFrameBase + lumaSize,
                                    std::vector<uint8_t>(frame.begin() + lumaSize, frame.end()), frameNs));
        E10::CbuffStats before1 = m().cbuff_stats(1);
        uint32_t got[3] = {0, 0, 0};
        bool bad = false;
        uint64_t lastLumaAt = 0;
        while (got[1] < 122 || got[2] < 122) {
            ASSERT_TRUE(b.run_until([&] { return (m().get(EventBankModel::status_of(0)) & 0x600u) != 0; },
                                    b.clock().now_ns() + 2 * frameNs * (lateNs ? 20 : 1)))
                << "windows " << got[1] << " " << got[2];
            uint32_t st = rd(EventBankModel::status_of(0));
            for (int c : {1, 2}) {
                if (!(st & E10::ready_bit(c))) continue;
                if (lateNs) advance(lateNs);
                uint32_t ws = c == 1 ? lumaWs : chromaWs, size = c == 1 ? lumaSize : chromaSize;
                uint32_t base = c == 1 ? 0 : lumaSize;
                uint32_t w = rd(E10::ctx_reg(c, E10::kCtxStatus)) & 0xF;
                EXPECT_EQ(w, got[c] % 4) << "context " << c;
                uint32_t off = got[c] * ws, n = std::min(ws, size - off);
                if (memcmp(ring((c == 1 ? lumaRing : chromaRing) + w * ws), &frame[base + off], n) != 0 && !bad) {
                    bad = true;
                    ADD_FAILURE() << "context " << c << " window " << got[c] << " differs from the frame's lines";
                }
                if (c == 1 && got[1] == 121) {
                    EXPECT_EQ(n, 8 * W) << "the last luma window holds 8 lines";
                    lastLumaAt = b.clock().now_ns();
                }
                ++got[c];
                wr(EventBankModel::status_of(0), E10::ready_bit(c));
                wr(E10::ctx_reg(c, E10::kCtxCtrl), E10::kCtrlRelease | (1u << 8) | E10::kCtrlEnable);
            }
        }
        b.run_until([&] { return lumaDone && !m().writer_busy(); }, b.clock().now_ns() + frameNs);
        EXPECT_TRUE(lumaDone);
        EXPECT_GE(lastLumaAt, lumaDoneAt) << "the last, partial window is ready at the writer's end";
        EXPECT_EQ(got[1], 122u);
        EXPECT_EQ(got[2], 122u);
        E10::CbuffStats s1 = m().cbuff_stats(1);
        EXPECT_EQ(s1.windows_ready - before1.windows_ready, 122u);
        if (lateNs) {
            EXPECT_GT(s1.waits, before1.waits) << "the writer waited for the late reader";
            EXPECT_GT(s1.wait_ns, before1.wait_ns);
            EXPECT_GT(b.clock().now_ns() - t0, frameNs) << "the frame took longer than its pass";
        } else {
            EXPECT_EQ(s1.waits, before1.waits) << "a prompt reader never holds the writer up";
            EXPECT_GE(b.clock().now_ns() - t0, frameNs * 9 / 10) << "written over the pass's board time";
        }
        // No window was begun again while it was held.
        std::vector<E10::CbuffEvent> log = m().cbuff_log(1);
        bool held[16] = {};
        for (const E10::CbuffEvent& e : log) {
            if (e.what == 'W') {
                EXPECT_FALSE(held[e.window]) << "window " << int(e.window) << " written while held";
            }
            if (e.what == 'R') held[e.window] = true;
            if (e.what == 'F') held[e.window] = false;
        }
        wr(E10::ctx_reg(1, E10::kCtxCtrl), 0);
        wr(E10::ctx_reg(2, E10::kCtxCtrl), 0);
    }
    EXPECT_TRUE(m().faults().empty()) << m().faults()[0];
}

// Writes outside every enabled context's range, into a disabled context
// and a release without a ready window are faults the model reports.
TEST_F(Event10Cbuff, FaultsOfWriterAndReader) {
    context(1, 0x1000, 0x2000, 0x1000, 0, E10::kRingBase);
    struct Case {
        const char* what;
        uint32_t addr, len;
    };
    const Case cases[] = {
        {"below the range", E10::kFrameBase, 16},
        {"running past its end", E10::kFrameBase + 0x2800, 0x1000},
        {"outside the frame window", 0x80000000u, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m().clear_faults();
        EXPECT_FALSE(m().write_frame(c.addr, std::vector<uint8_t>(c.len, 1), 1000));
        ASSERT_EQ(m().faults().size(), 1u);
    }
    m().clear_faults();
    wr(E10::ctx_reg(1, E10::kCtxCtrl), 0);
    EXPECT_FALSE(m().write_frame(E10::kFrameBase + 0x1000, std::vector<uint8_t>(16, 1), 1000)) << "disabled";
    context(1, 0x1000, 0x2000, 0x1000, 0, E10::kRingBase);
    wr(E10::ctx_reg(1, E10::kCtxCtrl), E10::kCtrlRelease | E10::kCtrlEnable);
    EXPECT_EQ(m().faults().size(), 2u);
    // A ring that leaves the ring memory.
    m().clear_faults();
    context(2, 0, 0x2000, 0x1000, 0, E10::kRingBase + E10::kRingSize - 0x1000);
    ASSERT_TRUE(m().write_frame(E10::kFrameBase, std::vector<uint8_t>(0x2000, 1), 1000));
    advance(1000000);
    EXPECT_EQ(m().faults().size(), 1u);
}

}  // namespace
}  // namespace sim
