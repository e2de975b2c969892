// The demultiplexer filter: its pins, the connection steps, seeking and
// the workers' control. The delivery loops are in demux_delivery.cpp.
#include <cstring>
#include <new>

#include "filters/aac_probe.h"
#include "moov_reader/demux.h"

namespace {

// Input subtypes, with MEDIATYPE_Stream.
const GUID kInputSubtypes[6] = {
    {0xEC91B78B, 0x4B17, 0x46BF, {0xBA, 0x8F, 0x83, 0x28, 0x28, 0x85, 0xDA, 0x87}},
    {0x14AB389E, 0xF244, 0x4241, {0xBC, 0x65, 0x5D, 0x3B, 0x82, 0x42, 0xA0, 0x0C}},
    {0x05F62D9A, 0x8580, 0x42CC, {0xBC, 0x08, 0x3B, 0xAD, 0x80, 0x1E, 0x7F, 0xA1}},
    {0x7C860DBA, 0xF86F, 0x4C1C, {0x8A, 0xAA, 0xAC, 0x5D, 0x6D, 0x9E, 0xFA, 0x9E}},
    {0x3B914512, 0xFF69, 0x4C87, {0x95, 0x24, 0xCD, 0x0F, 0x5D, 0x85, 0x85, 0xD3}},
    MEDIASUBTYPE_None,
};

// Pairs the subtypes in the order in which CDemuxInputPin::GetMediaType lists them. The entries
// hold pointers, so the GUIDs must stay in static storage.
const AMOVIESETUP_MEDIATYPE kInputTypes[6] = {
    {&MEDIATYPE_Stream, &kInputSubtypes[0]}, {&MEDIATYPE_Stream, &kInputSubtypes[1]},
    {&MEDIATYPE_Stream, &kInputSubtypes[2]}, {&MEDIATYPE_Stream, &kInputSubtypes[3]},
    {&MEDIATYPE_Stream, &kInputSubtypes[4]}, {&MEDIATYPE_Stream, &kInputSubtypes[5]},
};
// The subtype is left open, since it depends on the movie and is known only once a track has been
// read.
const AMOVIESETUP_MEDIATYPE kVideoOut = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kAudioOut = {&MEDIATYPE_Audio, &GUID_NULL};
// The flags after each name are rendered, output, zero and many. Both outputs allow zero
// instances, because a movie may lack video or audio.
const AMOVIESETUP_PIN kPins[3] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 6, kInputTypes},
    {u"Video Output", FALSE, TRUE, TRUE, FALSE, &GUID_NULL, nullptr, 1, &kVideoOut},
    {u"Audio Output", FALSE, TRUE, TRUE, FALSE, &GUID_NULL, nullptr, 1, &kAudioOut},
};

HRESULT OmxProbe(uint32_t rate, uint32_t channels, uint32_t* profile, const uint8_t* data, uint32_t length) {
    OmxAacProbeContext ctx;
    return OmxAacProbe(&ctx, rate, channels, profile, data, length, 6);   // raw access units
}
// Shared by the whole process and called while an AAC output pin is constructed, so a replacement
// affects only pins made after it.
DemuxAacProbe g_probe = OmxProbe;

// Silent for E_NOINTERFACE, the ordinary answer of a peer without IAsyncReader, and the value Read
// and Length use when there is no peer.
void ComTrace(HRESULT hr) {
    if (hr != E_NOINTERFACE) NKDbgPrintfW(u"ERROR[Parser] Caught unhandled COM exception.\r\n");
}

}   // namespace

// Null puts the built-in probe back, so g_probe is never null when a pin calls it.
void SetDemuxAacProbe(DemuxAacProbe probe) { g_probe = probe ? probe : OmxProbe; }

const AMOVIESETUP_FILTER g_DemuxSetup = {&CLSID_3GPPDemuxFilter, u"VK 3GPP Demux Filter", 0x600000, 3, kPins};

