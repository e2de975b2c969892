// Recordings through the multiplexer of streams made by x264, ffmpeg and
// the AMR fixture tool, judged by outside tools: ffmpeg decodes them
// without a word, ffprobe sees the frames, sizes, key frames and durations
// that were fed, mediainfo and AtomicParsley read the box tree, and the
// playback side's movie reader reads back every sample's bytes and time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filters/source_media_types.h"
#include "media_inputs.h"
#include "bytes_movie_source.h"
#include "moov_reader/movie.h"
#include "moov_writer/moov_writer.h"
#include "mux_fixtures.h"
#include "sink_rig.h"

namespace {

using rig::run;
using rig::slurp;
using sinkrig::Graph;
using sinkrig::Host;
using sinkrig::PinOf;

struct Fed {
    std::vector<uint8_t> data;   // what the file should hold for it
    REFERENCE_TIME start, stop;
    bool key;
};

// A stream to record: its type, its samples as delivered, and the samples
// the file should hold.
struct Stream {
    CMediaType mt;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<REFERENCE_TIME> starts, stops;
    std::vector<bool> keys;
    std::vector<std::vector<BYTE>> formats;   // per buffer (AAC)
    std::vector<Fed> want;
    bool startCodes = false;                  // the reader gives H.264 back with start codes
};

REFERENCE_TIME FrameTime(size_t i, int fps) { return REFERENCE_TIME(i) * 10000000 / fps; }

// Every start code in four-byte form; `from` drops the units before it.
std::vector<uint8_t> FourByteStartCodes(const std::vector<uint8_t>& au, size_t from) {
    std::vector<uint8_t> out;
    for (size_t i = from; i < au.size(); ++i) {
        if (i + 3 <= au.size() && au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            if (!(i > from && au[i - 1] == 0)) out.push_back(0);
        }
        out.push_back(au[i]);
    }
    return out;
}

// Where the first unit that is not a parameter set begins.
size_t AfterParameterSets(const std::vector<uint8_t>& au) {
    size_t i = 0;
    for (;;) {
        size_t sc = i;
        while (sc + 3 <= au.size() && !(au[sc] == 0 && au[sc + 1] == 0 && au[sc + 2] == 1)) ++sc;
        if (sc + 3 >= au.size()) return au.size();
        uint8_t type = au[sc + 3] & 0x1F;
        size_t begin = sc > 0 && au[sc - 1] == 0 ? sc - 1 : sc;
        if (type != 7 && type != 8) return begin;
        i = sc + 3;
    }
}

Stream H264(Host& h) {
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=30:duration=1 -pix_fmt yuv420p -f yuv4mpegpipe - | "
        "x264 --quiet --bframes 0 --keyint 10 --demuxer y4m -o " +
        h.path("v.264") + " - 2>/dev/null");
    Stream s;
    s.mt = muxtest::VideoType(MEDIASUBTYPE_H264, 176, 144);
    s.startCodes = true;
    auto packets = media::Split(h.path("v.264"));
    for (size_t i = 0; i < packets.size(); ++i) {
        s.buffers.push_back(packets[i].data);
        s.starts.push_back(FrameTime(i, 30));
        s.stops.push_back(FrameTime(i + 1, 30));
        s.keys.push_back(packets[i].key);
        size_t from = i == 0 ? AfterParameterSets(packets[i].data) : 0;
        s.want.push_back({FourByteStartCodes(packets[i].data, from), FrameTime(i, 30), FrameTime(i + 1, 30),
                          packets[i].key});
    }
    return s;
}

// ffmpeg's MPEG-4 part 2 or H.263: the configuration alone first (MPEG-4).
Stream FfmpegVideo(Host& h, bool mpeg4) {
    const std::string file = h.path(mpeg4 ? "v.m4v" : "v.h263");
    run(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15:duration=1 -g 5 ") +
        (mpeg4 ? "-c:v mpeg4 -f m4v " : "-c:v h263 -f h263 ") + file);
    Stream s;
    s.mt = muxtest::VideoType(FourccGuid(mpeg4 ? MAKEFOURCC('m', 'p', '4', 'v') : MAKEFOURCC('H', '2', '6', '3')),
                              176, 144, 666666);
    auto packets = media::Split(file);
    for (size_t i = 0; i < packets.size(); ++i) {
        std::vector<uint8_t> d = packets[i].data;
        if (mpeg4 && i == 0) {
            const uint8_t vop[4] = {0, 0, 1, 0xB6};
            size_t cut = size_t(std::search(d.begin(), d.end(), vop, vop + 4) - d.begin());
            s.buffers.emplace_back(d.begin(), d.begin() + long(cut));
            s.starts.push_back(0);
            s.stops.push_back(0);
            s.keys.push_back(true);
            d.erase(d.begin(), d.begin() + long(cut));
        }
        s.buffers.push_back(d);
        s.starts.push_back(FrameTime(i, 15));
        s.stops.push_back(FrameTime(i + 1, 15));
        s.keys.push_back(packets[i].key);
        s.want.push_back({d, FrameTime(i, 15), FrameTime(i + 1, 15), packets[i].key});
    }
    return s;
}

