// The keypad backlight driver (prefix LTG): whoever wants the backlight
// sets the named event "BklOnOffEvent"; the driver's thread switches the
// companion chip's PWM output on and switches it off again after five
// seconds without a further signal. In D3 and D4 the backlight stays off.
#include <cstring>

#include "companion_chip_client.h"
#include "ddk/regparams.h"
#include "wince/mmio.h"
#include "wince/pm.h"

// The driver keeps one context per loaded device and passes its address around as a DWORD, which
// the I/O control and deinit entry points check by its tag before use. LTG_Init must have the
// event and the chip client ready before it starts the thread, because the thread uses both from
// its first wait. The thread then sleeps on the event, and the length of that wait doubles as the
// switch-off timer. Power requests arrive on the caller's thread and act on the same context, so
// they can write the switch-off sequence themselves.
#define LTG_EXPORT extern "C" __attribute__((visibility("default")))

DBGPARAM dpCurSettings = {u"LTG", {u"Errors", u"Warnings", u"Info", u"Function"}, 0x3};

namespace {

constexpr DWORD kTag = 0x6C746744;   // 'ltgD'
constexpr DWORD kOnMs = 5000;

// LTG_Init allocates this zero-filled, so destroy can tell from null handles how far the set-up
// got.
struct Backlight {
    DWORD tag;
    DWORD priority256;
    COMPANION_CHIP_CLIENT* chip;
    HANDLE event;
    HANDLE thread;
    volatile DWORD exit;
    // The length of the thread's next wait: INFINITE while the light is off, kOnMs after a signal
    // was served. A change made during a wait counts only from the following one.
    DWORD timeout;
    // Bit n stands for power state Dn, and only the low byte is reported: 0x19 has bits 0, 3 and 4
    // set and so offers D0, D3 and D4.
    DWORD powerMask;
    DWORD power;
    DWORD on;
};

struct Params {
    DWORD priority256;
    DWORD powerMask;
};
const DEVICE_REGISTRY_PARAM kParams[] = {
    {u"Priority256", PARAM_DWORD, FALSE, offsetof(Params, priority256), sizeof(DWORD), reinterpret_cast<void*>(100)},
    {u"PowerMask", PARAM_DWORD, FALSE, offsetof(Params, powerMask), sizeof(DWORD), reinterpret_cast<void*>(0)},
};

struct RegWrite {
    DWORD reg;
    BYTE value;
};
constexpr RegWrite kOn[] = {{0x4900BA, 0x01}, {0x4900BB, 0x7F}, {0x490092, 0x06}};
// The entries go out in array order, one byte each, so 0x490092 takes 0x05 first and ends at 0x00.
constexpr RegWrite kOff[] = {{0x4900BA, 0x00}, {0x4900BB, 0x00}, {0x490092, 0x05}, {0x490092, 0x00}};

template <size_t N>
void write_all(Backlight* b, const RegWrite (&seq)[N]) {
    if (!b->chip) return;
    for (auto& w : seq) CompanionChipWriteRegs(b->chip, w.reg, &w.value, 1);
}

// Runs on the thread when the time runs out and on the caller's thread for D3 and D4. In the
// second case a wait already running still expires: with a signal at 0 s and D3 at 1 s, the
// sequence goes out at 1 s and again at 5 s.
void switch_off(Backlight* b) {
    write_all(b, kOff);
    b->on = 0;
    b->timeout = INFINITE;
}

// D0 to D2 only record the state, so a light that is on stays on until its time-out. An unknown
// state leaves the recorded one as it was.
BOOL set_power_state(Backlight* b, DWORD state) {
    switch (state) {
    case D0:
    case D1:
    case D2: b->power = state; return TRUE;
    case D3:
    case D4:
        switch_off(b);
        b->power = state;
        return TRUE;
    default: RETAILMSG(1, (u"WARN: BKL::SetPowerState: Invalid power state (%d)\r\n", int(state))); return FALSE;
    }
}

DWORD backlight_thread(LPVOID arg) {
    auto* b = static_cast<Backlight*>(arg);
    b->on = 0;
    b->timeout = INFINITE;
    CeSetThreadPriority(GetCurrentThread(), int(b->priority256));
    if (!b->event) return 0;
    DWORD r = WaitForSingleObject(b->event, b->timeout);
    // The flag is tested after each wait and before the result is used, so the signal that destroy
    // sends ends the loop and does not light the keypad.
    while (!b->exit) {
        // A signal outside D0 writes nothing, but the wait starts afresh with the old timeout. Lit
        // at 0 s, moved to D1 and signalled at 3 s, the light goes off at 8 s.
        if (r == WAIT_OBJECT_0 && b->power == D0) {
            write_all(b, kOn);
            b->on = 1;
            b->timeout = kOnMs;
        } else if (r == WAIT_TIMEOUT) {
            switch_off(b);
        }
        r = WaitForSingleObject(b->event, b->timeout);
    }
    return 0;
}

Backlight* context_of(DWORD ctx) {
    auto* b = reinterpret_cast<Backlight*>(uintptr_t(ctx));
    return b && b->tag == kTag ? b : nullptr;
}

// Also the clean-up for each failed step of LTG_Init. The exit flag has to be set before the event
// wakes the thread, and the thread must have ended before the event, the client and the memory it
// uses go away.
void destroy(Backlight* b) {
    b->exit = 1;
    if (b->thread) {
        if (b->event) SetEvent(b->event);
        WaitForSingleObject(b->thread, INFINITE);
        CloseHandle(b->thread);
    }
    if (b->event) CloseHandle(b->event);
    CompanionChipClose(b->chip);
    b->tag = 0;
    LocalFree(b);
}

} // namespace

