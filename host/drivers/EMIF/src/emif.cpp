// The EMIF temperature driver (prefix EMF): the memory controller raises
// a temperature alert when the LPDDR2 memory's temperature register
// changes; the driver reads the memory's refresh-rate level and switches
// the refresh interval, the first timing and the alert polling between a
// normal and a hot setting through the controller's shadow registers and
// a frequency update of the clock manager. At the highest level it
// switches the board off through the power companion chip and forces a
// system suspend.
#include <cstring>

#include "companion_chip_client.h"
#include "ddk/regparams.h"
#include "driver_kit.h"
#include "wince/mmio.h"
#include "wince/pm.h"

// Keeps the memory controller's refresh interval, timing and alert polling matched to the
// temperature level the memory reports. EMF_Init maps the registers, checks the chip id, fills the
// two timing sets and starts alert_thread last. An acknowledged alert runs read_level, apply_level
// and frequency_update in that order under the device lock, and shut_down follows outside the lock
// when the level is 7. EMF_IOControl takes the same lock to redo the alert configuration after an
// operating-point notice. The context passed between the entry points is the Device address,
// checked by its tag.
#define EMF_EXPORT extern "C" __attribute__((visibility("default")))

// The mask 0x3 turns on zones 0 and 1, so the DEBUGZONE(3) messages stay silent until bit 3 is
// set.
DBGPARAM dpCurSettings = {u"EMIF", {u"Errors", u"Warnings", u"Info", u"Function"}, 0x3};

