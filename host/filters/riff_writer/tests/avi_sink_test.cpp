// The AVI sink fed by the push source: MPEG-4 and Motion JPEG video (the
// pictures in 1-D tiled memory) with AAC, judged by ffprobe and by reading
// the RIFF structure back; padding, audio frames, empty recordings, two
// sinks at once, the frame rate, and the file-name checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "filters/source_media_types.h"
#include "filters/tiled_memory.h"
#include "media_inputs.h"
#include "mux_fixtures.h"
#include "riff_writer/avi_sink.h"
#include "sink_rig.h"

namespace {

using rig::run;
using rig::slurp;
using sinkrig::Graph;
using sinkrig::Host;
using sinkrig::PinOf;

// Reads four bytes in the host's byte order, which must be little-endian to match RIFF. Past the
// end it returns 0xFFFFFFFF rather than throwing, so a truncated file shows up as an impossible
// size or a failed comparison.
uint32_t Le32(const std::vector<uint8_t>& f, size_t at) {
    if (at + 4 > f.size()) return 0xFFFFFFFFu;
    uint32_t v;
    std::memcpy(&v, &f[at], 4);
    return v;
}
// Fewer than four bytes left gives an empty string, which equals none of the four-character ids
// the parser compares with.
std::string Id(const std::vector<uint8_t>& f, size_t at) {
    return at + 4 <= f.size() ? std::string(f.begin() + long(at), f.begin() + long(at + 4)) : "";
}

// The parts of a written AVI file the tests look at.
struct Avi {
    // Stays false on each early return of Parse, so a test must check it before it trusts the
    // other fields, which may be half filled.
    bool valid = false;
    uint32_t microSecPerFrame = 0, flags = 0, totalFrames = 0, streams = 0;
    struct Strh {
        std::string type;
        uint32_t scale, rate, length;
    };
    // In file order. With both pins connected the tests find audio at 0 and video at 1; in a
    // video-only recording the video is at 0.
    std::vector<Strh> strh;
    // The data excludes the eight-byte header and the pad byte, so it compares directly with the
    // bytes fed to the sink.
    struct Chunk {
        std::string id;
        std::vector<uint8_t> data;
        uint32_t rel;   // from the "movi" list type
    };
    std::vector<Chunk> chunks;
    // Sizes as the chunk headers state them. The movi size includes its four-byte list type, so a
    // list without chunks has size 4.
    uint32_t moviSize = 0, idx1Size = 0;
    struct Entry {
        std::string id;
        uint32_t flags, offset, length;
    };
    std::vector<Entry> index;
};

// Walks the top-level chunks from byte 12, just after the RIFF header, and descends only into the
// hdrl and movi lists. Chunks with other ids are stepped over. The result is valid only if the
// walk lands exactly on the end of the file.
Avi Parse(const std::vector<uint8_t>& f) {
    Avi a;
    // The RIFF size leaves out the id and the size field itself, hence the 8: a 1000-byte file
    // must state 992.
    if (Id(f, 0) != "RIFF" || Id(f, 8) != "AVI " || Le32(f, 4) + 8 != f.size()) return a;
    size_t at = 12;
    while (at + 8 <= f.size()) {
        std::string id = Id(f, at);
        uint32_t size = Le32(f, at + 4);
        // A chunk that claims more bytes than the file holds ends the parse with valid still
        // false, before its contents are read.
        if (at + 8 + size > f.size()) return a;
        if (id == "LIST" && Id(f, at + 8) == "hdrl") {
            // Skips the list's id, size and list type (4 bytes each) to reach its first inner
            // chunk.
            size_t in = at + 12;
            while (in + 8 <= at + 8 + size) {
                std::string cid = Id(f, in);
                uint32_t csize = Le32(f, in + 4);
                if (cid == "avih") {
                    a.microSecPerFrame = Le32(f, in + 8);
                    a.flags = Le32(f, in + 8 + 12);
                    a.totalFrames = Le32(f, in + 8 + 16);
                    a.streams = Le32(f, in + 8 + 24);
                } else if (cid == "LIST" && Id(f, in + 8) == "strl") {
                    // The stream header is taken to be the first chunk of the strl list. Its data
                    // starts 8 bytes on, with the stream type at 0, scale at 20, rate at 24 and
                    // length at 32.
                    size_t strh = in + 12;
                    a.strh.push_back({Id(f, strh + 8), Le32(f, strh + 8 + 20), Le32(f, strh + 8 + 24),
                                      Le32(f, strh + 8 + 32)});
                }
                in += 8 + csize + (csize & 1);
            }
        } else if (id == "LIST" && Id(f, at + 8) == "movi") {
            a.moviSize = size;
            size_t in = at + 12;
            while (in + 8 <= at + 8 + size) {
                // The stored size is the true data length. The step to the next chunk adds one
                // byte when it is odd, because RIFF chunks start on even offsets: a size of 5
                // advances by 8 + 5 + 1 = 14.
                uint32_t csize = Le32(f, in + 4);
                a.chunks.push_back({Id(f, in), std::vector<uint8_t>(f.begin() + long(in + 8),
                                                                    f.begin() + long(in + 8 + csize)),
                                    uint32_t(in - (at + 8))});
                in += 8 + csize + (csize & 1);
            }
        } else if (id == "idx1") {
            a.idx1Size = size;
            // Index entries are 16 bytes each: id, flags, offset, length. The loop condition
            // ignores a trailing partial entry.
            for (size_t e = at + 8; e + 16 <= at + 8 + size; e += 16)
                a.index.push_back({Id(f, e), Le32(f, e + 4), Le32(f, e + 8), Le32(f, e + 12)});
        }
        at += 8 + size + (size & 1);
    }
    // A missing pad byte after an odd last chunk also fails here, as the position then ends one
    // past the file size.
    a.valid = at == f.size();
    return a;
}

// The code must have four characters, as each is read by position. The time per frame is in 100 ns
// units, so 333333 stands for about 30 pictures a second.
CMediaType AviVideo(const char* fourcc, LONG w, LONG h, REFERENCE_TIME perFrame) {
    return muxtest::VideoType(FourccGuid(MAKEFOURCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3])), w, h, perFrame);
}

