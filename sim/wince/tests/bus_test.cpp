// The device manager's bus support: the post-initialisation code to bus
// drivers, bus-child activation values, advertised interfaces, bus access
// handles, delivery by device id and the hardware-abstraction bus
// functions.
#include <gtest/gtest.h>

#include <cstring>

#include "wince/bus.h"
#include "wince/devmgr.h"
#include "wince/kernel.h"

namespace {

// Runs the device manager against a simulated kernel and checks its bus support from outside,
// through return values, error codes, the active device list and the debug text the test drivers
// write. The tests each build a Host, so kernel state, registry and debug output start fresh.
// Those that need devices load kBus through reg and then call start_device_manager, in that order,
// because the drivers to load come from the registry. The interface and address tests load no
// drivers. Some failure cases count lines in the debug text to show that nothing extra was
// delivered.
struct Host {
    sim::Scheduler s;
    // Built from s, so it must stay declared after it; members are destroyed in reverse order,
    // which ends the kernel before its scheduler.
    wince::Kernel k{s};
    sim::ActiveScope me{s};
    Host() {
        EXPECT_TRUE(k.set_module_folder(WINCE_MODULE_DIR));
        wince::attach_board(k, nullptr);
    }
    void reg(const std::string& text) {
        std::string err;
        // ASSERT_TRUE needs a function returning void, so this cannot sit in the constructor. On
        // failure it leaves reg but not the test that called it.
        ASSERT_TRUE(k.load_registry_text(text, &err)) << err;
    }
};

// A plain driver first, then a bus whose one child has DriverId 42.
const char* kBus = R"(
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\Plain]
"Dll"="wince_test_driver.dll"
"Prefix"="TST"
"Order"=dword:1
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\Bus]
"Dll"="wince_test_bus.dll"
"Prefix"="TBS"
"Order"=dword:5
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\Bus\Child]
"Dll"="wince_test_driver.dll"
"Prefix"="TST"
"DriverId"=dword:2A
)";

const GUID kBusClass = {0x5e1f0a11, 0x2b3c, 0x4d5e, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
    return n;
}

TEST(DeviceManagerBus, PostInitReachesOnlyBusDriversWhichLoadTheirChildren) {
    Host h;
    h.reg(kBus);
    // Two, although three devices are active afterwards: the child is started by the bus driver
    // and is left out of the result.
    EXPECT_EQ(wince::start_device_manager(), 2);
    // The child came up behind its bus, during the bus's post-initialisation.
    EXPECT_EQ(wince::active_devices(), (std::vector<std::u16string>{u"TST1:", u"TBS1:", u"TST2:"}));
    std::string out = h.k.debug_output();
    EXPECT_EQ(count(out, "bus postinit from device manager\r\n"), 1u) << out;
    EXPECT_EQ(count(out, "code 0x002a0048"), 0u) << out;   // the plain driver and the child got none
    EXPECT_EQ(wince::advertised_names(kBusClass), (std::vector<std::u16string>{u"$bus\\BuiltIn"}));

    HANDLE bus = wince::find_device(u"TBS1:"), child = wince::find_device(u"TST2:");
    ASSERT_TRUE(bus && child);
    DEVMGR_DEVICE_INFORMATION info{};
    info.dwSize = sizeof info;
    ASSERT_TRUE(GetDeviceInformationByDeviceHandle(child, &info));
    EXPECT_EQ(info.hParentDevice, bus);
    EXPECT_EQ(std::u16string(info.szBusName), u"$bus\\TestBus_0_0_0");
    EXPECT_EQ(std::u16string(info.szDeviceKey), u"Drivers\\BuiltIn\\Bus\\Child");
    HKEY ak;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\Active\\03", 0, 0, &ak), ERROR_SUCCESS);
    // type starts at a value other than the expected 0, so the final check shows that the query
    // really wrote it.
    DWORD type = 7, size = 4;
    EXPECT_EQ(RegQueryValueExW(ak, u"InterfaceType", nullptr, nullptr, reinterpret_cast<BYTE*>(&type), &size),
              ERROR_SUCCESS);
    RegCloseKey(ak);
    EXPECT_EQ(type, 0u);
}

TEST(DeviceManagerBus, AccessHandlesSendPowerRequestsToTheParentBus) {
    Host h;
    h.reg(kBus);
    wince::start_device_manager();
    HANDLE a = CreateBusAccessHandle(u"Drivers\\Active\\03");
    ASSERT_TRUE(a);
    // Going back to D0 at the end tells a handle that follows each request from one that just
    // keeps the first or the highest state.
    for (CEDEVICE_POWER_STATE s : {D0, D4, D0}) {
        EXPECT_TRUE(SetDevicePowerState(a, s, nullptr));
        // Preset to a value outside the loop's list, so a get that writes nothing fails the
        // comparison.
        CEDEVICE_POWER_STATE got = PwrDeviceUnspecified;
        EXPECT_TRUE(GetDevicePowerState(a, &got, nullptr));
        EXPECT_EQ(got, s);
    }
    std::string out = h.k.debug_output();
    // One joined string, so the three lines must be in order with nothing between them.
    EXPECT_NE(out.find("bus set $bus\\TestBus_0_0_0 D0 from device manager\r\n"
                       "bus set $bus\\TestBus_0_0_0 D4 from device manager\r\n"
                       "bus set $bus\\TestBus_0_0_0 D0 from device manager\r\n"),
              std::string::npos)
        << out;

    // Refused before anything reaches the bus.
    auto refused = [](BOOL ok, DWORD error, const char* what) {
        EXPECT_FALSE(ok) << what;
        EXPECT_EQ(GetLastError(), error) << what;
    };
    refused(SetDevicePowerState(a, PwrDeviceMaximum, nullptr), ERROR_INVALID_PARAMETER, "state 5");
    refused(GetDevicePowerState(a, nullptr, nullptr), ERROR_INVALID_PARAMETER, "no state pointer");
    CloseBusAccessHandle(a);
    refused(SetDevicePowerState(a, D0, nullptr), ERROR_INVALID_HANDLE, "closed handle");
    // Still the three from the loop: neither the reads nor the refused calls added one.
    EXPECT_EQ(count(h.k.debug_output(), "bus set"), 3u);

    // No handle for a device without a parent bus or a key with no device.
    struct NoHandle {
        const char16_t* key;
        DWORD error;
    } none[] = {{u"Drivers\\Active\\01", ERROR_NOT_SUPPORTED}, {u"Drivers\\Active\\09", ERROR_FILE_NOT_FOUND}};
    for (auto& n : none) {
        // Cleared so that an error left by an earlier call cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(CreateBusAccessHandle(n.key), nullptr);
        EXPECT_EQ(GetLastError(), n.error);
    }
}

