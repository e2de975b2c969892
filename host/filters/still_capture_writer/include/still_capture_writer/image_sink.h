// The image sink ("still_capture_writer.dll"): a renderer that writes each
// still picture it receives (a JPEG or raw picture in one-dimensional tiled
// memory, reached through a {tiled address, byte offset} descriptor) to the
// file the application names, and tells the application with graph event
// 0x101 whether the picture was written (parameter 1) or not (0).
#pragma once
#include "dshow/baseclasses.h"
#include "filters/tiled_memory.h"

DSHOW_GUID(CLSID_ImageSinkFilter, 0xD6A89C1E, 0xC550, 0x4FF8, 0xA5, 0xCE, 0x53, 0xF2, 0xF1, 0x34, 0x33, 0xA8)
DSHOW_GUID(IID_IImageSinkControl, 0x7F12E45F, 0xB224, 0x449E, 0x90, 0x7A, 0xA1, 0x8F, 0xCA, 0x14, 0xA5, 0x79)

inline constexpr GUID MEDIASUBTYPE_IJPG = FourccGuid(MAKEFOURCC('I', 'J', 'P', 'G'));
inline constexpr GUID MEDIASUBTYPE_RAW2 = FourccGuid(MAKEFOURCC('R', 'A', 'W', '2'));
inline constexpr GUID MEDIASUBTYPE_YVYU_SINK = FourccGuid(MAKEFOURCC('Y', 'V', 'Y', 'U'));

// The picture event: parameter 1 written, 0 not.
#define EC_IMAGE_SINK_PICTURE 0x101

extern "C++" {
struct IImageSinkControl : IUnknown {
    STDMETHOD(GetCaptureFile)(LPOLESTR* file) PURE;
    STDMETHOD(SetCaptureFile)(LPCOLESTR file) PURE;
};
}

// IStream over a file handle.
class CFileStream : public IStream {
public:
    // Opens `name` for writing (created anew) or reading; nullptr and the
    // failure in *phr when the platform refuses.
    static CFileStream* Open(LPCWSTR name, bool write, HRESULT* phr);
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Read(void* buf, ULONG cb, ULONG* read) override;
    STDMETHODIMP Write(const void* buf, ULONG cb, ULONG* written) override;
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override;
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

private:
    explicit CFileStream(HANDLE h) : m_hFile(h) {}
    virtual ~CFileStream();
    volatile LONG m_cRef = 1;
    HANDLE m_hFile;
};

class CImageSinkFilter;

class CImageSinkInputPin : public CRendererInputPin {
public:
    CImageSinkInputPin(CImageSinkFilter* filter, HRESULT* phr);
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
};

class CImageSinkFilter : public CBaseRenderer, public IFileSinkFilter2, public IImageSinkControl {
public:
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    CImageSinkFilter(LPUNKNOWN outer, HRESULT* phr);
    ~CImageSinkFilter() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    const AMOVIESETUP_FILTER* GetSetupData() override;

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;

    // IFileSinkFilter2
    STDMETHODIMP SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP SetMode(DWORD flags) override;
    STDMETHODIMP GetMode(DWORD* flags) override;
    // IImageSinkControl: nothing to do.
    STDMETHODIMP GetCaptureFile(LPOLESTR*) override;
    STDMETHODIMP SetCaptureFile(LPCOLESTR) override { return S_OK; }

    LONG Width() const { return m_width; }
    LONG Height() const { return m_height; }

private:
    WCHAR* m_pFileName = nullptr;
    DWORD m_mode = 0;
    int m_typeIndex = -1;
    LONG m_width = 640, m_height = 480;
    CFileStream* m_pFile = nullptr;
};

extern const AMOVIESETUP_FILTER g_ImageSinkSetup;
