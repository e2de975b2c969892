// The platform imaging API's stand-in (module "imaging"): an imaging
// factory that makes JPEG image decoders over a stream and bitmaps over a
// caller's buffer. Decoding is libjpeg-turbo for ARM, opened on first use.
// The pixel format is PixelFormat24bppRGB with bytes blue, green, red, as
// the platform stores it.
//
// Decode returns E_PENDING as many times as HKLM\Sim\Imaging
// "PendingDecodes" says (0 when absent) before it decodes, so callers'
// polling can be tested.
#include <dlfcn.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "board/outside_library.h"
#include "dshow/baseclasses.h"
#include "imaging/imaging.h"

extern "C" {
#include <jpeglib.h>
}

namespace {

// Holds the libjpeg entry points as pointers, so jpeglib.h supplies only types and constants and
// nothing needs linking. `ok` turns true only when every pointer was found; decode_jpeg refuses to
// work without it.
struct Jpeg {
// The `::` picks the header's global function, because the member being declared has the same
// name. decltype only reads the signature and does not call for the symbol.
#define JF(name) decltype(&::name) name = nullptr;
    JF(jpeg_std_error) JF(jpeg_CreateDecompress) JF(jpeg_mem_src) JF(jpeg_read_header) JF(jpeg_start_decompress)
    JF(jpeg_read_scanlines) JF(jpeg_finish_decompress) JF(jpeg_destroy_decompress)
#undef JF
    bool ok = false;
};

// The static is initialised once, on the first call, even when threads race. A failure is kept
// too: a missing library is reported once and not looked for again.
const Jpeg& jpeg() {
    static const Jpeg j = [] {
        Jpeg r;
        void* h = sim::open_outside_library("/usr/lib/arm-linux-gnueabihf/libjpeg.so.62");
        if (!h) {
            std::fprintf(stderr, "imaging: libjpeg-turbo for armhf is missing (tools/setup): %s\n", dlerror());
            return r;
        }
// dlsym gives null for a missing symbol, which the check of all eight pointers below turns into
// `ok == false`.
#define JS(name) r.name = reinterpret_cast<decltype(r.name)>(dlsym(h, #name));
        JS(jpeg_std_error) JS(jpeg_CreateDecompress) JS(jpeg_mem_src) JS(jpeg_read_header) JS(jpeg_start_decompress)
        JS(jpeg_read_scanlines) JS(jpeg_finish_decompress) JS(jpeg_destroy_decompress)
#undef JS
        r.ok = r.jpeg_std_error && r.jpeg_CreateDecompress && r.jpeg_mem_src && r.jpeg_read_header &&
               r.jpeg_start_decompress && r.jpeg_read_scanlines && r.jpeg_finish_decompress &&
               r.jpeg_destroy_decompress;
        return r;
    }();
    return j;
}

// `pub` must stay the first member. libjpeg knows only a pointer to it, and on_error casts that
// pointer back to the whole ErrorMgr to reach `jump`.
struct ErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
};
// libjpeg's error_exit must not return to the library, and its default ends the process. The jump
// lands at the setjmp in decode_jpeg instead.
void on_error(j_common_ptr c) { longjmp(reinterpret_cast<ErrorMgr*>(c->err)->jump, 1); }
// Drops the text that libjpeg would otherwise print on stderr.
void on_message(j_common_ptr) {}

