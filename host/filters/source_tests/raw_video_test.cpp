// The raw video source behind the caching reader: frames of the configured
// size to the last whole one, constant sample times, the colour-space
// table, the configuration order, and nothing after the end of the stream.
#include <gtest/gtest.h>

#include "source_rig.h"
#include "yuv_file_reader/raw_video_source.h"

// The class table of this test program: the raw video source.
CFactoryTemplate g_Templates[] = {
    {u"DSHOW-RAWVIDEO_SOURCE_FILTER", &CLSID_RawVideoSourceFilter, CRawVideoParser::CreateInstance, nullptr,
     &g_RawVideoSourceSetup},
};
int g_cTemplates = 1;

namespace {

using namespace srcrig;

CRawVideoParser* raw(DWORD w, DWORD h, DWORD cs) {
    HRESULT hr = S_OK;
    auto* f = held(new CRawVideoParser(nullptr, &hr));
    f->SetFrameSize(w, h);
    f->SetColorSpace(cs);
    return f;
}

const DWORD kNv12 = MAKEFOURCC('N', 'V', '1', '2');

TEST(RawVideoSource, WholeFramesToTheEndThenNothing) {
    Board b;
    const std::string nv12 = b.host("t.yuv");
    int st = -1;
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 3 -pix_fmt nv12 -f rawvideo " + nv12, &st);
    ASSERT_EQ(st, 0);
    const auto file = slurp(nv12);
    ASSERT_EQ(file.size(), 114048u);
    for (size_t cut : {size_t(0), size_t(1)}) {
        std::vector<uint8_t> data(file.begin(), file.end() - long(cut));
        CRawVideoParser* f = raw(176, 144, kNv12);
        EXPECT_EQ(static_cast<RawVideoFormat*>(f->Format())->FrameSize(), 38016u);
        Chain ch(b.put("c.yuv", data), f);
        ASSERT_EQ(ch.connect_reader, S_OK);
        ASSERT_EQ(ch.connect_sink, S_OK);
        ASSERT_TRUE(ch.play(b));
        const auto s = ch.sink->samples();
        ASSERT_EQ(s.size(), cut ? 2u : 3u);
        for (size_t i = 0; i < s.size(); ++i) {
            EXPECT_EQ(s[i]->data, std::vector<uint8_t>(file.begin() + long(i * 38016), file.begin() + long((i + 1) * 38016)));
            EXPECT_EQ(s[i]->start, 0);
            EXPECT_EQ(s[i]->stop, 65535);
            EXPECT_EQ(s[i]->discontinuity, i == 0);
        }
        EXPECT_EQ(ch.sink->eos(), 1);
        // Later runs, after a new position or a new Run, deliver nothing.
        LONGLONG at = 0;
        EXPECT_EQ(ch.seeking()->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
        ch.stop();
        ch.run();
        b.settle(50);
        EXPECT_EQ(ch.sink->samples().size(), s.size());
        // The output type: the table's subtype, a 12-bit bitmap header.
        CMediaType mt;
        ASSERT_EQ(f->GetPin(1)->GetMediaType(0, &mt), S_OK);
        EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Video));
        EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_NV12));
        ASSERT_EQ(mt.cbFormat, 1128u);
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        EXPECT_EQ(vih->bmiHeader.biWidth, 176);
        EXPECT_EQ(vih->bmiHeader.biBitCount, 12);
        EXPECT_EQ(vih->bmiHeader.biSizeImage, 38016u);
        EXPECT_EQ(f->GetPin(1)->GetMediaType(2, &mt), VFW_S_NO_MORE_ITEMS);
        LONGLONG d = 0;
        ch.seeking()->GetDuration(&d);
        EXPECT_EQ(d, 0x7FFFFFFF);
    }
}

