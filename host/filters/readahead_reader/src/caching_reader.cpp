// The caching file reader.
#include "readahead_reader/caching_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "filters/component_settings.h"

namespace {

// A chunk is one cache line. With both defaults the cache has 0x100000 / 0x8000 = 32 lines of
// 32768 bytes.
constexpr DWORD kDefaultChunk = 0x8000;
constexpr DWORD kDefaultCache = 0x100000;
constexpr DWORD kDefaultBuffers = 4;

const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_None},
                                              {&MEDIATYPE_Stream, &GUID_NULL}};
// The 2 is the number of entries in kOutputTypes and has to change with that array.
const AMOVIESETUP_PIN kPins[] = {{u"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, u"Input", 2, kOutputTypes}};

// v starts out as the fallback, so a setting that is not written to v yields the fallback. Callers
// must still check for values they cannot use, such as a chunk size of 0.
DWORD setting(LPCWSTR name, DWORD fallback) {
    DWORD v = fallback;
    ReadComponentSetting(MM_COMPONENT_CACHEDFILE_SRC, name, &v);
    return v;
}

}  // namespace

const AMOVIESETUP_FILTER g_CachingReaderSetup = {&CLSID_CachingFileReader, u"Velkor Caching File Reader", 0x600000,
                                                 1, kPins};

// ---- the request queue ---------------------------------------------------------------------
CRequestQueue::CRequestQueue(LONG capacity) : m_capacity(capacity), m_ring(new Pair[size_t(capacity)]) {
    m_free = CreateSemaphore(nullptr, capacity, capacity, nullptr);
    m_filled = CreateSemaphore(nullptr, 0, capacity, nullptr);
    m_full = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

CRequestQueue::~CRequestQueue() {
    CloseHandle(m_free);
    CloseHandle(m_filled);
    CloseHandle(m_full);
    delete[] m_ring;
}

// TRUE means that one count of `sem` was taken, so the caller now owns a slot and must finish the
// put or get. A timeout and a signalled `extra` both give FALSE and take nothing.
BOOL CRequestQueue::Wait(HANDLE sem, HANDLE extra, DWORD ms) {
    if (!extra) return WaitForSingleObject(sem, ms) == WAIT_OBJECT_0;
    // The semaphore first: a slot that is there is taken even when `extra` is set.
    const HANDLE hs[2] = {sem, extra};
    return WaitForMultipleObjects(2, hs, FALSE, ms) == WAIT_OBJECT_0;
}

BOOL CRequestQueue::Put(const Pair& p, DWORD ms, HANDLE extra) {
    if (!Wait(m_free, extra, ms)) return FALSE;
    {
        CAutoLock l(&m_cs);
        // The counters only grow, and the remainder picks the slot: with a capacity of 10, put
        // number 12 (counted from 0) lands in slot 2.
        m_ring[m_put % DWORD(m_capacity)] = p;
        ++m_put;
        if (++m_count == m_capacity) SetEvent(m_full);
    }
    // Released only after the pair is in the ring, because a getter may run as soon as the count
    // rises.
    ReleaseSemaphore(m_filled, 1, nullptr);
    return TRUE;
}

BOOL CRequestQueue::Get(Pair* p, DWORD ms, HANDLE extra) {
    if (!Wait(m_filled, extra, ms)) return FALSE;
    {
        CAutoLock l(&m_cs);
        *p = m_ring[m_get % DWORD(m_capacity)];
        ++m_get;
        --m_count;
        ResetEvent(m_full);
    }
    // The slot is offered to putters only after the pair has been copied out; released earlier, it
    // could be overwritten while it is being read.
    ReleaseSemaphore(m_free, 1, nullptr);
    return TRUE;
}

LONG CRequestQueue::Count() {
    CAutoLock l(&m_cs);
    return m_count;
}

// ---- the file --------------------------------------------------------------------------------
CBasicFileReader::CBasicFileReader(LPCWSTR name) {
    // Sharing is for reading only, so the file cannot be opened for writing while this handle
    // exists. That is what lets Size() keep the length it once read.
    m_file = CreateFile(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0x20000080, nullptr);
    if (m_file != INVALID_HANDLE_VALUE) Size();
}

CBasicFileReader::~CBasicFileReader() {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
}

// The size is asked for once and then kept. A stored 0 counts as not yet known, so an empty file
// is asked about on each call.
uint64_t CBasicFileReader::Size() {
    if (m_size == 0 && m_file != INVALID_HANDLE_VALUE) {
        DWORD high = 0;
        const DWORD low = GetFileSize(m_file, &high);
        // 0xFFFFFFFF is also a legal low half of a large size, so only the last error tells such a
        // size from a failure.
        if (low != INVALID_FILE_SIZE || GetLastError() == NO_ERROR) m_size = uint64_t(high) << 32 | low;
    }
    return m_size;
}

int CBasicFileReader::Read(uint64_t offset, DWORD length, DWORD* got, BYTE* buffer) {
    *got = 0;
    // Refusing offsets at the end makes the cache's fill fail there, so no line is created for a
    // chunk that lies wholly beyond the file.
    if (m_file == INVALID_HANDLE_VALUE || offset >= Size()) return 1;
    LONG high = 0;
    const DWORD low = SetFilePointer(m_file, 0, &high, FILE_CURRENT);
    // The seek is skipped when the file pointer already stands at the offset, as it does when
    // chunks are read one after the other.
    if ((uint64_t(uint32_t(high)) << 32 | low) != offset) {
        high = LONG(offset >> 32);
        // With a pointer for the high half, the low half is taken as 32 plain bits. Offset
        // 0x180000000 goes in as high 1 and low 0x80000000, and the negative LONG does no harm.
        SetFilePointer(m_file, LONG(uint32_t(offset)), &high, FILE_BEGIN);
    }
    DWORD n = 0;
    if (!ReadFile(m_file, buffer, length, &n, nullptr)) {
        NKDbgPrintfW(u"%S ERROR! Could not read from file, Last Error=%u\n", "CBasicFileReader::Read", GetLastError());
        return 1;
    }
    *got = n;
    return 0;
}

// ---- the cache ---------------------------------------------------------------------------------
CChunkCache::CChunkCache(DWORD chunk, DWORD cache, Fill fill, void* ctx)
    : m_lines(chunk ? cache / chunk : 0), m_chunk(chunk), m_fill(fill), m_ctx(ctx) {
    // The division rounds down: a cache of 100000 bytes with chunks of 32768 gets 3 lines. The
    // trailing () zeroes them, and a null buffer is what marks a line as free; the buffers
    // themselves are allocated on first use.
    if (m_lines) m_line = new (std::nothrow) ChunkCacheLine[m_lines]();
    // Keeps m_lines at 0 whenever there is no array, so the loops over the lines need no check of
    // their own.
    if (!m_line) m_lines = 0;
}

CChunkCache::~CChunkCache() {
    for (DWORD i = 0; i < m_lines; ++i) delete[] m_line[i].buffer;
    delete[] m_line;
}

// A free line, else the unpinned line filled longest ago (the first of
// equals in array order): a fetch never fails while a line can be reused.
ChunkCacheLine* CChunkCache::Victim() {
    ChunkCacheLine* best = nullptr;
    for (DWORD i = 0; i < m_lines; ++i) {
        ChunkCacheLine& l = m_line[i];
        if (!l.buffer) return &l;
        if (l.pinned) continue;
        // The signed difference keeps the order right when the tick count wraps: 0x10 minus
        // 0xFFFFFFF0 is 0x20, so the line stamped 0x10 counts as the newer one. Hits do not touch
        // fillTime, so age means time since the fill, not since the last use.
        if (!best || int32_t(l.fillTime - best->fillTime) < 0) best = &l;
    }
    return best;
}

// Pins the line that holds the offset and does nothing when none does. There is no unpin; a pinned
// line stays out of Victim's choice.
void CChunkCache::Pin(uint64_t offset) {
    for (DWORD i = 0; i < m_lines; ++i)
        if (m_line[i].buffer && m_line[i].start <= offset && offset < m_line[i].end) {
            m_line[i].pinned = 1;
            return;
        }
}

// Each pass either copies from a line that holds the current chunk or fills a line and goes round
// again to find it. With 32768-byte chunks, 30000 bytes at 40000 come as 25536 bytes from the
// chunk at 32768, then 4464 from the chunk at 65536.
BOOL CChunkCache::Fetch(uint64_t offset, DWORD length, DWORD* total, BYTE* dst) {
    *total = 0;
    if (!m_line) return FALSE;
    if (length == 0) return TRUE;
    DWORD remaining = length;
    bool short_chunk = false;
    while (remaining > 0) {
        // Lines are looked up by the chunk's start, not by the offset, so a short last line is
        // still found for an offset past its end and is not read again.
        const uint64_t aligned = offset / m_chunk * m_chunk;
        ChunkCacheLine* hit = nullptr;
        for (DWORD i = 0; i < m_lines && !hit; ++i)
            if (m_line[i].buffer && m_line[i].start <= aligned && aligned < m_line[i].end) hit = &m_line[i];
        if (hit) {
            if (offset >= hit->end) break;   // beyond what the last line holds: the end of the file
            const uint64_t available = hit->end - offset;
            const DWORD n = DWORD(std::min<uint64_t>(remaining, available));
            if (dst) {
                memcpy(dst, hit->buffer + (offset - hit->start), n);
                dst += n;
            }
            offset += n;
            remaining -= n;
            *total += n;
            // A chunk that came back short is the last one, so nothing can follow it.
            if (short_chunk) break;
            continue;
        }
        ChunkCacheLine* l = Victim();
        if (l && !l->buffer) l->buffer = new (std::nothrow) BYTE[m_chunk];
        if (!l || !l->buffer) {
            NKDbgPrintfW(u"%S Can't get another cache line for some reason!\n", "CChunkCache::Fetch");
            break;
        }
        // A reused line keeps its buffer but loses its old range here, before the fill overwrites
        // the bytes.
        l->fillTime = GetTickCount();
        l->pinned = 0;
        l->start = aligned;
        l->end = aligned + m_chunk;
        l->held = m_chunk;
        DWORD got = 0;
        ++m_fills;
        if (!m_fill(m_ctx, aligned, m_chunk, &got, l->buffer)) {
            // The old contents may be gone and the range set above is not backed by data, so the
            // line is made free again. Left as it was, it would be taken for a hit later.
            delete[] l->buffer;
            memset(l, 0, sizeof *l);
            break;
        }
        // The range is cut to what was read. In a file of 40000 bytes the chunk at 32768 gets 7232
        // bytes and ends at 40000, so no stale bytes behind them are served.
        if (got < m_chunk) {
            short_chunk = true;
            l->held = got;
            l->end = aligned + got;
        }
    }
    // A read that runs into the end of the file still succeeds with fewer bytes, so callers must
    // look at *total.
    return remaining == 0 || *total > 0;
}

// The reader is borrowed, not owned: it has to outlive this object, and the destructor frees only
// the cache.
CCachedReader::CCachedReader(CBasicFileReader* reader, DWORD chunk, DWORD cache) : m_reader(reader) {
    m_cache = new (std::nothrow) CChunkCache(chunk, cache, &CCachedReader::ReadChunk, this);
    if (!m_cache) return;
    DWORD got = 0;
    // The null destination loads the chunk without copying it. For an empty file the fill fails,
    // no line is kept, and Pin then finds nothing to pin.
    m_cache->Fetch(0, chunk, &got, nullptr);
    m_cache->Pin(0);
}

CCachedReader::~CCachedReader() { delete m_cache; }

// Adapts the reader's 0 for success to the true that the cache expects from its fill callback.
bool CCachedReader::ReadChunk(void* ctx, uint64_t offset, DWORD length, DWORD* got, BYTE* buffer) {
    auto* self = static_cast<CCachedReader*>(ctx);
    return self->m_reader && self->m_reader->Read(offset, length, got, buffer) == 0;
}

HRESULT CCachedReader::Read(uint64_t offset, DWORD length, DWORD* got, BYTE* buffer) {
    *got = 0;
    if (!m_cache || !m_reader) return E_FAIL;
    // The 0 and 1 have the values of S_OK and S_FALSE, so SyncRead can hand this result on as an
    // HRESULT.
    return m_cache->Fetch(offset, length, got, buffer) ? 0 : 1;
}

uint64_t CCachedReader::Length() { return m_reader ? m_reader->Size() : 0; }

// ---- the pin ----------------------------------------------------------------------------------
CCachingReaderPin::CCachingReaderPin(CCachingFileReader* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(u"Caching reader output", filter, lock, phr, u"Output"),
      m_major(MEDIATYPE_Stream),
      m_subtype(MEDIASUBTYPE_None),
      m_pReaderFilter(filter) {}

HRESULT CCachingReaderPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IAsyncReader)) return GetInterface(static_cast<IAsyncReader*>(this), out);
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, out);
}

