// The iMX B programmes "MSP.LDCNSF" writes at open, word for word: for each
// set-up, format and pair of enables the test writes the operation list
// with the command emitters (the half-block operation from its encoder
// arguments) and compares every word of every programme in the command
// memory with it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "coprocessor_board.h"
#include "cpis.h"
#include "fw_test.h"
#include "hw_access.h"
#include "ip_run.h"
#include "iss_irq.h"
#include "msp.h"
#include "msp_ldcnsf.h"
#include "msp_ldcnsf_params.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "soc/memory.h"
#include "vkmm_osal.h"

namespace {

// The expected side is built as Expect objects: the constructor puts the limits in first, block(),
// point(), c() and half() append one operation each, and end() closes the list. The p... functions
// combine these into one programme per block buffer, and the tests wrap them as Lists. Nothing is
// emitted when a test makes a Lists. open_and_read() calls it inside the board's body, after the
// component is open, and then copies as many words from each programme as its list holds. The
// tests compare the two copies after the board has ended.
constexpr uint32_t Z = 0x50034000, L = 0x50034002;
constexpr uint32_t bC = 0x5002C000, bD = 0x5002D000, bE = 0x5002E000, bF = 0x5002F000;  // masks 16, 32, 64, 128

// One programme as the operation lists give it.
struct Expect {
    // The words in programme order: the five words of the clip command, then the operations, then
    // 0x8000. The first operation therefore starts at index 5.
    std::vector<uint16_t> w;
    using Emit = std::function<uint32_t(volatile uint16_t*)>;
    // The emitters write through the register accessors: the words are
    // read back the same way.
    void add(const Emit& e) {
        // The emitter returns how many 16-bit words it wrote, so one operation has to fit in 64.
        // The address of tmp is cut to 32 bits for the read-back, which is another reason to build
        // an Expect only inside a board's body.
        uint16_t tmp[64] = {};
        const uint32_t n = e(tmp);
        for (uint32_t i = 0; i < n; ++i) w.push_back(hw_read16(uint32_t(uintptr_t(tmp + i))));
    }
    Expect() { add([](volatile uint16_t* o) { return CPIS_emitClipCmd(32767, 32767, -32768, -32768, o); }); }
    void block(uint32_t a, uint32_t b, uint32_t c, int lA, int rA, int lB, int rB, int lC, int rC, int wd, int ht, uint32_t tA,
               uint32_t tB, uint32_t tC, uint32_t sh) {
        add([=](volatile uint16_t* o) { return CPIS_emitBlockOp(a, b, c, lA, rA, lB, rB, lC, rC, wd, ht, tA, tB, tC, sh, 2, o); });
    }
    void point(uint32_t a, uint32_t b, uint32_t c, int lA, int rA, int lB, int rB, int lC, int rC, int wd, int ht, uint32_t tA,
               uint32_t tB, uint32_t tC, uint32_t sh) {
        add([=](volatile uint16_t* o) { return CPIS_emitPointOp(a, b, c, lA, rA, lB, rB, lC, rC, wd, ht, tA, tB, tC, sh, 2, o); });
    }
    // The compact form: (addrA, addrC; lineA, rowsA; lineC, rowsC; width,
    // height), B the zero word, types 0x11, shift 0, opcode 2.
    void c(uint32_t a, uint32_t cc, int lA, int rA, int lC, int rC, int wd, int ht) {
        block(a, Z, cc, lA, rA, 1, 1, lC, rC, wd, ht, 0x11, 0x11, 0x11, 0);
    }
    // The half-block operation, from the encoder arguments of its
    // description: q = width / 2, A two-element steps, B fixed, C four.
    void half(uint32_t a, uint32_t b, uint32_t cc, int lA, int lC, int wd, int ht, uint32_t t) {
        // The operation handles two A elements per inner step, so wd has to be even. s is the
        // element size in bytes, taken from the low four bits of the type. In pFastSecond, t = 2
        // and wd = 56 give s = 2 and q = 28.
        const int s = int(t & 0xF), q = wd / 2;
        add([=](volatile uint16_t* o) {
            // The outer step starts from the last inner position, so it is the line less the q - 1
            // inner steps already made. With lA = 56, lC = 112, q = 28 and s = 2, A moves 4 bytes
            // a step and (56 - 54) * 2 = 4 at the end of a row. C moves 8 bytes a step and (112 -
            // 108) * 2 = 8. Both results are cut to signed 16 bits.
            return CPIS_emitCommand(0, 2, 0, 0, uint32_t(ht - 1), uint32_t(q - 1), a, b, cc, int16_t((lA - 2 * (q - 1)) * s),
                                    2 * s, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, int16_t((lC - 4 * (q - 1)) * s), 4 * s, 0, 0,
                                    1, 0, 0, 2, 1, 4, t, t, t, 3, 0, 0, o);
        });
    }
    Expect& end() {
        w.push_back(0x8000);
        return *this;
    }
};

// 4:2:2 blocks (noise filter alone and the chained 4:2:2 set-up). The
// component that is not filtered goes through the line store seven lines
// later with its columns where they are.
Expect p422(uint32_t B, int W, bool luma, bool chroma) {
    Expect e;
    // With both components filtered nothing has to be delayed, so the programme is the limits and
    // the end word alone.
    if (luma && chroma) return e.end();
    // In the packed plane chroma has the even bytes and luma the odd ones. With luma enabled
    // alone, the component to delay is chroma, at B; with chroma alone it is luma, at B + 1.
    const uint32_t X = luma ? B : B + 1;
    e.block(X + 2 * W, Z, L, W, 7, 1, 1, W, 7, W, 7, 0x111, 0x12, 0x11, 0);
    e.block(X, Z, X + 14 * W, W, 1, 1, 1, W, 1, W, 1, 0x111, 0x12, 0x111, 0);
    e.block(L + 14 * W, Z, X, W, 7, 1, 1, W, 7, W, 7, 0x11, 0x11, 0x111, 0);
    e.block(L, Z, L + 14 * W, W, 7, 1, 1, W, 7, W, 7, 0x11, 0x11, 0x11, 0);
    return e.end();
}

// 4:2:0 blocks of the noise filter alone.
Expect pNsf420(uint32_t B, int W, bool luma, bool chroma) {
    Expect e;
    e.c(B, L, W, 8, W, 8, W, 8);
    if (luma && chroma) {
        e.c(B, B + 7 * W, W, 1, W, 1, W, 1);
        e.c(L + 8 * W, B, W, 7, W, 7, W, 7);
        e.c(L + W, L + 8 * W, W, 7, W, 7, W, 7);
    } else if (luma) {
        e.c(B + 8 * W, L + 8 * W, W, 4, W, 4, W, 4);
        e.c(L + 13 * W, B + 8 * W, W, 4, W, 4, W, 4);
        e.c(L + 8 * W, L + 13 * W, W, 4, W, 4, W, 4);
        e.c(L + 12 * W, B, W, 1, W, 1, W, 1);
        e.c(L, B + W, W, 7, W, 7, W, 7);
        e.c(L + 7 * W, L + 12 * W, W, 1, W, 1, W, 1);
    } else {
        e.c(L + 8 * W, B, W, 8, W, 8, W, 8);
        e.c(L + 16 * W, L + 8 * W, W, 6, W, 6, W, 6);
        e.c(L, L + 14 * W, W, 8, W, 8, W, 8);
    }
    return e.end();
}

void head(Expect& e, uint32_t B, int W, int in) {
    if (in == 0) {
        e.block(B + 1, Z, L, W, 8, 1, 1, W, 8, W, 8, 0x111, 0x12, 0x11, 0);
        e.point(B, B + 2 * W, L + 8 * W, 2 * W, 4, 2 * W, 4, W, 4, W, 4, 0x111, 0x111, 0x11, 0x101);
    } else {
        e.c(B, L, W, 12, W, 12, W, 12);
    }
}

// The chained set-up with 4:2:0 out.
Expect pLdcNsf420(uint32_t B, int W, int in, bool luma, bool chroma) {
    Expect e;
    head(e, B, W, in);
    if (luma && chroma) {
        e.c(L + 12 * W, B, W, 7, W, 7, W, 7);
        e.c(L, B + 7 * W, W, 1, W, 1, W, 1);
        e.c(L + W, L + 12 * W, W, 7, W, 7, W, 7);
        e.c(L + 8 * W, B + 8 * W, W, 7, W, 7, W, 7);
    } else if (luma) {
        e.c(L + 12 * W, B + 8 * W, W, 4, W, 4, W, 4);
        e.c(L + 8 * W, L + 12 * W, W, 4, W, 4, W, 4);
        e.c(L + 16 * W, B, W, 1, W, 1, W, 1);
        e.c(L, B + W, W, 7, W, 7, W, 7);
        e.c(L + 7 * W, L + 16 * W, W, 1, W, 1, W, 1);
    } else {
        e.c(L + 12 * W, B, W, 8, W, 8, W, 8);
        e.c(L + 20 * W, L + 12 * W, W, 6, W, 6, W, 6);
        e.c(L, L + 18 * W, W, 8, W, 8, W, 8);
        e.c(L + 8 * W, B + 8 * W, W, 7, W, 7, W, 7);
    }
    return e.end();
}

Expect pFastFirst(uint32_t B, int W, int in) {
    Expect e;
    head(e, B, W, in);
    e.c(L + 12 * W, B, W, 7, W, 7, W, 7);
    e.c(L, B + 7 * W, W, 1, W, 1, W, 1);
    e.c(L + W, L + 12 * W, W, 7, W, 7, W, 7);
    e.point(L + 8 * W, L + 9 * W, L + 19 * W, 2 * W, 2, 2 * W, 2, W, 2, W, 2, 0x11, 0x11, 0x11, 0x101);
    e.point(L + 19 * W, L + 19 * W + 2, B + 8 * W, 4, W / 2, 4, W / 2, 2, W / 2, 4, W / 2, 0x11, 0x11, 0x11, 0x101);
    return e.end();
}

// Second pass, which spreads the half-size chroma back. half() writes to the store with twice the
// step it reads with, so a 112-byte line takes up 224 bytes. The two block operations then write
// those four lines to the even and the odd lines of the output at B + 1024, because the
// destination line is 4 * W and the second starts 2 * W further on. Four lines become eight.
Expect pFastSecond(uint32_t B, int W) {
    Expect e;
    e.half(B + 8 * W, Z, L, W / 2, W, W / 2, 4, 2);
    e.block(L, Z, B + 1024, 2 * W, 4, 1, 1, 4 * W, 4, 2 * W, 4, 0x11, 0x11, 0x11, 0);
    e.block(L, Z, B + 1024 + 2 * W, 2 * W, 4, 1, 1, 4 * W, 4, 2 * W, 4, 0x11, 0x11, 0x11, 0);
    return e.end();
}

// 400 x 240 (Wb 224).
MSP_LDCNSF_CREATE_PARAM params(uint8_t mode, uint8_t in, uint8_t out, bool luma, bool chroma) {
    return ldcnsf_params(mode, in, out, 400, 240, luma, chroma);
}

// The programmes of a record as the command memory holds them, each as
// long as its expected list (made on the board: the emitters write through
// the register accessors), and the programme addresses.
struct Written {
    // All four addresses are copied whatever the mode, so a record with three programmes is
    // expected to show 0 in the last place.
    uint32_t prog[4] = {};
    std::vector<std::vector<uint16_t>> words, expected;
};
using Lists = std::function<std::vector<Expect>()>;

// A failed ASSERT in the lambda leaves only the lambda, so the caller still gets a Written, with
// fewer programmes in it or none. That is why the tests check the size of words before comparing.
Written open_and_read(const MSP_LDCNSF_CREATE_PARAM& given, bool firstPass, const Lists& lists, std::string* console) {
    Written out;
    fwtest::Board b;
    const bool ok = b.run([&] {
        coprocessor_board::bring_up();
        IP_Run_Init();
        VKMM_OSAL_SetTraceGroup(0x81);
        VKMM_OSAL_TraceSetHostLevel(4);
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.LDCNSF", MSP_PROFILE_DEFAULT, nullptr), 0u);
        MSP_LDCNSF_CREATE_PARAM cp = given;
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        ASSERT_EQ(c->open(h, &cp), 0u) << b.console();
        const auto* p = static_cast<MSP_LDCNSF_HANDLE*>(c->pCompPrivate);
        // The fast filter has two records: the first pass is read from pFirstPass and the second
        // from pMain. The other modes are read from pMain.
        const IP_RUN_AlgoObj* r = firstPass ? p->pFirstPass : p->pMain;
        for (int k = 0; k < 4; ++k) out.prog[k] = r->ImxBProg[k];
        const std::vector<Expect> expect = lists();
        for (const Expect& e : expect) out.expected.push_back(e.w);
        // Reading stops at the end word of the expected list, so what lies behind 0x8000 in the
        // command memory is not compared. The copies are made before close() because r is reached
        // through the component's private data.
        for (size_t k = 0; k < expect.size(); ++k) {
            std::vector<uint16_t> w(expect[k].w.size());
            for (size_t i = 0; i < w.size(); ++i) w[i] = hw_read16(r->ImxBProg[k] + uint32_t(2 * i));
            out.words.push_back(w);
        }
        c->close(h);
        MSP_deInit(h);
        IP_Run_Deinit();
    });
    *console = b.console();
    EXPECT_TRUE(ok) << *console;
    return out;
}

TEST(LdcNsfImxB, ProgrammesWordForWord) {
    const int Wb = 224, Wc = 112;
    struct Case {
        const char* name;
        uint8_t mode, in, out;
        bool luma, chroma, firstPass;
        Lists expect;
    };
    // Programmes are 0x200 bytes apart, and 0x100 in the fast filter's second pass. That pass
    // starts at 0x50024800, just past the first pass's four places (0x50024600 + 0x200), so both
    // sets can be in the command memory together.
    const uint32_t nsfProg[4] = {0x50024000, 0x50024200, 0x50024400, 0};
    const uint32_t fourProg[4] = {0x50024000, 0x50024200, 0x50024400, 0x50024600};
    const uint32_t secondProg[4] = {0x50024800, 0x50024900, 0x50024A00, 0};
    // The inner lambda captures by value because it runs later, on the board, when the l and c of
    // this call are gone. With three programmes the buffers go E, C, D; with four they go F, C, D,
    // E.
    auto nsf422 = [&](bool l, bool c) -> Lists { return [=] { return std::vector<Expect>{p422(bE, Wb, l, c), p422(bC, Wb, l, c), p422(bD, Wb, l, c)}; }; };
    auto chained422 = [&](bool l, bool c) -> Lists {
        return [=] { return std::vector<Expect>{p422(bF, Wb, l, c), p422(bC, Wb, l, c), p422(bD, Wb, l, c), p422(bE, Wb, l, c)}; };
    };
    auto nsf420 = [&](bool l, bool c) -> Lists {
        return [=] { return std::vector<Expect>{pNsf420(bE, Wb, l, c), pNsf420(bC, Wb, l, c), pNsf420(bD, Wb, l, c)}; };
    };
    auto chained420 = [&](int in, bool l, bool c) -> Lists {
        return [=] {
            return std::vector<Expect>{pLdcNsf420(bF, Wb, in, l, c), pLdcNsf420(bC, Wb, in, l, c),
                                       pLdcNsf420(bD, Wb, in, l, c), pLdcNsf420(bE, Wb, in, l, c)};
        };
    };
    auto fastFirst = [&](int in) -> Lists {
        return [=] {
            return std::vector<Expect>{pFastFirst(bF, Wb, in), pFastFirst(bC, Wb, in), pFastFirst(bD, Wb, in),
                                       pFastFirst(bE, Wb, in)};
        };
    };
    // Takes no input format, unlike fastFirst, and uses Wc, half the block width, because this
    // pass works on the half-resolution chroma.
    const Lists fastSecond = [=] {
        return std::vector<Expect>{pFastSecond(bD, Wc), pFastSecond(bE, Wc), pFastSecond(bC, Wc)};
    };
    const Case cases[] = {
        {"NSF 4:2:2 both", MODE_NSF, 0, 0, true, true, false, nsf422(true, true)},
        {"NSF 4:2:2 luma", MODE_NSF, 0, 0, true, false, false, nsf422(true, false)},
        {"NSF 4:2:2 chroma", MODE_NSF, 0, 0, false, true, false, nsf422(false, true)},
        {"NSF 4:2:0 both", MODE_NSF, 1, 1, true, true, false, nsf420(true, true)},
        {"NSF 4:2:0 luma", MODE_NSF, 1, 1, true, false, false, nsf420(true, false)},
        {"NSF 4:2:0 chroma", MODE_NSF, 1, 1, false, true, false, nsf420(false, true)},
        {"LDC+NSF 4:2:2 luma", MODE_LDC_NSF, 0, 0, true, false, false, chained422(true, false)},
        {"LDC affine+NSF 4:2:2 both", MODE_LDC_AFFINE_NSF, 0, 0, true, true, false, chained422(true, true)},
        {"LDC+NSF 4:2:2 to 4:2:0 both", MODE_LDC_NSF, 0, 1, true, true, false, chained420(0, true, true)},
        {"LDC+NSF 4:2:0 both", MODE_LDC_NSF, 1, 1, true, true, false, chained420(1, true, true)},
        {"LDC+NSF 4:2:0 luma", MODE_LDC_NSF, 1, 1, true, false, false, chained420(1, true, false)},
        {"LDC+NSF 4:2:2 to 4:2:0 chroma", MODE_LDC_NSF, 0, 1, false, true, false, chained420(0, false, true)},
        {"fast NSF first pass from 4:2:2", MODE_FAST_NSF, 0, 1, true, true, true, fastFirst(0)},
        {"fast NSF first pass from 4:2:0", MODE_FAST_NSF, 1, 1, true, false, true, fastFirst(1)},
        {"fast NSF second pass", MODE_FAST_NSF, 1, 1, true, true, false, fastSecond},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string console;
        const Written got = open_and_read(params(k.mode, k.in, k.out, k.luma, k.chroma), k.firstPass, k.expect, &console);
        // MODE_FAST_NSF needs firstPass to choose between its two address sets; the noise filter
        // alone has three programmes and the chained modes have four.
        const uint32_t* want = k.mode == MODE_NSF ? nsfProg : k.firstPass || k.mode != MODE_FAST_NSF ? fourProg : secondProg;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got.prog[i], want[i]) << "programme address " << i;
        ASSERT_EQ(got.words.size(), k.mode == MODE_NSF || (k.mode == MODE_FAST_NSF && !k.firstPass) ? 3u : 4u);
        for (size_t p = 0; p < got.words.size(); ++p) {
            // wrong counts every differing word, while the post-increment in the condition lets
            // first be set only at the first of them, so a failure names where the programmes
            // part.
            size_t wrong = 0, first = 0;
            for (size_t i = 0; i < got.expected[p].size(); ++i)
                if (got.words[p][i] != got.expected[p][i] && !wrong++) first = i;
            EXPECT_EQ(wrong, 0u) << "programme " << p << " from word " << first << " of " << got.expected[p].size();
        }
        EXPECT_EQ(console.find("Error"), std::string::npos) << console;
    }
}

