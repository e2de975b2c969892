// The ISP's register layers on the board's registers: the worked numbers
// of the window, ratio and clock computation and the edge cases of each
// block, judged against the register tables, as a table of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hw_access.h"
#include "isp_fixture.h"

namespace {

using isp_test::field;
using isp_test::Fixture;

// A row of a case table. got is a closure that runs later, inside the fixture's run; its result
// and want are 64-bit so that one row can check several values at once, packed into separate bit
// ranges: typically a status, a write count and a register field. An expected 0 in an upper range
// is therefore a check as well.
struct Case {
    const char* name;
    std::function<uint64_t()> got;
    uint64_t want;
};

class IspRegs : public Fixture {
protected:
    uint32_t peek(uint32_t a) { return bus().peek(a); }
    // All the closures are evaluated in one run, in table order, and compared afterwards.
    // Registers and static settings thus carry over from row to row, so a closure must set up
    // whatever its result depends on.
    void run_cases(const std::vector<Case>& cases) {
        std::vector<uint64_t> got;
        run([&] {
            for (const Case& c : cases) got.push_back(c.got());
        });
        // If the run ends before the last row, got is shorter than cases. The assertion then
        // prints the console and keeps the loop below from indexing past the end of got.
        ASSERT_EQ(got.size(), cases.size()) << console();
        for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].want) << cases[i].name;
    }
};

// Baseline request: a w x h input with 2 bytes per pixel, zoom 1.0 and a neutral clock scale.
// Channel A produces 640 x 360, while B keeps format 0 from the zero initialisation and so takes
// no part until a test gives it a format.
ISP_PIPE_REQUEST sensor_request(uint32_t w, uint32_t h) {
    ISP_PIPE_REQUEST r{};
    r.inPitch = 2 * w;
    r.inWidth = w;
    r.inHeight = h;
    // The zoom is fixed point with 16 fraction bits: 0x10000 is 1.0, and 0x20000 is 2.0, which
    // halves the cropped width.
    r.zoomH = r.zoomV = 0x10000;
    r.clockScale = 1000;
    r.aFormat = 2;
    r.aWidth = 640, r.aHeight = 360, r.aPitch = 640, r.aChromaPitch = 640;
    return r;
}

// The request is taken by value because the window computation writes into it; the caller's
// request stays usable for further rows. The state is cleared first so that the divider comes from
// this request alone.
uint32_t divider(ISP_PIPE_REQUEST r) {
    static ISP_PIPE_STATE p;
    p = ISP_PIPE_STATE{};
    EXPECT_EQ(iss_comp_resizer_windows(&p, &r), 0);
    return p.divider;
}

