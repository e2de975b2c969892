// The host's OpenMAX core: one record per simulated host process, made by
// its first OMX_Init: the process's callback server "OMXCB_<pid>" (its
// remote-command half is omx_cb_server; the core gives it the three
// callback rows), its client of the firmware's "RSrv_Corvan1" with the
// skeleton's indexes, and the dispatch thread that hands the callbacks to
// the clients in the order they came.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>

#include "image.h"
#include "link_msgq.h"
#include "link_tiledmem.h"
#include "omx_cb_server.h"
#include "omx_host_internal.h"
#include "halvo/halvo.h"
#include "wince/platform.h"

namespace omxhost {
namespace {

// Keeps one reference-counted record per process id in g_procs and carries firmware callbacks from
// the callback server to the clients. OMX_Init makes the record and runs start_process outside the
// table lock while later callers wait on ready; the last OMX_Deinit takes it apart. OMX_GetHandle
// and OMX_FreeHandle become skeleton calls through proc->fw, using the indexes that start_process
// fetched. A callback enters at take_callback, is queued under the process's m, and dispatch_main
// passes it to deliver.
constexpr const char* kFirmwareServer = "RSrv_Corvan1";
constexpr uint16_t kHostHeapId = 1;   // the message heap of processor 3's clients
constexpr uint16_t kAppM3 = 1;

// Guards g_procs and each record's refs, and covers the write of state. find_proxy takes a
// process's m while holding it, so code that holds an m must not take this lock.
std::mutex g_lock;                    // the process table
std::map<uint32_t, Process*> g_procs;
thread_local uint32_t t_pid = 0;   // set by OMX_HostSetProcessId; 0: the platform's process of the thread

// The calling thread's process: as set for the thread, or the platform's.
uint32_t this_pid() { return t_pid ? t_pid : uint32_t(GetCurrentProcessId()); }
std::atomic<uint32_t> g_dropped{0};   // callbacks for no component of any process

// Null while the board has no services. OMX_Init refuses to start then, which is why start_process
// uses the clock without a check.
sim::Scheduler* board_clock() {
    sim::Services* svc = corvan_board_services();
    return svc ? &svc->clock() : nullptr;
}

// ---- the callback server's functions (link processor tasks) --------------------------

int32_t take_callback(uint32_t row, uint32_t size, uint32_t* data) {
    if (size < RPC_CB_pMarkData + 4) return -1;
    Process* proc = nullptr;
    // The firmware sends back the 32-bit proxy address that OMX_GetHandle gave it. The lookup also
    // tells whose queue the callback belongs in.
    Proxy* p = find_proxy(data[RPC_CB_APPDATA / 4], &proc);
    if (!p) {
        // Not a component of ours (any longer): dropped, and the firmware
        // hears of it through the error reply.
        g_dropped.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    Pending pend{row, {}};
    // Data word 2 becomes w[0], so data word 4, for example, is the w[2] that deliver reads as
    // nFilledLen.
    memcpy(pend.w, data + 2, sizeof pend.w);
    {
        std::lock_guard<std::mutex> lk(proc->m);
        proc->queue.push_back(pend);
    }
    // Set after the push: dispatch_main waits only after it has seen an empty queue, and an item
    // pushed after that look is followed by this set.
    proc->wake->set();
    return 0;
}

// The server's function signature carries no row number, so a small function per row adds it;
// deliver tells the kinds of callback apart by it.
int32_t srv_event(uint32_t size, uint32_t* data) { return take_callback(RPC_SKEL_POS_EventHandler, size, data); }
int32_t srv_empty_done(uint32_t size, uint32_t* data) {
    return take_callback(RPC_SKEL_POS_EmptyBufferDone, size, data);
}
int32_t srv_fill_done(uint32_t size, uint32_t* data) { return take_callback(RPC_SKEL_POS_FillBufferDone, size, data); }
// ---- the dispatch thread ----------------------------------------------------------------

void dispatch_main(Process* proc) {
    // Client callbacks run on this thread, so core calls made inside them find this process's
    // record.
    t_pid = proc->pid;
    for (;;) {
        Pending p;
        {
            std::unique_lock<std::mutex> lk(proc->m);
            if (proc->queue.empty()) {
                // Looked at only when the queue is empty, so waiting items still go through
                // deliver first. In OMX_Deinit the record has left g_procs by then, and deliver
                // drops them.
                if (proc->stopping) return;
                // The lock must go before the wait, or take_callback could not push the item that
                // ends it.
                lk.unlock();
                proc->wake->wait();
                continue;
            }
            p = proc->queue.front();
            proc->queue.pop_front();
        }
        // No lock is held here: deliver takes g_lock and proc->m itself.
        deliver(proc, p);
    }
}

// ---- making and ending a process's record ------------------------------------------------

bool start_process(Process* proc) {
    // Builds the server, the firmware client, the index table and the dispatcher in this order;
    // pid 7 gives "OMXCB_7". On failure the parts already made stay in proc, and OMX_Init's call
    // of OMX_Deinit releases them through stop_process.
    snprintf(proc->serverName, sizeof proc->serverName, "OMXCB_%u", unsigned(proc->pid));
    OmxCb_Params params;
    OmxCb_Params_init(&params);
    params.skelFxns[OmxCb_ROW_EVENT_HANDLER] = srv_event;
    params.skelFxns[OmxCb_ROW_EMPTY_BUFFER_DONE] = srv_empty_done;
    params.skelFxns[OmxCb_ROW_FILL_BUFFER_DONE] = srv_fill_done;
    // The server runs before wake exists. take_callback touches wake only after it has found a
    // proxy, and OMX_GetHandle adds none until state is 1.
    if (OmxCb_serverCreate(proc->serverName, proc->pid, &params, &proc->server) < 0) return false;
    // The firmware brings its server up some time after the attach: it is
    // looked for every 10 ms of board time, for up to 10 s.
    sim::Scheduler* clock = board_clock();
    {
        // Nothing sets this event; its timed wait serves as a sleep on the board's clock.
        sim::BoardEvent never(*clock);
        MessageQ_QueueId q = 0;
        for (int i = 0; LinkMsgQ_open(kFirmwareServer, &q) != 0; ++i) {
            // Reached with i at 1000 after 1000 waits of 10 ms, when the 1001st attempt to open
            // has failed too.
            if (i == 1000) return false;
            never.wait(10 * sim::kNsPerMs);
        }
    }
    if (LinkRcm_clientCreate(kFirmwareServer, kHostHeapId, &proc->fw) < 0) return false;
    uint32_t idxFxn = 0;
    if (LinkRcm_getSymbolIndex(proc->fw, "getFxnIndexFromRemote_skel", &idxFxn) < 0) return false;
    if (LinkRcm_getSymbolIndex(proc->fw, "fxnExit", &proc->exitIdx) < 0) return false;
    RcmClient_MsgBody *msg = nullptr, *reply = nullptr;
    if (LinkRcm_alloc(proc->fw, RPC_FXNIDX_DATA_SIZE, &msg) < 0) return false;
    msg->fxnIdx = idxFxn;
    if (LinkRcm_exec(proc->fw, msg, &reply) < 0) {
        // One message is given back: the reply if exec set one, otherwise the request.
        LinkRcm_free(proc->fw, reply ? reply : msg);
        return false;
    }
    // Kept by row position: skel_call takes idx[pos] as the function index of its message.
    for (uint32_t i = 0; i < RPC_NUM_SKEL_FXNS; ++i) proc->idx[i] = reply->data[RPC_FXNIDX_OFFSET / 4 + i];
    LinkRcm_free(proc->fw, reply);
    proc->wake = new sim::BoardEvent(*clock);
    proc->dispatcher =
        std::make_unique<sim::BoardThread>(*clock, std::string("OMX dispatch ") + proc->serverName, [proc] {
            dispatch_main(proc);
        });
    return true;
}

// Also ends a half-built record, hence the check of each part. The dispatcher is joined before the
// server goes, and wake is deleted last because both use it.
void stop_process(Process* proc) {
    if (proc->dispatcher) {
        {
            std::lock_guard<std::mutex> lk(proc->m);
            proc->stopping = true;
        }
        proc->wake->set();
        proc->dispatcher->join();
        proc->dispatcher.reset();
    }
    if (proc->fw) LinkRcm_clientDelete(&proc->fw);
    if (proc->server) OmxCb_serverDelete(&proc->server);
    delete proc->wake;
    proc->wake = nullptr;
}

}  // namespace

// Null also while the record is being built or after its start failed. The pointer outlives the
// lock, so it holds only as long as the process keeps a reference from OMX_Init.
Process* current_process() {
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = g_procs.find(this_pid());
    return it != g_procs.end() && it->second->state == 1 ? it->second : nullptr;
}

// Compares addresses without following appData, so the address of a component already freed finds
// nothing. No lock is held on return, and *proc is written only on a match.
Proxy* find_proxy(uint32_t appData, Process** proc) {
    std::lock_guard<std::mutex> lk(g_lock);
    for (auto& [pid, pr] : g_procs) {
        std::lock_guard<std::mutex> l2(pr->m);
        for (Proxy* p : pr->proxies)
            if (uint32_t(reinterpret_cast<uintptr_t>(p)) == appData) {
                *proc = pr;
                return p;
            }
    }
    return nullptr;
}

uint32_t fw_address(const void* host) { return LinkTiledMem_fwAddrOf(host); }

// Address 0 stands for no buffer and gives null without a lookup.
void* host_address(uint32_t fw) { return fw ? LinkTiledMem_hostView(fw) : nullptr; }

}  // namespace omxhost

using namespace omxhost;

extern "C" {

// 0 is stored as 1, because a t_pid of 0 means not set and would make this_pid ask the platform.
OMX_HOST_API void OMX_HostSetProcessId(uint32_t pid) { t_pid = pid ? pid : 1; }
OMX_HOST_API uint32_t OMX_HostGetProcessId(void) { return this_pid(); }

OMX_HOST_API OMX_ERRORTYPE OMX_Init(void) {
    sim::Scheduler* clock = board_clock();
    if (!clock || Link_waitAttached(~0u) != 0) return OMX_ErrorHardware;
    Process* proc = nullptr;
    bool mine = false;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        uint32_t pid = this_pid();
        // A new pid gets a null slot here, which marks the caller that has to build the record.
        Process*& slot = g_procs[pid];
        if (!slot) {
            slot = new Process;
            slot->pid = pid;
            slot->ready = new sim::BoardEvent(*clock, true);
            mine = true;
        }
        proc = slot;
        // Counted before the start, so each caller holds its own reference while it builds or
        // waits: two calls need two OMX_Deinit calls.
        ++proc->refs;
    }
    if (mine) {
        // Runs without g_lock, since the search for the firmware's server can take 10 s and other
        // processes need the table.
        bool ok = start_process(proc);
        {
            std::lock_guard<std::mutex> lk(g_lock);
            proc->state = ok ? 1 : 2;
        }
        // state is written first, so a released waiter reads 1 or 2, not 0.
        proc->ready->set();
    } else {
        proc->ready->wait();
    }
    if (proc->state == 1) return OMX_ErrorNone;
    // Gives back this caller's reference; the last one removes the failed record, so a later
    // OMX_Init starts afresh.
    OMX_Deinit();
    return OMX_ErrorHardware;
}

OMX_HOST_API OMX_ERRORTYPE OMX_Deinit(void) {
    Process* proc = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        auto it = g_procs.find(this_pid());
        if (it == g_procs.end()) return OMX_ErrorNone;
        if (--it->second->refs > 0) return OMX_ErrorNone;
        proc = it->second;
        // From here current_process and find_proxy no longer see the record, so late callbacks are
        // refused by take_callback.
        g_procs.erase(it);
    }
    // Components the process left behind are freed at the firmware (as far
    // as they let themselves be) and go with it.
    std::vector<Proxy*> left;
    {
        std::lock_guard<std::mutex> lk(proc->m);
        // A copy, because the loop below erases from the list itself.
        left = proc->proxies;
    }
    for (Proxy* p : left) {
        if (proc->state == 1)
            skel_call(
                proc, RPC_SKEL_POS_FreeHandle, RPC_MSG_CONTEXT + 4,
                [&](uint8_t* d) { set_word(d, RPC_MSG_CONTEXT, p->fwContext); }, [](const uint8_t*) {});
        {
            std::lock_guard<std::mutex> lk(proc->m);
            std::erase(proc->proxies, p);
        }
        proxy_destroy(p);
    }
    // Comes after the FreeHandle calls above, which need proc->fw.
    stop_process(proc);
    delete proc->ready;
    delete proc;
    return OMX_ErrorNone;
}

