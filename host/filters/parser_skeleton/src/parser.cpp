// The parser source filters' skeleton.
#include "parser_skeleton/parser.h"

#include <algorithm>
#include <cstring>

#include "filters/component_settings.h"
#include "filters/perf_logger.h"

namespace {

// The largest 64-bit time stands for "no end". SeekTo passes it on as the input pin's stop, and
// QueueSample uses it in place of a negative stop.
constexpr REFERENCE_TIME kOpenStop = 0x7FFFFFFFFFFFFFFFLL;
constexpr DWORD kAllSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                  AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                  AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
// CInputPin keeps its m_workerState in the same numbers: 0 paused, 1 delivering, 2 told to exit.
// SeekTo and Seek compare that state with a literal 1, so the values must stay in step.
enum WorkerCommand : DWORD { kCmdPause = 0, kCmdRun = 1, kCmdExit = 2 };

}  // namespace

// ---- the filter -----------------------------------------------------------------------------
CParser::CParser(ParserFormat* format, LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(format->Traits().filterName, outer, &m_csFilter, *format->Traits().clsid, phr),
      m_pFormat(format) {
    HRESULT hr = S_OK;
    m_pOutput = new (std::nothrow) COutputPin(this, &m_csFilter, &hr);
    if (!m_pOutput) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        m_pInput = new (std::nothrow) CInputPin(this, &m_csFilter, &hr);
        if (!m_pInput) hr = E_OUTOFMEMORY;
    }
    // Only a failure is written, so an error already stored by the base class is not covered by a
    // success from here.
    if (phr && FAILED(hr)) *phr = hr;
}

// The order matters. Deleting the input pin stops the worker, which still delivers through the
// output pin and runs the format's Deliver, so the output pin goes second and the format last.
CParser::~CParser() {
    if (Traits().entryExitTraces) NKDbgPrintfW(u"+CParser::~CParser");
    delete m_pInput;
    delete m_pOutput;
    if (Traits().entryExitTraces) NKDbgPrintfW(u"-CParser::~CParser");
    delete m_pFormat;
}

CBasePin* CParser::GetPin(int n) {
    if (n == 0) return m_pInput;
    if (n == 1) return m_pOutput;
    return nullptr;
}

STDMETHODIMP CParser::Run(REFERENCE_TIME start) {
    const HRESULT hr = CBaseFilter::Run(start);
    // The test is for anything but S_OK, so a success code such as S_FALSE is traced too and still
    // returned unchanged.
    if (Traits().runTrace && hr != S_OK) {
        NKDbgPrintfW(u"ERROR: %S line %d: ", __FILE__, __LINE__);
        NKDbgPrintfW(u"ERROR: Base filter put to run state failed 0x%x\n", unsigned(hr));
    }
    return hr;
}

// Starts the delivery only on the way from stopped to paused. A pause out of the running state
// leaves the worker and its position alone. The base class goes first because it activates the
// pins: the output queue must exist before SeekTo lets the worker send samples.
STDMETHODIMP CParser::Pause() {
    bool was_stopped;
    {
        CAutoLock l(&m_csFilter);
        // Read before the base class call, which changes m_State.
        was_stopped = m_State == State_Stopped;
    }
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    if (was_stopped && m_pInput->IsConnected()) {
        REFERENCE_TIME start, stop;
        {
            CAutoLock l(&m_csSeek);
            if (Traits().pauseFromStopRewinds) m_rtStart = 0;
            start = m_rtStart;
            stop = m_rtStop;
        }
        // A worker that cannot start (its buffers cannot be had) fails the
        // pause, so that the graph does not run a source that never ends.
        hr = SeekTo(start, stop, true);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Stops the worker, stores the new range, moves the read position and starts the worker again. The
// range must be stored before the restart, since the first sample afterwards makes QueueSample
// announce a new segment from m_rtStart and m_rtStop. Pause uses the same path for the first
// start, when no worker is running yet.
HRESULT CParser::SeekTo(REFERENCE_TIME start, REFERENCE_TIME stop, bool) {
    CInputPin* in = m_pInput;
    bool paused = false;
    if (in->WorkerState() == 1) {
        // The flush comes before PauseStreaming: a worker waiting on a full queue or buffer
        // downstream has to be let go before it can take the pause command.
        in->BeginFlush();
        // A thread cannot wait for its own reply, so a seek made on the worker only flushes and
        // leaves the thread going.
        if (!in->OnWorker()) {
            in->PauseStreaming();
            paused = true;
        }
        in->EndFlush();
    }
    {
        CAutoLock l(&m_csSeek);
        m_rtStart = start;
        m_rtStop = stop;
    }
    // The input pin gets an open stop. The requested stop lives only in m_rtStop and reaches
    // downstream with the new segment; it does not shorten the reading.
    HRESULT hr = in->Seek(start, kOpenStop);
    if (FAILED(hr) || in->OnWorker()) return hr;
    // PauseStreaming has set the state to 0, so Seek saw no running worker and did not restart it;
    // that is done here.
    if (in->WorkerState() != 1 || paused) hr = in->StartStreaming();
    return hr;
}

// ---- the output pin ---------------------------------------------------------------------------
COutputPin::COutputPin(CParser* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(u"Parser output", filter, lock, phr, u"Output"), m_pParser(filter) {}

COutputPin::~COutputPin() { delete m_pQueue; }

HRESULT COutputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IMediaSeeking)) {
        // Seeking is offered only if the format answers it; otherwise a caller finds no
        // IMediaSeeking on this pin at all.
        if (!m_pParser->Format()->AnswersSeeking()) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return GetInterface(static_cast<IMediaSeeking*>(this), out);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, out);
}

