// overlay_blend_demo on the display stand-in: layers added and removed
// with their colours, crosses and places, the picture's alpha steps, the
// graphics layer's blending, activation and the layers' movement.
#include "display_rig.h"

namespace {

// Google Test builds a new fixture, and so a new rig and a newly started program, for each test.
// SetUp lets 10 ms pass after the start before a test looks at overlays. The tests then press
// keys, let rig time pass and compare the rig's overlays and printed text with worked-out values.
struct Blend : ::testing::Test {
    DisplayRig rig;
    void SetUp() override {
        rig.start(u"overlay_blend_demo.exe");
        rig.wait_ms(10);
    }
    // Searches the output from its beginning, so counts add up over the whole test. The search
    // resumes behind a match, which is why the text must not be empty: the position would then
    // stand still.
    size_t count_of(const std::string& text) {
        size_t n = 0, at = 0;
        std::string o = rig.out();
        while ((at = o.find(text, at)) != std::string::npos) ++n, at += text.size();
        return n;
    }
    // Layer n is overlay n + 1 (the picture is the first).
    wince::OverlayState layer(size_t n) { return rig.d->overlays().at(n + 1); }
};

TEST_F(Blend, StartsWithThePictureShownAndBlendingOn) {
    ASSERT_EQ(rig.d->overlays().size(), 1u);
    EXPECT_TRUE(rig.d->overlays()[0].shown);
    EXPECT_EQ(rig.d->overlays()[0].dst.right, 800);
    EXPECT_TRUE(rig.d->gfx_blending());
    EXPECT_EQ(rig.d->escapes().back().code, 101029);
    EXPECT_EQ(rig.d->escapes().back().in_bytes, 1);
}

TEST_F(Blend, LayersHaveTheirColourCrossAndPlaceAndANinthAddsNothing) {
    // Inactive: nothing moves, so the layers stay at the places they get.
    ASSERT_TRUE(rig.d->activate_window(u"DDraw Alpha App", WA_INACTIVE));
    rig.wait_ms(10);
    for (int i = 0; i < 9; ++i) rig.d->key('1');
    rig.wait_ms(300);
    // The ninth press prints the count once more without raising it, so the line with 8 appears
    // twice and the others once.
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(count_of("XAVO_ALPHALAYER:  Add layer  (# of Layers = " + std::to_string(n) + ")"), n == 8 ? 2u : 1u);
    ASSERT_EQ(rig.d->overlays().size(), 9u);
    for (uint32_t n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        // Integer division rounds down: n = 3 gives 381 / 8 = 47, so v = 175. The literal table
        // checks the formula itself.
        const uint32_t v = 128 + 127 * n / 8;
        const uint32_t want[] = {128, 143, 159, 175, 191, 207, 223, 239};
        EXPECT_EQ(v, want[n]);
        // The same value fills the alpha byte and one colour byte, chosen by n % 3. Layer 1 has v
        // = 143 = 0x8F in the second-lowest byte, hence 0x8F008F00.
        const uint32_t colour = v << 24 | v << (n % 3 == 0 ? 16 : n % 3 == 1 ? 8 : 0);
        // Both sample points lie off the two diagonals, where the cross would hide the layer's
        // colour.
        EXPECT_EQ(rig.d->overlay_pixel(n + 1, 10, 20), colour);
        EXPECT_EQ(rig.d->overlay_pixel(n + 1, 200, 30), colour);
        for (int i : {0, 77, 128, 255}) {
            EXPECT_EQ(rig.d->overlay_pixel(n + 1, i, i), 0xFF000000u);
            EXPECT_EQ(rig.d->overlay_pixel(n + 1, 255 - i, i), 0xFF000000u);
        }
        wince::OverlayState s = layer(n);
        EXPECT_TRUE(s.shown);
        // The steps are 544 / 8 = 68 across and 224 / 8 = 28 down, so layer 7 sits at 476, 196 and
        // still fits the 800 x 480 screen.
        EXPECT_EQ(s.dst.left, LONG(n * (800 - 256) / 8));
        EXPECT_EQ(s.dst.top, LONG(n * (480 - 256) / 8));
        EXPECT_EQ(s.dst.right - s.dst.left, 256);
        EXPECT_EQ(s.dst.bottom - s.dst.top, 256);
    }
    for (int i = 0; i < 9; ++i) rig.d->key('r');
    rig.wait_ms(10);
    EXPECT_EQ(rig.d->overlays().size(), 1u);
    EXPECT_EQ(count_of("XAVO_ALPHALAYER:  Remove layer (# of Layers = 0)"), 2u);   // the last one, then none
}

TEST_F(Blend, PictureAlphaStepsByThirty) {
    std::vector<DWORD> down, up;
    for (int i = 0; i < 9; ++i) {
        rig.d->key(VK_DOWN);
        rig.wait_ms(5);
        down.push_back(rig.d->overlays()[0].alpha);
    }
    for (int i = 0; i < 10; ++i) {
        rig.d->key(VK_UP);
        rig.wait_ms(5);
        up.push_back(rig.d->overlays()[0].alpha);
    }
    // Starting from 255, the ninth step down would be 15 - 30 and stops at 0. Going up, 240 + 30
    // stops at 255 and the tenth press changes nothing.
    EXPECT_EQ(down, (std::vector<DWORD>{225, 195, 165, 135, 105, 75, 45, 15, 0}));
    EXPECT_EQ(up, (std::vector<DWORD>{30, 60, 90, 120, 150, 180, 210, 240, 255, 255}));
    // 9 + 10 presses: the message is printed even when the alpha is already at its limit.
    EXPECT_EQ(count_of("XAVO_ALPHA:  Change GFX alpha"), 19u);
}

TEST_F(Blend, DeactivatingHidesAndStopsActivatingShowsAtTheSamePlaces) {
    for (int i = 0; i < 3; ++i) rig.d->key('e');
    rig.wait_ms(10);
    ASSERT_TRUE(rig.d->activate_window(u"DDraw Alpha App", WA_INACTIVE));
    rig.wait_ms(10);
    auto before = rig.d->overlays();
    for (auto& o : before) EXPECT_FALSE(o.shown);
    EXPECT_FALSE(rig.d->gfx_blending());
    // Long enough for several 100 ms movement ticks, so a layer that still moved sideways would
    // show here.
    rig.wait_ms(500);
    auto still = rig.d->overlays();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(still[i].dst.left, before[i].dst.left);
    ASSERT_TRUE(rig.d->activate_window(u"DDraw Alpha App", WA_ACTIVE));
    // Kept short so that a movement tick does not shift the layers before they are compared.
    rig.wait_ms(1);
    auto after = rig.d->overlays();
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_TRUE(after[i].shown);
        EXPECT_EQ(after[i].dst.left, before[i].dst.left);
        EXPECT_EQ(after[i].dst.top, before[i].dst.top);
    }
    EXPECT_TRUE(rig.d->gfx_blending());
    // "3" switches the picture and the blending off and on again.
    rig.d->key('3');
    rig.wait_ms(1);
    EXPECT_FALSE(rig.d->overlays()[0].shown);
    EXPECT_FALSE(rig.d->gfx_blending());
}

