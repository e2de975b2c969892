// The sample description: one entry of a known kind becomes the track's
// media type and decoder configuration.
#include <cstring>
#include <new>

#include "moov_reader/movie.h"

namespace {

// A bounded byte cursor: every read past the end fails the parse.
struct Cursor {
    const uint8_t* p;
    uint32_t n;
    uint32_t at;
    // Once cleared, this is never set again, so a caller can make a run of reads and test it once
    // before using the results.
    bool ok = true;
    uint8_t u8() {
        if (at >= n) {
            ok = false;
            return 0;
        }
        return p[at++];
    }
    void skip(uint32_t k) {
        // The sum is taken in 64 bits because at + k could wrap in 32 and pass the test.
        if (uint64_t(at) + k > n) {
            ok = false;
            // Parking at the end keeps at <= n, which the subtraction n - at in length() relies
            // on.
            at = n;
        } else {
            at += k;
        }
    }
    // A descriptor length: up to four bytes of seven bits each, most
    // significant first, every byte but the last with its top bit set. A
    // length running past the bytes left fails the parse.
    uint32_t length() {
        // The bytes 81 05 give (1 << 7) | 5 = 133; a single byte 19 gives 25. After four bytes the
        // loop ends even if the last one still has its top bit set.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b = u8();
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) break;
        }
        if (v > n - at) {
            ok = false;
            return 0;
        }
        return v;
    }
};

// MSB-first bits; bits past the end read as 0.
struct Bits {
    const uint8_t* p;
    uint32_t bytes;
    uint64_t pos = 0;
    uint32_t get(int k) {
        uint32_t v = 0;
        for (int i = 0; i < k; ++i) {
            uint32_t bit = 0;
            // The position moves on even past the end, so left() can go negative; that is why it
            // returns a signed count.
            if (pos < uint64_t(bytes) * 8) bit = (p[pos / 8] >> (7 - pos % 8)) & 1;
            ++pos;
            v = (v << 1) | bit;
        }
        return v;
    }
    int64_t left() const { return int64_t(bytes) * 8 - int64_t(pos); }
    uint32_t objectType() {
        uint32_t t = get(5);
        // Type 31 is an escape: six more bits follow, so 31 and then 5 means type 37.
        return t == 31 ? 32 + get(6) : t;
    }
};

constexpr uint32_t kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};
constexpr uint8_t kAacChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};

uint32_t Frequency(Bits& b) {
    uint32_t i = b.get(4);
    // Index 15 is followed by the rate itself in 24 bits. Indices 13 and 14 have no table entry
    // and give 0.
    if (i == 15) return b.get(24);
    return i < 13 ? kAacRates[i] : 0;
}

// Finds `a` or `b` (four characters) in the payload from `from`, stepping
// by `step`; the position of the type, or -1.
int64_t FindType(const uint8_t* p, uint32_t n, uint32_t from, uint32_t step, uint32_t a, uint32_t b) {
    // The 64-bit offset keeps o + 4 from wrapping near the top of the range; a payload under four
    // bytes ends the loop at once.
    for (uint64_t o = from; o + 4 <= n; o += step) {
        uint32_t t = ReadBE32(p + o);
        if (t == a || t == b) return int64_t(o);
    }
    return -1;
}

void PutLE32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}   // namespace