HRESULT COutputPin::CheckMediaType(const CMediaType* mt) {
    if (!mt) return E_POINTER;
    if (!IsEqualGUID(mt->majortype, m_pParser->Format()->OutputMajorType())) return S_FALSE;
    // With the full check, subtype and format type must match the format's own output type as
    // well. If the format cannot name that type yet, every proposal is refused.
    if (m_pParser->Traits().fullOutputTypeCheck) {
        CMediaType mine;
        if (FAILED(m_pParser->Format()->OutputType(&mine))) return S_FALSE;
        if (!IsEqualGUID(mt->subtype, mine.subtype) || !IsEqualGUID(mt->formattype, mine.formattype)) return S_FALSE;
    }
    return S_OK;
}

HRESULT COutputPin::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) return E_INVALIDARG;
    return m_pParser->Format()->OutputTypeAt(position, mt);
}

HRESULT COutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    // The format's numbers replace whatever downstream asked for. What the allocator grants is not
    // compared here; DeliverData checks the size of each sample before it copies.
    ALLOCATOR_PROPERTIES req = m_pParser->Format()->OutputBuffers(), got{};
    (void)props;
    return allocator->SetProperties(&req, &got);
}

// Returns 0 when the size is not known. The delivery loops take 0 as "no limit from downstream",
// not as an empty buffer.
LONG COutputPin::DownstreamBufferSize() {
    ALLOCATOR_PROPERTIES p{};
    if (!m_pAllocator || FAILED(m_pAllocator->GetProperties(&p))) return 0;
    return p.cbBuffer;
}

HRESULT COutputPin::Active() {
    // Set before the connection test, so that the first sample after activation always opens a new
    // segment.
    m_bDiscontinuity = TRUE;
    if (!IsConnected()) return S_OK;
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    CAutoLock l(&m_csQueue);
    if (m_pQueue) return S_OK;
    hr = S_OK;
    // The queue sends from a thread of its own (not automatic, queued), in exact batches of one
    // sample, with a list size of 10. The worker therefore does not wait inside the downstream
    // filter's Receive.
    m_pQueue = new (std::nothrow) COutputQueue(GetConnected(), &hr, FALSE, TRUE, 1, TRUE, 10, THREAD_PRIORITY_NORMAL);
    if (!m_pQueue) {
        if (m_pParser->Traits().queueTraces)
            PARSER_ERROR(u"COutputPin:: Output Queue Allocation Failed Out of Memory\r\n");
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        delete m_pQueue;
        m_pQueue = nullptr;
        if (m_pParser->Traits().queueTraces) PARSER_ERROR(u"COutputPin:: Output Queue Allocation Failed Unknown\r\n");
        return hr;
    }
    return S_OK;
}

HRESULT COutputPin::Inactive() {
    // The base class decommits the allocator first, which ends a wait in GetDeliveryBuffer. The
    // queue is then deleted under the lock, and a sample arriving later finds no queue and is
    // released by QueueSample.
    HRESULT hr = CBaseOutputPin::Inactive();
    CAutoLock l(&m_csQueue);
    delete m_pQueue;
    m_pQueue = nullptr;
    m_bEosSeen = FALSE;
    return hr;
}

HRESULT COutputPin::DeliverEndOfStream() {
    CAutoLock l(&m_csQueue);
    // The flag stays up until Inactive. With the sendAnyway trait, QueueSample uses it to repeat
    // the end of stream after a late sample.
    if (m_pParser->Traits().eosSeenFlag) m_bEosSeen = TRUE;
    if (m_pQueue) m_pQueue->EOS();
    return S_OK;
}

HRESULT COutputPin::DeliverBeginFlush() {
    CAutoLock l(&m_csQueue);
    // This flag is lowered in QueueSample by the first sample after the flush, not by
    // DeliverEndFlush.
    m_bFlushing = TRUE;
    if (m_pQueue) m_pQueue->BeginFlush();
    return S_OK;
}

HRESULT COutputPin::DeliverEndFlush() {
    CAutoLock l(&m_csQueue);
    // Makes the next sample carry a discontinuity and send a new segment ahead of it, which is how
    // a seek's new start gets downstream.
    m_bDiscontinuity = TRUE;
    if (m_pQueue) m_pQueue->EndFlush();
    return S_OK;
}

HRESULT COutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CAutoLock l(&m_csQueue);
    if (m_pQueue) m_pQueue->NewSegment(start, stop, rate);
    return S_OK;
}

