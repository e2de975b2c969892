// The video decoder against a scripted codec on a booted board: the test
// image (viddec_script_image.cpp) beside the host's link image and the SysM3
// stand-in runs one case per command; each must end with no failed check,
// and the console must show the decoder's own traces for it.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "board/board_test_util.h"
#include "link_power_board.h"
#include "viddec_script_control.h"

using namespace viddecscript;

namespace {

struct Rig : linkpower_test::CommandRig {
    Rig() : CommandRig(VIDDEC_SCRIPT_IMAGE_APPM3, {kControl, kNumWords, kCommand, kDone, kCmdNone}) {}
};

struct Case {
    const char* name;
    std::vector<const char*> traces;   // the decoder's lines the case must print
};

const Case kCases[kNumCases] = {
    {"fatal error stops decoding until a flush", {"Codec Extended - 0x8000"}},
    {"a picture over three calls on one buffer", {}},
    {"unknown, duplicated and overlong answers", {"never gave", "consumed 1050 bytes of 50 given", "twice"}},
    {"the codec holding all 32 rows", {"H264 codec has locked all 32 buffers", "Freeing at OMX"}},
    {"the H.264 codec holding every buffer", {"Number of buffers allocated are less than required by codec"}},
    {"refused MFI_GETBUFINFO, MFI_FLUSH and MFI_GETSTATUS",
     {"MFI_GETBUFINFO failed", "MFI_FLUSH failed", "Error in Codec Control Call for GETSTATUS"}},
    {"refused creation and MFI_SETPARAMS, then a retry", {"VIDDEC3_create failed", "MFI_SETPARAMS failed"}},
    {"the accelerator held by another client", {"Error Set during 0 Resource & RM Interaction"}},
};

}  // namespace

TEST(VidDecScriptBoard, EveryScriptedCaseAccountsForItsBuffers) {
    Rig rig;
    ASSERT_TRUE(rig.wait([] { return linkpower_test::word_at(kControl, kReady) == 1; }))
        << sim::test::consoles(rig.board);
    for (uint32_t k = 0; k < kNumCases; ++k) {
        SCOPED_TRACE(kCases[k].name);
        const size_t before = sim::test::consoles(rig.board).size();
        ASSERT_TRUE(rig.command(kCmdFirst + k)) << sim::test::consoles(rig.board);
        const char* text = reinterpret_cast<const char*>(uintptr_t(kControl + kTextOffset));
        EXPECT_EQ(linkpower_test::word_at(kControl, kFailures), 0u) << text;
        const std::string con = sim::test::consoles(rig.board);
        for (const char* t : kCases[k].traces) EXPECT_NE(con.find(t, before > 64 ? before - 64 : 0), std::string::npos) << t;
    }
    const std::string end = sim::test::consoles(rig.board);
    EXPECT_EQ(end.find("Error During De-Registration"), std::string::npos) << end;
    EXPECT_FALSE(sim::test::any_halted(rig.board)) << end;
}
