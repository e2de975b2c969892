// A host image for the codec filters' board tests: the host link stack
// (link_main.cpp) with the OpenMAX core, beside the SysM3 stand-in and
// mediacore. The filters come from the codec filter module, made by CLSID
// through COM, so their OpenMAX calls go through the host core to the
// firmware's components. The image adds a push source and a sink that
// copies each picture out of its NV12 pair.
#include "codec_board_app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "OMX_Component.h"
#include "codec_filters/catalogue.h"
#include "codec_filters/omx_filter.h"
#include "codec_filters/sample_picture.h"
#include "elementary_stream_reader/video_parser.h"
#include "readahead_reader/caching_reader.h"
#include "filters/nv12.h"
#include "fill_source.h"

// The image registers no filters of its own.
CFactoryTemplate g_Templates[1] = {};
// The array above has one element because C++ allows no empty array; this count of zero is what
// tells the base classes that there is nothing to create.
int g_cTemplates = 0;

namespace {

// Shared by the push source and the picture sink. Both are made with `new`, so the id only
// identifies them and is not used for creation.
DSHOW_GUID(CLSID_BoardRigFilter, 0x5A1D0C34, 0x1B2C, 0x4D3E, 0x8F, 0x40, 0x51, 0x62, 0x73, 0x84, 0x95, 0xA7)

constexpr DWORD kWaitMs = 10000;   // board time for the pictures

// The access units of an Annex B stream (each from its delimiter on); the
// parameter sets in front of the first go with it.
std::vector<std::vector<BYTE>> access_units(const char* path) {
    // Works in three steps: read the whole file, note where each NAL unit starts, then join the
    // NAL units into access units. A null path or a file that does not open gives an empty list,
    // which decode() reports as a failure to read.
    std::vector<std::vector<BYTE>> units;
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return units;
    std::vector<BYTE> b;
    BYTE chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    std::vector<size_t> starts;
    // Written as i + 3 <= size so that a file shorter than a start code gives no rounds instead of
    // wrapping below zero.
    for (size_t i = 0; i + 3 <= b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            // Moves back over the zeros in front, so that a four-byte start code stays whole. With
            // 00 00 00 01 at offset 10 the match is at 11 and the start becomes 10. It stops short
            // of the previous start, which keeps the list rising.
            size_t at = i;
            while (at > 0 && b[at - 1] == 0 && (starts.empty() || at - 1 > starts.back())) --at;
            starts.push_back(at);
            // Together with the loop's own step this continues right behind the three-byte code.
            i += 2;
        }
    // The end of the data serves as a closing mark, so the last NAL unit has an end like the
    // others. Without any start code it is the only entry, and the loop below does not run.
    starts.push_back(b.size());
    std::vector<BYTE> unit;
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        // `h` runs over the zeros to the 01 byte, which puts the NAL header at h + 1 for
        // three-byte and four-byte start codes alike.
        size_t h = starts[k];
        while (h < starts[k + 1] && b[h] == 0) ++h;
        // A start code with nothing behind it has no header byte to read and is left out.
        if (h + 1 >= starts[k + 1]) continue;
        // The low five bits are the NAL type, and 9 is the access unit delimiter. It closes the
        // unit gathered so far: delimiter, slice, delimiter, slice gives two units. The clear()
        // puts the moved-from vector into a known state.
        if ((b[h + 1] & 0x1F) == 9 && !unit.empty()) units.push_back(std::move(unit)), unit.clear();
        unit.insert(unit.end(), b.begin() + long(starts[k]), b.begin() + long(starts[k + 1]));
    }
    // No delimiter follows the last unit, so it is added here.
    if (!unit.empty()) units.push_back(std::move(unit));
    return units;
}

// Builds the format block by hand as a VIDEOINFOHEADER of 88 bytes: the frame time at offset 40
// and the 40-byte BITMAPINFOHEADER at 48. The rest stays zero from the memset.
CMediaType h264_type(LONG w, LONG h) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_H264);
    mt.SetFormatType(&FORMAT_VideoInfo);
    BYTE* blk = mt.AllocFormatBuffer(88);
    memset(blk, 0, 88);
    // In units of 100 ns, thus about 33.3 ms or 30 pictures a second. fill() uses the same step
    // for its time stamps.
    const REFERENCE_TIME avg = 333333;
    memcpy(blk + 40, &avg, 8);
    auto* bh = reinterpret_cast<BITMAPINFOHEADER*>(blk + 48);
    bh->biSize = 40;
    bh->biWidth = w;
    bh->biHeight = h;
    return mt;
}

