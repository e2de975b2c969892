// The video noise filter's part of the camera configuration record as the
// derived region makes it: what the host set through SetConfig reaches the
// part, the part's own nodes (enable byte, owner table) keep what the
// filter's nodes wrote from one configuration to the next, and their change
// marks stay inside the part.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "cam_manager_fixture.h"
#include "fake_platform.h"
#include "msp_node_vnf.h"
#include "omx_cam_vnf_config.h"
#include "sys_config.h"

using namespace camtest;

namespace {

constexpr uint32_t kSys = 6008;  // SYS_CONFIG in the tree
constexpr uint32_t kRotate = 0x0700000B;

void put(std::vector<uint8_t>& sys, uint32_t off, uint32_t v) { memcpy(&sys[off], &v, 4); }

struct Seen {
    bool made = false;
    uint8_t format = 0, rotation = 0;
    uint32_t w = 0, h = 0, ww = 0, wh = 0;
};
Seen seen(const CAM_ALG_CONFIG& c) {
    Seen s;
    if (!c.pVnf) return s;
    s.made = true;
    s.format = uint8_t(c.pVnf->tFrame.eFormat), s.rotation = c.pVnf->eRotation;
    s.w = c.pVnf->tFrame.nWidth, s.h = c.pVnf->tFrame.nHeight;
    s.ww = c.pVnf->ulWindowWidth, s.wh = c.pVnf->ulWindowHeight;
    return s;
}

// Port 2 turned by a half through SetConfig and back: each time the part's
// frame and window are the port-2 output that the published configuration's
// derived region holds, its rotation the derived code (3, then 0), its
// format the port-2 frame format code.
TEST(CamVnfConfig, ThePort2OutputAndRotationTheHostSetReachThePart) {
    i2c_test::FwBoard b;
    Camera cam;
    struct Case {
        Seen part;
        uint8_t format = 0, rotation = 0xFF;
        uint32_t w = 0, h = 0, result = ~0u;
    };
    Case k[3];
    b.run([&] {
        if (!cam.open()) return;
        CAM_VNF_PART* part = nullptr;
        OMX_CAM_MakeVnfConfig(&part);
        CAM_ALG_CONFIG c{};
        const uint32_t degrees[3] = {0, 180, 0};
        for (int i = 0; i < 3; ++i) {
            if (i > 0) {
                uint32_t s[4] = {16, 0x00000101, 2, degrees[i]};
                k[i].result = cam.set_config(kRotate, s);
            } else {
                k[i].result = 0;
            }
            const uint8_t* sys = cam.published() + kSys;
            OMX_CAM_FillVnfConfig(sys, part, &c);
            k[i].part = seen(c);
            k[i].format = sys[SYS_CONFIG_PORT2_FRAME_FORMAT];
            k[i].rotation = sys[SYS_CONFIG_PORT2_ROTATION_CODE];
            memcpy(&k[i].w, sys + SYS_CONFIG_PORT2_OUTPUT_WIDTH, 4);
            memcpy(&k[i].h, sys + SYS_CONFIG_PORT2_OUTPUT_HEIGHT, 4);
        }
        OMX_CAM_FreeVnfConfig(&part, &c);
        EXPECT_EQ(part, nullptr);
        EXPECT_EQ(c.pVnf, nullptr);
        cam.close();
    });
    const uint8_t codes[3] = {0, 3, 0};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(k[i].part.made) << b.console();
        EXPECT_EQ(k[i].result, 0u);
        EXPECT_EQ(k[i].rotation, codes[i]);
        EXPECT_EQ(k[i].part.rotation, codes[i]);
        EXPECT_EQ(k[i].part.format, k[i].format);
        EXPECT_GT(k[i].w, 0u);
        EXPECT_EQ(k[i].part.w, k[i].w);
        EXPECT_EQ(k[i].part.h, k[i].h);
        EXPECT_EQ(k[i].part.ww, k[i].w);  // no crop: the whole output
        EXPECT_EQ(k[i].part.wh, k[i].h);
    }
}

