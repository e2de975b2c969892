// The one-camera 3A provider on the 3A framework with the stand-in
// families: its states and refusals, the hardware-settings query, the
// focus handling of config and process, the ring's newest record into
// OWNER_DATA, the pending blocks, close, and two providers side by side.
//
// The binary wraps the front-end entries whose calls the cases count.
#include <algorithm>

#include "provider_fixture.h"

namespace p3a {
// The wrapped front-end entries append their names here in call order and then forward to the real
// ones, so the provider still drives a live framework while the cases watch it. The log is shared
// by the whole binary: a case clears it right before the call it studies, then compares the entire
// list or counts one name. State the log cannot show is read through the rig, from OWNER_DATA, the
// manager and the ring.
std::vector<std::string> g_calls;
}

extern "C" {
// This relies on the linker's wrap option: references to the plain name land in the __wrap_
// function, and __real_ reaches the original. An entry listed here without its matching linker
// option would never be logged. The name is pushed before forwarding, so an entry called from
// inside another appears after its caller.
#define WRAP1(name, T1)                                 \
    void __real_##name(T1);                             \
    void __wrap_##name(T1 a) {                          \
        p3a::g_calls.push_back(#name);                  \
        __real_##name(a);                               \
    }
#define WRAP2(name, T1, T2)                             \
    void __real_##name(T1, T2);                         \
    void __wrap_##name(T1 a, T2 b) {                    \
        p3a::g_calls.push_back(#name);                  \
        __real_##name(a, b);                            \
    }
WRAP2(cam3a_write_settings_handle_mono, Cam3AFwHandle*, const Cam2ASettings*)
WRAP1(cam3a_start_af_handle_mono, Cam3AFwHandle*)
WRAP1(cam3a_stop_af_handle_mono, Cam3AFwHandle*)
WRAP1(cam3a_start_aewb_handle_mono, Cam3AFwHandle*)
WRAP1(cam3a_stop_aewb_handle_mono, Cam3AFwHandle*)
WRAP1(cam3a_awb_stats_ready_handle_mono, Cam3AFwHandle*)
WRAP1(cam3a_release_manager_mono, Cam3AFwHandle*)

// The hardware-settings query as the provider built it.
Cam3AHwSetsQuery g_lastQuery;
int32_t __real_mng_query_hwsets(Cam3AManagerContext* m, Cam3AHwSetsQuery* q);
// Written out by hand because the macros forward only void functions, and this one has to hand
// back the real result.
int32_t __wrap_mng_query_hwsets(Cam3AManagerContext* m, Cam3AHwSetsQuery* q) {
    // Copied before the real call, so the cases see what the provider asked and not what the front
    // end may have written into the query.
    if (q) g_lastQuery = *q;
    p3a::g_calls.push_back("mng_query_hwsets");
    return __real_mng_query_hwsets(m, q);
}
}

