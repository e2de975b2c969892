// COMXBufferHeader (a media sample that is an OpenMAX buffer header) and
// COMXBaseAllocator (the port allocator that registers tiled buffers with
// the component).
#include <cstring>

#include "codec_filters/omx_filter.h"
#include "omx_trace.h"

namespace {

// Hands out media samples that wrap OpenMAX buffer headers, so sample users and the component work
// on the same memory. Commit gets the headers from the component, optionally over tiled memory,
// and puts their samples on a free list. GetBufferWithin moves a sample to the busy list, and its
// last Release sends it back through ReleaseBuffer, which wakes waiters and carries out a
// postponed Decommit. The lists, counts and commit flags are guarded by m_cs. SetComponent,
// SetAllocationMode and SetProperties need to come before Commit, which uses what they store.
constexpr DWORD kHeaderSize = 80;
constexpr DWORD kHeaderVersion = 0x00020101;
// Flag bits that SetProperties accepts; a set bit outside this mask rejects the whole call.
constexpr DWORD kAllowedFlags = 0x1DF | 0x200;

}  // namespace

// ---- COMXBufferHeader --------------------------------------------------------------

COMXBufferHeader::COMXBufferHeader(OMX_BUFFERHEADERTYPE* header, OMX_U32 port, COMXBaseAllocator* allocator,
                                   uint32_t tiledAddress, BOOL twoDimensional, HRESULT* phr)
    : m_pHeader(header), m_nPort(port), m_pAllocator(allocator), m_TiledAddress(tiledAddress),
      m_bTwoDimensional(twoDimensional) {
    const char16_t kName[] = u"COMXBufferHeader";
    // sizeof includes the terminator: 16 characters and a zero make 17 units, which m_Name must
    // have room for.
    memcpy(m_Name, kName, sizeof kName);
    if (phr) *phr = S_OK;
}

COMXBufferHeader::~COMXBufferHeader() {
    if (m_pMediaType) DeleteMediaType(m_pMediaType);
}

// Fields of the header are read only when its size and version match the expected layout. A null
// header fails too, so callers need just this one test.
BOOL COMXBufferHeader::HeaderValid() const {
    return m_pHeader && m_pHeader->nSize == kHeaderSize && m_pHeader->nVersion.nVersion == kHeaderVersion;
}

// All four interfaces are answered with the same IOMXBufferHeader pointer, which lets
// ReleaseBuffer find a sample by comparing addresses.
STDMETHODIMP COMXBufferHeader::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMediaSample) || IsEqualIID(iid, IID_IMediaSample2) ||
        IsEqualIID(iid, IID_IOMXBufferHeader)) {
        *out = static_cast<IOMXBufferHeader*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) COMXBufferHeader::AddRef() { return ULONG(InterlockedIncrement(&m_cRef)); }

// Reaching zero recycles the sample instead of deleting it: the per-use state is cleared and the
// allocator takes it back. Deletion belongs to the allocator's FreeBuffers. A call on a sample
// already at zero changes nothing.
STDMETHODIMP_(ULONG) COMXBufferHeader::Release() {
    if (m_cRef < 1) return 0;
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) {
        if (m_pMediaType) {
            DeleteMediaType(m_pMediaType);
            m_pMediaType = nullptr;
        }
        m_dwStreamId = 0;
        // This also drops the time-valid bits, so the old start, stop and media times no longer
        // count as set for the next user.
        m_dwFlags = 0;
        m_dwTypeSpecificFlags = 0;
        if (m_pAllocator) m_pAllocator->ReleaseBuffer(this);
    }
    // ReleaseBuffer may have run a postponed Decommit that deleted this object, so only the local
    // n may be used after it.
    return ULONG(n);
}

STDMETHODIMP COMXBufferHeader::GetPointer(BYTE** pp) {
    if (!pp) return E_POINTER;
    // A two-dimensional buffer is reached by its tiled address, and neither the header nor nOffset
    // is consulted.
    if (m_bTwoDimensional) {
        *pp = reinterpret_cast<BYTE*>(uintptr_t(m_TiledAddress));
        return S_OK;
    }
    if (!HeaderValid()) {
        *pp = nullptr;
        return VFW_E_BUFFER_NOTSET;
    }
    *pp = m_pHeader->pBuffer + m_pHeader->nOffset;
    return S_OK;
}

