// The generic half of the platform bus driver: the bus reads its key,
// names and enumerates its children (ordered by `Order`), loads them at
// the post-initialisation code, and answers the platform bus codes for
// them; the stream entry points.
#include <cstring>

#include "bus_objects.h"

// Serves a bus device through stream entry points and turns registry subkeys into child drivers.
// Init reads the bus key, picks the name prefix and fills an ordered child list; nothing is loaded
// until the post-initialisation code arrives on an open handle. Requests then travel from
// BUS_IOControl to the open object, on to a child found by name or by the handle's context, and
// often back to the bus, which asks the HAL. Lifetimes rest on reference counts: the list holds
// one reference per child, a lookup adds one that the caller must release, and an open object
// keeps its bus alive.
DBGPARAM dpCurSettings = {u"BaseBus",
                          {u"Errors", u"Warnings", u"Function", u"Init", u"Info", u"IOCtl", u"Power"},
                          0x1};

namespace xavo {

namespace {

// {0ab2066f-89a2-4d70-8fc2-29ae1aab3400}
const GUID kBusInterface = {0x0ab2066f, 0x89a2, 0x4d70, {0x8f, 0xc2, 0x29, 0xae, 0x1a, 0xab, 0x34, 0x00}};

// Leaves *out untouched when the value is absent, has another type or does not fit in four bytes,
// so callers set their own default on false.
bool read_dword(HKEY k, LPCWSTR name, DWORD* out) {
    DWORD type = 0, size = sizeof(DWORD), v = 0;
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return false;
    *out = v;
    return true;
}

// Offers the registry one WCHAR less than the zeroed buffer holds, so a value stored without its
// terminator still ends in a zero. A value longer than MAX_PATH characters counts as unreadable.
bool read_string(HKEY k, LPCWSTR name, std::u16string* out) {
    WCHAR buf[MAX_PATH + 1] = {};
    DWORD type = 0, size = MAX_PATH * sizeof(WCHAR);
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    *out = buf;
    return true;
}

// "$bus\" (five characters, of any case) in front of a child's name.
LPCWSTR skip_bus_prefix(LPCWSTR name) { return _wcsnicmp(name, u"$bus\\", 5) == 0 ? name + 5 : name; }

} // namespace

// Compares the immediate caller with the process this driver runs in, so a request made by another
// driver in the same process passes as well.
bool CallerIsDeviceManager() { return GetDirectCallerProcessId() == GetCurrentProcessId(); }

// Copies one character at a time because the length is unknown and a name may end just before
// unreadable memory. On false, *out can hold the characters read so far, so use it only after
// true.
bool ReadCallerString(LPCWSTR src, std::u16string* out, size_t max) {
    out->clear();
    if (!src) return false;
    // The bound is inclusive: with max 4, indices 0 to 4 are read, which allows four characters
    // and a terminator.
    for (size_t i = 0; i <= max; ++i) {
        WCHAR c;
        if (!CeSafeCopyMemory(&c, src + i, sizeof c)) return false;
        if (!c) return true;
        out->push_back(c);
    }
    return false;
}

// Returns the pointer to use in place of the caller's own. A null pointer gives nullptr even for
// zero bytes, so a caller that allows empty buffers must check the length itself.
void* CallerBuffer(void* ptr, DWORD bytes, DWORD desc) {
    PVOID mapped = nullptr;
    if (!ptr || FAILED(CeOpenCallerBuffer(&mapped, ptr, bytes, desc, FALSE))) return nullptr;
    return mapped;
}

// ---- DefaultBus_t -------------------------------------------------------------------------

DefaultBus_t::~DefaultBus_t() {
    for (BusOpen_t* o : opens_) o->Release();
    if (children_) children_->Release();
}

// Runs in a fixed order: device handle, device information, registry values, prefix, PreInit, then
// the children. Children ask the bus for its number and prefix while they are being set up, so
// both must be final before the container's Init. A failure leaves cleanup to the destructor,
// which BUS_Init triggers by releasing the bus.
BOOL DefaultBus_t::Init(LPCWSTR context) {
    DEBUGMSG(ZONE_FUNCTION, (u"DefaultBus_t::+Init('%s', 0x%08x)\r\n", context ? context : u"",
                             unsigned(uintptr_t(context))));
    // These are declared ahead of the first goto because C++ does not let a jump to the label pass
    // over an initialised variable.
    BOOL rc = FALSE;
    HKEY key = nullptr;
    DEVMGR_DEVICE_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    device_ = context ? GetDeviceHandleFromContext(context) : nullptr;
    if (!device_) {
        DEBUGMSG(ZONE_ERROR, (u"ERRROR: DefaultBus_t::Init: Failed get device handle from context\r\n"));
        goto done;
    }
    if (!GetDeviceInformationByDeviceHandle(device_, &info)) {
        DEBUGMSG(ZONE_ERROR, (u"ERRROR: DefaultBus_t::Init: Failed get device information by handle\r\n"));
        goto done;
    }
    DEBUGMSG(ZONE_INIT, (u"DefaultBus_t::Init: Parent bus handle: 0x%08x\r\n", unsigned(uintptr_t(info.hParentDevice))));
    DEBUGMSG(ZONE_INIT, (u"DefaultBus_t::Init: Legacy name: '%s'\r\n", info.szLegacyName));
    DEBUGMSG(ZONE_INIT, (u"DefaultBus_t::Init: Device registry key: '%s'r\n", info.szDeviceKey));
    DEBUGMSG(ZONE_INIT, (u"DefaultBus_t::Init: Device name: '%s'r\n", info.szDeviceName));
    DEBUGMSG(ZONE_INIT, (u"DefaultBus_t::Init: Bus name: '%s'r\n", info.szBusName));
    reg_key_ = info.szDeviceKey;
    bus_name_ = info.szBusName;
    key = OpenDeviceKey(context);
    if (!key) {
        DEBUGMSG(ZONE_ERROR, (u"ERRROR: DefaultBus_t::Init: Failed open device key from context\r\n"));
        goto done;
    }
    // With no InterfaceType value the type stays 0xFFFFFFFF and the children get the "Other_"
    // prefix.
    if (!read_dword(key, u"InterfaceType", &interface_type_)) interface_type_ = 0xFFFFFFFFu;
    if (!read_dword(key, u"BusNumber", &bus_number_)) bus_number_ = 0;
    // The key is closed here, before the later failure exits, so none of them has to close it.
    RegCloseKey(key);
    // The prefix of the children's names: the exact bus names of the two
    // phases of built-in drivers, compared without regard to case.
    if (interface_type_ == Internal) {
        if (!_wcsicmp(bus_name_.c_str(), u"$bus\\BuiltInPhase1")) prefix_ = u"InternalPhase1_";
        else if (!_wcsicmp(bus_name_.c_str(), u"$bus\\BuiltIn")) prefix_ = u"InternalPhase2_";
        else prefix_ = u"Internal_";
    } else if (interface_type_ == PCIBus) {
        prefix_ = u"Pci_";
    } else {
        prefix_ = u"Other_";
    }
    // The hook runs before any child object exists; returning FALSE stops the bus from coming up.
    if (!PreInit()) {
        DEBUGMSG(ZONE_ERROR, (u"ERRROR: DefaultBus_t::Init: post init failed\r\n"));
        goto done;
    }
    children_ = CreateChildContainer();
    if (!children_) {
        DEBUGMSG(ZONE_ERROR, (u"ERRROR: DefaultBus_t::Init: Failed create child container object\r\n"));
        goto done;
    }
    // Builds and orders the child objects but starts no driver; that waits for PostInit.
    rc = children_->Init(reg_key_.c_str());
    if (!rc) DEBUGMSG(ZONE_ERROR, (u"ERRROR: DefaultBus_t::Init: Failed initialize child container object\r\n"));
done:
    DEBUGMSG(ZONE_FUNCTION, (u"DefaultBus_t::-Init(%d)\r\n", rc));
    return rc;
}

// Each Remove erases the front item, so the loop ends. It drops only the list's reference and does
// not unload the driver; a child still held elsewhere lives on.
void DefaultBus_t::RemoveAllChildren() {
    if (!children_) return;
    while (!children_->Items().empty()) children_->Remove(children_->Items().front());
}

BusOpen_t* DefaultBus_t::Open(DWORD access, DWORD) {
    // Without bit 0x100 in the access mask no object is made, and BUS_Open returns 0 with the
    // access-denied error set.
    if (!(access & 0x100)) return SetLastError(ERROR_ACCESS_DENIED), nullptr;
    auto* o = new BusOpen_t(this);
    // The count is now 2: one for the list, dropped by Close, and one for the returned handle,
    // dropped by BUS_Close.
    o->AddRef();   // the open list's reference
    opens_.push_back(o);
    return o;
}

// Drops only the list's reference. An object not in the list gives FALSE and keeps its count.
BOOL DefaultBus_t::Close(BusOpen_t* open) {
    for (auto it = opens_.begin(); it != opens_.end(); ++it)
        if (*it == open) {
            opens_.erase(it);
            open->Release();
            return TRUE;
        }
    return FALSE;
}

BusChild_t* DefaultBus_t::CreateChild(LPCWSTR) { return new BusChild_t(this); }

// Advertises the bus first, then loads children in list order, so a lower Order starts earlier.
// Load results are ignored: one failing child neither stops the rest nor changes the TRUE
// returned.
BOOL DefaultBus_t::PostInit() {
    AdvertiseInterface(&kBusInterface, bus_name_.c_str(), TRUE);
    if (children_)
        for (BusChild_t* c : children_->Items()) c->Load();
    return TRUE;
}

// Truncates rather than fails when the buffer is short. For example, "Internal_" into 10 bytes
// gives n = min(9, 10 / 2 - 1) = 4, so "Inte" and its terminator are written, exactly 10 bytes.
BOOL DefaultBus_t::GetNamePrefix(LPWSTR buffer, DWORD bytes) {
    if (!buffer || bytes < 2) return FALSE;
    size_t n = std::min<size_t>(prefix_.size(), bytes / 2 - 1);
    std::u16string out = prefix_.substr(0, n);
    // The buffer may be a child's local array or memory passed in with a bus code, so the copy has
    // to survive a bad address.
    return CeSafeCopyMemory(buffer, out.c_str(), DWORD((n + 1) * sizeof(WCHAR)));
}

// Accepts a name with or without the "$bus\" prefix, since stored child names do not carry it. The
// child returned has an extra reference that the caller must release.
BusChild_t* DefaultBus_t::FindChildByName(LPCWSTR name) {
    return children_ && name ? children_->FindByName(skip_bus_prefix(name)) : nullptr;
}

// Each output is optional; a null pointer just skips that value.
BOOL DefaultBus_t::GetBusInfo(HANDLE* device, DWORD* type, DWORD* number) {
    if (device) *device = device_;
    if (type) *type = interface_type_;
    if (number) *number = bus_number_;
    return TRUE;
}

BusChildList_t* DefaultBus_t::CreateChildContainer() { return new BusChildList_t(this); }

BOOL DefaultBus_t::TranslateBusAddr(INTERFACE_TYPE type, ULONG bus, PHYSICAL_ADDRESS addr, ULONG* space,
                                    PHYSICAL_ADDRESS* out) {
    return HalTranslateBusAddress(type, bus, addr, space, out);
}

BOOL DefaultBus_t::TranslateSystemAddr(INTERFACE_TYPE type, ULONG bus, PHYSICAL_ADDRESS addr, PHYSICAL_ADDRESS* out) {
    return HalTranslateSystemAddress(type, bus, addr, out);
}

// This bus has no parent bus to ask.
BOOL DefaultBus_t::SetDevicePowerState(LPCWSTR, CEDEVICE_POWER_STATE) { return FALSE; }
BOOL DefaultBus_t::GetDevicePowerState(LPCWSTR, CEDEVICE_POWER_STATE*) { return FALSE; }

// Uses this bus's own number, so callers choose only the slot. The HAL's count is passed back, and
// BusOpen_t::IOControl treats 0 as failure.
ULONG DefaultBus_t::GetConfigurationData(ULONG slot, PVOID buffer, ULONG offset, ULONG length) {
    return HalGetBusDataByOffset(PCIConfiguration, bus_number_, slot, buffer, offset, length);
}

ULONG DefaultBus_t::SetConfigurationData(ULONG slot, PVOID buffer, ULONG offset, ULONG length) {
    return HalSetBusDataByOffset(PCIConfiguration, bus_number_, slot, buffer, offset, length);
}

// ---- BusChild_t --------------------------------------------------------------------------

BOOL BusChild_t::Init(DWORD index, LPCWSTR path) {
    if (!path) return FALSE;
    path_ = path;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, 0, &key) != ERROR_SUCCESS) return FALSE;
    // Missing values fall back to defaults here; only a missing key, an Entry without Dll or a
    // failed prefix makes Init fail and the child be dropped.
    if (!read_dword(key, u"Flags", &flags_)) flags_ = 0;
    if (!read_dword(key, u"PowerFlags", &power_flags_)) power_flags_ = 0;
    if (!read_dword(key, u"DriverId", &driver_id_)) driver_id_ = 0xFFFFFFFFu;
    bool ok = true;
    // Entry decides how the child loads. When it is present, Dll must be too; when it is absent,
    // Dll is not read and Load activates the key as a device driver.
    if (read_string(key, u"Entry", &entry_)) ok = read_string(key, u"Dll", &dll_);
    RegCloseKey(key);
    if (!ok) return FALSE;
    WCHAR prefix[MAX_PATH];
    if (!bus_->GetNamePrefix(prefix, sizeof prefix)) return FALSE;
    WCHAR number[40];
    // With bus number 0 and index 3, a first-phase child becomes "InternalPhase1_0_3_0". The index
    // is the subkey's position in the registry, not its load order.
    wsprintfW(number, u"%d_%d_0", int(bus_->BusNumber()), int(index));
    name_ = std::u16string(prefix) + number;
    return TRUE;
}

