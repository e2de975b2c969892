// The sample component driven as the host drives it: a client with its
// callbacks creates it through its init entry, walks it through the states,
// allocates its buffers (two-dimensional luma/chroma pairs on the input,
// one-dimensional blocks on the output) and streams pictures, marks, end of
// stream and codec-configuration buffers through it, on a simulated AppM3
// where the component runs its own thread.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_memmgr.h"
#include "fw_test.h"
#include "omx_sample.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

// Major 1 in the lowest byte, minor 1, revision 2. Tests that need a bad version overwrite only
// the major byte afterwards.
OMX_VERSIONTYPE v1120() {
    OMX_VERSIONTYPE v;
    v.nVersion = 0x00020101;
    return v;
}

// One callback as it arrived. What the data words mean depends on the event: for a completed
// command they are the command and its parameter, for an error the error code and 0.
struct Event {
    OMX_EVENTTYPE eEvent;
    OMX_U32 nData1;
    OMX_U32 nData2;
    OMX_PTR pEventData;
};

// A buffer as the client got it back, read at the callback.
struct Returned {
    // Identifies the buffer only. Its fields are copied beside it because the client soon hands
    // the same header in again, and fill() and empty() overwrite them.
    OMX_BUFFERHEADERTYPE* pHdr;
    OMX_U32 nFlags;
    OMX_U32 nFilledLen;
    OMX_HANDLETYPE hMarkTarget;
    OMX_PTR pMarkData;
    std::vector<OMX_U8> data;
};

// Plays the host application. It passes itself as the application pointer, so the static callbacks
// find it again, record what came and post the semaphore that wait() sleeps on. It has to outlive
// the component, which calls back into it.
struct Client {
    OMX_COMPONENTTYPE handle{};
    // Counting, so that each callback leaves one post and several arriving between two waits are
    // not lost.
    Thalos_Semaphore sem;
    std::vector<Event> events;
    std::vector<Returned> ebd, fbd;
    std::vector<std::string> order;  // "event <e> <d1>", "ebd", "fbd" as they came
    // Headers in the order go() allocated them, so in[0] and out[0] are the first of each port.
    // Both are empty outside the span from Idle to the return to Loaded.
    std::vector<OMX_BUFFERHEADERTYPE*> in, out;

    Client() { Thalos_SemaphoreConstruct(&sem, 0, Thalos_SemMode_COUNTING); }
    ~Client() { Thalos_SemaphoreDestruct(&sem); }

    OMX_HANDLETYPE h() { return &handle; }
    // Null before create() and after destroy(), so go() needs a created component.
    OMX_SAMPLE_PVTTYPE* pvt() { return static_cast<OMX_SAMPLE_PVTTYPE*>(handle.pComponentPrivate); }

    // Size and version are filled in because the init refuses a handle without them. The callbacks
    // are set straight away, before the first command whose completion they have to report.
    OMX_ERRORTYPE create() {
        handle.nSize = sizeof(OMX_COMPONENTTYPE);
        handle.nVersion = v1120();
        OMX_ERRORTYPE e = OMX_SAMPLE_ComponentInit(h());
        if (e != OMX_ErrorNone) return e;
        OMX_CALLBACKTYPE cb = {OnEvent, OnEmptyDone, OnFillDone};
        return handle.SetCallbacks(h(), &cb, this);
    }
    OMX_ERRORTYPE destroy() { return handle.ComponentDeInit(h()); }

    // An event of that kind among those from index `from` on.
    bool has(OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, size_t from = 0) const {
        for (size_t i = from; i < events.size(); ++i)
            if (events[i].eEvent == e && events[i].nData1 == d1 && events[i].nData2 == d2) return true;
        return false;
    }
    int count(OMX_EVENTTYPE e) const {
        int n = 0;
        for (const auto& ev : events) n += ev.eEvent == e;
        return n;
    }
    // Waits (board time: a guard against hangs) until pred holds.
    bool wait(const std::function<bool()>& pred) {
        // Re-tests pred after each post, so posts left over from earlier callbacks only cost an
        // extra round. The limit of 500 applies to each pend, not to the whole wait, and after a
        // timeout pred gets one last look.
        while (!pred())
            if (!Thalos_SemaphorePend(&sem, 500)) return pred();
        return true;
    }

    // A state change, with the buffers the transition waits for.
    bool go(OMX_STATETYPE eState) {
        // Read before the command is sent, because the component's thread may change the state at
        // any moment afterwards.
        const OMX_STATETYPE cur = pvt()->tBase.tCurState;
        // Only events after this point count. Without it, the second return to Idle would be
        // satisfied by the completion of the first one.
        const size_t from = events.size();
        if (handle.SendCommand(h(), OMX_CommandStateSet, eState, nullptr) != OMX_ErrorNone) return false;
        // The component completes this transition only when each enabled port has its buffers, so
        // they are allocated between the command and the wait. Waiting first would run into the
        // timeout.
        if (cur == OMX_StateLoaded && eState == OMX_StateIdle) {
            for (OMX_U32 p = 0; p < OMX_SAMPLE_NUM_PORTS; ++p) {
                const OMX_PARAM_PORTDEFINITIONTYPE* def = pvt()->tBase.pPortdefs[p];
                for (OMX_U32 k = 0; k < def->nBufferCountActual; ++k) {
                    OMX_BUFFERHEADERTYPE* b = nullptr;
                    if (handle.AllocateBuffer(h(), &b, p, this, def->nBufferSize) != OMX_ErrorNone) return false;
                    (p == OMX_SAMPLE_INPUT_PORT ? in : out).push_back(b);
                }
            }
        }
        // The same in reverse: Loaded is reached once the buffers are freed. The lists are cleared
        // so that no test picks up a freed header.
        if (cur == OMX_StateIdle && eState == OMX_StateLoaded) {
            for (auto* b : in) handle.FreeBuffer(h(), OMX_SAMPLE_INPUT_PORT, b);
            for (auto* b : out) handle.FreeBuffer(h(), OMX_SAMPLE_OUTPUT_PORT, b);
            in.clear();
            out.clear();
        }
        return wait([&] { return has(OMX_EventCmdComplete, OMX_CommandStateSet, eState, from); });
    }
    // The short circuit matters: go() reads the private record, which exists only if create()
    // succeeded.
    bool executing() { return create() == OMX_ErrorNone && go(OMX_StateIdle) && go(OMX_StateExecuting); }
    bool back_to_loaded() { return go(OMX_StateIdle) && go(OMX_StateLoaded); }

    OMX_ERRORTYPE fill(OMX_BUFFERHEADERTYPE* b) {
        // The header still holds what came back last time. Without the reset an old end-of-stream
        // flag or mark would go in again with the next buffer.
        b->nFlags = 0;
        b->nFilledLen = 0;
        b->hMarkTargetComponent = nullptr;
        b->pMarkData = nullptr;
        return handle.FillThisBuffer(h(), b);
    }
    // Always claims a full input buffer and leaves the mark fields alone. Buffers of another
    // length, such as codec configuration, are sent with EmptyThisBuffer directly.
    OMX_ERRORTYPE empty(OMX_BUFFERHEADERTYPE* b, OMX_U32 nFlags = 0) {
        b->nFlags = nFlags;
        b->nFilledLen = OMX_SAMPLE_INPUT_BUFFER_SIZE;
        b->nOffset = 0;
        return handle.EmptyThisBuffer(h(), b);
    }

