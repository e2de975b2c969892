// The two-camera plug-in's search of both cameras: each lens's statistics
// time from its camera's time stamp and exposure; the algorithm step's
// cases (a camera whose frame came too soon after its lens move, a camera
// whose corrected position is out of its range, faces and regions for both
// searches, the search switched off, a controlled call reconfiguring both);
// the lens moves of each camera on its own mailbox; the frame cycle (wait
// for both lenses, the end decided by the left request, success only when
// both lenses succeeded, the lens test, the control's reset of both
// lenses). The search library's
// configure and process are wrapped: they record which camera's search got
// what and answer with the camera's own request (a scripted one when given).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "affw_stereo.h"
#include "fw_test.h"
#include "vkmm_osal.h"

namespace {

void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x21);
}

struct SearchCall {
    int side;  // 0 the left camera's search, 1 the right one's
    int32_t lens;
    uint16_t windows;
    uint32_t exposure, gain;
    uint32_t green;  // the first paxel's green sum
};
std::vector<SearchCall> g_calls;
std::vector<const AfSearchInstance*> g_configured;
const AfSearchInstance* g_search[2] = {};
AfSearchOutput* g_request[2] = {};
// What each camera's search answers with, when scripted: its request's move,
// target and end flags.
struct Answer {
    bool scripted;
    uint8_t move_kind, finished;
    int32_t target;
};
Answer g_answer[2] = {};

int side_of(const AfSearchInstance* s) { return s == g_search[0] ? 0 : s == g_search[1] ? 1 : -1; }

}  // namespace

extern "C" int32_t __real_af_search_configure(AfSearchInstance* instance, AfSearchConfig* config);
extern "C" int32_t __wrap_af_search_configure(AfSearchInstance* instance, AfSearchConfig* config) {
    const int k = side_of(instance);
    if (k < 0) return __real_af_search_configure(instance, config);
    g_configured.push_back(instance);
    config->output = g_request[k];
    return 0;
}
extern "C" int32_t __real_af_search_process(AfSearchInstance* instance, const AfSearchFrameInput* input);
extern "C" int32_t __wrap_af_search_process(AfSearchInstance* instance, const AfSearchFrameInput* input) {
    if (side_of(instance) < 0) return __real_af_search_process(instance, input);
    const int k = side_of(instance);
    g_calls.push_back({k, input->lens_position, input->window_count, input->exposure_time, input->analog_gain,
                       input->paxels[0].green_sum});
    if (g_answer[k].scripted) {
        g_request[k]->move_kind = g_answer[k].move_kind;
        g_request[k]->target = g_answer[k].target;
        g_request[k]->finished = g_answer[k].finished;
    }
    return 0;
}

namespace {

constexpr uint32_t kPaxels = 16;

// A two-camera context with a search per camera (records the wraps know),
// each camera's statistics (green sums 100 and 200), the lens at 300 and
// 500, its last move ended at 50 ms, its frame's time stamp at 100 ms with
// 10,000 and 12,000 us exposures.
struct Stereo {
    std::unique_ptr<AffwStereoContext> c = std::make_unique<AffwStereoContext>();
    uint8_t search[2][16] = {};
    AfSearchOutput request[2] = {};
    std::vector<uint8_t> stats[2];
    AffwPaxel paxels[2][kPaxels] = {};
    Stereo() {
        g_calls.clear();
        g_configured.clear();
        g_answer[0] = g_answer[1] = Answer{};
        AffwContext& m = c->common;
        m.affw_tuning.max_af_paxels = 64;
        m.affw_tuning.af_enable = 1;
        m.affw_tuning.profiling_enable = 1;
        affw_create_trace_log(&m);
        m.input.winCount = kPaxels;
        m.input.paxelArea = 400;
        m.focus_mode = AF_MODE_AUTO;
        m.state = AFFW_STATE_WAIT_LENS;
        for (uint32_t k = 0; k < 2; ++k) {
            g_search[k] = reinterpret_cast<AfSearchInstance*>(search[k]);
            g_request[k] = &request[k];
            AffwStereoLens& l = c->lens[k];
            l.af_library = reinterpret_cast<AfSearchInstance*>(search[k]);
            l.af_output = &request[k];
            l.af_paxels = paxels[k];
            stats[k].assign(kPaxels * AFFW_H3A_PAXEL_BYTES, 0);
            const uint32_t green = 100 * (k + 1);
            for (uint32_t p = 0; p < kPaxels; ++p) memcpy(&stats[k][p * AFFW_H3A_PAXEL_BYTES], &green, 4);
            l.lens = {40000, 50000, int32_t(300 + 200 * k), int32_t(280 + 200 * k), 0, 0, 0};
        }
        AffwStereoFrame f{};
        f.frameNumber = 9;
        for (uint32_t k = 0; k < 2; ++k) {
            f.statistics[k] = uint32_t(uintptr_t(stats[k].data()));
            f.exposureTime[k] = 10000 + 2000 * k;
            f.analogGain[k] = 20 + 10 * k;
            f.timeMicroseconds[k] = 100000;
        }
        affw_frame_times_stereo(c.get(), &f);
    }
    ~Stereo() {
        affw_delete_trace_log(&c->common);
        g_search[0] = g_search[1] = nullptr;
    }
    std::vector<uint32_t> kinds() const {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < c->common.trace_index; ++i) v.push_back(c->common.trace_log[i].kind);
        return v;
    }
};

