// Media samples and allocators.
#include <cstring>

#include "dshow/baseclasses.h"

namespace {
// Samples and allocators here form a cycle of reuse: GetBuffer takes a sample off the allocator's
// free list, and the sample's last Release clears its properties and puts it back. Each sample
// that is out holds a reference on its allocator, so the allocator outlives it. Commit prepares
// the buffers and Decommit stops new requests, finishing later if samples are still out. The list
// and its counters are guarded by m_cs, and waiting threads sleep on a semaphore outside that
// lock. This mask limits the flags a caller may set through a sample's SetProperties.
constexpr DWORD kSettableFlags = 0x1DF | AM_SAMPLE_ENDOFSTREAM;
}

// The sample refers to the buffer without owning it. A negative length is reported through phr,
// since a constructor cannot return a status.
CMediaSample::CMediaSample(LPCWSTR name, CBaseAllocator* allocator, HRESULT* phr, BYTE* buffer, LONG length)
    : m_pBuffer(buffer), m_cbBuffer(length), m_pAllocator(allocator), m_pName(name) {
    if (length < 0 && phr) *phr = VFW_E_BUFFER_OVERFLOW;
}

CMediaSample::~CMediaSample() {
    if (m_pMediaType) DeleteMediaType(m_pMediaType);
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMediaSample) || IsEqualIID(iid, IID_IMediaSample2))
        return GetInterface(static_cast<IMediaSample2*>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return ULONG(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CMediaSample::Release() {
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) {
        // Done before the sample goes back, because another thread may be given it as soon as it
        // is on the free list.
        ResetProperties();
        // This may drop the allocator's last reference and destroy the sample along with it, so no
        // member may be touched afterwards; the zero is returned as a constant.
        if (m_pAllocator) m_pAllocator->ReleaseBuffer(this);
        else delete this;
        return 0;
    }
    return ULONG(n);
}

// Clearing the flags is enough to invalidate the times, whose old values stay behind. The data
// length is left alone too, and GetBuffer sets it anew.
void CMediaSample::ResetProperties() {
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = 0;
    if (m_pMediaType) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
    }
}

