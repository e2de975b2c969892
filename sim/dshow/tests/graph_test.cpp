// Graphs of the run time's module and the test filters: registration,
// intelligent connection by merit, running, seeking, completion.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dshow/baseclasses.h"
#include "dshow/graph_tools.h"
#include "dshow/platform_filters.h"
#include "test_filters.h"
#include "wince/kernel.h"

namespace {

// Hands back an interface that carries one reference, which the caller releases. A failed creation
// is recorded without ending the test, and the pointer stays null unless the call wrote to it.
template <typename T>
T* Make(REFCLSID clsid, REFIID iid) {
    T* p = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&p)), S_OK);
    return p;
}

// The result is taken before FreeLibrary, because the exported function lives in the module's own
// code. A module that does not load and an export that is not found both give E_FAIL, so callers
// compare with S_OK alone.
HRESULT CallExport(LPCWSTR module, LPCWSTR name) {
    HMODULE m = LoadLibrary(module);
    if (!m) return E_FAIL;
    auto f = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, name));
    HRESULT hr = f ? f() : E_FAIL;
    FreeLibrary(m);
    return hr;
}

// The path is relative to HKEY_CLASSES_ROOT. Any failure to open counts as "not there", and a key
// that did open is closed again at once.
bool KeyExists(LPCWSTR path) {
    HKEY k;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// The machine a test runs on. The scheduler is built first because the kernel and the scope refer
// to it, and it is destroyed last. Tests declare their Host before their Graph: C++ destroys
// locals in reverse, so the graph's interfaces are released before CoUninitialize runs here.
struct Host {
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
    Host() {
        // The calls below load the modules by bare name, so the folder has to be set first.
        EXPECT_TRUE(k.set_module_folder(DSHOW_TEST_MODULES));
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // Make finds classes through their registration, so both modules register before a test
        // creates anything.
        EXPECT_EQ(CallExport(u"quartz.dll", u"DllRegisterServer"), S_OK);
        EXPECT_EQ(CallExport(u"dshow_test_filters.dll", u"DllRegisterServer"), S_OK);
    }
    ~Host() { CoUninitialize(); }
};

// Returns the pin at position n in enumeration order, counted from 0, with a reference the caller
// releases. Callers use 0 for a filter's first pin and 1 for the second, which is the output on
// the decoders and wrappers. With too few pins, Next hands nothing out and the result is null.
IPin* PinOf(IBaseFilter* f, int n) {
    IEnumPins* e = nullptr;
    f->EnumPins(&e);
    IPin* p = nullptr;
    e->Skip(ULONG(n));
    e->Next(1, &p, nullptr);
    e->Release();
    return p;
}

// A complete 176 by 144 type at 16 bits per pixel. The subtype decides how a Graph connects: with
// the default RGB565 the source joins the capture directly, with MEDIASUBTYPE_TestOnly it takes
// the pass-through between them.
CMediaType VideoType(const GUID& sub = MEDIASUBTYPE_RGB565) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&sub);
    mt.SetFormatType(&FORMAT_VideoInfo);
    // The block belongs to mt and is freed with it. It is cleared before the fields are set, so
    // that whatever is not named below is zero rather than leftover memory.
    VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    *vih = VIDEOINFOHEADER{};
    // 40 is the size in bytes of a BITMAPINFOHEADER, which readers of the format use to recognise
    // the header.
    vih->bmiHeader.biSize = 40;
    vih->bmiHeader.biWidth = 176;
    vih->bmiHeader.biHeight = 144;
    vih->bmiHeader.biBitCount = 16;
    return mt;
}

// Asks for the log twice: the first call, with no buffer, gives the length, and the second fills a
// buffer one byte longer for the terminator. The text is then cut at line ends, so an empty log
// gives an empty vector and the last line needs no newline.
std::vector<std::string> Lines(ITestCapture* c) {
    std::vector<char> buf(size_t(c->GetLog(nullptr, 0)) + 1);
    c->GetLog(buf.data(), LONG(buf.size()));
    std::vector<std::string> out;
    std::stringstream ss(buf.data());
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
}

// Source, capture and graph; the source has `n` samples of 40 ms from 0.
struct Graph {
    // These initialisers create COM objects before the constructor body starts, so a Host must
    // already be alive when a Graph is declared.
    IGraphBuilder* g = Make<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
    IMediaControl* mc = nullptr;
    IMediaEventEx* me = nullptr;
    IMediaSeeking* ms = nullptr;
    IBaseFilter* src = Make<IBaseFilter>(CLSID_TestPushSource, IID_IBaseFilter);
    IBaseFilter* cap = Make<IBaseFilter>(CLSID_TestCapture, IID_IBaseFilter);
    ITestSource* ts = nullptr;
    ITestCapture* tc = nullptr;
    // Builds the graph but connects nothing; a test calls Connect, Render or ConnectDirect itself.
    // The type is set on the source up front, since connecting negotiates from it. Tests that want
    // their own samples pass n = 0 and add them afterwards.
    explicit Graph(int n, const CMediaType& mt = VideoType(MEDIASUBTYPE_TestOnly)) {
        g->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&mc));
        g->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&me));
        g->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&ms));
        src->QueryInterface(IID_ITestSource, reinterpret_cast<void**>(&ts));
        cap->QueryInterface(IID_ITestCapture, reinterpret_cast<void**>(&tc));
        ts->SetMediaType(0, &mt);
        // Times are in units of 100 ns, so 400000 is 40 ms. Sample 2 is 52 bytes of value 2,
        // running from 800000 to 1200000. Samples 0, 3, 6 and so on are marked as splice points.
        // SampleLine repeats this arithmetic, so the two must change together.
        for (int i = 0; i < n; i++) {
            // The buffer limits n: sample i takes 50 + i bytes, so i may reach 50 and n may reach
            // 51. The longest graph here has 50 samples, the last of them 99 bytes long.
            BYTE b[100];
            std::memset(b, i, sizeof b);
            DWORD flags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | (i % 3 == 0 ? AM_SAMPLE_SPLICEPOINT : 0);
            ts->AddSample(0, b, 50 + i, i * 400000LL, (i + 1) * 400000LL, flags, nullptr);
        }
        // The duration becomes the stop time of the segment the capture logs: six samples give "NS
        // 0 2400000", and n = 0 gives "NS 0 0" even if samples are added later.
        ts->SetDuration(n * 400000LL);
        EXPECT_EQ(g->AddFilter(src, u"source"), S_OK);
        EXPECT_EQ(g->AddFilter(cap, u"capture"), S_OK);
    }
    // Stops the graph before any reference goes, so that no streaming is under way while the
    // interfaces are released. This also covers a test that ended early on a failed ASSERT while
    // the graph was running.
    ~Graph() {
        mc->Stop();
        ts->Release();
        tc->Release();
        src->Release();
        cap->Release();
        ms->Release();
        me->Release();
        mc->Release();
        g->Release();
    }
    // Uses the graph's intelligent Connect, which may put further filters between the two pins;
    // FilterCount tells afterwards whether it did. Tests that must not get a filter in between use
    // ConnectDirect instead.
    HRESULT Connect() {
        IPin* out = PinOf(src, 0);
        IPin* in = PinOf(cap, 0);
        HRESULT hr = g->Connect(out, in);
        out->Release();
        in->Release();
        return hr;
    }
    // The count includes the source and the capture, so 2 means a direct connection and 3 means
    // one more filter is in the graph. Next adds a reference to the filter it hands out, which is
    // released inside the loop.
    int FilterCount() {
        IEnumFilters* e = nullptr;
        g->EnumFilters(&e);
        int n = 0;
        IBaseFilter* f = nullptr;
        while (e->Next(1, &f, nullptr) == S_OK) {
            n++;
            f->Release();
        }
        e->Release();
        return n;
    }
};

