// The audio codec filters on the DSP stand-in: port configuration from
// media types, the audio media types, the AAC encoders' frame table, real
// decoding and encoding judged by ffmpeg and the AMR libraries, the end-of-
// stream drain, and the AAC probe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "OMX_Audio.h"
#include "codec_filters/catalogue.h"
#include "filter_rig.h"
#include "pcm_type.h"
#include "tool_run.h"
#include "filters/aac_probe.h"
#include "halvo/halvo.h"

namespace {

using namespace rig;

std::string scratch(const std::string& name) {
    return "/tmp/corvan_audio_" + std::to_string(getpid()) + "_" + name;
}

// An ffmpeg-made AAC-LC ADTS stream of a sine, at `rate` Hz, stereo.
std::string make_adts(uint32_t rate, double seconds) {
    const std::string path = scratch("sine" + std::to_string(rate) + ".aac");
    run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
        ":duration=" + std::to_string(seconds) + " -ac 2 -c:a aac -b:a 128k -f adts " + path);
    return path;
}

std::vector<std::vector<BYTE>> adts_frames(const std::vector<BYTE>& s) {
    std::vector<std::vector<BYTE>> out;
    for (size_t at = 0; at + 7 <= s.size();) {
        if (s[at] != 0xFF || (s[at + 1] & 0xF0) != 0xF0) break;
        const size_t len = size_t((s[at + 3] & 3) << 11) | size_t(s[at + 4] << 3) | size_t(s[at + 5] >> 5);
        if (len < 7 || at + len > s.size()) break;
        out.emplace_back(s.begin() + long(at), s.begin() + long(at + len));
        at += len;
    }
    return out;
}

struct Made {
    COMXFilter* f = nullptr;
    explicit Made(int row) {
        HRESULT hr = S_OK;
        CUnknown* u = CreateCodecFilter(row, nullptr, &hr);
        u->NonDelegatingAddRef();
        f = dynamic_cast<COMXFilter*>(u);
    }
    ~Made() { f->NonDelegatingRelease(); }
};

CMediaType aac_type(uint32_t rate, uint16_t format, int8_t channels, ULONG length = kAacFormatShort,
                    uint8_t object = 2, uint8_t sbr = 0, uint8_t ps = 0, uint32_t word128 = 0) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&AacAudioSubtype);
    mt.SetFormatType(&AacFormatType);
    BYTE* b = mt.AllocFormatBuffer(length);
    memset(b, 0, length);
    memcpy(b, &rate, 4);
    memcpy(b + 4, &format, 2);
    b[6] = BYTE(channels);
    b[7] = sbr;
    b[8] = ps;
    b[9] = object;
    if (length >= kAacFormatFull) memcpy(b + 128, &word128, 4);
    return mt;
}

// PCM's wave format; another tag than 1 with the AAC subtype.
CMediaType wave_type(WORD tag, WORD channels, DWORD rate) {
    CMediaType mt = PcmType(channels, rate);
    if (tag != 1) {
        mt.SetSubtype(&AacAudioSubtype);
        reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat)->wFormatTag = tag;
    }
    return mt;
}

CMediaType amr_type(const GUID& subtype) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&AmrNbFormatType);
    BYTE* b = mt.AllocFormatBuffer(2);
    const uint16_t fsf = OMX_AUDIO_AMRFrameFormatFSF;
    memcpy(b, &fsf, 2);
    return mt;
}

template <class T>
T param(COMXFilter* f, OMX_INDEXTYPE i, OMX_U32 port, uint32_t version = 0x101) {
    T s{};
    s.nSize = sizeof s;
    s.nVersion.nVersion = version;
    s.nPortIndex = port;
    EXPECT_EQ(OMX_GetParameter(f->m_hComponent, i, &s), OMX_ErrorNone);
    return s;
}

