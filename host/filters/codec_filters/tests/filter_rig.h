// The test rig of the codec filters: a board with the host platform, the
// "PRQ1:" stand-in over plain memory, a graph that records its events, a
// source filter that pushes prepared samples on a streaming thread of its
// own and a sink filter that records what reaches it.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec_filters/omx_filter.h"
#include "omx_test_component.h"
#include "prq/prq.h"
#include "wince/kernel.h"

namespace rig {

// Gives the tests both ends of a filter chain on a simulated board. A test creates a Board, builds
// the filter under test with make_filter, sets the source pin's media type, connects the pins and
// calls push. The source thread then fills buffers from the queue and records one result for each
// sample, while the sink's Receive turns what arrives into Seen entries. The vectors on both sides
// are plain shared state without a lock of their own, so a test reads them after join or once the
// board has gone quiet.
DSHOW_GUID(CLSID_RigFilter, 0x5A1D0C33, 0x1B2C, 0x4D3E, 0x8F, 0x40, 0x51, 0x62, 0x73, 0x84, 0x95, 0xA6)

struct Board {
    // The order of the members matters: the kernel is built on the scheduler and the scope refers
    // to it, so the scheduler comes first and is destroyed last.
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
    prq::Device* prq;
    explicit Board(bool table = true, const std::string& registry = "") {
        // The registry text goes in before the device registers, so its values are already there
        // during registration.
        if (!registry.empty()) k.load_registry_text(registry);
        prq = prq::register_memory_device(k, table);
    }
    // A destructor body runs before the members are destroyed, so the kernel is still alive when
    // the device leaves it.
    ~Board() { prq::unregister_device(k, prq); }
    // Runs the board until pred holds (or nothing can happen any more).
    bool until(const std::function<bool()>& pred) { return s.run_until(pred); }
    void settle() {
        // The predicate never holds, so only the deadline, or a lack of further work, ends the
        // run. With the clock at 5,000,000 ns the deadline is 6,000,000 ns.
        s.run_until([] { return false; }, s.now_ns() + 1000000);   // 1 ms of board time
    }
};

// A graph that only records the events of its filters.
struct Graph : IFilterGraph, IMediaEventSink {
    std::vector<std::pair<LONG, LONG_PTR>> events;
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        // Each interface needs its own cast because the two bases sit at different addresses in
        // the object. IUnknown is answered through IFilterGraph below, so the same identity
        // pointer comes back every time.
        if (IsEqualIID(iid, IID_IMediaEventSink)) {
            *out = static_cast<IMediaEventSink*>(this);
            return S_OK;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFilterGraph)) {
            *out = static_cast<IFilterGraph*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants: the graph belongs to the test that declares it, and no Release
    // ever deletes it. It therefore has to outlive the filters that point to it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    // The graph's "Video Renderer", when a test gives it one.
    IBaseFilter* renderer = nullptr;
    STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** out) override {
        // Without a renderer the name is not looked at. With one, the match is exact and
        // case-sensitive, and `name` must not be null.
        if (!renderer || std::u16string(name) != u"Video Renderer") return VFW_E_NOT_FOUND;
        // The reference taken here belongs to the caller, who has to release it.
        renderer->AddRef();
        *out = renderer;
        return S_OK;
    }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
    STDMETHODIMP Notify(LONG code, LONG_PTR p1, LONG_PTR) override {
        // Only the code and the first parameter are kept; for EC_ERRORABORT the latter is the
        // failing HRESULT.
        events.emplace_back(code, p1);
        return S_OK;
    }
    int aborts() const {
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (auto& e : events) n += e.first == EC_ERRORABORT;
        return n;
    }
};

// ---- the source ------------------------------------------------------------------------
struct SourceSample {
    std::vector<BYTE> data;
    REFERENCE_TIME start = 0, stop = 0;
    bool times = true;
    bool sync = true;
    // For the encoders: the camera's three words {tiled address, offset, frame count}.
    bool camera = false;
    // A camera sample's `data`, when given, go into its 1-D tiled block
    // (the accelerator audio encoders' PCM) before the sample is delivered.
    uint32_t words[3] = {};
};

