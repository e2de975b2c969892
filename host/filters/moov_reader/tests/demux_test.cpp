// The demultiplexer behind the caching reader, with recording sinks on its
// pins: pins and registration, seeking, and delivery against ffprobe.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>

#include "moov_fixtures.h"
#include "halvo/halvo.h"
#include "moov_reader/demux.h"
#include "omx_test_component.h"
#include "source_rig.h"

using namespace srcrig;
using moovtest::Bytes;

namespace {

// Tests set this to 0 before they build a chain, since the probe runs while the chain connects.
int g_probes = 0;
// Reports profile 2 without decoding anything, so tests that install it need no decoder component.
// The demultiplexer then clears both the SBR and the PS flag.
HRESULT CountingProbe(uint32_t, uint32_t, uint32_t* profile, const uint8_t*, uint32_t) {
    ++g_probes;
    *profile = 2;
    return S_OK;
}

// caching reader -> demultiplexer -> one sink per output pin.
struct DemuxChain {
    Graph g;
    CCachingFileReader* reader;
    C3GPPDemuxFilter* demux = held(static_cast<C3GPPDemuxFilter*>(C3GPPDemuxFilter::CreateInstance(nullptr, nullptr)));
    std::vector<Sink*> sinks;
    // Holds the outcome of the input connection. A constructor has no result to return, so tests
    // assert on this before they touch the sinks.
    HRESULT connect = E_FAIL;
    explicit DemuxChain(const std::u16string& file) {
        reader = load_reader(file);
        reader->JoinFilterGraph(&g, u"reader");
        demux->JoinFilterGraph(&g, u"demux");
        CMediaType mt;
        reader->GetPin(0)->GetMediaType(0, &mt);
        // The type offered carries no format block, only the reader's major type and subtype.
        mt.SetFormatType(&FORMAT_None);
        connect = reader->GetPin(0)->Connect(demux->GetPin(0), &mt);
        // The output pins come into being when the input connects, so their number is known only
        // now. Pin 0 is the input; after a refused connection the loop does not run and no sink
        // exists.
        for (int i = 1; connect == S_OK && i < demux->GetPinCount(); ++i) {
            Sink* s = held(new Sink);
            s->JoinFilterGraph(&g, u"sink");
            EXPECT_EQ(demux->GetPin(i)->Connect(s->m_pin, nullptr), S_OK);
            sinks.push_back(s);
        }
    }
    // Takes the chain down in order: streaming stops, the sinks let go, then the demultiplexer's
    // pins, then the reader. The filters leave the graph before their references are dropped,
    // because g is destroyed only after this body.
    ~DemuxChain() {
        stop();
        for (Sink* s : sinks) {
            s->m_pin->Disconnect();
            s->JoinFilterGraph(nullptr, nullptr);
            s->NonDelegatingRelease();
        }
        // Counts downwards because disconnecting the input, pin 0, removes the output pins from
        // the list; going upwards would lose them before their turn.
        for (int i = demux->GetPinCount() - 1; i >= 0; --i) demux->GetPin(i)->Disconnect();
        reader->GetPin(0)->Disconnect();
        demux->JoinFilterGraph(nullptr, nullptr);
        reader->JoinFilterGraph(nullptr, nullptr);
        demux->NonDelegatingRelease();
        reader->NonDelegatingRelease();
    }
    // Downstream filters change state first, so that each sink is ready to receive before the
    // reader sets data moving.
    void run() {
        for (Sink* s : sinks) s->Pause();
        demux->Pause();
        reader->Pause();
        for (Sink* s : sinks) s->Run(0);
        demux->Run(0);
        reader->Run(0);
    }
    void stop() {
        for (Sink* s : sinks) s->Stop();
        demux->Stop();
        reader->Stop();
    }
    IMediaSeeking* seeking(int pin) {
        IMediaSeeking* ms = nullptr;
        demux->GetPin(pin)->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&ms));
        // The reference is given back at once and the pointer merely borrowed. It stays usable
        // while the chain keeps the pin, and callers must not release it.
        if (ms) ms->Release();
        return ms;
    }
    // Success means that every sink has seen an end of stream, not just the first one to finish.
    bool play(Board& b) {
        run();
        return b.until([&] {
            for (Sink* s : sinks)
                if (s->eos() == 0) return false;
            return true;
        });
    }
};

