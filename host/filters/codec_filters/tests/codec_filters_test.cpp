// The codec-filter core's tables and rules on their own: the error map, the
// event handler's error rows, the media-type checks and port configuration,
// the allocator and the buffer-header sample, the picture helpers.
#include <gtest/gtest.h>

#include <algorithm>

#include "filter_rig.h"
#include "filters/nv12.h"

// This test program is no filter module: it registers no classes.
CFactoryTemplate g_Templates[1] = {};
// Standard C++ has no zero-length array, so the table keeps one empty row, and this count of 0 is
// what says that there is nothing in it.
int g_cTemplates = 0;

namespace {

using rig::Board;
using rig::Graph;

TEST(CodecFilterTables, MapOMXErrorOverItsRowsAndAnUnknownError) {
    // Each pair is an OpenMAX error and the HRESULT it must become. The map cannot be run
    // backwards: 0x80001018 and 0x80001010 both give 0x80040227, and 0x80001019 and 0x80001020
    // both give 0x8004022A.
    const std::pair<uint32_t, uint32_t> rows[] = {
        {0, 0},
        {0x80001018, 0x80040227},
        {0x80001005, 0x80070057},
        {0x8000100F, 0x80040215},
        {0x8000101A, 0x80004001},
        {0x80001001, 0x8000FFFF},
        {0x80001019, 0x8004022A},
        {0x80001010, 0x80040227},
        {0x8000100E, 0x80070057},
        {0x80001020, 0x8004022A},
        {0x80001011, 0x80004005},
    };
    // The comparison is unsigned because a failure HRESULT is a negative number, while the table
    // holds the bit patterns.
    for (auto [omx, hr] : rows) EXPECT_EQ(uint32_t(MapOMXError(OMX_ERRORTYPE(omx))), hr) << std::hex << omx;
}

TEST(CodecFilterTables, EventHandlerErrorRows) {
    Board b;
    Graph g;
    COMXFilter* f = rig::make_filter({});
    // The handler reports an abort through the graph the filter has joined, so without this call
    // there would be no events to count.
    f->JoinFilterGraph(&g, u"f");
    struct Row {
        uint32_t error;
        int aborts;
        uint32_t param;
    };
    // Only three of these errors abort the graph, each with one event. The parameters for
    // 0x80001018 and 0x80001011 are the HRESULTs MapOMXError gives them. An entry in that map does
    // not imply an abort: 0x80001001 and 0x80001005 are mapped too, yet raise none here. A param
    // of 0 in a row without an abort is not compared.
    const Row rows[] = {
        {0x8000100A, 0, 0},           {0x80001000, 1, 0x8004020A}, {0x80001001, 0, 0}, {0x80001002, 0, 0},
        {0x80001004, 0, 0},           {0x80001005, 0, 0},          {0x80001019, 0, 0}, {0x8000101A, 0, 0},
        {0x8000101B, 0, 0},           {0x8000101C, 0, 0},          {0x80001018, 1, 0x80040227},
        {0x80001011, 1, 0x80004005},
    };
    for (const Row& r : rows) {
        g.events.clear();
        // The callback is static and finds its filter through the second argument, so the test can
        // call it directly, and the events are there when it returns. It hands the error code back
        // as its own result, whether or not it aborted the graph.
        OMX_ERRORTYPE ret = COMXFilter::EventHandler(f->m_hComponent, f, OMX_EventError, r.error, 0, nullptr);
        EXPECT_EQ(uint32_t(ret), r.error);
        ASSERT_EQ(g.aborts(), r.aborts) << std::hex << r.error;
        // The abort must be the first event recorded, as its parameter is read from events[0]; a
        // row without an abort has nothing to read there.
        if (r.aborts) {
            EXPECT_EQ(uint32_t(g.events[0].second), r.param) << std::hex << r.error;
        }
    }
    // Events that are not errors return 0 and do nothing.
    g.events.clear();
    for (OMX_EVENTTYPE e : {OMX_EventMark, OMX_EventBufferFlag, OMX_EVENTTYPE(9)})
        EXPECT_EQ(COMXFilter::EventHandler(f->m_hComponent, f, e, 1, 0, nullptr), OMX_ErrorNone);
    EXPECT_EQ(g.aborts(), 0);
    // The base filter keeps the graph pointer without a reference, so the filter leaves the graph
    // while g still exists.
    f->JoinFilterGraph(nullptr, nullptr);
    f->NonDelegatingRelease();
}

TEST(CodecFilterTables, MediaTypeMapLookups) {
    // A row added to or removed from the media-type map must change this count as well.
    EXPECT_EQ(OMXMediaTypeRows(), 38);
    CMediaType h264 = rig::h264_type();
    EXPECT_EQ(OMXDomainOf(&h264), 1u);
    EXPECT_EQ(OMXCodingOf(&h264), 7u);
    // The coding is found from the subtype even when the major type is Stream rather than Video.
    CMediaType stream = rig::video_type(MEDIATYPE_Stream, FourccGuid(MAKEFOURCC('W', 'M', 'V', '3')), FORMAT_VideoInfo,
                                        8, 8, 0);
    EXPECT_EQ(OMXCodingOf(&stream), 5u);
    CMediaType rgb = rig::video_type(MEDIATYPE_VideoBuffered, MEDIASUBTYPE_RGB565, FORMAT_VideoInfo, 8, 8, 0);
    EXPECT_EQ(OMXColourOf(&rgb), 6u);
    CMediaType unknown = rig::video_type(MEDIATYPE_Video, FourccGuid(MAKEFOURCC('X', 'X', 'X', 'X')),
                                         FORMAT_VideoInfo, 8, 8, 0);
    // A subtype the map does not know gives the domain 0x7F000000, which differs from video's 1,
    // and the coding 0.
    EXPECT_EQ(OMXDomainOf(&unknown), 0x7F000000u);
    EXPECT_EQ(OMXCodingOf(&unknown), 0u);
    GUID st;
    DWORD fcc;
    WORD bits;
    ASSERT_TRUE(OMXSubtypeOfColour(39, &st, &fcc, &bits));
    EXPECT_TRUE(IsEqualGUID(st, MEDIASUBTYPE_NV12));
    // These are the 8 bits of a luma sample, not the 12 bits an NV12 pixel takes on average. Sizes
    // computed from this value therefore cover the luma plane alone.
    EXPECT_EQ(bits, 8);
    EXPECT_FALSE(OMXSubtypeOfColour(1234, &st, &fcc, &bits));
    EXPECT_TRUE(IsEqualGUID(OMXSubtypeOfCoding(1, 7), MEDIASUBTYPE_H264));
    EXPECT_TRUE(IsEqualGUID(OMXSubtypeOfCoding(1, 99), MEDIASUBTYPE_None));
    EXPECT_TRUE(IsEqualGUID(OMXMajorOfDomain(2), MEDIATYPE_Video));
    // Domain 2, the image domain, shares the major type Video with the video domain, while a
    // domain without a row, such as 9, falls back to Stream.
    EXPECT_TRUE(IsEqualGUID(OMXMajorOfDomain(9), MEDIATYPE_Stream));
}

TEST(CodecFilterTypes, CheckPortMediaTypeAgainstTheComponentsFormats) {
    Board b;
    COMXFilter* f = rig::make_filter({});
    CMediaType h264 = rig::h264_type(), mp4 = rig::video_type(MEDIATYPE_Video, FourccGuid(MAKEFOURCC('m', 'p', '4', 'v')),
                                                              FORMAT_VideoInfo, 64, 32, 0);
    EXPECT_EQ(f->CheckInputType(&h264), S_OK);
    EXPECT_EQ(f->CheckInputType(&mp4), VFW_E_TYPE_NOT_ACCEPTED);   // the component offers H.264 only
    CMediaType nv12 = rig::nv12_type();
    // The ports are checked separately: the same NV12 type is refused on the input and accepted on
    // the output.
    EXPECT_EQ(f->CheckInputType(&nv12), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(f->CheckOutputType(&nv12), S_OK);
    // An output whose source rectangle differs from its target is refused.
    reinterpret_cast<VIDEOINFOHEADER*>(nv12.pbFormat)->rcSource = RECT{0, 0, 8, 8};
    EXPECT_EQ(f->CheckOutputType(&nv12), VFW_E_TYPE_NOT_ACCEPTED);
    CMediaType audio;
    audio.SetType(&MEDIATYPE_Audio);
    audio.SetSubtype(&MEDIASUBTYPE_PCM);
    EXPECT_EQ(f->CheckInputType(&audio), VFW_E_TYPE_NOT_ACCEPTED);
    // RGB565 on the output is taken at once.
    CMediaType rgb = rig::video_type(MEDIATYPE_Video, MEDIASUBTYPE_RGB565, FORMAT_VideoInfo, 64, 32, 0);
    EXPECT_EQ(f->CheckOutputType(&rgb), S_OK);
    f->NonDelegatingRelease();

    // Ten formats, none matching: refused after the tenth query.
    omxtest::Config ten;
    ten.portFormats = 10;
    f = rig::make_filter(ten);
    EXPECT_EQ(f->CheckInputType(&h264), VFW_E_TYPE_NOT_ACCEPTED);
    // With ten formats offered, an eleventh query would be the one answered NoMore. A count of
    // exactly 10 shows that the filter's own limit ended the search.
    EXPECT_EQ(omxtest::stats().formatQueries, 10u);
    f->NonDelegatingRelease();
    // Three formats: refused at the answer NoMore.
    ten.portFormats = 3;
    f = rig::make_filter(ten);
    EXPECT_EQ(f->CheckInputType(&h264), VFW_E_TYPE_NOT_ACCEPTED);
    // Three offered formats and the query answered NoMore make 4. The count belongs to the filter
    // made just above and does not add to the 10 before it.
    EXPECT_EQ(omxtest::stats().formatQueries, 4u);
    f->NonDelegatingRelease();
}

TEST(CodecFilterTypes, PortFromTypeFrameRatesCountsAndShortBlocks) {
    Board b;
    COMXFilter* f = rig::make_filter({});
    OMX_PARAM_PORTDEFINITIONTYPE def;
    CMediaType vi = rig::h264_type(64, 32, 333333);
    ASSERT_EQ(f->SetInputType(&vi), S_OK);
    f->GetPortDef(0, &def);
    // The rate is a 16.16 fixed-point number of whole frames: 10000000 / 333333 gives 30, and 30 *
    // 65536 is 0x1E0000. The fraction lost in the division does not show up in the low bits.
    EXPECT_EQ(def.format.video.xFramerate, 0x1E0000u);
    EXPECT_EQ(def.nBufferCountActual, 4u);   // a compressed input port
    EXPECT_EQ(f->m_InWidth, 64u);
    EXPECT_EQ(f->m_InHeight, 32u);
    // VideoInfo2 H.264: 30 frames a second whatever its frame duration.
    CMediaType vi2 = rig::video_type(MEDIATYPE_Video, MEDIASUBTYPE_H264, FORMAT_VideoInfo2, 64, 32, 1000000);
    // A duration of 1000000 would be 10 frames a second, or 0xA0000, so the 30 read back below
    // cannot have come from this type.
    ASSERT_EQ(f->SetInputType(&vi2), S_OK);
    f->GetPortDef(0, &def);
    EXPECT_EQ(def.format.video.xFramerate, 0x1E0000u);
    // Port 1 takes nBufferCountMin + 1.
    CMediaType out = rig::nv12_type();
    ASSERT_EQ(f->SetOutputType(&out), S_OK);
    f->GetPortDef(1, &def);
    EXPECT_EQ(def.nBufferCountActual, def.nBufferCountMin + 1);
    // Blocks too short for the bitmap header they are read from.
    CMediaType shortVi = rig::h264_type();
    // VIDEOINFOHEADER takes 88 bytes with its bitmap header, so 87 is one byte short. Only the
    // stated size shrinks here, the block itself stays whole.
    shortVi.cbFormat = 87;
    EXPECT_EQ(f->SetInputType(&shortVi), VFW_E_TYPE_NOT_ACCEPTED);
    CMediaType shortVi2 = vi2;
    // VIDEOINFOHEADER2 has 24 bytes more in front of its bitmap header, 112 in all, so 111 is
    // again the longest block that must be refused.
    shortVi2.cbFormat = 111;
    EXPECT_EQ(f->SetInputType(&shortVi2), VFW_E_TYPE_NOT_ACCEPTED);
    CMediaType other = rig::h264_type();
    // The block still holds a valid, long enough VIDEOINFOHEADER. The refusal has to come from the
    // format type, which decides how the block is read.
    other.SetFormatType(&FORMAT_WaveFormatEx);
    EXPECT_EQ(f->SetInputType(&other), VFW_E_TYPE_NOT_ACCEPTED);
    f->NonDelegatingRelease();
}

TEST(CodecFilterTypes, WmvConfigurations) {
    Board b;
    COMXFilter* f = rig::make_filter({});
    const GUID wmv3 = FourccGuid(MAKEFOURCC('W', 'M', 'V', '3')), wvc1 = FourccGuid(MAKEFOURCC('W', 'V', 'C', '1'));
    // The height is negative, as in a top-down bitmap, to show that the configuration stores it
    // without the sign. The last four bytes are the codec's extra data behind the format header.
    CMediaType t = rig::video_type(MEDIATYPE_Video, wmv3, FORMAT_VideoInfo, 176, -144, 0, {0x4E, 0x29, 0x1A, 0x01});
    // The component's port takes only what it offers; the configuration is
    // captured before the port is written.
    f->SetPortFromMediaType(&t, 0);
    // Nine 32-bit words. The extra bytes 4E 29 1A 01 appear in w[2] as the little-endian number
    // 0x011A294E, and the height (w[3]) comes before the width (w[4]). Words 6 to 8 are not
    // compared.
    ASSERT_EQ(f->m_cbCodecConfig, 36u);
    uint32_t w[9];
    memcpy(w, f->m_pCodecConfig, 36);
    EXPECT_EQ(w[0], 0xC5000064u);
    EXPECT_EQ(w[1], 4u);
    EXPECT_EQ(w[2], 0x011A294Eu);
    EXPECT_EQ(w[3], 144u);
    EXPECT_EQ(w[4], 176u);
    EXPECT_EQ(w[5], 12u);
    EXPECT_TRUE(f->m_bCodecConfig);
    EXPECT_FALSE(f->m_bVc1StartCodes);
    // Two extra bytes are too few to build the WMV3 configuration from, so the type is refused,
    // although its size and subtype are those of the accepted one.
    CMediaType bad = rig::video_type(MEDIATYPE_Video, wmv3, FORMAT_VideoInfo, 176, 144, 0, {0x4E, 0x29});
    EXPECT_EQ(f->SetPortFromMediaType(&bad, 0), VFW_E_TYPE_NOT_ACCEPTED);
    CMediaType vc1 = rig::video_type(MEDIATYPE_Video, wvc1, FORMAT_VideoInfo, 176, 144, 0, {0x25, 0xAA, 0xBB, 0xCC});
    f->SetPortFromMediaType(&vc1, 0);
    EXPECT_TRUE(f->m_bVc1StartCodes);
    // For WVC1 the extra data is kept as it is except for its first byte: 25 AA BB CC leaves the
    // three bytes AA BB CC. They replace the 36-byte WMV3 configuration set before.
    ASSERT_EQ(f->m_cbCodecConfig, 3u);
    EXPECT_EQ(f->m_pCodecConfig[0], 0xAA);
    f->NonDelegatingRelease();
}

TEST(CodecFilterTypes, OutputMediaTypeOfTheDecoder) {
    Board b;
    COMXFilter* f = rig::make_filter({});
    CMediaType in = rig::h264_type(64, 32, 333333);
    // The input type has to be set first, because the offered output takes its picture size and
    // frame rate from it.
    ASSERT_EQ(f->SetInputType(&in), S_OK);
    CMediaType mt;
    ASSERT_EQ(f->GetOutputMediaType(&mt, 0), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_NV12));
    // This is 16 bytes more than the 1128-byte block an image component offers. The padded buffer
    // dimensions are the last eight of them, at 1136 to 1143.
    ASSERT_EQ(mt.cbFormat, 1144u);
    auto* vi = reinterpret_cast<VIDEOINFO*>(mt.pbFormat);
    EXPECT_EQ(vi->bmiHeader.biWidth, 64);
    EXPECT_EQ(vi->AvgTimePerFrame, 10000000 / 30);
    uint32_t dims[2];
    memcpy(dims, mt.pbFormat + 1136, 8);
    // The buffer is 96 larger than the picture in each direction, so a 64 x 32 picture sits in a
    // 160 x 128 buffer. A reader of the buffer must not take the picture size for its layout.
    EXPECT_EQ(dims[0], 64u + 96);
    EXPECT_EQ(dims[1], 32u + 96);
    CMediaType none;
    EXPECT_EQ(f->GetOutputMediaType(&none, 1), VFW_S_NO_MORE_ITEMS);
    f->NonDelegatingRelease();
}

// An image component (two image ports, JPEG in, NV12 out): the type checks,
// the port set-up from a bitmap header and the image media type.
TEST(CodecFilterTypes, ImagePortsCheckConfigureAndOffer) {
    Board b;
    Graph g;
    omxtest::Config cfg;
    cfg.image = true;
    COMXFilter* f = rig::make_filter(cfg);
    // Setting up port 1 looks for the renderer's pitch through the graph, so the filter must have
    // joined before SetOutputType is called.
    f->JoinFilterGraph(&g, u"omx");
    const GUID ijpg = FourccGuid(MAKEFOURCC('I', 'J', 'P', 'G'));
    CMediaType jpeg = rig::video_type(MEDIATYPE_Video, ijpg, FORMAT_VideoInfo, 64, -32, 333333);
    CMediaType h264 = rig::h264_type(), nv12 = rig::nv12_type();
    CMediaType rgb = rig::video_type(MEDIATYPE_Video, MEDIASUBTYPE_RGB565, FORMAT_VideoInfo, 64, 32, 0);
    EXPECT_EQ(f->CheckInputType(&jpeg), S_OK);
    EXPECT_EQ(f->CheckInputType(&h264), VFW_E_TYPE_NOT_ACCEPTED);   // a video type on an image port
    EXPECT_EQ(f->CheckPortMediaType(&jpeg, 1), VFW_E_TYPE_NOT_ACCEPTED);   // port 1 is not JPEG
    EXPECT_EQ(f->CheckOutputType(&nv12), VFW_E_TYPE_NOT_ACCEPTED);   // NV12 is a video-domain row
    EXPECT_EQ(f->CheckOutputType(&rgb), S_OK);

    // Port 0: two image ports from 0, the picture size with zero offsets,
    // the frame geometry from the bitmap header, no output set-up yet.
    ASSERT_EQ(f->SetInputType(&jpeg), S_OK);
    // This is a reference, not a snapshot: the strides read through it further down are those of
    // the latest SetInputType or SetOutputType.
    const omxtest::Stats& st = omxtest::stats();
    EXPECT_EQ(st.imageInit[0], 2u);
    EXPECT_EQ(st.imageInit[1], 0u);
    // The helper returns the raw bytes last written for a parameter and port, and an empty vector
    // when none were written. That is how the missing output set-up is seen a few lines down.
    std::vector<uint8_t> size = omxtest::param(0x7F000004, 0);
    ASSERT_EQ(size.size(), 24u);
    uint32_t w[6];
    memcpy(w, size.data(), 24);
    EXPECT_EQ(w[2], 0u);
    EXPECT_EQ(w[3], 0u);
    EXPECT_EQ(w[4], 64u);
    EXPECT_EQ(w[5], 32u);
    EXPECT_TRUE(omxtest::param(0x7F000002, 1).empty());
    OMX_PARAM_PORTDEFINITIONTYPE def;
    ASSERT_EQ(f->GetPortDef(0, &def), S_OK);
    EXPECT_EQ(def.format.image.nFrameWidth, 64u);
    EXPECT_EQ(def.format.image.nFrameHeight, 32u);
    EXPECT_EQ(def.format.image.nSliceHeight, 32u);
    EXPECT_EQ(st.strides[0], 0);   // port 0 keeps the component's stride
    EXPECT_EQ(f->m_InWidth, 64u);
    EXPECT_EQ(f->m_InHeight, 32u);
    // The filter's own allocator is made by the output set-up, so there must be none while only
    // the input type is known.
    EXPECT_EQ(f->m_pOutputAllocator, nullptr);

    // Port 1 with RGB565: the component keeps working in NV12, the output
    // set-up names port 1, the stride is the renderer's pitch, and the
    // filter's own allocator gets the port's buffers as 2-D pairs.
    rig::PitchRenderer* r = new rig::PitchRenderer(256);
    // A COM object of the base classes starts without a reference. The test takes one so that the
    // renderer lives until the release below.
    r->NonDelegatingAddRef();
    g.renderer = r;
    ASSERT_EQ(f->SetOutputType(&rgb), S_OK);
    EXPECT_TRUE(f->m_bRgb565Output);
    std::vector<uint8_t> out = omxtest::param(0x7F000002, 1);
    ASSERT_EQ(out.size(), 20u);
    // Byte 8 is the low byte of nPortIndex, which follows the 4-byte nSize and nVersion. The eight
    // bytes from 12 on must all be 0.
    EXPECT_EQ(out[8], 1u);
    EXPECT_EQ(std::count(out.begin() + 12, out.end(), 0), 8);
    ASSERT_EQ(f->GetPortDef(1, &def), S_OK);
    // The colour format written to the component differs from the connected type. m_bRgb565Output
    // records that the filter itself has to convert each picture on its way out.
    EXPECT_EQ(def.format.image.eColorFormat, OMX_COLOR_FormatYUV420PackedSemiPlanar);
    EXPECT_EQ(st.strides[1], 256);
    EXPECT_EQ(f->m_OutWidth, 64u);
    EXPECT_EQ(f->m_OutHeight, 32u);
    ASSERT_NE(f->m_pOutputAllocator, nullptr);
    ALLOCATOR_PROPERTIES p{};
    f->m_pOutputAllocator->GetProperties(&p);
    // The expected count and size are those of the definition read after SetOutputType, as setting
    // the type changes the port's buffer count.
    EXPECT_EQ(p.cBuffers, LONG(def.nBufferCountActual));
    EXPECT_EQ(p.cbBuffer, LONG(def.nBufferSize));
    EXPECT_EQ(p.cbAlign, 1);
    EXPECT_EQ(f->m_pOutputAllocator->Height2D(), 32u + 96);   // the component's 2-D dimension
    // Without a renderer the stride is the input's width.
    g.renderer = nullptr;
    // The graph stopped naming the renderer on the line before, so it never points at a renderer
    // that has been released.
    r->NonDelegatingRelease();
    ASSERT_EQ(f->SetOutputType(&rgb), S_OK);
    EXPECT_EQ(st.strides[1], 64);

    // The offered types: a 1128-byte block without 2-D trailer, bit rate or
    // frame duration.
    CMediaType mt;
    ASSERT_EQ(f->GetOutputMediaType(&mt, 0), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Video));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_NV12));
    ASSERT_EQ(mt.cbFormat, 1128u);
    auto* vi = reinterpret_cast<VIDEOINFO*>(mt.pbFormat);
    EXPECT_EQ(vi->bmiHeader.biWidth, 64);
    EXPECT_EQ(vi->bmiHeader.biHeight, 32);
    EXPECT_EQ(vi->AvgTimePerFrame, 0);
    EXPECT_EQ(vi->dwBitRate, 0u);
    // 64 * 32 * 8 / 8 is 2048 bytes. A whole NV12 picture of this size takes 3072, so this field
    // must not be used to size a buffer.
    EXPECT_EQ(mt.lSampleSize, 64u * 32);   // the map's 8 bits for NV12
    CMediaType in;
    ASSERT_EQ(f->GetPortMediaType(&in, 0, 0), S_OK);
    // The first row of the image domain with JPEG coding is Motion-JPEG's.
    EXPECT_TRUE(IsEqualGUID(in.subtype, FourccGuid(MAKEFOURCC('M', 'J', 'P', 'G'))));
    EXPECT_TRUE(in.bTemporalCompression);
    EXPECT_EQ(f->GetPortMediaType(&in, 0, 1), VFW_S_NO_MORE_ITEMS);
    f->JoinFilterGraph(nullptr, nullptr);
    f->NonDelegatingRelease();

    // A component without the 2-D dimension: the pairs take the picture's size.
    cfg.no2DDimension = true;
    f = rig::make_filter(cfg);
    ASSERT_EQ(f->SetInputType(&jpeg), S_OK);
    ASSERT_EQ(f->SetOutputType(&rgb), S_OK);
    ASSERT_NE(f->m_pOutputAllocator, nullptr);
    EXPECT_EQ(f->m_pOutputAllocator->Height2D(), 32u);
    f->NonDelegatingRelease();
}

