// Codec framework set-up: no codec engine to bring up yet.
#include "baseimage_frwkconfig.h"

extern "C" {

void BaseImage_MvxhdFrameworkInit(void) {}

} // extern "C"