    static Client* of(OMX_PTR app) { return static_cast<Client*>(app); }
    static Returned returned(OMX_BUFFERHEADERTYPE* b) {
        Returned r{b, b->nFlags, b->nFilledLen, b->hMarkTargetComponent, b->pMarkData, {}};
        // Keeps at most 64 bytes: a packed output of 48 is kept whole, while an input is cut to
        // the start of its first luma row.
        if (b->pBuffer && b->nFilledLen) r.data.assign(b->pBuffer, b->pBuffer + std::min<OMX_U32>(b->nFilledLen, 64));
        return r;
    }
    static OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR data) {
        // The record goes in before the post. The other way round a waiter could wake, find pred
        // still false and go back to sleep with the event already there.
        of(app)->events.push_back({e, d1, d2, data});
        // Keeps the first data word only: the command for a completion, the port for a buffer
        // flag. The second is found in events.
        of(app)->order.push_back("event " + std::to_string((unsigned)e) + " " + std::to_string(d1));
        Thalos_SemaphorePost(&of(app)->sem);
        return OMX_ErrorNone;
    }
    static OMX_ERRORTYPE OnEmptyDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
        of(app)->ebd.push_back(returned(b));
        of(app)->order.push_back("ebd");
        Thalos_SemaphorePost(&of(app)->sem);
        return OMX_ErrorNone;
    }
    static OMX_ERRORTYPE OnFillDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
        of(app)->fbd.push_back(returned(b));
        of(app)->order.push_back("fbd");
        Thalos_SemaphorePost(&of(app)->sem);
        return OMX_ErrorNone;
    }
};

// Picture k: luma row r holds k*32 + r*8 + i (i = 0..7) at a pitch of
// 16384, chroma row r holds 100 + k*16 + r*8 + i at a pitch of 32768; the
// bytes between the rows are 0xEE. Picture "flat" has the rows 0..7 and
// 100..107 of the plain case.
void write_picture(OMX_BUFFERHEADERTYPE* b, int k, bool flat = false) {
    OMX_U8* luma = b->pBuffer;
    // The header's own pointer leads to the luma plane alone; chroma is a separate block reached
    // through the platform record.
    auto* chroma = static_cast<OMX_U8*>(static_cast<OMX_VK_PLATFORMPRIVATE*>(b->pPlatformPrivate)->pUVBuffer);
    // Covers the last row as well: luma row 3 starts at 3 * 16384 = 49152 and its eight bytes end
    // at 49160, within the 49168 filled. The two chroma rows are covered the same way.
    memset(luma, 0xEE, 3 * OMX_SAMPLE_LUMA_PITCH + 16);
    memset(chroma, 0xEE, OMX_SAMPLE_CHROMA_PITCH + 16);
    // Values fit a byte without wrapping up to picture 7, whose luma ends at 7 * 32 + 31 = 255.
    // For pictures 0 to 6 luma stays at or below 223 and chroma at or below 211, so a filler byte
    // of 0xEE in the output can only come from between the rows.
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 8; ++i) luma[r * OMX_SAMPLE_LUMA_PITCH + i] = (OMX_U8)(flat ? i : k * 32 + r * 8 + i);
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 8; ++i)
            chroma[r * OMX_SAMPLE_CHROMA_PITCH + i] = (OMX_U8)(flat ? 100 + i : 100 + k * 16 + r * 8 + i);
}

// What the component should make of write_picture(k): the rows without their gaps, 4 * 8 luma
// bytes and then 2 * 8 chroma bytes, 48 in all. Picture 1 gives 32 to 63 followed by 116 to 131.
std::vector<OMX_U8> packed(int k, bool flat = false) {
    std::vector<OMX_U8> v;
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 8; ++i) v.push_back((OMX_U8)(flat ? i : k * 32 + r * 8 + i));
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 8; ++i) v.push_back((OMX_U8)(flat ? 100 + i : 100 + k * 16 + r * 8 + i));
    return v;
}

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// Common ground for the tests: it resets what the sample keeps in globals, then runs each test
// body as firmware on the simulated board. Checks made inside the body report as usual, and the
// console can still be read after the run.
class Sample : public ::testing::Test {
protected:
    void SetUp() override {
        // These globals outlive a test, so a switch or counter left by the previous one would
        // change the next. A test that wants a switch sets it in its body, after this reset.
        tc::g_memmgr = tc::FakeMemMgr{};
        gSampleDupTest = 0;
        gSampleWatermarkTest = 0;
        gSampleSingleBuffer = 0;
        gSampleExpectedAttribute = OMX_SAMPLE_EXPECTED_ATTRIBUTE;
        gSampleCallCount = 0;
        gSampleDupActive = 0;
    }
    // Runs fn on AppM3 with the component traces (all levels) printed.
    void run(const std::function<void()>& fn) {
        // A run that stops early makes board.run return false; the reason and the console are then
        // printed, since the test body can no longer report anything itself.
        ASSERT_TRUE(board.run([&] {
            traces_on();
            fn();
        })) << board.status().reason << "\n"
            << board.console();
    }
    // The same for a run that must end the firmware through the run-time exit.
    void run_to_exit(const std::function<void()>& fn) {
        // The body must not reach its end here, so false is the expected answer.
        EXPECT_FALSE(board.run([&] {
            traces_on();
            fn();
        }));
        sim::ProcStatus s = board.status();
        // Together these tell an orderly exit with status 0 from a crash or a hang.
        EXPECT_TRUE(s.halted);
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(s.reason, "exit");
    }
    // Has to run on the board before the test body, because many tests look for trace text on the
    // console and would find none with the traces off. The level is written straight into the
    // shared trace area as a 16-bit value.
    static void traces_on() {
        *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
        VKMM_OSAL_SetTraceGroup(VKMM_OSAL_TRACEGRP_OMX);
    }
    std::string console() { return board.console(); }
    fwtest::Board board;
};

// ---- creation ------------------------------------------------------------------------

TEST_F(Sample, InitRefusesABadHandleAndLeavesNothing) {
    run([&] {
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        EXPECT_EQ(OMX_SAMPLE_ComponentInit(nullptr), OMX_ErrorBadParameter);
        OMX_COMPONENTTYPE h = {};
        // One byte short is enough to be refused: the size has to match exactly.
        h.nSize = sizeof h - 1;
        h.nVersion = v1120();
        EXPECT_EQ(OMX_SAMPLE_ComponentInit(&h), OMX_ErrorBadParameter);
        EXPECT_TRUE(contains(console(), "Incorrect 'nSize' field. Returning OMX_ErrorBadParameter"));
        // Made right again, so that the version is the only thing left to refuse.
        h.nSize = sizeof h;
        h.nVersion.s.nVersionMajor = 2;
        EXPECT_EQ(OMX_SAMPLE_ComponentInit(&h), OMX_ErrorVersionMismatch);
        EXPECT_TRUE(contains(console(), "Version mismatch. Returning OMX_ErrorVersionMismatch"));
        // Each refusal came before a private record was attached, and the block count below
        // confirms that none was left behind.
        EXPECT_EQ(h.pComponentPrivate, nullptr);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
    });
}