// Takes over the caller's reference on every path: it is released here if there is no queue, and
// otherwise handed to the queue. Callers must not touch the sample afterwards.
HRESULT COutputPin::QueueSample(IMediaSample* out, REFERENCE_TIME start, REFERENCE_TIME stop) {
    CAutoLock l(&m_csQueue);
    if (!m_pQueue) {
        out->Release();
        return S_FALSE;
    }
    if (m_bDiscontinuity) {
        m_bDiscontinuity = FALSE;
        out->SetDiscontinuity(TRUE);
        REFERENCE_TIME s, e;
        double rate;
        {
            // m_csSeek is taken inside m_csQueue. Code that holds m_csSeek must not call into the
            // queue methods, or two threads could block each other; EndOfStream and SeekTo let go
            // of it first for that reason.
            CAutoLock k(&m_pParser->m_csSeek);
            s = m_pParser->m_rtStart;
            e = m_pParser->m_rtStop;
            rate = m_pParser->m_dRate;
        }
        if (e < 0) e = kOpenStop;   // a stop not set goes as the largest time
        m_pQueue->NewSegment(s, e, rate);
        m_bFlushing = FALSE;
    }
    out->SetTime(&start, &stop);
    m_pQueue->Receive(out);   // the queue takes the reference
    // SendAnyway pushes out a batch that is not yet full. Once the end of stream has been seen,
    // EOS is sent again instead, so that it stands behind this sample too.
    if (m_pParser->Traits().sendAnyway) {
        if (m_bEosSeen) m_pQueue->EOS();
        else m_pQueue->SendAnyway();
    }
    return S_OK;
}

// Copies the data into a downstream buffer, so the caller keeps its own. S_FALSE means that nobody
// is there to take it; DeliverFrame turns that into success, and the delivery goes on.
HRESULT COutputPin::DeliverData(const BYTE* data, LONG length, REFERENCE_TIME start, REFERENCE_TIME stop) {
    m_frameStop = stop;
    {
        // The lock covers only this test. GetDeliveryBuffer below may block, and holding the lock
        // there would keep BeginFlush and Inactive from ending the wait.
        CAutoLock l(&m_csQueue);
        if (!IsConnected() || !m_pQueue) return S_FALSE;
    }
    IMediaSample* out = nullptr;
    // These times go only to the allocator: 20000 units of 100 ns make 2 ms. The sample gets its
    // real start and stop in QueueSample.
    REFERENCE_TIME ask_start = start, ask_stop = start + 20000;
    HRESULT hr = GetDeliveryBuffer(&out, &ask_start, &ask_stop, 0);
    if (FAILED(hr) || !out) return hr;
    if (out->GetSize() < length) {
        out->Release();
        return E_INVALIDARG;
    }
    BYTE* p = nullptr;
    out->GetPointer(&p);
    if (length > 0) memcpy(p, data, size_t(length));
    out->SetActualDataLength(length);
    return QueueSample(out, start, m_frameStop);
}

// The way without a copy, for a sample that already came from the downstream allocator.
// QueueSample takes its reference, whatever the result; a sample without times goes out with 0 and
// 0.
HRESULT COutputPin::DeliverBuffer(IMediaSample* sample) {
    REFERENCE_TIME s = 0, e = 0;
    sample->GetTime(&s, &e);
    return QueueSample(sample, s, e);
}

// The first caller becomes the master and stays it. For any other pin, SetPositions and SetRate
// succeed without doing anything, so one seek of the graph does not reposition the file several
// times.
bool COutputPin::IsMaster() {
    CAutoLock l(&m_pParser->m_csSeek);
    if (!m_pParser->m_pMaster) m_pParser->m_pMaster = this;
    return m_pParser->m_pMaster == this;
}

