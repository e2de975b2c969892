// The media clock driven as the remote-call server drives it: a client task
// on a simulated AppM3 creates it through its init entry, walks it to
// Executing with one buffer per port, queues buffers and sets and reads the
// time configurations; the updates come back in FillBufferDone, stamped
// with the wall time (board time) at which they came.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_memmgr.h"
#include "fw_test.h"
#include "omx_clock.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

// The lowest value has no positive counterpart, so HostileRequestsAndConfigurations derives kMin
// as -kMax - 1, which stays in range at each step.
const OMX_S64 kMax = 0x7FFFFFFFFFFFFFFFll;

// The low byte is the major version and the next one the minor, so 0x00000101 reads as 1.1 with
// revision and step 0. Tests that need a mismatch change one of those bytes through the s member
// of the union.
OMX_VERSIONTYPE v1100() {
    OMX_VERSIONTYPE v;
    v.nVersion = 0x00000101;
    return v;
}

// Reads the board's own time, in units of a millionth of a second. Bounds in the tests compare
// values from this one source, so they do not depend on how fast the host runs.
OMX_S64 now_us() { return (OMX_S64)VKMM_OSAL_GetTimeInUnits(1000000); }

// A copy of one returned buffer. It has to be a copy because fill() overwrites the buffer with
// 0xCD before queueing it again, while the tests go on reading earlier updates.
struct Update {
    OMX_U32 nPort;
    OMX_S64 nAt;   // wall time at FillBufferDone
    OMX_U32 nFilledLen;
    OMX_VK_TIME_MEDIATIMEUPDATE u;
};

// One client of one clock. The component gets this object's address as application data and the
// callbacks write into it, so a Client must stay in place from create() until destroy(). The usual
// order is create, Idle, Executing, then fill() before anything whose update is to be seen; each
// callback result posts sem, on which wait() sleeps.
struct Client {
    OMX_COMPONENTTYPE handle{};
    Thalos_Semaphore sem;
    std::vector<Update> updates;
    std::vector<OMX_BUFFERHEADERTYPE*> buf[2];
    size_t nCompletions = 0;

    Client() { Thalos_SemaphoreConstruct(&sem, 0, Thalos_SemMode_COUNTING); }
    ~Client() { Thalos_SemaphoreDestruct(&sem); }

    OMX_HANDLETYPE h() { return &handle; }
    OMX_CLOCK_PVTTYPE* pvt() { return static_cast<OMX_CLOCK_PVTTYPE*>(handle.pComponentPrivate); }

    // The size and version must be in the handle before the init entry is called, because init
    // refuses a handle with a wrong one. SetCallbacks exists in the handle only after init has
    // succeeded, hence the early return.
    OMX_ERRORTYPE create() {
        handle.nSize = sizeof(OMX_COMPONENTTYPE);
        handle.nVersion = v1100();
        OMX_ERRORTYPE e = OMX_CLOCK_ComponentInit(h());
        if (e != OMX_ErrorNone) return e;
        OMX_CALLBACKTYPE cb = {OnEvent, OnEmptyDone, OnFillDone};
        return handle.SetCallbacks(h(), &cb, this);
    }
    // Not done by the destructor, which ends only the semaphore: a test has to call this while the
    // Client still exists, since the component holds its address.
    OMX_ERRORTYPE destroy() { return handle.ComponentDeInit(h()); }

    // Waits in board time (a guard against hangs: 5 s) until pred holds.
    bool wait(const std::function<bool()>& pred, uint32_t ticks = 500) {
        // The semaphore counts events of different kinds and may hold posts from earlier ones, so
        // a wake-up proves nothing and pred is tested again. The limit applies to each pend, not
        // to the whole wait, and after a timeout pred gets one last look.
        while (!pred())
            if (!Thalos_SemaphorePend(&sem, ticks)) return pred();
        return true;
    }
    bool go(OMX_STATETYPE eState) {
        // The state is read before the command is sent, because it decides below whether buffers
        // must be supplied or given back, and the component may change it at any moment
        // afterwards.
        const OMX_STATETYPE cur = pvt()->tBase.tCurState;
        // Taken before the command so that a completion that arrives before SendCommand returns is
        // still counted as new.
        const size_t before = nCompletions;
        if (handle.SendCommand(h(), OMX_CommandStateSet, eState, nullptr) != OMX_ErrorNone) return false;
        // A move from Loaded to Idle completes only once the enabled ports have their buffers, so
        // they are allocated between the command and the wait. Waiting first would run into the
        // timeout.
        if (cur == OMX_StateLoaded)
            for (OMX_U32 p = 0; p < 2; ++p) {
                OMX_BUFFERHEADERTYPE* b = nullptr;
                if (handle.AllocateBuffer(h(), &b, p, this, OMX_CLOCK_BUFFER_SIZE) != OMX_ErrorNone) return false;
                buf[p].push_back(b);
            }
        // The way back is the mirror image: Idle to Loaded completes only when the ports have lost
        // their buffers. The lists are emptied too, so that buf holds no freed header.
        if (cur == OMX_StateIdle && eState == OMX_StateLoaded)
            for (OMX_U32 p = 0; p < 2; ++p) {
                for (auto* b : buf[p]) handle.FreeBuffer(h(), p, b);
                buf[p].clear();
            }
        return wait([&] { return nCompletions > before; });
    }
    // Stops at the first step that fails. The clock is then Executing with a buffer allocated on
    // each port but none queued, so nothing can be delivered until fill() is called.
    bool executing() { return create() == OMX_ErrorNone && go(OMX_StateIdle) && go(OMX_StateExecuting); }
    // Queues the port's buffer for the next update.
    OMX_ERRORTYPE fill(OMX_U32 p) {
        // Needs a buffer in the port's list, so it may be called only after the move to Idle and
        // not for a port whose buffer has been freed.
        OMX_BUFFERHEADERTYPE* b = buf[p][0];
        b->nFilledLen = 0;
        b->nOffset = 0;
        // The pattern makes writes visible: a field the component leaves alone reads back as 0xCD
        // bytes, and TooSmallBufferGoesBackEmpty uses it to see that nothing was written.
        memset(b->pBuffer, 0xCD, OMX_CLOCK_BUFFER_SIZE);
        return handle.FillThisBuffer(h(), b);
    }

