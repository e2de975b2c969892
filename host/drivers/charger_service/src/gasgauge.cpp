// The companion chip's gas gauge: battery current with offset calibration.
#include "charger.h"

namespace {

constexpr DWORD kIrqGauge = 0x7100F;
constexpr DWORD kPower = 0x490090, kOffset = 0x4900C8, kSample = 0x4900CA, kCtrl = 0x4900C0;

// Both bytes come from one call and are joined low byte first, so register bytes 0x10 and 0x00
// give 0x0010. The zeroed buffer makes the result 0 if the call stores nothing.
WORD read_offset(GasGauge* g) {
    BYTE b[2] = {};
    CompanionChipReadRegs(g->chip, kOffset, b, 2);
    return WORD(b[0] | (b[1] << 8));
}

// Sleeps until the gauge interrupt signals the event, then refreshes the stored offset.
// GasGauge_Uninitialize uses the same event to end the thread, so stop is tested first and a
// shutdown wake-up touches no register.
DWORD gauge_thread(LPVOID arg) {
    auto* g = static_cast<GasGauge*>(arg);
    for (;;) {
        DWORD r = WaitForSingleObject(g->event, INFINITE);
        if (g->stop) break;
        if (r != WAIT_OBJECT_0) continue;
        // GasGauge_GetCurrent uses offset and offset_valid together, so both change under the lock
        // it takes.
        EnterCriticalSection(&g->lock);
        WORD off = read_offset(g);
        RETAILMSG(ZONE_INFO, (u" Gasgauge Error OFFSET 0x%x\r\n", unsigned(off)));
        // The low ten bits are kept as the offset; the log line above prints the register
        // unmasked.
        g->offset = off & 0x3FF;
        g->offset_valid = TRUE;
        LeaveCriticalSection(&g->lock);
    }
    return 0;
}

} // namespace

GasGauge* GasGauge_Initialize() {
    RETAILMSG(ZONE_FUNCTION, (u"+GasGauge_Initialize()\r\n"));
    // LPTR zeroes the structure, and GasGauge_Uninitialize relies on that: after a failure halfway
    // through, null members tell it what was not yet created.
    auto* g = static_cast<GasGauge*>(LocalAlloc(LPTR, sizeof(GasGauge)));
    if (!g) {
        RETAILMSG(ZONE_ERROR, (u"ERROR: GasGauge_Initialize: LocalAlloc Failed \r\n"));
        return nullptr;
    }
    InitializeCriticalSection(&g->lock);
    const char16_t* err = nullptr;
    if (!(g->chip = CompanionChipOpen()))
        err = u"ERROR: GasGauge_Initialize: Failed open Qarnet device driver\r\n";
    else if (!(g->event = CreateEventW(nullptr, FALSE, FALSE, nullptr)))
        err = u"ERROR: GasGauge_Initialize: Failed create interrupt  event\r\n";
    else if (!CompanionChipInterruptRegister(g->chip, kIrqGauge, g->event))
        err = u"ERROR: GasGauge_Initialize: Failed associate event with interrupt\r\n";
    else if (!CompanionChipInterruptMask(g->chip, kIrqGauge, FALSE))
        err = u"ERROR: GasGauge_Initialize: Failed to enable KPW POWER interrupt\r\n";
    if (!err) {
        g->stop = 0;
        g->thread = CreateThread(nullptr, 0, gauge_thread, g, 0, nullptr);
        if (!g->thread)
            err = u"ERROR: GasGauge_Initialize: Failed create interrupt thread\r\n";
        else
            CeSetThreadPriority(g->thread, 130);
    }
    if (err) {
        RETAILMSG(ZONE_ERROR, (err));
        GasGauge_Uninitialize(g);
        RETAILMSG(ZONE_FUNCTION, (u"-GasGauge_Initialize()\r\n"));
        return nullptr;
    }
    chip_write(g->chip, kPower, BYTE(chip_read(g->chip, kPower) | 0x20));
    // With offset_valid FALSE, GasGauge_Scale ignores the offset read here; subtraction starts
    // once gauge_thread has handled an interrupt.
    g->offset_valid = FALSE;
    g->offset = read_offset(g) & 0x3FF;
    chip_write(g->chip, kCtrl, 0x06);
    g->mode_index = 0;
    g->ready = TRUE;
    RETAILMSG(ZONE_FUNCTION, (u"-GasGauge_Initialize()\r\n"));
    return g;
}

void GasGauge_Uninitialize(GasGauge* g) {
    RETAILMSG(ZONE_FUNCTION, (u"+GagGauge_Uninitialize(hBCI=0x%08X)\r\n", unsigned(reinterpret_cast<uintptr_t>(g))));
    if (!g) return;
    // stop has to be set before the event is signalled, or the thread would handle the wake-up as
    // an interrupt and wait again. The thread uses the event, the chip client and the lock, so it
    // is waited for before they go.
    g->stop = 1;
    if (g->thread) {
        SetEvent(g->event);
        WaitForSingleObject(g->thread, INFINITE);
        CloseHandle(g->thread);
    }
    // The event is created after the chip was opened, so its presence also proves that g->chip can
    // be used.
    if (g->event) {
        chip_write(g->chip, kPower, BYTE(chip_read(g->chip, kPower) | 0x10));
        CompanionChipInterruptMask(g->chip, kIrqGauge, TRUE);
        CloseHandle(g->event);
    }
    if (g->chip) CompanionChipClose(g->chip);
    DeleteCriticalSection(&g->lock);
    LocalFree(g);
}

// The sample is a 14-bit two's-complement count; full scale 8192 counts is
// 6000 units before the board's 1.15 gain, applied in integers (x 115 /
// 100, truncating toward zero) so that -6000 stays exactly -6900.
LONG GasGauge_Scale(LONG raw, WORD offset, BOOL offset_valid) {
    // Sample 5 with offset 16 gives -11. Bit 13 is then set and the low 13 bits are 8181, so 8192
    // - 8181 = 11 counts, 11 * 1000 / 8192 = 1, times 6 is 6, and the result is -6.
    if (offset_valid) raw -= LONG(offset);
    LONG value;
    if (raw & 0x2000) {
        LONG magnitude = raw & 0x1FFF;
        value = -(((8192 - magnitude) * 1000 / 8192) * 6);
    } else {
        // Dividing before the multiplication by 6 gives steps of six units: 256 counts become 31,
        // then 186, and 213 after the gain.
        value = (raw * 1000 / 8191) * 6;
    }
    return value * 115 / 100;
}

LONG GasGauge_GetCurrent(GasGauge* g) {
    if (!g) return 0;
    EnterCriticalSection(&g->lock);
    // Gives initialisation up to 7 * 250 = 1750 ms to set ready, then reads the sample regardless.
    for (int i = 0; i < 7 && !g->ready; i++) Sleep(250);
    BYTE lo = chip_read(g->chip, kSample);
    BYTE hi = chip_read(g->chip, kSample + 1);
    LONG v = GasGauge_Scale(LONG((hi << 8) | lo), g->offset, g->offset_valid);
    LeaveCriticalSection(&g->lock);
    return v;
}
