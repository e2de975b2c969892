// The colour converter ("VK Parqet VR"): decoded NV12 or UYVY pictures in
// tiled memory become RGB565 pictures for the video renderer, converted by
// the display driver through the "ColorConversion" escape, into the
// renderer's surface when it hands one out ("GetParqetView"). The host
// touches no pixel.
#pragma once
#include <cstdint>

#include "dshow/baseclasses.h"

// {B0A377B8-4EB8-49CE-B0F4-F6213F70BE67}
DSHOW_GUID(CLSID_ColorConversionFilter, 0xB0A377B8, 0x4EB8, 0x49CE, 0xB0, 0xF4, 0xF6, 0x21, 0x3F, 0x70, 0xBE, 0x67)
// {119DCB72-0AD3-4530-8529-3AF879427A83}
DSHOW_GUID(IID_IColorConverterConfig, 0x119DCB72, 0x0AD3, 0x4530, 0x85, 0x29, 0x3A, 0xF8, 0x79, 0x42, 0x7A, 0x83)

struct IColorConverterConfig : IUnknown {
    STDMETHOD(SetOutputSize)(DWORD width, DWORD height) PURE;
};

extern const AMOVIESETUP_FILTER g_ColorConverterSetup;

// The record of the "ColorConversion" escape: eighteen 32-bit words.
inline constexpr int kColorConversionRecordBytes = 72;

class CColorConversionFilter : public CTransformFilter, public IColorConverterConfig {
public:
    CColorConversionFilter(LPUNKNOWN outer, HRESULT* phr);
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP SetOutputSize(DWORD width, DWORD height) override;

    CBasePin* GetPin(int n) override;
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override;
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_ColorConverterSetup; }

    // What the tests look at.
    DWORD SourceCode() const { return m_sourceCode; }
    DWORD SurfaceMode() const { return m_surfaceMode; }
    void OutputSize(DWORD* w, DWORD* h) const {
        *w = m_outW;
        *h = m_outH;
    }
    // The record of the last conversion asked for.
    const uint32_t* LastRequest() const { return m_lastRequest; }

private:
    HRESULT TakeSampleType(const AM_MEDIA_TYPE* mt, IMediaSample* out);

    DWORD m_sourceCode = 0;
    LONG m_inW = 0, m_inH = 0;
    DWORD m_outW = 0, m_outH = 0;
    bool m_outFollowsInput = false;   // the output size was taken from the input's
    DWORD m_surfaceMode = 0;
    HDC m_screen = nullptr;
    uint32_t m_lastRequest[18] = {};
};
