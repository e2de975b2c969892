// The tests' splitters: pictures of an MPEG-4 elementary stream (each with
// the headers before it, cut after its picture start code 00 00 01 B6), of
// an H.263 stream (at each picture start code, 22 bits 0000 0000 0000 0000
// 1000 00) and of an FLV file (the Sorenson Spark payload of each video tag).
#pragma once
#include <cstdint>
#include <vector>

using Units = std::vector<std::vector<uint8_t>>;

inline Units split_mpeg4(const std::vector<uint8_t>& s) {
    Units out;
    size_t begin = 0;
    bool sawPicture = false;
    for (size_t k = 0; k + 3 < s.size(); k++) {
        if (s[k] != 0 || s[k + 1] != 0 || s[k + 2] != 1) continue;
        if (sawPicture) {
            out.emplace_back(s.begin() + long(begin), s.begin() + long(k));
            begin = k;
            sawPicture = false;
        }
        if (s[k + 3] == 0xB6) sawPicture = true;
    }
    if (begin < s.size()) out.emplace_back(s.begin() + long(begin), s.end());
    return out;
}

inline Units split_h263(const std::vector<uint8_t>& s) {
    Units out;
    std::vector<size_t> starts;
    for (size_t k = 0; k + 2 < s.size(); k++)
        if (s[k] == 0 && s[k + 1] == 0 && (s[k + 2] & 0xFC) == 0x80) starts.push_back(k);
    for (size_t n = 0; n < starts.size(); n++) {
        size_t e = n + 1 < starts.size() ? starts[n + 1] : s.size();
        out.emplace_back(s.begin() + long(starts[n]), s.begin() + long(e));
    }
    return out;
}

inline Units split_flv(const std::vector<uint8_t>& s) {
    Units out;
    if (s.size() < 13 || s[0] != 'F' || s[1] != 'L' || s[2] != 'V') return out;
    size_t k = (size_t(s[5]) << 24 | size_t(s[6]) << 16 | size_t(s[7]) << 8 | s[8]) + 4;
    while (k + 11 <= s.size()) {
        uint8_t type = s[k];
        size_t size = size_t(s[k + 1]) << 16 | size_t(s[k + 2]) << 8 | s[k + 3];
        size_t data = k + 11;
        if (data + size > s.size()) break;
        // A video tag: one byte of frame type and codec, then the picture.
        if (type == 9 && size > 1) out.emplace_back(s.begin() + long(data + 1), s.begin() + long(data + size));
        k = data + size + 4;
    }
    return out;
}
