// The colour converter and the display's tiled-picture escapes: types and
// sizes, the escape record, conversions into a renderer surface and into a
// plain buffer, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "codec_filters/omx_filter.h"
#include "filters/nv12.h"
#include "gwes/parqet_escapes.h"
#include "gwes/rgb565_surface.h"
#include "pixel_format_filter/color_converter.h"
#include "prq/prq.h"
#include "wince/ddraw.h"
#include "wince/display.h"

namespace {

// Runs the converter against a simulated kernel and display, and checks the record it sends, the
// pixels that come out and the refusals. A Rig comes first in each test, because the filter reads
// the registry in its constructor. Hand-made samples stand for the decoder and the renderer:
// OmxSample carries the tiled address of a Picture, OutSample a plain buffer and, when given, a
// VmrSurface. The expected pixels come from Picture::rgb, which converts the linear copy of the
// same picture. Peers supplies pins where a real connection is needed.
struct Rig {
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
    prq::Device* prq;
    explicit Rig(const char* surfaceMgr) {
        std::string reg = "Windows Registry Editor Version 5.00\n\n";
        // A null argument leaves the key out altogether, which is a different case from a value of
        // zero. The argument is registry text, such as dword:00000001.
        if (surfaceMgr) reg += std::string("[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Primary]\n\"SurfaceMgr\"=") + surfaceMgr + "\n";
        std::string err;
        EXPECT_TRUE(k.load_registry_text(reg, &err)) << err;
        prq = prq::register_memory_device(k, true);
        wince::start_window_system(wince::DisplayConfig{});
        gwes::RegisterParqetEscapes(k);
    }
    // The destructor's body runs before the members are destroyed, so the kernel still exists when
    // the device is taken out of it.
    ~Rig() { prq::unregister_device(k, prq); }
};

// The default of 1128 bytes is the least from which the filter takes a picture size.
CMediaType VideoType(const GUID& sub, LONG w, LONG h, ULONG formatBytes = 1128) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&sub);
    mt.SetFormatType(&FORMAT_VideoInfo);
    BYTE* f = mt.AllocFormatBuffer(formatBytes);
    // The rectangles stay zero and equal, so such a type passes the rectangle test when used as an
    // output.
    std::memset(f, 0, formatBytes);
    auto* v = reinterpret_cast<VIDEOINFOHEADER*>(f);
    v->bmiHeader.biWidth = w;
    v->bmiHeader.biHeight = h;
    return mt;
}

// Keeps a type alive for the test's length.
const CMediaType* Held(CMediaType&& mt) {
    // Each type is its own heap object, so pointers handed out earlier stay valid when the vector
    // grows. Nothing is removed before the program ends.
    static std::vector<std::unique_ptr<CMediaType>> kept;
    kept.push_back(std::make_unique<CMediaType>(mt));
    return kept.back().get();
}

