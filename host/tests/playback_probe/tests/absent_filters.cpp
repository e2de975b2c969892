// Stand-ins, for playback_probe's tests, of the system's filters that the
// tree does not have yet: the 3GPP/MP4 demultiplexer (CLSID of
// moov_reader) and the colour converter (CLSID of pixel_format_filter).
// Registered by the tests only. The demultiplexer reads the sample tables
// of each track (H.264 as start-code units with the parameter sets first,
// MPEG-4 and MJPEG as they are, AAC as ADTS frames, AMR as it is); the
// converter hands on mid-grey RGB565 pictures of the decoder's size: the
// tests look at the graph, not the pixels.
#include <algorithm>
#include <cstring>
#include <string>

#include "dshow/stream_kit.h"

// Implements two DirectShow filters that class factories create by CLSID. For the demultiplexer,
// Parse locates the movie box in the file's bytes and Track turns each track's sample tables into
// a media type and a list of timed samples for AddStream, skipping a track it cannot use. The
// converter accepts four YUV subtypes, offers one RGB565 type of the same picture size and fills
// its output with a constant colour. It keeps no size of its own: type, buffer size and picture
// are worked out from the input pin's current type, so that pin has to be connected first.
DSHOW_GUID(CLSID_Demux3gpStandIn, 0x91C9EB5C, 0x7D7B, 0x4E77, 0xB8, 0x9B, 0x6C, 0x09, 0x93, 0xDD, 0x27, 0x9E)
DSHOW_GUID(CLSID_ColorConverterStandIn, 0xB0A377B8, 0x4EB8, 0x49CE, 0xB0, 0xF4, 0xF6, 0x21, 0x3F, 0x70, 0xBE, 0x67)
DSHOW_GUID(MEDIASUBTYPE_AacStandIn, 0xDDE9B29A, 0xE534, 0x4792, 0xB6, 0x9F, 0x1E, 0x46, 0x94, 0xF2, 0x77, 0xF8)
DSHOW_GUID(MEDIASUBTYPE_AmrNbStandIn, 0xD1A32254, 0x6671, 0x4EDB, 0x81, 0x81, 0xDC, 0xA3, 0x60, 0xF3, 0x89, 0x02)

