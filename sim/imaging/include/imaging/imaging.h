// Our declarations of the platform's imaging API (the part the MJPEG
// decoder filter uses): the imaging factory, image decoders, bitmaps and
// image sinks. The stand-in module "imaging" serves CLSID_ImagingFactory.
#pragma once
#include "com/com.h"
#include "dshow/dshow.h"

typedef DWORD PixelFormat;
// Three bytes a pixel, so x pixels into a row is 3 * x bytes from the row's start.
#define PixelFormat24bppRGB 0x00021808u   // bytes blue, green, red per pixel

// The DWORD base fixes the size of the flag argument as it crosses the interface.
enum DecoderInitFlag : DWORD {
    DecoderInitFlagNone = 0,
    DecoderInitFlagNoBlock = 0x0001,
    DecoderInitFlagBuiltIn1st = 0x0002,
};

// Separate bits, so that they can be combined in the UINT flags of LockBits. With
// ImageLockModeUserInputBuf the caller supplies the pixel buffer through BitmapData.
enum ImageLockMode : UINT { ImageLockModeRead = 1, ImageLockModeWrite = 2, ImageLockModeUserInputBuf = 4 };

struct ImageInfo {
    GUID RawDataFormat;
    // Declared as DWORD because the member has the typedef's own name, which C++ does not let it
    // both use and redeclare in one struct.
    DWORD PixelFormat;   // a PixelFormat
    UINT Width, Height;
    UINT TileWidth, TileHeight;
    double Xdpi, Ydpi;
    UINT Flags;
};

// Describes a block of pixels in memory. Row y starts at Scan0 + y * Stride bytes, so step by
// Stride and not by Width: 5 pixels of 24 bits fill 15 bytes, but rows padded to 4 bytes lie 16
// apart. Stride is signed because a bottom-up image has a negative one.
struct BitmapData {
    UINT Width;
    UINT Height;
    LONG Stride;
    DWORD PixelFormat;   // a PixelFormat
    void* Scan0;
    UINT_PTR Reserved;
};

struct ImageSize {
    LONG cx, cy;
};
// Used only through pointers here, so incomplete types are enough.
struct ColorPalette;
struct IPropertySetStorage;
struct IImageDecoder;
struct IImageEncoder;
struct IImage;

// Callers and the module match these by value, so each must stay exact. The factory's class and
// interface ids differ only in the last digit of the first field, A8 against A7.
DSHOW_GUID(CLSID_ImagingFactory, 0x327ABDA8, 0x072B, 0x11D3, 0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E)
DSHOW_GUID(IID_IImagingFactory, 0x327ABDA7, 0x072B, 0x11D3, 0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E)
DSHOW_GUID(IID_IImageSink, 0x327ABDAE, 0x072B, 0x11D3, 0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E)
DSHOW_GUID(IID_IImageDecoder, 0x327ABDAD, 0x072B, 0x11D3, 0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E)
DSHOW_GUID(IID_IBitmapImage, 0x327ABDAF, 0x072B, 0x11D3, 0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E)
// The JPEG raw-data format.
DSHOW_GUID(ImageFormatJPEG, 0xB96B3CAE, 0x0728, 0x11D3, 0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E)

