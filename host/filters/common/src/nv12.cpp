// NV12 to RGB565 and the line copies of the tiled two-dimensional layout.
#include "filters/nv12.h"

#include <cstring>

namespace {

// Converts NV12 pictures to RGB565 and copies them line by line between a packed frame and two
// planes with a wider pitch. The conversion uses integer arithmetic, and this clamp keeps each
// colour within 0 to 255 before its low bits are dropped. The packed conversion is the plane
// version with both pitches equal to the width.
inline int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

// The factors are in 1/256ths: 359 is about 1.402. For y 100, cb 128, cr 228: r is 100 + 140 =
// 240, g is 100 - 71 = 29, b is 100, which packs to 0xF0EC.
uint16_t Nv12PixelToRgb565(int y, int cb, int cr) {
    const int u = cb - 128, v = cr - 128;
    const int b = clamp255(y + ((u * 454) >> 8));
    const int g = clamp255(y - ((v * 183 + u * 88) >> 8));
    const int r = clamp255(y + ((v * 359) >> 8));
    return uint16_t(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
}

void Nv12PlanesToRgb565(const uint8_t* yp, uint32_t yPitch, const uint8_t* uvp, uint32_t uvPitch, uint32_t w,
                        uint32_t h, uint16_t* out, uint32_t outPitch) {
    for (uint32_t row = 0; row < h; ++row) {
        const uint8_t* yl = yp + size_t(row) * yPitch;
        const uint8_t* cl = uvp + size_t(row / 2) * uvPitch;
        uint16_t* o = out + size_t(row) * outPitch;
        for (uint32_t x = 0; x < w; x += 2) {
            // The terms that the pair's two pixels share.
            const int u = cl[x] - 128, v = cl[x + 1] - 128;
            const int db = (u * 454) >> 8, dg = (v * 183 + u * 88) >> 8, dr = (v * 359) >> 8;
            for (uint32_t k = 0; k < 2 && x + k < w; ++k) {
                const int y = yl[x + k];
                const int b = clamp255(y + db), g = clamp255(y - dg), r = clamp255(y + dr);
                o[x + k] = uint16_t(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
            }
        }
    }
}

void Nv12ToRgb565(const uint8_t* nv12, uint32_t w, uint32_t h, uint16_t* out) {
    Nv12PlanesToRgb565(nv12, w, nv12 + size_t(w) * h, w, w, h, out, w);
}

// The packed frame has no gaps, so its chroma starts at w * h: byte 307200 for 640 x 480, followed
// by 240 lines. Bytes between w and pitch in the planes are not written.
void CopyLinearTo2D(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* luma, uint8_t* chroma, uint32_t pitch) {
    for (uint32_t i = 0; i < h; ++i) memcpy(luma + size_t(i) * pitch, src + size_t(i) * w, w);
    if (h < 2) return;
    const uint8_t* c = src + size_t(w) * h;
    for (uint32_t i = 0; i < h / 2; ++i) memcpy(chroma + size_t(i) * pitch, c + size_t(i) * w, w);
}

// dst must hold w * (h + h / 2) bytes.
void Copy2DToLinear(const uint8_t* luma, const uint8_t* chroma, uint32_t pitch, uint32_t w, uint32_t h, uint8_t* dst) {
    for (uint32_t i = 0; i < h; ++i) memcpy(dst + size_t(i) * w, luma + size_t(i) * pitch, w);
    if (h < 2) return;
    uint8_t* c = dst + size_t(w) * h;
    for (uint32_t i = 0; i < h / 2; ++i) memcpy(c + size_t(i) * w, chroma + size_t(i) * pitch, w);
}