// ---- input pin ---------------------------------------------------------------------------
CDemuxInputPin::CDemuxInputPin(C3GPPDemuxFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin(u"Input", filter, lock, phr, u"Input", PINDIR_INPUT), m_filter(filter) {}

// Compares major type and subtype and ignores the format block.
HRESULT CDemuxInputPin::CheckMediaType(const CMediaType* mt) {
    if (!IsEqualGUID(mt->majortype, MEDIATYPE_Stream)) return VFW_E_TYPE_NOT_ACCEPTED;
    for (const GUID& g : kInputSubtypes)
        if (IsEqualGUID(mt->subtype, g)) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDemuxInputPin::GetMediaType(int position, CMediaType* mt) {
    if (position < 0 || position > 5) return VFW_S_NO_MORE_ITEMS;
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Stream);
    mt->SetSubtype(&kInputSubtypes[position]);
    return S_OK;
}

// Accepts the peer only if it is an IAsyncReader whose data starts with an ftyp box and the movie
// yields at least one output pin. The output pins are created here, through Connected, so they
// exist only once the input is connected.
HRESULT CDemuxInputPin::CompleteConnect(IPin* receive) {
    HRESULT hr = CBasePin::CompleteConnect(receive);
    if (FAILED(hr)) return hr;
    IAsyncReader* reader = nullptr;
    hr = receive->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
    if (FAILED(hr) || !reader) {
        ComTrace(hr);
        return E_NOINTERFACE;
    }
    LONGLONG total = 0, available = 0;
    reader->Length(&total, &available);
    HRESULT result = VFW_E_TYPE_NOT_ACCEPTED;
    // A reader that reports no length is refused, as total stays 0.
    if (total > 0) {
        BYTE head[128];
        LONG n = LONG(std::min<LONGLONG>(total, 128));
        // Bytes 4 to 7 hold the box type, behind the 32-bit box size. At least 9 bytes are needed,
        // so a bare box header is not enough.
        if (n >= 9 && SUCCEEDED(reader->SyncRead(0, n, head)) && ReadBE32(head + 4) == FourCC("ftyp"))
            result = m_filter->Connected(this);
    }
    // The reference is not kept: Read and Length ask the connected peer for the interface again on
    // each call.
    reader->Release();
    return result;
}

// The filter drops its output pins and movie after the base class has let go of the peer; its
// result is what the caller gets.
HRESULT CDemuxInputPin::BreakConnect() {
    HRESULT hr = CBasePin::BreakConnect();
    m_filter->Disconnected();
    return hr;
}

STDMETHODIMP CDemuxInputPin::BeginFlush() {
    m_filter->m_flushing = true;
    // Outputs without a peer answer VFW_E_NOT_CONNECTED, which is ignored here, so one unconnected
    // pin does not stop the flush of the other.
    for (CDemuxOutputPin* p : m_filter->m_outputs) p->DeliverBeginFlush();
    return S_OK;
}

STDMETHODIMP CDemuxInputPin::EndFlush() {
    m_filter->m_flushing = false;
    for (CDemuxOutputPin* p : m_filter->m_outputs) p->DeliverEndFlush();
    return S_OK;
}

HRESULT CDemuxInputPin::Read(LONGLONG offset, DWORD length, void* dst) {
    // The video and audio workers both read through this pin; the lock lets one read run at a
    // time.
    CAutoLock l(&m_readLock);
    IPin* peer = GetConnected();
    IAsyncReader* reader = nullptr;
    HRESULT hr = peer ? peer->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader)) : E_NOINTERFACE;
    if (FAILED(hr) || !reader) {
        ComTrace(hr);
        return E_NOINTERFACE;
    }
    hr = ReadFromReader(reader, offset, length, dst);
    reader->Release();
    return hr;
}

LONGLONG CDemuxInputPin::Length() {
    IPin* peer = GetConnected();
    IAsyncReader* reader = nullptr;
    HRESULT hr = peer ? peer->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader)) : E_NOINTERFACE;
    if (FAILED(hr) || !reader) {
        ComTrace(hr);
        // 0 stands for a length that could not be had, so callers cannot tell it from an empty
        // source.
        return 0;
    }
    LONGLONG total = 0, available = 0;
    reader->Length(&total, &available);
    reader->Release();
    return total;
}