TEST(CodecFilterTables, CameraMaxBuffersIsBoundedByTheAllocator) {
    Board b(true, "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\Camera]\n\"CameraMaxBuffers\"=dword:00000040\n");
    COMXFilter* f = rig::make_filter({});
    // The registry value is hexadecimal: 0x40 is 64, which is cut to 30, the same limit that
    // SetProperties puts on a request for 40 buffers.
    EXPECT_EQ(f->m_nCameraMaxBuffers, 30u);
    f->NonDelegatingRelease();
}

// ---- the allocator ----------------------------------------------------------------------------

struct AllocRig {
    // A filter and an allocator made for it, for tests that drive the allocator directly. Declare
    // it after the Board: locals are destroyed in reverse order, so the filter and the allocator
    // then go while the board still exists.
    COMXFilter* f;
    COMXBaseAllocator* a;
    explicit AllocRig(const omxtest::Config& c = {}) : f(rig::make_filter(c)) {
        HRESULT hr = S_OK;
        a = COMXBaseAllocator::CreateInstance(nullptr, &hr, f);
        // CreateInstance returns an object without a reference of its own. This one is the rig's,
        // and the destructor gives it back.
        a->NonDelegatingAddRef();
    }
    ~AllocRig() {
        // The allocator was made with a pointer to the filter, so it goes first.
        a->NonDelegatingRelease();
        f->NonDelegatingRelease();
    }
};

