// Surfaces and requests for the blit library's tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>
#include "rasterop/rasterop.h"

namespace roptest {

// A surface with its own pixels.
struct Surface {
    std::vector<uint8_t> bytes;
    RopSurface desc{};
    Surface(uint32_t format, int width, int height, int bpp, uint32_t seed = 1) {
        desc.size = sizeof(RopSurface);
        desc.format = format;
        desc.width = static_cast<uint32_t>(width);
        desc.height = static_cast<uint32_t>(height);
        desc.stride = width * bpp + 8;
        // Room for the chroma planes of the planar format.
        bytes.resize(static_cast<size_t>(desc.stride) * height * 2);
        std::mt19937 rng(seed);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        desc.pixels = bytes.data();
    }
    uint8_t* at(int x, int y, int bpp) { return bytes.data() + static_cast<size_t>(y) * desc.stride + x * bpp; }
};

inline RopRequest request(uint32_t flags, uint32_t rop4, const RopSurface* dst, RopRect dr, const RopSurface* src,
                          RopRect sr) {
    RopRequest r{};
    r.size = sizeof(RopRequest);
    r.flags = flags;
    r.rop4 = rop4;
    r.dest = dst;
    r.dest_rect = dr;
    r.source = src;
    r.source_rect = sr;
    r.brush_width = r.brush_height = 1;
    return r;
}

} // namespace roptest
