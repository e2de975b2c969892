// The platform's file source: one output pin "Output" serving IAsyncReader
// over a file below the board root. A request's sample times give the byte
// range to read (start and stop in bytes times UNITS).
#include <deque>

#include "quartz.h"

namespace quartz {
namespace {

// The GUID_NULL subtype stands for no particular subtype, so the registration promises only a byte
// stream.
const AMOVIESETUP_MEDIATYPE kStreamAny = {&MEDIATYPE_Stream, &GUID_NULL};
const AMOVIESETUP_PIN kReaderPin = {u"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kStreamAny};

class AsyncReader;

// Serves reads in two ways. Request queues a sample and WaitForNext later reads it on the waiting
// caller's own thread, while SyncRead and SyncReadAligned read at once. All of them end in Read,
// which does the file access under the filter's read lock.
class ReaderPin : public CBasePin, public IAsyncReader {
public:
    ReaderPin(AsyncReader* f, CCritSec* lock, HRESULT* phr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IAsyncReader)) return GetInterface(static_cast<IAsyncReader*>(this), out);
        return CBasePin::NonDelegatingQueryInterface(iid, out);
    }
    // A proposed type without a subtype matches on the major type alone; otherwise the subtype
    // must equal the one Load stored. A mismatch is S_FALSE, so callers have to compare with S_OK
    // rather than use SUCCEEDED.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (!IsEqualGUID(mt->majortype, type_.majortype)) return S_FALSE;
        return IsEqualGUID(mt->subtype, GUID_NULL) || IsEqualGUID(mt->subtype, type_.subtype) ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        *mt = type_;
        return S_OK;
    }
    // The flag is set before the event, so a thread woken from WaitForNext finds the flush already
    // under way. Queued requests stay in the queue for WaitForNext to hand back unread.
    STDMETHODIMP BeginFlush() override {
        {
            CAutoLock l(&q_lock_);
            flushing_ = TRUE;
        }
        ready_.Set();
        return S_OK;
    }
    STDMETHODIMP EndFlush() override {
        CAutoLock l(&q_lock_);
        flushing_ = FALSE;
        // Requests not yet collected keep the event set, so the next WaitForNext picks them up
        // without another Request.
        if (queue_.empty()) ready_.Reset();
        return S_OK;
    }

