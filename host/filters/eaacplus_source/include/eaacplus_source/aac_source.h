// The AAC source filter ("DSHOW-AAC_SOURCE_FILTER") of the adts_parser
// library: ADTS files, up to ten frames a sample, and ADIF files as a byte
// stream; SBR and PS learnt through the AAC probe.
#pragma once
#include "aac_framer.h"
#include "parser_skeleton/parser.h"

// {e93d8f02-795f-4950-be5c-33504ee0165e}
DSHOW_GUID(CLSID_AacSourceFilter, 0xE93D8F02, 0x795F, 0x4950, 0xBE, 0x5C, 0x33, 0x50, 0x4E, 0xE0, 0x16, 0x5E)

extern const AMOVIESETUP_FILTER g_AacSourceSetup;

class AacFormat : public ParserFormat {
public:
    AacFormat();
    const ParserTraits& Traits() const override;
    bool AcceptsInput(const GUID& subtype) const override;
    GUID InputSubtype() const override;
    HRESULT OutputType(CMediaType* mt) override;
    bool SeeksPositions() override { return m_framer.Type() == CAACFramer::kAdts; }
    HRESULT Index(CInputPin* pin, uint32_t* frames, uint64_t* duration_ms) override;
    uint64_t SeekOffset(uint64_t ms) override {
        return m_framer.Type() == CAACFramer::kAdts ? m_framer.Seek(ms) : (m_framer.SetCurrentFrame(0), 0);
    }
    void Deliver(CInputPin* pin) override;

    CAACFramer m_framer;
    AACFormatInfo m_format{};
};

class CAacParser : public CParser {
public:
    CAacParser(LPUNKNOWN outer, HRESULT* phr) : CParser(new AacFormat, outer, phr) {}
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_AacSourceSetup; }
};
