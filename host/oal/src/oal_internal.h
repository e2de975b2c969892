// What the modules of the kernel adaptation layer share: the kernel's
// records, register access through the kernel's accessor, trace zones, and
// the layer's functions that other modules call.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "wince/oal_records.h"

typedef int BOOL;
typedef uint32_t DWORD;
typedef uint32_t UINT32;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

namespace oal {

extern KernelGlobals* g_kernel;
extern OemGlobals g_oemGlobals;

extern BoardConstants g_oalBoard;

// Debug zones of the layer's zone record "OAL".
extern ZoneRecord g_oalZones;
enum : uint32_t {
    ZONE_ERROR = 1u << 0, ZONE_WARN = 1u << 1, ZONE_FUNCTION = 1u << 2, ZONE_INFO = 1u << 3, ZONE_ARGS = 1u << 4,
    ZONE_CACHE = 1u << 5, ZONE_RTC = 1u << 6, ZONE_POWER = 1u << 7, ZONE_PCI = 1u << 8, ZONE_MEMORY = 1u << 9,
    ZONE_IO = 1u << 10, ZONE_TIMER = 1u << 11, ZONE_IOCTL = 1u << 12, ZONE_FLASH = 1u << 13,
    ZONE_INTR = 1u << 14, ZONE_VERBOSE = 1u << 15
};
inline bool zones_on(uint32_t z) { return (g_oalZones.mask & z) == z; }
void OALLog(const char16_t* fmt, ...);
#define OALMSG(zones, args) (::oal::zones_on(zones) ? (::oal::OALLog args, 1) : 0)

// Registers, by the virtual address the layer holds.
inline uint32_t INREG32(uint32_t va) { return g_kernel->reg_read(va, 4); }
inline void OUTREG32(uint32_t va, uint32_t v) { g_kernel->reg_write(va, 4, v); }
inline uint16_t INREG16(uint32_t va) { return uint16_t(g_kernel->reg_read(va, 2)); }
inline void OUTREG16(uint32_t va, uint16_t v) { g_kernel->reg_write(va, 2, v); }
inline uint8_t INREG8(uint32_t va) { return uint8_t(g_kernel->reg_read(va, 1)); }
inline void OUTREG8(uint32_t va, uint8_t v) { g_kernel->reg_write(va, 1, v); }
inline void SETREG32(uint32_t va, uint32_t m) { OUTREG32(va, INREG32(va) | m); }
inline void CLRREG32(uint32_t va, uint32_t m) { OUTREG32(va, INREG32(va) & ~m); }
// Maps a physical block once (uncached).
inline uint32_t OALPAtoUA(uint32_t pa) { return g_kernel->phys_to_virt(pa, FALSE); }
inline uint32_t OALPAtoCA(uint32_t pa) { return g_kernel->phys_to_virt(pa, TRUE); }
inline void SetLastError(uint32_t e) { g_kernel->set_last_error(e); }
inline uint32_t GetLastError() { return g_kernel->get_last_error(); }
inline const CpuOps& cpu() { return *g_kernel->cpu; }
// The body of every register poll: lets board time move on.
inline void OALPollPause() { g_kernel->poll_pause(); }
inline uint32_t INTERRUPTS_DISABLE() { return g_kernel->intr_disable(); }
inline void INTERRUPTS_RESTORE(uint32_t s) { g_kernel->intr_restore(s); }

// ---- handler signature and the table
typedef BOOL (*OalIoctlHandler)(UINT32 code, void* in, UINT32 inSize, void* out, UINT32 outSize, UINT32* outUsed);
struct OalIoctlRow {
    UINT32 code;
    UINT32 flags;
    OalIoctlHandler handler;
};
extern const OalIoctlRow OalIoctlTable[];
BOOL OEMIoControl(UINT32 code, void* in, UINT32 inSize, void* out, UINT32 outSize, UINT32* outUsed);
BOOL OALIoCtlPlaceholder();  // FALSE, last error 50: a handler that is not built yet

#define OAL_HANDLER(name) BOOL name(UINT32, void*, UINT32, void*, UINT32, UINT32*)
// 17.103
OAL_HANDLER(OALIoCtlHalRequestSysIntr); OAL_HANDLER(OALIoCtlHalReleaseSysIntr);
OAL_HANDLER(OALIoCtlHalRequestIrq); OAL_HANDLER(OALIoCtlHalIrq2Sysintr);
// platform library
OAL_HANDLER(OALIoCtlHalILTiming); OAL_HANDLER(OALIoCtlHalInitRegistry); OAL_HANDLER(OALIoCtlHalDdkCall);
OAL_HANDLER(OALIoCtlHalGetDeviceInfo); OAL_HANDLER(OALIoCtlHalGetDeviceID); OAL_HANDLER(OALIoCtlHalGetUUID);
OAL_HANDLER(OALIoCtlHalGetRandomSeed); OAL_HANDLER(OALIoCtlProcessorInfo); OAL_HANDLER(OALIoCtlHalGetRegSecureKeys);
OAL_HANDLER(OALIoCtlHalUpdateMode);
// 17.108, 17.109
OAL_HANDLER(OALIoCtlHALPostInit); OAL_HANDLER(OALIoCtlHALPreSuspend); OAL_HANDLER(OALIoCtlHalGetCpuID);
OAL_HANDLER(OALIoCtlHalGetDieID); OAL_HANDLER(OALIoCtlHalGetRNdisMacAddr);
OAL_HANDLER(OALIoCtlHalQueryFormatPartition); OAL_HANDLER(OALIoCtlHalGetHWEntropy);
OAL_HANDLER(OALIoCtlHalReboot); OAL_HANDLER(OALIoCtlHalUnsupported); OAL_HANDLER(OALGetKitlType);
// later modules (placeholders until they land)
OAL_HANDLER(OALIoCtlHalRtcTime); OAL_HANDLER(OALIoCtlHalRtcAlarm); OAL_HANDLER(OALIoCtlHalInitRTC);
OAL_HANDLER(OALIoCtlHalStaticMapping); OAL_HANDLER(OALIoctlHalGetCacheInfo);
OAL_HANDLER(OALIoCtlHalDisableWake); OAL_HANDLER(OALIoCtlHalEnableWake); OAL_HANDLER(OALIoCtlHalGetWakeSource);
OAL_HANDLER(PadWakeupEnumerateWakeEvents); OAL_HANDLER(OALIoCtlHALProfiler); OAL_HANDLER(OALIoCtlHalI2CCopyFnTable);
OAL_HANDLER(OALIoCtlPrcmContextSaveGetBuffer); OAL_HANDLER(OALIoCtlPrcmDeviceGetSourceClockInfo);
OAL_HANDLER(OALIoCtlPrcmDeviceGetDeviceManagementTable); OAL_HANDLER(OALIoCtlPrcmDeviceGetDeviceStatus);
OAL_HANDLER(OALIoCtlOppRequest); OAL_HANDLER(OALIoCtlOppCurrent); OAL_HANDLER(OALIoCtlPrcmClockGetSourceClockInfo);
OAL_HANDLER(OALIoCtlPrcmClockSetSourceClock); OAL_HANDLER(OALIoCtlPrcmClockSetSourceClockDivisor);
OAL_HANDLER(OALIoCtlPrcmDomainSetPowerState); OAL_HANDLER(OALIoCtlDebugRequest);
OAL_HANDLER(OALIoCtlAdaptVoltControl); OAL_HANDLER(OALIoCtlAdaptVoltGetStatus);
OAL_HANDLER(OALIoCtlUpdateRetentionVoltages); OAL_HANDLER(OALIoCtlPrcmSuspend);
OAL_HANDLER(PrcmIOCTLClockSetTransitionState);
#undef OAL_HANDLER

// ---- 17.103
BOOL OALInterruptInit();
UINT32 OEMInterruptHandler(UINT32 ra);
BOOL OEMInterruptEnable(UINT32 sysIntr, void* data, UINT32 size);
void OEMInterruptDisable(UINT32 sysIntr);
void OEMInterruptDone(UINT32 sysIntr);
void OEMInterruptMask(UINT32 sysIntr, BOOL disable);
BOOL OEMInterruptPending(UINT32 sysIntr);
UINT32 OALIntrRequestSysIntr(UINT32 count, const UINT32* irqs, UINT32 flags);
BOOL OALIntrReleaseSysIntr(UINT32 sysIntr);
UINT32 OALIntrTranslateIrq(UINT32 irq);
BOOL OALIntrEnableIrqs(UINT32 count, const UINT32* irqs);
void OALIntrDisableIrqs(UINT32 count, const UINT32* irqs);
void OALIntrDoneIrqs(UINT32 count, const UINT32* irqs);
constexpr UINT32 OAL_INTR_TRANSLATE = 1, OAL_INTR_STATIC = 2, OAL_INTR_FORCE_STATIC = 4, OAL_INTR_DYNAMIC = 8;

// ---- 17.104
BOOL OALTimerInit(UINT32 msecPerTick, UINT32 countsPerMSec, UINT32 countsMargin);
UINT32 OALTimerIntrHandler();
UINT32 OALGetTickCount();
UINT32 OALTimerGetCount();
UINT32 OALTimerCountsSinceSysTick();
void OALTimerUpdateRescheduleTime(UINT32 t);
void OALIdleEx(uint64_t* idle);
void OALIdle(UINT32 param);
BOOL OALPerfCounterInit();
extern const UINT32 g_oalTimerIrq;

// ---- 17.108, 17.109, 17.110
void OALSpinlockInit();
UINT32 OALSpinlockAcquire(UINT32 lock);
void OALSpinlockRelease(UINT32 lock);
void OALSpinlock_NotifyThreadExit(UINT32 threadId);
void* OALArgsQuery(UINT32 type);
void OALDebugSerialInit();
void OALDebugSerialWriteByte(uint8_t b);
int OALDebugSerialReadByte();
void OALDebugSerialWriteString(const char16_t* s);
void OALDebugLedWrite(UINT32 row, UINT32 value);
BOOL OALCopyRegisterSnapshot(void* buffer, UINT32 size);

// ---- caches and memory attributes (cache.cpp)
// The cache geometry (18 u32); flags bit 0: unified.
struct CacheInfo {
    UINT32 L1Flags, L1ISetsPerWay, L1INumWays, L1ILineSize, L1ISize, L1DSetsPerWay, L1DNumWays, L1DLineSize, L1DSize;
    UINT32 L2Flags, L2ISetsPerWay, L2INumWays, L2ILineSize, L2ISize, L2DSetsPerWay, L2DNumWays, L2DLineSize, L2DSize;
};
static_assert(sizeof(CacheInfo) == 72);
extern CacheInfo g_oalCacheInfo;
extern UINT32 g_oalL1RangeLimit, g_oalL2RangeLimit;
void OALCacheGlobalsInit();
void OEMCacheRangeFlush(void* va, UINT32 size, UINT32 flags);
BOOL OALSetMemoryAttributes(void* va, void* pa, UINT32 size, UINT32 attr);
void OALInvalidateTlbInnerShareable();
void OALInvalidateICacheAll();
void OALInvalidateICacheRange(UINT32 va, UINT32 size);
void OALCleanDCacheAll();
void OALCleanDCacheRange(UINT32 va, UINT32 size);
void OALCleanInvalidateDCacheAll();
void OALCleanInvalidateDCacheRange(UINT32 va, UINT32 size);
void OALInvalidateDCacheRange(UINT32 va, UINT32 size);
void OALBarrier();
UINT32 OALReadCacheType();
UINT32 OALReadCacheLevelId();
UINT32 OALReadCacheSizeId(UINT32 select);
void OALL2Sync();
void OALL2CleanAll();
void OALL2CleanInvalidateAll();
void OALL2CleanRange(UINT32 va, UINT32 size);
void OALL2CleanInvalidateRange(UINT32 va, UINT32 size);
void OALL2InvalidateRange(UINT32 va, UINT32 size);
UINT32 OALL2Registers();         // the PL310's virtual address
UINT32 OALStaticMappingFree();   // free entries of the static-mapping window

// ---- the second core (smp.cpp)
void OALEnableSMP(BOOL enable);
void OALSetCpuNextPowerState(UINT32 core, UINT32 state);
BOOL OALSetCpuPower(UINT32 core, BOOL on);
void OALCacheRangeFlushSMP(void* va, UINT32 size, UINT32 flags);
extern BOOL g_CPUxToLowPower;
// A core's power registers (virtual) and whether its domain is off.
UINT32 OALCorePowerRegs(UINT32 core);
BOOL OALCoreIsOff(UINT32 core);

// ---- CPU low power, suspend and wake sources (lowpower.cpp)
void OALCpuLowPower(UINT32 core, UINT32 mode);
void OALCpuDeepIdle(UINT32 core, UINT32 state);
void OEMPowerOFF();
// The save-and-restore RAM's pages (virtual): 0 the first, 1 the second.
UINT32 OALSarPage(UINT32 page);
// Waits while `bits` of the save-and-restore word at 0xD40 are set, at most
// 1 s of the 32 kHz counter (a warning names `who` when it gives up).
void OALWaitMediaFlags(UINT32 bits, const char16_t* who);

// ---- later modules
BOOL OALPowerInit();
BOOL OALPowerPostInit();
BOOL PrcmDeviceEnableClocks(UINT32 deviceId, BOOL enable);
BOOL OEMGetRealTime(void* st);
BOOL OEMSetRealTime(const void* st);
BOOL OEMSetAlarmTime(const void* st);

// ---- pad configuration and IO-pad wake-up (padconf.cpp)
constexpr UINT32 kPadGroupCore = 0x710, kPadGroupWakeup = 0x78;
void OALPadConfigInit();
UINT32 OALGetPadConfRegisterGroup(UINT32 id);
// -1: the device has no pads; 0: nothing to do; 1: done.
BOOL PrcmDeviceUpdatePadState(UINT32 devId, UINT32 oldState, UINT32 newState, BOOL rising);
BOOL OEMEnableIOPadWakeup(UINT32 pin, BOOL enable);
void OALPadWakeSaveAndClear();
void OALPadWakeDisableAll();
void OALPadWakeRestore();
void OALPadWakeRearm();
void OALIoWakeupClockPulse();

// ---- the kernel I2C master (i2c.cpp)
// A client of a bus (20 bytes, owned by the caller).
struct I2cClient {
    UINT32 bus, speed, timeout, slaveAddress, subAddressSize;
};
static_assert(sizeof(I2cClient) == 20);
// What IOCTL_HAL_I2CCOPYFNTABLE hands out (24 bytes on the chip).
struct KernelI2cFunctionTable {
    void (*lock)(UINT32 bus);
    void (*unlock)(UINT32 bus);
    I2cClient* (*open)(UINT32 devId, I2cClient* client);
    void (*close)(I2cClient* client);
    int32_t (*write)(I2cClient* client, UINT32 subAddress, const uint8_t* data, UINT32 size);
    int32_t (*read)(I2cClient* client, UINT32 subAddress, uint8_t* data, UINT32 size);
};
static_assert(sizeof(void*) != 4 || sizeof(KernelI2cFunctionTable) == 24);
extern const KernelI2cFunctionTable g_kernelI2cFunctions;
void I2CSetSlaveAddress(I2cClient* client, UINT32 address);
// The layer's companion-chip client on I2C1; register ids carry the slave
// address in bits 16-23.
I2cClient* CompanionChipOpen();
void CompanionChipClose();
BOOL CompanionChipWriteReg(void* ctx, UINT32 id, uint8_t value);
BOOL CompanionChipReadReg(void* ctx, UINT32 id, uint8_t* value);

} // namespace oal