TEST(AudioFilters, PortConfigurationAndSampleDurations) {
    Board b;
    struct {
        uint32_t rate;
        LONGLONG avg;
    } kRates[] = {{44100, 2320000}, {48000, 2130000}, {8000, 12800000}};
    for (auto r : kRates) {
        Made m(15);
        CMediaType mt = aac_type(r.rate, 1, 2);
        ASSERT_EQ(m.f->SetInputType(&mt), S_OK);
        EXPECT_EQ(m.f->m_AvgTimePerFrame, r.avg) << r.rate;
    }
    // A rate of 0 has no sample duration: refused.
    {
        Made m(15);
        CMediaType mt = aac_type(0, 1, 2);
        EXPECT_EQ(m.f->SetInputType(&mt), VFW_E_TYPE_NOT_ACCEPTED);
        EXPECT_EQ(m.f->m_AvgTimePerFrame, 0);
    }
    // AMR: 200 ms per sample.
    {
        Made m(7);
        CMediaType mt = amr_type(AmrNbSubtype);
        ASSERT_EQ(m.f->SetInputType(&mt), S_OK);
        EXPECT_EQ(m.f->m_AvgTimePerFrame, 2000000);
        EXPECT_EQ(param<OMX_AUDIO_PARAM_AMRTYPE>(m.f, OMX_IndexParamAudioAmr, 0, 0x20101).eAMRFrameFormat,
                  OMX_AUDIO_AMRFrameFormatFSF);
    }
    // Raw AAC in a wave format: the output buffers hold a tenth.
    {
        Made m(15);
        const uint32_t before = param<OMX_PARAM_PORTDEFINITIONTYPE>(m.f, OMX_IndexParamPortDefinition, 1).nBufferSize;
        CMediaType mt = wave_type(0x00FF, 2, 44100);
        ASSERT_EQ(m.f->SetInputType(&mt), S_OK);
        EXPECT_EQ(param<OMX_PARAM_PORTDEFINITIONTYPE>(m.f, OMX_IndexParamPortDefinition, 1).nBufferSize, before / 10);
        auto aac = param<OMX_AUDIO_PARAM_AACPROFILETYPE>(m.f, OMX_IndexParamAudioAac, 0);
        EXPECT_EQ(aac.eAACProfile, OMX_AUDIO_AACObjectLC);
        EXPECT_EQ(aac.eAACStreamFormat, OMX_AUDIO_AACStreamFormatMP4ADTS);
    }
}

TEST(AudioFilters, AShortAacBlockConfiguresAsTheFullOneApartFromTheObjectType) {
    Board b;
    OMX_AUDIO_PARAM_AACPROFILETYPE got[2];
    for (int i = 0; i < 2; ++i) {
        Made m(15);
        CMediaType mt = i == 0 ? aac_type(32000, 2, 1) : aac_type(32000, 2, 1, kAacFormatFull, 2, 0, 0, 5);
        ASSERT_EQ(m.f->SetInputType(&mt), S_OK);
        got[i] = param<OMX_AUDIO_PARAM_AACPROFILETYPE>(m.f, OMX_IndexParamAudioAac, 0);
        EXPECT_EQ(m.f->m_AvgTimePerFrame, 3200000);
    }
    EXPECT_EQ(got[0].nChannels, 1u);
    EXPECT_EQ(got[0].nSampleRate, 32000u);
    EXPECT_EQ(got[0].eAACStreamFormat, OMX_AUDIO_AACStreamFormatRAW);
    EXPECT_EQ(got[0].eAACProfile, OMX_AUDIO_AACObjectLC);
    EXPECT_EQ(got[1].eAACProfile, OMX_AUDIO_AACObjectHE);   // the object type from the word at 128
    got[1].eAACProfile = got[0].eAACProfile;
    EXPECT_EQ(memcmp(&got[0], &got[1], sizeof got[0]), 0);
    // SBR and PS flags pick the profile.
    Made m(15);
    CMediaType mt = aac_type(44100, 1, 2, kAacFormatShort, 2, 1, 1);
    ASSERT_EQ(m.f->SetInputType(&mt), S_OK);
    EXPECT_EQ(param<OMX_AUDIO_PARAM_AACPROFILETYPE>(m.f, OMX_IndexParamAudioAac, 0).eAACProfile,
              OMX_AUDIO_AACObjectHE_PS);
}

TEST(AudioFilters, TheDecodersPcmOutputType) {
    Board b;
    Made m(15);
    CMediaType in = aac_type(48000, 1, 2);
    ASSERT_EQ(m.f->SetInputType(&in), S_OK);
    CMediaType out;
    ASSERT_EQ(m.f->GetOutputMediaType(&out, 0), S_OK);
    EXPECT_TRUE(IsEqualGUID(out.subtype, MEDIASUBTYPE_PCM));
    ASSERT_TRUE(IsEqualGUID(out.formattype, FORMAT_WaveFormatEx));
    ASSERT_EQ(out.cbFormat, sizeof(WAVEFORMATEX));
    auto* w = reinterpret_cast<const WAVEFORMATEX*>(out.pbFormat);
    EXPECT_EQ(w->wFormatTag, 1);
    EXPECT_EQ(w->nChannels, 2);
    EXPECT_EQ(w->nSamplesPerSec, 48000u);
    EXPECT_EQ(w->wBitsPerSample, 16);
    EXPECT_EQ(w->nBlockAlign, 4);
    EXPECT_EQ(w->nAvgBytesPerSec, 192000u);
    EXPECT_EQ(w->cbSize, 0);
    EXPECT_EQ(m.f->GetOutputMediaType(&out, 1), VFW_S_NO_MORE_ITEMS);
}

// One committed allocator of plain memory samples of `size` bytes.
struct PlainSamples {
    IMemAllocator* a = nullptr;
    explicit PlainSamples(LONG size) {
        HRESULT hr = S_OK;
        CUnknown* u = CMemAllocator::CreateInstance(nullptr, &hr);
        u->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&a));
        ALLOCATOR_PROPERTIES req{1, size, 1, 0}, got{};
        a->SetProperties(&req, &got);
        a->Commit();
    }
    ~PlainSamples() {
        a->Decommit();
        a->Release();
    }
};

