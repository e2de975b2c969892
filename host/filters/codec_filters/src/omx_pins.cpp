// The pins of a COMXFilter and the buffer flow: input samples become
// EmptyThisBuffer calls, each with one output sample handed over by
// FillThisBuffer; filled output buffers are delivered downstream.
#include <cstring>

#include "OMX_VK_Video.h"
#include "codec_filters/omx_filter.h"
#include "filters/nv12.h"
#include "omx_trace.h"

namespace {

IOMXBufferHeader* buffer_header_of(IMediaSample* s) {
    IOMXBufferHeader* bh = nullptr;
    if (!s || FAILED(s->QueryInterface(IID_IOMXBufferHeader, reinterpret_cast<void**>(&bh)))) return nullptr;
    return bh;
}

// Leaves a lock that was entered before it when it goes out of scope.
struct Entered {
    CCritSec* cs;
    ~Entered() { cs->Unlock(); }
};

// The filter's own allocator behind an allocator interface, or null.
COMXBaseAllocator* own_allocator(IMemAllocator* a) {
    IOMXAllocator* o = nullptr;
    if (!a || FAILED(a->QueryInterface(IID_IOMXAllocator, reinterpret_cast<void**>(&o))) || !o) return nullptr;
    o->Release();   // the caller's holder keeps it alive
    return static_cast<COMXBaseAllocator*>(o);
}

uint32_t word(const BYTE* p, int i) {
    uint32_t v;
    memcpy(&v, p + 4 * i, 4);
    return v;
}

const BYTE kVc1FrameStart[4] = {0x00, 0x00, 0x01, 0x0D};

// The word of a header's platform-private record (offset 24) that holds
// the second buffer of a two-buffer (NV12 pair) header, as the host core
// fills it.
constexpr int kSecondBufferWord = 6;

}  // namespace

// ---- input pin ------------------------------------------------------------------------

COMXPortInputPin::COMXPortInputPin(LPCWSTR objectName, COMXFilter* filter, HRESULT* phr, LPCWSTR name)
    : CBaseInputPin(objectName, filter, &filter->m_csFilter, phr, name), m_pOmx(filter) {}

COMXPortInputPin::~COMXPortInputPin() {
    OMX_INFO((u"Destroying Input Pin....."));
    if (m_pOwnAllocator) {
        m_pOwnAllocator->Decommit();
        m_pOwnAllocator->Release();
        m_pOwnAllocator = nullptr;
    }
}

HRESULT COMXPortInputPin::Active() {
    HRESULT hr;
    if (m_pOwnAllocator && FAILED(hr = m_pOwnAllocator->Commit())) return hr;
    if (m_pAllocator && FAILED(hr = m_pAllocator->Commit())) return hr;
    return CBaseInputPin::Active();
}

HRESULT COMXPortInputPin::Inactive() {
    if (m_pOwnAllocator) m_pOwnAllocator->Decommit();
    if (m_pAllocator) m_pAllocator->Decommit();
    return CBaseInputPin::Inactive();
}

HRESULT COMXPortInputPin::CheckMediaType(const CMediaType* mt) { return m_pOmx->CheckInputType(mt); }

HRESULT COMXPortInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = m_pOmx->SetInputType(mt);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::SetMediaType(mt);
}

HRESULT COMXPortInputPin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }

HRESULT COMXPortInputPin::BreakConnect() {
    if (m_pOwnAllocator) {
        m_pOwnAllocator->Decommit();
        m_pOwnAllocator->Release();
        m_pOwnAllocator = nullptr;
    }
    if (m_pOmx->m_pOutputAllocator) {
        m_pOmx->m_pOutputAllocator->Decommit();
        m_pOmx->m_pOutputAllocator->Release();
        m_pOmx->m_pOutputAllocator = nullptr;
    }
    return CBaseInputPin::BreakConnect();
}

