// Buffer flow through a COMXFilter between a source and a sink, against the
// strict test component: one EmptyThisBuffer and one FillThisBuffer per
// input, times, the output-port reconfiguration, flush and stop, the
// encoders' camera-buffer registration and the faults a component can
// bring.
#include <gtest/gtest.h>

#include "filter_rig.h"
#include "filters/nv12.h"

namespace {

using namespace rig;

// source -> filter -> sink, joined to one recording graph.
struct Chain {
    Board& b;
    Graph g;
    // Filters are counted objects: each is held here by one reference.
    Source& src = held(new Source);
    Sink& sink = held(new Sink);
    COMXFilter* f;
    template <class T>
    static T& held(T* p) {
        p->NonDelegatingAddRef();
        return *p;
    }
    Chain(Board& board, const omxtest::Config& cfg, OmxFamily family = OmxFamily::VideoDecoder,
          const CMediaType& in = h264_type())
        : b(board), f(make_filter(cfg, family)) {
        src.JoinFilterGraph(&g, u"src");
        f->JoinFilterGraph(&g, u"omx");
        sink.JoinFilterGraph(&g, u"sink");
        src.m_pin->m_type = in;
        src.m_pin->m_useOwnAllocator = family == OmxFamily::VideoEncoder;
    }
    ~Chain() {
        stop();
        return_camera_buffers();
        src.release_held();
        sink.release_held();
        src.m_pin->Disconnect();
        f->GetPin(0)->Disconnect();
        f->GetPin(1)->Disconnect();
        sink.m_pin->Disconnect();
        f->JoinFilterGraph(nullptr, nullptr);
        f->NonDelegatingRelease();
        src.NonDelegatingRelease();
        sink.NonDelegatingRelease();
    }
    // An encoder's source with the camera's four tiled 64 x 32 buffers
    // (the input port takes CameraMaxBuffers of them); given back after
    // the source has released its samples.
    void give_camera_buffers() {
        tm = TiledMemoryOpen();
        for (uint32_t& a : cameraAddrs) a = TiledMemoryAlloc2D(tm, PRQ_FORMAT_NV12, 64, 32, 0);
        src.m_cameraAddrs.assign(cameraAddrs, cameraAddrs + 4);
    }
    void return_camera_buffers() {
        if (!tm) return;
        src.release_held();
        for (uint32_t a : cameraAddrs) TiledMemoryFree2D(tm, a);
        TiledMemoryClose(tm);
        tm = nullptr;
    }
    TiledMemoryClient* tm = nullptr;
    uint32_t cameraAddrs[4] = {};
    void connect(const CMediaType* out = nullptr) {
        ASSERT_EQ(f->GetPinCount(), 2);
        ASSERT_EQ(src.m_pin->Connect(f->GetPin(0), &src.m_pin->m_type), S_OK);
        ASSERT_EQ(f->GetPin(1)->Connect(sink.m_pin, out), S_OK);
    }
    void run() {
        ASSERT_EQ(sink.Run(0), S_OK);
        ASSERT_EQ(f->Run(0), S_OK);
        ASSERT_EQ(src.Run(0), S_OK);
    }
    HRESULT stop() {
        src.join();
        src.Stop();
        HRESULT hr = f->Stop();
        sink.Stop();
        return hr;
    }
    IOMXAllocator* allocator(int pin) {
        IMemAllocator* a = pin == 0 ? static_cast<COMXPortInputPin*>(f->GetPin(0))->PeekAllocator()
                                    : static_cast<COMXPortOutputPin*>(f->GetPin(1))->Allocator();
        IOMXAllocator* o = nullptr;
        if (a) a->QueryInterface(IID_IOMXAllocator, reinterpret_cast<void**>(&o));
        if (o) o->Release();
        return o;
    }
    LONG free_count(int pin) {
        LONG n = -1;
        if (IOMXAllocator* a = allocator(pin)) a->GetFreeCount(&n);
        return n;
    }
    void push_and_wait(std::vector<SourceSample> v, size_t delivered) {
        src.push(std::move(v));
        if (!b.s.run_until([&] { return bool(src.m_done); }, b.s.now_ns() + 5000000000ull)) {
            ADD_FAILURE() << "the source did not finish:\n" << b.s.describe();
            return;
        }
        src.join();
        b.until([&] { return sink.m_seen.size() >= delivered && omxtest::idle(); });
    }
};

SourceSample frame(REFERENCE_TIME start, size_t len, BYTE fill = 0x11) {
    SourceSample s;
    s.start = start;
    s.stop = start + 333333;
    s.data.assign(len, fill);
    return s;
}

TEST(CodecFilterFlow, OneEmptyAndOneFillPerInputWithTheirTimes) {
    Board b;
    Chain c(b, {});
    c.connect();
    c.run();
    c.push_and_wait({frame(0, 100), frame(-5000, 50), frame(666666, 0)}, 3);
    const omxtest::Stats& st = omxtest::stats();
    EXPECT_EQ(st.etb, 3u);
    EXPECT_EQ(st.ftb, 3u);
    ASSERT_EQ(st.etbStamps.size(), 3u);
    EXPECT_EQ(st.etbStamps[0], 0);
    EXPECT_EQ(st.etbStamps[1], 0);   // -5000 / 10000 truncates toward zero
    EXPECT_EQ(st.etbStamps[2], 66);
    EXPECT_EQ(st.etbLens[0], 100u);
    EXPECT_EQ(st.etbLens[2], 4096u);   // no data: the whole buffer goes
    for (int64_t t : st.ftbStamps) EXPECT_EQ(t, 0);
    ASSERT_EQ(c.sink.m_seen.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const Seen& s = c.sink.m_seen[i];
        EXPECT_EQ(s.start, st.etbStamps[i] * 10000);
        EXPECT_EQ(s.stop, s.start + c.f->m_AvgTimePerFrame);
        EXPECT_EQ(s.length, 64 * 32 * 3 / 2);
        EXPECT_TRUE(s.sync);
        EXPECT_FALSE(s.typed);
    }
    EXPECT_EQ(c.g.aborts(), 0);
}

TEST(CodecFilterFlow, StopPauseRunCyclesLeaveTheAllocatorsFull) {
    Board b;
    Chain c(b, {});
    c.connect();
    for (int cycle = 0; cycle < 3; ++cycle) {
        c.run();
        c.push_and_wait({frame(0, 10), frame(333333, 10)}, size_t(2 * (cycle + 1)));
        ASSERT_EQ(c.stop(), S_OK);
        EXPECT_EQ(omxtest::state(), OMX_StateLoaded);
        EXPECT_EQ(prq::live_blocks(b.prq), 0u);
        ASSERT_EQ(c.f->Pause(), S_OK);
        EXPECT_EQ(omxtest::state(), OMX_StateExecuting);
        EXPECT_EQ(c.free_count(0), 4);
        EXPECT_EQ(c.free_count(1), 3);
        ASSERT_EQ(c.f->Stop(), S_OK);
    }
    EXPECT_EQ(c.sink.m_seen.size(), 6u);
}

TEST(CodecFilterFlow, PortSettingsChangedReconfiguresPortOneOnce) {
    Board b;
    omxtest::Config cfg;
    cfg.settingsChange = true;
    Chain c(b, cfg);
    c.connect();
    c.run();
    c.push_and_wait({frame(0, 10), frame(333333, 10), frame(666666, 10)}, 3);
    const omxtest::Stats& st = omxtest::stats();
    EXPECT_EQ(st.disables, 1u);
    EXPECT_EQ(st.enables, 1u);
    EXPECT_GE(st.flushes[1], 1u);
    ASSERT_EQ(c.sink.m_seen.size(), 3u);
    // The first sample after the change carries the new type; the others not.
    EXPECT_TRUE(c.sink.m_seen[0].typed);
    EXPECT_EQ(c.sink.m_seen[0].width, 96);   // the new picture's
    EXPECT_EQ(c.sink.m_seen[0].length, 96 * 48 * 3 / 2);
    EXPECT_FALSE(c.sink.m_seen[1].typed);
    for (int64_t t : st.ftbStamps) EXPECT_EQ(t, 0);
    // One FillThisBuffer of the first input, the refill of the new buffers, one per later input.
    EXPECT_EQ(st.ftb, 1u + 3u + 2u);
    EXPECT_EQ(c.g.aborts(), 0);
    EXPECT_EQ(c.stop(), S_OK);
    EXPECT_EQ(prq::live_blocks(b.prq), 0u);
}

// A component that never reports its output port disabled: the
// reconfiguration gives up after its 2 s (EC_ERRORABORT with VFW_E_TIMEOUT),
// the streaming lock is free again and the graph stops, every buffer back.
TEST(CodecFilterFlow, AReconfigurationWhosePortNeverDisablesAbortsAndStops) {
    Board b;
    omxtest::Config cfg;
    cfg.settingsChange = true;
    cfg.disableNeverCompletes = true;
    Chain c(b, cfg);
    c.connect();
    c.run();
    const uint64_t t0 = b.s.now_ns();
    c.src.push({frame(0, 10)});
    ASSERT_TRUE(b.until([&] { return c.g.aborts() > 0; }));
    EXPECT_GE(b.s.now_ns() - t0, uint64_t(COMXFilter::kReconfigWaitMs) * 1000000);
    EXPECT_EQ(c.g.aborts(), 1);
    bool timeout = false;
    for (auto& e : c.g.events) timeout |= e.first == EC_ERRORABORT && HRESULT(e.second) == VFW_E_TIMEOUT;
    EXPECT_TRUE(timeout);
    EXPECT_EQ(omxtest::stats().disables, 1u);
    EXPECT_EQ(omxtest::stats().enables, 0u);
    EXPECT_EQ(c.stop(), S_OK);
    EXPECT_EQ(prq::live_blocks(b.prq), 0u);
}

// The component keeps its first output buffer queued while the others go
// round more often than the filter has output records, then fills it: its
// picture is delivered all the same, in its place, and Stop gets every
// buffer back.
TEST(CodecFilterFlow, AnOutputBufferTheComponentKeepsForManyRoundsStillDeliversItsPicture) {
    Board b;
    omxtest::Config cfg;
    cfg.spareFrame = 40;
    Chain c(b, cfg);
    c.connect();
    c.run();
    std::vector<SourceSample> frames;
    for (int k = 0; k <= 40; ++k) frames.push_back(frame(k * 333333, 10));
    c.push_and_wait(frames, 41);
    ASSERT_EQ(c.sink.m_seen.size(), 41u);
    for (size_t k = 0; k < 41; ++k) EXPECT_EQ(c.sink.m_seen[k].start, REFERENCE_TIME(k * 333333 / 10000 * 10000));
    EXPECT_EQ(c.g.aborts(), 0);
    EXPECT_EQ(c.stop(), S_OK);
    EXPECT_EQ(omxtest::state(), OMX_StateLoaded);
    EXPECT_EQ(prq::live_blocks(b.prq), 0u);
}

TEST(CodecFilterFlow, PortSettingsChangedOnPortZeroIsIgnored) {
    Board b;
    omxtest::Config cfg;
    cfg.settingsChangeOnPort0 = true;
    Chain c(b, cfg);
    c.connect();
    c.run();
    c.push_and_wait({frame(0, 10), frame(333333, 10)}, 2);
    EXPECT_EQ(omxtest::stats().disables, 0u);
    EXPECT_EQ(c.sink.m_seen.size(), 2u);
}

TEST(CodecFilterFlow, AFlushThatNeverCompletesDelaysStopBy200MsAPort) {
    Board b;
    omxtest::Config cfg;
    cfg.flushNeverCompletes = true;
    Chain c(b, cfg);
    c.connect();
    c.run();
    c.push_and_wait({frame(0, 10)}, 1);
    c.src.Stop();
    const DWORD t0 = GetTickCount();
    EXPECT_EQ(c.f->Stop(), S_OK);
    const DWORD spent = GetTickCount() - t0;
    EXPECT_GE(spent, 400u);
    EXPECT_LT(spent, 420u);
    EXPECT_EQ(omxtest::state(), OMX_StateLoaded);
}

TEST(CodecFilterFlow, AComponentThatKeepsItsOutputsCannotDeadlockStop) {
    Board b;
    omxtest::Config cfg;
    cfg.keepOutputs = true;
    Chain c(b, cfg);
    c.connect();
    c.run();
    // Three output buffers: the fourth input waits for one.
    c.src.push({frame(0, 10), frame(1, 10), frame(2, 10), frame(3, 10)});
    b.until([&] { return omxtest::stats().ftb == 3u && omxtest::idle(); });
    b.settle();
    EXPECT_FALSE(c.src.m_done);
    c.src.Stop();
    EXPECT_EQ(c.f->Stop(), S_OK);
    EXPECT_TRUE(c.src.join());
    EXPECT_EQ(omxtest::state(), OMX_StateLoaded);
    EXPECT_EQ(prq::live_blocks(b.prq), 0u);
    EXPECT_EQ(c.sink.m_seen.size(), 0u);
}

// BeginFlush returns once the component has flushed both ports (every
// buffer back, the held picture too), so nothing of the old position comes
// after EndFlush; a component that never reports the flush delays it by
// 200 ms a port and no more.
TEST(CodecFilterFlow, BeginFlushWaitsForTheComponentsFlushAtMost200MsAPort) {
    for (bool completes : {true, false}) {
        SCOPED_TRACE(completes ? "completes" : "never completes");
        Board b;
        omxtest::Config cfg;
        cfg.holdBack = 1;
        cfg.flushNeverCompletes = !completes;
        Chain c(b, cfg);
        c.connect();
        c.run();
        c.push_and_wait({frame(0, 10), frame(333333, 10)}, 1);
        ASSERT_EQ(c.free_count(1), 2);
        const DWORD t0 = GetTickCount();
        ASSERT_EQ(c.src.m_pin->DeliverBeginFlush(), S_OK);
        const DWORD spent = GetTickCount() - t0;
        EXPECT_EQ(omxtest::stats().flushes[0], 1u);
        EXPECT_EQ(omxtest::stats().flushes[1], 1u);
        EXPECT_EQ(c.free_count(1), 3);
        if (completes) {
            EXPECT_LT(spent, 5u);
        } else {
            EXPECT_GE(spent, 400u);
            EXPECT_LT(spent, 420u);
        }
        ASSERT_EQ(c.src.m_pin->DeliverEndFlush(), S_OK);
        EXPECT_EQ(c.sink.m_seen.size(), 1u);
    }
}

// An input that waits for an output buffer when a flush comes belongs to
// the flushed stream: the buffer the flush gives back does not carry it to
// the component.
TEST(CodecFilterFlow, AnInputWaitingForAnOutputBufferWhenAFlushComesIsDropped) {
    Board b;
    omxtest::Config cfg;
    cfg.keepOutputs = true;
    Chain c(b, cfg);
    c.connect();
    c.run();
    c.src.push({frame(0, 10), frame(1, 10), frame(2, 10), frame(3, 10)});
    b.until([&] { return omxtest::stats().ftb == 3u && omxtest::idle(); });
    b.settle();
    ASSERT_FALSE(c.src.m_done);
    ASSERT_EQ(c.src.m_pin->DeliverBeginFlush(), S_OK);
    ASSERT_TRUE(b.until([&] { return bool(c.src.m_done); }));
    ASSERT_EQ(c.src.m_pin->DeliverEndFlush(), S_OK);
    c.src.join();
    b.until([] { return omxtest::idle(); });
    EXPECT_EQ(omxtest::stats().etb, 3u);
    EXPECT_EQ(omxtest::stats().ftb, 3u);
    EXPECT_EQ(c.sink.m_seen.size(), 0u);
    EXPECT_EQ(c.stop(), S_OK);
    EXPECT_EQ(prq::live_blocks(b.prq), 0u);
}

TEST(CodecFilterFlow, AnOutputPastItsBufferIsRefusedAndAbortsTheGraph) {
    Board b;
    omxtest::Config cfg;
    cfg.overfillOutput = true;
    Chain c(b, cfg);
    c.connect();
    c.run();
    c.src.push({frame(0, 10)});
    c.src.join();
    b.until([&] { return c.g.aborts() > 0; });
    EXPECT_EQ(c.sink.m_seen.size(), 0u);
    EXPECT_EQ(c.g.aborts(), 1);
    EXPECT_EQ(c.stop(), S_OK);
    EXPECT_EQ(prq::live_blocks(b.prq), 0u);   // the refused buffer went back and was freed
}

// The image road: JPEG in, RGB565 out. The component fills the filter's own
// 2-D pairs; the filter converts each picture into the renderer's sample.
TEST(CodecFilterFlow, ImageDecoderPicturesAreConvertedToRgb565) {
    Board b;
    omxtest::Config cfg;
    cfg.image = true;
    const GUID ijpg = FourccGuid(MAKEFOURCC('I', 'J', 'P', 'G'));
    Chain c(b, cfg, OmxFamily::VideoDecoder, video_type(MEDIATYPE_Video, ijpg, FORMAT_VideoInfo, 64, 32, 0));
    CMediaType rgb = video_type(MEDIATYPE_Video, MEDIASUBTYPE_RGB565, FORMAT_VideoInfo, 64, 32, 0);
    c.connect(&rgb);
    c.sink.m_collect = true;
    c.run();
    const size_t liveRunning = prq::live_blocks(b.prq);
    EXPECT_GT(liveRunning, 0u);
    c.push_and_wait({frame(0, 300), frame(333333, 200)}, 2);
    ASSERT_EQ(c.sink.m_samples.size(), 2u);
    for (uint32_t n = 0; n < 2; ++n) {
        std::vector<uint8_t> nv12(64 * 32 * 3 / 2);
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 64; ++x) nv12[y * 64 + x] = omxtest::luma_of(n, x, y);
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 64; ++x) nv12[64 * 32 + y * 64 + x] = omxtest::chroma_of(n, x, y);
        std::vector<uint16_t> want(64 * 32);
        Nv12ToRgb565(nv12.data(), 64, 32, want.data());
        ASSERT_EQ(c.sink.m_samples[n].size(), want.size() * 2) << n;
        EXPECT_EQ(memcmp(c.sink.m_samples[n].data(), want.data(), want.size() * 2), 0) << n;
    }
    EXPECT_EQ(c.g.aborts(), 0);
    EXPECT_EQ(c.stop(), S_OK);
    EXPECT_EQ(prq::live_blocks(b.prq), 0u);
}

