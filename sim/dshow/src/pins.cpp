// Enumerators, the base filter and the base pins.
#include <cstring>

#include "dshow/baseclasses.h"

namespace {

// A snapshot of a filter's pins.
class PinEnum : public CSimpleObject<IEnumPins, &IID_IEnumPins> {
public:
    // The reference on the filter also keeps its pins alive. The recorded version lets later calls
    // notice that the set of pins has changed.
    PinEnum(CBaseFilter* f, ULONG pos = 0) : filter_(f), pos_(pos) {
        filter_->AddRef();
        version_ = f->GetPinVersion();
    }
    virtual ~PinEnum() { filter_->Release(); }
    // Hands out up to n pins, each with a reference the caller must release. With three pins, a
    // position of 1 and n of 5, it returns two pins and S_FALSE.
    STDMETHODIMP Next(ULONG n, IPin** pins, ULONG* fetched) override {
        if (!pins) return E_POINTER;
        if (version_ != filter_->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
        ULONG got = 0;
        while (got < n && int(pos_) < filter_->GetPinCount()) {
            CBasePin* p = filter_->GetPin(int(pos_++));
            // The position has already moved on, so a missing pin is skipped without using up an
            // output slot.
            if (!p) continue;
            pins[got] = p;
            p->AddRef();
            got++;
        }
        if (fetched) *fetched = got;
        return got == n ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG n) override {
        if (version_ != filter_->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
        pos_ += n;
        // Landing exactly on the end is still success: with three pins and a position of 1,
        // skipping 2 gives S_OK and skipping 3 gives S_FALSE.
        return int(pos_) <= filter_->GetPinCount() ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        // Taking the current version is what makes an out-of-sync enumerator usable again.
        version_ = filter_->GetPinVersion();
        pos_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumPins** e) override {
        if (!e) return E_POINTER;
        *e = new PinEnum(filter_, pos_);
        (*e)->AddRef();
        return S_OK;
    }

private:
    CBaseFilter* filter_;
    ULONG pos_;
    LONG version_;
};

// Walks a pin's preferred types by index. The pin states no count, so the list ends at the first
// index for which GetMediaType does not return S_OK.
class TypeEnum : public CSimpleObject<IEnumMediaTypes, &IID_IEnumMediaTypes> {
public:
    TypeEnum(CBasePin* p, ULONG pos = 0) : pin_(p), pos_(pos) {
        pin_->AddRef();
        version_ = p->GetMediaTypeVersion();
    }
    virtual ~TypeEnum() { pin_->Release(); }
    STDMETHODIMP Next(ULONG n, AM_MEDIA_TYPE** types, ULONG* fetched) override {
        if (!types) return E_POINTER;
        if (version_ != pin_->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
        ULONG got = 0;
        while (got < n) {
            CMediaType mt;
            // An error also ends the list, so the caller sees S_FALSE and not the pin's code.
            // CBasePin's own GetMediaType fails, so a pin that does not override it offers no
            // types.
            if (pin_->GetMediaType(int(pos_), &mt) != S_OK) break;
            pos_++;
            // The caller gets a heap copy to free with DeleteMediaType; the local one frees its
            // own format block at the end of each pass.
            types[got] = CreateMediaType(&mt);
            if (!types[got]) break;
            got++;
        }
        if (fetched) *fetched = got;
        return got == n ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG n) override {
        // Not checked against the end, as the number of types is unknown. Going too far shows up
        // as an empty Next.
        pos_ += n;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        version_ = pin_->GetMediaTypeVersion();
        pos_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumMediaTypes** e) override {
        if (!e) return E_POINTER;
        *e = new TypeEnum(pin_, pos_);
        (*e)->AddRef();
        return S_OK;
    }

private:
    CBasePin* pin_;
    ULONG pos_;
    LONG version_;
};

// Copies at most chars - 1 characters and then terminates: with chars at 4, "Video" becomes "Vid".
// A null source gives an empty string. chars must be at least 1.
void CopyName(WCHAR* dst, LPCWSTR src, size_t chars) {
    size_t i = 0;
    if (src)
        for (; i + 1 < chars && src[i]; i++) dst[i] = src[i];
    dst[i] = 0;
}

} // namespace

// ---- CBaseFilter --------------------------------------------------------------------------

CBaseFilter::CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT*)
    : CUnknown(name, outer), m_clsid(clsid), m_pLock(lock) {}

// The graph and sink pointers are not released, because JoinFilterGraph keeps them uncounted.
CBaseFilter::~CBaseFilter() {
    delete[] m_pFilterName;
    if (m_pClock) m_pClock->Release();
}

// Each cast picks the base whose method table fits the requested interface. Ids not listed fall
// through to CUnknown.
HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IBaseFilter)) return GetInterface(static_cast<IBaseFilter*>(this), out);
    if (IsEqualIID(iid, IID_IMediaFilter)) return GetInterface(static_cast<IMediaFilter*>(this), out);
    if (IsEqualIID(iid, IID_IPersist)) return GetInterface(static_cast<IPersist*>(this), out);
    if (IsEqualIID(iid, IID_IAMovieSetup)) return GetInterface(static_cast<IAMovieSetup*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

// Stops every connected pin even if one fails, and ends in State_Stopped either way. m_State
// changes only after the loop, so pins still see the old state in Inactive.
STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock l(m_pLock);
    HRESULT hr = S_OK;
    if (m_State != State_Stopped) {
        for (int i = 0; i < GetPinCount(); i++) {
            CBasePin* p = GetPin(i);
            if (p && p->IsConnected()) {
                HRESULT h = p->Inactive();
                // Keeps the first failure: results of S_OK, E_FAIL and E_OUTOFMEMORY return
                // E_FAIL.
                if (FAILED(h) && SUCCEEDED(hr)) hr = h;
            }
        }
    }
    m_State = State_Stopped;
    return hr;
}

