// The MPEG-4/H.263 encoder component on a simulated AppM3 with the real
// OpenMAX base, resource manager and codec engine: creation and its
// defaults (ports, plane records, both codec records by offset), the base's
// extension-name answer, instance numbers apart from the H.264 encoder's,
// and a failed creation that leaves nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "baseimage_frwkconfig.h"
#include "ce_runtime.h"
#include "fw_test.h"
#include "omx_mpeg4venc.h"
#include "resource_manager.h"
#include "viddec_reset.h"
#include "vkmm_osal.h"

// Runs the MPEG-4 encoder component through the real core calls on a simulated board and compares
// what it finds with fixed values. The fixture's run() brings the framework up in board context
// and then calls the test body, which opens components through Comp, inspects their ports, private
// record and trace text, and closes them. Leaks are looked for by reading the memory counter
// before a creation and again after the free or the failure. The framework must be up before the
// first open, and pointers into a component are good only until its close.
extern "C" OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE*, OMX_STRING, OMX_PTR, OMX_CALLBACKTYPE*);
// C linkage puts no parameter types into the symbol, so a signature that drifts from the one in
// omx_core_registry.h could still link. Change both together.
extern "C" OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE);

namespace {

// The callbacks only report success: no test here sends a command or a buffer, so nothing waits
// for an event.
OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) { return OMX_ErrorNone; }
// Serves as both the empty-done and the fill-done callback, which share one signature.
OMX_ERRORTYPE on_buffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }

// Holds one component handle and the typed views of it. There is no destructor that frees, so a
// test has to call close() itself before it compares memory counters.
struct Comp {
    OMX_HANDLETYPE h = nullptr;
    // The name defaults to the MPEG-4 encoder; the instance-number test passes the H.264 name
    // instead. The const_cast is needed because OMX_STRING is a pointer to non-const characters.
    OMX_ERRORTYPE open(const char* name = OMX_MPEG4VE_COMPONENT_NAME) {
        OMX_CALLBACKTYPE cb = {on_event, on_buffer, on_buffer};
        return OMX_GetHandle(&h, const_cast<char*>(name), nullptr, &cb);
    }
    // Forgets the handle whatever the result, so c(), p() and def() must not be used afterwards.
    OMX_ERRORTYPE close() {
        OMX_ERRORTYPE e = OMX_FreeHandle(h);
        h = nullptr;
        return e;
    }
    OMX_COMPONENTTYPE* c() { return static_cast<OMX_COMPONENTTYPE*>(h); }
    // The cast is unchecked and right only for an MPEG-4 encoder. For the H.264 component the
    // private pointer has to be cast to its own type, as the instance-number test does.
    OMX_MPEG4VE_PVTTYPE* p() { return static_cast<OMX_MPEG4VE_PVTTYPE*>(c()->pComponentPrivate); }
    // Asks the component for one port's definition. Size, version and port index are inputs to
    // GetParameter and are set after the memset, which would otherwise wipe them.
    OMX_PARAM_PORTDEFINITIONTYPE def(OMX_U32 port) {
        OMX_PARAM_PORTDEFINITIONTYPE d;
        memset(&d, 0, sizeof d);
        d.nSize = sizeof d;
        // OpenMAX IL 1.1: the lowest byte is the major version and the next one the minor, so 1.1
        // reads 0x101.
        d.nVersion.nVersion = 0x101;
        d.nPortIndex = port;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns a structure. After a failure the caller goes on with
        // whatever d holds.
        EXPECT_EQ(c()->GetParameter(h, OMX_IndexParamPortDefinition, &d), OMX_ErrorNone);
        return d;
    }
};

bool contains(const std::string& t, const std::string& n) { return t.find(n) != std::string::npos; }

class MPEG4VEnc : public ::testing::Test {
protected:
    // gtest builds a new fixture, and with it a new board, for each test, but statics in the
    // linked code last for the whole process. The reset therefore comes before a test's board run.
    void SetUp() override { viddec_reset_framework(); }
    void run(const std::function<void()>& fn) {
        // The trace level and groups are set before anything is created, since tests search the
        // console for trace text. A fatal assertion inside the lambda leaves only the lambda: if
        // RM_Init fails, fn() is not called, and the test is still marked as failed.
        ASSERT_TRUE(board.run([&] {
            *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) =
                4;
            VKMM_OSAL_SetTraceGroup(VKMM_OSAL_TRACEGRP_OMX | VKMM_OSAL_TRACEGRP_SYSTEM);
            ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
            BaseImage_MvxhdFrameworkInit();
            fn();
        })) << board.status().reason
            << "\n"
            << board.console();
    }
    // Flushes first so that trace output still held back is in the text. Called from test bodies,
    // while the board is running.
    std::string console() {
        Kbx_SystemFlush();
        return board.console();
    }
    fwtest::Board board;
};

