// The resource plug-ins that power what they grant: the accelerator (id 3)
// and its SL2 memory (5), processor performance (1), interconnect bandwidth
// (2), the imaging subsystem (4), face detect (6), the camera sensors (33 to
// 35), DMA channels (29), GPIO lines (30), timers (31) and I2C buses (32);
// and the power plug-in, the one place where they reach the host's power
// manager (through the firmware's power client, slpm) and where the
// accelerator's boot program is loaded.
#pragma once
#include <stdint.h>

#include "resource_manager.h"
#include "rm_constraint.h"

extern "C" {

// ---- power plug-in ----------------------------------------------------------------

// What enable hands back and every later call takes: for ids 2, 4, 6 and 29
// to 32 the power manager's handle itself; for id 1 the address of the
// state's core-selector word; for ids 3 and 5 the address of the
// accelerator's handles; for ids 33 to 35 the address of the sensor's pair.
// 0 means none.
typedef uintptr_t RM_PowerRef;

// Constraint kinds (the mask of the constraint calls).
#define RM_POWER_PERF 0x1u  // MHz, sent as Hz
#define RM_POWER_LAT 0x2u   // as given
#define RM_POWER_BW 0x4u    // MB/s, sent as kB/s (the L3 bus only)

// `params` is the resource's parameter record (its third word selects the
// core, line, timer or bus where one is needed); `result` receives the grant
// from its third word on (DMA {all ones, base}, GPIO {line, base, mask},
// timer {timer, base}, I2C {bus, base}); DMA also puts the granted channel
// numbers, one byte each, in its first two words.
RM_STATUS RM_PluginPower_EnableResource(RM_PowerRef* phPMRes, RM_RESOURCE_ID eResourceId, const void* params,
                                        uint32_t* result);
RM_STATUS RM_PluginPower_DisableResource(RM_PowerRef hPMRes, RM_RESOURCE_ID eResourceId);
RM_STATUS RM_PluginPower_RequestConstraints(RM_PowerRef hPMRes, RM_RESOURCE_ID eResourceId, uint32_t mask,
                                            uint32_t value);
RM_STATUS RM_PluginPower_ReleaseConstraints(RM_PowerRef hPMRes, RM_RESOURCE_ID eResourceId, uint32_t mask,
                                            uint32_t value);

#define RM_POWER_MANAGED 0x1u
#define RM_POWER_REQUESTED 0x2u
#define RM_POWER_CONSTRAINTS 0x8u
typedef struct RM_PluginPowerTable {
    RM_RESOURCE_ID eResourceId;
    uint32_t nFlags;
} RM_PluginPowerTable;
extern const RM_PluginPowerTable RM_PluginPowerTableRows[];  // ends with id 36

typedef struct RM_PluginPowerSensor {
    uint32_t hRegulator;  // the power manager's handles, 0 for none
    uint32_t hAuxClk;
} RM_PluginPowerSensor;

typedef struct RM_PluginPowerIpu {
    uint32_t nCoreSel;  // 0 system core, 1 application core
    uint32_t hPower;
} RM_PluginPowerIpu;

typedef struct RM_PluginPowerState {
    uint32_t bMvxhdGranted;  // the accelerator and both sequencers granted and booted (ids 3 and 5)
    RM_PluginPowerSensor tSensor[3];
    RM_PluginPowerIpu tIpu[2];
    uint32_t hMvxhd[3];  // accelerator, sequencer 0, sequencer 1
} RM_PluginPowerState;
const RM_PluginPowerState* RM_PluginPower_GetState(void);

// Where the boot program goes, and the reset control that holds the
// sequencers while it is copied (bits 0 and 1).
#define RM_MVXHD_RESET_CONTROL 0xAA306F10u
#define RM_MVXHD_SEQ0_PROGRAM 0xBA008000u
#define RM_MVXHD_SEQ1_PROGRAM 0xBA018000u
#define RM_MVXHD_BOOT_WORDS 14u

// ---- shared state of the plug-ins -----------------------------------------------------

// A resource (or instance) that is powered while handles exist, with the
// constraint objects of its requests.
typedef struct RM_ResPowerRecord {
    uint32_t nUseCount;
    RM_PowerRef hPower;
    RM_Constraint* pSum;        // MHz or bandwidth
    RM_LatConstraint* pLat;
} RM_ResPowerRecord;

// Accelerator (3), imaging subsystem (4), SL2 (5), face detect (6),
// processor records (1, by core record 0 and 1), L3 bus (2), sensors (33 to
// 35 as 0 to 2), SDMA (one record), timers and I2C buses (by instance) and
// GPIO slots; NULL for anything else.
const RM_ResPowerRecord* RM_PluginRes_GetRecord(RM_RESOURCE_ID eResourceId, uint32_t nIndex);

#define RM_RES_GPIO_MAX_NUM 8u
typedef struct RM_GpioSlot {
    RM_ResPowerRecord tPower;
    uint32_t bInUse;
    int32_t nLine;  // the line the slot was taken for
} RM_GpioSlot;
const RM_GpioSlot* RM_PluginRes_GetGpioSlot(uint32_t nIndex);

// ---- registrations (the registry's rows) ----------------------------------------------

RM_STATUS RM_RegisterPlugin_IPU(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface);
RM_STATUS RM_RegisterPlugin_L3BUS(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface);
RM_STATUS RM_RegisterPlugin_MVXHD(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface);
RM_STATUS RM_RegisterPlugin_ISS(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface);
RM_STATUS RM_RegisterPlugin_SL2(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface);
RM_STATUS RM_RegisterPlugin_FD(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface);
RM_STATUS RM_RegisterPlugin_SENSOR(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface);
RM_STATUS RM_RegisterPlugin_SDMA(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface);
RM_STATUS RM_RegisterPlugin_GPIO(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface);
RM_STATUS RM_RegisterPlugin_GPTIMER(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface);
RM_STATUS RM_RegisterPlugin_I2C(RM_RESOURCE_ID eResourceId, RM_PluginInterface* pPluginInterface);

// Teardowns (RM_DeInit, through the registry).
RM_STATUS RM_DeInitPlugin_IPU(RM_RESOURCE_ID eResourceId);
RM_STATUS RM_DeInitPlugin_L3BUS(RM_RESOURCE_ID eResourceId);
RM_STATUS RM_DeInitPlugin_MVXHD(RM_RESOURCE_ID eResourceId);
RM_STATUS RM_DeInitPlugin_ISS(RM_RESOURCE_ID eResourceId);
RM_STATUS RM_DeInitPlugin_GPIO(RM_RESOURCE_ID eResourceId);

// Tests only: forgets the plug-ins' and the power plug-in's state of a board
// that is gone.
void RM_PluginRes_TestReset(void);

} // extern "C"
