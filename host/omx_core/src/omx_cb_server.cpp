// A host process's callback server, its remote-command half (see
// omx_cb_server.h). Every served function is a static function of the
// server, so that its index is the same on every callback server and a
// function needs no server of its own to answer with the indexes.
#include "omx_cb_server.h"

#include <atomic>
#include <cstring>
#include <new>

#include "link_rcm.h"
#include "link_tiledmem.h"
#include "memmgr.h"
#include "omx_rpc_msg.h"

static_assert(OmxCb_NUM_SKEL_FXNS == RPC_NUM_SKEL_FXNS, "one skeleton table for both ends");

extern "C" const char* OmxCb_skelName(int row) {
    return row >= 0 && row < OmxCb_NUM_SKEL_FXNS ? RPC_SkelNames[row] : nullptr;
}

struct OmxCb_ServerObj {
    RcmServer_Handle server;
    uint32_t pid;
};

namespace {

// Static positions after the 19 skeleton rows.
enum { kPosGetFxnIndex = OmxCb_NUM_SKEL_FXNS, kPosExit, kPosAlloc, kPosFree, kNumFxns };

// Data words 2 to 20 of the index answer.
constexpr uint32_t kIndexWord0 = 2;
constexpr uint32_t kIndexAnswerSize = (kIndexWord0 + OmxCb_NUM_SKEL_FXNS) * 4;

std::atomic<uint32_t> g_exits{0};

int32_t nothing(uint32_t, uint32_t*) { return 0; }

int32_t get_fxn_index(uint32_t size, uint32_t* data) {
    if (size < kIndexAnswerSize) return -1;
    for (uint32_t i = 0; i < OmxCb_NUM_SKEL_FXNS; ++i) data[kIndexWord0 + i] = RcmFxnIdx_makeStatic(i);
    return 0;
}

int32_t fxn_exit(uint32_t, uint32_t*) {
    g_exits.fetch_add(1);
    return 0;
}

// count, then count elements of 28 bytes: format, width, height, the whole
// dimension word, and stride and host word for the answer. The result is
// the first block's firmware address, or 0.
int32_t memmgr_alloc(uint32_t size, uint32_t* data) {
    if (size < 4) return 0;
    uint32_t count = data[0];
    if (count == 0 || count > LinkTiledMem_MAX_BLOCKS || size < 4 + count * MEMMGR_ALLOC_ELEM_SIZE) return 0;
    MemMgr_BlockDesc descs[LinkTiledMem_MAX_BLOCKS];
    std::memset(descs, 0, sizeof descs);
    auto* bytes = reinterpret_cast<uint8_t*>(data);
    auto word = [&](uint32_t off) {
        uint32_t v;
        std::memcpy(&v, bytes + off, 4);
        return v;
    };
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t e = 4 + MEMMGR_ALLOC_ELEM_SIZE * i;
        descs[i].pixelFormat = int8_t(word(e + MEMMGR_ALLOC_ELEM_FORMAT));
        descs[i].dim.len = word(e + MEMMGR_ALLOC_ELEM_DIM);
    }
    if (!LinkTiledMem_alloc(1, descs, count)) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t e = 4 + MEMMGR_ALLOC_ELEM_SIZE * i;
        std::memcpy(bytes + e + MEMMGR_ALLOC_ELEM_STRIDE, &descs[i].stride, 4);
        std::memcpy(bytes + e + MEMMGR_ALLOC_ELEM_HOSTWORD, &descs[i].hostWord, 4);
    }
    return int32_t(descs[0].reserved);
}

// Word 0: the buffer's firmware address. 0 when freed.
int32_t memmgr_free(uint32_t size, uint32_t* data) {
    if (size < 4) return -1;
    return LinkTiledMem_free(data[0]);
}

}  // namespace

extern "C" {

void OmxCb_Params_init(OmxCb_Params* params) {
    if (params) std::memset(params, 0, sizeof *params);
}

int32_t OmxCb_serverCreate(const char* name, uint32_t pid, const OmxCb_Params* params, OmxCb_Server* out) {
    if (!out) return -1;
    *out = nullptr;
    if (!name || std::strlen(name) > OmxCb_MAX_NAME_LEN) return -1;
    OmxCb_Params defaults;
    OmxCb_Params_init(&defaults);
    if (!params) params = &defaults;
    RcmServer_StaticFxn fxns[kNumFxns];
    for (int i = 0; i < OmxCb_NUM_SKEL_FXNS; ++i)
        fxns[i] = {OmxCb_skelName(i), params->skelFxns[i] ? params->skelFxns[i] : nothing};
    fxns[kPosGetFxnIndex] = {"getFxnIndexFromRemote_skel", get_fxn_index};
    fxns[kPosExit] = {"fxnExit", fxn_exit};
    fxns[kPosAlloc] = {"MemMgr_Alloc", memmgr_alloc};
    fxns[kPosFree] = {"MemMgr_Free", memmgr_free};
    // The served functions only queue a callback for the process's
    // dispatch thread or call the tiled-memory manager, and never wait: the
    // server's own thread runs them all, in the order they came, so a
    // callback costs no hand-over to a worker. The firmware's stubs name
    // pool 0x8001, so the pool is there, with no threads of its own.
    RcmServer_PoolDesc pool = {"General Pool", 0, 3, 0, 0, ""};
    RcmServer_Params p;
    RcmServer_Params_init(&p);
    p.workerPoolCount = 1;
    p.workerPools = &pool;
    p.staticFxnCount = kNumFxns;
    p.staticFxns = fxns;
    auto* obj = new (std::nothrow) OmxCb_ServerObj{nullptr, pid};
    if (!obj) return -1;
    int32_t st = LinkRcm_serverCreate(name, &p, &obj->server);
    if (st == 0) st = LinkRcm_serverServeOnServerThread(obj->server);
    if (st == 0) st = LinkRcm_serverStart(obj->server);
    if (st < 0) {
        if (obj->server) LinkRcm_serverDelete(&obj->server);
        delete obj;
        return st;
    }
    *out = obj;
    return 0;
}

int32_t OmxCb_serverDelete(OmxCb_Server* server) {
    if (!server || !*server) return -1;
    int32_t st = LinkRcm_serverDelete(&(*server)->server);
    delete *server;
    *server = nullptr;
    return st;
}

uint32_t OmxCb_serverPid(OmxCb_Server server) { return server ? server->pid : 0; }

uint32_t OmxCb_skelIndex(int row) {
    return row >= 0 && row < OmxCb_NUM_SKEL_FXNS ? RcmFxnIdx_makeStatic(uint32_t(row)) : RCM_NO_FXN;
}

uint32_t OmxCb_exitCount(void) { return g_exits.load(); }

}  // extern "C"