    OMX_ERRORTYPE set(OMX_INDEXTYPE i, void* p) { return handle.SetConfig(h(), i, p); }
    OMX_ERRORTYPE get(OMX_INDEXTYPE i, void* p) { return handle.GetConfig(h(), i, p); }
    // Bit p of nWaitMask stands for port p, so 0x3 waits for a start time from both ports. The
    // start time and offset are passed as 0.
    OMX_ERRORTYPE clock_state(OMX_TIME_CLOCKSTATE e, OMX_U32 nWaitMask = 0) {
        OMX_TIME_CONFIG_CLOCKSTATETYPE s = {sizeof s, v1100(), e, 0, 0, nWaitMask};
        return set(OMX_IndexConfigTimeClockState, &s);
    }
    // The scale is a signed 16.16 fixed-point number: 0x10000 is 1, 0x8000 is 0.5 and 0x18000 is
    // 1.5. The tests below expect the clock to advance by the integer part only.
    OMX_ERRORTYPE scale(OMX_S32 x) {
        OMX_TIME_CONFIG_SCALETYPE s = {sizeof s, v1100(), x};
        return set(OMX_IndexConfigTimeScale, &s);
    }
    // Anchors the media time: from this call on a running clock counts from t. It is given as a
    // video reference on port 0.
    OMX_ERRORTYPE reference(OMX_TICKS t) {
        OMX_TIME_CONFIG_TIMESTAMPTYPE s = {sizeof s, v1100(), 0, t};
        return set(OMX_IndexConfigTimeCurrentVideoReference, &s);
    }
    OMX_ERRORTYPE start_time(OMX_U32 port, OMX_TICKS t) {
        OMX_TIME_CONFIG_TIMESTAMPTYPE s = {sizeof s, v1100(), port, t};
        return set(OMX_IndexConfigTimeClientStartTime, &s);
    }
    // Asks for an update when the media time reaches t, or earlier by offset. The null pointer is
    // the client's private value. A clock that is stopped or has an integer scale of 0 ignores the
    // request and still answers OMX_ErrorNone.
    OMX_ERRORTYPE request(OMX_U32 port, OMX_TICKS t, OMX_TICKS offset = 0) {
        OMX_TIME_CONFIG_MEDIATIMEREQUESTTYPE r = {sizeof r, v1100(), port, nullptr, t, offset};
        return set(OMX_IndexConfigTimeMediaTimeRequest, &r);
    }
    // The record starts at -1 so that a failed read does not look like a time of 0. EXPECT is used
    // because the ASSERT macros can only return from a function without a result.
    OMX_TICKS media_time() {
        OMX_TIME_CONFIG_TIMESTAMPTYPE s = {sizeof s, v1100(), 0, -1};
        EXPECT_EQ(get(OMX_IndexConfigTimeCurrentMediaTime, &s), OMX_ErrorNone);
        return s.nTimestamp;
    }
    // Running at scale 1 from media time `m` now.
    void run_from(OMX_TICKS m) {
        // The reference comes second so that the count starts at m with the clock already running.
        // The change to Running sends an update of its own if a buffer is queued, which is why
        // several tests clear updates afterwards.
        EXPECT_EQ(clock_state(OMX_TIME_ClockStateRunning), OMX_ErrorNone);
        EXPECT_EQ(reference(m), OMX_ErrorNone);
    }

    static Client* of(OMX_PTR app) { return static_cast<Client*>(app); }
    static OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32, OMX_PTR) {
        // Only state changes are counted, as go() compares this number. A finished port disable
        // still posts the semaphore but leaves the count alone, so the handshake test watches the
        // wait mask instead.
        if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet) ++of(app)->nCompletions;
        Thalos_SemaphorePost(&of(app)->sem);
        return OMX_ErrorNone;
    }
    static OMX_ERRORTYPE OnEmptyDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }
    static OMX_ERRORTYPE OnFillDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
        // The port is found by comparing with port 0's header; any other header counts as port 1.
        // The time is taken here, a little after the component stamped the record, so nAt can only
        // be equal to or later than the time of that stamp.
        Update up{b == of(app)->buf[0][0] ? 0u : 1u, now_us(), b->nFilledLen, {}};
        // The whole record is copied even when nFilledLen is 0. In that case u holds the 0xCD
        // pattern, so a test has to look at nFilledLen before it trusts the fields.
        memcpy(&up.u, b->pBuffer, sizeof up.u);
        of(app)->updates.push_back(up);
        // Posted after the update is stored, so the woken task finds it when it evaluates its
        // predicate.
        Thalos_SemaphorePost(&of(app)->sem);
        return OMX_ErrorNone;
    }
};

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

class MediaClock : public ::testing::Test {
protected:
    // The fake memory manager is a global that outlives a test, so it is replaced by a new one
    // before each test to keep state from leaking between them.
    void SetUp() override { tc::g_memmgr = tc::FakeMemMgr{}; }
    void run(const std::function<void()>& fn) {
        // fn runs on the simulated board, not on the host's test thread. An ASSERT that fails
        // inside fn leaves only that lambda; the outer ASSERT_TRUE is about the board's own run
        // and prints its reason and console when that fails.
        ASSERT_TRUE(board.run([&] {
            *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
            // The trace settings are made before fn, since several tests look for the component's
            // messages in the console.
            VKMM_OSAL_SetTraceGroup(VKMM_OSAL_TRACEGRP_OMX | 0x20);
            fn();
        })) << board.status().reason << "\n"
            << board.console();
    }
    std::string console() { return board.console(); }
    fwtest::Board board;
};

// ---- creation, parameters -------------------------------------------------------------------