TEST(AffwStereoSearch, EachLensStatisticsTimeFromItsOwnCamera) {
    struct Row {
        const char* what;
        uint16_t winStartY;
        uint32_t seconds[2], micro[2], exposure[2];
        uint32_t stamp[2], longest;
    } rows[] = {
        {"a right time stamp earlier than its exposure share", 255, {1, 0}, {0, 5000}, {20000, 20000}, {980000, 0},
         20000},
        {"a fifth of each exposure", 51, {1, 2}, {0, 0}, {10000, 30000}, {998000, 1994000}, 30000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto c = std::make_unique<AffwStereoContext>();
        c->common.input.winStartY = row.winStartY;
        c->common.max_exposure_time = 15000;
        AffwStereoFrame f{};
        f.frameNumber = 77;
        for (int k = 0; k < 2; ++k) {
            f.timeSeconds[k] = row.seconds[k];
            f.timeMicroseconds[k] = row.micro[k];
            f.exposureTime[k] = row.exposure[k];
            f.analogGain[k] = 0x10005u + k;
        }
        affw_frame_times_stereo(c.get(), &f);
        EXPECT_EQ(c->lens[0].h3a_time_stamp, row.stamp[0]);
        EXPECT_EQ(c->lens[1].h3a_time_stamp, row.stamp[1]);
        EXPECT_EQ(c->common.max_exposure_time, row.longest);
        EXPECT_EQ(c->common.frame_number, 77u);
        EXPECT_EQ(c->lens[1].exposure_time, row.exposure[1]);
        EXPECT_EQ(c->lens[1].analog_gain, 6u) << "the gain's low 16 bits";
    }
}

TEST(AffwStereoSearch, AlgorithmStepOfCases) {
    struct Row {
        const char* what;
        void (*setup)(Stereo&);
        int32_t result, status;
        uint32_t skipped;              // frames counted skipped
        std::vector<uint32_t> samples;  // the kinds recorded
        size_t searches;
        uint8_t state;
    } rows[] = {
        {"the right frame too soon after the right move",
         [](Stereo& s) { s.c->lens[1].lens.lens_end_time = 95000; }, 1, 0, 1, {AFFW_ST_PROF_HLLC_SKIP_TS_R}, 0,
         AFFW_STATE_WAIT_H3A},
        {"the left frame too soon after the left move",
         [](Stereo& s) { s.c->lens[0].lens.lens_end_time = 95000; }, 1, 0, 1, {AFFW_ST_PROF_HLLC_SKIP_TS_L}, 0,
         AFFW_STATE_WAIT_H3A},
        {"the right corrected position outside its range",
         [](Stereo& s) { s.c->lens[1].lens.real_lens_position = 501; }, 0, 0, 1, {}, 0, AFFW_STATE_WAIT_LENS},
        {"both usable", [](Stereo&) {}, 0, 0, 0, {AFFW_ST_PROF_AF_CALC_START, AFFW_ST_PROF_AF_CALC_END}, 2,
         AFFW_STATE_WAIT_LENS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<SearchCall> calls;
        int32_t result = -1, status = -1;
        uint32_t skipped = 0;
        std::vector<uint32_t> samples;
        uint8_t state = 0, rightKind = 0, leftKind = 0;
        fwtest::Board b;
        b.run([&] {
            trace_on();
            Stereo s;
            s.request[0].move_kind = AF_MOTOR_MOVE;
            s.request[1].move_kind = AF_MOTOR_MOVE;
            row.setup(s);
            AffwResult out{};
            result = affw_algo_exec_stereo(s.c.get(), &out, &status);
            skipped = s.c->common.maker_note.skipped_frames;
            samples = s.kinds();
            state = s.c->common.state;
            calls = g_calls;
            leftKind = s.request[0].move_kind;
            rightKind = s.request[1].move_kind;
        });
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(skipped, row.skipped);
        EXPECT_EQ(samples, row.samples);
        EXPECT_EQ(state, row.state);
        ASSERT_EQ(calls.size(), row.searches);
        if (row.searches == 2) {
            // Left first, each on its own lens, paxels, exposure and gain.
            EXPECT_EQ(calls[0].side, 0);
            EXPECT_EQ(calls[1].side, 1);
            EXPECT_EQ(calls[0].lens, 300);
            EXPECT_EQ(calls[1].lens, 500);
            EXPECT_EQ(calls[0].green, 100u);
            EXPECT_EQ(calls[1].green, 200u);
            EXPECT_EQ(calls[0].exposure, 10000u);
            EXPECT_EQ(calls[1].exposure, 12000u);
            EXPECT_EQ(calls[0].gain, 20u);
            EXPECT_EQ(calls[1].gain, 30u);
        }
        if (row.result == 0) {
            // Both requests are reset before the gate: a gated frame, or a
            // search that asks nothing (the wraps leave the requests alone),
            // moves neither lens again.
            EXPECT_EQ(leftKind, AF_NONE);
            EXPECT_EQ(rightKind, AF_NONE);
        }
    }
}

TEST(AffwStereoSearch, ObjectsSwitchAndControlledCallsReachBothSearches) {
    std::vector<std::string> bad;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        auto expect = [&](bool ok, const std::string& what) {
            if (!ok) bad.push_back(what);
        };
        {
            // One face and two regions: each search gets three objects.
            Stereo s;
            s.c->options = AFFW_ST_FACE | AFFW_ST_REGION;
            s.c->common.input.faceNum = 1;
            s.c->common.input.regionNum = 2;
            expect(affw_af_algo_lib_exec_stereo(s.c.get()) == 0, "objects: result");
            expect(g_calls.size() == 2 && g_calls[0].windows == 3 && g_calls[1].windows == 3, "objects: three each");
            expect(g_calls.size() == 2 && g_calls[0].side == 0 && g_calls[1].side == 1,
                   "objects: left first");
        }
        {
            // Switched off: the left lens goes home, the right request stays.
            Stereo s;
            s.c->common.affw_tuning.af_enable = 0;
            s.request[1].move_kind = AF_MOTOR_MOVE;
            s.request[1].target = 7;
            expect(affw_af_algo_lib_exec_stereo(s.c.get()) == 0, "off: result");
            expect(g_calls.empty(), "off: no search");
            expect(s.request[0].move_kind == AF_HOME && s.request[0].finished == 1 && s.request[0].success == 1,
                   "off: left home");
            expect(s.request[1].move_kind == AF_MOTOR_MOVE && s.request[1].target == 7 && s.request[1].finished == 0,
                   "off: right as it was");
            expect((s.c->options & AFFW_ST_FORCED_END) != 0, "off: forced end");
        }
        {
            // A controlled call: left then right configured, each keeping the
            // request its configure hands back; the bit is cleared.
            Stereo s;
            s.c->lens[0].af_output = s.c->lens[1].af_output = nullptr;
            s.c->options = AFFW_ST_CONTROLLED;
            s.c->common.input.h3aCountX = 5;
            s.c->common.input.h3aCountY = 3;
            expect(affw_af_algo_lib_exec_stereo(s.c.get()) == 0, "controlled: result");
            expect(g_configured.size() == 2 && side_of(g_configured[0]) == 0 && side_of(g_configured[1]) == 1,
                   "controlled: left then right");
            expect(s.c->lens[0].af_output == &s.request[0] && s.c->lens[1].af_output == &s.request[1],
                   "controlled: each its request");
            expect(!(s.c->options & AFFW_ST_CONTROLLED), "controlled: bit cleared");
            expect(s.c->common.af_config.paxels_across == 5 && s.c->common.af_config.paxels_down == 3,
                   "controlled: the grid");
            expect(g_calls.size() == 2, "controlled: both searched");
        }
    });
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
}

