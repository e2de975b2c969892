// The transform filter base and pass-through seeking.
#include "dshow/baseclasses.h"

// ---- CPosPassThru ---------------------------------------------------------------------------

CPosPassThru::CPosPassThru(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr, IPin* pin)
    : CUnknown(name, outer), m_pPin(pin) {
    if (!pin && phr) *phr = E_POINTER;
}

// Both seeking interfaces are answered by this object itself, and anything else goes to the base.
// Each has its own static_cast because they are separate bases of the class: the cast picks the
// sub-object whose method table fits the requested interface.
HRESULT CPosPassThru::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), out);
    if (IsEqualIID(iid, IID_IMediaPosition)) return GetInterface(static_cast<IMediaPosition*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// Walks from m_pPin to the pin connected to it and asks that one for IMediaSeeking. A missing
// connection and a peer without the interface both come back as E_NOTIMPL, so callers see one
// answer for "no seeking here". On S_OK the caller owns a reference on *out and must release it.
HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** out) {
    *out = nullptr;
    IPin* peer = nullptr;
    if (FAILED(m_pPin->ConnectedTo(&peer))) return E_NOTIMPL;
    HRESULT hr = peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(out));
    // ConnectedTo handed over a reference on the peer. It can go now, because the interface
    // obtained from the query carries its own.
    peer->Release();
    return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// The peer is looked up afresh on each call and released afterwards, so no pointer outlives a
// disconnect or reconnect. The macro expands to a whole function body that declares locals named s
// and hr; a parameter with either name would clash with them.
#define PASS_THROUGH(call)                   \
    IMediaSeeking* s = nullptr;              \
    HRESULT hr = GetPeerSeeking(&s);         \
    if (FAILED(hr)) return hr;               \
    hr = s->call;                            \
    s->Release();                            \
    return hr;

STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* caps) { PASS_THROUGH(GetCapabilities(caps)) }
STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* caps) { PASS_THROUGH(CheckCapabilities(caps)) }
STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* f) { PASS_THROUGH(IsFormatSupported(f)) }
STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* f) { PASS_THROUGH(QueryPreferredFormat(f)) }
STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* f) { PASS_THROUGH(GetTimeFormat(f)) }
STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* f) { PASS_THROUGH(IsUsingTimeFormat(f)) }
STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* f) { PASS_THROUGH(SetTimeFormat(f)) }
STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* d) { PASS_THROUGH(GetDuration(d)) }
STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* p) { PASS_THROUGH(GetStopPosition(p)) }
STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* p) { PASS_THROUGH(GetCurrentPosition(p)) }
// The source time is named s_ because PASS_THROUGH declares a local called s in the same scope.
STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s_, const GUID* sf) {
    PASS_THROUGH(ConvertTimeFormat(t, tf, s_, sf))
}
STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* c, DWORD cf, LONGLONG* st, DWORD sf) {
    PASS_THROUGH(SetPositions(c, cf, st, sf))
}
STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* c, LONGLONG* st) { PASS_THROUGH(GetPositions(c, st)) }
STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* e, LONGLONG* l) { PASS_THROUGH(GetAvailable(e, l)) }
STDMETHODIMP CPosPassThru::SetRate(double r) { PASS_THROUGH(SetRate(r)) }
STDMETHODIMP CPosPassThru::GetRate(double* r) { PASS_THROUGH(GetRate(r)) }
STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* p) { PASS_THROUGH(GetPreroll(p)) }
#undef PASS_THROUGH

// Zero means that no type information is offered; the call itself still succeeds.
STDMETHODIMP CPosPassThru::GetTypeInfoCount(UINT* n) {
    if (!n) return E_POINTER;
    *n = 0;
    return S_OK;
}

