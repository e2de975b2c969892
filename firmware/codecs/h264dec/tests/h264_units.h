// The test's NAL splitter: an Annex-B H.264 stream cut into access units
// (shared by the decoder's tests and its benchmark).
#pragma once
#include <cstdint>
#include <vector>

// Cuts an Annex-B stream into access units: a new unit starts at an access
// unit delimiter, parameter set or SEI after a slice, or at a slice whose
// first macroblock is 0.
inline std::vector<std::vector<uint8_t>> split_access_units(const std::vector<uint8_t>& s) {
    std::vector<size_t> starts;
    for (size_t k = 0; k + 3 < s.size(); k++)
        if (s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1) starts.push_back(k > 0 && s[k - 1] == 0 ? k - 1 : k);
    std::vector<std::vector<uint8_t>> aus;
    std::vector<uint8_t> cur;
    bool sawSlice = false;
    for (size_t n = 0; n < starts.size(); n++) {
        size_t b = starts[n], e = n + 1 < starts.size() ? starts[n + 1] : s.size();
        size_t h = b + (s[b + 2] == 1 ? 3 : 4);
        uint8_t type = s[h] & 0x1F;
        bool slice = type == 1 || type == 5;
        bool firstMb0 = slice && h + 1 < s.size() && (s[h + 1] & 0x80);
        if (sawSlice && ((type >= 6 && type <= 9) || firstMb0)) {
            aus.push_back(cur);
            cur.clear();
            sawSlice = false;
        }
        cur.insert(cur.end(), s.begin() + long(b), s.begin() + long(e));
        sawSlice = sawSlice || slice;
    }
    if (!cur.empty()) aus.push_back(cur);
    return aus;
}