TEST(AffwStereoSearch, EachCameraRequestGoesToItsOwnLens) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        Stereo s;
        AffwStereoContext* c = s.c.get();
        for (uint32_t k = 0; k < 2; ++k) {
            char box[OSAL_MAILBOX_NAME_SIZE];
            osal_mailbox_build_name(box, sizeof box, "Gnopfxu", k ? "_1/mq_hllc_in" : "_0/mq_hllc_in");
            osal_mailbox_create(&c->lens[k].mbx_hllc_in, box);
        }
        Cam3AThreadMsg got{};
        auto read = [&](uint32_t k) { return osal_mailbox_readtimed(&c->lens[k].mbx_hllc_in, &got, 0); };
        // Left: a motor move of 12 steps.
        s.request[0].move_kind = AF_MOTOR_MOVE;
        s.request[0].target = 12;
        affw_af_lens_move_left(c);
        r.push_back(read(0));
        HllcMoveRequest mv;
        memcpy(&mv, got.payload, sizeof mv);
        r.push_back(got.cmd);
        r.push_back(mv.steps);
        r.push_back(mv.h3a_time);
        r.push_back(read(1));
        r.push_back(c->options);
        r.push_back(c->lens[0].expected_reply);
        r.push_back(c->lens[1].expected_reply);
        r.push_back(c->common.maker_note.af_status);
        // Right: nothing to do; its pending bit and the move bit go.
        c->options |= AFFW_ST_RIGHT_PENDING;
        s.request[1].move_kind = AF_NONE;
        affw_af_lens_move_right(c);
        r.push_back(read(1));
        r.push_back(c->options);
        r.push_back(c->common.maker_note.af_status);
        // Right: to position 600.
        s.request[1].move_kind = AF_MOVE2POS;
        s.request[1].target = 600;
        affw_af_lens_move_right(c);
        r.push_back(read(1));
        HllcMove2PosRequest mp;
        memcpy(&mp, got.payload, sizeof mp);
        r.push_back(got.cmd);
        r.push_back(mp.target);
        r.push_back(mp.h3a_time);
        r.push_back(c->options);
        r.push_back(c->lens[1].expected_reply);
        for (uint32_t i = 0; i < c->common.trace_index; ++i) {
            r.push_back(c->common.trace_log[i].kind);
            r.push_back(c->common.trace_log[i].value);
        }
        for (uint32_t k = 0; k < 2; ++k) osal_mailbox_release(&c->lens[k].mbx_hllc_in);
        r.push_back(osal_mailbox_registry_size());
    });
    const int64_t L = AFFW_ST_LEFT_PENDING, R = AFFW_ST_RIGHT_PENDING, M = AFFW_ST_MOVE_ISSUED;
    EXPECT_EQ(r, (std::vector<int64_t>{0, CAM3A_CMD_HLLC_MOVE, 12, 100000, -1, L | M,
                                       CAM3A_CMD_HLLC_MOVE | CAM3A_MSG_REPLY_FLAG, 0, AFFW_STATUS_RUNNING,
                                       // nothing for the right lens
                                       -1, L, AFFW_STATUS_NO_SEARCH,
                                       // the right lens to 600 with its own time stamp
                                       0, CAM3A_CMD_HLLC_MOV2POS, 600, 100000, L | R | M,
                                       CAM3A_CMD_HLLC_MOV2POS | CAM3A_MSG_REPLY_FLAG,
                                       // samples: left start at 300, right start at 500
                                       AFFW_ST_PROF_HLLC_START_L, 300, AFFW_ST_PROF_HLLC_START_R, 500, 0}));
}

