// What the host core, the proxy and the callback server share.
#pragma once
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "RcmClient.h"
#include "RcmServer.h"
#include "board/scheduler.h"
#include "omx_host_core.h"
#include "link_rcm.h"
#include "omx_rpc_msg.h"

namespace omxhost {

struct Process;

// A header the client holds: the host's header, the host copy of the
// firmware's platform-private record, and the firmware's header address.
struct HostHeader {
    OMX_BUFFERHEADERTYPE hdr;
    uint32_t platformPrivate[8];
    uint32_t fwHeader;
    uint32_t port;
};

// One component as the client sees it: the handle it was given comes first.
struct Proxy {
    OMX_COMPONENTTYPE handle;
    Process* proc;
    uint32_t fwContext;       // the firmware's context handle
    uint32_t fwComponent;     // the firmware's component handle
    OMX_CALLBACKTYPE callbacks;
    OMX_PTR appData;
    std::vector<HostHeader*> headers;   // under proc->m
};

// A callback the server took, waiting for the dispatch thread.
struct Pending {
    uint32_t row;
    uint32_t w[10];   // data words 2 to 11
};

struct Process {
    uint32_t pid = 0;
    int refs = 0;
    int state = 0;                    // 0 creating, 1 ready, 2 failed
    sim::BoardEvent* ready = nullptr;
    char serverName[RPC_SERVER_NAME_SIZE] = {};
    struct OmxCb_ServerObj* server = nullptr;   // the callback server
    RcmClient_Handle fw = nullptr;    // client of RSrv_Corvan1
    uint32_t idx[RPC_NUM_SKEL_FXNS] = {};
    uint32_t exitIdx = 0;

    std::mutex m;                     // proxies, headers, queue, stats
    std::vector<Proxy*> proxies;
    std::deque<Pending> queue;
    sim::BoardEvent* wake = nullptr;
    bool stopping = false;
    std::unique_ptr<sim::BoardThread> dispatcher;
    OMX_HostStats stats = {};
};

// The process of the calling thread, ready (OMX_Init done), or null.
Process* current_process();
// The live proxy whose address the firmware sent back as application
// data, or null; its process is returned too.
Proxy* find_proxy(uint32_t appData, Process** proc);

// Host address <-> firmware address of the tiled window.
uint32_t fw_address(const void* host);
void* host_address(uint32_t fw);

// Builds the handle's IL table.
void proxy_install(Proxy* p);
// Frees what the proxy holds (headers) and the proxy.
void proxy_destroy(Proxy* p);

// Word access in a message's data area.
inline uint32_t get_word(const void* data, uint32_t off) {
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t*>(data) + off, 4);
    return v;
}
inline void set_word(void* data, uint32_t off, uint32_t v) { memcpy(static_cast<uint8_t*>(data) + off, &v, 4); }

// A skeleton call: fills the data area (`size` bytes, zeroed) through
// fill(data), executes it at the firmware on `pool` (the worker pool 0x8001
// unless said otherwise), hands the reply's
// data to read(data) when the call came back. fill and read run on the link
// processor and never wait. Returns the component's
// error; OMX_ErrorBadParameter when the skeleton refused the call,
// OMX_ErrorInsufficientResources without a message, OMX_ErrorHardware when
// the channel failed.
template <typename Fill, typename Read>
OMX_ERRORTYPE skel_call(Process* proc, uint32_t pos, uint32_t size, Fill fill, Read read,
                        uint16_t pool = RPC_POOL_ID) {
    // Allocation, exec and free in one call of the link processor.
    struct Call {
        Process* proc;
        uint32_t pos, size;
        uint16_t pool;
        Fill* fill;
        Read* read;
        uint32_t status;
        OMX_ERRORTYPE e;
    } c{proc, pos, size, pool, &fill, &read, RPC_OMX_ErrorNone, OMX_ErrorNone};
    int sent = 0;
    int32_t st = LinkRcm_call(
        proc->fw, size,
        [](RcmClient_MsgBody* msg, void* a) {
            auto& c = *static_cast<Call*>(a);
            memset(msg->data, 0, c.size);
            msg->fxnIdx = c.proc->idx[c.pos];
            msg->poolId = c.pool;
            msg->dataSize = c.size;
            (*c.fill)(reinterpret_cast<uint8_t*>(msg->data));
            std::lock_guard<std::mutex> lk(c.proc->m);
            ++c.proc->stats.nCalls;
        },
        [](const RcmClient_MsgBody* reply, void* a) {
            auto& c = *static_cast<Call*>(a);
            const uint8_t* d = reinterpret_cast<const uint8_t*>(reply->data);
            c.status = get_word(d, RPC_MSG_STATUS);
            c.e = OMX_ERRORTYPE(get_word(d, RPC_MSG_OMXERROR));
            if (c.status == RPC_OMX_ErrorNone) (*c.read)(d);
        },
        &c, &sent);
    if (st < 0) return sent ? OMX_ErrorHardware : OMX_ErrorInsufficientResources;
    if (c.status == RPC_OMX_ErrorBadParameter) return OMX_ErrorBadParameter;
    if (c.status != RPC_OMX_ErrorNone) return OMX_ErrorUndefined;
    return c.e;
}

// The callback server's three callback functions deliver here.
void deliver(Process* proc, const Pending& p);

}  // namespace omxhost