HRESULT COMXPortInputPin::CheckStreaming() {
    if (!m_pOmx->m_pOutputPin || !m_pOmx->m_pOutputPin->IsConnected()) return VFW_E_NOT_CONNECTED;
    if (m_pOmx->IsStopped()) return VFW_E_WRONG_STATE;
    if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

STDMETHODIMP COMXPortInputPin::BeginFlush() {
    CAutoLock l(m_pLock);
    if (!IsConnected() || !m_pOmx->m_pOutputPin || !m_pOmx->m_pOutputPin->IsConnected()) return VFW_E_NOT_CONNECTED;
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    m_pOmx->FlushComponent();
    return S_OK;
}

STDMETHODIMP COMXPortInputPin::EndFlush() {
    CAutoLock l(m_pLock);
    if (!IsConnected() || !m_pOmx->m_pOutputPin || !m_pOmx->m_pOutputPin->IsConnected()) return VFW_E_NOT_CONNECTED;
    HRESULT hr = m_pOmx->m_pOutputPin->DeliverEndFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP COMXPortInputPin::EndOfStream() {
    COMXFilter* f = m_pOmx;
    {
        CAutoLock l(&f->m_csStreaming);
        HRESULT hr = CheckStreaming();
        if (hr != S_OK) return hr;
        if (!f->DrainsAtEndOfStream()) {
            f->OnEndOfStream();
            return f->m_pOutputPin->DeliverEndOfStream();
        }
        if (IsFlushing()) return S_OK;
    }
    // The component is drained first; the wait runs outside the streaming
    // lock, which an output-port reconfiguration during the drain needs.
    if (f->DrainComponent() == S_FALSE) return S_OK;   // flushed or stopped meanwhile
    CAutoLock l(&f->m_csStreaming);
    if (CheckStreaming() != S_OK || IsFlushing()) return S_OK;
    return f->m_pOutputPin->DeliverEndOfStream();
}

HRESULT COMXPortInputPin::SendEndOfStream(DWORD timeoutMs) {
    COMXFilter* f = m_pOmx;
    const DWORD start = GetTickCount();
    auto left = [&] {
        const DWORD spent = GetTickCount() - start;
        return spent >= timeoutMs ? 0 : timeoutMs - spent;
    };
    // The input buffer first, outside the streaming lock: a stop decommits
    // its allocator and a flush brings the component's buffers back, so
    // either ends this wait. An encoder of registered (camera) buffers
    // sends one of them that the component has given back, without its
    // sample: that may be in the upstream allocator's free list, and
    // belongs to the camera until it is delivered again.
    IMediaSample* in = nullptr;
    OMX_BUFFERHEADERTYPE* ih = nullptr;
    int registered = -1;
    HRESULT hr = S_OK;
    if (!m_pOwnAllocator && f->m_Family != OmxFamily::VideoDecoder) {
        registered = f->TakeIdleRegisteredInput(timeoutMs);
        if (registered < 0) {
            if (IsStopped()) return S_FALSE;
            OMX_ERR((u"[%d][%S] end of stream: no input buffer came back\r\n", int(GetTickCount()),
                     f->m_pComponentName));
            return VFW_E_TIMEOUT;
        }
        ih = f->m_InHeaders[registered];
    } else {
        COMXBaseAllocator* ia = m_pOwnAllocator ? m_pOwnAllocator : own_allocator(m_pAllocator);
        if (!ia) return VFW_E_NO_ALLOCATOR;
        hr = ia->GetBufferWithin(&in, timeoutMs);
        if (FAILED(hr)) return IsStopped() ? S_FALSE : hr;
        if (IOMXBufferHeader* ib = buffer_header_of(in)) ib->GetBufferHeader(&ih), ib->Release();
    }
    // Gives the input back unused.
    auto drop_input = [&] {
        if (registered >= 0) InterlockedExchange(&f->m_InBusy[registered], 0);
        if (in) in->Release();
    };
    // The output buffer that brings the flag back: the component takes an
    // input only beside an output buffer.
    OutputBufferRecord out{};
    IMediaSample* copyTarget = nullptr;
    if (f->m_pOutputAllocator) {
        hr = f->m_pOutputAllocator->GetBufferWithin(&copyTarget, left());
        if (SUCCEEDED(hr)) f->m_csStreaming.Lock();
    } else {
        hr = EnterWithOutputSample(nullptr, &out, left());
    }
    if (FAILED(hr)) {
        drop_input();
        return IsStopped() ? S_FALSE : hr;
    }
    Entered l{&f->m_csStreaming};
    IMediaSample* carrier = copyTarget ? copyTarget : out.sample;
    IOMXBufferHeader* ob = buffer_header_of(carrier);
    OMX_BUFFERHEADERTYPE* oh = nullptr;
    if (ob) ob->GetBufferHeader(&oh), ob->Release();
    if (CheckStreaming() != S_OK || IsFlushing() || f->m_eDrain != COMXFilter::kDrainRunning || !ih || !oh) {
        drop_input();
        carrier->Release();
        return ih && oh ? S_FALSE : E_FAIL;
    }
    OMX_ERRORTYPE e = FillForDrain(copyTarget ? nullptr : out.sample, copyTarget, oh);
    if (e != OMX_ErrorNone) {
        drop_input();
        carrier->Release();
        return MapOMXError(e);
    }
    ih->pAppPrivate = in;   // released by EmptyBufferDone (none for a camera buffer)
    ih->nOffset = 0;
    ih->nFilledLen = 0;
    ih->nTimeStamp = 0;
    ih->nFlags = OMX_BUFFERFLAG_EOS;
    e = f->SendEmpty(ih);
    if (e != OMX_ErrorNone) {
        OMX_ERR((u"[%d][%S] OMX_EmptyThisbuffer FAILED [%x]\r\t", int(GetTickCount()), f->m_pComponentName,
                 unsigned(e)));
        drop_input();
        return MapOMXError(e);   // the carrier comes back with the next flush or stop
    }
    OMX_INFO((u"[%d][%S] end of stream sent to the component\r\n", int(GetTickCount()), f->m_pComponentName));
    return S_OK;
}

OMX_ERRORTYPE COMXPortInputPin::FillForDrain(IMediaSample* sample, IMediaSample* copyTarget, OMX_BUFFERHEADERTYPE* h) {
    COMXFilter* f = m_pOmx;
    OutputBufferRecord* rec = f->NextRecord();
    if (!rec) return OMX_ErrorInsufficientResources;   // every record is with the component
    *rec = OutputBufferRecord{sample, copyTarget, f->m_OutWidth, f->m_OutHeight, f->m_bRgb565Output};
    h->pAppPrivate = rec;
    h->nTimeStamp = 0;
    h->nFlags = 0;
    OMX_ERRORTYPE e = f->SendFill(h);
    if (e != OMX_ErrorNone) {
        OMX_ERR((u"[%d][%S] OMX_FillThisBuffer FAILED [%x]\r\t", int(GetTickCount()), f->m_pComponentName,
                 unsigned(e)));
        *rec = OutputBufferRecord{};
    }
    return e;
}

HRESULT COMXPortInputPin::SupplyDrainOutput(DWORD timeoutMs) {
    COMXFilter* f = m_pOmx;
    OutputBufferRecord out{};
    HRESULT hr = EnterWithOutputSample(nullptr, &out, timeoutMs);
    if (FAILED(hr)) return IsStopped() ? S_FALSE : hr;
    Entered l{&f->m_csStreaming};
    OMX_BUFFERHEADERTYPE* h = nullptr;
    if (IOMXBufferHeader* ob = buffer_header_of(out.sample)) ob->GetBufferHeader(&h), ob->Release();
    if (CheckStreaming() != S_OK || IsFlushing() || f->m_eDrain != COMXFilter::kDrainRunning || !h) {
        out.sample->Release();
        return h ? S_FALSE : E_FAIL;
    }
    const OMX_ERRORTYPE e = FillForDrain(out.sample, nullptr, h);
    if (e != OMX_ErrorNone) out.sample->Release();
    return MapOMXError(e);
}

STDMETHODIMP COMXPortInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBasePin::NewSegment(start, stop, rate);
    return m_pOmx->m_pOutputPin ? m_pOmx->m_pOutputPin->DeliverNewSegment(start, stop, rate) : S_OK;
}

STDMETHODIMP COMXPortInputPin::GetAllocator(IMemAllocator** pp) {
    if (!pp) return E_POINTER;
    CAutoLock l(m_pLock);
    if (!m_pAllocator) {
        if (!m_pOmx->UsesOwnInputAllocator()) return VFW_E_NO_ALLOCATOR;
        HRESULT hr = S_OK;
        COMXBaseAllocator* a = COMXBaseAllocator::CreateInstance(nullptr, &hr, m_pOmx);
        if (!a) return FAILED(hr) ? hr : E_OUTOFMEMORY;
        a->NonDelegatingAddRef();
        m_pAllocator = a;
        a->SetComponent(m_pOmx->m_hComponent, 0);
        m_pOmx->ConfigureAllocator(a);
    }
    m_pAllocator->AddRef();
    *pp = m_pAllocator;
    return S_OK;
}

STDMETHODIMP COMXPortInputPin::NotifyAllocator(IMemAllocator* a, BOOL readOnly) {
    if (!a) return E_FAIL;
    CAutoLock l(m_pLock);
    ALLOCATOR_PROPERTIES cur{}, req{}, got{};
    a->GetProperties(&cur);
    OMX_PARAM_PORTDEFINITIONTYPE def;
    m_pOmx->GetPortDef(0, &def);
    const DWORD align = def.nBufferAlignment ? def.nBufferAlignment : 1;
    req = cur;
    req.cbAlign = 128;
    const bool known = def.eDomain == OMX_PortDomainAudio || def.eDomain == OMX_PortDomainVideo ||
                       def.eDomain == OMX_PortDomainImage;
    if (known) {
        req.cBuffers = LONG(def.nBufferCountActual);
        req.cbBuffer = LONG(def.nBufferSize);
    }
    // PCM is copied into the component's own buffers, except where the
    // upstream blocks are registered with the component (the accelerator's
    // audio encoders, of the video-encoder family).
    const bool pcm = def.eDomain == OMX_PortDomainAudio && def.format.audio.eEncoding == OMX_AUDIO_CodingPCM &&
                     m_pOmx->m_Family != OmxFamily::VideoEncoder;
    const bool raw = def.eDomain == OMX_PortDomainVideo && def.format.video.eCompressionFormat == 0;
    HRESULT hr = a->SetProperties(&req, &got);
    if ((SUCCEEDED(hr) || raw) && !pcm) return CBaseInputPin::NotifyAllocator(a, readOnly);
    // PCM is always copied into the component's own buffers, also when the
    // upstream allocator is already this pin's.
    if (a == m_pAllocator && !pcm) return CBaseInputPin::NotifyAllocator(a, readOnly);
    if (a != m_pAllocator) {
        a->AddRef();
        if (m_pAllocator) m_pAllocator->Release();
        m_pAllocator = a;
    }
    m_bReadOnly = readOnly;
    if (m_pOwnAllocator) {
        m_pOwnAllocator->Decommit();
        if (FAILED(hr)) return hr;
    } else {
        HRESULT ch = S_OK;
        m_pOwnAllocator = COMXBaseAllocator::CreateInstance(nullptr, &ch, m_pOmx);
        if (!m_pOwnAllocator) return FAILED(ch) ? ch : E_OUTOFMEMORY;
        m_pOwnAllocator->NonDelegatingAddRef();
        m_pOwnAllocator->SetComponent(m_pOmx->m_hComponent, 0);
        m_pOmx->ConfigureAllocator(m_pOwnAllocator);
    }
    ALLOCATOR_PROPERTIES own{LONG(def.nBufferCountActual), LONG(def.nBufferSize), LONG(align), 0};
    return FAILED(m_pOwnAllocator->SetProperties(&own, &got)) ? E_FAIL : S_OK;
}

HRESULT COMXPortInputPin::InitializeOutputSample(IMediaSample* in, OutputBufferRecord* rec, DWORD timeoutMs) {
    if (!in) {
        // The end of stream's carrier: a buffer of the filter's own output
        // allocator, waited for in board time.
        if (rec->sample) return S_OK;
        COMXBaseAllocator* a = own_allocator(m_pOmx->m_pOutputPin->Allocator());
        return a ? a->GetBufferWithin(&rec->sample, timeoutMs) : VFW_E_NO_ALLOCATOR;
    }
    if (!rec->sample) {
        REFERENCE_TIME start = 0, stop = 0;
        const bool times = SUCCEEDED(in->GetTime(&start, &stop));
        const DWORD flags = in->IsSyncPoint() == S_OK ? 0 : AM_GBF_NOTASYNCPOINT;
        HRESULT hr = m_pOmx->m_pOutputPin->GetDeliveryBuffer(&rec->sample, times ? &start : nullptr,
                                                            times ? &stop : nullptr, flags);
        if (FAILED(hr)) return hr;
    }
    IMediaSample* out = rec->sample;
    IMediaSample2* in2 = nullptr;
    IMediaSample2* out2 = nullptr;
    if (SUCCEEDED(in->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&in2))) &&
        SUCCEEDED(out->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&out2)))) {
        AM_SAMPLE2_PROPERTIES pi{}, po{};
        in2->GetProperties(sizeof pi, reinterpret_cast<BYTE*>(&pi));
        out2->GetProperties(sizeof po, reinterpret_cast<BYTE*>(&po));
        po.dwTypeSpecificFlags = pi.dwTypeSpecificFlags;
        po.dwSampleFlags = (po.dwSampleFlags & AM_SAMPLE_TYPECHANGED) | (pi.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED);
        po.tStart = pi.tStart;
        po.tStop = pi.tStop;
        po.cbData = offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer);
        out2->SetProperties(po.cbData, reinterpret_cast<BYTE*>(&po));
    } else {
        REFERENCE_TIME start = 0, stop = 0;
        if (SUCCEEDED(in->GetTime(&start, &stop))) out->SetTime(&start, &stop);
        out->SetSyncPoint(in->IsSyncPoint() == S_OK);
    }
    if (in2) in2->Release();
    if (out2) out2->Release();
    LONGLONG ms = 0, me = 0;
    if (in->GetMediaTime(&ms, &me) == S_OK) out->SetMediaTime(&ms, &me);
    out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
    return S_OK;
}

