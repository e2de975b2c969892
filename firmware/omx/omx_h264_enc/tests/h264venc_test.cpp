// The H.264 encoder component on a simulated AppM3 with the real OpenMAX
// base, resource manager and codec engine: creation and its defaults (ports
// and every codec-record field by offset), the vendor extension names,
// instance numbers, creation failures that leave nothing, the two
// extended-error reports, the address views and the codec control's checks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "baseimage_frwkconfig.h"
#include "ce_runtime.h"
#include "fw_test.h"
#include "omx_h264venc.h"
#include "resource_manager.h"
#include "viddec_reset.h"
#include "vkmm_osal.h"

// Creates encoder components through the OpenMAX entry points on a simulated board and checks what
// creation, refusal and freeing leave behind. A test body passed to run() executes on the board
// once tracing, the resource manager and the framework are up, and there Enc opens a component and
// gives access to its private record. Several tests take the heap block count before an encoder
// exists and expect the same count afterwards, so whatever they open must be closed first. Trace
// texts serve as evidence too: console() flushes and returns them, and in_order() and count_of()
// search them.
extern "C" OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE*, OMX_STRING, OMX_PTR, OMX_CALLBACKTYPE*);
extern "C" OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE);

namespace {

// Both callbacks accept and drop what they are told: these tests read the component's records and
// return codes, never its events.
OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) { return OMX_ErrorNone; }
OMX_ERRORTYPE on_buffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }

// Enc has no destructor that frees the handle. A test must call close() after a successful open(),
// or the live encoder shifts the instance numbers and block counts checked later. c() and p()
// dereference h, so they may be used only between those two calls.
struct Enc {
    OMX_HANDLETYPE h = nullptr;
    OMX_ERRORTYPE open() {
        OMX_CALLBACKTYPE cb = {on_event, on_buffer, on_buffer};
        return OMX_GetHandle(&h, const_cast<char*>(OMX_H264VE_COMPONENT_NAME), nullptr, &cb);
    }
    OMX_ERRORTYPE close() {
        OMX_ERRORTYPE e = OMX_FreeHandle(h);
        // The handle is dropped even when the free fails; the returned code is what tells the
        // caller.
        h = nullptr;
        return e;
    }
    OMX_COMPONENTTYPE* c() { return static_cast<OMX_COMPONENTTYPE*>(h); }
    OMX_H264VE_PVTTYPE* p() { return static_cast<OMX_H264VE_PVTTYPE*>(c()->pComponentPrivate); }
    // Reads a port's definition the way a client would. Size, version and port index must be
    // filled in before the call; 0x101 is version 1.1, with the major number in the lowest byte.
    // The check is EXPECT because a fatal assertion cannot be used in a function that returns a
    // value, so after a failure the caller still gets the record, zero wherever nothing was
    // written.
    OMX_PARAM_PORTDEFINITIONTYPE def(OMX_U32 port) {
        OMX_PARAM_PORTDEFINITIONTYPE d;
        memset(&d, 0, sizeof d);
        d.nSize = sizeof d;
        d.nVersion.nVersion = 0x101;
        d.nPortIndex = port;
        EXPECT_EQ(c()->GetParameter(h, OMX_IndexParamPortDefinition, &d), OMX_ErrorNone);
        return d;
    }
};

bool contains(const std::string& t, const std::string& n) { return t.find(n) != std::string::npos; }

// The texts in order, each after the one before.
bool in_order(const std::string& t, const std::vector<std::string>& texts, size_t from = 0) {
    for (const std::string& s : texts) {
        size_t at = t.find(s, from);
        if (at == std::string::npos) return false;
        // The search resumes behind the match, so a text listed twice must also occur twice, and
        // one that appears only before its predecessor does not count.
        from = at + s.size();
    }
    return true;
}

// Steps one character past each hit, so overlapping hits count as well: "aa" occurs twice in
// "aaa".
size_t count_of(const std::string& t, const std::string& n) {
    size_t c = 0;
    for (size_t at = t.find(n); at != std::string::npos; at = t.find(n, at + 1)) ++c;
    return c;
}

