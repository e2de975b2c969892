// The platform's renderers: the "Video Renderer" (a surface description
// through IDirectDrawVideo, its pitch a board setting) and the null renderer.
#include "quartz.h"

#include <cstring>

#include "dshow/platform_filters.h"

namespace quartz {
namespace {

// Two end-of-graph filters are built on CBaseRenderer, which handles the pin and the streaming and
// calls back to ask whether a media type is acceptable and what to do with a sample. Neither
// filter draws: one counts its pictures, the other just accepts what comes. Once connected, the
// video filter can also describe the surface its picture would take, worked out afresh on each
// call from the input pin's type and a registry value. The pin records here feed the filter
// records near the end, which GetSetupData returns.
const AMOVIESETUP_MEDIATYPE kVideoAny = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kAnyType = {&GUID_NULL, &GUID_NULL};
// The four flags describe a pin whose data is rendered, that is not an output, and that exists
// exactly once: neither zero nor many instances are allowed.
const AMOVIESETUP_PIN kVideoPin = {u"Input", TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kVideoAny};
const AMOVIESETUP_PIN kNullPin = {u"Input", TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kAnyType};

constexpr const WCHAR* kSettingsKey = DSHOW_VIDEO_RENDERER_KEY;

class VideoRenderer : public CBaseRenderer, public IDirectDrawVideo, public IAMFilterMiscFlags {
public:
    VideoRenderer(LPUNKNOWN outer, HRESULT* phr) : CBaseRenderer(CLSID_VideoRenderer, u"Video Renderer", outer, phr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        // The cast selects the base whose vtable the caller will use. Interfaces not named here
        // must go on to the base class, or the filter would lose IBaseFilter and the others.
        if (IsEqualIID(iid, IID_IDirectDrawVideo)) return GetInterface(static_cast<IDirectDrawVideo*>(this), out);
        if (IsEqualIID(iid, IID_IAMFilterMiscFlags)) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), out);
        return CBaseRenderer::NonDelegatingQueryInterface(iid, out);
    }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &kVideoRendererSetup; }
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    // The size check matters later: GetSurfaceDesc casts the format block by its GUID without
    // checking its length again. A block longer than the header passes, since colour masks or
    // codec data may follow it.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (!IsEqualGUID(mt->majortype, MEDIATYPE_Video)) return VFW_E_TYPE_NOT_ACCEPTED;
        if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo) && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) return S_OK;
        if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo2) && mt->cbFormat >= sizeof(VIDEOINFOHEADER2)) return S_OK;
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Runs on the streaming side, hence the interlocked increment. The sample's bytes are not
    // touched.
    HRESULT DoRenderSample(IMediaSample*) override {
        InterlockedIncrement(&frames_);
        return S_OK;
    }

    // IDirectDrawVideo: what the connection's picture takes on the surface.
    STDMETHODIMP GetSurfaceDesc(DDSURFACEDESC* d) override {
        if (!d) return E_POINTER;
        // Held until return, because mt and bih below point into the pin's own media type rather
        // than a copy.
        CAutoLock l(&m_InterfaceLock);
        if (!m_pInputPin || !m_pInputPin->IsConnected()) return VFW_E_NOT_CONNECTED;
        const CMediaType& mt = m_pInputPin->CurrentMediaType();
        // The two headers place bmiHeader at different offsets, so the GUID has to choose the
        // cast. CheckMediaType lets no third format through.
        const BITMAPINFOHEADER* bih =
            IsEqualGUID(mt.formattype, FORMAT_VideoInfo2)
                ? &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader
                : &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
        *d = DDSURFACEDESC{};
        d->dwSize = sizeof *d;
        d->dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
        d->dwWidth = DWORD(bih->biWidth);
        // A negative height marks a top-down picture; the surface gets the plain number of lines,
        // so -240 gives 240.
        d->dwHeight = DWORD(bih->biHeight < 0 ? -bih->biHeight : bih->biHeight);
        // Compressed types may leave the bit count at 0; 16 is then assumed.
        DWORD bpp = bih->biBitCount ? bih->biBitCount : 16;
        // Bits are rounded up to whole bytes per pixel: 176 pixels at 16 bits give 352, and at 12
        // bits also 352, as (12 + 7) / 8 is 2.
        LONG pitch = LONG(d->dwWidth * ((bpp + 7) / 8));
        HKEY k;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &k) == ERROR_SUCCESS) {
            DWORD v = 0, size = sizeof v, type = 0;
            // The setting replaces the computed pitch only if it is a DWORD and not zero. A
            // missing key, another type or a zero leaves the computed one in force.
            if (RegQueryValueEx(k, u"Pitch", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS &&
                type == REG_DWORD && v)
                pitch = LONG(v);
            RegCloseKey(k);
        }
        d->lPitch = pitch;
        d->ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        // Plain RGB and bit-field pictures have compression codes up to BI_BITFIELDS; a
        // four-character code is a far larger number, so one comparison tells them apart.
        d->ddpfPixelFormat.dwFlags = bih->biCompression > BI_BITFIELDS ? DDPF_FOURCC : DDPF_RGB;
        d->ddpfPixelFormat.dwFourCC = bih->biCompression > BI_BITFIELDS ? bih->biCompression : 0;
        d->ddpfPixelFormat.dwRGBBitCount = bpp;
        if (bpp == 16) {
            d->ddpfPixelFormat.dwRBitMask = 0xF800;
            d->ddpfPixelFormat.dwGBitMask = 0x07E0;
            d->ddpfPixelFormat.dwBBitMask = 0x001F;
        }
        return S_OK;
    }
    // From here on the settings are accepted without effect and the queries answer zero. The comma
    // expression stores the result before yielding the status, and a null pointer is refused
    // first.
    STDMETHODIMP GetSwitches(DWORD* s) override { return s ? (*s = 0, S_OK) : E_POINTER; }
    STDMETHODIMP SetSwitches(DWORD) override { return S_OK; }
    STDMETHODIMP GetCaps(void*) override { return E_NOTIMPL; }
    STDMETHODIMP GetEmulatedCaps(void*) override { return E_NOTIMPL; }
    STDMETHODIMP GetFourCCCodes(DWORD* count, DWORD*) override { return count ? (*count = 0, S_OK) : E_POINTER; }
    STDMETHODIMP SetDirectDraw(void*) override { return E_NOTIMPL; }
    // The pointer is cleared even though the call fails, so a caller that releases it by habit
    // finds null.
    STDMETHODIMP GetDirectDraw(void** d) override { return d ? (*d = nullptr, E_NOTIMPL) : E_POINTER; }
    STDMETHODIMP GetSurfaceType(DWORD* t) override { return t ? (*t = 0, S_OK) : E_POINTER; }
    STDMETHODIMP SetDefault() override { return S_OK; }
    STDMETHODIMP UseScanLine(LONG) override { return S_OK; }
    STDMETHODIMP CanUseScanLine(LONG* u) override { return u ? (*u = 0, S_OK) : E_POINTER; }
    STDMETHODIMP UseOverlayStretch(LONG) override { return S_OK; }
    STDMETHODIMP CanUseOverlayStretch(LONG* u) override { return u ? (*u = 0, S_OK) : E_POINTER; }
    STDMETHODIMP UseWhenFullScreen(LONG) override { return S_OK; }
    STDMETHODIMP WillUseFullScreen(LONG* u) override { return u ? (*u = 0, S_OK) : E_POINTER; }

