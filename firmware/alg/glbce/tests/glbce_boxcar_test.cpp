// The boxcar luma conversion on the coprocessor model: cells summed from a
// backlit Bayer frame and converted in place against the conversion's rows
// worked out again per cell; the coefficient block and the blocks of the
// operation; a frame of 4000 x 3000 whose last cells end the buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "cpis_ops.h"
#include "glbce_test_util.h"
#include "hw_access.h"
#include "iss_irq.h"
#include "soc/memory.h"

using glbcetest::on_board;

namespace {

// Called first in each board run, before the object is opened or CPIS_init, as the operations wait
// on these layers.
void interrupts() {
    ISS_IRQ_resetForTest_P();
    ISS_IRQ_init(sim::kIssBase);
    SIMCOP_IRQ_init();
}

// Rows are output colours and columns input colours. Each row sums to 256, which stands for 1.0,
// so a grey input stays grey and no row sum warning is due.
const int16_t kMatrix[9] = {300, -44, 0, -20, 290, -14, 0, -60, 316};
// Order is red, the two greens, blue, with 512 as 1.0; the conversion uses one green gain, (500 +
// 520) / 2 = 510.
const int16_t kGains[4] = {600, 500, 520, 700};

// One cell through the rows: gains / 512 (at most 65535), / 16, the matrix
// / 2^(d - 8) within 0..4095, the weighted sum / 256, the gamma table.
int ref_cell(const uint16_t* c, const uint8_t* gamma) {
    // Takes red, mean green and blue from c[0] to c[2] and ignores c[3]. With all three at 32000
    // the gained values are 2343, 1992 and 2734, the matrix gives 2403, 1924 and 2907, and the
    // luma is 722 + 1127 + 329 = 2178, the index into gamma.
    const int64_t g[3] = {kGains[0], (kGains[1] + kGains[2]) >> 1, kGains[3]};
    int64_t p[3];
    for (int k = 0; k < 3; ++k) p[k] = std::min<int64_t>(65535, (c[k] * g[k]) >> 9) >> 4;
    int64_t q[3];
    for (int r = 0; r < 3; ++r) {
        int64_t s = 0;
        for (int k = 0; k < 3; ++k) s += kMatrix[3 * r + k] * p[k];
        // The sum can be negative because of the matrix's negative terms; the clamp below brings
        // such a result to 0.
        s >>= 8;  // 16-bit cells
        q[r] = std::clamp<int64_t>(s, 0, 4095);
    }
    const int64_t w[3] = {77, 150, 29};
    int64_t y = 0;
    // Each product is shifted before it is added, so up to three fractions are dropped. Summing
    // first and shifting once could give a larger index.
    for (int r = 0; r < 3; ++r) y = std::min<int64_t>(4095, y + ((w[r] * q[r]) >> 8));
    return gamma[y];
}

// A 12-bit RGGB frame: a subject at 4 % of full scale before a background at
// 70 % with a gentle gradient and noise.
std::vector<uint16_t> backlit(int W, int H) {
    // The fixed seed gives the same frame on every run.
    std::vector<uint16_t> f(size_t(W) * size_t(H));
    std::mt19937 rng(5);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool subject = std::abs(x - W / 2) < W / 5 && y > H / 3;
            const int ch = (y & 1) * 2 + (x & 1);  // 0 R, 1 Gr, 2 Gb, 3 B
            const double base = subject ? 0.04 : 0.70 - 0.1 * y / H;
            const double tint[4] = {0.9, 1.0, 1.0, 0.8};
            const int v = int(4095 * base * tint[ch]) + int(rng() % 41) - 20;
            f[size_t(y) * W + size_t(x)] = uint16_t(std::clamp(v, 0, 4095));
        }
    return f;
}

