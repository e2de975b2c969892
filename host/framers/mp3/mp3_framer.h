// The MPEG audio framer (MPEG-1, MPEG-2 and MPEG-2.5, Layers I to III):
// header validation, frame lengths, the first-frame scan and the frame
// index of the MP3 source.
#pragma once
#include "parser_skeleton/framer_base.h"

// The largest legal MPEG audio frame (MPEG-2.5 Layer II reaches 2881).
inline constexpr uint32_t kMp3MaxFrame = 4096;

// The output format block: six 32-bit words.
struct Mp3FormatBlock {
    uint32_t samplingRate;
    uint32_t crc;        // 1 when a CRC follows the header
    uint32_t channels;   // 1 for single channel, else 2
    uint32_t version;    // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    uint32_t layer;      // 0 Layer I, 1 Layer II, 2 Layer III
    uint32_t channelMode;
};
static_assert(sizeof(Mp3FormatBlock) == 24);

class CMP3Framer : public framer::FramerBase<kMp3MaxFrame, 4096, uint16_t, 96> {
public:
    // The next frame of the chunk into `frame` (kMp3MaxFrame bytes): 0 with
    // *length; -1 when the 4 bytes at the position are no header (consumed,
    // *length 4); -2 for the next chunk; -3 for an invalid header.
    int NextFrame(const uint8_t* chunk, uint8_t* frame, uint32_t* length, uint32_t chunk_length);
    // From the scan counter on: the offset of "ID3" or of a sync byte pair.
    int FirstFrameScan(const uint8_t* chunk, uint64_t* offset, uint32_t chunk_length);
    // Validates the 4 header bytes; 0 with the frame length, -1 or -3.
    int ParseHeader(const uint8_t* h, uint32_t* frame_length, bool from_carry);

    uint64_t Seek(uint64_t ms) { return SeekFrames(ms, FrameMs()); }
    uint64_t DurationMs() const { return uint64_t(m_framesParsed) * FrameMs(); }
    uint32_t FrameMs() const { return framer::FrameMilliseconds(m_samplesPerFrame, m_format.samplingRate); }
    void ResetCount() { m_framesParsed = 0; }
    const Mp3FormatBlock& Format() const { return m_format; }

private:
    void ResetHeaderState() override { m_frameLength = 0; }
    Mp3FormatBlock m_format{};
    uint32_t m_samplesPerFrame = 0;
    uint32_t m_frameLength = 0;
    uint64_t m_scanCounter = 0;
};
