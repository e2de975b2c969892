// The device manager's bus support: advertised interfaces, bus access
// handles whose power requests go to the parent bus driver, the
// hardware-abstraction bus functions (flat address translation, a
// configuration space kept as storage) and delivery of a code to the
// driver of a device id (see wince/bus.h).
#include "wince/bus.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "devmgr_internal.h"
#include "wince/oal_harness.h"

namespace wince {
namespace {

// Size of one stored configuration space. It also sizes the arrays in BusState::config, so the
// clipping in config_span is what keeps the copies below inside their array.
constexpr ULONG kConfigBytes = 256;

// Both fields are copied when the handle is created. The parent is kept as a handle, not a
// pointer, and driver_control looks it up again for each request, so a parent deactivated
// meanwhile gives ERROR_INVALID_HANDLE.
struct Access {
    HANDLE parent;          // the parent bus's device handle
    std::u16string name;    // the child's bus name, "$bus\<BusName>"
};

struct Advert {
    GUID cls;
    std::u16string name;
};

// The bus state lives in the device manager's record as a plain Service and is made on first use
// through bs().
struct BusState : Service {
    std::vector<Advert> adverts;
    std::map<uintptr_t, Access> access;
    // Keyed by (bus, slot). An entry appears with the first write to that slot.
    std::map<std::pair<ULONG, ULONG>, std::array<BYTE, kConfigBytes>> config;
    uintptr_t next = 0xB5000010u;
    std::vector<MappedView> views;
    std::map<DWORD, bool> processors;   // powered, by number (absent: on)
};

BusState* bs() {
    return static_cast<BusState*>(bus_state([]() -> std::unique_ptr<Service> { return std::make_unique<BusState>(); }));
}

const Access* access_of(HANDLE h) {
    BusState* b = bs();
    if (!b) return nullptr;
    auto it = b->access.find(reinterpret_cast<uintptr_t>(h));
    return it == b->access.end() ? nullptr : &it->second;
}

// Sends one power request of a bus access handle to its parent bus.
BOOL power_request(HANDLE h, DWORD code, CEDEVICE_POWER_STATE* state) {
    const Access* a = access_of(h);
    if (!a) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    std::u16string name = a->name;   // the request may outlive a change of the map
    // The request points at the local name and at the caller's state, so both must live until the
    // driver returns. No output buffer is passed: a queried power state comes back through the
    // state pointer inside the request.
    BUS_POWER_REQUEST req = {name.c_str(), state, 0};
    return driver_control(a->parent, code, &req, sizeof req, nullptr, 0, nullptr);
}

bool process_exists(DWORD pid) {
    KernelState* st = ks();
    return st && st->processes.count(pid);
}

// The part of a configuration space that [offset, offset + length) covers.
ULONG config_span(BUS_DATA_TYPE type, PVOID buffer, ULONG offset, ULONG length) {
    // The offset is tested first because the subtraction below is unsigned and would wrap. An
    // access that runs over the end is shortened: offset 250 with length 16 gives 6 bytes.
    if (type != PCIConfiguration || !buffer || offset >= kConfigBytes) return 0;
    return std::min(length, kConfigBytes - offset);
}

} // namespace

std::vector<std::u16string> advertised_names(const GUID& cls) {
    std::vector<std::u16string> out;
    if (BusState* b = bs())
        for (auto& a : b->adverts)
            if (IsEqualGUID(a.cls, cls)) out.push_back(a.name);
    return out;
}

std::vector<MappedView> mapped_views() {
    BusState* b = bs();
    return b ? b->views : std::vector<MappedView>{};
}

// Processors count from 1. One that was never switched has no entry and counts as powered.
bool processor_powered(DWORD n) {
    BusState* b = bs();
    if (!b || n < 1 || n > CeGetTotalProcessors()) return false;
    auto it = b->processors.find(n);
    return it == b->processors.end() || it->second;
}

} // namespace wince

using namespace wince;

BOOL AdvertiseInterface(const GUID* cls, LPCWSTR name, BOOL add) {
    BusState* b = bs();
    if (!b || !cls || !name || !*name) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    // An interface is identified by its class and its folded name. Adding one that is already
    // there succeeds without a second entry, so a single removal undoes repeated adds; removing an
    // unknown one fails.
    auto it = std::find_if(b->adverts.begin(), b->adverts.end(), [&](const Advert& a) {
        return IsEqualGUID(a.cls, *cls) && fold(a.name) == fold(name);
    });
    if (add) {
        if (it == b->adverts.end()) b->adverts.push_back({*cls, name});
        return TRUE;
    }
    if (it == b->adverts.end()) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    b->adverts.erase(it);
    return TRUE;
}

