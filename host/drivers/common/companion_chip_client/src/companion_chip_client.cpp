// The companion-chip client.
#include "companion_chip_client.h"

#include <cstring>

// Carries register and interrupt requests to the chip's driver by one of two routes, picked again
// on every call from the table entry that call needs. open_device builds the record that the other
// calls take, and CompanionChipClose gives it back. The fallback read and write share one file
// position, which seek_to keeps in the record, so a record must stay with one user at a time.
const GUID DEVICE_IFC_KPW_GUID = {0xdef0a04b, 0xb967, 0x43db, {0x95, 0x9e, 0xd9, 0xfc, 0x62, 0x25, 0xcd, 0xeb}};
const GUID DEVICE_IFC_KPA_GUID = {0x572c7fe0, 0x4805, 0x48f1, {0xa9, 0xd7, 0xe1, 0x1a, 0x2b, 0xab, 0x20, 0xc6}};

static COMPANION_CHIP_CLIENT* open_device(LPCWSTR name, const GUID& ifc) {
    HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // LPTR zeroes the record. Null entries select the fallbacks, and position 0 means that a first
    // access to register 0 needs no seek.
    auto* c = static_cast<COMPANION_CHIP_CLIENT*>(LocalAlloc(LPTR, sizeof(COMPANION_CHIP_CLIENT)));
    if (!c) {
        CloseHandle(h);
        return nullptr;
    }
    c->device = h;
    // A driver that answers nothing leaves the table zero: the fallbacks serve.
    GUID g = ifc;
    DeviceIoControl(h, IOCTL_GET_DRIVER_INTERFACE, &g, sizeof g, &c->ifc, sizeof c->ifc, nullptr, nullptr);
    return c;
}

COMPANION_CHIP_CLIENT* CompanionChipOpen() { return open_device(u"KPW1:", DEVICE_IFC_KPW_GUID); }
COMPANION_CHIP_CLIENT* CompanionChipOpenAudio() { return open_device(u"KPA1:", DEVICE_IFC_KPA_GUID); }

// The position stays at the register last sought and does not move on by the bytes transferred, so
// two accesses in a row to one register send at most one seek.
static void seek_to(COMPANION_CHIP_CLIENT* c, DWORD reg) {
    if (reg == c->position) return;
    SetFilePointer(c->device, LONG(reg), nullptr, FILE_CURRENT);
    c->position = reg;   // the seek's result is not examined
}

DWORD CompanionChipReadRegs(COMPANION_CHIP_CLIENT* c, DWORD reg, void* buf, DWORD count) {
    if (c->ifc.ReadRegs) return c->ifc.ReadRegs(c->ifc.context, reg, buf, count);
    seek_to(c, reg);
    DWORD done = 0;
    return ReadFile(c->device, buf, count, &done, nullptr) ? done : 0;
}

// The fallback returns WriteFile's success flag, not a byte count as the read does, so a caller
// should test the result against zero and nothing more.
DWORD CompanionChipWriteRegs(COMPANION_CHIP_CLIENT* c, DWORD reg, const void* buf, DWORD count) {
    if (c->ifc.WriteRegs) return c->ifc.WriteRegs(c->ifc.context, reg, buf, count);
    seek_to(c, reg);
    DWORD done = 0;
    return WriteFile(c->device, buf, count, &done, nullptr);
}

BOOL CompanionChipInterruptRegister(COMPANION_CHIP_CLIENT* c, CompanionChipInterruptId id, HANDLE event) {
    if (c->ifc.InterruptRegister) return c->ifc.InterruptRegister(c->ifc.context, id, event);
    // A handle value has meaning only within its process, so the process id travels with the
    // event.
    DWORD in[3] = {GetCurrentProcessId(), id, DWORD(reinterpret_cast<uintptr_t>(event))};
    return DeviceIoControl(c->device, IOCTL_KPW_INTERRUPT_REGISTER, in, sizeof in, nullptr, 0, nullptr, nullptr);
}

BOOL CompanionChipInterruptMask(COMPANION_CHIP_CLIENT* c, CompanionChipInterruptId id, BOOL masked) {
    if (c->ifc.InterruptMask) return c->ifc.InterruptMask(c->ifc.context, id, masked);
    DWORD in[3] = {id, DWORD(masked), 0};
    return DeviceIoControl(c->device, IOCTL_KPW_INTERRUPT_MASK, in, sizeof in, nullptr, 0, nullptr, nullptr);
}

BOOL CompanionChipInterruptWake(COMPANION_CHIP_CLIENT* c, CompanionChipInterruptId id, BOOL enable) {
    if (c->ifc.InterruptWake) return c->ifc.InterruptWake(c->ifc.context, id, enable);
    DWORD in[2] = {id, DWORD(enable)};
    return DeviceIoControl(c->device, IOCTL_KPW_INTERRUPT_WAKE, in, sizeof in, nullptr, 0, nullptr, nullptr);
}

// Null is accepted here; the other calls use the record without a check.
void CompanionChipClose(COMPANION_CHIP_CLIENT* c) {
    if (!c) return;
    CloseHandle(c->device);
    LocalFree(c);
}