TEST_F(MediaClock, NewClockRecordsAndPortsAndNothingLeftAfterFree) {
    run([&] {
        // The count of allocated blocks is the baseline for both halves of the test: refused inits
        // must leave it unchanged, and so must a full create and destroy.
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        EXPECT_EQ(OMX_CLOCK_ComponentInit(nullptr), OMX_ErrorBadParameter);
        OMX_COMPONENTTYPE bad = {};
        bad.nSize = sizeof bad - 4;
        bad.nVersion = v1100();
        EXPECT_EQ(OMX_CLOCK_ComponentInit(&bad), OMX_ErrorBadParameter);
        bad.nSize = sizeof bad;
        // The size is right again by now, so the version is the only thing left to refuse and the
        // expected code changes from OMX_ErrorBadParameter to OMX_ErrorVersionMismatch.
        bad.nVersion.s.nVersionMinor = 2;
        EXPECT_EQ(OMX_CLOCK_ComponentInit(&bad), OMX_ErrorVersionMismatch);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
        {
            Client c;
            ASSERT_EQ(c.create(), OMX_ErrorNone);
            EXPECT_STREQ(c.pvt()->tBase.tDerToBase.cComponentName, "OMX.VK.MMSCLOCK");
            EXPECT_STREQ(c.pvt()->tBase.tDerToBase.cTaskName, "omx.mmsclock");
            OMX_TIME_CONFIG_CLOCKSTATETYPE st;
            // Garbage in the record shows up any checked field the component fails to write. Only
            // the size is put right afterwards; the version stays garbage and the read is still
            // expected to succeed.
            memset(&st, 0xAA, sizeof st);
            st.nSize = sizeof st;
            ASSERT_EQ(c.get(OMX_IndexConfigTimeClockState, &st), OMX_ErrorNone);
            EXPECT_EQ(st.eState, OMX_TIME_ClockStateStopped);
            EXPECT_EQ(st.nWaitMask, 0xFFu);
            EXPECT_EQ(st.nStartTime, 0);
            OMX_TIME_CONFIG_SCALETYPE sc = {sizeof sc, v1100(), 0};
            ASSERT_EQ(c.get(OMX_IndexConfigTimeScale, &sc), OMX_ErrorNone);
            EXPECT_EQ(sc.xScale, 0x10000);
            // The start values here and in the records below (a video clock, 9 ports,
            // OMX_OTHER_FormatMax) differ from the expected ones, so a call that returns success
            // without writing fails the test.
            OMX_TIME_CONFIG_ACTIVEREFCLOCKTYPE rc = {sizeof rc, v1100(), OMX_TIME_RefClockVideo};
            ASSERT_EQ(c.get(OMX_IndexConfigTimeActiveRefClock, &rc), OMX_ErrorNone);
            EXPECT_EQ(rc.eClock, OMX_TIME_RefClockNone);
            OMX_PORT_PARAM_TYPE pp = {sizeof pp, v1100(), 9, 9};
            ASSERT_EQ(c.handle.GetParameter(c.h(), OMX_IndexParamOtherInit, &pp), OMX_ErrorNone);
            EXPECT_EQ(pp.nPorts, 2u);
            EXPECT_EQ(pp.nStartPortNumber, 0u);
            for (OMX_U32 p = 0; p < 2; ++p) {
                OMX_PARAM_PORTDEFINITIONTYPE d = {};
                d.nSize = sizeof d;
                d.nVersion = v1100();
                d.nPortIndex = p;
                ASSERT_EQ(c.handle.GetParameter(c.h(), OMX_IndexParamPortDefinition, &d), OMX_ErrorNone);
                EXPECT_EQ(d.eDir, OMX_DirOutput);
                EXPECT_EQ(d.eDomain, OMX_PortDomainOther);
                EXPECT_EQ(d.format.other.eFormat, OMX_OTHER_FormatTime);
                // 48 bytes is also the nFilledLen that a delivered update reports, so one buffer
                // holds exactly one update.
                EXPECT_EQ(d.nBufferSize, 48u);
                EXPECT_EQ(d.nBufferCountActual, 1u);
                EXPECT_EQ(d.nBufferCountMin, 1u);
                EXPECT_EQ(d.nBufferAlignment, 32u);
                EXPECT_EQ(d.bBuffersContiguous, OMX_TRUE);
                EXPECT_EQ(d.bEnabled, OMX_TRUE);
                OMX_OTHER_PARAM_PORTFORMATTYPE f = {sizeof f, v1100(), p, 0, OMX_OTHER_FormatMax};
                ASSERT_EQ(c.handle.GetParameter(c.h(), OMX_IndexParamOtherPortFormat, &f), OMX_ErrorNone);
                EXPECT_EQ(f.eFormat, OMX_OTHER_FormatTime);
            }
            EXPECT_EQ(c.destroy(), OMX_ErrorNone);
        }
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
    });
}