// Reads the configuration strictly in bit order, since each field's position depends on the ones
// before it. In sbr and ps, 255 means the configuration did not say. The bytes 12 08 give type 2,
// index 4 (44100) and one channel; the last three bits are the flags, nothing is left, and both
// stay 255.
void ParseAudioSpecificConfig(const uint8_t* asc, uint32_t bytes, uint32_t defaultChannels, AacFormatInfo12* info) {
    Bits b{asc, bytes};
    uint32_t type = b.objectType();
    uint32_t rate = Frequency(b);
    uint32_t cfg = b.get(4);
    // Configuration 0 defers to the sample entry's channel count, 7 means eight channels, and 8 to
    // 15 give 255.
    uint32_t channels = cfg ? (cfg < 8 ? kAacChannels[cfg] : 255) : defaultChannels;
    uint8_t sbr = 255, ps = 255;
    uint32_t core = type;
    bool explicitSignal = false;
    if (type == 5 || type == 29) {
        explicitSignal = true;
        sbr = 1;
        if (type == 29) ps = 1;
        // The second rate is read only to reach the core type behind it; samplingRate keeps the
        // first one.
        Frequency(b);
        core = b.objectType();
    }
    // None of these fields is stored. They are consumed so that the extension search below starts
    // at the right bit.
    if ((core >= 1 && core <= 4) || core == 6) {
        b.get(1);                   // frame length flag
        if (b.get(1)) b.get(14);    // core coder delay
        if (b.get(1)) {             // extension flag
            if (core == 6) b.get(3);
            b.get(1);               // extension flag 3
        }
    }
    // The 16 bits are the 11 of the sync word and the 5 of the object type. After explicit
    // signalling the search is skipped, so sbr and ps keep what the type said.
    if (!explicitSignal && b.left() >= 16) {
        if (b.get(11) == 0x2B7 && b.objectType() == 5) {
            sbr = uint8_t(b.get(1));
            if (sbr == 1) {
                Frequency(b);
                if (b.left() >= 12 && b.get(11) == 0x548) ps = uint8_t(b.get(1));
            }
        }
    }
    if (type == 4) sbr = ps = 0;
    info->samplingRate = rate;
    info->streamFormat = 2;
    info->channels = uint8_t(channels);
    info->sbr = sbr;
    info->ps = ps;
    info->objectType = uint8_t(type);
    info->reserved[0] = info->reserved[1] = 0;
}

// Pairs with the new[] in Mpeg4Video and Avc; the format block in m_mt holds its own copy of these
// bytes.
CSampleDescriptionBox::~CSampleDescriptionBox() { delete[] m_config; }

// Builds a VIDEOINFOHEADER with `extra` appended directly behind it, so a reader finds the
// configuration at sizeof(VIDEOINFOHEADER). MJPG and H263 pass none; Mpeg4Video passes its decoder
// configuration.
HRESULT CSampleDescriptionBox::VideoInfo(CBox* entry, const char* fourcc, const uint8_t* extra, uint32_t extraBytes) {
    const uint8_t* p = entry->Payload();
    if (entry->PayloadBytes() < 28) return E_FAIL;
    m_width = ReadBE16(p + 24);
    m_height = ReadBE16(p + 26);
    uint32_t cc = MAKEFOURCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
    BYTE* f = m_mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER) + extraBytes);
    if (!f) return E_OUTOFMEMORY;
    std::memset(f, 0, sizeof(VIDEOINFOHEADER));
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(f);
    vih->rcSource.right = LONG(m_width);
    vih->rcSource.bottom = LONG(m_height);
    BITMAPINFOHEADER& bmi = vih->bmiHeader;
    bmi.biSize = 40;
    bmi.biWidth = LONG(m_width);
    bmi.biHeight = LONG(m_height);
    bmi.biPlanes = 1;
    bmi.biBitCount = 24;
    bmi.biCompression = cc;
    // Rows of 24-bit pixels are rounded up to four bytes: a width of 175 needs 525 bytes and gets
    // 528.
    bmi.biSizeImage = (((m_width * 24 + 31) / 8) & ~3u) * m_height;
    if (extraBytes) std::memcpy(f + sizeof(VIDEOINFOHEADER), extra, extraBytes);
    // Points into m_mt's format block, so it is valid only until that block is replaced or freed.
    m_bmi = &vih->bmiHeader;
    m_mt.SetFormatType(&FORMAT_VideoInfo);
    return S_OK;
}

