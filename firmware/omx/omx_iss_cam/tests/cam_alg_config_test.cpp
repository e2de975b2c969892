// The camera configuration record of the image-processing nodes as the
// host's settings make it: each setting through the component's SetConfig,
// the record filled from the published configuration's derived region.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cam_manager_fixture.h"
#include "fake_platform.h"
#include "msp_node_glbce.h"
#include "msp_node_ldcnsf.h"
#include "msp_node_vnf.h"
#include "omx_cam_alg_context.h"
#include "omx_cam_indexes.h"

using namespace camtest;

namespace {

constexpr uint32_t kSys = 6052;  // SYS_CONFIG in the tree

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

// Motion-triggered capture, the host's boolean parameter 0x7F000068 (set in
// Loaded): on and off it reaches the record's flag that puts the
// stabilisation node in its motion-triggered mode, beside frame
// stabilisation and independent of it; a value above 1 and a set outside
// Loaded are refused and the flag keeps what was set before. Each step
// leaves what the earlier ones set.
TEST(CamAlgConfig, TheMotionTriggeredSwitchReachesTheStabilisationNodesMode) {
    struct Case {
        std::string what;
        bool param;  // 0x7F000068, else frame stabilisation (0x0700000A)
        OMX_STATETYPE state;
        uint32_t value;
        OMX_ERRORTYPE want;
        int mtis, stab;  // the record's flags after it
    };
    const std::vector<Case> cases = {
        {"motion-triggered on", true, OMX_StateLoaded, 1, OMX_ErrorNone, 1, 0},
        {"frame stabilisation on beside it", false, OMX_StateLoaded, 1, OMX_ErrorNone, 1, 1},
        {"motion-triggered 2", true, OMX_StateLoaded, 2, OMX_ErrorBadParameter, 1, 1},
        {"motion-triggered off while executing", true, OMX_StateExecuting, 0, OMX_ErrorIncorrectStateOperation, 1, 1},
        {"motion-triggered off", true, OMX_StateLoaded, 0, OMX_ErrorNone, 0, 1},
        {"frame stabilisation off", false, OMX_StateLoaded, 0, OMX_ErrorNone, 0, 0},
        {"motion-triggered on alone", true, OMX_StateLoaded, 1, OMX_ErrorNone, 1, 0},
    };
    struct Seen {
        OMX_ERRORTYPE result = OMX_ErrorUndefined;
        int mtis = -1, stab = -1;
        uint32_t read = ~0u;
    };
    i2c_test::FwBoard b;
    Camera cam;
    Seen initial;
    std::vector<Seen> seen;
    b.run([&] {
        if (!cam.open()) return;
        auto look = [&](Seen* k) {
            CAM_ALG_CONFIG c{};
            OMX_CAM_FillAlgConfig(cam.published() + kSys, &c);
            k->mtis = c.bMtis, k->stab = c.bVidStab;
            std::vector<uint8_t> g = structure(16);
            if (cam.get_param(OMX_VK_IndexParamCamSwitch68, g.data()) == OMX_ErrorNone) k->read = rd(g.data(), 12);
        };
        look(&initial);
        for (const Case& k : cases) {
            cam.c.pvt.tBase.tCurState = k.state;
            std::vector<uint8_t> s = structure(16);
            wr(s.data(), 12, k.value);
            Seen got;
            got.result = k.param ? cam.set_param(OMX_VK_IndexParamCamSwitch68, s.data())
                                 : cam.set_config(0x0700000A, s.data());
            cam.c.pvt.tBase.tCurState = OMX_StateLoaded;
            look(&got);
            seen.push_back(got);
        }
        cam.close();
    });
    EXPECT_EQ(initial.mtis, 0) << "off by default\n" << b.console();
    EXPECT_EQ(initial.stab, 0);
    EXPECT_EQ(initial.read, 0u);
    ASSERT_EQ(seen.size(), cases.size()) << b.console();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(seen[i].result, cases[i].want);
        EXPECT_EQ(seen[i].mtis, cases[i].mtis);
        EXPECT_EQ(seen[i].stab, cases[i].stab);
        EXPECT_EQ(seen[i].read, uint32_t(cases[i].mtis)) << "the parameter as the host reads it back";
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
    LDCNSF_CAM_CONFIG ldc{};
    VNF_CAM_CONFIG vnf{};
    GLBCE_CAM_CONFIG glbce{};
    ldc.ulTuningCondition = 640, vnf.ulWindowWidth = 320, glbce.tShared.ulFrameWidth = 4000;
    sys[SYS_CONFIG_PORT2_FRAME_FORMAT] = 2;
    c.pLdcNsf = &ldc, c.pVnf = &vnf, c.pGlbce = &glbce;  // the VNF part without its enable node
    OMX_CAM_FillAlgConfig(sys.data(), &c);
    EXPECT_EQ(c.bVidStab, 0);
    EXPECT_EQ(c.bMtis, 0);  // its switch clear: off
    EXPECT_EQ(c.nStabInWidth, 1920u);
    EXPECT_EQ(c.nStabInHeight, 1080u);
    EXPECT_EQ(c.nStabOutWidth, 1920u);
    EXPECT_EQ(c.nStabOutHeight, 1080u);
    EXPECT_EQ(c.pLdcNsf, &ldc);
    EXPECT_EQ(c.pVnf, &vnf);
    EXPECT_EQ(c.pGlbce, &glbce);
    EXPECT_EQ(ldc.ulTuningCondition, 640u);
    // The lens part's preview is the port-2 frame, corrected whole.
    EXPECT_EQ(ldc.tPreview.eFormat, 2);
    EXPECT_EQ(ldc.tPreview.nWidth, 1920u);
    EXPECT_EQ(ldc.tPreview.nHeight, 1080u);
    EXPECT_EQ(ldc.ulWindowWidth, 1920u);
    EXPECT_EQ(ldc.ulWindowHeight, 1080u);
    EXPECT_EQ(ldc.ulOutX + ldc.ulOutY, 0u);
    EXPECT_EQ(ldc.ulOutWidth, 1920u);
    EXPECT_EQ(ldc.ulOutHeight, 1080u);
    EXPECT_EQ(vnf.ulWindowWidth, 320u);
    EXPECT_EQ(glbce.tShared.ulFrameWidth, 4000u);
    c.bVidStab = c.bFaceDetect = c.bRedEye = 1;
    OMX_CAM_FillAlgConfig(nullptr, &c);
    EXPECT_EQ(c.bVidStab + c.bFaceDetect + c.bRedEye, 0);
    EXPECT_EQ(c.pVnf, &vnf);
    EXPECT_EQ(c.pGlbce, &glbce);
    OMX_CAM_FillAlgConfig(sys.data(), nullptr);  // no record: nothing written
}

// The lens part's capture records are the capture ports' frames: a coded
// capture (port 5 and port 3 in format 24) is the one the capture nodes
// correct; an uncompressed one keeps its format, and a fill replaces what
// an earlier one left.
TEST(CamAlgConfig, TheLensPartsCaptureRecordsAreTheCapturePorts) {
    struct Case {
        const char* what;
        uint8_t mainFormat, thumbFormat;
        uint32_t mainW, mainH, thumbW, thumbH;
    };
    const Case cases[] = {
        {"coded capture and thumbnail", 24, 24, 4032, 3024, 160, 120},
        {"NV12 capture, no thumbnail", 2, 0, 1280, 720, 0, 0},
        {"coded capture, YUV thumbnail", 24, 13, 640, 480, 320, 240},
    };
    LDCNSF_CAM_CONFIG ldc{};
    ldc.tCapMain.nStrideAlign = ldc.tCapThumb.nStrideAlign = 64;  // an earlier padding request
    CAM_ALG_CONFIG c{};
    c.pLdcNsf = &ldc;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> sys(SYS_CONFIG_SIZE, 0);
        sys[SYS_CONFIG_PORT5_FRAME_FORMAT] = k.mainFormat;
        sys[SYS_CONFIG_PORT3_FRAME_FORMAT] = k.thumbFormat;
        memcpy(&sys[SYS_CONFIG_PORT5_WIDTH], &k.mainW, 4);
        memcpy(&sys[SYS_CONFIG_PORT5_HEIGHT], &k.mainH, 4);
        memcpy(&sys[SYS_CONFIG_PORT3_WIDTH], &k.thumbW, 4);
        memcpy(&sys[SYS_CONFIG_PORT3_HEIGHT], &k.thumbH, 4);
        OMX_CAM_FillAlgConfig(sys.data(), &c);
        EXPECT_EQ(ldc.tCapMain.eFormat, k.mainFormat);
        EXPECT_EQ(ldc.tCapMain.nWidth, k.mainW);
        EXPECT_EQ(ldc.tCapMain.nHeight, k.mainH);
        EXPECT_EQ(ldc.tCapMain.nStrideAlign, 0u);
        EXPECT_EQ(ldc.tCapThumb.eFormat, k.thumbFormat);
        EXPECT_EQ(ldc.tCapThumb.nWidth, k.thumbW);
        EXPECT_EQ(ldc.tCapThumb.nHeight, k.thumbH);
        EXPECT_EQ(ldc.tCapThumb.nStrideAlign, 0u);
    }
}

