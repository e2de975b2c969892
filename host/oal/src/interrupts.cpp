// The interrupt controller (GIC and the six GPIO banks) and the SYSINTR map.
#include "oal_internal.h"

namespace oal {

namespace {

// One value serves as the empty mark in both maps, the failure result of the request functions and
// the prefix of an extended SYSINTR request. As it lies above kMaxIrq, it can't collide with a
// real IRQ number.
constexpr UINT32 kNone = 0xFFFFFFFFu;
constexpr UINT32 kMaxSysIntr = 72, kFirstDynamic = 16, kSlots = 5, kMaxIrq = 383;
constexpr UINT32 kGpioBankPa[6] = {0x4A310000, 0x48055000, 0x48057000, 0x48059000, 0x4805B000, 0x4805D000};
constexpr UINT32 GPIO_SYSCONFIG = 0x010, GPIO_STATUS0 = 0x02C, GPIO_STATUS1 = 0x030, GPIO_SET0 = 0x034,
                 GPIO_SET1 = 0x038, GPIO_CLR0 = 0x03C, GPIO_CLR1 = 0x040, GPIO_WAKE0 = 0x044, GPIO_WAKE1 = 0x048,
                 GPIO_LEGACY_WAKE = 0x120;
constexpr UINT32 GICD_CTL = 0x000, GICD_SET = 0x100, GICD_CLR = 0x180, GICD_PRIO = 0x400, GICD_TARGET = 0x800,
                 GICD_CFG = 0xC00;
constexpr UINT32 GICC_CTL = 0x00, GICC_ACK = 0x0C, GICC_EOI = 0x10, GICC_HPPI = 0x18;
constexpr UINT32 kWakeGenPa = 0x48281010;

// A row is filled from slot 0 upwards, and kNone in slot 0 marks the whole row as free. The two
// maps need not mirror each other: a row may list an IRQ whose reverse entry names another SYSINTR
// or none.
UINT32 g_oalSysIntr2Irq[kMaxSysIntr][kSlots];
UINT32 g_oalIrq2SysIntr[kMaxIrq + 1];
UINT32 g_gicd, g_gicc, g_gpio[6], g_wakegen;

// Must run before any lookup or request, because zero-filled tables would read as valid mappings
// to IRQ 0 and SYSINTR 0.
void OEMInterruptMapInit() {
    for (auto& row : g_oalSysIntr2Irq)
        for (auto& s : row) s = kNone;
    for (auto& e : g_oalIrq2SysIntr) e = kNone;
}

// The result of this board hook becomes the result of OALInterruptInit, which calls it while the
// distributor is still off.
BOOL BSPIntrInit() { return TRUE; }
void BSPIntrEnableIrq(UINT32, const UINT32*, void*, UINT32) {}

void wake_bit(UINT32 irq, bool on) {
    // Lines below 32 have no wake bit here, and the null test makes the call a no-op when the wake
    // generator isn't mapped.
    if (!g_wakegen || irq < 32 || irq > 159) return;
    UINT32 reg = g_wakegen + 4 * ((irq - 32) / 32), bit = 1u << ((irq - 32) % 32);
    if (on) SETREG32(reg, bit);
    else CLRREG32(reg, bit);
}

// With done set, a controller line gets only its enable bit back, because the handler masks the
// line but leaves its wake bit alone. A GPIO pin gets everything back either way, since the
// handler clears its wake bit too.
void irq_enable(UINT32 irq, bool done) {
    if (irq < 160) {
        OUTREG32(g_gicd + GICD_SET + 4 * (irq / 32), 1u << (irq % 32));
        if (!done) wake_bit(irq, true);
    } else if (irq >= 192 && irq <= kMaxIrq) {
        // IRQ 313 is pin 121 overall, which gives bank 3 and bit 25.
        UINT32 bank = (irq - 192) / 32, bit = 1u << ((irq - 192) % 32);
        OUTREG32(g_gpio[bank] + GPIO_SET0, bit);
        SETREG32(g_gpio[bank] + GPIO_WAKE0, bit);
        // Pins of the first bank (IRQs 192 to 223) are left out of the pad wake-up setting;
        // irq_disable keeps the same limit, so the two stay paired.
        if (irq >= 224) OEMEnableIOPadWakeup(irq - 192, TRUE);
    }
}

// Undoes irq_enable and also clears the second enable and wake registers of a GPIO pin, which
// irq_enable never sets.
void irq_disable(UINT32 irq) {
    if (irq < 160) {
        OUTREG32(g_gicd + GICD_CLR + 4 * (irq / 32), 1u << (irq % 32));
        wake_bit(irq, false);
    } else if (irq >= 192 && irq <= kMaxIrq) {
        UINT32 bank = (irq - 192) / 32, bit = 1u << ((irq - 192) % 32);
        OUTREG32(g_gpio[bank] + GPIO_CLR0, bit);
        OUTREG32(g_gpio[bank] + GPIO_CLR1, bit);
        CLRREG32(g_gpio[bank] + GPIO_WAKE0, bit);
        CLRREG32(g_gpio[bank] + GPIO_WAKE1, bit);
        if (irq >= 224) OEMEnableIOPadWakeup(irq - 192, FALSE);
    }
}

// Hands out a pointer into the live table, not a copy, and always reports five slots. Callers must
// skip kNone entries, and a TRUE result doesn't mean that the row is in use.
BOOL OALTranslateSysIntr(UINT32 sysIntr, UINT32* count, const UINT32** irqs) {
    if (sysIntr >= kMaxSysIntr) return FALSE;
    *count = kSlots;
    *irqs = g_oalSysIntr2Irq[sysIntr];
    return TRUE;
}

// Writes the message of the interrupt handler straight to the debug port.
void handler_log(const char16_t* fmt, UINT32 arg) {
    char16_t buf[128];
    UINT32 n = 0;
    for (const char16_t* p = fmt; *p && n < 120; ++p) {
        // Only %d is understood, and each one prints the same argument as an unsigned number.
        if (p[0] == u'%' && p[1] == u'd') {
            char16_t digits[12];
            int k = 0;
            UINT32 v = arg;
            // Digits come out lowest first and are then copied backwards: 42 is stored as 2, 4 and
            // written as 42. The body runs before the test, so zero still prints one digit.
            do digits[k++] = char16_t(u'0' + v % 10), v /= 10;
            while (v && k < 11);
            while (k) buf[n++] = digits[--k];
            ++p;
        } else {
            buf[n++] = *p;
        }
    }
    buf[n] = 0;
    OALDebugSerialWriteString(buf);
}

BOOL OALIntrRequestIrqs(const UINT32* loc, UINT32* count, UINT32* irqs);

} // namespace

// TRUE means at least one slot held an IRQ, not that a register was written: a number from 160 to
// 191 counts as well.
BOOL OALIntrEnableIrqs(UINT32 count, const UINT32* irqs) {
    BOOL any = FALSE;
    for (UINT32 i = 0; i < count; ++i) {
        if (irqs[i] == kNone) continue;
        any = TRUE;
        irq_enable(irqs[i], false);
    }
    return any;
}

void OALIntrDisableIrqs(UINT32 count, const UINT32* irqs) {
    for (UINT32 i = 0; i < count; ++i)
        if (irqs[i] != kNone) irq_disable(irqs[i]);
}

// Re-enables lines after service. The handler also calls it directly for the timer and for GPIO
// bank lines, which it finishes itself.
void OALIntrDoneIrqs(UINT32 count, const UINT32* irqs) {
    for (UINT32 i = 0; i < count; ++i)
        if (irqs[i] != kNone) irq_enable(irqs[i], true);
}

BOOL OALInterruptInit() {
    // The maps are emptied first, so a failure further down still leaves them in a usable, empty
    // state.
    OEMInterruptMapInit();
    g_gicd = OALPAtoUA(0x48241000);
    g_gicc = OALPAtoUA(0x48240100);
    for (int b = 0; b < 6; ++b) g_gpio[b] = OALPAtoUA(kGpioBankPa[b]);
    g_wakegen = OALPAtoUA(kWakeGenPa);
    // No distributor answers: nothing here can work.
    if (!g_gicd || !g_gicc || INREG32(g_gicd + 0x004) == 0) return FALSE;
    for (int b = 0; b < 6; ++b) {
        OUTREG32(g_gpio[b] + GPIO_LEGACY_WAKE, 0);
        OUTREG32(g_gpio[b] + GPIO_WAKE0, 0);
        OUTREG32(g_gpio[b] + GPIO_WAKE1, 0);
        // Writing the status back to itself acknowledges the bits that were set, so events from
        // before start-up don't fire once the bank lines are enabled.
        OUTREG32(g_gpio[b] + GPIO_STATUS0, INREG32(g_gpio[b] + GPIO_STATUS0));
        OUTREG32(g_gpio[b] + GPIO_STATUS1, INREG32(g_gpio[b] + GPIO_STATUS1));
        OUTREG32(g_gpio[b] + GPIO_SYSCONFIG, 0x15);
    }
    // The distributor stays off while trigger, priority and target are set, and is switched on
    // last, just before the CPU interface.
    OUTREG32(g_gicd + GICD_CTL, 0);
    for (UINT32 w = 1; w <= 4; ++w) OUTREG32(g_gicd + GICD_CFG + 4 * w, 0);
    for (UINT32 i = 0; i < 40; ++i) OUTREG32(g_gicd + GICD_PRIO + 4 * i, 0xA0A0A0A0);
    for (UINT32 i = 0; i < 40; ++i) OUTREG32(g_gicd + GICD_TARGET + 4 * i, 0x01010101);
    OUTREG32(g_gicd + GICD_CFG, 0);
    // The six bank lines stay enabled from here on; single pins are then switched in the GPIO
    // banks. Without this no pin interrupt could reach the handler.
    const UINT32 banks[6] = {61, 62, 63, 64, 65, 66};
    OALIntrEnableIrqs(6, banks);
    BOOL rc = BSPIntrInit();
    OUTREG32(g_gicd + GICD_CTL, 1);
    OUTREG32(g_gicc + GICC_CTL, 1);
    return rc;
}

UINT32 OEMInterruptHandler(UINT32) {
    UINT32 sysIntr = 0;
    // The flag is read once, so an increment and its matching decrement always go together within
    // one call. The count is taken back for spurious, software-generated and timer interrupts.
    bool il = g_kernel->il_enabled != 0;
    if (il) g_kernel->il_counter = uint16_t(g_kernel->il_counter + 1);
    // Reading this register acknowledges the interrupt. The full value, source bits included, is
    // kept because the end-of-interrupt write must return it unchanged.
    UINT32 ack = INREG32(g_gicc + GICC_ACK);
    UINT32 irq = ack & 0x3FF, src = (ack >> 10) & 3;
    // 1023 means that nothing was pending, so no end-of-interrupt is written.
    if (irq == 1023) {
        if (src == 0) handler_log(u"OEMInterruptHandler: GIC_SPURIOUS_IRQ\r\n", 0);
        if (il) g_kernel->il_counter = uint16_t(g_kernel->il_counter - 1);
        return 0;
    }
    if ((irq == 41 || irq == 42) && src == 0)
        handler_log(u"OEMInterruptHandler: L3 Interconnect problem  irq = %d\r\n", irq - 32);
    if (irq == 43) {
        if (src == 0) handler_log(u"OEMInterruptHandler: IRQ_PRCM_MPU\r\n", 0);
        // The woken pad's SYSINTR, if any (the first when several woke).
        UINT32 woken = kNone, used = 0;
        PadWakeupEnumerateWakeEvents(0x1012060, nullptr, 0, &woken, 4, &used);
        // A nonzero SYSINTR found here skips the map lookup further down; if no pad is reported,
        // IRQ 43 is translated like any other line.
        if (used >= 4) sysIntr = woken;
    }
    // Numbers from 160 up have no per-line set-up here, so they are only completed.
    if (irq >= 160) {
        OUTREG32(g_gicc + GICC_EOI, ack);
        return sysIntr;
    }
    if (irq < 16) {
        sysIntr = kSysIntrIpi;
        if (il) g_kernel->il_counter = uint16_t(g_kernel->il_counter - 1);
    }
    if (irq < 32) {
        OUTREG32(g_gicc + GICC_EOI, ack);
        return sysIntr;
    }
    // The line is masked before end-of-interrupt, so a level-triggered device can't interrupt
    // again until OEMInterruptDone re-enables it.
    OUTREG32(g_gicd + GICD_CLR + 4 * (irq / 32), 1u << (irq % 32));
    if (irq == g_oalTimerIrq) {
        if (il) g_kernel->il_counter = uint16_t(g_kernel->il_counter - 1);
        sysIntr = OALTimerIntrHandler();
        // The timer has no separate done call on this path, so its line is unmasked before
        // returning.
        OALIntrDoneIrqs(1, &g_oalTimerIrq);
        OUTREG32(g_gicc + GICC_EOI, ack);
        return sysIntr;
    }
    if (irq >= 61 && irq <= 66) {
        UINT32 bank = irq - 61, base = g_gpio[bank];
        UINT32 status = INREG32(base + GPIO_STATUS0);
        if (status) {
            // Only the lowest pending pin is handled per interrupt. With status 0x12 that is pin
            // 1, and pin 4 stays set for a later one.
            UINT32 pin = UINT32(__builtin_ctz(status)), bit = 1u << pin;
            // The pin is masked before its status is cleared, so it stays quiet until its SYSINTR
            // is done.
            OUTREG32(base + GPIO_CLR0, bit);
            OUTREG32(base + GPIO_CLR1, bit);
            CLRREG32(base + GPIO_WAKE0, bit);
            CLRREG32(base + GPIO_WAKE1, bit);
            OUTREG32(base + GPIO_STATUS0, bit);
            OUTREG32(base + GPIO_STATUS1, bit);
            // Only the bank line is re-enabled here, which lets the other pins of the bank through
            // while the reported one is still masked.
            OALIntrDoneIrqs(1, &irq);
            // An unmapped pin yields kNone rather than 0, and since no SYSINTR leads back to it,
            // it stays masked.
            sysIntr = OALIntrTranslateIrq(192 + bank * 32 + pin);
        } else {
            OALIntrDoneIrqs(1, &irq);
        }
    } else if (sysIntr == 0) {
        sysIntr = OALIntrTranslateIrq(irq);
    }
    OUTREG32(g_gicc + GICC_EOI, ack);
    return sysIntr;
}

BOOL OEMInterruptEnable(UINT32 sysIntr, void* data, UINT32 size) {
    // These two report success without a table lookup or any register access.
    if (sysIntr == 10 || sysIntr == 15) return TRUE;
    UINT32 count;
    const UINT32* irqs;
    // Slot 0 decides whether the SYSINTR is mapped at all, as rows are filled from the front.
    if (!OALTranslateSysIntr(sysIntr, &count, &irqs) || irqs[0] == kNone) {
        OALMSG(ZONE_ERROR, (u"ERROR: OEMInterruptEnable: IRQs are undefined for SysIntr %d\r\n", sysIntr));
        return FALSE;
    }
    if (data) BSPIntrEnableIrq(count, irqs, data, size);
    return OALIntrEnableIrqs(count, irqs);
}

void OEMInterruptDisable(UINT32 sysIntr) {
    UINT32 count;
    const UINT32* irqs;
    if (!OALTranslateSysIntr(sysIntr, &count, &irqs)) {
        OALMSG(ZONE_ERROR, (u"ERROR: OEMInterruptDisable: IRQs are undefined for SysIntr %d\r\n", sysIntr));
        return;
    }
    // An unmapped row gets this far without an error, but all its slots are skipped.
    OALIntrDisableIrqs(count, irqs);
}

void OEMInterruptDone(UINT32 sysIntr) {
    // The handler changes the same enable and wake registers, so interrupts stay off until every
    // slot is done.
    UINT32 state = INTERRUPTS_DISABLE();
    UINT32 count;
    const UINT32* irqs;
    if (OALTranslateSysIntr(sysIntr, &count, &irqs)) OALIntrDoneIrqs(count, irqs);
    INTERRUPTS_RESTORE(state);
}

void OEMInterruptMask(UINT32 sysIntr, BOOL disable) {
    if (disable) OEMInterruptDisable(sysIntr);
    else OEMInterruptEnable(sysIntr, nullptr, 0);
}

BOOL OEMInterruptPending(UINT32 sysIntr) {
    UINT32 count;
    const UINT32* irqs;
    if (!OALTranslateSysIntr(sysIntr, &count, &irqs)) return FALSE;
    // Only the single highest-priority pending interrupt is visible here. The ten-bit value can't
    // equal kNone, so empty slots never match in the loop below.
    UINT32 pending = INREG32(g_gicc + GICC_HPPI) & 0x3FF;
    for (UINT32 i = 0; i < count; ++i)
        if (irqs[i] == pending) return TRUE;
    // A GPIO pin's SYSINTR is pending when the interrupt waiting would be
    // dispatched to it: its bank's interrupt with the pin as the lowest
    // pending one, or the power manager's interrupt for its woken pad (the
    // highest-pending register never shows a GPIO pin's own number).
    UINT32 pin = kNone;
    if (pending >= 61 && pending <= 66) {
        UINT32 status = INREG32(g_gpio[pending - 61] + GPIO_STATUS0);
        if (status) pin = 192 + (pending - 61) * 32 + UINT32(__builtin_ctz(status));
    } else if (pending == 43) {
        UINT32 woken = kNone, used = 0;
        PadWakeupEnumerateWakeEvents(0x1012060, nullptr, 0, &woken, 4, &used);
        if (used >= 4 && woken == sysIntr) return TRUE;
    }
    // The kNone test matters: without it an undetermined pin would match an empty slot.
    for (UINT32 i = 0; pin != kNone && i < count; ++i)
        if (irqs[i] == pin) return TRUE;
    return FALSE;
}

// Out-of-range and unmapped IRQs both give kNone, so a caller can't tell them apart.
UINT32 OALIntrTranslateIrq(UINT32 irq) { return irq > kMaxIrq ? kNone : g_oalIrq2SysIntr[irq]; }

// Checks the IRQs, reuses a mapping where a dynamic request allows it, and otherwise takes the
// first free row. It changes only the maps; the hardware is enabled later through
// OEMInterruptEnable.
UINT32 OALIntrRequestSysIntr(UINT32 count, const UINT32* irqs, UINT32 flags) {
    if (count > kSlots) {
        OALMSG(ZONE_ERROR, (u"ERROR: OALIntrRequestSysIntr: Only %d IRQs for SYSINTR is supported\r\n", kSlots));
        return kNone;
    }
    if (count == 0) return kNone;
    if (flags & OAL_INTR_STATIC) {
        // A static request is refused as a whole if any of its IRQs is already mapped, before
        // either table is touched.
        for (UINT32 i = 0; i < count; ++i) {
            if (irqs[i] > kMaxIrq) {
                OALMSG(ZONE_ERROR, (u"ERROR: OALIntrRequestSysIntr: IRQ %d out of range\r\n", irqs[i]));
                return kNone;
            }
            if (g_oalIrq2SysIntr[irqs[i]] != kNone) {
                OALMSG(ZONE_ERROR,
                       (u"ERROR: OALIntrRequestSysIntr: Static mapping for IRQ %d already assigned\r\n", irqs[i]));
                return kNone;
            }
        }
    }
    if (irqs[0] > kMaxIrq) {
        OALMSG(ZONE_ERROR, (u"ERROR: OALIntrRequestSysIntr: IRQ %d out of range\r\n", irqs[0]));
        return kNone;
    }
    // A dynamic request shares the existing SYSINTR only if all its IRQs already map to it; a
    // mixed set is refused.
    if ((flags & OAL_INTR_DYNAMIC) && g_oalIrq2SysIntr[irqs[0]] != kNone) {
        UINT32 s = g_oalIrq2SysIntr[irqs[0]];
        for (UINT32 i = 1; i < count; ++i) {
            if (irqs[i] > kMaxIrq) {
                OALMSG(ZONE_ERROR, (u"ERROR: OALIntrRequestSysIntr: IRQ %d out of range\r\n", irqs[i]));
                return kNone;
            }
            if (g_oalIrq2SysIntr[irqs[i]] != s) return kNone;
        }
        return s;
    }
    UINT32 sysIntr = kFirstDynamic;
    while (sysIntr < kMaxSysIntr && g_oalSysIntr2Irq[sysIntr][0] != kNone) ++sysIntr;
    if (sysIntr == kMaxSysIntr) {
        OALMSG(ZONE_ERROR, (u"ERROR: OALIntrRequestSysIntr: No available SYSINTR found\r\n"));
        return kNone;
    }
    for (UINT32 i = 0; i < kSlots; ++i) {
        if (i < count && irqs[i] > kMaxIrq) {
            OALMSG(ZONE_ERROR, (u"ERROR: OALIntrRequestSysIntr: IRQ %d out of range\r\n", irqs[i]));
            // IRQs are range-checked while the row is being filled, so a bad later one must wipe
            // the row, or slot 0 would keep it marked as taken.
            for (auto& s : g_oalSysIntr2Irq[sysIntr]) s = kNone;
            return kNone;
        }
        g_oalSysIntr2Irq[sysIntr][i] = i < count ? irqs[i] : kNone;
    }
    // With the translate flag only the forward row is written. Otherwise an IRQ keeps its earlier
    // reverse mapping unless the force flag is given.
    if (!(flags & OAL_INTR_TRANSLATE))
        for (UINT32 i = 0; i < count; ++i)
            if (g_oalIrq2SysIntr[irqs[i]] == kNone || (flags & OAL_INTR_FORCE_STATIC))
                g_oalIrq2SysIntr[irqs[i]] = sysIntr;
    return sysIntr;
}

// Clears the maps but leaves the controller alone, so lines that are still enabled stay enabled.
BOOL OALIntrReleaseSysIntr(UINT32 sysIntr) {
    if (sysIntr < kFirstDynamic || sysIntr >= kMaxSysIntr) {
        OALMSG(ZONE_ERROR, (u"ERROR: OALIntrReleaseSysIntr: Invalid sysIntr value %d\r\n", sysIntr));
        return FALSE;
    }
    BOOL rc = TRUE;
    for (auto& slot : g_oalSysIntr2Irq[sysIntr]) {
        if (slot == kNone) continue;
        // A reverse entry is cleared only if it still names this SYSINTR, so an IRQ that
        // dispatches to another one keeps its mapping.
        if (slot > kMaxIrq) rc = FALSE;
        else if (g_oalIrq2SysIntr[slot] == sysIntr) g_oalIrq2SysIntr[slot] = kNone;
        slot = kNone;
    }
    return rc;
}

BOOL OALIoCtlHalRequestSysIntr(UINT32, void* in, UINT32 inSize, void* out, UINT32 outSize, UINT32* outUsed) {
    if (outUsed) *outUsed = 4;
    // A missing output buffer is a parameter error when a size pointer is given, and falls through
    // to the buffer-size error when it isn't.
    if (!in || inSize < 4 || inSize % 4 || (!out && outUsed)) {
        SetLastError(87);
        OALMSG(ZONE_WARN, (u"WARN: IOCTL_HAL_REQUEST_SYSINTR invalid parameters\r\n"));
        return FALSE;
    }
    if (!out || outSize < 4) {
        SetLastError(122);
        return FALSE;
    }
    const UINT32* w = static_cast<const UINT32*>(in);
    UINT32 words = inSize / 4, sysIntr;
    // A single word is a plain IRQ number requested with no flags. The longer form is kNone, one
    // flag value, then the IRQs: 0xFFFFFFFF, 0, 70, 71 requests one SYSINTR for two IRQs.
    if (words == 1) {
        sysIntr = OALIntrRequestSysIntr(1, w, 0);
    } else if (w[0] == kNone) {
        UINT32 flags = w[1];
        // At most one flag may be set, so combinations such as 3 are rejected.
        if (words < 3 || !(flags == 0 || flags == 1 || flags == 2 || flags == 4 || flags == 8)) {
            SetLastError(87);
            OALMSG(ZONE_WARN, (u"WARN: IOCTL_HAL_REQUEST_SYSINTR invalid parameters\r\n"));
            return FALSE;
        }
        sysIntr = OALIntrRequestSysIntr(words - 2, w + 2, flags);
    } else {
        SetLastError(87);
        OALMSG(ZONE_WARN, (u"WARN: IOCTL_HAL_REQUEST_SYSINTR invalid parameters\r\n"));
        return FALSE;
    }
    // The result is copied out on failure too, so the caller then finds kNone in the buffer.
    __builtin_memcpy(out, &sysIntr, 4);
    return sysIntr != kNone;
}

BOOL OALIoCtlHalReleaseSysIntr(UINT32, void* in, UINT32 inSize, void*, UINT32, UINT32* outUsed) {
    if (outUsed) *outUsed = 0;
    if (!in || inSize != 4) {
        SetLastError(87);
        OALMSG(ZONE_WARN, (u"WARN: IOCTL_HAL_RELEASE_SYSINTR invalid parameters\r\n"));
        return FALSE;
    }
    UINT32 s;
    __builtin_memcpy(&s, in, 4);
    return OALIntrReleaseSysIntr(s);
}

namespace {
// On entry count is the room in irqs, on return the number written. One fixed location is known,
// and it maps to GPIO IRQ 313.
BOOL BSPIntrRequestIrq(const UINT32* loc, UINT32* count, UINT32* irqs) {
    if (loc[0] == 0 && loc[2] == 0x10000000 && *count >= 1) {
        irqs[0] = 313;
        *count = 1;
        return TRUE;
    }
    *count = 0;
    return FALSE;
}
BOOL OALIntrRequestIrqs(const UINT32* loc, UINT32* count, UINT32* irqs) {
    if (*count == 0) return FALSE;
    return BSPIntrRequestIrq(loc, count, irqs);
}
} // namespace

BOOL OALIoCtlHalRequestIrq(UINT32, void* in, UINT32 inSize, void* out, UINT32 outSize, UINT32* outUsed) {
    if (!in || inSize != 20 || !out || outSize < 4) {
        SetLastError(87);
        OALMSG(ZONE_WARN, (u"WARN: IOCTL_HAL_REQUEST_IRQ invalid parameters\r\n"));
        return FALSE;
    }
    // Working on a copy lets the second word be shifted without changing the caller's input.
    UINT32 loc[5];
    __builtin_memcpy(loc, in, 20);
    if (loc[0] == 5) loc[1] >>= 8;
    UINT32 count = outSize / 4;
    BOOL rc = OALIntrRequestIrqs(loc, &count, static_cast<UINT32*>(out));
    // For an unknown location count comes back as 0, so the reported size is 0 along with the
    // FALSE result.
    if (outUsed) *outUsed = 4 * count;
    return rc;
}

BOOL OALIoCtlHalIrq2Sysintr(UINT32, void* in, UINT32 inSize, void* out, UINT32 outSize, UINT32* outUsed) {
    if (!in || inSize < 4 || !out || outSize < 4) {
        SetLastError(87);
        OALMSG(ZONE_WARN, (u"WARN: IOCTL_HAL_IRQ2SYSINTR invalid parameters\r\n"));
        return FALSE;
    }
    UINT32 irq, s;
    __builtin_memcpy(&irq, in, 4);
    // An unmapped IRQ is not a failure here: the call returns TRUE and the buffer holds kNone.
    s = OALIntrTranslateIrq(irq);
    __builtin_memcpy(out, &s, 4);
    if (outUsed) *outUsed = 4;
    return TRUE;
}

} // namespace oal
