// overlay_blend_demo: a full-screen demonstration of the display's
// alpha-blended overlay layers: a picture overlay over the screen, up to
// eight coloured semi-transparent layers with a black cross each, the
// picture's constant alpha, the graphics layer's blending switched by
// escape 101029, and the layers drifting under a 100 ms timer.
#include "overlay_common.h"

// Shows a picture overlay stretched over the screen and stacks up to eight tinted layers above it,
// all driven by window messages. start() makes the window, the primary surface, the picture and
// the timer in that order, then the message loop feeds window_proc, which turns keys, activation
// and timer ticks into overlay calls. The state is global: the first g_count entries of g_layers
// are the live layers, and g_layer_dst holds each one's screen rectangle under the same index.
// Teardown goes through release_all(), whether start() fails or the window is destroyed.
DBGPARAM dpCurSettings = {u"XAVO_ALPHALAYER", {u"Errors"}, 0x1};

using namespace overlay;

namespace {

constexpr UINT_PTR kTimer = 1;
constexpr DWORD kMaxLayers = 8;
constexpr LONG kLayerSize = 256;

HINSTANCE g_inst;
HWND g_wnd;
IDirectDrawSurface* g_layers[kMaxLayers];
DWORD g_count = 0;
bool g_moving = false, g_shown = false;
IDirectDraw* g_dd;
IDirectDrawSurface *g_primary, *g_picture;
DWORD g_picture_alpha = 255;
RECT g_layer_src{0, 0, kLayerSize, kLayerSize};
RECT g_layer_dst[kMaxLayers];
RECT g_picture_src{0, 0, 400, 230}, g_picture_dst;
LONG g_cx, g_cy;

void gfx_blend(DWORD on) {
    HDC dc = GetDC(nullptr);
    // The on/off value travels in the input-size argument; there is no data buffer behind it.
    ExtEscape(dc, 101029, int(on), nullptr, 0, nullptr);
    ReleaseDC(nullptr, dc);
}

// Releases the surfaces before g_dd, which created them. The primary outlives the picture because
// hiding an overlay names the primary as its destination.
void release_all() {
    for (DWORD i = 0; i < g_count; ++i) release(g_layers[i]);
    g_count = 0;
    if (g_picture) {
        g_picture->UpdateOverlay(nullptr, g_primary, nullptr, DDOVER_HIDE, nullptr);
        release(g_picture);
    }
    release(g_primary);
    release(g_dd);
}

// Returns FALSE so that start() can clean up and leave in one statement. DestroyWindow sends
// WM_DESTROY, so release_all() is entered a second time, by then with g_count at 0.
BOOL fail(LPCWSTR message) {
    release_all();
    trace_failure(message);
    DestroyWindow(g_wnd);
    return FALSE;
}

void add_layer() {
    if (g_count < kMaxLayers) {
        const DWORD n = g_count;
        IDirectDrawSurface* s = nullptr;
        DDSURFACEDESC d = surface_desc(DDSCAPS_OVERLAY, kLayerSize, kLayerSize, true);
        if (!g_dd || g_dd->CreateSurface(&d, &s, nullptr) != DD_OK) {
            OutputDebugStringW(u"AddLayer: CreateSurface FAILED");
        } else {
            // v rises with the index from 128 at n = 0 to 239 at n = 7 (127 * 7 / 8 = 111). It
            // fills both the top byte and one colour byte, cycling red, green, blue: layer 0 is
            // 0x80800000, layer 1 is 0x8F008F00.
            const DWORD v = 128 + (127 * n) / 8;
            const DWORD colour = v << 24 | v << (n % 3 == 0 ? 16 : n % 3 == 1 ? 8 : 0);
            colour_fill(s, colour);
            DDSURFACEDESC lk{};
            lk.dwSize = sizeof lk;
            if (s->Lock(nullptr, &lk, DDLOCK_WAITNOTBUSY, nullptr) != DD_OK) {
                OutputDebugStringW(u"AddLayer: Lock FAILED");
            } else {
                auto* bits = static_cast<BYTE*>(lk.lpSurface);
                for (LONG i = 0; i < kLayerSize; ++i) {
                    // lPitch counts bytes and may exceed the visible row, so the row address is
                    // worked out on a BYTE pointer before the cast. Each row gets one pixel on
                    // either diagonal, which draws the cross.
                    auto* row = reinterpret_cast<DWORD*>(bits + i * lk.lPitch);
                    row[i] = 0xFF000000;
                    row[kLayerSize - 1 - i] = 0xFF000000;
                }
                s->Unlock(nullptr);
            }
            RECT& r = g_layer_dst[n];
            // Spreads the layers along the screen's diagonal in eighths of the free space. On a
            // screen 800 wide that space is 544, so layer 1 starts at 68 and layer 7 at 476.
            r.left = LONG((n * DWORD(g_cx - kLayerSize)) >> 3);
            r.top = LONG((n * DWORD(g_cy - kLayerSize)) >> 3);
            r.right = r.left + kLayerSize;
            r.bottom = r.top + kLayerSize;
            if (s->UpdateOverlay(&g_layer_src, g_primary, &r, DDOVER_SHOW, nullptr) != DD_OK) {
                OutputDebugStringW(u"AddLayer: UpdateOverlay SHOW FAILED");
                s->Release();
            } else {
                // The layer is counted only once it is showing; a failed one is released above, so
                // the array has no gaps.
                g_layers[g_count++] = s;
            }
        }
    }
    NKDbgPrintfW(u"XAVO_ALPHALAYER:  Add layer  (# of Layers = %d)", int(g_count));
}

void remove_layer() {
    if (g_count > 0) {
        IDirectDrawSurface* s = g_layers[--g_count];
        g_layers[g_count] = nullptr;
        s->UpdateOverlay(nullptr, g_primary, nullptr, DDOVER_HIDE, nullptr);
        s->Release();
    }
    NKDbgPrintfW(u"XAVO_ALPHALAYER:  Remove layer (# of Layers = %d)", int(g_count));
}

// The index picks the motion: right, down, left, or standing still for every fourth layer. A
// failed update ends the pass, leaving later layers where they were until the next tick.
void move_layers() {
    for (DWORD i = 0; i < g_count; ++i) {
        RECT& r = g_layer_dst[i];
        switch (i % 4) {
        case 0:
            // Wraps before the step could reach the edge, since the rectangle must stay on the
            // screen: at width 800, a right edge of 790 sends the layer back to 0.
            if (r.right + 10 >= g_cx) { r.left = 0; r.right = kLayerSize; }
            else { r.left += 10; r.right += 10; }
            break;
        case 1:
            if (r.bottom + 10 >= g_cy) { r.top = 0; r.bottom = kLayerSize; }
            else { r.top += 10; r.bottom += 10; }
            break;
        case 2:
            if (r.left < 10) { r.right = g_cx; r.left = g_cx - kLayerSize; }
            else { r.left -= 10; r.right -= 10; }
            break;
        default: break;
        }
        if (g_layers[i]->UpdateOverlay(&g_layer_src, g_primary, &r, DDOVER_SHOW, nullptr) != DD_OK) {
            OutputDebugStringW(u"MoveLayers: UpdateOverlay SHOW FAILED");
            return;
        }
    }
}

void change_alpha(LONG delta) {
    OutputDebugStringW(u"XAVO_ALPHA:  Change GFX alpha");
    // Signed arithmetic lets a step below zero be clamped: 15 - 30 gives -15 and is stored as 0,
    // where a DWORD would wrap to a huge value.
    LONG a = LONG(g_picture_alpha) + delta;
    g_picture_alpha = DWORD(a < 0 ? 0 : a > 255 ? 255 : a);
    if (!g_picture) return;
    DDOVERLAYFX fx = alpha_fx(g_picture_alpha);
    g_picture->UpdateOverlay(&g_picture_src, g_primary, &g_picture_dst, DDOVER_ALPHACONSTOVERRIDE, &fx);
}

LRESULT window_proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_DESTROY:
        release_all();
        PostQuitMessage(0);
        return 0;
    case WM_ACTIVATE: {
        const WORD code = LOWORD(wp);
        if (code == WA_ACTIVE) {
            gfx_blend(1);
            g_shown = true;
            // Activation can arrive while the window is still being created, before the picture
            // exists, hence the test.
            if (g_picture) g_picture->UpdateOverlay(&g_picture_src, g_primary, &g_picture_dst, DDOVER_SHOW, nullptr);
            for (DWORD i = 0; i < g_count; ++i)
                g_layers[i]->UpdateOverlay(&g_layer_src, g_primary, &g_layer_dst[i], DDOVER_SHOW, nullptr);
        } else if (code == WA_INACTIVE) {
            for (DWORD i = 0; i < g_count; ++i) g_layers[i]->UpdateOverlay(nullptr, g_primary, nullptr, DDOVER_HIDE, nullptr);
            if (g_picture) g_picture->UpdateOverlay(nullptr, g_primary, nullptr, DDOVER_HIDE, nullptr);
            gfx_blend(0);
            g_shown = false;
        }
        // Gates the timer branch, so the layers stand still while the window is inactive although
        // ticks keep coming.
        g_moving = code == WA_ACTIVE || code == WA_CLICKACTIVE;
        return 0;
    }
    case WM_SETCURSOR:
        SetCursor(nullptr);
        return 1;
    case WM_KEYDOWN:
        switch (wp) {
        // Posting WM_CLOSE lets DefWindowProcW destroy the window, which leads to the cleanup in
        // WM_DESTROY.
        case '0': case VK_ESCAPE: case VK_ADD: case VK_F12: PostMessageW(wnd, WM_CLOSE, 0, 0); return 0;
        case VK_UP: change_alpha(30); return 0;
        case VK_DOWN: change_alpha(-30); return 0;
        case '1': case 'E': case 'e': add_layer(); return 0;
        case '2': case 'R': case 'r': remove_layer(); return 0;
        case '3': case 'T': case 't':
            g_shown = !g_shown;
            if (g_picture) g_picture->UpdateOverlay(nullptr, g_primary, nullptr, g_shown ? DDOVER_SHOW : DDOVER_HIDE, nullptr);
            gfx_blend(g_shown ? 1 : 0);
            return 0;
        default: break;
        }
        break;
    case WM_TIMER:
        if (wp == kTimer && g_moving) move_layers();
        break;
    default: break;
    }
    return DefWindowProcW(wnd, msg, wp, lp);
}

