// The multiplexer filter, its two input pins, their allocator and the
// sample queue between the pins and the multiplexing thread.
#include <cstring>
#include <new>

#include "filters/source_media_types.h"
#include "moov_writer/moov_writer.h"
#include "mux_trace.h"

namespace {

const AMOVIESETUP_MEDIATYPE kVideoAny = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kAudioAny = {&MEDIATYPE_Audio, &GUID_NULL};
// GUID_NULL registers both pins for any subtype; the real choice is made in EntryTypeOf when a pin
// is connected.
const AMOVIESETUP_PIN kPins[2] = {
    {u"Video", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kVideoAny},
    {u"Audio", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kAudioAny},
};

constexpr DWORD kStopWaitMs = 10000;
constexpr DWORD kNameChars = 260;
// The platform's allocation granularity, which an alignment must divide.
constexpr DWORD kAllocationGranularity = 0x10000;
constexpr GUID kH263 = FourccGuid(MAKEFOURCC('H', '2', '6', '3'));
// Subtypes are compared bit for bit, so letter case counts: 'mp4v' matches here and 'MP4V' does
// not.
constexpr GUID kMp4v = FourccGuid(MAKEFOURCC('m', 'p', '4', 'v'));
constexpr GUID kMjpg = FourccGuid(MAKEFOURCC('M', 'J', 'P', 'G'));

}   // namespace

const AMOVIESETUP_FILTER g_MoovWriterSetup = {&CLSID_MoovWriterFilter, u"MOOV_WRITER_FILTER", 0x200000, 2, kPins};

// ---- CSampleQueue ------------------------------------------------------------------------

CSampleQueue::CSampleQueue() {
    // m_free counts the slots nobody has reserved and m_filled the samples ready to be taken. All
    // slots start free, so a writer blocks only when none is left and a reader only when no sample
    // is ready.
    m_free = CreateSemaphoreW(nullptr, LONG(kCapacity), LONG(kCapacity), nullptr);
    m_filled = CreateSemaphoreW(nullptr, 0, LONG(kCapacity), nullptr);
}

CSampleQueue::~CSampleQueue() {
    CloseHandle(m_free);
    CloseHandle(m_filled);
}

// This reserves a slot as well as waiting for it. Each call must be followed by exactly one
// PutReserved or CancelReserved, or the ring loses that slot for good.
void CSampleQueue::WaitFree() { WaitForSingleObject(m_free, INFINITE); }
void CSampleQueue::CancelReserved() { ReleaseSemaphore(m_free, 1, nullptr); }

// The caller must hold a reservation from WaitFree, which guarantees that the slot at m_write is
// free. No reference is taken here: the one the caller added passes to whoever calls Get.
void CSampleQueue::PutReserved(IMediaSample* sample, DWORD streamType) {
    {
        CAutoLock l(&m_lock);
        m_ring[m_write % kCapacity] = {sample, streamType};
        m_write = (m_write + 1) % kCapacity;
    }
    ReleaseSemaphore(m_filled, 1, nullptr);
}

// Waits before taking the lock, so that PutReserved can get in meanwhile. The caller takes over
// the sample's reference and must release it.
void CSampleQueue::Get(IMediaSample** sample, DWORD* streamType) {
    WaitForSingleObject(m_filled, INFINITE);
    {
        CAutoLock l(&m_lock);
        *sample = m_ring[m_read].sample;
        *streamType = m_ring[m_read].streamType;
        m_ring[m_read] = {};
        m_read = (m_read + 1) % kCapacity;
    }
    ReleaseSemaphore(m_free, 1, nullptr);
}

// ---- CMuxAllocator -----------------------------------------------------------------------

CMuxAllocator::CMuxAllocator(const CMediaType& mt, HRESULT* phr)
    : CMemAllocator(u"MOOV_WRITER_ALLOCATOR", nullptr, phr), m_mt(mt) {}

