// The weight table on the coprocessor model: the whole table against one the
// test computes quad by quad on the processor, the weights at a cell's centre
// and corner, and a width whose stride the second copy cannot take.
#include <gtest/gtest.h>

#include "cpis_lib.h"
#include "cpis_ops.h"
#include "glbce_test_util.h"
#include "ip_run.h"
#include "iss_irq.h"
#include "soc/memory.h"

using glbcetest::on_board;

namespace {

void interrupts() {
    ISS_IRQ_resetForTest_P();
    ISS_IRQ_init(sim::kIssBase);
    SIMCOP_IRQ_init();
}

// The four weights of quad (x, y), from the cell boundaries around it.
void ref_quad(int x, int y, int S, int W2, int H2, uint8_t out[4]) {
    auto bounds = [&](int v, int n, int& a, int& b) {
        int k = 0;
        while ((k + 1) * S < n - 1) ++k;  // inner boundaries S .. kS
        const int c = std::min(v / S, k);
        a = c * S, b = c == k ? n : (c + 1) * S;
    };
    int x0, x1, y0, y1;
    bounds(x, W2, x0, x1);
    bounds(y, H2, y0, y1);
    const uint64_t area = uint64_t(x1 - x0) * uint64_t(y1 - y0);
    const uint32_t inv = uint32_t((1ull << 29) / area);
    const uint32_t f[4][2] = {{uint32_t(x1 - x), uint32_t(y1 - y)},
                              {uint32_t(x - x0), uint32_t(y1 - y)},
                              {uint32_t(x1 - x), uint32_t(y - y0)},
                              {uint32_t(x - x0), uint32_t(y - y0)}};
    for (int k = 0; k < 4; ++k) out[k] = uint8_t(std::min<uint32_t>(255, (inv * f[k][0] * f[k][1] + (1u << 20)) >> 21));
}

struct Made {
    int32_t status = -1;
    std::vector<uint8_t> table;
    std::string console;
    bool ok = false;
};

struct Size {
    int width, height, box;
};

// The tables of several sizes, made on one board.
std::vector<Made> make_all(const std::vector<Size>& sizes) {
    std::vector<Made> all(sizes.size());
    std::vector<size_t> mark(sizes.size());
    auto r = on_board(
        [&] {
            interrupts();
            for (size_t k = 0; k < sizes.size(); ++k) {
                const Size& z = sizes[k];
                Made& m = all[k];
                const size_t n = size_t(z.width) * size_t(z.height);
                auto* t = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(n), 1, 32, 0, nullptr));
                if (!t) return;
                memset(t, 0xEE, n);
                m.status = GLBCE_makeWeightTable(t, z.height, z.width, 8, z.box);
                m.table.assign(t, t + n);
                VKMM_OSAL_Free(t);
                VKMM_OSAL_TraceLevelError(0x100, "--- end of table %d\n", int(k));
            }
        },
        true);
    // Each table's own part of the console.
    size_t from = 0;
    for (size_t k = 0; k < sizes.size(); ++k) {
        const std::string end = "--- end of table " + std::to_string(k);
        const size_t at = r.console.find(end, from);
        all[k].ok = r.ok;
        all[k].console = r.console.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (at != std::string::npos) from = at + end.size();
    }
    return all;
}

Made make(int width, int height, int box) { return make_all({Size{width, height, box}})[0]; }

