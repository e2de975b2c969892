// The MPEG audio framer.
#include "mp3_framer.h"

namespace {

// kbit/s by bit-rate index 0-14: MPEG-1 Layer I, II, III; MPEG-2/2.5 Layer I, II, III.
const uint16_t kBitRates[6][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
// Hz by version bits (0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1) and sampling index.
const uint32_t kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
// The first index is 0 for MPEG-1 and 1 for MPEG-2 and 2.5, the second is the layer less one; the
// coefficients below use the same order.
const uint32_t kSamples[2][3] = {{384, 1152, 1152}, {384, 1152, 576}};
// Samples per frame divided by 8 bits and by the slot size: 1152 / 8 = 144, 576 / 8 = 72, 384 / 8
// / 4 = 12.
const uint32_t kCoefficient[2][3] = {{12, 144, 144}, {12, 144, 72}};
const uint32_t kSlot[3] = {4, 1, 1};

void trace_error(int line, const char16_t* text) {
    NKDbgPrintfW(u"ERROR: %S line %d: ", __FILE__, line);
    NKDbgPrintfW(u"%s", text);
}

}  // namespace

// Checks the four header bytes and works out the frame length. m_format is written only after the
// last check, so a refused header leaves the earlier values. `from_carry` affects only the
// tracing.
int CMP3Framer::ParseHeader(const uint8_t* b, uint32_t* frame_length, bool from_carry) {
    if (b[0] != 0xFF || b[1] < 0xE0) {
        if (from_carry) trace_error(__LINE__, u"Syncword mismatch\r\n");
        return framer::kInvalid;
    }
    const uint32_t version = (b[1] >> 3) & 3;
    // The reserved version has zero rates in kRates and would make the length formula divide by
    // zero.
    if (version == 1) {
        trace_error(__LINE__, u"This is a reserved MPEG Version and cannot be used \r\n");
        return framer::kBadHeader;
    }
    const uint32_t layer_bits = (b[1] >> 1) & 3;
    if (layer_bits == 0) {
        trace_error(__LINE__, from_carry ? u"This is a reserved MPEG Layer and cannot be used \r\n"
                                         : u"This is a reserved MPEG Layer and cannot be used\r\n");
        return framer::kBadHeader;
    }
    // The bits count downwards: 3 is Layer I (0 here) and 1 is Layer III (2 here).
    const uint32_t layer = 3 - layer_bits;
    const uint32_t bitrate_index = b[2] >> 4;
    // The bit-rate rows have 15 entries, so index 15 must be refused before the lookup.
    if (bitrate_index == 15) return framer::kBadHeader;
    const uint32_t row = (version == 3 ? 0 : 3) + layer;
    const uint32_t kbps = kBitRates[row][bitrate_index];
    if (kbps == 0) {
        trace_error(__LINE__, u"Free Bitrate is not supported \r\n");
        return framer::kBadHeader;
    }
    const uint32_t sampling_index = (b[2] >> 2) & 3;
    if (sampling_index == 3) {
        trace_error(__LINE__, u"This is a reserved frequency \r\n");
        return framer::kBadHeader;
    }
    const uint32_t mpeg2 = version == 3 ? 0 : 1;
    const uint32_t rate = kRates[version][sampling_index];
    const uint32_t padding = (b[2] >> 1) & 1;
    const uint32_t length = kSlot[layer] * (kCoefficient[mpeg2][layer] * kbps * 1000 / rate + padding);
    // A frame longer than the carry area and the frame buffer hold is not MPEG audio.
    if (length > kMp3MaxFrame || length < 4) return framer::kBadHeader;
    m_format.samplingRate = rate;
    // The header bit is inverted: 0 means that a checksum is present.
    m_format.crc = (b[1] & 1) ? 0 : 1;
    m_format.channelMode = b[3] >> 6;
    m_format.channels = m_format.channelMode == 3 ? 1 : 2;
    m_format.version = version;
    m_format.layer = layer;
    m_samplesPerFrame = kSamples[mpeg2][layer];
    *frame_length = length;
    return framer::kFrame;
}

// Takes the header, then the rest of the frame. While m_bodyPending is set, a call goes straight
// to the rest, so the caller must pass the same `frame` buffer, which already holds the four
// header bytes.
int CMP3Framer::NextFrame(const uint8_t* chunk, uint8_t* frame, uint32_t* length, uint32_t chunk_length) {
    if (!m_bodyPending) {
        int r = TakeBytes(chunk, frame, chunk_length, 4);
        if (r != framer::kFrame) return r;
        uint32_t n = 0;
        r = ParseHeader(frame, &n, LastTakeFromCarry());
        if (r != framer::kFrame) {
            *length = 4;
            return r;
        }
        m_frameLength = n;
        m_bodyPending = true;
    }
    const int r = TakeBytes(chunk, frame + 4, chunk_length, m_frameLength - 4);
    if (r != framer::kFrame) return r;
    m_bodyPending = false;
    ++m_framesParsed;
    *length = m_frameLength;
    return framer::kFrame;
}

int CMP3Framer::FirstFrameScan(const uint8_t* chunk, uint64_t* offset, uint32_t chunk_length) {
    if (chunk_length == 0) return framer::kInvalid;
    // The counter moves along with i but stays put on a match, so a repeated call on the same
    // chunk finds the same place again.
    for (uint32_t i = uint32_t(m_scanCounter); i < chunk_length; ++i, ++m_scanCounter) {
        if (i + 3 <= chunk_length && memcmp(chunk + i, "ID3", 3) == 0) {
            *offset = m_scanCounter;
            return framer::kFrame;
        }
        // Only the 11 sync bits are tested, so this is a candidate; ParseHeader checks the other
        // fields when the frame is taken.
        if (i + 2 <= chunk_length && chunk[i] == 0xFF && (chunk[i + 1] & 0xE0) == 0xE0) {
            *offset = m_scanCounter;
            return framer::kFrame;
        }
    }
    return framer::kFrame;
}
