// Small fixtures of the multiplexer's tests: a file in memory, a box
// finder over written bytes, samples with their own buffers, and the media
// types and AAC blocks the encoders hand over.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dshow/baseclasses.h"
#include "moov_writer/moov_writer.h"

namespace muxtest {

inline uint32_t Rd32(const std::vector<uint8_t>& f, size_t at) {
    if (at + 4 > f.size()) return 0xFFFFFFFFu;
    return (uint32_t(f[at]) << 24) | (uint32_t(f[at + 1]) << 16) | (uint32_t(f[at + 2]) << 8) | f[at + 3];
}

// The movie writer's file, in memory.
struct MemFile : IMuxFileOutput {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    HRESULT Write(const BYTE* d, LONG n) override { return DirectWrite(d, n); }
    HRESULT DirectWrite(const BYTE* d, LONG n) override {
        if (pos + size_t(n) > bytes.size()) bytes.resize(pos + size_t(n));
        std::memcpy(bytes.data() + pos, d, size_t(n));
        pos += size_t(n);
        return S_OK;
    }
    HRESULT Seek(LONG d, DWORD how) override {
        size_t base = how == FILE_BEGIN ? 0 : how == FILE_END ? bytes.size() : pos;
        pos = size_t(LONG(base) + d);
        return S_OK;
    }
};

struct Box {
    bool found = false;
    uint32_t at = 0, size = 0;
};

// The boxes of `parent` (its payload from `from` to `to`) of one type.
inline std::vector<Box> Children(const std::vector<uint8_t>& f, size_t from, size_t to, const std::string& type) {
    std::vector<Box> out;
    // Full boxes among the containers walked: "stsd" has 8 bytes before its entries.
    while (from + 8 <= to) {
        uint32_t size = Rd32(f, from);
        std::string t(f.begin() + long(from) + 4, f.begin() + long(from) + 8);
        uint32_t len = size ? size : uint32_t(to - from);
        if (t == type) out.push_back({true, uint32_t(from), size});
        if (len < 8) break;
        from += len;
    }
    return out;
}

// A box by path ("moov/trak/mdia/hdlr"); `trak` picks the track box.
inline Box FindBox(const std::vector<uint8_t>& f, const std::string& path, int trak = 0) {
    size_t from = 0, to = f.size();
    Box b;
    size_t p = 0;
    while (p < path.size()) {
        size_t q = path.find('/', p);
        std::string part = path.substr(p, q == std::string::npos ? std::string::npos : q - p);
        auto kids = Children(f, from, to, part);
        size_t pick = part == "trak" ? size_t(trak) : 0;
        if (kids.size() <= pick) return Box{};
        b = kids[pick];
        from = b.at + 8;
        to = b.size ? b.at + b.size : f.size();
        if (q == std::string::npos) break;
        p = q + 1;
    }
    return b;
}

inline int CountBoxes(const std::vector<uint8_t>& f, const Box& parent, const std::string& type) {
    return int(Children(f, parent.at + 8, parent.at + parent.size, type).size());
}

// A sample over a buffer of its own (deleted at its last release).
struct Sample {
    std::vector<BYTE> data;
    CMediaSample* ms;
    Sample(std::vector<BYTE> bytes, REFERENCE_TIME s, REFERENCE_TIME e, bool sync, bool timed)
        : data(std::move(bytes)) {
        HRESULT hr = S_OK;
        ms = new CMediaSample(u"mux test sample", nullptr, &hr, data.data(), LONG(data.size()));
        ms->AddRef();
        ms->SetActualDataLength(LONG(data.size()));
        if (timed) ms->SetTime(&s, &e);
        ms->SetSyncPoint(sync);
    }
    ~Sample() { ms->Release(); }
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;
};

inline CMediaType VideoType(const GUID& sub, LONG w, LONG h, REFERENCE_TIME perFrame = 333333) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&sub);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    *vih = VIDEOINFOHEADER{};
    vih->AvgTimePerFrame = perFrame;
    vih->dwBitRate = 256000;
    vih->bmiHeader.biSize = 40;
    vih->bmiHeader.biWidth = w;
    vih->bmiHeader.biHeight = h;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biCompression = sub.Data1;
    vih->bmiHeader.biSizeImage = DWORD(w * h * 3 / 2);
    return mt;
}

inline CMediaType AudioType(const GUID& sub, const std::vector<BYTE>& format = {}) {
    CMediaType mt(&MEDIATYPE_Audio);
    mt.SetSubtype(&sub);
    if (!format.empty()) mt.SetFormat(format.data(), ULONG(format.size()));
    return mt;
}

// The AAC encoder's 136-byte per-sample block: rate, raw stream format,
// channels, object type, the unit count and their sizes.
inline std::vector<BYTE> AacBlock(uint32_t rate, uint32_t channels, uint32_t objectType,
                                  const std::vector<uint32_t>& sizes) {
    std::vector<BYTE> b(136, 0);
    std::memcpy(&b[0], &rate, 4);
    b[4] = 2;
    b[6] = BYTE(channels);
    b[7] = b[8] = 0;
    b[9] = BYTE(objectType);
    uint32_t n = uint32_t(sizes.size());
    std::memcpy(&b[12], &n, 4);
    for (size_t i = 0; i < sizes.size() && i < 10; ++i) std::memcpy(&b[16 + 4 * i], &sizes[i], 4);
    return b;
}

// NAL units behind 4-byte start codes.
inline std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& units) {
    std::vector<uint8_t> out;
    for (auto& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

}   // namespace muxtest
