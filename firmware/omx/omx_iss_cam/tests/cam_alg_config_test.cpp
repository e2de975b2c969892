// The camera configuration record of the image-processing nodes as the
// host's settings make it: each setting through the component's SetConfig,
// the record filled from the published configuration's derived region.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cam_manager_fixture.h"
#include "fake_platform.h"
#include "omx_cam_alg_context.h"

using namespace camtest;

namespace {

constexpr uint32_t kSys = 6008;  // SYS_CONFIG in the tree

struct Flags {
    int stab, face, redeye;
    bool operator==(const Flags& o) const { return stab == o.stab && face == o.face && redeye == o.redeye; }
};
std::ostream& operator<<(std::ostream& os, const Flags& f) {
    return os << "{stab " << f.stab << ", face " << f.face << ", red-eye " << f.redeye << "}";
}

struct Step {
    std::string what;
    uint32_t index;
    std::vector<std::pair<uint16_t, uint32_t>> set;  // words over the structure the get returns
    Flags want;
};

TEST(CamAlgConfig, TheHostsSettingsTurnTheNodesFlagsOnAndOff) {
    // In order on one camera: each step leaves what the earlier ones set.
    const std::vector<Step> steps = {
        {"frame stabilisation on", 0x0700000A, {{12, 1}}, {1, 0, 0}},
        {"the region list's extra data on", 0x7F000054, {{12, 0x7F000005}, {20, 1}}, {1, 1, 0}},
        {"another extra-data type on", 0x7F000054, {{12, 0x7F000003}, {20, 1}}, {1, 1, 0}},
        {"flash with red-eye reduction", 0x05000007 /* flash control */, {{12, 3}}, {1, 1, 1}},
        {"flash on", 0x05000007, {{12, 0}}, {1, 1, 0}},
        {"the region list's extra data off", 0x7F000054, {{12, 0x7F000005}, {20, 0}}, {1, 0, 0}},
        {"frame stabilisation off", 0x0700000A, {{12, 0}}, {0, 0, 0}},
    };
    i2c_test::FwBoard b;
    Camera cam;
    Flags initial{-1, -1, -1};
    uint32_t w = 0, h = 0, dw = 0, dh = 0;
    std::vector<Flags> got;
    std::vector<uint32_t> results;
    b.run([&] {
        if (!cam.open()) return;
        CAM_ALG_CONFIG cfg{};
        OMX_CAM_FillAlgConfig(cam.published() + kSys, &cfg);
        initial = {cfg.bVidStab, cfg.bFaceDetect, cfg.bRedEye};
        w = cfg.nStabInWidth, h = cfg.nStabInHeight, dw = cfg.nStabOutWidth, dh = cfg.nStabOutHeight;
        for (const Step& k : steps) {
            uint32_t size = 0;
            for (const DocRow& r : config_rows())
                if (r.index == k.index && r.port == -1) size = r.size;
            std::vector<uint8_t> s = structure(size);
            std::vector<uint8_t> g = s;
            if (cam.get_config(k.index, g.data()) == OMX_ErrorNone) s = g;
            for (auto& [off, v] : k.set) wr(s.data(), off, v);
            results.push_back(cam.set_config(k.index, s.data()));
            CAM_ALG_CONFIG c{};
            OMX_CAM_FillAlgConfig(cam.published() + kSys, &c);
            got.push_back({c.bVidStab, c.bFaceDetect, c.bRedEye});
        }
        cam.close();
    });
    // Nothing set: every node bypassed; the stabiliser's sizes are port 2's.
    EXPECT_EQ(initial, (Flags{0, 0, 0})) << b.console();
    const std::vector<uint8_t> tree = cam.published_copy();
    EXPECT_GT(w, 0u);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    ASSERT_EQ(got.size(), steps.size()) << b.console();
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(results[i], 0u) << steps[i].what;
        EXPECT_EQ(got[i], steps[i].want) << steps[i].what;
    }
}

// The port-2 output size (as the derived region holds it, turned for a
// quarter-turn rotation) is the stabiliser's input and output; the parts
// of the other nodes survive a fill, and no region leaves every flag off.
TEST(CamAlgConfig, SizesFromTheDerivedRegionAndTheOtherPartsKept) {
    std::vector<uint8_t> sys(SYS_CONFIG_SIZE, 0);
    sys[SYS_CONFIG_STABILISATION_OFF] = 1;
    const uint32_t w = 1920, h = 1080;
    memcpy(&sys[SYS_CONFIG_PORT2_OUTPUT_WIDTH], &w, 4);
    memcpy(&sys[SYS_CONFIG_PORT2_OUTPUT_HEIGHT], &h, 4);
    CAM_ALG_CONFIG c{};
    c.bMtis = 1;
    c.pLdcNsf = reinterpret_cast<LDCNSF_CAM_CONFIG*>(uintptr_t(0x1000));
    c.pVnf = reinterpret_cast<VNF_CAM_CONFIG*>(uintptr_t(0x2000));
    c.pGlbce = reinterpret_cast<GLBCE_CAM_CONFIG*>(uintptr_t(0x3000));
    OMX_CAM_FillAlgConfig(sys.data(), &c);
    EXPECT_EQ(c.bVidStab, 0);
    EXPECT_EQ(c.bMtis, 0);  // no host setting: off
    EXPECT_EQ(c.nStabInWidth, 1920u);
    EXPECT_EQ(c.nStabInHeight, 1080u);
    EXPECT_EQ(c.nStabOutWidth, 1920u);
    EXPECT_EQ(c.nStabOutHeight, 1080u);
    EXPECT_EQ(uintptr_t(c.pLdcNsf), 0x1000u);
    EXPECT_EQ(uintptr_t(c.pVnf), 0x2000u);
    EXPECT_EQ(uintptr_t(c.pGlbce), 0x3000u);
    c.bVidStab = c.bFaceDetect = c.bRedEye = 1;
    OMX_CAM_FillAlgConfig(nullptr, &c);
    EXPECT_EQ(c.bVidStab + c.bFaceDetect + c.bRedEye, 0);
    EXPECT_EQ(uintptr_t(c.pVnf), 0x2000u);
    EXPECT_EQ(uintptr_t(c.pGlbce), 0x3000u);
    OMX_CAM_FillAlgConfig(sys.data(), nullptr);  // no record: nothing written
}

}  // namespace
