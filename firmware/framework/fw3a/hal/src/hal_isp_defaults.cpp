// The default ISP settings and their two tables.
//
// Block 12's table rises monotonically: entry i = i x 255 / 1023.
// Block 14's table has a negative and a positive lobe: 0 for entries 0 to
// 20, falling linearly to -12 at 140, -12 up to 383, rising linearly to -1
// at 497, -1 up to 511, 0 at 512; 1 at 513 rising linearly to 24 at 655,
// 24 up to 890, falling linearly to 4 at 1005, 4 up to 1011, 0 from 1012.
#include "hal_isp_defaults.h"

#include <string.h>

#include <initializer_list>

namespace {

struct Tables {
    uint16_t b12[1024];
    int16_t b14[1024];
    Tables() {
        for (int i = 0; i < 1024; ++i) b12[i] = uint16_t(i * 255 / 1023);
        // Linear from (x0, v0) to (x1, v1), rounded to the nearest step.
        auto line = [](int i, int x0, int v0, int x1, int v1) {
            int num = (v1 - v0) * (i - x0), den = x1 - x0;
            int q = num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den));
            return int16_t(v0 + q);
        };
        for (int i = 0; i < 1024; ++i) {
            int16_t v = 0;
            if (i <= 20) v = 0;
            else if (i <= 140) v = line(i, 20, 0, 140, -12);
            else if (i <= 383) v = -12;
            else if (i <= 497) v = line(i, 383, -12, 497, -1);
            else if (i <= 511) v = -1;
            else if (i == 512) v = 0;
            else if (i <= 655) v = line(i, 513, 1, 655, 24);
            else if (i <= 890) v = 24;
            else if (i <= 1005) v = line(i, 890, 24, 1005, 4);
            else if (i <= 1011) v = 4;
            else v = 0;
            b14[i] = v;
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// Element by element; the list must fill the field exactly.
template <size_t N, typename T, typename U>
void set(T (&dst)[N], const U (&src)[N]) {
    for (size_t i = 0; i < N; ++i) dst[i] = T(src[i]);
}

}  // namespace

extern "C" {

const uint16_t* hal_isp_default_block12_table(void) { return tables().b12; }
const int16_t* hal_isp_default_block14_table(void) { return tables().b14; }

int32_t hal_isp_settings_defaults(Cam3AIspSettings* s) {
    if (!s) return -1;
    const Tables& t = tables();

    Cam3AIspGridTable& b4 = s->b4;
    b4.changed = 1;
    b4.first = 0;
    b4.width = b4.height = b4.zero = b4.two = 0;
    set(b4.b, {0, 0, 3, 3, 0, 0, 0, 0});
    b4.table = -256;
    b4.lineOffset = 255;
    b4.extra = -256;
    b4.s7 = 255;

    s->b5.changed = 1;
    set(s->b5.bytes0, {0, 1, 3, 2});
    s->b5.word = 511;
    s->b5.byte1 = 1;
    memset(s->b5.table, 0, sizeof s->b5.table);

    s->b6.changed = 1;
    s->b6.byte = 0;
    memset(s->b6.words, 0, sizeof s->b6.words);

    s->b7.changed = 1;
    s->b7.byte = 0;
    memset(s->b7.words, 0, sizeof s->b7.words);

    for (Cam3AIspEightLevel* b : {&s->b8, &s->b9}) {
        b->changed = 1;
        set(b->bytes, {0, 1, 1, 0, 0, 3});
        set(b->levels, {120, 130, 135, 140, 150, 160, 170, 200});
        set(b->table0, {16, 16, 15, 15, 15, 15, 15, 15});
        set(b->table1, {3, 3, 3, 3, 3, 3, 3, 3});
        b->words[0] = 0;
        b->words[1] = 2048;
    }

    s->b10.changed = 1;
    set(s->b10.bytes, {1, 1, 1, 0, 128, 31});
    s->b10.words[0] = s->b10.words[1] = 512;

    s->b11.changed = 1;
    s->b11.first = 1;  // the second byte keeps its value
    set(s->b11.words0, {1024, 0, 30, 10, 4, 10, 16});
    set(s->b11.bytes, {24, 25});
    set(s->b11.words1, {27, 20, 50, 40, 16});

    s->b12.changed = 1;
    set(s->b12.bytes, {0, 1});

    s->b13.changed = 1;
    set(s->b13.bytes, {0, 0});

    Cam3AIspBlock14& b14 = s->b14;
    b14.changed = 1;
    set(b14.bytes0, {1, 1});
    set(b14.coefficients, {84, -8, -4, -8, -4, -2, -4, -2, -1});
    set(b14.bytes1, {1, 10});
    b14.widened[0] = 12;
    b14.widened[1] = 32;
    b14.word = 128;
    set(b14.bytes2, {255, 32, 0});
    memcpy(b14.table, t.b14, sizeof b14.table);

    s->b15.changed = 1;
    set(s->b15.bytes0, {1, 1, 255, 192, 3, 0, 32, 255, 5});
    s->b15.word0 = 128;
    set(s->b15.bytes1, {255, 6});
    s->b15.word1 = 128;

    Cam3AIspBlock16& b16 = s->b16;
    b16.changed = 1;  // the byte after the flag keeps its value
    memset(b16.words0, 0, sizeof b16.words0);
    memset(b16.bytes0, 0, sizeof b16.bytes0);
    memset(b16.words1, 0, sizeof b16.words1);
    set(b16.bytes1, {0, 0, 255, 255, 255, 255, 32, 32, 32, 32, 0});
    b16.word = 511;

    s->b17.changed = 1;
    s->b17.byte0 = 1;
    set(s->b17.words, {512, 16, 255});
    s->b17.byte1 = 0;

    for (Cam3AIspByteWord* b : {&s->b18, &s->b19}) {
        b->changed = 1;
        b->enable = 1;
        b->value = 20;
    }

    s->b21.changed = 1;
    set(s->b21.bytes, {22, 21});
    s->b22.changed = 1;
    set(s->b22.bytes, {15, 14});

    Cam3AIspBlock23& b23 = s->b23;
    b23.changed = 0;
    set(b23.bytes0, {0, 0, 1});
    b23.blackOffset = HAL_ISP_DEFAULT_BLACK_OFFSET;
    b23.words0[1] = 15;  // the first keeps its value
    b23.byte1 = 3;
    b23.word1 = 13;
    set(b23.bytes2, {3, 1, 1, 1});
    set(b23.words2, {10, 11, 12});
    set(b23.bytes3, {5, 14, 2});
    b23.word3 = 234;

    s->b32.changed = 1;
    set(s->b32.values, {0, 20, 12, 0, 30, 255, 0, 0, 255, 0, 0, 0, 255});
    return 0;
}

}  // extern "C"
