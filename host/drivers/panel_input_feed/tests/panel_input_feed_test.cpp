// The touch driver on the touch controller's model, the GPIO driver's
// stand-in and the touch model driver's stand-in: the controller's
// configuration, debouncing and the reports of a contact, the polling
// period, the refusals, the calibration start and the thread's stop.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver_board.h"
#include "soc/driver_models.h"
#include "touch_mdd.h"
#include "wince/board_i2c.h"

namespace {

using Writes = std::vector<std::pair<uint8_t, uint8_t>>;
const Writes kConfigure = {{0x03, 0x02}, {0x04, 0x00}, {0x17, 0x00}, {0x21, 0x01}, {0x20, 0x6D},
                           {0x0A, 0x01}, {0x0B, 0xFF}, {0x09, 0x01}, {0x40, 0x00}, {0x41, 0x9A},
                           {0x4A, 0x05}, {0x4B, 0x01}, {0x58, 0x01}, {0x56, 0x07}, {0x40, 0x01}};

// The main board's keys of "GIO1:", the touch driver and the panel's
// calibration (taken away when not `calibrated`).
std::string registry(bool calibrated) {
    return calibrated ? "" : "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\n\"CalibrationData\"=-\n";
}

struct TouchBoard : DriverBoard {
    sim::TouchController tc{[this] { dev.gpio[3].inject(117 - 96); }};
    HANDLE ready = nullptr, device = nullptr, h = INVALID_HANDLE_VALUE;
    // `gio_table` false: the GPIO driver withholds its table.
    explicit TouchBoard(bool calibrated = true, bool gio_table = true) : DriverBoard(registry(calibrated)) {
        if (!gio_table) board.set_option("gio.interface", "0");
        wince::attach_i2c_device(k, 4, sim::TouchController::kAddress, &tc);
        ready = CreateEventW(nullptr, TRUE, FALSE, u"SYSTEM/GweApiSetReady");
        EXPECT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\GIO", nullptr, 0, nullptr), nullptr);
        device = ActivateDeviceEx(u"Drivers\\BuiltIn\\Touch", nullptr, 0, nullptr);
        if (device) h = open(u"TCH1:");
        run_ms(1);
    }
    ~TouchBoard() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (device) DeactivateDevice(device);
        wince::attach_i2c_device(k, 4, sim::TouchController::kAddress, nullptr);
        CloseHandle(ready);
    }
    TouchMddLog& log() {
        auto fn = reinterpret_cast<TouchMddLog* (*)()>(GetProcAddressA(LoadLibraryW(u"panel_input_feed.dll"), TOUCH_MDD_LOG_SYMBOL));
        return *fn();
    }
    std::vector<std::string> gio() {
        auto fn = reinterpret_cast<GioStandInLog* (*)()>(GetProcAddressA(LoadLibraryW(u"gio.dll"), GIO_STANDIN_LOG_SYMBOL));
        return fn()->ops;
    }
    BOOL io(DWORD code, void* in, DWORD in_n, void* out, DWORD out_n) {
        DWORD ret = 0;
        return DeviceIoControl(h, code, in, in_n, out, out_n, &ret, nullptr);
    }
    BOOL enable() { return io(IOCTL_TOUCH_ENABLE, nullptr, 0, nullptr, 0); }
    BOOL rate(DWORD r) { return io(IOCTL_TOUCH_SET_SAMPLE_RATE, &r, 4, nullptr, 0); }
    std::vector<DWORD> flags() {
        std::vector<DWORD> v;
        for (auto& r : log().reports) v.push_back(r.input.flags);
        return v;
    }
};

TEST(TouchPanel, InitConfiguresTheControllerInOrder) {
    TouchBoard b;
    ASSERT_NE(b.h, INVALID_HANDLE_VALUE) << b.out();
    EXPECT_EQ(b.tc.writes(), kConfigure);
    EXPECT_TRUE(b.printed("using GPIO 117 for touch\r\n++ConfigureSTMP\r\n"));
    ASSERT_TRUE(b.enable());
    EXPECT_TRUE(b.printed("Setting Touch IST Priority to 109\r\n"));
    auto ops = b.gio();
    EXPECT_NE(std::find(ops.begin(), ops.end(), "mode 117 9"), ops.end());
    EXPECT_NE(std::find(ops.begin(), ops.end(), "init 117"), ops.end());
    EXPECT_EQ(b.dev.power.core_pads.read(sim::kMasterA9Core0, 0x104, 2), 0x0103u);
}

