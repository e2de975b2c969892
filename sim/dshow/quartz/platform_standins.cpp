// Stand-ins of the platform's own filters that the board's programs create
// by CLSID: the AVI splitter and the WAV parser (which is also the file
// source of ".wav" files), the ICM and ACM wrappers, the WMA decoder and
// the MPEG audio decoder. They take the media types the programs' tables
// name; the decoders record what they receive (IRendererLog) and hand on
// silence of the same duration, with the same times, as 16-bit PCM.
#include "dshow/graph_tools.h"
#include "dshow/stream_kit.h"
#include "quartz.h"
#include "render_log.h"

namespace quartz {
namespace {

// ---- the WAV parser ---------------------------------------------------------------------------
// RIFF "WAVE": the "fmt " chunk's format and the "data" chunk, handed on
// in blocks of about 100 ms.
class WavParser : public CWholeFileParser {
public:
    // All the work is done in Parse, which gets the whole file in memory and either refuses it or
    // adds one output stream with its samples already cut and stamped.
    explicit WavParser(LPUNKNOWN outer) : CWholeFileParser(u"WAV Parser", outer, CLSID_WavParser, false) {}
    const AMOVIESETUP_FILTER* GetSetupData() override { return &kWavParserSetup; }
    HRESULT Parse(const std::vector<BYTE>& f) override {
        // The size test comes first because the comparisons read up to byte 12. The RIFF length at
        // offset 4 is not looked at; the file's real size bounds the walk instead.
        if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0 || std::memcmp(f.data() + 8, "WAVE", 4) != 0)
            return VFW_E_INVALID_FILE_FORMAT;
        std::vector<BYTE> fmt;
        size_t data = 0, data_len = 0;
        // Each chunk begins with 8 bytes, a four-character id and a little-endian length. The loop
        // runs only while a whole header fits, and `at` grows by at least 8 each time, so it ends
        // even on chunks of length zero.
        for (size_t at = 12; at + 8 <= f.size();) {
            size_t len = ReadLe32(f, at + 4), body = at + 8;
            // A length that runs past the end is cut to what is there, so a truncated file still
            // plays as far as it goes. `body` is at most f.size() here, so the subtraction cannot
            // wrap.
            len = std::min(len, f.size() - body);
            if (std::memcmp(&f[at], "fmt ", 4) == 0) fmt.assign(f.begin() + long(body), f.begin() + long(body + len));
            // Zero in `data` can mean "not found", since the first possible body is at offset 20.
            // If there are several data chunks, the last one wins.
            if (std::memcmp(&f[at], "data", 4) == 0) data = body, data_len = len;
            // RIFF pads chunks to an even length without counting the pad byte: a length of 5
            // moves on by 6.
            at = body + len + (len & 1);
        }
        // 16 bytes are the format's fields up to the bits per sample; cbSize may be absent. A data
        // chunk of length zero passes, and gives a stream without samples and with duration 0.
        if (fmt.size() < 16 || !data) return VFW_E_INVALID_FILE_FORMAT;
        WAVEFORMATEX wf{};
        std::memcpy(&wf, fmt.data(), std::min(fmt.size(), sizeof wf));
        // A format of 17 bytes would have filled just half of cbSize, so anything shorter than the
        // structure gets a clean zero.
        if (fmt.size() < sizeof wf) wf.cbSize = 0;
        // Both values are divisors below.
        if (!wf.nAvgBytesPerSec || !wf.nBlockAlign) return VFW_E_INVALID_FILE_FORMAT;
        CMediaType mt(&MEDIATYPE_Audio);
        // The format tag takes the place of the FOURCC code in the common subtype pattern, so tag
        // 1 gives MEDIASUBTYPE_PCM.
        GUID sub = FourccGuid(wf.wFormatTag);
        mt.SetSubtype(&sub);
        mt.SetFormatType(&FORMAT_WaveFormatEx);
        mt.SetFormat(reinterpret_cast<BYTE*>(&wf), sizeof wf);
        // A tenth of a second, rounded down to whole alignment units so that no sample frame is
        // split: at 22050 bytes a second and alignment 2, 2205 becomes 2204. The lower bound of
        // one unit keeps the step above zero when a unit lasts longer than 100 ms; with a step of
        // zero the loop below would not end.
        size_t block = std::max<size_t>(wf.nBlockAlign, wf.nAvgBytesPerSec / 10 / wf.nBlockAlign * wf.nBlockAlign);
        std::vector<PreparedSample> samples;
        for (size_t at = 0; at < data_len; at += block) {
            size_t n = std::min(block, data_len - at);
            PreparedSample s;
            s.data.assign(f.begin() + long(data + at), f.begin() + long(data + at + n));
            // Times come from the byte offset, not from adding up durations, so rounding does not
            // build up and each block starts exactly where the one before stopped. At 176400 bytes
            // a second, the block at offset 17640 starts at 1,000,000 units, which is 100 ms.
            s.start = REFERENCE_TIME(at) * UNITS / wf.nAvgBytesPerSec;
            s.stop = REFERENCE_TIME(at + n) * UNITS / wf.nAvgBytesPerSec;
            samples.push_back(std::move(s));
        }
        // The same formula on the full length, so the duration equals the last sample's stop time.
        AddStream(u"Output", mt, std::move(samples), REFERENCE_TIME(data_len) * UNITS / wf.nAvgBytesPerSec);
        return S_OK;
    }
};

// ---- the AVI splitter ---------------------------------------------------------------------------
// "RIFF" "AVI ": the streams of "hdrl" (header "strh", format "strf") and
// their chunks "NNxx" in "movi"; video frames stamped by the stream's rate
// and scale, audio by its byte position.
class AviSplitter : public CWholeFileParser {
public:
    explicit AviSplitter(LPUNKNOWN outer) : CWholeFileParser(u"AVI Splitter", outer, CLSID_AviSplitter, true) {}
    const AMOVIESETUP_FILTER* GetSetupData() override { return &kAviSplitterSetup; }
    // Works in two steps: Walk collects formats and chunks into streams_, then the loop here turns
    // each video or audio stream into a media type and a list of stamped samples for AddStream.
    HRESULT Parse(const std::vector<BYTE>& f) override {
        if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0 || std::memcmp(f.data() + 8, "AVI ", 4) != 0)
            return VFW_E_INVALID_FILE_FORMAT;
        // Walk only appends, so what an earlier Parse left must go first.
        streams_.clear();
        // Starts behind the 12 bytes of "RIFF", length and "AVI ".
        Walk(f, 12, f.size());
        int pins = 0;
        for (size_t i = 0; i < streams_.size(); ++i) {
            Stream& s = streams_[i];
            // Other kinds of stream get no pin, but they keep their place in streams_, because
            // chunk ids refer to streams by that index.
            if (!s.video && !s.audio) continue;
            REFERENCE_TIME duration = 0;
            std::vector<PreparedSample> samples;
            size_t bytes = 0;
            for (size_t k = 0; k < s.chunks.size(); ++k) {
                PreparedSample p;
                // Moved, not copied, so the file's data is not held a further time. The chunks in
                // streams_ are used up after this loop.
                p.data = std::move(s.chunks[k]);
                if (s.video) {
                    // Frame k starts at k * scale / rate seconds. With scale 1001 and rate 30000,
                    // frame 1 starts at 333,666 units and frame 30 at 10,010,000; working from k
                    // keeps the truncation from adding up. The cast comes first so that the
                    // product is 64 bits wide. A stream without a rate has all its times at zero.
                    p.start = s.rate ? REFERENCE_TIME(k) * s.scale * UNITS / s.rate : 0;
                    p.stop = s.rate ? REFERENCE_TIME(k + 1) * s.scale * UNITS / s.rate : 0;
                } else {
                    // `bytes` is the position before this chunk for the start and, once the chunk
                    // is added, behind it for the stop; the order of these three statements
                    // matters.
                    p.start = s.avg_bytes ? REFERENCE_TIME(bytes) * UNITS / s.avg_bytes : 0;
                    bytes += p.data.size();
                    p.stop = s.avg_bytes ? REFERENCE_TIME(bytes) * UNITS / s.avg_bytes : 0;
                }
                // Overwritten on every turn, so it ends as the last chunk's stop, or stays 0 for a
                // stream without chunks.
                duration = p.stop;
                samples.push_back(std::move(p));
            }
            CMediaType mt(s.video ? &MEDIATYPE_Video : &MEDIATYPE_Audio);
            if (s.video) {
                VIDEOINFOHEADER vih{};
                // At most the fixed header is copied; a shorter "strf" leaves the remaining fields
                // at zero.
                std::memcpy(&vih.bmiHeader, s.format.data(), std::min(s.format.size(), sizeof vih.bmiHeader));
                // One frame's duration: scale 1 and rate 25 give 400,000 units, or 40 ms.
                vih.AvgTimePerFrame = s.rate ? REFERENCE_TIME(s.scale) * UNITS / s.rate : 0;
                // The height is negative for pictures stored top row first, while the rectangles
                // need its size.
                vih.rcSource = vih.rcTarget = RECT{0, 0, vih.bmiHeader.biWidth, std::abs(vih.bmiHeader.biHeight)};
                GUID sub = FourccGuid(vih.bmiHeader.biCompression);
                mt.SetSubtype(&sub);
                mt.SetFormatType(&FORMAT_VideoInfo);
                mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih);
            } else {
                WAVEFORMATEX wf{};
                std::memcpy(&wf, s.format.data(), std::min(s.format.size(), sizeof wf));
                // As in the WAV parser: a partly filled cbSize must not be taken for a real one.
                if (s.format.size() < sizeof wf) wf.cbSize = 0;
                GUID sub = FourccGuid(wf.wFormatTag);
                mt.SetSubtype(&sub);
                mt.SetFormatType(&FORMAT_WaveFormatEx);
                mt.SetFormat(reinterpret_cast<BYTE*>(&wf), sizeof wf);
            }
            WCHAR name[16];
            // The number is the stream's index in the file, not a count of pins: if stream 0 is
            // neither video nor audio, the first pin is "Stream 01".
            wsprintfW(name, u"Stream %02d", int(i));
            AddStream(name, mt, std::move(samples), duration);
            ++pins;
        }
        // A file is accepted as soon as it declares one video or audio stream, even if that stream
        // has no chunks.
        return pins ? S_OK : VFW_E_INVALID_FILE_FORMAT;
    }

