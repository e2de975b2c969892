// The device manager: stream drivers loaded from the registry into the
// device-manager process and reached through the device namespace; the
// caller's process as a driver sees it; caller buffers; processes started
// by CreateProcess; the power manager's battery status; the device-driver
// kit's stall and I2C client; the board hooks of the device stand-ins.
#include "wince/devmgr.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "devmgr_internal.h"
#include "wince/board_i2c.h"
#include "wince/bus.h"
#include "platform_enumerator.h"   // the bus's PRCM address table
#include "kstate.h"
#include "soc/companion_chip.h"
#include "wince/gwe.h"
#include "soc/i2c.h"

namespace wince {
namespace {

// One activated driver. DevMgr owns it through a unique_ptr, so its address stays the same while
// the list grows; the device namespace keeps that address as its device argument. A ctx of 0 means
// Init has not succeeded, and driver_control and device_of_id pass over such a driver.
struct Driver {
    std::u16string reg_path;     // below HKLM: "Drivers\BuiltIn\Battery"
    std::u16string active_key;   // "Drivers\Active\03"
    std::u16string prefix;       // "BAT"
    std::u16string legacy;       // "BAT1:"
    std::u16string bus_name;     // "$bus\BuiltIn"
    HANDLE parent = nullptr;
    HANDLE handle = nullptr;     // the device handle ActivateDeviceEx gave out
    HMODULE module = nullptr;
    DWORD ctx = 0;               // what Init returned
    DWORD device_id = 0xFFFFFFFFu;  // the key's DriverId: the power manager's id of its device
    bool is_bus = false;         // its key holds child driver keys
    bool registered = false;
    bool ended = false;          // the board is ending: no more calls into the module
    PFN_DEV_INIT init = nullptr;
    PFN_DEV_DEINIT deinit = nullptr;
    PFN_DEV_OPEN open = nullptr;
    PFN_DEV_CLOSE close = nullptr;
    PFN_DEV_READ read = nullptr;
    PFN_DEV_WRITE write = nullptr;
    PFN_DEV_SEEK seek = nullptr;
    PFN_DEV_IOCONTROL ioctl = nullptr;
    PFN_DEV_POWER power_up = nullptr, power_down = nullptr;
};

// What an I2COpen handle refers to: the board and bus fixed at opening, and the slave address that
// I2CSetSlaveAddress sets for the transfers that follow.
struct I2cObj : KObject {
    sim::Services* board = nullptr;
    int bus = 0;
    WORD addr = 0;
    I2cObj() : KObject(ObjType::I2c) {}
};

struct DevMgr : Service {
    sim::Services* board = nullptr;
    // Keyed by (bus, address) and looked up before the board's own slaves. The pointers are not
    // owned, so a slave must be detached before it is destroyed.
    std::map<std::pair<int, uint16_t>, sim::I2cSlave*> i2c_extra;   // attach_i2c_device
    std::shared_ptr<ProcessRec> process;   // "device.exe"
    // Kept in order of activation, which start_device_manager and power_devices build on.
    std::vector<std::unique_ptr<Driver>> drivers;
    uintptr_t next_handle = 0xDE000010u;
    // Number of the next active key. It goes up with each key name made and is not taken back when
    // the activation fails afterwards.
    unsigned next_active = 1;
    int probe[2] = {-1, -1};   // the pipe through which caller memory is probed
    std::unique_ptr<Service> bus;  // bus.cpp: interfaces, bus access handles, configuration space
    ~DevMgr() override {
        for (int fd : probe)
            if (fd >= 0) ::close(fd);
    }
};

// Makes the device manager's record on first use and returns null without a kernel state. The
// default argument is evaluated at each call, so it follows the current kernel.
DevMgr* dm(KernelState* st = ks()) {
    if (!st) return nullptr;
    if (!st->devmgr) st->devmgr = std::make_unique<DevMgr>();
    return static_cast<DevMgr*>(st->devmgr.get());
}

// The caller process ids of the driver calls the thread is inside.
thread_local std::vector<DWORD> t_callers;

// A call into a driver: the thread runs in the device-manager process for
// its duration.
class DriverCall {
public:
    DriverCall() {
        KernelState* st = ks();
        DevMgr* d = dm(st);
        // Without a device-manager process nothing is switched; me_ stays null, which tells the
        // destructor that there is nothing to restore.
        if (!st || !d || !d->process) return;
        me_ = st->me();
        saved_ = me_->process;
        // The caller is noted before the switch below, since afterwards the thread's process would
        // be the device manager itself. A thread without a process counts as process 1. The vector
        // works as a stack, so a driver calling another driver nests properly.
        t_callers.push_back(saved_ ? saved_->id : 1);
        me_->process = d->process;
    }
    ~DriverCall() {
        if (!me_) return;
        me_->process = saved_;
        t_callers.pop_back();
    }
    DriverCall(const DriverCall&) = delete;
    DriverCall& operator=(const DriverCall&) = delete;

private:
    ThreadRec* me_ = nullptr;
    std::shared_ptr<ProcessRec> saved_;
};

// ---- the device namespace's view of a driver --------------------------------

DWORD drv_open(void* dev, DWORD access, DWORD share) {
    auto* d = static_cast<Driver*>(dev);
    // This test comes before the entry points are looked at, because after end_devices the module
    // must not be called. The other functions in this group keep the same order.
    if (d->ended) return SetLastError(ERROR_INVALID_HANDLE), 0;
    if (!d->open) return SetLastError(ERROR_INVALID_FUNCTION), 0;
    DriverCall c;
    return d->open(d->ctx, access, share);
}
BOOL drv_close(void* dev, DWORD ctx) {
    auto* d = static_cast<Driver*>(dev);
    if (d->ended) return SetLastError(ERROR_INVALID_HANDLE), 0;
    // A driver without a Close entry has nothing to undo, so closing succeeds; a missing Open,
    // Read, Write, Seek or IOControl is an error instead.
    if (!d->close) return TRUE;
    DriverCall c;
    return d->close(ctx);
}
DWORD drv_read(void* dev, DWORD ctx, void* buf, DWORD n) {
    auto* d = static_cast<Driver*>(dev);
    // Failures of read, write and seek answer 0xFFFFFFFF, because 0 is a valid count or position.
    if (d->ended) return SetLastError(ERROR_INVALID_HANDLE), 0xFFFFFFFFu;
    if (!d->read) return SetLastError(ERROR_INVALID_FUNCTION), 0xFFFFFFFFu;
    DriverCall c;
    return d->read(ctx, buf, n);
}
DWORD drv_write(void* dev, DWORD ctx, const void* buf, DWORD n) {
    auto* d = static_cast<Driver*>(dev);
    if (d->ended) return SetLastError(ERROR_INVALID_HANDLE), 0xFFFFFFFFu;
    if (!d->write) return SetLastError(ERROR_INVALID_FUNCTION), 0xFFFFFFFFu;
    DriverCall c;
    return d->write(ctx, buf, n);
}
DWORD drv_seek(void* dev, DWORD ctx, LONG amount, DWORD method) {
    auto* d = static_cast<Driver*>(dev);
    if (d->ended) return SetLastError(ERROR_INVALID_HANDLE), 0xFFFFFFFFu;
    if (!d->seek) return SetLastError(ERROR_INVALID_FUNCTION), 0xFFFFFFFFu;
    DriverCall c;
    return d->seek(ctx, amount, method);
}
BOOL drv_ioctl(void* dev, DWORD ctx, DWORD code, void* in, DWORD in_n, void* out, DWORD out_n, DWORD* ret) {
    auto* d = static_cast<Driver*>(dev);
    if (d->ended) return SetLastError(ERROR_INVALID_HANDLE), 0;
    if (!d->ioctl) return SetLastError(ERROR_INVALID_FUNCTION), FALSE;
    DriverCall c;
    return d->ioctl(ctx, code, static_cast<PBYTE>(in), in_n, static_cast<PBYTE>(out), out_n, ret);
}
// Handed to register_device together with the Driver pointer, which comes back as the dev argument
// of these functions.
const DeviceOps kDriverOps = {drv_open, drv_close, drv_read, drv_write, drv_seek, drv_ioctl};

Driver* driver_by_handle(DevMgr* d, HANDLE h) {
    if (!d || !h) return nullptr;
    for (auto& drv : d->drivers)
        if (drv->handle == h) return drv.get();
    return nullptr;
}

// Accepts the key with or without its root and compares folded text: "HKLM\Drivers\Active\03"
// loses its first 5 characters and matches the driver whose active key is "Drivers\Active\03".
Driver* driver_by_active_key(DevMgr* d, LPCWSTR key) {
    if (!d || !key) return nullptr;
    std::u16string k = fold(key);
    if (k.rfind(u"hklm\\", 0) == 0) k = k.substr(5);
    for (auto& drv : d->drivers)
        if (fold(drv->active_key) == k) return drv.get();
    return nullptr;
}

bool reg_string(HKEY k, LPCWSTR name, std::u16string* out) {
    WCHAR buf[MAX_PATH] = {};
    // The size offered is one character less than the zeroed buffer, so a value stored without a
    // terminator still ends in one. On failure the output string is left as it was.
    DWORD type = 0, size = sizeof buf - sizeof(WCHAR);
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    *out = buf;
    return true;
}

// Leaves the output alone when the value is missing or of another type, so callers set their
// default first, as with Order, Index and Flags.
bool reg_dword(HKEY k, LPCWSTR name, DWORD* out) {
    DWORD type = 0, size = sizeof(DWORD), v = 0;
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return false;
    *out = v;
    return true;
}

template <typename F>
F entry(HMODULE m, const std::u16string& prefix, bool naked, const char* name) {
    // With the prefix "BAT" and the name "Init" this looks up "BAT_Init"; a naked driver exports
    // plain "Init". An entry that is not exported gives null, which the callers of the entry
    // points test for.
    std::string n = naked ? std::string(name) : narrow(prefix) + "_" + name;
    return reinterpret_cast<F>(GetProcAddressA(m, n.c_str()));
}

// Takes a driver down but leaves its Driver record in the list; the caller erases it. The order
// matters: the name goes first so that no new open arrives, Deinit runs while its code is still
// loaded, and the module is freed last.
void unload(Driver* d) {
    if (d->registered) {
        if (Kernel* k = Kernel::current()) k->unregister_device(d->legacy);
        d->registered = false;
    }
    // Deinit runs just for a driver whose Init succeeded. ActivateDeviceEx clears the pointer
    // beforehand where Deinit must not run.
    if (d->deinit && d->ctx) {
        DriverCall c;
        d->deinit(d->ctx);
    }
    d->ctx = 0;
    if (!d->active_key.empty()) RegDeleteKeyW(HKEY_LOCAL_MACHINE, d->active_key.c_str());
    if (d->module) FreeLibrary(d->module);
    d->module = nullptr;
}

// Moves `bytes` of possibly invalid memory through the probe pipe with
// raw system calls, so that a bad address is reported, not faulted on (the
// sanitizers' wrappers are bypassed, the kernel checks the address).
bool probe_copy(DevMgr* d, void* dst, const void* src, DWORD bytes) {
    // The pipe is made on first use and kept for the life of the device manager. It is
    // non-blocking so that reading it empty in the drain loop below ends with an error instead of
    // hanging the thread.
    if (d->probe[0] < 0 && pipe2(d->probe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    auto* out = static_cast<char*>(dst);
    auto* in = static_cast<const char*>(src);
    while (bytes) {
        // Moving at most 4096 bytes a round, and emptying the pipe before the next, keeps the
        // write from meeting a full pipe. 10000 bytes go as 4096, 4096 and 1808.
        DWORD n = std::min<DWORD>(bytes, 4096);
        long w = syscall(SYS_write, d->probe[1], in, n);
        if (w <= 0) return false;
        // With a null destination the data is just tested for being readable: r is 0, differs from
        // w, and the loop below throws the bytes away.
        long r = dst ? syscall(SYS_read, d->probe[0], out, w) : 0;
        if (r != w) {
            char sink[4096];
            // Whatever is left in the pipe must go, or the next probe would read these bytes as
            // its own.
            while (syscall(SYS_read, d->probe[0], sink, sizeof sink) > 0) {
            }
            // With a destination, a short read means that it could not be written. Blocks moved in
            // earlier rounds stay written.
            if (dst) return false;
        }
        in += w;
        if (dst) out += w;
        bytes -= DWORD(w);
    }
    return true;
}

// The thread works as the device-manager process while it lives.
class AsDeviceManager {
public:
    // Switches the process as DriverCall does but notes no caller. A DriverCall made inside
    // therefore records the device manager as the caller.
    explicit AsDeviceManager(DevMgr* d) {
        KernelState* st = ks();
        if (!st || !d || !d->process) return;
        me_ = st->me();
        saved_ = me_->process;
        me_->process = d->process;
    }
    ~AsDeviceManager() {
        if (me_) me_->process = saved_;
    }
    AsDeviceManager(const AsDeviceManager&) = delete;
    AsDeviceManager& operator=(const AsDeviceManager&) = delete;

private:
    ThreadRec* me_ = nullptr;
    std::shared_ptr<ProcessRec> saved_;
};

} // namespace

// Lets the bus support keep its state type to itself: it passes a factory, which runs once, and
// the device manager stores and owns the result.
Service* bus_state(std::unique_ptr<Service> (*make)()) {
    DevMgr* d = dm();
    if (!d) return nullptr;
    if (!d->bus) d->bus = make();
    return d->bus.get();
}

BOOL driver_control(HANDLE device, DWORD code, void* in, DWORD in_n, void* out, DWORD out_n, DWORD* ret) {
    DevMgr* d = dm();
    Driver* drv = driver_by_handle(d, device);
    // A driver still inside its Init is refused too, because ctx is set when Init returns.
    if (!drv || !drv->ctx || drv->ended) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    if (!drv->ioctl) return SetLastError(ERROR_INVALID_FUNCTION), FALSE;
    // From here on GetDirectCallerProcessId inside the driver names the device manager, not the
    // process that asked for the request.
    AsDeviceManager as(d);
    // A driver without an Open entry gets the context of its Init in place of an open context.
    DWORD open_ctx = drv->ctx;
    if (drv->open) {
        DriverCall c;
        open_ctx = drv->open(drv->ctx, 0, 0);
        if (!open_ctx) return FALSE;
    }
    DWORD got = 0;
    BOOL ok;
    {
        DriverCall c;
        ok = drv->ioctl(open_ctx, code, static_cast<PBYTE>(in), in_n, static_cast<PBYTE>(out), out_n, &got);
    }
    // The error of the request is read before Close runs, which may set another, and put back
    // afterwards.
    DWORD e = GetLastError();
    if (drv->open && drv->close) {
        DriverCall c;
        drv->close(open_ctx);
    }
    if (ret) *ret = got;
    SetLastError(e);
    return ok;
}

bool device_bus_link(LPCWSTR active_key, HANDLE* parent, std::u16string* bus_name) {
    Driver* drv = driver_by_active_key(dm(), active_key);
    if (!drv) return false;
    *parent = drv->parent;
    *bus_name = drv->bus_name;
    return true;
}

// Returns the first driver in activation order that has this id and a successful Init, or null.
HANDLE device_of_id(DWORD id) {
    if (DevMgr* d = dm())
        for (auto& drv : d->drivers)
            if (drv->device_id == id && drv->ctx) return drv->handle;
    return nullptr;
}

void end_devices(KernelState& st) {
    auto* d = static_cast<DevMgr*>(st.devmgr.get());
    // The drivers stay in the list with their records intact; the flag makes the device namespace
    // functions and driver_control refuse to enter the modules. The device manager's record must
    // already exist here.
    for (auto& drv : d->drivers) drv->ended = true;
    // The chip's driver stand-in goes with its module.
    if (d->board && d->board->companion_chip()) d->board->companion_chip()->set_interrupt_listener(nullptr, nullptr);
}

// Uses the state of the kernel passed in, not the current one, so a board can be attached before
// that kernel is current. The board is not owned.
void attach_board(Kernel& k, sim::Services* board) {
    KernelState& st = k.state();
    if (!st.devmgr) st.devmgr = std::make_unique<DevMgr>();
    static_cast<DevMgr*>(st.devmgr.get())->board = board;
}

DWORD device_manager_process() {
    DevMgr* d = dm();
    return d && d->process ? d->process->id : 0;
}

int start_device_manager() {
    KernelState* st = ks();
    DevMgr* d = dm(st);
    HKEY root;
    if (!d || RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn", 0, 0, &root) != ERROR_SUCCESS) return 0;
    // Made once and shared by the drivers; ActivateDeviceEx does the same for a driver that is
    // activated before this runs.
    if (!d->process) d->process = st->processes[Kernel::current()->new_process("device.exe")];
    struct Item {
        DWORD order;
        size_t seq;
        std::u16string path;
    };
    std::vector<Item> items;
    WCHAR name[MAX_PATH];
    for (DWORD i = 0;; i++) {
        DWORD chars = MAX_PATH;
        if (RegEnumKeyExW(root, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY k;
        // A key without an Order value sorts behind those that have a lower one. The stable sort
        // keeps registry order among equals.
        DWORD order = 0xFFFFFFFFu;
        if (RegOpenKeyExW(root, name, 0, 0, &k) == ERROR_SUCCESS) {
            reg_dword(k, u"Order", &order);
            RegCloseKey(k);
        }
        items.push_back({order, i, std::u16string(u"Drivers\\BuiltIn\\") + name});
    }
    RegCloseKey(root);
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.order < b.order; });
    int up = 0;
    for (auto& it : items) {
        // ActivateDeviceEx also returns null, with error 0, for a key flagged as not to be loaded.
        // Clearing the error and testing it below keeps such a key out of the failure messages.
        SetLastError(0);
        if (ActivateDeviceEx(it.path.c_str(), nullptr, 0, nullptr)) {
            up++;
        } else if (GetLastError() != 0) {
            NKDbgPrintfW(u"DEVICE!ActivateDeviceEx(%s) failed (error %u)\r\n", it.path.c_str(),
                         unsigned(GetLastError()));
        }
    }
    // The built-in drivers are up: every bus driver among them now loads
    // its children (which join the list behind it).
    std::vector<HANDLE> buses;
    // The handles are collected first because the requests below can append drivers, and growing
    // the vector would invalidate an iteration over it.
    for (auto& drv : d->drivers)
        if (drv->is_bus && drv->ctx) buses.push_back(drv->handle);
    for (HANDLE h : buses) driver_control(h, IOCTL_BUS_POSTINIT, nullptr, 0, nullptr, 0, nullptr);
    return up;
}

void power_devices(bool down) {
    DevMgr* d = dm();
    if (!d) return;
    std::vector<Driver*> list;
    // Works on a separate list of pointers, so the reversal leaves the activation order alone.
    // Drivers A, B, C are powered down as A, B, C and powered up as C, B, A.
    for (auto& drv : d->drivers) list.push_back(drv.get());
    if (!down) std::reverse(list.begin(), list.end());
    for (Driver* drv : list) {
        PFN_DEV_POWER f = down ? drv->power_down : drv->power_up;
        if (f && drv->ctx) {
            DriverCall c;
            f(drv->ctx);
        }
    }
}

// Drivers activated without a prefix have no legacy name and are left out.
std::vector<std::u16string> active_devices() {
    std::vector<std::u16string> out;
    if (DevMgr* d = dm())
        for (auto& drv : d->drivers)
            if (!drv->legacy.empty()) out.push_back(drv->legacy);
    return out;
}

HANDLE find_device(const std::u16string& legacy) {
    if (DevMgr* d = dm())
        for (auto& drv : d->drivers)
            if (fold(drv->legacy) == fold(legacy)) return drv->handle;
    return nullptr;
}

// Counts the threads of the process that have a start function and have not ended; a thread record
// without a function is not counted.
int running_threads(DWORD pid) {
    KernelState* st = ks();
    int n = 0;
    if (st)
        for (auto& [t, rec] : st->by_thread)
            if (rec->process && rec->process->id == pid && !rec->ended && rec->fn) n++;
    return n;
}

} // namespace wince

using namespace wince;

// ---- activation -----------------------------------------------------------------------

HANDLE ActivateDeviceEx(LPCWSTR reg_path, const REGINI* values, DWORD count, LPVOID bus_context) {
    KernelState* st = ks();
    DevMgr* d = dm(st);
    Kernel* k = Kernel::current();
    // A null value list is accepted as long as the count is 0.
    if (!d || !k || !reg_path || (count && !values)) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    if (!d->process) d->process = st->processes[k->new_process("device.exe")];
    std::u16string path = reg_path;
    if (fold(path).rfind(u"hklm\\", 0) == 0) path = path.substr(5);
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, 0, &key) != ERROR_SUCCESS)
        return SetLastError(ERROR_FILE_NOT_FOUND), nullptr;
    auto drv = std::make_unique<Driver>();
    drv->reg_path = path;
    std::u16string dll;
    DWORD flags = 0, index = 0;
    // Remembers whether Index was present, because 0 is a valid index and cannot serve as the mark
    // for a missing one.
    bool have_index = reg_dword(key, u"Index", &index);
    reg_dword(key, u"Flags", &flags);
    reg_dword(key, u"DriverId", &drv->device_id);
    if (drv->device_id == 0xFFFFFFFFu) {
        // A bus child named by its register block: its device id is the
        // bus's PRCM table row of `MemBase` (a DWORD or hexadecimal digits).
        DWORD base = 0;
        std::u16string text;
        bool have = reg_dword(key, u"MemBase", &base) ||
                    (reg_string(key, u"MemBase", &text) && xavo::parse_mem_base(text.c_str(), &base));
        uint32_t id = 0;
        if (have && xavo::prcm_device_of(base, &id)) drv->device_id = id;
    }
    {
        WCHAR sub[MAX_PATH];
        DWORD chars = MAX_PATH;
        // Asking for subkey 0 is enough: a single child key makes the driver a bus, which
        // start_device_manager later asks to load its children.
        drv->is_bus = RegEnumKeyExW(key, 0, sub, &chars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }
    bool have_dll = reg_string(key, u"Dll", &dll);
    bool have_prefix = reg_string(key, u"Prefix", &drv->prefix);
    RegCloseKey(key);
    // Error 0 tells the caller that the driver was left out on purpose, as opposed to a failed
    // activation.
    if (flags & DEVFLAGS_NOLOAD) return SetLastError(0), nullptr;
    if (!have_dll) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    bool naked = (flags & DEVFLAGS_NAKEDENTRIES) != 0;
    // The prefix is checked even for naked entries, since it still forms the legacy name. Without
    // naked entries it is required, because the export names are built from it.
    if (have_prefix && drv->prefix.size() != 3) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    if (!have_prefix && !naked) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    // The index becomes a single digit in the legacy name, so 9 is the highest that fits.
    if (have_index && index > 9) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;

    // The module is loaded in the device-manager process.
    {
        ThreadRec* me = st->me();
        auto saved = me->process;
        me->process = d->process;
        drv->module = LoadLibraryW(dll.c_str());
        // The caller's process is put back before the result is tested, so a failed load leaves
        // the thread where it was.
        me->process = saved;
    }
    if (!drv->module) return nullptr;
    drv->init = entry<PFN_DEV_INIT>(drv->module, drv->prefix, naked, "Init");
    drv->deinit = entry<PFN_DEV_DEINIT>(drv->module, drv->prefix, naked, "Deinit");
    drv->open = entry<PFN_DEV_OPEN>(drv->module, drv->prefix, naked, "Open");
    drv->close = entry<PFN_DEV_CLOSE>(drv->module, drv->prefix, naked, "Close");
    drv->read = entry<PFN_DEV_READ>(drv->module, drv->prefix, naked, "Read");
    drv->write = entry<PFN_DEV_WRITE>(drv->module, drv->prefix, naked, "Write");
    drv->seek = entry<PFN_DEV_SEEK>(drv->module, drv->prefix, naked, "Seek");
    drv->ioctl = entry<PFN_DEV_IOCONTROL>(drv->module, drv->prefix, naked, "IOControl");
    drv->power_up = entry<PFN_DEV_POWER>(drv->module, drv->prefix, naked, "PowerUp");
    drv->power_down = entry<PFN_DEV_POWER>(drv->module, drv->prefix, naked, "PowerDown");
    // Init is the one entry a driver must have; the others may be null and are tested before use.
    if (!drv->init) {
        FreeLibrary(drv->module);
        return SetLastError(ERROR_PROC_NOT_FOUND), nullptr;
    }

    // The legacy name: the prefix with the key's Index, else the first
    // free index from 1.
    if (have_prefix) {
        auto taken = [&](DWORD i) {
            std::u16string n = drv->prefix + std::u16string(1, char16_t(u'0' + i)) + u":";
            for (auto& o : d->drivers)
                if (fold(o->legacy) == fold(n)) return true;
            return false;
        };
        // With "BAT1:" in use the search stops at 2 and the name becomes "BAT2:". When all nine
        // are taken the index ends at 10, which the next test catches before a name is built from
        // it.
        if (!have_index)
            for (index = 1; index <= 9 && taken(index); index++) {
            }
        // An Index given in the key is not moved to a free number: if its name is in use, the
        // activation fails.
        if (index > 9 || taken(index)) {
            FreeLibrary(drv->module);
            return SetLastError(ERROR_ALREADY_EXISTS), nullptr;
        }
        drv->legacy = drv->prefix + std::u16string(1, char16_t(u'0' + index)) + u":";
    }

    // The active key.
    WCHAR num[8];
    // Two digits at least, so the third key is "Drivers\Active\03"; longer numbers are written in
    // full.
    wsprintfW(num, u"%02u", d->next_active++);
    drv->active_key = std::u16string(u"Drivers\\Active\\") + num;
    HKEY ak;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, drv->active_key.c_str(), 0, nullptr, 0, 0, nullptr, &ak, nullptr) !=
        ERROR_SUCCESS) {
        FreeLibrary(drv->module);
        return SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;
    }
    auto set_sz = [&](LPCWSTR n, const std::u16string& v) {
        // The registry wants the size in bytes with the terminator: "BAT1:" is (5 + 1) * 2 = 12.
        RegSetValueExW(ak, n, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD((v.size() + 1) * 2));
    };
    set_sz(u"Key", drv->reg_path);
    if (!drv->legacy.empty()) set_sz(u"Name", drv->legacy);
    drv->bus_name = u"$bus\\BuiltIn";
    for (DWORD i = 0; i < count; i++) {
        if (!values[i].lpszVal) continue;
        RegSetValueExW(ak, values[i].lpszVal, 0, values[i].dwType, values[i].pData, values[i].dwLen);
        // The parent's handle travels as a 32-bit value. It is widened without sign so that
        // 0xDE000010 compares equal to the handle in the driver list, and copied bytewise because
        // the value data need not be aligned.
        if (!_wcsicmp(values[i].lpszVal, u"BusParent") && values[i].dwLen >= 4 && values[i].pData) {
            DWORD p;
            std::memcpy(&p, values[i].pData, 4);
            drv->parent = reinterpret_cast<HANDLE>(uintptr_t(p));
        }
        // Replaces the default bus name set above: a BusName of "PCI" gives "$bus\PCI".
        if (!_wcsicmp(values[i].lpszVal, u"BusName") && values[i].dwType == REG_SZ && values[i].pData)
            drv->bus_name = u"$bus\\" + std::u16string(reinterpret_cast<const WCHAR*>(values[i].pData));
    }
    RegCloseKey(ak);

