// The platform's mixing renderer (samples on surfaces answering
// IVMRSurface; every picture recorded) and audio renderer (PCM played in
// board time and recorded).
//
// The mixing renderer's samples lie on display surfaces of 16-bit 5-6-5
// pixels of the picture's size where the display makes them, so that a
// colour converter that draws through the display draws into the sample.
// With the board option "vmr.pictures" naming a host file, every picture it
// renders is appended to that file: six little-endian 32-bit words (the
// destination rectangle's left, top, width and height, the picture's width
// and height), then the picture's bytes as the sample holds them.
#include <cstdio>
#include <cstring>
#include <vector>

#include "dshow/graph_tools.h"
#include "dshow/platform_filters.h"
#include "quartz.h"
#include "render_log.h"
#include "wince/ddraw.h"
#include "wince/platform_devices.h"

namespace quartz {
namespace {

// Any video subtype is registered, as CheckMediaType of the mixing renderer accepts; pictures that
// are not RGB are logged but not drawn.
const AMOVIESETUP_MEDIATYPE kVideoAny = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
// The first TRUE says that the pin renders its input. The name appears again in VmrPin and in
// FindPin, and all three must agree.
const AMOVIESETUP_PIN kVmrPin = {u"VMR Input0", TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kVideoAny};
const AMOVIESETUP_PIN kAudioPin = {u"Audio Input pin (rendered)", TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1,
                                   &kPcm};

// One buffer seen three ways: as a media sample, as a lockable renderer surface and, without a
// display surface, as a DirectDraw surface. Whichever way a filter writes, the bytes land in
// m_pBuffer, where the renderer reads them.
class SurfaceSample : public CMediaSample, public IVMRSurface, public IDirectDrawSurface {
public:
    // `display`: the display surface whose pixels are `buffer` (null: the
    // buffer is plain memory, and the sample its own surface).
    SurfaceSample(CBaseAllocator* a, BYTE* buffer, LONG length, LONG pitch, IDirectDrawSurface* display = nullptr)
        : CMediaSample(u"VMR surface sample", a, nullptr, buffer, length), pitch_(pitch), display_(display) {}
    ~SurfaceSample() override {
        // The reference taken over from NewSample. It must last as long as the sample, because
        // m_pBuffer points into this surface's pixels.
        if (display_) display_->Release();
    }
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        // Only IVMRSurface is added here; the DirectDraw surface is had through GetSurface.
        if (IsEqualIID(iid, IID_IVMRSurface)) return GetInterface(static_cast<IVMRSurface*>(this), out);
        return CMediaSample::QueryInterface(iid, out);
    }
    // Several bases declare AddRef and Release. Sending all of them to CMediaSample keeps a single
    // count, so a reference held through the surface also keeps the buffer from going back to the
    // allocator.
    STDMETHODIMP_(ULONG) AddRef() override { return CMediaSample::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CMediaSample::Release(); }
    // IVMRSurface
    STDMETHODIMP IsSurfaceLocked() override { return locked_ ? S_OK : S_FALSE; }
    STDMETHODIMP LockSurface(BYTE** surface) override {
        if (!surface) return E_POINTER;
        // The flag is only for IsSurfaceLocked to report; it shuts nobody out, and a second lock
        // succeeds too.
        locked_ = true;
        *surface = m_pBuffer;
        return S_OK;
    }
    STDMETHODIMP UnlockSurface() override {
        locked_ = false;
        return S_OK;
    }
    STDMETHODIMP GetSurface(LPDIRECTDRAWSURFACE7* surface) override {
        if (!surface) return E_POINTER;
        if (display_) {
            // The caller gets a reference of its own and must release it, in this case and in the
            // one below, where the sample itself serves as the surface.
            display_->AddRef();
            *surface = display_;
            return S_OK;
        }
        *surface = static_cast<IDirectDrawSurface*>(this);
        AddRef();
        return S_OK;
    }
    // IDirectDrawSurface: the screen's device context, the buffer as the surface.
    STDMETHODIMP GetDC(HDC* dc) override {
        if (!dc) return E_POINTER;
        *dc = ::GetDC(nullptr);
        return *dc ? S_OK : E_FAIL;
    }
    STDMETHODIMP ReleaseDC(HDC dc) override {
        ::ReleaseDC(nullptr, dc);
        return S_OK;
    }
    STDMETHODIMP Lock(RECT*, DDSURFACEDESC* d, DWORD, HANDLE) override {
        if (!d) return E_POINTER;
        *d = DDSURFACEDESC{};
        d->dwSize = sizeof *d;
        // The rectangle and the lock flags are ignored: the address returned is that of the whole
        // buffer's first byte.
        d->dwFlags = DDSD_PITCH;
        d->lPitch = pitch_;
        d->lpSurface = m_pBuffer;
        locked_ = true;
        return S_OK;
    }
    STDMETHODIMP Unlock(RECT*) override {
        locked_ = false;
        return S_OK;
    }
    // The rest of the surface is the display's, not the sample's.
    STDMETHODIMP Restore() override { return S_OK; }
    STDMETHODIMP GetSurfaceDesc(DDSURFACEDESC*) override { return E_NOTIMPL; }
    STDMETHODIMP Blt(RECT*, IDirectDrawSurface*, RECT*, DWORD, DDBLTFX*) override { return E_NOTIMPL; }
    STDMETHODIMP UpdateOverlay(RECT*, IDirectDrawSurface*, RECT*, DWORD, DDOVERLAYFX*) override { return E_NOTIMPL; }

private:
    LONG pitch_;
    IDirectDrawSurface* display_;
    bool locked_ = true;   // handed out locked, as the renderer's surfaces are
};

// VmrPin::GetAllocator fills in the public fields before the allocator is handed out, and
// NewSample reads them for each buffer it is asked to wrap.
class SurfaceAllocator : public CMemAllocator {
public:
    SurfaceAllocator() : CMemAllocator(u"VMR allocator", nullptr, nullptr) {}
    ~SurfaceAllocator() override {
        // Done here and not left to the base destructor, so that the samples give up their
        // surfaces before the DirectDraw object that made them is released.
        ReallyFree();
        if (dd_) dd_->Release();
    }
    LONG pitch_ = 0;
    LONG width_ = 0, height_ = 0;   // of 16-bit pictures; 0: plain buffers

protected:
    // A sample on a display surface of the picture's size whose rows follow
    // each other as the picture's do; else on the allocator's own memory.
    CMediaSample* NewSample(BYTE* buffer, LONG length) override {
        // The buffer has to hold the full picture, for example 320 * 240 * 2 = 153600 bytes. The
        // DirectDraw object is created for the first sample and shared by the later ones. Any
        // failure from here on leads to the plain sample at the end, so a missing display does not
        // stop the stream.
        if (width_ > 0 && height_ > 0 && length >= width_ * height_ * 2 &&
            (dd_ || SUCCEEDED(DirectDrawCreate(nullptr, &dd_, nullptr)))) {
            DDSURFACEDESC d{};
            d.dwSize = sizeof d;
            d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
            d.ddsCaps.dwCaps = DDSCAPS_VIDEOMEMORY;
            d.dwWidth = DWORD(width_);
            d.dwHeight = DWORD(height_);
            d.ddpfPixelFormat.dwSize = sizeof d.ddpfPixelFormat;
            d.ddpfPixelFormat.dwFlags = DDPF_RGB;
            d.ddpfPixelFormat.dwRGBBitCount = 16;
            d.ddpfPixelFormat.dwRBitMask = 0xF800;
            d.ddpfPixelFormat.dwGBitMask = 0x07E0;
            d.ddpfPixelFormat.dwBBitMask = 0x001F;
            IDirectDrawSurface* surface = nullptr;
            if (dd_->CreateSurface(&d, &surface, nullptr) == DD_OK && surface) {
                // Locked only to learn the address and the row pitch. The sample goes on using the
                // address after the unlock, so it has to stay valid for as long as the surface
                // lives.
                DDSURFACEDESC lock{};
                lock.dwSize = sizeof lock;
                BYTE* pixels = nullptr;
                if (surface->Lock(nullptr, &lock, 0, nullptr) == DD_OK) {
                    // Whoever reads the sample takes its rows as lying one right behind the other.
                    // For a width of 322 the pitch must be 644; a surface that pads its rows to
                    // 648 is given back.
                    if (lock.lPitch == width_ * 2) pixels = static_cast<BYTE*>(lock.lpSurface);
                    surface->Unlock(nullptr);
                }
                // The surface's reference passes to the sample. `buffer` stays unused in this
                // case, but it still belongs to the allocator.
                if (pixels) return new SurfaceSample(this, pixels, width_ * height_ * 2, pitch_, surface);
                surface->Release();
            }
        }
        return new SurfaceSample(this, buffer, length, pitch_);
    }

private:
    IDirectDraw* dd_ = nullptr;
};

// Appends a rendered picture to the file the board option "vmr.pictures"
// names (see the top of this file).
void RecordPicture(const BYTE* p, LONG bytes, long l, long t, long w, long h, const BITMAPINFOHEADER& pic) {
    // Without the option nothing is written and rendering goes on as usual; the same holds if the
    // file cannot be opened.
    const char* path = SimBoardOption("vmr.pictures");
    if (!path || !*path || !p || bytes < 0) return;
    // Opened for appending and closed again for each picture, so the file ends with a complete
    // record between pictures.
    FILE* f = std::fopen(path, "ab");
    if (!f) return;
    // The height is written without its sign, so the record does not tell whether the top or the
    // bottom row comes first.
    const int32_t head[6] = {int32_t(l), int32_t(t), int32_t(w), int32_t(h), int32_t(pic.biWidth),
                             int32_t(pic.biHeight < 0 ? -pic.biHeight : pic.biHeight)};
    std::fwrite(head, sizeof head, 1, f);
    std::fwrite(p, 1, size_t(bytes), f);
    std::fclose(f);
}

// Takes the place of the renderer's standard input pin for the sake of GetAllocator: the filter
// upstream is given an allocator whose samples are surfaces.
class VmrPin : public CRendererInputPin {
public:
    VmrPin(CBaseRenderer* r, HRESULT* phr) : CRendererInputPin(r, phr, u"VMR Input0") {}
    STDMETHODIMP GetAllocator(IMemAllocator** out) override {
        if (!out) return E_POINTER;
        CAutoLock l(m_pLock);
        // Made on the first request and kept. The format is read at that moment only, so a later
        // change of type does not alter the allocator's fields.
        if (!m_pAllocator) {
            auto* a = new SurfaceAllocator;
            const CMediaType& mt = CurrentMediaType();
            if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
                const BITMAPINFOHEADER& b = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
                a->pitch_ = b.biWidth * ((b.biBitCount ? b.biBitCount : 16) + 7) / 8;
                // Only 16-bit 5-6-5 pictures get display surfaces; for others the width and height
                // stay 0 and NewSample uses plain memory.
                if (IsEqualGUID(mt.subtype, MEDIASUBTYPE_RGB565) && b.biBitCount == 16) {
                    a->width_ = b.biWidth;
                    a->height_ = b.biHeight < 0 ? -b.biHeight : b.biHeight;
                }
            }
            // A new object starts with a count of zero; this query gives the pin its reference,
            // which is what keeps the allocator alive.
            a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
        }
        // Adds a reference for the caller, apart from the pin's own.
        return GetInterface(m_pAllocator, reinterpret_cast<void**>(out));
    }
};