class H264VEnc : public ::testing::Test {
protected:
    void SetUp() override { viddec_reset_framework(); }
    // Runs fn on the board after the common start-up. A fatal assertion inside the lambda leaves
    // only that lambda, so if RM_Init fails, fn is never called. If the board run itself fails,
    // the reason and the console text are attached to the failure.
    void run(const std::function<void()>& fn) {
        ASSERT_TRUE(board.run([&] {
            *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) =
                4;
            // The VIDENC group is not named here, and the first test expects its bit to be set
            // after creation. Adding it here would make that check pass without the component
            // doing anything.
            VKMM_OSAL_SetTraceGroup(VKMM_OSAL_TRACEGRP_OMX | VKMM_OSAL_TRACEGRP_SYSTEM);
            ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
            BaseImage_MvxhdFrameworkInit();
            fn();
        })) << board.status().reason << "\n"
            << board.console();
    }
    // Flushes on the board first, so that text still held in its buffer is part of the returned
    // copy. Tests call it from inside run(); the failure message in run() is built outside the
    // board and reads the console directly.
    std::string console() {
        Kbx_SystemFlush();
        return board.console();
    }
    // The framework builds a new fixture object for every test, so no board state carries over
    // from one test to the next.
    fwtest::Board board;
};

// ---- creation ---------------------------------------------------------------------------

TEST_F(H264VEnc, DefaultPortsThroughTheParameterInterfaceAndCleanFree) {
    run([&] {
        // The baseline is taken after run() has initialised the framework, so the blocks that
        // start-up keeps are in both counts and do not look like a leak.
        const OMX_U32 blocks = VKMM_OSAL_GetMemCounter();
        Enc e;
        ASSERT_EQ(e.open(), OMX_ErrorNone) << console();
        OMX_PARAM_PORTDEFINITIONTYPE in = e.def(0), out = e.def(1);
        EXPECT_EQ(in.format.video.nFrameWidth, 176u);
        EXPECT_EQ(in.format.video.nFrameHeight, 144u);
        EXPECT_EQ(in.format.video.nStride, 4096);
        // One 4:2:0 picture: 176 * 144 = 25344 luma bytes plus half as many chroma bytes, 12672,
        // gives 38016.
        EXPECT_EQ(in.nBufferSize, 38016u);
        EXPECT_EQ(in.format.video.eColorFormat, 39);
        // The frame rate is in 16.16 fixed point: 0xF0000 / 65536 = 15 frames per second. The
        // codec record holds the same rate as 15000, in thousandths.
        EXPECT_EQ(in.format.video.xFramerate, 0xF0000u);
        EXPECT_EQ(in.format.video.nBitrate, 64000u);
        EXPECT_EQ(in.nBufferAlignment, 32u);
        EXPECT_EQ(out.format.video.eCompressionFormat, OMX_VIDEO_CodingAVC);
        // The output buffer has one byte per luma pixel, 176 * 144 = 25344.
        EXPECT_EQ(out.nBufferSize, 25344u);
        for (auto& x : {in, out}) {
            EXPECT_EQ(x.nBufferCountActual, 1u);
            EXPECT_EQ(x.nBufferCountMin, 1u);
        }
        OMX_H264VE_PVTTYPE* p = e.p();
        OMX_BASE_PortProperties* pIn = p->tBase.tDerToBase.pPortProperties[0];
        OMX_BASE_PortProperties* pOut = p->tBase.tDerToBase.pPortProperties[1];
        EXPECT_EQ(pIn->eMemoryType, OMX_BASE_MEMORY_2D);
        // A tiled input buffer is described as two planes. The second has half the lines, 144 / 2
        // = 72, and 16-bit elements, as suits chroma stored in pairs.
        EXPECT_EQ(pIn->nNumBufParams, 2u);
        EXPECT_EQ(pIn->pBufParams[0].nWidth, 176u);
        EXPECT_EQ(pIn->pBufParams[1].nHeight, 72u);
        EXPECT_EQ(pIn->pBufParams[1].eElementType, OMX_BASE_ELEMENT_16BIT);
        EXPECT_EQ(pOut->eMemoryType, OMX_BASE_MEMORY_1D);
        EXPECT_EQ(p->tBase.tDerToBase.bNotifyAnyPort, 0u);
        EXPECT_STREQ(p->tBase.tDerToBase.cTaskName, "VideoEncoder");
        EXPECT_EQ(p->tBase.tDerToBase.nStackSize, 102400u);
        EXPECT_EQ(p->tBase.tDerToBase.nPriority, 15u);
        EXPECT_EQ(p->t2DBufferAllocParams.nWidth, 176u);
        EXPECT_EQ(p->t2DBufferAllocParams.nHeight, 144u);
        EXPECT_EQ(p->bCodecConfigPending, 1u);
        EXPECT_EQ(p->bFieldOrderFlag, 1u);
        EXPECT_EQ(p->bEndOfSequenceNal, 1u);
        EXPECT_NE(p->hEngine, nullptr);
        EXPECT_NE(p->tVideoCompRMParmas.hClientRMHandle, nullptr);
        EXPECT_EQ(p->tVideoCompRMParmas.eCodecType, H264ENC);
        EXPECT_TRUE(VKMM_OSAL_GetTraceGroup() & VKMM_OSAL_TRACEGRP_VIDENC);
        ASSERT_EQ(e.close(), OMX_ErrorNone);
        // Equal counts show that closing gave back every block creation took; the console check
        // below adds the leak message as a second witness.
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
        EXPECT_FALSE(contains(console(), "Memory leak detected"));
    });
}