class Source;
class SourcePin : public CBaseOutputPin {
public:
    SourcePin(Source* f, CCritSec* lock, HRESULT* phr);
    // Equality covers the format block as well as the GUIDs, so m_type must be complete before the
    // pins connect, and a type that differs in one format byte is refused.
    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
    HRESULT GetMediaType(int pos, CMediaType* mt) override {
        if (pos != 0) return VFW_S_NO_MORE_ITEMS;
        *mt = m_type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        // Zero in the downstream pin's request means no wish, so {0, 0} gives 4 buffers of 8192
        // bytes.
        ALLOCATOR_PROPERTIES req{p->cBuffers ? p->cBuffers : 4, p->cbBuffer ? p->cbBuffer : 8192, 1, 0}, got{};
        // m_bufferSize overrides both the wish and the defaults: with 4096 set, a request for 6
        // buffers of 65536 still becomes 2 of 4096. The small count makes buffers come round again
        // quickly.
        if (m_bufferSize) req.cbBuffer = m_bufferSize, req.cBuffers = 2;
        return a->SetProperties(&req, &got);
    }
    CMediaType m_type;
    LONG m_bufferSize = 0;   // the samples' size when non-zero
    bool m_useOwnAllocator = false;   // a foreign allocator (the camera's samples)
    LONG m_ownCount = 8;              // its buffer count
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** pp) override {
        // The base class negotiates with the input pin and calls DecideBufferSize. The path below
        // does neither, so the downstream wishes are not asked for and m_ownCount sets the count
        // instead of the 2 above.
        if (!m_useOwnAllocator) return CBaseOutputPin::DecideAllocator(pin, pp);
        HRESULT hr = S_OK;
        CUnknown* u = CMemAllocator::CreateInstance(nullptr, &hr);
        // A new CUnknown starts with a count of zero, so this query takes the first reference,
        // which passes to the caller through `pp`.
        u->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(pp));
        ALLOCATOR_PROPERTIES req{m_ownCount, m_bufferSize ? m_bufferSize : 8192, 1, 0}, got{};
        (*pp)->SetProperties(&req, &got);
        // FALSE tells the input pin that the samples are not read-only, so it may change them in
        // place.
        pin->NotifyAllocator(*pp, FALSE);
        return S_OK;
    }
};

class Source : public CBaseFilter {
public:
    Source() : CBaseFilter(u"rig source", nullptr, &m_lock, CLSID_RigFilter) {
        HRESULT hr = S_OK;
        // The pin shares the filter's lock and is owned by this filter alone; the destructor
        // deletes it, not a reference count.
        m_pin = new SourcePin(this, &m_lock, &hr);
    }
    ~Source() override { delete m_pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }

    // Delivers `samples` on a streaming thread of its own; returns at once.
    void push(std::vector<SourceSample> samples) {
        // The thread walks m_queue in place, so call join before pushing again. Settings such as
        // m_endOfStream, m_tiled and m_cameraAddrs have to be set before this call too.
        m_queue = std::move(samples);
        m_results.clear();
        // Cleared before the thread exists, so the flag cannot wipe out the thread's own true.
        m_done = false;
        m_thread = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                static_cast<Source*>(p)->stream();
                return 0;
            },
            this, 0, nullptr);
    }
    void stream() {
        for (SourceSample& s : m_queue) {
            IMediaSample* ms = nullptr;
            // With no flags given, an allocator of the base classes blocks here while its buffers
            // are all in use. A sink that holds samples can stall the stream this way until
            // release_held.
            HRESULT hr = m_pin->GetDeliveryBuffer(&ms, nullptr, nullptr, 0);
            if (FAILED(hr)) {
                // A failure is recorded and the loop goes on, as it does after a failed Deliver.
                // Each queued sample thus leaves exactly one result, and m_results[i] belongs to
                // sample i.
                m_results.push_back(hr);
                continue;
            }
            BYTE* p = nullptr;
            ms->GetPointer(&p);
            if (s.camera) {
                // Each of the camera's buffers is one tiled buffer, for good.
                size_t k = 0;
                while (k < m_cameraSamples.size() && m_cameraSamples[k] != ms) ++k;
                // A buffer is known by its pointer, and its place in this list picks its address.
                // With addresses {A, B}, samples arriving as X, Y, X get A, B, A. The list holds
                // no references and is kept across pushes.
                if (k == m_cameraSamples.size()) m_cameraSamples.push_back(ms);
                // An address set by the test wins. A buffer beyond the end of m_cameraAddrs keeps
                // 0.
                if (s.words[0] == 0 && k < m_cameraAddrs.size()) s.words[0] = m_cameraAddrs[k];
                BYTE info[PRQ_MAP1D_INFO_SIZE] = {};
                // The mapping uses words[0], so it has to come after the address has been filled
                // in above.
                if (!s.data.empty() && m_tiled && TiledMemoryMap1D(m_tiled, s.words[0], info)) {
                    uint32_t cpu;
                    memcpy(&cpu, info + PRQ_MAP1D_CPU, 4);
                    // The mapped block starts at a 32-bit address, and words[1] is the byte offset
                    // into it. The data must fit in what remains of the block after that offset.
                    memcpy(reinterpret_cast<BYTE*>(uintptr_t(cpu)) + s.words[1], s.data.data(), s.data.size());
                }
                // The sample itself carries just the three 32-bit words, 3 * 4 = 12 bytes, even
                // when `data` went into the tiled block.
                memcpy(p, s.words, 12);
                ms->SetActualDataLength(12);
            } else {
                // `data` must fit the negotiated buffer, which is 8192 bytes when neither side
                // sets a size. An empty vector is delivered as a sample of length 0.
                if (!s.data.empty()) memcpy(p, s.data.data(), s.data.size());
                ms->SetActualDataLength(LONG(s.data.size()));
            }
            if (s.times) ms->SetTime(&s.start, &s.stop);
            ms->SetSyncPoint(s.sync);
            m_results.push_back(m_pin->Deliver(ms));
            // Deliver leaves this reference with the source. Releasing it returns the buffer to
            // its allocator unless something downstream took a reference of its own.
            ms->Release();
        }
        if (m_endOfStream) m_pin->DeliverEndOfStream();
        // Set last, after the end of stream has been delivered, so true means that nothing more
        // will come from this push.
        m_done = true;
    }
    bool join() {
        // Without a thread there is nothing to wait for, so a second join returns true at once.
        if (!m_thread) return true;
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
        return m_done;
    }
    void release_held() {
        // Each entry stands for one reference; clearing the list keeps a second call from
        // releasing it again.
        for (IMediaSample* s : m_held) s->Release();
        m_held.clear();
    }
    CCritSec m_lock;
    SourcePin* m_pin;
    std::vector<SourceSample> m_queue;
    std::vector<HRESULT> m_results;
    std::vector<IMediaSample*> m_held;
    std::vector<uint32_t> m_cameraAddrs;           // the camera's tiled buffers
    std::vector<IMediaSample*> m_cameraSamples;    // and the samples that carry them
    TiledMemoryClient* m_tiled = nullptr;          // maps the 1-D ones to write their data
    HANDLE m_thread = nullptr;
    volatile bool m_done = false;
    bool m_endOfStream = false;   // end of stream after the last sample
};

