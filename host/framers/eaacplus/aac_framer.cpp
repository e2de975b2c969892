// The AAC framer.
#include "aac_framer.h"

#include <algorithm>
#include <vector>

namespace {

// Tells ADTS from ADIF by the first bytes of a chunk, fills m_format, and cuts ADTS data into
// whole frames. FindAACType reads the ADTS header itself and hands the first frame to the probe;
// for ADIF it only sets the type, and ParseAdifHeader does the rest. Both turn the probe's profile
// into the SBR and PS flags through ApplyProfile. GetADTSData delivers the frames, keeping
// m_bodyPending and m_frameLength between calls so that a frame may span chunks.
const uint32_t kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                             16000, 12000, 11025, 8000,  7350,  0,     0,     0};

void trace_error(int line, const char16_t* text) {
    NKDbgPrintfW(u"ERROR: %S line %d: ", __FILE__, line);
    NKDbgPrintfW(u"%s", text);
}

// Most significant bit first, across bytes; reading past the end fails.
struct BitReader {
    const uint8_t* d;
    uint32_t length;
    uint64_t bit = 0;
    // Once set it stays set, so a parser can read many fields and test it once at the end.
    bool over = false;
    // A failing read returns 0 and drops the bits gathered so far; n may be at most 32, the width
    // of the result.
    uint32_t read(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (bit >= uint64_t(length) * 8) {
                over = true;
                return 0;
            }
            // Bit 10, for example, is in byte 1 and is shifted down by 5.
            v = v << 1 | ((d[bit >> 3] >> (7 - (bit & 7))) & 1);
            ++bit;
        }
        return v;
    }
    // Landing exactly on the end is no error here; the next read is what fails.
    void skip(uint64_t n) {
        bit += n;
        if (bit > uint64_t(length) * 8) over = true;
    }
    void align() { bit = (bit + 7) & ~uint64_t(7); }
};

}  // namespace

uint32_t AacSamplingRate(uint32_t index) { return kRates[index & 15]; }

// The values are MPEG-4 audio object types: 2 is plain AAC, 5 adds SBR, and 29 adds PS, which
// implies SBR. For other profiles both flags take `otherwise`: 0 from ADTS, 255 (undetermined)
// from ADIF.
void CAACFramer::ApplyProfile(uint32_t profile, uint8_t otherwise) {
    if (profile == 2) m_format.sbr = m_format.ps = 0;
    else if (profile == 5) m_format.sbr = 1, m_format.ps = 0;
    else if (profile == 29) m_format.sbr = m_format.ps = 1;
    else m_format.sbr = m_format.ps = otherwise;
}

int CAACFramer::FindAACType(const uint8_t* chunk, uint32_t chunk_length, StreamType* type) {
    int result = framer::kInvalid;
    uint8_t b[24] = {};
    ResetSplit(chunk_length);
    if (TakeBytes(chunk, b, chunk_length, 24) != framer::kFrame) {
        // A file shorter than 24 bytes: what there is.
        memcpy(b, chunk, std::min<uint32_t>(chunk_length, 24));
    }
    // The tests use chunk_length as well because b is padded with zeros when the chunk is short.
    if (chunk_length >= 4 && memcmp(b, "ADIF", 4) == 0) {
        m_type = kAdif;
        result = framer::kFrame;
    } else if (chunk_length >= 7 && b[0] == 0xFF && b[1] >= 0xF0) {
        m_type = kAdts;
        // With b[2] = 0x50 and b[3] = 0x80, sf is 4 (44100 Hz), channels is 2 and the object type
        // below is 1 + 1 = 2.
        const uint32_t sf = (b[2] >> 2) & 0xF;
        const uint32_t channels = uint32_t((b[2] & 1) << 2) | (b[3] >> 6);
        if (sf > 12) {
            trace_error(__LINE__, u"ERROR: Invalid Sample Rate found\r\n");
            result = framer::kInvalid;
        } else if (channels > 6) {
            trace_error(__LINE__, u"ERROR: Invalid number of Channels found\r\n");
            result = framer::kInvalid;
        } else {
            m_format.samplingRate = kRates[sf];
            m_format.channels = uint8_t(channels == 0 ? 1 : channels);
            m_format.objectType = uint8_t((b[2] >> 6) + 1);
            m_format.streamFormat = 1;
            m_format.sbr = m_format.ps = 0;
            result = framer::kFrame;
            if (m_format.objectType != 4) {
                // The first frame goes to the probe.
                ResetSplit(chunk_length);
                std::vector<uint8_t> frame(kAdtsMaxFrame);
                uint32_t length = 0;
                result = GetADTSData(chunk, frame.data(), &length, chunk_length);
                // GetADTSData counted the probed frame, which is delivered again later, so the
                // count starts over.
                m_framesParsed = 0;
                if (result == framer::kFrame) {
                    uint32_t profile = 0;
                    if (!m_probe || m_probe(m_format.samplingRate, m_format.channels, frame.data(), length, 1,
                                            &profile) != 0) {
                        trace_error(__LINE__, u"ERROR: FindAACType in Parser Failed\r\n");
                        result = framer::kInvalid;
                    } else {
                        ApplyProfile(profile, 0);
                    }
                }
            }
        }
    } else {
        m_type = kUnknown;
        result = framer::kInvalid;
    }
    ResetSplit(chunk_length);
    *type = m_type;
    return result;
}