// Every field of both codec records after creation, by byte offset.
TEST_F(H264VEnc, CodecRecordDefaultsByOffset) {
    run([&] {
        Enc e;
        ASSERT_EQ(e.open(), OMX_ErrorNone) << console();
        // One expected value: where it starts in the record, how many bytes it takes (1, 2 or 4)
        // and its number. Negative numbers are allowed for any width because check() cuts them to
        // size.
        struct Field {
            unsigned nOffset, nWidth;
            int32_t nValue;
        };
        // Compares a record with its table and marks the bytes the rows cover. The bytes left over
        // must be zero, padding and reserved words included, so a field that gains a nonzero
        // default fails until it has a row. Offsets are used instead of member names so that a
        // shifted layout is caught as well.
        auto check = [](const void* rec, unsigned nSize, const std::vector<Field>& fields, const char* name) {
            std::vector<bool> seen(nSize);
            const auto* b = static_cast<const uint8_t*>(rec);
            for (const Field& f : fields) {
                int32_t v = 0;
                if (f.nWidth == 1) v = b[f.nOffset];
                // Put together low byte first, as the record lies in memory: bytes E0 21 give
                // 0x21E0.
                if (f.nWidth == 2) v = uint16_t(b[f.nOffset] | b[f.nOffset + 1] << 8);
                if (f.nWidth == 4) memcpy(&v, b + f.nOffset, 4);
                int32_t want = f.nValue;
                // One- and two-byte values are read without sign, so the expected number is masked
                // the same way: -1 in a one-byte row becomes 255 instead of never matching.
                if (f.nWidth == 1) want &= 0xFF;
                if (f.nWidth == 2) want &= 0xFFFF;
                EXPECT_EQ(v, want) << name << " offset " << f.nOffset;
                for (unsigned k = 0; k < f.nWidth; ++k) seen[f.nOffset + k] = true;
            }
            // Every byte no row names is 0.
            for (unsigned k = 0; k < nSize; ++k)
                if (!seen[k]) { EXPECT_EQ(b[k], 0) << name << " unnamed byte " << k; }
        };
        // The first row is the record's own size, 268, the same number passed to check(). The last
        // row ends at byte 243, so bytes 244 to 267 must all be zero.
        const std::vector<Field> kStatic = {
            {0, 4, 268}, {4, 4, 3}, {8, 4, 5}, {12, 4, 144}, {16, 4, 176}, {20, 4, 1}, {24, 4, 1}, {28, 4, -1},
            {36, 4, 9}, {44, 4, 1}, {48, 4, 66}, {52, 4, 10}, {56, 4, 3}, {60, 4, 3}, {64, 4, 1}, {68, 4, 1},
            {72, 4, -1}, {76, 4, -1}, {80, 4, -1},
            // rate control
            {84, 1, 1}, {87, 1, 28}, {88, 1, 36}, {89, 1, 10}, {90, 1, 28}, {91, 1, 40}, {92, 1, 10}, {93, 1, 4},
            {94, 1, 44}, {95, 1, 10}, {100, 4, 64000}, {104, 4, 64000}, {112, 1, 1}, {113, 1, 1},
            // inter coding
            {130, 2, 144}, {132, 2, 32}, {134, 2, 144}, {136, 2, 16}, {138, 1, 1}, {139, 1, 1},
            // intra coding
            {144, 2, 255}, {148, 1, 15}, {149, 1, 15}, {150, 1, 1},
            // NAL-unit control
            {156, 2, 1}, {158, 2, 0x21E0}, {160, 2, 0x21A0}, {162, 2, 2}, {164, 2, 2}, {166, 2, 0x0C00},
            // FMO, VUI, stereo, frame packing
            {183, 1, 1}, {184, 1, 4}, {200, 1, 2}, {204, 4, 1000}, {209, 1, 1}, {212, 1, 3},
            // the H.264 tail
            {218, 1, 3}, {219, 1, 1}, {222, 1, 2}, {223, 1, 12}, {228, 4, 1}, {236, 4, 0x7FFFFFFF}, {240, 4, 1}};
        check(&e.p()->tVedEncStaticParams, 268, kStatic, "static");
        // The callback pair is checked apart; their words are skipped here.
        H264ENC_DynParams d = e.p()->tVedEncDynParams;
        EXPECT_EQ(reinterpret_cast<void*>(d.videnc2DynamicParams.getBufferCallback),
                  reinterpret_cast<void*>(_OMX_H264VE_DataSyncGetBuffer));
        EXPECT_EQ(d.videnc2DynamicParams.getBufferArg, e.h);
        // Only the local copy is cleared, so the two pointers pass the rule that unnamed bytes are
        // zero while the component's own record keeps its callback.
        d.videnc2DynamicParams.getBufferCallback = nullptr;
        d.videnc2DynamicParams.getBufferArg = nullptr;
        // The rate-control and inter-coding rows repeat the static table 4 bytes further on:
        // offset 87 there is 91 here, and 130 there is 134 here. The static values at 84 and 100
        // have no row at 88 and 104, so those bytes must be zero in this record.
        const std::vector<Field> kDyn = {
            {0, 4, 188}, {4, 4, 144}, {8, 4, 176}, {12, 4, 15000}, {16, 4, 15000}, {20, 4, 64000}, {24, 4, 15},
            {28, 4, 1}, {32, 4, 176}, {36, 4, -1}, {40, 4, 1}, {44, 4, 2}, {48, 4, 1}, {52, 4, 1}, {56, 4, 1},
            {84, 4, -1},
            // rate control as created, preset and initial fill 0
            {91, 1, 28}, {92, 1, 36}, {93, 1, 10}, {94, 1, 28}, {95, 1, 40}, {96, 1, 10}, {97, 1, 4}, {98, 1, 44},
            {99, 1, 10}, {108, 4, 64000}, {116, 1, 1}, {117, 1, 1},
            // inter coding as created
            {134, 2, 144}, {136, 2, 32}, {138, 2, 144}, {140, 2, 16}, {142, 1, 1}, {143, 1, 1}};
        check(&d, 188, kDyn, "dynamic");
        ASSERT_EQ(e.close(), OMX_ErrorNone);
    });
}

