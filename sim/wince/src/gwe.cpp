// The window system, the graphics interface and DirectDraw over the
// display driver stand-in. The display keeps a primary surface and the
// DirectDraw surfaces in memory; every blit and fill goes through the blit
// library's RASTEROP; overlays are composed over the primary when a frame
// is asked for. Windows belong to the thread that made them; each thread
// has its own message queue, woken by an event, with timers in board time.
// The board runs one context at a time, so the records need no locks.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

#include "gwe_internal.h"
#include "kstate.h"
#include "rasterop/rasterop.h"
#include "wince/display.h"

namespace wince {

namespace {

// Formats other than RGB565 and RGB888 count as four bytes a pixel, which covers XRGB8888 and
// ARGB8888. Strides and pixel addresses are worked out from this, so a new format narrower than 32
// bits needs its own case.
int bytes_of(uint32_t fmt) {
    switch (fmt) {
    case ROP_FMT_RGB565: return 2;
    case ROP_FMT_RGB888: return 3;
    default: return 4;
    }
}

// Pixels of a surface, a bitmap or the primary.
struct Surf {
    int w = 0, h = 0;
    uint32_t fmt = ROP_FMT_RGB565;
    int stride = 0;
    std::vector<uint8_t> px;
    // The DDSCAPS bits given to CreateSurface. They stay zero for decoded bitmaps and scratch
    // surfaces; the overlay bit decides whether UpdateOverlay accepts the surface.
    DWORD caps = 0;
    // Overlay state.
    int number = 0;
    // UpdateOverlay switches this with DDOVER_SHOW and DDOVER_HIDE, and the DDSurface destructor
    // clears it. Display::frame skips a surface while it is false.
    bool shown = false;
    // src is in this surface's pixels and is checked against its bounds; dst is in primary pixels
    // and may reach off the screen, because Display::frame clips it.
    RECT src{}, dst{};
    // Kept on a 0 to 255 scale whatever bit depth the caller used; UpdateOverlay rescales it.
    DWORD alpha = 255;
    Surf(int width, int height, uint32_t format) : w(width), h(height), fmt(format) {
        // Rows are rounded up to a multiple of four bytes: 5 pixels of RGB565 take 10 bytes and
        // get a stride of 12. Code that walks the rows must step by stride, not by width.
        stride = (w * bytes_of(fmt) + 3) & ~3;
        px.assign(size_t(stride) * h, 0);
    }
    // The descriptor borrows the pixel pointer, so it is good only while this Surf lives and px
    // keeps its size. The callers build a new one for each RASTEROP request.
    RopSurface desc() {
        RopSurface d{};
        d.size = sizeof d;
        d.format = fmt;
        d.width = uint32_t(w);
        d.height = uint32_t(h);
        d.pixels = px.data();
        d.stride = stride;
        return d;
    }
    // Right and bottom are exclusive, so a rectangle ending at w or h still fits, and an empty one
    // passes too. The DirectDraw methods check with this before they form a pixel address or a
    // blit.
    bool holds(const RECT& r) const { return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom && r.right <= w && r.bottom <= h; }
};

// A colour (bytes blue, green, red, alpha) in a surface's format.
uint32_t in_format(uint32_t fmt, uint32_t argb) {
    uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    // Each channel keeps its top bits: 0xFFC0C0C0 gives 24, 48 and 24, which pack to 0xC618.
    if (fmt == ROP_FMT_RGB565) return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    if (fmt == ROP_FMT_RGB888) return argb & 0xFFFFFF;
    return argb;
}

// Fills a rectangle (inside the surface) through RASTEROP.
int rop_fill(Surf& s, const RECT& r, uint32_t value) {
    // An empty rectangle counts as success without a blit. Clipping in dc_fill produces these
    // whenever a shape lies wholly outside the DC.
    if (r.right <= r.left || r.bottom <= r.top) return 0;
    // The colour travels as a one-pixel brush in the destination's own format, so value must
    // already be in that format. The brush lives on the stack, which is long enough because the
    // request is finished when RASTEROP returns.
    Surf brush(1, 1, s.fmt);
    std::memcpy(brush.px.data(), &value, bytes_of(s.fmt));
    RopSurface d = s.desc(), b = brush.desc();
    RopRequest q{};
    q.size = sizeof q;
    q.flags = ROP_FLAG_ROP;
    q.rop4 = ROP_ROP4_FILL;
    q.dest = &d;
    // The request takes a position and a size, while RECT holds exclusive right and bottom edges,
    // hence the subtraction.
    q.dest_rect = {r.left, r.top, r.right - r.left, r.bottom - r.top};
    q.brush = &b;
    q.brush_width = q.brush_height = 1;
    return RASTEROP(&q, nullptr);
}

// Copies a w x h block (inside both surfaces) through RASTEROP.
int rop_copy(Surf& d, int x, int y, Surf& s, int sx, int sy, int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    // Each descriptor carries its own format, so the two surfaces may differ; Display::frame
    // depends on this to turn an RGB565 primary into 32 bits.
    RopSurface dd = d.desc(), sd = s.desc();
    RopRequest q{};
    q.size = sizeof q;
    q.flags = ROP_FLAG_ROP;
    q.rop4 = ROP_ROP4_COPY;
    q.dest = &dd;
    q.dest_rect = {x, y, w, h};
    q.source = &sd;
    q.source_rect = {sx, sy, w, h};
    return RASTEROP(&q, nullptr);
}

// Rectangles that do not meet give an empty result, not an inverted one: 0 to 10 against 20 to 30
// gives left 20 and right 10, and right is then raised to 20. Callers can therefore treat a zero
// width or height as nothing to draw.
RECT intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// ---- the built-in font: 3 x 5 glyphs drawn at twice their size ----------------------
struct Glyph { char c; uint8_t rows[5]; };
const Glyph k_font[] = {
    {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}}, {'C', {3, 4, 4, 4, 3}}, {'D', {6, 5, 5, 5, 6}},
    {'E', {7, 4, 6, 4, 7}}, {'F', {7, 4, 6, 4, 4}}, {'G', {3, 4, 5, 5, 3}}, {'H', {5, 5, 7, 5, 5}},
    {'I', {7, 2, 2, 2, 7}}, {'J', {1, 1, 1, 5, 2}}, {'K', {5, 5, 6, 5, 5}}, {'L', {4, 4, 4, 4, 7}},
    {'M', {5, 7, 7, 5, 5}}, {'N', {6, 5, 5, 5, 5}}, {'O', {2, 5, 5, 5, 2}}, {'P', {6, 5, 6, 4, 4}},
    {'Q', {2, 5, 5, 6, 3}}, {'R', {6, 5, 6, 5, 5}}, {'S', {3, 4, 2, 1, 6}}, {'T', {7, 2, 2, 2, 2}},
    {'U', {5, 5, 5, 5, 7}}, {'V', {5, 5, 5, 5, 2}}, {'W', {5, 5, 7, 7, 5}}, {'X', {5, 5, 2, 5, 5}},
    {'Y', {5, 5, 2, 2, 2}}, {'Z', {7, 1, 2, 4, 7}}, {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}},
    {'2', {6, 1, 2, 4, 7}}, {'3', {6, 1, 2, 1, 6}}, {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 6, 1, 6}},
    {'6', {3, 4, 7, 5, 7}}, {'7', {7, 1, 2, 2, 2}}, {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 6}},
    {'!', {2, 2, 2, 0, 2}}, {'.', {0, 0, 0, 0, 2}}, {',', {0, 0, 0, 2, 4}}, {':', {0, 2, 0, 2, 0}},
    {'-', {0, 0, 7, 0, 0}}, {'?', {6, 1, 2, 0, 2}}, {'=', {0, 7, 0, 7, 0}}, {'_', {0, 0, 0, 0, 7}},
    {'(', {1, 2, 2, 2, 1}}, {')', {4, 2, 2, 2, 4}}, {'/', {1, 1, 2, 4, 4}}, {'\'', {2, 2, 0, 0, 0}},
};
// A cell is 4 by 6 font units, so 8 by 12 pixels at this scale. The glyph fills 3 by 5 units of
// it, and the rest is the gap between characters and lines.
constexpr int kScale = 2, kCellW = 4 * kScale, kCellH = 6 * kScale;
// The result is never null: a character without a glyph is drawn as a box. The rows are static, so
// the pointer stays good.
const uint8_t* glyph_rows(WCHAR c) {
    static const uint8_t box[5] = {7, 5, 5, 5, 7};
    static const uint8_t blank[5] = {0, 0, 0, 0, 0};
    if (c == u' ') return blank;
    // The font has capitals only, so the letters a to z are raised to them first.
    if (c >= u'a' && c <= u'z') c = WCHAR(c - u'a' + u'A');
    for (const Glyph& g : k_font)
        if (WCHAR(g.c) == c) return g.rows;
    return box;
}

} // namespace

