// Control words shared by the notify test image and its board test: at the
// end of region 1, which no heap of the test reaches.
#pragma once
#include <cstdint>

namespace notifytest {

constexpr uint32_t kControl = 0xA0054000u + 0xAB000u;
constexpr uint32_t kRequestEvent = 10, kAnswerEvent = 11;
constexpr int kHostEventWaitTicks = 500;   // 5 s of board time
constexpr uint32_t kNsFourValue = 0x4444, kNsEightLow = 0x88880001;
constexpr uint32_t kHostPayload = 0x3000, kSysPayload = 0x5000;

enum Word : uint32_t {
    kAppReady = 0,
    kSysReady,
    kHostReady,
    kAppFromHost,   // payload AppM3 got from the host
    kAppFromSys,    // payload AppM3 got from SysM3
    kAppEventNum,
    kHostGot,       // AppM3's answer at the host
    kSysGot,        // AppM3's answer at SysM3
    kErrors,
    kHostNsFour,      // the host's question for AppM3's 4-byte entry: value
    kHostNsEight,     // its 8-byte entry: low word of the value
    kHostNsEightLen,
    kHostNsSmallRoom, // status of the 8-byte entry asked with a room of 4
    kHostNsMissing,   // status of a name AppM3 does not have
    kSysNsFour,       // SysM3's question for the 4-byte entry: value
    kNsDone,
    kNumWords,
};

}  // namespace notifytest