BOOL BusChild_t::TranslateBusAddr(INTERFACE_TYPE type, ULONG bus, PHYSICAL_ADDRESS addr, ULONG* space,
                                  PHYSICAL_ADDRESS* out) {
    return bus_->TranslateBusAddr(type, bus, addr, space, out);
}

BOOL BusChild_t::TranslateSystemAddr(INTERFACE_TYPE type, ULONG bus, PHYSICAL_ADDRESS addr, PHYSICAL_ADDRESS* out) {
    return bus_->TranslateSystemAddr(type, bus, addr, out);
}

// Configuration space 0 only, slot 0 of the bus.
ULONG BusChild_t::GetConfigurationData(DWORD space, PVOID buffer, ULONG offset, ULONG length) {
    // Any other space returns 0, which reaches the requester as a failed call.
    return space == 0 ? bus_->GetConfigurationData(0, buffer, offset, length) : 0;
}

ULONG BusChild_t::SetConfigurationData(DWORD space, PVOID buffer, ULONG offset, ULONG length) {
    return space == 0 ? bus_->SetConfigurationData(0, buffer, offset, length) : 0;
}

BOOL BusChild_t::Load() {
    // Reports success although loaded_ stays null, so a later Unload of such a child returns
    // FALSE.
    if (flags_ & 0x4) return TRUE;   // listed, never loaded
    // Power comes up before any driver code runs, because the driver may touch its device while
    // starting. A failed load puts it back to D4 below.
    SetPowerState(D0);
    if (entry_.empty()) {
        DWORD parent = DWORD(uintptr_t(bus_->DeviceHandle())), type = bus_->InterfaceType();
        // These values are handed to the activated driver so it can find its bus and its own name
        // on it. They point at locals and at name_, which stay alive through the call. The string
        // size includes the terminator: a 20-character name takes 42 bytes.
        REGINI values[3] = {
            {u"BusParent", reinterpret_cast<const BYTE*>(&parent), sizeof parent, REG_DWORD},
            {u"InterfaceType", reinterpret_cast<const BYTE*>(&type), sizeof type, REG_DWORD},
            {u"BusName", reinterpret_cast<const BYTE*>(name_.c_str()), DWORD((name_.size() + 1) * sizeof(WCHAR)),
             REG_SZ},
        };
        loaded_ = ActivateDeviceEx(path_.c_str(), values, 3, nullptr);
    } else {
        // One loader serves both ways on this board: a plain LoadLibrary,
        // and the driver loader the platform would use without Flags bit 1.
        HMODULE m = LoadLibraryW(dll_.c_str());
        auto fn = m ? reinterpret_cast<DWORD (*)(LPCWSTR)>(GetProcAddressW(m, entry_.c_str())) : nullptr;
        if (fn) {
            // The entry's return value is not looked at; finding the entry is what counts as
            // loaded, and the module then stays until Unload.
            fn(path_.c_str());
            loaded_ = m;
        } else if (m) {
            FreeLibrary(m);
        }
    }
    if (!loaded_) {
        SetPowerState(D4);
        return FALSE;
    }
    return TRUE;
}