// ---- records ----------------------------------------------------------------------------

struct WndClass {
    // The lpszClassName in here points into the name string below, so the two must stay together
    // in one record that is not copied or moved; the map holds it through a shared_ptr.
    WNDCLASSW cls{};
    std::u16string name;
};

// One window, owned by Display::Impl::windows. Other records keep the HWND and look the window up
// again, because DestroyWindow can free the record during a call to a window procedure.
struct Wnd {
    HWND h = nullptr;
    std::shared_ptr<WndClass> cls;
    std::u16string name;
    DWORD style = 0, ex_style = 0;
    RECT rect{};
    // invalid makes GetMessageW produce WM_PAINT, and erase makes BeginPaint fill the background;
    // BeginPaint clears both. active follows the WM_ACTIVATE messages sent when the focus moves.
    bool visible = false, invalid = false, erase = false, active = false;
    // The creating thread. Messages and timers for the window go to this thread's queue, and
    // GetMessageW hands out its paints on this thread alone.
    DWORD thread = 0;
    std::vector<uint8_t> extra;
};

// A timer is identified by its window and id together, so two windows may use the same id.
struct Timer {
    HWND wnd;
    UINT_PTR id;
    UINT period;
    // The GetTickCount value, in milliseconds, at which the timer next fires.
    uint64_t due;
    TIMERPROC fn;
};

struct Queue {
    std::deque<MSG> posted;
    // Quitting is a flag and not a posted message, so messages already queued are delivered before
    // WM_QUIT.
    bool quit = false;
    int quit_code = 0;
    // An auto-reset event. If it is set while the thread is busy it stays set, and the next wait
    // returns at once, so a post made just before the wait is not missed.
    HANDLE wake = nullptr;
    std::vector<Timer> timers;
};

struct Bitmap {
    std::shared_ptr<Surf> s;
};

// The kind matters in SelectObject, which accepts a bitmap for a Memory context and refuses it for
// the others.
enum class DcKind { Window, Memory, Surface };
struct Dc {
    DcKind kind;
    HWND wnd = nullptr;
    // Shared ownership keeps the pixels alive while the context is open, even if the DirectDraw
    // surface is released first. It is null for a memory context until a bitmap is selected, and
    // drawing then does nothing.
    std::shared_ptr<Surf> target;
    int ox = 0, oy = 0;   // the DC's (0, 0) in the target
    RECT clip{};          // in target coordinates
    HGDIOBJ brush = nullptr;
    HGDIOBJ bitmap = nullptr;
};

struct Display::Impl : Service {
    DisplayConfig cfg;
    std::shared_ptr<Surf> primary;
    // Weak, so the list does not keep a released overlay alive. Readers must lock each entry and
    // skip the expired ones.
    std::vector<std::weak_ptr<Surf>> overlays;
    int overlay_count = 0;
    std::vector<EscapeRecord> escapes;
    std::vector<OverlayUpdate> updates;
    bool gfx_blend = false;
    // Counted up and down by the constructors and destructors of DDSurface and DDraw, so a nonzero
    // value means that a program still holds references.
    int live_surfaces = 0, live_dd = 0;
    // The target of the context last noted by gwe_note_escape_dc. Being weak, it reads as empty
    // once that surface is gone.
    std::weak_ptr<Surf> escape_surface;
    HANDLE ready = nullptr;
    Display facade{this};

    std::map<std::u16string, std::shared_ptr<WndClass>> classes;
    std::map<HWND, std::unique_ptr<Wnd>> windows;
    std::vector<HWND> order;   // creation order, for hit tests (last on top)
    // Handles count upwards and are not reused, so a lookup with the handle of a destroyed window
    // finds nothing instead of a newer window. Contexts and bitmaps count the same way from bases
    // of their own.
    uintptr_t next_wnd = 0x7A000010;
    std::map<DWORD, std::unique_ptr<Queue>> queues;
    HWND focus = nullptr;
    HCURSOR cursor = nullptr;
    std::map<HDC, std::unique_ptr<Dc>> dcs;
    uintptr_t next_dc = 0x5D000010;
    std::map<HGDIOBJ, std::unique_ptr<Bitmap>> bitmaps;
    uintptr_t next_obj = 0x5F000010;

    // Gives nullptr for a null, unknown or destroyed handle. The pointer is good until
    // DestroyWindow runs for that handle, which a window procedure may cause.
    Wnd* wnd(HWND h) {
        auto it = windows.find(h);
        return it == windows.end() ? nullptr : it->second.get();
    }
    // Makes the queue and its event on first use, so posting to a thread works before that thread
    // has called GetMessageW.
    Queue& queue(DWORD tid) {
        auto& q = queues[tid];
        if (!q) {
            q = std::make_unique<Queue>();
            q->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        }
        return *q;
    }
    Dc* dc(HDC h) {
        auto it = dcs.find(h);
        return it == dcs.end() ? nullptr : it->second.get();
    }
    HDC add_dc(std::unique_ptr<Dc> d) {
        HDC h = reinterpret_cast<HDC>(next_dc++);
        d->brush = GetStockObject(WHITE_BRUSH);
        dcs[h] = std::move(d);
        return h;
    }
    // Takes a snapshot of the window's place: the origin is its top-left corner and the clip is
    // its rectangle cut to the screen. A window from x 100 to 300 on a screen 240 wide gets an
    // origin of 100 and a right clip of 240. Windows lying on top are not cut out of the clip.
    HDC window_dc(Wnd& w) {
        auto d = std::make_unique<Dc>();
        d->kind = DcKind::Window;
        d->wnd = w.h;
        d->target = primary;
        d->ox = w.rect.left;
        d->oy = w.rect.top;
        d->clip = intersect(w.rect, RECT{0, 0, primary->w, primary->h});
        return add_dc(std::move(d));
    }
};

namespace {

// Looks without starting anything, so a question about a device context does not bring up the
// display as gwe() would.
Display::Impl* gwe_if_running() {
    KernelState* st = ks();
    return st && st->gwe ? static_cast<Display::Impl*>(st->gwe.get()) : nullptr;
}

// A missing or empty option gives the fallback. Text that is not a number gives 0 through atoi,
// which display_config_from_board then clamps or treats as its default depth.
int option_int(const char* name, int fallback) {
    const char* v = SimBoardOption(name);
    return v && *v ? std::atoi(v) : fallback;
}

// The configuration counts on the first call only. Once the window system exists, c is ignored and
// the running one is returned.
Display::Impl& start(const DisplayConfig& c) {
    KernelState* st = ks();
    Kernel* k = Kernel::current();
    if (!st->gwe) {
        auto impl = std::make_unique<Display::Impl>();
        // The escape handlers below capture this raw pointer. Moving the unique_ptr into the
        // kernel state does not move the object, so the pointer stays right.
        Display::Impl* g = impl.get();
        g->cfg = c;
        g->primary = std::make_shared<Surf>(c.width, c.height, c.format);
        st->gwe = std::move(impl);
        // The display driver's private escapes are recorded.
        for (int code : {101022, 101028, 101029})
            k->register_escape(code, [g](int code, int in_bytes, const char*, int, char*) {
                // The code and the input size are kept, not the input bytes.
                g->escapes.push_back({code, in_bytes});
                // The size of the input is the switch, not its content: four bytes turn blending
                // on and no bytes turn it off.
                if (code == 101029) g->gfx_blend = in_bytes != 0;
                return 1;
            });
        // A manual-reset event that is set and left so: programs that wait for it later pass at
        // once. It is signalled last, when the primary and the escapes are in place.
        g->ready = CreateEventW(nullptr, TRUE, FALSE, u"SYSTEM/GweApiSetReady");
        SetEvent(g->ready);
    }
    return *static_cast<Display::Impl*>(st->gwe.get());
}

// Starts the window system from the board options on first use. It returns nullptr when there is
// no kernel state, which is why the API functions test the result.
Display::Impl* gwe() {
    KernelState* st = ks();
    if (!st) return nullptr;
    if (!st->gwe) start(display_config_from_board());
    return static_cast<Display::Impl*>(st->gwe.get());
}

// Only the low byte of the handle is read, which is the stock index that GetStockObject adds to
// kStockBase. Values that are not one of the five colours, NULL_BRUSH among them, set none, and
// callers then skip the fill.
uint32_t brush_colour(HGDIOBJ brush, bool* none) {
    uintptr_t v = reinterpret_cast<uintptr_t>(brush);
    *none = false;
    switch (v & 0xFF) {
    case WHITE_BRUSH: return 0xFFFFFFFF;
    case LTGRAY_BRUSH: return 0xFFC0C0C0;
    case GRAY_BRUSH: return 0xFF808080;
    case DKGRAY_BRUSH: return 0xFF404040;
    case BLACK_BRUSH: return 0xFF000000;
    default: *none = true; return 0;
    }
}
constexpr uintptr_t kStockBase = 0x5E000000;
bool is_stock_brush(HGDIOBJ o) { return (reinterpret_cast<uintptr_t>(o) & ~uintptr_t(0xFF)) == kStockBase; }

// Fills a rectangle of DC coordinates, clipped to the DC.
void dc_fill(Dc& d, const RECT& r, uint32_t argb) {
    if (!d.target) return;
    // Moves the rectangle to target coordinates before clipping: (0, 0, 50, 20) in a window at
    // (100, 40) becomes (100, 40, 150, 60). The clip lies within the target, which gives rop_fill
    // the in-bounds rectangle it needs.
    RECT t{r.left + d.ox, r.top + d.oy, r.right + d.ox, r.bottom + d.oy};
    t = intersect(t, d.clip);
    rop_fill(*d.target, t, in_format(d.target->fmt, argb));
}

// Runs the window procedure at once on the calling thread, whichever thread owns the window. An
// unknown handle gives 0. The procedure may destroy the window, so callers must look it up again
// before using a Wnd pointer afterwards.
LRESULT call(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    Display::Impl* g = gwe();
    Wnd* w = g ? g->wnd(h) : nullptr;
    if (!w) return 0;
    WNDPROC p = w->cls->cls.lpfnWndProc;
    return p ? p(h, m, wp, lp) : DefWindowProcW(h, m, wp, lp);
}

void post(Display::Impl& g, DWORD tid, HWND h, UINT m, WPARAM wp, LPARAM lp) {
    Queue& q = g.queue(tid);
    MSG msg{h, m, wp, lp, GetTickCount(), {0, 0}};
    // The message is queued before the event is set, so the woken thread finds it.
    q.posted.push_back(msg);
    SetEvent(q.wake);
}

void activate(Wnd& w, WORD code) {
    // Set before the message is sent, so a procedure that moves the focus from inside WM_ACTIVATE
    // sees the new state.
    w.active = code != WA_INACTIVE;
    call(w.h, WM_ACTIVATE, code, 0);
}

} // namespace

