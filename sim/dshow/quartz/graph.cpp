// The filter graph manager: filters and connections (direct, and through
// intermediate filters chosen by merit), state changes downstream first,
// the event queue and completion, seeking through the renderers' upstream
// pins, and one reference clock for every filter.
#include <algorithm>
#include <cstring>
#include <deque>

#include "quartz.h"

namespace quartz {
namespace {

// Limits the recursion of ConnectVia and RenderPin, so at most five filters are added one behind
// the other. It also ends searches in which filters keep feeding each other's types.
constexpr int kMaxDepth = 5;

template <typename T>
void SafeRelease(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Collects the pins before anything is done with them, so connecting or disconnecting later does
// not disturb a running enumeration. Each pin carries a reference, which ReleaseAll gives back. A
// filter that cannot enumerate yields an empty list.
std::vector<IPin*> Pins(IBaseFilter* f) {
    std::vector<IPin*> out;
    IEnumPins* e = nullptr;
    if (FAILED(f->EnumPins(&e))) return out;
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) out.push_back(p);
    e->Release();
    return out;
}
void ReleaseAll(std::vector<IPin*>& v) {
    for (auto* p : v) p->Release();
    v.clear();
}
// A pin that fails to answer counts as an input.
PIN_DIRECTION Dir(IPin* p) {
    PIN_DIRECTION d = PINDIR_INPUT;
    p->QueryDirection(&d);
    return d;
}
bool Connected(IPin* p) {
    IPin* peer = nullptr;
    if (FAILED(p->ConnectedTo(&peer))) return false;
    peer->Release();
    return true;
}
// The reference that QueryPinInfo puts on the filter is passed on to the caller; the result is
// null when the query fails.
IBaseFilter* OwnerOf(IPin* p) {   // with a reference
    PIN_INFO pi{};
    if (FAILED(p->QueryPinInfo(&pi))) return nullptr;
    return pi.pFilter;
}

// Walks a copy of the filter list with its own references, so filters added to or removed from the
// graph meanwhile neither show up nor become invalid.
class FilterEnum : public CSimpleObject<IEnumFilters, &IID_IEnumFilters> {
public:
    FilterEnum(std::vector<IBaseFilter*> f, size_t pos = 0) : f_(std::move(f)), pos_(pos) {
        for (auto* x : f_) x->AddRef();
    }
    virtual ~FilterEnum() {
        for (auto* x : f_) x->Release();
    }
    STDMETHODIMP Next(ULONG n, IBaseFilter** out, ULONG* fetched) override {
        if (!out) return E_POINTER;
        ULONG got = 0;
        while (got < n && pos_ < f_.size()) {
            // Each filter handed out gets a reference of its own, apart from the one the list
            // holds.
            out[got] = f_[pos_++];
            out[got++]->AddRef();
        }
        if (fetched) *fetched = got;
        // S_FALSE marks a short batch: asking for 4 with 3 left gives 3 and S_FALSE, and `fetched`
        // tells how many entries are valid.
        return got == n ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG n) override {
        pos_ += n;
        return pos_ <= f_.size() ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        pos_ = 0;
        return S_OK;
    }
    // The clone starts at the same position and then moves on its own.
    STDMETHODIMP Clone(IEnumFilters** e) override {
        return GetInterface(new FilterEnum(f_, pos_), reinterpret_cast<void**>(e));
    }

private:
    std::vector<IBaseFilter*> f_;
    size_t pos_;
};

struct Event {
    LONG code;
    LONG_PTR p1, p2;
};

// Owns a list of named filters and one clock. Building calls add and connect filters while the
// graph is stopped; Run, Pause and Stop then pass the state change to each filter, downstream
// first. Filters report back through Notify, which feeds the event queue and decides when the
// graph has completed. Seeking calls are handed to the pins that feed the renderers.
class FilterGraph : public CUnknown,
                    public IGraphBuilder,
                    public IMediaControl,
                    public IMediaEventEx,
                    public IMediaEventSink,
                    public IMediaSeeking {
public:
    explicit FilterGraph(LPUNKNOWN outer) : CUnknown(u"Filter graph", outer) {
        HRESULT hr = S_OK;
        CUnknown* c = CreateSystemClock(nullptr, &hr);
        // The new clock has no reference yet; this query takes the first one, which the graph
        // keeps until its destructor.
        c->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock_));
    }
    ~FilterGraph() override {
        // The filters are stopped before they are taken apart, and the clock goes last because
        // RemoveFilter still calls SetSyncSource on each filter.
        Stop();
        while (!filters_.empty()) RemoveFilter(filters_.back().filter);
        SafeRelease(clock_);
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IGraphBuilder) || IsEqualIID(iid, IID_IFilterGraph))
            return GetInterface(static_cast<IGraphBuilder*>(this), out);
        if (IsEqualIID(iid, IID_IMediaControl)) return GetInterface(static_cast<IMediaControl*>(this), out);
        if (IsEqualIID(iid, IID_IMediaEventEx) || IsEqualIID(iid, IID_IMediaEvent))
            return GetInterface(static_cast<IMediaEventEx*>(this), out);
        if (IsEqualIID(iid, IID_IMediaEventSink)) return GetInterface(static_cast<IMediaEventSink*>(this), out);
        if (IsEqualIID(iid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }

    // ---- IFilterGraph -------------------------------------------------------------------
    STDMETHODIMP AddFilter(IBaseFilter* f, LPCWSTR name) override {
        if (!f) return E_POINTER;
        CAutoLock l(&lock_);
        for (auto& e : filters_)
            if (e.filter == f) return VFW_E_DUPLICATE_NAME;
        std::u16string n = name ? name : u"";
        HRESULT result = S_OK;
        // Names are unique within the graph, so an empty or taken name gets a number. With "Foo"
        // taken the first try is "Foo 0001"; an empty name becomes " 0001". Only a taken name is
        // reported, through a success code.
        if (n.empty() || Find(n.c_str())) {
            if (!n.empty()) result = VFW_S_DUPLICATE_NAME;
            std::u16string base = n;
            for (int i = 1; n.empty() || Find(n.c_str()); i++) {
                char b[16];
                int len = snprintf(b, sizeof b, " %04d", i % 10000);
                n = base + std::u16string(b, b + len);
            }
        }
        // Joining comes first, before the reference and the list entry, so a filter that refuses
        // leaves the graph unchanged.
        HRESULT hr = f->JoinFilterGraph(this, n.c_str());
        if (FAILED(hr)) return hr;
        f->AddRef();
        // Each filter gets the graph's clock on entry; PauseAll hands it out again when leaving
        // the stopped state.
        f->SetSyncSource(clock_);
        filters_.push_back({f, n});
        return result;
    }
    STDMETHODIMP RemoveFilter(IBaseFilter* f) override {
        CAutoLock l(&lock_);
        for (size_t i = 0; i < filters_.size(); i++) {
            if (filters_[i].filter != f) continue;
            // A filter must not go on streaming while its pins are disconnected.
            if (state_ != State_Stopped) f->Stop();
            auto pins = Pins(f);
            for (auto* p : pins) {
                IPin* peer = nullptr;
                if (SUCCEEDED(p->ConnectedTo(&peer))) {
                    // Each end of a connection keeps its own record of it, so both pins have to be
                    // told. The peer is still held by the reference from ConnectedTo.
                    peer->Disconnect();
                    peer->Release();
                    p->Disconnect();
                }
            }
            ReleaseAll(pins);
            // The filter may live on with other owners, so it must let go of this graph's clock
            // and of the graph itself.
            f->SetSyncSource(nullptr);
            f->JoinFilterGraph(nullptr, nullptr);
            filters_.erase(filters_.begin() + long(i));
            // The graph's own reference goes last, since it may be the one that keeps the filter
            // alive.
            f->Release();
            return S_OK;
        }
        return VFW_E_NOT_FOUND;
    }
    STDMETHODIMP EnumFilters(IEnumFilters** e) override {
        if (!e) return E_POINTER;
        CAutoLock l(&lock_);
        std::vector<IBaseFilter*> v;
        for (auto& x : filters_) v.push_back(x.filter);
        // The enumerator takes its own references while lock_ is still held, so the bare pointers
        // in `v` cannot go stale in between.
        return GetInterface(new FilterEnum(v), reinterpret_cast<void**>(e));
    }
    STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** f) override {
        if (!name || !f) return E_POINTER;
        CAutoLock l(&lock_);
        *f = Find(name);
        if (!*f) return VFW_E_NOT_FOUND;
        (*f)->AddRef();
        return S_OK;
    }
    // Connects exactly these two pins, with no filters in between, and passes the wanted type on.
    // Unlike Connect it checks the directions itself.
    STDMETHODIMP ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override {
        if (!out || !in) return E_POINTER;
        CAutoLock l(&lock_);
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        if (Dir(out) != PINDIR_OUTPUT || Dir(in) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
        return out->Connect(in, mt);
    }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin* p) override {
        if (!p) return E_POINTER;
        CAutoLock l(&lock_);
        // Acts on this one pin only; its peer needs a call of its own, as RemoveFilter makes for
        // both ends.
        return p->Disconnect();
    }
    // Nothing is left to do: the clock is made in the constructor and AddFilter gives it to each
    // filter.
    STDMETHODIMP SetDefaultSyncSource() override { return S_OK; }

    // ---- IGraphBuilder ------------------------------------------------------------------
    STDMETHODIMP Connect(IPin* out, IPin* in) override {
        if (!out || !in) return E_POINTER;
        CAutoLock l(&lock_);
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        if (Connected(out) || Connected(in)) return VFW_E_ALREADY_CONNECTED;
        // Depth 0 means that no filter has been put in between yet.
        return ConnectVia(out, in, 0);
    }
    STDMETHODIMP Render(IPin* out) override {
        if (!out) return E_POINTER;
        CAutoLock l(&lock_);
        if (Connected(out)) return VFW_E_ALREADY_CONNECTED;
        return RenderPin(out, 0);
    }
    // Adds a source for the file and renders its outputs one by one. The result is S_OK when all
    // of them rendered, VFW_S_PARTIAL_RENDER when some did, for example two out of three, and a
    // failure when none did.
    STDMETHODIMP RenderFile(LPCWSTR file, LPCWSTR) override {
        if (!file) return E_POINTER;
        CAutoLock l(&lock_);
        IBaseFilter* src = nullptr;
        HRESULT hr = AddSourceFilter(file, file, &src);
        if (FAILED(hr)) return hr;
        auto pins = Pins(src);
        int rendered = 0, tried = 0;
        for (auto* p : pins) {
            if (Dir(p) != PINDIR_OUTPUT) continue;
            tried++;
            if (SUCCEEDED(RenderPin(p, 0))) rendered++;
        }
        ReleaseAll(pins);
        if (rendered == 0) {
            // With nothing rendered the source would be left over in the graph, so it is taken out
            // again. The release after it gives back the separate reference from AddSourceFilter.
            RemoveFilter(src);
            src->Release();
            return VFW_E_CANNOT_RENDER;
        }
        src->Release();
        return rendered < tried ? VFW_S_PARTIAL_RENDER : S_OK;
    }
    // Starts from the plain file reader and a stream type without subtype, then lets the registry
    // entry for the file's extension replace the filter, the major type or the subtype. The caller
    // receives a reference besides the graph's own.
    STDMETHODIMP AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** out) override {
        if (!file || !out) return E_POINTER;
        *out = nullptr;
        CLSID source = CLSID_AsyncReader;
        CMediaType mt(&MEDIATYPE_Stream);
        mt.SetSubtype(&MEDIASUBTYPE_None);
        // The last dot counts and stays part of the key: "a.b.avi" looks up ".avi". A name without
        // a dot keeps the defaults.
        const WCHAR* dot = wcsrchr(file, u'.');
        if (dot) {
            std::u16string key = std::u16string(u"Media Type\\Extensions\\") + dot;
            HKEY k;
            if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
                WCHAR v[64];
                DWORD size = sizeof v - sizeof(WCHAR), type = 0;
                GUID g;
                // Each value stands alone. One that is missing or does not parse as a GUID leaves
                // its default in place, and the others are still read.
                if (RegQueryValueEx(k, u"Source Filter", nullptr, &type, reinterpret_cast<BYTE*>(v), &size) ==
                        ERROR_SUCCESS && SUCCEEDED(CLSIDFromString(v, &g)))
                    source = g;
                // The query call overwrites `size` with the length it found, so the capacity is
                // set again before each call.
                size = sizeof v - sizeof(WCHAR);
                if (RegQueryValueEx(k, u"Media Type", nullptr, &type, reinterpret_cast<BYTE*>(v), &size) ==
                        ERROR_SUCCESS && SUCCEEDED(CLSIDFromString(v, &g)))
                    mt.SetType(&g);
                size = sizeof v - sizeof(WCHAR);
                if (RegQueryValueEx(k, u"Subtype", nullptr, &type, reinterpret_cast<BYTE*>(v), &size) ==
                        ERROR_SUCCESS && SUCCEEDED(CLSIDFromString(v, &g)))
                    mt.SetSubtype(&g);
                RegCloseKey(k);
            }
        }
        IBaseFilter* f = nullptr;
        HRESULT hr = CoCreateInstance(source, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      reinterpret_cast<void**>(&f));
        if (FAILED(hr)) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
        // A filter that cannot load files is no use as a source here, so a missing interface fails
        // the call.
        IFileSourceFilter* fs = nullptr;
        hr = f->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fs));
        if (SUCCEEDED(hr)) {
            hr = fs->Load(file, &mt);
            fs->Release();
        }
        // Loading comes before adding, so a file that cannot be opened does not leave a filter in
        // the graph.
        if (SUCCEEDED(hr)) hr = AddFilter(f, name ? name : file);
        if (FAILED(hr)) {
            f->Release();
            return hr;
        }
        *out = f;
        return S_OK;
    }
    STDMETHODIMP SetLogFile(DWORD_PTR) override { return S_OK; }
    STDMETHODIMP Abort() override { return S_OK; }
    STDMETHODIMP ShouldOperationContinue() override { return S_OK; }

    // ---- IDispatch (of the control, event and position interfaces) ----------------------
    STDMETHODIMP GetTypeInfoCount(UINT* n) override {
        // Zero says that there is no type information, in line with the other IDispatch methods,
        // which return E_NOTIMPL.
        if (!n) return E_POINTER;
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // ---- IMediaControl -------------------------------------------------------------------
    STDMETHODIMP Run() override {
        CAutoLock l(&lock_);
        if (state_ == State_Running) return S_OK;
        // A stopped graph goes through the paused state first, which also counts the renderers and
        // clears the last completion.
        if (state_ == State_Stopped) {
            HRESULT hr = PauseAll();
            if (FAILED(hr)) return hr;
        }
        // Stream time is clock time less start_. Paused at 2 s with the clock at 100 s, start_
        // becomes 98 s plus the allowance, so the stream goes on from where it was paused.
        REFERENCE_TIME now = 0;
        clock_->GetTime(&now);
        // A little time for the first samples to reach the renderers.
        start_ = now - paused_at_ + 10 * MILLISECONDS;
        auto order = DownstreamFirst();
        HRESULT result = S_OK;
        for (auto* f : order) {
            HRESULT hr = f->Run(start_);
            // The remaining filters are still told to run after a failure, and the first failure
            // is the one reported. The graph is then stopped as a whole, so it does not stay half
            // running.
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
        state_ = State_Running;
        if (FAILED(result)) StopAll();
        return result;
    }
    STDMETHODIMP Pause() override {
        CAutoLock l(&lock_);
        if (state_ == State_Paused) return S_OK;
        if (state_ == State_Running) {
            REFERENCE_TIME now = 0;
            clock_->GetTime(&now);
            // Keeps the stream time reached, for Run to resume from and for GetCurrentPosition to
            // report.
            paused_at_ = now - start_;
        }
        return PauseAll();
    }
    STDMETHODIMP Stop() override {
        CAutoLock l(&lock_);
        return StopAll();
    }
    // Reports the graph's own state at once in `state`; the return code tells whether the filters
    // have reached it.
    STDMETHODIMP GetState(LONG ms, OAFilterState* state) override {
        if (!state) return E_POINTER;
        std::vector<IBaseFilter*> v;
        {
            CAutoLock l(&lock_);
            *state = state_;
            for (auto& e : filters_) {
                // The references let the wait below run without lock_, so other calls on the graph
                // go on and a filter removed meanwhile stays valid.
                e.filter->AddRef();
                v.push_back(e.filter);
            }
        }
        HRESULT result = S_OK;
        DWORD start = GetTickCount();
        for (auto* f : v) {
            // The timeout covers all filters together: of 100 ms with 30 spent on the first, 70
            // are left for the next. Once it is used up, the others are still asked, with no wait.
            // A negative value waits without limit.
            DWORD spent = GetTickCount() - start;
            DWORD left = ms < 0 ? INFINITE : (DWORD(ms) > spent ? DWORD(ms) - spent : 0);
            FILTER_STATE fs;
            HRESULT hr = f->GetState(left, &fs);
            // A filter still on its way gives the intermediate code, and a failure from any filter
            // replaces that, since the intermediate code counts as success.
            if (hr == VFW_S_STATE_INTERMEDIATE && result == S_OK) result = hr;
            else if (FAILED(hr) && SUCCEEDED(result)) result = hr;
            f->Release();
        }
        return result;
    }
    STDMETHODIMP RenderFile(BSTR file) override { return RenderFile(file, nullptr); }
    STDMETHODIMP AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP StopWhenReady() override {
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
        OAFilterState s;
        // INFINITE turns into a negative LONG here, which GetState reads as no limit. The wait
        // lets the filters finish pausing, so that the first picture can show before the graph
        // stops.
        GetState(INFINITE, &s);
        return Stop();
    }

    // ---- IMediaEventEx / IMediaEventSink -----------------------------------------------------
    STDMETHODIMP GetEventHandle(OAEVENT* h) override {
        if (!h) return E_POINTER;
        *h = OAEVENT(static_cast<HANDLE>(ev_queue_));
        return S_OK;
    }
    STDMETHODIMP GetEvent(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG ms) override {
        if (!code || !p1 || !p2) return E_POINTER;
        // Waits before taking events_lock_, because Notify needs that lock to queue the event
        // being waited for.
        if (!ev_queue_.Wait(ms < 0 ? INFINITE : DWORD(ms))) return E_ABORT;
        CAutoLock l(&events_lock_);
        // Another thread may have taken the event between the wait and the lock. The call then
        // gives up, even with time left.
        if (events_.empty()) {
            ev_queue_.Reset();
            return E_ABORT;
        }
        Event e = events_.front();
        events_.pop_front();
        // Reset under the same lock in which Notify sets it, so an event queued at this moment
        // cannot be left without its signal.
        if (events_.empty()) ev_queue_.Reset();
        *code = e.code;
        *p1 = e.p1;
        *p2 = e.p2;
        return S_OK;
    }
    STDMETHODIMP WaitForCompletion(LONG ms, LONG* code) override {
        if (!code) return E_POINTER;
        *code = 0;
        {
            CAutoLock l(&events_lock_);
            // Waiting makes sense while running, or when a completion is already on record. That
            // record outlives Stop and is cleared by the next start or by a seek.
            if (state_ != State_Running && !completed_) return VFW_E_WRONG_STATE;
        }
        // The event resets by hand, so once the graph has completed, later calls return at once
        // with the same code.
        if (!ev_complete_.Wait(ms < 0 ? INFINITE : DWORD(ms))) return E_ABORT;
        CAutoLock l(&events_lock_);
        *code = completion_code_;
        return S_OK;
    }
    // With the default handling off, Notify queues the EC_COMPLETE of each renderer as it comes,
    // and the first one already completes the graph.
    STDMETHODIMP CancelDefaultHandling(LONG code) override {
        if (code != EC_COMPLETE) return E_INVALIDARG;
        default_complete_ = false;
        return S_OK;
    }
    STDMETHODIMP RestoreDefaultHandling(LONG code) override {
        if (code != EC_COMPLETE) return E_INVALIDARG;
        default_complete_ = true;
        return S_OK;
    }
    STDMETHODIMP FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
    STDMETHODIMP SetNotifyWindow(OAHWND, LONG, LONG_PTR) override { return S_OK; }
    STDMETHODIMP SetNotifyFlags(LONG flags) override {
        notify_flags_ = flags;
        return S_OK;
    }
    STDMETHODIMP GetNotifyFlags(LONG* flags) override {
        if (!flags) return E_POINTER;
        *flags = notify_flags_;
        return S_OK;
    }
    // Called by filters, also from their streaming threads. It takes only events_lock_: a state
    // change holds lock_ while it waits for filters, and needing that lock here could block both
    // sides.
    STDMETHODIMP Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override {
        CAutoLock l(&events_lock_);
        if (code == EC_COMPLETE && default_complete_) {
            // One EC_COMPLETE for the graph, once every renderer has sent its own.
            if (++completes_ < renderers_ || completed_) return S_OK;
            // The event now speaks for the whole graph and not for one renderer, so its parameters
            // are replaced. With two renderers the first EC_COMPLETE is only counted and the
            // second gets this far.
            p1 = S_OK;
            p2 = 0;
        }
        if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) {
            // The first ending decides the code for WaitForCompletion; a later abort is still
            // queued as an event but does not change it.
            if (!completed_) {
                completed_ = true;
                completion_code_ = code;
                ev_complete_.Set();
            }
        }
        events_.push_back({code, p1, p2});
        ev_queue_.Set();
        return S_OK;
    }

    // ---- IMediaSeeking: the renderers' upstream pins --------------------------------------------
#define SEEK_FIRST(call)                                   \
    HRESULT hr = E_NOTIMPL;                                \
    for (auto* s : Seekers()) {                            \
        if (hr == E_NOTIMPL) hr = s->call;                 \
        s->Release();                                      \
    }                                                      \
    return hr;
    // SEEK_FIRST asks the pins from Seekers in turn and keeps the first answer other than
    // E_NOTIMPL, be it success or failure. Pins after that are only released, so the setters below
    // also reach just one pin. With no such pins the result is E_NOTIMPL.
    STDMETHODIMP GetCapabilities(DWORD* caps) override { SEEK_FIRST(GetCapabilities(caps)) }
    STDMETHODIMP CheckCapabilities(DWORD* caps) override { SEEK_FIRST(CheckCapabilities(caps)) }
    STDMETHODIMP IsFormatSupported(const GUID* f) override { SEEK_FIRST(IsFormatSupported(f)) }
    STDMETHODIMP QueryPreferredFormat(GUID* f) override { SEEK_FIRST(QueryPreferredFormat(f)) }
    STDMETHODIMP GetTimeFormat(GUID* f) override { SEEK_FIRST(GetTimeFormat(f)) }
    STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { SEEK_FIRST(IsUsingTimeFormat(f)) }
    STDMETHODIMP SetTimeFormat(const GUID* f) override { SEEK_FIRST(SetTimeFormat(f)) }
    STDMETHODIMP GetStopPosition(LONGLONG* p) override { SEEK_FIRST(GetStopPosition(p)) }
    STDMETHODIMP ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s_, const GUID* sf) override {
        SEEK_FIRST(ConvertTimeFormat(t, tf, s_, sf))
    }
    STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* st) override { SEEK_FIRST(GetPositions(c, st)) }
    STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* la) override { SEEK_FIRST(GetAvailable(e, la)) }
    STDMETHODIMP GetRate(double* r) override { SEEK_FIRST(GetRate(r)) }
    STDMETHODIMP GetPreroll(LONGLONG* p) override { SEEK_FIRST(GetPreroll(p)) }
    STDMETHODIMP SetRate(double r) override { SEEK_FIRST(SetRate(r)) }