// ---- the push source ---------------------------------------------------------------------
// Access units at 30 a second, the first one a sync point.
class PushSource : public rig::FillSource {
public:
    PushSource() : FillSource(u"push source", CLSID_BoardRigFilter) {}
    // The units are stored before start(), because fill() reads them by index once the source
    // delivers.
    void push(std::vector<std::vector<BYTE>> units) {
        m_units = std::move(units);
        start();
    }
    // Fills sample number `i`. S_FALSE after the last unit ends the stream, and a unit larger than
    // the sample's buffer is refused before anything is copied.
    HRESULT fill(uint32_t i, IMediaSample* s) override {
        if (i == m_units.size()) return S_FALSE;
        if (LONG(m_units[i].size()) > s->GetSize()) return VFW_E_BUFFER_OVERFLOW;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        memcpy(p, m_units[i].data(), m_units[i].size());
        s->SetActualDataLength(LONG(m_units[i].size()));
        // Times join without gaps: unit 2 runs from 666666 to 999999.
        REFERENCE_TIME start = REFERENCE_TIME(i) * 333333, stop = start + 333333;
        s->SetTime(&start, &stop);
        s->SetSyncPoint(i == 0);
        return S_OK;
    }
    std::vector<std::vector<BYTE>> m_units;
};

// ---- the sink: pictures out of their NV12 pairs --------------------------------------
class PictureSink;
// Does the sink's work as samples arrive; the pictures and counters it updates belong to the
// PictureSink behind m_sink.
class PicturePin : public CBaseInputPin {
public:
    PicturePin(PictureSink* f, CCritSec* lock, HRESULT* phr);
    // Receive() reads the format block as a VIDEOINFOHEADER, so types with another format are
    // turned away at connection.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return IsEqualGUID(mt->formattype, FORMAT_VideoInfo) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    STDMETHODIMP Receive(IMediaSample* s) override;
    STDMETHODIMP EndOfStream() override;
    PictureSink* m_sink;
};

