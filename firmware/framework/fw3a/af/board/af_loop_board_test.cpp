// The auto-focus plug-in in a closed loop on the booted board: the host's
// link image, the SysM3 stand-in and mediacore with the test module of
// af_loop_module.cpp, whose task plays the 3A manager's part. The lens is
// the IMX060 module's LV8093 on socket 0, moved by the plug-in's lens task
// through the HAL and the camera firmware; the statistics are the ISP
// model's H3A AF engine's over the synthetic scene rendered with the lens
// where the LV8093 model had it during each line's exposure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "af_loop_control.h"
#include "af_search.h"
#include "board/board.h"
#include "board/board_cameras.h"
#include "board/board_test_util.h"
#include "cam3a_records.h"

using namespace afloop;

namespace {

volatile uint32_t* live() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

const sim::Lv8093Model* g_lens = nullptr;
sim::Board* g_board = nullptr;
double lens_at(uint64_t t_ns) { return g_lens ? g_lens->position_at(t_ns) : 0; }
uint64_t board_now() { return g_board ? g_board->clock().now_ns() : 0; }

struct Case {
    const char* name;
    uint8_t mode;
    uint8_t manual;       // percent
    bool eeprom;          // the module's EEPROM calibration applied
    uint32_t frames;
    uint32_t change;      // the frame from which the scene's sharpest position is sharpest1 (0: never)
    double sharpest0, sharpest1;
    bool mdeTiming;       // the MDE frame-timing check in place of the tuning's plain one
};

struct Frame {
    uint8_t status, iterations, skipped;
    uint64_t start_ns, end_ns;  // the statistics window's exposure
    int32_t position;           // the report's lens position
};

struct LoopRun {
    bool booted = false, halted = false;
    std::string consoles;
    uint32_t w[kRegionWords] = {};
    std::vector<Frame> frames;
    std::vector<sim::LensTravel> travels;
    double rest = -1;  // where the LV8093 came to rest
    int32_t word(uint32_t i) const { return int32_t(w[i]); }
};

LoopRun run_case(const Case& k) {
    LoopRun r;
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    std::memset(const_cast<uint32_t*>(live()), 0, 4 * kRegionWords);
    live()[kMode] = k.mode;
    live()[kManual] = k.manual;
    live()[kEeprom] = k.eeprom ? 1 : 0;
    live()[kFrames] = k.frames;
    live()[kChangeFrame] = k.change;
    live()[kSharpest0] = uint32_t(std::lround(k.sharpest0));
    live()[kSharpest1] = uint32_t(std::lround(k.sharpest1));
    live()[kMdeTiming] = k.mdeTiming || getenv("AF_LOOP_MDE") ? 1 : 0;
    live()[kTrace] = getenv("AF_LOOP_TRACE") ? 1 : 0;
    board.set_option("appm3.modules", AF_LOOP_MODULE);
    board.set_option("camera.socket0", "imx060");
    sim::CameraModules& cams = sim::board_cameras(board);
    g_board = &board;
    g_lens = cams.lv8093();
    LensFunction lens = lens_at;
    ClockFunction clock = board_now;
    live()[kLensFunction] = uint32_t(reinterpret_cast<uintptr_t>(lens));
    live()[kClockFunction] = uint32_t(reinterpret_cast<uintptr_t>(clock));
    r.booted = sim::test::boot_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}) &&
               sim::test::wait_attached(HOST_LINK_IMAGE) == 0 &&
               sim::test::run_for(board, [] { return live()[kDone] == 1; });
    for (uint32_t i = 0; i < kRegionWords; ++i) r.w[i] = live()[i];
    r.consoles = sim::test::consoles(board);
    r.halted = sim::test::any_halted(board);
    if (g_lens) {
        r.travels = g_lens->travels();
        r.rest = g_lens->exact_position();
    }
    board.stop_images();
    g_lens = nullptr;
    g_board = nullptr;
    for (uint32_t f = 0; f < k.frames && f < kMaxFrames; ++f) {
        const uint32_t* p = r.w + kFrameBase + kFrameWords * f;
        r.frames.push_back({uint8_t(p[kFrameStatus]), uint8_t(p[kFrameStatus] >> 8), uint8_t(p[kFrameStatus] >> 16),
                            uint64_t(p[kWindowStart]) * 1000, uint64_t(p[kWindowEnd]) * 1000, int32_t(p[kFramePosition])});
    }
    return r;
}

