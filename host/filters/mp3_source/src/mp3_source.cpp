// The MP3 source filter.
#include "mp3_source/mp3_source.h"

#include <new>
#include <vector>

#include "filters/source_media_types.h"

namespace {

// Builds a frame index over the whole file, uses it to seek and to deliver one frame a sample, and
// turns ID3 tags into BSTRs. Index first finds the audio between a leading ID3v2 and a trailing
// ID3v1 tag, then walks it in chunks, recording frame lengths and the junk bytes between frames.
// SeekOffset and Deliver need both records to agree on frame numbers. The getters for artist,
// title and album prefer the ID3v1 record and otherwise ask the tag reader.
const ParserTraits kTraits = {
    &CLSID_Mp3SourceFilter, u"DSHOW-MP3_SOURCE_FILTER",
    // Buffers for the largest MPEG audio frame (MPEG-2.5 Layer II reaches 2881 bytes).
    LONG(kMp3MaxFrame), LONG(kMp3MaxFrame), 5,
    true, false, false, true, true, true, true, false, true, false, false, E_FAIL};

const AMOVIESETUP_MEDIATYPE kIn[] = {{&MEDIATYPE_Stream, &Mp3AudioSubtype}};
const AMOVIESETUP_MEDIATYPE kOut[] = {{&MEDIATYPE_Audio, &Mp3AudioSubtype}};
const AMOVIESETUP_PIN kPins[] = {{u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kIn},
                                 {u"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOut}};

// Both the size of a read and the junk bytes Index tolerates before it has two frames.
constexpr uint32_t kChunk = 4096;

}  // namespace

const AMOVIESETUP_FILTER g_Mp3SourceSetup = {&CLSID_Mp3SourceFilter, u"DSHOW-MP3_SOURCE_FILTER", 0x600000, 2, kPins};

const ParserTraits& Mp3Format::Traits() const { return kTraits; }
bool Mp3Format::AcceptsInput(const GUID& s) const { return IsEqualGUID(s, Mp3AudioSubtype) != 0; }
GUID Mp3Format::InputSubtype() const { return Mp3AudioSubtype; }

HRESULT Mp3Format::OutputType(CMediaType* mt) {
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(&Mp3AudioSubtype);
    mt->SetFormatType(&Mp3FormatType);
    mt->SetFormat(reinterpret_cast<const BYTE*>(&m_format), sizeof m_format);
    return S_OK;
}

HRESULT Mp3Format::Index(CInputPin* pin, uint32_t* frames, uint64_t* duration_ms) {
    const uint64_t length = uint64_t(pin->FileLength());
    std::vector<BYTE> chunk(kChunk, 0xFF), frame(kMp3MaxFrame);
    // The first chunk, short in a file shorter than one chunk.
    const uint32_t first = uint32_t(std::min<uint64_t>(kChunk, length));
    if (pin->ReadAt(0, LONG(first), chunk.data()) != S_OK) {
        PARSER_ERROR(u"Exit on Error\r\n");
        return E_FAIL;
    }
    CMP3Framer scan;
    m_firstOffset = 0;
    scan.FirstFrameScan(chunk.data(), &m_firstOffset, first);
    // The ID3v1 tag in the last 128 bytes.
    BYTE last[128] = {};
    // Reset first: a file under 128 bytes skips the read, and V1OrText would go on serving the
    // previous file's tag.
    m_v1Found = false;
    if (length >= 128) {
        if (pin->ReadAt(LONGLONG(length - 128), 128, last) != S_OK) return E_FAIL;
        m_id3.ReadV1(last, &m_v1, &m_v1Found);
    }
    // An ID3v2 tag at the first offset.
    {
        const LONG n = LONG(std::min<uint64_t>(length - m_firstOffset, 81920));
        std::vector<BYTE> head(static_cast<size_t>(n));
        const HRESULT hr = pin->ReadAt(LONGLONG(m_firstOffset), n, head.data());
        if (FAILED(hr)) return E_FAIL;
        uint32_t size = 0;
        if (n >= 10 && memcmp(head.data(), "ID3", 3) == 0) {
            // A tag whose contents are refused (another version, unsynchronised)
            // is still skipped by its header's size: its bytes are no audio.
            if (m_id3.ReadV2(head.data(), uint32_t(n), &size) != 0) size = Id3TagSize(head.data());
            // The stored size leaves out the 10-byte header: a size of 1000 at offset 0 puts the
            // audio at 1010.
            if (size > 0) m_firstOffset += uint64_t(size) + 10;
        }
    }
    // Also keeps the subtraction below from wrapping. With 5000 bytes, audio at 1010 and an ID3v1
    // tag, to_index is 5000 - 1010 - 128 = 3862.
    if (m_firstOffset + (m_v1Found ? 128 : 0) >= length) {
        PARSER_ERROR(u"Exit on Error\r\n");
        return E_FAIL;
    }
    const uint64_t to_index = length - m_firstOffset - (m_v1Found ? 128 : 0);
    m_framer.ResetCount();
    // Gaps and lengths share frame numbers, so both start empty; AllocateOffsetBuffer clears the
    // lengths.
    m_gaps.clear();
    if (m_framer.AllocateOffsetBuffer(length, __FILE__, __LINE__) != 0) {
        PARSER_ERROR(u"First Cycle Parse:Error in GetSeekBuffer\r\n");
        return E_FAIL;
    }
    uint64_t read = std::min<uint64_t>(kChunk, to_index);
    uint32_t chunk_length = uint32_t(read);
    std::fill(chunk.begin(), chunk.end(), 0xFF);
    if (pin->ReadAt(LONGLONG(m_firstOffset), LONG(chunk_length), chunk.data()) != S_OK) return E_FAIL;
    m_framer.ResetSplit(chunk_length);
    uint64_t skipped = 0, sum_in_chunk = 0;
    for (;;) {
        uint32_t n = 0;
        const int r = m_framer.NextFrame(chunk.data(), frame.data(), &n, chunk_length);
        if (r == framer::kFrame) {
            m_framer.AppendFrameLength(n);
            sum_in_chunk += n;
            continue;
        }
        // The framer keeps the start of a frame cut by the chunk's end, so the buffer can be
        // overwritten. If no bytes are left to complete that frame, it stays out of the index. A
        // to_index of 10000 is read as 4096, 4096 and 1808 bytes.
        if (r == framer::kNeedData) {
            const uint64_t left = to_index - read;
            if (left == 0) break;
            chunk_length = uint32_t(std::min<uint64_t>(kChunk, left));
            if (pin->ReadAt(LONGLONG(m_firstOffset + read), LONG(chunk_length), chunk.data()) != S_OK) return E_FAIL;
            read += chunk_length;
            sum_in_chunk = 0;
            continue;
        }
        if (r == framer::kInvalid) {
            uint64_t total = 0;
            for (uint32_t i = 0; i < m_framer.IndexedFrames(); ++i) total += m_framer.FrameLength(i);
            // Once the last chunk is read, an invalid header ends the index with the frames found
            // so far.
            if (to_index - read == 0) break;
            if (total == chunk_length) break;
            // The 4 bytes belong to no frame: the next frame is found behind them.
            skipped += 4;
            // The gap belongs to the frame not yet found, whose number is the current count.
            if (m_gaps.size() <= m_framer.IndexedFrames()) m_gaps.resize(m_framer.IndexedFrames() + 1, 0);
            m_gaps[m_framer.IndexedFrames()] += 4;
            // With fewer than two frames the skips may total 4096 bytes: the 1024th passes, the
            // 1025th (4100) fails. From two frames on there is no limit.
            if (m_framer.IndexedFrames() >= 2 || skipped <= kChunk) continue;
        }
        PARSER_ERROR(u"Exit on Error\r\n");
        return E_FAIL;
    }
    (void)sum_in_chunk;
    if (m_framer.IndexedFrames() == 0) {
        PARSER_ERROR(u"Exit on Error\r\n");
        return E_FAIL;
    }
    m_framer.ResetSplit();
    m_format = m_framer.Format();
    *frames = m_framer.IndexedFrames();
    *duration_ms = m_framer.DurationMs();
    return S_OK;
}

// Seek sets the current frame, so it runs before the gaps are added. The gap directly in front of
// that frame is taken out again, because DeliverIndexed gets it separately through gap_before.
// With 417-byte frames and a 4-byte gap before frame 1, frame 1 yields m_firstOffset + 417 and
// frame 2 m_firstOffset + 838.
uint64_t Mp3Format::SeekOffset(uint64_t ms) {
    uint64_t offset = m_firstOffset + m_framer.Seek(ms);
    for (uint32_t i = 0; i <= m_framer.CurrentFrame() && i < m_gaps.size(); ++i) offset += m_gaps[i];
    // The read position is where the frame's own bytes start.
    return offset - Gap(m_framer.CurrentFrame());
}

void Mp3Format::Deliver(CInputPin* pin) {
    pin->DeliverIndexed(
        m_framer.CurrentFrame(), 1, false, [this](uint32_t i) { return Gap(i); },
        [this](uint32_t i) { return m_framer.FrameLength(i); },
        [](IMediaSample* s, uint32_t, bool) {
            // Each sample gets the same stamp, so its times say nothing about the position in the
            // stream.
            REFERENCE_TIME a = 0, b = 0xFFFF;
            s->SetTime(&a, &b);
        });
}

// ---- the filter ---------------------------------------------------------------------------------
CMp3Parser::CMp3Parser(LPUNKNOWN outer, HRESULT* phr) : CParser(new Mp3Format, outer, phr) {}

CUnknown* CMp3Parser::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* f = new (std::nothrow) CMp3Parser(outer, phr);
    // A failed allocation never reaches the constructor, so the error is set here.
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}

HRESULT CMp3Parser::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IAMMediaContent)) return GetInterface(static_cast<IAMMediaContent*>(this), out);
    return CParser::NonDelegatingQueryInterface(iid, out);
}