// Points the sample at another buffer and counts it as full. The previous buffer is not freed
// here.
HRESULT CMediaSample::SetPointer(BYTE* buffer, LONG length) {
    if (length < 0) return VFW_E_BUFFER_OVERFLOW;
    m_pBuffer = buffer;
    m_cbBuffer = length;
    m_lActual = length;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = m_pBuffer;
    return S_OK;
}
STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    // Checked before the pointers, so a sample without a time gives this status even for null
    // arguments.
    if (!(m_dwFlags & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
    if (!start || !end) return E_POINTER;
    *start = m_Start;
    // Without a stop time the end is reported as start + 1, and the success code
    // VFW_S_NO_STOP_TIME tells the caller it is made up.
    if (m_dwFlags & AM_SAMPLE_STOPVALID) {
        *end = m_End;
        return S_OK;
    }
    *end = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    // A null start removes both times. A start with a null end keeps the start and drops any
    // earlier stop.
    if (!start) {
        m_dwFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
        return S_OK;
    }
    m_Start = *start;
    m_dwFlags |= AM_SAMPLE_TIMEVALID;
    if (end) {
        m_End = *end;
        m_dwFlags |= AM_SAMPLE_STOPVALID;
    } else {
        m_dwFlags &= ~AM_SAMPLE_STOPVALID;
    }
    return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetSyncPoint(BOOL b) {
    b ? m_dwFlags |= AM_SAMPLE_SPLICEPOINT : m_dwFlags &= ~AM_SAMPLE_SPLICEPOINT;
    return S_OK;
}
STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetPreroll(BOOL b) {
    b ? m_dwFlags |= AM_SAMPLE_PREROLL : m_dwFlags &= ~AM_SAMPLE_PREROLL;
    return S_OK;
}
STDMETHODIMP CMediaSample::IsDiscontinuity() { return (m_dwFlags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL b) {
    b ? m_dwFlags |= AM_SAMPLE_DATADISCONTINUITY : m_dwFlags &= ~AM_SAMPLE_DATADISCONTINUITY;
    return S_OK;
}
STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }
STDMETHODIMP CMediaSample::SetActualDataLength(LONG n) {
    // Zero is allowed; the upper bound is the buffer's size, not the current data length.
    if (n < 0 || n > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    m_lActual = n;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** mt) {
    if (!mt) return E_POINTER;
    // Both tests are needed: SetProperties can set the flag with a null type, or clear the flag
    // and leave the old type stored. The caller gets its own copy and must free it with
    // DeleteMediaType.
    if (!(m_dwFlags & AM_SAMPLE_TYPECHANGED) || !m_pMediaType) {
        *mt = nullptr;
        return S_FALSE;
    }
    *mt = CreateMediaType(m_pMediaType);
    return *mt ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* mt) {
    if (m_pMediaType) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
    }
    if (!mt) {
        m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
        return S_OK;
    }
    m_pMediaType = CreateMediaType(mt);
    // The old type is already gone at this point, so on failure the flag is cleared too and the
    // sample reads as having no type change.
    if (!m_pMediaType) {
        m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
        return E_OUTOFMEMORY;
    }
    m_dwFlags |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!(m_dwFlags & AM_SAMPLE_MEDIATIMEVALID)) return VFW_E_MEDIA_TIME_NOT_SET;
    if (!start || !end) return E_POINTER;
    *start = m_MediaStart;
    *end = m_MediaStart + m_MediaEnd;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!start) {
        m_dwFlags &= ~AM_SAMPLE_MEDIATIMEVALID;
        return S_OK;
    }
    if (!end) return E_POINTER;
    m_MediaStart = *start;
    // Despite its name, m_MediaEnd holds a length: 1000 to 1500 is kept as 500 and GetMediaTime
    // adds the start again. The span therefore has to fit in a LONG.
    m_MediaEnd = LONG(*end - *start);
    m_dwFlags |= AM_SAMPLE_MEDIATIMEVALID;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetProperties(DWORD cb, BYTE* out) {
    if (cb == 0) return S_OK;
    if (!out) return E_POINTER;
    AM_SAMPLE2_PROPERTIES p{};
    // A shorter caller buffer gets the leading part of the structure, and cbData tells it how many
    // bytes are valid.
    p.cbData = cb < sizeof p ? cb : DWORD(sizeof p);
    p.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    // The media time has no field in this structure, so its flag is withheld; SetProperties keeps
    // the sample's own.
    p.dwSampleFlags = m_dwFlags & ~AM_SAMPLE_MEDIATIMEVALID;
    p.lActual = m_lActual;
    p.tStart = m_Start;
    p.tStop = m_End;
    p.dwStreamId = m_dwStreamId;
    // This is the sample's own pointer, not a copy: the caller must not free it, and it lasts only
    // until the type is replaced or the sample is reset.
    p.pMediaType = (m_dwFlags & AM_SAMPLE_TYPECHANGED) ? m_pMediaType : nullptr;
    p.pbBuffer = m_pBuffer;
    p.cbBuffer = m_cbBuffer;
    std::memcpy(out, &p, p.cbData);
    return S_OK;
}

// Takes as many leading fields as the caller supplies. The checks and the type copy come before
// the first change, so a refused call leaves the sample as it was.
STDMETHODIMP CMediaSample::SetProperties(DWORD cb, const BYTE* in) {
    if (cb < sizeof(DWORD)) return S_OK;
    if (!in) return E_POINTER;
    AM_SAMPLE2_PROPERTIES p{};
    DWORD declared;
    std::memcpy(&declared, in, sizeof declared);
    // The smaller of the size stated in the structure and the size passed counts. Fields beyond it
    // stay zero in p and are not applied.
    DWORD n = declared < cb ? declared : cb;
    if (n > sizeof p) return E_INVALIDARG;
    std::memcpy(&p, in, n);
    const DWORD end_flags = offsetof(AM_SAMPLE2_PROPERTIES, lActual);
    if (n >= end_flags && (p.dwSampleFlags & ~kSettableFlags)) return E_INVALIDARG;
    // The buffer cannot be exchanged this way: the field must be null or repeat the present
    // pointer, as it does when the result of GetProperties is passed back.
    if (n >= offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) + sizeof(BYTE*) && p.pbBuffer && p.pbBuffer != m_pBuffer)
        return E_INVALIDARG;
    if (n >= sizeof p && p.cbBuffer && (p.cbBuffer != m_cbBuffer || p.cbBuffer < p.lActual)) return E_INVALIDARG;
    if (n >= offsetof(AM_SAMPLE2_PROPERTIES, lActual) + sizeof(LONG) && (p.lActual < 0 || p.lActual > m_cbBuffer))
        return E_INVALIDARG;
    if (n >= offsetof(AM_SAMPLE2_PROPERTIES, pMediaType) + sizeof(void*) &&
        (p.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) {
        // Copied before the old type is deleted, since the caller may pass back the very pointer
        // GetProperties gave out.
        AM_MEDIA_TYPE* mt = p.pMediaType ? CreateMediaType(p.pMediaType) : nullptr;
        if (p.pMediaType && !mt) return E_OUTOFMEMORY;
        if (m_pMediaType) DeleteMediaType(m_pMediaType);
        m_pMediaType = mt;
    }
    if (n >= offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags) + sizeof(DWORD)) m_dwTypeSpecificFlags = p.dwTypeSpecificFlags;
    // The media-time flag survives, so reading the properties and writing them back does not lose
    // the media time.
    if (n >= end_flags) m_dwFlags = (m_dwFlags & AM_SAMPLE_MEDIATIMEVALID) | p.dwSampleFlags;
    // A field is taken once n reaches the start of the next one: with n = 16 the data length is
    // applied, but tStart, which begins at 16, is not.
    if (n >= offsetof(AM_SAMPLE2_PROPERTIES, tStart)) m_lActual = p.lActual;
    if (n >= offsetof(AM_SAMPLE2_PROPERTIES, tStop)) m_Start = p.tStart;
    if (n >= offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId)) m_End = p.tStop;
    if (n >= offsetof(AM_SAMPLE2_PROPERTIES, pMediaType)) m_dwStreamId = p.dwStreamId;
    return S_OK;
}

