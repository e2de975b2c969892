// The companion-chip client: how the board drivers read and write the
// power companion chip's registers and route its interrupts. It opens the
// chip's driver ("KPW1:", or "KPA1:" for the audio side) and calls the
// in-process function table that driver hands out; when the driver hands
// out none, it falls back to file operations on the device (a seek to the
// register id, then a read or write of bytes) and to I/O controls for the
// interrupts.
//
// Register id: the I2C slave address shifted left by 16, or-ed with the
// 8-bit register number (0x4900E3 is register 0xE3 of slave 0x49).
// A client record is not safe for concurrent use: each user serialises its
// own accesses.
#pragma once
#include "com/com.h"
#include "wince/platform.h"

#define IOCTL_GET_DRIVER_INTERFACE 0x00220400u
#define IOCTL_KPW_INTERRUPT_REGISTER 0x00220C0Cu
#define IOCTL_KPW_INTERRUPT_MASK 0x00220C14u
#define IOCTL_KPW_INTERRUPT_WAKE 0x00220C18u

// {def0a04b-b967-43db-959e-d9fc6225cdeb} and {572c7fe0-4805-48f1-a9d7-e11a2bab20c6}
extern const GUID DEVICE_IFC_KPW_GUID;
extern const GUID DEVICE_IFC_KPA_GUID;

typedef DWORD CompanionChipInterruptId;

// The chip driver's interface table (28 bytes); any entry may be null.
typedef struct _COMPANION_CHIP_IFC {
    void* context;
    DWORD (*ReadRegs)(void* context, DWORD reg, void* buf, DWORD count);
    DWORD (*WriteRegs)(void* context, DWORD reg, const void* buf, DWORD count);
    BOOL (*InterruptRegister)(void* context, CompanionChipInterruptId id, HANDLE event);
    BOOL (*Unused)(void* context, CompanionChipInterruptId id);
    BOOL (*InterruptMask)(void* context, CompanionChipInterruptId id, BOOL masked);
    BOOL (*InterruptWake)(void* context, CompanionChipInterruptId id, BOOL enable);
} COMPANION_CHIP_IFC;
static_assert(sizeof(COMPANION_CHIP_IFC) == 28, "the interface table is seven 32-bit words");

// The client record (36 bytes).
typedef struct _COMPANION_CHIP_CLIENT {
    COMPANION_CHIP_IFC ifc;
    HANDLE device;
    DWORD position;   // the register id the device's file position stands at
} COMPANION_CHIP_CLIENT;
static_assert(sizeof(COMPANION_CHIP_CLIENT) == 36, "the client record is 36 bytes");

COMPANION_CHIP_CLIENT* CompanionChipOpen();
COMPANION_CHIP_CLIENT* CompanionChipOpenAudio();
DWORD CompanionChipReadRegs(COMPANION_CHIP_CLIENT* c, DWORD reg, void* buf, DWORD count);
DWORD CompanionChipWriteRegs(COMPANION_CHIP_CLIENT* c, DWORD reg, const void* buf, DWORD count);
BOOL CompanionChipInterruptRegister(COMPANION_CHIP_CLIENT* c, CompanionChipInterruptId id, HANDLE event);
BOOL CompanionChipInterruptMask(COMPANION_CHIP_CLIENT* c, CompanionChipInterruptId id, BOOL masked);
BOOL CompanionChipInterruptWake(COMPANION_CHIP_CLIENT* c, CompanionChipInterruptId id, BOOL enable);
void CompanionChipClose(COMPANION_CHIP_CLIENT* c);
