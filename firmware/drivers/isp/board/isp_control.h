// The words between the ISP driver's board test and its firmware task
// (isp_module.cpp, the test module that mediacore loads for the test): at
// the end of shared region 1, which no heap of the board reaches. The task
// waits for the image's framework set-up (kReady); the host hands it a
// one-dimensional tiled block holding a raw frame and, for the first
// round, an NV12 picture; the task runs two rounds and reports each step:
// bring-up, a JPEG encode of the host's picture and shut-down; then
// bring-up again as a camera start does it, one ISP pass, a JPEG encode of
// its picture and shut-down. Each encode (of the picture's top-left
// quarter) is followed by one of the whole picture into a buffer too
// small for it, which ends at the output limit.
#pragma once
#include <cstdint>

namespace isptest {

constexpr uint32_t kControl = 0xA0054000u + 0xAB000u;
constexpr uint32_t kBlockBytes = 8u << 20;
// The frame: RAW10 in 16-bit samples, R Gr / Gb B cells.
constexpr uint32_t kWidth = 1296, kHeight = 976;
constexpr uint32_t kOutWidth = 640, kOutHeight = 480;
// Offsets in the block.
constexpr uint32_t kRawOffset = 0;
constexpr uint32_t kLumaOffset = 0x300000;
constexpr uint32_t kChromaOffset = 0x380000;
constexpr uint32_t kAewbOffset = 0x400000;
constexpr uint32_t kAfOffset = 0x410000;
constexpr uint32_t kJpegOffset = 0x420000;  // the picture encoded by "MSP.JPEGE":
constexpr uint32_t kJpegWidth = 320, kJpegHeight = 240;  // the top-left quarter
constexpr uint32_t kJpegBytes = 0x100000;
constexpr uint32_t kLimitOffset = 0x3C0000;  // the whole picture's encode, which hits the limit
constexpr uint32_t kLimitBytes = 4096;       // of an output buffer of this size
constexpr uint32_t kOutputLimitError = 0x701;  // the code its error event carries
constexpr uint32_t kRoundBytes = 0x200000;   // the second round writes here on

enum Word : uint32_t {
    kReady = 0,   // 1 once the framework set-up is done
    kBlock,       // the host: the firmware address of the block
    kRound0,      // per round (kRound0 + kPerRound x r): the words below
    kNumRounds = 2,
};
// The round that runs the ISP (the other encodes the host's picture, at
// the round's luma and chroma offsets).
constexpr uint32_t kIspRound = 1;
enum RoundWord : uint32_t {
    kOpen = 0,     // "MSP.SYSINIT" open
    kStart,        // MSP.DRV_ISP control 0
    kRelays,       // configs 2 (OR)
    kH3a,          // config 5
    kPipe,         // config 11
    kProcess,      // process 3
    kResizerDone,  // relays of driver event 0 seen
    kH3aDone,      // relays of driver event 2 seen
    kStop,         // process 2, control 4, deInit (OR)
    kJpegStatus,   // the encode's steps (OR): init, open, header, queue, start
    kJpegEvents,   // the encoder's data events (both buffers back: 2)
    kJpegSize,     // bytes of the file (header, scan, EOI)
    kLimitStatus,  // the encode into kLimitBytes: its steps (OR)
    kLimitEvents,  // its data events (both buffers back: 2)
    kLimitError,   // the code of its error event
    kLimitCoded,   // the bytes it reports coded
    kClose,        // "MSP.SYSINIT" close
    kPerRound,
};
constexpr uint32_t kDone = uint32_t(kRound0) + uint32_t(kPerRound) * uint32_t(kNumRounds);
constexpr uint32_t kNumWords = kDone + 1;

}  // namespace isptest