// Gathers the pictures in m_pictures, one after the other, and signals m_got for a picture as well
// as for the end of stream. decode() therefore tests m_eos after each wake-up rather than trusting
// the event alone.
class PictureSink : public CBaseFilter {
public:
    PictureSink() : CBaseFilter(u"picture sink", nullptr, &m_lock, CLSID_BoardRigFilter) {
        HRESULT hr = S_OK;
        m_pin = new PicturePin(this, &m_lock, &hr);
        m_tm = TiledMemoryOpen();
        // Auto-reset: one signal lets one wait through, and several signals before a wait count as
        // one. The counters, not the event, say how much has arrived.
        m_got = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~PictureSink() override {
        // The pin goes before the tiled memory client that its Receive() uses.
        delete m_pin;
        TiledMemoryClose(m_tm);
        CloseHandle(m_got);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    CCritSec m_lock;
    PicturePin* m_pin;
    TiledMemoryClient* m_tm;
    HANDLE m_got;
    std::vector<BYTE> m_pictures;
    uint32_t m_count = 0, m_w = 0, m_h = 0, m_bad = 0;
    bool m_eos = false;
    // m_count as it stood at the end of stream. A higher final count would show pictures arriving
    // too late.
    uint32_t m_countAtEos = 0;
};

PicturePin::PicturePin(PictureSink* f, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(u"picture in", f, lock, phr, u"in"), m_sink(f) {}

// Copies one decoded picture out of the sample. The base class goes first; any result but S_OK,
// such as during a flush, is passed back and the sample is not counted.
STDMETHODIMP PicturePin::Receive(IMediaSample* s) {
    HRESULT hr = CBaseInputPin::Receive(s);
    if (hr != S_OK) return hr;
    PictureSink* k = m_sink;
    const auto* vi = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.pbFormat);
    AM_MEDIA_TYPE* changed = nullptr;
    // A sample brings its own type when the format changes, and this must be taken over before the
    // size is read. The type is a copy the receiver frees.
    if (s->GetMediaType(&changed) == S_OK && changed) {
        SetMediaType(static_cast<CMediaType*>(changed));
        DeleteMediaType(changed);
        // SetMediaType replaced the format block, so the pointer taken earlier is no longer valid
        // and is fetched again.
        vi = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.pbFormat);
    }
    k->m_w = uint32_t(vi->bmiHeader.biWidth);
    // A bitmap height may be negative to mark top-down rows: -480 stands for 480 lines.
    k->m_h = uint32_t(std::abs(vi->bmiHeader.biHeight));
    if (CopySamplePictureToLinear(k->m_tm, s, k->m_w, k->m_h, k->m_pictures))
        ++k->m_count;
    else
        ++k->m_bad;
    // Signalled for bad samples too, and S_OK is returned for them, so the stream runs on and
    // decode() reports m_bad at the end.
    SetEvent(k->m_got);
    return S_OK;
}

STDMETHODIMP PicturePin::EndOfStream() {
    m_sink->m_eos = true;
    m_sink->m_countAtEos = m_sink->m_count;
    SetEvent(m_sink->m_got);
    return S_OK;
}

template <class T>
T* held(T* p) {
    // Base class objects start with a count of zero. This takes the first reference, and the
    // matching NonDelegatingRelease destroys the object once nobody else holds it.
    p->NonDelegatingAddRef();
    return p;
}

// The component behind a filter of the module. The filter's class is the
// module's own (its type information is not in this image), so the
// sanitizer's type check of the cast is left out here.
__attribute__((no_sanitize("vptr"))) OMX_HANDLETYPE component_of(IBaseFilter* f) {
    // The casts are unchecked, so this may be used only on filters of the module that are
    // COMXFilters, with both sides built from the same class layout.
    return static_cast<COMXFilter*>(static_cast<CBaseFilter*>(f))->m_hComponent;
}

// The filter's pins in their order.
std::vector<IPin*> pins_of(IBaseFilter* f) {
    // Each pointer in the list carries the reference that Next() gave it; release_all() drops
    // them. The list is empty if the pins cannot be enumerated.
    std::vector<IPin*> v;
    IEnumPins* e = nullptr;
    if (FAILED(f->EnumPins(&e)) || !e) return v;
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) v.push_back(p);
    e->Release();
    return v;
}
void release_all(std::vector<IPin*>& v) {
    for (IPin* p : v) p->Release();
    v.clear();
}

// Records the first failure only, as later ones are often its consequences. It returns false so
// that callers can write ok = fail(...). The text is kept by pointer, so `step` has to outlive the
// result; the callers pass string literals.
bool fail(CodecBoard_Result* r, const char* step, HRESULT hr) {
    if (!r->pFailedStep) r->pFailedStep = step, r->hr = int32_t(hr);
    return false;
}