// Whether the lens moved while the frame's statistics window was exposed.
bool moved_during(const LoopRun& r, const Frame& f) {
    for (const sim::LensTravel& t : r.travels)
        if (t.from != t.to && t.end_ns >= f.start_ns && t.start_ns <= f.end_ns) return true;
    return false;
}

// The lens at the end of frame `f`'s exposure (the LV8093's travels).
double lens_after(const LoopRun& r, uint64_t t_ns) {
    double p = 0;
    for (const sim::LensTravel& t : r.travels) {
        if (t.start_ns > t_ns) break;
        p = t.end_ns <= t_ns || t.end_ns == t.start_ns
                ? t.to
                : t.from + (t.to - t.from) * double(t_ns - t.start_ns) / double(t.end_ns - t.start_ns);
    }
    return p;
}

int first_of(const LoopRun& r, uint8_t status) {
    for (size_t i = 0; i < r.frames.size(); ++i)
        if (r.frames[i].status == status) return int(i);
    return -1;
}

// What every run must show: the board up, the camera, the servers, the ISP
// and the plug-in made; every ISP frame's statistics delivered; the maker
// note's version and final position those of the report; no lens request
// left unanswered; and after the delete the lens task gone with both
// mailboxes and every block of the heap.
void common_checks(const Case& k, const LoopRun& r) {
    ASSERT_TRUE(r.booted) << r.consoles;
    EXPECT_FALSE(r.halted) << r.consoles;
    ASSERT_EQ(r.word(kCamera), 0) << "the camera firmware opened";
    EXPECT_EQ(r.word(kServers), 0) << "the EEPROM and tuning servers";
    ASSERT_EQ(r.word(kIsp), 0) << "the ISP driver's set-up";
    ASSERT_EQ(r.word(kConnect), 0);
    ASSERT_EQ(r.word(kCreate), 0) << r.consoles;
    // The generated tuning of module 43 asks for the plain frame-timing check.
    EXPECT_EQ(r.word(kTuningTiming), 0);
    EXPECT_EQ(r.word(kControlEntry), 0);
    EXPECT_EQ(r.w[kIspFrames], k.frames) << "every frame's statistics from the ISP";
    EXPECT_EQ(r.w[kMailboxesRunning], 2u) << "the lens task's two mailboxes";
    EXPECT_EQ(r.w[kNoteVersion], 0x1000u);
    if (k.mode != AF_MODE_CONTINUOUS) {
        EXPECT_EQ(r.word(kNotePosition), r.word(kReportPosition)) << "the maker note's final position is the report's";
    }
    EXPECT_EQ(r.w[kPending], 0u) << "every lens request answered";
    EXPECT_EQ(r.w[kLensTaskAlive], 1u) << "the lens task ran until the delete";
    EXPECT_EQ(r.word(kDelete), 0);
    EXPECT_EQ(r.word(kDisconnect), 0);
    EXPECT_EQ(r.w[kMailboxesAfter], 0u) << "the delete freed both mailboxes";
    EXPECT_EQ(r.word(kHeapBalance), 0) << "the heap at its starting balance";
    EXPECT_EQ(r.consoles.find("Can not destroy HLLC"), std::string::npos) << "the lens task ended";
    EXPECT_EQ(r.consoles.find("still running after"), std::string::npos);
    EXPECT_GE(r.w[kGridAcross] * r.w[kGridDown], 9u) << "the ISP's AF grid";
    // With the plain check a frame exposed while the lens moved is never
    // used by the search; the MDE check uses such frames at the position
    // averaged over their exposure.
    const bool mde = k.mdeTiming || getenv("AF_LOOP_MDE");
    uint32_t moved = 0, movedUsed = 0;
    for (size_t f = 0; f < r.frames.size(); ++f) {
        const uint8_t before = f ? r.frames[f - 1].iterations : 0;
        if (!moved_during(r, r.frames[f])) continue;
        ++moved;
        if (r.frames[f].iterations != before) ++movedUsed;
    }
    if (mde) EXPECT_GT(movedUsed, 0u) << moved << " frames exposed while the lens moved";
    else EXPECT_EQ(movedUsed, 0u) << moved << " frames exposed while the lens moved";
    printf("%s: grid %u x %u (lines %u to %u), lens tuning %d to %d, infinity %d, macro %d, fine step %d; "
           "%zu lens moves, %u frames exposed while moving, skipped %u of %u\n",
           k.name, r.w[kGridAcross], r.w[kGridDown], r.w[kGridTop], r.w[kGridBottom], r.word(kLensMin),
           r.word(kLensMax), r.word(kInfinity), r.word(kMacro), r.word(kFineStep), r.travels.size(), moved,
           r.w[kSkipped], r.w[kTotal]);
    if (k.mode == AF_MODE_AUTO || k.mode == AF_MODE_CONTINUOUS) {
        EXPECT_GT(moved, 0u);
        if (!mde) { EXPECT_GE(r.w[kSkipped], moved) << "each frame exposed while moving is skipped and counted"; }
    }
}

