// The AMR source filter.
#include "speech_frame_parser/amr_source.h"

#include <new>
#include <vector>

#include "filters/source_media_types.h"

namespace {

// Buffers for ten of the largest frames (120 bytes in the fixed-size format).
constexpr LONG kSampleBytes = 2048;

const ParserTraits kTraits = {
    &CLSID_AmrSourceFilter, u"DSHOW-SPEECH_FRAME_PARSER_FILTER", kSampleBytes, kSampleBytes, 7,
    false, true, false, false, false, false, false, true, false, false, false, E_FAIL};

const AMOVIESETUP_MEDIATYPE kIn[] = {{&MEDIATYPE_Stream, &AmrNbSubtype}, {&MEDIATYPE_Stream, &AmrWbSubtype}};
const AMOVIESETUP_MEDIATYPE kOut[] = {{&MEDIATYPE_Audio, &AmrNbSubtype}, {&MEDIATYPE_Audio, &AmrWbSubtype}};
// The 2 before kIn and kOut is the number of entries in that table and has to change with it.
const AMOVIESETUP_PIN kPins[] = {{u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 2, kIn},
                                 {u"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 2, kOut}};

// Bytes read from the file at a time. DeliverSerial() needs a whole block to fit in one chunk,
// because it takes any result but a frame as the end.
constexpr uint32_t kChunk = 1024;

// A 4-byte REG_DWORD value: TRUE with its low 16 bits.
BOOL query_word(HKEY k, LPCWSTR name, DWORD* out) {
    DWORD type = 0, v = 0, size = sizeof v;
    if (RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS) return FALSE;
    // A value of another type or size counts as absent, and *out keeps what it had.
    if (type != REG_DWORD || size != 4) return FALSE;
    *out = v & 0xFFFF;
    return TRUE;
}

}  // namespace

const AMOVIESETUP_FILTER g_AmrSourceSetup = {&CLSID_AmrSourceFilter, u"DSHOW-SPEECH_FRAME_PARSER_FILTER", 0x600000,
                                             2, kPins};

const ParserTraits& AmrFormat::Traits() const { return kTraits; }

bool AmrFormat::AcceptsInput(const GUID& s) const {
    return IsEqualGUID(s, AmrNbSubtype) || IsEqualGUID(s, AmrWbSubtype) || IsEqualGUID(s, AmrRawSubtype) ||
           IsEqualGUID(s, AmrSerialSubtype);
}

HRESULT AmrFormat::OutputType(CMediaType* mt) {
    static const GUID* const kSub[4] = {&AmrNbSubtype, &AmrWbSubtype, &AmrRawSubtype, &AmrSerialSubtype};
    static const GUID* const kFmt[4] = {&AmrNbFormatType, &AmrWbFormatType, &AmrRawFormatType, &AmrSerialFormatType};
    // The registry can set a kind beyond the four table entries. The type is then left untouched,
    // and the tables are not indexed.
    if (m_kind > kAmrSerial) return S_OK;
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(kSub[m_kind]);
    mt->SetFormatType(kFmt[m_kind]);
    // The format block is two bytes: the frame format for narrow- and wide-band, 0 for the
    // unframed and serial kinds.
    const uint16_t block = m_kind <= kAmrWide ? m_format : 0;
    mt->SetFormat(reinterpret_cast<const BYTE*>(&block), sizeof block);
    return S_OK;
}

void AmrFormat::OnReaderFound() {
    HKEY k;
    DWORD major = 0, sub = 0;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, AMR_SELECTION_KEY, 0, KEY_READ, &k) == ERROR_SUCCESS) {
        const BOOL ok = query_word(k, u"MajorType", &major) && query_word(k, u"SubType", &sub);
        RegCloseKey(k);
        // Both values must be readable; with only one of them, the kind and format stay as they
        // were.
        if (!ok) return;
    }
    // No key: both count as 0. "SubType" 3 leaves the kind and format as they are.
    if (sub == 3) return;
    // The kind is not range-checked here: Index() fails on one above kAmrSerial unless the file's
    // own header replaces it.
    m_kind = uint8_t(major);
    m_format = uint8_t(sub);
}

