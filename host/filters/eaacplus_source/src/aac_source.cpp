// The AAC source filter.
#include "eaacplus_source/aac_source.h"

#include <new>
#include <vector>

#include "filters/aac_probe.h"
#include "filters/source_media_types.h"

namespace {

// Index finds out whether the file is ADTS or ADIF, and the type it finds decides how the file is
// delivered. For ADIF it parses only the header; for ADTS it walks the file in chunks and stores
// the length of each frame in m_framer. Deliver later uses those lengths, or passes the bytes on
// unsplit, and OutputType hands out m_format, so both depend on a successful Index.
const ParserTraits kTraits = {
    &CLSID_AacSourceFilter, u"DSHOW-AAC_SOURCE_FILTER", LONG(kAdtsMaxFrame), 38400, 6,
    true, false, true, true, false, true, true, true, true, true, true, VFW_E_FILE_TOO_SHORT};

const AMOVIESETUP_MEDIATYPE kIn[] = {{&MEDIATYPE_Stream, &AacAudioSubtype}};
const AMOVIESETUP_MEDIATYPE kOut[] = {{&MEDIATYPE_Audio, &AacAudioSubtype}};
// The number before each type list must match the length of its array, here one entry each.
const AMOVIESETUP_PIN kPins[] = {{u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kIn},
                                 {u"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOut}};

constexpr uint32_t kChunk = 4096;

// Adapts OmxAacProbe to the callback the framer takes: the arguments change order, and any result
// but S_OK becomes -1. The context lasts for one call.
int probe(uint32_t rate, uint32_t channels, const uint8_t* data, uint32_t length, uint32_t format,
          uint32_t* profile) {
    OmxAacProbeContext ctx;
    return OmxAacProbe(&ctx, rate, channels, profile, data, length, format) == S_OK ? 0 : -1;
}

}  // namespace

const AMOVIESETUP_FILTER g_AacSourceSetup = {&CLSID_AacSourceFilter, u"DSHOW-AAC_SOURCE_FILTER", 0x600000, 2, kPins};

AacFormat::AacFormat() : m_framer(probe) {}

const ParserTraits& AacFormat::Traits() const { return kTraits; }
bool AacFormat::AcceptsInput(const GUID& s) const { return IsEqualGUID(s, AacAudioSubtype) != 0; }
GUID AacFormat::InputSubtype() const { return AacAudioSubtype; }

HRESULT AacFormat::OutputType(CMediaType* mt) {
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(&AacAudioSubtype);
    mt->SetFormatType(&AacFormatType);
    // Index zeroes m_format when it starts and fills it on success, so after a failed Index this
    // block is all zeros.
    mt->SetFormat(reinterpret_cast<const BYTE*>(&m_format), sizeof m_format);
    return S_OK;
}

HRESULT AacFormat::Index(CInputPin* pin, uint32_t* frames, uint64_t* duration_ms) {
    const uint64_t length = uint64_t(pin->FileLength());
    std::vector<BYTE> chunk(kChunk, 0xFF), frame(kAdtsMaxFrame);
    uint32_t chunk_length = uint32_t(std::min<uint64_t>(kChunk, length));
    m_format = AACFormatInfo{};
    if (FAILED(pin->ReadAt(0, LONG(chunk_length), chunk.data()))) return E_FAIL;
    CAACFramer::StreamType type;
    m_framer.ResetCount();
    if (m_framer.FindAACType(chunk.data(), chunk_length, &type) == framer::kInvalid) {
        PARSER_ERROR(u"First Cycle Parse:Parsing Error\n");
        return E_FAIL;
    }
    if (type == CAACFramer::kAdif) {
        if (m_framer.ParseAdifHeader(chunk.data(), chunk_length) != framer::kFrame) {
            PARSER_ERROR(u"Exit on Error\r\n");
            return E_FAIL;
        }
        // ADIF has no frame index: the count and duration go out as 0 and the call still succeeds.
        m_format = m_framer.Format();
        *frames = 0;
        *duration_ms = 0;
        return S_OK;
    }
    // Sized from the file length, and needed before the loop appends its first frame length.
    if (m_framer.AllocateOffsetBuffer(length, __FILE__, __LINE__) != 0) {
        PARSER_ERROR(u"First Cycle Parse:Error in GetSeekBuffer\r\n");
        return E_FAIL;
    }
    m_framer.ResetCount();
    m_framer.ResetSplit(chunk_length);
    // The first chunk is already in memory from the type search, so the loop scans it again and
    // reading goes on after it.
    uint64_t read = chunk_length;
    for (;;) {
        uint32_t n = 0;
        // The same chunk is passed until the framer asks for data, so the framer must keep its
        // place in it between calls.
        const int r = m_framer.GetADTSData(chunk.data(), frame.data(), &n, chunk_length);
        if (r == framer::kFrame) {
            m_framer.AppendFrameLength(n);
            continue;
        }
        if (r == framer::kNeedData) {
            const uint64_t left = length - read;
            if (left == 0) break;
            // A file of 10000 bytes is read as 4096, 4096 and 1808.
            chunk_length = uint32_t(std::min<uint64_t>(kChunk, left));
            // The framer is told that chunk_length bytes are valid, so any result but S_OK ends
            // the index.
            if (pin->ReadAt(LONGLONG(read), LONG(chunk_length), chunk.data()) != S_OK) return E_FAIL;
            read += chunk_length;
            continue;
        }
        if (r == framer::kInvalid) {
            // Invalid data is accepted as the end when the file is used up, or when the indexed
            // frames add up to exactly the current chunk's length; otherwise the file is refused.
            uint64_t total = 0;
            for (uint32_t i = 0; i < m_framer.IndexedFrames(); ++i) total += m_framer.FrameLength(i);
            if (length - read == 0 || total == chunk_length) break;
        }
        PARSER_ERROR(u"Exit on Error\r\n");
        return E_FAIL;
    }
    // The loop can also end without having found a frame, and such a file is refused.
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

void AacFormat::Deliver(CInputPin* pin) {
    if (m_framer.Type() != CAACFramer::kAdts) {
        // ADIF: the file's bytes straight into the output pin's buffers.
        pin->DeliverByteStream(true);
        return;
    }
    pin->DeliverIndexed(
        m_framer.CurrentFrame(), 10, true, [](uint32_t) { return 0u; },
        [this](uint32_t i) { return m_framer.FrameLength(i); },
        [](IMediaSample* s, uint32_t, bool) {
            // Each sample gets the same fixed times; they say nothing of the frame's position.
            REFERENCE_TIME a = 0, b = 0xFFFF;
            s->SetTime(&a, &b);
        });
}

CUnknown* CAacParser::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* f = new (std::nothrow) CAacParser(outer, phr);
    // A constructor that fails reports through phr and the object is still returned, so the caller
    // must check both.
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}
