// The kernel I/O-control table and its dispatcher.
#include "oal_internal.h"

namespace oal {

// Searched from the top, and the first row with a matching code wins. The null handler in the last
// row ends the search, so it must stay last. Bit 0 of the middle column exempts a row from the
// dispatcher's lock; no row sets it at present.
const OalIoctlRow OalIoctlTable[] = {
    {0x1011000, 0, OALIoCtlHalRtcTime},
    {0x1011004, 0, OALIoCtlHalRtcAlarm},
    {0x10100B4, 0, OALIoCtlHALPostInit},
    {0x10100F4, 0, OALIoCtlHALPreSuspend},
    {0x1010048, 0, OALIoCtlHalRequestSysIntr},
    {0x1010098, 0, OALIoCtlHalRequestSysIntr},
    {0x10100D8, 0, OALIoCtlHalReleaseSysIntr},
    {0x1010090, 0, OALIoCtlHalRequestIrq},
    {0x1012000, 0, OALIoCtlHalIrq2Sysintr},
    {0x1010050, 0, OALIoCtlHalILTiming},
    {0x101203C, 0, OALIoCtlHalStaticMapping},
    {0x1012030, 0, OALIoCtlHalStaticMapping},
    {0x1012034, 0, OALIoCtlHalStaticMapping},
    {0x1012038, 0, OALIoCtlHalStaticMapping},
    {0x1012058, 0, OALGetKitlType},
    {0x10100B0, 0, OALIoCtlHalInitRegistry},
    {0x1010038, 0, OALIoCtlHalInitRTC},
    {0x101003C, 0, OALIoCtlHalReboot},
    {0x1010014, 0, OALIoCtlHalDdkCall},
    {0x10100A4, 0, OALIoCtlHalDisableWake},
    {0x10100A0, 0, OALIoCtlHalEnableWake},
    {0x1012060, 0, PadWakeupEnumerateWakeEvents},
    {0x10100A8, 0, OALIoCtlHalGetWakeSource},
    {0x1010108, 0, OALIoctlHalGetCacheInfo},
    {0x1010004, 0, OALIoCtlHalGetDeviceInfo},
    {0x1010054, 0, OALIoCtlHalGetDeviceID},
    {0x1010034, 0, OALIoCtlHalGetUUID},
    {0x10100D0, 0, OALIoCtlHalGetRandomSeed},
    {0x1010064, 0, OALIoCtlProcessorInfo},
    {0x101008C, 0, OALIoCtlHalGetRegSecureKeys},
    {0x1012004, 0, OALIoCtlHalGetCpuID},
    {0x1012008, 0, OALIoCtlHalGetDieID},
    {0x1010134, 0, OALIoCtlHalUpdateMode},
    {0x10100F8, 0, OALIoCtlHalGetHWEntropy},
    {0x101008C, 0, OALIoCtlHalGetRegSecureKeys},
    {0x1010118, 0, OALIoCtlHalQueryFormatPartition},
    {0x1010114, 0, OALIoCtlHalGetRNdisMacAddr},
    {0x101010C, 0, OALIoCtlHALProfiler},
    {0x1011014, 0, OALIoCtlHalI2CCopyFnTable},
    {0x1F50FD8, 0, OALIoCtlPrcmContextSaveGetBuffer},
    {0x1F50FB0, 0, OALIoCtlPrcmDeviceGetSourceClockInfo},
    {0x1F50FA4, 0, OALIoCtlPrcmDeviceGetDeviceManagementTable},
    {0x1F50FB4, 0, OALIoCtlPrcmDeviceGetDeviceStatus},
    {0x1F50FD4, 0, OALIoCtlOppRequest},
    {0x1F50FE0, 0, OALIoCtlOppCurrent},
    {0x1F50FAC, 0, OALIoCtlPrcmClockGetSourceClockInfo},
    {0x1F50FB8, 0, OALIoCtlPrcmClockSetSourceClock},
    {0x1F50FBC, 0, OALIoCtlPrcmClockSetSourceClockDivisor},
    {0x1F50FCC, 0, OALIoCtlPrcmDomainSetPowerState},
    {0x1F50FDC, 0, OALIoCtlDebugRequest},
    {0x2BD0FA4, 0, OALIoCtlAdaptVoltControl},
    {0x2BD0FAC, 0, OALIoCtlAdaptVoltGetStatus},
    {0x2BD0FA8, 0, OALIoCtlUpdateRetentionVoltages},
    {0x1F5206C, 0, OALIoCtlPrcmSuspend},
    {0x1F52070, 0, OALIoCtlPrcmSuspend},
    {0x1F52074, 0, OALIoCtlPrcmSuspend},
    {0x1F52078, 0, OALIoCtlPrcmSuspend},
    {0x1F52068, 0, PrcmIOCTLClockSetTransitionState},
    {0x10100C4, 0, OALIoCtlHalUnsupported},
    {0x1010058, 0, OALIoCtlHalUnsupported},
    {0, 0, nullptr},
};
// The count includes the terminating row, so adding or removing an entry means changing this
// number as well.
static_assert(sizeof(OalIoctlTable) / sizeof(OalIoctlTable[0]) == 61);

BOOL OALIoCtlPlaceholder() {
    SetLastError(50);
    return FALSE;
}

namespace {

// Stays false until the post-init code 0x10100B4 first arrives; handlers called before then run
// without a lock.
bool g_lockInUse = false;
void* g_ioctlCs = nullptr;

// Bundles the arguments of one request, because try_call passes its callback a single pointer. It
// lives on the dispatcher's stack for the length of the call.
struct Call {
    OalIoctlHandler h;
    UINT32 code;
    void* in;
    UINT32 inSize;
    void* out;
    UINT32 outSize;
    UINT32* outUsed;
};

BOOL run_call(void* arg) {
    auto* c = static_cast<Call*>(arg);
    return c->h(c->code, c->in, c->inSize, c->out, c->outSize, c->outUsed);
}

} // namespace

// Finds the handler by code, then runs it under the shared lock and inside a fault guard. An
// unknown code fails before the lock is touched.
BOOL OEMIoControl(UINT32 code, void* in, UINT32 inSize, void* out, UINT32 outSize, UINT32* outUsed) {
    OALMSG(ZONE_IOCTL | ZONE_FUNCTION, (u"+OEMIoControl(0x%x, 0x%x, %d, 0x%x, %d, 0x%x)\r\n", code,
                                        unsigned(uintptr_t(in)), inSize, unsigned(uintptr_t(out)), outSize,
                                        unsigned(uintptr_t(outUsed))));
    // The critical section is created before the handler lookup, so the post-init request itself
    // is the first to run under it. The flag keeps later post-init calls from creating another.
    if (!g_lockInUse && code == 0x10100B4) {
        g_ioctlCs = g_kernel->cs_create();
        g_lockInUse = true;
    }
    const OalIoctlRow* row = OalIoctlTable;
    while (row->handler && row->code != code) ++row;
    // The logged row number counts from 1, leaving 0 to mean that no row matched.
    OALMSG(ZONE_IOCTL | ZONE_VERBOSE,
           (u"OEMIoControl: code 0x%x row %d\r\n", code, row->handler ? int(row - OalIoctlTable) + 1 : 0));
    if (!row->handler) {
        SetLastError(50);
        // The code is split into its device and function fields: 0x10100B4 gives device 0x0101 and
        // function 45.
        OALMSG(ZONE_IOCTL, (u"OEMIoControl: Unsupported Code 0x%x - device 0x%04x func %d\r\n", code, code >> 16,
                            (code >> 2) & 0xFFF));
        return FALSE;
    }
    // A fault inside the handler (a caller's bad buffer) is caught on both
    // paths: FALSE with last error 87, and the lock is left.
    Call call{row->handler, code, in, inSize, out, outSize, outUsed};
    BOOL faulted = FALSE, rc;
    // Decided once and kept, so the leave below always matches the enter. One lock serves the
    // whole table, which means a slow handler holds up the others.
    bool locked = g_lockInUse && !(row->flags & 1);
    if (locked) g_kernel->cs_enter(g_ioctlCs);
    rc = g_kernel->try_call(run_call, &call, FALSE, &faulted);
    // Set after the guarded call, so it replaces whatever error the handler had recorded before it
    // faulted.
    if (faulted) SetLastError(87);
    if (locked) g_kernel->cs_leave(g_ioctlCs);
    OALMSG(ZONE_IOCTL | ZONE_FUNCTION, (u"-OEMIoControl(rc = %d)\r\n", rc));
    return rc;
}

// ---- The platform library's handlers ----------------------------------------

BOOL OALIoCtlHalILTiming(UINT32, void* in, UINT32 inSize, void*, UINT32, UINT32* outUsed) {
    if (!in || inSize < 4) {
        SetLastError(87);
        return FALSE;
    }
    uint32_t v;
    __builtin_memcpy(&v, in, 4);
    // Any nonzero word turns counting on. The counter restarts from zero either way, so a caller
    // must read it before switching counting off. OEMInterruptHandler does the counting.
    g_kernel->il_enabled = v ? 1 : 0;
    g_kernel->il_counter = 0;
    if (outUsed) *outUsed = 0;
    return TRUE;
}

// Succeeds without doing anything and leaves the returned size untouched.
BOOL OALIoCtlHalInitRegistry(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return TRUE; }

BOOL OALIoCtlHalDdkCall(UINT32, void*, UINT32, void*, UINT32, UINT32*) {
    SetLastError(50);
    return FALSE;
}

namespace {
// Counts 16-bit units without the terminator, so callers add one before turning the length into
// bytes.
UINT32 wlen(const char16_t* s) {
    UINT32 n = 0;
    while (s[n]) ++n;
    return n;
}
BOOL copy_out(const void* src, UINT32 n, void* out, UINT32 outSize, UINT32* outUsed) {
    // The needed size is stored before the buffer is checked, so a caller can pass a null or short
    // buffer, read the size and try again. A null buffer gives error 87, a short one 122; nothing
    // is copied in part.
    if (outUsed) *outUsed = n;
    if (!out || outSize < n) {
        SetLastError(out ? 122 : 87);
        return FALSE;
    }
    __builtin_memcpy(out, src, n);
    return TRUE;
}
} // namespace

extern const char16_t g_oalPlatformName[];
extern const char16_t* g_oalDeviceBoardName;

// IOCTL_HAL_GET_DEVICE_INFO: input u32 SPI code; 258 platform type,
// 257 OEM info (the platform name).
BOOL OALIoCtlHalGetDeviceInfo(UINT32, void* in, UINT32 inSize, void* out, UINT32 outSize, UINT32* outUsed) {
    if (!in || inSize < 4) {
        SetLastError(87);
        return FALSE;
    }
    uint32_t spi;
    __builtin_memcpy(&spi, in, 4);
    const char16_t* s = spi == 258 ? g_oalPlatformName : spi == 257 ? g_oalDeviceBoardName : nullptr;
    // Catches an unknown code and also a board name pointer that is null.
    if (!s) {
        SetLastError(87);
        return FALSE;
    }
    // The size is in bytes and includes the terminator: a name of five characters needs 12.
    return copy_out(s, 2 * (wlen(s) + 1), out, outSize, outUsed);
}

// IOCTL_HAL_GET_DEVICEID: the device-id record, five words (its size, the
// offset and length of the preset id, the offset and length of the
// platform id) followed by the preset id, the device name from the boot
// arguments with its terminating zero, and the platform id, the unique id.
BOOL OALIoCtlHalGetDeviceID(UINT32, void*, UINT32, void* out, UINT32 outSize, UINT32* outUsed) {
    const char* name = static_cast<const char*>(OALArgsQuery(1));
    const void* uid = OALArgsQuery(3);
    // Both boot arguments are required; if either is absent the request fails as unsupported and
    // no partial record is built.
    if (!name || !uid) {
        SetLastError(50);
        return FALSE;
    }
    // Stopping at 23 keeps the name part, n + 1 bytes, within the 24 bytes reserved for it in the
    // buffer below.
    UINT32 n = 0;
    while (n < 23 && name[n]) ++n;
    // The name has no padding, so the unique id moves with its length. A name of five characters
    // gives 42, 20, 6, 26, 16: the name starts at byte 20, the id at 26, and 42 bytes are
    // returned.
    const UINT32 head[5] = {20 + (n + 1) + 16, 20, n + 1, 20 + n + 1, 16};
    uint8_t bytes[20 + 24 + 16];
    __builtin_memcpy(bytes, head, 20);
    __builtin_memcpy(bytes + 20, name, n + 1);
    __builtin_memcpy(bytes + 20 + n + 1, uid, 16);
    return copy_out(bytes, head[0], out, outSize, outUsed);
}

// IOCTL_HAL_GET_UUID: the 16-byte unique id.
BOOL OALIoCtlHalGetUUID(UINT32, void*, UINT32, void* out, UINT32 outSize, UINT32* outUsed) {
    // Reads the same boot argument that closes the device-id record, so the two requests report
    // the same id.
    const void* id = OALArgsQuery(3);
    if (!id) {
        SetLastError(50);
        return FALSE;
    }
    return copy_out(id, 16, out, outSize, outUsed);
}

BOOL OALIoCtlHalGetRandomSeed(UINT32, void*, UINT32, void* out, UINT32 outSize, UINT32* outUsed) {
    // The eight bytes come from a boot argument and are passed on as they are; without that
    // argument the request fails as unsupported.
    const void* e = OALArgsQuery(65);
    if (!e) {
        SetLastError(50);
        return FALSE;
    }
    return copy_out(e, 8, out, outSize, outUsed);
}

extern const char16_t g_oalProcessorName[];
extern const char16_t g_oalProcessorCore[];
extern const char16_t g_oalChipMaker[];

// Processor information: core, name, vendor as 40-character fields, then
// the two numbers.
BOOL OALIoCtlProcessorInfo(UINT32, void*, UINT32, void* out, UINT32 outSize, UINT32* outUsed) {
    // The layout is what the caller receives byte for byte. The three text fields end at byte 242,
    // and two bytes of padding align the numbers, for 252 bytes in total. Reordering or resizing a
    // field changes the interface.
    struct Info {
        uint16_t version;
        char16_t core[40];
        char16_t name[40];
        char16_t vendor[40];
        uint32_t numbers[2];
    } info{};
    info.version = 1;
    auto put = [](char16_t* d, const char16_t* s) {
        // Copies at most 39 characters, so the last element keeps the zero from the initialiser
        // and a longer name is cut but still terminated.
        for (int i = 0; i < 39 && s[i]; ++i) d[i] = s[i];
    };
    put(info.core, g_oalProcessorCore);
    put(info.name, g_oalProcessorName);
    put(info.vendor, g_oalChipMaker);
    info.numbers[0] = 1;
    info.numbers[1] = 1000;
    return copy_out(&info, sizeof info, out, outSize, outUsed);
}

BOOL OALIoCtlHalGetRegSecureKeys(UINT32, void*, UINT32, void* out, UINT32 outSize, UINT32* outUsed) {
    const uint32_t none = 0;
    return copy_out(&none, 4, out, outSize, outUsed);
}

BOOL OALIoCtlHalUpdateMode(UINT32, void*, UINT32, void* out, UINT32 outSize, UINT32* outUsed) {
    // The mode is the first four bytes of boot argument 5, read afresh on each request; nothing is
    // stored here.
    const void* m = OALArgsQuery(5);
    if (!m) {
        SetLastError(50);
        return FALSE;
    }
    return copy_out(m, 4, out, outSize, outUsed);
}

} // namespace oal