// Pushes the units through source, decoder and sink without a filter graph. The early returns come
// before anything is held; from there on a failure just clears `ok` and still runs the shared
// teardown at the end.
bool decode(const char* stream, const char* out, uint32_t w, uint32_t h, CodecBoard_Result* r) {
    std::vector<std::vector<BYTE>> units = access_units(stream);
    if (units.empty()) return fail(r, "reading the stream", E_FAIL);
    IBaseFilter* f = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_H264Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&f));
    if (FAILED(hr) || !f) return fail(r, "CoCreateInstance", hr);
    OMX_HANDLETYPE component = component_of(f);
    OMX_PARAM_COMPONENTROLETYPE role{};
    role.nSize = sizeof role;
    role.nVersion.nVersion = 0x00000101;
    if (component && OMX_GetParameter(component, OMX_IndexParamStandardComponentRole, &role) == OMX_ErrorNone)
        std::snprintf(r->role, sizeof r->role, "%s", reinterpret_cast<const char*>(role.cRole));
    std::vector<IPin*> pins = pins_of(f);
    r->nPins = uint32_t(pins.size());
    PushSource* src = held(new PushSource);
    PictureSink* sink = held(new PictureSink);
    // Needed before Connect, where the same type is proposed to the decoder.
    src->m_pin->m_type = h264_type(LONG(w), LONG(h));
    bool ok = true;
    // Checked first, since pins[0] and pins[1] are used below as the decoder's input and output.
    if (r->nPins != 2) {
        ok = fail(r, "pins", E_FAIL);
    } else if (FAILED(hr = src->m_pin->Connect(pins[0], &src->m_pin->m_type))) {
        ok = fail(r, "connecting the input", hr);
    } else if (FAILED(hr = pins[1]->Connect(sink->m_pin, nullptr))) {
        ok = fail(r, "connecting the output", hr);
    } else if (FAILED(hr = sink->Run(0)) || FAILED(hr = f->Run(0)) || FAILED(hr = src->Run(0))) {
        // The filters were started from the sink back to the source, so each one is running before
        // data can reach it.
        ok = fail(r, "Run", hr);
    } else {
        // The decoder drains its component before it passes the end of
        // stream on: every picture is in when the sink sees it.
        src->push(units);
        // The unsigned difference of two tick counts stays right when the counter wraps: from
        // 0xFFFFFFF0 to 0x10 is 32 ms.
        const DWORD t0 = GetTickCount();
        while (!sink->m_eos && GetTickCount() - t0 < kWaitMs)
            WaitForSingleObject(sink->m_got, kWaitMs - (GetTickCount() - t0));
        if (!sink->m_eos) ok = fail(r, "waiting for the end of stream", VFW_E_TIMEOUT);
        r->nPicturesAtComplete = sink->m_countAtEos;
        // The source's count and result are read only after it has finished delivering.
        src->join();
        r->nAccessUnits = src->m_delivered;
        if (FAILED(src->m_result)) ok = fail(r, "delivering an access unit", src->m_result);
    }
    // Reached on the failure paths too, where the join above was not run.
    src->join();
    src->Stop();
    f->Stop();
    sink->Stop();
    // Taken after the three filters have stopped, so the numbers no longer change.
    r->nPictures = sink->m_count;
    r->nWidth = sink->m_w;
    r->nHeight = sink->m_h;
    if (sink->m_bad) ok = fail(r, "a sample without its NV12 pair", E_FAIL);
    // Written after a failure as well, with whatever pictures arrived by then.
    if (FILE* o = std::fopen(out, "wb")) {
        std::fwrite(sink->m_pictures.data(), 1, sink->m_pictures.size(), o);
        std::fclose(o);
    }
    // Pins can be disconnected only when their filters are stopped, and each end of a connection
    // has to be told separately.
    src->m_pin->Disconnect();
    for (IPin* p : pins) p->Disconnect();
    sink->m_pin->Disconnect();
    release_all(pins);
    src->NonDelegatingRelease();
    sink->NonDelegatingRelease();
    f->Release();
    return ok;
}


// ---- a graph from a file: reader -> video parser -> decoder -> capture renderer ----------
DSHOW_GUID(CLSID_BoardCaptureRenderer, 0x5A1D0C35, 0x1B2C, 0x4D3E, 0x8F, 0x40, 0x51, 0x62, 0x73, 0x84, 0x95, 0xA8)