HRESULT CSampleDescriptionBox::Mpeg4Video(CBox* entry) {
    const uint8_t* p = entry->Payload();
    uint32_t n = entry->PayloadBytes();
    // The fixed part of a visual entry takes 78 bytes and the first child's size four more, so 86
    // bytes are needed to read the type at 82.
    if (n < 86) return E_FAIL;
    uint32_t first = ReadBE32(p + 82);
    if (first != FourCC("esds") && first != FourCC("m4ds") && first != FourCC("pasp")) return E_FAIL;
    // The search goes byte by byte because another box, such as pasp, may stand before the one
    // wanted and leave it at any offset.
    int64_t at = FindType(p, n, 28, 1, FourCC("esds"), FourCC("m4ds"));
    if (at < 0) return E_FAIL;
    Cursor c{p, n, uint32_t(at) + 4};
    c.skip(4);   // version, flags
    // A failed read returns 0 and so fails the tag tests as well. The tags 3, 4 and 5 must nest in
    // this order; the outer two lengths are checked against the bytes left but not otherwise used.
    if (c.u8() != 3) return E_FAIL;
    c.length();
    c.skip(3);   // ES_ID, flags
    if (c.u8() != 4) return E_FAIL;
    c.length();
    c.u8();      // object type indication
    c.skip(12);
    if (c.u8() != 5) return E_FAIL;
    uint32_t len = c.length();
    uint32_t from = c.at;
    c.skip(len);
    if (!c.ok) return E_FAIL;
    uint8_t* dsi = len ? new (std::nothrow) uint8_t[len] : nullptr;
    if (len && !dsi) return E_OUTOFMEMORY;
    if (len) std::memcpy(dsi, p + from, len);
    // The old configuration goes only once the new one is complete, so a failed parse or
    // allocation leaves the member intact.
    delete[] m_config;
    m_config = dsi;
    m_configBytes = len;
    return VideoInfo(entry, "MP4V", m_config, m_configBytes);
}

