// A parser of the camera's extra-data record chain, written from the
// documented record tables (not from the writers): it walks the records
// from the start of a buffer's extra-data area to the terminator and fails
// the running test on a record whose type and sizes do not agree with the
// format or that does not lie wholly inside the area. The writers' unit
// tests and the camera preview's board test judge with it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace extradata_chain {

inline uint32_t rd32(const uint8_t* p, size_t at) { return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | uint32_t(p[at + 3]) << 24; }
inline uint16_t rd16(const uint8_t* p, size_t at) { return uint16_t(p[at] | p[at + 1] << 8); }

struct Parsed {
    size_t at;  // offset of the record in the area
    uint32_t size, port, type, dataSize;
    uint8_t version[4];
};

// {type, nSize} of every record the format has, terminator included.
struct Kind {
    uint32_t type, size;
};
constexpr Kind kKinds[] = {{0x7F000002, 116}, {0x7F000003, 56}, {0x7F000005, 3120}, {0x7F000009, 152},
                           {0x7F00000B, 1068}, {0x7F00000C, 56}, {0, 20}};

// Walks the chain from the start of the area to the terminator. Fails the
// test on a record whose sizes do not agree with the format, or that does
// not lie wholly inside the area.
// `port`: the port every record must name.
inline std::vector<Parsed> parse(const uint8_t* area, size_t areaSize, uint32_t port = 1) {
    std::vector<Parsed> out;
    size_t at = 0;
    while (at + 20 <= areaSize) {
        Parsed r{at, rd32(area, at), rd32(area, at + 8), rd32(area, at + 12), rd32(area, at + 16), {}};
        std::memcpy(r.version, area + at + 4, 4);
        bool known = false;
        for (const Kind& k : kKinds) known |= k.type == r.type && k.size == r.size;
        EXPECT_TRUE(known) << "record at " << at << ": type " << std::hex << r.type << " size " << std::dec << r.size;
        EXPECT_EQ(r.dataSize + 20, r.size) << "record at " << at;
        EXPECT_EQ(r.port, port) << "record at " << at;
        if (!known || at + r.size > areaSize) {
            ADD_FAILURE() << "record at " << at << " does not fit the area of " << areaSize;
            return out;
        }
        out.push_back(r);
        if (r.type == 0) return out;
        at += r.size;
    }
    return out;
}

inline std::vector<uint32_t> types(const std::vector<Parsed>& recs) {
    std::vector<uint32_t> t;
    for (const Parsed& r : recs) t.push_back(r.type);
    return t;
}

}  // namespace extradata_chain