// Besides the two plain stream types, it accepts the pair that Load found for the file's
// extension.
HRESULT CCachingReaderPin::CheckMediaType(const CMediaType* mt) {
    if (!mt) return E_POINTER;
    if (IsEqualGUID(mt->majortype, MEDIATYPE_Stream) &&
        (IsEqualGUID(mt->subtype, GUID_NULL) || IsEqualGUID(mt->subtype, MEDIASUBTYPE_None)))
        return S_OK;
    if (IsEqualGUID(mt->majortype, m_major) && IsEqualGUID(mt->subtype, m_subtype)) return S_OK;
    return S_FALSE;
}

HRESULT CCachingReaderPin::GetMediaType(int position, CMediaType* mt) {
    if (!mt) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    if (position >= 2) return VFW_S_NO_MORE_ITEMS;
    mt->InitMediaType();
    // Once a subtype is registered for the extension, both positions offer that same type.
    // Otherwise position 0 offers MEDIASUBTYPE_None and position 1 GUID_NULL.
    if (!IsEqualGUID(m_subtype, MEDIASUBTYPE_None)) {
        mt->SetType(&m_major);
        mt->SetSubtype(&m_subtype);
    } else {
        mt->SetType(&MEDIATYPE_Stream);
        mt->SetSubtype(position == 0 ? &MEDIASUBTYPE_None : &GUID_NULL);
    }
    return S_OK;
}