// IMediaPosition: seconds over the media-time positions.
STDMETHODIMP CPosPassThru::get_Duration(REFTIME* t) {
    // Media time counts in 100 ns units, and UNITS is how many of them make a second: 25,000,000
    // becomes 2.5. The conversion to double comes before the division, otherwise the fraction
    // would be lost. On failure *t is left untouched.
    LONGLONG d = 0;
    if (!t) return E_POINTER;
    HRESULT hr = GetDuration(&d);
    if (SUCCEEDED(hr)) *t = double(d) / UNITS;
    return hr;
}
// Seconds go back to 100 ns units, with the remainder cut off towards zero: 1.5 becomes
// 15,000,000. The stop position is passed as null with AM_SEEKING_NoPositioning, so this seek
// leaves it where it was.
STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME t) {
    LONGLONG p = LONGLONG(t * UNITS);
    return SetPositions(&p, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}
STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME* t) {
    LONGLONG p = 0;
    if (!t) return E_POINTER;
    HRESULT hr = GetCurrentPosition(&p);
    if (SUCCEEDED(hr)) *t = double(p) / UNITS;
    return hr;
}
STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* t) {
    LONGLONG p = 0;
    if (!t) return E_POINTER;
    HRESULT hr = GetStopPosition(&p);
    if (SUCCEEDED(hr)) *t = double(p) / UNITS;
    return hr;
}
// Mirror image of put_CurrentPosition: here the current position is the one marked
// AM_SEEKING_NoPositioning, and the stop position alone changes.
STDMETHODIMP CPosPassThru::put_StopTime(REFTIME t) {
    LONGLONG p = LONGLONG(t * UNITS);
    return SetPositions(nullptr, AM_SEEKING_NoPositioning, &p, AM_SEEKING_AbsolutePositioning);
}
STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* t) {
    LONGLONG p = 0;
    if (!t) return E_POINTER;
    HRESULT hr = GetPreroll(&p);
    if (SUCCEEDED(hr)) *t = double(p) / UNITS;
    return hr;
}
// IMediaSeeking has a getter for the preroll but no setter, so there is nothing to forward this
// to.
STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME) { return E_NOTIMPL; }
STDMETHODIMP CPosPassThru::put_Rate(double r) { return SetRate(r); }
STDMETHODIMP CPosPassThru::get_Rate(double* r) { return GetRate(r); }
// Automation booleans use -1 for true. CheckCapabilities has to answer exactly S_OK; S_FALSE and
// errors both give 0. An unconnected pin therefore reports "cannot seek" with a successful return,
// not an error.
STDMETHODIMP CPosPassThru::CanSeekForward(LONG* can) {
    if (!can) return E_POINTER;
    DWORD caps = AM_SEEKING_CanSeekForwards;
    *can = CheckCapabilities(&caps) == S_OK ? -1 : 0;
    return S_OK;
}
STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* can) {
    if (!can) return E_POINTER;
    DWORD caps = AM_SEEKING_CanSeekBackwards;
    *can = CheckCapabilities(&caps) == S_OK ? -1 : 0;
    return S_OK;
}

// ---- transform pins -----------------------------------------------------------------------------

CTransformInputPin::CTransformInputPin(LPCWSTR object_name, CTransformFilter* filter, HRESULT* phr, LPCWSTR name)
    : CBaseInputPin(object_name, filter, &filter->m_csFilter, phr, name), m_pTransformFilter(filter) {}

