// The media-type map, the check of a media type against a port, the
// configuration of a port from a media type and the media type a port
// offers.
#include <cstdlib>
#include <cstring>

#include "OMX_Image.h"
#include "OMX_VK_Video.h"
#include "codec_filters/omx_filter.h"
#include "omx_trace.h"

namespace {

// The code translates between DirectShow media types and OpenMAX IL port settings, with one table
// as the shared dictionary for both directions. A proposed type is first checked against what the
// component reports for the port. An accepted type is then written into the port definition, and
// the picture size, codec configuration and RGB565 choice are kept in filter members. Offered
// types are built the other way, from the component's port format plus the stored bitmap header.
// The input port has to be configured before the output port, because output set-up uses the input
// height and, for images, the input width as a fallback.
DSHOW_GUID(Mp3AudioSubtype, 0xE4CCE2D0, 0x978B, 0x45ED, 0xAD, 0x95, 0x5C, 0x5F, 0x60, 0x89, 0xB2, 0x20)

constexpr DWORD FCC(const char s[5]) { return MAKEFOURCC(s[0], s[1], s[2], s[3]); }
// The four characters go into the GUID as they stand, so case matters: "mp4v" and "MP4V" give
// different subtypes, and each spelling that is to be recognised needs its own row in kMap.
constexpr GUID SUB(const char s[5]) { return FourccGuid(FCC(s)); }

// One line of the map, filled by position, so the field order must match the initialisers below. A
// colour of -1 means the row has no colour and is skipped when searching by colour. For the RGB
// rows fourcc holds 3, the BI_BITFIELDS compression value, instead of four characters.
struct Row {
    GUID major, subtype;
    DWORD fourcc;
    uint32_t domain, coding;
    int32_t colour;
    WORD bits;
    const char* mime;
    const char* name;
};

const GUID A = MEDIATYPE_Audio, V = MEDIATYPE_Video, S = MEDIATYPE_Stream, B = MEDIATYPE_VideoBuffered;

// Row order is significant, since each search returns its first match. Coding 4 in domain 1 yields
// "mp4v", not "MP4V", and colour 39 yields the NV12 row, not the YV12 one. A new alias belongs
// below the row that should be offered. GUID_NULL rows match a type whose subtype really is
// GUID_NULL; they are not wildcards.
const Row kMap[] = {
    {A, GUID_NULL, 0, 0, 0, -1, 0, "audio/none", "Audio/NULL"},
    {A, AacAudioSubtype, 0, 0, 21, -1, 0, "audio/mpeg4-generic", "Audio/AAC"},
    {A, FourccGuid(0x00FF), 0, 0, 21, -1, 0, "audio/mpeg4-generic", "Audio/AAC"},
    {A, FourccGuid(0x0055), 0, 0, 22, -1, 0, "audio/mpeg", "Audio/MP3"},
    {A, Mp3AudioSubtype, 0, 0, 22, -1, 0, "audio/mpeg", "Audio/MP3"},
    {A, AmrNbSubtype, 0, 0, 4, -1, 0, "audio/AMR", "Audio/AMR"},
    {A, AmrWbSubtype, 0, 0, 4, -1, 0, "audio/AMR-WB", "Audio/AMR-WB"},
    {A, MEDIASUBTYPE_PCM, 0, 0, 2, -1, 16, "audio/PCMU", "Audio/PCM"},
    {V, GUID_NULL, 0, 1, 0, -1, 0, "video/none", "Video/NULL"},
    {V, SUB("mp2v"), FCC("mp2v"), 1, 2, -1, 0, "video/mpeg", "Video/MPEG-2"},
    {V, SUB("mp4v"), FCC("mp4v"), 1, 4, -1, 0, "video/mp4", "Video/MPEG-4"},
    {V, SUB("MP4V"), FCC("mp4v"), 1, 4, -1, 0, "video/mp4", "Video/MPEG-4"},
    {V, SUB("MPG4"), FCC("mp4v"), 1, 4, -1, 0, "video/mp4", "Video/MPEG-4"},
    {V, SUB("mpg4"), FCC("mp4v"), 1, 4, -1, 0, "video/mp4", "Video/MPEG-4"},
    {V, SUB("H263"), FCC("h263"), 1, 3, -1, 0, "video/H263", "Video/H.263"},
    {V, SUB("H264"), FCC("h264"), 1, 7, -1, 0, "video/H264", "Video/H.264"},
    {V, SUB("WMV3"), FCC("WMV3"), 1, 5, -1, 0, "video/x-ms-wmv", "Video/WMV"},
    {V, SUB("wmv3"), FCC("wmv3"), 1, 5, -1, 0, "video/x-ms-wmv", "Video/WMV"},
    {V, SUB("WVC1"), FCC("WVC1"), 1, 5, -1, 0, "video/x-ms-wmv", "Video/WMV"},
    {V, SUB("wvc1"), FCC("wvc1"), 1, 5, -1, 0, "video/x-ms-wmv", "Video/WMV"},
    {V, SUB("MJPG"), 0, 2, 2, -1, 0, "video/mjpeg", "Video/MJPEG"},
    {S, GUID_NULL, 0, 1, 0, -1, 0, "video/none", "Stream/NULL"},
    {S, SUB("mp2v"), FCC("mp2v"), 1, 2, -1, 0, "video/mpeg", "Stream/MPEG-2"},
    {S, SUB("mp4v"), FCC("mp4v"), 1, 4, -1, 0, "video/mp4", "Stream/MPEG-4"},
    {S, SUB("H263"), FCC("h263"), 1, 3, -1, 0, "video/H263", "Stream/H.263"},
    {S, SUB("H264"), FCC("h264"), 1, 7, -1, 0, "video/H264", "Stream/H.264"},
    {S, SUB("WMV3"), FCC("wmv3"), 1, 5, -1, 0, "video/vc1", "Stream/WMV"},
    {V, SUB("UYVY"), FCC("UYVY"), 1, 0, 25, 16, "video/raw", "Video/UYVY"},
    {V, SUB("YUY2"), FCC("YUY2"), 1, 0, 27, 16, "video/raw", "Video/YUY2"},
    {V, SUB("YVYU"), FCC("YVYU"), 1, 0, 28, 16, "video/raw", "Video/YVYU"},
    {V, SUB("NV12"), FCC("NV12"), 1, 0, 39, 8, "video/raw", "Video/YV12"},
    {B, SUB("YV12"), FCC("YV12"), 1, 0, 39, 8, "video/raw", "VBuff/YV12"},
    {B, SUB("YUY2"), FCC("YUY2"), 1, 0, 27, 16, "video/raw", "VBuff/YUY2"},
    {V, MEDIASUBTYPE_RGB565, 3, 1, 0, 6, 16, "video/raw", "Video/RGB565"},
    {V, MEDIASUBTYPE_RGB24, 3, 1, 0, 11, 24, "video/raw", "Video/RGB"},
    {V, MEDIASUBTYPE_RGB32, 3, 1, 0, 16, 32, "video/raw", "Video/ARGB"},
    {B, MEDIASUBTYPE_RGB565, 3, 1, 0, 6, 16, "video/raw", "VBuff/RGB565"},
    {V, SUB("IJPG"), 0, 2, 2, 0, 0, "image/jpeg", "Image/JPEG"},
};
// Catches a row added or dropped by accident; change the count together with the table.
static_assert(sizeof kMap / sizeof kMap[0] == 38);

struct DomainRow {
    uint32_t domain;
    GUID major;
    const char* name;
};
// Image ports (domain 2) are offered under the video major type, which agrees with the MJPG and
// IJPG rows above.
const DomainRow kDomains[] = {{0, A, "Audio"}, {1, V, "Video"}, {2, V, "Image"}, {3, S, "Other"}};

// Major type and subtype must both match, so a subtype listed only under video is not found under
// stream. Null and unlisted types both give null, which the lookups below turn into their fallback
// values.
const Row* row_of(const AM_MEDIA_TYPE* mt) {
    if (!mt) return nullptr;
    for (const Row& r : kMap)
        if (IsEqualGUID(r.major, mt->majortype) && IsEqualGUID(r.subtype, mt->subtype)) return &r;
    return nullptr;
}

constexpr OMX_VERSIONTYPE kV110 = {{1, 1, 0, 0}};

// Every parameter structure handed to the component must state its own size and version, so both
// are set after the clearing. T needs an nPortIndex member; structures without one are filled by
// hand.
template <class T>
void init(T& s, OMX_U32 port) {
    memset(&s, 0, sizeof s);
    s.nSize = sizeof s;
    s.nVersion = kV110;
    s.nPortIndex = port;
}

// Copies bytes instead of storing through a DWORD pointer, so p needs no alignment.
void put32(BYTE* p, DWORD v) { memcpy(p, &v, 4); }

// Two 16-byte rectangles, two 4-byte rates and the 8-byte frame time make 48 bytes; the 40-byte
// bitmap header then ends at 88. VIDEOINFOHEADER2 has 24 more bytes before its bitmap header: 72 +
// 40 = 112.
constexpr ULONG kVideoInfoMin = 88;    // VIDEOINFOHEADER: the bitmap header ends at 88
constexpr ULONG kVideoInfo2Min = 112;  // VIDEOINFOHEADER2

}  // namespace