TEST(CodecFilterFlow, EncoderEncodesTheSamplesThatRegisterItsCameraBuffersInOrder) {
    Board b;
    omxtest::Config cfg;
    Chain c(b, cfg, OmxFamily::VideoEncoder, nv12_type());
    c.connect();
    c.run();
    c.give_camera_buffers();
    std::vector<SourceSample> v;
    for (uint32_t i = 0; i < 6; ++i) {
        SourceSample s;
        s.camera = true;
        s.start = REFERENCE_TIME(i) * 333333;
        s.words[2] = i;
        v.push_back(s);
    }
    c.push_and_wait(v, 6);
    for (HRESULT hr : c.src.m_results) EXPECT_EQ(hr, S_OK);
    // The three that register buffers are kept until the fourth completes
    // the set, then all go to the component in the order they came.
    const omxtest::Stats& st = omxtest::stats();
    EXPECT_EQ(st.etb, 6u);
    ASSERT_EQ(st.etbStamps.size(), 6u);
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ(st.etbStamps[k], int64_t(k) * 333333 / 10000) << k;
    ASSERT_EQ(c.sink.m_seen.size(), 6u);
    // Each with the time it came with, not the component's millisecond stamp.
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ(c.sink.m_seen[k].start, REFERENCE_TIME(k) * 333333) << k;
    EXPECT_EQ(c.stop(), S_OK);
    EXPECT_EQ(omxtest::stats().live, 0u);
    c.return_camera_buffers();
    EXPECT_EQ(prq::live_blocks(b.prq), 0u);
}