    // The plain pointer stays valid after the record moves into the list and while Init activates
    // further drivers. An iterator or reference into the vector might not.
    Driver* raw = drv.get();
    raw->handle = reinterpret_cast<HANDLE>(d->next_handle);
    d->next_handle += 4;
    // The driver joins the list before its Init runs, so Init can already use its active key with
    // functions that search the list, such as CreateBusAccessHandle and
    // GetDeviceHandleFromContext.
    d->drivers.push_back(std::move(drv));
    {
        std::u16string ctx = u"Drivers\\Active\\" + std::u16string(num);
        DriverCall c;
        raw->ctx = raw->init(ctx.c_str(), bus_context);
    }
    if (!raw->ctx) {
        // Init's error is saved because unload makes further calls that may change it. If Init set
        // none, ERROR_INVALID_FUNCTION is reported, so that the failure is not taken for a
        // deliberate skip.
        DWORD e = GetLastError();
        raw->deinit = nullptr;
        unload(raw);
        // The record is searched by its address, since Init may have added drivers behind it and
        // the last place is not certain to be its own.
        d->drivers.erase(std::find_if(d->drivers.begin(), d->drivers.end(),
                                      [&](auto& p) { return p.get() == raw; }));
        SetLastError(e ? e : ERROR_INVALID_FUNCTION);
        return nullptr;
    }
    if (flags & DEVFLAGS_UNLOAD) {
        // Init did its work; no device stays.
        raw->deinit = nullptr;
        unload(raw);
        // Must be read before the erase, which destroys the record. The value tells the caller
        // that Init succeeded; it no longer finds a driver.
        HANDLE h = raw->handle;
        d->drivers.erase(std::find_if(d->drivers.begin(), d->drivers.end(),
                                      [&](auto& p) { return p.get() == raw; }));
        return h;
    }
    // The name is registered after Init has succeeded, so an open through the namespace has a
    // context to pass. The result is stored because unload must unregister just what was
    // registered.
    if (!raw->legacy.empty()) raw->registered = k->register_device(raw->legacy, kDriverOps, raw);
    // What Init answered, beside the driver's names in its active key
    // ("Context", a DWORD).
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, raw->active_key.c_str(), 0, 0, &ak) == ERROR_SUCCESS) {
        const DWORD ctx = DWORD(raw->ctx);
        RegSetValueExW(ak, u"Context", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ctx), sizeof ctx);
        RegCloseKey(ak);
    }
    return raw->handle;
}

