// The battery road on a board: the device manager loads the companion
// chip's driver stand-in, gpadc and charger_service from the board's
// registry; the charger follows the companion chip's model; charge_monitor
// reads the status through the power manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "board/board.h"
#include "gpadc.h"
#include "soc/companion_chip.h"
#include "wince/devmgr.h"
#include "wince/kernel.h"

namespace {

using sim::kNsPerMs;
constexpr uint64_t kNsPerS = 1000 * kNsPerMs;

sim::Board::Options no_memory() {
    sim::Board::Options o;
    o.map_memory = false;
    return o;
}

// Members are built in declaration order, and scope, the kernel and both model references all draw
// on board, so board must stay first.
struct BatteryBoard {
    sim::Board board{no_memory()};
    sim::ActiveScope scope{board.clock(), "test"};
    wince::Kernel k{board.clock()};
    sim::CompanionChip& chip = board.companion();
    sim::Cx51642& cx = board.external_charger();
    int devices = 0;

    explicit BatteryBoard(std::initializer_list<std::pair<const char*, const char*>> opts = {},
                          const std::string& extra_registry = "", bool hold = true) {
        // Options, registry and the battery hold are settled before the device manager starts,
        // because the drivers read them while loading. The extra registry text is loaded after the
        // main file, so it can replace or delete values from it.
        for (auto& o : opts) board.set_option(o.first, o.second);
        EXPECT_TRUE(k.set_module_folder(MODULES_DIR));
        std::string err;
        EXPECT_TRUE(k.load_registry_file(DRIVERS_REG, &err)) << err;
        if (!extra_registry.empty()) {
            EXPECT_TRUE(k.load_registry_text(extra_registry, &err)) << err;
        }
        wince::attach_board(k, &board);
        chip.hold_battery(hold);
        devices = wince::start_device_manager();
        run_ms(10);   // the charger interface's first update
    }
    // The predicate is constantly false, so the board runs for the full span of simulated time
    // instead of stopping at an event.
    void run_ms(uint64_t ms) { board.run_until([] { return false; }, board.clock().now_ns() + ms * kNsPerMs); }
    std::string out() { return k.debug_output(); }
    // Runs a program in a process of its own; its output.
    std::string run(const char16_t* program, const char16_t* args = u"") {
        // Clearing first limits the returned text to what is printed from here on, including
        // anything drivers log while the program runs.
        k.clear_debug_output();
        PROCESS_INFORMATION pi{};
        EXPECT_TRUE(CreateProcessW(program, args, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
        // Starting at 1 makes the check below fail if GetExitCodeProcess stores nothing.
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return k.debug_output();
    }
    // With update TRUE the driver is asked for a fresh status; with FALSE the result of the last
    // poll comes back, a difference NoBatteryShowsAtTheNextPoll depends on.
    SYSTEM_POWER_STATUS_EX2 status(BOOL update) {
        SYSTEM_POWER_STATUS_EX2 s{};
        EXPECT_EQ(GetSystemPowerStatusEx2(&s, sizeof s, update), sizeof s);
        return s;
    }
    // The companion chip's writes to registers of the charger interface
    // (0x4900E0-0x4900F0), in order.
    std::vector<std::pair<uint32_t, uint8_t>> bci_writes(size_t from = 0) {
        // Passing an earlier chip.writes().size() as from leaves out the boot sequence and shows
        // just what a later event caused.
        std::vector<std::pair<uint32_t, uint8_t>> w;
        auto& all = chip.writes();
        for (size_t i = from; i < all.size(); i++)
            if (all[i].first >= 0x4900E0 && all[i].first <= 0x4900F0) w.push_back(all[i]);
        return w;
    }
    HANDLE adc() { return CreateFileW(u"ADC1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr); }
    // The ADC's interface table, asked for from the driver's own process.
    AdcInterfaceTable adc_table() {
        // The driver refuses its table to other processes, so the test enters the device manager's
        // process for the request and returns to its own before leaving.
        AdcInterfaceTable t{};
        DWORD me = GetCurrentProcessId();
        k.enter_process(wince::device_manager_process());
        HANDLE h = adc();
        GUID g = DEVICE_IFC_ADC_GUID;
        DWORD ret = 0;
        EXPECT_TRUE(DeviceIoControl(h, IOCTL_GET_DRIVER_INTERFACE, &g, sizeof g, &t, sizeof t, &ret, nullptr));
        // Context, ReadRaw and Convert at four bytes each make 12.
        EXPECT_EQ(ret, 12u);
        CloseHandle(h);
        k.enter_process(me);
        return t;
    }
};

using Writes = std::vector<std::pair<uint32_t, uint8_t>>;
// Register writes expected when USB charging is switched on, in order. Two tests put the
// initialisation write to 0x4900E0 in front of it.
const Writes kUsbOn = {{0x4900E2, 0xFF}, {0x4900ED, 0x0E}, {0x4900EE, 0x0F}, {0x4900EF, 0x35},
                       {0x4900F0, 0x1E}, {0x4900E0, 0x00}, {0x4900E5, 0x00}, {0x4900EC, 0x23},
                       {0x4900E9, 0x20}, {0x4900E8, 0x10}, {0x4900E1, 0x10}};

TEST(BatteryRoad, BootChargesOverUsbAndChargeMonitorReports) {
    BatteryBoard b;
    // With the chip's audio side, the platform bus and the GPIO, wave,
    // keypad, backlight and touch drivers of the main board's registry.
    ASSERT_EQ(b.devices, 11);
    auto active = wince::active_devices();
    EXPECT_NE(std::find(active.begin(), active.end(), u"ADC1:"), active.end());
    EXPECT_NE(std::find(active.begin(), active.end(), u"BAT1:"), active.end());
    EXPECT_NE(std::find(active.begin(), active.end(), u"PXY1:"), active.end()) << "the bus's child";

    // USB present: the charger interface's initialisation, then mode 3 with
    // the USB enable sequence; the external charger programmed for USB.
    Writes expect = {{0x4900E0, 0xEC}};
    expect.insert(expect.end(), kUsbOn.begin(), kUsbOn.end());
    EXPECT_EQ(b.bci_writes(), expect);
    // charger_callback found 0x10 in the 0x30 bits of register 0, so it took the short path: 0x10
    // | 0x80 = 0x90, then 0x08 to register 1.
    EXPECT_EQ(b.cx.writes(), (std::vector<std::pair<uint8_t, uint8_t>>{{0, 0x90}, {1, 0x08}}));
    EXPECT_TRUE(b.chip.wake_enabled(sim::CompanionChip::kIrqPower));
    EXPECT_FALSE(b.chip.masked(sim::CompanionChip::kIrqPower));

    // The ADC's channel 7 raw value from another process.
    HANDLE h = b.adc();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD mask = 0x80, raw = 0, ret = 0;
    // The raw request takes a four-byte channel mask and returns the count without conversion to
    // millivolts; bit 7 selects the battery voltage.
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_ADC_READ_RAW, &mask, 4, &raw, 4, &ret, nullptr));
    EXPECT_EQ(ret, 4u);
    EXPECT_EQ(raw, 700u);
    CloseHandle(h);

    // The gauge read its offset at start; its interrupt reads it again.
    b.k.clear_debug_output();
    // The log line comes from gauge_thread, so finding it proves that the interrupt reached the
    // thread and the offset register was read.
    b.chip.raise(sim::CompanionChip::kIrqGasGauge);
    b.run_ms(1);
    EXPECT_NE(b.out().find(" Gasgauge Error OFFSET 0x10\r\n"), std::string::npos) << b.out();

    std::string o = b.run(u"charge_monitor.exe");
    for (const char* line : {"Battery information:\r\n", " % : Unknown\r\n", " AC Line Status:  Online\r\n",
                             " Battery flag:  Charging\r\n", " Battery life time:  Unknown\r\n",
                             " Battery voltage: 4276mV\r\n", " Battery chemistry:  Lithium Ion\r\n",
                             " Backup Battery flag:  High\r\n"})
        EXPECT_NE(o.find(line), std::string::npos) << line << " in\n" << o;

    // The power interrupt with an AC charger: mode 2, the AC enable and the
    // external charger's AC column.
    size_t from = b.chip.writes().size();
    b.cx.clear_writes();
    b.chip.set_reg(sim::CompanionChip::kChargerStatus, 0x0D);
    b.chip.raise(sim::CompanionChip::kIrqPower);
    b.run_ms(1);
    Writes ac = {{0x4900E1, 0x00}, {0x4900E5, 0x0F}, {0x4900E2, 0xFF}, {0x4900E1, 0x18}};
    EXPECT_EQ(b.bci_writes(from), ac);
    // Register 0 keeps its 0x10 bits, so the extra writes to registers 4 and 6 do not appear, and
    // OR-ing in 0xC0 gives 0xD0.
    EXPECT_EQ(b.cx.writes(), (std::vector<std::pair<uint8_t, uint8_t>>{
                                 {0, 0xD0}, {1, 0xC8}, {2, 0x80}, {4, 0x41}, {5, 0x04}}));
    EXPECT_EQ(b.status(TRUE).BatteryFlag, BATTERY_FLAG_CHARGING);
}

TEST(BatteryRoad, ModelDriverAnswersForThePdd) {
    BatteryBoard b;
    HANDLE h = CreateFileW(u"BAT1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD v = 0, ret = 0;
    // The value is the constant returned by BatteryPDDGetLevels, so this shows the request passing
    // through the model driver to the PDD.
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_BATTERY_GETLEVELS, nullptr, 0, &v, 4, &ret, nullptr));
    EXPECT_EQ(v, 0x30003u);
    // A non-zero start proves that the 0 read afterwards was written by the driver.
    v = 7;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_BATTERY_QUERYCHANGENOTIFICATION, nullptr, 0, &v, 4, &ret, nullptr));
    EXPECT_EQ(v, 0u);
    // A code the model driver does not handle itself ends with the error that BatteryPDDIOControl
    // sets.
    EXPECT_FALSE(DeviceIoControl(h, 0x00292100, nullptr, 0, &v, 4, &ret, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    // A short or unreachable output buffer is refused.
    SYSTEM_POWER_STATUS_EX2 s{};
    // Forty bytes cannot hold the status record, so the request must fail as a whole rather than
    // fill part of it.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_BATTERY_GETSYSTEMPOWERSTATUSEX2, nullptr, 0, &s, 40, &ret, nullptr));
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_BATTERY_GETSYSTEMPOWERSTATUSEX2, nullptr, 0,
                                 reinterpret_cast<void*>(uintptr_t(0x10)), sizeof s, &ret, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // Power transitions reach the PDD.
    wince::power_devices(true);
    wince::power_devices(false);
    CloseHandle(h);
    // The status is polled every 5 s: the gauge's registers are read again.
    unsigned before = b.chip.register_accesses();
    b.run_ms(5000);
    EXPECT_GT(b.chip.register_accesses(), before);
}

TEST(DriverKitI2c, ReachesTheBoardsSlaveModels) {
    BatteryBoard b;
    // Bus numbers run from 1 to 4, so 0 and 5 probe just outside both ends. BatteryPDDInitialize
    // relies on the refusal of 0.
    EXPECT_EQ(I2COpen(0), nullptr);
    EXPECT_EQ(I2COpen(5), nullptr);
    HANDLE h = I2COpen(1);
    ASSERT_TRUE(h);
    ASSERT_TRUE(I2CSetSlaveAddress(h, 0x49));
    BYTE v[2] = {0x5A, 0xA5};
    // The slave address forms the upper part of the chip's register number and the register index
    // the lowest byte. Two bytes from 0x10 therefore land in 0x490010 and 0x490011, and checking
    // the second proves that the index advances.
    EXPECT_EQ(I2CWrite(h, 0x10, v, 2), 2u);
    EXPECT_EQ(b.chip.reg(0x490011), 0xA5);
    // Cleared so that the 0x24 below cannot be left over from the write.
    v[0] = v[1] = 0;
    EXPECT_EQ(I2CRead(h, 0xE3, v, 1), 1u);
    EXPECT_EQ(v[0], 0x24);   // the charger status
    ASSERT_TRUE(I2CSetSlaveAddress(h, 0x50));   // nobody there
    // A transfer to an absent slave returns 0xFFFFFFFF instead of a byte count, so a caller
    // comparing with the requested length sees the failure.
    EXPECT_EQ(I2CRead(h, 0, v, 1), 0xFFFFFFFFu);
    EXPECT_EQ(I2CWrite(h, 0, v, 1), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
    I2CClose(h);
    // A closed handle gives the same return value as an absent slave; the last error tells the two
    // apart.
    EXPECT_EQ(I2CRead(h, 0, v, 1), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(BatteryRoad, NoBatteryShowsAtTheNextPoll) {
    BatteryBoard b;
    b.chip.set_reg(sim::CompanionChip::kChargerStatus, 0x26);
    // Changing the status register is not enough by itself: the interrupt makes the charger
    // interface look at it.
    b.chip.raise(sim::CompanionChip::kIrqPower);
    b.run_ms(1);
    // One millisecond is too short for the 5 s poll, so the cached record still shows the earlier
    // flag.
    EXPECT_NE(b.status(FALSE).BatteryFlag, BATTERY_FLAG_NO_BATTERY);   // the poll before
    b.run_ms(5000);
    SYSTEM_POWER_STATUS_EX2 s = b.status(FALSE);
    EXPECT_EQ(s.BatteryFlag, BATTERY_FLAG_NO_BATTERY);
    // ac_line counts the no-battery mode as external power present, so the line stays online while
    // the battery flag changes.
    EXPECT_EQ(s.ACLineStatus, AC_LINE_ONLINE);
    EXPECT_NE(b.run(u"charge_monitor.exe").find(" Battery flag:  No system battery\r\n"), std::string::npos);
}

TEST(BatteryRoad, ExternalFaultSwitchesAcOffUntilTheTimeOut) {
    BatteryBoard b;
    size_t from = b.chip.writes().size();
    b.k.clear_debug_output();
    b.chip.raise(sim::CompanionChip::kIrqExtChargerFault);
    b.run_ms(1);
    // The fault produces a single write that clears 0x4900E1; charging is not set up again until
    // the time-out.
    EXPECT_EQ(b.bci_writes(from), (Writes{{0x4900E1, 0x00}}));   // the charger's enable bit off
    EXPECT_EQ(b.status(TRUE).BatteryFlag, BATTERY_FLAG_CHARGING);  // mode 2
    from = b.chip.writes().size();
    // With the millisecond already run this reaches 24991 ms, just short of the 25000 ms time-out.
    // The next 20 ms cross it, which pins the period from both sides.
    b.run_ms(24990);
    EXPECT_EQ(b.out().find("BCI: timeout"), std::string::npos);
    b.run_ms(20);
    EXPECT_NE(b.out().find("BCI: timeout: 25000 ms\r\n"), std::string::npos) << b.out();
    EXPECT_EQ(b.bci_writes(from), (Writes{{0x4900E2, 0xFF}, {0x4900E2, 0xFF}, {0x4900E1, 0x18}}));   // bit 7 kicked, AC on
}

TEST(BatteryRoad, ChargingRaisesTheBatteryVoltage) {
    // The battery model is released here, so its voltage can move; the other tests hold it to get
    // exact readings.
    BatteryBoard b({}, "", /*hold=*/false);
    DWORD first = b.status(TRUE).BatteryVoltage;
    EXPECT_GE(first, 4276u);
    // A minute of simulated time covers two 25 s periods, enough for the time-out message checked
    // at the end.
    b.run_ms(60000);
    SYSTEM_POWER_STATUS_EX2 s = b.status(TRUE);
    EXPECT_GT(s.BatteryVoltage, first);
    // BatteryCurrent is unsigned, so without the cast a discharge current would pass as a large
    // positive number.
    EXPECT_GT(LONG(s.BatteryCurrent), 0);   // charging current
    // The interface re-armed the charger every 25 s meanwhile.
    EXPECT_NE(b.out().find("BCI: timeout: 25000 ms"), std::string::npos);
}

TEST(GasGauge, CurrentFromSampleAndOffset) {
    BatteryBoard b;
    // Until this interrupt the driver leaves the offset out of its calculation, and the expected
    // values below would be off by 16 counts.
    b.chip.raise(sim::CompanionChip::kIrqGasGauge);   // the offset becomes valid
    b.run_ms(1);
    struct Case {
        uint8_t lo, hi;
        LONG ma;
    };
    // The offset is 0x10. Sample 0x0010 cancels to 0, 0x2010 leaves 0x2000, the negative full
    // scale of -6900, 0x0005 goes below zero to -6, and 0x0110 leaves 256 counts, or 213.
    for (Case c : {Case{0x10, 0x00, 0}, Case{0x10, 0x20, -6900}, Case{0x05, 0x00, -6}, Case{0x10, 0x01, 213}}) {
        b.chip.set_reg(sim::CompanionChip::kGaugeCurrent, c.lo);
        b.chip.set_reg(sim::CompanionChip::kGaugeCurrent + 1, c.hi);
        EXPECT_EQ(LONG(b.status(TRUE).BatteryCurrent), c.ma) << int(c.hi) << ":" << int(c.lo);
    }
    // A new offset reaches the driver through the gauge's interrupt only.
    b.chip.set_reg(sim::CompanionChip::kGaugeOffset, 0x05);
    // The sample is still 0x0110 from the last case, so an unchanged 213 shows the driver working
    // with its stored offset.
    EXPECT_EQ(LONG(b.status(TRUE).BatteryCurrent), 213);
    b.chip.raise(sim::CompanionChip::kIrqGasGauge);
    b.run_ms(1);
    // 0x110 - 5 = 0x10B, or 267 counts: 267000 / 8191 = 32, times 6 is 192, and the gain makes it
    // 220.
    EXPECT_EQ(LONG(b.status(TRUE).BatteryCurrent), 0x10B * 1000 / 8191 * 6 * 115 / 100);
}

TEST(Adc, ReadRawThroughTheTable) {
    BatteryBoard b;
    AdcInterfaceTable t = b.adc_table();
    ASSERT_TRUE(t.ReadRaw && t.Convert);
    // The sevens mark slots that ReadRaw has not written.
    DWORD out[4] = {7, 7, 7, 7};
    unsigned before = b.chip.register_accesses();
    EXPECT_EQ(t.ReadRaw(t.context, 0, out, 4), 0u);
    EXPECT_EQ(t.ReadRaw(t.context, 0x10000, out, 4), 0u);   // only bits 0-15 count
    // A request that selects no channel must return before it touches the chip.
    EXPECT_EQ(b.chip.register_accesses(), before);
    // The mask selects channels 0 and 7 but there is room for one result. The lower channel takes
    // the slot and the second element must stay untouched.
    EXPECT_EQ(t.ReadRaw(t.context, 0x81, out, 1), 1u);
    EXPECT_EQ(out[0], 0u);   // channel 0's slot
    EXPECT_EQ(out[1], 7u);

    // Each converted channel's input is switched in for the run, out after it.
    unsigned runs = b.chip.conversions();
    // Bits 1, 7 and 8 are set, so three results come back in ascending channel order from one
    // shared conversion run.
    EXPECT_EQ(t.ReadRaw(t.context, 0x182, out, 4), 3u);
    ASSERT_EQ(b.chip.conversions(), runs + 1);
    auto setup = b.chip.conversion_setups().back();
    // The setup is a copy of the registers taken during the run, where the input switches are on;
    // the live registers read afterwards must have them off.
    EXPECT_EQ(setup[0x49002E] & 0x01, 0x01);
    EXPECT_EQ(setup[0x4800E4] & 0x03, 0x03);
    EXPECT_EQ(b.chip.reg(0x49002E) & 0x01, 0);
    EXPECT_EQ(b.chip.reg(0x4800E4) & 0x03, 0);
    EXPECT_EQ(out[0], 0x1F4u);
    EXPECT_EQ(out[1], 700u);
    EXPECT_EQ(out[2], 0x200u);

    // A result marked "not stored", or a converter that never gets ready,
    // produces nothing (no stale value).
    b.chip.set_adc_flag(7, true);
    EXPECT_EQ(t.ReadRaw(t.context, 0x80, out, 1), 0u);
    HANDLE h = b.adc();
    // Starting at 99 shows that a failed request sets the returned length to 0.
    DWORD mask = 0x80, ret = 99;
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_ADC_READ_RAW, &mask, 4, out, 4, &ret, nullptr));
    EXPECT_EQ(ret, 0u);
    b.chip.set_adc_flag(7, false);
    b.chip.set_adc_ready_after(-1);
    // A converter that stays busy must end in a bounded wait with no result, not in a hang.
    EXPECT_EQ(t.ReadRaw(t.context, 0x80, out, 1), 0u);
    EXPECT_EQ(b.chip.reg(0x4800E4) & 0x02, 0);   // the input is switched out again
    // A converter that becomes ready after a few polls must still deliver, so the driver may not
    // give up at the first look.
    b.chip.set_adc_ready_after(3);
    EXPECT_EQ(t.ReadRaw(t.context, 0x80, out, 1), 1u);
    // The battery driver's status then has no battery voltage to publish.
    b.chip.set_adc_ready_after(-1);
    SYSTEM_POWER_STATUS_EX2 s = b.status(TRUE);
    EXPECT_EQ(s.BatteryVoltage, 0u);
    // The backup channel fails as well, so BatteryPDDGetStatus replaces the charging flag with "no
    // battery".
    EXPECT_EQ(s.BatteryFlag, BATTERY_FLAG_NO_BATTERY);
    CloseHandle(h);
}

TEST(Adc, IoControlChecks) {
    BatteryBoard b;
    HANDLE h = b.adc();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD in[2] = {0x80, 0}, out[4] = {}, ret = 0;
    SetLastError(0);
    // Eight input bytes instead of four are refused: the mask must have its exact size.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_ADC_READ_RAW, in, 8, out, 4, &ret, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // The interface table is for the driver's own process only.
    GUID g = DEVICE_IFC_ADC_GUID;
    AdcInterfaceTable t;
    // The pattern shows whether a refused request wrote to the caller's table; the check on
    // context expects it intact.
    std::memset(&t, 0xAB, sizeof t);
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_GET_DRIVER_INTERFACE, &g, sizeof g, &t, sizeof t, &ret, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t.context), 0xABABABABu);

    struct Case {
        DWORD mask, count, raw, out_bytes;
        BOOL ok;
        DWORD mv;
    };
    // The first two cases convert normally. Count 0x40000001 times four bytes wraps to 4 in 32
    // bits and would match the output size, so the count needs its own check. Eight bytes do not
    // fit one value, and 18 values are refused although 72 bytes is the right size for them.
    for (Case c : {Case{0x80, 1, 700, 4, TRUE, 4276}, Case{0x200, 1, 1023, 4, TRUE, 11250},
                   Case{0x80, 0x40000001, 700, 4, FALSE, 0}, Case{0x80, 1, 700, 8, FALSE, 0},
                   Case{0x80, 18, 700, 72, FALSE, 0}}) {
        ADC_CONVERT_IN req = {c.mask, c.count, &c.raw};
        DWORD mv[18] = {};
        // Clearing the last error keeps the code of an earlier case from satisfying the check
        // below.
        SetLastError(0);
        BOOL ok = DeviceIoControl(h, IOCTL_ADC_CONVERT, &req, sizeof req, mv, c.out_bytes, &ret, nullptr);
        EXPECT_EQ(ok, c.ok) << c.count;
        if (ok) {
            EXPECT_EQ(mv[0], c.mv);
            EXPECT_EQ(ret, 4u);
        } else {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        }
    }
    // Raw values at an address the caller cannot reach.
    ADC_CONVERT_IN bad = {0x80, 1, reinterpret_cast<const DWORD*>(uintptr_t(0x10))};
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_ADC_CONVERT, &bad, sizeof bad, out, 4, &ret, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(DeviceIoControl(h, 0x221008, nullptr, 0, nullptr, 0, &ret, nullptr));
    CloseHandle(h);
}

TEST(BatteryRoad, WithheldInterfaceTableStillCharges) {
    // With the chip's interface table withheld, the same register sequence and the same voltage
    // are expected as in the normal boot.
    BatteryBoard b({{"kpw.interface", "0"}});
    ASSERT_EQ(b.devices, 11);   // as above
    Writes expect = {{0x4900E0, 0xEC}};
    expect.insert(expect.end(), kUsbOn.begin(), kUsbOn.end());
    EXPECT_EQ(b.bci_writes(), expect);
    EXPECT_EQ(b.status(TRUE).BatteryVoltage, 4276u);
}

TEST(BatteryLifecycle, MissingI2cBusFailsInitialisation) {
    // The "=-" form deletes the value that the main registry file supplied. I2CBus has no default,
    // so the PDD stops at its first step.
    BatteryBoard b({}, "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\Battery]\n\"I2CBus\"=-\n");
    EXPECT_EQ(b.devices, 10);   // all but the battery driver
    EXPECT_EQ(wince::find_device(u"BAT1:"), nullptr);
    EXPECT_NE(b.out().find("ERROR: BatteryPDDInitialize: Failed read driver registry parameters\r\n"),
              std::string::npos);
    // Only the backlight driver's worker runs.
    EXPECT_EQ(wince::running_threads(wince::device_manager_process()), 1);
    SYSTEM_POWER_STATUS_EX2 s{};
    // Without a battery device the query returns 0 bytes even when a fresh status is asked for.
    EXPECT_EQ(GetSystemPowerStatusEx2(&s, sizeof s, TRUE), 0u);
}

TEST(BatteryLifecycle, DeinitialisationStopsThreadsAndMasksInterrupts) {
    BatteryBoard b;
    DWORD dm = wince::device_manager_process();
    // The poll, charger-interface and gauge threads, beside the backlight
    // driver's worker.
    EXPECT_EQ(wince::running_threads(dm), 4);
    // Deactivating the device has to end three of the four threads, which works only if their
    // waits are woken, since the gauge thread waits without a time-out.
    ASSERT_TRUE(DeactivateDevice(wince::find_device(u"BAT1:")));
    b.run_ms(1);
    EXPECT_EQ(wince::running_threads(dm), 1);
    for (uint32_t id : {sim::CompanionChip::kIrqPower, sim::CompanionChip::kIrqExtChargerFault,
                        sim::CompanionChip::kIrqUsbChargerFault, sim::CompanionChip::kIrqGasGauge})
        EXPECT_TRUE(b.chip.masked(id)) << std::hex << id;
    // The power interrupt could also wake the system, so that setting has to be withdrawn along
    // with the mask.
    EXPECT_FALSE(b.chip.wake_enabled(sim::CompanionChip::kIrqPower));
    EXPECT_FALSE(b.chip.masked(sim::CompanionChip::kIrqAdc));   // gpadc still runs
}

TEST(UsbHostRestart, SessionRequestAndRefusals) {
    BatteryBoard b;
    // Run without an argument, the program requests a session; with "x" it must skip that request
    // and report a write error.
    std::string o = b.run(u"usb_host_restart.exe");
    EXPECT_NE(o.find("Enable Session Req\r\nWrite Success\r\n"), std::string::npos) << o;
    o = b.run(u"usb_host_restart.exe", u"x");
    EXPECT_EQ(o.find("Enable Session Req"), std::string::npos);
    EXPECT_NE(o.find("Write Error\r\n"), std::string::npos) << o;
    // Once the host controller's device is gone the program cannot open its file and reports error
    // 2, file not found.
    ASSERT_TRUE(DeactivateDevice(wince::find_device(u"EHC1:")));
    o = b.run(u"usb_host_restart.exe");
    EXPECT_NE(o.find("Failed in open device file OTG: (Error = 2)"), std::string::npos) << o;
}

// charge_monitor against a battery driver of the test's own: the flag
// texts and a failing status query.
struct FakeBattery {
    SYSTEM_POWER_STATUS_EX2 s{};
    // Matches the I/O control slot of DeviceOps. dev is the pointer given to register_device,
    // which is how a static function reaches the record to be returned.
    static BOOL ioctl(void* dev, DWORD, DWORD code, void*, DWORD, void* out, DWORD out_n, DWORD* ret) {
        auto* f = static_cast<FakeBattery*>(dev);
        if (code != IOCTL_BATTERY_GETSYSTEMPOWERSTATUSEX2 || out_n < sizeof f->s) return FALSE;
        std::memcpy(out, &f->s, sizeof f->s);
        *ret = sizeof f->s;
        return TRUE;
    }
};

TEST(ChargeMonitor, FlagCombinationsAndAFailingQuery) {
    // No board is needed here: a bare scheduler and kernel are enough, because the battery driver
    // is replaced by FakeBattery.
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
    ASSERT_TRUE(k.set_module_folder(MODULES_DIR));
    auto run = [&] {
        k.clear_debug_output();
        PROCESS_INFORMATION pi{};
        EXPECT_TRUE(CreateProcessW(u"charge_monitor.exe", u"", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        std::string o = k.debug_output();
        // Cuts off the host's own line about the process, so the output can be compared as a
        // whole; if that line is absent, find returns npos and the full text stays.
        return o.substr(0, o.find("host: process"));
    };
    // No battery device is registered yet, so this run covers the failing query.
    EXPECT_EQ(run(), "GetSystemPowerStateEx2 failed\r\n");
    FakeBattery bat;
    // 7 is none of the line states the program knows and must come out as "Unknown status".
    bat.s.ACLineStatus = 7;
    // 0x09 joins the high bit 0x01 with the charging bit 0x08. The program prints text for single
    // flags, so the combination leaves the label bare and the next one follows on the same line.
    bat.s.BatteryFlag = 0x09;   // high and charging: no text
    bat.s.BatteryLifePercent = 42;
    bat.s.BatteryLifeTime = 3600;
    bat.s.BatteryVoltage = 3900;
    // Stored as a large unsigned number, it must be printed as -250, which shows that the program
    // treats the field as signed.
    bat.s.BatteryCurrent = DWORD(-250);
    bat.s.BatteryTemperature = 300;
    bat.s.BatteryChemistry = 9;
    bat.s.BackupBatteryFlag = 0x80;
    // The open function returns 1 because 0 would mean that opening failed; apart from it, just
    // the I/O control entry is filled in.
    wince::DeviceOps ops{[](void*, DWORD, DWORD) -> DWORD { return 1; }, nullptr, nullptr, nullptr, nullptr,
                         FakeBattery::ioctl};
    ASSERT_TRUE(k.register_device(u"BAT1:", ops, &bat));
    EXPECT_EQ(run(),
              "Battery information:\r\n % : 42\r\n AC Line Status:  Unknown status\r\n Battery flag: Battery life "
              "time:  3600 seconds\r\n Battery voltage: 3900mV\r\n Battery current: -250mA\r\n Battery "
              "temperature: 300mA\r\n Battery chemistry:  Unknown\r\n Backup Battery flag:  No system battery\r\n");
}

} // namespace