// Keeps each picture it is given, copied out of its NV12 pair, and shows
// it at once; the base class posts EC_COMPLETE after the end of stream. A
// flush (a seek) starts the pictures afresh.
class CaptureRenderer : public CBaseRenderer {
public:
    CaptureRenderer() : CBaseRenderer(CLSID_BoardCaptureRenderer, u"capture renderer", nullptr, &m_hr) {
        m_tm = TiledMemoryOpen();
        m_got = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~CaptureRenderer() override {
        TiledMemoryClose(m_tm);
        CloseHandle(m_got);
    }
    // Anything other than S_OK turns the type down. take_size() depends on the VideoInfo format
    // accepted here.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return IsEqualGUID(mt->majortype, MEDIATYPE_Video) && IsEqualGUID(mt->formattype, FORMAT_VideoInfo) ? S_OK
                                                                                                          : S_FALSE;
    }
    // Gives the picture size agreed at connection; a sample with its own type can change it later
    // in DoRenderSample().
    HRESULT SetMediaType(const CMediaType* mt) override {
        take_size(mt);
        return S_OK;
    }
    HRESULT DoRenderSample(IMediaSample* s) override {
        // Keeps a flush from clearing the pictures in the middle of a copy, so m_pictures and
        // m_count stay in step.
        CAutoLock l(&m_picturesLock);
        AM_MEDIA_TYPE* changed = nullptr;
        if (s->GetMediaType(&changed) == S_OK && changed) {
            take_size(changed);
            DeleteMediaType(changed);
        }
        if (CopySamplePictureToLinear(m_tm, s, m_w, m_h, m_pictures))
            ++m_count;
        else
            ++m_bad;
        SetEvent(m_got);
        return S_OK;
    }
    // Lets the base class stop the flow first, then moves the count aside. If 5 pictures came
    // before a seek and 3 after, m_before is 5, m_count is 3, m_flushes is 1, and m_pictures holds
    // only the last 3.
    HRESULT BeginFlush() override {
        HRESULT hr = CBaseRenderer::BeginFlush();
        CAutoLock l(&m_picturesLock);
        m_before += m_count;
        m_count = 0;
        m_pictures.clear();
        ++m_flushes;
        return hr;
    }
    HRESULT GetSampleTimes(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) override { return S_FALSE; }
    void take_size(const AM_MEDIA_TYPE* mt) {
        // A missing or short format block leaves the previous size in force instead of being read
        // past its end.
        if (!mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER)) return;
        const auto* vi = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
        m_w = uint32_t(vi->bmiHeader.biWidth);
        m_h = uint32_t(std::abs(vi->bmiHeader.biHeight));
    }
    HRESULT m_hr = S_OK;
    TiledMemoryClient* m_tm;
    HANDLE m_got;
    CCritSec m_picturesLock;
    std::vector<BYTE> m_pictures;   // since the last flush
    // Of these, a flush resets only m_count. m_bad goes on counting, so a bad sample from before a
    // seek still fails the run.
    uint32_t m_count = 0, m_w = 0, m_h = 0, m_bad = 0;
    uint32_t m_before = 0, m_flushes = 0;   // pictures before the last flush, and the flushes
};

// On failure the step is recorded and null returned; play_file() then skips the filters that would
// come after it.
IBaseFilter* create(REFCLSID clsid, CodecBoard_Result* r, const char* step) {
    IBaseFilter* f = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f));
    if (FAILED(hr) || !f) fail(r, step, hr), f = nullptr;
    return f;
}

// The first pin of `f` in direction `dir`, held.
IPin* pin_of(IBaseFilter* f, PIN_DIRECTION dir) {
    std::vector<IPin*> pins = pins_of(f);
    IPin* found = nullptr;
    for (IPin* p : pins) {
        PIN_DIRECTION d;
        // The reference is added before release_all() drops the enumerator's, so the pin returned
        // belongs to the caller. Null means no pin in that direction.
        if (!found && SUCCEEDED(p->QueryDirection(&d)) && d == dir) found = p, found->AddRef();
    }
    release_all(pins);
    return found;
}

// Waits in board time until `renderer` has `pictures` pictures since its
// last flush, or kWaitMs passed.
void wait_pictures(CaptureRenderer* renderer, uint32_t pictures) {
    // Returns in the same way for both outcomes, so the caller compares m_count again to tell them
    // apart.
    const DWORD t0 = GetTickCount();
    while (renderer->m_count < pictures && GetTickCount() - t0 < kWaitMs)
        WaitForSingleObject(renderer->m_got, kWaitMs - (GetTickCount() - t0));
}

