// Creating, running, controlling and deleting codecs through the video
// interfaces, with the local algorithm layer under them.
#include <cstring>
#include <string>

#include "test_codecs.h"

namespace {

using Calls = std::vector<std::string>;

VIDDEC3_Params decParams() {
    VIDDEC3_Params p{};
    p.size = sizeof p;
    p.maxWidth = 176;
    p.maxHeight = 144;
    return p;
}

struct Dec {
    Engine_Handle e = nullptr;
    VIDDEC3_Handle h = nullptr;
    Dec(const char* name = "mvxhd_h264dec") {
        e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        VIDDEC3_Params p = decParams();
        h = VIDDEC3_create(e, name, &p);
    }
    ~Dec() {
        VIDDEC3_delete(h);
        Engine_close(e);
    }
};

TEST(Visa, CreateByNameWithSuffixes) {
    tc::on_board([] {
        tc::up();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        VIDDEC3_Params p = decParams();
        struct Case {
            std::string name;
            bool created;
            uint32_t singleHeap;
        } cases[] = {
            {"mvxhd_h264dec:5:1:2", true, 1},
            {"mvxhd_h264dec::1", true, 1},
            {"mvxhd_h264dec", true, 0},
            {"mvxhd_h264dec:5:0", true, 0},
            {"mvxhd_h264enc", false, 0xFF},   // an encoder through the decode interface
            {"mvxhd_vp6dec", false, 0xFF},    // its library is not in the image
            {"mvxhd_h264de", false, 0xFF},
            {std::string(127, 'n'), false, 0xFF},
            {"mvxhd_h264dec:" + std::string(113, '0'), true, 0},   // 127 characters
            {"mvxhd_h264dec:" + std::string(114, '0'), false, 0xFF},   // 128: refused before look-up
        };
        for (const Case& c : cases) {
            tc::script().singleHeapSeen = 0xFF;
            VIDDEC3_Handle h = VIDDEC3_create(e, c.name.c_str(), &p);
            EXPECT_EQ(h != nullptr, c.created) << c.name;
            EXPECT_EQ(tc::script().singleHeapSeen, c.singleHeap) << c.name;
            if (h) {
                EXPECT_STREQ(h->name, "mvxhd_h264dec");
            }
            VIDDEC3_delete(h);
        }
        // The encoder through its own interface.
        VIDENC2_CreateParams ep{};
        ep.size = sizeof ep;
        VIDENC2_Handle enc = VIDENC2_create(e, "mvxhd_h264enc", &ep);
        EXPECT_NE(enc, nullptr);
        EXPECT_EQ(VIDENC2_create(e, "mvxhd_h264dec", &ep), nullptr);
        VIDENC2_delete(enc);
        Engine_close(e);
        CERuntime_exit();
    });
}

// Every process and control call is bracketed by activation (instance
// first, then resources) and deactivation (resources first).
TEST(Visa, CallsAreBracketedByActivation) {
    tc::on_board([] {
        tc::up();
        {
            Dec d;
            ASSERT_NE(d.h, nullptr);
            EXPECT_EQ(tc::calls(), (Calls{"algAlloc", "dec algInit", "resman get", "dec initResources"}));
            tc::calls().clear();

            VIDDEC3_InArgs in{sizeof in, 10, 3};
            VIDDEC3_OutArgs out{};
            out.size = sizeof out;
            tc::script().processResult = -3;
            EXPECT_EQ(VIDDEC3_process(d.h, nullptr, nullptr, &in, &out), -3);
            EXPECT_EQ(out.outputID[0], 3);
            VIDDEC3_DynamicParams dyn{};
            dyn.size = sizeof dyn;
            VIDDEC3_Status st{};
            st.size = sizeof st;
            tc::script().controlResult = 0;
            EXPECT_EQ(VIDDEC3_control(d.h, MFI_FLUSH, &dyn, &st), 0);
            // The instance manager deactivates lazily: the instance stays the
            // group's current one after the call, so algDeactivate comes only
            // when another instance of the group is activated.
            EXPECT_EQ(tc::calls(), (Calls{"dec algActivate", "dec activateAllResources", "dec process",
                                          "dec deactivateAllResources", "dec activateAllResources",
                                          "dec control 4", "dec deactivateAllResources"}));
            tc::calls().clear();
        }
        // Delete: resources, then memory.
        EXPECT_EQ(tc::calls(), (Calls{"dec deinitResources", "resman free"}));
        CERuntime_exit();
    });
}

TEST(Visa, CheckedModeRefusesRecordsWithoutSize) {
    tc::on_board([] {
        tc::up();
        Dec d;
        ASSERT_NE(d.h, nullptr);
        tc::calls().clear();
        VIDDEC3_InArgs in{sizeof in, 4, 1};
        VIDDEC3_OutArgs out{};
        out.size = sizeof out;
        VIDDEC3_DynamicParams dyn{};
        dyn.size = sizeof dyn;
        VIDDEC3_Status st{};
        st.size = sizeof st;

        VIDDEC3_InArgs in0{0, 4, 1};
        EXPECT_EQ(VIDDEC3_process(d.h, nullptr, nullptr, &in0, &out), -1);
        EXPECT_EQ(VIDDEC3_process(d.h, nullptr, nullptr, nullptr, &out), -1);
        EXPECT_EQ(VIDDEC3_process(d.h, nullptr, nullptr, &in, nullptr), -1);
        VIDDEC3_Status st0{};
        EXPECT_EQ(VIDDEC3_control(d.h, MFI_GETSTATUS, &dyn, &st0), -1);
        EXPECT_EQ(VIDDEC3_control(d.h, MFI_GETSTATUS, nullptr, &st), -1);
        EXPECT_TRUE(tc::calls().empty());
        // None handles.
        EXPECT_EQ(VIDDEC3_process(nullptr, nullptr, nullptr, &in, &out), -1);
        EXPECT_EQ(VIDDEC3_control(nullptr, MFI_GETSTATUS, &dyn, &st), -1);
        VIDENC2_FrameInArgs ein{sizeof ein, 1, 0};
        VIDENC2_FrameOutArgs eout{};
        eout.size = sizeof eout;
        EXPECT_EQ(VIDENC2_process(nullptr, nullptr, nullptr, &ein, &eout), -1);
        VIDDEC3_delete(nullptr);
        VIDENC2_delete(nullptr);
        EXPECT_TRUE(tc::calls().empty());

        // inputID 0 is only reported: the codec runs.
        VIDDEC3_InArgs inId0{sizeof inId0, 4, 0};
        EXPECT_EQ(VIDDEC3_process(d.h, nullptr, nullptr, &inId0, &out), 0);
        EXPECT_NE(std::find(tc::calls().begin(), tc::calls().end(), "dec process"), tc::calls().end());

        // A codec that modifies read-only records is reported only.
        tc::script().modifyInArgs = tc::script().modifyDynParams = tc::script().modifyStatusBufSize = true;
        tc::script().processResult = 0;
        tc::script().controlResult = -3;
        EXPECT_EQ(VIDDEC3_process(d.h, nullptr, nullptr, &in, &out), 0);
        EXPECT_EQ(VIDDEC3_control(d.h, MFI_SETPARAMS, &dyn, &st), -3);
        CERuntime_exit();
    });
}

// Records smaller than the base form: the layer clears, copies and compares
// only within each record's declared size (a guard behind it stays whole).
TEST(Visa, SmallRecordsAreNotTouchedPastTheirSize) {
    tc::on_board([] {
        tc::up();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        VIDENC2_CreateParams ep{};
        ep.size = sizeof ep;
        VIDENC2_Handle enc = VIDENC2_create(e, "mvxhd_h264enc", &ep);
        ASSERT_NE(enc, nullptr);
        VIDENC2_FrameInArgs in{sizeof in, 1, 0};

        // The full record: bytes 4 to 351 are cleared before the codec runs.
        VIDENC2_FrameOutArgs out;
        std::memset(&out, 0xA5, sizeof out);
        out.size = sizeof out;
        EXPECT_EQ(VIDENC2_process(enc, nullptr, nullptr, &in, &out), 0);
        EXPECT_EQ(tc::script().outArgsSeenWord, 0);
        for (size_t i = 4; i < sizeof out; i++) ASSERT_EQ(reinterpret_cast<uint8_t*>(&out)[i], 0) << i;

        // A 100-byte record in a heap block of exactly that size (the
        // sanitizer sees any write behind it), with a guard checked here.
        uint8_t* small = static_cast<uint8_t*>(std::malloc(100));
        std::memset(small, 0xA5, 100);
        int32_t sz = 100;
        std::memcpy(small, &sz, 4);
        uint8_t area[120];
        std::memset(area, 0x5A, sizeof area);
        std::memcpy(area, small, 100);
        // The codec of this test writes only what it reads (word 1).
        EXPECT_EQ(VIDENC2_process(enc, nullptr, nullptr, &in, reinterpret_cast<VIDENC2_FrameOutArgs*>(small)), 0);
        for (int i = 4; i < 100; i++) ASSERT_EQ(small[i], 0) << i;
        EXPECT_EQ(VIDENC2_process(enc, nullptr, nullptr, &in, reinterpret_cast<VIDENC2_FrameOutArgs*>(area)), 0);
        for (int i = 4; i < 100; i++) ASSERT_EQ(area[i], 0) << i;
        for (size_t i = 100; i < sizeof area; i++) ASSERT_EQ(area[i], 0x5A) << i;
        std::free(small);

        // Control with 8-byte dynamic parameters and status records: the
        // copies stay within them (data.bufSize lies beyond and is not read).
        int32_t* dyn = static_cast<int32_t*>(std::malloc(8));
        int32_t* st = static_cast<int32_t*>(std::malloc(8));
        dyn[0] = 8;
        st[0] = 8;
        EXPECT_EQ(VIDENC2_control(enc, MFI_GETSTATUS, reinterpret_cast<VIDENC2_DynParams*>(dyn),
                                  reinterpret_cast<VIDENC2_CodecStatus*>(st)),
                  0);
        VIDDEC3_Params p = decParams();
        VIDDEC3_Handle dec = VIDDEC3_create(e, "mvxhd_h264dec", &p);
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(VIDDEC3_control(dec, MFI_GETSTATUS, reinterpret_cast<VIDDEC3_DynamicParams*>(dyn),
                                  reinterpret_cast<VIDDEC3_Status*>(st)),
                  0);
        // In-args of 8 bytes: inputID is not read.
        dyn[0] = 8;
        VIDDEC3_OutArgs out3{};
        out3.size = sizeof out3;
        tc::script().modifyInArgs = false;
        int32_t* in8 = static_cast<int32_t*>(std::malloc(12));
        in8[0] = 8;
        in8[1] = 0;
        in8[2] = 1;
        EXPECT_EQ(VIDDEC3_process(dec, nullptr, nullptr, reinterpret_cast<VIDDEC3_InArgs*>(in8), &out3), 0);
        std::free(in8);
        std::free(dyn);
        std::free(st);
        VIDDEC3_delete(dec);
        VIDENC2_delete(enc);
        Engine_close(e);
        CERuntime_exit();
    });
}

TEST(Algorithm, FailedAssignmentAndDeleteFreeEverything) {
    tc::on_board([] {
        tc::up();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        VIDDEC3_Params p = decParams();
        // Warm-up: the instance manager's first creation sets up its own tables.
        VIDDEC3_delete(VIDDEC3_create(e, "mvxhd_h264dec", &p));
        uint32_t osal = VKMM_OSAL_GetMemCounter();
        Thalos_HeapStats sys = tc::stats(OsalSupport_systemHeap());

        tc::script().failAssign = true;
        tc::calls().clear();
        EXPECT_EQ(VIDDEC3_create(e, "mvxhd_h264dec", &p), nullptr);
        EXPECT_EQ(tc::calls(), (Calls{"algAlloc", "dec algInit", "resman get"}));
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), osal);
        EXPECT_EQ(tc::stats(OsalSupport_systemHeap()).totalFreeSize, sys.totalFreeSize);
        tc::script().failAssign = false;

        // Freeing the resources fails: the memory and the record still go.
        VIDDEC3_Handle h = VIDDEC3_create(e, "mvxhd_h264dec", &p);
        ASSERT_NE(h, nullptr);
        tc::script().failFreeHandles = true;
        tc::calls().clear();
        VIDDEC3_delete(h);
        EXPECT_EQ(tc::calls(), (Calls{"dec deinitResources", "resman free"}));
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), osal);
        Thalos_HeapStats after = tc::stats(OsalSupport_systemHeap());
        EXPECT_EQ(after.totalFreeSize, sys.totalFreeSize);
        EXPECT_EQ(after.largestFreeSize, sys.largestFreeSize);
        Algorithm_delete(nullptr);
        Engine_close(e);
        CERuntime_exit();
    });
}

} // namespace