int OMXMediaTypeRows() { return int(sizeof kMap / sizeof kMap[0]); }

// The fallback equals none of the domains 0, 1 and 2 that CheckPortMediaType compares with, so an
// unlisted type is refused on each kind of port.
uint32_t OMXDomainOf(const AM_MEDIA_TYPE* mt) {
    const Row* r = row_of(mt);
    return r ? r->domain : 0x7F000000u;
}
uint32_t OMXCodingOf(const AM_MEDIA_TYPE* mt) {
    const Row* r = row_of(mt);
    return r ? r->coding : 0;
}
// A listed type without a colour returns -1 as unsigned, 0xFFFFFFFF, while an unlisted type
// returns 0. The two cases therefore differ.
uint32_t OMXColourOf(const AM_MEDIA_TYPE* mt) {
    const Row* r = row_of(mt);
    return r ? uint32_t(r->colour) : 0;
}
// On failure the three outputs are left untouched, so the caller's defaults survive. Colour 6, for
// example, stops at the Video/RGB565 row and gives fourcc 3 and 16 bits; the VBuff row with the
// same colour is not reached.
bool OMXSubtypeOfColour(uint32_t colour, GUID* subtype, DWORD* fourcc, WORD* bits) {
    for (const Row& r : kMap)
        if (r.colour >= 0 && uint32_t(r.colour) == colour) {
            *subtype = r.subtype;
            *fourcc = r.fourcc;
            *bits = r.bits;
            return true;
        }
    return false;
}
// Coding 0 is no useful key here: in domain 1 it finds the GUID_NULL row first. FormatMediaType
// looks raw formats up by colour instead.
GUID OMXSubtypeOfCoding(uint32_t domain, uint32_t coding) {
    for (const Row& r : kMap)
        if (r.domain == domain && r.coding == coding) return r.subtype;
    return MEDIASUBTYPE_None;
}
GUID OMXMajorOfDomain(uint32_t domain) {
    for (const DomainRow& d : kDomains)
        if (d.domain == domain) return d.major;
    return MEDIATYPE_Stream;
}

