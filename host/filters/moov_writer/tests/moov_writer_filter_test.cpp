// The multiplexer filter fed by the DirectShow stand-in's push source:
// what it drops, its size limit, its write thread and buffers, its pins,
// the sample preparation of each stream kind, and recordings of x264,
// ffmpeg and AMR streams judged by ffprobe, ffmpeg, mediainfo,
// AtomicParsley and the playback side's movie reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bytes_movie_source.h"
#include "dshow/baseclasses.h"
#include "filters/source_media_types.h"
#include "moov_reader/movie.h"
#include "moov_writer/moov_writer.h"
#include "mux_fixtures.h"
#include "sink_rig.h"
#include "prq/prq.h"
#include "test_filters.h"
#include "tool_run.h"
#include "wince/kernel.h"

namespace {

using muxtest::Box;
using muxtest::FindBox;
using muxtest::Rd32;
using sinkrig::Graph;
using sinkrig::Host;
using sinkrig::PinOf;
using rig::run;
using rig::slurp;

// One sample for the push source, with its times in 100-nanosecond units. When format is empty the
// sample carries no media type of its own, and the type of the connection holds.
struct In {
    std::vector<BYTE> data;
    REFERENCE_TIME start = 0, stop = 0;
    bool sync = true;
    std::vector<BYTE> format;   // a media type of its own (AAC)
};

// The push source (one or two pins) -> the multiplexer.
struct Recorder {
    Host& h;
    Graph g;
    IBaseFilter* source = nullptr;
    ITestSource* feed = nullptr;
    CMoovWriterFilter* mux = nullptr;
    // types and muxPins grow together in connect(), and their index doubles as the source pin
    // number in reconnect() and in the destructor. Source pins must therefore be connected in the
    // order 0, 1, or the wrong pairs are taken apart and joined again.
    std::vector<CMediaType> types;
    std::vector<int> muxPins;
    explicit Recorder(Host& host, int pins = 1) : h(host) {
        EXPECT_EQ(CoCreateInstance(CLSID_TestPushSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&source)),
                  S_OK);
        source->QueryInterface(IID_ITestSource, reinterpret_cast<void**>(&feed));
        feed->SetPinCount(pins);
        HRESULT hr = S_OK;
        mux = static_cast<CMoovWriterFilter*>(CMoovWriterFilter::CreateInstance(nullptr, &hr));
        EXPECT_EQ(hr, S_OK);
        // The base classes create an object with a reference count of zero, so this takes the
        // first reference. The NonDelegatingRelease in the destructor gives it back and ends the
        // filter.
        mux->NonDelegatingAddRef();
        source->JoinFilterGraph(&g, u"source");
        mux->JoinFilterGraph(&g, u"mux");
    }
    // Both filters stop first, because base class pins refuse to disconnect while their filter is
    // active. Disconnect works on one end only, so it is called for both pins of each pair. The
    // filters leave the graph while g still exists, as they hold no reference to it, and the last
    // references go at the end.
    ~Recorder() {
        mux->Stop();
        source->Stop();
        for (int i = 0; i < int(muxPins.size()); ++i) {
            IPin* out = PinOf(source, i);
            out->Disconnect();
            out->Release();
            mux->GetPin(muxPins[size_t(i)])->Disconnect();
        }
        source->JoinFilterGraph(nullptr, nullptr);
        mux->JoinFilterGraph(nullptr, nullptr);
        feed->Release();
        source->Release();
        mux->NonDelegatingRelease();
    }
    HRESULT connect(int sourcePin, int muxPin, const CMediaType& mt) {
        // The source pin gets its type before it connects, and the same type is proposed to the
        // multiplexer. Only a successful connection is remembered, so reconnect() and the
        // destructor never touch a pair that was refused.
        feed->SetMediaType(sourcePin, &mt);
        IPin* out = PinOf(source, sourcePin);
        HRESULT hr = out->Connect(mux->GetPin(muxPin), &mt);
        out->Release();
        if (SUCCEEDED(hr)) muxPins.push_back(muxPin), types.push_back(mt);
        return hr;
    }
    // The source sizes its buffers for the samples it holds when it
    // connects: connecting again after adding samples makes them fit.
    void reconnect() {
        for (size_t i = 0; i < muxPins.size(); ++i) {
            IPin* out = PinOf(source, int(i));
            out->Disconnect();
            mux->GetPin(muxPins[i])->Disconnect();
            EXPECT_EQ(out->Connect(mux->GetPin(muxPins[i]), &types[i]), S_OK);
            out->Release();
        }
    }
    void add(int pin, const std::vector<In>& samples) {
        for (const In& s : samples) {
            CMediaType mt;
            // The comma keeps both assignments under the one condition. A sample with a format
            // block gets a complete AAC type, whose format type is set separately; for the others
            // a null type is passed below.
            if (!s.format.empty()) mt = muxtest::AudioType(AacAudioSubtype, s.format), mt.SetFormatType(&AacFormatType);
            feed->AddSample(pin, s.data.data(), LONG(s.data.size()), s.start, s.stop,
                            AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | (s.sync ? AM_SAMPLE_SPLICEPOINT : 0),
                            s.format.empty() ? nullptr : &mt);
        }
    }
    HRESULT name(const std::string& file) {
        std::u16string n = wince::widen("\\" + file);
        return mux->SetFileName(n.c_str(), nullptr);
    }
    // Pause and run both filters, wait until every pin has seen the end of
    // its stream, then stop.
    void record() {
        // The order matters: the pins connect again while everything is stopped, then the
        // multiplexer is paused and run before the source, so the receiving side is ready when
        // samples arrive. A failed ASSERT leaves only this method, and the calling test goes on
        // with its own checks.
        reconnect();
        ASSERT_EQ(mux->Pause(), S_OK);
        ASSERT_EQ(source->Pause(), S_OK);
        ASSERT_EQ(mux->Run(0), S_OK);
        ASSERT_EQ(source->Run(0), S_OK);
        // With two streams, one may end well before the other. Stopping at the first end would cut
        // off the longer stream, so each connected pin has to report its end.
        ASSERT_TRUE(h.s.run_until([&] {
            for (int p : muxPins)
                if (!static_cast<CMoovWriterFilterInputPin*>(mux->GetPin(p))->EndOfStreamSeen()) return false;
            return true;
        }));
        ASSERT_EQ(mux->Stop(), S_OK);
        ASSERT_EQ(source->Stop(), S_OK);
    }
};

