// The catalogue of the codec filter library: the filter classes of the four
// OpenMAX families with what each codec adds at construction, their port
// tables and components, the setup records and the create functions.
#include "codec_filters/catalogue.h"

#include <cstdio>
#include <cstring>

#include "OMX_Audio.h"
#include "codec_filters/mjpeg_decoder.h"

namespace {

// OMX_VERSIONTYPE is a union whose first member is four bytes: major, minor, revision and step.
// The outer braces open the union and the inner ones fill the bytes, so this is version 1.1.0.0.
// init() stamps it on a structure unless the caller passes another.
constexpr OMX_VERSIONTYPE kV110 = {{1, 1, 0, 0}};
constexpr OMX_VERSIONTYPE kV112 = {{1, 1, 2, 0}};

// Prepares an OpenMAX parameter structure for a port: the clearing has to come first, since it
// would wipe the size, version and port that a component reads to check the call. T must have all
// three header fields. The component role structure has no nPortIndex, so make_h263e fills that
// one by hand.
template <class T>
void init(T& s, OMX_U32 port, OMX_VERSIONTYPE v = kV110) {
    memset(&s, 0, sizeof s);
    s.nSize = sizeof s;
    s.nVersion = v;
    s.nPortIndex = port;
}

// Turns four characters into a media subtype GUID. Case counts: "mp4v", "MPG4" and "mpg4" give
// three different GUIDs. An array parameter is really a pointer, so the 5 is not checked by the
// compiler; pass a literal of four characters.
constexpr GUID SUB(const char s[5]) { return FourccGuid(MAKEFOURCC(s[0], s[1], s[2], s[3])); }

// ---- port tables ----------------------------------------------------------------------
const OMXPortRow kH264D[] = {{0, u"OMX Port In H.264"}, {1, u"OMX Port Out RAW"}};
// In these tables port 0 is the input and port 1 the output, the same numbers that the OpenMAX
// calls below use as port index.
const OMXPortRow kH264E[] = {{0, u"OMX Port In RAW"}, {1, u"OMX Port Out H.264"}};
const OMXPortRow kH263D[] = {{0, u"OMX Port In H.263"}, {1, u"OMX Port Out RAW"}};
const OMXPortRow kH263E[] = {{0, u"OMX Port In RAW"}, {1, u"OMX Port Out H.263"}};
const OMXPortRow kMPEG4D[] = {{0, u"OMX Port In MPEG4"}, {1, u"OMX Port Out RAW"}};
const OMXPortRow kMPEG4E[] = {{0, u"OMX Port In RAW"}, {1, u"OMX Port Out MPEG4"}};
const OMXPortRow kWMVD[] = {{0, u"OMX Port In WMV"}, {1, u"OMX Port Out RAW"}};
const OMXPortRow kNBAMRD[] = {{0, u"OMX Port In AMR"}, {1, u"OMX Port Out PCM"}};
const OMXPortRow kWBAMRD[] = {{0, u"OMX Port In WBAMRDEC"}, {1, u"OMX Port Out PCM"}};
const OMXPortRow kNBAMRE[] = {{0, u"OMX Port In PCM"}, {1, u"OMX Port Out NBARM"}};
const OMXPortRow kWBAMRE[] = {{0, u"OMX Port In PCM"}, {1, u"OMX Port Out WBARM"}};
// Shared by three encoders: AAC, EAAC and EAACPLUS. A change here reaches all of them.
const OMXPortRow kAACE[] = {{0, u"OMX Port In PCM"}, {1, u"OMX Port Out AAC"}};
const OMXPortRow kAACD[] = {{0, u"OMX Port In ACC"}, {1, u"OMX Port Out PCM"}};

// ---- setup records --------------------------------------------------------------------
constexpr GUID kH264 = SUB("H264"), kH263 = SUB("H263"), kUYVY = SUB("UYVY"), kYUY2 = SUB("YUY2"),
               kYV12 = SUB("YV12"), kNV12 = SUB("NV12"), kmp4v = SUB("mp4v"), kMPG4 = SUB("MPG4"),
               kmpg4 = SUB("mpg4"), kMJPG = SUB("MJPG"), kwmv3 = SUB("wmv3"), kwmv1 = SUB("wmv1"),
               kWMV2 = SUB("WMV2"), kWMV3 = SUB("WMV3"), kWaveAac = FourccGuid(0x00FF);

// A setup media type holds pointers to its GUIDs, not copies. The arguments must therefore be
// named objects that live as long as the program, which is why the subtypes above are constants
// and SUB() is not written inline.
#define MT(major, sub) {&major, &sub}
const AMOVIESETUP_MEDIATYPE tH264[] = {MT(MEDIATYPE_Video, kH264)};
const AMOVIESETUP_MEDIATYPE tH264Out[] = {MT(MEDIATYPE_Video, kUYVY), MT(MEDIATYPE_Video, MEDIASUBTYPE_RGB565),
                                          MT(MEDIATYPE_Video, kYV12)};
// The common input of the H.264, H.263 and MPEG4 encoders.
const AMOVIESETUP_MEDIATYPE tRawIn[] = {MT(MEDIATYPE_Video, kUYVY), MT(MEDIATYPE_Video, kYUY2)};
const AMOVIESETUP_MEDIATYPE tH263[] = {MT(MEDIATYPE_Video, kH263)};
const AMOVIESETUP_MEDIATYPE tH263Out[] = {MT(MEDIATYPE_Video, kUYVY), MT(MEDIATYPE_Video, MEDIASUBTYPE_RGB565),
                                          MT(MEDIATYPE_Video, kYUY2)};
const AMOVIESETUP_MEDIATYPE tMPEG4[] = {MT(MEDIATYPE_Video, kmp4v), MT(MEDIATYPE_Video, kMPG4),
                                        MT(MEDIATYPE_Video, kmpg4)};
const AMOVIESETUP_MEDIATYPE tMPEG4Out[] = {MT(MEDIATYPE_Video, MEDIASUBTYPE_RGB565), MT(MEDIATYPE_Video, kNV12)};
// Kept apart from tMPEG4: the decoder accepts three spellings of the subtype, but the encoder's
// output pin lists just this one.
const AMOVIESETUP_MEDIATYPE tMPEG4E[] = {MT(MEDIATYPE_Video, kmp4v)};
const AMOVIESETUP_MEDIATYPE tMJPG[] = {MT(MEDIATYPE_Video, kMJPG)};
const AMOVIESETUP_MEDIATYPE tRGB24[] = {MT(MEDIATYPE_Video, MEDIASUBTYPE_RGB24)};
const AMOVIESETUP_MEDIATYPE tAmrNb[] = {MT(MEDIATYPE_Audio, AmrNbSubtype)};
const AMOVIESETUP_MEDIATYPE tAmrWb[] = {MT(MEDIATYPE_Audio, AmrWbSubtype)};
const AMOVIESETUP_MEDIATYPE tPCM[] = {MT(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)};
const AMOVIESETUP_MEDIATYPE tAac[] = {MT(MEDIATYPE_Audio, AacAudioSubtype)};
const AMOVIESETUP_MEDIATYPE tWMV[] = {MT(MEDIATYPE_Video, kwmv3), MT(MEDIATYPE_Video, kwmv1),
                                      MT(MEDIATYPE_Video, kWMV2), MT(MEDIATYPE_Video, kWMV3)};
const AMOVIESETUP_MEDIATYPE tWMVOut[] = {MT(MEDIATYPE_Video, kUYVY), MT(MEDIATYPE_Video, kYUY2),
                                         MT(MEDIATYPE_Video, MEDIASUBTYPE_RGB565)};
// The AAC decoder accepts two subtypes, the second built from the number 0x00FF instead of four
// characters. The encoders' output uses tAac, which has the first alone.
const AMOVIESETUP_MEDIATYPE tAacIn[] = {MT(MEDIATYPE_Audio, AacAudioSubtype), MT(MEDIATYPE_Audio, kWaveAac)};
#undef MT

// Builds the two pin records of a filter, input first. The third value after the pin name's first
// flag pair is not what tells them apart: the second flag, bOutput, does. The type counts come
// from sizeof, so both arguments must be real arrays and not pointers; pH264D, for instance, gets
// 1 input type and 3 output types.
#define PINS(name, in, out)                                                                              \
    const AMOVIESETUP_PIN name[] = {                                                                     \
        {u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, u"Output", sizeof in / sizeof in[0], in},      \
        {u"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, u"Input", sizeof out / sizeof out[0], out}};
PINS(pH264D, tH264, tH264Out)
PINS(pH264E, tRawIn, tH264)
PINS(pH263D, tH263, tH263Out)
PINS(pH263E, tRawIn, tH263)
PINS(pMPEG4D, tMPEG4, tMPEG4Out)
PINS(pMPEG4E, tRawIn, tMPEG4E)
PINS(pMJPG, tMJPG, tRGB24)
PINS(pNBAMRD, tAmrNb, tPCM)
PINS(pWBAMRD, tAmrWb, tPCM)
PINS(pNBAMRE, tPCM, tAmrNb)
PINS(pWBAMRE, tPCM, tAmrWb)
PINS(pAACE, tPCM, tAac)
PINS(pWMVD, tWMV, tWMVOut)
PINS(pAACD, tAacIn, tPCM)
#undef PINS

constexpr DWORD kDecoderMerit = 0x600000, kEncoderMerit = 0x100000;

// One record for each kSetup name below, in the same order. The order is not that of the catalogue
// rows, so index it through the enum and not by row. The decoders' merit, 0x600000, is
// DirectShow's MERIT_NORMAL, which lets the graph builder pick them by itself; the encoders'
// 0x100000 lies below MERIT_DO_NOT_USE (0x200000), so an application has to add them explicitly.
const AMOVIESETUP_FILTER kSetups[] = {
    {&CLSID_H264Decoder, u"Velkor H.264 Video Decoder", kDecoderMerit, 2, pH264D},
    {&CLSID_H264Encoder, u"Velkor H.264 Video Encoder", kEncoderMerit, 2, pH264E},
    {&CLSID_H263Decoder, u"Velkor H.263 Video Decoder", kDecoderMerit, 2, pH263D},
    {&CLSID_H263Encoder, u"Velkor H.263 Video Encoder", kEncoderMerit, 2, pH263E},
    {&CLSID_MPEG4Decoder, u"Velkor MPEG4 Video Decoder", kDecoderMerit, 2, pMPEG4D},
    {&CLSID_MPEG4Encoder, u"Velkor MPEG4 Video Encoder", kEncoderMerit, 2, pMPEG4E},
    {&CLSID_MJPGDecoder, u"JPEG Decoder", kDecoderMerit, 2, pMJPG},
    {&CLSID_NBAMRDecoder, u"Velkor NBAMR Audio Decoder Filter", kDecoderMerit, 2, pNBAMRD},
    {&CLSID_WBAMRDecoder, u"Velkor WBAMR Audio Decoder Filter", kDecoderMerit, 2, pWBAMRD},
    {&CLSID_NBAMREncoder, u"Velkor NBAMR Audio Encoder Filter", kEncoderMerit, 2, pNBAMRE},
    {&CLSID_WBAMREncoder, u"Velkor WBAMR Audio Encoder Filter", kEncoderMerit, 2, pWBAMRE},
    {&CLSID_AACEncoder, u"Velkor AAC Audio Encoder", kEncoderMerit, 2, pAACE},
    {&CLSID_WMVDecoder, u"Velkor WMV Video Decoder", kDecoderMerit, 2, pWMVD},
    {&CLSID_AACDDecoder, u"Velkor AACD Audio Decoder", kDecoderMerit, 2, pAACD},
};
// The EAAC and EAACPLUS filters' own setup data (what GetSetupData gives):
// their CLSIDs and names with the AAC encoder's pins. The module registers
// row 11's record for them.
const AMOVIESETUP_FILTER kEaacSetup = {&CLSID_EAACEncoder, u"Velkor EAAC Audio Encoder", kEncoderMerit, 2, pAACE};
const AMOVIESETUP_FILTER kEaacPlusSetup = {&CLSID_EAACPLUSEncoder, u"Velkor EAACPLUS Audio Encoder", kEncoderMerit,
                                           2, pAACE};
// Indexes into kSetups, which must be kept in step: a record inserted there needs its name
// inserted here at the same place. The numbers part from the catalogue rows after AAC: kSetupWMVD
// is 12 but the WMV decoder is row 14, and kSetupAACD is 13 but its decoder is row 15.
enum {
    kSetupH264D, kSetupH264E, kSetupH263D, kSetupH263E, kSetupMPEG4D, kSetupMPEG4E, kSetupMJPG, kSetupNBAMRD,
    kSetupWBAMRD, kSetupNBAMRE, kSetupWBAMRE, kSetupAACE, kSetupWMVD, kSetupAACD
};

// ---- the families ---------------------------------------------------------------------
class COMXDecoderFilter : public COMXFilter {
public:
    // Fixes the port count at 2, so the table passed in must have two rows. The role is the
    // OpenMAX role name for a component that serves several codecs; the audio decoders here pass
    // nullptr.
    COMXDecoderFilter(const char* comp, LPCWSTR name, LPUNKNOWN outer, HRESULT* phr, REFCLSID clsid, OmxFamily f,
                      const OMXPortRow* ports, const char* role, const AMOVIESETUP_FILTER* setup)
        : COMXFilter(comp, name, outer, phr, clsid, f, ports, 2, role), m_pSetup(setup) {}
    const AMOVIESETUP_FILTER* GetSetupData() override { return m_pSetup; }

private:
    // Not owned. It points at a static record, which outlives the filter.
    const AMOVIESETUP_FILTER* m_pSetup;
};

// An encoder whose codec is described after construction: the make_ functions create it, then name
// its codec structure and fill its property table. The constructor itself adds just the setup
// record.
class CEncoder : public COMXEncoderFilter {
public:
    CEncoder(const char* comp, LPCWSTR name, LPUNKNOWN outer, HRESULT* phr, REFCLSID clsid, OmxFamily f,
             const OMXPortRow* ports, const AMOVIESETUP_FILTER* setup)
        : COMXEncoderFilter(comp, name, outer, phr, clsid, f, ports), m_pSetup(setup) {}
    const AMOVIESETUP_FILTER* GetSetupData() override { return m_pSetup; }
    // Names the OpenMAX structure that holds this codec's settings: its parameter index, its size
    // in bytes and its kind. The index and size must agree with those given to the m_CodecTable
    // rows that point into m_Codec.
    void SetCodecStructure(OMX_INDEXTYPE index, uint32_t size, CodecKind kind) {
        m_CodecIndex = index;
        m_CodecSize = size;
        m_CodecKind = kind;
    }

private:
    const AMOVIESETUP_FILTER* m_pSetup;
};

// The EAAC and EAACPLUS encoders: the video-encoder family (upstream tiled
// buffers registered with the component) with one input type.
class CEaacEncoder : public CEncoder {
public:
    using CEncoder::CEncoder;
    // Offers the type of port 0 at position 0 and then ends the list. VFW_S_NO_MORE_ITEMS is a
    // success code, so a FAILED() test does not see the end; compare with S_OK.
    HRESULT GetInputMediaType(CMediaType* mt, int position) override {
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        return GetPortMediaType(mt, 0, position);
    }
};

// The number printed is the one the caller passes. make_h263e passes constants and not __LINE__,
// so the messages stay the same when lines in this file move.
void say_fail(int line) { printf("%s:[%d] Fail\n", "COMXFilter_H263E::COMXFilter_H263E", line); }

// Builds the H.263 encoder on the same component as the MPEG4 encoder and turns it to H.263 in
// steps: the role first, then the coding of output port 1, then the H.263 structure. An early
// return still hands back the filter, with the later steps left out, and does not touch *phr here.
CEncoder* make_h263e(LPUNKNOWN outer, HRESULT* phr) {
    auto* f = new CEncoder("OMX.VK.CORVAN1.VIDEO.MPEG4E", u"Velkor H.263 Video Encoder", outer, phr, CLSID_H263Encoder,
                           OmxFamily::VideoEncoder, kH263E, &kSetups[kSetupH263E]);
    // 48 is the size of the structure: a 12-byte header, then nine 4-byte fields. The last row
    // below starts at 44 and ends at 48.
    f->SetCodecStructure(OMX_IndexParamVideoH263, 48, COMXEncoderFilter::CodecKind::Video);
    // Offsets count from the start of the structure. They begin at 12 because nSize, nVersion and
    // nPortIndex take the first three 4-byte words. A wrong offset would make a property read or
    // write its neighbour's field.
    static const struct {
        LPCWSTR name;
        VARTYPE type;
        uint32_t offset;
    } kRows[] = {{u"H263_PFrames", VT_UINT, 12},
                 {u"H263_BFrames", VT_UINT, 16},
                 {u"Profile", VT_UINT, 20},
                 {u"Level", VT_UINT, 24},
                 {u"H263_PLUSPTYPEAllowed", VT_BOOL, 28},
                 {u"H263_AllowedPictureTypes", VT_UINT, 32},
                 {u"H263_ForceRoundingTypeToZero", VT_BOOL, 36},
                 {u"H263_PictureHeaderRepetition", VT_UINT, 40},
                 {u"H263_GOBHeaderInterval", VT_UINT, 44}};
    // The rows are added before the component is looked at, so the property names exist on a
    // filter that has no component too.
    for (const auto& r : kRows) f->m_CodecTable.Add(r.name, r.type, r.offset, OMX_IndexParamVideoH263, f->m_Codec, 48, false);
    OMX_HANDLETYPE c = f->m_hComponent;
    if (!c) return f;
    // Filled by hand because this structure has no port index for init() to set.
    OMX_PARAM_COMPONENTROLETYPE role;
    memset(&role, 0, sizeof role);
    role.nSize = sizeof role;
    role.nVersion = kV110;
    OMX_GetParameter(c, OMX_IndexParamStandardComponentRole, &role);
    // strncpy pads with zeros up to its bound, so no tail of the role just read is left behind a
    // shorter new one.
    strncpy(reinterpret_cast<char*>(role.cRole), "video_encoder.h263", sizeof role.cRole - 1);
    OMX_SetParameter(c, OMX_IndexParamStandardComponentRole, &role);
    OMX_PARAM_PORTDEFINITIONTYPE def;
    if (FAILED(f->GetPortDef(1, &def))) return f;
    // The format member is a union. Its video part has meaning only when the port's domain is
    // video, so the coding is not written otherwise.
    if (def.eDomain == OMX_PortDomainVideo) {
        def.format.video.eCompressionFormat = OMX_VIDEO_CodingH263;
        if (OMX_SetParameter(c, OMX_IndexParamPortDefinition, &def) != OMX_ErrorNone) return f;
    }
    // The coding is set a second time through the port format parameter. Index 0 asks for the
    // port's first format, and the write is made only if the read worked.
    OMX_VIDEO_PARAM_PORTFORMATTYPE fmt;
    init(fmt, 1);
    fmt.nIndex = 0;
    if (OMX_GetParameter(c, OMX_IndexParamVideoPortFormat, &fmt) == OMX_ErrorNone) {
        fmt.eCompressionFormat = OMX_VIDEO_CodingH263;
        OMX_SetParameter(c, OMX_IndexParamVideoPortFormat, &fmt);
    }
    // Reads the H.263 settings and writes the same values back. A failure of either call is
    // printed and nothing more; the filter is returned all the same.
    OMX_VIDEO_PARAM_H263TYPE h263;
    init(h263, 1);
    if (OMX_GetParameter(c, OMX_IndexParamVideoH263, &h263) != OMX_ErrorNone) say_fail(148);
    if (OMX_SetParameter(c, OMX_IndexParamVideoH263, &h263) != OMX_ErrorNone) say_fail(155);
    return f;
}

// Builds the H.264 encoder: the property rows first, which need no component, then the starting
// profile and level, which do.
CEncoder* make_h264e(LPUNKNOWN outer, HRESULT* phr) {
    auto* f = new CEncoder("OMX.VK.CORVAN1.VIDEO.H264E", u"Velkor H.264 Video Encoder", outer, phr, CLSID_H264Encoder,
                           OmxFamily::VideoEncoder, kH264E, &kSetups[kSetupH264E]);
    // 108 is where the last row ends: H264_LoopFilterMode starts at 104 and takes 4 bytes.
    f->SetCodecStructure(OMX_IndexParamVideoAvc, 108, COMXEncoderFilter::CodecKind::Video);
    static const struct {
        LPCWSTR name;
        VARTYPE type;
        uint32_t offset;
    } kRows[] = {{u"H264_SliceHeaderSpacing", VT_UINT, 12},
                 {u"H264_PFrames", VT_UINT, 16},
                 {u"H264_BFrames", VT_UINT, 20},
                 {u"H264_UseHadamard", VT_BOOL, 24},
                 {u"H264_RefFrames", VT_UINT, 28},
                 {u"H264_RefIdx10ActiveMinus1", VT_UINT, 32},
                 {u"H264_RefIdx11ActiveMinus1", VT_UINT, 36},
                 {u"H264_EnableUEP", VT_BOOL, 40},
                 {u"H264_EnableFMO", VT_BOOL, 44},
                 {u"H264_EnableASO", VT_BOOL, 48},
                 {u"H264_EnableRS", VT_BOOL, 52},
                 {u"Profile", VT_UINT, 56},
                 {u"Level", VT_UINT, 60},
                 {u"H264_AllowedPictureTypes", VT_UINT, 64},
                 {u"H264_FrameMBsOnly", VT_BOOL, 68},
                 {u"H264_MBAFF", VT_BOOL, 72},
                 {u"H264_EntropyCodingCABAC", VT_BOOL, 76},
                 {u"H264_WeightedPPrediction", VT_BOOL, 80},
                 {u"H264_WeightedBipredicitonMode", VT_UINT, 84},
                 {u"H264_ConstIpred", VT_BOOL, 88},
                 {u"H264_Direct8x8Inference", VT_BOOL, 92},
                 {u"H264_DirectSpatialTemporal", VT_BOOL, 96},
                 {u"H264_CabacInitIdc", VT_UINT, 100},
                 {u"H264_LoopFilterMode", VT_UINT, 104}};
    for (const auto& r : kRows) f->m_CodecTable.Add(r.name, r.type, r.offset, OMX_IndexParamVideoAvc, f->m_Codec, 108, true);
    // This setting belongs to the separate motion vector structure, so the row carries its own
    // index, buffer and size of 32. Its offset 20 is no clash with H264_BFrames, which lies at 20
    // in m_Codec.
    f->m_CodecTable.Add(u"H264_Enable4MV", VT_UINT, 20, OMX_IndexParamVideoMotionVector, f->m_MotionVector, 32, true);
    if (!f->m_hComponent) return f;
    // High profile, level 4.
    OMX_VIDEO_PARAM_AVCTYPE avc;
    init(avc, 1);
    // Read before writing, so that the fields other than profile and level go back with the
    // component's own values.
    OMX_GetParameter(f->m_hComponent, OMX_IndexParamVideoAvc, &avc);
    avc.eProfile = OMX_VIDEO_AVCPROFILETYPE(8);
    avc.eLevel = OMX_VIDEO_AVCLEVELTYPE(0x800);
    OMX_SetParameter(f->m_hComponent, OMX_IndexParamVideoAvc, &avc);
    return f;
}

// Uses the component that make_h263e also uses, but sends it no role, coding or codec parameters
// here: the component is left as the base constructor set it up.
CEncoder* make_mpeg4e(LPUNKNOWN outer, HRESULT* phr) {
    auto* f = new CEncoder("OMX.VK.CORVAN1.VIDEO.MPEG4E", u"Velkor MPEG4 Video Encoder", outer, phr,
                           CLSID_MPEG4Encoder, OmxFamily::VideoEncoder, kMPEG4E, &kSetups[kSetupMPEG4E]);
    // The last row starts at 64 and takes 4 bytes, which gives the 68.
    f->SetCodecStructure(OMX_IndexParamVideoMpeg4, 68, COMXEncoderFilter::CodecKind::Video);
    static const struct {
        LPCWSTR name;
        VARTYPE type;
        uint32_t offset;
    } kRows[] = {{u"MPEG4_SliceHeaderSpacing", VT_UINT, 12},
                 {u"MPEG4_SVH", VT_BOOL, 16},
                 {u"MPEG4_Gov", VT_BOOL, 20},
                 {u"MPEG4_PFrames", VT_UINT, 24},
                 {u"MPEG4_BFrames", VT_UINT, 28},
                 {u"MPEG4_IDCVLCThreshold", VT_UINT, 32},
                 {u"MPEG4_ACPred", VT_BOOL, 36},
                 {u"MPEG4_MaxPacketSize", VT_UINT, 40},
                 {u"MPEG4_TimeIncRes", VT_UINT, 44},
                 {u"Profile", VT_UINT, 48},
                 {u"Level", VT_UINT, 52},
                 {u"MPEG4_AllowedPictureTypes", VT_UINT, 56},
                 {u"MPEG4_HeaderExtension", VT_UINT, 60},
                 {u"MPEG4_ReversibleVLC", VT_BOOL, 64}};
    for (const auto& r : kRows)
        f->m_CodecTable.Add(r.name, r.type, r.offset, OMX_IndexParamVideoMpeg4, f->m_Codec, 68, false);
    return f;
}

// Builds either AMR encoder. The choice of wide settles component, name, CLSID, port table and
// setup record together, so these must be changed as a set. Both use the same 32-byte structure
// with band mode at 20 and DTX mode at 24; the frame mode at 28 is offered for narrow band alone.
CEncoder* make_amre(bool wide, LPUNKNOWN outer, HRESULT* phr) {
    auto* f = wide ? new CEncoder("OMX.VK.HALVO.AUDIO.AMRWBSE", u"Velkor WBAMR Audio Encoder Filter", outer, phr,
                                  CLSID_WBAMREncoder, OmxFamily::AudioEncoder, kWBAMRE, &kSetups[kSetupWBAMRE])
                   : new CEncoder("OMX.VK.HALVO.AUDIO.AMRNBSE", u"Velkor NBAMR Audio Encoder Filter", outer, phr,
                                  CLSID_NBAMREncoder, OmxFamily::AudioEncoder, kNBAMRE, &kSetups[kSetupNBAMRE]);
    f->SetCodecStructure(OMX_IndexParamAudioAmr, 32, COMXEncoderFilter::CodecKind::AudioOnce);
    if (wide) {
        f->m_CodecTable.Add(u"AMRWB_BandMode", VT_UINT, 20, OMX_IndexParamAudioAmr, f->m_Codec, 32, true);
        f->m_CodecTable.Add(u"AMRWB_DTXMode", VT_UINT, 24, OMX_IndexParamAudioAmr, f->m_Codec, 32, true);
    } else {
        f->m_CodecTable.Add(u"AMRNB_BandMode", VT_UINT, 20, OMX_IndexParamAudioAmr, f->m_Codec, 32, true);
        f->m_CodecTable.Add(u"AMRNB_DTXMode", VT_UINT, 24, OMX_IndexParamAudioAmr, f->m_Codec, 32, true);
        f->m_CodecTable.Add(u"AMRNB_FrameMode", VT_UINT, 28, OMX_IndexParamAudioAmr, f->m_Codec, 32, true);
    }
    return f;
}

// Builds the AAC encoder. The rows do not follow the layout of the structure, and need not: each
// finds its field by offset, for example AAC_Channels at 12 although it is added third.
CEncoder* make_aace(LPUNKNOWN outer, HRESULT* phr) {
    auto* f = new CEncoder("OMX.VK.HALVO.AUDIO.AACHEAE", u"Velkor AAC Audio Encoder", outer, phr, CLSID_AACEncoder,
                           OmxFamily::AudioEncoder, kAACE, &kSetups[kSetupAACE]);
    f->SetCodecStructure(OMX_IndexParamAudioAac, 52, COMXEncoderFilter::CodecKind::AudioOnce);
    f->m_CodecTable.Add(u"AAC_Bitrate", VT_UINT, 20, OMX_IndexParamAudioAac, f->m_Codec, 52, true);
    f->m_CodecTable.Add(u"AAC_Format", VT_UINT, 44, OMX_IndexParamAudioAac, f->m_Codec, 52, true);
    f->m_CodecTable.Add(u"AAC_Channels", VT_UINT, 12, OMX_IndexParamAudioAac, f->m_Codec, 52, true);
    f->m_CodecTable.Add(u"AAC_Profile", VT_UINT, 40, OMX_IndexParamAudioAac, f->m_Codec, 52, true);
    f->m_CodecTable.Add(u"AAC_SamplingFreq", VT_UINT, 16, OMX_IndexParamAudioAac, f->m_Codec, 52, true);
    f->m_AacProfile = 2;
    return f;
}

// Builds the EAAC or EAACPLUS encoder. Unlike the other make_ functions for encoders it names no
// codec structure and adds no property rows, so m_AacProfile is the one codec setting made here.
CEncoder* make_eaac(bool plus, LPUNKNOWN outer, HRESULT* phr) {
    auto* f = plus ? new CEaacEncoder("OMX.VK.MVX2.EAACPLUSE", u"Velkor EAACPLUS Audio Encoder", outer, phr,
                                      CLSID_EAACPLUSEncoder, OmxFamily::VideoEncoder, kAACE, &kEaacPlusSetup)
                   : new CEaacEncoder("OMX.VK.MVX2.EAACE", u"Velkor EAAC Audio Encoder", outer, phr, CLSID_EAACEncoder,
                                      OmxFamily::VideoEncoder, kAACE, &kEaacSetup);
    // The profile tells the three AAC encoders apart: 2 from make_aace, 5 for EAAC and 29 for
    // EAACPLUS.
    f->m_AacProfile = plus ? 29 : 5;
    return f;
}

// Builds the AAC decoder and sets its input, port 0, to AAC coding in both places where OpenMAX
// keeps it: the port definition and the audio port format. Each is read first so that its other
// fields are kept. Without a component the filter is returned unconfigured.
COMXFilter* make_aacd(LPUNKNOWN outer, HRESULT* phr) {
    auto* f = new COMXDecoderFilter("OMX.VK.HALVO.AUDIO.AACHEAD", u"Velkor AACD Audio Decoder", outer, phr,
                                    CLSID_AACDDecoder, OmxFamily::AudioDecoder, kAACD, nullptr, &kSetups[kSetupAACD]);
    if (!f->m_hComponent) return f;
    OMX_PARAM_PORTDEFINITIONTYPE def;
    f->GetPortDef(0, &def);
    def.format.audio.eEncoding = OMX_AUDIO_CodingAAC;
    OMX_SetParameter(f->m_hComponent, OMX_IndexParamPortDefinition, &def);
    OMX_AUDIO_PARAM_PORTFORMATTYPE fmt;
    init(fmt, 0);
    fmt.nIndex = 0;
    OMX_GetParameter(f->m_hComponent, OMX_IndexParamAudioPortFormat, &fmt);
    fmt.eEncoding = OMX_AUDIO_CodingAAC;
    OMX_SetParameter(f->m_hComponent, OMX_IndexParamAudioPortFormat, &fmt);
    return f;
}

// Creates the filter of one catalogue row. The case numbers must match the order of g_Templates,
// since create<Row> passes its number straight to this switch. The H.264, H.263, MPEG4 and WMV
// decoders all name the same component and differ in the role string, so a wrong role would set it
// up for another codec.
CUnknown* make_row(int row, LPUNKNOWN outer, HRESULT* phr) {
    const auto vd = OmxFamily::VideoDecoder, ad = OmxFamily::AudioDecoder;
    switch (row) {
        case 0:
            return new COMXDecoderFilter("OMX.VK.CORVAN1.VIDEO.DECODER", u"Velkor H.264 Video Decoder", outer, phr,
                                         CLSID_H264Decoder, vd, kH264D, "video_decoder.avc", &kSetups[kSetupH264D]);
        case 1: return make_h264e(outer, phr);
        case 2:
            return new COMXDecoderFilter("OMX.VK.CORVAN1.VIDEO.DECODER", u"Velkor H.263 Video Decoder", outer, phr,
                                         CLSID_H263Decoder, vd, kH263D, "video_decoder.h263", &kSetups[kSetupH263D]);
        case 3: return make_h263e(outer, phr);
        case 4:
            return new COMXDecoderFilter("OMX.VK.CORVAN1.VIDEO.DECODER", u"Velkor MPEG4 Video Decoder", outer, phr,
                                         CLSID_MPEG4Decoder, vd, kMPEG4D, "video_decoder.mpeg4",
                                         &kSetups[kSetupMPEG4D]);
        case 5: return make_mpeg4e(outer, phr);
        // The one row that is not a COMXDecoderFilter or CEncoder made here; its class supplies
        // its own create function.
        case 6: return CMJPEGDecoder::CreateInstance(outer, phr);
        case 7:
            return new COMXDecoderFilter("OMX.VK.HALVO.AUDIO.AMRNBSD", u"Velkor NBAMR Audio Decoder Filter", outer, phr,
                                         CLSID_NBAMRDecoder, ad, kNBAMRD, nullptr, &kSetups[kSetupNBAMRD]);
        case 8:
            return new COMXDecoderFilter("OMX.VK.HALVO.AUDIO.AMRWBSD", u"Velkor WBAMR Audio Decoder Filter", outer, phr,
                                         CLSID_WBAMRDecoder, ad, kWBAMRD, nullptr, &kSetups[kSetupWBAMRD]);
        case 9: return make_amre(false, outer, phr);
        case 10: return make_amre(true, outer, phr);
        case 11: return make_aace(outer, phr);
        case 12: return make_eaac(false, outer, phr);
        case 13: return make_eaac(true, outer, phr);
        case 14:
            return new COMXDecoderFilter("OMX.VK.CORVAN1.VIDEO.DECODER", u"Velkor WMV Video Decoder", outer, phr,
                                         CLSID_WMVDecoder, vd, kWMVD, "video_decoder.wmv", &kSetups[kSetupWMVD]);
        case 15: return make_aacd(outer, phr);
        // A row outside 0 to 15 gives nullptr, which CreateCodecFilter reports as E_OUTOFMEMORY.
        default: return nullptr;
    }
}

// A factory template holds a plain function pointer that takes no row number. Each instantiation
// bakes its row in, so that create<7>, for example, always asks for row 7.
template <int Row>
CUnknown* create(LPUNKNOWN outer, HRESULT* phr) {
    return CreateCodecFilter(Row, outer, phr);
}

}  // namespace

// Without phr nothing is created. Otherwise *phr is written here only when no object came back;
// the constructors get the same pointer for their own errors. Callers should therefore set it to
// S_OK beforehand and check it as well as the result.
CUnknown* CreateCodecFilter(int row, LPUNKNOWN outer, HRESULT* phr) {
    if (!phr) return nullptr;
    CUnknown* f = make_row(row, outer, phr);
    if (!f) *phr = E_OUTOFMEMORY;
    return f;
}

// The DirectShow base classes find this table and its count by these exact names, so neither can
// be renamed or made static. Entry n must use create<n>. A template's name can differ from that in
// its setup record: row 6 is "Velkor MJPG Video Decoder" here and "JPEG Decoder" there.
CFactoryTemplate g_Templates[] = {
    {u"Velkor H.264 Video Decoder", &CLSID_H264Decoder, create<0>, nullptr, &kSetups[kSetupH264D]},
    {u"Velkor H.264 Video Encoder", &CLSID_H264Encoder, create<1>, nullptr, &kSetups[kSetupH264E]},
    {u"Velkor H.263 Video Decoder", &CLSID_H263Decoder, create<2>, nullptr, &kSetups[kSetupH263D]},
    {u"Velkor H.263 Video Encoder", &CLSID_H263Encoder, create<3>, nullptr, &kSetups[kSetupH263E]},
    {u"Velkor MPEG4 Video Decoder", &CLSID_MPEG4Decoder, create<4>, nullptr, &kSetups[kSetupMPEG4D]},
    {u"Velkor MPEG4 Video Encoder", &CLSID_MPEG4Encoder, create<5>, nullptr, &kSetups[kSetupMPEG4E]},
    {u"Velkor MJPG Video Decoder", &CLSID_MJPGDecoder, create<6>, nullptr, &kSetups[kSetupMJPG]},
    {u"Velkor NBAMR Audio Decoder Filter", &CLSID_NBAMRDecoder, create<7>, nullptr, &kSetups[kSetupNBAMRD]},
    {u"Velkor WBAMR Audio Decoder Filter", &CLSID_WBAMRDecoder, create<8>, nullptr, &kSetups[kSetupWBAMRD]},
    {u"Velkor NBAMR Audio Encoder Filter", &CLSID_NBAMREncoder, create<9>, nullptr, &kSetups[kSetupNBAMRE]},
    {u"Velkor WBAMR Audio Encoder Filter", &CLSID_WBAMREncoder, create<10>, nullptr, &kSetups[kSetupWBAMRE]},
    {u"Velkor AAC Audio Encoder", &CLSID_AACEncoder, create<11>, nullptr, &kSetups[kSetupAACE]},
    {u"Velkor EAAC Audio Encoder", &CLSID_EAACEncoder, create<12>, nullptr, &kSetups[kSetupAACE]},
    {u"Velkor EAACPLUS Audio Encoder", &CLSID_EAACPLUSEncoder, create<13>, nullptr, &kSetups[kSetupAACE]},
    {u"Velkor WMV Video Decoder", &CLSID_WMVDecoder, create<14>, nullptr, &kSetups[kSetupWMVD]},
    {u"Velkor AACD Audio Decoder", &CLSID_AACDDecoder, create<15>, nullptr, &kSetups[kSetupAACD]},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];
// Stops the build when an entry is added or removed, as a reminder to bring the switch in make_row
// into line. It checks the count and not the order.
static_assert(sizeof g_Templates / sizeof g_Templates[0] == 16);

int CodecFilterRows() { return g_cTemplates; }
// The row is not checked, here or in CodecFilterClsid: it must be from 0 to CodecFilterRows() - 1.
LPCWSTR CodecFilterName(int row) { return g_Templates[row].m_Name; }
// The reference is to the CLSID object the table points at, so it stays valid for the life of the
// module.
const CLSID& CodecFilterClsid(int row) { return *g_Templates[row].m_ClsID; }

// Defined here and not with the rest of the class because kSetups is in this file's unnamed
// namespace and cannot be reached from elsewhere.
const AMOVIESETUP_FILTER* CMJPEGDecoder::GetSetupData() { return &kSetups[kSetupMJPG]; }