STDMETHODIMP CMuxAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    CAutoLock l(&m_cs);
    if (request->cBuffers == 0) {
        MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: Error: The number of buffers requested is null\n"));
        return E_INVALIDARG;
    }
    // Tests bit 0x10000 of cbAlign - 1: an alignment of 0x10000 gives 0xFFFF and passes, while
    // 0x20000 gives 0x1FFFF and is refused.
    if (request->cbAlign == 0 || (kAllocationGranularity & DWORD(request->cbAlign - 1)) != 0) {
        MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: Invalid alignment 0x%x requested - granularity = 0x%x\n",
                   unsigned(request->cbAlign), unsigned(kAllocationGranularity)));
        return VFW_E_BADALIGN;
    }
    if (m_bCommitted) {
        MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: Already committed!!\n"));
        return VFW_E_ALREADY_COMMITTED;
    }
    // Differing counts mean that a sample is still in use, and its buffer must not be replaced
    // under its holder.
    if (m_lAllocated != m_lFree) {
        MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: Error: There are outstanding buffers!!\n"));
        return VFW_E_BUFFERS_OUTSTANDING;
    }
    HRESULT hr = CMemAllocator::SetProperties(request, actual);
    if (SUCCEEDED(hr)) m_propertiesSet = true;
    return hr;
}

// ---- CMoovWriterFilterInputPin -----------------------------------------------------------

CMoovWriterFilterInputPin::CMoovWriterFilterInputPin(CMoovWriterFilter* filter, CCritSec* lock, HRESULT* phr,
                                                     int index, DWORD expected)
    : CBaseInputPin(u"MOOV_WRITER_FILTER_INPUT_PIN", filter, lock, phr, u"Input"),
      m_pMux(filter),
      m_index(index),
      m_expected(expected) {
    SetStreamControlPin(this);
}

CMoovWriterFilterInputPin::~CMoovWriterFilterInputPin() {
    // Gives back the pin's own reference taken in GetAllocator; an upstream pin that still holds
    // the allocator keeps it alive.
    if (m_pMuxAllocator) m_pMuxAllocator->NonDelegatingRelease();
}

HRESULT CMoovWriterFilterInputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IAMStreamControl)) return GetInterface(static_cast<IAMStreamControl*>(this), out);
    return CBaseInputPin::NonDelegatingQueryInterface(iid, out);
}

// Looks up the major type and subtype together and returns the sample entry code, with 0 for an
// unsupported pair. H.264 video, for example, gives "avc1" and MUX_STREAM_VIDEO. The stream type
// is left untouched when nothing matches, so callers must set it beforehand.
uint32_t CMoovWriterFilterInputPin::EntryTypeOf(const CMediaType* mt, DWORD* streamType) {
    if (!mt) return 0;
    struct Row {
        const GUID* major;
        const GUID* sub;
        uint32_t entry;
    };
    static const Row rows[] = {
        {&MEDIATYPE_Video, &kH263, MuxFourCC("s263")},       {&MEDIATYPE_Video, &MEDIASUBTYPE_H264, MuxFourCC("avc1")},
        {&MEDIATYPE_Video, &kMp4v, MuxFourCC("mp4v")},       {&MEDIATYPE_Video, &kMjpg, MuxFourCC("mjpg")},
        {&MEDIATYPE_Audio, &AmrNbSubtype, MuxFourCC("samr")}, {&MEDIATYPE_Audio, &AmrWbSubtype, MuxFourCC("sawb")},
        {&MEDIATYPE_Audio, &AacAudioSubtype, MuxFourCC("mp4a")},
    };
    for (const Row& r : rows)
        if (IsEqualGUID(mt->majortype, *r.major) && IsEqualGUID(mt->subtype, *r.sub)) {
            if (streamType) *streamType = r.major == &MEDIATYPE_Audio ? MUX_STREAM_AUDIO : MUX_STREAM_VIDEO;
            return r.entry;
        }
    return 0;
}

HRESULT CMoovWriterFilterInputPin::CheckMediaType(const CMediaType* mt) {
    // Only the two GUIDs are checked, not the format block. S_FALSE is enough to refuse a type,
    // since the base class accepts S_OK alone.
    return EntryTypeOf(mt, nullptr) ? S_OK : S_FALSE;
}

