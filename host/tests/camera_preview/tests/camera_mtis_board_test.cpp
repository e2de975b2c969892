// Motion-triggered capture on the camera preview board: the program sets
// the camera's motion-triggered switch ("prv.mtis" 1) in camera mode 2,
// whose preview pipe holds the stabilisation node; the node then measures
// the camera's motion from the row and column sums of every frame and
// traces its exposure proposal for it, the window unmoved. The scene's
// scripted camera motion (camera.scene.shake) is the reference: its period
// and its amplitude against what the trace says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_description.h"
#include "board/board_test_util.h"
#include "camera_board_run.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFrameBytes = 640 * 480 * 3 / 2;  // a delivered NV12 frame

// One proposal line of the node: "Mtis res: Status:%d, AG:%d, DG:%d,
// Exp:%d, Motion:%d!".
struct Proposal {
    int status, ag, dg, exp, motion;
};

struct MtisRun {
    std::string mpu, appm3;
    bool ended = false, passed = false, halted = false;
    std::vector<Proposal> proposals;
    // Those the node traced after the preview came back from the still
    // capture (after the 3A's last camera configuration, which the
    // restarted preview makes), and how many camera configurations there were.
    std::vector<Proposal> afterStill;
    size_t configurations = 0;
    size_t frames = 0;
};

// The 3A's trace of each camera configuration: at the preview's start,
// the still capture's and the preview's again after it.
constexpr const char* kConfiguring = "HAL Camera configuring";