// Activates the connected pins only when coming from stopped. From running it just changes the
// state, as the pins are active already. If a pin fails, the state is not changed.
STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock l(m_pLock);
    if (m_State == State_Stopped) {
        for (int i = 0; i < GetPinCount(); i++) {
            CBasePin* p = GetPin(i);
            if (p && p->IsConnected()) {
                HRESULT hr = p->Active();
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start) {
    CAutoLock l(m_pLock);
    // StreamTime subtracts this, so it is stored before any pin starts running.
    m_tStart = start;
    if (m_State == State_Stopped) {
        // Going through Pause means pins get Active before Run. Pause takes the same lock again on
        // this thread, so the lock has to be recursive.
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    // A repeated Run while already running only updates the start time; the pins are not told
    // again.
    if (m_State != State_Running) {
        for (int i = 0; i < GetPinCount(); i++) {
            CBasePin* p = GetPin(i);
            if (p && p->IsConnected()) {
                HRESULT hr = p->Run(start);
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

// The time-out is ignored, because the state changes above are finished when their methods return.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock l(m_pLock);
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot destroy it in between.
    if (clock) clock->AddRef();
    if (m_pClock) m_pClock->Release();
    m_pClock = clock;
    return S_OK;
}

// Having no clock is not an error: the caller gets null and S_OK. Otherwise the caller owns a
// reference.
STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    CAutoLock l(m_pLock);
    *clock = m_pClock;
    if (m_pClock) m_pClock->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** e) {
    if (!e) return E_POINTER;
    *e = new PinEnum(this);
    (*e)->AddRef();
    return S_OK;
}

// The id is compared exactly with the pin name, the same string QueryId is built from. The first
// match wins, so pins sharing a name cannot be told apart here.
STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin) return E_POINTER;
    CAutoLock l(m_pLock);
    for (int i = 0; i < GetPinCount(); i++) {
        CBasePin* p = GetPin(i);
        if (p && wcscmp(p->Name(), id) == 0) {
            *pin = p;
            p->AddRef();
            return S_OK;
        }
    }
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    CopyName(info->achName, m_pFilterName, MAX_FILTER_NAME);
    info->pGraph = m_pGraph;
    // The caller must release pGraph when it is not null.
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

// A null graph means the filter is leaving, which clears both the graph and the sink. The sink is
// looked up once here, so NotifyEvent need not query for it each time.
STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock l(m_pLock);
    m_pGraph = graph;
    m_pSink = nullptr;
    if (graph) {
        // Not counted: the graph holds the filter.
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&m_pSink))))
            m_pSink->Release();
        else
            m_pSink = nullptr;
    }
    delete[] m_pFilterName;
    // A private copy, since the caller's string may not outlive the call. A null name is kept as
    // null and reported by QueryFilterInfo as an empty string.
    m_pFilterName = DShowStrDup(name);
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

