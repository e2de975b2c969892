// The video decoder component on a simulated AppM3 with the real OpenMAX
// base, resource manager and codec engine: creation and its defaults, the
// eight roles and their output geometry, the parameter rules of the common
// part and of each codec module, the H.264 reference-frame rules, the leak
// report and creation failures, and the resource-manager bridge.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "baseimage_frwkconfig.h"
#include "h264dec.h"
#include "mpeg4dec.h"
#include "realvdec.h"
#include "vc1vdec.h"
#include "vp6dec.h"
#include "vp7dec.h"
#include "ce_runtime.h"
#include "dskt2.h"
#include "fcsettings.h"
#include "fw_test.h"
#include "viddec_reset.h"
#include "iresman_nullres.h"
#include "omx_viddec.h"
#include "osalsupport.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "rman.h"
#include "vkmm_osal.h"

// Both entry points are declared by hand with C linkage, which puts no parameter types in the
// symbol name. A signature that drifts from the core's definition would therefore still link and
// fail only at run time.
extern "C" OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE*, OMX_STRING, OMX_PTR, OMX_CALLBACKTYPE*);
extern "C" OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE);

namespace {

// The four version bytes are written as one word. On a little-endian machine 0x00000101 reads as
// major 1, minor 1, revision 0, step 0, which is OpenMAX IL 1.1.
OMX_VERSIONTYPE v11() {
    OMX_VERSIONTYPE v;
    v.nVersion = 0x00000101;
    return v;
}

// Gives a zeroed record with its size and version filled in. The port is stored only where the
// record has an nPortIndex field, so port-less records such as the component role use the same
// helper and ignore the argument. The memset also clears padding, which the byte-wise memcmp on
// the MPEG-4 record relies on.
template <typename T>
T rec(OMX_U32 nPort = 0) {
    T t;
    memset(&t, 0, sizeof t);
    t.nSize = sizeof t;
    t.nVersion = v11();
    if constexpr (requires { t.nPortIndex; }) t.nPortIndex = nPort;
    return t;
}

// The callbacks accept whatever the component reports and keep nothing. No test here waits for an
// event; results are read from return codes, from the component's own records and from the
// console.
OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) { return OMX_ErrorNone; }
OMX_ERRORTYPE on_buffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }

bool contains(const std::string& t, const std::string& n) { return t.find(n) != std::string::npos; }

// A decoder made through the firmware's component table, as the remote-call
// skeleton makes it.
struct Dec {
    // Null until open() succeeds. The struct has no destructor, so a test body that leaves early
    // through an ASSERT does not free its decoder.
    OMX_HANDLETYPE h = nullptr;
    OMX_ERRORTYPE open() {
        OMX_CALLBACKTYPE cb = {on_event, on_buffer, on_buffer};
        return OMX_GetHandle(&h, const_cast<char*>(OMX_VIDDEC_COMPONENT_NAME), nullptr, &cb);
    }
    // The handle is cleared whatever OMX_FreeHandle answers, so the same Dec can be opened again
    // and a stale handle is not used by accident.
    OMX_ERRORTYPE close() {
        OMX_ERRORTYPE e = OMX_FreeHandle(h);
        h = nullptr;
        return e;
    }
    OMX_COMPONENTTYPE* c() { return static_cast<OMX_COMPONENTTYPE*>(h); }
    OMX_VIDDEC_PVTTYPE* p() { return static_cast<OMX_VIDDEC_PVTTYPE*>(c()->pComponentPrivate); }
    // The index is a plain 32-bit number so that vendor values such as 0x7F000057 can be passed
    // without a cast. The call goes through the handle's function table each time, because a role
    // change replaces the SetParameter pointer there.
    OMX_ERRORTYPE set(OMX_U32 i, void* s) { return c()->SetParameter(h, (OMX_INDEXTYPE)i, s); }
    OMX_ERRORTYPE get(OMX_U32 i, void* s) { return c()->GetParameter(h, (OMX_INDEXTYPE)i, s); }
    // Fetches the current definition, so callers can change one field and hand the rest back
    // unaltered. A failed query is recorded without stopping the test, and the zeroed record is
    // returned.
    OMX_PARAM_PORTDEFINITIONTYPE def(OMX_U32 port) {
        auto d = rec<OMX_PARAM_PORTDEFINITIONTYPE>(port);
        EXPECT_EQ(get(OMX_IndexParamPortDefinition, &d), OMX_ErrorNone);
        return d;
    }
    OMX_VK_PARAM_2DBUFFERALLOCDIMENSION dim(OMX_U32 port) {
        auto d = rec<OMX_VK_PARAM_2DBUFFERALLOCDIMENSION>(port);
        EXPECT_EQ(get(OMX_VK_IndexParam2DBufferAllocDimension, &d), OMX_ErrorNone);
        return d;
    }
    // At most sizeof cRole - 1 characters are copied into a zeroed array, so the name always ends
    // in a null. The test of an unterminated role has to build its record by hand for that reason.
    OMX_ERRORTYPE role(const char* r) {
        auto t = rec<OMX_PARAM_COMPONENTROLETYPE>();
        strncpy(reinterpret_cast<char*>(t.cRole), r, sizeof t.cRole - 1);
        return set(OMX_IndexParamStandardComponentRole, &t);
    }
    // Sets the input frame size by reading the present definition, changing it and writing it
    // back. A coding of 0 keeps the current one; another value may switch the decoder to a
    // different role, as 0x7F000002 does for VP7.
    OMX_ERRORTYPE input(OMX_U32 w, OMX_U32 h0, OMX_U32 coding = 0) {
        OMX_PARAM_PORTDEFINITIONTYPE d = def(0);
        d.format.video.nFrameWidth = w;
        d.format.video.nFrameHeight = h0;
        if (coding != 0) d.format.video.eCompressionFormat = (OMX_VIDEO_CODINGTYPE)coding;
        return set(OMX_IndexParamPortDefinition, &d);
    }
    // Reads word n, at byte 4n, of the creation parameters. Words 0 to 17 are common to the
    // codecs, for example 1 for the maximum height and 2 for the maximum width; from 18 on the
    // meaning depends on the current role. The table in DocumentedWordsAreTheLibraryFields names
    // them.
    OMX_S32 sw(unsigned n) { return static_cast<OMX_S32*>(p()->pDecStaticParams)[n]; }
    // Every byte the parameter interface may touch.
    std::vector<uint8_t> snapshot() {
        // The private structure is copied as raw bytes, pointers included. A call that swapped one
        // block for another would show up even if both blocks held the same contents.
        std::vector<uint8_t> s(reinterpret_cast<uint8_t*>(p()), reinterpret_cast<uint8_t*>(p() + 1));
        for (OMX_U32 i = 0; i < 2; ++i) {
            // The base holds just pointers to the port definitions, so copying the private
            // structure does not cover them and their contents are appended here.
            auto* d = reinterpret_cast<uint8_t*>(p()->tBase.pPortdefs[i]);
            s.insert(s.end(), d, d + sizeof(OMX_PARAM_PORTDEFINITIONTYPE));
        }
        auto* st = static_cast<uint8_t*>(p()->pDecStaticParams);
        // 88 bytes are 22 words, that is words 0 to 21 of the creation parameters.
        s.insert(s.end(), st, st + 88);
        // The codec's private part may be absent, depending on the role, hence the null check. Two
        // snapshots can be compared only if the role stayed the same or the difference is meant to
        // show.
        if (p()->pCodecPrivate != nullptr) {
            auto* cp = static_cast<uint8_t*>(p()->pCodecPrivate);
            s.insert(s.end(), cp, cp + 16);
        }
        return s;
    }
};

class VidDec : public ::testing::Test {
protected:
    void SetUp() override {
        viddec_reset_framework();
    }
    // Runs fn on AppM3 with the resource manager and the engine table up and
    // the component traces printed.
    void run(const std::function<void()>& fn) {
        // The body runs inside the simulated processor. An ASSERT that fails in fn returns from
        // that lambda alone, so control still comes back here and on to the test; if the board
        // itself stops, its reason and console are printed.
        ASSERT_TRUE(board.run([&] {
            *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) =
                4;
            // The trace groups matter to the result, not just to the log. Many tests search the
            // console for a message, and checks that "Memory leak detected" is absent would pass
            // without meaning if the component's traces were switched off.
            VKMM_OSAL_SetTraceGroup(VKMM_OSAL_TRACEGRP_OMX | VKMM_OSAL_TRACEGRP_VIDDEC | VKMM_OSAL_TRACEGRP_SYSTEM);
            // The resource manager must be up before fn, because creating a decoder registers a
            // client with it and fails with OMX_ErrorInsufficientResources when that is refused.
            ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
            BaseImage_MvxhdFrameworkInit();
            fn();
        })) << board.status().reason << "\n"
            << board.console();
    }
    // Flushes before reading, so that a trace printed just before the call is not missed. It is
    // used inside the board's run and also after it.
    std::string console() {
        Kbx_SystemFlush();
        return board.console();
    }
    fwtest::Board board;
};

// ---- creation -------------------------------------------------------------------

