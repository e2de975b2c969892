// Test support of the codec libraries on the accelerator: every framework
// module a codec's creation touches forgets its state for a new test.
#pragma once

#include "ce_runtime.h"
#include "dskt2.h"
#include "fcsettings.h"
#include "iresman_nullres.h"
#include "iresman_tiledmemory.h"
#include "iresman_vxacc2.h"
#include "osalsupport.h"
#include "rman.h"

inline void fresh_modules() {
    CERuntime_reset();
    DSKT2_reset();
    OsalSupport_reset();
    RMAN_reset();
    IRESMAN_NULLRES_reset();
    IRESMAN_VXACC2_reset_P();
    IRESMAN_TILEDMEMORY_reset_P();
    FCSettings_reset();
}

// The accelerator is back with its manager: no owner, its one unit free.
inline bool accelerator_free() {
    const IRESMAN_VXACC2_State* s = _IRESMAN_VXACC2_state();
    return s->owner[0] == VXACC2_FREE && s->numFree == 1;
}