HRESULT CCachingReaderPin::SetMediaType(const CMediaType* mt) { return CBasePin::SetMediaType(mt); }

STDMETHODIMP CCachingReaderPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                                 IMemAllocator** actual) {
    if (!preferred || !props || !actual) return S_OK;
    // The same setting and the same fallback as in Load, so that one output buffer is as large as
    // one cache line.
    DWORD chunk = setting(u"ChunkSize", kDefaultChunk);
    if (chunk == 0) chunk = kDefaultChunk;
    props->cBuffers = LONG(setting(u"NumOutputBuffers", kDefaultBuffers));
    props->cbBuffer = LONG(chunk);
    props->cbAlign = 0;
    props->cbPrefix = 0;
    *actual = preferred;
    return S_OK;
}

STDMETHODIMP CCachingReaderPin::Request(IMediaSample* sample, DWORD_PTR user) {
    if (m_flushing) return S_FALSE;
    // A request that does not fit the queue is refused: the caller keeps it.
    return m_pending.Put({sample, user}, 0) ? S_OK : E_FAIL;
}

// Carries out all the queued requests in the caller's thread first, then hands out the oldest
// completed one. The timeout limits only the wait for a completed request, not the time spent
// reading.
STDMETHODIMP CCachingReaderPin::WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) {
    if (m_flushing) return VFW_E_WRONG_STATE;
    HRESULT last = S_OK;
    CRequestQueue::Pair p{};
    while (m_pending.Get(&p, 0)) {
        last = SyncReadAligned(p.sample);
        // S_FALSE marks a short read, which is still a completed request.
        if (last == S_OK || last == S_FALSE) m_completed.Put(p, 0);
        else if (sample) {
            // A request that cannot be carried out goes back to its owner.
            *sample = p.sample;
            if (user) *user = p.user;
            return last;
        }
    }
    if (!m_completed.Get(&p, timeout, m_flushEvent)) {
        // Get fails in the same way for a flush and for a timeout; the manual-reset event is still
        // set after a flush began, and that tells them apart.
        if (m_flushEvent.Check()) return E_FAIL;
        return VFW_E_TIMEOUT;
    }
    if (sample) *sample = p.sample;
    if (user) *user = p.user;
    return last;
}

