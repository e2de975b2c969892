// The colour converter (see color_converter.h).
#include "pixel_format_filter/color_converter.h"

#include <cstring>
#include <new>

#include "codec_filters/omx_filter.h"

namespace {

// Turns each decoded picture into an eighteen-word record and sends it to the display driver. The
// input type gives the source code and the input size, and also the output size when none is set
// yet; GetMediaType and DecideBufferSize build on that output size. Transform copies the sample's
// properties, takes a new type riding on it, fills the record, asks for the surface's view and
// then sends the record. The surface mode, read once in the constructor, decides whether anything
// is sent at all.
constexpr int kGetParqetView = 101050;
constexpr int kColorConversion = 101051;
constexpr DWORD kLargePicture = 1280 * 720;

// Only NV12 is registered; CheckInputType accepts UYVY as well when a pin connects.
const AMOVIESETUP_MEDIATYPE kIn = {&MEDIATYPE_Video, &MEDIASUBTYPE_NV12};
const AMOVIESETUP_MEDIATYPE kOut = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB565};
const AMOVIESETUP_PIN kPins[2] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, u"Output", 1, &kIn},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, u"Input", 1, &kOut},
};

// A missing key, a missing value or one that is not a DWORD reads as 0, and Transform then sends
// nothing. A later change of the registry reaches only filters made after it.
DWORD ReadSurfaceMode() {
    HKEY k = nullptr;
    DWORD v = 0, type = 0, bytes = sizeof v;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\Display\\Primary", 0, 0, &k) != ERROR_SUCCESS) return 0;
    if (RegQueryValueExW(k, u"SurfaceMgr", nullptr, &type, reinterpret_cast<LPBYTE>(&v), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD)
        v = 0;
    RegCloseKey(k);
    return v;
}

// The input pin: the upstream pin's allocator is used.
class CColorInputPin : public CTransformInputPin {
public:
    CColorInputPin(CTransformFilter* f, HRESULT* phr) : CTransformInputPin(u"XForm In", f, phr, u"XForm In") {}
    // The upstream output pin asks here first; on this error the base class's DecideAllocator goes
    // on to an allocator of its own.
    STDMETHODIMP GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
    STDMETHODIMP QueryId(LPWSTR* id) override {
        if (!id) return E_POINTER;
        *id = DShowTaskStrDup(u"In");
        return *id ? S_OK : E_OUTOFMEMORY;
    }
};

}   // namespace

const AMOVIESETUP_FILTER g_ColorConverterSetup = {&CLSID_ColorConversionFilter, u"VK Parqet VR", 0x200000, 2, kPins};

CColorConversionFilter::CColorConversionFilter(LPUNKNOWN outer, HRESULT*)
    : CTransformFilter(u"Velkor Color Converter ", outer, CLSID_ColorConversionFilter), m_surfaceMode(ReadSurfaceMode()) {}

// The object starts with a reference count of zero, so the caller must add the first reference.
// Without memory the result is null, and the error is stored only if phr is given.
CUnknown* CColorConversionFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* f = new (std::nothrow) CColorConversionFilter(outer, phr);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}

HRESULT CColorConversionFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IColorConverterConfig)) return GetInterface(static_cast<IColorConverterConfig*>(this), out);
    return CTransformFilter::NonDelegatingQueryInterface(iid, out);
}

// Clearing the flag makes the size stick when a sample brings a new type. Setting 0 x 0 gives the
// choice back to the next input type, because SetMediaType fills the size only while both values
// are zero.
STDMETHODIMP CColorConversionFilter::SetOutputSize(DWORD width, DWORD height) {
    m_outW = width;
    m_outH = height;
    m_outFollowsInput = false;
    return S_OK;
}

// Both pins are made together at the first call, so testing the input alone is enough. Making them
// here puts CColorInputPin in place of the base class's input pin.
CBasePin* CColorConversionFilter::GetPin(int n) {
    if (!m_pInput) {
        HRESULT hr = S_OK;
        m_pInput = new (std::nothrow) CColorInputPin(this, &hr);
        m_pOutput = new (std::nothrow) CTransformOutputPin(u"XForm Out", this, &hr, u"XForm Out");
    }
    return n == 0 ? static_cast<CBasePin*>(m_pInput) : n == 1 ? static_cast<CBasePin*>(m_pOutput) : nullptr;
}