TEST_F(IspRegs, WindowRatioAndClockNumbers) {
    // Being static, these objects are shared by the [=] closures below rather than copied into
    // them. The ISP_PIPE_REQUEST locals further down are copied, so each row holds its own
    // request.
    static ISP_PIPE_STATE pipe;
    static ISP_SETTINGS s;
    // Returns just the set-up's status for a given A output width, which places the limit between
    // 5376 (0) and 5377 (1).
    auto setup = [](uint32_t aWidth) {
        pipe = ISP_PIPE_STATE{};
        s = ISP_SETTINGS{};
        ISP_PIPE_REQUEST r = sensor_request(1280, 720);
        r.aWidth = aWidth;
        r.settings = &s;
        return uint64_t(ISP_setupPipeline(&pipe, &r));
    };
    // Packs the horizontal ratio into bits 32 and up, the pre-reduction flag into bit 8 and the
    // step into the low bits. The ratio is in * 256 / out and the reduction factor is 2 << step.
    // For 4000 to 200 the ratio is 5120; on B, halving leaves 2000 pixels, still above 1168, so
    // step 1 divides by 4: 1000 pixels and ratio 1280. For 64 to 1280 the ratio is 12.8, cut to
    // 12, which A raises to 13.
    auto ratios = [](uint32_t in, uint32_t out, int b) {
        ISP_RSZ_CHANNEL ch{};
        ch.in.width = in, ch.in.height = 100, ch.outWidth = out, ch.outHeight = 100;
        RSZ_RATIOS r{};
        RSZ_computeRatios(&ch, b, &r);
        return (uint64_t(r.rh) << 32) | (uint64_t(r.prereduce) << 8) | r.stepH;
    };
    auto crop = [](uint32_t zoom, int what) {
        ISP_PIPE_REQUEST r = sensor_request(1280, 720);
        r.zoomH = r.zoomV = zoom;
        static ISP_PIPE_STATE p;
        p = ISP_PIPE_STATE{};
        iss_comp_resizer_windows(&p, &r);
        // The cropped width is read back from the request, where the computation leaves it, and
        // the position from the state. At zoom 2.0 the width is 1280 / 2 = 640 and the centred
        // start is (1280 - 640) / 2 = 320.
        return uint64_t(what == 0 ? r.inWidth : p.crop.x);
    };
    static uint8_t table[4096], scratch[0x10000];
    // The pipe state is cleared before the call, so an enable of 1 can come only from the set-up
    // taking over the settings' record. Just the horizontal zoom varies; the vertical one stays
    // 1.0. The limit is 8.0: 0x80000 keeps the shading, one step more turns it off.
    auto shading = [](uint32_t zoom) {
        static ISIF_SHADING_STATE sh;
        sh = ISIF_SHADING_STATE{};
        sh.enable = 1, sh.width = 1280, sh.height = 720, sh.hCode = 6, sh.vCode = 6, sh.pitch = 128;
        // Table addresses travel as 32-bit words, so the buffer has to lie in the low 4 GiB for
        // the cast to keep the whole address.
        sh.table = uint32_t(uintptr_t(table));
        pipe = ISP_PIPE_STATE{};
        s = ISP_SETTINGS{};
        s.isifMask = 1;
        s.shading = &sh;
        ISP_PIPE_REQUEST r = sensor_request(1280, 720);
        r.zoomH = zoom;
        r.settings = &s;
        r.shadingScratch = uint32_t(uintptr_t(scratch));
        ISP_setupPipeline(&pipe, &r);
        return uint64_t(pipe.shading.enable);
    };
    ISP_PIPE_REQUEST same = sensor_request(1280, 720);
    // For a 1280 x 720 frame the expected divider treats 1278 x 716 as the size of A's input, so
    // this output gives exactly 1.0, or 65536.
    same.aWidth = 1278, same.aHeight = 716;
    ISP_PIPE_REQUEST twice = same;
    // Doubling both directions gives four times the pixels: 65536 / 4 = 16384. With the clock
    // scale at 500 of 1000 this becomes 8192.
    twice.aWidth *= 2, twice.aHeight *= 2;
    ISP_PIPE_REQUEST halfScale = twice;
    halfScale.clockScale = 500;
    ISP_PIPE_REQUEST bOff = twice;
    // The B size is far larger than A's, so the divider would change if a format-0 channel were
    // counted.
    bOff.bFormat = 0, bOff.bWidth = 5000, bOff.bHeight = 5000;
    ISP_PIPE_REQUEST aOff = twice;
    // A keeps its doubled size here, which would give 16384 if the format did not exclude it. The
    // expected 65536 therefore shows that B alone decides.
    aOff.aFormat = 0, aOff.bFormat = 1, aOff.bWidth = 1280, aOff.bHeight = 720;
    run_cases({
        {"A output width 5376 accepted", [=] { return setup(5376); }, 0},
        {"A output width 5377 refused", [=] { return setup(5377); }, 1},
        {"ratio 5000: pre-reduction factor 2 (step 0), ratio 2500", [=] { return ratios(5000, 256, 0); },
         (2500ull << 32) | (1u << 8) | 0},
        {"output twenty times the input: 12 clamped to 13 on A", [=] { return ratios(64, 1280, 0); }, 13ull << 32},
        {"the same on B stays 12", [=] { return ratios(64, 1280, 1); }, 12ull << 32},
        {"B starts its horizontal search below 1168 pixels", [=] { return ratios(4000, 200, 1); },
         (uint64_t(4000 * 256 / 200 / 4) << 32) | (1u << 8) | 1},
        {"zoom 1.0 on 1280: cropW 1280", [=] { return crop(0x10000, 0); }, 1280},
        {"zoom 2.0: cropW 640", [=] { return crop(0x20000, 0); }, 640},
        {"zoom 2.0 centred: crop x 320", [=] { return crop(0x20000, 1); }, 320},
        {"A output equal to its input: divider 65536", [=] { return uint64_t(divider(same)); }, 65536},
        {"twice in both directions: 16384", [=] { return uint64_t(divider(twice)); }, 16384},
        {"clock scale 500 halves it", [=] { return uint64_t(divider(halfScale)); }, 8192},
        {"a format-0 channel takes no part", [=] { return uint64_t(divider(bOff)); }, 16384},
        {"A off: B alone sets the divider", [=] { return uint64_t(divider(aOff)); }, 65536},
        {"horizontal zoom 0x80001 disables shading", [=] { return shading(0x80001); }, 0},
        {"0x80000 keeps it", [=] { return shading(0x80000); }, 1},
    });
}