// The port's own domain, read from the component, selects the test. Video and audio ports are
// asked for their formats one by one, while an image port is compared with the single format in
// its definition. Coded types compare by coding; raw video and image types, with coding 0, compare
// by colour.
HRESULT COMXFilter::CheckPortMediaType(const CMediaType* mt, OMX_U32 port) {
    OMX_PARAM_PORTDEFINITIONTYPE def;
    if (!mt || FAILED(GetPortDef(port, &def))) return VFW_E_TYPE_NOT_ACCEPTED;
    const uint32_t domain = OMXDomainOf(mt), coding = OMXCodingOf(mt), colour = OMXColourOf(mt);
    // Applies to the output port with a VIDEOINFO block only: source and target rectangles must be
    // identical, so cropping or scaling through them is refused. Two all-zero rectangles pass,
    // which is what FormatMediaType puts in the types it offers.
    auto rects_equal = [&]() {
        if (port != 1 || !IsEqualGUID(mt->formattype, FORMAT_VideoInfo)) return true;
        if (!mt->pbFormat || mt->cbFormat < kVideoInfoMin) return false;
        auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
        return memcmp(&vih->rcSource, &vih->rcTarget, sizeof(RECT)) == 0;
    };
    switch (def.eDomain) {
        case OMX_PortDomainVideo: {
            if (domain != 1 || !rects_equal()) return VFW_E_TYPE_NOT_ACCEPTED;
            // The bound ends the search even if the component never reports that its list is
            // finished.
            for (OMX_U32 i = 0; i < 10; ++i) {
                OMX_VIDEO_PARAM_PORTFORMATTYPE f;
                init(f, port);
                f.nIndex = i;
                OMX_ERRORTYPE e = OMX_GetParameter(m_hComponent, OMX_IndexParamVideoPortFormat, &f);
                if (e == OMX_ErrorNoMore) return VFW_E_TYPE_NOT_ACCEPTED;
                // An error other than the end of the list skips just this index. Comparing f would
                // be pointless, as it may still hold the zeros from init.
                if (e != OMX_ErrorNone) continue;
                if (coding != 0 && coding == uint32_t(f.eCompressionFormat)) return S_OK;
                if (coding == 0 && colour == uint32_t(f.eColorFormat)) return S_OK;
            }
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        case OMX_PortDomainAudio: {
            if (domain != 0) return VFW_E_TYPE_NOT_ACCEPTED;
            for (OMX_U32 i = 0; i < 10; ++i) {
                OMX_AUDIO_PARAM_PORTFORMATTYPE f;
                init(f, port);
                f.nIndex = i;
                OMX_ERRORTYPE e = OMX_GetParameter(m_hComponent, OMX_IndexParamAudioPortFormat, &f);
                if (e == OMX_ErrorNoMore) return VFW_E_TYPE_NOT_ACCEPTED;
                // Audio with coding 0, the Audio/NULL row, is accepted at the first index that
                // does not end the list. For other types a failed query leaves eEncoding at the
                // zero from init, which cannot equal a non-zero coding.
                if (coding == 0 || coding == uint32_t(f.eEncoding)) return S_OK;
            }
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        case OMX_PortDomainImage:
            if (domain != 2 || !rects_equal()) return VFW_E_TYPE_NOT_ACCEPTED;
            if (coding != 0) return coding == uint32_t(def.format.image.eCompressionFormat) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
            return colour == uint32_t(def.format.image.eColorFormat) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        default: return VFW_E_TYPE_NOT_ACCEPTED;
    }
}

HRESULT COMXFilter::CheckInputType(const CMediaType* mt) { return CheckPortMediaType(mt, 0); }

HRESULT COMXFilter::CheckOutputType(const CMediaType* mt) {
    // RGB565 video is accepted without asking the component, which need not support it: CopyOutput
    // converts the NV12 picture. This path also skips the rectangle test.
    if (mt && IsEqualGUID(mt->majortype, MEDIATYPE_Video) && IsEqualGUID(mt->subtype, MEDIASUBTYPE_RGB565)) return S_OK;
    return CheckPortMediaType(mt, 1);
}

BOOL COMXFilter::IsRGB565Output(const CMediaType* mt) {
    return mt && IsEqualGUID(mt->subtype, MEDIASUBTYPE_RGB565);
}

HRESULT COMXFilter::SetInputType(const CMediaType* mt) { return SetPortFromMediaType(mt, 0); }
HRESULT COMXFilter::SetOutputType(const CMediaType* mt) { return SetPortFromMediaType(mt, 1); }

// Replaces the configuration bytes that InsertConfig puts in front of the next input buffer. A
// null pointer or zero length just clears them, which InsertConfig uses once they are sent. The
// old block is freed before the copy, so p must not point into it.
void COMXFilter::SetPendingConfig(const BYTE* p, DWORD n) {
    delete[] m_pCodecConfig;
    m_pCodecConfig = nullptr;
    m_cbCodecConfig = 0;
    if (!p || !n) return;
    m_pCodecConfig = new BYTE[n];
    memcpy(m_pCodecConfig, p, n);
    m_cbCodecConfig = n;
}

// Dispatches on the domain the component reports, not on the media type's. The definition just
// read is passed on and modified, so fields the helpers don't touch keep the component's values.
HRESULT COMXFilter::SetPortFromMediaType(const CMediaType* mt, OMX_U32 port) {
    OMX_PARAM_PORTDEFINITIONTYPE def;
    init(def, port);
    OMX_ERRORTYPE e = OMX_GetParameter(m_hComponent, OMX_IndexParamPortDefinition, &def);
    if (e != OMX_ErrorNone) return MapOMXError(e);
    switch (def.eDomain) {
        case OMX_PortDomainVideo: return SetVideoPort(mt, port, def);
        case OMX_PortDomainImage: return SetImagePort(mt, port, def);
        case OMX_PortDomainAudio: return SetAudioPort(mt, port, def);
        default: return VFW_E_TYPE_NOT_ACCEPTED;
    }
}

HRESULT COMXFilter::SetVideoPort(const CMediaType* mt, OMX_U32 port, OMX_PARAM_PORTDEFINITIONTYPE& def) {
    OMX_VIDEO_PARAM_PORTFORMATTYPE fmt;
    init(fmt, port);
    fmt.nIndex = 0;
    const uint32_t cameraMax = m_nCameraMaxBuffers;
    // 1. Buffer count.
    if (port == 1) {
        // The compression tested here is still the component's current one, since the new coding
        // is stored further down. A raw output with a minimum of 4 buffers gets 5; a coded output
        // gets the camera's maximum. On the input port the roles swap: coded gets 4, raw the
        // camera's maximum.
        def.nBufferCountActual = def.nBufferCountMin + 1;
        m_bRgb565Output = IsRGB565Output(mt);
        if (def.format.video.eCompressionFormat != 0) def.nBufferCountActual = cameraMax;
    } else {
        def.nBufferCountActual = def.format.video.eCompressionFormat != 0 ? 4 : cameraMax;
    }
    // 2. Coding and colour.
    fmt.eCompressionFormat = OMX_VIDEO_CODINGTYPE(OMXCodingOf(mt));
    fmt.eColorFormat = def.format.video.eColorFormat;
    // With RGB565 output the component keeps its own colour, because the conversion happens in the
    // filter. The flag is written on port 1 only, so a call for port 0 sees the value left by the
    // last output set-up.
    if (fmt.eCompressionFormat == 0 && !m_bRgb565Output) fmt.eColorFormat = OMX_COLOR_FORMATTYPE(OMXColourOf(mt));
    def.format.video.eCompressionFormat = fmt.eCompressionFormat;
    def.format.video.eColorFormat = fmt.eColorFormat;
    // 3. Format block.
    ULONG bmiOfs, minLen;
    bool vi2 = false;
    if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo)) {
        bmiOfs = 48;
        minLen = kVideoInfoMin;
    } else if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo2) || IsEqualGUID(mt->formattype, FORMAT_MPEG2Video)) {
        bmiOfs = 72;
        minLen = kVideoInfo2Min;
        vi2 = true;
    } else {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The bitmap header is read from the block: a shorter block is refused.
    if (!mt->pbFormat || mt->cbFormat < minLen) return VFW_E_TYPE_NOT_ACCEPTED;
    const BYTE* blk = mt->pbFormat;
    // The stored header serves both ports and holds the last one set; FormatMediaType later takes
    // the size of offered types from it.
    memcpy(&m_InputBitmapInfo, blk + bmiOfs, sizeof m_InputBitmapInfo);
    LONGLONG avg;
    // AvgTimePerFrame lies at offset 40 in both header layouts, behind the two rectangles and two
    // rates. It is copied out because the block's alignment is not assumed.
    memcpy(&avg, blk + 40, 8);
    if (avg != 0) {
        // The time is in 100 ns units and the division truncates: 333667 gives 29, stored as 29 <<
        // 16 in 16.16 fixed point. The longer header layouts use 30 whatever time they carry.
        uint32_t rate = vi2 ? 30u : uint32_t(10000000u / uint32_t(avg));
        def.format.video.xFramerate = fmt.xFramerate = rate << 16;
        if (port == 0 && fmt.eCompressionFormat == 0) m_AvgTimePerFrame = avg;
    } else if (vi2) {
        def.format.video.xFramerate = fmt.xFramerate = 30u << 16;
    }
    const ULONG extraOfs = minLen;
    if (mt->cbFormat > extraOfs) {
        if (fmt.eCompressionFormat == OMX_VIDEO_CodingWMV) {
            def.nBufferCountActual = 3;
            // While this is set, InsertConfig checks m_bVc1StartCodes for each buffer, so the
            // four-byte frame start can be added even after the configuration itself has been
            // sent.
            m_bCodecConfig = TRUE;
            const GUID& st = mt->subtype;
            if (IsEqualGUID(st, SUB("WVC1")) || IsEqualGUID(st, SUB("wvc1"))) {
                // The first byte behind the bitmap header is left out. A 120-byte VIDEOINFO block
                // has 32 extra bytes, so 31 are kept, starting at offset 89. A single extra byte
                // leaves nothing and clears the pending configuration.
                SetPendingConfig(blk + extraOfs + 1, mt->cbFormat > extraOfs + 1 ? mt->cbFormat - extraOfs - 1 : 0);
                m_bVc1StartCodes = TRUE;
            } else if (IsEqualGUID(st, SUB("WMV3")) || IsEqualGUID(st, SUB("wmv3"))) {
                if (mt->cbFormat - extraOfs < 4) return VFW_E_TYPE_NOT_ACCEPTED;
                // A 36-byte block built from six 32-bit words, the third being the four bytes
                // behind the bitmap header. Height goes before width, and both are made positive
                // because a top-down bitmap has a negative height. The last 12 bytes stay zero.
                BYTE seq[36] = {};
                put32(seq, 0xC5000064u);
                put32(seq + 4, 4);
                memcpy(seq + 8, blk + extraOfs, 4);
                put32(seq + 12, DWORD(std::abs(m_InputBitmapInfo.biHeight)));
                put32(seq + 16, DWORD(std::abs(m_InputBitmapInfo.biWidth)));
                put32(seq + 20, 12);
                SetPendingConfig(seq, sizeof seq);
                m_bVc1StartCodes = FALSE;
            }
        } else if (port == 0 && fmt.eCompressionFormat != 0 && !vi2) {
            // Other coded input formats pass on their extra bytes unchanged, and only from the
            // short header layout.
            SetPendingConfig(blk + extraOfs, mt->cbFormat - extraOfs);
        }
    }
    // 5. Frame geometry.
    const uint32_t w = uint32_t(m_InputBitmapInfo.biWidth), h = uint32_t(std::abs(m_InputBitmapInfo.biHeight));
    def.format.video.nFrameWidth = w;
    def.format.video.nStride = OMX_S32(w);
    def.format.video.nFrameHeight = h;
    if (port == 1) {
        m_OutWidth = w;
        m_OutHeight = h;
        // Output rows follow the renderer's surface pitch instead of the picture width set above.
        def.format.video.nStride = OutputStride();
    } else {
        m_InWidth = w;
        m_InHeight = h;
    }
    // Both ports use the input height, so the input port must have been set first. On port 0 the
    // member was updated just above.
    def.format.video.nSliceHeight = m_InHeight;
    // 6. RGB565 stays the component's native format.
    if (fmt.eCompressionFormat == 0 && OMXColourOf(mt) == 6) return S_OK;
    OMX_ERRORTYPE e = OMX_SetParameter(m_hComponent, OMX_IndexParamPortDefinition, &def);
    if (e != OMX_ErrorNone) {
        OMX_ERR((u"[%d][%S]OMX_SetParameter:OMX_IndexParamPortDefinition Failed(%x)\r\n", int(GetTickCount()),
                 m_pComponentName, unsigned(e)));
        return MapOMXError(e);
    }
    e = OMX_SetParameter(m_hComponent, OMX_IndexParamVideoPortFormat, &fmt);
    if (e != OMX_ErrorNone) {
        OMX_ERR((u"[%d][%S]OMX_SetParameter:OMX_IndexParamVideoPortFormat Failed(%x)\r\n", int(GetTickCount()),
                 m_pComponentName, unsigned(e)));
        return MapOMXError(e);
    }
    return S_OK;
}