STDMETHODIMP CCachingReaderPin::SyncReadAligned(IMediaSample* sample) {
    if (!sample) return E_FAIL;
    BYTE* buf = nullptr;
    if (FAILED(sample->GetPointer(&buf)) || !buf) return E_FAIL;
    CCachedReader* r = m_pReaderFilter->Cached();
    const uint64_t size = r ? r->Length() : 0;
    // The test keeps the unsigned subtraction from wrapping when the position is at or past the
    // end.
    const uint64_t left = size > m_position ? size - m_position : 0;
    const DWORD want = DWORD(sample->GetSize());
    // Near the end the request is cut to what is left: with a size of 100000, a position of 98304
    // and a 32768-byte sample, 1696 bytes are read and the result is S_FALSE.
    const DWORD length = DWORD(std::min<uint64_t>(want, left));
    DWORD got = 0;
    const HRESULT hr = r ? r->Read(m_position, length, &got, buf) : E_FAIL;
    if (hr != E_FAIL) m_position += got;
    return got < length || length < want ? S_FALSE : S_OK;
}

STDMETHODIMP CCachingReaderPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    if (!buffer || length < 0 || position < 0) return E_INVALIDARG;
    CCachedReader* r = m_pReaderFilter->Cached();
    if (!r) return E_FAIL;
    DWORD got = 0;
    const HRESULT hr = r->Read(uint64_t(position), DWORD(length), &got, buffer);
    // A successful read also moves the position from which SyncReadAligned goes on.
    if (hr == 0) m_position = uint64_t(position) + got;
    if (got < DWORD(length)) return S_FALSE;
    return hr;
}

