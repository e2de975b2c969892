// record_road: the recording road test's host image. The host link stack
// (link_main.cpp) with the OpenMAX core, beside the SysM3 stand-in and
// mediacore; the playback road's player (mp4_play.cpp) is linked in too.
// The recording graph: a camera-like source that puts each NV12 frame into
// one of its tiled pairs and hands the encoder the three words of that
// pair (address, offset, frame count), as the camera does; a PCM source;
// the H.264 encoder filter (the firmware's encoder behind the host core),
// the AAC encoder filter (the DSP's stand-in) and the multiplexer, made by
// CLSID from the board's modules.
#include "record_road.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "OMX_Core.h"
#include "codec_filters/catalogue.h"
#include "filters/nv12.h"
#include "filters/tiled_memory.h"
#include "moov_writer/moov_writer.h"
#include "riff_writer/avi_sink.h"
#include "fill_source.h"
#include "pcm_type.h"

namespace {
// Whether an input pin of the AVI sink has taken its end of stream.
bool avi_pin_ended(IPin* p) {
    // The cast is unchecked, so the pin must belong to the AVI sink. Record::run keeps to this by
    // calling it only when it made the writer from CLSID_AVISinkFilter, with pins that connect has
    // already found.
    return static_cast<CAVISinkInputPin*>(p)->EndOfStreamSeen();
}


// The camera and the PCM source share the first identifier. That works here because both are made
// with new and handed to the graph directly, not looked up by CLSID.
DSHOW_GUID(CLSID_RecordRoadSource, 0x6B0E91C2, 0x3D4F, 0x4A51, 0x8C, 0x62, 0x17, 0x28, 0x39, 0x4A, 0x5B, 0x6C)
DSHOW_GUID(CLSID_RecordRoadCapture, 0x6B0E91C3, 0x3D4F, 0x4A51, 0x8C, 0x62, 0x17, 0x28, 0x39, 0x4A, 0x5B, 0x6C)

constexpr DWORD kWaitMs = 30000;

// Returns the whole file, or an empty vector when the path is null or the file cannot be opened.
// Callers can't tell those cases from an empty file; Record::run treats them alike and fails with
// "reading the media".
std::vector<BYTE> slurp(const char* path) {
    std::vector<BYTE> d;
    if (FILE* f = path ? std::fopen(path, "rb") : nullptr) {
        BYTE buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
        std::fclose(f);
    }
    return d;
}

// Only the first failure is kept: once pFailedStep is set, later calls leave both it and hr alone,
// so a timeout is not hidden by a Stop that fails after it. The pointer is stored, not the text,
// so step must outlive the summary; the callers here pass string literals. It returns false so
// that callers can write "return fail(...)" or "ok = fail(...)".
bool fail(RecordRoad_Summary* s, const char* step, HRESULT hr) {
    if (!s->pFailedStep) s->pFailedStep = step, s->hr = int32_t(hr);
    return false;
}

// ---- the sources ----------------------------------------------------------------------------
using rig::FillSource;

// The camera: each of its samples stands for one tiled NV12 pair for good
// (the encoder registers the pair behind a sample once, then knows the
// sample by itself); a frame is written into the pair of the sample it
// goes out in.
class CameraSource : public FillSource {
public:
    // Takes count frames of w x h NV12 laid end to end in frames. The media type describes the
    // full picture, although the samples themselves carry only a 12-byte descriptor of where the
    // picture lies.
    CameraSource(std::vector<BYTE> frames, uint32_t w, uint32_t h, uint32_t fps, uint32_t count)
        : FillSource(u"record road camera", CLSID_RecordRoadSource),
          m_frames(std::move(frames)), m_w(w), m_h(h), m_fps(fps), m_count(count), m_tm(TiledMemoryOpen()) {
        // Three 32-bit words a sample: pair, offset and frame count. fill refuses a smaller
        // buffer.
        m_pin->m_size = 12;
        CMediaType& mt = m_pin->m_type;
        mt.SetType(&MEDIATYPE_Video);
        const GUID nv12 = FourccGuid(MAKEFOURCC('N', 'V', '1', '2'));
        mt.SetSubtype(&nv12);
        mt.SetFormatType(&FORMAT_VideoInfo);
        // NV12 has one luma byte a pixel and half as many chroma bytes, hence 3 / 2 and 12 bits a
        // pixel: 176 x 144 gives 25344 + 12672 = 38016 bytes.
        mt.SetSampleSize(w * h * 3 / 2);
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        std::memset(vih, 0, sizeof *vih);
        // In units of 100 ns, rounded down: 30 frames a second give 333333.
        vih->AvgTimePerFrame = 10000000 / fps;
        vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih->bmiHeader.biWidth = LONG(w);
        vih->bmiHeader.biHeight = LONG(h);
        vih->bmiHeader.biPlanes = 1;
        vih->bmiHeader.biBitCount = 12;
        vih->bmiHeader.biCompression = MAKEFOURCC('N', 'V', '1', '2');
        vih->bmiHeader.biSizeImage = w * h * 3 / 2;
    }
    // The pairs go back before the client they were allocated from is closed. ~Record releases the
    // encoder filters before it drops its reference to the camera, so the pairs are still there
    // while the encoder is being torn down.
    ~CameraSource() override {
        for (auto& [sample, pair] : m_pairs) TiledMemoryFree2D(m_tm, pair);
        TiledMemoryClose(m_tm);
    }
    // Produces frame k: finds or makes the sample's pair, copies the picture into it, then writes
    // the descriptor and the times. S_FALSE marks the end after m_count frames; E_FAIL means too
    // little input, a buffer under 12 bytes, or a pair that could not be allocated or mapped.
    HRESULT fill(uint32_t k, IMediaSample* s) override {
        const size_t frame = size_t(m_w) * m_h * 3 / 2;
        if (k == m_count) return S_FALSE;
        if ((k + 1) * frame > m_frames.size() || s->GetSize() < 12) return E_FAIL;
        // operator[] adds a zero for a sample not seen before, and zero stands for "no pair yet",
        // so allocation happens once for each sample object. When the sample comes round again,
        // its old pair is overwritten with the new frame.
        uint32_t& pair = m_pairs[s];
        if (!pair && !(pair = TiledMemoryAlloc2D(m_tm, PRQ_FORMAT_NV12, m_w, m_h, 0))) return E_FAIL;
        BYTE info[PRQ_MAP2D_INFO_SIZE] = {};
        if (!TiledMemoryMap2D(m_tm, pair, info)) return E_FAIL;
        // The mapping reports its two plane addresses as 32-bit words, which are widened to
        // pointers below. This relies on the mapped planes lying in the low 4 GiB of the address
        // space.
        uint32_t y = 0, uv = 0;
        std::memcpy(&y, info + PRQ_MAP2D_LUMA, 4);
        std::memcpy(&uv, info + PRQ_MAP2D_CHROMA, 4);
        // The input rows are m_w bytes apart and the chroma follows the luma directly, while the
        // mapped planes have rows PRQ_MAP_PITCH apart, so one flat memcpy would not do.
        CopyLinearTo2D(m_frames.data() + k * frame, m_w, m_h, reinterpret_cast<uint8_t*>(uintptr_t(y)),
                       reinterpret_cast<uint8_t*>(uintptr_t(uv)), PRQ_MAP_PITCH);
        // Only the mapping ends here. The pair stays allocated, since the sample sent on refers to
        // it by its address.
        TiledMemoryUnmap2D(m_tm, pair);
        BYTE* d = nullptr;
        s->GetPointer(&d);
        const uint32_t words[3] = {pair, 0, k};
        std::memcpy(d, words, sizeof words);
        s->SetActualDataLength(12);
        // Both times are computed from k and not by adding up a rounded duration, so no error
        // gathers and each stop equals the next start. At 30 frames a second, frame 1 runs from
        // 333333 to 666666 and frame 2 from 666666 to 1000000.
        REFERENCE_TIME start = REFERENCE_TIME(k) * 10000000 / m_fps, stop = REFERENCE_TIME(k + 1) * 10000000 / m_fps;
        s->SetTime(&start, &stop);
        s->SetSyncPoint(TRUE);
        return S_OK;
    }
    // The number of different sample objects seen so far, not of frames: 100 frames sent through 4
    // recycled samples count as 4. Record::run reports it as nCameraBuffers.
    size_t pairs() const { return m_pairs.size(); }

private:
    std::vector<BYTE> m_frames;
    uint32_t m_w, m_h, m_fps, m_count;
    TiledMemoryClient* m_tm;
    // Keyed by the address of the sample object, which is therefore expected to stay the same
    // object for as long as the source delivers.
    std::map<IMediaSample*, uint32_t> m_pairs;
};

// Cuts 16-bit interleaved PCM into buffers and derives each buffer's times from its byte position
// in the whole recording. m_block is the size of one sample frame, 4 bytes for stereo, and m_at is
// the position of the next byte to send.
class PcmSource : public FillSource {
public:
    PcmSource(std::vector<BYTE> pcm, uint32_t rate, uint32_t channels, uint32_t bytes)
        : FillSource(u"record road pcm", CLSID_RecordRoadSource),
          m_pcm(std::move(pcm)), m_rate(rate), m_block(channels * 2), m_bytes(bytes) {
        m_pin->m_size = LONG(bytes);
        m_pin->m_type = rig::PcmType(WORD(channels), rate);
        m_pin->m_type.SetSampleSize(m_block);
    }
    // At most m_bytes a buffer, whole sample frames, as many as the buffer holds.
    HRESULT fill(uint32_t, IMediaSample* s) override {
        const size_t at = m_at;
        if (at >= m_pcm.size()) return S_FALSE;
        // Rounds the buffer's size down to whole sample frames: 1000 bytes with 4-byte frames stay
        // 1000, and 1002 also give 1000.
        const size_t room = size_t(s->GetSize()) / m_block * m_block;
        const size_t n = std::min<size_t>({m_bytes, room, m_pcm.size() - at});
        BYTE* d = nullptr;
        // A buffer too small for one sample frame gives n == 0. Failing here keeps the source from
        // sending empty samples without ever moving m_at.
        if (n == 0 || FAILED(s->GetPointer(&d))) return E_FAIL;
        std::memcpy(d, m_pcm.data() + at, n);
        m_at += n;
        s->SetActualDataLength(LONG(n));
        // Counted in sample frames from the start of the data, so rounding does not add up. For
        // 44100 Hz stereo, a first buffer of 8192 bytes holds 2048 frames and runs from 0 to
        // 464399.
        REFERENCE_TIME start = REFERENCE_TIME(at / m_block) * 10000000 / m_rate,
                       stop = REFERENCE_TIME((at + n) / m_block) * 10000000 / m_rate;
        s->SetTime(&start, &stop);
        s->SetSyncPoint(TRUE);
        return S_OK;
    }

private:
    std::vector<BYTE> m_pcm;
    uint32_t m_rate, m_block, m_bytes;
    size_t m_at = 0;
};

// ---- the encoders' own output ----------------------------------------------------------------
// A sink that writes what an encoder gives to a host file: video as the
// bytes come, AAC one access unit at a time (by the frame table the
// encoder hangs on each sample) behind an ADTS header, so that ffmpeg
// reads either without a container.
class CapturePin : public CBaseInputPin {
public:
    CapturePin(CBaseFilter* f, CCritSec* lock, HRESULT* phr) : CBaseInputPin(u"capture in", f, lock, phr, u"In") {}
    // Takes whatever type the encoder offers; Receive looks at the connected major type to choose
    // between raw video and ADTS framing.
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP Receive(IMediaSample* s) override {
        // The base class checks the stream's state first. Anything but S_OK, S_FALSE during a
        // flush included, means the sample must not be written.
        HRESULT hr = CBaseInputPin::Receive(s);
        if (hr != S_OK) return hr;
        BYTE* d = nullptr;
        s->GetPointer(&d);
        const uint32_t length = uint32_t(s->GetActualDataLength());
        if (!m_file || !d) return S_OK;
        if (!IsEqualGUID(m_mt.majortype, MEDIATYPE_Audio)) {
            std::fwrite(d, 1, length, m_file);
            return S_OK;
        }
        AM_MEDIA_TYPE* mt = nullptr;
        // The format block of the connection is the fallback. A type attached to the sample
        // replaces it for this sample only, which is how the frame table can change from one
        // sample to the next.
        const BYTE* blk = m_mt.pbFormat;
        uint32_t blkBytes = m_mt.cbFormat;
        if (s->GetMediaType(&mt) == S_OK && mt && mt->pbFormat) blk = mt->pbFormat, blkBytes = mt->cbFormat;
        uint32_t rate = 0, channels = 0, object = 2, count = 0;
        // The block is read as: rate at byte 0, channels at 6, object type at 9 (zero keeps the
        // default 2), unit count at 12, then one 32-bit length for each unit from 16. A count over
        // 10, or one whose table would pass the end of the block, is dropped: 3 units need 28
        // bytes, so a block of 24 gives count 0.
        if (blk && blkBytes >= 16) {
            std::memcpy(&rate, blk, 4);
            channels = blk[6];
            if (blk[9]) object = blk[9];
            std::memcpy(&count, blk + 12, 4);
            if (count > 10 || 16 + 4 * count > blkBytes) count = 0;
        }
        uint32_t at = 0;
        // With no usable count the whole sample is written as one unit. Otherwise lengths of 200
        // and 180 in a 380-byte sample give two units at 0 and 200. A length that passes the end
        // of the sample stops the loop, so nothing is read beyond the data.
        for (uint32_t i = 0; i < (count ? count : 1) && at < length; ++i) {
            uint32_t n = length - at;
            if (count) std::memcpy(&n, blk + 16 + 4 * i, 4);
            if (n > length - at) break;
            write_adts(d + at, n, rate, channels, object);
            at += n;
        }
        // Must come after the loop, because blk may point into this type's format block.
        if (mt) DeleteMediaType(mt);
        return S_OK;
    }
    // The file is flushed before m_ended is set, so whoever sees the flag finds the bytes already
    // handed to the system.
    STDMETHODIMP EndOfStream() override {
        if (m_file) std::fflush(m_file);
        m_ended = true;
        return CBaseInputPin::EndOfStream();
    }
    // Puts a 7-byte ADTS header without CRC before one access unit. The length field counts the
    // header too. Example: 100 bytes, 44100 Hz, 2 channels, object 2 give len 107 and the bytes FF
    // F1 50 80 0D 7F FC.
    void write_adts(const BYTE* unit, uint32_t n, uint32_t rate, uint32_t channels, uint32_t object) {
        static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
        // The position in kRates is the frequency index of the header; a rate not in the table
        // leaves 4, that is 44100.
        uint32_t index = 4;
        for (uint32_t i = 0; i < 12; ++i)
            if (kRates[i] == rate) index = i;
        const uint32_t len = n + 7;
        const BYTE h[7] = {0xFF, 0xF1, BYTE(((object - 1) & 3) << 6 | index << 2 | (channels >> 2 & 1)),
                           BYTE((channels & 3) << 6 | (len >> 11 & 3)), BYTE(len >> 3), BYTE((len & 7) << 5 | 0x1F),
                           0xFC};
        std::fwrite(h, 1, 7, m_file);
        std::fwrite(unit, 1, n, m_file);
    }
    // Opened and closed by Capture, not by the pin. Null when the file could not be opened, in
    // which case Receive drops the data.
    FILE* m_file = nullptr;
    volatile bool m_ended = false;
};

// A one-pin filter that owns its pin and the pin's file. The constructor cannot report a failed
// open, so Record::run asks opened() before it adds the filter to the graph.
class Capture : public CBaseFilter {
public:
    explicit Capture(const std::string& path) : CBaseFilter(u"record road capture", nullptr, &m_lock, CLSID_RecordRoadCapture) {
        HRESULT hr = S_OK;
        m_pin = new CapturePin(this, &m_lock, &hr);
        m_pin->m_file = std::fopen(path.c_str(), "wb");
    }
    ~Capture() override {
        if (m_pin->m_file) std::fclose(m_pin->m_file);
        delete m_pin;
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    bool ended() const { return m_pin->m_ended; }
    bool opened() const { return m_pin->m_file != nullptr; }
    CCritSec m_lock;
    CapturePin* m_pin;
};

// Ignores case: "clip.AVI" matches, "avi" is too short. Record::run picks the writer by this
// alone. The cast to unsigned char is needed because tolower is undefined for negative values
// other than EOF.
bool ends_with_avi(const char* name) {
    const size_t n = std::strlen(name);
    if (n < 4) return false;
    std::string tail(name + n - 4);
    for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".avi";
}

// ---- the graph ------------------------------------------------------------------------------
IPin* pin_of(IBaseFilter* f, PIN_DIRECTION want, int index) {
    IEnumPins* e = nullptr;
    if (FAILED(f->EnumPins(&e)) || !e) return nullptr;
    IPin* p = nullptr;
    IPin* found = nullptr;
    while (!found && e->Next(1, &p, nullptr) == S_OK) {
        PIN_DIRECTION d;
        p->QueryDirection(&d);
        if (d == want && index-- == 0) found = p;
        else p->Release();
    }
    e->Release();
    return found;
}

// One recording from building the graph to taking it down. run may return at any step; the
// destructor then cleans up whatever was made so far, which is why every pointer starts as null.
struct Record {
    Record(const RecordRoad_Options* opts, RecordRoad_Summary* sum) : o(opts), s(sum) {}
    const RecordRoad_Options* o;
    RecordRoad_Summary* s;
    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    CameraSource* camera = nullptr;
    PcmSource* pcm = nullptr;
    Capture* videoCapture = nullptr;
    Capture* audioCapture = nullptr;
    bool avi = false;
    std::vector<IBaseFilter*> made;