// The base class receives and schedules the samples and calls DoRenderSample when one is due,
// which logs, draws and records it. The position methods may be called meanwhile from another
// thread, so the rectangles have a lock of their own.
class MixingRenderer : public CBaseRenderer, public IAMFilterMiscFlags, public IBasicVideo {
public:
    MixingRenderer(LPUNKNOWN outer, HRESULT* phr)
        : CBaseRenderer(CLSID_VideoMixingRenderer, u"Video Mixing Renderer", outer, phr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IRendererLog)) return GetInterface(static_cast<IRendererLog*>(&log_), out);
        if (IsEqualIID(iid, IID_IAMFilterMiscFlags)) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), out);
        if (IsEqualIID(iid, IID_IBasicVideo)) return GetInterface(static_cast<IBasicVideo*>(this), out);
        return CBaseRenderer::NonDelegatingQueryInterface(iid, out);
    }
    // IBasicVideo: the rectangles (left, top, width, height); the source
    // defaults to the whole picture, the destination to the picture's size
    // at the screen's origin.
    STDMETHODIMP SetSourcePosition(long l, long t, long w, long h) override { return SetRect(src_, l, t, w, h); }
    STDMETHODIMP GetSourcePosition(long* l, long* t, long* w, long* h) override { return GetRect(src_, l, t, w, h); }
    STDMETHODIMP SetDestinationPosition(long l, long t, long w, long h) override { return SetRect(dst_, l, t, w, h); }
    STDMETHODIMP GetDestinationPosition(long* l, long* t, long* w, long* h) override {
        return GetRect(dst_, l, t, w, h);
    }
    STDMETHODIMP GetVideoSize(long* w, long* h) override {
        if (!w || !h) return E_POINTER;
        CAutoLock l(&rect_lock_);
        const BITMAPINFOHEADER* b = Picture();
        if (!b) return VFW_E_NOT_CONNECTED;
        *w = b->biWidth;
        *h = b->biHeight < 0 ? -b->biHeight : b->biHeight;
        return S_OK;
    }
    CBasePin* GetPin(int n) override {
        if (n != 0) return nullptr;
        // The pin is made on first use and put into the base class's own member, so that the base
        // class's streaming code works with a VmrPin.
        if (!m_pInputPin) {
            HRESULT hr = S_OK;
            m_pInputPin = new VmrPin(this, &hr);
        }
        return m_pInputPin;
    }
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override {
        if (!id || !pin) return E_POINTER;
        *pin = wcscmp(id, u"VMR Input0") == 0 ? GetPin(0) : nullptr;
        // GetPin adds no reference, so the one the caller will release is added after this test.
        if (!*pin) return VFW_E_NOT_FOUND;
        (*pin)->AddRef();
        return S_OK;
    }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &kMixingRendererSetup; }
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return IsEqualGUID(mt->majortype, MEDIATYPE_Video) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample* s) override {
        REFERENCE_TIME a = 0, b = 0;
        // The result is not checked; a sample without times is logged with zeros.
        s->GetTime(&a, &b);
        log_.Add(s, a, b);
        // RGB pictures go onto the screen, into the destination rectangle.
        const BITMAPINFOHEADER* pic = Picture();
        BYTE* p = nullptr;
        long l = 0, t = 0, w = 0, h = 0;
        // Both compressions hold plain RGB pixels; BI_BITFIELDS is the usual one for 5-6-5.
        // Samples that fail a condition here have been logged above, and nothing more is done with
        // them.
        if (pic && (pic->biCompression == BI_RGB || pic->biCompression == BI_BITFIELDS) && SUCCEEDED(s->GetPointer(&p)) &&
            SUCCEEDED(GetRect(dst_, &l, &t, &w, &h))) {
            // The destination is kept as position and size, while RECT wants edges: left 10 and
            // width 320 give a right edge of 330.
            DrawToScreen(p, s->GetActualDataLength(), *pic, RECT{l, t, l + w, t + h});
            // Does not depend on whether the drawing worked, so pictures are recorded without a
            // screen too.
            RecordPicture(p, s->GetActualDataLength(), l, t, w, h, *pic);
        }
        return S_OK;
    }
    OwnedLog<MixingRenderer> log_{this};

