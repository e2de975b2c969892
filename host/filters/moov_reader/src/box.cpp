// The box tree and the sample tables of the movie reader.
#include <cstring>
#include <new>

#include "moov_reader/movie.h"

uint16_t ReadBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
// Each byte is widened to uint32_t before its shift, because p[0] << 24 on a promoted int would
// run into the sign bit.
uint32_t ReadBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t ReadBE64(const uint8_t* p) { return (uint64_t(ReadBE32(p)) << 32) | ReadBE32(p + 4); }

// Returns nullptr on failure from either allocator. The size alone decides which one is used, so
// the buffer has to be freed with the same size.
static uint8_t* AllocPayload(uint32_t n) {
    if (n >= kPagePayloadBytes) return static_cast<uint8_t*>(VirtualAlloc(nullptr, n, MEM_COMMIT, PAGE_READWRITE));
    return new (std::nothrow) uint8_t[n];
}

// `n` must be the size given to AllocPayload: a different one could hand heap memory to
// VirtualFree or pages to delete[].
static void FreePayloadBuffer(uint8_t* p, uint32_t n) {
    if (!p) return;
    if (n >= kPagePayloadBytes)
        VirtualFree(p, 0, MEM_RELEASE);
    else
        delete[] p;
}

CBox::CBox(IMovieSource* src, uint32_t type, uint64_t size, uint32_t header, uint64_t offset)
    : m_src(src), m_type(type), m_size(size), m_header(header), m_offset(offset) {}

// Copy a box before its full header is read: m_header is copied but m_full starts false, so a
// later ReadFullHeader would count 4 more bytes. The payload stays with the generic box, so no
// buffer gets two owners.
CBox::CBox(const CBox& g) : m_src(g.m_src), m_type(g.m_type), m_size(g.m_size), m_header(g.m_header), m_offset(g.m_offset) {}

CBox::~CBox() {
    for (CBox* c : m_children) delete c;
    m_children.clear();
    FreePayload();
}

// Table pointers that the derived boxes keep into the payload, such as m_table and m_entries,
// dangle after this call.
void CBox::FreePayload() {
    FreePayloadBuffer(m_payload, m_payloadBytes);
    m_payload = nullptr;
    m_payloadBytes = 0;
}

HRESULT CBox::ReadFullHeader() {
    if (m_full) return S_OK;
    if (m_size < uint64_t(m_header) + 4) return E_FAIL;
    uint8_t vf[4];
    if (FAILED(m_src->Read(LONGLONG(m_offset + m_header), 4, vf))) return E_FAIL;
    m_version = vf[0];
    std::memcpy(m_flags, vf + 1, 3);
    // Moving the header end makes PayloadSize and every payload offset start after version and
    // flags, so this has to run before LoadPayload. A 20-byte box goes from header 8, payload 12
    // to header 12, payload 8.
    m_header += 4;
    m_full = true;
    return S_OK;
}

HRESULT CBox::LoadPayload() {
    if (m_payload) return S_OK;
    uint64_t n = PayloadSize();
    // An empty payload succeeds with Payload() still null, which is why the parsers check
    // PayloadBytes() before they read.
    if (n == 0) return S_OK;
    // Nothing larger than the file (a hostile size) is ever allocated.
    if (n >= 0x80000000ull || LONGLONG(m_offset + m_header + n) > m_src->Length()) return E_FAIL;
    uint8_t* p = AllocPayload(uint32_t(n));
    if (!p) return E_OUTOFMEMORY;
    if (FAILED(m_src->Read(LONGLONG(m_offset + m_header), DWORD(n), p))) {
        FreePayloadBuffer(p, uint32_t(n));
        return E_FAIL;
    }
    // The members are set only after the whole read succeeded, so a failed load leaves the box
    // unloaded and can be tried again.
    m_payload = p;
    m_payloadBytes = uint32_t(n);
    return S_OK;
}

HRESULT CBox::ReadPayload(uint64_t offset, uint32_t length, void* dst) {
    if (offset + length > PayloadSize()) return E_FAIL;
    return m_src->Read(LONGLONG(m_offset + m_header + offset), length, dst);
}

