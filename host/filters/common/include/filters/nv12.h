// Picture helpers shared by the filter libraries and the display stand-in:
// the NV12 to RGB565 conversion and the line copies between a linear NV12
// frame and the tiled two-dimensional layout (luma and chroma planes with
// lines 4096 bytes apart).
#pragma once
#include <cstdint>

// Converts a w x h NV12 frame (chroma plane right after the w*h luma plane,
// Cb then Cr shared by 2 x 2 pixels) into little-endian RGB565 pixels.
void Nv12ToRgb565(const uint8_t* nv12, uint32_t w, uint32_t h, uint16_t* out);
// The same with the two planes apart and their own line pitches.
void Nv12PlanesToRgb565(const uint8_t* y, uint32_t yPitch, const uint8_t* uv, uint32_t uvPitch, uint32_t w,
                        uint32_t h, uint16_t* out, uint32_t outPitchPixels);
// One pixel, for tests and single-pixel callers.
uint16_t Nv12PixelToRgb565(int y, int cb, int cr);

// Copies h luma lines and then h/2 chroma lines of w bytes from a linear
// NV12 frame into the two planes (lines `pitch` apart); no chroma lines
// when h is below 2.
void CopyLinearTo2D(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* luma, uint8_t* chroma, uint32_t pitch);
// The reverse: h luma lines then h/2 chroma lines into a linear frame.
void Copy2DToLinear(const uint8_t* luma, const uint8_t* chroma, uint32_t pitch, uint32_t w, uint32_t h, uint8_t* dst);
// Where a picture at buffer offset `nOffset` of the luma plane starts in the
// chroma plane (both planes with lines 4096 bytes apart).
inline uint32_t ChromaOffsetOf(uint32_t nOffset) { return (nOffset & 0xFFF) + ((nOffset >> 13) << 12); }
// Copies a picture that starts at byte offset `nOffset` of a tiled buffer
// (luma plane `luma`, chroma plane `chroma`, lines 4096 bytes apart) into a
// linear NV12 frame of w x h.
inline void CopyTiledPictureToLinear(const uint8_t* luma, const uint8_t* chroma, uint32_t nOffset, uint32_t w,
                                     uint32_t h, uint8_t* dst) {
    Copy2DToLinear(luma + nOffset, chroma + ChromaOffsetOf(nOffset), 4096, w, h, dst);
}