HRESULT CMoovWriterFilterInputPin::SetMediaType(const CMediaType* mt) {
    DWORD type = 0;
    m_entryType = EntryTypeOf(mt, &type);
    m_streamType = type;
    // The stream's slot is the pin that carries it, whatever the order in
    // which the pins were connected.
    if (type == MUX_STREAM_AUDIO && m_pMux->m_audioSlot == -1) m_pMux->m_audioSlot = m_index;
    // -1 marks a free slot. Video connected to pin 1 sets m_videoSlot to 1; a slot already taken
    // is left as it is until BreakConnect frees it.
    if (type == MUX_STREAM_VIDEO && m_pMux->m_videoSlot == -1) m_pMux->m_videoSlot = m_index;
    return CBaseInputPin::SetMediaType(mt);
}

// The pin proposes no types of its own, so the upstream pin has to offer one.
HRESULT CMoovWriterFilterInputPin::GetMediaType(int, CMediaType* mt) { return mt ? E_UNEXPECTED : E_POINTER; }

HRESULT CMoovWriterFilterInputPin::Active() {
    HRESULT hr = CBaseInputPin::Active();
    if (FAILED(hr)) return hr;
    m_bEOS = FALSE;   // a new recording is a new stream
    // Pause creates the movie before CBaseFilter::Pause activates the pins; in the other order the
    // pin would be left without a track.
    m_pTrack = m_pMux->m_pMovie ? m_pMux->m_pMovie->AddTrack(&m_mt, m_streamType, m_entryType) : nullptr;
    return S_OK;
}

HRESULT CMoovWriterFilterInputPin::Inactive() {
    m_pTrack = nullptr;
    return CBaseInputPin::Inactive();
}

HRESULT CMoovWriterFilterInputPin::CompleteConnect(IPin* receive) {
    CAutoLock l(&m_pMux->m_filterLock);
    return CBaseInputPin::CompleteConnect(receive);
}

HRESULT CMoovWriterFilterInputPin::BreakConnect() {
    HRESULT hr = CBaseInputPin::BreakConnect();
    // A slot is freed only by the pin that holds it, so disconnecting one pin leaves the other
    // stream's slot intact.
    if (m_pMux->m_audioSlot == m_index) m_pMux->m_audioSlot = -1;
    if (m_pMux->m_videoSlot == m_index) m_pMux->m_videoSlot = -1;
    m_streamType = 0;
    m_entryType = 0;
    // A new pin version tells open pin enumerators that their list is out of date.
    if (m_index == 0 && m_pMux->m_pins[1] && !m_pMux->m_pins[1]->IsConnected()) m_pMux->IncrementPinVersion();
    return hr;
}

STDMETHODIMP CMoovWriterFilterInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    *allocator = nullptr;
    // For this entry type the upstream side has to supply its own allocator.
    if (m_streamType == MUX_STREAM_VIDEO && m_entryType == MuxFourCC("mjpg")) return VFW_E_NO_ALLOCATOR;
    if (!m_pMuxAllocator) {
        HRESULT hr = S_OK;
        m_pMuxAllocator = new (std::nothrow) CMuxAllocator(m_mt, &hr);
        if (!m_pMuxAllocator) return E_OUTOFMEMORY;
        // The pin keeps this reference until its destructor runs; the query below adds the
        // caller's own.
        m_pMuxAllocator->NonDelegatingAddRef();
    }
    return m_pMuxAllocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
}

STDMETHODIMP CMoovWriterFilterInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL read_only) {
    if (allocator) {
        ALLOCATOR_PROPERTIES props{};
        allocator->GetProperties(&props);
    }
    return CBaseInputPin::NotifyAllocator(allocator, read_only);
}