HRESULT COMXPortInputPin::CopyIntoOwn(IMediaSample* sample, OMX_BUFFERHEADERTYPE** header) {
    BYTE* src = nullptr;
    sample->GetPointer(&src);
    REFERENCE_TIME start = 0, stop = 0;
    const bool times = SUCCEEDED(sample->GetTime(&start, &stop));
    IMediaSample* copy = nullptr;
    HRESULT hr = m_pOwnAllocator->GetBuffer(&copy, times ? &start : nullptr, times ? &stop : nullptr, 0);
    if (FAILED(hr)) return hr;
    auto* cb = static_cast<COMXBufferHeader*>(static_cast<IOMXBufferHeader*>(copy));
    OMX_BUFFERHEADERTYPE* h = nullptr;
    cb->GetBufferHeader(&h);
    const LONG len = sample->GetActualDataLength();
    if (len < 0 || len > copy->GetSize()) {
        OMX_ERR((u"CRITICAL ERROR\n"));
        copy->Release();
        return E_FAIL;
    }
    if (cb->IsTwoDimensional()) {
        BYTE info[PRQ_MAP2D_INFO_SIZE] = {};
        TiledMemoryClient* tm = m_pOwnAllocator->TiledMemory();
        const uint32_t w = m_pOmx->m_InWidth, hgt = m_pOmx->m_InHeight;
        // The linear picture must hold what the line copies read.
        if (uint64_t(w) * hgt * 3 / 2 > uint64_t(len) || w > PRQ_MAP_PITCH ||
            !TiledMemoryMap2D(tm, cb->TiledAddress(), info)) {
            copy->Release();
            return E_FAIL;
        }
        auto* y = reinterpret_cast<uint8_t*>(uintptr_t(word(info, PRQ_MAP2D_LUMA / 4)));
        auto* uv = reinterpret_cast<uint8_t*>(uintptr_t(word(info, PRQ_MAP2D_CHROMA / 4)));
        CopyLinearTo2D(src, w, hgt, y, uv, PRQ_MAP_PITCH);
        TiledMemoryUnmap2D(tm, cb->TiledAddress());
    } else {
        BYTE* dst = nullptr;
        copy->GetPointer(&dst);
        memcpy(dst, src, size_t(len));
    }
    copy->SetActualDataLength(len);
    h->nFilledLen = OMX_U32(len);
    h->pAppPrivate = copy;
    *header = h;
    return S_OK;
}

