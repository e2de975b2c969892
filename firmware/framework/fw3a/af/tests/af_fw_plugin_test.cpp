// The auto-focus plug-in's entries, frame cycle, algorithm step, control,
// focus report, lens calibration, profiling and debug files. The entries
// run with the real lens-control task over a HAL whose camera counts the
// moves; the frame cycle runs against a scripted lens task (the test reads
// the requests and writes the answers itself) and scripted search output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "af_fw.h"
#include "camera_DRV.h"
#include "fw_test.h"
#include "hal_lens_submodules.h"
#include "paxel_generator.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

// Sets the trace level in shared memory, opens the trace group and turns on the detail lines.
// Tests that look for console text call this inside the board run first, since their assertions
// depend on lines that these settings let through.
void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x21);
    // The plug-in's detail lines too.
    affw_trace_misc = affw_trace_handlers = 0xFFFFFu;
}

size_t count_of(const std::string& s, const std::string& what) {
    size_t n = 0;
    // Continues one character after each hit, so overlapping matches count separately: "aa" is
    // found twice in "aaa".
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// Scripted builds the names for both ends of a mailbox here, which is what makes the test's
// handles reach the same mailboxes as the context's.
std::string box_name(const char* camera, const char* suffix) {
    char box[OSAL_MAILBOX_NAME_SIZE];
    osal_mailbox_build_name(box, sizeof box, camera, suffix);
    return box;
}

int g_moves;
// Accepts each request at once, so the real lens task meets a camera that does not fail.
MSP_ERROR_TYPE camera_control(MSP_HANDLE, uint32_t, void*) {
    ++g_moves;
    return MSP_ERROR_NONE;
}

// A focus configuration of a 2592 x 1944 sensor at 96 MHz.
AffwConfig config_of(uint8_t mode, uint8_t suspend = 0) {
    // Zeroed first, so a field not set below is 0. The tests change single fields afterwards, such
    // as the pixel clock or the areas.
    AffwConfig g;
    memset(&g, 0, sizeof g);
    g.spotWeighting = 0x15FD5;
    g.focusMode = mode;
    g.suspend = suspend;
    g.full = {0, 0, 2592, 1944};
    g.active = {0, 0, 2592, 1944};
    g.sensitivity = 100;
    g.pixelClock = 96000000;
    g.manualPosition = 50;
    g.exposureTime = 20000;
    g.gain = 256;
    return g;
}

// The real plug-in over the HAL with its lens task.
struct Real {
    // `dev` is built from the address of `cam`, so `cam` has to be declared first, and the HAL
    // keeps the address of `dev`. An object of this type must stay where it was built; a copy
    // would still point into the first one.
    MSP_COMPONENT_TYPE cam{};
    HalCameraDevice dev{&cam};
    HalManager* hal = nullptr;
    Cam3ASysServers servers{};
    AffwConfig config;
    AffwH3aConfig h3a{};
    void* handle = nullptr;
    explicit Real(uint8_t mode) : config(config_of(mode)) {
        // Set before the camera is handed to the HAL, so no lens request can meet an empty control
        // pointer.
        cam.control = camera_control;
        hal = hai_manager_create();
        hai_manager_config_camera(hal, "cam0", intptr_t(&dev));
        strcpy(servers.cameraName, "cam0");
    }
    int32_t create() {
        // The input is a local of this call, but what it points to belongs to the fixture and
        // lives on. The plug-in puts its grid into `h3a`, where the test reads it.
        AffwCreateInput in{hal, &servers, &config, &h3a};
        return auto_focus_create(&handle, &in);
    }
    // Destroys the HAL alone. A plug-in that was created successfully must be deleted by the test
    // before this runs, because its lens task works over this HAL.
    ~Real() { hai_manager_destroy(hal); }
};

TEST(AffwEntries, CreateControlSmallEntriesAndDelete) {
    // Results are pushed in the order they are taken and compared in one go after the board run. A
    // new push therefore needs its expected value at the same place in the list at the end.
    std::vector<int64_t> r;
    std::string con;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        Real bad(10);
        Real p(AF_MODE_AUTO);
        // Read after both fixtures exist, so the memory of their HALs is not counted. Later
        // readings minus this one then show just what the plug-in has left allocated.
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        {
            // Focus mode 10: create fails at its output step and leaves
            // nothing: no lens task, no mailbox, the heap as it was.
            r.push_back(bad.create());
            r.push_back(bad.handle == nullptr);
            r.push_back(osal_mailbox_registry_size());
            r.push_back(osal_mailbox_kernel_count());
        }
        r.push_back(int64_t(VKMM_OSAL_GetMemCounter()) - blocks);
        r.push_back(p.create());
        // Two mailboxes are registered while the plug-in lives; the same call gives 0 after the
        // failed create and again after the delete.
        r.push_back(osal_mailbox_registry_size());
        auto* c = static_cast<AffwContext*>(p.handle);
        // The create output: the built-in grid, the time limit not set yet.
        r.push_back(p.h3a.request.hCount);
        r.push_back(p.h3a.request.hSize);
        // Right after create: suspended, idle; the maker note says so.
        uint8_t note[AFFW_MAKER_NOTE_SIZE];
        // The fill value lets a byte that the maker note leaves unwritten be told from a written
        // 0. The checks below read the version from bytes 4 and 5 and the focus status from byte
        // 20.
        memset(note, 0xEE, sizeof note);
        r.push_back(auto_focus_mknote(p.handle, note, sizeof note));
        uint16_t version;
        memcpy(&version, note + 4, 2);
        r.push_back(version);
        r.push_back(note[20]);
        Cam3AAlgVersion v{9, 9, 9};
        r.push_back(auto_focus_version(&v));
        r.push_back(v.frameworkType);
        r.push_back(v.supplier);
        r.push_back(v.version);
        // Store and restore succeed and change nothing.
        std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(c), reinterpret_cast<uint8_t*>(c) + sizeof *c);
        uint32_t rec[8] = {};
        r.push_back(auto_focus_store(p.handle, rec));
        r.push_back(auto_focus_restore(p.handle, rec));
        r.push_back(memcmp(before.data(), c, sizeof *c) == 0);
        // Deleting a null handle is refused with 1 and leaves the plug-in created above alone.
        r.push_back(auto_focus_delete(nullptr));
        // Pixel clock 0: control fails at the times, after the reset.
        c->state = AFFW_STATE_FAIL;
        AffwConfig g = config_of(AF_MODE_AUTO);
        g.pixelClock = 0;
        AffwControlInput ci{&g, &p.h3a};
        r.push_back(auto_focus_control(p.handle, &ci));
        // The state was set to FAIL by hand, so reading INITIALIZED after the failed control shows
        // that the reset came before the time calculation. The time limit then still reads 24000.
        r.push_back(c->state);
        r.push_back(c->af_time_limit);
        // A good control: the state machine reset, the grid and time limit out.
        g.pixelClock = 96000000;
        // The input is the same object with its pixel clock put right, which shows that a failed
        // control does not block the next one.
        r.push_back(auto_focus_control(p.handle, &ci));
        r.push_back(c->af_time_limit == c->max_exposure_time && c->af_time_limit > 0);
        r.push_back(p.h3a.request.maxExposure == c->af_time_limit);
        r.push_back(c->maker_note.af_status);
        r.push_back(auto_focus_delete(p.handle));
        r.push_back(osal_mailbox_registry_size());
        r.push_back(osal_mailbox_kernel_count());
        // Back to 0: what create allocated after the first reading is gone once delete has
        // returned.
        r.push_back(int64_t(VKMM_OSAL_GetMemCounter()) - blocks);
        con = b.console();
    });
    EXPECT_EQ(r, (std::vector<int64_t>{1, 1, 0, 0, 0,  //
                                       0, 2, 15, 204, 0, 0x1000, AFFW_STATUS_IDLE, 0, 2, 0, 0x1000, 0, 0, 1, 1,
                                       1, AFFW_STATE_INITIALIZED, 24000, 0, 1, 1, AFFW_STATUS_RUNNING, 0, 0, 0, 0}))
        << con;
    EXPECT_NE(con.find("AFFW : Error preparing AFFW create output"), std::string::npos);
    EXPECT_NE(con.find("AFFW : Error calculating AFFW times."), std::string::npos);
    EXPECT_NE(con.find("AFFW Control: Invalid pixel clock."), std::string::npos);
}

TEST(AffwEntries, PluginTableSlotsInOrder) {
    // Create, delete, control, process, status, mknote, store, restore,
    // query, version.
    const void* want[] = {reinterpret_cast<const void*>(auto_focus_create),
                          reinterpret_cast<const void*>(auto_focus_delete),
                          reinterpret_cast<const void*>(auto_focus_control),
                          reinterpret_cast<const void*>(auto_focus_process),
                          reinterpret_cast<const void*>(auto_focus_status),
                          reinterpret_cast<const void*>(auto_focus_mknote),
                          reinterpret_cast<const void*>(auto_focus_store),
                          reinterpret_cast<const void*>(auto_focus_restore),
                          reinterpret_cast<const void*>(auto_focus_query_entry),
                          reinterpret_cast<const void*>(auto_focus_version)};
    // The copy below takes the whole table as ten plain pointers, which holds only while the table
    // has exactly that size.
    static_assert(sizeof(Cam3AFocusEntries) == sizeof want, "ten slots");
    std::vector<const void*> got(10);
    memcpy(got.data(), &AFFW_PLUGIN_ENTRIES, sizeof want);
    // Compares addresses by position. Store and restore are called with the same arguments here,
    // so a swap of the two would compile and would show up in this comparison.
    EXPECT_EQ(got, std::vector<const void*>(want, want + 10));
}

// ---- the scripted lens task --------------------------------------------------------------------

