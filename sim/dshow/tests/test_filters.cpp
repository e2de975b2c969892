// The test filters (see test_filters.h).
#include "test_filters.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dshow/baseclasses.h"

namespace {

// ---- push source -------------------------------------------------------------------------------

struct Prepared {
    // AddSample copies the bytes in here, so its caller may reuse its own buffer at once.
    std::vector<BYTE> data;
    // Times on the source's own time line; DeliverAll makes them relative to the segment before
    // stamping a sample.
    REFERENCE_TIME start, stop;
    DWORD flags;
    CMediaType mt;
    // False when AddSample got no type; mt is then a default value and is not attached to the
    // sample.
    bool has_mt;
};

class PushSource;

// An output pin with its own worker thread. State changes and seeks steer the thread through
// CallWorker, and the thread sends samples_ from next_ onward. The fields have no lock of their
// own: a seek first makes the worker leave DeliverAll and only then changes them.
class SourcePin : public CBaseOutputPin, public CAMThread, public IMediaSeeking {
public:
    // kRun starts a delivery pass and kExit ends the thread. kStop asks for no work: its reply
    // alone shows that the worker has left DeliverAll.
    enum { kRun, kStop, kExit };
    SourcePin(PushSource* f, CCritSec* lock, HRESULT* phr, LPCWSTR name);
    ~SourcePin() override { Close(); }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), out);
        return CBaseOutputPin::NonDelegatingQueryInterface(iid, out);
    }
    // Accepts just the type set through ITestSource::SetMediaType, so that call has to come before
    // the connection.
    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt == type_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        *mt = type_;
        return S_OK;
    }
    // DeliverAll copies each sample whole into one buffer, so the size asked for is that of the
    // largest sample, and at least 16: samples of 10 and 300 bytes give 300. Samples must be added
    // before the connection to be counted.
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        LONG largest = 16;
        for (auto& s : samples_) largest = std::max<LONG>(largest, LONG(s.data.size()));
        p->cBuffers = 4;
        p->cbBuffer = largest;
        p->cbAlign = 1;
        p->cbPrefix = 0;
        ALLOCATOR_PROPERTIES actual;
        HRESULT hr = a->SetProperties(p, &actual);
        if (FAILED(hr)) return hr;
        // An allocator may settle on less than was asked; a buffer too small for the largest
        // sample fails the connection.
        return actual.cbBuffer < largest ? E_FAIL : S_OK;
    }
    // The base commits the allocator first, since the worker needs buffers as soon as it gets
    // kRun. CallWorker returns at the worker's reply, so this does not wait for the samples to be
    // delivered.
    HRESULT Active() override {
        HRESULT hr = CBaseOutputPin::Active();
        if (FAILED(hr)) return hr;
        if (!ThreadExists() && !Create()) return E_OUTOFMEMORY;
        CallWorker(kRun);
        return S_OK;
    }
    // The base decommits the allocator first, which frees a worker waiting in GetDeliveryBuffer.
    // In the other order kExit could wait for a thread that is itself waiting for a buffer.
    HRESULT Inactive() override {
        HRESULT hr = CBaseOutputPin::Inactive();
        if (ThreadExists()) {
            CallWorker(kExit);
            Close();
        }
        return hr;
    }
    DWORD ThreadProc() override {
        for (;;) {
            DWORD r = GetRequest();
            // Replying before the work lets the caller of kRun go on while samples flow. A request
            // made during DeliverAll is answered only once that pass has returned.
            Reply(0);
            if (r == kExit) return 0;
            if (r == kRun) DeliverAll();
        }
    }
    // One pass over the samples that remain. It ends early on a pending request, a missing buffer
    // or a downstream result other than S_OK; end of stream follows only when the list was run to
    // its end.
    void DeliverAll() {
        DeliverNewSegment(seg_start_, duration_, 1.0);
        for (size_t i = next_; i < samples_.size(); i++) {
            // Looks for a request without taking it, so GetRequest in ThreadProc still finds it.
            // next_ already names this unsent sample, and a later kRun resumes with it.
            if (CheckRequest(nullptr)) return;
            const Prepared& p = samples_[i];
            IMediaSample* s = nullptr;
            if (FAILED(GetDeliveryBuffer(&s, nullptr, nullptr, 0))) return;
            BYTE* b = nullptr;
            s->GetPointer(&b);
            std::memcpy(b, p.data.data(), p.data.size());
            s->SetActualDataLength(LONG(p.data.size()));
            // Sample times count from the segment start: after a seek to 500, a sample prepared
            // for 700 to 800 goes out as 200 to 300.
            REFERENCE_TIME start = p.start - seg_start_, stop = p.stop - seg_start_;
            if (p.flags & AM_SAMPLE_TIMEVALID) s->SetTime(&start, (p.flags & AM_SAMPLE_STOPVALID) ? &stop : nullptr);
            s->SetSyncPoint((p.flags & AM_SAMPLE_SPLICEPOINT) != 0);
            s->SetPreroll((p.flags & AM_SAMPLE_PREROLL) != 0);
            // The first sample after a seek is marked as a discontinuity even when it was not
            // prepared as one; the mark is then cleared for those that follow.
            s->SetDiscontinuity((p.flags & AM_SAMPLE_DATADISCONTINUITY) != 0 || discontinuity_);
            if (p.has_mt) s->SetMediaType(const_cast<CMediaType*>(&p.mt));
            discontinuity_ = false;
            HRESULT hr = Deliver(s);
            s->Release();
            // Moves on even when the delivery failed, so a later pass does not send this sample
            // again.
            next_ = i + 1;
            if (p.flags & AM_SAMPLE_TIMEVALID) current_ = p.start;
            // S_FALSE counts as a refusal too, which is how a flushing pin downstream answers; no
            // end of stream is sent then.
            if (hr != S_OK) return;
        }
        DeliverEndOfStream();
    }

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* c) override { return c ? (*c = 0x3F, S_OK) : E_POINTER; }
    STDMETHODIMP CheckCapabilities(DWORD* c) override {
        if (!c) return E_POINTER;
        // Bits outside the reported set give S_FALSE: a request of 0x41 has bit 0x40 left over,
        // while 0x05 gives S_OK.
        return (*c & ~0x3Fu) ? S_FALSE : S_OK;
    }
    // The single test behind IsUsingTimeFormat and SetTimeFormat as well. A null format gives
    // S_FALSE here, which SetTimeFormat turns into E_INVALIDARG.
    STDMETHODIMP IsFormatSupported(const GUID* f) override {
        return f && IsEqualGUID(*f, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryPreferredFormat(GUID* f) override { return f ? (*f = TIME_FORMAT_MEDIA_TIME, S_OK) : E_POINTER; }
    STDMETHODIMP GetTimeFormat(GUID* f) override { return QueryPreferredFormat(f); }
    STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { return IsFormatSupported(f); }
    STDMETHODIMP SetTimeFormat(const GUID* f) override { return IsFormatSupported(f) == S_OK ? S_OK : E_INVALIDARG; }
    STDMETHODIMP GetDuration(LONGLONG* d) override { return d ? (*d = duration_, S_OK) : E_POINTER; }
    STDMETHODIMP GetStopPosition(LONGLONG* d) override { return GetDuration(d); }
    STDMETHODIMP GetCurrentPosition(LONGLONG* c) override { return c ? (*c = current_, S_OK) : E_POINTER; }
    // Media time is the one format offered, so the value is copied and both format arguments are
    // ignored.
    STDMETHODIMP ConvertTimeFormat(LONGLONG* t, const GUID*, LONGLONG s, const GUID*) override {
        return t ? (*t = s, S_OK) : E_POINTER;
    }
    STDMETHODIMP SetPositions(LONGLONG* cur, DWORD cf, LONGLONG*, DWORD) override;
    STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* s) override {
        if (c) *c = current_;
        if (s) *s = duration_;
        return S_OK;
    }
    STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* l) override {
        if (e) *e = 0;
        if (l) *l = duration_;
        return S_OK;
    }
    STDMETHODIMP SetRate(double r) override { return r == 1.0 ? S_OK : E_INVALIDARG; }
    STDMETHODIMP GetRate(double* r) override { return r ? (*r = 1.0, S_OK) : E_POINTER; }
    STDMETHODIMP GetPreroll(LONGLONG* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }

    CMediaType type_;
    std::vector<Prepared> samples_;
    REFERENCE_TIME duration_ = 0;
    // Subtracted from the sample times in DeliverAll. A seek sets it and the filter's Stop returns
    // it to 0.
    REFERENCE_TIME seg_start_ = 0;
    // The position reported to callers and the base of relative seeks: the last seek target, then
    // the start of each timed sample once it was delivered.
    REFERENCE_TIME current_ = 0;
    // Index of the sample the next pass begins with; at samples_.size() a pass sends only the new
    // segment and end of stream.
    size_t next_ = 0;
    bool discontinuity_ = false;
};