// Each cell becomes four words: red sum, mean of the two green sums, blue sum and the second
// green's sum. These are sums, not means, and must fit 16 bits: at b = 8 a colour has 16 samples,
// at most 16 * 4095 = 65520, but b = 16 would overflow with 12-bit samples.
std::vector<uint16_t> cells_of(const std::vector<uint16_t>& f, int W, int H, int b) {
    std::vector<uint16_t> cells;
    for (int cy = 0; cy < H / b; ++cy)
        for (int cx = 0; cx < W / b; ++cx) {
            uint32_t s[4] = {};
            for (int y = cy * b; y < cy * b + b; ++y)
                for (int x = cx * b; x < cx * b + b; ++x) s[(y & 1) * 2 + (x & 1)] += f[size_t(y) * W + size_t(x)];
            cells.insert(cells.end(), {uint16_t(s[0]), uint16_t((s[1] + s[2]) / 2), uint16_t(s[3]), uint16_t(s[2])});
        }
    return cells;
}

// buf is the board address of the cells, kept so that a test can hold the recorded transfers in
// run against the buffer's bounds.
struct Converted {
    glbcetest::Run run;
    std::vector<uint16_t> out;
    std::vector<uint8_t> gamma;
    uint32_t buf = 0;
};

// Converts in place: a cell takes 8 bytes going in and its luma 2 coming out, so the n results lie
// packed at the start of the buffer. The matrix, gains and gamma tables must be set before
// GLBCE_boxcarToLuma.
Converted convert(int W, int H, int b, const std::vector<uint16_t>& cells) {
    Converted c;
    c.buf = sim::kArenaSpare + 0x1000;
    const size_t n = cells.size() / 4;
    glbcetest::Obj ob(int16_t(H), int16_t(W), 12, int16_t(b));
    c.run = on_board([&] {
        interrupts();
        ob.open();
        memcpy(ob.o.colorMatrix, kMatrix, sizeof kMatrix);
        memcpy(ob.o.wbGains, kGains, sizeof kGains);
        GLBCE_gammaTables(&ob.o);
        // Copied out so that the reference looks up the very table the conversion used.
        c.gamma.assign(GLBCE_Gamma12To8, GLBCE_Gamma12To8 + 4096);
        auto* p = reinterpret_cast<uint16_t*>(uintptr_t(c.buf));
        memcpy(p, cells.data(), cells.size() * 2);
        ob.o.boxcarLuma = p;
        GLBCE_boxcarToLuma(&ob.o);
        c.out.assign(p, p + n);
    });
    return c;
}

TEST(GlbceBoxcar, BacklitFrameConvertedCellByCell) {
    const int W = 1024, H = 768, b = 8;
    const auto cells = cells_of(backlit(W, H), W, H, b);
    Converted c = convert(W, H, b, cells);
    ASSERT_TRUE(c.run.ok) << c.run.console;
    EXPECT_TRUE(c.run.faults.empty()) << c.run.faults.front();
    EXPECT_TRUE(c.run.errors.empty()) << c.run.errors.front();
    EXPECT_TRUE(c.run.skipped.empty()) << c.run.skipped.front();
    const size_t n = cells.size() / 4;
    ASSERT_EQ(n, 128u * 96u);
    size_t bad = 0, first = 0;
    std::vector<int> seen;
    for (size_t i = 0; i < n; ++i) {
        const int want = ref_cell(&cells[4 * i], c.gamma.data());
        // No tolerance here: each cell must match exactly, and first keeps the earliest miss.
        if (c.out[i] != want && !bad++) first = i;
        seen.push_back(want);
    }
    EXPECT_EQ(bad, 0u) << "first cell " << first << ": " << c.out[first] << " for "
                       << ref_cell(&cells[4 * first], c.gamma.data());
    // The scene has dark and bright cells.
    EXPECT_LT(*std::min_element(seen.begin(), seen.end()), 90);
    EXPECT_GT(*std::max_element(seen.begin(), seen.end()), 200);
}

