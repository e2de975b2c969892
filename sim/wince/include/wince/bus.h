// Our declarations of the device manager's bus support: the code a bus
// driver receives once the built-in drivers are up, advertised
// interfaces, bus access handles through which a child driver asks its
// parent bus for device power states, the hardware-abstraction bus
// functions, and delivery of a code to the driver of a device id.
//
// A bus driver is a built-in driver whose registry key holds child driver
// keys. Once every built-in driver is loaded, the device manager sends
// each bus driver IOCTL_BUS_POSTINIT (no buffers) from its own process;
// the bus then activates its children with ActivateDeviceEx and the
// active-key values "BusParent" (DWORD, the bus's device handle),
// "InterfaceType" (DWORD) and "BusName" (string, the child's name on the
// bus; the child's device information then shows "$bus\<BusName>").
#pragma once

#include "com/com.h"
#include "wince/platform.h"
#include "wince/pm.h"

#ifdef __cplusplus
#include <string>
#include <vector>
#endif

// Platform bus codes a bus driver answers. The power pair carries
// BUS_POWER_REQUEST (the child's bus name, where the state is read from
// or written to, a reserved word).
#define IOCTL_BUS_GET_POWER_STATE 0x002A000Cu
#define IOCTL_BUS_SET_POWER_STATE 0x002A0010u
#define IOCTL_BUS_POSTINIT 0x002A0048u

typedef struct _BUS_POWER_REQUEST {
    LPCWSTR name;                  // "$bus\InternalPhase2_0_3_0"
    CEDEVICE_POWER_STATE* state;
    DWORD reserved;
} BUS_POWER_REQUEST;
static_assert(sizeof(BUS_POWER_REQUEST) == 12, "the bus power request is 12 bytes");

// Interface types and bus data types of the bus functions.
typedef enum _INTERFACE_TYPE { InterfaceTypeUndefined = -1, Internal = 0, PCIBus = 5 } INTERFACE_TYPE;
typedef enum _BUS_DATA_TYPE { ConfigurationSpaceUndefined = -1, PCIConfiguration = 4 } BUS_DATA_TYPE;
typedef LARGE_INTEGER PHYSICAL_ADDRESS;

// Announces (add TRUE) or withdraws an interface class of a device name.
// FALSE (error 87) without a class or a name, or when a withdrawn pair was
// never announced.
WINCE_API BOOL AdvertiseInterface(const GUID* cls, LPCWSTR name, BOOL add);

// A bus access handle of the active device of that active key: its power
// requests go to its parent bus as IOCTL_BUS_SET_POWER_STATE /
// IOCTL_BUS_GET_POWER_STATE. NULL (error 2) when the key names no active
// device, (error 50) when that device has no parent bus.
WINCE_API HANDLE CreateBusAccessHandle(LPCWSTR active_key);
WINCE_API void CloseBusAccessHandle(HANDLE bus);
// D0-D4; the bus's answer (FALSE with error 6 for a bad handle, 87 for a
// bad state).
WINCE_API BOOL SetDevicePowerState(HANDLE bus, CEDEVICE_POWER_STATE state, LPVOID reserved);
WINCE_API BOOL GetDevicePowerState(HANDLE bus, CEDEVICE_POWER_STATE* state, LPVOID reserved);

// The board has one flat physical address space: addresses of the
// internal bus translate to themselves and keep their address space
// (FALSE for any other interface type or a missing pointer).
WINCE_API BOOL HalTranslateBusAddress(INTERFACE_TYPE type, ULONG bus, PHYSICAL_ADDRESS bus_address,
                                      ULONG* address_space, PHYSICAL_ADDRESS* system_address);
WINCE_API BOOL HalTranslateSystemAddress(INTERFACE_TYPE type, ULONG bus, PHYSICAL_ADDRESS system_address,
                                         PHYSICAL_ADDRESS* bus_address);
// Configuration data (type PCIConfiguration only): 256 bytes per bus and
// slot, zero until written. Returns the bytes moved (0 for another type,
// an offset past the end or a missing buffer; a range that runs past the
// end is cut there).
WINCE_API ULONG HalGetBusDataByOffset(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG offset,
                                      ULONG length);
WINCE_API ULONG HalSetBusDataByOffset(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG offset,
                                      ULONG length);

// Sends a code to the driver that an id names, as the device manager:
// kind DEVICE_ID_POWER names the active device whose key's DriverId is
// `id` (a key without one has the device its `MemBase` register address
// names in the platform bus's PRCM address table). FALSE with error 2 when no driver has it, error 87 for another
// kind; else the driver's answer.
#define DEVICE_ID_POWER 1u
WINCE_API BOOL DeviceIoControlById(DWORD kind, DWORD id, DWORD code, LPVOID in, DWORD in_bytes, LPVOID out,
                                   DWORD out_bytes, LPDWORD returned);

// ---- the device-driver kit's memory and processor calls ------------------------------
// Register windows (MmMapIoSpace and the register forms) are in wince/mmio.h.

// Maps `bytes` of physical memory at (src << 8) (PAGE_PHYSICAL) into the
// process of id `dst_process` at `dst`; the view is recorded with its
// protection (the board has one address space: tests read the record).
// FALSE (error 87) without PAGE_PHYSICAL, for a process that does not
// exist, a null destination or a size of 0.
#define PAGE_PHYSICAL 0x400u
WINCE_API BOOL VirtualCopyEx(HANDLE dst_process, LPVOID dst, HANDLE src_process, LPVOID src, DWORD bytes,
                             DWORD protect);

// Processors are numbered from 1 (CeGetTotalProcessors); processor 1 runs
// the kernel and cannot be powered off. FALSE (error 87) for another
// number.
WINCE_API BOOL CePowerOnProcessor(DWORD processor);
WINCE_API BOOL CePowerOffProcessor(DWORD processor, DWORD hint);

#ifdef __cplusplus
namespace wince {
// Host side, for tests: the names an interface class is advertised under,
// in the order they were announced.
WINCE_API std::vector<std::u16string> advertised_names(const GUID& cls);
// The views VirtualCopyEx made, in order.
struct MappedView {
    DWORD process;
    uintptr_t address;
    uint32_t physical;
    DWORD bytes, protect;
};
WINCE_API std::vector<MappedView> mapped_views();
// Whether a processor (from 1) is powered.
WINCE_API bool processor_powered(DWORD processor);
} // namespace wince
#endif
