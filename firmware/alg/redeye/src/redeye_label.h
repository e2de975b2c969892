// The labelling step both red-eye nodes share (each with its own font copy).
#pragma once
#include <stdio.h>

#include "bufmgr.h"
#include "msp_node_redeye.h"

namespace redeye {

// Stamps the label at image row `row`: 0 when drawn, 1 for a frame too small
// for it (nothing written).
inline int draw(const BUFMGR_FRAME* f, const uint8_t (*font)[8], char (&text)[256], const char* label, uint32_t row) {
    const int n = snprintf(text, sizeof text, "%s", label);
    const uint32_t width = uint32_t(n) * 8u;
    if (n <= 0 || f->nWidth < width || f->nHeight < row + 8) return 1;
    const uint32_t step = f->b2D ? 16384u : (f->nAllocWidth ? f->nAllocWidth : f->nWidth);
    uint16_t* p = reinterpret_cast<uint16_t*>(f->pPlane[0]);
    for (uint32_t r = 0; r < 8; ++r) {
        uint16_t* line = p + size_t(row + r) * step;
        for (int k = 0; k < n; ++k) {
            const uint8_t bits = font[uint8_t(text[k])][r];
            for (int b = 7; b >= 0; --b) *line++ = (bits >> b) & 1 ? REDEYE_PIXEL_SET : REDEYE_PIXEL_CLEAR;
        }
    }
    return 0;
}

}  // namespace redeye
