// The video decoder against a scripted codec on a booted board: the test
// image (viddec_script_image.cpp) beside the host's link image and the SysM3
// stand-in runs one case per command; each must end with no failed check,
// the console must show the decoder's own traces for it, and the host's
// tiled-memory manager must have every block of the output headers' extra
// data back. The test starts the callback server of the image's client.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "board/board.h"
#include "board/board_test_util.h"
#include "link_power_board.h"
#include "link_tiledmem.h"
#include "omx_cb_server.h"
#include "viddec_script_control.h"

using namespace viddecscript;

namespace {

struct Rig : linkpower_test::CommandRig {
    decltype(&OmxCb_serverCreate) cbCreate = nullptr;
    decltype(&OmxCb_serverDelete) cbDelete = nullptr;
    decltype(&LinkTiledMem_hostView) hostView = nullptr;
    decltype(&LinkTiledMem_liveBlocks) liveBlocks = nullptr;
    OmxCb_Server cb = nullptr;

    Rig() : CommandRig(VIDDEC_SCRIPT_IMAGE_APPM3, {kControl, kNumWords, kCommand, kDone, kCmdNone}) {
        EXPECT_TRUE(sim::test::find(HOST_LINK_IMAGE, "OmxCb_serverCreate", cbCreate, "OmxCb_serverDelete", cbDelete,
                                    "LinkTiledMem_hostView", hostView, "LinkTiledMem_liveBlocks", liveBlocks));
        if (cbCreate) {
            EXPECT_EQ(cbCreate(kCbServer, kPid, nullptr, &cb), 0);
        }
    }
    ~Rig() {
        if (cb) {
            EXPECT_EQ(cbDelete(&cb), 0);
        }
    }
    // One case to its end; when it asks the host to look at extra data on
    // the way, `look` runs and the case is let go on.
    bool run_case(uint32_t c, const std::function<void()>& look) {
        linkpower_test::set_word_at(kControl, kDone, kCmdNone);
        linkpower_test::set_word_at(kControl, kCommand, c);
        for (;;) {
            if (!wait([c] { return word(kDone) == c || word(kHostLook) == 1; })) return false;
            if (word(kHostLook) != 1) return true;
            look();
            linkpower_test::set_word_at(kControl, kHostLook, 2);
        }
    }
    static uint32_t word(uint32_t w) { return linkpower_test::word_at(kControl, w); }
};

// The items of one extra-data area as the host sees them: the 20-byte item
// header (size, version, port, type, payload size), the payload, up to the
// terminator.
void expect_host_items(Rig& rig, uint32_t fwAddr, const LookItem (&want)[2]) {
    ASSERT_NE(fwAddr, 0u);
    const auto* item = static_cast<const uint8_t*>(rig.hostView(fwAddr));
    ASSERT_NE(item, nullptr);
    auto rd = [](const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    };
    for (const LookItem& l : want) {
        if (l.type == 0) break;
        EXPECT_EQ(rd(item + 12), l.type);
        EXPECT_EQ(rd(item + 8), 1u) << "port";
        ASSERT_EQ(rd(item + 16), 24u);
        EXPECT_EQ(rd(item), 44u) << "item size";
        std::vector<uint8_t> want(24);
        for (uint32_t i = 0; i < 24; ++i) want[i] = record_byte(l.call, l.bRecordB, i);
        EXPECT_EQ(std::vector<uint8_t>(item + 20, item + 44), want) << std::hex << l.type;
        item += 44;
    }
    EXPECT_EQ(rd(item + 12), 0u) << "terminator";
}

struct Case {
    const char* name;
    std::vector<const char*> traces;   // the decoder's lines the case must print
    bool bHostLook = false;            // the case hands extra-data areas to the host
};

const Case kCases[kNumCases] = {
    {"fatal error stops decoding until a flush", {"Codec Extended - 0x8000"}},
    {"a picture over three calls on one buffer", {}},
    {"unknown, duplicated and overlong answers", {"never gave", "consumed 1050 bytes of 50 given", "twice"}},
    {"the codec holding all 32 rows", {"H264 codec has locked all 32 buffers", "Freeing at OMX"}},
    {"the H.264 codec holding every buffer", {"Number of buffers allocated are less than required by codec"}},
    {"refused MFI_GETBUFINFO, MFI_FLUSH and MFI_GETSTATUS",
     {"MFI_GETBUFINFO failed", "MFI_FLUSH failed", "Error in Codec Control Call for GETSTATUS"}},
    {"refused creation, MFI_SETPARAMS and MFI_GETBUFINFO at Loaded to Idle, then a retry",
     {"VIDDEC3_create failed", "MFI_SETPARAMS failed", "MFI_GETBUFINFO failed"}},
    {"the accelerator held by another client", {"Error Set during 0 Resource & RM Interaction"}},
    {"metadata records reach the output headers", {}, true},
    {"nothing to decode, and luma outside the 8-bit tiled view",
     {"UNSUPPORTED setting: The Y buffer recieved at o/p port is in Parqet 16 bit space",
      "is not in supported address space"}},
};

}  // namespace

TEST(VidDecScriptBoard, EveryScriptedCaseAccountsForItsBuffers) {
    Rig rig;
    ASSERT_TRUE(rig.cb);
    ASSERT_TRUE(rig.wait([] { return Rig::word(kReady) == 1; })) << sim::test::consoles(rig.board);
    EXPECT_EQ(Rig::word(kRegister), 0u);
    for (uint32_t k = 0; k < kNumCases; ++k) {
        SCOPED_TRACE(kCases[k].name);
        const size_t before = sim::test::consoles(rig.board).size();
        bool looked = false;
        ASSERT_TRUE(rig.run_case(kCmdFirst + k, [&] {
            looked = true;
            for (uint32_t p = 0; p < kLookPictures; ++p) {
                SCOPED_TRACE(p);
                expect_host_items(rig, Rig::word(kLookAddr + p), kLookItems[p]);
            }
        })) << sim::test::consoles(rig.board);
        EXPECT_EQ(looked, kCases[k].bHostLook);
        const char* text = reinterpret_cast<const char*>(uintptr_t(kControl + kTextOffset));
        EXPECT_EQ(Rig::word(kFailures), 0u) << text;
        // Every header's extra-data block went back to the host.
        EXPECT_EQ(rig.liveBlocks(), 0u);
        const std::string con = sim::test::consoles(rig.board);
        for (const char* t : kCases[k].traces) EXPECT_NE(con.find(t, before > 64 ? before - 64 : 0), std::string::npos) << t;
    }
    const std::string end = sim::test::consoles(rig.board);
    EXPECT_EQ(end.find("Error During De-Registration"), std::string::npos) << end;
    EXPECT_EQ(end.find("Memory leak detected"), std::string::npos) << end;
    EXPECT_EQ(end.find("MemMgr: No registered RcmClient"), std::string::npos) << end;
    EXPECT_FALSE(sim::test::any_halted(rig.board)) << end;
}