TEST(RawVideoSource, TheColourSpaceTableAndTheConfigurationOrder) {
    Board b;
    struct Case {
        DWORD cs;
        DWORD size;
        const GUID* subtype;   // nullptr: the registered one of the position
    } cases[] = {
        {kNv12, 38016, &MEDIASUBTYPE_NV12},
        {MAKEFOURCC('Y', 'U', 'Y', '2'), 50688, &MEDIASUBTYPE_YUY2},
        {MAKEFOURCC('U', 'Y', 'V', 'Y'), 50688, &MEDIASUBTYPE_UYVY},
        {kRawVideoRgb565, 50688, &MEDIASUBTYPE_RGB565},
        {MAKEFOURCC('I', '4', '2', '0'), 38016, nullptr},   // planar 4:2:0: W x H x 1.5
        {MAKEFOURCC('I', 'Y', 'U', 'V'), 38016, nullptr},
        {MAKEFOURCC('B', 'G', 'R', '2'), 76032, &MEDIASUBTYPE_RGB24},
        {MAKEFOURCC('R', 'G', 'B', 'A'), 101376, &MEDIASUBTYPE_RGB32},
        {MAKEFOURCC('A', 'Y', 'U', 'V'), 101376, nullptr},
    };
    for (const Case& c : cases) {
        CRawVideoParser* f = raw(176, 144, c.cs);
        EXPECT_EQ(static_cast<RawVideoFormat*>(f->Format())->FrameSize(), c.size) << c.cs;
        for (int pos : {0, 1}) {
            CMediaType mt;
            ASSERT_EQ(f->GetPin(1)->GetMediaType(pos, &mt), S_OK);
            const GUID& want = c.subtype ? *c.subtype : pos == 0 ? RawVideoSubtypeA : RawVideoSubtypeB;
            EXPECT_TRUE(IsEqualGUID(mt.subtype, want)) << c.cs << " " << pos;
        }
        f->NonDelegatingRelease();
    }
    // The colour space before the size: the size computed from the old (zero) size.
    CRawVideoParser* f = raw(0, 0, 0);
    f->SetColorSpace(kNv12);
    f->SetFrameSize(176, 144);
    EXPECT_EQ(static_cast<RawVideoFormat*>(f->Format())->FrameSize(), 0u);
    // A colour space outside the table keeps the previous size and the registered subtype.
    f->SetColorSpace(kNv12);
    f->SetColorSpace(MAKEFOURCC('X', 'Y', 'Z', 'W'));
    EXPECT_EQ(static_cast<RawVideoFormat*>(f->Format())->FrameSize(), 38016u);
    CMediaType mt;
    ASSERT_EQ(f->GetPin(1)->GetMediaType(1, &mt), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.subtype, RawVideoSubtypeB));
    // The filter answers its configuration interface.
    IRawVideoConfig* cfg = nullptr;
    EXPECT_EQ(f->NonDelegatingQueryInterface(IID_IRawVideoConfig, reinterpret_cast<void**>(&cfg)), S_OK);
    if (cfg) cfg->Release();
    f->NonDelegatingRelease();
}

// An I420 file of three frames from ffmpeg: three samples, each one
// ffmpeg's frame; files with no whole frame and sizes no sample can hold
// refuse the connection.
TEST(RawVideoSource, I420FramesAndStreamsThatCouldNeverDeliver) {
    Board b;
    const std::string path = b.host("i.yuv");
    int st = -1;
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 3 -pix_fmt yuv420p -f rawvideo " + path,
        &st);
    ASSERT_EQ(st, 0);
    const auto file = slurp(path);
    const size_t frame = 176 * 144 * 3 / 2;
    ASSERT_EQ(file.size(), 3 * frame);
    {
        Chain ch(b.put("i3.yuv", file), raw(176, 144, MAKEFOURCC('I', '4', '2', '0')));
        ASSERT_EQ(ch.connect_reader, S_OK);
        ASSERT_EQ(ch.connect_sink, S_OK);
        ASSERT_TRUE(ch.play(b));
        const auto s = ch.sink->samples();
        ASSERT_EQ(s.size(), 3u);
        for (size_t i = 0; i < s.size(); ++i)
            EXPECT_EQ(s[i]->data, std::vector<uint8_t>(file.begin() + long(i * frame), file.begin() + long((i + 1) * frame)));
    }
    struct Case {
        const char* name;
        DWORD w, h, cs;
        size_t bytes;
    } cases[] = {
        {"no frame size", 0, 0, MAKEFOURCC('I', '4', '2', '0'), file.size()},
        {"no colour space", 176, 144, 0, file.size()},
        {"shorter than one frame", 176, 144, MAKEFOURCC('I', '4', '2', '0'), frame - 1},
        {"a frame of 4 GB", 65535, 65535, MAKEFOURCC('R', 'G', 'B', 'A'), file.size()},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data(file.begin(), file.begin() + long(c.bytes));
        Chain ch(b.put("bad.yuv", data), raw(c.w, c.h, c.cs));
        EXPECT_TRUE(FAILED(ch.connect_reader)) << c.name;
    }
    EXPECT_NE(b.k.debug_output().find("YUV_FILE_READER: The file holds no whole frame"), std::string::npos);
    // A larger frame set after the connection: the downstream buffers cannot
    // hold it, and the stream ends with EC_ERRORABORT, not with a silent end.
    {
        CRawVideoParser* f = raw(176, 144, MAKEFOURCC('I', '4', '2', '0'));
        Chain ch(b.put("i3.yuv", file), f);
        ASSERT_EQ(ch.connect_sink, S_OK);
        f->SetFrameSize(352, 288);
        f->SetColorSpace(MAKEFOURCC('I', '4', '2', '0'));
        ch.run();
        ASSERT_TRUE(b.until([&] { return ch.g.count(EC_ERRORABORT) > 0; }));
        EXPECT_EQ(ch.sink->samples().size(), 0u);
        EXPECT_EQ(ch.sink->eos(), 0);
        EXPECT_EQ(ch.g.events.back().second, LONG_PTR(VFW_E_BUFFER_OVERFLOW));
    }
}

}  // namespace
