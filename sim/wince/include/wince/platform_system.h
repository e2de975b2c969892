// Our declarations of the host platform's serial-port calls, its storage
// manager and its processor queries (core count, per-core idle time).
#pragma once
#include <cstddef>

// ---- serial ports ------------------------------------------------------------
#ifndef MAXDWORD
#define MAXDWORD 0xFFFFFFFFu
#endif
// The port's control record. GetCommState/SetCommState reach the port's
// driver through IOCTL_SERIAL_GET_DCB/IOCTL_SERIAL_SET_DCB, the time-outs
// through IOCTL_SERIAL_GET_TIMEOUTS/IOCTL_SERIAL_SET_TIMEOUTS.
typedef struct _DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
} DCB, *LPDCB;
static_assert(sizeof(DCB) == 28, "the port's control record is 28 bytes");

// Time-outs in milliseconds (board time).
typedef struct _COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;

#define CBR_9600 9600u
#define CBR_115200 115200u
#define DTR_CONTROL_DISABLE 0x00u
#define DTR_CONTROL_ENABLE 0x01u
#define DTR_CONTROL_HANDSHAKE 0x02u
#define RTS_CONTROL_DISABLE 0x00u
#define RTS_CONTROL_ENABLE 0x01u
#define RTS_CONTROL_HANDSHAKE 0x02u
#define RTS_CONTROL_TOGGLE 0x03u
#define NOPARITY 0u
#define ODDPARITY 1u
#define EVENPARITY 2u
#define ONESTOPBIT 0u
#define TWOSTOPBITS 2u

#define IOCTL_SERIAL_SET_TIMEOUTS 0x001B001Cu
#define IOCTL_SERIAL_GET_TIMEOUTS 0x001B0020u
#define IOCTL_SERIAL_GET_DCB 0x001B0078u
#define IOCTL_SERIAL_SET_DCB 0x001B007Cu

WINCE_API BOOL GetCommState(HANDLE port, LPDCB dcb);
WINCE_API BOOL SetCommState(HANDLE port, LPDCB dcb);
WINCE_API BOOL GetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS t);
WINCE_API BOOL SetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS t);

// ---- storage manager --------------------------------------------------------
// Stores and partitions come from the board's registry:
//   [HKEY_LOCAL_MACHINE\Sim\StorageManager\<store key>]   (stores in key order)
//     "DeviceName" (text, at most 7 characters, e.g. "DSK1:"), "StoreName",
//     "DeviceClass", "DeviceType", "DeviceFlags", "BytesPerSector" (DWORDs)
//   [HKEY_LOCAL_MACHINE\Sim\StorageManager\<store key>\<partition key>]
//     "PartitionName", "VolumeName", "FileSys" (texts), "NumSectors" (DWORD,
//     or 8 bytes of hex: a 64-bit count), "Attributes" (DWORD), "PartType"
//     (DWORD, its low byte)
#define DEVICENAMESIZE 8
#define STORENAMESIZE 32
#define PROFILENAMESIZE 32
#define PARTITIONNAMESIZE 32
#define FILESYSNAMESIZE 32
#define VOLUMENAMESIZE 64
typedef ULONGLONG SECTORNUM;

typedef struct _STORAGEDEVICEINFO {
    DWORD cbSize;
    WCHAR szProfile[PROFILENAMESIZE];
    DWORD dwDeviceClass;
    DWORD dwDeviceType;
    DWORD dwDeviceFlags;
} STORAGEDEVICEINFO, *PSTORAGEDEVICEINFO;

typedef struct _STOREINFO {
    DWORD cbSize;
    WCHAR szDeviceName[DEVICENAMESIZE];
    WCHAR szStoreName[STORENAMESIZE];
    DWORD dwDeviceClass;
    DWORD dwDeviceType;
    STORAGEDEVICEINFO sdi;
    DWORD dwDeviceFlags;
    SECTORNUM snNumSectors;
    DWORD dwBytesPerSector;
    SECTORNUM snFreeSectors;
    SECTORNUM snBiggestPartCreatable;
    FILETIME ftCreated;
    FILETIME ftLastModified;
    DWORD dwAttributes;
    DWORD dwPartitionCount;
    DWORD dwMountCount;
} STOREINFO, *PSTOREINFO;
static_assert(sizeof(STOREINFO) == 240, "the store record is 240 bytes");
static_assert(offsetof(STOREINFO, dwDeviceClass) == 84 && offsetof(STOREINFO, snNumSectors) == 176,
              "store record layout");

typedef struct _PARTINFO {
    DWORD cbSize;
    WCHAR szPartitionName[PARTITIONNAMESIZE];
    WCHAR szFileSys[FILESYSNAMESIZE];
    WCHAR szVolumeName[VOLUMENAMESIZE];
    SECTORNUM snNumSectors;
    FILETIME ftCreated;
    FILETIME ftLastModified;
    DWORD dwAttributes;
    BYTE bPartType;
} PARTINFO, *PPARTINFO;
static_assert(sizeof(PARTINFO) == 296, "the partition record is 296 bytes");
static_assert(offsetof(PARTINFO, snNumSectors) == 264 && offsetof(PARTINFO, bPartType) == 292,
              "partition record layout");

// Each Find...First gives a search handle (INVALID_HANDLE_VALUE and the
// last error on failure: 18 when there is nothing to find, 87 for a bad
// record size); OpenStore gives a store handle (closed with CloseHandle).
WINCE_API HANDLE FindFirstStore(PSTOREINFO info);
WINCE_API BOOL FindNextStore(HANDLE search, PSTOREINFO info);
WINCE_API BOOL FindCloseStore(HANDLE search);
WINCE_API HANDLE OpenStore(LPCWSTR device_name);
WINCE_API HANDLE FindFirstPartition(HANDLE store, PPARTINFO info);
WINCE_API BOOL FindNextPartition(HANDLE search, PPARTINFO info);
WINCE_API BOOL FindClosePartition(HANDLE search);

// ---- processors ----------------------------------------------------------------
// The number of processor cores, and a core's accumulated idle time in
// milliseconds (cores numbered from 1). On a board whose MPU boots through
// the kernel harness both follow the kernel's idle accounting: core 1 idles
// through the layer, the other cores run nothing and idle all the time
// since boot. Without the harness the board has one core that never idles.
WINCE_API DWORD CeGetTotalProcessors();
WINCE_API BOOL CeGetIdleTimeEx(DWORD processor, LPDWORD idle_ms);