BOOL DeactivateDevice(HANDLE h) {
    DevMgr* d = dm();
    Driver* drv = driver_by_handle(d, h);
    if (!drv) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    // Deinit, the active key and the module go first; the erase then destroys the record, and
    // pointers to it are invalid from there on.
    unload(drv);
    d->drivers.erase(std::find_if(d->drivers.begin(), d->drivers.end(), [&](auto& p) { return p.get() == drv; }));
    return TRUE;
}

// Follows the Key value from the active key to the driver's own key, for example from
// "Drivers\Active\03" to "Drivers\BuiltIn\Battery". The returned key is open and the caller has to
// close it.
HKEY OpenDeviceKey(LPCWSTR active_key) {
    if (!active_key) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    std::u16string ak = active_key;
    if (fold(ak).rfind(u"hklm\\", 0) == 0) ak = ak.substr(5);
    HKEY a, k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ak.c_str(), 0, 0, &a) != ERROR_SUCCESS)
        return SetLastError(ERROR_FILE_NOT_FOUND), nullptr;
    std::u16string key;
    bool ok = reg_string(a, u"Key", &key);
    RegCloseKey(a);
    if (!ok || RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, 0, &k) != ERROR_SUCCESS)
        return SetLastError(ERROR_FILE_NOT_FOUND), nullptr;
    return k;
}

