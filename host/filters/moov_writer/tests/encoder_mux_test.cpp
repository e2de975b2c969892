// The seam between the AAC encoder filter and the multiplexer: sox PCM
// through the codec filters' AAC encoder on the DSP stand-in, its samples
// with their own 136-byte blocks and frame tables straight into the
// multiplexer, and the file judged by ffmpeg, ffprobe and the movie reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec_filters/catalogue.h"
#include "filter_rig.h"
#include "media_inputs.h"
#include "bytes_movie_source.h"
#include "moov_reader/movie.h"
#include "moov_writer/moov_writer.h"
#include "pcm_type.h"
#include "tool_run.h"

namespace {

using rig::run;
using rig::slurp;

constexpr int kAacEncoderRow = 11;

TEST(EncoderToMultiplexer, PcmThroughTheAacEncoderFilterRecordsAnMp4ThatFfmpegDecodes) {
    char t[] = "/tmp/corvan_encmux_XXXXXX";
    const std::string dir = mkdtemp(t);
    rig::Board b;
    b.k.set_root(dir);
    int st = -1;
    run("sox -n -r 44100 -c 2 -b 16 -e signed-integer -t raw " + dir + "/in.raw synth 2 sine 440", &st);
    ASSERT_EQ(st, 0);
    const std::vector<BYTE> pcm = slurp(dir + "/in.raw");
    std::vector<rig::SourceSample> samples;
    for (size_t at = 0; at < pcm.size(); at += 8192) {
        rig::SourceSample s;
        s.data.assign(pcm.begin() + long(at), pcm.begin() + long(std::min(pcm.size(), at + 8192)));
        s.start = REFERENCE_TIME(at / 4) * 10000000 / 44100;
        s.stop = REFERENCE_TIME((at + s.data.size()) / 4) * 10000000 / 44100;
        samples.push_back(std::move(s));
    }
    {
        rig::Graph g;
        auto* src = new rig::Source;
        src->NonDelegatingAddRef();
        HRESULT hr = S_OK;
        CUnknown* u = CreateCodecFilter(kAacEncoderRow, nullptr, &hr);
        ASSERT_NE(u, nullptr);
        u->NonDelegatingAddRef();
        auto* enc = dynamic_cast<CBaseFilter*>(u);
        auto* mux = static_cast<CMoovWriterFilter*>(CMoovWriterFilter::CreateInstance(nullptr, &hr));
        mux->NonDelegatingAddRef();
        src->JoinFilterGraph(&g, u"src");
        enc->JoinFilterGraph(&g, u"aac encoder");
        mux->JoinFilterGraph(&g, u"mux");
        src->m_pin->m_type = rig::PcmType(2, 44100);
        src->m_endOfStream = true;
        ASSERT_EQ(src->m_pin->Connect(enc->GetPin(0), &src->m_pin->m_type), S_OK);
        ASSERT_EQ(enc->GetPin(1)->Connect(mux->GetPin(1), nullptr), S_OK);
        ASSERT_EQ(mux->SetFileName(u"\\enc.mp4", nullptr), S_OK);
        ASSERT_EQ(mux->Run(0), S_OK);
        ASSERT_EQ(enc->Run(0), S_OK);
        ASSERT_EQ(src->Run(0), S_OK);
        src->push(std::move(samples));
        auto* in = static_cast<CMoovWriterFilterInputPin*>(mux->GetPin(1));
        ASSERT_TRUE(b.until([&] { return in->EndOfStreamSeen() != FALSE; }));
        ASSERT_TRUE(src->join());
        EXPECT_EQ(mux->Stop(), S_OK);
        enc->Stop();
        src->Stop();
        src->m_pin->Disconnect();
        enc->GetPin(0)->Disconnect();
        enc->GetPin(1)->Disconnect();
        mux->GetPin(1)->Disconnect();
        enc->JoinFilterGraph(nullptr, nullptr);
        mux->JoinFilterGraph(nullptr, nullptr);
        src->NonDelegatingRelease();
        u->NonDelegatingRelease();
        mux->NonDelegatingRelease();
    }
    const std::string file = dir + "/enc.mp4";
    EXPECT_EQ(run("ffmpeg -v error -i " + file + " -f null - 2>&1"), "");
    auto streams = media::Probe("-show_entries stream=codec_name,sample_rate,channels " + file);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_name"], "aac");
    EXPECT_EQ(streams[0]["sample_rate"], "44100");
    EXPECT_EQ(streams[0]["channels"], "2");
    // Two seconds of 1024-sample units, every one of them a sample of its
    // own and as many as ffmpeg's own AAC encoder makes of the same PCM:
    // the end of stream drains the encoder, so the last units are there
    // too. Each lasts 1024 samples, however many units its buffer held.
    run("ffmpeg -v error -y -f s16le -ar 44100 -ac 2 -i " + dir + "/in.raw -c:a aac -f adts " + dir + "/ref.aac", &st);
    ASSERT_EQ(st, 0);
    auto packets = media::Packets(file, "a:0");
    EXPECT_EQ(packets.size(), media::AdtsUnits(dir + "/ref.aac").size());
    for (size_t i = 0; i < packets.size(); ++i)
        EXPECT_NEAR(std::atof(packets[i]["duration_time"].c_str()), 1024.0 / 44100, 1e-6) << "unit " << i;
    // The movie reader reads every unit back where ffprobe finds it.
    rig::BytesMovieSource reader;
    reader.bytes = slurp(file);
    CMovie movie(&reader);
    ASSERT_EQ(movie.Open(), S_OK);
    ASSERT_EQ(movie.Tracks().size(), 1u);
    EXPECT_EQ(movie.Tracks()[0]->GetSampleCount(), packets.size());
    run("rm -rf " + dir);
}

}   // namespace
