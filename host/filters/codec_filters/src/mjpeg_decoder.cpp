// CMJPEGDecoder: Motion-JPEG frames decoded through the imaging API into
// top-down 24-bit RGB samples.
#include "codec_filters/mjpeg_decoder.h"

#include <cstdlib>
#include <cstring>

#include "codec_filters/catalogue.h"
#include "omx_trace.h"

namespace {
// Decodes one Motion-JPEG sample at a time: Transform copies the compressed bytes into a global
// memory block, wraps that block in a stream and lets the imaging decoder push pixels into a
// bitmap laid over the output sample's memory when the image is 24-bit. Before that,
// CheckInputType and CheckTransform gate the formats, GetMediaType derives the output from the
// connected input, and DecideBufferSize works from the connected output type. The factory and the
// memory block last as long as the filter, while the stream, decoder, bitmap and sink belong to a
// single frame and are dropped by ReleaseFrame.
constexpr GUID kMJPG = FourccGuid(MAKEFOURCC('M', 'J', 'P', 'G'));
// Smallest format block that may be read as a VIDEOINFOHEADER: 48 bytes before the bitmap header
// plus its 40.
constexpr ULONG kVideoInfoMin = 88;

// The result points into mt's own format block, so it is valid only until FreeMediaType; null
// means another format, no block, or one that is too short.
const BITMAPINFOHEADER* bitmap_of(const AM_MEDIA_TYPE& mt) {
    if (!IsEqualGUID(mt.formattype, FORMAT_VideoInfo) || !mt.pbFormat || mt.cbFormat < kVideoInfoMin) return nullptr;
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
}
}  // namespace

// The constructor only traces its failures, so a filter comes back even without a factory or
// memory block; Transform tests for both.
CUnknown* CMJPEGDecoder::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    if (!phr) return nullptr;
    auto* f = new CMJPEGDecoder(u"JPEG Decoder", outer, CLSID_MJPGDecoder);
    return f;
}

CMJPEGDecoder::CMJPEGDecoder(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid) : CTransformFilter(name, outer, clsid) {
    HRESULT hr = CoCreateInstance(CLSID_ImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IImagingFactory,
                                  reinterpret_cast<void**>(&m_pImagingFactory));
    if (FAILED(hr)) {
        OMX_ERR((u"CoCreateInstance failed"));
        m_pImagingFactory = nullptr;
    }
    // CreateStreamOnHGlobal needs a movable block, so this is a handle that must be locked to get
    // an address.
    m_hFrameBuffer = GlobalAlloc(GMEM_MOVEABLE, kFrameBufferSize);
    if (!m_hFrameBuffer) OMX_ERR((u"GlobalAlloc failed with GLE %d", int(GetLastError())));
    OMX_INFO((u"GlobalAlloc = %x", unsigned(uintptr_t(m_hFrameBuffer))));
}

CMJPEGDecoder::~CMJPEGDecoder() {
    OMX_INFO((u"GlobalFree = %x", unsigned(uintptr_t(m_hFrameBuffer))));
    if (m_hFrameBuffer) GlobalFree(m_hFrameBuffer);
    ReleaseFrame();
    if (m_pImagingFactory) m_pImagingFactory->Release();
}

// Releases in reverse order of creation and nulls each pointer, so it can run after a partly built
// frame and again from the destructor.
void CMJPEGDecoder::ReleaseFrame() {
    if (m_pSink) m_pSink->Release(), m_pSink = nullptr;
    if (m_pDecoder) m_pDecoder->Release(), m_pDecoder = nullptr;
    if (m_pBitmap) m_pBitmap->Release(), m_pBitmap = nullptr;
    if (m_pStream) m_pStream->Release(), m_pStream = nullptr;
}