// Counts only what follows nOffset: 4096 allocated with an offset of 64 gives 4032. A bad header
// or an offset beyond the end gives 0.
STDMETHODIMP_(LONG) COMXBufferHeader::GetSize() {
    if (!HeaderValid() || m_pHeader->nOffset > m_pHeader->nAllocLen) return 0;
    return LONG(m_pHeader->nAllocLen - m_pHeader->nOffset);
}

STDMETHODIMP_(LONG) COMXBufferHeader::GetActualDataLength() {
    // The failure code itself is returned as the length, which is negative as a LONG, so callers
    // can tell it from an empty buffer.
    if (!HeaderValid()) return LONG(VFW_E_BUFFER_NOTSET);
    return LONG(m_pHeader->nFilledLen);
}

STDMETHODIMP COMXBufferHeader::SetActualDataLength(LONG n) {
    if (!HeaderValid()) return VFW_E_BUFFER_NOTSET;
    // The length counts from nOffset: it must fit in what follows it.
    if (n < 0 || m_pHeader->nOffset > m_pHeader->nAllocLen || DWORD(n) > m_pHeader->nAllocLen - m_pHeader->nOffset)
        return VFW_E_BUFFER_OVERFLOW;
    m_pHeader->nFilledLen = OMX_U32(n);
    return S_OK;
}

// These flags are kept twice and must change together: the Is... methods read the OpenMAX header,
// while GetProperties reports m_dwFlags. With an invalid header neither copy is touched.
HRESULT COMXBufferHeader::FlagSet(DWORD omxFlag, DWORD amFlag, BOOL on) {
    if (!HeaderValid()) return VFW_E_BUFFER_NOTSET;
    if (on) {
        m_pHeader->nFlags |= omxFlag;
        m_dwFlags |= amFlag;
    } else {
        m_pHeader->nFlags &= ~omxFlag;
        m_dwFlags &= ~amFlag;
    }
    return S_OK;
}

STDMETHODIMP COMXBufferHeader::IsSyncPoint() {
    return HeaderValid() && (m_pHeader->nFlags & OMX_BUFFERFLAG_SYNCFRAME) ? S_OK : S_FALSE;
}
STDMETHODIMP COMXBufferHeader::SetSyncPoint(BOOL b) { return FlagSet(OMX_BUFFERFLAG_SYNCFRAME, AM_SAMPLE_SPLICEPOINT, b); }
STDMETHODIMP COMXBufferHeader::IsPreroll() {
    return HeaderValid() && (m_pHeader->nFlags & OMX_BUFFERFLAG_DECODEONLY) ? S_OK : S_FALSE;
}
STDMETHODIMP COMXBufferHeader::SetPreroll(BOOL b) { return FlagSet(OMX_BUFFERFLAG_DECODEONLY, AM_SAMPLE_PREROLL, b); }
STDMETHODIMP COMXBufferHeader::IsDiscontinuity() {
    return HeaderValid() && (m_pHeader->nFlags & OMX_BUFFERFLAG_STARTTIME) ? S_OK : S_FALSE;
}
STDMETHODIMP COMXBufferHeader::SetDiscontinuity(BOOL b) {
    return FlagSet(OMX_BUFFERFLAG_STARTTIME, AM_SAMPLE_DATADISCONTINUITY, b);
}

// Without a stop time the end is reported as start + 1 with VFW_S_NO_STOP_TIME, which is a success
// code, so SUCCEEDED alone does not prove that a real stop time exists.
STDMETHODIMP COMXBufferHeader::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (!start || !end) return E_POINTER;
    if (!(m_dwFlags & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_tStart;
    if (!(m_dwFlags & AM_SAMPLE_STOPVALID)) {
        *end = m_tStart + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *end = m_tStop;
    return S_OK;
}

// A null start clears both times. A start without an end also clears a stop time left by an
// earlier call, so the two cannot come from different calls.
STDMETHODIMP COMXBufferHeader::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (!start) {
        m_dwFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
        return S_OK;
    }
    m_tStart = *start;
    m_dwFlags |= AM_SAMPLE_TIMEVALID;
    if (end) {
        m_tStop = *end;
        m_dwFlags |= AM_SAMPLE_STOPVALID;
    } else {
        m_dwFlags &= ~AM_SAMPLE_STOPVALID;
    }
    return S_OK;
}

STDMETHODIMP COMXBufferHeader::GetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!start || !end) return E_POINTER;
    if (!(m_dwFlags & AM_SAMPLE_MEDIATIMEVALID)) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_tMediaStart;
    *end = m_tMediaStart + m_MediaDelta;
    return S_OK;
}