struct Packet {
    // Both times are in ticks of the stream's time base, not in 100 ns units.
    int64_t pts = 0, dts = 0;
    bool key = false;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> unhex_dump(const std::string& lines) {
    std::vector<uint8_t> out;
    std::istringstream in(lines);
    std::string l;
    while (std::getline(in, l)) {
        // A dump line starts with eight hex digits of offset and a colon; anything else, such as
        // an empty line, is passed over.
        if (l.size() < 10 || l[8] != ':') continue;
        // Only the 40 columns behind the offset are hex. The text column that follows must be cut
        // off, since letters a to f in it would be taken for digits.
        std::string hex = l.substr(10, 40), digits;
        for (char c : hex)
            if (std::isxdigit(uint8_t(c))) digits.push_back(c);
        for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// ffprobe's packets of one stream, with their bytes.
std::vector<Packet> probe_packets(const std::string& path, const char* stream) {
    std::string out = run(std::string("ffprobe -v error -select_streams ") + stream +
                          " -show_entries packet=pts,dts,flags,data -show_data " + path);
    std::vector<Packet> ps;
    std::istringstream in(out);
    std::string l, dump;
    Packet p;
    bool inData = false;
    while (std::getline(in, l)) {
        if (l == "[PACKET]") {
            p = Packet();
            dump.clear();
            inData = false;
        } else if (l == "[/PACKET]") {
            // The dump can be converted only here, at the closing line, because its length is not
            // known earlier.
            p.data = unhex_dump(dump);
            ps.push_back(p);
        } else if (l.rfind("pts=", 0) == 0) {
            p.pts = std::stoll(l.substr(4));
        } else if (l.rfind("dts=", 0) == 0) {
            p.dts = std::stoll(l.substr(4));
        } else if (l.rfind("flags=", 0) == 0) {
            // A key packet has K as the first flag character; the length test covers an empty
            // flags value.
            p.key = l.size() > 6 && l[6] == 'K';
        } else if (l.rfind("data=", 0) == 0) {
            // From here on, lines that match none of the prefixes belong to the dump. Dump lines
            // begin with an offset, so they cannot be mistaken for a field.
            inData = true;
        } else if (inData) {
            dump += l + "\n";
        }
    }
    return ps;
}

// The stream's time base as a fraction.
std::pair<int64_t, int64_t> time_base(const std::string& path, const char* stream) {
    std::string out = run(std::string("ffprobe -v error -select_streams ") + stream +
                          " -show_entries stream=time_base -of csv=p=0 " + path);
    // The fallback of 1/1 stays in place if the output does not parse, which also avoids a
    // division by zero later.
    long long n = 1, d = 1;
    std::sscanf(out.c_str(), "%lld/%lld", &n, &d);
    return {n, d};
}

// Length prefixes (4 bytes) to start codes.
std::vector<uint8_t> annexb(std::vector<uint8_t> s) {
    for (size_t at = 0; at + 4 <= s.size();) {
        // The length has to be read before the next two lines overwrite it. Prefix and start code
        // are both four bytes, so the data is edited in place: 00 00 00 05 becomes 00 00 00 01 and
        // the next prefix is at 4 + 5 = 9.
        uint32_t len = ReadBE32(&s[at]);
        s[at] = s[at + 1] = s[at + 2] = 0;
        s[at + 3] = 1;
        at += 4 + size_t(len);
    }
    return s;
}

}   // namespace

TEST(Demux, RegistrationPinsAndTheAacProbe) {
    EXPECT_TRUE(IsEqualGUID(*g_DemuxSetup.clsID, GUID{0x91C9EB5C, 0x7D7B, 0x4E77, {0xB8, 0x9B, 0x6C, 0x09, 0x93, 0xDD, 0x27, 0x9E}}));
    EXPECT_EQ(std::u16string(g_DemuxSetup.strName), u"VK 3GPP Demux Filter");
    EXPECT_EQ(g_DemuxSetup.dwMerit, 0x600000u);
    Board b;
    // The probe is a global setting, so the test puts nullptr back at its end; otherwise later
    // tests would run with the counting one.
    SetDemuxAacProbe(CountingProbe);
    // Two video tracks and one audio track: two pins.
    const std::string f = b.host("two.mp4");
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=10 -f lavfi -i testsrc2=size=176x144:rate=10 "
        "-f lavfi -i sine=sample_rate=44100 -t 1 -map 0:v -map 1:v -map 2:a -c:v libx264 -pix_fmt yuv420p "
        "-c:a aac " + f);
    {
        g_probes = 0;
        DemuxChain ch(b.board_name("two.mp4"));
        ASSERT_EQ(ch.connect, S_OK);
        // The input, one video and one audio pin: the second video track gets none.
        ASSERT_EQ(ch.demux->GetPinCount(), 3);
        EXPECT_EQ(ch.demux->GetPin(3), nullptr);
        CMediaType v, a;
        ch.demux->GetPin(1)->GetMediaType(0, &v);
        ch.demux->GetPin(2)->GetMediaType(0, &a);
        EXPECT_TRUE(IsEqualGUID(v.majortype, MEDIATYPE_Video));
        EXPECT_TRUE(IsEqualGUID(a.majortype, MEDIATYPE_Audio));
        EXPECT_EQ(g_probes, 1);   // plain LC leaves SBR and PS open
        // Bytes 7 and 8 of the audio format are the SBR and PS flags. The configuration left both
        // at 255, and the probe's profile 2 turned them into 0.
        EXPECT_EQ(a.pbFormat[7], 0);
        EXPECT_EQ(a.pbFormat[8], 0);
        // The title and author are absent.
        BSTR s = nullptr;
        EXPECT_EQ(ch.demux->get_Title(&s), HRESULT(0x80040216));
        EXPECT_EQ(ch.demux->get_Rating(&s), E_NOTIMPL);
    }
    // Explicit PS signalling (type 29) needs no probe; explicit SBR (type 5) runs it.
    for (uint8_t type : {29, 5}) {
        moovtest::TrackPlan t;
        t.video = false;
        // Writes an ordinary entry first; its two configuration bytes, at 70 and 71, are then
        // replaced by hand.
        mp4w::AacSampleEntry(t.entry, 48000, 2, 2, 1);
        // Type 29 gives E8 | 3 = EB. Together with the following 11 the bits read 11101 0110 0010:
        // type 29, index 6 (24000 Hz), two channels.
        t.entry[70] = uint8_t(type << 3 | 0x3);   // type, then index 6 and 2 channels
        t.entry[71] = 0x11;
        t.tables = moovtest::SimpleTables({10, 10});
        g_probes = 0;
        DemuxChain ch(b.put("e.mp4", moovtest::MovieFile({moovtest::TrackBox(t)}, 20)));
        ASSERT_EQ(ch.connect, S_OK) << int(type);
        EXPECT_EQ(ch.demux->GetPinCount(), 2);
        // Type 5 settles SBR but leaves PS open, and one open flag is enough to start the probe.
        // Type 29 settles both.
        EXPECT_EQ(g_probes, type == 5 ? 1 : 0);
    }
    // Refused: no file type box first, no playable track.
    {
        Bytes junk(64, 0);
        DemuxChain ch(b.put("j.mp4", junk));
        EXPECT_EQ(ch.connect, VFW_E_TYPE_NOT_ACCEPTED);
    }
    SetDemuxAacProbe(nullptr);
}

// The pin's own probe: the track's first access unit, raw (stream format
// 6), decoded by the DSP's AAC decoder component; the profile it reports
// sets the SBR and PS flags of the pin's type.
TEST(Demux, TheDefaultProbeDecodesTheFirstRawAccessUnit) {
    Board b;
    // Passing nullptr selects the built-in probe, so this test does not depend on what ran before.
    SetDemuxAacProbe(nullptr);
    const std::string f = b.host("lc.mp4");
    run("ffmpeg -v error -y -f lavfi -i sine=sample_rate=48000 -t 0.5 -ac 2 -c:a aac " + f);
    struct Case {
        uint32_t forced;   // the profile the component reports (0: the stream's own)
        uint8_t sbr, ps;
    } cases[] = {{0, 0, 0}, {5, 1, 0}, {29, 1, 1}};
    // The same file is opened three times; only the profile reported by the component changes, so
    // any difference in the flags must come from the probe.
    for (const Case& c : cases) {
        Halvo_Hooks h{};
        h.forceProfile = c.forced;
        Halvo_SetHooks(&h);
        omxtest::configure({});
        DemuxChain ch(b.board_name("lc.mp4"));
        ASSERT_EQ(ch.connect, S_OK) << c.forced;
        CMediaType a;
        ASSERT_EQ(ch.demux->GetPin(1)->GetMediaType(0, &a), S_OK);
        ASSERT_EQ(a.cbFormat, 12u);
        EXPECT_EQ(a.pbFormat[7], c.sbr) << c.forced;
        EXPECT_EQ(a.pbFormat[8], c.ps) << c.forced;
        // By the end of the connection the probe must have released its decoder component; it is
        // needed for the first unit only.
        EXPECT_EQ(Halvo_LiveComponents(), 0u);
    }
    Halvo_SetHooks(nullptr);
    // Without the component the pin is not made, and the file is refused.
    omxtest::Config none;
    none.noAudio = true;
    omxtest::configure(none);
    {
        DemuxChain ch(b.board_name("lc.mp4"));
        EXPECT_NE(ch.connect, S_OK);
    }
    // Restores the default component set for the tests that follow.
    omxtest::configure({});
}

TEST(Demux, SeekingOwnershipAndFlags) {
    Board b;
    SetDemuxAacProbe(CountingProbe);
    const std::string f = b.host("s.mp4");
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=10 -f lavfi -i sine=sample_rate=44100 -t 2 "
        "-c:v libx264 -pix_fmt yuv420p -c:a aac " + f);
    DemuxChain ch(b.board_name("s.mp4"));
    ASSERT_EQ(ch.connect, S_OK);
    IMediaSeeking* video = ch.seeking(1);
    IMediaSeeking* audio = ch.seeking(2);
    ASSERT_TRUE(video && audio);
    DWORD caps = 0;
    video->GetCapabilities(&caps);
    EXPECT_EQ(caps, 0x3Fu);
    // One pin owns seeking for the whole filter, here the video pin. The audio pin refuses the
    // time format, yet below it answers S_OK to positions and rate without acting on them.
    EXPECT_EQ(video->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(audio->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), E_NOTIMPL);
    LONGLONG duration = 0, cur = 0, stop = 0;
    video->GetDuration(&duration);
    // Times are in 100 ns units, so this asks for at least 1.9 s of the two-second file.
    EXPECT_GE(duration, 19000000);
    // The audio pin is not the owner: nothing changes.
    LONGLONG t = 10000000;
    EXPECT_EQ(audio->SetPositions(&t, AM_SEEKING_AbsolutePositioning, &t, AM_SEEKING_AbsolutePositioning), S_OK);
    EXPECT_EQ(audio->SetRate(3.0), S_OK);
    video->GetPositions(&cur, &stop);
    EXPECT_EQ(cur, 0);
    EXPECT_EQ(stop, duration);
    // Stop flags alone: the stop is kept, nothing is flushed.
    LONGLONG s = 15000000;
    // A null position with flags 0 leaves the current position as it is.
    EXPECT_EQ(video->SetPositions(nullptr, 0, &s, AM_SEEKING_AbsolutePositioning), S_OK);
    video->GetPositions(&cur, &stop);
    EXPECT_EQ(stop, 15000000);
    // A flush or a new segment would show up in the sinks' records, so empty lists prove that only
    // the stored stop changed.
    for (Sink* k : ch.sinks) EXPECT_TRUE(k->m_seen.empty());
    EXPECT_EQ(video->SetPositions(nullptr, 0, nullptr, 0), S_FALSE);
    // The rate is stored and reported.
    EXPECT_EQ(video->SetRate(2.0), S_OK);
    double r = 0;
    // Read through the other pin on purpose: the rate belongs to the filter, so both pins must
    // report the same value.
    audio->GetRate(&r);
    EXPECT_EQ(r, 2.0);
    SetDemuxAacProbe(nullptr);
}

