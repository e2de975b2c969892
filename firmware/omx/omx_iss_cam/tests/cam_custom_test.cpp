// The handlers that read the component's state, through the component's
// entries: the port definitions' checks and buffer sizes, the camera mode
// and sensor selection by the sensors found, the sensor names, the
// variable frame-rate range by the sensor's modes, and the camera
// description record written into a host buffer: built in, or what a
// tuning-database server delivers (a scripted one, installed through the
// MSP registry's test rows). Expected values are the documented ones.
#include <gtest/gtest.h>

#include "camera_drv.h"
#include "cam_manager_fixture.h"
#include "dcc_layouts.h"
#include "dcc_server.h"
#include "fake_platform.h"

using namespace camtest;

namespace {

constexpr uint32_t kHostBuffer = 0x78000000;  // the tiled window's page view, host-shared
constexpr uint32_t kSys = 6052;

uint8_t* host(uint32_t off = 0) { return reinterpret_cast<uint8_t*>(uintptr_t(kHostBuffer + off)); }

// A port definition from the one the camera holds, with words changed.
std::vector<uint8_t> port_def(Camera& cam, int port, std::vector<std::pair<uint16_t, uint32_t>> words) {
    std::vector<uint8_t> s = structure(96, port);
    cam.get_param(0x02000001, s.data());
    for (auto& [off, v] : words) wr(s.data(), off, v);
    return s;
}

TEST(CamCustomHandlers, PortDefinitions) {
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<uint32_t> r;
    b.run([&] {
        if (!cam.open()) return;
        const uint32_t W = 48, H = 52, STRIDE = 56, COLOUR = 80, CONTIG = 88, COMP = 76, SIZE = 24;
        for (auto wh : std::vector<std::pair<uint32_t, uint32_t>>{{1920, 2176}, {1922, 2176}, {1920, 59}, {60, 60}, {58, 60}}) {
            std::vector<uint8_t> s = port_def(cam, 2, {{W, wh.first}, {H, wh.second}, {STRIDE, wh.first * 2}});
            r.push_back(cam.set_param(0x02000001, s.data()));
        }
        // Contiguous 640 x 480 in colour 21: 460800 bytes.
        std::vector<uint8_t> s = port_def(cam, 2, {{W, 640}, {H, 480}, {STRIDE, 640}, {COLOUR, 21}, {CONTIG, 1}, {SIZE, 1}});
        r.push_back(cam.set_param(0x02000001, s.data()));
        std::vector<uint8_t> g = structure(96, 2);
        cam.get_param(0x02000001, g.data());
        r.push_back(rd(g.data(), SIZE));
        // Not contiguous: stride x height x 3 / 2.
        s = port_def(cam, 2, {{STRIDE, 1024}, {CONTIG, 0}});
        r.push_back(cam.set_param(0x02000001, s.data()));
        cam.get_param(0x02000001, g.data());
        r.push_back(rd(g.data(), SIZE));
        // In Idle an enabled port's definition is refused with the state
        // error, an odd width first with the parameter error; a disabled
        // port's is accepted.
        cam.c.pvt.tBase.tCurState = OMX_StateIdle;
        s = port_def(cam, 2, {{W, 320}});
        r.push_back(cam.set_param(0x02000001, s.data()));
        s = port_def(cam, 2, {{W, 321}});
        r.push_back(cam.set_param(0x02000001, s.data()));
        cam.c.live[2].bEnabled = OMX_FALSE;
        s = port_def(cam, 2, {{W, 320}});
        r.push_back(cam.set_param(0x02000001, s.data()));
        cam.c.live[2].bEnabled = OMX_TRUE;
        cam.c.pvt.tBase.tCurState = OMX_StateLoaded;
        // Port 4 takes compression 1 only; its buffer size is its width.
        for (uint32_t comp : {0u, 2u, 1u}) {
            s = port_def(cam, 4, {{COMP, comp}, {W, 4096}, {SIZE, 7}});
            r.push_back(cam.set_param(0x02000001, s.data()));
        }
        g = structure(96, 4);
        cam.get_param(0x02000001, g.data());
        r.push_back(rd(g.data(), SIZE));
        // Port 5: a width that is a multiple of 4; any compression 0x800000.
        for (uint32_t w : {642u, 644u}) {
            s = port_def(cam, 5, {{W, w}, {H, 480}});
            r.push_back(cam.set_param(0x02000001, s.data()));
        }
        s = port_def(cam, 5, {{W, 640}, {H, 480}, {68, 2}});
        r.push_back(cam.set_param(0x02000001, s.data()));
        g = structure(96, 5);
        cam.get_param(0x02000001, g.data());
        r.push_back(rd(g.data(), SIZE));
        // Flags outside 0/1 and the wrong direction.
        s = port_def(cam, 3, {{32, 2}});
        r.push_back(cam.set_param(0x02000001, s.data()));
        s = port_def(cam, 3, {{12, 0}});
        r.push_back(cam.set_param(0x02000001, s.data()));
        s = port_def(cam, 0, {{92, 16}});
        r.push_back(cam.set_param(0x02000001, s.data()));
        cam.close();
    });
    const uint32_t BP = 0x80001005, IS = 0x80001018;
    EXPECT_EQ(r, (std::vector<uint32_t>{0, BP, BP, 0, BP, 0, 460800, 0, 1024 * 480 * 3 / 2, IS, BP, 0, BP, BP, 0, 4096,
                                        BP, 0, 0, 0x800000, BP, BP, BP}))
        << b.console();
}

// Without a sensor the camera mode can be only 9, 12 or 13, the selection
// defaults to none with the traces and cannot be set; with one it can.
TEST(CamCustomHandlers, NoSensorRestrictsModeAndSelection) {
    i2c_test::FwBoard b;
    std::vector<uint32_t> r;
    b.run([&] {
        Camera cam;
        if (!cam.open()) return;
        for (uint32_t mode : {8u, 9u, 12u, 13u, 1u, 14u}) {
            std::vector<uint8_t> m = structure(12);
            wr(m.data(), 8, mode);
            r.push_back(cam.set_param(0x7F000025, m.data()));
        }
        std::vector<uint8_t> g = structure(16);
        r.push_back(cam.get_config(0x7F000015, g.data()));
        r.push_back(rd(g.data(), 12));
        std::vector<uint8_t> s = structure(16);
        r.push_back(cam.set_config(0x7F000015, s.data()));
        cam.close();
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0x80001009, 0, 0, 0, 0x80001009, 0x80001009, 0, 0x7FFFFFFF, 0x80001009}))
        << b.console();
    const std::string con = b.console();
    for (const char* t : {"Default Sensor was not detected!!!", "NO Sensor was detected!!!",
                          "!!! Only restriceted OMX Camera modes will be available !!!",
                          "Mode is not allowd. Sensor was not detected!!!", "Sensor was not detected!!!"})
        EXPECT_NE(con.find(t), std::string::npos) << t;
}