BOOL BusChild_t::Unload() {
    if (!loaded_) return FALSE;
    // The test must match the one in Load, since loaded_ holds a device handle in one case and a
    // module handle in the other.
    BOOL rc = entry_.empty() ? DeactivateDevice(static_cast<HANDLE>(loaded_))
                             : FreeLibrary(static_cast<HMODULE>(loaded_));
    // Power goes down only after the driver has been told to stop, so its shutdown code can still
    // reach the device. This and clearing loaded_ happen even when the call above failed.
    SetPowerState(D4);
    loaded_ = nullptr;
    return rc;
}

// ---- BusChildList_t ----------------------------------------------------------------------

BusChildList_t::~BusChildList_t() {
    for (BusChild_t* c : list_) c->Release();
}

// Reads every subkey of the bus key as a possible child and inserts it by its Order value. A
// subkey that cannot be used is skipped, so TRUE means the key was walked, not that children were
// found.
BOOL BusChildList_t::Init(LPCWSTR bus_key) {
    HKEY key;
    DWORD subkeys = 0;
    if (!bus_key || RegOpenKeyExW(HKEY_LOCAL_MACHINE, bus_key, 0, 0, &key) != ERROR_SUCCESS) return FALSE;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr) != ERROR_SUCCESS) {
        RegCloseKey(key);
        return FALSE;
    }
    for (DWORD i = 0; i < subkeys; ++i) {
        WCHAR name[MAX_PATH];
        // Reset on every pass because RegEnumKeyExW overwrites it with the length of the name it
        // returned.
        DWORD chars = MAX_PATH;
        if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) continue;
        std::u16string path = std::u16string(bus_key) + u"\\" + name;
        BusChild_t* child = bus_->CreateChild(path.c_str());
        if (!child) continue;
        HKEY ck;
        if (!child->Init(i, path.c_str()) || RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, 0, &ck) != ERROR_SUCCESS) {
            // The creation reference is the only one at this point, so this destroys the child.
            child->Release();
            continue;
        }
        DWORD order = 0xFFFFFFFFu;
        if (!read_dword(ck, u"Order", &order)) order = 0xFFFFFFFFu;
        RegCloseKey(ck);
        // Before the first child of a greater order: equal orders keep
        // their enumeration order, children without one come last.
        auto it = list_.begin();
        // Orders 5, none, 2, 5 in the registry end up as 2, 5, 5, none, the two fives in
        // enumeration order. A listed child whose key no longer opens counts as having no order.
        for (; it != list_.end(); ++it) {
            HKEY ok;
            DWORD theirs = 0xFFFFFFFFu;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (*it)->Path().c_str(), 0, 0, &ok) == ERROR_SUCCESS) {
                if (!read_dword(ok, u"Order", &theirs)) theirs = 0xFFFFFFFFu;
                RegCloseKey(ok);
            }
            if (theirs > order) break;
        }
        // The list takes over the creation reference; Remove or the list's destructor releases it.
        list_.insert(it, child);
    }
    RegCloseKey(key);
    return TRUE;
}