namespace {

constexpr DWORD kTag = 0x656D6644;   // 'emfD'
constexpr DWORD kIoctlOppCurrent = 0x1F50FE0, kIoctlClockTransition = 0x1F52068, kIoctlNextPowerState = 0x1F52074;
constexpr DWORD kIoctlDvfsOppNotify = 0x80020804;
constexpr DWORD kCoreVoltageDomain = 2;
constexpr uint32_t kCm1Page = 0x4A004000, kControlPage = 0x4A002000, kPageBytes = 4096;
// EMIF registers.
constexpr DWORD kSdramConfig = 0x08, kRefresh = 0x14, kTiming1 = 0x1C, kModeData = 0x40, kModeConfig = 0x50,
                kStatusSys = 0xAC, kStatusLl = 0xB0, kAlertConfig = 0xCC;
constexpr DWORD kShadowFreq = 0x260;     // clock manager: bits 0 and 3 start a frequency update
constexpr DWORD kChipId = 0x204;         // control page
constexpr DWORD kFreqUpdateLimitMs = 330;
constexpr DWORD kShutdownReg = 0x480025;
constexpr DWORD kLevelShutdown = 7;

// EMF_Init fills the refresh and timing values; configure_alert derives the two alert values from
// refreshNormal.
struct TimingSet {
    DWORD refreshNormal, refreshHot, timingNormal, timingDerated, alertNormal, alertHot, unused;
};

struct Params {
    DWORD memBase, memLen, irq, priority256;
};
// The TRUE rows must be present in the registry or EMF_Init fails; the FALSE rows fall back to the
// value in the last column.
const DEVICE_REGISTRY_PARAM kParams[] = {
    {u"MemBase", PARAM_DWORD, TRUE, offsetof(Params, memBase), sizeof(DWORD), nullptr},
    {u"MemLen", PARAM_DWORD, TRUE, offsetof(Params, memLen), sizeof(DWORD), nullptr},
    {u"irq", PARAM_DWORD, FALSE, offsetof(Params, irq), sizeof(DWORD), reinterpret_cast<void*>(0)},
    {u"priority256", PARAM_DWORD, FALSE, offsetof(Params, priority256), sizeof(DWORD), reinterpret_cast<void*>(120)},
};

// Allocated zero-filled, so destroy can tell from null handles and lockMade what a partly finished
// EMF_Init has created.
struct Device {
    DWORD tag;
    CRITICAL_SECTION lock;
    bool lockMade;
    HANDLE bus;
    driver_kit::Regs regs, cm, ctrl;   // EMIF, clock manager page, control page
    DWORD sysintr;
    HANDLE event, thread;
    COMPANION_CHIP_CLIENT* chip;
    volatile DWORD exit;
    // Last level applied. It starts at 0, which apply_level treats as normal, so a first reading
    // of 4 is harmless.
    DWORD level;
    TimingSet set[2];   // A: core operating point 0, B: any other
    DWORD chipId;
    Params p;
};

void error_line(int line) { RETAILMSG(1, (u"ERROR: %s line %d: ", u"emif\\emif.cpp", line)); }

// The set of the core's current operating point.
TimingSet& current_set(Device* d) {
    // A failed query leaves an operating point other than 0 and so picks set B.
    DWORD domain = kCoreVoltageDomain, opp = 0xFFFFFFFFu;
    if (!KernelIoControl(kIoctlOppCurrent, &domain, sizeof domain, &opp, sizeof opp, nullptr)) opp = 0xFFFFFFFFu;
    return d->set[opp == 0 ? 0 : 1];
}

// Fills the alert values of the current set only; those of the other set stay zero until this runs
// at its operating point. Callers hold the lock once the thread exists.
void configure_alert(Device* d) {
    RETAILMSG(DEBUGZONE(3), (u"EMF_EMF_configure_temp_alert_regs:: \r\n"));
    TimingSet& s = current_set(d);
    if (!s.refreshNormal) return;   // an unknown chip never gets this far
    // With 1560 the division gives 230 (0xE6), so the normal value is 0x580000E6. The hot value
    // carries four times the count, 920 (0x398), giving 0xD8000398, just as 1560 is four times the
    // hot interval 390. Only the normal value goes to the register here; apply_level writes the
    // hot one.
    DWORD n = 360000 / s.refreshNormal;
    s.alertNormal = 0x58000000u | n;
    d->regs.wr(kAlertConfig, s.alertNormal);
    s.alertHot = 0xD8000000u | (n << 2);
}

// Both chip selects answer through the same data register, so the first must be read before the
// second is selected. The larger level wins: 3 and 6 give 6. The test for 4 comes after that
// choice, so 4 and 5 give 5, while 4 alone keeps the previous level. Anything below 3 counts as 3.
DWORD read_level(Device* d, DWORD previous) {
    d->regs.wr(kModeConfig, 4);
    DWORD v = d->regs.rd(kModeData) & 7;
    if (d->regs.rd(kSdramConfig) & 0x8) {
        d->regs.wr(kModeConfig, 0x80000004u);
        DWORD v1 = d->regs.rd(kModeData) & 7;
        if (v1 > v) v = v1;
    }
    if (v == 4) return previous;
    return v < 3 ? 3 : v;
}

// Level 5 changes only the refresh interval and the alert value; level 6 also takes the derated
// timing. All other levels get the normal values. The caller must follow with frequency_update to
// put the shadow values into effect.
void apply_level(Device* d, DWORD level) {
    TimingSet& s = current_set(d);
    DWORD timing = s.timingNormal, alert = s.alertNormal, refresh = s.refreshNormal;
    if (level == 5) {
        alert = s.alertHot;
        refresh = s.refreshHot;
    } else if (level == 6) {
        timing = s.timingDerated;
        alert = s.alertHot;
        refresh = s.refreshHot;
    }
    d->regs.wr(kTiming1, timing);
    d->regs.wr(kAlertConfig, alert);
    d->regs.wr(kRefresh, refresh);
    // Reading back makes sure the writes have reached the controller before the frequency update
    // starts.
    d->regs.rd(kRefresh);
}

bool transition(DWORD a, DWORD b) {
    DWORD in[2] = {a, b};
    return KernelIoControl(kIoctlClockTransition, in, sizeof in, nullptr, 0, nullptr) != FALSE;
}

// Brackets the update with two kernel transitions before and two after. If one of the first two is
// refused, no update is started.
void frequency_update(Device* d) {
    if (!transition(2, 6) || !transition(2, 8)) return;
    d->cm.wr(kShadowFreq, d->cm.rd(kShadowFreq) | 0x9);
    // Bit 0 falls when the update is done. The unsigned difference survives a tick wrap: from
    // 0xFFFFFFF0 to 0x10 is 32 ms. After 330 ms the wait gives up and the closing transitions
    // still run.
    DWORD start = GetTickCount();
    while ((d->cm.rd(kShadowFreq) & 1) && GetTickCount() - start < kFreqUpdateLimitMs) Sleep(1);
    if (!transition(3, 6)) return;
    transition(3, 8);
}

// The three values go to the same register one after another, so their order matters. The next
// power state must be set before the suspend request that uses it.
void shut_down(Device* d) {
    for (BYTE v : {BYTE(0x02), BYTE(0x04), BYTE(0x01)})
        if (d->chip) CompanionChipWriteRegs(d->chip, kShutdownReg, &v, 1);
    DWORD next[4] = {0, 1, 0, 0};
    KernelIoControl(kIoctlNextPowerState, next, sizeof next, nullptr, 0, nullptr);
    SetSystemPowerState(nullptr, POWER_STATE_SUSPEND | POWER_FORCE, 0);
}

DWORD alert_thread(LPVOID arg) {
    auto* d = static_cast<Device*>(arg);
    CeSetThreadPriority(GetCurrentThread(), int(d->p.priority256));
    while (!d->exit) {
        WaitForSingleObject(d->event, INFINITE);
        // The event also wakes the thread to end it, so the flag is tested again before any
        // register is touched.
        if (d->exit) break;
        EnterCriticalSection(&d->lock);
        if (d->regs.rd(kStatusLl) & 0x2) {
            d->regs.wr(kStatusLl, 0x2);
        } else if (d->regs.rd(kStatusSys) & 0x2) {
            d->regs.wr(kStatusSys, 0x2);
        } else {
            // Neither status bit is set, so there is nothing to apply, but InterruptDone is still
            // needed or the interrupt would stay masked.
            LeaveCriticalSection(&d->lock);
            InterruptDone(d->sysintr);
            continue;
        }
        d->level = read_level(d, d->level);
        apply_level(d, d->level);
        frequency_update(d);
        // Copied under the lock, because shut_down runs only after the lock is released and the
        // interrupt is re-enabled; the suspend must not happen with either still held.
        DWORD level = d->level;
        LeaveCriticalSection(&d->lock);
        InterruptDone(d->sysintr);
        if (level >= kLevelShutdown) shut_down(d);
    }
    return 0;
}

// Returns null for a zero context or a wrong tag; destroy clears the tag before freeing.
Device* device_of(DWORD ctx) {
    auto* d = reinterpret_cast<Device*>(uintptr_t(ctx));
    return d && d->tag == kTag ? d : nullptr;
}

// Serves both EMF_Deinit and a failed EMF_Init. The thread must stop first, since it uses the
// lock, the registers, the event and the chip client freed below.
void destroy(Device* d) {
    driver_kit::stop_thread(&d->exit, d->event, &d->thread);
    driver_kit::release_interrupt(&d->sysintr);
    if (d->event) CloseHandle(d->event);
    d->regs.unmap();
    d->cm.unmap();
    d->ctrl.unmap();
    if (d->bus) CloseBusAccessHandle(d->bus);
    CompanionChipClose(d->chip);
    if (d->lockMade) DeleteCriticalSection(&d->lock);
    d->tag = 0;
    LocalFree(d);
}

} // namespace