// The end is stored as a 32-bit distance from the start: 100 to 130 keeps 100 and 30, and
// GetMediaTime adds them again. The span therefore has to fit in a LONG.
STDMETHODIMP COMXBufferHeader::SetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!start) {
        m_dwFlags &= ~AM_SAMPLE_MEDIATIMEVALID;
        return S_OK;
    }
    if (!end) return E_POINTER;
    m_tMediaStart = *start;
    m_MediaDelta = LONG(*end - *start);
    m_dwFlags |= AM_SAMPLE_MEDIATIMEVALID;
    return S_OK;
}

// The caller receives its own copy and must free it with DeleteMediaType. S_FALSE with a null
// pointer means that the type has not changed.
STDMETHODIMP COMXBufferHeader::GetMediaType(AM_MEDIA_TYPE** mt) {
    if (!mt) return E_POINTER;
    if (!(m_dwFlags & AM_SAMPLE_TYPECHANGED) || !m_pMediaType) {
        *mt = nullptr;
        return S_FALSE;
    }
    *mt = CreateMediaType(m_pMediaType);
    return *mt ? S_OK : E_OUTOFMEMORY;
}

// The sample keeps a private copy, so the caller still owns mt. Passing null withdraws an earlier
// type change.
STDMETHODIMP COMXBufferHeader::SetMediaType(AM_MEDIA_TYPE* mt) {
    if (m_pMediaType) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
    }
    if (!mt) {
        m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
        return S_OK;
    }
    m_pMediaType = CreateMediaType(mt);
    if (!m_pMediaType) return E_OUTOFMEMORY;
    m_dwFlags |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
}

// Fills a whole structure locally, then copies as much as the caller has room for, with cbData
// telling how much that was. pMediaType is the sample's own pointer, not a copy, so the caller
// must not free it.
STDMETHODIMP COMXBufferHeader::GetProperties(DWORD cb, BYTE* props) {
    if (cb == 0) return S_OK;
    if (!props) return E_POINTER;
    AM_SAMPLE2_PROPERTIES p{};
    p.cbData = cb < sizeof p ? cb : DWORD(sizeof p);
    p.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    // The media-time bit is for internal use and is masked out here; SetProperties preserves it in
    // turn.
    p.dwSampleFlags = m_dwFlags & ~AM_SAMPLE_MEDIATIMEVALID;
    p.lActual = HeaderValid() ? LONG(m_pHeader->nFilledLen) : 0;
    p.tStart = m_tStart;
    p.tStop = m_tStop;
    p.dwStreamId = m_dwStreamId;
    p.pMediaType = (m_dwFlags & AM_SAMPLE_TYPECHANGED) ? m_pMediaType : nullptr;
    p.pbBuffer = HeaderValid() ? m_pHeader->pBuffer : nullptr;
    p.cbBuffer = HeaderValid() ? LONG(m_pHeader->nAllocLen) : 0;
    memcpy(props, &p, p.cbData);
    return S_OK;
}

