// COMXFilter: the component's handle and state machine in step with the
// filter's states, its callbacks, the error map, port counting, the pins,
// the output-port reconfiguration, flush and end of stream.
#include <cstring>

#include "OMX_VK_Video.h"
#include "codec_filters/omx_filter.h"
#include "omx_trace.h"

DBGPARAM dpCurSettings = {u"DSHOW_OMX", {u"Errors", u"Warnings", u"Info", u"API", u"Locks"}, 0x1};

namespace {

constexpr OMX_VERSIONTYPE kV110 = {{1, 1, 0, 0}};

struct ErrorRow {
    OMX_U32 omx;
    HRESULT hr;
};
const ErrorRow kErrors[] = {
    {OMX_ErrorNone, S_OK},
    {0x80001018, VFW_E_WRONG_STATE},
    {0x80001005, E_INVALIDARG},
    {0x8000100F, VFW_E_NO_INTERFACE},
    {0x8000101A, E_NOTIMPL},
    {0x80001001, E_UNEXPECTED},
    {0x80001019, VFW_E_TYPE_NOT_ACCEPTED},
    {0x80001010, VFW_E_WRONG_STATE},
    {0x8000100E, E_INVALIDARG},
    {0x80001020, VFW_E_TYPE_NOT_ACCEPTED},
};

// Component errors that the filter lets pass without telling the graph.
const OMX_U32 kIgnoredErrors[] = {0x80001001, 0x80001002, 0x80001004, 0x80001005,
                                  0x80001019, 0x8000101A, 0x8000101B, 0x8000101C};

DWORD read_reg_dword(HKEY root, LPCWSTR key, LPCWSTR value, DWORD* out) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key, 0, 0, &k) != ERROR_SUCCESS) return 0;
    DWORD type = 0, v = 0, cb = sizeof v;
    LONG r = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb);
    RegCloseKey(k);
    if (r != ERROR_SUCCESS || type != REG_DWORD) return 0;
    *out = v;
    return 1;
}

// A decoded picture's media type given the picture size of the
// reconfigured output port (the type is otherwise built from the input's).
void set_picture_size(CMediaType* mt, DWORD w, DWORD h) {
    if (!IsEqualGUID(mt->formattype, FORMAT_VideoInfo) || !mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER))
        return;
    BITMAPINFOHEADER& b = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
    b.biWidth = LONG(w);
    b.biHeight = LONG(h);
    b.biSizeImage = w * h * b.biBitCount / 8;
    mt->SetSampleSize(b.biSizeImage);
}

// The handle a filter keeps once it has given its component up: every
// call through it is refused, so nothing the filter or its allocators do
// afterwards reaches a component that is gone.
template <typename F>
struct Refuse;
template <typename... A>
struct Refuse<OMX_ERRORTYPE (*)(A...)> {
    static OMX_ERRORTYPE call(A...) { return OMX_ErrorInvalidComponent; }
};

OMX_COMPONENTTYPE make_gone_component() {
    OMX_COMPONENTTYPE c{};
    c.nSize = sizeof c;
    c.nVersion = kV110;
#define REFUSE(m) c.m = &Refuse<decltype(c.m)>::call
    REFUSE(GetComponentVersion);
    REFUSE(SendCommand);
    REFUSE(GetParameter);
    REFUSE(SetParameter);
    REFUSE(GetConfig);
    REFUSE(SetConfig);
    REFUSE(GetExtensionIndex);
    REFUSE(GetState);
    REFUSE(ComponentTunnelRequest);
    REFUSE(UseBuffer);
    REFUSE(AllocateBuffer);
    REFUSE(FreeBuffer);
    REFUSE(EmptyThisBuffer);
    REFUSE(FillThisBuffer);
    REFUSE(SetCallbacks);
    REFUSE(ComponentDeInit);
    REFUSE(UseEGLImage);
    REFUSE(ComponentRoleEnum);
#undef REFUSE
    return c;
}

OMX_COMPONENTTYPE g_GoneComponent = make_gone_component();

}  // namespace

HRESULT MapOMXError(OMX_ERRORTYPE e) {
    for (const ErrorRow& r : kErrors)
        if (r.omx == OMX_U32(e)) return r.hr;
    return E_FAIL;
}

COMXFilter::COMXFilter(const char* componentName, LPCWSTR filterName, LPUNKNOWN outer, HRESULT* phr, REFCLSID clsid,
                       OmxFamily family, const OMXPortRow* ports, int nPorts, const char* role)
    : CBaseFilter(filterName, outer, &m_csFilter, clsid, phr), m_pComponentName(componentName), m_pPortTable(ports),
      m_nPortTable(nPorts), m_Family(family) {
    m_bPortReconfig = family == OmxFamily::VideoDecoder || family == OmxFamily::VideoEncoder;
    m_bDeferIdle = family == OmxFamily::VideoEncoder;
    OMX_Init();
    const char16_t kVendor[] = u"Velkor, Inc.";
    memcpy(m_Vendor, kVendor, sizeof kVendor);
    m_hStateEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_hCommandEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_hReconfigDone = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    m_hDrainEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_hInputBack = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_Callbacks.EventHandler = EventHandler;
    m_Callbacks.EmptyBufferDone = EmptyBufferDone;
    m_Callbacks.FillBufferDone = FillBufferDone;
    if (OMX_GetHandle(&m_hComponent, const_cast<char*>(componentName), this, &m_Callbacks) != OMX_ErrorNone)
        m_hComponent = nullptr;
    m_pTiledMemory = TiledMemoryOpen();
    DWORD surfaceMgr = 0;   // the display-surface sharing it selects stays off here
    read_reg_dword(HKEY_LOCAL_MACHINE, u"Drivers\\Display\\Primary", u"SurfaceMgr", &surfaceMgr);
    DWORD maxBuffers = 4;
    read_reg_dword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\Camera", u"CameraMaxBuffers", &maxBuffers);
    // A buffer count: never more than an allocator holds, never 0.
    if (maxBuffers > DWORD(COMXBaseAllocator::kMaxBuffers)) maxBuffers = COMXBaseAllocator::kMaxBuffers;
    m_nCameraMaxBuffers = maxBuffers ? maxBuffers : 1;
    if (role && m_hComponent) {
        OMX_PARAM_COMPONENTROLETYPE r{};
        r.nSize = sizeof r;
        r.nVersion = kV110;
        OMX_GetParameter(m_hComponent, OMX_IndexParamStandardComponentRole, &r);
        strncpy(reinterpret_cast<char*>(r.cRole), role, sizeof r.cRole - 1);
        OMX_SetParameter(m_hComponent, OMX_IndexParamStandardComponentRole, &r);
    }
}

