// Internals of the algorithm resource manager, for its tests.
#pragma once
#include "rman.h"
#include "thalos.h"

extern "C" {

// RMAN's gate while it is initialised, else NULL.
Thalos_KeyedGate* _RMAN_gate(void);
// Registry slots ever used since the last first RMAN_init.
int32_t _RMAN_tableIndex(void);
// The manager in a registry slot, or NULL.
IRESMAN_Fxns* _RMAN_slot(int32_t i);

} // extern "C"