TEST_F(MPEG4VEnc, DefaultPortsPlanesAndContextThenCleanFree) {
    run([&] {
        // Taken after the framework is up, so the blocks that start-up holds are in the baseline
        // and only the component's own count.
        const OMX_U32 blocks = VKMM_OSAL_GetMemCounter();
        Comp e;
        ASSERT_EQ(e.open(), OMX_ErrorNone) << console();
        struct Row {
            OMX_U32 nPort, nBufferSize, nStride, nAlign, eCompression, eColor;
        };
        // Both ports default to 176x144. The input holds 4:2:0 data, 176 * 144 * 3 / 2 = 38016
        // bytes; the output buffer is 176 * 144 = 25344 bytes.
        const Row kRows[] = {
            {0, 38016, 176, 32, OMX_VIDEO_CodingUnused, OMX_COLOR_FormatYUV420PackedSemiPlanar},
            {1, 25344, 176, 0, OMX_VIDEO_CodingMPEG4, OMX_COLOR_FormatUnused},
        };
        for (const Row& r : kRows) {
            // Adds the port number to a failure message, which would otherwise not tell the two
            // passes apart.
            SCOPED_TRACE(r.nPort);
            const OMX_PARAM_PORTDEFINITIONTYPE d = e.def(r.nPort);
            EXPECT_EQ(d.nBufferSize, r.nBufferSize);
            EXPECT_EQ(d.format.video.nFrameWidth, 176u);
            EXPECT_EQ(d.format.video.nFrameHeight, 144u);
            EXPECT_EQ(d.format.video.nStride, (OMX_S32)r.nStride);
            EXPECT_EQ(d.format.video.nSliceHeight, 144u);
            EXPECT_EQ(d.format.video.nBitrate, 128000u);
            // The frame rate is in 16.16 fixed point: 30 * 65536 = 0x1E0000.
            EXPECT_EQ(d.format.video.xFramerate, 0x1E0000u);
            EXPECT_EQ((OMX_U32)d.format.video.eCompressionFormat, r.eCompression);
            EXPECT_EQ((OMX_U32)d.format.video.eColorFormat, r.eColor);
            EXPECT_EQ(d.nBufferAlignment, r.nAlign);
            EXPECT_EQ(d.nBufferCountActual, 1u);
        }
        OMX_MPEG4VE_PVTTYPE* p = e.p();
        // A reference into the component's private record: neither d nor p may be used once e is
        // closed.
        const OMX_BASE_DerToBase& d = p->tBase.tDerToBase;
        EXPECT_STREQ(d.cComponentName, "OMX.VK.CORVAN1.VIDEO.MPEG4E");
        EXPECT_STREQ(d.cTaskName, "MPEG4VideoEncoder");
        EXPECT_EQ(d.nStackSize, 102400u);
        EXPECT_EQ(d.nPriority, 15u);
        // Casting both sides to void* compares the addresses alone, whatever the declared function
        // types are.
        EXPECT_EQ(reinterpret_cast<void*>(d.fpCommandHook), reinterpret_cast<void*>(OMX_MPEG4VE_CommandNotify));
        EXPECT_EQ(reinterpret_cast<void*>(d.fpDataHook), reinterpret_cast<void*>(OMX_MPEG4VE_DataNotify));
        // The input planes start at the largest frame, not at the port's.
        const OMX_BASE_PortProperties* pIn = d.pPortProperties[0];
        EXPECT_EQ(pIn->eMemoryType, OMX_BASE_MEMORY_2D);
        ASSERT_EQ(pIn->nNumBufParams, 2u);
        EXPECT_EQ(pIn->pBufParams[0].nHeight, 1088u);
        EXPECT_EQ(pIn->pBufParams[0].nWidth, 1920u);
        EXPECT_EQ(pIn->pBufParams[0].eElementType, OMX_BASE_ELEMENT_8BIT);
        // The chroma plane has half the rows and half the elements of luma, but each 16-bit
        // element holds a Cb/Cr pair: 960 * 2 = 1920 bytes a row, the same as luma.
        EXPECT_EQ(pIn->pBufParams[1].nHeight, 544u);
        EXPECT_EQ(pIn->pBufParams[1].nWidth, 960u);
        EXPECT_EQ(pIn->pBufParams[1].eElementType, OMX_BASE_ELEMENT_16BIT);
        EXPECT_EQ(d.pPortProperties[1]->eMemoryType, OMX_BASE_MEMORY_1D);
        EXPECT_EQ(p->t2DBufferAllocParams.nWidth, 176u);
        EXPECT_EQ(p->t2DBufferAllocParams.nHeight, 144u);
        EXPECT_EQ(p->b2DBufferAllocParamsSet, 0u);
        EXPECT_EQ(p->bCodecConfigPending, 1u);
        EXPECT_NE(p->pCodecConfigData, nullptr);
        EXPECT_NE(p->hEngine, nullptr);
        EXPECT_NE(p->tVideoCompRMParmas.hClientRMHandle, nullptr);
        EXPECT_EQ(p->tVideoCompRMParmas.eCodecType, MPEG4ENC);
        // The component's own parameter and configuration entries.
        EXPECT_EQ(reinterpret_cast<void*>(e.c()->SetParameter), reinterpret_cast<void*>(OMX_MPEG4VE_SetParameter));
        EXPECT_EQ(reinterpret_cast<void*>(e.c()->GetConfig), reinterpret_cast<void*>(OMX_MPEG4VE_GetConfig));
        EXPECT_EQ(reinterpret_cast<void*>(e.c()->ComponentDeInit), reinterpret_cast<void*>(OMX_MPEG4VE_ComponentDeInit));
        const std::string out = console();
        EXPECT_TRUE(contains(out, "[Instance 0]:SetMPEG4AlgDefaultCreationParams ")) << out;
        EXPECT_TRUE(contains(out, "[Instance 0]:SetMPEG4AlgDefaultDynamicParams ")) << out;
        ASSERT_EQ(e.close(), OMX_ErrorNone);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
        // The console is read again because the earlier copy was taken before the free and could
        // not show what freeing printed.
        EXPECT_FALSE(contains(console(), "Memory leak detected"));
    });
}

