// The stub path of the tiled-memory client: a remote command client of the
// host's server "ParqetMgr:REMOTE", used by the codec framework's
// tiled-memory resource manager. Allocations are remembered by firmware
// address with the host's handle, so that a free sends the handle.
#include <cstring>

#include "MultiProc.h"
#include "kbx.h"
#include "memmgr.h"
#include "thalos.h"

namespace {

// The server is looked for once a tick, for at most this many ticks.
constexpr uint32_t kServerRetries = 500;

const char* const kNames[11] = {
    "MemMgr_PageSize_skel",  "MemMgr_Alloc_skel",     "MemMgr_Free_skel",         "MemMgr_Map_skel",
    "MemMgr_UnMap_skel",     "MemMgr_Is1DBlock_skel", "MemMgr_Is2DBlock_skel",    "MemMgr_IsMapped_skel",
    "MemMgr_GetStride_skel", "ParqetMem_GetStride_skel", "ParqetMem_VirtToPhys_skel",
};
enum { kAllocSkel = 1, kFreeSkel = 2 };

struct MapEntry {
    uint32_t addr;
    uint32_t handle;
};

RcmClient_Handle g_client = nullptr;
Kbx_ErrorBlock g_eb;
uint32_t g_fxnIdx[11];
MapEntry g_map[MEMMGR_STUB_MAP_SIZE];

void startup_failure() { Kbx_ErrorRaise(&g_eb, "MemMgr startup failure"); }

// Runs the request; 0 with *msg the reply, or the client's status with *msg
// what is left with the caller (null when nothing is).
int32_t exec(RcmClient_MsgBody** msg) {
    RcmClient_MsgBody* reply = nullptr;
    int32_t st = RcmClient_exec(g_client, *msg, &reply);
    if (reply)
        *msg = reply;
    else if (st != RCM_CLIENT_SEND_FAILED)
        *msg = nullptr;
    return st;
}

}  // namespace

extern "C" {

void MemMgr_StubInit(void) {
    if (g_client) return;
    Kbx_ErrorInit(&g_eb);
    std::memset(g_map, 0, sizeof g_map);
    RcmClient_init();
    RcmClient_Params p;
    RcmClient_Params_init(&p);
    p.heapId = 0;
    RcmClient_Handle c = nullptr;
    int32_t st = RCM_CLIENT_NO_SERVER;
    for (uint32_t tries = 0; tries < kServerRetries; ++tries) {
        st = RcmClient_create(MEMMGR_REMOTE_SERVER, &p, &c);
        if (st == 0 && c) break;
        if (st != RCM_CLIENT_NO_SERVER && st != 0) break;
        Thalos_TaskSleep(1);
    }
    if (st != 0 || !c) {
        startup_failure();
        return;
    }
    g_client = c;
    for (int i = 0; i < 11; ++i) {
        g_fxnIdx[i] = 0;
        if (RcmClient_getSymbolIndex(g_client, kNames[i], &g_fxnIdx[i]) < 0) {
            g_fxnIdx[i] = 0;
            startup_failure();
            return;
        }
    }
}

int MemMgr_StubFailed(void) { return Kbx_ErrorCheck(&g_eb); }

void MemMgr_StubResetForTest_P(void) {
    g_client = nullptr;
    Kbx_ErrorInit(&g_eb);
    std::memset(g_map, 0, sizeof g_map);
}

uint32_t MemMgr_StubAlloc(MemMgr_BlockDesc* pBlocks, int nCount) {
    if (!g_client) MemMgr_StubInit();
    if (!g_client || !pBlocks || nCount <= 0) return 0;
    uint32_t size = MEMMGR_SKEL_ALLOC_HEADER + uint32_t(sizeof(MemMgr_BlockDesc)) * uint32_t(nCount);
    RcmClient_MsgBody* msg = nullptr;
    if (RcmClient_alloc(g_client, size, &msg) < 0) return 0;
    msg->fxnIdx = g_fxnIdx[kAllocSkel];
    msg->data[0] = MultiProc_getLocalId();
    msg->data[1] = uint32_t(nCount);
    std::memcpy(&msg->data[2], pBlocks, sizeof(MemMgr_BlockDesc) * uint32_t(nCount));
    if (exec(&msg) < 0) {
        if (msg) RcmClient_free(g_client, msg);
        return 0;
    }
    std::memcpy(pBlocks, &msg->data[2], sizeof(MemMgr_BlockDesc) * uint32_t(nCount));
    uint32_t handle = uint32_t(msg->result);
    for (MapEntry& e : g_map) {
        if (e.addr == 0) {
            e.addr = pBlocks[0].reserved;
            e.handle = handle;
            break;
        }
    }
    for (int i = 0; i < nCount; ++i) pBlocks[i].stride = MEMMGR_STUB_STRIDE;
    RcmClient_free(g_client, msg);
    return pBlocks[0].reserved;
}

int32_t MemMgr_StubFree(uint32_t addr) {
    if (!g_client) MemMgr_StubInit();
    if (!g_client) return 0;
    uint32_t value = addr;
    for (MapEntry& e : g_map) {
        if (e.addr != 0 && e.addr == addr) {
            value = e.handle;
            e.addr = 0;
            e.handle = 0;
            break;
        }
    }
    RcmClient_MsgBody* msg = nullptr;
    if (RcmClient_alloc(g_client, MEMMGR_SKEL_FREE_SIZE, &msg) < 0) return 0;
    msg->fxnIdx = g_fxnIdx[kFreeSkel];
    msg->data[0] = MultiProc_getLocalId();
    msg->data[1] = value;
    int32_t result = exec(&msg) < 0 ? 0 : msg->result;
    if (msg) RcmClient_free(g_client, msg);
    return result;
}

}  // extern "C"
