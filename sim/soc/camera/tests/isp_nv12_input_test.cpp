// An NV12 frame read from memory by the IPIPE interface with the IPIPE
// bypassed and the resizer set for a 4:2:0 input: one pass for the luma
// plane, one for the chroma plane. Each pass writes only its plane of each
// channel's NV12 output; judged against the input planes (no scaling) and
// against a direct computation of the resizer's halving filter.
#include <gtest/gtest.h>

#include <algorithm>

#include "isp_rig.h"

namespace {

using namespace isp_rig;

constexpr uint32_t kW = 96, kH = 64, kPitch = 128;   // input: luma then chroma, kPitch bytes a line
constexpr uint32_t kInY = kArenaSpare, kInC = kArenaSpare + 0x10000;
constexpr uint32_t kOut = kArenaSpare + 0x40000;     // the channels' planes from here

uint8_t luma_at(uint32_t x, uint32_t y) { return uint8_t((x * 7 + y * 13 + ((x * y) % 11) * 9) & 0xFF); }
uint8_t cb_at(uint32_t i, uint32_t j) { return uint8_t(40 + (i * 5 + j * 3) % 170); }
uint8_t cr_at(uint32_t i, uint32_t j) { return uint8_t(200 - (i * 3 + j * 7) % 150); }

struct Channel {
    uint32_t lumaMode, chromaMode;   // the channel mode of each pass (bit 0 luma, bit 1 chroma); 0 0: off
    uint32_t w, h;    // output size
    uint32_t y, c, pitch;
};

// One pass as the driver's memory-input set-up (second layout) programs it:
// the IPIPE interface reads `lines` lines of kW 8-bit samples at `addr`, the
// resizer's window is the whole plane, each channel's ratios come from the
// window and its output size.
void pass(Rig& r, bool chroma, uint32_t addr, const Channel (&ch)[2]) {
    using namespace sim::isp;
    const uint32_t lines = chroma ? kH / 2 : kH;
    uint32_t f = kIpipeifBase, z = kRszBase;
    r.field(f + 0x04, 3, 2, 1);
    r.field(f + 0x04, 8, 8, 1);
    r.wr(f + 0x10, kW);
    r.wr(f + 0x14, lines);
    r.wr(f + 0x20, kPitch / 32);
    r.field(z + 0x28, 0, 0, 1);                 // IPIPE bypassed
    r.field(z + 0x2C, 1, 1, 1);                 // 4:2:0 input
    r.field(z + 0x2C, 2, 2, chroma ? 1 : 0);    // its chroma plane
    r.wr(z + 0x30, 0);
    r.wr(z + 0x34, lines - 1);
    r.wr(z + 0x38, 0);
    r.wr(z + 0x3C, kW - 1);
    for (int k = 0; k < 2; ++k) {
        const uint32_t b = z + (k ? kRszB : kRszA);
        const Channel& c = ch[k];
        if (!c.lumaMode && !c.chromaMode) {
            r.wr(b + 0x00, 0);
            continue;
        }
        r.wr(b + 0x08, chroma ? c.chromaMode : c.lumaMode);
        r.wr(b + 0x14, c.h - 1);
        r.field(b + 0x18, 12, 1, ((c.w & ~1u) - 2) >> 1);
        r.wr(b + 0x24, lines * 256 / c.h);
        r.wr(b + 0x38, kW * 256 / c.w);
        r.wr(b + 0x44, 0);
        r.wr(b + 0x4C, 0);
        r.wr(b + 0x58, c.y >> 16);
        r.wr(b + 0x5C, c.y & 0xFFFF);
        r.wr(b + 0x68, c.pitch);
        r.wr(b + 0x74, c.c >> 16);
        r.wr(b + 0x78, c.c & 0xFFFF);
        r.wr(b + 0x84, c.pitch);
        r.field(b + 0x04, 0, 0, 1);
        r.field(b + 0x00, 0, 0, 1);
    }
    r.wr(kIspBase + IspTopModel::status_of(0), 0xFFFFFFFFu);
    r.wr(kIspBase + IspTopModel::set_of(0), 1u << kEvResizerDone);
    r.field(z + 0x24, 0, 0, 1);
    r.field(z + 0x20, 0, 0, 1);
    r.wr(f + 0x18, addr >> 21);
    r.wr(f + 0x1C, (addr >> 5) & 0xFFFF);
    r.field(f + 0x04, 0, 0, 1);
    r.field(f + 0x00, 0, 0, 1);
}

// The resizer at ratio 512: each output sample is the input's (1, 3, 3, 1)
// weighted 4 x 4 neighbourhood around (2i + 1/2, 2j + 1/2), edges repeated.
template <class At>
uint8_t halved(At at, uint32_t w, uint32_t h, uint32_t i, uint32_t j) {
    static const int wt[4] = {1, 3, 3, 1};
    int64_t s = 0;
    for (int l = 0; l < 4; ++l)
        for (int k = 0; k < 4; ++k) {
            const int32_t x = std::clamp<int32_t>(int32_t(2 * i) - 1 + k, 0, int32_t(w) - 1);
            const int32_t y = std::clamp<int32_t>(int32_t(2 * j) - 1 + l, 0, int32_t(h) - 1);
            s += wt[k] * wt[l] * at(uint32_t(x), uint32_t(y));
        }
    return uint8_t((s + 32) / 64);
}

// Channel A (mode 1 in the luma pass, 2 in the chroma pass, as the driver
// switches it) at the input's size and channel B (NV12, mode 3) at half
// size: after the luma pass only the luma planes are written, after the
// chroma pass the chroma planes as well, each the input's plane (A) or the
// halving filter's result on it (B), sample for sample.
TEST(IspNv12Input, LumaPassThenChromaPassWriteTheirPlanes) {
    Rig r;
    uint8_t* iy = r.host(kInY);
    uint8_t* ic = r.host(kInC);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) iy[size_t(y) * kPitch + x] = luma_at(x, y);
    for (uint32_t j = 0; j < kH / 2; ++j)
        for (uint32_t i = 0; i < kW / 2; ++i) {
            ic[size_t(j) * kPitch + 2 * i] = cb_at(i, j);
            ic[size_t(j) * kPitch + 2 * i + 1] = cr_at(i, j);
        }
    const Channel ch[2] = {{1, 2, kW, kH, kOut, kOut + 0x8000, 128}, {3, 3, kW / 2, kH / 2, kOut + 0x10000, kOut + 0x18000, 64}};
    for (const Channel& c : ch) {
        memset(r.host(c.y), 0xEE, size_t(c.pitch) * c.h);
        memset(r.host(c.c), 0xEE, size_t(c.pitch) * c.h);   // twice the chroma lines
    }
    auto untouched = [&](uint32_t addr, uint32_t bytes) {
        const uint8_t* p = r.host(addr);
        return std::all_of(p, p + bytes, [](uint8_t v) { return v == 0xEE; });
    };