// Plays `file` through reader -> parser -> decoder -> capture renderer.
// With seekAfter non-zero, the running graph is sent to seekMs once that
// many pictures came. The graph must then complete; the pictures since the
// last flush go to `out`.
bool play_file(const char* file, const char* out, uint32_t seekAfter, uint32_t seekMs, CodecBoard_Result* r) {
    // Once `ok` is false the remaining steps are skipped, but the teardown at the end still runs.
    // That is why the pointers start as null and are tested before release.
    IGraphBuilder* graph = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&graph));
    if (FAILED(hr) || !graph) return fail(r, "making the filter graph", hr);
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    IMediaSeeking* seeking = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    CaptureRenderer* renderer = held(new CaptureRenderer);
    IBaseFilter* reader = create(CLSID_CachingFileReader, r, "making the caching file reader");
    IBaseFilter* parser = reader ? create(CLSID_VideoParserFilter, r, "making the video parser") : nullptr;
    const size_t len = std::strlen(file);
    // The comparison is case-sensitive and needs at least one character before the suffix. Files
    // with another ending go to the H.264 decoder.
    const bool mpeg4 = len > 4 && std::strcmp(file + len - 4, ".m4v") == 0;
    IBaseFilter* decoder = parser ? create(mpeg4 ? CLSID_MPEG4Decoder : CLSID_H264Decoder, r, "making the decoder filter")
                                  : nullptr;
    bool ok = decoder != nullptr && control && events && seeking;
    std::u16string name;
    // Widens the path one character at a time, so it is meant for plain ASCII paths.
    for (const char* c = file; *c; ++c) name.push_back(char16_t(*c));
    IFileSourceFilter* source = nullptr;
    if (ok && (FAILED(hr = reader->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&source))) ||
               FAILED(hr = source->Load(name.c_str(), nullptr))))
        ok = fail(r, "loading the file", hr);
    if (source) source->Release();
    IBaseFilter* chain[] = {reader, parser, decoder, renderer};
    const char16_t* names[] = {u"reader", u"parser", u"decoder", u"renderer"};
    // The graph connects only pins of filters it contains, so the whole chain is added before the
    // first link.
    for (int i = 0; ok && i < 4; ++i)
        if (FAILED(hr = graph->AddFilter(chain[i], names[i]))) ok = fail(r, "adding a filter", hr);
    static const char* const links[] = {"connecting the reader to the parser", "connecting the parser to the decoder",
                                        "connecting the decoder to the renderer"};
    for (int i = 0; ok && i < 3; ++i) {
        IPin* o = pin_of(chain[i], PINDIR_OUTPUT);
        IPin* in = pin_of(chain[i + 1], PINDIR_INPUT);
        // ConnectDirect puts no other filter in between, so the chain stays exactly these four. If
        // a pin is missing, `hr` still holds an older success, hence E_FAIL.
        if (!o || !in || FAILED(hr = graph->ConnectDirect(o, in, nullptr))) ok = fail(r, links[i], o && in ? hr : E_FAIL);
        if (o) o->Release();
        if (in) in->Release();
    }
    if (ok) {
        std::vector<IPin*> pins = pins_of(decoder);
        r->nPins = uint32_t(pins.size());
        release_all(pins);
    }
    if (ok && FAILED(hr = control->Run())) ok = fail(r, "Run", hr);
    if (ok && seekAfter) {
        wait_pictures(renderer, seekAfter);
        // Too few pictures means that the wait ran out; the seek is then not attempted.
        if (renderer->m_count < seekAfter) ok = fail(r, "waiting for the pictures before the seek", E_FAIL);
        // Milliseconds to units of 100 ns: 1500 becomes 15,000,000.
        LONGLONG at = LONGLONG(seekMs) * 10000;
        if (ok && FAILED(hr = seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr,
                                                    AM_SEEKING_NoPositioning)))
            ok = fail(r, "seeking", hr);
        // BeginFlush() filled this in during the seek. It can exceed seekAfter, as the graph goes
        // on playing between the wait and the flush.
        r->nPicturesBeforeSeek = renderer->m_before;
    }
    if (ok) {
        // The decoder drains its component before it passes the end of
        // stream on: every picture is in when the graph completes.
        LONG code = 0;
        // Completion by another event code is a failure too; that code is then reported in place
        // of the HRESULT, which was a success.
        if (FAILED(hr = events->WaitForCompletion(LONG(kWaitMs), &code)) || code != EC_COMPLETE)
            ok = fail(r, "waiting for the graph to complete", FAILED(hr) ? hr : HRESULT(code));
        // Kept apart from nPictures, which is read after the stop, so that a late picture shows as
        // a difference.
        r->nPicturesAtComplete = renderer->m_count;
        LONG ev;
        LONG_PTR p1, p2;
        // Takes the events left in the queue with a timeout of zero, counting the EC_COMPLETE
        // ones, and ends as soon as there are none.
        while (events->GetEvent(&ev, &p1, &p2, 0) == S_OK)
            if (ev == EC_COMPLETE) ++r->nCompletes;
    }
    // Stops the graph before the renderer's numbers and pictures are read.
    if (control) control->Stop();
    r->nPictures = renderer->m_count;
    r->nFlushes = renderer->m_flushes;
    r->nWidth = renderer->m_w;
    r->nHeight = renderer->m_h;
    if (renderer->m_bad) ok = fail(r, "a sample without its NV12 pair", E_FAIL);
    if (FILE* o = std::fopen(out, "wb")) {
        std::fwrite(renderer->m_pictures.data(), 1, renderer->m_pictures.size(), o);
        std::fclose(o);
    }
    // Takes the filters out of the graph, which breaks their connections, before the references
    // held here are released.
    for (int i = 0; i < 4; ++i)
        if (chain[i]) graph->RemoveFilter(chain[i]);
    if (seeking) seeking->Release();
    if (events) events->Release();
    if (control) control->Release();
    graph->Release();
    for (IBaseFilter* f : {decoder, parser, reader})
        if (f) f->Release();
    renderer->NonDelegatingRelease();
    return ok;
}

}  // namespace