// Time since the stream started, in units of 100 ns: a clock reading of 15,000,000 with a start of
// 10,000,000 gives 5,000,000, half a second. t is meaningful only on success.
HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& t) {
    CAutoLock l(m_pLock);
    if (!m_pClock) return VFW_E_NO_CLOCK;
    HRESULT hr = m_pClock->GetTime(&t);
    if (FAILED(hr)) return hr;
    t -= m_tStart;
    return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR p1, LONG_PTR p2) {
    IMediaEventSink* sink = m_pSink;
    if (!sink) return E_NOTIMPL;
    // A completion event must name the filter that finished, so p2 is replaced whatever the caller
    // passed.
    if (code == EC_COMPLETE) p2 = LONG_PTR(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, p1, p2);
}

// Registers this one filter with the mapper, without its class keys. Unlike
// AMovieDllRegisterServer2 it does not initialise COM, so the calling thread must have done so. A
// filter without setup data gives S_FALSE.
STDMETHODIMP CBaseFilter::Register() {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (!setup) return S_FALSE;
    IFilterMapper2* m = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void**>(&m));
    if (FAILED(hr)) return hr;
    hr = AMovieSetupRegisterFilter2(setup, m, TRUE);
    m->Release();
    return hr;
}

STDMETHODIMP CBaseFilter::Unregister() {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (!setup) return S_FALSE;
    IFilterMapper2* m = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void**>(&m));
    if (FAILED(hr)) return hr;
    // The helper treats a filter the mapper does not know as success.
    hr = AMovieSetupRegisterFilter2(setup, m, FALSE);
    m->Release();
    return hr;
}

// ---- CBasePin -----------------------------------------------------------------------------

CBasePin::CBasePin(LPCWSTR object_name, CBaseFilter* filter, CCritSec* lock, HRESULT*, LPCWSTR pin_name,
                   PIN_DIRECTION dir)
    : CUnknown(object_name, nullptr), m_pName(DShowStrDup(pin_name)), m_dir(dir), m_pLock(lock), m_pFilter(filter) {}

