// The HDQ one-wire driver (prefix HDQ): byte-stream transactions on the
// chip's HDQ/1-Wire controller in HDQ mode (a break pulse, a command byte,
// then data bytes), for clients in its own process through an interface
// table and for file reads and writes on the device. The controller is
// powered while transactions run and for a short activity time-out after.
#include <cstring>

#include "ddk/regparams.h"
#include "driver_kit.h"
#include "hdq.h"
#include "wince/mmio.h"
#include "wince/pm.h"

#define HDQ_EXPORT extern "C" __attribute__((visibility("default")))

DBGPARAM dpCurSettings = {u"HDQ", {u"Errors", u"Warnings", u"Info", u"Function"}, 0x3};

namespace {

constexpr DWORD kDeviceTag = 0x68647144;   // 'hdqD'
constexpr DWORD kOpenTag = 0x68647149;     // 'hdqI'
// The bit that HDQ_Init sets as "interrupts". Control writes during a transaction include it,
// since they replace the whole register and would otherwise switch interrupts off.
constexpr DWORD kBase = 0x40;
constexpr DWORD kPowerThreadPriority = 152;
// Controller registers and control bits.
constexpr DWORD kTxData = 0x04, kRxData = 0x08, kCtrl = 0x0C, kIrqStatus = 0x10;
// All three contain 0x20, the clock bit, and leave 0x01 clear, which keeps HDQ mode. A send, for
// example, writes 0x40 | 0x30 = 0x70.
constexpr DWORD kBreak = 0x34, kSend = 0x30, kReceive = 0x32;
constexpr DWORD kRxDone = 0x02, kTxDone = 0x04;

struct Params {
    DWORD memBase, memLen, irq;
    DWORD breakTimeout, txTimeout, rxTimeout, activityTimeout;
};

// The three TRUE entries have no default. The time-outs are in milliseconds and fall back to 1000
// for break, send and receive, and to 1 for the idle period before power-off.
const DEVICE_REGISTRY_PARAM kParams[] = {
    {u"MemBase", PARAM_DWORD, TRUE, offsetof(Params, memBase), sizeof(DWORD), nullptr},
    {u"MemLen", PARAM_DWORD, TRUE, offsetof(Params, memLen), sizeof(DWORD), nullptr},
    {u"Irq", PARAM_DWORD, TRUE, offsetof(Params, irq), sizeof(DWORD), nullptr},
    {u"BreakTimeout", PARAM_DWORD, FALSE, offsetof(Params, breakTimeout), sizeof(DWORD), reinterpret_cast<void*>(1000)},
    {u"TxTimeout", PARAM_DWORD, FALSE, offsetof(Params, txTimeout), sizeof(DWORD), reinterpret_cast<void*>(1000)},
    {u"RxTimeout", PARAM_DWORD, FALSE, offsetof(Params, rxTimeout), sizeof(DWORD), reinterpret_cast<void*>(1000)},
    {u"ActivityTimeout", PARAM_DWORD, FALSE, offsetof(Params, activityTimeout), sizeof(DWORD), reinterpret_cast<void*>(1)},
};

// Allocated zero-filled, so destroy can tell from each member whether it was ever set up. The lock
// guards power, armed and users, and also keeps transactions from overlapping on the controller.
struct Device {
    DWORD tag;
    Params p;
    driver_kit::Regs regs;
    HANDLE bus;
    LONG refs;
    CRITICAL_SECTION lock;
    bool lockMade;
    DWORD sysintr;
    HANDLE irqEvent;
    // The state last recorded by set_power; HDQ_PowerDown and HDQ_PowerUp switch the bus without
    // changing it.
    DWORD power;
    HANDLE powerThread, powerEvent;
    // True while the idle time-out is running; acquire clears it to cancel the pending power-off.
    bool armed;
    volatile DWORD exit;
    // Calls of acquire not yet matched by release; power may go off only at zero.
    LONG users;
};

struct Instance {
    DWORD tag;
    DWORD base;
    Device* dev;
};
static_assert(sizeof(void*) != 4 || sizeof(Instance) == 12, "the open instance is 12 bytes");


void set_power(Device* d, DWORD state) {
    d->power = state;
    if (d->bus) SetDevicePowerState(d->bus, CEDEVICE_POWER_STATE(state), nullptr);
}

// Enters the lock again when called from a transaction that already holds it, which a critical
// section allows for the same thread.
void acquire(Device* d) {
    EnterCriticalSection(&d->lock);
    if (d->power == D3 || d->power == D4) set_power(d, D0);
    d->armed = false;
    d->users++;
    LeaveCriticalSection(&d->lock);
}

// The last user does not cut the power itself but wakes power_thread, so that transactions close
// together do not switch the controller off and on each time.
void release(Device* d) {
    EnterCriticalSection(&d->lock);
    if (--d->users == 0) {
        if (d->powerThread)
            SetEvent(d->powerEvent);
        else
            set_power(d, D4);
    }
    LeaveCriticalSection(&d->lock);
}

// Powers off in two wakes. The last release sets the event; the first wake finds no users, sets
// armed and waits activityTimeout, 1 ms by default. If that wait runs out with armed still set,
// power goes to D4. An acquire in between clears armed, so the next idle wake starts a fresh
// time-out.
DWORD power_thread(LPVOID arg) {
    auto* d = static_cast<Device*>(arg);
    CeSetThreadPriority(GetCurrentThread(), int(kPowerThreadPriority));
    DWORD timeout = INFINITE;
    for (;;) {
        // The result is not needed: users and armed tell a signal from an expired time-out.
        WaitForSingleObject(d->powerEvent, timeout);
        if (d->exit) break;
        EnterCriticalSection(&d->lock);
        // The event is manual-reset. Resetting it under the lock that release holds while
        // signalling ties the reset to the check of users, so no release is missed.
        ResetEvent(d->powerEvent);
        if (d->users > 0) {
            timeout = INFINITE;
        } else if (d->armed) {
            set_power(d, D4);
            d->armed = false;
            timeout = INFINITE;
        } else {
            timeout = d->p.activityTimeout;
            d->armed = true;
        }
        LeaveCriticalSection(&d->lock);
    }
    return 0;
}

// The interrupt event within `ms`; true when it came.
bool wait_irq(Device* d, DWORD ms) { return WaitForSingleObject(d->irqEvent, ms) == WAIT_OBJECT_0; }

void break_pulse(Device* d) {
    d->regs.wr(kCtrl, kBase | kBreak);
    // A time-out is ignored here; the status read and the final control write follow either way,
    // leaving no start bits set.
    wait_irq(d, d->p.breakTimeout);
    d->regs.rd(kIrqStatus);
    InterruptDone(d->sysintr);
    d->regs.wr(kCtrl, kBase);
}

// Sends one byte; the status it produced in *status. A byte that is not
// confirmed gets a break pulse.
bool send_byte(Device* d, BYTE b, DWORD* status) {
    d->regs.wr(kTxData, b);
    d->regs.wr(kCtrl, kBase | kSend);
    // Stays 0 on a time-out, so the kTxDone test fails and the break pulse follows.
    DWORD st = 0;
    if (wait_irq(d, d->p.txTimeout)) {
        st = d->regs.rd(kIrqStatus);
        InterruptDone(d->sysintr);
    }
    // Handed on because the same status may already hold kRxDone, which HDQ_Read needs after the
    // command byte.
    if (status) *status = st;
    if (st & kTxDone) return true;
    break_pulse(d);
    return false;
}

// The opening of both transactions: stale status dropped, break pulse,
// command byte.
bool open_transaction(Device* d, BYTE command, DWORD* status) {
    d->regs.rd(kIrqStatus);
    InterruptDone(d->sysintr);
    break_pulse(d);
    return send_byte(d, command, status);
}

// The two tags differ, so a device context passed where an open instance is expected gives null.
Instance* instance_of(DWORD ctx) {
    auto* i = reinterpret_cast<Instance*>(uintptr_t(ctx));
    return i && i->tag == kOpenTag && i->dev && i->dev->tag == kDeviceTag ? i : nullptr;
}

Device* device_of(DWORD ctx) {
    auto* d = reinterpret_cast<Device*>(uintptr_t(ctx));
    return d && d->tag == kDeviceTag ? d : nullptr;
}

// Also cleans up after a failed HDQ_Init, hence the test of each member. The thread has to stop
// before its event is closed and the lock deleted, because it uses both.
void destroy(Device* d) {
    d->refs--;
    if (d->regs.base) {
        d->regs.clear(kCtrl, 0x40);
        d->regs.rd(kIrqStatus);
    }
    driver_kit::stop_thread(&d->exit, d->powerEvent, &d->powerThread);
    if (d->powerEvent) CloseHandle(d->powerEvent);
    if (d->bus) {
        // Still D0 if the idle time-out had not yet run out when the thread was stopped.
        if (d->power == D0) set_power(d, D4);
        CloseBusAccessHandle(d->bus);
    }
    if (d->lockMade) DeleteCriticalSection(&d->lock);
    d->regs.unmap();
    if (d->sysintr) InterruptDisable(d->sysintr);
    if (d->irqEvent) CloseHandle(d->irqEvent);
    d->tag = 0;
    LocalFree(d);
}

} // namespace

