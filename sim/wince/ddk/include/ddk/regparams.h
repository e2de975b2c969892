// The device-driver kit's registry parameter-table reader: a driver
// describes the values of its key as a table of {name, type, required,
// offset, size, default} and gets them written into its parameter record.
//
// Forms:
//   PARAM_DWORD      REG_DWORD, stored in `size` bytes (1, 2 or 4); the
//                    default is the value itself (cast to a pointer)
//   PARAM_MULTIDWORD REG_MULTI_SZ of numbers ("1", "0x10"), REG_DWORD or
//                    REG_BINARY, stored as up to size/4 DWORDs; the
//                    default points to size bytes
//   PARAM_STRING     REG_SZ into a WCHAR buffer of `size` bytes (it must
//                    fit with its zero); the default is a string
//   PARAM_HEXSTRING  REG_SZ of hexadecimal digits, or REG_DWORD, stored as
//                    in PARAM_DWORD
// A missing value takes its default unless it is required (the read then
// fails with ERROR_FILE_NOT_FOUND); a value of the wrong form, or one that
// does not fit its field, fails with ERROR_INVALID_DATA. Nothing outside
// a field's offset and size is written.
#pragma once
#include "wince/platform.h"

#define PARAM_DWORD 1u
#define PARAM_STRING 2u
#define PARAM_MULTIDWORD 3u
#define PARAM_HEXSTRING 4u
#define ERROR_INVALID_DATA 13L

typedef struct _DEVICE_REGISTRY_PARAM {
    LPCWSTR name;
    DWORD type;
    BOOL required;
    DWORD offset;
    DWORD size;
    const void* pDefault;
} DEVICE_REGISTRY_PARAM, *PDEVICE_REGISTRY_PARAM;

// Reads the table from the key opened (ERROR_SUCCESS or the first error).
DWORD GetRegistryParams(HKEY key, void* base, DWORD count, const DEVICE_REGISTRY_PARAM* params);
// The same from the driver key of an active key (OpenDeviceKey).
DWORD GetDeviceRegistryParams(LPCWSTR active_key, void* base, DWORD count, const DEVICE_REGISTRY_PARAM* params);