// A derived region of its own: the crop gives the window, the camera mode
// the mode byte; what the filter's nodes write into the part (a claimed
// owner entry, the enable byte, padding merged into the frame) stays inside
// the part, and a refill keeps the claim and the enable byte and takes the
// frame from the new region.
TEST(CamVnfConfig, ThePartsNodesKeepTheirClaimsAndMarkOnlyThemselves) {
    i2c_test::FwBoard b;
    std::vector<uint8_t> sys(SYS_CONFIG_SIZE + 64, 0xA5);
    memset(sys.data(), 0, SYS_CONFIG_SIZE);
    sys[SYS_CONFIG_PORT2_FRAME_FORMAT] = 2;
    put(sys, SYS_CONFIG_PORT2_OUTPUT_WIDTH, 640), put(sys, SYS_CONFIG_PORT2_OUTPUT_HEIGHT, 480);
    put(sys, SYS_CONFIG_PORT2_CROP_WIDTH, 600), put(sys, SYS_CONFIG_PORT2_CROP_HEIGHT, 400);
    sys[SYS_CONFIG_CAMERA_MODE] = 10;
    const std::vector<uint8_t> region = sys;
    struct {
        uint32_t ww = 0, wh = 0, paddedW = 0, frameCount = 0, enableCount = 0, ownersCount = 0;
        uint8_t mode = 0, enable = 0;
        MSP_HANDLE owner = nullptr;
        uint32_t w2 = 0, ww2 = 0;
        bool nulls = false;
    } r;
    b.run([&] {
        CAM_VNF_PART* part = nullptr;
        OMX_CAM_MakeVnfConfig(&part);
        CAM_ALG_CONFIG c{};
        OMX_CAM_FillVnfConfig(sys.data(), part, &c);
        VNF_CAM_CONFIG* g = c.pVnf;
        if (!g || !g->pEnable || !g->pOwners) return;
        r.ww = g->ulWindowWidth, r.wh = g->ulWindowHeight, r.mode = g->ucMode;
        r.enable = g->pEnable->ucEnable;
        // What the one-camera node's configuration update and claim do.
        const uint32_t f0 = g->tFrame.tHeader.nChangeCounter, e0 = g->pEnable->tHeader.nChangeCounter,
                       o0 = g->pOwners->tHeader.nChangeCounter;
        TOOLS_VPROP_UPDATE up{32, 32, 32, 1, 32};
        Tools_UpdateVProp(&g->tFrame, &up);
        r.paddedW = g->tFrame.nWidth;
        g->pOwners->ahOwner[0x20] = reinterpret_cast<MSP_HANDLE>(uintptr_t(0x1234));
        CONF_MNG_MarkNodeChanged(&g->pOwners->tHeader);
        g->pEnable->ucEnable = 1;
        CONF_MNG_MarkNodeChanged(&g->pEnable->tHeader);
        r.frameCount = g->tFrame.tHeader.nChangeCounter - f0;
        r.enableCount = g->pEnable->tHeader.nChangeCounter - e0;
        r.ownersCount = g->pOwners->tHeader.nChangeCounter - o0;
        // The next configuration: a wider output, no crop.
        put(sys, SYS_CONFIG_PORT2_OUTPUT_WIDTH, 1280), put(sys, SYS_CONFIG_PORT2_CROP_WIDTH, 0);
        put(sys, SYS_CONFIG_PORT2_CROP_HEIGHT, 0);
        OMX_CAM_FillVnfConfig(sys.data(), part, &c);
        r.w2 = c.pVnf->tFrame.nWidth, r.ww2 = c.pVnf->ulWindowWidth;
        r.owner = c.pVnf->pOwners->ahOwner[0x20];
        r.enable = uint8_t(r.enable * 10 + c.pVnf->pEnable->ucEnable);
        // No region, no record or no part pointer: no part in the record.
        OMX_CAM_FillVnfConfig(nullptr, part, &c);
        const bool noRegion = c.pVnf == nullptr;
        OMX_CAM_FillVnfConfig(sys.data(), nullptr, &c);
        r.nulls = noRegion && c.pVnf == nullptr;
        OMX_CAM_FillVnfConfig(sys.data(), part, nullptr);
        OMX_CAM_FreeVnfConfig(&part, &c);
        OMX_CAM_FreeVnfConfig(&part, &c);  // twice: nothing left to free
        OMX_CAM_MakeVnfConfig(nullptr);
    });
    EXPECT_EQ(r.ww, 600u) << b.console();
    EXPECT_EQ(r.wh, 400u);
    EXPECT_EQ(r.mode, 10);
    EXPECT_EQ(r.paddedW, 672u);
    EXPECT_EQ(r.frameCount, 1u);
    EXPECT_EQ(r.enableCount, 1u);
    EXPECT_EQ(r.ownersCount, 1u);
    EXPECT_EQ(r.enable, 1);  // 0 from no setting, then the node's 1 kept
    EXPECT_EQ(uintptr_t(r.owner), 0x1234u);
    EXPECT_EQ(r.w2, 1280u);
    EXPECT_EQ(r.ww2, 1280u);
    EXPECT_TRUE(r.nulls);
    // The region is only read, and nothing past it was touched.
    put(sys, SYS_CONFIG_PORT2_OUTPUT_WIDTH, 640), put(sys, SYS_CONFIG_PORT2_CROP_WIDTH, 600);
    put(sys, SYS_CONFIG_PORT2_CROP_HEIGHT, 400);
    EXPECT_EQ(sys, region);
}

}  // namespace