STDMETHODIMP COutputPin::GetCapabilities(DWORD* caps) {
    if (!caps) return E_POINTER;
    *caps = kAllSeekingCaps;
    return S_OK;
}
STDMETHODIMP COutputPin::CheckCapabilities(DWORD* caps) {
    if (!caps) return E_POINTER;
    // One bit outside the mask is enough for S_FALSE. Asking for CanSeekAbsolute together with
    // CanPlayBackwards fails, although the first alone would pass.
    if ((*caps & ~kAllSeekingCaps) == 0) return S_OK;
    if (m_pParser->Traits().checkCapsTrace) PARSER_ERROR(u"COutputPin::CheckCapabilities Error\r\n");
    return S_FALSE;
}
STDMETHODIMP COutputPin::IsFormatSupported(const GUID* f) {
    if (!f) return E_POINTER;
    return IsEqualGUID(*f, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}
STDMETHODIMP COutputPin::QueryPreferredFormat(GUID* f) {
    if (!f) return E_POINTER;
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}
STDMETHODIMP COutputPin::GetTimeFormat(GUID* f) { return QueryPreferredFormat(f); }
STDMETHODIMP COutputPin::IsUsingTimeFormat(const GUID* f) {
    if (!f) return E_POINTER;
    return IsEqualGUID(*f, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}
STDMETHODIMP COutputPin::SetTimeFormat(const GUID* f) {
    if (!f) return E_POINTER;
    if (IsEqualGUID(*f, TIME_FORMAT_MEDIA_TIME)) return IsMaster() ? S_OK : E_NOTIMPL;
    if (IsEqualGUID(*f, TIME_FORMAT_NONE)) return S_OK;
    return E_NOTIMPL;
}
STDMETHODIMP COutputPin::GetDuration(LONGLONG* d) {
    if (!d) return E_POINTER;
    *d = m_pParser->m_rtDuration;
    return S_OK;
}
STDMETHODIMP COutputPin::GetStopPosition(LONGLONG* s) {
    if (!s) return E_POINTER;
    CAutoLock l(&m_pParser->m_csSeek);
    *s = m_pParser->m_rtStop;
    return S_OK;
}
STDMETHODIMP COutputPin::GetCurrentPosition(LONGLONG*) { return E_NOTIMPL; }
STDMETHODIMP COutputPin::ConvertTimeFormat(LONGLONG* target, const GUID* tf, LONGLONG source, const GUID* sf) {
    if (!target) return E_POINTER;
    // A null format means the one in use, which is media time here. With media time on both sides
    // the conversion is a plain copy.
    auto ok = [](const GUID* g) { return !g || IsEqualGUID(*g, TIME_FORMAT_MEDIA_TIME); };
    if (!ok(tf) || !ok(sf)) return E_INVALIDARG;
    *target = source;
    return S_OK;
}

// Works out the new range from the stored one and seeks if the start is named. Relative values
// count from the last start that was set, not from the place being played. With m_rtStart at
// 50000000 (5 s), a relative start of 20000000 gives 70000000, and an incremental stop of 10000000
// then gives 80000000.
STDMETHODIMP COutputPin::SetPositions(LONGLONG* current, DWORD cf, LONGLONG* stop, DWORD sf) {
    if (!IsMaster()) return S_OK;
    if (!m_pParser->Format()->SeeksPositions()) return S_FALSE;
    const DWORD cpos = cf & AM_SEEKING_PositioningBitsMask, spos = sf & AM_SEEKING_PositioningBitsMask;
    if ((cpos && !current) || (spos && !stop)) return E_POINTER;
    REFERENCE_TIME start, end;
    {
        CAutoLock l(&m_pParser->m_csSeek);
        start = m_pParser->m_rtStart;
        end = m_pParser->m_rtStop;
    }
    const REFERENCE_TIME old_start = start;
    switch (cpos) {
        case AM_SEEKING_AbsolutePositioning: start = *current; break;
        case AM_SEEKING_RelativePositioning: start = old_start + *current; break;
        default: break;   // 3 keeps the value but counts as a change
    }
    // Runs after the start is settled, because an incremental stop counts from the new start,
    // while a relative one counts from the old stop.
    switch (spos) {
        case AM_SEEKING_AbsolutePositioning: end = *stop; break;
        case AM_SEEKING_RelativePositioning: end = end + *stop; break;
        case AM_SEEKING_IncrementalPositioning: end = start + *stop; break;
        default: break;
    }
    // A change of the stop alone is only stored: no flush, no restart. Downstream learns of it
    // with the next new segment.
    if (cpos == 0) {
        if (spos == 0) return S_FALSE;
        CAutoLock l(&m_pParser->m_csSeek);
        m_pParser->m_rtStop = end;
        return S_OK;
    }
    return m_pParser->SeekTo(start, end, true);
}

STDMETHODIMP COutputPin::GetPositions(LONGLONG* current, LONGLONG* stop) {
    CAutoLock l(&m_pParser->m_csSeek);
    // This is the start of the last seek, not the playing position; EndOfStream may also have set
    // it back to 0.
    if (current) *current = m_pParser->m_rtStart;
    if (stop) *stop = m_pParser->m_rtStop;
    return S_OK;
}
STDMETHODIMP COutputPin::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    if (earliest) *earliest = 0;
    if (latest) *latest = m_pParser->m_rtDuration;
    return S_OK;
}
STDMETHODIMP COutputPin::SetRate(double rate) {
    if (!IsMaster()) return S_OK;
    CAutoLock l(&m_pParser->m_csSeek);
    // Only stored. The rate travels downstream with the next new segment, so samples already
    // flowing are not affected.
    m_pParser->m_dRate = rate;
    return S_OK;
}
STDMETHODIMP COutputPin::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    CAutoLock l(&m_pParser->m_csSeek);
    *rate = m_pParser->m_dRate;
    return S_OK;
}
STDMETHODIMP COutputPin::GetPreroll(LONGLONG* p) {
    if (!p) return E_POINTER;
    *p = 0;
    return S_OK;
}