private:
    // What Walk gathers for one "strl" list: the kind, rate and scale from "strh", the format from
    // "strf", the data from "movi". A rate or avg_bytes left at 0 means unknown, and Parse then
    // uses zero times in place of dividing by it.
    struct Stream {
        bool video = false, audio = false;
        DWORD scale = 1, rate = 0, avg_bytes = 0;
        std::vector<BYTE> format;
        std::vector<std::vector<BYTE>> chunks;
    };
    // Goes through the chunks between `at` and `end` and calls itself for lists. It relies on the
    // file's order: "strl" opens a stream, the "strh" and "strf" after it fill the newest one, and
    // data chunks come once their stream exists.
    void Walk(const std::vector<BYTE>& f, size_t at, size_t end) {
        while (at + 8 <= end) {
            // Cut to the enclosing list's end, so a nested chunk cannot reach beyond its parent.
            // The loop test guarantees that `end - at - 8` is not negative.
            size_t len = std::min<size_t>(ReadLe32(f, at + 4), end - at - 8), body = at + 8;
            const char* id = reinterpret_cast<const char*>(&f[at]);
            if (std::memcmp(id, "LIST", 4) == 0 && len >= 4) {
                // The list's type sits in the first 4 bytes of its body, so the walk goes on at
                // body + 4. Lists of every type are entered, which covers "hdrl" and "movi" as
                // well as groups inside "movi".
                if (std::memcmp(&f[body], "strl", 4) == 0) streams_.emplace_back();
                Walk(f, body + 4, body + len);
            } else if (std::memcmp(id, "strh", 4) == 0 && !streams_.empty() && len >= 28) {
                // The 28 bytes asked for above reach just to the end of the last field read here,
                // the rate at offset 24.
                Stream& s = streams_.back();
                s.video = std::memcmp(&f[body], "vids", 4) == 0;
                s.audio = std::memcmp(&f[body], "auds", 4) == 0;
                // The scale is a factor in every frame time, so a zero would put all the frames at
                // time 0.
                s.scale = ReadLe32(f, body + 20) ? ReadLe32(f, body + 20) : 1;
                s.rate = ReadLe32(f, body + 24);
            } else if (std::memcmp(id, "strf", 4) == 0 && !streams_.empty()) {
                Stream& s = streams_.back();
                s.format.assign(f.begin() + long(body), f.begin() + long(body + len));
                // The average bytes per second stand at offset 8 of the wave format, behind the
                // tag, the channels and the sample rate. This needs `audio` to be set, so "strh"
                // has to come before "strf".
                if (s.audio) s.avg_bytes = ReadLe32(f, body + 8);
            } else if (id[0] >= '0' && id[0] <= '9' && id[1] >= '0' && id[1] <= '9') {
                // The two digits are the stream's index: "01wb" belongs to streams_[1]. The two
                // letters behind them are not checked. Chunks that are empty or name an undeclared
                // stream are dropped.
                size_t n = size_t((id[0] - '0') * 10 + (id[1] - '0'));
                if (n < streams_.size() && len) streams_[n].chunks.emplace_back(f.begin() + long(body), f.begin() + long(body + len));
            }
            // Skips the pad byte of odd lengths. After a length that was cut short this can land
            // one past `end`, which the loop test catches.
            at = body + len + (len & 1);
        }
    }
    // Indexed by the file's stream number; filled by Walk and emptied of its chunks by Parse.
    std::vector<Stream> streams_;
};