// Without the GPIO driver's table the same operations go as I/O controls,
// and a touch still reports.
TEST(TouchPanel, GpioOperationsFallBackToIoControls) {
    TouchBoard b(true, false);
    ASSERT_TRUE(b.enable());
    b.tc.touch(300, 400);
    b.run_ms(20);
    b.tc.release();
    b.run_ms(10);
    EXPECT_EQ(b.flags().front(), 10u);
    EXPECT_EQ(b.flags().back(), 4u);
    auto ops = b.gio();
    for (const char* op : {"mode 117 9 (ioctl)", "init 117 (ioctl)", "done 117 (ioctl)"})
        EXPECT_NE(std::find(ops.begin(), ops.end(), op), ops.end()) << op;
}

// Reports of consecutive wakes lie one polling period apart, plus the
// I2C reads of the later wake (well under a millisecond). The tick count
// follows the 32768 Hz counter, so board time is compared, not ticks.
::testing::AssertionResult OnePeriodApart(const TouchMddLog::Report& a, const TouchMddLog::Report& b, int ms) {
    const LONGLONG d = b.us - a.us;
    if (d >= ms * 1000 && d < ms * 1000 + 1000) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "reports " << d << " us apart, the period is " << ms << " ms";
}

TEST(TouchPanel, ShortTapReportsNothingAndAHeldContactReportsLate) {
    TouchBoard b;
    ASSERT_TRUE(b.enable());
    // A tap that ends before the sample counter passes the debounce count.
    b.tc.touch(1000, 2000);
    b.run_ms(3);
    b.tc.release();
    b.run_ms(50);
    EXPECT_TRUE(b.log().reports.empty());

    // Held: reports from the third wake on, each giving the sample of the
    // wake before; the release reports the last reported position.
    b.tc.touch(1000, 2000);
    b.run_ms(12);   // wakes at 0, 5 and 10 ms
    ASSERT_EQ(b.flags(), (std::vector<DWORD>{10}));
    EXPECT_EQ(b.log().reports[0].input.x, 1000);
    EXPECT_EQ(b.log().reports[0].input.y, 2000);
    b.tc.touch(4000, 300);   // moves before the 15 ms wake
    b.run_ms(5);
    b.run_ms(5);
    b.tc.release();
    b.run_ms(10);
    auto& r = b.log().reports;
    ASSERT_EQ(b.flags(), (std::vector<DWORD>{10, 9, 9, 4}));
    EXPECT_EQ(r[1].input.x, 1000) << "one period late";
    EXPECT_EQ(r[2].input.x, 4000);
    EXPECT_EQ(r[2].input.y, 300);
    EXPECT_EQ(r[3].input.x, 4000);
    EXPECT_EQ(r[3].input.y, 300);
    EXPECT_TRUE(OnePeriodApart(r[1], r[2], 5));
    // Untouched again: the controller was re-armed and the line acknowledged.
    b.log().clear();
    b.rate(100);
    b.tc.touch(10, 20);
    b.run_ms(45);
    b.tc.release();
    b.run_ms(20);
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[0].input.flags, 10u);
    EXPECT_TRUE(OnePeriodApart(r[0], r[1], 10)) << "sample rate 100";
    EXPECT_EQ(r.back().input.flags, 4u);
}

// Noise above 30 counts restarts the averaging; after 8 restarts the wake
// gives up and reports nothing, and the next quiet wakes report again.
TEST(TouchPanel, NoisySamplesGiveUpAfterEightRestarts) {
    TouchBoard b;
    ASSERT_TRUE(b.enable());
    for (int i = 0; i < 200; i++) b.tc.add_noise(i % 2 ? 200 : -200, 0);
    unsigned before = b.tc.samples_read();
    b.tc.touch(2000, 2000);
    b.run_ms(1);
    EXPECT_EQ(b.tc.samples_read() - before, 18u);   // nine attempts of two samples
    b.run_ms(100);
    EXPECT_FALSE(b.log().reports.empty());
    EXPECT_EQ(b.log().reports[0].input.flags, 10u);
    // Noise in the middle of a contact reports neither a release nor a
    // new contact.
    for (int i = 0; i < 18; i++) b.tc.add_noise(i % 2 ? 500 : -500, 0);
    b.run_ms(50);
    auto f = b.flags();
    EXPECT_EQ(std::count(f.begin(), f.end(), 10u), 1);
    EXPECT_EQ(std::count(f.begin(), f.end(), 4u), 0);
    b.tc.release();
    b.run_ms(20);
    EXPECT_EQ(b.flags().back(), 4u);
}

