// charger_service's platform-dependent part of the battery driver: the
// entries the platform's battery model driver calls, the external
// charger CX51642 over I2C, and the status record.
#include <cstring>

#include "battery_pdd.h"
#include "charger.h"
#include "ddk/regparams.h"

// Mask 0x7 enables the error, warning and info zones. ZONE_FUNCTION is bit 3, so the entry and
// exit traces stay silent until that bit is set.
DBGPARAM dpCurSettings = {u"BATTERY", {u"Errors", u"Warnings", u"Info", u"Function"}, 0x7};

namespace {

// Registry settings and run-time handles share one structure. kParams fills the settings by offset
// and size; the three pointers at the end have no table entry and start as null through the memset
// in BatteryPDDInitialize.
struct Params {
    DWORD i2c_bus[4];
    BYTE cx_address;
    DWORD high, low, critical;
    DWORD ac_current, usb_current, ac_voltage;
    DWORD usb_voltage, usb_current_limit, usb_voltage_limit, term_current;
    DWORD backup_eoc;
    HANDLE i2c;
    BciContext* bci;
    GasGauge* gauge;
};

Params g_params;

// Takes offset and size from the field itself, so a changed field type carries through to the
// table; cx_address, for instance, is announced as one byte. The default travels as a number
// inside the pointer slot and must not be dereferenced.
#define P(name, type, req, field, def) \
    {u##name, type, req, DWORD(offsetof(Params, field)), DWORD(sizeof(Params::field)), reinterpret_cast<const void*>(uintptr_t(def))}
// I2CBus is the one required value and has no default, so initialisation fails without it. The
// others fall back to the number in the last column.
const DEVICE_REGISTRY_PARAM kParams[] = {
    {u"I2CBus", PARAM_MULTIDWORD, TRUE, DWORD(offsetof(Params, i2c_bus)), DWORD(sizeof(Params::i2c_bus)), nullptr},
    P("CX51642I2CSlaveAddr", PARAM_DWORD, FALSE, cx_address, 0x6A),
    P("High", PARAM_DWORD, FALSE, high, 20),
    P("Low", PARAM_DWORD, FALSE, low, 15),
    P("Critical", PARAM_DWORD, FALSE, critical, 10),
    P("ACChargeCurrent", PARAM_DWORD, FALSE, ac_current, 600),
    P("USBChargeCurrent", PARAM_DWORD, FALSE, usb_current, 500),
    P("ACChargeVoltage", PARAM_DWORD, FALSE, ac_voltage, 600),
    P("USBChargeVoltage", PARAM_DWORD, FALSE, usb_voltage, 4),
    P("USBChargeCurrentLimit", PARAM_DWORD, FALSE, usb_current_limit, 600),
    P("USBChargeVoltageLimit", PARAM_DWORD, FALSE, usb_voltage_limit, 600),
    P("ChargeTermCurrent", PARAM_DWORD, FALSE, term_current, 50),
    P("BackBatEndOfCharge", PARAM_DWORD, FALSE, backup_eoc, 0),
};
#undef P

// v starts at 0, so a read that stores nothing looks to charger_callback like a register 0 whose
// 0x30 bits differ from 0x10.
BYTE cx_read(BYTE reg) {
    BYTE v = 0;
    I2CRead(g_params.i2c, reg, &v, 1);
    return v;
}
void cx_write(BYTE reg, BYTE v) { I2CWrite(g_params.i2c, reg, &v, 1); }

// Programs the external charger for AC (ac = 1) or USB charging.
BOOL charger_callback(DWORD ac, DWORD) {
    BYTE v = cx_read(0);
    if (!ac) {
        // Bits 0x30 of register 0 select the path. With 0x10 there, setting bit 7 is enough: a
        // register holding 0x10 is written back as 0x90. Otherwise register 4 is written first and
        // register 0 gets both top bits.
        if ((v & 0x30) == 0x10) {
            cx_write(0, BYTE(v | 0x80));
        } else {
            cx_write(4, 0x80);
            // Read again after the write to register 4, so that the bits kept in register 0 are
            // its current ones.
            v = cx_read(0);
            cx_write(0, BYTE(v | 0xC0));
        }
        cx_write(1, 0x08);
    } else {
        if ((v & 0x30) != 0x10) {
            cx_write(4, 0x80);
            cx_write(6, 0x80);
        }
        // The AC path sets both top bits whichever branch was taken, so 0x90 left by USB charging
        // becomes 0xD0. The fixed values for registers 1, 2, 4 and 5 follow, and the 0x41 replaces
        // the 0x80 that may just have gone to register 4.
        v = cx_read(0);
        cx_write(0, BYTE(v | 0xC0));
        cx_write(1, 0xC8);
        cx_write(2, 0x80);
        cx_write(4, 0x41);
        cx_write(5, 0x04);
    }
    DWORD discard;
    if (g_params.bci) BCI_ReadAdc(g_params.bci, 0x80, &discard);
    return TRUE;
}

// The bus device id of an I2CBus value: its first number, the bus (1-4).
DWORD bus_device_id(const DWORD* v) { return v[0] >= 1 && v[0] <= 4 ? v[0] : 0; }

// "Not charging" has no case of its own and reports an unknown flag, as kModeUnknown does; ac_line
// is what tells these two modes apart.
BYTE battery_flag(DWORD mode) {
    switch (mode) {
    case kModeNoBattery: return BATTERY_FLAG_NO_BATTERY;
    case kModeAc:
    case kModeUsb: return BATTERY_FLAG_CHARGING;
    case kModeComplete: return BATTERY_FLAG_HIGH;
    default: return BATTERY_FLAG_UNKNOWN;
    }
}

// External power is present in every mode but "not charging"; the
// unknown mode says nothing.
BYTE ac_line(DWORD mode) {
    if (mode == kModeNotCharging) return AC_LINE_OFFLINE;
    if (mode == kModeUnknown) return AC_LINE_UNKNOWN;
    return AC_LINE_ONLINE;
}

} // namespace

// Each step needs the one before it: the registry gives the bus and slave address, and the I2C
// handle must exist before the charger interface and gauge are started. A bus number outside 1-4
// becomes device id 0, which I2COpen refuses.
BOOL BatteryPDDInitialize(LPCWSTR context) {
    RETAILMSG(ZONE_FUNCTION, (u"+BatteryPDDInitialize()\r\n"));
    BOOL ok = FALSE;
    std::memset(&g_params, 0, sizeof g_params);
    if (GetDeviceRegistryParams(context, &g_params, sizeof kParams / sizeof kParams[0], kParams) != ERROR_SUCCESS) {
        RETAILMSG(ZONE_ERROR, (u"ERROR: BatteryPDDInitialize: Failed read driver registry parameters\r\n"));
    } else if (!(g_params.i2c = I2COpen(bus_device_id(g_params.i2c_bus)))) {
        RETAILMSG(ZONE_ERROR, (u"BatteryPDDInitialize: Failed open I2C device driver\r\n"));
    } else if (I2CSetSlaveAddress(g_params.i2c, g_params.cx_address), !(g_params.bci = BCI_Initialize())) {
        RETAILMSG(ZONE_WARN, (u"WARN: BatteryPDDInitialize: Failed to get handle to BCI\r\n"));
    } else if (!(g_params.gauge = GasGauge_Initialize())) {
        RETAILMSG(ZONE_WARN, (u"WARN: BatteryPDDInitialize: Failed to get handle to Gas Gauge\r\n"));
    } else {
        // Limits, callback and end-of-charge bits are handed over before BCI_Update, so that the
        // update finds them in place.
        BCI_SetUsbChargeVoltage(g_params.bci, g_params.usb_voltage);
        BCI_SetUsbChargeVoltageLimit(g_params.bci, g_params.usb_voltage_limit);
        BCI_SetUsbChargeCurrentLimit(g_params.bci, g_params.usb_current_limit);
        BCI_SetChargeTermCurrent(g_params.bci, g_params.term_current);
        BCI_SetChargerCallback(g_params.bci, charger_callback);
        BCI_SetBackupEndOfCharge(g_params.bci, g_params.backup_eoc);
        BCI_Update(g_params.bci);
        ok = TRUE;
    }
    RETAILMSG(ZONE_FUNCTION, (u"-BatteryPDDInitialize\r\n"));
    return ok;
}

// The null checks let this release an initialisation that stopped halfway, and clearing the
// pointers leaves a second call nothing to do. BatteryPDDGetStatus also takes the null pointers as
// "not initialised".
void BatteryPDDDeinitialize() {
    if (g_params.i2c) I2CClose(g_params.i2c);
    g_params.i2c = nullptr;
    if (g_params.bci) BCI_Uninitialize(g_params.bci);
    g_params.bci = nullptr;
    if (g_params.gauge) GasGauge_Uninitialize(g_params.gauge);
    g_params.gauge = nullptr;
}

void BatteryPDDResume() {
    RETAILMSG(ZONE_FUNCTION, (u"+BatteryPDDResume\r\n"));
    RETAILMSG(ZONE_FUNCTION, (u"-BatteryPDDResume\r\n"));
}

void BatteryPDDPowerHandler(BOOL off) {
    RETAILMSG(ZONE_FUNCTION, (u"+BatteryPDDPowerHandler(%d)\r\n", int(off)));
    RETAILMSG(ZONE_FUNCTION, (u"-BatteryPDDPowerHandler\r\n"));
}

BOOL BatteryPDDGetStatus(PSYSTEM_POWER_STATUS_EX2 s, BOOL* changed) {
    RETAILMSG(ZONE_FUNCTION, (u"+BatteryPDDGetStatus\r\n"));
    if (!s) return FALSE;
    // Without both parts just the flag and the percentage are written; the remaining fields keep
    // the caller's contents.
    if (!g_params.bci || !g_params.gauge) {
        s->BatteryFlag = BATTERY_FLAG_NO_BATTERY;
        s->BatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
        RETAILMSG(ZONE_FUNCTION, (u"-BatteryPDDGetStatus(rc = %d)\r\n", 0));
        return FALSE;
    }
    // Clearing the record first makes a failed voltage or temperature conversion show as 0 instead
    // of an old reading.
    std::memset(s, 0, sizeof *s);
    DWORD v;
    if (BCI_ReadAdc(g_params.bci, 0x80, &v)) s->BatteryVoltage = v;
    if (BCI_ReadAdc(g_params.bci, 0x02, &v)) s->BatteryTemperature = v;
    // The backup battery's conversion alone decides the return value; the two reads above merely
    // leave their fields at 0 when they fail.
    BOOL rc = BCI_ReadAdc(g_params.bci, 0x100, &v);
    if (rc) s->BackupBatteryVoltage = v;
    // The current is signed and negative when the gauge's count is, so readers have to cast this
    // DWORD back to LONG.
    s->BatteryCurrent = DWORD(GasGauge_GetCurrent(g_params.gauge));
    // Nothing here measures the charge left: the percentage is unknown.
    s->BatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
    s->BatteryLifeTime = s->BatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
    s->BatteryChemistry = BATTERY_CHEMISTRY_LION;
    if (changed) *changed = TRUE;
    s->BackupBatteryFlag = BATTERY_FLAG_HIGH;
    s->BackupBatteryLifePercent = 100;
    s->BackupBatteryLifeTime = s->BackupBatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
    DWORD mode = BCI_GetChargeMode(g_params.bci);
    s->ACLineStatus = ac_line(mode);
    s->BatteryFlag = battery_flag(mode);
    // Has to follow the assignment from battery_flag, because a failed backup conversion overrides
    // whatever the charge mode says.
    if (!rc) s->BatteryFlag = BATTERY_FLAG_NO_BATTERY;
    RETAILMSG(ZONE_FUNCTION, (u"-BatteryPDDGetStatus(rc = %d)\r\n", int(rc)));
    return rc;
}

LONG BatteryPDDGetLevels() { return 0x30003; }
BOOL BatteryPDDSupportsChangeNotification() { return FALSE; }
BOOL BatteryPDDIOControl(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

// ---- the ADC client -----------------------------------------------------------

AdcClient* AdcClientOpen() {
    // Zeroed memory keeps the table's function pointers null until the driver fills them, which
    // gives the check after the request its meaning.
    auto* c = static_cast<AdcClient*>(LocalAlloc(LPTR, sizeof(AdcClient)));
    if (!c) return nullptr;
    c->device = CreateFileW(u"ADC1:", 0, 0, nullptr, 0, 0, nullptr);
    if (c->device == INVALID_HANDLE_VALUE) {
        LocalFree(c);
        return nullptr;
    }
    GUID g = DEVICE_IFC_ADC_GUID;
    DWORD got = 0;
    // Success of the request is not enough: both ReadRaw and Convert must be present before the
    // client is handed out. The device handle stays open beside the table until AdcClientClose.
    if (!DeviceIoControl(c->device, IOCTL_GET_DRIVER_INTERFACE, &g, sizeof g, &c->ifc, sizeof c->ifc, &got, nullptr) ||
        !c->ifc.ReadRaw || !c->ifc.Convert) {
        CloseHandle(c->device);
        LocalFree(c);
        return nullptr;
    }
    return c;
}

void AdcClientClose(AdcClient* c) {
    if (!c) return;
    CloseHandle(c->device);
    LocalFree(c);
}