HRESULT CSampleDescriptionBox::Avc(CBox* entry) {
    const uint8_t* p = entry->Payload();
    uint32_t n = entry->PayloadBytes();
    // 93 is the 78 fixed bytes, an 8-byte box header and the 7 bytes of a record without parameter
    // sets.
    if (n < 93) return E_FAIL;
    int64_t at = FindType(p, n, 28, 1, FourCC("AVCC"), FourCC("avcC"));
    if (at < 4) return E_FAIL;
    // The record is bounded by the box and by the entry.
    uint64_t boxSize = ReadBE32(p + at - 4);
    // Raising the size to at least 8 keeps the end at or behind the cursor's start. A box size of
    // 0 thus gives an empty cursor whose first read fails, and an oversized one is cut to the
    // entry.
    uint64_t end = std::min<uint64_t>(n, uint64_t(at) - 4 + std::max<uint64_t>(boxSize, 8));
    Cursor c{p, uint32_t(end), uint32_t(at) + 4};
    c.u8();
    uint8_t profile = c.u8();
    c.u8();
    uint8_t level = c.u8();
    uint32_t lengthSize = (c.u8() & 3) + 1;
    if (!c.ok) return E_FAIL;
    if (lengthSize == 3) return E_UNEXPECTED;
    uint32_t prefix = lengthSize == 4 ? 4 : lengthSize;
    // Two passes over the sets: sizes, then the bytes.
    std::vector<std::pair<uint32_t, uint32_t>> sets;   // {offset, length}
    uint32_t nsps = c.u8() & 31;
    for (int pass = 0; pass < 2; ++pass) {
        // The second count is stored behind the first group of sets, so it can only be read once
        // those have been passed.
        uint32_t count = pass == 0 ? nsps : c.u8();
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t hi = c.u8(), lo = c.u8();
            uint32_t len = (hi << 8) | lo;
            uint32_t from = c.at;
            c.skip(len);
            // Checked before the range is recorded, so the copy loop below needs no bounds test of
            // its own.
            if (!c.ok) return E_FAIL;
            if (lengthSize == 1 && len > 255) return E_FAIL;
            sets.push_back({from, len});
        }
        if (!c.ok) return E_FAIL;
    }
    // For sets of 5 and 4 bytes with four-byte prefixes the total is 4 + 5 + 4 + 4 = 17.
    uint64_t total = 0;
    for (auto& s : sets) total += prefix + s.second;
    uint8_t* cfg = total ? new (std::nothrow) uint8_t[total] : nullptr;
    if (total && !cfg) return E_OUTOFMEMORY;
    uint8_t* w = cfg;
    for (auto& s : sets) {
        if (lengthSize == 1) {
            *w++ = uint8_t(s.second);
        } else if (lengthSize == 2) {
            *w++ = uint8_t(s.second >> 8);
            *w++ = uint8_t(s.second);
        } else {
            // Four-byte lengths become start codes of the same width, while one- and two-byte
            // lengths stay lengths. m_startCodes records which form m_config has.
            const uint8_t sc[4] = {0, 0, 0, 1};
            std::memcpy(w, sc, 4);
            w += 4;
        }
        std::memcpy(w, p + s.first, s.second);
        w += s.second;
    }
    delete[] m_config;
    m_config = cfg;
    m_configBytes = uint32_t(total);
    m_startCodes = lengthSize == 4;
    m_width = ReadBE16(p + 24);
    m_height = ReadBE16(p + 26);
    // The decoder's own block: 136 fixed bytes, then the parameter sets.
    BYTE* f = m_mt.AllocFormatBuffer(136 + m_configBytes);
    if (!f) return E_OUTOFMEMORY;
    std::memset(f, 0, 136);
    PutLE32(f + 8, m_width);     // source rectangle right
    PutLE32(f + 12, m_height);   // and bottom
    // From offset 72 the fields lie as in BITMAPINFOHEADER, which is what lets m_bmi point there.
    // The size field holds 136, not the 40 that VideoInfo writes.
    PutLE32(f + 72, 136);
    PutLE32(f + 76, m_width);
    PutLE32(f + 80, m_height);
    f[84] = 1;    // planes
    f[86] = 24;   // bit count
    PutLE32(f + 88, MAKEFOURCC('H', '2', '6', '4'));
    PutLE32(f + 92, (((m_width * 24 + 31) / 8) & ~3u) * m_height);
    PutLE32(f + 116, lengthSize == 4 ? 0 : lengthSize);
    PutLE32(f + 120, profile);
    PutLE32(f + 124, level);
    if (m_configBytes) std::memcpy(f + 136, m_config, m_configBytes);
    m_bmi = reinterpret_cast<BITMAPINFOHEADER*>(f + 72);
    m_mt.SetFormatType(&FORMAT_MPEG2Video);
    return S_OK;
}

HRESULT CSampleDescriptionBox::Aac(CBox* entry) {
    const uint8_t* p = entry->Payload();
    uint32_t n = entry->PayloadBytes();
    if (n < 28) return E_FAIL;
    uint32_t defaultChannels = ReadBE16(p + 16);
    // A step of four suffices here: behind the 28 fixed bytes of a plain audio entry and a box
    // size, the type sits at offset 32.
    int64_t at = FindType(p, n, 0, 4, FourCC("esds"), FourCC("esds"));
    if (at < 0) return E_FAIL;
    Cursor c{p, n, uint32_t(at) + 4};
    c.skip(4);
    if (c.u8() != 3) return E_FAIL;
    c.length();
    c.skip(3);   // ES_ID, flags
    uint32_t ascLen = 0, ascFrom = 0;
    // If the flags byte is absent, the skip above has already swallowed the tag 4, which then lies
    // just behind the cursor; stepping back one byte picks it up again.
    if (c.at < n && p[c.at] != 4 && c.at >= 1 && p[c.at - 1] == 4) {
        // An ES descriptor without its flags byte: no lengths follow.
        c.at -= 1;
        c.u8();
        uint8_t oti = c.u8();
        if (oti != 0x40 && oti != 0x66 && oti != 0x67 && oti != 0x68) return E_FAIL;
        c.skip(12);
        if (c.u8() != 5) return E_FAIL;
        ascFrom = c.at;
    } else {
        if (c.u8() != 4) return E_FAIL;
        c.length();
        uint8_t oti = c.u8();
        if (oti != 0x40 && oti != 0x66 && oti != 0x67 && oti != 0x68) return E_FAIL;
        c.skip(12);
        if (c.u8() != 5) return E_FAIL;
        ascLen = c.length();
        ascFrom = c.at;
        c.skip(ascLen);
    }
    // Has to come before the bytes are used: only now is the range at ascFrom known to lie inside
    // the payload.
    if (!c.ok) return E_FAIL;
    AacFormatInfo12 info;
    ParseAudioSpecificConfig(p + ascFrom, ascLen, defaultChannels, &info);
    if (!m_mt.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info)) return E_OUTOFMEMORY;
    m_mt.SetType(&MEDIATYPE_Audio);
    m_mt.SetSubtype(&MoovAacSubtype);
    m_mt.SetFormatType(&MoovAacFormatType);
    return S_OK;
}