// Starts the OpenMAX core before COM and ends it after, so the core outlasts the filters that call
// into it. Returns 0 or -1, with the first failed step in `r`.
extern "C" CODEC_BOARD_API int32_t CodecBoard_decode(const char* stream, const char* out, uint32_t w, uint32_t h,
                                                     CodecBoard_Result* r) {
    *r = CodecBoard_Result{};
    // The image's OpenMAX core is what the module's imports of "OMX_Core" find.
    if (OMX_Init() != OMX_ErrorNone) return fail(r, "OMX_Init", E_FAIL), -1;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const bool ok = decode(stream, out, w, h, r);
    CoUninitialize();
    OMX_Deinit();
    return ok ? 0 : -1;
}

// Plays the whole file; a seekAfter of 0 tells play_file() not to seek.
extern "C" CODEC_BOARD_API int32_t CodecBoard_playFile(const char* file, const char* out, CodecBoard_Result* r) {
    *r = CodecBoard_Result{};
    if (OMX_Init() != OMX_ErrorNone) return fail(r, "OMX_Init", E_FAIL), -1;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const bool ok = play_file(file, out, 0, 0, r);
    CoUninitialize();
    OMX_Deinit();
    return ok ? 0 : -1;
}

extern "C" CODEC_BOARD_API int32_t CodecBoard_seekWhilePlaying(const char* file, const char* out, uint32_t seekAfter,
                                                                 uint32_t seekMs, CodecBoard_Result* r) {
    *r = CodecBoard_Result{};
    if (OMX_Init() != OMX_ErrorNone) return fail(r, "OMX_Init", E_FAIL), -1;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Raises 0 to 1, because play_file() takes 0 to mean no seek at all.
    const bool ok = play_file(file, out, seekAfter ? seekAfter : 1, seekMs, r);
    CoUninitialize();
    OMX_Deinit();
    return ok ? 0 : -1;
}

// Reads back the profile and level the encoder's component holds right after creation, with no pin
// connected and nothing running.
extern "C" CODEC_BOARD_API int32_t CodecBoard_encoderProfile(CodecBoard_Result* r) {
    *r = CodecBoard_Result{};
    if (OMX_Init() != OMX_ErrorNone) return fail(r, "OMX_Init", E_FAIL), -1;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IBaseFilter* f = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_H264Encoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&f));
    bool ok = SUCCEEDED(hr) && f;
    if (!ok) {
        fail(r, "CoCreateInstance", hr);
    } else {
        OMX_HANDLETYPE component = component_of(f);
        std::vector<IPin*> pins = pins_of(f);
        r->nPins = uint32_t(pins.size());
        release_all(pins);
        OMX_VIDEO_PARAM_AVCTYPE avc{};
        avc.nSize = sizeof avc;
        avc.nVersion.nVersion = 0x00000101;
        avc.nPortIndex = 1;
        // A filter without a component takes the same error path as a failed read.
        OMX_ERRORTYPE e = component ? OMX_GetParameter(component, OMX_IndexParamVideoAvc, &avc) : OMX_ErrorInvalidComponent;
        if (e != OMX_ErrorNone) {
            // The OpenMAX error code is stored as it is in the HRESULT field, so for this step
            // `hr` has to be read as an OpenMAX code.
            ok = fail(r, "GetParameter(OMX_IndexParamVideoAvc)", HRESULT(e));
        } else {
            r->eProfile = uint32_t(avc.eProfile);
            r->eLevel = uint32_t(avc.eLevel);
        }
        // Released before COM and the OpenMAX core are shut down, as the filter gives up its
        // component at this point.
        f->Release();
    }
    CoUninitialize();
    OMX_Deinit();
    return ok ? 0 : -1;
}
