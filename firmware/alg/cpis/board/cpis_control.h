// The words between the command library's board test and its firmware task
// (cpis_module.cpp, the test module that mediacore loads for the test): at
// the end of shared region 1, which no heap of the board reaches. The task
// waits for the image's framework set-up (kReady); the host hands it a
// one-dimensional tiled block holding a luma plane; the task brings the
// imaging subsystem up, starts the command library's session (kUp), waits
// until the host has looked at the tasks (kGo), copies the plane block by
// block through a one-step operation, ends the session and reports each
// step.
#pragma once
#include <cstdint>

namespace cpistest {

constexpr uint32_t kControl = 0xA0054000u + 0xAB000u;
constexpr uint32_t kBlockBytes = 1u << 20;
// The plane and its blocks.
constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr uint32_t kBlockW = 64, kBlockH = 16;
// Offsets in the block: the plane, and where the copy goes.
constexpr uint32_t kSrcOffset = 0;
constexpr uint32_t kDstOffset = 0x80000;

enum Word : uint32_t {
    kReady = 0,  // 1 once the framework set-up is done
    kBlock,      // the host: the firmware address of the block
    kOpen,       // "MSP.SYSINIT" open
    kInit,       // CPIS_init
    kUp,         // 1: the session is up, the task waits for kGo
    kGo,         // the host: go on
    kSetup,      // CPIS_setupStep
    kFirst,      // CPIS_runFirstStep
    kRemaining,  // CPIS_runRemainingSteps
    kEvents,     // coprocessor event-14 interrupts seen during the run
    kFree,       // CPIS_freeOperation
    kRelease,    // CPIS_releaseRunTime
    kDone,       // 1 at the end
    kNumWords,
};

}  // namespace cpistest