// Decides step by step whether a sample is dropped, refused or queued. A drop returns S_OK so that
// the upstream filter goes on delivering, while VFW_E_WRONG_STATE tells it that a stop has begun.
STDMETHODIMP CMoovWriterFilterInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    if (CheckStreamState(sample) != STREAM_FLOWING || m_pMux->m_bFileFull) {
        // Remembered so that the next sample let through is marked as following a gap.
        m_bDiscontinuity = TRUE;
        return S_OK;
    }
    if (m_bDiscontinuity) {
        sample->SetDiscontinuity(TRUE);
        m_bDiscontinuity = FALSE;
    }
    {
        CAutoLock n(&m_pMux->m_nameLock);
        // Stop forgets the name, so until a new one is set samples are dropped here, before they
        // take a queue slot.
        if (!m_pMux->m_pFileName) return S_OK;
    }
    CAutoLock r(&m_receiveLock);
    if (m_pMux->m_bStopping) return VFW_E_WRONG_STATE;
    ++m_received;
    HRESULT hr = CBaseInputPin::Receive(sample);
    // S_FALSE, as returned during a flush, is no error but still keeps the sample out of the
    // queue.
    if (hr != S_OK) {
        if (FAILED(hr)) MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: CBaseInputPin::Receive failed!!!\n"));
        return hr;
    }
    // A full queue is waited for outside the writer and queue locks, which
    // the multiplexing thread needs to take samples out.
    m_pMux->m_queue.WaitFree();
    const LONG length = sample->GetActualDataLength();
    {
        CAutoLock w(&m_pMux->m_writerLock);
        CAutoLock q(&m_pMux->m_queueLock);
        // Checked again because the wait for a slot may have lasted into a stop. Stop sets the
        // flag under m_writerLock, so once it has done so no further sample enters the queue. This
        // way out, like the one for a full file, must hand back the reserved slot.
        if (m_pMux->m_bStopping) {
            m_pMux->m_queue.CancelReserved();
            return VFW_E_WRONG_STATE;
        }
        // The sum is made in 64 bits so that it cannot wrap near 4 GB. With a limit of 1,000,000,
        // a movie estimate of 900,000, 90,000 queued bytes and a sample of 8,668, it comes to
        // 998,668 + 1332 = 1,000,000 and the sample is still taken; one byte more is refused.
        uint64_t estimate = uint64_t(m_pMux->m_pMovie ? m_pMux->m_pMovie->ByteEstimate() : 0) +
                            m_pMux->m_queuedBytes + uint64_t(length) + 1332;
        if (m_pMux->m_sizeLimit && (estimate > m_pMux->m_sizeLimit || m_pMux->m_bFileFull)) {
            m_pMux->m_queue.CancelReserved();
            // Only the first refused sample sends the event; after that both pins drop what
            // arrives until Pause starts a new recording.
            if (!m_pMux->m_bFileFull) {
                m_pMux->m_bFileFull = TRUE;
                m_pMux->SendEvent(EC_USERABORT, 0, 0);
            }
            return S_OK;
        }
        // The queue needs its own reference, as the caller may release the sample once Receive
        // returns.
        sample->AddRef();
        m_pMux->m_queue.PutReserved(sample, m_streamType);
        // The destructor relies on this count to know how many samples it can take out without
        // blocking.
        InterlockedIncrement(&m_pMux->m_queuedCount);
        m_pMux->m_queuedBytes += DWORD(length) + 32;
    }
    // Signalled after both locks are released, so that the woken thread need not wait for them.
    m_pMux->m_pThread->SignalData();
    return S_OK;
}

STDMETHODIMP CMoovWriterFilterInputPin::EndOfStream() {
    HRESULT hr = CBaseInputPin::EndOfStream();
    // A repeated call reports nothing: the flag stays set until Active or EndFlush clears it for a
    // new stream.
    if (!m_bEOS) {
        m_bEOS = TRUE;
        if (m_pMux->State() == State_Running) m_pMux->SendEvent(EC_COMPLETE, 0, 0);
    }
    return hr;
}