private:
    struct Rect {
        long l = 0, t = 0, w = 0, h = 0;
        // False until SetRect succeeds; GetRect then works the default out of the connected
        // picture.
        bool set = false;
    };
    HRESULT SetRect(Rect& r, long l, long t, long w, long h) {
        // An empty rectangle or one with a negative corner is refused, and the earlier one stays
        // in force.
        if (w <= 0 || h <= 0 || l < 0 || t < 0) return E_INVALIDARG;
        CAutoLock lk(&rect_lock_);
        // All five fields change under the lock, so GetRect cannot see a mixture of old and new
        // values.
        r = {l, t, w, h, true};
        return S_OK;
    }
    HRESULT GetRect(const Rect& r, long* l, long* t, long* w, long* h) {
        if (!l || !t || !w || !h) return E_POINTER;
        CAutoLock lk(&rect_lock_);
        if (r.set) {
            *l = r.l, *t = r.t, *w = r.w, *h = r.h;
            return S_OK;
        }
        // Worked out on each call and not stored, so the default follows the connected format: a
        // 320 by 240 picture gives 0, 0, 320, 240. Without a connection the call fails.
        const BITMAPINFOHEADER* b = Picture();
        if (!b) return VFW_E_NOT_CONNECTED;
        *l = 0, *t = 0, *w = b->biWidth, *h = b->biHeight < 0 ? -b->biHeight : b->biHeight;
        return S_OK;
    }
    // The connected picture's header, or nullptr.
    const BITMAPINFOHEADER* Picture() {
        // The result points into the pin's media type, so callers use it at once and do not store
        // it.
        if (!m_pInputPin || !m_pInputPin->IsConnected()) return nullptr;
        const CMediaType& mt = m_pInputPin->CurrentMediaType();
        // The size is checked before the cast. The two format structures hold the bitmap header at
        // different offsets, which is why each has its own branch.
        if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
            return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
        if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
            return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
        return nullptr;
    }
    CCritSec rect_lock_;   // the rectangles, apart from the streaming locks
    Rect src_, dst_;
};

