// The platform bus driver on a board whose kernel runs the adaptation
// layer: enumeration and loading of its children, their power (clocks,
// pads, context restore, the board's power hooks), the device and clock
// codes, the callers it refuses, and the power-management extension.
#include <gtest/gtest.h>

#include "bus_board.h"

namespace {

using namespace bus_board;
constexpr DWORD kOppCurrent = 0x1F50FE0;

// Order 2, none, 1 and 2 in enumeration order (the keys' names sort
// a-g), a never-loaded child, a dropped one, one loaded as a plain DLL.
const std::string kFamily =
    child("a", "\"Order\"=dword:2\n\"MemBase\"=dword:4806E000\n\"Check\"=dword:5D\n\"PowerFlags\"=dword:100\n") +
    child("b", "\"MemBase\"=\"4806A000\"\n\"Check\"=dword:5A\n") +
    child("c", "\"Order\"=dword:1\n") +
    child("d", "\"Order\"=dword:2\n\"MemBase\"=dword:4806C000\n\"Check\"=dword:5B\n\"FailInit\"=dword:1\n") +
    child("e", "\"Flags\"=dword:4\n\"MemBase\"=dword:48098000\n") +
    child("f", "\"Entry\"=\"BusTestEntry\"\n", false) +
    child("g", "\"Flags\"=dword:2\n\"Entry\"=\"BusTestEntry\"\n\"Dll\"=\"bus_test_child.dll\"\n", false);

TEST(PlatformBus, ChildrenLoadInOrderPoweredUpAndNamedOnTheBus) {
    BusBoard b(registry("", kFamily));
    std::string out = b.out();
    // Order 1, then 2 and 2 in enumeration order, then none; each child
    // finds its clocks on as it starts.
    const char* lines[] = {
        "TCH init Drivers\\BuiltIn\\PlatformBus\\c bus $bus\\InternalPhase2_0_2_0 clocks -1\r\n",
        "TCH init Drivers\\BuiltIn\\PlatformBus\\a bus $bus\\InternalPhase2_0_0_0 clocks 1\r\n",
        "TCH init Drivers\\BuiltIn\\PlatformBus\\d bus $bus\\InternalPhase2_0_3_0 clocks 1\r\n",
        "TCH init Drivers\\BuiltIn\\PlatformBus\\b bus $bus\\InternalPhase2_0_1_0 clocks 1\r\n",
        "TCH entry Drivers\\BuiltIn\\PlatformBus\\g\r\n",
    };
    size_t at = 0;
    for (const char* l : lines) {
        size_t next = out.find(l, at);
        ASSERT_NE(next, std::string::npos) << l << out;
        at = next;
    }
    EXPECT_EQ(count(out, "TCH init"), 4u) << out;
    EXPECT_EQ(count(out, "TCH entry"), 1u) << out;
    EXPECT_EQ(wince::advertised_names({0x0ab2066f, 0x89a2, 0x4d70, {0x8f, 0xc2, 0x29, 0xae, 0x1a, 0xab, 0x34, 0x00}}),
              std::vector<std::u16string>{u"$bus\\BuiltIn"});
    // The one that failed to start went back to D4; the never-loaded one
    // was never powered.
    EXPECT_EQ(b.clocks(91), 0);
    EXPECT_EQ(b.clocks(93), 1);
    EXPECT_EQ(b.clocks(83), 0);
    EXPECT_EQ(b.pad(0x132), 0u) << "MCSPI1's pads untouched";

    // Listed children by name (a leading "$bus\" skipped); the Entry child
    // without a Dll was dropped.
    HANDLE bus = CreateFileW(u"BUS1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(bus, INVALID_HANDLE_VALUE);
    struct Name {
        const char16_t* name;
        BOOL listed;
    } names[] = {{u"$bus\\InternalPhase2_0_4_0", TRUE}, {u"InternalPhase2_0_4_0", TRUE},
                 {u"InternalPhase2_0_5_0", FALSE}, {u"$bus\\InternalPhase2_0_6_0", TRUE}};
    for (auto& n : names) {
        DWORD removed = 7, ret = 0;
        SetLastError(0);
        BOOL ok = DeviceIoControl(bus, IOCTL_BUS_IS_CHILD_REMOVED, const_cast<char16_t*>(n.name),
                                  DWORD((std::char_traits<char16_t>::length(n.name) + 1) * 2), &removed, 4, &ret,
                                  nullptr);
        EXPECT_EQ(ok, n.listed) << wince::narrow(n.name);
        if (ok) {
            EXPECT_EQ(removed, 0u);
            EXPECT_EQ(ret, 4u);
        } else {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        }
    }
    // The name prefix: filled, size 1, FALSE; cut to the output; nothing
    // for an output under 2 bytes.
    WCHAR prefix[32];
    DWORD ret = 0;
    std::fill(std::begin(prefix), std::end(prefix), u'#');
    EXPECT_FALSE(DeviceIoControl(bus, IOCTL_BUS_NAME_PREFIX, nullptr, 0, prefix, sizeof prefix, &ret, nullptr));
    EXPECT_EQ(std::u16string(prefix), u"InternalPhase2_");
    EXPECT_EQ(ret, 1u);
    std::fill(std::begin(prefix), std::end(prefix), u'#');
    DeviceIoControl(bus, IOCTL_BUS_NAME_PREFIX, nullptr, 0, prefix, 10, &ret, nullptr);
    EXPECT_EQ(std::u16string(prefix), u"Inte");
    std::fill(std::begin(prefix), std::end(prefix), u'#');
    DeviceIoControl(bus, IOCTL_BUS_NAME_PREFIX, nullptr, 0, prefix, 1, &ret, nullptr);
    EXPECT_EQ(prefix[0], u'#');
    CloseHandle(bus);
}

TEST(PlatformBus, NamePrefixFollowsTheInterfaceType) {
    struct Case {
        const char* values;
        const char16_t* prefix;
    } cases[] = {{"", u"InternalPhase2_"}, {"\"InterfaceType\"=dword:5\n\"BusNumber\"=dword:3\n", u"Pci_"},
                 {"\"InterfaceType\"=dword:7\n", u"Other_"}};
    for (auto& c : cases) {
        // A value set after the bus's own lines overrides its InterfaceType.
        BusBoard b(registry(c.values, child("a", "")));
        HANDLE bus = CreateFileW(u"BUS1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        WCHAR prefix[32] = {};
        DWORD ret = 0;
        DeviceIoControl(bus, IOCTL_BUS_NAME_PREFIX, nullptr, 0, prefix, sizeof prefix, &ret, nullptr);
        EXPECT_EQ(std::u16string(prefix), c.prefix);
        CloseHandle(bus);
        std::u16string want = std::u16string(c.prefix) + (c.prefix[0] == u'P' ? u"3_0_0" : u"0_0_0");
        EXPECT_NE(b.out().find("bus $bus\\" + wince::narrow(want) + " clocks"), std::string::npos) << b.out();
    }
}

TEST(PlatformBus, ChildPowerSwitchesClocksAndPadsAndRestoresALostContext) {
    BusBoard b(registry("", kFamily));
    HANDLE access = CreateBusAccessHandle(BusBoard::active_key(u"Drivers\\BuiltIn\\PlatformBus\\a").c_str());
    ASSERT_TRUE(access);
    EXPECT_EQ(b.pad(0x15C), 0x100) << "UART4's working pads";
    EXPECT_EQ(b.clocks(93), 1);
    ASSERT_TRUE(SetDevicePowerState(access, D4, nullptr));
    EXPECT_EQ(b.clocks(93), 0);
    EXPECT_EQ(b.pad(0x15C), 0x1707);
    EXPECT_EQ(b.pad(0x15E), 0x207);
    CEDEVICE_POWER_STATE st = PwrDeviceUnspecified;
    EXPECT_TRUE(GetDevicePowerState(access, &st, nullptr));
    EXPECT_EQ(st, D4);

    // Back to D0 with the context lost: one restore; with it kept: none.
    b.dev.clocks.prm.set(0x155C, 1);
    ASSERT_TRUE(SetDevicePowerState(access, D0, nullptr));
    EXPECT_EQ(b.clocks(93), 1);
    EXPECT_EQ(b.pad(0x15C), 0x100);
    EXPECT_EQ(b.pad(0x15E), 0);
    EXPECT_EQ(count(b.out(), "TCH restore Drivers\\BuiltIn\\PlatformBus\\a\r\n"), 1u);
    ASSERT_TRUE(SetDevicePowerState(access, D3, nullptr));
    ASSERT_TRUE(SetDevicePowerState(access, D0, nullptr));
    EXPECT_EQ(count(b.out(), "TCH restore"), 1u);
    // A child without PowerFlags 0x100 gets none, context lost or not.
    HANDLE other = CreateBusAccessHandle(BusBoard::active_key(u"Drivers\\BuiltIn\\PlatformBus\\b").c_str());
    ASSERT_TRUE(SetDevicePowerState(other, D4, nullptr));
    b.dev.clocks.prm.set(0x1544, 1);
    ASSERT_TRUE(SetDevicePowerState(other, D0, nullptr));
    EXPECT_EQ(count(b.out(), "TCH restore"), 1u);
    CloseBusAccessHandle(access);
    CloseBusAccessHandle(other);
}

// Clock callbacks that count their calls and switch themselves off for
// one device.
int g_before[128], g_after[128];
int count_before(uint32_t id, uint32_t, uint32_t, uint32_t, uint32_t) {
    if (id < 128) g_before[id]++;
    return id == 67 ? -1 : 0;
}
int count_after(uint32_t id, uint32_t, uint32_t, uint32_t, uint32_t) {
    if (id < 128) g_after[id]++;
    return 0;
}

TEST(PlatformBus, DeviceCodesMakeChildrenAndRunTheBoardPowerHooks) {
    BusBoard b(registry("", child("a", "\"MemBase\"=dword:48020000\n")));
    auto& chip = b.chip();
    // An id no child has: made, its clocks switched.
    EXPECT_EQ(b.clocks(66), 0);
    EXPECT_TRUE(b.device(IOCTL_BUS_DEVICE_ENABLE, 66));
    EXPECT_EQ(b.clocks(66), 1);
    EXPECT_TRUE(b.device(IOCTL_BUS_DEVICE_DISABLE, 66));
    EXPECT_EQ(b.clocks(66), 0);
    EXPECT_FALSE(b.device(IOCTL_BUS_DEVICE_ENABLE, 200)) << "no row in the address table";

    // Resource 20 stays on while either of two users is up; 12, taken
    // with it, goes off with the last (the after-hooks release both).
    EXPECT_TRUE(b.device(IOCTL_BUS_DEVICE_ENABLE, 96));
    EXPECT_TRUE(b.device(IOCTL_BUS_DEVICE_ENABLE, 98));
    EXPECT_EQ(chip.reg(0x4800C1), 1);
    EXPECT_EQ(chip.reg(0x480096), 1);
    EXPECT_EQ(chip.reg(0x4B001E) & 0x4, 0x4) << "the codec's audio-side bit";
    EXPECT_TRUE(b.device(IOCTL_BUS_DEVICE_DISABLE, 96));
    EXPECT_EQ(chip.reg(0x4800C1), 1);
    EXPECT_TRUE(b.device(IOCTL_BUS_DEVICE_DISABLE, 98));
    EXPECT_EQ(chip.reg(0x4800C1), 0);
    EXPECT_EQ(chip.reg(0x480096), 0);
    std::vector<std::pair<uint32_t, uint8_t>> codec;
    for (auto& w : chip.writes())
        if (w.first == 0x490091) codec.push_back(w);
    EXPECT_EQ(codec, (std::vector<std::pair<uint32_t, uint8_t>>{{0x490091, 0x80}, {0x490091, 0x40}}));

    // The USB PHY's regulator and control bit; the MMC1 supply.
    b.h.write_phys(0x4A002300, 0x1);
    EXPECT_TRUE(b.device(IOCTL_BUS_DEVICE_ENABLE, 63));
    EXPECT_EQ(chip.reg(0x4800A2), 1);
    EXPECT_EQ(b.h.read_phys(0x4A002300) & 1, 0u);
    EXPECT_TRUE(b.device(IOCTL_BUS_DEVICE_DISABLE, 63));
    EXPECT_EQ(b.h.read_phys(0x4A002300) & 1, 1u);
    EXPECT_EQ(chip.reg(0x4800A2), 0) << "released with the PHY";
    uint64_t t0 = b.board.clock().now_ns();
    EXPECT_TRUE(b.device(IOCTL_BUS_DEVICE_ENABLE, 55));
    EXPECT_GE(b.board.clock().now_ns() - t0, sim::kNsPerMs);
    EXPECT_EQ(chip.reg(0x48009A), 1);
    EXPECT_EQ(b.h.read_phys(0x4A100600) & 0x04400000, 0x04400000u);
    EXPECT_TRUE(b.device(IOCTL_BUS_DEVICE_DISABLE, 55));
    EXPECT_EQ(chip.reg(0x48009A), 0);
    EXPECT_EQ(b.h.read_phys(0x4A100600) & 0x04400000, 0u);

    // MCPDM leaving D4 asks the audio side for resource 9, entering it
    // gives it back.
    KpaStandInLog* kpa = b.kpa();
    ASSERT_TRUE(kpa);
    kpa->requests.clear();
    EXPECT_TRUE(b.device(IOCTL_BUS_DEVICE_ENABLE, 14));
    EXPECT_TRUE(b.device(IOCTL_BUS_DEVICE_DISABLE, 14));
    EXPECT_EQ(kpa->requests, (std::vector<KpaStandInLog::Request>{{9, true}, {9, false}}));

    // Client callbacks: one answering -1 is not called again for that
    // child, the other goes on; children that changed power while none was
    // registered had their callback steps switched off.
    std::memset(g_before, 0, sizeof g_before);
    std::memset(g_after, 0, sizeof g_after);
    struct {
        DWORD reserved;
        BusClockCallback before, after;
    } cbs = {0, count_before, count_after};
    EXPECT_TRUE(b.relay(u"TCH1:", IOCTL_BUS_REGISTER_CLOCK_CALLBACKS, &cbs, sizeof cbs));
    for (int i = 0; i < 2; i++)
        for (DWORD id : {66u, 67u, 68u}) {
            b.device(IOCTL_BUS_DEVICE_ENABLE, id);
            b.device(IOCTL_BUS_DEVICE_DISABLE, id);
        }
    EXPECT_EQ(g_before[67], 1);
    EXPECT_EQ(g_after[67], 4);
    EXPECT_EQ(g_before[68], 4);
    EXPECT_EQ(g_after[68], 4);
    EXPECT_EQ(g_before[66] + g_after[66], 0);

    // Optional clocks with id -1 need the handle's device context.
    DWORD opt[3] = {0xFFFFFFFFu, 0x100, 0x100};
    DWORD error = 0;
    EXPECT_FALSE(b.relay(u"TCH1:", IOCTL_BUS_SET_OPTIONAL_CLOCKS, opt, sizeof opt, nullptr, 0, &error));
    EXPECT_EQ(error, DWORD(ERROR_INVALID_PARAMETER));
}

TEST(PlatformBus, ProgramsCannotLoadOrPowerChildrenAndBadPointersAreRefused) {
    BusBoard b(registry("", child("a", "\"MemBase\"=dword:4806E000\n")));
    HANDLE bus = CreateFileW(u"BUS1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(bus, INVALID_HANDLE_VALUE);
    const char16_t name[] = u"InternalPhase2_0_0_0";
    CEDEVICE_POWER_STATE d4 = D4;
    BUS_POWER_REQUEST power = {name, &d4, 0};
    DWORD id = 66;
    struct {
        DWORD reserved;
        BusClockCallback before, after;
    } cbs = {0, count_before, count_after};
    struct Case {
        DWORD code;
        const void* in;
        DWORD in_n;
    } refused[] = {
        {IOCTL_BUS_ACTIVATE_CHILD, name, sizeof name},      {IOCTL_BUS_DEACTIVATE_CHILD, name, sizeof name},
        {IOCTL_BUS_SET_POWER_STATE, &power, sizeof power},   {IOCTL_BUS_DEVICE_ENABLE, &id, 4},
        {IOCTL_BUS_DEVICE_DISABLE, &id, 4},                  {IOCTL_BUS_REGISTER_CLOCK_CALLBACKS, &cbs, sizeof cbs},
        {IOCTL_BUS_POSTINIT, nullptr, 0},
    };
    for (auto& c : refused) {
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControl(bus, c.code, const_cast<void*>(c.in), c.in_n, nullptr, 0, nullptr, nullptr))
            << std::hex << c.code;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << std::hex << c.code;
    }
    EXPECT_EQ(b.clocks(93), 1) << "the child kept its power";
    EXPECT_EQ(b.clocks(66), 0);

    // Embedded pointers to unmapped memory: error 87, no fault, whoever asks.
    auto* bad = reinterpret_cast<CEDEVICE_POWER_STATE*>(uintptr_t(0x10));
    BUS_POWER_REQUEST bad_state = {name, bad, 0}, bad_name = {reinterpret_cast<LPCWSTR>(uintptr_t(0x20)), &d4, 0};
    for (BUS_POWER_REQUEST* r : {&bad_state, &bad_name}) {
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControl(bus, IOCTL_BUS_GET_POWER_STATE, r, sizeof *r, nullptr, 0, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        DWORD error = 0;
        EXPECT_FALSE(b.relay(u"TCH1:", IOCTL_BUS_SET_POWER_STATE, r, sizeof *r, nullptr, 0, &error));
        EXPECT_EQ(error, DWORD(ERROR_INVALID_PARAMETER));
    }
    struct {
        LPCWSTR name;
        DWORD space, offset, length;
        PVOID buffer;
    } config = {name, 0, 0, 16, reinterpret_cast<PVOID>(uintptr_t(0x30))};
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(bus, IOCTL_BUS_GET_CONFIGURE_DATA, &config, sizeof config, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // The same requests from a driver, well formed, are served.
    CEDEVICE_POWER_STATE got = PwrDeviceUnspecified;
    BUS_POWER_REQUEST get = {name, &got, 0};
    EXPECT_TRUE(DeviceIoControl(bus, IOCTL_BUS_GET_POWER_STATE, &get, sizeof get, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(got, D0);
    EXPECT_TRUE(b.relay(u"TCH1:", IOCTL_BUS_SET_POWER_STATE, &power, sizeof power));
    EXPECT_EQ(b.clocks(93), 0);
    CloseHandle(bus);
}

// With the power-management extension that the main board's PmExtPath
// names, the audio back-end policy is there once the bus has started; a
// bus key without PmExtPath loads none.
TEST(PlatformBus, ThePowerManagementExtensionHostsTheAudioPolicy) {
    {
        BusBoard b(registry("\"PmExtPath\"=-\n", child("a", "")));
        EXPECT_EQ(count(b.out(), "PMExt_Init"), 0u) << b.out();
        EXPECT_FALSE(PmxOpenPolicy(u"ABE"));
    }
    BusBoard b(registry("", child("a", "")));
    EXPECT_EQ(count(b.out(), "PMExt_Init Drivers\\PMExt\r\n"), 1u) << b.out();
    HANDLE policy = PmxOpenPolicy(u"ABE");
    ASSERT_TRUE(policy);
    DWORD level = 2;
    EXPECT_TRUE(PmxNotifyPolicy(policy, 0x80010002, &level, 4));
    DWORD vdd = 0, opp = 0xAA;
    EXPECT_TRUE(b.ioctl(kOppCurrent, &vdd, 4, &opp, 4, nullptr));
    EXPECT_EQ(opp, 2u);
    PmxClosePolicy(policy);
}

// A kernel that refuses the device-management table: no clock or pad
// work, and every context counts as lost, so a loaded child with
// PowerFlags 0x100 is restored at each return to D0.
TEST(PlatformBus, WithoutTheDeviceTableEveryReturnToD0Restores) {
    sim::Board board;
    sim::ActiveScope scope{board.clock(), "test"};
    wince::Kernel k{board.clock()};
    ASSERT_TRUE(k.set_module_folder(MODULES_DIR));
    load_bus_registry(k,
                      registry("", child("a", "\"MemBase\"=dword:48020000\n\"PowerFlags\"=dword:100\n") +
                                       child("b", "\"MemBase\"=dword:4806A000\n")),
                      {});
    wince::attach_board(k, &board);
    wince::start_device_manager();
    HANDLE a = CreateBusAccessHandle(BusBoard::active_key(u"Drivers\\BuiltIn\\PlatformBus\\a").c_str());
    HANDLE other = CreateBusAccessHandle(BusBoard::active_key(u"Drivers\\BuiltIn\\PlatformBus\\b").c_str());
    ASSERT_TRUE(a && other);
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(SetDevicePowerState(a, D4, nullptr));
        ASSERT_TRUE(SetDevicePowerState(a, D0, nullptr));
        ASSERT_TRUE(SetDevicePowerState(other, D4, nullptr));
        ASSERT_TRUE(SetDevicePowerState(other, D0, nullptr));
    }
    EXPECT_EQ(count(k.debug_output(), "TCH restore Drivers\\BuiltIn\\PlatformBus\\a\r\n"), 3u) << k.debug_output();
    EXPECT_EQ(count(k.debug_output(), "TCH restore"), 3u);
    EXPECT_NE(k.debug_output().find("ERROR: XavoBus_t::Init: Failed get clock management table from kernel\r\n"),
              std::string::npos);
    CloseBusAccessHandle(a);
    CloseBusAccessHandle(other);
}

} // namespace
