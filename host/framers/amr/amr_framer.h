// The AMR framer: the storage format of narrow- and wide-band AMR files
// (with their magic), the headerless IF1, IF2 and fixed-size frame
// formats, the unframed kind and the serial bit-stream kind, and the frame
// index of the AMR source (20 ms a frame).
#pragma once
#include "parser_skeleton/framer_base.h"

// Stream kinds.
enum AmrKind : uint8_t { kAmrNarrow = 0, kAmrWide = 1, kAmrUnframed = 2, kAmrSerial = 3 };
// Frame formats: 3 storage (with magic), else headerless 0 (fixed 118/116
// bytes), 1 (IF1), 2 (IF2), 4 (fixed 120 bytes).
enum : uint8_t { kAmrFormatStorage = 3 };

// The largest block one next-frame call may write (a serial block).
inline constexpr uint32_t kAmrMaxBlock = 1024;

class CAMRFramer : public framer::FramerBase<kAmrMaxBlock, 1024, uint8_t, 30> {
public:
    // 0 (kinds 2 and 3 as they are, or the magic gave the kind), -2 no magic.
    static int HeaderCheck(const uint8_t* first9, uint32_t length, uint8_t* kind);
    static int SamplingRate(uint8_t kind);
    // The header length of a storage file of the kind (6 or 9; 0 otherwise).
    static uint32_t HeaderLength(uint8_t kind, uint8_t format);
    // The length of a storage-format frame of the kind (narrow or wide),
    // its first byte (the frame type in bits 3 to 6) included.
    static uint32_t StorageFrameLength(uint8_t kind, uint8_t first);

    // The next frame into `out` (at most `out_space` bytes): 0 with *length,
    // -1 invalid, -2 the next chunk is needed.
    int NextFrame(const uint8_t* chunk, uint8_t* out, uint32_t out_space, uint8_t kind, uint8_t format,
                  uint32_t* length, uint32_t chunk_length);

    // The first entry also counts the storage header.
    void AppendFrame(uint32_t length, uint32_t header_length) {
        AppendFrameLength(m_index.empty() ? length + header_length : length);
    }
    uint64_t Seek(uint64_t ms, uint8_t kind) {
        if (kind >= kAmrUnframed) {
            m_currentFrame = 0;
            return 0;
        }
        return SeekFrames(ms, 20);
    }
    uint64_t DurationMs(uint8_t kind) {
        if (kind >= kAmrUnframed) {
            m_framesParsed = 0;
            return 0;
        }
        return uint64_t(m_framesParsed) * 20;
    }
    void SetMagicChecked(bool v) { m_magicChecked = v; }
    void ResetCount() { m_framesParsed = 0; }

private:
    void ResetHeaderState() override {
        m_magicChecked = false;
        m_frameSize = 0;
        m_serialFrames = 0;
    }
    int NextSerial(const uint8_t* chunk, uint8_t* out, uint32_t out_space, uint32_t* length, uint32_t chunk_length);
    bool m_magicChecked = false;
    uint8_t m_toc = 0;
    uint32_t m_frameSize = 0;   // the frame being taken (first byte included)
    uint32_t m_serialFrames = 0;
};
