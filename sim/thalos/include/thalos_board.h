// How the board (and unit tests) start and stop the kernel of one simulated
// processor. A processor runs on threads of its own: one per task plus the
// reset thread that becomes the idle loop; a host thread may also run one
// call as a task of the processor. Every call here is made by a participant
// of the board (one that holds the board's turn).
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

// Halts the processor if it still runs and waits, as a participant of the
// board, until all of its threads have unwound.
void shutdown(Cpu* cpu);

// Runs fn(arg) on the calling host thread as a task of `cpu` with the given
// priority and name: the task is queued like any other, may block, and ends
// when fn returns; the thread is then a host thread again. Returns 0, or -1
// when the processor has halted (before or during the call: the thread then
// unwinds to this call, and no exception reaches the caller) or the call is
// not made from a host thread of the processor's board.
int run_as_task(Cpu* cpu, int priority, const char* name, void (*fn)(void*), void* arg);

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
