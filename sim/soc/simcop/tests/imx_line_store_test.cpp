// The line-store shapes of iMX B on the coprocessor model, written with the
// firmware's command emitters: the luma bytes of a packed 4:2:2 block taken
// alone (type 0x111), the rounded mean of two lines' chroma (shift 0x101),
// and the half-block operation that spreads a half-width line to the full
// width. Every sample is judged against the arithmetic done here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cpis.h"
#include "fw_test.h"
#include "hw_access.h"
#include "simcop/simcop.h"
#include "vkmm_osal.h"

namespace {

constexpr uint32_t G = 0x50020000, kBuf = 0x50028000, kCoefB = 0x50034000;
constexpr int W = 32;                    // block width in pixels (64 bytes a packed line)
constexpr uint32_t Z = kCoefB;           // the zero operand
constexpr uint32_t L = kCoefB + 0x100;   // the line store

uint8_t packed(int x, int y) { return uint8_t((x * 37 + y * 101 + (x * y) % 13) & 0xFF); }
uint16_t half_src(int k, int j) { return uint16_t(0x1234 + 97 * k + 1001 * j); }

TEST(ImxLineStore, InterleavedBytesRoundedMeanAndHalfBlock) {
    fwtest::Board b;
    std::vector<uint8_t> luma(size_t(W) * 8), mean(size_t(W) * 4);
    std::vector<uint16_t> spread(size_t(W) * 4);
    EXPECT_TRUE(b.run([&] {
        hw_write32(G + 0x64, 1u << 6);  // iMX B's clock
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 2 * W; ++x) hw_write8(kBuf + uint32_t(y * 2 * W + x), packed(x, y));
        hw_write16(Z, 0);
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < W / 2; ++k) hw_write16(L + 24 * W + uint32_t(2 * (j * W / 2 + k)), half_src(k, j));
        auto* p = reinterpret_cast<volatile uint16_t*>(uintptr_t(CPIS_IMXB_CMD));
        uint32_t w = 0;
        // the odd bytes (luma) of 8 packed lines into the store, W bytes a line
        w += CPIS_emitBlockOp(kBuf + 1, Z, L, W, 8, 1, 1, W, 8, W, 8, 0x111, 0x12, 0x11, 0, 2, p + w);
        // the even bytes (chroma) of lines 2j and 2j + 1, their rounded mean
        w += CPIS_emitPointOp(kBuf, kBuf + 2 * W, L + 8 * W, 2 * W, 4, 2 * W, 4, W, 4, W, 4, 0x111, 0x111, 0x11, 0x101, 2,
                              p + w);
        // the half-block operation: W / 2 16-bit elements a line spread to W
        // (mode 0, counts 0, 0, height - 1, q - 1 with q = width / 2; A two
        // elements a vector, B fixed, C four; formats 2, 1, 4)
        const int q = (W / 2) / 2, sA = 2, sC = 2, lineA = W / 2, lineC = W;
        w += CPIS_emitCommand(0, 2, 0, 0, 4 - 1, uint32_t(q - 1), L + 24 * W, Z, L + 32 * W,
                              int32_t(int16_t((lineA - 2 * (q - 1)) * sA)), 2 * sA, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              int32_t(int16_t((lineC - 4 * (q - 1)) * sC)), 4 * sC, 0, 0, 1, 0, 0, 2, 1, 4, 2, 2, 2, 3, 0,
                              0, p + w);
        w += CPIS_emitEndCmd(p + w);
        // one step: iMX B from command word 0, buffer 0 given to it
        hw_write32(G + 0x80, 0), hw_write32(G + 0x84, 3u), hw_write32(G + 0x88, 1u << 31), hw_write32(G + 0x8C, 0);
        hw_write32(G + 0x68, (1u << 16) | 1u);
        for (int i = 0; i < 100 && (hw_read32(G + 0x68) & 0x80u); ++i) VKMM_OSAL_SleepTask(1);
        for (size_t i = 0; i < luma.size(); ++i) luma[i] = hw_read8(L + uint32_t(i));
        for (size_t i = 0; i < mean.size(); ++i) mean[i] = hw_read8(L + 8 * W + uint32_t(i));
        for (size_t i = 0; i < spread.size(); ++i) spread[i] = hw_read16(L + 32 * W + uint32_t(2 * i));
    }));
    EXPECT_TRUE(b.board().simcop()->faults().empty()) << b.board().simcop()->faults()[0];
    EXPECT_TRUE(b.board().simcop()->imx_skipped().empty()) << b.board().simcop()->imx_skipped()[0];
    size_t badLuma = 0, badMean = 0, badSpread = 0, truncatedWouldDiffer = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < W; ++x) badLuma += luma[size_t(y * W + x)] != packed(2 * x + 1, y);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < W; ++i) {
            const int a = packed(2 * i, 2 * j), c = packed(2 * i, 2 * j + 1);
            badMean += mean[size_t(j * W + i)] != (a + c + 1) / 2;
            truncatedWouldDiffer += (a + c) & 1;
        }
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < W; ++i) badSpread += spread[size_t(j * W + i)] != half_src(i / 2, j);
    EXPECT_EQ(badLuma, 0u) << "luma bytes of the packed lines";
    EXPECT_EQ(badMean, 0u) << "rounded means of two lines' chroma";
    EXPECT_GT(truncatedWouldDiffer, 0u) << "the picture has odd sums, so rounding shows";
    EXPECT_EQ(badSpread, 0u) << "each element of the half-width line in two lanes";
}

}  // namespace