HRESULT COMXPortInputPin::InsertConfig(OMX_BUFFERHEADERTYPE* h) {
    COMXFilter* f = m_pOmx;
    const bool pending = f->m_pCodecConfig && f->m_cbCodecConfig;
    DWORD cfg = 0, sc = 0;
    if (f->m_bCodecConfig) {
        if (pending) cfg = f->m_cbCodecConfig;
        if (f->m_bVc1StartCodes) sc = 4;
    } else if (pending) {
        cfg = f->m_cbCodecConfig;
    }
    const DWORD add = cfg + sc;
    if (!add) return S_OK;
    if (h->nOffset > h->nAllocLen || uint64_t(h->nFilledLen) + add > h->nAllocLen - h->nOffset) return E_FAIL;
    BYTE* p = h->pBuffer + h->nOffset;
    memmove(p + add, p, h->nFilledLen);
    if (cfg) memcpy(p, f->m_pCodecConfig, cfg);
    if (sc) memcpy(p + cfg, kVc1FrameStart, 4);
    h->nFilledLen += add;
    if (cfg) f->SetPendingConfig(nullptr, 0);
    return S_OK;
}

// The output sample is obtained before the streaming lock is taken: only
// the reconfiguration (which holds that lock) or a stop can give back a
// buffer that the component keeps. A reconfiguration that starts while the
// sample is held gets it back first. Returns in the streaming lock, with
// the sample in `out` (none when the allocator timed out), or fails with
// nothing held.
HRESULT COMXPortInputPin::EnterWithOutputSample(IMediaSample* in, OutputBufferRecord* out, DWORD timeoutMs) {
    COMXFilter* f = m_pOmx;
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD left = INFINITE;
        if (timeoutMs != INFINITE) {
            const DWORD spent = GetTickCount() - start;
            left = spent >= timeoutMs ? 0 : timeoutMs - spent;
        }
        HRESULT hr = InitializeOutputSample(in, out, left);
        if (FAILED(hr) && (hr != VFW_E_TIMEOUT || !in)) {
            if (hr == VFW_E_NOT_COMMITTED && !f->IsStopped() &&
                WaitForSingleObject(f->m_hReconfigDone, 0) != WAIT_OBJECT_0) {
                WaitForSingleObject(f->m_hReconfigDone, left);   // its buffers come back committed
                if (left != 0) continue;
            }
            if (out->sample) out->sample->Release(), out->sample = nullptr;
            return hr;
        }
        f->m_csReconfig.Lock();
        if (!f->m_bReconfiguring) break;   // m_csReconfig stays held until the streaming lock is ours
        f->m_csReconfig.Unlock();
        if (out->sample) out->sample->Release(), out->sample = nullptr;
        WaitForSingleObject(f->m_hReconfigDone, INFINITE);
    }
    f->m_csStreaming.Lock();
    f->m_csReconfig.Unlock();
    return S_OK;
}

