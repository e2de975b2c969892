// The whole chain: caching reader -> AAC source -> AAC decoder filter and
// caching reader -> AMR source -> NB-AMR decoder filter, both on the DSP
// stand-in, into a renderer; the PCM equals the reference decoders' and the
// graph completes once.
#include <gtest/gtest.h>

// The rig first: it brings the codec filters' media types before the sources'.
#include "source_rig.h"
#include "codec_filters/catalogue.h"
#include "bytes_movie_source.h"
#include "eaacplus_source/aac_source.h"
#include "moov_reader/demux.h"
#include "moov_reader/movie.h"
#include "omx_test_component.h"
#include "prq/prq.h"
#include "speech_frame_parser/amr_source.h"

namespace {

using namespace srcrig;

DSHOW_GUID(CLSID_PcmRenderer, 0x7C3F2E55, 0x3D4E, 0x4F50, 0xA1, 0x62, 0x73, 0x84, 0x95, 0xA6, 0xB7, 0xC8)

// Renders PCM by keeping it; completes the graph after the end of stream.
class PcmRenderer : public CBaseRenderer {
public:
    PcmRenderer() : CBaseRenderer(CLSID_PcmRenderer, u"PCM renderer", nullptr, &m_hr) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return IsEqualGUID(mt->majortype, MEDIATYPE_Audio) && IsEqualGUID(mt->subtype, MEDIASUBTYPE_PCM) ? S_OK
                                                                                                        : S_FALSE;
    }
    HRESULT DoRenderSample(IMediaSample* s) override {
        BYTE* p = nullptr;
        s->GetPointer(&p);
        REFERENCE_TIME a = 0, e = 0;
        if (m_pcm.empty() && SUCCEEDED(s->GetTime(&a, &e))) m_firstStart = a;
        m_pcm.insert(m_pcm.end(), p, p + s->GetActualDataLength());
        return S_OK;
    }
    HRESULT GetSampleTimes(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) override { return S_FALSE; }
    HRESULT m_hr = S_OK;
    std::vector<uint8_t> m_pcm;
    REFERENCE_TIME m_firstStart = -1;   // of the first sample rendered
};

// Table rows of the decoder filters.
constexpr int kAacDecoderRow = 15, kNbAmrDecoderRow = 7;

struct Playback {
    Board& b;
    Graph g;
    CCachingFileReader* reader;
    CBaseFilter* source;
    CUnknown* decoder_unknown;
    CBaseFilter* decoder;
    PcmRenderer* renderer = held(new PcmRenderer);
    Playback(Board& board, const std::u16string& file, CBaseFilter* src, int row) : b(board), source(src) {
        reader = load_reader(file);
        HRESULT hr = S_OK;
        decoder_unknown = CreateCodecFilter(row, nullptr, &hr);
        decoder_unknown->NonDelegatingAddRef();
        decoder = dynamic_cast<CBaseFilter*>(decoder_unknown);
        reader->JoinFilterGraph(&g, u"reader");
        source->JoinFilterGraph(&g, u"source");
        decoder->JoinFilterGraph(&g, u"decoder");
        renderer->JoinFilterGraph(&g, u"renderer");
    }
    ~Playback() {
        renderer->Stop();
        decoder->Stop();
        source->Stop();
        reader->Stop();
        for (CBaseFilter* f : {static_cast<CBaseFilter*>(reader), source, decoder, static_cast<CBaseFilter*>(renderer)})
            for (int i = 0; i < f->GetPinCount(); ++i) f->GetPin(i)->Disconnect();
        for (CBaseFilter* f : {static_cast<CBaseFilter*>(reader), source, decoder, static_cast<CBaseFilter*>(renderer)})
            f->JoinFilterGraph(nullptr, nullptr);
        source->NonDelegatingRelease();
        reader->NonDelegatingRelease();
        decoder_unknown->NonDelegatingRelease();
        renderer->NonDelegatingRelease();
    }
    void play() {
        ASSERT_EQ(reader->GetPin(0)->Connect(source->GetPin(0), nullptr), S_OK);
        ASSERT_EQ(source->GetPin(1)->Connect(decoder->GetPin(0), nullptr), S_OK);
        ASSERT_EQ(decoder->GetPin(1)->Connect(renderer->GetPin(0), nullptr), S_OK);
        for (CBaseFilter* f : {static_cast<CBaseFilter*>(renderer), decoder, source, static_cast<CBaseFilter*>(reader)})
            ASSERT_EQ(f->Pause(), S_OK);
        for (CBaseFilter* f : {static_cast<CBaseFilter*>(renderer), decoder, source, static_cast<CBaseFilter*>(reader)})
            ASSERT_EQ(f->Run(0), S_OK);
        ASSERT_TRUE(b.until([&] { return g.count(EC_COMPLETE) > 0; }));
        b.settle(50);
        EXPECT_EQ(g.count(EC_COMPLETE), 1);
        EXPECT_EQ(g.count(EC_ERRORABORT), 0);
    }
};