// ---- filter ------------------------------------------------------------------------------
C3GPPDemuxFilter::C3GPPDemuxFilter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(u"VK 3GPP Demux Filter", outer, &m_lock, CLSID_3GPPDemuxFilter, phr) {
    HRESULT hr = S_OK;
    m_input = new (std::nothrow) CDemuxInputPin(this, &m_lock, &hr);
    if (!m_input && phr) *phr = E_OUTOFMEMORY;
}

// Disconnected ends the workers, deletes the movie and moves the outputs to m_retired, so the list
// is complete when it is emptied. The input pin goes last because the movie was given it as its
// source.
C3GPPDemuxFilter::~C3GPPDemuxFilter() {
    Disconnected();
    for (CDemuxOutputPin* p : m_retired) delete p;
    delete m_input;
}

CUnknown* C3GPPDemuxFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* f = new (std::nothrow) C3GPPDemuxFilter(outer, phr);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}

HRESULT C3GPPDemuxFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IAMMediaContent)) return GetInterface(static_cast<IAMMediaContent*>(this), out);
    return CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

// Number 0 is the input and the outputs follow from 1. The numbering changes on connecting and
// disconnecting, which is why both raise the pin version. No reference is added for the caller.
CBasePin* C3GPPDemuxFilter::GetPin(int n) {
    if (n == 0) return m_input;
    if (n >= 1 && n <= int(m_outputs.size())) return m_outputs[size_t(n - 1)];
    return nullptr;
}

// The caller owns the returned string and frees it with SysFreeString. Without a movie the answer
// is the same as for a missing text.
HRESULT C3GPPDemuxFilter::Text(int index, BSTR* v) {
    if (!v) return E_POINTER;
    const WCHAR* t = m_movie ? m_movie->Text(index) : nullptr;
    if (!t) return VFW_E_NOT_FOUND;
    *v = SysAllocString(t);
    return *v ? S_OK : E_OUTOFMEMORY;
}