HRESULT COMXFilter::GetInputMediaType(CMediaType* mt, int position) {
    // A video encoder can offer positions 0 to 2 on its input, other families position 0 alone.
    // The end code is a success value, so callers must compare with it and not just test for
    // failure.
    if (position > (m_Family == OmxFamily::VideoEncoder ? 2 : 0)) return VFW_S_NO_MORE_ITEMS;
    return GetPortMediaType(mt, 0, position);
}

HRESULT COMXFilter::GetOutputMediaType(CMediaType* mt, int position) {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return GetPortMediaType(mt, 1, position);
}

HRESULT COMXFilter::GetPortMediaType(CMediaType* mt, OMX_U32 port, int position) {
    OMX_PARAM_PORTDEFINITIONTYPE def;
    if (FAILED(GetPortDef(port, &def))) return VFW_S_NO_MORE_ITEMS;
    if (def.eDomain == OMX_PortDomainVideo) return GetVideoMediaType(mt, def, position);
    if (def.eDomain == OMX_PortDomainImage) return GetImageMediaType(mt, def, position);
    if (def.eDomain == OMX_PortDomainAudio) return GetAudioMediaType(mt, def, position);
    return VFW_S_NO_MORE_ITEMS;
}

// The media type of one port format, video or image: subtype, temporal
// compression, a zeroed VIDEOINFO block of `block` bytes whose bitmap header
// describes the picture, and the sample size. Null (the result in *hr) when
// the format has no media type.
VIDEOINFO* COMXFilter::FormatMediaType(CMediaType* mt, uint32_t domain, uint32_t coding, uint32_t colour, ULONG block,
                                       HRESULT* hr) {
    GUID subtype;
    DWORD fourcc = 0;
    // Coded formats keep this depth because the colour lookup is skipped. It enters the size
    // below: a coded 640 x 480 picture gets 640 * 480 * 24 / 8 = 921600 bytes.
    WORD bits = 24;
    if (coding == 0 && !OMXSubtypeOfColour(colour, &subtype, &fourcc, &bits)) {
        *hr = VFW_S_NO_MORE_ITEMS;
        return nullptr;
    }
    if (coding != 0) subtype = OMXSubtypeOfCoding(domain, coding);
    BYTE* blk = mt->AllocFormatBuffer(block);
    if (!blk) {
        *hr = E_OUTOFMEMORY;
        return nullptr;
    }
    // Clearing matters beyond tidiness: the equal rectangles let the type pass CheckPortMediaType
    // when it comes back for the output port, and the bytes behind the VIDEOINFO read as zero
    // unless filled in.
    memset(blk, 0, block);
    auto* vi = reinterpret_cast<VIDEOINFO*>(blk);
    BITMAPINFOHEADER& bmi = vi->bmiHeader;
    mt->SetTemporalCompression(coding != 0);
    bmi.biCompression = fourcc;
    bmi.biBitCount = bits;
    if (coding == 0 && fourcc == 3) {   // BI_BITFIELDS
        // In TrueColorInfo the three masks come before the colour table, so filling the table
        // afterwards does not overwrite them. The 16-bit masks give red 5, green 6 and blue 5
        // bits; otherwise each colour has 8.
        DWORD* masks = vi->TrueColorInfo.dwBitMasks;
        if (bits == 16) {
            masks[0] = 0xF800, masks[1] = 0x07E0, masks[2] = 0x001F;
        } else {
            masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
        }
        for (RGBQUAD& q : vi->TrueColorInfo.bmiColors) q = RGBQUAD{0xFF, 0xFF, 0xFF, 0};
    }
    bmi.biSize = 40;
    bmi.biWidth = m_InputBitmapInfo.biWidth;
    // The offered height is positive even when the stored header describes a top-down picture with
    // a negative one.
    bmi.biHeight = std::abs(m_InputBitmapInfo.biHeight);
    bmi.biPlanes = 1;
    bmi.biSizeImage = DWORD(bmi.biWidth) * DWORD(bmi.biHeight) * bmi.biBitCount / 8;
    const GUID major = OMXMajorOfDomain(domain);
    mt->SetType(&major);
    mt->SetSubtype(&subtype);
    mt->SetFormatType(&FORMAT_VideoInfo);
    // A non-zero size marks the samples as fixed-size; zero, from an empty picture or zero depth,
    // marks them as variable.
    mt->SetSampleSize(bmi.biSizeImage);
    *hr = S_OK;
    return vi;
}