void check_cases(const Case* cases, size_t n) {
    for (const Case& k : std::vector<Case>(cases, cases + n)) {
        SCOPED_TRACE(k.name);
        const LoopRun r = run_case(k);
        if (getenv("AF_LOOP_TRACE")) printf("%s\n", r.consoles.c_str());
        if (getenv("AF_LOOP_FRAMES")) {
            for (const sim::LensTravel& t : r.travels)
                printf("TRAVEL %llu %llu %.1f %.1f\n", (unsigned long long)(t.start_ns / 1000),
                       (unsigned long long)(t.end_ns / 1000), t.from, t.to);
            for (size_t f = 0; f < r.frames.size(); ++f) {
                const Frame& x = r.frames[f];
                printf("FRAME %zu %llu %llu st %u it %u sk %u pos %d moved %d\n", f,
                       (unsigned long long)(x.start_ns / 1000), (unsigned long long)(x.end_ns / 1000), x.status,
                       x.iterations, x.skipped, x.position, moved_during(r, x) ? 1 : 0);
            }
        }
        common_checks(k, r);
        if (::testing::Test::HasFatalFailure()) return;
        const int32_t fine = r.word(kFineStep);
        const int32_t report = r.word(kReportPosition);
        if (k.mode == AF_MODE_AUTO) {
            const int done = first_of(r, AFFW_STATUS_SUCCESS);
            printf("%s: status 2 at frame %d, report %d, lens %.1f, sharpest %.0f\n", k.name, done, report, r.rest,
                   k.sharpest0);
            EXPECT_GE(done, 0) << "AF reaches status 2";
            EXPECT_LT(done, 120);
            EXPECT_EQ(r.w[kReportStatus], uint32_t(AFFW_STATUS_SUCCESS));
            EXPECT_LE(std::abs(report - int32_t(k.sharpest0)), fine) << "the report within one fine step";
            EXPECT_LE(std::fabs(r.rest - k.sharpest0), fine) << "the lens within one fine step";
        } else if (k.mode == AF_MODE_MANUAL) {
            // The lens placed at 50 % of the plug-in's lens range from
            // infinity to macro; no focus searched.
            const int32_t want =
                r.word(kInfinity) + int32_t(k.manual) * (r.word(kMacro) - r.word(kInfinity)) / 100;
            printf("%s: report %d, lens %.1f, manual position %d, status %u\n", k.name, report, r.rest, want,
                   r.w[kReportStatus]);
            EXPECT_EQ(r.w[kReportStatus], uint32_t(AFFW_STATUS_NO_SEARCH));
            EXPECT_EQ(first_of(r, AFFW_STATUS_SUCCESS), -1);
            EXPECT_EQ(report, want);
            EXPECT_NEAR(r.rest, want, 0.5);
        } else {
            // Never finishes; after the scene's sharpest position moves the
            // search runs again and follows it.
            EXPECT_EQ(first_of(r, AFFW_STATUS_SUCCESS), -1);
            EXPECT_EQ(first_of(r, AFFW_STATUS_FAILED), -1);
            const double settled = lens_after(r, r.frames[k.change - 1].end_ns);
            printf("%s: lens %.1f before the change (sharpest %.0f), %.1f at the end (sharpest %.0f), report %d\n",
                   k.name, settled, k.sharpest0, r.rest, k.sharpest1, report);
            EXPECT_LE(std::fabs(settled - k.sharpest0), fine) << "the first focus";
            EXPECT_LE(std::fabs(r.rest - k.sharpest1), fine) << "followed the scene";
            EXPECT_LE(std::abs(report - int32_t(k.sharpest1)), fine);
        }
    }
}