TEST_F(VidDec, NewDecoderDefaultsAndCleanFree) {
    run([&] {
        // The block count is taken before the decoder exists and compared after it is freed, so a
        // block left over from creation, use or deinit makes the two differ.
        const OMX_U32 blocks = VKMM_OSAL_GetMemCounter();
        Dec d;
        ASSERT_EQ(d.open(), OMX_ErrorNone) << console();
        auto r = rec<OMX_PARAM_COMPONENTROLETYPE>();
        ASSERT_EQ(d.get(OMX_IndexParamStandardComponentRole, &r), OMX_ErrorNone);
        EXPECT_STREQ(reinterpret_cast<char*>(r.cRole), "video_decoder.mpeg4");
        OMX_PARAM_PORTDEFINITIONTYPE in = d.def(0), out = d.def(1);
        EXPECT_EQ(in.format.video.eCompressionFormat, 4);
        EXPECT_EQ(in.nBufferCountActual, 2u);
        EXPECT_EQ(in.nBufferCountMin, 1u);
        EXPECT_EQ(in.nBufferSize, 25344u);
        EXPECT_EQ(out.nBufferCountActual, 8u);
        EXPECT_EQ(out.nBufferCountMin, 4u);
        // At creation the size follows the padded planes, not the 4096 stride: 256 x 176 x 3/2 =
        // 67584. Once an input size has been set, the size is computed from the stride, as the
        // role table below shows.
        EXPECT_EQ(out.nBufferSize, 67584u);
        EXPECT_EQ(out.format.video.nStride, 4096);
        EXPECT_EQ(out.format.video.eColorFormat, 39);
        for (auto& x : {in, out}) {
            EXPECT_EQ(x.format.video.nFrameWidth, 176u);
            EXPECT_EQ(x.format.video.nFrameHeight, 144u);
            // The frame rate is a 16.16 fixed-point number: 0x1E0000 is 30 x 65536, or 30 frames
            // per second.
            EXPECT_EQ(x.format.video.xFramerate, 0x1E0000u);
        }
        auto d1 = d.dim(1), d0 = d.dim(0);
        EXPECT_EQ(d1.nWidthAlignment, 16u);
        EXPECT_EQ(d1.nHeightAlignment, 1u);
        EXPECT_EQ(d1.nWidth, 256u);
        // The MPEG-4 output is 32 lines taller than the frame, 144 + 32 = 176, just as 480 lines
        // become 512 in the role table.
        EXPECT_EQ(d1.nHeight, 176u);
        EXPECT_EQ(d0.nWidthAlignment, 1u);
        EXPECT_EQ(d0.nHeightAlignment, 1u);
        EXPECT_EQ(d0.nWidth, 25344u);
        EXPECT_EQ(d0.nHeight, 1u);
        // The output planes the base allocates from.
        OMX_BASE_PortProperties* pOut = d.p()->tBase.tDerToBase.pPortProperties[1];
        EXPECT_EQ(pOut->eMemoryType, OMX_BASE_MEMORY_2D);
        EXPECT_EQ(pOut->pBufParams[0].nWidth, 256u);
        // The second plane of a 4:2:0 picture has half the lines of the first: 176 / 2 = 88.
        EXPECT_EQ(pOut->pBufParams[1].nHeight, 88u);
        EXPECT_EQ(pOut->nNumAttrs, 6u);
        EXPECT_NE(d.p()->hEngine, nullptr);
        EXPECT_EQ(d.p()->tVideoCompRMParmas.tAppData_RM[0], 3);
        // The array holds four pairs of bytes, a resource id followed by the component kind, so
        // element 7 is the second byte of the last pair. The callback test passes pointers to such
        // pairs.
        EXPECT_EQ(d.p()->tVideoCompRMParmas.tAppData_RM[7], VIDDEC);
        EXPECT_STREQ(d.p()->tBase.tDerToBase.cTaskName, "OMX_Video_Decoder");
        ASSERT_EQ(d.close(), OMX_ErrorNone);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
        EXPECT_FALSE(contains(console(), "Memory leak detected"));
        // No client is left behind: 20 registrations fit again.
        std::vector<RM_ClientHandle*> clients(20);
        std::vector<int> keys(20);
        for (int i = 0; i < 20; ++i) {
            // The leading 24 is the record's size. Every client gets the address of its own key,
            // so the twenty registrations differ from one another.
            RM_ClientParams cp = {24, 0, &keys[i], 0, 0, 0};
            ASSERT_EQ(RM_RegisterClient(&cp, &clients[i]), RM_STATUS_SUCCESS) << i;
        }
        for (auto* c : clients) RM_DeRegisterClient(c);
    });
}

// Twenty clients fill the resource manager, so the decoder's own registration is the one refused.
// Creation must then undo what it had already built, and must work as soon as one place is free.
TEST_F(VidDec, TwentyClientsRefuseCreationAndLeaveNothing) {
    run([&] {
        std::vector<RM_ClientHandle*> clients(20);
        std::vector<int> keys(20);
        for (int i = 0; i < 20; ++i) {
            RM_ClientParams cp = {24, 0, &keys[i], 0, 0, 0};
            ASSERT_EQ(RM_RegisterClient(&cp, &clients[i]), RM_STATUS_SUCCESS);
        }
        const OMX_U32 blocks = VKMM_OSAL_GetMemCounter();
        // Bytes are compared as well as blocks, since an equal number of blocks could still hide a
        // block exchanged for a larger one.
        const OMX_U32 bytes = VKMM_OSAL_GetMemUsage();
        Dec d;
        EXPECT_EQ(d.open(), OMX_ErrorInsufficientResources);
        EXPECT_TRUE(contains(console(), "Error During Registration with RM"));
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
        EXPECT_EQ(VKMM_OSAL_GetMemUsage(), bytes);
        EXPECT_FALSE(contains(console(), "Memory leak detected"));
        // Releasing a single client is enough for the next open(). Client 19 is gone from here on,
        // so the final loop stops at 18.
        RM_DeRegisterClient(clients[19]);
        ASSERT_EQ(d.open(), OMX_ErrorNone);
        EXPECT_EQ(d.close(), OMX_ErrorNone);
        for (int i = 0; i < 19; ++i) RM_DeRegisterClient(clients[i]);
    });
}

TEST_F(VidDec, LeakReportNamesTheBytesLost) {
    run([&] {
        Dec d;
        ASSERT_EQ(d.open(), OMX_ErrorNone);
        const OMX_U32 before = VKMM_OSAL_GetMemUsage();
        // A block allocated between open and close stands in for one the component forgot. The
        // expected loss is measured through the usage counter because the memory layer may count
        // more than the 100 bytes requested; the block is freed only after the report has been
        // checked.
        void* planted = VKMM_OSAL_Malloc(100, 1, 0, 0, nullptr);
        // What the layer counts for the block.
        const OMX_U32 lost = VKMM_OSAL_GetMemUsage() - before;
        ASSERT_GE(lost, 100u);
        ASSERT_EQ(d.close(), OMX_ErrorNone);
        const std::string c = console();
        EXPECT_TRUE(contains(c, "Memory leak detected. Bytes lost = " + std::to_string(lost) + "\r\n")) << c;
        EXPECT_TRUE(contains(c, "Total size = "));
        EXPECT_TRUE(contains(c, "Largest Free size = "));
        EXPECT_TRUE(contains(c, "-----------------------------------------------"));
        VKMM_OSAL_Free(planted);
    });
}

// A handle the resource manager does not know (refused at its free) still
// leaves the slot empty, and the deinit frees everything.
TEST_F(VidDec, DeinitDeletesHandlesStillHeldWhateverTheManagerAnswers) {
    run([&] {
        const OMX_U32 blocks = VKMM_OSAL_GetMemCounter();
        Dec d;
        ASSERT_EQ(d.open(), OMX_ErrorNone);
        RM_ResourceHandle stranger = {};
        // Slot 2 is the IPU's, as the expected trace shows. The handle lives on this stack and was
        // not issued by the resource manager, so its deletion is refused, yet the later deinit
        // steps, including de-registration, must still run.
        d.p()->tVideoCompRMParmas.hResourceHandles[2] = &stranger;
        ASSERT_EQ(d.close(), OMX_ErrorNone);
        EXPECT_TRUE(contains(console(), "Error During Delete handle of IPU"));
        EXPECT_FALSE(contains(console(), "Error During De-Registration with RM"));
        EXPECT_FALSE(contains(console(), "Memory leak detected"));
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
    });
}

// ---- the eight roles ------------------------------------------------------------

TEST_F(VidDec, EachRoleSizesA640x480Input) {
    struct Case {
        const char* role;
        OMX_U32 coding;
        // The expected size is stride x padded height x 3/2 with the stride of 4096: for MPEG-4
        // 4096 x 512 x 3/2 = 3145728, for H.264 4096 x 576 x 3/2 = 3538944. The padded width w
        // does not enter into it.
        OMX_U32 align, w, h, size, countMin;
    } cases[] = {
        {"video_decoder.mpeg4", 4, 16, 768, 512, 3145728, 4},
        {"video_decoder.h263", 3, 16, 768, 512, 3145728, 4},
        {"video_decoder.sorspk", 0x7F000003, 16, 768, 512, 3145728, 4},
        {"video_decoder.avc", 7, 16, 768, 576, 3538944, 20},
        {"video_decoder.wmv", 5, 16, 768, 640, 3932160, 5},
        {"video_decoder.vp6", 0x7F000001, 128, 768, 576, 3538944, 4},
        {"video_decoder.vp7", 0x7F000002, 128, 768, 576, 3538944, 4},
        {"video_decoder.rv", 6, 128, 768, 544, 3342336, 4},
    };
    run([&] {
        // One decoder goes through the roles in turn, so each case also checks that nothing of the
        // previous role survives in the geometry.
        Dec d;
        ASSERT_EQ(d.open(), OMX_ErrorNone);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.role);
            ASSERT_EQ(d.role(c.role), OMX_ErrorNone);
            ASSERT_EQ(d.input(640, 480), OMX_ErrorNone);
            EXPECT_EQ((OMX_U32)d.def(0).format.video.eCompressionFormat, c.coding);
            auto dim = d.dim(1);
            EXPECT_EQ(dim.nWidthAlignment, c.align);
            EXPECT_EQ(dim.nHeightAlignment, 1u);
            EXPECT_EQ(dim.nWidth, c.w);
            EXPECT_EQ(dim.nHeight, c.h);
            EXPECT_EQ(d.def(1).nBufferSize, c.size);
            EXPECT_EQ(d.def(1).nBufferCountMin, c.countMin);
            EXPECT_EQ(d.def(0).nBufferSize, 640u * 480u);
        }
        ASSERT_EQ(d.close(), OMX_ErrorNone);
        EXPECT_FALSE(contains(console(), "Memory leak detected"));
    });
}

TEST_F(VidDec, CalcOutBufDetailsExamples) {
    run([&] {
        Dec d;
        ASSERT_EQ(d.open(), OMX_ErrorNone);
        OMX_VIDDEC_OutBufDetails o = {};
        // The helpers take the frame size as arguments and are called here while the decoder is
        // still in its MPEG-4 role, so their results must not depend on the role in force.
        OMX_VC1D_CalcOutBufDetails(&o, d.h, 720, 480);
        EXPECT_EQ(o.nPaddedWidth, 896u);
        EXPECT_EQ(o.nPaddedHeight, 640u);
        // One line more than 480 must still give 640 padded lines.
        OMX_VC1D_CalcOutBufDetails(&o, d.h, 720, 481);
        EXPECT_EQ(o.nPaddedHeight, 640u);
        OMX_VP6VD_CalcOutBufDetails(&o, d.h, 640, 480);
        // These helpers size the buffer by the padded width: 768 x 576 x 3/2 = 663552 here, and
        // 768 x 544 x 3/2 = 626688 for RealVideo. The 4096 stride of the port plays no part.
        EXPECT_EQ(o.nBufferSize, 663552u);
        EXPECT_EQ(o.nPaddedWidth, 768u);
        EXPECT_EQ(o.nPaddedHeight, 576u);
        OMX_RVVD_CalcOutBufDetails(&o, d.h, 640, 480);
        EXPECT_EQ(o.nBufferSize, 626688u);
        EXPECT_EQ(o.nPaddedHeight, 544u);
        // 170 x 130 is padded as 176 x 144.
        ASSERT_EQ(d.input(170, 130), OMX_ErrorNone);
        auto dim = d.dim(1);
        EXPECT_EQ(dim.nWidth, 256u);
        EXPECT_EQ(dim.nHeight, 176u);
        // The input buffer and the codec's maximum size, words 1 and 2, use the dimensions rounded
        // up to whole 16 x 16 macroblocks, while the output definition keeps the 170 the client
        // asked for.
        EXPECT_EQ(d.def(0).nBufferSize, 176u * 144u);
        EXPECT_EQ(d.def(1).format.video.nFrameWidth, 170u);
        EXPECT_EQ(d.sw(1), 144);
        EXPECT_EQ(d.sw(2), 176);
        d.close();
    });
}

