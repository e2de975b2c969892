// A stand-in of the tiled-memory manager client for the tests: tiled blocks
// are plain host memory, every request is recorded.
#pragma once
#include <vector>

#include "memplugin_memmgr.h"

namespace tc {

struct FakeMemMgr {
    std::vector<MemMgr_BlockDesc> requests;
    std::vector<void*> live;
    int frees = 0;
};
extern FakeMemMgr g_memmgr;

}  // namespace tc
