// The scene's flicker and the second camera's viewpoint as board options:
// the values taken and refused, on the board's own camera modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/board_cameras.h"

namespace sim {
namespace {

TEST(CameraOptions, FlickerValuesTakenAndRefused) {
    struct Case {
        const char* value;
        double hz;  // after the option; the board starts steady
    } cases[] = {{"120", 120}, {"100", 100}, {"0", 0}, {"50", 0}, {"60", 0}, {"120Hz", 0}, {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("camera.scene.flicker=") + c.value);
        Board b;
        b.set_option("camera.scene.kelvin", "3200");
        b.set_option("camera.scene.flicker", c.value);
        EXPECT_EQ(board_cameras(b).scene().flicker_hz(), c.hz);
        // The rest of the scene is kept.
        EXPECT_EQ(board_cameras(b).scene().config().colour_temperature_k, 3200);
        // The board read it (the runner warns of an option nothing read).
        const std::vector<std::string> unread = b.unread_options();
        EXPECT_EQ(std::count(unread.begin(), unread.end(), "camera.scene.flicker"), 0);
    }
}

TEST(CameraOptions, BacklitSceneTakenAndRefused) {
    struct Case {
        const char* value;
        bool backlit;  // after the option; the board starts with the chart
    } cases[] = {{"1", true}, {"0", false}, {"2", false}, {"yes", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("camera.scene.backlit=") + c.value);
        Board b;
        b.set_option("camera.scene.kelvin", "3200");
        b.set_option("camera.scene.backlit", c.value);
        EXPECT_EQ(board_cameras(b).scene().config().backlit, c.backlit);
        EXPECT_EQ(board_cameras(b).scene().config().colour_temperature_k, 3200);
        const std::vector<std::string> unread = b.unread_options();
        EXPECT_EQ(std::count(unread.begin(), unread.end(), "camera.scene.backlit"), 0);
    }
}

TEST(CameraOptions, SecondViewpointTakenAndRefused) {
    struct Case {
        const char* value;
        bool taken;
        double near_dx, far_dx, dy;
    } cases[] = {
        {"40,12,-4", true, 40, 12, -4},
        {"-8.5,0,2.25", true, -8.5, 0, 2.25},
        {"40,12", false, 0, 0, 0},
        {"40,12,4,1", false, 0, 0, 0},
        {"40,12,4x", false, 0, 0, 0},
        {"near", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("camera.view1=") + c.value);
        Board b;
        b.set_option("camera.view1", c.value);
        const camera::Viewpoint& v = board_cameras(b).generator(1).viewpoint();
        EXPECT_EQ(v.near_dx, c.near_dx);
        EXPECT_EQ(v.far_dx, c.far_dx);
        EXPECT_EQ(v.dy, c.dy);
        const std::vector<std::string> unread = b.unread_options();
        EXPECT_EQ(std::count(unread.begin(), unread.end(), "camera.view1"), 0);
        // The first camera keeps the scene's own viewpoint.
        const camera::Viewpoint& a = board_cameras(b).generator(0).viewpoint();
        EXPECT_EQ(a.near_dx, 0);
        EXPECT_EQ(a.far_dx, 0);
        EXPECT_EQ(a.dy, 0);
    }
}

// The second camera's own sharpest lens position: an offset, kept when the
// viewpoint is set after it (and the viewpoint when it follows); a value
// that is not one number is refused and changes nothing.
TEST(CameraOptions, SecondCamerasFocusOffsetTakenAndRefused) {
    struct Case {
        const char* value;
        double dlens;
    } cases[] = {{"-80", -80}, {"37.5", 37.5}, {"", 0}, {"40,1", 0}, {"far", 0}};
    for (const Case& c : cases) {
        for (const bool viewFirst : {false, true}) {
            SCOPED_TRACE(std::string("camera.view1.focus=") + c.value + (viewFirst ? " after" : " before") +
                         " the viewpoint");
            Board b;
            if (viewFirst) b.set_option("camera.view1", "40,12,-4");
            b.set_option("camera.view1.focus", c.value);
            if (!viewFirst) b.set_option("camera.view1", "40,12,-4");
            const camera::Viewpoint& v = board_cameras(b).generator(1).viewpoint();
            EXPECT_EQ(v.focus_dlens, c.dlens);
            EXPECT_EQ(v.near_dx, 40);
            EXPECT_EQ(v.dy, -4);
            EXPECT_EQ(board_cameras(b).scene().sharpest_lens(v), board_cameras(b).scene().sharpest_lens() + c.dlens);
            EXPECT_EQ(board_cameras(b).generator(0).viewpoint().focus_dlens, 0);
            const std::vector<std::string> unread = b.unread_options();
            EXPECT_EQ(std::count(unread.begin(), unread.end(), "camera.view1.focus"), 0);
        }
    }
}

TEST(CameraOptions, ScriptedShakeTakenAndRefused) {
    struct Case {
        const char* value;
        bool moves;
        // Where the cameras look in the first three periods (0 ms, the
        // middle of the second, the start of the third).
        double at[3][2];
    } cases[] = {
        {"6,3,2,33.333", true, {{6, 3}, {2 - 6, -3}, {4 + 6, 3}}},
        {"-1.5,0,0,10", true, {{-1.5, 0}, {1.5, 0}, {-1.5, 0}}},
        {"6,3,2", false, {}},
        {"6,3,2,0", false, {}},
        {"6,3,2,33,1", false, {}},
        {"shake", false, {}},
        {"0", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("camera.scene.shake=") + c.value);
        Board b;
        b.set_option("camera.scene.kelvin", "3200");
        b.set_option("camera.scene.shake", c.value);
        const camera::SceneConfig& cfg = board_cameras(b).scene().config();
        EXPECT_EQ(cfg.colour_temperature_k, 3200);
        ASSERT_EQ(bool(cfg.viewpoint), c.moves);
        if (c.moves) {
            const double period = strtod(strrchr(c.value, ',') + 1, nullptr) * 1e6;
            const uint64_t t[3] = {0, uint64_t(1.5 * period), uint64_t(2 * period + 1)};
            for (int k = 0; k < 3; ++k) {
                const std::pair<double, double> v = cfg.viewpoint(t[k]);
                EXPECT_DOUBLE_EQ(v.first, c.at[k][0]) << "period " << k;
                EXPECT_DOUBLE_EQ(v.second, c.at[k][1]) << "period " << k;
            }
        }
        const std::vector<std::string> unread = b.unread_options();
        EXPECT_EQ(std::count(unread.begin(), unread.end(), "camera.scene.shake"), 0);
    }
    // "0" stops a shake given before.
    Board b;
    b.set_option("camera.scene.shake", "6,3,2,33.333");
    b.set_option("camera.scene.shake", "0");
    EXPECT_FALSE(board_cameras(b).scene().config().viewpoint);
}

}  // namespace
}  // namespace sim