// A context set up as create sets it up, with the built-in tuning, but
// whose lens task is the test: it reads the requests and writes answers.
struct Scripted {
    AffwContext* c = nullptr;
    // Second handles to the mailboxes of the context, opened under the same names. What the
    // plug-in writes to mbx_hllc_in the test reads through lensIn, and what the test writes to
    // lensOut the plug-in receives through mbx_hllc_out.
    OsalMailbox lensIn{}, lensOut{};
    AffwConfig config;
    AffwH3aConfig h3a{};
    std::vector<uint8_t> stats;
    explicit Scripted(uint8_t mode) : config(config_of(mode)) {
        c = static_cast<AffwContext*>(VKMM_OSAL_Malloc(sizeof(AffwContext), 0, 0, 0, nullptr));
        memset(c, 0, sizeof *c);
        strcpy(c->camera_name, "scr");
        // The order of the set-up matters. The tunings come first because they give the size of
        // the paxel buffer and feed the search configuration; the library is configured from
        // af_config after that is filled; and affw_init_context runs last, on a context that
        // already has its mailboxes and its output pointer.
        affw_dcc_default_af(&c->af_tuning);
        affw_dcc_default_affw(&c->affw_tuning);
        affw_dcc_default_hllc(&c->hllc_tuning);
        affw_dcc_default_caf(&c->caf_tuning);
        c->af_library = static_cast<AfSearchInstance*>(VKMM_OSAL_Malloc(af_search_get_mem_size(), 0, 0, 0, nullptr));
        memset(c->af_library, 0, af_search_get_mem_size());
        // Room for max_af_paxels entries, 500 with the built-in tuning. The dispatch test sends
        // 501 windows to go just past it.
        c->af_paxels =
            static_cast<AffwPaxel*>(VKMM_OSAL_Malloc(c->affw_tuning.max_af_paxels * sizeof(AffwPaxel), 0, 0, 0, nullptr));
        c->focus_mode = mode;
        affw_af_config_fill(c, &config);
        af_search_configure(c->af_library, &c->af_config);
        c->af_output = c->af_config.output;
        osal_mailbox_create(&c->mbx_hllc_in, box_name("scr", "_0/mq_hllc_in").c_str());
        osal_mailbox_create(&c->mbx_hllc_out, box_name("scr", "_0/mq_hllc_out").c_str());
        osal_mailbox_create(&lensIn, box_name("scr", "_0/mq_hllc_in").c_str());
        osal_mailbox_create(&lensOut, box_name("scr", "_0/mq_hllc_out").c_str());
        AffwCreateInput in{nullptr, nullptr, &config, &h3a};
        affw_init_context(c, &in);
        // A grid of 15 x 15 paxels with 48 bytes each, zero until a test writes focus values into
        // it.
        stats.assign(225 * 48, 0);
    }
    ~Scripted() {
        // The context is freed last, since the mailboxes, modules, trace log and debug file are
        // all reached through it. The tables of its own exist only after a calibration, hence the
        // null checks.
        for (OsalMailbox* m : {&c->mbx_hllc_in, &c->mbx_hllc_out, &lensIn, &lensOut}) osal_mailbox_release(m);
        affw_delete_trace_log(c);
        affw_free_modules(c);
        if (c->own_positions) VKMM_OSAL_Free(c->own_positions);
        if (c->own_mode_ranges) VKMM_OSAL_Free(c->own_mode_ranges);
        if (c->fv_file) affw_debug_close(c->fv_file);
        affw_dump_flush(c);
        VKMM_OSAL_Free(c);
    }
    // Control: the lens configuration's answer is there already.
    int32_t control() {
        // Queued before the call because test and control run in the same task: once the control
        // waits for the lens configuration, nobody else could send the answer.
        answer(CAM3A_CMD_HLLC_CFG, 0);
        AffwControlInput ci{&config, &h3a};
        const int32_t r = auto_focus_control(c, &ci);
        // The lens configuration is the test's to drop.
        Cam3AThreadMsg m;
        // Empties the whole mailbox, not just the configuration. Requests a test still wants to
        // see must be read before it calls control again.
        while (osal_mailbox_readtimed(&lensIn, &m, 0) == 0) {
        }
        return r;
    }
    // Writes a reply as the lens task would: the command with the reply flag set, and three words
    // of start time, end time and position. The parameters take the position first, so mind the
    // different order. A status other than 0 makes the announced size 0.
    void answer(uint32_t cmd, uint32_t status, int32_t pos = 0, uint32_t start = 0, uint32_t end = 0) {
        Cam3AThreadMsg m{};
        m.cmd = cmd | CAM3A_MSG_REPLY_FLAG;
        m.status = status;
        m.size = status ? 0 : 12;
        HllcMoveReply rep{start, end, pos};
        memcpy(m.payload, &rep, sizeof rep);
        osal_mailbox_write(&lensOut, &m);
    }
    // The requests sent since the last call, time stamps dropped.
    std::vector<Cam3AThreadMsg> requests() {
        std::vector<Cam3AThreadMsg> out;
        Cam3AThreadMsg m;
        // A timeout of 0 ends the loop as soon as the mailbox is empty. The requests come out in
        // the order in which they were sent.
        while (osal_mailbox_readtimed(&lensIn, &m, 0) == 0)
            if (m.cmd != CAM3A_CMD_HLLC_H3A_TIME) out.push_back(m);
        return out;
    }
    // Runs one frame with a full 15 x 15 grid. `sec` and `us` make up the time of the frame, and
    // `top` is the first line of the window, which moves the time stamp back in proportion to the
    // exposure.
    int32_t frame(uint32_t sec, uint32_t us, AffwResult* out, uint32_t exposure = 20000, uint16_t top = 0) {
        AffwProcessInput in;
        memset(&in, 0, sizeof in);
        in.winCount = 225;
        in.paxelArea = 100;
        // The statistics travel as a 32-bit address, so `stats` must stay allocated and must not
        // be resized while a frame is processed.
        in.statistics = uint32_t(uintptr_t(stats.data()));
        in.exposureTime = exposure;
        in.timeSeconds = sec;
        in.timeMicroseconds = us;
        in.winStartX = 25;
        in.winStartY = top;
        in.winWidth = 204;
        in.winHeight = 204;
        in.h3aCountX = 15;
        in.h3aCountY = 15;
        return auto_focus_process(c, &in, out);
    }
};

TEST(AffwFrameCycle, SuspendTimeStampSkipsAndLensReplies) {
    // Failed cases are collected by name instead of asserted on the spot, so one run reports all
    // of them. They are printed with the console text after the board has stopped. The tests below
    // work the same way.
    std::vector<std::string> bad;
    std::string con;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        AffwResult out{};
        // Suspended: 0 and 4 become idle, 1 and 2 stay; nothing counted.
        for (uint8_t st : {0, 4, 1, 2}) {
            Scripted s(AF_MODE_AUTO);
            s.c->suspended = 1;
            s.c->maker_note.af_status = st;
            const int32_t r = s.frame(1, 0, &out);
            const uint8_t want = st == 0 || st == 4 ? AFFW_STATUS_IDLE : st;
            // Besides the status, the call must succeed and leave the frame count at 0.
            if (r != 0 || out.status != want || s.c->maker_note.total_frames != 0)
                bad.push_back("suspended status " + std::to_string(st));
        }
        // The H3A time stamp: seconds x 1e6 + us - exposure x top / 255; 0
        // when that wraps.
        {
            Scripted s(AF_MODE_AUTO);
            s.control();
            // 25500 x 51 / 255 = 5100, so the stamp is 3,500,000 - 5100 = 3,494,900 us. The second
            // frame, at 100 us, would come to -5000 and gives 0.
            s.frame(3, 500000, &out, 25500, 51);
            if (s.c->h3a_time_stamp != 3500000u - 5100u) bad.push_back("time stamp " + std::to_string(s.c->h3a_time_stamp));
            s.frame(0, 100, &out, 25500, 51);
            if (s.c->h3a_time_stamp != 0) bad.push_back("wrapped time stamp");
        }
        // A skip count of 3: three frames skipped in auto, none in manual.
        for (uint8_t mode : {AF_MODE_AUTO, AF_MODE_MANUAL}) {
            Scripted s(mode);
            s.c->affw_tuning.skip_count = 3;
            s.control();
            s.frame(1, 0, &out);  // initialised: the first request
            auto req = s.requests();
            // Answers the first request with the lens at its target, so the frames that follow are
            // held back by the skip count alone and not by a missing reply.
            s.answer(req.empty() ? 0 : req[0].cmd, 0, s.c->af_output->target, 100, 200);
            const uint8_t skipped = s.c->maker_note.skipped_frames;
            for (int i = 0; i < 3; ++i) s.frame(2 + i, 0, &out);
            const uint32_t want = mode == AF_MODE_AUTO ? 3 : 0;
            // Auto must have skipped at least three frames and used up the counter. Manual passes
            // when the search has made a step, which it could not do while frames were being
            // skipped.
            if (uint32_t(s.c->maker_note.skipped_frames - skipped) < want || (mode == AF_MODE_AUTO && s.c->skip_counter != 0) ||
                (mode == AF_MODE_MANUAL && s.c->maker_note.iterations == 0))
                bad.push_back("skip count in mode " + std::to_string(mode));
        }
        // A reply two frames late: two skipped frames, the step in the third.
        {
            Scripted s(AF_MODE_AUTO);
            s.c->affw_tuning.skip_count = 0;
            s.control();
            s.frame(1, 0, &out);
            auto req = s.requests();
            // Taken after the first frame, so that only frames without a reply are counted below.
            const uint8_t skipped = s.c->maker_note.skipped_frames;
            s.frame(2, 0, &out);
            s.frame(3, 0, &out);
            const uint8_t late = s.c->maker_note.skipped_frames - skipped;
            const uint8_t it = s.c->maker_note.iterations;
            // The answer is in the mailbox before the fourth frame starts, and that frame makes
            // the first iteration. Until then the count of iterations has to stay at 0.
            s.answer(CAM3A_CMD_HLLC_MOV2POS, 0, 0, 100, 200);
            s.frame(4, 0, &out);
            if (req.size() != 1 || late != 2 || it != 0 || s.c->maker_note.iterations != 1)
                bad.push_back("late reply: " + std::to_string(late) + " skipped, " + std::to_string(req.size()) +
                              " requests, iterations " + std::to_string(s.c->maker_note.iterations) + ", state " +
                              std::to_string(s.c->state));
        }
        // A reply for command 15 while 16 is awaited: FAIL at once, process
        // gives 1 until the next control, and control does not wait.
        {
            Scripted s(AF_MODE_AUTO);
            s.c->affw_tuning.skip_count = 0;
            s.control();
            s.frame(1, 0, &out);
            s.requests();
            // The outstanding request is a move to a position, number 16, while this reply carries
            // number 15.
            s.answer(CAM3A_CMD_HLLC_MOVE, 0);
            const int32_t r1 = s.frame(2, 0, &out);
            const uint8_t st = out.status;
            const int32_t r2 = s.frame(3, 0, &out);
            // The pending flag must be gone as well. If it stayed, the next control would wait for
            // an answer that will not come; the limit of 100 ms below checks that it does not.
            const bool pending = s.c->flags & AFFW_FLAG_LENS_PENDING;
            const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
            const int32_t rc = s.control();
            const uint64_t waited = VKMM_OSAL_GetTimeInUnits(1000) - t0;
            if (r1 != 1 || st != AFFW_STATUS_FAILED || r2 != 1 || pending || rc != 0 || waited > 100 ||
                s.c->state != AFFW_STATE_INITIALIZED)
                bad.push_back("wrong reply");
        }
        // A reply with status 1: FAIL.
        {
            Scripted s(AF_MODE_AUTO);
            s.c->affw_tuning.skip_count = 0;
            s.control();
            s.frame(1, 0, &out);
            s.requests();
            // Right command but failed status: the plug-in has to look at the status even when the
            // reply is the one it expects.
            s.answer(CAM3A_CMD_HLLC_MOV2POS, 1);
            if (s.frame(2, 0, &out) != 1 || s.c->state != AFFW_STATE_FAIL || out.status != AFFW_STATUS_FAILED)
                bad.push_back("failed move");
        }
        con = b.console();
    });
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad) << con;
    // The trace shows the bare command number, without the reply flag.
    EXPECT_NE(con.find("AFFW Miscelaneous: Wrong message expected 16 received (15)"), std::string::npos);
    EXPECT_NE(con.find("AFFW Miscelaneous: Error in lens movement"), std::string::npos);
}