namespace {

// Offsets into the file's bytes: `body` is the first byte after the box header, `end` one past the
// last byte. A box with nothing in it has body == end.
struct Box {
    size_t body, end;
};
// The child boxes of type `type` in [at, end).
std::vector<Box> Children(const std::vector<BYTE>& f, size_t at, size_t end, const char* type) {
    std::vector<Box> out;
    while (at + 8 <= end) {
        size_t len = ReadBe32(f, at), head = 8;
        // Length 1 means that the real length is a 64-bit number after the type, which makes the
        // header 16 bytes. Length 0 means that the box runs to the end of its parent.
        if (len == 1) {
            if (at + 16 > end) break;
            len = size_t((uint64_t(ReadBe32(f, at + 8)) << 32) | ReadBe32(f, at + 12));
            head = 16;
        } else if (len == 0) {
            len = end - at;
        }
        // A length below the header size could leave `at` where it is and loop for ever, and one
        // past the parent would lead outside it. Either ends the walk, and the boxes found so far
        // are kept. For example, a box at 100 with length 24 gives body 108 and end 124, and the
        // next box is read at 124.
        if (len < head || at + len > end) break;
        if (std::memcmp(&f[at + 4], type, 4) == 0) out.push_back({at + head, at + len});
        at += len;
    }
    return out;
}
// Descends through the first box of each type in `path`. On a miss it clears *ok and returns the
// box reached so far; it never sets *ok to true. Callers can therefore chain several lookups on
// one flag and test it once, before using the results.
Box Find(const std::vector<BYTE>& f, Box in, std::initializer_list<const char*> path, bool* ok) {
    for (const char* t : path) {
        auto v = Children(f, in.body, in.end, t);
        if (v.empty()) {
            *ok = false;
            return in;
        }
        in = v[0];
    }
    return in;
}

class Demux3gp : public CWholeFileParser {
public:
    explicit Demux3gp(LPUNKNOWN outer) : CWholeFileParser(u"3GPP Demux stand-in", outer, CLSID_Demux3gpStandIn, true) {}
    // One usable track is enough to accept the file. A file whose tracks are all skipped is
    // refused with the same code as one without a movie box.
    HRESULT Parse(const std::vector<BYTE>& f) override {
        auto moov = Children(f, 0, f.size(), "moov");
        if (moov.empty()) return VFW_E_INVALID_FILE_FORMAT;
        int added = 0;
        for (const Box& trak : Children(f, moov[0].body, moov[0].end, "trak")) added += Track(f, trak);
        return added ? S_OK : VFW_E_INVALID_FILE_FORMAT;
    }

private:
    // Returns 1 when a stream was added and 0 when the track is skipped. AddStream comes last, so
    // an early return leaves no partly built stream behind.
    int Track(const std::vector<BYTE>& f, Box trak) {
        bool ok = true;
        Box mdia = Find(f, trak, {"mdia"}, &ok);
        Box mdhd = Find(f, mdia, {"mdhd"}, &ok);
        Box hdlr = Find(f, mdia, {"hdlr"}, &ok);
        Box stbl = Find(f, mdia, {"minf", "stbl"}, &ok);
        Box stsd = Find(f, stbl, {"stsd"}, &ok);
        Box stsz = Find(f, stbl, {"stsz"}, &ok);
        Box stsc = Find(f, stbl, {"stsc"}, &ok);
        Box stts = Find(f, stbl, {"stts"}, &ok);
        // Only the table of 32-bit chunk offsets is looked up; a track without it is skipped.
        auto co = Children(f, stbl.body, stbl.end, "stco");
        if (!ok || co.empty()) return 0;
        // Version 1 of this box stores its two leading times in 64 bits instead of 32, which moves
        // the timescale from 4+4+4 = 12 to 4+8+8 = 20.
        DWORD timescale = ReadBe32(f, mdhd.body + (f[mdhd.body] == 1 ? 20 : 12));
        // The timescale divides every time computed below, so zero has to be ruled out here.
        if (!timescale) return 0;
        bool video = std::memcmp(&f[hdlr.body + 8], "vide", 4) == 0;
        bool audio = std::memcmp(&f[hdlr.body + 8], "soun", 4) == 0;
        // Skips version, flags and entry count; only the first sample entry is used. The 36 bytes
        // demanded next cover the fixed fields read below, the last of which is the picture height
        // at 34 and 35.
        size_t entry = stsd.body + 8;
        if (!(video || audio) || entry + 36 > stsd.end) return 0;
        char codec[5] = {};
        std::memcpy(codec, &f[entry + 4], 4);
        size_t entry_end = std::min(stsd.end, entry + ReadBe32(f, entry));

        // Sample sizes, chunk offsets, samples per chunk, durations.
        DWORD fixed = ReadBe32(f, stsz.body + 4), count = std::min<DWORD>(ReadBe32(f, stsz.body + 8), 1u << 20);
        std::vector<DWORD> sizes(count), offsets;
        for (DWORD i = 0; i < count; ++i) sizes[i] = fixed ? fixed : ReadBe32(f, stsz.body + 12 + 4 * i);
        // A chunk is expected to hold at least one sample, so offsets beyond the sample count are
        // not needed.
        for (DWORD i = 0, n = ReadBe32(f, co[0].body + 4); i < n && i < count; ++i)
            offsets.push_back(ReadBe32(f, co[0].body + 8 + 4 * i));
        std::vector<std::pair<DWORD, DWORD>> runs;   // (first chunk, samples per chunk)
        for (DWORD i = 0, n = ReadBe32(f, stsc.body + 4); i < n && i < 65536; ++i)
            runs.emplace_back(ReadBe32(f, stsc.body + 8 + 12 * i), ReadBe32(f, stsc.body + 12 + 12 * i));
        std::vector<DWORD> deltas;
        // Expands the run-length table to one duration per sample: a run of 3 with delta 512
        // becomes 512, 512, 512. Stopping at `count` bounds the list whatever the run lengths say.
        for (DWORD i = 0, n = ReadBe32(f, stts.body + 4); i < n && deltas.size() < count; ++i)
            for (DWORD k = 0, c = ReadBe32(f, stts.body + 8 + 8 * i); k < c && deltas.size() < count; ++k)
                deltas.push_back(ReadBe32(f, stts.body + 12 + 8 * i));

        CMediaType mt(video ? &MEDIATYPE_Video : &MEDIATYPE_Audio);
        std::vector<BYTE> prefix;   // the H.264 parameter sets
        BYTE adts[2] = {};          // AAC: the audio-specific configuration
        bool h264 = false, aac = false;
        if (video) {
            DWORD fcc = !std::strcmp(codec, "avc1") ? MAKEFOURCC('H', '2', '6', '4')
                        : !std::strcmp(codec, "mp4v") ? MAKEFOURCC('m', 'p', '4', 'v')
                        : !std::strcmp(codec, "s263") ? MAKEFOURCC('H', '2', '6', '3')
                        : !std::strcmp(codec, "jpeg") || !std::strcmp(codec, "mjpa") ? MAKEFOURCC('M', 'J', 'P', 'G')
                                                                                      : 0;
            if (!fcc) return 0;
            h264 = fcc == MAKEFOURCC('H', '2', '6', '4');
            VIDEOINFOHEADER vih{};
            vih.bmiHeader.biSize = sizeof vih.bmiHeader;
            vih.bmiHeader.biWidth = WORD(f[entry + 32] << 8 | f[entry + 33]);
            vih.bmiHeader.biHeight = WORD(f[entry + 34] << 8 | f[entry + 35]);
            vih.bmiHeader.biPlanes = 1;
            vih.bmiHeader.biBitCount = 24;
            vih.bmiHeader.biCompression = fcc;
            vih.rcSource = vih.rcTarget = RECT{0, 0, vih.bmiHeader.biWidth, vih.bmiHeader.biHeight};
            // Taken from the first sample alone, in 100 ns units: delta 512 at timescale 15360
            // gives 333333, or 30 pictures a second.
            if (!deltas.empty()) vih.AvgTimePerFrame = REFERENCE_TIME(deltas[0]) * UNITS / timescale;
            GUID sub = FourccGuid(fcc);
            mt.SetSubtype(&sub);
            mt.SetFormatType(&FORMAT_VideoInfo);
            mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih);
            if (h264) {
                // Child boxes of a video entry start after its 8-byte header and 78 bytes of fixed
                // fields.
                auto avcc = Children(f, entry + 86, entry_end, "avcC");
                if (avcc.empty() || avcc[0].body + 6 > avcc[0].end) return 0;
                size_t at = avcc[0].body + 5;
                // The first pass reads the sequence parameter sets, whose count is in the low five
                // bits of its byte; the second reads the picture parameter sets, whose count is a
                // whole byte. Each set has a 16-bit length, replaced here by a start code.
                for (int kind = 0; kind < 2; ++kind) {
                    int n = kind == 0 ? f[at++] & 0x1F : f[at++];
                    for (int i = 0; i < n && at + 2 <= avcc[0].end; ++i) {
                        size_t len = size_t(f[at] << 8 | f[at + 1]);
                        at += 2;
                        if (at + len > avcc[0].end) return 0;
                        prefix.insert(prefix.end(), {0, 0, 0, 1});
                        prefix.insert(prefix.end(), f.begin() + long(at), f.begin() + long(at + len));
                        at += len;
                    }
                }
            }
        } else {
            WAVEFORMATEX wf{};
            wf.nChannels = WORD(f[entry + 24] << 8 | f[entry + 25]);
            wf.wBitsPerSample = 16;
            // The rate is a 16.16 fixed-point number; these two bytes are its integer half.
            wf.nSamplesPerSec = DWORD(f[entry + 32] << 8 | f[entry + 33]);
            GUID sub;
            if (!std::strcmp(codec, "mp4a")) {
                aac = true;
                wf.wFormatTag = 0xFF;
                sub = MEDIASUBTYPE_AacStandIn;
                // The decoder-specific information (tag 5) of the elementary-stream descriptor.
                auto esds = Children(f, entry + 36, entry_end, "esds");
                if (esds.empty()) return 0;
                for (size_t at = esds[0].body + 4; at + 1 < esds[0].end; ++at)
                    if (f[at] == 0x05) {
                        // The descriptor's length takes seven bits a byte, with the top bit set
                        // while more follow. `p` stops on the last length byte, so the
                        // configuration starts at p + 1: in 05 80 80 80 02 12 10 it stops on 02
                        // and keeps 12 10.
                        size_t p = at + 1;
                        while (p < esds[0].end && (f[p] & 0x80)) ++p;
                        if (p + 3 > esds[0].end) return 0;
                        adts[0] = f[p + 1], adts[1] = f[p + 2];
                        break;
                    }
            } else if (!std::strcmp(codec, "samr")) {
                wf.wFormatTag = 0xFE;
                sub = MEDIASUBTYPE_AmrNbStandIn;
            } else {
                return 0;
            }
            wf.nBlockAlign = WORD(wf.nChannels * 2);
            wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
            mt.SetSubtype(&sub);
            mt.SetFormatType(&FORMAT_WaveFormatEx);
            mt.SetFormat(reinterpret_cast<BYTE*>(&wf), sizeof wf);
        }

