// Control words shared by the resource-manager power test image (AppM3)
// and its board test: at the end of region 1, which no heap of the board
// reaches. The test writes a command and waits until kDone shows it.
#pragma once
#include <cstdint>

namespace rmpmtest {

constexpr uint32_t kControl = 0xA0054000u + 0xAB000u;

enum Command : uint32_t {
    kCmdNone = 0,
    kCmdOpen,        // handles of ids 3, 5, 1 and 2, as a video component takes them
    kCmdClose,       // frees them, the accelerator's first
    kCmdOpenAccel,   // one accelerator handle
    kCmdCloseAccel,
};

enum Word : uint32_t {
    kReady = 0,      // 1 once attached and the resource manager is up
    kCommand,
    kDone,           // the last command carried out
    kStatus0,        // per handle of the command: its status
    kStatus1,
    kStatus2,
    kStatus3,
    kNumWords,
};

}  // namespace rmpmtest