TEST(AffwFrameCycle, MoveTranslationFinishedAndNoMove) {
    std::vector<std::string> bad;
    std::string con;
    size_t runs = 0;  // finished searches
    fwtest::Board b;
    b.run([&] {
        trace_on();
        AffwResult out{};
        // One kind of move with the message it has to become. Word 0 holds the position or the
        // step. The 777 is the frame's time stamp, the third word of command 16 but the fourth of
        // command 15. A status of 0xEE means the call leaves the status alone.
        struct Case {
            uint8_t kind;
            int32_t target;
            uint32_t cmd;  // 0: nothing sent
            std::vector<uint32_t> payload;
            uint8_t status;
        } cases[] = {
            {AF_HOME, 0, 16, {50, 2, 777, 0}, 0xEE},
            {AF_MOVE2POS, 321, 16, {321, 0, 777, 1}, AFFW_STATUS_RUNNING},
            {AF_MOVE2POS_ALT, 123, 16, {123, 2, 777, 1}, AFFW_STATUS_RUNNING},
            {AF_MOTOR_MOVE, -27, 15, {uint32_t(-27), 1, 0, 777}, AFFW_STATUS_RUNNING},
            {AF_NONE, 0, 0, {}, AFFW_STATUS_NO_SEARCH},
            {1, 0, 0, {}, AFFW_STATUS_NO_SEARCH},
        };
        for (const Case& k : cases) {
            Scripted s(AF_MODE_AUTO);
            s.c->af_output->move_kind = k.kind;
            s.c->af_output->target = k.target;
            // Differs from each target, so a home move that took the target by mistake would show.
            s.c->af_output->home = 50;
            s.c->h3a_time_stamp = 777;
            s.c->maker_note.af_status = 0xEE;
            // Set in advance so that the kinds that send nothing have a flag to clear.
            s.c->flags = AFFW_FLAG_LENS_MOVED;
            affw_lens_move(s.c);
            auto req = s.requests();
            std::string what = "kind " + std::to_string(k.kind);
            if (k.cmd == 0) {
                if (!req.empty() || (s.c->flags & (AFFW_FLAG_LENS_PENDING | AFFW_FLAG_LENS_MOVED)))
                    bad.push_back(what + " sent");
            } else {
                // Zeros when no request came, which keeps the copy from touching an empty list.
                std::vector<uint32_t> words(4);
                if (!req.empty()) memcpy(words.data(), req[0].payload, 16);
                // The reply expected next must be the command just sent with the reply flag,
                // because that is what the following frame compares the answer with.
                if (req.size() != 1 || req[0].cmd != k.cmd || req[0].size != 16 || words != k.payload ||
                    s.c->expected_reply != (k.cmd | CAM3A_MSG_REPLY_FLAG) || !(s.c->flags & AFFW_FLAG_LENS_PENDING))
                    bad.push_back(what + " request");
            }
            if (s.c->maker_note.af_status != k.status) bad.push_back(what + " status");
        }
        // The search's finished flag: FINISHED, the final position traced,
        // the results printed once; success other than 1 reports 1 on
        // every FINISHED frame. A search mode that finds its position ends
        // with 2; the modes that only place the lens (hyperfocal, manual)
        // end as the control left them, with 4.
        struct End {
            // One finished search: the focus mode, the success value forced onto it, and the
            // status then expected on each following frame.
            uint8_t mode;
            int16_t success;
            uint8_t status;
        } ends[] = {{AF_MODE_AUTO, 1, AFFW_STATUS_SUCCESS},      {AF_MODE_AUTO, 0, AFFW_STATUS_FAILED},
                    {AF_MODE_MANUAL, 1, AFFW_STATUS_NO_SEARCH},  {AF_MODE_MANUAL, 0, AFFW_STATUS_FAILED},
                    {AF_MODE_HYPERFOCAL, 1, AFFW_STATUS_NO_SEARCH}};
        runs = sizeof ends / sizeof *ends;
        for (const End& e : ends) {
            const std::string what = "mode " + std::to_string(e.mode) + " success " + std::to_string(e.success);
            Scripted s(e.mode);
            s.control();
            // The search runs to its end, every move answered at once (the
            // manual and hyperfocal searches end at their first sample).
            int32_t lens = 0;
            uint32_t f = 1;
            size_t finalMoves = 0;
            // The limit of 45 frames keeps a search that does not end from hanging the test. `f`
            // also serves as the time in seconds, so each frame lies long after the previous lens
            // move.
            for (; f <= 45 && s.c->state != AFFW_STATE_FINISHED; ++f) {
                s.frame(f, 0, &out);
                for (const auto& m : s.requests()) {
                    int32_t v;
                    memcpy(&v, m.payload, 4);
                    // A relative move adds to the last position and the other command replaces it:
                    // at 100 a step of -27 gives 73. The reply has to carry this sum, since the
                    // plug-in takes its lens position from it.
                    lens = m.cmd == CAM3A_CMD_HLLC_MOVE ? lens + v : v;
                    // The state is read after the frame, so this counts requests sent by the very
                    // frame that finished the search. Exactly one is expected: the final move to
                    // the position found.
                    if (s.c->state == AFFW_STATE_FINISHED) ++finalMoves;
                    s.answer(m.cmd, 0, lens, 100 * f, 100 * f + 50);
                }
            }
            // Written only now, because the search sets its own outcome while it runs.
            s.c->af_output->success = e.success;  // the scripted outcome
            if (s.c->state != AFFW_STATE_FINISHED || finalMoves != 1) bad.push_back(what + ": not finished");
            // Three more frames show that the status holds. The trace lines must still come once
            // per search, which the counts after the run check.
            for (int i = 0; i < 3; ++i) {
                s.frame(f + 1 + i, 0, &out);
                if (out.status != e.status) bad.push_back(what + ": status " + std::to_string(out.status));
            }
        }
        con = b.console();
    });
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad) << con;
    EXPECT_EQ(count_of(con, "AFFW Handlers: Lens final position: "), runs);
    EXPECT_EQ(count_of(con, "AFFW Miscelaneous: AF status: "), runs);
}

TEST(AffwFrameCycle, BracketingFilterTestAndTheResults) {
    std::vector<std::string> bad;
    std::string con;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        AffwResult out{};
        // Bracketing: the first control runs a search (manual: it ends at
        // once at 450), the next seven give 450 - 3 to + 3 steps of 10, the
        // ninth a new search.
        {
            Scripted s(AF_MODE_MANUAL);
            s.c->affw_tuning.bracketing_enable = 1;
            s.c->affw_tuning.bracketing_step = 10;
            s.c->affw_tuning.timing_check = 0;
            // Index and base are globals that outlive a context. They start from 0 here, and the
            // index is put back at the end so that a later test does not begin in the middle of a
            // bracket.
            affw_bracket_index = 0;
            affw_bracket_base = 0;
            std::vector<int32_t> targets;
            std::vector<int> states;
            for (int call = 0; call < 9; ++call) {
                s.control();
                s.frame(10 * call + 1, 0, &out);
                auto req = s.requests();
                // Stays -1 unless the frame sent exactly one request, so a missing move shows up
                // in the list of targets.
                int32_t target = -1;
                if (req.size() == 1) memcpy(&target, req[0].payload, 4);
                targets.push_back(target);
                s.answer(CAM3A_CMD_HLLC_MOV2POS, 0, target, 1, 2);
                // Only the first call runs a search to its end, which takes two more frames. The
                // bracket calls that follow reach their position with one move.
                if (call == 0) {  // the search's step and its final move
                    s.frame(10 * call + 2, 0, &out);
                    s.requests();
                    s.answer(CAM3A_CMD_HLLC_MOV2POS, 0, 450, 3, 4);
                    s.frame(10 * call + 3, 0, &out);
                }
                states.push_back(s.c->state);
            }
            // The base found by the first call is 450. Three steps of 10 below it is 420, three
            // above is 480, and the base itself comes up again in the middle.
            const std::vector<int32_t> want = {450, 420, 430, 440, 450, 460, 470, 480, 450};
            if (targets != want) bad.push_back("bracketing targets " + ::testing::PrintToString(targets));
            for (int call = 1; call < 8; ++call)
                if (states[call] != AFFW_STATE_FINISHED) bad.push_back("bracket state " + std::to_string(call));
            // A new search waits for its first lens answer after a single frame, whereas the
            // bracket calls were already finished at that point.
            if (states[8] != AFFW_STATE_WAIT_LENS) bad.push_back("the ninth call is no new search");
            if (affw_bracket_base != 450) bad.push_back("bracket base " + std::to_string(affw_bracket_base));
            affw_bracket_index = 0;
        }
        // The results of a finished search: the AF time counts an exposure
        // below 33,000 us as 33,000.
        {
            Scripted s(AF_MODE_MANUAL);
            s.c->affw_tuning.timing_check = 0;
            s.control();
            s.frame(1, 0, &out);
            s.requests();
            s.answer(CAM3A_CMD_HLLC_MOV2POS, 0, 450, 1, 2);
            // The exposure of 12,000 us lies below the minimum, so the one frame counted appears
            // as 33,000 us.
            s.frame(2, 0, &out, 12000);
            // One frame counted since the search started (the first frame
            // resets the counts), at an exposure of 12,000 us.
            const std::string want = "AF time: " + std::to_string(1 * 33000) + "us";
            if (b.console().find(want) == std::string::npos) bad.push_back("AF time line");
        }
        // Filter test with three filters: the runs test 0, 1, 2 and then 0
        // again; fv_output.txt printed once per run.
        {
            Scripted s(AF_MODE_AUTO);
            // Three filters of eleven coefficients, so the filter under test returns to 0 in the
            // fourth run.
            std::vector<int16_t> filters(33);
            for (int i = 0; i < 33; ++i) filters[i] = int16_t(i);
            s.c->affw_tuning.filt_select_enable = 1;
            s.c->affw_tuning.test_filters = filters.data();
            s.c->affw_tuning.test_filters_count = 33;
            // A coarse step over a lens range of 0 to 1023 lets each run finish within the twelve
            // frames allowed below.
            s.c->affw_tuning.filter_test_step = 300;
            s.c->affw_tuning.timing_check = 0;
            // The console grows over the whole board run; printouts are counted from this length
            // on, so the blocks above do not add to them.
            const size_t from = b.console().size();
            for (int run = 0; run < 4; ++run) {
                s.control();
                int32_t lens = 0;
                for (int f = 0; f < 12 && s.c->state != AFFW_STATE_FINISHED; ++f) {
                    s.frame(100 * run + f + 1, 0, &out);
                    for (const auto& m : s.requests()) {
                        int32_t v;
                        memcpy(&v, m.payload, 4);
                        lens = m.cmd == CAM3A_CMD_HLLC_MOVE ? lens + v : v;
                        s.answer(m.cmd, 0, lens, 1, 2);
                    }
                }
                // One more frame after the end of the run, since printing happens in the finished
                // state and not in the frame that reaches it.
                s.frame(100 * run + 50, 0, &out);  // FINISHED: the file is printed
            }
            const std::string c2 = b.console().substr(from);
            if (count_of(c2, ":fv_output.txt-\r\n") != 4) bad.push_back("fv_output.txt printouts");
            // The error-level header: one per run, with the filter under test.
            std::vector<int> errs;
            const std::string key = "================================= Filter ";
            for (size_t p = c2.find("[ERR="); p != std::string::npos; p = c2.find("[ERR=", p + 1)) {
                const size_t k = c2.find(key, p);
                const size_t eol = c2.find('\n', p);
                // The header must be on the same line as its error tag. Without the test against
                // the end of the line, an unrelated error would pick up the next header further
                // down and count it twice.
                if (k != std::string::npos && k < eol) errs.push_back(atoi(c2.c_str() + k + key.size()));
            }
            // Two header lines per run.
            const std::vector<int> want = {0, 0, 1, 1, 2, 2, 0, 0};
            if (errs != want) bad.push_back("filters tested " + ::testing::PrintToString(errs));
        }
        con = b.console();
    });
    // Shows just the last 6000 characters of the console, because the four filter runs print a
    // lot.
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad) << con.substr(con.size() > 6000 ? con.size() - 6000 : 0);
}

