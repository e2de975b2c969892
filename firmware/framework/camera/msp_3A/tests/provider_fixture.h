// What the 3A providers' tests share: an OWNER_DATA with its SYS_CONFIG,
// the pending record, a provider handle whose callback keeps the events,
// the stand-in families connected, and the calls the provider made into the
// front end (the binaries wrap those entries to log them).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cam3a_stub_alg.h"
#include "fw_test.h"
#include "msp_3A.h"
#include "sys_config.h"
#include "vkmm_osal_trace.h"

namespace p3a {

// The front-end entries the provider called, in order (filled by the wraps).
extern std::vector<std::string> g_calls;

inline size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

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

// The stand-in families for every framework a rig creates.
struct StubFamilies {
    Cam3AExposureEntries ae = STUB_AE_ENTRIES;
    Cam3ABalanceEntries awb = STUB_AWB_ENTRIES;
    Cam3AFocusEntries af = STUB_AF_ENTRIES;
    StubFamilies() { cam3a_connect_hook = {&ae, &awb, &af, nullptr, nullptr}; }
    ~StubFamilies() { cam3a_connect_hook = {}; }
};

struct Rig {
    OWNER_DATA od{};
    std::vector<uint8_t> sys = std::vector<uint8_t>(SYS_CONFIG_SIZE, 0);
    MSP_3A_PENDING_CONFIG pending{};
    MSP_COMPONENT_TYPE h{};
    std::vector<Event> events;
    MSP_3A_PARAM param{&pending, &od};

    Rig() {
        od.pSysConfig = sys.data();
        od.nRawWidth = 416;
        od.nRawHeight = 132;
        h.pAppData = &events;
        h.MSP_callback = keep_event;
    }
    MSP_3A_PRIVATE* p() { return static_cast<MSP_3A_PRIVATE*>(h.pCompPrivate); }
    Cam3AManagerContext* m() { return p() && p()->hFramework ? p()->hFramework->manager : nullptr; }
    HalIpipeSettingsRing* ring() { return p()->hFramework->hal->ipipe; }
    StubAfInstance* af() { return static_cast<StubAfInstance*>(m()->focus.plugin.handle); }
    StubAeInstance* ae() { return static_cast<StubAeInstance*>(m()->exposure.plugin.handle); }
    MSP_ERROR_TYPE init(MSP_PROFILE_TYPE profile = MSP_PROFILE_REMOTE) { return MSP_3A_init(&h, profile); }
    MSP_ERROR_TYPE open() { return h.open(&h, &param); }
    MSP_ERROR_TYPE control(uint32_t cmd) { return h.control(&h, cmd, &param); }
    MSP_ERROR_TYPE config() { return h.config(&h, 0, &param); }
    MSP_ERROR_TYPE query(uint32_t index, void* p) { return h.query(&h, index, p); }
    MSP_ERROR_TYPE process(uint16_t frame) {
        // Zeroed statistics: what the stand-in families read carries no light.
        static uint8_t aewb[512 * 20], af[64 * 1024];
        MSP_3A_PROCESS_PARAM f{&od, uint32_t(uintptr_t(aewb)), uint32_t(uintptr_t(af)), uint64_t(frame) * 33333u, frame};
        return h.process(&h, &f, 0);
    }
    void close_all() {
        if (h.close) h.close(&h);
        if (h.deInit) h.deInit(&h);
    }
    void set32(uint32_t at, uint32_t v) { memcpy(sys.data() + at, &v, 4); }
};

}  // namespace p3a