// Owns the source pins and lends them its lock. ITestSource fills the pins' fields directly,
// without stopping the workers, so the set-up calls belong before streaming starts.
class PushSource : public CBaseFilter, public ITestSource {
public:
    explicit PushSource(LPUNKNOWN outer) : CBaseFilter(u"Test push source", outer, &lock_, CLSID_TestPushSource) {
        HRESULT hr = S_OK;
        pins_.push_back(new SourcePin(this, &lock_, &hr, u"out"));
    }
    ~PushSource() override {
        for (auto* p : pins_) delete p;
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_ITestSource)) return GetInterface(static_cast<ITestSource*>(this), out);
        return CBaseFilter::NonDelegatingQueryInterface(iid, out);
    }
    int GetPinCount() override { return int(pins_.size()); }
    CBasePin* GetPin(int n) override { return n >= 0 && n < int(pins_.size()) ? pins_[size_t(n)] : nullptr; }
    // The base makes the connected pins inactive, which ends their workers, so next_ and
    // seg_start_ are reset with no thread reading them. The next start then begins at the first
    // sample.
    STDMETHODIMP Stop() override {
        CAutoLock l(&lock_);
        HRESULT hr = CBaseFilter::Stop();
        for (auto* p : pins_) {
            p->next_ = 0;
            p->seg_start_ = 0;
        }
        return hr;
    }

    // Can only add the second pin. Asking for 1 when two exist succeeds and leaves both in place.
    STDMETHODIMP SetPinCount(int n) override {
        CAutoLock l(&lock_);
        if (n < 1 || n > 2) return E_INVALIDARG;
        if (n == 2 && pins_.size() == 1) {
            HRESULT hr = S_OK;
            pins_.push_back(new SourcePin(this, &lock_, &hr, u"out2"));
            // Tells pin enumerators handed out earlier that their view of the pins is out of date.
            IncrementPinVersion();
        }
        return S_OK;
    }
    STDMETHODIMP SetMediaType(int pin, const AM_MEDIA_TYPE* mt) override {
        if (!mt || pin < 0 || pin >= int(pins_.size())) return E_INVALIDARG;
        pins_[size_t(pin)]->type_ = *mt;
        return S_OK;
    }
    STDMETHODIMP AddSample(int pin, const BYTE* data, LONG length, REFERENCE_TIME start, REFERENCE_TIME stop,
                           DWORD flags, const AM_MEDIA_TYPE* mt) override {
        // Null data is accepted with length 0 and gives an empty sample.
        if (pin < 0 || pin >= int(pins_.size()) || length < 0 || (length && !data)) return E_INVALIDARG;
        Prepared p{std::vector<BYTE>(data, data + length), start, stop, flags, CMediaType(), mt != nullptr};
        if (mt) p.mt = *mt;
        pins_[size_t(pin)]->samples_.push_back(std::move(p));
        return S_OK;
    }
    // Reaches only the pins that exist now, so SetPinCount(2) has to come first for "out2" to get
    // the duration.
    STDMETHODIMP SetDuration(REFERENCE_TIME d) override {
        for (auto* p : pins_) p->duration_ = d;
        return S_OK;
    }

    CCritSec lock_;
    std::vector<SourcePin*> pins_;
};

