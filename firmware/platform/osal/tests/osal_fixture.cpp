/*
 * Boots the AppM3 kernel on a simulated board and runs a test body there as a task. The trace
 * settings kept by trace() are applied in that task just before the body, and done_ tells the
 * waiting side that the body has returned.
 */
#include "osal_fixture.h"

#include "kbx.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace osal_test {

sim::Board::Options mapped_board() {
    sim::Board::Options o;
    o.map_memory = true;
    o.tiled_size = 0x100000;
    return o;
}

OsalBoard::OsalBoard() : h(mapped_board()) {}

void OsalBoard::run(std::function<void()> body, int pri) {
    body_ = std::move(body);
    pri_ = pri;
    done_ = false;
    h.boot(sim::kProcAppM3, [this] {
        Kbx_RunStartupFns();
        testing_board::spawn(pri_, [this] {
            set_level(level_);
            VKMM_OSAL_SetTraceGroup(group_);
            body_();
            done_ = true;
        }, "test body");
    });
    // A halt ends the wait too, since a body stopped that way never sets done_.
    h.board.run_until([this] { return done_.load() || h.board.status(sim::kProcAppM3).halted; });
}

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
    return n;
}

void set_level(int16_t level) {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = level;
}

uint32_t ticks() { return Thalos_ClockGetTicks(); }

} // namespace osal_test