// The frame table behind an AAC encoder's payload.
struct TableCase {
    std::vector<uint32_t> sizes;   // the ten words (fewer: zeros)
    uint32_t filled;
    uint32_t alloc;
    HRESULT hr;
    uint32_t frames;
};

TEST(AudioFilters, TheAacEncodersFrameTable) {
    Board b;
    const TableCase kCases[] = {
        {{905}, 905, 2048, S_OK, 1},
        {{300, 310, 295}, 905, 2048, S_OK, 3},
        {{300, 310, 295, 7}, 905, 2048, S_OK, 3},
        {{10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, 100, 2048, S_OK, 10},
        {{10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, 110, 2048, E_FAIL, 0},   // more than ten frames
        {{905}, 905, 905 + 30, E_FAIL, 0},                                   // the trailer outside the buffer
        {{905}, 905, 905, E_FAIL, 0},
    };
    Made m(11);
    CMediaType kept = aac_type(44100, 2, 2, kAacFormatFull);
    m.f->m_AacOutType = kept;
    PlainSamples a(64);
    for (const TableCase& c : kCases) {
        std::vector<BYTE> buf(c.alloc, 0);
        OMX_BUFFERHEADERTYPE h{};
        h.pBuffer = buf.data();
        h.nAllocLen = c.alloc;
        h.nFilledLen = c.filled;
        if (c.filled < c.alloc) buf[c.filled] = 0;   // offset byte 0
        for (size_t i = 0; i < c.sizes.size() && c.filled + 1 + 4 * (i + 1) <= c.alloc; ++i)
            memcpy(buf.data() + c.filled + 1 + 4 * i, &c.sizes[i], 4);
        IMediaSample* s = nullptr;
        ASSERT_EQ(a.a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        EXPECT_EQ(m.f->ApplyAacFrameTable(&h, s), c.hr) << c.filled;
        AM_MEDIA_TYPE* mt = nullptr;
        if (c.hr == S_OK) {
            ASSERT_EQ(s->GetMediaType(&mt), S_OK);
            uint32_t n;
            memcpy(&n, mt->pbFormat + 12, 4);
            EXPECT_EQ(n, c.frames);
            DeleteMediaType(mt);
        } else {
            EXPECT_NE(s->GetMediaType(&mt), S_OK);
        }
        s->Release();
    }
}

// source -> codec filter -> sink, all of one recording graph.
struct AudioChain {
    Board& b;
    Graph g;
    Source& src = held(new Source);
    Sink& sink = held(new Sink);
    Made m;
    template <class T>
    static T& held(T* p) {
        p->NonDelegatingAddRef();
        return *p;
    }
    AudioChain(Board& board, int row, const CMediaType& in) : b(board), m(row) {
        src.JoinFilterGraph(&g, u"src");
        m.f->JoinFilterGraph(&g, u"codec");
        sink.JoinFilterGraph(&g, u"sink");
        src.m_pin->m_type = in;
        src.m_endOfStream = true;
        sink.m_collect = true;
    }
    ~AudioChain() {
        src.join();
        src.Stop();
        m.f->Stop();
        sink.Stop();
        src.m_pin->Disconnect();
        m.f->GetPin(0)->Disconnect();
        m.f->GetPin(1)->Disconnect();
        sink.m_pin->Disconnect();
        m.f->JoinFilterGraph(nullptr, nullptr);
        src.NonDelegatingRelease();
        sink.NonDelegatingRelease();
    }
    void play(std::vector<SourceSample> samples) {
        ASSERT_EQ(m.f->GetPinCount(), 2);
        ASSERT_EQ(src.m_pin->Connect(m.f->GetPin(0), &src.m_pin->m_type), S_OK);
        ASSERT_EQ(m.f->GetPin(1)->Connect(sink.m_pin, nullptr), S_OK);
        ASSERT_EQ(sink.Run(0), S_OK);
        ASSERT_EQ(m.f->Run(0), S_OK);
        ASSERT_EQ(src.Run(0), S_OK);
        src.push(std::move(samples));
        ASSERT_TRUE(b.until([&] { return sink.m_pin->m_eos > 0; }));
        ASSERT_TRUE(src.join());
    }
};

std::vector<SourceSample> samples_of(const std::vector<std::vector<BYTE>>& units, LONGLONG step) {
    std::vector<SourceSample> v;
    for (size_t i = 0; i < units.size(); ++i) {
        SourceSample s;
        s.data = units[i];
        s.start = LONGLONG(i) * step;
        s.stop = s.start + step;
        v.push_back(std::move(s));
    }
    return v;
}

TEST(AudioFilters, AnAdtsStreamDecodesToWhatFfmpegsFixedPointDecoderGives) {
    const std::string path = make_adts(48000, 0.5);
    const std::vector<BYTE> stream = slurp(path);
    const auto frames = adts_frames(stream);
    ASSERT_GT(frames.size(), 10u);
    const std::string ref = run("ffmpeg -v error -c:a aac_fixed -i " + path + " -f s16le -");
    ASSERT_FALSE(ref.empty());
    Board b;
    {
        AudioChain c(b, 15, aac_type(48000, 1, 2));
        c.play(samples_of(frames, 213333));
        ASSERT_EQ(c.sink.m_data.size(), ref.size());
        EXPECT_TRUE(memcmp(c.sink.m_data.data(), ref.data(), ref.size()) == 0);
        // The end of stream waited for every output buffer to come back.
        ALLOCATOR_PROPERTIES p{};
        static_cast<COMXPortOutputPin*>(c.m.f->GetPin(1))->Allocator()->GetProperties(&p);
        EXPECT_GT(p.cBuffers, 0);
        EXPECT_EQ(c.m.f->m_nDrained, p.cBuffers);
        // Samples carry their times: 1024 samples at 48 kHz apart.
        ASSERT_GE(c.sink.m_seen.size(), 2u);
        EXPECT_EQ(c.sink.m_seen[0].stop - c.sink.m_seen[0].start, 2130000);
    }
    unlink(path.c_str());
}

// A renderer that keeps what it was given: the end of stream waits 2 s of
// board time for the output buffers, then aborts the graph (EC_ERRORABORT
// with VFW_E_TIMEOUT) and passes the end on; the graph stops and everything
// is released.
TEST(AudioFilters, EndOfStreamGivesUpOnARendererThatKeepsItsBuffers) {
    const std::string path = make_adts(48000, 0.5);
    const auto frames = adts_frames(slurp(path));
    ASSERT_GT(frames.size(), 2u);
    Board b;
    {
        AudioChain c(b, 15, aac_type(48000, 1, 2));
        c.sink.m_hold = true;
        const int64_t t0 = int64_t(b.s.now_ns());
        c.play(samples_of({frames[0], frames[1]}, 213333));
        const int64_t spent = int64_t(b.s.now_ns()) - t0;
        ALLOCATOR_PROPERTIES p{};
        static_cast<COMXPortOutputPin*>(c.m.f->GetPin(1))->Allocator()->GetProperties(&p);
        ASSERT_GT(p.cBuffers, 2);
        EXPECT_EQ(c.sink.m_held.size(), 2u);
        EXPECT_EQ(c.m.f->m_nDrained, p.cBuffers - 2);
        EXPECT_EQ(c.g.aborts(), 1);
        bool timeout = false;
        for (auto& e : c.g.events) timeout |= e.first == EC_ERRORABORT && HRESULT(e.second) == VFW_E_TIMEOUT;
        EXPECT_TRUE(timeout);
        EXPECT_GE(spent, int64_t(COMXFilter::kEosDrainMs) * 1000000);
        EXPECT_LT(spent, int64_t(COMXFilter::kEosDrainMs + 1000) * 1000000);
        c.sink.release_held();
    }
    unlink(path.c_str());
}

// An ADIF header for a stereo AAC-LC program at rate index `rate`.
std::vector<BYTE> adif_header(uint32_t rate) {
    std::vector<int> bits;
    auto put = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bits.push_back(int(v >> i & 1));
    };
    for (char c : std::string("ADIF")) put(uint8_t(c), 8);
    put(0, 1), put(0, 1), put(0, 1), put(1, 1), put(128000, 23), put(0, 4);   // one program, variable rate
    put(0, 4), put(1, 2), put(rate, 4), put(1, 4), put(0, 4), put(0, 4), put(0, 2), put(0, 3), put(0, 4);
    put(0, 1), put(0, 1), put(0, 1);
    put(1, 1), put(0, 4);   // the front channel pair
    while (bits.size() % 8) bits.push_back(0);
    put(0, 8);   // no comment
    std::vector<BYTE> out(bits.size() / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) out[i / 8] |= BYTE(bits[i] << (7 - i % 8));
    return out;
}

// An ADIF stream (the raw blocks of an ffmpeg-made ADTS stream behind an
// ADIF header) in chunks that cut through its blocks decodes to the PCM
// that ffmpeg's fixed-point decoder gives for the ADTS stream.
TEST(AudioFilters, AnAdifStreamInArbitraryChunksDecodesAsItsAdtsTwin) {
    const std::string path = make_adts(48000, 0.5);
    const auto frames = adts_frames(slurp(path));
    ASSERT_GT(frames.size(), 10u);
    std::vector<BYTE> adif = adif_header(3);
    for (const auto& f : frames) {
        const size_t h = (f[1] & 1) ? 7 : 9;
        adif.insert(adif.end(), f.begin() + long(h), f.end());
    }
    const std::string ref = run("ffmpeg -v error -c:a aac_fixed -i " + path + " -f s16le -");
    ASSERT_FALSE(ref.empty());
    std::vector<std::vector<BYTE>> chunks;
    for (size_t at = 0; at < adif.size(); at += 1500)
        chunks.emplace_back(adif.begin() + long(at), adif.begin() + long(std::min(adif.size(), at + 1500)));
    Board b;
    {
        AudioChain c(b, 15, aac_type(48000, 0, 2));
        c.play(samples_of(chunks, 0));
        ASSERT_EQ(c.sink.m_data.size(), ref.size());
        EXPECT_TRUE(memcmp(c.sink.m_data.data(), ref.data(), ref.size()) == 0);
    }
    unlink(path.c_str());
}

// AMR-NB and AMR-WB files made by the fixture tool decode through their
// decoder filters to exactly the PCM of the library's reference decode.
// Speech bytes by frame type, behind each storage-format frame's first byte.
const int kNbSizes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
const int kWbSizes[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};

TEST(AudioFilters, AmrFilesDecodeToTheLibrarysReferencePcm) {
    struct Case {
        const char* band;
        int rate, row;
        const GUID* subtype;
        const int* sizes;
        size_t magic;   // "#!AMR\n" or "#!AMR-WB\n", left out of the samples
    };
    const Case cases[] = {{"nb", 8000, 7, &AmrNbSubtype, kNbSizes, 6}, {"wb", 16000, 8, &AmrWbSubtype, kWbSizes, 9}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.band);
        const std::string b0 = k.band;
        const std::string pcm = scratch(b0 + ".s16"), amr = scratch(b0 + ".amr"), ref = scratch(b0 + "_ref.s16");
        run("ffmpeg -v error -y -f lavfi -i sine=frequency=300:sample_rate=" + std::to_string(k.rate) +
            ":duration=1 -f s16le " + pcm);
        const std::string tool = std::string(QEMU_RUN) + " " + AMR_FIXTURE;
        int st = -1;
        run(tool + " enc " + b0 + " " + pcm + " " + amr, &st);
        ASSERT_EQ(st, 0);
        run(tool + " dec " + b0 + " " + amr + " " + ref, &st);
        ASSERT_EQ(st, 0);
        const std::vector<BYTE> file = slurp(amr), want = slurp(ref);
        ASSERT_GT(want.size(), 0u);
        // Ten frames a sample.
        std::vector<std::vector<BYTE>> units;
        size_t at = k.magic;
        while (at < file.size()) {
            std::vector<BYTE> u;
            for (int n = 0; n < 10 && at < file.size(); ++n) {
                const size_t len = 1 + size_t(k.sizes[(file[at] >> 3) & 15]);
                u.insert(u.end(), file.begin() + long(at), file.begin() + long(at + len));
                at += len;
            }
            units.push_back(std::move(u));
        }
        Board b;
        {
            AudioChain c(b, k.row, amr_type(*k.subtype));
            c.play(samples_of(units, 2000000));
            ASSERT_EQ(c.sink.m_data.size(), want.size());
            EXPECT_TRUE(memcmp(c.sink.m_data.data(), want.data(), want.size()) == 0);
        }
        for (auto& p : {pcm, amr, ref}) unlink(p.c_str());
    }
}

// An AMR encoder's outputs one after another, each with the component's
// millisecond stamp and the frames it holds (frame type 7, 32 bytes): 20 ms
// a frame, from the stamp or from where the previous output stopped when
// the stamp lies before that (a second output of one input's PCM, or a
// stamp truncated to the millisecond); a gap in the stamps stays a gap.
TEST(AudioFilters, AmrEncoderOutputsLastAsLongAsTheirFrames) {
    Board b;
    struct Row {
        OMX_TICKS stamp;
        int frames;
        REFERENCE_TIME start, stop;
    };
    const Row kRows[] = {
        {0, 10, 0, 2000000},             // a full buffer
        {0, 3, 2000000, 2600000},        // the rest of the same input
        {260, 10, 2600000, 4600000},
        {459, 10, 4600000, 6600000},     // a stamp a little short of the previous stop
        {1000, 5, 10000000, 11000000},   // after a gap, the short last buffer
    };
    Made m(9);
    m.f->m_AmrOutKind = 0;   // narrow band, storage format
    PlainSamples a(320);
    for (const Row& r : kRows) {
        IMediaSample* s = nullptr;
        ASSERT_EQ(a.a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        for (int f = 0; f < r.frames; ++f) p[32 * f] = 7 << 3 | 4;
        s->SetActualDataLength(32 * r.frames);
        EXPECT_EQ(m.f->SetSampleTimes(s, r.stamp), S_OK);
        REFERENCE_TIME start = -1, stop = -1;
        EXPECT_EQ(s->GetTime(&start, &stop), S_OK);
        EXPECT_EQ(start, r.start) << r.stamp;
        EXPECT_EQ(stop, r.stop) << r.stamp;
        s->Release();
    }
}

// PCM through the AMR-NB and AMR-WB encoder filters: the frames they give,
// as a storage-format file, are what the library's own encoder makes of
// the same PCM and decode with the fixture tool. 0.9 s of PCM is 45 frames
// in inputs of ten: the last output is short, each lasts 20 ms a frame it
// holds and starts where the one before stopped.
TEST(AudioFilters, AmrEncodersGiveTheLibrarysFramesWithTheirOwnTimes) {
    struct Case {
        const char* band;
        int rate, row;
        const char* magic;
        const int* sizes;
    };
    const Case cases[] = {{"nb", 8000, 9, "#!AMR\n", kNbSizes}, {"wb", 16000, 10, "#!AMR-WB\n", kWbSizes}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.band);
        const std::string b0 = k.band;
        const std::string pcm = scratch(b0 + "e.s16"), ours = scratch(b0 + "e.amr"), lib = scratch(b0 + "e_lib.amr"),
                          back = scratch(b0 + "e_back.s16");
        run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(k.rate) +
            ":duration=0.9 -f s16le " + pcm);
        const std::vector<BYTE> in = slurp(pcm);
        ASSERT_EQ(in.size(), size_t(k.rate) * 2 * 9 / 10);
        // Ten 20 ms frames a sample.
        const size_t step = size_t(k.rate) / 50 * 2 * 10;
        std::vector<std::vector<BYTE>> chunks;
        for (size_t at = 0; at < in.size(); at += step)
            chunks.emplace_back(in.begin() + long(at), in.begin() + long(std::min(in.size(), at + step)));
        Board b;
        std::vector<BYTE> file(k.magic, k.magic + strlen(k.magic));
        {
            AudioChain c(b, k.row, wave_type(1, 1, uint32_t(k.rate)));
            c.play(samples_of(chunks, 2000000));
            ASSERT_FALSE(c.sink.m_data.empty());
            file.insert(file.end(), c.sink.m_data.begin(), c.sink.m_data.end());
            ASSERT_EQ(c.sink.m_samples.size(), c.sink.m_seen.size());
            std::vector<size_t> frames;
            REFERENCE_TIME next = 0;
            for (size_t i = 0; i < c.sink.m_samples.size(); ++i) {
                const std::vector<BYTE>& d = c.sink.m_samples[i];
                size_t n = 0;
                for (size_t at = 0; at < d.size(); ++n) at += 1 + size_t(k.sizes[(d[at] >> 3) & 15]);
                frames.push_back(n);
                EXPECT_EQ(c.sink.m_seen[i].start, next) << i;
                EXPECT_EQ(c.sink.m_seen[i].stop, next + REFERENCE_TIME(n) * 200000) << i;
                next = c.sink.m_seen[i].stop;
            }
            EXPECT_EQ(frames, (std::vector<size_t>{10, 10, 10, 10, 5}));
            EXPECT_EQ(next, 45 * 200000);
        }
        {
            std::ofstream f(ours, std::ios::binary);
            f.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        }
        const std::string tool = std::string(QEMU_RUN) + " " + AMR_FIXTURE;
        int st = -1;
        run(tool + " enc " + b0 + " " + pcm + " " + lib, &st);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(file, slurp(lib));
        run(tool + " dec " + b0 + " " + ours + " " + back, &st);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(slurp(back).size(), in.size());
        for (auto& p : {pcm, ours, lib, back}) unlink(p.c_str());
    }
}

