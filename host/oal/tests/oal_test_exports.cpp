// Test access to the layer's inner operations that no caller outside the
// layer reaches (built only into the tests' copy of the layer).
#include "../src/oal_internal.h"

#define OAL_TEST_EXPORT extern "C" __attribute__((visibility("default")))

OAL_TEST_EXPORT uint32_t OALTest_SpinlockAcquire(uint32_t lock) { return oal::OALSpinlockAcquire(lock); }
OAL_TEST_EXPORT void OALTest_SpinlockRelease(uint32_t lock) { oal::OALSpinlockRelease(lock); }