HANDLE GetDeviceHandleFromContext(LPCWSTR active_key) {
    Driver* drv = driver_by_active_key(dm(), active_key);
    if (!drv) return SetLastError(ERROR_FILE_NOT_FOUND), nullptr;
    return drv->handle;
}

BOOL GetDeviceInformationByDeviceHandle(HANDLE h, PDEVMGR_DEVICE_INFORMATION info) {
    Driver* drv = driver_by_handle(dm(), h);
    // The structure is checked before the handle is judged, and dwSize must cover the whole
    // structure, so nothing is written into a smaller one.
    if (!info || info->dwSize < sizeof *info) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    if (!drv) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    auto put = [](WCHAR* dst, size_t cap, const std::u16string& s) {
        // Cuts the text to leave room for the terminator. The legacy name fits its 6 characters
        // exactly: "BAT1:" and the terminator.
        size_t n = std::min(cap - 1, s.size());
        std::memcpy(dst, s.data(), n * sizeof(WCHAR));
        dst[n] = 0;
    };
    info->hDevice = drv->handle;
    info->hParentDevice = drv->parent;
    put(info->szLegacyName, 6, drv->legacy);
    put(info->szDeviceKey, MAX_PATH, drv->reg_path);
    // Drops the colon: "BAT1:" becomes "$device\BAT1". A driver without a legacy name gets an
    // empty device name.
    std::u16string dn = drv->legacy.empty() ? u"" : u"$device\\" + drv->legacy.substr(0, drv->legacy.size() - 1);
    put(info->szDeviceName, MAX_PATH, dn);
    put(info->szBusName, MAX_PATH, drv->bus_name);
    return TRUE;
}