// Accepts a partial structure and applies just the fields that fit wholly inside it. The range
// checks come before the first change, so a call they reject leaves the sample as it was.
STDMETHODIMP COMXBufferHeader::SetProperties(DWORD cb, const BYTE* props) {
    if (cb < 4) return S_OK;
    if (!props) return E_POINTER;
    AM_SAMPLE2_PROPERTIES p{};
    DWORD cbData;
    memcpy(&cbData, props, 4);
    // The smaller of the buffer size and the structure's own cbData counts: cb 48 with cbData 16
    // gives 16, which reaches through lActual but leaves tStart untouched.
    const DWORD n = cb < cbData ? cb : cbData;
    if (n > sizeof p) return E_INVALIDARG;
    memcpy(&p, props, n);
    if (!HeaderValid()) return VFW_E_BUFFER_NOTSET;
    const auto has = [&](size_t end) { return n >= end; };
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags) + 4) && (p.dwSampleFlags & ~kAllowedFlags))
        return E_INVALIDARG;
    // The memory behind a sample is fixed. The pointer and size may be passed as zero or as their
    // current values, but not as anything else.
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) + 4) && p.pbBuffer && p.pbBuffer != m_pHeader->pBuffer)
        return E_INVALIDARG;
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer) + 4)) {
        if (p.cbBuffer && p.cbBuffer != LONG(m_pHeader->nAllocLen)) return E_INVALIDARG;
        if (p.cbBuffer && p.cbBuffer < p.lActual) return E_INVALIDARG;
    }
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, lActual) + 4) && (p.lActual < 0 || DWORD(p.lActual) > m_pHeader->nAllocLen))
        return E_INVALIDARG;
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType) + 4) && (p.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) {
        // Copying the type is the one step after the checks whose failure ends the call, so it
        // runs before the other fields are written.
        HRESULT hr = SetMediaType(p.pMediaType);
        if (FAILED(hr)) return hr;
    }
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags) + 4)) m_dwTypeSpecificFlags = p.dwTypeSpecificFlags;
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags) + 4)) {
        // GetProperties hides this bit, so a caller that writes back what it read would otherwise
        // erase a valid media time.
        const DWORD keep = m_dwFlags & AM_SAMPLE_MEDIATIMEVALID;
        m_dwFlags = p.dwSampleFlags | keep;
        // The flags that the header itself carries follow.
        FlagSet(OMX_BUFFERFLAG_SYNCFRAME, AM_SAMPLE_SPLICEPOINT, (p.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);
        FlagSet(OMX_BUFFERFLAG_DECODEONLY, AM_SAMPLE_PREROLL, (p.dwSampleFlags & AM_SAMPLE_PREROLL) != 0);
        FlagSet(OMX_BUFFERFLAG_STARTTIME, AM_SAMPLE_DATADISCONTINUITY,
                (p.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0);
    }
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, lActual) + 4)) m_pHeader->nFilledLen = OMX_U32(p.lActual);
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, tStart) + 8)) m_tStart = p.tStart;
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, tStop) + 8)) m_tStop = p.tStop;
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId) + 4)) m_dwStreamId = p.dwStreamId;
    return S_OK;
}

STDMETHODIMP COMXBufferHeader::GetBufferHeader(OMX_BUFFERHEADERTYPE** header) {
    if (!header) return E_POINTER;
    *header = m_pHeader;
    return S_OK;
}

// A header can be attached only once; replacing an existing one fails.
STDMETHODIMP COMXBufferHeader::SetBufferHeader(OMX_BUFFERHEADERTYPE* header) {
    if (m_pHeader) return E_FAIL;
    m_pHeader = header;
    return S_OK;
}

// ---- COMXBaseAllocator -------------------------------------------------------------

COMXBaseAllocator* COMXBaseAllocator::CreateInstance(LPUNKNOWN outer, HRESULT* phr, COMXFilter* filter) {
    HRESULT hr = S_OK;
    auto* a = new COMXBaseAllocator(outer, &hr, filter);
    if (phr) *phr = hr;
    if (FAILED(hr)) {
        delete a;
        return nullptr;
    }
    return a;
}

COMXBaseAllocator::COMXBaseAllocator(LPUNKNOWN outer, HRESULT* phr, COMXFilter* filter)
    : CUnknown(u"COMXBaseAllocator", outer, phr), m_pFilter(filter) {
    m_pTiledMemory = TiledMemoryOpen();
    // The semaphore counts wake-ups, not free buffers, so it starts at zero, and a woken thread
    // has to look at the free list again.
    m_hWaitSemaphore = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (!m_hWaitSemaphore && phr) *phr = E_OUTOFMEMORY;
}

COMXBaseAllocator::~COMXBaseAllocator() {
    // Decommit has to come before TiledMemoryClose, because freeing tiled buffers still needs
    // m_pTiledMemory.
    Decommit();
    if (m_hWaitSemaphore) CloseHandle(m_hWaitSemaphore);
    TiledMemoryClose(m_pTiledMemory);
}