// The frame cycle on a context whose lens mailboxes the test holds: it
// answers for the lens tasks and reads what they are sent.
struct Cycle : Stereo {
    AffwStereoFrame frame{};
    Cycle() {
        for (uint32_t k = 0; k < 2; ++k) {
            char box[OSAL_MAILBOX_NAME_SIZE];
            osal_mailbox_build_name(box, sizeof box, "Gnopfxu", k ? "_1/mq_hllc_out" : "_0/mq_hllc_out");
            osal_mailbox_create(&c->lens[k].mbx_hllc_out, box);
            osal_mailbox_build_name(box, sizeof box, "Gnopfxu", k ? "_1/mq_hllc_in" : "_0/mq_hllc_in");
            osal_mailbox_create(&c->lens[k].mbx_hllc_in, box);
            frame.statistics[k] = uint32_t(uintptr_t(stats[k].data()));
            frame.exposureTime[k] = 10000;
            frame.timeMicroseconds[k] = 100000;
        }
    }
    ~Cycle() {
        for (AffwStereoLens& l : c->lens) {
            osal_mailbox_release(&l.mbx_hllc_out);
            osal_mailbox_release(&l.mbx_hllc_in);
        }
    }
    void pending(uint32_t k, uint32_t cmd) {
        c->options |= k ? AFFW_ST_RIGHT_PENDING : AFFW_ST_LEFT_PENDING;
        c->lens[k].expected_reply = cmd | CAM3A_MSG_REPLY_FLAG;
    }
    void answer(uint32_t k, uint32_t cmd, int32_t position) {
        Cam3AThreadMsg m{};
        m.cmd = cmd | CAM3A_MSG_REPLY_FLAG;
        HllcMoveReply r{1000, 2000, position};
        memcpy(m.payload, &r, sizeof r);
        osal_mailbox_write(&c->lens[k].mbx_hllc_out, &m);
    }
    // The commands lens k was sent.
    std::vector<uint32_t> sent(uint32_t k) {
        std::vector<uint32_t> v;
        Cam3AThreadMsg m;
        while (osal_mailbox_readtimed(&c->lens[k].mbx_hllc_in, &m, 0) == 0) v.push_back(m.cmd);
        return v;
    }
    int32_t step(AffwResult* out) {
        frame.timeMicroseconds[0] += 33000;
        frame.timeMicroseconds[1] += 33000;
        return affw_frame_step_stereo(c.get(), &frame, out);
    }
};

