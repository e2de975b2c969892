// The one road of every firmware wait on an accelerator register or an
// accelerator-memory word: each round reads the word and lets pending
// interrupts in and board time move, so the accelerator's model and the
// clock go on while the processor waits. Every wait is bounded: one that
// has not seen its value after MVXHD_POLL_BOUND_TICKS ends with the last
// value read and is counted as failed; the accelerator's completion wait
// then fails too, so the codec ends its call with its error return instead
// of holding the task for ever. Test builds can arm a watchdog in board time
// that ends the firmware with a line naming the wait.
#pragma once
#include <cstdint>

extern "C" {

// The bound of every wait: 1 s of board time in 10 ms kernel ticks.
#define MVXHD_POLL_BOUND_TICKS 100u

// Reads the register at `addr` until (value & mask) == want or the bound
// passes; returns the last value read.
uint32_t MVXHD_PollReg(const char* what, uint32_t addr, uint32_t mask, uint32_t want);
// The same for a word of memory (the accelerator's memory window).
uint32_t MVXHD_PollMem(const char* what, const volatile uint32_t* word, uint32_t mask, uint32_t want);
// Until (value & mask) != 0 (a register).
uint32_t MVXHD_PollRegAny(const char* what, uint32_t addr, uint32_t mask);
// One round of a wait that reads for itself (round 0 first): true while
// the wait may go on, false once its bound has passed (the wait is then
// counted as failed and must end).
bool MVXHD_PollRound(const char* what, uint32_t round);
// Whether a wait ended at its bound since the last call; clears the record.
// The completion wait calls it, so a failed wait fails the picture.
bool MVXHD_PollTakeFailure(void);

// Watchdog of every wait in 10 ms kernel ticks; 0 (the firmware's setting)
// leaves each wait to its bound. A wait that outlives it aborts the
// processor with "mvxhd: wait <what> did not end within <n> ticks".
extern uint32_t MVXHD_PollWatchdogTicks;

} // extern "C"