// The line the capture logs for sample i of a Graph: length, start, stop, flags in hex, first byte
// in hex. Sample 2 gives "S 52 800000 1200000 110 02", and sample 3, a splice point, gives "S 53
// 1200000 1600000 111 03".
std::string SampleLine(int i) {
    char b[96];
    snprintf(b, sizeof b, "S %d %lld %lld %x %02x", 50 + i, i * 400000LL, (i + 1) * 400000LL,
             unsigned(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | (i % 3 == 0 ? AM_SAMPLE_SPLICEPOINT : 0)), i);
    return b;
}

TEST(DShowRegistration, RoundTripThroughTheMapper) {
    Host h;
    // Host has registered this module already, so the call also shows that registering twice
    // succeeds.
    ASSERT_EQ(CallExport(u"dshow_test_filters.dll", u"DllRegisterServer"), S_OK);
    WCHAR clsid[40];
    // A GUID in braces is 38 characters, 39 with the terminator, so 40 is enough.
    StringFromGUID2(CLSID_TestPassThrough, clsid, 40);
    std::u16string server = std::u16string(u"CLSID\\") + clsid + u"\\InprocServer32";
    std::u16string entry = std::u16string(u"Filter\\") + clsid;
    EXPECT_TRUE(KeyExists(server.c_str()));
    // A key this deep can exist only if the pin and type levels above it were written as well.
    EXPECT_TRUE(KeyExists((entry + u"\\Pins\\001\\Types\\000").c_str()));

    IFilterMapper2* m = Make<IFilterMapper2>(CLSID_FilterMapper2, IID_IFilterMapper2);
    // Asks the mapper for filters that take the given major type with RGB565 and have at least the
    // given merit, then looks for the pass-through among them. Other filters may match too, so it
    // searches the whole enumeration instead of expecting a single entry.
    auto find = [&](const GUID& major, DWORD merit) {
        // One media type is a pair of GUIDs, major type then subtype, so the count passed below is
        // 1 although the array holds two.
        GUID pairs[2] = {major, MEDIASUBTYPE_RGB565};
        IEnumMoniker* e = nullptr;
        EXPECT_EQ(m->EnumMatchingFilters(&e, 0, FALSE, merit, TRUE, 1, pairs, nullptr, nullptr, FALSE, FALSE, 0,
                                         nullptr, nullptr, nullptr),
                  S_OK);
        bool found = false;
        IMoniker* mk = nullptr;
        while (e->Next(1, &mk, nullptr) == S_OK) {
            IPropertyBag* bag = nullptr;
            mk->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
            // The variant has to be initialised before Read fills it, and VariantClear below frees
            // the string it then holds.
            VARIANT v;
            VariantInit(&v);
            bag->Read(u"CLSID", &v, nullptr);
            GUID g;
            // The bag holds the class id as text, so it is parsed back to a GUID before the
            // comparison; text that does not parse is simply no match.
            if (SUCCEEDED(CLSIDFromString(v.bstrVal, &g)) && IsEqualGUID(g, CLSID_TestPassThrough)) found = true;
            VariantClear(&v);
            bag->Release();
            mk->Release();
        }
        e->Release();
        return found;
    };
    // With the third check this brackets the filter's merit: at least MERIT_DO_NOT_USE + 1, yet
    // below MERIT_PREFERRED. The audio check between them asks for merit 0, so that only the major
    // type can rule the filter out.
    EXPECT_TRUE(find(MEDIATYPE_Video, MERIT_DO_NOT_USE + 1));
    EXPECT_FALSE(find(MEDIATYPE_Audio, 0));               // another major type
    EXPECT_FALSE(find(MEDIATYPE_Video, MERIT_PREFERRED));  // merit too low
    m->Release();

    // Both halves of the registration have to go: the COM server key and the filter's own entry
    // with its pins and types.
    ASSERT_EQ(CallExport(u"dshow_test_filters.dll", u"DllUnregisterServer"), S_OK);
    EXPECT_FALSE(KeyExists(server.c_str()));
    EXPECT_FALSE(KeyExists(entry.c_str()));
}

