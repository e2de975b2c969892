// The control block through which the cross-processor test and its images
// meet: words at the end of region 1, far above anything its heap hands
// out in the test.
#pragma once
#include <cstdint>

namespace ipcmp {

constexpr uint32_t kControl = 0xA0054000u + 0xAB000u;
constexpr uint32_t kFailed = 0xDEADu;

// Word indexes. Statuses are stored + 100 so that 0 means "not yet".
enum : uint32_t {
    kReady = 0,             // 1 once the host's start-up is done, kFailed if it failed
    kCounter = 1,           // counted under the default gate
    kPetersonCounter = 2,   // counted under the Peterson gate
    kPetersonGate = 3,      // shared-region pointer of the Peterson gate's record
    kHeapMemPtr = 4,        // ... of the variable-block heap's attributes
    kHeapBufPtr = 5,        // ... of the fixed-block heap's attributes
    kPhase = 6,             // Peterson open order between AppM3 and SysM3
    kPetersonReopen = 7,    // SysM3's open after AppM3's close
    kDone = 8,              // M3 processors done
    kHostDone = 9,          // host threads done
    kAttach = 10,           // + processor id: GateMP_attach status
    kOpenHeaps = 14,        // + processor id: SharedRegion_openHeaps status
    kPetersonOpen = 18,     // + processor id: Peterson gate open status
    kHeapOpen = 22,         // + processor id: heap open status
    kBad = 26,              // + processor id: overlaps or wrong statistics seen
    kFull = 30,             // + processor id: allocations refused (heap full)
    kWords = 34,
};

constexpr int kRounds = 150;        // per counting context
constexpr int kHeapOps = 600;       // per M3 processor
constexpr uint32_t kHeapMemSize = 0x4000;
constexpr uint32_t kBufBlock = 256;
constexpr uint32_t kBufBlocks = 12;

}  // namespace ipcmp