private:
    LONG frames_ = 0;
};

class NullRenderer : public CBaseRenderer, public IAMFilterMiscFlags {
public:
    NullRenderer(LPUNKNOWN outer, HRESULT* phr) : CBaseRenderer(CLSID_NullRenderer, u"Null Renderer", outer, phr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IAMFilterMiscFlags)) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), out);
        return CBaseRenderer::NonDelegatingQueryInterface(iid, out);
    }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &kNullRendererSetup; }
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
    // Accepts whatever is offered, so the upstream filter's first proposal settles the connection.
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

} // namespace

// The merit decides automatic graph building: this one is tried early, while the null renderer's
// MERIT_DO_NOT_USE means it joins a graph only when added explicitly.
const AMOVIESETUP_FILTER kVideoRendererSetup = {&CLSID_VideoRenderer, u"Video Renderer", MERIT_PREFERRED, 1,
                                                 &kVideoPin};
const AMOVIESETUP_FILTER kNullRendererSetup = {&CLSID_NullRenderer, u"Null Renderer", MERIT_DO_NOT_USE, 1,
                                                &kNullPin};

// As with other CUnknown objects the new filter starts with no references, so the caller must take
// the first one.
CUnknown* CreateVideoRenderer(LPUNKNOWN outer, HRESULT* phr) { return new VideoRenderer(outer, phr); }
CUnknown* CreateNullRenderer(LPUNKNOWN outer, HRESULT* phr) { return new NullRenderer(outer, phr); }

} // namespace quartz