// The codec configuration of a WMV type goes in front of the first frame;
// VC-1 also gets a frame start code in front of every frame.
TEST(CodecFilterFlow, WmvConfigurationAndVc1StartCodesInFrontOfTheFrames) {
    const GUID wmv3 = FourccGuid(MAKEFOURCC('W', 'M', 'V', '3')), wvc1 = FourccGuid(MAKEFOURCC('W', 'V', 'C', '1'));
    const std::vector<BYTE> kStart = {0x00, 0x00, 0x01, 0x0D};
    for (bool vc1 : {false, true}) {
        Board b;
        omxtest::Config cfg;
        cfg.inCoding = 5;
        cfg.inCount = 3;   // WMV inputs take three buffers
        const std::vector<BYTE> extra = vc1 ? std::vector<BYTE>{0x25, 0xAA, 0xBB} : std::vector<BYTE>{1, 2, 3, 4};
        Chain c(b, cfg, OmxFamily::VideoDecoder,
                video_type(MEDIATYPE_Video, vc1 ? wvc1 : wmv3, FORMAT_VideoInfo, 64, 32, 333333, extra));
        c.connect();
        c.run();
        c.push_and_wait({frame(0, 8, 0x77), frame(333333, 8, 0x66)}, 2);
        const omxtest::Stats& st = omxtest::stats();
        ASSERT_EQ(st.etbData.size(), 2u);
        std::vector<BYTE> first = st.etbData[0], second = st.etbData[1];
        if (!vc1) {
            ASSERT_EQ(st.etbLens[0], 36u + 8);
            uint32_t w[2];
            memcpy(w, first.data(), 8);
            EXPECT_EQ(w[0], 0xC5000064u);
            EXPECT_EQ(w[1], 4u);
            EXPECT_EQ(first[36], 0x77);
            EXPECT_EQ(st.etbLens[1], 8u);   // once only
        } else {
            ASSERT_EQ(st.etbLens[0], 2u + 4 + 8);
            EXPECT_EQ(first[0], 0xAA);
            EXPECT_EQ(std::vector<BYTE>(first.begin() + 2, first.begin() + 6), kStart);
            EXPECT_EQ(first[6], 0x77);
            ASSERT_EQ(st.etbLens[1], 4u + 8);
            EXPECT_EQ(std::vector<BYTE>(second.begin(), second.begin() + 4), kStart);
            EXPECT_EQ(second[4], 0x66);
        }
    }
}

