// The MJPEG decoder filter over the imaging stand-in: its media types and
// buffer, and pictures equal to djpeg's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "codec_filters/catalogue.h"
#include "codec_filters/mjpeg_decoder.h"
#include "filter_rig.h"
#include "tool_run.h"

namespace {

using namespace rig;

// An ffmpeg-made 640 x 480 JPEG of the test picture's frame n, and djpeg's
// pixels of it (blue-green-red, top row first).
struct Picture {
    // The second test compares the filter's output with bgr byte for byte, so bgr must keep the
    // layout of the filter's RGB24 samples.
    std::vector<BYTE> jpeg, bgr;
};
Picture make_picture(int n) {
    // The process id and the frame number keep parallel runs and the two pictures of one test from
    // sharing a file.
    const std::string path = "/tmp/corvan_mjpeg_" + std::to_string(getpid()) + "_" + std::to_string(n) + ".jpg";
    // The comma inside eq() is escaped, or ffmpeg would take it as the end of the select filter.
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=30 -vf 'select=eq(n\\," + std::to_string(n) +
        ")' -frames:v 1 -q:v 3 " + path);
    Picture p;
    p.jpeg = slurp(path);
    const std::string ppm = run("djpeg -ppm " + path);
    unlink(path.c_str());
    // "P6\n640 480\n255\n" then RGB.
    const size_t head = ppm.find("255\n");
    // A failed tool run leaves bgr empty, which the caller's size check reports.
    if (head == std::string::npos) return p;
    // With the header above, "255\n" starts at offset 11, so the pixels start at 15.
    const std::string rgb = ppm.substr(head + 4);
    p.bgr.resize(rgb.size());
    // The bound stops before an incomplete last triple; each triple swaps its first and third
    // bytes.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        p.bgr[i] = BYTE(rgb[i + 2]);
        p.bgr[i + 1] = BYTE(rgb[i + 1]);
        p.bgr[i + 2] = BYTE(rgb[i]);
    }
    return p;
}

CMediaType mjpg_type(LONG w, LONG h) {
    return video_type(MEDIATYPE_Video, FourccGuid(MAKEFOURCC('M', 'J', 'P', 'G')), FORMAT_VideoInfo, w, h, 333333);
}

// The pending count is in the registry text before imaging.dll is loaded, and the module folder is
// set before anything is loaded from it.
struct MjpegBoard {
    Board b;
    explicit MjpegBoard(DWORD pending)
        : b(true, "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Sim\\Imaging]\n\"PendingDecodes\"=dword:" +
                      std::to_string(pending) + "\n") {
        EXPECT_TRUE(b.k.set_module_folder(MODULE_DIR));
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        HMODULE m = LoadLibraryW(u"imaging.dll");
        // A missing DLL or export leaves reg null, so the check below fails instead of calling
        // through it.
        auto reg = m ? reinterpret_cast<HRESULT (*)()>(GetProcAddressA(m, "DllRegisterServer")) : nullptr;
        EXPECT_TRUE(reg && reg() == S_OK);
        if (m) FreeLibrary(m);
    }
    ~MjpegBoard() { CoUninitialize(); }
};

struct Chain {
    Graph g;
    // Each filter is held by one reference of its own, which the destructor gives back; the graph
    // is declared first and so outlives them.
    Source& src = held(new Source);
    Sink& sink = held(new Sink);
    CMJPEGDecoder* f;
    template <class T>
    static T& held(T* p) {
        p->NonDelegatingAddRef();
        return *p;
    }
    // The pins stay unconnected here, so a test can look at the filter before its input has a
    // type.
    Chain() {
        HRESULT hr = S_OK;
        f = static_cast<CMJPEGDecoder*>(CreateCodecFilter(6, nullptr, &hr));
        f->NonDelegatingAddRef();
        src.JoinFilterGraph(&g, u"src");
        f->JoinFilterGraph(&g, u"mjpg");
        sink.JoinFilterGraph(&g, u"sink");
        src.m_pin->m_type = mjpg_type(640, 480);
        sink.m_collect = true;
        // The extra 16 bytes leave room for an input one byte over the filter's frame buffer.
        src.m_pin->m_bufferSize = LONG(CMJPEGDecoder::kFrameBufferSize + 16);
    }
    // The source's thread ends before anything is stopped, and both ends of each connection are
    // undone before the references go.
    ~Chain() {
        src.join();
        src.Stop();
        f->Stop();
        sink.Stop();
        src.m_pin->Disconnect();
        f->GetPin(0)->Disconnect();
        f->GetPin(1)->Disconnect();
        sink.m_pin->Disconnect();
        f->JoinFilterGraph(nullptr, nullptr);
        f->NonDelegatingRelease();
        src.NonDelegatingRelease();
        sink.NonDelegatingRelease();
    }
};

