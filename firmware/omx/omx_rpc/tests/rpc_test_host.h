// What the remote-call tests share: a processor with message heaps 0 and 1,
// the remote-call module up, and a stand-in for a host process's callback
// server that records the callbacks it is sent. Skeleton calls are made by
// calling the served functions on a message area of the test's own.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HeapBufMP.h"
#include "MessageQ.h"
#include "RcmServer.h"
#include "ipc_test.h"
#include "omx_rpc.h"
#include "thalos.h"

namespace rpctest {

using namespace ipctest;

// One callback as the host's server received it.
struct Callback {
    uint32_t row;    // RPC_SKEL_POS_EventHandler, _EmptyBufferDone or _FillBufferDone
    uint16_t jobId;
    uint32_t w[10];  // data words 2 to 11
};

struct HostState {
    std::vector<Callback> callbacks;
    uint32_t exits = 0;
};

inline HostState& host() {
    static HostState h;
    return h;
}

// The served functions of the stand-in callback server. The job id of the
// running message is not handed to a served function, so the data's word
// 2 (the host application data) tells components apart.
template <uint32_t Row>
int32_t record(uint32_t, uint32_t* data) {
    Callback c{Row, 0, {}};
    std::memcpy(c.w, data + 2, sizeof c.w);
    host().callbacks.push_back(c);
    return 0;
}
inline int32_t host_exit(uint32_t, uint32_t*) {
    ++host().exits;
    return 0;
}
inline int32_t host_nothing(uint32_t, uint32_t*) { return 0; }

struct HostServer {
    RcmServer_Handle server = nullptr;
    uint32_t idx[RPC_NUM_SKEL_FXNS] = {};
};

inline HostServer*& host_server_for_indexes() {
    static HostServer* s = nullptr;
    return s;
}
inline int32_t host_indexes(uint32_t size, uint32_t* data) {
    if (size < RPC_FXNIDX_DATA_SIZE) return -1;
    for (uint32_t i = 0; i < RPC_NUM_SKEL_FXNS; ++i) data[2 + i] = host_server_for_indexes()->idx[i];
    return 0;
}

// A callback server named `name` with the pool 0x8001 the stubs use.
inline void start_host_server(HostServer& s, const char* name, bool withExit = true) {
    RcmServer_Params p;
    RcmServer_Params_init(&p);
    RcmServer_PoolDesc pool{};
    pool.name = "General Pool";
    pool.count = 1;
    pool.priority = 3;
    p.workerPoolCount = 1;
    p.workerPools = &pool;
    ASSERT_EQ(RcmServer_create(name, &p, &s.server), 0);
    uint32_t i = 0;
    for (uint32_t r = 0; r < RPC_NUM_SKEL_FXNS; ++r) {
        RcmServer_MsgFxn f = host_nothing;
        if (r == RPC_SKEL_POS_EventHandler) f = record<RPC_SKEL_POS_EventHandler>;
        if (r == RPC_SKEL_POS_EmptyBufferDone) f = record<RPC_SKEL_POS_EmptyBufferDone>;
        if (r == RPC_SKEL_POS_FillBufferDone) f = record<RPC_SKEL_POS_FillBufferDone>;
        ASSERT_EQ(RcmServer_addSymbol(s.server, RPC_SkelNames[r], f, &s.idx[r]), 0);
    }
    host_server_for_indexes() = &s;
    ASSERT_EQ(RcmServer_addSymbol(s.server, "getFxnIndexFromRemote_skel", host_indexes, &i), 0);
    if (withExit) {
        ASSERT_EQ(RcmServer_addSymbol(s.server, "fxnExit", host_exit, &i), 0);
    }
    ASSERT_EQ(RcmServer_addSymbol(s.server, "MemMgr_Alloc", host_nothing, &i), 0);
    ASSERT_EQ(RcmServer_addSymbol(s.server, "MemMgr_Free", host_nothing, &i), 0);
    ASSERT_EQ(RcmServer_start(s.server), 0);
}

// Message heaps 0 and 1 and the remote-call module.
inline void bring_up() {
    host() = HostState{};
    gRpcState = RPC_ModuleState{};   // a fresh board: nothing of the last one
    MessageQ_resetForTest_P();
    for (uint16_t id = 0; id < 2; ++id) {
        HeapBufMP_Params p;
        HeapBufMP_Params_init(&p);
        p.sharedAddr = at(kRegion1 + 0x20000 + id * 0x10000);
        p.blockSize = 256;
        p.numBlocks = 48;
        HeapBufMP_Handle h = HeapBufMP_create(&p);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(MessageQ_registerHeap(HeapBufMP_getIHeap(h), id), 0);
    }
    ASSERT_EQ(RPC_ModInit(), RPC_OMX_ErrorNone);
}

// Waits (board time) until `n` callbacks have arrived.
inline bool wait_callbacks(size_t n) {
    for (int i = 0; i < 2000 && host().callbacks.size() < n; ++i) Thalos_TaskSleep(1);
    return host().callbacks.size() >= n;
}

// A skeleton message.
struct Call {
    uint32_t w[96];
    uint32_t size = sizeof w;