HDQ_EXPORT DWORD HDQ_Write(DWORD ctx, LPCVOID buf, DWORD len);
HDQ_EXPORT DWORD HDQ_Read(DWORD ctx, LPVOID buf, DWORD len);

HDQ_EXPORT DWORD HDQ_Write(DWORD ctx, LPCVOID buf, DWORD len) {
    Instance* i = instance_of(ctx);
    if (!i || !buf || len < 2) return FALSE;
    Device* d = i->dev;
    const BYTE* b = static_cast<const BYTE*>(buf);
    // Held for the whole transaction, so the bytes of two callers cannot mix and power_thread
    // cannot switch off midway.
    EnterCriticalSection(&d->lock);
    acquire(d);
    bool ok = open_transaction(d, b[0], nullptr);
    // With len 3, b[0] went out as the command and b[1] and b[2] are sent here; the first failure
    // ends the loop.
    for (DWORD n = 1; ok && n < len; n++) ok = send_byte(d, b[n], nullptr);
    // Needed on success only, as the break pulse after a failed byte has already written kBase.
    if (ok) d->regs.wr(kCtrl, kBase);
    release(d);
    LeaveCriticalSection(&d->lock);
    return ok ? TRUE : FALSE;
}

HDQ_EXPORT DWORD HDQ_Read(DWORD ctx, LPVOID buf, DWORD len) {
    Instance* i = instance_of(ctx);
    if (!i || !buf || len < 2) return FALSE;
    Device* d = i->dev;
    BYTE* b = static_cast<BYTE*>(buf);
    EnterCriticalSection(&d->lock);
    acquire(d);
    DWORD status = 0;
    bool ok = open_transaction(d, b[0], &status);
    for (DWORD n = 1; ok && n < len; n++) {
        // The device may answer so fast that the command's status already shows a received byte;
        // that byte is then fetched without a new receive.
        if (!(status & kRxDone)) {
            d->regs.wr(kCtrl, kBase | kReceive);
            if (!wait_irq(d, d->p.rxTimeout)) {
                break_pulse(d);
                ok = false;
                break;
            }
            status = d->regs.rd(kIrqStatus);
            InterruptDone(d->sysintr);
        }
        if (!(status & kRxDone)) {
            break_pulse(d);
            ok = false;
            break;
        }
        b[n] = BYTE(d->regs.rd(kRxData));
        // Cleared so that each later byte needs a receive of its own. On failure, bytes already
        // stored stay in the buffer.
        status = 0;
    }
    if (ok) d->regs.wr(kCtrl, kBase);
    release(d);
    LeaveCriticalSection(&d->lock);
    return ok ? TRUE : FALSE;
}

