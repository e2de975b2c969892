// Traces of the codec filters: debugger output under the module's zones
// ("Errors", "Warnings", "Info", "API", "Locks" of "DSHOW_OMX"). Error
// traces carry the source file and line first. Traces never change what
// the filters do.
#pragma once
#include "wince/platform.h"

#define OMX_ZONE_ERROR DEBUGZONE(0)
#define OMX_ZONE_WARN DEBUGZONE(1)
#define OMX_ZONE_INFO DEBUGZONE(2)
#define OMX_ZONE_API DEBUGZONE(3)

#define OMX_ERR(args)                                                               \
    do {                                                                            \
        if (OMX_ZONE_ERROR) {                                                       \
            NKDbgPrintfW(u"ERROR: %S line %d: ", __FILE__, __LINE__);               \
            NKDbgPrintfW args;                                                      \
        }                                                                           \
    } while (0)
#define OMX_INFO(args) DEBUGMSG(OMX_ZONE_INFO, args)
