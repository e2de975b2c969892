// The stand-in families against what they are meant to do: the exposure
// controller brings a rendered grey scene's measured luma to its target,
// grey world cancels a colour cast, the focus status follows its script;
// records, sizes and versions; the call ring.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "cam3a_stub_alg.h"
#include "fw3a_ev.h"
#include "fw_test.h"

namespace {

constexpr uint32_t kCols = 16, kRows = 32, kPixels = 30;

// The paxel records of a scene of reflectances (per paxel R, G, B in 0-1)
// lit so that a reflectance of 1 at 10000 us and gain 1.0 gives 10-bit
// level `full`; each paxel sums kPixels samples, clipped at 1023.
std::vector<StubAewbPaxel> render(const std::vector<std::array<double, 3>>& scene, double exposureUs, int32_t gainX10,
                                  double full = 400) {
    std::vector<StubAewbPaxel> p(scene.size());
    double gain = std::pow(2.0, gainX10 / 10.0);
    for (size_t k = 0; k < scene.size(); ++k) {
        uint32_t sat = 0;
        for (int c = 0; c < 3; ++c) {
            double level = scene[k][c] * full * exposureUs / 10000.0 * gain;
            if (level > 1023) {
                level = 1023;
                sat = 1;
            }
            uint16_t sum = uint16_t(std::lround(level) * kPixels);
            if (c == 0) p[k].acc[0] = sum;
            if (c == 1) p[k].acc[1] = p[k].acc[2] = sum;
            if (c == 2) p[k].acc[3] = sum;
        }
        p[k].unsaturated = sat ? 0 : kPixels;
    }
    return p;
}

// The measured luma the exposure family defines, computed here from the
// records independently of the family's code.
double luma_of(const std::vector<StubAewbPaxel>& p) {
    double sum = 0;
    for (const auto& x : p) {
        double R = x.acc[0] / 4.0 / kPixels, G = (x.acc[1] + x.acc[2]) / 2.0 / 4.0 / kPixels, B = x.acc[3] / 4.0 / kPixels;
        sum += std::min(255.0, (77 * R + 150 * G + 29 * B) / 256.0);
    }
    return sum / p.size();
}

std::vector<std::array<double, 3>> grey_scene() {
    std::vector<std::array<double, 3>> s(kCols * kRows);
    for (uint32_t k = 0; k < s.size(); ++k) {
        double r = 0.2 + 0.6 * double(k % kCols) / kCols;  // a left-to-right ramp
        s[k] = {r, r, r};
    }
    return s;
}

AeInput ae_input(const std::vector<StubAewbPaxel>& p) {
    AeInput in{};
    in.statistics = uint32_t(uintptr_t(p.data()));
    in.hCount = kCols;
    in.vCount = kRows;
    in.pixelsPerPaxel = kPixels;
    for (uint32_t& g : in.wbGains) g = 256;
    return in;
}

TEST(StubExposure, TheMeasuredLumaIsTheRecordsLumaAndTheControllerReachesTheTarget) {
    fwtest::Board b;
    b.run([&] {
        Cam3ASysServers sys{};
        void* h = nullptr;
        ASSERT_EQ(stub_ae_create(&h, &sys), 0);
        auto* ae = static_cast<StubAeInstance*>(h);
        Cam3AExposureConfig cfg{};
        ASSERT_EQ(stub_ae_control(h, &cfg), 0);
        const auto scene = grey_scene();
        for (double light : {0.05, 1.0, 20.0}) {  // dark, medium and very bright
            SCOPED_TRACE(light);
            int frames = 0;
            AeOutput out{};
            for (; frames < 12; ++frames) {
                auto p = render(scene, ae->exposureTime, ae->analogGain, 400 * light);
                AeInput in = ae_input(p);
                EXPECT_NEAR(double(stub_ae_mean_luma(&in)), luma_of(p), 2.0);
                ASSERT_EQ(stub_ae_process(h, &in, &out), 0);
                if (out.converged) break;
            }
            EXPECT_TRUE(out.converged) << "after " << frames << " frames";
            auto p = render(scene, ae->exposureTime, ae->analogGain, 400 * light);
            EXPECT_NEAR(luma_of(p), double(STUB_AE_TARGET_LUMA), STUB_AE_TOLERANCE + 2.0);
            EXPECT_EQ(out.exposureTime, ae->exposureTime);
            EXPECT_GE(out.exposureTime, STUB_AE_MIN_EXPOSURE);
            EXPECT_LE(out.exposureTime, STUB_AE_MAX_EXPOSURE);
            if (light < 0.1) {
                EXPECT_GT(ae->analogGain, 0);  // past the longest exposure: gain
            }
        }
        // Held: nothing moves.
        cfg.controlMode = 1;
        stub_ae_control(h, &cfg);
        uint32_t t = ae->exposureTime;
        auto p = render(scene, t, ae->analogGain, 4000);
        AeInput in = ae_input(p);
        AeOutput out{};
        stub_ae_process(h, &in, &out);
        EXPECT_EQ(ae->exposureTime, t);
        EXPECT_EQ(stub_ae_delete(h), 0);
    });
}

TEST(StubBalance, GreyWorldCancelsACastAndSkipsSaturatedPaxels) {
    fwtest::Board b;
    b.run([&] {
        Cam3ASysServers sys{};
        void* h = nullptr;
        ASSERT_EQ(stub_awb_create(&h, &sys), 0);
        Cam3ABalanceConfig cfg{};
        stub_awb_control(h, &cfg);
        // A grey scene under a reddish light (R x 1.6, B x 0.5), with a
        // few saturated paxels that are pure red.
        auto scene = grey_scene();
        for (auto& s : scene) s = {s[0] * 1.6, s[1], s[2] * 0.5};
        for (int k = 0; k < 20; ++k) scene[k * 7] = {5.0, 0.1, 0.1};
        auto p = render(scene, 10000, 0, 400);
        AwbInput in{};
        in.statistics = uint32_t(uintptr_t(p.data()));
        in.hCount = kCols;
        in.vCount = kRows;
        in.pixelsPerPaxel = kPixels;
        AwbOutput out{};
        ASSERT_EQ(stub_awb_process(h, &in, &out), 0);
        // Applying the gains makes the unsaturated paxels' sums grey.
        double r = 0, g = 0, bl = 0;
        for (const auto& x : p) {
            if (x.unsaturated < kPixels) continue;
            r += x.acc[0] / 4.0;
            g += (x.acc[1] + x.acc[2]) / 8.0;
            bl += x.acc[3] / 4.0;
        }
        EXPECT_NEAR(r * out.gainR / 256.0 / g, 1.0, 0.01);
        EXPECT_NEAR(bl * out.gainB / 256.0 / g, 1.0, 0.01);
        EXPECT_NEAR(out.gainR, 256 / 1.6, 2);
        EXPECT_NEAR(out.gainB, 512, 3);
        EXPECT_EQ(out.gainGr, 256);
        EXPECT_EQ(out.valid, 1);
        const StubCall* c = stub_call_last(&static_cast<StubAwbInstance*>(h)->calls, STUB_CALL_PROCESS);
        EXPECT_EQ(c->b, kCols * kRows - 20);  // paxels used
        AwbStatus st{};
        ASSERT_EQ(stub_awb_status(h, &st), 0);
        EXPECT_EQ(st.gainR, out.gainR);
        EXPECT_EQ(st.gainB, out.gainB);
        stub_awb_delete(h);
    });
}

TEST(StubFocus, TheStatusFollowsItsScriptAfterEachStart) {
    fwtest::Board b;
    std::vector<int> seen;
    b.run([&] {
        Cam3ASysServers sys{};
        AffwConfig cfg{};
        AffwH3aConfig h3a{};
        AffwCreateInput ci = {nullptr, &sys, &cfg, &h3a};
        void* h = nullptr;
        ASSERT_EQ(stub_af_create(&h, &ci), 0);
        AffwResult r{};
        AffwProcessInput in{};
        auto frame = [&] {
            stub_af_process(h, &in, &r);
            seen.push_back(r.status);
        };
        stub_af_status(h, &r);
        seen.push_back(r.status);  // idle after create
        // The query's grid is written into the manager's request.
        EXPECT_EQ(h3a.request.hCount, static_cast<StubAfInstance*>(h)->answer.hCount);
        EXPECT_EQ(h3a.filterTuning[AFFW_IIR1_SECOND + 12], 60u);
        cfg.suspend = 0;
        AffwControlInput ctl = {&cfg, &h3a};
        ASSERT_EQ(stub_af_control(h, &ctl), 0);
        for (int k = 0; k < 8; ++k) frame();
        // A new start runs the script again; a suspend keeps a finished search.
        ASSERT_EQ(stub_af_control(h, &ctl), 0);
        frame();
        cfg.suspend = 1;
        stub_af_control(h, &ctl);
        frame();
        const uint8_t failing[] = {0, 1};
        stub_af_set_script(h, failing, 2);
        cfg.suspend = 0;
        stub_af_control(h, &ctl);
        frame();
        frame();
        cfg.suspend = 1;
        stub_af_control(h, &ctl);
        frame();
        stub_af_delete(h);
    });
    EXPECT_EQ(seen, (std::vector<int>{3, 0, 0, 0, 0, 0, 2, 2, 2, 0, 3, 0, 1, 1}));
}

TEST(StubFamilies, RecordsSizesVersionsAndRefusals) {
    fwtest::Board b;
    b.run([&] {
        Cam3ASysServers sys{};
        strcpy(sys.cameraName, "cam");
        void *ae = nullptr, *awb = nullptr, *af = nullptr;
        AffwConfig cfg{};
        AffwH3aConfig h3a{};
        AffwCreateInput ci = {nullptr, &sys, &cfg, &h3a};
        ASSERT_EQ(stub_ae_create(&ae, &sys), 0);
        ASSERT_EQ(stub_awb_create(&awb, &sys), 0);
        ASSERT_EQ(stub_af_create(&af, &ci), 0);
        EXPECT_STREQ(static_cast<StubAeInstance*>(ae)->servers.cameraName, "cam");

        std::vector<uint8_t> note(1064, 0);
        EXPECT_EQ(stub_ae_mknote(ae, note.data(), 15), 1);
        EXPECT_EQ(stub_ae_mknote(ae, note.data(), 16), 0);
        EXPECT_EQ(stub_ae_mknote(ae, nullptr, 16), 1);
        EXPECT_EQ(stub_awb_mknote(awb, note.data(), 75), 1);
        EXPECT_EQ(stub_awb_mknote(awb, note.data(), 76), 0);
        EXPECT_EQ(stub_af_mknote(af, note.data(), 1063), 1);
        EXPECT_EQ(stub_af_mknote(af, note.data(), 1064), 0);

        // Versions 0 / 1 / 2, supplier 0, 0x1000.
        Cam3AAlgVersion v[3];
        stub_ae_version(&v[0]);
        stub_awb_version(&v[1]);
        stub_af_version(&v[2]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(v[k].frameworkType, k);
            EXPECT_EQ(v[k].supplier, 0);
            EXPECT_EQ(v[k].version, 0x1000u);
        }
        // A store record from the other family is refused on restore.
        std::vector<uint8_t> rec(288, 0);
        ASSERT_EQ(stub_awb_store(awb, rec.data()), 0);
        EXPECT_EQ(stub_ae_restore(ae, rec.data()), 1);
        ASSERT_EQ(stub_ae_store(ae, rec.data()), 0);
        EXPECT_EQ(stub_awb_restore(awb, rec.data()), 1);
        EXPECT_EQ(stub_ae_restore(ae, rec.data()), 0);

        // A query for a mode the family does not have is refused.
        AffwQueryRequest q = {12, 0};
        AffwQueryAnswer a;
        EXPECT_EQ(stub_af_query(af, &q, &a), 1);
        EXPECT_EQ(stub_ae_create(nullptr, &sys), -1);
        EXPECT_EQ(stub_awb_create(&awb, nullptr), 1);
        stub_ae_delete(ae);
        stub_awb_delete(awb);
        stub_af_delete(af);
    });
}

TEST(StubCallRing, TheRingHoldsTheLastCallsInOrder) {
    fwtest::Board b;
    b.run([&] {
        Cam3ASysServers sys{};
        void* h = nullptr;
        ASSERT_EQ(stub_ae_create(&h, &sys), 0);
        auto* ae = static_cast<StubAeInstance*>(h);
        Cam3AExposureConfig cfg{};
        for (uint32_t k = 0; k < 100; ++k) {
            cfg.flickerParam1 = k;
            stub_ae_control(h, &cfg);
        }
        EXPECT_EQ(ae->calls.total, 101u);  // the create and the controls
        EXPECT_EQ(stub_call_held(&ae->calls), STUB_CALL_RING);
        for (uint32_t i = 0; i < STUB_CALL_RING; ++i) {
            const StubCall* c = stub_call_at(&ae->calls, i);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->entry, uint32_t(STUB_CALL_CONTROL));
            EXPECT_EQ(c->b, 100 - STUB_CALL_RING + i);
        }
        EXPECT_EQ(stub_call_at(&ae->calls, STUB_CALL_RING), nullptr);
        EXPECT_EQ(stub_call_last(&ae->calls, STUB_CALL_CREATE), nullptr);  // pushed out
        stub_ae_delete(h);
    });
}

}  // namespace
