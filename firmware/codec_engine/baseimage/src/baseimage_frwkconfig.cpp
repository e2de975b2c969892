// Codec framework set-up: brings the codec engine run-time up (which starts
// the algorithm resource manager).
#include "baseimage_frwkconfig.h"

#include "ce_runtime.h"

extern "C" {

void BaseImage_MvxhdFrameworkInit(void) { CERuntime_init(); }

} // extern "C"