STDMETHODIMP COMXPortInputPin::Receive(IMediaSample* sample) {
    COMXFilter* f = m_pOmx;
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return S_OK;   // refused by the checks, or flushing: dropped
    if (sample->GetActualDataLength() == 0) sample->SetActualDataLength(sample->GetSize());

    // The samples that registered the camera's buffers before this one
    // completed the set: they still hold their frames (the filter kept
    // them), and are encoded first, in the order they came.
    IMediaSample* early[COMXFilter::kRecords] = {};
    int nEarly = 0;
    {
        CAutoLock l(&f->m_csStreaming);
        hr = f->PrepareInputSample(sample);
        for (int i = 0; i < COMXFilter::kRecords; ++i)
            if (f->m_EarlySamples[i]) early[nEarly++] = f->m_EarlySamples[i], f->m_EarlySamples[i] = nullptr;
    }
    if (FAILED(hr)) {
        for (int i = 0; i < nEarly; ++i) early[i]->Release();
        return S_OK;
    }
    hr = S_OK;
    for (int i = 0; i < nEarly; ++i) {
        if (SUCCEEDED(hr)) hr = Feed(early[i]);
        early[i]->Release();
    }
    return SUCCEEDED(hr) ? Feed(sample) : hr;
}

HRESULT COMXPortInputPin::Feed(IMediaSample* sample) {
    COMXFilter* f = m_pOmx;
    HRESULT hr = S_OK;
    OutputBufferRecord out{};
    if (FAILED(hr = EnterWithOutputSample(sample, &out, INFINITE))) return E_FAIL;
    Entered l{&f->m_csStreaming};
    // A stop may have come while the output sample was awaited.
    if ((hr = CheckStreaming()) != S_OK) {
        if (out.sample) out.sample->Release();
        return hr;
    }
    // So may a flush, which gave the component's buffers back (the output
    // sample among them): the sample belongs to the flushed stream and is
    // dropped, else it would be decoded after the flush.
    if (IsFlushing()) {
        if (out.sample) out.sample->Release();
        return S_OK;
    }

    OMX_BUFFERHEADERTYPE* inHdr = nullptr;
    int registered = -1;   // the index of a registered (camera) header
    if (IOMXBufferHeader* bh = buffer_header_of(sample)) {
        bh->GetBufferHeader(&inHdr);   // the query's reference is the one the component holds
        if (!inHdr) {
            bh->Release();
            if (out.sample) out.sample->Release();
            return E_FAIL;
        }
        inHdr->nFilledLen = OMX_U32(sample->GetActualDataLength());
    } else if (m_pOwnAllocator) {
        hr = CopyIntoOwn(sample, &inHdr);
        if (FAILED(hr)) {
            if (out.sample) out.sample->Release();
            return hr;
        }
    } else {
        int i = 0;
        while (i < COMXFilter::kRecords && f->m_InSamples[i] != sample) ++i;
        if (i == COMXFilter::kRecords || !f->m_InHeaders[i]) {
            OMX_ERR((u"CRITICAL ERROR@@@@@@@"));
            if (out.sample) out.sample->Release();
            return E_FAIL;
        }
        sample->AddRef();
        inHdr = f->m_InHeaders[i];
        inHdr->pAppPrivate = sample;   // released by EmptyBufferDone
        registered = i;
        BYTE* d = nullptr;
        sample->GetPointer(&d);
        const LONG len = sample->GetActualDataLength();
        const uint32_t ofs = d ? word(d, 1) : 0;
        // The camera's offset and length must lie inside the registered buffer.
        if (len < 0 || ofs > inHdr->nAllocLen || uint32_t(len) > inHdr->nAllocLen - ofs) {
            OMX_ERR((u"CRITICAL ERROR@@@@@@@"));
            sample->Release();
            if (out.sample) out.sample->Release();
            return E_FAIL;
        }
        inHdr->nOffset = ofs;
        inHdr->nFilledLen = OMX_U32(len);
    }
    if (FAILED(InsertConfig(inHdr))) {
        static_cast<IMediaSample*>(inHdr->pAppPrivate)->Release();
        if (out.sample) out.sample->Release();
        return E_FAIL;
    }
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    inHdr->nTimeStamp = OMX_TICKS(start / 10000);
    if (f->m_Family == OmxFamily::AudioDecoder) f->NoteAudioLead(start, stop);
    // A buffer that once carried the end of stream carries data now.
    inHdr->nFlags &= ~OMX_U32(OMX_BUFFERFLAG_EOS);
    if (f->m_Family == OmxFamily::VideoEncoder && !f->m_AacProfile) f->NoteFedTime(inHdr->nTimeStamp, sample);
    if (registered >= 0) InterlockedExchange(&f->m_InBusy[registered], 1);
    OMX_ERRORTYPE e = f->SendEmpty(inHdr);
    if (e != OMX_ErrorNone) {
        if (registered >= 0) InterlockedExchange(&f->m_InBusy[registered], 0);
        OMX_ERR((u"[%d][%S] OMX_EmptyThisbuffer FAILED [%x]\r\t", int(GetTickCount()), f->m_pComponentName,
                 unsigned(e)));
        if (out.sample) out.sample->Release();
        return E_FAIL;
    }
    hr = MapOMXError(e);
    if (!out.sample) return hr;
    OMX_BUFFERHEADERTYPE* outHdr = nullptr;
    OutputBufferRecord* rec = nullptr;
    if (f->m_pOutputAllocator) {
        IMediaSample* buf = nullptr;
        REFERENCE_TIME s0 = 0, s1 = 0;
        const bool t = SUCCEEDED(out.sample->GetTime(&s0, &s1));
        if (FAILED(f->m_pOutputAllocator->GetBuffer(&buf, t ? &s0 : nullptr, t ? &s1 : nullptr, AM_GBF_NOWAIT))) {
            out.sample->Release();
            return S_FALSE;
        }
        static_cast<COMXBufferHeader*>(static_cast<IOMXBufferHeader*>(buf))->GetBufferHeader(&outHdr);
        if (!(rec = f->NextRecord())) {
            buf->Release();
            out.sample->Release();
            return E_FAIL;
        }
        *rec = OutputBufferRecord{out.sample, buf, f->m_OutWidth, f->m_OutHeight, f->m_bRgb565Output};
    } else {
        IOMXBufferHeader* bh = buffer_header_of(out.sample);
        if (!bh) {
            out.sample->Release();
            return hr;
        }
        bh->GetBufferHeader(&outHdr);
        bh->Release();
        if (!(rec = f->NextRecord())) {
            out.sample->Release();
            return E_FAIL;
        }
        *rec = OutputBufferRecord{out.sample, nullptr, f->m_OutWidth, f->m_OutHeight, f->m_bRgb565Output};
    }
    outHdr->pAppPrivate = rec;
    outHdr->nTimeStamp = 0;
    outHdr->nFlags = 0;   // the component sets the flags of what it returns
    e = f->SendFill(outHdr);
    if (e != OMX_ErrorNone) {
        OMX_ERR((u"[%d][%S] OMX_FillThisBuffer FAILED [%x]\r\t", int(GetTickCount()), f->m_pComponentName,
                 unsigned(e)));
        if (rec->copySource) rec->copySource->Release();
        rec->sample->Release();
        *rec = OutputBufferRecord{};
        return E_FAIL;
    }
    return hr;
}

