// mp4_play: the playback road test's host image. The host link stack
// (link_main.cpp) with the OpenMAX core, beside the SysM3 stand-in and
// mediacore. Every filter of the graph is made by CLSID through COM: the
// filter graph, the caching file reader, the 3GPP demultiplexer, the H.264
// decoder filter (whose OpenMAX calls go through the host core to the
// firmware's decoder), and on request the colour converter and the AAC
// decoder filter (on the DSP's stand-in). The image adds the renderers: one
// for pictures (NV12 pairs copied out, or display surfaces that the colour
// converter fills through the display's escapes, as a video renderer hands
// them out) and one for audio (AAC buffers or PCM).
#include "mp4_play.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "OMX_Component.h"
#include "codec_filters/catalogue.h"
#include "codec_filters/omx_filter.h"
#include "codec_filters/sample_picture.h"
#include "filters/nv12.h"
#include "gwes/rgb565_surface.h"
#include "link_tiledmem.h"
#include "moov_reader/demux.h"
#include "pixel_format_filter/color_converter.h"
#include "readahead_reader/caching_reader.h"
#include "wince/ddraw.h"

// The image registers no filters of its own.
CFactoryTemplate g_Templates[1] = {};
int g_cTemplates = 0;

namespace {

DSHOW_GUID(CLSID_PlayRenderer, 0x2F6A3B10, 0x5C4D, 0x4E8F, 0x9A, 0x21, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88)

constexpr LONG kWaitMs = 60000;   // board time for one pass to the end, unless the options give it

// ---- display surfaces ----------------------------------------------------------------------
// A sample of the picture renderer's allocator in RGB565: a display surface
// behind it, reached as a video renderer's samples are, through
// IVMRSurface. The sample comes locked, as a renderer hands it out; whoever
// draws into the surface unlocks it first and locks it again after. A
// picture size other than its surface's, set on the sample as its new
// media type or by the allocator, re-makes the surface at that size.
class SurfaceSample : public CMediaSample, public IVMRSurface {
public:
    SurfaceSample(CBaseAllocator* a, BYTE* buffer, LONG length, IDirectDraw* dd, uint32_t w, uint32_t h, HRESULT* phr)
        : CMediaSample(u"surface sample", a, phr, buffer, length), m_dd(dd) {
        fit(w, h);
    }
    ~SurfaceSample() override {
        if (m_surface) m_surface->Release();
    }
    void fit(uint32_t w, uint32_t h) {
        if (m_surface && w == m_w && h == m_h) return;
        if (m_surface) m_surface->Release();
        m_surface = gwes::CreateRgb565Surface(m_dd, w, h);
        m_w = w, m_h = h;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* mt) override {
        HRESULT hr = CMediaSample::SetMediaType(mt);
        if (hr == S_OK && mt && IsEqualGUID(mt->subtype, MEDIASUBTYPE_RGB565) &&
            IsEqualGUID(mt->formattype, FORMAT_VideoInfo) && mt->cbFormat >= sizeof(VIDEOINFOHEADER) && mt->pbFormat) {
            const auto* vi = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
            fit(uint32_t(vi->bmiHeader.biWidth), uint32_t(std::abs(vi->bmiHeader.biHeight)));
        }
        return hr;
    }
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out && IsEqualIID(iid, IID_IVMRSurface)) {
            *out = static_cast<IVMRSurface*>(this);
            CMediaSample::AddRef();
            return S_OK;
        }
        return CMediaSample::QueryInterface(iid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return CMediaSample::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CMediaSample::Release(); }
    STDMETHODIMP IsSurfaceLocked() override { return m_locks > 0 ? S_OK : S_FALSE; }
    STDMETHODIMP LockSurface(BYTE** p) override {
        if (p) *p = nullptr;
        ++m_locks;
        return S_OK;
    }
    STDMETHODIMP UnlockSurface() override {
        if (m_locks == 0) return E_UNEXPECTED;
        --m_locks;
        return S_OK;
    }
    STDMETHODIMP GetSurface(LPDIRECTDRAWSURFACE7* s) override {
        if (!s) return E_POINTER;
        if (!m_surface) return E_FAIL;
        m_surface->AddRef();
        *s = m_surface;
        return S_OK;
    }

private:
    IDirectDraw* m_dd;
    IDirectDrawSurface* m_surface = nullptr;
    uint32_t m_w = 0, m_h = 0;
    int m_locks = 1;
};

