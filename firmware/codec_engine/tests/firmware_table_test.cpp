// The firmware's engine table, brought up through the base image's
// framework set-up: "mvxhd_vidsvr" with its eight local codecs in scratch
// groups 0 to 7, and the empty default engine. No codec library is in
// place yet, so every create fails cleanly.
#include <gtest/gtest.h>

#include <vector>

#include <cstring>
#include <string>

#include "baseimage_frwkconfig.h"
#include "ce_runtime.h"
#include "dskt2.h"
#include "fcsettings.h"
#include "fw_test.h"
#include "iresman_nullres.h"
#include "osalsupport.h"
#include "rman.h"
#include "viddec3.h"
#include "videnc2.h"
#include "vkmm_osal.h"

namespace {

TEST(FirmwareEngineTable, RowsInOrderAndCreatesFailCleanly) {
    CERuntime_reset();
    DSKT2_reset();
    OsalSupport_reset();
    RMAN_reset();
    IRESMAN_NULLRES_reset();
    FCSettings_reset();
    fwtest::Board b;
    EXPECT_TRUE(b.run([] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Error ec = -1;
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, &ec);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(ec, Engine_EOK);
        struct Row {
            const char* name;
            bool decoder;
        } rows[] = {{"mvxhd_h264enc", false}, {"mvxhd_h264dec", true}, {"mvxhd_vp6dec", true},
                    {"mvxhd_vp7dec", true},   {"mvxhd_mpeg4dec", true}, {"mvxhd_mpeg4enc", false},
                    {"mvxhd_vc1vdec", true},  {"mvxhd_realvdec", true}};
        const Engine_AlgTableEntry* t = Engine_config[0].algTab;
        EXPECT_STREQ(Engine_config[0].name, "mvxhd_vidsvr");
        for (int i = 0; i < 8; i++) {
            EXPECT_STREQ(t[i].name, rows[i].name);
            EXPECT_EQ(t[i].groupId, i) << rows[i].name;
            EXPECT_EQ(t[i].isLocal, 1);
            EXPECT_EQ(t[i].idma3Fxns, nullptr);
            EXPECT_EQ(t[i].rpcProtocolVersion, 0);
            const char* type = rows[i].decoder ? VIDDEC3_INTERFACE_TYPE : VIDENC2_INTERFACE_TYPE;
            EXPECT_STREQ(t[i].typeTab[0], type);
            EXPECT_EQ(t[i].typeTab[1], nullptr);
            for (int j = 0; j < i; j++) EXPECT_NE(t[i].uuid, t[j].uuid);
            EXPECT_EQ(Engine_getConstName(e, rows[i].name, type), t[i].name);
        }
        EXPECT_EQ(t[8].name, nullptr);
        EXPECT_STREQ(Engine_config[1].name, "local");
        EXPECT_EQ(Engine_config[1].algTab[0].name, nullptr);

        uint32_t before = VKMM_OSAL_GetMemCounter();
        VIDDEC3_Params p{};
        p.size = sizeof p;
        VIDENC2_CreateParams ep{};
        ep.size = sizeof ep;
        EXPECT_EQ(VIDDEC3_create(e, "mvxhd_h264dec", &p), nullptr);
        // The encoder's reference pictures are tiled two-dimensional
        // buffers, which only the host's tiled-memory server gives: on this
        // board without a host its creation fails, and gives everything back.
        EXPECT_EQ(VIDENC2_create(e, "mvxhd_h264enc", &ep), nullptr);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), before);
        Engine_close(e);
        CERuntime_exit();
    })) << b.status().reason;
}

} // namespace
