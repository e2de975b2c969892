// What the fill tests check of a filled plane: the bytes of the plane (lines
// of `stride` bytes) that are not `unit` repeated in the first `active`
// bytes of a line, or 0xEE (the tests' gap marker) after them.
#pragma once
#include <cstdint>
#include <vector>

inline uint32_t wrong_bytes(const uint8_t* p, uint32_t lines, uint32_t stride, uint32_t active,
                            const std::vector<uint8_t>& unit) {
    uint32_t wrong = 0;
    for (uint32_t l = 0; l < lines; ++l)
        for (uint32_t c = 0; c < stride; ++c)
            wrong += p[l * stride + c] != (c < active ? unit[c % unit.size()] : 0xEE);
    return wrong;
}
