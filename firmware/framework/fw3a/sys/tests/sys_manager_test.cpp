// The system servers: the camera queried through the HAL manager (a small
// fake camera component answering queries 12 and 7 with an EEPROM image
// made here), the EEPROM server, and the tuning-database session through a
// stand-in server component that records its calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dcc_server.h"
#include "fw_test.h"
#include "sys_manager.h"
#include "vkmm_osal.h"

namespace {

// Runs sys_create_servers and sys_destroy_servers against a fake camera and a fake tuning-database
// component, then checks the outcome, the calls made and the console text. Each creation test
// first sets the globals g_cam and g_dcc, which the fakes read, and then calls create_and_destroy,
// which does the whole cycle inside the board's run and copies what it saw into a ServerRun. The
// expectations are checked on that copy after the run. The last two tests call the smaller
// functions directly, with missing arguments and with module lists.
void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x20);
}

// With these default codes the tests expect sensor type 27, lens type 11 and camera id 43. The
// image is empty until a test fills it.
struct FakeCamera {
    uint16_t sensorCode = 300, lensCode = 121;
    std::vector<uint8_t> eeprom;
} g_cam;

// The EEPROM answer lends a pointer into g_cam.eeprom, so the vector must not change while a
// query's result is in use.
MSP_ERROR_TYPE camera_query(MSP_HANDLE, uint32_t index, void* param) {
    if (index == HAL_CAMERA_QUERY_SENSOR_INFO) {
        auto* info = static_cast<HalCamSensorInfo*>(param);
        info->sensorCode = g_cam.sensorCode;
        info->lensCode = g_cam.lensCode;
        return MSP_ERROR_NONE;
    }
    if (index == HAL_CAMERA_QUERY_EEPROM) {
        auto* q = static_cast<HalCamEepromQuery*>(param);
        q->data = g_cam.eeprom.data();
        q->byteCount = uint32_t(g_cam.eeprom.size());
        return MSP_ERROR_NONE;
    }
    return MSP_ERROR_UNSUPPORTED_REQUEST;
}
MSP_ERROR_TYPE camera_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    // Has to come before the assignment, which then replaces the do-nothing query with the fake's.
    MSP_setDoNothingOps(h);
    h->query = camera_query;
    return MSP_ERROR_NONE;
}
// The null row ends the table.
const MSP_REGISTRY_ENTRY kRows[] = {{"TEST.CAMERA", camera_init}, {nullptr, nullptr}};

// The tuning-database server's stand-in: its connect answer and its calls.
struct FakeDcc {
    MSP_ERROR_TYPE connectResult = MSP_ERROR_NONE;
    std::vector<uint32_t> calls;  // query index, and the module id of a connect
} g_dcc;
MSP_ERROR_TYPE dcc_query(MSP_HANDLE, uint32_t index, void* param) {
    // Logged before the result is chosen, so a refused connect shows up too. A full cycle leaves
    // three entries: connect, module id, disconnect.
    g_dcc.calls.push_back(index);
    if (index == DCC_QUERY_CONNECT) {
        g_dcc.calls.push_back(static_cast<DccConnectRequest*>(param)->moduleId);
        return g_dcc.connectResult;
    }
    return MSP_ERROR_NONE;
}

// The camera-id-43 module's image: the three ratios 04 00, boundary 15.
std::vector<uint8_t> module_image() {
    std::vector<uint8_t> d(48, 0);
    d[16] = d[18] = d[20] = 0x04;
    d[33] = 15;
    return d;
}

// The 99s are values the functions never return, so a call that did not run cannot pass for a 0 or
// -1.
struct ServerRun {
    int32_t result = 99;
    HalCamInfo info{};
    bool eeprom = false, dcc = false;
    uint32_t eepromR = 0;
    int32_t destroy = 99;
    bool cleared = false, heapBack = false;
    uint32_t byteCount = 0;
};