// The AAC encoder's block with its rate and channels where the AVI sink
// reads them (bytes 112 and 120) too.
std::vector<BYTE> AacFormat(uint32_t rate, uint32_t channels, const std::vector<uint32_t>& sizes) {
    std::vector<BYTE> b = muxtest::AacBlock(rate, channels, 2, sizes);
    // These two copies write up to byte 123, so the block must be at least 124 bytes long.
    std::memcpy(&b[112], &rate, 4);
    std::memcpy(&b[120], &channels, 4);
    return b;
}

// Holds one push source and one sink for a single recording. A test names the file, declares the
// types with connect(), adds its samples, and then starts, waits for ended() and calls finish().
// The destructor takes the wiring apart, so the Host and both filters must outlive any pin a test
// borrows.
struct AviRecorder {
    Host& h;
    Graph g;
    IBaseFilter* source = nullptr;
    ITestSource* feed = nullptr;
    CAVISinkFilter* sink = nullptr;
    TiledMemoryClient* tiled = TiledMemoryOpen();
    // Tiled blocks stay allocated until the destructor, since the samples carry only a handle to
    // them and the sink needs the picture while it records.
    std::vector<DWORD> blocks;
    // A bit mask of the declared pins: bit 0 for audio, bit 1 for video, so a recording with both
    // has the value 3.
    int pins = 0;
    explicit AviRecorder(Host& host) : h(host) {
        EXPECT_EQ(CoCreateInstance(CLSID_TestPushSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&source)),
                  S_OK);
        // The second interface holds a reference of its own, so the destructor releases both feed
        // and source.
        source->QueryInterface(IID_ITestSource, reinterpret_cast<void**>(&feed));
        feed->SetPinCount(2);
        HRESULT hr = S_OK;
        sink = static_cast<CAVISinkFilter*>(CAVISinkFilter::CreateInstance(nullptr, &hr));
        // Base-class objects are created with a reference count of zero. This takes the one
        // reference that the destructor gives back.
        sink->NonDelegatingAddRef();
        source->JoinFilterGraph(&g, u"source");
        sink->JoinFilterGraph(&g, u"sink");
        run("mkdir -p " + h.path("Temp"));   // the board root's folder of temporary files
    }
    // Stops both filters before disconnecting, since pins may only be disconnected on a stopped
    // filter, and clears the graph pointers before the member g goes away. Tests that already
    // called finish() stop the filters a second time here.
    ~AviRecorder() {
        sink->Stop();
        source->Stop();
        for (int i = 0; i < 2; ++i) {
            IPin* out = PinOf(source, i);
            out->Disconnect();
            out->Release();
            // The sink's GetPin lends its pin without a reference, so nothing is released, unlike
            // the source pin from PinOf above.
            sink->GetPin(i)->Disconnect();
        }
        source->JoinFilterGraph(nullptr, nullptr);
        sink->JoinFilterGraph(nullptr, nullptr);
        feed->Release();
        source->Release();
        sink->NonDelegatingRelease();
        for (DWORD b : blocks) TiledMemoryFree1D(tiled, b);
        TiledMemoryClose(tiled);
    }
    // Source pin n feeds sink pin n (0 audio, 1 video). The pins connect
    // at the start, once every sample is added: the source sizes its
    // buffers for the samples it holds when it connects.
    CMediaType types[2];
    // Only records the type and marks the pin, so its S_OK says nothing about whether the sink
    // accepts the type. That is checked in connect_all(), called by start().
    HRESULT connect(int pin, const CMediaType& mt) {
        feed->SetMediaType(pin, &mt);
        types[pin] = mt;
        pins |= 1 << pin;
        return S_OK;
    }
    void connect_all() {
        for (int pin = 0; pin < 2; ++pin)
            if (pins >> pin & 1) {
                IPin* out = PinOf(source, pin);
                EXPECT_EQ(out->Connect(sink->GetPin(pin), &types[pin]), S_OK);
                out->Release();
            }
    }
    // A key sample is marked as a splice point. A non-empty format travels with the sample as a
    // media type, which is how each audio sample brings its own table of unit sizes; an empty one
    // passes no type.
    void add(int pin, const std::vector<uint8_t>& data, REFERENCE_TIME s, REFERENCE_TIME e, bool key,
             const std::vector<BYTE>& format = {}) {
        CMediaType mt;
        if (!format.empty()) mt = muxtest::AudioType(AacAudioSubtype, format);
        feed->AddSample(pin, data.data(), LONG(data.size()), s, e,
                        AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | (key ? AM_SAMPLE_SPLICEPOINT : 0),
                        format.empty() ? nullptr : &mt);
    }
    // A picture in a tiled block of its own, delivered as its descriptor.
    void add_tiled(const std::vector<uint8_t>& picture, REFERENCE_TIME s, REFERENCE_TIME e) {
        // The picture starts 24 bytes into its block, so a reader that ignored the descriptor's
        // offset would copy the wrong bytes.
        const uint32_t offset = 24;
        DWORD block = TiledMemoryAlloc1D(tiled, DWORD(offset + picture.size()));
        blocks.push_back(block);
        BYTE info[PRQ_MAP1D_INFO_SIZE] = {};
        TiledMemoryMap1D(tiled, block, info);
        // The mapping reports the processor's address as a 32-bit value, which is widened to a
        // pointer below; the block must therefore be mapped below 4 GB.
        uint32_t cpu;
        std::memcpy(&cpu, info + PRQ_MAP1D_CPU, 4);
        std::memcpy(reinterpret_cast<BYTE*>(uintptr_t(cpu)) + offset, picture.data(), picture.size());
        std::vector<uint8_t> d(picture.size(), 0);   // the actual length is the picture's
        // The descriptor is the block handle in bytes 0 to 3 and the offset in bytes 4 to 7, the
        // rest zero. The picture must be at least 8 bytes long for both to fit.
        std::memcpy(&d[0], &block, 4);
        std::memcpy(&d[4], &offset, 4);
        add(1, d, s, e, true);
    }
    HRESULT name(const std::string& file) {
        std::u16string n = wince::widen("\\" + file);
        return sink->SetFileName(n.c_str(), nullptr);
    }
    // The sink is paused and run before the source, so the receiving side is ready when the first
    // sample is delivered.
    void start() {
        connect_all();
        ASSERT_EQ(sink->Pause(), S_OK);
        ASSERT_EQ(source->Pause(), S_OK);
        ASSERT_EQ(sink->Run(0), S_OK);
        ASSERT_EQ(source->Run(0), S_OK);
    }
    // Looks only at the declared pins, because an unconnected pin gets no end of stream and would
    // keep the recording waiting.
    bool ended() {
        for (int i = 0; i < 2; ++i)
            if ((pins >> i & 1) && !static_cast<CAVISinkInputPin*>(sink->GetPin(i))->EndOfStreamSeen()) return false;
        return true;
    }
    // The tests read the output file only after this, once both filters have stopped.
    void finish() {
        sink->Stop();
        source->Stop();
    }
};