TEST(DShowGraph, ConnectsThroughTheMapperRunsPausesAndStops) {
    Host h;
    // The default type is MEDIASUBTYPE_TestOnly, which makes the graph bring in the pass-through.
    Graph gr(6);
    ASSERT_EQ(gr.Connect(), S_OK);
    EXPECT_EQ(gr.FilterCount(), 3);   // the pass-through came in by merit
    IBaseFilter* pass = nullptr;
    // The graph added this filter itself, and it is found here under its registered name.
    ASSERT_EQ(gr.g->FindFilterByName(u"Test Pass-Through", &pass), S_OK);
    CLSID c;
    pass->GetClassID(&c);
    EXPECT_TRUE(IsEqualCLSID(c, CLSID_TestPassThrough));
    IPin* xin = nullptr;
    EXPECT_EQ(pass->FindPin(u"XForm In", &xin), S_OK);   // run-time names, not the registered ones
    if (xin) xin->Release();
    pass->Release();

    // Three full cycles show that a stopped graph starts again from the first sample, with the
    // same log and the same timing. The log is cleared at the start of a round so that the
    // comparison sees that round alone.
    for (int round = 0; round < 3; round++) {
        gr.tc->ClearLog();
        ASSERT_EQ(gr.mc->Pause(), S_OK);
        OAFilterState st;
        // Pausing may finish later than the call itself, so GetState waits up to a second for it.
        // The clock reading is taken after that, which keeps the time spent on pausing out of the
        // measured play time.
        EXPECT_EQ(gr.mc->GetState(1000, &st), S_OK);
        EXPECT_EQ(st, State_Paused);
        DWORD t0 = GetTickCount();
        ASSERT_EQ(gr.mc->Run(), S_OK);
        LONG code = 0;
        ASSERT_EQ(gr.me->WaitForCompletion(5000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        DWORD played = GetTickCount() - t0;
        // The last sample starts at 200 ms and ends at 240 ms, so the lower bound shows that
        // completion waits for its end and not just for its start.
        EXPECT_GE(played, 240u);   // six samples of 40 ms, in board time
        EXPECT_LT(played, 400u);
        std::vector<std::string> want = {"NS 0 2400000"};
        for (int i = 0; i < 6; i++) want.push_back(SampleLine(i));
        want.push_back("EOS");
        EXPECT_EQ(Lines(gr.tc), want);
        LONG ev;
        LONG_PTR p1, p2;
        // The completion can still be read from the queue after WaitForCompletion. Draining with a
        // timeout of 0 counts this round's completions and leaves an empty queue for the next
        // round.
        int completes = 0;
        while (gr.me->GetEvent(&ev, &p1, &p2, 0) == S_OK) completes += ev == EC_COMPLETE;
        EXPECT_EQ(completes, 1);
        ASSERT_EQ(gr.mc->Stop(), S_OK);
    }
}

// A renderer left unconnected in the graph (a video renderer beside an
// audio-only file) completes as it runs: the graph's completion waits for
// the connected renderer only, once per run.
TEST(DShowGraph, AnUnconnectedRendererDoesNotHoldTheCompletion) {
    Host h;
    Graph gr(6);
    ASSERT_EQ(gr.Connect(), S_OK);
    // Added after the source and the capture were connected, and its pin is left alone, so it
    // takes part in the run without receiving data.
    IBaseFilter* vmr = Make<IBaseFilter>(CLSID_VideoMixingRenderer, IID_IBaseFilter);
    ASSERT_TRUE(vmr);
    ASSERT_EQ(gr.g->AddFilter(vmr, u"VMR"), S_OK);
    for (int round = 0; round < 2; round++) {
        DWORD t0 = GetTickCount();
        ASSERT_EQ(gr.mc->Run(), S_OK);
        LONG code = 0;
        ASSERT_EQ(gr.me->WaitForCompletion(5000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        EXPECT_GE(GetTickCount() - t0, 240u);   // the connected renderer's six samples of 40 ms
        LONG ev;
        LONG_PTR p1, p2;
        // Counts what this run queued: a second completion, from the unconnected renderer, would
        // make it 2. Emptying the queue also keeps the next round's count separate.
        int completes = 0;
        while (gr.me->GetEvent(&ev, &p1, &p2, 0) == S_OK) completes += ev == EC_COMPLETE;
        EXPECT_EQ(completes, 1);
        ASSERT_EQ(gr.mc->Stop(), S_OK);
    }
    vmr->Release();
}

// The graph's seeking interface is used, with the pass-through between source and capture, so the
// duration and the new position both have to cross the transform. 50 samples of 40 ms make
// 20000000 units, or two seconds.
TEST(DShowGraph, SeekReachesTheSourceThroughTheTransform) {
    Host h;
    Graph gr(50);
    ASSERT_EQ(gr.Connect(), S_OK);
    LONGLONG d = 0;
    EXPECT_EQ(gr.ms->GetDuration(&d), S_OK);
    EXPECT_EQ(d, 50 * 400000LL);
    ASSERT_EQ(gr.mc->Run(), S_OK);
    // Lets the first few samples play, so that the seek interrupts a stream already flowing.
    Sleep(100);
    gr.tc->ClearLog();
    LONGLONG pos = 40 * 400000LL;
    ASSERT_EQ(gr.ms->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    LONG code = 0;
    ASSERT_EQ(gr.me->WaitForCompletion(5000, &code), S_OK);
    auto lines = Lines(gr.tc);
    // Samples still on their way may land before the flush; from the flush on:
    size_t bf = 0;
    while (bf < lines.size() && lines[bf] != "BF") bf++;
    // Makes sure the flush was found and that the three entries after it exist before they are
    // indexed.
    ASSERT_LT(bf + 3, lines.size());
    EXPECT_EQ(lines[bf + 1], "EF");
    // The new segment runs from the position asked for, 40 * 400000, to the full duration, 50 *
    // 400000.
    EXPECT_EQ(lines[bf + 2], "NS 16000000 20000000");
    char want[96];
    // This is sample 40: 50 + 40 = 90 bytes of value 40, hex 28. Its times start again at 0
    // because they count from the new segment. It carries the discontinuity flag, and no splice
    // point since 40 is not a multiple of 3.
    snprintf(want, sizeof want, "S 90 0 400000 %x 28",
             unsigned(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_DATADISCONTINUITY));
    EXPECT_EQ(lines[bf + 3], want);
    EXPECT_EQ(lines.back(), "EOS");
    // The lines before the flush, then the two flush marks and the segment, samples 40 to 49, and
    // the end of stream.
    EXPECT_EQ(lines.size(), bf + 3 + 10 + 1);
    LONGLONG cur = 0;
    EXPECT_EQ(gr.ms->GetCurrentPosition(&cur), S_OK);
    // The position after completion is the start of the last sample, 19600000, not the duration.
    EXPECT_EQ(cur, 49 * 400000LL);
}

// The attempt goes as far as trying the pass-through before it fails, so the graph has to undo its
// work: both pins are left unconnected and the filter it added is taken out. The three filters
// that remain are the source, the capture and the refuser.
TEST(DShowGraph, RefusedConnectionLeavesNoHalfConnectedPins) {
    Host h;
    Graph gr(1);
    IBaseFilter* ref = Make<IBaseFilter>(CLSID_TestRefuser, IID_IBaseFilter);
    ASSERT_EQ(gr.g->AddFilter(ref, u"refuser"), S_OK);
    IPin* out = PinOf(gr.src, 0);
    IPin* in = PinOf(ref, 0);
    EXPECT_EQ(gr.g->Connect(out, in), VFW_E_CANNOT_CONNECT);
    IPin* peer = nullptr;
    EXPECT_EQ(out->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(in->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(gr.FilterCount(), 3);   // the pass-through that was tried is gone again
    out->Release();
    in->Release();
    ref->Release();
}

TEST(DShowGraph, StopReturnsWhileARendererWaitsForAFarSample) {
    Host h;
    Graph gr(0, VideoType());
    BYTE b[10] = {};
    // UNITS is one second, so the sample is due 1000 seconds into the run and the capture has to
    // wait for it.
    gr.ts->AddSample(0, b, 10, 1000 * UNITS, 1001 * UNITS, AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID, nullptr);
    ASSERT_EQ(gr.Connect(), S_OK);   // directly: same type on both sides
    EXPECT_EQ(gr.FilterCount(), 2);
    ASSERT_EQ(gr.mc->Run(), S_OK);
    Sleep(50);
    LONG code = 0;
    // The wait gives up after 100 ms with E_ABORT, as the stream is still waiting on its sample.
    EXPECT_EQ(gr.me->WaitForCompletion(100, &code), E_ABORT);
    DWORD t0 = GetTickCount();
    EXPECT_EQ(gr.mc->Stop(), S_OK);
    // Stop has to wake the waiting renderer. If it waited for the sample's time instead, it would
    // take most of 1000 seconds.
    EXPECT_LT(GetTickCount() - t0, 10u);
    EXPECT_EQ(Lines(gr.tc), std::vector<std::string>{"NS 0 0"});   // the sample never played
}

TEST(DShowGraph, HeldSamplesKeepTheSourceWaitingUntilReleased) {
    Host h;
    Graph gr(8, VideoType());
    ASSERT_EQ(gr.Connect(), S_OK);
    gr.tc->SetHold(TRUE);
    ASSERT_EQ(gr.mc->Run(), S_OK);
    // Eight samples last 320 ms, so after a second the clock no longer holds anything back, and a
    // short log can only come from the held buffers.
    Sleep(1000);
    // The source has four buffers: four samples rendered, then it waits.
    auto lines = Lines(gr.tc);
    EXPECT_EQ(lines.size(), 5u);   // the segment and four samples
    // Holding is switched off before the held samples are let go; in the other order, samples
    // arriving in between would be held again.
    gr.tc->SetHold(FALSE);
    gr.tc->ReleaseHeld();
    LONG code = 0;
    EXPECT_EQ(gr.me->WaitForCompletion(5000, &code), S_OK);
    // The segment, eight samples and the end of stream.
    EXPECT_EQ(Lines(gr.tc).size(), 10u);
}

TEST(DShowGraph, VideoRendererDescribesItsSurface) {
    Host h;
    // Dword values in registry text are hexadecimal, so this pitch is 4096 bytes. A row of 176
    // pixels at two bytes each needs just 352, so the value read back below must come from this
    // setting. It is loaded before the renderer is created.
    const char reg[] = "[HKEY_LOCAL_MACHINE\\Software\\Corvan\\DirectShow\\Video Renderer]\n\"Pitch\"=dword:00001000\n";
    ASSERT_TRUE(h.k.load_registry_text(reg));
    Graph gr(1, VideoType());
    IPin* out = PinOf(gr.src, 0);
    ASSERT_EQ(gr.g->Render(out), S_OK);   // the video renderer, by merit
    out->Release();
    IBaseFilter* vr = nullptr;
    ASSERT_EQ(gr.g->FindFilterByName(u"Video Renderer", &vr), S_OK);
    IDirectDrawVideo* ddv = nullptr;
    ASSERT_EQ(vr->QueryInterface(IID_IDirectDrawVideo, reinterpret_cast<void**>(&ddv)), S_OK);
    DDSURFACEDESC d{};
    ASSERT_EQ(ddv->GetSurfaceDesc(&d), S_OK);
    EXPECT_EQ(d.dwWidth, 176u);
    EXPECT_EQ(d.dwHeight, 144u);
    EXPECT_EQ(d.lPitch, 4096);
    ddv->Release();
    vr->Release();
    ASSERT_EQ(gr.mc->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(gr.me->WaitForCompletion(5000, &code), S_OK);
}

} // namespace

namespace {

TEST(DShowAsyncReader, ReadsAFileOfTheBoardRoot) {
    Host h;
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char dir[] = "/tmp/dshow_root_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string path = std::string(dir) + "/clip.bin";
    FILE* f = fopen(path.c_str(), "wb");
    // The byte at offset k is k modulo 256, so the data read shows which offset it came from;
    // offset 260 holds 4.
    for (int i = 0; i < 300; i++) fputc(i & 0xFF, f);
    fclose(f);
    // Makes this directory the root of the board's file system, so "\clip.bin" below opens the
    // file just written.
    ASSERT_TRUE(h.k.set_root(dir));
    {
        IGraphBuilder* g = Make<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
        IBaseFilter* src = nullptr;
        EXPECT_EQ(g->AddSourceFilter(u"\\missing.bin", nullptr, &src), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        ASSERT_EQ(g->AddSourceFilter(u"\\clip.bin", u"reader", &src), S_OK);
        IPin* out = nullptr;
        ASSERT_EQ(src->FindPin(u"Output", &out), S_OK);
        IAsyncReader* r = nullptr;
        ASSERT_EQ(out->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&r)), S_OK);
        LONGLONG total = 0, avail = 0;
        EXPECT_EQ(r->Length(&total, &avail), S_OK);
        EXPECT_EQ(total, 300);
        BYTE b[64];
        // 260 + 40 is exactly the file's length of 300, so the read is still complete.
        EXPECT_EQ(r->SyncRead(260, 40, b), S_OK);
        EXPECT_EQ(b[0], 260 & 0xFF);
        EXPECT_EQ(r->SyncRead(280, 40, b), S_FALSE);   // past the end: short
        // A queued request: times carry the byte range.
        IMemAllocator* a = nullptr;
        // Two buffers of 64 bytes, alignment 1, no prefix. The allocator has to be committed
        // before it gives out a buffer.
        ALLOCATOR_PROPERTIES p{2, 64, 1, 0};
        ASSERT_EQ(r->RequestAllocator(nullptr, &p, &a), S_OK);
        ASSERT_EQ(a->Commit(), S_OK);
        IMediaSample* s = nullptr;
        ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        // One byte of the file counts as one second of sample time: 10 to 42 asks for 32 bytes
        // from offset 10, so the first byte read back is 10.
        REFERENCE_TIME t0 = 10 * UNITS, t1 = 42 * UNITS;
        s->SetTime(&t0, &t1);
        ASSERT_EQ(r->Request(s, 7), S_OK);
        // The test drops its own reference once the request is queued, and later releases the one
        // WaitForNext hands out.
        s->Release();
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        ASSERT_EQ(r->WaitForNext(1000, &done, &user), S_OK);
        EXPECT_EQ(user, 7u);
        EXPECT_EQ(done->GetActualDataLength(), 32);
        BYTE* d = nullptr;
        done->GetPointer(&d);
        EXPECT_EQ(d[0], 10);
        done->Release();
        // Nothing is queued now. Between BeginFlush and EndFlush, WaitForNext reports
        // VFW_E_WRONG_STATE.
        r->BeginFlush();
        EXPECT_EQ(r->WaitForNext(1000, &done, &user), VFW_E_WRONG_STATE);
        r->EndFlush();
        a->Decommit();
        a->Release();
        r->Release();
        out->Release();
        src->Release();
        g->Release();
    }
    // The file goes first, because rmdir removes an empty directory only.
    std::remove(path.c_str());
    rmdir(dir);
}

} // namespace

namespace {

TEST(DShowPlatformRenderers, MixingRendererRecordsPicturesOnSurfaces) {
    Host h;
    Graph gr(3, VideoType());
    IBaseFilter* vmr = Make<IBaseFilter>(CLSID_VideoMixingRenderer, IID_IBaseFilter);
    ASSERT_EQ(gr.g->AddFilter(vmr, u"VMR"), S_OK);
    IPin* out = PinOf(gr.src, 0);
    IPin* in = PinOf(vmr, 0);
    // Joins the two pins with nothing in between, so the samples logged at the end come straight
    // from the source.
    ASSERT_EQ(gr.g->ConnectDirect(out, in, nullptr), S_OK);
    // The renderer's own buffers are surfaces.
    IMemInputPin* mi = nullptr;
    ASSERT_EQ(in->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&mi)), S_OK);
    IMemAllocator* a = nullptr;
    ASSERT_EQ(mi->GetAllocator(&a), S_OK);
    mi->Release();
    // Commits the allocator before the graph runs, to take one buffer out and examine it. The
    // sample is released again before Run, so the buffer is back for streaming.
    ASSERT_EQ(a->Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    IVMRSurface* surf = nullptr;
    ASSERT_EQ(s->QueryInterface(IID_IVMRSurface, reinterpret_cast<void**>(&surf)), S_OK);
    BYTE *p1 = nullptr, *p2 = nullptr;
    s->GetPointer(&p1);
    // The surface is locked while the sample's data pointer is in use. IsSurfaceLocked answers
    // S_OK for locked and S_FALSE for unlocked, so a test with SUCCEEDED would not tell them
    // apart. Locking again gives the same address.
    EXPECT_EQ(surf->IsSurfaceLocked(), S_OK);
    EXPECT_EQ(surf->UnlockSurface(), S_OK);
    EXPECT_EQ(surf->IsSurfaceLocked(), S_FALSE);
    EXPECT_EQ(surf->LockSurface(&p2), S_OK);
    EXPECT_EQ(p1, p2);
    LPDIRECTDRAWSURFACE7 dd = nullptr;
    ASSERT_EQ(surf->GetSurface(&dd), S_OK);
    HDC dc = nullptr;
    EXPECT_EQ(dd->GetDC(&dc), S_OK);
    dd->ReleaseDC(dc);
    dd->Release();
    surf->Release();
    s->Release();
    a->Release();

    ASSERT_EQ(gr.mc->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(gr.me->WaitForCompletion(5000, &code), S_OK);
    IRendererLog* log = nullptr;
    ASSERT_EQ(vmr->QueryInterface(IID_IRendererLog, reinterpret_cast<void**>(&log)), S_OK);
    ASSERT_EQ(log->GetCount(), 3);
    BYTE b[4];
    LONG len = 0;
    REFERENCE_TIME t0, t1;
    // Entry 2 is the third sample: 50 + 2 bytes of value 2, starting at 2 * 400000. Four bytes are
    // asked for, while the length reported is that of the whole sample.
    ASSERT_EQ(log->GetEntry(2, &t0, &t1, b, 4, &len), S_OK);
    EXPECT_EQ(len, 52);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(t0, 800000);
    log->Release();
    out->Release();
    in->Release();
    vmr->Release();
}

TEST(DShowPlatformRenderers, AudioRendererPlaysPcmInBoardTime) {
    Host h;
    CMediaType mt(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    // Mono, 8000 samples a second of 16 bits, so 2 bytes a block and 16000 bytes a second. A
    // buffer of 1600 bytes therefore lasts 100 ms.
    WAVEFORMATEX wf{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    mt.SetFormat(reinterpret_cast<BYTE*>(&wf), sizeof wf);
    Graph gr(0, mt);
    std::vector<BYTE> pcm(1600);
    for (int i = 0; i < 4; i++) {
        // The first byte numbers the block, so the renderer's log can show the order in which
        // blocks were played.
        pcm[0] = BYTE(i);
        gr.ts->AddSample(0, pcm.data(), 1600, 0, 0, 0, nullptr);   // no times: 100 ms each
    }
    IPin* out = PinOf(gr.src, 0);
    ASSERT_EQ(gr.g->Render(out), S_OK);   // the audio renderer, by merit
    out->Release();
    IBaseFilter* ar = nullptr;
    ASSERT_EQ(gr.g->FindFilterByName(u"Audio Renderer", &ar), S_OK);
    DWORD t0 = GetTickCount();
    ASSERT_EQ(gr.mc->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(gr.me->WaitForCompletion(5000, &code), S_OK);
    DWORD played = GetTickCount() - t0;
    EXPECT_GE(played, 400u);
    EXPECT_LT(played, 500u);
    IRendererLog* log = nullptr;
    ASSERT_EQ(ar->QueryInterface(IID_IRendererLog, reinterpret_cast<void**>(&log)), S_OK);
    ASSERT_EQ(log->GetCount(), 4);
    for (LONG i = 0; i < 4; i++) {
        REFERENCE_TIME a = 0, b = 0;
        BYTE first = 0;
        LONG len = 0;
        log->GetEntry(i, &a, &b, &first, 1, &len);
        // The samples had no times, so the renderer works them out from the bytes played: 1600 of
        // 16000 bytes a second is 1000000 units, and block 2 runs from 2000000 to 3000000.
        EXPECT_EQ(a, i * 1000000LL);
        EXPECT_EQ(b, (i + 1) * 1000000LL);
        EXPECT_EQ(first, i);
        EXPECT_EQ(len, 1600);
    }
    log->Release();
    ar->Release();
}

// Blocks stamped alike (as a source that stamps every sample 0 to 0xFFFF)
// cannot play faster than the device: each starts when the one ahead of it
// has played.
TEST(DShowPlatformRenderers, AudioRendererPlaysBlocksStampedAlikeOneAfterAnother) {
    Host h;
    CMediaType mt(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX wf{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    mt.SetFormat(reinterpret_cast<BYTE*>(&wf), sizeof wf);
    Graph gr(0, mt);
    std::vector<BYTE> pcm(1600);
    for (int i = 0; i < 4; i++) {
        pcm[0] = BYTE(i);
        // 0xFFFF units is about 6.5 ms, far less than the 100 ms a block takes to play. By their
        // stamps, the four blocks would overlap completely.
        gr.ts->AddSample(0, pcm.data(), 1600, 0, 0xFFFF, AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID, nullptr);
    }
    IPin* out = PinOf(gr.src, 0);
    ASSERT_EQ(gr.g->Render(out), S_OK);
    out->Release();
    DWORD t0 = GetTickCount();
    ASSERT_EQ(gr.mc->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(gr.me->WaitForCompletion(5000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    DWORD played = GetTickCount() - t0;
    EXPECT_GE(played, 400u);   // four blocks of 100 ms
    EXPECT_LT(played, 500u);
}

// The platform's audio decoders: a table of the input types each takes;
// what they receive is recorded, and silence of the input's duration and
// times goes on as 16-bit PCM at the input's rate and channels.
TEST(DShowPlatformStandIns, AudioDecodersTakeTheirTypesAndHandOnTimedSilence) {
    struct Case {
        const CLSID* decoder;
        WORD tag;
        bool taken;
    } cases[] = {
        {&CLSID_WmaDecoder, 0x161, true},        {&CLSID_WmaDecoder, 0x162, true},
        {&CLSID_WmaDecoder, 0x163, true},        {&CLSID_WmaDecoder, 0x55, false},
        {&CLSID_MpegAudioDecoder, 0x50, true},   {&CLSID_MpegAudioDecoder, 0x55, true},
        {&CLSID_MpegAudioDecoder, 0x161, false},
    };
    for (const Case& c : cases) {
        // A fresh machine and graph for each row, so that a refused connection leaves nothing
        // behind for the next.
        Host h;
        CMediaType mt(&MEDIATYPE_Audio);
        // The subtype is made from the same tag that goes into the format block, so the two agree
        // on the encoding.
        GUID sub = FourccGuid(c.tag);
        mt.SetSubtype(&sub);
        mt.SetFormatType(&FORMAT_WaveFormatEx);
        WAVEFORMATEX wf{c.tag, 1, 8000, 2000, 1, 0, 0};
        mt.SetFormat(reinterpret_cast<BYTE*>(&wf), sizeof wf);
        Graph gr(3, mt);
        IBaseFilter* dec = Make<IBaseFilter>(*c.decoder, IID_IBaseFilter);
        ASSERT_EQ(gr.g->AddFilter(dec, u"decoder"), S_OK);
        IPin* out = PinOf(gr.src, 0);
        IPin* in = PinOf(dec, 0);
        HRESULT hr = gr.g->ConnectDirect(out, in, nullptr);
        out->Release();
        in->Release();
        EXPECT_EQ(SUCCEEDED(hr), c.taken) << c.tag;
        if (c.taken) {
            IPin* dout = PinOf(dec, 1);
            IPin* cin = PinOf(gr.cap, 0);
            ASSERT_EQ(gr.g->ConnectDirect(dout, cin, nullptr), S_OK);
            // ConnectionMediaType gives the caller a copy with its own format block, which
            // FreeMediaType releases below.
            AM_MEDIA_TYPE got{};
            dout->ConnectionMediaType(&got);
            EXPECT_TRUE(IsEqualGUID(got.subtype, MEDIASUBTYPE_PCM));
            ASSERT_GE(got.cbFormat, sizeof(WAVEFORMATEX));
            const auto* pcm = reinterpret_cast<const WAVEFORMATEX*>(got.pbFormat);
            EXPECT_EQ(pcm->nSamplesPerSec, 8000u);
            EXPECT_EQ(pcm->nChannels, 1);
            EXPECT_EQ(pcm->wBitsPerSample, 16);
            FreeMediaType(got);
            dout->Release();
            cin->Release();
            ASSERT_EQ(gr.mc->Run(), S_OK);
            LONG code = 0;
            ASSERT_EQ(gr.me->WaitForCompletion(5000, &code), S_OK);
            IRendererLog* log = nullptr;
            ASSERT_EQ(dec->QueryInterface(IID_IRendererLog, reinterpret_cast<void**>(&log)), S_OK);
            EXPECT_EQ(log->GetCount(), 3);
            log->Release();
            // 40 ms of 8 kHz mono 16-bit: 640 bytes of silence, with the input's times.
            auto lines = Lines(gr.tc);
            std::vector<std::string> samples;
            // Keeps the sample lines and cuts off their last field, the first data byte. The
            // comparison below tests for a prefix, so it ignores the flags as well and checks
            // length and times. The 640 bytes come from the duration, 0.04 s * 8000 * 2, not from
            // the 50 to 52 bytes that went in.
            for (auto& l : lines)
                if (l[0] == 'S') samples.push_back(l.substr(0, l.rfind(' ')));
            ASSERT_EQ(samples.size(), 3u);
            for (int i = 0; i < 3; i++) {
                char want[64];
                snprintf(want, sizeof want, "S 640 %lld %lld", i * 400000LL, (i + 1) * 400000LL);
                EXPECT_EQ(samples[size_t(i)].rfind(want, 0), 0u) << samples[size_t(i)];
            }
        }
        dec->Release();
    }
}

// The ICM and ACM wrappers turn the ASF source's stream types into video
// and audio of the same subtype, bytes unchanged.
TEST(DShowPlatformStandIns, StreamWrappersTurnAsfStreamTypesIntoVideoAndAudio) {
    struct Case {
        const CLSID* wrapper;
        const GUID* in_major;
        const GUID* out_major;
    } cases[] = {{&CLSID_IcmWrapper, &MEDIATYPE_AsfVideoStream, &MEDIATYPE_Video},
                 {&CLSID_AcmWrapper, &MEDIATYPE_AsfAudioStream, &MEDIATYPE_Audio}};
    for (const Case& c : cases) {
        Host h;
        CMediaType mt = VideoType(MEDIASUBTYPE_RGB565);
        // Changes the major type alone. The audio row therefore still carries the RGB565 subtype
        // and the video format block, and the subtype is what must come out unchanged.
        mt.SetType(c.in_major);
        Graph gr(2, mt);
        IBaseFilter* w = Make<IBaseFilter>(*c.wrapper, IID_IBaseFilter);
        ASSERT_EQ(gr.g->AddFilter(w, u"wrapper"), S_OK);
        IPin *out = PinOf(gr.src, 0), *in = PinOf(w, 0), *wout = PinOf(w, 1), *cin = PinOf(gr.cap, 0);
        ASSERT_EQ(gr.g->ConnectDirect(out, in, nullptr), S_OK);
        ASSERT_EQ(gr.g->ConnectDirect(wout, cin, nullptr), S_OK);
        AM_MEDIA_TYPE got{};
        wout->ConnectionMediaType(&got);
        EXPECT_TRUE(IsEqualGUID(got.majortype, *c.out_major));
        EXPECT_TRUE(IsEqualGUID(got.subtype, MEDIASUBTYPE_RGB565));
        FreeMediaType(got);
        for (IPin* p : {out, in, wout, cin}) p->Release();
        ASSERT_EQ(gr.mc->Run(), S_OK);
        LONG code = 0;
        ASSERT_EQ(gr.me->WaitForCompletion(5000, &code), S_OK);
        auto lines = Lines(gr.tc);
        // Sample 1 must arrive with its length of 51 bytes, its times, its flags and its first
        // byte as the source sent them.
        EXPECT_NE(std::find(lines.begin(), lines.end(), SampleLine(1)), lines.end());
        w->Release();
    }
}

// ---- stream control on the capture's pin -----------------------------------------------------

// One call on the pin's IAMStreamControl; times relative to the run start
// unless `absolute`, kNow for a null time.
constexpr REFERENCE_TIME kNow = -1;
// A time marked absolute is passed as it is, while others have the run start added. The "never"
// value has to be absolute, since adding to the largest 64-bit number would overflow. extra is
// used for stops alone.
struct ControlCall {
    bool start;
    REFERENCE_TIME at;
    BOOL extra;
    DWORD cookie;
    bool absolute = false;
};

// flowing must be in ascending order, because the test walks through it once beside the sample
// numbers; samples it leaves out are expected as discarded.
struct ControlCase {
    const char* name;
    std::vector<ControlCall> calls;
    std::vector<int> flowing;                        // the samples rendered
    std::vector<std::pair<LONG, DWORD>> events;      // stream-control events with their cookies, in order
};

// The rows fix the rule: a sample passes if its start is at or after the start time and before the
// stop time. A start one unit after sample 3 began therefore drops sample 3, and a stop one unit
// before sample 6 still lets sample 5 through. With the extra flag, one more sample passes after
// the stop. A request whose time is not reached sends no event.
TEST(DShowStreamControl, StartAndStopTimesOnAPushSourceToCaptureGraph) {
    Host h;
    constexpr REFERENCE_TIME kRun = 50000000, kSample = 400000;   // the run start; 40 ms samples
    constexpr REFERENCE_TIME kMax = 0x7FFFFFFFFFFFFFFFLL;
    const LONG S = EC_STREAM_CONTROL_STARTED, P = EC_STREAM_CONTROL_STOPPED;
    const std::vector<ControlCase> cases = {
        {"no call: every sample flows", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
        {"start at sample 4", {{true, 4 * kSample, FALSE, 7}}, {4, 5, 6, 7, 8, 9}, {{S, 7}}},
        {"start just after sample 3 began", {{true, 3 * kSample + 1, FALSE, 7}}, {4, 5, 6, 7, 8, 9}, {{S, 7}}},
        {"stop at sample 6", {{false, 6 * kSample, FALSE, 9}}, {0, 1, 2, 3, 4, 5}, {{P, 9}}},
        {"stop at sample 6 with the extra sample", {{false, 6 * kSample, TRUE, 9}}, {0, 1, 2, 3, 4, 5, 6}, {{P, 9}}},
        {"stop just before sample 6", {{false, 6 * kSample - 1, FALSE, 9}}, {0, 1, 2, 3, 4, 5}, {{P, 9}}},
        {"start then stop", {{true, 2 * kSample, FALSE, 1}, {false, 5 * kSample, FALSE, 2}}, {2, 3, 4}, {{S, 1}, {P, 2}}},
        {"start then stop with the extra sample",
         {{true, 2 * kSample, FALSE, 1}, {false, 5 * kSample, TRUE, 2}},
         {2, 3, 4, 5},
         {{S, 1}, {P, 2}}},
        {"a start clears the stop before it",
         {{false, 2 * kSample, FALSE, 2}, {true, 5 * kSample, FALSE, 3}},
         {5, 6, 7, 8, 9},
         {{S, 3}}},
        {"start never", {{true, kMax, FALSE, 4, true}}, {}, {}},
        {"start never, then now", {{true, kMax, FALSE, 4, true}, {true, kNow, FALSE, 5}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {{S, 5}}},
        {"start now", {{true, kNow, FALSE, 4}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {{S, 4}}},
        {"stop now", {{false, kNow, FALSE, 5}}, {}, {{P, 5}}},
        {"stop never calls off a stop", {{false, 3 * kSample, FALSE, 5}, {false, kMax, FALSE, 6, true}},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
        // Times are clock times: a start that lies before the run start
        // (sample 4's stream time, taken as a clock time) passes them all.
        {"the run start counts", {{true, 4 * kSample, FALSE, 8, true}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {{S, 8}}},
        {"stop before the run start", {{false, 4 * kSample, FALSE, 8, true}}, {}, {{P, 8}}},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        Graph gr(10, VideoType());
        ASSERT_EQ(gr.Connect(), S_OK);
        ASSERT_EQ(gr.FilterCount(), 2);   // straight to the capture
        IPin* in = PinOf(gr.cap, 0);
        IAMStreamControl* sc = nullptr;
        ASSERT_EQ(in->QueryInterface(IID_IAMStreamControl, reinterpret_cast<void**>(&sc)), S_OK);
        for (const ControlCall& call : c.calls) {
            REFERENCE_TIME t = call.absolute ? call.at : kRun + call.at;
            // A null time means "now". These calls come before any data flows, so a start now
            // passes the whole stream and a stop now passes none of it.
            const REFERENCE_TIME* p = call.at == kNow ? nullptr : &t;
            EXPECT_EQ(call.start ? sc->StartAt(p, call.cookie) : sc->StopAt(p, call.extra, call.cookie), S_OK);
        }
        // The filters are run at a known start time, without a clock (each
        // sample is due at once); the capture judges a sample when it is
        // due, so after Run.
        for (IBaseFilter* f : {gr.cap, gr.src}) ASSERT_EQ(f->SetSyncSource(nullptr), S_OK);
        // In each step the capture goes before the source, so that it is ready to receive when the
        // source begins to push.
        for (IBaseFilter* f : {gr.cap, gr.src}) ASSERT_EQ(f->Pause(), S_OK);
        for (IBaseFilter* f : {gr.cap, gr.src}) ASSERT_EQ(f->Run(kRun), S_OK);
        std::vector<std::string> lines;
        // The filters were run directly and not through the graph's control, so the end is found
        // by polling the log, for about five seconds at most.
        for (int spent = 0; spent < 5000; ++spent) {
            lines = Lines(gr.tc);
            if (!lines.empty() && lines.back() == "EOS") break;
            Sleep(1);
        }
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines.back(), "EOS");
        std::vector<std::string> want = {"NS 0 4000000"};
        // Builds the expected log, with f at the next sample that should pass. For a start at
        // sample 4 that is "D 0", "D 400000", "D 800000", "D 1200000", then the lines of samples 4
        // to 9. The discard lines carry stream time, without the run start.
        for (int i = 0, f = 0; i < 10; ++i) {
            if (f < int(c.flowing.size()) && c.flowing[size_t(f)] == i) {
                want.push_back(SampleLine(i));
                ++f;
            } else {
                want.push_back("D " + std::to_string(i * kSample));
            }
        }
        want.push_back("EOS");
        EXPECT_EQ(lines, want);
        std::vector<std::pair<LONG, DWORD>> got;
        LONG ev;
        LONG_PTR p1, p2;
        // Other events, such as the completion, are skipped. For stream-control events the first
        // parameter is the pin and the second is the cookie given with the call.
        while (gr.me->GetEvent(&ev, &p1, &p2, 0) == S_OK) {
            if (ev != EC_STREAM_CONTROL_STARTED && ev != EC_STREAM_CONTROL_STOPPED) continue;
            EXPECT_EQ(reinterpret_cast<IPin*>(p1), in) << "the notification names the pin";
            got.emplace_back(ev, DWORD(p2));
        }
        EXPECT_EQ(got, c.events);
        // What the pin reports once the stream has gone by.
        AM_STREAM_INFO info{};
        ASSERT_EQ(sc->GetInfo(&info), S_OK);
        // The pin's state at the end follows from the last sample: if sample 9 passed, it is not
        // discarding. After "start then stop", where sample 4 was the last to pass, the flag is
        // set.
        EXPECT_EQ(!c.flowing.empty() && c.flowing.back() == 9, !(info.dwFlags & AM_STREAM_INFO_DISCARDING));
        for (IBaseFilter* f : {gr.src, gr.cap}) EXPECT_EQ(f->Stop(), S_OK);
        sc->Release();
        in->Release();
    }
}

// The graph is not run here, so GetInfo reports the requests as they were made, before any of them
// takes effect.
TEST(DShowStreamControl, InfoReportsTheTimesCookiesAndFlags) {
    Host h;
    Graph gr(1, VideoType());
    ASSERT_EQ(gr.Connect(), S_OK);
    IPin* in = PinOf(gr.cap, 0);
    IAMStreamControl* sc = nullptr;
    ASSERT_EQ(in->QueryInterface(IID_IAMStreamControl, reinterpret_cast<void**>(&sc)), S_OK);
    AM_STREAM_INFO info{};
    ASSERT_EQ(sc->GetInfo(&info), S_OK);
    EXPECT_EQ(info.dwFlags, 0u);
    const REFERENCE_TIME a = 1000, b = 5000;
    ASSERT_EQ(sc->StartAt(&a, 11), S_OK);
    ASSERT_EQ(sc->StopAt(&b, TRUE, 12), S_OK);
    ASSERT_EQ(sc->GetInfo(&info), S_OK);
    EXPECT_EQ(info.tStart, a);
    EXPECT_EQ(info.tStop, b);
    EXPECT_EQ(info.dwStartCookie, 11u);
    EXPECT_EQ(info.dwStopCookie, 12u);
    EXPECT_EQ(info.dwFlags, DWORD(AM_STREAM_INFO_START_DEFINED | AM_STREAM_INFO_STOP_DEFINED |
                                  AM_STREAM_INFO_STOP_SEND_EXTRA));
    // The largest time stands for "no stop": it clears the extra-sample flag together with the
    // stop, and leaves the start request as it was.
    const REFERENCE_TIME never = 0x7FFFFFFFFFFFFFFFLL;
    ASSERT_EQ(sc->StopAt(&never, FALSE, 0), S_OK);
    ASSERT_EQ(sc->GetInfo(&info), S_OK);
    EXPECT_EQ(info.dwFlags, DWORD(AM_STREAM_INFO_START_DEFINED));
    EXPECT_EQ(sc->GetInfo(nullptr), E_POINTER);
    sc->Release();
    in->Release();
}

}  // namespace