// ---- hooks of the device-context plumbing (files.cpp) ------------------------------------

bool gwe_owns_dc(HDC dc) {
    Display::Impl* g = gwe_if_running();
    return g && g->dc(dc);
}
// The caller must hand the context back through gwe_release_dc; otherwise it stays in the table
// until its window is destroyed.
HDC gwe_window_dc(HWND wnd) {
    Display::Impl* g = gwe();
    Wnd* w = g ? g->wnd(wnd) : nullptr;
    if (!w) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
    return g->window_dc(*w);
}
void gwe_note_escape_dc(HDC dc) {
    Display::Impl* g = gwe_if_running();
    Dc* d = g ? g->dc(dc) : nullptr;
    // A handle that is not one of these contexts counts as the primary. A memory context without a
    // bitmap leaves the pointer empty, and its pixels then read as 0.
    if (g) g->escape_surface = d ? d->target : g->primary;
}
// False for an unknown handle, and so also for a second release of the same one.
bool gwe_release_dc(HDC dc) {
    Display::Impl* g = gwe_if_running();
    return g && g->dcs.erase(dc) > 0;
}

// ---- board side ---------------------------------------------------------------------------

DisplayConfig display_config_from_board() {
    DisplayConfig c;
    // Sizes are forced into 16 to 4096, so an option of 5 gives 16. The primary is allocated from
    // these values.
    c.width = std::clamp(option_int("display.width", c.width), 16, 4096);
    c.height = std::clamp(option_int("display.height", c.height), 16, 4096);
    // Any depth other than 32 gives RGB565.
    c.format = option_int("display.bpp", 16) == 32 ? ROP_FMT_XRGB8888 : ROP_FMT_RGB565;
    c.overlays = option_int("display.overlays", 1) != 0;
    return c;
}

Display& start_window_system(const DisplayConfig& c) { return start(c).facade; }
Display& start_window_system() { return start(display_config_from_board()).facade; }

const DisplayConfig& Display::config() const { return impl_->cfg; }
std::vector<EscapeRecord> Display::escapes() const { return impl_->escapes; }
bool Display::gfx_blending() const { return impl_->gfx_blend; }
std::vector<OverlayUpdate> Display::overlay_updates() const { return impl_->updates; }
int Display::live_surfaces() const { return impl_->live_surfaces; }
int Display::live_directdraw() const { return impl_->live_dd; }

std::vector<OverlayState> Display::overlays() const {
    std::vector<OverlayState> v;
    for (auto& w : impl_->overlays)
        if (auto s = w.lock()) v.push_back({s->w, s->h, s->shown, s->src, s->dst, s->alpha});
    return v;
}

namespace {
// Returns the raw value in the surface's own format, so white reads as 0xFFFF on RGB565. A null
// surface or a point outside it gives 0, which cannot be told apart from a black pixel.
uint32_t pixel_of(const Surf* s, int x, int y) {
    if (!s || x < 0 || y < 0 || x >= s->w || y >= s->h) return 0;
    const uint8_t* q = s->px.data() + size_t(y) * s->stride + x * bytes_of(s->fmt);
    if (s->fmt == ROP_FMT_RGB565) return uint32_t(q[0] | q[1] << 8);
    if (s->fmt == ROP_FMT_RGB888) return uint32_t(q[0] | q[1] << 8 | q[2] << 16);
    return uint32_t(q[0] | q[1] << 8 | q[2] << 16 | uint32_t(q[3]) << 24);
}
} // namespace

uint32_t Display::overlay_pixel(size_t overlay, int x, int y) const {
    // Counts living overlays only, so the index matches a position in the list returned by
    // overlays(). It shifts down when an earlier overlay is released.
    size_t n = 0;
    for (auto& w : impl_->overlays)
        if (auto s = w.lock(); s && n++ == overlay) return pixel_of(s.get(), x, y);
    return 0;
}

uint32_t Display::escape_surface_pixel(int x, int y) const {
    auto s = impl_->escape_surface.lock();
    return pixel_of(s.get(), x, y);
}

bool Display::escape_surface_memory(SurfaceMemory* out) const {
    auto s = impl_->escape_surface.lock();
    if (!s || !out) return false;
    out->px = s->px.data();
    out->width = s->w;
    out->height = s->h;
    out->stride = s->stride;
    out->format = s->fmt;
    // This pointer shares ownership of the whole Surf, so px stays good for as long as the caller
    // keeps owner, even after the program releases the surface.
    out->owner = std::shared_ptr<void>(s, s.get());
    return true;
}

// Builds the picture in a copy and leaves the primary untouched. Overlays are laid on in the order
// they were created, so a later one covers an earlier one.
Frame Display::frame() {
    Impl& g = *impl_;
    Surf& p = *g.primary;
    Frame f;
    f.width = p.w;
    f.height = p.h;
    // The primary, converted to 32 bits by the blit library.
    Surf x(p.w, p.h, ROP_FMT_XRGB8888);
    // Both surfaces have the same width and format here, so their strides match and the bytes can
    // be copied whole.
    if (p.fmt == ROP_FMT_XRGB8888) x.px = p.px;
    else rop_copy(x, 0, 0, p, 0, 0, p.w, p.h);
    f.xrgb.resize(size_t(p.w) * p.h);
    for (int y = 0; y < p.h; ++y)
        for (int i = 0; i < p.w; ++i) {
            uint32_t v;
            std::memcpy(&v, x.px.data() + size_t(y) * x.stride + i * 4, 4);
            // The top byte of a 32-bit pixel is not colour, so it is cleared to make frames
            // comparable.
            f.xrgb[size_t(y) * p.w + i] = v & 0xFFFFFF;
        }
    // Shown overlays, stretched from their source rectangle to their
    // destination rectangle (nearest sample), by constant alpha.
    for (auto& wk : g.overlays) {
        auto s = wk.lock();
        if (!s || !s->shown) continue;
        const RECT sr = s->src, dr = s->dst;
        const int sw = sr.right - sr.left, sh = sr.bottom - sr.top, dw = dr.right - dr.left, dh = dr.bottom - dr.top;
        // Empty rectangles must be left out here, since the sampling below divides by dw and dh.
        if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) continue;
        // The alpha bytes of the pixels count only when the driver escape has turned blending on
        // and the surface was created with an alpha channel.
        const bool per_pixel = g.gfx_blend && s->fmt == ROP_FMT_ARGB8888;
        // The loops are cut to the screen, but the sampling still measures from the uncut dr, so
        // an overlay partly off the left edge shows its right part and does not slide.
        for (int y = std::max<LONG>(dr.top, 0); y < std::min<LONG>(dr.bottom, p.h); ++y)
            for (int i = std::max<LONG>(dr.left, 0); i < std::min<LONG>(dr.right, p.w); ++i) {
                // With a source 100 wide shown 200 wide, screen offset 51 samples 51 * 100 / 200 =
                // column 25. The product is taken in 64 bits so that large rectangles do not
                // overflow.
                int sx = sr.left + int(int64_t(i - dr.left) * sw / dw), sy = sr.top + int(int64_t(y - dr.top) * sh / dh);
                if (sx < 0 || sy < 0 || sx >= s->w || sy >= s->h) continue;
                const uint8_t* q = s->px.data() + size_t(sy) * s->stride + sx * bytes_of(s->fmt);
                uint32_t c[3];
                if (s->fmt == ROP_FMT_RGB565) {
                    uint32_t v = q[0] | q[1] << 8, r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
                    // The top bits are repeated in the low ones so that the range reaches both
                    // ends: 31 becomes 248 + 7 = 255, and 16 becomes 128 + 4 = 132.
                    c[0] = (b5 << 3) | (b5 >> 2); c[1] = (g6 << 2) | (g6 >> 4); c[2] = (r5 << 3) | (r5 >> 2);
                } else {
                    c[0] = q[0]; c[1] = q[1]; c[2] = q[2];
                }
                // The two alphas multiply: a constant of 128 and a pixel alpha of 128 give 128 *
                // 128 / 255 = 64.
                const uint32_t a = per_pixel ? s->alpha * q[3] / 255 : s->alpha;
                uint32_t& o = f.xrgb[size_t(y) * p.w + i];
                uint32_t out = 0;
                for (int k = 0; k < 3; ++k) {
                    uint32_t bg = (o >> (8 * k)) & 0xFF;
                    // Adding 127 rounds to the nearest value: 255 over 0 at alpha 128 gives 32767
                    // / 255 = 128. Alpha 255 gives the overlay's colour exactly and alpha 0 keeps
                    // the background.
                    out |= ((c[k] * a + bg * (255 - a) + 127) / 255) << (8 * k);
                }
                // Written back at once, so the next overlay blends over this result.
                o = out;
            }
    }
    return f;
}