COMXFilter::~COMXFilter() {
    if (m_hReconfigThread) {
        WaitForSingleObject(m_hReconfigThread, INFINITE);
        CloseHandle(m_hReconfigThread);
    }
    if (m_pOutputAllocator) {
        m_pOutputAllocator->Decommit();
        m_pOutputAllocator->Release();
        m_pOutputAllocator = nullptr;
    }
    if (m_hComponent && !m_bGivenUp) OMX_FreeHandle(m_hComponent);
    m_hComponent = nullptr;
    OMX_Deinit();
    CloseHandle(m_hStateEvent);
    CloseHandle(m_hCommandEvent);
    CloseHandle(m_hReconfigDone);
    CloseHandle(m_hDrainEvent);
    CloseHandle(m_hInputBack);
    delete m_pInputPin;
    delete m_pOutputPin;
    TiledMemoryClose(m_pTiledMemory);
    delete[] m_pCodecConfig;
}

STDMETHODIMP COMXFilter::QueryVendorInfo(LPWSTR* vendor) {
    if (!vendor) return E_POINTER;
    *vendor = DShowTaskStrDup(m_Vendor);
    return *vendor ? S_OK : E_OUTOFMEMORY;
}

int COMXFilter::GetPinCount() {
    CAutoLock l(&m_csFilter);
    if (!m_hComponent) return 0;
    if (!m_bPortsCounted) {
        int n = 0;
        for (;; ++n) {
            OMX_PARAM_PORTDEFINITIONTYPE def;
            if (FAILED(GetPortDef(OMX_U32(n), &def))) break;
        }
        m_nPorts = n;
        m_bPortsCounted = TRUE;
    }
    return m_nPorts < 2 ? m_nPorts : 2;
}

CBasePin* COMXFilter::GetPin(int n) {
    CAutoLock l(&m_csFilter);
    if (n < 0 || n >= 2 || n >= m_nPortTable) return nullptr;
    const OMXPortRow& row = m_pPortTable[n];
    HRESULT hr = S_OK;
    if (row.direction == 0) {
        if (!m_pInputPin) {
            m_pInputPin = new COMXPortInputPin(u"COMXPortInputPin", this, &hr, row.pinName);
            if (FAILED(hr)) {
                delete m_pInputPin;
                m_pInputPin = nullptr;
            }
        }
        m_Pins[n] = m_pInputPin;
    } else if (row.direction == 1) {
        if (!m_pOutputPin) {
            m_pOutputPin = new COMXPortOutputPin(u"COMXPortOutputPin", this, &hr, row.pinName);
            if (FAILED(hr)) {
                delete m_pOutputPin;
                m_pOutputPin = nullptr;
            }
        }
        m_Pins[n] = m_pOutputPin;
    } else {
        m_Pins[n] = nullptr;
    }
    return m_Pins[n];
}

STDMETHODIMP COMXFilter::FindPin(LPCWSTR id, IPin** pin) {
    CAutoLock l(&m_csFilter);
    return CBaseFilter::FindPin(id, pin);
}

STDMETHODIMP COMXFilter::Run(REFERENCE_TIME start) {
    CAutoLock l(&m_csFilter);
    return CBaseFilter::Run(start);
}

OMX_STATETYPE COMXFilter::ReadState() {
    OMX_STATETYPE s = OMX_StateInvalid;
    if (m_hComponent && OMX_GetState(m_hComponent, &s) != OMX_ErrorNone) s = OMX_StateInvalid;
    m_eState = s;
    return s;
}

HRESULT COMXFilter::GetPortDef(OMX_U32 port, OMX_PARAM_PORTDEFINITIONTYPE* def) {
    memset(def, 0, sizeof *def);
    def->nSize = sizeof *def;
    def->nVersion = kV110;
    def->nPortIndex = port;
    if (!m_hComponent) return E_FAIL;
    return MapOMXError(OMX_GetParameter(m_hComponent, OMX_IndexParamPortDefinition, def));
}

HRESULT COMXFilter::Get2DDimension(OMX_U32 port, DWORD* w, DWORD* h) {
    OMX_VK_PARAM_2DBUFFERALLOCDIMENSION d{};
    d.nSize = sizeof d;
    d.nVersion = kV110;
    d.nPortIndex = port;
    if (!m_hComponent) return E_FAIL;
    OMX_ERRORTYPE e = OMX_GetParameter(m_hComponent, OMX_VK_IndexParam2DBufferAllocDimension, &d);
    if (e != OMX_ErrorNone) return MapOMXError(e);
    *w = d.nWidth;
    *h = d.nHeight;
    return S_OK;
}

HRESULT COMXFilter::ChangeComponentState(OMX_STATETYPE state, DWORD timeoutMs) {
    if (!m_hComponent) return E_FAIL;
    if (OMX_SendCommand(m_hComponent, OMX_CommandStateSet, state, nullptr) != OMX_ErrorNone) return E_FAIL;
    if (timeoutMs == 0) return S_OK;
    return WaitForState(state, timeoutMs);
}

