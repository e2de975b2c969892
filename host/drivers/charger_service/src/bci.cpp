// The companion chip's battery-charger interface: charge-mode detection,
// charger enabling and the 25-second re-arm while charging.
#include <cstring>

#include "charger.h"

namespace {

constexpr DWORD kIrqPower = 0x42014, kIrqExtFault = 0x52015, kIrqUsbFault = 0x62016;
constexpr DWORD kChargeWaitMs = 25000;
// These are indexes into c->events and so also the thread's wait results. When several events are
// signaled the wait reports the lowest index, so an external fault is handled before a power
// change.
enum { kEvExtFault = 0, kEvIntFault = 1, kEvPower = 2, kEvHotDie = 3 };

// Only the two charging modes need the periodic re-arm; in the others the thread sleeps until an
// event.
DWORD charge_wait_ms(DWORD mode) { return mode == kModeAc || mode == kModeUsb ? kChargeWaitMs : INFINITE; }

void switch_off(BciContext* c, DWORD mode) {
    if (mode == kModeAc) BCI_EnableVACCharger(c, FALSE);
    if (mode == kModeUsb) BCI_EnableUsbCharger(c, FALSE);
}

void switch_on(BciContext* c, DWORD mode) {
    if (mode == kModeAc) BCI_EnableVACCharger(c, TRUE);
    if (mode == kModeUsb) BCI_EnableUsbCharger(c, TRUE);
}

// Works out the mode from the chip's status, moves the chargers over to it and sets the thread's
// next timeout. The lock is held throughout; the BCI_Enable calls take it again, which a critical
// section allows its owner.
void on_power(BciContext* c, DWORD* wait) {
    EnterCriticalSection(&c->lock);
    BYTE source = chip_read(c->chip, 0x480021);
    BYTE status = chip_read(c->chip, 0x4900E3);
    if (status & 0x02) {
        switch_off(c, c->mode);
        if (c->backup_on) BCI_EnableBackupBatCharging(c, FALSE);
        c->mode = kModeNoBattery;
    } else {
        // With status bit 0x04 set, bit 0x20 decides who picks the charger: source bit 0x04 if
        // set, status bit 0x08 if clear. So 0x24 with source 0x04 gives AC, 0x24 with source 0
        // gives USB, 0x0C gives AC and 0x04 gives USB. Without bit 0x04, 0x01 gives AC and 0x00
        // gives not charging.
        DWORD next;
        if (status & 0x04) {
            if (status & 0x20)
                next = (source & 0x04) ? kModeAc : kModeUsb;
            else
                next = (status & 0x08) ? kModeAc : kModeUsb;
        } else {
            next = (status & 0x01) ? kModeAc : kModeNotCharging;
        }
        // The old charger must go off first: both use bit 0x10 of register 0x4900E1, and the
        // reverse order would clear the bit just set. An unchanged mode leaves the chargers
        // running undisturbed.
        if (next != c->mode) {
            switch_off(c, c->mode);
            switch_on(c, next);
        }
        BCI_EnableBackupBatCharging(c, !c->backup_on && (c->mode == kModeAc || c->mode == kModeUsb));
        // Stored after the switching, because disabling the old charger can itself lower c->mode
        // to kModeNotCharging.
        c->mode = next;
        *wait = charge_wait_ms(next);
    }
    LeaveCriticalSection(&c->lock);
}

void on_internal_fault(BciContext* c) {
    BYTE fault = chip_read(c->chip, 0x4900E4);
    if (fault & 0x08) {
        BCI_EnableUsbCharger(c, FALSE);
        // Set after the disable call, which would otherwise replace it with kModeNotCharging.
        c->mode = kModeComplete;
        return;
    }
    // These two branches only choose a message; the switch away from USB below happens either way.
    if (fault & 0x01) {
        if (chip_read(c->chip, 0x4900E6) & 0x1F) RETAILMSG(ZONE_WARN, (u"BCI: Charger Error - Switch to AC Charger\r\n"));
    } else if (fault & 0x06) {
        if (chip_read(c->chip, 0x4900E7) & 0x06) RETAILMSG(ZONE_WARN, (u"BCI: EOC - Switch to AC Charger\r\n"));
    }
    BCI_EnableUsbCharger(c, FALSE);
    if (chip_read(c->chip, 0x4900E3) & 0x01)
        BCI_EnableVACCharger(c, TRUE);
    else
        c->mode = kModeNotCharging;
}

// Serves the four events one at a time. The wait starts as INFINITE, so the mode stays
// kModeUnknown until an event such as BCI_Update's arrives.
DWORD bci_thread(LPVOID arg) {
    auto* c = static_cast<BciContext*>(arg);
    DWORD wait = INFINITE;
    while (!c->stop) {
        DWORD r = WaitForMultipleObjects(4, c->events, FALSE, wait);
        // Checked again after the wait, since BCI_Uninitialize wakes the thread through the power
        // event and no charger should be switched during shutdown.
        if (c->stop) break;
        switch (r) {
        // The charger goes off but the mode is put back to AC, so the timeout 25 seconds later
        // takes the AC branch and tries it again.
        case WAIT_OBJECT_0 + kEvExtFault:
            BCI_EnableVACCharger(c, FALSE);
            c->mode = kModeAc;
            wait = kChargeWaitMs;
            break;
        case WAIT_OBJECT_0 + kEvIntFault: on_internal_fault(c); break;
        case WAIT_OBJECT_0 + kEvPower: on_power(c, &wait); break;
        case WAIT_OBJECT_0 + kEvHotDie: RETAILMSG(ZONE_WARN, (u"BCI: Receive Hot-Die warning interrupt !\r\n")); break;
        case WAIT_TIMEOUT: {
            RETAILMSG(ZONE_INFO, (u"BCI: timeout: %d ms\r\n", int(wait)));
            chip_write(c->chip, 0x4900E2, BYTE(chip_read(c->chip, 0x4900E2) | 0x80));
            if (c->mode == kModeAc)
                BCI_EnableVACCharger(c, TRUE);
            else
                BCI_EnableUsbCharger(c, TRUE);
            wait = charge_wait_ms(c->mode);
            break;
        }
        default: break;
        }
    }
    return 0;
}

} // namespace