// With several windows of the same name, the one created first is found. The comparison is exact,
// including case.
HWND Display::find_window(const std::u16string& name) const {
    for (HWND h : impl_->order)
        if (Wnd* w = impl_->wnd(h); w && w->name == name) return h;
    return nullptr;
}

void Display::tap(int x, int y) {
    Impl& g = *impl_;
    Wnd* hit = nullptr;
    // Walks from the newest window down, since the last one created lies on top, and stops at the
    // first visible window under the point.
    for (auto it = g.order.rbegin(); it != g.order.rend() && !hit; ++it) {
        Wnd* w = g.wnd(*it);
        if (w && w->visible && x >= w->rect.left && x < w->rect.right && y >= w->rect.top && y < w->rect.bottom) hit = w;
    }
    // A tap that hits no window goes to the focus window, and failing that to the topmost visible
    // one.
    if (!hit) hit = g.wnd(g.focus);
    for (auto it = g.order.rbegin(); it != g.order.rend() && !hit; ++it)
        if (Wnd* w = g.wnd(*it); w && w->visible) hit = w;
    if (!hit) return;
    // The position is relative to the window. A fallback window may lie to the right of the point
    // or below it; the negative offset then wraps into the 16-bit half, so -5 is sent as 0xFFFB.
    LPARAM pos = MAKELPARAM(WORD(x - hit->rect.left), WORD(y - hit->rect.top));
    post(g, hit->thread, hit->h, WM_LBUTTONDOWN, MK_LBUTTON, pos);
    post(g, hit->thread, hit->h, WM_LBUTTONUP, 0, pos);
}

void Display::key(UINT vk, WCHAR ch) {
    Impl& g = *impl_;
    Wnd* w = g.wnd(g.focus);
    // Without a focus window the key goes to the topmost visible one.
    for (auto it = g.order.rbegin(); it != g.order.rend() && !w; ++it)
        if (Wnd* t = g.wnd(*it); t && t->visible) w = t;
    if (!w) return;
    post(g, w->thread, w->h, WM_KEYDOWN, vk, 1);
    if (ch) post(g, w->thread, w->h, WM_CHAR, ch, 1);
}

bool Display::close_window(const std::u16string& name) {
    Wnd* w = impl_->wnd(find_window(name));
    if (!w) return false;
    // The message is only queued: true means that the window was found, not that it has closed.
    post(*impl_, w->thread, w->h, WM_CLOSE, 0, 0);
    return true;
}

bool Display::activate_window(const std::u16string& name, WORD code) {
    Wnd* w = impl_->wnd(find_window(name));
    if (!w) return false;
    // Posts the message alone. Neither the focus nor the window's active flag changes, so a later
    // SetFocus still works from the old state.
    post(*impl_, w->thread, w->h, WM_ACTIVATE, code, 0);
    return true;
}

} // namespace wince

using namespace wince;

// ---- window system ------------------------------------------------------------------------

// Window classes belong to the process that registers them: two copies of
// a program each have their own class of the same name, with their own
// window procedure.
static std::u16string class_key(LPCWSTR name) {
    // For process 66 the key is the folded name followed by #66. RegisterClassW and
    // CreateWindowExW must both build it here, or a lookup would miss.
    char pid[16];
    snprintf(pid, sizeof pid, "#%u", unsigned(GetCurrentProcessId()));
    return fold(name) + widen(pid);
}

ATOM RegisterClassW(const WNDCLASSW* cls) {
    Display::Impl* g = gwe();
    if (!g || !cls || !cls->lpszClassName || !*cls->lpszClassName) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    auto key = class_key(cls->lpszClassName);
    if (g->classes.count(key)) return SetLastError(ERROR_ALREADY_EXISTS), 0;
    auto c = std::make_shared<WndClass>();
    // The structure is copied and then repointed at the record's own name, because the caller's
    // string need not outlive this call. The menu name is dropped so that no pointer to the
    // caller's memory is kept.
    c->cls = *cls;
    c->name = cls->lpszClassName;
    c->cls.lpszClassName = c->name.c_str();
    c->cls.lpszMenuName = nullptr;
    g->classes[key] = c;
    // The count is taken after the insertion, so the first class gets 0xC001 and a successful
    // result is never 0.
    return ATOM(0xC000 + g->classes.size());
}

