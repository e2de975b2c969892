// The table of platform entry points that the loader hands a module before
// its DllMain: the module's copies of the platform functions forward
// through it, so that no platform symbol is resolved by the dynamic linker.
#pragma once
#include "com/com.h"
#include "wince/platform.h"
#include "wince/ddraw.h"
#include "wince/pm.h"
#include "wince/bus.h"
#include "wince/mmio.h"

namespace wince {

struct PlatformTable {
    uint32_t size;   // sizeof(PlatformTable) of the host image
#define WINCE_FN(ret, name, params, args) ret(*name) params;
#include "wince/platform_functions.inc"
#include "com/com_functions.inc"
#include "wince/gwe_functions.inc"
#include "wince/pm_functions.inc"
#include "wince/bus_functions.inc"
#include "wince/mmio_functions.inc"
#undef WINCE_FN
};

// The host image's table (the stand-in's own functions).
WINCE_API const PlatformTable* platform_table();

} // namespace wince

// What a module exports for the loader: takes the table before DllMain.
#define WINCE_MODULE_BIND_SYMBOL "wince_module_bind"
extern "C" typedef void (*WinceModuleBind)(const wince::PlatformTable*);