// ---- the input pin ------------------------------------------------------------------------------
CInputPin::CInputPin(CParser* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin(u"Parser input", filter, lock, phr, u"Input", PINDIR_INPUT), CAMThread(phr), m_pParser(filter) {}

CInputPin::~CInputPin() {
    const DWORD t0 = GetTickCount();
    // The worker must be gone before the reader and the allocator are released, as it uses both.
    StopStreaming();
    if (m_pReader) m_pReader->Release();
    if (m_pAllocator) m_pAllocator->Release();
    m_pReader = nullptr;
    m_pAllocator = nullptr;
    PerfLoggerLogValues(1, GetTickCount() - t0, 0, 0);
    PerfLoggerMemUsageMeasure(4);
    PerfLoggerClose(PerfLoggerReport(0, 0), 0);
}

HRESULT CInputPin::CheckMediaType(const CMediaType* mt) {
    if (!mt) return E_POINTER;
    if (IsEqualGUID(mt->majortype, MEDIATYPE_Stream) && m_pParser->Format()->AcceptsInput(mt->subtype)) return S_OK;
    if (m_pParser->Traits().entryExitTraces) PARSER_ERROR(u"CInputPin:: Input Pin Type Mismatch Error\r\n");
    return S_FALSE;
}

HRESULT CInputPin::GetMediaType(int position, CMediaType* mt) { return m_pParser->Format()->InputTypeAt(position, mt); }

HRESULT ParserFormat::InputTypeAt(int position, CMediaType* mt) {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Stream);
    const GUID sub = InputSubtype();
    mt->SetSubtype(&sub);
    return S_OK;
}

// Offers the reader an allocator of our own, sets the buffers of the one it picks and keeps that
// in m_pAllocator. On failure m_pAllocator stays null.
HRESULT CInputPin::RequestReaderAllocator() {
    HRESULT hr = S_OK;
    CUnknown* u = CMemAllocator::CreateInstance(nullptr, &hr);
    if (!u) return E_OUTOFMEMORY;
    IMemAllocator* mine = nullptr;
    // A freshly created object has no references yet. This query gives it the first one, which the
    // Release near the end drops again, so an allocator the reader did not choose disappears
    // there.
    u->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&mine));
    if (!mine) return E_OUTOFMEMORY;
    ALLOCATOR_PROPERTIES req = m_pParser->Format()->ReaderBuffers();
    IMemAllocator* actual = nullptr;
    hr = m_pReader->RequestAllocator(mine, &req, &actual);
    if (SUCCEEDED(hr) && actual) {
        // The reader only proposes: the buffer size is ours to set, the
        // count the larger of the reader's and ours.
        ALLOCATOR_PROPERTIES want = m_pParser->Format()->ReaderBuffers(), got{};
        if (want.cbAlign < 1) want.cbAlign = 1;
        // If the reader answers 4 buffers and the format wants 2, 4 are used; if the format wants
        // 8, it stays at 8.
        if (req.cBuffers > want.cBuffers) want.cBuffers = req.cBuffers;
        hr = actual->SetProperties(&want, &got);
        if (SUCCEEDED(hr)) {
            // RequestAllocator hands the allocator back without a reference of its own.
            if (actual == mine) actual->AddRef();
            m_pAllocator = actual;
        }
    }
    mine->Release();
    // A reader that reports success but names no allocator counts as a failure, so that
    // CompleteConnect does not go on without buffers.
    if (SUCCEEDED(hr) && !m_pAllocator) hr = E_FAIL;
    return hr;
}