// The position is used directly as the component's format index, so a query error simply ends the
// list of offered types.
HRESULT COMXFilter::GetVideoMediaType(CMediaType* mt, const OMX_PARAM_PORTDEFINITIONTYPE& def, int position) {
    OMX_VIDEO_PARAM_PORTFORMATTYPE f;
    init(f, def.nPortIndex);
    f.nIndex = OMX_U32(position);
    OMX_ERRORTYPE e = OMX_GetParameter(m_hComponent, OMX_IndexParamVideoPortFormat, &f);
    if (e != OMX_ErrorNone) {
        OMX_ERR((u"[%d][%S]OMX_GetParameter:OMX_IndexParamVideoPortFormat FAILED(%x)\r\n", int(GetTickCount()),
                 m_pComponentName, unsigned(e)));
        return VFW_S_NO_MORE_ITEMS;
    }
    // Video blocks carry the 2-D buffer size behind the VIDEOINFO.
    constexpr ULONG kBlock = sizeof(VIDEOINFO) + 16;
    static_assert(kBlock == 1144);
    HRESULT hr = S_OK;
    VIDEOINFO* vi = FormatMediaType(mt, def.eDomain, f.eCompressionFormat, f.eColorFormat, kBlock, &hr);
    if (!vi) return hr;
    // Coded formats leave the trailer zero. For raw ones the dimension comes from port 1,
    // whichever port the type is for.
    if (f.eCompressionFormat == 0) {
        DWORD w = 0, h = 0;
        if (FAILED(Get2DDimension(1, &w, &h))) {
            OMX_ERR((u"[%d][%S]OMX_GetParameter:OMX_VK_IndexParam2DBufferAllocDimension FAILED(%x)\r\n",
                     int(GetTickCount()), m_pComponentName, 0u));
            return E_FAIL;
        }
        BYTE* blk = reinterpret_cast<BYTE*>(vi);
        put32(blk + sizeof(VIDEOINFO) + 8, w);
        put32(blk + sizeof(VIDEOINFO) + 12, h);
    }
    // Bit rate and frame time come from the input port even when an output type is being built.
    OMX_PARAM_PORTDEFINITIONTYPE in;
    if (FAILED(GetPortDef(0, &in))) {
        OMX_ERR((u"[%d][%S]OMX_GetParameter:OMX_IndexParamPortDefinition FAILED(%x)\r\n", int(GetTickCount()),
                 m_pComponentName, 0u));
        return E_FAIL;
    }
    vi->dwBitRate = in.format.video.nBitrate;
    // The shift drops the fraction of the 16.16 rate, so 29.97 becomes 29 and the frame time
    // 10000000 / 29 = 344827. A rate below one frame per second gives 0 and avoids the division.
    const uint32_t fps = in.format.video.xFramerate >> 16;
    vi->AvgTimePerFrame = fps ? 10000000 / fps : 0;
    return S_OK;
}