    // The filter goes into made before AddFilter is tried, so the destructor releases it even when
    // the graph refuses it. The pointer returned is borrowed from made and must not be released by
    // the caller.
    IBaseFilter* add(REFCLSID clsid, const char16_t* name, const char* step) {
        IBaseFilter* f = nullptr;
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f));
        if (FAILED(hr) || !f) return fail(s, step, FAILED(hr) ? hr : E_FAIL), nullptr;
        made.push_back(f);
        if (FAILED(hr = graph->AddFilter(f, name))) return fail(s, step, hr), nullptr;
        return f;
    }
    // Joins the first output pin of from straight to the given input pin, with no filter put in
    // between. A missing pin counts as E_FAIL. The references from pin_of are dropped on success
    // and failure alike.
    bool connect(IBaseFilter* from, IBaseFilter* to, int toPin, const char* step) {
        IPin* out = pin_of(from, PINDIR_OUTPUT, 0);
        IPin* in = pin_of(to, PINDIR_INPUT, toPin);
        HRESULT hr = out && in ? graph->ConnectDirect(out, in, nullptr) : E_FAIL;
        if (out) out->Release();
        if (in) in->Release();
        return SUCCEEDED(hr) || fail(s, step, hr);
    }
    bool run() {
        HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                      reinterpret_cast<void**>(&graph));
        if (FAILED(hr) || !graph) return fail(s, "the filter graph", hr);
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
        if (!control || !events) return fail(s, "the graph's interfaces", E_NOINTERFACE);
        // Every EC_COMPLETE of the multiplexer comes through: one a stream.
        events->CancelDefaultHandling(EC_COMPLETE);
        std::vector<BYTE> frames = slurp(o->nv12), samples = slurp(o->pcm);
        // Checks up front that the file holds all the frames asked for; a longer file is fine, its
        // rest is not used.
        if (frames.size() < size_t(o->frames) * o->width * o->height * 3 / 2 || samples.empty())
            return fail(s, "reading the media", E_FAIL);
        camera = new CameraSource(std::move(frames), o->width, o->height, o->fps, o->frames);
        pcm = new PcmSource(std::move(samples), o->rate, o->channels, o->pcmBytes ? o->pcmBytes : 8192);
        // Base class objects start with a count of zero. This reference is Record's own, so the
        // sources outlive their removal from the graph and their counters can still be read;
        // ~Record gives it back.
        camera->NonDelegatingAddRef();
        pcm->NonDelegatingAddRef();
        if (FAILED(hr = graph->AddFilter(camera, u"camera")) || FAILED(hr = graph->AddFilter(pcm, u"pcm")))
            return fail(s, "adding the sources", hr);
        // Any value other than MPEG-4 and H.263 selects H.264.
        const CLSID& encoder = o->video == RECORD_ROAD_MPEG4  ? CLSID_MPEG4Encoder
                               : o->video == RECORD_ROAD_H263 ? CLSID_H263Encoder
                                                              : CLSID_H264Encoder;
        IBaseFilter* video = add(encoder, u"video encoder", "the video encoder filter");
        IBaseFilter* audio = video ? add(CLSID_AACEncoder, u"aac encoder", "the AAC encoder filter") : nullptr;
        if (!audio) return false;
        if (!connect(camera, video, 0, "connecting the camera to the video encoder filter") ||
            !connect(pcm, audio, 0, "connecting the PCM source to the AAC encoder filter"))
            return false;
        IBaseFilter* writer = nullptr;
        if (o->elementary) {
            // The encoders' own output, without a writer.
            const std::string base = o->elementary;
            videoCapture = new Capture(base + ".video");
            audioCapture = new Capture(base + ".aac");
            videoCapture->NonDelegatingAddRef();
            audioCapture->NonDelegatingAddRef();
            if (!videoCapture->opened() || !audioCapture->opened()) return fail(s, "opening the capture files", E_FAIL);
            if (FAILED(hr = graph->AddFilter(videoCapture, u"video capture")) ||
                FAILED(hr = graph->AddFilter(audioCapture, u"audio capture")))
                return fail(s, "adding the capture sinks", hr);
            if (!connect(video, videoCapture, 0, "connecting the video encoder filter to its capture") ||
                !connect(audio, audioCapture, 0, "connecting the AAC encoder filter to its capture"))
                return false;
        } else {
            avi = ends_with_avi(o->file);
            writer = avi ? add(CLSID_AVISinkFilter, u"avi sink", "the AVI sink")
                         : add(CLSID_MoovWriterFilter, u"mux", "the multiplexer");
            if (!writer) return false;
            // The AVI sink takes AAC on its first pin, the multiplexer video.
            if (!connect(video, writer, avi ? 1 : 0, "connecting the video encoder filter to the writer") ||
                !connect(audio, writer, avi ? 0 : 1, "connecting the AAC encoder filter to the writer"))
                return false;
            IFileSinkFilter* sink = nullptr;
            std::u16string name;
            for (const char* c = o->file; *c; ++c) name.push_back(char16_t(*c));
            if (FAILED(hr = writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink))) ||
                FAILED(hr = sink->SetFileName(name.c_str(), nullptr))) {
                if (sink) sink->Release();
                return fail(s, "naming the file", hr);
            }
            sink->Release();
        }
        // The graph must run before the sources start, since input pins refuse samples while their
        // filter is stopped.
        if (FAILED(hr = control->Run())) return fail(s, "Run", hr);
        camera->start();
        pcm->start();
        // The multiplexer completes once per stream, when its end reaches
        // it; the AVI sink and the captures are asked whether both ends came.
        const DWORD limit = o->waitMs ? o->waitMs : kWaitMs, t0 = GetTickCount();
        bool ok = true;
        if (avi || o->elementary) {
            IPin* a = avi ? pin_of(writer, PINDIR_INPUT, 0) : nullptr;
            IPin* v = avi ? pin_of(writer, PINDIR_INPUT, 1) : nullptr;
            for (;;) {
                const bool done = avi ? avi_pin_ended(a) && avi_pin_ended(v)
                                      : videoCapture->ended() && audioCapture->ended();
                if (done) {
                    // Set by hand, as these sinks are polled and not counted by events. It makes
                    // the summary read as for the multiplexer and keeps the event loop below from
                    // running.
                    s->nCompletes = 2;
                    break;
                }
                LONG ev = 0;
                LONG_PTR p1 = 0, p2 = 0;
                // A timeout of 0 only looks for a waiting event, so the loop gets back to asking
                // the pins every 10 ms or so while still noticing an abort.
                if (events->GetEvent(&ev, &p1, &p2, 0) == S_OK) {
                    if (ev == EC_ERRORABORT) ok = fail(s, "the graph was aborted", HRESULT(p1));
                    events->FreeEventParams(ev, p1, p2);
                    if (!ok) break;
                }
                // The unsigned difference stays right when the tick count wraps round to zero.
                if (GetTickCount() - t0 >= limit) {
                    ok = fail(s, "waiting for the end of both streams", VFW_E_TIMEOUT);
                    break;
                }
                Sleep(10);
            }
            if (a) a->Release();
            if (v) v->Release();
        }
        while (ok && s->nCompletes < 2) {
            const DWORD spent = GetTickCount() - t0;
            LONG ev = 0;
            LONG_PTR p1 = 0, p2 = 0;
            // The limit covers both streams together: with 30000 ms and a first completion at
            // 12000, 18000 are left for the second. Testing spent first keeps limit - spent from
            // going below zero.
            if (spent >= limit || events->GetEvent(&ev, &p1, &p2, LONG(limit - spent)) != S_OK) {
                ok = fail(s, "waiting for the end of both streams", VFW_E_TIMEOUT);
                break;
            }
            if (ev == EC_COMPLETE) ++s->nCompletes;
            else if (ev == EC_ERRORABORT) ok = fail(s, "the graph was aborted", HRESULT(p1));
            events->FreeEventParams(ev, p1, p2);
            if (!ok) break;
        }
        // The counters and results below are read only after both source threads have been joined.
        camera->join();
        pcm->join();
        s->nFramesFed = camera->m_delivered;
        s->nPcmBuffersFed = pcm->m_delivered;
        s->nCameraBuffers = uint32_t(camera->pairs());
        // Stopping the multiplexer finishes the file.
        if (FAILED(hr = control->Stop())) ok = fail(s, "Stop", hr);
        if (FAILED(camera->m_result)) ok = fail(s, "delivering the frames", camera->m_result);
        if (FAILED(pcm->m_result)) ok = fail(s, "delivering the PCM", pcm->m_result);
        return ok;
    }
    // Stops the graph again for the paths where run returned early. Filters leave the graph before
    // the references to them are dropped, and the objects made with new are released last, after
    // the graph itself.
    ~Record() {
        if (control) control->Stop();
        if (graph) {
            for (IBaseFilter* f : made) graph->RemoveFilter(f);
            if (camera) graph->RemoveFilter(camera);
            if (pcm) graph->RemoveFilter(pcm);
            if (videoCapture) graph->RemoveFilter(videoCapture);
            if (audioCapture) graph->RemoveFilter(audioCapture);
        }
        for (IBaseFilter* f : made) f->Release();
        if (events) events->Release();
        if (control) control->Release();
        if (graph) graph->Release();
        if (camera) camera->NonDelegatingRelease();
        if (pcm) pcm->NonDelegatingRelease();
        if (videoCapture) videoCapture->NonDelegatingRelease();
        if (audioCapture) audioCapture->NonDelegatingRelease();
    }
};

}  // namespace

// Returns 0 on success and -1 on failure, with the step and HRESULT in the summary. Clearing the
// summary first matters, because fail only writes while pFailedStep is null.
extern "C" RECORD_ROAD_API int32_t RecordRoad_record(const RecordRoad_Options* o, RecordRoad_Summary* s) {
    *s = RecordRoad_Summary{};
    // The image's OpenMAX core is what the codec module's imports find.
    if (OMX_Init() != OMX_ErrorNone) return fail(s, "OMX_Init", E_FAIL), -1;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool ok;
    {
        // The inner scope makes ~Record release the filters and the graph before CoUninitialize
        // and OMX_Deinit take away what they depend on.
        Record r(o, s);
        ok = r.run();
    }
    CoUninitialize();
    OMX_Deinit();
    return ok ? 0 : -1;
}