// Gets the reader, then the buffers, then the length, and lets the format index the file during
// the connection. The reader must be stored before Index, which is handed this pin to read
// through. Duration and start position are published only once all of it has worked.
HRESULT CInputPin::CompleteConnect(IPin* receive) {
    HRESULT hr = CBasePin::CompleteConnect(receive);
    if (FAILED(hr)) return hr;
    const ParserTraits& t = m_pParser->Traits();
    PerfLoggerOpen(t.perfComponent, 0, 0, 2, 5, 1, 12);
    PerfLoggerMemUsageMeasure(0);
    m_connectTick = GetTickCount();
    IAsyncReader* reader = nullptr;
    if (FAILED(receive->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || !reader) {
        if (t.runTrace) PARSER_ERROR(u"CParser::CompleteConnect Failed AsyncReader Interface is not active\r\n");
        return E_NOINTERFACE;
    }
    m_pParser->Format()->OnReaderFound();
    CAutoLock l(&m_csPin);
    if (m_pReader) {
        reader->Release();
        return VFW_E_ALREADY_CONNECTED;
    }
    m_pReader = reader;
    hr = RequestReaderAllocator();
    if (SUCCEEDED(hr)) hr = m_pReader->Length(&m_total, &m_available);
    if (SUCCEEDED(hr) && m_total <= 0) {
        if (t.parseTraces) PARSER_ERROR(u"First Cycle Parse:File Size 0 or less !!!\r\n");
        // The traits decide what an empty file means: a failure code breaks the connection, a
        // success code lets Index run.
        hr = t.zeroLengthResult;
    }
    uint32_t frames = 0;
    uint64_t duration_ms = 0;
    if (SUCCEEDED(hr)) {
        m_readPosition = 0;
        hr = m_pParser->Format()->Index(this, &frames, &duration_ms);
        if (FAILED(hr)) duration_ms = 0;
    }
    if (FAILED(hr)) {
        // Broken again: the filter stays usable for a new connection.
        if (m_pAllocator) m_pAllocator->Release();
        m_pAllocator = nullptr;
        m_pReader->Release();
        m_pReader = nullptr;
        m_duration = 0;
        m_pParser->m_rtDuration = 0;
        return hr;
    }
    m_frames = frames;
    m_duration = m_pParser->Format()->Duration(duration_ms);
    m_start = 0;
    m_stop = m_duration;
    m_bSeekable = TRUE;
    // Delivery begins at the byte offset the format gives for time 0, asked for only after Index
    // has run.
    m_readPosition = m_pParser->Format()->SeekOffset(0);
    m_pParser->m_rtDuration = m_duration;
    PerfLoggerLogValues(0, GetTickCount() - m_connectTick, 0, 0);
    PerfLoggerMemUsageMeasure(1);
    return S_OK;
}

STDMETHODIMP CInputPin::Disconnect() {
    if (m_pParser->Traits().entryExitTraces) NKDbgPrintfW(u"+CInputPin::Disconnect");
    // Done before the pin lock is taken and before anything is released, as the worker may still
    // be reading. It waits for the worker, so this must not run on the worker's own thread.
    StopStreaming();
    {
        CAutoLock l(&m_csPin);
        if (m_pReader) m_pReader->Release();
        if (m_pAllocator) m_pAllocator->Release();
        m_pReader = nullptr;
        m_pAllocator = nullptr;
    }
    const HRESULT hr = CBasePin::Disconnect();
    if (m_pParser->Traits().entryExitTraces) NKDbgPrintfW(u"-CInputPin::Disconnect");
    return hr;
}

STDMETHODIMP CInputPin::EndOfStream() {
    if (m_pParser->Traits().eosResetsStart) {
        CAutoLock l(&m_pParser->m_csSeek);
        // The next pause from stopped then begins at the start of the file instead of at the last
        // seek target.
        m_pParser->m_rtStart = 0;
    }
    return m_pParser->Output()->DeliverEndOfStream();
}

STDMETHODIMP CInputPin::BeginFlush() {
    // Raised before the downstream flush. A worker released by that flush then already sees the
    // flag and gives up quietly instead of reporting an abort.
    m_bFlushing = TRUE;
    return m_pParser->Output()->DeliverBeginFlush();
}

STDMETHODIMP CInputPin::EndFlush() {
    m_bFlushing = FALSE;
    return m_pParser->Output()->DeliverEndFlush();
}

// S_OK means that all bytes arrived. S_FALSE comes from the reader when the file ends inside the
// range. A length of 0 succeeds without a read, so an empty frame does not stop a delivery loop.
HRESULT CInputPin::ReadAt(LONGLONG position, LONG length, BYTE* buffer) {
    if (!m_pReader) return E_UNEXPECTED;
    if (length <= 0) return S_OK;
    return m_pReader->SyncRead(position, length, buffer);
}

HRESULT CInputPin::GetEmptySample(IMediaSample** sample) {
    *sample = nullptr;
    if (!m_pAllocator) return E_UNEXPECTED;
    // Waits until a buffer is free; decommitting the allocator ends the wait with an error.
    return m_pAllocator->GetBuffer(sample, nullptr, nullptr, 0);
}

// The caller keeps its sample, since the data is copied. S_FALSE from here means that a flush is
// on, and the loops then stop without an end of stream.
HRESULT CInputPin::DeliverFrame(IMediaSample* sample) {
    if (m_pParser->IsStopped()) return VFW_E_WRONG_STATE;
    if (m_bFlushing) return S_FALSE;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    REFERENCE_TIME s = 0, e = 0;
    sample->GetTime(&s, &e);
    // A copy that cannot be handed on is a failure, never a silent loss
    // (an output pin that is not connected takes nothing, and says so).
    const HRESULT hr = m_pParser->Output()->DeliverData(p, sample->GetActualDataLength(), s, e);
    return hr == S_FALSE ? S_OK : hr;
}

// Packs frames into samples, from first_frame to the last one indexed. m_readPosition must already
// point at first_frame. gap_before gives the bytes to skip ahead of a frame, length_of its size,
// and stamp sets the sample's times. max_frames must be at least 1, because i moves on only by the
// frames gathered.
void CInputPin::DeliverIndexed(uint32_t first_frame, uint32_t max_frames, bool fill,
                               const std::function<uint32_t(uint32_t)>& gap_before,
                               const std::function<uint32_t(uint32_t)>& length_of,
                               const std::function<void(IMediaSample*, uint32_t, bool)>& stamp) {
    uint64_t position = m_readPosition;
    bool first = true;
    for (uint32_t i = first_frame; i < m_frames;) {
        if (CommandPending()) return;
        IMediaSample* s = nullptr;
        HRESULT hr = GetEmptySample(&s);
        if (FAILED(hr) || !s) {
            AbortDelivery(FAILED(hr) ? hr : E_POINTER);
            return;
        }
        if (first) s->SetDiscontinuity(TRUE);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        // What fits into one sample here and downstream.
        LONG space = s->GetSize();
        const LONG down = m_pParser->Output()->DownstreamBufferSize();
        if (down > 0) space = std::min(space, down);
        LONG used = 0;
        uint32_t n = 0;
        // Why the sample ends early: a frame larger than the sample (nothing
        // more can go), or the end of the data (a frame cut by the end of
        // the file is not delivered).
        enum { kGoOn, kTooLarge, kCut } end = kGoOn;
        while (i + n < m_frames && n < max_frames) {
            const uint32_t len = length_of(i + n);
            // With the position at 1000, a gap of 4 and a length of 100, the read starts at 1004
            // and the next position is 1104. The position moves only after a complete read.
            const uint64_t at = position + gap_before(i + n);
            // With fill, a frame that no longer fits waits for the next sample: in 1000 bytes of
            // space, frames of 400 go two at a time, as the third would make 1200. The test on n
            // lets a first frame pass; the sample's own size limits it below.
            if (fill && n > 0 && used + LONG(len) > space) break;
            if (used + LONG(len) > s->GetSize()) {
                end = kTooLarge;
                break;
            }
            hr = ReadAt(LONGLONG(at), LONG(len), p + used);
            if (hr != S_OK) {
                end = kCut;
                break;
            }
            position = at + len;
            used += LONG(len);
            ++n;
        }
        // Frames gathered before a cut or an oversized frame are still sent; the reason for
        // stopping is acted on afterwards.
        if (n > 0) {
            s->SetActualDataLength(used);
            stamp(s, n, first);
            first = false;
            hr = DeliverFrame(s);
            i += n;
            m_readPosition = position;
        }
        s->Release();
        if (n > 0 && FAILED(hr)) {
            AbortDelivery(hr);
            return;
        }
        // S_FALSE means a flush: leave without an end of stream, because a seek will start the
        // delivery anew.
        if (n > 0 && hr != S_OK) return;
        if (end == kTooLarge) {
            AbortDelivery(VFW_E_BUFFER_OVERFLOW);
            return;
        }
        if (end == kCut) break;
    }
    FinishDelivery();
}

// Sends the file as it is, from m_readPosition to its end. Direct reads into downstream buffers
// and saves the copy; otherwise the data goes through the reader's buffers and DeliverFrame.
void CInputPin::DeliverByteStream(bool direct) {
    COutputPin* out = m_pParser->Output();
    uint64_t position = m_readPosition;
    const uint64_t length = uint64_t(m_total);
    bool first = true;
    while (position < length) {
        if (CommandPending()) return;
        // The direct way does not pass through DeliverFrame, so its tests for stop and flush are
        // made here.
        if (direct && (m_pParser->IsStopped() || m_bFlushing)) return;
        IMediaSample* s = nullptr;
        const HRESULT got = direct ? out->GetDeliveryBuffer(&s, nullptr, nullptr, 0) : GetEmptySample(&s);
        if (FAILED(got) || !s) {
            AbortDelivery(FAILED(got) ? got : E_POINTER);
            return;
        }
        BYTE* p = nullptr;
        s->GetPointer(&p);
        // As much as the buffer holds, and (copied) as much as a buffer
        // downstream holds: every byte goes on, in order, whatever the
        // number and size of the reader's buffers.
        LONG room = s->GetSize();
        const LONG down = direct ? 0 : out->DownstreamBufferSize();
        if (down > 0 && down < room) room = down;
        // With 10000 bytes and buffers of 4096, the pieces are 4096, 4096 and 1808. A buffer
        // without room gives 0, which is caught below, as the loop could never advance with it.
        const LONG n = LONG(std::min<uint64_t>(uint64_t(room > 0 ? room : 0), length - position));
        if (n <= 0) {
            s->Release();
            AbortDelivery(VFW_E_BUFFER_OVERFLOW);
            return;
        }
        const HRESULT read = ReadAt(LONGLONG(position), n, p);
        if (read != S_OK) {
            s->Release();
            // The file ends sooner than it said: the stream ends there; a failed read aborts it.
            if (read == S_FALSE) break;
            AbortDelivery(read);
            return;
        }
        s->SetActualDataLength(n);
        // Every piece gets the same fixed stamp; the times say nothing about the position in the
        // file.
        REFERENCE_TIME a = 0, b = 0xFFFF;
        s->SetTime(&a, &b);
        if (first) s->SetDiscontinuity(TRUE);
        first = false;
        position += uint64_t(n);
        m_readPosition = position;
        HRESULT hr;
        if (direct) {
            hr = out->DeliverBuffer(s);   // the queue takes the sample's reference
        } else {
            hr = DeliverFrame(s);
            s->Release();
        }
        if (FAILED(hr) && !direct) AbortDelivery(hr);
        if (hr != S_OK) return;
    }
    FinishDelivery();
}

void CInputPin::FinishDelivery() {
    EndOfStream();
    PerfLoggerMemUsageMeasure(3);
    PerfLoggerCpuLoadMeasure(1);
    PerfLoggerLogValues(3, GetTickCount() - m_connectTick, 0, 0);
}

void CInputPin::AbortDelivery(HRESULT hr) {
    // A stop, a flush or a new command takes the buffers away on purpose.
    if (m_pParser->IsStopped() || m_bFlushing || CommandPending()) return;
    // A stop can show up as one of these codes from the allocator or DeliverFrame, so neither is
    // reported to the graph.
    if (hr == VFW_E_NOT_COMMITTED || hr == VFW_E_WRONG_STATE) return;
    PARSER_ERROR(u"CInputPin:: The next frame cannot be delivered, the stream is aborted\r\n");
    m_pParser->NotifyEvent(EC_ERRORABORT, LONG_PTR(hr), 0);
}

void CInputPin::BreakOwnConnection() {
    // On the worker the connection cannot be taken down under its own feet:
    // the delivery ends, and the control thread's Disconnect does the rest.
    if (OnWorker()) return;
    Disconnect();
}

// Collects requests still outstanding at the reader. During its flush they come back at once, so a
// timeout of 0 is enough, and each sample is released to return its buffer. The loop ends when no
// sample comes.
void CInputPin::FlushReader() {
    if (!m_pReader) return;
    m_pReader->BeginFlush();
    for (;;) {
        IMediaSample* s = nullptr;
        DWORD_PTR user = 0;
        const HRESULT hr = m_pReader->WaitForNext(0, &s, &user);
        if (!s) break;
        s->Release();
        if (FAILED(hr) && hr != VFW_E_WRONG_STATE) break;
    }
    m_pReader->EndFlush();
}

DWORD CInputPin::ThreadProc() {
    m_workerId = GetCurrentThreadId();
    if (m_pParser->Traits().readsPriority) {
        DWORD priority = 0;
        // A priority of 0, or one equal to the thread's present priority, changes nothing.
        if (ReadComponentSetting(MM_COMPONENT_AUDIODEC, u"Priority", &priority) && priority != 0 &&
            int(priority) != CeGetThreadPriority(GetCurrentThread()))
            CeSetThreadPriority(GetCurrentThread(), int(priority));
    }
    for (;;) {
        const DWORD cmd = GetRequest();
        if (cmd == kCmdExit) {
            Reply(0);
            break;
        }
        // Replies before the delivery, so CallWorker does not hold the control thread for a whole
        // stream. The next command is picked up only after Deliver has returned; the loops
        // therefore look for a pending command on each round.
        Reply(0);
        if (cmd == kCmdRun) m_pParser->Format()->Deliver(this);
        FlushReader();
    }
    return 0;
}

HRESULT CInputPin::StartStreaming() {
    if (!m_pAllocator || !m_pReader) return E_UNEXPECTED;
    // Only a new thread needs the commit. After PauseStreaming the thread still waits for commands
    // and the buffers are still committed.
    if (!ThreadExists()) {
        HRESULT hr = m_pAllocator->Commit();
        if (FAILED(hr)) return hr;
        if (!Create()) return E_FAIL;
    }
    m_workerState = 1;
    CallWorker(kCmdRun);
    return S_OK;
}

// Keeps the thread and its buffers for a quick restart. The reader's flush ends a pending read; a
// wait downstream must have been ended by the caller, as SeekTo and Seek do with BeginFlush.
HRESULT CInputPin::PauseStreaming() {
    if (!ThreadExists()) return E_UNEXPECTED;
    if (m_pReader) m_pReader->BeginFlush();
    m_workerState = 0;
    CallWorker(kCmdPause);
    if (m_pReader) m_pReader->EndFlush();
    return S_OK;
}

// Does nothing without a thread, so Disconnect and the destructor may both call it. The buffers
// are decommitted only after Close has waited for the thread to end.
HRESULT CInputPin::StopStreaming() {
    if (!ThreadExists()) return S_OK;
    if (m_pReader) m_pReader->BeginFlush();
    m_workerState = 2;
    // The worker may wait for a buffer downstream: a flush there releases it.
    m_bFlushing = TRUE;
    // Comes back once the worker has left Deliver. The flag stays up until then, so a delivery cut
    // short by the stop reports no abort.
    CallWorker(kCmdExit);
    m_bFlushing = FALSE;
    if (m_pReader) m_pReader->EndFlush();
    Close();
    PerfLoggerThreadLoadMeasure(m_workerId);
    m_workerId = 0;
    if (m_pAllocator) m_pAllocator->Decommit();
    return S_OK;
}

HRESULT CInputPin::Seek(REFERENCE_TIME start, REFERENCE_TIME stop) {
    // On the worker the pin lock is not taken and the read position is not moved; only the flush
    // is passed on and the range noted.
    if (OnWorker()) {
        if (!m_bSeekable) return VFW_E_WRONG_STATE;
        BeginFlush();
        EndFlush();
        m_start = start;
        m_stop = stop;
        return S_OK;
    }
    CAutoLock l(&m_csPin);
    const bool running = m_workerState == 1;
    // The worker writes m_readPosition as it delivers, so it must be halted before the new
    // position is set, or it could overwrite it.
    if (running) {
        BeginFlush();
        PauseStreaming();
        EndFlush();
    }
    m_start = start;
    m_stop = stop;
    m_pParser->m_rtInputStart = start;
    // Turns 100 ns units into milliseconds: 25000000 becomes 2500. A negative start counts as 0,
    // as the value is passed on unsigned.
    m_readPosition = m_pParser->Format()->SeekOffset(uint64_t(start < 0 ? 0 : start) / 10000);
    if (running) return StartStreaming();
    return S_OK;
}