// A decoder's output sample: an OpenMAX header whose buffer is a tiled address.
class OmxSample : public IOMXBufferHeader {
public:
    // The tests set nOffset alone; left at zero, it places the picture at column 0, row 0 of the
    // block.
    OMX_BUFFERHEADERTYPE header{};
    BYTE* pointer = nullptr;
    REFERENCE_TIME t0 = 1000, t1 = 2000;
    // One pointer serves all three interfaces, and no reference is counted.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IOMXBufferHeader) || IsEqualIID(iid, IID_IMediaSample) || IsEqualIID(iid, IID_IUnknown)) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The sample lives on the test's stack, so the counts are constants and the Release in
    // Transform destroys nothing.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetPointer(BYTE** b) override { return *b = pointer, S_OK; }
    STDMETHODIMP_(LONG) GetSize() override { return 0; }
    STDMETHODIMP GetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override { return *a = t0, *b = t1, S_OK; }
    STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
    STDMETHODIMP IsSyncPoint() override { return S_OK; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
    // S_FALSE here and S_OK for the other two flags take the copying in Transform through both
    // values.
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return 0; }
    STDMETHODIMP SetActualDataLength(LONG) override { return S_OK; }
    const CMediaType* type = nullptr;   // a new type riding on the sample
    // The caller gets a fresh copy, which Transform deletes, so the type held by the test
    // survives. Without a type the answer is S_FALSE and null.
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** mt) override {
        *mt = type ? CreateMediaType(type) : nullptr;
        return *mt ? S_OK : S_FALSE;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP IsDiscontinuity() override { return S_OK; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
    // This failure makes Transform leave the output's media time unset.
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }
    STDMETHODIMP GetProperties(DWORD, BYTE*) override { return E_NOTIMPL; }
    STDMETHODIMP SetProperties(DWORD, const BYTE*) override { return E_NOTIMPL; }
    STDMETHODIMP GetBufferHeader(OMX_BUFFERHEADERTYPE** h) override { return *h = &header, S_OK; }
    STDMETHODIMP SetBufferHeader(OMX_BUFFERHEADERTYPE*) override { return S_OK; }
};

// The renderer's surface interface over a DirectDraw surface.
struct VmrSurface : IVMRSurface {
    IDirectDrawSurface* surface = nullptr;
    // It starts at 1 because the renderer hands its samples out locked. A full conversion takes it
    // to 0 and back to 1.
    int locks = 1;
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP IsSurfaceLocked() override { return locks ? S_OK : S_FALSE; }
    STDMETHODIMP LockSurface(BYTE**) override { return ++locks, S_OK; }
    STDMETHODIMP UnlockSurface() override { return --locks, S_OK; }
    STDMETHODIMP GetSurface(LPDIRECTDRAWSURFACE7* s) override {
        // Transform releases the surface it gets, so each call must add a reference or the test's
        // own would be lost.
        surface->AddRef();
        *s = surface;
        return S_OK;
    }
};

// An output sample of plain memory, with a surface interface when given.
class OutSample : public CMediaSample {
public:
    // While this is null the sample has no surface interface, and the query goes to CMediaSample.
    VmrSurface* vmr = nullptr;
    OutSample(BYTE* b, LONG n) : CMediaSample(u"out", nullptr, nullptr, b, n) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        // No reference is added, which is sound only because VmrSurface does not count them.
        if (vmr && IsEqualIID(iid, IID_IVMRSurface)) {
            *out = static_cast<IVMRSurface*>(vmr);
            return S_OK;
        }
        return CMediaSample::QueryInterface(iid, out);
    }
};

// The caller owns both the surface and the DirectDraw object and releases the surface first.
IDirectDrawSurface* MakeSurface(IDirectDraw** dd, DWORD w, DWORD h) {
    EXPECT_EQ(DirectDrawCreate(nullptr, dd, nullptr), DD_OK);
    (*dd)->SetCooperativeLevel(nullptr, 0);
    IDirectDrawSurface* s = gwes::CreateRgb565Surface(*dd, w, h);
    EXPECT_NE(s, nullptr);
    return s;
}