// Byte k of sample i is i * 7 + k * 13 modulo 256, so sample 1 begins 7, 20, 33 and neighbouring
// samples differ, which makes a swapped or shifted sample show up. With the default duration
// sample 3 runs from 999999 to 1333332. A size of 0 gives a sample with times only, for tests that
// fill in the data themselves.
In Blob(size_t n, int i, REFERENCE_TIME d = 333333, bool sync = true) {
    In s;
    s.data.resize(n);
    for (size_t k = 0; k < n; ++k) s.data[k] = BYTE(i * 7 + k * 13);
    s.start = i * d;
    s.stop = (i + 1) * d;
    s.sync = sync;
    return s;
}

// The mdat box is expected at byte 28, its size field counting the 8 header bytes. A size of 108
// thus gives the 100 bytes from 36 to 135. A size below 8 or past the end of the file gives an
// empty result, which fails the comparison with the bytes that were fed.
std::vector<uint8_t> MdatPayload(const std::vector<uint8_t>& f) {
    uint32_t n = Rd32(f, 28);
    if (n < 8 || 28 + n > f.size()) return {};
    return std::vector<uint8_t>(f.begin() + 36, f.begin() + 28 + n);
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

const CMediaType kMjpg = muxtest::VideoType(FourccGuid(MAKEFOURCC('M', 'J', 'P', 'G')), 64, 48);
const CMediaType kH263 = muxtest::VideoType(FourccGuid(MAKEFOURCC('H', '2', '6', '3')), 176, 144);

TEST(MoovWriterFilter, SamplesBeforeAFileNameAreDroppedAndRunAfterStopWritesNoFile) {
    Host h;
    {
        // This recorder has no file name at all. Its scope ends before the second one starts, so
        // both work in the same empty folder without sharing a filter.
        Recorder r(h);
        ASSERT_EQ(r.connect(0, 0, kH263), S_OK);
        std::vector<In> in;
        for (int i = 0; i < 100; ++i) in.push_back(Blob(50, i));
        r.add(0, in);
        r.record();   // the source reaches its end only if every Receive said S_OK
        EXPECT_EQ(r.mux->m_queuedCount, 0);
        EXPECT_TRUE(run("ls " + h.dir).empty());
    }
    Recorder r(h);
    ASSERT_EQ(r.connect(0, 0, kH263), S_OK);
    r.add(0, {Blob(50, 0), Blob(60, 1)});
    ASSERT_EQ(r.name("first.3gp"), S_OK);
    r.record();
    ASSERT_TRUE(h.exists("first.3gp"));
    // The first recording is deleted so that anything in the folder after the second run can only
    // have been written by that run.
    unlink(h.path("first.3gp").c_str());
    LPOLESTR name = nullptr;
    EXPECT_EQ(r.mux->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(name, nullptr) << "a stop forgets the name";
    r.record();
    EXPECT_TRUE(run("ls " + h.dir).empty());
}

// The pins' stream control: a recording holds exactly the samples from
// the start time on and before the stop time (the run started at 0, so
// stream and clock times agree), and the graph hears of both crossings
// with the pin and the cookies.
TEST(MoovWriterFilter, StreamControlOnAPinRecordsFromItsStartToItsStop) {
    Host h;
    // The third value is the extra-sample flag of StopAt. With a stop at sample 7 the recording
    // ends with 6 when it is FALSE, and with 7 itself when it is TRUE.
    struct Case {
        int start, stop;   // sample numbers; -1: not given
        BOOL extra;
        int first, last;   // the samples recorded
    } cases[] = {{3, 7, FALSE, 3, 6}, {3, 7, TRUE, 3, 7}, {-1, 5, FALSE, 0, 4}, {6, -1, FALSE, 6, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " to " + std::to_string(c.stop));
        std::vector<In> in;
        // The sizes run from 40 to 49 bytes, so each sample can be told by its length as well as
        // by its bytes.
        for (int i = 0; i < 10; ++i) in.push_back(Blob(40 + i, i));
        {
            Recorder r(h);
            ASSERT_EQ(r.connect(0, 0, kH263), S_OK);
            r.add(0, in);
            ASSERT_EQ(r.name("controlled.3gp"), S_OK);
            IAMStreamControl* sc = nullptr;
            ASSERT_EQ(r.mux->GetPin(0)->QueryInterface(IID_IAMStreamControl, reinterpret_cast<void**>(&sc)), S_OK);
            // 333333 is Blob's default duration, so these times fall exactly on the start of a
            // sample: number 3 starts at 999999. For -1 the product is negative, but the
            // conditions below keep it from being used.
            const REFERENCE_TIME start = c.start * 333333LL, stop = c.stop * 333333LL;
            if (c.start >= 0) { EXPECT_EQ(sc->StartAt(&start, 21), S_OK); }
            if (c.stop >= 0) { EXPECT_EQ(sc->StopAt(&stop, c.extra, 22), S_OK); }
            sc->Release();
            r.record();
            std::vector<std::pair<LONG, LONG_PTR>> control;
            // Other events may reach the graph as well, so only the two stream control codes are
            // kept. Their order is compared too: the start has to come before the stop.
            for (auto& e : r.g.events)
                if (e.first == EC_STREAM_CONTROL_STARTED || e.first == EC_STREAM_CONTROL_STOPPED) control.push_back(e);
            std::vector<std::pair<LONG, LONG_PTR>> want;
            // The cast to IPin comes before the conversion to a number, because an object with
            // several base classes can have a different address for each of them.
            const LONG_PTR pin = LONG_PTR(static_cast<IPin*>(r.mux->GetPin(0)));
            if (c.start >= 0) want.emplace_back(EC_STREAM_CONTROL_STARTED, pin);
            if (c.stop >= 0) want.emplace_back(EC_STREAM_CONTROL_STOPPED, pin);
            EXPECT_EQ(control, want);
        }
        rig::BytesMovieSource bytes;
        bytes.bytes = slurp(h.path("controlled.3gp"));
        CMovie movie(&bytes);
        ASSERT_EQ(movie.Open(), S_OK);
        ASSERT_EQ(movie.Tracks().size(), 1u);
        CMovieTrack* t = movie.Tracks()[0];
        // Both ends count: samples 3 to 6 make four. The movie numbers its samples from 0, so
        // source sample i is read back at i - c.first.
        ASSERT_EQ(t->GetSampleCount(), uint32_t(c.last - c.first + 1));
        std::vector<BYTE> buf(256);
        for (int i = c.first; i <= c.last; ++i) {
            DWORD n = 0;
            ASSERT_EQ(t->ReadSample(uint32_t(i - c.first), buf.data(), DWORD(buf.size()), &n), S_OK);
            EXPECT_TRUE(n == in[size_t(i)].data.size() && std::equal(buf.begin(), buf.begin() + n, in[size_t(i)].data.begin()))
                << "sample " << i;
        }
        // With the file gone, the next case cannot be judged by what this one recorded.
        unlink(h.path("controlled.3gp").c_str());
    }
}

TEST(MoovWriterFilter, FileNamesAndModesAreCheckedWithFailureCodes) {
    Host h;
    Recorder r(h);
    // 300 characters exceed the 260 of MAX_PATH, and 0x800700CE is the Win32 error for a file name
    // that is too long.
    std::u16string longName(300, u'a');
    EXPECT_EQ(r.mux->SetFileName(longName.c_str(), nullptr), HRESULT(0x800700CE));
    EXPECT_EQ(r.mux->SetFileName(nullptr, nullptr), E_POINTER);
    // The mask keeps the upper half of the code, which says that it is a failure taken from a
    // Win32 error. The error number itself is left open.
    EXPECT_EQ(r.mux->SetFileName(u"\\no such folder\\x.mp4", nullptr) & 0xFFFF0000u, 0x80070000u);
    LPOLESTR name = nullptr;
    EXPECT_EQ(r.mux->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(name, nullptr) << "a name that cannot be created is not kept";
    EXPECT_EQ(r.mux->SetMode(0), E_INVALIDARG);
    EXPECT_EQ(r.mux->SetMode(1), S_OK);
    // Clearing the member directly reaches OpenFile without a name, which answers with the Win32
    // error for an invalid name. Further down, a second OpenFile without a CloseFile between them
    // gives the one for a file that exists.
    r.mux->m_pFileName = nullptr;
    EXPECT_EQ(r.mux->OpenFile(), HRESULT(0x8007007B));
    ASSERT_EQ(r.name("a.mp4"), S_OK);
    ASSERT_EQ(r.mux->OpenFile(), S_OK);
    EXPECT_EQ(r.mux->OpenFile(), HRESULT(0x80070050));
    r.mux->CloseFile();
    EXPECT_EQ(r.mux->GetMiscFlags(), 1u);
    IMuxFileLimit* limit = nullptr;
    EXPECT_EQ(r.mux->QueryInterface(IID_IMuxFileLimit, reinterpret_cast<void**>(&limit)), S_OK);
    limit->Release();
}

TEST(MoovWriterFilter, ASizeLimitAbortsOnceAndTheFileStaysComplete) {
    Host h;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Recorder r(h);
        ASSERT_EQ(r.connect(0, 0, kH263), S_OK);
        r.mux->SetFileSizeLimit(1000000);
        std::vector<In> in;
        // 40 samples of 50000 bytes make 2000000 and pass the limit of 1000000, while 10 make only
        // 500000 and stay below it.
        const int n = round == 0 ? 40 : 10;
        for (int i = 0; i < n; ++i) in.push_back(Blob(50000, i));
        r.add(0, in);
        ASSERT_EQ(r.name("limit.3gp"), S_OK);
        r.record();
        const auto f = slurp(h.path("limit.3gp"));
        Box stsz = FindBox(f, "moov/trak/mdia/minf/stbl/stsz");
        ASSERT_TRUE(stsz.found);
        if (round == 0) {
            EXPECT_EQ(r.g.count(EC_USERABORT), 1);
            EXPECT_LE(f.size(), 1000000u);
            // The sample count stands 16 bytes into the stsz box, after the 8-byte header, version
            // and flags, and the common sample size. Twenty samples would fill 1000000 bytes and
            // leave no room for the boxes, so at most 19 fit; more than 15 shows that the filter
            // does not give up far too early.
            EXPECT_GT(Rd32(f, stsz.at + 16), 15u);
            EXPECT_LT(Rd32(f, stsz.at + 16), 20u);
            // The movie box is whole: ffprobe finds every sample the table
            // lists (the blobs are no pictures, so nothing is decoded).
            EXPECT_EQ(Count(run("ffprobe -v quiet -show_packets " + h.path("limit.3gp")), "[PACKET]"),
                      int(Rd32(f, stsz.at + 16)));
        } else {
            // A new pause from stopped records again.
            EXPECT_EQ(r.g.count(EC_USERABORT), 0);
            EXPECT_EQ(Rd32(f, stsz.at + 16), 10u);
        }
    }
}

TEST(MoovWriterFilter, PinsTakeTheirStreamsSlotsAndAllocators) {
    Host h;
    {
        Recorder r(h, 2);
        // Audio goes to pin 0 and video to pin 1, the reverse of the other tests here, to show
        // that the slots follow the type that was connected and not the pin number.
        CMediaType aac = muxtest::AudioType(AacAudioSubtype);
        ASSERT_EQ(r.connect(0, 0, aac), S_OK);
        ASSERT_EQ(r.connect(1, 1, muxtest::VideoType(MEDIASUBTYPE_H264, 176, 144)), S_OK);
        EXPECT_EQ(r.mux->m_audioSlot, 0);
        EXPECT_EQ(r.mux->m_videoSlot, 1);
        CMediaType pcm = muxtest::AudioType(MEDIASUBTYPE_PCM);
        // S_FALSE is a success code to the SUCCEEDED macro, so a refused type has to be compared
        // exactly.
        EXPECT_EQ(static_cast<CMoovWriterFilterInputPin*>(r.mux->GetPin(0))->CheckMediaType(&pcm), S_FALSE);
        IMemAllocator* a = nullptr;
        EXPECT_EQ(static_cast<CMoovWriterFilterInputPin*>(r.mux->GetPin(1))->GetAllocator(&a), S_OK);
        // The fields are buffer count, buffer size, alignment and prefix. The first request asks
        // for no buffers, the second for two buffers with an alignment of 0, and each has its own
        // error code.
        ALLOCATOR_PROPERTIES req{0, 100, 1, 0}, got{};
        EXPECT_EQ(a->SetProperties(&req, &got), E_INVALIDARG);
        req = {2, 100, 0, 0};
        EXPECT_EQ(a->SetProperties(&req, &got), VFW_E_BADALIGN);
        a->Release();
    }
    Recorder r(h);
    ASSERT_EQ(r.connect(0, 0, kMjpg), S_OK);
    IMemAllocator* a = nullptr;
    // A Motion JPEG pin offers no allocator of its own; its samples carry a descriptor of tiled
    // memory instead of the picture. The filter has just the pins 0 and 1, so asking for pin 2
    // gives null.
    EXPECT_EQ(static_cast<CMoovWriterFilterInputPin*>(r.mux->GetPin(0))->GetAllocator(&a), VFW_E_NO_ALLOCATOR);
    EXPECT_EQ(r.mux->GetPin(2), nullptr);
}

// Each recording of the same filter starts its own write thread.
TEST(MoovWriterFilter, FiveMegabytesGoThroughBothBuffersInOrderTwice) {
    Host h;
    Recorder r(h);
    ASSERT_EQ(r.connect(0, 0, kH263), S_OK);
    std::vector<In> in;
    std::vector<uint8_t> want;
    // 25 samples of 200000 bytes make 5000000, and want collects them in feeding order, so a lost,
    // doubled or swapped piece fails the comparison.
    for (int i = 0; i < 25; ++i) {
        in.push_back(Blob(200000, i));
        want.insert(want.end(), in.back().data.begin(), in.back().data.end());
    }
    r.add(0, in);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The log is cleared so that the counts of one thread start and one exit belong to this
        // round alone. The name is set again each time because a stop forgets it.
        h.k.clear_debug_output();
        ASSERT_EQ(r.name("big.3gp"), S_OK);
        r.record();
        const auto f = slurp(h.path("big.3gp"));
        EXPECT_TRUE(MdatPayload(f) == want) << "sample data complete and in order";
        const std::string log = h.k.debug_output();
        EXPECT_EQ(Count(log, "Creating File Write Thread"), 1);
        EXPECT_EQ(Count(log, "FileWriteThreadProc::Exiting Thread"), 1);
        // Buffer 1 goes to the disk in the background, then buffer 2, and
        // the rest (in buffer 1 again) at the stop.
        size_t b1 = log.find("FileWriteThreadProc::Selecting Buffer 1"),
               b2 = log.find("FileWriteThreadProc::Selecting Buffer 2"),
               rest = log.find("File Write remaining data of buf1 of size=");
        // These checks must come before the comparisons: find returns npos for a missing line, the
        // largest value there is, and b2 < rest would then hold without the line ever being
        // written.
        ASSERT_NE(b2, std::string::npos);
        ASSERT_NE(b1, std::string::npos);
        ASSERT_NE(rest, std::string::npos);
        EXPECT_LT(b1, b2);
        EXPECT_LT(b2, rest);
    }
}

TEST(MoovWriterFilter, ASingleSampleAboveTheBufferSizeIsWrittenWhole) {
    Host h;
    Recorder r(h);
    ASSERT_EQ(r.connect(0, 0, kH263), S_OK);
    In big = Blob(3u << 20, 1);
    r.add(0, {big});
    ASSERT_EQ(r.name("huge.3gp"), S_OK);
    r.record();
    const auto f = slurp(h.path("huge.3gp"));
    EXPECT_TRUE(MdatPayload(f) == big.data);
    // The first entry of the size table follows the sample count, 20 bytes into the box. It must
    // give all 3145728 bytes as one sample.
    EXPECT_EQ(Rd32(f, FindBox(f, "moov/trak/mdia/minf/stbl/stsz").at + 20), 3u << 20);
}

TEST(MoovWriterFilter, TheCountersLineFollowsOnlyRecordingsWithVideo) {
    Host h;
    for (bool video : {false, true}) {
        SCOPED_TRACE(video);
        h.k.clear_debug_output();
        Recorder r(h);
        ASSERT_EQ(r.connect(0, video ? 0 : 1, video ? kH263 : muxtest::AudioType(AmrNbSubtype)), S_OK);
        // Samples 0 and 2 are sync samples and sample 1 is not, hence three frames and two sync
        // frames in the line expected for video. The source always feeds from its pin 0; only the
        // multiplexer pin changes with the kind of stream.
        r.add(0, {Blob(40, 0, 200000), Blob(40, 1, 200000, false), Blob(40, 2, 200000)});
        ASSERT_EQ(r.name("c.3gp"), S_OK);
        r.record();
        const std::string log = h.k.debug_output();
        if (video)
            EXPECT_NE(log.find("MMF_COMP_MOOV_WRITER_FILTER: Video frames = 3, Video Sync frames = 2, Audio frames = 0"),
                      std::string::npos);
        else
            EXPECT_EQ(log.find("Video frames ="), std::string::npos);
    }
}

// H.264 start codes become lengths; the first buffer gives the parameter
// sets; AAC buffers are split by their frame tables.
TEST(MoovWriterFilter, SamplesArePreparedForTheirStreams) {
    Host h;
    Recorder r(h, 2);
    ASSERT_EQ(r.connect(0, 0, muxtest::VideoType(MEDIASUBTYPE_H264, 176, 144)), S_OK);
    CMediaType aac = muxtest::AudioType(AacAudioSubtype);
    ASSERT_EQ(r.connect(1, 1, aac), S_OK);
    const std::vector<uint8_t> sps = {0x67, 0x42, 0xC0, 0x0D, 0xAB, 0x40}, pps = {0x68, 0xCE, 0x3C, 0x80};
    In sets;
    sets.data = muxtest::AnnexB({sps, pps});
    sets.stop = 0;
    // Blob serves only for the times here, 0 to 333333. The units that follow are 3, 6 and 4 bytes
    // long, so with a four-byte length each the sample takes 25 bytes in the file.
    In three = Blob(0, 0);
    three.data = muxtest::AnnexB({{0x06, 5, 4}, {0x65, 1, 2, 3, 4, 5}, {0x65, 9, 8, 7}});
    // What an encoder writes when its stream ends: end of sequence and end
    // of stream, no picture.
    In ending = Blob(0, 0);
    ending.data = muxtest::AnnexB({{0x0A}, {0x0B}});
    r.add(0, {sets, three, ending});
    In units = Blob(300 + 310 + 295, 3, 640000);
    units.format = muxtest::AacBlock(16000, 1, 2, {300, 310, 295});
    // A frame table that leaves its buffer: the units inside it are kept.
    In bad = Blob(400, 4, 640000);
    // The first unit fits into the 400 bytes, the second would end at 5300. Everything from there
    // on is dropped, including the last entry of 50, so this buffer adds one unit of 300 bytes and
    // the audio track has four samples in all.
    bad.format = muxtest::AacBlock(16000, 1, 2, {300, 5000, 50});
    r.add(1, {units, bad});
    ASSERT_EQ(r.name("prep.mp4"), S_OK);
    r.record();
    const auto f = slurp(h.path("prep.mp4"));
    // Video first, then audio: the mdat holds the lengths and the bytes.
    std::vector<uint8_t> want = {0, 0, 0, 3, 0x06, 5, 4, 0, 0, 0, 6, 0x65, 1, 2, 3, 4, 5, 0, 0, 0, 4, 0x65, 9, 8, 7};
    want.insert(want.end(), units.data.begin(), units.data.end());
    want.insert(want.end(), bad.data.begin(), bad.data.begin() + 300);
    EXPECT_TRUE(MdatPayload(f) == want);
    Box vsz = FindBox(f, "moov/trak/mdia/minf/stbl/stsz", 0), asz = FindBox(f, "moov/trak/mdia/minf/stbl/stsz", 1);
    EXPECT_EQ(Rd32(f, vsz.at + 16), 1u) << "the parameter-set and the ending buffers write nothing";
    ASSERT_EQ(Rd32(f, asz.at + 16), 4u);
    EXPECT_EQ(Rd32(f, asz.at + 20), 300u);
    EXPECT_EQ(Rd32(f, asz.at + 24), 310u);
    EXPECT_EQ(Rd32(f, asz.at + 28), 295u);
    // The time scale stands 20 bytes into the mdhd box, and for audio it is the sample rate of the
    // AAC block.
    EXPECT_EQ(Rd32(f, FindBox(f, "moov/trak/mdia/mdhd", 1).at + 20), 16000u);
    Box stsd = FindBox(f, "moov/trak/mdia/minf/stbl/stsd", 0);
    // After the version 1 come bytes 1 to 3 of the sequence parameter set: profile, compatibility
    // flags and level. The low two bits of 0xFF hold the length size less one, so 3 means the
    // four-byte lengths written to the mdat. The low five bits of 0xE1 count one sequence
    // parameter set, and its size of 6 follows.
    const uint8_t avcc[] = {'a', 'v', 'c', 'C', 1, 0x42, 0xC0, 0x0D, 0xFF, 0xE1, 0, 6};
    EXPECT_TRUE(std::search(f.begin() + stsd.at, f.begin() + stsd.at + stsd.size, avcc, avcc + sizeof avcc) !=
                f.begin() + stsd.at + stsd.size);
}

TEST(MoovWriterFilter, MotionJpegComesFromTiledMemoryAndBadDescriptorsAreDropped) {
    Host h;
    TiledMemoryClient* tiled = TiledMemoryOpen();
    ASSERT_NE(tiled, nullptr);
    const DWORD block = TiledMemoryAlloc1D(tiled, 4096);
    BYTE info[PRQ_MAP1D_INFO_SIZE] = {};
    ASSERT_TRUE(TiledMemoryMap1D(tiled, block, info));
    uint32_t cpu;
    // The map structure holds a 32-bit address, which is copied out bytewise and widened to a host
    // pointer.
    std::memcpy(&cpu, info + PRQ_MAP1D_CPU, 4);
    BYTE* mem = reinterpret_cast<BYTE*>(uintptr_t(cpu));
    for (int i = 0; i < 4096; ++i) mem[i] = BYTE(i * 31);
    // The first four bytes name the block and the next four the offset into it. The picture's
    // length travels only as the length of the sample, which is why the data is resized to it,
    // though never below the 8 descriptor bytes.
    auto descriptor = [](uint32_t addr, uint32_t offset, size_t length, int i) {
        In s = Blob(8, i);
        std::memcpy(&s.data[0], &addr, 4);
        std::memcpy(&s.data[4], &offset, 4);
        s.data.resize(length < 8 ? 8 : length);   // the actual length is the picture's
        return s;
    };
    Recorder r(h);
    ASSERT_EQ(r.connect(0, 0, kMjpg), S_OK);
    // Of the four descriptors, the first and last lie inside the 4096-byte block. The second names
    // an address that was never allocated, and the third would end at 4500. The file should
    // therefore hold bytes 100 to 599 and 1000 to 1199 of the block, and the source must still
    // reach its end.
    r.add(0, {descriptor(block, 100, 500, 0), descriptor(block + 0x100000, 0, 500, 1),
              descriptor(block, 4000, 500, 2), descriptor(block, 1000, 200, 3)});
    ASSERT_EQ(r.name("mjpg.3gp"), S_OK);
    r.record();
    const auto f = slurp(h.path("mjpg.3gp"));
    std::vector<uint8_t> want(mem + 100, mem + 600);
    want.insert(want.end(), mem + 1000, mem + 1200);
    EXPECT_TRUE(MdatPayload(f) == want);
    const std::string log = h.k.debug_output();
    EXPECT_NE(log.find("Motion JPEG sample without a live tiled block"), std::string::npos);
    EXPECT_NE(log.find("leaves its block"), std::string::npos);
    // The block is freed only after the recording has stopped and want has copied its bytes, since
    // both read from it.
    TiledMemoryFree1D(tiled, block);
    TiledMemoryClose(tiled);
}

}   // namespace

// The test binary links the filter base classes, which look for a module table.
CFactoryTemplate g_Templates[] = {{u"unused", nullptr, nullptr, nullptr, nullptr}};
// With a count of zero the base classes never look at the placeholder entry above.
int g_cTemplates = 0;