TEST(AudioFilters, PcmFromSoxEncodesToAccessUnitsWithMatchingFrameTables) {
    const std::string raw = scratch("enc.raw"), adts = scratch("enc.aac");
    int st = -1;
    run("sox -n -r 44100 -c 2 -b 16 -e signed-integer -t raw " + raw + " synth 1 sine 440", &st);
    ASSERT_EQ(st, 0);
    const std::vector<BYTE> pcm = slurp(raw);
    ASSERT_EQ(pcm.size(), 44100u * 4);
    std::vector<std::vector<BYTE>> chunks;
    for (size_t at = 0; at < pcm.size(); at += 8192)
        chunks.emplace_back(pcm.begin() + long(at), pcm.begin() + long(std::min(pcm.size(), at + 8192)));
    Board b;
    std::vector<BYTE> file;
    {
        AudioChain c(b, 11, wave_type(1, 2, 44100));
        c.play(samples_of(chunks, 464399));
        ASSERT_GT(c.sink.m_samples.size(), 3u);
        size_t units = 0;
        for (size_t i = 0; i < c.sink.m_samples.size(); ++i) {
            const Seen& s = c.sink.m_seen[i];
            ASSERT_EQ(s.format.size(), kAacFormatFull) << i;
            uint32_t n;
            memcpy(&n, s.format.data() + 12, 4);
            ASSERT_GE(n, 1u);
            ASSERT_LE(n, 10u);
            uint32_t sum = 0;
            size_t at = 0;
            for (uint32_t k = 0; k < n; ++k) {
                uint32_t size;
                memcpy(&size, s.format.data() + 16 + 4 * k, 4);
                sum += size;
                // Each access unit in an ADTS frame, for ffmpeg.
                const uint32_t len = size + 7;
                const BYTE hdr[7] = {0xFF, 0xF1, BYTE((1 << 6) | (4 << 2) | (2 >> 2)), BYTE(((2 & 3) << 6) | (len >> 11)),
                                     BYTE(len >> 3), BYTE(((len & 7) << 5) | 0x1F), 0xFC};
                file.insert(file.end(), hdr, hdr + 7);
                file.insert(file.end(), c.sink.m_samples[i].begin() + long(at),
                            c.sink.m_samples[i].begin() + long(at + size));
                at += size;
                ++units;
            }
            EXPECT_EQ(sum, uint32_t(s.length)) << i;
        }
        EXPECT_GT(units, 30u);
    }
    {
        std::ofstream f(adts, std::ios::binary);
        f.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    const std::string decoded = run("ffmpeg -v error -i " + adts + " -f s16le - 2>&1", &st);
    EXPECT_EQ(st, 0);
    EXPECT_GT(decoded.size(), 44100u * 2);
    for (auto& p : {raw, adts}) unlink(p.c_str());
}

// One ADTS header in front of an access unit of AAC-LC.
std::vector<BYTE> adts_unit(const BYTE* unit, uint32_t size, int rateIndex, int channels) {
    const uint32_t len = size + 7;
    std::vector<BYTE> v = {0xFF, 0xF1, BYTE((1 << 6) | (rateIndex << 2) | (channels >> 2)),
                           BYTE(((channels & 3) << 6) | (len >> 11)), BYTE(len >> 3), BYTE(((len & 7) << 5) | 0x1F),
                           0xFC};
    v.insert(v.end(), unit, unit + size);
    return v;
}

// The accelerator's EAAC and EAACPLUS encoders take PCM in the upstream
// filter's one-dimensional tiled blocks (registered with the component as
// the video encoders register the camera's buffers) and give AAC-LC at half
// the rate, each sample with the 136-byte AAC type and its frame table.
// ffprobe and ffmpeg judge the access units in ADTS frames.
TEST(AudioFilters, EaacEncodersTakeTiledPcmAndGiveAacThatFfmpegDecodes) {
    const std::string raw = scratch("eaac.raw");
    int st = -1;
    run("sox -n -r 44100 -c 2 -b 16 -e signed-integer -t raw " + raw + " synth 4 sine 440", &st);
    ASSERT_EQ(st, 0);
    const std::vector<BYTE> pcm = slurp(raw);
    constexpr uint32_t kBlock = 81920;   // the input port's buffer: 20480 stereo samples
    // The first two register their blocks and are kept until the third
    // completes the set; then every one of them is encoded, in order.
    constexpr size_t kInputs = 8;
    ASSERT_GE(pcm.size(), kInputs * kBlock);
    for (const int row : {12, 13}) {
        SCOPED_TRACE(row);
        const std::string adts = scratch("eaac" + std::to_string(row) + ".aac");
        Board b;
        TiledMemoryClient* tm = TiledMemoryOpen();
        std::vector<uint32_t> blocks;
        std::vector<BYTE> file;
        size_t units = 0;
        {
            AudioChain c(b, row, wave_type(1, 2, 44100));
            c.src.m_endOfStream = false;
            c.src.m_tiled = tm;
            c.src.m_pin->m_useOwnAllocator = true;
            c.src.m_pin->m_ownCount = 3;   // one sample for each registered block
            c.src.m_pin->m_bufferSize = kBlock;
            for (int i = 0; i < 3; ++i) blocks.push_back(TiledMemoryAlloc1D(tm, kBlock));
            c.src.m_cameraAddrs = blocks;
            std::vector<SourceSample> v;
            for (size_t i = 0; i < kInputs; ++i) {
                SourceSample s;
                s.camera = true;
                s.data.assign(pcm.begin() + long(i * kBlock), pcm.begin() + long((i + 1) * kBlock));
                s.start = LONGLONG(i) * 4643990;
                s.stop = s.start + 4643990;
                v.push_back(std::move(s));
            }
            ASSERT_EQ(c.src.m_pin->Connect(c.m.f->GetPin(0), &c.src.m_pin->m_type), S_OK);
            ASSERT_EQ(c.m.f->GetPin(1)->Connect(c.sink.m_pin, nullptr), S_OK);
            ASSERT_EQ(c.sink.Run(0), S_OK);
            ASSERT_EQ(c.m.f->Run(0), S_OK);
            ASSERT_EQ(c.src.Run(0), S_OK);
            c.src.push(std::move(v));
            ASSERT_TRUE(b.until([&] { return c.sink.m_seen.size() >= kInputs; })) << b.s.describe();
            ASSERT_TRUE(c.src.join());
            for (HRESULT hr : c.src.m_results) EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(c.g.aborts(), 0);
            ASSERT_EQ(c.sink.m_seen.size(), kInputs);
            for (size_t i = 0; i < c.sink.m_seen.size(); ++i) {
                const Seen& s = c.sink.m_seen[i];
                ASSERT_EQ(s.format.size(), kAacFormatFull) << i;
                uint32_t rate, n, object;
                memcpy(&rate, s.format.data(), 4);
                memcpy(&n, s.format.data() + 12, 4);
                memcpy(&object, s.format.data() + 128, 4);
                EXPECT_EQ(rate, 22050u);
                EXPECT_EQ(s.format[6], 2);
                EXPECT_EQ(object, row == 12 ? 5u : 29u);
                // 20480 input samples a block are ten core frames; the
                // encoder's first frame comes out one block later.
                EXPECT_EQ(n, i == 0 ? 9u : 10u) << i;
                uint32_t at = 0;
                for (uint32_t k = 0; k < n; ++k) {
                    uint32_t size;
                    memcpy(&size, s.format.data() + 16 + 4 * k, 4);
                    ASSERT_LE(at + size, c.sink.m_samples[i].size());
                    const auto f = adts_unit(c.sink.m_samples[i].data() + at, size, 7, 2);
                    file.insert(file.end(), f.begin(), f.end());
                    at += size;
                    ++units;
                }
                EXPECT_EQ(at, uint32_t(s.length)) << i;
            }
            c.src.Stop();
            c.m.f->Stop();
            c.src.release_held();
        }
        for (uint32_t a : blocks) TiledMemoryFree1D(tm, a);
        TiledMemoryClose(tm);
        EXPECT_EQ(prq::live_blocks(b.prq), 0u);
        {
            std::ofstream f(adts, std::ios::binary);
            f.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        }
        EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels -of csv=p=0 " +
                      adts),
                  "aac,LC,22050,2\n");
        const std::string decoded = run("ffmpeg -v error -i " + adts + " -f s16le -ac 1 -", &st);
        EXPECT_EQ(st, 0);
        ASSERT_EQ(decoded.size(), units * 1024 * 2);
        // Still the 440 Hz tone: count the rising zero crossings past the
        // encoder's first frame.
        const auto* d = reinterpret_cast<const int16_t*>(decoded.data());
        const size_t n = decoded.size() / 2;
        int rising = 0;
        for (size_t i = 2048; i + 1 < n; ++i) rising += d[i] < 0 && d[i + 1] >= 0;
        const double seconds = double(n - 2049) / 22050;
        EXPECT_NEAR(rising / seconds, 440.0, 5.0);
        unlink(adts.c_str());
    }
    unlink(raw.c_str());
}