// Waits until the component reports `state` or the time is up. The state
// event only says that some state change completed (a stale one may still
// be signalled), so the state itself decides.
HRESULT COMXFilter::WaitForState(OMX_STATETYPE state, DWORD timeoutMs) {
    if (!m_hComponent) return E_FAIL;
    const DWORD start = GetTickCount();
    OMX_STATETYPE first = OMX_StateInvalid;
    for (bool firstRead = true;; firstRead = false) {
        OMX_STATETYPE s = OMX_StateInvalid;
        OMX_ERRORTYPE e = OMX_GetState(m_hComponent, &s);
        if (e != OMX_ErrorNone) {
            OMX_ERR((u"%S ERROR : GetState FAILED %p\n", m_pComponentName, reinterpret_cast<void*>(uintptr_t(e))));
            return MapOMXError(e);
        }
        if (s == state) return S_OK;
        if (firstRead) first = s;
        if (s == OMX_StateInvalid) {
            OMX_ERR((u"%S ERROR : Wrong State :Requested =%d, Actual=%d\n", m_pComponentName, int(state), int(s)));
            return VFW_E_WRONG_STATE;
        }
        DWORD wait = INFINITE;
        if (timeoutMs != INFINITE) {
            const DWORD spent = GetTickCount() - start;
            wait = spent >= timeoutMs ? 0 : timeoutMs - spent;
        }
        if (WaitForSingleObject(m_hStateEvent, wait) != WAIT_OBJECT_0) {
            if (OMX_GetState(m_hComponent, &s) == OMX_ErrorNone && s == state) return S_OK;
            OMX_ERR((u"%S ERROR : Wrong State :Requested =%d, Actual=%d\n", m_pComponentName, int(state), int(s)));
            return s == first ? VFW_E_TIMEOUT : VFW_E_WRONG_STATE;
        }
    }
}

STDMETHODIMP COMXFilter::Pause() {
    CAutoLock l(&m_csFilter);
    if (!m_hComponent) return E_FAIL;
    OMX_STATETYPE s = ReadState();
    if (s == OMX_StateIdle) {
        // A component that Stop left on its way to Loaded gets 500 ms; then
        // the filter goes on from the state it finds.
        WaitForState(OMX_StateLoaded, 500);
        s = ReadState();
    }
    if (s == OMX_StatePause) {
        ChangeComponentState(OMX_StateExecuting, INFINITE);
    } else if (s != OMX_StateExecuting) {
        if ((s == OMX_StateLoaded || s == OMX_StateWaitForResources) && !m_bDeferIdle)
            ChangeComponentState(OMX_StateIdle, 0);
        HRESULT hr = StartStreaming();
        if (FAILED(hr)) {
            OMX_ERR((u"Start Streaming FAILED!!!! %x", unsigned(hr)));
            ReadState();
            ChangeComponentState(OMX_StateLoaded, INFINITE);
            return E_FAIL;
        }
        if (hr == S_OK) {
            hr = WaitForState(OMX_StateIdle, INFINITE);
            if (FAILED(hr)) return hr;
            hr = ChangeComponentState(OMX_StateExecuting, INFINITE);
            if (FAILED(hr)) return hr;
        }
    }
    return CBaseFilter::Pause();
}

STDMETHODIMP COMXFilter::Stop() {
    CAutoLock l(&m_csFilter);
    if (m_State == State_Stopped) {
        ReadState();
        return S_OK;
    }
    if (!m_pInputPin || !m_pInputPin->IsConnected() || !m_pOutputPin || !m_pOutputPin->IsConnected() ||
        !m_hComponent) {
        m_State = State_Stopped;
        return S_OK;
    }
    EndDrain(kDrainCancelled);   // a drain waiting for the component gives up at once
    CAutoLock s(&m_csStreaming);
    m_State = State_Stopped;
    const OMX_STATETYPE st = ReadState();
    if (st == OMX_StateExecuting || st == OMX_StatePause) {
        FlushPorts();
        // A component that does not get to Idle (one still holding a port
        // command, say) is given up here; freeing its handle ends it.
        if (FAILED(ChangeComponentState(OMX_StateIdle, kStopWaitMs))) {
            OMX_ERR((u"[%d][%S] the component did not reach Idle within %d ms\r\n", int(GetTickCount()),
                     m_pComponentName, int(kStopWaitMs)));
            GiveUpComponent();
        }
    }
    if (!m_bGivenUp && st != OMX_StateLoaded && st != OMX_StateWaitForResources)
        ChangeComponentState(OMX_StateLoaded, 0);
    HRESULT hr = StopStreaming();
    return FAILED(hr) ? hr : S_OK;
}

void COMXFilter::FreeRegisteredInputs() {
    for (int i = 0; i < m_nInRegistered && i < kRecords; ++i) {
        if (!m_InHeaders[i]) continue;
        // A component given up took its headers with it.
        OMX_ERRORTYPE e = m_bGivenUp ? OMX_ErrorNone : OMX_FreeBuffer(m_hComponent, 0, m_InHeaders[i]);
        if (e != OMX_ErrorNone)
            OMX_ERR((u"%S  INPUT PORT OMX_FreeBuffer[%d],BuffHdr = %p FAIL=%x", m_pComponentName, i, m_InHeaders[i],
                     unsigned(e)));
        else
            OMX_INFO((u"%S  INPUT PORT OMX_FreeBuffer[%d],BuffHdr = %p", m_pComponentName, i, m_InHeaders[i]));
        m_InHeaders[i] = nullptr;
        m_InSamples[i] = nullptr;
        m_InBusy[i] = 0;
    }
    for (IMediaSample*& s : m_HeldSamples)
        if (s) {
            s->Release();
            s = nullptr;
        }
    for (IMediaSample*& s : m_EarlySamples)
        if (s) s->Release(), s = nullptr;
    m_nInRegistered = 0;
}

HRESULT COMXFilter::StartStreaming() {
    HRESULT hr = S_OK;
    switch (m_Family) {
        case OmxFamily::VideoDecoder:
            if (m_pInputPin && FAILED(hr = m_pInputPin->Active())) return hr;
            if (m_pOutputPin && FAILED(hr = m_pOutputPin->Active())) return hr;
            if (m_pOutputAllocator && FAILED(hr = m_pOutputAllocator->Commit())) return hr;
            return S_OK;
        case OmxFamily::VideoEncoder:
            if (m_pInputPin && FAILED(hr = m_pInputPin->Active())) return hr;
            return S_FALSE;
        case OmxFamily::AudioDecoder:
            if (m_pInputPin && FAILED(hr = m_pInputPin->Active())) return hr;
            if (m_pOutputPin && FAILED(hr = m_pOutputPin->Active())) return hr;
            return S_OK;
        case OmxFamily::AudioEncoder:
            if (m_pOutputPin && FAILED(hr = m_pOutputPin->Active())) return hr;
            if (m_pInputPin && m_pInputPin->m_pOwnAllocator && FAILED(hr = m_pInputPin->m_pOwnAllocator->Commit()))
                return hr;
            return S_OK;
    }
    return S_OK;
}

