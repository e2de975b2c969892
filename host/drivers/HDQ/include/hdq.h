// The HDQ one-wire driver's interface for clients in its own process: the
// GUID that IOCTL_GET_DRIVER_INTERFACE takes and the table it hands out.
// A transaction's buffer starts with the command byte; a write sends the
// bytes after it, a read receives length - 1 bytes after it (length at
// least 2). Both answer TRUE (1) or FALSE (0).
#pragma once
#include "com/com.h"
#include "wince/platform.h"

#ifndef IOCTL_GET_DRIVER_INTERFACE
#define IOCTL_GET_DRIVER_INTERFACE 0x00220400u
#endif
#define IOCTL_CONTEXT_RESTORE 0x80038140u

// {8d6ec8e0-a631-4bdc-bcb3-cc5bbb9b624a}
inline constexpr GUID DEVICE_IFC_HDQ_GUID = {0x8d6ec8e0, 0xa631, 0x4bdc, {0xbc, 0xb3, 0xcc, 0x5b, 0xbb, 0x9b, 0x62, 0x4a}};

typedef DWORD (*HDQ_TRANSACTION)(DWORD instance, LPVOID buffer, DWORD length);
typedef struct _HDQ_INTERFACE {
    DWORD context;          // the open instance
    HDQ_TRANSACTION pfnWrite;
    HDQ_TRANSACTION pfnRead;
} HDQ_INTERFACE;
static_assert(sizeof(void*) != 4 || sizeof(HDQ_INTERFACE) == 12, "the HDQ table is 12 bytes");
