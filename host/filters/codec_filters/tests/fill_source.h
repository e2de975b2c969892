// A source filter of the board programs: one output pin of a fixed type
// with buffers of at least m_size bytes (64 KiB when neither side asks for
// a size); a thread of the filter delivers the buffers `fill` fills, then
// the end of stream.
#pragma once
#include "dshow/baseclasses.h"

namespace rig {

class FillSourcePin : public CBaseOutputPin {
public:
    FillSourcePin(CBaseFilter* f, CCritSec* lock, HRESULT* phr) : CBaseOutputPin(u"source out", f, lock, phr, u"out") {}
    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
    HRESULT GetMediaType(int pos, CMediaType* mt) override {
        if (pos != 0) return VFW_S_NO_MORE_ITEMS;
        *mt = m_type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        LONG size = p->cbBuffer > m_size ? p->cbBuffer : m_size;
        ALLOCATOR_PROPERTIES req{p->cBuffers > 0 ? p->cBuffers : 4, size ? size : 65536, 1, 0}, got{};
        return a->SetProperties(&req, &got);
    }
    CMediaType m_type;
    LONG m_size = 0;
};

class FillSource : public CBaseFilter {
public:
    FillSource(LPCWSTR name, REFCLSID clsid) : CBaseFilter(name, nullptr, &m_lock, clsid) {
        HRESULT hr = S_OK;
        m_pin = new FillSourcePin(this, &m_lock, &hr);
    }
    ~FillSource() override { delete m_pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    // Fills buffer k (its data length and times too): S_OK, S_FALSE when
    // the stream has ended, or the failure that stops it.
    virtual HRESULT fill(uint32_t k, IMediaSample* s) = 0;
    void start() {
        m_thread = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                static_cast<FillSource*>(p)->stream();
                return 0;
            },
            this, 0, nullptr);
    }
    void join() {
        if (!m_thread) return;
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    CCritSec m_lock;
    FillSourcePin* m_pin;
    HANDLE m_thread = nullptr;
    uint32_t m_delivered = 0;
    HRESULT m_result = S_OK;

private:
    void stream() {
        for (uint32_t k = 0;; ++k) {
            IMediaSample* s = nullptr;
            if (FAILED(m_result = m_pin->GetDeliveryBuffer(&s, nullptr, nullptr, 0)) || !s) return;
            const HRESULT f = fill(k, s);
            if (f != S_OK) {
                s->Release();
                if (f == S_FALSE) break;
                m_result = FAILED(f) ? f : E_FAIL;
                return;
            }
            m_result = m_pin->Deliver(s);
            s->Release();
            if (FAILED(m_result)) return;
            ++m_delivered;
        }
        m_pin->DeliverEndOfStream();
    }
};

}  // namespace rig
