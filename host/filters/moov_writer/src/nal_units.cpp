// H.264 start codes and NAL units (see nal_units.h).
#include "nal_units.h"

namespace {
// The next 00 00 01 at or after `from`, or `length`.
uint32_t NextStartCode(const uint8_t* d, uint32_t length, uint32_t from) {
    // Writing the bound as i + 3 <= length keeps buffers shorter than three bytes out of the loop;
    // length - 3 would wrap around in unsigned arithmetic.
    for (uint32_t i = from; i + 3 <= length; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i;
    return length;
}
}   // namespace

std::vector<NalSpan> SplitAnnexB(const uint8_t* d, uint32_t length, uint32_t* prefix) {
    std::vector<NalSpan> units;
    uint32_t i = NextStartCode(d, length, 0);
    // For 00 00 00 01 65 the search gives i = 1, and the zero at 0 makes sc = 0, so the prefix is
    // empty.
    uint32_t sc = i < length && i > 0 && d[i - 1] == 0 ? i - 1 : i;
    if (prefix) *prefix = sc < length ? sc : length;
    while (i < length) {
        uint32_t payload = i + 3;
        uint32_t j = NextStartCode(d, length, payload);
        // The zero in front of a four-byte start code belongs to that code.
        uint32_t end = j < length && j > payload && d[j - 1] == 0 ? j - 1 : j;
        units.push_back({sc, payload, end});
        sc = end;
        i = j;
    }
    return units;
}

void AnnexBToLengths(const uint8_t* d, uint32_t length, std::vector<uint8_t>& out) {
    uint32_t prefix = 0;
    std::vector<NalSpan> units = SplitAnnexB(d, length, &prefix);
    out.clear();
    // Each unit swaps a start code of three or four bytes for a four-byte length, so the output
    // grows by at most one byte per unit.
    out.reserve(length + units.size());
    out.insert(out.end(), d, d + prefix);
    for (const NalSpan& u : units) {
        uint32_t n = u.end - u.payload;
        out.push_back(uint8_t(n >> 24));
        out.push_back(uint8_t(n >> 16));
        out.push_back(uint8_t(n >> 8));
        out.push_back(uint8_t(n));
        out.insert(out.end(), d + u.payload, d + u.end);
    }
}

bool HoldsPicture(const uint8_t* data, uint32_t length) {
    uint32_t prefix = 0;
    const std::vector<NalSpan> units = SplitAnnexB(data, length, &prefix);
    if (units.empty()) return length != 0;
    for (const NalSpan& u : units) {
        // An empty unit has no header byte to read and counts as type 0. Otherwise the low five
        // bits decide: 0x65 gives 5, a picture, and 0x0A gives 10, not one.
        const uint32_t type = u.end > u.payload ? data[u.payload] & 0x1F : 0;
        if (type >= 1 && type <= 5) return true;
    }
    return false;
}