// Ignores case and returns the first match in load order. The reference is added before returning,
// so the child outlasts a later removal from the list.
BusChild_t* BusChildList_t::FindByName(LPCWSTR name) {
    for (BusChild_t* c : list_)
        if (!_wcsicmp(c->GetName(), name)) {
            c->AddRef();
            return c;
        }
    return nullptr;
}

BusChild_t* BusChildList_t::FindByDriverId(DWORD id) {
    for (BusChild_t* c : list_)
        if (c->GetDriverId() == id) {
            c->AddRef();
            return c;
        }
    return nullptr;
}

// Erases the entry before releasing, because the release may destroy the child.
BOOL BusChildList_t::Remove(BusChild_t* child) {
    for (auto it = list_.begin(); it != list_.end(); ++it)
        if (*it == child) {
            list_.erase(it);
            child->Release();
            return TRUE;
        }
    return FALSE;
}

// ---- BusOpen_t: the platform bus codes ----------------------------------------------------

BusOpen_t::~BusOpen_t() {
    if (context_) context_->Release();
    // Undoes the AddRef of the constructor, and may destroy the bus if BUS_Deinit has already
    // dropped its own reference.
    bus_->Release();
}

BusChild_t* BusOpen_t::RequestChild(LPCWSTR name) {
    // A handle tied to a child ignores the name completely, so even an unreadable one is accepted.
    // The extra reference lets callers release the result the same way in both cases.
    if (context_) {
        context_->AddRef();
        return context_;
    }
    std::u16string n;
    if (!ReadCallerString(name, &n)) return nullptr;
    return bus_->FindChildByName(n.c_str());
}

