// What the I2C driver's unit tests put in place of the image: the global
// I2C mutex, a power manager whose answers a test scripts, and a board on
// which a test body runs in an AppM3 task with traces on.
#pragma once
#include <atomic>
#include <functional>
#include <string>

#include "harness.h"

namespace i2c_test {

struct FakePower {
    int refuse = 0;           // status of the next requests (0 grants)
    int requests = 0, releases = 0, enters = 0, leaves = 0;
    uint32_t lastByte4 = 0;
};
extern FakePower power;

class FwBoard {
public:
    FwBoard();
    // Runs body in an AppM3 task (priority 5) after the platform's start-up
    // functions, with trace level 4 and groups 0x1, 0x80, 0x100.
    void run(std::function<void()> body);
    std::string console() { return h.board.console(sim::kProcAppM3); }
    testing_board::Harness h;

private:
    std::function<void()> body_;
    std::atomic<bool> done_{false};
};

}  // namespace i2c_test
