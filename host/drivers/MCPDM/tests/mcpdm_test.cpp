// The PDM audio port driver on the McPDM block's model: profiles from the
// registry, the port description, switching each direction, the clocks
// through the parent bus, the block's resets and interrupts.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver_board.h"
#include "soc/driver_models.h"

namespace {

using sim::McPdm;
using sim::kNsPerMs;
constexpr DWORD kUpdateProfile = 0x5100004, kActivateTx = 0x5100008, kActivateRx = 0x510000C;
constexpr DWORD kContextRestore = 0x80038140;

// The main board's key with its profile "Stereo", and the test's values.
const char kRegistry[] =
    "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\PlatformBus\\PDM]\n\"DN_OFST_RX1\"=dword:3\n"
    "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\PlatformBus\\PDM\\PROFILE\\Mono]\n"
    "\"TxEnableMask\"=dword:1\n\"RxEnableMask\"=dword:1\n\"TxFifo\"=dword:7\n\"RxFifo\"=dword:7\n"
    "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\PlatformBus\\PDM\\PROFILE\\NoRx]\n"
    "\"TxEnableMask\"=dword:1\n\"RxEnableMask\"=dword:1\n\"TxFifo\"=dword:1\n"
    "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\PlatformBus\\PDM\\PROFILE\\Huge]\n"
    "\"TxEnableMask\"=dword:3F\n\"RxEnableMask\"=dword:1\n\"TxFifo\"=dword:FFFFFFFF\n\"RxFifo\"=dword:1\n";

struct PdmBoard : DriverBoard {
    McPdm pdm{board.clock(), [this](bool on) { dev.set_line(McPdm::kIrq - 32, on); }};
    HANDLE device = nullptr, h = INVALID_HANDLE_VALUE;
    explicit PdmBoard(bool stuck = false, const char16_t* drop = nullptr) : DriverBoard(kRegistry) {
        EXPECT_TRUE(pdm.install(board.bus()));
        if (drop) drop_value(u"Drivers\\BuiltIn\\PlatformBus\\PDM", drop);
        pdm.set_stuck_in_reset(stuck);
        device = activate(u"Drivers\\BuiltIn\\PlatformBus\\PDM", u"McPDM_0_0_0");
        if (device) h = open(u"PDM1:");
        pdm.record_writes(true);
    }
    ~PdmBoard() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (device) DeactivateDevice(device);
    }
    BOOL select(const std::u16string& name, DWORD* desc = nullptr, DWORD in_n = 528) {
        BYTE req[528] = {};
        std::copy(name.begin(), name.end(), reinterpret_cast<char16_t*>(req));
        return DeviceIoControl(h, kUpdateProfile, req, in_n, desc, desc ? 40 : 0, nullptr, nullptr);
    }
    BOOL path(DWORD code, bool on) {
        DWORD flag = on ? 1 : 0;
        return DeviceIoControl(h, code, &flag, 4, nullptr, 0, nullptr, nullptr);
    }
    size_t writes() { return pdm.write_log().size(); }
    // The values written to one register, in order.
    std::vector<uint32_t> written(uint32_t off) {
        std::vector<uint32_t> v;
        for (auto& w : pdm.write_log())
            if (w.off == off) v.push_back(w.value);
        return v;
    }
    uint32_t control() { return pdm.get(McPdm::kControl); }
};

TEST(PdmPort, ProfileSelectionDescribesThePortAndWritesNothing) {
    PdmBoard b;
    ASSERT_NE(b.h, INVALID_HANDLE_VALUE) << b.out();
    // Without a profile there are no channels to switch on.
    EXPECT_FALSE(b.path(kActivateTx, true));
    EXPECT_EQ(b.writes(), 0u);
    DWORD desc[10] = {};
    ASSERT_TRUE(b.select(u"Stereo", desc));
    EXPECT_EQ(std::vector<DWORD>(desc, desc + 10),
              (std::vector<DWORD>{0x40132048, 66, 2, 4 * 6, 96000, 0x4013204C, 65, 2, 2 * 4, 96000}));
    ASSERT_TRUE(b.select(u"Mono", desc));
    EXPECT_EQ(desc[3], 8u);
    EXPECT_EQ(desc[8], 8u);
    EXPECT_EQ(b.writes(), 0u);
    // A key without RxFifo, and one whose frame size overflows, are not offered.
    for (auto name : {u"NoRx", u"Huge", u"Other"}) EXPECT_FALSE(b.select(name, desc));
    EXPECT_TRUE(b.printed("PDM: WARN: profile(NoRx) not found\r\n"));
    EXPECT_TRUE(b.printed("PDM: WARN: profile(Huge) not found\r\n"));
    // A request of the wrong size.
    EXPECT_FALSE(b.select(u"Mono", desc, 527));
    EXPECT_TRUE(b.printed("WARN!PDM:Invalid parameter for IOCTL_DATAPORT_MSG_UPDATEPROFILE\r\n"));
    DWORD flag = 1;
    EXPECT_FALSE(DeviceIoControl(b.h, kActivateTx, &flag, 3, nullptr, 0, nullptr, nullptr));
    EXPECT_TRUE(b.printed("WARN!PDM:Invalid parameter for IOCTL_DATAPORT_MSG_ACTIVIATE_TX\r\n"));
    EXPECT_FALSE(DeviceIoControl(b.h, 0x5100010, nullptr, 0, nullptr, 0, nullptr, nullptr));
}

