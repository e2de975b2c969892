// Test support of the shared-region module (not for other modules).
#pragma once
#include "SharedRegion.h"

extern "C" {
// Forgets every reservation and region heap.
void SharedRegion_resetForTest_P(void);
// Drops this processor's handle of a region's heap (the heap stays).
void SharedRegion_forgetHeapForTest_P(uint16_t regionId);
// Replaces a table entry.
void SharedRegion_setEntryForTest_P(uint16_t regionId, const SharedRegion_Entry* entry);
}