HRESULT COMXBaseAllocator::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IMemAllocator) || IsEqualIID(iid, IID_IOMXAllocatorAlias) ||
        IsEqualIID(iid, IID_IOMXAllocator))
        return GetInterface(static_cast<IOMXAllocator*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

const char* COMXBaseAllocator::Name() const {
    return m_pFilter && m_pFilter->m_pComponentName ? m_pFilter->m_pComponentName : "";
}

// The component the buffers are registered with; none once the filter
// that made this allocator has given its component up (the buffers are
// then freed without it).
OMX_HANDLETYPE COMXBaseAllocator::Component() const {
    return m_pFilter && m_pFilter->ComponentGivenUp() ? nullptr : m_hComponent;
}

// OMX_StateInvalid also stands for having no usable component, so Decommit then takes neither its
// Executing nor its Loaded branch.
OMX_STATETYPE COMXBaseAllocator::ComponentState() const {
    OMX_STATETYPE s = OMX_StateInvalid;
    if (Component()) OMX_GetState(Component(), &s);
    return s;
}

STDMETHODIMP COMXBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* req, ALLOCATOR_PROPERTIES* actual) {
    if (!req || !actual) return E_POINTER;
    CAutoLock l(&m_cs);
    if (req->cbBuffer <= 0 || req->cBuffers <= 0) return E_INVALIDARG;
    SYSTEM_INFO si{};
    GetSystemInfo(&si);
    // The test looks at the granularity bit of cbAlign - 1. With a granularity of 65536, an
    // alignment of 65536 passes, as 65535 lacks that bit, while 131072 is refused.
    if (req->cbAlign <= 0 || (DWORD(req->cbAlign - 1) & si.dwAllocationGranularity)) return VFW_E_BADALIGN;
    // Sizes may change only while no buffers exist, since Commit and FreeBuffers rely on the same
    // m_lCount.
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    if (m_nBusy > 0) return VFW_E_BUFFERS_OUTSTANDING;
    LONG size = req->cbBuffer + req->cbPrefix;
    // Prefix and data are rounded up together, and the prefix is then taken off again. 1000 bytes
    // with a prefix of 16 and an alignment of 64 make 1016, rounded to 1024, so m_lSize becomes
    // 1008.
    size = (size + req->cbAlign - 1) / req->cbAlign * req->cbAlign;
    m_lSize = size - req->cbPrefix;
    // The count is capped, so the caller must read actual to learn how many buffers it will get.
    m_lCount = req->cBuffers > kMaxBuffers ? kMaxBuffers : req->cBuffers;
    m_lAlignment = req->cbAlign;
    m_lPrefix = req->cbPrefix;
    return GetProperties(actual);
}

STDMETHODIMP COMXBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* p) {
    if (!p) return E_POINTER;
    p->cBuffers = m_lCount;
    p->cbBuffer = m_lSize;
    p->cbAlign = m_lAlignment;
    p->cbPrefix = m_lPrefix;
    return S_OK;
}

// The mode picks the matching free call, so m_Mode must still be what it was when the address was
// allocated. Address 0 means there is no tiled memory.
void COMXBaseAllocator::FreeTiled(uint32_t addr) {
    if (!addr) return;
    if (m_Mode == 2)
        TiledMemoryFree2D(m_pTiledMemory, addr);
    else if (m_Mode == 1)
        TiledMemoryFree1D(m_pTiledMemory, addr);
}

// n is the number of slots to free from the start: Commit passes the index that failed, Decommit
// the full count. Empty slots are skipped, and the array itself stays for the caller. Both callers
// hold m_cs.
void COMXBaseAllocator::FreeBuffers(LONG n) {
    if (!m_ppSamples) return;
    for (LONG i = 0; i < n; ++i) {
        COMXBufferHeader* s = m_ppSamples[i];
        if (!s) continue;
        OMX_BUFFERHEADERTYPE* h = nullptr;
        s->GetBufferHeader(&h);
        OMX_INFO((u"%S OMX_FreeBuffer(Index=%d ,Port Index=%d, BufHdr = %p)\n", Name(), int(i), int(m_nPort), h));
        // The component gives up the header before the tiled memory under it is freed. Without a
        // usable component this step is skipped and the rest still runs.
        OMX_ERRORTYPE e = h && Component() ? OMX_FreeBuffer(Component(), m_nPort, h) : OMX_ErrorNone;
        if (e != OMX_ErrorNone) OMX_ERR((u"[OMX_ERROR]OMX_FreeBuffer Failed...%x\n", unsigned(e)));
        if (m_Mode == 2)
            OMX_INFO((u"%S PARQET-DEALLOC-2D(Index = %d, Port Index=%d, ParqetHandle=%p )\n", Name(), int(i),
                      int(m_nPort), reinterpret_cast<void*>(uintptr_t(s->TiledAddress()))));
        else if (m_Mode == 1)
            OMX_INFO((u"%S PARQET-DEALLOC-1D(Index = %d, Port Index=%d, ParqetHandle=%p )\n", Name(), int(i),
                      int(m_nPort), reinterpret_cast<void*>(uintptr_t(s->TiledAddress()))));
        FreeTiled(s->TiledAddress());
        delete s;
        m_ppSamples[i] = nullptr;
    }
}

