// Test support of the gate module (not for other modules).
#pragma once
#include "GateMP.h"

extern "C" {
// Forgets the default gate, the open gates and the reserved-area tables, as
// after a processor reset (the objects themselves are not freed).
void GateMP_resetForTest_P(void);
}
