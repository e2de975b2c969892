// widget_check: a minimal windowed program that shows the display, the
// window system and touch input work: after ten seconds it opens a window
// with a centred caption text, marks the last tap with a black disc and
// traces taps and typed characters to the debug output.
#include "widget_window.h"

DBGPARAM dpCurSettings = {u"WIDGET_CHECK", {u"Errors"}, 0x1};

namespace {

LRESULT on_paint(HWND wnd) {
    RECT rc;
    GetClientRect(wnd, &rc);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(wnd, &ps);
    DrawTextW(dc, u"Widget Check App!", -1, &rc, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    if (WidgetTapX() != -1) {
        SelectObject(dc, GetStockObject(BLACK_BRUSH));
        Ellipse(dc, WidgetTapX(), WidgetTapY(), WidgetTapX() + 50, WidgetTapY() + 50);
    }
    EndPaint(wnd, &ps);
    return 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE inst, HINSTANCE, LPWSTR, int show) {
    OutputDebugStringW(u"**** WIDGET_CHECK started ****\r\n");
    OutputDebugStringW(u"WIDGET_CHECK: Sleeping 10 seconds\r\n");
    Sleep(10000);
    OutputDebugStringW(u"WIDGET_CHECK: Creating window\r\n");
    WidgetWindowHandlers h;
    h.paint = on_paint;
    return RunWidgetWindow(inst, show, h);
}
