// The host's tiled-memory manager and its server "ParqetMgr:REMOTE" (see
// link_tiledmem.h). Its state is touched only on the link processor, where
// the allocator runs between kernel calls, so it takes no lock.
#include "link_tiledmem.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "RcmServer.h"
#include "board/services.h"
#include "image.h"
#include "kbx.h"

namespace {

constexpr uint32_t kTiledBase = MEMMGR_VIEW_TILED8_BASE;
constexpr uint32_t kAlign2D = 128;   // horizontal granule of a 2-D block, bytes

// The edges at x + w and y + h lie outside the rectangle, so blocks that only touch do not
// overlap.
struct Rect {
    uint32_t x, y, w, h;   // bytes, lines
};

struct Container {
    uint32_t base;
    uint32_t pitch;
    uint32_t lines;
    std::vector<Rect> rects;
};

// The kind tells release which list holds the rectangle, and the rectangle is the key it searches
// by, so both must stay as they were at placement.
struct Block {
    int kind;      // 0-2: the 2-D containers, 3: 1-D
    Rect rect;     // 2-D: the rectangle; 1-D: x = offset, w = bytes
    uint32_t fwAddr;
};

struct Allocation {
    uint16_t procId;
    std::vector<Block> blocks;
};

// The window's views, each with its container at its base. How many lines
// or pages a container has is the board's option: a place is taken only
// where the board maps it, and containers are whole lines of their pitch.
constexpr uint32_t kViewSize = MEMMGR_VIEW_TILED16_BASE - MEMMGR_VIEW_TILED8_BASE;
// The order matters: a block's kind is its pixel format minus 1 and is used directly as the index
// here.
Container g_containers[3] = {
    {MEMMGR_VIEW_TILED8_BASE, LinkTiledMem_PITCH_8BIT, kViewSize / LinkTiledMem_PITCH_8BIT, {}},
    {MEMMGR_VIEW_TILED16_BASE, LinkTiledMem_PITCH_16BIT, kViewSize / LinkTiledMem_PITCH_16BIT, {}},
    {MEMMGR_VIEW_TILED32_BASE, LinkTiledMem_PITCH_32BIT, kViewSize / LinkTiledMem_PITCH_32BIT, {}},
};
constexpr uint32_t k1DBase = MEMMGR_VIEW_PAGE_BASE;
constexpr uint32_t k1DSize = MEMMGR_VIEW_END - MEMMGR_VIEW_PAGE_BASE;
// Must stay sorted by offset, since place_1d finds gaps by walking from one block to the next.
std::vector<Rect> g_pages;   // 1-D blocks by offset (x) and size (w)

std::map<uint32_t, Allocation> g_allocs;
uint32_t g_lastHandle = 0;
RcmServer_Handle g_server = nullptr;

template <typename F>
int32_t on_link(F&& f) {
    // The captureless lambda converts to a plain function pointer and f travels as its argument. f
    // lives in the caller's frame, so this relies on Link_call having run it before returning.
    return Link_call([](void* a) -> int32_t { return (*static_cast<F*>(a))(); }, &f);
}

void* host_view(uint32_t fwAddr) {
    sim::Services* svc = corvan_board_services();
    return svc ? svc->host_view(fwAddr) : nullptr;
}

// Whether the board maps [fwAddr, fwAddr + size) in its tiled window.
bool mapped(uint32_t fwAddr, uint32_t size) { return host_view(fwAddr) && host_view(fwAddr + size - 1); }

bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The lowest, then leftmost, free place for a w x h rectangle: candidate
// corners are the origin and the right and lower edges of placed ones.
bool place_2d(Container& c, uint32_t w, uint32_t h, Rect* out) {
    // With one 256-byte by 64-line block at the origin, xs is {0, 256} and ys is {0, 64}. The next
    // block is tried at (0,0), which overlaps, then at (256,0), then at (0,64).
    std::vector<uint32_t> xs{0}, ys{0};
    for (const Rect& r : c.rects) {
        xs.push_back(r.x + r.w);
        ys.push_back(r.y + r.h);
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    for (uint32_t y : ys) {
        // Both lists are sorted, so once one candidate passes the container's edge the later ones
        // do too.
        if (y + h > c.lines) break;
        for (uint32_t x : xs) {
            if (x + w > c.pitch) break;
            Rect cand{x, y, w, h};
            if (std::none_of(c.rects.begin(), c.rects.end(), [&](const Rect& r) { return overlaps(r, cand); })) {
                uint32_t last = c.base + (y + h - 1) * c.pitch + x + w - 1;
                // Only the first and last byte are checked against the board's mapping. The first
                // free place decides: if it is not mapped the request fails, and no later place is
                // tried.
                if (!mapped(c.base + y * c.pitch + x, 1) || !host_view(last)) return false;
                *out = cand;
                return true;
            }
        }
    }
    return false;
}

bool place_1d(uint32_t size, Rect* out) {
    uint32_t at = 0;
    // First fit: at is the end of the previous block, so r.x - at is the gap before r and cannot
    // go below zero while the list is sorted. With pages taken at 0-4095 and from 12288 on, a
    // request for 4096 bytes lands at 4096.
    for (const Rect& r : g_pages) {   // sorted by offset
        if (r.x - at >= size) break;
        at = r.x + r.w;
    }
    if (at + size > k1DSize || !mapped(k1DBase + at, size)) return false;
    *out = Rect{at, 0, size, 1};
    return true;
}

// Placed rectangles in one list do not overlap, so at most one entry matches. A block that is not
// in the list changes nothing.
void release(const Block& b) {
    std::vector<Rect>& v = b.kind < 3 ? g_containers[b.kind].rects : g_pages;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it->x == b.rect.x && it->y == b.rect.y && it->w == b.rect.w && it->h == b.rect.h) {
            v.erase(it);
            return;
        }
    }
}