// ---- the ICM and ACM wrappers: stream types of the platform's ASF source in, video or audio out -------
class StreamWrapper : public CTransformFilter {
public:
    // One class serves both wrappers, which differ only in the major types given here. `setup` is
    // kept as a pointer, so it must outlive the filter; the callers pass namespace constants.
    StreamWrapper(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, const GUID& in_major, const GUID& out_major,
                  const AMOVIESETUP_FILTER* setup)
        : CTransformFilter(name, outer, clsid), in_(in_major), out_(out_major), setup_(setup) {}
    const AMOVIESETUP_FILTER* GetSetupData() override { return setup_; }
    HRESULT CheckInputType(const CMediaType* mt) override {
        // Subtype and format are not examined, as they are handed on to the output type unchanged.
        return IsEqualGUID(mt->majortype, in_) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        // The major type changes but the subtype must stay the input's, since Transform copies the
        // bytes as they are.
        return IsEqualGUID(out->majortype, out_) && IsEqualGUID(out->subtype, in->subtype) ? S_OK
                                                                                          : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) return E_INVALIDARG;
        // There is one output type, and it is made from the input's, so nothing can be offered
        // before the input is connected.
        if (position > 0 || !m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
        *mt = m_pInput->CurrentMediaType();
        // Only the major type is replaced. The subtype and format block copied from the input
        // stay, and CheckTransform insists on the subtype.
        mt->SetType(&out_);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        ALLOCATOR_PROPERTIES in{};
        // Shows how large the incoming samples can be; without an input allocator `in` stays zero
        // and has no effect on the maximum below.
        if (m_pInput->PeekAllocator()) m_pInput->PeekAllocator()->GetProperties(&in);
        p->cBuffers = std::max<LONG>(p->cBuffers, 4);
        // The largest of the three is asked for: an input buffer of 100000 bytes gives 100000, one
        // of 4096 gives 65536. This makes room for a whole input sample in Transform.
        p->cbBuffer = std::max<LONG>({p->cbBuffer, in.cbBuffer, 65536});
        if (p->cbAlign < 1) p->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual;
        return a->SetProperties(p, &actual);
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE *src = nullptr, *dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        // Bounded by the output buffer; bytes beyond its size are not copied.
        LONG n = std::min(in->GetActualDataLength(), out->GetSize());
        std::memcpy(dst, src, size_t(n));
        // Samples are reused, so without this the length of an earlier use would remain.
        out->SetActualDataLength(n);
        return S_OK;
    }

private:
    GUID in_, out_;
    const AMOVIESETUP_FILTER* setup_;
};

