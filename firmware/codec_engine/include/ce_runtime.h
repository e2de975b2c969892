// The codec engine's run-time set-up: brings the modules up in their fixed
// order, gives each its trace registration, and keeps the exit functions
// that undo the set-up (run, latest first, when the firmware exits).
#pragma once
#include <cstdint>

#include "fc_trace.h"

extern "C" {

void CERuntime_init(void);
void CERuntime_exit(void);   // the same as Global_exit

typedef void (*Global_ExitFxn)(void);
bool Global_init(void);
// Pushes fxn on the exit list; false without memory. The first successful
// call hooks Global_exit into the firmware's exit.
bool Global_atexit(Global_ExitFxn fxn);
void Global_exit(void);

void CESettings_init(void);
// Applies "<name>+<letters on for the settings module>"; a name longer than
// 128 characters is ignored.
void CESettings_setDiags(const char* name);
// A module's trace registration: registers `name` into `mod`, then
// CESettings_init and CESettings_setDiags(name). Once per module.
bool CESettings_registerModule(FC_TraceModule* mod, const char* name);

// The heap every module of the codec engine allocates from (the OS
// abstraction layer's default heap), zero-filled.
void Memory_init(void);
void* Memory_alloc(uint32_t size);
void Memory_free(void* block, uint32_t size);

bool Comm_init(void);
void Processor_init(void);
void Loader_init(void);
void Loader_exit(void);
void Server_init(void);
void Server_exit(void);
void MfiUtils_init(void);

// Tests: every run-time module as after a new boot (also the engine and
// algorithm modules).
void CERuntime_reset(void);
// Tests: the number of nodes on the exit list; and an allocation hook that
// fails the next `n` allocations of the codec engine.
int32_t _Global_numExitFxns(void);
void _Memory_failNextAllocs(int32_t n);

} // extern "C"
