// The processor clock from the clock manager's registers.
#include <gtest/gtest.h>

#include <vector>

#include "base_image.h"
#include "board_fixture.h"
#include "hw_access.h"

namespace {

constexpr uint32_t kClkSrc = 0xAA008100, kCoreSel = 0xAA004100, kSysSel = 0xAA306110;
constexpr uint32_t kCoreStat = 0xAA004124, kCoreMN = 0xAA00412C, kCoreD = 0xAA00413C;
constexpr uint32_t kAudStat = 0xAA0041E4, kAudMN = 0xAA0041EC, kAudD = 0xAA0041F4;

// N sits in the low byte and M from bit 8 up. The clock divides by N + 1, so mn(7, 125) divides by
// 8.
uint32_t mn(uint32_t n, uint32_t m) { return n | m << 8; }

} // namespace

TEST(PlatformClock, CpuFrequencyFromClockRegisters) {
    struct Case {
        const char* what;
        uint32_t clkSrc, coreSel, sysSel;
        uint32_t coreStat, coreMN, coreD;
        uint32_t audStat, audMN, audD;
        uint32_t expected;
    };
    // Expected values follow input / (N + 1) * M * 2 / D, halved when bit 0 of coreSel is set.
    // First row: 38400000 / 8 = 4800000, times 125 times 2 is 1200000000, and over 6 gives
    // 200000000. In the N + 1 row, 13000000 / 3 is cut to 4333333 before multiplying; dividing
    // later would give 27956989.
    const std::vector<Case> cases = {
        {"core DPLL, 38.4 MHz", 0, 0, 7, 1, mn(7, 125), 6, 0, 0, 0, 200000000},
        {"core DPLL halved", 0, 1, 7, 1, mn(7, 125), 6, 0, 0, 0, 100000000},
        {"neither locked", 0, 0, 7, 0, mn(7, 125), 6, 0, mn(7, 125), 6, 0},
        {"neither locked, halved", 0, 1, 7, 0, mn(7, 125), 6, 0, mn(7, 125), 6, 0},
        {"audio DPLL, 26 MHz", 0, 0, 5, 0, mn(7, 125), 6, 1, mn(12, 300), 4, 300000000},
        {"core before audio", 0, 0, 1, 1, mn(0, 50), 2, 1, mn(12, 300), 4, 600000000},
        {"other bits ignored", 0, 0xFE, 0xF8 | 4, 0xFFFFFFFE | 1, 0xFFF80000 | mn(3, 250), 0xE0 | 8, 0, 0, 0,
         (19200000u / 4) * 250 * 2 / 8},
        {"divided by N + 1 first", 0, 0, 2, 1, mn(2, 100), 31, 0, 0, 0, 27956987u},
        {"index 0: no system clock", 0, 0, 0, 1, mn(7, 125), 6, 0, 0, 0, 0},
        {"output divider 0", 0, 0, 7, 1, mn(7, 125), 0, 0, 0, 0, 0},
    };
    base_image_test::AppBoard b;
    b.run([&] {
        // The rows share one board and registers keep their values, so each row writes all nine.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            hw_write32(kClkSrc, c.clkSrc);
            hw_write32(kCoreSel, c.coreSel);
            hw_write32(kSysSel, c.sysSel);
            hw_write32(kCoreStat, c.coreStat);
            hw_write32(kCoreMN, c.coreMN);
            hw_write32(kCoreD, c.coreD);
            hw_write32(kAudStat, c.audStat);
            hw_write32(kAudMN, c.audMN);
            hw_write32(kAudD, c.audD);
            // No row expects this value, so a result of 0 must really have been written.
            uint32_t freq = 0xBAD;
            EXPECT_EQ(Platform_getCpuFreq(&freq), 0);
            EXPECT_EQ(freq, c.expected);
        }
        // With the clock-source bit set nothing is computed: the clock stays
        // what it was (0 at load for cpuFreqHz).
        hw_write32(kClkSrc, 1);
        uint32_t freq = 0;
        EXPECT_EQ(Platform_getCpuFreq(&freq), 0);
        EXPECT_EQ(freq, 0u);
        // A second, nonzero start value shows that the 0 above was left alone, not stored.
        freq = 1234;
        EXPECT_EQ(Platform_getCpuFreq(&freq), 0);
        EXPECT_EQ(freq, 1234u);
        EXPECT_EQ(hw_get_status_field(nullptr), 1);
        uint8_t idx = 0;
        // Only the low three bits count: 0xFFFFFFFD ends in binary 101, hence index 5.
        hw_write32(kSysSel, 0xFFFFFFFD);
        EXPECT_EQ(hw_get_status_field(&idx), 0);
        EXPECT_EQ(idx, 5);
    });
}
