// The codec filter library's catalogue: the sixteen filters' CLSIDs, the
// encoders' property tables behind IPropertyBag, and the filter classes of
// the four OpenMAX families. The module's class-factory table and setup
// records are in catalogue.cpp; the MJPEG decoder in mjpeg_decoder.h.
#pragma once
#include "codec_filters/omx_filter.h"

DSHOW_GUID(CLSID_H264Decoder, 0x6E7B7D21, 0x4439, 0x4AC2, 0x90, 0xCF, 0x7B, 0xE7, 0x45, 0x70, 0x47, 0xB4)
DSHOW_GUID(CLSID_H264Encoder, 0xD0A017D8, 0x691D, 0x4C7E, 0x9B, 0x1A, 0x8C, 0x9A, 0x85, 0x76, 0xB9, 0xD6)
DSHOW_GUID(CLSID_H263Decoder, 0xE80A155C, 0x0CB4, 0x4BB5, 0xA3, 0xC0, 0xB3, 0xA6, 0xA6, 0x79, 0x39, 0xE7)
DSHOW_GUID(CLSID_H263Encoder, 0x9FF38506, 0xDC94, 0x44EA, 0x80, 0x2F, 0x1C, 0xCC, 0x49, 0xAA, 0x08, 0x23)
DSHOW_GUID(CLSID_MPEG4Decoder, 0xFB7472E6, 0x5BAA, 0x4C12, 0x83, 0x6B, 0xB7, 0x2E, 0x34, 0xCE, 0x76, 0x6D)
DSHOW_GUID(CLSID_MPEG4Encoder, 0xEFD12AEE, 0x6771, 0x4B18, 0x96, 0xEC, 0xF3, 0x42, 0xF3, 0x32, 0xEC, 0x3B)
DSHOW_GUID(CLSID_MJPGDecoder, 0x7C81A537, 0x9264, 0x40F5, 0xBC, 0x27, 0x83, 0x7D, 0x36, 0x3A, 0x7F, 0x6C)
DSHOW_GUID(CLSID_NBAMRDecoder, 0x3525A410, 0x4450, 0x4503, 0xA6, 0x2E, 0xE2, 0x5E, 0x17, 0x4A, 0xA4, 0x38)
DSHOW_GUID(CLSID_WBAMRDecoder, 0x8CB2865B, 0x60C3, 0x4DEF, 0xBF, 0x42, 0x4C, 0x96, 0xE8, 0x4B, 0xD0, 0xBA)
DSHOW_GUID(CLSID_NBAMREncoder, 0x710887A0, 0x980F, 0x4FE6, 0x95, 0x41, 0x01, 0xDB, 0xE2, 0xF3, 0xB1, 0x11)
DSHOW_GUID(CLSID_WBAMREncoder, 0x67AB4664, 0x1099, 0x43D1, 0x8F, 0xD9, 0x0A, 0x35, 0x61, 0xAD, 0x6A, 0x1E)
DSHOW_GUID(CLSID_AACEncoder, 0x9A4898A7, 0x3EB8, 0x4955, 0x8F, 0xBB, 0x1D, 0xFD, 0xDF, 0x9E, 0x39, 0x18)
DSHOW_GUID(CLSID_EAACEncoder, 0x2650E3F3, 0x701E, 0x4BCE, 0xBF, 0x71, 0xD6, 0xB6, 0xE1, 0x85, 0xAA, 0x2C)
DSHOW_GUID(CLSID_EAACPLUSEncoder, 0xBBD711E1, 0x856D, 0x403A, 0x97, 0xDE, 0x8D, 0xB8, 0x37, 0x53, 0x9D, 0x5E)
DSHOW_GUID(CLSID_WMVDecoder, 0xA25112BB, 0x7EF2, 0x4C97, 0xB0, 0xC7, 0x0E, 0xE9, 0x33, 0x11, 0x0F, 0x52)
DSHOW_GUID(CLSID_AACDDecoder, 0xEC0F0267, 0xC767, 0x41D0, 0xBE, 0x9D, 0x5F, 0x7A, 0x8E, 0x1A, 0xD0, 0xC8)

// The encoder preset of the accelerator's video encoders (20 bytes).
constexpr OMX_INDEXTYPE OMX_VK_IndexParamVideoEncoderPreset = OMX_INDEXTYPE(0x7F000009);

// One table of encoder properties: each name is one 32-bit field of one
// OpenMAX parameter structure of port 1.
class EncoderPropertyTable {
public:
    static constexpr int kMaxEntries = 100;
    static constexpr int kMaxName = 100;
    struct Entry {
        WCHAR name[kMaxName];
        VARTYPE type;
        uint32_t offset;
        OMX_INDEXTYPE index;
        BYTE* structure;   // the filter's copy of the structure
        uint32_t size;
        bool kept;         // kept between calls (else made fresh each call)
    };
    // Adds an entry (constructors only); FALSE when the table is full.
    BOOL Add(LPCWSTR name, VARTYPE type, uint32_t offset, OMX_INDEXTYPE index, BYTE* structure, uint32_t size,
             bool kept);
    // The last entry with this exact name, or null.
    const Entry* Find(LPCWSTR name) const;
    int Count() const { return m_nEntries; }
    const Entry& At(int i) const { return m_Entries[i]; }

private:
    Entry m_Entries[kMaxEntries] = {};
    int m_nEntries = 0;
};

// The encoders' IPropertyBag over their family table and codec table.
class COMXEncoderFilter : public COMXFilter, public IPropertyBag {
public:
    // What the codec table's structure does on a refused read: the video
    // codec tables fail, the AMR and AAC tables (read once before the
    // search) go on and read the structure back after a write.
    enum class CodecKind { None, Video, AudioOnce };
    COMXEncoderFilter(const char* componentName, LPCWSTR filterName, LPUNKNOWN outer, HRESULT* phr, REFCLSID clsid,
                      OmxFamily family, const OMXPortRow* ports, const char* role = nullptr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) override;
    STDMETHODIMP Write(LPCOLESTR name, VARIANT* value) override;

    EncoderPropertyTable m_FamilyTable, m_CodecTable;
    CodecKind m_CodecKind = CodecKind::None;
    // The structures behind the tables (port 1).
    OMX_PARAM_PORTDEFINITIONTYPE m_PortDef{};
    BYTE m_Preset[20] = {};
    BYTE m_Codec[108] = {};      // the codec table's structure (the largest is 108 bytes)
    uint32_t m_CodecSize = 0;
    OMX_INDEXTYPE m_CodecIndex = OMX_IndexComponentStartUnused;
    BYTE m_MotionVector[32] = {};

protected:
    void AddCodec(LPCWSTR name, VARTYPE type, uint32_t offset);

private:
    HRESULT Fetch(const EncoderPropertyTable::Entry& e);
    void PrepareStructure(const EncoderPropertyTable::Entry& e);
};

// Creates the row's filter (the class-factory create functions).
CUnknown* CreateCodecFilter(int row, LPUNKNOWN outer, HRESULT* phr);
// The catalogue's rows: name and CLSID.
int CodecFilterRows();
LPCWSTR CodecFilterName(int row);
const CLSID& CodecFilterClsid(int row);
