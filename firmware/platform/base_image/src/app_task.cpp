// The application task: platform start-up, codec framework set-up, then the
// wait for the host's exit. The platform shut-down does not run on this road.
#include "base_image.h"
#include "baseimage_frwkconfig.h"

extern "C" {

void AppTask_main(uintptr_t arg0, uintptr_t arg1) {
    (void)arg0;
    (void)arg1;
    mmsw_platform_init();
    BaseImage_MvxhdFrameworkInit();
    lnx_main_run();
}

} // extern "C"
