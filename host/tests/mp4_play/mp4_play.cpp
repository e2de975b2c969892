// mp4_play: the playback road test's host image. The host link stack
// (link_main.cpp) with the OpenMAX core, beside the SysM3 stand-in and
// mediacore. Every filter of the graph is made by CLSID through COM: the
// filter graph, the caching file reader, the 3GPP demultiplexer and the
// H.264 decoder filter (whose OpenMAX calls go through the host core to the
// firmware's decoder). The image adds the renderers: one that copies each
// picture out of its NV12 pair, and one that takes the audio samples.
#include "mp4_play.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "OMX_Component.h"
#include "codec_filters/catalogue.h"
#include "codec_filters/omx_filter.h"
#include "codec_filters/sample_picture.h"
#include "filters/nv12.h"
#include "moov_reader/demux.h"
#include "readahead_reader/caching_reader.h"

// The image registers no filters of its own.
CFactoryTemplate g_Templates[1] = {};
int g_cTemplates = 0;

namespace {

DSHOW_GUID(CLSID_PlayRenderer, 0x2F6A3B10, 0x5C4D, 0x4E8F, 0x9A, 0x21, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88)

constexpr LONG kWaitMs = 60000;   // board time for one pass to the end

// ---- the renderers -------------------------------------------------------------------------
// A renderer filter with one input pin; the graph's completion counts its
// end of stream.
class Renderer;
class RendererPin : public CBaseInputPin {
public:
    RendererPin(Renderer* f, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP Receive(IMediaSample* s) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME a, REFERENCE_TIME b, double r) override;
    Renderer* m_r;
};

class Renderer : public CBaseFilter {
public:
    explicit Renderer(bool pictures) : CBaseFilter(u"play renderer", nullptr, &m_lock, CLSID_PlayRenderer), m_video(pictures) {
        HRESULT hr = S_OK;
        m_pin = new RendererPin(this, &m_lock, &hr);
        if (m_video) m_tm = TiledMemoryOpen();
    }
    ~Renderer() override {
        delete m_pin;
        if (m_tm) TiledMemoryClose(m_tm);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    void picture(IMediaSample* s);
    // A new pass: the end of stream still to come, then `pictures` more
    // pictures (0: none) before the renderer reports completion.
    void arm(uint32_t pictures) {
        CAutoLock l(&m_state);
        m_eos = m_notified = false;
        m_from = m_count;
        m_expect = pictures;
    }
    // The decoder filter passes the end of stream on while the component
    // may still hold pictures of the last inputs: the renderer completes
    // once both the end of stream and the expected pictures are in.
    void complete_if_done() {
        CAutoLock l(&m_state);
        if (!m_eos || m_notified || m_count - m_from < m_expect) return;
        m_notified = true;
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    }

    CCritSec m_lock, m_state;
    RendererPin* m_pin;
    bool m_video, m_eos = false, m_notified = false;
    uint32_t m_from = 0, m_expect = 0;
    TiledMemoryClient* m_tm = nullptr;
    std::vector<BYTE> m_pictures;
    uint32_t m_count = 0, m_bytes = 0, m_types = 0, m_bad = 0, m_w = 0, m_h = 0;
    REFERENCE_TIME m_segment = 0;
};

RendererPin::RendererPin(Renderer* f, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(u"play renderer in", f, lock, phr, u"In"), m_r(f) {}

STDMETHODIMP RendererPin::Receive(IMediaSample* s) {
    HRESULT hr = CBaseInputPin::Receive(s);
    if (hr != S_OK) return hr;
    AM_MEDIA_TYPE* changed = nullptr;
    if (s->GetMediaType(&changed) == S_OK && changed) {
        SetMediaType(static_cast<CMediaType*>(changed));
        DeleteMediaType(changed);
        ++m_r->m_types;
    }
    if (m_r->m_video) {
        m_r->picture(s);
    } else {
        ++m_r->m_count;
        m_r->m_bytes += uint32_t(s->GetActualDataLength());
    }
    m_r->complete_if_done();
    return S_OK;
}

STDMETHODIMP RendererPin::EndOfStream() {
    {
        CAutoLock l(&m_r->m_state);
        m_r->m_eos = true;
    }
    m_r->complete_if_done();
    return S_OK;
}

STDMETHODIMP RendererPin::BeginFlush() {
    {
        CAutoLock l(&m_r->m_state);
        m_r->m_eos = false;
    }
    return CBaseInputPin::BeginFlush();
}

STDMETHODIMP RendererPin::NewSegment(REFERENCE_TIME a, REFERENCE_TIME b, double r) {
    m_r->m_segment = a;
    return CBaseInputPin::NewSegment(a, b, r);
}

// The picture of a decoder output sample, copied out of its tiled NV12 pair.
void Renderer::picture(IMediaSample* s) {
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

struct Play {
    Mp4Play_Summary* s;
    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    IMediaSeeking* seeking = nullptr;
    std::vector<IBaseFilter*> filters;
    Renderer* video = new Renderer(true);
    Renderer* audio = new Renderer(false);

    Play(Mp4Play_Summary* sum) : s(sum) {
        video->NonDelegatingAddRef();
        audio->NonDelegatingAddRef();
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

    bool build(const char* file) {
        HRESULT hr;
        if (!(graph = make<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder, &hr))) return fail(s, "the filter graph", hr);
        control = query<IMediaControl>(graph, IID_IMediaControl);
        events = query<IMediaEvent>(graph, IID_IMediaEvent);
        seeking = query<IMediaSeeking>(graph, IID_IMediaSeeking);
        if (!control || !events || !seeking) return fail(s, "the graph's interfaces", E_NOINTERFACE);
        IBaseFilter* reader = add(CLSID_CachingFileReader, u"reader", "the caching reader");
        if (!reader) return false;
        std::u16string name;
        for (const char* c = file; *c; ++c) name += char16_t(*c);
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
            if (IsEqualGUID(major, MEDIATYPE_Video) && video->m_pin->IsConnected() == FALSE) {
                IBaseFilter* dec = add(CLSID_H264Decoder, u"h264 decoder", "the H.264 decoder filter");
                std::vector<IPin*> ins = dec ? pins_of(dec, PINDIR_INPUT) : std::vector<IPin*>{};
                hr = ins.empty() ? E_FAIL : graph->ConnectDirect(p, ins[0], nullptr);
                release_all(ins);
                ok = dec && (SUCCEEDED(hr) || fail(s, "connecting the decoder", hr));
                ok = ok && SUCCEEDED(hr = graph->AddFilter(video, u"video renderer")) &&
                     connect(dec, video, "connecting the video renderer");
            } else if (IsEqualGUID(major, MEDIATYPE_Audio) && audio->m_pin->IsConnected() == FALSE) {
                ok = SUCCEEDED(hr = graph->AddFilter(audio, u"audio renderer")) || fail(s, "the audio renderer", hr);
                hr = ok ? graph->ConnectDirect(p, audio->m_pin, nullptr) : hr;
                ok = ok && (SUCCEEDED(hr) || fail(s, "connecting the audio renderer", hr));
            }
        }
        release_all(outs);
        if (ok && !video->m_pin->IsConnected()) ok = fail(s, "no video pin", E_FAIL);
        return ok;
    }

    // Runs the graph until it completes; the events it sent are counted.
    bool to_end(const char* step, uint32_t* complete, uint32_t* all) {
        HRESULT hr = control->Run();
        if (FAILED(hr)) return fail(s, step, hr);
        LONG code = 0;
        hr = events->WaitForCompletion(kWaitMs, &code);
        LONG ev;
        LONG_PTR p1, p2;
        while (events->GetEvent(&ev, &p1, &p2, 0) == S_OK) {
            if (complete) *complete += ev == EC_COMPLETE;
            if (all) ++*all;
        }
        return hr == S_OK || fail(s, step, hr);
    }
};

bool play(const char* file, const char* out, uint32_t pictures, uint32_t seekMs, uint32_t seekPictures,
          Mp4Play_Summary* s) {
    Play p(s);
    if (!p.build(file)) return false;
    p.video->arm(pictures);
    p.audio->arm(0);
    bool ok = p.to_end("playing to the end", &s->nComplete, &s->nEvents);
    s->nPictures = p.video->m_count;
    s->nAudioSamples = p.audio->m_count;
    s->nAudioBytes = p.audio->m_bytes;
    s->nReconfigurations = p.video->m_types;
    s->nWidth = p.video->m_w;
    s->nHeight = p.video->m_h;
    if (ok) {
        // Stop, and Run again from the start.
        p.control->Stop();
        const uint32_t before = p.video->m_count;
        p.video->arm(pictures);
        p.audio->arm(0);
        ok = p.to_end("playing again", nullptr, nullptr);
        s->nPicturesAfterRestart = p.video->m_count - before;
    }
    if (ok && seekMs) {
        // Stop, seek and play on from the key frame before the position.
        const uint32_t before = p.video->m_count;
        p.video->arm(seekPictures);
        p.audio->arm(0);
        LONGLONG at = LONGLONG(seekMs) * 10000;
        p.control->Stop();
        HRESULT hr = p.seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        ok = (SUCCEEDED(hr) || fail(s, "seeking", hr)) && p.to_end("playing after the seek", nullptr, nullptr);
        s->nPicturesAfterSeek = p.video->m_count - before;
        s->seekSegmentStart = p.video->m_segment;
    }
    p.control->Stop();
    if (p.video->m_bad) ok = fail(s, "a picture without its NV12 pair", E_FAIL);
    if (FILE* o = std::fopen(out, "wb")) {
        std::fwrite(p.video->m_pictures.data(), 1, p.video->m_pictures.size(), o);
        std::fclose(o);
    }
    return ok;
}

}  // namespace

extern "C" MP4_PLAY_API int32_t Mp4Play_run(const char* file, const char* out, uint32_t pictures, uint32_t seekMs,
                                              uint32_t seekPictures, Mp4Play_Summary* s) {
    *s = Mp4Play_Summary{};
    // The image's OpenMAX core is what the modules' imports of "OMX_Core" find.
    if (OMX_Init() != OMX_ErrorNone) return fail(s, "OMX_Init", E_FAIL), -1;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const bool ok = play(file, out, pictures, seekMs, seekPictures, s);
    CoUninitialize();
    OMX_Deinit();
    std::printf("mp4_play: %u pictures, %u audio samples, %u reconfigurations, %u events (%u complete); "
                "after Stop and Run %u pictures, after the seek %u%s%s\n",
                s->nPictures, s->nAudioSamples, s->nReconfigurations, s->nEvents, s->nComplete, s->nPicturesAfterRestart,
                s->nPicturesAfterSeek, s->pFailedStep ? "; failed at " : "", s->pFailedStep ? s->pFailedStep : "");
    return ok ? 0 : -1;
}