// Only the secondary sensor found: it is the default selection and the
// camera modes are open to it; the primary cannot be selected.
TEST(CamCustomHandlers, SecondarySensorOnly) {
    static const SENSOR_DESCRIPTION desc{};
    static const SENSOR_STATIC_INFO module = sensor_module(&desc);
    i2c_test::FwBoard b;
    std::vector<uint32_t> r;
    b.run([&] {
        Camera cam;
        cam.c.detect(1, &module, "second");  // only the secondary
        if (!cam.open()) return;
        std::vector<uint8_t> g = structure(16);
        r.push_back(cam.get_config(0x7F000015, g.data()));
        r.push_back(rd(g.data(), 12));
        std::vector<uint8_t> m = structure(12);
        wr(m.data(), 8, 8);
        r.push_back(cam.set_param(0x7F000025, m.data()));  // the secondary is selected
        wr(m.data(), 8, 11);
        r.push_back(cam.set_param(0x7F000025, m.data()));
        cam.c.pvt.tBase.tCurState = OMX_StateIdle;
        wr(m.data(), 8, 9);
        r.push_back(cam.set_param(0x7F000025, m.data()));
        cam.c.pvt.tBase.tCurState = OMX_StateLoaded;
        std::vector<uint8_t> s = structure(16);
        wr(s.data(), 12, 0);
        r.push_back(cam.set_config(0x7F000015, s.data()));  // the primary is not there
        cam.close();
    });
    const uint32_t HW = 0x80001009, BP = 0x80001005, IS = 0x80001018;
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 1, 0, BP, IS, HW})) << b.console();
}