namespace {

uint8_t stored(int x, int y) { return uint8_t((x * 11 + y * 29 + 7) & 0xFF); }
uint8_t pairs(int i) { return uint8_t((i * 53 + (i / 3) * 17) & 0xFF); }
uint8_t half_line(int i, int j) { return uint8_t((i * 5 + j * 71 + 3) & 0xFF); }

// The other shapes of the line-store programmes: a store's lines written
// into one byte of each pair of a packed block (C of type 0x111, the other
// bytes kept), the horizontal halving of an interleaved CbCr line (each
// pair the rounded mean of itself and the next: A and A + 2, four lanes,
// C two bytes a step) and the line doubling (A's lines to every second
// line of C, twice). Judged against the arithmetic done here.
TEST(ImxLineStore, InterleavedWritesPairMeansAndLineDoubling) {
    fwtest::Board b;
    std::vector<uint8_t> block(size_t(2 * W) * 8), halved(W), doubled(size_t(2 * W) * 8);
    EXPECT_TRUE(b.run([&] {
        hw_write32(G + 0x64, 1u << 6);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 2 * W; ++x) hw_write8(kBuf + uint32_t(y * 2 * W + x), packed(x, y));
        hw_write16(Z, 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < W; ++x) hw_write8(L + uint32_t(y * W + x), stored(x, y));
        for (int i = 0; i < 2 * W + 4; ++i) hw_write8(L + 16 * W + uint32_t(i), pairs(i));
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 2 * W; ++i) hw_write8(L + 28 * W + uint32_t(j * 2 * W + i), half_line(i, j));
        auto* p = reinterpret_cast<volatile uint16_t*>(uintptr_t(CPIS_IMXB_CMD));
        uint32_t w = 0;
        w += CPIS_emitBlockOp(L, Z, kBuf + 1, W, 8, 1, 1, W, 8, W, 8, 0x11, 0x11, 0x111, 0, 2, p + w);
        w += CPIS_emitPointOp(L + 16 * W, L + 16 * W + 2, L + 24 * W, 4, W / 2, 4, W / 2, 2, W / 2, 4, W / 2, 0x11, 0x11, 0x11,
                              0x101, 2, p + w);
        w += CPIS_emitBlockOp(L + 28 * W, Z, L + 40 * W, 2 * W, 4, 1, 1, 4 * W, 4, 2 * W, 4, 0x11, 0x11, 0x11, 0, 2, p + w);
        w += CPIS_emitBlockOp(L + 28 * W, Z, L + 42 * W, 2 * W, 4, 1, 1, 4 * W, 4, 2 * W, 4, 0x11, 0x11, 0x11, 0, 2, p + w);
        w += CPIS_emitEndCmd(p + w);
        hw_write32(G + 0x80, 0), hw_write32(G + 0x84, 3u), hw_write32(G + 0x88, 1u << 31), hw_write32(G + 0x8C, 0);
        hw_write32(G + 0x68, (1u << 16) | 1u);
        for (int i = 0; i < 100 && (hw_read32(G + 0x68) & 0x80u); ++i) VKMM_OSAL_SleepTask(1);
        for (size_t i = 0; i < block.size(); ++i) block[i] = hw_read8(kBuf + uint32_t(i));
        for (size_t i = 0; i < halved.size(); ++i) halved[i] = hw_read8(L + 24 * W + uint32_t(i));
        for (size_t i = 0; i < doubled.size(); ++i) doubled[i] = hw_read8(L + 40 * W + uint32_t(i));
    }));
    EXPECT_TRUE(b.board().simcop()->faults().empty()) << b.board().simcop()->faults()[0];
    EXPECT_TRUE(b.board().simcop()->imx_skipped().empty()) << b.board().simcop()->imx_skipped()[0];
    size_t badWritten = 0, badKept = 0, badHalved = 0, badDoubled = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < W; ++x) {
            badWritten += block[size_t(y * 2 * W + 2 * x + 1)] != stored(x, y);
            badKept += block[size_t(y * 2 * W + 2 * x)] != packed(2 * x, y);
        }
    for (int j = 0; j < W / 2; ++j)
        for (int k = 0; k < 2; ++k) badHalved += halved[size_t(2 * j + k)] != (pairs(4 * j + k) + pairs(4 * j + k + 2) + 1) / 2;
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 2 * W; ++i) badDoubled += doubled[size_t(j * 2 * W + i)] != half_line(i, j / 2);
    EXPECT_EQ(badWritten, 0u) << "the store's lines on the odd bytes";
    EXPECT_EQ(badKept, 0u) << "the even bytes as they were";
    EXPECT_EQ(badHalved, 0u) << "each pair the rounded mean of itself and the next";
    EXPECT_EQ(badDoubled, 0u) << "each line twice";
}

}  // namespace
