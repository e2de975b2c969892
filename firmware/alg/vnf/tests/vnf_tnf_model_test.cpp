// The temporal filter's iMX programmes on the coprocessor model, as the
// set-up writes them: on seeded blocks and reference blocks (close ones,
// and far ones where the weight falls to 0), every output sample equals the
// arithmetic done here: the block's difference |X - R|, the chroma
// difference of each Cb, Cr pair weighted by the table's two header bytes
// (rounded, shift 4) and added to the luma difference of the two luma lines
// the chroma line covers, clipped to 31, the weight w of the 32-entry table
// at that index, and X + (w (R - X) + 128) / 256 (floored) within 8 bits;
// a chroma sample takes the weight of its pair's first luma sample on the
// chroma line's first luma line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "fw_test.h"
#include "hw_access.h"
#include "ip_run.h"
#include "msp_vnf.h"
#include "tnf_reference.h"
#include "simcop/simcop.h"
#include "vkmm_osal.h"

namespace {

using tnfref::Block;
using tnfref::expected;

constexpr uint32_t G = 0x50020000, kBuf = 0x50028000;

// X and a reference R: R close to X (noise of +-spread) in most places,
// unrelated in a band, so that every weight of the table is met.
void make_pair(int w, int lines, uint32_t seed, int spread, Block* X, Block* R) {
    std::mt19937 rng(seed);
    X->w = R->w = w, X->lumaLines = R->lumaLines = lines;
    const size_t ny = size_t(w) * lines, nc = ny / 2;
    X->y.resize(ny), X->c.resize(nc), R->y.resize(ny), R->c.resize(nc);
    auto near = [&](uint8_t v, int x) {
        if (x >= w * 3 / 4) return uint8_t(rng() & 0xFF);
        const int d = int(rng() % uint32_t(2 * spread + 1)) - spread;
        return uint8_t(std::clamp(int(v) + d, 0, 255));
    };
    for (size_t i = 0; i < ny; ++i) X->y[i] = uint8_t(rng() & 0xFF), R->y[i] = near(X->y[i], int(i % size_t(w)));
    for (size_t i = 0; i < nc; ++i) X->c[i] = uint8_t(rng() & 0xFF), R->c[i] = near(X->c[i], int(i % size_t(w)));
}

void put(uint32_t a, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) hw_write8(a + uint32_t(i), p[i]);
}
void get(uint32_t a, uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = hw_read8(a + uint32_t(i));
}

// One sequencer step running iMX A from `aWord` and / or iMX B from
// `bWord` (command words from each engine's command memory), the buffers of
// `owners` given to them.
bool step(int aWord, int bWord, uint32_t owners) {
    hw_write32(G + 0x64, hw_read32(G + 0x64) | (1u << 5) | (1u << 6));
    hw_write32(G + 0x80, 0), hw_write32(G + 0x84, owners);
    uint32_t w2 = 0;
    if (aWord >= 0) w2 |= (1u << 15) | uint32_t(aWord);
    if (bWord >= 0) w2 |= (1u << 31) | (uint32_t(bWord) << 16);
    hw_write32(G + 0x88, w2), hw_write32(G + 0x8C, 0);
    hw_write32(G + 0x68, (1u << 16) | 1u);
    for (int i = 0; i < 1000 && (hw_read32(G + 0x68) & 0x80u); ++i) VKMM_OSAL_SleepTask(1);
    return !(hw_read32(G + 0x68) & 0x80u) && !(hw_read32(G + 0x6C) & 1u);
}

struct Record {
    IP_RUN_AlgoObj algo{};
    IP_RUN_LdcParams ldc{};
    IP_RUN_NsfParams nsf{};
    IP_RUN_Stage stages[8]{};
    uint8_t enable[8]{};
    Record() { algo.pLdcParams = &ldc, algo.pNsfParams = &nsf, algo.pStages = stages, algo.pModuleEnable = enable; }
};

const MSP_VNF_TNF_PARAM kTables[] = {{16, 16, 16, 256, 13}, {5, 8, 24, 200, 31}, {16, 16, 16, 256, 0}};