// The video encoders take the camera's tiled buffers as their input
// buffers: the first nBufferCountActual samples after a start register
// them. The filter keeps each of them (so the camera cannot write another
// frame into its buffer) until the one that completes the set; then all
// of them are encoded, in order (Receive).
HRESULT COMXFilter::PrepareInputSample(IMediaSample* sample) {
    if (m_Family != OmxFamily::VideoEncoder) return S_OK;
    OMX_PARAM_PORTDEFINITIONTYPE def;
    if (FAILED(GetPortDef(0, &def))) return E_FAIL;
    sample->SetActualDataLength(LONG(def.nBufferSize));
    if (m_nInRegistered >= int(def.nBufferCountActual)) return S_OK;
    // One Idle command per start: the component stays in Loaded until every
    // buffer is registered, and a second command for the state it is going
    // to would come back as a same-state error once it is there.
    const OMX_STATETYPE s = ReadState();
    if ((s == OMX_StateLoaded || s == OMX_StateWaitForResources) && m_bDeferIdle) {
        ChangeComponentState(OMX_StateIdle, 0);
        m_bDeferIdle = FALSE;
    }
    HRESULT hr = m_pOutputPin->Active();
    if (FAILED(hr)) return hr;
    if (m_nInRegistered >= kRecords) return E_FAIL;
    hr = S_OK;
    sample->AddRef();
    m_HeldSamples[m_nInRegistered] = sample;
    BYTE* d = nullptr;
    sample->GetPointer(&d);
    const uint32_t addr = d && sample->GetSize() >= 12 ? word(d, 0) : 0;
    if (addr) {
        // The address must be a live tiled block of this driver; the
        // descriptor says which kind: a 2-D picture pair (the camera's) or a
        // 1-D block (PCM for the accelerator's audio encoders).
        BYTE info[PRQ_MAP1D_INFO_SIZE] = {};
        OMX_BUFFERHEADERTYPE* h = nullptr;
        BYTE info2[PRQ_MAP2D_INFO_SIZE] = {};
        const bool twoD = TiledMemoryMap2D(m_pTiledMemory, addr, info2) != 0;
        if (twoD) TiledMemoryUnmap2D(m_pTiledMemory, addr);
        const bool live = twoD || TiledMemoryMap1D(m_pTiledMemory, addr, info) != 0;
        TiledBufferDescriptor desc{addr, twoD ? 1u : 0u};
        OMX_ERRORTYPE e = live ? OMX_UseBuffer(m_hComponent, &h, 0, sample, def.nBufferSize,
                                               reinterpret_cast<OMX_U8*>(&desc))
                               : OMX_ErrorBadParameter;
        if (e == OMX_ErrorNone && h) {
            m_InHeaders[m_nInRegistered] = h;
            m_InSamples[m_nInRegistered] = sample;
            OMX_INFO((u"%S Inport Port OMX_UseBuffer[%d],Sample  = %p Parqet Handle = %p BuffHdr = %p Frame Count = %d",
                      m_pComponentName, m_nInRegistered, sample, reinterpret_cast<void*>(uintptr_t(addr)), h,
                      int(word(d, 2))));
        } else {
            OMX_ERR((u"%S Inport Port OMX_UseBuffer[%d], \t\t\t\t\t\t\tSample  = %p Parqet Handle = %p \t\t\t\t\t\t\tFAILED!!!",
                     m_pComponentName, m_nInRegistered, sample, reinterpret_cast<void*>(uintptr_t(addr))));
        }
        hr = E_FAIL;
    }
    if (++m_nInRegistered == int(def.nBufferCountActual)) {
        // The earlier registered samples go to the component after the
        // state change, ahead of this one; the others are given back.
        int early = 0;
        for (int i = 0; i < kRecords; ++i) {
            IMediaSample*& s2 = m_HeldSamples[i];
            if (!s2) continue;
            if (s2 != sample && m_InSamples[i] == s2 && m_InHeaders[i]) m_EarlySamples[early++] = s2;
            else s2->Release();
            s2 = nullptr;
        }
        HRESULT w = WaitForState(OMX_StateIdle, INFINITE);
        if (FAILED(w)) return w;
        OMX_INFO((u"%S ChangeComponentState to OMX_StateIdle completed %x\n", m_pComponentName, unsigned(w)));
        OMX_INFO((u"%S ChangeComponentState to OMX_StateExecuting %x\n", m_pComponentName, 0u));
        w = ChangeComponentState(OMX_StateExecuting, INFINITE);
        OMX_INFO((u"%S ChangeComponentState to OMX_StateExecuting completed %x\n", m_pComponentName, unsigned(w)));
        return w;
    }
    return hr;
}