TEST_F(Sample, CreateAndFreeLeaveTheMemoryCounterWhereItStarted) {
    run([&] {
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        const uint32_t bytes = VKMM_OSAL_GetMemUsage();
        {
            // The inner scope ends the client, semaphore included, before the counters are read
            // again.
            Client c;
            ASSERT_EQ(c.create(), OMX_ErrorNone);
            // Shows that the counter moves at all; without this, the equality at the end would
            // prove nothing.
            EXPECT_GT(VKMM_OSAL_GetMemCounter(), blocks);
            EXPECT_EQ(c.destroy(), OMX_ErrorNone);
            EXPECT_EQ(c.handle.pComponentPrivate, nullptr);
        }
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
        EXPECT_EQ(VKMM_OSAL_GetMemUsage(), bytes);
    });
}

// The switches as a debugger sets them before creation: buffer counts and
// watermarks follow them; everything else is the same.
TEST_F(Sample, CreationFillsRecordsAndPortsAsTheSwitchesSay) {
    // The first pair is what is set before creation, the second what both ports must then show.
    struct Case {
        const char* name;
        OMX_U32 single, watermark;
        OMX_U32 nCount, nWatermark;
    };
    const Case cases[] = {
        {"defaults", 0, 0, 2, 1},
        {"single buffer", 1, 0, 1, 2},
        {"watermark test", 0, 1, 2, 2},
    };
    run([&] {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            // Set before create(), because the init reads the switches while it builds the ports.
            gSampleSingleBuffer = k.single;
            gSampleWatermarkTest = k.watermark;
            Client c;
            ASSERT_EQ(c.create(), OMX_ErrorNone);
            const OMX_BASE_DerToBase& d = c.pvt()->tBase.tDerToBase;
            EXPECT_STREQ(d.cComponentName, "OMX.VK.CORVAN1.MISC.SAMPLE");
            EXPECT_EQ(d.nComponentVersion.nVersion, 0x00000101u);
            EXPECT_EQ(d.eContextType, OMX_BASE_CONTEXT_ACTIVE);
            EXPECT_STREQ(d.cTaskName, "Sample");
            EXPECT_EQ(d.nStackSize, 4096u);
            EXPECT_EQ(d.nPriority, 2u);
            EXPECT_EQ(d.bNotifyAnyPort, 0u);
            EXPECT_EQ(d.nNumPorts, 2u);

            const OMX_BASE_PortProperties* pIn = d.pPortProperties[0];
            const OMX_BASE_PortProperties* pOut = d.pPortProperties[1];
            EXPECT_EQ(pIn->eMemoryType, OMX_BASE_MEMORY_2D);
            ASSERT_EQ(pIn->nNumBufParams, 2u);
            EXPECT_EQ(pIn->pBufParams[0].nHeight, 4u);
            EXPECT_EQ(pIn->pBufParams[0].nWidth, 8u);
            EXPECT_EQ(pIn->pBufParams[0].nStride, 16384u);
            EXPECT_EQ(pIn->pBufParams[0].eElementType, OMX_BASE_ELEMENT_8BIT);
            // Four elements of 16 bits make 8 bytes, so a chroma row is as long as a luma row of
            // eight 8-bit elements, at twice the pitch.
            EXPECT_EQ(pIn->pBufParams[1].nHeight, 2u);
            EXPECT_EQ(pIn->pBufParams[1].nWidth, 4u);
            EXPECT_EQ(pIn->pBufParams[1].nStride, 32768u);
            EXPECT_EQ(pIn->pBufParams[1].eElementType, OMX_BASE_ELEMENT_16BIT);
            EXPECT_EQ(pOut->eMemoryType, OMX_BASE_MEMORY_1D);
            EXPECT_EQ(pOut->nNumBufParams, 1u);
            EXPECT_EQ(pIn->nWatermark, k.nWatermark);
            EXPECT_EQ(pOut->nWatermark, k.nWatermark);

            // The domain records as the base answers them: the ports are audio ones.
            OMX_PORT_PARAM_TYPE pp = {sizeof pp, v1120(), 99, 99};
            // The record went in with 99 in both fields, so the values checked below must have
            // been written by the component.
            ASSERT_EQ(c.handle.GetParameter(c.h(), OMX_IndexParamAudioInit, &pp), OMX_ErrorNone);
            EXPECT_EQ(pp.nPorts, 2u);
            EXPECT_EQ(pp.nStartPortNumber, 0u);
            EXPECT_EQ(pp.nVersion.nVersion, 0x00020101u);
            for (OMX_INDEXTYPE idx : {OMX_IndexParamVideoInit, OMX_IndexParamImageInit, OMX_IndexParamOtherInit}) {
                // The record is used again, and a 0 left from the previous domain would hide an
                // answer that wrote nothing.
                pp.nPorts = 99;
                ASSERT_EQ(c.handle.GetParameter(c.h(), idx, &pp), OMX_ErrorNone);
                EXPECT_EQ(pp.nPorts, 0u);
            }

            // Input size first, then output: 48 is six rows of eight bytes, four luma and two
            // chroma.
            const OMX_U32 sizes[2] = {16396, 48};
            const OMX_DIRTYPE dirs[2] = {OMX_DirInput, OMX_DirOutput};
            for (OMX_U32 p = 0; p < 2; ++p) {
                OMX_PARAM_PORTDEFINITIONTYPE def = {};
                def.nSize = sizeof def;
                def.nVersion = v1120();
                def.nPortIndex = p;
                ASSERT_EQ(c.handle.GetParameter(c.h(), OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
                EXPECT_EQ(def.eDir, dirs[p]);
                EXPECT_EQ(def.nBufferCountActual, k.nCount);
                EXPECT_EQ(def.nBufferCountMin, k.nCount);
                EXPECT_EQ(def.nBufferSize, sizes[p]);
                EXPECT_EQ(def.eDomain, OMX_PortDomainMax);
                EXPECT_EQ(def.bEnabled, OMX_TRUE);
                EXPECT_EQ(c.pvt()->tPortFormat[p].nPortIndex, p);
                // Five 32-bit fields: size, version, port, index and format.
                EXPECT_EQ(c.pvt()->tPortFormat[p].nSize, 20u);
            }
            // The handle must lead to the sample's own entries, which do their checks before they
            // pass a call to the base.
            EXPECT_TRUE(c.handle.GetParameter == OMX_SAMPLE_GetParameter);
            EXPECT_TRUE(c.handle.ComponentDeInit == OMX_SAMPLE_ComponentDeInit);
            EXPECT_EQ(c.destroy(), OMX_ErrorNone);
        }
    });
}

// ---- parameters, configuration, extensions ------------------------------------------------

TEST_F(Sample, TwoDimensionalSizeOfEachPort) {
    // The pattern the record is filled with before each call, so a field still holding it was not
    // written.
    const OMX_U32 kUntouched = 0xAAAAAAAAu;
    struct Case {
        OMX_U32 nSize, nMajor, nPort;
        OMX_ERRORTYPE eResult;
        OMX_U32 nWidth, nHeight;
    };
    // The full record has seven 32-bit fields, hence 28; 24 is one field short. Port 0 answers
    // with the luma plane, 8 by 4, and port 1 with its block as a single row of 48. A refused call
    // must leave width and height alone.
    const Case cases[] = {
        {28, 1, 0, OMX_ErrorNone, 8, 4},
        {28, 1, 1, OMX_ErrorNone, 48, 1},
        {28, 1, 2, OMX_ErrorBadPortIndex, kUntouched, kUntouched},
        {24, 1, 0, OMX_ErrorBadParameter, kUntouched, kUntouched},
        {28, 2, 0, OMX_ErrorVersionMismatch, kUntouched, kUntouched},
    };
    run([&] {
        Client c;
        ASSERT_EQ(c.create(), OMX_ErrorNone);
        for (const Case& k : cases) {
            SCOPED_TRACE("port " + std::to_string(k.nPort) + " size " + std::to_string(k.nSize));
            OMX_VK_PARAM_2DBUFFERALLOCDIMENSION d;
            memset(&d, 0xAA, sizeof d);
            d.nSize = k.nSize;
            d.nVersion = v1120();
            // Changed after the whole version was set, so that only the major number differs from
            // a good record.
            d.nVersion.s.nVersionMajor = (OMX_U8)k.nMajor;
            d.nPortIndex = k.nPort;
            EXPECT_EQ(c.handle.GetParameter(c.h(), OMX_VK_IndexParam2DBufferAllocDimension, &d), k.eResult);
            EXPECT_EQ(d.nWidth, k.nWidth);
            EXPECT_EQ(d.nHeight, k.nHeight);
            EXPECT_EQ(d.nWidthAlignment, kUntouched) << "the alignments are not the component's";
            EXPECT_EQ(d.nHeightAlignment, kUntouched);
        }
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
}

TEST_F(Sample, OtherDomainPortFormatChecks) {
    struct Case {
        const char* name;
        OMX_U32 nSize, nMajor, nPort, nIndex;
        OMX_ERRORTYPE eResult;
    };
    // A size of 16 is one field short of the 20. Each port has a single format at index 0, so
    // index 1 is past the end of the list and gives NoMore, the way a client finds out how many
    // there are.
    const Case cases[] = {
        {"port 0", 20, 1, 0, 0, OMX_ErrorNone},
        {"port 1", 20, 1, 1, 0, OMX_ErrorNone},
        {"short", 16, 1, 0, 0, OMX_ErrorBadParameter},
        {"version", 20, 2, 0, 0, OMX_ErrorVersionMismatch},
        {"no port 2", 20, 1, 2, 0, OMX_ErrorBadPortIndex},
        {"beyond the formats", 20, 1, 0, 1, OMX_ErrorNoMore},
    };
    run([&] {
        Client c;
        ASSERT_EQ(c.create(), OMX_ErrorNone);
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            OMX_OTHER_PARAM_PORTFORMATTYPE f = {k.nSize, v1120(), k.nPort, k.nIndex, OMX_OTHER_FormatBinary};
            f.nVersion.s.nVersionMajor = (OMX_U8)k.nMajor;
            EXPECT_EQ(c.handle.SetParameter(c.h(), OMX_IndexParamOtherPortFormat, &f), k.eResult);
            // Starts with another format than the one just set, so Binary can only come from the
            // stored record. Set and get have to refuse the same inputs with the same code.
            OMX_OTHER_PARAM_PORTFORMATTYPE g = {k.nSize, f.nVersion, k.nPort, k.nIndex, OMX_OTHER_FormatMax};
            EXPECT_EQ(c.handle.GetParameter(c.h(), OMX_IndexParamOtherPortFormat, &g), k.eResult);
            if (k.eResult == OMX_ErrorNone) {
                EXPECT_EQ(g.eFormat, OMX_OTHER_FormatBinary) << "the stored record comes back";
                EXPECT_EQ(g.nPortIndex, k.nPort);
            }
        }
        const std::string out = console();
        EXPECT_TRUE(contains(out, "Incorrect 'nSize' field. Returning OMX_ErrorBadParameter"));
        EXPECT_TRUE(contains(out, "Version mismatch. Returning OMX_ErrorVersionMismatch"));

        EXPECT_EQ(c.handle.GetParameter(c.h(), OMX_IndexParamOtherPortFormat, nullptr), OMX_ErrorBadParameter);
        EXPECT_EQ(c.handle.SetParameter(c.h(), OMX_IndexParamOtherPortFormat, nullptr), OMX_ErrorBadParameter);
        EXPECT_TRUE(contains(console(), "Returning error: OMX_ErrorBadParameter"));
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
}

// Outside Loaded only the buffer supplier reaches the base; everything else
// is refused by the component itself.
TEST_F(Sample, SetParameterOutsideLoadedPassesOnlyTheBufferSupplier) {
    run([&] {
        Client c;
        ASSERT_EQ(c.create(), OMX_ErrorNone);
        OMX_PARAM_BUFFERSUPPLIERTYPE sup = {sizeof sup, v1120(), 0, OMX_BufferSupplyInput};
        ASSERT_EQ(c.handle.SetParameter(c.h(), OMX_IndexParamCompBufferSupplier, &sup), OMX_ErrorNone);
        // Overwritten before reading back, so the value checked is the base's and not the one
        // still in the record.
        sup.eBufferSupplier = OMX_BufferSupplyUnspecified;
        ASSERT_EQ(c.handle.GetParameter(c.h(), OMX_IndexParamCompBufferSupplier, &sup), OMX_ErrorNone);
        EXPECT_EQ(sup.eBufferSupplier, OMX_BufferSupplyInput);

        ASSERT_TRUE(c.go(OMX_StateIdle));
        const std::string sampleCheck =
            "Failed check: (pSampleComPvt->tCurState == OMX_StateLoaded) || "
            "(nParamIndex == OMX_IndexParamCompBufferSupplier)";
        // Earlier text is dropped, so what is found next belongs to the one call made here.
        board.board().clear_console(sim::kProcAppM3);
        OMX_OTHER_PARAM_PORTFORMATTYPE f = {20, v1120(), 0, 0, OMX_OTHER_FormatBinary};
        EXPECT_EQ(c.handle.SetParameter(c.h(), OMX_IndexParamOtherPortFormat, &f), OMX_ErrorIncorrectStateOperation);
        EXPECT_TRUE(contains(console(), sampleCheck));
        EXPECT_TRUE(contains(console(), "Returning error: OMX_ErrorIncorrectStateOperation"));

        // The base answers: an enabled port's supplier is not changed outside Loaded.
        board.board().clear_console(sim::kProcAppM3);
        // Component and base refuse with the same error code, so only the trace text shows which
        // of them did it: the sample's check names pSampleComPvt, the base's pBaseComPvt.
        sup.eBufferSupplier = OMX_BufferSupplyOutput;
        EXPECT_EQ(c.handle.SetParameter(c.h(), OMX_IndexParamCompBufferSupplier, &sup),
                  OMX_ErrorIncorrectStateOperation);
        EXPECT_FALSE(contains(console(), "pSampleComPvt")) << console();
        EXPECT_TRUE(contains(console(), "pBaseComPvt->tCurState == OMX_StateLoaded"));
        // Its other checks are the base's too.
        sup.nSize = 12;
        // The component is still in Idle, yet the answer is a bad parameter: the size is tested
        // before the state.
        EXPECT_EQ(c.handle.SetParameter(c.h(), OMX_IndexParamCompBufferSupplier, &sup), OMX_ErrorBadParameter);
        ASSERT_TRUE(c.go(OMX_StateLoaded));
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
}

TEST_F(Sample, ConfigPowerIsAcceptedAndOthersGoToTheBase) {
    run([&] {
        Client c;
        ASSERT_EQ(c.create(), OMX_ErrorNone);
        OMX_U32 rec[8];
        // As a record this is nonsense, size field included. That the power index is accepted all
        // the same shows that the record is not looked at.
        memset(rec, 0x5A, sizeof rec);
        EXPECT_EQ(c.handle.GetConfig(c.h(), OMX_IndexConfigOtherPower, rec), OMX_ErrorNone);
        EXPECT_EQ(c.handle.SetConfig(c.h(), OMX_IndexConfigOtherPower, rec), OMX_ErrorNone);
        EXPECT_EQ(rec[0], 0x5A5A5A5Au) << "nothing read or written";
        EXPECT_EQ(rec[7], 0x5A5A5A5Au);
        // The base knows the reference-count notification.
        OMX_VK_CONFIG_REFCOUNTNOTIFY rc = {sizeof rc, v1120(), 1, 1, 0, 3};
        EXPECT_EQ(c.handle.SetConfig(c.h(), (OMX_INDEXTYPE)OMX_VK_IndexConfigRefCountNotify, &rc), OMX_ErrorNone);
        // Cleared so that the 3 has to come back from the base.
        rc.nRefCountTrigger = 0;
        EXPECT_EQ(c.handle.GetConfig(c.h(), (OMX_INDEXTYPE)OMX_VK_IndexConfigRefCountNotify, &rc), OMX_ErrorNone);
        EXPECT_EQ(rc.nRefCountTrigger, 3u);
        EXPECT_EQ(c.handle.GetConfig(c.h(), OMX_IndexConfigCommonScale, rec), OMX_ErrorUnsupportedIndex);
        EXPECT_EQ(c.handle.GetConfig(c.h(), OMX_IndexConfigOtherPower, nullptr), OMX_ErrorBadParameter);
        // Called through the function pointer with a null handle, which has to be refused before
        // the private record is touched.
        EXPECT_EQ(c.handle.SetConfig(nullptr, OMX_IndexConfigOtherPower, rec), OMX_ErrorBadParameter);
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
}

TEST_F(Sample, ExtensionIndexNames) {
    struct Case {
        std::string name;
        OMX_ERRORTYPE eResult;
    };
    // The name one letter short guards against comparing only a prefix. 127 characters are the
    // longest name that is looked up; 128 is refused as a parameter before any comparison.
    const Case cases[] = {
        {"OMX_VK_IndexParam2DBufferAllocDimension", OMX_ErrorNone},
        {"OMX_VK_IndexParam2DBufferAllocDimensio", OMX_ErrorUnsupportedIndex},
        {"OMX.VK.other", OMX_ErrorUnsupportedIndex},
        {std::string(127, 'x'), OMX_ErrorUnsupportedIndex},
        {std::string(128, 'x'), OMX_ErrorBadParameter},
    };
    run([&] {
        Client c;
        ASSERT_EQ(c.create(), OMX_ErrorNone);
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name.size() > 40 ? std::to_string(k.name.size()) + " characters" : k.name);
            // A private copy, because the call takes a writable string.
            std::string name = k.name;
            OMX_INDEXTYPE idx = OMX_IndexMax;
            EXPECT_EQ(c.handle.GetExtensionIndex(c.h(), name.data(), &idx), k.eResult);
            if (k.eResult == OMX_ErrorNone) {
                // Vendor indexes start at 0x7F000000, so this one cannot collide with a standard
                // index.
                EXPECT_EQ((OMX_U32)idx, 0x7F000057u);
            }
        }
        EXPECT_TRUE(contains(console(), "Failed check: (strlen(cParameterName) < 128)"));
        OMX_INDEXTYPE idx;
        EXPECT_EQ(c.handle.GetExtensionIndex(c.h(), nullptr, &idx), OMX_ErrorBadParameter);
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
}

// In Invalid the component refuses parameters and configuration itself,
// and extension names other than its own.
TEST_F(Sample, InvalidStateRefusals) {
    run([&] {
        Client c;
        ASSERT_EQ(c.create(), OMX_ErrorNone);
        // Not done with go(), which waits for a completed command: a change to Invalid is answered
        // with an error event instead.
        ASSERT_EQ(c.handle.SendCommand(c.h(), OMX_CommandStateSet, OMX_StateInvalid, nullptr), OMX_ErrorNone);
        ASSERT_TRUE(c.wait([&] { return c.has(OMX_EventError, (OMX_U32)OMX_ErrorInvalidState, 0); }));
        ASSERT_EQ(c.pvt()->tBase.tCurState, OMX_StateInvalid);
        OMX_VK_PARAM_2DBUFFERALLOCDIMENSION d = {28, v1120(), 0, 0, 0, 0, 0};
        OMX_PARAM_PORTDEFINITIONTYPE def = {};
        // Here the record is valid, while the port definition in the next call is all zero. Both
        // get the same answer, so the state is tested before the record.
        EXPECT_EQ(c.handle.GetParameter(c.h(), OMX_VK_IndexParam2DBufferAllocDimension, &d),
                  OMX_ErrorIncorrectStateOperation);
        EXPECT_EQ(c.handle.GetParameter(c.h(), OMX_IndexParamPortDefinition, &def), OMX_ErrorIncorrectStateOperation);
        EXPECT_TRUE(contains(console(), "Failed check: pSampleComPvt->tCurState != OMX_StateInvalid"));
        OMX_U32 rec[4] = {};
        EXPECT_EQ(c.handle.GetConfig(c.h(), OMX_IndexConfigOtherPower, rec), OMX_ErrorIncorrectStateOperation);
        EXPECT_EQ(c.handle.SetConfig(c.h(), OMX_IndexConfigOtherPower, rec), OMX_ErrorIncorrectStateOperation);
        OMX_INDEXTYPE idx;
        char other[] = "OMX.VK.other";
        // A name that is not its own gives InvalidState here, where a component in Loaded would
        // say UnsupportedIndex.
        EXPECT_EQ(c.handle.GetExtensionIndex(c.h(), other, &idx), OMX_ErrorInvalidState);
        // De-initialisation has to work from Invalid too, as no other state can be reached from
        // there.
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
}

// ---- the data path ----------------------------------------------------------------------

TEST_F(Sample, CopyRowsWritesAtMost48Bytes) {
    run([&] {
        // Seven rows of eight bytes would make 56, more than the 48 allowed. Each row is filled
        // with its number plus one, and the target is 64 bytes long, so a seventh row would show
        // up at 48 to 55.
        std::vector<OMX_U8> src(7 * 100, 0);
        for (int r = 0; r < 7; ++r) memset(&src[r * 100], r + 1, 8);
        std::vector<OMX_U8> dst(64, 0xEE);
        OMX_SAMPLE_CopyRows(dst.data(), src.data(), 7, 100);
        for (int r = 0; r < 6; ++r)
            for (int i = 0; i < 8; ++i) ASSERT_EQ(dst[r * 8 + i], r + 1) << r;
        for (int i = 48; i < 64; ++i) EXPECT_EQ(dst[i], 0xEE) << "beyond the budget: " << i;
    });
}

TEST_F(Sample, PacksFourLumaAndTwoChromaRowsInto48Bytes) {
    run([&] {
        Client c;
        ASSERT_TRUE(c.executing());
        ASSERT_EQ(tc::g_memmgr.requests.size(), 2u * 2 + 2) << "a luma and a chroma block per input, one per output";
        // The first input's two blocks come first, luma before chroma. Sizes are in elements,
        // which is why chroma is 4 wide although its row has 8 bytes.
        EXPECT_EQ(tc::g_memmgr.requests[0].pixelFormat, 1);
        EXPECT_EQ(tc::g_memmgr.requests[0].dim.area.width, 8);
        EXPECT_EQ(tc::g_memmgr.requests[0].dim.area.height, 4);
        EXPECT_EQ(tc::g_memmgr.requests[1].pixelFormat, 2);
        EXPECT_EQ(tc::g_memmgr.requests[1].dim.area.width, 4);
        EXPECT_EQ(tc::g_memmgr.requests[1].dim.area.height, 2);
        // The output is queued first, so that the hook has both buffers it needs as soon as the
        // input arrives.
        ASSERT_EQ(c.fill(c.out[0]), OMX_ErrorNone);
        write_picture(c.in[0], 0, true);
        ASSERT_EQ(c.empty(c.in[0]), OMX_ErrorNone);
        // The two buffers come back through separate callbacks, so waiting for just one would
        // leave the other check to chance.
        ASSERT_TRUE(c.wait([&] { return c.fbd.size() == 1 && c.ebd.size() == 1; }));
        EXPECT_EQ(c.fbd[0].pHdr, c.out[0]);
        EXPECT_EQ(c.fbd[0].nFilledLen, 48u);
        // Written out by hand rather than with packed(), so the layout is checked once without the
        // formula the other tests rely on.
        const std::vector<OMX_U8> want = {0,   1,   2,   3,   4,   5,   6,   7,   0,   1,   2,   3,
                                          4,   5,   6,   7,   0,   1,   2,   3,   4,   5,   6,   7,
                                          0,   1,   2,   3,   4,   5,   6,   7,   100, 101, 102, 103,
                                          104, 105, 106, 107, 100, 101, 102, 103, 104, 105, 106, 107};
        EXPECT_EQ(c.fbd[0].data, want);
        EXPECT_EQ(c.ebd[0].pHdr, c.in[0]);
        EXPECT_EQ(c.count(OMX_EventError), 0);
        // Goes through Idle to Loaded, which also frees the buffers, before the component is
        // destroyed.
        ASSERT_TRUE(c.back_to_loaded());
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
}

TEST_F(Sample, EndOfStreamPassesToTheOutput) {
    run([&] {
        Client c;
        ASSERT_TRUE(c.executing());
        ASSERT_EQ(c.fill(c.out[1]), OMX_ErrorNone);
        write_picture(c.in[0], 1);
        ASSERT_EQ(c.empty(c.in[0], OMX_BUFFERFLAG_EOS), OMX_ErrorNone);
        ASSERT_TRUE(c.wait([&] { return c.fbd.size() == 1 && c.ebd.size() == 1; }));
        EXPECT_EQ(c.fbd[0].nFlags, OMX_BUFFERFLAG_EOS);
        EXPECT_EQ(c.fbd[0].data, packed(1)) << "the last picture is packed as any other";
        // The flag moved to the output; the input comes back without it.
        EXPECT_EQ(c.ebd[0].nFlags, 0u);
        EXPECT_TRUE(c.has(OMX_EventBufferFlag, OMX_SAMPLE_OUTPUT_PORT, OMX_BUFFERFLAG_EOS));
        // The two completions are Idle and Executing. The flag event, with port 1 as its first
        // word, must come before the output that carries the flag, and the output before the input
        // it was made from.
        EXPECT_EQ(c.order, (std::vector<std::string>{"event " + std::to_string(OMX_EventCmdComplete) + " 0",
                                                     "event " + std::to_string(OMX_EventCmdComplete) + " 0",
                                                     "event " + std::to_string(OMX_EventBufferFlag) + " 1",
                                                     "fbd", "ebd"}));
        ASSERT_TRUE(c.back_to_loaded());
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
}

// A MarkBuffer waits for the next input: its completion comes with that
// input, and the mark goes on with the output, or is reported when it
// names this component.
TEST_F(Sample, MarkBufferCompletesOnTheNextInput) {
    run([&] {
        // Only the address matters: it has to arrive unchanged, either with the output or in the
        // mark event.
        int data = 0;
        // Never started or called; it serves as a target address that is not the sample's own.
        OMX_COMPONENTTYPE peer = {};
        for (bool bSelf : {false, true}) {
            SCOPED_TRACE(bSelf ? "aimed at the sample" : "aimed at another component");
            Client c;
            ASSERT_TRUE(c.executing());
            OMX_MARKTYPE mark = {bSelf ? c.h() : &peer, &data};
            ASSERT_EQ(c.handle.SendCommand(c.h(), OMX_CommandMarkBuffer, 0, &mark), OMX_ErrorNone);
            // No callback announces this step, so wait() may sleep out its limit and find the mark
            // on its last look.
            ASSERT_TRUE(c.wait([&] { return c.pvt()->tBase.pPendingMark != nullptr; })) << "the hook keeps it";
            EXPECT_FALSE(c.has(OMX_EventCmdComplete, OMX_CommandMarkBuffer, 0)) << "no input carried it yet";

            ASSERT_EQ(c.fill(c.out[0]), OMX_ErrorNone);
            write_picture(c.in[0], 2);
            ASSERT_EQ(c.empty(c.in[0]), OMX_ErrorNone);
            ASSERT_TRUE(c.wait([&] { return c.fbd.size() == 1 && c.ebd.size() == 1; }));
            EXPECT_EQ(c.pvt()->tBase.pPendingMark, nullptr);
            ASSERT_TRUE(c.has(OMX_EventCmdComplete, OMX_CommandMarkBuffer, 0));
            // Aimed at another component, target and data travel on with the output and no mark
            // event comes. Aimed at the sample itself, the mark ends there: the output carries
            // none and the event brings the data pointer.
            EXPECT_EQ(c.fbd[0].hMarkTarget, bSelf ? nullptr : &peer);
            EXPECT_EQ(c.fbd[0].pMarkData, bSelf ? nullptr : &data);
            EXPECT_EQ(c.ebd[0].hMarkTarget, nullptr) << "the mark left the input";
            EXPECT_EQ(c.count(OMX_EventMark), bSelf ? 1 : 0);
            for (const Event& e : c.events)
                if (e.eEvent == OMX_EventMark) {
                    EXPECT_EQ(e.pEventData, &data);
                }
            EXPECT_EQ(c.fbd[0].data, packed(2));
            ASSERT_TRUE(c.back_to_loaded());
            EXPECT_EQ(c.destroy(), OMX_ErrorNone);
        }
    });
}

// A codec-configuration buffer on the input is read through the data-I/O
// control and its first word compared with the expected attribute; the
// output waiting beside it stays for the next picture.
class SampleAttribute : public Sample {
protected:
    // Sends one configuration buffer whose first word is nWord, checks the verdict on the console
    // and in the events, then streams a normal picture to show that the component still works
    // afterwards.
    void check(OMX_U32 nWord, bool bPass) {
        run([&] {
            const uint32_t blocks = VKMM_OSAL_GetMemCounter();
            Client c;
            ASSERT_TRUE(c.executing());
            ASSERT_EQ(c.fill(c.out[0]), OMX_ErrorNone);
            // Only the first word is compared. The second makes the attribute eight bytes long,
            // more than the two-byte area tried first, so that attempt is refused for size and the
            // data is read on a second one.
            const OMX_U32 attr[2] = {nWord, 0x11223344};
            memcpy(c.in[0]->pBuffer, attr, sizeof attr);
            c.in[0]->nFlags = OMX_BUFFERFLAG_CODECCONFIG;
            c.in[0]->nFilledLen = sizeof attr;
            c.in[0]->nOffset = 0;
            // Sent directly, as empty() would set the length of a whole picture and clear the
            // flag.
            ASSERT_EQ(c.handle.EmptyThisBuffer(c.h(), c.in[0]), OMX_ErrorNone);
            // In the failing case the error event is a separate callback from the returned input,
            // so both have to be waited for.
            ASSERT_TRUE(c.wait([&] { return c.ebd.size() == 1 && (bPass || c.count(OMX_EventError) == 1); }));
            EXPECT_EQ(c.ebd[0].nFlags & OMX_BUFFERFLAG_CODECCONFIG, 0u) << "read and given back";
            EXPECT_TRUE(c.fbd.empty()) << "no picture was made of it";
            const std::string out = console();
            const std::string success = "Depreciated API: INFO: omx_sample/src/omx_sample:";
            const std::string successText =
                "SUCCESS! Correct attribute received by" + std::string(42, ' ') + "sample component";
            const std::string failure =
                "Codec config test failed because" + std::string(41, ' ') + "expected attribute not received";
            EXPECT_EQ(contains(out, successText), bPass) << out;
            EXPECT_EQ(contains(out, success), bPass);
            EXPECT_EQ(contains(out, failure), !bPass);
            EXPECT_EQ(c.has(OMX_EventError, (OMX_U32)OMX_ErrorUndefined, 0), !bPass);

            // No new output is queued: the picture has to go into out[0], which was offered before
            // the configuration buffer.
            write_picture(c.in[1], 3);
            ASSERT_EQ(c.empty(c.in[1]), OMX_ErrorNone);
            ASSERT_TRUE(c.wait([&] { return c.fbd.size() == 1; }));
            EXPECT_EQ(c.fbd[0].data, packed(3));
            ASSERT_TRUE(c.back_to_loaded());
            EXPECT_EQ(c.destroy(), OMX_ErrorNone);
            EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks) << "the attribute areas are freed";
        });
    }
};

// 1234 is the expected word set by the fixture; the next test is off by one and has to fail.
TEST_F(SampleAttribute, ExpectedWordGivesSuccess) { check(1234, true); }
TEST_F(SampleAttribute, OtherWordFailsWithUndefined) { check(1235, false); }

// An attribute that fits the first, two-byte area means the data-I/O did
// not refuse it: the check fails.
TEST_F(Sample, CodecConfigThatFitsTheSmallAreaFailsTheCheck) {
    run([&] {
        Client c;
        ASSERT_TRUE(c.executing());
        ASSERT_EQ(c.fill(c.out[0]), OMX_ErrorNone);
        // The content plays no part; with a length of two bytes the check already fails on the
        // size.
        c.in[0]->pBuffer[0] = 1;
        c.in[0]->nFlags = OMX_BUFFERFLAG_CODECCONFIG;
        c.in[0]->nFilledLen = 2;
        ASSERT_EQ(c.handle.EmptyThisBuffer(c.h(), c.in[0]), OMX_ErrorNone);
        // Waits for the error alone, since the test makes no claim about how the input comes back.
        ASSERT_TRUE(c.wait([&] { return c.count(OMX_EventError) == 1; }));
        EXPECT_TRUE(c.has(OMX_EventError, (OMX_U32)OMX_ErrorUndefined, 0));
        const std::string text = "Codec config test failed because" + std::string(35, ' ') +
                                 "Insufficient Size warning not returned when" + std::string(35, ' ') +
                                 "allocating attr data with insufficient size";
        EXPECT_TRUE(contains(console(), text)) << console();
        ASSERT_TRUE(c.back_to_loaded());
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
}

// ---- the test switches --------------------------------------------------------------------

// With the watermark test the data hook waits until both ports hold two
// buffers, and its first call checks so.
TEST_F(Sample, WatermarkTestPassesWhenBothPortsHoldTwo) {
    gSampleWatermarkTest = 1;
    run([&] {
        Client c;
        ASSERT_TRUE(c.executing());
        write_picture(c.in[0], 0);
        write_picture(c.in[1], 1);
        ASSERT_EQ(c.empty(c.in[0]), OMX_ErrorNone);
        ASSERT_EQ(c.empty(c.in[1]), OMX_ErrorNone);
        ASSERT_EQ(c.fill(c.out[0]), OMX_ErrorNone);
        // This wait is meant to time out. Two inputs and one output are queued, and the call count
        // of 0 shows that the hook was not even called.
        EXPECT_FALSE(c.wait([&] { return !c.fbd.empty(); })) << "one output is below the watermark";
        EXPECT_EQ(gSampleCallCount, 0u);
        // The second output brings both ports to two, and the hook can run.
        ASSERT_EQ(c.fill(c.out[1]), OMX_ErrorNone);
        ASSERT_TRUE(c.wait([&] { return c.fbd.size() == 2 && c.ebd.size() == 2; }));
        EXPECT_EQ(c.fbd[0].data, packed(0));
        EXPECT_EQ(c.fbd[1].data, packed(1));
        // The number of calls is left open; what counts is that the first one found both ports at
        // their mark.
        EXPECT_GE(gSampleCallCount, 1u);
        EXPECT_TRUE(contains(console(), "Watermark test successful on i/p port"));
        EXPECT_TRUE(contains(console(), "Watermark test successful on o/p port"));
        EXPECT_FALSE(contains(console(), "Watermark test failed"));
        ASSERT_TRUE(c.back_to_loaded());
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
}

// End of stream wakes the hook below the watermark: one input is too few,
// and the firmware ends.
TEST_F(Sample, WatermarkTestEndsTheFirmwareBelowTheWatermark) {
    gSampleWatermarkTest = 1;
    run_to_exit([&] {
        auto* c = new Client;  // the firmware stops with it in use
        ASSERT_TRUE(c->executing());
        ASSERT_EQ(c->fill(c->out[0]), OMX_ErrorNone);
        // Both outputs are there, so the output port passes its check and the single input is the
        // only reason to fail.
        ASSERT_EQ(c->fill(c->out[1]), OMX_ErrorNone);
        write_picture(c->in[0], 0);
        ASSERT_EQ(c->empty(c->in[0], OMX_BUFFERFLAG_EOS), OMX_ErrorNone);
        // Never true: it only gives the component's thread time to run, and the exit comes while
        // this waits.
        c->wait([] { return false; });
    });
    // Read after the run, as the body never gets this far. The text gives the count found, 1 where
    // 2 are needed.
    EXPECT_TRUE(contains(console(), "Watermark test failed. Buffer cnt on i/p port = 1")) << console();
    EXPECT_TRUE(contains(console(), "Watermark test successful on o/p port"));
}

// The first output is duplicated and held until the third pass has sent
// its output; it comes back only after the cancel.
TEST_F(Sample, DuplicationTestHoldsTheFirstOutputForThreePasses) {
    gSampleDupTest = 1;
    run([&] {
        Client c;
        ASSERT_TRUE(c.executing());
        ASSERT_EQ(c.fill(c.out[0]), OMX_ErrorNone);
        ASSERT_EQ(c.fill(c.out[1]), OMX_ErrorNone);
        for (int k = 0; k < 5; ++k) {
            SCOPED_TRACE(k);
            // The two inputs take turns. The wait below needs each to be back before it is used
            // again.
            OMX_BUFFERHEADERTYPE* b = c.in[k % 2];
            write_picture(b, k);
            ASSERT_EQ(c.empty(b), OMX_ErrorNone);
            ASSERT_TRUE(c.wait([&] { return c.fbd.size() == (size_t)k + 1 && c.ebd.size() == (size_t)k + 1; }));
            EXPECT_EQ(c.fbd[k].data, packed(k));
            // Each output is offered again at once, also the one still held by the duplicate, so
            // the order of reuse shows when the hold ends.
            ASSERT_EQ(c.fill(c.fbd[k].pHdr), OMX_ErrorNone);
        }
        // Picture 0 goes into out[0], which stays held although it was offered again, so pictures
        // 1 and 2 both use out[1]. The cancel in the third pass releases out[0] for picture 3, and
        // picture 4 goes on with out[1].
        const std::vector<OMX_BUFFERHEADERTYPE*> want = {c.out[0], c.out[1], c.out[1], c.out[0], c.out[1]};
        for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(c.fbd[k].pHdr, want[k]) << k;
        EXPECT_NE(c.fbd[0].nFlags & OMX_DIO_FLAG_SHARED, 0u) << "sent while the duplicate held it";
        EXPECT_TRUE(contains(console(), "Depreciated API: TRACE: omx_sample/src/omx_sample:"));
        EXPECT_TRUE(contains(console(), "Canceled dup buffer"));
        EXPECT_EQ(gSampleDupActive, 0u);
        // One call for each of the five pictures.
        EXPECT_EQ(gSampleCallCount, 5u);
        ASSERT_TRUE(c.back_to_loaded());
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
}

// The duplicate's buffer coming back while the duplicate is active ends the
// firmware (the state a debugger would set up).
TEST_F(Sample, DuplicationTestEndsTheFirmwareWhenTheHeldBufferReturns) {
    gSampleDupTest = 1;
    run_to_exit([&] {
        auto* c = new Client;  // the firmware stops with it in use
        ASSERT_TRUE(c->executing());
        // Makes the component believe that a first pass has duplicated out[0]. This has to be in
        // place before the buffers are queued, since the hook compares the next output's address
        // with the held one.
        gSampleCallCount = 1;
        gSampleDupActive = 1;
        gSampleDupHeader.sHeader.pBuffer = c->out[0]->pBuffer;
        ASSERT_EQ(c->fill(c->out[0]), OMX_ErrorNone);
        write_picture(c->in[0], 0);
        ASSERT_EQ(c->empty(c->in[0]), OMX_ErrorNone);
        c->wait([] { return false; });
    });
    // Error text from the older trace call, printed before the firmware stops.
    EXPECT_TRUE(contains(console(), "Depreciated API: ERROR: omx_sample/src/omx_sample:")) << console();
    EXPECT_TRUE(contains(console(), "\nDUP FAILED!!!!!\n\r\n"));
}

// ---- a whole session ----------------------------------------------------------------------

TEST_F(Sample, FullCycleStreamsPicturesInOrder) {
    run([&] {
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        // Seven pictures over two buffers on each port, so each header goes round several times
        // and a mix-up in order or reuse would show in the data.
        const int N = 7;
        Client c;
        ASSERT_EQ(c.create(), OMX_ErrorNone);
        ASSERT_TRUE(c.go(OMX_StateIdle));
        ASSERT_TRUE(c.go(OMX_StateExecuting));
        // A copy used as a queue of inputs the client may write to. Headers leave it when sent and
        // return to it as they come back; c.in itself stays whole for freeing.
        std::vector<OMX_BUFFERHEADERTYPE*> freeIn = c.in;
        int sent = 0, filled = 0;
        // How far each list of returned buffers has been dealt with. The callbacks only append, so
        // the entries from here on are the new ones.
        size_t ebdSeen = 0, fbdSeen = 0;
        for (auto* b : c.out) {
            ASSERT_EQ(c.fill(b), OMX_ErrorNone);
            ++filled;
        }
        while (c.fbd.size() < (size_t)N) {
            // Sends as many as there are free inputs: pictures 0 and 1 in the first round, later
            // one for each input that has come back.
            while (sent < N && !freeIn.empty()) {
                write_picture(freeIn.front(), sent);
                ASSERT_EQ(c.empty(freeIn.front()), OMX_ErrorNone);
                freeIn.erase(freeIn.begin());
                ++sent;
            }
            // Either kind of return is progress: an input allows another picture, an output
            // another fill. Waiting for one kind alone could miss the step that keeps the stream
            // moving.
            ASSERT_TRUE(c.wait([&] { return c.ebd.size() > ebdSeen || c.fbd.size() > fbdSeen; }));
            for (; ebdSeen < c.ebd.size(); ++ebdSeen) freeIn.push_back(c.ebd[ebdSeen].pHdr);
            for (; fbdSeen < c.fbd.size(); ++fbdSeen)
                if (filled < N) {
                    ASSERT_EQ(c.fill(c.fbd[fbdSeen].pHdr), OMX_ErrorNone);
                    ++filled;
                }
        }
        for (int k = 0; k < N; ++k) {
            EXPECT_EQ(c.fbd[k].nFilledLen, 48u) << k;
            EXPECT_EQ(c.fbd[k].data, packed(k)) << k;
        }
        // The loop ends with the seventh output, and the input it was made from may come back only
        // after that.
        ASSERT_TRUE(c.wait([&] { return c.ebd.size() == (size_t)N; }));
        EXPECT_EQ(c.count(OMX_EventError), 0);

        ASSERT_TRUE(c.go(OMX_StateIdle));
        ASSERT_TRUE(c.go(OMX_StateLoaded));
        // Checked before destroy(), so the blocks were released by freeing the buffers on the way
        // to Loaded and not by the de-initialisation.
        EXPECT_TRUE(tc::g_memmgr.live.empty()) << "every tiled block went back";
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
    });
}

}  // namespace
