// Test support of the name server (not for other modules).
#pragma once
#include "NameServer.h"

extern "C" {
// Forgets every entry, run-time instance and remote driver without freeing
// them (their memory belonged to a processor that is gone).
void NameServer_resetForTest_P(void);
}