HRESULT COMXFilter::CopyOutput(OMX_BUFFERHEADERTYPE* h, OutputBufferRecord* rec) {
    auto* src = static_cast<COMXBufferHeader*>(static_cast<IOMXBufferHeader*>(rec->copySource));
    BYTE info[PRQ_MAP2D_INFO_SIZE] = {};
    TiledMemoryClient* tm = m_pOutputAllocator ? m_pOutputAllocator->TiledMemory() : m_pTiledMemory;
    HRESULT hr = S_OK;
    if (!TiledMemoryMap2D(tm, src->TiledAddress(), info)) {
        hr = E_FAIL;
    } else {
        auto* y = reinterpret_cast<uint8_t*>(uintptr_t(word(info, PRQ_MAP2D_LUMA / 4)));
        auto* uv = reinterpret_cast<uint8_t*>(uintptr_t(word(info, PRQ_MAP2D_CHROMA / 4)));
        // While mapped the header names the mapped planes: pBuffer the luma,
        // the platform-private record's second-buffer word the chroma. The
        // maps are gone after the unmap, so the header gets back the buffers
        // it was registered with before it goes to the component again.
        auto* pp = static_cast<uint32_t*>(h->pPlatformPrivate);
        OMX_U8* const registered = h->pBuffer;
        const uint32_t registeredUv = pp ? pp[kSecondBufferWord] : 0;
        h->pBuffer = y;
        if (pp) pp[kSecondBufferWord] = uint32_t(reinterpret_cast<uintptr_t>(uv));
        const uint32_t w = m_InWidth, ht = m_InHeight;
        BYTE* dst = nullptr;
        rec->sample->GetPointer(&dst);
        const uint64_t nv12 = uint64_t(w) * ht * 3 / 2;
        const uint64_t need = rec->rgb565 ? uint64_t(m_OutWidth) * m_OutHeight * 2 : nv12;
        // The picture must lie inside the tiled buffer and fit the sample.
        const bool fits = (h->nOffset & 0xFFF) + w <= PRQ_MAP_PITCH && (h->nOffset >> 12) + ht <= m_pOutputAllocator->Height2D() &&
                          uint64_t(rec->sample->GetSize()) >= need;
        if (!fits || !dst) {
            OMX_ERR((u"CRITICAL ERROR\n"));
            hr = E_FAIL;
        } else if (rec->rgb565) {
            auto* tmp = new BYTE[size_t(nv12)];
            CopyTiledPictureToLinear(y, uv, h->nOffset, w, ht, tmp);
            Nv12ToRgb565(tmp, m_OutWidth <= w ? m_OutWidth : w, m_OutHeight <= ht ? m_OutHeight : ht,
                         reinterpret_cast<uint16_t*>(dst));
            delete[] tmp;
        } else {
            CopyTiledPictureToLinear(y, uv, h->nOffset, w, ht, dst);
        }
        // The sample holds the linear picture, not the component's tiled
        // span (which can be larger than the sample): its length is what
        // was written.
        if (hr == S_OK) h->nFilledLen = OMX_U32(need);
        h->nOffset = 0;
        TiledMemoryUnmap2D(tm, src->TiledAddress());
        h->pBuffer = registered;
        if (pp) pp[kSecondBufferWord] = registeredUv;
    }
    rec->copySource->Release();
    rec->copySource = nullptr;
    return hr;
}

