// The whole chain: caching reader -> AAC source -> AAC decoder filter and
// caching reader -> AMR source -> NB-AMR decoder filter, both on the DSP
// stand-in, into a renderer; the PCM equals the reference decoders' and the
// graph completes once.
#include <gtest/gtest.h>

// The rig first: it brings the codec filters' media types before the sources'.
#include "source_rig.h"
#include "codec_filters/catalogue.h"
#include "eaacplus_source/aac_source.h"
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
        m_pcm.insert(m_pcm.end(), p, p + s->GetActualDataLength());
        return S_OK;
    }
    HRESULT GetSampleTimes(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) override { return S_FALSE; }
    HRESULT m_hr = S_OK;
    std::vector<uint8_t> m_pcm;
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