LTG_EXPORT DWORD LTG_Init(LPCWSTR active, LPCVOID) {
    auto* b = static_cast<Backlight*>(LocalAlloc(LPTR, sizeof(Backlight)));
    if (!b) return 0;
    b->tag = kTag;
    Params p{};
    if (GetDeviceRegistryParams(active, &p, sizeof kParams / sizeof kParams[0], kParams) != ERROR_SUCCESS) {
        RETAILMSG(1, (u"ERROR: LTG_Init: Failed to read registry parameters\r\n"));
        destroy(b);
        return 0;
    }
    b->priority256 = p.priority256;
    b->powerMask = p.powerMask;
    // The event is opened, not created, so its owner has to create it before this driver loads.
    b->event = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"BklOnOffEvent");
    if (!b->event) {
        RETAILMSG(1, (u"ERROR: LTG_Init: Failed to open BklOnOffEvent\r\n"));
        destroy(b);
        return 0;
    }
    // The client comes before the thread: a signal already pending must
    // find it open.
    b->chip = CompanionChipOpen();
    if (!b->chip) {
        RETAILMSG(1, (u"ERROR: LTG_Init: Failed open companion chip device driver\r\n"));
        destroy(b);
        return 0;
    }
    // Set before the thread starts, since the thread serves a signal only in D0.
    b->power = D0;
    b->thread = CreateThread(nullptr, 0, backlight_thread, b, 0, nullptr);
    if (!b->thread) {
        RETAILMSG(1, (u"ERROR: LTG_Init: Failed to create the backlight thread\r\n"));
        destroy(b);
        return 0;
    }
    return DWORD(uintptr_t(b));
}

LTG_EXPORT BOOL LTG_Deinit(DWORD ctx) {
    Backlight* b = context_of(ctx);
    if (!b) {
        RETAILMSG(1, (u"ERROR: LTG_Deinit: Incorrect context paramer\r\n"));
        return FALSE;
    }
    destroy(b);
    return TRUE;
}

// There is no state per open: the handle carries the device context itself, and closing has
// nothing to release.
LTG_EXPORT DWORD LTG_Open(DWORD ctx, DWORD, DWORD) { return ctx; }
LTG_EXPORT BOOL LTG_Close(DWORD) { return TRUE; }

LTG_EXPORT BOOL LTG_IOControl(DWORD ctx, DWORD code, PBYTE, DWORD, PBYTE out, DWORD out_n, PDWORD ret) {
    Backlight* b = context_of(ctx);
    if (!b) {
        RETAILMSG(1, (u"ERROR: LTG_IOControl: Incorrect context paramer\r\n"));
        return FALSE;
    }
    DWORD four = sizeof(DWORD);
    switch (code) {
    case IOCTL_POWER_CAPABILITIES: {
        if (!out || out_n < sizeof(POWER_CAPABILITIES) || !ret) return FALSE;
        POWER_CAPABILITIES caps;
        std::memset(&caps, 0, sizeof caps);
        caps.DeviceDx = BYTE(b->powerMask);
        DWORD n = sizeof caps;
        if (!CeSafeCopyMemory(out, &caps, sizeof caps) || !CeSafeCopyMemory(ret, &n, sizeof n)) {
            RETAILMSG(1, (u"exception in ioctl\r\n"));
            return FALSE;
        }
        return TRUE;
    }
    case IOCTL_POWER_GET:
        if (!out || out_n < four) return FALSE;
        RETAILMSG(1, (u"LTG: Received IOCTL_POWER_GET\r\n"));
        if (!CeSafeCopyMemory(out, &b->power, four)) {
            RETAILMSG(1, (u"Exception in ioctl\r\n"));
            return FALSE;
        }
        return TRUE;
    // The requested state comes in through the output buffer, and the state now in force goes back
    // through the same buffer.
    case IOCTL_POWER_SET: {
        DWORD state = 0;
        if (!out || out_n < four) return FALSE;
        if (!CeSafeCopyMemory(&state, out, four)) {
            RETAILMSG(1, (u"Exception in ioctl\r\n"));
            return FALSE;
        }
        if (!set_power_state(b, state)) {
            RETAILMSG(1, (u"LTG: Invalid state request D%u \r\n", unsigned(state)));
            return FALSE;
        }
        if (!CeSafeCopyMemory(out, &b->power, four) || (ret && !CeSafeCopyMemory(ret, &four, four))) {
            RETAILMSG(1, (u"Exception in ioctl\r\n"));
            return FALSE;
        }
        return TRUE;
    }
    case IOCTL_POWER_QUERY: {
        DWORD state = 0;
        if (!out || out_n < four || !CeSafeCopyMemory(&state, out, four)) return FALSE;
        // D0 to D4 are 0 to 4, so 4 is accepted and 5 refused; the query changes nothing.
        return state < 5 ? TRUE : FALSE;
    }
    default: return FALSE;
    }
}