// ---- the audio decoders -----------------------------------------------------------------------------
class SilentAudioDecoder : public CTransformFilter {
public:
    // `subtypes` is what CheckInputType accepts, while `setup` is what gets registered. They are
    // separate lists, and a change to one does not reach the other.
    SilentAudioDecoder(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, std::vector<GUID> subtypes,
                       const AMOVIESETUP_FILTER* setup)
        : CTransformFilter(name, outer, clsid), subtypes_(std::move(subtypes)), setup_(setup) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        // The log is a member, not a base class, so its interface has to be answered here before
        // the base class is asked.
        if (IsEqualIID(iid, IID_IRendererLog)) return GetInterface(static_cast<IRendererLog*>(&log_), out);
        return CTransformFilter::NonDelegatingQueryInterface(iid, out);
    }
    const AMOVIESETUP_FILTER* GetSetupData() override { return setup_; }
    HRESULT CheckInputType(const CMediaType* mt) override {
        if (!IsEqualGUID(mt->majortype, MEDIATYPE_Audio)) return VFW_E_TYPE_NOT_ACCEPTED;
        for (const GUID& g : subtypes_)
            if (IsEqualGUID(mt->subtype, g)) return S_OK;
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override {
        // The input type plays no part: whatever was accepted comes out as PCM.
        return IsEqualGUID(out->majortype, MEDIATYPE_Audio) && IsEqualGUID(out->subtype, MEDIASUBTYPE_PCM)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) return E_INVALIDARG;
        // Pcm() takes rate and channels from the connected input's type, so no type is offered
        // before there is one.
        if (position > 0 || !m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
        WAVEFORMATEX wf = Pcm();
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Audio);
        mt->SetSubtype(&MEDIASUBTYPE_PCM);
        mt->SetFormatType(&FORMAT_WaveFormatEx);
        mt->SetFormat(reinterpret_cast<BYTE*>(&wf), sizeof wf);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        p->cBuffers = std::max<LONG>(p->cBuffers, 4);
        // For 44.1 kHz stereo that is 176400 bytes. Silence for a longer input sample is cut to
        // the buffer in Transform.
        p->cbBuffer = std::max<LONG>(p->cbBuffer, LONG(Pcm().nAvgBytesPerSec));   // a second at most
        if (p->cbAlign < 1) p->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual;
        return a->SetProperties(p, &actual);
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        REFERENCE_TIME a = 0, b = 0;
        // Only S_OK means that both times are there. A sample with a start but no stop gives a
        // different success code and counts as untimed here.
        bool timed = in->GetTime(&a, &b) == S_OK;
        // The compressed sample is recorded as it came in; its bytes have no influence on the
        // output, only its times do.
        log_.Add(in, a, b);
        WAVEFORMATEX wf = Pcm();
        // 1152 sample frames, which makes 4608 bytes in stereo.
        LONG n = wf.nBlockAlign * 1152;   // a frame's worth without times
        // Duration to bytes, rounded down to whole sample frames: 261,224 units at 176400 bytes a
        // second give 4607, and then 4604 with 4 bytes a frame.
        if (timed && b > a) n = LONG((b - a) * wf.nAvgBytesPerSec / UNITS) / wf.nBlockAlign * wf.nBlockAlign;
        // Held to the whole frames that fit the buffer, and to at least one frame, so the output
        // is not empty even for a very short duration.
        n = std::max<LONG>(wf.nBlockAlign, std::min(n, out->GetSize() / wf.nBlockAlign * wf.nBlockAlign));
        BYTE* dst = nullptr;
        out->GetPointer(&dst);
        // Zero is silence for signed 16-bit samples.
        std::memset(dst, 0, size_t(n));
        out->SetActualDataLength(n);
        return S_OK;
    }

