// viewfinder_app on the display stand-in: the preview overlay over the
// screen, the control strip composed and copied, the alpha fade in
// 250 ms steps, the keys that close it, and a display without overlays.
#include "display_rig.h"

namespace {

struct ViewFinder : ::testing::Test {
    DisplayRig rig;
    void SetUp() override {
        rig.start(u"viewfinder_app.exe");
        rig.wait_ms(10);
    }
    // The overlay's constant alpha as the screen shows it: the preview's
    // bottom-right pixel is full red over a black desktop.
    int shown_alpha() { return DisplayRig::red(rig.d->frame().at(799, 479)); }
};

TEST_F(ViewFinder, PreviewCoversTheScreenAndTheStripIsComposedAndCopied) {
    ASSERT_EQ(rig.d->overlays().size(), 1u);
    wince::OverlayState o = rig.d->overlays()[0];
    EXPECT_TRUE(o.shown);
    EXPECT_EQ(o.alpha, 255u);
    EXPECT_EQ(o.dst.right, 800);
    EXPECT_EQ(o.dst.bottom, 480);
    EXPECT_EQ(shown_alpha(), 255);
    auto esc = rig.d->escapes();
    ASSERT_EQ(esc.size(), 1u);
    EXPECT_EQ(esc[0].code, 101028);
    EXPECT_EQ(esc[0].in_bytes, 1);
    // The alternate surface (the escape's) is empty until a key copies the strip to it.
    EXPECT_EQ(rig.d->escape_surface_pixel(10, 10), 0u);
    rig.d->key(VK_UP);
    rig.wait_ms(10);
    EXPECT_EQ(rig.d->escape_surface_pixel(10, 10), 0xFF808080u);          // the grey fill
    EXPECT_EQ(rig.d->escape_surface_pixel(0 + 32, 68 + 32), 0xFFFFFFFFu);  // photo button's disc
    EXPECT_EQ(rig.d->escape_surface_pixel(200 + 2, 68 + 2), 0xFFC82828u);  // video button's field
    EXPECT_EQ(rig.d->escape_surface_pixel(600 + 2, 68 + 2), 0xFF28A03Cu);  // settings button's field
    EXPECT_EQ(rig.d->escape_surface_pixel(300, 68), 0xFF808080u);          // between the buttons
}

TEST_F(ViewFinder, UpKeyFadesInSixteenStepsOfQuarterSeconds) {
    rig.d->key(VK_UP);
    rig.wait_ms(100);
    for (int step = 0; step <= 16; ++step) {
        EXPECT_EQ(shown_alpha(), std::max(255 - 16 * step, 0)) << "step " << step;
        rig.wait_ms(250);
    }
    rig.wait_ms(1000);
    EXPECT_EQ(shown_alpha(), 0);   // stopped at 0, still shown
    EXPECT_TRUE(rig.d->overlays()[0].shown);
    // Every update of the fade, 250 ms apart.
    auto u = rig.d->overlay_updates();
    ASSERT_GE(u.size(), 17u);
    std::vector<DWORD> alphas;
    for (size_t i = u.size() - 17; i < u.size(); ++i) {
        alphas.push_back(u[i].alpha);
        EXPECT_EQ(u[i].flags, 0x410u);
        if (i > u.size() - 17) {
            EXPECT_EQ(u[i].tick - u[i - 1].tick, 250u);
        }
    }
    EXPECT_EQ(alphas.front(), 255u);
    EXPECT_EQ(alphas[1], 239u);
    EXPECT_EQ(alphas[15], 15u);
    EXPECT_EQ(alphas.back(), 0u);
}

TEST_F(ViewFinder, KeyDuringAFadeRestartsItFrom255) {
    rig.d->key(VK_UP);
    rig.wait_ms(1100);
    EXPECT_EQ(shown_alpha(), 255 - 4 * 16);
    rig.d->key(VK_DOWN);
    rig.wait_ms(100);
    EXPECT_EQ(shown_alpha(), 255);
    rig.wait_ms(250);
    EXPECT_EQ(shown_alpha(), 239);
}

TEST(ViewFinderKeys, ZeroEscapeAddAndF12CloseHideAndEndWithZero) {
    for (UINT vk : {UINT('0'), UINT(VK_ESCAPE), UINT(VK_ADD), UINT(VK_F12)}) {
        SCOPED_TRACE(vk);
        DisplayRig rig;
        rig.start(u"viewfinder_app.exe");
        rig.wait_ms(10);
        rig.d->key(vk);
        EXPECT_EQ(rig.exit_code(), 0u);
        auto u = rig.d->overlay_updates();
        ASSERT_FALSE(u.empty());
        EXPECT_EQ(u.back().flags, 0x20u);   // hidden
        EXPECT_EQ(rig.d->live_surfaces(), 0);
        EXPECT_EQ(rig.d->live_directdraw(), 0);
        EXPECT_FALSE(rig.d->find_window(u"DDraw ViewFinder App"));
    }
}

TEST(ViewFinderWithoutOverlays, FailsAtTheOverlayAndReleasesWhatItMade) {
    wince::DisplayConfig c;
    c.overlays = false;
    DisplayRig rig(c);
    rig.start(u"viewfinder_app.exe");
    EXPECT_EQ(rig.exit_code(), 0u);
    EXPECT_NE(rig.out().find("Surfer:CreateSurface Overlay 1 FAILED"), std::string::npos) << rig.out();
    EXPECT_EQ(rig.d->live_surfaces(), 0);
    EXPECT_EQ(rig.d->live_directdraw(), 0);
    EXPECT_FALSE(rig.d->find_window(u"DDraw ViewFinder App"));
}

} // namespace
