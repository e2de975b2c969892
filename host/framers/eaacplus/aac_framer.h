// The AAC framer: recognises ADTS and ADIF files, reads their stream
// parameters, learns SBR and PS through the AAC probe, and indexes ADTS
// frames for delivery and seeking.
#pragma once
#include "parser_skeleton/framer_base.h"

// The largest ADTS frame (a 13-bit length).
inline constexpr uint32_t kAdtsMaxFrame = 8192;

// The AAC format block of the sources (12 bytes).
#pragma pack(push, 1)
struct AACFormatInfo {
    uint32_t samplingRate;
    uint16_t streamFormat;   // 0 ADIF, 1 ADTS
    uint8_t channels;
    uint8_t sbr;             // 1 present, 0 absent, 255 undetermined
    uint8_t ps;
    uint8_t objectType;
    uint16_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(AACFormatInfo) == 12);

// Runs the AAC probe: S_OK-like 0 with *profile, or -1.
using AacProbeFn = int (*)(uint32_t rate, uint32_t channels, const uint8_t* data, uint32_t length,
                           uint32_t stream_format, uint32_t* profile);

class CAACFramer : public framer::FramerBase<kAdtsMaxFrame, 4096, uint16_t, 278> {
public:
    enum StreamType : uint8_t { kAdif = 0, kAdts = 1, kUnknown = 2 };
    explicit CAACFramer(AacProbeFn probe = nullptr) : m_probe(probe) {}
    void SetProbe(AacProbeFn probe) { m_probe = probe; }

    // Recognises the stream from the first chunk; 0 or -1 (or the result of
    // taking the first frame).
    int FindAACType(const uint8_t* chunk, uint32_t chunk_length, StreamType* type);
    // The ADIF header of the first chunk; 0 or -1.
    int ParseAdifHeader(const uint8_t* chunk, uint32_t chunk_length);
    // The next ADTS frame: 0 with *length, -1 no sync, -2 next chunk, -3 a
    // frame length below 7.
    int GetADTSData(const uint8_t* chunk, uint8_t* frame, uint32_t* length, uint32_t chunk_length);

    uint64_t Seek(uint64_t ms) { return SeekFrames(ms, FrameMs()); }
    uint32_t FrameMs() const { return framer::FrameMilliseconds(1024, m_format.samplingRate); }
    uint64_t DurationMs() const { return m_format.samplingRate ? uint64_t(m_framesParsed) * FrameMs() : 0; }
    const AACFormatInfo& Format() const { return m_format; }
    StreamType Type() const { return m_type; }
    void ResetCount() { m_framesParsed = 0; }

private:
    void ResetHeaderState() override { m_frameLength = 0; }
    void ApplyProfile(uint32_t profile, uint8_t otherwise);
    AacProbeFn m_probe;
    AACFormatInfo m_format{};
    StreamType m_type = kUnknown;
    uint32_t m_frameLength = 0;
};

// The sampling rate of a sampling-frequency index (0 for 13 to 15).
uint32_t AacSamplingRate(uint32_t index);
