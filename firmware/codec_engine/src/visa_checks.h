// Checked-mode helpers of the video interfaces: every copy, clear and
// comparison stays within the size the caller's record declares.
#pragma once
#include <cstdint>
#include <cstring>

namespace visa_checks {

inline uint32_t recordSize(const void* rec) {
    uint32_t s;
    std::memcpy(&s, rec, 4);
    return s;
}

// Bytes of a record of declared size that lie within the first `limit`.
inline uint32_t within(const void* rec, uint32_t limit) {
    uint32_t s = recordSize(rec);
    return s < limit ? s : limit;
}

// A read-only prefix of up to `limit` bytes of a record, kept to compare.
struct Snapshot {
    uint8_t bytes[88];
    uint32_t n = 0;
    void take(const void* rec, uint32_t limit) {
        n = within(rec, limit);
        std::memcpy(bytes, rec, n);
    }
    bool changed(const void* rec) const { return std::memcmp(bytes, rec, n) != 0; }
};

// The status record's size field and, when the record holds it, its
// data.bufSize (offset 12).
struct StatusWords {
    uint32_t size = 0;
    bool hasBufSize = false;
    int32_t bufSize = 0;
    void take(const void* st) {
        size = recordSize(st);
        hasBufSize = size >= 16;
        if (hasBufSize) std::memcpy(&bufSize, static_cast<const uint8_t*>(st) + 12, 4);
    }
    bool sizeChanged(const void* st) const { return recordSize(st) != size; }
    bool bufSizeChanged(const void* st) const {
        if (!hasBufSize) return false;
        int32_t b;
        std::memcpy(&b, static_cast<const uint8_t*>(st) + 12, 4);
        return b != bufSize;
    }
};

} // namespace visa_checks
