// The two-camera plug-in's lens side: both lens tasks by camera name with
// their mailboxes, moves reaching each lens by its control command, time
// stamps, a late answer at teardown; set-ups that fail half-way (a name
// too long, a stale answer on the right lens, a right task that never
// answers) and the teardown that ends them; the acknowledgement check of
// both lenses; one lens's corrected position; the two-camera profiling
// kinds and their names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "affw_stereo.h"
#include "camera_DRV.h"
#include "fw_test.h"
#include "hal_lens_submodules.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

// Called at the start of the board run in the tests that search the console; without the level and
// groups set, the texts they look for would not be sure to appear.
void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x21);
}

// In these names the suffix tells the lens: "_0" goes with lens index 0, the left one, and "_1"
// with index 1, the right one.
std::string name_of(const char* camera, const char* suffix) {
    char box[OSAL_MAILBOX_NAME_SIZE];
    osal_mailbox_build_name(box, sizeof box, camera, suffix);
    return box;
}

// The stereo camera's lens controls as they arrive: the command (the lens)
// and the kind and step of the move record.
struct Control {
    uint32_t cmd;
    uint8_t selector;
    int32_t step;
};
// Global because the callback gets no pointer to the test's own data. A test clears it before a
// move, so that the list holds what came after that point.
std::vector<Control> g_controls;
// The step is taken from the first four bytes of the request's parameter with memcpy, so the
// parameter needs no particular alignment.
MSP_ERROR_TYPE camera_control(MSP_HANDLE, uint32_t cmd, void* param) {
    const auto* req = static_cast<const CAMERA_CONTROL_REQUEST*>(param);
    int32_t step;
    memcpy(&step, req->param, 4);
    g_controls.push_back({cmd, req->selector, step});
    return MSP_ERROR_NONE;
}

// A lens task that ends at its start and so never answers.
const char* g_deadTask = nullptr;
// Returns at once without touching its mailboxes, so the thread is created with success and the
// plug-in's wait for the init answer runs to its limit.
void dead_entry(uint32_t, void*) {}

}  // namespace

// These two names belong to the linker's wrap option: calls to hllc_create arrive at the __wrap_
// function, and __real_ reaches the function itself. The C linkage keeps the names unmangled,
// which the option depends on.
extern "C" int32_t __real_hllc_create(HllcCreate* create);
// Passes each call through unless g_deadTask names this very task, so the other lens's task in the
// same set-up is a real one.
extern "C" int32_t __wrap_hllc_create(HllcCreate* create) {
    if (!g_deadTask || !create || strcmp(create->name, g_deadTask) != 0) return __real_hllc_create(create);
    // The thread's name points into the create record itself, so the record has to outlive the
    // thread. For "Gnopfxu_1" the name becomes "HLLCGnopfxu_1", in the same form as the real
    // tasks' names.
    snprintf(create->task_name, sizeof create->task_name, "HLLC%s", create->name);
    create->thread.name = create->task_name;
    return osal_thread_Create(&create->thread, create, dead_entry, nullptr) == 0 ? 0 : 1;
}

