// The renderer base: scheduling against the reference clock, the pause
// hand-shake and the end of the stream.
#include "dshow/baseclasses.h"

// The pin is a thin front for the renderer: it runs the base pin's checks and then hands the call
// on. It shares the renderer's interface lock.
CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, HRESULT* phr, LPCWSTR name)
    : CBaseInputPin(u"Renderer input pin", renderer, &renderer->m_InterfaceLock, phr, name), m_pRenderer(renderer) {}

STDMETHODIMP CRendererInputPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    // S_FALSE from the base means the sample is not wanted now. It is dropped and the sender sees
    // success.
    if (hr != S_OK) return hr == S_FALSE ? S_OK : hr;
    return m_pRenderer->Receive(sample);
}

STDMETHODIMP CRendererInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr == S_FALSE ? S_OK : hr;
    return m_pRenderer->EndOfStream();
}

// The pin enters the flush before the renderer wakes a held sample, and EndFlush opens it again
// last, after the renderer has reset its state.
STDMETHODIMP CRendererInputPin::BeginFlush() {
    CBaseInputPin::BeginFlush();
    return m_pRenderer->BeginFlush();
}

STDMETHODIMP CRendererInputPin::EndFlush() {
    HRESULT hr = m_pRenderer->EndFlush();
    CBaseInputPin::EndFlush();
    return hr;
}

STDMETHODIMP CRendererInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBasePin::NewSegment(start, stop, rate);
    return m_pRenderer->NewSegment(start, stop, rate);
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* mt) { return m_pRenderer->CheckMediaType(mt); }
HRESULT CRendererInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBasePin::SetMediaType(mt);
    return FAILED(hr) ? hr : m_pRenderer->SetMediaType(mt);
}
HRESULT CRendererInputPin::BreakConnect() {
    m_pRenderer->BreakConnect();
    return CBaseInputPin::BreakConnect();
}
// The renderer is asked first, so it can refuse the connection before the base completes it.
HRESULT CRendererInputPin::CompleteConnect(IPin* receive) {
    HRESULT hr = m_pRenderer->CompleteConnect(receive);
    return FAILED(hr) ? hr : CBaseInputPin::CompleteConnect(receive);
}
HRESULT CRendererInputPin::Active() { return m_pRenderer->OnStartStreaming(); }
// The result is the base pin's; what OnStopStreaming returns is not passed on.
HRESULT CRendererInputPin::Inactive() {
    HRESULT hr = CBaseInputPin::Inactive();
    m_pRenderer->OnStopStreaming();
    return hr;
}

// ---- CBaseRenderer --------------------------------------------------------------------------

CBaseRenderer::CBaseRenderer(REFCLSID clsid, LPCWSTR name, LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(name, outer, &m_InterfaceLock, clsid, phr) {}

CBaseRenderer::~CBaseRenderer() { delete m_pInputPin; }

HRESULT CBaseRenderer::NonDelegatingQueryInterface(REFIID iid, void** out) {
    return CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

// The pin is made on the first request. If that fails nothing is kept, so a later call tries
// again. The filter owns the pin and no reference is added, which is why FindPin adds one itself.
CBasePin* CBaseRenderer::GetPin(int n) {
    if (n != 0) return nullptr;
    if (!m_pInputPin) {
        HRESULT hr = S_OK;
        m_pInputPin = new CRendererInputPin(this, &hr, u"In");
        if (FAILED(hr)) {
            delete m_pInputPin;
            m_pInputPin = nullptr;
        }
    }
    return m_pInputPin;
}

STDMETHODIMP CBaseRenderer::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin) return E_POINTER;
    *pin = wcscmp(id, u"In") == 0 ? GetPin(0) : nullptr;
    if (!*pin) return VFW_E_NOT_FOUND;
    (*pin)->AddRef();
    return S_OK;
}

// Locks are taken in the order interface lock, then renderer lock, here and in Pause and Run.
// Receive takes only the renderer lock, so a blocked sample doesn't hold up a state change.
STDMETHODIMP CBaseRenderer::Stop() {
    CAutoLock l(&m_InterfaceLock);
    {
        CAutoLock r(&m_RendererLock);
        m_bEOS = FALSE;
        m_bEOSDelivered = FALSE;
        m_bHaveSample = FALSE;
        m_tLastStop = 0;
        // A stopped filter has no pause to complete, so a GetState that is waiting is let go.
        m_evComplete.Set();
    }
    HRESULT hr = CBaseFilter::Stop();   // stopped before the wake, so a waiting sample sees it
    m_evWake.Set();
    return hr;
}

STDMETHODIMP CBaseRenderer::Pause() {
    CAutoLock l(&m_InterfaceLock);
    FILTER_STATE old = m_State;
    // Only a start from stopped begins a new stream; pausing a running one keeps its end-of-stream
    // state and last stop time.
    if (old == State_Stopped) {
        CAutoLock r(&m_RendererLock);
        m_bEOS = FALSE;
        m_bEOSDelivered = FALSE;
        m_bHaveSample = FALSE;
        m_tLastStop = 0;
        // With a connected pin the pause is complete only when a sample or the end of the stream
        // arrives. Without one nothing will come, so it is complete at once.
        if (m_pInputPin && m_pInputPin->IsConnected()) m_evComplete.Reset();
        else m_evComplete.Set();
    }
    HRESULT hr = CBaseFilter::Pause();
    m_evWake.Set();
    return hr;
}