// Hands out one display surface of the connection's size per buffer; after
// a change of size every buffer it hands out has a surface of the new size.
class SurfaceAllocator : public CMemAllocator {
public:
    SurfaceAllocator(IDirectDraw* dd, HRESULT* phr) : CMemAllocator(u"surface allocator", nullptr, phr), m_dd(dd) {}
    ~SurfaceAllocator() override { ReallyFree(); }
    void SetSize(uint32_t w, uint32_t h) {
        CAutoLock l(&m_cs);
        m_w = w, m_h = h;
    }
    STDMETHODIMP GetBuffer(IMediaSample** out, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override {
        HRESULT hr = CMemAllocator::GetBuffer(out, start, end, flags);
        if (SUCCEEDED(hr) && *out) {
            CAutoLock l(&m_cs);
            static_cast<SurfaceSample*>(*out)->fit(m_w, m_h);
        }
        return hr;
    }
    LONG Allocated() {
        CAutoLock l(&m_cs);
        return m_lAllocated;
    }

protected:
    CMediaSample* NewSample(BYTE* buffer, LONG length) override {
        HRESULT hr = S_OK;
        return new SurfaceSample(this, buffer, length, m_dd, m_w, m_h, &hr);
    }

private:
    IDirectDraw* m_dd;
    uint32_t m_w = 0, m_h = 0;
};

// ---- the renderers -------------------------------------------------------------------------
// A renderer filter with one input pin; its end of stream is its
// completion, which the graph counts. As a renderer does, it completes
// only while running: an end of stream that comes while the graph is
// paused (as it is during a seek) completes it at the next Run.
enum class Kind { Nv12, Rgb565, Audio };
class Renderer;
class RendererPin : public CBaseInputPin {
public:
    RendererPin(Renderer* f, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    STDMETHODIMP GetAllocator(IMemAllocator** a) override;
    STDMETHODIMP Receive(IMediaSample* s) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME a, REFERENCE_TIME b, double r) override;
    Renderer* m_r;
};

class Renderer : public CBaseFilter {
public:
    explicit Renderer(Kind kind) : CBaseFilter(u"play renderer", nullptr, &m_lock, CLSID_PlayRenderer), m_kind(kind) {
        HRESULT hr = S_OK;
        m_pin = new RendererPin(this, &m_lock, &hr);
        if (m_kind == Kind::Nv12) m_tm = TiledMemoryOpen();
        if (m_kind == Kind::Rgb565 && DirectDrawCreate(nullptr, &m_dd, nullptr) == DD_OK) {
            m_dd->SetCooperativeLevel(nullptr, 0);
            m_surfaces = new SurfaceAllocator(m_dd, &hr);
            m_surfaces->NonDelegatingAddRef();
        }
    }
    ~Renderer() override {
        delete m_pin;
        if (m_surfaces) m_surfaces->NonDelegatingRelease();
        if (m_dd) m_dd->Release();
        if (m_tm) TiledMemoryClose(m_tm);
        CloseHandle(m_got);
    }
    STDMETHODIMP Run(REFERENCE_TIME start) override {
        HRESULT hr = CBaseFilter::Run(start);
        CAutoLock r(&m_receive);
        if (SUCCEEDED(hr) && m_eos) complete();
        return hr;
    }
    STDMETHODIMP Stop() override {
        HRESULT hr = CBaseFilter::Stop();
        CAutoLock r(&m_receive);
        m_eos = m_completed = false;
        release_kept();
        return hr;
    }
    // In m_receive: an audio block kept (the oldest goes once more than
    // m_keep are kept), and all of them given back.
    void keep(IMediaSample* s) {
        if (!m_keep) return;
        s->AddRef();
        m_kept.push_back(s);
        if (m_kept.size() > m_keep) {
            m_kept.front()->Release();
            m_kept.erase(m_kept.begin());
        }
    }
    void release_kept() {
        for (IMediaSample* k : m_kept) k->Release();
        m_kept.clear();
    }
    // In m_receive: the end of stream is in; once running, the renderer completes.
    void end_of_stream() {
        m_eos = true;
        if (m_State == State_Running) complete();
    }
    void complete() {
        if (m_completed) return;
        m_completed = true;
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    void picture(IMediaSample* s);
    // A new pass: its pictures are counted from here, and the event says
    // when `pictures` of them are in (0: never).
    void new_pass(uint32_t pictures = 0) {
        CAutoLock l(&m_state);
        m_from = m_count;
        m_signalAt = pictures;
        ResetEvent(m_got);
    }
    // The audio bytes rendered so far (read from the other renderer's thread).
    uint32_t bytes() {
        CAutoLock l(&m_state);
        return m_bytes;
    }
    // Reports each whole second of media that the picture starting at
    // `start` (stream time) reaches, and keeps the end of the last picture.
    void progress(REFERENCE_TIME start, REFERENCE_TIME stop) {
        if (!m_progress) return;
        const REFERENCE_TIME at = m_segment + start;
        m_mediaEnd = std::max(m_mediaEnd, m_segment + stop);
        for (; at >= REFERENCE_TIME(m_nextSecond) * 10000000; ++m_nextSecond)
            m_progress(m_progressCtx, m_nextSecond, m_count - m_from, m_audioPeer ? m_audioPeer->bytes() : 0);
    }
    // True when the allocator that serves this pin has a buffer out.
    bool allocator_busy() {
        if (m_surfaces && m_pin->PeekAllocator() == static_cast<IMemAllocator*>(m_surfaces))
            return m_surfaces->FreeCount() != m_surfaces->Allocated();
        return pin_allocator_busy(m_pin->PeekAllocator());
    }
    static bool pin_allocator_busy(IMemAllocator* a) {
        IOMXAllocator* omx = nullptr;
        LONG busy = 0;
        if (a && SUCCEEDED(a->QueryInterface(IID_IOMXAllocator, reinterpret_cast<void**>(&omx))) && omx) {
            omx->GetBusyCount(&busy);
            omx->Release();
        }
        return busy != 0;
    }

    // m_receive: a sample being rendered, which a flush waits for.
    CCritSec m_lock, m_state, m_receive;
    RendererPin* m_pin;
    Kind m_kind;
    uint32_t m_from = 0, m_signalAt = 0;
    bool m_eos = false, m_completed = false;   // since the last flush or stop
    uint32_t m_flushes = 0, m_flushedAt = 0;   // flushes, and the pictures rendered before the last one
    HANDLE m_got = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    TiledMemoryClient* m_tm = nullptr;
    IDirectDraw* m_dd = nullptr;
    SurfaceAllocator* m_surfaces = nullptr;
    std::vector<BYTE> m_pictures, m_pcm;
    uint32_t m_count = 0, m_bytes = 0, m_types = 0, m_firstTyped = 0, m_bad = 0, m_w = 0, m_h = 0;
    REFERENCE_TIME m_segment = 0;
    // Progress reports of the first pass (none once m_progress is null).
    Mp4Play_ProgressFn m_progress = nullptr;
    void* m_progressCtx = nullptr;
    Renderer* m_audioPeer = nullptr;
    uint32_t m_nextSecond = 1;
    uint32_t m_keep = 0;
    std::vector<IMediaSample*> m_kept;
    REFERENCE_TIME m_mediaEnd = 0;
};

RendererPin::RendererPin(Renderer* f, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(u"play renderer in", f, lock, phr, u"In"), m_r(f) {}

HRESULT RendererPin::CheckMediaType(const CMediaType* mt) {
    if (m_r->m_kind != Kind::Rgb565) return S_OK;
    return IsEqualGUID(mt->majortype, MEDIATYPE_Video) && IsEqualGUID(mt->subtype, MEDIASUBTYPE_RGB565) &&
                   IsEqualGUID(mt->formattype, FORMAT_VideoInfo) && mt->cbFormat >= sizeof(VIDEOINFOHEADER)
               ? S_OK
               : S_FALSE;
}

HRESULT RendererPin::SetMediaType(const CMediaType* mt) {
    if (m_r->m_kind == Kind::Rgb565 && m_r->m_surfaces && mt->pbFormat) {
        const auto* vi = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
        m_r->m_w = uint32_t(vi->bmiHeader.biWidth);
        m_r->m_h = uint32_t(std::abs(vi->bmiHeader.biHeight));
        m_r->m_surfaces->SetSize(m_r->m_w, m_r->m_h);
    }
    return CBaseInputPin::SetMediaType(mt);
}

// The RGB565 renderer hands out its display surfaces; the others take the
// upstream pin's allocator.
STDMETHODIMP RendererPin::GetAllocator(IMemAllocator** a) {
    if (m_r->m_kind != Kind::Rgb565 || !m_r->m_surfaces) return CBaseInputPin::GetAllocator(a);
    if (!a) return E_POINTER;
    return m_r->m_surfaces->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(a));
}

STDMETHODIMP RendererPin::Receive(IMediaSample* s) {
    HRESULT hr = CBaseInputPin::Receive(s);
    if (hr != S_OK) return hr;
    // A flush that began meanwhile drops the sample.
    CAutoLock r(&m_r->m_receive);
    if (IsFlushing()) return S_FALSE;
    AM_MEDIA_TYPE* changed = nullptr;
    if (s->GetMediaType(&changed) == S_OK && changed) {
        // The pictures from here on have the new type's size (its check was
        // made by the base pin).
        SetMediaType(static_cast<CMediaType*>(changed));
        DeleteMediaType(changed);
        if (m_r->m_types++ == 0) m_r->m_firstTyped = m_r->m_count;
    }
    if (m_r->m_kind == Kind::Audio) {
        const LONG n = s->GetActualDataLength();
        BYTE* p = nullptr;
        if (n > 0 && SUCCEEDED(s->GetPointer(&p)) && p) m_r->m_pcm.insert(m_r->m_pcm.end(), p, p + n);
        m_r->keep(s);
        CAutoLock l(&m_r->m_state);
        ++m_r->m_count;
        m_r->m_bytes += uint32_t(n);
    } else {
        REFERENCE_TIME start = 0, stop = 0;
        HRESULT th = s->GetTime(&start, &stop);
        if (SUCCEEDED(th)) m_r->progress(start, stop);
        m_r->picture(s);
        CAutoLock l(&m_r->m_state);
        if (m_r->m_signalAt && m_r->m_count - m_r->m_from >= m_r->m_signalAt) SetEvent(m_r->m_got);
    }
    return S_OK;
}

// The end of stream completes the renderer (not one that a flush ends).
STDMETHODIMP RendererPin::EndOfStream() {
    CAutoLock r(&m_r->m_receive);
    if (IsFlushing() || !IsConnected() || IsStopped()) return S_OK;
    m_r->end_of_stream();
    return S_OK;
}

STDMETHODIMP RendererPin::BeginFlush() {
    HRESULT hr = CBaseInputPin::BeginFlush();
    CAutoLock r(&m_r->m_receive);
    m_r->m_eos = m_r->m_completed = false;
    m_r->release_kept();
    ++m_r->m_flushes;
    m_r->m_flushedAt = m_r->m_count;
    return hr;
}

STDMETHODIMP RendererPin::NewSegment(REFERENCE_TIME a, REFERENCE_TIME b, double r) {
    m_r->m_segment = a;
    return CBaseInputPin::NewSegment(a, b, r);
}

// The picture of a sample: copied out of the decoder's tiled NV12 pair, or
// out of the display surface the colour converter drew into.
void Renderer::picture(IMediaSample* s) {
    if (m_kind == Kind::Rgb565) {
        IVMRSurface* vmr = nullptr;
        IDirectDrawSurface* surface = nullptr;
        bool ok = SUCCEEDED(s->QueryInterface(IID_IVMRSurface, reinterpret_cast<void**>(&vmr))) && vmr &&
                  vmr->IsSurfaceLocked() == S_OK && SUCCEEDED(vmr->GetSurface(&surface)) && surface;
        if (ok) {
            DDSURFACEDESC d{};
            d.dwSize = sizeof d;
            ok = surface->Lock(nullptr, &d, 0, nullptr) == DD_OK && d.lpSurface;
            if (ok) {
                const size_t at = m_pictures.size();
                m_pictures.resize(at + size_t(m_w) * m_h * 2);
                for (uint32_t y = 0; y < m_h; ++y)
                    std::memcpy(m_pictures.data() + at + size_t(y) * m_w * 2,
                                static_cast<const BYTE*>(d.lpSurface) + size_t(y) * size_t(d.lPitch), size_t(m_w) * 2);
                surface->Unlock(nullptr);
            }
        }
        if (surface) surface->Release();
        if (vmr) vmr->Release();
        if (!ok) return void(++m_bad);
        ++m_count;
        return;
    }
    const auto* vi = reinterpret_cast<const VIDEOINFOHEADER*>(m_pin->CurrentMediaType().pbFormat);
    if (!vi) return void(++m_bad);
    m_w = uint32_t(vi->bmiHeader.biWidth);
    m_h = uint32_t(std::abs(vi->bmiHeader.biHeight));
    if (!CopySamplePictureToLinear(m_tm, s, m_w, m_h, m_pictures)) return void(++m_bad);
    ++m_count;
}

// ---- the graph -----------------------------------------------------------------------------
bool fail(Mp4Play_Summary* s, const char* step, HRESULT hr) {
    if (!s->pFailedStep) s->pFailedStep = step, s->hr = int32_t(hr);
    return false;
}

template <class T>
T* make(REFCLSID clsid, REFIID iid, HRESULT* hr) {
    T* p = nullptr;
    *hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&p));
    return SUCCEEDED(*hr) ? p : nullptr;
}