HRESULT CColorConversionFilter::CheckInputType(const CMediaType* mt) {
    if (IsEqualGUID(mt->majortype, MEDIATYPE_Video) &&
        (IsEqualGUID(mt->subtype, MEDIASUBTYPE_NV12) || IsEqualGUID(mt->subtype, MEDIASUBTYPE_UYVY)))
        return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CColorConversionFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
    if (CheckInputType(in) != S_OK || !IsEqualGUID(out->majortype, MEDIATYPE_Video) ||
        !IsEqualGUID(out->subtype, MEDIASUBTYPE_RGB565))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The record carries neither rectangle, so a type whose source and target rectangles differ is
    // refused. The length is tested before the block is read as a VIDEOINFOHEADER.
    if (IsEqualGUID(out->formattype, FORMAT_VideoInfo) && out->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(out->pbFormat);
        if (std::memcmp(&v->rcSource, &v->rcTarget, sizeof(RECT)) != 0) return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

HRESULT CColorConversionFilter::SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) {
    if (dir != PINDIR_INPUT) return S_OK;
    // This value becomes word 1 of the record: 11 for UYVY, 0 for NV12.
    m_sourceCode = IsEqualGUID(mt->subtype, MEDIASUBTYPE_UYVY) ? 11 : 0;
    // 1128 bytes is a whole VIDEOINFO; a shorter block leaves the input size as it was.
    if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo) && mt->cbFormat >= 1128) {
        auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
        m_inW = v->bmiHeader.biWidth;
        // A block of 1144 bytes keeps the sign of its height. The places that use m_inH take the
        // magnitude, so -240 still means 240 lines.
        m_inH = mt->cbFormat == 1144 ? v->bmiHeader.biHeight
                                     : (v->bmiHeader.biHeight < 0 ? -v->bmiHeader.biHeight : v->bmiHeader.biHeight);
    }
    // Only the first input type sets the output size: 320 x 240 followed by 176 x 144 leaves 320 x
    // 240.
    if (m_outW == 0 && m_outH == 0) {
        m_outW = DWORD(m_inW);
        m_outH = DWORD(m_inH < 0 ? -m_inH : m_inH);
        m_outFollowsInput = true;
    }
    return S_OK;
}

// A new input type rides on a sample: the decoder reconfigured its output
// (a picture size other than the connection's). The input takes it; an
// output size that came from the input follows it, and the RGB565 type of
// that size, once the downstream pin accepts it, goes on the output sample
// (the decoder's NV12 type is never passed on).
HRESULT CColorConversionFilter::TakeSampleType(const AM_MEDIA_TYPE* mt, IMediaSample* out) {
    const CMediaType in(*mt);
    if (CheckInputType(&in) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    const DWORD oldW = m_outW, oldH = m_outH;
    const LONG oldInW = m_inW, oldInH = m_inH;
    const DWORD oldCode = m_sourceCode;
    if (m_outFollowsInput) m_outW = m_outH = 0;   // the input type sets it again
    SetMediaType(PINDIR_INPUT, &in);
    // With the output size unchanged, as when the application set it, downstream need not be
    // asked; the new input size and source code stay in force.
    if (m_outW == oldW && m_outH == oldH) return S_OK;
    CMediaType rgb;
    HRESULT hr = GetMediaType(0, &rgb);
    IPin* down = m_pOutput ? m_pOutput->GetConnected() : nullptr;
    // QueryAccept refuses with S_FALSE, which SUCCEEDED would let through, so the steps below test
    // for S_OK exactly.
    if (SUCCEEDED(hr)) hr = down ? down->QueryAccept(&rgb) : VFW_E_NOT_CONNECTED;
    if (hr == S_OK) hr = m_pOutput->SetMediaType(&rgb);
    if (hr == S_OK) hr = out->SetMediaType(&rgb);
    if (hr == S_OK) return S_OK;
    // Refused: the filter keeps the sizes it had.
    m_outW = oldW, m_outH = oldH, m_inW = oldInW, m_inH = oldInH, m_sourceCode = oldCode;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CColorConversionFilter::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    BYTE* f = mt->AllocFormatBuffer(sizeof(VIDEOINFO));
    if (!f) return E_OUTOFMEMORY;
    static_assert(sizeof(VIDEOINFO) == 1128);
    // Zeroing leaves the two rectangles equal, as CheckTransform demands of an output type.
    std::memset(f, 0, sizeof(VIDEOINFO));
    auto* v = reinterpret_cast<VIDEOINFO*>(f);
    v->bmiHeader.biSize = 40;
    v->bmiHeader.biWidth = LONG(m_outW);
    v->bmiHeader.biHeight = LONG(m_outH);
    v->bmiHeader.biPlanes = 1;
    v->bmiHeader.biBitCount = 16;
    v->bmiHeader.biCompression = BI_BITFIELDS;
    // Rows are rounded up to 32 bits: a width of 175 gives (2800 + 31) / 32 * 4 = 352 bytes, the
    // same as 176.
    v->bmiHeader.biSizeImage = ((m_outW * 16 + 31) / 32 * 4) * m_outH;
    v->TrueColorInfo.dwBitMasks[0] = 0xF800;
    v->TrueColorInfo.dwBitMasks[1] = 0x07E0;
    v->TrueColorInfo.dwBitMasks[2] = 0x001F;
    for (RGBQUAD& q : v->TrueColorInfo.bmiColors) q = RGBQUAD{255, 255, 255, 0};
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&MEDIASUBTYPE_RGB565);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetTemporalCompression(FALSE);
    mt->SetSampleSize(v->bmiHeader.biSizeImage);
    return S_OK;
}