// The settings' two resizer records: channel A takes each only when its
// mask bit is set, channel B takes both whatever the mask, a missing record
// is not programmed, and the set-up consumes the mask.
TEST_F(IspRegs, ResizerRecordsFollowTheMask) {
    static ISP_PIPE_STATE pipe;
    static ISP_SETTINGS s;
    // The two records differ in both bytes, so a swapped record or swapped bytes would show. In
    // the register the first byte sits above six bits of the second: 0x2A and 0x15 give 0xA95,
    // 0x11 and 0x3F give 0x47F.
    static const uint8_t first[2] = {0x2A, 0x15}, second[2] = {0x11, 0x3F};
    const uint32_t firstBits = (0x2Au << 6) | 0x15u, secondBits = (0x11u << 6) | 0x3Fu;
    // A 12-bit field cannot take this value, so it cannot be confused with a register that was
    // written as 0.
    constexpr uint64_t kNone = 0xFFFFFFFFull;
    // What the set-up leaves in one channel register's bits 11:0 (kNone:
    // not written), with the set-up's status and the mask after it.
    auto setup = [this](uint16_t mask, bool records, uint32_t reg) {
        pipe = ISP_PIPE_STATE{};
        s = ISP_SETTINGS{};
        s.rszMask = mask;
        // Without records the pointers stay null while the mask may still ask for them, which is
        // how the null check is reached.
        if (records) s.rsz[0] = first, s.rsz[1] = second;
        ISP_PIPE_REQUEST r = sensor_request(1280, 720);
        // Channel B gets a format so that the set-up programs it too; with format 0 its rows would
        // say nothing about the mask.
        r.bFormat = 1, r.bWidth = 320, r.bHeight = 240, r.bPitch = 640, r.bChromaPitch = 640;
        r.settings = &s;
        // The log position is taken right before the call, so the image holds only what this
        // set-up wrote and not what an earlier row left in the same register.
        const size_t from = log_size();
        const int32_t st = ISP_setupPipeline(&pipe, &r);
        auto img = image(from);
        const uint64_t bits = img.count(reg) ? field(img[reg], 11, 0) : kNone;
        // Status goes to bits 40 and up, the remaining mask to bits 32 and up. No expected value
        // has bits there, so every row also checks that the set-up succeeded and left the mask at
        // 0.
        return (uint64_t(st) << 40) | (uint64_t(s.rszMask) << 32) | bits;
    };
    const uint32_t A40 = RSZ_A_BASE + 0x40, A2C = RSZ_A_BASE + 0x2C, B40 = RSZ_B_BASE + 0x40, B2C = RSZ_B_BASE + 0x2C;
    run_cases({
        {"mask 0: A leaves its first record's register", [=] { return setup(0, true, A40); }, kNone},
        {"mask 0: A leaves its second record's register", [=] { return setup(0, true, A2C); }, kNone},
        {"mask 0: B takes the first record", [=] { return setup(0, true, B40); }, firstBits},
        {"mask 0: B takes the second record", [=] { return setup(0, true, B2C); }, secondBits},
        {"mask 1: A takes the first record", [=] { return setup(1, true, A40); }, firstBits},
        {"mask 1: A leaves the second", [=] { return setup(1, true, A2C); }, kNone},
        {"mask 2: A takes the second record, mask consumed", [=] { return setup(2, true, A2C); }, secondBits},
        {"mask 3 without records: A programs no record", [=] { return setup(3, false, A40); }, kNone},
        {"mask 3 without records: B programs no record", [=] { return setup(3, false, B2C); }, kNone},
    });
}