// An NV12 pair of `bw` x `bh` holding a w x h picture at (x, y).
struct Picture {
    TiledMemoryClient* c = TiledMemoryOpen();
    DWORD addr = 0;
    uint8_t *luma = nullptr, *chroma = nullptr;
    std::vector<uint8_t> nv12;
    Picture(uint32_t bw, uint32_t bh, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        // The block may be larger than the picture, which lets a test place the picture away from
        // the block's corner.
        addr = TiledMemoryAlloc2D(c, PRQ_FORMAT_NV12, bw, bh, 0);
        uint8_t info[PRQ_MAP2D_INFO_SIZE];
        EXPECT_TRUE(TiledMemoryMap2D(c, addr, info));
        uint32_t l, ch;
        // The map gives 32-bit addresses at byte offsets of the info block; they are copied out
        // and then widened to pointers.
        std::memcpy(&l, info + PRQ_MAP2D_LUMA, 4);
        std::memcpy(&ch, info + PRQ_MAP2D_CHROMA, 4);
        luma = reinterpret_cast<uint8_t*>(uintptr_t(l));
        chroma = reinterpret_cast<uint8_t*>(uintptr_t(ch));
        // Luma takes w * h bytes and the interleaved chroma half as many: 64 x 32 needs 2048 +
        // 1024 = 3072.
        nv12.resize(size_t(w) * h * 3 / 2);
        // The product alone repeats every 256 bytes; the shifted term breaks that. Byte 0 is 0 and
        // byte 256 is 2, so a displaced row or column shows up in the comparison.
        for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = uint8_t(i * 31 + (i >> 7));
        // Lines are 4096 bytes apart in both planes. Chroma has half the lines but the same byte
        // column: (0x30, 0x2A) starts at luma + 0x2A030 and chroma + 0x15030. Both coordinates
        // must therefore be even.
        CopyLinearTo2D(nv12.data(), w, h, luma + y * 4096 + x, chroma + (y / 2) * 4096 + x, 4096);
    }
    ~Picture() {
        // The order is the reverse of the constructor's: the mapping goes before the block, and
        // the block before the client.
        TiledMemoryUnmap2D(c, addr);
        TiledMemoryFree2D(c, addr);
        TiledMemoryClose(c);
    }
    // The result never passes through tiled memory, so it is independent of the escape under test.
    // The size must be the one given to the constructor.
    std::vector<uint16_t> rgb(uint32_t w, uint32_t h) const {
        std::vector<uint16_t> v(size_t(w) * h);
        Nv12ToRgb565(nv12.data(), w, h, v.data());
        return v;
    }
};

// The converter's neighbours: an upstream pin offering NV12 and a
// downstream pin that accepts RGB565 or refuses every type.
class Peers : public CBaseFilter {
    class Up : public CBaseOutputPin {
    public:
        Up(CBaseFilter* f, CCritSec* l, HRESULT* phr) : CBaseOutputPin(u"up", f, l, phr, u"up") {}
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        // No buffers are set up, because the tests call Transform directly with samples of their
        // own.
        HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
    };
    class Down : public CBaseInputPin {
    public:
        // It is read at each type check, so a test can connect first and have later types refused.
        bool accepts = true;
        Down(CBaseFilter* f, CCritSec* l, HRESULT* phr) : CBaseInputPin(u"down", f, l, phr, u"down") {}
        HRESULT CheckMediaType(const CMediaType* mt) override {
            return accepts && IsEqualGUID(mt->subtype, MEDIASUBTYPE_RGB565) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
    };

public:
    CCritSec lock;
    // It is declared before the pins because their constructors receive its address.
    HRESULT hr = S_OK;
    Up up{this, &lock, &hr};
    Down down{this, &lock, &hr};
    Peers() : CBaseFilter(u"peers", nullptr, &lock, GUID_NULL) {}
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override { return n == 0 ? static_cast<CBasePin*>(&up) : n == 1 ? &down : nullptr; }
    // Connects up -> the converter (NV12 of w x h) -> down.
    bool Connect(CColorConversionFilter* f, LONG w, LONG h) {
        CMediaType nv12 = VideoType(MEDIASUBTYPE_NV12, w, h);
        if (up.Connect(f->GetPin(0), &nv12) != S_OK) return false;
        // The input must be connected first: its type sets the output size that GetMediaType puts
        // into the RGB565 type.
        CMediaType rgb;
        return f->GetMediaType(0, &rgb) == S_OK && f->GetPin(1)->Connect(&down, &rgb) == S_OK;
    }
};

CColorConversionFilter* NewFilter() {
    auto* f = static_cast<CColorConversionFilter*>(CColorConversionFilter::CreateInstance(nullptr, nullptr));
    // A new object has a count of zero. This is the reference that the tests give back with
    // NonDelegatingRelease.
    f->NonDelegatingAddRef();
    return f;
}

}   // namespace

