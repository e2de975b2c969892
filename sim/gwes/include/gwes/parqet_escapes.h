// The display driver's escapes for decoded pictures in tiled memory:
// "GetParqetView" (101050) hands out a 4-byte view of the surface whose
// device context asks, and "ColorConversion" (101051) converts an NV12
// (code 0) or UYVY (code 11) picture of a live tiled block, reached through
// the "PRQ1:" stand-in's maps, into that view's surface or into a plain
// buffer, as RGB565 (code 6). A record that names no live block, or a
// rectangle outside the block or the destination, is refused: the escape
// fails with the last error set and writes nothing.
#pragma once
#include <cstdint>

#include "wince/kernel.h"

namespace gwes {

inline constexpr int kGetParqetView = 101050;
inline constexpr int kColorConversion = 101051;
inline constexpr int kColorConversionBytes = 72;
enum : uint32_t { kSourceNv12 = 0, kSourceUyvy = 11, kTargetRgb565 = 6 };

// Registers both escapes with the board's kernel (the window system must
// run for surface views).
void RegisterParqetEscapes(wince::Kernel& k);

}   // namespace gwes