// The graph removes a filter as it enumerated its pins: it holds each pin
// while it breaks the input's connection first. The output pins that
// connection made leave the pin list, yet still answer whoever holds them.
TEST(Demux, OutputPinsHeldAcrossTheInputsDisconnectStillAnswer) {
    Board b;
    const std::string f = b.host("held.mp4");
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=10 -f lavfi -i sine=sample_rate=44100 -t 1 "
        "-c:v libx264 -pix_fmt yuv420p -c:a aac " + f);
    DemuxChain ch(b.board_name("held.mp4"));
    ASSERT_EQ(ch.connect, S_OK);
    std::vector<IPin*> held;
    IEnumPins* e = nullptr;
    ASSERT_EQ(ch.demux->EnumPins(&e), S_OK);
    // Each Next hands over a counted reference, which the vector keeps until the last line of the
    // test. Those references are what keeps the output pins alive below.
    for (IPin* p = nullptr; e->Next(1, &p, nullptr) == S_OK;) held.push_back(p);
    e->Release();
    ASSERT_EQ(held.size(), 3u);
    IPin* upstream = nullptr;
    // The reader's pin is reached through the connection itself, as a graph would do it, and comes
    // with a reference that has to be released.
    ASSERT_EQ(held[0]->ConnectedTo(&upstream), S_OK);
    upstream->Disconnect();
    upstream->Release();
    EXPECT_EQ(held[0]->Disconnect(), S_OK);
    // Only the input is left in the list, although two output pins are still held.
    EXPECT_EQ(ch.demux->GetPinCount(), 1);
    for (size_t i = 1; i < held.size(); ++i) {
        PIN_DIRECTION d = PINDIR_INPUT;
        EXPECT_EQ(held[i]->QueryDirection(&d), S_OK) << i;
        EXPECT_EQ(d, PINDIR_OUTPUT) << i;
        IPin* peer = nullptr;
        // The outputs were connected to sinks before. Losing the input must have broken those
        // connections too, which is why a second Disconnect has nothing to do and returns S_FALSE.
        EXPECT_EQ(held[i]->ConnectedTo(&peer), VFW_E_NOT_CONNECTED) << i;
        EXPECT_EQ(held[i]->Disconnect(), S_FALSE) << i;
    }
    for (IPin* p : held) p->Release();
}

