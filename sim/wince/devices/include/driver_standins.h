// What tests see of the stand-ins that the board drivers under test talk
// to: a parent bus that answers the device power requests of its
// children's bus access handles, the GPIO driver "GIO1:" and the wave
// driver "WAV1:". Each stand-in exports a function that returns its log
// (look it up with GetProcAddress on the loaded module).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "com/com.h"
#include "wince/platform.h"

#ifndef IOCTL_GET_DRIVER_INTERFACE
#define IOCTL_GET_DRIVER_INTERFACE 0x00220400u
#endif

// ---- the parent bus (prefix PBS) ------------------------------------------------------
// Answers IOCTL_BUS_SET_POWER_STATE and IOCTL_BUS_GET_POWER_STATE for any
// child; a child activated with "BusParent" set to the bus's device handle
// reaches it through CreateBusAccessHandle.
struct BusStandInLog {
    struct Set {
        std::u16string name;   // the child's bus name
        int state;
        DWORD tick;            // GetTickCount() when it was set
    };
    std::vector<Set> sets;
    void clear() { *this = BusStandInLog{}; }
};
#define BUS_STANDIN_LOG_SYMBOL "BusStandIn_Log"   // BusStandInLog* BusStandIn_Log()

// ---- "WAV1:" (prefix WAV) --------------------------------------------------------------
// Answers IOCTL_WAV_HDMI_CONNECT with its 4-byte input (the new connect
// state) and records it; every other code fails with error 50.
#define IOCTL_WAV_HDMI_CONNECT 0x0368005Cu
struct WavStandInLog {
    std::vector<DWORD> connects;
    void clear() { *this = WavStandInLog{}; }
};
#define WAV_STANDIN_LOG_SYMBOL "WavStandIn_Log"   // WavStandInLog* WavStandIn_Log()

// ---- "GIO1:" (prefix GIO) --------------------------------------------------------------
// The GPIO driver over the GPIO banks' model. Its in-process table (48
// bytes, the driver context first) has entries 2 (set pin mode), 7 (bind a
// pin's interrupt to an event), 9 (acknowledge it), 10 (release it) and 11
// (mask or unmask it); the same operations are I/O controls. A pin's
// interrupt is the kernel's virtual IRQ 192 + pin. Board option
// gio.interface=0: the table is withheld (callers use the I/O controls).
// {a0272611-dea0-4678-ae62-65615b7d53aa}
inline constexpr GUID DEVICE_IFC_GIO_GUID = {0xa0272611, 0xdea0, 0x4678, {0xae, 0x62, 0x65, 0x61, 0x5b, 0x7d, 0x53, 0xaa}};
#define IOCTL_GIO_SET_MODE 0x00220C10u           // {u32 pin, u32 mode}
#define IOCTL_GIO_INTERRUPT_INIT 0x00220C20u     // {u32 pin, event handle}
#define IOCTL_GIO_INTERRUPT_DONE 0x00220C24u     // {u32 pin}
#define IOCTL_GIO_INTERRUPT_RELEASE 0x00220C40u  // {u32 pin}
#define IOCTL_GIO_INTERRUPT_MASK 0x00220C50u     // {u32 pin, u32 masked}
typedef struct _GIO_INTERFACE {
    void* context;
    void* entry[11];   // entry[0] is table word 2
} GIO_INTERFACE;
static_assert(sizeof(void*) != 4 || sizeof(GIO_INTERFACE) == 48, "the GPIO table is 48 bytes");
struct GioStandInLog {
    // Each operation as "mode 117 9", "init 117", "done 117", "release 117",
    // "mask 117 1", with " (ioctl)" when it came as an I/O control.
    std::vector<std::string> ops;
    void clear() { *this = GioStandInLog{}; }
};
#define GIO_STANDIN_LOG_SYMBOL "GioStandIn_Log"   // GioStandInLog* GioStandIn_Log()