// AAC-LC access units grouped up to ten a buffer, each buffer with the
// encoder's 136-byte block and its frame table.
Stream Aac(Host& h) {
    run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -ac 2 -c:a aac -f adts " +
        h.path("a.aac"));
    auto units = media::AdtsUnits(h.path("a.aac"));
    Stream s;
    s.mt = muxtest::AudioType(AacAudioSubtype, muxtest::AacBlock(44100, 2, 2, {}));
    s.mt.SetFormatType(&AacFormatType);
    auto unitTime = [](size_t u) { return REFERENCE_TIME(u) * 1024 * 10000000 / 44100; };
    for (size_t i = 0; i < units.size(); i += 10) {
        size_t n = std::min<size_t>(10, units.size() - i);
        std::vector<uint8_t> d;
        std::vector<uint32_t> sizes;
        for (size_t k = i; k < i + n; ++k) {
            d.insert(d.end(), units[k].begin(), units[k].end());
            sizes.push_back(uint32_t(units[k].size()));
            s.want.push_back({units[k], unitTime(k), unitTime(k + 1), true});
        }
        s.buffers.push_back(d);
        s.starts.push_back(unitTime(i));
        s.stops.push_back(unitTime(i + n));
        s.keys.push_back(true);
        s.formats.push_back(muxtest::AacBlock(44100, 2, 2, sizes));
    }
    return s;
}

