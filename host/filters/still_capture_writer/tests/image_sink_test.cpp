// The image sink fed by the push source with {tiled address, offset}
// descriptors of pictures in 1-D tiled memory: the file holds the last
// picture byte for byte (djpeg reads it), event 0x101 says whether it was
// written, and what is not a picture leaves the file as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filters/tiled_memory.h"
#include "sink_rig.h"
#include "still_capture_writer/image_sink.h"

namespace {

using rig::run;
using rig::slurp;
using sinkrig::Graph;
using sinkrig::Host;
using sinkrig::PinOf;

// Runs the sink in a small graph behind a test push source and compares the file on disk and the
// events with what was fed in. PictureType and Jpeg make the inputs; Capture owns the two filters
// and the tiled blocks. A test connects, names the file, adds pictures and then calls shoot, which
// reconnects, runs the graph and waits for events. Events pile up in the graph for the life of a
// Capture, so the counts passed to shoot are totals, not counts per run.
CMediaType PictureType(const GUID& sub, ULONG formatBytes = sizeof(VIDEOINFOHEADER)) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&sub);
    mt.SetFormatType(&FORMAT_VideoInfo);
    BYTE* f = mt.AllocFormatBuffer(formatBytes);
    std::memset(f, 0, formatBytes);
    if (formatBytes >= sizeof(VIDEOINFOHEADER)) {
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(f);
        vih->bmiHeader.biSize = 40;
        vih->bmiHeader.biWidth = 64;
        vih->bmiHeader.biHeight = -48;
    }
    return mt;
}

// Pictures in tiled blocks, the push source and the sink.
struct Capture {
    Host& h;
    Graph g;
    IBaseFilter* source = nullptr;
    ITestSource* feed = nullptr;
    CImageSinkFilter* sink = nullptr;
    TiledMemoryClient* tiled = TiledMemoryOpen();
    std::vector<DWORD> blocks;
    explicit Capture(Host& host) : h(host) {
        EXPECT_EQ(CoCreateInstance(CLSID_TestPushSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&source)),
                  S_OK);
        source->QueryInterface(IID_ITestSource, reinterpret_cast<void**>(&feed));
        HRESULT hr = S_OK;
        sink = static_cast<CImageSinkFilter*>(CImageSinkFilter::CreateInstance(nullptr, &hr));
        // Base-class objects start with a count of zero, so this takes the first reference; the
        // destructor's NonDelegatingRelease gives it back and deletes the sink.
        sink->NonDelegatingAddRef();
        source->JoinFilterGraph(&g, u"source");
        sink->JoinFilterGraph(&g, u"sink");
    }
    // The order matters: both filters stop before their pins disconnect, they leave the graph
    // before they are released, and the blocks are freed last because queued descriptors point
    // into them.
    ~Capture() {
        sink->Stop();
        source->Stop();
        IPin* out = PinOf(source, 0);
        out->Disconnect();
        out->Release();
        sink->GetPin(0)->Disconnect();
        source->JoinFilterGraph(nullptr, nullptr);
        sink->JoinFilterGraph(nullptr, nullptr);
        feed->Release();
        source->Release();
        sink->NonDelegatingRelease();
        for (DWORD b : blocks) TiledMemoryFree1D(tiled, b);
        TiledMemoryClose(tiled);
    }
    CMediaType type;
    HRESULT connect(const CMediaType& mt) {
        feed->SetMediaType(0, &mt);
        // Kept for reconnect, which has to offer the same type again.
        type = mt;
        IPin* out = PinOf(source, 0);
        HRESULT hr = out->Connect(sink->GetPin(0), &mt);
        out->Release();
        return hr;
    }
    // The source sizes its buffers for the samples it holds when it
    // connects: connecting again after adding samples makes them fit.
    void reconnect() {
        IPin* out = PinOf(source, 0);
        out->Disconnect();
        sink->GetPin(0)->Disconnect();
        EXPECT_EQ(out->Connect(sink->GetPin(0), &type), S_OK);
        out->Release();
    }
    // A picture at `offset` in a block of its own, delivered as its descriptor.
    void add(const std::vector<uint8_t>& picture, uint32_t offset, int i) {
        DWORD block = TiledMemoryAlloc1D(tiled, DWORD(offset + picture.size()));
        // Recorded before the mapping is tried, so the destructor frees the block even if the
        // assertion below leaves early.
        blocks.push_back(block);
        BYTE info[PRQ_MAP1D_INFO_SIZE] = {};
        ASSERT_TRUE(TiledMemoryMap1D(tiled, block, info));
        uint32_t cpu;
        std::memcpy(&cpu, info + PRQ_MAP1D_CPU, 4);
        std::memcpy(reinterpret_cast<BYTE*>(uintptr_t(cpu)) + offset, picture.data(), picture.size());
        // The sample is as long as the picture because its data length tells the sink how much to
        // write, but it is never smaller than the 8-byte descriptor. Only those first 8 bytes
        // carry anything; the rest is zero.
        std::vector<BYTE> sample(picture.size() < 8 ? 8 : picture.size(), 0);
        std::memcpy(&sample[0], &block, 4);
        std::memcpy(&sample[4], &offset, 4);
        // Times are in 100 ns units, so picture 1 runs from 0.1 s to 0.2 s.
        feed->AddSample(0, sample.data(), LONG(picture.size()), i * 1000000LL, (i + 1) * 1000000LL,
                        AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT, nullptr);
    }
    // Runs until `events` picture events have arrived.
    void shoot(int events) {
        reconnect();
        // The sink is paused and run ahead of the source, so it is ready when the first sample is
        // pushed.
        ASSERT_EQ(sink->Pause(), S_OK);
        ASSERT_EQ(source->Pause(), S_OK);
        ASSERT_EQ(sink->Run(0), S_OK);
        ASSERT_EQ(source->Run(0), S_OK);
        ASSERT_TRUE(h.s.run_until([&] { return g.count(EC_IMAGE_SINK_PICTURE) >= events; }));
        sink->Stop();
        source->Stop();
    }
    // The first parameter of each picture event in order of arrival: 1 for written, 0 for not.
    std::vector<LONG_PTR> outcomes() const {
        std::vector<LONG_PTR> v;
        for (auto& e : g.events)
            if (e.first == EC_IMAGE_SINK_PICTURE) v.push_back(e.second);
        return v;
    }
    HRESULT name(const std::string& file) {
        // The sink gets a path from the root; the tests read the same file back through
        // Host::path.
        std::u16string n = wince::widen("\\" + file);
        return sink->SetFileName(n.c_str(), nullptr);
    }
};