// Zero, a negative pitch and a renderer that could not be asked all take the 4096 fallback.
OMX_S32 COMXFilter::OutputStride() {
    const LONG pitch = RendererPitch();
    return pitch < 1 ? 4096 : OMX_S32(pitch);
}

// Looks up the renderer by its name in the graph and reads the pitch of its DirectDraw surface.
// Each failure yields 0, which callers treat as unknown. The graph pointer is borrowed and not
// released, whereas the two queried interfaces are.
LONG COMXFilter::RendererPitch() {
    IFilterGraph* g = GetFilterGraph();
    if (!g) return 0;
    IBaseFilter* r = nullptr;
    if (FAILED(g->FindFilterByName(u"Video Renderer", &r)) || !r) return 0;
    IDirectDrawVideo* dd = nullptr;
    LONG pitch = 0;
    if (SUCCEEDED(r->QueryInterface(IID_IDirectDrawVideo, reinterpret_cast<void**>(&dd))) && dd) {
        DDSURFACEDESC desc;
        memset(&desc, 0, sizeof desc);
        // DirectDraw checks dwSize to recognise the structure, so it must be set before the call.
        desc.dwSize = sizeof desc;
        if (SUCCEEDED(dd->GetSurfaceDesc(&desc))) pitch = desc.lPitch;
        dd->Release();
    }
    r->Release();
    return pitch;
}

