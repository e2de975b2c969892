// What the tiled-memory plug-ins and the data-I/O layer call of the
// tiled-memory manager client: the block descriptor and the two calls that
// allocate and free tiled blocks for the host process on whose behalf the
// calling task runs. They are the client's own (memmgr.h).
#pragma once

#include "memmgr.h"
