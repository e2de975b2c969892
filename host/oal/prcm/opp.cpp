// Operating points of the three voltage domains (MPU, MVX, CORE): the
// records, the engine that moves a domain from one point to another (voltage
// first when raising, clocks first when lowering, adaptive voltage paused
// around the change), the voltage processors it drives, and the two
// I/O-control handlers.
#include "prcm_internal.h"

namespace oal {

namespace {

constexpr UINT32 P = kPrcmGroupPrm;
constexpr auto rd = PrcmRead;
constexpr auto wr = PrcmWrite;

// ---- voltage processors -------------------------------------------------------------

constexpr UINT32 kVpOffset[kVddCount] = {0x1B58, 0x1B70, 0x1B40};
// Voltage-change-done flags (write 1 to clear): status word and bit.
constexpr UINT32 kDoneWord[kVddCount] = {0x14, 0x10, 0x10};
constexpr UINT32 kDoneBit[kVddCount] = {0x20, 0x20000000, 0x200000};
constexpr UINT32 kVpEnable = 1, kVpLoad = 6, kVpDoneTicks = 99;
constexpr UINT32 VP_CONFIG = 0x00, VP_VOLTAGE = 0x0C;

} // namespace

// The result is an offset inside the PRM group, to be passed to PrcmRead or PrcmWrite with that
// group, not a mapped address.
UINT32 PrcmVpBase(UINT32 vdd) { return vdd < kVddCount ? kVpOffset[vdd] : 0; }
UINT32 PrcmVpVoltage(UINT32 vdd) { return vdd < kVddCount ? rd(P, kVpOffset[vdd] + VP_VOLTAGE) & 0xFF : 0; }
void PrcmVpEnable(UINT32 vdd, BOOL on) {
    if (vdd >= kVddCount) return;
    UINT32 cfg = kVpOffset[vdd] + VP_CONFIG, v = rd(P, cfg);
    wr(P, cfg, on ? v | kVpEnable : v & ~kVpEnable);
}

// Loads a new voltage code and waits, for a bounded time, for the change to be reported. The
// processor is left enabled; voltage_step turns it off again afterwards.
void PrcmVpLoadVoltage(UINT32 vdd, UINT32 code) {
    if (vdd >= kVddCount) return;
    UINT32 cfg = kVpOffset[vdd] + VP_CONFIG;
    PrcmVpEnable(vdd, FALSE);
    // The code sits in bits 8-15 and the other fields are kept: with code 0x28, 0x000C3708 becomes
    // 0x000C2808.
    wr(P, cfg, (rd(P, cfg) & ~0xFF00u) | (code & 0xFF) << 8);
    // A flag left from an earlier change must go before the load is triggered, or the wait below
    // would end at once.
    wr(P, kDoneWord[vdd], kDoneBit[vdd]);
    PrcmVpEnable(vdd, TRUE);
    // The load is a pulse: bits 1 and 2 are set here and cleared by the next write.
    wr(P, cfg, rd(P, cfg) | kVpLoad);
    wr(P, cfg, rd(P, cfg) & ~kVpLoad);
    // A processor that never reports is not waited for longer (about 3 ms).
    UINT32 word = kDoneWord[vdd], bit = kDoneBit[vdd];
    PrcmWait(kVpDoneTicks, [word, bit] { return (rd(P, word) & bit) != 0; });
}

namespace {

// ---- the operating points -------------------------------------------------------------

struct OppDpllSetting {
    UINT32 dpllId;
    float mhz;
    UINT32 m, n;
    UINT32 post[6];
    UINT32 extra;
};
static_assert(sizeof(OppDpllSetting) == 44);

struct OppSetting {
    UINT32 domain;
    UINT32 reserved82;
    UINT32 reserved[4];
    UINT32 voltDomain;
    UINT32 voltage;
    UINT32 voltageCopy;
    UINT32 dpllCount;
    UINT32 bias;
    OppDpllSetting dpll[2];
};

// The domain and the voltage each fill two fields. A row with two DPLLs must pass n = 2, since
// dpll_step ignores settings beyond that count.
constexpr OppSetting opp(UINT32 d, UINT32 v, UINT32 bias, OppDpllSetting a, OppDpllSetting b = {}, UINT32 n = 1) {
    return OppSetting{d, 0x82, {0, 0, 0, 0}, d, v, v, n, bias, {a, b}};
}

// The row index is the point number. Rows must stay in rising order of voltage and speed, because
// OppSetDomainLevels compares indexes to tell raising from lowering.
OppSetting g_oppMpu[4] = {
    opp(kVddMpu, 0x20, 0, {0, 300.0f, 125, 7, {2, 1, 1, 1, 1, 1}, 0}),
    opp(kVddMpu, 0x28, 0, {0, 600.0f, 125, 3, {1, 1, 1, 1, 1, 1}, 0}),
    opp(kVddMpu, 0x32, 0, {0, 800.0f, 125, 2, {1, 1, 1, 1, 1, 1}, 0}),
    opp(kVddMpu, 0x37, 1, {0, 1008.0f, 105, 1, {1, 1, 1, 1, 1, 1}, 0}),
};
// Points 0 and 1 run DPLL 1 with the same m and n; halving the dividers 8 and 14 to 4 and 7 goes
// with the step from 233 to 466.
OppSetting g_oppMvx[3] = {
    opp(kVddMvx, 0x14, 0, {1, 233.0f, 97, 3, {1, 1, 8, 14, 1, 1}, 0}, {2, 98.3f, 64, 24, {1, 99, 1, 1, 1, 1}, 1}, 2),
    opp(kVddMvx, 0x21, 0, {1, 466.0f, 97, 3, {1, 1, 4, 7, 1, 1}, 0}, {2, 196.0f, 64, 24, {1, 99, 1, 1, 1, 1}, 0}, 2),
    opp(kVddMvx, 0x2F, 0, {1, 498.0f, 207, 15, {1, 1, 2, 3, 1, 1}, 0}, {2, 196.0f, 64, 24, {1, 99, 1, 1, 1, 1}, 0},
        2),
};
// Not constant: OppAdjustForSilicon may change a divider of point 1.
OppSetting g_oppCore[2] = {
    opp(kVddCore, 0x15, 0, {3, 100.0f, 125, 2, {1, 8, 8, 8, 8, 12}, 0}),
    opp(kVddCore, 0x22, 0, {3, 200.0f, 125, 2, {1, 5, 8, 4, 5, 6}, 0}),
};

OppSetting* const g_oppTable[kVddCount] = {g_oppMpu, g_oppMvx, g_oppCore};
// Must match the lengths of the tables above, as it is the only bound on a requested point.
constexpr UINT32 kOppCount[kVddCount] = {4, 3, 2};
// Voltage-processor gains (bits 16-23, 24-31) per domain and point.
constexpr UINT32 kGains[kVddCount][4][2] = {
    {{0x0C, 0}, {0x16, 0}, {0x23, 0}, {0x27, 0}},
    {{0x0C, 0}, {0x16, 0}, {0x23, 0}, {0, 0}},
    {{0x0C, 0}, {0x16, 0}, {0, 0}, {0, 0}},
};
// Bias control (CORE has none).
constexpr UINT32 kBiasOffset[kVddCount] = {0x1BD0, 0x1BD8, 0};

// Before the first request: MPU 1, and MVX and CORE outside their ranges, so
// that their first valid request is always applied.
UINT32 g_oppCurrent[kVddCount] = {1, 3, 2};
bool g_oppAdjusted = false;

// Requests name domains by these codes, not by table index. An unknown code gives kVddCount, which
// the caller skips.
UINT32 vdd_of_code(UINT32 code) {
    switch (code) {
    case 0: return kVddCore;
    case 16: return kVddMpu;
    case 24: return kVddMvx;
    }
    return kVddCount;
}

// The processor is switched off again after the load, so it stays off until adapt_volt_around
// resumes it, if adaptive voltage was running.
void voltage_step(UINT32 vdd, UINT32 code) {
    OALMSG(ZONE_INFO, (u"Cur Vdd[%d]=0x%02X will be set to 0x%02X", vdd, PrcmVpVoltage(vdd), code));
    PrcmVpLoadVoltage(vdd, code);
    PrcmVpEnable(vdd, FALSE);
}

void dpll_step(const OppSetting& s) {
    for (UINT32 i = 0; i < s.dpllCount && i < 2; ++i) {
        const OppDpllSetting& d = s.dpll[i];
        PrcmClockSetDpllFrequency(d.dpllId, d.mhz, d.m, d.n, d.post, d.extra);
    }
}

// Pauses (on = FALSE) or resumes the domain's adaptive voltage around a
// change.
void adapt_volt_around(UINT32 vdd, BOOL on) {
    UINT32 dev = AdaptVoltDevice(vdd);
    if (on) PrcmVpEnable(vdd, TRUE);
    // The device's clocks are held on for the whole sequence and released at the end. In both
    // directions the voltage processor is switched before AdaptVolt_Enable is called.
    PrcmDeviceEnableClocks(dev, TRUE);
    if (!on) PrcmVpEnable(vdd, FALSE);
    AdaptVolt_Enable(vdd, on);
    AdaptVoltStopSequence(vdd, TRUE);
    AdaptVoltSetBit9(vdd, on);
    PrcmDeviceEnableClocks(dev, FALSE);
}

} // namespace

UINT32 OppGetCurrent(UINT32 vdd) { return vdd < kVddCount ? g_oppCurrent[vdd] : 0xFFFFFFFFu; }
// Changes the record only, not the hardware; the next request is compared with this value.
void OppSetCurrent(UINT32 vdd, UINT32 opp) {
    if (vdd < kVddCount) g_oppCurrent[vdd] = opp;
}

// Entries are applied in order, so a domain named twice ends at its last valid point. Invalid or
// unchanged entries are skipped and the result is still TRUE.
BOOL OppSetDomainLevels(const UINT32* domains, const UINT32* opps, UINT32 count) {
    for (UINT32 i = 0; i < count; ++i) {
        // 1.
        UINT32 vdd = vdd_of_code(domains[i]), target = opps[i];
        // The domain test comes first because the other two index tables with it.
        if (vdd >= kVddCount || target >= kOppCount[vdd] || target == g_oppCurrent[vdd]) continue;
        // 2.
        bool paused = AdaptVolt_Enabled(vdd) != 0;
        if (paused) adapt_volt_around(vdd, FALSE);
        // 3.
        const OppSetting& s = g_oppTable[vdd][target];
        // MPU going from 1 to 3 gets code 0x37 before its 1008 MHz clock. The starting values 3
        // and 2 send the first MVX or CORE request down the lowering path; PrcmInit has by then
        // written those domains' highest codes, 0x2F and 0x22.
        if (target > g_oppCurrent[vdd]) {
            voltage_step(s.voltDomain, s.voltage);
            dpll_step(s);
        } else {
            dpll_step(s);
            voltage_step(s.voltDomain, s.voltage);
        }
        // 4.
        if (UINT32 bias = kBiasOffset[vdd]) {
            UINT32 v = rd(P, bias);
            // Setting turns on bits 0 and 2, but clearing drops bit 0 alone: 0x205 becomes 0x204.
            wr(P, bias, s.bias == 1 ? v | 5u : v & ~1u);
        }
        // 5.
        UINT32 cfg = PrcmVpBase(vdd);
        // The low half holds the voltage code just loaded and must survive. For MPU point 3,
        // 0x000C3708 becomes 0x00273708. This precedes the resume, so adaptive voltage restarts
        // with the new gains.
        wr(P, cfg, (rd(P, cfg) & 0xFFFF) | kGains[vdd][target][0] << 16 | kGains[vdd][target][1] << 24);
        // 6.
        g_oppCurrent[vdd] = target;
        // 7.
        if (paused) adapt_volt_around(vdd, TRUE);
    }
    return TRUE;
}

// Only the table is edited, so the doubled divider (1 to 2) takes effect when CORE is next moved
// to point 1.
void OppAdjustForSilicon() {
    // Once: a second post-initialisation must not halve the clock again.
    if (g_oppAdjusted) return;
    g_oppAdjusted = true;
    UINT32 id = INREG32(OALPAtoUA(0x4A002000) + 0x204);
    if (id <= 0x3B95C02Eu) g_oppCore[1].dpll[0].post[0] *= 2;
}

// ---- I/O-control handlers -------------------------------------------------------------

namespace {
// domain[i] pairs with opp[i]; the first word is not read here.
struct OppRequestIoctlData_t {
    UINT32 reserved;
    UINT32 count;
    UINT32 domain[8];
    UINT32 opp[8];
};
static_assert(sizeof(OppRequestIoctlData_t) == 72);
} // namespace

BOOL OALIoCtlOppRequest(UINT32, void* in, UINT32 inSize, void*, UINT32, UINT32*) {
    OALMSG(ZONE_INTR | ZONE_FUNCTION, (u"+OALIoCtlOppRequest\r\n"));
    BOOL rc = FALSE;
    OppRequestIoctlData_t req;
    if (in && inSize == sizeof req) {
        __builtin_memcpy(&req, in, sizeof req);
        // Eight is the length of both arrays. A count of 0 succeeds without changing anything.
        if (req.count <= 8) rc = OppSetDomainLevels(req.domain, req.opp, req.count);
    }
    OALMSG(ZONE_INTR | ZONE_FUNCTION, (u"-OALIoCtlOppRequest(rc = %d)\r\n", rc));
    return rc;
}

// Takes a domain index, not a request code. An index out of range still returns TRUE, with
// 0xFFFFFFFF as the point.
BOOL OALIoCtlOppCurrent(UINT32, void* in, UINT32 inSize, void* out, UINT32 outSize, UINT32*) {
    OALMSG(ZONE_INTR | ZONE_FUNCTION, (u"+OALIoCtlOppCurrent\r\n"));
    BOOL rc = FALSE;
    if (in && inSize == 4 && out && outSize == 4) {
        UINT32 vdd;
        __builtin_memcpy(&vdd, in, 4);
        UINT32 cur = OppGetCurrent(vdd);
        __builtin_memcpy(out, &cur, 4);
        rc = TRUE;
    }
    OALMSG(ZONE_INTR | ZONE_FUNCTION, (u"-OALIoCtlOppCurrent(rc = %d)\r\n", rc));
    return rc;
}

} // namespace oal