TEST(AffwFrameCycle, LensTestMovesToTheParkEndAndPrintsTheGrid) {
    std::vector<std::string> bad;
    std::string con;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        AffwResult out{};
        Scripted s(AF_MODE_AUTO);
        int16_t steps[2] = {5, -3};
        uint16_t waits[2] = {7, 9};
        dcc_hllc& h = s.c->hllc_tuning;
        // The lists stay in this block; the tuning merely points to them. They are taken out again
        // at the end, before the fixture cleans up its context.
        h.test_steps_enable = 1, h.test_steps = steps, h.test_steps_count = 2, h.test_times = waits,
        h.test_times_count = 2;
        s.control();
        // Every paxel's first focus value is its index.
        for (uint32_t p = 0; p < 225; ++p) memcpy(&s.stats[p * 48 + 4], &p, 4);
        s.frame(1, 0, &out);
        auto req = s.requests();
        std::vector<uint32_t> w(4);
        if (!req.empty()) memcpy(w.data(), req[0].payload, 16);
        // The lens test starts no search: the first frame sends a single move to position 0 and is
        // in the finished state at once.
        if (req.size() != 1 || req[0].cmd != CAM3A_CMD_HLLC_MOV2POS || w[0] != 0 || w[1] != 2 || w[3] != 1 ||
            s.c->state != AFFW_STATE_FINISHED)
            bad.push_back("lens test request");
        s.answer(CAM3A_CMD_HLLC_MOV2POS, 0, 0, 1000, 2000);
        const size_t from = b.console().size();
        // The move ended at 2000 us and this frame is at 5 s, so the lens is at rest when the grid
        // is taken.
        s.frame(5, 0, &out);  // long after the move: the grid is printed
        const std::string c2 = b.console().substr(from);
        // Block 4 (the middle one): paxel columns 5-9 of rows 5-9, mean of
        // the indexes = 7 x 15 + 7 = 112.
        if (c2.find("FV 0 normalized:") == std::string::npos || c2.find("     112, ") == std::string::npos)
            bad.push_back("grid");
        if (out.status != AFFW_STATUS_SUCCESS) bad.push_back("status");
        con = b.console();
        h.test_steps = nullptr, h.test_times = nullptr, h.test_steps_count = h.test_times_count = 0;
    });
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad) << con.substr(con.size() > 5000 ? con.size() - 5000 : 0);
    EXPECT_NE(con.find("Doing lens test:"), std::string::npos);
    EXPECT_NE(con.find("Test steps count: 2"), std::string::npos);
    EXPECT_NE(con.find("Step[1] -> -3; Delay[1] -> 9"), std::string::npos);
}

TEST(AffwDispatch, FrameTimingCountsAndGate) {
    std::vector<std::string> bad;
    std::string con;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        AffwResult out{};
        int32_t st = 0;
        // Plain timing: exposure 20000, a 204/255 high window, active time
        // 0 below 16384 Hz.
        struct Case {
            // A lens stop and a frame time stamp, both in microseconds, and whether the frame may
            // be used. With 8000 Hz the clock shifted right by 14 is 0, which leaves the threshold
            // at the exposure alone: 100000 + 20000 = 120000.
            const char* what;
            uint32_t pclk;
            uint32_t lensEnd, ts;
            bool used;
        } cases[] = {
            {"just before the threshold", 8000, 100000, 100000 + 19999, false},
            {"at the threshold", 8000, 100000, 120000, true},
            {"active time counts", 96000000, 100000, 120000, false},
            // More than twice the exposure after the stop but inside the
            // window's read-out (threshold 20000 + 52459 x 204 / 256).
            {"after twice the exposure, before the threshold", 96000000, 100000, 100000 + 61803, false},
            {"after the threshold", 96000000, 100000, 100000 + 61804, true},
            {"wrapped: more than twice the exposure before", 8000, 100000, 100000 - 40001, true},
            {"twice the exposure before", 8000, 100000, 100000 - 40000, false},
        };
        for (const Case& k : cases) {
            Scripted s(AF_MODE_AUTO);
            // The fields are set directly instead of through a control, so nothing but the values
            // of the case decides about the frame.
            s.c->sensor.pixel_clock = k.pclk;
            s.c->sensor.full.width = 2592;
            s.c->sensor.active.height = 1944;
            s.c->exposure_time = 20000;
            s.c->input.winHeight = 204;
            s.c->lens_end_time = k.lensEnd;
            // The last two cases put the stamp before the lens stop. Up to twice the exposure,
            // 40000 us, the frame is taken as too early; one microsecond more is read as a wrapped
            // clock and the frame is used.
            s.c->h3a_time_stamp = k.ts;
            s.c->state = AFFW_STATE_WAIT_LENS;
            const int32_t r = affw_algo_exec(s.c, &out, &st);
            // A rejected frame returns non-zero but is no error: the status word stays 0 and the
            // state waits for the next statistics.
            if ((r == 0) != k.used || (!k.used && (st != 0 || s.c->state != AFFW_STATE_WAIT_H3A)))
                bad.push_back(k.what);
        }
        // Line-end-of-frame timing: an unchanged lens end clears the
        // counters; a frame is used only when the lens ended before it.
        {
            Scripted s(AF_MODE_AUTO);
            s.c->flags |= AFFW_FLAG_TIMING;
            s.c->sensor.active.height = 1944;
            s.c->h3a_rows = 1944;
            s.c->max_exposure_time = 33333;
            s.c->active_readout_time = 30000;
            s.c->rows_per_100ms = 6480;
            s.c->leof_us = 555;
            // Current and previous times are equal, which marks a report already seen. The
            // counters then restart from zero and come out as the plain 7 and 9.
            s.c->lens_start_time = s.c->prev_lens_start = 7;
            s.c->lens_end_time = s.c->prev_lens_end = 9;
            s.c->h3a_time_stamp = 1000000;
            affw_mde_valid_frame(s.c);
            if (s.c->lens_st_us != 7 || s.c->lens_end_us != 9) bad.push_back("stale report clears the counters");
            // The lens ends 10 ms after the frame's line end: skipped.
            s.c->lens_start_time = 1000000;
            // The 3333 us are the longest exposure minus the read-out time, 33333 - 30000. The
            // frame's line end is thus at 1,003,333 and the lens stops 10 ms after it.
            s.c->lens_end_time = 1000000 + 3333 + 10000;
            if (affw_mde_valid_frame(s.c) != 0) bad.push_back("late lens used");
            s.c->lens_start_time = 900000;
            s.c->lens_end_time = 950000;
            // The stamp moves on to 1.1 s while the lens stopped at 0.95 s, so this time the whole
            // frame lies after the move.
            s.c->h3a_time_stamp = 1100000;
            if (affw_mde_valid_frame(s.c) != 1) bad.push_back("early lens skipped");
            // Works on the counters that affw_mde_valid_frame has just updated, so it has to be
            // called after it.
            affw_fill_move_prms(s.c);
            if (s.c->lens_end2eof_us != s.c->leof_us - s.c->lens_end_us || s.c->woi_start2eof_us == 0)
                bad.push_back("move timing");
        }
        // Too many windows: FAIL with flag 1; focus mode 10: the same.
        for (int which = 0; which < 2; ++which) {
            Scripted s(AF_MODE_AUTO);
            s.c->sensor.pixel_clock = 8000;
            s.c->exposure_time = 1;
            s.c->h3a_time_stamp = 1000;
            s.c->input.statistics = uint32_t(uintptr_t(s.stats.data()));
            // One window more than the 500 paxels the buffer was allocated for; it must be refused
            // before the paxels are copied.
            s.c->input.winCount = which == 0 ? 501 : 225;
            if (which == 1) s.c->focus_mode = 10;
            // Three places have to agree on the failure: the return value with its flag, the state
            // of the context, and the status given to the caller.
            if (affw_algo_exec(s.c, &out, &st) != 1 || st != 1 || s.c->state != AFFW_STATE_FAIL ||
                out.status != AFFW_STATUS_FAILED)
                bad.push_back(which == 0 ? "window count" : "focus mode 10");
        }
        // A corrected position above the lens position: only a skipped
        // frame, move kind none, no iteration.
        {
            Scripted s(AF_MODE_AUTO);
            s.c->sensor.pixel_clock = 8000;
            s.c->exposure_time = 1;
            s.c->h3a_time_stamp = 1000;
            s.c->input.statistics = uint32_t(uintptr_t(s.stats.data()));
            s.c->input.winCount = 225;
            s.c->lens_position = 100;
            s.c->real_lens_position = 150;
            // Read beforehand because the check is on the increase by one, not on the total.
            const uint8_t sk = s.c->maker_note.skipped_frames;
            if (affw_algo_exec(s.c, &out, &st) != 0 || s.c->maker_note.skipped_frames != sk + 1 ||
                s.c->af_output->move_kind != AF_NONE || s.c->maker_note.iterations != 0)
                bad.push_back("gate");
        }
        // Filter test with step 0: after 50 frames a move to the lower limit.
        {
            Scripted s(AF_MODE_AUTO);
            s.c->affw_tuning.filt_select_enable = 1;
            s.c->affw_tuning.filter_test_step = 0;
            s.c->sensor.pixel_clock = 8000;
            s.c->exposure_time = 1;
            s.c->h3a_time_stamp = 1000;
            s.c->input.statistics = uint32_t(uintptr_t(s.stats.data()));
            s.c->input.winCount = 225;
            int moves = 0;
            // One frame more than the 50 in which the sweep holds its place. The first 50 give a
            // motor move, and the last gives the move to the lower limit with the finished flag.
            for (int i = 0; i < 51; ++i) {
                affw_algo_exec(s.c, &out, &st);
                if (s.c->af_output->move_kind == AF_MOTOR_MOVE) ++moves;
            }
            if (moves != 50 || s.c->af_output->move_kind != AF_MOVE2POS_ALT ||
                s.c->af_output->target != s.c->af_tuning.lens_min || s.c->af_output->finished != 1)
                bad.push_back("filter sweep: " + std::to_string(moves));
        }
        con = b.console();
    });
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad) << con;
    EXPECT_NE(con.find("Unexpected focus mode!"), std::string::npos);
}