TEST(AffwStereoCycle, WaitLensWaitsForBothLensesThenSearchesAndMovesBoth) {
    std::vector<std::string> bad;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        auto expect = [&](bool ok, const std::string& what) {
            if (!ok) bad.push_back(what);
        };
        affw_trace_handlers |= 0x10u;
        Cycle s;
        AffwStereoContext* c = s.c.get();
        c->common.state = AFFW_STATE_WAIT_LENS;
        s.pending(0, CAM3A_CMD_HLLC_MOVE);
        s.pending(1, CAM3A_CMD_HLLC_MOVE);
        s.answer(0, CAM3A_CMD_HLLC_MOVE, 320);
        AffwResult out{};
        // The left reply is there, the right one is not: the frame waits.
        expect(s.step(&out) == 0, "first frame result");
        expect(c->common.state == AFFW_STATE_WAIT_LENS, "still waiting");
        expect(c->options == AFFW_ST_RIGHT_PENDING, "only the right lens pending");
        expect(c->lens[0].lens.lens_position == 320, "the left reply taken");
        expect(c->common.maker_note.skipped_frames == 1, "one frame skipped");
        expect(g_calls.empty(), "no search");
        expect(s.sent(0).empty() && s.sent(1).empty(), "nothing sent");
        // The right reply comes: both time stamps go out, both cameras are
        // searched and both lenses get their requests.
        s.answer(1, CAM3A_CMD_HLLC_MOVE, 540);
        g_answer[0] = {true, AF_MOTOR_MOVE, 0, 10};
        g_answer[1] = {true, AF_MOTOR_MOVE, 0, -10};
        expect(s.step(&out) == 0, "second frame result");
        expect(g_calls.size() == 2 && g_calls[0].lens == 320 && g_calls[1].lens == 540, "both searched");
        const std::vector<uint32_t> want = {CAM3A_CMD_HLLC_H3A_TIME, CAM3A_CMD_HLLC_MOVE};
        expect(s.sent(0) == want, "the left lens: time stamp, move");
        expect(s.sent(1) == want, "the right lens: time stamp, move");
        expect(c->common.state == AFFW_STATE_WAIT_LENS, "waiting for both moves");
        expect(c->options == (AFFW_ST_LEFT_PENDING | AFFW_ST_RIGHT_PENDING | AFFW_ST_MOVE_ISSUED), "both pending");
        // The left request done, the right search still going: the left
        // lens gets its last move and the run goes on.
        s.answer(0, CAM3A_CMD_HLLC_MOVE, 330);
        s.answer(1, CAM3A_CMD_HLLC_MOVE, 530);
        g_answer[0] = {true, AF_MOVE2POS, 1, 333};
        expect(s.step(&out) == 0, "third frame result");
        expect(c->common.state == AFFW_STATE_WAIT_LENS, "the right search goes on");
        const std::vector<uint32_t> last = {CAM3A_CMD_HLLC_H3A_TIME, CAM3A_CMD_HLLC_MOV2POS};
        expect(s.sent(0) == last, "the left lens: time stamp, its last move");
        expect(s.sent(1) == want, "the right lens: time stamp, move");
        // The right request done too: the left search is not run again, the
        // left lens stays, and the run is finished.
        s.answer(0, CAM3A_CMD_HLLC_MOV2POS, 333);
        s.answer(1, CAM3A_CMD_HLLC_MOVE, 520);
        g_answer[1] = {true, AF_MOVE2POS, 1, 515};
        g_calls.clear();
        expect(s.step(&out) == 0, "fourth frame result");
        expect(g_calls.size() == 1 && g_calls[0].side == 1, "only the right camera searched");
        expect(s.sent(0) == std::vector<uint32_t>{CAM3A_CMD_HLLC_H3A_TIME}, "the left lens: time stamp only");
        expect(s.sent(1) == last, "the right lens: time stamp, its last move");
        expect(c->common.state == AFFW_STATE_FINISHED, "finished by both requests");
        affw_trace_handlers = 7;
    });
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
    EXPECT_NE(b.console().find("AFFW Handlers: Lens final position: 333"), std::string::npos);
}