template <class T>
T* query(IUnknown* u, REFIID iid) {
    T* p = nullptr;
    return u && SUCCEEDED(u->QueryInterface(iid, reinterpret_cast<void**>(&p))) ? p : nullptr;
}

std::vector<IPin*> pins_of(IBaseFilter* f, PIN_DIRECTION want) {
    std::vector<IPin*> v;
    IEnumPins* e = nullptr;
    if (FAILED(f->EnumPins(&e)) || !e) return v;
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
        PIN_DIRECTION d;
        p->QueryDirection(&d);
        if (d == want) v.push_back(p);
        else p->Release();
    }
    e->Release();
    return v;
}
void release_all(std::vector<IPin*>& v) {
    for (IPin* p : v) p->Release();
    v.clear();
}

// The major type the pin offers first.
GUID major_of(IPin* p) {
    GUID g = GUID_NULL;
    IEnumMediaTypes* e = nullptr;
    AM_MEDIA_TYPE* mt = nullptr;
    if (SUCCEEDED(p->EnumMediaTypes(&e)) && e) {
        if (e->Next(1, &mt, nullptr) == S_OK && mt) {
            g = mt->majortype;
            DeleteMediaType(mt);
        }
        e->Release();
    }
    return g;
}

// The allocator of a filter's input pin, busy when a buffer is still out.
bool input_allocator_busy(IBaseFilter* f) {
    bool busy = false;
    std::vector<IPin*> ins = pins_of(f, PINDIR_INPUT);
    for (IPin* p : ins) {
        IMemInputPin* m = query<IMemInputPin>(p, IID_IMemInputPin);
        IMemAllocator* a = nullptr;
        if (m && SUCCEEDED(m->GetAllocator(&a)) && a) {
            busy = busy || Renderer::pin_allocator_busy(a);
            a->Release();
        }
        if (m) m->Release();
    }
    release_all(ins);
    return busy;
}