// m_csReceive stays held through the transform and the delivery downstream, which is what lets
// Stop wait for a sample in progress. If the base answers anything but S_OK, S_FALSE included, the
// sample is not transformed and that answer goes back upstream.
STDMETHODIMP CTransformInputPin::Receive(IMediaSample* sample) {
    CAutoLock l(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return m_pTransformFilter->Receive(sample);
}

// Taking the same lock as Receive keeps the end of stream from overtaking a sample that is still
// being transformed.
STDMETHODIMP CTransformInputPin::EndOfStream() {
    CAutoLock l(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CheckStreaming();
    // S_FALSE from the check means the notice is dropped, not that the call failed, so upstream is
    // told S_OK.
    if (hr != S_OK) return hr == S_FALSE ? S_OK : hr;
    return m_pTransformFilter->EndOfStream();
}

// Uses m_csFilter and not m_csReceive: a Receive blocked further down holds m_csReceive, and the
// flush has to get past it to set it free. This pin enters the flush before the notice goes
// downstream.
STDMETHODIMP CTransformInputPin::BeginFlush() {
    CAutoLock l(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->BeginFlush();
}

// The reverse order of BeginFlush: downstream leaves the flush first, and this pin last, so that
// it does not take samples again while the pins after it are still flushing.
STDMETHODIMP CTransformInputPin::EndFlush() {
    CAutoLock l(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
    HRESULT hr = m_pTransformFilter->EndFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

// The base pin gets the segment as well as the filter, which sends it on through the output pin.
// The downstream answer is the one returned.
STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBasePin::NewSegment(start, stop, rate);
    return m_pTransformFilter->NewSegment(start, stop, rate);
}

// While the output is unconnected, the input type is judged alone. Once it is connected, the new
// type must also be convertible to the type already agreed there, so reconnecting the input cannot
// break the downstream side.
HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mt) {
    HRESULT hr = m_pTransformFilter->CheckInputType(mt);
    if (hr != S_OK) return hr;
    CTransformOutputPin* out = m_pTransformFilter->m_pOutput;
    if (out && out->IsConnected()) return m_pTransformFilter->CheckTransform(mt, &out->CurrentMediaType());
    return S_OK;
}

// The filter hears of the type after the base pin has accepted it, and its own failure is passed
// back to the caller. The direction argument lets one filter method serve both pins.
HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBasePin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

// The filter may refuse the peer before the base makes its own checks.
HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CheckConnect(pin);
}

// The filter's result is ignored on purpose of the flow here: the base must undo its part of the
// connection whatever the filter answers.
HRESULT CTransformInputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

// A failure in the filter ends the connection attempt before the base pin has done its share.
HRESULT CTransformInputPin::CompleteConnect(IPin* receive) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receive);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(receive);
}

CTransformOutputPin::CTransformOutputPin(LPCWSTR object_name, CTransformFilter* filter, HRESULT* phr, LPCWSTR name)
    : CBaseOutputPin(object_name, filter, &filter->m_csFilter, phr, name), m_pTransformFilter(filter) {}

// Pairs with the NonDelegatingAddRef made at creation. A plain Release would be delegated to the
// outer object, which is this very pin.
CTransformOutputPin::~CTransformOutputPin() {
    if (m_pPosition) m_pPosition->NonDelegatingRelease();
}

// Seeking is served by a helper object, made at the first request and kept for later ones. The pin
// is its outer object, so reference counts and queries made through the helper's interfaces lead
// back to the pin. The helper is given the input pin, so its calls go to whatever is connected
// upstream.
HRESULT CTransformOutputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IMediaSeeking) || IsEqualIID(iid, IID_IMediaPosition)) {
        if (!m_pPosition) {
            HRESULT hr = S_OK;
            m_pPosition = new CPosPassThru(u"Pass-through seeking", static_cast<IPin*>(this), &hr,
                                           static_cast<IPin*>(m_pTransformFilter->m_pInput));
            // This reference belongs to the pin itself and keeps the helper alive between queries.
            // It must be the non-delegating kind, or the pin would hold a reference on itself and
            // never be destroyed.
            m_pPosition->NonDelegatingAddRef();
        }
        return m_pPosition->NonDelegatingQueryInterface(iid, out);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, out);
}

// An output type can be judged only against the input type, so the input has to be connected
// first; until then the answer is E_UNEXPECTED.
HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mt) {
    CTransformInputPin* in = m_pTransformFilter->m_pInput;
    if (!in->IsConnected()) return E_UNEXPECTED;
    return m_pTransformFilter->CheckTransform(&in->CurrentMediaType(), mt);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBasePin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, mt);
}

// The types on offer also depend on a connected input; the position is handed to the filter
// unchanged.
HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* mt) {
    if (!m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
    return m_pTransformFilter->GetMediaType(position, mt);
}

// Enforces the building order of the graph: the input side is connected before the output side.
HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
    if (!m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receive) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receive);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CompleteConnect(receive);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) {
    return m_pTransformFilter->DecideBufferSize(a, p);
}