STDMETHODIMP CMoovWriterFilterInputPin::BeginFlush() {
    // Ends a wait inside CheckStreamState, so that a blocked Receive lets go before the base class
    // flushes.
    Flushing(TRUE);
    return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CMoovWriterFilterInputPin::EndFlush() {
    Flushing(FALSE);
    m_bEOS = FALSE;
    return CBaseInputPin::EndFlush();
}

// ---- CMoovWriterFilter -------------------------------------------------------------------

CUnknown* CMoovWriterFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    HRESULT hr = S_OK;
    auto* f = new (std::nothrow) CMoovWriterFilter(outer, &hr);
    if (!f) {
        MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: Creating CMoovWriterFilter instance failed!\n"));
        if (phr) *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    // The constructor can return halfway, so the destructor has to cope with parts that were never
    // created.
    if (FAILED(hr)) {
        delete f;
        if (phr) *phr = hr;
        return nullptr;
    }
    return f;
}

CMoovWriterFilter::CMoovWriterFilter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(u"MOOV_WRITER_FILTER", outer, &m_filterLock, CLSID_MoovWriterFilter, phr) {
    HRESULT hr = S_OK;
    const DWORD expected[2] = {MUX_STREAM_VIDEO, MUX_STREAM_AUDIO};
    for (int i = 0; i < 2; ++i) {
        m_pins[i] = new (std::nothrow) CMoovWriterFilterInputPin(this, &m_filterLock, &hr, i, expected[i]);
        if (!m_pins[i] || FAILED(hr)) {
            MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: CMoovWriterFilterInputPin instance creation failed!!\n"));
            MUX_TRACE((i == 0 ? u"MMF_COMP_MOOV_WRITER_FILTER: CreateInputPin failed for first pin!!\n"
                              : u"MMF_COMP_MOOV_WRITER_FILTER: CreateInputPin failed for second pin!!\n"));
            if (phr) *phr = E_FAIL;
            return;
        }
        // Counted only once the pin is built without error, so GetPin does not hand out a failed
        // one.
        ++m_pinCount;
    }
    try {
        // Reserving now makes a memory shortage show at creation and spares the buffers from
        // growing step by step during a recording.
        WriteBuffer1.reserve(MAX_WRITE_BUFFER);
        WriteBuffer2.reserve(MAX_WRITE_BUFFER);
    } catch (...) {
        if (phr) *phr = E_FAIL;
        return;
    }
    m_hFileWriteStartEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Created set, because no buffer is with the write thread yet; otherwise the first exchange in
    // Write would wait forever. Like the start event it resets itself when a wait succeeds.
    m_hFileWriteDoneEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    m_hStopDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_hStopDone || !m_hFileWriteStartEvent || !m_hFileWriteDoneEvent) {
        MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: CreateEvent failed\n"));
        if (phr) *phr = E_FAIL;
        return;
    }
    // Comes after the pins, buffers and events because the running thread works on this filter.
    m_pThread = new (std::nothrow) CMuxThread(this);
    if (!m_pThread || FAILED(m_pThread->CreateEvents())) {
        MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: Creation thread instance failed\n"));
        if (phr) *phr = E_FAIL;
        return;
    }
    if (!m_pThread->Create()) {
        MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: Creation m_pThreadObj->Create failed\n"));
        if (phr) *phr = E_FAIL;
        return;
    }
}

CMoovWriterFilter::~CMoovWriterFilter() {
    CloseFile();
    if (m_pThread) {
        m_pThread->Exit();
        delete m_pThread;
    }
    // Must follow the end of the multiplexing thread, since a late Write would create the write
    // thread anew.
    StopWriteThread();
    // Samples a stop never took out of the queue.
    while (m_queuedCount > 0) {
        IMediaSample* s = nullptr;
        DWORD type = 0;
        // Cannot block, as m_queuedCount says a sample is there; the reference released below is
        // the one Receive added.
        m_queue.Get(&s, &type);
        InterlockedDecrement(&m_queuedCount);
        if (s) s->Release();
    }
    delete m_pMovie;
    if (m_hStopDone) CloseHandle(m_hStopDone);
    if (m_hFileWriteStartEvent) CloseHandle(m_hFileWriteStartEvent);
    if (m_hFileWriteDoneEvent) CloseHandle(m_hFileWriteDoneEvent);
    for (auto* p : m_pins) delete p;
    delete[] m_pFileName;
}