// The video decoders' end of stream: the component gets an empty input
// flagged end of stream and gives back the pictures it held; the end of
// stream goes on after the last of them, whichever way the flag returns.
// Runs `body` on a fresh board with a component that holds back
// `holdBack` outputs, once for each way the end-of-stream flag comes back.
template <class F>
void each_way_the_flag_returns(uint32_t holdBack, F body) {
    using Eos = omxtest::Config::Eos;
    for (Eos how : {Eos::OnEmptyBuffer, Eos::OnLastPicture, Eos::EventOnly}) {
        SCOPED_TRACE(int(how));
        Board b;
        omxtest::Config cfg;
        cfg.holdBack = holdBack;
        cfg.eos = how;
        body(b, cfg);
    }
}

// A drain's end: `inputs` inputs, the last empty and flagged end of
// stream, the flag back once, nothing aborted.
void expect_drained(Chain& c, uint32_t inputs) {
    const omxtest::Stats& st = omxtest::stats();
    ASSERT_EQ(st.etb, inputs);
    EXPECT_EQ(st.etbLens.back(), 0u);
    EXPECT_EQ(st.etbFlags.back(), uint32_t(OMX_BUFFERFLAG_EOS));
    EXPECT_EQ(st.eos, 1u);
    EXPECT_EQ(c.g.aborts(), 0);
}

