// The resizer's NV12 output of a 2592 x 1944 frame into the circular
// buffer's frame range: the windows arrive in line order, each holding the lines of the same frame's
// whole-frame conversion, and a reader that releases late holds the
// resizer back without losing a line.
#include <gtest/gtest.h>

#include "isp_rig.h"

namespace {

using namespace isp_rig;
using E10 = sim::Event10Model;

// The OV5650's still mode: 2592 x 1944 through 16-line windows.
constexpr uint32_t kW = 2592, kH = 1944;
constexpr uint32_t kIn = kTiledBase;   // room for the 10 MB raw frame
constexpr uint32_t kOW = kW, kOH = kH, kLines = 16;
// The raw frame takes 2592 x 1944 x 2 = 10,077,696 bytes, less than the 0x1000000 skipped here, so
// the reference planes do not overlap it. The chroma plane follows the luma plane directly.
constexpr uint32_t kRefY = kTiledBase + 0x1000000, kRefC = kRefY + kOW * kOH;

// Only the output addresses differ between the reference pass and the windowed passes, so a
// mismatch in the picture comes from the path through the buffer.
PipeRequest request(uint32_t luma, uint32_t chroma) {
    PipeRequest q;
    q.W = kW;
    q.H = kH;
    q.input = kIn;
    q.pitch = kW;
    q.a = Out{2, kOW, kOH, luma, chroma, kOW, kOW};
    return q;
}

// The control register is written last, so the context is enabled only once its frame range,
// window size and ring are set.
void context(Rig& r, int c, uint32_t start, uint32_t size, uint32_t ws, uint32_t ring) {
    auto at = [c](uint32_t off) { return sim::kIssEvent10Base + E10::ctx_reg(c, off); };
    r.wr(at(E10::kCtxFrameStart), start);
    r.wr(at(E10::kCtxFrameSize), size);
    r.wr(at(E10::kCtxWindowSize), ws);
    r.wr(at(E10::kCtxStart), ring);
    r.wr(at(E10::kCtxCtrl), (1u << 8) | E10::kCtrlEnable);   // 4 windows
}

TEST(IspCbuff, Nv12WindowsEqualTheWholeFrameConversion) {
    Rig r;
    sim::camera::Scene s;
    sim::camera::SensorGeometry g;
    g.array_width = g.width = kW;
    g.array_height = g.height = kH;
    sim::camera::Exposure e;
    e.exposure_us = 12000;
    sim::isp::RawFrame f = s.render(g, e);
    ASSERT_EQ(f.width, kW);
    // The reference: the whole frame into memory.
    r.put_raw(kIn, f, kW * 2);
    r.wr(sim::isp::kIspBase + sim::isp::IspTopModel::status_of(0), 0xFFFFFFFFu);
    program_memory_pipeline(r, request(kRefY, kRefC));
    ASSERT_TRUE(r.wait_event(sim::isp::kEvResizerDone)) << (r.b.isp().faults().empty() ? "" : r.b.isp().faults()[0]);
    const std::vector<uint8_t> refY = r.get(kRefY, kOW, kOH, kOW), refC = r.get(kRefC, kOW, kOH / 2, kOW);

    E10& cb = r.b.imaging().event10;
    // Chroma has half the lines of luma, so a window of 8 chroma lines (20,736 bytes) covers the
    // same picture lines as 16 luma lines (41,472 bytes), and both contexts deliver the same
    // number of windows.
    const uint32_t lumaWs = kLines * kOW, chromaWs = kLines / 2 * kOW;
    // Luma in two thirds of the ring, chroma after it: 4 windows each.
    const uint32_t lumaRing = E10::kRingBase, chromaRing = E10::kRingBase + ((E10::kRingSize * 2 / 3) & ~0xFFu);
    const uint32_t frameY = E10::kFrameBase, frameC = E10::kFrameBase + kOW * kOH;
    r.wr(sim::kIssEvent10Base + sim::EventBankModel::set_of(0), E10::ready_bit(1) | E10::ready_bit(2));
    for (uint64_t lateNs : {uint64_t(0), uint64_t(200000)}) {
        SCOPED_TRACE(lateNs ? "late reader" : "prompt reader");
        context(r, 1, frameY, kOW * kOH, lumaWs, lumaRing);
        context(r, 2, frameC, kOW * kOH / 2, chromaWs, chromaRing);
        // The counters are not reset between the two rounds, so the checks below use differences
        // from these values.
        E10::CbuffStats before = cb.cbuff_stats(1), before2 = cb.cbuff_stats(2);
        r.wr(sim::isp::kIspBase + sim::isp::IspTopModel::status_of(0), 0xFFFFFFFFu);
        uint64_t t0 = r.b.clock().now_ns();
        program_memory_pipeline(r, request(frameY, frameC));
        // got is indexed by context number, 1 for luma and 2 for chroma; slot 0 stays unused.
        uint32_t got[3] = {0, 0, 0}, bad = 0, lastLines = 0;
        bool doneEarly = false;
        const uint32_t windows = (kOH + kLines - 1) / kLines;   // 122, the last of 8 lines
        while (got[1] < windows || got[2] < windows) {
            ASSERT_TRUE(r.b.run_until(
                [&] { return (cb.get(sim::EventBankModel::status_of(0)) & 0x600u) != 0; },
                r.b.clock().now_ns() + 1000000000ull))
                << got[1] << " " << got[2];
            if ((r.status() >> sim::isp::kEvResizerDone) & 1u &&
                (cb.cbuff_stats(1).windows_ready - before.windows_ready < windows ||
                 cb.cbuff_stats(2).windows_ready - before2.windows_ready < windows))
                doneEarly = true;
            // One snapshot serves both contexts. A window that becomes ready during the late
            // reader's delay is picked up on the next turn of the loop.
            uint32_t st = r.rd(sim::kIssEvent10Base + sim::EventBankModel::status_of(0));
            for (int c : {1, 2}) {
                if (!(st & E10::ready_bit(c))) continue;
                // The predicate is never true, so the board runs for the full delay while this
                // window is still unreleased.
                if (lateNs) r.b.run_until([] { return false; }, r.b.clock().now_ns() + lateNs);
                uint32_t ws = c == 1 ? lumaWs : chromaWs;
                uint32_t w = r.rd(sim::kIssEvent10Base + E10::ctx_reg(c, E10::kCtxStatus)) & 0xF;
                const uint8_t* win = r.host((c == 1 ? lumaRing : chromaRing) + w * ws);
                const std::vector<uint8_t>& ref = c == 1 ? refY : refC;
                // The last window is cut to what the reference still holds: for luma 5,038,848 -
                // 121 x 41,472 = 20,736 bytes, which is 8 lines; for chroma 4 lines.
                size_t off = size_t(got[c]) * ws, n = std::min<size_t>(ws, ref.size() - off);
                if (c == 1 && got[c] + 1 == windows) lastLines = uint32_t(n / kOW);
                if (memcmp(win, &ref[off], n) != 0) ++bad;
                ++got[c];
                // The ready bit is acknowledged before the release, so that a window made ready by
                // the release does not have its bit cleared here. The comparison above also has to
                // come first, since a released window may be overwritten.
                r.wr(sim::kIssEvent10Base + sim::EventBankModel::status_of(0), E10::ready_bit(c));
                // The whole register is written, so the window count and the enable bit are
                // repeated along with the release.
                r.wr(sim::kIssEvent10Base + E10::ctx_reg(c, E10::kCtxCtrl),
                     E10::kCtrlRelease | (1u << 8) | E10::kCtrlEnable);
            }
        }
        ASSERT_TRUE(r.wait_event(sim::isp::kEvResizerDone));
        EXPECT_EQ(bad, 0u) << "windows unlike the whole-frame conversion";
        EXPECT_EQ(lastLines, 8u);
        EXPECT_FALSE(doneEarly) << "the resizer reported done before its last window";
        E10::CbuffStats now = cb.cbuff_stats(1);
        EXPECT_EQ(now.windows_ready - before.windows_ready, windows);
        if (lateNs) {
            EXPECT_GT(now.waits, before.waits);
            EXPECT_GT(now.wait_ns, before.wait_ns);
            EXPECT_GT(r.b.clock().now_ns() - t0, windows * lateNs) << "paced by the reader";
        } else {
            EXPECT_EQ(now.waits, before.waits);
        }
        // Both contexts are switched off so that the next round programs them afresh, and so that
        // none is enabled for the fault check after the loop.
        r.wr(sim::kIssEvent10Base + E10::ctx_reg(1, E10::kCtxCtrl), 0);
        r.wr(sim::kIssEvent10Base + E10::ctx_reg(2, E10::kCtxCtrl), 0);
    }
    // The message is evaluated only when the expectation fails, so indexing the first fault is
    // valid there.
    EXPECT_TRUE(cb.faults().empty()) << cb.faults()[0];
    EXPECT_TRUE(r.b.isp().faults().empty()) << r.b.isp().faults()[0];
    // Output into the frame range with no context enabled is a fault of both models.
    r.wr(sim::isp::kIspBase + sim::isp::IspTopModel::status_of(0), 0xFFFFFFFFu);
    program_memory_pipeline(r, request(frameY, frameC));
    ASSERT_TRUE(r.wait_event(sim::isp::kEvResizerDone));
    EXPECT_EQ(cb.faults().size(), 2u);
    EXPECT_EQ(r.b.isp().faults().size(), 2u);
}

}  // namespace
