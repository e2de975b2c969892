// Buffers per second through a pass-through component on the base (own
// thread; the client's EmptyThisBuffer and FillThisBuffer to the
// EmptyBufferDone and FillBufferDone that return them), measured in the same
// run as a plain queue hand-over between two tasks (an OS-layer pipe one
// way, a semaphore back). The ratio of the two is the framework's cost per
// buffer in hand-overs. Everything runs on one simulated AppM3, in-process.
//
#include "base_rates.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/bench_rounds.h"
#include "fw_test.h"
#include "omx_base.h"
#include "omx_base_dio_plugin.h"
#include "vkmm_osal.h"

namespace {

OMX_DIO_DECLARE_HEADERCOPY(Copy, 4);

struct PassPvt {
    OMX_BASE_ComPvt base;
    Thalos_Semaphore* done;   // posted at each FillBufferDone
};

OMX_ERRORTYPE CommandHook(OMX_HANDLETYPE h, OMX_COMMANDTYPE eCmd, OMX_U32 nParam, OMX_PTR) {
    auto* pvt = static_cast<OMX_BASE_ComPvt*>(static_cast<OMX_COMPONENTTYPE*>(h)->pComponentPrivate);
    return pvt->fpEventReport(h, OMX_EventCmdComplete, eCmd, nParam, nullptr);
}

// Copies every input buffer into the next output buffer while both wait.
// The pairs waiting when the hook is called are counted once: a buffer
// queued meanwhile notifies the thread again, so the hook is called again
// for it. Between two pairs a waiting command goes first.
OMX_ERRORTYPE DataHook(OMX_HANDLETYPE h) {
    auto* pvt = static_cast<OMX_BASE_ComPvt*>(static_cast<OMX_COMPONENTTYPE*>(h)->pComponentPrivate);
    OMX_U32 nIn = 0, nOut = 0;
    pvt->fpDioGetCount(h, 0, &nIn);
    pvt->fpDioGetCount(h, 1, &nOut);
    for (OMX_U32 n = nIn < nOut ? nIn : nOut; n > 0; --n) {
        Copy in = {}, out = {};
        OMX_ERRORTYPE e = pvt->fpDioDequeue(h, 0, reinterpret_cast<OMX_DIO_HeaderCopy*>(&in));
        if (e != OMX_ErrorNone) return e;
        e = pvt->fpDioDequeue(h, 1, reinterpret_cast<OMX_DIO_HeaderCopy*>(&out));
        if (e != OMX_ErrorNone) return e;
        memcpy(out.sHeader.pBuffer, in.sHeader.pBuffer + in.sHeader.nOffset, in.sHeader.nFilledLen);
        out.sHeader.nFilledLen = in.sHeader.nFilledLen;
        out.sHeader.nTimeStamp = in.sHeader.nTimeStamp;
        in.sHeader.nFilledLen = 0;
        pvt->fpDioSend(h, 0, reinterpret_cast<OMX_DIO_HeaderCopy*>(&in));
        pvt->fpDioSend(h, 1, reinterpret_cast<OMX_DIO_HeaderCopy*>(&out));
        if (n > 1 && OMX_BASE_TriggerDataNotify(h)) return OMX_ErrorNone;
    }
    return OMX_ErrorNone;
}

Thalos_Semaphore g_event;

OMX_ERRORTYPE EventHandler(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE e, OMX_U32, OMX_U32, OMX_PTR) {
    if (e == OMX_EventCmdComplete) Thalos_SemaphorePost(&g_event);
    return OMX_ErrorNone;
}
OMX_ERRORTYPE EmptyBufferDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }
OMX_ERRORTYPE FillBufferDone(OMX_HANDLETYPE, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE*) {
    Thalos_SemaphorePost(static_cast<Thalos_Semaphore*>(pAppData));
    return OMX_ErrorNone;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

sim::Scheduler* g_sched;

uint64_t handoffs_now() { return g_sched->stats().handoffs; }

// Buffers per second through the component; *handoffs: thread hand-offs per
// buffer while streaming.
double component_rate(unsigned n, double* handoffs) {
    static OMX_COMPONENTTYPE handle;
    static PassPvt pvt;
    static OMX_BASE_PortProperties props[2];
    static OMX_BASE_PortProperties* pprops[2] = {&props[0], &props[1]};
    static char name[OMX_BASE_NAME_SIZE] = "OMX.VK.BENCH.PASSTHROUGH";
    static Thalos_Semaphore done;
    Thalos_SemaphoreConstruct(&done, 0, Thalos_SemMode_COUNTING);
    Thalos_SemaphoreConstruct(&g_event, 0, Thalos_SemMode_COUNTING);
    memset(&handle, 0, sizeof handle);
    memset(&pvt, 0, sizeof pvt);
    handle.nSize = sizeof handle;
    handle.nVersion.nVersion = 0x00020101;
    handle.pComponentPrivate = &pvt;
    OMX_BASE_DerToBase& d = pvt.base.tDerToBase;
    d.cComponentName = name;
    d.eContextType = OMX_BASE_CONTEXT_ACTIVE;
    strcpy(d.cTaskName, "OMX.BENCH");
    d.nStackSize = 0x2000;
    d.nPriority = 5;
    d.nNumPorts = 2;
    d.pPortProperties = pprops;
    d.fpCommandHook = CommandHook;
    d.fpDataHook = DataHook;
    OMX_BASE_SetDefaultPortProperties(&handle);
    // The hook copies an input into an output: it is woken once both ports
    // hold a buffer, so one wake serves the empty and the fill.
    d.bNotifyAnyPort = 0;
    if (OMX_BASE_ComponentInit(&handle) != OMX_ErrorNone) return 0;
    for (int i = 0; i < 2; ++i) {
        OMX_PARAM_PORTDEFINITIONTYPE* def = pvt.base.pPortdefs[i];
        def->nPortIndex = i;
        def->eDir = i == 0 ? OMX_DirInput : OMX_DirOutput;
        def->nBufferCountActual = 4;
        def->nBufferSize = 256;
        def->bEnabled = OMX_TRUE;
        def->eDomain = OMX_PortDomainOther;
    }
    OMX_CALLBACKTYPE cb = {EventHandler, EmptyBufferDone, FillBufferDone};
    OMX_BASE_SetCallbacks(&handle, &cb, &done);

    static OMX_U8 mem[2][4][256];
    OMX_BUFFERHEADERTYPE* hdr[2][4];
    OMX_SendCommand(&handle, OMX_CommandStateSet, OMX_StateIdle, nullptr);
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 4; ++k) OMX_UseBuffer(&handle, &hdr[p][k], p, nullptr, 256, mem[p][k]);
    Thalos_SemaphorePend(&g_event, THALOS_WAIT_FOREVER);
    OMX_SendCommand(&handle, OMX_CommandStateSet, OMX_StateExecuting, nullptr);
    Thalos_SemaphorePend(&g_event, THALOS_WAIT_FOREVER);

    uint64_t h0 = handoffs_now();
    auto t0 = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < n; ++i) {
        int k = i % 4;
        hdr[0][k]->nFilledLen = 188;
        hdr[0][k]->nTimeStamp = i;
        OMX_EmptyThisBuffer(&handle, hdr[0][k]);
        OMX_FillThisBuffer(&handle, hdr[1][k]);
        Thalos_SemaphorePend(&done, THALOS_WAIT_FOREVER);
    }
    double s = seconds_since(t0);
    *handoffs = double(handoffs_now() - h0) / n;

    OMX_SendCommand(&handle, OMX_CommandStateSet, OMX_StateIdle, nullptr);
    Thalos_SemaphorePend(&g_event, THALOS_WAIT_FOREVER);
    OMX_SendCommand(&handle, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 4; ++k) OMX_FreeBuffer(&handle, p, hdr[p][k]);
    Thalos_SemaphorePend(&g_event, THALOS_WAIT_FOREVER);
    OMX_BASE_ComponentDeinit(&handle);
    return n / s;
}