// A filter-select run in the two-camera states: the first state starts it
// on the left lens; each frame writes the left lens position into the
// focus-value file and steps the left lens by the filter test's step, no
// camera is searched, and at the lens's upper limit the left lens goes to
// the lower one and the run ends on the left request alone; the last state
// closes the file and takes the filter index round.
TEST(AffwStereoCycle, AFilterSelectRunStepsTheLeftLensThroughItsRangeWithoutASearch) {
    std::vector<std::string> bad;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        auto expect = [&](bool ok, const std::string& what) {
            if (!ok) bad.push_back(what);
        };
        Cycle s;
        AffwStereoContext* c = s.c.get();
        AffwContext& m = c->common;
        std::vector<int16_t> filters(22, 1);  // two filters of eleven values
        m.affw_tuning.filt_select_enable = 1;
        m.affw_tuning.test_filters = filters.data();
        m.affw_tuning.test_filters_count = 22;
        m.affw_tuning.filter_test_step = 100;
        m.af_tuning.lens_min = 0;
        m.af_tuning.lens_max = 300;
        m.filter_index = 1;  // the second filter's run
        m.state = AFFW_STATE_INITIALIZED;
        for (AfSearchOutput& r : s.request) {
            r.move_kind = AF_MOVE2POS;
            r.target = 0;
        }
        // Each lens follows what it is sent; the left lens's positions.
        int32_t lens[2] = {500, 500};
        std::vector<int32_t> left;
        auto take = [&](uint32_t k) {
            std::vector<uint32_t> cmds;
            Cam3AThreadMsg msg;
            while (osal_mailbox_readtimed(&c->lens[k].mbx_hllc_in, &msg, 0) == 0) {
                cmds.push_back(msg.cmd);
                int32_t v;
                memcpy(&v, msg.payload, 4);
                if (msg.cmd == CAM3A_CMD_HLLC_MOVE) lens[k] += v;
                else if (msg.cmd == CAM3A_CMD_HLLC_MOV2POS) lens[k] = v;
                else continue;
                if (k == 0) left.push_back(lens[k]);
            }
            return cmds;
        };
        AffwResult out{};
        expect(s.step(&out) == 0, "first frame result");
        expect(take(0) == std::vector<uint32_t>{CAM3A_CMD_HLLC_MOV2POS}, "the left lens to its start");
        expect(take(1).empty(), "the right lens not moved");
        expect(m.filter_index == 2, "the filter index counted");
        expect(m.state == AFFW_STATE_WAIT_LENS, "waiting for the left lens");
        for (int f = 0; f < 8 && m.state != AFFW_STATE_FINISHED; ++f) {
            for (uint32_t k = 0; k < 2; ++k)
                if (c->options & (k ? AFFW_ST_RIGHT_PENDING : AFFW_ST_LEFT_PENDING))
                    s.answer(k, c->lens[k].expected_reply & ~CAM3A_MSG_REPLY_FLAG, lens[k]);
            expect(s.step(&out) == 0, "frame result");
            take(0);
            take(1);
        }
        expect(g_calls.empty(), "no camera searched");
        expect(left == std::vector<int32_t>({0, 100, 200, 300, 0}), "left lens " + ::testing::PrintToString(left));
        expect(m.state == AFFW_STATE_FINISHED, "ended on the left request");
        const std::string file = m.fv_file ? std::string(m.fv_file->data, m.fv_file->length) : "";
        for (const char* line : {"\n0\t", "\n100\t", "\n200\t", "\n300\t"})
            expect(file.find(line) != std::string::npos, std::string("focus values at ") + (line + 1));
        // The last state: the file closed, the index round to the first filter.
        for (uint32_t k = 0; k < 2; ++k)
            if (c->options & (k ? AFFW_ST_RIGHT_PENDING : AFFW_ST_LEFT_PENDING))
                s.answer(k, c->lens[k].expected_reply & ~CAM3A_MSG_REPLY_FLAG, lens[k]);
        s.step(&out);
        expect(m.fv_file == nullptr, "the file closed");
        expect(m.filter_index == 0, "the filter index round");
    });
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
    // No results print with filter selection.
    EXPECT_EQ(b.console().find("AF left status"), std::string::npos);
}