namespace {
// HDQ_Write takes a const buffer, so its type does not fit HDQ_TRANSACTION; this wrapper does.
DWORD table_write(DWORD ctx, LPVOID buf, DWORD len) { return HDQ_Write(ctx, buf, len); }
} // namespace

HDQ_EXPORT BOOL HDQ_Deinit(DWORD ctx);

HDQ_EXPORT DWORD HDQ_Init(LPCWSTR active, LPCVOID) {
    auto* d = static_cast<Device*>(LocalAlloc(LPTR, sizeof(Device)));
    if (!d) return 0;
    d->tag = kDeviceTag;
    // Recorded as off, so the first acquire really switches the controller on.
    d->power = D4;
    d->refs = 1;
    InitializeCriticalSection(&d->lock);
    d->lockMade = true;
    DWORD ctx = DWORD(uintptr_t(d));
    auto fail = [&](const char16_t* what) {
        RETAILMSG(1, (u"HDQ: ERROR: HDQ_Init: %s\r\n", what));
        destroy(d);
        return DWORD(0);
    };
    if (GetDeviceRegistryParams(active, &d->p, sizeof kParams / sizeof kParams[0], kParams) != ERROR_SUCCESS)
        return fail(u"Failed to read registry parameters");
    d->bus = CreateBusAccessHandle(active);
    if (!d->bus) return fail(u"Failed open parent bus driver");
    d->powerEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!d->powerEvent) return fail(u"Failed create power event");
    d->powerThread = CreateThread(nullptr, 0, power_thread, d, 0, nullptr);
    if (!d->powerThread) return fail(u"Failed create power thread");
    // Power comes on before the registers are mapped and touched. Each later exit needs a matching
    // release.
    acquire(d);
    if (!d->regs.map(d->p.memBase, d->p.memLen)) {
        release(d);
        return fail(u"Failed map HDQ controller registers");
    }
    // Auto-reset, so each successful wait_irq uses up one interrupt.
    d->irqEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    d->sysintr = driver_kit::bind_interrupt(d->p.irq, d->irqEvent);
    if (!d->sysintr) {
        release(d);
        return fail(u"Failed to bind the HDQ interrupt");
    }
    d->regs.set(kCtrl, 0x20);   // clock
    d->regs.clear(kCtrl, 0x01);  // HDQ mode
    // Drops old status before interrupts are enabled in the next step.
    d->regs.rd(kIrqStatus);
    d->regs.set(kCtrl, 0x40);   // interrupts
    release(d);
    return ctx;
}

