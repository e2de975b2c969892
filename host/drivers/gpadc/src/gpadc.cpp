// The general-purpose ADC driver.
#include "gpadc.h"

#include <cstring>

#include "companion_chip_client.h"

// Runs conversions on the companion chip and scales the raw results to millivolts. ADC_Init builds
// the device and returns its address as the context, which the later calls check through
// device_of. Callers in the driver's own process can fetch a table and call AdcReadRaw and
// AdcConvert directly; others go through ADC_IOControl, which copies their buffers and calls the
// same two functions. Values are packed: slot k belongs to the k-th set bit of the mask, not to
// channel k. The device lock covers a whole hardware run, because the chip client does no locking
// itself.
#define ADC_EXPORT extern "C" __attribute__((visibility("default")))

DBGPARAM dpCurSettings = {u"GPADC", {u"Errors", u"Warnings", u"Info", u"Function"}, 0x3};

namespace {

constexpr DWORD kTag = 0x61646344;   // 'adcD'
constexpr DWORD kConverterPower = 0x490090, kCtrl = 0x490033, kResults = 0x490057;
constexpr DWORD kIrqAdc = 0x5100D;
// With a stall of 10 microseconds after each poll, a run gives up after about 2.55 ms plus the
// time of the register reads.
constexpr int kPolls = 255;

struct AdcDevice {
    DWORD tag;
    CRITICAL_SECTION lock;
    COMPANION_CHIP_CLIENT* chip;
    HANDLE event;
};

// The register and bit that switch each channel's input in during a
// conversion (0: nothing to set).
struct SetupRow {
    DWORD reg;
    BYTE bit;
};
constexpr SetupRow kSetup[17] = {
    {0x49002E, 0x80}, {0x49002E, 0x01}, {0x49002E, 0x04}, {0, 0},           {0x49002E, 0x02}, {0, 0},
    {0, 0},           {0x4800E4, 0x02}, {0x4800E4, 0x01}, {0x4800E4, 0x04}, {0x490004, 0x01}, {0x49002E, 0x10},
    {0x49002E, 0x20}, {0x49002E, 0x40}, {0x490006, 0x01}, {0, 0},           {0, 0},
};
// Indexed by channel. The factor stretches the 1.25 V full scale: with 5.0, a raw value of 1023
// stands for 6250 mV.
constexpr float kFactor[17] = {1.0f, 1.0f, 1.0f, 1.5f, 1.0f, 1.0f, 1.0f, 5.0f, 5.0f,
                               9.0f, 5.5f, 1.5f, 1.0f, 1.0f, 5.5f, 5.0f, 3.8f};

AdcDevice* device_of(void* ctx) {
    auto* d = static_cast<AdcDevice*>(ctx);
    return d && d->tag == kTag ? d : nullptr;
}

// The clear mask is applied after the set mask, so a bit in both ends up clear. When the read
// fails nothing is written, since the register's other bits would be lost.
bool modify(COMPANION_CHIP_CLIENT* c, DWORD reg, BYTE set, BYTE clear) {
    BYTE v = 0;
    if (!CompanionChipReadRegs(c, reg, &v, 1)) return false;
    v = BYTE((v | set) & ~clear);
    return CompanionChipWriteRegs(c, reg, &v, 1) != 0;
}

// Several channels share a register, so their bits are changed one at a time by read, modify and
// write. Mask 0x3 updates 0x49002E twice, for bit 0x80 and then for bit 0x01.
void setup_bits(AdcDevice* d, DWORD mask, bool on) {
    for (DWORD n = 0; n < 16; n++)
        if ((mask & (1u << n)) && kSetup[n].reg) modify(d->chip, kSetup[n].reg, on ? kSetup[n].bit : 0, on ? 0 : kSetup[n].bit);
}

// One hardware run. A run whose converter never reported ready, or whose
// result for a channel that would fill a slot is marked "not stored"
// (bit 10), produces nothing: its values would be stale.
DWORD run_conversion(AdcDevice* d, DWORD mask, DWORD* out, DWORD count) {
    // The inputs are switched in before the start bit is written. There is no early return below,
    // so the matching call at the end switches them out after a failed run too.
    setup_bits(d, mask, true);
    DWORD produced = 0;
    BYTE start = 0x08;
    WORD result[16] = {};
    bool ok = CompanionChipWriteRegs(d->chip, kCtrl, &start, 1) != 0;
    bool ready = false;
    for (int i = 0; ok && i < kPolls; i++) {
        BYTE st = 0;
        // A failed status read counts as not ready and is tried again at the next poll.
        if (CompanionChipReadRegs(d->chip, kCtrl, &st, 1) && (st & 0x02)) {
            ready = true;
            break;
        }
        StallExecution(10);
    }
    // The results lie in byte pairs, low byte first: channel 1 is at 0x490059 and 0x49005A. These
    // channels are read whatever the mask, and one failed read voids the run.
    for (DWORD n = 1; ok && n < 16; n++) {
        BYTE lo = 0, hi = 0;
        ok = CompanionChipReadRegs(d->chip, kResults + 2 * n, &lo, 1) &&
             CompanionChipReadRegs(d->chip, kResults + 2 * n + 1, &hi, 1);
        result[n] = WORD(lo | (hi << 8));
    }
    if (ok && !ready) {
        RETAILMSG(DEBUGZONE(1), (u"WARN: GPADC: conversion not ready after %d polls\r\n", kPolls));
        ok = false;
    }
    if (ok) {
        DWORD slot = 0;
        // Stops once the slots are full. Mask 0x86 with count 2 stores channels 1 and 2; channel 7
        // is neither stored nor checked for bit 10.
        for (DWORD n = 0; n < 16 && slot < count; n++) {
            if (!(mask & (1u << n))) continue;
            if (result[n] & 0x400) {
                RETAILMSG(DEBUGZONE(1), (u"WARN: GPADC: channel %u result not stored\r\n", unsigned(n)));
                ok = false;
                break;
            }
            out[slot++] = result[n] & 0x3FF;
        }
        if (ok) produced = slot;
    }
    setup_bits(d, mask, false);
    return produced;
}

} // namespace

