// Inter-processor start-up and attach (the module's header is Ipc.h).
#pragma once
#include "Ipc.h"