HDQ_EXPORT BOOL HDQ_Deinit(DWORD ctx) {
    Device* d = device_of(ctx);
    if (!d) return FALSE;
    destroy(d);
    return TRUE;
}

HDQ_EXPORT DWORD HDQ_Open(DWORD ctx, DWORD, DWORD) {
    Device* d = device_of(ctx);
    if (!d) return 0;
    auto* i = static_cast<Instance*>(LocalAlloc(LPTR, sizeof(Instance)));
    if (!i) return 0;
    i->tag = kOpenTag;
    i->base = kBase;
    i->dev = d;
    // Counts open instances on top of the 1 set by HDQ_Init; opening does not switch power on.
    InterlockedIncrement(&d->refs);
    return DWORD(uintptr_t(i));
}

HDQ_EXPORT BOOL HDQ_Close(DWORD ctx) {
    Instance* i = instance_of(ctx);
    if (!i) return FALSE;
    InterlockedDecrement(&i->dev->refs);
    i->tag = 0;
    LocalFree(i);
    return TRUE;
}

// Power notices: only a device in use (recorded D0) is switched.
HDQ_EXPORT void HDQ_PowerUp(DWORD ctx) {
    Device* d = device_of(ctx);
    if (d && d->power == D0 && d->bus) SetDevicePowerState(d->bus, D0, nullptr);
}
HDQ_EXPORT void HDQ_PowerDown(DWORD ctx) {
    Device* d = device_of(ctx);
    // Calls the bus directly instead of set_power, so the record stays D0 and HDQ_PowerUp knows to
    // switch back on.
    if (d && d->power == D0 && d->bus) SetDevicePowerState(d->bus, D4, nullptr);
}

HDQ_EXPORT BOOL HDQ_IOControl(DWORD ctx, DWORD code, PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, PDWORD ret) {
    Instance* i = instance_of(ctx);
    if (!i) return FALSE;
    Device* d = i->dev;
    switch (code) {
    case IOCTL_GET_DRIVER_INTERFACE: {
        // The table holds plain function pointers, which are of use only inside this process.
        if (GetDirectCallerProcessId() != GetCurrentProcessId()) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
        GUID g;
        if (!in || in_n < sizeof g || !CeSafeCopyMemory(&g, in, sizeof g) || !IsEqualGUID(g, DEVICE_IFC_HDQ_GUID) ||
            !out || out_n < sizeof(HDQ_INTERFACE))
            return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        DWORD n = sizeof(HDQ_INTERFACE);
        if (ret) *ret = n;
        // The context is this open instance, so the table works only until HDQ_Close.
        HDQ_INTERFACE t = {ctx, table_write, HDQ_Read};
        if (!CeSafeCopyMemory(out, &t, sizeof t)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        return TRUE;
    }
    case IOCTL_CONTEXT_RESTORE:
        // Repeats the register set-up of HDQ_Init in the same order, for a controller that has
        // lost its settings.
        d->regs.set(kCtrl, 0x20);
        d->regs.clear(kCtrl, 0x01);
        d->regs.rd(kIrqStatus);
        d->regs.set(kCtrl, 0x40);
        return FALSE;
    default: return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    }
}