TEST_F(H264VEnc, ExtensionNamesAndTheirRefusals) {
    run([&] {
        Enc e;
        ASSERT_EQ(e.open(), OMX_ErrorNone) << console();
        // The numbers do not follow the order of the names: the 2010 stereo entry is 0x7F000014
        // and the 2004 entry 0x7F000013, while the 2D allocation entry lies apart at 0x7F000057.
        // Clients may hold these numbers, so each pair is pinned separately.
        const std::pair<const char*, OMX_U32> kNames[] = {
            {"OMX_VK_IndexParamVideoDataSyncMode", 0x7F000005},
            {"OMX_VK_IndexParamVideoNALUsettings", 0x7F000006},
            {"OMX_VK_IndexParamVideoMEBlockSize", 0x7F000007},
            {"OMX_VK_IndexParamVideoIntraPredictionSettings", 0x7F000008},
            {"OMX_VK_IndexParamVideoEncoderPreset", 0x7F000009},
            {"OMX_VK_IndexParamVideoFrameDataContentSettings", 0x7F00000A},
            {"OMX_VK_IndexParamVideoTransformBlockSize", 0x7F00000B},
            {"OMX_VK_IndexParamVideoVUIsettings", 0x7F00000C},
            {"OMX_VK_IndexParamVideoAdvancedFMO", 0x7F00000D},
            {"OMX_VK_IndexConfigVideoPixelInfo", 0x7F00000E},
            {"OMX_VK_IndexConfigVideoMESearchRange", 0x7F00000F},
            {"OMX_VK_IndexConfigVideoQPSettings", 0x7F000010},
            {"OMX_VK_IndexConfigSliceSettings", 0x7F000011},
            {"OMX_VK_IndexParam2DBufferAllocDimension", 0x7F000057},
            {"OMX_VK_IndexParamStereoFramePacking2010Settings", 0x7F000014},
            {"OMX_VK_IndexParamStereoInfo2004Settings", 0x7F000013},
            {"OMX_VK_IndexParamAVCInterlaceSettings", 0x7F000012},
        };
        for (auto& [name, index] : kNames) {
            // Starts from a value that is not in the table, so a call that reports success without
            // writing the index fails the comparison.
            OMX_INDEXTYPE got = OMX_IndexMax;
            EXPECT_EQ(e.c()->GetExtensionIndex(e.h, const_cast<char*>(name), &got), OMX_ErrorNone) << name;
            EXPECT_EQ((OMX_U32)got, index) << name;
        }
        OMX_INDEXTYPE got = OMX_IndexMax;
        // A name of the same pattern that the component does not offer is an unsupported index,
        // not a bad parameter.
        EXPECT_EQ(e.c()->GetExtensionIndex(e.h, const_cast<char*>("OMX_VK_IndexParamAVCHRDBufferSizeSetting"), &got),
                  OMX_ErrorUnsupportedIndex);
        // Names are matched by case: this is a supported name in small letters, and it is refused.
        EXPECT_EQ(e.c()->GetExtensionIndex(e.h, const_cast<char*>("omx_vk_indexconfigvideopixelinfo"), &got),
                  OMX_ErrorUnsupportedIndex);
        // 128 characters need 129 bytes with the terminator, more than the 128 bytes OpenMAX
        // allows for a name. The answer is a bad parameter and not an unsupported index, which
        // keeps an overlong name apart from an unknown one.
        std::string longName(128, 'A');
        EXPECT_EQ(e.c()->GetExtensionIndex(e.h, longName.data(), &got), OMX_ErrorBadParameter);
        EXPECT_EQ(e.c()->GetExtensionIndex(e.h, nullptr, &got), OMX_ErrorBadParameter);
        EXPECT_EQ(e.c()->GetExtensionIndex(e.h, const_cast<char*>("OMX_VK_IndexConfigVideoPixelInfo"), nullptr),
                  OMX_ErrorBadParameter);
        // The state is written straight into the private record, since no command is needed to
        // test the check. The name asked for is a supported one, so only the state can cause the
        // refusal.
        e.p()->tBase.tCurState = OMX_StateInvalid;
        EXPECT_EQ(e.c()->GetExtensionIndex(e.h, const_cast<char*>("OMX_VK_IndexConfigVideoPixelInfo"), &got),
                  OMX_ErrorInvalidState);
        // Puts the real state back before close(), so that the component is freed from Loaded.
        e.p()->tBase.tCurState = OMX_StateLoaded;
        ASSERT_EQ(e.close(), OMX_ErrorNone);
    });
}

