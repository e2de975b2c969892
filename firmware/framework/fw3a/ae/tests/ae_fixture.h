// What the exposure plug-in's tests share: instances made by create on a
// test board (on the built-in tuning, or on a component generated from a
// description), statistics of uniform paxels, and the trace switch.
#pragma once
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "ae_fw.h"
#include "dcc_fixture.h"
#include "fw_test.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace ae_test {

inline void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x20);
}

// The exposure component of the built-in database's description (module 43).
inline nlohmann::json default_general() {
    std::ifstream f(DEFAULT_JSON);
    nlohmann::json d = nlohmann::json::parse(f);
    for (const auto& c : d["components"])
        if (c["module"] == 43 && c["alg"] == 27) return c["general"];
    ADD_FAILURE() << "no exposure tuning for module 43";
    return nlohmann::json::object();
}

inline std::vector<uint8_t> database(const nlohmann::json& general, uint32_t module = 42) {
    nlohmann::json d = {
        {"components", {{{"module", module}, {"alg", 27}, {"layout", "ae_tuning"}, {"general", general}}}}};
    return dcc_test::generate(d.dump());
}

inline AeInstance* make(const Cam3ASysServers* s = nullptr) {
    Cam3ASysServers none{};
    strcpy(none.cameraName, "cam");
    void* h = nullptr;
    EXPECT_EQ(auto_exposure_create(&h, s ? s : &none), 0);
    return static_cast<AeInstance*>(h);
}

// An instance created on a tuning database holding `general`.
struct Tuned {
    dcc_test::Server server;
    Cam3ASysServers servers{};
    AeInstance* a = nullptr;
    int32_t result = 0;
    void make(const nlohmann::json& general) {
        auto db = database(general);
        bytes = db;
        server.init();
        server.load(bytes);
        server.connect(42);
        servers.dccServer = &server.h;
        strcpy(servers.cameraName, "tuned");
        void* h = nullptr;
        result = auto_exposure_create(&h, &servers);
        a = static_cast<AeInstance*>(h);
    }
    void done() {
        if (a) auto_exposure_delete(a);
        a = nullptr;
        server.disconnect();
        server.deinit();
    }
    std::vector<uint8_t> bytes;
};

// 20-byte H3A paxel records, all alike: accumulators R, Gr, Gb, B.
inline std::vector<uint16_t> uniform_stats(uint32_t n, uint16_t r, uint16_t g, uint16_t b) {
    std::vector<uint16_t> v(size_t(n) * 10, 0);
    for (uint32_t i = 0; i < n; ++i) {
        v[10 * i + 0] = r;
        v[10 * i + 1] = g;
        v[10 * i + 2] = g;
        v[10 * i + 3] = b;
    }
    return v;
}

// An input as the manager fills it: grid, exposure in use, unity
// white-balance gains and reference sensitivity.
inline AeInput input(const std::vector<uint16_t>* stats, uint32_t h, uint32_t v, uint32_t pixels, uint32_t exposure,
                     int32_t gainX10) {
    AeInput in;
    memset(&in, 0, sizeof in);
    in.statistics = stats ? uint32_t(uintptr_t(stats->data())) : 0;
    in.hCount = h;
    in.vCount = v;
    in.pixelsPerPaxel = pixels;
    in.exposureTime = exposure;
    in.analogGain = gainX10;
    for (uint32_t& g : in.wbGains) g = 256;
    in.sensorModeSensitivity = 256;
    return in;
}

inline Cam3AExposureConfig config() {
    Cam3AExposureConfig c;
    memset(&c, 0, sizeof c);
    c.mainsFrequency = 2;
    c.manualAnalogGain = 0xFFFFFFFFu;
    c.frameRate = 0;
    c.sensorModeSensitivity = 256;
    return c;
}

inline uint32_t count_of(const std::string& text, const std::string& what) {
    uint32_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace ae_test