ServerRun create_and_destroy(fwtest::Board& b, bool configured) {
    ServerRun out;
    b.run([&] {
        trace_on();
        // Adds the bit under which the missing EEPROM is reported, 7 | 0x10 = 0x17; the enter and
        // exit messages of bit 0x8 stay off.
        sys_manager_trace |= 0x10;
        // Taken before anything is allocated, so the comparison at the end covers the servers as
        // well as the objects made here.
        uint32_t blocks = VKMM_OSAL_GetMemCounter();
        MSP_setTestRows(kRows);
        MSP_HANDLE cam = nullptr;
        MSP_init(&cam, "TEST.CAMERA", MSP_PROFILE_DEFAULT, nullptr);
        HalCameraDevice dev{static_cast<MSP_COMPONENT_TYPE*>(cam)};
        HalManager* hal = hai_manager_create();
        // Left out, the HAL manager has no camera to ask and the information query fails.
        if (configured) hai_manager_config_camera(hal, "Dizevozuz", intptr_t(&dev));
        MSP_COMPONENT_TYPE dccComponent{};
        dccComponent.query = dcc_query;
        auto* servers = static_cast<Cam3ASysServers*>(VKMM_OSAL_Malloc(sizeof(Cam3ASysServers), 1, 4, 0, nullptr));
        memset(servers, 0, sizeof *servers);
        // The connect goes through the component already in the record, which is how its queries
        // arrive at dcc_query.
        servers->dccServer = &dccComponent;
        auto* image = static_cast<SensorEepromImage*>(VKMM_OSAL_Malloc(sizeof(SensorEepromImage), 1, 4, 0, nullptr));
        // A non-zero start, so a count of 0 afterwards proves that the creation cleared it.
        image->byteCount = 77;
        out.result = sys_create_servers("d:\\s\\dtp\\fw3a.conf", hal, servers, image);
        // The record is read before the destroy call, which clears both references.
        out.info = servers->camInfo;
        out.byteCount = image->byteCount;
        out.eeprom = servers->eepromServer != nullptr;
        out.dcc = servers->dccServer == &dccComponent;
        if (servers->eepromServer) {
            EepromPosition p{};
            eeprom_read_lens_positions(servers->eepromServer, &p);
            out.eepromR = uint32_t(p.mac_pos_typ);
        }
        out.destroy = sys_destroy_servers(servers);
        out.cleared = !servers->eepromServer && !servers->dccServer;
        VKMM_OSAL_Free(image);
        VKMM_OSAL_Free(servers);
        hai_manager_destroy(hal);
        MSP_deInit(cam);
        MSP_setTestRows(nullptr);
        out.heapBack = VKMM_OSAL_GetMemCounter() == blocks;
        // The mask is a global that outlives this run, so the default goes back for the next test.
        sys_manager_trace = 7;
    });
    return out;
}

TEST(SysServers, AllServersOfTheModule) {
    g_cam = FakeCamera{};
    g_cam.eeprom = module_image();
    g_dcc = FakeDcc{};
    fwtest::Board b;
    ServerRun r = create_and_destroy(b, true);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.info.sensorType, 27u);
    EXPECT_EQ(r.info.lensType, 11u);
    EXPECT_EQ(r.info.dccCameraId, 43u);
    EXPECT_EQ(r.byteCount, 48u);
    EXPECT_TRUE(r.eeprom);
    EXPECT_EQ(r.eepromR, 184u);
    EXPECT_TRUE(r.dcc);
    EXPECT_EQ(r.destroy, 0);
    EXPECT_TRUE(r.cleared);
    EXPECT_TRUE(r.heapBack);
    // The connect must carry the camera id found by the query, 43, and the destroy must end the
    // session exactly once.
    EXPECT_EQ(g_dcc.calls, (std::vector<uint32_t>{DCC_QUERY_CONNECT, 43, DCC_QUERY_DISCONNECT}));
}

// The camera answers the query with zero bytes, so the EEPROM server is skipped while the tuning
// session is still made.
TEST(SysServers, NoEepromDataIsNoError) {
    g_cam = FakeCamera{};
    g_dcc = FakeDcc{};
    fwtest::Board b;
    ServerRun r = create_and_destroy(b, true);
    EXPECT_EQ(r.result, 0);
    EXPECT_FALSE(r.eeprom);
    EXPECT_TRUE(r.dcc);
    EXPECT_EQ(r.byteCount, 0u);
    std::string con = b.console();
    // The message has to come out as information, not as one of the errors ruled out below.
    EXPECT_NE(con.find("[INF="), std::string::npos);
    EXPECT_NE(con.find("Can not read sensor EEPROM\r\n"), std::string::npos);
    EXPECT_EQ(con.find("Can not create EEPROM server"), std::string::npos);
    EXPECT_EQ(con.find("Can not read sensor modules"), std::string::npos);
    EXPECT_EQ(con.find("Can not create DCC server"), std::string::npos);
}

TEST(SysServers, AFailedTuningConnectKeepsTheEepromServer) {
    g_cam = FakeCamera{};
    g_cam.eeprom = module_image();
    g_dcc = FakeDcc{};
    g_dcc.connectResult = MSP_ERROR_FAIL;
    fwtest::Board b;
    ServerRun r = create_and_destroy(b, true);
    EXPECT_EQ(r.result, -1);
    EXPECT_FALSE(r.dcc);
    EXPECT_TRUE(r.eeprom);
    // Destroying after a failed creation still releases the EEPROM server that was made.
    EXPECT_TRUE(r.heapBack);
    // The cleared reference is not disconnected.
    EXPECT_EQ(g_dcc.calls, (std::vector<uint32_t>{DCC_QUERY_CONNECT, 43}));
    EXPECT_NE(b.console().find("Can not create DCC server\r\n"), std::string::npos);
}