// ffmpeg decodes the whole file, sound and pictures, without a word.
testing::AssertionResult DecodesCleanly(const std::string& file) {
    // Error messages are folded into the output, so a single complaint from the decoder makes the
    // string non-empty and fails the check.
    const std::string out = run("ffmpeg -v error -i " + file + " -f null - 2>&1");
    if (!out.empty()) return testing::AssertionFailure() << out;
    return testing::AssertionSuccess();
}

// The AVI's sound as independent tools see it: ffprobe's AAC-LC stream of
// the rate and channels fed, mediainfo's format and channels, and
// ffmpeg's fixed-point decode equal to its decode of the same units from
// the ADTS file they came from (the first `units` of them).
void ExpectTheAudioOfTheUnits(Host& h, const std::string& file, size_t units) {
    const std::string streams = run("ffprobe -v error -select_streams a:0 -show_streams " + file);
    for (const char* want : {"codec_name=aac", "profile=LC", "sample_rate=44100", "channels=2"})
        EXPECT_NE(streams.find(want), std::string::npos) << want << "\n" << streams;
    const std::string info = run("mediainfo '--Output=Audio;%Format%/%Channel(s)%' " + file);
    // Strips the line end that the tool prints after its template. If only line ends came back,
    // the position wraps to 0 and the comparison is with an empty string.
    EXPECT_EQ(info.substr(0, info.find_last_not_of("\r\n") + 1), "AAC/2") << info;
    // The fixed-point decoder is used on both sides so that the samples can be compared bit for
    // bit. It relies on a.aac, which AacUnits must have written on the same Host.
    const std::string got = run("ffmpeg -v error -c:a aac_fixed -i " + file + " -map 0:a -f s16le -");
    std::string want = run("ffmpeg -v error -c:a aac_fixed -i " + h.path("a.aac") + " -f s16le -");
    // One unit decodes to 1024 samples of two 16-bit channels, 4096 bytes. The ADTS file may hold
    // up to two units more than were fed, so its decode is cut: with 23 units, 21 are fed and
    // 86016 bytes are compared.
    ASSERT_GE(want.size(), units * 1024 * 4);
    want.resize(units * 1024 * 4);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the AVI's sound differs from the units' own decode";
}

