// The output queue and stream control.
#include "dshow/baseclasses.h"

// The queue works in one of two modes. Without queueing, calls go straight to the connected pin on
// the caller's thread. With it, callers append to m_List under the object's lock and a worker
// thread takes the items out and calls downstream with no lock held. A batch size below 1 becomes
// 1, so a batch always holds at least one sample.
COutputQueue::COutputQueue(IPin* input, HRESULT* phr, BOOL automatic, BOOL queue, LONG batch, BOOL batch_exact,
                           LONG, DWORD priority)
    : m_pPin(input), m_bQueue(queue), m_lBatchSize(batch < 1 ? 1 : batch), m_bBatchExact(batch_exact) {
    m_pPin->AddRef();
    if (FAILED(input->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin)))) {
        m_pInputPin = nullptr;
        if (phr) *phr = E_NOINTERFACE;
        return;
    }
    // Automatic overrides the queue argument. A worker is needed just where the downstream pin
    // says its Receive may block.
    if (automatic) m_bQueue = m_pInputPin->ReceiveCanBlock() == S_OK;
    if (!m_bQueue) return;
    m_hSem = CreateSemaphore(nullptr, 0, 0x7FFFFFFF, nullptr);
    // Manual reset and signalled from the start, so a flush that comes before any delivery doesn't
    // wait.
    m_evIdle = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    if (m_hSem && m_evIdle) m_hThread = CreateThread(nullptr, 0, ThreadEntry, this, 0, nullptr);
    // This also catches a semaphore or event that couldn't be created, since the thread is started
    // only when both exist.
    if (!m_hThread) {
        if (phr) *phr = E_OUTOFMEMORY;
        return;
    }
    SetThreadPriority(m_hThread, int(priority));
}

COutputQueue::~COutputQueue() {
    if (m_hThread) {
        {
            // The flag is set before the semaphore is released, so the woken worker finds it on
            // its next pass. ThreadProc tests it ahead of the list, so items still queued are not
            // sent; FreeSamples releases them below.
            CAutoLock l(this);
            m_bTerminate = TRUE;
        }
        ReleaseSemaphore(m_hSem, 1, nullptr);
        // The worker uses the handles and the input pin, so it must have ended before they are
        // closed or released. For the same reason the queue can't be destroyed from its own
        // worker, which would wait for itself.
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
    }
    FreeSamples();
    if (m_hSem) CloseHandle(m_hSem);
    if (m_evIdle) CloseHandle(m_evIdle);
    if (m_pInputPin) m_pInputPin->Release();
    m_pPin->Release();
}

DWORD COutputQueue::ThreadEntry(LPVOID arg) { return static_cast<COutputQueue*>(arg)->ThreadProc(); }

// The caller holds the lock. With a batch size of 4, three queued samples wait; a fourth sample, a
// SendAnyway or a control item behind them makes them ready.
bool COutputQueue::BatchReady() {
    if (m_List.empty()) return false;
    if (m_bSendAnyway) return true;
    LONG samples = 0;
    for (auto& i : m_List) {
        if (i.kind != 0) return true;   // a control item sends what precedes it
        samples++;
    }
    return !m_bBatchExact ? samples >= m_lBatchSize || m_lBatchSize == 1 : samples >= m_lBatchSize;
}