// ---- callers ----------------------------------------------------------------------------

DWORD GetDirectCallerProcessId() { return t_callers.empty() ? GetCurrentProcessId() : t_callers.back(); }

BOOL CeSafeCopyMemory(LPVOID dst, LPCVOID src, DWORD bytes) {
    DevMgr* d = dm();
    // A copy of nothing succeeds whatever the pointers are.
    if (!bytes) return TRUE;
    // The copy goes in blocks, so on failure the destination may already hold the part before the
    // bad address.
    if (!d || !dst || !src || !probe_copy(d, dst, src, bytes)) return SetLastError(ERROR_NOACCESS), FALSE;
    return TRUE;
}

HRESULT CeOpenCallerBuffer(PVOID* mapped, PVOID src, DWORD bytes, DWORD arg_desc, BOOL) {
    DevMgr* d = dm();
    if (!mapped) return E_INVALIDARG_CE;
    *mapped = nullptr;
    // The descriptor must name a pointer argument. The output was cleared above, so a failing call
    // leaves null there.
    if (!src || !d || !(arg_desc & ARG_IO_PTR)) return E_INVALIDARG_CE;
    // One address space: the caller's buffer is the driver's view once it
    // is known to be readable (written ones are checked by writing each
    // byte back unchanged).
    if (bytes && !probe_copy(d, nullptr, src, bytes)) return E_ACCESSDENIED_CE;
    if ((arg_desc & ARG_O_PTR) && bytes) {
        // Writing back what was just read tests the whole buffer for writing without changing its
        // contents.
        std::vector<char> copy(bytes);
        if (!probe_copy(d, copy.data(), src, bytes) || !probe_copy(d, src, copy.data(), bytes))
            return E_ACCESSDENIED_CE;
    }
    *mapped = src;
    return 0;
}