namespace {

// The layout is shared with callers: pad puts the 64-bit address at offset 16, and the 32-byte
// total holds only with four-byte pointers.
struct TranslateRequest {
    LPCWSTR name;
    DWORD type, bus, pad;
    LARGE_INTEGER address;
    DWORD p1, p2;   // address space and result (bus address); result and nothing (system address)
};
static_assert(sizeof(TranslateRequest) == 32);
struct PowerRequest {
    LPCWSTR name;
    CEDEVICE_POWER_STATE* state;
    DWORD reserved;
};
static_assert(sizeof(PowerRequest) == 12);
struct ConfigRequest {
    LPCWSTR name;
    DWORD space, offset, length;
    PVOID buffer;
};
static_assert(sizeof(ConfigRequest) == 20);

// Works on a private copy so the caller cannot change a field between its check and its use.
// Longer input is accepted and the excess ignored.
template <class T> bool copy_input(T* out, PBYTE in, DWORD in_n) {
    return in && in_n >= sizeof(T) && CeSafeCopyMemory(out, in, sizeof(T));
}

BOOL bad() { return SetLastError(ERROR_INVALID_PARAMETER), FALSE; }

} // namespace

// Codes that need no child are answered in the first switch. The others take a referenced child,
// and each path after that must release it, either before an early return or at the common end.
BOOL BusOpen_t::IOControl(DWORD code, PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, DWORD* ret) {
    switch (code) {
    case IOCTL_BUS_POSTINIT:
        if (!CallerIsDeviceManager()) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
        return bus_->PostInit();
    case IOCTL_BUS_NAME_PREFIX: {
        BOOL got = out && out_n >= 2 && bus_->GetNamePrefix(reinterpret_cast<LPWSTR>(out), out_n);
        (void)got;
        if (ret) {
            DWORD one = 1;
            CeSafeCopyMemory(ret, &one, sizeof one);
        }
        return FALSE;
    }
    default: break;
    }

    BOOL rc = FALSE;
    BusChild_t* child = nullptr;
    switch (code) {
    case IOCTL_BUS_TRANSLATE_BUS_ADDRESS:
    case IOCTL_BUS_TRANSLATE_SYSTEM_ADDRESS: {
        TranslateRequest r;
        if (!copy_input(&r, in, in_n) || !(child = RequestChild(r.name))) return bad();
        PHYSICAL_ADDRESS result{};
        if (code == IOCTL_BUS_TRANSLATE_BUS_ADDRESS) {
            // The address space is both read and written, hence the in-out access; the result is
            // only written.
            auto* space = static_cast<ULONG*>(CallerBuffer(reinterpret_cast<void*>(uintptr_t(r.p1)), 4, ARG_IO_PTR));
            auto* res = CallerBuffer(reinterpret_cast<void*>(uintptr_t(r.p2)), 8, ARG_O_PTR);
            if (!space || !res) {
                child->Release();
                return bad();
            }
            // The child works on local copies, and the caller's memory changes only when the
            // translation succeeds.
            ULONG s = *space;
            rc = child->TranslateBusAddr(INTERFACE_TYPE(r.type), r.bus, r.address, &s, &result);
            if (rc) *space = s, std::memcpy(res, &result, 8);
        } else {
            auto* res = CallerBuffer(reinterpret_cast<void*>(uintptr_t(r.p1)), 8, ARG_O_PTR);
            if (!res) {
                child->Release();
                return bad();
            }
            rc = child->TranslateSystemAddr(INTERFACE_TYPE(r.type), r.bus, r.address, &result);
            if (rc) std::memcpy(res, &result, 8);
        }
        break;
    }
    case IOCTL_BUS_GET_POWER_STATE:
    case IOCTL_BUS_SET_POWER_STATE: {
        PowerRequest r;
        // Only setting is restricted; any process may read a power state. The check comes before
        // the input is touched.
        if (code == IOCTL_BUS_SET_POWER_STATE && !CallerIsDeviceManager())
            return SetLastError(ERROR_ACCESS_DENIED), FALSE;
        if (!copy_input(&r, in, in_n)) return bad();
        auto* state = static_cast<CEDEVICE_POWER_STATE*>(
            CallerBuffer(r.state, sizeof *r.state, code == IOCTL_BUS_SET_POWER_STATE ? ARG_I_PTR : ARG_O_PTR));
        // The state pointer is tested before the child is looked up, so a bad pointer leaves no
        // reference to release.
        if (!state || !(child = RequestChild(r.name))) return bad();
        if (code == IOCTL_BUS_SET_POWER_STATE) {
            // Read once into a local, so the value checked against D0 to D4 is the very one passed
            // on.
            CEDEVICE_POWER_STATE s = *state;
            if (s < D0 || s > D4) {
                child->Release();
                return bad();
            }
            rc = child->SetPowerState(s);
        } else {
            CEDEVICE_POWER_STATE s = PwrDeviceUnspecified;
            rc = child->GetPowerState(&s);
            if (rc) *state = s;
        }
        break;
    }
    case IOCTL_BUS_GET_CONFIGURE_DATA:
    case IOCTL_BUS_SET_CONFIGURE_DATA: {
        ConfigRequest r;
        if (!copy_input(&r, in, in_n)) return bad();
        void* buf = CallerBuffer(r.buffer, r.length, code == IOCTL_BUS_GET_CONFIGURE_DATA ? ARG_O_PTR : ARG_I_PTR);
        // A null buffer is allowed only together with a zero length.
        if ((r.length && !buf) || !(child = RequestChild(r.name))) return bad();
        rc = (code == IOCTL_BUS_GET_CONFIGURE_DATA ? child->GetConfigurationData(r.space, buf, r.offset, r.length)
                                                   : child->SetConfigurationData(r.space, buf, r.offset, r.length)) != 0;
        break;
    }
    case IOCTL_BUS_ACTIVATE_CHILD:
    case IOCTL_BUS_DEACTIVATE_CHILD: {
        if (!CallerIsDeviceManager()) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
        std::u16string name;
        // The name is the input itself, its end inside the input.
        if (!in || in_n < 2 || !ReadCallerString(reinterpret_cast<LPCWSTR>(in), &name, in_n / 2 - 1)) return bad();
        // The handle's own child wins over the name, though the name must still be readable to get
        // this far.
        if (!(child = context_ ? (context_->AddRef(), context_) : bus_->FindChildByName(name.c_str()))) return bad();
        rc = code == IOCTL_BUS_ACTIVATE_CHILD ? child->Load() : child->Unload();
        break;
    }
    case IOCTL_BUS_IS_CHILD_REMOVED: {
        std::u16string name;
        if (!in || in_n < 2 || !ReadCallerString(reinterpret_cast<LPCWSTR>(in), &name, in_n / 2 - 1) || !out ||
            out_n < 4)
            return bad();
        if (!(child = context_ ? (context_->AddRef(), context_) : bus_->FindChildByName(name.c_str()))) return bad();
        BOOL removed = child->IsRemoved();
        DWORD four = 4;
        // The answer is a four-byte BOOL. The returned-size pointer is optional, but one that is
        // given and cannot be written fails the call.
        rc = CeSafeCopyMemory(out, &removed, sizeof removed) && (!ret || CeSafeCopyMemory(ret, &four, sizeof four));
        if (!rc) SetLastError(ERROR_INVALID_PARAMETER);
        break;
    }
    default: return FALSE;   // unknown: no error
    }
    child->Release();
    return rc;
}

} // namespace xavo

