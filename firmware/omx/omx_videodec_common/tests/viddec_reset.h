// Test support of the video decoder's tests: every framework module the
// decoder's creation touches forgets its state for a new test board.
#pragma once

#include "ce_runtime.h"
#include "dskt2.h"
#include "fcsettings.h"
#include "iresman_nullres.h"
#include "osalsupport.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "rman.h"

inline void viddec_reset_framework() {
    RM_TestReset();
    RM_PluginUtil_TestReset();
    CERuntime_reset();
    DSKT2_reset();
    OsalSupport_reset();
    RMAN_reset();
    IRESMAN_NULLRES_reset();
    FCSettings_reset();
}