struct Play {
    Mp4Play_Summary* s;
    const Mp4Play_Options* o;
    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    IMediaSeeking* seeking = nullptr;
    std::vector<IBaseFilter*> filters;
    IBaseFilter *decoder = nullptr, *audioDecoder = nullptr;
    Renderer* video;
    Renderer* audio = new Renderer(Kind::Audio);

    Play(const Mp4Play_Options* opts, Mp4Play_Summary* sum)
        : s(sum), o(opts), video(new Renderer(opts->flags & MP4_PLAY_COLOUR_CONVERTER ? Kind::Rgb565 : Kind::Nv12)) {
        video->NonDelegatingAddRef();
        audio->NonDelegatingAddRef();
        video->m_progress = opts->progress;
        video->m_progressCtx = opts->progressCtx;
        video->m_audioPeer = audio;
        audio->m_keep = opts->audioKeep;
    }
    ~Play() {
        if (control) control->Stop(), control->Release();
        if (events) events->Release();
        if (seeking) seeking->Release();
        if (graph) {
            for (IBaseFilter* f : filters) graph->RemoveFilter(f);
            graph->RemoveFilter(video);
            graph->RemoveFilter(audio);
            graph->Release();
        }
        for (IBaseFilter* f : filters) f->Release();
        video->NonDelegatingRelease();
        audio->NonDelegatingRelease();
    }
    IBaseFilter* add(REFCLSID clsid, const char16_t* name, const char* step) {
        HRESULT hr;
        IBaseFilter* f = make<IBaseFilter>(clsid, IID_IBaseFilter, &hr);
        if (!f) return fail(s, step, hr), nullptr;
        filters.push_back(f);
        if (FAILED(hr = graph->AddFilter(f, name))) return fail(s, step, hr), nullptr;
        return f;
    }
    bool connect(IBaseFilter* up, IBaseFilter* down, const char* step) {
        std::vector<IPin*> outs = pins_of(up, PINDIR_OUTPUT), ins = pins_of(down, PINDIR_INPUT);
        HRESULT hr = outs.empty() || ins.empty() ? E_FAIL : graph->ConnectDirect(outs[0], ins[0], nullptr);
        release_all(outs);
        release_all(ins);
        return SUCCEEDED(hr) || fail(s, step, hr);
    }
    // The demultiplexer's pin -> the first input pin of a new filter.
    IBaseFilter* add_after(IPin* out, REFCLSID clsid, const char16_t* name, const char* step) {
        IBaseFilter* f = add(clsid, name, step);
        if (!f) return nullptr;
        std::vector<IPin*> ins = pins_of(f, PINDIR_INPUT);
        HRESULT hr = ins.empty() ? E_FAIL : graph->ConnectDirect(out, ins[0], nullptr);
        release_all(ins);
        return SUCCEEDED(hr) || fail(s, step, hr) ? f : nullptr;
    }
    bool add_renderer(Renderer* r, const char16_t* name, const char* step) {
        HRESULT hr = graph->AddFilter(r, name);
        return SUCCEEDED(hr) || fail(s, step, hr);
    }

