// The camera components' tests: a board with its camera modules, the
// imaging subsystem brought up as a camera client brings it up (through
// MSP.SYSINIT), and a camera client that counts the receiver events and
// releases the frame semaphore at every frame end.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "camera_config_manager.h"
#include "camera_fixture.h"
#include "camera_msp.h"
#include "iss_irq.h"
#include "rm_grant_double.h"
#include "vkmm_osal.h"

namespace camrig {

inline MSP_COMPONENT_TYPE* comp(MSP_HANDLE h) { return static_cast<MSP_COMPONENT_TYPE*>(h); }


// MSP.SYSINIT opened on a fresh interrupt and bring-up state.
inline MSP_HANDLE bring_up() {
    MSP_SYSINIT_resetForTest_P();
    ISS_IRQ_resetForTest_P();
    MSP_HANDLE h = nullptr;
    if (MSP_init(&h, "MSP.SYSINIT", MSP_PROFILE_DEFAULT, nullptr) != 0) return nullptr;
    if (comp(h)->open(h, nullptr) != 0) return nullptr;
    return h;
}

inline void bring_down(MSP_HANDLE h) {
    if (!h) return;
    comp(h)->close(h);
    MSP_deInit(h);
}

// What the camera's callback saw.
struct Client {
    MSP_HANDLE camera = nullptr;
    std::vector<int> kinds;              // event kinds in order
    std::vector<uint64_t> times;         // board time (us) of each
    std::vector<uint32_t> userWords;     // the record's user word of each
    std::atomic<int> frameEnds{0};
    // Hand frames to the frame wait as the camera component's video state
    // does: at each line event once a frame has ended, the slot being
    // written stamped (config 21), then the frame semaphore released.
    bool releaseFrames = true;
};

inline MSP_ERROR_TYPE client_event(MSP_HANDLE app, void* param, MSP_EVENT_TYPE ev, void*, void*) {
    auto* c = static_cast<Client*>(app);
    auto* r = static_cast<CAMERA_EVENT_RECORD*>(param);
    if (ev != MSP_DATA_EVENT || !c || !r) return 0;
    c->kinds.push_back(r->kind);
    c->times.push_back(VKMM_OSAL_GetTimeInUnits(1000000));
    c->userWords.push_back(r->userWord);
    if (r->kind == 0) {
        ++*r->frameCounter;
        ++c->frameEnds;
    }
    if (r->kind == 1 && c->releaseFrames && c->frameEnds > 0) {
        uint8_t idx = CAMERA_FRAME_SEMAPHORE;
        MSP_config(c->camera, 21, nullptr);
        MSP_config(c->camera, 30, &idx);
    }
    return 0;
}

// The board's socket-0 module names, as the detection lists them.
inline const char* const* socket0_names() {
    static const char* const names[] = {"Sony_IMX60", "FLD73120", "LV8093", "CSI2A", nullptr};
    return names;
}

}  // namespace camrig