STDMETHODIMP COMXBaseAllocator::Commit() {
    CAutoLock l(&m_cs);
    // A commit while a decommit waits for busy buffers calls that off.
    if (m_bCommitted) m_bDecommitPending = FALSE;
    // With m_bDeferIdle set this reports success without allocating, and m_bCommitted stays false,
    // so GetBuffer keeps answering VFW_E_NOT_COMMITTED until a later Commit does the work.
    if ((m_pFilter && m_pFilter->m_bDeferIdle) || m_bCommitted) return S_OK;
    if (m_lCount < 1) {
        m_bCommitted = TRUE;
        return S_OK;
    }
    const DWORD size = DWORD(m_lSize + m_lPrefix);
    for (LONG i = 0; i < m_lCount; ++i) {
        OMX_BUFFERHEADERTYPE* h = nullptr;
        uint32_t addr = 0;
        if (m_Mode == 1 || m_Mode == 2) {
            // A 2D block is sized by width and height in NV12, a 1D block by the byte count,
            // prefix included.
            addr = m_Mode == 2 ? TiledMemoryAlloc2D(m_pTiledMemory, PRQ_FORMAT_NV12, m_Width, m_Height, 0)
                               : TiledMemoryAlloc1D(m_pTiledMemory, size);
            if (!addr) {
                OMX_ERR((u"!!!!!!!!!!!!!!!!PARQET ALLOC FAIL!!!!!!!!!!!!\n"));
                FreeBuffers(i);
                return E_OUTOFMEMORY;
            }
            OMX_INFO((u"[%d][%S] Calling OMX_UseBuffer...(Index = %d, Port Index=%d)\n", int(GetTickCount()), Name(),
                      int(i), int(m_nPort)));
            // In the tiled modes the component is handed this descriptor in place of a pixel
            // pointer. It is a local of this iteration, so it is gone once the iteration ends.
            TiledBufferDescriptor d{addr, m_Mode == 2 ? 1u : 0u};
            OMX_ERRORTYPE e = Component() ? OMX_UseBuffer(Component(), &h, m_nPort, nullptr, size,
                                                           reinterpret_cast<OMX_U8*>(&d))
                                           : OMX_ErrorInvalidComponent;
            if (e != OMX_ErrorNone) {
                OMX_ERR((u"[%d][%S] [OMX_ERROR]OMX_UseBuffer Failed...%x\n", int(GetTickCount()), Name(), unsigned(e)));
                ComponentState();
                // The current block has no sample yet, so it is freed by hand; FreeBuffers covers
                // the earlier indexes.
                FreeTiled(addr);
                FreeBuffers(i);
                return E_FAIL;
            }
            OMX_INFO((u"[%d][%S] OMX_UseBuffer(Index = %d, Port Index=%d, BufHdr =%p )\n", int(GetTickCount()), Name(),
                      int(i), int(m_nPort), h));
        } else {
            OMX_ERRORTYPE e = Component() ? OMX_AllocateBuffer(Component(), &h, m_nPort, nullptr, size)
                                           : OMX_ErrorInvalidComponent;
            if (e != OMX_ErrorNone) {
                OMX_ERR((u"[OMX_ERROR]OMX_AllocateBuffer Failed...%x\n", unsigned(e)));
                FreeBuffers(i);
                return E_OUTOFMEMORY;
            }
        }
        // The array is made on first need and zero-filled, because FreeBuffers treats a null slot
        // as nothing to free.
        if (!m_ppSamples) m_ppSamples = new COMXBufferHeader*[m_lCount]();
        if (!h) continue;
        HRESULT hr = S_OK;
        auto* s = new COMXBufferHeader(h, m_nPort, this, addr, m_Mode == 2, &hr);
        if (FAILED(hr)) {
            delete s;
            if (Component()) OMX_FreeBuffer(Component(), m_nPort, h);
            FreeTiled(addr);
            FreeBuffers(i);
            return E_OUTOFMEMORY;
        }
        m_ppSamples[i] = s;
        OMX_INFO((u"[%d][%S] Allocated Media Sample %p", int(GetTickCount()), Name(), s));
        m_FreeList[m_nFree++] = s;
        // Lets code that is given only the OpenMAX header find its sample. The pointer is stored
        // as IMediaSample*, so it must be cast back to exactly that type.
        h->pAppPrivate = static_cast<IMediaSample*>(s);
    }
    m_bCommitted = TRUE;
    return S_OK;
}