void CBox::BuildChildren() {
    // Set before the walk, so children are built once even if a read fails; those found up to then
    // are kept.
    m_childrenBuilt = true;
    uint64_t end = PayloadSize();
    // Children of these two start 4 bytes in. For "stsd" those bytes are the entry count only once
    // ReadFullHeader has taken version and flags into the header.
    uint64_t at = (m_type == FourCC("meta") || m_type == FourCC("stsd")) ? 4 : 0;
    uint64_t base = m_offset + m_header;
    while (at + 8 <= end) {
        uint8_t h[16];
        if (FAILED(m_src->Read(LONGLONG(base + at), 8, h))) break;
        uint64_t size = ReadBE32(h);
        uint32_t type = ReadBE32(h + 4);
        uint32_t header = 8;
        // Size 1 means the real size follows as 64 bits, making the header 16 bytes; size 0 means
        // the box runs to the end of its parent.
        if (size == 1) {
            if (at + 16 > end || FAILED(m_src->Read(LONGLONG(base + at + 8), 8, h + 8))) break;
            size = ReadBE64(h + 8);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        // The 16-byte extended type follows the normal header and is counted as part of it, so the
        // payload starts behind it.
        if (type == FourCC("uuid")) header += 16;
        // A child must hold its own header and end inside the parent.
        if (int64_t(size) < 0 || size < header || size > end - at) break;
        CBox* c = new (std::nothrow) CBox(m_src, type, size, header, base + at);
        if (!c) break;
        m_children.push_back(c);
        // The size is at least the 8-byte header here, so the walk always moves forward.
        at += size;
    }
}

uint32_t CBox::ChildCount() {
    if (!m_childrenBuilt) BuildChildren();
    return uint32_t(m_children.size());
}

// The first match wins, and the returned box stays owned by this one.
CBox* CBox::FindChild(uint32_t type) {
    if (!m_childrenBuilt) BuildChildren();
    for (CBox* c : m_children)
        if (c->m_type == type) return c;
    return nullptr;
}

CBox* CBox::GetChild(uint32_t index) {
    if (!m_childrenBuilt) BuildChildren();
    return index < m_children.size() ? m_children[index] : nullptr;
}

// ---- sample sizes, chunks and offsets -----------------------------------------------------
HRESULT CSampleSizeBox::Parse() {
    if (FAILED(ReadFullHeader())) return E_FAIL;
    HRESULT hr = LoadPayload();
    if (FAILED(hr)) return hr;
    if (PayloadBytes() < 8) return E_FAIL;
    m_constantSize = ReadBE32(Payload());
    m_count = ReadBE32(Payload() + 4);
    // One size for every sample: no table is needed, m_table stays null and SizeOf answers from
    // the constant.
    if (m_constantSize) {
        m_largest = m_constantSize;
        return S_OK;
    }
    // The sum is done in 64 bits, since a count of 0x40000000 times 4 would wrap to 0 in 32 bits
    // and pass.
    if (uint64_t(PayloadBytes()) < 8 + 4 * uint64_t(m_count)) {
        FreePayload();
        return E_FAIL;
    }
    m_table = Payload() + 8;
    for (uint32_t i = 0; i < m_count; ++i) m_largest = std::max(m_largest, ReadBE32(m_table + 4 * i));
    return S_OK;
}

uint32_t CSampleSizeBox::SizeOf(uint32_t index) const {
    if (index >= m_count) return 0;
    return m_constantSize ? m_constantSize : ReadBE32(m_table + 4 * index);
}

HRESULT CChunkOffsetBox::Parse() {
    if (FAILED(ReadFullHeader())) return E_FAIL;
    HRESULT hr = LoadPayload();
    if (FAILED(hr)) return hr;
    if (PayloadBytes() < 4) return E_FAIL;
    m_count = ReadBE32(Payload());
    if (uint64_t(PayloadBytes()) < 4 + uint64_t(m_is64 ? 8 : 4) * m_count) return E_FAIL;
    m_table = Payload() + 4;
    return S_OK;
}

int64_t CChunkOffsetBox::OffsetOf(uint32_t chunk) const {
    if (chunk < 1 || chunk > m_count) return -1;
    // The top bit is cleared so that a stored offset can't come out negative and be taken for the
    // -1 of a chunk outside the table.
    if (m_is64) return int64_t(ReadBE64(m_table + 8 * uint64_t(chunk - 1)) & 0x7FFFFFFFFFFFFFFFull);
    return int64_t(ReadBE32(m_table + 4 * uint64_t(chunk - 1)));
}

HRESULT CSampleToChunkBox::Parse(uint32_t chunkCount) {
    if (FAILED(ReadFullHeader())) return E_FAIL;
    HRESULT hr = LoadPayload();
    if (FAILED(hr)) return hr;
    if (PayloadBytes() < 4) return E_FAIL;
    m_count = ReadBE32(Payload());
    if (uint64_t(PayloadBytes()) < 4 + 12 * uint64_t(m_count)) return E_FAIL;
    m_entries = Payload() + 4;
    // First chunks rise from 1 and stay inside the offset table.
    for (uint32_t e = 0; e < m_count; ++e) {
        uint32_t first = FirstChunk(e);
        // Strictly rising first chunks also keep the chunk difference in ChunkOf above zero.
        if ((e == 0 && first != 1) || (e > 0 && first <= FirstChunk(e - 1)) || first > chunkCount) return E_FAIL;
    }
    return S_OK;
}

// The sample after the last one asked for is found by a single step; any other is searched from
// the first entry. With entries of first chunk 1 holding 3 samples and first chunk 3 holding 2,
// the first run covers 3 * 2 = 6 samples, so sample 7 is in chunk 3 at place 1.
void CSampleToChunkBox::ChunkOf(uint32_t index, uint32_t* chunk, uint32_t* inChunk) {
    // Chunk 0 is outside every offset table, so OffsetOf answers it with -1.
    if (m_count == 0) {
        *chunk = 0;
        *inChunk = 0;
        return;
    }
    if (m_last >= 0 && int64_t(index) == m_last + 1) {
        ++m_inChunk;
        if (m_inChunk >= int64_t(PerChunk(m_entry))) {
            ++m_chunk;
            m_inChunk = 0;
            // An entry holds until the next entry's first chunk, so the cursor moves on only when
            // that chunk is reached.
            if (m_entry + 1 < m_count && m_chunk == FirstChunk(m_entry + 1)) ++m_entry;
        }
    } else {
        uint64_t before = 0;
        uint32_t e = 0;
        // The last entry has no end of its own; the loop stops at it and it takes all remaining
        // samples.
        for (; e + 1 < m_count; ++e) {
            uint64_t run = uint64_t(PerChunk(e)) * (FirstChunk(e + 1) - FirstChunk(e));
            if (index < before + run) break;
            before += run;
        }
        uint64_t rel = index - before;
        m_entry = e;
        m_chunk = uint32_t(FirstChunk(e) + rel / PerChunk(e));
        m_inChunk = int64_t(rel % PerChunk(e));
    }
    m_last = index;
    *chunk = m_chunk;
    *inChunk = uint32_t(m_inChunk);
}

// ---- windowed tables ---------------------------------------------------------------------
CTableBox::~CTableBox() { delete[] m_window; }

// Only the count is read here; the entries are loaded by Entry when asked for.
HRESULT CTableBox::Parse() {
    if (FAILED(ReadFullHeader())) return E_FAIL;
    uint64_t payload = PayloadSize();
    uint8_t c[4];
    if (payload < 4 || FAILED(ReadPayload(0, 4, c))) return E_FAIL;
    m_count = ReadBE32(c);
    if (payload < 4 + uint64_t(m_count) * m_entrySize) return E_FAIL;
    m_tableBytes = payload - 4;
    return S_OK;
}

// The pointer is into the shared window and holds only until a later call loads other bytes there.
const uint8_t* CTableBox::Entry(uint32_t e) {
    if (e >= m_count) return nullptr;
    // Going backwards drops the loaded mark, so the next access reads from the file again.
    if (e < m_current) {
        m_current = 0;
        m_windowsLoaded = 0;
    }
    m_current = e;
    uint64_t pos = uint64_t(e) * m_entrySize;
    if (m_tableBytes <= kWindow) {
        if (m_windowsLoaded == 0) {
            if (!m_window) m_window = new (std::nothrow) uint8_t[kWindow];
            if (!m_window || FAILED(ReadPayload(m_tableOffset, uint32_t(m_tableBytes), m_window))) return nullptr;
            m_windowsLoaded = 1;
            ++m_reads;
        }
        return m_window + pos;
    }
    // Entry sizes of 4 and 8 divide 4096, so no entry straddles two windows. Entry 600 of 8 bytes
    // is at 4800: window 1, byte 704.
    uint32_t want = uint32_t(pos / kWindow);
    if (m_windowsLoaded == 0 || m_windowFirst != want) {
        if (!m_window) m_window = new (std::nothrow) uint8_t[kWindow];
        uint64_t from = uint64_t(want) * kWindow;
        uint32_t n = uint32_t(std::min<uint64_t>(kWindow, m_tableBytes - from));
        if (!m_window || FAILED(ReadPayload(m_tableOffset + from, n, m_window))) {
            // The failed read may have spoiled the buffer, so the window no longer counts as
            // loaded.
            m_windowsLoaded = 0;
            return nullptr;
        }
        m_windowFirst = want;
        m_windowsLoaded = want + 1;
        ++m_reads;
    }
    return m_window + pos % kWindow;
}

// The walk resumes at the entry reached last and restarts only for an earlier sample. Past the
// table, or on a failed read, the offset is 0.
uint32_t CCompositionOffsetBox::OffsetOf(uint32_t index) {
    if (index < m_firstSample) {
        m_entryIndex = 0;
        m_firstSample = 0;
    }
    while (const uint8_t* p = Entry(m_entryIndex)) {
        uint32_t count = ReadBE32(p);
        if (uint64_t(index) < uint64_t(m_firstSample) + count) return ReadBE32(p + 4);
        m_firstSample += count;
        ++m_entryIndex;
    }
    return 0;
}

// With runs of 10 samples at 3000 and 5 at 1500, sample 12 is 2 into the second run: 30000 + 2 *
// 1500 = 33000, delta 1500. SampleAt moves the same cursor, so both rewind when it is already too
// far on.
bool CTimeToSampleBox::TimeOf(uint32_t index, uint32_t* time, uint32_t* delta) {
    if (index < m_firstSample) Rewind();
    while (const uint8_t* p = Entry(m_entryIndex)) {
        uint32_t count = ReadBE32(p), d = ReadBE32(p + 4);
        if (uint64_t(index) < uint64_t(m_firstSample) + count) {
            *time = m_startTime + (index - m_firstSample) * d;
            *delta = d;
            return true;
        }
        m_firstSample += count;
        m_startTime += count * d;
        ++m_entryIndex;
    }
    return false;
}

// The reverse of TimeOf: in that example tick 33500 gives 10 + (33500 - 30000) / 1500 = 12.
uint32_t CTimeToSampleBox::SampleAt(uint32_t ticks) {
    if (ticks < m_startTime) Rewind();
    while (const uint8_t* p = Entry(m_entryIndex)) {
        uint32_t count = ReadBE32(p), d = ReadBE32(p + 4);
        uint64_t end = uint64_t(m_startTime) + uint64_t(count) * d;
        // With composition offsets, the run's end moves out by the offset of the first sample
        // after it.
        if (m_ctts) end += m_ctts->OffsetOf(m_firstSample + count);
        if (ticks < end) {
            // A run of delta 0 takes no time: its first sample stands.
            if (d == 0) return m_firstSample;
            return m_firstSample + (ticks - m_startTime) / d;
        }
        m_firstSample += count;
        m_startTime += count * d;
        ++m_entryIndex;
    }
    return 0;
}

// A result of 0 can also mean that sample 0 is a sync sample; m_found tells the two apart.
uint32_t CSyncSampleBox::SyncNotAfter(uint32_t index) {
    if (m_found && m_lastSync > index) {
        m_entryIndex = 0;
        m_found = false;
        m_lastSync = 0;
    }
    while (const uint8_t* p = Entry(m_entryIndex)) {
        // The table counts samples from 1, the reader from 0. With 1, 31 and 61 stored, index 45
        // gives 30.
        uint32_t s = ReadBE32(p) - 1;
        // The cursor stays on this entry, so a later index resumes here; this relies on the
        // numbers rising.
        if (s > index) break;
        m_lastSync = s;
        m_found = true;
        ++m_entryIndex;
    }
    return m_found ? m_lastSync : 0;
}
