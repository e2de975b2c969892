// The prepared stream pin and the whole-file parsing filter.
#include "dshow/stream_kit.h"

#include <algorithm>
#include <cstring>

// ---- the prepared stream pin ----------------------------------------------------------------------

CPreparedStreamPin::CPreparedStreamPin(CBaseFilter* f, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                                       const CMediaType& mt, std::vector<PreparedSample> samples,
                                       REFERENCE_TIME duration)
    : CBaseOutputPin(u"Prepared stream pin", f, lock, phr, name),
      type_(mt),
      samples_(std::move(samples)),
      duration_(duration),
      stop_(duration) {}

CPreparedStreamPin::~CPreparedStreamPin() { Close(); }

HRESULT CPreparedStreamPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), out);
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, out);
}

// Compares major type and subtype only; the format block is not looked at.
HRESULT CPreparedStreamPin::CheckMediaType(const CMediaType* mt) {
    return IsEqualGUID(mt->majortype, type_.majortype) && IsEqualGUID(mt->subtype, type_.subtype)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPreparedStreamPin::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = type_;
    return S_OK;
}

// Buffers must hold the largest sample. If that is 4000 bytes, a request for 1024 is raised to
// 4000 and one for 8000 is kept. The floor of 16 covers a stream that is empty or has only tiny
// samples.
HRESULT CPreparedStreamPin::DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) {
    LONG largest = 16;
    for (auto& s : samples_) largest = std::max<LONG>(largest, LONG(s.data.size()));
    p->cBuffers = std::max<LONG>(p->cBuffers, 4);
    p->cbBuffer = std::max<LONG>(p->cbBuffer, largest);
    if (p->cbAlign < 1) p->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = a->SetProperties(p, &actual);
    if (FAILED(hr)) return hr;
    // A smaller buffer is refused here, because DeliverFromPosition copies no more than fits and
    // would cut samples short.
    return actual.cbBuffer < largest ? E_FAIL : S_OK;
}

// The base goes first so that the allocator is ready before the worker asks for buffers.
HRESULT CPreparedStreamPin::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    if (!ThreadExists() && !Create()) return E_OUTOFMEMORY;
    CallWorker(kRun);
    return S_OK;
}

HRESULT CPreparedStreamPin::Inactive() {
    // The base goes first here as well: decommitting the allocator makes a blocked
    // GetDeliveryBuffer fail, so the worker gets back to GetRequest and can answer kExit.
    // CallWorker waits for that answer.
    HRESULT hr = CBaseOutputPin::Inactive();
    if (ThreadExists()) {
        CallWorker(kExit);
        Close();
    }
    // A stopped stream starts again from its beginning.
    next_ = 0;
    seg_start_ = current_ = 0;
    return hr;
}

DWORD CPreparedStreamPin::ThreadProc() {
    for (;;) {
        DWORD r = GetRequest();
        // Answers before the work begins, so CallWorker(kRun) returns while delivery goes on. For
        // kStop the answer is the whole effect: it shows that the worker has left
        // DeliverFromPosition.
        Reply(0);
        if (r == kExit) return 0;
        if (r == kRun) DeliverFromPosition();
    }
}

// Sends the segment, then the samples from next_ on, then the end of stream. A pending request or
// a failed or refused delivery returns early, without the end of stream.
void CPreparedStreamPin::DeliverFromPosition() {
    DeliverNewSegment(seg_start_, stop_, 1.0);
    for (size_t i = next_; i < samples_.size(); i++) {
        // Only peeks; the request stays for GetRequest in ThreadProc.
        if (CheckRequest(nullptr)) return;
        const PreparedSample& p = samples_[i];
        // Relies on samples being in order of start time, since the first one at or past the stop
        // ends the stream.
        if (p.start >= stop_) break;
        IMediaSample* s = nullptr;
        if (FAILED(GetDeliveryBuffer(&s, nullptr, nullptr, 0))) return;
        BYTE* b = nullptr;
        s->GetPointer(&b);
        LONG n = std::min<LONG>(LONG(p.data.size()), s->GetSize());
        std::memcpy(b, p.data.data(), size_t(n));
        s->SetActualDataLength(n);
        // Times are relative to the segment start. After a seek to 20,000,000, a sample from
        // 25,000,000 to 30,000,000 goes out as 5,000,000 to 10,000,000.
        REFERENCE_TIME start = p.start - seg_start_, stop = p.stop - seg_start_;
        s->SetTime(&start, &stop);
        s->SetSyncPoint(p.sync);
        s->SetDiscontinuity(discontinuity_);
        // Only the first sample after a seek carries the mark.
        discontinuity_ = false;
        HRESULT hr = Deliver(s);
        s->Release();
        // Moved on even if delivery was refused, so a later run begins with the next sample.
        next_ = i + 1;
        current_ = p.start;
        InterlockedIncrement(&delivered_);
        if (hr != S_OK) return;
    }
    // Samples past the stop count as done too; another run without a seek sends just a segment and
    // the end of stream.
    next_ = samples_.size();
    DeliverEndOfStream();
}