TEST(MjpegDecoder, OutputTypeAndBuffer) {
    MjpegBoard mb(0);
    Chain c;
    CMediaType mt;
    EXPECT_EQ(c.f->GetMediaType(0, &mt), E_UNEXPECTED);   // input not connected
    ASSERT_EQ(c.src.m_pin->Connect(c.f->GetPin(0), &c.src.m_pin->m_type), S_OK);
    ASSERT_EQ(c.f->GetMediaType(0, &mt), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_RGB24));
    ASSERT_EQ(mt.cbFormat, sizeof(VIDEOINFO));
    const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFO*>(mt.pbFormat)->bmiHeader;
    EXPECT_EQ(bmi.biWidth, 640);
    // A negative height means the top row comes first, as in djpeg's output.
    EXPECT_EQ(bmi.biHeight, -480);
    EXPECT_EQ(bmi.biBitCount, 24);
    // 640 * 480 * 3 = 921600; a row of 1920 bytes is a multiple of four and needs no padding.
    EXPECT_EQ(bmi.biSizeImage, 921600u);
    CMediaType other;
    EXPECT_EQ(c.f->GetMediaType(1, &other), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(c.f->GetMediaType(-1, &other), E_INVALIDARG);
    ASSERT_EQ(c.f->GetPin(1)->Connect(c.sink.m_pin, nullptr), S_OK);
    ALLOCATOR_PROPERTIES p{};
    ASSERT_NE(c.sink.m_pin->PeekAllocator(), nullptr);
    c.sink.m_pin->PeekAllocator()->GetProperties(&p);
    EXPECT_EQ(p.cBuffers, 1);
    EXPECT_EQ(p.cbBuffer, 921600);
    // Anything but an MJPG input is refused.
    CMediaType h264 = h264_type(640, 480);
    EXPECT_EQ(c.f->CheckInputType(&h264), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST(MjpegDecoder, FramesDecodeToDjpegsPixelsAlsoWhenTheDecoderMakesThemWait) {
    const Picture a = make_picture(0), b = make_picture(45);
    ASSERT_EQ(a.bgr.size(), 921600u);
    ASSERT_EQ(b.bgr.size(), 921600u);
    // Were the pictures equal, a filter that delivered the first one twice would pass.
    ASSERT_NE(a.bgr, b.bgr);
    MjpegBoard mb(4);   // every Decode answers E_PENDING four times first
    Chain c;
    ASSERT_EQ(c.src.m_pin->Connect(c.f->GetPin(0), &c.src.m_pin->m_type), S_OK);
    ASSERT_EQ(c.f->GetPin(1)->Connect(c.sink.m_pin, nullptr), S_OK);
    // Started from the sink upwards, so each filter is running before its input can arrive.
    ASSERT_EQ(c.sink.Run(0), S_OK);
    ASSERT_EQ(c.f->Run(0), S_OK);
    ASSERT_EQ(c.src.Run(0), S_OK);
    std::vector<SourceSample> v(3);
    v[0].data = a.jpeg;
    v[1].data = b.jpeg;
    v[2].data.assign(CMJPEGDecoder::kFrameBufferSize + 1, 0xFF);   // larger than the frame buffer: skipped
    c.src.push(v);
    ASSERT_TRUE(c.src.join());
    // Three inputs give two samples: the oversized one yields no picture.
    ASSERT_EQ(c.sink.m_samples.size(), 2u);
    // Compared inside EXPECT_TRUE, so a mismatch does not print the picture's bytes.
    EXPECT_TRUE(c.sink.m_samples[0] == a.bgr);
    EXPECT_TRUE(c.sink.m_samples[1] == b.bgr);
}

}  // namespace