TEST(Demux, H264AndAacDeliveryEqualsFfprobe) {
    Board b;
    SetDemuxAacProbe(CountingProbe);
    const std::string f = b.host("p.mp4");
    // Key frames every second; 23 audio units; the rate is set to 2.0
    // before the run and leaves the stamps alone.
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=10 -f lavfi -i sine=sample_rate=48000 -t 3 "
        "-c:v libx264 -pix_fmt yuv420p -profile:v high -bf 0 -g 10 -sc_threshold 0 -c:a aac -frames:a 23 " + f);
    // What ffprobe reads from the same file is the expected result, so the test needs no stored
    // tables.
    auto video = probe_packets(f, "v");
    auto audio = probe_packets(f, "a");
    ASSERT_EQ(audio.size(), 23u);
    auto vtb = time_base(f, "v");
    DemuxChain ch(b.board_name("p.mp4"));
    ASSERT_EQ(ch.connect, S_OK);
    ASSERT_EQ(ch.sinks.size(), 2u);
    ch.seeking(1)->SetRate(2.0);
    ASSERT_TRUE(ch.play(b));
    // Video: one sample a buffer, the parameter sets in front of the first.
    auto vs = ch.sinks[0]->samples();
    ASSERT_EQ(vs.size(), video.size());
    CMediaType mt;
    ch.demux->GetPin(1)->GetMediaType(0, &mt);
    // The parameter sets follow the 136 fixed bytes of the video format block.
    std::vector<uint8_t> config(mt.pbFormat + 136, mt.pbFormat + mt.cbFormat);
    for (size_t i = 0; i < vs.size(); ++i) {
        std::vector<uint8_t> want = annexb(video[i].data);
        if (i == 0) want.insert(want.begin(), config.begin(), config.end());
        EXPECT_EQ(vs[i]->data, want) << i;
        // Ticks become 100 ns units, with the multiplication first so that no precision is lost.
        // With a time base of 1/10240, a distance of 1024 ticks gives 1000000, a tenth of a
        // second.
        REFERENCE_TIME t = (video[i].pts - video[0].pts) * vtb.first * 10000000 / vtb.second;
        EXPECT_EQ(vs[i]->start, t) << i;
        EXPECT_EQ(vs[i]->discontinuity, i == 0);
        EXPECT_EQ(vs[i]->sync, video[i].key) << i;
    }
    // Index 4 is the byte behind the four-byte start code; its low five bits are the unit's type,
    // and 7 is a sequence parameter set.
    EXPECT_EQ(config[4] & 0x1F, 7);   // the sequence parameter set first
    // Audio: ten units a buffer, 10, 10, 3.
    auto as = ch.sinks[1]->samples();
    ASSERT_EQ(as.size(), 3u);
    size_t unit = 0;
    for (size_t k = 0; k < as.size(); ++k) {
        std::vector<uint8_t> want;
        // The unit index runs on across buffers, so a lost or repeated unit would shift every
        // later comparison.
        for (int u = 0; u < 10 && unit < audio.size(); ++u, ++unit)
            want.insert(want.end(), audio[unit].data.begin(), audio[unit].data.end());
        EXPECT_EQ(as[k]->data, want) << k;
        // Every audio buffer carries the discontinuity mark, unlike video, where only the first
        // sample does.
        EXPECT_TRUE(as[k]->discontinuity);
    }
    // Starts from the units' times; stops add the units' rounded durations.
    // ffmpeg's one-entry edit list starts the presentation after the
    // encoder's 1024 priming samples: the first buffer starts before 0.
    const REFERENCE_TIME priming = 1024LL * 10000000 / 48000;
    for (size_t k = 0; k < as.size(); ++k)
        EXPECT_EQ(as[k]->start, REFERENCE_TIME(k) * 10 * 1024 * 10000000 / 48000 - priming);
    // The stop is a sum of ten durations, each rounded on its own, so it may miss the next start
    // by a few units; ten allows one for each.
    EXPECT_NEAR(double(as[0]->stop), double(as[1]->start), 10);
    EXPECT_EQ(ch.sinks[0]->eos(), 1);
    EXPECT_EQ(ch.sinks[1]->eos(), 1);
    SetDemuxAacProbe(nullptr);
}