HWND CreateWindowExW(DWORD ex_style, LPCWSTR cls, LPCWSTR name, DWORD style, int x, int y, int w, int h, HWND parent,
                     HMENU, HINSTANCE, LPVOID) {
    Display::Impl* g = gwe();
    if (!g || !cls) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    auto it = g->classes.find(class_key(cls));
    if (it == g->classes.end()) return SetLastError(ERROR_FILE_NOT_FOUND), nullptr;
    // The parent must exist but is not stored. The position is in screen coordinates even when a
    // parent is given.
    if (parent && !g->wnd(parent)) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
    auto wr = std::make_unique<Wnd>();
    Wnd& wn = *wr;
    wn.h = reinterpret_cast<HWND>(g->next_wnd++);
    wn.cls = it->second;
    wn.name = name ? name : u"";
    wn.style = style;
    wn.ex_style = ex_style;
    // The default place is the whole screen; the stand-in draws no frame or caption.
    if (x == CW_USEDEFAULT) x = 0;
    if (y == CW_USEDEFAULT) y = 0;
    // Must follow the default for x: with x at 40 on a screen 240 wide, the default width is 200
    // and the window ends at the screen edge.
    if (w == CW_USEDEFAULT) w = g->cfg.width - x;
    if (h == CW_USEDEFAULT) h = g->cfg.height - y;
    // Negative sizes become zero, so right and bottom are not less than left and top.
    wn.rect = {x, y, x + std::max(w, 0), y + std::max(h, 0)};
    wn.thread = GetCurrentThreadId();
    wn.extra.assign(size_t(std::max(it->second->cls.cbWndExtra, 0)), 0);
    HWND hw = wn.h;
    // The window must be in the tables, with a queue for its thread, before WM_CREATE is sent:
    // call() finds it by handle, and the procedure may already post messages or set timers.
    g->windows[hw] = std::move(wr);
    g->order.push_back(hw);
    g->queue(wn.thread);
    // A procedure refuses the window by returning -1 from WM_CREATE. DestroyWindow then undoes the
    // entries above, and the procedure also gets WM_DESTROY.
    if (call(hw, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(hw);
        return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    }
    // Looked up again because the procedure may have destroyed the window while handling
    // WM_CREATE. The window becomes visible only now, so it is not painted before it has set
    // itself up.
    if (Wnd* w2 = g->wnd(hw); w2 && (style & WS_VISIBLE)) {
        w2->visible = true;
        w2->invalid = w2->erase = true;
    }
    return hw;
}

BOOL DestroyWindow(HWND h) {
    Display::Impl* g = gwe();
    Wnd* w = g ? g->wnd(h) : nullptr;
    if (!w) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    // Sent first, while the handle still works, so that the procedure can use its window for the
    // last time.
    call(h, WM_DESTROY, 0, 0);
    if (Queue* q = g->queues.count(w->thread) ? g->queues[w->thread].get() : nullptr) {
        std::erase_if(q->timers, [h](const Timer& t) { return t.wnd == h; });
        // Waiting messages and timers go with the window, so GetMessageW does not return them for
        // a dead handle. The quit flag is separate and survives, so PostQuitMessage called from
        // WM_DESTROY still ends the loop.
        std::erase_if(q->posted, [h](const MSG& m) { return m.hwnd == h; });
    }
    if (g->focus == h) g->focus = nullptr;
    // Contexts still open on the window are closed with it; drawing through such a handle
    // afterwards finds no context.
    for (auto it = g->dcs.begin(); it != g->dcs.end();)
        it = it->second->wnd == h ? g->dcs.erase(it) : std::next(it);
    std::erase(g->order, h);
    g->windows.erase(h);
    return TRUE;
}

BOOL ShowWindow(HWND h, int cmd) {
    Display::Impl* g = gwe();
    Wnd* w = g ? g->wnd(h) : nullptr;
    if (!w) return FALSE;
    bool was = w->visible;
    w->visible = cmd != SW_HIDE;
    // Only the change from hidden to shown asks for a paint; showing a visible window again does
    // not. The return value is the earlier visibility.
    if (w->visible && !was) w->invalid = w->erase = true;
    return was;
}

BOOL UpdateWindow(HWND h) {
    Display::Impl* g = gwe();
    Wnd* w = g ? g->wnd(h) : nullptr;
    if (!w) return FALSE;
    // Paints at once, ahead of anything in the queue. The procedure has to reach BeginPaint, which
    // clears invalid; otherwise GetMessageW will ask for the same paint again.
    if (w->visible && w->invalid) call(h, WM_PAINT, 0, 0);
    return TRUE;
}

HWND SetFocus(HWND h) {
    Display::Impl* g = gwe();
    if (!g) return nullptr;
    HWND old = g->focus;
    Wnd* w = g->wnd(h);
    if (h && !w) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
    // Stored before the notifications, so GetFocus already gives the new window inside both
    // handlers.
    g->focus = h;
    if (old != h) {
        if (Wnd* o = g->wnd(old); o && o->active) activate(*o, WA_INACTIVE);
        // The new window is looked up after the old one has been told, because the old one's
        // procedure may have destroyed it. A window that is already active gets no second message.
        if (Wnd* n = g->wnd(h); n && !n->active) activate(*n, WA_ACTIVE);
    }
    return old;
}

HWND GetFocus() {
    Display::Impl* g = gwe();
    return g ? g->focus : nullptr;
}

// Messages come in a fixed order: posted ones, then quit, then paints, then timers, and only then
// does the thread sleep. The window and range filters are ignored. WM_QUIT returns FALSE and bad
// arguments return -1.
BOOL GetMessageW(LPMSG msg, HWND, UINT, UINT) {
    Display::Impl* g = gwe();
    if (!g || !msg) return SetLastError(ERROR_INVALID_PARAMETER), -1;
    const DWORD tid = GetCurrentThreadId();
    for (;;) {
        Queue& q = g->queue(tid);
        if (!q.posted.empty()) {
            *msg = q.posted.front();
            q.posted.pop_front();
            return TRUE;
        }
        if (q.quit) {
            // Cleared as it is delivered, so one PostQuitMessage ends one loop and the thread can
            // run another afterwards.
            q.quit = false;
            *msg = MSG{nullptr, WM_QUIT, WPARAM(q.quit_code), 0, GetTickCount(), {0, 0}};
            return FALSE;
        }
        // WM_PAINT is made up from the invalid flag and is not stored, so many invalidations give
        // a single paint. The flag stays set here: until the procedure calls BeginPaint, the same
        // paint comes back ahead of the timers.
        for (HWND h : g->order) {
            Wnd* w = g->wnd(h);
            if (w && w->thread == tid && w->visible && w->invalid) {
                *msg = MSG{h, WM_PAINT, 0, 0, GetTickCount(), {0, 0}};
                return TRUE;
            }
        }
        // The earliest timer is chosen; of two with the same due time, the one earlier in the list
        // goes first.
        const uint64_t now = GetTickCount();
        Timer* next = nullptr;
        for (Timer& t : q.timers)
            if (!next || t.due < next->due) next = &t;
        if (next && next->due <= now) {
            *msg = MSG{next->wnd, WM_TIMER, next->id, LPARAM(next->fn), DWORD(now), {0, 0}};
            // Missed ticks are dropped, not replayed: a timer due at 1000 with a period of 100,
            // seen at 1350, is next due at max(1100, 1351) = 1351. The later value is always past
            // now, so the timer cannot fire twice in the same tick.
            next->due = std::max(next->due + next->period, now + 1);
            return TRUE;
        }
        DWORD wait = next ? DWORD(next->due - now) : INFINITE;
        // Sleeps until the next timer or a wake. The event does not say what happened, so the loop
        // starts again from the top and looks at everything.
        WaitForSingleObject(q.wake, wait);
    }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }   // injected keys bring their characters

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) return 0;
    // GetMessageW puts the timer's callback in lParam. Such a timer goes straight to its function
    // and not to the window procedure, so it works without a window too.
    if (msg->message == WM_TIMER && msg->lParam) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    return call(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT SendMessageW(HWND h, UINT m, WPARAM wp, LPARAM lp) { return call(h, m, wp, lp); }

LRESULT DefWindowProcW(HWND h, UINT m, WPARAM, LPARAM) {
    Display::Impl* g = gwe();
    Wnd* w = g ? g->wnd(h) : nullptr;
    if (!w) return 0;
    switch (m) {
    case WM_CLOSE: DestroyWindow(h); return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // Painting nothing still has to validate the window: BeginPaint clears the invalid flag,
        // and without it the message loop would receive WM_PAINT endlessly.
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
        return 0;
    }
    case WM_ERASEBKGND: return 1;
    default: return 0;
    }
}

BOOL PostMessageW(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    Display::Impl* g = gwe();
    if (!g) return FALSE;
    // Without a window the message goes to the calling thread's own queue. If it is then
    // dispatched, call() finds no window and returns 0, so the loop itself must handle it.
    DWORD tid = GetCurrentThreadId();
    if (h) {
        Wnd* w = g->wnd(h);
        if (!w) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
        tid = w->thread;
    }
    post(*g, tid, h, m, wp, lp);
    return TRUE;
}

void PostQuitMessage(int code) {
    Display::Impl* g = gwe();
    if (!g) return;
    Queue& q = g->queue(GetCurrentThreadId());
    // Affects the calling thread only. A second call before the loop sees the flag replaces the
    // exit code.
    q.quit = true;
    q.quit_code = code;
    SetEvent(q.wake);
}

UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT ms, TIMERPROC fn) {
    Display::Impl* g = gwe();
    if (!g) return 0;
    DWORD tid = GetCurrentThreadId();
    if (h) {
        Wnd* w = g->wnd(h);
        if (!w) return SetLastError(ERROR_INVALID_HANDLE), 0;
        // The timer fires on the thread that owns the window, which need not be the one calling.
        tid = w->thread;
    }
    Queue& q = g->queue(tid);
    if (!h && !id) id = 0x100 + q.timers.size();
    // Setting a timer that exists replaces it, and its time starts again from now.
    std::erase_if(q.timers, [&](const Timer& t) { return t.wnd == h && t.id == id; });
    // A period of 0 is raised to 1 millisecond.
    q.timers.push_back({h, id, std::max(ms, 1u), uint64_t(GetTickCount()) + std::max(ms, 1u), fn});
    // The thread may be sleeping until a later timer, or without limit. Waking it makes it work
    // out its wait again.
    SetEvent(q.wake);
    return id ? id : 1;
}

BOOL KillTimer(HWND h, UINT_PTR id) {
    Display::Impl* g = gwe();
    if (!g) return FALSE;
    // The timer may sit in another thread's queue, so all of them are searched. No WM_TIMER can be
    // left waiting, because GetMessageW makes those up on the spot.
    for (auto& [tid, q] : g->queues) {
        auto n = std::erase_if(q->timers, [&](const Timer& t) { return t.wnd == h && t.id == id; });
        if (n) return TRUE;
    }
    return FALSE;
}