HRESULT CeCloseCallerBuffer(PVOID mapped, PVOID src, DWORD, DWORD) {
    // Opening handed out the caller's own pointer, so there is nothing to copy back or free; a
    // differing pair cannot have come from CeOpenCallerBuffer.
    return mapped == src ? 0 : E_INVALIDARG_CE;
}

// ---- processes ------------------------------------------------------------------------

namespace {

// Allocated by CreateProcessW and deleted by process_main. If the thread cannot be made,
// CreateProcessW deletes it itself.
struct Start {
    Kernel* k;
    DWORD pid;
    std::u16string module;
    std::u16string cmdline;
};

typedef int (*WinMainProc)(HINSTANCE, HINSTANCE, LPWSTR, int);

DWORD process_main(LPVOID arg) {
    auto* p = static_cast<Start*>(arg);
    // Stays the exit code when the module does not load or has no WinMain.
    DWORD code = 0xFFFFFFFFu;
    HMODULE m = LoadLibraryW(p->module.c_str());
    auto entry = m ? reinterpret_cast<WinMainProc>(GetProcAddressW(m, u"WinMain")) : nullptr;
    if (!entry) {
        NKDbgPrintfW(u"host: process %u: cannot start %s (error %u)\r\n", unsigned(p->pid), p->module.c_str(),
                     unsigned(GetLastError()));
    } else {
        // WinMain gets a writable command line that belongs to the Start record, so the record
        // must outlive this call.
        code = DWORD(entry(reinterpret_cast<HINSTANCE>(m), nullptr, p->cmdline.data(), SW_SHOW));
    }
    if (m) FreeLibrary(m);
    p->k->set_process_exit_code(p->pid, code);
    NKDbgPrintfW(u"host: process %u (%s) exited with code %u\r\n", unsigned(p->pid), p->module.c_str(),
                 unsigned(code));
    delete p;
    return code;
}

} // namespace