// Opens the movie and builds at most one video and one audio pin. src is the input pin, which must
// outlive the movie.
HRESULT C3GPPDemuxFilter::Connected(IMovieSource* src) {
    m_movie = new (std::nothrow) CMovie(src);
    if (!m_movie) return E_OUTOFMEMORY;
    if (FAILED(m_movie->Open())) {
        delete m_movie;
        m_movie = nullptr;
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT hr = S_OK;
    // Takes the first video track that gives a working pin and tries the next when one fails.
    // Running before the audio loop puts video, if there is any, at pin 1.
    for (CMovieTrack* t : m_movie->Tracks()) {
        if (!t->IsVideo()) continue;
        hr = S_OK;
        auto* pin = new (std::nothrow) CDemuxOutputPin(this, t, &hr);
        // Two results count: hr from the base class constructor and CreateResult from the pin's
        // own check of the track's type.
        if (pin && SUCCEEDED(hr) && SUCCEEDED(pin->CreateResult())) {
            m_outputs.push_back(pin);
            break;
        }
        delete pin;
    }
    bool audio = false;
    for (CMovieTrack* t : m_movie->Tracks()) {
        if (!t->IsAudio() || audio) continue;
        hr = S_OK;
        auto* pin = new (std::nothrow) CDemuxOutputPin(this, t, &hr);
        if (pin && SUCCEEDED(hr) && SUCCEEDED(pin->CreateResult())) {
            m_outputs.push_back(pin);
            audio = true;
        } else {
            delete pin;
            // Clears the failure of a rejected audio track, or it would become the result of a
            // connection that has a working pin.
            hr = S_OK;
        }
    }
    if (m_outputs.empty()) return VFW_E_TYPE_NOT_ACCEPTED;
    CAutoLock l(&m_positionsLock);
    // A new movie starts with the whole range selected; positions of an earlier one do not carry
    // over.
    m_current = 0;
    m_stop = m_movie->GetDuration();
    IncrementPinVersion();
    return hr;
}

void C3GPPDemuxFilter::Disconnected() {
    for (CDemuxOutputPin* p : m_outputs) {
        // The worker reads through a track that belongs to the movie, so it must end before the
        // movie is deleted below.
        p->EndWorker();
        if (IPin* peer = p->GetConnected()) {
            peer->Disconnect();
            p->Disconnect();
        }
        // Kept until the filter is destroyed. A reference to a pin counts on its filter in the
        // base classes, so someone may still hold this pointer after the disconnection.
        m_retired.push_back(p);
    }
    m_outputs.clear();
    // The owner is one of the pins just retired; left in place, it would keep the next movie's
    // pins from seeking.
    m_owner = nullptr;
    delete m_movie;
    m_movie = nullptr;
    IncrementPinVersion();
}

// The order matters. BeginFlush frees a worker blocked in the peer, StopDelivery waits until each
// loop has left, and only then does EndFlush let data through again, so no old sample follows the
// flush. m_seeking is cleared before the restart, or the new loops would leave at once.
void C3GPPDemuxFilter::ReSeek(LONGLONG current, LONGLONG stop, double rate) {
    for (CDemuxOutputPin* p : m_outputs) p->DeliverBeginFlush();
    for (CDemuxOutputPin* p : m_outputs) p->StopDelivery();
    for (CDemuxOutputPin* p : m_outputs) p->DeliverEndFlush();
    for (CDemuxOutputPin* p : m_outputs) p->m_seeking = false;
    {
        // Stored while the workers are idle and before they restart, because StartOfLoop copies
        // the positions once at its beginning.
        CAutoLock l(&m_positionsLock);
        m_current = current;
        m_stop = stop;
        m_rate = rate;
    }
    // When stopped, the new positions are only kept; Active starts the workers later and they
    // begin from there.
    if (m_State != State_Stopped)
        for (CDemuxOutputPin* p : m_outputs)
            if (p->IsConnected()) p->StartWorker();
}

// ---- output pin ----------------------------------------------------------------------------
CDemuxOutputPin::CDemuxOutputPin(C3GPPDemuxFilter* filter, CMovieTrack* track, HRESULT* phr)
    : CBaseOutputPin(u"CDemuxOutputPin", filter, &filter->m_lock, phr, u"out"), m_filter(filter), m_track(track) {
    // A constructor cannot return a failure, so it leaves one in m_createResult; Connected reads
    // it and deletes the pin.
    if (FAILED(track->GetMediaType(&m_type))) {
        m_createResult = E_FAIL;
        return;
    }
    const GUID& sub = m_type.subtype;
    bool video = IsEqualGUID(m_type.majortype, MEDIATYPE_Video) &&
                 (IsEqualGUID(sub, MoovH263Subtype) || IsEqualGUID(sub, MoovMp4vSubtype) ||
                  IsEqualGUID(sub, MEDIASUBTYPE_H264) || IsEqualGUID(sub, MoovMjpgSubtype));
    bool audio = IsEqualGUID(m_type.majortype, MEDIATYPE_Audio) &&
                 (IsEqualGUID(sub, MoovAmrNbSubtype) || IsEqualGUID(sub, MoovAmrWbSubtype) ||
                  IsEqualGUID(sub, MoovAacSubtype) || IsEqualGUID(sub, MoovExtraAudioSubtype));
    if (!video && !audio) {
        m_createResult = VFW_E_TYPE_NOT_ACCEPTED;
        return;
    }
    if (IsAac() && IsEqualGUID(m_type.formattype, MoovAacFormatType)) {
        AacFormatInfo12 info{};
        if (m_type.FormatLength() == 12) std::memcpy(&info, m_type.Format(), 12);
        // 255 marks a field as not known from the file. Only when sbr or ps is unknown is the
        // first access unit read and probed.
        if (info.sbr != 255 && info.ps != 255) return;
        std::vector<uint8_t> first(2000);
        DWORD n = 0;
        track->ReadSample(0, first.data(), DWORD(first.size()), &n);
        uint32_t profile = 0;
        if (g_probe(info.samplingRate, info.channels, &profile, first.data(), n) != S_OK) {
            m_createResult = E_FAIL;
        } else if (profile == 2) {
            info.sbr = info.ps = 0;
        } else if (profile == 5) {
            info.sbr = 1;
            info.ps = 0;
        } else if (profile == 29) {
            info.sbr = info.ps = 1;
        }
        // Puts the settled values back into m_type. This must happen before a connection, since
        // GetMediaType offers that type and CheckMediaType accepts no other.
        m_type.SetFormat(reinterpret_cast<const BYTE*>(&info), 12);
    }
}

// The worker thread runs on this object, so it has to end before the members go.
CDemuxOutputPin::~CDemuxOutputPin() { EndWorker(); }

bool CDemuxOutputPin::IsAmr() const {
    return IsEqualGUID(m_type.subtype, MoovAmrNbSubtype) || IsEqualGUID(m_type.subtype, MoovAmrWbSubtype);
}
bool CDemuxOutputPin::IsAac() const { return IsEqualGUID(m_type.subtype, MoovAacSubtype); }

HRESULT CDemuxOutputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), out);
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, out);
}

