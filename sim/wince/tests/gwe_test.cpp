// The window system and display stand-in on their own: the ready event,
// timers and the quit message in board time, DirectDraw's refusals, and
// the composition of overlays over the primary.
#include <gtest/gtest.h>

#include <vector>

#include "wince/display.h"
#include "wince/kernel.h"

namespace {

// Runs the window system and the DirectDraw display without a driver or application around them.
// Each test builds a Host and calls start_window_system before any other window or drawing call.
// The first follows messages from timers and posts through GetMessageW and DispatchMessageW into a
// window procedure, and compares exact tick counts, which works because time is the scheduler's
// and not the host's. The second creates surfaces, sends requests that must be refused, then reads
// pixels of the composed frame as overlays are shown and hidden.
struct Host {
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
};

// Global because the window procedure is a lambda without captures, the only kind that converts to
// a plain function pointer.
std::vector<DWORD> g_ticks;

TEST(Gwe, ReadyEventTimersAndQuitInBoardTime) {
    Host h;
    wince::start_window_system();
    // Creating an event under an existing name opens that event and ignores the initial state
    // given here, so a zero wait succeeds only if the window system has already set it.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"SYSTEM/GweApiSetReady");
    EXPECT_EQ(WaitForSingleObject(ready, 0), WAIT_OBJECT_0);
    CloseHandle(ready);

    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_TIMER) g_ticks.push_back(GetTickCount());
        return DefWindowProcW(w, m, wp, lp);
    };
    wc.lpszClassName = u"GweTest";
    ASSERT_TRUE(RegisterClassW(&wc));
    EXPECT_FALSE(RegisterClassW(&wc));   // the name is taken
    HWND w = CreateWindowExW(0, u"GweTest", u"t", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    EXPECT_FALSE(CreateWindowExW(0, u"NoSuchClass", u"t", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
    const DWORD t0 = GetTickCount();
    ASSERT_EQ(SetTimer(w, 5, 100, nullptr), 5u);
    MSG m;
    g_ticks.clear();
    while (g_ticks.size() < 3 && GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
    // Exact equality: the period is counted from the SetTimer call, with no drift from message
    // handling.
    EXPECT_EQ(g_ticks, (std::vector<DWORD>{t0 + 100, t0 + 200, t0 + 300}));
    EXPECT_TRUE(KillTimer(w, 5));
    // The timer is gone after the first call, so a second kill has nothing to find.
    EXPECT_FALSE(KillTimer(w, 5));
    PostMessageW(w, WM_CLOSE, 0, 0);
    PostQuitMessage(7);
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));   // posted messages come before the quit
    EXPECT_EQ(m.message, UINT(WM_CLOSE));
    DispatchMessageW(&m);
    // GetMessageW returns FALSE for the quit message but still fills in m, with the exit code in
    // wParam.
    EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, UINT(WM_QUIT));
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_EQ(GetTickCount(), t0 + 300);   // no time passed beyond the last timer
}

// Describes a surface by kind, size and pixel depth. dwFlags names just the fields filled in here;
// the colour masks stay zero, and the alpha mask covers the top byte when alpha is asked for.
DDSURFACEDESC desc(DWORD caps, DWORD w, DWORD h, DWORD bits, bool alpha) {
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.ddsCaps.dwCaps = caps;
    d.dwWidth = w;
    d.dwHeight = h;
    d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    d.ddpfPixelFormat.dwFlags = DDPF_RGB | (alpha ? DDPF_ALPHAPIXELS : 0);
    d.ddpfPixelFormat.dwRGBBitCount = bits;
    d.ddpfPixelFormat.dwRGBAlphaBitMask = alpha ? 0xFF000000 : 0;
    return d;
}

// A null rectangle fills the whole surface. The colour is given in the surface's own pixel format:
// 0xFFFF is white on the 16-bit primary, 0x00FF0000 red on a 32-bit overlay.
HRESULT fill(IDirectDrawSurface* s, RECT* r, DWORD colour) {
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = colour;
    return s->Blt(r, nullptr, nullptr, DDBLT_COLORFILL, &fx);
}

