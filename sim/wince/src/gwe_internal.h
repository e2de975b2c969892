// The window system's hooks that the device-context plumbing of files.cpp
// calls: device contexts of windows, surfaces and memory are the window
// system's (gwe.cpp); the screen's own context stays in files.cpp.
#pragma once
#include "wince/platform.h"

namespace wince {
bool gwe_owns_dc(HDC dc);
HDC gwe_window_dc(HWND wnd);
bool gwe_release_dc(HDC dc);
// Told of the context of each escape before its handler runs.
void gwe_note_escape_dc(HDC dc);
} // namespace wince