// Two encoders alive together get 0 and 1. Once both are closed the count is 0 again and the next
// encoder starts over at 0, so the number is not a running total of creations.
TEST_F(H264VEnc, InstanceNumbersCountLiveEncoders) {
    run([&] {
        Enc a, b, c;
        ASSERT_EQ(a.open(), OMX_ErrorNone) << console();
        ASSERT_EQ(b.open(), OMX_ErrorNone) << console();
        EXPECT_EQ(a.p()->nInstance, 0);
        EXPECT_EQ(b.p()->nInstance, 1);
        ASSERT_EQ(a.close(), OMX_ErrorNone);
        ASSERT_EQ(b.close(), OMX_ErrorNone);
        EXPECT_EQ(_OMX_H264VE_InstanceCount(), 0);
        ASSERT_EQ(c.open(), OMX_ErrorNone);
        EXPECT_EQ(c.p()->nInstance, 0);
        ASSERT_EQ(c.close(), OMX_ErrorNone);
    });
}

// A creation that fails after the base made its records and thread still
// frees everything: the block count is back, the next creation succeeds.
// The engine cannot be opened: its object's allocation is refused.
TEST_F(H264VEnc, CreationWithoutEngineLeavesNothing) {
    run([&] {
        const OMX_U32 blocks = VKMM_OSAL_GetMemCounter();
        Enc e;
        // Armed before open(), yet the expected message comes from the engine step. The test
        // therefore depends on the base's earlier allocations not using up this one refusal.
        _Memory_failNextAllocs(1);
        EXPECT_EQ(e.open(), OMX_ErrorInsufficientResources);
        // Disarms the hook, so a refusal that was not used cannot hit the second creation below.
        _Memory_failNextAllocs(0);
        EXPECT_TRUE(contains(console(), "Engine creation: Could not open engine"));
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
        EXPECT_EQ(_OMX_H264VE_InstanceCount(), 0);
        // e holds no component after the refused open() and must not be closed, so the second
        // attempt uses an object of its own.
        Enc f;
        ASSERT_EQ(f.open(), OMX_ErrorNone) << console();
        EXPECT_EQ(f.p()->nInstance, 0);
        ASSERT_EQ(f.close(), OMX_ErrorNone);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
    });
}