// Both codec records after creation, word by word; every word no row names
// is 0.
TEST_F(MPEG4VEnc, CodecRecordDefaultsByWord) {
    run([&] {
        Comp e;
        ASSERT_EQ(e.open(), OMX_ErrorNone) << console();
        // One expected word: its index in 32-bit units from the start of the record, and its value
        // as a signed number, so that -1 can be written as such.
        struct Word {
            unsigned nIndex;
            int32_t nValue;
        };
        // Copies the record into words, compares the listed ones and marks them, then requires 0
        // in each unmarked word. A default that turns up in an unlisted field thus fails too.
        // Indexes are not range-checked, so every row's must be below nWords.
        auto check = [](const void* rec, unsigned nWords, const std::vector<Word>& words, const char* name) {
            std::vector<int32_t> w(nWords);
            memcpy(w.data(), rec, nWords * 4);
            std::vector<bool> seen(nWords);
            for (const Word& x : words) {
                EXPECT_EQ(w[x.nIndex], x.nValue) << name << " word " << x.nIndex;
                seen[x.nIndex] = true;
            }
            for (unsigned k = 0; k < nWords; ++k) {
                if (!seen[k]) { EXPECT_EQ(w[k], 0) << name << " unnamed word " << k; }
            }
        };
        // Generic creation words 0-20, then the 42 extension words from 21.
        const std::vector<Word> kStatic = {{0, 252},
                                           {1, 3},
                                           {2, 2},
                                           {3, 144},
                                           {4, 176},
                                           {5, 1},
                                           {7, -1},
                                           {9, 9},
                                           {11, 1},
                                           {12, 3},
                                           {13, 5},
                                           {14, 3},
                                           {15, 3},
                                           {16, 1},
                                           {17, 1},
                                           {18, -1},
                                           {19, -1},
                                           {20, -1},
                                           // rate control
                                           {22, 1},
                                           {23, 5},
                                           {24, 5},
                                           {25, 5},
                                           {26, 31},
                                           {27, 1},
                                           // inter coding
                                           {33, 144},
                                           {34, 32},
                                           {35, 1},
                                           {36, 200},
                                           {37, 1},
                                           {38, 1},
                                           {39, 1},
                                           // slice coding: none, its flags 1, 0, 1
                                           {43, 1},
                                           {45, 1},
                                           // intra coding and macroblock data all 0, then the
                                           // short header 0 and the tail
                                           {54, 30},
                                           {55, 1},
                                           {56, 1},
                                           {57, 1},
                                           {58, 1},
                                           {60, -1}};
        // 63 words are 21 generic plus 42 extension words, and word 0 holds the same size in
        // bytes: 63 * 4 = 252. Adding a field means changing this count, word 0 and the index of
        // each later row.
        check(&e.p()->tVedEncStaticParams, 63, kStatic, "static");
        // Generic dynamic words 0-21, then 25 extension words from 22.
        const std::vector<Word> kDyn = {
            {0, 188}, {1, 144},  {2, 176}, {3, 30000}, {4, 30000}, {5, 128000}, {6, 30}, {7, 1},  {8, 176}, {9, -1},
            {11, 1},  {12, 1},   {13, 1},  {14, 1},    {21, -1},   {23, 1},     {24, 5}, {25, 5}, {26, 5},  {27, 31},
            {28, 1},  {34, 144}, {35, 32}, {36, 1},    {37, 200},  {38, 1},     {39, 1}, {40, 1}, {46, 1}};
        // 22 generic plus 25 extension words make 47, and word 0 is 47 * 4 = 188. With one more
        // generic word than the static record, the rate control and inter coding rows sit one
        // index higher: static words 22-27 and 33-39 are dynamic words 23-28 and 34-40.
        check(&e.p()->tVedEncDynParams, 47, kDyn, "dynamic");
        ASSERT_EQ(e.close(), OMX_ErrorNone);
    });
}