// One block of a descriptor; false when it is malformed or does not fit.
bool alloc_block(MemMgr_BlockDesc& d, Block* out) {
    if (d.pixelFormat >= MEMMGR_PIXEL_FMT_8BIT && d.pixelFormat <= MEMMGR_PIXEL_FMT_32BIT) {
        // Kinds 0, 1 and 2 give 1, 2 and 4 bytes per pixel through the shift below.
        const int kind = d.pixelFormat - 1;
        const uint32_t bpp = 1u << kind;
        Container& c = g_containers[kind];
        uint32_t w = uint32_t(d.dim.area.width) * bpp, h = d.dim.area.height;
        if (w == 0 || h == 0) return false;
        // Widths are rounded up in bytes, not pixels: 1000 pixels at 1 byte become 1024, and 100
        // pixels at 2 bytes go from 200 to 256.
        w = (w + kAlign2D - 1) / kAlign2D * kAlign2D;
        Rect r;
        if (w > c.pitch || !place_2d(c, w, h, &r)) return false;
        c.rects.push_back(r);
        *out = Block{kind, r, c.base + r.y * c.pitch + r.x};
        d.stride = c.pitch;
    } else if (d.pixelFormat == MEMMGR_PIXEL_FMT_1D) {
        // The length is bounded before the round-up, where a value near 2^32 would wrap to a small
        // size.
        if (d.dim.len == 0 || d.dim.len > k1DSize) return false;
        uint32_t size = (d.dim.len + LinkTiledMem_PAGE - 1) / LinkTiledMem_PAGE * LinkTiledMem_PAGE;
        Rect r;
        if (!place_1d(size, &r)) return false;
        // Inserting at the upper bound keeps g_pages in the offset order that place_1d needs.
        g_pages.insert(std::upper_bound(g_pages.begin(), g_pages.end(), r,
                                        [](const Rect& a, const Rect& b) { return a.x < b.x; }),
                       r);
        *out = Block{3, r, k1DBase + r.x};
        d.stride = LinkTiledMem_PAGE;
    } else {
        return false;
    }
    // The results go back in the caller's descriptor: the host address here, the firmware address
    // in reserved, and the stride set above.
    d.hostWord = uint32_t(reinterpret_cast<uintptr_t>(host_view(out->fwAddr)));
    d.reserved = out->fwAddr;
    return true;
}