STDMETHODIMP CBaseRenderer::Run(REFERENCE_TIME start) {
    CAutoLock l(&m_InterfaceLock);
    HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr)) return hr;
    m_evWake.Set();
    BOOL eos;
    {
        CAutoLock r(&m_RendererLock);
        // The stream may have ended while paused, when EndOfStream only noted it. A held sample
        // has yet to be rendered, so the end isn't reported ahead of it.
        eos = m_bEOS && !m_bHaveSample;
    }
    if (eos) SendEndOfStream();
    return S_OK;
}

STDMETHODIMP CBaseRenderer::GetState(DWORD ms, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    // Waits without a lock, so state changes can go on meanwhile. The intermediate code is a
    // success code, which callers must tell apart from S_OK.
    if (m_State == State_Paused && !m_evComplete.Wait(ms)) {
        *state = State_Paused;
        return VFW_S_STATE_INTERMEDIATE;
    }
    *state = m_State;
    return S_OK;
}

HRESULT CBaseRenderer::GetSampleTimes(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    HRESULT hr = sample->GetTime(start, stop);
    if (FAILED(hr)) return S_FALSE;
    // Success codes other than S_OK, such as the one for a missing stop time, become S_OK here,
    // because Receive compares with that value.
    return S_OK;
}

// S_OK means render now: the time has come, there is no clock, or the clock refused the request.
// S_FALSE means a state change or flush woke the wait, and the caller must look at the state
// again.
HRESULT CBaseRenderer::WaitUntil(REFERENCE_TIME t) {
    IReferenceClock* clock = m_pClock;
    if (!clock) return S_OK;
    DWORD_PTR cookie = 0;
    m_RenderEvent.Reset();
    // The time is relative to the run start: with m_tStart at 100 and t at 40, the clock signals
    // at 140.
    if (FAILED(clock->AdviseTime(m_tStart, t, HEVENT(static_cast<HANDLE>(m_RenderEvent)), &cookie))) return S_OK;
    // If both are signalled the lower index is reported, so a sample that is due wins over a wake.
    HANDLE hs[2] = {m_RenderEvent, m_evWake};
    DWORD w = WaitForMultipleObjects(2, hs, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0) return S_OK;
    clock->Unadvise(cookie);
    // The clock may have signalled between the wake and Unadvise; that signal must not end the
    // next wait.
    m_RenderEvent.Reset();
    return S_FALSE;
}

// Holds the sender's thread until the sample is due. Each wake goes back to the top, where stop,
// flush and pause are checked afresh, so a sample can be held through several pauses.
HRESULT CBaseRenderer::Receive(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    bool timed = GetSampleTimes(sample, &start, &stop) == S_OK;
    for (;;) {
        bool paused;
        {
            CAutoLock r(&m_RendererLock);
            if (m_bFlushing || m_State == State_Stopped) {
                m_bHaveSample = FALSE;
                return S_OK;
            }
            paused = m_State == State_Paused;
            if (paused) {
                m_bHaveSample = TRUE;
                // The first held sample completes the pause that GetState waits for.
                m_evComplete.Set();
            }
        }
        if (paused) {
            m_evWake.Wait();
            continue;
        }
        if (!timed || WaitUntil(start) == S_OK) break;
    }
    // Rendered with no lock held, so a flush or stop can proceed alongside.
    HRESULT hr = DoRenderSample(sample);
    CAutoLock r(&m_RendererLock);
    m_bHaveSample = FALSE;
    if (timed) m_tLastStop = stop;
    return hr;
}

// Run and EndOfStream can both get here, so the delivered flag is tested and set under one lock
// and EC_COMPLETE goes out once.
void CBaseRenderer::SendEndOfStream() {
    {
        CAutoLock r(&m_RendererLock);
        if (!m_bEOS || m_bEOSDelivered || m_State != State_Running) return;
        m_bEOSDelivered = TRUE;
    }
    NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT CBaseRenderer::EndOfStream() {
    REFERENCE_TIME last;
    {
        CAutoLock r(&m_RendererLock);
        if (m_bFlushing || m_State == State_Stopped) return S_OK;
        m_bEOS = TRUE;
        // A stream that ends without a sample must complete the pause too.
        m_evComplete.Set();
        if (m_State != State_Running) return S_OK;   // Run completes it
        last = m_tLastStop;
    }
    // The stream ends when its last sample has played.
    while (last > 0 && WaitUntil(last) != S_OK) {
        CAutoLock r(&m_RendererLock);
        // A pause leaves m_bEOS set, so the next Run reports the end. Other wakes go back to
        // waiting.
        if (m_State != State_Running || m_bFlushing) return S_OK;
    }
    SendEndOfStream();
    return S_OK;
}

HRESULT CBaseRenderer::BeginFlush() {
    {
        CAutoLock r(&m_RendererLock);
        // Set before the wake, so a held sample sees the flush and returns unrendered.
        m_bFlushing = TRUE;
        m_bEOS = FALSE;
        m_bEOSDelivered = FALSE;
        m_tLastStop = 0;
    }
    m_evWake.Set();
    return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
    CAutoLock r(&m_RendererLock);
    m_bFlushing = FALSE;
    m_bHaveSample = FALSE;
    // The flushed sample no longer counts, so a paused filter waits for a new one.
    if (m_State == State_Paused) m_evComplete.Reset();
    return S_OK;
}