// The filter is not released, because the pin took no reference on it.
CBasePin::~CBasePin() {
    if (m_Connected) m_Connected->Release();
    delete[] m_pName;
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IPin)) return GetInterface(static_cast<IPin*>(this), out);
    if (IsEqualIID(iid, IID_IQualityControl)) return GetInterface(static_cast<IQualityControl*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// The filter owns its pins: a pin's references are the filter's.
ULONG CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
// A pin's own count is never used here, so releasing a pin cannot delete that pin alone. Releasing
// the last reference through a pin can destroy the filter.
ULONG CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

BOOL CBasePin::IsStopped() const { return m_pFilter->IsStopped(); }

// Only drops this side's reference; it calls neither BreakConnect nor the peer. Calling it twice
// does no harm, which Connect relies on after a failed attempt.
void CBasePin::DisconnectAfterFailure() {
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
}

// Tries one receiver with one exact type. This pin checks the peer and the type, records both,
// lets the peer do the same through ReceiveConnection, and completes its own side last. Each
// failure path undoes what was done so far, so the next type starts clean.
HRESULT CBasePin::AttemptConnection(IPin* receive, const CMediaType* mt) {
    HRESULT hr = CheckConnect(receive);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(mt);
    if (hr != S_OK) {
        BreakConnect();
        // Anything but S_OK is a refusal. S_FALSE would look like success to the caller, so it
        // becomes VFW_E_TYPE_NOT_ACCEPTED.
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    // Recorded before SetMediaType and CompleteConnect, so overrides of those can already use the
    // peer.
    m_Connected = receive;
    m_Connected->AddRef();
    hr = SetMediaType(mt);
    if (SUCCEEDED(hr)) {
        hr = receive->ReceiveConnection(static_cast<IPin*>(this), mt);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receive);
            if (SUCCEEDED(hr)) return hr;
            // The peer has already recorded the connection, so it must be told to drop it; a peer
            // whose ReceiveConnection failed has cleaned up by itself.
            receive->Disconnect();
        }
    }
    BreakConnect();
    DisconnectAfterFailure();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// Offers the enumerated types in order until one connects. partial, if given, filters them first.
HRESULT CBasePin::TryMediaTypes(IPin* receive, const CMediaType* partial, IEnumMediaTypes* e) {
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    e->Reset();
    for (;;) {
        AM_MEDIA_TYPE* t = nullptr;
        ULONG got = 0;
        if (e->Next(1, &t, &got) != S_OK || got != 1) break;
        CMediaType mt(*t);
        // Freed as soon as the copy is made, so none of the ways on from here has to remember it.
        DeleteMediaType(t);
        if (partial && !mt.MatchesPartial(partial)) continue;
        HRESULT hr = AttemptConnection(receive, &mt);
        if (SUCCEEDED(hr)) return hr;
        // Plain refusals are not remembered, so a more telling error survives: E_FAIL,
        // VFW_E_NO_ALLOCATOR, then VFW_E_TYPE_NOT_ACCEPTED returns VFW_E_NO_ALLOCATOR.
        if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) last = hr;
    }
    return last;
}

HRESULT CBasePin::AgreeMediaType(IPin* receive, const CMediaType* mt) {
    // A complete type is tried alone, with no fallback to the enumerators if it is refused.
    if (mt && !mt->IsPartiallySpecified()) return AttemptConnection(receive, mt);
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int pass = 0; pass < 2; pass++) {
        // One pass uses this pin's list and the other the receiver's. With m_bTryMyTypesFirst
        // false, pass 0 gives true == false, so the receiver's types come first; pass 1 gives
        // false == false, so this pin's follow.
        bool mine = (pass == 0) == bool(m_bTryMyTypesFirst);
        IEnumMediaTypes* e = nullptr;
        HRESULT hr = mine ? EnumMediaTypes(&e) : receive->EnumMediaTypes(&e);
        if (SUCCEEDED(hr) && e) {
            hr = TryMediaTypes(receive, mt, e);
            e->Release();
            if (SUCCEEDED(hr)) return hr;
            // VFW_E_NO_ACCEPTABLE_TYPES is already the default, so a better error from the first
            // pass is not overwritten by it.
            if (hr != VFW_E_NO_ACCEPTABLE_TYPES) last = hr;
        }
    }
    return last;
}