TEST(PdmPort, DirectionsSwitchOnceAndTheLastOffResetsTheBlock) {
    PdmBoard b;
    ASSERT_TRUE(b.select(u"Stereo"));
    b.bus_log().clear();
    ASSERT_TRUE(b.path(kActivateTx, true));
    size_t once = b.writes();
    EXPECT_GT(once, 0u);
    EXPECT_EQ(b.control() & 0x2F8, 0x2F8u);
    EXPECT_EQ(b.control() & 0x5000, 0x4000u);   // running, reset released
    EXPECT_EQ(b.pdm.get(0x58), 0x107u);          // RX1 offset 3 in bits 1-5, both enables
    EXPECT_EQ(b.pdm.get(0x50), 3u);
    EXPECT_EQ(b.pdm.get(McPdm::kEnableSet), 0x00Fu);
    EXPECT_EQ(b.bus_states(), (std::vector<int>{D0}));
    EXPECT_EQ(b.written(McPdm::kSysConfig), (std::vector<uint32_t>{0x0E}));
    ASSERT_TRUE(b.path(kActivateTx, true));
    EXPECT_EQ(b.writes(), once);

    // The up link goes on and off while the down link runs on.
    ASSERT_TRUE(b.path(kActivateRx, true));
    EXPECT_EQ(b.control() & 0x407, 0x407u);
    ASSERT_TRUE(b.path(kActivateRx, false));
    EXPECT_EQ(b.control() & 0x407, 0u);
    EXPECT_EQ(b.control() & 0x2F8, 0x2F8u);
    EXPECT_EQ(b.written(McPdm::kSysConfig), (std::vector<uint32_t>{0x0E}));
    EXPECT_EQ(b.bus_states(), (std::vector<int>{D0}));

    // The last direction off resets the block and gates its clocks.
    ASSERT_TRUE(b.path(kActivateTx, false));
    EXPECT_EQ(b.written(McPdm::kSysConfig), (std::vector<uint32_t>{0x0E, 0x01, 0x0A, 0x02}));
    EXPECT_EQ(b.control(), 0x1800u);
    EXPECT_EQ(b.bus_states(), (std::vector<int>{D0, D4}));
    size_t off = b.writes();
    ASSERT_TRUE(b.path(kActivateTx, false));
    EXPECT_EQ(b.writes(), off);
}

TEST(PdmPort, ProfileChangesWhileRunningAndContextRestore) {
    PdmBoard b;
    ASSERT_TRUE(b.select(u"Mono"));
    ASSERT_TRUE(b.path(kActivateRx, true));
    DWORD desc[10] = {};
    EXPECT_FALSE(b.select(u"Stereo", desc));
    EXPECT_TRUE(b.printed("PDM: WARN: system unable to change to profile(Stereo)\r\n"));
    // The current one may be selected again, and describes the port again.
    EXPECT_TRUE(b.select(u"Mono", desc));
    EXPECT_EQ(desc[0], 0x40132048u);
    size_t w = b.writes();
    EXPECT_TRUE(DeviceIoControl(b.h, kContextRestore, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_TRUE(b.printed("MCPDM: IOCTL_CONTEXT_RESTORE\r\n"));
    EXPECT_EQ(b.writes(), w);
    // An interrupt of the running direction is acknowledged by the thread.
    b.pdm.inject(0x100);
    b.run_ms(1);
    EXPECT_EQ(b.pdm.get(McPdm::kRawStatus), 0u);
    EXPECT_EQ(b.written(McPdm::kStatus).back(), 0x100u);
}

// A soft reset that never completes fails after 10 ms of board time: at
// init the driver does not load, at the last direction off the switch
// answers FALSE.
TEST(PdmPort, SoftResetThatNeverCompletesFailsAfterTenMs) {
    {
        PdmBoard b(true);
        EXPECT_EQ(b.device, nullptr);
        EXPECT_TRUE(b.printed("PDM: ERROR: soft reset did not complete in 10 ms\r\n")) << b.out();
    }
    PdmBoard b;
    ASSERT_TRUE(b.select(u"Mono"));
    ASSERT_TRUE(b.path(kActivateTx, true));
    b.pdm.set_stuck_in_reset(true);
    uint64_t t0 = b.now();
    EXPECT_FALSE(b.path(kActivateTx, false));
    EXPECT_GE(b.now() - t0, 10 * kNsPerMs);
    EXPECT_LT(b.now() - t0, 11 * kNsPerMs);
    EXPECT_EQ(b.bus_states().back(), D4);
}

TEST(PdmPort, MissingRegistryValuesKeepTheDriverFromLoading) {
    for (auto drop : {u"MemBase", u"MemLen"}) {
        PdmBoard b(false, drop);
        EXPECT_EQ(b.device, nullptr);
        EXPECT_TRUE(b.printed("PDM: ERROR: PDM_Init: Failed to read McPDM driver registry parameters\r\n"));
    }
}

} // namespace