// The wave format's decoder configuration: cbSize and the AudioSpecificConfig.
std::vector<uint8_t> AudioConfig(const std::vector<uint8_t>& f) {
    // Searches byte by byte instead of walking the lists. The wave format tag 0x00FF passes over a
    // video stream's format chunk, and the size must equal 18 plus cbSize: two configuration bytes
    // make a chunk of 20.
    for (size_t at = 12; at + 8 <= f.size(); ++at) {
        if (Id(f, at) != "strf") continue;
        const uint32_t size = Le32(f, at + 4);
        if (size < 18 || at + 8 + size > f.size() || (f[at + 8] | f[at + 9] << 8) != 0x00FF) continue;
        const uint32_t cb = f[at + 8 + 16] | f[at + 8 + 17] << 8;
        if (size != 18 + cb) return {};
        return std::vector<uint8_t>(f.begin() + long(at + 26), f.begin() + long(at + 26 + cb));
    }
    return {};
}

// The length is in tenths of a second, so 5 gives 0.5 s. The ADTS file stays on the Host for the
// later comparison of the decoded sound.
std::vector<std::vector<uint8_t>> AacUnits(Host& h, int seconds10) {
    run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
        std::to_string(seconds10 / 10.0) + " -ac 2 -c:a aac -f adts " + h.path("a.aac"));
    return media::AdtsUnits(h.path("a.aac"));
}