EMF_EXPORT DWORD EMF_Init(LPCWSTR active, LPCVOID bus_ctx) {
    RETAILMSG(DEBUGZONE(3), (u"EMF:+%S(0x%08x, 0x%08x)\r\n", "EMF_Init", unsigned(uintptr_t(active)),
                             unsigned(uintptr_t(bus_ctx))));
    auto* d = static_cast<Device*>(LocalAlloc(LPTR, sizeof(Device)));
    if (!d) return 0;
    d->tag = kTag;
    int line = 0;
    // A loop that runs once: a failing step records its line and breaks out to the shared cleanup
    // below.
    do {
        if (GetDeviceRegistryParams(active, &d->p, sizeof kParams / sizeof kParams[0], kParams) != ERROR_SUCCESS) {
            line = __LINE__;
            break;
        }
        d->bus = CreateBusAccessHandle(active);
        if (!d->bus) {
            line = __LINE__;
            break;
        }
        InitializeCriticalSection(&d->lock);
        d->lockMade = true;
        if (!d->regs.map(d->p.memBase, d->p.memLen) || !d->cm.map(kCm1Page, kPageBytes) ||
            !d->ctrl.map(kControlPage, kPageBytes)) {
            line = __LINE__;
            break;
        }
        d->chipId = d->ctrl.rd(kChipId);
        if (d->chipId != 0x3B95C02F && d->chipId != 0x4B95C02F && d->chipId != 0x6B95C02F) {
            // Without the memory's timings there is no refresh interval to
            // derive the alert polling from.
            line = __LINE__;
            break;
        }
        for (auto& s : d->set) s = {1560, 390, 0x0EEB0662, 0x132F26F4, 0, 0, 0};
        configure_alert(d);
        // Auto-reset, so one signal releases one wait in alert_thread.
        d->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!d->event) {
            line = __LINE__;
            break;
        }
        d->sysintr = driver_kit::bind_interrupt(d->p.irq, d->event);
        if (!d->sysintr) {
            line = __LINE__;
            break;
        }
        // The client before the thread: an alert at once must find it.
        d->chip = CompanionChipOpen();
        if (!d->chip) {
            line = __LINE__;
            break;
        }
        d->thread = CreateThread(nullptr, 0, alert_thread, d, 0, nullptr);
        if (!d->thread) {
            line = __LINE__;
            break;
        }
        return DWORD(uintptr_t(d));
    } while (false);
    error_line(line);
    RETAILMSG(1, (u"EMF_Init exit on error!!! \r\n"));
    destroy(d);
    return 0;
}

