// A small OpenMAX component of our own on the base, for the tests: it
// records every hook call and every client callback, completes commands at
// once (or when the test says), and lets each test choose its data hook.
// Everything runs in tasks of a simulated AppM3: the test body is the
// client, the component thread (own-thread variant) another task.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "omx_base.h"
#include "omx_base_dio_plugin.h"
#include "thalos.h"

namespace tc {

struct Event {
    OMX_EVENTTYPE eEvent;
    OMX_U32 nData1;
    OMX_U32 nData2;
    OMX_PTR pEventData;
};

struct Options {
    const char* cName = "OMX.VK.TEST.COMPONENT";   // "OMX.VK." decides a tunnel's kind
    OMX_U32 nPorts = 2;
    OMX_DIRTYPE eDir[4] = {OMX_DirInput, OMX_DirOutput, OMX_DirOutput, OMX_DirOutput};
    OMX_U32 nMinStartPortIndex = 0;
    bool bOwnThread = true;
    OMX_U32 nThreadPriority = 5;       // the client body runs at 2
    OMX_U32 nStackSize = 0x2000;
    OMX_U32 nBufferCount = 2;
    OMX_U32 nBufferSize = 64;
    OMX_U32 bNotifyAnyPort = 1;
    OMX_U32 nWatermark[4] = {1, 1, 1, 1};
};

struct Comp;
using DataHook = std::function<OMX_ERRORTYPE(Comp&)>;

struct Comp {
    OMX_COMPONENTTYPE handle{};
    OMX_BASE_ComPvt* pvt = nullptr;
    Options opt;

    // What happened, in order: "hook <cmd> <param>", "data", "event ...",
    // "use <port>", "ebd <n>", "fbd <n>" (n: the header's index in the test's list).
    std::vector<std::string> log;
    std::vector<Event> events;
    std::vector<OMX_BUFFERHEADERTYPE*> ebd, fbd;
    int dataCalls = 0;

    // Command hook behaviour.
    OMX_ERRORTYPE hookResult = OMX_ErrorNone;
    bool bDeferCompletion = false;     // the test reports completion itself
    DataHook dataHook;                 // default: records the call only
    OMX_ERRORTYPE fillDoneResult = OMX_ErrorNone;

    // Client buffers the test hands in with UseBuffer.
    std::vector<OMX_BUFFERHEADERTYPE*> headers[4];
    std::vector<std::vector<OMX_U8>> memory;

    OMX_HANDLETYPE h() { return &handle; }
    OMX_BASE_Port* port(OMX_U32 i) { return pvt->pBaseComInt->ports[i]; }

    // Number of events of a kind seen so far.
    int count(OMX_EVENTTYPE e, OMX_U32 nData1) const;
    bool has(OMX_EVENTTYPE e, OMX_U32 nData1, OMX_U32 nData2) const;
    // Waits (board time, a guard against hangs only) until pred holds.
    bool wait(const std::function<bool()>& pred);
    bool wait_event(OMX_EVENTTYPE e, OMX_U32 nData1, OMX_U32 nData2) {
        return wait([&] { return has(e, nData1, nData2); });
    }
    // The completion the hook did not report yet.
    void complete(OMX_COMMANDTYPE eCmd, OMX_U32 nParam);
    // Wakes the data hook, as arriving input would.
    void kick() { pvt->pBaseComInt->fpEventNotify(h(), OMX_BASE_DATA_EVENT); }

    // Supplies all buffers of a port (UseBuffer with test memory).
    OMX_ERRORTYPE use_all(OMX_U32 nPortIndex);
    OMX_ERRORTYPE use_one(OMX_U32 nPortIndex);
    OMX_ERRORTYPE free_all(OMX_U32 nPortIndex);
    // Runs fn in a client task of lower priority than the test body (it
    // runs while the body waits); join waits until it has ended.
    void spawn_client(std::function<void()> fn);
    void join_client() { Thalos_SemaphorePend(&helperDone, THALOS_WAIT_FOREVER); }
    // Sends a state set and supplies or frees the buffers the transition
    // waits for (from a helper task for a caller's-thread component).
    OMX_ERRORTYPE send_state(OMX_STATETYPE eState);
    // The same, then waits for its completion.
    bool go(OMX_STATETYPE eState);

    Thalos_Semaphore sem;
    Thalos_Semaphore helperDone;
};

// Builds the component (ComponentInit and port definitions) or returns the
// init's error in *pError with no component.
Comp* create(const Options& opt, OMX_ERRORTYPE* pError = nullptr);
// De-initialises and frees the component; the de-initialisation's result.
OMX_ERRORTYPE destroy(Comp* c);

const char* state_name(OMX_U32 s);

// What the IL core does to connect an output port to an input port: the
// output side's request first, then the input side's with the same set-up
// record; a refused input request tears the output side down again.
OMX_ERRORTYPE setup_tunnel(OMX_HANDLETYPE hOut, OMX_U32 nOutPort, OMX_HANDLETYPE hIn, OMX_U32 nInPort,
                           OMX_TUNNELSETUPTYPE* pSetup = nullptr);

}  // namespace tc
