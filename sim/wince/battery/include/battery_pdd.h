// The platform's battery model driver: the stream driver "BAT1:" that a
// battery driver links in. It calls the platform-dependent part (the PDD)
// through the entries below, which the battery driver defines; it reads
// the battery status at start, then every 5 s of board time on its own
// thread, and serves the last status to the power manager
// (GetSystemPowerStatusEx2) through IOCTL_BATTERY_GETSYSTEMPOWERSTATUSEX2
// (input: an optional BOOL "read again first"; output: the 56-byte record).
// IOCTL_BATTERY_GETLEVELS answers the PDD's levels word, and
// IOCTL_BATTERY_QUERYCHANGENOTIFICATION whether the PDD notifies changes;
// every other code goes to the PDD's I/O control.
#pragma once
#include "wince/platform.h"

BOOL BatteryPDDInitialize(LPCWSTR context);
void BatteryPDDDeinitialize();
void BatteryPDDResume();
void BatteryPDDPowerHandler(BOOL off);
BOOL BatteryPDDGetStatus(PSYSTEM_POWER_STATUS_EX2 status, BOOL* changed);
LONG BatteryPDDGetLevels();
BOOL BatteryPDDSupportsChangeNotification();
BOOL BatteryPDDIOControl(DWORD code, LPVOID in, DWORD in_bytes, LPVOID out, DWORD out_bytes, LPDWORD returned);

// The model driver's poll period in milliseconds of board time.
#define BATTERY_POLL_MS 5000u
