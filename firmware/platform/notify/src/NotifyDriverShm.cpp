// The shared-memory notify driver and NotifySetup (see NotifyDriverShm.h).
#include "NotifyDriverShm.h"

#include <cstring>

#include "MultiProc.h"
#include "SharedRegion.h"
#include "kbx.h"
#include "thalos.h"

namespace {

// Passes numbered events with a 32-bit payload between two processors through a shared area
// holding one control block and one event chart per side. A sender checks the peer's control
// block, fills an entry in the peer's chart and raises an interrupt; the peer's handler scans its
// own chart and hands flagged events to Notify. Readiness, registration and enabling are published
// in a side's own control block, so a driver must be created and given its Notify handle before
// the peer can send to it. NotifySetup builds these drivers per remote processor and keeps them in
// a table.
constexpr uint32_t kEmpty = 0xFFFFFFFFu;

// Works for any non-zero a, not just powers of two: round_up(12, 128) is 128 and round_up(12, 4)
// is 12.
uint32_t round_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// The line size A that governs the layout, and whether the area is cached.
uint32_t line_size(const NotifyDriverShm_Params* p, bool* cached) {
    // The region can only tighten the request: it may turn caching off or shrink the line size,
    // never the reverse. A request of 128 in a region with 64-byte lines gives 64, while a request
    // of 0 becomes 4 and stays 4.
    uint32_t a = p->cacheLineSize ? p->cacheLineSize : 4;
    bool c = p->cacheEnabled;
    uint16_t region = p->sharedAddr ? SharedRegion_findRegion(p->sharedAddr) : SharedRegion_INVALIDREGIONID;
    if (region != SharedRegion_INVALIDREGIONID) {
        if (!SharedRegion_isCacheEnabled(region)) c = false;
        uint32_t rl = SharedRegion_getCacheLineSize(region);
        if (rl && rl < a) a = rl;
    }
    if (cached) *cached = c;
    return a;
}

// Needed after each local write that the other processor must see; on an uncached area it costs
// nothing.
void wb(const NotifyDriverShm_Object* d, volatile void* p, size_t n) {
    if (d->cacheEnabled) Thalos_CacheWriteBack(const_cast<void*>(p), n, Thalos_CacheType_ALL, true);
}
void inv(const NotifyDriverShm_Object* d, volatile void* p, size_t n) {
    if (d->cacheEnabled) Thalos_CacheInvalidate(const_cast<void*>(p), n, Thalos_CacheType_ALL, true);
}

// Entries are spaced by the rounded size, not sizeof, so that cache operations on one entry leave
// its neighbours alone.
NotifyDriverShm_EventEntry* entry(uint8_t* chart, const NotifyDriverShm_Object* d, uint32_t n) {
    return reinterpret_cast<NotifyDriverShm_EventEntry*>(chart + n * d->eventEntrySize);
}

// Delivers the pending registered and enabled events of one driver, the
// lowest number first: the scan restarts after every delivery.
void scan(NotifyDriverShm_Object* d) {
    uint32_t i = 0;
    while (i < Notify_MAXEVENTS) {
        uint32_t n = d->regChart[i];
        // The chart is kept sorted and without gaps, so the first empty slot ends the scan.
        if (n == kEmpty) break;
        NotifyDriverShm_EventEntry* e = entry(d->selfEventChart, d, n);
        inv(d, &d->selfProcCtrl->eventEnableMask, 4);
        inv(d, e, sizeof(*e));
        if ((d->selfProcCtrl->eventEnableMask & (1u << n)) && e->flag == 1) {
            // The payload is read before the flag is cleared, because a waiting sender may
            // overwrite the entry from then on. Clearing before delivery also keeps an event that
            // is sent again during the callback from being wiped out.
            uint32_t payload = e->payload;
            e->flag = 0;
            wb(d, e, sizeof(*e));
            if (d->notifyHandle) Notify_deliverEvent(d->notifyHandle, n, payload);
            // Starting over lets a lower-numbered event that arrived during the callback go first,
            // and copes with callbacks that change the chart. The loop ends once a whole pass
            // finds nothing to deliver.
            i = 0;
        } else {
            ++i;
        }
    }
}

// The processor whose interrupt serves the driver: on AppM3 every event
// arrives on the inter-core interrupt from SysM3.
uint16_t int_remote(const NotifyDriverShm_Object* d) {
    // Enabling, disabling and unplugging must name the same processor that create plugged, which
    // on AppM3 is SysM3 even for the host's driver.
    return MultiProc_getLocalId() == MultiProc_getId("AppM3") ? MultiProc_getId("SysM3") : d->remoteProcId;
}

// Drivers made by NotifySetup, by remote processor id.
NotifyDriverShm_Object* g_setupDrivers[MultiProc_NUMPROCESSORS] = {};
// On AppM3: the SysM3 driver, serviced by the host driver's handler.
NotifyDriverShm_Object* g_companion = nullptr;

}  // namespace