BOOL start(int show) {
    g_cx = GetSystemMetrics(SM_CXSCREEN);
    g_cy = GetSystemMetrics(SM_CYSCREEN);
    g_wnd = create_window(g_inst, u"LayerStack", u"DDraw Alpha App",
                          [](HWND w, UINT m, WPARAM wp, LPARAM lp) { return window_proc(w, m, wp, lp); }, show);
    if (!g_wnd) return FALSE;
    // open_primary returns null on success and otherwise the message to report.
    if (LPCWSTR failed = open_primary(g_wnd, &g_dd, &g_primary)) return fail(failed);
    DDSURFACEDESC d = surface_desc(DDSCAPS_OVERLAY, 400, 230, false);
    if (g_dd->CreateSurface(&d, &g_picture, nullptr) != DD_OK) return fail(u"CreateSurface Overlay 1 FAILED");

    g_primary->Restore();
    g_picture->Restore();
    for (DWORD i = 0; i < g_count; ++i) g_layers[i]->Restore();
    draw_bitmap(g_inst, g_picture, u"IDB_BITMAP1", 0, 0);
    gfx_blend(1);
    g_picture_dst = {0, 0, g_cx, g_cy};
    g_picture->UpdateOverlay(&g_picture_src, g_primary, &g_picture_dst, DDOVER_SHOW, nullptr);
    // Each tick moves a layer 10 pixels, so 100 ms gives roughly 100 pixels a second.
    if (!SetTimer(g_wnd, kTimer, 100, nullptr)) return fail(u"SetTimer FAILED");
    return TRUE;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE inst, HINSTANCE, LPWSTR, int show) {
    g_inst = inst;
    // After a failed start the window is already gone, so the message loop is skipped.
    if (!start(show)) return 0;
    return run_message_loop();
}
