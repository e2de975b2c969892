// The board's side of the device manager: the board it serves (companion
// chip, I2C devices, options), its start at boot and power transitions.
//
// The device manager loads the drivers named under HKLM\Drivers\BuiltIn
// (values Dll, Prefix, Index, Order, Flags), in ascending Order (keys
// without Order last, in key order), each in the device-manager process
// "device.exe"; every driver's device is registered in the device
// namespace under its legacy name ("ADC1:"), so CreateFile, ReadFile,
// WriteFile, SetFilePointer and DeviceIoControl reach its entry points. A
// thread that calls into a driver runs, for the call, in the
// device-manager process; the driver sees the caller's process id through
// GetDirectCallerProcessId.
#pragma once
#include <string>
#include <vector>

#include "board/services.h"
#include "wince/kernel.h"

namespace wince {

// The board whose devices and options the platform's stand-in hooks and
// the I2C client reach (nullptr: none).
WINCE_API void attach_board(Kernel& k, sim::Services* board);
// Loads the BuiltIn drivers; returns how many devices came up. Called on
// a thread of the board.
WINCE_API int start_device_manager();
// The device-manager process's id (0 before it started).
WINCE_API DWORD device_manager_process();
// Calls every device's PowerDown (down) or PowerUp, in load order
// (PowerUp in reverse).
WINCE_API void power_devices(bool down);
// The legacy names of the active devices, in load order.
WINCE_API std::vector<std::u16string> active_devices();
// The device handle of the active device of that legacy name ("BAT1:"),
// or nullptr.
WINCE_API HANDLE find_device(const std::u16string& legacy_name);
// How many threads of process `pid` have not ended.
WINCE_API int running_threads(DWORD pid);

} // namespace wince