// All or nothing: if one block fails, the blocks already placed are released and the result is 0.
// Descriptors handled before the failure keep the values written into them.
uint32_t alloc_on_link(uint16_t procId, MemMgr_BlockDesc* descs, uint32_t count) {
    if (!descs || count == 0 || count > LinkTiledMem_MAX_BLOCKS) return 0;
    Allocation a{procId, {}};
    for (uint32_t i = 0; i < count; ++i) {
        Block b;
        if (!alloc_block(descs[i], &b)) {
            for (const Block& made : a.blocks) release(made);
            return 0;
        }
        a.blocks.push_back(b);
    }
    uint32_t h = g_lastHandle;
    // After the counter wraps to 1, older allocations may still hold low numbers, so handles in
    // use are stepped over.
    do {
        h = h + 1 >= kTiledBase ? 1 : h + 1;   // handles never look like tiled addresses
    } while (g_allocs.count(h));
    g_lastHandle = h;
    g_allocs.emplace(h, std::move(a));
    return h;
}

// Accepts either a handle or the firmware address of an allocation's first block, and frees the
// whole allocation. The address of a later block matches nothing and gives 1.
int32_t free_on_link(uint32_t handleOrAddr) {
    auto it = g_allocs.find(handleOrAddr);
    if (it == g_allocs.end()) {
        // front() needs a non-empty list, which holds because alloc_on_link refuses a count of 0.
        it = std::find_if(g_allocs.begin(), g_allocs.end(),
                          [&](const auto& e) { return e.second.blocks.front().fwAddr == handleOrAddr; });
    }
    if (it == g_allocs.end()) return 1;
    for (const Block& b : it->second.blocks) release(b);
    g_allocs.erase(it);
    return 0;
}

// ---- "ParqetMgr:REMOTE" -----------------------------------------------------------

// (processor id, count, count x 20-byte descriptors): the handle, or 0.
int32_t alloc_skel(uint32_t size, uint32_t* data) {
    if (size < MEMMGR_SKEL_ALLOC_HEADER) return 0;
    uint32_t count = data[1];
    // The count is bounded before it is multiplied, so the size needed cannot wrap and the
    // descriptors fit the local array.
    if (count == 0 || count > LinkTiledMem_MAX_BLOCKS || size < MEMMGR_SKEL_ALLOC_HEADER + count * sizeof(MemMgr_BlockDesc))
        return 0;
    MemMgr_BlockDesc descs[LinkTiledMem_MAX_BLOCKS];
    std::memcpy(descs, &data[2], count * sizeof(MemMgr_BlockDesc));
    uint32_t h = alloc_on_link(uint16_t(data[0]), descs, count);
    // The message gets the filled descriptors only on success; after a failure it still holds what
    // the caller sent.
    if (h) std::memcpy(&data[2], descs, count * sizeof(MemMgr_BlockDesc));
    return int32_t(h);
}

// (processor id, handle): 0 when freed.
int32_t free_skel(uint32_t size, uint32_t* data) {
    // A message that is too short gives -1, distinct from the 1 that free_on_link returns for an
    // unknown handle.
    if (size < MEMMGR_SKEL_FREE_SIZE) return -1;
    return free_on_link(data[1]);
}

int32_t page_size_skel(uint32_t, uint32_t*) { return int32_t(LinkTiledMem_PAGE); }
// Looked up by the firmware and kept, never called in this system.
int32_t unused_skel(uint32_t, uint32_t*) { return 0; }

}  // namespace