// Decodes a JPEG (header only when `out` is null) into BGR rows of `stride`.
bool decode_jpeg(const std::vector<BYTE>& data, UINT* w, UINT* h, BYTE* out, LONG stride, UINT maxW, UINT maxH) {
    const Jpeg& J = jpeg();
    if (!J.ok || data.size() < 4) return false;
    jpeg_decompress_struct d;
    ErrorMgr err;
    // jpeg_std_error fills all of `pub` with defaults, so the two overrides must come after it.
    // `d.err` must be set before the decompressor is created, since creation can already report
    // errors.
    d.err = J.jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.output_message = on_message;
    // The direct call returns 0 and goes on. Any libjpeg error below comes back here with 1, and
    // the decompressor's memory is freed before failure is returned.
    if (setjmp(err.jump)) {
        J.jpeg_destroy_decompress(&d);
        return false;
    }
    // The usual jpeg_create_decompress macro would call the linked function by name, so its
    // expansion is written out with the loaded pointer. The library compares version and struct
    // size with its own and raises an error on a mismatch.
    J.jpeg_CreateDecompress(&d, JPEG_LIB_VERSION, sizeof d);
    // The source reads `data` in place without copying, so the vector must stay unchanged until
    // the decompressor is destroyed.
    J.jpeg_mem_src(&d, data.data(), static_cast<unsigned long>(data.size()));
    if (J.jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
        J.jpeg_destroy_decompress(&d);
        return false;
    }
    *w = d.image_width;
    *h = d.image_height;
    // The header-only pass ends here with the size stored. The limits are not consulted, which is
    // why InitDecoder can pass zeros for them.
    if (!out) {
        J.jpeg_destroy_decompress(&d);
        return true;
    }
    // Checked before a row is written, as this keeps the output inside the caller's buffer: a
    // picture 641 wide fails against a limit of 640. The size has already been stored by then.
    if (d.image_width > maxW || d.image_height > maxH) {
        J.jpeg_destroy_decompress(&d);
        return false;
    }
    // Must stand between jpeg_read_header, which sets a default output colour space, and
    // jpeg_start_decompress, which acts on it. JCS_EXT_BGR is a libjpeg-turbo extension giving
    // three bytes per pixel.
    d.out_color_space = JCS_EXT_BGR;
    J.jpeg_start_decompress(&d);
    // jpeg_read_scanlines advances output_scanline, which ends the loop. With a stride of 1920,
    // scanline 2 starts at byte 3840; a picture narrower than the bitmap leaves the rest of each
    // row untouched.
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out + LONG(d.output_scanline) * stride;
        J.jpeg_read_scanlines(&d, &row, 1);
    }
    J.jpeg_finish_decompress(&d);
    J.jpeg_destroy_decompress(&d);
    return true;
}

// Reads the registry on each call, so a changed value takes effect at the next BeginDecode. A
// missing key, a missing value or a type other than REG_DWORD counts as 0.
DWORD pending_decodes() {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Sim\\Imaging", 0, 0, &k) != ERROR_SUCCESS) return 0;
    DWORD type = 0, v = 0, cb = sizeof v;
    LONG r = RegQueryValueExW(k, u"PendingDecodes", nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb);
    RegCloseKey(k);
    return r == ERROR_SUCCESS && type == REG_DWORD ? v : 0;
}

// A small reference count shared by the stand-in's objects.
template <class I>
class Object : public I {
public:
    // The caller receives its own reference. Identifiers that the class does not answer itself go
    // to Other, which must set `*out` in every case and supply a reference on success.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || Answers(iid)) {
            *out = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        return Other(iid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&m_cRef)); }
    // The count is kept in a local because the object may be gone by the time it is returned.
    STDMETHODIMP_(ULONG) Release() override {
        LONG n = InterlockedDecrement(&m_cRef);
        if (n == 0) delete this;
        return ULONG(n);
    }
    // Virtual so that `delete this` in Release also runs the derived destructors, which release
    // the bitmap or sink they hold.
    virtual ~Object() = default;

protected:
    virtual bool Answers(REFIID) = 0;
    virtual HRESULT Other(REFIID, void** out) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // A new object starts with one reference, owned by its creator. That is why the factory
    // methods and Bitmap::Other hand out fresh objects without calling AddRef.
    LONG m_cRef = 1;
};

// Sink and bitmap refer to each other, so the sink's methods that use the bitmap are defined
// below, once Bitmap is complete.
class Bitmap;