// Defined after PushSource because turning the filter pointer into a CBaseFilter pointer needs the
// complete class.
SourcePin::SourcePin(PushSource* f, CCritSec* lock, HRESULT* phr, LPCWSTR name)
    : CBaseOutputPin(u"Test source pin", f, lock, phr, name) {}

// Seeks by stopping the worker, moving the segment start and next_, and starting it again. With no
// thread running it changes just the fields, and the next Active uses them.
STDMETHODIMP SourcePin::SetPositions(LONGLONG* cur, DWORD cf, LONGLONG* stop, DWORD sf) {
    // An absolute stop position replaces this pin's duration and so becomes the end of the next
    // segment. This happens even when the current position is left alone.
    if ((sf & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning && stop) duration_ = *stop;
    DWORD how = cf & AM_SEEKING_PositioningBitsMask;
    if (how == AM_SEEKING_NoPositioning) return S_OK;
    if (!cur) return E_POINTER;
    // A relative seek counts from current_: at 300, a value of -100 leads to 200.
    LONGLONG pos = how == AM_SEEKING_RelativePositioning ? current_ + *cur : *cur;
    // The thread lives from Active to Inactive, so its existence tells whether the pin is
    // streaming.
    bool active = ThreadExists();
    if (active) {
        // Flushing frees a worker held up downstream, so that it can answer kStop. The flush ends
        // only after that answer, so no sample from the old position can follow it.
        DeliverBeginFlush();
        CallWorker(kStop);
        DeliverEndFlush();
    }
    seg_start_ = pos;
    current_ = pos;
    // Picks the first sample in list order that starts at or after the position: with starts 0,
    // 100 and 200, position 150 gives index 2 and position 100 gives 1. When none matches, only
    // end of stream is left to send.
    next_ = samples_.size();
    for (size_t i = 0; i < samples_.size(); i++)
        if (samples_[i].start >= pos) {
            next_ = i;
            break;
        }
    discontinuity_ = true;
    if (active) CallWorker(kRun);
    return S_OK;
}

// ---- pass-through transform ---------------------------------------------------------------------

class PassThrough : public CTransformFilter {
public:
    explicit PassThrough(LPUNKNOWN outer) : CTransformFilter(u"Test pass-through", outer, CLSID_TestPassThrough) {}
    HRESULT CheckInputType(const CMediaType* mt) override {
        return IsEqualGUID(mt->majortype, MEDIATYPE_Video) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The bytes pass unchanged; the test-only subtype leaves as RGB565.
    static CMediaType OutputFor(const CMediaType& in) {
        CMediaType out(in);
        if (IsEqualGUID(in.subtype, MEDIASUBTYPE_TestOnly)) out.SetSubtype(&MEDIASUBTYPE_RGB565);
        return out;
    }
    // Compares the whole type with what OutputFor makes of the input, so each input type has
    // exactly one valid output type.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        return OutputFor(*in) == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The offered type is derived from the input pin's current type, so the input has to be
    // connected first.
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        *mt = OutputFor(m_pInput->CurrentMediaType());
        return S_OK;
    }
    // Transform copies a whole input sample into one output buffer, so the output takes the
    // upstream allocator's buffer size. 4096 is used when there is no input allocator or it
    // reports no size.
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        ALLOCATOR_PROPERTIES up{};
        if (IMemAllocator* in = m_pInput->PeekAllocator()) in->GetProperties(&up);
        p->cBuffers = 2;
        p->cbBuffer = up.cbBuffer > 0 ? up.cbBuffer : 4096;
        p->cbAlign = 1;
        p->cbPrefix = 0;
        ALLOCATOR_PROPERTIES actual;
        return a->SetProperties(p, &actual);
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE *s = nullptr, *d = nullptr;
        in->GetPointer(&s);
        out->GetPointer(&d);
        LONG n = in->GetActualDataLength();
        // Checked before the copy, as the sample may be larger than the buffer agreed at
        // connection.
        if (n > out->GetSize()) return E_FAIL;
        std::memcpy(d, s, size_t(n));
        out->SetActualDataLength(n);
        AM_MEDIA_TYPE* mt = nullptr;
        // S_OK means that the sample carries a type change. The type comes back as a copy owned by
        // the caller, so it is freed after being passed on.
        if (in->GetMediaType(&mt) == S_OK) {
            out->SetMediaType(mt);
            DeleteMediaType(mt);
        }
        return S_OK;
    }
};