TEST(Demux, SeekStartsAtTheKeyFrameBeforeWithoutTheConfiguration) {
    Board b;
    const std::string f = b.host("k.mp4");
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=10 -t 7 -c:v libx264 -pix_fmt yuv420p -bf 0 "
        "-g 10 -sc_threshold 0 " + f);
    auto video = probe_packets(f, "v");
    ASSERT_EQ(video.size(), 70u);
    DemuxChain ch(b.board_name("k.mp4"));
    ASSERT_EQ(ch.connect, S_OK);
    Sink* sink = ch.sinks[0];
    ch.run();
    // Waits for some delivery first, so that the seek meets a running stream and has something to
    // flush.
    ASSERT_TRUE(b.until([&] { return sink->samples().size() >= 3; }));
    // 5.3 s falls between key frames. They come every ten frames, so the one before is frame 50 at
    // 5.0 s.
    LONGLONG at = 53000000;
    ASSERT_EQ(ch.seeking(1)->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    ASSERT_TRUE(b.until([&] { return sink->eos() > 0; }));
    // After the flush: a segment from 5.0 s, then frame 50 at stream time 0.
    size_t flush = 0;
    // Records are kept in order of arrival; this finds the last flush, and everything behind it
    // belongs to the seek.
    for (size_t i = 0; i < sink->m_seen.size(); ++i)
        if (sink->m_seen[i].kind == Seen::EndFlush) flush = i;
    ASSERT_GT(flush, 0u);
    ASSERT_EQ(sink->m_seen[flush + 1].kind, Seen::NewSegment);
    EXPECT_EQ(sink->m_seen[flush + 1].start, 50000000);
    const Seen& first = sink->m_seen[flush + 2];
    ASSERT_EQ(first.kind, Seen::Sample);
    // Stamps count from the start of the segment, not of the file, so the key frame at 5.0 s
    // arrives with 0.
    EXPECT_EQ(first.start, 0);
    EXPECT_EQ(first.data, annexb(video[50].data));   // no configuration in front
    EXPECT_TRUE(first.discontinuity);
    size_t after = 0;
    for (size_t i = flush; i < sink->m_seen.size(); ++i) after += sink->m_seen[i].kind == Seen::Sample;
    // Frames 50 to 69 remain of the 70.
    EXPECT_EQ(after, 20u);
}

TEST(Demux, ThreeGppWithAmrAndH263OrMpeg4) {
    Board b;
    const std::string pcm = b.host("s.pcm"), amr = b.host("s.amr");
    // 2.05 s of speech: 102 frames, the last buffer short.
    run("ffmpeg -v error -y -f lavfi -i sine=frequency=300:sample_rate=8000:duration=2.05 -f s16le " + pcm);
    int st = -1;
    // The speech file is made by a separate encoder program run under QEMU; its exit status is
    // asserted because everything below builds on its output.
    run(std::string(QEMU_RUN) + " " + AMR_FIXTURE + " enc nb " + pcm + " " + amr, &st);
    ASSERT_EQ(st, 0);
    for (const char* codec : {"h263", "mpeg4"}) {
        const std::string f = b.host(std::string(codec) + ".3gp");
        run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=10 -i " + amr + " -t 2.05 -c:v " + codec +
            " -g 10 -c:a copy " + f);
        auto video = probe_packets(f, "v");
        auto audio = probe_packets(f, "a");
        ASSERT_GT(audio.size(), 100u) << codec;
        DemuxChain ch(b.board_name(std::string(codec) + ".3gp"));
        ASSERT_EQ(ch.connect, S_OK) << codec;
        ASSERT_EQ(ch.sinks.size(), 2u);
        ASSERT_TRUE(ch.play(b)) << codec;
        CMediaType mt;
        ch.demux->GetPin(1)->GetMediaType(0, &mt);
        // The 88 bytes are the VIDEOINFOHEADER in front of the configuration. H.263 has nothing
        // behind it, so the first sample then arrives without a prefix.
        std::vector<uint8_t> config(mt.pbFormat + 88, mt.pbFormat + mt.cbFormat);
        EXPECT_EQ(config.empty(), std::string(codec) == "h263");
        auto vs = ch.sinks[0]->samples();
        ASSERT_EQ(vs.size(), video.size()) << codec;
        for (size_t i = 0; i < vs.size(); ++i) {
            std::vector<uint8_t> want = video[i].data;
            if (i == 0) want.insert(want.begin(), config.begin(), config.end());
            EXPECT_EQ(vs[i]->data, want) << codec << " " << i;
            EXPECT_EQ(vs[i]->start, REFERENCE_TIME(i) * 1000000) << codec << " " << i;
            EXPECT_EQ(vs[i]->sync, video[i].key) << codec << " " << i;
        }
        // Ten frames a buffer, 200 ms apart.
        auto as = ch.sinks[1]->samples();
        // Rounds up: 102 frames make (102 + 9) / 10 = 11 buffers, the last with two frames.
        ASSERT_EQ(as.size(), (audio.size() + 9) / 10) << codec;
        for (size_t k = 0; k < as.size(); ++k) {
            std::vector<uint8_t> want;
            for (size_t u = 10 * k; u < std::min(audio.size(), 10 * k + 10); ++u)
                want.insert(want.end(), audio[u].data.begin(), audio[u].data.end());
            EXPECT_EQ(as[k]->data, want) << codec << " " << k;
            EXPECT_EQ(as[k]->start, REFERENCE_TIME(k) * 2000000);
            // A short last buffer is also stamped as a full 200 ms; the stop does not follow the
            // number of frames inside.
            EXPECT_EQ(as[k]->stop, REFERENCE_TIME(k + 1) * 2000000);
        }
        EXPECT_EQ(ch.sinks[1]->eos(), 1);
    }
}