HRESULT COMXFilter::StopStreaming() {
    HRESULT result = S_OK;
    ForgetFedTimes();
    if (m_Family == OmxFamily::VideoEncoder) {
        for (int i = 0; i < m_nInRegistered && i < kRecords; ++i)
            if (m_InHeaders[i] && !m_bGivenUp && OMX_FreeBuffer(m_hComponent, 0, m_InHeaders[i]) != OMX_ErrorNone)
                result = E_FAIL;
        for (int i = 0; i < kRecords; ++i) m_InHeaders[i] = nullptr, m_InSamples[i] = nullptr;
        for (IMediaSample*& s : m_HeldSamples)
            if (s) s->Release(), s = nullptr;
        for (IMediaSample*& s : m_EarlySamples)
            if (s) s->Release(), s = nullptr;
        for (volatile LONG& busy : m_InBusy) busy = 0;
        m_nInRegistered = 0;
        if (m_pOutputPin) m_pOutputPin->Inactive();
        if (m_pInputPin) m_pInputPin->Inactive();
        m_bDeferIdle = TRUE;
    }
    if (m_pOutputAllocator) m_pOutputAllocator->Decommit();
    if (m_pOutputPin) m_pOutputPin->Inactive();
    if (m_pInputPin) m_pInputPin->Inactive();
    return result;
}

HRESULT OMXDecideBufferSize(COMXFilter* f, OMX_U32 port, IMemAllocator* a, ALLOCATOR_PROPERTIES* props) {
    if (!a) return VFW_E_NOT_COMMITTED;
    OMX_PARAM_PORTDEFINITIONTYPE def;
    f->GetPortDef(port, &def);
    ALLOCATOR_PROPERTIES req{}, got{};
    req.cBuffers = LONG(def.nBufferCountActual > def.nBufferCountMin ? def.nBufferCountActual : def.nBufferCountMin);
    req.cbBuffer = LONG(def.nBufferSize);
    req.cbAlign = props && props->cbAlign ? props->cbAlign : (def.nBufferAlignment ? LONG(def.nBufferAlignment) : 1);
    req.cbPrefix = 0;
    return a->SetProperties(&req, &got) == S_OK ? S_OK : E_FAIL;
}

HRESULT COMXFilter::DecideInputBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) {
    return OMXDecideBufferSize(this, 0, a, p);
}
HRESULT COMXFilter::DecideOutputBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) {
    return OMXDecideBufferSize(this, 1, a, p);
}

// The decoders offer their own allocator upstream; the encoders take the
// upstream one (camera buffers registered, or PCM copied into their own).
BOOL COMXFilter::UsesOwnInputAllocator() {
    return m_Family == OmxFamily::VideoDecoder || m_Family == OmxFamily::AudioDecoder;
}

HRESULT COMXFilter::ConfigureAllocator(IOMXAllocator* a) {
    const bool audio = m_Family == OmxFamily::AudioDecoder || m_Family == OmxFamily::AudioEncoder;
    return a->SetAllocationMode(audio ? 0 : 1, 0, 0);
}

// The stamp is in milliseconds; the duration is m_AvgTimePerFrame, except
// for the encoders: an AAC or AMR output lasts as long as the access units
// or frames it holds and follows on from the previous one, and a video
// output takes the start and stop its picture came with.
HRESULT COMXFilter::SetSampleTimes(IMediaSample* sample, OMX_TICKS ts) {
    REFERENCE_TIME start = REFERENCE_TIME(ts) * 10000, stop = start + m_AvgTimePerFrame;
    const bool audioEncoder = m_AacProfile || m_Family == OmxFamily::AudioEncoder;
    const REFERENCE_TIME span = !audioEncoder ? -1 : m_AacProfile ? AacOutputSpan() : AmrOutputSpan(sample);
    if (span >= 0) {
        FollowOnAudioTimes(span, &start, &stop);
    } else if (m_Family == OmxFamily::VideoEncoder && !m_AacProfile) {
        TakeFedTime(ts, &start, &stop);
    }
    sample->SetTime(&start, &stop);
    sample->SetMediaTime(&start, &stop);
    return S_OK;
}

OutputBufferRecord* COMXFilter::NextRecord() {
    for (int n = 0; n < kRecords; ++n) {
        OutputBufferRecord* r = &m_OutRecords[m_iOutRecord];
        m_iOutRecord = int16_t((m_iOutRecord + 1) % kRecords);
        if (!r->sample && !r->copySource) return r;
    }
    OMX_ERR((u"[%d][%S] every output record is in flight\r\n", int(GetTickCount()), m_pComponentName));
    return nullptr;
}

// ---- headers the component holds -----------------------------------------------------

namespace {
OMX_ERRORTYPE send_held(COMXFilter* f, OMX_BUFFERHEADERTYPE* h, BOOL input) {
    {
        CAutoLock l(&f->m_csHeld);
        if (f->m_bGivenUp) return OMX_ErrorInvalidComponent;
        if (f->m_nHeld < COMXFilter::kHeldHeaders) f->m_Held[f->m_nHeld++] = COMXFilter::HeldHeader{h, input};
    }
    // Noted first: the header may come back before the call returns.
    const OMX_ERRORTYPE e =
        input ? OMX_EmptyThisBuffer(f->m_hComponent, h) : OMX_FillThisBuffer(f->m_hComponent, h);
    if (e != OMX_ErrorNone) f->TakeBack(h);
    return e;
}
}  // namespace

