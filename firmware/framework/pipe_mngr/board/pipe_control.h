// The words between the pipe's board test and its firmware task
// (pipe_module.cpp, the test module that mediacore loads for the test): in
// shared region 1 behind the buffer manager test's words, which no heap of
// the board reaches. The task builds a seven-node pipe of scripted modules,
// pushes kItems items through it, flushes, stops, closes and destroys it,
// and reports below, ending with kDone.
#pragma once
#include <cstdint>

namespace pipetest {

constexpr uint32_t kControl = 0xA0054000u + 0xAB900u;
constexpr uint32_t kItems = 3000;
constexpr uint32_t kNodes = 7;

enum Word : uint32_t {
    kReady = 0,     // 1 once the framework set-up is done
    kOpen,          // the pipe's open status
    kStart,         // its start status
    kFed,           // items the pipe took
    kLeft,          // items reported by the last node, to the owner
    kOutOfOrder,    // items a node or the owner saw out of order
    kFlushed,       // 1 once the owner heard the flush completion
    kStopped,       // 1 once the owner heard the stop completion
    kClose,         // close and deInit statuses (close << 16 | deInit)
    kBlocksLeft,    // OS layer blocks left after the pipe was destroyed
    kRingRuns,      // complete runs of the seven nodes' 0x40006 records in the ring
    kRingOther,     // 0x40006 records in the ring out of that pattern
    kBoardUs,       // board time the items took, in microseconds
    kDone,          // 1 when the task has ended
    kNumWords,
};

}  // namespace pipetest