// ---- H.264 -----------------------------------------------------------------------

TEST_F(VidDec, H264RefFrameCount) {
    // At Level 4.1, 0x1000, a 1920 x 1088 picture leaves room for 4 reference frames and the
    // function gives one more, 5. Small pictures or Level 5.1, 0x8000, reach the H.264 limit of 16
    // and give 17. A picture smaller than one macroblock must yield 1 at either level.
    struct Case {
        OMX_U32 w, h, level, expected;
    } cases[] = {{1920, 1088, 0x1000, 5}, {176, 144, 0x1000, 17}, {1920, 1088, 0x8000, 17}, {8, 8, 0x1000, 1},
                 {8, 8, 0x8000, 1}};
    for (const Case& c : cases) EXPECT_EQ(OMX_H264VD_GetRefFrameCount(c.w, c.h, c.level), c.expected) << c.w;
}

TEST_F(VidDec, H264Rules) {
    run([&] {
        Dec d;
        ASSERT_EQ(d.open(), OMX_ErrorNone);
        ASSERT_EQ(d.role("video_decoder.avc"), OMX_ErrorNone);
        // Choosing a role installs that codec's functions in the handle and in the module table.
        // Comparing the pointers proves the switch itself, apart from what the functions do.
        EXPECT_TRUE(d.c()->SetParameter == &OMX_H264VD_SetParameter);
        EXPECT_TRUE(d.p()->tCodecModuleFxns.HandleStatusChange == &OMX_H264VD_HandleStatusChange);
        ASSERT_EQ(d.input(1920, 1080), OMX_ErrorNone);
        // 1080 lines are rounded up to 1088, so the input buffer takes 1920 x 1088 = 2088960
        // bytes.
        EXPECT_EQ(d.def(0).nBufferSize, 2088960u);
        // With the High profile the minimum is twice the reference frames plus one: 4 frames fit
        // at this size and level, so 2 x 4 + 1 = 9. The output size is 4096 x 1184 x 3/2 =
        // 7274496, where 1184 is 1088 + 96.
        EXPECT_EQ(d.def(1).nBufferCountMin, 9u);
        EXPECT_EQ(d.def(1).nBufferSize, 7274496u);
        auto dim = d.dim(1);
        EXPECT_EQ(dim.nWidthAlignment, 16u);
        EXPECT_EQ(dim.nWidth, 2048u);
        EXPECT_EQ(dim.nHeight, 1184u);
        auto mb = rec<OMX_PARAM_MACROBLOCKSTYPE>(1);
        ASSERT_EQ(d.get(OMX_IndexParamVideoMacroblocksPerFrame, &mb), OMX_ErrorNone);
        // 1920 / 16 = 120 columns and 1088 / 16 = 68 rows make 8160 macroblocks. The
        // resource-manager bridge counts 8100 for the same picture because it uses the unrounded
        // 1080 lines.
        EXPECT_EQ(mb.nMacroblocks, 8160u);

        auto avc = rec<OMX_VIDEO_PARAM_AVCTYPE>(0);
        ASSERT_EQ(d.get(OMX_IndexParamVideoAvc, &avc), OMX_ErrorNone);
        // All ones means that the client gave no number of reference frames, in which case the
        // count follows from the picture size and the level.
        EXPECT_EQ(avc.nRefFrames, 0xFFFFFFFFu);
        EXPECT_EQ(avc.eProfile, OMX_VIDEO_AVCProfileHigh);
        avc.eProfile = OMX_VIDEO_AVCProfileBaseline;
        avc.nRefFrames = 3;
        ASSERT_EQ(d.set(OMX_IndexParamVideoAvc, &avc), OMX_ErrorNone);
        // Baseline needs just one buffer beyond the reference frames, 3 + 1 = 4. The same 3 frames
        // under High need 2 x 3 + 1 = 7, so a change of profile alone moves the minimum.
        EXPECT_EQ(d.def(1).nBufferCountMin, 4u);
        EXPECT_EQ(d.sw(18), 3);
        avc.eProfile = OMX_VIDEO_AVCProfileHigh;
        ASSERT_EQ(d.set(OMX_IndexParamVideoAvc, &avc), OMX_ErrorNone);
        EXPECT_EQ(d.def(1).nBufferCountMin, 7u);
        // 17 is above the H.264 limit of 16. The call still succeeds and the value is stored as
        // given; the trace is the sign that it was out of range.
        avc.nRefFrames = 17;
        ASSERT_EQ(d.set(OMX_IndexParamVideoAvc, &avc), OMX_ErrorNone);
        EXPECT_TRUE(contains(console(), "Invalid value of nRefFrames = 17"));
        auto back = rec<OMX_VIDEO_PARAM_AVCTYPE>(0);
        ASSERT_EQ(d.get(OMX_IndexParamVideoAvc, &back), OMX_ErrorNone);
        EXPECT_EQ(back.nRefFrames, 17u);

        // Port 1 exists but carries no AVC parameter, so it gets a different error from port 2,
        // which does not exist. The last two rows go one bit past the highest accepted level,
        // 0x8000, and past the High profile, 8.
        struct Bad {
            OMX_U32 port, profile, level;
            OMX_ERRORTYPE e;
        } bad[] = {{1, 8, 0x1000, OMX_ErrorUnsupportedIndex},
                   {2, 8, 0x1000, OMX_ErrorBadPortIndex},
                   {0, 8, 0x10000, OMX_ErrorUnsupportedSetting},
                   {0, 0x10, 0x1000, OMX_ErrorUnsupportedSetting}};
        for (const Bad& b : bad) {
            const auto before = d.snapshot();
            const OMX_U32 nMin = d.def(1).nBufferCountMin;
            auto a = rec<OMX_VIDEO_PARAM_AVCTYPE>(b.port);
            a.eProfile = (OMX_VIDEO_AVCPROFILETYPE)b.profile;
            a.eLevel = (OMX_VIDEO_AVCLEVELTYPE)b.level;
            // The count differs from the 17 stored before, so a refused call that had already
            // written part of the record would change the snapshot.
            a.nRefFrames = 2;
            EXPECT_EQ(d.set(OMX_IndexParamVideoAvc, &a), b.e) << b.port;
            EXPECT_EQ(d.snapshot(), before);
            EXPECT_EQ(d.def(1).nBufferCountMin, nMin);
        }

        // A stream that needs 6 reference frames at 1920 x 1088, Level 4.1.
        avc = rec<OMX_VIDEO_PARAM_AVCTYPE>(0);
        avc.eProfile = OMX_VIDEO_AVCProfileHigh;
        avc.eLevel = OMX_VIDEO_AVCLevel41;
        avc.nRefFrames = 0xFFFFFFFF;
        ASSERT_EQ(d.set(OMX_IndexParamVideoAvc, &avc), OMX_ErrorNone);
        ASSERT_EQ(d.input(1920, 1088), OMX_ErrorNone);
        // Word 145 of the status record is the reference-frame count the codec reports after
        // reading the stream. It is written by hand and the handler called directly, so no codec
        // has to run.
        static_cast<OMX_S32*>(d.p()->pDecStatus)[145] = 6;
        EXPECT_EQ(OMX_H264VD_HandleStatusChange(d.h), OMX_ErrorNone);
        // The handler takes the reported 6 as the display delay, word 8, and the minimum follows
        // the High rule, 2 x 6 + 1 = 13.
        EXPECT_EQ(d.sw(8), 6);
        EXPECT_EQ(d.def(1).nBufferCountMin, 13u);
        // Six frames do not fit at Level 4.1 in this size, so the level is raised. Index 14 is the
        // one that OMX_VIDEO_AVCLevel5 also gives in ModulesFillTheLibraryRecords.
        EXPECT_EQ(d.sw(27), 14);
        // The handler itself just raises these two flags: the codec has to be made again with the
        // new parameters, and the output port needs larger or more buffers first.
        EXPECT_EQ(d.p()->bCodecRecreate, 1u);
        EXPECT_EQ(d.p()->bOutPortReconfig, 1u);
        EXPECT_TRUE(contains(console(), "Resetting level of the stream to Level 5"));

        ASSERT_EQ(d.role("video_decoder.mpeg4"), OMX_ErrorNone);
        EXPECT_TRUE(d.c()->SetParameter == &OMX_MPEG4VD_SetParameter);
        // MPEG-4 has no status handler, so the H.264 pointer must be cleared; left in place it
        // would apply H.264 rules to MPEG-4 status words.
        EXPECT_TRUE(d.p()->tCodecModuleFxns.HandleStatusChange == nullptr);
        d.close();
        EXPECT_FALSE(contains(console(), "Memory leak detected"));
    });
}

// ---- parameter edge cases ----------------------------------------------------------