// The header must lie whole in this chunk, since the bit reader cannot continue in another. The
// "ADIF" mark is passed over, not checked.
int CAACFramer::ParseAdifHeader(const uint8_t* chunk, uint32_t chunk_length) {
    BitReader r{chunk, chunk_length};
    r.read(32);   // adif_id
    if (r.read(1)) r.skip(72);   // copyright_id
    r.read(1);    // original_copy
    r.read(1);    // home
    const uint32_t bitstream_type = r.read(1);
    r.read(23);   // bitrate
    // The field holds the number of program elements less one, hence the `<=` in the loop.
    const uint32_t pces = r.read(4);
    uint32_t sf = 0, program_channels = 0;
    for (uint32_t i = 0; i <= pces && !r.over; ++i) {
        if (bitstream_type == 0) r.read(20);   // adif_buffer_fullness
        r.read(4);                             // element_instance_tag
        m_format.objectType = uint8_t(r.read(2) + 1);
        sf = r.read(4);
        const uint32_t front = r.read(4), side = r.read(4), back = r.read(4), lfe = r.read(2);
        const uint32_t assoc = r.read(3), cc = r.read(4);
        if (r.read(1)) r.read(4);   // mono_mixdown
        if (r.read(1)) r.read(4);   // stereo_mixdown
        if (r.read(1)) r.read(3);   // matrix_mixdown
        // The program's channels: two for each channel pair element, one for each single one and LFE.
        for (uint32_t e = 0; e < front + side + back; ++e) {
            program_channels += r.read(1) ? 2 : 1;
            r.read(4);
        }
        // One single and one pair in front, one pair at the back and one LFE give 1 + 2 + 2 + 1 =
        // 6.
        program_channels += lfe;
        r.skip(uint64_t(lfe + assoc) * 4);
        r.skip(uint64_t(cc) * 5);
        r.align();
        r.skip(uint64_t(r.read(8)) * 8);   // the comment
    }
    // Indexes 13 to 15 have no rate: refused, as anything read past the chunk.
    if (r.over || sf > 12) {
        trace_error(__LINE__, u"ERROR: Invalid Sample Rate found\r\n");
        return framer::kInvalid;
    }
    m_format.samplingRate = kRates[sf];
    // The first element of the raw data (a channel pair: 2) when the programs name no channels.
    const uint32_t first_element = r.read(3);
    m_format.channels = uint8_t(program_channels ? std::min<uint32_t>(program_channels, 255) : first_element == 1 ? 2 : 1);
    m_format.streamFormat = 0;
    ResetSplit(chunk_length);
    // These stay undetermined if the probe fails, because that return comes before ApplyProfile.
    m_format.sbr = m_format.ps = 255;
    uint32_t profile = 0;
    if (!m_probe || m_probe(m_format.samplingRate, m_format.channels, chunk, chunk_length, 4, &profile) != 0) {
        trace_error(__LINE__, u"ERROR: FindAACType in Parser Failed\r\n");
        return framer::kInvalid;
    }
    ApplyProfile(profile, 255);
    return framer::kFrame;
}

// After a "next chunk" result the caller must pass the same `frame` buffer again: its first six
// bytes are already written and are not repeated.
int CAACFramer::GetADTSData(const uint8_t* chunk, uint8_t* frame, uint32_t* length, uint32_t chunk_length) {
    if (!m_bodyPending) {
        int r = TakeBytes(chunk, frame, chunk_length, 6);
        if (r != framer::kFrame) return r;
        if (frame[0] != 0xFF || frame[1] < 0xF0) {
            trace_error(__LINE__, u"GetADTSData -ADTS Syncword mismatch\r\n");
            return framer::kInvalid;
        }
        // Thirteen bits over three bytes, so at most 8191: low bits 0 of frame[3], then 0x2E and
        // 0x60, give 368 + 3 = 371.
        const uint32_t n = uint32_t((frame[3] & 3) << 11) | uint32_t(frame[4] << 3) | uint32_t(frame[5] >> 5);
        // Shorter than its own 7-byte header: no frame.
        if (n < 7) return framer::kBadHeader;
        m_frameLength = n;
        m_bodyPending = true;
    }
    // The length counts the header, of which six bytes are taken; the check for 7 leaves at least
    // one byte to take.
    const int r = TakeBytes(chunk, frame + 6, chunk_length, m_frameLength - 6);
    if (r != framer::kFrame) return r;
    m_bodyPending = false;
    ++m_framesParsed;
    *length = m_frameLength;
    return framer::kFrame;
}
