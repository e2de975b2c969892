// Our declarations of the host platform's device manager, processes,
// caller buffers, power status and the device-driver kit's kernel side
// (microsecond stall, I2C client), and the board's stand-in hooks.
#pragma once
#include <cstddef>

typedef BYTE* PBYTE;
typedef DWORD* PDWORD;

#define ERROR_NOT_READY 21L
#define ERROR_GEN_FAILURE 31L

// ---- stream drivers and the device manager --------------------------------
// Stream entry points of a driver with prefix XXX (looked up as "XXX_Init"
// ...; with DEVFLAGS_NAKEDENTRIES as "Init" ...):
typedef DWORD (*PFN_DEV_INIT)(LPCWSTR active_key, LPCVOID bus_context);
typedef BOOL (*PFN_DEV_DEINIT)(DWORD dev_ctx);
typedef DWORD (*PFN_DEV_OPEN)(DWORD dev_ctx, DWORD access, DWORD share);
typedef BOOL (*PFN_DEV_CLOSE)(DWORD open_ctx);
typedef DWORD (*PFN_DEV_READ)(DWORD open_ctx, LPVOID buf, DWORD bytes);
typedef DWORD (*PFN_DEV_WRITE)(DWORD open_ctx, LPCVOID buf, DWORD bytes);
typedef DWORD (*PFN_DEV_SEEK)(DWORD open_ctx, LONG amount, DWORD method);
typedef BOOL (*PFN_DEV_IOCONTROL)(DWORD open_ctx, DWORD code, PBYTE in, DWORD in_bytes, PBYTE out, DWORD out_bytes,
                                  PDWORD returned);
typedef void (*PFN_DEV_POWER)(DWORD dev_ctx);

// Driver key values read by the device manager: Dll (string), Prefix
// (three letters), Index (DWORD, 1-9; default the first free one), Order
// (DWORD, load order ascending, absent last), Flags (DWORD, below).
#define DEVFLAGS_NONE 0x0000u
#define DEVFLAGS_UNLOAD 0x0001u          // unload the module after a successful Init (no device)
#define DEVFLAGS_NOLOAD 0x0004u          // never load
#define DEVFLAGS_NAKEDENTRIES 0x0008u    // entry points without the prefix
#define DEVFLAGS_LOAD_AS_USERPROC 0x0010u  // accepted and ignored: every driver lives in the device-manager process

// An extra value written to the active key by ActivateDeviceEx.
typedef struct _REGINI {
    LPCWSTR lpszVal;
    const BYTE* pData;
    DWORD dwLen;
    DWORD dwType;
} REGINI, *LPREGINI;

typedef struct _DEVMGR_DEVICE_INFORMATION {
    DWORD dwSize;
    HANDLE hDevice;
    HANDLE hParentDevice;
    WCHAR szLegacyName[6];
    WCHAR szDeviceKey[MAX_PATH];
    WCHAR szDeviceName[MAX_PATH];
    WCHAR szBusName[MAX_PATH];
} DEVMGR_DEVICE_INFORMATION, *PDEVMGR_DEVICE_INFORMATION;

// Loads the driver of the key HKLM\<reg_path>, creates its active key
// (HKLM\Drivers\Active\NN with Key, Name and the extra values), calls its
// Init with the active key's path and the bus context. Returns the device
// handle, or NULL (last error set).
WINCE_API HANDLE ActivateDeviceEx(LPCWSTR reg_path, const REGINI* values, DWORD count, LPVOID bus_context);
WINCE_API BOOL DeactivateDevice(HANDLE device);
// The driver's own key (the active key's Key value), opened for reading.
WINCE_API HKEY OpenDeviceKey(LPCWSTR active_key);
WINCE_API HANDLE GetDeviceHandleFromContext(LPCWSTR active_key);
WINCE_API BOOL GetDeviceInformationByDeviceHandle(HANDLE device, PDEVMGR_DEVICE_INFORMATION info);

// ---- callers ----------------------------------------------------------------
// Inside a driver call: the process id of the caller (the driver's own
// process when a driver calls another); elsewhere the current process.
WINCE_API DWORD GetDirectCallerProcessId();
// Copies memory that may not be valid: FALSE (last error 998) instead of
// a fault.
WINCE_API BOOL CeSafeCopyMemory(LPVOID dst, LPCVOID src, DWORD bytes);
#define ERROR_NOACCESS 998L
#define ARG_I_PTR 0x1u    // read by the driver
#define ARG_O_PTR 0x2u    // written by the driver
#define ARG_IO_PTR 0x3u
#define E_ACCESSDENIED_CE ((HRESULT)0x80070005u)
#define E_INVALIDARG_CE ((HRESULT)0x80070057u)
// Opens a buffer that a caller's input points to: S_OK (0) with the
// driver's view in *mapped, or a failure when it cannot be reached.
WINCE_API HRESULT CeOpenCallerBuffer(PVOID* mapped, PVOID src, DWORD bytes, DWORD arg_desc, BOOL force_duplicate);
WINCE_API HRESULT CeCloseCallerBuffer(PVOID mapped, PVOID src, DWORD bytes, DWORD arg_desc);