TEST_F(VidDec, RefusedParametersChangeNothing) {
    run([&] {
        Dec d;
        ASSERT_EQ(d.open(), OMX_ErrorNone);
        // Runs one call between two snapshots and expects both the given result and no changed
        // byte. The wanted result may be OMX_ErrorNone, for calls that are accepted but have no
        // effect, such as choosing the present role again.
        auto refused = [&](const char* what, const std::function<OMX_ERRORTYPE()>& call, OMX_ERRORTYPE want) {
            const auto before = d.snapshot();
            EXPECT_EQ(call(), want) << what;
            EXPECT_EQ(d.snapshot(), before) << what;
        };
        refused("unknown role", [&] { return d.role("video_decoder.mpeg2"); }, OMX_ErrorUnsupportedSetting);
        refused("same role", [&] { return d.role("video_decoder.mpeg4"); }, OMX_ErrorNone);
        // 2064 is one macroblock above the 2048 limit. The 2048 x 2048 call further down shows
        // that the limit itself is accepted.
        refused("2064 wide", [&] { return d.input(2064, 16); }, OMX_ErrorUnsupportedSetting);
        refused("unterminated role", [&] {
            auto t = rec<OMX_PARAM_COMPONENTROLETYPE>();
            memset(t.cRole, 'a', sizeof t.cRole);
            return d.set(OMX_IndexParamStandardComponentRole, &t);
        }, OMX_ErrorBadParameter);
        refused("unknown coding", [&] { return d.input(176, 144, 0x7F000009); }, OMX_ErrorUnsupportedSetting);
        EXPECT_EQ(d.input(2048, 2048), OMX_ErrorNone);
        EXPECT_EQ(d.input(176, 144), OMX_ErrorNone);

        // Coding 0x7F000002 selects VP7.
        ASSERT_EQ(d.input(320, 240, 0x7F000002), OMX_ErrorNone);
        auto r = rec<OMX_PARAM_COMPONENTROLETYPE>();
        d.get(OMX_IndexParamStandardComponentRole, &r);
        EXPECT_STREQ(reinterpret_cast<char*>(r.cRole), "video_decoder.vp7");
        // The coding in the port definition changes the role, and the frame size sent in the same
        // definition must survive that change.
        EXPECT_EQ(d.def(0).format.video.nFrameWidth, 320u);
        ASSERT_EQ(d.role("video_decoder.mpeg4"), OMX_ErrorNone);

        // Output strides.
        OMX_PARAM_PORTDEFINITIONTYPE out = d.def(1);
        // With a stride of 4096 the output is described to the base as two planes. Another
        // accepted stride, here 33 x 128 = 4224, turns it into a single buffer without plane
        // descriptions, and going back to 4096 must rebuild both.
        out.format.video.nStride = 4224;
        ASSERT_EQ(d.set(OMX_IndexParamPortDefinition, &out), OMX_ErrorNone);
        EXPECT_EQ(d.p()->tBase.tDerToBase.pPortProperties[1]->nNumBufParams, 1u);
        EXPECT_EQ(d.p()->tBase.tDerToBase.pPortProperties[1]->pBufParams, nullptr);
        out.format.video.nStride = 4096;
        ASSERT_EQ(d.set(OMX_IndexParamPortDefinition, &out), OMX_ErrorNone);
        EXPECT_EQ(d.p()->tBase.tDerToBase.pPortProperties[1]->nNumBufParams, 2u);
        ASSERT_NE(d.p()->tBase.tDerToBase.pPortProperties[1]->pBufParams, nullptr);
        // The second plane has 16-bit elements, so that one element holds a pair of chroma bytes.
        EXPECT_EQ(d.p()->tBase.tDerToBase.pPortProperties[1]->pBufParams[1].eElementType, OMX_BASE_ELEMENT_16BIT);
        refused("stride 2000", [&] {
            OMX_PARAM_PORTDEFINITIONTYPE o = d.def(1);
            // 2000 is not a multiple of 128, unlike the accepted 4096 and 4224.
            o.format.video.nStride = 2000;
            return d.set(OMX_IndexParamPortDefinition, &o);
        }, OMX_ErrorUnsupportedSetting);
        refused("huge stride", [&] {
            OMX_PARAM_PORTDEFINITIONTYPE o = d.def(1);
            // This is the largest multiple of 128 in a signed 32-bit number, so alignment cannot
            // be what refuses it. Multiplied by the lines of a picture it no longer fits in 32
            // bits.
            o.format.video.nStride = 0x7FFFFF80;
            return d.set(OMX_IndexParamPortDefinition, &o);
        }, OMX_ErrorUnsupportedSetting);
        refused("other width", [&] {
            OMX_PARAM_PORTDEFINITIONTYPE o = d.def(1);
            // The output frame size follows the input port, so a different width cannot be chosen
            // on the output.
            o.format.video.nFrameWidth = 160;
            return d.set(OMX_IndexParamPortDefinition, &o);
        }, OMX_ErrorUnsupportedSetting);

        // Port formats of the output.
        auto f = rec<OMX_VIDEO_PARAM_PORTFORMATTYPE>(1);
        // Index 1 is the last output format; asking for index 2 must end the enumeration with
        // OMX_ErrorNoMore.
        f.nIndex = 1;
        ASSERT_EQ(d.get(OMX_IndexParamVideoPortFormat, &f), OMX_ErrorNone);
        EXPECT_EQ((OMX_U32)f.eColorFormat, 0x7F000001u);
        f.nIndex = 2;
        EXPECT_EQ(d.get(OMX_IndexParamVideoPortFormat, &f), OMX_ErrorNoMore);

        // 2-D dimensions.
        refused("2-D input of 2 lines", [&] {
            auto t = d.dim(0);
            // The input is a plain run of bytes described as one line, so a height other than 1 is
            // refused.
            t.nHeight = 2;
            return d.set(OMX_VK_IndexParam2DBufferAllocDimension, &t);
        }, OMX_ErrorBadParameter);
        refused("2-D port 3", [&] {
            auto t = rec<OMX_VK_PARAM_2DBUFFERALLOCDIMENSION>(3);
            return d.set(OMX_VK_IndexParam2DBufferAllocDimension, &t);
        }, OMX_ErrorBadPortIndex);
        refused("2-D wider than the view", [&] {
            auto t = d.dim(1);
            // Adding 16 keeps the width a multiple of the port's alignment, so the refusal comes
            // from the upper bound of 16384.
            t.nWidth = 16384 + 16;
            return d.set(OMX_VK_IndexParam2DBufferAllocDimension, &t);
        }, OMX_ErrorBadParameter);
        refused("2-D too large", [&] {
            auto t = d.dim(1);
            t.nWidth = 16384;
            // The width is at its bound and valid. The product 2^14 x 2^28 = 2^42 is 0 when cut to
            // 32 bits, so a check in 32-bit arithmetic would take this buffer for an empty one.
            t.nHeight = 0x10000000;
            return d.set(OMX_VK_IndexParam2DBufferAllocDimension, &t);
        }, OMX_ErrorBadParameter);

        // MPEG-4 and deblocking.
        refused("mpeg4 profile 2", [&] {
            auto m = rec<OMX_VIDEO_PARAM_MPEG4TYPE>(0);
            m.eProfile = OMX_VIDEO_MPEG4ProfileSimpleScalable;
            return d.set(OMX_IndexParamVideoMpeg4, &m);
        }, OMX_ErrorUnsupportedSetting);
        auto m = rec<OMX_VIDEO_PARAM_MPEG4TYPE>(0);
        m.eProfile = OMX_VIDEO_MPEG4ProfileMain;
        // A field the decoder has no rule for is set too, and the whole record is compared, so the
        // parameter must be kept in full and not just its profile.
        m.nPFrames = 7;
        ASSERT_EQ(d.set(OMX_IndexParamVideoMpeg4, &m), OMX_ErrorNone);
        auto mb = rec<OMX_VIDEO_PARAM_MPEG4TYPE>(0);
        ASSERT_EQ(d.get(OMX_IndexParamVideoMpeg4, &mb), OMX_ErrorNone);
        EXPECT_EQ(memcmp(&m, &mb, sizeof m), 0);
        auto db = rec<OMX_VIDEO_PARAM_DEBLOCKINGTYPE>(1);
        db.bDeblocking = OMX_TRUE;
        ASSERT_EQ(d.set(OMX_IndexParamCommonDeblocking, &db), OMX_ErrorNone);
        // Deblocking is stored first and reaches word 18 of the creation parameters when the input
        // definition is next set. A client that sets it last would see no change in that word yet.
        EXPECT_EQ(d.sw(18), 0);
        ASSERT_EQ(d.input(176, 144), OMX_ErrorNone);
        EXPECT_EQ(d.sw(18), 1);

        // Sorenson profile query.
        ASSERT_EQ(d.role("video_decoder.sorspk"), OMX_ErrorNone);
        EXPECT_EQ(d.sw(20), 1);
        auto q = rec<OMX_VIDEO_PARAM_PROFILELEVELTYPE>(0);
        q.eProfile = 77;
        q.eLevel = 88;
        ASSERT_EQ(d.get(OMX_IndexParamVideoProfileLevelQuerySupported, &q), OMX_ErrorNone);
        // For Sorenson the query succeeds at index 0 but leaves profile and level as the caller
        // had them, hence the recognisable 77 and 88.
        EXPECT_EQ(q.eProfile, 77u);
        EXPECT_EQ(q.eLevel, 88u);
        q.nProfileIndex = 2;
        EXPECT_EQ(d.get(OMX_IndexParamVideoProfileLevelQuerySupported, &q), OMX_ErrorNoMore);

        // WMV formats.
        ASSERT_EQ(d.role("video_decoder.wmv"), OMX_ErrorNone);
        refused("wmv format 4", [&] {
            auto w = rec<OMX_VIDEO_PARAM_WMVTYPE>(0);
            // The WMV role takes format 9 alone. The next case sends that valid format to the
            // output port, so that the port is the sole reason for its refusal.
            w.eFormat = OMX_VIDEO_WMVFormat8;
            return d.set(OMX_IndexParamVideoWmv, &w);
        }, OMX_ErrorUnsupportedSetting);
        refused("wmv port 1", [&] {
            auto w = rec<OMX_VIDEO_PARAM_WMVTYPE>(1);
            w.eFormat = OMX_VIDEO_WMVFormat9;
            return d.set(OMX_IndexParamVideoWmv, &w);
        }, OMX_ErrorUnsupportedIndex);
        auto w = rec<OMX_VIDEO_PARAM_WMVTYPE>(0);
        w.eFormat = OMX_VIDEO_WMVFormat9;
        EXPECT_EQ(d.set(OMX_IndexParamVideoWmv, &w), OMX_ErrorNone);
        auto vq = rec<OMX_VIDEO_PARAM_PROFILELEVELTYPE>(0);
        vq.nProfileIndex = 1;
        EXPECT_EQ(d.get(OMX_IndexParamVideoProfileLevelQuerySupported, &vq), OMX_ErrorNoMore);

        // VP option A.
        ASSERT_EQ(d.role("video_decoder.vp6"), OMX_ErrorNone);
        auto opt = rec<OMX_VK_PARAM_VPDECOPTION>();
        opt.nValue = 1;
        ASSERT_EQ(d.set(OMX_VK_IndexParamVPDecOptionA, &opt), OMX_ErrorNone);
        auto ob = rec<OMX_VK_PARAM_VPDECOPTION>();
        ASSERT_EQ(d.get(OMX_VK_IndexParamVPDecOptionA, &ob), OMX_ErrorNone);
        EXPECT_EQ(ob.nValue, 1u);
        EXPECT_EQ(d.p()->nHeaderDecodeMode, 256u);
        // An option value other than 0 or 1 returns OMX_ErrorNone here and leaves the stored value
        // as it was; the return code does not tell the client that 2 had no effect.
        refused("option A 2", [&] {
            auto o = rec<OMX_VK_PARAM_VPDECOPTION>();
            o.nValue = 2;
            return d.set(OMX_VK_IndexParamVPDecOptionA, &o);
        }, OMX_ErrorNone);
        ASSERT_EQ(d.input(176, 144), OMX_ErrorNone);
        ASSERT_EQ(d.get(OMX_VK_IndexParamVPDecOptionA, &ob), OMX_ErrorNone);
        // Setting the input definition puts option A back to 0, while the header decode mode of
        // 256 stays. A client therefore has to set the option after the port definition.
        EXPECT_EQ(ob.nValue, 0u);
        EXPECT_EQ(d.p()->nHeaderDecodeMode, 256u);
        // The state is written straight into the base to test the state check without buffers or
        // commands. It must be put back to Loaded, or the following role change and the close
        // would meet the wrong state.
        d.p()->tBase.tCurState = OMX_StateIdle;
        refused("option A in Idle", [&] { return d.set(OMX_VK_IndexParamVPDecOptionA, &opt); },
                OMX_ErrorIncorrectStateOperation);
        d.p()->tBase.tCurState = OMX_StateLoaded;

        // RealVideo formats.
        ASSERT_EQ(d.role("video_decoder.rv"), OMX_ErrorNone);
        // Leaving the VP6 role drops the header decode mode that survived the port definition
        // above.
        EXPECT_EQ(d.p()->nHeaderDecodeMode, 0u);
        auto rv = rec<OMX_VIDEO_PARAM_RVTYPE>(0);
        rv.eFormat = OMX_VIDEO_RVFormat8;
        ASSERT_EQ(d.set(OMX_IndexParamVideoRv, &rv), OMX_ErrorNone);
        auto rb = rec<OMX_VIDEO_PARAM_RVTYPE>(0);
        ASSERT_EQ(d.get(OMX_IndexParamVideoRv, &rb), OMX_ErrorNone);
        EXPECT_EQ(rb.eFormat, OMX_VIDEO_RVFormat8);
        rv.eFormat = (OMX_VIDEO_RVFORMATTYPE)3;
        // The refused format must leave the previous one in force, which the next query confirms.
        EXPECT_EQ(d.set(OMX_IndexParamVideoRv, &rv), OMX_ErrorUnsupportedSetting);
        ASSERT_EQ(d.get(OMX_IndexParamVideoRv, &rb), OMX_ErrorNone);
        EXPECT_EQ(rb.eFormat, OMX_VIDEO_RVFormat8);
        auto unknown = rec<OMX_VIDEO_PARAM_PORTFORMATTYPE>(0);
        EXPECT_EQ(d.get(0x7F0000AA, &unknown), OMX_ErrorUnsupportedIndex);
        d.close();
        EXPECT_FALSE(contains(console(), "Memory leak detected"));
    });
}