TEST(GlbceBoxcar, LastCellsEndTheBuffer) {
    const int W = 4000, H = 3000, b = 16;
    // 3000 / 16 drops the remainder, giving 250 x 187 = 46750 cells and 374000 bytes.
    const size_t n = size_t(W / b) * size_t(H / b);
    std::vector<uint16_t> cells(4 * n);
    std::mt19937 rng(11);
    // Random full-range words also reach the saturation: 65535 at the blue gain of 700 gives
    // 89598, cut to 65535.
    for (auto& v : cells) v = uint16_t(rng() % 65536);
    Converted c = convert(W, H, b, cells);
    ASSERT_TRUE(c.run.ok);
    EXPECT_TRUE(c.run.faults.empty());
    size_t bad = 0;
    for (size_t i = 0; i < n; ++i) bad += c.out[i] != ref_cell(&cells[4 * i], c.gamma.data());
    EXPECT_EQ(bad, 0u);
    // Without recorded transfers the bounds loop below would pass without checking anything.
    ASSERT_FALSE(c.run.spans.empty());
    // Reads and writes share the bounds of the input cells, since the output overwrites them. hi
    // may equal the buffer's end.
    for (const auto& s : c.run.spans) {
        EXPECT_GE(s.lo, c.buf) << "channel " << s.channel;
        EXPECT_LE(s.hi, c.buf + 8 * n) << "channel " << s.channel << (s.toMemory ? " writes" : " reads")
                                        << " past the cells: " << s.lo - c.buf << " to " << s.hi - c.buf;
    }
}

TEST(GlbceBoxcar, OperationBlocksCoefficientsAndWarnings) {
    struct Case {
        int16_t m[9];
        size_t warnings;
    };
    // One warning is due per matrix row that does not sum to 256: none, then one for a first row
    // of 257, then three for rows of 255. The operation is still built each time.
    for (const Case& k : {Case{{300, -44, 0, 0, 256, 0, 0, 0, 256}, 0}, Case{{256, 0, 1, 0, 256, 0, 0, 0, 256}, 1},
                          Case{{255, 0, 0, 0, 255, 0, 0, 0, 255}, 3}}) {
        std::vector<uint16_t> words;
        uint16_t inW = 0, outW = 0, rows = 0, cols = 0;
        int32_t st = -9;
        auto r = on_board([&] {
            interrupts();
            CPIS_init();
            static uint8_t gamma[4096];
            CPIS_BOXCAR_PARAM bp{};
            memcpy(bp.asColourMatrix, k.m, sizeof k.m);
            memcpy(bp.asWbGains, kGains, sizeof kGains);
            bp.ucCellBits = 16, bp.pGamma = gamma;
            CPIS_BASE_PARAM base{};
            base.tInBuf[0] = {sim::kArenaSpare, 2048};
            base.tOutBuf[0] = {sim::kArenaSpare, 512};
            base.ulRegionWidth = 2048, base.ulRegionHeight = 3, base.ulBlockWidth = 256, base.ulBlockHeight = 1;
            base.usNumIn = base.usNumOut = 1;
            CPIS_OPERATION* op = nullptr;
            st = CPIS_modifyBoxcar(&op, &base, &bp);
            if (st) return;
            inW = op->steps[0]->in[0].blockWidth, outW = op->steps[0]->out[0].blockWidth;
            rows = op->steps[0]->blockRows, cols = op->steps[0]->blockCols;
            // The span of 0x44 bytes is 34 words, read before the operation is freed and the run
            // time released.
            for (uint32_t a = 0x50032000; a < 0x50032044; a += 2) words.push_back(hw_read16(a));
            CPIS_freeOperation(op);
            CPIS_releaseRunTime();
        });
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(r.count("Error, RGB Gains do not sum to 256"), k.warnings) << k.m[0] << " " << k.m[2];
        // 256 x 1: 128 cells, 1024 bytes in, 256 out.
        EXPECT_EQ(inW, 1024);
        EXPECT_EQ(outW, 256);
        // The region's 2048 divides by the block's 1024 input bytes into 2 columns, and its 3
        // lines at block height 1 make 3 rows.
        EXPECT_EQ(cols, 2);
        EXPECT_EQ(rows, 3);
        ASSERT_EQ(words.size(), 34u);
        EXPECT_EQ(words[0], 0);
        EXPECT_EQ((std::vector<uint16_t>{words[2], words[3], words[4]}), (std::vector<uint16_t>{77, 150, 29}));
        EXPECT_EQ((std::vector<uint16_t>{words[9], words[10], words[11], words[12]}),
                  (std::vector<uint16_t>{600, 510, 700, 0}));
        // The block stores the matrix by columns: row 0, column 1 (-44 in the first case) is word
        // 28. The words are read unsigned, so the cast restores the sign.
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row)
                EXPECT_EQ(int16_t(words[size_t(25 + 3 * col + row)]), k.m[3 * row + col]);
    }
}

}  // namespace