TEST(AffwStereoCycle, FinishedSucceedsOnlyWhenBothLensesSucceeded) {
    struct Row {
        const char* what;
        uint16_t left, right;
        bool lensTest;
        uint8_t status;
    } rows[] = {
        {"left success, right failure", 1, 0, false, AFFW_STATUS_FAILED},
        {"left failure, right success", 0, 1, false, AFFW_STATUS_FAILED},
        {"both success", 1, 1, false, AFFW_STATUS_SUCCESS},
        // In the lens test a frame right after a move is not skipped.
        {"the lens test right after a move", 1, 1, true, AFFW_STATUS_SUCCESS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> statuses;
        uint32_t skipped = 0;
        uint8_t state = 0;
        fwtest::Board b;
        b.run([&] {
            trace_on();
            Cycle s;
            AffwStereoContext* c = s.c.get();
            c->common.state = AFFW_STATE_FINISHED;
            c->common.hllc_tuning.test_steps_enable = row.lensTest ? 1 : 0;
            c->common.input.h3aCountX = 4;
            c->common.input.h3aCountY = 4;
            s.request[0].success = row.left;
            s.request[1].success = row.right;
            for (AffwStereoLens& l : c->lens) l.lens.lens_end_time = 132990;  // 10 us before the next stamp
            for (int f = 0; f < 3; ++f) {
                AffwResult out{};
                s.step(&out);
                statuses.push_back(out.status);
            }
            skipped = c->common.maker_note.skipped_frames;
            state = c->common.state;
        });
        EXPECT_EQ(statuses, std::vector<uint8_t>(3, row.status));
        EXPECT_EQ(skipped, 0u);
        EXPECT_EQ(state, AFFW_STATE_FINISHED);
        if (row.lensTest) {
            EXPECT_NE(b.console().find("FV 0 normalized:"), std::string::npos);
        }
    }
}

TEST(AffwStereoCycle, ResetTakesEachPendingReplyLeftFirstWithABoundedWait) {
    std::vector<int64_t> r;
    uint64_t waited = 0;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        Cycle s;
        AffwStereoContext* c = s.c.get();
        s.pending(0, CAM3A_CMD_HLLC_MOVE);
        s.pending(1, CAM3A_CMD_HLLC_MOV2POS);
        s.answer(0, CAM3A_CMD_HLLC_MOVE, 410);
        c->lens[0].mde.leof_us = c->lens[1].mde.leof_us = 99;
        AffwConfig cfg{};
        cfg.focusMode = AF_MODE_AUTO;
        cfg.facePriority = 1;
        AffwControlInput ci{&cfg, nullptr};
        const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
        r.push_back(affw_reset_context_stereo(c, &ci));
        waited = VKMM_OSAL_GetTimeInUnits(1000) - t0;
        r.push_back(c->options);
        r.push_back(c->lens[0].expected_reply);
        r.push_back(c->lens[1].expected_reply);
        r.push_back(c->lens[0].lens.lens_position);
        r.push_back(c->lens[0].mde.leof_us);
        r.push_back(c->lens[1].mde.leof_us);
        r.push_back(c->common.state);
    });
    // The right reply never came: its wait ran out after 2000 ms.
    EXPECT_GE(waited, 1990u);
    EXPECT_LE(waited, 2100u);
    EXPECT_EQ(r, (std::vector<int64_t>{0, AFFW_ST_FACE | AFFW_ST_CONTROLLED, 0, 0, 410, 0, 0, AFFW_STATE_INITIALIZED}));
    const std::string con = b.console();
    EXPECT_NE(con.find("AFFW Control: ERROR aborting lens"), std::string::npos);
}

}  // namespace

