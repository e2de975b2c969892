// How the board (and unit tests) start and stop the kernel of one simulated
// processor. A processor runs on threads of its own: one per task plus the
// reset thread that becomes the idle loop.
#pragma once
#include <string>

#include "board/services.h"
#include "thalos.h"

namespace thalos {

struct Cpu;

// Binds the calling image to the board: the processor its host threads act
// as and the service table (used by register access outside a processor).
void bind_image(sim::Services* svc, int proc);

// Boots processor `proc` (interrupt-controller core number `core`) on a new
// reset thread that calls reset(arg); reset normally ends in Thalos_Start().
Cpu* boot(sim::Services* svc, int proc, unsigned core, void (*reset)(void*), void* arg);

// Halts the processor if it still runs and waits until all of its threads
// have ended. The Cpu is freed.
void shutdown(Cpu* cpu);

bool halted(Cpu* cpu);
int exit_status(Cpu* cpu);
std::string halt_reason(Cpu* cpu);

// Test support: the stacked frame (and exception return value) that the next
// interrupt handler on this processor will see.
void set_stacked_frame(Cpu* cpu, const Thalos_ExcFrame& frame, uint32_t exc_return);
// Raises a processor exception with a synthetic stacked frame: the exception
// hook runs in interrupt context at the processor's next kernel call (or at
// once when it is idle), then the processor halts with reason "exception".
void inject_exception(Cpu* cpu, const Thalos_ExcFrame& frame, uint32_t exc_return);

// Test support: the next `gates` keyed gate creations and the next
// `semaphores` keyed semaphore creations of this image fail as if the
// default heap were exhausted (0, 0 ends the refusal).
void refuse_keyed_creations(int gates, int semaphores);

// The processor of the calling thread, or nullptr on a host thread.
Cpu* current();

} // namespace thalos