TEST(SourceToDecoder, AnAdtsFileDecodesToFfmpegsFixedPointPcm) {
    Board b;
    prq::Device* prq = prq::register_memory_device(b.k, true);
    omxtest::configure({});
    const std::string path = b.host("music.aac");
    run("ffmpeg -v error -y -f lavfi -i sine=frequency=523:sample_rate=48000:duration=1.3 -ac 2 -c:a aac -b:a 128k "
        "-f adts " + path);
    const std::string ref = run("ffmpeg -v error -c:a aac_fixed -i " + path + " -f s16le -");
    ASSERT_GT(ref.size(), 100000u);
    {
        HRESULT hr = S_OK;
        Playback p(b, b.board_name("music.aac"), held(static_cast<CBaseFilter*>(new CAacParser(nullptr, &hr))),
                   kAacDecoderRow);
        p.play();
        ASSERT_EQ(p.renderer->m_pcm.size(), ref.size());
        EXPECT_TRUE(memcmp(p.renderer->m_pcm.data(), ref.data(), ref.size()) == 0);
    }
    prq::unregister_device(b.k, prq);
}

TEST(SourceToDecoder, AnAmrNbFileDecodesToTheLibrarysReferencePcm) {
    Board b;
    prq::Device* prq = prq::register_memory_device(b.k, true);
    omxtest::configure({});
    const std::string pcm = b.host("nb.s16"), amr = b.host("nb.amr"), ref = b.host("nb_ref.s16");
    // 1.23 s: the last sample holds 1 to 9 frames.
    run("ffmpeg -v error -y -f lavfi -i sine=frequency=300:sample_rate=8000:duration=1.23 -f s16le " + pcm);
    const std::string tool = std::string(QEMU_RUN) + " " + AMR_FIXTURE;
    int st = -1;
    run(tool + " enc nb " + pcm + " " + amr, &st);
    ASSERT_EQ(st, 0);
    run(tool + " dec nb " + amr + " " + ref, &st);
    ASSERT_EQ(st, 0);
    const auto want = slurp(ref);
    ASSERT_GT(want.size(), 0u);
    {
        HRESULT hr = S_OK;
        Playback p(b, b.board_name("nb.amr"), held(static_cast<CBaseFilter*>(new CAmrParser(nullptr, &hr))),
                   kNbAmrDecoderRow);
        p.play();
        ASSERT_EQ(p.renderer->m_pcm.size(), want.size());
        EXPECT_TRUE(memcmp(p.renderer->m_pcm.data(), want.data(), want.size()) == 0);
    }
    prq::unregister_device(b.k, prq);
}

}  // namespace

