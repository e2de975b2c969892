// The host image's table of platform entry points.
#include "wince/platform_table.h"

namespace wince {

const PlatformTable* platform_table() {
    static const PlatformTable table = {
        sizeof(PlatformTable),
#define WINCE_FN(ret, name, params, args) &::name,
#include "wince/platform_functions.inc"
#include "com/com_functions.inc"
#include "wince/gwe_functions.inc"
#include "wince/pm_functions.inc"
#include "wince/bus_functions.inc"
#include "wince/mmio_functions.inc"
#undef WINCE_FN
    };
    return &table;
}

} // namespace wince