OMX_HOST_API OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE* pHandle, OMX_STRING cComponentName, OMX_PTR pAppData,
                                         OMX_CALLBACKTYPE* pCallBacks) {
    if (pHandle == nullptr || cComponentName == nullptr || pCallBacks == nullptr) return OMX_ErrorBadParameter;
    *pHandle = nullptr;
    if (strnlen(cComponentName, 128) > 127) return OMX_ErrorInvalidComponentName;
    Process* proc = current_process();
    if (!proc) return OMX_ErrorNotReady;   // OMX_Init first
    // The DSP's audio components and the accelerator's AAC encoders are not
    // the firmware's: their stand-in serves them on host threads.
    if (Halvo_OwnsName(cComponentName)) return Halvo_GetHandle(pHandle, cComponentName, pAppData, pCallBacks);
    auto* p = new Proxy{};
    p->proc = proc;
    p->callbacks = *pCallBacks;
    p->appData = pAppData;
    // Needs appData already set, as it copies it into the handle.
    proxy_install(p);
    {
        std::lock_guard<std::mutex> lk(proc->m);
        proc->proxies.push_back(p);   // callbacks may come during the call
    }
    // Offsets from RPC_MSG_PARAM_BASE. The name has bytes 16 to 143, 128 in all, which is why a
    // name of more than 127 characters is refused above; the server's block follows at 144.
    constexpr uint32_t kName = 16, kServer = 144, kSize = RPC_MSG_PARAM_BASE + kServer + 40;
    OMX_ERRORTYPE e = skel_call(
        proc, RPC_SKEL_POS_GetHandle, kSize,
        [&](uint8_t* d) {
            set_word(d, RPC_GETHANDLE_NAME_OFS, kName);
            // The proxy's address goes out as application data so that find_proxy can match it in
            // callbacks; the client's own pAppData stays in the proxy.
            set_word(d, RPC_GETHANDLE_APPDATA, uint32_t(reinterpret_cast<uintptr_t>(p)));
            set_word(d, RPC_GETHANDLE_SERVER_OFS, kServer);
            set_word(d, RPC_GETHANDLE_PID, proc->pid);
            memcpy(d + RPC_MSG_PARAM_BASE + kName, cComponentName, strlen(cComponentName) + 1);
            memcpy(d + RPC_MSG_PARAM_BASE + kServer, proc->serverName, strlen(proc->serverName) + 1);
        },
        [&](const uint8_t* d) {
            p->fwContext = get_word(d, RPC_MSG_PARAM_BASE + kServer + RPC_GETHANDLE_OUT_CONTEXT);
            p->fwComponent = get_word(d, RPC_MSG_PARAM_BASE + kServer + RPC_GETHANDLE_OUT_HANDLE);
        });
    if (e != OMX_ErrorNone) {
        {
            std::lock_guard<std::mutex> lk(proc->m);
            std::erase(proc->proxies, p);
        }
        delete p;
        return e;
    }
    *pHandle = &p->handle;
    return OMX_ErrorNone;
}

