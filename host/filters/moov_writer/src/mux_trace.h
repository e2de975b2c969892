// Traces of the multiplexer: debugger output; error traces carry the source
// file and line first. Traces never change what the filter does.
#pragma once
#include "wince/platform.h"

#define MUX_TRACE(args) NKDbgPrintfW args
#define MUX_ERR(args)                                                    \
    do {                                                                 \
        NKDbgPrintfW(u"ERROR: %S line %d: ", __FILE__, __LINE__);        \
        NKDbgPrintfW args;                                               \
    } while (0)
