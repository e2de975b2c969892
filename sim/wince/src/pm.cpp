// The power manager: device power states of power-managed drivers, the
// system suspend around the kernel's OEMPowerOFF, power policies by name
// and power constraints (see wince/pm.h).
#include "wince/pm.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "kstate.h"
#include "wince/devmgr.h"
#include "wince/oal_harness.h"

namespace wince {
namespace {

// Keeps the power state of one kernel in a Pm that pm() makes on first use. Constraint calls store
// raw request bytes through create and update, and apply_dvfs then turns the held DVFS requests
// into a single level for the kernel. Device power goes to the driver through power_code, and
// set_device records the state the driver accepted. A system suspend takes the power-managed
// devices down, suspends the harness and brings them back up. Constraints, callbacks and opened
// policies draw their handles from one counter and are looked up by handle value.
constexpr DWORD kIoctlOppRequest = 0x1F50FD4;
constexpr DWORD kMpuDomain = 16;
// Levels 0 to 3 count as requests; update refuses a higher value unless it is kNoLevel.
constexpr DWORD kMaxDvfsLevel = 3;
constexpr DWORD kNoLevel = 0xFFFF0000u;  // a DVFS request that asks for no level
// Stands both for "no request found" in apply_dvfs and for "nothing applied yet" in Pm::applied.
constexpr DWORD kNone = 0xFFFFFFFFu;

// One constraint handle's record. It can exist without a request: held stays false until a request
// is accepted and turns false again on a drop.
struct Constraint {
    std::u16string name;  // folded: "dvfs", "pwrdom", "intrlat"
    bool held = false;
    std::vector<BYTE> data;
};
// Holds the constraint's handle value, not a pointer, so apply_dvfs looks the constraint up again
// each time.
struct Callback {
    uintptr_t constraint;
    PMX_CONSTRAINT_CALLBACK fn;
    LPVOID context;
};

struct Pm : Service {
    std::map<uintptr_t, Constraint> constraints;
    std::map<uintptr_t, Callback> callbacks;
    // Takes any callable, so host code and PmxAddPolicy share one table; the keys are folded
    // names.
    std::map<std::u16string, std::function<BOOL(DWORD, LPVOID, DWORD)>> policies;
    // Maps a handle to a folded name. A handle therefore outlives the removal of its policy and
    // reaches a new one added under the same name.
    std::map<uintptr_t, std::u16string> open_policies;
    // The last state set through set_device, by folded device name; a device not set yet has no
    // entry.
    std::map<std::u16string, CEDEVICE_POWER_STATE> device_states;
    uintptr_t next = 0xC0DE1000u;
    DWORD applied = kNone;
    std::vector<std::string> calls;
    // Steps before returning, so the first handle is 0xC0DE1004. The shared counter keeps a handle
    // of one kind from matching an entry of another kind.
    HANDLE handle() {
        next += 4;
        return reinterpret_cast<HANDLE>(next);
    }
};

// Null when there is no kernel state, which callers must check. The kernel state owns the Pm, so
// its records end with that state.
Pm* pm() {
    KernelState* st = ks();
    if (!st) return nullptr;
    if (!st->pm) st->pm = std::make_unique<Pm>();
    return static_cast<Pm*>(st->pm.get());
}

// Compares exactly, so the name must already be folded.
bool known_constraint(const std::u16string& n) { return n == u"dvfs" || n == u"pwrdom" || n == u"intrlat"; }

// Data shorter than four bytes is zero-extended, and empty data reads as 0, itself a valid level.
// That is why apply_dvfs tests held first.
DWORD level_of(const Constraint& c) {
    DWORD v = 0;
    std::memcpy(&v, c.data.data(), std::min<size_t>(4, c.data.size()));
    return v;
}

// The highest DVFS level requested, applied to the MPU domain when it
// changed; the callbacks on DVFS constraints hear of it.
BOOL apply_dvfs(Pm* p) {
    DWORD level = kNone;
    // Requests of 1, 3 and kNoLevel give 3: kNoLevel is above kMaxDvfsLevel and is passed over.
    for (auto& [h, c] : p->constraints)
        if (c.name == u"dvfs" && c.held && level_of(c) <= kMaxDvfsLevel)
            level = level == kNone ? level_of(c) : std::max(level, level_of(c));
    // With no request left the last applied level stays in force, and nothing is sent to the
    // kernel.
    if (level == kNone || level == p->applied) return TRUE;
    // One entry is used in each array and the rest are zero. The layout is 2 + 8 + 8 DWORDs, 72
    // bytes, which the assertion below holds fixed.
    struct {
        DWORD reserved, count, domain[8], opp[8];
    } req = {0, 1, {kMpuDomain}, {level}};
    static_assert(sizeof req == 72);
    if (!KernelIoControl(kIoctlOppRequest, &req, sizeof req, nullptr, 0, nullptr)) return FALSE;
    // Set only after the kernel accepts, so a refused level is tried again next time. Set before
    // the callbacks, so a callback that leads back here with the same level returns early.
    p->applied = level;
    // The callbacks are copied out first, because one of them may register or unregister and so
    // change the map during the walk.
    std::vector<Callback> calls;
    for (auto& [r, cb] : p->callbacks) {
        auto it = p->constraints.find(cb.constraint);
        if (it != p->constraints.end() && it->second.name == u"dvfs") calls.push_back(cb);
    }
    PMX_CONSTRAINT_NOTE note = {level, PMX_LEVEL_APPLIED};
    for (auto& cb : calls) cb.fn(cb.context, 0, &note);
    return TRUE;
}

DWORD first_word(LPCVOID data, DWORD size) {
    DWORD v = 0;
    if (data) std::memcpy(&v, data, std::min<DWORD>(4, size));
    return v;
}

// Logs a line such as "update dvfs type 1 value 2". Callers log before the request is checked, so
// refused requests appear too.
void note(Pm* p, const std::string& what, DWORD type, LPCVOID data, DWORD size) {
    p->calls.push_back(what + " type " + std::to_string(type) + " value " + std::to_string(first_word(data, size)));
}

// Changes the stored request, then applies it. A request that fails leaves the constraint as it
// was.
BOOL update(Pm* p, uintptr_t h, DWORD type, LPCVOID data, DWORD size) {
    auto it = p->constraints.find(h);
    if (it == p->constraints.end()) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    Constraint& c = it->second;
    // A full copy, to restore both the bytes and held if the level is out of range or the kernel
    // refuses it.
    Constraint before = c;
    switch (type) {
    case PMX_REQUEST:
    case PMX_UPDATE:
    case PMX_UPDATE_ALT: {
        if (!data || !size) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        c.data.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
        c.held = true;
        if (c.name == u"dvfs" && level_of(c) > kMaxDvfsLevel && level_of(c) != kNoLevel) {
            c = before;
            return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        }
        break;
    }
    // The record and its callbacks stay, so the same handle can make a new request later.
    case PMX_DROP:
    case PMX_DROP_ALT:
        c.held = false;
        c.data.clear();
        break;
    default: return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    }
    // The other constraint names are only recorded; no kernel call follows.
    if (c.name != u"dvfs") return TRUE;
    if (apply_dvfs(p)) return TRUE;
    // The kernel refused the level: the request is not held.
    p->constraints[h] = before;
    return FALSE;
}

// With a zero type or null data this gives a handle that holds no request yet.
HANDLE create(const std::u16string& name, DWORD type, LPCVOID data, DWORD size) {
    Pm* p = pm();
    if (!p || !known_constraint(name)) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    note(p, name == u"dvfs" ? "class 1" : "name " + narrow(name), type, data, size);
    HANDLE h = p->handle();
    p->constraints[uintptr_t(h)].name = name;
    // The record is already in the map because update finds it by handle. On failure it is
    // removed, and the error is saved first so that the clean-up cannot change it.
    if (type && data && !update(p, uintptr_t(h), type, data, size)) {
        DWORD e = GetLastError();
        p->constraints.erase(uintptr_t(h));
        return SetLastError(e), nullptr;
    }
    return h;
}

// A power code to the device of that legacy name.
BOOL power_code(LPCWSTR device, DWORD code, void* out, DWORD out_size) {
    // The device is opened for each code and closed again, so no handle to a driver is kept
    // between calls.
    HANDLE f = CreateFileW(device, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return SetLastError(ERROR_FILE_NOT_FOUND), FALSE;
    DWORD ret = 0;
    BOOL ok = DeviceIoControl(f, code, nullptr, 0, out, out_size, &ret, nullptr);
    CloseHandle(f);
    return ok;
}

// The state travels in the output buffer, so the driver can write back another one. If D3 is asked
// for and the driver leaves D4, D4 is recorded.
BOOL set_device(Pm* p, const std::u16string& device, CEDEVICE_POWER_STATE state) {
    CEDEVICE_POWER_STATE s = state;
    if (!power_code(device.c_str(), IOCTL_POWER_SET, &s, sizeof s)) return FALSE;
    p->device_states[fold(device)] = s;
    return TRUE;
}

// The active devices whose drivers answer the capabilities code.
std::vector<std::u16string> power_managed() {
    std::vector<std::u16string> out;
    for (auto& name : active_devices()) {
        POWER_CAPABILITIES caps{};
        if (power_code(name.c_str(), IOCTL_POWER_CAPABILITIES, &caps, sizeof caps)) out.push_back(name);
    }
    return out;
}

} // namespace

// Replaces a policy of the same name, where PmxAddPolicy refuses it.
void pm_add_policy(const std::u16string& name, std::function<BOOL(DWORD, LPVOID, DWORD)> notify) {
    if (Pm* p = pm()) p->policies[fold(name)] = std::move(notify);
}
void pm_remove_policy(const std::u16string& name) {
    if (Pm* p = pm()) p->policies.erase(fold(name));
}
int pm_held_requests(const std::u16string& name) {
    Pm* p = pm();
    int n = 0;
    if (p)
        for (auto& [h, c] : p->constraints) n += c.name == fold(name) && c.held;
    return n;
}
std::vector<std::string> pm_constraint_calls() {
    Pm* p = pm();
    return p ? p->calls : std::vector<std::string>{};
}
DWORD pm_applied_dvfs_level() {
    Pm* p = pm();
    return p ? p->applied : kNone;
}

} // namespace wince

using namespace wince;

// Only the suspend flag has an effect; other flags return 0 with nothing done.
DWORD SetSystemPowerState(LPCWSTR, DWORD flags, DWORD) {
    auto* h = KernelHarness::current();
    Pm* p = pm();
    if (!h || !p) return ERROR_NOT_SUPPORTED;
    if (!(flags & POWER_STATE_SUSPEND)) return 0;
    auto devices = power_managed();
    // Down in reverse list order and up in list order, so the first device down is the last one
    // back. The list is taken once, so both passes cover the same devices.
    for (auto it = devices.rbegin(); it != devices.rend(); ++it) set_device(p, *it, D4);
    bool ok = h->suspend();
    // Runs whether or not the suspend worked, so a failed one does not leave the devices in D4.
    for (auto& d : devices) set_device(p, d, D0);
    return ok ? 0 : ERROR_NOT_SUPPORTED;
}

// Returns its error code directly. An unknown device is told apart from a driver that fails the
// request.
DWORD SetDevicePower(LPCWSTR device, DWORD, CEDEVICE_POWER_STATE state) {
    Pm* p = pm();
    if (!p || !device) return ERROR_INVALID_PARAMETER;
    if (state < D0 || state > D4) return ERROR_INVALID_PARAMETER;
    if (!find_device(device)) return ERROR_FILE_NOT_FOUND;
    return set_device(p, device, state) ? 0 : ERROR_GEN_FAILURE;
}

// Answers from the record without asking the driver, so a device not set yet reads as
// PwrDeviceUnspecified.
DWORD GetDevicePower(LPCWSTR device, DWORD, CEDEVICE_POWER_STATE* state) {
    Pm* p = pm();
    if (!p || !device || !state) return ERROR_INVALID_PARAMETER;
    if (!find_device(device)) return ERROR_FILE_NOT_FOUND;
    auto it = p->device_states.find(fold(device));
    *state = it == p->device_states.end() ? PwrDeviceUnspecified : it->second;
    return 0;
}

BOOL PmxAddPolicy(LPCWSTR name, PMX_POLICY_NOTIFY fn, LPVOID context) {
    Pm* p = pm();
    if (!p || !name || !*name || !fn) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    if (p->policies.count(fold(name))) return SetLastError(ERROR_ALREADY_EXISTS), FALSE;
    // Puts the caller's context in front of the arguments, which gives the policy the table's
    // common signature.
    p->policies[fold(name)] = [fn, context](DWORD code, LPVOID data, DWORD size) { return fn(context, code, data, size); };
    return TRUE;
}

HANDLE PmxOpenPolicy(LPCWSTR name) {
    Pm* p = pm();
    if (!p || !name) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    if (!p->policies.count(fold(name))) return SetLastError(ERROR_FILE_NOT_FOUND), nullptr;
    HANDLE h = p->handle();
    p->open_policies[uintptr_t(h)] = fold(name);
    return h;
}

BOOL PmxNotifyPolicy(HANDLE policy, DWORD code, LPVOID data, DWORD size) {
    Pm* p = pm();
    if (!p) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    auto it = p->open_policies.find(uintptr_t(policy));
    if (it == p->open_policies.end()) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    auto pol = p->policies.find(it->second);
    // The handle is good but its policy has been removed since it was opened.
    if (pol == p->policies.end()) return SetLastError(ERROR_FILE_NOT_FOUND), FALSE;
    auto fn = pol->second;  // a notification may add or remove policies
    return fn(code, data, size);
}

BOOL PmxClosePolicy(HANDLE policy) {
    Pm* p = pm();
    if (!p || !p->open_policies.erase(uintptr_t(policy))) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    return TRUE;
}

HANDLE PmxSetConstraintByClass(DWORD cls, DWORD type, LPCVOID data, DWORD size) {
    if (cls != PMX_CLASS_DVFS) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    return create(u"dvfs", type, data, size);
}

HANDLE PmxSetConstraintById(LPCWSTR name, DWORD type, LPCVOID data, DWORD size) {
    if (!name) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    return create(fold(name), type, data, size);
}

BOOL PmxUpdateConstraint(HANDLE constraint, DWORD type, LPCVOID data, DWORD size) {
    Pm* p = pm();
    if (!p) return FALSE;
    auto it = p->constraints.find(uintptr_t(constraint));
    note(p, "update " + (it == p->constraints.end() ? std::string("?") : narrow(it->second.name)), type, data, size);
    return update(p, uintptr_t(constraint), type, data, size);
}

// Also removes the callbacks registered on the constraint, then works out the level again: with
// requests of 3 and 1, releasing the 3 applies 1.
BOOL PmxReleaseConstraint(HANDLE constraint) {
    Pm* p = pm();
    if (!p) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    auto c = p->constraints.find(uintptr_t(constraint));
    if (c == p->constraints.end()) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    p->calls.push_back("release " + narrow(c->second.name));
    p->constraints.erase(c);
    for (auto it = p->callbacks.begin(); it != p->callbacks.end();)
        it = it->second.constraint == uintptr_t(constraint) ? p->callbacks.erase(it) : std::next(it);
    apply_dvfs(p);
    return TRUE;
}

// Any constraint is accepted here, but apply_dvfs calls back only for those named "dvfs".
HANDLE PmxRegisterConstraintCallback(HANDLE constraint, PMX_CONSTRAINT_CALLBACK fn, LPVOID context) {
    Pm* p = pm();
    if (!p || !fn || !p->constraints.count(uintptr_t(constraint)))
        return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    HANDLE h = p->handle();
    p->callbacks[uintptr_t(h)] = {uintptr_t(constraint), fn, context};
    return h;
}

BOOL PmxUnregisterConstraintCallback(HANDLE registration) {
    Pm* p = pm();
    if (!p || !p->callbacks.erase(uintptr_t(registration))) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    return TRUE;
}