// AMR frames of the fixture tool, one 20-ms frame a sample.
Stream Amr(Host& h, bool wideband) {
    const std::string rate = wideband ? "16000" : "8000", kind = wideband ? "wb" : "nb";
    run("ffmpeg -v error -y -f lavfi -i sine=frequency=300:sample_rate=" + rate +
        ":duration=1 -f s16le " + h.path("a.s16"));
    int st = -1;
    run(std::string(QEMU_RUN) + " " + AMR_FIXTURE + " enc " + kind + " " + h.path("a.s16") + " " + h.path("a.amr"),
        &st);
    EXPECT_EQ(st, 0);
    static const int nb[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
    static const int wb[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};
    // The table by its first element: a conditional between the two arrays
    // themselves is copied into a temporary array by GCC 12 in the
    // sanitizer build, and read there before it is written.
    const int* sizes = wideband ? &wb[0] : &nb[0];
    auto d = slurp(h.path("a.amr"));
    size_t at = wideband ? 9 : 6;   // "#!AMR-WB\n" or "#!AMR\n"
    Stream s;
    s.mt = muxtest::AudioType(wideband ? AmrWbSubtype : AmrNbSubtype);
    for (size_t i = 0; at < d.size(); ++i) {
        size_t n = 1 + size_t(sizes[(d[at] >> 3) & 15]);
        if (at + n > d.size()) break;
        std::vector<uint8_t> frame(d.begin() + long(at), d.begin() + long(at + n));
        s.buffers.push_back(frame);
        s.starts.push_back(REFERENCE_TIME(i) * 200000);
        s.stops.push_back(REFERENCE_TIME(i + 1) * 200000);
        s.keys.push_back(true);
        s.want.push_back({frame, REFERENCE_TIME(i) * 200000, REFERENCE_TIME(i + 1) * 200000, true});
        at += n;
    }
    // The fixture's one second is fifty 20-ms frames of its one mode
    // (12.2 or 23.85 kbit/s), which fill the file to its last byte: a
    // frame table read wrong cuts it into other frames.
    EXPECT_EQ(at, d.size());
    EXPECT_EQ(s.buffers.size(), 50u);
    for (const auto& f : s.buffers) EXPECT_EQ(f.size(), wideband ? 61u : 32u);
    return s;
}

// Records the streams (video on pin 0, audio on pin 1) into `file`.
void Record(Host& h, const std::string& file, std::vector<Stream*> streams, std::vector<int> muxPins) {
    Graph g;
    IBaseFilter* source = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestPushSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&source)),
              S_OK);
    ITestSource* feed = nullptr;
    source->QueryInterface(IID_ITestSource, reinterpret_cast<void**>(&feed));
    feed->SetPinCount(int(streams.size()));
    HRESULT hr = S_OK;
    auto* mux = static_cast<CMoovWriterFilter*>(CMoovWriterFilter::CreateInstance(nullptr, &hr));
    mux->NonDelegatingAddRef();
    source->JoinFilterGraph(&g, u"source");
    mux->JoinFilterGraph(&g, u"mux");
    // The samples first: the source sizes its buffers for them when it connects.
    for (size_t p = 0; p < streams.size(); ++p) {
        Stream& s = *streams[p];
        feed->SetMediaType(int(p), &s.mt);
        for (size_t i = 0; i < s.buffers.size(); ++i) {
            CMediaType mt;
            if (!s.formats.empty()) mt = s.mt, mt.SetFormat(s.formats[i].data(), ULONG(s.formats[i].size()));
            feed->AddSample(int(p), s.buffers[i].data(), LONG(s.buffers[i].size()), s.starts[i], s.stops[i],
                            AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | (s.keys[i] ? AM_SAMPLE_SPLICEPOINT : 0),
                            s.formats.empty() ? nullptr : &mt);
        }
    }
    for (size_t p = 0; p < streams.size(); ++p) {
        IPin* out = PinOf(source, int(p));
        EXPECT_EQ(out->Connect(mux->GetPin(muxPins[p]), &streams[p]->mt), S_OK);
        out->Release();
    }
    std::u16string name = wince::widen("\\" + file);
    EXPECT_EQ(mux->SetFileName(name.c_str(), nullptr), S_OK);
    EXPECT_EQ(mux->Pause(), S_OK);
    EXPECT_EQ(source->Pause(), S_OK);
    EXPECT_EQ(mux->Run(0), S_OK);
    EXPECT_EQ(source->Run(0), S_OK);
    EXPECT_TRUE(h.s.run_until([&] {
        for (size_t p = 0; p < streams.size(); ++p)
            if (!static_cast<CMoovWriterFilterInputPin*>(mux->GetPin(muxPins[p]))->EndOfStreamSeen()) return false;
        return true;
    }));
    EXPECT_EQ(mux->Stop(), S_OK);
    source->Stop();
    for (size_t p = 0; p < streams.size(); ++p) {
        IPin* out = PinOf(source, int(p));
        out->Disconnect();
        out->Release();
        mux->GetPin(muxPins[p])->Disconnect();
    }
    source->JoinFilterGraph(nullptr, nullptr);
    mux->JoinFilterGraph(nullptr, nullptr);
    feed->Release();
    source->Release();
    mux->NonDelegatingRelease();
}

// ffprobe's packets and the movie reader's samples of one track against
// what was fed.
void Judge(Host& h, const std::string& file, const Stream& s, const std::string& select, int track) {
    SCOPED_TRACE(select);
    auto packets = media::Packets(h.path(file), select);
    ASSERT_EQ(packets.size(), s.want.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        size_t size = s.want[i].data.size();
        EXPECT_EQ(size_t(std::atol(packets[i]["size"].c_str())), size);
        EXPECT_EQ(packets[i]["flags"].find('K') != std::string::npos, s.want[i].key);
        EXPECT_NEAR(std::atof(packets[i]["pts_time"].c_str()), s.want[i].start / 1e7, 0.0011);
        EXPECT_NEAR(std::atof(packets[i]["duration_time"].c_str()), (s.want[i].stop - s.want[i].start) / 1e7,
                    0.0011);
    }
    rig::BytesMovieSource src;
    src.bytes = slurp(h.path(file));
    CMovie movie(&src);
    ASSERT_EQ(movie.Open(), S_OK);
    ASSERT_GT(movie.Tracks().size(), size_t(track));
    CMovieTrack* t = movie.Tracks()[size_t(track)];
    ASSERT_EQ(t->GetSampleCount(), s.want.size());
    std::vector<BYTE> buf(t->LargestSample() + 16);
    for (uint32_t i = 0; i < t->GetSampleCount(); ++i) {
        DWORD read = 0;
        ASSERT_EQ(t->ReadSample(i, buf.data(), DWORD(buf.size()), &read), S_OK);
        EXPECT_TRUE(std::vector<uint8_t>(buf.begin(), buf.begin() + read) == s.want[i].data) << "sample " << i;
        LONGLONG start = 0, duration = 0;
        ASSERT_EQ(t->GetSampleTime(i, &start, &duration), S_OK);
        EXPECT_NEAR(double(start), double(s.want[i].start), 11000.0) << "sample " << i;
    }
}