TEST(AffwControl, TimesManualModeAndTheOutstandingAnswer) {
    std::vector<std::string> bad;
    std::string con;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        {
            Scripted s(AF_MODE_AUTO);
            s.c->affw_tuning.profiling_enable = 1;
            affw_create_trace_log(s.c);
            // Puts samples into the log first; on an empty log the check that control clears it
            // would prove nothing.
            for (int i = 0; i < 5; ++i) affw_put_trace_sample(s.c, AFFW_PROF_AF_PROCESS);
            if (s.control() != 0) bad.push_back("control");
            // 2592 x 61 / (96 MHz >> 14) = 26 us a line.
            if (s.c->rows_per_100ms != 100000u / 26u) bad.push_back("line time " + std::to_string(s.c->rows_per_100ms));
            if (s.c->trace_index != 0 || s.c->trace_log[0].time != 0) bad.push_back("profiling log kept");
        }
        {
            Scripted s(AF_MODE_MANUAL);
            s.c->affw_tuning.skip_count = 4;
            // Manual mode has no time limit and drops the skip count, although the tuning asks for
            // four frames.
            if (s.control() != 0 || s.c->af_time_limit != 0 || s.c->skip_counter != 0 ||
                s.c->maker_note.af_status != AFFW_STATUS_NO_SEARCH || s.h3a.request.maxExposure != 0)
                bad.push_back("manual");
        }
        // A control while a move is outstanding takes its answer first.
        {
            Scripted s(AF_MODE_AUTO);
            s.c->flags |= AFFW_FLAG_LENS_PENDING;
            s.c->expected_reply = CAM3A_CMD_HLLC_MOV2POS | CAM3A_MSG_REPLY_FLAG;
            // Queued ahead of the configuration's answer, which control() adds behind it. The
            // reset must read the move's answer first and leave the other for its own step.
            s.answer(CAM3A_CMD_HLLC_MOV2POS, 0, 432, 1, 2);
            if (s.control() != 0 || (s.c->flags & AFFW_FLAG_LENS_PENDING) || s.c->lens_position != 432)
                bad.push_back("outstanding answer");
            Cam3AThreadMsg left;
            // Both answers must have been used up. One left behind would be read by the next frame
            // as the reply to a different request.
            if (osal_mailbox_readtimed(&s.c->mbx_hllc_out, &left, 0) == 0) bad.push_back("an answer left");
        }
        // No answer at all: the wait ends after 2000 ms of board time.
        {
            Scripted s(AF_MODE_AUTO);
            s.c->flags |= AFFW_FLAG_LENS_PENDING;
            s.c->expected_reply = CAM3A_CMD_HLLC_MOVE | CAM3A_MSG_REPLY_FLAG;
            const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
            AffwControlInput ci{&s.config, &s.h3a};
            // Called directly, without the rest of the control, so that the time measured is this
            // one wait and not the wait for the configuration.
            affw_reset_context(s.c, &ci);
            const uint64_t waited = VKMM_OSAL_GetTimeInUnits(1000) - t0;
            // A few ticks of tolerance around 2000 ms. Giving up must also clear the flag and the
            // expected reply, or the next control would wait again.
            if (waited < 1990 || waited > 2020 || (s.c->flags & AFFW_FLAG_LENS_PENDING) || s.c->expected_reply)
                bad.push_back("bounded wait " + std::to_string(waited));
        }
        con = b.console();
    });
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad) << con;
    EXPECT_NE(con.find("AFFW Control: ERROR aborting lens"), std::string::npos);
    // The configuration steps of the controls above must not have met a foreign message in their
    // mailbox.
    EXPECT_EQ(con.find("AFFW HLLC: Unknown message received"), std::string::npos);
}

// The lens task's answer to the move outstanding at a control comes while
// the control waits, or only after its wait ran out; the configuration's
// answer follows. The control takes the answer in the first case and gives
// it up in the second, and either way leaves no answer behind that the next
// search would take for its own.
struct LateLens {
    // Shared between the test and the task that plays the lens. It lives on the test's stack, so
    // the task has to be deleted before the object goes out of scope.
    Scripted* s;
    uint32_t delayTicks;
    uint64_t answeredAt = 0;  // ms of board time
    bool done = false;
};

void late_lens_task(uintptr_t arg, uintptr_t) {
    auto* l = reinterpret_cast<LateLens*>(arg);
    Thalos_TaskSleep(l->delayTicks);
    // Taken just before the answer is sent, so the control cannot appear to have received it
    // earlier.
    l->answeredAt = VKMM_OSAL_GetTimeInUnits(1000);
    l->s->answer(CAM3A_CMD_HLLC_MOV2POS, 0, 432, 1, 2);
    Cam3AThreadMsg m;
    // Reads on until the configuration request arrives and skips other messages. The 500 ms limit
    // lets the task end if the request does not come.
    while (osal_mailbox_readtimed(&l->s->lensIn, &m, 500) == 0)
        if (m.cmd == CAM3A_CMD_HLLC_CFG) {
            l->s->answer(CAM3A_CMD_HLLC_CFG, 0);
            break;
        }
    l->done = true;
}

TEST(AffwControl, AnAnswerThatComesWhileTheControlWaitsOrAfter) {
    std::vector<std::string> bad;
    std::string con;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        struct Case {
            // The control's own wait lasts 2000 ms, so 300 ms falls inside it and 2500 ms after
            // it.
            uint32_t delayMs;
            bool taken;  // the control takes the answer
        } cases[] = {{300, true}, {2500, false}};
        for (const Case& k : cases) {
            const std::string what = "answer after " + std::to_string(k.delayMs) + " ms: ";
            const size_t from = b.console().size();
            Scripted s(AF_MODE_AUTO);
            s.c->affw_tuning.skip_count = 0;
            // Must differ from the 432 of the late answer; the lens position is what shows whether
            // the answer was taken.
            s.c->lens_position = 100;
            s.c->flags |= AFFW_FLAG_LENS_PENDING;
            s.c->expected_reply = CAM3A_CMD_HLLC_MOV2POS | CAM3A_MSG_REPLY_FLAG;
            // A tick is 10 ms, so 300 ms become 30 ticks.
            LateLens l{&s, k.delayMs / 10};
            Thalos_TaskParams tp;
            Thalos_TaskParamsInit(&tp);
            tp.priority = 3;
            tp.stackSize = 16384;
            tp.arg0 = uintptr_t(&l);
            Thalos_TaskHandle task = Thalos_TaskCreate(late_lens_task, &tp);
            if (!task) {
                bad.push_back(what + "no task");
                continue;
            }
            const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
            AffwControlInput ci{&s.config, &s.h3a};
            // Calls the plug-in directly rather than s.control(), which would queue the
            // configuration's answer in advance and empty the mailbox the lens task reads.
            const int32_t rc = auto_focus_control(s.c, &ci);
            const uint64_t t1 = VKMM_OSAL_GetTimeInUnits(1000);
            // Gives the task up to 400 ticks, about 4 s, to finish. The loop ends early in the
            // normal case, and a task that hangs is reported through `done`.
            for (int i = 0; i < 400 && !l.done; ++i) Thalos_TaskSleep(1);
            // Taken: the control returns as the answer comes. Given up: the
            // control's own wait ends at 2 s and the configuration's ends
            // with the configuration's answer, which follows the late one.
            const bool inTime = k.taken ? t1 >= l.answeredAt && t1 - l.answeredAt <= 10
                                        : t1 - t0 >= 1990 && t1 >= l.answeredAt && t1 - l.answeredAt <= 10;
            if (rc != 0 || !l.done || !inTime)
                bad.push_back(what + "control " + std::to_string(rc) + " from " + std::to_string(t0) + " to " +
                              std::to_string(t1) + " ms, answer at " + std::to_string(l.answeredAt));
            if ((s.c->lens_position == 432) != k.taken) bad.push_back(what + "lens at " + std::to_string(s.c->lens_position));
            if ((s.c->flags & AFFW_FLAG_LENS_PENDING) || s.c->expected_reply || s.c->state != AFFW_STATE_INITIALIZED)
                bad.push_back(what + "still waiting");
            Cam3AThreadMsg left;
            if (osal_mailbox_readtimed(&s.c->mbx_hllc_out, &left, 0) == 0)
                bad.push_back(what + "an answer left: " + std::to_string(left.cmd & 0x7FFFFFFFu));
            const std::string c1 = b.console().substr(from);
            // The abort trace has to appear exactly when the answer was given up. Trace and
            // `taken` being equal is therefore the failure.
            if (k.taken == (c1.find("AFFW Control: ERROR aborting lens") != std::string::npos))
                bad.push_back(what + "abort trace");
            if (c1.find("Unknown message received") != std::string::npos ||
                c1.find("Can not receive message from HLLC") != std::string::npos)
                bad.push_back(what + "the configuration went unanswered");
            // The search that follows gets its own answers.
            AffwResult out{};
            s.frame(1, 0, &out);
            auto req = s.requests();
            if (req.size() != 1) {
                bad.push_back(what + std::to_string(req.size()) + " first requests");
            } else {
                int32_t target = 0;
                memcpy(&target, req[0].payload, 4);
                // The new move is answered with its own target, so a lens position of 432 after
                // the next frame could only come from the old answer.
                s.answer(req[0].cmd, 0, target, 10, 20);
            }
            if (s.frame(2, 0, &out) != 0 || s.c->state == AFFW_STATE_FAIL || s.c->lens_position == 432)
                bad.push_back(what + "the next search took a stale answer");
            // `done` is the last thing the task sets; the extra tick lets its function return
            // before the task is deleted.
            Thalos_TaskSleep(1);
            Thalos_TaskDelete(&task);
        }
        con = b.console();
    });
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad) << con;
}

