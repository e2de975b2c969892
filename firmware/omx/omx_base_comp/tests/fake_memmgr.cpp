/*
 * Backs an allocation call with one fixed 64 KiB host buffer, whatever sizes the descriptors ask
 * for; a free releases only a pointer still listed as live, otherwise it returns 1.
 */
#include "fake_memmgr.h"

#include <cstdlib>

namespace tc {
FakeMemMgr g_memmgr;
}

extern "C" void* MemMgr_Alloc(MemMgr_BlockDesc* pBlocks, int nCount) {
    for (int i = 0; i < nCount; ++i) tc::g_memmgr.requests.push_back(pBlocks[i]);
    void* p = aligned_alloc(128, 64 * 1024);
    tc::g_memmgr.live.push_back(p);
    return p;
}

extern "C" uint16_t MemMgr_Free(void* pAddr) {
    ++tc::g_memmgr.frees;
    for (auto it = tc::g_memmgr.live.begin(); it != tc::g_memmgr.live.end(); ++it)
        if (*it == pAddr) {
            free(pAddr);
            tc::g_memmgr.live.erase(it);
            return 0;
        }
    return 1;
}