TEST(DeviceManagerBus, CodesReachTheDriverOfADeviceId) {
    Host h;
    h.reg(kBus);
    wince::start_device_manager();
    // 42 is the child's DriverId, written in hexadecimal as dword:2A in kBus.
    EXPECT_TRUE(DeviceIoControlById(DEVICE_ID_POWER, 42, 0x80038140u, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(count(h.k.debug_output(), "code 0x80038140\r\n"), 1u);
    // Each entry spoils one half of the pair: a known kind with an unused id, then an unknown kind
    // with the valid id.
    struct Miss {
        DWORD kind, id, error;
    } misses[] = {{DEVICE_ID_POWER, 43, ERROR_FILE_NOT_FOUND}, {2, 42, ERROR_INVALID_PARAMETER}};
    for (auto& m : misses) {
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControlById(m.kind, m.id, 0x80038140u, nullptr, 0, nullptr, 0, nullptr));
        EXPECT_EQ(GetLastError(), m.error) << m.kind << " " << m.id;
    }
    EXPECT_EQ(count(h.k.debug_output(), "code 0x80038140\r\n"), 1u);
}

TEST(DeviceManagerBus, InterfacesAreAdvertisedAndWithdrawnByClassAndName) {
    Host h;
    const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_TRUE(AdvertiseInterface(&kBusClass, u"$bus\\A", TRUE));
    EXPECT_TRUE(AdvertiseInterface(&kBusClass, u"$bus\\B", TRUE));
    EXPECT_TRUE(AdvertiseInterface(&kBusClass, u"$bus\\A", TRUE));   // once per pair
    EXPECT_TRUE(AdvertiseInterface(&other, u"$bus\\A", TRUE));
    // The lower-case name still matches, and one withdrawal is enough although the pair was
    // advertised twice.
    EXPECT_TRUE(AdvertiseInterface(&kBusClass, u"$bus\\a", FALSE));
    EXPECT_EQ(wince::advertised_names(kBusClass), (std::vector<std::u16string>{u"$bus\\B"}));
    EXPECT_EQ(wince::advertised_names(other), (std::vector<std::u16string>{u"$bus\\A"}));
    SetLastError(0);
    EXPECT_FALSE(AdvertiseInterface(&kBusClass, u"$bus\\A", FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(AdvertiseInterface(nullptr, u"$bus\\A", TRUE));
}

TEST(DeviceManagerBus, AddressesTranslateFlatAndConfigurationSpaceIsStorage) {
    Host h;
    PHYSICAL_ADDRESS in{}, out{};
    in.QuadPart = 0x4A310000;
    ULONG space = 0;
    EXPECT_TRUE(HalTranslateBusAddress(Internal, 0, in, &space, &out));
    EXPECT_EQ(out.QuadPart, in.QuadPart);
    EXPECT_EQ(space, 0u);
    out.QuadPart = 0;
    EXPECT_TRUE(HalTranslateSystemAddress(Internal, 0, in, &out));
    EXPECT_EQ(out.QuadPart, in.QuadPart);
    EXPECT_FALSE(HalTranslateBusAddress(PCIBus, 0, in, &space, &out));
    EXPECT_FALSE(HalTranslateSystemAddress(InterfaceTypeUndefined, 0, in, &out));

    BYTE data[16];
    for (int i = 0; i < 16; i++) data[i] = BYTE(0xA0 + i);
    struct Case {
        BUS_DATA_TYPE type;
        ULONG offset, length, moved;
    } cases[] = {
        {PCIConfiguration, 0, 16, 16},
        {PCIConfiguration, 250, 10, 6},   // cut at the end of the space
        {PCIConfiguration, 256, 4, 0},
        {ConfigurationSpaceUndefined, 0, 4, 0},
    };
    for (auto& c : cases) EXPECT_EQ(HalSetBusDataByOffset(c.type, 0, 3, data, c.offset, c.length), c.moved) << c.offset;
    BYTE back[16] = {};
    // From 248 only 8 of the 16 bytes lie inside the 256-byte space: two untouched zeros at 248
    // and 249, then the six bytes that the cut write left at 250 to 255.
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, 3, back, 248, 16), 8u);
    const BYTE expect[8] = {0, 0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    EXPECT_EQ(std::memcmp(back, expect, 8), 0);
    // Filled with ones so that the zeros checked below must come from the read.
    std::memset(back, 0xFF, sizeof back);
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, 4, back, 0, 4), 4u);   // another slot: untouched zeros
    EXPECT_EQ(back[0] | back[1] | back[2] | back[3], 0);
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, 3, nullptr, 0, 4), 0u);
}

} // namespace