// ---- the audio renderer -----------------------------------------------------------------------

class AudioRenderer : public CBaseRenderer, public IAMFilterMiscFlags {
public:
    // Two steps share played_: GetSampleTimes places a block on the time line and counts its
    // bytes, then DoRenderSample logs it.
    AudioRenderer(LPUNKNOWN outer, HRESULT* phr) : CBaseRenderer(CLSID_AudioRender, u"Audio Renderer", outer, phr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IRendererLog)) return GetInterface(static_cast<IRendererLog*>(&log_), out);
        if (IsEqualIID(iid, IID_IAMFilterMiscFlags)) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), out);
        return CBaseRenderer::NonDelegatingQueryInterface(iid, out);
    }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &kAudioRendererSetup; }
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
    HRESULT CheckMediaType(const CMediaType* mt) override {
        // The format block's size is checked before the cast below reads from it, and SetMediaType
        // relies on this check for its copy.
        if (!IsEqualGUID(mt->majortype, MEDIATYPE_Audio) || !IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx) ||
            mt->cbFormat < sizeof(WAVEFORMATEX))
            return VFW_E_TYPE_NOT_ACCEPTED;
        const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
        // The byte rate must not be zero, as all the time calculations divide by it.
        return wf->wFormatTag == WAVE_FORMAT_PCM && wf->nAvgBytesPerSec ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT SetMediaType(const CMediaType* mt) override {
        // A copy, so the timing code does not have to go back to the pin for the byte rate.
        std::memcpy(&format_, mt->pbFormat, sizeof format_);
        return S_OK;
    }
    // A block plays for as long as its bytes last, from its time but not
    // before the blocks ahead of it have played (the device plays at its
    // rate: blocks stamped alike, or without times, follow each other).
    HRESULT GetSampleTimes(IMediaSample* s, REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        LONGLONG bytes = s->GetActualDataLength();
        REFERENCE_TIME length = bytes * UNITS / format_.nAvgBytesPerSec;
        // The earliest time at which the device is free. At 176400 bytes a second, two blocks of
        // 17640 bytes both stamped 0 play from 0 to 1,000,000 and from 1,000,000 to 2,000,000.
        const REFERENCE_TIME ahead = LONGLONG(played_) * UNITS / format_.nAvgBytesPerSec;
        // A start later than `ahead` is kept and leaves a gap. The sample's own stop time is not
        // used; the length in bytes decides.
        if (FAILED(s->GetTime(start, stop)) || *start < ahead) *start = ahead;
        *stop = *start + length;
        // Counted from the start time, so gaps are included: a block of 17640 bytes starting at
        // 5,000,000 gives 88200 + 17640 = 105840. It is a position on the time line, not the sum
        // of the bytes received.
        played_ = LONGLONG(*start) * format_.nAvgBytesPerSec / UNITS + bytes;
        return S_OK;
    }
    HRESULT DoRenderSample(IMediaSample* s) override {
        REFERENCE_TIME a = 0, b = 0;
        // GetSampleTimes must not be called again for this, because it would count the block's
        // bytes a second time.
        GetTimesOf(s, &a, &b);
        log_.Add(s, a, b);
        return S_OK;
    }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override {
        // Sample times start again from zero with a new segment, so the position has to as well;
        // otherwise the new blocks would wait behind the old ones.
        played_ = 0;
        return S_OK;
    }
    HRESULT BeginFlush() override {
        // The blocks scheduled so far are discarded, so they must not delay what follows the
        // flush.
        played_ = 0;
        return CBaseRenderer::BeginFlush();
    }
    STDMETHODIMP Stop() override {
        // The next run starts with an idle device.
        played_ = 0;
        return CBaseRenderer::Stop();
    }

    OwnedLog<AudioRenderer> log_{this};