namespace {
// Vendor index 0x7F000004: the picture size of an image component.
struct ImageSizeParam {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nOffsets[2];
    OMX_U32 nWidth, nHeight;
};
// The component reads this layout by offset: 4 + 4 + 8 bytes put the width at 16. There is no port
// index, so init cannot fill it.
static_assert(sizeof(ImageSizeParam) == 24 && offsetof(ImageSizeParam, nWidth) == 16);
// Vendor index 0x7F000002 (port 1): two zero words.
struct ImageOutputParam {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nWords[2];
};
static_assert(sizeof(ImageOutputParam) == 20);
constexpr OMX_INDEXTYPE kImageSizeIndex = OMX_INDEXTYPE(0x7F000004), kImageOutputIndex = OMX_INDEXTYPE(0x7F000002);
}  // namespace

HRESULT COMXFilter::SetImagePort(const CMediaType* mt, OMX_U32 port, OMX_PARAM_PORTDEFINITIONTYPE& def) {
    // 1. Coding or colour (the component works in NV12 where RGB565 is asked:
    //    the filter converts).
    const uint32_t coding = OMXCodingOf(mt);
    def.format.image.eCompressionFormat = OMX_IMAGE_CODINGTYPE(coding);
    if (coding == 0) {
        uint32_t colour = OMXColourOf(mt);
        // RGB565 (6) is replaced by the NV12 colour (39) in what the component is told, while
        // m_bRgb565Output below remembers the real request.
        if (colour == 6) colour = 39;
        def.format.image.eColorFormat = OMX_COLOR_FORMATTYPE(colour);
    }
    const bool vi = IsEqualGUID(mt->formattype, FORMAT_VideoInfo);
    if (vi) {
        if (!mt->pbFormat || mt->cbFormat < kVideoInfoMin) return VFW_E_TYPE_NOT_ACCEPTED;
        // With another format type the header from an earlier call stays in place, and the picture
        // size sent below comes from that.
        memcpy(&m_InputBitmapInfo, mt->pbFormat + 48, sizeof m_InputBitmapInfo);
    }
    // 2. Two image ports from 0.
    OMX_PORT_PARAM_TYPE ports;
    memset(&ports, 0, sizeof ports);
    ports.nSize = sizeof ports;
    ports.nVersion = kV110;
    ports.nPorts = 2;
    ports.nStartPortNumber = 0;
    OMX_ERRORTYPE e = OMX_SetParameter(m_hComponent, OMX_IndexParamImageInit, &ports);
    if (e != OMX_ErrorNone) return MapOMXError(e);
    // 3. The picture size.
    ImageSizeParam size;
    memset(&size, 0, sizeof size);
    size.nSize = sizeof size;
    size.nVersion = kV110;
    if ((e = OMX_GetParameter(m_hComponent, kImageSizeIndex, &size)) != OMX_ErrorNone) return MapOMXError(e);
    size.nOffsets[0] = size.nOffsets[1] = 0;
    size.nWidth = OMX_U32(m_InputBitmapInfo.biWidth);
    size.nHeight = OMX_U32(std::abs(m_InputBitmapInfo.biHeight));
    if ((e = OMX_SetParameter(m_hComponent, kImageSizeIndex, &size)) != OMX_ErrorNone) return MapOMXError(e);
    // 4. The output port's conversion and its vendor set-up.
    if (port == 1) {
        m_bRgb565Output = IsRGB565Output(mt);
        ImageOutputParam out;
        memset(&out, 0, sizeof out);
        out.nSize = sizeof out;
        out.nVersion = kV110;
        out.nPortIndex = 1;
        if ((e = OMX_SetParameter(m_hComponent, kImageOutputIndex, &out)) != OMX_ErrorNone) return MapOMXError(e);
    }
    // 5. Frame geometry (only a bitmap header gives one).
    if (!vi) return S_OK;
    const uint32_t w = uint32_t(m_InputBitmapInfo.biWidth), h = uint32_t(std::abs(m_InputBitmapInfo.biHeight));
    def.format.image.nFrameWidth = w;
    def.format.image.nFrameHeight = h;
    if (port == 1) {
        m_OutWidth = w;
        m_OutHeight = h;
    } else {
        m_InWidth = w;
        m_InHeight = h;
    }
    def.format.image.nSliceHeight = m_InHeight;
    if (port == 1) {
        const LONG pitch = RendererPitch();
        // An unknown pitch falls back to the input width, unlike the fixed 4096 of the video path.
        def.format.image.nStride = pitch < 1 ? OMX_S32(m_InWidth) : pitch;
    }
    if ((e = OMX_SetParameter(m_hComponent, OMX_IndexParamPortDefinition, &def)) != OMX_ErrorNone) return MapOMXError(e);
    // Reads the definition back because the component may adjust it; the buffer count, size and
    // alignment for the allocator are taken from this result.
    if ((e = OMX_GetParameter(m_hComponent, OMX_IndexParamPortDefinition, &def)) != OMX_ErrorNone) return MapOMXError(e);
    if (port == 1) {
        // The output pictures come in NV12 pairs the filter allocates itself.
        // A pair of 0 x 0 can never be allocated, so the pairs take the
        // component's 2-D dimension, or the picture's size when it has none.
        DWORD dimW = def.format.image.nFrameWidth, dimH = def.format.image.nFrameHeight;
        Get2DDimension(1, &dimW, &dimH);
        HRESULT hr = S_OK;
        // Created once and reused when the output type is set again. The filter owns the reference
        // added here, and the input pin's BreakConnect decommits and releases it. While it exists,
        // Feed lets the component fill these buffers and CopyOutput copies the picture into the
        // downstream sample.
        if (!m_pOutputAllocator) {
            m_pOutputAllocator = COMXBaseAllocator::CreateInstance(nullptr, &hr, this);
            if (m_pOutputAllocator) {
                m_pOutputAllocator->AddRef();
                m_pOutputAllocator->SetComponent(m_hComponent, 1);
            }
        }
        if (m_pOutputAllocator) {
            m_pOutputAllocator->SetAllocationMode(2, dimW, dimH);
            ALLOCATOR_PROPERTIES req{}, got{};
            req.cBuffers = LONG(def.nBufferCountActual);
            req.cbBuffer = LONG(def.nBufferSize);
            req.cbAlign = def.nBufferAlignment ? LONG(def.nBufferAlignment) : 1;
            m_pOutputAllocator->SetProperties(&req, &got);
        }
    }
    return S_OK;
}

HRESULT COMXFilter::GetImageMediaType(CMediaType* mt, const OMX_PARAM_PORTDEFINITIONTYPE& def, int position) {
    OMX_IMAGE_PARAM_PORTFORMATTYPE f;
    init(f, def.nPortIndex);
    f.nIndex = OMX_U32(position);
    if (OMX_GetParameter(m_hComponent, OMX_IndexParamImagePortFormat, &f) != OMX_ErrorNone) return VFW_S_NO_MORE_ITEMS;
    // No 2-D trailer, bit rate or frame duration on an image port.
    HRESULT hr = S_OK;
    // The returned pointer is not needed, since nothing is added to the block; hr alone reports
    // whether a type was made.
    FormatMediaType(mt, def.eDomain, f.eCompressionFormat, f.eColorFormat, sizeof(VIDEOINFO), &hr);
    return hr;
}