TEST_F(H264VEnc, FullResourceManagerRefusesCreationAndLeavesNothing) {
    run([&] {
        const OMX_U32 blocks = VKMM_OSAL_GetMemCounter();
        std::vector<RM_ClientHandle*> clients;
        // Each client is registered with the address of its own element. The vector gets its full
        // size up front, so these addresses stay put and differ from one another.
        std::vector<int> keys(64);
        // Registers clients until the manager refuses one; the limit is found by trying instead of
        // being written down here.
        for (int i = 0; i < 64; ++i) {
            RM_ClientParams cp = {24, 0, &keys[i], 0, 0, 0};
            RM_ClientHandle* h = nullptr;
            if (RM_RegisterClient(&cp, &h) != RM_STATUS_SUCCESS) break;
            clients.push_back(h);
        }
        // If all 64 were accepted the manager was never full, and the refusal tested below would
        // prove nothing.
        ASSERT_LT(clients.size(), 64u);
        // A second baseline, because the registered clients may hold blocks themselves. The
        // refused creation is measured against this one, and the end of the test against the
        // first.
        const OMX_U32 blocksFull = VKMM_OSAL_GetMemCounter();
        Enc e;
        EXPECT_EQ(e.open(), OMX_ErrorInsufficientResources);
        EXPECT_TRUE(contains(console(), "Error During Registration with RM"));
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocksFull);
        // Gives the places back, so the creation that follows shows that the refused one did not
        // keep a place either.
        for (auto* c : clients) RM_DeRegisterClient(c);
        Enc f;
        ASSERT_EQ(f.open(), OMX_ErrorNone) << console();
        ASSERT_EQ(f.close(), OMX_ErrorNone);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
    });
}

