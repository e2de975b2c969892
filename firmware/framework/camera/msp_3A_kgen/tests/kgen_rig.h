// What the generator providers' and nodes' tests share: an OWNER_DATA with
// its SYS_CONFIG, a capture frame's statistics record over grey paxels, and
// a provider handle whose callback keeps the events.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dcc_fixture.h"
#include "fw_test.h"
#include "msp_3A_kgen.h"
#include "sys_config.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace kgrig {

inline void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x20);
}

struct Event {
    MSP_EVENT_TYPE ev;
    uintptr_t p1, p2;
};

inline MSP_ERROR_TYPE keep_event(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    static_cast<std::vector<Event>*>(app)->push_back({ev, uintptr_t(p1), uintptr_t(p2)});
    return MSP_ERROR_NONE;
}

// A capture frame of 640 x 480 whose statistics are 16 x 32 grey paxels.
struct Stats {
    std::vector<uint16_t> paxels = std::vector<uint16_t>(16 * 32 * 10, 0);
    MSP_3A_KGEN_AEWB_RECORD rec{};
    Stats() {
        for (uint32_t k = 0; k < 16 * 32; ++k) {
            paxels[10 * k] = paxels[10 * k + 1] = paxels[10 * k + 2] = paxels[10 * k + 3] = 35 * 200;
            uint32_t n = 35;
            memcpy(&paxels[10 * k + 8], &n, 4);
        }
        rec.nFrameWidth = 640;
        rec.nFrameHeight = 480;
        rec.tRect = {0, 0, 640, 480};
        rec.nHBinning = rec.nVBinning = 1;
        rec.tWindow.changed = 1;
        rec.tWindow.hCount = 16;
        rec.tWindow.vCount = 32;
        rec.tWindow.paxelWidth = 40;
        rec.tWindow.paxelHeight = 14;
        rec.tWindow.hIncrement = 4;
        rec.tWindow.vIncrement = 2;
        rec.pStatistics = paxels.data();
        rec.bPresent = 1;
        rec.nFlashStep = -1;
        rec.nExposure = 20000;
        rec.nGain = 0;
        rec.nSensitivity = 256;
    }
};

// A tuning-database server holding a database without components: the
// generator's system connects to it, and every look-up finds nothing.
struct Database {
    dcc_test::Server s;
    Database() {
        s.init();
        s.load(dcc_test::generate(R"({"components": []})"));
    }
    ~Database() { s.deinit(); }
};

struct Rig {
    Database db;
    OWNER_DATA od{};
    std::vector<uint8_t> sys = std::vector<uint8_t>(SYS_CONFIG_SIZE, 0);
    MSP_COMPONENT_TYPE h{};
    std::vector<Event> events;
    Stats stats;

    Rig() {
        od.pSysConfig = sys.data();
        od.hDccServer = &db.s.h;
        od.nRawWidth = 640;
        od.nRawHeight = 480;
        od.aCam2ASettings[0].general.flicker_avoidance = 50;
        sys[SYS_CONFIG_FLASH_MODE] = 0xFF;  // not set: the settings' own
        h.pAppData = &events;
        h.MSP_callback = keep_event;
    }
    MSP_3A_KGEN_PRIVATE* p() { return static_cast<MSP_3A_KGEN_PRIVATE*>(h.pCompPrivate); }
    MSP_ERROR_TYPE init() { return MSP_3A_kgen_init(&h, MSP_PROFILE_REMOTE); }
    MSP_ERROR_TYPE control(uint32_t cmd) {
        MSP_3A_KGEN_CONTROL_PARAM prm{11, 22, &od};
        return h.control(&h, cmd, &prm);
    }
    MSP_ERROR_TYPE config(uint8_t mode) {
        MSP_3A_KGEN_CONFIG_PARAM prm{mode, &od};
        return h.config(&h, 0, &prm);
    }
    MSP_ERROR_TYPE process() {
        MSP_3A_KGEN_PROCESS_PARAM prm{&od, &stats.rec};
        return h.process(&h, &prm, 0);
    }
    void set32(uint32_t at, uint32_t v) { memcpy(sys.data() + at, &v, 4); }
};

}  // namespace kgrig
