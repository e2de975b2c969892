// The MPEG-4/H.263 encoder against a scripted codec on a booted board: the
// test image (mpeg4venc_script_image.cpp) beside the host's link image and
// the SysM3 stand-in runs one case per command; each must end with no
// failed check, and the console must show the encoder's own traces for it.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "board/board_test_util.h"
#include "link_power_board.h"
#include "mpeg4venc_script_control.h"

namespace {

using h264vencscript::kCmdFirst;
using h264vencscript::kCmdNone;
using h264vencscript::kCommand;
using h264vencscript::kControl;
using h264vencscript::kDone;
using h264vencscript::kFailures;
using h264vencscript::kNumWords;
using h264vencscript::kReady;
using h264vencscript::kTextOffset;
using mpeg4vencscript::kNumCases;

struct Rig : linkpower_test::CommandRig {
    Rig() : CommandRig(MPEG4VENC_SCRIPT_IMAGE_APPM3, {kControl, kNumWords, kCommand, kDone, kCmdNone}) {}
};

struct Case {
    const char* name;
    std::vector<const char*> traces;   // the encoder's lines the case must print
};

const Case kCases[kNumCases] = {
    {"a failure with only bit 13 maps only its own results", {"Got error from the Codec Process call"}},
    {"the first frame after the headers gets headerMode 0", {"BytesGenerated codeccfg=20"}},
    {"an EOS frame released in its own call", {}},
    {"held frames come back from drain calls", {}},
    {"a failed reset at Executing to Idle",
     {"Got error from the Codec_RESET call", "Due to Level Incompliant Param Setting"}},
    {"a refused MFI_SETPARAMS at creation", {"Undefined From Codec"}},
    {"a page-mode input's chroma with the client's lines", {}},
};

}  // namespace

TEST(MPEG4VEncScriptBoard, EveryScriptedCaseAccountsForItsBuffers) {
    Rig rig;
    ASSERT_TRUE(rig.wait([] { return linkpower_test::word_at(kControl, kReady) == 1; }))
        << sim::test::consoles(rig.board);
    for (uint32_t k = 0; k < kNumCases; ++k) {
        SCOPED_TRACE(kCases[k].name);
        const size_t before = sim::test::consoles(rig.board).size();
        ASSERT_TRUE(rig.command(kCmdFirst + k)) << sim::test::consoles(rig.board);
        const char* text = reinterpret_cast<const char*>(uintptr_t(kControl + kTextOffset));
        EXPECT_EQ(linkpower_test::word_at(kControl, kFailures), 0u)
            << text << sim::test::consoles(rig.board).substr(before);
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