TEST(VnfTemporalFilterModel, TnfOnlyProgrammesOnBothEngines) {
    for (const MSP_VNF_TNF_PARAM& t : kTables) {
        SCOPED_TRACE(testing::Message() << "table " << t.usMaxWeight << "/" << t.usRampLength);
        for (uint32_t seed : {1u, 2u}) {
            Block X, R;
            make_pair(160, 12, seed, seed == 1 ? 2 : 4, &X, &R);
            Block got = X;
            std::vector<std::string> skipped;
            fwtest::Board b;
            ASSERT_TRUE(b.run([&] {
                Record r;
                MSP_VNF_CREATE_PARAM cp{};
                MSP_VNF_TNF_PARAM tnf = t;
                cp.ulComputeWidth = 640, cp.ulComputeHeight = 480;
                cp.ulInputStride = cp.ulInputStrideChroma = cp.ulOutputStrideLuma = cp.ulOutputStrideChroma = 640;
                cp.eOperateMode = MSP_VNF_MODE_TNF, cp.eInputFormat = cp.eOutputFormat = 1;
                cp.ptTnfParams = &tnf;
                VNF_SetupTnf(&cp, &r.algo);
                // Position 0 of iMX A and position 1 of iMX B share the pair
                // of buffers 2 (the block) and 3 (the reference).
                const uint32_t P = kBuf + 0x2000, Q = kBuf + 0x3000;
                put(P + 0x3C0, X.y.data(), X.y.size()), put(P + 0xB40, X.c.data(), X.c.size());
                put(Q + 0x3C0, R.y.data(), R.y.size()), put(Q + 0xB40, R.c.data(), R.c.size());
                const int aWord = int(r.algo.ImxAProg[0] - 0x50026000) / 2, bWord = int(r.algo.ImxBProg[1] - 0x50024000) / 2;
                ASSERT_TRUE(step(aWord, -1, (2u << 8) | (2u << 12)));
                ASSERT_TRUE(step(-1, bWord, (3u << 8) | (3u << 12)));
                get(Q, got.y.data(), got.y.size());
                get(Q + 0xB40, got.c.data(), got.c.size());
            }));
            skipped = b.board().simcop()->imx_skipped();
            const std::vector<std::string> faults = b.board().simcop()->faults();
            EXPECT_TRUE(skipped.empty()) << skipped.front();
            EXPECT_TRUE(faults.empty()) << faults.front();
            const Block want = expected(X, R, t);
            // The fixture reaches the filter: with a ramp, samples move.
            size_t movedY = 0, movedC = 0;
            for (size_t i = 0; i < want.y.size(); ++i) movedY += want.y[i] != X.y[i];
            for (size_t i = 0; i < want.c.size(); ++i) movedC += want.c[i] != X.c[i];
            if (t.usRampLength) {
                EXPECT_GT(movedY, want.y.size() / 4);
                EXPECT_GT(movedC, want.c.size() / 4);
            } else {
                EXPECT_EQ(movedY + movedC, 0u);
            }
            int bad = 0;
            for (size_t i = 0; i < want.y.size() && bad < 5; ++i)
                if (got.y[i] != want.y[i])
                    ++bad, ADD_FAILURE() << "luma line " << i / 160 << " col " << i % 160 << ": " << int(got.y[i]) << " not "
                                         << int(want.y[i]);
            for (size_t i = 0; i < want.c.size() && bad < 10; ++i)
                if (got.c[i] != want.c[i])
                    ++bad, ADD_FAILURE() << "chroma line " << i / 160 << " col " << i % 160 << ": " << int(got.c[i])
                                         << " not " << int(want.c[i]);
        }
    }
}

// Modes 0 and 1: iMX A blends the noise filter's block (X, 224 columns a
// line, 8 luma lines then 4 chroma lines) with the reference block (R, the
// 192 new columns a line), the result in R.
TEST(VnfTemporalFilterModel, ThreeEngineProgrammeOfIMXA) {
    constexpr int kObW = 224, kN = 192;
    for (const MSP_VNF_TNF_PARAM& t : kTables) {
        SCOPED_TRACE(testing::Message() << "table " << t.usMaxWeight << "/" << t.usRampLength);
        for (int k = 0; k < 4; ++k) {
            Block X, R;
            make_pair(kN, 8, 10u + uint32_t(k), k % 2 ? 4 : 2, &X, &R);
            Block got = R;
            fwtest::Board b;
            ASSERT_TRUE(b.run([&] {
                Record r;
                MSP_VNF_TNF_PARAM tnf = t;
                MSP_VNF_NSF_PARAM nsf{1, 1, 0, 0, 0, 1, 1, 1, 1, nullptr, nullptr, nullptr, nullptr};
                int16_t affine[6] = {4096, 0, 0, 0, 4096, 0};
                MSP_VNF_LDC_PARAM ldc{4, 1, nullptr, affine, 0, 0};
                MSP_VNF_CREATE_PARAM cp{};
                cp.ulComputeWidth = 640, cp.ulComputeHeight = 480;
                cp.ulInputStride = cp.ulInputStrideChroma = cp.ulOutputStrideLuma = cp.ulOutputStrideChroma = 640;
                cp.eOperateMode = MSP_VNF_MODE_LDC_NSF_TNF, cp.eInputFormat = cp.eOutputFormat = 1;
                cp.ptTnfParams = &tnf, cp.ptNsfParams = &nsf, cp.ptLdcParams = &ldc;
                VNF_SetupLdcNsfTnf(&cp, &r.algo);
                // Cycle position k: the block in H, G, F or E, the reference
                // in C or D (a pair from both halves of the image buffers).
                const uint32_t xb[4] = {7, 6, 5, 4}, rb[4] = {2, 3, 2, 3};
                const uint32_t XA = kBuf + 0x1000 * xb[k], RA = kBuf + 0x1000 * rb[k];
                for (int l = 0; l < 8; ++l) put(XA + uint32_t(l * kObW), &X.y[size_t(l * kN)], kN);
                for (int l = 0; l < 4; ++l) put(XA + uint32_t((8 + l) * kObW), &X.c[size_t(l * kN)], kN);
                put(RA, R.y.data(), R.y.size()), put(RA + 8 * kN, R.c.data(), R.c.size());
                auto owner = [](uint32_t buf) { return buf < 6 ? 2u << (4 * buf) : 2u << (24 + 4 * (buf - 6)); };
                const int aWord = int(r.algo.ImxAProg[k] - 0x50026000) / 2;
                ASSERT_TRUE(step(aWord, -1, owner(xb[k]) | owner(rb[k])));
                get(RA, got.y.data(), got.y.size());
                get(RA + 8 * kN, got.c.data(), got.c.size());
            }));
            const std::vector<std::string> skipped = b.board().simcop()->imx_skipped();
            const std::vector<std::string> faults = b.board().simcop()->faults();
            EXPECT_TRUE(skipped.empty()) << skipped.front();
            EXPECT_TRUE(faults.empty()) << faults.front();
            const Block want = expected(X, R, t);
            int bad = 0;
            for (size_t i = 0; i < want.y.size() && bad < 5; ++i)
                if (got.y[i] != want.y[i])
                    ++bad, ADD_FAILURE() << "position " << k << " luma line " << i / kN << " col " << i % kN << ": "
                                         << int(got.y[i]) << " not " << int(want.y[i]);
            for (size_t i = 0; i < want.c.size() && bad < 10; ++i)
                if (got.c[i] != want.c[i])
                    ++bad, ADD_FAILURE() << "position " << k << " chroma line " << i / kN << " col " << i % kN << ": "
                                         << int(got.c[i]) << " not " << int(want.c[i]);
        }
    }
}

