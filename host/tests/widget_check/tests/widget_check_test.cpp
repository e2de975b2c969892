// widget_check on the window system: the caption text after ten seconds,
// one disc per tap at the tap point, signed tap coordinates, the close.
#include "display_rig.h"

namespace {

constexpr uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF;

// Black pixels of the frame inside and outside a box.
struct Count { int inside = 0, outside = 0; };
Count black_pixels(const wince::Frame& f, RECT box) {
    Count c;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            if (f.at(x, y) == kBlack)
                (x >= box.left && x < box.right && y >= box.top && y < box.bottom ? c.inside : c.outside)++;
    return c;
}

// The caption text's box: 17 cells of the built-in font, centred.
constexpr RECT kText{400 - 17 * 8 / 2, 240 - 6, 400 + 17 * 8 / 2, 240 + 6};

struct WidgetCheck : ::testing::Test {
    DisplayRig rig;
    void SetUp() override {
        rig.start(u"widget_check.exe");
        rig.wait_ms(10100);
    }
};

TEST_F(WidgetCheck, ShowsTheCentredCaptionAndNoDiscAfterTenSeconds) {
    EXPECT_EQ(rig.out().rfind("**** WIDGET_CHECK started ****\r\nWIDGET_CHECK: Sleeping 10 seconds\r\n"
                              "WIDGET_CHECK: Creating window\r\n", 0), 0u) << rig.out();
    wince::Frame f = rig.d->frame();
    Count c = black_pixels(f, kText);
    EXPECT_GT(c.inside, 100);   // the text
    EXPECT_EQ(c.outside, 0);    // no disc
    // Centred: as much ink left of the centre line as right of it, give or take a glyph.
    int left = 0, right = 0;
    for (int y = kText.top; y < kText.bottom; ++y)
        for (int x = kText.left; x < kText.right; ++x)
            if (f.at(x, y) == kBlack) (x < 400 ? left : right)++;
    EXPECT_LT(std::abs(left - right), 30);
}

TEST_F(WidgetCheck, EachTapDrawsOneDiscAtItsPoint) {
    rig.d->tap(100, 120);
    rig.wait_ms(20);
    EXPECT_NE(rig.out().find("WIDGET_CHECK: WM_LBUTTONDOWN x=100 y=120 flags=0x00000001\r\n"), std::string::npos);
    wince::Frame f = rig.d->frame();
    EXPECT_EQ(black_pixels(f, RECT{100, 120, 150, 170}).outside, black_pixels(f, kText).inside);
    EXPECT_EQ(f.at(125, 145), kBlack);   // centre
    EXPECT_EQ(f.at(100, 145), kBlack);   // left and top edges touch the box
    EXPECT_EQ(f.at(125, 120), kBlack);
    EXPECT_EQ(f.at(100, 120), kWhite);   // corners stay outside the disc
    EXPECT_EQ(f.at(149, 169), kWhite);

    rig.d->tap(300, 350);
    rig.wait_ms(20);
    f = rig.d->frame();
    EXPECT_EQ(f.at(125, 145), kWhite);   // the first disc is gone
    EXPECT_EQ(f.at(325, 375), kBlack);
}

TEST_F(WidgetCheck, NegativeTapKeepsItsSignAndCloseEndsWithZero) {
    rig.d->tap(-20, -35);
    rig.wait_ms(20);
    EXPECT_NE(rig.out().find("WIDGET_CHECK: WM_LBUTTONDOWN x=-20 y=-35 flags=0x00000001\r\n"), std::string::npos);
    EXPECT_EQ(rig.d->frame().at(5, 5), kBlack);   // the disc's visible part
    rig.d->key('q', u'q');
    rig.wait_ms(20);
    EXPECT_NE(rig.out().find("WIDGET_CHECK: Character=q"), std::string::npos);
    ASSERT_TRUE(rig.d->close_window(u"WidgetCheck"));
    EXPECT_EQ(rig.exit_code(), 0u);
    EXPECT_FALSE(rig.d->find_window(u"WidgetCheck"));
}

} // namespace

namespace {

// The blit library as the board's DLL: its entry, and a fill through the
// exported RASTEROP.
TEST(RasteropDll, LoadsAndFills) {
    DisplayRig rig;
    HMODULE m = LoadLibraryW(u"rasterop.dll");
    ASSERT_TRUE(m) << GetLastError();
    using Entry = int32_t (*)(const void*, void*);
    auto rop = reinterpret_cast<Entry>(GetProcAddressA(m, "RASTEROP"));
    ASSERT_TRUE(rop);
    uint16_t px[4] = {}, brush = 0xF800;
    uint32_t dst[12] = {48, 0x8010, 4, 1, 0, uint32_t(uintptr_t(px)), 8}, br[12] = {48, 0x8010, 1, 1, 0, uint32_t(uintptr_t(&brush)), 2};
    uint32_t req[33] = {132, 1, 0xF0F0, uint32_t(uintptr_t(dst)), 1, 0, 2, 1};
    req[28] = uint32_t(uintptr_t(br));
    req[31] = req[32] = 1;
    EXPECT_EQ(rop(req, nullptr), 0);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[1], 0xF800);
    EXPECT_EQ(px[2], 0xF800);
    EXPECT_EQ(px[3], 0);
    req[0] = 128;
    EXPECT_EQ(rop(req, nullptr), -4);
    FreeLibrary(m);
}

} // namespace
