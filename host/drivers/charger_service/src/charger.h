// charger_service's inner interfaces: the companion chip's battery-charger
// interface (BCI_), its gas gauge (GasGauge_) and the client of the ADC
// driver's interface table.
#pragma once
#include "companion_chip_client.h"
#include "gpadc.h"
#include "wince/platform.h"

// Debug zones of the driver.
#define ZONE_ERROR DEBUGZONE(0)
#define ZONE_WARN DEBUGZONE(1)
#define ZONE_INFO DEBUGZONE(2)
#define ZONE_FUNCTION DEBUGZONE(3)

// Charge modes.
enum ChargeMode : DWORD {
    kModeNoBattery = 0,
    kModeNotCharging = 1,
    kModeAc = 2,
    kModeUsb = 3,
    kModeComplete = 4,
    kModeUnknown = 5,
};

// The ADC client: the driver's table and its handle.
struct AdcClient {
    AdcInterfaceTable ifc;
    HANDLE device;
};
AdcClient* AdcClientOpen();
void AdcClientClose(AdcClient* c);

// The PDD's charger callback: AC flag 1 programs the external charger for
// AC charging, 0 for USB.
typedef BOOL (*BciChargerCallback)(DWORD ac, DWORD unused);

struct BciContext {
    CRITICAL_SECTION lock;
    DWORD mode;
    COMPANION_CHIP_CLIENT* chip;
    AdcClient* adc;
    HANDLE thread;
    HANDLE events[4];   // external-charger fault, internal (USB) charger fault, power, hot die
    volatile LONG stop;
    int priority;
    BciChargerCallback callback;
    BOOL backup_chargeable;
    BOOL backup_on;
    DWORD backup_eoc;
    DWORD usb_voltage, usb_voltage_limit, usb_current_limit, term_current;
};

BciContext* BCI_Initialize();
void BCI_Uninitialize(BciContext* c);
DWORD BCI_GetChargeMode(BciContext* c);
void BCI_EnableUsbCharger(BciContext* c, BOOL enable);
void BCI_EnableVACCharger(BciContext* c, BOOL enable);
void BCI_EnableBackupBatCharging(BciContext* c, BOOL enable);
void BCI_SetChargerCallback(BciContext* c, BciChargerCallback cb);
void BCI_SetUsbChargeVoltage(BciContext* c, DWORD v);
void BCI_SetUsbChargeVoltageLimit(BciContext* c, DWORD v);
void BCI_SetUsbChargeCurrentLimit(BciContext* c, DWORD v);
void BCI_SetChargeTermCurrent(BciContext* c, DWORD v);
void BCI_SetBackupEndOfCharge(BciContext* c, DWORD bits);
void BCI_Update(BciContext* c);
// One ADC channel (mask 0x80 battery voltage, 0x02 temperature, 0x100
// backup battery) under the charger interface's lock: TRUE with the value.
BOOL BCI_ReadAdc(BciContext* c, DWORD mask, DWORD* value);

struct GasGauge {
    CRITICAL_SECTION lock;
    COMPANION_CHIP_CLIENT* chip;
    volatile LONG stop;
    WORD offset;
    BOOL offset_valid;
    HANDLE event;
    HANDLE thread;
    BOOL ready;
    DWORD mode_index;
};

GasGauge* GasGauge_Initialize();
void GasGauge_Uninitialize(GasGauge* g);
LONG GasGauge_GetCurrent(GasGauge* g);
// The current from a raw sample and the offset (valid or not).
LONG GasGauge_Scale(LONG raw, WORD offset, BOOL offset_valid);

// Register helpers over the client.
BYTE chip_read(COMPANION_CHIP_CLIENT* c, DWORD reg);
void chip_write(COMPANION_CHIP_CLIENT* c, DWORD reg, BYTE v);
