// Adaptive voltage: the three AdaptVolt modules (MPU, MVX, CORE) with their
// fused calibration per operating point, the start and stop sequences, the
// retention-voltage update, and the three I/O-control handlers.
#include "prcm_internal.h"

namespace oal {

namespace {

// Byte offsets from a module's base address; reg() adds them to the base kept in g_regs.
constexpr UINT32 AV_CONFIG = 0x00, AV_WEIGHTS = 0x18, AV_CALIBRATION = 0x1C, AV_EVENT_STATUS = 0x28,
                 AV_EVENT_ENABLE = 0x2C, AV_EVENT_DISABLE = 0x30, AV_LIMITS = 0x38;
constexpr UINT32 kStopTicks = 33;
constexpr UINT32 kDevice[kVddCount] = {kDevAvtMpu, kDevAvtDsp, kDevAvtCore};
constexpr UINT32 kPlaceholder = 0xFFFFFFFFu;

// One operating point's calibration. The v fields are named after the bits they fill in
// AV_CALIBRATION, so v20_23 goes to bits 20-23. sensorClock holds kPlaceholder in the table and
// gets its value in adapt_volt_start.
struct AdaptVoltCalibration {
    UINT32 domain, sensorClock;
    UINT32 v8_15, v0_7, v20_23, v16_19;
};
static_assert(sizeof(AdaptVoltCalibration) == 24);

AdaptVoltCalibration g_calibration[kVddCount][4];
bool g_calibrationLoaded = false;
// Module base addresses, zero until AdaptVoltInit has run for the domain. The functions that touch
// registers from outside test for zero first, since reg() itself checks nothing.
UINT32 g_regs[kVddCount];
// Software's record of configuration bit 11. It can be read while the module's clocks are off.
UINT32 g_enabled[kVddCount];
// One value for all domains, read at the start of a module: a change reaches a running module at
// its next start.
UINT32 g_sensorClock;

// Limit values (bits 0-7 of the limit configuration) by domain and point.
constexpr UINT32 kLimit[kVddCount][4] = {{0xF4, 0xF9, 0xFA, 0xFA}, {0xF4, 0xF4, 0xF9, 0}, {0xF4, 0xF9, 0, 0}};

// opp is unsigned, so an error value such as 0xFFFFFFFF fails the range test too.
bool slot_exists(UINT32 d, UINT32 opp) { return (d == kVddMpu && opp <= 3) || (d < kVddCount && opp <= 2); }

// Fills the table for all domains at once. The calibration records are three bytes long and
// straddle the 32-bit fuse words, so the words are first laid out as a byte stream, lowest byte
// first, and then cut into records.
void load_calibration() {
    UINT32 ctrl = OALPAtoUA(0x4A002000);
    struct Fuses {
        UINT32 first, words, values;
        UINT32 ignored[3];
    };
    // First fuse offset, words to read, records to keep. MPU uses all 12 bytes for four records;
    // MVX keeps 9 of its 12 and CORE 6 of its 8.
    const Fuses fuses[kVddCount] = {{0x240, 3, 4, {0x24C, 0x250, 0x2D8}},
                                    {0x22C, 3, 3, {0x238, 0x23C, 0x2DC}},
                                    {0x254, 2, 2, {0x25C, 0, 0}}};
    for (UINT32 d = 0; d < kVddCount; ++d) {
        uint8_t bytes[12] = {};
        for (UINT32 w = 0; w < fuses[d].words; ++w) {
            UINT32 v = INREG32(ctrl + fuses[d].first + 4 * w);
            for (int b = 0; b < 4; ++b) bytes[4 * w + b] = uint8_t(v >> (8 * b));
        }
        // These words are read and their values dropped; a zero offset marks an unused place.
        for (UINT32 off : fuses[d].ignored)
            if (off) (void)INREG32(ctrl + off);
        for (UINT32 i = 0; i < fuses[d].values; ++i) {
            UINT32 v = bytes[3 * i] | UINT32(bytes[3 * i + 1]) << 8 | UINT32(bytes[3 * i + 2]) << 16;
            // Bytes 34 12 A5 (hex) give v = 0xA51234: v8_15 = 0x12, v0_7 = 0x34, v20_23 = 0xA,
            // v16_19 = 5. adapt_volt_start packs them back into the same 24 bits.
            g_calibration[d][i] = {d, kPlaceholder, (v >> 8) & 0xFF, v & 0xFF, (v >> 20) & 0xF, (v >> 16) & 0xF};
        }
    }
    g_calibrationLoaded = true;
}

UINT32 reg(UINT32 d, UINT32 off) { return g_regs[d] + off; }
// Read, modify and write without a lock; the module's base must be known.
void set_bits(UINT32 d, UINT32 off, UINT32 m) { OUTREG32(reg(d, off), INREG32(reg(d, off)) | m); }
void clr_bits(UINT32 d, UINT32 off, UINT32 m) { OUTREG32(reg(d, off), INREG32(reg(d, off)) & ~m); }

// The caller has checked the domain and its base address. Everything is configured first, then the
// voltage processor is enabled, and bit 11 of the module comes last, so that the module does not
// start on a half-written configuration.
BOOL adapt_volt_start(UINT32 d) {
    // 1. The clocks stay on while adaptive voltage runs.
    PrcmDeviceEnableClocks(kDevice[d], TRUE);
    // 2.-3.
    UINT32 opp = OppGetCurrent(d);
    if (!slot_exists(d, opp)) return FALSE;
    // A copy, so the table keeps its placeholder and the sensor clock is taken afresh at each
    // start.
    AdaptVoltCalibration slot = g_calibration[d][opp];
    slot.sensorClock = g_sensorClock;
    // 4.
    UINT32 cfg = reg(d, AV_CONFIG);
    // The sensor clock is a 10-bit field at bits 12-21: 0x64 is written as 0x64000.
    OUTREG32(cfg, (INREG32(cfg) & ~(0x3FFu << 12)) | (slot.sensorClock & 0x3FF) << 12);
    OUTREG32(reg(d, AV_CALIBRATION), slot.v8_15 << 8 | slot.v0_7 | slot.v20_23 << 20 | slot.v16_19 << 16);
    // 5.
    OUTREG32(cfg, ((INREG32(cfg) | 3u | 1u << 10) & 0x003FFFFFu));
    // 6. Weights.
    UINT32 w = d == kVddMpu ? 3 : 1;
    // Two 2-bit weights with the same value: 0xF for the MPU, 0x5 for the other two.
    OUTREG32(reg(d, AV_WEIGHTS), (INREG32(reg(d, AV_WEIGHTS)) & ~0xFu) | w | w << 2);
    // 7.
    OUTREG32(cfg, (INREG32(cfg) & ~(1u << 8)) | 1u << 9);
    // 8.-9. The limit configuration.
    UINT32 lim = reg(d, AV_LIMITS);
    // Replaces bits 0-18 and 23 and sets bit 26. For the MPU at point 1 the new bits are
    // 0x040402F9.
    OUTREG32(lim, (INREG32(lim) & 0xFF780000u) | 4u << 16 | 2u << 8 | kLimit[d][opp] | 1u << 26);
    // Bit 23 is pulsed: set in one write, cleared in the next, which also sets bit 22. Merging the
    // two writes would lose the pulse.
    OUTREG32(lim, INREG32(lim) | 1u << 23);
    OUTREG32(lim, (INREG32(lim) | 1u << 22) & ~(1u << 23));
    // 10. The voltage processor's limits around the present voltage.
    UINT32 c = PrcmVpVoltage(d);
    static const char16_t* const kNames[kVddCount] = {u"MPU_V= 0x%x", u"MVX_V= 0x%x", u"CORE_V= 0x%x"};
    OALMSG(ZONE_INFO, (kNames[d], c));
    UINT32 vpLimits = PrcmVpBase(d) + 0x08;
    // The top byte is the present voltage code, the next one code less, the low half all ones:
    // 0x39 gives 0x3938FFFF.
    PrcmWrite(kPrcmGroupPrm, vpLimits, (c & 0xFF) << 24 | ((c - 1) & 0xFF) << 16 | 0xFFFF);
    // 11.
    PrcmVpEnable(d, TRUE);
    AdaptVolt_Enable(d, TRUE);
    return TRUE;
}

// Undoes adapt_volt_start. The module's registers are all written before its clocks are released,
// and the voltage processor goes off last.
void adapt_volt_stop(UINT32 d) {
    AdaptVoltStopSequence(d, TRUE);
    clr_bits(d, AV_CONFIG, 1u << 9);
    AdaptVolt_Enable(d, FALSE);
    PrcmDeviceEnableClocks(kDevice[d], FALSE);
    PrcmVpEnable(d, FALSE);
}

} // namespace

UINT32 AdaptVoltDevice(UINT32 vdd) { return vdd < kVddCount ? kDevice[vdd] : 0xFFFFFFFFu; }
void AdaptVoltSetSensorClock(UINT32 value) { g_sensorClock = value; }

// Records the base and marks the module as off without touching its registers. The first valid
// call also loads the calibration of all domains.
void AdaptVoltInit(UINT32 vdd, UINT32 regs) {
    if (vdd >= kVddCount) return;
    g_regs[vdd] = regs;
    g_enabled[vdd] = 0;
    if (!g_calibrationLoaded) load_calibration();
}

UINT32 AdaptVolt_Enabled(UINT32 vdd) {
    UINT32 v = vdd < kVddCount ? g_enabled[vdd] : 0;
    OALMSG(ZONE_FUNCTION, (u"AdaptVolt_Enabled[%d] = %d", vdd, v));
    return v;
}

// The flag changes only together with the register bit, so an unknown or uninitialised domain
// stays at 0. The module's clocks must be on here; the callers in this file see to that.
void AdaptVolt_Enable(UINT32 vdd, BOOL enable) {
    OALLog(u"AdaptVolt_Enable[%d] - %d\r\n", vdd, enable);
    if (vdd >= kVddCount || !g_regs[vdd]) return;
    if (enable) set_bits(vdd, AV_CONFIG, 1u << 11);
    else clr_bits(vdd, AV_CONFIG, 1u << 11);
    g_enabled[vdd] = enable ? 1 : 0;
}

void AdaptVoltSetBit9(UINT32 vdd, BOOL on) {
    if (vdd >= kVddCount || !g_regs[vdd]) return;
    if (on) set_bits(vdd, AV_CONFIG, 1u << 9);
    else clr_bits(vdd, AV_CONFIG, 1u << 9);
}

// flag chooses whether bit 0 of the event enable register is set or cleared; the rest of the
// sequence is the same for both. Limit bits 22 and 23, set up by adapt_volt_start, are cleared
// before the wait.
void AdaptVoltStopSequence(UINT32 d, BOOL flag) {
    if (d >= kVddCount || !g_regs[d]) return;
    if (flag) set_bits(d, AV_EVENT_ENABLE, 1);
    else clr_bits(d, AV_EVENT_ENABLE, 1);
    clr_bits(d, AV_LIMITS, 3u << 22);
    clr_bits(d, AV_EVENT_DISABLE, 7);
    clr_bits(d, AV_EVENT_STATUS, 7);
    // The module may not report: about 1 ms at most.
    UINT32 status = reg(d, AV_EVENT_STATUS);
    // The result is not looked at: after a timeout the sequence goes on as after a report.
    PrcmWait(kStopTicks, [status] { return (INREG32(status) & 1) != 0; });
    clr_bits(d, AV_EVENT_DISABLE, 1);
    clr_bits(d, AV_EVENT_STATUS, 1);
}

// ---- I/O-control handlers -------------------------------------------------------------

BOOL OALIoCtlAdaptVoltControl(UINT32, void* in, UINT32 inSize, void*, UINT32, UINT32*) {
    OALMSG(ZONE_IOCTL | ZONE_FUNCTION, (u"+OALIoCtlAdaptVoltControl\r\n"));
    BOOL rc = FALSE;
    UINT32 w[2];
    // Two words: the domain, then nonzero to start or zero to stop. A longer buffer is accepted; a
    // shorter one fails without setting a last error.
    if (in && inSize >= 8) {
        __builtin_memcpy(w, in, 8);
        if (w[0] >= kVddCount) {
            SetLastError(87);
        } else if (!g_regs[w[0]]) {
            // before post-initialisation: no module to drive
        } else if (w[1]) {
            rc = adapt_volt_start(w[0]);
        } else {
            adapt_volt_stop(w[0]);
            rc = TRUE;
        }
    }
    OALMSG(ZONE_INTR | ZONE_FUNCTION, (u"-OALIoCtlAdaptVoltControl(rc = %d)\r\n", rc));
    return rc;
}

BOOL OALIoCtlAdaptVoltGetStatus(UINT32, void* in, UINT32 inSize, void* out, UINT32 outSize, UINT32*) {
    OALMSG(ZONE_IOCTL | ZONE_FUNCTION, (u"+OALIoCtlAdaptVoltGetStatus\r\n"));
    BOOL rc = FALSE;
    if (in && inSize >= 4 && out && outSize >= 4) {
        UINT32 d;
        __builtin_memcpy(&d, in, 4);
        if (d >= kVddCount) {
            SetLastError(87);
        } else {
            // Answers from the software flag, so a domain that was never initialised reports 0 and
            // the call still succeeds.
            UINT32 v = AdaptVolt_Enabled(d);
            __builtin_memcpy(out, &v, 4);
            rc = TRUE;
        }
    }
    OALMSG(ZONE_INTR | ZONE_FUNCTION, (u"-OALIoCtlAdaptVoltGetStatus(rc = %d)\r\n", rc));
    return rc;
}

BOOL OALIoCtlUpdateRetentionVoltages(UINT32, void* in, UINT32 inSize, void*, UINT32, UINT32*) {
    OALMSG(ZONE_IOCTL | ZONE_FUNCTION, (u"+OALIoCtlUpdateRetentionVoltages\r\n"));
    BOOL rc = FALSE;
    UINT32 d = 0;
    if (in && inSize >= 4) __builtin_memcpy(&d, in, 4);
    if (!in || inSize < 4) {
        // nothing to update
    } else if (d >= kVddCount) {
        SetLastError(87);
    } else {
        // 1.
        UINT32 c = PrcmVpVoltage(d);
        OALLog(u"....Voltage: 0x%x\r\n", c);
        // 2.
        bool stopped = AdaptVolt_Enabled(d) != 0;
        // Only bit 11 is toggled, so the configuration from adapt_volt_start is kept. The clocks
        // are held just around the register access, in balanced pairs. The old state must be saved
        // first, because AdaptVolt_Enable clears the flag it comes from.
        if (stopped) {
            PrcmDeviceEnableClocks(kDevice[d], TRUE);
            AdaptVolt_Enable(d, FALSE);
            PrcmDeviceEnableClocks(kDevice[d], FALSE);
        }
        // 3.
        PrcmVpLoadVoltage(d, c);
        // 4.
        if (stopped) {
            PrcmDeviceEnableClocks(kDevice[d], TRUE);
            AdaptVolt_Enable(d, TRUE);
            PrcmDeviceEnableClocks(kDevice[d], FALSE);
        } else {
            // With no module running, nothing needs the voltage processor after the load.
            PrcmVpEnable(d, FALSE);
        }
        rc = TRUE;
    }
    OALMSG(ZONE_INTR | ZONE_FUNCTION, (u"-OALIoCtlUpdateRetentionVoltages(rc = %d)\r\n", rc));
    return rc;
}

} // namespace oal
