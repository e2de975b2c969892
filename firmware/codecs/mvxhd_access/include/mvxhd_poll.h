// The one road of every firmware wait on an accelerator register or an
// accelerator-memory word: each round reads the word and lets pending
// interrupts in and board time move, so the accelerator's model and the
// clock go on while the processor waits. Test builds can arm a watchdog in
// board time that ends the firmware with a line naming the wait.
#pragma once
#include <cstdint>

extern "C" {

// Reads the register at `addr` until (value & mask) == want; returns the
// last value read.
uint32_t MVXHD_PollReg(const char* what, uint32_t addr, uint32_t mask, uint32_t want);
// The same for a word of memory (the accelerator's memory window).
uint32_t MVXHD_PollMem(const char* what, const volatile uint32_t* word, uint32_t mask, uint32_t want);
// Until (value & mask) != 0 (a register).
uint32_t MVXHD_PollRegAny(const char* what, uint32_t addr, uint32_t mask);
// One round of a wait that reads for itself.
void MVXHD_PollRound(const char* what, uint32_t round);

// Watchdog of every wait in 10 ms kernel ticks; 0 (the firmware's setting)
// waits for ever. A wait that outlives it aborts the processor with
// "mvxhd: wait <what> did not end within <n> ticks".
extern uint32_t MVXHD_PollWatchdogTicks;

} // extern "C"