// Frees the buffers at once if it can, otherwise sets m_bDecommitPending. While that flag is set
// GetBufferWithin refuses new requests, and the return of the last busy sample tries again.
STDMETHODIMP COMXBaseAllocator::Decommit() {
    CAutoLock l(&m_cs);
    if (!m_bCommitted) return S_OK;
    const OMX_STATETYPE st = ComponentState();
    // An executing component may still be using the buffers, so none are freed in this state even
    // if the busy list is empty.
    if (st == OMX_StateExecuting) {
        OMX_INFO((u"%S Decommit in Executing state\n", Name()));
        m_bDecommitPending = TRUE;
        return S_OK;
    }
    OMX_INFO((u"%S Decommit[%d]: Busy Buffers = %d, Free Buffers = %d\n", Name(), int(m_nPort), int(m_nBusy),
              int(m_nFree)));
    if (m_nBusy > 0) {
        m_bDecommitPending = TRUE;
    } else {
        m_bDecommitPending = FALSE;
        // The free list points at samples that FreeBuffers is about to delete, so it is emptied
        // first.
        m_nFree = 0;
        OMX_INFO((u"%S Freeing %d Buffers...for Port Index=%d\n", Name(), int(m_lCount), int(m_nPort)));
        if (st == OMX_StateLoaded) OMX_SendCommand(Component(), OMX_CommandPortDisable, m_nPort, nullptr);
        FreeBuffers(m_lCount);
        if (m_nPort == 0 && m_pFilter) {
            OMX_INFO((u"%S Waiting For Loaded State\n", Name()));
            // An OpenMAX component completes its move to Loaded only once its buffers are freed,
            // so the wait follows FreeBuffers. It lasts up to 1000 ms with m_cs held, and its
            // result is only traced.
            HRESULT hr = m_pFilter->WaitForState(OMX_StateLoaded, 1000);
            OMX_INFO((u"%S Waiting For Loaded State = %x\n", Name(), unsigned(hr)));
        }
        delete[] m_ppSamples;
        m_ppSamples = nullptr;
        m_bCommitted = FALSE;
    }
    if (m_nWaiters > 0) {
        // Blocked callers are woken so that they see the new state and leave with
        // VFW_E_NOT_COMMITTED.
        ReleaseSemaphore(m_hWaitSemaphore, m_nWaiters, nullptr);
        m_nWaiters = 0;
    }
    return S_OK;
}

STDMETHODIMP COMXBaseAllocator::GetBuffer(IMediaSample** pp, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags) {
    return GetBufferWithin(pp, (flags & AM_GBF_NOWAIT) ? 0 : INFINITE);
}

// Waits for a free sample in rounds: each round checks the state under the lock, then sleeps
// outside it so that ReleaseBuffer can get in. A timeout of 0 never sleeps, as the elapsed time
// already reaches it.
HRESULT COMXBaseAllocator::GetBufferWithin(IMediaSample** pp, DWORD timeoutMs) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD wait = INFINITE;
        {
            CAutoLock l(&m_cs);
            // Decommitted, even while buffers are still out (a component
            // that holds them would otherwise keep the caller waiting).
            if (!m_bCommitted || m_bDecommitPending) return VFW_E_NOT_COMMITTED;
            if (m_nFree > 0) {
                COMXBufferHeader* s = m_FreeList[0];
                // Samples leave at the front and return at the back, so they are used in turn. The
                // count drops before the move: with three free, two pointers shift down.
                memmove(m_FreeList, m_FreeList + 1, sizeof(m_FreeList[0]) * size_t(--m_nFree));
                m_BusyList[m_nBusy++] = s;
                s->SetRefForAllocator();
                OMX_BUFFERHEADERTYPE* h = nullptr;
                s->GetBufferHeader(&h);
                // Clears an offset left by the previous use, so that GetPointer and GetSize cover
                // the whole buffer again.
                if (h) h->nOffset = 0;
                *pp = s;
                return S_OK;
            }
            if (timeoutMs != INFINITE) {
                // Time is measured from the first entry, so repeated wake-ups do not extend the
                // timeout. Unsigned subtraction survives a tick counter wrap: from 0xFFFFFFF0 to
                // 0x10 is 32 ms.
                const DWORD spent = GetTickCount() - start;
                if (spent >= timeoutMs) return VFW_E_TIMEOUT;
                wait = timeoutMs - spent;
            }
            // Registered before the lock is dropped, so a release that happens before the wait
            // begins still leaves a count in the semaphore.
            ++m_nWaiters;
        }
        // A wake-up that finds no free buffer (another waiter took it, or a
        // count left by an earlier waiter that timed out) goes round again.
        if (WaitForSingleObject(m_hWaitSemaphore, wait) != WAIT_OBJECT_0) {
            CAutoLock l(&m_cs);
            // A thread that gave up takes itself off the count, unless a release has already reset
            // it to zero.
            if (m_nWaiters > 0) --m_nWaiters;
        }
    }
}