// The outcome of the read is not reported. The value starts at 0, so a read that stores nothing
// yields 0.
BYTE chip_read(COMPANION_CHIP_CLIENT* c, DWORD reg) {
    BYTE v = 0;
    CompanionChipReadRegs(c, reg, &v, 1);
    return v;
}

void chip_write(COMPANION_CHIP_CLIENT* c, DWORD reg, BYTE v) { CompanionChipWriteRegs(c, reg, &v, 1); }

// The first failure sets err, which skips the remaining steps and leads to one cleanup path and a
// null result. The zeroed allocation lets BCI_Uninitialize tell which handles were obtained.
BciContext* BCI_Initialize() {
    RETAILMSG(ZONE_FUNCTION, (u"+BCI_Initialize()\r\n"));
    auto* c = static_cast<BciContext*>(LocalAlloc(LPTR, sizeof(BciContext)));
    if (!c) {
        RETAILMSG(ZONE_ERROR, (u"ERROR: BCI_Initialize: Failed allocate BCI structure\r\n"));
        return nullptr;
    }
    // Comes before any step that can fail, because BCI_Uninitialize deletes the lock
    // unconditionally.
    InitializeCriticalSection(&c->lock);
    c->mode = kModeUnknown;
    const char16_t* err = nullptr;
    struct Irq {
        DWORD id;
        int event;
        const char16_t* assoc;
        const char16_t* enable;
    };
    const Irq irqs[] = {
        {kIrqPower, kEvPower, u"ERROR: BCI_Initialize: Failed associate event with KPW POWER interrupt\r\n",
         u"ERROR: BCI_Initialize: Failed to enable KPW POWER interrupt\r\n"},
        {kIrqExtFault, kEvExtFault, u"ERROR: BCI_Initialize: Failed associate event with Ext Charger Fault interrupt\r\n",
         u"ERROR: BCI_Initialize: Failed to enable Ext Charger Fault interrupt\r\n"},
        {kIrqUsbFault, kEvIntFault, u"ERROR: BCI_Initialize: Failed associate event with USB Charger Fault interrupt\r\n",
         u"ERROR: BCI_Initialize: Failed to enable USB Charger Fault interrupt\r\n"},
    };
    const struct {
        int event;
        const char16_t* msg;
    } events[] = {
        {kEvPower, u"ERROR: BCI_Initialize: Failed create interrupt Power event\r\n"},
        {kEvExtFault, u"ERROR: BCI_Initialize: Failed create interrupt Ext charger fault event\r\n"},
        {kEvIntFault, u"ERROR: BCI_Initialize: Failed create interrupt internal charger fault event\r\n"},
        {kEvHotDie, u"ERROR: BCI_Initialize: Failed create interrupt Hot Die event\r\n"},
    };
    if (!(c->chip = CompanionChipOpen())) err = u"ERROR: BCI_Initialize: Failed open Qarnet device driver\r\n";
    else if (!(c->adc = AdcClientOpen())) err = u"ERROR: BCI_Initialize: Failed to open MADC device driver\r\n";
    // Auto-reset events, initially unsignaled: each wake of the thread consumes the one event it
    // reports.
    for (auto& e : events)
        if (!err && !(c->events[e.event] = CreateEventW(nullptr, FALSE, FALSE, nullptr))) err = e.msg;
    for (auto& i : irqs) {
        if (err) break;
        // The event is attached before the interrupt is unmasked, so that an interrupt firing at
        // once has something to signal.
        if (!CompanionChipInterruptRegister(c->chip, i.id, c->events[i.event])) err = i.assoc;
        else if (!CompanionChipInterruptMask(c->chip, i.id, FALSE)) err = i.enable;
    }
    if (!err) {
        CompanionChipInterruptWake(c->chip, kIrqPower, TRUE);
        chip_write(c->chip, 0x4900E0, 0xEC);
        c->stop = 0;
        c->priority = 130;
        // Started last, as the thread uses the events, the chip handle and the stop flag
        // immediately.
        c->thread = CreateThread(nullptr, 0, bci_thread, c, 0, nullptr);
        if (!c->thread)
            err = u"ERROR: BCI_Initialize: Failed create interrupt thread\r\n";
        else
            CeSetThreadPriority(c->thread, c->priority);
    }
    if (err) {
        RETAILMSG(ZONE_ERROR, (err));
        BCI_Uninitialize(c);
        c = nullptr;
    }
    RETAILMSG(ZONE_FUNCTION, (u"-BCI_Initialize()\r\n"));
    return c;
}

