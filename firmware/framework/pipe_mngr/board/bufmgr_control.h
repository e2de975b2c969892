// The words between the buffer manager's board test and its firmware task
// (bufmgr_module.cpp, the test module that mediacore loads for the test): at the end of
// shared region 1, which no heap of the board reaches. The task waits for
// the image's framework set-up and says so in kReady; the host hands it a
// one-dimensional tiled block (firmware address and size); the task makes a
// heap over the block, allocates a two-plane frame from it through the
// buffer manager, fills it black through MSP.SDMA, releases nothing yet and
// reports the frame in the words below, ending with kDone.
#pragma once
#include <cstdint>

namespace bufmgrtest {

constexpr uint32_t kControl = 0xA0054000u + 0xAB800u;
constexpr uint32_t kBlockBytes = 1u << 20;
// The frame: 320 x 240 pixels in lines of 352 (the last 32 bytes of every
// line are not the picture's), aligned to 128.
constexpr uint32_t kWidth = 320, kAllocWidth = 352, kHeight = 240, kAlign = 128;

enum Word : uint32_t {
    kReady = 0,    // 1 once the framework set-up is done
    kBlock,        // the host: the firmware address of the tiled block
    kBlockSize,    // the host: its size
    kAlloc,        // BufMgr_AllocFrame's status
    kStride,       // the frame's stride
    kPlane0,       // firmware addresses of its planes
    kPlane1,
    kRefs,         // its reference count
    kFilled,       // 1 once the fill returned
    kReleased,     // BufMgr_ReleaseFrame's status, after the host has looked (kLooked)
    kLooked,       // the host: 1 once it has read the frame
    kDone,         // 1 when the task has ended
    kNumWords,
};

}  // namespace bufmgrtest