// ---- capture renderer ----------------------------------------------------------------------------

// The capture's input pin, under stream control: a sample is judged when
// it is due for rendering (so after Run), and one discarded is logged as
// "D <start>" in place of being rendered.
class ControlledPin : public CRendererInputPin, public CBaseStreamControl {
public:
    ControlledPin(CBaseRenderer* r, HRESULT* phr) : CRendererInputPin(r, phr, u"In") { SetStreamControlPin(this); }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IAMStreamControl)) return GetInterface(static_cast<IAMStreamControl*>(this), out);
        return CRendererInputPin::NonDelegatingQueryInterface(iid, out);
    }
    // Stream control is told first, so that a sample it is holding back is let go before the
    // renderer pin begins its own flush.
    STDMETHODIMP BeginFlush() override {
        Flushing(TRUE);
        return CRendererInputPin::BeginFlush();
    }
    STDMETHODIMP EndFlush() override {
        Flushing(FALSE);
        return CRendererInputPin::EndFlush();
    }
};

// A renderer that writes a log line for each sample and stream event. The state and clock
// overrides pass the same news to the pin's stream control, which needs them to judge samples.
class Capture : public CBaseRenderer, public ITestCapture {
public:
    Capture(LPUNKNOWN outer, HRESULT* phr) : CBaseRenderer(CLSID_TestCapture, u"Test capture", outer, phr) {}
    // Gives back samples still held, whose buffers belong to the upstream allocator.
    ~Capture() override { ReleaseHeld(); }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_ITestCapture)) return GetInterface(static_cast<ITestCapture*>(this), out);
        return CBaseRenderer::NonDelegatingQueryInterface(iid, out);
    }
    // Makes the pin on first use and stores it in the base's m_pInputPin, so that the base works
    // with a ControlledPin. The cast in Controlled depends on this.
    CBasePin* GetPin(int n) override {
        if (n != 0) return nullptr;
        if (!m_pInputPin) {
            HRESULT hr = S_OK;
            m_pInputPin = new ControlledPin(this, &hr);
        }
        return m_pInputPin;
    }
    ControlledPin* Controlled() { return static_cast<ControlledPin*>(GetPin(0)); }
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        HRESULT hr = CBaseRenderer::JoinFilterGraph(graph, name);
        // Has to follow the base call, which sets m_pSink from the graph, or clears it when the
        // filter leaves.
        Controlled()->SetFilterGraph(m_pSink);
        return hr;
    }
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override {
        Controlled()->CBaseStreamControl::SetSyncSource(clock);
        return CBaseRenderer::SetSyncSource(clock);
    }
    // Stream control hears of the stop first, so a sample waiting inside it is released before the
    // base stops.
    STDMETHODIMP Stop() override {
        Controlled()->NotifyFilterState(State_Stopped);
        return CBaseRenderer::Stop();
    }
    STDMETHODIMP Pause() override {
        Controlled()->NotifyFilterState(State_Paused);
        return CBaseRenderer::Pause();
    }
    // Stream control needs the start time to relate stream times to the clock.
    STDMETHODIMP Run(REFERENCE_TIME start) override {
        Controlled()->NotifyFilterState(State_Running, start);
        return CBaseRenderer::Run(start);
    }
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return IsEqualGUID(mt->subtype, MEDIASUBTYPE_TestOnly) ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
    }
    HRESULT DoRenderSample(IMediaSample* s) override {
        // The properties that the input pin recorded when the sample arrived.
        AM_SAMPLE2_PROPERTIES p = *m_pInputPin->SampleProps();
        char line[128];
        // A discarded sample still returns S_OK, so upstream carries on, and it is not held.
        if (Controlled()->CheckStreamState(s) != STREAM_FLOWING) {
            snprintf(line, sizeof line, "D %lld", (long long)p.tStart);
            Log(line);
            return S_OK;
        }
        // A 4-byte sample from 0 to 100 with flags 0x11 and first byte 0xAB gives "S 4 0 100 11
        // ab". An empty sample prints 00 and its buffer is not read.
        snprintf(line, sizeof line, "S %ld %lld %lld %x %02x", long(p.lActual), (long long)p.tStart,
                 (long long)p.tStop, unsigned(p.dwSampleFlags), p.lActual > 0 ? p.pbBuffer[0] : 0);
        Log(line);
        CAutoLock l(&log_lock_);
        if (hold_) {
            // A held sample's buffer does not return to its allocator, so upstream can run out of
            // buffers and wait until ReleaseHeld.
            s->AddRef();
            held_.push_back(s);
        }
        return S_OK;
    }
    HRESULT EndOfStream() override {
        Log("EOS");
        return CBaseRenderer::EndOfStream();
    }
    HRESULT BeginFlush() override {
        Log("BF");
        return CBaseRenderer::BeginFlush();
    }
    HRESULT EndFlush() override {
        Log("EF");
        return CBaseRenderer::EndFlush();
    }
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double) override {
        char line[64];
        snprintf(line, sizeof line, "NS %lld %lld", (long long)start, (long long)stop);
        Log(line);
        return S_OK;
    }
    // Returns the full log length, not the count copied, so a null buffer can be used to ask for
    // the size. With 10 characters logged and cb of 5, it copies 4 plus a terminating zero and
    // returns 10.
    STDMETHODIMP_(LONG) GetLog(char* buf, LONG cb) override {
        CAutoLock l(&log_lock_);
        if (buf && cb > 0) {
            size_t n = std::min(size_t(cb - 1), log_.size());
            std::memcpy(buf, log_.data(), n);
            buf[n] = 0;
        }
        return LONG(log_.size());
    }
    STDMETHODIMP ClearLog() override {
        CAutoLock l(&log_lock_);
        log_.clear();
        return S_OK;
    }
    // Turning holding off affects later samples only; those already held stay until ReleaseHeld.
    STDMETHODIMP SetHold(BOOL hold) override {
        CAutoLock l(&log_lock_);
        hold_ = hold;
        return S_OK;
    }
    STDMETHODIMP ReleaseHeld() override {
        std::vector<IMediaSample*> h;
        {
            CAutoLock l(&log_lock_);
            // Takes the list under the lock but releases outside it, because returning a buffer
            // may wake an upstream thread that then wants to log.
            h.swap(held_);
        }
        for (auto* s : h) s->Release();
        return S_OK;
    }