// Quality messages travel upstream, against the data. The filter gets the first chance, and S_OK
// from AlterQuality means it has dealt with the message. Otherwise the pin feeding the input is
// asked, with this filter named as the sender; without a peer, or if the peer has no
// IQualityControl, the result is E_FAIL.
STDMETHODIMP CTransformOutputPin::Notify(IBaseFilter*, Quality q) {
    if (m_pTransformFilter->AlterQuality(q) == S_OK) return S_OK;
    IQualityControl* up = nullptr;
    IPin* peer = m_pTransformFilter->m_pInput->GetConnected();
    if (!peer || FAILED(peer->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&up)))) return E_FAIL;
    HRESULT hr = up->Notify(m_pTransformFilter, q);
    up->Release();
    return hr;
}

// ---- CTransformFilter ------------------------------------------------------------------------------

CTransformFilter::CTransformFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid) {}

// The filter owns both pins. They may still be null if GetPin was never called, which delete
// allows.
CTransformFilter::~CTransformFilter() {
    delete m_pInput;
    delete m_pOutput;
}

// Both pins are created together at the first call, whichever number is asked for, so a non-null
// m_pInput implies a non-null m_pOutput. Other methods rely on this when they test the input
// pointer alone. Numbers other than 0 and 1 give null.
CBasePin* CTransformFilter::GetPin(int n) {
    if (!m_pInput) {
        HRESULT hr = S_OK;
        m_pInput = new CTransformInputPin(u"Transform input pin", this, &hr, u"XForm In");
        m_pOutput = new CTransformOutputPin(u"Transform output pin", this, &hr, u"XForm Out");
        // The two constructors share hr, so a failure in one discards both. Resetting the pointers
        // keeps the pair rule and lets a later call try again.
        if (FAILED(hr)) {
            delete m_pInput;
            delete m_pOutput;
            m_pInput = nullptr;
            m_pOutput = nullptr;
            return nullptr;
        }
    }
    if (n == 0) return m_pInput;
    if (n == 1) return m_pOutput;
    return nullptr;
}

// Accepts the short identifiers as well as the full pin names. A pin that is found carries a
// reference for the caller; for an unknown name *pin is set to null.
STDMETHODIMP CTransformFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin) return E_POINTER;
    GetPin(0);
    if (wcscmp(id, u"In") == 0 || wcscmp(id, u"XForm In") == 0) *pin = GetPin(0);
    else if (wcscmp(id, u"Out") == 0 || wcscmp(id, u"XForm Out") == 0) *pin = GetPin(1);
    else *pin = nullptr;
    if (!*pin) return VFW_E_NOT_FOUND;
    (*pin)->AddRef();
    return S_OK;
}

STDMETHODIMP CTransformFilter::Stop() {
    CAutoLock l(&m_csFilter);
    if (m_State == State_Stopped) return S_OK;
    // With one side unconnected no streaming was started, so the state alone changes. Clearing
    // m_bEOSDelivered lets the next Pause send its end of stream again.
    if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = FALSE;
        return S_OK;
    }
    // The input first, so that no new sample is taken; then wait for the one
    // being transformed.
    m_pInput->Inactive();
    // Locks are taken in the order m_csFilter, then m_csReceive, here and in Pause. Code that
    // takes both the other way round could deadlock against these two.
    CAutoLock r(&m_csReceive);
    m_pOutput->Inactive();
    HRESULT hr = StopStreaming();
    // If StopStreaming fails, the state is not changed and the error goes to the caller.
    if (SUCCEEDED(hr)) {
        m_State = State_Stopped;
        m_bEOSDelivered = FALSE;
    }
    return hr;
}

STDMETHODIMP CTransformFilter::Pause() {
    CAutoLock l(&m_csFilter);
    HRESULT hr = S_OK;
    if (m_State == State_Paused) return S_OK;
    if (!m_pInput || !m_pInput->IsConnected()) {
        // Nothing will ever arrive through an unconnected input, so downstream is told at once
        // that the stream has ended; a renderer waiting for data would otherwise hold up the
        // graph. The flag limits this to one notice until Stop clears it.
        if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
            m_pOutput->DeliverEndOfStream();
            m_bEOSDelivered = TRUE;
        }
        m_State = State_Paused;
        return S_OK;
    }
    if (!m_pOutput->IsConnected()) {
        m_State = State_Paused;
        return S_OK;
    }
    // Streaming starts on the way out of the stopped state; going from running to paused does not
    // start it again. m_csReceive keeps samples out until StartStreaming has returned, and the
    // base Pause follows only if it succeeded.
    if (m_State == State_Stopped) {
        CAutoLock r(&m_csReceive);
        hr = StartStreaming();
    }
    if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
    m_bSampleSkipped = FALSE;
    m_bQualityChanged = FALSE;
    return hr;
}