// Called by the sample's own Release when its count reaches zero. The query turns away samples of
// other kinds, and one that is not on the busy list, such as one already returned, fails as well.
STDMETHODIMP COMXBaseAllocator::ReleaseBuffer(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    IOMXBufferHeader* bh = nullptr;
    if (FAILED(sample->QueryInterface(IID_IOMXBufferHeader, reinterpret_cast<void**>(&bh)))) return E_FAIL;
    bool pendingDecommit = false;
    {
        CAutoLock l(&m_cs);
        LONG i = 0;
        while (i < m_nBusy && static_cast<IOMXBufferHeader*>(m_BusyList[i]) != bh) ++i;
        // The query's own reference goes again without a second release.
        static_cast<COMXBufferHeader*>(bh)->DropQueryRef();
        if (i == m_nBusy) return E_FAIL;
        COMXBufferHeader* s = m_BusyList[i];
        memmove(m_BusyList + i, m_BusyList + i + 1, sizeof(m_BusyList[0]) * size_t(m_nBusy - i - 1));
        --m_nBusy;
        m_FreeList[m_nFree++] = s;
        if (m_nWaiters > 0) {
            // One returned buffer wakes every registered waiter. One of them can take it, and the
            // others register again on their next round.
            ReleaseSemaphore(m_hWaitSemaphore, m_nWaiters, nullptr);
            m_nWaiters = 0;
        }
        // Decided under the lock but acted on after it, once this sample is already on the free
        // list.
        pendingDecommit = m_nBusy == 0 && m_bDecommitPending;
    }
    if (pendingDecommit) {
        {
            CAutoLock l(&m_cs);
            m_bDecommitPending = FALSE;
        }
        // Decommit judges the state afresh: it frees the buffers now, or sets the pending flag
        // again if the component is executing.
        Decommit();
    }
    return S_OK;
}

STDMETHODIMP COMXBaseAllocator::GetBusyCount(LONG* n) {
    if (!n) return E_POINTER;
    CAutoLock l(&m_cs);
    *n = m_nBusy;
    return S_OK;
}

STDMETHODIMP COMXBaseAllocator::GetFreeCount(LONG* n) {
    if (!n) return E_POINTER;
    CAutoLock l(&m_cs);
    *n = m_nFree;
    return S_OK;
}

// The first component and port stay in force. Later calls succeed without effect until
// ClearComponent has run.
STDMETHODIMP COMXBaseAllocator::SetComponent(OMX_HANDLETYPE c, OMX_U32 port) {
    CAutoLock l(&m_cs);
    if (!m_hComponent) {
        m_hComponent = c;
        m_nPort = port;
    }
    return S_OK;
}

// Mode 1 takes 1D tiled memory, mode 2 takes 2D, and other values let the component allocate.
// Width and height matter only for mode 2. Since FreeTiled reads the mode too, it must not change
// while buffers exist.
STDMETHODIMP COMXBaseAllocator::SetAllocationMode(DWORD mode, DWORD w, DWORD h) {
    CAutoLock l(&m_cs);
    m_Mode = mode;
    m_Width = w;
    m_Height = h;
    return S_OK;
}

// Buffers freed after this are released without calling the component. Port and allocation mode
// are kept.
STDMETHODIMP COMXBaseAllocator::ClearComponent() {
    CAutoLock l(&m_cs);
    m_hComponent = nullptr;
    return S_OK;
}