namespace {

// The media time of the one-entry edit list of a file's (only) track,
// patched in place when `set` is not negative; -1 when it has none.
int64_t EditMediaTime(std::vector<uint8_t>& f, int64_t set = -1) {
    for (size_t at = 4; at + 24 <= f.size(); ++at) {
        if (std::memcmp(&f[at], "elst", 4) != 0) continue;
        const uint8_t* p = &f[at + 4];
        if (p[0] != 0 || (p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7]) != 1) continue;
        uint8_t* t = &f[at + 4 + 12];
        if (set >= 0)
            for (int i = 0; i < 4; ++i) t[i] = uint8_t(uint64_t(set) >> (24 - 8 * i));
        return int64_t(uint32_t(t[0] << 24 | t[1] << 16 | t[2] << 8 | t[3]));
    }
    return -1;
}

// ffmpeg's AAC in MP4 starts its presentation after the encoder's priming
// with a one-entry edit list (media time 1024 at 48 kHz): the movie reader
// starts the track there, the demultiplexer -> AAC decoder filter chain
// decodes the first unit but drops what it gives before time 0, and the
// PCM equals ffmpeg's own decode of the file. The same file with media
// time 0 plays every unit from 0, as before (ffmpeg's decode of every
// unit, its edit list ignored).
TEST(SourceToDecoder, AnMp4sEditListStartsTheSoundAfterTheEncodersPriming) {
    Board b;
    prq::Device* prq = prq::register_memory_device(b.k, true);
    omxtest::configure({});
    const std::string made = b.host("made.mp4");
    run("ffmpeg -v error -y -f lavfi -i sine=frequency=523:sample_rate=48000:duration=1.3 -ac 2 -c:a aac -b:a 128k " +
        made);
    std::vector<uint8_t> file = slurp(made);
    ASSERT_EQ(EditMediaTime(file), 1024) << "ffmpeg's AAC priming";
    std::vector<uint8_t> zero = file;
    EditMediaTime(zero, 0);
    b.put("zero.mp4", zero);
    struct Case {
        const char* name;
        std::string ref;      // ffmpeg's decode
        LONGLONG firstTime;   // of the track's first sample
    } cases[] = {
        {"made.mp4", run("ffmpeg -v error -c:a aac_fixed -i " + made + " -f s16le -"), -213333},
        // Every unit, as before the edit lists were read.
        {"zero.mp4", run("ffmpeg -v error -ignore_editlist 1 -c:a aac_fixed -i " + made + " -f s16le -"), 0},
    };
    // The priming frame is all the two decodes differ in.
    ASSERT_GT(cases[0].ref.size(), 100000u);
    ASSERT_EQ(cases[1].ref.size(), cases[0].ref.size() + 1024 * 4);
    EXPECT_TRUE(cases[1].ref.compare(1024 * 4, std::string::npos, cases[0].ref) == 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            rig::BytesMovieSource bytes;
            bytes.bytes = slurp(b.host(c.name));
            CMovie movie(&bytes);
            ASSERT_EQ(movie.Open(), S_OK);
            ASSERT_EQ(movie.Tracks().size(), 1u);
            LONGLONG start = 0, duration = 0;
            ASSERT_EQ(movie.Tracks()[0]->GetSampleTime(0, &start, &duration), S_OK);
            EXPECT_EQ(start, c.firstTime);
            ASSERT_EQ(movie.Tracks()[0]->GetSampleTime(1, &start, &duration), S_OK);
            EXPECT_EQ(start, c.firstTime + 213333);
        }
        Playback p(b, b.board_name(c.name), held(static_cast<CBaseFilter*>(C3GPPDemuxFilter::CreateInstance(nullptr, nullptr))),
                   kAacDecoderRow);
        ASSERT_NO_FATAL_FAILURE(p.play());
        EXPECT_EQ(p.renderer->m_firstStart, 0) << "the first sample presented";
        ASSERT_EQ(p.renderer->m_pcm.size(), c.ref.size());
        EXPECT_TRUE(memcmp(p.renderer->m_pcm.data(), c.ref.data(), c.ref.size()) == 0);
    }
    prq::unregister_device(b.k, prq);
}

}  // namespace
