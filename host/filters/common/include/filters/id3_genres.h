// The genre names of ID3 (the numbers of ID3v1 byte 127, of "(n)" in an
// ID3v2 "TCON" frame and of an MP4 "gnre" item), in ID3 order.
#pragma once
#include <cstdint>

inline constexpr int kId3GenreCount = 126;
extern const char* const Id3GenreNames[kId3GenreCount];

// The name of genre `n`; "Not Specified" for a number outside the table.
const char* Id3GenreName(uint32_t n);