TEST_F(IspRegs, H3aCases) {
    static ISP_PIPE_STATE pipe;
    static H3A_PAXEL_SETTINGS pax;
    static H3A_IIR_SETTINGS iir;
    static H3A_FIR_SETTINGS fir;
    static H3A_AF_SETTINGS af;
    static H3A_COMMON_SETTINGS common;
    static ISP_SETTINGS s;
    // Builds a fresh AF and common record around one paxel setting and programs it; the rows then
    // read the registers back. The interface ratio stays 0, for which the register is expected to
    // hold 16.
    auto af_settings = [](uint8_t width, uint8_t height, uint8_t order) {
        pax = H3A_PAXEL_SETTINGS{};
        pax.width = width, pax.height = height, pax.hzCount = 1, pax.vtCount = 1, pax.lineIncr = 2, pax.rowIncr = 2;
        // Filled by position, so the order must follow the struct's. Both filter pairs point to
        // the same IIR and the same FIR record.
        af = H3A_AF_SETTINGS{1, 0, 0, 0, 0, &pax, &iir, &iir, &fir, &fir, 0};
        common = H3A_COMMON_SETTINGS{};
        common.interfaceEnable = 1;
        s = ISP_SETTINGS{};
        s.h3aMask = 2 | 4;
        s.colourOrder = order;
        s.af = &af;
        s.common = &common;
        pipe = ISP_PIPE_STATE{};
        return H3A_config(&pipe, &s, 0x1000, 0x2000);
    };
    size_t mark = 0;
    auto mark_log = [&] { mark = log_size(); };
    // Gives the number of distinct registers written since the mark, with those outside the list
    // counted from bit 8 up. A result of 2 thus means exactly the two listed registers; repeated
    // writes to one register count once.
    auto only = [&](std::vector<uint32_t> regs) {
        auto img = image(mark);
        uint64_t extra = 0;
        for (auto& [a, v] : img) {
            (void)v;
            if (std::find(regs.begin(), regs.end(), a) == regs.end()) ++extra;
        }
        return (extra << 8) | img.size();
    };
    // With no change bits set, the status (from bit 16), the stray writes and the count are
    // checked together. A zero AE/AWB address drops the count from 2 to 1, since that address
    // register is then left alone.
    auto mask0 = [&](uint32_t aewb) {
        s = ISP_SETTINGS{};
        pipe = ISP_PIPE_STATE{};
        mark_log();
        uint64_t st = uint64_t(H3A_config(&pipe, &s, aewb, 0x2000)) << 16;
        return st | only({H3A_BASE + 0x5C, H3A_BASE + 0x18});
    };
    // The paxel fields hold half the size less one: 2 gives 2 / 2 - 1 = 0, and 5 gives 2 - 1 = 1
    // because the division drops the remainder. In the last row the state bits are gathered into a
    // 4-bit result: register bit 16 becomes bit 0 and bit 15 becomes bit 3, hence 1 | 8.
    run_cases({
        {"change mask 0: the two buffer addresses only", [=] { return mask0(0x1000); }, 2},
        {"even with a zero AE/AWB address (the AF one alone, 0)", [=] { return mask0(0); }, 1},
        {"paxel width and height 2: fields 0",
         [=] { af_settings(2, 2, 0); return uint64_t(hw_read32(H3A_BASE + 0x08)); }, 0},
        {"an odd width rounds down: 5 gives 1",
         [=] { af_settings(5, 2, 0); return uint64_t(field(hw_read32(H3A_BASE + 0x08), 22, 16)); }, 1},
        {"colour order 2: rgbPos 0", [=] { af_settings(2, 2, 2); return uint64_t(field(hw_read32(H3A_BASE + 0x04), 13, 11)); }, 0},
        {"colour order 1: rgbPos 2", [=] { af_settings(2, 2, 1); return uint64_t(field(hw_read32(H3A_BASE + 0x04), 13, 11)); }, 2},
        {"interface ratio 0, enable 1: 0x54 bits 6:0 16, bit 9 0, bit 8 1",
         [=] { af_settings(2, 2, 0); return uint64_t(hw_read32(IPIPEIF_BASE + 0x54) & 0x37Fu); }, 16u | (1u << 8)},
        {"process 1 after 0: both enables 0",
         [=] { H3A_enableAewb(1); H3A_disableBoth(); return uint64_t(hw_read32(H3A_BASE + 0x04) & 0x10001u); }, 0},
        {"query 4 bits: AE/AWB enable, bit 18, AF enable, bit 15",
         [this] { isp_model().h3a.set(0x04, (1u << 16) | (1u << 15)); return uint64_t(H3A_stateBits()); }, 1u | 8u},
    });
}