MtisRun run_board(const sim::BoardSets& extra) {
    MtisRun r;
    const std::string dir = fs::temp_directory_path() / ("camera_mtis_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string frames = dir + "/frames.nv12";
    sim::BoardSets changes = {{"app.out", dir},          {"prv.frames", frames},      {"prv.still", "1"},
                              {"prv.still_ms", "4500"},  {"prv.run_ms", "5500"},      {"prv.focus_ms", "100000"},
                              {"tiled.page", "112M"},    {"trace.level", "1"},        {"trace.group", "0x20"}};
    changes.insert(changes.end(), extra.begin(), extra.end());
    const camera_board::Outcome o = camera_board::run(CAMERA_PREVIEW_BOARD, changes, nullptr, nullptr);
    r.ended = o.ended, r.passed = o.passed, r.halted = o.halted, r.mpu = o.mpu, r.appm3 = o.appm3;
    r.frames = sim::test::slurp(frames).size() / kFrameBytes;
    fs::remove_all(dir);
    size_t lastConfiguration = std::string::npos;
    for (size_t at = r.appm3.find(kConfiguring); at != std::string::npos; at = r.appm3.find(kConfiguring, at + 1))
        ++r.configurations, lastConfiguration = at;
    for (size_t at = r.appm3.find("Mtis res: "); at != std::string::npos; at = r.appm3.find("Mtis res: ", at + 1)) {
        Proposal p{};
        if (std::sscanf(r.appm3.c_str() + at, "Mtis res: Status:%d, AG:%d, DG:%d, Exp:%d, Motion:%d!", &p.status, &p.ag,
                        &p.dg, &p.exp, &p.motion) == 5) {
            r.proposals.push_back(p);
            if (r.configurations >= 2 && at > lastConfiguration) r.afterStill.push_back(p);
        }
    }
    return r;
}

std::string why(const MtisRun& r) {
    return "MPU:\n" + r.mpu + "\nAppM3 (last 4000 bytes):\n" +
           r.appm3.substr(r.appm3.size() > 4000 ? r.appm3.size() - 4000 : 0);
}

// What the proposal says of the camera's motion, in the stabiliser's
// pixels: a proposal (status 1) shortens the exposure by the ratio of the
// blur to its 3-pixel limit, so with the inputs the node leaves at their
// defaults (exposure 13056, frame period 8448, gains 1) the measured motion
// is 3 x 8448 / the proposed exposure (printed x 125 / 32); without one
// (status 0) the expected motion printed is the measured one.
double measured(const Proposal& p) {
    if (p.status != 1) return p.motion;
    const double exposure = double(p.exp) * 32 / 125;
    return exposure > 0 ? 3.0 * 8448 / exposure : 0;
}

// The proposals judged: from the 11th (the first ones come while the
// exposure settles, when a still camera's brightness changes read as
// motion too) over twelve periods of the shake (three frames each at 15
// frames a second), all before the still capture at 4.5 s; in the runs
// that go on after the still (4.5 s more), as many after the preview's
// restart, from its 11th.
constexpr size_t kFirst = 10, kCount = 36;

struct Figures {
    size_t proposals = 0, changes = 0;  // status 1 among the judged
    double mean = 0;                    // their mean measured motion
    int most = 0;                       // the largest expected motion printed
};
Figures figures_of(const std::vector<Proposal>& proposals) {
    Figures f;
    f.proposals = proposals.size();
    if (proposals.size() < kFirst + kCount) return f;
    for (size_t k = kFirst; k < kFirst + kCount; ++k) {
        const Proposal& p = proposals[k];
        f.changes += p.status == 1;
        f.mean += measured(p) / kCount;
        f.most = std::max(f.most, p.motion);
    }
    return f;
}

void print_run(const char* what, const MtisRun& r) {
    const Figures f = figures_of(r.proposals);
    std::printf("%s: %zu proposals (%zu frames delivered); of the %zu judged %zu propose a change, mean measured "
                "motion %.2f px, largest expected motion %d\n",
                what, r.proposals.size(), r.frames, kCount, f.changes, f.mean, f.most);
    if (!r.afterStill.empty()) {
        const Figures g = figures_of(r.afterStill);
        std::printf("  after the still: %zu proposals; of the %zu judged %zu propose a change, mean measured motion "
                    "%.2f px, largest expected motion %d\n",
                    r.afterStill.size(), kCount, g.changes, g.mean, g.most);
    }
    std::string line;
    for (const Proposal& p : r.proposals)
        line += " " + std::to_string(p.status) + "/" + std::to_string(p.exp) + "/" + std::to_string(p.motion);
    std::printf("  status/exposure/motion:%s\n", line.c_str());
}

// The preview in motion-triggered mode, four runs in three tests (a
// sanitizer build has room in its address space for the images of only a
// few boards in one process, and a finished board's images stay loaded):
// the camera standing still; shaken by the scene's script (alternating
// +/-40 array pixels across and +/-20 down every 200 ms, three frames of
// the 15 fps preview, about a pan of one array pixel a period) beside the
// same shaken twice as far (and twice the pan); and the first shake
// without the switch.
//
// What the script makes of the trace: the stabiliser's reported motion is
// its block vectors smoothed over frames (a fifth of each new vector, four
// fifths of the last), so a jump of the camera every third frame, its sign
// alternating, settles to about 1.5 of a jump's vector / 5 at the jump
// frame, 0.8 and 0.64 of that on the next two. The 40-pixel shake (about
// 13 stabiliser pixels a jump) proposes a change on about every third
// frame, and moves between them read 1 pixel; the 80-pixel one measures
// twice the motion, proposes a change on most frames, with shorter
// exposures; the still camera proposes nothing and measures 0 on every
// frame; without the switch the node traces no proposal at all. The
// still camera's and the first shake's runs go on for 4.5 s after the
// still capture, which stops the preview pipe and starts it again with a
// new stabiliser: after it the proposals are judged as before it.
const sim::BoardSets kShake1 = {{"camera.scene.shake", "40,20,1,200"}}, kShake2 = {{"camera.scene.shake", "80,40,2,200"}};
const sim::BoardSets kLonger = {{"prv.run_ms", "9000"}};

sim::BoardSets with(sim::BoardSets s, bool mtis, const sim::BoardSets& more = {}) {
    s.insert(s.end(), more.begin(), more.end());
    if (mtis) s.push_back({"prv.mtis", "1"});
    return s;
}

void expect_clean(const MtisRun& r) {
    ASSERT_TRUE(r.ended) << why(r);
    EXPECT_TRUE(r.passed) << why(r);
    EXPECT_FALSE(r.halted) << why(r);
}

// After the still capture the preview came back (a third camera
// configuration) and the restarted stabiliser proposes again.
void expect_back_after_the_still(const MtisRun& r) {
    EXPECT_NE(r.mpu.find("capturing false again"), std::string::npos) << why(r);
    EXPECT_GE(r.configurations, 3u) << "the start, the capture and the preview's restart\n" << why(r);
    ASSERT_GE(r.afterStill.size(), kFirst + kCount) << "a proposal a frame after the still\n" << why(r);
}

// Still: nothing proposed, nothing measured, before the still capture and
// after it.
TEST(CameraMtisRoad, TheStillCameraProposesNothingBeforeAndAfterTheStill) {
    const MtisRun still = run_board(with({}, true, kLonger));
    ASSERT_NO_FATAL_FAILURE(expect_clean(still));
    print_run("still", still);
    ASSERT_GE(still.proposals.size(), kFirst + kCount) << "a proposal a frame\n" << why(still);
    const Figures s = figures_of(still.proposals);
    EXPECT_EQ(s.changes, 0u);
    EXPECT_EQ(s.most, 0);
    EXPECT_EQ(s.mean, 0.0);
    ASSERT_NO_FATAL_FAILURE(expect_back_after_the_still(still));
    const Figures s2 = figures_of(still.afterStill);
    EXPECT_EQ(s2.changes, 0u);
    EXPECT_EQ(s2.most, 0);
    EXPECT_EQ(s2.mean, 0.0);
}

// Shaken: a change about every third frame (twelve jumps), and the frames
// between them still moving, before and after the still capture; twice
// the shake: more changes, and twice the measured motion (within the
// rounding of the motion to whole pixels).
TEST(CameraMtisRoad, TheProposalTraceFollowsTheCamerasMotion) {
    const MtisRun moving = run_board(with(kShake1, true, kLonger));
    const MtisRun more = run_board(with(kShake2, true));
    for (const MtisRun* r : {&moving, &more}) ASSERT_NO_FATAL_FAILURE(expect_clean(*r));
    print_run("shaken +/-40", moving);
    print_run("shaken +/-80", more);
    for (const MtisRun* r : {&moving, &more})
        ASSERT_GE(r->proposals.size(), kFirst + kCount) << "a proposal a frame\n" << why(*r);
    const Figures a = figures_of(moving.proposals), b = figures_of(more.proposals);
    EXPECT_GE(a.changes, 9u);
    EXPECT_LE(a.changes, 18u);
    EXPECT_GE(a.mean, 1.0);
    EXPECT_GT(b.changes, a.changes);
    EXPECT_GE(b.changes, 24u);
    EXPECT_GE(b.mean, 1.5 * a.mean);
    EXPECT_LE(b.mean, 2.5 * a.mean);
    ASSERT_NO_FATAL_FAILURE(expect_back_after_the_still(moving));
    const Figures a2 = figures_of(moving.afterStill);
    EXPECT_GE(a2.changes, 9u);
    EXPECT_LE(a2.changes, 18u);
    EXPECT_GE(a2.mean, 1.0);
}

// Without the host's switch the node traces no proposal, even with the
// camera shaken.
TEST(CameraMtisRoad, WithoutTheSwitchTheNodeTracesNoProposal) {
    const MtisRun off = run_board(with(kShake1, false));
    ASSERT_NO_FATAL_FAILURE(expect_clean(off));
    std::printf("without the switch: %zu proposals\n", off.proposals.size());
    EXPECT_EQ(off.proposals.size(), 0u) << "the node traces proposals without the host's switch";
}

}  // namespace