BOOL InvalidateRect(HWND h, const RECT*, BOOL erase) {
    Display::Impl* g = gwe();
    if (!g) return FALSE;
    // The rectangle is ignored and the whole window is marked; a null handle marks every window.
    for (auto& [hw, w] : g->windows)
        if (!h || hw == h) {
            w->invalid = true;
            // A request to erase sticks until BeginPaint, even if a later call passes FALSE.
            w->erase = w->erase || erase;
            // The owner may be asleep in GetMessageW, and the flag alone would not wake it.
            if (auto it = g->queues.find(w->thread); it != g->queues.end()) SetEvent(it->second->wake);
        }
    return h == nullptr || g->wnd(h) != nullptr;
}

BOOL GetClientRect(HWND h, LPRECT r) {
    Display::Impl* g = gwe();
    Wnd* w = g ? g->wnd(h) : nullptr;
    if (!w || !r) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    *r = {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

HCURSOR SetCursor(HCURSOR c) {
    Display::Impl* g = gwe();
    if (!g) return nullptr;
    HCURSOR old = g->cursor;
    g->cursor = c;
    return old;
}

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) {
    // The arrow is the one cursor known. Its handle is a fixed value with no record behind it, so
    // there is nothing to free.
    if (name == IDC_ARROW) return reinterpret_cast<HCURSOR>(uintptr_t(0x5E100000 + 32512));
    return SetLastError(ERROR_FILE_NOT_FOUND), nullptr;
}

int GetSystemMetrics(int index) {
    Display::Impl* g = gwe();
    if (!g) return 0;
    return index == SM_CXSCREEN ? g->cfg.width : index == SM_CYSCREEN ? g->cfg.height : 0;
}

// ---- resources -----------------------------------------------------------------------------

namespace {

const WinceResource* find_resource(HINSTANCE inst, const char* type, LPCWSTR name) {
    if (!inst || !name) return nullptr;
    // The module itself exports a function that returns its resource table and the number of
    // entries; a module without it simply has no resources.
    auto fn = reinterpret_cast<WinceResourcesFn>(GetProcAddressA(reinterpret_cast<HMODULE>(inst), WINCE_RESOURCES_SYMBOL));
    if (!fn) return nullptr;
    // A numeric name is looked up as text: resource 101 matches the entry named #101. Other names
    // must match exactly, including case.
    std::string key = IS_INTRESOURCE(name) ? "#" + std::to_string(uintptr_t(name)) : narrow(name);
    unsigned n = 0;
    const WinceResource* r = fn(&n);
    for (unsigned i = 0; r && i < n; ++i)
        if (std::strcmp(r[i].type, type) == 0 && key == r[i].name) return &r[i];
    return nullptr;
}

// Reads little-endian bytes one at a time, so the data needs no alignment.
uint32_t rd32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// A DIB resource (40-byte info header, 24 or 32 bits, rows bottom-up unless
// the height is negative) as a top-down surface; nullptr when malformed.
std::shared_ptr<Surf> decode_dib(const WinceResource& r) {
    // The size is tested first, so the header reads below stay inside the resource.
    if (r.size < 40 || rd32(r.data) != 40) return nullptr;
    int32_t w = int32_t(rd32(r.data + 4)), h = int32_t(rd32(r.data + 8));
    uint16_t bits = uint16_t(r.data[14] | r.data[15] << 8);
    uint32_t comp = rd32(r.data + 16);
    bool bottom_up = h > 0;
    h = std::abs(h);
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192 || comp != 0 || (bits != 24 && bits != 32)) return nullptr;
    // Rows in the resource are padded to four bytes: 5 pixels of 24 bits take 15 bytes and occupy
    // 16.
    const size_t row = (size_t(w) * bits / 8 + 3) & ~size_t(3);
    // The full pixel data must be present before any row is copied. The size limits above keep
    // this product small.
    if (40 + row * h > r.size) return nullptr;
    auto s = std::make_shared<Surf>(w, h, bits == 24 ? ROP_FMT_RGB888 : ROP_FMT_ARGB8888);
    // Copied row by row so that bottom-up images can be turned over: for a height of 10, row 0 is
    // read from stored row 9.
    for (int y = 0; y < h; ++y)
        std::memcpy(s->px.data() + size_t(y) * s->stride, r.data + 40 + row * (bottom_up ? h - 1 - y : y), size_t(w) * bits / 8);
    return s;
}

} // namespace

HICON LoadIconW(HINSTANCE inst, LPCWSTR name) {
    const WinceResource* r = find_resource(inst, "ICON", name);
    // An icon file: reserved 0, type 1, at least one image.
    if (!r || r->size < 6 || r->data[2] != 1 || (r->data[4] | r->data[5] << 8) == 0)
        return SetLastError(ERROR_FILE_NOT_FOUND), nullptr;
    // The handle is the address of the entry in the module's table, not a copy. Nothing is
    // allocated, and the handle is good for as long as that table is.
    return reinterpret_cast<HICON>(const_cast<WinceResource*>(r));
}

HBITMAP LoadBitmapW(HINSTANCE inst, LPCWSTR name) {
    Display::Impl* g = gwe();
    const WinceResource* r = g ? find_resource(inst, "BITMAP", name) : nullptr;
    auto s = r ? decode_dib(*r) : nullptr;
    if (!s) return SetLastError(ERROR_FILE_NOT_FOUND), nullptr;
    // The pixels were decoded into a surface of their own, so the bitmap no longer depends on the
    // module. It lives until DeleteObject.
    HGDIOBJ h = reinterpret_cast<HGDIOBJ>(g->next_obj++);
    g->bitmaps[h] = std::make_unique<Bitmap>(Bitmap{s});
    return static_cast<HBITMAP>(h);
}

// ---- graphics interface --------------------------------------------------------------------

HDC BeginPaint(HWND h, LPPAINTSTRUCT ps) {
    Display::Impl* g = gwe();
    Wnd* w = g ? g->wnd(h) : nullptr;
    if (!w || !ps) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
    // The context stays in the table until EndPaint is called with the same PAINTSTRUCT.
    HDC dc = g->window_dc(*w);
    *ps = PAINTSTRUCT{};
    ps->hdc = dc;
    GetClientRect(h, &ps->rcPaint);
    // Copied before the flag is cleared below. The background is filled here with the class brush,
    // and no WM_ERASEBKGND is sent.
    ps->fErase = w->erase;
    if (w->erase && w->cls->cls.hbrBackground) FillRect(dc, &ps->rcPaint, w->cls->cls.hbrBackground);
    // This is what stops GetMessageW from repeating WM_PAINT. An InvalidateRect made later, during
    // the painting, counts as a new request.
    w->invalid = w->erase = false;
    return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* ps) {
    Display::Impl* g = gwe();
    if (!g || !ps) return FALSE;
    // Drawing went straight to the primary, so there is nothing to flush; only the context is
    // dropped.
    g->dcs.erase(ps->hdc);
    return TRUE;
}

HGDIOBJ GetStockObject(int id) {
    // NULL_BRUSH is the last id served; ids outside the range give nullptr.
    if (id < 0 || id > NULL_BRUSH) return nullptr;
    return reinterpret_cast<HGDIOBJ>(kStockBase + uintptr_t(id));
}

HGDIOBJ SelectObject(HDC h, HGDIOBJ obj) {
    Display::Impl* g = gwe();
    Dc* d = g ? g->dc(h) : nullptr;
    if (!d || !obj) return nullptr;
    if (is_stock_brush(obj)) {
        HGDIOBJ old = d->brush;
        d->brush = obj;
        return old;
    }
    auto it = g->bitmaps.find(obj);
    // Bitmaps go into memory contexts only. A window or surface context keeps the target it was
    // made with.
    if (it == g->bitmaps.end() || d->kind != DcKind::Memory) return nullptr;
    HGDIOBJ old = d->bitmap ? d->bitmap : reinterpret_cast<HGDIOBJ>(kStockBase + 0x80);
    d->bitmap = obj;
    d->target = it->second->s;
    // The clip must follow the new target, since dc_fill and BitBlt rely on it to keep within the
    // pixels.
    d->clip = {0, 0, d->target->w, d->target->h};
    return old;
}

BOOL DeleteObject(HGDIOBJ obj) {
    Display::Impl* g = gwe();
    if (!g || !obj) return FALSE;
    // Stock brushes have no record, so deleting one succeeds and changes nothing.
    if (is_stock_brush(obj)) return TRUE;
    auto it = g->bitmaps.find(obj);
    if (it == g->bitmaps.end()) return FALSE;
    for (auto& [h, d] : g->dcs)
        if (d->bitmap == obj) return FALSE;   // still selected
    g->bitmaps.erase(it);
    return TRUE;
}

// Uses the brush passed in, not the one selected in the context. A brush without a colour still
// returns 1, though nothing is drawn.
int FillRect(HDC h, const RECT* r, HBRUSH brush) {
    Display::Impl* g = gwe();
    Dc* d = g ? g->dc(h) : nullptr;
    if (!d || !r) return 0;
    bool none;
    uint32_t c = brush_colour(brush, &none);
    if (!none) dc_fill(*d, *r, c);
    return 1;
}