TEST_F(IspRegs, IpipeCases) {
    static int16_t gammaTable[2 * 512];
    static IPIPE_GAMMA_SETTINGS gamma;
    static ISP_SETTINGS s;
    static ISP_PIPE_STATE pipe;
    static IPIPE_HIST_REGION regions[4];
    static uint8_t four[4];
    static IPIPE_HIST_SETTINGS hist;
    static uint32_t table768[768];
    static IPIPE_TABLE768_SETTINGS t768;
    static IPIPE_STAGE34_SETTINGS s34{5, 1, 0, 7, 9};
    static int16_t coeffs[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, offs[3] = {10, 11, 12};
    static IPIPE_RGB2YUV_SETTINGS yuv{1, 2, coeffs, offs};
    static uint8_t histOut[1024];
    // Shared by reference among the helpers below. Each one that counts writes must set it just
    // before its call, or the writes of earlier rows are counted too.
    size_t mark = 0;
    // Counts distinct addresses in the half-open range from lo up to but not including hi, so the
    // words of a table are counted once each.
    auto tables_written = [&](uint32_t lo, uint32_t hi) {
        uint64_t n = 0;
        for (auto& [a, v] : image(mark)) {
            (void)v;
            if (a >= lo && a < hi) ++n;
        }
        return n;
    };
    // Combines the number of gamma words written with the two-bit size field. Code 1 loads 128
    // words into each of three tables, 384 in all. Code 4 does not fit in two bits, so the field
    // reads 0, and no table word is written.
    auto gamma_code = [&](uint8_t code) {
        gamma = IPIPE_GAMMA_SETTINGS{code, 1, 0, 1, 0, gammaTable, gammaTable, gammaTable};
        s = ISP_SETTINGS{};
        s.ipipeMask = 1u << 5;
        s.gamma = &gamma;
        mark = log_size();
        IPIPE_apply(&pipe, &s);
        return (tables_written(0x5001A800, 0x5001C000) << 8) | field(hw_read32(IPIPE_BASE + 0x25C), 6, 5);
    };
    auto hist_alone = [&] {
        hist = IPIPE_HIST_SETTINGS{1, 0, 0, 0, 3, 0, 0, 0, regions, 0, 0, four};
        s = ISP_SETTINGS{};
        s.ipipeMask = 1u << 11;
        s.histogram = &hist;
        // Address 8 is not null, so a null check alone would let the stage follow it; the clear
        // mask bit is what has to keep it unread.
        s.whiteBalance = reinterpret_cast<IPIPE_WB_SETTINGS*>(8);   // must not be touched
        mark = log_size();
        int32_t st = IPIPE_apply(&pipe, &s);
        uint64_t outside = 0;
        for (auto& [a, v] : image(mark)) {
            (void)v;
            // Both ends of the histogram's register block are included. Its gate register lies
            // outside the block and is excused separately; any other address counts as a stray
            // write.
            if (a < IPIPE_BASE + 0x39C || a > IPIPE_BASE + 0x3FC) {
                if (a != IPIPE_BASE + 0x2C) ++outside;   // its gate
            }
        }
        return (uint64_t(st) << 32) | (outside << 16) | s.ipipeMask;
    };
    auto null_stops_later = [&] {
        s = ISP_SETTINGS{};
        // The order of the stages is not that of rising bit numbers: bit 19 comes before 13 and 8.
        // The expected result is status 1, with register 0x34 written by the stage ahead of the
        // null record and 0x298 untouched by the one after it.
        s.ipipeMask = (1u << 19) | (1u << 13) | (1u << 8);   // order 1, 6 (NULL), 12
        s.stage34 = &s34;
        s.rgb2yuv = &yuv;
        mark = log_size();
        int32_t st = IPIPE_apply(&pipe, &s);
        return (uint64_t(st) << 16) | (uint64_t(written(IPIPE_BASE + 0x34, mark)) << 8) |
               uint64_t(written(IPIPE_BASE + 0x298, mark));
    };
    auto hist_read = [&](uint8_t bank) {
        // Each word of the histogram memory holds its own index, so the first and last copied bins
        // reveal which part was read. Bank 1 starts at word 256 and gives 0xA0100 to 0xA01FF.
        for (uint32_t i = 0; i < 512; ++i) bus().preset(0x50012000u + 4 * i, 0xA0000 + i);
        hw_write32(IPIPE_BASE + 0x3A8, 3u << 12);
        hw_write32(IPIPE_BASE + 0x3EC, 0);
        uint32_t bins = IPIPE_readHistogram(histOut, 0, bank);
        uint32_t first, last;
        memcpy(&first, histOut, 4);
        // 256 bins of 4 bytes fill the 1024-byte buffer, so the last bin is at byte 1020.
        memcpy(&last, histOut + 1020, 4);
        return (uint64_t(bins) << 40) | (uint64_t(first & 0xFFFFF) << 20) | (last & 0xFFFFF);
    };
    auto boxcar_unaligned = [&] {
        // 0x80000028 leaves a remainder of 8 when divided by 32. The refusal must come before any
        // register write, which the count over the whole IPIPE block confirms.
        IPIPE_BOXCAR_SETTINGS bx{1, 1, 1, 1, 0x80000020u + 8};
        mark = log_size();
        int32_t st = IPIPE_setBoxcar(&bx);
        return (uint64_t(st) << 8) | tables_written(IPIPE_BASE, IPIPE_BASE + 0x400);
    };
    auto banks = [&](uint32_t i) {
        for (uint32_t k = 0; k < 768; ++k) table768[k] = 0x7000000 + k;
        t768 = IPIPE_TABLE768_SETTINGS{1, table768};
        s = ISP_SETTINGS{};
        s.ipipeMask = 1u << 17;
        s.table768 = &t768;
        IPIPE_apply(&pipe, &s);
        // Entries are dealt out over four banks 0x400 bytes apart: entry i goes to bank i % 4 at
        // index i / 4. Entry 5 lands in bank 1 at index 1, address 0x50019C04; entry 767 lands in
        // bank 3 at index 191.
        return uint64_t(hw_read32(0x50019800u + 4 * (i / 4) + 0x400 * (i % 4)));
    };
    run_cases({
        {"gamma size code 4: control bits, no table", [=] { return gamma_code(4); }, 0},
        {"gamma size code 1: 128 words in each of three tables", [=] { return gamma_code(1); }, (384u << 8) | 1},
        {"mask bit 11 alone: the histogram only, mask 0 afterwards", hist_alone, 0},
        {"a NULL record stops the later stages in table order", null_stops_later, (1u << 16) | (1u << 8) | 0},
        {"bin code 3, bank 0: 256 bins from word 0", [=] { return hist_read(0); },
         (256ull << 40) | (0xA0000ull << 20) | 0xA00FF},
        {"bank 1: from word 256", [=] { return hist_read(1); }, (256ull << 40) | (0xA0100ull << 20) | 0xA01FF},
        {"boxcar address not a multiple of 32: refused, nothing written", boxcar_unaligned, 1u << 8},
        {"768-word table: entry 0 in bank 0", [=] { return banks(0); }, 0x7000000},
        {"entry 5 in bank 1 at index 1", [=] { return banks(5); }, 0x7000005},
        {"entry 767 in bank 3 at index 191", [=] { return banks(767); }, 0x7000000 + 767},
    });
}

TEST_F(IspRegs, IsifCases) {
    static ISIF_DEFECT_ENTRY entries[8];
    static ISIF_DEFECT_SETTINGS def;
    static ISIF_GAINS_SETTINGS gains;
    static uint8_t table[8 * 64], scratch[0x10000 + 8 * 64];
    static ISIF_SHADING_STATE st, set;
    static ISP_SHADING_COMPANION comp;
    size_t mark = 0;
    // Programs the first n of eight distinct entries and reports the number of commits with the
    // last pair written. A full list of 8 gives 2 + 8 = 10 commits and ends on 107, 207. A list of
    // 3 gives 2 + 3 + 1 = 6, as a terminator pair of 0 and 0xFFFF follows.
    auto defects = [&](uint8_t n) {
        for (uint8_t i = 0; i < 8; ++i) entries[i] = ISIF_DEFECT_ENTRY{uint16_t(100 + i), uint16_t(200 + i), 1, 2, 3};
        def = ISIF_DEFECT_SETTINGS{1, 0, 0, 0, 0, n, entries};
        ISIF_APPLY a{};
        a.mask = 1u << 3;
        a.defects = &def;
        mark = log_size();
        ISIF_apply(&a);
        uint64_t commits = 0;
        uint32_t last98 = 0, last9C = 0;
        for (auto& w : bus().logged_writes()) (void)w;
        auto log = bus().logged_writes();
        // The raw log is walked here because the same registers are written once per entry; an
        // image keeps one value per address and would lose the count.
        for (size_t i = mark; i < log.size(); ++i) {
            if (log[i].addr == ISIF_BASE + 0x94) ++commits;   // two set-ups, then one per entry
            if (log[i].addr == ISIF_BASE + 0x98) last98 = log[i].value;
            if (log[i].addr == ISIF_BASE + 0x9C) last9C = log[i].value;
        }
        return (commits << 40) | (uint64_t(last98) << 20) | last9C;
    };
    auto gains_bits = [&] {
        gains = ISIF_GAINS_SETTINGS{0x3F, 1, 2, 3, 4, 5};
        ISIF_APPLY a{};
        a.mask = 1u << 11;
        a.gains = &gains;
        ISIF_apply(&a);
        // The read mask also covers bit 11, which none of the six gain enables maps to, so the
        // expected 0x7700 checks that this gap stays 0.
        return uint64_t(hw_read32(ISIF_BASE + 0x80) & 0x7F00u);
    };
    auto refused_address = [&] {
        mark = log_size();
        int32_t r = ISIF_setOutputAddress(0x80001010u);
        // Any write, even one that repeats a register's present value, raises the low part; the
        // expected 1 << 8 means status 1 and no write at all.
        return (uint64_t(r) << 8) | (log_size() - mark);
    };
    auto crop70 = [&](int what) {
        // Each byte holds its own offset modulo 256, so the first byte of the copy tells where in
        // the table's first row it was taken from.
        for (uint32_t i = 0; i < sizeof table; ++i) table[i] = uint8_t(i);
        set = ISIF_SHADING_STATE{};
        // Horizontal code 5 stands for 32-pixel paxels. A crop at x 70 skips 70 / 32 = 2 whole
        // paxels and starts 6 pixels into the third, which gives initial x 6 and 2 * 4 = 8 bytes
        // into the row.
        set.enable = 1, set.width = 256, set.height = 256, set.hCode = 5, set.vCode = 7, set.pitch = 64;
        set.table = uint32_t(uintptr_t(table));
        ISS_WINDOW crop{70, 300, 0, 300, 600, 100, 100};
        comp = ISP_SHADING_COMPANION{};
        ISIF_shadingPrepare(uint32_t(uintptr_t(scratch)), &st, &set, &crop, &comp, 1);
        if (what == 0) return uint64_t(st.initX);
        // The copy starts 4 x column offset bytes into the row.
        const uint8_t* t = reinterpret_cast<const uint8_t*>(uintptr_t(st.table));
        return uint64_t(t[0]);
    };
    run_cases({
        {"a defect list of 8: no terminator", [=] { return defects(8); }, (10ull << 40) | (107ull << 20) | 207},
        {"one of 3: three entries and {0, 0xFFFF}", [=] { return defects(3); }, (6ull << 40) | (0ull << 20) | 0xFFFF},
        {"gains 0x3F: 0x80 bits 14, 13, 12, 10, 9, 8", gains_bits, 0x7700},
        {"output address 0x80001010: refused, nothing written", refused_address, 1u << 8},
        {"shading code 6: 64 pixels", [] { return uint64_t(ISIF_paxelPixels(6)); }, 64},
        {"shading code 2: 64 pixels", [] { return uint64_t(ISIF_paxelPixels(2)); }, 64},
        {"crop x 70, 32-pixel paxels: initial x 6", [=] { return crop70(0); }, 6},
        {"and column offset 2 (8 bytes into the row)", [=] { return crop70(1); }, 8},
    });
}

// A shading table with fewer rows than the crop needs: only its rows are
// read (AddressSanitizer watches the exact-size table), the last one is
// repeated below them.
TEST_F(IspRegs, ShadingCopyStaysInsideTheTable) {
    // Filled inside the run and judged after it: the scratch buffer that holds the copy is gone
    // once the closure returns.
    std::vector<uint8_t> rowsSeen;
    run([&] {
        const uint32_t pitch = 32, rows = 3;   // 3 rows of 128-pixel paxels: 384 lines
        auto* table = static_cast<uint8_t*>(malloc(pitch * rows));
        // Every row is filled with its own value, 0x10 and up, so one byte of a copied row
        // identifies its source row.
        for (uint32_t r = 0; r < rows; ++r) memset(table + r * pitch, int(0x10 + r), pitch);
        std::vector<uint8_t> scratch(0x10000 + 8 * pitch);
        ISIF_SHADING_STATE set{}, st{};
        set.enable = 1, set.width = 384, set.height = 384, set.hCode = 7, set.vCode = 7, set.pitch = uint16_t(pitch);
        set.table = uint32_t(uintptr_t(table));
        // The crop starts in the second paxel row and needs three rows.
        ISS_WINDOW crop{0, 384, 130, 384, 768, 300, 300};
        ISP_SHADING_COMPANION comp{};
        ISIF_shadingPrepare(uint32_t(uintptr_t(scratch.data())), &st, &set, &crop, &comp, 1);
        const uint8_t* t = reinterpret_cast<const uint8_t*>(uintptr_t(st.table));
        for (uint32_t r = 0; r < 4; ++r) rowsSeen.push_back(t[r * pitch]);
        free(table);
    });
    EXPECT_EQ(rowsSeen, (std::vector<uint8_t>{0x11, 0x12, 0x12, 0x12})) << console();
}

TEST_F(IspRegs, FrameControlCases) {
    static ISP_PIPE_STATE p;
    // Counts distinct registers written in the receiver's 0x400-byte block since the given log
    // position.
    auto rx_writes = [&](size_t mark) {
        uint64_t n = 0;
        for (auto& [a, v] : image(mark)) {
            (void)v;
            if (a >= ISS_RX_BASE && a < ISS_RX_BASE + 0x400) ++n;
        }
        return n;
    };
    auto kind7_zero = [&] {
        p = ISP_PIPE_STATE{};
        // The last word is the count. With 0 there, the expected result is status 0 and no write
        // to the receiver block.
        uint32_t arg[4] = {0x80000000u, 64, 64, 0};
        size_t mark = log_size();
        int32_t st = ISP_process(&p, 7, arg);
        return (uint64_t(st) << 8) | rx_writes(mark);
    };
    auto kind3_b_off = [&] {
        p = ISP_PIPE_STATE{};
        p.a.format = 2, p.a.outHeight = 360, p.a.lumaPitch = 640, p.a.chromaPitch = 640;
        p.k = 2;
        // Five addresses are non-zero here although B's format is 0, so B's registers must stay
        // untouched because of the format and not for lack of an address.
        ISP_FRAME_REQUEST f{0x80000000u, 0x80100000u, 0x80200000u, 0x80300000u, 0x80400000u, 0, 0};
        size_t mark = log_size();
        ISP_process(&p, 3, &f);
        uint64_t bTouched = 0;
        for (auto& [a, v] : image(mark)) {
            (void)v;
            if (a >= RSZ_B_BASE && a < RSZ_B_BASE + 0x90) ++bTouched;
        }
        return bTouched;
    };
    auto read_source = [&] {
        p = ISP_PIPE_STATE{};
        p.a.format = 2;
        p.k = 2;
        // The byte offset into the line is x * k = 33 * 2 = 66, which the source register holds
        // rounded down to 64. With y at 0 the pitch adds nothing, and subtracting the source base
        // leaves the offset alone.
        p.crop.x = 33, p.crop.y = 0, p.crop.pitch = 2560;
        ISP_FRAME_REQUEST f{0x80000000u, 0x80100000u, 0, 0, 0, 0, 0};
        ISP_process(&p, 3, &f);
        return uint64_t(hw_read32(ISS_RX_BASE + 0x1E0) - 0x80000000u);
    };
    run_cases({
        {"kind 7 with count 0: receiver block untouched", kind7_zero, 0},
        {"kind 3 with B format 0: nothing of B written", kind3_b_off, 0},
        {"read source from crop x 33 with k 2: 66 rounds down to 64", read_source, 64},
    });
}

}  // namespace