TEST(Demux, TitleAndAuthorFromFfmpegMetadata) {
    Board b;
    const std::string f = b.host("m.mp4");
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=10 -t 0.5 -c:v mpeg4 -metadata title=Sunrise "
        "-metadata artist=Velkor " + f);
    DemuxChain ch(b.board_name("m.mp4"));
    ASSERT_EQ(ch.connect, S_OK);
    IAMMediaContent* mc = nullptr;
    // Asks for the interface by its identifier, the way a player would, so this covers the
    // filter's QueryInterface as well as the text.
    ASSERT_EQ(ch.demux->QueryInterface(IID_IAMMediaContent, reinterpret_cast<void**>(&mc)), S_OK);
    BSTR t = nullptr, a = nullptr;
    ASSERT_EQ(mc->get_Title(&t), S_OK);
    ASSERT_EQ(mc->get_AuthorName(&a), S_OK);
    EXPECT_EQ(std::u16string(t), u"Sunrise");
    EXPECT_EQ(std::u16string(a), u"Velkor");
    // The strings were allocated for the caller, who has to free them.
    SysFreeString(t);
    SysFreeString(a);
    mc->Release();
}

namespace {

// An allocator whose buffers are never larger than `cap` bytes.
class CappedAllocator : public CMemAllocator {
public:
    explicit CappedAllocator(LONG cap) : CMemAllocator(u"capped", nullptr, nullptr), m_cap(cap) {}
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
        // Works on a copy so that the caller's request is not altered; the properties really
        // granted come back through `actual`.
        ALLOCATOR_PROPERTIES r = *request;
        r.cbBuffer = std::min(r.cbBuffer, m_cap);
        r.cbAlign = 1;   // buffers of exactly the cap
        return CMemAllocator::SetProperties(&r, actual);
    }
    LONG m_cap;
};

class CappedSinkPin : public SinkPin {
public:
    CappedSinkPin(Sink* f, LONG cap) : SinkPin(f, &f->m_lock, &m_hr), m_alloc(new CappedAllocator(cap)) {
        // The pin's own reference, given back in the destructor. It keeps the allocator alive
        // between connections.
        m_alloc->NonDelegatingAddRef();
    }
    ~CappedSinkPin() override { m_alloc->NonDelegatingRelease(); }
    STDMETHODIMP GetAllocator(IMemAllocator** a) override {
        // An interface pointer handed out needs its own reference, which the receiver releases.
        m_alloc->AddRef();
        *a = m_alloc;
        return S_OK;
    }
    HRESULT m_hr = S_OK;
    CappedAllocator* m_alloc;
};

}   // namespace

TEST(Demux, AacUnitsThatDoNotFitOpenTheNextBuffer) {
    Board b;
    SetDemuxAacProbe(CountingProbe);
    std::vector<uint32_t> sizes;
    uint32_t total = 0;
    // 7 and 23 have no common factor, so the 23 sizes are 10 to 32, each once and in mixed order,
    // 483 bytes in all. Even the largest fits the smallest buffer below, so no unit has to be
    // split.
    for (uint32_t i = 0; i < 23; ++i) sizes.push_back(10 + (i * 7) % 23), total += sizes.back();
    moovtest::TrackPlan t;
    t.video = false;
    mp4w::AacSampleEntry(t.entry, 48000, 2, 2, 1);
    t.tables = moovtest::SimpleTables(sizes, 1024);
    t.timeScale = 48000;
    // Each unit lasts 1024 samples and the time scale equals the sample rate, so the duration is a
    // plain product.
    t.duration = 23 * 1024;
    Bytes file = moovtest::MovieFile({moovtest::TrackBox(t)}, total);
    // The media data starts behind the 28 bytes of the file type box and the 8 of the mdat header.
    std::vector<uint8_t> want(file.begin() + 36, file.begin() + 36 + total);
    // The sizes begin 10, 17, 24, 31. With 64 bytes the first three fit (51) and the fourth opens
    // a new buffer; with 40 only two do (27). The large cap leaves the limit of ten units as the
    // only one.
    for (LONG cap : {LONG(1 << 16), LONG(64), LONG(40)}) {
        Graph g;
        CCachingFileReader* reader = load_reader(b.put("c.mp4", file));
        auto* demux = held(static_cast<C3GPPDemuxFilter*>(C3GPPDemuxFilter::CreateInstance(nullptr, nullptr)));
        Sink* sink = held(new Sink);
        // The sink's usual pin is swapped before the filter joins the graph or connects, so no one
        // else holds the old one yet.
        delete sink->m_pin;
        sink->m_pin = new CappedSinkPin(sink, cap);
        reader->JoinFilterGraph(&g, u"reader");
        demux->JoinFilterGraph(&g, u"demux");
        sink->JoinFilterGraph(&g, u"sink");
        CMediaType mt;
        reader->GetPin(0)->GetMediaType(0, &mt);
        mt.SetFormatType(&FORMAT_None);
        ASSERT_EQ(reader->GetPin(0)->Connect(demux->GetPin(0), &mt), S_OK);
        ASSERT_EQ(demux->GetPin(1)->Connect(sink->m_pin, nullptr), S_OK);
        // The same downstream-first order as DemuxChain::run, written out because this chain needs
        // its own kind of sink.
        sink->Pause(), demux->Pause(), reader->Pause();
        sink->Run(0), demux->Run(0), reader->Run(0);
        ASSERT_TRUE(b.until([&] { return sink->eos() > 0; })) << cap;
        // Every unit once, in order; no buffer past its size; no error event.
        EXPECT_EQ(sink->bytes(), want) << cap;
        for (auto* s : sink->samples()) EXPECT_LE(LONG(s->data.size()), cap);
        // With room to spare the split is 10, 10 and 3 units.
        if (cap > 1000) { EXPECT_EQ(sink->samples().size(), 3u); }
        EXPECT_EQ(g.count(EC_STREAM_ERROR_STOPPED), 0) << cap;
        sink->Stop(), demux->Stop(), reader->Stop();
        sink->m_pin->Disconnect();
        // The output goes before the input, since breaking the input's connection takes the output
        // pins out of the list.
        demux->GetPin(1)->Disconnect();
        demux->GetPin(0)->Disconnect();
        reader->GetPin(0)->Disconnect();
        for (CBaseFilter* f : std::initializer_list<CBaseFilter*>{sink, demux, reader}) f->JoinFilterGraph(nullptr, nullptr);
        sink->NonDelegatingRelease();
        demux->NonDelegatingRelease();
        reader->NonDelegatingRelease();
    }
    SetDemuxAacProbe(nullptr);
}