BOOL Ellipse(HDC h, int left, int top, int right, int bottom) {
    Display::Impl* g = gwe();
    Dc* d = g ? g->dc(h) : nullptr;
    if (!d) return FALSE;
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    bool none;
    const uint32_t fill = brush_colour(d->brush, &none);
    // The pixels whose centres lie inside the ellipse, row by row; the
    // ends of each row take the black pen.
    const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0, rx = (right - left) / 2.0, ry = (bottom - top) / 2.0;
    // An empty box draws nothing and still succeeds; leaving here also avoids a division by zero
    // below.
    if (rx <= 0 || ry <= 0) return TRUE;
    for (int y = top; y < bottom; ++y) {
        double dy = (y + 0.5 - cy) / ry;
        if (dy * dy > 1) continue;
        double half = rx * std::sqrt(1 - dy * dy);
        // For a box of 10 by 10, row 0 has dy = -0.9 and half = 2.18, so x0 = ceil(2.32) = 3 and
        // x1 = floor(6.68) + 1 = 7: pixels 3 to 6 are drawn. x1 is exclusive.
        int x0 = int(std::ceil(cx - half - 0.5)), x1 = int(std::floor(cx + half - 0.5)) + 1;
        if (x1 <= x0) continue;
        // The fill covers the whole row first and the pen pixels then go over its ends, so the
        // order matters. With a null brush only the outline is drawn.
        if (!none) dc_fill(*d, {x0, y, x1, y + 1}, fill);
        dc_fill(*d, {x0, y, x0 + 1, y + 1}, 0xFF000000);
        dc_fill(*d, {x1 - 1, y, x1, y + 1}, 0xFF000000);
    }
    return TRUE;
}

int DrawTextW(HDC h, LPCWSTR text, int chars, LPRECT r, UINT format) {
    Display::Impl* g = gwe();
    Dc* d = g ? g->dc(h) : nullptr;
    if (!d || !text || !r) return 0;
    // A negative count means that the text ends at its terminating zero.
    std::u16string s = chars < 0 ? std::u16string(text) : std::u16string(text, size_t(chars));
    const int tw = int(s.size()) * kCellW, th = kCellH;
    int x = r->left, y = r->top;
    // Three characters are 24 pixels wide, so in a rectangle 100 wide they start 38 pixels in.
    // Longer text is neither wrapped nor cut to r; only the context's clip limits it.
    if (format & DT_CENTER) x = r->left + (r->right - r->left - tw) / 2;
    // Vertical centring counts only together with DT_SINGLELINE.
    if ((format & DT_VCENTER) && (format & DT_SINGLELINE)) y = r->top + (r->bottom - r->top - th) / 2;
    for (size_t i = 0; i < s.size(); ++i) {
        const uint8_t* rows = glyph_rows(s[i]);
        // Bit value 4 is the leftmost of a row's three columns and 1 the rightmost.
        for (int gy = 0; gy < 5; ++gy)
            for (int gx = 0; gx < 3; ++gx)
                if (rows[gy] & (4 >> gx)) {
                    // Half a unit of margin comes before each glyph: column 2 of the second
                    // character starts at x + 8 + 1 + 4 = x + 13.
                    int px = x + int(i) * kCellW + kScale / 2 + gx * kScale, py = y + kScale / 2 + gy * kScale;
                    dc_fill(*d, {px, py, px + kScale, py + kScale}, 0xFF000000);
                }
    }
    return th;
}

HDC CreateCompatibleDC(HDC) {
    Display::Impl* g = gwe();
    if (!g) return nullptr;
    auto d = std::make_unique<Dc>();
    // The new context has no target, so fills and blits on it do nothing until SelectObject gives
    // it a bitmap.
    d->kind = DcKind::Memory;
    return g->add_dc(std::move(d));
}

BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
    Display::Impl* g = gwe();
    Dc *d = g ? g->dc(dst) : nullptr, *s = g ? g->dc(src) : nullptr;
    if (!d || !s) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    if (rop != SRCCOPY) return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
    // A memory context without a bitmap has nothing to copy, which counts as success.
    if (!d->target || !s->target) return TRUE;
    // The block clipped to both device contexts.
    int dx = x + d->ox, dy = y + d->oy, ssx = sx + s->ox, ssy = sy + s->oy;
    auto cut = [](int& a, int& b, int& len, LONG lo_a, LONG lo_b) {
        // Both starts move by the larger of the two shortfalls, so source and destination stay in
        // step: a destination 3 pixels left of its clip moves the source 3 pixels right as well
        // and shortens the block by 3.
        int skip = std::max<int>({0, int(lo_a - a), int(lo_b - b)});
        a += skip; b += skip; len -= skip;
    };
    cut(dx, ssx, w, d->clip.left, s->clip.left);
    cut(dy, ssy, h, d->clip.top, s->clip.top);
    // The right and bottom limits are worked out from the starts already moved, so they must come
    // after the cuts.
    w = std::min<int>({w, int(d->clip.right - dx), int(s->clip.right - ssx)});
    h = std::min<int>({h, int(d->clip.bottom - dy), int(s->clip.bottom - ssy)});
    if (w <= 0 || h <= 0) return TRUE;
    int rc = rop_copy(*d->target, dx, dy, *s->target, ssx, ssy, w, h);
    return rc == 0 ? TRUE : (SetLastError(ERROR_NOT_SUPPORTED), FALSE);
}

// ---- DirectDraw -----------------------------------------------------------------------------

