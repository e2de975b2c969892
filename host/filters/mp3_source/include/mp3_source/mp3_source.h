// The MP3 source filter ("DSHOW-MP3_SOURCE_FILTER") of the layer3_parser
// library: MPEG audio files with ID3 tags, one frame a sample, and the
// tags through IAMMediaContent.
#pragma once
#include "id3tagreader.h"
#include "mp3_framer.h"
#include <vector>

#include "parser_skeleton/parser.h"

// {94e2035a-dd8b-4c7c-b4bf-73eb2f26041b}
DSHOW_GUID(CLSID_Mp3SourceFilter, 0x94E2035A, 0xDD8B, 0x4C7C, 0xB4, 0xBF, 0x73, 0xEB, 0x2F, 0x26, 0x04, 0x1B)

extern const AMOVIESETUP_FILTER g_Mp3SourceSetup;

// Plugs MP3 into the parser skeleton and exposes the file's tags through the filter. Index runs
// when the input connects and fills the frame index, the gaps, the tag state and the format block.
// SeekOffset then makes one frame the framer's current one, and Deliver sends frames from there
// on. CMp3Parser's getters draw on the tag reader and ID3v1 record kept in the Mp3Format, so they
// have file data only after a connection.
class Mp3Format : public ParserFormat {
public:
    const ParserTraits& Traits() const override;
    bool AcceptsInput(const GUID& subtype) const override;
    GUID InputSubtype() const override;
    HRESULT OutputType(CMediaType* mt) override;
    HRESULT Index(CInputPin* pin, uint32_t* frames, uint64_t* duration_ms) override;
    uint64_t SeekOffset(uint64_t ms) override;
    // Bytes skipped in front of frame i while resynchronising.
    uint32_t Gap(uint32_t i) const { return i < m_gaps.size() ? m_gaps[i] : 0; }
    // Bytes by frame number, only as long as the last frame with a gap requires. Two skips of 4
    // bytes in front of frame 3 give m_gaps[3] = 8.
    std::vector<uint32_t> m_gaps;
    void Deliver(CInputPin* pin) override;

    CMP3Framer m_framer;
    CID3TagReader m_id3;
    Id3V1Record m_v1{};
    bool m_v1Found = false;
    // File offset where indexing starts, behind a leading ID3v2 tag; the frame lengths add up from
    // here.
    uint64_t m_firstOffset = 0;
    // Zero until Index has succeeded once, so an output type built earlier carries an empty block.
    Mp3FormatBlock m_format{};
};

class CMp3Parser : public CParser, public IAMMediaContent {
public:
    CMp3Parser(LPUNKNOWN outer, HRESULT* phr);
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_Mp3SourceSetup; }

    STDMETHODIMP get_AuthorName(BSTR* v) override;
    STDMETHODIMP get_Title(BSTR* v) override;
    STDMETHODIMP get_Rating(BSTR* v) override { return Text("POPM", v, false); }
    STDMETHODIMP get_Description(BSTR* v) override;
    STDMETHODIMP get_Copyright(BSTR* v) override { return Text("TCOP", v, true); }
    STDMETHODIMP get_BaseURL(BSTR* v) override { return Text("WXXX", v, false); }
    STDMETHODIMP get_LogoURL(BSTR* v) override { return Text("COMR", v, false); }
    STDMETHODIMP get_LogoIconURL(BSTR* v) override { return Text("COMR", v, false); }
    STDMETHODIMP get_WatermarkURL(BSTR* v) override { return Text("AENC", v, false); }
    STDMETHODIMP get_MoreInfoURL(BSTR* v) override { return Text("COMR", v, false); }
    STDMETHODIMP get_MoreInfoBannerImage(BSTR* v) override;
    STDMETHODIMP get_MoreInfoBannerURL(BSTR* v) override { return Text("COMR", v, false); }
    STDMETHODIMP get_MoreInfoText(BSTR* v) override;

    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // A text (wide: UTF-16 little-endian) as a BSTR.
    static HRESULT ConvertCharToBSTR(const void* text, BSTR* out, bool wide);

private:
    // The cast holds because the constructor hands CParser a new Mp3Format.
    Mp3Format* Mp3() const { return static_cast<Mp3Format*>(m_pFormat); }
    HRESULT Text(const char* id, BSTR* v, bool wide_if_marked);
    HRESULT V1OrText(const char* v1, const char* id, BSTR* v);
    // Scratch for the tag getters: each lookup reuses it, and the caller receives a BSTR copy.
    Id3Item m_item{};
    BYTE m_picture[kId3PictureBytes + 2] = {};
};