// Starts a connection from this side; the peer is reached through its ReceiveConnection. A null
// type leaves the choice to the two pins, and a partial one narrows it.
STDMETHODIMP CBasePin::Connect(IPin* receive, const AM_MEDIA_TYPE* mt) {
    if (!receive) return E_POINTER;
    CAutoLock l(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    CMediaType want;
    if (mt) want = *mt;
    HRESULT hr = AgreeMediaType(receive, mt ? &want : nullptr);
    if (FAILED(hr)) {
        DisconnectAfterFailure();
        return hr;
    }
    return S_OK;
}

// The receiving half of AttemptConnection, called by the connecting pin. No type is searched for:
// the one offered is accepted or refused, and a refusal leaves this pin unconnected.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) {
    if (!connector || !pmt) return E_POINTER;
    CAutoLock l(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType mt(*pmt);
    hr = CheckMediaType(&mt);
    if (hr != S_OK) {
        BreakConnect();
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    m_Connected = connector;
    m_Connected->AddRef();
    hr = SetMediaType(&mt);
    // The type is set first, so CompleteConnect can rely on it.
    if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
    if (FAILED(hr)) {
        // Runs while m_Connected is still set, so an override can still reach the peer during
        // cleanup.
        BreakConnect();
        DisconnectAfterFailure();
        return hr;
    }
    return S_OK;
}

// Ends this side only; the peer has to be disconnected by its own call. Not being connected gives
// S_FALSE.
STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock l(m_pLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (!m_Connected) return S_FALSE;
    HRESULT hr = BreakConnect();
    // If the hook fails, the connection is kept.
    if (FAILED(hr)) return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = m_Connected;
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    CAutoLock l(m_pLock);
    if (!m_Connected) {
        // Cleared so that a caller who frees the structure regardless finds nothing to free.
        std::memset(mt, 0, sizeof *mt);
        return VFW_E_NOT_CONNECTED;
    }
    // A deep copy, which the caller must release with FreeMediaType.
    return CopyMediaType(mt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = m_pFilter;
    // The caller owns this reference and must release it.
    if (m_pFilter) m_pFilter->AddRef();
    CopyName(info->achName, m_pName, MAX_PIN_NAME);
    info->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = m_dir;
    return S_OK;
}

// The caller frees the string with CoTaskMemFree. A pin without a name yields an empty string, so
// null means out of memory.
STDMETHODIMP CBasePin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    *id = DShowTaskStrDup(m_pName);
    return *id ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    CMediaType t(*mt);
    HRESULT hr = CheckMediaType(&t);
    // Error codes from the check are folded into S_FALSE, so the caller only learns yes or no.
    return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** e) {
    if (!e) return E_POINTER;
    *e = new TypeEnum(this);
    (*e)->AddRef();
    return S_OK;
}

// By DirectShow convention, E_NOTIMPL here says that every input pin connects to every output pin.
STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }
// Only records the segment; passing it downstream is left to derived classes.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    m_tStart = start;
    m_tStop = stop;
    m_dRate = rate;
    return S_OK;
}
STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }
STDMETHODIMP CBasePin::SetSink(IQualityControl* sink) {
    // Stored without AddRef, so the sink has to outlive its use by this pin.
    m_pQSink = sink;
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* mt) { return m_mt.Set(*mt); }
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }
// Only pins of opposite direction can connect. Overrides add their own demands, as CBaseOutputPin
// does.
HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION d;
    HRESULT hr = pin->QueryDirection(&d);
    if (FAILED(hr)) return hr;
    return d == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}
// This and the following hooks succeed by default, so a derived pin overrides only the steps it
// needs.
HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }
HRESULT CBasePin::Active() { return S_OK; }
HRESULT CBasePin::Inactive() {
    // Clears an error left by Receive, so that the pin can stream again after a restart.
    m_bRunTimeError = FALSE;
    return S_OK;
}
HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }

// ---- CBaseInputPin ------------------------------------------------------------------------------

CBaseInputPin::CBaseInputPin(LPCWSTR object_name, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                             LPCWSTR pin_name)
    : CBasePin(object_name, filter, lock, phr, pin_name, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
    if (m_pAllocator) m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IMemInputPin)) return GetInterface(static_cast<IMemInputPin*>(this), out);
    return CBasePin::NonDelegatingQueryInterface(iid, out);
}

