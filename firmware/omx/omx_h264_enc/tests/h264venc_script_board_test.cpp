// The H.264 encoder against a scripted codec on a booted board: the test
// image (h264venc_script_image.cpp) beside the host's link image and the
// SysM3 stand-in runs one case per command; each must end with no failed
// check, and the console must show the encoder's own traces for it.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "board/board_test_util.h"
#include "h264venc_script_control.h"
#include "link_power_board.h"

using namespace h264vencscript;

namespace {

struct Rig : linkpower_test::CommandRig {
    Rig() : CommandRig(H264VENC_SCRIPT_IMAGE_APPM3, {kControl, kNumWords, kCommand, kDone, kCmdNone}) {}
};

struct Case {
    const char* name;
    std::vector<const char*> traces;   // the encoder's lines the case must print
};

const Case kCases[kNumCases] = {
    {"headers wait; a kept frame reuses its output", {}},
    {"stray bytes reach the host; unknown ids are ignored",
     {"something gone wrong", "released ID 9 is not a frame of this component"}},
    {"a data-sync overflow", {"output buffer overflow has happend"}},
    {"end of stream with and without end units", {}},
    {"input descriptions and refused views",
     {"For Luma Tiled 8 bit only supported", "H264E Output Buffer is Given as Parqet -2D buffer"}},
    {"a failed process call", {"Got error from the Codec Process call", "Undefined From Codec"}},
    {"HRD figures from the bit rate", {}},
    {"a refused MFI_SETPARAMS at Loaded to Idle", {"NoError specific to h264", "in fn _OMX_SetH264EncCodecReady"}},
    {"SL2 held by another client", {"Error Set during 1 Resource & RM Interaction"}},
    {"every slot taken", {"((InBufferHdrIndex!=-1)&&(eError == OMX_ErrorNone))"}},
    {"more inputs after a port reconfiguration", {}},
    {"the L3 or the accelerator handle refused at Loaded to Idle",
     {"Error During Get ahndle of L3bus", "Error During Get ahndle of MVXHD"}},
    {"a negative header length", {}},
};

}  // namespace

TEST(H264VEncScriptBoard, EveryScriptedCaseAccountsForItsBuffers) {
    Rig rig;
    ASSERT_TRUE(rig.wait([] { return linkpower_test::word_at(kControl, kReady) == 1; }))
        << sim::test::consoles(rig.board);
    for (uint32_t k = 0; k < kNumCases; ++k) {
        SCOPED_TRACE(kCases[k].name);
        const size_t before = sim::test::consoles(rig.board).size();
        ASSERT_TRUE(rig.command(kCmdFirst + k)) << sim::test::consoles(rig.board);
        const char* text = reinterpret_cast<const char*>(uintptr_t(kControl + kTextOffset));
        EXPECT_EQ(linkpower_test::word_at(kControl, kFailures), 0u) << text << sim::test::consoles(rig.board).substr(before);
        const std::string con = sim::test::consoles(rig.board);
        for (const char* t : kCases[k].traces)
            EXPECT_NE(con.find(t, before > 64 ? before - 64 : 0), std::string::npos) << t;
    }
    const std::string end = sim::test::consoles(rig.board);
    // Every case frees what its encoder took: no leak report at all.
    EXPECT_EQ(end.find("Memory leak detected"), std::string::npos) << end;
    EXPECT_EQ(end.find("Error During De-Registration"), std::string::npos) << end;
    EXPECT_FALSE(sim::test::any_halted(rig.board)) << end;
}