// Also takes a partly built context from a failed BCI_Initialize, and null. The caller must not
// hold c->lock: the thread may need it to finish its current event, and the join has no timeout.
void BCI_Uninitialize(BciContext* c) {
    if (!c) return;
    c->stop = 1;
    if (c->thread) {
        // The thread may be in an INFINITE wait; without this signal the join below would hang.
        SetEvent(c->events[kEvPower]);
        WaitForSingleObject(c->thread, INFINITE);
        CloseHandle(c->thread);
    }
    if (c->chip) {
        // Every interrupt this interface unmasked is masked again.
        if (c->events[kEvPower]) CompanionChipInterruptMask(c->chip, kIrqPower, TRUE);
        if (c->events[kEvExtFault]) CompanionChipInterruptMask(c->chip, kIrqExtFault, TRUE);
        if (c->events[kEvIntFault]) CompanionChipInterruptMask(c->chip, kIrqUsbFault, TRUE);
        CompanionChipInterruptWake(c->chip, kIrqPower, FALSE);
    }
    // Closed only after the thread has ended and the interrupts are masked, since both use these
    // handles.
    for (HANDLE e : c->events)
        if (e) CloseHandle(e);
    if (c->adc) AdcClientClose(c->adc);
    if (c->chip) CompanionChipClose(c->chip);
    DeleteCriticalSection(&c->lock);
    LocalFree(c);
}

// Taking the lock keeps readers from seeing the temporary kModeNotCharging while on_power changes
// chargers.
DWORD BCI_GetChargeMode(BciContext* c) {
    if (!c) return kModeUnknown;
    EnterCriticalSection(&c->lock);
    DWORD m = c->mode;
    LeaveCriticalSection(&c->lock);
    return m;
}

// Enabling leaves c->mode to the caller; disabling lowers it. The callback runs with the lock
// held, so it must not wait for another thread that needs this interface.
void BCI_EnableUsbCharger(BciContext* c, BOOL enable) {
    RETAILMSG(ZONE_FUNCTION, (u"+BCI_EnableUsbCharger(pDevice=0x%08X)\r\n", unsigned(reinterpret_cast<uintptr_t>(c))));
    EnterCriticalSection(&c->lock);
    if (enable) {
        chip_write(c->chip, 0x4900E2, 0xFF);
        if (c->callback) c->callback(0, 1);
        static const BYTE kSeq[][2] = {{0xED, 0x0E}, {0xEE, 0x0F}, {0xEF, 0x35}, {0xF0, 0x1E}, {0xE0, 0x00},
                                       {0xE5, 0x00}, {0xEC, 0x23}, {0xE9, 0x20}, {0xE8, 0x10}, {0xE1, 0x10}};
        // Each pair is a register's low byte and its value, so {0xE1, 0x10} writes 0x10 to
        // 0x4900E1. That entry comes last and sets the bit that disabling clears.
        for (auto& w : kSeq) chip_write(c->chip, 0x490000u | w[0], w[1]);
    } else {
        chip_write(c->chip, 0x4900E1, BYTE(chip_read(c->chip, 0x4900E1) & ~0x10));
        // Depends on the order of the mode values: those at or below kModeNotCharging are kept.
        if (c->mode > kModeNotCharging) c->mode = kModeNotCharging;
        chip_write(c->chip, 0x4900E5, 0x0F);
    }
    LeaveCriticalSection(&c->lock);
    RETAILMSG(ZONE_FUNCTION, (u"-BCI_EnableUsbCharger()\r\n"));
}