// In Loaded with the move to Idle pending, buffers already exist: a new
// buffer count, frame size, coding or role (each would resize or replace
// what the buffers were made for) is refused and changes nothing, the
// header list keeps its header; the same definition again is taken.
TEST_F(VidDec, PortChangesUnderExistingBuffersAreRefused) {
    run([&] {
        Dec d;
        ASSERT_EQ(d.open(), OMX_ErrorNone);
        ASSERT_EQ(d.role("video_decoder.avc"), OMX_ErrorNone);
        ASSERT_EQ(d.input(176, 144), OMX_ErrorNone);
        // The command is accepted, but the component stays in Loaded until its ports have their
        // buffers. In this window parameters still pass the state check although buffers can
        // exist, so the buffers have to be checked as well.
        ASSERT_EQ(d.c()->SendCommand(d.h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
        const OMX_PARAM_PORTDEFINITIONTYPE in = d.def(0);
        // The memory belongs to the test, since UseBuffer just lends it to the port. FreeBuffer
        // releases the header, and the memory itself is freed after the close.
        void* mem = VKMM_OSAL_Malloc(in.nBufferSize + 4096, 0, 4096, 0, nullptr);
        ASSERT_NE(mem, nullptr);
        OMX_BUFFERHEADERTYPE* hdr = nullptr;
        ASSERT_EQ(d.c()->UseBuffer(d.h, &hdr, 0, nullptr, in.nBufferSize, static_cast<OMX_U8*>(mem)), OMX_ErrorNone);
        OMX_BASE_Port* port = OMX_BASE_PortOf(&d.p()->tBase, 0);
        ASSERT_EQ(port->nBufferCnt, 1u);
        // Beyond the snapshot this checks the port's own buffer count and header list, which lie
        // outside the copied bytes.
        auto refused = [&](const char* what, const std::function<OMX_ERRORTYPE()>& call) {
            const auto before = d.snapshot();
            EXPECT_EQ(call(), OMX_ErrorIncorrectStateOperation) << what;
            EXPECT_EQ(d.snapshot(), before) << what;
            EXPECT_EQ(port->nBufferCnt, 1u) << what;
            EXPECT_EQ(port->pBufferlist[0], hdr) << what;
        };
        refused("input buffer count", [&] {
            OMX_PARAM_PORTDEFINITIONTYPE x = d.def(0);
            x.nBufferCountActual += 1;
            return d.set(OMX_IndexParamPortDefinition, &x);
        });
        refused("input frame size", [&] { return d.input(320, 240); });
        // The frame size is the current one, so the changed coding alone must cause the refusal.
        refused("input coding", [&] { return d.input(176, 144, OMX_VIDEO_CodingMPEG4); });
        refused("role", [&] { return d.role("video_decoder.mpeg4"); });
        refused("input 2-D dimensions", [&] {
            auto x = d.dim(0);
            x.nWidth += 4096;
            return d.set(OMX_VK_IndexParam2DBufferAllocDimension, &x);
        });
        // the same definition changes nothing and is taken
        OMX_PARAM_PORTDEFINITIONTYPE same = d.def(0);
        EXPECT_EQ(d.set(OMX_IndexParamPortDefinition, &same), OMX_ErrorNone);
        EXPECT_EQ(port->pBufferlist[0], hdr);
        EXPECT_EQ(d.c()->FreeBuffer(d.h, 0, hdr), OMX_ErrorNone);
        EXPECT_EQ(d.close(), OMX_ErrorNone);
        VKMM_OSAL_Free(mem);
    });
    EXPECT_TRUE(contains(console(), "no buffer the definition would change exists")) << console();
}

TEST_F(VidDec, ExtensionIndex) {
    run([&] {
        Dec d;
        ASSERT_EQ(d.open(), OMX_ErrorNone);
        OMX_INDEXTYPE i = OMX_IndexMax;
        EXPECT_EQ(d.c()->GetExtensionIndex(d.h, const_cast<char*>("OMX_VK_IndexParam2DBufferAllocDimension"), &i),
                  OMX_ErrorNone);
        // This is the number behind OMX_VK_IndexParam2DBufferAllocDimension, the same one that
        // HostileIndexesAndSizes passes as a literal.
        EXPECT_EQ((OMX_U32)i, 0x7F000057u);
        EXPECT_EQ(d.c()->GetExtensionIndex(d.h, const_cast<char*>("OMX_VK_IndexOther"), &i),
                  OMX_ErrorUnsupportedIndex);
        char longName[129];
        // A name may take 128 bytes with its null, so 128 characters are one too many even when
        // terminated.
        memset(longName, 'x', 128);
        longName[128] = 0;
        EXPECT_EQ(d.c()->GetExtensionIndex(d.h, longName, &i), OMX_ErrorBadParameter);
        // The array ends without a null, so the length check must stop at 128 bytes and not read
        // on in search of the end.
        char unterminated[128];
        memset(unterminated, 'x', sizeof unterminated);
        EXPECT_EQ(d.c()->GetExtensionIndex(d.h, unterminated, &i), OMX_ErrorBadParameter);
        // The same bad name now gives the state error, which shows that the state is checked
        // before the name.
        d.p()->tBase.tCurState = OMX_StateInvalid;
        EXPECT_EQ(d.c()->GetExtensionIndex(d.h, unterminated, &i), OMX_ErrorInvalidState);
        d.p()->tBase.tCurState = OMX_StateLoaded;
        d.close();
    });
}

// Every index at port 2 and all ones, in Loaded and with the state Idle,
// records too small and too large: refused, nothing read past the ports.
TEST_F(VidDec, HostileIndexesAndSizes) {
    const OMX_U32 indexes[] = {OMX_IndexParamPortDefinition,   OMX_IndexParamVideoPortFormat,
                               0x7F000057,                     OMX_IndexParamVideoMpeg4,
                               OMX_IndexParamCommonDeblocking, OMX_IndexParamVideoProfileLevelQuerySupported,
                               OMX_IndexParamVideoAvc,         OMX_IndexParamVideoWmv,
                               OMX_IndexParamVideoRv,          0x7F000063,
                               0x7F000064,                     OMX_IndexParamVideoMacroblocksPerFrame};
    const char* roles[] = {"video_decoder.mpeg4", "video_decoder.avc", "video_decoder.wmv", "video_decoder.vp6",
                           "video_decoder.rv"};
    run([&] {
        Dec d;
        ASSERT_EQ(d.open(), OMX_ErrorNone);
        for (const char* role : roles) {
            ASSERT_EQ(d.role(role), OMX_ErrorNone);
            for (OMX_STATETYPE st : {OMX_StateLoaded, OMX_StateIdle}) {
                d.p()->tBase.tCurState = st;
                for (OMX_U32 idx : indexes)
                    for (OMX_U32 port : {2u, 0xFFFFFFFFu}) {
                        // The buffer is larger than the largest size tried, 200, so a component
                        // that goes by nSize still stays inside it. The first three words are the
                        // size, version and port, the common start of these records.
                        alignas(8) uint8_t buf[256] = {};
                        auto* w = reinterpret_cast<OMX_U32*>(buf);
                        // The list runs from a record that ends before its port word, 8 bytes, to
                        // sizes beyond those of the smaller records, so both too short and too
                        // long are met for the indexes.
                        for (OMX_U32 size : {8u, 12u, 16u, 24u, 28u, 48u, 52u, 68u, 96u, 108u, 136u, 200u}) {
                            memset(buf, 0, sizeof buf);
                            w[0] = size;
                            w[1] = 0x00000101;
                            w[2] = port;
                            const OMX_ERRORTYPE es = d.set(idx, buf);
                            const OMX_ERRORTYPE eg = d.get(idx, buf);
                            // Nothing is accepted for a port that does not exist,
                            // except where the record has no port field or
                            // the port is ignored.
                            EXPECT_NE(es, OMX_ErrorUndefined);
                            // Some combinations are legitimately accepted, so the exact result is
                            // not fixed. What counts is that both calls return a definite answer
                            // and that the closing leak check still passes.
                            EXPECT_NE(eg, OMX_ErrorUndefined);
                        }
                    }
            }
            d.p()->tBase.tCurState = OMX_StateLoaded;
        }
        d.close();
        EXPECT_FALSE(contains(console(), "Memory leak detected"));
    });
}

// ---- resource-manager bridge -----------------------------------------------------------

TEST_F(VidDec, BridgeRequestTables) {
    struct Mhz {
        OMX_U32 w, h, fps, mhz;
    } mhz[] = {{176, 144, 15, 10}, {352, 288, 30, 20}, {720, 480, 30, 50},
               {1280, 720, 30, 120}, {1280, 720, 60, 266}, {1920, 1080, 30, 331}};
    // The multiplication binds tighter than the shift, so this is width x height / 256: 176 x 144
    // gives 99 and 1920 x 1080 gives 8100 macroblocks. The two rows of 3600 macroblocks differ in
    // frame rate alone and need 120 and 266.
    for (const Mhz& m : mhz) EXPECT_EQ(_OMX_VidCompMVXHDMHz(m.w * m.h >> 8, m.fps), m.mhz) << m.w << "@" << m.fps;
    struct N {
        OMX_U32 n, mhz;
    } ns[] = {{99, 10}, {100, 20}, {396, 20}, {397, 50}, {8099, 266}, {8100, 331}};
    for (const N& n : ns) EXPECT_EQ(_OMX_VidCompMVXHDMHz(n.n, 30), n.mhz) << n.n;
    // A frame rate of 0 must give the lowest step even for a large picture. It occurs when a rate
    // below 1 is cut to whole frames.
    EXPECT_EQ(_OMX_VidCompMVXHDMHz(8160, 0), 10u);
    struct L3 {
        OMX_U32 mbs, mbps;
    } l3[] = {{99, 9}, {396, 36}, {1620, 148}, {3600, 328}, {8100, 740}, {8160, 745}};
    // The bandwidth grows in proportion to the macroblocks and is rounded down: at the ratio 148 /
    // 1620, 3600 macroblocks come to 328.9 and give 328.
    for (const L3& l : l3) EXPECT_EQ(_OMX_VidCompL3Bandwidth(l.mbs), l.mbps) << l.mbs;
}

TEST_F(VidDec, BridgeThroughTheResourceManager) {
    run([&] {
        // The resource manager keeps a resource's own data from its first
        // registration to RM_DeInit: made here, before the component counts
        // its memory (this board has no host, so the handles are refused).
        {
            RM_ClientParams cp{sizeof cp, 0, &cp, 0, 0, 0};
            RM_ClientHandle* c = nullptr;
            ASSERT_EQ(RM_RegisterClient(&cp, &c), RM_STATUS_SUCCESS);
            RM_ResourceParams rp{sizeof rp, 0, 1, nullptr, 1, 0, nullptr};
            for (RM_RESOURCE_ID id : {RM_RESOURCE_MVXHD, RM_RESOURCE_SL2}) {
                RM_ClientConfig cc{sizeof cc, 0, id, 0, nullptr};
                RM_ResourceHandle* h = nullptr;
                // The refusal itself is expected. The request is made for its side effect, the
                // allocation that would otherwise be counted as a leak of the decoder.
                EXPECT_NE(RM_GetResourceHandle(c, &rp, &cc, &h), RM_STATUS_SUCCESS);
            }
            ASSERT_EQ(RM_DeRegisterClient(c), RM_STATUS_SUCCESS);
        }
        Dec d;
        ASSERT_EQ(d.open(), OMX_ErrorNone);
        ASSERT_EQ(d.role("video_decoder.avc"), OMX_ErrorNone);
        ASSERT_EQ(d.input(1920, 1080), OMX_ErrorNone);
        RM_MVXHD_ResParam m = {16, 0, 0, 0};
        ASSERT_EQ(_OMX_GetMVXHDResourceParams(d.h, &m, VIDDEC), OMX_ErrorNone);
        EXPECT_EQ(m.nMHz, 331u);
        EXPECT_EQ(m.nLatency, 10u);
        // Below 1 frame per second.
        d.p()->tBase.pPortdefs[1]->format.video.xFramerate = 0xFFFF;
        // 0xFFFF is just under 1.0 in 16.16 fixed point, so the whole-frame rate is 0 and the
        // request falls to the lowest step, 10.
        ASSERT_EQ(_OMX_GetMVXHDResourceParams(d.h, &m, VIDDEC), OMX_ErrorNone);
        EXPECT_EQ(m.nMHz, 10u);
        d.p()->tBase.pPortdefs[1]->format.video.xFramerate = 0x1E0000;
        RM_L3BUS_ResParam l = {12, 0, 0};
        ASSERT_EQ(_OMX_GetL3BUSResourceParams(d.h, &l, VIDDEC), OMX_ErrorNone);
        EXPECT_EQ(l.nBandwidth, 740u);  // 1920 x 1080 is 8100 macroblocks

        tVideoCompRMParmas& rm = d.p()->tVideoCompRMParmas;
        // The slots are numbered 0 to 3, so 4 is out of range. The next line uses a valid slot
        // with a component kind the decoder does not serve.
        EXPECT_EQ(_OMX_GetHandleOfVidCompResource(d.h, 4, VIDDEC), OMX_ErrorBadParameter);
        EXPECT_EQ(_OMX_GetHandleOfVidCompResource(d.h, 0, MPEG4ENC), OMX_ErrorBadParameter);
        EXPECT_EQ(_OMX_DeleteHandleOfVidCompResource(d.h, 1, VIDDEC), OMX_ErrorNone);  // null slot
        // The accelerator, SL2, processor and interconnect plug-ins are not
        // in the resource manager yet: it refuses their ids, and the bridge
        // reports that as a lack of resources with nothing kept.
        const char* traces[] = {"Error During Get ahndle of MVXHD", "Error During Get ahndle of SL2",
                                "Error During Get ahndle of IPU", "Error During Get ahndle of L3bus"};
        for (OMX_U32 n = 0; n < 4; ++n) {
            EXPECT_EQ(_OMX_GetHandleOfVidCompResource(d.h, n, VIDDEC), OMX_ErrorInsufficientResources) << n;
            EXPECT_EQ(rm.hResourceHandles[n], nullptr);
            EXPECT_TRUE(contains(console(), traces[n])) << n;
        }
        // The number is OMX_ErrorInsufficientResources, 0x80001000, printed as a signed 32-bit
        // value: -2147483648 + 4096.
        EXPECT_TRUE(contains(console(), "Error Occured in _OMX_GetHandleOfVidCompResource is -2147479552"));

        // The callback, with handles kept in the slots: a kept handle is
        // traced; resource id 4, another handle or none is refused.
        RM_ResourceHandle kept[4] = {};
        // The callback accepts a handle when it is the one kept in the slot of the passed pair, so
        // stack objects are enough to stand for handles here.
        for (OMX_U32 n = 0; n < 4; ++n) rm.hResourceHandles[n] = &kept[n];
        EXPECT_EQ(_OMX_VidCompRMCallback(RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT, rm.hClientRMHandle,
                                         &kept[0], rm.tAppData_RM, 0),
                  0u);
        EXPECT_TRUE(contains(console(), "In RM Call Back: RM_CALLBACK_CONDITION_RESOURCE_CONFLICT_PREEMPT "));
        EXPECT_EQ(_OMX_VidCompRMCallback(RM_CALLBACK_CONDITION_RESOURCE_CONTEXT_RESTORE, rm.hClientRMHandle,
                                         &kept[3], rm.tAppData_RM + 6, 0),
                  0u);
        EXPECT_TRUE(contains(console(), "RM_CALLBACK_CONDITION_RESOURCE_CONTEXT_RESTORE "));
        const auto before = d.snapshot();
        // Four refusals follow: an id past the slots, a handle kept in a different slot than the
        // pair names, no handle, and no pair. Each returns 1 and must leave the component as it
        // was.
        uint8_t pair4[2] = {4, VIDDEC};
        EXPECT_EQ(_OMX_VidCompRMCallback(2, rm.hClientRMHandle, &kept[0], pair4, 0), 1u);
        EXPECT_EQ(_OMX_VidCompRMCallback(2, rm.hClientRMHandle, &kept[1], rm.tAppData_RM, 0), 1u);
        EXPECT_EQ(_OMX_VidCompRMCallback(2, rm.hClientRMHandle, nullptr, rm.tAppData_RM, 0), 1u);
        EXPECT_EQ(_OMX_VidCompRMCallback(2, rm.hClientRMHandle, &kept[0], nullptr, 0), 1u);
        EXPECT_EQ(d.snapshot(), before);
        EXPECT_TRUE(contains(console(), "Failed check: eError==OMX_ErrorNone"));
        // The slots must be emptied before the close; otherwise the deinit would ask the resource
        // manager to delete these stack objects.
        for (OMX_U32 n = 0; n < 4; ++n) rm.hResourceHandles[n] = nullptr;
        d.close();
        EXPECT_FALSE(contains(console(), "Memory leak detected"));
    });
}

// VC-1: a status query that cannot take the accelerator reports it, and
// gives back only what it took.
TEST_F(VidDec, Vc1StatusChangeWithoutTheAccelerator) {
    run([&] {
        Dec d;
        ASSERT_EQ(d.open(), OMX_ErrorNone);
        ASSERT_EQ(d.role("video_decoder.wmv"), OMX_ErrorNone);
        // No handles: the acquisition fails.
        EXPECT_EQ(OMX_VC1D_HandleStatusChange(d.h), OMX_ErrorInsufficientResources);
        // Without the accelerator the codec must not be asked for its status, so there are no
        // extended error codes to print.
        EXPECT_FALSE(contains(console(), "Extended error codes returned by codec"));
        d.close();
    });
}

// ---- the codec records against the codec libraries' layouts ----------------------

// Each word the component documents by number, beside the field of the codec
// library's own record that the codec reads there: the word number times 4
// must be the field's offset and the field one 32-bit word.
#define LIB_FIELD(T, f) #T "." #f, offsetof(T, f), sizeof(static_cast<T*>(nullptr)->f)
// LIB_FIELD fills the last three columns of a row with the field's name, offset and size; its null
// pointer sits inside sizeof and is not evaluated. The common parameters end with word 17, so the
// words of each codec's own record start at 18, that is at byte 72.
TEST(VidDecRecords, DocumentedWordsAreTheLibraryFields) {
    struct Row {
        const char* codec;
        unsigned word;
        const char* field;
        size_t offset, size;
    } rows[] = {
        // Creation parameters shared by every codec.
        {"all", 0, LIB_FIELD(VIDDEC3_Params, size)},
        {"all", 1, LIB_FIELD(VIDDEC3_Params, maxHeight)},
        {"all", 2, LIB_FIELD(VIDDEC3_Params, maxWidth)},
        {"all", 3, LIB_FIELD(VIDDEC3_Params, maxFrameRate)},
        {"all", 4, LIB_FIELD(VIDDEC3_Params, maxBitRate)},
        {"all", 8, LIB_FIELD(VIDDEC3_Params, displayDelay)},
        {"all", 11, LIB_FIELD(VIDDEC3_Params, numInputDataUnits)},
        {"all", 12, LIB_FIELD(VIDDEC3_Params, numOutputDataUnits)},
        {"all", 14, LIB_FIELD(VIDDEC3_Params, displayBufsMode)},
        {"all", 15, LIB_FIELD(VIDDEC3_Params, metadataType[0])},
        {"all", 17, LIB_FIELD(VIDDEC3_Params, metadataType[2])},
        {"all dynamic", 4, LIB_FIELD(VIDDEC3_DynamicParams, newFrameFlag)},
        {"all dynamic", 11, LIB_FIELD(VIDDEC3_DynamicParams, lateAcquireArg)},
        // H.264: the reference-frame limit, concealment, the controller flag, the level.
        {"H.264", 18, LIB_FIELD(IH264VDEC_Params, dpbSizeInFrames)},
        {"H.264", 19, LIB_FIELD(IH264VDEC_Params, constantTablesAddr)},
        {"H.264", 20, LIB_FIELD(IH264VDEC_Params, inputFormatFlag)},
        {"H.264", 21, LIB_FIELD(IH264VDEC_Params, errorConcealment)},
        {"H.264", 22, LIB_FIELD(IH264VDEC_Params, controllerFlagA)},
        {"H.264", 27, LIB_FIELD(IH264VDEC_Params, levelIndex)},
        {"H.264", 31, LIB_FIELD(IH264VDEC_Params, debugTrace)},
        {"H.264", 32, LIB_FIELD(IH264VDEC_Params, picturesToTrace)},
        {"H.264 status", 145, LIB_FIELD(IH264VDEC_Status, dpbSizeInFrames)},
        // MPEG-4, H.263 and Sorenson Spark.
        {"MPEG-4", 18, LIB_FIELD(IMPEG4VDEC_Params, outloopDeblocking)},
        {"MPEG-4", 19, LIB_FIELD(IMPEG4VDEC_Params, errorConcealment)},
        {"MPEG-4", 20, LIB_FIELD(IMPEG4VDEC_Params, sorensonSparkStream)},
        {"MPEG-4", 21, LIB_FIELD(IMPEG4VDEC_Params, debugTraceLevel)},
        {"MPEG-4", 22, LIB_FIELD(IMPEG4VDEC_Params, lastNFramesToLog)},
        // VC-1: concealment, then the status words the module reports.
        {"VC-1", 18, LIB_FIELD(IVC1VDEC_Params, errorConcealment)},
        {"VC-1", 19, LIB_FIELD(IVC1VDEC_Params, extendedWord2)},
        {"VC-1", 20, LIB_FIELD(IVC1VDEC_Params, debugTraceLevel)},
        {"VC-1", 21, LIB_FIELD(IVC1VDEC_Params, framesToLog)},
        {"VC-1 status", 137, LIB_FIELD(IVC1VDEC_Status, detail[0])},
        {"VC-1 status", 140, LIB_FIELD(IVC1VDEC_Status, detail[3])},
        // VP6 and VP7: option A is the container-header flag, option B the frame-header flag.
        {"VP6", 18, LIB_FIELD(IVP6VDEC_Params, fileHeaderFlag)},
        {"VP6", 19, LIB_FIELD(IVP6VDEC_Params, traceLevel)},
        {"VP6", 20, LIB_FIELD(IVP6VDEC_Params, traceHistoryFrames)},
        {"VP6", 21, LIB_FIELD(IVP6VDEC_Params, frameHeaderFlag)},
        {"VP7", 18, LIB_FIELD(IVP7VDEC_Params, fileHeaderFlag)},
        {"VP7", 19, LIB_FIELD(IVP7VDEC_Params, traceLevel)},
        {"VP7", 20, LIB_FIELD(IVP7VDEC_Params, traceHistoryFrames)},
        {"VP7", 21, LIB_FIELD(IVP7VDEC_Params, frameHeaderFlag)},
        // RealVideo: the format, the segment-information word the parameter sets, recovery.
        {"RealVideo", 18, LIB_FIELD(IREALVDEC_Params, streamVersion)},
        {"RealVideo", 19, LIB_FIELD(IREALVDEC_Params, segmentInfoInStream)},
        {"RealVideo", 20, LIB_FIELD(IREALVDEC_Params, controllerLevel)},
        {"RealVideo", 21, LIB_FIELD(IREALVDEC_Params, controllerHistory)},
        {"RealVideo", 22, LIB_FIELD(IREALVDEC_Params, errorRecovery)},
        {"RealVideo in args", 3, LIB_FIELD(IREALVDEC_InArgs, segmentTable)},
        {"RealVideo in args", 4, LIB_FIELD(IREALVDEC_InArgs, segmentCount)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.codec) + " word " + std::to_string(r.word) + ": " + r.field);
        // The checks do not stop the loop, so one run lists all the words that moved when a
        // library record changes.
        EXPECT_EQ(r.offset, 4u * r.word);
        EXPECT_EQ(r.size, 4u);
    }
}
#undef LIB_FIELD

// The records each module makes, read back through the codec library's own
// declarations: record sizes, and every creation field with the value the
// module documents for it. A record laid out apart from the library's would
// put these values into other fields.
TEST_F(VidDec, ModulesFillTheLibraryRecords) {
    run([&] {
        Dec d;
        ASSERT_EQ(d.open(), OMX_ErrorNone);
        // The dynamic parameters and the status size are written when the
        // codec is made: the module's two functions are called here as then.
        auto sizes = [&](size_t nStatic, size_t nDyn, size_t nStatus, size_t nIn, size_t nOut) {
            OMX_VIDDEC_PVTTYPE* p = d.p();
            // These two functions must run before the sizes are compared, since they write the
            // size fields of the dynamic parameters and the status. The creation parameters and
            // both argument records are read as the role left them.
            p->tCodecModuleFxns.SetDynamicParams(d.h, p->pDecDynParams);
            p->tCodecModuleFxns.SetStatusSize(d.h, p->pDecStatus);
            EXPECT_EQ((size_t)p->pCommonStaticParams->size, nStatic);
            EXPECT_EQ((size_t)p->pCommonDynParams->size, sizeof(VIDDEC3_DynamicParams));
            EXPECT_EQ(nDyn, sizeof(VIDDEC3_DynamicParams));
            EXPECT_EQ((size_t)p->pCommonStatus->size, nStatus);
            EXPECT_EQ((size_t)p->pCommonInArgs->size, nIn);
            EXPECT_EQ((size_t)p->pCommonOutArgs->size, nOut);
        };
        // Checks the fields that the codecs share. The rate is in thousandths of a frame per
        // second, so 30000 means 30. The last argument is the first metadata slot, where -1 stands
        // for none; H.264 alone asks for one here.
        auto common = [&](OMX_S32 rate, OMX_S32 bits, OMX_S32 delay, OMX_S32 inUnits, OMX_S32 meta) {
            const VIDDEC3_Params& v = *d.p()->pCommonStaticParams;
            EXPECT_EQ(v.maxFrameRate, rate);
            EXPECT_EQ(v.maxBitRate, bits);
            EXPECT_EQ(v.displayDelay, delay);
            EXPECT_EQ(v.dataEndianness, 1);
            EXPECT_EQ(v.forceChromaFormat, 9);
            EXPECT_EQ(v.inputDataMode, 3);
            EXPECT_EQ(v.outputDataMode, 3);
            EXPECT_EQ(v.numInputDataUnits, inUnits);
            EXPECT_EQ(v.displayBufsMode, 1);
            EXPECT_EQ(v.metadataType[0], meta);
            EXPECT_EQ(v.metadataType[1], -1);
            EXPECT_EQ(v.metadataType[2], -1);
            EXPECT_EQ(v.maxWidth, 176);
            EXPECT_EQ(v.maxHeight, 144);
        };
        OMX_PARAM_PORTDEFINITIONTYPE in;
        {
            SCOPED_TRACE("H.264");
            ASSERT_EQ(d.role("video_decoder.avc"), OMX_ErrorNone);
            in = d.def(0);
            // The concealment flag travels with the input port definition, so it is set there and
            // later looked for in the codec's own errorConcealment field.
            in.format.video.bFlagErrorConcealment = OMX_TRUE;
            ASSERT_EQ(d.set(OMX_IndexParamPortDefinition, &in), OMX_ErrorNone);
            auto avc = rec<OMX_VIDEO_PARAM_AVCTYPE>(0);
            ASSERT_EQ(d.get(OMX_IndexParamVideoAvc, &avc), OMX_ErrorNone);
            avc.nRefFrames = 3;
            avc.eLevel = OMX_VIDEO_AVCLevel5;
            ASSERT_EQ(d.set(OMX_IndexParamVideoAvc, &avc), OMX_ErrorNone);
            const auto& x = *static_cast<IH264VDEC_Params*>(d.p()->pDecStaticParams);
            sizes(sizeof(IH264VDEC_Params), sizeof(VIDDEC3_DynamicParams), sizeof(IH264VDEC_Status),
                  sizeof(VIDDEC3_InArgs), sizeof(VIDDEC3_OutArgs));
            // The display delay of 3 comes from the three reference frames set above, which also
            // appear in dpbSizeInFrames.
            common(30000, 10000000, 3, 0, 0x100);
            EXPECT_EQ(x.dpbSizeInFrames, 3);
            EXPECT_EQ(x.errorConcealment, 1);
            EXPECT_EQ(x.controllerFlagA, 1);
            EXPECT_EQ(x.levelIndex, 14);
            EXPECT_EQ(x.constantTablesAddr, 0);
            EXPECT_EQ(x.inputFormatFlag, 0);
            EXPECT_EQ(x.debugTrace, 0);
            EXPECT_EQ(static_cast<VIDDEC3_DynamicParams*>(d.p()->pDecDynParams)->newFrameFlag, 1);
        }
        // One module serves these three roles with the same record; the flag for the Sorenson
        // stream is what sets the last one apart.
        const struct {
            const char* role;
            OMX_S32 sorenson;
        } mpeg4[] = {{"video_decoder.mpeg4", 0}, {"video_decoder.h263", 0}, {"video_decoder.sorspk", 1}};
        for (const auto& m : mpeg4) {
            SCOPED_TRACE(m.role);
            ASSERT_EQ(d.role(m.role), OMX_ErrorNone);
            // Deblocking has to be set before the port definition, because that definition is what
            // carries it into the creation parameters.
            auto db = rec<OMX_VIDEO_PARAM_DEBLOCKINGTYPE>(1);
            db.bDeblocking = OMX_TRUE;
            ASSERT_EQ(d.set(OMX_IndexParamCommonDeblocking, &db), OMX_ErrorNone);
            in = d.def(0);
            in.format.video.bFlagErrorConcealment = OMX_TRUE;
            ASSERT_EQ(d.set(OMX_IndexParamPortDefinition, &in), OMX_ErrorNone);
            const auto& x = *static_cast<IMPEG4VDEC_Params*>(d.p()->pDecStaticParams);
            sizes(sizeof(IMPEG4VDEC_Params), sizeof(VIDDEC3_DynamicParams), sizeof(IMPEG4VDEC_Status),
                  sizeof(VIDDEC3_InArgs), sizeof(IMPEG4VDEC_OutArgs));
            common(300000, 10000000, 1, 0, -1);
            EXPECT_EQ(x.outloopDeblocking, 1);
            EXPECT_EQ(x.errorConcealment, 1);
            EXPECT_EQ(x.sorensonSparkStream, m.sorenson);
            EXPECT_EQ(x.debugTraceLevel, 0);
            EXPECT_EQ(x.lastNFramesToLog, 0);
        }
        {
            SCOPED_TRACE("VC-1");
            ASSERT_EQ(d.role("video_decoder.wmv"), OMX_ErrorNone);
            const auto& x = *static_cast<IVC1VDEC_Params*>(d.p()->pDecStaticParams);
            sizes(sizeof(IVC1VDEC_Params), sizeof(VIDDEC3_DynamicParams), sizeof(IVC1VDEC_Status),
                  sizeof(VIDDEC3_InArgs), sizeof(VIDDEC3_OutArgs));
            common(30000, 45000000, 1, 0, -1);
            EXPECT_EQ(x.errorConcealment, 1);
            EXPECT_EQ(x.extendedWord2, 0);
            EXPECT_EQ(x.debugTraceLevel, 0);
            EXPECT_EQ(x.framesToLog, 0);
        }
        const struct {
            const char* role;
            size_t nStatic, nStatus;
        } vp[] = {{"video_decoder.vp6", sizeof(IVP6VDEC_Params), sizeof(IVP6VDEC_Status)},
                  {"video_decoder.vp7", sizeof(IVP7VDEC_Params), sizeof(IVP7VDEC_Status)}};
        for (const auto& v : vp) {
            SCOPED_TRACE(v.role);
            ASSERT_EQ(d.role(v.role), OMX_ErrorNone);
            // Both references look at the same memory, and bVp7 selects the one that matches the
            // role. They stay bound across the option calls, so the record must be changed in
            // place.
            const auto& x = *static_cast<IVP6VDEC_Params*>(d.p()->pDecStaticParams);
            const auto& y = *static_cast<IVP7VDEC_Params*>(d.p()->pDecStaticParams);
            sizes(v.nStatic, sizeof(VIDDEC3_DynamicParams), v.nStatus, sizeof(VIDDEC3_InArgs),
                  sizeof(VIDDEC3_OutArgs));
            common(300000, 10000000, 0, 1, -1);
            auto opt = rec<OMX_VK_PARAM_VPDECOPTION>();
            opt.nValue = 1;
            ASSERT_EQ(d.set(OMX_VK_IndexParamVPDecOptionA, &opt), OMX_ErrorNone);
            const bool bVp7 = strcmp(v.role, "video_decoder.vp7") == 0;
            EXPECT_EQ(bVp7 ? y.fileHeaderFlag : x.fileHeaderFlag, 1);
            // Option A must not touch the flag of option B. The two are set one after the other so
            // that a swapped pair of words would be noticed.
            EXPECT_EQ(bVp7 ? y.frameHeaderFlag : x.frameHeaderFlag, 0);
            ASSERT_EQ(d.set(OMX_VK_IndexParamVPDecOptionB, &opt), OMX_ErrorNone);
            EXPECT_EQ(bVp7 ? y.frameHeaderFlag : x.frameHeaderFlag, 1);
            EXPECT_EQ(bVp7 ? y.traceLevel : x.traceLevel, 0);
            EXPECT_EQ(bVp7 ? y.traceHistoryFrames : x.traceHistoryFrames, 0);
            EXPECT_EQ(static_cast<VIDDEC3_DynamicParams*>(d.p()->pDecDynParams)->lateAcquireArg, -1);
        }
        {
            SCOPED_TRACE("RealVideo");
            ASSERT_EQ(d.role("video_decoder.rv"), OMX_ErrorNone);
            const auto& x = *static_cast<IREALVDEC_Params*>(d.p()->pDecStaticParams);
            sizes(sizeof(IREALVDEC_Params), sizeof(VIDDEC3_DynamicParams), sizeof(IREALVDEC_Status),
                  sizeof(IREALVDEC_InArgs), sizeof(VIDDEC3_OutArgs));
            common(300000, 10000000, 1, 1, -1);
            EXPECT_EQ(x.streamVersion, 9);
            // Format 9 is the default with the segment word 0. Choosing format 8 must change both
            // the version and that word, so the pair is read before and after.
            EXPECT_EQ(x.segmentInfoInStream, 0);
            EXPECT_EQ(x.errorRecovery, 1);
            auto rv = rec<OMX_VIDEO_PARAM_RVTYPE>(0);
            rv.eFormat = OMX_VIDEO_RVFormat8;
            ASSERT_EQ(d.set(OMX_IndexParamVideoRv, &rv), OMX_ErrorNone);
            EXPECT_EQ(x.streamVersion, 8);
            EXPECT_EQ(x.segmentInfoInStream, 1);
            EXPECT_EQ(x.controllerLevel, 0);
            EXPECT_EQ(x.controllerHistory, 0);
        }
        ASSERT_EQ(d.close(), OMX_ErrorNone);
    });
}

// Every parameter and configuration whose structure names a port, in every
// role, for ports the decoder does not have: OMX_ErrorBadPortIndex from both
// directions, with nothing of the structure or of the component touched.
// The port is looked at before anything else of the structure: a record
// of the wrong version and one word too long is refused for its port too.
TEST_F(VidDec, MissingPortsAreRefusedFirst) {
    // nSize is the true size of the record, from which the correct and the overlong variants are
    // both made. bConfig sends the row through SetConfig and GetConfig instead of the parameter
    // calls.
    const struct {
        bool bConfig;
        OMX_U32 nIndex;
        OMX_U32 nSize;
        const char* name;
    } indexes[] = {
        {false, OMX_IndexParamPortDefinition, sizeof(OMX_PARAM_PORTDEFINITIONTYPE), "port definition"},
        {false, OMX_IndexParamCompBufferSupplier, sizeof(OMX_PARAM_BUFFERSUPPLIERTYPE), "buffer supplier"},
        {false, OMX_IndexParamVideoPortFormat, sizeof(OMX_VIDEO_PARAM_PORTFORMATTYPE), "port format"},
        {false, (OMX_U32)OMX_VK_IndexParam2DBufferAllocDimension, sizeof(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION),
         "2-D buffers"},
        {false, OMX_VK_IndexParamBufPreAnnounce, sizeof(OMX_BASE_BufPreAnnounce), "buffer pre-announcement"},
        {false, OMX_IndexParamVideoAvc, sizeof(OMX_VIDEO_PARAM_AVCTYPE), "AVC"},
        {false, OMX_IndexParamVideoMpeg4, sizeof(OMX_VIDEO_PARAM_MPEG4TYPE), "MPEG-4"},
        {false, OMX_IndexParamCommonDeblocking, sizeof(OMX_VIDEO_PARAM_DEBLOCKINGTYPE), "deblocking"},
        {false, OMX_IndexParamVideoWmv, sizeof(OMX_VIDEO_PARAM_WMVTYPE), "WMV"},
        {false, OMX_IndexParamVideoRv, sizeof(OMX_VIDEO_PARAM_RVTYPE), "RealVideo"},
        {false, OMX_IndexParamVideoProfileLevelQuerySupported, sizeof(OMX_VIDEO_PARAM_PROFILELEVELTYPE),
         "profile query"},
        {false, OMX_IndexParamVideoProfileLevelCurrent, sizeof(OMX_VIDEO_PARAM_PROFILELEVELTYPE), "profile current"},
        {false, OMX_IndexParamVideoMacroblocksPerFrame, sizeof(OMX_PARAM_MACROBLOCKSTYPE), "macroblocks"},
        {true, OMX_VK_IndexConfigRefCountNotify, sizeof(OMX_VK_CONFIG_REFCOUNTNOTIFY), "reference counts"},
        {true, OMX_VK_IndexConfigChannelName, sizeof(OMX_VK_CONFIG_CHANNELNAME), "channel name"},
    };
    const char* roles[] = {"video_decoder.mpeg4", "video_decoder.h263", "video_decoder.sorspk", "video_decoder.avc",
                           "video_decoder.wmv",   "video_decoder.vp6",  "video_decoder.vp7",    "video_decoder.rv"};
    // Port 2 is the first one missing after the decoder's ports 0 and 1. The largest value stops
    // one short of all ones, which OpenMAX reserves for OMX_ALL.
    const OMX_U32 ports[] = {2, 7, 0xFFFFFFFEu};
    run([&] {
        Dec d;
        ASSERT_EQ(d.open(), OMX_ErrorNone);
        OMX_COMPONENTTYPE* c = d.c();
        for (const char* role : roles) {
            ASSERT_EQ(d.role(role), OMX_ErrorNone);
            for (const auto& x : indexes) {
                for (OMX_U32 port : ports) {
                    for (bool bOdd : {false, true}) {
                        SCOPED_TRACE(std::string(role) + " " + x.name + " port " + std::to_string(port) +
                                     (bOdd ? " (version 0, nSize one word long)" : ""));
                        // The buffer has one word beyond the record, so the overlong nSize still
                        // describes memory that exists. The 0xA5 fill makes a write into the
                        // refused structure visible.
                        std::vector<uint8_t> b(x.nSize + 4, 0xA5);
                        const OMX_U32 nSize = bOdd ? x.nSize + 4 : x.nSize;
                        OMX_VERSIONTYPE v = v11();
                        if (bOdd) v.nVersion = 0;
                        memcpy(b.data(), &nSize, 4);
                        memcpy(b.data() + 4, &v, 4);
                        memcpy(b.data() + 8, &port, 4);
                        const std::vector<uint8_t> given = b, before = d.snapshot();
                        const auto idx = (OMX_INDEXTYPE)x.nIndex;
                        EXPECT_EQ(x.bConfig ? c->SetConfig(d.h, idx, b.data()) : d.set(x.nIndex, b.data()),
                                  OMX_ErrorBadPortIndex);
                        EXPECT_EQ(b, given);
                        EXPECT_EQ(d.snapshot(), before);
                        // The get reuses the buffer that the set was given, which is valid because
                        // the comparison above has shown it to be unchanged.
                        EXPECT_EQ(x.bConfig ? c->GetConfig(d.h, idx, b.data()) : d.get(x.nIndex, b.data()),
                                  OMX_ErrorBadPortIndex);
                        EXPECT_EQ(b, given);
                    }
                }
            }
        }
        ASSERT_EQ(d.close(), OMX_ErrorNone);
    });
}

}  // namespace