// ---- output pin -----------------------------------------------------------------------

COMXPortOutputPin::COMXPortOutputPin(LPCWSTR objectName, COMXFilter* filter, HRESULT* phr, LPCWSTR name)
    : CBaseOutputPin(objectName, filter, &filter->m_csFilter, phr, name), m_pOmx(filter) {}

COMXPortOutputPin::~COMXPortOutputPin() {
    if (m_pPosition) m_pPosition->NonDelegatingRelease();
}

HRESULT COMXPortOutputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IMediaSeeking) || IsEqualIID(iid, IID_IMediaPosition)) {
        if (!m_pPosition) {
            HRESULT hr = S_OK;
            m_pPosition = new CPosPassThru(u"Pass Through", GetOwner(), &hr, m_pOmx->m_pInputPin);
            m_pPosition->NonDelegatingAddRef();
        }
        return m_pPosition->NonDelegatingQueryInterface(iid, out);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, out);
}

HRESULT COMXPortOutputPin::CheckMediaType(const CMediaType* mt) {
    if (!m_pOmx->m_pInputPin || !m_pOmx->m_pInputPin->IsConnected()) return E_UNEXPECTED;
    return m_pOmx->CheckOutputType(mt);
}

HRESULT COMXPortOutputPin::GetMediaType(int position, CMediaType* mt) {
    if (!m_pOmx->m_pInputPin || !m_pOmx->m_pInputPin->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return m_pOmx->GetOutputMediaType(mt, position);
}

HRESULT COMXPortOutputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = m_pOmx->SetOutputType(mt);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::SetMediaType(mt);
}

HRESULT COMXPortOutputPin::CheckConnect(IPin* pin) {
    if (!m_pOmx->m_pInputPin || !m_pOmx->m_pInputPin->IsConnected()) return E_UNEXPECTED;
    return CBaseOutputPin::CheckConnect(pin);
}

HRESULT COMXPortOutputPin::CompleteConnect(IPin* receive) {
    m_pOmx->OnOutputConnected(receive);
    return CBaseOutputPin::CompleteConnect(receive);
}

HRESULT COMXPortOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** pp) {
    OMX_PARAM_PORTDEFINITIONTYPE def;
    m_pOmx->GetPortDef(1, &def);
    DWORD mode, w = 0, h = 0;
    if (def.eDomain == OMX_PortDomainAudio) {
        mode = 0;
    } else if (def.eDomain == OMX_PortDomainVideo && def.format.video.eCompressionFormat == 0) {
        mode = 2;
        m_pOmx->Get2DDimension(1, &w, &h);
    } else if (def.eDomain == OMX_PortDomainVideo) {
        mode = 1;
    } else if (def.eDomain == OMX_PortDomainImage && def.format.image.eCompressionFormat != 0) {
        mode = 0;
    } else {
        return CBaseOutputPin::DecideAllocator(pin, pp);
    }
    HRESULT hr = S_OK;
    IMemAllocator* a = nullptr;
    if (COMXBaseAllocator* oa = COMXBaseAllocator::CreateInstance(nullptr, &hr, m_pOmx)) {
        oa->NonDelegatingAddRef();
        oa->SetComponent(m_pOmx->m_hComponent, 1);
        oa->SetAllocationMode(mode, w, h);
        a = oa;
    } else {
        CUnknown* u = CMemAllocator::CreateInstance(nullptr, &hr);
        if (!u) return E_OUTOFMEMORY;
        u->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&a));
    }
    *pp = a;
    ALLOCATOR_PROPERTIES props{};
    pin->GetAllocatorRequirements(&props);
    DecideBufferSize(a, &props);
    hr = pin->NotifyAllocator(a, FALSE);
    if (FAILED(hr)) {
        a->Release();
        *pp = nullptr;
        return hr;
    }
    return S_OK;
}

HRESULT COMXPortOutputPin::DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* props) {
    return m_pOmx->DecideOutputBufferSize(a, props);
}

HRESULT COMXPortOutputPin::Deliver(IMediaSample* sample) {
    HRESULT hr = CBaseOutputPin::Deliver(sample);
    sample->Release();
    return hr;
}