HRESULT CMoovWriterFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IAMFilterMiscFlags)) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), out);
    if (IsEqualIID(iid, IID_IFileSinkFilter2) || IsEqualIID(iid, IID_IFileSinkFilter))
        return GetInterface(static_cast<IFileSinkFilter2*>(this), out);
    if (IsEqualIID(iid, IID_IMuxFileLimit)) return GetInterface(static_cast<IMuxFileLimit*>(this), out);
    return CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

CBasePin* CMoovWriterFilter::GetPin(int n) { return n >= 0 && n < m_pinCount ? m_pins[n] : nullptr; }

const AMOVIESETUP_FILTER* CMoovWriterFilter::GetSetupData() { return &g_MoovWriterSetup; }

STDMETHODIMP CMoovWriterFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    HRESULT hr = CBaseFilter::JoinFilterGraph(graph, name);
    // Follows the base call, which sets m_pSink; the pins' stream control sends its events to that
    // sink.
    for (int i = 0; i < m_pinCount; ++i) m_pins[i]->SetFilterGraph(m_pSink);
    return hr;
}

STDMETHODIMP CMoovWriterFilter::SetSyncSource(IReferenceClock* clock) {
    for (int i = 0; i < m_pinCount; ++i) m_pins[i]->CBaseStreamControl::SetSyncSource(clock);
    return CBaseFilter::SetSyncSource(clock);
}

STDMETHODIMP CMoovWriterFilter::SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE*) {
    CAutoLock l(&m_nameLock);
    if (!file) return E_POINTER;
    size_t n = 0;
    while (file[n] && n <= kNameChars) ++n;
    // A name of 260 characters passes and is copied with its terminator as 261; a longer one is
    // given up at 261 without measuring the rest.
    if (n > kNameChars) {
        MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: filename is too long!\n"));
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    }
    WCHAR* copy = new (std::nothrow) WCHAR[n + 1];
    if (!copy) {
        MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: Error In Mem Alloc  !!\n"));
        return E_OUTOFMEMORY;
    }
    std::memcpy(copy, file, (n + 1) * sizeof(WCHAR));
    delete[] m_pFileName;
    m_pFileName = copy;
    // OpenFile refuses to work while a handle is open, so an earlier file is closed first.
    CloseFile();
    // Creating the file proves the name; a name that cannot be created is
    // not kept, so that no recording is queued for it.
    HRESULT hr = OpenFile();
    if (FAILED(hr)) {
        MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: OpenFile failed!\n"));
        delete[] m_pFileName;
        m_pFileName = nullptr;
        return hr;
    }
    // Run creates the file anew when the recording begins; until then an empty file of that name
    // stays on the disk.
    CloseFile();
    return S_OK;
}

STDMETHODIMP CMoovWriterFilter::GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) {
    if (!file) return E_POINTER;
    CAutoLock l(&m_nameLock);
    *file = nullptr;
    // Having no name is not an error: the caller gets null and S_OK. Otherwise the caller owns the
    // returned copy.
    if (m_pFileName) {
        *file = DShowTaskStrDup(m_pFileName);
        if (!*file) {
            MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: QzTaskMemAlloc failed!\n"));
            return E_FAIL;
        }
    }
    if (mt) std::memset(mt, 0, sizeof *mt);
    return S_OK;
}

STDMETHODIMP CMoovWriterFilter::SetMode(DWORD flags) {
    if (flags != 1) return E_INVALIDARG;
    m_mode = flags;
    return S_OK;
}

STDMETHODIMP CMoovWriterFilter::GetMode(DWORD* flags) {
    if (!flags) return E_POINTER;
    *flags = m_mode;
    return S_OK;
}

STDMETHODIMP CMoovWriterFilter::SetFileSizeLimit(DWORD bytes) {
    // 0 turns the limit off. Receive reads the value for each sample it is about to queue, so a
    // change also takes effect during a recording.
    m_sizeLimit = bytes;
    return S_OK;
}