// A client sets a port's buffer count and nothing else of its definition:
// the size every update needs, the direction and the domain stay.
TEST_F(MediaClock, PortParametersTakeOnlyWhatAClientMaySet) {
    struct Case {
        const char* name;
        OMX_U32 nSize, nPort, nCount, nBufferSize;
        OMX_DIRTYPE eDir;
        OMX_ERRORTYPE eResult;
    };
    // 96 is the full size of the record and 92 falls short of it by 4. The first row is accepted
    // although its buffer size and direction are wrong for this port: those fields are ignored
    // rather than refused.
    const Case cases[] = {
        {"count 3, size 4, input", 96, 1, 3, 4, OMX_DirInput, OMX_ErrorNone},
        {"count 0", 96, 0, 0, 48, OMX_DirOutput, OMX_ErrorBadParameter},
        {"port 2", 96, 2, 1, 48, OMX_DirOutput, OMX_ErrorBadPortIndex},
        {"port 0xFFFFFFFF", 96, 0xFFFFFFFFu, 1, 48, OMX_DirOutput, OMX_ErrorBadPortIndex},
        {"short record", 92, 0, 1, 48, OMX_DirOutput, OMX_ErrorBadParameter},
    };
    run([&] {
        Client c;
        ASSERT_EQ(c.create(), OMX_ErrorNone);
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            OMX_PARAM_PORTDEFINITIONTYPE d = {};
            d.nSize = k.nSize;
            d.nVersion = v1100();
            d.nPortIndex = k.nPort;
            d.nBufferCountActual = k.nCount;
            d.nBufferSize = k.nBufferSize;
            d.eDir = k.eDir;
            // The domain and the populated flag are wrong in every row, including the accepted
            // one, to show below that neither reaches the stored definition.
            d.eDomain = OMX_PortDomainVideo;
            d.bPopulated = OMX_TRUE;
            EXPECT_EQ(c.handle.SetParameter(c.h(), OMX_IndexParamPortDefinition, &d), k.eResult);
        }
        // Looks straight at the component's stored definition. After the loop only the count of
        // port 1 may have changed, from 1 to 3; port 0 keeps 1 because its rows were refused.
        const OMX_PARAM_PORTDEFINITIONTYPE* d1 = c.pvt()->tBase.pPortdefs[1];
        EXPECT_EQ(d1->nBufferCountActual, 3u);
        EXPECT_EQ(d1->nBufferSize, 48u);
        EXPECT_EQ(d1->eDir, OMX_DirOutput);
        EXPECT_EQ(d1->eDomain, OMX_PortDomainOther);
        EXPECT_EQ(d1->bPopulated, OMX_FALSE);
        EXPECT_EQ(c.pvt()->tBase.pPortdefs[0]->nBufferCountActual, 1u);

        // Each port has a single format, at index 0, so index 1 is already past the end for
        // reading and for setting alike.
        OMX_OTHER_PARAM_PORTFORMATTYPE f = {sizeof f, v1100(), 0, 1, OMX_OTHER_FormatTime};
        EXPECT_EQ(c.handle.GetParameter(c.h(), OMX_IndexParamOtherPortFormat, &f), OMX_ErrorNoMore);
        EXPECT_EQ(c.handle.SetParameter(c.h(), OMX_IndexParamOtherPortFormat, &f), OMX_ErrorNoMore);
        f.nIndex = 0;
        f.eFormat = OMX_OTHER_FormatBinary;
        EXPECT_EQ(c.handle.SetParameter(c.h(), OMX_IndexParamOtherPortFormat, &f), OMX_ErrorUnsupportedSetting);
        f.nPortIndex = 2;
        EXPECT_EQ(c.handle.GetParameter(c.h(), OMX_IndexParamOtherPortFormat, &f), OMX_ErrorBadPortIndex);
        // The port index is still the invalid 2 from the step before. Getting
        // OMX_ErrorVersionMismatch now shows that the version is checked ahead of the port.
        f.nVersion.s.nVersionMajor = 2;
        EXPECT_EQ(c.handle.GetParameter(c.h(), OMX_IndexParamOtherPortFormat, &f), OMX_ErrorVersionMismatch);
        EXPECT_TRUE(contains(console(), "Version mismatch. Returning OMX_ErrorVersionMismatch"));
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
}

// ---- clock states and the start-time handshake ------------------------------------------------

TEST_F(MediaClock, StateChangesAndTheirUpdates) {
    run([&] {
        Client c;
        ASSERT_TRUE(c.executing());
        // Only port 0 has a buffer at first. It survives the change to waiting, which sends
        // nothing, and is used up by the change to Running.
        ASSERT_EQ(c.fill(0), OMX_ErrorNone);
        ASSERT_EQ(c.clock_state(OMX_TIME_ClockStateWaitingForStartTime, 0x3), OMX_ErrorNone);
        EXPECT_TRUE(c.updates.empty()) << "waiting sends nothing";
        EXPECT_EQ(c.clock_state(OMX_TIME_ClockStateWaitingForStartTime, 0x3), OMX_ErrorSameState);
        ASSERT_EQ(c.clock_state(OMX_TIME_ClockStateRunning), OMX_ErrorNone);
        EXPECT_EQ(c.clock_state(OMX_TIME_ClockStateWaitingForStartTime), OMX_ErrorIncorrectStateTransition);
        // A value outside the enumeration is answered with OMX_ErrorNone, and the stop that
        // follows must still work as from Running.
        EXPECT_EQ(c.clock_state((OMX_TIME_CLOCKSTATE)7), OMX_ErrorNone);
        // Port 0's buffer is gone by now, so port 1 is the only place the stop update can go. That
        // is why the loop below can use i both as the order and as the port.
        ASSERT_EQ(c.fill(1), OMX_ErrorNone);
        ASSERT_EQ(c.clock_state(OMX_TIME_ClockStateStopped), OMX_ErrorNone);
        ASSERT_EQ(c.updates.size(), 2u);
        const OMX_TIME_CLOCKSTATE expected[2] = {OMX_TIME_ClockStateRunning, OMX_TIME_ClockStateStopped};
        for (int i = 0; i < 2; ++i) {
            const Update& up = c.updates[i];
            EXPECT_EQ(up.nPort, (OMX_U32)i) << "port 0 first, then the only waiting one";
            EXPECT_EQ(up.nFilledLen, 48u);
            EXPECT_EQ(up.u.eUpdateType, OMX_TIME_UpdateClockStateChanged);
            EXPECT_EQ(up.u.eState, expected[i]);
            EXPECT_EQ(up.u.xScale, 0x10000);
            // The buffer was filled with 0xCD, so zeros here mean that the component wrote the
            // reserved words itself.
            EXPECT_EQ(up.u.nReserved[0] | up.u.nReserved[1] | up.u.nReserved[2], 0u);
        }
        // A scale change reports the clock's own state (stopped here).
        ASSERT_EQ(c.fill(0), OMX_ErrorNone);
        // The same port 0 buffer is queued again for a scale of 2. The update must carry the new
        // scale together with the unchanged Stopped state.
        ASSERT_EQ(c.scale(0x20000), OMX_ErrorNone);
        ASSERT_EQ(c.updates.size(), 3u);
        EXPECT_EQ(c.updates[2].u.eUpdateType, OMX_TIME_UpdateScaleChanged);
        EXPECT_EQ(c.updates[2].u.eState, OMX_TIME_ClockStateStopped);
        EXPECT_EQ(c.updates[2].u.xScale, 0x20000);
        ASSERT_TRUE(c.go(OMX_StateIdle));
        ASSERT_TRUE(c.go(OMX_StateLoaded));
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
}

// Two passes reach the same start by different ways. With both ports, start times 5000000 and
// 4000000 arrive and the smaller one wins; in the other pass port 1 is disabled, so port 0's
// 4000000 alone completes the handshake.
TEST_F(MediaClock, StartTimeHandshakeStartsFromTheEarliestStartTime) {
    run([&] {
        for (bool disablePort1 : {false, true}) {
            SCOPED_TRACE(disablePort1 ? "port 1 disabled" : "both ports");
            Client c;
            ASSERT_TRUE(c.executing());
            ASSERT_EQ(c.fill(0), OMX_ErrorNone);
            ASSERT_EQ(c.fill(1), OMX_ErrorNone);
            ASSERT_EQ(c.clock_state(OMX_TIME_ClockStateWaitingForStartTime, 0x3), OMX_ErrorNone);
            if (disablePort1) {
                ASSERT_EQ(c.handle.SendCommand(c.h(), OMX_CommandPortDisable, 1, nullptr), OMX_ErrorNone);
                // The port's buffer comes back and is freed, as for any disable.
                ASSERT_EQ(c.handle.FreeBuffer(c.h(), 1, c.buf[1][0]), OMX_ErrorNone);
                c.buf[1].clear();
                // Disabling the port takes its bit out of the mask, 0x3 to 0x1, so the clock stops
                // waiting for it. This happens in the component's task, after the buffer has been
                // freed, so the test has to wait for it.
                ASSERT_TRUE(c.wait([&] { return c.pvt()->tClockState.nWaitMask == 0x1; }));
                EXPECT_EQ(c.start_time(1, 5000000), OMX_ErrorBadParameter);
                EXPECT_TRUE(contains(console(), "Component:  Port 1 is disabled"));
                // The disabled port's buffer may have come back through FillBufferDone and been
                // recorded as an update; it must not count in the checks below.
                c.updates.clear();
            } else {
                // The first of two start times clears only its own port's bit. The clock goes on
                // waiting for port 0, but port 1's buffer is returned at once.
                ASSERT_EQ(c.start_time(1, 5000000), OMX_ErrorNone);
                ASSERT_EQ(c.updates.size(), 1u);
                EXPECT_EQ(c.updates[0].nPort, 1u);
                EXPECT_EQ(c.updates[0].u.eUpdateType, OMX_TIME_UpdateRequestFulfillment) << "the record as it stood";
                EXPECT_EQ(c.pvt()->tClockState.eState, OMX_TIME_ClockStateWaitingForStartTime);
                c.updates.clear();
            }
            // Taken before the last start time, so the clock cannot have started earlier. The
            // media time read afterwards therefore lies between 4000000 and 4000000 plus the time
            // elapsed since t0.
            const OMX_S64 t0 = now_us();
            ASSERT_EQ(c.start_time(0, 4000000), OMX_ErrorNone);
            ASSERT_EQ(c.updates.size(), 1u);
            EXPECT_EQ(c.updates[0].nPort, 0u);
            EXPECT_EQ(c.updates[0].u.eUpdateType, OMX_TIME_UpdateClockStateChanged);
            EXPECT_EQ(c.updates[0].u.eState, OMX_TIME_ClockStateRunning);
            EXPECT_EQ(c.pvt()->tClockState.nStartTime, 4000000);
            EXPECT_EQ(c.pvt()->tClockState.eState, OMX_TIME_ClockStateRunning);
            const OMX_TICKS m = c.media_time();
            EXPECT_GE(m, 4000000);
            EXPECT_LE(m, 4000000 + (now_us() - t0));
            ASSERT_TRUE(c.go(OMX_StateIdle));
            EXPECT_EQ(c.destroy(), OMX_ErrorNone);
        }
    });
}

// ---- media-time requests ------------------------------------------------------------------------

// One 1.5 s ahead at scale 1 is answered at once and fulfilled 2 ms ahead
// after a sleep of 1498 ms in 10 ms ticks; a late one at once with the late
// offset; one exactly due with offset 0.
TEST_F(MediaClock, RequestsAheadLateAndDue) {
    run([&] {
        Client c;
        ASSERT_TRUE(c.executing());
        c.run_from(10000000);
        ASSERT_EQ(c.fill(1), OMX_ErrorNone);
        // t0 is read before m0, so the request is due about 1500000 after t0. Woken 2000 early and
        // rounded to 10 ms ticks, the update is expected between 1490000 and 1500000.
        const OMX_S64 t0 = now_us();
        const OMX_TICKS m0 = c.media_time();
        ASSERT_EQ(c.request(1, m0 + 1500000), OMX_ErrorNone);
        EXPECT_LT(now_us() - t0, 1000) << "SetConfig returned at once";
        EXPECT_TRUE(c.updates.empty());
        ASSERT_TRUE(c.wait([&] { return !c.updates.empty(); }));
        const Update& up = c.updates[0];
        EXPECT_GE(up.nAt - t0, 1490000);
        EXPECT_LE(up.nAt - t0, 1500000);
        EXPECT_EQ(up.nPort, 1u);
        EXPECT_EQ(up.u.eUpdateType, OMX_TIME_UpdateRequestFulfillment);
        EXPECT_EQ(up.u.nMediaTimestamp, m0 + 1500000);
        EXPECT_EQ(up.u.nOffset, 2000);
        // The record holds the sending time plus the 2000 still to go. As nAt is read slightly
        // later in the callback, the value may be lower than nAt + 2000, by at most 100 here, but
        // not higher.
        EXPECT_GE(up.u.nWallTimeAtMediaTime, up.nAt + 2000 - 100);
        EXPECT_LE(up.u.nWallTimeAtMediaTime, up.nAt + 2000);
        // A few microseconds pass between reading m0 and working out the sleep, so 1500000 - 2000
        // can shrink to just under 1498000, which truncates to 1497 ms.
        EXPECT_TRUE(contains(console(), "Component: MMSClock_SleepTaskEntry sleep 1497 millisecs") ||
                    contains(console(), "Component: MMSClock_SleepTaskEntry sleep 1498 millisecs"))
            << console();

        c.updates.clear();
        ASSERT_EQ(c.fill(1), OMX_ErrorNone);
        // Already 5000 in the past, so there is no sleep and the update is there when SetConfig
        // returns, without a wait.
        ASSERT_EQ(c.request(1, c.media_time() - 5000), OMX_ErrorNone);
        ASSERT_EQ(c.updates.size(), 1u);
        EXPECT_EQ(c.updates[0].u.nOffset, OMX_CLOCK_LATE_OFFSET);

        // Due now: the offset equals the media distance (O x S brings it to 0).
        ASSERT_EQ(c.fill(0), OMX_ErrorNone);
        const OMX_TICKS m = c.media_time();
        // The distance is 3000 ahead less an offset of 3000 times scale 1, which is 0: neither
        // early nor late.
        ASSERT_EQ(c.request(0, m + 3000, 3000), OMX_ErrorNone);
        ASSERT_EQ(c.updates.size(), 2u);
        EXPECT_EQ(c.updates[1].nPort, 0u);
        EXPECT_EQ(c.updates[1].u.nOffset, 0);
        ASSERT_TRUE(c.go(OMX_StateIdle));
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
}

TEST_F(MediaClock, WhereAnUpdateGoesAndWhenRequestsAreIgnored) {
    run([&] {
        Client c;
        ASSERT_TRUE(c.executing());
        // Stopped: ignored.
        ASSERT_EQ(c.fill(0), OMX_ErrorNone);
        // The ignored request leaves port 0's buffer queued, which is why the change to Running
        // right after it finds one to use.
        ASSERT_EQ(c.request(0, 0), OMX_ErrorNone);
        EXPECT_TRUE(c.updates.empty());
        c.run_from(0);   // the Running update takes port 0's buffer
        ASSERT_EQ(c.updates.size(), 1u);
        c.updates.clear();

        // Nothing waits on port 0: no sleep, the update goes to port 1.
        ASSERT_EQ(c.fill(1), OMX_ErrorNone);
        // The request names port 0, which has no buffer queued. Although it lies a second ahead it
        // is answered at once through port 1, with the usual offset of 2000 and without a sleep
        // request.
        ASSERT_EQ(c.request(0, c.media_time() + 1000000), OMX_ErrorNone);
        ASSERT_EQ(c.updates.size(), 1u);
        EXPECT_EQ(c.updates[0].nPort, 1u);
        EXPECT_EQ(c.updates[0].u.nOffset, 2000);
        EXPECT_TRUE(c.pvt()->pSleepRequests == nullptr);
        // Nothing waits anywhere: nothing sent, the record keeps the update.
        ASSERT_EQ(c.request(0, 77), OMX_ErrorNone);
        EXPECT_EQ(c.updates.size(), 1u);
        EXPECT_EQ(c.pvt()->tMediaTime.nMediaTimestamp, 77);

        // Scale 0.5: the integer part is 0 and requests are ignored.
        ASSERT_EQ(c.scale(0x8000), OMX_ErrorNone);
        ASSERT_EQ(c.fill(0), OMX_ErrorNone);
        ASSERT_EQ(c.request(0, 0), OMX_ErrorNone);
        EXPECT_EQ(c.updates.size(), 1u);
        // Scale 1.5 advances at 1.
        ASSERT_EQ(c.scale(0x18000), OMX_ErrorNone);
        ASSERT_EQ(c.updates.size(), 2u);
        const OMX_TICKS m1 = c.media_time();
        const OMX_S64 w1 = now_us();
        VKMM_OSAL_SleepTask(100);
        // Over the 100 ms sleep media and wall time must grow by the same amount; a true 1.5 would
        // give about 150000 against 100000.
        EXPECT_EQ(c.media_time() - m1, now_us() - w1);

        // Idle: the record changes, no buffer is filled.
        ASSERT_TRUE(c.go(OMX_StateIdle));
        // Counted after the move, since leaving Executing may hand queued buffers back through
        // FillBufferDone.
        const size_t n = c.updates.size();
        ASSERT_EQ(c.request(1, -123), OMX_ErrorNone);
        EXPECT_EQ(c.pvt()->tMediaTime.nMediaTimestamp, -123);
        EXPECT_EQ(c.pvt()->tMediaTime.nOffset, OMX_CLOCK_LATE_OFFSET);
        EXPECT_EQ(c.updates.size(), n);
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
}

// Requests of two clocks at once are all fulfilled, in time order, each on
// its own clock and on time.
TEST_F(MediaClock, ManyRequestsOfTwoClocksAreFulfilledInTimeOrder) {
    run([&] {
        Client a, b;
        ASSERT_TRUE(a.executing());
        ASSERT_TRUE(b.executing());
        a.run_from(0);
        // The bases lie far apart, so an update computed on the wrong clock would miss its time
        // bounds by about 1000 seconds.
        b.run_from(1000000000);
        std::vector<std::pair<OMX_S64, int>> due;   // (wall time due, who)
        std::vector<OMX_S64> fired;
        const OMX_S64 t0 = now_us();
        // One request per clock and port at a time (one buffer each).
        const OMX_S64 waits[4] = {900000, 300000, 600000, 150000};
        Client* who[4] = {&a, &a, &b, &b};
        for (int i = 0; i < 4; ++i) {
            const OMX_U32 port = i % 2;
            ASSERT_EQ(who[i]->fill(port), OMX_ErrorNone);
            ASSERT_EQ(who[i]->request(port, who[i]->media_time() + waits[i]), OMX_ErrorNone);
            due.emplace_back(t0 + waits[i], i);
        }
        EXPECT_EQ(a.updates.size() + b.updates.size(), 0u);
        // Sleeps on a's semaphore only. That is enough because a's 900 ms request is the last to
        // come due, and its post makes the predicate look at both clocks again.
        ASSERT_TRUE(a.wait([&] { return a.updates.size() == 2 && b.updates.size() == 2; }));
        for (const Client* c : {&a, &b})
            for (const Update& up : c->updates) {
                EXPECT_EQ(up.u.nOffset, 2000);
                // Takes the clock's base off the media timestamp and adds the common start. For
                // a's 300000 that is t0 + 300000, so the update should come between t0 + 288000
                // and t0 + 308000.
                const OMX_S64 nDue = up.u.nMediaTimestamp - (c == &a ? 0 : 1000000000) + t0;
                // The sleep of the wait less 2 ms is rounded to 10 ms ticks.
                EXPECT_LE(up.nAt, nDue - 2000 + 10000);
                EXPECT_GE(up.nAt, nDue - 2000 - 10000);
            }
        EXPECT_LT(a.updates[0].nAt, a.updates[1].nAt);
        EXPECT_EQ(a.updates[0].nPort, 1u);
        EXPECT_EQ(b.updates[0].nPort, 1u);
        EXPECT_EQ(a.destroy(), OMX_ErrorNone);
        EXPECT_EQ(b.destroy(), OMX_ErrorNone);
    });
}

// A pending request is cancelled when the clock stops, the scale changes,
// the component leaves Executing or is freed: its task ends, nothing is sent
// afterwards and nothing stays allocated.
TEST_F(MediaClock, PendingRequestsAreCancelledAndReclaimed) {
    enum How { kStop, kScale, kIdle, kFree };
    const struct {
        const char* name;
        How how;
    } cases[] = {{"stop", kStop}, {"scale", kScale}, {"idle", kIdle}, {"free", kFree}};
    run([&] {
        for (const auto& k : cases) {
            SCOPED_TRACE(k.name);
            // A new baseline for each pass, taken before the Client exists, so that blocks left by
            // one way of cancelling are reported under that case's name.
            const uint32_t blocks = VKMM_OSAL_GetMemCounter();
            Client c;
            ASSERT_TRUE(c.executing());
            c.run_from(0);   // uses port 0's buffer
            c.updates.clear();
            ASSERT_EQ(c.fill(1), OMX_ErrorNone);
            // Half a second is shorter than the one-second sleeps below, so this request would
            // show itself there if it were not cancelled.
            ASSERT_EQ(c.request(1, c.media_time() + 500000), OMX_ErrorNone);
            // A wait too long for 32 bits of microseconds or milliseconds.
            ASSERT_EQ(c.request(1, c.media_time() + 5000000000000ll), OMX_ErrorNone);
            ASSERT_NE(c.pvt()->pSleepRequests, nullptr);
            switch (k.how) {
            case kStop: ASSERT_EQ(c.clock_state(OMX_TIME_ClockStateStopped), OMX_ErrorNone); break;
            case kScale: ASSERT_EQ(c.scale(0x20000), OMX_ErrorNone); break;
            case kIdle: ASSERT_TRUE(c.go(OMX_StateIdle)); break;
            case kFree: break;
            }
            // Counted after the switch, because stopping, changing the scale or going Idle may
            // itself use the buffer queued on port 1. Only updates beyond this number break the
            // test.
            const size_t n = c.updates.size();
            // Nothing has cancelled the requests yet in the free case; sleeping here would let the
            // 500 ms one be fulfilled quite properly.
            if (k.how != kFree) {
                VKMM_OSAL_SleepTask(1000);
                EXPECT_EQ(c.updates.size(), n) << "nothing after the cancellation";
            }
            EXPECT_EQ(c.destroy(), OMX_ErrorNone);
            // Gives the tasks of cancelled requests time to end and be reclaimed before the blocks
            // are counted. The Client has freed no buffers itself in any of the four cases, so the
            // component has to return those as well.
            VKMM_OSAL_SleepTask(1000);
            EXPECT_EQ(c.updates.size(), n);
            EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks) << "tasks, stacks and semaphores reclaimed";
        }
    });
}

// Each waiting request has a task: a client gets 16 at once, the 17th is
// refused with OMX_ErrorInsufficientResources (and makes no task); another
// client still gets its own, and a refused client gets room again once its
// requests are done.
TEST_F(MediaClock, SeventeenRequestsOfAClientGiveOneRefusal) {
    run([&] {
        Client c;
        ASSERT_TRUE(c.executing());
        c.run_from(0);
        c.updates.clear();
        ASSERT_EQ(c.fill(1), OMX_ErrorNone);
        const OMX_TICKS m = c.media_time();
        std::vector<OMX_ERRORTYPE> got;
        // The requests are spread 1000 apart from one second ahead, so none comes due while they
        // are being made and all the accepted ones are pending together.
        for (int i = 0; i < 17; ++i) got.push_back(c.request(1, m + 1000000 + 1000 * i));
        EXPECT_EQ(std::count(got.begin(), got.end(), OMX_ErrorNone), 16);
        EXPECT_EQ(got[16], OMX_ErrorInsufficientResources);
        int tasks = 0;
        // Walks the component's own list to show that the refused request was not left in it.
        for (const MMSClock_SleepRequest* r = c.pvt()->pSleepRequests; r != nullptr; r = r->pNext) ++tasks;
        EXPECT_EQ(tasks, 16);
        ASSERT_EQ(c.fill(0), OMX_ErrorNone);
        // The limit counts per port: port 1 is full with 16, yet port 0 of the same clock still
        // accepts one.
        EXPECT_EQ(c.request(0, m + 1000000), OMX_ErrorNone) << "the other client has its own room";
        // the first request comes due; the rest are cancelled by a stop
        ASSERT_TRUE(c.wait([&] { return !c.updates.empty(); }, 300));
        ASSERT_EQ(c.clock_state(OMX_TIME_ClockStateStopped), OMX_ErrorNone);
        c.run_from(0);
        ASSERT_EQ(c.fill(1), OMX_ErrorNone);
        // Stopping cancelled port 1's remaining requests, so its count is down again. This one is
        // still pending when the clock is destroyed.
        EXPECT_EQ(c.request(1, c.media_time() + 500000), OMX_ErrorNone) << "room again";
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
    EXPECT_TRUE(contains(console(), "pending requests of the port < OMX_CLOCK_MAX_PENDING_REQUESTS")) << console();
}

// Hostile times, offsets and scales: the codes of the checks, no undefined
// arithmetic, and the clock keeps working afterwards.
TEST_F(MediaClock, HostileRequestsAndConfigurations) {
    // T is the requested media time and O its offset; the clock runs from mediaRef with S, the
    // integer part of xScale. A row expects OMX_ErrorBadParameter where a step such as O x S or T
    // less that product leaves 64 bits: kMax x 2, kMin - 1 or kMax - kMin.
    struct Case {
        const char* name;
        OMX_S32 xScale;
        OMX_TICKS mediaRef, T, O;
        OMX_U32 port;
        OMX_ERRORTYPE eResult;
    };
    const OMX_S64 kMin = -kMax - 1;
    const Case cases[] = {
        {"port 2", 0x10000, 0, 0, 0, 2, OMX_ErrorBadPortIndex},
        {"port 5", 0x10000, 0, 0, 0, 5, OMX_ErrorBadPortIndex},
        {"T max, far ahead", 0x10000, 0, kMax, 0, 0, OMX_ErrorNone},
        {"T min", 0x10000, 0, kMin, 0, 0, OMX_ErrorNone},
        {"T min minus offset", 0x10000, 0, kMin, 1, 0, OMX_ErrorBadParameter},
        {"offset max x scale 2", 0x20000, 0, 0, kMax, 0, OMX_ErrorBadParameter},
        {"offset min", 0x10000, 0, kMax, kMin, 0, OMX_ErrorBadParameter},
        {"negative offset", 0x10000, 0, 0, -1000000, 0, OMX_ErrorNone},
        {"scale -1 (S -1), T min", -1, 1, kMin, 0, 0, OMX_ErrorBadParameter},
        {"scale -1, ahead backwards", -1, 0, -5000, 0, 0, OMX_ErrorNone},
        {"scale 0x7FFFFFFF", 0x7FFFFFFF, 0, kMax, 0, 0, OMX_ErrorNone},
        {"reference max, scale max", 0x7FFFFFFF, kMax, kMax, 0, 0, OMX_ErrorBadParameter},
    };
    run([&] {
        Client c;
        ASSERT_TRUE(c.executing());
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            // Nothing stops the clock within the loop, so from the second row on it is already
            // Running. Setting Running again is expected to succeed, unlike a second wait for the
            // start time, which gives OMX_ErrorSameState.
            ASSERT_EQ(c.clock_state(OMX_TIME_ClockStateRunning), OMX_ErrorNone);
            ASSERT_EQ(c.scale(k.xScale), OMX_ErrorNone);
            ASSERT_EQ(c.reference(k.mediaRef), OMX_ErrorNone);
            // At S = 32767 a sleep of 20 ms moves the media time by 20000 x 32767 = 655340000,
            // which takes it beyond kMax.
            if (k.mediaRef == kMax) VKMM_OSAL_SleepTask(20);   // the media time runs past the range
            EXPECT_EQ(c.request(k.port, k.T, k.O), k.eResult);
            // The value does not matter; the check inside media_time() makes sure that the clock
            // can still be read after each row.
            c.media_time();
        }
        // Records that lie about their size.
        OMX_TIME_CONFIG_MEDIATIMEREQUESTTYPE r = {8, v1100(), 0, nullptr, 0, 0};
        EXPECT_EQ(c.set(OMX_IndexConfigTimeMediaTimeRequest, &r), OMX_ErrorBadParameter);
        OMX_TIME_CONFIG_CLOCKSTATETYPE st = {39, v1100(), OMX_TIME_ClockStateStopped, 0, 0, 0};
        EXPECT_EQ(c.set(OMX_IndexConfigTimeClockState, &st), OMX_ErrorBadParameter);
        EXPECT_EQ(c.get(OMX_IndexConfigTimeClockState, &st), OMX_ErrorBadParameter);
        OMX_TIME_CONFIG_TIMESTAMPTYPE ts = {16, v1100(), 0, 0};
        EXPECT_EQ(c.get(OMX_IndexConfigTimeCurrentWallTime, &ts), OMX_ErrorBadParameter);
        EXPECT_EQ(c.set(OMX_IndexConfigTimeCurrentMediaTime, &ts), OMX_ErrorBadParameter);
        // With the size corrected, the port index is the only fault left in the record, so the
        // expected code changes to OMX_ErrorBadPortIndex.
        ts.nSize = sizeof ts;
        ts.nPortIndex = 2;
        EXPECT_EQ(c.set(OMX_IndexConfigTimeCurrentAudioReference, &ts), OMX_ErrorBadPortIndex);
        EXPECT_EQ(c.set(OMX_IndexConfigTimeClientStartTime, &ts), OMX_ErrorBadPortIndex);
        EXPECT_EQ(c.handle.SendCommand(c.h(), OMX_CommandPortDisable, 2, nullptr), OMX_ErrorBadPortIndex);

        // Still a working clock.
        ASSERT_EQ(c.scale(0x10000), OMX_ErrorNone);
        c.run_from(0);
        c.updates.clear();
        ASSERT_EQ(c.fill(0), OMX_ErrorNone);
        ASSERT_EQ(c.request(0, c.media_time() + 100000), OMX_ErrorNone);
        ASSERT_TRUE(c.wait([&] { return !c.updates.empty(); }));
        EXPECT_EQ(c.updates[0].u.nOffset, 2000);
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
}

// A buffer that cannot hold an update is returned empty, never written.
TEST_F(MediaClock, TooSmallBufferGoesBackEmpty) {
    run([&] {
        Client c;
        ASSERT_TRUE(c.executing());
        ASSERT_EQ(c.fill(0), OMX_ErrorNone);
        OMX_BUFFERHEADERTYPE* b = c.buf[0][0];
        // Changed after the buffer was queued, so a check made only in FillThisBuffer would not
        // notice it: the length has to be tested when the update is about to be written.
        b->nAllocLen = 4;   // as a broken header would say, once queued
        ASSERT_EQ(c.clock_state(OMX_TIME_ClockStateRunning), OMX_ErrorNone);
        ASSERT_EQ(c.updates.size(), 1u);
        EXPECT_EQ(c.updates[0].nFilledLen, 0u);
        EXPECT_EQ(b->pBuffer[0], 0xCD);
        EXPECT_TRUE(contains(console(), "cannot hold a media-time update")) << console();
        // The true length is put back before the component is freed, so that the teardown sees the
        // header as it was allocated.
        b->nAllocLen = OMX_CLOCK_BUFFER_SIZE;
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
}

// The wall time is board time in microseconds and never goes back.
TEST_F(MediaClock, WallTimeIsMicrosecondsOfBoardTime) {
    run([&] {
        Client c;
        ASSERT_EQ(c.create(), OMX_ErrorNone);
        // The clock is only created here and not moved to Idle: the wall time can be read in
        // Loaded, without buffers.
        OMX_TIME_CONFIG_TIMESTAMPTYPE ts = {sizeof ts, v1100(), 0, -1};
        OMX_TICKS last = -1;
        for (int i = 0; i < 3; ++i) {
            const OMX_S64 before = now_us();
            ASSERT_EQ(c.get(OMX_IndexConfigTimeCurrentWallTime, &ts), OMX_ErrorNone);
            EXPECT_GE(ts.nTimestamp, before);
            EXPECT_GE(ts.nTimestamp, last);
            last = ts.nTimestamp;
            VKMM_OSAL_SleepTask(250);
        }
        ASSERT_EQ(c.get(OMX_IndexConfigTimeCurrentWallTime, &ts), OMX_ErrorNone);
        EXPECT_GE(ts.nTimestamp - last, 250000);
        // The last reading was followed by one 250 ms sleep, so the difference is at least 250000;
        // the upper bound allows one more 10 ms tick and 100 microseconds for the calls.
        EXPECT_LT(ts.nTimestamp - last, 260100);
        EXPECT_EQ(c.destroy(), OMX_ErrorNone);
    });
}

}  // namespace