TEST(CamCustomHandlers, SensorNames) {
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<uint32_t> r;
    std::string name;
    static const SENSOR_DESCRIPTION desc{};
    static const SENSOR_STATIC_INFO module = sensor_module(&desc);
    b.run([&] {
        cam.c.detect(0, &module, "VK5M-A");
        if (!cam.open()) return;
        for (uint32_t slot : {10u, 1u, 0u}) {
            std::vector<uint8_t> s = structure(140);
            wr(s.data(), 8, slot);
            r.push_back(cam.get_param(0x7F00005B, s.data()));
            if (slot == 0) name.assign(reinterpret_cast<const char*>(s.data() + 12));
        }
        cam.close();
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0x80001005, 0x8000100E, 0})) << b.console();
    EXPECT_EQ(name, "VK5M-A");
}

// The variable frame-rate range against the selected sensor's first mode
// table, at the port rate of 15 frames per second.
TEST(CamCustomHandlers, VariableFrameRate) {
    struct Case {
        std::string what;
        std::vector<SENSOR_MODE_ENTRY> modes;  // rates in Q8
        bool set;
        uint32_t lo, hi;  // Q16 requested
        uint32_t result, got_lo, got_hi;
    };
    const uint32_t Q = 65536, BP = 0x80001005, UD = 0x80001001, P = 15 * Q;
    auto m = [](uint32_t nominal, uint32_t max, uint32_t min) {
        return SENSOR_MODE_ENTRY{uint16_t(nominal * 256), uint16_t(max * 256), uint16_t(min * 256), 0, 0, 0};
    };
    const std::vector<Case> cases = {
        {"get, empty table", {}, false, 0, 0, UD, P, P},
        {"get, a mode at the port rate", {m(10, 10, 5), m(15, 15, 8)}, false, 0, 0, 0, 8 * Q, 15 * Q},
        {"get, only slower modes", {m(10, 12, 5)}, false, 0, 0, 0, 5 * Q, 12 * Q},
        {"set, minimum above maximum", {m(15, 15, 8)}, true, 30 * Q, 15 * Q, BP, 0, 0},
        {"set, minimum 30 x 256 above maximum 15 x 256", {m(15, 15, 8)}, true, 30 * 256, 15 * 256, BP, 0, 0},
        {"set, empty table: the port rate", {}, true, 5 * Q, 10 * Q, 0, P, P},
        // A faster mode's range; above port 2's rate the derived setter
        // refuses what the handler kept.
        {"set, a faster first mode: its floor", {m(30, 24, 10)}, true, 2 * Q, 14 * Q, 0, 10 * Q, 14 * Q},
        {"set, a faster first mode: above port 2", {m(30, 24, 10)}, true, 2 * Q, 28 * Q, BP, 0, 0},
        {"set, a faster second mode", {m(15, 15, 8), m(30, 20, 12)}, true, 1 * Q, 13 * Q, 0, 12 * Q, 13 * Q},
        {"set, last mode at the port rate", {m(15, 15, 8)}, true, 3 * Q, 12 * Q, 0, 3 * Q, 12 * Q},
        {"set, last mode slower, above it", {m(10, 12, 5)}, true, 3 * Q, 11 * Q, BP, 0, 0},
        {"set, last mode slower, fitted", {m(10, 8, 5)}, true, 3 * Q, 9 * Q, 0, 5 * Q, 8 * Q},
        {"set, below the floor", {}, true, 0, 0, 0, P, P},
    };
    i2c_test::FwBoard b;
    std::vector<std::vector<uint32_t>> got;
    b.run([&] {
        for (const Case& k : cases) {
            SENSOR_DESCRIPTION desc{};
            for (size_t i = 0; i < k.modes.size(); ++i) desc.videoModes[i] = k.modes[i];
            SENSOR_STATIC_INFO module = sensor_module(&desc);
            Camera cam;
            cam.c.detect(0, &module, "a");
            if (!cam.open()) return;
            std::vector<uint8_t> s = structure(16);
            wr(s.data(), 8, k.lo);
            wr(s.data(), 12, k.hi);
            std::vector<uint32_t> g;
            if (k.set) {
                g.push_back(cam.set_config(0x7F00006D, s.data()));
                std::vector<uint8_t> v = structure(16);
                // The stored range, as the derived region took it.
                const uint8_t* p = cam.published();
                g.push_back(g[0] ? 0 : rd(p, kSys + 0x1A24));
                g.push_back(g[0] ? 0 : rd(p, kSys + 0x1A28));
            } else {
                g.push_back(cam.get_config(0x7F00006D, s.data()));
                g.push_back(rd(s.data(), 8));
                g.push_back(rd(s.data(), 12));
            }
            got.push_back(g);
            cam.close();
        }
    });
    ASSERT_EQ(got.size(), cases.size()) << b.console();
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(got[i], (std::vector<uint32_t>{cases[i].result, cases[i].got_lo, cases[i].got_hi})) << cases[i].what;
}

