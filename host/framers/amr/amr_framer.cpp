// The AMR framer.
#include "amr_framer.h"

#include <algorithm>

namespace {

// Frame sizes by frame type, the first byte included (0: just the first byte).
const uint8_t kNbStorage[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 0, 0, 0, 0, 0, 0, 1};
const uint8_t kWbStorage[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 0, 0, 0, 0, 1, 1};
const uint8_t kNbIf1Core[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kNbIf2[16] = {13, 14, 16, 18, 19, 21, 26, 31, 6, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kWbIf2[16] = {18, 23, 33, 37, 41, 47, 51, 59, 61, 6, 0, 0, 0, 0, 1, 1};

uint32_t size_of(uint8_t table_size) { return table_size ? table_size : 1; }

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

int CAMRFramer::HeaderCheck(const uint8_t* d, uint32_t length, uint8_t* kind) {
    if (*kind == kAmrUnframed || *kind == kAmrSerial) return 0;
    if (length >= 6 && memcmp(d, "#!AMR\n", 6) == 0) {
        *kind = kAmrNarrow;
        return 0;
    }
    if (length >= 9 && memcmp(d, "#!AMR-WB\n", 9) == 0) {
        *kind = kAmrWide;
        return 0;
    }
    return framer::kNeedData;
}

uint32_t CAMRFramer::StorageFrameLength(uint8_t kind, uint8_t first) {
    // The table by its first element: GCC 12's sanitizer build copies a
    // conditional between the two arrays themselves into a temporary that
    // it reads before writing.
    const uint8_t* sizes = kind == kAmrWide ? &kWbStorage[0] : &kNbStorage[0];
    return size_of(sizes[(first >> 3) & 15]);
}

int CAMRFramer::SamplingRate(uint8_t kind) {
    switch (kind) {
        case kAmrNarrow:
        case kAmrUnframed:
        case kAmrSerial: return 8000;
        case kAmrWide: return 16000;
        default: return -1;
    }
}

uint32_t CAMRFramer::HeaderLength(uint8_t kind, uint8_t format) {
    if (format != kAmrFormatStorage) return 0;
    return kind == kAmrNarrow ? 6 : kind == kAmrWide ? 9 : 0;
}

int CAMRFramer::NextFrame(const uint8_t* chunk, uint8_t* out, uint32_t out_space, uint8_t kind, uint8_t format,
                          uint32_t* length, uint32_t chunk_length) {
    if (kind == kAmrSerial) return NextSerial(chunk, out, out_space, length, chunk_length);
    if (kind == kAmrUnframed) {
        // A byte stream: up to one chunk of what is left.
        const uint32_t n = std::min<uint32_t>(std::min<uint32_t>(m_remaining, out_space), 4096);
        if (n == 0) return framer::kNeedData;
        memcpy(out, chunk + m_position, n);
        m_position += n;
        m_remaining -= n;
        *length = n;
        return framer::kFrame;
    }
    if (!m_bodyPending) {
        if (format == kAmrFormatStorage && !m_magicChecked) {
            const char* magic = kind == kAmrWide ? "#!AMR-WB\n" : "#!AMR\n";
            const uint32_t ml = kind == kAmrWide ? 9 : 6;
            uint8_t m[9];
            const int r = TakeBytes(chunk, m, chunk_length, ml);
            if (r != framer::kFrame) return r;
            if (memcmp(m, magic, ml) != 0) return framer::kInvalid;
            m_magicChecked = true;
        }
        uint32_t size = 0;
        if (format == 0 || format == 4) {
            if (kind == kAmrWide && format == 4) return framer::kInvalid;
            size = kind == kAmrWide ? 116 : format == 4 ? 120 : 118;
        } else {
            if (kind == kAmrWide && format == 1) return framer::kInvalid;
            if (format != 1 && format != 2 && format != kAmrFormatStorage) return framer::kInvalid;
        }
        const int r = TakeBytes(chunk, out, chunk_length, 1);
        if (r != framer::kFrame) return r;
        const uint8_t b = out[0];
        m_toc = b;
        if (size == 0) {
            if (kind == kAmrNarrow) {
                if (format == 1) size = size_of(kNbIf1Core[b >> 4]) + 3;
                else if (format == 2) size = size_of(kNbIf2[b & 15]);
                else size = StorageFrameLength(kind, b);
                if (format == 1 || format == 2)
                    NKDbgPrintfW(u"IDX = %d, Len = %d\n", format == 1 ? b >> 4 : b & 15, int(size));
            } else {
                if (format == 2) {
                    if (b >= 0xA0 && b <= 0xDF) return framer::kInvalid;
                    size = size_of(kWbIf2[b >> 4]);
                } else {
                    size = StorageFrameLength(kind, b);
                }
            }
        }
        if (size > out_space) return framer::kInvalid;
        m_frameSize = size;
        m_bodyPending = true;
    }
    if (m_frameSize > 1) {
        const int r = TakeBytes(chunk, out + 1, chunk_length, m_frameSize - 1);
        if (r != framer::kFrame) return r;
    }
    out[0] = m_toc;
    m_bodyPending = false;
    ++m_framesParsed;
    *length = m_frameSize;
    return framer::kFrame;
}

// Six input frames {sync word, bit count n, n bit words} make one block: a
// header of eight words {0, 6, six sizes} and the six frames, each a class
// byte and n / 8 data bytes.
int CAMRFramer::NextSerial(const uint8_t* chunk, uint8_t* out, uint32_t out_space, uint32_t* length,
                           uint32_t) {
    if (out_space < 32) return framer::kInvalid;
    uint32_t at = 32;
    uint32_t sizes[6] = {};
    for (int f = 0; f < 6; ++f) {
        // The frame's head, then its bit words; a frame cut by the chunk's end is refused.
        if (m_remaining < 4) return m_remaining == 0 && f == 0 ? framer::kNeedData : framer::kInvalid;
        const uint8_t* p = chunk + m_position;
        const uint16_t sync = le16(p);
        const uint32_t n = le16(p + 2);
        const uint32_t bytes = n / 8;
        // A count that does not fit the input or the block is no frame.
        if (4 + uint64_t(n) * 2 > m_remaining || at + 1 + bytes > out_space) return framer::kInvalid;
        uint8_t cls = 3;
        if (sync == 0x6B21) cls = bytes == 0 ? 0 : bytes == 2 ? 2 : bytes == 10 ? 1 : 3;
        out[at] = cls;
        const uint32_t bits = cls == 1 ? 80 : cls == 2 ? 16 : 0;
        if (bytes != 0 && bytes != 3 && bits == 0) return framer::kInvalid;
        for (uint32_t i = 0; i < bits / 8; ++i) {
            uint8_t v = 0;
            for (uint32_t k = 0; k < 8; ++k) v = uint8_t(v << 1 | (le16(p + 4 + 2 * (i * 8 + k)) == 0x0081));
            out[at + 1 + i] = v;
        }
        sizes[f] = bytes + 1;
        at += bytes + 1;
        m_position += 4 + n * 2;
        m_remaining -= 4 + n * 2;
    }
    const uint32_t head[2] = {0, 6};
    memcpy(out, head, 8);
    memcpy(out + 8, sizes, 24);
    ++m_framesParsed;
    *length = at;
    return framer::kFrame;
}