TEST(TouchPanel, RefusalsKeepTheState) {
    TouchBoard b;
    DWORD v = 5, big[16] = {};
    SetLastError(0);
    EXPECT_FALSE(b.io(IOCTL_POWER_SET, nullptr, 0, &v, 4));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    v = 9;
    ASSERT_TRUE(b.io(IOCTL_POWER_GET, nullptr, 0, &v, 4));
    EXPECT_EQ(v, DWORD(D0));
    SetLastError(0);
    EXPECT_FALSE(b.rate(0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    ASSERT_TRUE(b.io(IOCTL_TOUCH_GET_SAMPLE_RATE, nullptr, 0, &v, 4));
    EXPECT_EQ(v, 200u);
    struct Case {
        DWORD code;
        bool input;
        DWORD n;
    } bad[] = {{IOCTL_POWER_CAPABILITIES, false, 47}, {IOCTL_POWER_CAPABILITIES, false, 52},
               {IOCTL_POWER_GET, false, 3},           {IOCTL_POWER_GET, false, 8},
               {IOCTL_POWER_SET, false, 0},           {IOCTL_TOUCH_GET_PROPERTIES, false, 48},
               {IOCTL_TOUCH_GET_SAMPLE_RATE, false, 0}, {IOCTL_TOUCH_SET_SAMPLE_RATE, true, 8},
               {IOCTL_TOUCH_SET_SAMPLE_RATE, true, 0}};
    for (auto& c : bad) {
        SetLastError(0);
        EXPECT_FALSE(c.input ? b.io(c.code, c.n ? big : nullptr, c.n, nullptr, 0) : b.io(c.code, nullptr, 0, c.n ? big : nullptr, c.n))
            << std::hex << c.code << " " << c.n;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << std::hex << c.code;
    }
    SetLastError(0);
    EXPECT_FALSE(b.io(0x1180020, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    DWORD props[13];
    std::fill(props, props + 13, 0xEEEEEEEEu);
    ASSERT_TRUE(b.io(IOCTL_TOUCH_GET_PROPERTIES, nullptr, 0, props, 52));
    EXPECT_EQ(std::vector<DWORD>(props, props + 13),
              (std::vector<DWORD>{100, 150, 5, 1500, 20, 0, 4096, 0, 4096, 1, 0xEEEEEEEE, 1, 0xEEEEEEEE}));
}

TEST(TouchPanel, WithoutCalibrationDataTheCalibrationWaitsForTheWindowSystem) {
    TouchBoard b(false);
    ASSERT_NE(b.h, INVALID_HANDLE_VALUE) << b.out();
    b.run_ms(100);
    EXPECT_EQ(b.log().calibrations, 0u);
    SetEvent(b.ready);
    b.run_ms(1);
    EXPECT_EQ(b.log().calibrations, 1u);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\TOUCH", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0, n = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"CalibrationData", nullptr, &type, nullptr, &n), ERROR_SUCCESS);
    RegCloseKey(key);
}

// Disable returns once the thread has made its last GPIO calls, so that
// the GPIO client closed after it is no longer in use.
TEST(TouchPanel, DisableWaitsForTheThreadBeforeAnythingCloses) {
    TouchBoard b;
    ASSERT_TRUE(b.enable());
    b.tc.touch(100, 100);
    b.run_ms(7);
    ASSERT_TRUE(b.io(IOCTL_TOUCH_DISABLE, nullptr, 0, nullptr, 0));
    auto ops = b.gio();
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()),
              (std::vector<std::string>{"mask 117 1", "done 117", "release 117"}));
    // Enabled again it works as before.
    b.tc.release();
    ASSERT_TRUE(b.enable());
    b.tc.touch(200, 300);
    b.run_ms(30);
    EXPECT_FALSE(b.log().reports.empty());
}

} // namespace
