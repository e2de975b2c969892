// A program for the main board's driver test: it lists the device
// manager's active devices (HKLM\Drivers\Active: legacy name, driver key,
// the context Init answered and, for the names on its command line, the
// first word of that context), opens every one of them by name, and asks
// each peripheral driver one question that its device model answers. In the
// middle it waits 200 ms of board time ("ready for the devices") so that
// the test can act on the board's models (a sink on the HDMI port, a
// contact on the touch panel).
#include <cstring>
#include <string>
#include <vector>

#include "wince/platform.h"
#include "wince/pm.h"

namespace {

void say(const char16_t* fmt) { NKDbgPrintfW(u"board_drivers_check: %s\r\n", fmt); }

struct Active {
    std::u16string key, name, driver_key;
    DWORD context = 0;
};

std::u16string reg_sz(HKEY k, LPCWSTR value) {
    WCHAR buf[MAX_PATH + 1] = {};
    DWORD type = 0, size = MAX_PATH * sizeof(WCHAR);
    if (RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return u"-";
    return buf;
}

std::vector<Active> active_devices() {
    std::vector<Active> out;
    HKEY root;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\Active", 0, 0, &root) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; i++) {
        WCHAR sub[64] = {};
        DWORD n = 64;
        if (RegEnumKeyExW(root, i, sub, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY k;
        if (RegOpenKeyExW(root, sub, 0, 0, &k) != ERROR_SUCCESS) continue;
        Active a;
        a.key = sub;
        a.name = reg_sz(k, u"Name");
        a.driver_key = reg_sz(k, u"Key");
        DWORD type = 0, size = 4;
        if (RegQueryValueExW(k, u"Context", nullptr, &type, reinterpret_cast<BYTE*>(&a.context), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD)
            a.context = 0;
        RegCloseKey(k);
        out.push_back(a);
    }
    RegCloseKey(root);
    return out;
}

HANDLE open(LPCWSTR name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

BOOL io(HANDLE h, DWORD code, const void* in, DWORD in_n, void* out, DWORD out_n, DWORD* ret = nullptr) {
    DWORD r = 0;
    BOOL ok = DeviceIoControl(h, code, const_cast<void*>(in), in_n, out, out_n, ret ? ret : &r, nullptr);
    return ok;
}

constexpr DWORD kTouchGetSampleRate = 0x01180008, kTouchEnable = 0x01180018, kTouchDisable = 0x0118001C;
constexpr DWORD kPdmUpdateProfile = 0x5100004, kPdmActivateTx = 0x5100008;
constexpr DWORD kHdmiGetState = 0x221C00;
constexpr DWORD kEmifOppNotify = 0x80020804;
constexpr DWORD kGetDriverInterface = 0x00220400;
constexpr DWORD kKeyPress = 0x00222000;

}  // namespace

extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE, HINSTANCE, LPWSTR args, int) {
    // The names whose context starts with a tag, separated by spaces.
    std::u16string tagged = args ? args : u"";
    std::vector<Active> all = active_devices();
    for (const Active& a : all) {
        WCHAR tag[8] = u"-";
        if (a.context && tagged.find(a.name) != std::u16string::npos) {
            DWORD w = 0;
            std::memcpy(&w, reinterpret_cast<const void*>(uintptr_t(a.context)), 4);
            wsprintfW(tag, u"%c%c%c%c", char16_t(w >> 24), char16_t((w >> 16) & 0xFF), char16_t((w >> 8) & 0xFF),
                      char16_t(w & 0xFF));
        }
        NKDbgPrintfW(u"board_drivers_check: active %s %s %s context %s\r\n", a.key.c_str(), a.name.c_str(),
                     a.driver_key.c_str(), a.context ? tag : u"none");
    }
    for (const Active& a : all) {
        if (a.name == u"-") continue;
        HANDLE h = open(a.name.c_str());
        NKDbgPrintfW(u"board_drivers_check: open %s %s\r\n", a.name.c_str(),
                     h != INVALID_HANDLE_VALUE ? u"ok" : u"failed");
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }

    HANDLE tch = open(u"TCH1:"), pdm = open(u"PDM1:"), hdm = open(u"HDM1:"), ltg = open(u"LTG1:"),
           emf = open(u"EMF1:"), hdq = open(u"HDQ1:"), ppm = open(u"PPM1:");

    DWORD rate = 0;
    BOOL ok = io(tch, kTouchGetSampleRate, nullptr, 0, &rate, 4);
    NKDbgPrintfW(u"board_drivers_check: touch sample rate %d %u\r\n", ok, rate);
    NKDbgPrintfW(u"board_drivers_check: touch enable %d\r\n", io(tch, kTouchEnable, nullptr, 0, nullptr, 0));

    DWORD state = 0;
    ok = io(hdm, kHdmiGetState, nullptr, 0, &state, 4);
    NKDbgPrintfW(u"board_drivers_check: hdmi state %d %u\r\n", ok, state);

    // A key press: the keypad driver sets the backlight's event.
    HANDLE kpd = open(u"KPD1:");
    NKDbgPrintfW(u"board_drivers_check: key press %d\r\n", io(kpd, kKeyPress, nullptr, 0, nullptr, 0));
    if (kpd != INVALID_HANDLE_VALUE) CloseHandle(kpd);

    say(u"ready for the devices");
    Sleep(200);

    ok = io(hdm, kHdmiGetState, nullptr, 0, &state, 4);
    NKDbgPrintfW(u"board_drivers_check: hdmi state after the sink %d %u\r\n", ok, state);
    NKDbgPrintfW(u"board_drivers_check: touch disable %d\r\n", io(tch, kTouchDisable, nullptr, 0, nullptr, 0));

    // The PDM port: the profile's description and what a 10 ms buffer of it holds.
    BYTE req[528] = {};
    std::memcpy(req, u"Stereo", sizeof u"Stereo");
    DWORD desc[10] = {};
    ok = io(pdm, kPdmUpdateProfile, req, sizeof req, desc, sizeof desc);
    NKDbgPrintfW(u"board_drivers_check: pdm profile %d %08x %u %u %u %u %08x %u %u %u %u\r\n", ok, desc[0], desc[1],
                 desc[2], desc[3], desc[4], desc[5], desc[6], desc[7], desc[8], desc[9]);
    NKDbgPrintfW(u"board_drivers_check: pdm 10 ms buffer %u bytes out, %u bytes in\r\n", desc[4] / 100 * desc[3],
                 desc[9] / 100 * desc[8]);
    DWORD on = 1;
    NKDbgPrintfW(u"board_drivers_check: pdm transmit %d\r\n", io(pdm, kPdmActivateTx, &on, 4, nullptr, 0));

    // The backlight: a power state set and read back.
    for (DWORD want : {DWORD(D4), DWORD(D0)}) {
        DWORD set = want, got = 99;
        BOOL s = io(ltg, IOCTL_POWER_SET, nullptr, 0, &set, 4);
        BOOL g = io(ltg, IOCTL_POWER_GET, nullptr, 0, &got, 4);
        NKDbgPrintfW(u"board_drivers_check: backlight set D%u %d read %d D%u\r\n", want, s, g, got);
    }

    // The EMIF driver: an operating-point notice for the core domain.
    const DWORD notice[6] = {0, 0, 1, 0, 1, 0};
    NKDbgPrintfW(u"board_drivers_check: emif notice %d\r\n", io(emf, kEmifOppNotify, notice, sizeof notice, nullptr, 0));

    // The HDQ wire: register 0x2C of the battery gauge, read through the file
    // entry point; the interface table is for the driver's own process only.
    BYTE rd[2] = {0x2C, 0};
    DWORD done = 0;
    ok = ReadFile(hdq, rd, 2, &done, nullptr);
    NKDbgPrintfW(u"board_drivers_check: hdq read 0x2c %d %u\r\n", ok, rd[1]);
    BYTE table[12] = {};
    // {8d6ec8e0-a631-4bdc-bcb3-cc5bbb9b624a}, as the platform lays a GUID out.
    const BYTE hdq_ifc[16] = {0xe0, 0xc8, 0x6e, 0x8d, 0x31, 0xa6, 0xdc, 0x4b,
                              0xbc, 0xb3, 0xcc, 0x5b, 0xbb, 0x9b, 0x62, 0x4a};
    ok = io(hdq, kGetDriverInterface, hdq_ifc, sizeof hdq_ifc, table, sizeof table);
    NKDbgPrintfW(u"board_drivers_check: hdq interface %d error %u\r\n", ok, ok ? 0u : GetLastError());

    // The power policy driver's capabilities.
    BYTE caps[48] = {};
    DWORD got = 0;
    ok = io(ppm, IOCTL_POWER_CAPABILITIES, nullptr, 0, caps, sizeof caps, &got);
    NKDbgPrintfW(u"board_drivers_check: ppm capabilities %d %u 0x%02x\r\n", ok, got, caps[0]);

    for (HANDLE h : {tch, pdm, hdm, ltg, emf, hdq, ppm})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    say(u"done");
    return 0;
}