    bool build() {
        HRESULT hr;
        if (!(graph = make<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder, &hr))) return fail(s, "the filter graph", hr);
        control = query<IMediaControl>(graph, IID_IMediaControl);
        events = query<IMediaEvent>(graph, IID_IMediaEvent);
        seeking = query<IMediaSeeking>(graph, IID_IMediaSeeking);
        if (!control || !events || !seeking) return fail(s, "the graph's interfaces", E_NOINTERFACE);
        IBaseFilter* reader = add(CLSID_CachingFileReader, u"reader", "the caching reader");
        if (!reader) return false;
        std::u16string name;
        for (const char* c = o->file; *c; ++c) name += char16_t(*c);
        IFileSourceFilter* load = query<IFileSourceFilter>(reader, IID_IFileSourceFilter);
        hr = load ? load->Load(name.c_str(), nullptr) : E_NOINTERFACE;
        if (load) load->Release();
        if (FAILED(hr)) return fail(s, "loading the file", hr);
        IBaseFilter* demux = add(CLSID_3GPPDemuxFilter, u"demux", "the demultiplexer");
        if (!demux || !connect(reader, demux, "connecting the demultiplexer")) return false;
        std::vector<IPin*> outs = pins_of(demux, PINDIR_OUTPUT);
        s->nOutputPins = uint32_t(outs.size());
        bool ok = true;
        for (IPin* p : outs) {
            if (!ok) break;
            const GUID major = major_of(p);
            if (IsEqualGUID(major, MEDIATYPE_Video) && !decoder) {
                decoder = add_after(p, CLSID_H264Decoder, u"h264 decoder", "connecting the H.264 decoder filter");
                IBaseFilter* last = decoder;
                if (last && (o->flags & MP4_PLAY_COLOUR_CONVERTER)) {
                    IBaseFilter* cc = add(CLSID_ColorConversionFilter, u"colour converter", "the colour converter");
                    last = cc && connect(decoder, cc, "connecting the colour converter") ? cc : nullptr;
                }
                ok = last && add_renderer(video, u"video renderer", "the video renderer") &&
                     connect(last, video, "connecting the video renderer");
            } else if (IsEqualGUID(major, MEDIATYPE_Audio) && audio->m_pin->IsConnected() == FALSE) {
                if (o->flags & MP4_PLAY_AUDIO_DECODER) {
                    audioDecoder = add_after(p, CLSID_AACDDecoder, u"aac decoder", "connecting the AAC decoder filter");
                    ok = audioDecoder && add_renderer(audio, u"audio renderer", "the audio renderer") &&
                         connect(audioDecoder, audio, "connecting the audio renderer");
                } else {
                    ok = add_renderer(audio, u"audio renderer", "the audio renderer");
                    hr = ok ? graph->ConnectDirect(p, audio->m_pin, nullptr) : hr;
                    ok = ok && (SUCCEEDED(hr) || fail(s, "connecting the audio renderer", hr));
                }
            }
        }
        release_all(outs);
        if (ok && !video->m_pin->IsConnected()) ok = fail(s, "no video pin", E_FAIL);
        return ok;
    }

    LONG wait_ms() const { return o->waitMs ? LONG(std::min<uint32_t>(o->waitMs, 0x7FFFFFFF)) : kWaitMs; }
    // Runs the graph: a new pass, whose `signalAt`th picture sets the
    // video renderer's event.
    bool run(const char* step, uint32_t signalAt = 0) {
        video->new_pass(signalAt);
        audio->new_pass();
        HRESULT hr = control->Run();
        return SUCCEEDED(hr) || fail(s, step, hr);
    }
    // Waits until the graph completes; the events it sent are counted.
    bool to_end(const char* step, uint32_t* complete, uint32_t* all) {
        LONG code = 0;
        HRESULT hr = events->WaitForCompletion(wait_ms(), &code);
        LONG ev;
        LONG_PTR p1, p2;
        while (events->GetEvent(&ev, &p1, &p2, 0) == S_OK) {
            if (complete) *complete += ev == EC_COMPLETE;
            if (all) ++*all;
            if (ev == EC_ERRORABORT) fail(s, "an EC_ERRORABORT (its result in hr)", HRESULT(p1));
        }
        if (hr == S_OK && code != EC_COMPLETE) return fail(s, step, HRESULT(code));
        return hr == S_OK || fail(s, step, hr);
    }
    // After a Stop, with the graph built: the allocators with a buffer out.
    void count_allocators() {
        s->nAllocators = s->nAllocatorsBusy = 0;
        for (IBaseFilter* f : {decoder, audioDecoder}) {
            if (!f) continue;
            ++s->nAllocators;
            s->nAllocatorsBusy += input_allocator_busy(f);
        }
        for (Renderer* r : {video, audio}) {
            if (!r->m_pin->PeekAllocator()) continue;
            ++s->nAllocators;
            s->nAllocatorsBusy += r->allocator_busy();
        }
    }
};

