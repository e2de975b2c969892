/*
 * Wraps an OpenMAX handle and the base's private record in a Comp, so tests can drive a component
 * and read back what it did. The base calls the hooks and client callbacks below with only the
 * handle; each finds its Comp through the private pointer and adds to the log. Callbacks also post
 * one semaphore, on which Comp::wait sleeps between checks of its condition. create builds the
 * records in the order the base needs them, and destroy releases them in reverse dependence.
 */
#include "test_component.h"

#include <cstdlib>
#include <cstring>

#include "harness.h"

namespace tc {

namespace {

// One address serves two readers: pComponentPrivate is used as the base's record and, in comp_of,
// as a TestPvt. That works only while base stays the first member.
struct TestPvt {
    OMX_BASE_ComPvt base;  // first: the base's private record
    Comp* comp;
};

Comp* comp_of(OMX_HANDLETYPE h) {
    return reinterpret_cast<TestPvt*>(static_cast<OMX_COMPONENTTYPE*>(h)->pComponentPrivate)->comp;
}

const char* cmd_name(OMX_U32 c) {
    static const char* n[] = {"StateSet", "Flush", "PortDisable", "PortEnable", "MarkBuffer"};
    return c < 5 ? n[c] : "?";
}

// Logs before it reports, so the hook entry stands ahead of its completion event. A hookResult
// other than OMX_ErrorNone returns early and no completion is reported. For MarkBuffer, pCmdData
// must point to a mark, whose pMarkData travels with the event.
OMX_ERRORTYPE CommandHook(OMX_HANDLETYPE h, OMX_COMMANDTYPE eCmd, OMX_U32 nParam, OMX_PTR pCmdData) {
    Comp* c = comp_of(h);
    c->log.push_back(std::string("hook ") + cmd_name(eCmd) + " " +
                     (eCmd == OMX_CommandStateSet ? state_name(nParam) : std::to_string((int)nParam)));
    if (c->hookResult != OMX_ErrorNone) return c->hookResult;
    if (!c->bDeferCompletion) {
        if (eCmd == OMX_CommandMarkBuffer)
            c->pvt->fpEventReport(h, OMX_EventCmdComplete, eCmd, nParam, static_cast<OMX_MARKTYPE*>(pCmdData)->pMarkData);
        else
            c->pvt->fpEventReport(h, OMX_EventCmdComplete, eCmd, nParam, nullptr);
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE DataHookFn(OMX_HANDLETYPE h) {
    Comp* c = comp_of(h);
    // Counted before the test's own hook runs, so that hook already reads dataCalls as 1 on its
    // first call.
    ++c->dataCalls;
    c->log.push_back("data");
    return c->dataHook ? c->dataHook(*c) : OMX_ErrorNone;
}

// The index counts within one port's list: the first header of port 0 and the first of port 1 both
// give 0. A header in no list gives -1.
int header_index(Comp* c, OMX_BUFFERHEADERTYPE* b) {
    for (auto& v : c->headers)
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] == b) return (int)i;
    return -1;
}

OMX_ERRORTYPE EventHandler(OMX_HANDLETYPE h, OMX_PTR, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR data) {
    Comp* c = comp_of(h);
    c->events.push_back({e, d1, d2, data});
    std::string s = "event ";
    if (e == OMX_EventCmdComplete)
        s += std::string("complete ") + cmd_name(d1) + " " +
             (d1 == OMX_CommandStateSet ? state_name(d2) : std::to_string((int)d2));
    else if (e == OMX_EventError) {
        char b[32];
        // The longest text is 8 characters of prefix plus 8 hex digits and the terminator, 17
        // bytes, so 32 are enough.
        snprintf(b, sizeof b, "error 0x%X", (unsigned)d1);
        s += b;
    } else
        s += std::to_string((unsigned)e);
    c->log.push_back(s);
    // Posted after the event is recorded, so a woken waiter finds it when it checks again.
    Thalos_SemaphorePost(&c->sem);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE EmptyBufferDone(OMX_HANDLETYPE h, OMX_PTR, OMX_BUFFERHEADERTYPE* b) {
    Comp* c = comp_of(h);
    c->ebd.push_back(b);
    c->log.push_back("ebd " + std::to_string(header_index(c, b)));
    Thalos_SemaphorePost(&c->sem);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE FillBufferDone(OMX_HANDLETYPE h, OMX_PTR, OMX_BUFFERHEADERTYPE* b) {
    Comp* c = comp_of(h);
    c->fbd.push_back(b);
    c->log.push_back("fbd " + std::to_string(header_index(c, b)));
    Thalos_SemaphorePost(&c->sem);
    // Lets a test make the client's callback fail towards the base.
    return c->fillDoneResult;
}

}  // namespace

const char* state_name(OMX_U32 s) {
    static const char* n[] = {"Invalid", "Loaded", "Idle", "Executing", "Pause", "WaitForResources"};
    return s < 6 ? n[s] : (s == OMX_StateMax ? "Max" : "?");
}

int Comp::count(OMX_EVENTTYPE e, OMX_U32 nData1) const {
    int n = 0;
    // Each match adds 1. nData2 is not compared, so counting StateSet completions takes in every
    // target state.
    for (const auto& ev : events) n += ev.eEvent == e && ev.nData1 == nData1;
    return n;
}

bool Comp::has(OMX_EVENTTYPE e, OMX_U32 nData1, OMX_U32 nData2) const {
    for (const auto& ev : events)
        if (ev.eEvent == e && ev.nData1 == nData1 && ev.nData2 == nData2) return true;
    return false;
}

bool Comp::wait(const std::function<bool()>& pred) {
    // Board time only passes when every context is blocked: the bound is
    // reached only when nothing can happen any more.
    while (!pred())
        if (!Thalos_SemaphorePend(&sem, 500)) return pred();
    return true;
}

void Comp::complete(OMX_COMMANDTYPE eCmd, OMX_U32 nParam) {
    pvt->fpEventReport(h(), OMX_EventCmdComplete, eCmd, nParam, nullptr);
}

OMX_ERRORTYPE Comp::use_one(OMX_U32 nPortIndex) {
    // Ports are numbered from nMinStartPortIndex, arrays from 0: with a start of 2, port 3 is
    // entry 1.
    OMX_U32 i = nPortIndex - opt.nMinStartPortIndex;
    // The component uses these bytes through a raw pointer. Growing the outer vector moves the
    // inner ones but leaves their bytes in place, and entries stay until the Comp is deleted.
    memory.emplace_back(pvt->pPortdefs[i]->nBufferSize);
    OMX_BUFFERHEADERTYPE* b = nullptr;
    log.push_back("use " + std::to_string((int)nPortIndex));
    OMX_ERRORTYPE e = OMX_UseBuffer(h(), &b, nPortIndex, this, (OMX_U32)memory.back().size(), memory.back().data());
    if (e == OMX_ErrorNone) headers[i].push_back(b);
    return e;
}

// Stops at the first failure; headers obtained so far remain listed, so free_all can still return
// them.
OMX_ERRORTYPE Comp::use_all(OMX_U32 nPortIndex) {
    OMX_U32 i = nPortIndex - opt.nMinStartPortIndex;
    headers[i].clear();
    for (OMX_U32 k = 0; k < pvt->pPortdefs[i]->nBufferCountActual; ++k) {
        OMX_ERRORTYPE e = use_one(nPortIndex);
        if (e != OMX_ErrorNone) return e;
    }
    return OMX_ErrorNone;
}

// Goes on after a failure and returns the last error seen. The list is emptied either way, so a
// second call does nothing and returns OMX_ErrorNone.
OMX_ERRORTYPE Comp::free_all(OMX_U32 nPortIndex) {
    OMX_U32 i = nPortIndex - opt.nMinStartPortIndex;
    OMX_ERRORTYPE last = OMX_ErrorNone;
    for (auto* b : headers[i]) {
        OMX_ERRORTYPE e = OMX_FreeBuffer(h(), nPortIndex, b);
        if (e != OMX_ErrorNone) last = e;
    }
    headers[i].clear();
    return last;
}

OMX_ERRORTYPE Comp::send_state(OMX_STATETYPE eState) {
    // Read before the command is sent, because the transition itself changes it.
    OMX_STATETYPE cur = pvt->tCurState;
    const bool bPopulate = cur == OMX_StateLoaded && eState == OMX_StateIdle;
    const bool bEmpty = cur == OMX_StateIdle && eState == OMX_StateLoaded;
    auto buffers = [this, bPopulate, bEmpty] {
        for (OMX_U32 p = 0; p < opt.nPorts; ++p) {
            // Only enabled ports are populated, but freeing visits each port; one without buffers
            // has an empty list.
            if (bPopulate && pvt->pPortdefs[p]->bEnabled) use_all(opt.nMinStartPortIndex + p);
            if (bEmpty) free_all(opt.nMinStartPortIndex + p);
        }
    };
    // A caller's-thread component waits for its buffers inside
    // SendCommand: they come from a task of lower priority, which runs
    // while the caller waits.
    const bool bHelper = !opt.bOwnThread && (bPopulate || bEmpty);
    if (bHelper) spawn_client(buffers);
    OMX_ERRORTYPE e = OMX_SendCommand(h(), OMX_CommandStateSet, eState, nullptr);
    // With its own thread the component takes the command and SendCommand returns, so the buffers
    // follow here, and only if the command was accepted.
    if (e == OMX_ErrorNone && opt.bOwnThread) buffers();
    // Joined even when the command failed: this takes the helper's post, which would otherwise let
    // the next join return early.
    if (bHelper) join_client();
    return e;
}

void Comp::spawn_client(std::function<void()> fn) {
    // The task keeps its own copy of fn, so the caller's may go out of scope. Each spawn posts
    // helperDone once and needs one join.
    testing_board::spawn(1, [this, fn] {
        fn();
        Thalos_SemaphorePost(&helperDone);
    }, "client");
}

bool Comp::go(OMX_STATETYPE eState) {
    if (send_state(eState) != OMX_ErrorNone) return false;
    return wait_event(OMX_EventCmdComplete, OMX_CommandStateSet, eState);
}

Comp* create(const Options& opt, OMX_ERRORTYPE* pError) {
    Comp* c = new Comp;
    c->opt = opt;
    Thalos_SemaphoreConstruct(&c->sem, 0, Thalos_SemMode_COUNTING);
    Thalos_SemaphoreConstruct(&c->helperDone, 0, Thalos_SemMode_COUNTING);
    auto* p = static_cast<TestPvt*>(calloc(1, sizeof(TestPvt)));
    p->comp = c;
    c->pvt = &p->base;
    c->handle.nSize = sizeof(OMX_COMPONENTTYPE);
    c->handle.nVersion.nVersion = 0x00020101;
    c->handle.pComponentPrivate = p;

    OMX_BASE_DerToBase& d = p->base.tDerToBase;
    d.cComponentName = static_cast<OMX_STRING>(calloc(1, OMX_BASE_NAME_SIZE));
    // The zeroed last byte is never written, so a name that is too long is cut but still
    // terminated.
    strncpy(d.cComponentName, opt.cName, OMX_BASE_NAME_SIZE - 1);
    d.nComponentVersion.nVersion = 0x00000101;
    d.eContextType = opt.bOwnThread ? OMX_BASE_CONTEXT_ACTIVE : OMX_BASE_CONTEXT_PASSIVE;
    strcpy(d.cTaskName, "OMX.TEST.THREAD");
    d.nStackSize = opt.nStackSize;
    d.nPriority = opt.nThreadPriority;
    d.nNumPorts = opt.nPorts;
    d.nMinStartPortIndex = opt.nMinStartPortIndex;
    d.pPortProperties = static_cast<OMX_BASE_PortProperties**>(calloc(opt.nPorts, sizeof(OMX_PTR)));
    for (OMX_U32 i = 0; i < opt.nPorts; ++i)
        d.pPortProperties[i] = static_cast<OMX_BASE_PortProperties*>(calloc(1, sizeof(OMX_BASE_PortProperties)));
    d.fpCommandHook = CommandHook;
    d.fpDataHook = DataHookFn;
    // Defaults come first and the options after them, so the options win.
    OMX_BASE_SetDefaultPortProperties(c->h());
    d.bNotifyAnyPort = opt.bNotifyAnyPort;
    for (OMX_U32 i = 0; i < opt.nPorts; ++i) d.pPortProperties[i]->nWatermark = opt.nWatermark[i];

    OMX_ERRORTYPE e = OMX_BASE_ComponentInit(c->h());
    if (pError) *pError = e;
    if (e != OMX_ErrorNone) {
        // The property records are reached through d, which lies inside p, so p is freed after
        // them.
        for (OMX_U32 i = 0; i < opt.nPorts; ++i) free(d.pPortProperties[i]);
        free(d.pPortProperties);
        free(d.cComponentName);
        free(p);
        delete c;
        return nullptr;
    }
    for (OMX_U32 i = 0; i < opt.nPorts; ++i) {
        // The port definitions are read from the base's record only after a successful init.
        OMX_PARAM_PORTDEFINITIONTYPE* def = p->base.pPortdefs[i];
        def->nPortIndex = opt.nMinStartPortIndex + i;
        def->eDir = opt.eDir[i];
        def->nBufferCountActual = opt.nBufferCount;
        def->nBufferCountMin = 1;
        def->nBufferSize = opt.nBufferSize;
        def->bEnabled = OMX_TRUE;
        def->eDomain = OMX_PortDomainOther;
    }
    OMX_CALLBACKTYPE cb = {EventHandler, EmptyBufferDone, FillBufferDone};
    // The callbacks ignore the application pointer passed here and use the handle instead.
    OMX_BASE_SetCallbacks(c->h(), &cb, c);
    return c;
}

OMX_ERRORTYPE setup_tunnel(OMX_HANDLETYPE hOut, OMX_U32 nOutPort, OMX_HANDLETYPE hIn, OMX_U32 nInPort,
                           OMX_TUNNELSETUPTYPE* pSetup) {
    OMX_TUNNELSETUPTYPE local = {0, OMX_BufferSupplyUnspecified};
    // Both requests share one record, so the input side sees the supplier the output side wrote,
    // even when the caller passes none.
    OMX_TUNNELSETUPTYPE* t = pSetup ? pSetup : &local;
    auto* out = static_cast<OMX_COMPONENTTYPE*>(hOut);
    auto* in = static_cast<OMX_COMPONENTTYPE*>(hIn);
    OMX_ERRORTYPE e = out->ComponentTunnelRequest(hOut, nOutPort, hIn, nInPort, t);
    if (e != OMX_ErrorNone) return e;
    e = in->ComponentTunnelRequest(hIn, nInPort, hOut, nOutPort, t);
    if (e != OMX_ErrorNone) out->ComponentTunnelRequest(hOut, nOutPort, nullptr, 0, nullptr);
    return e;
}

// Accepts null, which create returns on failure. The base is de-initialised while the properties,
// name and client memory still exist; its result is kept until all are released.
OMX_ERRORTYPE destroy(Comp* c) {
    if (c == nullptr) return OMX_ErrorNone;
    auto* p = reinterpret_cast<TestPvt*>(c->handle.pComponentPrivate);
    OMX_BASE_DerToBase& d = p->base.tDerToBase;
    OMX_ERRORTYPE e = OMX_BASE_ComponentDeinit(c->h());
    for (OMX_U32 i = 0; i < c->opt.nPorts; ++i) free(d.pPortProperties[i]);
    free(d.pPortProperties);
    free(d.cComponentName);
    free(p);
    Thalos_SemaphoreDestruct(&c->sem);
    Thalos_SemaphoreDestruct(&c->helperDone);
    delete c;
    return e;
}

}  // namespace tc