// Audio samples of three units each, with their frame tables.
void AddAudio(AviRecorder& r, const std::vector<std::vector<uint8_t>>& units) {
    // Units left over after the last full group of three are not fed, which is why the tests
    // expect size / 3 * 3 of them.
    for (size_t i = 0; i + 3 <= units.size(); i += 3) {
        std::vector<uint8_t> d;
        std::vector<uint32_t> sizes;
        for (size_t k = i; k < i + 3; ++k) {
            d.insert(d.end(), units[k].begin(), units[k].end());
            sizes.push_back(uint32_t(units[k].size()));
        }
        REFERENCE_TIME s = REFERENCE_TIME(i) * 10240000 / 441, e = REFERENCE_TIME(i + 3) * 10240000 / 441;
        // The unit sizes go into the sample's format so that the joined data can be split into
        // single units again. The samples are not marked as key.
        r.add(0, d, s, e, false, AacFormat(44100, 2, sizes));
    }
}

// Runs the simulated system until each declared pin has seen its end of stream, then stops the
// filters so that the file can be read.
void Record(Host& h, AviRecorder& r) {
    r.start();
    ASSERT_TRUE(h.s.run_until([&] { return r.ended(); }));
    r.finish();
}

TEST(AviSink, Mpeg4AndAacRecordingsPassFfprobeWithTheConfigurationInFront) {
    Host h;
    // A key picture every five gives the stream both kinds of picture, so the key flags checked
    // later are not all the same.
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=30 -frames:v 10 -c:v mpeg4 -g 5 -f m4v " +
        h.path("v.m4v"));
    auto packets = media::Split(h.path("v.m4v"));
    ASSERT_EQ(packets.size(), 10u);
    // The configuration (everything before the first picture) comes alone first.
    const uint8_t vop[4] = {0, 0, 1, 0xB6};
    auto& first = packets[0].data;
    size_t cut = size_t(std::search(first.begin(), first.end(), vop, vop + 4) - first.begin());
    // If no picture start code is found, the search returns the end and the cut equals the size,
    // so the test stops here.
    ASSERT_LT(cut, first.size());
    std::vector<uint8_t> config(first.begin(), first.begin() + long(cut));
    std::vector<uint8_t> picture0(first.begin() + long(cut), first.end());
    const auto units = AacUnits(h, 5);
    AviRecorder r(h);
    ASSERT_EQ(r.name("mp4v.avi"), S_OK);
    ASSERT_EQ(r.connect(0, muxtest::AudioType(AacAudioSubtype, AacFormat(44100, 2, {}))), S_OK);
    ASSERT_EQ(r.connect(1, AviVideo("mp4v", 176, 144, 333333)), S_OK);
    // The configuration is a sample of its own with no duration. Eleven video samples thus go in,
    // and ten chunks are expected out.
    r.add(1, config, 0, 0, true);
    r.add(1, picture0, 0, 333333, true);
    for (size_t i = 1; i < packets.size(); ++i)
        r.add(1, packets[i].data, REFERENCE_TIME(i) * 333333, REFERENCE_TIME(i + 1) * 333333, packets[i].key);
    AddAudio(r, units);
    Record(h, r);
    const auto f = slurp(h.path("mp4v.avi"));
    Avi a = Parse(f);
    ASSERT_TRUE(a.valid);
    ASSERT_EQ(a.strh.size(), 2u);
    EXPECT_EQ(a.strh[1].length, 10u);
    EXPECT_EQ(a.totalFrames, 10u);
    EXPECT_EQ(a.streams, 2u);
    // 0x10 is the header flag that says the file has an index.
    EXPECT_EQ(a.flags, 0x10u);
    std::vector<Avi::Chunk> video;
    for (auto& c : a.chunks)
        if (c.id == "01dc") video.push_back(c);
    ASSERT_EQ(video.size(), 10u);
    std::vector<uint8_t> head = config;
    head.insert(head.end(), picture0.begin(), picture0.end());
    EXPECT_TRUE(video[0].data == head) << "the configuration rides in front of the first picture";
    for (size_t i = 1; i < 10; ++i) EXPECT_TRUE(video[i].data == packets[i].data) << i;
    auto probed = media::Packets(h.path("mp4v.avi"), "v:0");
    ASSERT_EQ(probed.size(), 10u);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(probed[i]["flags"].find('K') != std::string::npos, i == 0 || packets[i].key) << i;
    EXPECT_TRUE(DecodesCleanly(h.path("mp4v.avi")));
    // The pictures decode as those of the stream they came from.
    const std::string pictures = run("ffmpeg -v error -i " + h.path("mp4v.avi") + " -map 0:v -f rawvideo -pix_fmt yuv420p -"),
                      fed = run("ffmpeg -v error -f m4v -i " + h.path("v.m4v") + " -f rawvideo -pix_fmt yuv420p -");
    // A 4:2:0 picture of 176x144 takes 38016 bytes. Checking the total of ten first keeps two
    // equally short decodes from passing as equal.
    ASSERT_EQ(fed.size(), size_t(176 * 144 * 3 / 2) * 10);
    EXPECT_TRUE(pictures == fed) << "the AVI's pictures differ from the stream's own";
    // AAC-LC, 44.1 kHz (index 4), two channels: the two bytes of its configuration.
    EXPECT_EQ(AudioConfig(f), (std::vector<uint8_t>{0x12, 0x10}));
    // Rate over scale gives the units per second: 44100 / 1024 is about 43.07, so one tick of the
    // audio stream is one AAC unit.
    EXPECT_EQ(a.strh[0].scale, 1024u);
    EXPECT_EQ(a.strh[0].rate, 44100u);
    ExpectTheAudioOfTheUnits(h, h.path("mp4v.avi"), units.size() / 3 * 3);
}

