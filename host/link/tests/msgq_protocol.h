// What the message-queue board tests and the benchmark ask of the AppM3
// test image: commands sent to its queue "AppEcho" as message ids, each
// answered on the message's reply queue.
#pragma once
#include <cstdint>

#include "MessageQ.h"

namespace msgqtest {

constexpr const char* kEchoQueue = "AppEcho";   // served at once
constexpr const char* kHoldQueue = "AppHold";   // read only on kRelease
constexpr uint32_t kMsgSize = 128;

enum Op : uint16_t {
    kEcho = 1,      // the message comes back as it is
    kBurst = 2,     // arg0 messages (heap arg1) back to back, words[0] = 0..n-1, then this one
    kRelease = 3,   // drains AppHold: arg0 = count, words[] = their message ids in order
    kOpen = 4,      // MessageQ_open(name): status, arg0 = queue id
    kStats = 5,     // arg0 = messages dropped on receipt
    kBurstItem = 6, // one message of a burst
};

struct Payload {
    MessageQ_MsgHeader header;
    uint32_t arg0;
    uint32_t arg1;
    int32_t status;
    uint32_t words[12];
    char name[32];
};
static_assert(sizeof(Payload) <= kMsgSize, "a test message holds its payload");

}  // namespace msgqtest