#undef SEEK_FIRST
    // Streams can differ in length, so the longest one counts: 10 s of sound and 12 s of picture
    // give 12 s. Pins that fail are passed over as long as one answers.
    STDMETHODIMP GetDuration(LONGLONG* d) override {
        if (!d) return E_POINTER;
        HRESULT result = E_NOTIMPL;
        *d = 0;
        for (auto* s : Seekers()) {
            LONGLONG v = 0;
            if (SUCCEEDED(s->GetDuration(&v))) {
                if (FAILED(result) || v > *d) *d = v;
                result = S_OK;
            }
            s->Release();
        }
        return result;
    }
    STDMETHODIMP GetCurrentPosition(LONGLONG* p) override {
        if (!p) return E_POINTER;
        HRESULT hr = E_NOTIMPL;
        for (auto* s : Seekers()) {
            if (hr == E_NOTIMPL) hr = s->GetCurrentPosition(p);
            s->Release();
        }
        // Any answer other than E_NOTIMPL is final, a failure included.
        if (hr != E_NOTIMPL) return hr;
        // No source says: the last position set plus the stream time played.
        CAutoLock l(&lock_);
        REFERENCE_TIME now = 0, played = paused_at_;
        // Paused or stopped, the stored stream time counts; running, it comes from the clock.
        // After a seek to 30 s and 4 s of play the result is 34 s. Just after Run the clock may
        // still be short of start_, and the negative value is taken as 0.
        if (state_ == State_Running && SUCCEEDED(clock_->GetTime(&now))) played = now - start_;
        *p = seek_base_ + (played > 0 ? played : 0);
        return S_OK;
    }
    // Pauses a running graph, gives the new positions to every seeking pin and runs it again.
    // Unlike the other seeking calls this one must reach each stream, or they would drift apart.
    STDMETHODIMP SetPositions(LONGLONG* cur, DWORD cf, LONGLONG* stop, DWORD sf) override {
        CAutoLock l(&lock_);
        FILTER_STATE was = state_;
        if (was == State_Running) {
            REFERENCE_TIME now = 0;
            clock_->GetTime(&now);
            // Saved so that, if the seek fails, the Run at the end goes on from the old place.
            paused_at_ = now - start_;
            PauseAll();
        }
        HRESULT hr = E_NOTIMPL;
        for (auto* s : Seekers()) {
            HRESULT h = s->SetPositions(cur, cf, stop, sf);
            // One success is enough and is not overwritten by a later failure. If no pin succeeds,
            // the last failure is returned.
            if (hr == E_NOTIMPL || FAILED(hr)) hr = h;
            s->Release();
        }
        // A call that changes only the stop position leaves the stream time and the completion
        // count as they are.
        if (SUCCEEDED(hr) && (cf & AM_SEEKING_PositioningBitsMask) && cur) {
            // The new segment starts at stream time 0; the graph completes anew.
            paused_at_ = 0;
            seek_base_ = *cur;
            CAutoLock e(&events_lock_);
            // The renderers will reach an end again after the move, so their earlier EC_COMPLETE
            // notices must not count towards the new one.
            completes_ = 0;
            completed_ = false;
            ev_complete_.Reset();
        }
        // Run works out a new start_ from paused_at_, which puts the first sample of the new
        // segment at the start of stream time.
        if (was == State_Running) Run();
        return hr;
    }

