// The iMX engines of the coprocessor model on whole planes: a one-step
// operation loads 16-bit blocks, iMX A runs a programme of block operations
// with a coefficient as operand B, and the blocks go back out; every sample
// is judged against the arithmetic done on the processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "cpis.h"
#include "cpis_lib.h"
#include "fw_test.h"
#include "hw_access.h"
#include "ip_run.h"
#include "iss_irq.h"
#include "soc/imaging.h"
#include "soc/memory.h"
#include "vkmm_osal.h"

namespace {

constexpr uint32_t kW = 320, kH = 64;  // 16-bit samples: 640-byte lines
constexpr uint32_t kSrc = sim::kArenaSpare, kDst = sim::kArenaSpare + 0x80000;
constexpr uint32_t kBlockBytes = 64, kBlockLines = 16;  // 32 samples a line

CPIS_IMAGE* image(uint32_t addr) {
    auto* im = static_cast<CPIS_IMAGE*>(VKMM_OSAL_Malloc(sizeof(CPIS_IMAGE), 1, 4, 0, nullptr));
    memset(im, 0, sizeof *im);
    im->address = addr, im->lineOffset = 2 * kW, im->blockStepX = kBlockBytes, im->blockStepY = 2 * kW * kBlockLines;
    im->bufferLineOffset = kBlockBytes, im->blockWidth = kBlockBytes, im->blockHeight = kBlockLines;
    return im;
}

struct Op {
    uint32_t opcode;
    int32_t k, shift;
    int32_t limits[4];  // upper, its value, lower, its value
    std::function<int64_t(int64_t)> ref;
};

// Runs C = op(A, k) in place over every block; the samples that came out.
// (One board for all.)
std::vector<uint16_t> run_one(const Op& o, const std::vector<uint16_t>& in) {
    std::vector<uint16_t> out;
    {
        memcpy(reinterpret_cast<void*>(uintptr_t(kSrc)), in.data(), in.size() * 2);
        memset(reinterpret_cast<void*>(uintptr_t(kDst)), 0xEE, in.size() * 2);
        if (CPIS_init() != 0) return out;
        CPIS_OPERATION* op = nullptr;
        CPIS_STEP* s = CPIS_newOperation(&op);
        s->in = image(kSrc), s->out = image(kDst), s->numIn = s->numOut = 1;
        s->blockRows = kH / kBlockLines, s->blockCols = 2 * kW / kBlockBytes;
        hw_write32(0x50020060, hw_read32(0x50020060) & ~0xF000u);
        hw_write32(0x50020070, hw_read32(0x50020070) | (1u << 17));
        hw_write16(0x50030000, uint16_t(o.k));
        auto* p = reinterpret_cast<volatile uint16_t*>(uintptr_t(CPIS_IMXA_CMD));
        uint32_t w = CPIS_setClip(o.limits[0], o.limits[1], o.limits[2], o.limits[3], p);
        const int32_t n = kBlockBytes / 2;
        w += CPIS_emitBlockOp(0x50028000, 0x50030000, 0x50028000, n, 1, 1, 1, n, 1, n, kBlockLines, 0x12, 0x12, 0x12,
                              uint32_t(o.shift), o.opcode, p + w);
        w += CPIS_emitEndCmd(p + w);
        hw_write32(0x50020070, hw_read32(0x50020070) & ~(1u << 17));
        s->program->imxASize = uint16_t(2 * w);
        s->program->table1Addr = 0x50030000, s->program->table1Size = 4;
        if (CPIS_setupStep(s, 0) != 0) return out;
        CPIS_BUFFERS bufs{};
        bufs.tInBuf[0] = kSrc, bufs.tOutBuf[0] = kDst;
        CPIS_setOperationBuffers(op, &bufs);
        CPIS_runFirstStep(op);
        CPIS_runRemainingSteps(op);
        CPIS_freeOperation(op);
        CPIS_releaseRunTime();
        const auto* d = reinterpret_cast<const uint16_t*>(uintptr_t(kDst));
        out.assign(d, d + in.size());
    }
    return out;
}

TEST(CpisImx, BlockOperationsOnAPlane) {
    std::vector<uint16_t> in(kW * kH);
    for (uint32_t i = 0; i < in.size(); ++i) in[i] = uint16_t((i * 2654435761u) >> 16);
    const std::vector<Op> ops = {
        // A - k, negative results to 0 (16-bit unsigned limits).
        {3, 20000, 0, {65535, 65535, 0, 0}, [](int64_t a) { return std::max<int64_t>(a - 20000, 0); }},
        // The larger of A and k.
        {6, 30000, 0, {65535, 65535, 0, 0}, [](int64_t a) { return std::max<int64_t>(a, 30000); }},
        // A x k / 2^9, at most 50000.
        {0, 700, 9, {50000, 50000, 0, 0}, [](int64_t a) { return std::min<int64_t>((a * 700) >> 9, 50000); }},
        // A flag: 1 from 40000 on, 0 below.
        {2, 0, 0, {40000, 1, 40000, 0}, [](int64_t a) { return a >= 40000 ? 1 : 0; }},
    };
    std::vector<std::vector<uint16_t>> outs;
    fwtest::Board b;
    EXPECT_TRUE(b.run([&] {
        ISS_IRQ_resetForTest_P();
        ISS_IRQ_init(sim::kIssBase);
        SIMCOP_IRQ_init();
        for (const Op& o : ops) outs.push_back(run_one(o, in));
    }));
    EXPECT_TRUE(b.board().simcop()->faults().empty()) << b.board().simcop()->faults().front();
    EXPECT_TRUE(b.board().simcop()->imx_skipped().empty()) << b.board().simcop()->imx_skipped().front();
    ASSERT_EQ(outs.size(), ops.size());
    for (size_t k = 0; k < ops.size(); ++k) {
        const Op& o = ops[k];
        const auto& out = outs[k];
        ASSERT_EQ(out.size(), in.size()) << o.opcode;
        size_t bad = 0, first = 0;
        for (size_t i = 0; i < in.size(); ++i)
            if (out[i] != uint16_t(o.ref(in[i])) && !bad++) first = i;
        EXPECT_EQ(bad, 0u) << "opcode " << o.opcode << ": sample " << first << " is " << out[first] << " for "
                           << in[first];
    }
}

}  // namespace