TEST(AviSink, MotionJpegChunksAreThePicturesFedAndAudioFramesAreKeyChunks) {
    Host h;
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 5 -c:v mjpeg -f mjpeg " +
        h.path("v.mjpeg"));
    auto pictures = media::Split(h.path("v.mjpeg"));
    ASSERT_EQ(pictures.size(), 5u);
    const auto units = AacUnits(h, 3);
    AviRecorder r(h);
    ASSERT_EQ(r.name("mjpg.AVI"), S_OK) << "the extension in any case";
    ASSERT_EQ(r.connect(0, muxtest::AudioType(AacAudioSubtype, AacFormat(44100, 2, {}))), S_OK);
    ASSERT_EQ(r.connect(1, AviVideo("MJPG", 64, 48, 1000000)), S_OK);
    for (size_t i = 0; i < pictures.size(); ++i)
        r.add_tiled(pictures[i].data, REFERENCE_TIME(i) * 1000000, REFERENCE_TIME(i + 1) * 1000000);
    AddAudio(r, units);
    Record(h, r);
    IMemAllocator* mine = nullptr;
    // This answer makes the connecting output pin bring its own allocator, which suits samples
    // that are descriptors of tiled memory.
    EXPECT_EQ(static_cast<IMemInputPin*>(static_cast<CAVISinkInputPin*>(r.sink->GetPin(1)))->GetAllocator(&mine),
              VFW_E_NO_ALLOCATOR);
    const auto f = slurp(h.path("mjpg.AVI"));
    Avi a = Parse(f);
    ASSERT_TRUE(a.valid);
    std::vector<Avi::Chunk> video, audio;
    // Anything that is not a video chunk lands in the audio list, so the id of each is checked
    // below.
    for (auto& c : a.chunks) (c.id == "01dc" ? video : audio).push_back(c);
    ASSERT_EQ(video.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(video[i].data == pictures[i].data) << i;
    EXPECT_EQ(a.totalFrames, 5u);
    EXPECT_EQ(a.strh[1].length, 5u);
    // Each sample carried three units, and each unit must come out as a chunk of its own.
    ASSERT_EQ(audio.size(), units.size() / 3 * 3);
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(audio[i].id, "00wb");
        EXPECT_TRUE(audio[i].data == units[i]) << i;
    }
    EXPECT_EQ(a.strh[0].length, audio.size());
    // The index: one entry a chunk, key flags on every audio frame, offsets
    // from the "movi" list type, lengths without the pad byte.
    ASSERT_EQ(a.index.size(), a.chunks.size());
    bool padded = false;
    for (size_t i = 0; i < a.index.size(); ++i) {
        EXPECT_EQ(a.index[i].id, a.chunks[i].id);
        EXPECT_EQ(a.index[i].offset, a.chunks[i].rel);
        EXPECT_EQ(a.index[i].length, a.chunks[i].data.size());
        EXPECT_EQ(a.index[i].flags, 0x10u);
        // Records that at least one odd length occurred. Without one, the checks on lengths and
        // offsets would not exercise the pad byte.
        padded |= (a.chunks[i].data.size() & 1) != 0;
    }
    EXPECT_TRUE(padded) << "some chunk of odd length";
    auto probed = media::Packets(h.path("mjpg.AVI"), "v:0");
    ASSERT_EQ(probed.size(), 5u);
    for (auto& p : probed) EXPECT_NE(p["flags"].find('K'), std::string::npos);
    EXPECT_TRUE(DecodesCleanly(h.path("mjpg.AVI")));
    ExpectTheAudioOfTheUnits(h, h.path("mjpg.AVI"), audio.size());
}

