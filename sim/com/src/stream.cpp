// A stream over a moveable global block (CreateStreamOnHGlobal).
#include <algorithm>
#include <cstring>
#include <vector>

#include "com/com.h"

namespace {

// Keeps a byte position over a global memory block and serves the stream calls from it. The size
// is not cached but asked of GlobalSize whenever it is needed, so a block resized through the
// handle that mem() gives out is seen at the next call. The block is locked only around a memcpy,
// which leaves it free to move when resize reallocates it.
class HGlobalStream final : public IStream {
public:
    HGlobalStream(HGLOBAL mem, BOOL owns) : mem_(mem), owns_(owns) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IStream) || IsEqualIID(iid, IID_ISequentialStream)) {
            *out = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0) {
            // With owns_ false the block outlives the stream and stays the creator's to free.
            if (owns_) GlobalFree(mem_);
            delete this;
        }
        return ULONG(n);
    }
    STDMETHODIMP Read(void* buf, ULONG bytes, ULONG* done) override {
        uint64_t size = GlobalSize(mem_);
        // The first test keeps size - pos_ from wrapping, since Seek can leave the position past
        // the end. With 11 bytes and position 6, a request for 16 gives 5.
        ULONG n = pos_ >= size ? 0 : ULONG(std::min<uint64_t>(bytes, size - pos_));
        if (n) {
            auto* p = static_cast<BYTE*>(GlobalLock(mem_));
            std::memcpy(buf, p + pos_, n);
            GlobalUnlock(mem_);
        }
        pos_ += n;
        if (done) *done = n;
        return n == bytes ? S_OK : S_FALSE;
    }
    STDMETHODIMP Write(const void* buf, ULONG bytes, ULONG* done) override {
        // Set before the growth is tried, so a failed write reports 0 bytes.
        if (done) *done = 0;
        if (pos_ + bytes > GlobalSize(mem_) && FAILED(resize(pos_ + bytes))) return E_OUTOFMEMORY;
        auto* p = static_cast<BYTE*>(GlobalLock(mem_));
        std::memcpy(p + pos_, buf, bytes);
        GlobalUnlock(mem_);
        pos_ += bytes;
        if (done) *done = bytes;
        return S_OK;
    }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) override {
        // An unknown origin gives -1, which the next check refuses. From the end of 11 bytes, a
        // move of -5 lands on 6.
        int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? int64_t(pos_)
                     : origin == STREAM_SEEK_END ? int64_t(GlobalSize(mem_)) : -1;
        if (base < 0 || base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
        // A position past the end is accepted: Read then returns no bytes, and Write grows the
        // block.
        pos_ = uint64_t(base + move.QuadPart);
        if (pos) pos->QuadPart = pos_;
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override { return resize(size.QuadPart); }
    STDMETHODIMP CopyTo(IStream* to, ULARGE_INTEGER bytes, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
        uint64_t size = GlobalSize(mem_);
        ULONG n = pos_ >= size ? 0 : ULONG(std::min<uint64_t>(bytes.QuadPart, size - pos_));
        // The bytes go through a temporary buffer, so the block is not locked while the target's
        // Write runs.
        std::vector<BYTE> tmp(n);
        ULONG got = 0, put = 0;
        Read(tmp.data(), n, &got);
        HRESULT hr = to->Write(tmp.data(), got, &put);
        if (read) read->QuadPart = got;
        if (written) written->QuadPart = put;
        return hr;
    }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Stat(STATSTG* st, DWORD) override {
        if (!st) return E_POINTER;
        std::memset(st, 0, sizeof *st);
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = GlobalSize(mem_);
        return S_OK;
    }
    STDMETHODIMP Clone(IStream** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HGLOBAL mem() const { return mem_; }

private:
    HRESULT resize(uint64_t size) {
        if (size > 0x7FFFFFFF) return E_OUTOFMEMORY;
        // The returned handle is only tested for null and mem_ stays in use, which relies on a
        // moveable block keeping its handle.
        return GlobalReAlloc(mem_, SIZE_T(size), GMEM_MOVEABLE) ? S_OK : E_OUTOFMEMORY;
    }
    // The first reference belongs to the caller of CreateStreamOnHGlobal.
    LONG refs_ = 1;
    HGLOBAL mem_;
    BOOL owns_;
    uint64_t pos_ = 0;
};

} // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL mem, BOOL delete_on_release, IStream** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!mem) {
        // An empty block is enough, because Write grows it on demand.
        mem = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!mem) return E_OUTOFMEMORY;
    }
    *out = new HGlobalStream(mem, delete_on_release);
    return S_OK;
}

// The cast is unchecked, so the stream must be one made by CreateStreamOnHGlobal. The caller gets
// the stream's own handle, not a copy of the block.
HRESULT GetHGlobalFromStream(IStream* s, HGLOBAL* out) {
    if (!s || !out) return E_INVALIDARG;
    *out = static_cast<HGlobalStream*>(s)->mem();
    return S_OK;
}