extern "C" {

uint32_t LinkTiledMem_alloc(uint16_t procId, MemMgr_BlockDesc* descs, uint32_t count) {
    // The handle passes through Link_call's signed result, and the outer cast restores it
    // unchanged.
    return uint32_t(on_link([&] { return int32_t(alloc_on_link(procId, descs, count)); }));
}

int32_t LinkTiledMem_free(uint32_t handleOrAddr) {
    return on_link([&] { return free_on_link(handleOrAddr); });
}

void* LinkTiledMem_hostView(uint32_t fwAddr) {
    // The view test comes first, so an address outside the tiled window gives null even where the
    // board maps it.
    return MemMgr_ViewOf(fwAddr) != MEMMGR_VIEW_NONE ? host_view(fwAddr) : nullptr;
}

// Inverse of LinkTiledMem_hostView: tries each view's host range in turn and gives 0 when none
// holds the pointer. Stepping by kViewSize relies on the views being evenly spaced.
uint32_t LinkTiledMem_fwAddrOf(const void* host) {
    const auto p = reinterpret_cast<uintptr_t>(host);
    for (uint32_t base = MEMMGR_VIEW_TILED8_BASE; p && base < MEMMGR_VIEW_END; base += kViewSize) {
        const auto h0 = reinterpret_cast<uintptr_t>(host_view(base));
        if (!h0 || p < h0 || p - h0 >= kViewSize) continue;
        const uint32_t fw = base + uint32_t(p - h0);
        // The distance from the view's start is only a guess at the address. Translating it back
        // rejects pointers past the mapped part or where the host mapping is not contiguous.
        if (host_view(fw) == host) return fw;
    }
    return 0;
}

uint32_t LinkTiledMem_pitchOf(uint32_t fwAddr) {
    switch (MemMgr_ViewOf(fwAddr)) {
    case MEMMGR_VIEW_TILED8: return LinkTiledMem_PITCH_8BIT;
    case MEMMGR_VIEW_TILED16: return LinkTiledMem_PITCH_16BIT;
    case MEMMGR_VIEW_TILED32: return LinkTiledMem_PITCH_32BIT;
    case MEMMGR_VIEW_PAGE: return LinkTiledMem_PAGE;
    default: return 0;
    }
}

// nOffset counts in rows of LinkTiledMem_OFFSET_PITCH bytes, whatever the container's own pitch.
// An offset of 2 such rows plus 16 bytes, with row 3, gives fwAddr + 5 * pitch + 16.
void* LinkTiledMem_hostRow(uint32_t fwAddr, uint32_t nOffset, uint32_t row) {
    const uint32_t pitch = LinkTiledMem_pitchOf(fwAddr);
    // The 64-bit product keeps a large row number from wrapping back into the window before the
    // range check.
    const uint64_t at = uint64_t(fwAddr) + uint64_t(nOffset / LinkTiledMem_OFFSET_PITCH + row) * pitch +
                        nOffset % LinkTiledMem_OFFSET_PITCH;
    // A row that runs over into the next view is refused, as that view has another pitch.
    if (!pitch || at >= MEMMGR_VIEW_END || MemMgr_ViewOf(uint32_t(at)) != MemMgr_ViewOf(fwAddr)) return nullptr;
    return host_view(uint32_t(at));
}

}  // extern "C"

namespace {

// Row `row` of one plane of a picture at nOffset: luma rows from the offset's
// row, chroma rows from half of it.
uint8_t* plane_row(uint32_t fwAddr, uint32_t nOffset, uint32_t row, bool chroma, uint32_t width) {
    const uint32_t x = nOffset % LinkTiledMem_OFFSET_PITCH, y = nOffset / LinkTiledMem_OFFSET_PITCH;
    // A row crossing the offset pitch would continue on the next line, so it is refused.
    if (x + width > LinkTiledMem_OFFSET_PITCH) return nullptr;
    const uint32_t at = (chroma ? y / 2 : y) * LinkTiledMem_OFFSET_PITCH + x;
    auto* first = static_cast<uint8_t*>(LinkTiledMem_hostRow(fwAddr, at, row));
    auto* last = static_cast<uint8_t*>(LinkTiledMem_hostRow(fwAddr, at + width - 1, row));
    // Both ends must be mapped and exactly width - 1 bytes apart on the host, because the caller
    // copies the row with a single memcpy.
    return first && last && last == first + width - 1 ? first : nullptr;
}

template <typename Copy>
bool each_row(uint32_t luma, uint32_t chroma, uint32_t nOffset, uint32_t width, uint32_t height, Copy&& copy) {
    if (width == 0 || height == 0) return false;
    // For a height of 480, r runs to 719: 0-479 are luma rows and 480-719 become chroma rows
    // 0-239. The packed buffer has no padding, so row r starts at r * width. If a row cannot be
    // resolved the result is false, but the rows before it have already been copied.
    for (uint32_t r = 0; r < height + height / 2; ++r) {
        const bool c = r >= height;
        uint8_t* row = plane_row(c ? chroma : luma, nOffset, c ? r - height : r, c, width);
        if (!row) return false;
        copy(row, size_t(r) * width);
    }
    return true;
}

}  // namespace

