// The "WidgetCheck" window that widget_check and playback_probe share: the
// class, the window (visible, caption and system menu, default place and
// size), its message loop, and the handlers both programs have (left
// button down remembers the tap and traces it, character traces it,
// destroy posts the quit message). Each program adds its own paint and,
// when it has them, create and timer handlers.
#pragma once
#include "wince/gwe.h"

struct WidgetWindowHandlers {
    LRESULT (*paint)(HWND) = nullptr;
    LRESULT (*create)(HWND) = nullptr;   // optional
    LRESULT (*timer)(HWND) = nullptr;    // optional
};

// The last tap's client position; x is -1 before the first tap.
int WidgetTapX();
int WidgetTapY();

// Registers the class, creates and shows the window and runs its message
// loop; returns the quit message's code, or 16 when the window cannot be
// created (after "Error %d from CreateWindowExW()\r\n").
int RunWidgetWindow(HINSTANCE inst, int show, const WidgetWindowHandlers& handlers);
