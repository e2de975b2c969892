// Pad configuration and IO-pad wake-up: the pads of a device follow its
// power state (working values in states 0-2, low-power values in 3-4), and a
// GPIO pin in a bank that loses power wakes the system through its pad.
#include "../prcm/prcm_internal.h"

namespace oal {

namespace {

// Ends the pad lists and is also the pin number of the closing wake record; no real offset or pin
// reaches it.
constexpr UINT32 kEnd = 0xFFFFFFFFu;
// Bit 14 of a pad register lets the pad wake the system, and bit 15 reports that it did.
constexpr uint16_t kPadWakeEnable = 0x4000, kPadWakeEvent = 0x8000;
constexpr UINT32 kIoPowerControl = 0x1B20, kGlobalWakeEnable = 1u << 16, kWakeClockRequest = 1u << 8,
                 kWakeClockStatus = 1u << 9;

// ---- per-device pad lists: {offset in the core pad block, value} ... kEnd -------------

struct PadSetting {
    UINT32 offset, value;
};
// Appends the end marker, so a list can grow without a count to maintain. The pads are written in
// list order.
#define PADS(name, ...) const PadSetting name[] = {__VA_ARGS__, {kEnd, 0}}
PADS(kIssOn, {0xA0, 0}, {0xA2, 0}, {0xA4, 0}, {0xA6, 0}, {0xA8, 0}, {0xAA, 0}, {0xAC, 0}, {0xAE, 0}, {0xB0, 0},
     {0xB2, 0}, {0xB4, 0}, {0xB6, 0}, {0xB8, 0}, {0xBA, 0}, {0xBC, 0}, {0xBE, 0}, {0xC0, 0});
PADS(kIssOff, {0xA0, 0x607}, {0xA2, 0x607}, {0xA4, 0x607}, {0xA6, 0x607}, {0xA8, 0x607}, {0xAA, 0x607},
     {0xAC, 0x607}, {0xAE, 0x607}, {0xB0, 0x607}, {0xB2, 0x607}, {0xB4, 0x607}, {0xB6, 0x607}, {0xB8, 0x607},
     {0xBA, 0x607}, {0xBC, 0x607}, {0xBE, 0x607}, {0xC0, 0x607});
PADS(kMcpdmOn, {0x106, 0x108}, {0x108, 0x108}, {0x10A, 0x118}, {0x10C, 0x108}, {0x10E, 0x108});
PADS(kMcpdmOff, {0x106, 0x170F}, {0x108, 0x170F}, {0x10A, 0x170F}, {0x10C, 0x170F}, {0x10E, 0x170F});
PADS(kDmicOn, {0x110, 0x0}, {0x112, 0x100}, {0x114, 0x100}, {0x116, 0x100});
PADS(kDmicOff, {0x110, 0x170F}, {0x112, 0x170F}, {0x114, 0x170F}, {0x116, 0x170F});
PADS(kUart2On, {0x118, 0x1718}, {0x11A, 0x200}, {0x11E, 0x0}, {0x11C, 0x100});
// The only device here whose states 3 and 4 differ: 0x5703 has the wake-enable bit 0x4000 set on
// pad 0x118, and the state 4 value 0x171F does not.
PADS(kUart2Off3, {0x118, 0x5703}, {0x11A, 0x203}, {0x11E, 0xA1B}, {0x11C, 0x1707});
PADS(kUart2Off4, {0x118, 0x171F}, {0x11A, 0x207}, {0x11E, 0x207}, {0x11C, 0x1707});
PADS(kI2c3On, {0x12A, 0x118}, {0x12C, 0x118});
PADS(kI2c3Off, {0x12A, 0x371F}, {0x12C, 0x371F});
PADS(kI2c4On, {0x12E, 0x118}, {0x130, 0x118});
PADS(kI2c4Off, {0x12E, 0x371F}, {0x130, 0x371F});
PADS(kMcspi1On, {0x132, 0x100}, {0x136, 0x100}, {0x134, 0x100}, {0x138, 0x18}, {0x13A, 0x18}, {0x13C, 0xB},
     {0x13E, 0xB});
PADS(kMcspi1Off, {0x132, 0x170F}, {0x136, 0x170F}, {0x134, 0x170F}, {0x138, 0x170F}, {0x13A, 0x170F},
     {0x13C, 0x170F}, {0x13E, 0x170F});
PADS(kUart3On, {0x140, 0x118}, {0x142, 0x0}, {0x146, 0x0}, {0x144, 0x100});
PADS(kUart3Off, {0x140, 0x170F}, {0x142, 0x207}, {0x146, 0x207}, {0x144, 0x1707});
PADS(kUart4On, {0x15E, 0x0}, {0x15C, 0x100});
PADS(kUart4Off, {0x15E, 0x207}, {0x15C, 0x1707});
PADS(kMmcsd5On, {0x148, 0x1718}, {0x14A, 0x1718}, {0x14C, 0x1718}, {0x14E, 0x1718}, {0x150, 0x1718},
     {0x152, 0x1718});
PADS(kMmcsd5Off, {0x148, 0x170F}, {0x14A, 0x170F}, {0x14C, 0x170F}, {0x14E, 0x170F}, {0x150, 0x170F},
     {0x152, 0x170F});
PADS(kKeyboardOn, {0x17C, 0x1}, {0x17E, 0x1}, {0x180, 0x1}, {0x182, 0x1}, {0x184, 0x1}, {0x186, 0x1}, {0x6C, 0x1},
     {0x6E, 0x1}, {0x188, 0x119}, {0x18A, 0x119}, {0x18C, 0x119}, {0x18E, 0x119}, {0x190, 0x119}, {0x192, 0x119},
     {0x64, 0x119}, {0x66, 0x119});
PADS(kKeyboardOff, {0x17C, 0x1607}, {0x17E, 0x1607}, {0x180, 0x1607}, {0x182, 0x1607}, {0x184, 0x1607},
     {0x186, 0x1607}, {0x6C, 0x1607}, {0x6E, 0x1607}, {0x188, 0x371F}, {0x18A, 0x371F}, {0x18C, 0x371F},
     {0x18E, 0x371F}, {0x190, 0x371F}, {0x192, 0x371F}, {0x64, 0x371F}, {0x66, 0x371F});
PADS(kUsbOtgOn, {0x196, 0x108}, {0x198, 0x108});
PADS(kUsbOtgOff, {0x196, 0x170F}, {0x198, 0x170F});
PADS(kUsbHostOn, {0xC6, 0x10C}, {0xCA, 0x10C}, {0x160, 0x121B});
// For pads 0xC6 and 0xCA this is the working value 0x10C plus the wake-enable bit 0x4000, so they
// can wake the system while the device is in low power.
PADS(kUsbHostOff, {0xC6, 0x410C}, {0xCA, 0x410C}, {0x160, 0x1A1B});
#undef PADS

using PadLists = const PadSetting* const[5];  // by device power state 0-4
// States 0-2 share one list pointer. PrcmDeviceUpdatePadState compares pointers, so a move between
// them writes no pads.
#define LISTS(name, on, off3, off4) const PadLists name = {on, on, on, off3, off4}
LISTS(kIssPads, kIssOn, kIssOff, kIssOff);
LISTS(kMcpdmPads, kMcpdmOn, kMcpdmOff, kMcpdmOff);
LISTS(kDmicPads, kDmicOn, kDmicOff, kDmicOff);
LISTS(kUart2Pads, kUart2On, kUart2Off3, kUart2Off4);
LISTS(kI2c3Pads, kI2c3On, kI2c3Off, kI2c3Off);
LISTS(kI2c4Pads, kI2c4On, kI2c4Off, kI2c4Off);
LISTS(kMcspi1Pads, kMcspi1On, kMcspi1Off, kMcspi1Off);
LISTS(kUart3Pads, kUart3On, kUart3Off, kUart3Off);
LISTS(kUart4Pads, kUart4On, kUart4Off, kUart4Off);
LISTS(kMmcsd5Pads, kMmcsd5On, kMmcsd5Off, kMmcsd5Off);
LISTS(kKeyboardPads, kKeyboardOn, kKeyboardOff, kKeyboardOff);
LISTS(kUsbOtgPads, kUsbOtgOn, kUsbOtgOff, kUsbOtgOff);
LISTS(kUsbHostPads, kUsbHostOn, kUsbHostOff, kUsbHostOff);
#undef LISTS

// Indexed by device id and filled by OALPadConfigInit. A null entry means the device has no pads
// to manage.
const PadLists* g_oalDevicePadTable[kPrcmDeviceSlots];

// ---- IO-pad wake records ----------------------------------------------------------------

struct PadWakeRecord {
    // A group of 0 means the pin has no pad. The active flag and list membership are separate:
    // OALPadWakeDisableAll empties the list but keeps the flag, which OALPadWakeRearm relies on.
    UINT32 pin, active, group, offset;
    PadWakeRecord* next;
};
constexpr UINT32 kWakeRecords = 193, kPinNoGpio = 192;
// The pad of GPIO n (32-191) sits at 0x40 + 2 x (n - 32) in the core pad
// block; GPIO 0-31 (always on) and 57, 58, 179 and 180 have none.
bool has_pad(UINT32 gpio) { return gpio >= 32 && gpio != 57 && gpio != 58 && gpio != 179 && gpio != 180; }
struct PadWakeTable {
    PadWakeRecord r[kWakeRecords + 1];
};
// The index equals the pin number, which lets OEMEnableIOPadWakeup look a record up directly. GPIO
// 40, for example, gets offset 0x40 + 2 x 8 = 0x50.
PadWakeTable g_padWakeTable = [] {
    PadWakeTable t{};
    for (UINT32 i = 0; i < kPinNoGpio; ++i)
        t.r[i] = {i, 0, has_pad(i) ? kPadGroupCore : 0, has_pad(i) ? 0x40 + 2 * (i - 32) : 0, nullptr};
    // Starts out active but not on the list, so the first OALPadWakeRearm arms it even if nobody
    // enabled it before.
    t.r[kPinNoGpio] = {kPinNoGpio, 1, kPadGroupCore, 0x19E, nullptr};
    t.r[kWakeRecords] = {kEnd, 0, 0, 0, nullptr};
    return t;
}();
PadWakeRecord* const g_oalPadWake = g_padWakeTable.r;
PadWakeRecord* g_padWakeActive = nullptr;  // newest first
// One bit per GPIO, six banks of 32. Pin 192 has no bit, so saving and restoring passes it by and
// OEMPowerOFF arms it explicitly.
UINT32 g_oalPadWakeBits[6], g_oalPadWakeSaved[6];

UINT32 prm_read(UINT32 off) { return PrcmRead(kPrcmGroupPrm, off); }
void prm_write(UINT32 off, UINT32 v) { PrcmWrite(kPrcmGroupPrm, off, v); }

// Compares record addresses. Linking a record in twice would make the list loop back on itself, so
// the enable path asks here first.
bool on_list(const PadWakeRecord* r) {
    for (const PadWakeRecord* p = g_padWakeActive; p; p = p->next)
        if (p == r) return true;
    return false;
}
// Pads are 2 bytes apart, so the access is 16 bits wide; a 32-bit write would change the
// neighbouring pad as well.
void pad_wake_bit(const PadWakeRecord& r, UINT32 base, bool on) {
    UINT32 a = base + r.offset;
    uint16_t v = INREG16(a);
    OUTREG16(a, on ? uint16_t(v | kPadWakeEnable) : uint16_t(v & ~kPadWakeEnable));
}
// The master switch for pad wake-up. It goes on with the first armed pad and off when the list
// runs empty.
void global_wake(bool on) {
    UINT32 v = prm_read(kIoPowerControl);
    prm_write(kIoPowerControl, on ? v | kGlobalWakeEnable : v & ~kGlobalWakeEnable);
}

} // namespace

void OALPadConfigInit() {
    const struct {
        UINT32 dev;
        const PadLists* lists;
    } lists[] = {
        {51, &kIssPads},    {14, &kMcpdmPads},  {15, &kDmicPads},     {91, &kUart2Pads},  {79, &kI2c3Pads},
        {80, &kI2c4Pads},   {83, &kMcspi1Pads}, {92, &kUart3Pads},    {93, &kUart4Pads},  {94, &kMmcsd5Pads},
        {6, &kKeyboardPads}, {59, &kUsbOtgPads}, {58, &kUsbHostPads}};
    for (auto [dev, l] : lists) g_oalDevicePadTable[dev] = l;
}

// Accepts just the two known group ids and returns 0 for anything else; callers take 0 as no
// register block and write nothing.
UINT32 OALGetPadConfRegisterGroup(UINT32 id) {
    if (id == kPadGroupCore || id == kPadGroupWakeup) return PrcmPadBlock(id);
    OALMSG(ZONE_ERROR, (u"OALGetPadConfRegisterGroup: Unexpected id=0x%08X\r\n", id));
    return 0;
}

BOOL PrcmDeviceUpdatePadState(UINT32 devId, UINT32 oldState, UINT32 newState, BOOL rising) {
    if (devId >= kPrcmDeviceSlots || !g_oalDevicePadTable[devId]) return -1;
    // Power states are 0-4: anything else has no list.
    if (oldState > 4 || newState > 4) return 0;
    // The flag picks the direction that may act: set, only moves to a lower state number; clear,
    // only moves to a higher one. Going from 4 to 0 with it clear returns 0, as does an unchanged
    // state.
    if (rising ? newState >= oldState : newState <= oldState) return 0;
    const PadLists& l = *g_oalDevicePadTable[devId];
    // Between states 3 and 4 only UART2 has different lists; the other devices skip the writes. If
    // the pad block is not mapped, the loop ends before its first write.
    if (l[newState] != l[oldState]) {
        UINT32 base = OALGetPadConfRegisterGroup(kPadGroupCore);
        for (const PadSetting* p = l[newState]; base && p->offset != kEnd; ++p)
            OUTREG16(base + p->offset, uint16_t(p->value));
    }
    // Marks the pads for the next context save even when the lists were the same and no register
    // changed.
    g_oalContextSaveMask |= kContextPads;
    return 1;
}

// Arms or disarms one pin, 0-192, keeping the pad's wake bit, the active list, the bank bits and
// the global switch in step. Pins without a pad fail with FALSE. Enabling a listed pin again, or
// disabling one that is not listed, still succeeds.
BOOL OEMEnableIOPadWakeup(UINT32 pin, BOOL enable) {
    if (pin >= kWakeRecords) return FALSE;
    PadWakeRecord& r = g_oalPadWake[pin];
    // 1.
    UINT32 base = r.group ? OALGetPadConfRegisterGroup(r.group) : 0;
    if (!base) {
        OALMSG(ZONE_ERROR,
               (u"OEMEnableIOPadWakeup: failed to map pPadconfRegs for uiPadConfRegisterGroup %d\r\n", r.group));
        return FALSE;
    }
    if (enable) {
        // 2.
        if (on_list(&r)) return TRUE;
        // The first pin on an empty list turns the global switch on and starts the bank bits
        // afresh, so a caller that needs the old bits must copy them beforehand.
        if (!g_padWakeActive) {
            global_wake(true);
            for (UINT32& w : g_oalPadWakeBits) w = 0;
        }
        r.next = g_padWakeActive;
        g_padWakeActive = &r;
        r.active = 1;
        pad_wake_bit(r, base, true);
        // GPIO 40 sets bit 8 of word 1. The upper bound keeps pin 192 from indexing past the six
        // words.
        if (pin >= 32 && pin < 192) g_oalPadWakeBits[pin / 32] |= 1u << (pin % 32);
    } else {
        // 3.
        for (PadWakeRecord** p = &g_padWakeActive; *p; p = &(*p)->next)
            if (*p == &r) {
                *p = r.next;
                break;
            }
        r.next = nullptr;
        r.active = 0;
        pad_wake_bit(r, base, false);
        if (pin < 192) g_oalPadWakeBits[pin / 32] &= ~(1u << (pin % 32));
        // Other armed pads still need the global switch, so it goes off only with the last one.
        if (!g_padWakeActive) global_wake(false);
    }
    return TRUE;
}

// Fills the buffer with the SYSINTRs of armed pads whose event bit is set, newest armed first. If
// there are more than fit, the rest are still counted: with 8 bytes and three events, two are
// written, 12 is reported and the result is FALSE.
BOOL PadWakeupEnumerateWakeEvents(UINT32, void*, UINT32, void* out, UINT32 outSize, UINT32* outUsed) {
    // 1.
    OALMSG(ZONE_FUNCTION, (u"PadWakeupEnumerateWakeEvents\r\n"));
    if (!out || outSize < 4 || !outUsed) {
        OALMSG(ZONE_ERROR, (u"PadWakeupEnumerateWakeEvents: incorrect parameters\r\n"));
        if (outUsed) *outUsed = 0;
        return FALSE;
    }
    // 2.
    UINT32 count = 0, room = outSize / 4;
    for (const PadWakeRecord* r = g_padWakeActive; r; r = r->next) {
        OALMSG(ZONE_FUNCTION, (u"PadWakeupEnumerateWakeEvents IoPad %d\r\n", r->pin));
        UINT32 base = r->group ? PrcmPadBlock(r->group) : 0;
        if (!base || !r->offset || !r->active || !(INREG16(base + r->offset) & kPadWakeEvent)) continue;
        OALMSG(ZONE_INFO, (u"PadWakeupEnumerateWakeEvents Setting interrupt on pin %d\r\n", r->pin));
        if (count < room) {
            // GPIO n is looked up as interrupt 192 + n, so GPIO 40 becomes 232.
            UINT32 s = OALIntrTranslateIrq(192 + r->pin);
            __builtin_memcpy(static_cast<uint8_t*>(out) + 4 * count, &s, 4);
        }
        ++count;
    }
    // 3.
    *outUsed = 4 * count;
    return count <= room;
}

void OALPadWakeSaveAndClear() {
    // GPIOs 0-31 have no pad, so bank 0 is emptied before the copy and the restore never tries
    // them. The live words of the other banks stay as they are.
    g_oalPadWakeBits[0] = 0;
    for (int i = 0; i < 6; ++i) g_oalPadWakeSaved[i] = g_oalPadWakeBits[i];
}

// Takes records off the head until the list is empty, then drops the global switch. The bank bits
// are not touched here; the next enable on the empty list zeroes them.
void OALPadWakeDisableAll() {
    while (PadWakeRecord* r = g_padWakeActive) {
        if (UINT32 base = r->group ? PrcmPadBlock(r->group) : 0) pad_wake_bit(*r, base, false);
        g_padWakeActive = r->next;
        r->next = nullptr;  // the active flag stays: the re-arm enables it again
    }
    global_wake(false);
}

// Goes through OEMEnableIOPadWakeup, so the list, the live bits and the global switch are rebuilt
// together with the pad registers.
void OALPadWakeRestore() {
    for (UINT32 bank = 0; bank < 6; ++bank)
        for (UINT32 bit = 0; bit < 32; ++bit)
            if (g_oalPadWakeSaved[bank] & (1u << bit)) OEMEnableIOPadWakeup(bank * 32 + bit, TRUE);
}

// Works from the active flags rather than the saved bits, so pin 192 is included. Pins still on
// the list return early without a second entry.
void OALPadWakeRearm() {
    OALIoWakeupClockPulse();
    for (UINT32 i = 0; i < kWakeRecords; ++i)
        if (g_oalPadWake[i].active) OEMEnableIOPadWakeup(g_oalPadWake[i].pin, TRUE);
}

// Raises the clock request, waits for the status bit and lowers the request again. The result of
// the wait is not used, so the request is withdrawn after a timeout too.
void OALIoWakeupClockPulse() {
    prm_write(kIoPowerControl, prm_read(kIoPowerControl) | kWakeClockRequest);
    // The chain's status may never come: bounded (about 10 ms).
    PrcmWait(330, [] { return (prm_read(kIoPowerControl) & kWakeClockStatus) != 0; });
    prm_write(kIoPowerControl, prm_read(kIoPowerControl) & ~kWakeClockRequest);
}

} // namespace oal
