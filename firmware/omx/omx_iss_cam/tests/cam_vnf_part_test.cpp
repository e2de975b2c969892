// The camera component gives the video noise filter's nodes their part of
// the camera configuration record: every configuration the use-case
// manager applies refreshes it from the derived region, the same part (and
// with it the nodes' claims) serves one configuration after the other, and
// destroying the component frees it.
#include <gtest/gtest.h>

#include <string.h>

#include "cam_host_fixture.h"
#include "msp_node_vnf.h"
#include "omx_cam_vnf_config.h"
#include "sys_config.h"
#include "vkmm_osal.h"

using namespace camhost;

namespace {

TEST(CamVnfPart, EveryAppliedConfigurationRefreshesThePartAndDestroyFreesIt) {
    i2c_test::FwBoard b;
    struct {
        bool made = false, same = false, kept = false;
        uint8_t mode0 = 0xFF, held0 = 0, mode1 = 0xFF, enable = 0xFF;
        uint32_t leftBlocks = 1;
        OMX_ERRORTYPE set = OMX_ErrorUndefined;
    } r;
    b.run([&] {
        rm_double::reset();
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        {
            Host host;
            if (host.create() != OMX_ErrorNone) return;
            VNF_CAM_CONFIG* g = host.pvt()->tAlgConfig.pVnf;
            r.made = g && g->pEnable && g->pOwners && host.pvt()->tOwnerData.tCamera.pConfig == &host.pvt()->tAlgConfig;
            if (!r.made) return;
            const uint8_t* held = reinterpret_cast<const uint8_t*>(host.ucm()->pHeldConfig) + SYS_CONFIG_OFFSET;
            r.mode0 = g->ucMode, r.held0 = held[SYS_CONFIG_CAMERA_MODE];
            r.enable = g->pEnable->ucEnable;
            g->pOwners->ahOwner[0x20] = reinterpret_cast<MSP_HANDLE>(uintptr_t(0x4321));  // a node's claim
            r.set = host.set_mode(12);
            VNF_CAM_CONFIG* g1 = host.pvt()->tAlgConfig.pVnf;
            r.same = g1 == g;
            r.mode1 = g1 ? g1->ucMode : 0xFF;
            r.kept = g1 && uintptr_t(g1->pOwners->ahOwner[0x20]) == 0x4321u;
            if (g1) g1->pOwners->ahOwner[0x20] = nullptr;
            host.destroy();
        }
        r.leftBlocks = VKMM_OSAL_GetMemCounter() - blocks;
    });
    ASSERT_TRUE(r.made) << b.console();
    EXPECT_EQ(r.mode0, r.held0);
    EXPECT_EQ(r.enable, 0);  // no host setting turns the filter on
    EXPECT_EQ(r.set, OMX_ErrorNone);
    EXPECT_TRUE(r.same);
    EXPECT_EQ(r.mode1, 12);
    EXPECT_TRUE(r.kept);
    EXPECT_EQ(r.leftBlocks, 0u);
}

}  // namespace