private:
    struct Entry {
        // Each entry holds one reference, taken by AddFilter and given back by RemoveFilter.
        IBaseFilter* filter;
        std::u16string name;
    };

    // Returns the pointer without a reference, so it is good only while the caller holds lock_.
    IBaseFilter* Find(LPCWSTR name) {
        for (auto& e : filters_)
            if (e.name == name) return e.filter;
        return nullptr;
    }

    // A renderer of a stream: a filter flagged as a renderer, or one whose
    // connected pins are all inputs; either way with a connected input (a
    // renderer left unconnected, as a video renderer beside an audio-only
    // file, has no stream whose end the graph's completion waits for).
    bool IsRenderer(IBaseFilter* f) {
        bool flagged = false;
        IAMFilterMiscFlags* m = nullptr;
        if (SUCCEEDED(f->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(&m)))) {
            // The flag covers filters that end a stream although they have a connected output as
            // well.
            flagged = (m->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
            m->Release();
        }
        auto pins = Pins(f);
        bool in = false, out = false;
        for (auto* p : pins) {
            if (!Connected(p)) continue;
            (Dir(p) == PINDIR_INPUT ? in : out) = true;
        }
        ReleaseAll(pins);
        return in && (flagged || !out);
    }

    // Renderers first, sources last: a filter comes after every filter its
    // connected output pins lead to.
    std::vector<IBaseFilter*> DownstreamFirst() {
        // Bare pointers without references: callers keep lock_ while they use the list.
        std::vector<IBaseFilter*> order, left;
        for (auto& e : filters_) left.push_back(e.filter);
        // Each pass takes out the filters with nothing downstream left. For source, decoder,
        // renderer added in that order, the first pass takes the renderer, the second the decoder
        // and the third the source. State changes rely on this: a filter is ready for data before
        // the one feeding it starts.
        while (!left.empty()) {
            bool progress = false;
            for (size_t i = 0; i < left.size();) {
                IBaseFilter* f = left[i];
                auto pins = Pins(f);
                bool ready = true;
                for (auto* p : pins) {
                    IPin* peer = nullptr;
                    if (Dir(p) != PINDIR_OUTPUT || FAILED(p->ConnectedTo(&peer))) continue;
                    IBaseFilter* down = OwnerOf(peer);
                    peer->Release();
                    // Only filters not yet placed hold this one back. A filter connected to itself
                    // is not held back by that, or it could never be placed.
                    if (down && std::find(left.begin(), left.end(), down) != left.end() && down != f) ready = false;
                    if (down) down->Release();
                }
                ReleaseAll(pins);
                if (ready) {
                    order.push_back(f);
                    // The next filter moves into position i, so the index stays.
                    left.erase(left.begin() + long(i));
                    progress = true;
                } else {
                    i++;
                }
            }
            if (!progress) {   // a cycle: the rest in any order
                order.insert(order.end(), left.begin(), left.end());
                break;
            }
        }
        return order;
    }

    HRESULT PauseAll() {
        // The renderers are counted only when leaving the stopped state. A pause in the middle of
        // play keeps the count and the EC_COMPLETE notices that have already come in.
        if (state_ == State_Stopped) {
            CAutoLock e(&events_lock_);
            renderers_ = 0;
            for (auto& x : filters_)
                if (IsRenderer(x.filter)) renderers_++;
            completes_ = 0;
            completed_ = false;
            ev_complete_.Reset();
            for (auto& x : filters_) x.filter->SetSyncSource(clock_);
        }
        HRESULT result = S_OK;
        for (auto* f : DownstreamFirst()) {
            HRESULT hr = f->Pause();
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
        {
            // WaitForCompletion reads state_ under events_lock_ alone, so the change is made under
            // that lock too.
            CAutoLock e(&events_lock_);
            state_ = State_Paused;
        }
        // A graph of which one part failed to pause is stopped whole. The first failure is still
        // what the caller sees.
        if (FAILED(result)) StopAll();
        return result;
    }

    // Asks each filter to stop even after one fails, and ends in the stopped state in any case. It
    // leaves completed_ alone, so the completion of the last run can still be read.
    HRESULT StopAll() {
        HRESULT result = S_OK;
        for (auto* f : DownstreamFirst()) {
            HRESULT hr = f->Stop();
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
        CAutoLock e(&events_lock_);
        state_ = State_Stopped;
        // The next Run starts at stream time 0 again.
        paused_at_ = 0;
        return result;
    }

    // Finds the output pins that feed the renderers; a seek given there travels upstream to the
    // source. Each entry carries a reference that the caller must release, also for pins it does
    // not ask.
    std::vector<IMediaSeeking*> Seekers() {
        CAutoLock l(&lock_);
        std::vector<IMediaSeeking*> out;
        for (auto& e : filters_) {
            if (!IsRenderer(e.filter)) continue;
            auto pins = Pins(e.filter);
            for (auto* p : pins) {
                IPin* peer = nullptr;
                if (Dir(p) != PINDIR_INPUT || FAILED(p->ConnectedTo(&peer))) continue;
                IMediaSeeking* s = nullptr;
                // A pin without the seeking interface is left out, so the list can be shorter than
                // the number of renderers, or empty.
                if (SUCCEEDED(peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s)))) out.push_back(s);
                peer->Release();
            }
            ReleaseAll(pins);
        }
        return out;
    }

    // (major, subtype) pairs of what `out` offers.
    std::vector<GUID> OfferedTypes(IPin* out) {
        std::vector<GUID> pairs;
        IEnumMediaTypes* e = nullptr;
        if (SUCCEEDED(out->EnumMediaTypes(&e))) {
            AM_MEDIA_TYPE* mt = nullptr;
            while (e->Next(1, &mt, nullptr) == S_OK) {
                // Two GUIDs per offered type lie side by side in one list, so three types make six
                // entries; callers pass half the size as the number of pairs.
                pairs.push_back(mt->majortype);
                pairs.push_back(mt->subtype);
                DeleteMediaType(mt);
            }
            e->Release();
        }
        // An output that lists nothing gets one pair of GUID_NULL, so the search for filters still
        // has a type pair to work with.
        if (pairs.empty()) pairs = {GUID_NULL, GUID_NULL};
        return pairs;
    }

    // Creates a registered filter and adds it; nullptr when it cannot be had.
    IBaseFilter* AddRegistered(const RegisteredFilter& r) {
        IBaseFilter* f = nullptr;
        if (FAILED(CoCreateInstance(r.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&f))))
            return nullptr;
        if (FAILED(AddFilter(f, r.name.c_str()))) {
            // AddFilter took no reference when it failed, so this release gives up the only one
            // held here.
            f->Release();
            return nullptr;
        }
        f->Release();   // the graph holds it
        // The pointer is borrowed from the graph and must not be used after Discard.
        return f;
    }

    // Connects `out` to one free input pin of `f`.
    bool ConnectToInput(IPin* out, IBaseFilter* f) {
        auto pins = Pins(f);
        bool ok = false;
        // Inputs are tried in pin order and the first that accepts ends the search; the rest stay
        // free.
        for (auto* p : pins)
            if (!ok && Dir(p) == PINDIR_INPUT && !Connected(p)) ok = SUCCEEDED(out->Connect(p, nullptr));
        ReleaseAll(pins);
        return ok;
    }

    // Takes a filter added for a failed attempt out again, with its connections.
    void Discard(IBaseFilter* f) { RemoveFilter(f); }

    // Searches depth first: a direct connection, then each candidate filter behind `out` with the
    // same search from its outputs. Every failed branch removes the filter it added, so a complete
    // failure leaves the graph as it was.
    HRESULT ConnectVia(IPin* out, IPin* in, int depth) {
        if (SUCCEEDED(out->Connect(in, nullptr))) return S_OK;
        // The direct attempt comes before this check, so the fifth filter in a row may still
        // connect straight to the goal.
        if (depth >= kMaxDepth) return VFW_E_CANNOT_CONNECT;
        auto pairs = OfferedTypes(out);
        // The merit limit lies just above MERIT_DO_NOT_USE, which keeps filters registered at that
        // value out of automatic building.
        auto candidates = MatchFilters(MERIT_DO_NOT_USE + 1, true, pairs.data(), DWORD(pairs.size() / 2), false, true,
                                       nullptr, 0);
        for (auto& c : candidates) {
            IBaseFilter* f = AddRegistered(c);
            if (!f) continue;
            if (ConnectToInput(out, f)) {
                auto pins = Pins(f);
                bool done = false;
                // One output that reaches the goal is enough; further outputs of the filter stay
                // unconnected.
                for (auto* p : pins)
                    if (!done && Dir(p) == PINDIR_OUTPUT && !Connected(p)) done = SUCCEEDED(ConnectVia(p, in, depth + 1));
                ReleaseAll(pins);
                if (done) return S_OK;
            }
            // Removing the filter also disconnects `out`, which the next candidate needs free.
            Discard(f);
        }
        return VFW_E_CANNOT_CONNECT;
    }

    // Builds on from `out` until a filter without outputs is reached, going through the candidates
    // in the order MatchFilters gives. Unlike ConnectVia there is no fixed goal, and any filter
    // that ends the stream will do.
    HRESULT RenderPin(IPin* out, int depth) {
        if (depth >= kMaxDepth) return VFW_E_CANNOT_RENDER;
        auto pairs = OfferedTypes(out);
        auto candidates = MatchFilters(MERIT_DO_NOT_USE + 1, true, pairs.data(), DWORD(pairs.size() / 2), false, false,
                                       nullptr, 0);
        for (auto& c : candidates) {
            IBaseFilter* f = AddRegistered(c);
            if (!f) continue;
            if (ConnectToInput(out, f)) {
                auto pins = Pins(f);
                int outs = 0, rendered = 0;
                for (auto* p : pins) {
                    if (Dir(p) != PINDIR_OUTPUT) continue;
                    outs++;
                    if (SUCCEEDED(RenderPin(p, depth + 1))) rendered++;
                }
                ReleaseAll(pins);
                // A filter without outputs ends the stream. One with outputs stays if at least one
                // of them rendered: a splitter whose sound plays is kept even when its picture
                // finds no renderer.
                if (outs == 0 || rendered > 0) return S_OK;
            }
            Discard(f);
        }
        return VFW_E_CANNOT_RENDER;
    }

    // Where both locks are needed, lock_ is taken before events_lock_, as in PauseAll, StopAll and
    // SetPositions; the opposite order could deadlock. Public methods call each other with lock_
    // held, so it has to allow repeated entry by the same thread.
    CCritSec lock_;          // filters, connections and states
    CCritSec events_lock_;   // the event queue and completion
    std::vector<Entry> filters_;
    IReferenceClock* clock_ = nullptr;
    FILTER_STATE state_ = State_Stopped;
    // Clock time at which stream time 0 falls; the filters receive it in Run.
    REFERENCE_TIME start_ = 0;
    REFERENCE_TIME paused_at_ = 0;   // stream time reached when paused
    // Position that stream time 0 stands for since the last successful seek. Stop does not clear
    // it.
    REFERENCE_TIME seek_base_ = 0;
    std::deque<Event> events_;
    // Set exactly while the queue holds events, so it resets by hand and not with each wait.
    CAMEvent ev_queue_{TRUE};
    // Stays set from the first completion until the next start or seek, so several threads can
    // wait for it.
    CAMEvent ev_complete_{TRUE};
    bool default_complete_ = true;
    bool completed_ = false;
    LONG completion_code_ = 0;
    // Number of EC_COMPLETE notices to wait for, fixed at the start so that it matches the streams
    // that are playing.
    int renderers_ = 0;
    int completes_ = 0;
    LONG notify_flags_ = 0;
};

} // namespace

CUnknown* CreateFilterGraph(LPUNKNOWN outer, HRESULT*) { return new FilterGraph(outer); }

} // namespace quartz