// Each pass picks work under the lock and delivers it after the lock is released, so callers can
// go on queueing while downstream blocks.
DWORD COutputQueue::ThreadProc() {
    for (;;) {
        std::vector<Item> batch;
        {
            CAutoLock l(this);
            if (m_bTerminate) return 0;
            if (BatchReady()) {
                // Up to one batch of samples, or one control item.
                if (m_List.front().kind != 0) {
                    batch.push_back(m_List.front());
                    m_List.erase(m_List.begin());
                } else {
                    // Stops at a control item, so a batch never mixes kinds and Deliver can judge
                    // it by its first item. Three samples and an end of stream go out as a batch
                    // of three, then the end of stream on the next pass.
                    while (!m_List.empty() && m_List.front().kind == 0 && LONG(batch.size()) < m_lBatchSize) {
                        batch.push_back(m_List.front());
                        m_List.erase(m_List.begin());
                    }
                }
                // SendAnyway holds until the list is drained. With a batch size of 4 and six
                // samples queued, the first batch leaves two, and the flag sends those as well.
                if (m_List.empty()) m_bSendAnyway = FALSE;
                m_bBusy = TRUE;
                // Reset under the same lock that took the items out, so EndFlush can't see the
                // worker as idle while it has a batch in hand.
                ResetEvent(m_evIdle);
            } else {
                m_bBusy = FALSE;
                // Idle here means that nothing is in hand. A batch that is still too small may
                // remain in the list, which is why IsIdle checks the list too.
                SetEvent(m_evIdle);
            }
        }
        if (batch.empty()) {
            // A count on the semaphore means "look again", not "one item": a call that queues ten
            // samples releases it once, and surplus counts only cause another look at the list.
            WaitForSingleObject(m_hSem, INFINITE);
            continue;
        }
        Deliver(batch);
    }
}

// Gets either one control item or samples alone, and runs on the worker without the lock.
void COutputQueue::Deliver(std::vector<Item>& items) {
    if (items.front().kind == 1) {
        m_pPin->EndOfStream();
        return;
    }
    if (items.front().kind == 2) {
        m_pPin->NewSegment(items.front().start, items.front().stop, items.front().rate);
        return;
    }
    std::vector<IMediaSample*> s;
    for (auto& i : items) s.push_back(i.sample);
    LONG done = 0;
    HRESULT hr = S_OK;
    bool flushing;
    {
        CAutoLock l(this);
        // Read under the lock, which is let go before the downstream call. Holding it there would
        // keep BeginFlush from running while the worker is blocked.
        flushing = m_bFlushing;
    }
    if (!flushing && m_hr == S_OK) hr = m_pInputPin->ReceiveMultiple(s.data(), LONG(s.size()), &done);
    // The queue's reference on each sample ends here, whether it was delivered or dropped.
    for (auto* p : s) p->Release();
    CAutoLock l(this);
    // The first result other than S_OK is kept, S_FALSE included. From then on samples are
    // dropped, until Reset or EndFlush clears it.
    if (hr != S_OK && m_hr == S_OK) m_hr = hr;
}

// Control items are thrown away too, but only samples carry a reference to release.
void COutputQueue::FreeSamples() {
    CAutoLock l(this);
    for (auto& i : m_List)
        if (i.kind == 0) i.sample->Release();
    m_List.clear();
    m_bSendAnyway = FALSE;
}

HRESULT COutputQueue::Receive(IMediaSample* sample) {
    LONG n = 0;
    return ReceiveMultiple(&sample, 1, &n);
}

// Takes over one reference for each sample, on refusal as well as on success, so the caller must
// not release them afterwards. In queued mode S_OK means accepted, not delivered: a downstream
// failure shows up as the result of a later call.
HRESULT COutputQueue::ReceiveMultiple(IMediaSample** samples, LONG n, LONG* processed) {
    if (processed) *processed = 0;
    if (!m_bQueue) {
        HRESULT hr = m_hr;
        LONG done = 0;
        if (hr == S_OK && !m_bFlushing) hr = m_pInputPin->ReceiveMultiple(samples, n, &done);
        for (LONG i = 0; i < n; i++) samples[i]->Release();
        if (processed) *processed = done;
        if (hr != S_OK && m_hr == S_OK) m_hr = hr;
        return hr;
    }
    {
        CAutoLock l(this);
        if (m_bFlushing || m_hr != S_OK) {
            for (LONG i = 0; i < n; i++) samples[i]->Release();
            return m_bFlushing ? S_FALSE : m_hr;
        }
        for (LONG i = 0; i < n; i++) m_List.push_back(Item{0, samples[i], 0, 0, 0});
        if (processed) *processed = n;
    }
    ReleaseSemaphore(m_hSem, 1, nullptr);
    return S_OK;
}

// When queueing, the end of stream takes its place in the list behind the samples already there,
// so it can't overtake them. NewSegment does the same.
void COutputQueue::EOS() {
    if (!m_bQueue) {
        m_pPin->EndOfStream();
        return;
    }
    {
        CAutoLock l(this);
        m_List.push_back(Item{1, nullptr, 0, 0, 0});
    }
    ReleaseSemaphore(m_hSem, 1, nullptr);
}