// One 64x48 frame, the size PictureType announces. The bytes read back are the reference for
// comparing the sink's file.
std::vector<uint8_t> Jpeg(const Host& h, const std::string& name, const std::string& pattern) {
    run("ffmpeg -v error -y -f lavfi -i " + pattern + "=size=64x48 -frames:v 1 -f mjpeg " + h.path(name));
    return slurp(h.path(name));
}

TEST(ImageSink, JpegPicturesLandInTheFileByteForByte) {
    Host h;
    const auto first = Jpeg(h, "a.jpg", "testsrc"), second = Jpeg(h, "b.jpg", "smptebars");
    // Guards the comparison below: had ffmpeg produced nothing, two empty files would match.
    ASSERT_GT(first.size(), 100u);
    Capture c(h);
    ASSERT_EQ(c.connect(PictureType(MEDIASUBTYPE_IJPG)), S_OK);
    EXPECT_EQ(c.sink->Width(), 64);
    EXPECT_EQ(c.sink->Height(), 48);
    ASSERT_EQ(c.name("shot.jpg"), S_OK);
    c.add(first, 0, 0);
    c.shoot(1);
    EXPECT_EQ(c.outcomes(), std::vector<LONG_PTR>{1});
    EXPECT_TRUE(slurp(h.path("shot.jpg")) == first);
    int st = -1;
    run("djpeg " + h.path("shot.jpg") + " > /dev/null 2>&1", &st);
    EXPECT_EQ(st, 0);
    // Two pictures in a row leave the second.
    c.add(second, 37, 1);
    // One event is left from the first run, and the source then plays both samples from the
    // beginning, which makes three.
    c.shoot(3);
    EXPECT_EQ(c.outcomes(), (std::vector<LONG_PTR>{1, 1, 1}));
    EXPECT_TRUE(slurp(h.path("shot.jpg")) == second);
}

