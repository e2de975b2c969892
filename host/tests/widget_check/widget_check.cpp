// widget_check: a minimal windowed program that shows the display, the
// window system and touch input work: after ten seconds it opens a window
// with a centred caption text, marks the last tap with a black disc and
// traces taps and typed characters to the debug output.
#include "wince/gwe.h"

DBGPARAM dpCurSettings = {u"WIDGET_CHECK", {u"Errors"}, 0x1};

namespace {

int g_tap_x = -1, g_tap_y = -1;

LRESULT on_paint(HWND wnd, WPARAM, LPARAM) {
    RECT rc;
    GetClientRect(wnd, &rc);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(wnd, &ps);
    DrawTextW(dc, u"Widget Check App!", -1, &rc, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    if (g_tap_x != -1) {
        SelectObject(dc, GetStockObject(BLACK_BRUSH));
        Ellipse(dc, g_tap_x, g_tap_y, g_tap_x + 50, g_tap_y + 50);
    }
    EndPaint(wnd, &ps);
    return 0;
}

LRESULT on_destroy(HWND, WPARAM, LPARAM) {
    PostQuitMessage(0);
    return 0;
}

LRESULT on_lbuttondown(HWND wnd, WPARAM keys, LPARAM pos) {
    g_tap_x = int16_t(LOWORD(pos));
    g_tap_y = int16_t(HIWORD(pos));
    NKDbgPrintfW(u"WIDGET_CHECK: WM_LBUTTONDOWN x=%d y=%d flags=0x%08x\r\n", g_tap_x, g_tap_y, unsigned(keys));
    InvalidateRect(wnd, nullptr, TRUE);
    return 0;
}

LRESULT on_char(HWND, WPARAM ch, LPARAM) {
    NKDbgPrintfW(u"WIDGET_CHECK: Character=%0c", int(ch));
    return 0;
}

const struct {
    UINT message;
    LRESULT (*handler)(HWND, WPARAM, LPARAM);
} k_handlers[] = {
    {WM_PAINT, on_paint},
    {WM_DESTROY, on_destroy},
    {WM_LBUTTONDOWN, on_lbuttondown},
    {WM_CHAR, on_char},
};

LRESULT window_proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    for (const auto& h : k_handlers)
        if (h.message == msg) return h.handler(wnd, wp, lp);
    return DefWindowProcW(wnd, msg, wp, lp);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE inst, HINSTANCE, LPWSTR, int show) {
    OutputDebugStringW(u"**** WIDGET_CHECK started ****\r\n");
    OutputDebugStringW(u"WIDGET_CHECK: Sleeping 10 seconds\r\n");
    Sleep(10000);
    OutputDebugStringW(u"WIDGET_CHECK: Creating window\r\n");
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
    return int(msg.wParam);
}