// The module table of this test binary: the demultiplexer alone.
CFactoryTemplate g_Templates[] = {
    {u"VK 3GPP Demux Filter", &CLSID_3GPPDemuxFilter, C3GPPDemuxFilter::CreateInstance, nullptr, &g_DemuxSetup},
};
// Must equal the number of entries in the table above, which is walked by this count.
int g_cTemplates = 1;

// Pictures of four slices each, in a file whose movie box comes first: one
// sample a picture, as ffprobe's packets; then the same file cut inside its
// media data, and with one sample's length prefix broken.
TEST(Demux, SlicedPicturesCutFilesAndBrokenLengthPrefixes) {
    Board b;
    const std::string f = b.host("s.mp4");
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=10 -frames:v 12 -c:v libx264 -preset ultrafast "
        "-pix_fmt yuv420p -slices 4 -bf 0 -g 6 -movflags +faststart " + f);
    const auto video = probe_packets(f, "v");
    // The second probe supplies each packet's place and size in the file, needed to cut and to
    // patch it; the first supplies the bytes.
    const auto where = srcrig::ffprobe_packets(f);
    ASSERT_EQ(video.size(), 12u);
    ASSERT_EQ(where.size(), video.size());
    // Four slices in every picture's packet.
    for (const auto& p : video) {
        int slices = 0;
        // Steps from unit to unit by their length prefixes. Types 1 to 5 are coded slices, so
        // parameter sets and other units in the packet are not counted.
        for (size_t at = 0; at + 4 <= p.data.size(); at += 4 + ReadBE32(&p.data[at]))
            slices += (p.data[at + 4] & 0x1F) >= 1 && (p.data[at + 4] & 0x1F) <= 5;
        ASSERT_EQ(slices, 4);
    }
    const Bytes file = slurp(f);
    // Results go out through pointers because a fatal assertion needs a function that returns
    // void.
    auto play = [&](const Bytes& bytes, std::vector<std::vector<uint8_t>>* got, int* errors) {
        DemuxChain ch(b.put("v.mp4", bytes));
        ASSERT_EQ(ch.connect, S_OK);
        ASSERT_EQ(ch.sinks.size(), 1u);
        ASSERT_TRUE(ch.play(b));
        CMediaType mt;
        ch.demux->GetPin(1)->GetMediaType(0, &mt);
        // The first sample has the configuration in front; its length is taken from the format
        // block and cut off, so every picture can be compared alike.
        const size_t config = mt.cbFormat - 136;
        for (const Seen* s : ch.sinks[0]->samples())
            got->push_back(got->empty() ? std::vector<uint8_t>(s->data.begin() + long(config), s->data.end()) : s->data);
        *errors = ch.g.count(EC_STREAM_ERROR_STOPPED);
    };
    {
        std::vector<std::vector<uint8_t>> got;
        int errors = -1;
        play(file, &got, &errors);
        ASSERT_EQ(got.size(), video.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], annexb(video[i].data)) << i;
        EXPECT_EQ(errors, 0);
    }
    // Cut in the middle of picture 7: pictures 0 to 6 and a stream error, never stale bytes.
    {
        // Half of picture 7 remains. The movie box lies before the media data and so is whole: the
        // file still connects, and the fault shows only while reading.
        Bytes cut(file.begin(), file.begin() + long(where[7].pos + where[7].size / 2));
        std::vector<std::vector<uint8_t>> got;
        int errors = -1;
        play(cut, &got, &errors);
        ASSERT_EQ(got.size(), 7u);
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], annexb(video[i].data)) << i;
        // A cut file is reported exactly once, and the sinks still get their end of stream, which
        // play() has already waited for.
        EXPECT_EQ(errors, 1);
        EXPECT_NE(b.k.debug_output().find("Read past the end of the file."), std::string::npos);
    }
    // Picture 3's first length runs past its sample: that sample is dropped, the others come.
    {
        Bytes broken = file;
        // Overwrites the length prefix at the start of the packet. The packet's size in the sample
        // tables is unchanged, so the following samples are still found.
        mp4w::Patch32(broken, size_t(where[3].pos), 0x7FFFFFF0u);
        std::vector<std::vector<uint8_t>> got;
        int errors = -1;
        play(broken, &got, &errors);
        ASSERT_EQ(got.size(), video.size() - 1);
        // i walks the file's pictures and k the delivered ones; they part at the dropped picture
        // 3.
        for (size_t i = 0, k = 0; i < video.size(); ++i) {
            if (i != 3) {
                EXPECT_EQ(got[k++], annexb(video[i].data)) << i;
            }
        }
        EXPECT_NE(b.k.debug_output().find("Sample holds no length-prefixed NAL unit, dropped."), std::string::npos);
    }
}

// A movie box that claims far more than the file holds is refused at the
// connection.
TEST(Demux, AMovieBoxPastTheEndIsRefusedAtTheConnection) {
    Board b;
    const std::string f = b.host("m.mp4");
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=10 -frames:v 5 -c:v libx264 -preset ultrafast " + f);
    Bytes file = slurp(f);
    size_t moov = 0;
    // Goes from one top-level box to the next by its size, so the letters moov inside media data
    // cannot match.
    for (size_t at = 0; at + 8 <= file.size(); at += ReadBE32(&file[at]))
        if (std::memcmp(&file[at + 4], "moov", 4) == 0) moov = at;
    ASSERT_GT(moov, 0u);
    // One claim is enormous, the other just one byte too long. Without faststart the movie box is
    // the last in the file, so a single byte already passes the end.
    for (uint32_t claim : {0xFFFFFFF0u, ReadBE32(&file[moov]) + 1}) {
        Bytes bad = file;
        mp4w::Patch32(bad, moov, claim);
        DemuxChain ch(b.put("bad.mp4", bad));
        EXPECT_EQ(ch.connect, VFW_E_TYPE_NOT_ACCEPTED) << claim;
        EXPECT_TRUE(ch.sinks.empty());
    }
    EXPECT_NE(b.k.debug_output().find("Movie Box runs past the end of the file."), std::string::npos);
}

