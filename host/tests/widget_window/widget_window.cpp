// The shared "WidgetCheck" window.
#include "widget_window.h"

namespace {

// Keeps the state of one window per process: the last tap and a copy of the program's handlers,
// both read from the window procedure. A tap stores its position and invalidates the window, and
// the paint handler that follows reads it back through WidgetTapX and WidgetTapY. Closing the
// window posts the quit message, which ends the loop in RunWidgetWindow.
int g_tap_x = -1, g_tap_y = -1;
WidgetWindowHandlers g_handlers;

LRESULT on_destroy(HWND, WPARAM, LPARAM) {
    PostQuitMessage(0);
    return 0;
}

LRESULT on_lbuttondown(HWND wnd, WPARAM keys, LPARAM pos) {
    // The cast restores the sign that LOWORD drops: x = -20 arrives as 0xFFEC, or 65516, and
    // becomes -20 again.
    g_tap_x = int16_t(LOWORD(pos));
    g_tap_y = int16_t(HIWORD(pos));
    NKDbgPrintfW(u"WIDGET_CHECK: WM_LBUTTONDOWN x=%d y=%d flags=0x%08x\r\n", g_tap_x, g_tap_y, unsigned(keys));
    // TRUE erases the background before the repaint, so the disc of the previous tap disappears.
    InvalidateRect(wnd, nullptr, TRUE);
    return 0;
}

LRESULT on_char(HWND, WPARAM ch, LPARAM) {
    NKDbgPrintfW(u"WIDGET_CHECK: Character=%0c", int(ch));
    return 0;
}

LRESULT window_proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    // Called without a null test, so each program must set paint; create and timer may stay null.
    case WM_PAINT: return g_handlers.paint(wnd);
    case WM_DESTROY: return on_destroy(wnd, wp, lp);
    case WM_LBUTTONDOWN: return on_lbuttondown(wnd, wp, lp);
    case WM_CHAR: return on_char(wnd, wp, lp);
    case WM_CREATE:
        if (g_handlers.create) return g_handlers.create(wnd);
        break;
    case WM_TIMER:
        if (g_handlers.timer) return g_handlers.timer(wnd);
        break;
    }
    return DefWindowProcW(wnd, msg, wp, lp);
}

} // namespace

int WidgetTapX() { return g_tap_x; }
int WidgetTapY() { return g_tap_y; }

int RunWidgetWindow(HINSTANCE inst, int show, const WidgetWindowHandlers& handlers) {
    // Must come before CreateWindowExW, which sends WM_CREATE before it returns.
    g_handlers = handlers;
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) { return window_proc(w, m, wp, lp); };
    wc.cbWndExtra = 4;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = u"WidgetCheck";
    RegisterClassW(&wc);
    HWND wnd = CreateWindowExW(0, u"WidgetCheck", u"WidgetCheck", WS_VISIBLE | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, inst, nullptr);
    if (!wnd) NKDbgPrintfW(u"Error %d from CreateWindowExW()\r\n", int(GetLastError()));
    ShowWindow(wnd, show);
    UpdateWindow(wnd);
    if (!wnd) return 16;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // A window the loop outlived (its destroy message was posted, not sent
    // by DestroyWindow) goes with the program; a destroyed one is refused.
    DestroyWindow(wnd);
    // The quit message's wParam is the code given to PostQuitMessage, 0 from on_destroy.
    return int(msg.wParam);
}