// Settles the kind and format, then runs the framer over the whole file to record each frame's
// length, which Deliver() and seeking rely on. S_OK with zero frames means there is nothing to
// play.
HRESULT AmrFormat::Index(CInputPin* pin, uint32_t* frames, uint64_t* duration_ms) {
    const uint64_t length = uint64_t(pin->FileLength());
    std::vector<BYTE> chunk(kChunk, 0xFF), frame(kAmrMaxBlock);
    m_framer.ResetSplit();
    m_framer.ResetCount();
    BYTE head[9] = {};
    // Nine bytes hold the longer of the two storage magics, "#!AMR-WB\n"; a shorter file is read
    // only as far as it goes.
    const LONG head_length = LONG(std::min<uint64_t>(9, length));
    if (FAILED(pin->ReadAt(0, head_length, head))) return E_FAIL;
    uint8_t kind = m_kind;
    // A storage header in the file overrides the registry's choice.
    if (CAMRFramer::HeaderCheck(head, uint32_t(head_length), &kind) == 0) {
        m_kind = kind;
        m_format = kAmrFormatStorage;
    } else if (m_format != 0 && m_format != 1 && m_format != 2 && m_format != 4) {
        // No magic and no headerless format selected: nothing to play.
        m_durationMs = *duration_ms = 0;
        *frames = 0;
        return S_OK;
    }
    if (m_kind > kAmrSerial) return E_FAIL;
    // These kinds get no frame index and no duration. The unframed kind counts as one frame, the
    // serial kind as its file length, capped at 32 bits.
    if (m_kind == kAmrUnframed || m_kind == kAmrSerial) {
        *frames = m_kind == kAmrUnframed ? 1 : uint32_t(std::min<uint64_t>(length, 0xFFFFFFFFu));
        m_durationMs = *duration_ms = 0;
        m_framer.ResetSplit();
        return S_OK;
    }
    if (m_framer.AllocateOffsetBuffer(length, __FILE__, __LINE__) != 0) return E_FAIL;
    uint32_t chunk_length = uint32_t(std::min<uint64_t>(kChunk, length));
    if (pin->ReadAt(0, LONG(chunk_length), chunk.data()) != S_OK) return E_FAIL;
    m_framer.ResetSplit(chunk_length);
    m_headerLength = CAMRFramer::HeaderLength(m_kind, m_format);
    uint64_t read = chunk_length, total = 0;
    for (;;) {
        uint32_t n = 0;
        const int r = m_framer.NextFrame(chunk.data(), frame.data(), uint32_t(frame.size()), m_kind, m_format, &n,
                                         chunk_length);
        if (r == framer::kFrame) {
            m_framer.AppendFrame(n, m_headerLength);
            total += n;
            continue;
        }
        if (r == framer::kNeedData) {
            const uint64_t left = length - read;
            if (left == 0) break;
            chunk_length = uint32_t(std::min<uint64_t>(kChunk, left));
            // The framer is not reset between chunks, since a frame may begin in one and end in
            // the next.
            if (pin->ReadAt(LONGLONG(read), LONG(chunk_length), chunk.data()) != S_OK) return E_FAIL;
            read += chunk_length;
            continue;
        }
        // An invalid frame ends the pass well only where the frames fill the data read.
        if (total + m_headerLength == read) break;
        return E_FAIL;
    }
    m_framer.ResetSplit();
    *frames = m_framer.IndexedFrames();
    m_durationMs = *duration_ms = m_framer.DurationMs(m_kind);
    return S_OK;
}