HRESULT CMJPEGDecoder::CheckInputType(const CMediaType* mt) {
    if (mt && IsEqualGUID(mt->majortype, MEDIATYPE_Video) && IsEqualGUID(mt->subtype, kMJPG) &&
        IsEqualGUID(mt->formattype, FORMAT_VideoInfo))
        return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMJPEGDecoder::CheckTransform(const CMediaType* in, const CMediaType* out) {
    HRESULT hr = CheckInputType(in);
    if (FAILED(hr)) return hr;
    if (!out || !IsEqualGUID(out->majortype, MEDIATYPE_Video) || !IsEqualGUID(out->subtype, MEDIASUBTYPE_RGB24) ||
        !IsEqualGUID(out->formattype, FORMAT_VideoInfo) || !out->pbFormat || out->cbFormat < kVideoInfoMin)
        return VFW_E_TYPE_NOT_ACCEPTED;
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(out->pbFormat);
    // The two rectangles must be identical, because Transform has no scaling or cropping step.
    if (memcmp(&vih->rcSource, &vih->rcTarget, sizeof(RECT)) != 0) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CMJPEGDecoder::GetMediaType(int position, CMediaType* mt) {
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    AM_MEDIA_TYPE in{};
    if (FAILED(m_pInput->ConnectionMediaType(&in))) return E_FAIL;
    const BITMAPINFOHEADER* src = bitmap_of(in);
    BITMAPINFOHEADER inBmi{};
    // Copied by value because the next line frees the block that src points into; src itself is
    // only tested for null afterwards.
    if (src) inBmi = *src;
    FreeMediaType(in);
    if (!src) return E_FAIL;
    BYTE* blk = mt->AllocFormatBuffer(sizeof(VIDEOINFO));
    if (!blk) return E_OUTOFMEMORY;
    memset(blk, 0, sizeof(VIDEOINFO));
    auto* vi = reinterpret_cast<VIDEOINFO*>(blk);
    BITMAPINFOHEADER& b = vi->bmiHeader;
    b.biSize = 40;
    b.biWidth = inBmi.biWidth;
    b.biHeight = -inBmi.biHeight;   // top-down rows
    b.biPlanes = 1;
    b.biBitCount = 24;
    b.biCompression = 0;   // BI_RGB
    // The height may be negative here, hence abs: 640 by -480 gives 640 * 3 * 480 = 921600 bytes,
    // with no padding between rows.
    b.biSizeImage = DWORD(std::abs(b.biWidth)) * 3 * DWORD(std::abs(b.biHeight));
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&MEDIASUBTYPE_RGB24);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetTemporalCompression(FALSE);
    mt->SetSampleSize(b.biSizeImage);
    return S_OK;
}

HRESULT CMJPEGDecoder::DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) {
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    AM_MEDIA_TYPE out{};
    if (!m_pOutput || FAILED(m_pOutput->ConnectionMediaType(&out))) return E_FAIL;
    const BITMAPINFOHEADER* b = bitmap_of(out);
    const bool rgb = IsEqualGUID(out.subtype, MEDIASUBTYPE_RGB24) || IsEqualGUID(out.subtype, MEDIASUBTYPE_RGB565);
    ALLOCATOR_PROPERTIES req{}, got{};
    req.cBuffers = 1;
    req.cbAlign = 1;
    req.cbPrefix = 0;
    req.cbBuffer = b && rgb ? LONG(std::abs(b->biHeight) * b->biWidth * 3) : 0;
    FreeMediaType(out);
    return a->SetProperties(&req, &got);
}