// Accepts version 0 with exactly one entry and picks the parser by the entry's type. Major type
// and subtype are set for video even when the parser failed, so the result code decides, not m_mt.
HRESULT CSampleDescriptionBox::Parse(LONGLONG) {
    if (FAILED(ReadFullHeader())) return E_FAIL;
    uint8_t c[4];
    if (FAILED(ReadPayload(0, 4, c))) return E_FAIL;
    if (Version() != 0 || ReadBE32(c) != 1) return E_FAIL;
    CBox* entry = GetChild(0);
    if (!entry) return E_FAIL;
    m_mt.InitMediaType();
    m_mt.ResetFormatBuffer();
    HRESULT hr = entry->LoadPayload();
    if (FAILED(hr)) return hr;
    uint32_t t = entry->Type();
    if (t == FourCC("MJPG") || t == FourCC("mjpg") || t == FourCC("H263") || t == FourCC("s263")) {
        bool mjpg = t == FourCC("MJPG") || t == FourCC("mjpg");
        hr = VideoInfo(entry, mjpg ? "MJPG" : "H263", nullptr, 0);
        m_mt.SetType(&MEDIATYPE_Video);
        m_mt.SetSubtype(mjpg ? &MoovMjpgSubtype : &MoovH263Subtype);
    } else if (t == FourCC("MP4V") || t == FourCC("mp4v")) {
        hr = Mpeg4Video(entry);
        m_mt.SetType(&MEDIATYPE_Video);
        m_mt.SetSubtype(&MoovMp4vSubtype);
    } else if (t == FourCC("AVC1") || t == FourCC("avc1")) {
        hr = Avc(entry);
        m_mt.SetType(&MEDIATYPE_Video);
        m_mt.SetSubtype(&MEDIASUBTYPE_H264);
    } else if (t == FourCC("samr") || t == FourCC("sawb")) {
        if (entry->PayloadBytes() < 28) {
            hr = E_FAIL;
        } else {
            bool wb = t == FourCC("sawb");
            const BYTE three[2] = {3, 0};
            m_mt.SetFormat(three, 2);
            m_mt.SetType(&MEDIATYPE_Audio);
            m_mt.SetSubtype(wb ? &MoovAmrWbSubtype : &MoovAmrNbSubtype);
            m_mt.SetFormatType(wb ? &MoovAmrWbFormatType : &MoovAmrNbFormatType);
        }
    } else if (t == FourCC("mp4a")) {
        hr = Aac(entry);
    } else {
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr) && IsEqualGUID(m_mt.majortype, MEDIATYPE_Video)) {
        m_mt.SetTemporalCompression(TRUE);
        m_mt.SetVariableSize();
    }
    // Reached on success and failure alike once the payload is loaded. The parsers copy what they
    // keep, so nothing points into it afterwards.
    entry->FreePayload();
    return hr;
}