// The stage switches (0x7F000071), in every state: the default all off, a
// set read back as it was given and reaching the enable bytes of the three
// parts the stages read, every value out of range refused with the last
// accepted one kept. Each step leaves what the earlier ones set.
TEST(CamAlgConfig, TheImagingStagesReachTheEnableBytesTheStagesRead) {
    using Six = std::array<uint32_t, 6>;  // GBCE, GLBCE, NSF, LDC, CAC, VNF
    struct Case {
        std::string what;
        OMX_STATETYPE state;
        Six set;
        OMX_ERRORTYPE want;
        Six after;  // what the get returns and the parts then hold
    };
    const Six off{}, all{1, 1, 2, 1, 1, 1}, mixed{0, 1, 1, 0, 1, 0};
    const std::vector<Case> cases = {
        {"all on in Loaded", OMX_StateLoaded, all, OMX_ErrorNone, all},
        {"some on in Executing", OMX_StateExecuting, mixed, OMX_ErrorNone, mixed},
        {"GBCE 2", OMX_StateExecuting, {2, 1, 1, 0, 1, 0}, OMX_ErrorBadParameter, mixed},
        {"GLBCE 2", OMX_StateIdle, {0, 2, 1, 0, 1, 0}, OMX_ErrorBadParameter, mixed},
        {"noise filter 3", OMX_StateIdle, {0, 1, 3, 0, 1, 0}, OMX_ErrorBadParameter, mixed},
        {"LDC 2", OMX_StatePause, {0, 1, 1, 2, 1, 0}, OMX_ErrorBadParameter, mixed},
        {"CAC 2", OMX_StatePause, {0, 1, 1, 0, 2, 0}, OMX_ErrorBadParameter, mixed},
        {"VNF 2", OMX_StateExecuting, {0, 1, 1, 0, 1, 2}, OMX_ErrorBadParameter, mixed},
        {"noise filter with the top bit", OMX_StateExecuting, {0, 1, 0x80000001u, 0, 1, 0}, OMX_ErrorBadParameter,
         mixed},
        {"all on in Idle", OMX_StateIdle, all, OMX_ErrorNone, all},
        {"all off in Pause", OMX_StatePause, off, OMX_ErrorNone, off},
        {"noise filter 2 alone in Executing", OMX_StateExecuting, {0, 0, 2, 0, 0, 0}, OMX_ErrorNone, {0, 0, 2, 0, 0, 0}},
    };
    struct Seen {
        OMX_ERRORTYPE result = OMX_ErrorUndefined, get = OMX_ErrorUndefined;
        Six read{}, parts{};
        uint8_t mode = 0xFF, sysMode = 0;
        bool othersKept = false;
    };
    i2c_test::FwBoard b;
    Camera cam;
    Seen initial;
    std::vector<Seen> seen;
    b.run([&] {
        if (!cam.open()) return;
        // What the stages read after the configuration is applied.
        auto look = [&](Seen* k) {
            std::vector<uint8_t> g = structure(36);
            k->get = cam.get_config(OMX_VK_IndexConfigImagingStages, g.data());
            for (int i = 0; i < 6; ++i) k->read[i] = rd(g.data(), 12 + 4 * i);
            GLBCE_CAM_CONFIG glbce{};
            LDCNSF_CAM_CONFIG ldc{};
            VNF_ENABLE_NODE enable{};
            VNF_CAM_CONFIG vnf{};
            glbce.tShared.ulFrameWidth = 4000, ldc.ulTuningCondition = 640, ldc.ucMode = 2, vnf.ulWindowWidth = 320;
            enable.tHeader.nChangeCounter = 7;
            vnf.pEnable = &enable;
            CAM_ALG_CONFIG c{};
            c.pGlbce = &glbce, c.pLdcNsf = &ldc, c.pVnf = &vnf;
            OMX_CAM_FillAlgConfig(cam.published() + kSys, &c);
            k->parts = {glbce.tSettings.bGbceEnable, glbce.tSettings.bGlbceEnable, ldc.ucNsfEnable,
                        ldc.ucLdcEnable,              ldc.ucCaEnable,               enable.ucEnable};
            k->mode = glbce.tSettings.ucMode;
            k->sysMode = cam.published()[kSys + SYS_CONFIG_CAMERA_MODE];
            k->othersKept = glbce.tShared.ulFrameWidth == 4000 && ldc.ulTuningCondition == 640 && ldc.ucMode == 2 &&
                            vnf.ulWindowWidth == 320 && enable.tHeader.nChangeCounter == 7 && vnf.pEnable == &enable;
        };
        look(&initial);
        for (const Case& k : cases) {
            cam.c.pvt.tBase.tCurState = k.state;
            std::vector<uint8_t> s = structure(36);
            for (int i = 0; i < 6; ++i) wr(s.data(), 12 + 4 * i, k.set[i]);
            Seen got;
            got.result = cam.set_config(OMX_VK_IndexConfigImagingStages, s.data());
            look(&got);
            seen.push_back(got);
        }
        cam.close();
    });
    EXPECT_EQ(initial.get, OMX_ErrorNone) << b.console();
    EXPECT_EQ(initial.read, off) << "every stage bypassed by default";
    EXPECT_EQ(initial.parts, off);
    EXPECT_EQ(initial.mode, initial.sysMode) << "the enhancement's mode byte is the camera mode";
    EXPECT_EQ(initial.mode, 13) << "the camera mode's default";
    ASSERT_EQ(seen.size(), cases.size()) << b.console();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(seen[i].result, cases[i].want);
        EXPECT_EQ(seen[i].get, OMX_ErrorNone);
        EXPECT_EQ(seen[i].read, cases[i].after);
        EXPECT_EQ(seen[i].parts, cases[i].after);
        EXPECT_EQ(seen[i].mode, seen[i].sysMode);
        EXPECT_TRUE(seen[i].othersKept) << "the parts' other fields are not the switches'";
    }
}

