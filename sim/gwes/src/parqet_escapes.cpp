// The display stand-in's escapes for tiled pictures (see parqet_escapes.h).
#include "gwes/parqet_escapes.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "filters/nv12.h"
#include "filters/tiled_memory.h"
#include "wince/display.h"

namespace gwes {
namespace {

// The owner is weak, so a view does not keep its surface alive, and Convert can tell when the
// surface is gone.
struct View {
    std::weak_ptr<void> owner;
    wince::SurfaceMemory mem;
};

// Shared by both escapes; m guards the table and the counter.
struct Views {
    std::mutex m;
    std::map<uint32_t, View> table;
    // Numbering starts at 1 because 0 stands for "not found" in GetView and for "plain buffer" in
    // Convert.
    uint32_t next = 1;
};

int Fail(DWORD error) {
    SetLastError(error);
    return -1;
}

int GetView(Views& v, int out_bytes, char* out) {
    if (out_bytes < 4 || !out) return Fail(ERROR_INVALID_PARAMETER);
    wince::SurfaceMemory mem;
    if (!wince::start_window_system().escape_surface_memory(&mem) || mem.format != 0x8010)
        return Fail(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> l(v.m);
    // The same surface keeps its view.
    uint32_t id = 0;
    // An equal pixel address is not enough: a new surface may reuse the memory of a dead one, so
    // the owner must still be alive.
    for (auto& [k, e] : v.table)
        if (e.mem.px == mem.px && !e.owner.expired()) id = k;
    if (!id) {
        id = v.next++;
        v.table[id] = View{mem.owner, mem};
        // Drops the strong reference copied with mem. Kept, it would hold the surface alive for
        // good and the owner would never expire.
        v.table[id].mem.owner.reset();
    }
    std::memcpy(out, &id, 4);
    return 1;
}

// Two pixels share four bytes: U, Y0, V, Y1. For x = 5 the group starts at byte 8, and the odd x
// takes its luma from byte 11, with chroma from bytes 8 and 10.
uint16_t UyvyPixel(const uint8_t* line, uint32_t x) {
    const uint8_t* q = line + (x & ~1u) * 2;
    return Nv12PixelToRgb565(q[(x & 1) ? 3 : 1], q[0], q[2]);
}

int Convert(Views& v, int in_bytes, const char* in) {
    if (in_bytes < kColorConversionBytes || !in) return Fail(ERROR_INVALID_PARAMETER);
    // 18 words are the 72 bytes checked above; they are copied out because the input need not be
    // aligned.
    uint32_t w[18];
    std::memcpy(w, in, sizeof w);
    const uint32_t src = w[0], code = w[1], view = w[2];
    if ((code != kSourceNv12 && code != kSourceUyvy) || w[3] != kTargetRgb565) return Fail(ERROR_INVALID_PARAMETER);
    // Rectangles: equal sizes, no scaling.
    const uint32_t sx = w[7], sy = w[8], sr = w[9], sb = w[10], dx = w[11], dy = w[12], dr = w[13], db = w[14];
    // Refuses empty or reversed rectangles first, so the unsigned subtractions cannot wrap.
    if (sr <= sx || sb <= sy || dr <= dx || db <= dy || sr - sx != dr - dx || sb - sy != db - dy)
        return Fail(ERROR_INVALID_PARAMETER);
    const uint32_t pw = sr - sx, ph = sb - sy;
    // The destination.
    uint8_t* dst = nullptr;
    uint64_t dstStride = 0, dstW = 0, dstH = 0;
    // Keeps the surface alive through the conversion, which runs after the table's lock is
    // released.
    std::shared_ptr<void> hold;
    if (view) {
        std::lock_guard<std::mutex> l(v.m);
        auto it = v.table.find(view);
        if (it == v.table.end() || !(hold = it->second.owner.lock())) return Fail(ERROR_INVALID_HANDLE);
        dst = it->second.mem.px;
        dstStride = uint64_t(it->second.mem.stride);
        dstW = uint64_t(it->second.mem.width);
        dstH = uint64_t(it->second.mem.height);
    } else {
        if (!w[4] || w[17] != 1) return Fail(ERROR_INVALID_PARAMETER);
        dst = reinterpret_cast<uint8_t*>(uintptr_t(w[4]));
        dstW = w[5];
        dstH = w[6];
        // Rows of a plain buffer are packed at two bytes a pixel: a width of 320 gives 640.
        dstStride = dstW * 2;
    }
    if (dr > dstW || db > dstH) return Fail(ERROR_INVALID_PARAMETER);
    // The source: a live pair of the tiled-memory stand-in.
    TiledMemoryClient* c = TiledMemoryOpen();
    if (!c) return Fail(ERROR_INVALID_HANDLE);
    uint8_t info[PRQ_MAP2D_INFO_SIZE] = {};
    if (!TiledMemoryMap2D(c, src, info)) {
        TiledMemoryClose(c);
        return Fail(ERROR_INVALID_PARAMETER);
    }
    uint32_t luma, chroma, bw, bh;
    std::memcpy(&luma, info + PRQ_MAP2D_LUMA, 4);
    std::memcpy(&chroma, info + PRQ_MAP2D_CHROMA, 4);
    std::memcpy(&bw, info + PRQ_MAP2D_WIDTH, 4);
    std::memcpy(&bh, info + PRQ_MAP2D_HEIGHT, 4);
    const uint64_t bytesPerPixel = code == kSourceUyvy ? 2 : 1;
    int result = 1;
    // The block's width is in bytes, so a UYVY right edge of 320 needs 640. NV12 needs an even
    // origin because each chroma pair serves a 2 by 2 group of pixels.
    if ((uint64_t(sr) * bytesPerPixel > bw) || sb > bh || (code == kSourceNv12 && ((sx | sy) & 1))) {
        // Does not return here, since the block is mapped by now and must still be unmapped below.
        result = Fail(ERROR_INVALID_PARAMETER);
    } else {
        const auto* y = reinterpret_cast<const uint8_t*>(uintptr_t(luma));
        const auto* uv = reinterpret_cast<const uint8_t*>(uintptr_t(chroma));
        uint8_t* out = dst + dy * dstStride + dx * 2;
        if (code == kSourceNv12) {
            // Chroma has half the rows but the same bytes per row: an origin of (4, 6) reads luma
            // at row 6, byte 4 and chroma at row 3, byte 4.
            Nv12PlanesToRgb565(y + sy * PRQ_MAP_PITCH + sx, PRQ_MAP_PITCH, uv + (sy / 2) * PRQ_MAP_PITCH + sx,
                               PRQ_MAP_PITCH, pw, ph, reinterpret_cast<uint16_t*>(out), uint32_t(dstStride / 2));
        } else {
            for (uint32_t r = 0; r < ph; ++r) {
                const uint8_t* line = y + (sy + r) * PRQ_MAP_PITCH + sx * 2;
                auto* o = reinterpret_cast<uint16_t*>(out + r * dstStride);
                for (uint32_t x = 0; x < pw; ++x) o[x] = UyvyPixel(line, x);
            }
        }
    }
    TiledMemoryUnmap2D(c, src);
    TiledMemoryClose(c);
    return result;
}

}   // namespace

void RegisterParqetEscapes(wince::Kernel& k) {
    // Each handler holds a reference, so the table lives as long as either one is registered.
    auto views = std::make_shared<Views>();
    k.register_escape(kGetParqetView, [views](int, int, const char*, int out_bytes, char* out) {
        return GetView(*views, out_bytes, out);
    });
    k.register_escape(kColorConversion, [views](int, int in_bytes, const char* in, int, char*) {
        return Convert(*views, in_bytes, in);
    });
}

}   // namespace gwes