bool write_file(const char* path, const std::vector<BYTE>& bytes) {
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool play(const Mp4Play_Options* o, Mp4Play_Summary* s) {
    const uint32_t blocksBefore = LinkTiledMem_liveBlocks();
    Play p(o, s);
    if (!p.build()) return false;
    bool ok = p.run("running the graph") && p.to_end("playing to the end", &s->nComplete, &s->nEvents);
    p.video->m_progress = nullptr;
    s->mediaEnd = p.video->m_mediaEnd;
    s->nPictures = p.video->m_count;
    s->nAudioSamples = p.audio->m_count;
    s->nAudioBytes = p.audio->m_bytes;
    s->nReconfigurations = p.video->m_types;
    s->nFirstTypedPicture = p.video->m_firstTyped;
    s->nWidth = p.video->m_w;
    s->nHeight = p.video->m_h;
    if (ok && !(o->flags & MP4_PLAY_ONE_PASS)) {
        // Stop, and Run again from the start.
        p.control->Stop();
        const uint32_t before = p.video->m_count;
        ok = p.run("running again") && p.to_end("playing again", nullptr, nullptr);
        s->nPicturesAfterRestart = p.video->m_count - before;
    }
    if (ok && o->seekMs && !(o->flags & MP4_PLAY_ONE_PASS)) {
        // Stop and run from the start once more; once some pictures are in,
        // the running graph goes to the position, and plays on from the key
        // frame before it, as a player seeks.
        p.control->Stop();
        const uint32_t before = p.video->m_count, flushes = p.video->m_flushes;
        const uint32_t after = o->seekAfter ? o->seekAfter : 1;
        ok = p.run("running for the seek", after);
        if (ok) {
            WaitForSingleObject(p.video->m_got, DWORD(p.wait_ms()));
            if (p.video->m_count - before < after) ok = fail(s, "waiting for the pictures before the seek", E_FAIL);
        }
        LONGLONG at = LONGLONG(o->seekMs) * 10000;
        HRESULT hr = S_OK;
        if (ok) hr = p.seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        ok = ok && (SUCCEEDED(hr) || fail(s, "seeking", hr)) && p.to_end("playing after the seek", nullptr, nullptr);
        if (ok && p.video->m_flushes == flushes) ok = fail(s, "the seek flushed no picture renderer", E_FAIL);
        s->nPicturesBeforeSeek = p.video->m_flushes != flushes ? p.video->m_flushedAt - before : 0;
        s->nPicturesAfterSeek = p.video->m_count - (p.video->m_flushes != flushes ? p.video->m_flushedAt : before);
        s->seekSegmentStart = p.video->m_segment;
    }
    p.control->Stop();
    p.count_allocators();
    const uint32_t blocksAfter = LinkTiledMem_liveBlocks();
    s->nTiledBlocksLeft = blocksAfter > blocksBefore ? blocksAfter - blocksBefore : 0;
    if (p.video->m_bad) ok = fail(s, "a picture that could not be read back", E_FAIL);
    if (!write_file(o->out, p.video->m_pictures)) ok = fail(s, "writing the pictures", E_FAIL);
    if (o->pcmOut && !write_file(o->pcmOut, p.audio->m_pcm)) ok = fail(s, "writing the PCM", E_FAIL);
    return ok;
}

}  // namespace