        std::vector<PreparedSample> samples;
        REFERENCE_TIME t = 0;
        DWORD sample = 0;
        for (size_t chunk = 0; chunk < offsets.size() && sample < count; ++chunk) {
            DWORD per = 0;
            // Chunk numbers in the table start at 1, and a run holds until the next one begins, so
            // the last match wins. With runs (1,5) and (4,2), chunk indexes 0 to 2 hold five
            // samples and later ones two. This relies on the runs being in ascending order.
            for (auto& r : runs)
                if (r.first <= chunk + 1) per = r.second;
            // Only a chunk's start is stored; its samples lie back to back, so `at` moves on by
            // each sample's size.
            size_t at = offsets[chunk];
            for (DWORD k = 0; k < per && sample < count; ++k, ++sample) {
                if (at + sizes[sample] > f.size()) return 0;
                PreparedSample s;
                s.data.assign(f.begin() + long(at), f.begin() + long(at + sizes[sample]));
                at += sizes[sample];
                if (h264) {
                    // Four-byte lengths become start codes; the parameter sets go first.
                    for (size_t p = 0; p + 4 <= s.data.size();) {
                        // The length has to be read before the start code overwrites it. Both take
                        // four bytes, so the sample keeps its size.
                        size_t len = size_t(ReadBe32(s.data, p));
                        s.data[p] = s.data[p + 1] = s.data[p + 2] = 0, s.data[p + 3] = 1;
                        p += 4 + len;
                    }
                    // Inserted after the loop, which would otherwise take the start codes of the
                    // parameter sets for lengths.
                    if (sample == 0) s.data.insert(s.data.begin(), prefix.begin(), prefix.end());
                }
                if (aac) {
                    size_t len = s.data.size() + 7;
                    // The configuration packs five bits of object type, four of rate index and
                    // four of channels: 12 10 (hex) gives 2, 4 and 2.
                    int object = adts[0] >> 3, rate = (adts[0] & 7) << 1 | adts[1] >> 7, ch = (adts[1] >> 3) & 15;
                    // ADTS stores the object type less one, and a 13-bit frame length that
                    // includes this 7-byte header, split 2, 8 and 3 bits over three bytes. A
                    // 200-byte frame has length 207, so the fifth byte is 207 >> 3 = 25.
                    BYTE h[7] = {0xFF, 0xF1, BYTE((object - 1) << 6 | rate << 2 | ch >> 2),
                                 BYTE((ch & 3) << 6 | len >> 11), BYTE(len >> 3), BYTE((len & 7) << 5 | 0x1F), 0xFC};
                    s.data.insert(s.data.begin(), h, h + 7);
                }
                // `t` stays in timescale units and is converted afresh each time, so rounding does
                // not add up and each stop equals the next start. With delta 1024 at 44100, the
                // third sample starts at 464399, not at twice 232199.
                s.start = t * UNITS / timescale;
                t += sample < deltas.size() ? deltas[sample] : 0;
                s.stop = t * UNITS / timescale;
                samples.push_back(std::move(s));
            }
        }
        if (samples.empty()) return 0;
        // Read before the call, because `samples` is moved from in its arguments.
        REFERENCE_TIME duration = samples.back().stop;
        AddStream(video ? u"Video" : u"Audio", mt, std::move(samples), duration);
        return 1;
    }
};