TEST(CodecFilterDrain, EndOfStreamGoesOnAfterTheHeldPicturesHoweverTheFlagComesBack) {
    each_way_the_flag_returns(2, [](Board& b, const omxtest::Config& cfg) {
        Chain c(b, cfg);
        c.connect();
        c.run();
        c.src.m_endOfStream = true;
        c.push_and_wait({frame(0, 10), frame(333333, 10), frame(666666, 10), frame(999999, 10)}, 4);
        EXPECT_EQ(c.sink.m_pin->m_eos, 1);
        EXPECT_EQ(c.sink.m_pin->m_seenAtEos, 4u);
        expect_drained(c, 5);
        EXPECT_EQ(c.stop(), S_OK);
        EXPECT_EQ(prq::live_blocks(b.prq), 0u);
    });
}

// The end of stream comes right behind the input that makes the component
// announce a new picture size: the drain waits for the reconfiguration
// (which needs the streaming lock) and then gets the picture.
TEST(CodecFilterDrain, AnEndOfStreamDuringTheOutputReconfigurationDrainsAfterIt) {
    Board b;
    omxtest::Config cfg;
    cfg.settingsChange = true;
    Chain c(b, cfg);
    c.connect();
    c.run();
    c.src.m_endOfStream = true;
    c.push_and_wait({frame(0, 10)}, 1);
    EXPECT_EQ(omxtest::stats().enables, 1u);
    EXPECT_EQ(omxtest::stats().eos, 1u);
    EXPECT_EQ(c.sink.m_pin->m_eos, 1);
    EXPECT_EQ(c.sink.m_pin->m_seenAtEos, 1u);
    ASSERT_EQ(c.sink.m_seen.size(), 1u);
    EXPECT_EQ(c.sink.m_seen[0].length, 96 * 48 * 3 / 2);
    EXPECT_EQ(c.g.aborts(), 0);
    EXPECT_EQ(c.stop(), S_OK);
    EXPECT_EQ(prq::live_blocks(b.prq), 0u);
}

