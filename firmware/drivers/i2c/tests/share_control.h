// Commands of the board tests' firmware client (share_client.cpp, in an
// AppM3 image built like mediacore) and the words they travel in: at the end
// of region 1, which no heap of the board reaches. A test writes the
// arguments and the command, then a new sequence number; the client's task
// runs the command and answers with the same number in kDone.
#pragma once
#include <cstdint>

namespace sharetest {

constexpr uint32_t kControl = 0xA0054000u + 0xAB000u;

enum Word : uint32_t {
    kReady = 0,         // 1 once the client is attached to the host and the I2C driver is up
    kSeq, kDone, kCmd,
    kArg0,              // kArg0 ... kArg0 + 7
    kRes0 = kArg0 + 8,  // kRes0 ... kRes0 + 7
    kData = kRes0 + 8,  // 16 bytes of transfer data, in and out
    kNumWords = kData + 4,
};

enum Command : uint32_t {
    // Power manager: resource (arg 0) with parameter words args 1-6 -> status,
    // handle, parameter words 0-5 as the request left them.
    kRequest = 1,
    // Release of handle arg 0 -> status.
    kRelease,
    // Constraint on handle arg 0, resource arg 1, mask arg 2, values args 3-4,
    // message type arg 5 -> status.
    kConstraint,
    // I2C: configuration {address arg 0, speed 1, sub-address size 2, tx
    // burst 3, address bits 4, rx burst 5, msb first 6, bus 7} -> status,
    // handle, the bus's use count.
    kI2cConfig,
    // Synchronous transfer on handle arg 0: sub-address arg 1, byte count
    // arg 2 (1-16), direction arg 3 (1 write from kData, 0 read into kData)
    // -> status.
    kI2cTransfer,
    // Free of handle arg 0 -> status, the use count of bus arg 1.
    kI2cFree,
};

}  // namespace sharetest