HRESULT CDemuxOutputPin::CheckMediaType(const CMediaType* mt) {
    // Whole types are compared, format block included, so a peer can connect only with the type
    // that GetMediaType offers.
    return *mt == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDemuxOutputPin::GetMediaType(int position, CMediaType* mt) {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    *mt = m_type;
    return S_OK;
}

HRESULT CDemuxOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    // AAC and AMR buffers carry ten units each.
    LONG unit = LONG(m_track->LargestSample() + m_track->ConfigBytes());
    props->cBuffers = 4;
    // Video needs room for its largest sample with the configuration in front, which VideoLoop
    // puts into its first buffer. For AAC with a largest unit of 600 bytes and 2 configuration
    // bytes the size is 6002.
    props->cbBuffer = (IsAac() || IsAmr()) ? 10 * LONG(m_track->LargestSample()) + LONG(m_track->ConfigBytes()) : unit;
    props->cbAlign = 128;
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(props, &actual);
}

HRESULT CDemuxOutputPin::Active() {
    // The base class commits the allocator here; before that the worker could not get a buffer.
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    if (IsConnected()) return StartWorker();
    return hr;
}

HRESULT CDemuxOutputPin::Inactive() {
    // Comes before EndWorker because the base class decommits the allocator, which wakes a worker
    // waiting for a buffer. The other way round, EndWorker could wait on it without end.
    HRESULT hr = CBaseOutputPin::Inactive();
    EndWorker();
    return hr;
}

HRESULT CDemuxOutputPin::DeliverEndOfStream() {
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    m_eosInProgress = true;
    HRESULT hr = GetConnected()->EndOfStream();
    // Set whatever the peer answered. StartOfLoop and ThreadProc read it to avoid a second end of
    // stream; without a connection it stays unchanged.
    m_eosSent = true;
    m_eosInProgress = false;
    return hr;
}

HRESULT CDemuxOutputPin::DeliverBeginFlush() {
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    return GetConnected()->BeginFlush();
}

HRESULT CDemuxOutputPin::DeliverEndFlush() {
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    return GetConnected()->EndFlush();
}

// Creates the thread on first use and sends request 1. CallWorker waits for the reply, which
// ThreadProc gives before it enters the loop, so this returns while delivery goes on.
HRESULT CDemuxOutputPin::StartWorker() {
    CAutoLock l(&m_workerLock);
    if (!m_worker.ThreadExists() && !m_worker.Create()) {
        NKDbgPrintfW(u"ERROR[Demux] Failed to create work thread.\r\n");
        return E_FAIL;
    }
    m_worker.CallWorker(1);
    return S_OK;
}

// Request 0 makes a running loop leave through LeaveNow; ThreadProc answers only once it is back.
// On return no loop is running, but the thread is still there for the next StartWorker.
HRESULT CDemuxOutputPin::StopDelivery() {
    CAutoLock l(&m_workerLock);
    if (!m_worker.ThreadExists()) return S_FALSE;
    m_worker.CallWorker(0);
    return S_OK;
}

