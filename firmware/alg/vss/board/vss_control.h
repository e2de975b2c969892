// The words between the stereo misalignment board test and its firmware
// task (vss_module.cpp, the test module that mediacore loads for the test):
// at the end of shared region 1, which no heap of the board reaches.
#pragma once
#include <cstdint>

namespace vsstest {

constexpr uint32_t kControl = 0xA0054000u + 0xAA000u;
constexpr uint32_t kFullW = 640, kFullH = 480, kSmallW = 320, kSmallH = 240;
constexpr int kOffsetLines = 4;  // the second view sees the scene this many lines lower

enum Word : uint32_t {
    kReady = 0,       // 1 once the framework set-up is done
    kInit,            // MSP_init of "MSP.SAC_SMAC"
    kOpen,            // its open
    kStart,           // control 0
    kProcess,         // the process call with the request
    kCompleted,       // 1 once the completion event has come
    kFrames,          // process calls until the completion
    kCandidateK0,     // the misalignment block's candidate k0 (Q16)
    kCommittedK0,     // its committed k0
    kStop,            // control 4
    kDone,            // 1 at the end
    kNumWords,
};

}  // namespace vsstest