    pass(r, false, kInY, ch);
    ASSERT_TRUE(r.wait_event(sim::isp::kEvResizerDone)) << "the luma pass ends";
    EXPECT_TRUE(r.b.isp().faults().empty()) << r.b.isp().faults().front();
    for (const Channel& c : ch) EXPECT_TRUE(untouched(c.c, c.pitch * c.h / 2)) << "the luma pass leaves the chroma plane";
    uint32_t off = 0;
    const uint8_t* ay = r.host(ch[0].y);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) off += ay[size_t(y) * ch[0].pitch + x] != luma_at(x, y);
    EXPECT_EQ(off, 0u) << "channel A's luma is the input's";
    off = 0;
    const uint8_t* by = r.host(ch[1].y);
    for (uint32_t j = 0; j < kH / 2; ++j)
        for (uint32_t i = 0; i < kW / 2; ++i) off += by[size_t(j) * ch[1].pitch + i] != halved(luma_at, kW, kH, i, j);
    EXPECT_EQ(off, 0u) << "channel B's luma is the halved input";
    std::vector<uint8_t> lumaA = r.get(ch[0].y, kW, kH, ch[0].pitch), lumaB = r.get(ch[1].y, kW / 2, kH / 2, ch[1].pitch);

    pass(r, true, kInC, ch);
    ASSERT_TRUE(r.wait_event(sim::isp::kEvResizerDone)) << "the chroma pass ends";
    EXPECT_TRUE(r.b.isp().faults().empty()) << r.b.isp().faults().front();
    EXPECT_EQ(r.get(ch[0].y, kW, kH, ch[0].pitch), lumaA) << "the chroma pass leaves the luma plane";
    EXPECT_EQ(r.get(ch[1].y, kW / 2, kH / 2, ch[1].pitch), lumaB);
    off = 0;
    const uint8_t* ac = r.host(ch[0].c);
    for (uint32_t j = 0; j < kH / 2; ++j)
        for (uint32_t i = 0; i < kW / 2; ++i)
            off += (ac[size_t(j) * ch[0].pitch + 2 * i] != cb_at(i, j)) + (ac[size_t(j) * ch[0].pitch + 2 * i + 1] != cr_at(i, j));
    EXPECT_EQ(off, 0u) << "channel A's chroma is the input's";
    off = 0;
    const uint8_t* bc = r.host(ch[1].c);
    for (uint32_t j = 0; j < kH / 4; ++j)
        for (uint32_t i = 0; i < kW / 4; ++i) {
            off += bc[size_t(j) * ch[1].pitch + 2 * i] != halved(cb_at, kW / 2, kH / 2, i, j);
            off += bc[size_t(j) * ch[1].pitch + 2 * i + 1] != halved(cr_at, kW / 2, kH / 2, i, j);
        }
    EXPECT_EQ(off, 0u) << "channel B's chroma is the halved input chroma";
    EXPECT_TRUE(untouched(ch[1].c + ch[1].pitch * (kH / 4), ch[1].pitch * (kH / 4)))
        << "nothing past channel B's chroma lines";
}

// A plane the channel's mode does not have (a luma pass into a channel of
// mode 2) is a fault and writes nothing.
TEST(IspNv12Input, APlaneIntoAChannelWithoutItIsAFault) {
    Rig r;
    const Channel ch[2] = {{2, 2, kW, kH, kOut, kOut + 0x8000, 128}, {0, 0, kW / 2, kH / 2, kOut + 0x10000, kOut + 0x18000, 64}};
    memset(r.host(kOut), 0xEE, 0x8000);
    pass(r, false, kInY, ch);
    r.b.run_until([] { return false; }, r.b.clock().now_ns() + 10000000ull);
    ASSERT_FALSE(r.b.isp().faults().empty());
    EXPECT_NE(r.b.isp().faults().front().find("4:2:0 luma plane"), std::string::npos) << r.b.isp().faults().front();
    const uint8_t* p = r.host(kOut);
    EXPECT_TRUE(std::all_of(p, p + 0x8000, [](uint8_t v) { return v == 0xEE; }));
}

}  // namespace