// ---- the camera description -----------------------------------------------------------

// The built-in record as documented, with a module's values written in.
std::vector<uint8_t> documented_record(const SENSOR_DESCRIPTION& d, uint32_t code) {
    std::vector<uint8_t> r(3964, 0);
    auto list = [&](uint32_t off, std::vector<uint32_t> v) {
        const uint16_t n = uint16_t(v.size());
        memcpy(&r[off], &n, 2);
        for (size_t i = 0; i < v.size(); ++i) wr(r.data(), off + 4 + 4 * uint32_t(i), v[i]);
    };
    auto words = [&](uint32_t off, std::vector<uint32_t> v) {
        for (size_t i = 0; i < v.size(); ++i) wr(r.data(), off + 4 * uint32_t(i), v[i]);
    };
    words(0, {3964, 0x101, 0});
    list(12, {21, 39, 27});
    list(416, {0, 21, 39, 27, 16, 6, 31});
    words(820, {28, 0x101, 2, 64, 64, 1920, 1080, 28, 0x101, 5, 64, 64, d.width, d.height, 28, 0x101, 3, 64, 64, 640, 480});
    list(904, {0, 1, 2, 3, 4, 5, 6, 7, 9, 8, 0x7F000002, 0x7F000003, 0x7F000004, 0x7F000005});
    std::vector<uint32_t> l1308 = {0, 3, 10};
    for (uint32_t v = 0x7F000001; v <= 0x7F00000E; ++v) l1308.push_back(v);
    list(1308, l1308);
    words(1712, {0xDFFF2, 0xDFFF2});
    list(1720, {1, 2, 3, 0});
    list(2124, {1, 2, 3, 5, 0x7F000001});
    words(2528, {1, 1, uint32_t(-3), 3, 800});
    std::vector<uint32_t> l2548 = {0, 1, 2, 3};
    for (uint32_t v = 0x7F000001; v <= 0x7F000007; ++v) l2548.push_back(v);
    list(2548, l2548);
    std::vector<uint32_t> l2952;
    for (uint32_t v = 0; v <= 25; ++v) l2952.push_back(v);
    list(2952, l2952);
    list(3356, {});
    words(3760, {1, 60, 1, 1, 1, 0, 1});
    words(3956, {code, 0});
    return r;
}

// Three video modes and two still modes.
const SENSOR_DESCRIPTION kDesc3 = [] {
    SENSOR_DESCRIPTION d{};
    d.width = 2592;
    d.height = 1944;
    d.videoModes[0] = {15 * 256, 15 * 256, 5 * 256, 0, 2592, 1944};
    d.videoModes[1] = {30 * 256, 30 * 256, 10 * 256, 0, 1920, 1080};
    d.videoModes[2] = {60 * 256, 60 * 256, 15 * 256, 0, 640, 480};
    d.stillModes[0] = {10 * 256, 12 * 256, 2 * 256, 0, 2592, 1944};
    d.stillModes[1] = {20 * 256, 24 * 256, 4 * 256, 0, 1280, 960};
    return d;
}();

void module_values(std::vector<uint8_t>& r, const SENSOR_DESCRIPTION& d) {
    wr(r.data(), 3760, d.videoModes[0].nominalRate);
    wr(r.data(), 3764, d.videoModes[2].nominalRate);
    const uint16_t three = 3, two = 2;
    memcpy(&r[3788], &three, 2);
    for (uint32_t i = 0; i < 3; ++i) {
        wr(r.data(), 3792 + 8 * i, d.videoModes[i].minRate);
        wr(r.data(), 3796 + 8 * i, d.videoModes[i].maxRate);
    }
    memcpy(&r[3872], &two, 2);
    for (uint32_t i = 0; i < 2; ++i) {
        wr(r.data(), 3876 + 8 * i, d.stillModes[i].minRate);
        wr(r.data(), 3880 + 8 * i, d.stillModes[i].maxRate);
    }
}

