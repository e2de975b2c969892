// What other code sees of the platform bus driver ("BUS1:", prefix BUS):
// its device and clock codes, the platform bus codes it answers, and the
// PRCM address table that ties a child's `MemBase` register address to
// its device of the power, reset and clock manager.
//
// Device ids: 0-94 are PRCM devices, 95 is "no device", 96-127 are board
// devices without PRCM clocks (board address 0xFFFF0000 + n * 0x100 is
// device 96 + n).
//
// Callers: the codes that load and unload drivers, set power states,
// enable or disable devices, open a device context or register clock
// callbacks answer error 5 (ERROR_ACCESS_DENIED) to callers outside the
// device manager's process; every pointer a request carries is reached
// through the caller-buffer access, a bad one giving error 87.
#pragma once
#include <cstddef>
#include <cstdint>

#include "wince/bus.h"   // the power pair and the post-initialisation code

// ---- platform bus codes ----------------------------------------------------------
#define IOCTL_BUS_TRANSLATE_BUS_ADDRESS 0x002A0004u     // 32 bytes {name, type, bus, pad, u64 address, space*, result*}
#define IOCTL_BUS_TRANSLATE_SYSTEM_ADDRESS 0x002A0008u  // 32 bytes {name, type, bus, pad, u64 address, result*, pad}
#define IOCTL_BUS_GET_CONFIGURE_DATA 0x002A0014u        // 20 bytes {name, space, offset, length, buffer*}
#define IOCTL_BUS_SET_CONFIGURE_DATA 0x002A0018u
#define IOCTL_BUS_ACTIVATE_CHILD 0x002A0040u            // the child's name
#define IOCTL_BUS_DEACTIVATE_CHILD 0x002A0044u
#define IOCTL_BUS_IS_CHILD_REMOVED 0x002A0080u
#define IOCTL_BUS_NAME_PREFIX 0x002A0084u

// ---- the bus driver's device and clock codes --------------------------------------
#define IOCTL_BUS_DEVICE_ENABLE 0x00220C00u              // u32 device id
#define IOCTL_BUS_DEVICE_DISABLE 0x00220C04u
#define IOCTL_BUS_OPEN_DEVICE_CONTEXT 0x00220C0Cu        // u32 id, WCHAR path[260]
#define IOCTL_BUS_CLOSE_DEVICE_CONTEXT 0x00220C10u
#define IOCTL_BUS_SET_SOURCE_CLOCKS 0x00220C18u          // u32 id, u32 count, u32 clocks[260]
#define IOCTL_BUS_REGISTER_CLOCK_CALLBACKS 0x00220C1Cu   // u32, before, after
#define IOCTL_BUS_SET_OPTIONAL_CLOCKS 0x00220C20u        // u32 id (-1: the handle's), u32 clocks, u32 mask

#define IOCTL_CONTEXT_RESTORE 0x80038140u

// A client clock callback: (device id, old state, new state, optional
// clocks before, optional clocks after); -1 stops further calls for that
// child.
typedef int (*BusClockCallback)(uint32_t id, uint32_t old_state, uint32_t new_state, uint32_t opt_before,
                                uint32_t opt_after);

