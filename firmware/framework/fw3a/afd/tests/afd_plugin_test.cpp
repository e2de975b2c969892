// The exposure plug-in's anti-flicker side: the exposure steps, the frame
// schedule with its forced steps matched back after the latency, the
// decision, the re-detection rules and the status, with the real worker.
#include <cmath>

#include "ae_fixture.h"
#include "afd.h"
#include "thalos.h"

namespace {

using namespace ae_test;

// An exposure instance in automatic flicker mode with 30 us lines and
// statistics rows 34 lines high.
AeInstance* automatic(uint32_t pitch = 34, uint32_t line = 3000) {
    AeInstance* a = make();
    if (!a) return nullptr;
    Cam3AExposureConfig c = config();
    c.mainsFrequency = 3;
    c.flickerParam1 = pitch;
    c.flickerParam2 = line;
    EXPECT_EQ(auto_exposure_control(a, &c), 0);
    return a;
}

TEST(AfdSteps, WholeAndOffsetPeriodsBelowTheMaximum) {
    std::vector<std::vector<uint32_t>> got;
    std::vector<int32_t> results;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        AeInstance* a = automatic();
        ASSERT_NE(a, nullptr);
        for (uint32_t emax : {33000u, 15000u}) {
            a->lib.maxExposure = emax;
            a->lib.maxGain = 16 * 256;
            AfdExposureStep s[4];
            results.push_back(afd_get_exposures(a, 27000u * 256, s));
            std::vector<uint32_t> v;
            for (auto& st : s) v.insert(v.end(), {st.lowest, st.exposure, st.highest, st.gain});
            got.push_back(v);
        }
        // Below one 100 Hz period of exposure or of maximum: no steps.
        AfdExposureStep s[4];
        a->lib.maxExposure = 9999;
        results.push_back(afd_get_exposures(a, 27000u * 256, s));
        a->lib.maxExposure = 33000;
        results.push_back(afd_get_exposures(a, 9999u * 256, s));
        results.push_back(afd_get_exposures(nullptr, 27000u * 256, s));
        auto_exposure_delete(a);
    }));
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 1, 1, 1}));
    ASSERT_EQ(got.size(), 2u);
    // Exposure x gain stays 27000 us at unity gain: gain = 10 log2(27000 / E).
    auto x10 = [](uint32_t e) { return uint32_t(fw3a_log2_ratio_x10(27000u * 256 / e, 256)); };
    EXPECT_EQ(got[0], (std::vector<uint32_t>{19980, 20000, 20010, x10(20000), 24990, 25000, 25020, x10(25000), 24990,
                                             24999, 25020, x10(24999), 20820, 20833, 20850, x10(20833)}));
    // Lowered by whole periods until not above 15000 us.
    EXPECT_EQ((std::vector<uint32_t>{got[1][1], got[1][5], got[1][9], got[1][13]}),
              (std::vector<uint32_t>{10000, 15000, 8333, 12500}));
}

}  // namespace