TEST(ColorConverter, TypesSizesAndRegistration) {
    Rig rig("dword:00000001");
    EXPECT_EQ(std::u16string(g_ColorConverterSetup.strName), u"VK Parqet VR");
    EXPECT_EQ(g_ColorConverterSetup.dwMerit, 0x200000u);
    CColorConversionFilter* f = NewFilter();
    EXPECT_EQ(f->SurfaceMode(), 1u);
    EXPECT_EQ(f->GetPinCount(), 2);
    EXPECT_EQ(f->CheckInputType(Held(VideoType(MEDIASUBTYPE_NV12, 8, 8))), S_OK);
    EXPECT_EQ(f->CheckInputType(Held(VideoType(MEDIASUBTYPE_YUY2, 8, 8))), VFW_E_TYPE_NOT_ACCEPTED);
    // The negative height must come out as 240 lines in the output size.
    EXPECT_EQ(f->SetMediaType(PINDIR_INPUT, Held(VideoType(MEDIASUBTYPE_UYVY, 320, -240))), S_OK);
    EXPECT_EQ(f->SourceCode(), 11u);
    DWORD w, h;
    f->OutputSize(&w, &h);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 240u);
    // A second type switches the source code back to 0 but must not move the output size.
    EXPECT_EQ(f->SetMediaType(PINDIR_INPUT, Held(VideoType(MEDIASUBTYPE_NV12, 176, 144))), S_OK);
    EXPECT_EQ(f->SourceCode(), 0u);
    CMediaType out;
    ASSERT_EQ(f->GetMediaType(0, &out), S_OK);
    EXPECT_EQ(f->GetMediaType(1, &out), VFW_S_NO_MORE_ITEMS);
    ASSERT_EQ(out.cbFormat, 1128u);
    auto* vi = reinterpret_cast<VIDEOINFO*>(out.pbFormat);
    EXPECT_EQ(vi->bmiHeader.biWidth, 320);   // the size first taken stays
    EXPECT_EQ(vi->bmiHeader.biBitCount, 16);
    EXPECT_EQ(vi->bmiHeader.biCompression, BI_BITFIELDS);
    EXPECT_EQ(vi->TrueColorInfo.dwBitMasks[0], 0xF800u);
    EXPECT_EQ(vi->TrueColorInfo.bmiColors[255].rgbRed, 255);
    EXPECT_TRUE(IsEqualGUID(out.subtype, MEDIASUBTYPE_RGB565));
    EXPECT_EQ(f->CheckTransform(Held(VideoType(MEDIASUBTYPE_NV12, 8, 8)), &out), S_OK);
    // One changed edge makes the target rectangle differ from the source rectangle, which is still
    // all zero.
    reinterpret_cast<VIDEOINFOHEADER*>(out.pbFormat)->rcTarget.right = 10;
    EXPECT_EQ(f->CheckTransform(Held(VideoType(MEDIASUBTYPE_NV12, 8, 8)), &out), VFW_E_TYPE_NOT_ACCEPTED);
    f->NonDelegatingRelease();
    // A size set before connection is kept.
    f = NewFilter();
    IColorConverterConfig* cfg = nullptr;
    ASSERT_EQ(f->NonDelegatingQueryInterface(IID_IColorConverterConfig, reinterpret_cast<void**>(&cfg)), S_OK);
    cfg->SetOutputSize(640, 480);
    // This drops only the reference the query added; the filter lives on through the one from
    // NewFilter.
    cfg->Release();
    f->SetMediaType(PINDIR_INPUT, Held(VideoType(MEDIASUBTYPE_NV12, 176, 144)));
    f->OutputSize(&w, &h);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    f->NonDelegatingRelease();
}