BOOL CreateProcessW(LPCWSTR app, LPCWSTR cmdline, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD flags,
                    LPVOID, LPCWSTR, LPVOID, LPPROCESS_INFORMATION info) {
    KernelState* st = ks();
    Kernel* k = Kernel::current();
    if (!st || !k || !app || !*app) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    // An image that is not there starts no process.
    if (!module_exists(app)) return SetLastError(ERROR_FILE_NOT_FOUND), FALSE;
    std::u16string name = app;
    // The process is named after the last path component: "\Windows\app.exe" gives "app.exe", and
    // a path without separators is used whole.
    size_t cut = name.find_last_of(u"\\/");
    std::u16string base = cut == std::u16string::npos ? name : name.substr(cut + 1);
    DWORD pid = k->new_process(narrow(base));
    auto proc = st->processes[pid];
    proc->own_modules = true;
    auto* s = new Start{k, pid, name, cmdline ? std::u16string(cmdline) : std::u16string()};
    // The first thread is made in the new process.
    ThreadRec* me = st->me();
    auto saved = me->process;
    me->process = proc;
    DWORD tid = 0;
    HANDLE t = CreateThread(nullptr, 0, process_main, s, flags & CREATE_SUSPENDED, &tid);
    // Restored before the result is tested, so the caller is back in its own process on failure as
    // well.
    me->process = saved;
    if (!t) {
        delete s;
        // The process record already exists at this point, so it is given a failure exit code.
        k->set_process_exit_code(pid, 0xFFFFFFFFu);
        return FALSE;
    }
    // With info the caller receives two handles and has to close both. Without it the thread
    // handle is closed here, which does not end the thread.
    if (info) {
        info->hProcess = st->add_handle(proc);
        info->hThread = t;
        info->dwProcessId = pid;
        info->dwThreadId = tid;
    } else {
        CloseHandle(t);
    }
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE h, LPDWORD code) {
    KernelState* st = ks();
    auto o = st ? st->get(h) : nullptr;
    // The type is checked before the cast below, because a handle can refer to other kinds of
    // kernel object.
    if (!o || o->type != ObjType::Process) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    if (!code) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    *code = static_cast<ProcessRec*>(o.get())->exit_code;
    return TRUE;
}

// ---- power status ------------------------------------------------------------------------