TEST(AffwReport, DistanceLimitsAndFocusWindow) {
    std::vector<std::string> bad;
    fwtest::Board b;
    b.run([&] {
        Scripted s(AF_MODE_AUTO);
        AffwResult out{};
        s.c->input.winStartX = 25, s.c->input.winStartY = 25, s.c->input.winWidth = 204, s.c->input.winHeight = 204;
        s.c->input.h3aCountX = 15, s.c->input.h3aCountY = 15;
        struct Case {
            // At position 300 the lens is 250 steps past infinity: 250 x 400 / 1023 = 97 um of
            // travel, and 4600 x 4697 / 1000 / 97 = 222 mm. The limits fit 222 x 2000 / 2222 = 199
            // and 222 x 2000 / 1778 = 249. At infinity or below there is no travel to divide by
            // and the distance is -1.
            int32_t pos;
            int32_t d;
            uint32_t nearL;
            int32_t farL;
        } cases[] = {{300, 222, 199, 249}, {50, -1, 2000, 0}, {0, -1, 2000, 0}};
        for (const Case& k : cases) {
            s.c->lens_position = k.pos;
            affw_output_fill(s.c, &out);
            if (out.distance != k.d || out.nearLimit != k.nearL || out.farLimit != k.farL || out.lensPosition != k.pos)
                bad.push_back("position " + std::to_string(k.pos) + ": " + std::to_string(out.distance) + " " +
                              std::to_string(out.nearLimit) + " " + std::to_string(out.farLimit));
        }
        // A distance of 2000 mm: far limit 0 (the far-limit divisor is 0
        // there). No position of the built-in lens is exactly 2000 mm away,
        // so a focal length of 1414 um puts position 53 there: the image
        // distance 1414 + 3 x 400 / 1023 = 1415, 1414 x 1415 / 1000 = 2000.
        {
            // Saved and put back, so that the cases after this block see the built-in lens again.
            const auto focal = s.c->affw_tuning.focal_length;
            s.c->affw_tuning.focal_length = 1414;
            s.c->lens_position = 53;
            affw_output_fill(s.c, &out);
            if (out.distance != 2000 || out.farLimit != 0 || out.nearLimit != 2000u * 10000u / 20000u)
                bad.push_back("at 2000 mm: " + std::to_string(out.distance) + " " + std::to_string(out.nearLimit) +
                              " " + std::to_string(out.farLimit));
            s.c->affw_tuning.focal_length = focal;
        }
        // Windows: the empty list with all nine weights, the centre only,
        // and a selected list.
        s.c->af_output->paxel_list[0] = -1;
        s.c->af_config.zone_weights = 0x15FD5;
        affw_output_fill(s.c, &out);
        if (out.top != 25 || out.left != 25 || out.width != 204 || out.height != 204) bad.push_back("whole area");
        // Two bits for each of the nine zones, so bits 8 and 9 belong to the fifth one, the
        // centre. A third of 204 is 68, which puts the window at 25 + 68 = 93.
        s.c->af_config.zone_weights = 3u << 8;
        affw_output_fill(s.c, &out);
        if (out.top != 25 + 68 || out.left != 25 + 68 || out.width != 68 || out.height != 68)
            bad.push_back("centre third " + std::to_string(out.top) + " " + std::to_string(out.width));
        // Paxels 16, 17, 18 and 31, 32, 33: rows 1-2, columns 1-3.
        const int16_t list[] = {16, 17, 18, 31, 32, 33, -1};
        memcpy(s.c->af_output->paxel_list, list, sizeof list);
        affw_output_fill(s.c, &out);
        // A paxel is 205 / 15 = 13 units wide and high. The corner is 25 + 205 x 13 / 255 = 35 in
        // both directions, and the window is 3 x 13 = 39 wide and 2 x 13 = 26 high.
        const int32_t pw = (255 - 50) / 15, ph = (255 - 50) / 15;
        if (out.top != 25 + 1 * (255 - 50) * ph / 255 || out.left != 25 + 1 * (255 - 50) * pw / 255 ||
            out.width != 3 * pw || out.height != 2 * ph)
            bad.push_back("selected list " + std::to_string(out.top) + " " + std::to_string(out.left) + " " +
                          std::to_string(out.width) + " " + std::to_string(out.height));
    });
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
}

// The module image of camera 43: big-endian values at their offsets.
std::vector<uint8_t> image43(uint16_t boundary, uint16_t infinity, uint16_t forward = 0, uint16_t backward = 0) {
    // The fill is not zero, so a value read from a wrong offset does not pass for an empty field.
    std::vector<uint8_t> d(64, 0xA5);
    auto put = [&](size_t at, uint16_t v) { d[at] = uint8_t(v >> 8), d[at + 1] = uint8_t(v); };
    put(16, 0x400), put(18, 0x400), put(20, 0x400), put(26, backward), put(28, forward), put(32, boundary),
        put(34, infinity);
    return d;
}