// ---- the extended-error reports ------------------------------------------------------------

TEST_F(H264VEnc, H264ExtendedErrorReportTable) {
    // traces lists texts that must appear in this order but need not be complete, whereas nTraces
    // is the exact number of lines. Together they catch extra lines without spelling out all 32 of
    // the last case.
    struct Case {
        OMX_U32 nWord;
        OMX_ERRORTYPE eCode;
        std::vector<std::string> traces;
        size_t nTraces;
    };
    // In 0x8001, bits 15 and 0 give a line each and the closing "NoError" line makes three. One
    // bit can give two lines, as bit 6 does with its "_or_" line, while bits 8 and 9 (0x300) add
    // none. Bit 10 (0x400) changes the result to insufficient resources and leaves out the closing
    // line, also when every bit is set.
    const std::vector<Case> kCases = {
        {0, OMX_ErrorUndefined, {"NoError specific to h264"}, 1},
        {0x400, OMX_ErrorInsufficientResources, {"Due to Insufficient Data"}, 1},
        {0x8001,
         OMX_ErrorUndefined,
         {"Undefined From Codec", "Due to Level Incompliant Param Setting", "NoError specific to h264"},
         3},
        {1u << 6,
         OMX_ErrorUndefined,
         {"Due to Profile Incompliant Entropy Coding Setting", "_or_ Due to violation of slice size",
          "NoError specific to h264"},
         3},
        {1u << 27,
         OMX_ErrorUndefined,
         {"Due to Unsupported FMOCoding Params", "DATASYNC::No of NALs in 1Kb", "NoError specific to h264"},
         3},
        {0x300, OMX_ErrorUndefined, {"NoError specific to h264"}, 1},
        {0xFFFFFFFFu,
         OMX_ErrorInsufficientResources,
         {"Undefined From Codec", "Due to Level Incompliant Param Setting", "Max bits for one Unit (1 sec) Voilation",
          "MVXHD Device is not proper state to use", "Due to Unsupported H264ENCDYNAMIC Params",
          "Due to UnSupported Parameter", "Due to Corrupted Data", "Due to Insufficient Data"},
         32},
    };
    run([&] {
        for (const Case& c : kCases) {
            // The console only grows, so its length before the call marks where this case's own
            // lines begin.
            const size_t from = console().size();
            EXPECT_EQ(_OMX_H264VE_ReportExtendedError(c.nWord, 3, VKMM_OSAL_TRACEGRP_OMX), c.eCode) << c.nWord;
            const std::string t = console().substr(from);
            EXPECT_TRUE(in_order(t, c.traces)) << std::hex << c.nWord << "\n" << t;
            EXPECT_EQ(count_of(t, "[Instance 3]:"), c.nTraces) << std::hex << c.nWord << "\n" << t;
        }
        const size_t from = console().size();
        _OMX_H264VE_ReportExtendedError(0xFFFFFFFFu, 3, VKMM_OSAL_TRACEGRP_OMX);
        const std::string t = console().substr(from);
        const std::string last = "[Instance 3]:Due to Insufficient Data";
        // Bit 10 is not the highest bit, but its line must come last. The search starts one
        // character into that line, past its own opening bracket, so a hit means a later line. If
        // the line is missing altogether, npos + 1 wraps to 0, the search finds an earlier prefix
        // and the check still fails.
        EXPECT_EQ(t.find("[Instance 3]:", t.find(last) + 1), std::string::npos) << t;
    });
}