// One tick of the movement table for layer i.
RECT step(RECT r, size_t i) {
    // The pattern repeats after four layers: layer 4 moves like layer 0, and layer 3 stands still.
    switch (i % 4) {
    // The wrap is decided before the move: a right edge of 786 goes to 796, and the next tick
    // would reach 806, so the layer restarts at 0.
    case 0: if (r.right + 10 >= 800) { r.left = 0; r.right = 256; } else { r.left += 10; r.right += 10; } break;
    case 1: if (r.bottom + 10 >= 480) { r.top = 0; r.bottom = 256; } else { r.top += 10; r.bottom += 10; } break;
    case 2: if (r.left < 10) { r.right = 800; r.left = 800 - 256; } else { r.left -= 10; r.right -= 10; } break;
    default: break;
    }
    return r;
}

TEST_F(Blend, LayersMoveEveryHundredMillisecondsByTheTable) {
    for (int i = 0; i < 5; ++i) rig.d->key('1');
    rig.wait_ms(50);   // between two ticks
    auto prev = rig.d->overlays();
    for (int tick = 0; tick < 40; ++tick) {   // long enough for every kind of wrap
        rig.wait_ms(100);
        auto now = rig.d->overlays();
        for (size_t i = 0; i < 5; ++i) {
            // The expectation starts from the positions last seen, so a wrong move is reported at
            // its own tick and does not spoil the later ones.
            RECT want = step(prev[i + 1].dst, i);
            EXPECT_EQ(now[i + 1].dst.left, want.left) << "layer " << i << " tick " << tick;
            EXPECT_EQ(now[i + 1].dst.top, want.top) << "layer " << i << " tick " << tick;
        }
        prev = now;
    }
    // Layer 2 starts at 2 * 68 = 136, reaches 6 after 13 ticks and jumps to 544 on the 14th. The
    // other 26 ticks take it to 544 - 260 = 284.
    EXPECT_EQ(prev[3].dst.left, 800 - 256 - 10 * (40 - 14));   // layer 2 wrapped once from the left edge
    ASSERT_TRUE(rig.d->close_window(u"DDraw Alpha App"));
    EXPECT_EQ(rig.exit_code(), 0u);
    EXPECT_EQ(rig.d->live_surfaces(), 0);
}

} // namespace
