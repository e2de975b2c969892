// The Motion-JPEG decoder filter: every input sample (one JPEG picture)
// becomes one top-down 24-bit RGB output sample, decoded on the host's CPU
// through the platform imaging API, straight into the output sample.
#pragma once
#include "dshow/baseclasses.h"
#include "imaging/imaging.h"

class CMJPEGDecoder : public CTransformFilter {
public:
    static constexpr DWORD kFrameBufferSize = 1920 * 1080 * 3;   // 6220800
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    CMJPEGDecoder(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid);
    ~CMJPEGDecoder() override;
    const AMOVIESETUP_FILTER* GetSetupData() override;

    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT StartStreaming() override { return S_OK; }
    HRESULT StopStreaming() override { return S_OK; }
    HRESULT CompleteConnect(PIN_DIRECTION, IPin*) override { return S_OK; }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;

    IImagingFactory* m_pImagingFactory = nullptr;
    HGLOBAL m_hFrameBuffer = nullptr;

private:
    IStream* m_pStream = nullptr;
    IImageDecoder* m_pDecoder = nullptr;
    IBitmapImage* m_pBitmap = nullptr;
    IImageSink* m_pSink = nullptr;
    void ReleaseFrame();
};