// The video noise filter's part, made with the camera's other parts, is
// given to the nodes only while the filter's stage is on (the two-camera
// node has no enable byte to read): then it is the derived region's: the
// port-2 output node's frame properties, the port-2 crop as the window (the
// frame without one), the port-2 rotation, the camera mode, the region's
// ownership table, the enable byte the stage's. The release frees it and
// leaves no pointer to it.
TEST(CamAlgConfig, TheVideoNoiseFilterPartWhileItsStageIsOn) {
    struct Case {
        const char* what;
        uint8_t stage;
        uint32_t cropW, cropH;
        uint32_t wantW, wantH;  // the window
    };
    const Case cases[] = {
        {"stage off", 0, 0, 0, 0, 0},
        {"stage on, no crop", 1, 0, 0, 672, 512},
        {"stage on, a crop", 1, 640, 360, 640, 360},
        {"stage off again", 0, 640, 360, 0, 0},
    };
    i2c_test::FwBoard b;
    bool ran = false;
    b.run([&] {
        std::vector<uint8_t> sys(SYS_CONFIG_SIZE, 0);
        auto* port2 = reinterpret_cast<TOOLS_VPROP*>(sys.data() + SYS_CONFIG_NODE_PORT2_OUTPUT);
        port2->eFormat = 2, port2->nWidth = 672, port2->nHeight = 512, port2->nStrideAlign = 32;
        sys[SYS_CONFIG_PORT2_ROTATION_CODE] = 3;
        sys[SYS_CONFIG_CAMERA_MODE] = 10;
        CAM_ALG_CONFIG c{};
        ASSERT_EQ(OMX_CAM_MakeAlgParts(&c), 0);
        ASSERT_NE(c.pVnfHeld, nullptr);
        EXPECT_EQ(c.pVnf, nullptr) << "nothing before a configuration";
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            sys[SYS_CONFIG_STAGE_VNF] = k.stage;
            memcpy(&sys[SYS_CONFIG_PORT2_CROP_WIDTH], &k.cropW, 4);
            memcpy(&sys[SYS_CONFIG_PORT2_CROP_HEIGHT], &k.cropH, 4);
            OMX_CAM_FillAlgConfig(sys.data(), &c);
            if (!k.stage) {
                EXPECT_EQ(c.pVnf, nullptr);
                continue;
            }
            ASSERT_EQ(c.pVnf, c.pVnfHeld);
            const VNF_CAM_CONFIG& g = *c.pVnf;
            EXPECT_EQ(g.tFrame.eFormat, 2);
            EXPECT_EQ(g.tFrame.nWidth, 672u);
            EXPECT_EQ(g.tFrame.nHeight, 512u);
            EXPECT_EQ(g.tFrame.nStrideAlign, 32u);
            EXPECT_EQ(g.ulWindowWidth, k.wantW);
            EXPECT_EQ(g.ulWindowHeight, k.wantH);
            EXPECT_EQ(g.eRotation, 3);
            EXPECT_EQ(g.ucMode, 10);
            ASSERT_NE(g.pEnable, nullptr);
            EXPECT_EQ(g.pEnable->ucEnable, 1);
            ASSERT_NE(g.pOwners, nullptr);
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(&g.pOwners->ahOwner[0]), sys.data() + SYS_CONFIG_OWNERSHIP_TABLE);
        }
        OMX_CAM_FreeAlgParts(&c);
        EXPECT_EQ(c.pVnf, nullptr);
        EXPECT_EQ(c.pVnfHeld, nullptr);
        ran = true;
    });
    EXPECT_TRUE(ran) << b.console();
}

}  // namespace