TEST(ColorConverter, PicturesAreConvertedIntoTheRendererSurface) {
    Rig rig("dword:00000001");
    CColorConversionFilter* f = NewFilter();
    f->SetMediaType(PINDIR_INPUT, Held(VideoType(MEDIASUBTYPE_NV12, 64, 32)));
    // The picture sits inside a larger block, so a wrong column or row in the record would fetch
    // other pixels.
    Picture pic(176, 144, 0x30, 0x2A, 64, 32);
    OmxSample in;
    in.pointer = reinterpret_cast<BYTE*>(uintptr_t(pic.addr));
    // The offset is row * 4096 + column: 0x2A * 0x1000 + 0x30.
    in.header.nOffset = 0x2A030;
    IDirectDraw* dd = nullptr;
    IDirectDrawSurface* surface = MakeSurface(&dd, 64, 32);
    VmrSurface vmr;
    vmr.surface = surface;
    // The buffer is given its full size, but with a view the pixels go to the surface instead.
    std::vector<BYTE> buf(64 * 32 * 2);
    OutSample out(buf.data(), LONG(buf.size()));
    out.vmr = &vmr;
    ASSERT_EQ(f->Transform(&in, &out), S_OK);
    const uint32_t* r = f->LastRequest();
    EXPECT_EQ(r[0], pic.addr);
    EXPECT_EQ(r[1], 0u);
    EXPECT_NE(r[2], 0u);   // the surface's view
    EXPECT_EQ(r[3], 6u);
    EXPECT_EQ(r[7], 0x30u);
    EXPECT_EQ(r[8], 0x2Au);
    // These are the right and bottom edges, one past the last pixel: 112 and 74.
    EXPECT_EQ(r[9], 0x30u + 64);
    EXPECT_EQ(r[10], 0x2Au + 32);
    EXPECT_EQ(r[13], 64u);
    EXPECT_EQ(r[14], 32u);
    EXPECT_EQ(r[17], 0u);
    EXPECT_EQ(vmr.locks, 1);   // unlocked for the escape, locked again
    // The surface holds the conversion of the picture.
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    ASSERT_EQ(surface->Lock(nullptr, &d, 0, nullptr), DD_OK);
    // Rows are compared one at a time through lPitch, since a surface row may be longer than the
    // 64 * 2 = 128 bytes of picture.
    auto want = pic.rgb(64, 32);
    for (uint32_t y = 0; y < 32; ++y)
        ASSERT_EQ(std::memcmp(static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch, &want[y * 64], 128), 0) << y;
    surface->Unlock(nullptr);
    REFERENCE_TIME a, b;
    out.GetTime(&a, &b);
    // The start time is the input sample's t0, carried over by Transform.
    EXPECT_EQ(a, 1000);
    EXPECT_EQ(out.IsSyncPoint(), S_OK);
    EXPECT_EQ(out.IsDiscontinuity(), S_OK);
    // Pictures above 1280 x 720 wait 6 ms of board time first.
    for (DWORD ow : {1280u, 1281u}) {
        // 1280 x 720 is 921600 pixels, exactly the limit; 1281 x 720 is 922320 and above it. Only
        // the time matters here, so the result of the call is not looked at.
        f->SetOutputSize(ow, 720);
        // This is the scheduler's simulated clock, so the load of the host machine does not
        // disturb the measurement.
        uint64_t t = rig.s.now_ns();
        f->Transform(&in, &out);
        EXPECT_EQ(rig.s.now_ns() - t >= 6000000, ow == 1281u) << ow;
    }
    surface->Release();
    dd->Release();
    f->NonDelegatingRelease();
}