HRESULT CColorConversionFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    props->cBuffers = 1;
    // Two bytes a pixel: 176 x 144 asks for 50688 bytes. Transform compares with the same product
    // again, because the size can change afterwards.
    props->cbBuffer = LONG(m_outW * m_outH * 2);
    props->cbAlign = 1;
    props->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(props, &actual);
}

// Only a refused sample type fails the call. A failed surface or driver step is logged, and the
// sample still goes on with S_OK.
HRESULT CColorConversionFilter::Transform(IMediaSample* in, IMediaSample* out) {
    // The input's times and flags.
    REFERENCE_TIME t0, t1;
    if (SUCCEEDED(in->GetTime(&t0, &t1))) out->SetTime(&t0, &t1);
    LONGLONG m0, m1;
    if (SUCCEEDED(in->GetMediaTime(&m0, &m1))) out->SetMediaTime(&m0, &m1);
    HRESULT f = in->IsSyncPoint();
    // Any other result is an error and leaves the output's flag alone.
    if (f == S_OK || f == S_FALSE) out->SetSyncPoint(f == S_OK);
    f = in->IsPreroll();
    if (f == S_OK || f == S_FALSE) out->SetPreroll(f == S_OK);
    f = in->IsDiscontinuity();
    if (f == S_OK || f == S_FALSE) out->SetDiscontinuity(f == S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    // This comes before the record is filled, because the record uses the sizes the new type sets.
    // The returned type is a copy that must be deleted here.
    if (in->GetMediaType(&mt) == S_OK && mt) {
        const HRESULT hr = TakeSampleType(mt, out);
        DeleteMediaType(mt);
        if (FAILED(hr)) return hr;
    }
    out->SetActualDataLength(out->GetSize());

    uint32_t req[18] = {};
    BYTE* inBuf = nullptr;
    in->GetPointer(&inBuf);
    IOMXBufferHeader* omx = nullptr;
    if (SUCCEEDED(in->QueryInterface(IID_IOMXBufferHeader, reinterpret_cast<void**>(&omx))) && omx) {
        OMX_BUFFERHEADERTYPE* h = nullptr;
        omx->GetBufferHeader(&h);
        req[0] = uint32_t(uintptr_t(inBuf));
        // The offset counts bytes in lines of 4096: the low twelve bits are the column, the rest
        // the row. 0x2A030 gives column 0x30 and row 0x2A, and a 64 x 32 picture then ends at 0x70
        // and 0x4A.
        uint32_t off = h ? h->nOffset : 0;
        req[7] = off & 0xFFF;
        req[8] = off / 4096;
        req[9] = req[7] + uint32_t(m_inW);
        req[10] = req[8] + uint32_t(m_inH < 0 ? -m_inH : m_inH);
        omx->Release();
    } else if (inBuf) {
        // A descriptor: the address, then nine words of the rectangles.
        const uint32_t* d = reinterpret_cast<const uint32_t*>(inBuf);
        req[0] = d[0];
        // Words 3 to 11 of the descriptor land in words 7 to 15, so it must hold at least twelve
        // words.
        std::memcpy(&req[7], &d[3], 9 * 4);
    }
    req[1] = m_sourceCode;
    req[3] = 6;
    // A descriptor may bring its own size in words 13 and 14; the OpenMAX path leaves them zero
    // and gets the output size.
    if (!req[13]) {
        req[13] = m_outW;
        req[14] = m_outH;
    }
    if (m_surfaceMode != 1) return S_OK;

    BYTE* outBuf = nullptr;
    out->GetPointer(&outBuf);
    IVMRSurface* vmr = nullptr;
    IDirectDrawSurface* surface = nullptr;
    HDC surfaceDc = nullptr;
    bool unlocked = false, converted = false;
    DWORD view = 0;
    bool ready = false;
    // Each step needs the one before it, and the first failure leaves ready false. The surface is
    // unlocked before GetDC because DirectDraw gives no DC for a locked surface. Whatever was
    // obtained is released at the end.
    if (FAILED(out->QueryInterface(IID_IVMRSurface, reinterpret_cast<void**>(&vmr))) || !vmr) {
        NKDbgPrintfW(u"IID_IVMRSurface QueryInterface FAILED!!!!!");
        vmr = nullptr;
    } else if (FAILED(vmr->GetSurface(&surface)) || !surface) {
        NKDbgPrintfW(u"IID_IVMRSurface GetSurface FAILED!!!!!");
        surface = nullptr;
    } else if (FAILED(vmr->UnlockSurface())) {
        NKDbgPrintfW(u"IID_IVMRSurface UnlockSurface FAILED!!!!!");
    } else if ((unlocked = true, FAILED(surface->GetDC(&surfaceDc))) || !surfaceDc) {
        NKDbgPrintfW(u"Surface GetDC FAILED!!!!!");
        surfaceDc = nullptr;
    } else if (ExtEscape(surfaceDc, kGetParqetView, 0, nullptr, 4, reinterpret_cast<LPSTR>(&view)) <= 0) {
        NKDbgPrintfW(u"ExtEscape GetParqetView FAILED!!!!!");
    } else {
        ready = true;
    }
    if (ready && !view && out->GetSize() < LONG(m_outW * m_outH * 2)) {
        // A plain buffer smaller than the picture (the size changed after
        // the buffers were made) is never written past.
        NKDbgPrintfW(u"Output buffer too small for %ux%u!!!!!", unsigned(m_outW), unsigned(m_outH));
        ready = false;
    }
    if (ready) {
        // Word 17 tells the two targets apart: 0 with a view in word 2, or 1 with the buffer's
        // address and size in words 4 to 6.
        if (view) {
            req[2] = view;
            req[17] = 0;
        } else {
            req[4] = uint32_t(uintptr_t(outBuf));
            req[5] = m_outW;
            req[6] = m_outH;
            req[17] = 1;
        }
        std::memcpy(m_lastRequest, req, sizeof req);
        m_screen = GetDC(nullptr);
        // The test is strict: 1280 x 720 goes straight on, 1281 x 720 waits.
        if (m_outW * m_outH > kLargePicture) Sleep(6);
        if (ExtEscape(m_screen, kColorConversion, kColorConversionRecordBytes, reinterpret_cast<LPCSTR>(req), 0,
                      nullptr) <= 0)
            NKDbgPrintfW(u"ExtEscape ColorConversion FAILED %x!!!!!", unsigned(GetLastError()));
        else
            converted = true;
        ReleaseDC(nullptr, m_screen);
        m_screen = nullptr;
    }
    // The DC goes back before the surface is released or locked again, since a surface with a DC
    // out cannot be locked.
    if (surfaceDc) surface->ReleaseDC(surfaceDc);
    if (surface) surface->Release();
    if (vmr) {
        if (converted && unlocked) {
            BYTE* p = nullptr;
            vmr->LockSurface(&p);
        }
        vmr->Release();
    }
    return S_OK;
}
