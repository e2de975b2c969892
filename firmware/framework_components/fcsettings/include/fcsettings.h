// The framework components' settings module: each framework module, on its
// first initialisation, registers its trace name, calls FCSettings_init and
// has FCSettings_setDiags copy the settings module's switched-on trace
// categories onto that name.
#pragma once
#include <cstdint>

#include "fc_trace.h"

extern "C" {

// Counts the call; the first registers "vk.sdo.fc.global.FCSettings".
void FCSettings_init(void);
// Applies "<name>+<letters of the categories on for FCSettings>" through the
// runtime's mask-setting service. A name longer than 128 characters is
// ignored.
void FCSettings_setDiags(const char* name);

// A framework module's trace registration: registers `name` into `mod`,
// then FCSettings_init and FCSettings_setDiags(name). A module already
// registered is left as it is. Returns true when `mod` is registered.
bool FCSettings_registerModule(FC_TraceModule* mod, const char* name);

// Tests: forget the registration and the count, as after a new boot.
void FCSettings_reset(void);

// Internal, for tests: the mask-setting step of FCSettings_setDiags with the
// categories `on` (trace category bits); returns 0 when a string was applied,
// -1 when the name was ignored or refused.
int _FCSettings_applyDiags(const char* name, uint32_t on);

} // extern "C"