STDMETHODIMP CPreparedStreamPin::GetCapabilities(DWORD* c) {
    if (!c) return E_POINTER;
    *c = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
         AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return S_OK;
}
STDMETHODIMP CPreparedStreamPin::CheckCapabilities(DWORD* c) {
    if (!c) return E_POINTER;
    DWORD mine = 0;
    GetCapabilities(&mine);
    // S_FALSE if even one of the requested capabilities is missing.
    return (*c & ~mine) ? S_FALSE : S_OK;
}
STDMETHODIMP CPreparedStreamPin::IsFormatSupported(const GUID* f) {
    return f && IsEqualGUID(*f, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}
STDMETHODIMP CPreparedStreamPin::QueryPreferredFormat(GUID* f) {
    if (!f) return E_POINTER;
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}
STDMETHODIMP CPreparedStreamPin::GetTimeFormat(GUID* f) { return QueryPreferredFormat(f); }
STDMETHODIMP CPreparedStreamPin::IsUsingTimeFormat(const GUID* f) { return IsFormatSupported(f); }
STDMETHODIMP CPreparedStreamPin::SetTimeFormat(const GUID* f) {
    return IsFormatSupported(f) == S_OK ? S_OK : E_INVALIDARG;
}
STDMETHODIMP CPreparedStreamPin::GetDuration(LONGLONG* d) {
    if (!d) return E_POINTER;
    *d = duration_;
    return S_OK;
}
STDMETHODIMP CPreparedStreamPin::GetStopPosition(LONGLONG* s) {
    if (!s) return E_POINTER;
    *s = stop_;
    return S_OK;
}
// This is the start of the last sample handed downstream, or the last seek target, not what is
// being rendered.
STDMETHODIMP CPreparedStreamPin::GetCurrentPosition(LONGLONG* c) {
    if (!c) return E_POINTER;
    *c = current_;
    return S_OK;
}
// Media time is the one supported format, so the value passes through and the formats are not
// examined.
STDMETHODIMP CPreparedStreamPin::ConvertTimeFormat(LONGLONG* t, const GUID*, LONGLONG s, const GUID*) {
    if (!t) return E_POINTER;
    *t = s;
    return S_OK;
}
// Seeking with a live worker is a strict sequence: flush, stop the worker, end the flush, move the
// position, run again. Without a worker the position is just stored, and the next Active starts
// from it.
STDMETHODIMP CPreparedStreamPin::SetPositions(LONGLONG* cur, DWORD cf, LONGLONG* stop, DWORD sf) {
    DWORD how = cf & AM_SEEKING_PositioningBitsMask, stop_how = sf & AM_SEEKING_PositioningBitsMask;
    if ((how != AM_SEEKING_NoPositioning && !cur) || (stop_how != AM_SEEKING_NoPositioning && !stop)) return E_POINTER;
    if (stop_how == AM_SEEKING_AbsolutePositioning) stop_ = *stop;
    if (stop_how == AM_SEEKING_RelativePositioning) stop_ += *stop;
    // A change of stop alone needs no flush, because the worker compares each sample with stop_ as
    // it goes.
    if (how == AM_SEEKING_NoPositioning) return S_OK;
    LONGLONG pos = how == AM_SEEKING_RelativePositioning ? current_ + *cur : *cur;
    if (pos < 0) pos = 0;
    bool active = ThreadExists();
    if (active) {
        // The flush frees a worker blocked downstream, so it can answer kStop. The flush ends only
        // after that answer, so no sample from the old position can follow it.
        DeliverBeginFlush();
        CallWorker(kStop);
        DeliverEndFlush();
    }
    seg_start_ = current_ = pos;
    // The default for a target past the last sample: nothing but the end of stream is sent.
    // Otherwise the first sample starting at or after the target is taken. With starts at 0, 10
    // and 20, a seek to 5 picks the second, which goes out at time 5.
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
STDMETHODIMP CPreparedStreamPin::GetPositions(LONGLONG* c, LONGLONG* s) {
    if (c) *c = current_;
    if (s) *s = stop_;
    return S_OK;
}
// The samples are all in memory, so the full duration is available from the start.
STDMETHODIMP CPreparedStreamPin::GetAvailable(LONGLONG* e, LONGLONG* l) {
    if (e) *e = 0;
    if (l) *l = duration_;
    return S_OK;
}
STDMETHODIMP CPreparedStreamPin::SetRate(double r) { return r == 1.0 ? S_OK : E_INVALIDARG; }
STDMETHODIMP CPreparedStreamPin::GetRate(double* r) {
    if (!r) return E_POINTER;
    *r = 1.0;
    return S_OK;
}
STDMETHODIMP CPreparedStreamPin::GetPreroll(LONGLONG* p) {
    if (!p) return E_POINTER;
    *p = 0;
    return S_OK;
}

// ---- the whole-file parser ---------------------------------------------------------------------------

namespace {

// A splitter's input: takes the file source's byte stream and reads the
// whole file through its IAsyncReader once connected.
class PullInputPin : public CBasePin {
public:
    PullInputPin(CWholeFileParser* f, CCritSec* lock, HRESULT* phr)
        : CBasePin(u"Parser input", f, lock, phr, u"Input", PINDIR_INPUT), parser_(f) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return IsEqualGUID(mt->majortype, MEDIATYPE_Stream) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Parsing is part of connecting, so a file that can't be read or parsed makes the connection
    // fail. The reader is needed only during the call and is released straight after it.
    HRESULT CompleteConnect(IPin* receive) override {
        HRESULT hr = CBasePin::CompleteConnect(receive);
        if (FAILED(hr)) return hr;
        IAsyncReader* r = nullptr;
        hr = receive->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&r));
        if (FAILED(hr)) return E_NOINTERFACE;
        hr = parser_->ParseFrom(r);
        r->Release();
        return hr;
    }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

private:
    CWholeFileParser* parser_;
};

} // namespace