TEST(AviSink, AnEmptyRecordingIsAValidRiffAndTheFrameRateIsExact) {
    Host h;
    AviRecorder r(h);
    ASSERT_EQ(r.name("empty.avi"), S_OK);
    // Only the video pin is declared and no sample is added, so the source goes straight to the
    // end of the stream.
    ASSERT_EQ(r.connect(1, AviVideo("mp4v", 176, 144, 333667)), S_OK);
    Record(h, r);
    Avi a = Parse(slurp(h.path("empty.avi")));
    ASSERT_TRUE(a.valid);
    EXPECT_EQ(a.moviSize, 4u);
    EXPECT_EQ(a.idx1Size, 0u);
    EXPECT_TRUE(a.chunks.empty());
    ASSERT_EQ(a.strh.size(), 1u);
    // The time per frame is kept as a fraction of 10,000,000 units of 100 ns, so 333667 is stored
    // without rounding, about 29.97 pictures a second. The microsecond field has to drop the last
    // digit: 333667 / 10 = 33366.
    EXPECT_EQ(a.strh[0].scale, 333667u);
    EXPECT_EQ(a.strh[0].rate, 10000000u);
    EXPECT_EQ(a.microSecPerFrame, 33366u);
    auto streams = media::Probe("-show_entries stream=r_frame_rate " + h.path("empty.avi"));
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["r_frame_rate"], "10000000/333667");
}