    Call() { std::memset(w, 0, sizeof w); }
    uint32_t get(uint32_t off) const {
        uint32_t v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(w) + off, 4);
        return v;
    }
    Call& set(uint32_t off, uint32_t v) {
        std::memcpy(reinterpret_cast<uint8_t*>(w) + off, &v, 4);
        return *this;
    }
    uint8_t* at(uint32_t off) { return reinterpret_cast<uint8_t*>(w) + off; }
    Call& text(uint32_t off, const char* s) {
        std::memcpy(at(off), s, std::strlen(s) + 1);
        return *this;
    }
    uint32_t status() const { return get(RPC_MSG_STATUS); }
    uint32_t error() const { return get(RPC_MSG_OMXERROR); }
};

// GetHandle: the component name at parameter offset 24, the server's name
// at 160.
inline Call get_handle_msg(const char* comp, const char* server, uint32_t pid, uint32_t appData) {
    Call c;
    c.set(RPC_GETHANDLE_NAME_OFS, 24).set(RPC_GETHANDLE_APPDATA, appData).set(RPC_GETHANDLE_SERVER_OFS, 160);
    c.set(RPC_GETHANDLE_PID, pid).text(8 + 24, comp).text(8 + 160, server);
    return c;
}

struct Handle {
    uint32_t ctx = 0;
    uint32_t comp = 0;
    uint32_t error = 0;
};

inline Handle get_handle(const char* comp, const char* server, uint32_t pid, uint32_t appData) {
    Call c = get_handle_msg(comp, server, pid, appData);
    EXPECT_EQ(RPC_SKEL_GetHandle(c.size, c.w), 0);
    EXPECT_EQ(c.status(), 0u);
    return Handle{c.get(8 + 160 + 32), c.get(8 + 160 + 36), c.error()};
}

inline Call ctx_msg(uint32_t ctx) {
    Call c;
    c.set(RPC_MSG_CONTEXT, ctx);
    return c;
}

inline uint32_t free_handle(uint32_t ctx) {
    Call c = ctx_msg(ctx);
    EXPECT_EQ(RPC_SKEL_FreeHandle(c.size, c.w), 0);
    return c.status() ? c.status() : c.error();
}

// The state through GetState, or ~0u when the call was refused.
inline uint32_t state_of(uint32_t ctx) {
    Call c = ctx_msg(ctx);
    RPC_SKEL_GetState(c.size, c.w);
    return c.status() == 0 && c.error() == 0 ? c.get(RPC_GETSTATE_STATE) : ~0u;
}

inline RPC_ProcessRecord* record_of(uint32_t pid) {
    for (uint32_t i = 0; i < RPC_MAX_PROCESSES; ++i)
        if (gRpcState.pProcessRegistry[i].nPid == pid) return &gRpcState.pProcessRegistry[i];
    return nullptr;
}

}  // namespace rpctest