// Defined after Source because converting Source* to CBaseFilter* needs the complete class.
inline SourcePin::SourcePin(Source* f, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(u"rig out", f, lock, phr, u"out") {}

// ---- the sink ----------------------------------------------------------------------------
struct Seen {
    LONG length;
    REFERENCE_TIME start, stop;
    bool sync;
    bool typed;   // carried a media type
    uintptr_t pointer;
    LONG width;   // of the type it carried
    std::vector<BYTE> format;   // the format block of the type it carried
};

class Sink;
class SinkPin : public CBaseInputPin {
public:
    SinkPin(Sink* f, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP Receive(IMediaSample* s) override;
    STDMETHODIMP EndOfStream() override;
    Sink* m_sink;
    int m_eos = 0;
    // Three samples followed by the end of stream give 3; a late fourth raises m_seen to 4 but
    // leaves this at 3, which shows the wrong order.
    size_t m_seenAtEos = 0;   // samples received before the last end of stream
};

class Sink : public CBaseFilter {
public:
    Sink() : CBaseFilter(u"rig sink", nullptr, &m_lock, CLSID_RigFilter) {
        HRESULT hr = S_OK;
        m_pin = new SinkPin(this, &m_lock, &hr);
    }
    ~Sink() override { delete m_pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    void release_held() {
        for (IMediaSample* s : m_held) s->Release();
        m_held.clear();
    }
    CCritSec m_lock;
    SinkPin* m_pin;
    std::vector<Seen> m_seen;
    std::vector<IMediaSample*> m_held;
    bool m_hold = false;
    bool m_collect = false;                  // keep the bytes of every sample
    std::vector<BYTE> m_data;                // all of them, in order
    std::vector<std::vector<BYTE>> m_samples;
};

inline SinkPin::SinkPin(Sink* f, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(u"rig in", f, lock, phr, u"in"), m_sink(f) {}

inline STDMETHODIMP SinkPin::EndOfStream() {
    // Counted rather than flagged, so a test can notice an end of stream that arrives twice.
    m_eos++;
    m_seenAtEos = m_sink->m_seen.size();
    return S_OK;
}

inline STDMETHODIMP SinkPin::Receive(IMediaSample* s) {
    // The base class checks the streaming state first. During a flush it answers S_FALSE, and such
    // a sample is passed back without being recorded.
    HRESULT hr = CBaseInputPin::Receive(s);
    if (hr != S_OK) return hr;
    Seen v{};
    v.length = s->GetActualDataLength();
    // The result is not kept: a sample without times leaves both at the zeros of `v{}`, which
    // looks the same as a start and stop of 0.
    s->GetTime(&v.start, &v.stop);
    v.sync = s->IsSyncPoint() == S_OK;
    AM_MEDIA_TYPE* mt = nullptr;
    // A sample carries a type only when the format changes; otherwise the call gives S_FALSE and a
    // null pointer. The type returned is a copy that the caller must free, hence DeleteMediaType
    // after the format bytes are saved.
    if (s->GetMediaType(&mt) == S_OK && mt) {
        v.typed = true;
        // A format block too short for the header leaves the width at 0.
        if (mt->cbFormat >= sizeof(VIDEOINFOHEADER))
            v.width = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biWidth;
        if (mt->pbFormat) v.format.assign(mt->pbFormat, mt->pbFormat + mt->cbFormat);
        DeleteMediaType(mt);
    }
    BYTE* p = nullptr;
    s->GetPointer(&p);
    // Kept as a number to compare buffers by identity. The memory may be reused once the sample is
    // released, so it is not for reading later; m_collect copies the bytes for that.
    v.pointer = reinterpret_cast<uintptr_t>(p);
    if (m_sink->m_collect && p && v.length > 0) {
        m_sink->m_data.insert(m_sink->m_data.end(), p, p + v.length);
        m_sink->m_samples.emplace_back(p, p + v.length);
    }
    m_sink->m_seen.push_back(v);
    if (m_sink->m_hold) {
        // The extra reference keeps the buffer from going back to its allocator until release_held
        // drops it.
        s->AddRef();
        m_sink->m_held.push_back(s);
    }
    return S_OK;
}

// A renderer whose surface has a given pitch (through IDirectDrawVideo).
class PitchRenderer : public Sink, public IDirectDrawVideo {
public:
    explicit PitchRenderer(LONG pitch) : m_pitch(pitch) {}
    // Both bases bring in IUnknown, so the class needs this one set of methods, which forwards to
    // the owner, to settle the ambiguity.
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IDirectDrawVideo)) return GetInterface(static_cast<IDirectDrawVideo*>(this), out);
        return Sink::NonDelegatingQueryInterface(iid, out);
    }
    STDMETHODIMP GetSurfaceDesc(DDSURFACEDESC* d) override {
        *d = DDSURFACEDESC{};
        // Only the size and the pitch are filled in; the other fields, dwFlags among them, stay
        // zero.
        d->dwSize = sizeof *d;
        d->lPitch = m_pitch;
        return S_OK;
    }
    STDMETHODIMP GetSwitches(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSwitches(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetCaps(void*) override { return E_NOTIMPL; }
    STDMETHODIMP GetEmulatedCaps(void*) override { return E_NOTIMPL; }
    STDMETHODIMP GetFourCCCodes(DWORD*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDirectDraw(void*) override { return E_NOTIMPL; }
    STDMETHODIMP GetDirectDraw(void**) override { return E_NOTIMPL; }
    STDMETHODIMP GetSurfaceType(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefault() override { return E_NOTIMPL; }
    STDMETHODIMP UseScanLine(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP CanUseScanLine(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP UseOverlayStretch(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP CanUseOverlayStretch(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP UseWhenFullScreen(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP WillUseFullScreen(LONG*) override { return E_NOTIMPL; }
    LONG m_pitch;
};

// ---- media types ---------------------------------------------------------------------------
inline CMediaType video_type(const GUID& major, const GUID& subtype, const GUID& format, LONG w, LONG h,
                             REFERENCE_TIME avg, const std::vector<BYTE>& extra = {}) {
    CMediaType mt;
    mt.SetType(&major);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&format);
    const bool vi2 = IsEqualGUID(format, FORMAT_VideoInfo2);
    // The sizes and offsets of the two Windows headers: the BITMAPINFOHEADER of 40 bytes starts at
    // 48 or 72, which gives 88 or 112 in total. Any format other than VideoInfo2 gets the shorter
    // layout.
    const ULONG base = vi2 ? 112 : 88, bmi = vi2 ? 72 : 48;
    BYTE* b = mt.AllocFormatBuffer(base + ULONG(extra.size()));
    // Only the header needs clearing, since `extra` overwrites the rest. Fields not set below,
    // such as biCompression and biBitCount, stay zero.
    memset(b, 0, base);
    // The average frame time sits at offset 40 in both headers, after two 16-byte rectangles and
    // two 4-byte rates. It counts units of 100 ns, so 333333 is about 30 frames a second.
    memcpy(b + 40, &avg, 8);
    auto* bh = reinterpret_cast<BITMAPINFOHEADER*>(b + bmi);
    bh->biSize = 40;
    bh->biWidth = w;
    bh->biHeight = h;
    // The extra bytes follow the header directly: 10 of them after a VideoInfo header occupy 88 to
    // 97. biSize stays 40 and does not count them; the length of the block does.
    if (!extra.empty()) memcpy(b + base, extra.data(), extra.size());
    return mt;
}

inline CMediaType h264_type(LONG w = 64, LONG h = 32, REFERENCE_TIME avg = 333333) {
    return video_type(MEDIATYPE_Video, MEDIASUBTYPE_H264, FORMAT_VideoInfo, w, h, avg);
}
inline CMediaType nv12_type(LONG w = 64, LONG h = 32, REFERENCE_TIME avg = 333333) {
    return video_type(MEDIATYPE_Video, MEDIASUBTYPE_NV12, FORMAT_VideoInfo, w, h, avg);
}

// The number of rows is passed separately in make_filter, so a row added here needs the 2 there
// changed as well.
const OMXPortRow kPorts[] = {{0, u"Input"}, {1, u"Output"}};

// A filter of the given family over the test component.
inline COMXFilter* make_filter(const omxtest::Config& cfg, OmxFamily family = OmxFamily::VideoDecoder) {
    // The component is configured before the filter is constructed, so the constructor already
    // meets the settings of `cfg`.
    omxtest::configure(cfg);
    HRESULT hr = S_OK;
    // The encoder family is tested first, so cfg.image matters only for the other families.
    const char* name = family == OmxFamily::VideoEncoder ? "OMX.TEST.VIDENC"
                       : cfg.image                       ? "OMX.TEST.IMGDEC"
                                                         : "OMX.TEST.VIDDEC";
    auto* f = new COMXFilter(name, u"OMX test filter", nullptr, &hr, CLSID_RigFilter, family, kPorts, 2);
    // The object starts with a count of zero; this gives the caller one reference, and releasing
    // it destroys the filter once no one else holds it.
    f->NonDelegatingAddRef();
    return f;
}

}  // namespace rig
