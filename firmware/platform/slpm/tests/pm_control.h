// Control words shared by the power-manager test image (AppM3) and its
// board test: at the end of region 1, which no heap of the board reaches.
#pragma once
#include <cstdint>

namespace pmtest {

constexpr uint32_t kControl = 0xA0054000u + 0xAB000u;

enum Word : uint32_t {
    kAppReady = 0,
    kGpioStatus, kGpioBase, kGpioMask,
    kDmaStatus1, kDmaChannels1,    // first 16 channels: numbers 0-3 as bytes
    kDmaStatus2, kDmaStatus3,      // 16 more, then one more than the host has
    kTimerStatus1, kTimerBase, kTimerStatus2,
    kI2cStatus, kI2cBase, kI2cLock,
    kClockStatus,                  // an auxiliary clock the host does not have
    kConstraintStatus,
    kReleaseStatus,                // every release, ORed
    kDeathPid, kDeathCalls,
    kNumWords,
};

}  // namespace pmtest