STDMETHODIMP CMoovWriterFilter::Pause() {
    CAutoLock l(&m_filterLock);
    // From the running state the same recording goes on, so the movie and its file are kept.
    if (m_State != State_Stopped) {
        for (int i = 0; i < m_pinCount; ++i) m_pins[i]->NotifyFilterState(State_Paused);
        return CBaseFilter::Pause();
    }
    // A movie can still be here when an earlier Pause failed after creating it.
    delete m_pMovie;
    m_pMovie = new (std::nothrow) CMovieWriter(this);
    if (!m_pMovie) {
        MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: ERROR: Failed creating MovieWriter object!\n"));
        return E_FAIL;
    }
    // Both flags must be cleared before CBaseFilter::Pause, because samples can arrive as soon as
    // it activates the pins.
    m_bStopping = FALSE;
    m_bFileFull = FALSE;
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) {
        MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: CBaseFilter::Pause failed!\n"));
        return hr;
    }
    m_pThread->SignalStart();
    for (int i = 0; i < m_pinCount; ++i) m_pins[i]->NotifyFilterState(State_Paused);
    return S_OK;
}

STDMETHODIMP CMoovWriterFilter::Run(REFERENCE_TIME start) {
    CAutoLock l(&m_filterLock);
    for (int i = 0; i < m_pinCount; ++i) m_pins[i]->NotifyFilterState(State_Running, start);
    HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr)) return hr;
    // The file is opened by the first Run, not by Pause. The flag keeps a Run after a pause from
    // opening it again, which would empty it.
    if (!m_bFileStarted && m_pMovie) {
        CAutoLock n(&m_nameLock);
        if (m_pFileName) {
            CloseFile();
            HRESULT open = OpenFile();
            if (FAILED(open)) {
                MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: OpenFile failed!\n"));
                // A file that cannot be opened does not make Run fail; the graph learns of it
                // through this event.
                SendEvent(EC_SINK_WRITE_FAILED, 0, LONG_PTR(static_cast<IBaseFilter*>(this)));
            } else if (FAILED(m_pMovie->InsertFTYP())) {
                MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: m_pMovie->InsertFTYP failed!\n"));
                SendEvent(EC_SINK_WRITE_FAILED, 0, LONG_PTR(static_cast<IBaseFilter*>(this)));
            } else {
                m_bFileStarted = TRUE;
            }
        }
    }
    // Samples queued while paused wait for the file.
    m_pThread->SignalData();
    return S_OK;
}

// The order matters: new samples are refused, the multiplexing thread finishes, the buffers are
// emptied, the movie is closed, and only then is the file handle released.
STDMETHODIMP CMoovWriterFilter::Stop() {
    CAutoLock l(&m_filterLock);
    if (m_State != State_Stopped && m_pMovie) {
        {
            CAutoLock w(&m_writerLock);
            m_bStopping = TRUE;
        }
        m_pThread->SignalStop();
        if (WaitForSingleObject(m_hStopDone, kStopWaitMs) != WAIT_OBJECT_0) {
            MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: Error when waiting for Stop event signal!\n"));
            // The movie box must not be written while samples still are.
            WaitForSingleObject(m_hStopDone, INFINITE);
        }
        // Buffered data must be in the file before the movie's Close, and the buffers are made
        // ready for the next recording.
        FlushWriteBuffers();
        if (m_bFileStarted && FAILED(m_pMovie->Close()))
            MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: m_pMovie->Close failed!\n"));
        delete m_pMovie;
        m_pMovie = nullptr;
    }
    {
        CAutoLock n(&m_nameLock);
        CloseFile();
        // A name serves one recording: without a new SetFileName, the next Run opens no file.
        delete[] m_pFileName;
        m_pFileName = nullptr;
    }
    for (int i = 0; i < m_pinCount; ++i) m_pins[i]->NotifyFilterState(State_Stopped);
    HRESULT hr = CBaseFilter::Stop();
    if (FAILED(hr)) MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: CBaseFilter::Stop failed!\n"));
    DWORD total = 0, writes = 0;
    MuxWriteStatistics(&total, &writes);
    MUX_TRACE((u"Stop:: Total WriteFile latency = %d ms\n", int(total)));
    // Skipped when nothing was written, as the division would fail; 1200 ms over 40 writes prints
    // 30.
    if (writes) MUX_TRACE((u"Stop:: Average WriteFile latency = %d ms\n", int(total / writes)));
    return hr;
}