// The whole file is on hand, so both figures are the same. Before a file is loaded they are 0.
STDMETHODIMP CCachingReaderPin::Length(LONGLONG* total, LONGLONG* available) {
    CBasicFileReader* b = m_pReaderFilter->Basic();
    const LONGLONG n = b ? LONGLONG(b->Size()) : 0;
    if (total) *total = n;
    if (available) *available = n;
    return S_OK;
}

STDMETHODIMP CCachingReaderPin::BeginFlush() {
    // The flag goes up before the event, so a thread that the event wakes finds WaitForNext and
    // Request already closed when it calls again.
    InterlockedExchange(&m_flushing, 1);
    m_flushEvent.Set();
    return S_OK;
}

STDMETHODIMP CCachingReaderPin::EndFlush() {
    // The reverse order of BeginFlush: the event is cleared before the flag lets callers in, or a
    // new wait would end at once on the old flush.
    m_flushEvent.Reset();
    InterlockedExchange(&m_flushing, 0);
    return S_OK;
}

// ---- the filter ---------------------------------------------------------------------------------
CCachingFileReader::CCachingFileReader(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(u"Velkor Caching File Reader", outer, &m_csFilter, CLSID_CachingFileReader, phr) {
    HRESULT hr = S_OK;
    m_pPin = new (std::nothrow) CCachingReaderPin(this, &m_csFilter, &hr);
    if (!m_pPin && phr) *phr = E_OUTOFMEMORY;
}

CCachingFileReader::~CCachingFileReader() {
    // Users go before what they use: the pin reaches the cached reader through this filter, and
    // the cached reader holds a pointer to the basic one.
    delete m_pPin;
    delete m_pCached;
    delete m_pBasic;
}

CUnknown* CCachingFileReader::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* f = new (std::nothrow) CCachingFileReader(outer, phr);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}

HRESULT CCachingFileReader::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IFileSourceFilter)) return GetInterface(static_cast<IFileSourceFilter*>(this), out);
    if (IsEqualIID(iid, IID_IAMFilterMiscFlags)) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), out);
    return CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