OMX_ERRORTYPE COMXFilter::SendEmpty(OMX_BUFFERHEADERTYPE* h) { return send_held(this, h, TRUE); }
OMX_ERRORTYPE COMXFilter::SendFill(OMX_BUFFERHEADERTYPE* h) { return send_held(this, h, FALSE); }

bool COMXFilter::TakeBack(OMX_BUFFERHEADERTYPE* h) {
    CAutoLock l(&m_csHeld);
    if (m_bGivenUp) return false;
    for (int i = 0; i < m_nHeld; ++i)
        if (m_Held[i].h == h) {
            m_Held[i] = m_Held[--m_nHeld];
            break;
        }
    return true;
}

void COMXFilter::GiveUpComponent() {
    if (!m_hComponent || m_bGivenUp) return;
    struct Carried {
        void* app;
        OMX_BUFFERHEADERTYPE* h;
        BOOL input;
    };
    Carried carried[kHeldHeaders];
    int n = 0;
    {
        // From here on a late return of one of these headers is ignored:
        // what it carries is released below, once.
        CAutoLock l(&m_csHeld);
        m_bGivenUp = TRUE;
        for (; n < m_nHeld; ++n) carried[n] = Carried{m_Held[n].h->pAppPrivate, m_Held[n].h, m_Held[n].input};
        m_nHeld = 0;
    }
    // The allocators this filter made free their buffers without the
    // component from now on (COMXBaseAllocator::Component).
    OMX_HANDLETYPE c = m_hComponent;
    m_hComponent = &g_GoneComponent;
    const OMX_ERRORTYPE e = OMX_FreeHandle(c);
    OMX_ERR((u"[%d][%S] component given up: freed (%x), %d buffers it held released\r\n", int(GetTickCount()),
             m_pComponentName, unsigned(e), n));
    for (int i = 0; i < n; ++i) {
        if (carried[i].input) {
            for (int k = 0; k < kRecords; ++k)
                if (m_InHeaders[k] == carried[i].h) InterlockedExchange(&m_InBusy[k], 0);
            if (auto* s = static_cast<IMediaSample*>(carried[i].app)) s->Release();
        } else if (auto* rec = static_cast<OutputBufferRecord*>(carried[i].app)) {
            if (rec->copySource) rec->copySource->Release(), rec->copySource = nullptr;
            if (rec->sample) rec->sample->Release(), rec->sample = nullptr;
        }
    }
    SetEvent(m_hInputBack);
}

// ---- callbacks -----------------------------------------------------------------------

OMX_ERRORTYPE COMXFilter::EventHandler(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR) {
    auto* f = static_cast<COMXFilter*>(app);
    switch (e) {
        case OMX_EventCmdComplete:
            if (d1 == OMX_CommandStateSet)
                SetEvent(f->m_hStateEvent);
            else if (d1 == OMX_CommandFlush || d1 == OMX_CommandPortDisable || d1 == OMX_CommandPortEnable)
                SetEvent(f->m_hCommandEvent);
            return OMX_ErrorNone;
        case OMX_EventError: {
            if (d1 == OMX_U32(OMX_ErrorInvalidState)) return OMX_ERRORTYPE(d1);
            if (d1 == OMX_U32(OMX_ErrorInsufficientResources)) {
                f->PostAbort(VFW_E_NO_ALLOCATOR);
                return OMX_ERRORTYPE(d1);
            }
            for (OMX_U32 ign : kIgnoredErrors)
                if (ign == d1) return OMX_ERRORTYPE(d1);
            f->PostAbort(MapOMXError(OMX_ERRORTYPE(d1)));
            return OMX_ERRORTYPE(d1);
        }
        case OMX_EventBufferFlag:
            // The component's word that the end of stream has left port 1
            // (after the buffer that carried it, when there was one).
            if (d1 == 1 && (d2 & OMX_BUFFERFLAG_EOS)) f->EndDrain(kDrainEnded);
            return OMX_ErrorNone;
        case OMX_EventPortSettingsChanged:
            if (d1 == 1 && f->m_bPortReconfig) {
                if (f->m_hReconfigThread) {
                    WaitForSingleObject(f->m_hReconfigThread, INFINITE);
                    CloseHandle(f->m_hReconfigThread);
                }
                f->m_hReconfigThread = CreateThread(
                    nullptr, 0,
                    [](LPVOID p) -> DWORD {
                        auto* self = static_cast<COMXFilter*>(p);
                        HRESULT hr = self->ReconfigureOutputPort();
                        if (FAILED(hr)) self->PostAbort(hr);
                        return 0;
                    },
                    f, 0, nullptr);
            }
            return OMX_ErrorNone;
        default: return OMX_ErrorNone;
    }
}

OMX_ERRORTYPE COMXFilter::EmptyBufferDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* h) {
    if (!h || (app && !static_cast<COMXFilter*>(app)->TakeBack(h))) return OMX_ErrorNone;
    auto* s = static_cast<IMediaSample*>(h->pAppPrivate);   // none: an encoder's end of stream
    if (auto* f = static_cast<COMXFilter*>(app)) {
        for (int i = 0; i < kRecords; ++i)
            if (f->m_InHeaders[i] == h) {
                InterlockedExchange(&f->m_InBusy[i], 0);
                SetEvent(f->m_hInputBack);
                break;
            }
    }
    if (s) s->Release();
    return OMX_ErrorNone;
}

BOOL COMXFilter::DrainsAtEndOfStream() {
    if (m_Family == OmxFamily::VideoDecoder) return TRUE;
    if (m_Family == OmxFamily::AudioDecoder || !m_pInputPin || ReadState() != OMX_StateExecuting) return FALSE;
    if (m_pInputPin->m_pOwnAllocator) return TRUE;   // PCM copied into the component's own buffers
    for (int i = 0; i < m_nInRegistered && i < kRecords; ++i)
        if (m_InHeaders[i]) return TRUE;
    return FALSE;
}

int COMXFilter::TakeIdleRegisteredInput(DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        for (int i = 0; i < m_nInRegistered && i < kRecords; ++i)
            if (m_InHeaders[i] && InterlockedCompareExchange(&m_InBusy[i], 1, 0) == 0) return i;
        const DWORD spent = GetTickCount() - start;
        if (spent >= timeoutMs || WaitForSingleObject(m_hInputBack, timeoutMs - spent) != WAIT_OBJECT_0) return -1;
    }
}

