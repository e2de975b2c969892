// The provider's two gain crossings over the sensor models' own gain
// tables: an exposure report's gain step reaches the framework as that
// step's tenths of EV, and the ring's tenths of EV reach OWNER_DATA's gain
// request as the nearest step.
#include <algorithm>
#include <cstdlib>

#include "camera_drv.h"
#include "provider_fixture.h"

namespace {

using namespace p3a;

struct Model {
    const char* name;
    uint16_t module;  // the sensor module row
    uint32_t (*table)(int16_t*, uint32_t);
};

TEST(Provider3AGains, EachStepCrossesBothWaysOverTheSensorModelsTables) {
    fwtest::Board b;
    b.run([&] {
        StubFamilies stubs;
        for (const Model& model : {Model{"IMX060", CAMERA_ROW_IMX060, IMX060_GainTenthsEv},
                                   Model{"OV5650", CAMERA_ROW_OV5650_1, OV5650_GainTenthsEv}}) {
            int16_t tenths[MSP_3A_GAIN_STEPS];
            const uint32_t n = model.table(tenths, MSP_3A_GAIN_STEPS);
            ASSERT_GT(n, 2u) << model.name;
            SENSOR_STATIC_INFO info{};
            info.moduleNumbers[0] = model.module;
            Rig r;
            r.od.apSocketModule[0] = &info;
            r.sys[SYS_CONFIG_SELECTED_SENSOR] = 1;
            ASSERT_EQ(r.init(), MSP_ERROR_NONE);
            ASSERT_EQ(r.open(), MSP_ERROR_NONE);
            ASSERT_EQ(r.p()->tGains.nSteps, n) << model.name;

            // Report to hint: each step as its tenths of EV.
            for (uint32_t s = 0; s < n; ++s) {
                r.pending.tExposureHint = {1, 10000, uint16_t(s)};
                r.control(5);
                EXPECT_EQ(int16_t(r.m()->hw.gain), tenths[s]) << model.name << " step " << s;
            }

            // Ring to request: a gain between two steps' values is the nearer one.
            HalIpipeRecord* rec = hal_ipipe_newest(r.ring());
            auto request = [&](int32_t g) {
                rec->sensorGain = uint32_t(int16_t(g)) & 0xFFFFu;
                rec->sensorUpdate = HAL_SENSOR_UPDATE_NEW;
                rec->sensorExposure = 12345;
                MSP_3A_FillIspOutput(r.p(), &r.od);
                EXPECT_EQ(r.od.nExposureRequest, 12345u);
                EXPECT_EQ(r.od.aSensorWords[1], r.od.nGainRequest);
                return r.od.nGainRequest;
            };
            for (uint32_t s = 0; s + 1 < n; ++s) {
                const int32_t lo = tenths[s], hi = tenths[s + 1];
                if (hi - lo < 3) continue;
                const uint32_t nearLo = request(lo + (hi - lo) / 3), nearHi = request(hi - (hi - lo) / 3);
                ASSERT_LT(nearLo, n);
                ASSERT_LT(nearHi, n);
                EXPECT_EQ(tenths[nearLo], lo) << model.name << " between steps " << s << " and " << s + 1;
                EXPECT_EQ(tenths[nearHi], hi) << model.name << " between steps " << s << " and " << s + 1;
            }
            // Beyond the table: the last step.
            int16_t top = tenths[0];
            for (uint32_t s = 0; s < n; ++s) top = std::max(top, tenths[s]);
            EXPECT_EQ(tenths[request(top + 40)], top) << model.name;
            EXPECT_EQ(request(top + 40), n - 1) << model.name;
            // Every step there and back.
            for (uint32_t s = 0; s < n; ++s) {
                const uint32_t back = MSP_3A_TenthsToGainStep(&r.p()->tGains, MSP_3A_GainStepToTenths(&r.p()->tGains, s));
                EXPECT_EQ(tenths[back], tenths[s]) << model.name << " step " << s;
                bool unique = true;
                for (uint32_t o = 0; o < n; ++o) unique = unique && (o == s || tenths[o] != tenths[s]);
                if (unique) {
                    EXPECT_EQ(back, s) << model.name << " step " << s;
                }
            }
            r.close_all();
        }
    });
}

}  // namespace