HRESULT CDemuxOutputPin::EndWorker() {
    CAutoLock l(&m_workerLock);
    if (!m_worker.ThreadExists()) return S_FALSE;
    m_worker.CallWorker(2);
    // The reply to request 2 comes before the thread has finished; Close waits for its real end.
    m_worker.Close();
    // The next worker must send the decoder configuration again. StopDelivery leaves the flag
    // alone, so a seek does not repeat it.
    m_configSent = false;
    return S_OK;
}

DWORD CDemuxOutputPin::CDemuxWorker::ThreadProc() {
    for (;;) {
        DWORD req = GetRequest();
        if (req == 0) {
            Reply(0);
        } else if (req == 1) {
            // Answered before the loop starts; otherwise StartWorker would block until the whole
            // stream was delivered.
            Reply(0);
            if (m_pin->IsAmr())
                m_pin->AmrLoop();
            else if (m_pin->IsAac())
                m_pin->AacLoop();
            else
                m_pin->VideoLoop();
        } else if (req == 2) {
            Reply(0);
            // A worker ended in mid-stream still tells the peer that no more data comes, unless a
            // loop has already done so.
            if (!m_pin->m_eosSent) m_pin->DeliverEndOfStream();
            return 0;
        } else {
            Reply(DWORD(E_UNEXPECTED));
        }
    }
}