// Offers the pin's own allocator, creating it on first use. An allocator set earlier through
// NotifyAllocator is returned instead.
STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** out) {
    if (!out) return E_POINTER;
    CAutoLock l(m_pLock);
    if (!m_pAllocator) {
        HRESULT hr = S_OK;
        auto* a = new CMemAllocator(u"CBaseInputPin allocator", nullptr, &hr);
        if (FAILED(hr)) {
            // Still at a count of zero, so it is deleted rather than released.
            delete a;
            return hr;
        }
        // The query stores the pointer and takes the pin's own reference; the AddRef below is the
        // caller's.
        a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
    }
    *out = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL read_only) {
    if (!allocator) return E_POINTER;
    CAutoLock l(m_pLock);
    // Referenced before the old one is released, because the output pin often passes back the very
    // allocator GetAllocator gave it.
    allocator->AddRef();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = allocator;
    m_bReadOnly = read_only;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// The order decides which answer wins: a stopped pin reports the wrong state even while flushing.
// Flushing gives S_FALSE, which is no failure code, so callers must compare with S_OK.
HRESULT CBaseInputPin::CheckStreaming() {
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    if (IsStopped()) return VFW_E_WRONG_STATE;
    if (m_bFlushing) return S_FALSE;
    if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

// Checks that the pin may stream and fills m_SampleProps; it does not process the data. A derived
// pin calls this first and goes on only if the result is S_OK.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    IMediaSample2* s2 = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&s2)))) {
        hr = s2->GetProperties(sizeof m_SampleProps, reinterpret_cast<BYTE*>(&m_SampleProps));
        s2->Release();
        if (FAILED(hr)) return hr;
    } else {
        // For samples without IMediaSample2 the same property block is built from the single
        // getters, so later code need not care which kind arrived.
        m_SampleProps = AM_SAMPLE2_PROPERTIES{};
        m_SampleProps.cbData = sizeof m_SampleProps;
        hr = sample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
        // GetTime can succeed with a code other than S_OK when there is only a start time. Any
        // success therefore marks the start valid, and S_OK alone marks the stop valid.
        if (SUCCEEDED(hr)) m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
        if (hr == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
        if (sample->GetMediaType(&m_SampleProps.pMediaType) == S_OK)
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
        if (sample->IsSyncPoint() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
        if (sample->IsPreroll() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
        if (sample->IsDiscontinuity() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
        m_SampleProps.lActual = sample->GetActualDataLength();
        m_SampleProps.cbBuffer = sample->GetSize();
        sample->GetPointer(&m_SampleProps.pbBuffer);
        if (m_SampleProps.pMediaType) {
            // Checked below and then dropped: the sample keeps its own copy.
            CMediaType mt(*m_SampleProps.pMediaType);
            DeleteMediaType(m_SampleProps.pMediaType);
            m_SampleProps.pMediaType = nullptr;
            if (CheckMediaType(&mt) != S_OK) {
                // Makes CheckStreaming refuse further samples until Inactive or EndFlush clears
                // it.
                m_bRunTimeError = TRUE;
                EndOfStream();
                m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
                return VFW_E_INVALIDMEDIATYPE;
            }
            // AM_SAMPLE_TYPECHANGED stays set although pMediaType is now null, so code that needs
            // the new type must ask the sample for it.
            return S_OK;
        }
    }
    // Reached for samples with IMediaSample2. Here pMediaType still belongs to the sample, so it
    // is copied for the check but not freed.
    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
        CMediaType mt(*m_SampleProps.pMediaType);
        if (CheckMediaType(&mt) != S_OK) {
            m_bRunTimeError = TRUE;
            EndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    return S_OK;
}

// Stops at the first result other than S_OK. *processed is both index and count: if the third of
// four samples gives S_FALSE, it ends at 2 and S_FALSE is returned.
STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG n, LONG* processed) {
    if (!samples || !processed) return E_POINTER;
    HRESULT hr = S_OK;
    *processed = 0;
    while (n-- > 0) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK) break;
        (*processed)++;
    }
    return hr;
}

// S_OK means that Receive may block.
STDMETHODIMP CBaseInputPin::ReceiveCanBlock() { return S_OK; }

// From here CheckStreaming turns samples away with S_FALSE. The flush is not passed downstream; a
// derived pin does that itself.
STDMETHODIMP CBaseInputPin::BeginFlush() {
    CAutoLock l(m_pLock);
    m_bFlushing = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
    CAutoLock l(m_pLock);
    m_bFlushing = FALSE;
    // Flushed data may include the sample that caused the error, so streaming may start afresh.
    m_bRunTimeError = FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        // Decommitting first also frees threads waiting in GetBuffer, which releasing alone would
        // not do.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

// Does not call CBasePin::Inactive, so it clears the error flag itself.
HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = FALSE;
    m_bFlushing = FALSE;
    return m_pAllocator ? m_pAllocator->Decommit() : S_OK;
}

// ---- CBaseOutputPin ------------------------------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(LPCWSTR object_name, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                               LPCWSTR pin_name)
    : CBasePin(object_name, filter, lock, phr, pin_name, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
    if (m_pAllocator) m_pAllocator->Release();
    if (m_pInputPin) m_pInputPin->Release();
}

// Besides the direction, the peer must offer IMemInputPin. That interface is kept for
// DecideAllocator and Deliver until BreakConnect releases it.
HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    IMemInputPin* in = nullptr;
    hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&in));
    if (FAILED(hr)) return E_NOINTERFACE;
    // The check runs again for each type tried, so an interface left from before is released
    // first.
    if (m_pInputPin) m_pInputPin->Release();
    m_pInputPin = in;
    return S_OK;
}