private:
    // 16-bit PCM at the input's rate and channels (44.1 kHz stereo when it gives none).
    WAVEFORMATEX Pcm() {
        // The byte rate and block alignment are left at 0 and worked out at the end, once rate and
        // channels are settled.
        WAVEFORMATEX wf{WAVE_FORMAT_PCM, 2, 44100, 0, 0, 16, 0};
        const CMediaType& in = m_pInput->CurrentMediaType();
        // 16 bytes cover the fields read below, so a format without cbSize will do.
        if (IsEqualGUID(in.formattype, FORMAT_WaveFormatEx) && in.cbFormat >= 16) {
            auto* src = reinterpret_cast<const WAVEFORMATEX*>(in.pbFormat);
            // Each value is judged on its own: an input with 0 channels at 48000 Hz gives stereo
            // at 48000 Hz.
            if (src->nChannels >= 1 && src->nChannels <= 8) wf.nChannels = src->nChannels;
            if (src->nSamplesPerSec >= 8000 && src->nSamplesPerSec <= 192000) wf.nSamplesPerSec = src->nSamplesPerSec;
        }
        // Two bytes per channel. This has to come before the byte rate, which is computed from it:
        // 2 channels give 4, and at 44100 Hz 176400.
        wf.nBlockAlign = WORD(wf.nChannels * 2);
        wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
        return wf;
    }
    std::vector<GUID> subtypes_;
    const AMOVIESETUP_FILTER* setup_;
    OwnedLog<SilentAudioDecoder> log_{this};
};