TEST(GlbceWeights, FrameOf4000x3000EqualsTheProcessorTable) {
    int32_t s = 0, sx = 0;
    GLBCE_gridStep(3000 / 16, 4000 / 16, &s, &sx);
    ASSERT_EQ(s, 32);
    const int S = s * 16 / 2, W2 = 2000, H2 = 1500;
    ASSERT_EQ(S, 256);
    int nX = 0, nY = 0;
    while ((nX + 1) * S < W2 - 1) ++nX;
    while ((nY + 1) * S < H2 - 1) ++nY;
    EXPECT_EQ(nX, 7);
    EXPECT_EQ(nY, 5);
    Made m = make(4000, 3000, 16);
    ASSERT_TRUE(m.ok) << m.console;
    ASSERT_EQ(m.status, 0) << m.console;
    ASSERT_EQ(m.table.size(), 12000000u);
    size_t bad = 0, first = 0;
    for (int y = 0; y < H2; ++y)
        for (int x = 0; x < W2; ++x) {
            uint8_t w[4];
            ref_quad(x, y, S, W2, H2, w);
            const uint8_t* q = &m.table[4 * (size_t(y) * W2 + size_t(x))];
            if (memcmp(q, w, 4) && !bad++) first = size_t(y) * W2 + size_t(x);
        }
    EXPECT_EQ(bad, 0u) << "first wrong quad " << first % W2 << ", " << first / W2;
    // Centre and corner of a full cell.
    const uint8_t* c = &m.table[4 * (size_t(128) * W2 + 128)];
    EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{64, 64, 64, 64}));
    const uint8_t* k = &m.table[4 * (size_t(256) * W2 + 512)];
    EXPECT_EQ(std::vector<int>(k, k + 4), (std::vector<int>{255, 0, 0, 0}));
}

TEST(GlbceWeights, StrideOfCases) {
    struct Case {
        int width, height, box;
        int32_t status;
    };
    // 1000 wide: stride 2000, four trailing zero bits; 1004: three. 4096 x 64:
    // a frame lower than one cell (112 quads high cells, 32 quad rows).
    const std::vector<Case> cases = {Case{1000, 752, 8, 0}, Case{1004, 752, 8, 10}, Case{4096, 64, 8, 0}};
    std::vector<Size> sizes;
    for (const Case& c : cases) sizes.push_back({c.width, c.height, c.box});
    const std::vector<Made> made = make_all(sizes);
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const Made& m = made[k];
        ASSERT_TRUE(m.ok) << c.width;
        EXPECT_EQ(m.status, c.status) << c.width << m.console;
        glbcetest::Run seen;
        seen.console = m.console;
        EXPECT_EQ(seen.count("Bayer width should be a multiple of 8."), c.status ? 1u : 0u) << c.width;
        if (c.status) continue;
        const int W2 = c.width / 2, H2 = c.height / 2;
        int32_t s, sx;
        GLBCE_gridStep(c.height / c.box, c.width / c.box, &s, &sx);
        const int S = s * c.box / 2;
        size_t bad = 0;
        for (int y = 0; y < H2; ++y)
            for (int x = 0; x < W2; ++x) {
                uint8_t w[4];
                ref_quad(x, y, S, W2, H2, w);
                bad += memcmp(&m.table[4 * (size_t(y) * W2 + size_t(x))], w, 4) != 0;
            }
        EXPECT_EQ(bad, 0u) << c.width;
    }
}

// A copy whose step the library refuses (a block wider than the line offset
// that is not a whole number of lines) is not built: -1, no operation.
TEST(GlbceWeights, RefusedStepIsNotBuilt) {
    int32_t st = 9;
    bool op = true;
    auto r = on_board([&] {
        interrupts();
        CPIS_init();
        CPIS_BASE_PARAM base{};
        base.tInBuf[0] = {sim::kArenaSpare, 64};
        base.tOutBuf[0] = {sim::kArenaSpare + 0x10000, 64};
        base.ulRegionWidth = 192, base.ulRegionHeight = 4, base.ulBlockWidth = 96, base.ulBlockHeight = 1;
        base.usNumIn = base.usNumOut = 1;
        CPIS_OPERATION* o = reinterpret_cast<CPIS_OPERATION*>(uintptr_t(1));
        st = CPIS_copyWeightRows(&o, &base);
        op = o != nullptr;
        CPIS_releaseRunTime();
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_EQ(st, -1);
    EXPECT_FALSE(op);
}

}  // namespace
