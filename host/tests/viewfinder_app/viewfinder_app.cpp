// viewfinder_app: a full-screen mock-up of a camera user interface on the
// display's overlay hardware: a preview picture on an overlay stretched
// over the screen, a control strip composed off screen and copied to a
// surface the display driver is told about by escape 101028, and the
// overlay's constant alpha fading out under a 250 ms timer when the up or
// down key is pressed.
#include "overlay_common.h"

// start builds the window, the surfaces and the first picture; after that everything happens in
// window_proc. A key press copies the strip, sets g_alpha back to 255 and starts the timer, and
// the timer messages lower it until it reaches 0. The surfaces are globals shared by both, and
// release_all gives them back when the window is destroyed or a step of start fails.
DBGPARAM dpCurSettings = {u"VIEWFINDER", {u"Errors"}, 0x1};

using namespace overlay;

namespace {

constexpr UINT_PTR kTimer = 1;
constexpr UINT kPeriodMs = 250;
constexpr LONG kStep = 16;

HINSTANCE g_inst;
HWND g_wnd;
IDirectDraw* g_dd;
IDirectDrawSurface *g_primary, *g_alternate, *g_offscreen, *g_overlay;
RECT g_overlay_src{0, 0, 400, 230}, g_strip{0, 0, 800, 200}, g_overlay_dst;
LONG g_alpha = 255;

// Hides the overlay while the primary surface it lies on still exists, then releases the surfaces
// before the DirectDraw object that made them. It can run twice, so a second pass has to find the
// pointers null.
void release_all() {
    if (g_overlay) {
        g_overlay->UpdateOverlay(nullptr, g_primary, nullptr, DDOVER_HIDE, nullptr);
        release(g_overlay);
    }
    release(g_alternate);
    // The off-screen strip goes too (it would otherwise outlive the program).
    release(g_offscreen);
    release(g_primary);
    release(g_dd);
}

// DestroyWindow sends WM_DESTROY, which runs release_all a second time. Returns FALSE so that
// start can return the call directly.
BOOL fail(LPCWSTR message) {
    release_all();
    trace_failure(message);
    DestroyWindow(g_wnd);
    return FALSE;
}

// Applies g_alpha to the overlay, which must exist: the callers in window_proc test it first.
void show_alpha(DWORD flags) {
    DDOVERLAYFX fx = alpha_fx(DWORD(g_alpha));
    g_overlay->UpdateOverlay(&g_overlay_src, g_primary, &g_overlay_dst, flags, &fx);
}

LRESULT window_proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_SETCURSOR:
        SetCursor(nullptr);
        return 1;
    case WM_DESTROY:
        release_all();
        PostQuitMessage(0);
        return 0;
    case WM_ACTIVATE:
        return 0;
    case WM_KEYDOWN:
        switch (wp) {
        case '0': case VK_ESCAPE: case VK_ADD: case VK_F12:
            PostMessageW(wnd, WM_CLOSE, 0, 0);
            return 0;
        case VK_UP: case VK_DOWN:
            // Stops a fade that is still running, so the new one begins at 255 and holds it for a
            // full period.
            KillTimer(wnd, kTimer);
            if (!g_alternate || !g_offscreen || g_alternate->Blt(&g_strip, g_offscreen, &g_strip, 0, nullptr) != DD_OK)
                OutputDebugStringW(u"Unable to Copy from Primary to OVLY\r\n");
            g_alpha = 255;
            if (g_overlay) show_alpha(DDOVER_SHOW | DDOVER_ALPHACONSTOVERRIDE);
            SetTimer(wnd, kTimer, kPeriodMs, nullptr);
            return 0;
        default: break;
        }
        break;
    case WM_TIMER:
        // Clamped at 0, since 255 is no multiple of 16: after 15 steps the alpha is 15, and the
        // 16th would give -1. A whole fade takes 16 * 250 ms, or 4 seconds.
        g_alpha = g_alpha - kStep < 0 ? 0 : g_alpha - kStep;
        if (g_overlay) show_alpha(DDOVER_SHOW | DDOVER_ALPHACONSTOVERRIDE);
        if (g_alpha == 0) KillTimer(wnd, kTimer);
        break;
    default: break;
    }
    return DefWindowProcW(wnd, msg, wp, lp);
}

BOOL start(int show) {
    g_wnd = create_window(g_inst, u"ViewFinder", u"DDraw ViewFinder App",
                          [](HWND w, UINT m, WPARAM wp, LPARAM lp) { return window_proc(w, m, wp, lp); }, show);
    if (!g_wnd) return FALSE;
    if (LPCWSTR failed = open_primary(g_wnd, &g_dd, &g_primary)) return fail(failed);
    DDSURFACEDESC d = surface_desc(DDSCAPS_VIDEOMEMORY, 800, 200, true);
    if (g_dd->CreateSurface(&d, &g_alternate, nullptr) != DD_OK) return fail(u"CreateSurface Alternate FAILED");
    d = surface_desc(DDSCAPS_VIDEOMEMORY, 800, 200, true);
    if (g_dd->CreateSurface(&d, &g_offscreen, nullptr) != DD_OK) {
        OutputDebugStringW(u"Error in Surfacecreation\r\n");
        return fail(u"CreateSurface Offscreen FAILED");
    }
    d = surface_desc(DDSCAPS_OVERLAY, 400, 230, false);
    if (g_dd->CreateSurface(&d, &g_overlay, nullptr) != DD_OK) return fail(u"CreateSurface Overlay 1 FAILED");

    g_primary->Restore();
    g_alternate->Restore();
    g_overlay->Restore();
    // The fill comes before the buttons, which it would otherwise paint over.
    colour_fill(g_offscreen, 0xFF808080);
    draw_bitmap(g_inst, g_offscreen, u"IDB_VIDEOBITMAP", 200, 68);
    draw_bitmap(g_inst, g_offscreen, u"IDB_SETTINGSBITMAP", 600, 68);
    draw_bitmap(g_inst, g_offscreen, u"IDB_PHOTOBITMAP", 0, 68);
    draw_bitmap(g_inst, g_overlay, u"IDB_PREVIEWBITMAP", 0, 0);

    HDC dc;
    // The escape carries no data of its own; the surface is identified by the device context it is
    // sent through.
    if (g_alternate->GetDC(&dc) == DD_OK) {
        ExtEscape(dc, 101028, 1, nullptr, 0, nullptr);
        g_alternate->ReleaseDC(dc);
    }

    // The 400 by 230 source is stretched to the whole screen; at 800 by 480 that is twice the
    // width and about 2.09 times the height.
    g_overlay_dst = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    g_overlay->UpdateOverlay(&g_overlay_src, g_primary, &g_overlay_dst, DDOVER_SHOW, nullptr);
    show_alpha(DDOVER_ALPHACONSTOVERRIDE);
    return TRUE;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE inst, HINSTANCE, LPWSTR, int show) {
    // Set before start, which needs it for the window and for loading the bitmaps.
    g_inst = inst;
    if (!start(show)) return 0;
    return run_message_loop();
}