CBasePin* CCachingFileReader::GetPin(int n) { return n == 0 ? m_pPin : nullptr; }

STDMETHODIMP CCachingFileReader::Load(LPCOLESTR file, const AM_MEDIA_TYPE* mt) {
    if (!file) return E_POINTER;
    CAutoLock l(&m_csFilter);
    // A filter takes one file in its life; m_pBasic serves as the mark that a file was given.
    if (m_pBasic) return E_FAIL;
    if (mt) m_mt = *mt;
    size_t n = 0;
    while (file[n] && n < 260) ++n;
    memcpy(m_name, file, n * sizeof(WCHAR));
    // The loop stops at 260 characters, which leaves the last of the 261 elements for the
    // terminator.
    m_name[n] = 0;
    m_pBasic = new (std::nothrow) CBasicFileReader(m_name);
    if (!m_pBasic) return E_OUTOFMEMORY;
    if (!m_pBasic->IsOpen()) return VFW_E_NOT_FOUND;
    DWORD chunk = setting(u"ChunkSize", kDefaultChunk);
    if (chunk == 0) chunk = kDefaultChunk;   // a chunk of 0 bytes would divide by zero
    const DWORD cache = setting(u"CacheSize", kDefaultCache);
    // The result is not needed: when nothing is registered, the pin keeps the stream type set in
    // its constructor.
    GetGUIDFromFileExtension(m_name, &m_pPin->m_major, &m_pPin->m_subtype);
    m_pCached = new (std::nothrow) CCachedReader(m_pBasic, chunk, cache);
    if (m_pCached && !m_pCached->Cache()) {
        delete m_pCached;
        m_pCached = nullptr;
    }
    return m_pCached ? S_OK : E_FAIL;
}

STDMETHODIMP CCachingFileReader::GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) {
    // The caller gets its own copy of the name; before Load it is an empty string.
    if (!file) return E_POINTER;
    *file = DShowTaskStrDup(m_name);
    if (mt) CopyMediaType(mt, &m_mt);
    return S_OK;
}

BOOL GetGUIDFromFileExtension(LPCWSTR name, GUID* major, GUID* subtype) {
    const WCHAR* dot = wcsrchr(name, u'.');
    if (!dot) return FALSE;
    // The dot stays part of the key name, so "a.mp3" looks under "Media Type\Extensions\.mp3".
    std::u16string ext(dot, std::min<size_t>(260, std::char_traits<char16_t>::length(dot)));
    const std::u16string key = std::u16string(u"Media Type\\Extensions") + u"\\" + ext;
    HKEY k;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return FALSE;
    BOOL any = FALSE;
    WCHAR v[64];
    // One character less than the buffer is offered, so the zeroed last element ends the string
    // even if the stored value has no terminator. The 63 characters left are enough for a GUID's
    // 38.
    DWORD type = 0, size = sizeof v - sizeof(WCHAR);
    memset(v, 0, sizeof v);
    LONG err = RegQueryValueEx(k, u"Media Type", nullptr, &type, reinterpret_cast<BYTE*>(v), &size);
    if (err != ERROR_SUCCESS) {
        NKDbgPrintfW(u"%S Failed to open extension %s (it may not exist [%u]).\n", "GetGUIDFromFileExtension",
                     u"Media Type", unsigned(err));
    } else if (SUCCEEDED(CLSIDFromString(v, major))) {
        any = TRUE;
    }
    memset(v, 0, sizeof v);
    // The first query overwrote size with the length it found, so it has to be set again. The two
    // values are independent: a missing one leaves its GUID untouched.
    size = sizeof v - sizeof(WCHAR);
    if (RegQueryValueEx(k, u"Subtype", nullptr, &type, reinterpret_cast<BYTE*>(v), &size) != ERROR_SUCCESS) {
        NKDbgPrintfW(u"%S Failed to open extension %s (it may not exist).\n", "GetGUIDFromFileExtension", u"Subtype");
    } else if (SUCCEEDED(CLSIDFromString(v, subtype))) {
        any = TRUE;
    }
    RegCloseKey(k);
    return any;
}
