// Our declarations of the power manager: device power states of
// power-managed drivers, the system power state, power policies opened by
// name and power constraints.
//
// Constraints are this board's own interface. A constraint has a class
// ("DVFS" is class 1; "PWRDOM" and "INTRLAT" are reached by name only) and
// holds the data of its last request. Update types: 1, 4 and 16 request
// (4 and 16 replace a held request), 2 and 8 drop it. A DVFS constraint's
// data is a u32 operating-point level of the MPU domain (0-3; any other
// value asks for nothing); the highest level held by any DVFS constraint
// is applied with one IOCTL_OPP_REQUEST to the kernel whenever it
// changes, and the callbacks registered on DVFS constraints then receive
// {level, PMX_LEVEL_APPLIED}.
#pragma once

#include "wince/platform.h"

#ifdef __cplusplus
#include <functional>
#include <string>
#include <vector>
#endif

typedef enum _CEDEVICE_POWER_STATE {
    PwrDeviceUnspecified = -1,
    D0 = 0,
    D1 = 1,
    D2 = 2,
    D3 = 3,
    D4 = 4,
    PwrDeviceMaximum = 5
} CEDEVICE_POWER_STATE;

// The power codes a power-managed driver answers; the device state travels
// in the output buffer (a CEDEVICE_POWER_STATE), the capabilities as a
// POWER_CAPABILITIES record.
#define IOCTL_POWER_CAPABILITIES 0x00321000u
#define IOCTL_POWER_GET 0x00321004u
#define IOCTL_POWER_SET 0x00321008u
#define IOCTL_POWER_QUERY 0x0032100Cu

typedef struct _POWER_CAPABILITIES {
    BYTE DeviceDx;    // bit n: Dn supported
    BYTE WakeFromDx;
    BYTE InrushDx;
    DWORD Power[5];
    DWORD Latency[5];
    DWORD Flags;
} POWER_CAPABILITIES, *PPOWER_CAPABILITIES;
static_assert(sizeof(POWER_CAPABILITIES) == 48, "the capabilities record is 48 bytes");

// System power state flags.
#define POWER_STATE_ON 0x00010000u
#define POWER_STATE_SUSPEND 0x00200000u
#define POWER_FORCE 0x00001000u

// SetSystemPowerState with POWER_STATE_SUSPEND: every power-managed driver
// to D4 (last loaded first), the kernel's OEMPowerOFF, and after the
// wake-up every one back to D0 (in load order). 0 on success.
WINCE_API DWORD SetSystemPowerState(LPCWSTR state, DWORD flags, DWORD options);
// Sets the device state of the power-managed device of that legacy name
// ("PPM1:"): 0, or ERROR_FILE_NOT_FOUND / ERROR_GEN_FAILURE.
WINCE_API DWORD SetDevicePower(LPCWSTR device, DWORD flags, CEDEVICE_POWER_STATE state);
// The state last set through the power manager (PwrDeviceUnspecified when
// none was).
WINCE_API DWORD GetDevicePower(LPCWSTR device, DWORD flags, CEDEVICE_POWER_STATE* state);

// ---- power policies -----------------------------------------------------------------
// A policy of the power-management extension, opened by name ("CPULD",
// "ADAPTVOLT") and notified with a code and optional data.
WINCE_API HANDLE PmxOpenPolicy(LPCWSTR name);
WINCE_API BOOL PmxNotifyPolicy(HANDLE policy, DWORD code, LPVOID data, DWORD size);
WINCE_API BOOL PmxClosePolicy(HANDLE policy);
// How the power-management extension (the DLL that a bus key's `PmExtPath`
// names, started through its PMExt_Init) hosts a policy: notifications of
// that name reach fn(context, code, data, size). FALSE (error 183) when a
// policy of that name is there already, (error 87) without a name or fn.
typedef BOOL (*PMX_POLICY_NOTIFY)(LPVOID context, DWORD code, LPVOID data, DWORD size);
WINCE_API BOOL PmxAddPolicy(LPCWSTR name, PMX_POLICY_NOTIFY fn, LPVOID context);

// ---- power constraints ---------------------------------------------------------------
#define PMX_CLASS_DVFS 1u
#define PMX_REQUEST 1u
#define PMX_DROP 2u
#define PMX_UPDATE 4u
#define PMX_DROP_ALT 8u
#define PMX_UPDATE_ALT 16u
#define PMX_LEVEL_APPLIED 0x200u

typedef struct _PMX_CONSTRAINT_NOTE {
    DWORD value;   // the DVFS level now applied
    DWORD flags;   // PMX_LEVEL_APPLIED
} PMX_CONSTRAINT_NOTE;

typedef BOOL (*PMX_CONSTRAINT_CALLBACK)(LPVOID context, DWORD reserved, LPCVOID data);

// A constraint of a class, or of a name; `type` and `data` are the first
// update (type 0 or no data: nothing is requested yet). NULL when the class
// or name is unknown or the update is refused.
WINCE_API HANDLE PmxSetConstraintByClass(DWORD cls, DWORD type, LPCVOID data, DWORD size);
WINCE_API HANDLE PmxSetConstraintById(LPCWSTR name, DWORD type, LPCVOID data, DWORD size);
WINCE_API BOOL PmxUpdateConstraint(HANDLE constraint, DWORD type, LPCVOID data, DWORD size);
WINCE_API BOOL PmxReleaseConstraint(HANDLE constraint);
WINCE_API HANDLE PmxRegisterConstraintCallback(HANDLE constraint, PMX_CONSTRAINT_CALLBACK fn, LPVOID context);
WINCE_API BOOL PmxUnregisterConstraintCallback(HANDLE registration);

#ifdef __cplusplus
namespace wince {
// Host side, for the board and tests: a policy of that name, whose
// notifications reach `notify` (code, data, size); it answers its result.
WINCE_API void pm_add_policy(const std::u16string& name, std::function<BOOL(DWORD, LPVOID, DWORD)> notify);
WINCE_API void pm_remove_policy(const std::u16string& name);
// How many requests the constraint of that name (or class "DVFS") holds,
// and the DVFS level last applied (0xFFFFFFFF: none yet).
WINCE_API int pm_held_requests(const std::u16string& name);
// Every constraint call in order: "class 1 type 1 value 2" (a creation by
// class), "name pwrdom type 1 value 12" (by name, the value its first
// word), "update dvfs type 2 value 5", "release dvfs".
WINCE_API std::vector<std::string> pm_constraint_calls();
WINCE_API DWORD pm_applied_dvfs_level();
} // namespace wince
#endif