private:
    void Log(const char* line) {
        CAutoLock l(&log_lock_);
        log_ += line;
        log_ += '\n';
    }
    // Guards log_, hold_ and held_, which the streaming thread and the test's calls share.
    CCritSec log_lock_;
    std::string log_;
    bool hold_ = false;
    std::vector<IMediaSample*> held_;
};

// ---- refuser -------------------------------------------------------------------------------------

class RefusingPin : public CBaseInputPin {
public:
    RefusingPin(CBaseFilter* f, CCritSec* lock, HRESULT* phr) : CBaseInputPin(u"Refusing pin", f, lock, phr, u"In") {}
    // Every connection attempt fails at this type check, whatever the other pin offers.
    HRESULT CheckMediaType(const CMediaType*) override { return VFW_E_TYPE_NOT_ACCEPTED; }
};

class Refuser : public CBaseFilter {
public:
    explicit Refuser(LPUNKNOWN outer) : CBaseFilter(u"Test refuser", outer, &lock_, CLSID_TestRefuser) {
        HRESULT hr = S_OK;
        pin_ = new RefusingPin(this, &lock_, &hr);
    }
    ~Refuser() override { delete pin_; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }

private:
    CCritSec lock_;
    RefusingPin* pin_;
};

CUnknown* NewSource(LPUNKNOWN outer, HRESULT*) { return new PushSource(outer); }
CUnknown* NewPassThrough(LPUNKNOWN outer, HRESULT*) { return new PassThrough(outer); }
CUnknown* NewCapture(LPUNKNOWN outer, HRESULT* phr) { return new Capture(outer, phr); }
CUnknown* NewRefuser(LPUNKNOWN outer, HRESULT*) { return new Refuser(outer); }