TEST(CodecFilterAllocator, SetPropertiesRulesAndAnEmptyList) {
    Board b;
    AllocRig r;
    // The fields are count, size, alignment and prefix. 40 buffers are cut to 30, and 1000 bytes
    // are rounded up to the next multiple of 128, which is 1024.
    ALLOCATOR_PROPERTIES req{40, 1000, 128, 0}, got{};
    ASSERT_EQ(r.a->SetProperties(&req, &got), S_OK);
    EXPECT_EQ(got.cBuffers, 30);
    EXPECT_EQ(got.cbBuffer, 1024);
    // The prefix counts towards the alignment but not towards the reported size: 1000 + 24 is
    // already 8 * 128, so cbBuffer stays 1000.
    req.cbPrefix = 24;
    ASSERT_EQ(r.a->SetProperties(&req, &got), S_OK);
    EXPECT_EQ(got.cbBuffer, 1000);
    ALLOCATOR_PROPERTIES zero{0, 1000, 128, 0}, noAlign{4, 1000, 0, 0};
    EXPECT_EQ(r.a->SetProperties(&zero, &got), E_INVALIDARG);
    EXPECT_EQ(r.a->SetProperties(&noAlign, &got), VFW_E_BADALIGN);
    EXPECT_EQ(r.a->SetProperties(nullptr, &got), E_POINTER);
    IMediaSample* s = nullptr;
    EXPECT_EQ(r.a->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
    // Committed with every buffer out: no wait.
    r.a->SetComponent(r.f->m_hComponent, 0);
    r.a->SetAllocationMode(1, 0, 0);
    ALLOCATOR_PROPERTIES one{4, 4096, 128, 0};
    ASSERT_EQ(r.a->SetProperties(&one, &got), S_OK);
    // OpenMAX completes the change from Loaded to Idle only once the enabled ports have their
    // buffers, and those come from the Commit below. So the change is requested first, with a
    // timeout of 0; waiting here could not succeed.
    ASSERT_EQ(r.f->ChangeComponentState(OMX_StateIdle, 0), S_OK);
    ASSERT_EQ(r.a->Commit(), S_OK);
    IMediaSample* out[4] = {};
    for (auto& x : out) ASSERT_EQ(r.a->GetBuffer(&x, nullptr, nullptr, 0), S_OK);
    // Without AM_GBF_NOWAIT this call would wait for a sample to be released, and nothing else in
    // this test releases one.
    EXPECT_EQ(r.a->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(r.a->SetProperties(&one, &got), VFW_E_ALREADY_COMMITTED);
    for (auto* x : out) x->Release();
    LONG n = 0;
    r.a->GetFreeCount(&n);
    EXPECT_EQ(n, 4);
    // The way back mirrors the start: a component reaches Loaded only when its buffers are freed,
    // so the change is requested before Decommit frees them.
    ASSERT_EQ(r.f->ChangeComponentState(OMX_StateLoaded, 0), S_OK);
    r.a->Decommit();
    EXPECT_EQ(prq::live_blocks(b.prq), 0u);
}

TEST(CodecFilterAllocator, CommitWhoseFifthUseBufferIsRefusedLeavesNothing) {
    Board b;
    omxtest::Config c;
    c.inCount = 6;
    // The index counts from 0, so the fifth call is refused. Six buffers are requested, which puts
    // the failure in the middle of the commit, with four buffers already registered and one still
    // to come.
    c.refuseUseBufferAt = 4;
    AllocRig r(c);
    r.a->SetComponent(r.f->m_hComponent, 0);
    r.a->SetAllocationMode(1, 0, 0);
    ALLOCATOR_PROPERTIES req{6, 4096, 128, 0}, got{};
    ASSERT_EQ(r.a->SetProperties(&req, &got), S_OK);
    ASSERT_EQ(r.f->ChangeComponentState(OMX_StateIdle, 0), S_OK);
    EXPECT_EQ(r.a->Commit(), E_FAIL);
    EXPECT_FALSE(r.a->IsCommitted());
    // The refused call is counted too: 5 were tried and 4 succeeded. Exactly those 4 must be freed
    // again, and the memory behind all of them returned, so that a failed Commit leaves no partial
    // state.
    EXPECT_EQ(omxtest::stats().useBuffer, 5u);
    EXPECT_EQ(omxtest::stats().freeBuffer, 4u);
    EXPECT_EQ(omxtest::stats().live, 0u);
    EXPECT_EQ(prq::live_blocks(b.prq), 0u);
}

TEST(CodecFilterAllocator, DecommitWhileExecutingWaitsForTheLastRelease) {
    Board b;
    AllocRig r;
    r.a->SetComponent(r.f->m_hComponent, 1);
    // Port 1 uses 2-D pairs here, 160 x 128 for the 64 x 32 picture. Mode 1 in the tests above
    // goes with port 0 and takes no dimensions.
    r.a->SetAllocationMode(2, 64 + 96, 32 + 96);
    OMX_PARAM_PORTDEFINITIONTYPE d0, d1;
    r.f->GetPortDef(0, &d0);
    r.f->GetPortDef(1, &d1);
    // The count must be the port's nBufferCountActual, since the component counts the port as
    // populated only when it has that many buffers.
    ALLOCATOR_PROPERTIES req{LONG(d1.nBufferCountActual), LONG(d1.nBufferSize), 1, 0}, got{};
    ASSERT_EQ(r.a->SetProperties(&req, &got), S_OK);
    // Port 0 is not populated here: disable it so that Idle completes.
    OMX_SendCommand(r.f->m_hComponent, OMX_CommandPortDisable, 0, nullptr);
    // OMX_SendCommand only queues the disable, so the component gets time to carry it out before
    // the change to Idle depends on it.
    b.settle();
    ASSERT_EQ(r.f->ChangeComponentState(OMX_StateIdle, 0), S_OK);
    ASSERT_EQ(r.a->Commit(), S_OK);
    // Commit has now supplied the buffers, so the change requested above with a timeout of 0 can
    // finish. Executing may only be requested from Idle.
    ASSERT_EQ(r.f->WaitForState(OMX_StateIdle, 1000), S_OK);
    ASSERT_EQ(r.f->ChangeComponentState(OMX_StateExecuting, INFINITE), S_OK);
    // An NV12 pair counts as two blocks, one for luma and one for interleaved chroma.
    EXPECT_EQ(prq::live_blocks(b.prq), 2 * d1.nBufferCountActual);
    IMediaSample* s = nullptr;
    ASSERT_EQ(r.a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    // With one sample still out, Decommit succeeds but only marks the allocator as pending. No
    // block is freed yet, not even those of the samples that are back.
    EXPECT_EQ(r.a->Decommit(), S_OK);
    EXPECT_TRUE(r.a->IsCommitted());
    EXPECT_TRUE(r.a->IsDecommitPending());
    EXPECT_EQ(prq::live_blocks(b.prq), 2 * d1.nBufferCountActual);
    ASSERT_EQ(r.f->ChangeComponentState(OMX_StateIdle, INFINITE), S_OK);
    // No wait here: Loaded cannot be reached while buffers are registered, and they go only with
    // the release on the next line. The WaitForState at the end shows that the component got
    // there.
    ASSERT_EQ(r.f->ChangeComponentState(OMX_StateLoaded, 0), S_OK);
    s->Release();   // the last busy sample, after Executing: everything goes
    EXPECT_FALSE(r.a->IsCommitted());
    EXPECT_EQ(prq::live_blocks(b.prq), 0u);
    EXPECT_EQ(r.f->WaitForState(OMX_StateLoaded, 1000), S_OK);
}

TEST(CodecFilterSample, BufferHeaderRules) {
    Board b;
    OMX_BUFFERHEADERTYPE h{};
    h.nSize = 80;
    h.nVersion.nVersion = 0x00020101;
    BYTE data[1000];
    h.pBuffer = data;
    h.nAllocLen = 1000;
    h.nOffset = 100;
    COMXBufferHeader s(&h, 1, nullptr, 0, FALSE, nullptr);
    s.SetRefForAllocator();
    // The size is what remains behind the offset: 1000 - 100 = 900. The pointer starts at the
    // offset too, so the two together stay inside the buffer.
    EXPECT_EQ(s.GetSize(), 900);
    BYTE* p = nullptr;
    ASSERT_EQ(s.GetPointer(&p), S_OK);
    EXPECT_EQ(p, data + 100);
    // The length counts from nOffset.
    EXPECT_EQ(s.SetActualDataLength(900), S_OK);
    EXPECT_EQ(h.nFilledLen, 900u);
    EXPECT_EQ(s.GetActualDataLength(), 900);
    // 100 + 901 would end one byte past the 1000 allocated.
    EXPECT_EQ(s.SetActualDataLength(901), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s.SetSyncPoint(TRUE), S_OK);
    EXPECT_EQ(h.nFlags, OMX_BUFFERFLAG_SYNCFRAME);
    EXPECT_EQ(s.IsSyncPoint(), S_OK);
    s.SetDiscontinuity(TRUE);
    s.SetPreroll(TRUE);
    // The setters add their bits and keep those already set: the sync-point flag from above is
    // still there. A discontinuity is carried as the STARTTIME flag and a preroll as DECODEONLY.
    EXPECT_EQ(h.nFlags, OMX_BUFFERFLAG_SYNCFRAME | OMX_BUFFERFLAG_STARTTIME | OMX_BUFFERFLAG_DECODEONLY);
    REFERENCE_TIME t0 = 10, t1 = 0;
    // The failed call must leave t0 at 10, because the SetTime below passes it on. With no stop
    // time set, GetTime then reports start + 1, which is 11.
    EXPECT_EQ(s.GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
    s.SetTime(&t0, nullptr);
    EXPECT_EQ(s.GetTime(&t0, &t1), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(t1, 11);
    IOMXBufferHeader* bh = nullptr;
    ASSERT_EQ(s.QueryInterface(IID_IOMXBufferHeader, reinterpret_cast<void**>(&bh)), S_OK);
    OMX_BUFFERHEADERTYPE* got = nullptr;
    bh->GetBufferHeader(&got);
    // The interface hands out the header itself, not a copy, so changes made through it are seen
    // by the sample.
    EXPECT_EQ(got, &h);
    EXPECT_EQ(bh->SetBufferHeader(&h), E_FAIL);   // one is set already
    s.DropQueryRef();
    // A header with a wrong nSize.
    h.nSize = 76;
    // The error comes back in place of the length and is negative as a LONG, so a caller has to
    // check the sign before using it as a byte count. GetSize reports the same broken header as 0.
    EXPECT_EQ(uint32_t(s.GetActualDataLength()), 0x8004020Cu);
    EXPECT_EQ(s.GetSize(), 0);
}

// ---- picture helpers ----------------------------------------------------------------------------

TEST(CodecFilterPictures, Nv12ToRgb565Pixels) {
    // The rows are grey, white, pure red, green and blue. They fix the conversion as full range:
    // the lumas of the three primaries, 76, 150 and 29, add up to 255. Grey 128 becomes 16, 32, 16
    // in 5, 6 and 5 bits, which is 0x8410.
    const struct {
        int y, cb, cr;
        uint16_t rgb;
    } rows[] = {{128, 128, 128, 0x8410}, {255, 128, 128, 0xFFFF}, {76, 85, 255, 0xF800},
                {150, 44, 21, 0x07E0},   {29, 255, 107, 0x001F}};
    for (auto& r : rows) {
        EXPECT_EQ(Nv12PixelToRgb565(r.y, r.cb, r.cr), r.rgb) << r.y;
        // The frame routine gives the same for a 2 x 2 frame of that colour.
        const uint8_t frame[6] = {uint8_t(r.y), uint8_t(r.y), uint8_t(r.y), uint8_t(r.y), uint8_t(r.cb), uint8_t(r.cr)};
        uint16_t out[4];
        // The frame is four luma bytes and a single Cb, Cr pair, in that order, which all four
        // pixels share.
        Nv12ToRgb565(frame, 2, 2, out);
        for (uint16_t px : out) EXPECT_EQ(px, r.rgb);
    }
}

TEST(CodecFilterPictures, TiledCopyStartsAtTheOffsetInBothPlanes) {
    EXPECT_EQ(ChromaOffsetOf(0x2A030), 0x15030u);
    const uint32_t w = 8, h = 4, ofs = 0x2A030;
    std::vector<uint8_t> luma(4096 * 64, 0), chroma(4096 * 32, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) luma[ofs + y * 4096 + x] = uint8_t(1 + x + 10 * y);
    for (uint32_t y = 0; y < h / 2; ++y)
        for (uint32_t x = 0; x < w; ++x) chroma[0x15030 + y * 4096 + x] = uint8_t(100 + x + 10 * y);
    std::vector<uint8_t> out(w * h * 3 / 2);
    // The output has no padding: lines are w bytes apart, and the chroma follows directly at w *
    // h.
    CopyTiledPictureToLinear(luma.data(), chroma.data(), ofs, w, h, out.data());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(out[y * w + x], 1 + x + 10 * y);
    for (uint32_t y = 0; y < h / 2; ++y)
        for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(out[w * h + y * w + x], 100 + x + 10 * y);
    // And back: a linear frame into the planes, no chroma line for one line.
    std::vector<uint8_t> l2(4096 * 4, 0xEE), c2(4096 * 2, 0xEE);
    // One line has 1 / 2 = 0 chroma lines. The 0xEE fill shows that neither the second luma line
    // nor the chroma plane was touched.
    CopyLinearTo2D(out.data(), w, 1, l2.data(), c2.data(), 4096);
    EXPECT_EQ(l2[0], 1);
    EXPECT_EQ(l2[4096], 0xEE);
    EXPECT_EQ(c2[0], 0xEE);
}

// The decoders' copy path: a picture at nOffset 0x2A030 of a separate 2-D
// buffer is copied out of both planes (and converted to RGB565 when asked).
TEST(CodecFilterPictures, CopyPathReadsBothPlanesAtTheOffset) {
    Board b;
    COMXFilter* f = rig::make_filter({});
    CMediaType in = rig::h264_type(64, 32, 333333);
    ASSERT_EQ(f->SetInputType(&in), S_OK);
    HRESULT hr = S_OK;
    f->m_pOutputAllocator = COMXBaseAllocator::CreateInstance(nullptr, &hr, f);
    // The test puts the allocator where SetOutputType would, and this reference becomes the
    // filter's. The test never releases it; the filter's release at the end must free the
    // allocator and its blocks.
    f->m_pOutputAllocator->NonDelegatingAddRef();
    f->m_pOutputAllocator->SetComponent(f->m_hComponent, 1);
    f->m_pOutputAllocator->SetAllocationMode(2, 64 + 96, 32 + 96);
    OMX_PARAM_PORTDEFINITIONTYPE d1;
    f->GetPortDef(1, &d1);
    ALLOCATOR_PROPERTIES req{LONG(d1.nBufferCountActual), LONG(d1.nBufferSize), 1, 0}, got{};
    ASSERT_EQ(f->m_pOutputAllocator->SetProperties(&req, &got), S_OK);
    OMX_SendCommand(f->m_hComponent, OMX_CommandPortDisable, 0, nullptr);
    b.settle();
    ASSERT_EQ(f->ChangeComponentState(OMX_StateIdle, 0), S_OK);
    ASSERT_EQ(f->m_pOutputAllocator->Commit(), S_OK);
    IMediaSample* src = nullptr;
    ASSERT_EQ(f->m_pOutputAllocator->GetBuffer(&src, nullptr, nullptr, 0), S_OK);
    // The cast is unchecked and holds only because the sample came from the filter's own
    // allocator.
    auto* cs = static_cast<COMXBufferHeader*>(static_cast<IOMXBufferHeader*>(src));
    OMX_BUFFERHEADERTYPE* h = nullptr;
    cs->GetBufferHeader(&h);
    uint8_t *luma = nullptr, *chroma = nullptr;
    uint32_t pw = 0, ph = 0;
    ASSERT_TRUE(prq::pair_planes(b.prq, cs->TiledAddress(), &luma, &chroma, &pw, &ph));
    const uint32_t ofs = 0x2A030;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) luma[ofs + y * 4096 + x] = omxtest::luma_of(1, x, y);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 64; ++x) chroma[0x15030 + y * 4096 + x] = omxtest::chroma_of(1, x, y);
    const uint32_t maps = prq::open_maps(b.prq);   // the component's own
    // Both passes read the same source picture, first as an NV12 copy and then converted to
    // RGB565.
    for (bool rgb : {false, true}) {
        HRESULT mh = S_OK;
        CMemAllocator* ma = new CMemAllocator(u"out", nullptr, &mh);
        IMemAllocator* m = nullptr;
        ma->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m));
        // 4096 bytes is an RGB565 picture of 64 x 32. The NV12 copy needs 3072, so one size serves
        // both passes.
        ALLOCATOR_PROPERTIES mp{1, 64 * 32 * 2, 1, 0};
        m->SetProperties(&mp, &got);
        m->Commit();
        IMediaSample* out = nullptr;
        ASSERT_EQ(m->GetBuffer(&out, nullptr, nullptr, 0), S_OK);
        f->m_OutWidth = 64;
        f->m_OutHeight = 32;
        src->AddRef();   // the copy path releases its source
        OutputBufferRecord rec{out, src, 64, 32, rgb};
        h->pAppPrivate = &rec;
        // The offset is set again in each pass, because PrepareOutputSample leaves it at 0.
        h->nOffset = ofs;
        // A platform-private record as the host core gives a pair's header,
        // and registered buffers that are not the maps (here a map is the
        // plane itself), so a header left naming the maps shows.
        uint32_t pp[8] = {0, 0, 0, 0, 0, 0, 0xC0DE5EC0, 0};
        OMX_U8* const plane = h->pBuffer;
        h->pBuffer = reinterpret_cast<OMX_U8*>(pp);
        h->pPlatformPrivate = pp;
        ASSERT_EQ(f->PrepareOutputSample(h), S_OK);
        EXPECT_EQ(h->nOffset, 0u);
        EXPECT_EQ(rec.copySource, nullptr);
        // The maps are gone: the header names its registered buffers again.
        EXPECT_EQ(h->pBuffer, reinterpret_cast<OMX_U8*>(pp));
        EXPECT_EQ(pp[6], 0xC0DE5EC0u);
        // The header gets its true plane pointer back, since the next pass and the allocator's
        // clean-up use the same header.
        h->pBuffer = plane;
        h->pPlatformPrivate = nullptr;
        BYTE* p = nullptr;
        out->GetPointer(&p);
        if (!rgb) {
            EXPECT_EQ(p[0], omxtest::luma_of(1, 0, 0));
            EXPECT_EQ(p[5 * 64 + 7], omxtest::luma_of(1, 7, 5));
            EXPECT_EQ(p[64 * 32 + 3 * 64 + 9], omxtest::chroma_of(1, 9, 3));
        } else {
            const uint8_t y = omxtest::luma_of(1, 6, 2), cb = omxtest::chroma_of(1, 6, 1), cr = omxtest::chroma_of(1, 7, 1);
            EXPECT_EQ(reinterpret_cast<uint16_t*>(p)[2 * 64 + 6], Nv12PixelToRgb565(y, cb, cr));
        }
        out->Release();
        m->Decommit();
        m->Release();
    }
    EXPECT_EQ(prq::open_maps(b.prq), maps);   // every map of the copy was followed by an unmap
    // This gives back the reference from GetBuffer; the two taken inside the loop were released by
    // the copy path.
    src->Release();
    ASSERT_EQ(f->ChangeComponentState(OMX_StateLoaded, 0), S_OK);
    f->NonDelegatingRelease();
    EXPECT_EQ(prq::live_blocks(b.prq), 0u);
}

// ---- the tiled-memory client over "PRQ1:" -----------------------------------------------------

TEST(TiledMemoryClient, TableAndIoControlPathsAgree) {
    // The client can call the driver through a function table or through I/O controls. Each pass
    // makes its own board, so both run the same steps from a clean start, and a nonzero context
    // tells which way is in use.
    for (bool table : {true, false}) {
        Board b(table);
        TiledMemoryClient* c = TiledMemoryOpen();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->context != 0, table);
        // Allocation returns the block's address, and 0 stands for failure.
        const DWORD a = TiledMemoryAlloc2D(c, PRQ_FORMAT_NV12, 64, 32, 0);
        ASSERT_NE(a, 0u);
        EXPECT_EQ(TiledMemoryAlloc2D(c, 4, 64, 32, 0), 0u);   // the only 2-D format is the NV12 pair
        EXPECT_EQ(TiledMemoryAlloc2D(c, PRQ_FORMAT_NV12, 0, 32, 0), 0u);
        BYTE info[PRQ_MAP2D_INFO_SIZE] = {};
        ASSERT_TRUE(TiledMemoryMap2D(c, a, info));
        // The addresses of the two planes lie at bytes 64 and 84 of the map information. They are
        // copied out because a byte array need not be aligned for 32-bit reads.
        uint32_t y, uv;
        memcpy(&y, info + 64, 4);
        memcpy(&uv, info + 84, 4);
        EXPECT_NE(y, 0u);
        EXPECT_NE(uv, 0u);
        EXPECT_TRUE(TiledMemoryUnmap2D(c, a));
        EXPECT_FALSE(TiledMemoryMap2D(c, a + 4, info));   // not a live block
        const DWORD l = TiledMemoryAlloc1D(c, 1000);
        ASSERT_NE(l, 0u);
        EXPECT_EQ(TiledMemoryAlloc1D(c, 0), 0u);
        BYTE i1[PRQ_MAP1D_INFO_SIZE] = {};
        ASSERT_TRUE(TiledMemoryMap1D(c, l, i1));
        // The pair counts as two blocks and the linear allocation as one.
        EXPECT_EQ(prq::live_blocks(b.prq), 3u);
        // A refused free must change nothing: the Free2D that follows still finds the pair.
        EXPECT_FALSE(TiledMemoryFree1D(c, a));   // a pair is no 1-D block
        EXPECT_TRUE(TiledMemoryFree2D(c, a));
        EXPECT_TRUE(TiledMemoryFree1D(c, l));
        EXPECT_FALSE(TiledMemoryFree1D(c, l));
        EXPECT_EQ(prq::live_blocks(b.prq), 0u);
        TiledMemoryClose(c);
    }
    // No device: no client, and every call on it fails.
    sim::Scheduler s;
    // This kernel has no Board behind it. The boards of the loop were destroyed with their passes,
    // so none of their devices can answer the open.
    wince::Kernel k{s};
    sim::ActiveScope me{s};
    EXPECT_EQ(TiledMemoryOpen(), nullptr);
    EXPECT_EQ(TiledMemoryAlloc1D(nullptr, 100), 0u);
}

}  // namespace