// The allocator is settled here, after the peer has accepted the type, because buffer sizes
// usually depend on it.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** out) {
    HRESULT hr = S_OK;
    auto* a = new CMemAllocator(u"CBaseOutputPin allocator", nullptr, &hr);
    if (FAILED(hr)) {
        delete a;
        return hr;
    }
    // The query takes the first reference, which passes to the caller through out.
    return a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(out));
}

// Agrees on an allocator in two rounds: first the one the input pin offers, then one of this pin's
// own. A round succeeds only if DecideBufferSize and NotifyAllocator both do. On success *out
// holds a reference; on failure it is null and the second round's error is returned.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** out) {
    if (!pin) return E_POINTER;
    if (*out) {
        (*out)->Release();
        *out = nullptr;
    }
    ALLOCATOR_PROPERTIES props{};
    // The result is ignored: an input pin may have no wishes, as CBaseInputPin does, and the
    // zeroed structure then means no preference.
    pin->GetAllocatorRequirements(&props);
    // Zero is not a usable alignment; 1 means no constraint.
    if (props.cbAlign == 0) props.cbAlign = 1;
    HRESULT hr = pin->GetAllocator(out);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*out, &props);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(*out, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    // Drops the rejected allocator. If GetAllocator itself failed there may be nothing to drop.
    if (*out) {
        (*out)->Release();
        *out = nullptr;
    }
    hr = InitAllocator(out);
    if (SUCCEEDED(hr)) {
        // props is the same block the first round used, so changes DecideBufferSize made to it
        // then are still there.
        hr = DecideBufferSize(*out, &props);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(*out, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    if (*out) {
        (*out)->Release();
        *out = nullptr;
    }
    return hr;
}

// Committing makes buffers available, so this must precede GetDeliveryBuffer. Without an allocator
// the error makes the filter's Pause fail.
HRESULT CBaseOutputPin::Active() { return m_pAllocator ? m_pAllocator->Commit() : VFW_E_NO_ALLOCATOR; }
HRESULT CBaseOutputPin::Inactive() {
    m_bRunTimeError = FALSE;
    // Decommitting wakes a thread blocked in GetDeliveryBuffer, so a worker can notice the stop.
    return m_pAllocator ? m_pAllocator->Decommit() : VFW_E_NO_ALLOCATOR;
}

// Can block until a buffer is free, depending on flags. The caller releases the sample after
// delivering it.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          DWORD flags) {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->GetBuffer(sample, start, stop, flags);
}

// Samples go through the peer's IMemInputPin, while the stream control calls below go through its
// IPin. The caller keeps its reference on the sample.
HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(sample);
}
// Must come after the last Deliver of the stream, from the same thread or otherwise in order with
// it.
HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->EndOfStream();
}
// Sent ahead of DeliverEndFlush, so the peer refuses samples in between.
HRESULT CBaseOutputPin::DeliverBeginFlush() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->BeginFlush();
}
HRESULT CBaseOutputPin::DeliverEndFlush() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->EndFlush();
}
// Sent before the samples it describes, since the receiving pin just stores the values for those
// that follow.
HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->NewSegment(start, stop, rate);
}
