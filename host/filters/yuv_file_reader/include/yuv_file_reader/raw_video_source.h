// The raw video source ("DSHOW-RAWVIDEO_SOURCE_FILTER") of the
// yuv_file_reader library: files of uncompressed frames one after another,
// cut into frames of the size the application gives through
// IRawVideoConfig (width and height first, then the colour space).
#pragma once
#include "parser_skeleton/parser.h"

// {3C79EA30-7ECB-4E2F-9C6A-D517DDEA373B}
DSHOW_GUID(CLSID_RawVideoSourceFilter, 0x3C79EA30, 0x7ECB, 0x4E2F, 0x9C, 0x6A, 0xD5, 0x17, 0xDD, 0xEA, 0x37, 0x3B)
// The two raw-video stream kinds: {2828A5A0-FC96-11DE-8A39-0800200C9A66}, {02C6DFF0-FC98-11DE-8A39-0800200C9A66}.
DSHOW_GUID(RawVideoSubtypeA, 0x2828A5A0, 0xFC96, 0x11DE, 0x8A, 0x39, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66)
DSHOW_GUID(RawVideoSubtypeB, 0x02C6DFF0, 0xFC98, 0x11DE, 0x8A, 0x39, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66)
// {AD074DF0-FC94-11DE-0800-200C9A660000}
DSHOW_GUID(IID_IRawVideoConfig, 0xAD074DF0, 0xFC94, 0x11DE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66, 0x00, 0x00)

// The largest frame taken: the four buffers of a side, each aligned to 128,
// stay within a LONG.
constexpr DWORD kRawVideoMaxFrame = 0x1FFFFF00;

// The colour space code of 16-bit RGB 5-6-5.
constexpr DWORD kRawVideoRgb565 = 3;

struct IRawVideoConfig : IUnknown {
    // Stores the size; nothing is recomputed.
    STDMETHOD(SetFrameSize)(DWORD width, DWORD height) PURE;
    // Stores the colour space (a FOURCC, or 3) and recomputes the frame size.
    STDMETHOD(SetColorSpace)(DWORD colour_space) PURE;
};

extern const AMOVIESETUP_FILTER g_RawVideoSourceSetup;

class RawVideoFormat : public ParserFormat {
public:
    const ParserTraits& Traits() const override;
    bool AcceptsInput(const GUID&) const override { return true; }
    GUID InputSubtype() const override { return RawVideoSubtypeA; }
    HRESULT InputTypeAt(int position, CMediaType* mt) override;
    HRESULT OutputType(CMediaType* mt) override { return OutputTypeAt(0, mt); }
    HRESULT OutputTypeAt(int position, CMediaType* mt) override;
    const GUID& OutputMajorType() const override { return MEDIATYPE_Video; }
    ALLOCATOR_PROPERTIES OutputBuffers() const override { return {LONG(m_outputBuffers), LONG(m_outputSize), 128, 0}; }
    ALLOCATOR_PROPERTIES ReaderBuffers() const override { return {LONG(m_readerBuffers), LONG(m_frameSize), 0, 0}; }
    LONGLONG Duration(uint64_t) const override { return 0x7FFFFFFF; }
    HRESULT Index(CInputPin* pin, uint32_t* frames, uint64_t* duration_ms) override;
    uint64_t SeekOffset(uint64_t) override { return 0; }
    void Deliver(CInputPin* pin) override;

    void SetFrameSize(DWORD width, DWORD height) { m_width = width, m_height = height; }
    void SetColorSpace(DWORD colour_space);
    DWORD FrameSize() const { return m_frameSize; }

private:
    DWORD m_outputBuffers = 0, m_readerBuffers = 0, m_outputSize = 0, m_frameSize = 0;
    DWORD m_width = 0, m_height = 0, m_colourSpace = 0;
    bool m_endOfStream = false;   // once reached, later runs deliver nothing
};

class CRawVideoParser : public CParser, public IRawVideoConfig {
public:
    CRawVideoParser(LPUNKNOWN outer, HRESULT* phr) : CParser(new RawVideoFormat, outer, phr) {}
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP SetFrameSize(DWORD width, DWORD height) override;
    STDMETHODIMP SetColorSpace(DWORD colour_space) override;

private:
    RawVideoFormat* Raw() const { return static_cast<RawVideoFormat*>(m_pFormat); }
};
