// What the audio framers share: taking a frame out of fixed-size read
// chunks, with a carry area for a frame that straddles two chunks, and the
// frame-length index that the source filters read and seek by.
//
// Framer results: 0 a frame, -1 invalid or not found, -2 the next chunk is
// needed, -3 an invalid header.
#pragma once
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "wince/platform.h"

namespace framer {

enum : int { kFrame = 0, kInvalid = -1, kNeedData = -2, kBadHeader = -3 };

// `Carry` bytes of carry area (the largest frame of the format), chunks of
// `Chunk` bytes, index entries of type `Entry`, `Divisor` bytes of file per
// reserved index entry.
template <uint32_t Carry, uint32_t Chunk, class Entry, uint32_t Divisor>
class FramerBase {
public:
    static constexpr uint32_t kCarryBytes = Carry;
    static constexpr uint32_t kChunkBytes = Chunk;

    // Before a pass over a new sequence of chunks; the first chunk holds
    // `first_chunk` bytes (a file shorter than one chunk has a short one).
    void ResetSplit(uint32_t first_chunk = Chunk) {
        m_remaining = first_chunk;
        m_position = 0;
        m_needed = 0;
        m_saved = 0;
        m_bodyPending = false;
        m_fromCarry = false;
        ResetHeaderState();
    }

    // Takes `n` bytes at the current position of `chunk` (`chunk_length`
    // bytes) into `dst`. A frame cut by the chunk's end is kept in the carry
    // area and completed from the next chunk (-2 until then).
    int TakeBytes(const uint8_t* chunk, uint8_t* dst, uint32_t chunk_length, uint32_t n) {
        m_fromCarry = false;
        if (m_needed > 0) {
            if (chunk_length < m_needed) {
                // Even the new chunk does not complete it: keep collecting.
                memcpy(m_carry + m_saved, chunk, chunk_length);
                m_saved += chunk_length;
                m_needed -= chunk_length;
                m_position = 0;
                m_remaining = 0;
                return kNeedData;
            }
            memcpy(dst, m_carry, m_saved);
            memcpy(dst + m_saved, chunk, m_needed);
            m_remaining = chunk_length - m_needed;
            m_position = m_needed;
            m_needed = 0;
            m_saved = 0;
            m_fromCarry = true;
            return kFrame;
        }
        if (n > Carry) return kInvalid;   // never more than the carry area holds
        if (m_remaining < n) {
            memcpy(m_carry, chunk + m_position, m_remaining);
            m_saved = m_remaining;
            m_position = 0;
            m_needed = n - m_remaining;
            m_remaining = 0;
            return kNeedData;
        }
        memcpy(dst, chunk + m_position, n);
        m_remaining -= n;
        m_position += n;
        return kFrame;
    }

    // Reserves file_length / Divisor entries; -1 (traced) when that fails.
    int AllocateOffsetBuffer(uint64_t file_length, const char* file, int line) {
        try {
            m_index.clear();
            m_index.reserve(size_t(file_length / Divisor));
        } catch (const std::bad_alloc&) {
            NKDbgPrintfW(u"ERROR: %S line %d: ", file, line);
            NKDbgPrintfW(u"AllocateOffsetBuffer-Insufficient Resource\r\n");
            return -1;
        }
        return 0;
    }
    void AppendFrameLength(uint32_t length) { m_index.push_back(Entry(length)); }
    uint32_t FrameLength(uint32_t i) const { return i < m_index.size() ? m_index[i] : 0; }
    uint32_t IndexedFrames() const { return uint32_t(m_index.size()); }
    uint32_t CurrentFrame() const { return m_currentFrame; }
    void SetCurrentFrame(uint32_t i) { m_currentFrame = i; }
    uint32_t FramesParsed() const { return m_framesParsed; }

    // The byte offset (from the first indexed byte) and frame index of
    // `ms`, for frames of `frame_ms` whole milliseconds (0: frame 0). The
    // frame index becomes the current one.
    uint64_t SeekFrames(uint64_t ms, uint32_t frame_ms) {
        uint32_t index = 0;
        if (ms != 0 && frame_ms != 0 && !m_index.empty()) {
            const uint64_t i = ms / frame_ms;
            index = i >= m_index.size() ? uint32_t(m_index.size() - 1) : uint32_t(i);
        }
        uint64_t offset = 0;
        for (uint32_t k = 0; k < index; ++k) offset += m_index[k];
        m_currentFrame = index;
        return offset;
    }

    uint32_t Remaining() const { return m_remaining; }
    uint32_t Position() const { return m_position; }
    bool BodyPending() const { return m_bodyPending; }
    bool LastTakeFromCarry() const { return m_fromCarry; }

protected:
    virtual ~FramerBase() = default;
    virtual void ResetHeaderState() {}

    uint8_t m_carry[Carry] = {};
    uint32_t m_remaining = Chunk;
    uint32_t m_position = 0;
    uint32_t m_needed = 0;
    uint32_t m_saved = 0;
    bool m_bodyPending = false;
    bool m_fromCarry = false;
    std::vector<Entry> m_index;
    uint32_t m_framesParsed = 0;
    uint32_t m_currentFrame = 0;
};

// The frame duration in whole milliseconds of `samples` samples at `rate`.
inline uint32_t FrameMilliseconds(uint32_t samples, uint32_t rate) {
    return rate ? uint32_t(double(samples) / double(rate) * 1000.0) : 0;
}

}  // namespace framer