// The bitmap's sink: pixel data is written straight into the bitmap's
// buffer.
class BitmapSink : public Object<IImageSink> {
public:
    explicit BitmapSink(Bitmap* b);
    ~BitmapSink() override;
    bool Answers(REFIID iid) override { return IsEqualIID(iid, IID_IImageSink); }
    STDMETHODIMP BeginSink(ImageInfo* info, RECT*) override;
    // Nothing to flush: the pixels are already in the bitmap's buffer.
    STDMETHODIMP EndSink(HRESULT) override { return S_OK; }
    STDMETHODIMP SetPalette(const ColorPalette*) override { return S_OK; }
    STDMETHODIMP GetPixelDataBuffer(const RECT* rect, PixelFormat format, BOOL, BitmapData* data) override;
    STDMETHODIMP ReleasePixelDataBuffer(const BitmapData*) override { return S_OK; }
    // Pixels can reach the bitmap only through GetPixelDataBuffer; both push calls are refused.
    STDMETHODIMP PushPixelData(const RECT*, const BitmapData*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP PushRawData(const void*, UINT) override { return E_NOTIMPL; }

private:
    // A counted reference, taken in the constructor and dropped in the destructor, so the bitmap
    // outlives its sinks.
    Bitmap* m_pBitmap;
};

// Copies the descriptor, not the pixels. Scan0 still points at the caller's buffer, which must
// outlive the bitmap and its sinks and is not freed here.
class Bitmap : public Object<IBitmapImage> {
public:
    explicit Bitmap(const BitmapData& d) : m_Data(d) {}
    bool Answers(REFIID iid) override { return IsEqualIID(iid, IID_IBitmapImage); }
    HRESULT Other(REFIID iid, void** out) override {
        // Each query makes a new sink over the same pixels; its initial reference becomes the
        // caller's.
        if (IsEqualIID(iid, IID_IImageSink)) {
            *out = static_cast<IImageSink*>(new BitmapSink(this));
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP GetSize(ImageSize* s) override {
        if (!s) return E_POINTER;
        s->cx = LONG(m_Data.Width);
        s->cy = LONG(m_Data.Height);
        return S_OK;
    }
    STDMETHODIMP GetPixelFormatID(PixelFormat* f) override {
        if (!f) return E_POINTER;
        *f = m_Data.PixelFormat;
        return S_OK;
    }
    // Gives the whole bitmap's descriptor whatever rectangle or format is asked for. Writes
    // through Scan0 land directly in the buffer, so UnlockBits has nothing to copy back.
    STDMETHODIMP LockBits(const RECT*, UINT, PixelFormat, BitmapData* d) override {
        if (!d) return E_POINTER;
        *d = m_Data;
        return S_OK;
    }
    STDMETHODIMP UnlockBits(const BitmapData*) override { return S_OK; }
    STDMETHODIMP GetPalette(ColorPalette**) override { return E_NOTIMPL; }
    STDMETHODIMP SetPalette(const ColorPalette*) override { return E_NOTIMPL; }
    BitmapData m_Data;
};

BitmapSink::BitmapSink(Bitmap* b) : m_pBitmap(b) { b->AddRef(); }
BitmapSink::~BitmapSink() { m_pBitmap->Release(); }
STDMETHODIMP BitmapSink::BeginSink(ImageInfo* info, RECT*) {
    if (!info) return E_POINTER;
    // The picture must fit the bitmap it is decoded into.
    if (info->Width > m_pBitmap->m_Data.Width || info->Height > m_pBitmap->m_Data.Height) return E_INVALIDARG;
    // No conversion takes place between decoder and bitmap, so the formats must be equal.
    if (info->PixelFormat != m_pBitmap->m_Data.PixelFormat) return E_INVALIDARG;
    return S_OK;
}
// The descriptor covers the whole bitmap, not the requested rectangle. Decoder::Decode relies on
// this, using its Width and Height as the limits for decode_jpeg.
STDMETHODIMP BitmapSink::GetPixelDataBuffer(const RECT*, PixelFormat format, BOOL, BitmapData* data) {
    if (!data) return E_POINTER;
    if (format != m_pBitmap->m_Data.PixelFormat) return E_INVALIDARG;
    *data = m_pBitmap->m_Data;
    return S_OK;
}

// Expected order is InitDecoder, BeginDecode, Decode repeated while it returns E_PENDING, then
// EndDecode. The compressed bytes are kept in memory, and pixels are produced only in Decode.
class Decoder : public Object<IImageDecoder> {
public:
    bool Answers(REFIID iid) override { return IsEqualIID(iid, IID_IImageDecoder); }
    ~Decoder() override {
        // Covers a decoder dropped between BeginDecode and EndDecode.
        if (m_pSink) m_pSink->Release();
    }
    STDMETHODIMP InitDecoder(IStream* stream, DecoderInitFlag) override {
        if (!stream) return E_POINTER;
        // The whole stream from its start.
        LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        // Read in blocks until a read fails or yields nothing: 10000 bytes arrive as 4096, 4096
        // and 1808, then 0.
        BYTE buf[4096];
        ULONG n = 0;
        // A repeated initialisation replaces the earlier picture instead of appending to it.
        m_Data.clear();
        while (SUCCEEDED(stream->Read(buf, sizeof buf, &n)) && n > 0) m_Data.insert(m_Data.end(), buf, buf + n);
        // A JPEG starts with the marker FF D8. The size test comes first so that both bytes exist
        // when they are read.
        if (m_Data.size() < 2 || m_Data[0] != 0xFF || m_Data[1] != 0xD8) return E_FAIL;
        if (!decode_jpeg(m_Data, &m_Width, &m_Height, nullptr, 0, 0, 0)) return E_FAIL;
        return S_OK;
    }
    STDMETHODIMP TerminateDecoder() override { return S_OK; }
    STDMETHODIMP BeginDecode(IImageSink* sink, IPropertySetStorage*) override {
        if (!sink) return E_POINTER;
        ImageInfo info;
        GetImageInfo(&info);
        // The sink may refuse the size or format. It is asked before any member changes, so a
        // refusal leaves an earlier sink and pending count as they were.
        HRESULT hr = sink->BeginSink(&info, nullptr);
        if (FAILED(hr)) return hr;
        // The new sink is referenced before the old one is released; if both are the same object,
        // the reverse order could destroy it.
        sink->AddRef();
        if (m_pSink) m_pSink->Release();
        m_pSink = sink;
        m_nPending = pending_decodes();
        return S_OK;
    }
    STDMETHODIMP Decode() override {
        if (!m_pSink) return E_UNEXPECTED;
        // With a configured count of 2, the first two calls return E_PENDING and the third
        // decodes.
        if (m_nPending > 0) {
            --m_nPending;
            return E_PENDING;
        }
        RECT r{0, 0, LONG(m_Width), LONG(m_Height)};
        BitmapData d{};
        HRESULT hr = m_pSink->GetPixelDataBuffer(&r, PixelFormat24bppRGB, TRUE, &d);
        if (FAILED(hr)) return hr;
        UINT w, h;
        // The limits are the buffer's own size, so the fit is checked again at the point of
        // writing. `w` and `h` are required outputs but not used afterwards.
        const bool ok = decode_jpeg(m_Data, &w, &h, static_cast<BYTE*>(d.Scan0), d.Stride, d.Width, d.Height);
        // The buffer is given back whether or not decoding succeeded. The sink itself stays held
        // until EndDecode.
        m_pSink->ReleasePixelDataBuffer(&d);
        return ok ? S_OK : E_FAIL;
    }
    // Returns the status it was given, not the sink's result. Clearing the pointer makes a second
    // call, or a Decode after it, return E_UNEXPECTED.
    STDMETHODIMP EndDecode(HRESULT status) override {
        if (!m_pSink) return E_UNEXPECTED;
        m_pSink->EndSink(status);
        m_pSink->Release();
        m_pSink = nullptr;
        return status;
    }
    STDMETHODIMP GetFrameDimensionsCount(UINT* c) override {
        if (!c) return E_POINTER;
        *c = 1;
        return S_OK;
    }
    STDMETHODIMP GetFrameDimensionsList(GUID*, UINT) override { return E_NOTIMPL; }
    STDMETHODIMP GetFrameCount(const GUID*, UINT* c) override {
        if (!c) return E_POINTER;
        *c = 1;
        return S_OK;
    }
    STDMETHODIMP SelectActiveFrame(const GUID*, UINT i) override { return i == 0 ? S_OK : E_INVALIDARG; }
    // BeginDecode also uses this to describe the picture to the sink. Fields not set here read as
    // zero, the tile is the whole picture, and the 72 dpi is fixed, not taken from the JPEG.
    STDMETHODIMP GetImageInfo(ImageInfo* info) override {
        if (!info) return E_POINTER;
        memset(info, 0, sizeof *info);
        info->RawDataFormat = ImageFormatJPEG;
        info->PixelFormat = PixelFormat24bppRGB;
        info->Width = m_Width;
        info->Height = m_Height;
        info->TileWidth = m_Width;
        info->TileHeight = m_Height;
        info->Xdpi = info->Ydpi = 72.0;
        return S_OK;
    }

private:
    std::vector<BYTE> m_Data;
    UINT m_Width = 0, m_Height = 0;
    IImageSink* m_pSink = nullptr;
    DWORD m_nPending = 0;
};

// Only bitmaps over a caller's buffer and decoders over a stream can be created; the other calls
// return E_NOTIMPL.
class Factory : public Object<IImagingFactory> {
public:
    bool Answers(REFIID iid) override { return IsEqualIID(iid, IID_IImagingFactory); }
    STDMETHODIMP CreateImageFromStream(IStream*, IImage**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateImageFromFile(const WCHAR*, IImage**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateImageFromBuffer(const void*, UINT, UINT, IImage**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateNewBitmap(UINT, UINT, PixelFormat, IBitmapImage**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateBitmapFromImage(IImage*, UINT, UINT, PixelFormat, UINT, IBitmapImage**) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP CreateBitmapFromBuffer(BitmapData* d, IBitmapImage** out) override {
        if (!d || !out) return E_POINTER;
        *out = nullptr;
        // A row needs three bytes per pixel: width 5 needs a stride of at least 15, so 16 passes
        // and 12 fails. A negative stride, meaning bottom-up rows, fails for ordinary widths.
        if (d->PixelFormat != PixelFormat24bppRGB || !d->Scan0 || d->Stride < LONG(d->Width * 3)) return E_INVALIDARG;
        *out = new Bitmap(*d);
        return S_OK;
    }
    STDMETHODIMP CreateImageDecoder(IStream* stream, DecoderInitFlag flags, IImageDecoder** out) override {
        if (!stream || !out) return E_POINTER;
        *out = nullptr;
        auto* d = new Decoder;
        HRESULT hr = d->InitDecoder(stream, flags);
        if (FAILED(hr)) {
            // Drops the only reference and so deletes the decoder; `*out` stays null for the
            // caller.
            d->Release();
            return hr;
        }
        *out = d;
        return S_OK;
    }
    STDMETHODIMP CreateImageEncoderToStream(const CLSID*, IStream*, IImageEncoder**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateImageEncoderToFile(const CLSID*, const WCHAR*, IImageEncoder**) override { return E_NOTIMPL; }
    STDMETHODIMP GetInstalledDecoders(UINT*, void**) override { return E_NOTIMPL; }
    STDMETHODIMP GetInstalledEncoders(UINT*, void**) override { return E_NOTIMPL; }
    STDMETHODIMP InstallImageCodec(const void*) override { return E_NOTIMPL; }
    STDMETHODIMP UninstallImageCodec(const WCHAR*, UINT) override { return E_NOTIMPL; }
};

// The factory as a COM class of the module.
class FactoryObject : public CUnknown {
public:
    FactoryObject(LPUNKNOWN outer, HRESULT* phr) : CUnknown(u"ImagingFactory", outer, phr) {}
    ~FactoryObject() override {
        // Drops only this object's reference; a Factory that callers still hold lives on.
        if (m_pFactory) m_pFactory->Release();
    }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IImagingFactory)) {
            // The factory object lives on its own count from here.
            m_pFactory->AddRef();
            *out = static_cast<IImagingFactory*>(m_pFactory);
            return S_OK;
        }
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }

private:
    Factory* m_pFactory = new Factory;
};

CUnknown* create_factory(LPUNKNOWN outer, HRESULT* phr) { return new FactoryObject(outer, phr); }

}  // namespace

// The DirectShow base classes search this table by class id and call create_factory for a match.
CFactoryTemplate g_Templates[] = {
    {u"Imaging Factory", &CLSID_ImagingFactory, create_factory, nullptr, nullptr},
};
// Must equal the number of entries in g_Templates, since the base classes loop up to it.
int g_cTemplates = 1;

DSHOW_DLL_EXPORTS