// Resolves the active key to its driver's parent and bus name. An unknown key gives
// ERROR_FILE_NOT_FOUND, while a driver that was activated without a BusParent value gives
// ERROR_NOT_SUPPORTED.
HANDLE CreateBusAccessHandle(LPCWSTR active_key) {
    BusState* b = bs();
    HANDLE parent = nullptr;
    std::u16string name;
    if (!b || !active_key || !device_bus_link(active_key, &parent, &name))
        return SetLastError(ERROR_FILE_NOT_FOUND), nullptr;
    if (!parent) return SetLastError(ERROR_NOT_SUPPORTED), nullptr;
    // Handle values rise by 4 from 0xB5000010 and are not handed out again after a close, so a
    // stale handle does not reach a newer entry.
    uintptr_t h = b->next;
    b->next += 4;
    b->access[h] = {parent, name};
    return reinterpret_cast<HANDLE>(h);
}

void CloseBusAccessHandle(HANDLE h) {
    if (BusState* b = bs()) b->access.erase(reinterpret_cast<uintptr_t>(h));
}

BOOL SetDevicePowerState(HANDLE h, CEDEVICE_POWER_STATE state, LPVOID) {
    // The handle is checked before the state, so a bad handle is reported even when the state is
    // wrong too. The driver receives the address of this function's own copy of the state.
    if (!access_of(h)) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    if (state < D0 || state > D4) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return power_request(h, IOCTL_BUS_SET_POWER_STATE, &state);
}

BOOL GetDevicePowerState(HANDLE h, CEDEVICE_POWER_STATE* state, LPVOID) {
    if (!access_of(h)) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    if (!state) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return power_request(h, IOCTL_BUS_GET_POWER_STATE, state);
}

BOOL HalTranslateBusAddress(INTERFACE_TYPE type, ULONG, PHYSICAL_ADDRESS bus_address, ULONG* address_space,
                            PHYSICAL_ADDRESS* system_address) {
    // Bus and system addresses are the same number for the Internal interface; other interface
    // types are refused instead of getting an unchanged address back.
    if (type != Internal || !address_space || !system_address) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    *system_address = bus_address;
    return TRUE;
}

BOOL HalTranslateSystemAddress(INTERFACE_TYPE type, ULONG, PHYSICAL_ADDRESS system_address,
                               PHYSICAL_ADDRESS* bus_address) {
    if (type != Internal || !bus_address) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    *bus_address = system_address;
    return TRUE;
}

ULONG HalGetBusDataByOffset(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG offset, ULONG length) {
    BusState* b = bs();
    ULONG n = b ? config_span(type, buffer, offset, length) : 0;
    if (!n) return 0;
    // A slot that was never written reads as zeros, and reading it creates no entry.
    auto it = b->config.find({bus, slot});
    if (it == b->config.end())
        std::memset(buffer, 0, n);
    else
        std::memcpy(buffer, it->second.data() + offset, n);
    return n;
}

ULONG HalSetBusDataByOffset(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG offset, ULONG length) {
    BusState* b = bs();
    ULONG n = b ? config_span(type, buffer, offset, length) : 0;
    if (!n) return 0;
    // The first write makes the whole 256-byte space and clears it, so the bytes outside the
    // written span read as zero later.
    auto [it, fresh] = b->config.try_emplace({bus, slot});
    if (fresh) it->second.fill(0);
    std::memcpy(it->second.data() + offset, buffer, n);
    return n;
}

BOOL DeviceIoControlById(DWORD kind, DWORD id, DWORD code, LPVOID in, DWORD in_bytes, LPVOID out, DWORD out_bytes,
                         LPDWORD returned) {
    if (kind != DEVICE_ID_POWER) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    // The id resolves to a driver whose Init has succeeded; the code then goes through
    // driver_control, which opens and closes the driver around the request.
    HANDLE dev = device_of_id(id);
    if (!dev) return SetLastError(ERROR_FILE_NOT_FOUND), FALSE;
    return driver_control(dev, code, in, in_bytes, out, out_bytes, returned);
}

BOOL VirtualCopyEx(HANDLE dst_process, LPVOID dst, HANDLE, LPVOID src, DWORD bytes, DWORD protect) {
    BusState* b = bs();
    DWORD pid = DWORD(reinterpret_cast<uintptr_t>(dst_process));
    // The destination process is given as its process id in the handle's place. The call records a
    // view for mapped_views and maps no memory itself.
    if (!b || !(protect & PAGE_PHYSICAL) || !dst || !bytes || !process_exists(pid))
        return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    // With PAGE_PHYSICAL the source is the physical address divided by 256, which lets it fit a
    // 32-bit pointer: 0x480020 becomes 0x48002000.
    uint32_t pa = uint32_t(reinterpret_cast<uintptr_t>(src)) << 8;
    b->views.push_back({pid, reinterpret_cast<uintptr_t>(dst), pa, bytes, protect & ~PAGE_PHYSICAL});
    return TRUE;
}

BOOL CePowerOnProcessor(DWORD n) {
    BusState* b = bs();
    if (!b || n < 1 || n > CeGetTotalProcessors()) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    b->processors[n] = true;
    return TRUE;
}

BOOL CePowerOffProcessor(DWORD n, DWORD) {
    BusState* b = bs();
    // The lower limit is 2 here but 1 in CePowerOnProcessor, so processor 1 cannot be switched
    // off.
    if (!b || n < 2 || n > CeGetTotalProcessors()) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    b->processors[n] = false;
    return TRUE;
}