TEST(AffwCalibration, EepromLensValuesIntoTheTuning) {
    std::vector<std::string> bad;
    std::string con;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        // Read before the first fixture and compared after the last one is gone, so tables the
        // calibration allocates for itself are covered as well.
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        {
            Scripted s(AF_MODE_AUTO);
            // Continuous-AF records to correct.
            AffwModeRange cafRanges[2] = {};
            uint32_t inf = 0, mac = 0;
            s.c->caf_tuning.mode_ranges = cafRanges, s.c->caf_tuning.mode_ranges_count = 2;
            s.c->caf_tuning.infinity = &inf, s.c->caf_tuning.infinity_count = 1;
            s.c->caf_tuning.macro = &mac, s.c->caf_tuning.macro_count = 1;
            const AffwModeRange hyper = s.c->af_tuning.mode_ranges[4];
            auto img = image43(15, 5, 3, 6);
            EepromServer* e = eeprom_create(43, img.data(), uint32_t(img.size()));
            // Keeps the address of the built-in table. The calibration must switch to a table of
            // its own, because the built-in one serves each new context.
            const int32_t* builtin = s.c->af_tuning.positions;
            const int32_t builtin0 = builtin[1];
            if (affw_eeprom_apply(s.c, e) != 0) bad.push_back("apply");
            const AffwAfTuning& a = s.c->af_tuning;
            if (a.lens_min != 0 || a.lens_max != 290 || a.infinity != 27 || a.macro != 184) bad.push_back("lens range");
            // The 26 positions are spread evenly from 27 to 184: number 13 is 27 + 157 x 13 / 25 =
            // 108, rounded down.
            if (a.positions_count != 26 || a.positions[0] != 27 || a.positions[13] != 108 || a.positions[25] != 184)
                bad.push_back("positions " + std::to_string(a.positions[13]) + " " + std::to_string(a.positions[25]));
            if (builtin[1] != builtin0) bad.push_back("the built-in table was written");
            if (a.mode_ranges[0].far_margin != 44 || a.mode_ranges[0].near_margin != 166 ||
                a.mode_ranges[1].far_margin != 166 || a.mode_ranges[1].near_margin != 172)
                bad.push_back("margins");
            if (memcmp(&a.mode_ranges[4], &hyper, sizeof hyper) != 0) bad.push_back("hyperfocal changed");
            if (cafRanges[0].near_percent != 223 || cafRanges[0].near_margin != 82 || cafRanges[1].near_percent != 223 ||
                inf != 27 || mac != 184)
                bad.push_back("continuous records");
            // Forward and backward pulses into the lens-control ratio; a
            // zero pulse time keeps the tuned travel time.
            if (s.c->hllc_tuning.back_ratio_den != int32_t(56826 / (15 * 3)) ||
                s.c->hllc_tuning.back_ratio_num != int32_t(56826 / (15 * 6)) || s.c->hllc_tuning.step_time_us != 320)
                bad.push_back("piezo values");
            eeprom_destroy(e);
            s.c->caf_tuning = AffwCafTuning{};
        }
        // A table of 4 from 100 to 300: 100, 166, 233, 300.
        {
            Scripted s(AF_MODE_AUTO);
            int32_t table[4] = {};
            s.c->af_tuning.positions = table, s.c->af_tuning.positions_count = 4;
            // Marks the list as belonging to the record, so the new positions go into `table`
            // itself instead of a fresh copy. The mark and the pointer are removed below so that
            // the clean-up does not treat the local array as allocated memory.
            s.c->af_tuning_read = 1;  // the record's own list
            s.c->af_tuning.mode_ranges_count = 0;
            EepromServer srv{};
            srv.tag = 0xEE;
            // Built by hand and not read from an image, which allows limits that no image has to
            // produce.
            srv.data.position = EepromPosition{100, 300, 90, 110, 290, 310, 0, 0, 0, 0, 0, 0, 0, 0};
            if (affw_eeprom_apply(s.c, &srv) != 0 || table[0] != 100 || table[1] != 166 || table[2] != 233 ||
                table[3] != 300)
                bad.push_back("table of 4");
            s.c->af_tuning_read = 0;
            s.c->af_tuning.positions = nullptr, s.c->af_tuning.positions_count = 0;
        }
        // Refused records and the switch: nothing changes.
        struct Refused {
            const char* what;
            // The expected result separates two cases: records that contradict themselves give 1,
            // while a calibration switched off in the tuning is no error and gives 0.
            EepromPosition p;
            uint8_t enable;
            int32_t result;
        } refused[] = {
            {"typical infinity equals macro", {100, 100, 90, 95, 200, 310, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1},
            {"infinity maximum above macro minimum", {100, 300, 90, 250, 200, 310, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1},
            {"switched off", {100, 300, 90, 110, 290, 310, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        };
        for (const Refused& k : refused) {
            Scripted s(AF_MODE_AUTO);
            s.c->affw_tuning.calibration_enable = k.enable;
            EepromServer srv{};
            srv.tag = 0xEE;
            srv.data.position = k.p;
            // The byte comparison also covers the list pointers, so a refused record may not even
            // swap a table for an equal copy.
            AffwAfTuning before = s.c->af_tuning;
            dcc_hllc hb = s.c->hllc_tuning;
            if (affw_eeprom_apply(s.c, &srv) != k.result || memcmp(&before, &s.c->af_tuning, sizeof before) != 0 ||
                memcmp(&hb, &s.c->hllc_tuning, sizeof hb) != 0)
                bad.push_back(k.what);
        }
        {
            Scripted s(AF_MODE_AUTO);
            if (affw_eeprom_apply(s.c, nullptr) != 1) bad.push_back("unreadable server");
        }
        // The board's default module image (sim/soc/camera/data/imx060.txt:
        // boundary 53, infinity 9, steps 10): range 0 to 1023, infinity 49,
        // macro 649, and the scene's default sharpest position 512 inside
        // the auto mode's search.
        {
            Scripted s(AF_MODE_AUTO);
            // Equal forward and backward pulses, so both parts of the lens-control ratio must come
            // out the same.
            auto img = image43(53, 9, 10, 10);
            EepromServer* e = eeprom_create(43, img.data(), uint32_t(img.size()));
            if (affw_eeprom_apply(s.c, e) != 0) bad.push_back("default image");
            const AffwAfTuning& a = s.c->af_tuning;
            if (a.lens_min != 0 || a.lens_max != 1023 || a.infinity != 49 || a.macro != 649 ||
                s.c->hllc_tuning.back_ratio_den != s.c->hllc_tuning.back_ratio_num)
                bad.push_back("default image values " + std::to_string(a.lens_max) + " " + std::to_string(a.infinity) +
                              " " + std::to_string(a.macro));
            // The search takes its range from the tuning, so it has to be configured again after
            // the calibration before start and end are looked at.
            affw_af_config_fill(s.c, &s.config);
            af_search_configure(s.c->af_library, &s.c->af_config);
            const AfSearchState& st = s.c->af_library->s;
            if (!(st.start < 512 && 512 < st.end))
                bad.push_back("search range " + std::to_string(st.start) + " to " + std::to_string(st.end));
            eeprom_destroy(e);
        }
        if (VKMM_OSAL_GetMemCounter() != blocks) bad.push_back("heap");
        con = b.console();
    });
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad) << con;
    // One for each of the two refused records; the switched-off case and the missing server have
    // lines of their own.
    EXPECT_EQ(count_of(con, "AFFW : Invalid EEPROM data."), 2u);
    EXPECT_NE(con.find("AFFW : Calibration data switched off from DCC."), std::string::npos);
    EXPECT_NE(con.find("AFFW : Error reading lens EEPROM"), std::string::npos);
}

TEST(AffwProfiling, TraceLogWrapsBinaryDumpAndTruncation) {
    std::vector<std::string> bad;
    std::string con;
    std::vector<uint64_t> stamps;
    fwtest::Board b;
    b.run([&] {
        Scripted s(AF_MODE_AUTO);
        s.c->affw_tuning.profiling_enable = 1;
        affw_create_trace_log(s.c);
        // Fills the log exactly: the last sample goes into slot 999 and the index returns to 0.
        for (uint32_t i = 0; i < AFFW_TRACE_LOG_SAMPLES; ++i) {
            s.c->frame_number = i;
            affw_put_trace_sample(s.c, AFFW_PROF_AF_PROCESS);
        }
        if (s.c->trace_index != 0 || s.c->trace_log[999].value != 999) bad.push_back("full log");
        s.c->frame_number = 5000;
        affw_put_trace_sample(s.c, AFFW_PROF_AF_PROCESS);
        // The next sample replaces slot 0 alone; slot 1 still holds frame 1 of the first round.
        if (s.c->trace_index != 1 || s.c->trace_log[0].value != 5000 || s.c->trace_log[1].value != 1)
            bad.push_back("slot 0 overwritten");
        trace_on();
        // One 40-byte chunk: the name line, 32 bytes, 8 bytes, the end line.
        AffwDebugFile* f = affw_debug_open("dump.bin", "wb");
        uint8_t bytes[40];
        for (int i = 0; i < 40; ++i) bytes[i] = uint8_t(i * 7);
        affw_debug_append(f, "\n");  // the byte after the name line
        // Forty bytes make one full row of 32 and a rest of 8, so both row lengths are printed.
        // The empty chunk after it must not add a line.
        affw_debug_append_chunk(f, bytes, 40);
        affw_debug_append_chunk(f, nullptr, 0);
        const size_t from = b.console().size();
        // Closing the file is what prints it, so the time is taken around this call.
        const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
        affw_debug_close(f);
        const uint64_t took = VKMM_OSAL_GetTimeInUnits(1000) - t0;
        con = b.console().substr(from);
        // Four pauses of 50 ms; the millisecond clock follows the 32768 Hz
        // counter, so 200 ms may read as 199.
        if (took < 4 * 50 - 1 || took > 4 * 50 + 40) bad.push_back("pauses " + std::to_string(took));
        // A text file that would overflow drops the append and ends with
        // one truncated line.
        AffwDebugFile* t = affw_debug_open("fv_output.txt", "a");
        // The name line, these characters and the line feed leave fewer than 100 bytes free, and
        // the next append needs more than that.
        std::string big(AFFW_DEBUG_FILE_SIZE - 100, 'x');
        affw_debug_append(t, big.c_str());
        affw_debug_append(t, "\n");
        const uint32_t len = t->length;
        affw_debug_append(t, "1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890\n");
        // An append that does not fit is dropped whole: the length stays as it was and the file is
        // marked as truncated.
        if (t->length != len || !t->truncated) bad.push_back("overflowing append");
        // Cuts the content back to the 13 characters of the name and a line feed, which saves
        // printing a full file. The mark stays set, so closing still adds its one line.
        t->length = 14;  // print only the name line
        t->data[13] = '\n';
        const size_t at = b.console().size();
        affw_debug_close(t);
        const std::string tcon = b.console().substr(at);
        if (count_of(tcon, "[truncated]") != 1) bad.push_back("truncated line");
    });
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad) << con;
    std::string row32;
    for (int i = 0; i < 32; ++i) {
        char h[8];
        // Rows print two hex digits and a space per byte. The product wraps at 256: byte 37 is 259
        // - 256 = 03.
        snprintf(h, sizeof h, "%02X ", unsigned(uint8_t(i * 7)));
        row32 += h;
    }
    std::string row8;
    for (int i = 32; i < 40; ++i) {
        char h[8];
        snprintf(h, sizeof h, "%02X ", unsigned(uint8_t(i * 7)));
        row8 += h;
    }
    const size_t name = con.find(":dump.bin - binary\r\n"), r32 = con.find(":" + row32 + "\r\n"),
                 r8 = con.find(":" + row8 + "\r\n"), end = con.find(":dump.bin-\r\n");
    // Position by position this also checks the order: name, long row, short row, end line.
    EXPECT_TRUE(name != std::string::npos && r32 > name && r8 > r32 && end > r8 && end != std::string::npos) << con;
    EXPECT_EQ(count_of(con, "[MNU="), 4u) << con;
}

// ---- the loop: the plug-in through its table, the real lens task ------------------------------

// The lens the camera component moves: each chunk of steps of the lens task
// travels at the tuned step time (320 us a step) from the call on; the park
// end at 0 and the far end at 1023 stop it. Times in the firmware's
// microsecond clock.
struct LensModel {
    // One movement from position `from` to `to` between two times of the microsecond clock.
    struct Travel {
        uint32_t from_t, to_t;
        int32_t from, to;
    };
    int32_t pos = 0;
    // In order of start time. at() depends on this: it stops at the first travel that begins after
    // the time asked for, and a later travel overrides an earlier one.
    std::vector<Travel> hist;
    double at(uint32_t t) const {
        double p = 0;
        for (const Travel& h : hist) {
            // The signed difference keeps the comparison right when the 32-bit microsecond clock
            // wraps, which happens after about 71 minutes.
            if (int32_t(h.from_t - t) > 0) break;
            // After its end, or when it took no time, a travel counts as arrived; the second test
            // also avoids a division by zero. In between the position is interpolated: halfway
            // through a travel from 0 to 100 it is 50.
            if (int32_t(t - h.to_t) >= 0 || h.to_t == h.from_t) p = h.to;
            else p = h.from + double(h.to - h.from) * double(t - h.from_t) / double(h.to_t - h.from_t);
        }
        return p;
    }
    bool moved_in(uint32_t a, uint32_t b) const {
        for (const Travel& h : hist)
            if (h.from != h.to && int32_t(h.to_t - a) >= 0 && int32_t(h.from_t - b) <= 0) return true;
        return false;
    }
} g_lens;

MSP_ERROR_TYPE lens_camera_control(MSP_HANDLE, uint32_t, void* param) {
    const auto* req = static_cast<const CAMERA_CONTROL_REQUEST*>(param);
    int32_t step = 0;
    memcpy(&step, req->param, 4);
    const int32_t from = g_lens.pos;
    // The request is a relative step, and the end stops limit the result: 30 steps down from 10
    // stop at 0.
    g_lens.pos = std::max(0, std::min(1023, g_lens.pos + step));
    uint32_t now = 0;
    osal_time_get_us(&now);
    // The travel time follows the steps requested, even if the stop cut them short: 10 steps take
    // 3200 us.
    g_lens.hist.push_back({now, now + uint32_t(std::abs(step)) * 320u, from, g_lens.pos});
    return MSP_ERROR_NONE;
}

struct LoopResult {
    std::vector<uint8_t> status;  // per frame
    // The starting values are all ones the tests reject, so a loop that returns early because
    // create failed cannot be mistaken for a good run.
    int32_t reportPos = -1, modelPos = -1, notePos = -1;
    uint32_t movedFrames = 0, movedButUsed = 0, skipped = 0, iterations = 0;
    bool pending = true, created = false, noteExact = false;
    int32_t finalTarget = -1;
};