void COutputQueue::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (!m_bQueue) {
        m_pPin->NewSegment(start, stop, rate);
        return;
    }
    {
        CAutoLock l(this);
        m_List.push_back(Item{2, nullptr, start, stop, rate});
    }
    ReleaseSemaphore(m_hSem, 1, nullptr);
}

void COutputQueue::SendAnyway() {
    if (!m_bQueue) return;
    {
        CAutoLock l(this);
        m_bSendAnyway = TRUE;
    }
    ReleaseSemaphore(m_hSem, 1, nullptr);
}

// The flag goes up before the list is emptied, so Receive can't add samples in between. The
// downstream BeginFlush then frees a worker blocked in delivery, which EndFlush relies on.
void COutputQueue::BeginFlush() {
    {
        CAutoLock l(this);
        m_bFlushing = TRUE;
    }
    FreeSamples();
    m_pPin->BeginFlush();
}

void COutputQueue::EndFlush() {
    // What the thread has in hand is delivered (or dropped) before the end.
    if (m_bQueue) WaitForSingleObject(m_evIdle, INFINITE);
    // Control items are still accepted during a flush, so the list is emptied once more before
    // samples are let in.
    FreeSamples();
    {
        CAutoLock l(this);
        m_bFlushing = FALSE;
        m_hr = S_OK;
    }
    m_pPin->EndFlush();
}

// Clears the kept result only; queued items stay.
void COutputQueue::Reset() {
    CAutoLock l(this);
    m_hr = S_OK;
}

BOOL COutputQueue::IsIdle() {
    CAutoLock l(this);
    return m_List.empty() && !m_bBusy;
}

// Counts control items as well as samples, but not the batch the worker has in hand.
LONG COutputQueue::Queued() {
    CAutoLock l(this);
    return LONG(m_List.size());
}

// ---- CBaseStreamControl -----------------------------------------------------------------------

CBaseStreamControl::CBaseStreamControl() = default;

// A null start means now and kNever means not at all; other values are compared with the sample
// times in CheckStreamState. The cookie comes back with the started event, which the first flowing
// sample raises.
STDMETHODIMP CBaseStreamControl::StartAt(const REFERENCE_TIME* start, DWORD cookie) {
    CAutoLock l(&m_CritSec);
    if (start && *start == kNever) {
        // Never: the stream discards until the next StartAt.
        m_tStartTime = kNever;
        m_dwStartCookie = 0;
        m_bStartPending = FALSE;
        m_bStartDefined = FALSE;
        m_StreamState = STREAM_DISCARDING;
        return S_OK;
    }
    m_tStartTime = start ? *start : kAlways;
    m_dwStartCookie = cookie;
    m_bStartPending = TRUE;
    // A start of "now" has no time to report, so GetInfo gives 0 without the defined flag.
    m_bStartDefined = start != nullptr;
    // A stop given before this start no longer holds.
    m_tStopTime = kNever;
    m_dwStopCookie = 0;
    m_bStopPending = FALSE;
    m_bStopDefined = FALSE;
    m_bStopSendExtra = FALSE;
    if (!start) m_StreamState = STREAM_FLOWING;
    return S_OK;
}

STDMETHODIMP CBaseStreamControl::StopAt(const REFERENCE_TIME* stop, BOOL send_extra, DWORD cookie) {
    CAutoLock l(&m_CritSec);
    if (stop && *stop == kNever) {
        // Never: a stop given earlier is called off.
        m_tStopTime = kNever;
        m_dwStopCookie = 0;
        m_bStopPending = FALSE;
        m_bStopDefined = FALSE;
        m_bStopSendExtra = FALSE;
        return S_OK;
    }
    m_tStopTime = stop ? *stop : kAlways;
    m_dwStopCookie = cookie;
    m_bStopSendExtra = send_extra;
    // Pending makes the stopped event a single one for each StopAt, although the stop time stays
    // in force.
    m_bStopPending = TRUE;
    m_bStopDefined = stop != nullptr;
    return S_OK;
}