// ---- processes ----------------------------------------------------------------
typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;
// Starts the program module `app` ("charge_monitor.exe") in a new process
// with its own copy of the module and of every DLL it loads; its WinMain's
// result is the exit code.
WINCE_API BOOL CreateProcessW(LPCWSTR app, LPCWSTR cmdline, LPSECURITY_ATTRIBUTES pattrs,
                              LPSECURITY_ATTRIBUTES tattrs, BOOL inherit, DWORD flags, LPVOID env, LPCWSTR cwd,
                              LPVOID startup, LPPROCESS_INFORMATION info);
WINCE_API BOOL GetExitCodeProcess(HANDLE process, LPDWORD code);
#define CreateProcess CreateProcessW

// ---- power status ---------------------------------------------------------------
typedef struct _SYSTEM_POWER_STATUS_EX2 {
    BYTE ACLineStatus;
    BYTE BatteryFlag;
    BYTE BatteryLifePercent;
    BYTE Reserved1;
    DWORD BatteryLifeTime;
    DWORD BatteryFullLifeTime;
    BYTE Reserved2;
    BYTE BackupBatteryFlag;
    BYTE BackupBatteryLifePercent;
    BYTE Reserved3;
    DWORD BackupBatteryLifeTime;
    DWORD BackupBatteryFullLifeTime;
    DWORD BatteryVoltage;
    DWORD BatteryCurrent;
    DWORD BatteryAverageCurrent;
    DWORD BatteryAverageInterval;
    DWORD BatterymAHourConsumed;
    DWORD BatteryTemperature;
    DWORD BackupBatteryVoltage;
    BYTE BatteryChemistry;
} SYSTEM_POWER_STATUS_EX2, *PSYSTEM_POWER_STATUS_EX2;
static_assert(sizeof(SYSTEM_POWER_STATUS_EX2) == 56, "the platform's power status record is 56 bytes");
static_assert(offsetof(SYSTEM_POWER_STATUS_EX2, BatteryVoltage) == 24, "battery voltage at 24");
static_assert(offsetof(SYSTEM_POWER_STATUS_EX2, BatteryChemistry) == 52, "chemistry at 52");
#define AC_LINE_OFFLINE 0x00
#define AC_LINE_ONLINE 0x01
#define AC_LINE_BACKUP_POWER 0x02
#define AC_LINE_UNKNOWN 0xFF
#define BATTERY_FLAG_HIGH 0x01
#define BATTERY_FLAG_LOW 0x02
#define BATTERY_FLAG_CRITICAL 0x04
#define BATTERY_FLAG_CHARGING 0x08
#define BATTERY_FLAG_NO_BATTERY 0x80
#define BATTERY_FLAG_UNKNOWN 0xFF
#define BATTERY_PERCENTAGE_UNKNOWN 0xFF
#define BATTERY_LIFE_UNKNOWN 0xFFFFFFFFu
#define BATTERY_CHEMISTRY_ALKALINE 0x01
#define BATTERY_CHEMISTRY_NICD 0x02
#define BATTERY_CHEMISTRY_NIMH 0x03
#define BATTERY_CHEMISTRY_LION 0x04
#define BATTERY_CHEMISTRY_LIPOLY 0x05
#define BATTERY_CHEMISTRY_ZINCAIR 0x06
#define BATTERY_CHEMISTRY_UNKNOWN 0xFF
// The power manager's battery status, from the battery driver ("BAT1:"):
// the bytes copied (at most 56), 0 on failure. `update` asks the driver
// to read the battery again first.
WINCE_API DWORD GetSystemPowerStatusEx2(PSYSTEM_POWER_STATUS_EX2 status, DWORD bytes, BOOL update);
// The battery driver's I/O controls, served by the platform's battery
// model driver.
#define IOCTL_BATTERY_GETSYSTEMPOWERSTATUSEX2 0x00292000u
#define IOCTL_BATTERY_GETLEVELS 0x00292004u
#define IOCTL_BATTERY_QUERYCHANGENOTIFICATION 0x00292008u

// ---- device-driver kit: stall and I2C ---------------------------------------------
WINCE_API void StallExecution(DWORD microseconds);
// The I2C client: a bus by its device id (1-4: I2C1-I2C4), a slave
// address, reads and writes with a one-byte sub-address. Read and write
// return the bytes moved, (DWORD)-1 on failure.
WINCE_API HANDLE I2COpen(DWORD device_id);
WINCE_API void I2CClose(HANDLE h);
WINCE_API BOOL I2CSetSlaveAddress(HANDLE h, WORD address);
WINCE_API DWORD I2CRead(HANDLE h, DWORD sub_address, LPVOID buf, DWORD bytes);
WINCE_API DWORD I2CWrite(HANDLE h, DWORD sub_address, LPCVOID buf, DWORD bytes);

// ---- the board's stand-ins ----------------------------------------------------------
// For stand-ins of devices outside the system: the companion chip's model
// (a sim::CompanionChipPort*, nullptr without one) and a board option.
WINCE_API void* SimCompanionChip();
WINCE_API LPCSTR SimBoardOption(LPCSTR name);
