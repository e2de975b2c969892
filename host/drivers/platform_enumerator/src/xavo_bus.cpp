// The board's half of the platform bus driver: each child is tied to a
// device of the power, reset and clock manager; a child's power change
// switches the device's pads and clocks, runs the board's power hooks and
// the client clock callbacks, and restores the child's registers when its
// power domain lost them; the device and clock codes; the power-management
// extension.
#include <cstring>

#include "bus_objects.h"

namespace xavo {

namespace {

// All clock and pad work goes through one function table, g_prcmTable, which PreInit points at a
// block filled by the kernel or leaves on stubs, so callers need no null check. CreateChild
// decides from a child's registry key whether it gets board power handling. Every later power
// change of such a child runs through SetPowerState, whose hook and callback steps can each switch
// themselves off. Control codes reach DeviceCode first, which finds or makes the child concerned;
// codes outside its range go on to the base bus. PreInit has to run before the rest, since it
// resets the shared table, callbacks and extension flag.
constexpr DWORD kIoctlGetDeviceManagementTable = 0x1F50FA4;
// {ecdf6dda-4405-4ebc-8723-f4481a072c4c}
const GUID kDeviceManagementTable = {0xecdf6dda, 0x4405, 0x4ebc, {0x87, 0x23, 0xf4, 0x48, 0x1a, 0x07, 0x2c, 0x4c}};

// The stubs all answer 0. For the context query 0 means "lost", so on the stubs a loaded child
// with power flag 0x100 is restored on each return from D3 or D4 to D0-D2. For pads 0 is not -1,
// so the pad steps stay switched on.
BOOL none_enable(UINT, BOOL) { return 0; }
BOOL none_set_optional(UINT, UINT, UINT) { return 0; }
UINT none_get_optional(UINT) { return 0; }
BOOL none_set_source(UINT, UINT, UINT*) { return 0; }
BOOL none_context(UINT, BOOL) { return 0; }
BOOL none_pads(UINT, UINT, UINT, BOOL) { return 0; }
BOOL none_force(BOOL) { return 0; }
PrcmDeviceManagementTable_t g_noTable = {none_enable, none_set_optional, none_get_optional, none_set_source,
                                         none_context, none_pads, none_force};
bool g_pmExtensionTried = false;

// Guards for table calls that take a device id. Ids are unsigned, so the placeholder 0xFFFFFFFF
// fails both tests and causes no clock or pad call from SetPowerState.
constexpr bool clocked(DWORD id) { return id < kNoDevice; }
constexpr bool padded(DWORD id) { return id < kDeviceSlots; }

} // namespace

PrcmDeviceManagementTable_t* g_prcmTable = &g_noTable;
// Kept apart from the pointer because IOCTL_BUS_SET_OPTIONAL_CLOCKS must fail on the stubs, while
// power changes may run on them.
bool g_prcmTableFromKernel = false;
// Null until a client registers; the first registration of each stays until the next PreInit.
BusClockCallback g_clockBefore = nullptr, g_clockAfter = nullptr;

// ---- XavoBus_t --------------------------------------------------------------------------------

BOOL XavoBus_t::PreInit() {
    // Once per driver (its one bus): the device-management table, the
    // extension, the hooks. What an earlier board left in this module's
    // globals is forgotten, never used.
    g_prcmTable = &g_noTable;
    g_prcmTableFromKernel = false;
    g_clockBefore = g_clockAfter = nullptr;
    g_pmExtensionTried = false;
    auto* t = static_cast<PrcmDeviceManagementTable_t*>(LocalAlloc(LPTR, sizeof(PrcmDeviceManagementTable_t)));
    if (!t) return TRUE;
    GUID g = kDeviceManagementTable;
    // On success the allocated block becomes the live table and must not be freed; on failure it
    // is freed and the stubs stay in use.
    if (KernelIoControl(kIoctlGetDeviceManagementTable, &g, sizeof g, t, sizeof *t, nullptr)) {
        g_prcmTable = t;
        g_prcmTableFromKernel = true;
    } else {
        DEBUGMSG(ZONE_ERROR, (u"ERROR: XavoBus_t::Init: Failed get clock management table from kernel\r\n"));
        LocalFree(t);
    }
    InitializePMExtension(reg_key_.c_str());
    CreateBoardPowerHooks();
    return TRUE;
}

// Every access code is accepted: the codes themselves check their callers.
BusOpen_t* XavoBus_t::Open(DWORD, DWORD) {
    auto* o = new XavoBusOpen_t(this);
    o->AddRef();   // the open list's reference
    opens_.push_back(o);
    return o;
}

// A MemBase that maps to a device wins, then the mere presence of DriverId; otherwise, or when the
// key cannot be opened, the child is a plain one without board power handling.
BusChild_t* XavoBus_t::CreateChild(LPCWSTR path) {
    HKEY key;
    if (!path || RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, 0, &key) != ERROR_SUCCESS) return new BusChild_t(this);
    DWORD base = 0, type = 0, size = MAX_PATH * sizeof(WCHAR), id = 0;
    WCHAR text[MAX_PATH + 1] = {};
    bool have = false;
    // The size offered is one character less than the zeroed buffer, so a string stored without
    // its terminator still ends in a zero.
    if (RegQueryValueExW(key, u"MemBase", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS) {
        if (type == REG_DWORD && size >= 4) std::memcpy(&base, text, 4), have = true;
        else if (type == REG_SZ) have = parse_mem_base(text, &base);
    }
    DWORD driver_id = 0;
    // The previous query overwrote size with the length it found, so it has to be set again.
    size = sizeof driver_id;
    bool has_id = RegQueryValueExW(key, u"DriverId", nullptr, &type, reinterpret_cast<BYTE*>(&driver_id), &size) ==
                  ERROR_SUCCESS;
    RegCloseKey(key);
    if (have && prcm_device_of(base, &id)) return new XavoBusChild_t(this, id);
    if (has_id) return new XavoBusChild_t(this, 0xFFFFFFFFu);
    return new BusChild_t(this);
}

BOOL XavoBus_t::PostInit() { return DefaultBus_t::PostInit(); }

// ---- XavoBusChild_t -----------------------------------------------------------------------------

BOOL XavoBusChild_t::Init(DWORD index, LPCWSTR path) {
    // Bits 0x1 and 0x2 turn on the client callbacks before and after a change, 0x100 the context
    // restore. With a null path the base Init is skipped and this value stands.
    if (device_ != kNoDevice) power_flags_ = 0x103;
    if (path) {
        if (!BusChild_t::Init(index, path)) return FALSE;
    } else {
        flags_ |= 0x4;   // made by a device code: never loaded
    }
    // 0xFFFFFFFF stands for "no id given"; taking the device's id lets FindByDriverId match this
    // child when a device code names it.
    if (driver_id_ == 0xFFFFFFFFu) driver_id_ = device_;
    // Must follow the base Init so that the final power_flags_ count: 0x103 enables both
    // callbacks, 0x100 neither. From here on step() can only turn them off.
    client_before_ = (power_flags_ & 0x1) != 0;
    client_after_ = (power_flags_ & 0x2) != 0;
    return TRUE;
}

BOOL XavoBusChild_t::GetPowerState(CEDEVICE_POWER_STATE* state) {
    if (!state) return FALSE;
    *state = state_;
    return TRUE;
}

namespace {
// One change step: called while its flag is on, switched off for good
// when it answers -1.
template <class F> void step(bool& on, F call) {
    if (on && call() == -1) on = false;
}
// A missing callback answers -1 like one that declines. A child that changes power before a client
// registers therefore loses that step for good, even if a callback is registered later.
int client(BusClockCallback fn, DWORD id, DWORD o, DWORD n, DWORD a, DWORD b) { return fn ? fn(id, o, n, a, b) : -1; }
} // namespace

// The steps before the clock switch run pads, client, hook; those after it run hook, client, pads,
// the mirror image. Asking for the current state again calls none of them and leaves the clocks
// alone.
BOOL XavoBusChild_t::SetPowerState(CEDEVICE_POWER_STATE next) {
    DWORD old = DWORD(state_), now = DWORD(next), id = device_;
    // A power change does not alter the optional clocks, so this one reading is passed as both the
    // old and the new value.
    DWORD opt = clocked(id) ? g_prcmTable->PrcmDeviceGetOptionalClocks(id) : 0;
    DEBUGMSG(ZONE_POWER, (u"BUS: child %s D%d -> D%d\r\n", name_.c_str(), int(old), int(now)));
    if (now != old) {
        if (padded(id)) step(pad_before_, [&] { return int(g_prcmTable->PrcmDeviceUpdatePadState(id, old, now, TRUE)); });
        step(client_before_, [&] { return client(g_clockBefore, id, old, now, opt, opt); });
        step(hook_before_, [&] { return BoardPowerBefore(id, old, now, opt, opt); });
    }
    if (clocked(id)) {
        // Clocks are on in D0-D2 and off in D3-D4, so only crossing that border switches them: D4
        // to D0 enables, D0 to D3 disables, D0 to D2 and D3 to D4 do nothing. The D4 bounds keep
        // out PwrDeviceUnspecified, which is huge as a DWORD.
        if (now <= D2 && old > D2 && old <= D4) g_prcmTable->PrcmDeviceEnableClocks(id, TRUE);
        else if (now >= D3 && now <= D4 && old < D3) g_prcmTable->PrcmDeviceEnableClocks(id, FALSE);
    }
    if (now != old) {
        // Comes after the clocks are enabled, because the driver needs them to write its
        // registers. A child still being started is not yet Loaded() and gets no restore; its own
        // Init sets up the hardware.
        if ((power_flags_ & 0x100) && old >= D3 && old <= D4 && now <= D2 && clocked(id) &&
            g_prcmTable->PrcmDeviceGetContextState(id, TRUE) == 0 && Loaded()) {
            DEBUGMSG(ZONE_POWER, (u"BUS: restoring the context of %s\r\n", name_.c_str()));
            DeviceIoControlById(DEVICE_ID_POWER, id, IOCTL_CONTEXT_RESTORE, nullptr, 0, nullptr, 0, nullptr);
        }
        step(hook_after_, [&] { return BoardPowerAfter(id, old, now, opt, opt); });
        step(client_after_, [&] { return client(g_clockAfter, id, old, now, opt, opt); });
        if (padded(id)) step(pad_after_, [&] { return int(g_prcmTable->PrcmDeviceUpdatePadState(id, old, now, FALSE)); });
    }
    // Stored last, so a hook that asks for the child's state during the change still sees the old
    // one.
    state_ = next;
    return TRUE;
}

// The hooks and callbacks run only for a child in D0-D2; for one in D3 or D4 the table is still
// updated, without telling anyone.
BOOL SetOptionalClocks(XavoBusChild_t* c, DWORD clocks, DWORD mask) {
    CEDEVICE_POWER_STATE state;
    if (!c->GetPowerState(&state)) return FALSE;
    DWORD id = c->GetDriverId(), opt = 0, next = 0;
    bool on = state < D3;
    if (on) {
        if (clocked(id)) {
            opt = g_prcmTable->PrcmDeviceGetOptionalClocks(id);
            // Bits outside the mask keep their value: with opt 0x300, clocks 0 and mask 0x100,
            // next is 0x200.
            next = clocks | (opt & ~mask);
            // The same state as old and new marks this as a clock change, not a power change.
            step(c->hook_before_, [&] { return BoardPowerBefore(id, state, state, opt, next); });
        }
        step(c->client_before_, [&] { return client(g_clockBefore, id, state, state, opt, opt); });
    }
    BOOL rc = g_prcmTable->PrcmDeviceSetOptionalClocks(id, clocks, mask);
    if (on) {
        step(c->hook_after_, [&] { return BoardPowerAfter(id, state, state, opt, next); });
        step(c->client_after_, [&] { return client(g_clockAfter, id, state, state, opt, opt); });
    }
    return rc;
}

// ---- the device and clock codes ------------------------------------------------------------------

namespace {

struct OpenContextRequest {
    DWORD id;
    WCHAR path[MAX_PATH];
};
// 4 bytes of id plus 260 two-byte characters make 524. Callers fill this layout, so its size must
// not drift.
static_assert(sizeof(OpenContextRequest) == 524);
struct SourceClocksRequest {
    DWORD id, count;
    DWORD clocks[MAX_PATH];
};
static_assert(sizeof(SourceClocksRequest) == 1048);
struct CallbacksRequest {
    DWORD reserved;
    BusClockCallback before, after;
};
// Checked only where pointers take 4 bytes: 3 * 4 = 12. With 8-byte pointers the struct is larger.
static_assert(sizeof(void*) != 4 || sizeof(CallbacksRequest) == 12);
struct OptionalClocksRequest {
    DWORD id, clocks, mask;
};

// The child with that DriverId, made (never loaded) when none has it.
XavoBusChild_t* child_for(DefaultBus_t* bus, DWORD id) {
    BusChild_t* c = bus->Children() ? bus->Children()->FindByDriverId(id) : nullptr;
    if (auto* xc = dynamic_cast<XavoBusChild_t*>(c)) return xc;
    if (c) {
        c->Release();   // a plain child: no power of its own
        return nullptr;
    }
    DWORD address;
    // The address itself is not used; the lookup only tests that the id is known.
    if (!bus->Children() || !prcm_address_of(id, &address)) return nullptr;
    auto* made = new XavoBusChild_t(bus, id);
    made->Init(0, nullptr);
    bus->Children()->PushFront(made);
    made->AddRef();   // the finding reference
    return made;
}

bool privileged(DWORD code) {
    return code == IOCTL_BUS_DEVICE_ENABLE || code == IOCTL_BUS_DEVICE_DISABLE ||
           code == IOCTL_BUS_OPEN_DEVICE_CONTEXT || code == IOCTL_BUS_REGISTER_CLOCK_CALLBACKS;
}

} // namespace

// The return value says whether the code was handled here, not whether it succeeded; success goes
// into *result. A refused request still returns true, which keeps it from the base class.
bool DeviceCode(XavoBusOpen_t*, BusChild_t** context, DefaultBus_t* bus, DWORD code, PBYTE in, DWORD in_n,
                BOOL* result) {
    // Error 0 leaves the last error as it was.
    auto fail = [&](DWORD error) {
        if (error) SetLastError(error);
        *result = FALSE;
        return true;
    };
    if (code < IOCTL_BUS_DEVICE_ENABLE || code > IOCTL_BUS_SET_OPTIONAL_CLOCKS) return false;
    if (privileged(code) && !CallerIsDeviceManager()) return fail(ERROR_ACCESS_DENIED);
    switch (code) {
    case IOCTL_BUS_DEVICE_ENABLE:
    case IOCTL_BUS_DEVICE_DISABLE: {
        DWORD id;
        // The request is copied once and only the copy is used, so a bad pointer becomes an error
        // and later changes by the caller have no effect.
        if (!in || in_n < 4 || !CeSafeCopyMemory(&id, in, 4)) return fail(ERROR_INVALID_PARAMETER);
        XavoBusChild_t* c = child_for(bus, id);
        if (!c) return fail(0);
        *result = c->SetPowerState(code == IOCTL_BUS_DEVICE_ENABLE ? D0 : D4);
        c->Release();
        return true;
    }
    case IOCTL_BUS_OPEN_DEVICE_CONTEXT: {
        OpenContextRequest r;
        if (!in || in_n < sizeof r || !CeSafeCopyMemory(&r, in, sizeof r)) return fail(ERROR_INVALID_PARAMETER);
        // A handle holds one device context at a time; it must be closed before another is opened.
        if (*context) return fail(0);
        // The caller may have filled all 260 characters, so the end is forced before the path is
        // used as a string.
        r.path[MAX_PATH - 1] = 0;
        BusChild_t* c = r.id != kNoDevice && bus->Children() ? bus->Children()->FindByDriverId(r.id) : nullptr;
        DWORD address;
        if (!c && bus->Children() && prcm_address_of(r.id, &address)) {
            auto* made = new XavoBusChild_t(bus, r.id);
            // The child joins the list only after Init succeeds; on failure its sole reference is
            // dropped.
            if (made->Init(0, r.path)) {
                bus->Children()->PushFront(made);
                made->AddRef();
                c = made;
            } else {
                made->Release();
            }
        }
        *context = c;   // the handle keeps the finding reference
        *result = TRUE;
        return true;
    }
    case IOCTL_BUS_CLOSE_DEVICE_CONTEXT: {
        if (!*context) return fail(0);
        // Removed from the list while the handle's reference still keeps the object alive;
        // children with other ids stay listed for later use.
        if ((*context)->GetDriverId() == kNoDevice && bus->Children()) bus->Children()->Remove(*context);
        (*context)->Release();
        *context = nullptr;
        *result = TRUE;
        return true;
    }
    case IOCTL_BUS_SET_SOURCE_CLOCKS: {
        SourceClocksRequest r;
        if (!in || in_n < sizeof r || !CeSafeCopyMemory(&r, in, sizeof r)) return fail(ERROR_INVALID_PARAMETER);
        // The count cannot reach past the request's own list.
        *result = g_prcmTable->PrcmDeviceSetSourceClocks(r.id, std::min<DWORD>(r.count, MAX_PATH), r.clocks);
        return true;
    }
    case IOCTL_BUS_REGISTER_CLOCK_CALLBACKS: {
        CallbacksRequest r;
        if (!in || in_n < sizeof r || !CeSafeCopyMemory(&r, in, sizeof r)) return fail(ERROR_INVALID_PARAMETER);
        // Each slot is filled separately and only while empty; a later registration reports TRUE
        // but replaces nothing.
        if (!g_clockBefore) g_clockBefore = r.before;
        if (!g_clockAfter) g_clockAfter = r.after;
        *result = TRUE;
        return true;
    }
    case IOCTL_BUS_SET_OPTIONAL_CLOCKS: {
        OptionalClocksRequest r;
        if (!in || in_n < sizeof r || !CeSafeCopyMemory(&r, in, sizeof r)) return fail(ERROR_INVALID_PARAMETER);
        // This id means "the device of this handle's context". The real id is also written back
        // into the caller's buffer, so that must be writable.
        if (r.id == 0xFFFFFFFFu) {
            if (!*context) return fail(ERROR_INVALID_PARAMETER);
            r.id = (*context)->GetDriverId();
            if (!CeSafeCopyMemory(in, &r.id, 4)) return fail(ERROR_INVALID_PARAMETER);
        }
        BusChild_t* c = bus->Children() ? bus->Children()->FindByDriverId(r.id) : nullptr;
        if (!c || !g_prcmTableFromKernel) {
            if (c) c->Release();
            return fail(0);
        }
        auto* xc = dynamic_cast<XavoBusChild_t*>(c);
        *result = xc ? SetOptionalClocks(xc, r.clocks, r.mask) : FALSE;
        c->Release();
        return true;
    }
    default: return fail(0);   // a gap in the range: unknown
    }
}

BOOL XavoBusOpen_t::IOControl(DWORD code, PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, DWORD* ret) {
    BOOL rc = FALSE;
    if (DeviceCode(this, &context_, bus_, code, in, in_n, &rc)) return rc;
    return BusOpen_t::IOControl(code, in, in_n, out, out_n, ret);
}

// ---- the power-management extension ----------------------------------------------------------------

BOOL InitializePMExtension(LPCWSTR bus_key) {
    if (g_pmExtensionTried) return FALSE;
    g_pmExtensionTried = true;
    HKEY key;
    if (!bus_key || RegOpenKeyExW(HKEY_LOCAL_MACHINE, bus_key, 0, 0, &key) != ERROR_SUCCESS) return FALSE;
    WCHAR path[MAX_PATH + 1] = {};
    DWORD type = 0, size = MAX_PATH * sizeof(WCHAR);
    LONG got = RegQueryValueExW(key, u"PmExtPath", nullptr, &type, reinterpret_cast<BYTE*>(path), &size);
    RegCloseKey(key);
    if (got != ERROR_SUCCESS || type != REG_SZ) {
        DEBUGMSG(ZONE_INIT, (u"InitializePMExtension: Can't find 'PmExtPath' key.\r\n"));
        return FALSE;
    }
    HKEY ext;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, 0, &ext) != ERROR_SUCCESS) return FALSE;
    WCHAR dll[MAX_PATH + 1] = {};
    size = MAX_PATH * sizeof(WCHAR);
    got = RegQueryValueExW(ext, u"Dll", nullptr, &type, reinterpret_cast<BYTE*>(dll), &size);
    RegCloseKey(ext);
    if (got != ERROR_SUCCESS || type != REG_SZ) return FALSE;
    HMODULE m = LoadLibraryW(dll);
    if (!m) return FALSE;
    auto init = reinterpret_cast<BOOL (*)(HKEY, LPCWSTR)>(GetProcAddressW(m, u"PMExt_Init"));
    DEBUGMSG(ZONE_INIT, (u"InitializePMExtension: loading pmext.dll(%s)\r\n", path));
    // The extension receives its own key's path, the one PmExtPath named, and not the bus key.
    if (init) init(HKEY_LOCAL_MACHINE, path);
    return init != nullptr;   // the extension stays loaded for the driver's life
}

} // namespace xavo