extern "C" {

// nv12 must hold width * (height + height / 2) bytes, luma first; its size is not passed in, so
// the caller answers for it.
bool LinkTiledMem_writeNV12(uint32_t lumaFwAddr, uint32_t chromaFwAddr, uint32_t nOffset, const uint8_t* nv12,
                            uint32_t width, uint32_t height) {
    if (!nv12) return false;
    return each_row(lumaFwAddr, chromaFwAddr, nOffset, width, height,
                    [&](uint8_t* row, size_t at) { std::memcpy(row, nv12 + at, width); });
}

bool LinkTiledMem_readNV12(uint32_t lumaFwAddr, uint32_t chromaFwAddr, uint32_t nOffset, uint32_t nFilledLen,
                           uint32_t width, uint32_t height, uint8_t* nv12) {
    // The filled length must reach the end of the last luma row, counted at the offset pitch.
    // Height 0 is ruled out first because height - 1 would wrap.
    if (!nv12 || height == 0 || uint64_t(nFilledLen) < width + uint64_t(height - 1) * LinkTiledMem_OFFSET_PITCH)
        return false;
    return each_row(lumaFwAddr, chromaFwAddr, nOffset, width, height,
                    [&](uint8_t* row, size_t at) { std::memcpy(nv12 + at, row, width); });
}

// Returns the allocation's full block count even when it exceeds max, so a caller can pass a null
// array to learn the size first. 0 means no allocation starts at that address.
uint32_t LinkTiledMem_blocksOf(uint32_t firstFwAddr, uint32_t* fwAddrs, uint32_t max) {
    return uint32_t(on_link([&] {
        for (const auto& e : g_allocs) {
            const std::vector<Block>& b = e.second.blocks;
            if (b.empty() || b.front().fwAddr != firstFwAddr) continue;
            for (uint32_t i = 0; i < b.size() && i < max && fwAddrs; ++i) fwAddrs[i] = b[i].fwAddr;
            return int32_t(b.size());
        }
        return int32_t(0);
    }));
}

uint32_t LinkTiledMem_liveBlocks(void) {
    return uint32_t(on_link([] {
        uint32_t n = 0;
        // Counts blocks, not allocations: one allocation of two planes adds 2.
        for (const auto& e : g_allocs) n += uint32_t(e.second.blocks.size());
        return int32_t(n);
    }));
}

void LinkTiledMem_resetForTest_P(void) {
    for (Container& c : g_containers) c.rects.clear();
    g_pages.clear();
    g_allocs.clear();
    g_lastHandle = 0;
    // Clearing the handle lets the next LinkTiledMem_startServer create and register a server
    // again instead of returning early.
    g_server = nullptr;
}

// A repeated call returns 0 without registering anything twice.
int32_t LinkTiledMem_startServer(void) {
    if (g_server) return 0;
    static const struct {
        const char* name;
        RcmServer_MsgFxn fxn;
    } kFxns[] = {
        {"MemMgr_PageSize_skel", page_size_skel},  {"MemMgr_Alloc_skel", alloc_skel},
        {"MemMgr_Free_skel", free_skel},           {"MemMgr_Map_skel", unused_skel},
        {"MemMgr_UnMap_skel", unused_skel},        {"MemMgr_Is1DBlock_skel", unused_skel},
        {"MemMgr_Is2DBlock_skel", unused_skel},    {"MemMgr_IsMapped_skel", unused_skel},
        {"MemMgr_GetStride_skel", unused_skel},    {"ParqetMem_GetStride_skel", unused_skel},
        {"ParqetMem_VirtToPhys_skel", unused_skel},
    };
    RcmServer_init();
    RcmServer_Params p;
    RcmServer_Params_init(&p);
    int32_t st = RcmServer_create(MEMMGR_REMOTE_SERVER, &p, &g_server);
    for (const auto& f : kFxns) {
        uint32_t idx;
        // st guards each step, so after the first failure no further symbol is added and the
        // server is not started.
        if (st == 0) st = RcmServer_addSymbol(g_server, f.name, f.fxn, &idx);
    }
    if (st == 0) st = RcmServer_start(g_server);
    if (st < 0) {
        // Undone in reverse order: the server goes before the module that RcmServer_init set up.
        if (g_server) RcmServer_delete(&g_server);
        RcmServer_exit();
    }
    return st;
}

}  // extern "C"
