// The JPEG header parser's fuzz driver: the judge of one input and the
// mutations that the suite's runs apply to seed files (see
// jpeg_dec_parser_fuzz.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace jpegdec_fuzz {

// A small deterministic generator: the same seed gives the same run.
struct Rng {
    uint32_t s;
    uint32_t next() { return s = s * 1103515245u + 12345u, s >> 8; }
    uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

// Parses `data` (in a board task) and judges the outcome against the input:
// null when every property holds, else what failed; the parser's status in
// *status when given.
const char* check(const uint8_t* data, size_t size, uint32_t* status = nullptr);

// One edit of a JPEG file that knows its marker segments: length fields,
// table and frame and scan fields, fill bytes, cuts, marker codes, segments
// removed, doubled or moved, the scan data emptied.
void mutate(std::vector<uint8_t>& f, Rng& rng);

}  // namespace jpegdec_fuzz