// ---- the AAC probe -------------------------------------------------------------------------
TEST(AacProbe, ReportsTheComponentsProfile) {
    const std::string path = make_adts(44100, 0.2);
    const auto frames = adts_frames(slurp(path));
    ASSERT_FALSE(frames.empty());
    Board b;
    for (uint32_t forced : {0u, 5u, 29u}) {
        Halvo_Hooks h{};
        h.forceProfile = forced;
        Halvo_SetHooks(&h);
        omxtest::configure({});
        OmxAacProbeContext ctx;
        uint32_t profile = 0;
        EXPECT_EQ(OmxAacProbe(&ctx, 44100, 2, &profile, frames[0].data(), uint32_t(frames[0].size()), 1), S_OK);
        EXPECT_EQ(profile, forced ? forced : 2u);
        EXPECT_EQ(Halvo_LiveComponents(), 0u);
    }
    Halvo_SetHooks(nullptr);
    unlink(path.c_str());
}

TEST(AacProbe, FailsWithoutTheComponentOrAnAnswer) {
    Board b;
    const BYTE junk[64] = {};
    OmxAacProbeContext ctx;
    uint32_t profile = 77;
    omxtest::Config none;
    none.noAudio = true;
    omxtest::configure(none);
    EXPECT_EQ(OmxAacProbe(&ctx, 44100, 2, &profile, junk, sizeof junk, 1), E_FAIL);
    EXPECT_EQ(profile, 77u);
    // A component that never completes a state change: 5 s of board time.
    omxtest::configure({});
    Halvo_Hooks h{};
    h.neverCompleteState = OMX_TRUE;
    Halvo_SetHooks(&h);
    const uint64_t t0 = b.s.now_ns();
    EXPECT_EQ(OmxAacProbe(&ctx, 44100, 2, &profile, junk, sizeof junk, 1), E_FAIL);
    const uint64_t spent = b.s.now_ns() - t0;
    EXPECT_GE(spent, 5000000000ull);
    EXPECT_LT(spent, 6000000000ull);
    EXPECT_EQ(Halvo_LiveComponents(), 0u);
    Halvo_SetHooks(nullptr);
}

}  // namespace