OMX_HOST_API OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE hComponent) {
    Process* proc = current_process();
    if (!proc || !hComponent) return OMX_ErrorBadParameter;
    if (Halvo_OwnsHandle(hComponent)) return Halvo_FreeHandle(hComponent);
    auto* p = static_cast<Proxy*>(hComponent);
    {
        std::lock_guard<std::mutex> lk(proc->m);
        // Only the address is compared before the proxy is used, so a handle already freed or
        // owned by another process is refused.
        if (std::find(proc->proxies.begin(), proc->proxies.end(), p) == proc->proxies.end())
            return OMX_ErrorBadParameter;
    }
    OMX_ERRORTYPE e = skel_call(
        proc, RPC_SKEL_POS_FreeHandle, RPC_MSG_CONTEXT + 4, [&](uint8_t* d) { set_word(d, RPC_MSG_CONTEXT, p->fwContext); },
        [](const uint8_t*) {});
    // A component that did not go stays the client's.
    if (e != OMX_ErrorNone) return e;
    {
        std::lock_guard<std::mutex> lk(proc->m);
        std::erase(proc->proxies, p);
    }
    proxy_destroy(p);
    return OMX_ErrorNone;
}

OMX_HOST_API void OMX_HostGetStats(OMX_HostStats* pStats) {
    if (!pStats) return;
    *pStats = OMX_HostStats{};
    Process* proc = current_process();
    if (!proc) return;
    std::lock_guard<std::mutex> lk(proc->m);
    *pStats = proc->stats;
    // These drops belong to no process, so the same count is added for whichever process asks.
    pStats->nDropped += g_dropped.load(std::memory_order_relaxed);
}

// Points into the record, so it ends with the process's last OMX_Deinit.
OMX_HOST_API const char* OMX_HostCallbackServerName(void) {
    Process* proc = current_process();
    return proc ? proc->serverName : nullptr;
}

OMX_HOST_API int32_t OMX_HostFirmwareExit(void) {
    Process* proc = current_process();
    if (!proc) return -1;
    RcmClient_MsgBody *msg = nullptr, *reply = nullptr;
    int32_t st = LinkRcm_alloc(proc->fw, 4, &msg);
    if (st < 0) return st;
    // Not a skeleton row, so it goes out with its own index instead of through skel_call.
    msg->fxnIdx = proc->exitIdx;
    st = LinkRcm_exec(proc->fw, msg, &reply);
    LinkRcm_free(proc->fw, reply ? reply : msg);
    return st;
}

}  // extern "C"