extern "C" {

void NotifyDriverShm_Params_init(NotifyDriverShm_Params* p) {
    p->sharedAddr = nullptr;
    p->cacheEnabled = true;
    p->cacheLineSize = 128;
    // Left invalid on purpose: create asserts unless the caller fills in a real remote processor.
    p->remoteProcId = MultiProc_INVALIDID;
    p->intInfo = Notify_InterruptInfo{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
}

// Needs the same parameters, address included, as the later create, since the region can change
// the line size. With 32 events and A = 4 this gives 2 * 16 + 64 * 12 = 800 bytes; with A = 128 it
// gives 8448.
uint32_t NotifyDriverShm_sharedSize(const NotifyDriverShm_Params* p) {
    uint32_t a = line_size(p, nullptr);
    return 2 * round_up(16, a) + 2 * Notify_MAXEVENTS * round_up(12, a);
}

NotifyDriverShm_Handle NotifyDriverShm_create(const NotifyDriverShm_Params* p, int* status) {
    uint16_t self = MultiProc_getLocalId();
    KBX_ASSERT(p->remoteProcId != MultiProc_INVALIDID && p->remoteProcId != self, "A_invParam",
               "Invalid configuration parameter supplied");
    bool cached = false;
    uint32_t a = line_size(p, &cached);
    KBX_ASSERT((reinterpret_cast<uintptr_t>(p->sharedAddr) % a) == 0, "A_addrNotCacheAligned",
               "Address is not cache aligned");
    *status = 0;
    auto* d = static_cast<NotifyDriverShm_Object*>(Thalos_MemCalloc(nullptr, sizeof(NotifyDriverShm_Object), 0));
    if (!d) {
        *status = 1;
        return nullptr;
    }
    d->cacheEnabled = cached;
    d->remoteProcId = p->remoteProcId;
    d->intInfo = p->intInfo;
    // Both sides compare the same two ids, so they agree without talking on who owns which half:
    // the lower id takes index 0.
    d->selfId = self < p->remoteProcId ? 0 : 1;
    d->otherId = 1 - d->selfId;
    uint32_t ctrl = round_up(16, a);
    d->eventEntrySize = round_up(12, a);
    d->sharedSize = 2 * ctrl + 2 * Notify_MAXEVENTS * d->eventEntrySize;
    auto* base = static_cast<uint8_t*>(p->sharedAddr);
    d->selfProcCtrl = reinterpret_cast<NotifyDriverShm_ControlBlock*>(base + d->selfId * ctrl);
    d->otherProcCtrl = reinterpret_cast<NotifyDriverShm_ControlBlock*>(base + d->otherId * ctrl);
    // For AppM3 (1) and SysM3 (2) with A = 4, the control blocks lie at 0 and 16 and the charts at
    // 32 and 32 + 32 * 12 = 416.
    uint8_t* charts = base + 2 * ctrl;
    d->selfEventChart = charts + d->selfId * Notify_MAXEVENTS * d->eventEntrySize;
    d->otherEventChart = charts + d->otherId * Notify_MAXEVENTS * d->eventEntrySize;
    d->regChart = static_cast<uint32_t*>(Thalos_MemAlloc(nullptr, Notify_MAXEVENTS * 4, 0));
    if (!d->regChart) {
        Thalos_MemFree(nullptr, d, sizeof(*d));
        *status = 1;
        return nullptr;
    }
    // Filling with 0xFF bytes makes every slot equal kEmpty.
    std::memset(d->regChart, 0xFF, Notify_MAXEVENTS * 4);
    // All events start enabled, but senders are still refused until setNotifyHandle marks this
    // side as initialized.
    d->selfProcCtrl->eventEnableMask = 0xFFFFFFFFu;
    wb(d, d->selfProcCtrl, sizeof(NotifyDriverShm_ControlBlock));

    uint16_t sysm3 = MultiProc_getId("SysM3"), appm3 = MultiProc_getId("AppM3");
    uintptr_t arg = reinterpret_cast<uintptr_t>(d);
    if (self == appm3) {
        if (p->remoteProcId == sysm3) {
            // No interrupt is plugged here, so plugged stays false and delete skips the unplug;
            // companionIsr scans this driver instead.
            g_companion = d;
        } else {
            InterruptCorvan_plug(sysm3, &d->intInfo, NotifyDriverShm_companionIsr, arg);
            d->plugged = true;
        }
    } else {
        // SysM3, the DSP and the host's link stack take their own interrupt.
        InterruptCorvan_plug(p->remoteProcId, &d->intInfo, NotifyDriverShm_isr, arg);
        d->plugged = true;
    }
    d->created = true;
    return d;
}

void NotifyDriverShm_delete(NotifyDriverShm_Handle* handle) {
    if (!handle || !*handle) return;
    NotifyDriverShm_Object* d = *handle;
    if (d->created) {
        // Readiness is withdrawn first so that new sends from the peer fail with
        // Notify_E_NOTINITIALIZED before the handler and the memory go away.
        d->selfProcCtrl->recvInitStatus = 0;
        d->selfProcCtrl->sendInitStatus = 0;
        wb(d, d->selfProcCtrl, sizeof(NotifyDriverShm_ControlBlock));
        if (d->plugged) InterruptCorvan_unplug(int_remote(d), &d->intInfo);
        // Otherwise companionIsr would go on scanning a freed driver.
        if (g_companion == d) g_companion = nullptr;
    }
    Thalos_MemFree(nullptr, d->regChart, Notify_MAXEVENTS * 4);
    Thalos_MemFree(nullptr, d, sizeof(*d));
    *handle = nullptr;
}

void NotifyDriverShm_setNotifyHandle(NotifyDriverShm_Handle d, Notify_Handle notifyHandle) {
    // The handle is stored before readiness is published, because scan clears a flagged event
    // without delivering it while the handle is null.
    d->notifyHandle = notifyHandle;
    d->selfProcCtrl->recvInitStatus = NOTIFY_DRIVER_INIT;
    d->selfProcCtrl->sendInitStatus = NOTIFY_DRIVER_INIT;
    wb(d, d->selfProcCtrl, sizeof(NotifyDriverShm_ControlBlock));
}

void NotifyDriverShm_registerEvent(NotifyDriverShm_Handle d, uint32_t n) {
    // The handler walks regChart, so its interrupt is held off while slots are moved.
    NotifyDriverShm_disable(d);
    uint32_t i = 0;
    while (i < Notify_MAXEVENTS && d->regChart[i] != kEmpty) ++i;
    if (i < Notify_MAXEVENTS) {
        // Shifts larger numbers up to keep the order: adding 3 to {1, 5} moves 5 to slot 2 and
        // puts 3 in slot 1.
        while (i > 0 && d->regChart[i - 1] > n) {
            d->regChart[i] = d->regChart[i - 1];
            --i;
        }
        d->regChart[i] = n;
    }
    NotifyDriverShm_EventEntry* e = entry(d->selfEventChart, d, n);
    // Drops a stale flag before the registration bit invites senders; otherwise an old event would
    // be delivered to the new callback.
    e->flag = 0;
    wb(d, e, sizeof(*e));
    d->selfProcCtrl->eventRegMask = d->selfProcCtrl->eventRegMask | (1u << n);
    wb(d, d->selfProcCtrl, sizeof(NotifyDriverShm_ControlBlock));
    NotifyDriverShm_enable(d);
}

void NotifyDriverShm_unregisterEvent(NotifyDriverShm_Handle d, uint32_t n) {
    NotifyDriverShm_disable(d);
    // Senders are turned away before the entry is cleared.
    d->selfProcCtrl->eventRegMask = d->selfProcCtrl->eventRegMask & ~(1u << n);
    wb(d, d->selfProcCtrl, sizeof(NotifyDriverShm_ControlBlock));
    NotifyDriverShm_EventEntry* e = entry(d->selfEventChart, d, n);
    e->flag = 0;
    wb(d, e, sizeof(*e));
    for (uint32_t i = 0; i < Notify_MAXEVENTS; ++i) {
        if (d->regChart[i] != n) continue;
        // Closes the gap, as scan would stop at it: removing 3 from {1, 3, 5} copies 5 down and
        // then empties slot 2. The inner loop advances the shared index, hence the break
        // afterwards.
        for (; i + 1 < Notify_MAXEVENTS && d->regChart[i + 1] != kEmpty; ++i) d->regChart[i] = d->regChart[i + 1];
        d->regChart[i] = kEmpty;
        break;
    }
    NotifyDriverShm_enable(d);
}

int NotifyDriverShm_sendEvent(NotifyDriverShm_Handle d, uint32_t n, uint32_t payload, bool waitClear) {
    inv(d, d->otherProcCtrl, sizeof(NotifyDriverShm_ControlBlock));
    // The refusals come in the order readiness, enabling, registration, and leave the chart and
    // the interrupt untouched.
    if (d->otherProcCtrl->recvInitStatus != NOTIFY_DRIVER_INIT) return Notify_E_NOTINITIALIZED;
    if (!(d->otherProcCtrl->eventEnableMask & (1u << n))) return Notify_E_EVTDISABLED;
    if (!(d->otherProcCtrl->eventRegMask & (1u << n))) return Notify_E_EVTNOTREGISTERED;
    NotifyDriverShm_EventEntry* e = entry(d->otherEventChart, d, n);
    // Keeps other local code from using the entry between the final flag test and the post.
    unsigned key = Thalos_HwiDisable();
    if (waitClear) {
        // A receiver that never clears its entry (halted, or hostile) must
        // not hold the sender for ever: the wait ends after
        // Notify_SENDEVENTWAITMS of board time with Notify_E_TIMEOUT.
        uint32_t polls = 0;
        const uint32_t t0 = Thalos_ClockGetTicks();
        inv(d, e, sizeof(*e));
        while (e->flag != 0) {
            // Interrupts are open while waiting, so the timeout return has nothing left to
            // restore.
            Thalos_HwiRestore(key);
            ++polls;
            // A poll count of 0xFFFFFFFF means no poll limit. The unsigned tick difference
            // survives a counter wrap (0xFFFFFFFE to 3 is 5 ticks), and the 64-bit product cannot
            // overflow.
            if ((Notify_SENDEVENTPOLLCOUNT != 0xFFFFFFFFu && polls >= Notify_SENDEVENTPOLLCOUNT) ||
                uint64_t(Thalos_ClockGetTicks() - t0) * THALOS_TICK_US >= uint64_t(Notify_SENDEVENTWAITMS) * 1000u)
                return Notify_E_TIMEOUT;
            // The receiver runs on another processor: let it and the board
            // clock move while this one waits.
            Thalos_HwiLetPendingIn();
            // Without this the loop could keep reading its own cached copy of the flag.
            inv(d, e, sizeof(*e));
            key = Thalos_HwiDisable();
        }
    }
    // Without waitClear a pending payload is simply replaced: sending 0xAB and then 0xCD leaves
    // only 0xCD. The entry is written back before the interrupt so the receiver finds it complete.
    e->payload = payload;
    e->flag = 1;
    wb(d, e, sizeof(*e));
    InterruptCorvan_raise(d->remoteProcId, &d->intInfo, n);
    Thalos_HwiRestore(key);
    return Notify_S_SUCCESS;
}

void NotifyDriverShm_disable(NotifyDriverShm_Handle d) { InterruptCorvan_disable(int_remote(d), &d->intInfo); }

void NotifyDriverShm_enable(NotifyDriverShm_Handle d) { InterruptCorvan_enable(int_remote(d), &d->intInfo); }

void NotifyDriverShm_disableEvent(NotifyDriverShm_Handle d, uint32_t n) {
    KBX_ASSERT(n < Notify_MAXEVENTS, "A_invArgument", "Invalid argument supplied");
    // The mask update is a read-modify-write, which an interrupt changing another bit could
    // otherwise undo.
    unsigned key = Thalos_HwiDisable();
    d->selfProcCtrl->eventEnableMask = d->selfProcCtrl->eventEnableMask & ~(1u << n);
    wb(d, d->selfProcCtrl, sizeof(NotifyDriverShm_ControlBlock));
    Thalos_HwiRestore(key);
    // With the handler held off, the pending entry is delivered once, here in the caller's
    // context. It has to happen here because scan skips the event now that its mask bit is clear.
    NotifyDriverShm_disable(d);
    NotifyDriverShm_EventEntry* e = entry(d->selfEventChart, d, n);
    inv(d, e, sizeof(*e));
    if (e->flag == 1) {
        uint32_t payload = e->payload;
        e->flag = 0;
        wb(d, e, sizeof(*e));
        if (d->notifyHandle) Notify_deliverEvent(d->notifyHandle, n, payload);
    }
    NotifyDriverShm_enable(d);
}

// Only sets the bit: an entry flagged while the event was disabled waits for the next handler run.
void NotifyDriverShm_enableEvent(NotifyDriverShm_Handle d, uint32_t n) {
    KBX_ASSERT(n < Notify_MAXEVENTS, "A_invArgument", "Invalid argument supplied");
    unsigned key = Thalos_HwiDisable();
    d->selfProcCtrl->eventEnableMask = d->selfProcCtrl->eventEnableMask | (1u << n);
    wb(d, d->selfProcCtrl, sizeof(NotifyDriverShm_ControlBlock));
    Thalos_HwiRestore(key);
}

void NotifyDriverShm_isr(uintptr_t arg) {
    auto* d = reinterpret_cast<NotifyDriverShm_Object*>(arg);
    // Acknowledged before the scan, so an interrupt raised during it leads to another run.
    InterruptCorvan_acknowledge(d->remoteProcId, &d->intInfo);
    scan(d);
}

void NotifyDriverShm_companionIsr(uintptr_t arg) {
    auto* d = reinterpret_cast<NotifyDriverShm_Object*>(arg);
    // On AppM3 the one inter-core interrupt brings host and SysM3 events.
    InterruptCorvan_acknowledge(MultiProc_getId("SysM3"), &d->intInfo);
    scan(d);
    // The interrupt does not tell which peer sent, so both charts are scanned, the host's first.
    if (g_companion) scan(g_companion);
}

// ---- NotifySetup --------------------------------------------------------------

namespace {
void setup_params(uint16_t remote, void* sharedAddr, NotifyDriverShm_Params* p) {
    NotifyDriverShm_Params_init(p);
    p->sharedAddr = sharedAddr;
    p->remoteProcId = remote;
    uint16_t self = MultiProc_getLocalId(), app = MultiProc_getId("AppM3"), sys = MultiProc_getId("SysM3");
    // The condition is symmetric so that both cores compute the same layout; a line size of 0
    // becomes 4 in line_size.
    if ((self == app && remote == sys) || (self == sys && remote == app)) {
        p->cacheLineSize = 0;
        p->cacheEnabled = false;
    }
    p->intInfo.intVectorId = 5;
}
}  // namespace

int NotifySetup_attachProcessor(uint16_t remote, void* sharedAddr) {
    if (Notify_start() != 0) return -1;
    NotifyDriverShm_Params p;
    setup_params(remote, sharedAddr, &p);
    int st = 0;
    NotifyDriverShm_Handle d = NotifyDriverShm_create(&p, &st);
    if (!d) return -1;
    if (!Notify_create(d, remote, 0, &st)) {
        // The driver may already be plugged or recorded as the companion, so it is undone through
        // delete rather than just freed.
        NotifyDriverShm_delete(&d);
        return -1;
    }
    if (remote < MultiProc_NUMPROCESSORS) g_setupDrivers[remote] = d;
    return 0;
}

// Shares setup_params with attachProcessor, so the reserved size matches the layout create uses.
uint32_t NotifySetup_sharedSize(uint16_t remote, void* sharedAddr) {
    NotifyDriverShm_Params p;
    setup_params(remote, sharedAddr, &p);
    return NotifyDriverShm_sharedSize(&p);
}

NotifyDriverShm_Handle NotifySetup_driver(uint16_t remote) {
    // Null also for a processor that has not been attached.
    return remote < MultiProc_NUMPROCESSORS ? g_setupDrivers[remote] : nullptr;
}

// Only forgets the pointers; drivers are neither unplugged nor freed.
void NotifySetup_resetForTest_P(void) {
    for (auto& d : g_setupDrivers) d = nullptr;
    g_companion = nullptr;
}

}  // extern "C"