// ---- CBaseAllocator ---------------------------------------------------------------------

CBaseAllocator::CBaseAllocator(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr, BOOL) : CUnknown(name, outer) {
    // The count starts at zero, so a waiter blocks until ReleaseBuffer or Decommit releases it.
    m_hSem = CreateSemaphore(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (!m_hSem && phr) *phr = E_OUTOFMEMORY;
}

CBaseAllocator::~CBaseAllocator() {
    if (m_hSem) CloseHandle(m_hSem);
}

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IMemAllocator)) return GetInterface(static_cast<IMemAllocator*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* req, ALLOCATOR_PROPERTIES* actual) {
    if (!req || !actual) return E_POINTER;
    CAutoLock l(&m_cs);
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    // The counts differ while samples are out, and their buffers still have the old size.
    if (m_lAllocated != m_lFree) return VFW_E_BUFFERS_OUTSTANDING;
    *actual = *req;
    m_lSize = req->cbBuffer;
    m_lCount = req->cBuffers;
    m_lAlignment = req->cbAlign;
    m_lPrefix = req->cbPrefix;
    // Makes the next Commit call Alloc even when buffers from an earlier commit exist.
    m_bChanged = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* p) {
    if (!p) return E_POINTER;
    CAutoLock l(&m_cs);
    p->cbBuffer = m_lSize;
    p->cBuffers = m_lCount;
    p->cbAlign = m_lAlignment;
    p->cbPrefix = m_lPrefix;
    return S_OK;
}