// The decoder reconfigured: its first picture at 320 x 240 carries the
// new NV12 type into a converter connected at 176 x 144. An output size
// taken from the input follows it: the output sample carries the RGB565
// type of the new size (never the NV12 one) once the downstream pin
// accepts it, and the picture is converted whole. A refused type fails the
// sample and keeps the old sizes; a size set by the application stays.
TEST(ColorConverter, ANewTypeOnASampleBecomesTheRgb565TypeOfItsSize) {
    struct Case {
        const char* name;
        bool accepts;
        bool outputSizeSet;
        HRESULT result;
        DWORD outW, outH;   // the output size after the sample
        bool typed;         // the output sample carries a type
    };
    // In the last case downstream would refuse, yet the sample succeeds: a size set by the
    // application does not change, so downstream is never asked.
    const Case cases[] = {
        {"accepted", true, false, S_OK, 320, 240, true},
        {"refused", false, false, VFW_E_TYPE_NOT_ACCEPTED, 176, 144, false},
        {"output size set", false, true, S_OK, 176, 144, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig("dword:00000001");
        CColorConversionFilter* f = NewFilter();
        // This must come before Connect, whose input type would otherwise fill the size and make
        // it follow the input.
        if (c.outputSizeSet) f->SetOutputSize(176, 144);
        Peers peers;
        // The object is on the stack. The extra reference keeps the count from falling to zero
        // when pins release it, which would make it delete itself.
        peers.NonDelegatingAddRef();
        ASSERT_TRUE(peers.Connect(f, 176, 144));
        // The refusal is switched on only now, because the connection itself needs RGB565
        // accepted.
        peers.down.accepts = c.accepts;
        Picture pic(320, 240, 0, 0, 320, 240);
        OmxSample in;
        in.pointer = reinterpret_cast<BYTE*>(uintptr_t(pic.addr));
        in.type = Held(VideoType(MEDIASUBTYPE_NV12, 320, 240));
        IDirectDraw* dd = nullptr;
        // The surface already has the size expected after the sample, as if the renderer had
        // followed the new type.
        IDirectDrawSurface* surface = MakeSurface(&dd, c.outW, c.outH);
        VmrSurface vmr;
        vmr.surface = surface;
        // The buffer keeps the connection's size: 50688 bytes, against 153600 for 320 x 240. That
        // does no harm here because the surface gives a view.
        std::vector<BYTE> buf(176 * 144 * 2);
        OutSample out(buf.data(), LONG(buf.size()));
        out.vmr = &vmr;
        EXPECT_EQ(f->Transform(&in, &out), c.result);
        DWORD w, h;
        f->OutputSize(&w, &h);
        EXPECT_EQ(w, c.outW);
        EXPECT_EQ(h, c.outH);
        AM_MEDIA_TYPE* mt = nullptr;
        // On a refusal nothing may be left on the output sample, so mt stays null and the checks
        // below are skipped.
        EXPECT_EQ(out.GetMediaType(&mt) == S_OK, c.typed);
        if (mt) {
            EXPECT_TRUE(IsEqualGUID(mt->subtype, MEDIASUBTYPE_RGB565));
            ASSERT_GE(mt->cbFormat, sizeof(VIDEOINFOHEADER));
            auto* vi = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
            EXPECT_EQ(vi->bmiHeader.biWidth, 320);
            EXPECT_EQ(vi->bmiHeader.biHeight, 240);
            // The output pin's type is the new one too.
            auto* pinType = reinterpret_cast<const VIDEOINFOHEADER*>(
                static_cast<CTransformOutputPin*>(f->GetPin(1))->CurrentMediaType().pbFormat);
            EXPECT_EQ(pinType->bmiHeader.biWidth, 320);
            DeleteMediaType(mt);
        }
        if (c.result == S_OK) {
            // The whole new picture is the source; the destination is the
            // output size.
            const uint32_t* r = f->LastRequest();
            // The offset is zero, so the edges equal the new picture's width and height.
            EXPECT_EQ(r[9], 320u);
            EXPECT_EQ(r[10], 240u);
            EXPECT_EQ(r[13], c.outW);
            EXPECT_EQ(r[14], c.outH);
        }
        // Only the accepted case has equal source and output sizes, so its pixels can be compared
        // one to one, 320 * 2 = 640 bytes a row.
        if (c.typed) {
            DDSURFACEDESC d{};
            d.dwSize = sizeof d;
            ASSERT_EQ(surface->Lock(nullptr, &d, 0, nullptr), DD_OK);
            const auto want = pic.rgb(320, 240);
            for (uint32_t y = 0; y < 240; ++y)
                ASSERT_EQ(std::memcmp(static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch, &want[y * 320], 640), 0) << y;
            surface->Unlock(nullptr);
        }
        surface->Release();
        dd->Release();
        // Disconnect frees only the pin it is called on, so both ends of both links are undone
        // before the filter and its peers go away.
        f->GetPin(1)->Disconnect();
        peers.down.Disconnect();
        f->GetPin(0)->Disconnect();
        peers.up.Disconnect();
        f->NonDelegatingRelease();
    }
}

// A display that gives no view converts into the sample's own buffer; one
// smaller than the picture (the size changed after the buffers were made)
// is never written.
TEST(ColorConverter, APlainBufferSmallerThanThePictureIsNotWritten) {
    Rig rig("dword:00000001");
    // The test relies on this handler answering in place of the one Rig registered. It reports
    // success with a view of zero, which sends Transform to the plain buffer.
    rig.k.register_escape(gwes::kGetParqetView, [](int, int, const char*, int bytes, char* out) {
        if (bytes < 4 || !out) return 0;
        std::memset(out, 0, 4);
        return 1;
    });
    CColorConversionFilter* f = NewFilter();
    f->SetMediaType(PINDIR_INPUT, Held(VideoType(MEDIASUBTYPE_NV12, 64, 32)));
    Picture pic(64, 32, 0, 0, 64, 32);
    OmxSample in;
    in.pointer = reinterpret_cast<BYTE*>(uintptr_t(pic.addr));
    IDirectDraw* dd = nullptr;
    IDirectDrawSurface* surface = MakeSurface(&dd, 64, 32);
    VmrSurface vmr;
    vmr.surface = surface;
    // 64 x 32 needs 4096 bytes; the second size is one byte short.
    for (LONG bytes : {LONG(64 * 32 * 2), LONG(64 * 32 * 2 - 1)}) {
        SCOPED_TRACE(bytes);
        // The sample is told of `bytes` only. The 64 bytes behind them keep 0xEE unless something
        // writes past the end.
        std::vector<BYTE> buf(size_t(bytes) + 64, 0xEE);
        OutSample out(buf.data(), bytes);
        out.vmr = &vmr;
        // Both sizes return S_OK; only the buffer's contents tell them apart.
        EXPECT_EQ(f->Transform(&in, &out), S_OK);
        const bool fits = bytes == 64 * 32 * 2;
        EXPECT_EQ(buf[0] != 0xEE || buf[1] != 0xEE, fits);
        for (size_t i = size_t(bytes); i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << i;
    }
    surface->Release();
    dd->Release();
    f->NonDelegatingRelease();
}

TEST(ColorConverter, WithoutSurfaceModeOneNothingIsConverted) {
    // A value of zero and a missing key must behave alike.
    for (const char* mode : {"dword:00000000", static_cast<const char*>(nullptr)}) {
        Rig rig(mode);
        CColorConversionFilter* f = NewFilter();
        EXPECT_EQ(f->SurfaceMode(), 0u);
        f->SetMediaType(PINDIR_INPUT, Held(VideoType(MEDIASUBTYPE_NV12, 64, 32)));
        Picture pic(64, 32, 0, 0, 64, 32);
        OmxSample in;
        in.pointer = reinterpret_cast<BYTE*>(uintptr_t(pic.addr));
        std::vector<BYTE> buf(64 * 32 * 2, 0xEE);
        // No surface interface is given, because Transform returns before it would ask for one.
        OutSample out(buf.data(), LONG(buf.size()));
        EXPECT_EQ(f->Transform(&in, &out), S_OK);
        // The length is set before the mode is tested, so it covers the whole buffer even without
        // a conversion.
        EXPECT_EQ(out.GetActualDataLength(), LONG(buf.size()));
        // An empty list shows that neither the view nor the conversion was asked for.
        EXPECT_TRUE(wince::start_window_system().escapes().empty());
        EXPECT_EQ(buf[0], 0xEE);
        f->NonDelegatingRelease();
    }
}

TEST(ColorConverter, EscapeConvertsIntoAPlainBufferAndRefusesBadRecords) {
    Rig rig(nullptr);
    // A 32 x 16 picture at (8, 4) in a 64 x 32 block leaves room on each side for rectangles that
    // miss it.
    Picture pic(64, 32, 8, 4, 32, 16);
    // At 40 x 20 the destination is larger than the picture, so pixels outside the picture can be
    // checked too.
    std::vector<uint16_t> dst(40 * 20, 0x1234);
    // Builds the record as Transform does for a plain buffer: x and y with their far edges in
    // words 7 to 10, the size in 13 and 14, the destination in 4 to 6, and 1 in word 17.
    auto record = [&](uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t dw, uint32_t dh) {
        std::vector<uint32_t> r(18, 0);
        r[0] = pic.addr;
        r[3] = 6;
        r[4] = uint32_t(uintptr_t(dst.data()));
        r[5] = dw;
        r[6] = dh;
        r[7] = x, r[8] = y, r[9] = x + w, r[10] = y + h;
        r[13] = w, r[14] = h;
        r[17] = 1;
        return r;
    };
    HDC screen = GetDC(nullptr);
    auto send = [&](const std::vector<uint32_t>& r) {
        // The error is cleared first, so that a value left by an earlier call is not taken for
        // this one's.
        SetLastError(0);
        return ExtEscape(screen, gwes::kColorConversion, 72, reinterpret_cast<LPCSTR>(r.data()), 0, nullptr);
    };
    ASSERT_GT(send(record(8, 4, 32, 16, 40, 20)), 0);
    auto want = pic.rgb(32, 16);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(dst[y * 40 + x], want[y * 32 + x]) << x << "," << y;
    // Index 32 is the first pixel to the right of the picture in a row of 40; it must keep its
    // fill.
    EXPECT_EQ(dst[32], 0x1234);
    // Refused, nothing written: no live block, outside the block, outside
    // the destination, a short record.
    std::fill(dst.begin(), dst.end(), 0x1234);
    // The block ends at 64 x 32: 48 + 32 = 80 passes its right edge and 24 + 16 = 40 its bottom.
    // In the last record a destination 30 wide cannot take 32 pixels.
    std::vector<std::vector<uint32_t>> bad = {record(8, 4, 32, 16, 40, 20), record(48, 4, 32, 16, 40, 20),
                                              record(8, 24, 32, 16, 40, 20), record(8, 4, 32, 16, 30, 20)};
    // The first record is valid as built; moving its address by 4096 means it no longer names a
    // live block.
    bad[0][0] = pic.addr + 4096;
    for (auto& r : bad) {
        EXPECT_LE(send(r), 0);
        EXPECT_NE(GetLastError(), 0u);
    }
    SetLastError(0);
    EXPECT_LE(ExtEscape(screen, gwes::kColorConversion, 71, reinterpret_cast<LPCSTR>(bad[1].data()), 0, nullptr), 0);
    // One check after all the refusals is enough, since dst was refilled before them.
    for (uint16_t v : dst) ASSERT_EQ(v, 0x1234);
    ReleaseDC(nullptr, screen);
}

// The module table of this test binary: the colour converter alone.
CFactoryTemplate g_Templates[] = {
    {u"VK Parqet VR", &CLSID_ColorConversionFilter, CColorConversionFilter::CreateInstance, nullptr,
     &g_ColorConverterSetup},
};
// This must equal the number of entries in the table above.
int g_cTemplates = 1;
