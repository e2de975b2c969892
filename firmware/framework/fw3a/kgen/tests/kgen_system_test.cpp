// The two-camera generator's framework system on a stereo pair: each
// camera's servers are made from its own side's module and EEPROM.
#include <algorithm>

#include "eeprom_lib.h"
#include "fake_stereo_pair.h"
#include "hal_manager.h"
#include "kgen_fixture.h"

namespace {

using fake_pair::kPairRows;
using Side = fake_pair::FakeSide;
fake_pair::FakeSide (&g_side)[2] = fake_pair::g_pair.side;


// The left module is tuning camera 42, the right one 43: each camera's
// record gets its side's camera id and EEPROM image (and the EEPROM server
// the right module's calibration makes), under its own camera name. Asked
// with the one-camera query, which the pair refuses, both were camera 0
// without an EEPROM.
TEST(KgenSystemStereo, EachCameraOfThePairGetsItsOwnSidesModule) {
    struct Seen {
        uint32_t cameraId, sensorType, bytes;
        bool sameImage, eepromServer;
        std::string name;
    };
    std::vector<Seen> seen;
    std::vector<int32_t> r;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        fw3a_test::trace_on();
        MSP_setTestRows(kPairRows);
        MSP_HANDLE cam = nullptr;
        ASSERT_EQ(MSP_init(&cam, "TEST.PAIR", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        // The left module has no EEPROM; the right one's holds its
        // calibration (red, blue and green sensitivities of 1024 at bytes
        // 16 to 21, big-endian).
        g_side[0] = Side{301, 123, {}};
        std::vector<uint8_t> calibration(EEPROM_MIN_IMX060_BYTES, 0);
        for (int k = 16; k < 22; k += 2) calibration[k] = 4;
        g_side[1] = Side{300, 121, calibration};
        // A database that holds the two modules (a preflash table each).
        std::string components;
        for (int module : {42, 43})
            components += std::string(components.empty() ? "" : ", ") + "{\"module\": " + std::to_string(module) +
                          ", \"alg\": 42, \"layout\": \"preflash\", \"use_cases\": [{\"mask\": 65535, "
                          "\"conditions\": [0], \"regions\": [{\"block\": 0, \"min\": [-2147483648], "
                          "\"max\": [2147483647]}], \"blocks\": [[{\"u32\": [1, 0]}]]}]}";
        const std::vector<uint8_t> db = dcc_test::generate("{\"components\": [" + components + "]}");
        dcc_test::Server dcc;
        ASSERT_EQ(dcc.init(), MSP_ERROR_NONE);
        ASSERT_EQ(dcc.load(db), MSP_ERROR_NONE);
        VKMM_OSAL_SetTraceGroup(0xFFFFFFFFu);
        HalManager* hal[2] = {nullptr, nullptr};
        Cam3ASysServers servers[2]{};
        auto eeprom = std::make_unique<SensorEepromImage[]>(2);
        memset(eeprom.get(), 0, 2 * sizeof(SensorEepromImage));
        // The pair's providers hand both sides the one camera handle.
        r.push_back(cam3a_kgen_system_init_stereo(&hal[0], &hal[1], servers, eeprom.get(), intptr_t(&cam),
                                                  intptr_t(&cam), &dcc.h));
        for (int k = 0; k < 2; ++k) {
            const std::vector<uint8_t>& own = g_side[k].eeprom;
            const bool same = eeprom[k].byteCount == own.size() &&
                              std::equal(own.begin(), own.end(), eeprom[k].data);
            seen.push_back({servers[k].camInfo.dccCameraId, servers[k].camInfo.sensorType, eeprom[k].byteCount, same,
                            servers[k].eepromServer != nullptr, servers[k].cameraName});
        }
        r.push_back(cam3a_kgen_system_deinit_stereo(&hal[0], &hal[1], servers));
        dcc.deinit();
        MSP_deInit(cam);
        MSP_setTestRows(nullptr);
    }));
    EXPECT_EQ(r, (std::vector<int32_t>{0, 0})) << b.console();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].cameraId, 42u);
    EXPECT_EQ(seen[0].sensorType, 26u);
    EXPECT_EQ(seen[0].bytes, 0u);
    EXPECT_FALSE(seen[0].eepromServer);
    EXPECT_EQ(seen[0].name, "Still_Capture_L");
    EXPECT_EQ(seen[1].cameraId, 43u);
    EXPECT_EQ(seen[1].sensorType, 27u);
    EXPECT_EQ(seen[1].bytes, EEPROM_MIN_IMX060_BYTES);
    EXPECT_TRUE(seen[1].sameImage);
    EXPECT_TRUE(seen[1].eepromServer) << "the right module's calibration";
    EXPECT_EQ(seen[1].name, "Still_Capture_R");
}

}  // namespace