// The maker note as the layout says, from the search's histories and the
// plug-in's counts.
std::vector<uint8_t> expected_note(const AffwContext* c) {
    // Reads the live context, so it must run before the plug-in is deleted. Bytes not written here
    // stay 0 and are compared too.
    std::vector<uint8_t> n(AFFW_MAKER_NOTE_SIZE, 0);
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&n[at], &v, 4); };
    const uint16_t version = 0x1000;
    memcpy(&n[4], &version, 2);
    n[6] = c->focus_mode;
    put32(8, uint32_t(c->af_output->target));
    n[12] = c->maker_note.iterations;
    n[13] = c->maker_note.total_frames;
    n[14] = c->maker_note.skipped_frames;
    // The paxel number is signed, and an empty list starts with -1, which becomes 0xFFFFFFFF in
    // the note.
    put32(16, uint32_t(int32_t(c->af_output->paxel_list[0])));
    n[20] = c->maker_note.af_status;
    for (size_t i = 0; i < 20; ++i) {
        // Twenty entries of 52 bytes from offset 36, so the second starts at 88. Each holds the
        // position and nine focus values, 40 bytes in all; the other 12 remain 0.
        put32(36 + 52 * i, uint32_t(c->af_library->positions[i]));
        for (size_t p = 0; p < 9; ++p) put32(36 + 52 * i + 4 + 4 * p, c->af_library->fv1[p][i]);
    }
    return n;
}

// Frames every 33.3 ms of board time, 20 ms exposure; the paxels of each
// frame from the generator at the lens position of the exposure.
LoopResult focus_loop(uint8_t mode, aftest::PaxelGenerator& g, int frames, uint8_t manual = 50,
                      const std::function<void(int, aftest::PaxelGenerator&)>& script = {}) {
    LoopResult res;
    // The lens model is a global, so each run starts with the lens at 0 and no travels from the
    // run before.
    g_lens = LensModel{};
    MSP_COMPONENT_TYPE cam{};
    cam.control = lens_camera_control;
    HalCameraDevice dev{&cam};
    HalManager* hal = hai_manager_create();
    hai_manager_config_camera(hal, "cam0", intptr_t(&dev));
    Cam3ASysServers servers{};
    strcpy(servers.cameraName, "loop");
    AffwConfig cfg = config_of(mode);
    cfg.full = {0, 0, 800, 525};
    cfg.active = {0, 0, 640, 480};
    // With this clock the frame takes 800 x 525 x 61 / 768 = 33,359 us, and the 480 active lines
    // take 800 x 480 x 61 / 768 = 30,500 us, the read-out time used in the loop.
    cfg.pixelClock = 768u << 14;  // 33.36 ms frames
    cfg.manualPosition = manual;
    AffwH3aConfig h3a{};
    AffwCreateInput in{hal, &servers, &cfg, &h3a};
    Cam3AFocusPlugin table{};
    table.entries = AFFW_PLUGIN_ENTRIES;
    if (table.entries.create(&table.handle, &in) != 0) {
        hai_manager_destroy(hal);
        return res;
    }
    res.created = true;
    AffwControlInput ci{&cfg, &h3a};
    auto* c = static_cast<AffwContext*>(table.handle);
    // The plain frame-timing check: a frame counts only when the lens had
    // stopped before the exposure of the statistics window began.
    c->affw_tuning.timing_check = 0;
    table.entries.control(table.handle, &ci);
    std::vector<uint8_t> stats(225 * 48);
    AffwResult out{};
    for (int f = 0; f < frames; ++f) {
        // Runs before the frame is exposed, so a change of scene at frame f already shows in the
        // statistics of f.
        if (script) script(f, g);
        Thalos_TaskSleep(f % 3 == 2 ? 4 : 3);  // 10 ms ticks: 33.3 ms a frame
        uint32_t T = 0;
        osal_time_get_us(&T);
        // T: the statistics window's last line is read out; its lines were
        // exposed from T - exposure - the window's read-out time on.
        const uint32_t exp = 20000;
        // 204 of 256 parts of the active read-out: 24,304 us.
        const uint32_t readout = 30500u * 204u / 256u;
        const bool moved = g_lens.moved_in(T - exp - readout, T);
        // The lens position in the middle of the exposure and the read-out, T - 10,000 - 12,152
        // us. Adding 0.5 rounds to the nearest position.
        auto px = g.frame(int32_t(g_lens.at(T - exp / 2 - readout / 2) + 0.5));
        for (size_t p = 0; p < px.size(); ++p) {
            // The first three words of each 48-byte paxel; the rest stays 0.
            uint32_t w[3] = {px[p].green_sum, px[p].fv_sum_1, px[p].fv_sum_2};
            memcpy(&stats[p * 48], w, 12);
        }
        AffwProcessInput pi;
        memset(&pi, 0, sizeof pi);
        pi.winCount = 225;
        pi.paxelArea = 100;
        pi.statistics = uint32_t(uintptr_t(stats.data()));
        pi.frameNumber = uint32_t(f);
        pi.exposureTime = exp;
        pi.analogGain = 256;
        pi.timeSeconds = T / 1000000u;
        pi.timeMicroseconds = T % 1000000u;
        pi.winStartX = pi.winStartY = 25;
        pi.winWidth = pi.winHeight = 204;
        pi.h3aCountX = pi.h3aCountY = 15;
        // Compared after the call: if the count has changed, the search has used this frame. For a
        // frame exposed while the lens moved that must not happen.
        const uint8_t it = c->maker_note.iterations;
        table.entries.process(table.handle, &pi, &out);
        if (moved) {
            ++res.movedFrames;
            if (c->maker_note.iterations != it) ++res.movedButUsed;
        }
        res.status.push_back(out.status);
    }
    // Everything taken from the context is copied out before the plug-in is deleted, because its
    // memory goes with it.
    res.reportPos = out.lensPosition;
    res.modelPos = g_lens.pos;
    res.notePos = c->maker_note.final_position;
    res.skipped = c->maker_note.skipped_frames;
    res.iterations = c->maker_note.iterations;
    res.pending = (c->flags & AFFW_FLAG_LENS_PENDING) != 0;
    res.finalTarget = c->af_output ? c->af_output->target : -1;
    std::vector<uint8_t> note(AFFW_MAKER_NOTE_SIZE);
    table.entries.mknote(table.handle, note.data(), uint32_t(note.size()));
    res.noteExact = note == expected_note(c);
    table.entries.del(table.handle);
    hai_manager_destroy(hal);
    return res;
}

// Index of the first frame with this status, or -1 if none had it.
int first_of(const std::vector<uint8_t>& s, uint8_t v) {
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == v) return int(i);
    return -1;
}

TEST(AffwLoop, TheRealLensTaskFocusesOnGeneratedCurves) {
    std::vector<std::string> bad;
    std::string con;
    fwtest::Board b;
    b.run([&] {
        // Read before the first loop and compared after the last, so each run has to give back all
        // its memory and mailboxes.
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        for (double peak : {300.0, 520.0}) {
            aftest::PaxelGenerator g(15, 15, peak, 120, 60000);
            g.noise = 0.005;
            LoopResult r = focus_loop(AF_MODE_AUTO, g, 120);
            const std::string what = "peak " + std::to_string(int(peak)) + ": ";
            const int done = first_of(r.status, AFFW_STATUS_SUCCESS);
            if (!r.created || done < 0) bad.push_back(what + "no status 2");
            // Report and lens model are checked separately: the plug-in must believe the right
            // position and the lens must really be there, each within 27 steps of the peak.
            if (std::abs(r.reportPos - int32_t(peak)) > 27 || std::abs(r.modelPos - int32_t(peak)) > 27)
                bad.push_back(what + "report " + std::to_string(r.reportPos) + " model " + std::to_string(r.modelPos));
            if (r.notePos != r.reportPos || !r.noteExact) bad.push_back(what + "maker note " + std::to_string(r.notePos));
            // At least one frame must have been exposed in motion, or the check that none was used
            // would prove nothing. Each of them has to appear among the skipped frames.
            if (r.movedButUsed != 0 || r.movedFrames == 0 || r.skipped < r.movedFrames)
                bad.push_back(what + "frames exposed while moving: " + std::to_string(r.movedFrames) + ", used " +
                              std::to_string(r.movedButUsed) + ", skipped " + std::to_string(r.skipped));
            if (r.pending) bad.push_back(what + "a lens request unanswered");
        }
        // Manual at 50 %: the lens at the manual position.
        {
            aftest::PaxelGenerator g(15, 15, 300, 120, 60000);
            LoopResult r = focus_loop(AF_MODE_MANUAL, g, 20);
            // Half way between infinity at 50 and macro at 850: 50 + 800 / 2 = 450.
            if (r.modelPos != 450 || r.reportPos != 450) bad.push_back("manual at " + std::to_string(r.modelPos));
            // The lens placed, no focus searched: the run ends with 4 and
            // never reports a focus found.
            if (r.status.empty() || r.status.back() != AFFW_STATUS_NO_SEARCH ||
                first_of(r.status, AFFW_STATUS_SUCCESS) >= 0)
                bad.push_back("manual status " +
                              ::testing::PrintToString(std::vector<int>(r.status.begin(), r.status.end())));
        }
        if (VKMM_OSAL_GetMemCounter() != blocks) bad.push_back("heap");
        if (osal_mailbox_registry_size() != 0) bad.push_back("mailboxes left");
        con = b.console();
    });
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad) << con.substr(con.size() > 4000 ? con.size() - 4000 : 0);
}

TEST(AffwLoop, ContinuousFocusFollowsTheSceneAndNeverFinishes) {
    std::vector<std::string> bad;
    fwtest::Board b;
    b.run([&] {
        aftest::PaxelGenerator g(15, 15, 300, 120, 60000);
        g.noise = 0.005;
        // Stays -1 if the loop does not get to frame 99, which then fails the first position
        // check.
        int32_t settled = -1;
        // At frame 100 the scene changes (brighter, sharpest at 560) and
        // stays so.
        LoopResult r = focus_loop(AF_MODE_CONTINUOUS, g, 190, 50, [&](int f, aftest::PaxelGenerator& gen) {
            // The last frame before the change of scene, so this is where the first focus came to
            // rest.
            if (f == 99) settled = int32_t(g_lens.pos);
            if (f == 100) {
                gen.green = 100000;
                for (double& p : gen.peak) p = 560;
            }
        });
        if (!r.created) bad.push_back("create");
        if (std::abs(settled - 300) > 27) bad.push_back("first focus at " + std::to_string(settled));
        if (std::abs(r.modelPos - 560) > 27 || std::abs(r.reportPos - 560) > 27)
            bad.push_back("followed to " + std::to_string(r.modelPos) + " (report " + std::to_string(r.reportPos) + ")");
        // Neither end status may appear in any frame, including those around the change of scene,
        // since a continuous search goes on looking.
        for (uint8_t st : r.status)
            if (st == AFFW_STATUS_SUCCESS || st == AFFW_STATUS_FAILED) {
                bad.push_back("a continuous search finished");
                break;
            }
        if (r.movedButUsed != 0) bad.push_back("frames exposed while moving used");
    });
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
}

}  // namespace