    // Prefers the caller's allocator if it accepts the properties, and otherwise makes a memory
    // allocator of its own. Either way the caller receives one reference in `actual`, which stays
    // null on failure.
    STDMETHODIMP RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                  IMemAllocator** actual) override {
        if (!props || !actual) return E_POINTER;
        *actual = nullptr;
        ALLOCATOR_PROPERTIES got{};
        // Zero is taken as no wish for alignment, and one byte says the same as a usable number.
        // The change is visible to the caller, since `props` is its own structure.
        if (props->cbAlign == 0) props->cbAlign = 1;
        if (preferred && SUCCEEDED(preferred->SetProperties(props, &got))) {
            preferred->AddRef();
            *actual = preferred;
            return S_OK;
        }
        IMemAllocator* a = nullptr;
        HRESULT hr = S_OK;
        CUnknown* m = CMemAllocator::CreateInstance(nullptr, &hr);
        m->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&a));
        hr = a->SetProperties(props, &got);
        if (FAILED(hr)) {
            // This drops the reference taken just above, so an allocator that refuses the sizes is
            // not left behind.
            a->Release();
            return hr;
        }
        *actual = a;
        return S_OK;
    }
    // Only queues; the file is not touched until WaitForNext takes the entry. The added reference
    // keeps the sample alive in between.
    STDMETHODIMP Request(IMediaSample* s, DWORD_PTR user) override {
        if (!s) return E_POINTER;
        CAutoLock l(&q_lock_);
        if (flushing_) return VFW_E_WRONG_STATE;
        s->AddRef();
        queue_.push_back({s, user});
        ready_.Set();
        return S_OK;
    }
    // Takes the oldest request, reads it and hands the sample back with its user value. The sample
    // is returned even when the read fails or a flush is on, so the caller must look at `s` and
    // release it whatever the result code says.
    STDMETHODIMP WaitForNext(DWORD timeout, IMediaSample** s, DWORD_PTR* user) override {
        if (!s || !user) return E_POINTER;
        *s = nullptr;
        *user = 0;
        if (!ready_.Wait(timeout)) return VFW_E_TIMEOUT;
        std::pair<IMediaSample*, DWORD_PTR> r;
        {
            CAutoLock l(&q_lock_);
            // The event can be set with nothing queued, either because a flush set it or because
            // another waiting thread took the last request.
            if (queue_.empty()) {
                ready_.Reset();
                return flushing_ ? VFW_E_WRONG_STATE : VFW_E_TIMEOUT;
            }
            r = queue_.front();
            queue_.pop_front();
            // During a flush the event stays set after the last request is taken, so the next call
            // returns at once instead of waiting out its timeout.
            if (queue_.empty() && !flushing_) ready_.Reset();
        }
        *s = r.first;   // the reference taken by Request goes to the caller
        *user = r.second;
        if (flushing_) return VFW_E_WRONG_STATE;
        return SyncReadAligned(r.first);
    }
    STDMETHODIMP SyncReadAligned(IMediaSample* s) override {
        if (!s) return E_POINTER;
        REFERENCE_TIME start, stop;
        if (FAILED(s->GetTime(&start, &stop))) return VFW_E_SAMPLE_TIME_NOT_SET;
        // Sample times carry bytes times UNITS: a start of 4096 * UNITS and a stop of 8192 * UNITS
        // give position 4096 and length 4096.
        LONGLONG pos = start / UNITS;
        LONG len = LONG((stop - start) / UNITS);
        // A range longer than the sample's buffer is cut to the buffer, and the read then counts
        // as complete at that shorter length.
        if (len > s->GetSize()) len = s->GetSize();
        BYTE* b = nullptr;
        s->GetPointer(&b);
        LONG got = 0;
        HRESULT hr = Read(pos, len, b, &got);
        // Set on failure too, where `got` is 0, so a reused sample does not keep the length of its
        // earlier data.
        s->SetActualDataLength(got);
        return hr;
    }
    STDMETHODIMP SyncRead(LONGLONG pos, LONG len, BYTE* buf) override {
        // A null buffer is accepted for a length of zero, because Read then skips ReadFile.
        if (!buf && len) return E_POINTER;
        LONG got = 0;
        return Read(pos, len, buf, &got);
    }
    STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override;

    HRESULT Read(LONGLONG pos, LONG len, BYTE* buf, LONG* got);

    // Public because the filter's Load stores the type of the opened file here.
    CMediaType type_;

private:
    // Not counted: the filter owns the pin and deletes it in its destructor.
    AsyncReader* reader_;
    // Released before the file is read, so Request and BeginFlush need not wait for a read in
    // progress.
    CCritSec q_lock_;
    std::deque<std::pair<IMediaSample*, DWORD_PTR>> queue_;
    CAMEvent ready_{TRUE};   // set while a request waits, or while flushing
    BOOL flushing_ = FALSE;
};