void COMXFilter::NoteFedTime(OMX_TICKS stamp, IMediaSample* input) {
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT hr = input->GetTime(&start, &stop);
    if (FAILED(hr)) return;
    if (hr == VFW_S_NO_STOP_TIME || stop <= start) stop = start + m_AvgTimePerFrame;
    CAutoLock l(&m_csFedTimes);
    m_FedTimes[m_iFedTime] = FedTime{stamp, start, stop, TRUE};
    m_iFedTime = (m_iFedTime + 1) % kRecords;
}

// The oldest input still waiting with that stamp.
BOOL COMXFilter::TakeFedTime(OMX_TICKS stamp, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    CAutoLock l(&m_csFedTimes);
    for (int k = 0; k < kRecords; ++k) {
        FedTime& t = m_FedTimes[(m_iFedTime + k) % kRecords];
        if (!t.pending || t.stamp != stamp) continue;
        t.pending = FALSE;
        *start = t.start;
        *stop = t.stop;
        return TRUE;
    }
    return FALSE;
}

// Also forgets where the last audio output stopped: the next one starts
// at its own stamp.
void COMXFilter::ForgetFedTimes() {
    CAutoLock l(&m_csFedTimes);
    for (FedTime& t : m_FedTimes) t.pending = FALSE;
    m_NextAudioStart = -1;
    m_AudioLeadSamples = 0;
}

namespace {
// The rate and sample frame size of a PCM output type (0 when it is not one).
void pcm_shape(const CMediaType& mt, uint32_t* rate, uint32_t* block) {
    *rate = *block = 0;
    if (!IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) || !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX)) return;
    auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    *rate = w->nSamplesPerSec;
    *block = w->nBlockAlign;
}
}  // namespace

void COMXFilter::NoteAudioLead(REFERENCE_TIME start, REFERENCE_TIME stop) {
    if (start >= 0 || !m_pOutputPin || !m_pOutputPin->IsConnected()) return;
    uint32_t rate, block;
    pcm_shape(m_pOutputPin->CurrentMediaType(), &rate, &block);
    if (!rate || !block) return;
    const REFERENCE_TIME before = (stop < 0 ? stop : 0) - start;
    CAutoLock l(&m_csFedTimes);
    m_AudioLeadSamples += uint64_t((before * REFERENCE_TIME(rate) + 5000000) / 10000000);
}

bool COMXFilter::TrimAudioLead(IMediaSample* s, OMX_U32* filled, OMX_TICKS stamp) {
    uint32_t rate, block;
    pcm_shape(m_pOutputPin->CurrentMediaType(), &rate, &block);
    uint64_t drop;
    {
        CAutoLock l(&m_csFedTimes);
        if (!m_AudioLeadSamples || !rate || !block) return true;
        drop = m_AudioLeadSamples;
        if (drop > *filled / block) drop = *filled / block;
        m_AudioLeadSamples -= drop;
    }
    BYTE* d = nullptr;
    if (FAILED(s->GetPointer(&d)) || !d) return true;
    const OMX_U32 bytes = OMX_U32(drop * block);
    memmove(d, d + bytes, *filled - bytes);
    *filled -= bytes;
    if (*filled == 0) return false;
    // What is left starts where the dropped samples end: at 0 when they
    // were what came before it (the stamp, in whole milliseconds, cannot
    // say that exactly).
    REFERENCE_TIME start = REFERENCE_TIME(stamp) * 10000 + REFERENCE_TIME(drop) * 10000000 / rate;
    if (stamp < 0 || start < 0) start = 0;
    REFERENCE_TIME stop = start + REFERENCE_TIME(*filled / block) * 10000000 / rate;
    s->SetTime(&start, &stop);
    s->SetMediaTime(&start, &stop);
    return true;
}

// The component stamps every buffer it fills from one input's PCM with
// that input's time, so the second buffer of one input, or the first of an
// input that arrived while frames were still waiting, would start where an
// earlier one did.
void COMXFilter::FollowOnAudioTimes(REFERENCE_TIME span, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    CAutoLock l(&m_csFedTimes);
    if (m_NextAudioStart >= 0 && *start < m_NextAudioStart) *start = m_NextAudioStart;
    *stop = *start + span;
    m_NextAudioStart = *stop;
}

BOOL COMXFilter::OutputHeaderSane(const OMX_BUFFERHEADERTYPE* h) {
    if (h->nOffset > h->nAllocLen || h->nFilledLen > h->nAllocLen - h->nOffset) {
        OMX_ERR((u"[%d][%S] output header %p past its buffer: offset %u length %u of %u\r\n", int(GetTickCount()),
                 m_pComponentName, h, unsigned(h->nOffset), unsigned(h->nFilledLen), unsigned(h->nAllocLen)));
        return FALSE;
    }
    return TRUE;
}

OMX_ERRORTYPE COMXFilter::FillBufferDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* h) {
    auto* f = static_cast<COMXFilter*>(app);
    if (!h || (f && !f->TakeBack(h))) return OMX_ErrorNone;
    auto* rec = static_cast<OutputBufferRecord*>(h->pAppPrivate);
    if (!rec) return OMX_ErrorNone;
    // The end of stream comes back on the last picture or on an empty
    // buffer; either ends a drain once the picture (if any) is delivered.
    const bool eos = (h->nFlags & OMX_BUFFERFLAG_EOS) != 0;
    auto release = [rec] {
        if (rec->copySource) rec->copySource->Release(), rec->copySource = nullptr;
        if (rec->sample) rec->sample->Release(), rec->sample = nullptr;
    };
    if (!f->OutputHeaderSane(h)) {
        // Never copied nor delivered: released, and the graph told.
        release();
        f->PostAbort(E_FAIL);
    } else if (eos && h->nFilledLen == 0) {
        release();   // nothing to copy or show
    } else if (FAILED(f->PrepareOutputSample(h))) {
        release();   // what the failed copy left is not delivered
    } else {
        const BOOL flushing = f->m_pInputPin && f->m_pInputPin->IsFlushing();
        IMediaSample* s = rec->sample;
        rec->sample = nullptr;
        OMX_U32 filled = h->nFilledLen;
        if (s && filled != 0 && !flushing) {
            s->SetSyncPoint((h->nFlags & OMX_BUFFERFLAG_SYNCFRAME) != 0);
            f->SetSampleTimes(s, h->nTimeStamp);
            const bool left = f->m_Family != OmxFamily::AudioDecoder || f->TrimAudioLead(s, &filled, h->nTimeStamp);
            s->SetActualDataLength(LONG(filled));
            if (left) f->m_pOutputPin->Deliver(s);
            else s->Release();
        } else {
            if (s) s->Release();
            if (rec->copySource) rec->copySource->Release(), rec->copySource = nullptr;
        }
    }
    if (eos)
        f->EndDrain(kDrainEnded);
    else
        f->NoteDrainProgress();
    return OMX_ErrorNone;
}

