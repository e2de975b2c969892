// Control words shared by the decoder's resource test image (AppM3) and its
// board test: at the end of region 1, which no heap of the board reaches.
// The test writes a command and waits until kDone shows it.
#pragma once
#include <cstdint>

namespace viddecrmtest {

constexpr uint32_t kControl = 0xA0054000u + 0xAB000u;

enum Command : uint32_t {
    kCmdNone = 0,
    kCmdOpen,       // a 1920 x 1080 at 30 AVC decoder and the bridge's four handles
    kCmdCallback,   // callbacks the bridge must refuse, against the kept handles
    kCmdClose,      // the four handles deleted, then the decoder freed
};

enum Word : uint32_t {
    kReady = 0,     // 1 once attached and the resource manager is up
    kCommand,
    kDone,          // the last command carried out
    kStatus0,       // per handle (or call) of the command: its result
    kStatus1,
    kStatus2,
    kStatus3,
    kMHz,           // the accelerator request the bridge computed
    kLatency,
    kHeld,          // how many of the record's handle slots are filled
    kUnchanged,     // 1 when the callbacks left the record's handles as they were
    kNumWords,
};

}  // namespace viddecrmtest