TEST(SysServers, AnEepromTheServerRefusesFailsTheCreation) {
    g_cam = FakeCamera{};
    g_cam.sensorCode = 301;  // camera id 42: no known layout
    g_cam.eeprom = module_image();
    g_dcc = FakeDcc{};
    fwtest::Board b;
    ServerRun r = create_and_destroy(b, true);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.info.dccCameraId, 42u);
    EXPECT_FALSE(r.eeprom);
    // The refusal does not stop the sequence: the tuning connect follows and its session stays in
    // the record.
    EXPECT_TRUE(r.dcc);
    EXPECT_NE(b.console().find("Can not create EEPROM server\r\n"), std::string::npos);
}

// The failed query is only traced, so the result stays 0. The information remains zeroed, hence
// the connect with id 0, and the image in g_cam is never fetched.
TEST(SysServers, AnUnconfiguredCameraIsReportedAndTheRestGoesOn) {
    g_cam = FakeCamera{};
    g_cam.eeprom = module_image();
    g_dcc = FakeDcc{};
    fwtest::Board b;
    ServerRun r = create_and_destroy(b, false);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.info.dccCameraId, 0u);
    EXPECT_FALSE(r.eeprom);
    EXPECT_EQ(g_dcc.calls, (std::vector<uint32_t>{DCC_QUERY_CONNECT, 0, DCC_QUERY_DISCONNECT}));
    EXPECT_NE(b.console().find("Can not read sensor modules\r\n"), std::string::npos);
}

TEST(SysServers, DestroyAndChecksOfMissingPieces) {
    // Results are pushed in call order and compared as one list at the end, so a new check needs
    // its value at the same position there.
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        g_dcc = FakeDcc{};
        Cam3ASysServers s{};
        r.push_back(sys_destroy_servers(&s));  // nothing to do, nothing called
        r.push_back(int64_t(g_dcc.calls.size()));
        r.push_back(sys_destroy_servers(nullptr));
        SensorEepromImage* img = static_cast<SensorEepromImage*>(VKMM_OSAL_Malloc(sizeof(SensorEepromImage), 1, 4, 0, nullptr));
        Cam3ASysEnvironment env{};
        img->byteCount = 0;
        r.push_back(sys_read_sensor_eeprom(&env, img));
        img->byteCount = 1;
        r.push_back(sys_read_sensor_eeprom(&env, img));
        r.push_back(sys_read_sensor_eeprom(nullptr, img));
        r.push_back(sys_read_sensor_eeprom(&env, nullptr));
        // The null HAL manager does not matter: the missing file name returns -1 before it is
        // used.
        r.push_back(sys_create_servers(nullptr, nullptr, &s, img));
        r.push_back(sys_create_servers("f", nullptr, nullptr, img));
        r.push_back(sys_create_servers("f", nullptr, &s, nullptr));
        r.push_back(sys_setup_environment("f", 43, &env));
        VKMM_OSAL_Free(img);
        // No lens sub-module is registered in this image: configuring binds none.
        HalManager* m = hai_manager_create();
        r.push_back(hal_lens_submodule_relative() == nullptr);
        hai_manager_config_camera(m, "cam", 0x10);
        r.push_back(m->lensOps == nullptr);
        int32_t req = 0;
        // With no lens operations bound, a move has nothing to act on and gives -1.
        r.push_back(hai_lens_move(m, &req));
        hai_manager_destroy(m);
    });
    EXPECT_EQ(r, (std::vector<int64_t>{0, 0, -1, -1, 0, -1, -1, -1, -1, -1, 0, 1, 1, -1}));
}

TEST(SysServers, ModuleLists) {
    struct Case {
        const char* text;
        int32_t result;
        uint32_t flash, lens, sensor, id;
    };
    // The result depends on the sensor alone: "ad5820" fills in lens 7 yet gives -1. In
    // "adp1653/imx043/ad5820" each part sets its own field: flash 3, sensor 25 with id 41, lens 7.
    const std::vector<Case> cases = {
        {"ad5820/imx046", 0, 0, 7, 20, 36},
        {"ad5820", -1, 0, 7, 0, 0},
        {"adp1653/imx043/ad5820", 0, 3, 7, 25, 41},
        {"imx046x", 0, 0, 1, 20, 36},  // the start of a part is compared
        {"", -1, 0, 1, 0, 0},
        {"imx04/ad58", -1, 0, 1, 0, 0},
    };
    fwtest::Board b;
    b.run([&] {
        for (const Case& c : cases) {
            // Starting from 9s shows that the parser writes all four fields, even when it finds
            // nothing.
            HalCamInfo info{9, 9, 9, 9};
            EXPECT_EQ(sys_sensor_info_parse(c.text, &info), c.result) << c.text;
            EXPECT_EQ(info.flashType, c.flash) << c.text;
            EXPECT_EQ(info.lensType, c.lens) << c.text;
            EXPECT_EQ(info.sensorType, c.sensor) << c.text;
            EXPECT_EQ(info.dccCameraId, c.id) << c.text;
        }
        HalCamInfo info{};
        EXPECT_EQ(sys_sensor_info_parse(nullptr, &info), -1);
        EXPECT_EQ(sys_sensor_info_parse("imx046", nullptr), -1);
    });
}

}  // namespace