namespace {

using namespace p3a;

size_t calls(const std::string& name) { return size_t(std::count(g_calls.begin(), g_calls.end(), name)); }

TEST(Provider3A, HostProfileAndRefusedQueries) {
    fwtest::Board b;
    b.run([&] {
        // The constructor fills the global connect hook and the destructor clears it, so this must
        // be declared before any rig opens a framework and must outlive that opening.
        StubFamilies stubs;
        {
            // Profile 1: 1282, state 0; open still makes the framework, process does nothing.
            Rig r;
            // The refusal still leaves a private record behind, which is why the handle can be
            // opened, processed and closed below.
            EXPECT_EQ(r.init(MSP_PROFILE_HOST), MSP_ERROR_UNSUPPORTED_REQUEST);
            ASSERT_NE(r.p(), nullptr);
            EXPECT_EQ(r.p()->nState, 0);
            EXPECT_EQ(r.open(), MSP_ERROR_NONE);
            ASSERT_NE(r.m(), nullptr);
            r.control(CAM3A_CMD_START_AEWB);
            // Taken after the AEWB start, so anything the start itself does to the ring or the
            // frame count is not blamed on process.
            const uint32_t index = r.ring()->writeIndex, aeFrames = r.ae()->frames;
            g_calls.clear();
            EXPECT_EQ(r.process(1), MSP_ERROR_NONE);
            EXPECT_EQ(r.ring()->writeIndex, index);
            EXPECT_EQ(r.ae()->frames, aeFrames);
            EXPECT_EQ(calls("cam3a_awb_stats_ready_handle_mono"), 0u);
            // Closed and freed by hand instead of through close_all, which drops the return codes
            // this case wants to see.
            r.h.close(&r.h);
            // A state of 0 is freed as well.
            EXPECT_EQ(r.h.deInit(&r.h), MSP_ERROR_NONE);
        }
        {
            Rig r;
            ASSERT_EQ(r.init(), MSP_ERROR_NONE);
            EXPECT_EQ(r.p()->nState, 2);
            uint32_t word = 0;
            for (uint32_t index : {99u, 109u}) EXPECT_EQ(r.query(index, &word), MSP_ERROR_UNSUPPORTED_REQUEST) << index;
            // Before open there is no framework: 0, and nothing asked of it.
            g_calls.clear();
            // The success code alone would not tell a skipped query from an answered one; the
            // empty log does, since the wrapped query entry would have left its name there.
            EXPECT_EQ(r.query(MSP_3A_QUERY_HWSETS, &word), MSP_ERROR_NONE);
            EXPECT_TRUE(g_calls.empty());
            EXPECT_EQ(r.p()->hFramework, nullptr);
            r.close_all();
        }
    });
}

TEST(Provider3A, HardwareSettingsQueryTakesTheFocusModeFromTheThreeAGroup) {
    fwtest::Board b;
    b.run([&] {
        trace_on();
        StubFamilies stubs;
        struct Case {
            uint8_t mode, expected;
            size_t traces;
        };
        // Mode 10 is replaced by 0 and traced once, while 9 and 3 pass through unchanged and
        // silent.
        for (const Case k : {Case{10, 0, 1}, Case{9, 9, 0}, Case{3, 3, 0}}) {
            Rig r;
            // The focus bytes have to be in place before open, because the query examined below is
            // the one open makes itself.
            r.sys[SYS_CONFIG_3A_FOCUS_MODE] = k.mode;
            r.sys[SYS_CONFIG_3A_AF_OPTION_A] = 1;
            r.sys[SYS_CONFIG_3A_AF_OPTION_B] = 0;
            ASSERT_EQ(r.init(), MSP_ERROR_NONE);
            // The two windows differ on purpose: 416 wide against 400, so the width found in the
            // query tells which of them was used.
            r.pending.tGeometry = {1, {0, 0, 416, 132}, {0, 0, 400, 120}, {0, 0, 4, 3}, 256, 3000, 48000000};
            const std::string before = b.console();
            // Reset for each case, so a query left by the previous rig cannot satisfy the checks
            // if open makes none.
            g_lastQuery = Cam3AHwSetsQuery{};
            ASSERT_EQ(r.open(), MSP_ERROR_NONE);  // open's own query 103 reads the 3A group already
            const std::string text = b.console().substr(before.size());
            EXPECT_EQ(count_of(text, "Unexpected AF mode!"), k.traces) << int(k.mode);
            EXPECT_EQ(g_lastQuery.focusMode, k.expected) << int(k.mode);
            EXPECT_EQ(g_lastQuery.options[0], 1);
            EXPECT_EQ(g_lastQuery.window.width, 400);  // the geometry's window B
            r.close_all();
        }
    });
}

// Each row builds a fresh rig, sets the last handled request number against the one in SYS_CONFIG,
// and compares the complete call list, so a wrong order or an extra call fails as well as a
// missing one.
TEST(Provider3A, ConfigActsOnANewFocusRequestByItsCommand) {
    fwtest::Board b;
    b.run([&] {
        StubFamilies stubs;
        struct Case {
            const char* what;
            uint8_t focusMode;     // the settings' af.focus_mode
            bool newNumber;
            uint8_t command;
            uint8_t modeByte;      // SYS_CONFIG's 3A mode byte
            std::vector<std::string> expected;
        };
        const std::vector<Case> cases = {
            {"same number, mode 1: settings only", 1, false, 1, 0, {"cam3a_write_settings_handle_mono"}},
            {"new number, command 3: nothing", 1, true, 3, 0, {}},
            {"new number, command 1: stop, write, start", 1, true, 1, 0,
             {"cam3a_stop_af_handle_mono", "cam3a_write_settings_handle_mono", "cam3a_start_af_handle_mono"}},
            {"new number, command 2: stop, write", 1, true, 2, 0,
             {"cam3a_stop_af_handle_mono", "cam3a_write_settings_handle_mono"}},
            {"same number, mode 5 forces the restart", 5, false, 1, 0,
             {"cam3a_stop_af_handle_mono", "cam3a_write_settings_handle_mono", "cam3a_start_af_handle_mono"}},
            {"mode byte set: settings only", 5, true, 1, 1, {"cam3a_write_settings_handle_mono"}},
        };
        for (const Case& k : cases) {
            Rig r;
            ASSERT_EQ(r.init(), MSP_ERROR_NONE);
            ASSERT_EQ(r.open(), MSP_ERROR_NONE);
            r.od.nFocusRequest = 7;
            // OWNER_DATA remembers 7 as handled. An 8 in SYS_CONFIG is therefore a new request,
            // and a 7 is one already dealt with.
            r.set32(SYS_CONFIG_3A_FOCUS_REQUEST_NUMBER, k.newNumber ? 8 : 7);
            r.sys[SYS_CONFIG_3A_FOCUS_COMMAND] = k.command;
            r.sys[SYS_CONFIG_3A_MODE] = k.modeByte;
            r.od.aCam2ASettings[0].af.focus_mode = k.focusMode;
            g_calls.clear();
            EXPECT_EQ(r.config(), MSP_ERROR_NONE);
            EXPECT_EQ(g_calls, k.expected) << k.what;
            // The number is taken over even for command 3, which calls nothing, so that request is
            // not new at the next config. With the mode byte set the stored number is left
            // unchecked.
            if (k.newNumber && k.modeByte == 0) {
                EXPECT_EQ(r.od.nFocusRequest, 8u) << k.what;
            }
            EXPECT_EQ(r.od.bFocusRestart, 0) << k.what;
            r.close_all();
        }
    });
}

TEST(Provider3A, AFrameWhoseFocusStatusTurnsOneStopsFocusInTheSameCall) {
    fwtest::Board b;
    b.run([&] {
        StubFamilies stubs;
        Rig r;
        ASSERT_EQ(r.init(), MSP_ERROR_NONE);
        // The AF windows need the camera's geometry.
        r.pending.tGeometry = {1, {0, 0, 416, 132}, {0, 0, 416, 132}, {0, 0, 1, 1}, 256, 3000, 48000000};
        ASSERT_EQ(r.open(), MSP_ERROR_NONE);
        r.control(CAM3A_CMD_START_AEWB);
        const uint8_t script[] = {0, 0, 1};
        stub_af_set_script(r.af(), script, 3);
        r.control(CAM3A_CMD_START_AF);
        // Six frames leave slack for the three-entry script; reaching the sixth without status 1
        // fails the case instead of letting it pass unproven.
        for (uint16_t f = 1; f <= 6; ++f) {
            g_calls.clear();
            ASSERT_EQ(r.process(f), MSP_ERROR_NONE);
            const bool stopped = calls("cam3a_stop_af_handle_mono") == 1;
            // Checked in both directions on each frame: a status of 1 or 2 must come with exactly
            // one stop, and any other status with none.
            EXPECT_EQ(stopped, r.od.aCam2AStatus[0].af.status == 1 || r.od.aCam2AStatus[0].af.status == 2) << f;
            if (r.od.aCam2AStatus[0].af.status == 1) {
                EXPECT_TRUE(stopped);
                EXPECT_EQ(r.af()->started, 0);  // focus was stopped in this very call
                break;
            }
            ASSERT_LT(f, 6) << "the script's status 1 never came";
        }
        r.close_all();
    });
}

TEST(Provider3A, TheNewestRingRecordReachesOwnerDataOnce) {
    fwtest::Board b;
    b.run([&] {
        StubFamilies stubs;
        Rig r;
        ASSERT_EQ(r.init(), MSP_ERROR_NONE);
        ASSERT_EQ(r.open(), MSP_ERROR_NONE);
        HalIpipeSettingsRing* ring = r.ring();
        // A write index of 0: the newest record is the tenth.
        ring->writeIndex = 0;
        // Each record gets its own exposure, so the value that arrives names its source: 1009 can
        // only be index 9, the slot before index 0 once the ring wraps.
        for (uint32_t i = 0; i < HAL_IPIPE_RING_SIZE; ++i) ring->records[i].sensorExposure = 1000 + i;
        HalIpipeRecord& tenth = ring->records[HAL_IPIPE_RING_SIZE - 1];
        tenth.isp.ipipeMask = 0x2001;
        tenth.isp.h3aMask = 0x3;
        tenth.light[1] = {1, 77, 5000};
        r.od.tIspParams.isifMask = r.od.tIspParams.ipipeifMask = r.od.tIspParams.rszMask = r.od.tIspParams.h3aMask = 0;
        r.od.tIspParams.ipipeMask = 0x10;  // a bit the pipe has not consumed yet
        MSP_3A_FillIspOutput(r.p(), &r.od);
        EXPECT_EQ(r.od.aSensorWords[0], 1009u);
        // The record's bits are merged into those still waiting, 0x10 | 0x2001 = 0x2011.
        // Overwriting the mask would lose an update the pipe has yet to apply.
        EXPECT_EQ(r.od.tIspParams.ipipeMask, 0x2011u);
        EXPECT_EQ(r.od.nIpipeMaskMirror, 0x2011u);
        EXPECT_EQ(r.od.tIspParams.h3aMask, 3u);
        EXPECT_EQ(r.od.tIspParams.whiteBalance, tenth.isp.whiteBalance);
        EXPECT_EQ(r.od.nLightRequest & 2u, 2u);
        EXPECT_EQ(r.od.aLightIntensity[1], 77);
        EXPECT_EQ(r.od.aLightTimeout[1], 5000u);
        // Handing a record over clears its mask, and that is what keeps the second call from
        // reporting the same update again.
        EXPECT_EQ(tenth.isp.ipipeMask, 0u);
        // The pipe consumed its bits; the same record reports nothing again.
        r.od.tIspParams.ipipeMask = 0;
        r.od.tIspParams.h3aMask = 0;
        MSP_3A_FillIspOutput(r.p(), &r.od);
        EXPECT_EQ(r.od.tIspParams.ipipeMask, 0u);
        EXPECT_EQ(r.od.tIspParams.h3aMask, 0u);
        r.close_all();
    });
}

TEST(Provider3A, OtherCommandsApplyThePendingBlocksAndTouchNothingElse) {
    fwtest::Board b;
    b.run([&] {
        StubFamilies stubs;
        Rig r;
        ASSERT_EQ(r.init(), MSP_ERROR_NONE);
        ASSERT_EQ(r.open(), MSP_ERROR_NONE);
        for (uint32_t cmd : {5u, 7u}) {
            r.pending.tGeometry = {1, {0, 0, 640, 480}, {0, 0, 320, 240}, {0, 0, 4, 3}, 300, 2500, 40000000};
            r.pending.tFrameRate = {1, 1, 24};
            // Drops the events of open and of the previous round, so the single event expected
            // below belongs to this command.
            r.events.clear();
            g_calls.clear();
            const uint32_t index = r.ring()->writeIndex;
            EXPECT_EQ(r.control(cmd), MSP_ERROR_NONE);
            EXPECT_TRUE(g_calls.empty()) << cmd;
            EXPECT_EQ(r.ring()->writeIndex, index);
            ASSERT_EQ(r.events.size(), 1u);
            EXPECT_EQ(r.events[0].ev, MSP_CTRLCMD_EVENT);
            EXPECT_EQ(r.events[0].p1, 0u);
            EXPECT_EQ(r.events[0].p2, 0u);
            // The cleared flag marks the block as consumed; the loop has to set it again for the
            // next command.
            EXPECT_EQ(r.pending.tGeometry.bFlag, 0);
            EXPECT_EQ(r.m()->hw.output.width, 320);
            EXPECT_EQ(r.m()->hw.lineTime, 2500u);
            EXPECT_EQ(r.m()->hw.pixelClock, 40000000u);
            EXPECT_EQ(r.m()->frameRate, 24);
            // Without this the 320 written by command 5 would still be there, and command 7 would
            // pass without applying anything.
            r.m()->hw.output.width = 0;
        }
        // The exposure hint is one-shot.
        r.pending.tExposureHint = {1, 20000, 0};
        r.control(5);
        EXPECT_EQ(r.m()->hw.exposureValid, 1);
        EXPECT_EQ(r.m()->hw.exposure, 20000u);
        // No new hint is pending now, so this command withdraws the valid mark the first one set,
        // and the third finds it still 0.
        r.control(5);
        EXPECT_EQ(r.m()->hw.exposureValid, 0);
        r.control(5);
        EXPECT_EQ(r.m()->hw.exposureValid, 0);
        r.close_all();
    });
}

TEST(Provider3A, CloseTwiceReleasesOnce) {
    fwtest::Board b;
    b.run([&] {
        StubFamilies stubs;
        Rig r;
        ASSERT_EQ(r.init(), MSP_ERROR_NONE);
        ASSERT_EQ(r.open(), MSP_ERROR_NONE);
        g_calls.clear();
        EXPECT_EQ(r.h.close(&r.h), MSP_ERROR_NONE);
        EXPECT_EQ(r.h.close(&r.h), MSP_ERROR_NONE);
        EXPECT_EQ(calls("cam3a_release_manager_mono"), 1u);
        EXPECT_EQ(r.p()->bFrameworkCreated, 0);
        // After close the framework is gone: process and queries leave it alone.
        g_calls.clear();
        EXPECT_EQ(r.process(1), MSP_ERROR_NONE);
        uint32_t size = 0;
        // A closed provider answers with success and a size of 0, so a caller has to look at the
        // size and not only at the return code.
        EXPECT_EQ(r.query(MSP_3A_QUERY_CTX_SIZE, &size), MSP_ERROR_NONE);
        EXPECT_EQ(size, 0u);
        EXPECT_TRUE(g_calls.empty());
        EXPECT_EQ(r.h.deInit(&r.h), MSP_ERROR_NONE);
    });
}

TEST(Provider3A, TwoProvidersRunTheirOwnFrameworks) {
    fwtest::Board b;
    b.run([&] {
        StubFamilies stubs;
        Rig a, c;
        ASSERT_EQ(a.init(), MSP_ERROR_NONE);
        ASSERT_EQ(c.init(), MSP_ERROR_NONE);
        ASSERT_EQ(a.open(), MSP_ERROR_NONE);
        ASSERT_EQ(c.open(), MSP_ERROR_NONE);
        // Fatal checks, because with a shared manager or ring the separate counts below would mean
        // nothing.
        ASSERT_NE(a.m(), c.m());
        ASSERT_NE(a.ring(), c.ring());
        a.control(CAM3A_CMD_START_AEWB);
        c.control(CAM3A_CMD_START_AEWB);
        const uint32_t ai = a.ring()->writeIndex, ci = c.ring()->writeIndex, cFrames = c.ae()->frames;
        a.process(1);
        // The write index wraps at the ring size: with ten records, 9 is followed by 0.
        EXPECT_EQ(a.ring()->writeIndex, (ai + 1) % HAL_IPIPE_RING_SIZE);
        EXPECT_EQ(c.ring()->writeIndex, ci);
        // The first provider is released before the second runs its frames, so those frames also
        // show that the release left the other framework intact.
        a.close_all();
        for (uint16_t f = 1; f <= 3; ++f) ASSERT_EQ(c.process(f), MSP_ERROR_NONE);
        // Counted from the value taken before either provider processed a frame: a start of 8 in a
        // ring of ten gives (8 + 3) % 10 = 1.
        EXPECT_EQ(c.ring()->writeIndex, (ci + 3) % HAL_IPIPE_RING_SIZE);
        EXPECT_EQ(c.ae()->frames, cFrames + 3u);
        c.close_all();
    });
}

}  // namespace