namespace {

// Bracketing: run 0 is a search; runs 1 to 7 place each lens at its own
// last final position plus (run - 4) bracketing steps and finish at once;
// the run index goes round 0 to 7.
TEST(AffwStereoCycle, BracketingPlacesEachLensAroundItsOwnFinalPositionOfCases) {
    struct Row {
        uint32_t run;
        bool placed;
        int32_t left, right;  // the targets sent
    } rows[] = {
        {0, false, 0, 0}, {1, true, 270, 490}, {4, true, 300, 520}, {7, true, 330, 550},
    };
    std::vector<std::string> bad;
    fwtest::Board b;
    b.run([&] {
        for (const Row& r : rows) {
            const std::string at = "run " + std::to_string(r.run) + ": ";
            Cycle s;
            AffwStereoContext* c = s.c.get();
            c->common.affw_tuning.bracketing_enable = 1;
            c->common.affw_tuning.bracketing_step = 10;
            c->common.state = AFFW_STATE_INITIALIZED;
            affw_bracket_index_stereo = r.run;
            affw_bracket_base_stereo[0] = 300;
            affw_bracket_base_stereo[1] = 520;
            AffwResult out{};
            if (s.step(&out) != 0) bad.push_back(at + "result");
            if (affw_bracket_index_stereo != (r.run + 1) % 8) bad.push_back(at + "next run");
            if ((c->common.state == AFFW_STATE_FINISHED) != r.placed) bad.push_back(at + "state");
            const int32_t want[2] = {r.left, r.right};
            for (uint32_t k = 0; k < 2; ++k) {
                Cam3AThreadMsg m;
                std::vector<int32_t> targets;
                while (osal_mailbox_readtimed(&c->lens[k].mbx_hllc_in, &m, 0) == 0)
                    if (m.cmd == CAM3A_CMD_HLLC_MOV2POS) {
                        HllcMove2PosRequest q;
                        memcpy(&q, m.payload, sizeof q);
                        targets.push_back(q.target);
                    }
                if (r.placed && targets != std::vector<int32_t>{want[k]})
                    bad.push_back(at + "lens " + std::to_string(k) + " targets " + ::testing::PrintToString(targets));
            }
            if (r.placed && c->common.maker_note.af_status != AFFW_STATUS_SUCCESS) bad.push_back(at + "status");
            if (!r.placed && c->common.maker_note.skipped_frames != 1) bad.push_back(at + "first frame skipped");
        }
        affw_bracket_index_stereo = 0;
    });
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad) << b.console();
}

}  // namespace
