// Waits on the accelerator (see mvxhd_poll.h).
#include "mvxhd_poll.h"

#include <cstdio>

#include "hw_access.h"
#include "kbx.h"
#include "thalos.h"

extern "C" {

// Holds accelerator waits to a bound in board time. Each poll function calls MVXHD_PollRound
// before every read and stops when the value fits or the round returns false, which also sets a
// flag that stays until MVXHD_PollTakeFailure clears it. One start time serves all waits, so they
// must not nest or overlap.
uint32_t MVXHD_PollWatchdogTicks = 0;

namespace {
uint32_t g_start;
bool g_failed = false;
} // namespace

// Round 0 lets no interrupts in, so a value already present ends the wait at once.
bool MVXHD_PollRound(const char* what, uint32_t round) {
    if (round == 0) g_start = Thalos_ClockGetTicks();
    // The unsigned difference survives a wrap of the tick counter: from 0xFFFFFFFE to 3 is 5.
    uint32_t waited = Thalos_ClockGetTicks() - g_start;
    if (MVXHD_PollWatchdogTicks != 0 && waited > MVXHD_PollWatchdogTicks) {
        char text[160];
        snprintf(text, sizeof text, "mvxhd: wait %s did not end within %u ticks", what,
                 (unsigned)MVXHD_PollWatchdogTicks);
        Kbx_Abort(text);
    }
    if (waited >= MVXHD_POLL_BOUND_TICKS) {
        g_failed = true;
        return false;
    }
    // Lets interrupts in and board time move: the accelerator works meanwhile.
    if (round != 0) Thalos_HwiLetPendingIn();
    return true;
}

bool MVXHD_PollTakeFailure(void) {
    bool f = g_failed;
    g_failed = false;
    return f;
}

// want must lie within mask, or no value can match and the wait runs to its bound.
uint32_t MVXHD_PollReg(const char* what, uint32_t addr, uint32_t mask, uint32_t want) {
    uint32_t v = 0;
    for (uint32_t round = 0; MVXHD_PollRound(what, round); ++round) {
        v = hw_read32(addr);
        if ((v & mask) == want) break;
    }
    return v;
}

uint32_t MVXHD_PollRegAny(const char* what, uint32_t addr, uint32_t mask) {
    uint32_t v = 0;
    for (uint32_t round = 0; MVXHD_PollRound(what, round); ++round) {
        v = hw_read32(addr);
        if ((v & mask) != 0) break;
    }
    return v;
}

uint32_t MVXHD_PollMem(const char* what, const volatile uint32_t* word, uint32_t mask, uint32_t want) {
    uint32_t v = 0;
    for (uint32_t round = 0; MVXHD_PollRound(what, round); ++round) {
        v = *word;
        if ((v & mask) == want) break;
    }
    return v;
}

} // extern "C"