// Holds the open file, its size and its name for the single output pin. The pin reaches back into
// these members for each read, so a filter serves one file for its whole life.
class AsyncReader : public CBaseFilter, public IFileSourceFilter, public IAMFilterMiscFlags {
public:
    explicit AsyncReader(LPUNKNOWN outer) : CBaseFilter(u"File Source (Async.)", outer, &lock_, CLSID_AsyncReader) {
        HRESULT hr = S_OK;
        pin_ = new ReaderPin(this, &lock_, &hr);
    }
    ~AsyncReader() override {
        // The pin goes first because its reads use the file handle closed on the next line.
        delete pin_;
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
        delete[] name_;
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IFileSourceFilter)) return GetInterface(static_cast<IFileSourceFilter*>(this), out);
        if (IsEqualIID(iid, IID_IAMFilterMiscFlags)) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), out);
        return CBaseFilter::NonDelegatingQueryInterface(iid, out);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &kAsyncReaderSetup; }
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

    STDMETHODIMP Load(LPCOLESTR file, const AM_MEDIA_TYPE* mt) override {
        if (!file) return E_POINTER;
        CAutoLock l(&lock_);
        // A second Load is refused, which lets the pin rely on the handle, size and type staying
        // the same.
        if (file_ != INVALID_HANDLE_VALUE) return E_FAIL;
        HANDLE h = CreateFile(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
        file_ = h;
        DWORD high = 0;
        DWORD low = GetFileSize(h, &high);
        // The low half is unsigned, so its top bit does not spill into the high half: high 1 and
        // low 0x80000000 give 0x180000000.
        size_ = LONGLONG(high) << 32 | low;
        name_ = DShowStrDup(file);
        CMediaType t(&MEDIATYPE_Stream);
        t.SetSubtype(&MEDIASUBTYPE_None);
        // The caller's type replaces the default whole, not field by field.
        if (mt) t = *mt;
        pin_->type_ = t;
        return S_OK;
    }
    // Before Load this still succeeds, with a null name. The media type is optional.
    STDMETHODIMP GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override {
        if (!file) return E_POINTER;
        *file = name_ ? DShowTaskStrDup(name_) : nullptr;
        if (mt) CopyMediaType(mt, &pin_->type_);
        return S_OK;
    }

    CCritSec lock_;
    // The file pointer is shared, so moving it and reading must happen as one step. A lock apart
    // from lock_ keeps a slow read from holding up the filter's other calls.
    CCritSec read_lock_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    LONGLONG size_ = 0;
    WCHAR* name_ = nullptr;
    ReaderPin* pin_;
};

ReaderPin::ReaderPin(AsyncReader* f, CCritSec* lock, HRESULT* phr)
    : CBasePin(u"Async reader pin", f, lock, phr, u"Output", PINDIR_OUTPUT), reader_(f) {}

// The whole file is available from the start, so both values are the same. They are written, as 0,
// even when no file is open.
STDMETHODIMP ReaderPin::Length(LONGLONG* total, LONGLONG* available) {
    if (!total || !available) return E_POINTER;
    *total = *available = reader_->size_;
    return reader_->file_ == INVALID_HANDLE_VALUE ? E_UNEXPECTED : S_OK;
}

HRESULT ReaderPin::Read(LONGLONG pos, LONG len, BYTE* buf, LONG* got) {
    *got = 0;
    CAutoLock l(&reader_->read_lock_);
    if (reader_->file_ == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
    if (pos < 0 || len < 0) return E_INVALIDARG;
    LONG high = LONG(pos >> 32);
    // INVALID_SET_FILE_POINTER is also a valid low half of a position, so only the last error
    // tells a failure from a successful seek to such an offset.
    if (SetFilePointer(reader_->file_, LONG(pos & 0xFFFFFFFF), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR)
        return HRESULT_FROM_WIN32(GetLastError());
    DWORD done = 0;
    if (len && !ReadFile(reader_->file_, buf, DWORD(len), &done, nullptr)) return HRESULT_FROM_WIN32(GetLastError());
    *got = LONG(done);
    // Reading past the end is not an error: 512 bytes asked for at position 900 of a 1000-byte
    // file give 100 bytes and S_FALSE.
    return *got == len ? S_OK : S_FALSE;
}

} // namespace

const AMOVIESETUP_FILTER kAsyncReaderSetup = {&CLSID_AsyncReader, u"File Source (Async.)", MERIT_UNLIKELY, 1,
                                               &kReaderPin};

CUnknown* CreateAsyncReader(LPUNKNOWN outer, HRESULT*) { return new AsyncReader(outer); }

} // namespace quartz
