// The words between the camera module board test and its firmware task
// (camera_module.cpp, loaded into mediacore for the test): behind the
// buffer manager test's words at the end of shared region 1, which no heap
// of the board reaches. The task waits for the image's set-up (kReady),
// opens the resources of socket 0's sensor from its module descriptor,
// powers the module through its module routines, reads the chip id, sets
// mode 1 and writes an exposure of 33000 us, then powers the module down,
// closes everything and reports in the words below, ending with kDone.
#pragma once
#include <cstdint>

namespace cameratest {

constexpr uint32_t kControl = 0xA0054000u + 0xABA00u;
constexpr uint32_t kResources = 7;

enum Word : uint32_t {
    kReady = 0,
    kDescriptor,      // camera_config_create_module's status
    kOpened,          // bit n: entry n's component opened
    kPowered,         // the module routines' statuses, or-ed
    kIdStatus,        // NEW_SENSOR_DRV_ReadSensorId's status
    kId,              // the chip id read
    kMode,            // NEW_SENSOR_DRV_SetMode's status
    kExposure,        // NEW_SENSOR_DRV_SetGainExposure's status
    kClosed,          // bit n: entry n's component closed
    kBusUse,          // I2C devices still configured on buses 0-3, after the close
    kDone,
    kNumWords,
};

}  // namespace cameratest
