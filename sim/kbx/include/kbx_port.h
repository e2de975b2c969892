// What the runtime needs of the kernel underneath it. The kernel stand-in
// implements these for the processor of the calling thread; the runtime's own
// unit tests supply a fake.
#pragma once
#include <cstddef>

extern "C" {

// Writes text to the console of the calling thread's processor.
void kbx_port_console(const char* text, size_t len);

// Stops the calling thread's processor for good: every context of it stops,
// the status and reason are recorded with the board. Does not return.
[[noreturn]] void kbx_port_halt(int status, const char* reason);

// A per-processor pointer slot where the runtime keeps its state (initially
// nullptr). Each simulated processor has its own slot.
void** kbx_port_slot(void);

// Interrupts off / restore on the calling processor (the system gate).
unsigned kbx_port_lock(void);
void kbx_port_unlock(unsigned key);

}