// The figures the set-up's description names: with both enables on 4:2:2
// three programmes of the limits and the end alone; chroma alone moves the
// odd bytes (X = B + 1); the second pass of the fast filter does not depend
// on the input format.
TEST(LdcNsfImxB, ProgrammeFigures) {
    std::string console;
    const Written both = open_and_read(params(MODE_NSF, 0, 0, true, true), false,
                                       [] { return std::vector<Expect>(3, p422(bC, 224, true, true)); }, &console);
    // The command word, the two upper limits of 32767, the two lower limits of -32768 (0x8000 as
    // 16 bits), and the end word. The last three look alike, but only the sixth is the end.
    const std::vector<uint16_t> limitsAndEnd{0xC000, 0x7FFF, 0x7FFF, 0x8000, 0x8000, 0x8000};
    ASSERT_EQ(both.words.size(), 3u);
    for (const auto& w : both.words) EXPECT_EQ(w, limitsAndEnd);
    // Chroma alone: the first operation's A is the odd byte of line 1 of
    // programme 0's block (buffer of mask 64), encoded by its low 14 bits.
    const Lists chroma = [] {
        return std::vector<Expect>{p422(bE, 224, false, true), p422(bC, 224, false, true), p422(bD, 224, false, true)};
    };
    const Written c = open_and_read(params(MODE_NSF, 0, 0, false, true), false, chroma, &console);
    for (int p = 0; p < 3; ++p) {
        const uint32_t B = p == 0 ? bE : p == 1 ? bC : bD;
        // Five words of limits come first, so this is the fifth word of the first operation, which
        // holds A's address. For programme 0, 0x5002E000 + 1 + 448 is 0x5002E1C1, whose low 14
        // bits are 0x21C1.
        EXPECT_EQ(c.words[size_t(p)][5 + 4], uint16_t((B + 1 + 2 * 224) & 0x3FFF)) << "X = B + 1, programme " << p;
        EXPECT_EQ((c.words[size_t(p)][5 + 4] & 1u), 1u) << "an odd byte";
    }
    const Lists second = [] {
        return std::vector<Expect>{pFastSecond(bD, 112), pFastSecond(bE, 112), pFastSecond(bC, 112)};
    };
    const Written from0 = open_and_read(params(MODE_FAST_NSF, 0, 1, true, true), false, second, &console);
    const Written from1 = open_and_read(params(MODE_FAST_NSF, 1, 1, true, true), false, second, &console);
    EXPECT_EQ(from0.words, from1.words);
}

}  // namespace