DWORD GetSystemPowerStatusEx2(PSYSTEM_POWER_STATUS_EX2 status, DWORD bytes, BOOL update) {
    if (!status || !bytes) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    // The status is asked from the battery driver through its device name, as an application would
    // do it, so no battery driver means ERROR_NOT_SUPPORTED.
    HANDLE h = CreateFileW(u"BAT1:", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return SetLastError(ERROR_NOT_SUPPORTED), 0;
    SYSTEM_POWER_STATUS_EX2 s{};
    DWORD got = 0;
    BOOL ok = DeviceIoControl(h, IOCTL_BATTERY_GETSYSTEMPOWERSTATUSEX2, &update, sizeof update, &s, sizeof s, &got,
                              nullptr);
    // Saved because closing the handle may change the last error.
    DWORD e = GetLastError();
    CloseHandle(h);
    if (!ok || got != sizeof s) return SetLastError(ok ? ERROR_NOT_SUPPORTED : e), 0;
    // A caller with a smaller structure gets the leading part, and the return value is the number
    // of bytes copied.
    DWORD n = std::min<DWORD>(bytes, sizeof s);
    std::memcpy(status, &s, n);
    return n;
}

// ---- device-driver kit ------------------------------------------------------------------

void StallExecution(DWORD us) {
    // A busy wait on the board: board time moves by the stall.
    KernelState* st = ks();
    if (!st || !us) return;
    sim::WaitQueue q(st->sched);
    // The deadline is a fixed point in board time, so blocking again in the loop does not lengthen
    // the stall. The product is formed in 64 bits: 5,000,000 us are 5,000,000,000 ns, more than a
    // DWORD holds.
    uint64_t deadline = st->sched.now_ns() + uint64_t(us) * 1000;
    while (q.block(deadline, "StallExecution")) {
    }
}

// Returns null for an unknown handle or one of another type. The shared pointer keeps the object
// alive while the caller uses it.
static std::shared_ptr<I2cObj> i2c_of(HANDLE h) {
    KernelState* st = ks();
    auto o = st ? st->get(h) : nullptr;
    if (!o || o->type != ObjType::I2c) return nullptr;
    return std::static_pointer_cast<I2cObj>(o);
}

void wince::attach_i2c_device(Kernel& k, int bus, uint16_t addr, sim::I2cSlave* slave) {
    KernelState& st = k.state();
    if (!st.devmgr) st.devmgr = std::make_unique<DevMgr>();
    auto& m = static_cast<DevMgr*>(st.devmgr.get())->i2c_extra;
    // A null slave detaches what was attached at this address; a new slave replaces an earlier
    // one.
    if (slave)
        m[{bus, addr}] = slave;
    else
        m.erase({bus, addr});
}

sim::Services* wince::attached_board() {
    DevMgr* d = dm();
    return d ? d->board : nullptr;
}

// The power manager's device ids of the four controllers (77-80) name
// the buses as 1-4 do.
constexpr DWORD kI2c1DeviceId = 77, kI2c4DeviceId = 80;

HANDLE I2COpen(DWORD device_id) {
    KernelState* st = ks();
    DevMgr* d = dm(st);
    // Moves 77-80 down to 1-4: id 79 less 76 is bus 3.
    if (device_id >= kI2c1DeviceId && device_id <= kI2c4DeviceId) device_id -= kI2c1DeviceId - 1;
    if (!d || !d->board || device_id < 1 || device_id > 4) return SetLastError(ERROR_FILE_NOT_FOUND), nullptr;
    auto o = std::make_shared<I2cObj>();
    o->board = d->board;
    o->bus = int(device_id);
    return st->add_handle(o);
}

void I2CClose(HANDLE h) {
    // The type check keeps this from closing a handle of another kind.
    if (i2c_of(h)) CloseHandle(h);
}

BOOL I2CSetSlaveAddress(HANDLE h, WORD address) {
    auto o = i2c_of(h);
    if (!o) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    // No slave is looked up here; a missing one shows as ERROR_TIMEOUT at the next transfer.
    o->addr = address;
    return TRUE;
}

// One transaction with the slave model: address phase and sub-address,
// then the data (a read behind a repeated start); (DWORD)-1 when the
// slave is missing or refuses.
static DWORD i2c_transfer(HANDLE h, DWORD sub, BYTE* in, const BYTE* out, DWORD bytes) {
    auto o = i2c_of(h);
    if (!o) return SetLastError(ERROR_INVALID_HANDLE), 0xFFFFFFFFu;
    if (!in && !out && bytes) return SetLastError(ERROR_INVALID_PARAMETER), 0xFFFFFFFFu;
    sim::I2cSlave* s = nullptr;
    if (DevMgr* d = dm()) {
        // An attached device comes before the board's own, so it can stand in front of one at the
        // same address.
        auto it = d->i2c_extra.find({o->bus, o->addr});
        if (it != d->i2c_extra.end()) s = it->second;
    }
    if (!s) s = o->board->i2c_device(o->bus, o->addr);
    // The chain stops at the first refusal, so no sub-address goes out when the slave does not
    // answer its address.
    bool ok = s && s->start(false) && s->write_byte(uint8_t(sub));
    if (ok && in) {
        // A 2-byte read of register 0x10 runs as start for writing, 0x10, start for reading, two
        // bytes in, stop. A write sends its data right behind the sub-address, without a second
        // start.
        ok = s->start(true);
        for (DWORD i = 0; ok && i < bytes; i++) in[i] = s->read_byte();
    }
    for (DWORD i = 0; ok && out && i < bytes; i++) ok = s->write_byte(out[i]);
    // The stop is sent after a refusal too, so the slave is not left inside a half-finished
    // transaction.
    if (s) s->stop();
    if (!ok) return SetLastError(ERROR_TIMEOUT), 0xFFFFFFFFu;
    return bytes;
}

DWORD I2CRead(HANDLE h, DWORD sub, LPVOID buf, DWORD bytes) {
    // Checked here because i2c_transfer tells the direction by which buffer is not null. With 0
    // bytes a null buffer is allowed: just the address and sub-address are sent, and the result is
    // 0.
    if (!buf && bytes) return SetLastError(ERROR_INVALID_PARAMETER), 0xFFFFFFFFu;
    return i2c_transfer(h, sub, static_cast<BYTE*>(buf), nullptr, bytes);
}

DWORD I2CWrite(HANDLE h, DWORD sub, LPCVOID buf, DWORD bytes) {
    if (!buf && bytes) return SetLastError(ERROR_INVALID_PARAMETER), 0xFFFFFFFFu;
    return i2c_transfer(h, sub, nullptr, static_cast<const BYTE*>(buf), bytes);
}

// ---- board hooks -----------------------------------------------------------------------------

void* SimCompanionChip() {
    DevMgr* d = dm();
    // The pointer is converted to void* from exactly this type, so the receiver must cast it back
    // to sim::CompanionChipPort*. Null without a board.
    sim::CompanionChipPort* c = d && d->board ? d->board->companion_chip() : nullptr;
    return c;
}

LPCSTR SimBoardOption(LPCSTR name) {
    DevMgr* d = dm();
    // Null when there is no board or no name is given.
    return d && d->board && name ? d->board->option(name) : nullptr;
}