// ReadRaw(context, mask, raw out, count): the number of channel slots produced.
DWORD AdcReadRaw(void* ctx, DWORD mask, DWORD* out, DWORD count) {
    AdcDevice* d = device_of(ctx);
    if (!d || !out || !count) return 0;
    // Bit 16 has a scale factor for AdcConvert but cannot be converted by a run, so it is dropped
    // here.
    mask &= 0xFFFF;
    if (!mask) return 0;
    DWORD local[16] = {};
    DWORD n = count > 16 ? 16 : count;
    EnterCriticalSection(&d->lock);
    DWORD produced = run_conversion(d, mask, local, n);
    LeaveCriticalSection(&d->lock);
    // The run works on a local array, so a run that fails halfway leaves the caller's buffer
    // untouched.
    std::memcpy(out, local, produced * sizeof(DWORD));
    return produced;
}

// Convert(context, mask, raw values, millivolts out, count): the number converted.
DWORD AdcConvert(void* ctx, DWORD mask, const DWORD* raw, DWORD* out, DWORD count) {
    if (!device_of(ctx) || !out || !count) return count;
    DWORD done = 0;
    for (DWORD n = 0; n <= ADC_MAX_CHANNEL && done < count; n++) {
        if (!(mask & (1u << n))) continue;
        // The raw values are packed, hence the index by done and the factor by channel. Channel 7
        // with raw 512 gives 512 x 5.0 x 1.25 / 1023 = 3.128 V, stored as 3128; the fraction of a
        // millivolt is cut off.
        float scaled = float(raw[done] & 0x3FF) * kFactor[n];
        float volts = float(double(scaled) * 1.25 / 1023.0);
        out[done++] = DWORD(volts * 1000.0f);
    }
    return done;
}

ADC_EXPORT BOOL ADC_Deinit(DWORD ctx);

ADC_EXPORT DWORD ADC_Init(LPCWSTR, LPCVOID) {
    auto* d = static_cast<AdcDevice*>(LocalAlloc(LPTR, sizeof(AdcDevice)));
    if (!d) return 0;
    // The tag and the lock must be set before the first failure exit, because ADC_Deinit checks
    // the one and deletes the other. The chip and event are still null from LPTR, and it skips
    // them.
    d->tag = kTag;
    InitializeCriticalSection(&d->lock);
    DWORD ctx = DWORD(reinterpret_cast<uintptr_t>(d));
    d->chip = CompanionChipOpen();
    if (!d->chip) {
        RETAILMSG(DEBUGZONE(0), (u"ERROR: ADC_Init: Failed open companion chip device driver\r\n"));
        ADC_Deinit(ctx);
        return 0;
    }
    modify(d->chip, kConverterPower, 0x02, 0);   // converter on
    d->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!d->event || !CompanionChipInterruptRegister(d->chip, kIrqAdc, d->event) ||
        !CompanionChipInterruptMask(d->chip, kIrqAdc, FALSE)) {
        RETAILMSG(DEBUGZONE(0), (u"ERROR: ADC_Init: Failed to set up the ADC interrupt\r\n"));
        ADC_Deinit(ctx);
        return 0;
    }
    return ctx;
}

