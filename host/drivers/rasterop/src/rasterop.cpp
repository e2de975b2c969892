// RASTEROP: request checks, the workers per destination format, and the
// choice of kernel. Every refusal returns before any pixel is written.
#include <array>
#include "rop_kernels.h"

namespace rop {

namespace {
// Entry a holds 255 / a in units of 1/256, because 65280 is 255 * 256. Entry 0 keeps the zero from
// the initializer, since the loop starts at 1 to avoid dividing by zero. Adding a / 2 first turns
// the truncating division into rounding to nearest: for a = 7, 65283 / 7 gives 9326, where 65280 /
// 7 would truncate to 9325.
constexpr std::array<uint32_t, 256> make_reciprocal() {
    std::array<uint32_t, 256> t{};
    for (uint32_t a = 1; a < 256; ++a) t[a] = (65280 + a / 2) / a;
    return t;
}
constexpr std::array<uint32_t, 256> k_reciprocal_array = make_reciprocal();
static_assert(k_reciprocal_array[255] == 256 && k_reciprocal_array[1] == 65280 && k_reciprocal_array[2] == 32640);
} // namespace

// Plain array copy of the constexpr table, matching the extern declaration in the header. R64
// expands to eight R8 groups, so the four calls list entries 0 to 255 in order. Every entry is a
// constant expression, so the table is filled before any code runs.
const uint32_t k_reciprocal[256] = {
#define R(a) k_reciprocal_array[a]
#define R8(a) R(a), R(a + 1), R(a + 2), R(a + 3), R(a + 4), R(a + 5), R(a + 6), R(a + 7)
#define R64(a) R8(a), R8(a + 8), R8(a + 16), R8(a + 24), R8(a + 32), R8(a + 40), R8(a + 48), R8(a + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

const KernelTable& library_kernels() {
#ifdef ROP_SCALAR_KERNELS
    return scalar_kernels();
#else
    return neon_kernels();
#endif
}

namespace {

// Rectangles are half-open, so ones that merely touch do not overlap: with a.x = 10, b.x = 0 and
// b.width = 10, the test 10 < 10 fails. The sum is formed in 64 bits because a start plus a length
// can exceed int32_t.
bool overlaps(const RopRect& a, const RopRect& b) {
    auto before = [](int32_t start, int32_t other_start, int32_t other_len) {
        return static_cast<int64_t>(start) < static_cast<int64_t>(other_start) + other_len;
    };
    return before(a.x, b.x, b.width) && before(b.x, a.x, a.width) && before(a.y, b.y, b.height) &&
           before(b.y, a.y, a.height);
}

// The default covers the 32-bit formats. The planar format would land there too, but fill is the
// one caller and passes a destination format that has already been accepted.
int bytes_per_pixel(uint32_t format) {
    switch (format) {
    case ROP_FMT_PAL8: return 1;
    case ROP_FMT_RGB565: case ROP_FMT_YUYV422: return 2;
    case ROP_FMT_RGB888: return 3;
    default: return 4;
    }
}

// One validated operation: the kernel to run and its extra argument.
struct Job {
    KernelId kernel;
    uintptr_t extra;
    bool in_place = false;
};

// Handles one request. run lets check pick a kernel and its argument into a Job, then makes a
// single kernel call, so a refusal leaves the destination untouched. The members are references
// into the caller's request, which must outlive the worker.
class Worker {
  public:
    Worker(const RopRequest& r) : r_(r), d_(*r.dest), drect_(r.dest_rect) {}

    int32_t run(const KernelTable& kt) {
        Job job{};
        int32_t rc = check(job);
        if (rc != ROP_OK) return rc;
        const RopRect& sr = r_.source_rect;
        // A fill may come without a source, in which case the kernel gets a null address and
        // stride 0.
        const uint8_t* spix = r_.source ? r_.source->pixels : nullptr;
        int32_t sstride = r_.source ? r_.source->stride : 0;
        // The in-place kernel reads and writes through the destination arguments, so it gets no
        // source.
        if (job.in_place) { spix = nullptr; sstride = 0; }
        kt.k[job.kernel](d_.pixels, d_.stride, drect_.x, drect_.y, drect_.width, drect_.height, spix, sstride,
                         sr.x, sr.y, job.extra);
        return ROP_OK;
    }

  private:
    int32_t check(Job& job) {
        const uint32_t f = d_.format, flags = r_.flags;
        switch (f) {
        case ROP_FMT_PAL8: case ROP_FMT_RGB888: case ROP_FMT_XRGB8888: case ROP_FMT_PARGB8888: case ROP_FMT_YUYV422:
            if (flags != ROP_FLAG_ROP) return ROP_E_FLAGS;
            break;
        case ROP_FMT_RGB565:
            // Zero was refused in rasterop_with, so values 1 to 3 pass here.
            if (flags >= 4) return ROP_E_FLAGS;
            break;
        default: break; // 0xB820 accepts any flags
        }
        // The raster test comes first, so when both flags are set the raster path wins and the
        // blend fields are ignored.
        if (flags & ROP_FLAG_ROP) return raster(job);
        if (flags & ROP_FLAG_BLEND) return blend(job);
        return ROP_E_FLAGS;
    }

    int32_t raster(Job& job) {
        // A fill of a YUYV destination skips this branch, does not match the copy code either, and
        // ends as ROP_E_ROP4.
        if (r_.rop4 == ROP_ROP4_FILL && d_.format != ROP_FMT_YUYV422) return fill(job);
        if (r_.rop4 == ROP_ROP4_COPY) return copy(job);
        return ROP_E_ROP4;
    }

    int32_t fill(Job& job) {
        const RopSurface& b = *r_.brush;
        if (b.format != d_.format) return ROP_E_BRUSH_FORMAT;
        if (r_.brush_width != 1 || r_.brush_height != 1) return ROP_E_BRUSH_SIZE;
        const int bpp = bytes_per_pixel(d_.format);
        // The brush origin selects one pixel inside a possibly larger surface. The factors are
        // widened before multiplying so that a large offset does not overflow 32 bits.
        const uint8_t* p = b.pixels + static_cast<intptr_t>(r_.brush_y) * b.stride + static_cast<intptr_t>(r_.brush_x) * bpp;
        uint32_t v = 0;
        // The first byte in memory goes to the lowest bits: bytes 0x10, 0x20, 0x30 become
        // 0x302010.
        for (int i = 0; i < bpp; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
        static constexpr KernelId fills[] = {K_FILL8, K_FILL16, K_FILL24, K_FILL32};
        job = {fills[bpp - 1], v};
        return ROP_OK;
    }

    int32_t copy(Job& job) {
        const RopSurface& s = *r_.source;
        const RopRect& sr = r_.source_rect;
        // Descriptor addresses are compared here, not pixel addresses. Two descriptors sharing one
        // pixel address get past this check, which the in-place un-premultiply of a rectangle
        // relies on.
        if (r_.source == r_.dest && overlaps(sr, drect_)) return ROP_E_OVERLAP;
        // What counts is the rotation of the destination relative to the source. The remainder
        // keeps the sign of the dividend, so destination 0 and source 90 give -90, which the next
        // line turns into 270.
        int64_t d = (static_cast<int64_t>(d_.rotation) - s.rotation) % 360;
        if (d < 0) d += 360;
        if (d == 0 || d == 180) {
            if (drect_.width != sr.width || drect_.height != sr.height) return ROP_E_ROTATION_SIZE;
        } else if (d == 90 || d == 270) {
            // No kernel scales, so sizes must match exactly; a quarter turn swaps width and
            // height.
            if (drect_.width != sr.height || drect_.height != sr.width) return ROP_E_ROTATION_SIZE;
        } else {
            return ROP_E_ROTATION;
        }
        if (d != 0 && s.format != d_.format) return ROP_E_ROTATION_FORMAT;
        if (d != 0) return rotation(static_cast<int>(d), job);
        return conversion(s, sr, job);
    }

    int32_t rotation(int d, Job& job) {
        // copy passes 90, 180 or 270, which map to 0, 1 and 2. The kernel arrays below must keep
        // that order.
        const int idx = d == 90 ? 0 : d == 180 ? 1 : 2;
        switch (d_.format) {
        case ROP_FMT_PAL8:
            if (d != 90) return ROP_E_ROTATION;
            job = {K_ROT90_8, 0};
            return ROP_OK;
        case ROP_FMT_RGB565: {
            static constexpr KernelId k[] = {K_ROT90_16, K_ROT180_16, K_ROT270_16};
            job = {k[idx], 0};
            return ROP_OK;
        }
        case ROP_FMT_YUYV422: {
            // An odd start column shares its code with the overlap check, while an odd width has
            // its own.
            if ((r_.source_rect.x & 1) || (drect_.x & 1)) return ROP_E_OVERLAP;
            if (drect_.width & 1) return ROP_E_DEST_PAIRS;
            static constexpr KernelId k[] = {K_ROT90_YUV, K_ROT180_YUV, K_ROT270_YUV};
            job = {k[idx], 0};
            return ROP_OK;
        }
        default: return ROP_E_ROTATION;
        }
    }

    // Source-side pixel pairs of the YUV formats.
    int32_t yuv422_source(KernelId k, Job& job) {
        // Two YUYV pixels share one U and one V, so an odd source x would start inside a pair.
        // Testing the destination width covers the source as well, because copy has already found
        // them equal.
        if (r_.source_rect.x & 1) return ROP_E_OVERLAP;
        if (drect_.width & 1) return ROP_E_DEST_PAIRS;
        job = {k, 0};
        return ROP_OK;
    }

    // Reached with relative rotation 0 and equal sizes. The outer switch is on the destination
    // format, the inner one on the source format.
    int32_t conversion(const RopSurface& s, const RopRect& sr, Job& job) {
        const uint32_t sf = s.format, df = d_.format;
        const uintptr_t pal = reinterpret_cast<uintptr_t>(s.palette);
        switch (df) {
        case ROP_FMT_PAL8:
            if (sf == ROP_FMT_PAL8) { job = {K_COPY8, 0}; return ROP_OK; }
            return ROP_E_SOURCE_FORMAT;
        case ROP_FMT_RGB565:
            switch (sf) {
            case ROP_FMT_PAL8: job = {K_PAL_TO16, pal}; return ROP_OK;
            case ROP_FMT_RGB565: job = {K_COPY16, 0}; return ROP_OK;
            case ROP_FMT_RGB888: job = {K_24_TO16, 0}; return ROP_OK;
            case ROP_FMT_XRGB8888: case ROP_FMT_ARGB8888: job = {K_32_TO16, 0}; return ROP_OK;
            case ROP_FMT_YUYV422: return yuv422_source(K_YUV_TO16, job);
            case ROP_FMT_YUV420:
                // One chroma sample covers a 2 x 2 block, so rows must be even as well as columns.
                if ((sr.x & 1) || (sr.y & 1)) return ROP_E_OVERLAP;
                if ((drect_.width & 1) || (drect_.height & 1)) return ROP_E_DEST_PAIRS;
                // The extra argument is the height of the whole source surface, not of the
                // rectangle.
                job = {K_420_TO16, s.height};
                return ROP_OK;
            default: return ROP_E_SOURCE_FORMAT;
            }
        case ROP_FMT_RGB888:
            switch (sf) {
            case ROP_FMT_PAL8: job = {K_PAL_TO24, pal}; return ROP_OK;
            case ROP_FMT_RGB565: job = {K_16_TO24, 0}; return ROP_OK;
            case ROP_FMT_RGB888: job = {K_COPY24, 0}; return ROP_OK;
            case ROP_FMT_XRGB8888: case ROP_FMT_ARGB8888: job = {K_32_TO24, 0}; return ROP_OK;
            case ROP_FMT_YUYV422: return yuv422_source(K_YUV_TO24, job);
            default: return ROP_E_SOURCE_FORMAT;
            }
        case ROP_FMT_XRGB8888: case ROP_FMT_ARGB8888: case ROP_FMT_PARGB8888:
            switch (sf) {
            case ROP_FMT_PAL8: job = {K_PAL_TO32, pal}; return ROP_OK;
            case ROP_FMT_RGB565: job = {K_16_TO32, 0}; return ROP_OK;
            case ROP_FMT_RGB888: job = {K_24_TO32, 0}; return ROP_OK;
            case ROP_FMT_XRGB8888:
                if (df != ROP_FMT_XRGB8888) return ROP_E_SOURCE_FORMAT;
                job = {K_COPY32, 0};
                return ROP_OK;
            case ROP_FMT_ARGB8888: job = {K_COPY32, 0}; return ROP_OK;
            case ROP_FMT_PARGB8888:
                if (df != ROP_FMT_PARGB8888) return ROP_E_SOURCE_FORMAT;
                // Equal pixel addresses select the in-place kernel, and the third value makes run
                // drop the source.
                if (s.pixels == d_.pixels) job = {K_UNPREMUL_INPLACE, reinterpret_cast<uintptr_t>(k_reciprocal), true};
                else job = {K_UNPREMUL, reinterpret_cast<uintptr_t>(k_reciprocal)};
                return ROP_OK;
            case ROP_FMT_YUYV422: return yuv422_source(K_YUV_TO32, job);
            default: return ROP_E_SOURCE_FORMAT;
            }
        case ROP_FMT_YUYV422:
            switch (sf) {
            case ROP_FMT_RGB888:
                // Pairs are formed on the destination side here, so the RGB source may start at
                // any column.
                if ((drect_.x & 1) || (drect_.width & 1)) return ROP_E_DEST_PAIRS;
                job = {K_24_TO_YUV, 0};
                return ROP_OK;
            case ROP_FMT_YUYV422: return yuv422_source(K_COPY16, job);
            case ROP_FMT_YUV420:
                // Unlike the conversion to RGB565, this one accepts an odd source row and an odd
                // height.
                if ((sr.x & 1) || (drect_.x & 1)) return ROP_E_OVERLAP;
                if (drect_.width & 1) return ROP_E_DEST_PAIRS;
                job = {K_420_TO422, s.height};
                return ROP_OK;
            default: return ROP_E_SOURCE_FORMAT;
            }
        default: return ROP_E_SOURCE_FORMAT;
        }
    }

    int32_t blend(Job& job) {
        const uint32_t sf = r_.source->format, fn = r_.blend_function;
        if (d_.format == ROP_FMT_RGB565) {
            if (sf == ROP_FMT_RGB565) {
                if (fn != ROP_BLEND_CONSTANT) return ROP_E_BLEND_FUNCTION;
                // Higher bits are dropped, so 0x180 blends with alpha 128.
                job = {K_BLEND_CONST16, r_.constant_alpha & 0xFF};
                return ROP_OK;
            }
            if (sf == ROP_FMT_ARGB8888) {
                if (fn != ROP_BLEND_PERPIXEL16) return ROP_E_BLEND_FUNCTION;
                job = {K_BLEND_32_TO16, 0};
                return ROP_OK;
            }
            return ROP_E_ROTATION_FORMAT;
        }
        // 0xB820: the only other destination that reaches a blend.
        if (sf == ROP_FMT_ARGB8888 || sf == ROP_FMT_PARGB8888) {
            if (fn != ROP_BLEND_PERPIXEL32) return ROP_E_BLEND_FUNCTION;
            job = {sf == ROP_FMT_ARGB8888 ? K_BLEND_32_TO32 : K_BLEND_P32_TO32, 0};
            return ROP_OK;
        }
        // An RGB565 source is refused with the blend function code whatever function was asked
        // for; the remaining formats get the format code.
        if (sf == ROP_FMT_RGB565) return ROP_E_BLEND_FUNCTION;
        return ROP_E_ROTATION_FORMAT;
    }

    const RopRequest& r_;
    const RopSurface& d_;
    const RopRect& drect_;
};

} // namespace

int32_t rasterop_with(const KernelTable& kernels, const RopRequest* r) {
    // The size fields are compared before other fields are used, so a caller built with a
    // different structure layout is refused early. Both r and r->dest must point to readable
    // structures.
    if (r->size != sizeof(RopRequest)) return ROP_E_REQUEST_SIZE;
    if (r->dest->size != sizeof(RopSurface)) return ROP_E_DEST_SIZE;
    // Higher flag bits alone do not name an operation.
    if ((r->flags & 3) == 0) return ROP_E_NO_OPERATION;
    switch (r->dest->format) {
    case ROP_FMT_PAL8: case ROP_FMT_RGB565: case ROP_FMT_RGB888: case ROP_FMT_XRGB8888:
    case ROP_FMT_ARGB8888: case ROP_FMT_PARGB8888: case ROP_FMT_YUYV422:
        return Worker(*r).run(kernels);
    // Planar YUV420 ends here, as it is accepted as a source format only.
    default: return ROP_E_DEST_FORMAT;
    }
}

} // namespace rop

extern "C" int32_t RASTEROP(const RopRequest* request, void* /*reserved*/) {
    return rop::rasterop_with(rop::library_kernels(), request);
}