STDMETHODIMP CBaseStreamControl::GetInfo(AM_STREAM_INFO* info) {
    if (!info) return E_POINTER;
    CAutoLock l(&m_CritSec);
    *info = AM_STREAM_INFO{};
    info->tStart = m_bStartDefined ? m_tStartTime : 0;
    info->tStop = m_bStopDefined ? m_tStopTime : 0;
    info->dwStartCookie = m_dwStartCookie;
    info->dwStopCookie = m_dwStopCookie;
    if (m_bStartDefined) info->dwFlags |= AM_STREAM_INFO_START_DEFINED;
    if (m_bStopDefined) info->dwFlags |= AM_STREAM_INFO_STOP_DEFINED;
    if (m_bStopSendExtra) info->dwFlags |= AM_STREAM_INFO_STOP_SEND_EXTRA;
    if (m_StreamState == STREAM_DISCARDING) info->dwFlags |= AM_STREAM_INFO_DISCARDING;
    return S_OK;
}

// Called for a sample to learn whether to pass or discard it. It also moves the stream state on
// and sends the started or stopped event.
StreamControlState CBaseStreamControl::CheckStreamState(IMediaSample* sample) {
    LONG event = 0;
    DWORD cookie = 0;
    StreamControlState state;
    IMediaEventSink* sink = nullptr;
    IPin* pin = nullptr;
    {
        CAutoLock l(&m_CritSec);
        // Leaves the pending start and stop alone, so they still take effect afterwards.
        if (m_bIsFlushing || m_FilterState == State_Stopped) return STREAM_DISCARDING;
        REFERENCE_TIME start = 0, stop = 0;
        const bool timed = sample && SUCCEEDED(sample->GetTime(&start, &stop));
        // A sample without a time is "now": it is past a start or stop
        // given as now, and otherwise keeps the stream as it is.
        bool started, stopped;
        if (timed) {
            // Sample times count from the start of the run, start and stop times are on the clock.
            // With a run start of 50,000,000, a sample at 10,000,000 is at 60,000,000 and flows
            // for a StartAt of exactly 60,000,000.
            const REFERENCE_TIME t = start + m_tRunStart;
            started = m_tStartTime != kNever && t >= m_tStartTime;
            stopped = m_tStopTime != kNever && t >= m_tStopTime;
        } else {
            started = m_tStartTime == kAlways || (m_tStartTime != kNever && m_StreamState == STREAM_FLOWING);
            stopped = m_tStopTime == kAlways;
        }
        // The start is tested first, so a stop time that has passed raises no event until the
        // start has been reached.
        if (!started) {
            state = m_StreamState = STREAM_DISCARDING;
        } else if (stopped) {
            state = STREAM_DISCARDING;
            if (m_bStopPending) {
                // The first sample from the stop time on: the last one
                // passed when asked for, if the stream was flowing.
                if (m_bStopSendExtra && m_StreamState == STREAM_FLOWING && !m_bStartPending) state = STREAM_FLOWING;
                m_bStopPending = FALSE;
                event = EC_STREAM_CONTROL_STOPPED;
                cookie = m_dwStopCookie;
            }
            // Set even when the extra sample is let through, so the one after it is discarded.
            m_StreamState = STREAM_DISCARDING;
        } else {
            state = m_StreamState = STREAM_FLOWING;
            if (m_bStartPending) {
                m_bStartPending = FALSE;
                event = EC_STREAM_CONTROL_STARTED;
                cookie = m_dwStartCookie;
            }
        }
        sink = m_pSink;
        pin = m_pStreamPin;
    }
    // Sent after the lock is released, so the sink may call back into this object.
    if (event && sink) sink->Notify(event, LONG_PTR(pin), LONG_PTR(cookie));
    return state;
}

void CBaseStreamControl::NotifyFilterState(FILTER_STATE state, REFERENCE_TIME start) {
    CAutoLock l(&m_CritSec);
    m_FilterState = state;
    // Only a run brings a new start time; on pause or stop the last one is kept.
    if (state == State_Running) m_tRunStart = start;
}

void CBaseStreamControl::Flushing(BOOL flushing) {
    CAutoLock l(&m_CritSec);
    m_bIsFlushing = flushing;
}