// The filter takes one of two forms: a splitter with an input pin, or a file source without one,
// which offers IFileSourceFilter and gets its bytes through Load.
CWholeFileParser::CWholeFileParser(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, bool pull_input)
    : CBaseFilter(name, outer, &lock_, clsid) {
    if (pull_input) {
        HRESULT hr = S_OK;
        input_ = new PullInputPin(this, &lock_, &hr);
    }
}

CWholeFileParser::~CWholeFileParser() {
    for (auto* p : streams_) delete p;
    delete input_;
}

HRESULT CWholeFileParser::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (!input_ && IsEqualIID(iid, IID_IFileSourceFilter)) return GetInterface(static_cast<IFileSourceFilter*>(this), out);
    return CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

int CWholeFileParser::GetPinCount() {
    CAutoLock l(&lock_);
    return int(streams_.size()) + (input_ ? 1 : 0);
}

// The input pin, if there is one, is pin 0 and shifts the streams by one: with two streams, pin 2
// is streams_[1]. Without it, pin 0 is the first stream.
CBasePin* CWholeFileParser::GetPin(int n) {
    CAutoLock l(&lock_);
    if (input_) {
        if (n == 0) return input_;
        --n;
    }
    return n >= 0 && n < int(streams_.size()) ? streams_[size_t(n)] : nullptr;
}

STDMETHODIMP CWholeFileParser::Stop() { return CBaseFilter::Stop(); }

STDMETHODIMP CWholeFileParser::Load(LPCOLESTR file, const AM_MEDIA_TYPE*) {
    if (!file) return E_POINTER;
    CAutoLock l(&lock_);
    // One file per filter. The name is stored only after a successful parse, so a Load that failed
    // can be tried again.
    if (!file_.empty()) return E_UNEXPECTED;
    HANDLE h = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    std::vector<BYTE> bytes(GetFileSize(h, nullptr));
    DWORD got = 0;
    // An empty file skips the read and goes to Parse as an empty vector.
    BOOL ok = bytes.empty() || ReadFile(h, bytes.data(), DWORD(bytes.size()), &got, nullptr);
    CloseHandle(h);
    if (!ok || got != bytes.size()) return E_FAIL;
    HRESULT hr = Parse(bytes);
    if (SUCCEEDED(hr)) file_ = file;
    return hr;
}

// The name is a fresh copy that the caller must free. Before a successful Load the result is
// E_FAIL with a null name.
STDMETHODIMP CWholeFileParser::GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) {
    if (!file) return E_POINTER;
    CAutoLock l(&lock_);
    *file = file_.empty() ? nullptr : DShowTaskStrDup(file_.c_str());
    if (mt) *mt = AM_MEDIA_TYPE{};
    return file_.empty() ? E_FAIL : S_OK;
}

HRESULT CWholeFileParser::ParseFrom(IAsyncReader* reader) {
    LONGLONG total = 0, available = 0;
    HRESULT hr = reader->Length(&total, &available);
    if (FAILED(hr)) return hr;
    // The limit of 256 MiB, 268,435,456 bytes, also keeps the length within the LONG that SyncRead
    // takes.
    if (total < 0 || total > 256LL * 1024 * 1024) return VFW_E_INVALID_FILE_FORMAT;
    std::vector<BYTE> bytes(static_cast<size_t>(total));
    if (total && FAILED(hr = reader->SyncRead(0, LONG(total), bytes.data()))) return hr;
    CAutoLock l(&lock_);
    if (!streams_.empty()) return S_OK;   // parsed once, at the first connection
    return Parse(bytes);
}

// Takes over the samples and makes a pin for them, which the filter owns and deletes in its
// destructor. The new pin version tells open pin enumerators that their list is out of date.
void CWholeFileParser::AddStream(LPCWSTR name, const CMediaType& mt, std::vector<PreparedSample> samples,
                                 REFERENCE_TIME duration) {
    HRESULT hr = S_OK;
    streams_.push_back(new CPreparedStreamPin(this, &lock_, &hr, name, mt, std::move(samples), duration));
    IncrementPinVersion();
}