TEST(AviSink, TwoSinksRecordingAtOnceKeepTheirOwnIndexes) {
    Host h;
    AviRecorder one(h), two(h);
    ASSERT_EQ(one.name("one.avi"), S_OK);
    ASSERT_EQ(two.name("two.avi"), S_OK);
    // Both files are named before either recording starts, so the two index files exist side by
    // side and need different names.
    EXPECT_NE(std::u16string(one.sink->Writer()->IndexName()), std::u16string(two.sink->Writer()->IndexName()));
    ASSERT_EQ(one.connect(1, AviVideo("mp4v", 176, 144, 333333)), S_OK);
    ASSERT_EQ(two.connect(1, AviVideo("mp4v", 176, 144, 333333)), S_OK);
    for (int i = 0; i < 6; ++i) {
        // The lengths differ between the sinks, 100 to 105 bytes here and odd ones from 51 to 61
        // below, so entries that strayed into the other index would show.
        one.add(1, std::vector<uint8_t>(100 + i, BYTE(i)), i * 333333LL, (i + 1) * 333333LL, true);
        two.add(1, std::vector<uint8_t>(51 + 2 * i, BYTE(0x80 + i)), i * 333333LL, (i + 1) * 333333LL, true);
    }
    one.start();
    two.start();
    ASSERT_TRUE(h.s.run_until([&] { return one.ended() && two.ended(); }));
    one.finish();
    two.finish();
    Avi a = Parse(slurp(h.path("one.avi"))), b = Parse(slurp(h.path("two.avi")));
    ASSERT_TRUE(a.valid);
    ASSERT_TRUE(b.valid);
    ASSERT_EQ(a.index.size(), 5u);   // the first buffer is held in front of the second
    ASSERT_EQ(b.index.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(a.index[i].length, a.chunks[i].data.size());
        EXPECT_EQ(b.index[i].length, b.chunks[i].data.size());
        // Chunk i ends with sample i + 1 because the first sample is joined to the second: chunk 0
        // is 51 + 53 = 104 bytes and ends in 0x81.
        EXPECT_EQ(b.chunks[i].data.back(), BYTE(0x80 + i + 1));
    }
    // Checked while both recorders still exist, so the index files must go when the recording
    // stops, not when the sink is destroyed.
    EXPECT_TRUE(run("ls " + h.path("Temp") + " 2>/dev/null").empty()) << "the index files are gone";
}

TEST(AviSink, FileNamesAreCheckedAndAFailedIndexFailsTheName) {
    Host h;
    AviRecorder r(h);
    EXPECT_EQ(r.name("clip.mp4"), E_INVALIDARG);
    EXPECT_EQ(r.name("clip"), E_INVALIDARG);
    EXPECT_EQ(r.sink->SetFileName(nullptr, nullptr), E_POINTER);
    // With the extension the name has 304 characters, over the Windows limit of 260, and the
    // expected code is the Win32 error for a file name that is too long.
    std::u16string longName(300, u'a');
    longName += u".avi";
    EXPECT_EQ(r.sink->SetFileName(longName.c_str(), nullptr), HRESULT(0x800700CE));
    // No folder for the index: the name fails and leaves no file behind.
    run("rm -rf " + h.path("Temp") + " && touch " + h.path("Temp"));
    // The same kind of name succeeds in the other tests, so the failure comes from the temporary
    // folder, which is now a plain file that cannot hold the index.
    EXPECT_EQ(r.name("clip.avi"), E_FAIL);
    EXPECT_FALSE(h.exists("clip.avi"));
    EXPECT_EQ(r.sink->Writer(), nullptr);
}

}   // namespace

// The test binary links the filter base classes, which look for a module table.
CFactoryTemplate g_Templates[] = {{u"unused", nullptr, nullptr, nullptr, nullptr}};
// The count of zero keeps the base classes from looking at the placeholder entry, which is there
// because an array cannot be empty.
int g_cTemplates = 0;