// An encoder's end of stream: the component gets one of the camera's
// buffers back, empty and flagged end of stream, and the frame it still
// holds comes out before the end of stream goes on. Every encoded frame
// keeps the start and stop it was fed with (the component sees only
// milliseconds).
TEST(CodecFilterDrain, AnEncodersEndOfStreamBringsTheHeldFrameWithTheFedTimes) {
    each_way_the_flag_returns(1, [](Board& b, const omxtest::Config& cfg) {
        Chain c(b, cfg, OmxFamily::VideoEncoder, nv12_type());
        c.connect();
        c.run();
        c.give_camera_buffers();
        c.src.m_endOfStream = true;
        const REFERENCE_TIME kFrame = 666667;   // 15 frames a second, not whole milliseconds
        std::vector<SourceSample> v;
        for (uint32_t i = 0; i < 8; ++i) {
            SourceSample s;
            s.camera = true;
            s.start = REFERENCE_TIME(i) * kFrame;
            s.stop = s.start + kFrame;
            s.words[2] = i;
            v.push_back(s);
        }
        c.push_and_wait(v, 8);
        // Every frame, those that registered the camera's buffers among them.
        ASSERT_EQ(c.sink.m_seen.size(), 8u);
        EXPECT_EQ(c.sink.m_pin->m_eos, 1);
        EXPECT_EQ(c.sink.m_pin->m_seenAtEos, 8u);
        for (size_t k = 0; k < 8; ++k) {
            EXPECT_EQ(c.sink.m_seen[k].start, REFERENCE_TIME(k) * kFrame) << k;
            EXPECT_EQ(c.sink.m_seen[k].stop, REFERENCE_TIME(k + 1) * kFrame) << k;
        }
        expect_drained(c, 9);
        EXPECT_EQ(c.stop(), S_OK);
        EXPECT_EQ(omxtest::stats().live, 0u);
        c.return_camera_buffers();
        EXPECT_EQ(prq::live_blocks(b.prq), 0u);
    });
}