extern "C" MP4_PLAY_API int32_t Mp4Play_run(const Mp4Play_Options* o, Mp4Play_Summary* s) {
    *s = Mp4Play_Summary{};
    if (!o || !o->file) return fail(s, "the options", E_POINTER), -1;
    // The image's OpenMAX core is what the modules' imports of "OMX_Core" find.
    if (OMX_Init() != OMX_ErrorNone) return fail(s, "OMX_Init", E_FAIL), -1;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Any failed step fails the play, also one the graph reported after it
    // completed (an EC_ERRORABORT behind the EC_COMPLETE).
    const bool ok = play(o, s) && !s->pFailedStep;
    CoUninitialize();
    OMX_Deinit();
    if (!(o->flags & MP4_PLAY_QUIET))
        std::printf("mp4_play: %u pictures, %u audio samples (%u bytes), %u reconfigurations, %u events (%u complete); "
                    "after Stop and Run %u pictures, %u before the seek and %u after it; after Stop %u of %u "
                    "allocators busy, %u tiled blocks left%s%s\n",
                    s->nPictures, s->nAudioSamples, s->nAudioBytes, s->nReconfigurations, s->nEvents, s->nComplete,
                    s->nPicturesAfterRestart, s->nPicturesBeforeSeek, s->nPicturesAfterSeek, s->nAllocatorsBusy,
                    s->nAllocators, s->nTiledBlocksLeft, s->pFailedStep ? "; failed at " : "", s->pFailedStep ? s->pFailedStep : "");
    return ok ? 0 : -1;
}