// Gets an output buffer and gives it the timing and flags of the input sample. On S_OK the caller
// owns a reference on *out. The input properties come from the input pin's record, while the media
// time is read from the sample itself.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* in, IMediaSample** out) {
    const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
    // Hints for the allocator of the output buffer: whether the previous sample was dropped, and
    // whether this one is not a sync point.
    DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
    if (!(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) flags |= AM_GBF_NOTASYNCPOINT;
    REFERENCE_TIME start = props->tStart, stop = props->tStop;
    bool timed = (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    // Times that are not marked valid are passed as null, so that stale numbers in the record are
    // not taken for real ones.
    HRESULT hr = m_pOutput->GetDeliveryBuffer(out, timed ? &start : nullptr,
                                              (props->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &stop : nullptr, flags);
    if (FAILED(hr)) return hr;
    IMediaSample2* o2 = nullptr;
    if (SUCCEEDED((*out)->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&o2)))) {
        AM_SAMPLE2_PROPERTIES op{};
        o2->GetProperties(sizeof op, reinterpret_cast<BYTE*>(&op));
        op.dwTypeSpecificFlags = props->dwTypeSpecificFlags;
        // The type-changed bit is kept from the output sample, and the other flags come from the
        // input. A format change on the input says nothing about the output format: input flags of
        // type-changed plus splice point, over a clean output, leave just the splice point.
        op.dwSampleFlags = (op.dwSampleFlags & AM_SAMPLE_TYPECHANGED) | (props->dwSampleFlags & ~AM_SAMPLE_TYPECHANGED);
        op.tStart = props->tStart;
        op.tStop = props->tStop;
        // Limits the update to the fields before dwStreamId, the first 32 bytes of the record. The
        // media type, buffer pointer and buffer size of the output sample are thereby left alone;
        // lActual is written back as it was read.
        op.cbData = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
        hr = o2->SetProperties(op.cbData, reinterpret_cast<BYTE*>(&op));
        o2->Release();
    } else {
        // Without IMediaSample2 the same facts are set one by one through the older interface.
        if (timed) (*out)->SetTime(&start, (props->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &stop : nullptr);
        (*out)->SetSyncPoint((props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);
        (*out)->SetDiscontinuity((props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0);
    }
    LONGLONG ms, me;
    // Media times are separate from the stream times above and are copied only if the input sample
    // has them.
    if (in->GetMediaTime(&ms, &me) == S_OK) (*out)->SetMediaTime(&ms, &me);
    return S_OK;
}

// Runs under m_csReceive, taken by the input pin. S_OK from Transform delivers the output sample,
// S_FALSE drops it quietly, and another code goes back upstream as it is.
HRESULT CTransformFilter::Receive(IMediaSample* sample) {
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(sample, &out);
    if (FAILED(hr)) return hr;
    hr = Transform(sample, out);
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(out);
        m_bSampleSkipped = FALSE;
    } else if (hr == S_FALSE) {
        // The drop is remembered so that the next buffer request can carry
        // AM_GBF_PREVFRAMESKIPPED. S_FALSE must not reach the caller, because from a Receive it
        // means "send no more"; S_OK keeps the stream going.
        m_bSampleSkipped = TRUE;
        hr = S_OK;
    }
    // Drops this method's own reference on each path, delivered or not; a receiver that keeps the
    // sample must hold its own.
    out->Release();
    return hr;
}

// By default the stream notices pass straight through the filter. EndOfStream needs no queueing,
// since samples are delivered before Receive returns.
HRESULT CTransformFilter::EndOfStream() { return m_pOutput->DeliverEndOfStream(); }
HRESULT CTransformFilter::BeginFlush() { return m_pOutput->DeliverBeginFlush(); }
HRESULT CTransformFilter::EndFlush() { return m_pOutput->DeliverEndFlush(); }
HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return m_pOutput->DeliverNewSegment(start, stop, rate);
}