EMF_EXPORT BOOL EMF_Deinit(DWORD ctx) {
    Device* d = device_of(ctx);
    if (!d) return FALSE;
    destroy(d);
    return TRUE;
}

// Opens carry no state of their own: the device context itself is handed back, and closing has
// nothing to free.
EMF_EXPORT DWORD EMF_Open(DWORD ctx, DWORD, DWORD) { return device_of(ctx) ? ctx : 0; }
EMF_EXPORT BOOL EMF_Close(DWORD ctx) { return ctx ? TRUE : FALSE; }

// The input is three header words, the third being the entry count, then entries of three words:
// domain, new point, old point. The words 0, 0, 2, 16, 1, 0, 0, 1, 0 hold two entries; the first
// is for domain 16 and is skipped, the second moves domain 0 from 0 to 1 and redoes the alert
// configuration.
EMF_EXPORT BOOL EMF_IOControl(DWORD ctx, DWORD code, PBYTE in, DWORD in_n, PBYTE, DWORD, PDWORD) {
    Device* d = device_of(ctx);
    if (!d) {
        RETAILMSG(1, (u"EMIF: ERROR: Incorrect context parameter.\r\n"));
        return FALSE;
    }
    // The minimum of 12 bytes also keeps in_n - 12 below from wrapping.
    if (code != kIoctlDvfsOppNotify || !in || in_n < 12) return FALSE;
    DWORD head[3];
    if (!CeSafeCopyMemory(head, in, sizeof head)) return FALSE;
    DWORD count = head[2];
    // Dividing the input size avoids the overflow that multiplying a huge count by 12 could cause.
    if (count > (in_n - 12) / 12) return FALSE;   // the entries must lie inside the input
    for (DWORD i = 0; i < count; i++) {
        DWORD e[3];
        if (!CeSafeCopyMemory(e, in + 12 + 12 * i, sizeof e)) return FALSE;
        // The first entry for domain 0 decides the result; later ones are not looked at. Without
        // such an entry the call returns FALSE.
        if (e[0] != 0) continue;
        if (e[1] > 1) return FALSE;
        if (e[1] == e[2]) return TRUE;
        EnterCriticalSection(&d->lock);
        configure_alert(d);
        LeaveCriticalSection(&d->lock);
        return TRUE;
    }
    return FALSE;
}
