// The second core and inter-processor interrupts. Until this module is
// built core 1 stays stopped and no two-core hook is installed.
#include "oal_internal.h"

namespace oal {

void OALEnableSMP(BOOL) {}

} // namespace oal