TEST(Gwe, DirectDrawRefusesBadRequestsAndComposesOverlays) {
    Host h;
    wince::Display& d = wince::start_window_system();
    IDirectDraw* dd = nullptr;
    ASSERT_EQ(DirectDrawCreate(nullptr, &dd, nullptr), DD_OK);
    IDirectDrawSurface *primary = nullptr, *ov = nullptr, *off = nullptr, *bad = nullptr;
    DDSURFACEDESC pd{};
    pd.dwSize = 100;   // not the 108-byte record
    pd.dwFlags = DDSD_CAPS;
    pd.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    EXPECT_EQ(dd->CreateSurface(&pd, &bad, nullptr), DDERR_INVALIDPARAMS);
    pd.dwSize = sizeof pd;
    ASSERT_EQ(dd->CreateSurface(&pd, &primary, nullptr), DD_OK);
    DDSURFACEDESC od = desc(DDSCAPS_OVERLAY, 40, 30, 32, false), sd = desc(DDSCAPS_VIDEOMEMORY, 20, 20, 32, true);
    ASSERT_EQ(dd->CreateSurface(&od, &ov, nullptr), DD_OK);
    ASSERT_EQ(dd->CreateSurface(&sd, &off, nullptr), DD_OK);
    // Three surfaces and not four: the refused request above must leave none behind.
    EXPECT_EQ(d.live_surfaces(), 3);

    // Refusals write nothing.
    RECT outside{10, 10, 50, 20};
    // off is 20 by 20, so a right edge of 50 lies outside; the fill is refused, not clipped.
    EXPECT_EQ(fill(off, &outside, 0xFFFFFFFF), DDERR_INVALIDPARAMS);
    RECT small{0, 0, 5, 5};
    EXPECT_EQ(ov->Blt(&small, off, nullptr, 0, nullptr), DDERR_UNSUPPORTED);   // no stretching
    DDSURFACEDESC lk{};
    lk.dwSize = sizeof lk;
    EXPECT_EQ(off->Unlock(nullptr), DDERR_NOTLOCKED);
    ASSERT_EQ(off->Lock(nullptr, &lk, DDLOCK_WAITNOTBUSY, nullptr), DD_OK);
    EXPECT_EQ(static_cast<DWORD*>(lk.lpSurface)[0], 0u);
    // The first lock is still held, and a surface takes one at a time.
    EXPECT_EQ(off->Lock(nullptr, &lk, 0, nullptr), DDERR_SURFACEBUSY);
    EXPECT_EQ(off->Unlock(nullptr), DD_OK);
    EXPECT_EQ(off->UpdateOverlay(nullptr, primary, nullptr, DDOVER_SHOW, nullptr), DDERR_NOTAOVERLAYSURFACE);
    // The flag says that a constant alpha comes from the effects record, so a null record is an
    // error.
    EXPECT_EQ(ov->UpdateOverlay(nullptr, primary, nullptr, DDOVER_ALPHACONSTOVERRIDE, nullptr), DDERR_INVALIDPARAMS);

    // White desktop; a red overlay at half strength over (100, 50)-(180, 110), stretched 2x.
    ASSERT_EQ(fill(primary, nullptr, 0xFFFF), DD_OK);
    ASSERT_EQ(fill(ov, nullptr, 0x00FF0000), DD_OK);
    RECT src{0, 0, 40, 30}, dst{100, 50, 180, 110};
    DDOVERLAYFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwAlphaConstBitDepth = 8;
    fx.dwAlphaConst = 128;
    // The 40 by 30 source goes to an 80 by 60 target, which is the stretch that Blt refused above.
    ASSERT_EQ(ov->UpdateOverlay(&src, primary, &dst, DDOVER_SHOW | DDOVER_ALPHACONSTOVERRIDE, &fx), DD_OK);
    wince::Frame f = d.frame();
    EXPECT_EQ(f.at(99, 50), 0xFFFFFFu);
    EXPECT_EQ(f.at(100, 50), 0xFF7F7Fu);   // (255 * 128 + 255 * 127 + 127) / 255 = 255; 255 * 127 / 255 = 127
    // Right and bottom edges are exclusive: column 179 is the overlay's last, 180 shows the
    // desktop again.
    EXPECT_EQ(f.at(179, 109), 0xFF7F7Fu);
    EXPECT_EQ(f.at(180, 109), 0xFFFFFFu);
    // The primary reached through a copy from an off-screen surface (16 <- 32 bits).
    ASSERT_EQ(fill(off, nullptr, 0xFF0000FF), DD_OK);
    RECT at{0, 0, 20, 20};
    ASSERT_EQ(primary->Blt(&at, off, nullptr, 0, nullptr), DD_OK);
    // Full blue must survive the narrowing to 16 bits and come back as 0xFF, not as a slightly
    // darker shade.
    EXPECT_EQ(d.frame().at(19, 19), 0x0000FFu);
    ASSERT_EQ(ov->UpdateOverlay(nullptr, primary, nullptr, DDOVER_HIDE, nullptr), DD_OK);
    // White again without redrawing: the overlay is blended into the frame only and leaves the
    // primary's pixels alone.
    EXPECT_EQ(d.frame().at(100, 50), 0xFFFFFFu);

    ov->Release();
    off->Release();
    primary->Release();
    dd->Release();
    // The counts fall to zero only if each create above is matched by a release and the refused
    // ones kept no reference.
    EXPECT_EQ(d.live_surfaces(), 0);
    EXPECT_EQ(d.live_directdraw(), 0);
    EXPECT_TRUE(d.overlays().empty());
}

} // namespace
