// The camera component as a host drives it, inside a firmware board task:
// a component record of 88 bytes and version 1.1, the client callbacks
// recorded, client memory for UseBuffer, the resource manager's granting
// stand-in, and a tiled-memory stand-in that records the 1-D blocks the use
// cases ask for (plain memory; a test may refuse them).
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "OMX_Component.h"
#include "fake_platform.h"
#include "memmgr.h"
#include "omx_base.h"
#include "omx_cam_indexes.h"
#include "omx_iss_cam.h"
#include "omx_iss_cam_private.h"
#include "omx_iss_cam_usecase.h"
#include "rm_grant_double.h"
#include "vkmm_osal.h"

namespace camhost {

struct TiledStandIn {
    std::vector<uint32_t> lengths;  // every 1-D block asked for
    std::vector<void*> live;
    int refuse = 0;                 // the next requests fail
    int heaps = 0;                  // kernel heaps over tiled blocks alive
};
extern TiledStandIn tiled;

struct Event {
    OMX_U32 eEvent, nData1, nData2;
};

struct Host {
    OMX_COMPONENTTYPE comp{};
    std::vector<Event> events;
    std::vector<OMX_BUFFERHEADERTYPE*> filled, emptied;  // in callback order
    // What a FillBufferDone saw: length, offset, time stamp, the first bytes.
    struct Done {
        OMX_BUFFERHEADERTYPE* h;
        OMX_U32 nFilledLen, nOffset;
        OMX_TICKS nTimeStamp;
    };
    std::vector<Done> fillDone;
    std::vector<std::vector<uint8_t>> memory;
    std::vector<OMX_BUFFERHEADERTYPE*> headers[OMX_CAM_PORT_COUNT];

    OMX_HANDLETYPE h() { return &comp; }
    OMX_CAM_PRIVATE* pvt() { return static_cast<OMX_CAM_PRIVATE*>(comp.pComponentPrivate); }
    UCM_STATE* ucm() {
        return static_cast<UCM_STATE*>(static_cast<MSP_COMPONENT_TYPE*>(pvt()->hUseCaseManager)->pCompPrivate);
    }
    UCWP_BLOCK* uc() {
        UCM_STATE* s = ucm();
        return s && s->hUseCase ? static_cast<UCWP_BLOCK*>(static_cast<MSP_COMPONENT_TYPE*>(s->hUseCase)->pCompPrivate)
                                : nullptr;
    }

    OMX_ERRORTYPE create();
    OMX_ERRORTYPE destroy();
    int count(OMX_U32 e, OMX_U32 d1) const;
    bool has(OMX_U32 e, OMX_U32 d1, OMX_U32 d2) const;
    // Waits in board time (a bound against hangs only).
    static bool wait(const std::function<bool()>& pred, int ms = 20000);
    bool wait_event(OMX_U32 e, OMX_U32 d1, OMX_U32 d2) { return wait([&] { return has(e, d1, d2); }); }

    OMX_ERRORTYPE set_mode(uint32_t mode);
    OMX_PARAM_PORTDEFINITIONTYPE port_def(uint32_t port);
    OMX_ERRORTYPE set_port_def(const OMX_PARAM_PORTDEFINITIONTYPE& d);
    OMX_ERRORTYPE command(OMX_COMMANDTYPE c, OMX_U32 p) { return comp.SendCommand(h(), c, p, nullptr); }
    // Disables a port in Loaded and waits for its completion.
    bool disable(uint32_t port);
    // UseBuffer of every buffer of a port, each nAlloc bytes (0: nBufferSize).
    OMX_ERRORTYPE use_all(uint32_t port, uint32_t nAlloc = 0);
    OMX_ERRORTYPE free_all(uint32_t port);
    // A state set that supplies (to Idle from Loaded) or frees (to Loaded)
    // the enabled ports' buffers, then waits for its completion.
    bool go(OMX_STATETYPE s, const std::vector<uint32_t>& ports);
};

}  // namespace camhost
