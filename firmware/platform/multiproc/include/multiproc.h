// Processor identities (the module's header is MultiProc.h).
#pragma once
#include "MultiProc.h"