// The first Capture leaves a real picture on disk. The second sends YUY2, which the sink accepts
// at connection but doesn't write, so it must report 0 and keep that file.
TEST(ImageSink, WhatIsNotAPictureLeavesThePreviousOneAndSaysSo) {
    Host h;
    const auto picture = Jpeg(h, "a.jpg", "testsrc");
    {
        Capture c(h);
        ASSERT_EQ(c.connect(PictureType(MEDIASUBTYPE_IJPG)), S_OK);
        ASSERT_EQ(c.name("shot.jpg"), S_OK);
        c.add(picture, 0, 0);
        c.shoot(1);
    }
    Capture c(h);
    ASSERT_EQ(c.connect(PictureType(MEDIASUBTYPE_YUY2)), S_OK);
    ASSERT_EQ(c.name("shot.jpg"), S_OK);
    // A full YUY2 frame has two bytes per pixel: 64 * 48 * 2 = 6144.
    c.add(std::vector<uint8_t>(64 * 48 * 2, 0x80), 0, 0);
    c.shoot(1);
    EXPECT_EQ(c.outcomes(), std::vector<LONG_PTR>{0});
    EXPECT_TRUE(slurp(h.path("shot.jpg")) == picture);
}

TEST(ImageSink, AnUnwritableNameFailsTheSample) {
    Host h;
    const auto picture = Jpeg(h, "a.jpg", "testsrc");
    Capture c(h);
    ASSERT_EQ(c.connect(PictureType(MEDIASUBTYPE_IJPG)), S_OK);
    // The folder doesn't exist, so SetFileName succeeds and the failure comes only when the sample
    // makes the sink open the file.
    ASSERT_EQ(c.name("no such folder\\shot.jpg"), S_OK);
    c.add(picture, 0, 0);
    // A second picture is queued so that delivery going on after the failure could show up as a
    // second event.
    c.add(picture, 0, 1);
    c.shoot(1);
    // The failed sample ends the source's delivery: one event, no picture.
    EXPECT_EQ(c.outcomes(), std::vector<LONG_PTR>{0});
}

TEST(ImageSink, MediaTypesAndTheirPictureSize) {
    Host h;
    Capture c(h);
    struct Case {
        CMediaType mt;
        HRESULT want;
        LONG width, height;
    } cases[] = {
        {PictureType(MEDIASUBTYPE_RAW2), S_OK, 64, 48},
        {PictureType(MEDIASUBTYPE_RGB565, sizeof(VIDEOINFOHEADER) + 12), S_OK, 64, 48},
        {PictureType(MEDIASUBTYPE_IJPG, 40), S_FALSE, 640, 480},
        {PictureType(MEDIASUBTYPE_H264), S_FALSE, 640, 480},
    };
    // The order of the cases counts. The 40-byte block is too short for a VIDEOINFOHEADER and sets
    // 640x480; H264 is not a listed subtype, so it changes nothing and still shows the size left
    // by the case before it.
    for (Case& k : cases) {
        EXPECT_EQ(c.sink->CheckMediaType(&k.mt), k.want);
        if (k.want == S_OK || k.width == 640) {
            EXPECT_EQ(c.sink->Width(), k.width);
            EXPECT_EQ(c.sink->Height(), k.height);
        }
    }
    IMemAllocator* a = nullptr;
    EXPECT_EQ(static_cast<IMemInputPin*>(static_cast<CImageSinkInputPin*>(c.sink->GetPin(0)))->GetAllocator(&a),
              VFW_E_NO_ALLOCATOR);
    IImageSinkControl* control = nullptr;
    ASSERT_EQ(c.sink->QueryInterface(IID_IImageSinkControl, reinterpret_cast<void**>(&control)), S_OK);
    EXPECT_EQ(control->SetCaptureFile(u"x"), S_OK);
    control->Release();
    LPOLESTR name = nullptr;
    // SetCaptureFile above did not supply a name; the sink still reports none, as SetFileName was
    // never called.
    EXPECT_EQ(c.sink->GetCurFile(&name, nullptr), S_FALSE);
}

}   // namespace

// The test binary links the filter base classes, which look for a module table.
CFactoryTemplate g_Templates[] = {{u"unused", nullptr, nullptr, nullptr, nullptr}};
// C++ has no empty arrays, so the table holds a dummy entry and the count of zero keeps it from
// being used.
int g_cTemplates = 0;