// No extension names of its own: the base answers every name, however
// well the H.264 encoder knows it.
TEST_F(MPEG4VEnc, ExtensionNamesAreTheBasesNotImplemented) {
    run([&] {
        Comp e;
        ASSERT_EQ(e.open(), OMX_ErrorNone) << console();
        // Two full extension names and one arbitrary string must all get the same answer.
        for (const char* name : {"OMX_VK_IndexParamVideoEncoderPreset", "OMX_VK_IndexConfigVideoPixelInfo", "x"}) {
            OMX_INDEXTYPE got = OMX_IndexMax;
            EXPECT_EQ(e.c()->GetExtensionIndex(e.h, const_cast<char*>(name), &got), OMX_ErrorNotImplemented) << name;
        }
        ASSERT_EQ(e.close(), OMX_ErrorNone);
    });
}

// Each encoder kind numbers its own live instances.
TEST_F(MPEG4VEnc, InstanceNumbersApartFromTheH264Encoders) {
    run([&] {
        // The H.264 encoder opens first and stays open to the end. With a shared counter, a would
        // get 1 instead of 0; b gets 1 because a is still live.
        Comp h264, a, b;
        ASSERT_EQ(h264.open(OMX_H264VE_COMPONENT_NAME), OMX_ErrorNone) << console();
        ASSERT_EQ(a.open(), OMX_ErrorNone) << console();
        EXPECT_EQ(static_cast<OMX_H264VE_PVTTYPE*>(h264.c()->pComponentPrivate)->nInstance, 0);
        EXPECT_EQ(a.p()->nInstance, 0);
        ASSERT_EQ(b.open(), OMX_ErrorNone) << console();
        EXPECT_EQ(b.p()->nInstance, 1);
        ASSERT_EQ(a.close(), OMX_ErrorNone);
        ASSERT_EQ(b.close(), OMX_ErrorNone);
        EXPECT_EQ(_OMX_MPEG4VE_InstanceCount(), 0);
        // Closing both MPEG-4 encoders must leave the H.264 count alone, and that encoder is still
        // open here.
        EXPECT_EQ(_OMX_H264VE_InstanceCount(), 1);
        ASSERT_EQ(h264.close(), OMX_ErrorNone);
    });
}

// A creation that fails after the base made its records and thread still
// frees everything (the engine's allocation is refused), and the next one
// succeeds with instance 0.
TEST_F(MPEG4VEnc, CreationWithoutEngineLeavesNothing) {
    run([&] {
        const OMX_U32 blocks = VKMM_OSAL_GetMemCounter();
        Comp e;
        // Armed just before open(), so the refusal falls on an allocation made during the
        // creation; the engine message checked below shows which step it hit.
        _Memory_failNextAllocs(1);
        EXPECT_EQ(e.open(), OMX_ErrorInsufficientResources);
        // Clears any refusal not used up, so that it cannot hit the second creation.
        _Memory_failNextAllocs(0);
        const std::string out = console();
        EXPECT_TRUE(contains(out, "Engine creation: Could not open engine")) << out;
        EXPECT_TRUE(contains(out, " MPEG4VE Comp Initialization Failed...! ")) << out;
        // There is no close() before this comparison: the failed creation has to give back its
        // blocks by itself.
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
        EXPECT_EQ(_OMX_MPEG4VE_InstanceCount(), 0);
        Comp f;
        ASSERT_EQ(f.open(), OMX_ErrorNone) << console();
        // Number 0 again shows that the failed attempt did not keep its instance number.
        EXPECT_EQ(f.p()->nInstance, 0);
        ASSERT_EQ(f.close(), OMX_ErrorNone);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
    });
}

}  // namespace
