// The keypad backlight driver on the companion chip's model: the named
// event switches the backlight on, five seconds of board time switch it
// off again, and the power states keep it off.
#include <gtest/gtest.h>

#include "driver_board.h"
#include "soc/companion_chip.h"

namespace {

using sim::kNsPerMs;
using Writes = std::vector<std::pair<uint32_t, uint8_t>>;
const Writes kOn = {{0x4900BA, 0x01}, {0x4900BB, 0x7F}, {0x490092, 0x06}};
const Writes kOff = {{0x4900BA, 0x00}, {0x4900BB, 0x00}, {0x490092, 0x05}, {0x490092, 0x00}};

// The main board's keys of "KPW1:" and the backlight driver, as they are.
const char kRegistry[] = "";

struct LtgBoard : DriverBoard {
    sim::CompanionChip& chip = board.companion();
    HANDLE event = nullptr, ltg = INVALID_HANDLE_VALUE, dev = nullptr;
    size_t at_load = 0;   // the companion chip's writes before the driver loaded (the kernel's own)
    // `signal_first`: the event is set before the driver loads.
    explicit LtgBoard(bool with_event = true, bool signal_first = false) : DriverBoard(kRegistry) {
        EXPECT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\KPW", nullptr, 0, nullptr), nullptr);
        if (with_event) event = CreateEventW(nullptr, FALSE, FALSE, u"BklOnOffEvent");
        if (signal_first) SetEvent(event);
        at_load = chip.writes().size();
        dev = ActivateDeviceEx(u"Drivers\\BuiltIn\\LTG", nullptr, 0, nullptr);
        if (dev) ltg = open(u"LTG1:");
        run_ms(1);
    }
    ~LtgBoard() {
        if (ltg != INVALID_HANDLE_VALUE) CloseHandle(ltg);
        if (dev) DeactivateDevice(dev);
        if (event) CloseHandle(event);
    }
    Writes since(size_t from) { return Writes(chip.writes().begin() + long(from), chip.writes().end()); }
    BOOL power(DWORD code, DWORD* state, DWORD out_n = 4) {
        DWORD ret = 0;
        return DeviceIoControl(ltg, code, nullptr, 0, state, out_n, &ret, nullptr);
    }
    BOOL set(DWORD state) { return power(IOCTL_POWER_SET, &state); }
    DWORD get() {
        DWORD s = 99;
        EXPECT_TRUE(power(IOCTL_POWER_GET, &s));
        return s;
    }
};

TEST(Backlight, SignalSwitchesOnAndFiveSecondsSwitchOff) {
    LtgBoard b;
    ASSERT_NE(b.ltg, INVALID_HANDLE_VALUE) << b.out();
    size_t from = b.chip.writes().size();
    SetEvent(b.event);
    b.run_ms(4999);
    EXPECT_EQ(b.since(from), kOn);
    b.run_ms(2);
    Writes both = kOn;
    both.insert(both.end(), kOff.begin(), kOff.end());
    EXPECT_EQ(b.since(from), both);
    // A second signal 3 s into the next on period restarts the 5 s: off
    // comes 8 s after the first.
    from = b.chip.writes().size();
    SetEvent(b.event);
    b.run_ms(3000);
    SetEvent(b.event);
    b.run_ms(4999);
    Writes twice = kOn;
    twice.insert(twice.end(), kOn.begin(), kOn.end());
    EXPECT_EQ(b.since(from), twice);
    b.run_ms(2);
    twice.insert(twice.end(), kOff.begin(), kOff.end());
    EXPECT_EQ(b.since(from), twice);
}

TEST(Backlight, PowerStatesGateTheSignal) {
    LtgBoard b;
    ASSERT_NE(b.ltg, INVALID_HANDLE_VALUE) << b.out();
    // D1: a signal changes nothing.
    EXPECT_TRUE(b.set(D1));
    size_t from = b.chip.writes().size();
    SetEvent(b.event);
    b.run_ms(6000);
    EXPECT_EQ(b.since(from), Writes{});
    // Back in D0 the signal works; D3 switches off at once.
    EXPECT_TRUE(b.set(D0));
    SetEvent(b.event);
    b.run_ms(100);
    EXPECT_EQ(b.since(from), kOn);
    from = b.chip.writes().size();
    DWORD st = D3, ret = 0;
    EXPECT_TRUE(DeviceIoControl(b.ltg, IOCTL_POWER_SET, nullptr, 0, &st, 4, &ret, nullptr));
    EXPECT_EQ(ret, 4u);
    EXPECT_EQ(b.since(from), kOff);
    EXPECT_EQ(b.get(), DWORD(D3));
    // Nothing switches it on again (the wait that was running ends in
    // another switch-off).
    b.run_ms(6000);
    for (auto& w : b.since(from)) EXPECT_TRUE(w.second == 0 || w == std::make_pair(uint32_t(0x490092), uint8_t(5)));
    // An unknown state is refused and the state kept.
    EXPECT_FALSE(b.set(7));
    EXPECT_TRUE(b.printed("WARN: BKL::SetPowerState: Invalid power state (7)\r\n"));
    EXPECT_TRUE(b.printed("LTG: Invalid state request D7 \r\n"));
    EXPECT_EQ(b.get(), DWORD(D3));
}

TEST(Backlight, CapabilitiesQueryAndBadContexts) {
    LtgBoard b;
    BYTE caps[48];
    std::memset(caps, 0xAA, sizeof caps);
    DWORD ret = 0;
    ASSERT_TRUE(DeviceIoControl(b.ltg, IOCTL_POWER_CAPABILITIES, nullptr, 0, caps, 48, &ret, nullptr));
    EXPECT_EQ(ret, 48u);
    EXPECT_EQ(caps[0], 0x19);
    for (int i = 1; i < 48; i++) EXPECT_EQ(caps[i], 0) << i;
    struct Case {
        DWORD code;
        DWORD state, out_n;
        BOOL want;
    } cases[] = {{IOCTL_POWER_CAPABILITIES, 0, 47, FALSE}, {IOCTL_POWER_QUERY, 4, 4, TRUE},
                 {IOCTL_POWER_QUERY, 5, 4, FALSE},         {IOCTL_POWER_SET, 0, 3, FALSE},
                 {IOCTL_POWER_GET, 0, 3, FALSE},           {0x321010, 0, 4, FALSE}};
    for (auto& c : cases) {
        DWORD s = c.state;
        EXPECT_EQ(b.power(c.code, &s, c.out_n), c.want) << std::hex << c.code;
    }
    // The wrong context.
    using Io = BOOL (*)(DWORD, DWORD, PBYTE, DWORD, PBYTE, DWORD, PDWORD);
    using De = BOOL (*)(DWORD);
    HMODULE m = LoadLibraryW(u"LTG.dll");
    DWORD bogus[4] = {};
    auto io = reinterpret_cast<Io>(GetProcAddressA(m, "LTG_IOControl"));
    auto de = reinterpret_cast<De>(GetProcAddressA(m, "LTG_Deinit"));
    EXPECT_FALSE(io(DWORD(uintptr_t(bogus)), IOCTL_POWER_GET, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_FALSE(de(DWORD(uintptr_t(bogus))));
    EXPECT_TRUE(b.printed("ERROR: LTG_IOControl: Incorrect context paramer\r\n"));
    EXPECT_TRUE(b.printed("ERROR: LTG_Deinit: Incorrect context paramer\r\n"));
    FreeLibrary(m);
}

// A signal pending when the driver loads is served through the client,
// which is open before the thread starts; without the event the driver
// does not load.
TEST(Backlight, PendingSignalAtLoadAndMissingEvent) {
    {
        LtgBoard b(true, true);
        ASSERT_NE(b.ltg, INVALID_HANDLE_VALUE) << b.out();
        EXPECT_EQ(b.since(b.at_load), kOn);
    }
    LtgBoard b(false);
    EXPECT_EQ(b.dev, nullptr);
    EXPECT_TRUE(b.printed("ERROR: LTG_Init: Failed to open BklOnOffEvent\r\n"));
}

} // namespace