// The fuzz driver of the demultiplexer filter: an ffmpeg-made H.264/AAC file
// under 64 KB with box-aware mutations (size fields, counts, cuts), through
// the caching reader into sinks. Every connected graph ends on every pin in
// bounded board time, delivers no sample larger than the file, and no more
// video samples than the file has bytes for their headers. HOST_FUZZ_CASES
// and HOST_FUZZ_SEED lengthen or change the run.
TEST(DemuxFuzz, MutatedMoviesConnectOrRefuseAndAlwaysEnd) {
    Board b;
    SetDemuxAacProbe(CountingProbe);
    const std::string f = b.host("seed.mp4");
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=10 -f lavfi -i sine=sample_rate=16000 -t 1 "
        "-c:v libx264 -preset ultrafast -bf 1 -g 4 -c:a aac -b:a 24k " + f);
    const Bytes seed = slurp(f);
    ASSERT_LT(seed.size(), 65536u);
    // Box headers: offsets whose next four bytes are a box type in letters.
    std::vector<size_t> heads;
    // i stands on a possible type and its size lies four bytes earlier, hence the start at 4.
    // Media bytes that happen to look like a header are accepted too; they only add places to
    // damage.
    for (size_t i = 4; i + 4 <= seed.size(); ++i) {
        bool letters = true;
        for (int k = 0; k < 4; ++k) letters &= (seed[i + k] >= 'a' && seed[i + k] <= 'z') || (seed[i + k] >= '0' && seed[i + k] <= '9');
        if (letters && ReadBE32(&seed[i - 4]) >= 8 && ReadBE32(&seed[i - 4]) <= seed.size()) heads.push_back(i - 4);
    }
    ASSERT_GT(heads.size(), 20u);
    // A fixed default seed makes every run play the same cases.
    std::mt19937 rng(env_number("HOST_FUZZ_SEED", 0xD3A1));
    const uint32_t cases = env_number("HOST_FUZZ_CASES", 40), first = env_number("HOST_FUZZ_FROM", 0);
    uint32_t connected = 0, delivered = 0;
    double slowest = 0;
    for (uint32_t n = 0; n < cases; ++n) {
        Bytes d = seed;
        const int edits = 1 + int(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            const size_t h = heads[rng() % heads.size()];
            // 24 bytes cover the farthest write below, a four-byte value at h + 8 + 12.
            if (h + 24 > d.size()) continue;   // cut off by an earlier edit
            static const uint32_t sizes[] = {0, 1, 7, 8, 9, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x10000};
            switch (rng() % 5) {
                case 0: mp4w::Patch32(d, h, sizes[rng() % 9]); break;
                // Moves the size by -32 to +31, small errors that can leave boxes overlapping or
                // slightly short; an unsigned result may wrap.
                case 1: mp4w::Patch32(d, h, ReadBE32(&d[h]) + uint32_t(rng() % 64) - 32); break;
                // Hits one of the four words behind the header, where versions, counts and first
                // entries lie. Two times in three the value is below 1000, otherwise it is any
                // 32-bit number.
                case 2: mp4w::Patch32(d, h + 8 + 4 * (rng() % 4), uint32_t(rng() % 3 ? rng() % 1000 : rng())); break;
                case 3: d[h + 8 + rng() % 8] ^= uint8_t(1u << (rng() % 8)); break;
                // Cuts somewhere from the header on, so the result is shorter than before by at
                // least one byte.
                default: d.resize(h + rng() % (d.size() - h)); break;
            }
        }
        // The skip comes after the edits because they draw from the generator; skipping earlier
        // would turn case n into a different one.
        if (n < first) continue;   // HOST_FUZZ_FROM=K plays case K on (a failure names its case)
        const std::u16string name = b.put("fuzz.mp4", d);
        const auto t0 = std::chrono::steady_clock::now();
        DemuxChain ch(name);
        // Printed, not judged: the longest connection of the run in wall time.
        slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        // A refusal is a valid outcome for a damaged file; the checks below are for those that
        // connected.
        if (ch.connect != S_OK) continue;
        ++connected;
        ch.run();
        // The limit of 120 s is in board time, so a slow host does not fail the case.
        const bool ended = b.s.run_until(
            [&] {
                for (Sink* s : ch.sinks)
                    if (s->eos() == 0) return false;
                return true;
            },
            b.s.now_ns() + 120'000'000'000ull);
        ASSERT_TRUE(ended) << "case " << n << ": a connected movie that never ends";
        for (Sink* s : ch.sinks) {
            const auto got = s->samples();
            delivered += uint32_t(got.size());
            ASSERT_LE(got.size(), d.size() / 4) << "case " << n;
            // The 4096 bytes leave room for what is put in front of a sample, such as the decoder
            // configuration before the first picture.
            for (const Seen* x : got) ASSERT_LE(x->data.size(), d.size() + 4096) << "case " << n;
        }
    }
    // Shows how many cases really got as far as delivery; a run in which nearly everything was
    // refused would pass without testing much.
    std::printf("%u cases, %u connected, %u samples; longest connection %.3f s of wall time\n", cases, connected,
                delivered, slowest);
    SetDemuxAacProbe(nullptr);
}