// Hands two frames and the end of stream to a component that never
// answers the flag (it keeps the second picture).
struct StuckDrain : Chain {
    static omxtest::Config config() {
        omxtest::Config cfg;
        cfg.holdBack = 1;
        cfg.eos = omxtest::Config::Eos::Never;
        return cfg;
    }
    explicit StuckDrain(Board& board) : Chain(board, config()) {
        connect();
        run();
        src.m_endOfStream = true;
        src.push({frame(0, 10), frame(333333, 10)});
        b.until([&] { return omxtest::stats().etb == 3u && omxtest::idle(); });
    }
};

TEST(CodecFilterDrain, AComponentThatNeverDrainsIsGivenUpInBoardTimeAndTheGraphTold) {
    Board b;
    StuckDrain c(b);
    const DWORD t0 = GetTickCount();
    ASSERT_TRUE(b.until([&] { return bool(c.src.m_done); }));
    const DWORD spent = GetTickCount() - t0;
    EXPECT_GE(spent + 2, COMXFilter::kDrainTimeoutMs);
    EXPECT_LE(spent, COMXFilter::kDrainTimeoutMs + 2);
    ASSERT_EQ(c.g.aborts(), 1);
    for (auto& e : c.g.events) {
        if (e.first == EC_ERRORABORT) { EXPECT_EQ(HRESULT(e.second), VFW_E_TIMEOUT); }
    }
    // The stream still ends downstream; the kept picture is lost.
    EXPECT_EQ(c.sink.m_pin->m_eos, 1);
    EXPECT_EQ(c.sink.m_seen.size(), 1u);
    EXPECT_EQ(c.stop(), S_OK);
    EXPECT_EQ(prq::live_blocks(b.prq), 0u);
}

