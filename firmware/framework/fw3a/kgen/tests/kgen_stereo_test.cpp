// The two-camera generator: one white balance for the pair, from the left
// camera's statistics; the stored plug-in contexts it starts from; the
// modes and arguments it refuses.
#include <algorithm>

#include "awb.h"
#include "kgen_fixture.h"
#include "kgenerator_stereo_plugins.h"

namespace {

using namespace kgen_test;

struct Balance {
    uint32_t valid, gains[4], temperature;
    bool operator==(const Balance& o) const {
        return valid == o.valid && temperature == o.temperature && std::equal(gains, gains + 4, o.gains);
    }
};
Balance balance_of(const KgenOutput& o) {
    const KgenWbGains& wb = o.isp.wb;
    return {wb.valid, {wb.gains[0], wb.gains[1], wb.gains[2], wb.gains[3]}, o.wbExtra.value};
}
std::string show(const Balance& b) {
    return std::to_string(b.temperature) + " K, gains " + std::to_string(b.gains[0]) + "/" + std::to_string(b.gains[1]) +
           "/" + std::to_string(b.gains[3]);
}

// A pair on a test board without a tuning database; `fn` runs on the board
// with the generator made from `stored` (may be null).
bool with_pair(fwtest::Board& b, const KgenStereoStored* stored, const std::function<void(KgenStereoContext*)>& fn) {
    return b.run([&] {
        fw3a_test::trace_on();
        Cam3ASysServers sys[2] = {};
        KgenStereoContext* g = nullptr;
        ASSERT_EQ(kgenerator_create_stereo(&g, sys, stored), 0);
        fn(g);
        EXPECT_EQ(kgenerator_delete_stereo(&g), 0);
        EXPECT_EQ(g, nullptr);
    });
}

KgenStereoControl control_in(uint8_t mode) {
    KgenStereoControl c{};
    Cam2ASettings s{};
    EXPECT_EQ(kgen_stereo_apply_app_settings(&c, &s), 0);
    c.mode = mode;
    c.scene.scene = 2;
    return c;
}

// The paxels of a grey card under the fallback tuning's reference light
// nearest `kelvin` (the estimate's 8-bit levels, four times, 35 pixels).
void grey_under(const KgenStereoContext* g, uint32_t kelvin, Frame& f) {
    const AwbTuning& t = static_cast<const AwbStereoInstance*>(g->plugins->awb.handle)->cameras[0]->tuning;
    const AwbParamSet& s = t.main;
    uint32_t best = 0;
    for (uint32_t i = 1; i < s.nRef; ++i)
        if (std::abs(int(s.tRef[i]) - int(kelvin)) < std::abs(int(s.tRef[best]) - int(kelvin))) best = i;
    const uint32_t q = AWB_POINTS * best + t.globals.greyPoint;
    f.in.window.hIncrement = 8;
    f.paxels = grey_paxels(16 * 32, 4u * s.r[q], 4u * s.g[q], 4u * s.b[q], 35);
    f.in.statisticsBuffer = uint32_t(uintptr_t(f.paxels.data()));
}

TEST(KgenStereo, ThePairIsBalancedOnTheLeftCamerasStatisticsAlone) {
    // Each camera's balance from a frame with statistics (mode 2), with the
    // left and right frames a grey card under a warm and a cool light.
    auto run = [](uint32_t leftKelvin, uint32_t rightKelvin, Balance* left, Balance* right) {
        fwtest::Board b;
        EXPECT_TRUE(with_pair(b, nullptr, [&](KgenStereoContext* g) {
            Frame f[2];
            grey_under(g, leftKelvin, f[0]);
            grey_under(g, rightKelvin, f[1]);
            const KgenInput in[2] = {f[0].in, f[1].in};
            auto out = std::make_unique<KgenOutput[]>(2);
            const KgenStereoControl c = control_in(2);
            ASSERT_EQ(kgenerator_control_stereo(g, &c), 0);
            ASSERT_EQ(kgenerator_process_stereo(g, in, out.get()), 0);
            *left = balance_of(out[0]);
            *right = balance_of(out[1]);
        }));
    };
    Balance warmLeft, warmLeftRight, warmBoth, warmBothRight, coolLeft, coolLeftRight;
    run(2800, 6500, &warmLeft, &warmLeftRight);
    run(2800, 2800, &warmBoth, &warmBothRight);
    run(6500, 2800, &coolLeft, &coolLeftRight);
    ASSERT_EQ(warmLeft.valid, 1u);
    EXPECT_TRUE(warmLeftRight == warmLeft) << "right " << show(warmLeftRight) << ", left " << show(warmLeft);
    EXPECT_TRUE(warmBoth == warmLeft) << "with the right camera's warm frame " << show(warmBoth)
                                      << ", with its cool one " << show(warmLeft);
    EXPECT_TRUE(coolLeftRight == coolLeft) << "right " << show(coolLeftRight) << ", left " << show(coolLeft);
    EXPECT_FALSE(coolLeft == warmLeft) << "the left camera's light changes nothing: " << show(coolLeft);
}

TEST(KgenStereo, AStoredExposureAndBalanceAreWhereThePairStarts) {
    // A pair's stores, the first camera's flicker decision set to 60 Hz
    // before they are taken; a second pair made from them reports it.
    std::vector<uint8_t> exposure(AE_STEREO_STORE_SIZE), balance(2 * sizeof(AwbStoreRecord));
    uint8_t restored = 0xFF, fresh = 0xFF;
    {
        fwtest::Board b;
        ASSERT_TRUE(with_pair(b, nullptr, [&](KgenStereoContext* g) {
            static_cast<AeStereoInstance*>(g->plugins->ae.handle)->first->flicker.detected = 1;
            ASSERT_EQ(g->plugins->ae.entries.store(g->plugins->ae.handle, exposure.data()), 0);
            ASSERT_EQ(g->plugins->awb.entries.store(g->plugins->awb.handle, balance.data()), 0);
        }));
    }
    for (bool fromStore : {false, true}) {
        fwtest::Board b;
        const KgenStereoStored stored{exposure.data(), balance.data()};
        ASSERT_TRUE(with_pair(b, fromStore ? &stored : nullptr, [&](KgenStereoContext* g) {
            AeStereoStatus st{};
            ASSERT_EQ(g->plugins->ae.entries.status(g->plugins->ae.handle, &st), 0);
            (fromStore ? restored : fresh) = st.detectedMains;
        }));
    }
    EXPECT_EQ(fresh, 2);
    EXPECT_EQ(restored, 1);
}

TEST(KgenStereo, ModeNoneAndMissingArgumentsAreRefused) {
    fwtest::Board b;
    std::vector<int32_t> r;
    ASSERT_TRUE(with_pair(b, nullptr, [&](KgenStereoContext* g) {
        Frame f[2];
        const KgenInput in[2] = {f[0].in, f[1].in};
        auto out = std::make_unique<KgenOutput[]>(2);
        r.push_back(kgenerator_process_stereo(g, in, out.get()));  // no control yet: mode 0
        const KgenStereoControl c = control_in(3);
        r.push_back(kgenerator_control_stereo(g, &c));
        r.push_back(kgenerator_process_stereo(g, in, out.get()));
        r.push_back(kgenerator_process_stereo(g, in, out.get()));  // one process a control
        const KgenStereoControl bad = control_in(4);
        r.push_back(kgenerator_control_stereo(g, &bad));
        r.push_back(kgenerator_process_stereo(g, in, out.get()));
        r.push_back(kgenerator_control_stereo(g, nullptr));
        r.push_back(kgenerator_control_stereo(nullptr, &c));
        r.push_back(kgenerator_process_stereo(g, nullptr, out.get()));
        r.push_back(kgenerator_create_stereo(nullptr, nullptr, nullptr));
        r.push_back(kgenerator_delete_stereo(nullptr));
    }));
    EXPECT_EQ(r, (std::vector<int32_t>{-1, 0, 0, -1, 0, -1, -1, -1, -1, -1, -1}));
}

}  // namespace
