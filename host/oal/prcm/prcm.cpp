// The power, reset and clock manager's shared pieces (register groups,
// locks, the time base) and its initialisation. Operating points, adaptive
// voltage, context saving and system power states are placeholders until
// built: their handlers answer FALSE with last error 50.
#include "prcm_internal.h"

namespace oal {

UINT32 g_prcmPrm, g_prcmCm1, g_prcmCm2, g_prcmScrm;

namespace {
void* g_prcmLocks[7];
bool g_prcmLocksOn = false;
UINT32 g_prcmTimer;
} // namespace

UINT32 PrcmGetRegisterGroup(UINT32 id) {
    switch (id) {
    case kPrcmGroupPrm: return g_prcmPrm;
    case kPrcmGroupCm1: return g_prcmCm1;
    case kPrcmGroupCm2: return g_prcmCm2;
    }
    OALMSG(ZONE_ERROR, (u"PrcmGetRegisterGroup: Unexpected id=0x%08X\r\n", id));
    return 0;
}

void PrcmLocksCreate() {
    for (void*& cs : g_prcmLocks)
        if (!cs) cs = g_kernel->cs_create();
}
void PrcmLock(UINT32 n) {
    if (g_prcmLocksOn && n < 7) g_kernel->cs_enter(g_prcmLocks[n]);
}
void PrcmUnlock(UINT32 n) {
    if (g_prcmLocksOn && n < 7) g_kernel->cs_leave(g_prcmLocks[n]);
}

UINT32 PrcmTimerCount() {
    if (!g_prcmTimer) g_prcmTimer = OALPAtoUA(0x4A318000);
    return INREG32(g_prcmTimer + 0x28);
}

BOOL PrcmInit() {
    OALMSG(ZONE_FUNCTION, (u"+PrcmInit()\r\n"));
    g_prcmScrm = OALPAtoUA(0x4A30A000);
    g_prcmPrm = OALPAtoUA(0x4A306000);
    g_prcmCm1 = OALPAtoUA(0x4A004000);
    g_prcmCm2 = OALPAtoUA(0x4A008000);
    DomainInitialize();
    ClockInitialize();
    PrcmDeviceInitialize();
    OALMSG(ZONE_FUNCTION, (u"-PrcmInit()\r\n"));
    // The four I2C controllers (device, controller).
    const UINT32 i2c[4] = {0x48070000, 0x48072000, 0x48060000, 0x48350000};
    for (UINT32 b = 0; b < 4; ++b) OALI2CInit(77 + b, i2c[b]);
    return TRUE;
}

BOOL PrcmPostInit() {
    OALMSG(ZONE_FUNCTION, (u"+PrcmPostInit()\r\n"));
    PrcmLocksCreate();
    g_prcmLocksOn = true;
    OALMSG(ZONE_FUNCTION, (u"-PrcmPostInit()\r\n"));
    OALI2CPostInit();
    return TRUE;
}

BOOL OALIoCtlPrcmContextSaveGetBuffer(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlOppRequest(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlOppCurrent(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlDebugRequest(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlAdaptVoltControl(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlAdaptVoltGetStatus(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlUpdateRetentionVoltages(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }
BOOL OALIoCtlPrcmSuspend(UINT32, void*, UINT32, void*, UINT32, UINT32*) { return OALIoCtlPlaceholder(); }

} // namespace oal