// Registered names differ from the pins' run-time names.
const AMOVIESETUP_MEDIATYPE kVideoAny = {&MEDIATYPE_Video, &GUID_NULL};
// The four flags are rendered, output, zero instances allowed and many allowed, so only the second
// entry is an output.
const AMOVIESETUP_PIN kPassPins[] = {
    {u"Video Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kVideoAny},
    {u"Video Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kVideoAny},
};
// At this merit the filter mapper can offer the filter when a graph is built automatically.
const AMOVIESETUP_FILTER kPassSetup = {&CLSID_TestPassThrough, u"Test Pass-Through", MERIT_NORMAL, 2, kPassPins};

} // namespace

// The base classes' DLL code finds this table and its count by these names. Only the pass-through
// has set-up data for the mapper; the others are created by class ID.
CFactoryTemplate g_Templates[] = {
    {u"Test Push Source", &CLSID_TestPushSource, NewSource, nullptr, nullptr},
    {u"Test Pass-Through", &CLSID_TestPassThrough, NewPassThrough, nullptr, &kPassSetup},
    {u"Test Capture", &CLSID_TestCapture, NewCapture, nullptr, nullptr},
    {u"Test Refuser", &CLSID_TestRefuser, NewRefuser, nullptr, nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

DSHOW_DLL_EXPORTS
