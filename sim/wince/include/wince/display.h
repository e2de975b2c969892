// The board's side of the display stand-in: the window system's start,
// the composed frame buffer that tests dump, the escapes and overlay
// updates it recorded, and injected input (taps, keys, window actions).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "wince/ddraw.h"
#include "wince/kernel.h"

namespace wince {

struct DisplayConfig {
    int width = 800;
    int height = 480;
    uint32_t format = 0x8010;   // the primary's pixel format: 0x8010 (16-bit 5-6-5) or 0xB020 (32-bit)
    bool overlays = true;       // false: overlay surfaces cannot be created
};

// The board options display.width, display.height, display.bpp (16 or 32)
// and display.overlays (0 withdraws overlay support) over the defaults.
WINCE_API DisplayConfig display_config_from_board();

// A composed picture of the screen: 0x00RRGGBB per pixel, row by row.
struct Frame {
    int width = 0, height = 0;
    std::vector<uint32_t> xrgb;
    uint32_t at(int x, int y) const { return xrgb[size_t(y) * width + x]; }
};

// The pixels of a display surface, for a display escape that draws into it;
// `owner` keeps the surface alive while held.
struct SurfaceMemory {
    std::shared_ptr<void> owner;
    uint8_t* px = nullptr;
    int width = 0, height = 0, stride = 0;
    uint32_t format = 0;   // 0x8010 for 16-bit 5-6-5
};

struct EscapeRecord {
    int code;
    int in_bytes;
};

struct OverlayState {
    int width, height;
    bool shown;
    RECT src, dst;
    DWORD alpha;   // constant alpha (255 until an update overrides it)
};

struct OverlayUpdate {
    int surface;   // the overlay's number, in creation order from 1
    DWORD flags;
    DWORD alpha;   // the overlay's constant alpha after the update
    DWORD tick;    // board milliseconds
};

// Starts the window system with its display (once per kernel; later calls
// return the running one) and sets the named event "SYSTEM/GweApiSetReady".
// The first window-system call of a program starts it with
// display_config_from_board(). Call from a participant of the board.
class Display;
WINCE_API Display& start_window_system(const DisplayConfig& config);
WINCE_API Display& start_window_system();

class WINCE_API Display {
public:
    // The screen as it shows: the primary surface with every shown overlay
    // composed over it in creation order by its constant alpha; with the
    // graphics layer's blending on (escape 101029 with 1) the per-pixel
    // alpha of an overlay with alpha pixels counts too. Overlays are
    // stretched to their destination rectangles (nearest sample).
    Frame frame();
    const DisplayConfig& config() const;
    std::vector<EscapeRecord> escapes() const;
    bool gfx_blending() const;
    std::vector<OverlayState> overlays() const;         // live overlays, in creation order
    std::vector<OverlayUpdate> overlay_updates() const;  // every UpdateOverlay call that succeeded
    // A pixel (0xAARRGGBB) of a live overlay (creation order), or of the
    // surface whose device context last sent a display escape; 0 when
    // there is none or (x, y) lies outside.
    uint32_t overlay_pixel(size_t overlay, int x, int y) const;
    uint32_t escape_surface_pixel(int x, int y) const;
    // The surface whose device context sends the escape being answered (the
    // primary for the screen's); false when there is none.
    bool escape_surface_memory(SurfaceMemory* out) const;
    int live_surfaces() const;     // DirectDraw surfaces not yet released
    int live_directdraw() const;   // DirectDraw objects not yet released

    // Injected input, delivered through the message queues: a tap (left
    // button down and up) at screen (x, y) to the top window there, or to
    // the focus window (else the top window) when none contains it; a key down (and a character
    // when `ch` is given) to the focus window; window actions by name.
    void tap(int x, int y);
    void key(UINT vk, WCHAR ch = 0);
    HWND find_window(const std::u16string& name) const;
    bool close_window(const std::u16string& name);
    bool activate_window(const std::u16string& name, WORD code);

    struct Impl;
    explicit Display(Impl* impl) : impl_(impl) {}
private:
    Impl* impl_;
};

} // namespace wince