// Buffers per second of a plain hand-over: a pointer through a pipe to a
// worker task of the same priority as the component thread, a semaphore back.
struct HandOver {
    void* pipe;
    Thalos_Semaphore back;
    unsigned n;
};

void worker(OMX_U32, void* arg) {
    auto* ho = static_cast<HandOver*>(arg);
    for (unsigned i = 0; i < ho->n; ++i) {
        void* p = nullptr;
        OMX_U32 actual;
        VKMM_OSAL_ReadFromPipe(ho->pipe, &p, sizeof p, &actual, VKMM_OSAL_SUSPEND);
        Thalos_SemaphorePost(&ho->back);
    }
}

double handover_rate(unsigned n, double* handoffs) {
    static HandOver ho;
    ho.n = n;
    Thalos_SemaphoreConstruct(&ho.back, 0, Thalos_SemMode_COUNTING);
    VKMM_OSAL_CreatePipe(&ho.pipe, 16, sizeof(void*), 1);
    void* task = nullptr;
    VKMM_OSAL_CreateTask(&task, worker, 0, &ho, 0x2000, 5, "bench worker");
    uint64_t h0 = handoffs_now();
    auto t0 = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < n; ++i) {
        void* p = &ho;
        VKMM_OSAL_WriteToPipe(ho.pipe, &p, sizeof p, VKMM_OSAL_SUSPEND);
        Thalos_SemaphorePend(&ho.back, THALOS_WAIT_FOREVER);
    }
    double s = seconds_since(t0);
    *handoffs = double(handoffs_now() - h0) / n;
    VKMM_OSAL_DeleteTask(task);
    VKMM_OSAL_DeletePipe(ho.pipe);
    return n / s;
}

}  // namespace

bool omx_base_rates(unsigned n, BaseRates* r, int rounds) {
    fwtest::Board board;
    g_sched = &board.board().clock();
    std::vector<std::vector<double>> rates;
    bool done = false;
    bool ok = board.run([&] {
        done = sim::run_rounds({[&] { return handover_rate(n, &r->plain_handoffs); },
                                [&] { return component_rate(n, &r->component_handoffs); }},
                               rounds, &rates);
    });
    if (!ok || !done) return false;
    r->plain = sim::round_figure(rates[0]).median;
    r->component = sim::round_figure(rates[1]).median;
    r->cost = sim::round_figure(sim::round_ratios(rates[0], rates[1]));
    return r->component > 0 && r->plain > 0;
}
