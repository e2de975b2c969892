// The HDMI driver on the HDMI block's model: the 720p bring-up, the
// hot-plug reports to the display (escape 101022) and to "WAV1:" once the
// window system is ready, the transmitter, the power codes and the audio
// port description.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver_board.h"
#include "soc/driver_models.h"

namespace {

using sim::HdmiBlock;
constexpr DWORD kGetState = 0x221C00, kEnable = 0x221C08, kDisable = 0x221C0C, kUpdateProfile = 0x5100004;

// The main board's keys of "WAV1:" and the HDMI driver, hot plug as asked.
std::string registry(bool hot_plug = true) {
    return "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\PlatformBus\\HDMI]\n\"EnableHotPlug\"=dword:" +
           std::string(hot_plug ? "1" : "0") + "\n";
}

// The constructor sets up the model, the faults and the write log before it activates the driver,
// because bring-up runs during activation and would otherwise miss them. Hot-plug tests signal
// ready, call plug and then compare the lists of reports.
struct HdmiBoard : DriverBoard {
    HdmiBlock hdmi{board.clock(), [this](bool on) { dev.set_line(HdmiBlock::kIrq - 32, on); }};
    // device is empty as null but h as INVALID_HANDLE_VALUE. The destructor tests each against its
    // own empty value, so a test that closes one by hand must put that value back.
    HANDLE ready = nullptr, device = nullptr, h = INVALID_HANDLE_VALUE;
    std::vector<DWORD> escapes;
    explicit HdmiBoard(bool hot_plug = true, bool wave = true, bool pll_dead = false, const char16_t* drop = nullptr)
        : DriverBoard(registry(hot_plug)) {
        EXPECT_TRUE(hdmi.install(board.bus()));
        if (drop) drop_value(u"Drivers\\BuiltIn\\PlatformBus\\HDMI", drop);
        hdmi.set_pll_dead(pll_dead);
        hdmi.record_writes(true);
        // A report that is not exactly 4 bytes long is recorded as 0xFFFFFFFF, which matches
        // neither 1 (connected) nor 0 (removed), so the list comparison fails.
        k.register_escape(101022, [this](int, int n, const char* in, int, char*) {
            DWORD v = 0xFFFFFFFFu;
            if (n == 4) std::memcpy(&v, in, 4);
            escapes.push_back(v);
            return 1;
        });
        // Manual reset and initially clear: the driver finds the window system not ready, and one
        // SetEvent by a test then stays in force.
        ready = CreateEventW(nullptr, TRUE, FALSE, u"SYSTEM/GweApiSetReady");
        if (wave) { EXPECT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\WAV", nullptr, 0, nullptr), nullptr); }
        device = activate(u"Drivers\\BuiltIn\\PlatformBus\\HDMI", u"HDMI_0_0_0");
        if (device) h = open(u"HDM1:");
        run_ms(1);
    }
    ~HdmiBoard() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (device) DeactivateDevice(device);
        CloseHandle(ready);
    }
    // Searches the log from its start, so it gives the bring-up value even if the register is
    // written again later. A register that was never written yields 0xDEADBEEF and fails the
    // comparison.
    uint32_t first_written(uint32_t off) {
        for (auto& w : hdmi.write_log())
            if (w.off == off) return w.value;
        return 0xDEADBEEF;
    }
    std::vector<DWORD> wave() {
        auto fn = reinterpret_cast<WavStandInLog* (*)()>(GetProcAddressA(LoadLibraryW(u"wav.dll"), WAV_STANDIN_LOG_SYMBOL));
        return fn()->connects;
    }
    // The extra millisecond lets the driver handle the interrupt before the caller checks its
    // effects.
    void plug(bool connected) {
        hdmi.hot_plug(connected);
        run_ms(1);
    }
    BOOL code(DWORD c) { return DeviceIoControl(h, c, nullptr, 0, nullptr, 0, nullptr, nullptr); }
    DWORD state() {
        // Starts at 0, which no test expects, so a call that succeeds without filling in the state
        // is noticed.
        DWORD s = 0;
        EXPECT_TRUE(DeviceIoControl(h, kGetState, nullptr, 0, &s, 4, nullptr, nullptr));
        return s;
    }
};

TEST(Hdmi, BringUpProgramsThe720pModeAndTheInformationFrame) {
    HdmiBoard b;
    ASSERT_NE(b.h, INVALID_HANDLE_VALUE) << b.out();
    // In 0x02D00500 the upper half is 0x2D0 = 720 and the lower half 0x500 = 1280. The frame bytes
    // 0x82, 2, 13, 0x67 and 8 add up to 0x100, so 0x67 is the checksum that brings the low byte of
    // the sum to zero.
    struct Case {
        uint32_t off, value;
    } cases[] = {{0x210, 0x616004},     {0x20C, 0xE26A1E},     {0x220, 0x58000},   {0x60, 0x02D00500},
                 {0x68, 0x0DC06E28},    {0x6C, 0x01400505},    {0xA00, 0x82},      {0xA04, 2},
                 {0xA08, 13},           {0xA0C, 0x67},         {0xA14, 8},         {0x50, 0x1C1}};
    for (auto& c : cases) EXPECT_EQ(b.first_written(c.off), c.value) << std::hex << c.off;
    EXPECT_EQ(b.hdmi.get(0x210), 0x616004u);   // the PLL's bit 0x4000 set again, already there
    EXPECT_EQ(b.hdmi.get(HdmiBlock::kPowerControl) & 0xFF, 0x5Au);  // LDO on, PLL on, both confirmed
    // State 1 means set up with the transmitter off; kEnable moves it to 2 and kDisable back to 1.
    EXPECT_EQ(b.state(), 1u);
    EXPECT_EQ(b.bus_states(), (std::vector<int>{D0}));
}

TEST(Hdmi, HotPlugReportsReachTheDisplayAndTheWaveDriver) {
    HdmiBoard b;
    ASSERT_NE(b.h, INVALID_HANDLE_VALUE) << b.out();
    // Until the window system is ready no hot-plug interrupt is enabled.
    b.run_ms(50);
    EXPECT_EQ(b.hdmi.get(HdmiBlock::kIrqEnableSet), 0u);
    SetEvent(b.ready);
    b.run_ms(1);
    EXPECT_EQ(b.hdmi.get(HdmiBlock::kIrqEnableSet), HdmiBlock::kHotPlugConnect | HdmiBlock::kHotPlugRemove);

    b.plug(true);
    EXPECT_EQ(b.escapes, (std::vector<DWORD>{1}));
    EXPECT_EQ(b.wave(), (std::vector<DWORD>{1}));
    EXPECT_EQ(b.hdmi.get(HdmiBlock::kIrqStatus), 0u);
    // The display answers by switching the transmitter on.
    ASSERT_TRUE(b.code(kEnable));
    EXPECT_EQ(b.state(), 2u);
    EXPECT_EQ(b.hdmi.get(HdmiBlock::kVideoConfig) >> 31, 1u);
    // Switching the transmitter on must leave both hot-plug interrupts enabled, or the removal
    // below would go unreported.
    EXPECT_EQ(b.hdmi.get(HdmiBlock::kIrqEnableSet), HdmiBlock::kHotPlugConnect | HdmiBlock::kHotPlugRemove);
    // A second connect in a row reports nothing.
    b.plug(true);
    // The lists hold all reports since the board was made, so a size still at 1 means the repeated
    // connect added nothing.
    EXPECT_EQ(b.escapes.size(), 1u);
    EXPECT_EQ(b.wave().size(), 1u);
    b.plug(false);
    EXPECT_EQ(b.escapes, (std::vector<DWORD>{1, 0}));
    EXPECT_EQ(b.wave(), (std::vector<DWORD>{1, 0}));
    ASSERT_TRUE(b.code(kDisable));
    EXPECT_EQ(b.state(), 1u);
}

TEST(Hdmi, HotPlugOffOrNoWaveDriver) {
    {
        // With EnableHotPlug at 0 the interrupt is still acknowledged, but neither the display nor
        // the wave driver hears of it. The inner scope takes this board down before the next one
        // is built.
        HdmiBoard b(false);
        SetEvent(b.ready);
        b.run_ms(1);
        b.plug(true);
        EXPECT_EQ(b.hdmi.get(HdmiBlock::kIrqStatus), 0u) << "acknowledged";
        EXPECT_TRUE(b.escapes.empty());
        EXPECT_TRUE(b.wave().empty());
    }
    // Without the wave driver the display must still get its report; the driver only prints a
    // message for the missing handle.
    HdmiBoard b(true, false);
    ASSERT_NE(b.h, INVALID_HANDLE_VALUE) << b.out();
    SetEvent(b.ready);
    b.run_ms(1);
    b.plug(true);
    EXPECT_EQ(b.escapes, (std::vector<DWORD>{1}));
    EXPECT_TRUE(b.printed("HDMI:Invalid Audio driver handle\r\n"));
}

TEST(Hdmi, PowerCodesAndTheAudioPortDescription) {
    HdmiBoard b;
    ASSERT_NE(b.h, INVALID_HANDLE_VALUE) << b.out();
    // D2 is accepted but handled as D0: the later query gives D0, and the bus list gains no entry.
    // Only D4 adds one.
    DWORD st = D2, ret = 0;
    EXPECT_TRUE(DeviceIoControl(b.h, IOCTL_POWER_SET, nullptr, 0, &st, 4, &ret, nullptr));
    // A value that is no power state, so the query has to overwrite it.
    st = 9;
    EXPECT_TRUE(DeviceIoControl(b.h, IOCTL_POWER_GET, nullptr, 0, &st, 4, &ret, nullptr));
    EXPECT_EQ(st, DWORD(D0));
    EXPECT_EQ(b.bus_states(), (std::vector<int>{D0}));
    st = D4;
    EXPECT_TRUE(DeviceIoControl(b.h, IOCTL_POWER_SET, nullptr, 0, &st, 4, &ret, nullptr));
    EXPECT_EQ(b.bus_states(), (std::vector<int>{D0, D4}));
    BYTE caps[48];
    ASSERT_TRUE(DeviceIoControl(b.h, IOCTL_POWER_CAPABILITIES, nullptr, 0, caps, 48, &ret, nullptr));
    // 0x11 has bits 0 and 4 set: D0 and D4 are the supported states.
    EXPECT_EQ(caps[0], 0x11);

    BYTE req[528] = {};
    DWORD desc[10];
    // The fill pattern shows that the request one byte short of 528 leaves the output untouched.
    std::fill(desc, desc + 10, 0xEEEEEEEEu);
    EXPECT_FALSE(DeviceIoControl(b.h, kUpdateProfile, req, 527, desc, 40, &ret, nullptr));
    EXPECT_TRUE(b.printed("HDMI:Invalid parameter for IOCTL_DATAPORT_MSG_UPDATEPROFILE\r\n"));
    EXPECT_EQ(desc[0], 0xEEEEEEEEu);
    ASSERT_TRUE(DeviceIoControl(b.h, kUpdateProfile, req, 528, desc, 40, &ret, nullptr));
    // The first value is a physical address, 0x8C bytes into the block at 0x58006000 that the
    // deinitialisation test sees unmapped.
    EXPECT_EQ(std::vector<DWORD>(desc, desc + 10), (std::vector<DWORD>{0x5800608C, 76, 2, 32, 48000, 0, 0, 0, 0, 0}));
    DWORD flag = 1;
    EXPECT_FALSE(DeviceIoControl(b.h, 0x5100008, &flag, 4, nullptr, 0, nullptr, nullptr));
    SetLastError(0);
    // Three bytes cannot hold the DWORD state, so the call must fail and set the error cleared
    // just before.
    EXPECT_FALSE(DeviceIoControl(b.h, kGetState, nullptr, 0, desc, 3, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// Deinitialisation unmaps the MemLen bytes it mapped; a PLL that never
// locks, or a missing base or length, fails the initialisation.
TEST(Hdmi, DeinitUnmapsWhatWasMappedAndBadSetUpsFailInit) {
    {
        HdmiBoard b;
        ASSERT_NE(b.h, INVALID_HANDLE_VALUE);
        CloseHandle(b.h);
        // Reset, like device below, so that the destructor does not close it a second time.
        b.h = INVALID_HANDLE_VALUE;
        ASSERT_TRUE(DeactivateDevice(b.device));
        b.device = nullptr;
        auto un = wince::io_unmapped();
        ASSERT_FALSE(un.empty());
        EXPECT_EQ(un.back().pa, 0x58006000u);
        EXPECT_EQ(un.back().bytes, 0x2000u);
    }
    {
        HdmiBoard b(true, true, true);
        EXPECT_EQ(b.device, nullptr);
        EXPECT_TRUE(b.printed("HDMI: ERROR: HDM_Init: HDMI block bring-up failed\r\n"));
    }
    // Each pass removes one required value, so each is shown to be needed by itself.
    for (auto drop : {u"MemBase", u"MemLen"}) {
        HdmiBoard b(true, true, false, drop);
        EXPECT_EQ(b.device, nullptr);
        EXPECT_TRUE(b.printed("HDMI: ERROR: HDM_Init: Failed to read registry parameters\r\n"));
    }
}

} // namespace
