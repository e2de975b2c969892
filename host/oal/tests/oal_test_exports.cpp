// Test access to the layer's inner operations that no caller outside the
// layer reaches (built only into the tests' copy of the layer).
#include "../src/oal_internal.h"

// Gives inner operations of the layer unmangled, visible names, so that a test can find them at
// run time by symbol string and call them through a cast function pointer. Nothing checks that
// cast, so a changed name, parameter or return type here must be matched in the tests. The
// wrappers add no checks or locking; some turn an output parameter into a plain return value.
#define OAL_TEST_EXPORT extern "C" __attribute__((visibility("default")))

OAL_TEST_EXPORT uint32_t OALTest_SpinlockAcquire(uint32_t lock) { return oal::OALSpinlockAcquire(lock); }
OAL_TEST_EXPORT void OALTest_SpinlockRelease(uint32_t lock) { oal::OALSpinlockRelease(lock); }

// The power, reset and clock manager's inner operations.
#include "../prcm/prcm_internal.h"

OAL_TEST_EXPORT int OALTest_ClockUpdateParentClock(uint32_t node, int enable) {
    return oal::ClockUpdateParentClock(node, enable);
}
// The call's status is dropped; -1 remains if no count is written, which keeps that case apart
// from a real count of 0.
OAL_TEST_EXPORT int OALTest_ClockRefCount(uint32_t node) {
    int32_t c = -1;
    oal::PrcmClockGetParentClockRefcount(node, &c);
    return c;
}
OAL_TEST_EXPORT int OALTest_ClockInitialize() { return oal::ClockInitialize(); }
OAL_TEST_EXPORT int OALTest_SetDpllFrequency(uint32_t id, uint32_t m, uint32_t n, const uint32_t* post, uint32_t extra) {
    return oal::PrcmClockSetDpllFrequency(id, 0.0f, m, n, post, extra);
}
// The untyped pointer must address data laid out as PrcmDpllStateInfo, since the cast verifies
// nothing.
OAL_TEST_EXPORT int OALTest_SetDpllState(const void* info) {
    return oal::PrcmClockSetDpllState(static_cast<const oal::PrcmDpllStateInfo*>(info));
}
OAL_TEST_EXPORT int OALTest_DomainSetPowerState(uint32_t d, uint32_t p, uint32_t l) {
    return oal::PrcmDomainSetPowerState(d, p, l);
}
OAL_TEST_EXPORT int OALTest_DomainSetMemoryState(uint32_t d, uint32_t m, uint32_t mask) {
    return oal::PrcmDomainSetMemoryState(d, m, mask);
}
OAL_TEST_EXPORT int OALTest_DeviceRefCount(uint32_t id) {
    int32_t c = -1;
    oal::PrcmDeviceGetEnabledState(id, nullptr, nullptr, nullptr, &c);
    return c;
}
OAL_TEST_EXPORT int OALTest_ClockDomainRefCount(uint32_t d) { return oal::PrcmClockDomainRefCount(d); }
// Returns the first of two words; if the call writes nothing, the result is 0, the same as for a
// parent numbered 0.
OAL_TEST_EXPORT int OALTest_ClockParent(uint32_t node) {
    uint32_t info[2] = {};
    oal::PrcmClockGetParentClockInfo(node, info);
    return int(info[0]);
}
OAL_TEST_EXPORT uint32_t OALTest_ClockDivisor(uint32_t node) { return oal::PrcmClockDivisor(node); }

// Pads, IO-pad wake-up, the interconnect check and the low-power code.
OAL_TEST_EXPORT uint32_t OALTest_ContextFlags() { return oal::g_oalContextSaveMask; }
// Enables are not counted per pin: after two enables of pin 40, one disable turns its pad off.
OAL_TEST_EXPORT int OALTest_EnableIOPadWakeup(uint32_t pin, int enable) { return oal::OEMEnableIOPadWakeup(pin, enable); }
// The tests run save, disable all, restore, then re-arm; pads 41 and 43 come back, while 42,
// disabled beforehand, stays off.
OAL_TEST_EXPORT void OALTest_PadWakeSaveAndClear() { oal::OALPadWakeSaveAndClear(); }
OAL_TEST_EXPORT void OALTest_PadWakeDisableAll() { oal::OALPadWakeDisableAll(); }
OAL_TEST_EXPORT void OALTest_PadWakeRestore() { oal::OALPadWakeRestore(); }
OAL_TEST_EXPORT void OALTest_PadWakeRearm() { oal::OALPadWakeRearm(); }
OAL_TEST_EXPORT void OALTest_InterconnectErrorCheck() { oal::PrcmInterconnectErrorCheck(); }
OAL_TEST_EXPORT uint32_t OALTest_LowPowerEntry(uint32_t which) { return oal::PrcmLowPowerEntry(which); }
OAL_TEST_EXPORT uint32_t OALTest_PadGroup(uint32_t id) { return oal::OALGetPadConfRegisterGroup(id); }

// Caches, the second core and low power.
OAL_TEST_EXPORT void OALTest_CacheRangeFlush(uint32_t va, uint32_t size, uint32_t flags) {
    // Widening through uintptr_t zero-extends the 32-bit address where host pointers are 64 bits
    // wide.
    oal::OEMCacheRangeFlush(reinterpret_cast<void*>(uintptr_t(va)), size, flags);
}
OAL_TEST_EXPORT uint32_t OALTest_StaticFree() { return oal::OALStaticMappingFree(); }
OAL_TEST_EXPORT void OALTest_DeepIdle(uint32_t core, uint32_t state) { oal::OALCpuDeepIdle(core, state); }
OAL_TEST_EXPORT void OALTest_SetOpp(uint32_t vdd, uint32_t opp) { oal::OppSetCurrent(vdd, opp); }
