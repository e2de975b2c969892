// The words between the camera firmware board test and its firmware task
// (camera_fw_module.cpp, loaded into mediacore for the test), behind the
// camera streaming test's words. The task stands in for a pipe node: it
// gets the shared camera firmware of the independent cameras twice, gives
// one use back, runs the preview road on the first camera (mode set,
// stream start into a ping/pong pair, kFrames frame waits, stream stop) and
// gives the last use back, reporting in the words below, ending with kDone.
#pragma once
#include <cstdint>

namespace camerafw {

constexpr uint32_t kControl = 0xA0054000u + 0xABE00u;
constexpr uint32_t kFrames = 3;

enum Word : uint32_t {
    kReady = 0,
    kFirst,           // the first request's status
    kSecond,          // the second request's status
    kSameHandle,      // 1 when both requests returned one handle
    kCameras,         // bit i: camera i open
    kRelease1,        // the first release's status
    kSelect,          // config 0 {0}
    kPreview,         // config 1
    kStart,           // config 3
    kWaits,           // frame waits that succeeded
    kStop,            // config 4
    kRelease2,        // the last release's status
    kHeapBefore,      // live heap blocks before the first request, and after the last release
    kHeapAfter,
    kDetectionLeft,   // live heap blocks that a detection alone leaves
    kWidth,           // the mode's width and height from the state
    kHeight,
    kDone,
    kFrameBase,       // per frame: buffer, board time (us), FNV-1a of its bytes
    kNumWords = kFrameBase + 3 * kFrames,
};

}  // namespace camerafw