TEST_F(H264VEnc, Mpeg4ExtendedErrorReport) {
    run([&] {
        size_t from = console().size();
        // Bit 15 alone gives undefined, as the last call shows; with bit 0 added the result is an
        // unsupported setting, though both texts are traced.
        EXPECT_EQ(_OMX_MPEG4VE_ReportExtendedError(0x8001, 0, VKMM_OSAL_TRACEGRP_OMX, OMX_ErrorNone),
                  OMX_ErrorUnsupportedSetting);
        std::string t = console().substr(from);
        EXPECT_TRUE(in_order(t, {"Undefined From Codec", "Due to Level Incompliant Param Setting"})) << t;
        from = console().size();
        // The word that means insufficient data in the H.264 report has no effect here: nothing is
        // traced and the code passed in as the last argument comes back.
        EXPECT_EQ(_OMX_MPEG4VE_ReportExtendedError(0x400, 0, VKMM_OSAL_TRACEGRP_OMX, OMX_ErrorNone), OMX_ErrorNone);
        EXPECT_EQ(count_of(console().substr(from), "[Instance 0]:"), 0u);
        EXPECT_EQ(_OMX_MPEG4VE_ReportExtendedError(0x8000, 0, VKMM_OSAL_TRACEGRP_OMX, OMX_ErrorNone),
                  OMX_ErrorUndefined);
    });
}

// ---- helpers of the data path and the control routine ----------------------------------------------

TEST_F(H264VEnc, AddressViewsAndControlChecks) {
    // The four views are 128 MB each, from 0x60000000 up to 0x7FFFFFFF. The rows take edges from
    // both ends: 0x67FFFFFF still belongs to view 1, and the addresses just below and just above
    // the whole range give -1.
    const std::pair<OMX_U32, OMX_S32> kViews[] = {{0x60000000, 1}, {0x67FFFFFF, 1}, {0x68000010, 2},
                                                 {0x70000000, 3}, {0x78000000, 4}, {0x7FFFFFFF, 4},
                                                 {0x80000000, -1}, {0x5FFFFFFF, -1}, {0, -1}};
    for (auto& [addr, kind] : kViews) EXPECT_EQ(_OMX_H264VE_GetParqetContainer(addr), kind) << std::hex << addr;
    run([&] {
        Enc e;
        ASSERT_EQ(e.open(), OMX_ErrorNone) << console();
        OMX_H264VE_PVTTYPE* p = e.p();
        // 77 is a marker: as long as it is still there, a refused call has not written a codec
        // result.
        OMX_S32 ret = 77;
        // The first argument is null in all three calls, and the third gets a different error. The
        // bad parameter here thus comes from the missing result pointer, and in the next call from
        // the missing dynamic record.
        EXPECT_EQ(_OMX_H264VE_CodecControl(nullptr, MFI_GETSTATUS, &p->tVedEncDynParams, &p->tVedEncStatus, e.h,
                                           nullptr),
                  OMX_ErrorBadParameter);
        EXPECT_EQ(_OMX_H264VE_CodecControl(nullptr, MFI_GETSTATUS, nullptr, &p->tVedEncStatus, e.h, &ret),
                  OMX_ErrorBadParameter);
        EXPECT_EQ(ret, 77);
        // No resource handles in Loaded: refused before the codec is called.
        EXPECT_EQ(_OMX_H264VE_CodecControl(nullptr, MFI_GETSTATUS, &p->tVedEncDynParams, &p->tVedEncStatus, e.h,
                                           &ret),
                  OMX_ErrorInsufficientResources);
        EXPECT_EQ(ret, 77);
        // Slots: none before Executing; the buffer-descriptor port check.
        OMX_S32 slot = 5;
        EXPECT_EQ(_OMX_H264VE_GetFreeInBufIndex(e.h, &slot), OMX_ErrorNone);
        // Having no free slot is not an error: the call succeeds and reports -1 in place of the 5
        // set before.
        EXPECT_EQ(slot, -1);
        // The ports are 0 and 1, so 2 is the first invalid one. The descriptor call names the port
        // as the fault, while the command check below answers the same number with a bad
        // parameter.
        EXPECT_EQ(_OMX_SetH264BufferDesc(e.h, 2), OMX_ErrorBadPortIndex);
        EXPECT_EQ(OMX_H264VE_CommandNotify(e.h, OMX_CommandFlush, 2, nullptr), OMX_ErrorBadParameter);
        EXPECT_EQ(OMX_H264VE_CommandNotify(e.h, (OMX_COMMANDTYPE)9, 0, nullptr), OMX_ErrorBadParameter);
        ASSERT_EQ(e.close(), OMX_ErrorNone);
    });
}

}  // namespace