// A flush or a stop ends the wait at once, and no end of stream goes on.
// After the flush the stream plays on: the input buffer that carried the
// flag is decoded as data.
TEST(CodecFilterDrain, AFlushOrStopEndsADrainAtOnceWithoutEndOfStream) {
    for (bool flush : {true, false}) {
        SCOPED_TRACE(flush ? "flush" : "stop");
        Board b;
        StuckDrain c(b);
        const DWORD t0 = GetTickCount();
        if (flush) {
            ASSERT_EQ(c.src.m_pin->DeliverBeginFlush(), S_OK);
            ASSERT_TRUE(b.until([&] { return bool(c.src.m_done); }));
            ASSERT_EQ(c.src.m_pin->DeliverEndFlush(), S_OK);
        } else {
            c.src.Stop();
            EXPECT_EQ(c.f->Stop(), S_OK);
            ASSERT_TRUE(b.until([&] { return bool(c.src.m_done); }));
        }
        EXPECT_LT(GetTickCount() - t0, 50u);
        EXPECT_EQ(c.sink.m_pin->m_eos, 0);
        EXPECT_EQ(c.g.aborts(), 0);
        c.src.join();
        if (!flush) continue;
        c.src.m_endOfStream = false;
        c.push_and_wait({frame(0, 10), frame(333333, 10), frame(666666, 10), frame(999999, 10), frame(1333332, 10)},
                        1 + 4);
        const omxtest::Stats& st = omxtest::stats();
        ASSERT_EQ(st.etbFlags.size(), 3u + 5u);
        for (size_t i = 3; i < st.etbFlags.size(); ++i) EXPECT_EQ(st.etbFlags[i] & OMX_BUFFERFLAG_EOS, 0u) << i;
        EXPECT_EQ(c.sink.m_seen.size(), 5u);
        EXPECT_EQ(c.stop(), S_OK);
        EXPECT_EQ(prq::live_blocks(b.prq), 0u);
    }
}

TEST(CodecFilterState, WithoutAComponentPauseFailsAndStopSucceeds) {
    Board b;
    omxtest::configure({});
    HRESULT hr = S_OK;
    auto* f = new COMXFilter("OMX.NOT.THERE", u"none", nullptr, &hr, CLSID_RigFilter, OmxFamily::VideoDecoder, kPorts, 2);
    f->NonDelegatingAddRef();
    EXPECT_EQ(f->GetPinCount(), 0);
    EXPECT_EQ(f->Pause(), E_FAIL);
    EXPECT_EQ(f->Stop(), S_OK);
    f->NonDelegatingRelease();
}

TEST(CodecFilterState, WaitForStateLooksAtTheStateNotAStaleEvent) {
    Board b;
    COMXFilter* f = make_filter({});
    // A completion left over from earlier does not satisfy the wait.
    SetEvent(f->m_hStateEvent);
    const DWORD t0 = GetTickCount();
    EXPECT_EQ(f->WaitForState(OMX_StateIdle, 100), VFW_E_TIMEOUT);
    EXPECT_GE(GetTickCount() - t0, 100u);
    EXPECT_EQ(f->WaitForState(OMX_StateLoaded, 100), S_OK);
    // A state command the component refuses (Loaded to Executing) is a
    // wrong state once the time is up.
    EXPECT_EQ(f->ChangeComponentState(OMX_StateExecuting, 50), VFW_E_TIMEOUT);
    EXPECT_EQ(f->GetPin(2), nullptr);
    EXPECT_EQ(f->GetPin(0), f->GetPin(0));
    f->NonDelegatingRelease();
}

}  // namespace