extern "C++" {

// Receives a decoder's output between BeginSink and EndSink. Here and in the interfaces below, the
// order of declaration is the vtable layout that both sides rely on, so methods must not be moved,
// inserted or dropped, even unused ones.
struct IImageSink : IUnknown {
    STDMETHOD(BeginSink)(ImageInfo* info, RECT* subarea) PURE;
    STDMETHOD(EndSink)(HRESULT status) PURE;
    STDMETHOD(SetPalette)(const ColorPalette* palette) PURE;
    // Lends the decoder memory of the sink to write `rect` into; each successful call is paired
    // with ReleasePixelDataBuffer. PushPixelData goes the other way, with pixels in the decoder's
    // own memory.
    STDMETHOD(GetPixelDataBuffer)(const RECT* rect, PixelFormat format, BOOL lastPass, BitmapData* data) PURE;
    STDMETHOD(ReleasePixelDataBuffer)(const BitmapData* data) PURE;
    STDMETHOD(PushPixelData)(const RECT* rect, const BitmapData* data, BOOL lastPass) PURE;
    STDMETHOD(PushRawData)(const void* buffer, UINT size) PURE;
};

// Order of calls: InitDecoder with the stream, BeginDecode with the sink, Decode, EndDecode with
// the resulting status, then TerminateDecoder.
struct IImageDecoder : IUnknown {
    STDMETHOD(InitDecoder)(IStream* stream, DecoderInitFlag flags) PURE;
    STDMETHOD(TerminateDecoder)() PURE;
    STDMETHOD(BeginDecode)(IImageSink* sink, IPropertySetStorage* options) PURE;
    STDMETHOD(Decode)() PURE;
    STDMETHOD(EndDecode)(HRESULT status) PURE;
    STDMETHOD(GetFrameDimensionsCount)(UINT* count) PURE;
    // `count` is the number of GUIDs the caller's array has room for, as got from
    // GetFrameDimensionsCount.
    STDMETHOD(GetFrameDimensionsList)(GUID* dimensions, UINT count) PURE;
    STDMETHOD(GetFrameCount)(const GUID* dimension, UINT* count) PURE;
    STDMETHOD(SelectActiveFrame)(const GUID* dimension, UINT index) PURE;
    STDMETHOD(GetImageInfo)(ImageInfo* info) PURE;
};

struct IBitmapImage : IUnknown {
    STDMETHOD(GetSize)(ImageSize* size) PURE;
    STDMETHOD(GetPixelFormatID)(PixelFormat* format) PURE;
    // Fills `data` with the address and stride of the locked pixels, which are valid until
    // UnlockBits is called with the same structure.
    STDMETHOD(LockBits)(const RECT* rect, UINT flags, PixelFormat format, BitmapData* data) PURE;
    STDMETHOD(UnlockBits)(const BitmapData* data) PURE;
    STDMETHOD(GetPalette)(ColorPalette** palette) PURE;
    STDMETHOD(SetPalette)(const ColorPalette* palette) PURE;
};

// Objects come back through the last parameter with a reference that the caller must release, as
// COM requires.
struct IImagingFactory : IUnknown {
    STDMETHOD(CreateImageFromStream)(IStream* stream, IImage** image) PURE;
    STDMETHOD(CreateImageFromFile)(const WCHAR* file, IImage** image) PURE;
    STDMETHOD(CreateImageFromBuffer)(const void* buffer, UINT size, UINT disposal, IImage** image) PURE;
    STDMETHOD(CreateNewBitmap)(UINT width, UINT height, PixelFormat format, IBitmapImage** bitmap) PURE;
    STDMETHOD(CreateBitmapFromImage)(IImage* image, UINT width, UINT height, PixelFormat format, UINT hints,
                                     IBitmapImage** bitmap) PURE;
    STDMETHOD(CreateBitmapFromBuffer)(BitmapData* data, IBitmapImage** bitmap) PURE;
    STDMETHOD(CreateImageDecoder)(IStream* stream, DecoderInitFlag flags, IImageDecoder** decoder) PURE;
    STDMETHOD(CreateImageEncoderToStream)(const CLSID* clsid, IStream* stream, IImageEncoder** encoder) PURE;
    STDMETHOD(CreateImageEncoderToFile)(const CLSID* clsid, const WCHAR* file, IImageEncoder** encoder) PURE;
    // The codec records are passed as void pointers because this header declares no type for them;
    // the slots still hold their places in the vtable.
    STDMETHOD(GetInstalledDecoders)(UINT* count, void** codecs) PURE;
    STDMETHOD(GetInstalledEncoders)(UINT* count, void** codecs) PURE;
    STDMETHOD(InstallImageCodec)(const void* info) PURE;
    STDMETHOD(UninstallImageCodec)(const WCHAR* name, UINT flags) PURE;
};

}  // extern "C++"