void AmrFormat::Deliver(CInputPin* pin) {
    if (m_kind == kAmrUnframed) {
        pin->DeliverByteStream(false);
        return;
    }
    if (m_kind == kAmrSerial) {
        DeliverSerial(pin);
        return;
    }
    const uint32_t first = m_framer.CurrentFrame();
    const uint32_t header = m_headerLength;
    REFERENCE_TIME next = pin->StartPosition();
    CParser* parser = pin->Parser();
    pin->DeliverIndexed(
        first, 10, false,
        // The storage header in front of the first frame.
        [header](uint32_t i) { return i == 0 ? header : 0u; },
        [this, header](uint32_t i) {
            // The index counts the header in the first frame's length, so a 38-byte entry with a
            // 6-byte header delivers 32 bytes.
            const uint32_t l = m_framer.FrameLength(i);
            return i == 0 ? l - header : l;
        },
        [&next, parser, this](IMediaSample* s, uint32_t n, bool) {
            // A frame lasts 20 ms, or 200000 units of 100 ns, so a full sample of ten spans
            // 2000000. The next sample starts where this one ends.
            REFERENCE_TIME a = next, b = a + REFERENCE_TIME(n) * 200000;
            REFERENCE_TIME limit;
            {
                // The stop position is shared with seeking, so it is read under the seek lock.
                CAutoLock l(&parser->m_csSeek);
                limit = std::min<REFERENCE_TIME>(parser->m_rtStop, REFERENCE_TIME(m_durationMs) * 10000);
            }
            // With a stop at 3000000, a sample from 2000000 to 4000000 ends at 3000000. One that
            // starts at or past the limit keeps its length, so its end never falls before its
            // start.
            if (b > limit && limit > a) b = limit;
            s->SetTime(&a, &b);
            next = b;
        });
}

// The serial kind: blocks of six frames, ten blocks a sample (the last short).
void AmrFormat::DeliverSerial(CInputPin* pin) {
    uint64_t position = pin->ReadPosition();
    const uint64_t length = uint64_t(pin->FileLength());
    std::vector<BYTE> chunk(kChunk);
    bool first = true, end = false;
    while (!end && position < length) {
        // Leaves without FinishDelivery(), because a pending command interrupts the stream rather
        // than ending it.
        if (pin->CommandPending()) return;
        IMediaSample* s = nullptr;
        if (FAILED(pin->GetEmptySample(&s)) || !s) return;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        LONG used = 0;
        for (int k = 0; k < 10 && position < length; ++k) {
            // Each block read from its own start: a block never straddles two chunks.
            const uint32_t chunk_length = uint32_t(std::min<uint64_t>(kChunk, length - position));
            if (FAILED(pin->ReadAt(LONGLONG(position), LONG(chunk_length), chunk.data()))) {
                end = true;
                break;
            }
            m_framer.ResetSplit(chunk_length);
            uint32_t n = 0;
            if (m_framer.NextFrame(chunk.data(), p + used, uint32_t(s->GetSize() - used), kAmrSerial, m_format, &n,
                                   chunk_length) != framer::kFrame) {
                // Blocks already gathered are still delivered below before the outer loop stops.
                end = true;
                break;
            }
            // The file position moves by what the framer consumed, the sample by the n bytes it
            // wrote; the next read starts right behind this block.
            position += m_framer.Position();
            used += LONG(n);
        }
        if (used == 0) {
            s->Release();
            break;
        }
        s->SetActualDataLength(used);
        // This kind has no duration and does not answer seeking, so each sample carries the same
        // fixed times.
        REFERENCE_TIME a = 0, b = 0xFFFF;
        s->SetTime(&a, &b);
        if (first) s->SetDiscontinuity(TRUE);
        first = false;
        const HRESULT hr = pin->DeliverFrame(s);
        // Released before the result is checked, so the sample is given back on both paths.
        s->Release();
        if (hr != S_OK) return;
    }
    pin->FinishDelivery();
}

CUnknown* CAmrParser::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* f = new (std::nothrow) CAmrParser(outer, phr);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}
