// What the modules of the power, reset and clock manager share: register
// groups, the seven locks, the time base of its waits, and the operations
// one module calls in another.
#pragma once
#include "../src/oal_internal.h"

namespace oal {

constexpr UINT32 kPrcmGroupPrm = 0x1F34, kPrcmGroupCm1 = 0xF34, kPrcmGroupCm2 = 0x1F48;
constexpr UINT32 kPrcmDeviceCount = 95, kPrcmDeviceSlots = 128, kPrcmClockDomains = 22;
constexpr UINT32 kPrcmClockNodes = 153, kPrcmPowerDomains = 16;

// Virtual addresses of PRM, CM1, CM2 and SCRM (set by PrcmInit).
extern UINT32 g_prcmPrm, g_prcmCm1, g_prcmCm2, g_prcmScrm;
// The block of a register group id, or 0 (traced in the Error zone).
UINT32 PrcmGetRegisterGroup(UINT32 id);
// SCRM's blocks take part in no device record: an id of the clock tree's
// own for its fields.
constexpr UINT32 kPrcmGroupScrm = 0x5C12;
inline UINT32 PrcmBlock(UINT32 group) { return group == kPrcmGroupScrm ? g_prcmScrm : PrcmGetRegisterGroup(group); }
// Register access by group and offset; an unknown group is skipped.
inline UINT32 PrcmRead(UINT32 group, UINT32 off) {
    UINT32 b = PrcmBlock(group);
    return b ? INREG32(b + off) : 0;
}
inline void PrcmWrite(UINT32 group, UINT32 off, UINT32 v) {
    if (UINT32 b = PrcmBlock(group)) OUTREG32(b + off, v);
}

// Locks 0 devices, 1 clock domains and the clock tree, 2 power domains,
// 6 DPLLs; no-ops until PrcmPostInit turns them on.
void PrcmLock(UINT32 n);
void PrcmUnlock(UINT32 n);
void PrcmLocksCreate();

// The 32,768 Hz counter (GPT1), mapped on first use.
UINT32 PrcmTimerCount();
// Polls until done() holds or `ticks` of the 32 kHz counter pass; false
// on time-out.
template <class F> bool PrcmWait(UINT32 ticks, F done) {
    UINT32 t0 = PrcmTimerCount();
    // A counter that does not run (before the tick timer is started)
    // still ends the wait.
    for (UINT32 polls = 0; !done(); ++polls) {
        if (PrcmTimerCount() - t0 >= ticks || polls >= 8192) return false;
        OALPollPause();
    }
    return true;
}

void OALBusyWait(UINT32 count);

// Device management (device.cpp).
BOOL PrcmDeviceEnableClocks(UINT32 devId, BOOL bEnable);
BOOL PrcmDeviceGetContextState(UINT32 devId, BOOL bSet);
BOOL PrcmDeviceGetEnabledState(UINT32 devId, BOOL* enabled, UINT32* optClocks, UINT32* optMask, int32_t* refCount);
void PrcmDeviceInitialize();
void PrcmDeviceDumpSnapshot();
void PrcmDeviceDumpPrint();
// Clock-domain records: the state register (0 when none) and the state
// found at start-up.
UINT32 PrcmClockDomainStateRegister(UINT32 domain);
void PrcmClockDomainRecordState(UINT32 domain, UINT32 state);
int32_t PrcmClockDomainRefCount(UINT32 domain);

// Clock tree, DPLLs and power domains (clock.cpp).
BOOL PrcmClockSetTransitionStateInternal(UINT32 domain, UINT32 state);
BOOL ClockUpdateParentClock(UINT32 node, BOOL bEnable);
BOOL PrcmClockSetParent(UINT32 node, UINT32 parent);
BOOL PrcmClockSetDivisor(UINT32 node, UINT32 parent, UINT32 divisor);
BOOL PrcmClockGetParentClockRefcount(UINT32 node, int32_t* count);
BOOL PrcmClockGetParentClockInfo(UINT32 node, UINT32* info);
struct PrcmDpllStateInfo {
    UINT32 size, dpllId, mask;
    UINT32 bit10, bits3_4, bit8, enableMode, autoIdle, bits5_7, bit12, bit14;
};
static_assert(sizeof(PrcmDpllStateInfo) == 44);
BOOL PrcmClockSetDpllState(const PrcmDpllStateInfo* info);
BOOL PrcmClockSetDpllFrequency(UINT32 dpll, float mhz, UINT32 m, UINT32 n, const UINT32 post[6], UINT32 extra);
BOOL PrcmDomainSetPowerState(UINT32 domain, UINT32 power, UINT32 logic);
BOOL PrcmDomainSetMemoryState(UINT32 domain, UINT32 memory, UINT32 mask);
BOOL ClockInitialize();
// The value of a divider node (0 for other nodes).
UINT32 PrcmClockDivisor(UINT32 node);
BOOL DomainInitialize();

BOOL PrcmDeviceSetOptionalClocks(UINT32 devId, UINT32 ffOptClks, UINT32 ffOptMask);

// Device ids used across the manager's modules.
constexpr UINT32 kDevWdTimer2 = 1, kDevAvtMpu = 26, kDevAvtDsp = 27, kDevAvtCore = 28, kDevC2c = 40,
                 kDevC2cFw = 41, kDevSpinlock = 43, kDevMailbox = 44, kDevHsmmc1 = 55, kDevHsmmc2 = 56,
                 kDevP1500 = 61, kDevGpTimer2 = 66, kDevGpio2 = 71;

// The context flags word (pad changes set 0x100; the suspend code reads
// and clears its bits).
extern UINT32 g_oalContextSaveMask;
constexpr UINT32 kContextPads = 0x100;

// Voltage domains (VoltageDomainIndex) and their voltage processors in PRM.
constexpr UINT32 kVddMpu = 0, kVddMvx = 1, kVddCore = 2, kVddCount = 3;
UINT32 PrcmVpBase(UINT32 vdd);  // PRM offset of the domain's voltage processor
// The current voltage code of the domain's voltage processor.
UINT32 PrcmVpVoltage(UINT32 vdd);
void PrcmVpEnable(UINT32 vdd, BOOL on);
// Loads `code` as the initial voltage, pulses the load and waits for the
// voltage-change-done flag (at most 99 ticks of the 32 kHz counter); the
// processor is left enabled.
void PrcmVpLoadVoltage(UINT32 vdd, UINT32 code);

// Operating points (opp.cpp): the current point of a voltage domain
// (0xFFFFFFFF for any other index) and its setter.
UINT32 OppGetCurrent(UINT32 vdd);
void OppSetCurrent(UINT32 vdd, UINT32 opp);
BOOL OppSetDomainLevels(const UINT32* domains, const UINT32* opps, UINT32 count);
// Adjusts the operating-point table to the chip's identification code.
void OppAdjustForSilicon();

// Adaptive voltage (adaptvolt.cpp).
void AdaptVoltSetSensorClock(UINT32 value);
void AdaptVoltInit(UINT32 vdd, UINT32 regs);
UINT32 AdaptVolt_Enabled(UINT32 vdd);
void AdaptVolt_Enable(UINT32 vdd, BOOL enable);
void AdaptVoltStopSequence(UINT32 vdd, BOOL flag);
// The module's configuration bit 9 (set or cleared around a change).
void AdaptVoltSetBit9(UINT32 vdd, BOOL on);
UINT32 AdaptVoltDevice(UINT32 vdd);

// Initialisation (prcm.cpp): the pad blocks mapped by OALPowerInit (0 for
// other groups), the interconnect error check that suspend runs, the
// status clear, and the entries of the processor low-power code's copy in
// RAM (0 resume, 1 CPU low power, 2 the status clear before sleeping,
// 3 the second core's entry, 4 the core hold).
UINT32 PrcmPadBlock(UINT32 group);
void PrcmInterconnectErrorCheck();
void PrcmStatusClear(BOOL beforeSleep);
UINT32 PrcmLowPowerEntry(UINT32 which);

// System power states and suspend (suspend.cpp), called by OEMPowerOFF.
void PrcmSuspend();
void PrcmGpio2ResetWait();

// The kernel I2C master (i2c.cpp).
void OALI2CInit(UINT32 devId, UINT32 regsPa);
void OALI2CPostInit();

} // namespace oal