// Shares the enable bit 0x10 with the USB charger, so disabling either one stops both. Disabling
// turns 0x18 into 0x08.
void BCI_EnableVACCharger(BciContext* c, BOOL enable) {
    RETAILMSG(ZONE_FUNCTION, (u"+BCI_EnableVACCharger(pDevice=0x%08X)\r\n", unsigned(reinterpret_cast<uintptr_t>(c))));
    EnterCriticalSection(&c->lock);
    if (enable) {
        chip_write(c->chip, 0x4900E2, 0xFF);
        if (c->callback) c->callback(1, 1);
        chip_write(c->chip, 0x4900E1, 0x18);
    } else {
        chip_write(c->chip, 0x4900E1, BYTE(chip_read(c->chip, 0x4900E1) & ~0x10));
        if (c->mode > kModeNotCharging) c->mode = kModeNotCharging;
    }
    LeaveCriticalSection(&c->lock);
    RETAILMSG(ZONE_FUNCTION, (u"-BCI_EnableVACCharger()\r\n"));
}

void BCI_EnableBackupBatCharging(BciContext* c, BOOL enable) {
    if (!c->backup_chargeable) {
        RETAILMSG(ZONE_INFO, (u"BCI_EnableBackupBatCharging - Not Chargable\r\n"));
        return;
    }
    EnterCriticalSection(&c->lock);
    // Read, modify, write, to keep the register's other bits. With v 0x06 and backup_eoc 0x02,
    // enabling gives 0x0A, and disabling after that gives 0x02.
    BYTE v = chip_read(c->chip, 0x4800E6);
    if (enable)
        v = BYTE((v & ~0x06) | (c->backup_eoc & 0x06) | 0x08);
    else
        v = BYTE(v & ~0x08);
    chip_write(c->chip, 0x4800E6, v);
    c->backup_on = enable;
    LeaveCriticalSection(&c->lock);
}

// Null keeps the present callback, so one that is set can be replaced but not removed. The four
// value setters below treat 0 the same way.
void BCI_SetChargerCallback(BciContext* c, BciChargerCallback cb) {
    if (cb) c->callback = cb;
}
void BCI_SetUsbChargeVoltage(BciContext* c, DWORD v) {
    if (v) c->usb_voltage = v;
}
void BCI_SetUsbChargeVoltageLimit(BciContext* c, DWORD v) {
    if (v) c->usb_voltage_limit = v;
}
void BCI_SetUsbChargeCurrentLimit(BciContext* c, DWORD v) {
    if (v) c->usb_current_limit = v;
}
void BCI_SetChargeTermCurrent(BciContext* c, DWORD v) {
    if (v) c->term_current = v;
}
// Unlike the setters above, 0 is stored too. The bits reach the chip at the next enabling of
// backup charging, which uses only bits 0x06.
void BCI_SetBackupEndOfCharge(BciContext* c, DWORD bits) { c->backup_eoc = bits; }

// Only wakes the thread, so the mode may still be the old one on return. Several calls before the
// thread runs merge into one pass.
void BCI_Update(BciContext* c) { SetEvent(c->events[kEvPower]); }

// The lock keeps the raw read and its conversion together among callers. If the raw read fails,
// the result is FALSE and value is not written.
BOOL BCI_ReadAdc(BciContext* c, DWORD mask, DWORD* value) {
    EnterCriticalSection(&c->lock);
    DWORD raw = 0;
    BOOL ok = FALSE;
    if (c->adc->ifc.ReadRaw(c->adc->ifc.context, mask, &raw, 1))
        ok = c->adc->ifc.Convert(c->adc->ifc.context, mask, &raw, value, 1) != 0;
    LeaveCriticalSection(&c->lock);
    return ok;
}
