// The words between the camera component's board test and its test module
// (cam_memin_module.cpp, loaded into mediacore for the test). The module
// registers the scripted memory-input node; its task answers each new
// question number in kAsk with the firmware's live heap blocks and the
// node's counts, then copies the number into kAnswered.
#pragma once
#include <cstdint>

namespace cambrd {

constexpr uint32_t kControl = 0xA0054000u + 0xABF00u;

enum Word : uint32_t {
    kReady = 0,    // 1 once the module's task runs
    kAsk,          // the test's question number
    kAnswered,     // the last question answered
    kHeapBlocks,   // the OS abstraction layer's live blocks at the answer
    kItems,        // buffer sets the node was handed
    kConverted,    // of them, sets with both frames that it converted
    kStarts,       // start commands the node got
    kStops,        // stop commands the node got
    kNumWords
};

}  // namespace cambrd