// The caller owns the returned BSTR. Narrow text must be zero-terminated; wide text ends at a zero
// pair or at kId3ContentBytes, so an unterminated source must be that large. The bytes 41 00 42 00
// 00 00 give "AB" when wide.
HRESULT CMp3Parser::ConvertCharToBSTR(const void* text, BSTR* out, bool wide) {
    if (!out) return E_POINTER;
    if (wide) {
        const auto* b = static_cast<const uint8_t*>(text);
        std::u16string w;
        for (size_t i = 0; i + 1 < kId3ContentBytes && (b[i] || b[i + 1]); i += 2)
            w.push_back(char16_t(b[i] | b[i + 1] << 8));
        *out = SysAllocString(w.c_str());
    } else {
        const char* s = static_cast<const char*>(text);
        // The length of -1 makes n include the terminator. A failed conversion leaves n at 0 and
        // yields an empty BSTR, not an error.
        const int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
        std::vector<WCHAR> tmp(size_t(n > 0 ? n : 1), 0);
        if (n > 0) MultiByteToWideChar(CP_ACP, 0, s, -1, tmp.data(), n);
        *out = SysAllocString(tmp.data());
    }
    if (!*out) {
        NKDbgPrintfW(u"CParser::ConvertCharToBSTR Insufficient Memory \n");
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CMp3Parser::Text(const char* id, BSTR* v, bool wide_if_marked) {
    Mp3()->m_id3.Item(id, &m_item);
    // Two bytes are cleared because a wide terminator takes a pair; either branch of the
    // conversion then stops inside the buffer.
    m_item.content[kId3ContentBytes - 1] = 0;
    m_item.content[kId3ContentBytes - 2] = 0;
    return ConvertCharToBSTR(m_item.content, v, wide_if_marked && m_item.utf16);
}

HRESULT CMp3Parser::V1OrText(const char* v1, const char* id, BSTR* v) {
    // A found ID3v1 tag wins even where this field is blank; the ID3v2 item is not tried then.
    if (Mp3()->m_v1Found) return ConvertCharToBSTR(v1, v, false);
    return Text(id, v, true);
}

STDMETHODIMP CMp3Parser::get_AuthorName(BSTR* v) { return V1OrText(Mp3()->m_v1.artist, "TPE1", v); }
STDMETHODIMP CMp3Parser::get_Title(BSTR* v) { return V1OrText(Mp3()->m_v1.title, "TIT2", v); }
STDMETHODIMP CMp3Parser::get_Description(BSTR* v) { return V1OrText(Mp3()->m_v1.album, "TALB", v); }

STDMETHODIMP CMp3Parser::get_MoreInfoBannerImage(BSTR* v) {
    Mp3()->m_id3.Picture(m_picture);
    return ConvertCharToBSTR(m_picture, v, false);
}

STDMETHODIMP CMp3Parser::get_MoreInfoText(BSTR* v) {
    Mp3()->m_id3.Item("TCON", &m_item);
    m_item.genre[kId3GenreBytes - 1] = 0;
    return ConvertCharToBSTR(m_item.genre, v, false);
}