// The provider's four emitters, word for word against the command layout
// (cpis.h) worked out by hand for the mode-2 programme's arguments.
TEST(VnfEmitters, CommandWords) {
    struct Case {
        const char* name;
        std::function<uint32_t(volatile uint16_t*)> emit;
        std::vector<uint16_t> words;
    };
    constexpr uint32_t C = 0x50030000, P = 0x5002A000, Q = 0x5002B000;
    const Case cases[] = {
        {"limits, select 1", [](volatile uint16_t* o) { return CPIS_emitLimitCmd(1, -1, -1, 0, 0, o); },
         {0xC001, 0xFFFF, 0xFFFF, 0x0000, 0x0000}},
        {"limits, select 0", [](volatile uint16_t* o) { return CPIS_emitLimitCmd(2, 31, 31, 0, 0, o); },
         {0xC000, 31, 31, 0, 0}},
        {"row pair",
         [&](volatile uint16_t* o) {
             return CPIS_emitRowPairOp(C + 0x4C8, C + 0x108, P, 80, 3, 160, 6, 160, 6, 160, 6, 0x12, 0x11, 0x12, 0, 2, o);
         },
         {0x2C90, 0x6480, 0x0002, 0x0127, 0xC4C8, 0x8108, 0x6000, 0x6004, 0x3F64, 0x0004, 0x0004, 0x0008}},
        {"window",
         [&](volatile uint16_t* o) {
             return CPIS_emitWindowOp(C + 0x4C8, C + 6, C + 0x4C8, 160, 3, 2, 1, 80, 3, 80, 3, 2, 1, 0x11, 0x11, 0x12, 0x104,
                                      o);
         },
         {0x0589, 0x8911, 0x0227, 0x0001, 0x84C8, 0x8006, 0xC4C8, 0xE003, 0x6003, 0x209F, 0x0001, 0x7FFF, 0x0001, 0xE004,
          0x6004}},
        {"packed point, every second line of A",
         [&](volatile uint16_t* o) {
             return CPIS_emitPackedPointOp(Q, C + 0x13C8, P + 0x3C0, 160, 6, 160, 3, 160, 3, 160, 3, 0x12, 1, 1, 0x108, 1, 1, 0,
                                           o);
         },
         {0x0CF0, 0x4921, 0x0000, 0x0227, 0x7000, 0xD3C8, 0x63C0, 0x2148, 0x0008, 0x2004, 0x0004, 0x2004, 0x0004}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> got;
        uint32_t len = 0;
        fwtest::Board b;
        ASSERT_TRUE(b.run([&] {
            auto* out = reinterpret_cast<volatile uint16_t*>(uintptr_t(0x50026000));
            for (uint32_t i = 0; i < 32; ++i) hw_write16(0x50026000 + 2 * i, 0x5555);
            len = c.emit(out);
            for (uint32_t i = 0; i < 32; ++i) got.push_back(hw_read16(0x50026000 + 2 * i));
        }));
        EXPECT_EQ(len, c.words.size());
        EXPECT_EQ(std::vector<uint16_t>(got.begin(), got.begin() + long(c.words.size())), c.words);
        EXPECT_EQ(got[c.words.size()], 0x5555) << "nothing written past the command";
    }
}

}  // namespace
