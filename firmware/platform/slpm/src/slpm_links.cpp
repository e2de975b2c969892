// The power-manager and exception-handler links of an M3 image: registered
// with the inter-processor attach, which calls them for every remote
// processor between the notify set-up and the message transport, and the
// exception handler installed as the kernel's exception hook, before main.
#include "Deh.h"
#include "Ipc_internal.h"
#include "kbx.h"
#include "slpm.h"
#include "thalos.h"

namespace {

void install_links() {
    const Ipc_PlatformLinks links = {slpm_attach, Deh_attach};
    Ipc_setPlatformLinks_P(&links);
    Thalos_HwiSetExceptionHook(Deh_notifyHost);
}
KBX_STARTUP_FN(install_links);

}  // namespace

// Named by the link option of fw_platform_links, so that an image that
// links the library gets this start-up function.
extern "C" const int slpm_platform_links = 1;
