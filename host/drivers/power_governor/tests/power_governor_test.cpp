// The power policy manager driver, from the main board's key, on a board
// whose kernel runs the adaptation layer: its power codes, the policies it notifies and its wait
// for adaptive voltage to stop.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "oal_board.h"
#include "wince/devmgr.h"
#include "wince/pm.h"

namespace {

using sim::kNsPerMs;
constexpr DWORD kAvControl = 0x2BD0FA4, kAvStatus = 0x2BD0FAC;
constexpr DWORD kOn = 0x80010100, kOff = 0x80010010;

struct PpmBoard : OalBoard {
    std::vector<std::pair<std::u16string, DWORD>> notes;
    HANDLE ppm = INVALID_HANDLE_VALUE;
    // The policies named are there before the driver loads; `on_notify`
    // runs for each notification.
    explicit PpmBoard(std::vector<std::u16string> policies,
                      std::function<void(const std::u16string&, DWORD)> on_notify = nullptr) {
        EXPECT_TRUE(k.set_module_folder(MODULES_DIR));
        std::string err;
        // The main board's registry, whose bus child PPM is this driver.
        EXPECT_TRUE(k.load_registry_file(DRIVERS_REG, &err)) << err;
        wince::attach_board(k, &board);
        for (auto& p : policies)
            wince::pm_add_policy(p, [this, p, on_notify](DWORD code, LPVOID, DWORD) {
                notes.emplace_back(p, code);
                if (on_notify) on_notify(p, code);
                return TRUE;
            });
        EXPECT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\PlatformBus\\PPM", nullptr, 0, nullptr), nullptr);
        ppm = CreateFileW(u"PPM1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(ppm, INVALID_HANDLE_VALUE);
    }
    ~PpmBoard() {
        if (ppm != INVALID_HANDLE_VALUE) CloseHandle(ppm);
    }
    BOOL power(DWORD code, LONG state, void* out = nullptr) {
        DWORD ret = 0;
        return DeviceIoControl(ppm, code, nullptr, 0, out ? out : &state, 4, &ret, nullptr);
    }
    BOOL av(DWORD vdd, DWORD on) {
        DWORD in[2] = {vdd, on};
        return ioctl(kAvControl, in, 8, nullptr, 0, nullptr);
    }
    DWORD av_any() {
        DWORD any = 0;
        for (DWORD d = 0; d < 3; ++d) {
            DWORD v = 0;
            ioctl(kAvStatus, &d, 4, &v, 4, nullptr);
            any |= v;
        }
        return any;
    }
    uint64_t now() { return board.clock().now_ns(); }
    // Runs `fn` on a board thread `ms` of board time from now.
    std::unique_ptr<sim::BoardThread> later(uint64_t ms, std::function<void()> fn) {
        return std::make_unique<sim::BoardThread>(board.clock(), "later", [this, ms, fn] {
            sim::WaitQueue q(board.clock());
            q.block(now() + ms * kNsPerMs, "later");
            fn();
        });
    }
};

TEST(PowerGovernor, CapabilitiesQueryAndMissingPolicies) {
    PpmBoard b({});
    std::string con = b.k.debug_output();
    EXPECT_NE(con.find("PPM_Init: h_cpuldPolicy == NULL!!!\r\n"), std::string::npos);
    EXPECT_NE(con.find("PPM_Init: h_adaptvoltPolicy == NULL!!!\r\n"), std::string::npos);
    BYTE caps[48];
    std::memset(caps, 0xAA, sizeof caps);
    DWORD ret = 0;
    ASSERT_TRUE(DeviceIoControl(b.ppm, IOCTL_POWER_CAPABILITIES, nullptr, 0, caps, 48, &ret, nullptr));
    EXPECT_EQ(ret, 48u);
    EXPECT_EQ(caps[0], 0x19);
    for (int i = 1; i < 48; ++i) EXPECT_EQ(caps[i], 0) << i;
    EXPECT_FALSE(DeviceIoControl(b.ppm, IOCTL_POWER_CAPABILITIES, nullptr, 0, caps, 47, &ret, nullptr));
    struct Case {
        DWORD code;
        LONG state;
        BOOL want;
    } cases[] = {{IOCTL_POWER_QUERY, 5, FALSE}, {IOCTL_POWER_QUERY, 4, TRUE}, {IOCTL_POWER_QUERY, 0, TRUE},
                 {IOCTL_POWER_SET, 5, FALSE},   {IOCTL_POWER_SET, -1, FALSE}, {IOCTL_POWER_SET, 4, TRUE},
                 {IOCTL_POWER_GET, 0, TRUE},    {0x321010, 0, FALSE}};
    for (auto& c : cases) EXPECT_EQ(b.power(c.code, c.state), c.want) << std::hex << c.code << " " << c.state;
    // A state pointer the driver cannot read: refused, no fault.
    EXPECT_FALSE(b.power(IOCTL_POWER_SET, 0, reinterpret_cast<void*>(uintptr_t(16))));
}

TEST(PowerGovernor, OffStatesWaitForAdaptiveVoltageOnlyWithItsPolicy) {
    // "ADAPTVOLT" missing: D3 notifies "CPULD" and returns at once, with
    // adaptive voltage still on.
    {
        PpmBoard b({u"CPULD"});
        ASSERT_TRUE(b.av(0, 1));
        uint64_t t0 = b.now();
        EXPECT_TRUE(b.power(IOCTL_POWER_SET, 3));
        EXPECT_EQ(b.now(), t0);
        EXPECT_NE(b.av_any(), 0u);
        EXPECT_EQ(b.notes, (std::vector<std::pair<std::u16string, DWORD>>{{u"CPULD", kOff}}));
    }
    // Both open: D4 returns once adaptive voltage is off everywhere (the
    // policy stops it 5 ms later); D0 notifies both.
    std::unique_ptr<sim::BoardThread> stopper;
    PpmBoard* bp = nullptr;
    PpmBoard b({u"CPULD", u"ADAPTVOLT"}, [&](const std::u16string& p, DWORD code) {
        if (p != u"ADAPTVOLT" || code != kOff) return;
        stopper = bp->later(5, [bp] { bp->av(0, 0); });
    });
    bp = &b;
    ASSERT_TRUE(b.av(0, 1));
    uint64_t t0 = b.now();
    EXPECT_TRUE(b.power(IOCTL_POWER_SET, 4));
    EXPECT_GE(b.now() - t0, 5 * kNsPerMs);
    EXPECT_LT(b.now() - t0, 8 * kNsPerMs);
    EXPECT_EQ(b.av_any(), 0u);
    stopper->join();
    EXPECT_TRUE(b.power(IOCTL_POWER_SET, 0));
    EXPECT_EQ(b.notes, (std::vector<std::pair<std::u16string, DWORD>>{
                           {u"CPULD", kOff}, {u"ADAPTVOLT", kOff}, {u"CPULD", kOn}, {u"ADAPTVOLT", kOn}}));
}

// Adaptive voltage that never stops ends the wait after a second of board
// time, answering FALSE.
TEST(PowerGovernor, AdaptiveVoltageThatNeverStopsEndsTheWaitAfterOneSecond) {
    PpmBoard b({u"ADAPTVOLT"});
    ASSERT_TRUE(b.av(0, 1));
    uint64_t t0 = b.now();
    EXPECT_FALSE(b.power(IOCTL_POWER_SET, 4));
    EXPECT_GE(b.now() - t0, 1000 * kNsPerMs);
    EXPECT_LT(b.now() - t0, 1010 * kNsPerMs);
    EXPECT_NE(b.av_any(), 0u);
}

// A system suspend takes the power-managed driver to D4 before the
// kernel's power-off and back to D0 after the wake-up (a pad event 5 ms
// later).
TEST(PowerGovernor, SystemSuspendTakesTheDriverDownAndUp) {
    PpmBoard b({u"CPULD"});
    auto waker = b.later(5, [&b] { b.dev.mpu.pad_wake(b.dev.power.core_pads, 0x19E); });
    EXPECT_EQ(SetSystemPowerState(nullptr, POWER_STATE_SUSPEND, 0), 0u);
    waker->join();
    EXPECT_NE(b.console().find("+++++OEMPowerOFF XAVO4_CPU_0_ID \r\n"), std::string::npos);
    EXPECT_EQ(b.notes, (std::vector<std::pair<std::u16string, DWORD>>{{u"CPULD", kOff}, {u"CPULD", kOn}}));
    CEDEVICE_POWER_STATE st = PwrDeviceUnspecified;
    EXPECT_EQ(GetDevicePower(u"PPM1:", 0, &st), 0u);
    EXPECT_EQ(st, D0);
    EXPECT_EQ(SetDevicePower(u"PPM1:", 0, D3), 0u);
    EXPECT_EQ(GetDevicePower(u"PPM1:", 0, &st), 0u);
    EXPECT_EQ(st, D3);
    EXPECT_EQ(SetDevicePower(u"NOPE1:", 0, D3), DWORD(ERROR_FILE_NOT_FOUND));
}

} // namespace