// ---- seeking -------------------------------------------------------------------------------
STDMETHODIMP CDemuxOutputPin::GetCapabilities(DWORD* caps) {
    if (!caps) return E_POINTER;
    *caps = 0x3F;
    return S_OK;
}
STDMETHODIMP CDemuxOutputPin::CheckCapabilities(DWORD* caps) {
    if (!caps) return E_POINTER;
    // S_OK only if every bit asked for lies within 0x3F: 0x21 passes, 0x41 gives S_FALSE.
    return (*caps & ~0x3Fu) == 0 ? S_OK : S_FALSE;
}
STDMETHODIMP CDemuxOutputPin::IsFormatSupported(const GUID* f) {
    if (!f) return E_POINTER;
    return IsEqualGUID(*f, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}
STDMETHODIMP CDemuxOutputPin::QueryPreferredFormat(GUID* f) {
    if (!f) return E_POINTER;
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}
STDMETHODIMP CDemuxOutputPin::GetTimeFormat(GUID* f) { return QueryPreferredFormat(f); }
STDMETHODIMP CDemuxOutputPin::IsUsingTimeFormat(const GUID* f) {
    if (!f) return E_POINTER;
    return IsEqualGUID(*f, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}
// Also decides which pin controls seeking. The first to choose media time becomes the owner,
// another pin then gets E_NOTIMPL, and the owner gives the role up with TIME_FORMAT_NONE.
STDMETHODIMP CDemuxOutputPin::SetTimeFormat(const GUID* f) {
    if (!f) return E_POINTER;
    CAutoLock l(&m_filter->m_positionsLock);
    if (IsEqualGUID(*f, TIME_FORMAT_MEDIA_TIME)) {
        if (m_filter->m_owner && m_filter->m_owner != this) return E_NOTIMPL;
        m_filter->m_owner = this;
        return S_OK;
    }
    if (IsEqualGUID(*f, TIME_FORMAT_NONE)) {
        if (m_filter->m_owner == this) m_filter->m_owner = nullptr;
        return S_OK;
    }
    return E_NOTIMPL;
}
STDMETHODIMP CDemuxOutputPin::GetDuration(LONGLONG* d) {
    if (!d) return E_POINTER;
    *d = m_filter->Duration();
    return S_OK;
}
STDMETHODIMP CDemuxOutputPin::GetStopPosition(LONGLONG* s) {
    if (!s) return E_POINTER;
    CAutoLock l(&m_filter->m_positionsLock);
    *s = m_filter->m_stop;
    return S_OK;
}
STDMETHODIMP CDemuxOutputPin::GetCurrentPosition(LONGLONG*) { return E_NOTIMPL; }
STDMETHODIMP CDemuxOutputPin::ConvertTimeFormat(LONGLONG* target, const GUID* tf, LONGLONG source, const GUID* sf) {
    if (!target) return E_POINTER;
    // A null format means the current one, which here can only be media time, so the conversion is
    // a plain copy.
    auto ok = [](const GUID* g) { return !g || IsEqualGUID(*g, TIME_FORMAT_MEDIA_TIME); };
    if (!ok(tf) || !ok(sf)) return E_INVALIDARG;
    *target = source;
    return S_OK;
}

STDMETHODIMP CDemuxOutputPin::SetPositions(LONGLONG* current, DWORD cf, LONGLONG* stop, DWORD sf) {
    LONGLONG cur, stp;
    double rate;
    {
        // The lock covers only the copying. Held through ReSeek it could deadlock: StopDelivery
        // waits for a worker that may itself be waiting for this lock in StartOfLoop.
        CAutoLock l(&m_filter->m_positionsLock);
        if (!m_filter->m_owner) m_filter->m_owner = this;
        // The graph may pass one seek to each output pin. Only the owner acts on it, and the
        // others report success so that the seek does not count as failed.
        if (m_filter->m_owner != this) return S_OK;
        cur = m_filter->m_current;
        stp = m_filter->m_stop;
        rate = m_filter->m_rate;
    }
    if ((cf & 3) && !current) return E_POINTER;
    if ((sf & 3) && !stop) return E_POINTER;
    switch (cf & 3) {
    case 1: cur = *current; break;
    case 2: cur += *current; break;
    default: break;
    }
    // Runs after cur is settled, because mode 3 counts from the new start: a seek to 10 s with a
    // stop of 5 s in that mode ends at 15 s. Mode 2 adds to the old stop instead.
    switch (sf & 3) {
    case 1: stp = *stop; break;
    case 2: stp += *stop; break;
    case 3: stp = cur + *stop; break;
    default: break;
    }
    if (cf & 3) {
        // Raised on all pins before ReSeek, so that each loop can leave at its next check, even
        // before its stop request arrives.
        for (CDemuxOutputPin* p : m_filter->m_outputs) p->m_seeking = true;
        m_filter->ReSeek(cur, stp, rate);
        return S_OK;
    }
    // A new stop alone restarts nothing. A running loop keeps the range it worked out at its
    // start; the value counts from the next StartOfLoop.
    if (sf & 3) {
        CAutoLock l(&m_filter->m_positionsLock);
        m_filter->m_stop = stp;
        return S_OK;
    }
    return S_FALSE;
}

STDMETHODIMP CDemuxOutputPin::GetPositions(LONGLONG* current, LONGLONG* stop) {
    CAutoLock l(&m_filter->m_positionsLock);
    // The position last set by a connection or a seek; the delivery loops do not move it forward.
    if (current) *current = m_filter->m_current;
    if (stop) *stop = m_filter->m_stop;
    return S_OK;
}
STDMETHODIMP CDemuxOutputPin::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    if (earliest) *earliest = 0;
    if (latest) *latest = m_filter->Duration();
    return S_OK;
}
STDMETHODIMP CDemuxOutputPin::SetRate(double rate) {
    CAutoLock l(&m_filter->m_positionsLock);
    // Follows the same ownership rule as SetPositions: the first pin to call takes the role, and a
    // call on another pin succeeds without effect.
    if (!m_filter->m_owner) m_filter->m_owner = this;
    if (m_filter->m_owner != this) return S_OK;
    m_filter->m_rate = rate;
    return S_OK;
}
STDMETHODIMP CDemuxOutputPin::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    CAutoLock l(&m_filter->m_positionsLock);
    *rate = m_filter->m_rate;
    return S_OK;
}
STDMETHODIMP CDemuxOutputPin::GetPreroll(LONGLONG* p) {
    if (!p) return E_POINTER;
    *p = 0;
    return S_OK;
}
