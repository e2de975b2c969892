// The pixel kernels of rasterop: one family with one calling convention.
// Each kernel computes its row starts from address + y * stride + x * bytes
// per pixel for its own formats and walks height rows of width pixels (the
// destination's sizes). The extra argument is the palette address, the
// constant alpha, the source surface height, the brush value or the
// reciprocal table, as the member needs.
//
// Two builds of the family exist side by side: the NEON kernels that the
// library runs, and scalar kernels written from the arithmetic alone, which
// tests compare the NEON ones with exactly and which the library can be
// built with (ROP_SCALAR_KERNELS) for comparison.
#pragma once
#include <cstdint>
#include "rasterop/rasterop.h"

namespace rop {

using Kernel = void (*)(uint8_t* dst, int32_t dstride, int32_t dx, int32_t dy, int32_t w, int32_t h,
                        const uint8_t* src, int32_t sstride, int32_t sx, int32_t sy, uintptr_t extra);

enum KernelId : int {
    K_COPY8, K_COPY16, K_COPY24, K_COPY32,
    K_FILL8, K_FILL16, K_FILL24, K_FILL32,
    K_ROT90_8,
    K_ROT90_16, K_ROT180_16, K_ROT270_16,
    K_ROT90_YUV, K_ROT180_YUV, K_ROT270_YUV,
    K_PAL_TO16, K_PAL_TO24, K_PAL_TO32,
    K_16_TO24, K_16_TO32,
    K_24_TO16, K_24_TO32,
    K_32_TO16, K_32_TO24,
    K_YUV_TO16, K_YUV_TO24, K_YUV_TO32,
    K_420_TO16, K_420_TO422,
    K_24_TO_YUV,
    K_UNPREMUL, K_UNPREMUL_INPLACE,
    K_BLEND_CONST16, K_BLEND_32_TO16, K_BLEND_32_TO32, K_BLEND_P32_TO32,
    K_COUNT
};

// The kernel family, indexed by KernelId.
struct KernelTable {
    Kernel k[K_COUNT];
};

const KernelTable& neon_kernels();
const KernelTable& scalar_kernels();
// The family the library was built with.
const KernelTable& library_kernels();

// R[0] = 0, R[a] = 65280 / a rounded to nearest (a = 1..255); the low 16
// bits of each entry are used by the un-premultiplying copies.
extern const uint32_t k_reciprocal[256];

// div255(t) = (t + ((t + 128) >> 8) + 128) >> 8 on a 16-bit unsigned t.
inline uint32_t div255(uint32_t t) { return (t + ((t + 128) >> 8) + 128) >> 8; }

// RASTEROP on a chosen kernel family (tests and the benchmark).
int32_t rasterop_with(const KernelTable& kernels, const RopRequest* request);

} // namespace rop