namespace {

// The reference count of a DirectDraw object; no other interface is served.
template <typename I>
class Counted : public I {
public:
    // Virtual because Release deletes through this base, and the derived destructors keep the live
    // counts.
    virtual ~Counted() = default;
    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is copied first, since refs_ is gone once the object has deleted itself.
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

private:
    // Starts at one for the creator, who ends the object with a single Release.
    ULONG refs_ = 1;
};

// A reference-counted handle on a Surf. Several of these may share the primary's pixels, while the
// lock state belongs to each object separately.
class DDSurface final : public Counted<IDirectDrawSurface> {
public:
    DDSurface(Display::Impl& g, std::shared_ptr<Surf> s, bool primary) : g_(g), s_(std::move(s)), primary_(primary) {
        ++g_.live_surfaces;
    }
    ~DDSurface() {
        --g_.live_surfaces;
        // An open context can keep the Surf alive after the last Release. Hiding it here stops
        // Display::frame from composing an overlay the program has given up.
        if (s_->caps & DDSCAPS_OVERLAY) s_->shown = false;
    }
    STDMETHODIMP GetDC(HDC* dc) override {
        if (!dc) return DDERR_INVALIDPARAMS;
        auto d = std::make_unique<Dc>();
        d->kind = DcKind::Surface;
        d->target = s_;
        d->clip = {0, 0, s_->w, s_->h};
        *dc = g_.add_dc(std::move(d));
        return DD_OK;
    }
    STDMETHODIMP ReleaseDC(HDC dc) override {
        auto it = g_.dcs.find(dc);
        // A context drawing on another surface is refused and stays open.
        if (it == g_.dcs.end() || it->second->target != s_) return DDERR_INVALIDPARAMS;
        g_.dcs.erase(it);
        return DD_OK;
    }
    STDMETHODIMP Lock(RECT* rect, DDSURFACEDESC* desc, DWORD, HANDLE) override {
        if (!desc || desc->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
        // One lock at a time for each surface object, whatever the rectangles.
        if (locked_) return DDERR_SURFACEBUSY;
        RECT r = rect ? *rect : RECT{0, 0, s_->w, s_->h};
        if (!s_->holds(r)) return DDERR_INVALIDPARAMS;
        // Overwrites the caller's whole structure, so lpSurface has to be set afterwards.
        describe(desc);
        // Points at the corner of the locked rectangle, while lPitch remains that of the whole
        // surface: with a pitch of 200 on RGB565, left 10 and top 2 give offset 2 * 200 + 10 * 2 =
        // 420.
        desc->lpSurface = s_->px.data() + size_t(r.top) * s_->stride + r.left * bytes_of(s_->fmt);
        locked_ = true;
        return DD_OK;
    }
    STDMETHODIMP Unlock(RECT*) override {
        if (!locked_) return DDERR_NOTLOCKED;
        locked_ = false;
        return DD_OK;
    }
    // The pixels are in ordinary memory and do not get lost, so there is nothing to restore.
    STDMETHODIMP Restore() override { return DD_OK; }
    STDMETHODIMP GetSurfaceDesc(DDSURFACEDESC* desc) override {
        if (!desc || desc->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
        describe(desc);
        return DD_OK;
    }
    STDMETHODIMP Blt(RECT* dst_rect, IDirectDrawSurface* src, RECT* src_rect, DWORD flags, DDBLTFX* fx) override {
        RECT dr = dst_rect ? *dst_rect : RECT{0, 0, s_->w, s_->h};
        if (!s_->holds(dr)) return DDERR_INVALIDPARAMS;
        if (flags & DDBLT_COLORFILL) {
            if (!fx || fx->dwSize != sizeof(DDBLTFX)) return DDERR_INVALIDPARAMS;
            // The fill colour is already in the surface's own format, unlike the colours given to
            // dc_fill, so it is not converted.
            uint32_t v = fx->dwFillColor;
            if (s_->fmt == ROP_FMT_RGB565) v &= 0xFFFF;
            return rop_fill(*s_, dr, v) == 0 ? DD_OK : DDERR_UNSUPPORTED;
        }
        // The cast assumes that src was made by CreateSurface here; an object of another
        // implementation must not be passed.
        auto* from = static_cast<DDSurface*>(src);
        if (!from) return DDERR_INVALIDPARAMS;
        RECT sr = src_rect ? *src_rect : RECT{0, 0, from->s_->w, from->s_->h};
        if (!from->s_->holds(sr)) return DDERR_INVALIDPARAMS;
        // Blits do not stretch: both rectangles must have the same size.
        if (sr.right - sr.left != dr.right - dr.left || sr.bottom - sr.top != dr.bottom - dr.top) return DDERR_UNSUPPORTED;
        int rc = rop_copy(*s_, dr.left, dr.top, *from->s_, sr.left, sr.top, dr.right - dr.left, dr.bottom - dr.top);
        return rc == 0 ? DD_OK : DDERR_UNSUPPORTED;
    }
    STDMETHODIMP UpdateOverlay(RECT* src_rect, IDirectDrawSurface*, RECT* dst_rect, DWORD flags, DDOVERLAYFX* fx) override {
        if (!(s_->caps & DDSCAPS_OVERLAY)) return DDERR_NOTAOVERLAYSURFACE;
        // Both checks that can refuse the arguments come before any change, so a failed call
        // leaves the overlay as it was.
        if ((flags & DDOVER_ALPHACONSTOVERRIDE) && (!fx || fx->dwSize != sizeof(DDOVERLAYFX))) return DDERR_INVALIDPARAMS;
        if (src_rect) {
            if (!s_->holds(*src_rect)) return DDERR_INVALIDPARAMS;
            s_->src = *src_rect;
        }
        if (dst_rect) s_->dst = *dst_rect;
        if (flags & DDOVER_HIDE) s_->shown = false;
        // Tested after DDOVER_HIDE, so a call with both flags shows the overlay.
        if (flags & DDOVER_SHOW) s_->shown = true;
        if (flags & DDOVER_ALPHACONSTOVERRIDE) {
            // A depth of 0 or above 8 is taken as 8, which also keeps top from being zero in the
            // division below.
            const DWORD depth = fx->dwAlphaConstBitDepth ? std::min<DWORD>(fx->dwAlphaConstBitDepth, 8) : 8;
            const DWORD top = (1u << depth) - 1;
            // Rescales to 0 to 255, cutting off values that are too large: 8 at a depth of 4 bits
            // gives 8 * 255 / 15 = 136.
            s_->alpha = std::min(fx->dwAlphaConst, top) * 255 / top;
        }
        // Each accepted call is logged with the alpha now in force, even when the call did not
        // change it.
        g_.updates.push_back({s_->number, flags, s_->alpha, GetTickCount()});
        return DD_OK;
    }

private:
    void describe(DDSURFACEDESC* d) {
        *d = DDSURFACEDESC{};
        d->dwSize = sizeof *d;
        d->dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
        d->dwWidth = DWORD(s_->w);
        d->dwHeight = DWORD(s_->h);
        d->lPitch = s_->stride;
        d->ddsCaps.dwCaps = s_->caps;
        DDPIXELFORMAT& p = d->ddpfPixelFormat;
        p.dwSize = sizeof p;
        // XRGB8888 also has 32 bits but reports no alpha, so a program can tell the two apart by
        // the flag and the mask.
        p.dwFlags = DDPF_RGB | (s_->fmt == ROP_FMT_ARGB8888 ? DDPF_ALPHAPIXELS : 0);
        p.dwRGBBitCount = DWORD(bytes_of(s_->fmt) * 8);
        if (s_->fmt == ROP_FMT_RGB565) { p.dwRBitMask = 0xF800; p.dwGBitMask = 0x07E0; p.dwBBitMask = 0x001F; }
        else { p.dwRBitMask = 0xFF0000; p.dwGBitMask = 0xFF00; p.dwBBitMask = 0xFF; }
        if (s_->fmt == ROP_FMT_ARGB8888) p.dwRGBAlphaBitMask = 0xFF000000;
    }
    Display::Impl& g_;
    std::shared_ptr<Surf> s_;
    bool primary_;
    bool locked_ = false;
};

class DDraw final : public Counted<IDirectDraw> {
public:
    explicit DDraw(Display::Impl& g) : g_(g) { ++g_.live_dd; }
    ~DDraw() { --g_.live_dd; }
    STDMETHODIMP SetCooperativeLevel(HWND wnd, DWORD) override {
        // No level is stored; a null window is accepted and an unknown one refused.
        if (wnd && !g_.wnd(wnd)) return DDERR_INVALIDPARAMS;
        return DD_OK;
    }
    STDMETHODIMP CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** out, IUnknown*) override {
        if (!out) return DDERR_INVALIDPARAMS;
        *out = nullptr;
        if (!desc || desc->dwSize != sizeof(DDSURFACEDESC) || !(desc->dwFlags & DDSD_CAPS)) return DDERR_INVALIDPARAMS;
        const DWORD caps = desc->ddsCaps.dwCaps;
        if (caps & DDSCAPS_PRIMARYSURFACE) {
            // No pixels are made for a primary. The object wraps the surface that window contexts
            // draw on, so both kinds of drawing meet there, and the size and format in the request
            // are ignored.
            g_.primary->caps = DDSCAPS_PRIMARYSURFACE;
            *out = new DDSurface(g_, g_.primary, true);
            return DD_OK;
        }
        if ((caps & DDSCAPS_OVERLAY) && !g_.cfg.overlays) return DDERR_NOOVERLAYHW;
        const DWORD need = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        if ((desc->dwFlags & need) != need || desc->dwWidth == 0 || desc->dwHeight == 0 || desc->dwWidth > 4096 ||
            desc->dwHeight > 4096)
            return DDERR_INVALIDPARAMS;
        const DDPIXELFORMAT& p = desc->ddpfPixelFormat;
        uint32_t fmt;
        if (p.dwSize != sizeof p || !(p.dwFlags & DDPF_RGB)) return DDERR_INVALIDPARAMS;
        // Alpha needs both the flag and a nonzero mask. Otherwise the surface is XRGB8888, and
        // per-pixel blending does not apply to it.
        if (p.dwRGBBitCount == 32) fmt = (p.dwFlags & DDPF_ALPHAPIXELS) && p.dwRGBAlphaBitMask ? ROP_FMT_ARGB8888 : ROP_FMT_XRGB8888;
        else if (p.dwRGBBitCount == 24) fmt = ROP_FMT_RGB888;
        else if (p.dwRGBBitCount == 16) fmt = ROP_FMT_RGB565;
        else return DDERR_INVALIDPARAMS;
        auto s = std::make_shared<Surf>(int(desc->dwWidth), int(desc->dwHeight), fmt);
        s->caps = caps;
        if (caps & DDSCAPS_OVERLAY) {
            // Numbers start at 1 and are not reused, so entries in the update log stay distinct
            // after an overlay is released.
            s->number = ++g_.overlay_count;
            s->src = {0, 0, s->w, s->h};
            // By default the whole overlay sits unscaled at the top-left corner of the screen. It
            // stays hidden until UpdateOverlay is called with DDOVER_SHOW.
            s->dst = s->src;
            // Released overlays are cleared out as a new one is added, which keeps the list from
            // growing.
            std::erase_if(g_.overlays, [](const std::weak_ptr<Surf>& w) { return w.expired(); });
            g_.overlays.push_back(s);
        }
        *out = new DDSurface(g_, s, false);
        return DD_OK;
    }

private:
    Display::Impl& g_;
};

} // namespace

HRESULT DirectDrawCreate(GUID*, LPDIRECTDRAW* dd, IUnknown* outer) {
    Display::Impl* g = gwe();
    if (!dd) return DDERR_INVALIDPARAMS;
    *dd = nullptr;
    // Aggregation is not offered, so a non-null outer is refused. Each call makes a separate
    // object over the same display.
    if (!g || outer) return DDERR_INVALIDPARAMS;
    *dd = new DDraw(*g);
    return DD_OK;
}