// ---- the colour converter -----------------------------------------------------------------------------
class ColorConverter : public CTransformFilter {
public:
    explicit ColorConverter(LPUNKNOWN outer)
        : CTransformFilter(u"Colour converter stand-in", outer, CLSID_ColorConverterStandIn) {}
    HRESULT CheckInputType(const CMediaType* mt) override {
        // Refusing types without a readable picture header here is what lets the methods below use
        // Header's result without a null test.
        if (!IsEqualGUID(mt->majortype, MEDIATYPE_Video) || !Header(*mt)) return VFW_E_TYPE_NOT_ACCEPTED;
        for (const GUID& g : {MEDIASUBTYPE_NV12, MEDIASUBTYPE_YV12, MEDIASUBTYPE_UYVY, MEDIASUBTYPE_YUY2})
            if (IsEqualGUID(mt->subtype, g)) return S_OK;
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override {
        return IsEqualGUID(out->majortype, MEDIATYPE_Video) && IsEqualGUID(out->subtype, MEDIASUBTYPE_RGB565)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) return E_INVALIDARG;
        // There is a single output type, and its size comes from the input, so nothing is offered
        // until the input is connected.
        if (position > 0 || !m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
        const BITMAPINFOHEADER* in = Header(m_pInput->CurrentMediaType());
        VIDEOINFOHEADER vih{};
        vih.bmiHeader.biSize = sizeof vih.bmiHeader;
        vih.bmiHeader.biWidth = in->biWidth;
        // A negative height marks a top-down picture; the size computations need its magnitude.
        vih.bmiHeader.biHeight = std::abs(in->biHeight);
        vih.bmiHeader.biPlanes = 1;
        vih.bmiHeader.biBitCount = 16;
        vih.bmiHeader.biCompression = BI_RGB;
        vih.bmiHeader.biSizeImage = DWORD(vih.bmiHeader.biWidth * vih.bmiHeader.biHeight * 2);
        vih.rcSource = vih.rcTarget = RECT{0, 0, vih.bmiHeader.biWidth, vih.bmiHeader.biHeight};
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Video);
        mt->SetSubtype(&MEDIASUBTYPE_RGB565);
        mt->SetFormatType(&FORMAT_VideoInfo);
        mt->SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih);
        mt->SetSampleSize(vih.bmiHeader.biSizeImage);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        const BITMAPINFOHEADER* in = Header(m_pInput->CurrentMediaType());
        // Raises the request where it is too small and keeps larger values: at least two buffers,
        // each holding a whole picture, so 153600 bytes for 320x240.
        p->cBuffers = std::max<LONG>(p->cBuffers, 2);
        p->cbBuffer = std::max<LONG>(p->cbBuffer, in->biWidth * std::abs(in->biHeight) * 2);
        if (p->cbAlign < 1) p->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual;
        return a->SetProperties(p, &actual);
    }
    // The decoder's pictures lie in tiled memory that only the tiled-memory
    // client maps: the stand-in hands on a mid-grey picture of their size.
    HRESULT Transform(IMediaSample*, IMediaSample* out) override {
        const BITMAPINFOHEADER* b = Header(m_pInput->CurrentMediaType());
        // Counts pixels, not bytes; the data length set below is twice this.
        const LONG n = b->biWidth * std::abs(b->biHeight);
        BYTE* dst = nullptr;
        out->GetPointer(&dst);
        auto* px = reinterpret_cast<uint16_t*>(dst);
        // Red 16 of 31, green 32 of 63 and blue 16 of 31, packed as 5, 6 and 5 bits.
        for (LONG i = 0; i < n; ++i) px[i] = 0x8410;
        out->SetActualDataLength(n * 2);
        return S_OK;
    }

private:
    // Returns a pointer into the type's own format block, valid only while that block lives, or
    // null for another format or a block that is too short. The two formats hold the bitmap header
    // at different offsets, hence the separate casts.
    static const BITMAPINFOHEADER* Header(const CMediaType& mt) {
        if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
            return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
        if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
            return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
        return nullptr;
    }
};

CUnknown* CreateDemux(LPUNKNOWN outer, HRESULT*) { return new Demux3gp(outer); }
CUnknown* CreateConverter(LPUNKNOWN outer, HRESULT*) { return new ColorConverter(outer); }

} // namespace

// The DirectShow base classes find the filters through g_Templates and g_cTemplates by these exact
// names, so both stay outside the unnamed namespace.
CFactoryTemplate g_Templates[] = {
    {u"3GPP Demux stand-in", &CLSID_Demux3gpStandIn, CreateDemux, nullptr, nullptr},
    {u"Colour converter stand-in", &CLSID_ColorConverterStandIn, CreateConverter, nullptr, nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

DSHOW_DLL_EXPORTS
