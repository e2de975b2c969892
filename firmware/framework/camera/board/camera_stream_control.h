// The words between the camera streaming board test and its firmware task
// (camera_stream_module.cpp, loaded into mediacore for the test), behind
// the camera module test's words at the end of shared region 1. The task
// detects the module on socket 0, opens "MSP.NEW_CAMERA" with the names
// found, sets mode 1 and streams into three buffers, waits for thirty
// frames, moves the lens and fires the flash, then closes everything and
// reports in the words below, ending with kDone.
#pragma once
#include <cstdint>

namespace camerastream {

constexpr uint32_t kControl = 0xA0054000u + 0xABB00u;
constexpr uint32_t kFrames = 30;

enum Word : uint32_t {
    kReady = 0,
    kDetect,          // the detection query's status
    kNames,           // how many names socket 0 listed
    kOpen,            // the camera's open status
    kSetUp,           // the first failing set-up step's number, 0 when all succeeded
    kWaits,           // frame waits that succeeded
    kLens,            // config 2's status
    kFlash,           // config 3 and the flash's control 0, or-ed
    kClose,           // close and deInit, or-ed
    kClientsBefore,   // resource-manager clients before the camera, and after
    kClientsAfter,
    kBusUse,          // I2C devices still configured on buses 0-3 after the close
    kClocks,          // the ISS clock state after the close
    kDone,
    kFrameBase,       // per frame: buffer, board time (us), FNV-1a of its bytes
    kNumWords = kFrameBase + 3 * kFrames,
};

}  // namespace camerastream
