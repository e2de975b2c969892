// The record the platform filters of the run time keep of what they
// receive or render (IRendererLog): times and bytes of every sample.
#pragma once
#include <algorithm>
#include <cstring>
#include <vector>

#include "dshow/baseclasses.h"
#include "dshow/platform_filters.h"

namespace quartz {

// The record a filter keeps.
class RenderLog : public IRendererLog {
public:
    void Add(IMediaSample* s, REFERENCE_TIME start, REFERENCE_TIME stop) {
        BYTE* p = nullptr;
        s->GetPointer(&p);
        LONG n = s->GetActualDataLength();
        CAutoLock l(&lock_);
        entries_.push_back({start, stop, std::vector<BYTE>(p, p + (n > 0 ? n : 0))});
    }
    STDMETHODIMP_(LONG) GetCount() override {
        CAutoLock l(&lock_);
        return LONG(entries_.size());
    }
    STDMETHODIMP GetEntry(LONG i, REFERENCE_TIME* start, REFERENCE_TIME* stop, BYTE* buf, LONG cb,
                          LONG* length) override {
        CAutoLock l(&lock_);
        if (i < 0 || size_t(i) >= entries_.size()) return E_INVALIDARG;
        const Entry& e = entries_[size_t(i)];
        if (start) *start = e.start;
        if (stop) *stop = e.stop;
        if (length) *length = LONG(e.bytes.size());
        if (buf && cb > 0) std::memcpy(buf, e.bytes.data(), std::min(size_t(cb), e.bytes.size()));
        return S_OK;
    }
    STDMETHODIMP Clear() override {
        CAutoLock l(&lock_);
        entries_.clear();
        return S_OK;
    }

private:
    struct Entry {
        REFERENCE_TIME start, stop;
        std::vector<BYTE> bytes;
    };
    CCritSec lock_;
    std::vector<Entry> entries_;
};


// The record as an interface of its filter: its references are the filter's.
template <class Owner>
class OwnedLog : public RenderLog {
public:
    explicit OwnedLog(Owner* f) : f_(f) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return f_->QueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return f_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return f_->Release(); }

private:
    Owner* f_;
};

} // namespace quartz
