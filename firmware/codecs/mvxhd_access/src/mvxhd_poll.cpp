// Waits on the accelerator (see mvxhd_poll.h).
#include "mvxhd_poll.h"

#include <cstdio>

#include "hw_access.h"
#include "kbx.h"
#include "thalos.h"

extern "C" {

uint32_t MVXHD_PollWatchdogTicks = 0;

namespace {
uint32_t g_start;
} // namespace

void MVXHD_PollRound(const char* what, uint32_t round) {
    if (round == 0) g_start = Thalos_ClockGetTicks();
    if (MVXHD_PollWatchdogTicks != 0 && Thalos_ClockGetTicks() - g_start > MVXHD_PollWatchdogTicks) {
        char text[160];
        snprintf(text, sizeof text, "mvxhd: wait %s did not end within %u ticks", what,
                 (unsigned)MVXHD_PollWatchdogTicks);
        Kbx_Abort(text);
    }
    // Lets interrupts in and board time move: the accelerator works meanwhile.
    if (round != 0) Thalos_HwiLetPendingIn();
}

uint32_t MVXHD_PollReg(const char* what, uint32_t addr, uint32_t mask, uint32_t want) {
    for (uint32_t round = 0;; ++round) {
        MVXHD_PollRound(what, round);
        uint32_t v = hw_read32(addr);
        if ((v & mask) == want) return v;
    }
}

uint32_t MVXHD_PollRegAny(const char* what, uint32_t addr, uint32_t mask) {
    for (uint32_t round = 0;; ++round) {
        MVXHD_PollRound(what, round);
        uint32_t v = hw_read32(addr);
        if ((v & mask) != 0) return v;
    }
}

uint32_t MVXHD_PollMem(const char* what, const volatile uint32_t* word, uint32_t mask, uint32_t want) {
    for (uint32_t round = 0;; ++round) {
        MVXHD_PollRound(what, round);
        uint32_t v = *word;
        if ((v & mask) == want) return v;
    }
}

} // extern "C"