ADC_EXPORT BOOL ADC_Deinit(DWORD ctx) {
    AdcDevice* d = device_of(reinterpret_cast<void*>(uintptr_t(ctx)));
    if (!d) return FALSE;
    if (d->chip) {
        // The interrupt is masked and the converter switched off while the client is still open;
        // the event is closed after that.
        if (d->event) CompanionChipInterruptMask(d->chip, kIrqAdc, TRUE);
        // Off has a bit of its own: 0x01 is set here just as ADC_Init sets 0x02, and neither call
        // clears the other's bit.
        modify(d->chip, kConverterPower, 0x01, 0);   // converter off
        CompanionChipClose(d->chip);
    }
    if (d->event) CloseHandle(d->event);
    DeleteCriticalSection(&d->lock);
    d->tag = 0;
    LocalFree(d);
    return TRUE;
}

// Every open shares the one device context, so closing has nothing to release.
ADC_EXPORT DWORD ADC_Open(DWORD ctx, DWORD, DWORD) { return ctx; }
ADC_EXPORT BOOL ADC_Close(DWORD) { return TRUE; }

ADC_EXPORT BOOL ADC_IOControl(DWORD ctx, DWORD code, PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, PDWORD ret) {
    AdcDevice* d = device_of(reinterpret_cast<void*>(uintptr_t(ctx)));
    if (!d) return FALSE;
    switch (code) {
    case IOCTL_GET_DRIVER_INTERFACE: {
        // The table holds plain function pointers, which are of use only inside the driver's own
        // process.
        if (GetDirectCallerProcessId() != GetCurrentProcessId()) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
        GUID g;
        if (!in || in_n < sizeof g || !out || out_n < sizeof(AdcInterfaceTable) ||
            !CeSafeCopyMemory(&g, in, sizeof g) || !IsEqualGUID(g, DEVICE_IFC_ADC_GUID))
            return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        if (ret) *ret = sizeof(AdcInterfaceTable);
        AdcInterfaceTable t = {d, AdcReadRaw, AdcConvert};
        if (!CeSafeCopyMemory(out, &t, sizeof t)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        return TRUE;
    }
    case IOCTL_ADC_READ_RAW: {
        DWORD mask;
        if (!in || in_n != sizeof mask || !out || out_n < 4 || !CeSafeCopyMemory(&mask, in, sizeof mask))
            return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        DWORD raw[16] = {};
        // The output size sets the number of slots, rounded down: 10 bytes give room for two
        // values.
        DWORD n = AdcReadRaw(d, mask, raw, out_n / 4);
        if (n && !CeSafeCopyMemory(out, raw, n * 4)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        if (ret) *ret = n * 4;
        // An empty mask succeeds with zero bytes; a mask that names channels but yields no values
        // is a failure.
        return n || !(mask & 0xFFFF) ? TRUE : FALSE;
    }
    case IOCTL_ADC_CONVERT: {
        ADC_CONVERT_IN req;
        if (!in || in_n != sizeof req || !CeSafeCopyMemory(&req, in, sizeof req))
            return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        // At most one value per channel: a larger count would wrap count x 4.
        if (req.count > ADC_MAX_CHANNEL + 1 || !out || out_n != req.count * 4)
            return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        PVOID mapped = nullptr;
        // The raw pointer sits inside the request, so it has to be opened as a caller's buffer.
        // The values are copied once and the buffer is closed before the conversion starts.
        if (req.count && CeOpenCallerBuffer(&mapped, const_cast<DWORD*>(req.raw), req.count * 4, ARG_I_PTR, FALSE) != 0)
            return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        // One entry more than a hardware run has channels, because bit 16 of the mask is valid for
        // a conversion to millivolts.
        DWORD raw[ADC_MAX_CHANNEL + 1] = {}, mv[ADC_MAX_CHANNEL + 1] = {};
        if (req.count) std::memcpy(raw, mapped, req.count * 4);
        if (mapped) CeCloseCallerBuffer(mapped, const_cast<DWORD*>(req.raw), req.count * 4, ARG_I_PTR);
        DWORD n = AdcConvert(d, req.mask, raw, mv, req.count);
        if (n && !CeSafeCopyMemory(out, mv, n * 4)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        if (ret) *ret = n * 4;
        return TRUE;
    }
    default: return FALSE;
    }
}
