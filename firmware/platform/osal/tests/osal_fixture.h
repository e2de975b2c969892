// A board with its shared memory mapped and the AppM3 kernel booted through
// the runtime's start-up functions (so system print reaches the trace ring),
// on which a test body runs as a task.
#pragma once
#include <atomic>
#include <functional>
#include <cstdio>
#include <string>

#include "harness.h"

namespace osal_test {

sim::Board::Options mapped_board();

class OsalBoard {
public:
    OsalBoard();
    // Runs body in a task of priority `pri` on AppM3 and returns when it has
    // ended, the processor has halted, or nothing can happen any more.
    void run(std::function<void()> body, int pri = 5);
    // The trace level and group mask that run() sets (in the task) before
    // the body.
    void trace(int16_t level, uint32_t group) {
        level_ = level;
        group_ = group;
    }
    std::string console() { return h.board.console(sim::kProcAppM3); }
    void clear_console() { h.board.clear_console(sim::kProcAppM3); }
    testing_board::Harness h;

private:
    std::function<void()> body_;
    int pri_ = 5;
    int16_t level_ = 0;
    uint32_t group_ = 0;
    std::atomic<bool> done_{false};
};

// How many times `needle` occurs in `text`.
int count_of(const std::string& text, const std::string& needle);
// The trace level as the host sets it: written straight into the shared
// trace buffer.
void set_level(int16_t level);
// Hexadecimal text of v (stream manipulators trip the sanitizer on ARM,
// where function addresses are odd).
inline std::string hex(uint32_t v) {
    char b[12];
    snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// The kernel ticks since boot of the calling processor.
uint32_t ticks();

} // namespace osal_test
