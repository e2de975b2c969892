// What the device manager lends the bus support of bus.cpp.
#pragma once
#include <memory>
#include <string>

#include "board/services.h"
#include "kstate.h"

namespace wince {

// The bus support's state, made by `make` on first use; it lives as long
// as the device manager.
Service* bus_state(std::unique_ptr<Service> (*make)());
// Sends `code` to the driver of that device handle as the device manager
// does: opened, called and closed from the device-manager process.
BOOL driver_control(HANDLE device, DWORD code, void* in, DWORD in_n, void* out, DWORD out_n, DWORD* ret);
// The parent bus device and the bus name of the active device of that
// active key; false when no such device is active.
bool device_bus_link(LPCWSTR active_key, HANDLE* parent, std::u16string* bus_name);
// The active device whose key's DriverId is `id`, or nullptr.
HANDLE device_of_id(DWORD id);
// The board attached to the calling thread's kernel (attach_board), or nullptr.
sim::Services* attached_board();

} // namespace wince
