// The AMR source filter ("DSHOW-SPEECH_FRAME_PARSER_FILTER") of the
// speech_frame_parser library: narrow- and wide-band AMR files (storage
// format, or a headerless format chosen in the registry), ten frames a
// sample with real times, and the unframed and serial kinds.
#pragma once
#include "amr_framer.h"
#include "parser_skeleton/parser.h"

// {842235b1-dd10-4f19-a302-0d859729effd}
DSHOW_GUID(CLSID_AmrSourceFilter, 0x842235B1, 0xDD10, 0x4F19, 0xA3, 0x02, 0x0D, 0x85, 0x97, 0x29, 0xEF, 0xFD)

// HKEY_LOCAL_MACHINE: "MajorType" (the stream kind) and "SubType" (the frame format).
#define AMR_SELECTION_KEY u"SOFTWARE\\Velkor\\Multimedia\\AMR"

extern const AMOVIESETUP_FILTER g_AmrSourceSetup;

class AmrFormat : public ParserFormat {
public:
    const ParserTraits& Traits() const override;
    bool AcceptsInput(const GUID& subtype) const override;
    GUID InputSubtype() const override { return GUID_NULL; }
    HRESULT OutputType(CMediaType* mt) override;
    bool AnswersSeeking() override { return m_kind == kAmrNarrow || m_kind == kAmrWide; }
    void OnReaderFound() override;
    HRESULT Index(CInputPin* pin, uint32_t* frames, uint64_t* duration_ms) override;
    uint64_t SeekOffset(uint64_t ms) override { return m_framer.Seek(ms, m_kind); }
    void Deliver(CInputPin* pin) override;

    CAMRFramer m_framer;
    uint8_t m_kind = kAmrNarrow;   // before the registry applies: narrow-band
    uint8_t m_format = kAmrFormatStorage;
    uint32_t m_headerLength = 0;
    uint64_t m_durationMs = 0;

private:
    void DeliverSerial(CInputPin* pin);
};

class CAmrParser : public CParser {
public:
    CAmrParser(LPUNKNOWN outer, HRESULT* phr) : CParser(new AmrFormat, outer, phr) {}
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_AmrSourceSetup; }
};