namespace xavo {

constexpr uint32_t kNoDevice = 95, kFirstBoardDevice = 96, kDeviceSlots = 128;

struct PrcmAddress {
    uint32_t address, device;
};

// Searched in order, first match wins; the last row maps 0xFFFFFFFF to 95.
inline constexpr PrcmAddress kPrcmAddressTable[] = {
    {0x4A310000, 2},  {0x48055000, 71}, {0x48057000, 72}, {0x48059000, 73}, {0x4805B000, 74}, {0x4805D000, 75},
    {0x4A318000, 3},  {0x48032000, 66}, {0x48034000, 67}, {0x48036000, 68}, {0x49038000, 21}, {0x4903A000, 22},
    {0x4903C000, 23}, {0x4903E000, 24}, {0x4803E000, 69}, {0x48086000, 64}, {0x48088000, 65}, {0x49022000, 17},
    {0x49024000, 18}, {0x49026000, 19}, {0x48096000, 82}, {0x4806A000, 90}, {0x4806C000, 91}, {0x48020000, 92},
    {0x4806E000, 93}, {0x48070000, 77}, {0x48072000, 78}, {0x48060000, 79}, {0x48350000, 80}, {0x48098000, 83},
    {0x4809A000, 84}, {0x480B8000, 85}, {0x480BA000, 86}, {0x4809C000, 55}, {0x480B4000, 56}, {0x480AD000, 87},
    {0x480D1000, 88}, {0x480D5000, 94}, {0x4A0AB000, 59}, {0x4A062000, 60}, {0x4A0A9000, 62}, {0x4A0AD080, 63},
    {0x4A064000, 58}, {0x480B2000, 76}, {0x58000000, 53}, {0x56000000, 54}, {0x49032000, 14}, {0x49028000, 16},
    {0x4902E000, 15}, {0x40000000, 12}, {0x4A31C000, 6},  {0x4A0F4000, 44}, {0x4A314000, 1},  {0x4A10A000, 52},
    {0x52000000, 51}, {0x4A0DD000, 28}, {0x4A0DB000, 27}, {0x4A0D9000, 26}, {0x55080000, 33}, {0x4A058000, 57},
    {0x48076000, 89}, {0x4902C000, 20}, {0x49030000, 25}, {0x5A000000, 49}, {0x5B000000, 50}, {0x01C50000, 11},
    {0x490F1000, 13},
    {0xFFFF0000, 96},  {0xFFFF0100, 97},  {0xFFFF0200, 98},  {0xFFFF0300, 99},  {0xFFFF0400, 100},
    {0xFFFF0500, 101}, {0xFFFF0600, 102}, {0xFFFF0700, 103}, {0xFFFF0800, 104}, {0xFFFF0900, 105},
    {0xFFFF0A00, 106}, {0xFFFF0B00, 107}, {0xFFFF0C00, 108}, {0xFFFF0D00, 109}, {0xFFFF0E00, 110},
    {0xFFFF0F00, 111}, {0xFFFF1000, 112}, {0xFFFF1100, 113}, {0xFFFF1200, 114}, {0xFFFF1300, 115},
    {0xFFFF1400, 116}, {0xFFFF1500, 117}, {0xFFFF1600, 118}, {0xFFFF1700, 119}, {0xFFFF1800, 120},
    {0xFFFF1900, 121}, {0xFFFF1A00, 122}, {0xFFFF1B00, 123}, {0xFFFF1C00, 124}, {0xFFFF1D00, 125},
    {0xFFFF1E00, 126}, {0xFFFF1F00, 127},
    {0xFFFFFFFF, 95},
};
static_assert(sizeof kPrcmAddressTable / sizeof kPrcmAddressTable[0] == 100, "the table has 100 rows");

// The device of a register address; false when no row has it.
inline bool prcm_device_of(uint32_t address, uint32_t* device) {
    for (const PrcmAddress& r : kPrcmAddressTable)
        if (r.address == address) return *device = r.device, true;
    return false;
}
// The register address of a device id; false when no row has it.
inline bool prcm_address_of(uint32_t device, uint32_t* address) {
    for (const PrcmAddress& r : kPrcmAddressTable)
        if (r.device == device) return *address = r.address, true;
    return false;
}

// A `MemBase` written as a string: hexadecimal digits, with or without a
// leading "0x"; false for anything else or more than eight digits.
inline bool parse_mem_base(const char16_t* s, uint32_t* out) {
    if (!s) return false;
    if (s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) s += 2;
    uint32_t v = 0;
    int n = 0;
    for (; *s; ++s, ++n) {
        char16_t c = *s;
        uint32_t d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10
                   : c >= u'A' && c <= u'F' ? c - u'A' + 10 : 16;
        if (d == 16 || n == 8) return false;
        v = v << 4 | d;
    }
    if (!n) return false;
    *out = v;
    return true;
}

} // namespace xavo