// The video decoders: the copy out of a separate tiled buffer (with the
// NV12 to RGB565 conversion) and the new media type after a
// reconfiguration.
HRESULT COMXFilter::PrepareOutputSample(OMX_BUFFERHEADERTYPE* h) {
    auto* rec = static_cast<OutputBufferRecord*>(h->pAppPrivate);
    if (!rec) return E_FAIL;
    if (m_AacProfile) {
        if (h->nFilledLen == 0 || SUCCEEDED(ApplyAacFrameTable(h, rec->sample))) return S_OK;
        // Released without delivery.
        if (rec->sample) rec->sample->Release(), rec->sample = nullptr;
        return E_FAIL;
    }
    if (m_Family != OmxFamily::VideoDecoder) return S_OK;
    if (!rec->sample && rec->copySource) {
        if (FAILED(m_pOutputPin->GetDeliveryBuffer(&rec->sample, nullptr, nullptr, 0)) || !rec->sample) {
            rec->copySource->Release();
            rec->copySource = nullptr;
            return E_FAIL;
        }
    }
    if (rec->copySource) {
        HRESULT hr = CopyOutput(h, rec);
        if (FAILED(hr)) return hr;
    }
    if (m_bSizeChanged && rec->sample) {
        OMX_INFO((u"SIZE CHANGED...INFORMING VMR...."));
        m_bSizeChanged = FALSE;
        CMediaType mt;
        if (GetPortMediaType(&mt, 1, 0) == S_OK) {
            set_picture_size(&mt, m_OutWidth, m_OutHeight);
            OMX_INFO((u"Setting Media Type to Sample...."));
            rec->sample->SetMediaType(&mt);
        }
    }
    return S_OK;
}

// ---- flush and reconfiguration -------------------------------------------------------

// The flush is awaited (each port for at most kFlushWaitMs): every buffer
// the component gives back, and every picture it finished before the
// flush, comes back while the pin is still flushing and is dropped. Sent
// without waiting, their returns could come after EndFlush, and the new
// position's first inputs could reach the component before the flush and
// be flushed with the old ones.
void COMXFilter::FlushComponent() {
    EndDrain(kDrainCancelled);   // the flushed stream's end of stream is not passed on
    ForgetFedTimes();
    CAutoLock l(&m_csFilter);
    if (!m_pOutputPin) return;
    const OMX_STATETYPE s = ReadState();
    if (s == OMX_StatePause || s == OMX_StateWaitForResources || s == OMX_StateExecuting) FlushPorts();
    m_pOutputPin->DeliverBeginFlush();
}

// Flushes port 0 and then port 1, each awaited for at most 200 ms of board
// time (a component that never reports the flush delays no more).
void COMXFilter::FlushPorts() {
    for (OMX_U32 port = 0; port < 2; ++port) {
        ResetEvent(m_hCommandEvent);
        if (OMX_SendCommand(m_hComponent, OMX_CommandFlush, port, nullptr) == OMX_ErrorNone)
            WaitForSingleObject(m_hCommandEvent, kFlushWaitMs);
    }
}

void COMXFilter::EndDrain(LONG how) {
    if (InterlockedCompareExchange(&m_eDrain, how, kDrainRunning) == kDrainRunning) SetEvent(m_hDrainEvent);
}

void COMXFilter::NoteDrainProgress() {
    if (m_eDrain != kDrainRunning) return;
    InterlockedIncrement(&m_nDrainProgress);
    SetEvent(m_hDrainEvent);
}

HRESULT COMXFilter::DrainComponent() {
    if (!m_pInputPin || !m_hComponent) return S_OK;
    InterlockedExchange(&m_eDrain, kDrainRunning);
    ResetEvent(m_hDrainEvent);
    HRESULT hr = m_pInputPin->SendEndOfStream(kDrainTimeoutMs);
    if (hr == S_OK) {
        // Each picture that comes back starts the time limit anew: only a
        // component that stops answering is given up.
        LONG seen = m_nDrainProgress;
        DWORD since = GetTickCount();
        HRESULT supplied = S_OK;
        while (m_eDrain == kDrainRunning && SUCCEEDED(supplied)) {
            const DWORD spent = GetTickCount() - since;
            if (spent >= kDrainTimeoutMs) break;
            WaitForSingleObject(m_hDrainEvent, kDrainTimeoutMs - spent);
            const LONG now = m_nDrainProgress, used = now - seen;
            if (used == 0) continue;
            seen = now, since = GetTickCount();
            // An encoder gets an output for each one it used up.
            for (LONG n = 0; m_Family != OmxFamily::VideoDecoder && n < used && supplied == S_OK; ++n)
                if (m_eDrain == kDrainRunning) supplied = m_pInputPin->SupplyDrainOutput(kDrainTimeoutMs);
        }
        hr = FAILED(supplied) ? supplied : VFW_E_TIMEOUT;
    }
    const LONG how = InterlockedExchange(&m_eDrain, kDrainIdle);
    if (how == kDrainEnded) return S_OK;
    if (how == kDrainCancelled || hr == S_FALSE) return S_FALSE;
    OMX_ERR((u"[%d][%S] end of stream: the component did not drain [%x]\r\n", int(GetTickCount()),
             m_pComponentName, unsigned(hr)));
    PostAbort(hr);
    return hr;
}