void OutsideReaders(Host& h, const std::string& file, const std::vector<std::string>& mediainfoSays) {
    EXPECT_EQ(run("ffmpeg -v error -i " + h.path(file) + " -f null - 2>&1"), "");
    const std::string info = run("mediainfo " + h.path(file));
    for (const std::string& word : mediainfoSays) EXPECT_NE(info.find(word), std::string::npos) << word << "\n" << info;
    const std::string tree = run("AtomicParsley " + h.path(file) + " -T 2>&1");
    for (const char* atom : {"Atom ftyp", "Atom mdat", "Atom moov", "Atom mvhd", "Atom trak", "Atom stsd", "Atom stco"})
        EXPECT_NE(tree.find(atom), std::string::npos) << atom << "\n" << tree;
}

// What the recording decodes to (ffmpeg) equals the decode of the
// elementary stream it was fed from: every picture or sample, in order.
void DecodesAsItsInput(Host& h, const std::string& file, const char* map, const std::string& input,
                       const std::string& inputFormat) {
    SCOPED_TRACE(std::string(map) + " of " + file);
    const bool video = map[0] == 'v';
    const std::string out = video ? " -f rawvideo -pix_fmt yuv420p -" : " -f s16le -";
    const std::string codec = std::string(map) == "a" && inputFormat == "aac" ? " -c:a aac_fixed" : "";
    const std::string got = run("ffmpeg -v error" + codec + " -i " + h.path(file) + " -map 0:" + map + out),
                      want = run("ffmpeg -v error" + codec + " -f " + inputFormat + " -i " + h.path(input) + out);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the recording decodes to other " << (video ? "pictures" : "sound");
}

TEST(MoovWriterJudges, AnX264AndAacRecordingIsAnMp4EveryToolReads) {
    Host h;
    Stream v = H264(h), a = Aac(h);
    ASSERT_EQ(v.buffers.size(), 30u);
    Record(h, "rec.mp4", {&v, &a}, {0, 1});
    OutsideReaders(h, "rec.mp4", {"AVC", "AAC", "176 pixels"});
    Judge(h, "rec.mp4", v, "v:0", 0);
    Judge(h, "rec.mp4", a, "a:0", 1);
    DecodesAsItsInput(h, "rec.mp4", "v", "v.264", "h264");
    DecodesAsItsInput(h, "rec.mp4", "a", "a.aac", "aac");
}

TEST(MoovWriterJudges, H263OrMpeg4WithAmrNarrowbandAreThreeGppFiles) {
    for (bool mpeg4 : {false, true}) {
        SCOPED_TRACE(mpeg4 ? "MPEG-4" : "H.263");
        Host h;
        Stream v = FfmpegVideo(h, mpeg4), a = Amr(h, false);
        ASSERT_GT(a.buffers.size(), 40u);
        Record(h, "rec.3gp", {&v, &a}, {0, 1});
        OutsideReaders(h, "rec.3gp", {mpeg4 ? "MPEG-4 Visual" : "H.263", "AMR"});
        Judge(h, "rec.3gp", v, "v:0", 0);
        Judge(h, "rec.3gp", a, "a:0", 1);
        DecodesAsItsInput(h, "rec.3gp", "v", mpeg4 ? "v.m4v" : "v.h263", mpeg4 ? "m4v" : "h263");
        DecodesAsItsInput(h, "rec.3gp", "a", "a.amr", "amr");
    }
}

TEST(MoovWriterJudges, AmrWidebandAloneIsAThreeGppFile) {
    Host h;
    Stream a = Amr(h, true);
    ASSERT_GT(a.buffers.size(), 40u);
    Record(h, "wb.3gp", {&a}, {1});
    OutsideReaders(h, "wb.3gp", {"AMR"});
    Judge(h, "wb.3gp", a, "a:0", 0);
}

}   // namespace