TEST(CamCustomHandlers, CameraDescriptionBuiltIn) {
    static const SENSOR_STATIC_INFO module = sensor_module(&kDesc3);
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<uint32_t> r;
    std::vector<uint8_t> got;
    bool set_changed = true;
    b.run([&] {
        cam.c.detect(0, &module, "a");
        if (!cam.open()) return;
        memset(host(), 0xEE, 4096);
        std::vector<uint8_t> s = structure(20);
        r.push_back(cam.get_config(0x7F000065, s.data()));  // w16 0
        wr(s.data(), 16, 0x84000000);                       // a heap address: not the host's
        r.push_back(cam.get_config(0x7F000065, s.data()));
        wr(s.data(), 16, 0x80000000u - 3000);               // runs past the tiled window
        r.push_back(cam.get_config(0x7F000065, s.data()));
        r.push_back(host()[0]);                              // nothing written
        wr(s.data(), 16, kHostBuffer);
        r.push_back(cam.get_config(0x7F000065, s.data()));
        got.assign(host(), host() + 3964);
        r.push_back(host()[3964]);  // not past the record
        // A set is accepted and changes nothing.
        const std::vector<uint8_t> before = cam.published_copy();
        r.push_back(cam.set_config(0x7F000065, s.data()));
        set_changed = cam.published_copy() != before;
        cam.close();
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0x80001005, 0x80001005, 0x80001005, 0xEE, 0, 0xEE, 0})) << b.console();
    std::vector<uint8_t> want = documented_record(kDesc3, 1);
    module_values(want, kDesc3);
    ASSERT_EQ(got.size(), want.size());
    for (uint32_t i = 0; i < want.size(); i += 4)
        EXPECT_EQ(rd(got.data(), i), rd(want.data(), i)) << "offset " << i;
    EXPECT_FALSE(set_changed);
}

// ---- a scripted tuning-database server ------------------------------------------------

struct Script {
    std::vector<uint32_t> queries;  // index, then the module id or algorithm and second id
    uint32_t fail_at = 0xFFFFFFFF;  // the query that fails
    std::vector<uint8_t> stream;    // the use-case data it delivers
};
Script* g_script = nullptr;

MSP_ERROR_TYPE script_query(MSP_HANDLE, uint32_t index, void* p) {
    Script& s = *g_script;
    s.queries.push_back(index);
    if (index == DCC_QUERY_CONNECT) s.queries.push_back(static_cast<DccConnectRequest*>(p)->moduleId);
    if (index == DCC_QUERY_GET_ALG_DATA) {
        auto* q = static_cast<DccAlgDataRequest*>(p);
        s.queries.push_back(q->algId);
        s.queries.push_back(q->secondId);
        if (s.fail_at == index) return MSP_ERROR_FAIL;
        const int32_t e = q->parser(nullptr, s.stream.data(), nullptr, q->context[0], q->context[1], q->context[2],
                                    dcc_layout_checksum(DCC_LAYOUT_CAMDESC));
        return e ? MSP_ERROR_FAIL : MSP_ERROR_NONE;
    }
    return s.fail_at == index ? MSP_ERROR_FAIL : MSP_ERROR_NONE;
}
MSP_ERROR_TYPE script_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->query = script_query;
    return MSP_ERROR_NONE;
}
const MSP_REGISTRY_ENTRY kRows[] = {{"TEST.CAM_CLIENT", client_init}, {"TEST.DCC_SCRIPT", script_init}, {nullptr, nullptr}};

// The algorithm-41 stream: three words, then eleven tables (a 16-bit count,
// 32-bit entries) with word groups after tables 2, 4, 6, 9 and 11.
std::vector<uint8_t> stream_of(uint32_t seed) {
    std::vector<uint8_t> s;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(uint8_t(v >> (8 * i)));
    };
    auto table = [&](uint32_t n, uint32_t base) {
        s.push_back(uint8_t(n));
        s.push_back(uint8_t(n >> 8));
        for (uint32_t i = 0; i < n; ++i) u32(base + i);
    };
    auto group = [&](uint32_t n, uint32_t base) {
        for (uint32_t i = 0; i < n; ++i) u32(base + i);
    };
    group(3, seed);
    table(5, seed + 100);
    table(6, seed + 200);
    group(21, seed + 300);
    table(7, seed + 400);
    table(8, seed + 500);
    group(2, seed + 600);
    table(9, seed + 700);
    table(10, seed + 800);
    group(5, seed + 900);
    table(11, seed + 1000);
    table(12, seed + 1100);
    table(13, seed + 1200);
    group(7, seed + 1300);
    table(3, seed + 1400);
    table(4, seed + 1500);
    group(2, seed + 1600);
    return s;
}