HRESULT CMJPEGDecoder::Transform(IMediaSample* in, IMediaSample* out) {
    BYTE* src = nullptr;
    in->GetPointer(&src);
    const LONG len = in->GetActualDataLength();
    REFERENCE_TIME t0 = 0, t1 = 0;
    if (SUCCEEDED(in->GetTime(&t0, &t1))) out->SetTime(&t0, &t1);
    LONGLONG m0 = 0, m1 = 0;
    if (SUCCEEDED(in->GetMediaTime(&m0, &m1))) out->SetMediaTime(&m0, &m1);
    // A changed output type travels with the sample.
    IMediaSample2* s2 = nullptr;
    if (SUCCEEDED(out->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&s2)))) {
        AM_SAMPLE2_PROPERTIES p{};
        const HRESULT got = s2->GetProperties(sizeof p, reinterpret_cast<BYTE*>(&p));
        // The interface can go before the type is read, since out still holds the sample that owns
        // pMediaType.
        s2->Release();
        if (SUCCEEDED(got) && (p.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && p.pMediaType) {
            CMediaType mt(*p.pMediaType);
            // The new type must be accepted and set on the output pin before any pixels are
            // written for it.
            if (FAILED(m_pOutput->CheckMediaType(&mt))) return E_FAIL;
            m_pOutput->SetMediaType(&mt);
        }
    }
    if (!m_hFrameBuffer) {
        OMX_ERR((u"GlobalLock failed with GLE"));
        return S_OK;
    }
    // No write past the frame buffer.
    if (!src || len <= 0 || DWORD(len) > kFrameBufferSize) return S_FALSE;
    if (!m_pImagingFactory) return S_OK;
    BYTE* frame = static_cast<BYTE*>(GlobalLock(m_hFrameBuffer));
    if (!frame) {
        OMX_ERR((u"GlobalLock failed with GLE"));
        return S_OK;
    }
    memcpy(frame, src, size_t(len));
    GlobalUnlock(m_hFrameBuffer);
    // FALSE keeps the block alive when the stream is released, so the next frame can reuse it.
    HRESULT hr = CreateStreamOnHGlobal(m_hFrameBuffer, FALSE, &m_pStream);
    // The decoder is created only if the stream was, and one test then covers both results.
    hr = FAILED(hr) ? hr
                    : m_pImagingFactory->CreateImageDecoder(m_pStream, DecoderInitFlagBuiltIn1st, &m_pDecoder);
    if (FAILED(hr)) {
        OMX_ERR((u"CreateImageDecoder failed"));
        ReleaseFrame();
        return hr;
    }
    ImageInfo info{};
    m_pDecoder->GetImageInfo(&info);
    BitmapData bd{};
    if (info.PixelFormat == PixelFormat24bppRGB) {
        bd.Width = info.Width;
        bd.Height = info.Height;
        // Rows are packed at three bytes a pixel, so a width of 100 gives a stride of 300,
        // matching the size in GetMediaType.
        bd.Stride = LONG(info.Width * 3);
        bd.PixelFormat = info.PixelFormat;
        out->GetPointer(reinterpret_cast<BYTE**>(&bd.Scan0));
        bd.Reserved = 0;
        // An image larger than the output sample is not decoded.
        if (uint64_t(out->GetSize()) < uint64_t(info.Height) * info.Width * 3) {
            ReleaseFrame();
            return S_FALSE;
        }
    }
    hr = m_pImagingFactory->CreateBitmapFromBuffer(&bd, &m_pBitmap);
    if (FAILED(hr)) {
        OMX_ERR((u"CreateNewBitmap failed"));
        ReleaseFrame();
        return hr;
    }
    // The sink is another interface of the same bitmap, so what the decoder pushes lands in the
    // memory bd describes.
    hr = m_pBitmap->QueryInterface(IID_IImageSink, reinterpret_cast<void**>(&m_pSink));
    if (FAILED(hr)) {
        OMX_ERR((u"QueryInterface for ImageSink from BitmapImage failed"));
        ReleaseFrame();
        return hr;
    }
    hr = m_pDecoder->BeginDecode(m_pSink, nullptr);
    if (FAILED(hr)) {
        OMX_ERR((u"BeginDecode into Bitmap Image failed"));
        ReleaseFrame();
        return hr;
    }
    // E_PENDING means the decoder wants to be called again; Sleep(0) gives up the time slice
    // between tries.
    do {
        hr = m_pDecoder->Decode();
        if (hr == E_PENDING) Sleep(0);
    } while (hr == E_PENDING);
    // EndDecode is told how decoding ended, and its own result becomes the return value; the data
    // length is set only if that succeeds.
    hr = m_pDecoder->EndDecode(hr);
    if (FAILED(hr)) OMX_ERR((u"Decoding failed"));
    else out->SetActualDataLength(LONG(info.Height * info.Width * 3));
    ReleaseFrame();
    return hr;
}