// A port command of the reconfiguration completed within its time; a
// component that stays silent ends the reconfiguration (the thread posts
// EC_ERRORABORT) instead of holding the streaming lock for ever.
bool COMXFilter::CommandDone(const char* what) {
    if (WaitForSingleObject(m_hCommandEvent, kReconfigWaitMs) == WAIT_OBJECT_0) return true;
    OMX_ERR((u"[%d][%S] output port %S did not complete within %d ms\r\n", int(GetTickCount()), m_pComponentName, what,
             int(kReconfigWaitMs)));
    return false;
}

HRESULT COMXFilter::ReconfigureOutputPort() {
    {
        // From here a Receive that holds an output sample gives it back
        // before it waits for the streaming lock (see Receive).
        CAutoLock r(&m_csReconfig);
        m_bReconfiguring = TRUE;
        ResetEvent(m_hReconfigDone);
    }
    HRESULT hr = S_OK;
    {
        CAutoLock l(&m_csStreaming);
        hr = [&]() -> HRESULT {
            if (FAILED(ChangeComponentState(OMX_StatePause, kReconfigWaitMs))) return E_FAIL;
            ResetEvent(m_hCommandEvent);
            OMX_SendCommand(m_hComponent, OMX_CommandFlush, 1, nullptr);
            WaitForSingleObject(m_hCommandEvent, 1000);
            ResetEvent(m_hCommandEvent);
            if (OMX_SendCommand(m_hComponent, OMX_CommandPortDisable, 1, nullptr) != OMX_ErrorNone) return E_FAIL;
            m_pOutputPin->Inactive();
            if (!CommandDone("disable")) return VFW_E_TIMEOUT;
            OMX_PARAM_PORTDEFINITIONTYPE def;
            HRESULT r = GetPortDef(1, &def);
            if (FAILED(r)) return r;
            // The component's new definition sizes the buffers for the
            // picture's own lines; the pictures go into tiled buffers at the
            // output's pitch, so the definition is set again with that pitch
            // (as at the connection) and read back with its buffer size.
            if (def.eDomain == OMX_PortDomainVideo && def.format.video.eCompressionFormat == OMX_VIDEO_CodingUnused) {
                def.format.video.nStride = OutputStride();
                OMX_ERRORTYPE e = OMX_SetParameter(m_hComponent, OMX_IndexParamPortDefinition, &def);
                if (e != OMX_ErrorNone) {
                    OMX_ERR((u"[%d][%S]OMX_SetParameter:OMX_IndexParamPortDefinition Failed(%x)\r\n",
                             int(GetTickCount()), m_pComponentName, unsigned(e)));
                    return MapOMXError(e);
                }
                if (FAILED(r = GetPortDef(1, &def))) return r;
            }
            OMX_INFO((u"New Resolution: width = %d, height = %d", int(def.format.video.nFrameWidth),
                      int(def.format.video.nFrameHeight)));
            DWORD w = 0, h = 0;
            if (FAILED(r = Get2DDimension(1, &w, &h))) return r;
            IOMXAllocator* oa = nullptr;
            IMemAllocator* a = m_pOutputPin->Allocator();
            if (!a || FAILED(a->QueryInterface(IID_IOMXAllocator, reinterpret_cast<void**>(&oa)))) {
                OMX_ERR((u"[%d][%S] Critical Error\n", int(GetTickCount()), m_pComponentName));
                return E_FAIL;
            }
            OMX_INFO((u"Configuring new Buffer Resolution: width = %d, height = %d", int(w), int(h)));
            oa->SetComponent(m_hComponent, 1);
            oa->SetAllocationMode(2, w, h);
            oa->Release();
            // The buffers' byte size follows the new definition too.
            if (FAILED(r = DecideOutputBufferSize(a, nullptr))) return r;
            m_OutWidth = def.format.video.nFrameWidth;
            m_OutHeight = def.format.video.nFrameHeight;
            ResetEvent(m_hCommandEvent);
            if (OMX_SendCommand(m_hComponent, OMX_CommandPortEnable, 1, nullptr) != OMX_ErrorNone) return E_FAIL;
            if (FAILED(r = m_pOutputPin->Active())) return r;
            if (!CommandDone("enable")) return VFW_E_TIMEOUT;
            if (FAILED(r = ChangeComponentState(OMX_StateExecuting, kReconfigWaitMs))) return r;
            m_bSizeChanged = TRUE;
            for (OMX_U32 i = 0; i < def.nBufferCountActual; ++i) {
                IMediaSample* s = nullptr;
                if (FAILED(a->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT)) || !s) continue;
                IOMXBufferHeader* bh = nullptr;
                if (FAILED(s->QueryInterface(IID_IOMXBufferHeader, reinterpret_cast<void**>(&bh)))) {
                    s->Release();
                    continue;
                }
                OMX_BUFFERHEADERTYPE* hdr = nullptr;
                bh->GetBufferHeader(&hdr);
                bh->Release();
                hdr->nTimeStamp = 0;
                hdr->nFlags = 0;
                OutputBufferRecord* rec = NextRecord();
                if (!rec) {
                    s->Release();
                    return E_FAIL;
                }
                *rec = OutputBufferRecord{s, nullptr, m_OutWidth, m_OutHeight, m_bRgb565Output};
                hdr->pAppPrivate = rec;
                OMX_ERRORTYPE e = SendFill(hdr);
                if (e != OMX_ErrorNone) {
                    OMX_ERR((u"[%d][%S] OMX_FillThisBuffer FAILED [%x]\r\t", int(GetTickCount()), m_pComponentName,
                             unsigned(e)));
                    rec->sample = nullptr;
                    s->Release();
                    return MapOMXError(e);
                }
            }
            return S_OK;
        }();
    }
    {
        CAutoLock r(&m_csReconfig);
        m_bReconfiguring = FALSE;
        SetEvent(m_hReconfigDone);
    }
    return hr;
}