// Automatic focus with the module's tuning alone and with its EEPROM
// calibration, and the manual position at 50 % (the lens task first parks
// the lens, then moves it there: about 0.7 s). The frame's time stamp is the
// read-out of the statistics window's last line, and the generated tuning's
// frame-timing check is the plain one (see the disabled test of the MDE
// check below). AF_LOOP_TRACE=1 puts the plug-in's detail trace on the console.
TEST(AfLoopBoard, TheRealLensFocusesOnTheIspStatistics) {
    const Case cases[] = {
        {"auto, tuned lens", AF_MODE_AUTO, 50, false, 120, 0, 512, 512, false},
        {"auto, EEPROM calibration", AF_MODE_AUTO, 50, true, 120, 0, 512, 512, false},
        {"manual 50 %", AF_MODE_MANUAL, 50, true, 60, 0, 512, 512, false},
    };
    check_cases(cases, sizeof cases / sizeof cases[0]);
}

// Automatic focus with the MDE frame-timing check in place of the generated
// tuning's plain one: that check does not keep out frames exposed while the
// lens moved, it corrects for them, and the search still ends at the
// sharpest position. It takes a frame once the lens's last move
// ended before the frame's line end of frame, leof = the statistics time +
// the full frame time - the read-out time down to the window's end (with the
// stamp at the window's read-out: the end of the frame's period, 3.5 ms after
// the window's end here), and hands the search the lens position averaged
// over the window's exposure. A move starts just after a frame's statistics
// and the next frame's window began its exposure before that (20 ms plus
// 23 ms of read-out against a 30 or 40 ms period), so the frame after each
// move is exposed during it: 14 of 30 such frames are used, e.g. the window
// exposed from 3,087,111 to 3,130,000 us while the lens went from 3 to 53
// between 3,091,546 and 3,096,546 (the lens task answers the end at
// 3,119,995, after its 500 us step waits; leof 3,133,516), used at the
// corrected position 49. The run still ends with status 2 (frame 47, 511
// against 512). AF_LOOP_MDE=1 runs the cases above with the MDE check,
// AF_LOOP_FRAMES=1 prints every frame's window and every lens travel.
TEST(AfLoopBoard, TheMdeTimingCheckUsesFramesExposedDuringAMove) {
    const Case cases[] = {{"auto, MDE timing", AF_MODE_AUTO, 50, true, 120, 0, 512, 512, true}};
    check_cases(cases, 1);
}

// Continuous focus: never finishes, and after the scene changes (three
// times brighter, sharpest at 300; after the first search has ended and the
// monitor has settled, since it compares each frame with the one before)
// the search runs again and follows it.
TEST(AfLoopBoard, ContinuousFocusFollowsTheScene) {
    const Case cases[] = {{"continuous", AF_MODE_CONTINUOUS, 50, true, 240, 140, 512, 300, false}};
    check_cases(cases, 1);
}

}  // namespace