TEST(CamCustomHandlers, CameraDescriptionFromTheServer) {
    static const SENSOR_DESCRIPTION none{};  // a module with no modes: only its (zero) sizes are written in
    static SENSOR_STATIC_INFO module = sensor_module(&none);
    module.moduleNumbers[2] = 43;
    i2c_test::FwBoard b;
    Script ok{{}, 0xFFFFFFFF, stream_of(7000)}, broken{{}, DCC_QUERY_GET_ALG_DATA, {}};
    std::vector<uint8_t> from_server, fallback;
    std::vector<uint32_t> seq;
    b.run([&] {
        Camera cam;
        cam.c.detect(0, &module, "a");
        if (!cam.open()) return;
        MSP_setTestRows(kRows);
        MSP_HANDLE h = nullptr;
        if (MSP_init(&h, "TEST.DCC_SCRIPT", MSP_PROFILE_DEFAULT, nullptr) != MSP_ERROR_NONE) return;
        cam.c.pvt.hDccServer = h;
        std::vector<uint8_t> s = structure(20);
        wr(s.data(), 16, kHostBuffer);
        g_script = &ok;
        seq.push_back(cam.get_config(0x7F000065, s.data()));
        from_server.assign(host(), host() + 3964);
        g_script = &broken;
        seq.push_back(cam.get_config(0x7F000065, s.data()));
        fallback.assign(host(), host() + 3964);
        // The sequence alone, and a failed connect.
        Script refuse{{}, DCC_QUERY_CONNECT, {}};
        g_script = &refuse;
        seq.push_back(OMX_CAM_RunMspQuerySequence(host(), h, 44));
        g_script = nullptr;
        cam.c.pvt.hDccServer = nullptr;
        MSP_deInit(h);
        cam.close();
        seq.insert(seq.end(), ok.queries.begin(), ok.queries.end());
        seq.insert(seq.end(), broken.queries.begin(), broken.queries.end());
        seq.insert(seq.end(), refuse.queries.begin(), refuse.queries.end());
    });
    const uint32_t BP = 0x80001005;
    EXPECT_EQ(seq, (std::vector<uint32_t>{0, 0, BP, 0, 43, 2, 41, 1, 4, 0, 43, 2, 41, 1, 4, 0, 44})) << b.console();
    // What the server delivered, in the record's places.
    ASSERT_EQ(from_server.size(), 3964u);
    std::vector<uint8_t> want(3964, 0);
    auto group = [&](uint32_t off, uint32_t n, uint32_t base) {
        for (uint32_t i = 0; i < n; ++i) wr(want.data(), off + 4 * i, base + i);
    };
    auto table = [&](uint32_t off, uint32_t n, uint32_t base) {
        const uint16_t c = uint16_t(n);
        memcpy(&want[off], &c, 2);
        group(off + 4, n, base);
    };
    group(0, 3, 7000);
    table(12, 5, 7100);
    table(416, 6, 7200);
    group(820, 21, 7300);
    table(904, 7, 7400);
    table(1308, 8, 7500);
    group(1712, 2, 7600);
    table(1720, 9, 7700);
    table(2124, 10, 7800);
    group(2528, 5, 7900);
    table(2548, 11, 8000);
    table(2952, 12, 8100);
    table(3356, 13, 8200);
    group(3760, 7, 8300);
    table(3788, 3, 8400);
    table(3872, 4, 8500);
    group(3956, 2, 8600);
    // The module's sizes (0 x 0) and its empty pair lists written in.
    wr(want.data(), 848 + 20, 0);
    wr(want.data(), 848 + 24, 0);
    memset(&want[3788], 0, 2);
    memset(&want[3872], 0, 2);
    for (uint32_t i = 0; i < 3964; i += 4) EXPECT_EQ(rd(from_server.data(), i), rd(want.data(), i)) << "offset " << i;
    // A failed get of the data: the built-in record.
    std::vector<uint8_t> builtin = documented_record(none, 1);
    wr(builtin.data(), 3788, 0);
    wr(builtin.data(), 3872, 0);
    for (uint32_t i = 0; i < 3964; i += 4) EXPECT_EQ(rd(fallback.data(), i), rd(builtin.data(), i)) << "offset " << i;
}

}  // namespace
