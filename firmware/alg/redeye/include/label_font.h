// The 8 x 8 label font of the red-eye stages: 256 codes of 8 rows, the
// most significant bit the leftmost pixel. Codes 0, 32 and 255 are blank;
// the label characters have their own glyphs; every other code is a framed
// box showing its code's two hexadecimal digits as bit rows (upper digit in
// rows 2 and 3, lower digit in rows 4 and 5), so no two codes look alike.
#pragma once
#include <stdint.h>

namespace labelfont {

struct Font {
    uint8_t g[256][8];
};

constexpr Font make_font() {
    Font f{};
    for (int c = 0; c < 256; ++c) {
        if (c == 0 || c == 32 || c == 255) continue;
        const uint8_t hi = uint8_t(c >> 4), lo = uint8_t(c & 15);
        const uint8_t rows[8] = {0x7E,
                                 0x42,
                                 uint8_t(0x42 | (hi << 2)),
                                 uint8_t(0x42 | (hi << 2)),
                                 uint8_t(0x42 | (lo << 2)),
                                 uint8_t(0x42 | (lo << 2)),
                                 0x7E,
                                 0x00};
        for (int r = 0; r < 8; ++r) f.g[c][r] = rows[r];
    }
    const struct {
        char c;
        uint8_t rows[8];
    } label[] = {
        {'+', {0x00, 0x18, 0x18, 0x7E, 0x18, 0x18, 0x00, 0x00}},
        {'R', {0xFC, 0x66, 0x66, 0x7C, 0x6C, 0x66, 0xE6, 0x00}},
        {'E', {0xFE, 0x62, 0x68, 0x78, 0x68, 0x62, 0xFE, 0x00}},
        {'D', {0xF8, 0x6C, 0x66, 0x66, 0x66, 0x6C, 0xF8, 0x00}},
        {'e', {0x00, 0x00, 0x7C, 0xC6, 0xFE, 0xC0, 0x7C, 0x00}},
        {'t', {0x30, 0x30, 0xFC, 0x30, 0x30, 0x36, 0x1C, 0x00}},
        {'c', {0x00, 0x00, 0x7C, 0xC6, 0xC0, 0xC6, 0x7C, 0x00}},
    };
    for (const auto& l : label)
        for (int r = 0; r < 8; ++r) f.g[uint8_t(l.c)][r] = l.rows[r];
    return f;
}

}  // namespace labelfont