namespace {

// The two-camera context over a stereo camera component, its lens HAL on
// the two-camera relative-lens module.
struct Rig {
    // The device keeps the address of cam, and the manager is given the address of dev. The three
    // therefore have to stay where they are: a Rig must not be copied or moved while its manager
    // is in use.
    MSP_COMPONENT_TYPE cam{};
    HalCameraDevice dev{&cam};
    HalManager* m = nullptr;
    std::unique_ptr<AffwStereoContext> c = std::make_unique<AffwStereoContext>();
    explicit Rig(const std::string& name = "Gnopfxu") {
        cam.control = camera_control;
        m = hai_manager_create();
        hai_manager_config_camera(m, "cam0", intptr_t(&dev));
        // Put in place before a test calls affw_init_hllc_stereo, so that both lens tasks work
        // with the two-camera operations from their start.
        m->lensOps = hal_cam_lens_relative_stereo_registration.ops;
        // Copies at most one character less than the field holds. The 35-character name has to
        // arrive here whole, as the test of the too long name depends on its length.
        strncpy(c->common.camera_name, name.c_str(), sizeof c->common.camera_name - 1);
        c->common.camera_id = uint32_t(uintptr_t(m));
        // One tuning record in the common part serves both lenses; affw_config_hllc_stereo takes
        // no other.
        dcc_hllc& t = c->common.hllc_tuning;
        t.lens_max = 1023;
        t.step_time_us = 100;
        t.back_ratio_den = t.back_ratio_num = 1;
        t.lens_type = 1;
        t.lens_reg_size = 7;
    }
    // The lens tasks use the manager through the camera id, so a test has to call
    // affw_deinit_hllc_stereo before its Rig goes out of scope. The context is released after this
    // body has run.
    ~Rig() { hai_manager_destroy(m); }
};

// Pass the plain command; the reply flag is added here. The record in the payload is ordered
// start, end, position, unlike the parameters.
Cam3AThreadMsg reply(uint32_t cmd, uint32_t status, int32_t position = 0, uint32_t start = 0, uint32_t end = 0) {
    Cam3AThreadMsg m{};
    m.cmd = cmd | CAM3A_MSG_REPLY_FLAG;
    m.status = status;
    m.size = sizeof(HllcMoveReply);
    HllcMoveReply r{start, end, position};
    memcpy(m.payload, &r, sizeof r);
    return m;
}

// A move of `steps` on one lens, through its task; the task's answer.
Cam3AThreadMsg move(AffwStereoContext* c, uint32_t k, int32_t steps) {
    Cam3AThreadMsg m{CAM3A_CMD_HLLC_MOVE, 0, 16, {}};
    memcpy(m.payload, &steps, 4);
    // Sends through the plug-in's own handles, as the plug-in would, and waits up to 100 ms. On a
    // timeout the returned message is all zeros, which the caller's check of the command then
    // catches.
    osal_mailbox_write(&c->lens[k].mbx_hllc_in, &m);
    Cam3AThreadMsg got{};
    osal_mailbox_readtimed(&c->lens[k].mbx_hllc_out, &got, 100);
    return got;
}

// Runs one complete life of the two tasks: set-up, configuration, one move for each lens, time
// stamps, and a teardown with answers still queued. Results are collected in r in the order of the
// steps and compared after the board has stopped.
TEST(AffwStereoLens, BothTasksByCameraNameMovesByLensTimeStampsAndALateAnswerAtTeardown) {
    std::vector<int64_t> r;
    std::vector<std::string> names;
    std::vector<Control> right, left;
    Cam3AThreadMsg rightAnswer{}, leftAnswer{};
    std::string con;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        // The inner block ends the Rig, and with it the manager and the context, before the
        // counter is read again. Without it their blocks would count as left over.
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        {
            Rig rig;
            AffwStereoContext* c = rig.c.get();
            r.push_back(affw_init_hllc_stereo(c));
            // Each of the four names must have two users, the plug-in and the lens task, which
            // shows that both sides built the same name from the camera name.
            for (const char* s : {"_0/mq_hllc_in", "_0/mq_hllc_out", "_1/mq_hllc_in", "_1/mq_hllc_out"})
                r.push_back(osal_mailbox_registry_users(name_of("Gnopfxu", s).c_str()));
            r.push_back(osal_mailbox_registry_size());
            for (uint32_t k = 0; k < 2; ++k) {
                names.push_back(c->lens[k].hllc_create.name);
                names.push_back(c->lens[k].hllc_create.thread.name);
            }
            r.push_back(affw_config_hllc_stereo(c));
            // Drops the controls that came before the move. A park may still add some afterwards,
            // which is why the test looks at the last step and not at the number of controls.
            g_controls.clear();
            rightAnswer = move(c, AFFW_LENS_RIGHT, -37);
            // Copied after the answer has been read, when the task has finished this move and the
            // list holds its last step.
            right = g_controls;
            g_controls.clear();
            leftAnswer = move(c, AFFW_LENS_LEFT, 25);
            left = g_controls;
            // Time stamps get no answer.
            c->lens[0].h3a_time_stamp = 1111;
            c->lens[1].h3a_time_stamp = 2222;
            affw_h3a_time_send_left(c);
            affw_h3a_time_send_right(c);
            Cam3AThreadMsg got{};
            // -1 is the timeout: a time stamp that did get an answer would leave it here, and a
            // later read would take it for the answer to something else.
            r.push_back(osal_mailbox_readtimed(&c->lens[0].mbx_hllc_out, &got, 20));
            r.push_back(osal_mailbox_readtimed(&c->lens[1].mbx_hllc_out, &got, 20));
            // A move answer left on each reply mailbox: dropped at teardown.
            for (uint32_t k = 0; k < 2; ++k) {
                Cam3AThreadMsg late = reply(CAM3A_CMD_HLLC_MOVE, 0, 9);
                osal_mailbox_write(&c->lens[k].mbx_hllc_out, &late);
            }
            // Marks both moves as still unanswered, to match the two answers just queued. The
            // teardown has to take them, end both tasks and bring the options back to 0.
            c->options = AFFW_ST_LEFT_PENDING | AFFW_ST_RIGHT_PENDING;
            r.push_back(affw_deinit_hllc_stereo(c));
            r.push_back(c->options);
            r.push_back(osal_mailbox_registry_size());
            r.push_back(osal_mailbox_kernel_count());
        }
        r.push_back(int64_t(VKMM_OSAL_GetMemCounter()) - blocks);
        con = b.console();
    });
    // In order: set-up 0, four names with 2 users, 4 names in all, configuration 0, two timeouts
    // of -1, then teardown, options, names left, kernel mailboxes and memory blocks, all 0.
    EXPECT_EQ(r, (std::vector<int64_t>{0, 2, 2, 2, 2, 4, 0, -1, -1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(names, (std::vector<std::string>{"Gnopfxu_0", "HLLCGnopfxu_0", "Gnopfxu_1", "HLLCGnopfxu_1"}));
    // Each lens's moves reach the stereo camera by its command, as lens
    // moves (kind 2); the last step is the move asked for.
    EXPECT_EQ(rightAnswer.cmd, CAM3A_CMD_HLLC_MOVE | CAM3A_MSG_REPLY_FLAG);
    EXPECT_EQ(leftAnswer.cmd, CAM3A_CMD_HLLC_MOVE | CAM3A_MSG_REPLY_FLAG);
    ASSERT_FALSE(right.empty());
    ASSERT_FALSE(left.empty());
    // Command 1 is the right lens here and command 0 the left. Every control in the list is
    // checked, so a single one sent to the wrong lens fails the test.
    for (const Control& k : right) EXPECT_TRUE(k.cmd == 1 && k.selector == 2) << k.cmd << " " << int(k.selector);
    for (const Control& k : left) EXPECT_TRUE(k.cmd == 0 && k.selector == 2) << k.cmd << " " << int(k.selector);
    EXPECT_EQ(right.back().step, -37);
    EXPECT_EQ(left.back().step, 25);
    EXPECT_EQ(con.find("AFFW HLLC: Can not"), std::string::npos) << con;
}

// A failed set-up may leave things half built: the left task running and four names registered.
// The teardown is what removes them, so it has to cope with a context at any of these stages.
TEST(AffwStereoLens, SetUpsThatFailHalfWayAndTheTeardownThatEndsThem) {
    struct Row {
        const char* what;
        std::string name;
        bool staleRight;   // a wrong answer waits on the right reply mailbox
        bool deadRight;    // the right task never answers
        // What affw_deinit_hllc_stereo returns: 1 for the right task that never answers, 0 for the
        // others. Names and memory must be gone even when it is 1.
        int32_t teardownFailures;
        bool leftUp;       // the left task runs after the failed set-up
        // The name that is too long leaves nothing registered, while the two failures on the right
        // lens leave all four names until the teardown.
        uint32_t namesAfterSetUp;
    } rows[] = {
        {"a name one character too long", std::string(35, 'n'), false, false, 0, false, 0},
        {"a stale answer on the right lens", "Gnopfxu", true, false, 0, true, 4},
        {"a right task that never answers", "Gnopfxu", false, true, 1, true, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<int64_t> r;
        uint64_t waited = 0;
        std::string con;
        fwtest::Board b;
        b.run([&] {
            trace_on();
            const uint32_t blocks = VKMM_OSAL_GetMemCounter();
            {
                Rig rig(row.name);
                AffwStereoContext* c = rig.c.get();
                OsalMailbox stale{};
                if (row.staleRight) {
                    // The right lens's reply mailbox is made ahead of the set-up, so the set-up
                    // joins a queue that already holds an answer and reads that one first.
                    osal_mailbox_create(&stale, name_of("Gnopfxu", "_1/mq_hllc_out").c_str());
                    Cam3AThreadMsg m = reply(CAM3A_CMD_HLLC_ABORT, 0);
                    osal_mailbox_write(&stale, &m);
                }
                // Set before the set-up, because the wrapper compares the name at the moment the
                // task is created.
                g_deadTask = row.deadRight ? "Gnopfxu_1" : nullptr;
                const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
                r.push_back(affw_init_hllc_stereo(c));
                waited = VKMM_OSAL_GetTimeInUnits(1000) - t0;
                r.push_back(osal_mailbox_registry_size());
                const OsalThread& lt = c->lens[0].hllc_create.thread;
                // The left task counts as up when its thread exists and its entry function has not
                // returned. With the name too long there is no thread at all.
                r.push_back(lt.task != nullptr && !lt.returned);
                // This handle has to stay open through the set-up to keep the queued answer in
                // place, and has to go before the names are counted after the teardown, or that
                // count could not reach 0.
                if (row.staleRight) osal_mailbox_release(&stale);
                // The failure path.
                r.push_back(affw_deinit_hllc_stereo(c));
                r.push_back(osal_mailbox_registry_size());
                r.push_back(osal_mailbox_kernel_count());
                // Back to null so that the wrapper passes every task through again in later rows
                // and tests.
                g_deadTask = nullptr;
            }
            r.push_back(int64_t(VKMM_OSAL_GetMemCounter()) - blocks);
            con = b.console();
        });
        EXPECT_EQ(r, (std::vector<int64_t>{1, row.namesAfterSetUp, row.leftUp, row.teardownFailures, 0, 0, 0}))
            << con;
        if (row.deadRight) {
            // The init answer's wait is bounded in board time.
            EXPECT_GE(waited, 1990u);
            EXPECT_LE(waited, 2100u);
        } else {
            // The other two failures are found without waiting for a missing answer, so they must
            // end well below the 2 s limit.
            EXPECT_LT(waited, 1000u);
        }
        if (row.staleRight) {
            // The number printed is the command without the reply flag: the stale answer was an
            // abort, command 17.
            EXPECT_NE(con.find("AFFW HLLC: Wrong message received (17)"), std::string::npos);
        }
    }
}

// The rows show the order of the check: left first, and right just when the left is accepted or
// not pending. With the left answer missing, the right one stays unread and both stay pending.
// With a wrong command on the left, the left is cleared and the right is not looked at.
TEST(AffwStereoLens, AcknowledgementChecksOfBothLensesOfCases) {
    const uint32_t MOVE = CAM3A_CMD_HLLC_MOVE | CAM3A_MSG_REPLY_FLAG;
    struct Answer {
        // False leaves the mailbox empty; the other three fields are then unused.
        bool there;
        uint32_t cmd, status;
        int32_t position;
    };
    struct Row {
        const char* what;
        uint32_t pending;
        Answer left, right;
        int32_t result, lensError;
        uint32_t pendingAfter;
        uint32_t skipped;      // frames counted skipped by the call
        // An unread answer must still be in its mailbox after the call. In the first row the left
        // lens has one waiting but is not pending, so it is left alone and its position stays -1.
        bool leftUnread, rightUnread;
        bool failed;           // state FAIL, status failed
        int32_t leftPos, rightPos;
    } rows[] = {
        {"only the right lens pending", AFFW_ST_RIGHT_PENDING, {true, MOVE, 0, 11}, {true, MOVE, 0, 22}, 0, 0, 0, 0,
         true, false, false, -1, 22},
        {"both pending, the left answer missing", AFFW_ST_LEFT_PENDING | AFFW_ST_RIGHT_PENDING, {false, 0, 0, 0},
         {true, MOVE, 0, 22}, 1, 0, AFFW_ST_LEFT_PENDING | AFFW_ST_RIGHT_PENDING, 1, false, true, false, -1, -1},
        {"the right command with status 1", AFFW_ST_RIGHT_PENDING, {false, 0, 0, 0}, {true, MOVE, 1, 22}, 1, 1, 0, 1,
         false, false, true, -1, -1},
        {"a wrong command on the left", AFFW_ST_LEFT_PENDING | AFFW_ST_RIGHT_PENDING,
         {true, CAM3A_CMD_HLLC_MOV2POS | CAM3A_MSG_REPLY_FLAG, 0, 11}, {true, MOVE, 0, 22}, 1, 1,
         AFFW_ST_RIGHT_PENDING, 1, false, true, true, -1, -1},
        {"both accepted", AFFW_ST_LEFT_PENDING | AFFW_ST_RIGHT_PENDING, {true, MOVE, 0, 11}, {true, MOVE, 0, 22}, 0,
         0, 0, 0, false, false, false, 11, 22},
    };
    fwtest::Board b;
    std::vector<std::string> bad;
    b.run([&] {
        trace_on();
        for (const Row& row : rows) {
            auto c = std::make_unique<AffwStereoContext>();
            strcpy(c->common.camera_name, "Gnopfxu");
            const char* boxes[2] = {"_0/mq_hllc_out", "_1/mq_hllc_out"};
            const Answer* answers[2] = {&row.left, &row.right};
            for (uint32_t k = 0; k < 2; ++k) {
                osal_mailbox_create(&c->lens[k].mbx_hllc_out, name_of("Gnopfxu", boxes[k]).c_str());
                // No answer carries -1, so a position that is still -1 afterwards was not written.
                c->lens[k].lens.lens_position = -1;
                // Takes the pending flag of lens k to be bit k, left being bit 0 and right bit 1.
                // The check of the expected replies further down counts on the same, so a change
                // of the flag values has to be followed in both.
                if (row.pending & (1u << k)) c->lens[k].expected_reply = MOVE;
                if (answers[k]->there) {
                    // The flag is cut off first since the rows hold complete reply commands and
                    // the helper adds it again.
                    Cam3AThreadMsg m = reply(answers[k]->cmd & 0x7FFFFFFFu, answers[k]->status, answers[k]->position);
                    osal_mailbox_write(&c->lens[k].mbx_hllc_out, &m);
                }
            }
            c->options = row.pending | AFFW_ST_MOVE_ISSUED;
            c->common.state = AFFW_STATE_WAIT_LENS;
            c->common.maker_note.skipped_frames = 3;
            AffwResult out{};
            // Starts at a value no row expects, so a call that forgets to write the lens error is
            // noticed, also where 0 is right.
            int32_t err = -1;
            const int32_t res = affw_check_lens_stereo(c.get(), &out, &err);
            auto expect = [&](bool ok, const std::string& what) {
                if (!ok) bad.push_back(std::string(row.what) + ": " + what);
            };
            expect(res == row.result, "result " + std::to_string(res));
            expect(err == row.lensError, "lens error " + std::to_string(err));
            // The move-issued bit was set along with the pending ones and has to survive; the
            // check may clear pending bits and nothing else.
            expect(c->options == (row.pendingAfter | AFFW_ST_MOVE_ISSUED), "options " + std::to_string(c->options));
            expect(c->common.maker_note.skipped_frames == 3 + row.skipped,
                   "skipped " + std::to_string(c->common.maker_note.skipped_frames));
            Cam3AThreadMsg left{};
            // The read both tells whether the answer was left and empties the mailbox before it is
            // released.
            expect((osal_mailbox_readtimed(&c->lens[0].mbx_hllc_out, &left, 0) == 0) == row.leftUnread,
                   "the left mailbox");
            Cam3AThreadMsg right{};
            expect((osal_mailbox_readtimed(&c->lens[1].mbx_hllc_out, &right, 0) == 0) == row.rightUnread,
                   "the right mailbox");
            expect((c->common.state == AFFW_STATE_FAIL) == row.failed, "state");
            expect((c->common.maker_note.af_status == AFFW_STATUS_FAILED) == row.failed, "status");
            expect(c->lens[0].lens.lens_position == row.leftPos, "left position");
            expect(c->lens[1].lens.lens_position == row.rightPos, "right position");
            for (uint32_t k = 0; k < 2; ++k) {
                // An accepted or wrong answer leaves nothing expected; a
                // lens still pending keeps what it expects.
                const bool stillPending = row.pendingAfter & (1u << k);
                expect((c->lens[k].expected_reply != 0) == stillPending, "expected reply " + std::to_string(k));
            }
            // When the call returns 1 the result reports the left lens's position, even if it was
            // the right lens that failed.
            if (res == 1) expect(out.lensPosition == c->lens[0].lens.lens_position, "report from the left lens");
            for (uint32_t k = 0; k < 2; ++k) osal_mailbox_release(&c->lens[k].mbx_hllc_out);
        }
    });
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
    const std::string con = b.console();
    // From the row with the wrong command on the left: 15 is the move and 16 the move to a
    // position, both printed without the reply flag.
    EXPECT_NE(con.find("AFFW Miscelaneous: Wrong message expected 15 received (16)"), std::string::npos);
    EXPECT_NE(con.find("AFFW Miscelaneous: Error in lens movement"), std::string::npos);
}

TEST(AffwStereoLens, OneLensCorrectedPositionFromItsOwnRecordAndTimeStamp) {
    AffwLensRecord left{}, right{};
    uint32_t commonStart = 0;
    int32_t commonPos = 0;
    fwtest::Board b;
    b.run([&] {
        auto c = std::make_unique<AffwStereoContext>();
        c->common.input.winHeight = 255;  // the whole exposure counts
        // Distinct values in the common lens fields, to show that the correction works on the
        // record it is given and does not write these.
        c->common.lens_start_time = 777;
        c->common.lens_position = 555;
        // Left: from 100 to 200 between 42 and 46 ms, the frame exposed from
        // 40 to 50 ms: 2 ms at 100, 4 ms moving (150 on average), 4 ms at
        // 200, 160 in all.
        left = {42000, 46000, 200, 100, 90, 0, 0};
        // Right: its move ended before its frame's exposure began.
        right = {10000, 20000, 300, 250, 0, 0, 0};
        c->lens[0].lens = left;
        c->lens[1].lens = right;
        // The last two arguments are in microseconds: an exposure of 10000 that ends at 50000
        // begins at 40000. The left lens gives (2 x 100 + 4 x 150 + 4 x 200) / 10 = 160. The right
        // lens stopped at 20000, before that, so its position 300 counts in full.
        affw_correct_lens_pos_stereo(c.get(), &c->lens[0].lens, 10000, 50000);
        affw_correct_lens_pos_stereo(c.get(), &c->lens[1].lens, 10000, 50000);
        left = c->lens[0].lens;
        right = c->lens[1].lens;
        commonStart = c->common.lens_start_time;
        commonPos = c->common.lens_position;
    });
    EXPECT_EQ(left.real_lens_position, 160);
    EXPECT_EQ(left.lens_position, 200);
    EXPECT_EQ(left.prev_lens_position, 100);
    EXPECT_EQ(right.real_lens_position, 300);
    EXPECT_EQ(commonStart, 777u) << "the common lens fields are left as they were";
    EXPECT_EQ(commonPos, 555);
}

// Records one sample of each kind, so that sample i lands in slot i, then prints the log and
// compares both the slots and the text. Kinds 4 and 5 both take the common profiling position, and
// kind 11 takes the left lens's time stamp, 5151 and not 6262.
TEST(AffwStereoLens, ProfilingSamplesOfTheTwoCameraKindsAndTheirNames) {
    struct Row {
        uint32_t kind;
        uint32_t value;  // 0xABCD: the slot's value word kept
        const char* name;
    } rows[] = {
        {0, 41, "AF_PROCESS"},       {1, 0xABCD, "AF_CALC_START"}, {2, 100, "HLLC_START_L"},
        {3, 200, "HLLC_START_R"},    {4, 333, "HLLC_END_L"},       {5, 333, "HLLC_END_R"},
        {6, 0xABCD, "HLLC_SKIP_L"},  {7, 0xABCD, "HLLC_SKIP_R"},   {8, 0xABCD, "HLLC_SKIP_TS_L"},
        {9, 0xABCD, "HLLC_SKIP_TS_R"}, {10, 0xABCD, "AF_CALC_END"}, {11, 5151, "AF_H3AT"},
    };
    std::vector<AffwTraceSample> got;
    uint32_t indexAfter = 0;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        auto c = std::make_unique<AffwStereoContext>();
        c->common.affw_tuning.profiling_enable = 1;
        // A failed assertion here leaves just this function, not the test. The copied samples then
        // stay empty, and the size check after the run stops the test.
        ASSERT_EQ(affw_create_trace_log(&c->common), 0);
        c->common.frame_number = 41;
        c->lens[0].lens.lens_position = 100;
        c->lens[1].lens.lens_position = 200;
        c->common.prof_lens_position = 333;
        c->lens[0].h3a_time_stamp = 5151;
        c->lens[1].h3a_time_stamp = 6262;
        // Fills the value words beforehand, so that a kind which records no value can be told from
        // one which writes 0.
        for (uint32_t i = 0; i < AFFW_TRACE_LOG_SAMPLES; ++i) c->common.trace_log[i].value = 0xABCD;
        for (const Row& row : rows) affw_put_trace_sample_stereo(c.get(), row.kind);
        // Copied out now because the log is deleted before the checks run.
        got.assign(c->common.trace_log, c->common.trace_log + 12);
        // Bit 0x10 is needed just for this print. The mask is a global, so it is set to 7 right
        // afterwards, which turns the bit off for what follows.
        affw_trace_prof |= 0x10u;
        affw_print_trace_log_stereo(c.get());
        affw_trace_prof = 7;
        // The index wraps after the last slot.
        c->common.trace_index = AFFW_TRACE_LOG_SAMPLES - 1;
        affw_put_trace_sample_stereo(c.get(), 1);
        // One sample put into the last slot must bring the index back to 0, or the next one would
        // be written past the end of the log.
        indexAfter = c->common.trace_index;
        affw_delete_trace_log(&c->common);
        // Profiling off: nothing is recorded.
        c->common.affw_tuning.profiling_enable = 0;
        // The log is already gone at this point, so with profiling off the call has to return 0
        // without reaching for it.
        EXPECT_EQ(affw_put_trace_sample_stereo(c.get(), 0), 0);
    });
    ASSERT_EQ(got.size(), 12u);
    const std::string con = b.console();
    for (size_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(got[i].kind, rows[i].kind);
        EXPECT_EQ(got[i].value, rows[i].value);
        // The text before and after the name makes it match as a whole, so a longer name that
        // contains it cannot pass in its place.
        EXPECT_NE(con.find(std::string("ID: ") + rows[i].name + " Time: "), std::string::npos);
    }
    EXPECT_EQ(indexAfter, 0u);
}

}  // namespace
