// What the two overlay demonstrations share: the pixel formats, the
// description and effects records, bitmap drawing onto a surface, and the
// failure exit's text.
#pragma once
#include "wince/ddraw.h"

namespace overlay {

inline DDPIXELFORMAT pixel_format(bool alpha) {
    DDPIXELFORMAT p{};
    p.dwSize = sizeof p;
    p.dwFlags = alpha ? 0x41 : 0x40;
    p.dwRGBBitCount = 32;
    p.dwRBitMask = 0x00FF0000;
    p.dwGBitMask = 0x0000FF00;
    p.dwBBitMask = 0x000000FF;
    p.dwRGBAlphaBitMask = alpha ? 0xFF000000 : 0;
    return p;
}

inline DDSURFACEDESC primary_desc() {
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    return d;
}

inline DDSURFACEDESC surface_desc(DWORD caps, DWORD w, DWORD h, bool alpha) {
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    d.ddsCaps.dwCaps = caps;
    d.dwWidth = w;
    d.dwHeight = h;
    d.ddpfPixelFormat = pixel_format(alpha);
    return d;
}

inline DDOVERLAYFX alpha_fx(DWORD alpha) {
    DDOVERLAYFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwAlphaConstBitDepth = 8;
    fx.dwAlphaConst = alpha;
    return fx;
}

inline HRESULT colour_fill(IDirectDrawSurface* s, DWORD colour) {
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = colour;
    return s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
}

// Draws a bitmap resource of the module onto a surface at (x, y); nothing
// when it cannot be loaded.
inline void draw_bitmap(HINSTANCE inst, IDirectDrawSurface* surface, LPCWSTR name, int x, int y) {
    HBITMAP bmp = LoadBitmapW(inst, name);
    if (!bmp) return;
    HDC mem = CreateCompatibleDC(nullptr);
    SelectObject(mem, bmp);
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_HEIGHT | DDSD_WIDTH;
    surface->GetSurfaceDesc(&d);
    HDC dc;
    if (surface->GetDC(&dc) == DD_OK) {
        BitBlt(dc, x, y, int(d.dwWidth), int(d.dwHeight), mem, 0, 0, SRCCOPY);
        surface->ReleaseDC(dc);
    }
    DeleteDC(mem);
    DeleteObject(bmp);
}

// The failure exit's text: "Surfer:" followed by the message, formatted
// into a 128-character buffer from its eighth character on.
inline void trace_failure(LPCWSTR message) {
    WCHAR text[128] = u"Surfer:";
    _snwprintf(text + 7, 121, u"%s", message);
    text[127] = 0;
    OutputDebugStringW(text);
}

// The full-screen top-most pop-up window of a demonstration (class style
// 3, icon 101, arrow cursor, black background), shown, updated and given
// the focus; nullptr when it cannot be created.
inline HWND create_window(HINSTANCE inst, LPCWSTR cls, LPCWSTR name, WNDPROC proc, int show) {
    WNDCLASSW wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = proc;
    wc.hInstance = inst;
    wc.hIcon = LoadIconW(inst, MAKEINTRESOURCE(101));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = cls;
    RegisterClassW(&wc);
    HWND wnd = CreateWindowExW(WS_EX_TOPMOST, cls, name, WS_POPUP, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                               GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr, inst, nullptr);
    if (!wnd) return nullptr;
    ShowWindow(wnd, show);
    UpdateWindow(wnd);
    SetFocus(wnd);
    return wnd;
}

// The DirectDraw object, its cooperative level and the primary surface:
// nullptr, or the failure exit's message of the step that failed.
inline LPCWSTR open_primary(HWND wnd, IDirectDraw** dd, IDirectDrawSurface** primary) {
    if (DirectDrawCreate(nullptr, dd, nullptr) != DD_OK) return u"DirectDrawCreate FAILED";
    if ((*dd)->SetCooperativeLevel(wnd, 0) != DD_OK) return u"SetCooperativeLevel FAILED";
    DDSURFACEDESC d = primary_desc();
    if ((*dd)->CreateSurface(&d, primary, nullptr) != DD_OK) return u"CreateSurface Primary FAILED";
    return nullptr;
}

// The message loop until the quit message; its code.
inline int run_message_loop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return int(msg.wParam);
}

template <typename T>
void release(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

} // namespace overlay