// ---- the stream entry points ----------------------------------------------------------------

using namespace xavo;

// C linkage keeps the names unmangled so they can be looked up as BUS_ plus the function, and
// default visibility exports them even in a build that hides symbols.
#define BUS_EXPORT extern "C" __attribute__((visibility("default")))

BUS_EXPORT BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    // Registered as soon as the module loads, so messages from BUS_Init already follow the zone
    // mask. The initial mask 0x1 turns on errors only.
    if (reason == DLL_PROCESS_ATTACH) RegisterDbgZones(reinterpret_cast<HMODULE>(module), &dpCurSettings);
    return TRUE;
}

// The returned value is the bus pointer itself, holding the creation reference until BUS_Deinit.
// On failure the release destroys the half-built bus, and 0 reports that the device did not start.
BUS_EXPORT DWORD BUS_Init(LPCWSTR context, LPCVOID) {
    auto* bus = new XavoBus_t;
    if (!bus->Init(context)) {
        bus->Release();
        return 0;
    }
    return DWORD(uintptr_t(bus));
}

BUS_EXPORT BOOL BUS_Deinit(DWORD ctx) {
    auto* bus = reinterpret_cast<DefaultBus_t*>(uintptr_t(ctx));
    if (!bus) return FALSE;
    BOOL rc = bus->Deinit();
    // Gives up only the creation reference; handles still open hold their own, so the bus goes
    // away with the last of them.
    bus->Release();
    return rc;
}

BUS_EXPORT DWORD BUS_Open(DWORD ctx, DWORD access, DWORD share) {
    auto* bus = reinterpret_cast<DefaultBus_t*>(uintptr_t(ctx));
    if (!bus) return 0;
    return DWORD(uintptr_t(bus->Open(access, share)));
}

// Close takes the object off the bus's list first, then the release drops the handle's reference.
// In the usual case the count goes 2, 1, 0 and the object is destroyed here, so the context must
// not be used again.
BUS_EXPORT BOOL BUS_Close(DWORD ctx) {
    auto* open = reinterpret_cast<BusOpen_t*>(uintptr_t(ctx));
    if (!open) return FALSE;
    BOOL rc = open->Close();
    open->Release();
    return rc;
}

BUS_EXPORT BOOL BUS_IOControl(DWORD ctx, DWORD code, PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, PDWORD ret) {
    auto* open = reinterpret_cast<BusOpen_t*>(uintptr_t(ctx));
    if (!open) return FALSE;
    // The call is virtual, so a board handle's override receives the code first.
    return open->IOControl(code, in, in_n, out, out_n, ret);
}