private:
    void GetTimesOf(IMediaSample* s, REFERENCE_TIME* a, REFERENCE_TIME* b) {
        LONGLONG bytes = s->GetActualDataLength();
        // GetSampleTimes has already added this block to played_, so its start lies one block
        // back: 35280 - 17640 = 17640 bytes, or 1,000,000 units. That holds as long as no other
        // block is scheduled in between. A sample with times of its own is logged at its own
        // start.
        if (FAILED(s->GetTime(a, b))) *a = (played_ - bytes) * UNITS / format_.nAvgBytesPerSec;
        *b = *a + bytes * UNITS / format_.nAvgBytesPerSec;
    }
    // All zero until SetMediaType; the methods that divide by its byte rate need a connected pin.
    WAVEFORMATEX format_{};
    LONGLONG played_ = 0;   // bytes scheduled since the segment began
};

} // namespace

// MERIT_DO_NOT_USE keeps this renderer out of the automatic choice, so a program has to create it
// by its CLSID. The audio renderer's MERIT_PREFERRED puts it ahead of filters of normal merit.
const AMOVIESETUP_FILTER kMixingRendererSetup = {&CLSID_VideoMixingRenderer, u"Video Mixing Renderer",
                                                  MERIT_DO_NOT_USE, 1, &kVmrPin};
const AMOVIESETUP_FILTER kAudioRendererSetup = {&CLSID_AudioRender, u"Audio Renderer", MERIT_PREFERRED, 1,
                                                 &kAudioPin};

CUnknown* CreateMixingRenderer(LPUNKNOWN outer, HRESULT* phr) { return new MixingRenderer(outer, phr); }
CUnknown* CreateAudioRenderer(LPUNKNOWN outer, HRESULT* phr) { return new AudioRenderer(outer, phr); }

} // namespace quartz
