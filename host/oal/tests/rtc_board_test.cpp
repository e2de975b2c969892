// The real-time clock on the board's companion-chip model: the chip's clock
// is set only on a clean boot, the user's time is kept as a difference in
// the chip's scratch registers, and it survives a reboot of the MPU.
#include <gtest/gtest.h>

#include <memory>

#include "oal_board.h"
#include "soc/companion_chip.h"

namespace {

struct SysTime {
    uint16_t year, month, dow, day, hour, minute, second, ms;
};

// Days since 1970-01-01 of a Gregorian date, and back (the board's time_t
// is 32 bits wide: these dates lie beyond it).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = unsigned(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

int64_t seconds(const SysTime& t) {
    return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

SysTime from_seconds(int64_t s) {
    int64_t z = s / 86400 + 719468, rest = s % 86400;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = unsigned(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    int64_t y = int64_t(yoe) + era * 400 + (m <= 2);
    return SysTime{uint16_t(y), uint16_t(m), 0, uint16_t(d), uint16_t(rest / 3600), uint16_t(rest / 60 % 60),
                   uint16_t(rest % 60), 0};
}

// The writes to chip registers [lo, hi] of slave 0x48, in order.
std::vector<std::pair<uint32_t, uint8_t>> writes(sim::CompanionChip& chip, uint32_t lo, uint32_t hi) {
    std::vector<std::pair<uint32_t, uint8_t>> v;
    for (auto& w : chip.writes())
        if (w.first >= 0x480000 + lo && w.first <= 0x480000 + hi) v.push_back(w);
    return v;
}

TEST(OalRtc, CleanBootResetsTheChipsClockAndScratch) {
    OalBoard b({{"oal.args.deviceId", "1"}, {"oal.args.cleanBoot", "1"}});
    auto& chip = b.board.companion();
    using W = std::vector<std::pair<uint32_t, uint8_t>>;
    EXPECT_EQ(writes(chip, 0x00, 0x11),
              (W{{0x480011, 0xC0}, {0x480005, 0x12}, {0x480004, 0x01}, {0x480003, 0x01}, {0x480002, 0x00},
                 {0x480001, 0x00}, {0x480000, 0x00}, {0x480010, 0x01}}));
    EXPECT_EQ(writes(chip, 0x17, 0x1E).size(), 8u);
    for (uint32_t r = 0x17; r <= 0x1E; ++r) EXPECT_EQ(chip.reg(0x480000 + r), 0) << r;
    EXPECT_EQ(chip.reg(0x480011) & 0xC0, 0);
    EXPECT_NE(b.console().find(" OALIoCtlHalInitRTC():  Clean boot, reset date time\r\n"), std::string::npos);
    SysTime t{};
    EXPECT_TRUE(b.h.oem()->rtc_get(&t));
    EXPECT_EQ(t.year, 2012);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
}

TEST(OalRtc, TimeReadsTheDefaultBeforeInitialisation) {
    SysTime t{1, 2, 3, 4, 5, 6, 7, 8};
    BOOL set = TRUE;
    OalBoard b({}, [&](wince::KernelHarness& h) {
        h.oem()->rtc_get(&t);
        SysTime s{2030, 1, 0, 1, 0, 0, 0, 0};
        set = h.oem()->rtc_set(&s);
    });
    EXPECT_EQ(seconds(t), seconds({2000, 1, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(t.ms, 0);
    EXPECT_EQ(t.dow, 0);
    EXPECT_FALSE(set);
}

// One board; the MPU boots the layer, and boots it again.
struct RebootBoard {
    sim::Board board;
    sim::ActiveScope scope{board.clock(), "test"};
    std::unique_ptr<wince::Kernel> k;
    std::unique_ptr<wince::KernelHarness> h;
    void boot(bool clean) {
        // A running layer reboots first (IOCTL_HAL_REBOOT ends its run).
        if (h) h->io_control(0x101003C, nullptr, 0, nullptr, 0, nullptr);
        h.reset();
        k.reset();
        board.set_option("oal.args.deviceId", "1");
        board.set_option("oal.args.cleanBoot", clean ? "1" : "0");
        k = std::make_unique<wince::Kernel>(board.clock());
        h = std::make_unique<wince::KernelHarness>(*k, board);
        std::string err;
        ASSERT_TRUE(h->boot(OAL_MODULE, &err)) << err;
        board.run_until([&] { return h->booted(); }, board.clock().now_ns() + 10 * sim::kNsPerMs);
    }
    void run_ms(uint64_t ms) { board.run_until([] { return false; }, board.clock().now_ns() + ms * sim::kNsPerMs); }
};

TEST(OalRtc, SetTimeSurvivesRebootWithoutTouchingTheChipsClock) {
    RebootBoard r;
    r.boot(true);
    auto& chip = r.board.companion();
    r.run_ms(1500);
    SysTime set{2030, 6, 0, 1, 12, 0, 0, 999};   // the milliseconds are ignored
    ASSERT_TRUE(r.h->oem()->rtc_set(&set));
    uint64_t t0 = r.board.clock().now_ns();
    SysTime now{};
    r.h->oem()->rtc_get(&now);
    EXPECT_EQ(seconds(now), seconds(set));
    EXPECT_LT(now.ms, 100);
    chip.clear_writes();
    r.run_ms(2000);
    r.boot(false);
    r.run_ms(3000);
    r.h->oem()->rtc_get(&now);
    int64_t elapsed = int64_t((r.board.clock().now_ns() - t0) / sim::kNsPerMs / 1000);
    EXPECT_GE(seconds(now), seconds(set) + elapsed - 1);
    EXPECT_LE(seconds(now), seconds(set) + elapsed + 1);
    EXPECT_EQ(now.year, 2030);
    EXPECT_TRUE(writes(chip, 0x00, 0x05).empty()) << "the chip's time was written again";
    EXPECT_TRUE(writes(chip, 0x17, 0x1E).empty());
}

TEST(OalRtc, AlarmsInThePastAndBeyond2099) {
    OalBoard b({{"oal.args.deviceId", "1"}, {"oal.args.cleanBoot", "1"}});
    auto& chip = b.board.companion();
    using W = std::vector<std::pair<uint32_t, uint8_t>>;
    chip.clear_writes();
    SysTime past{2011, 3, 0, 4, 5, 6, 7, 0};
    EXPECT_FALSE(b.h.oem()->rtc_alarm(&past));
    EXPECT_EQ(writes(chip, 0x08, 0x0D),
              (W{{0x48000D, 0x11}, {0x48000C, 0x03}, {0x48000B, 0x04}, {0x48000A, 0x05}, {0x480009, 0x06},
                 {0x480008, 0x07}}));
    // The user's time runs 95 years ahead of the chip's: an alarm in 2107
    // is 2107 - 95 = 2012 in chip time; one in 2196 is 2101, stored as 99.
    SysTime ahead{2107, 1, 0, 1, 0, 0, 0, 0};
    ASSERT_TRUE(b.h.oem()->rtc_set(&ahead));
    chip.clear_writes();
    SysTime far{2196, 7, 0, 1, 0, 0, 0, 0};
    EXPECT_TRUE(b.h.oem()->rtc_alarm(&far));
    auto w = writes(chip, 0x08, 0x0D);
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[0], (std::pair<uint32_t, uint8_t>{0x48000D, 0x99}));
    // A near alarm that fires: status bit 6, cleared by the next request.
    SysTime soon{};
    b.h.oem()->rtc_get(&soon);
    SysTime alarm = from_seconds(seconds(soon) + 2);
    EXPECT_TRUE(b.h.oem()->rtc_alarm(&alarm));
    b.run_ms(3000);
    uint8_t st = 0;
    chip.read_reg(0x480011, &st);
    EXPECT_EQ(st & 0x40, 0x40);
    alarm = from_seconds(seconds(alarm) + 300);
    chip.clear_writes();
    EXPECT_TRUE(b.h.oem()->rtc_alarm(&alarm));
    EXPECT_EQ(writes(chip, 0x11, 0x11), (W{{0x480011, 0x40}}));
    EXPECT_NE(b.console().find("+OEMSetAlarmTime Alarm set. resetting\r\n"), std::string::npos);
}

TEST(OalRtc, AlarmIoControlSignalsSysIntr13) {
    OalBoard b({{"oal.args.deviceId", "1"}});
    // The kernel's own alarm event: the harness records the signal.
    b.h.clear_log();
    DWORD ret = 0;
    EXPECT_TRUE(b.ioctl(0x1011000, nullptr, 0, nullptr, 0, &ret));
    EXPECT_EQ(b.log_index("sysintr 13"), b.h.log().size());
    EXPECT_TRUE(b.ioctl(0x1011004, nullptr, 0, nullptr, 0, &ret));
    EXPECT_LT(b.log_index("sysintr 13"), b.h.log().size());
}

}  // namespace