const AMOVIESETUP_MEDIATYPE kStreamWave = {&MEDIATYPE_Stream, &MEDIASUBTYPE_WAVE};
// The setup tables refer to each other by address, from filter to pins to media types, so each
// must be defined before the one that uses it and must live as long as the module.
const AMOVIESETUP_MEDIATYPE kStreamAvi = {&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi};
// A GUID_NULL subtype matches anything, in line with CheckInputType, which compares the major type
// alone.
const AMOVIESETUP_MEDIATYPE kAsfVideo = {&MEDIATYPE_AsfVideoStream, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kAsfAudio = {&MEDIATYPE_AsfAudioStream, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kVideoAnyType = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kAudioAnyType = {&MEDIATYPE_Audio, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kPcmType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
// Made from format tags in the same way as the parsers make theirs from wFormatTag, so that a
// parser's output type and a decoder's input type compare equal.
inline constexpr GUID kWma1 = FourccGuid(0x160), kWma2 = FourccGuid(0x161), kWmaPro = FourccGuid(0x162),
                      kWmaLossless = FourccGuid(0x163), kMpeg1Audio = FourccGuid(0x50), kMp3 = FourccGuid(0x55);
// Narrower than what the decoder accepts: kWma1 is in the list of CreateWmaDecoder but is not
// registered here.
const AMOVIESETUP_MEDIATYPE kWmaTypes[] = {{&MEDIATYPE_Audio, &kWma2}, {&MEDIATYPE_Audio, &kWmaPro},
                                           {&MEDIATYPE_Audio, &kWmaLossless}};
const AMOVIESETUP_MEDIATYPE kMpegAudioTypes[] = {{&MEDIATYPE_Audio, &kMpeg1Audio},
                                                 {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload},
                                                 {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload},
                                                 {&MEDIATYPE_Audio, &kMp3}};
// The flags behind a pin's name are, in order: rendered, output, may be absent, may occur more
// than once.
const AMOVIESETUP_PIN kWavPins[] = {{u"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kPcmType}};
// "Stream 00" stands for all the output pins, hence the TRUE for more than one; Parse makes as
// many as the file has video and audio streams.
const AMOVIESETUP_PIN kAviPins[] = {{u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kStreamAvi},
                                    {u"Stream 00", FALSE, TRUE, FALSE, TRUE, &GUID_NULL, nullptr, 1, &kVideoAnyType}};
const AMOVIESETUP_PIN kIcmPins[] = {{u"XForm In", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kAsfVideo},
                                    {u"XForm Out", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kVideoAnyType}};
const AMOVIESETUP_PIN kAcmPins[] = {{u"XForm In", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kAsfAudio},
                                    {u"XForm Out", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kAudioAnyType}};
const AMOVIESETUP_PIN kWmaPins[] = {{u"XForm In", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 3, kWmaTypes},
                                    {u"XForm Out", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kPcmType}};
// The 4 is the number of entries in kMpegAudioTypes and is kept by hand, like the 3 for kWmaTypes
// above.
const AMOVIESETUP_PIN kMpegAudioPins[] = {
    {u"XForm In", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 4, kMpegAudioTypes},
    {u"XForm Out", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kPcmType}};

} // namespace

// These lie outside the unnamed namespace because quartz.h declares them and the module's class
// table points to them. The number before the pins must match the length of the pin array. A
// filter of MERIT_UNLIKELY is considered after those of MERIT_NORMAL when a graph looks for one by
// media type.
const AMOVIESETUP_FILTER kWavParserSetup = {&CLSID_WavParser, u"WAV Parser", MERIT_UNLIKELY, 1, kWavPins};
const AMOVIESETUP_FILTER kAviSplitterSetup = {&CLSID_AviSplitter, u"AVI Splitter", MERIT_NORMAL, 2, kAviPins};
const AMOVIESETUP_FILTER kIcmWrapperSetup = {&CLSID_IcmWrapper, u"ICM Wrapper", MERIT_UNLIKELY, 2, kIcmPins};
const AMOVIESETUP_FILTER kAcmWrapperSetup = {&CLSID_AcmWrapper, u"ACM Wrapper", MERIT_UNLIKELY, 2, kAcmPins};
const AMOVIESETUP_FILTER kWmaDecoderSetup = {&CLSID_WmaDecoder, u"WMA Decoder", MERIT_NORMAL, 2, kWmaPins};
const AMOVIESETUP_FILTER kMpegAudioDecoderSetup = {&CLSID_MpegAudioDecoder, u"MPEG Audio Decoder", MERIT_NORMAL, 2,
                                                   kMpegAudioPins};

// The HRESULT is left as the caller set it, here and in the other create functions below.
CUnknown* CreateWavParser(LPUNKNOWN outer, HRESULT*) { return new WavParser(outer); }
CUnknown* CreateAviSplitter(LPUNKNOWN outer, HRESULT*) { return new AviSplitter(outer); }
// ASF video stream in, plain video out; the audio twin below differs only in its identifiers and
// major types.
CUnknown* CreateIcmWrapper(LPUNKNOWN outer, HRESULT*) {
    return new StreamWrapper(u"ICM Wrapper", outer, CLSID_IcmWrapper, MEDIATYPE_AsfVideoStream, MEDIATYPE_Video,
                             &kIcmWrapperSetup);
}
CUnknown* CreateAcmWrapper(LPUNKNOWN outer, HRESULT*) {
    return new StreamWrapper(u"ACM Wrapper", outer, CLSID_AcmWrapper, MEDIATYPE_AsfAudioStream, MEDIATYPE_Audio,
                             &kAcmWrapperSetup);
}
CUnknown* CreateWmaDecoder(LPUNKNOWN outer, HRESULT*) {
    return new SilentAudioDecoder(u"WMA Decoder", outer, CLSID_WmaDecoder, {kWma1, kWma2, kWmaPro, kWmaLossless},
                                  &kWmaDecoderSetup);
}
// The same four subtypes as in kMpegAudioTypes; the two lists have to be changed together to stay
// in step.
CUnknown* CreateMpegAudioDecoder(LPUNKNOWN outer, HRESULT*) {
    return new SilentAudioDecoder(u"MPEG Audio Decoder", outer, CLSID_MpegAudioDecoder,
                                  {kMpeg1Audio, MEDIASUBTYPE_MPEG1AudioPayload, MEDIASUBTYPE_MPEG1Payload, kMp3},
                                  &kMpegAudioDecoderSetup);
}

} // namespace quartz