// Derived allocators call this first: a failure means the sizes are not set, S_OK that new buffers
// are needed, and S_FALSE that nothing changed and the old ones will do.
HRESULT CBaseAllocator::Alloc() {
    if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
    return m_bChanged ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseAllocator::Commit() {
    CAutoLock l(&m_cs);
    if (m_bCommitted) return S_OK;
    m_bDecommitInProgress = FALSE;
    // A decommit still waiting for its buffers is simply cancelled.
    if (m_lAllocated == 0 || m_bChanged) {
        if (m_lAllocated && m_lAllocated == m_lFree) Free();
        HRESULT hr = Alloc();
        // m_bCommitted is still false here, so GetBuffer goes on refusing after a failed
        // allocation.
        if (FAILED(hr)) return hr;
    }
    m_bChanged = FALSE;
    m_bCommitted = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
    CAutoLock l(&m_cs);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = FALSE;
    // With samples still out, the freeing is left to the ReleaseBuffer call that brings the last
    // one back.
    if (m_lFree == m_lAllocated) {
        Free();
    } else {
        m_bDecommitInProgress = TRUE;
    }
    // The woken threads find the allocator no longer committed and return VFW_E_NOT_COMMITTED
    // instead of sleeping on.
    if (m_lWaiting) {
        ReleaseSemaphore(m_hSem, m_lWaiting, nullptr);
        m_lWaiting = 0;
    }
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** out, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) {
    if (!out) return E_POINTER;
    *out = nullptr;
    CMediaSample* s = nullptr;
    for (;;) {
        {
            CAutoLock l(&m_cs);
            // Tested again after each wait, as the wake may have come from Decommit.
            if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
            if (m_pFree) {
                s = m_pFree;
                m_pFree = s->m_pNext;
                s->m_pNext = nullptr;
                m_lFree--;
                break;
            }
            if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            // Counted under the lock but waited for outside it, because ReleaseBuffer needs the
            // lock. A release that falls between the two is not lost: the semaphore keeps its
            // count.
            m_lWaiting++;
        }
        WaitForSingleObject(m_hSem, INFINITE);
    }
    NonDelegatingAddRef();   // a sample that is out keeps its allocator
    // Set without the lock, since the sample is off the list and no one else can reach it yet.
    s->m_cRef = 1;
    s->m_lActual = s->m_cbBuffer;
    // An end without a start is dropped; with no start the sample goes out untimed.
    s->SetTime(start, start ? end : nullptr);
    *out = s;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    {
        CAutoLock l(&m_cs);
        // The cast is unchecked, so the sample must be a CMediaSample belonging to this allocator.
        auto* s = static_cast<CMediaSample*>(sample);
        s->m_pNext = m_pFree;
        m_pFree = s;
        m_lFree++;
        if (m_lWaiting) {
            // Wakes all the waiters for one buffer. With three waiting, the first to get the lock
            // takes it and the other two count themselves in again.
            ReleaseSemaphore(m_hSem, m_lWaiting, nullptr);
            m_lWaiting = 0;
        }
        if (m_bDecommitInProgress && m_lFree == m_lAllocated) {
            Free();
            m_bDecommitInProgress = FALSE;
        }
    }
    // Matches the reference taken in GetBuffer. It has to come after the lock's scope ends,
    // because it may destroy the allocator together with m_cs.
    NonDelegatingRelease();
    return S_OK;
}

LONG CBaseAllocator::FreeCount() {
    CAutoLock l(&m_cs);
    return m_lFree;
}
BOOL CBaseAllocator::IsDecommitInProgress() {
    CAutoLock l(&m_cs);
    return m_bDecommitInProgress;
}
BOOL CBaseAllocator::IsCommitted() {
    CAutoLock l(&m_cs);
    return m_bCommitted;
}

// ---- CMemAllocator ----------------------------------------------------------------------------

CMemAllocator::CMemAllocator(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr)
    : CBaseAllocator(name ? name : u"CMemAllocator", outer, phr) {}

CMemAllocator::~CMemAllocator() {
    // Samples that are out hold references, so by now all of them are back on the free list and
    // ReallyFree can delete the whole set.
    Decommit();
    ReallyFree();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    return new CMemAllocator(u"CMemAllocator", outer, phr);
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* req, ALLOCATOR_PROPERTIES* actual) {
    if (!req || !actual) return E_POINTER;
    CAutoLock l(&m_cs);
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    if (m_lAllocated != m_lFree) return VFW_E_BUFFERS_OUTSTANDING;
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    // The alignment's low bits must be clear in the system's allocation granularity: with 65536,
    // an alignment of 16 passes because 65536 & 15 is 0.
    if (req->cbAlign <= 0 || (si.dwAllocationGranularity & DWORD(req->cbAlign - 1)) != 0) return VFW_E_BADALIGN;
    if (req->cBuffers < 0 || req->cbBuffer < 0 || req->cbPrefix < 0) return E_INVALIDARG;
    LONG size = req->cbBuffer + req->cbPrefix;
    // Prefix and buffer together are rounded up so that consecutive buffers stay aligned. For 1000
    // bytes, prefix 4 and alignment 16, 1004 becomes 1008 and the buffer grows to 1004, so callers
    // must use the sizes in actual.
    LONG rem = size % req->cbAlign;
    if (rem) size += req->cbAlign - rem;
    ALLOCATOR_PROPERTIES a = *req;
    a.cbBuffer = size - req->cbPrefix;
    m_lSize = a.cbBuffer;
    m_lCount = a.cBuffers;
    m_lAlignment = a.cbAlign;
    m_lPrefix = a.cbPrefix;
    m_bChanged = TRUE;
    *actual = a;
    return S_OK;
}

HRESULT CMemAllocator::Alloc() {
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr)) return hr;
    // Unchanged properties and memory already at hand: the samples on the list are used again.
    if (hr == S_FALSE && m_pBuffer) return S_OK;
    ReallyFree();
    LONG stride = m_lSize + m_lPrefix;
    // The extra alignment bytes leave room for moving the first buffer up to an aligned address.
    m_pBuffer = static_cast<BYTE*>(VirtualAlloc(nullptr, size_t(m_lCount) * size_t(stride) + size_t(m_lAlignment),
                                                MEM_COMMIT, PAGE_READWRITE));
    if (!m_pBuffer) return E_OUTOFMEMORY;
    uintptr_t base = reinterpret_cast<uintptr_t>(m_pBuffer);
    // Aligns the data, not the prefix, which lies just before it: from base 0x10000 with prefix 4
    // and alignment 16, the first buffer starts at 0x10010 and its prefix at 0x1000C.
    uintptr_t first = (base + uintptr_t(m_lPrefix) + uintptr_t(m_lAlignment - 1)) / uintptr_t(m_lAlignment) *
                      uintptr_t(m_lAlignment);
    for (LONG i = 0; i < m_lCount; i++) {
        CMediaSample* s = NewSample(reinterpret_cast<BYTE*>(first + uintptr_t(i) * uintptr_t(stride)), m_lSize);
        s->m_pNext = m_pFree;
        m_pFree = s;
        m_lFree++;
        m_lAllocated++;
    }
    m_bChanged = FALSE;
    return S_OK;
}

CMediaSample* CMemAllocator::NewSample(BYTE* buffer, LONG length) {
    HRESULT hr = S_OK;
    // The status needs no check, as the constructor only reports negative lengths and Alloc has
    // already refused sizes of zero or less.
    return new CMediaSample(u"CMemAllocator sample", this, &hr, buffer, length);
}

void CMemAllocator::Free() {}   // the buffers are kept for the next commit

void CMemAllocator::ReallyFree() {
    while (m_pFree) {
        CMediaSample* s = m_pFree;
        m_pFree = s->m_pNext;
        // Deleted directly, since Release would hand the sample back to this allocator. Only
        // samples on the free list are reached, so none may be out when this runs.
        delete s;
    }
    m_lFree = 0;
    m_lAllocated = 0;
    // VirtualFree requires a size of zero with MEM_RELEASE. The samples go first because they
    // point into this block.
    if (m_pBuffer) VirtualFree(m_pBuffer, 0, MEM_RELEASE);
    m_pBuffer = nullptr;
}
