// The host decode program on a booted board (its own image as the MPU, the
// SysM3 stand-in and mediacore): H.264 streams made at test time by
// make_streams.sh go through the host's OpenMAX core, the remote call, the
// video decoder, the codec engine, the H.264 decoder and the accelerator's
// model; every picture that comes back must be byte-identical to ffmpeg's
// own decode of the file, in display order with the time stamps ffprobe
// gives, and every buffer must come back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "OMX_Core.h"
#include "OMX_IVCommon.h"
#include "OMX_Video.h"
#include "board/board.h"
#include "board/board_test_util.h"
#include "omx_video_decode.h"

namespace {

constexpr uint16_t kAppM3 = 1;
constexpr uint32_t kMvxhd = 5, kMHz = 1;   // the accelerator's resource and its frequency constraint

std::string dir() {
    const char* d = std::getenv("VIDEO_DECODE_STREAMS");
    return d ? d : VIDEO_DECODE_STREAMS_DIR;
}

std::vector<uint8_t> bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<long long> numbers(const std::string& path) {
    std::ifstream f(path);
    std::vector<long long> v;
    long long x;
    while (f >> x) v.push_back(x);
    return v;
}

// One line of the program's log.
struct Line {
    std::string kind;
    long long a = 0, b = 0, c = 0, d = 0;
};

std::vector<Line> log_lines(const std::string& path) {
    std::ifstream f(path);
    std::vector<Line> v;
    std::string s;
    while (std::getline(f, s)) {
        std::istringstream in(s);
        Line l;
        std::string flags;
        in >> l.kind >> l.a >> l.b >> l.c;
        if (in >> flags) l.d = std::stoll(flags, nullptr, 0);
        v.push_back(l);
    }
    return v;
}

class VideoDecodeBoard : public ::testing::Test {
protected:
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    decltype(&OmxVideoDecode_run) run_fn = nullptr;
    OmxVideoDecode_Summary s{};
    std::string out, log;

    ~VideoDecodeBoard() override { board.stop_images(); }

    void SetUp() override {
        board.set_option("app.autostart", "0");
        // The error traces of the components and of the decoder on the console.
        board.set_option("trace.level", "1");
        board.set_option("trace.group", "0x12");
        ASSERT_TRUE(sim::test::load_images(board, {VIDEO_DECODE_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}));
        ASSERT_TRUE(sim::test::find(VIDEO_DECODE_IMAGE, "OmxVideoDecode_run", run_fn));
        ASSERT_TRUE(sim::test::start_images(board));
        ASSERT_EQ(sim::test::wait_attached(VIDEO_DECODE_IMAGE), 0) << consoles();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        out = dir() + "/out_" + name + ".nv12";
        log = dir() + "/out_" + name + ".log";
    }
    int32_t decode(const char* stream, uint32_t w, uint32_t h, uint32_t mode = OMXVD_MODE_EMPTY_EOS, uint32_t at = 0) {
        const std::string path = dir() + "/" + stream + ".h264";
        OmxVideoDecode_Config c{path.c_str(), out.c_str(), log.c_str(), w, h, mode, at, 0, nullptr, nullptr};
        return run_fn(7, &c, &s);
    }
    std::string consoles() { return sim::test::consoles(board); }
    std::string failed() {
        return std::string("failed at ") + (s.pFailedStep ? s.pFailedStep : "-") + " 0x" + std::to_string(s.nError) +
               "\n" + consoles();
    }
    // The pictures against ffmpeg's, in display order with their stamps.
    void expect_ffmpeg_pictures(const char* stream, size_t nFrom = 0) {
        const std::vector<uint8_t> ref = bytes(dir() + "/" + stream + ".nv12");
        std::vector<uint8_t> got = bytes(out);
        const size_t frame = size_t(s.nOutWidth) * s.nOutHeight * 3 / 2;
        ASSERT_GT(frame, 0u);
        ASSERT_EQ(got.size() + nFrom * frame, ref.size()) << stream;
        for (size_t k = 0; k * frame < got.size(); ++k)
            EXPECT_TRUE(std::equal(got.begin() + long(k * frame), got.begin() + long((k + 1) * frame),
                                   ref.begin() + long((k + nFrom) * frame)))
                << stream << ": picture " << k + nFrom << " differs from ffmpeg's";
        const std::vector<long long> order = numbers(dir() + "/" + stream + ".order");
        std::vector<long long> stamps;
        for (const Line& l : log_lines(log))
            if (l.kind == "fill" && l.c != 0) stamps.push_back(l.a);
        std::vector<long long> want;
        for (size_t k = nFrom; k < order.size(); ++k) want.push_back(order[k] * 33333);
        EXPECT_EQ(stamps, want) << stream;
    }
    // Every picture at (32, 24) in 4096-byte lines of a 288-line buffer, then
    // one empty buffer with EOS; every input back with nothing unused (the
    // first is the configuration buffer, which the input port's data I/O
    // hands back as it came), the EOS input among them, one buffer-flag
    // event for port 1.
    void expect_320x180_callbacks() {
        int fills = 0, eosEmpty = 0, eosEvent = 0, inputs = 0, eosInput = 0;
        for (const Line& l : log_lines(log)) {
            if (l.kind == "fill" && l.c != 0) {
                ++fills;
                EXPECT_EQ(l.b, 98336);
                EXPECT_EQ(l.c, 1495360);
                EXPECT_EQ(l.d & 1, 0);
            } else if (l.kind == "fill" && (l.d & 1)) {
                ++eosEmpty;
                EXPECT_EQ(fills, 24);
            } else if (l.kind == "empty") {
                if (++inputs > 1) { EXPECT_EQ(l.c, 0) << "unused length of an access unit"; }
                if (l.d & 1) ++eosInput;
            } else if (l.kind == "event" && l.a == OMX_EventBufferFlag) {
                ++eosEvent;
                EXPECT_EQ(l.b, 1);
                EXPECT_EQ(l.c, 1);
            }
        }
        EXPECT_EQ(fills, 24);
        EXPECT_EQ(eosEmpty, 1);
        EXPECT_EQ(eosInput, 1);
        EXPECT_EQ(eosEvent, 1);
    }
    // Nothing of the decoder left: no leak report, no grant of the
    // accelerator's resources and no MHz request at the host's power manager.
    void expect_clean_end() {
        auto grants = sim::test::symbol<uint32_t (*)(uint16_t)>(VIDEO_DECODE_IMAGE, "LinkPower_grants");
        auto constraint =
            sim::test::symbol<int (*)(uint16_t, uint32_t, uint32_t, uint32_t*)>(VIDEO_DECODE_IMAGE, "LinkPower_constraint");
        ASSERT_NE(grants, nullptr);
        ASSERT_NE(constraint, nullptr);
        uint32_t v = 0;
        EXPECT_EQ(grants(kAppM3), 0u);
        EXPECT_EQ(constraint(kAppM3, kMvxhd, kMHz, &v), 0) << "accelerator request left: " << v;
        const std::string c = consoles();
        EXPECT_EQ(c.find("Memory leak detected"), std::string::npos) << c;
        EXPECT_EQ(c.find("Error During De-Registration"), std::string::npos) << c;
        expect_ids_freed_once(c);
        EXPECT_FALSE(sim::test::any_halted(board)) << c;
    }
    // Every buffer id the codecs were given is freed once: the component
    // traces an id freed twice in one call, one it no longer holds (freed
    // before) and, at the end of the stream, every id still locked.
    static void expect_ids_freed_once(const std::string& c) {
        for (const char* wrong : {"twice in one call", "never gave or no longer holds", "did not free buffer"})
            EXPECT_EQ(c.find(wrong), std::string::npos) << wrong << "\n" << c;
    }
};

TEST_F(VideoDecodeBoard, PortsSetTo320x180GiveEveryPictureAsFfmpegDecodesIt) {
    // The first decoder of the board: nothing it counts on its heap is left
    // (the resource manager's plug-in records are made at its start).
    ASSERT_EQ(decode("s320", 320, 180), 0) << failed();
    EXPECT_EQ(consoles().find("Memory leak detected"), std::string::npos) << consoles();
    EXPECT_EQ(s.nAccessUnits, 24u);
    EXPECT_EQ(s.nPictures, 24u);
    EXPECT_EQ(s.nPortSettings, 0u);
    EXPECT_EQ(s.nErrors, 0u);
    expect_ffmpeg_pictures("s320");
    expect_320x180_callbacks();
    EXPECT_EQ(s.nInputsBack, 26u);   // the configuration, 24 access units, the EOS buffer
    expect_clean_end();
}

TEST_F(VideoDecodeBoard, DefaultPortsFollowThePortSettingsChange) {
    ASSERT_EQ(decode("s320", 0, 0), 0) << failed();
    EXPECT_EQ(s.nPortSettings, 1u);
    EXPECT_EQ(s.nOutWidth, 320u);
    EXPECT_EQ(s.nOutHeight, 180u);
    EXPECT_EQ(s.nOutCountMin, 20u);
    EXPECT_EQ(s.nChangeBufferSize, 158976u);
    EXPECT_EQ(s.aChange2D[0], 16u);
    EXPECT_EQ(s.aChange2D[1], 1u);
    EXPECT_EQ(s.aChange2D[2], 384u);
    EXPECT_EQ(s.aChange2D[3], 288u);
    EXPECT_EQ(s.nChangePairs, 22u);
    EXPECT_EQ(s.nPictures, 24u);
    // The change came before any picture.
    bool picture = false;
    for (const Line& l : log_lines(log)) {
        if (l.kind == "fill" && l.c != 0) picture = true;
        if (l.kind == "event" && l.a == OMX_EventPortSettingsChanged) {
            EXPECT_FALSE(picture);
            EXPECT_EQ(l.b, 1);
        }
    }
    expect_ffmpeg_pictures("s320");
    // After the change the pictures come as with the ports set.
    expect_320x180_callbacks();
    expect_clean_end();
}

TEST_F(VideoDecodeBoard, LastAccessUnitWithEosEndsTheStreamOnItsLastPicture) {
    ASSERT_EQ(decode("s320", 320, 180, OMXVD_MODE_LAST_EOS), 0) << failed();
    EXPECT_EQ(s.nPictures, 24u);
    EXPECT_EQ(s.nEosOutputs, 1u);
    EXPECT_EQ(s.nBufferFlags, 1u);
    // Up to the end of the stream every output held a picture, the last one
    // with EOS (the buffers still queued come back empty at Idle).
    int fills = 0;
    for (const Line& l : log_lines(log)) {
        if (l.kind != "fill") continue;
        ++fills;
        EXPECT_NE(l.c, 0) << "output " << fills;
        if (l.d & 1) break;
    }
    EXPECT_EQ(fills, 24);
    expect_ffmpeg_pictures("s320");
    expect_clean_end();
}

TEST_F(VideoDecodeBoard, ExecutingToIdleInMidStreamReturnsEverything) {
    ASSERT_EQ(decode("s320", 320, 180, OMXVD_MODE_STOP, 6), 0) << failed();
    EXPECT_GE(s.nPictures, 6u);
    EXPECT_LT(s.nPictures, 24u);
    EXPECT_EQ(s.nErrors, 0u);
    // Every input sent came back (the program waits for them and for every
    // output at Idle), and the pictures still pending came back empty.
    EXPECT_EQ(s.nInputsBack, s.nAccessUnits + 1);
    EXPECT_GE(s.nEmptyOutputs, 1u);
    expect_clean_end();
}

// A flush of port 1, or port 1 disabled and enabled, in mid-stream: the
// pictures before it are ffmpeg's first ones, the pending ones come back
// empty, and decoding goes on from the next IDR picture with ffmpeg's.
void expect_resumed(VideoDecodeBoard& t, const OmxVideoDecode_Summary& s, const std::string& dir,
                    const std::string& out) {
    const std::vector<uint8_t> ref = bytes(dir + "/gop.nv12"), got = bytes(out);
    const size_t frame = 320 * 180 * 3 / 2;
    ASSERT_GT(s.nResumedAt, 0u);
    ASSERT_LT(s.nResumedAt, 24u);
    const size_t after = 24 - s.nResumedAt;
    ASSERT_GE(got.size() / frame, after);
    const size_t before = got.size() / frame - after;
    EXPECT_GE(before, 4u);
    EXPECT_LE(before, s.nResumedAt);
    for (size_t k = 0; k < got.size() / frame; ++k) {
        const size_t want = k < before ? k : s.nResumedAt + (k - before);
        EXPECT_TRUE(std::equal(got.begin() + long(k * frame), got.begin() + long((k + 1) * frame),
                               ref.begin() + long(want * frame)))
            << "picture " << k << " is not ffmpeg's " << want;
    }
    (void)t;
}

TEST_F(VideoDecodeBoard, FlushOfTheOutputPortResumesAtTheNextIdr) {
    ASSERT_EQ(decode("gop", 320, 180, OMXVD_MODE_FLUSH_OUT, 4), 0) << failed();
    EXPECT_EQ(s.nErrors, 0u);
    EXPECT_EQ(s.nBufferFlags, 1u);
    expect_resumed(*this, s, dir(), out);
    expect_clean_end();
}

TEST_F(VideoDecodeBoard, OutputPortDisabledAndEnabledResumesAtTheNextIdr) {
    ASSERT_EQ(decode("gop", 320, 180, OMXVD_MODE_DISABLE_OUT, 4), 0) << failed();
    EXPECT_EQ(s.nErrors, 0u);
    expect_resumed(*this, s, dir(), out);
    expect_clean_end();
}

TEST_F(VideoDecodeBoard, InputFlushTouchesNothing) {
    ASSERT_EQ(decode("s320", 320, 180, OMXVD_MODE_FLUSH_IN, 6), 0) << failed();
    EXPECT_EQ(s.nPictures, 24u);
    EXPECT_EQ(s.nErrors, 0u);
    expect_ffmpeg_pictures("s320");
}

TEST_F(VideoDecodeBoard, MarkBufferCompletesWithTheNextInput) {
    ASSERT_EQ(decode("s320", 320, 180, OMXVD_MODE_MARK, 3), 0) << failed();
    EXPECT_EQ(s.nPictures, 24u);
    EXPECT_GE(s.nMarks, 1u);
    bool completed = false;
    for (const Line& l : log_lines(log))
        if (l.kind == "event" && l.a == OMX_EventCmdComplete && l.b == OMX_CommandMarkBuffer) completed = true;
    EXPECT_TRUE(completed);
    expect_ffmpeg_pictures("s320");
}

TEST_F(VideoDecodeBoard, InputWithNothingToDecodeComesStraightBack) {
    ASSERT_EQ(decode("s320", 320, 180, OMXVD_MODE_EMPTY_INPUT, 5), 0) << failed();
    EXPECT_EQ(s.nPictures, 24u);
    EXPECT_EQ(s.nErrors, 0u);
    expect_ffmpeg_pictures("s320");
}

TEST_F(VideoDecodeBoard, OutputsOutsideTheTiled8BitViewAreRefused) {
    for (uint32_t mode : {OMXVD_MODE_LUMA_16BIT, OMXVD_MODE_LUMA_32BIT}) {
        s = OmxVideoDecode_Summary{};
        decode("s320", 320, 180, mode);
        EXPECT_EQ(s.pFailedStep, nullptr) << mode << " " << failed();
        EXPECT_GE(s.nErrors, 1u) << mode;
        EXPECT_EQ(uint32_t(s.nLastError), uint32_t(OMX_ErrorUnsupportedSetting)) << mode;
        EXPECT_EQ(s.nPictures, 0u) << mode;
    }
    const std::string c = consoles();
    EXPECT_NE(c.find("is in Parqet 16 bit space"), std::string::npos);
    EXPECT_NE(c.find("is not in supported address space"), std::string::npos);
    // The firmware goes on serving: the next decode is ffmpeg's.
    s = OmxVideoDecode_Summary{};
    ASSERT_EQ(decode("s320", 320, 180), 0) << failed();
    expect_ffmpeg_pictures("s320");
    expect_clean_end();
}

TEST_F(VideoDecodeBoard, GarbageAndTruncatedUnitsEndInCodecErrorsNotAHalt) {
    // Garbage after a delimiter, then the stream cut short in mid-unit.
    std::vector<uint8_t> junk = {0, 0, 0, 1, 9, 0xF0};
    uint32_t x = 12345;
    for (int k = 0; k < 6000; ++k) junk.push_back(uint8_t((x = x * 1103515245u + 12345u) >> 24));
    const std::vector<uint8_t> full = bytes(dir() + "/s320.h264");
    std::vector<uint8_t> cut(full.begin(), full.begin() + long(full.size() * 2 / 5));
    cut.insert(cut.end(), junk.begin(), junk.end());
    for (const auto& [name, data] : {std::pair<const char*, std::vector<uint8_t>*>{"junk", &junk}, {"cut", &cut}}) {
        std::ofstream(dir() + "/" + name + ".h264", std::ios::binary)
            .write(reinterpret_cast<const char*>(data->data()), long(data->size()));
        s = OmxVideoDecode_Summary{};
        decode(name, 320, 180);
        EXPECT_EQ(s.pFailedStep, nullptr) << name << " " << failed();
        EXPECT_FALSE(sim::test::any_halted(board)) << name << "\n" << consoles();
    }
    s = OmxVideoDecode_Summary{};
    ASSERT_EQ(decode("s320", 320, 180), 0) << failed();
    expect_ffmpeg_pictures("s320");
    expect_clean_end();
}

TEST_F(VideoDecodeBoard, InterlacedSegmentTurnsTheColourFormatAndBack) {
    ASSERT_EQ(decode("lace", 320, 180), 0) << failed();
    EXPECT_EQ(s.nPortSettings, 2u);
    EXPECT_EQ(s.aChangeColorFormat[0], 0x7F000001u);
    EXPECT_EQ(s.aChangeColorFormat[1], uint32_t(OMX_COLOR_FormatYUV420PackedSemiPlanar));
    EXPECT_EQ(s.nPictures, 24u);
    EXPECT_EQ(s.nOutColorFormat, uint32_t(OMX_COLOR_FormatYUV420PackedSemiPlanar));
    expect_ffmpeg_pictures("lace");
    expect_clean_end();
}

TEST_F(VideoDecodeBoard, SixReferencesAt1080pRaiseTheLevel) {
    ASSERT_EQ(decode("refs6", 1920, 1080), 0) << failed();
    EXPECT_EQ(s.nPortSettings, 1u);
    EXPECT_EQ(s.nOutCountMin, 13u);
    EXPECT_EQ(s.nAvcLevel, uint32_t(OMX_VIDEO_AVCLevel5));   // the codec re-created at Level 5
    EXPECT_EQ(s.nPictures, 6u);
    expect_ffmpeg_pictures("refs6");
    expect_clean_end();
}

// MPEG-4, H.263 and Sorenson Spark streams made by ffmpeg, given as one file
// per picture, decode through the decoder's roles to ffmpeg's own pictures
// (every luma plane at least 48 dB PSNR against ffmpeg's decode). The
// pictures come out with the MPEG-4 module's padded geometry, and the
// codec's one-picture display delay ends on the EOS drain: every picture
// comes back, the last with EOS or before an empty EOS output.
struct PictureStream {
    const char* name;
    const char* role;
    uint32_t w, h;
};

class VideoDecodePictures : public VideoDecodeBoard, public ::testing::WithParamInterface<PictureStream> {};

double luma_psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

TEST_P(VideoDecodePictures, DecodeToFfmpegsPictures) {
    const PictureStream& p = GetParam();
    out = dir() + "/out_pictures_" + p.name + ".nv12";
    log = dir() + "/out_pictures_" + p.name + ".log";
    const std::string pattern = dir() + "/" + p.name + "/%d.bin";
    OmxVideoDecode_Config c{nullptr, out.c_str(), log.c_str(), p.w, p.h, OMXVD_MODE_EMPTY_EOS, 0, 0, p.role,
                            pattern.c_str()};
    ASSERT_EQ(run_fn(7, &c, &s), 0) << failed();
    EXPECT_EQ(s.nAccessUnits, 12u);
    EXPECT_EQ(s.nPictures, 12u) << consoles();
    EXPECT_EQ(s.nErrors, 0u);
    EXPECT_EQ(s.nBufferFlags, 1u);
    EXPECT_EQ(s.nEosOutputs, 1u);
    EXPECT_EQ(s.nOutWidth, p.w);
    EXPECT_EQ(s.nOutHeight, p.h);
    if (p.w == 176) {
        EXPECT_EQ(s.nOut2DWidth, 256u);
        EXPECT_EQ(s.nOut2DHeight, 176u);
    }
    const std::vector<uint8_t> ref = bytes(dir() + "/" + p.name + ".nv12");
    const std::vector<uint8_t> got = bytes(out);
    const size_t frame = size_t(p.w) * p.h * 3 / 2, luma = size_t(p.w) * p.h;
    ASSERT_EQ(got.size(), ref.size());
    for (size_t k = 0; (k + 1) * frame <= got.size(); ++k)
        EXPECT_GE(luma_psnr(got.data() + k * frame, ref.data() + k * frame, luma), 48.0) << p.name << " picture " << k;
    expect_clean_end();
}

INSTANTIATE_TEST_SUITE_P(Roles, VideoDecodePictures,
                         ::testing::Values(PictureStream{"mpeg4_176x144", "video_decoder.mpeg4", 176, 144},
                                           PictureStream{"mpeg4_352x288", "video_decoder.mpeg4", 352, 288},
                                           PictureStream{"h263_176x144", "video_decoder.h263", 176, 144},
                                           PictureStream{"h263_352x288", "video_decoder.h263", 352, 288},
                                           PictureStream{"sorspk_176x144", "video_decoder.sorspk", 176, 144},
                                           PictureStream{"sorspk_352x288", "video_decoder.sorspk", 352, 288}),
                         [](const ::testing::TestParamInfo<PictureStream>& i) { return std::string(i.param.name); });

// The VP6, VP7, RealVideo and VC-1 decoders through the video decoder
// component on the booted board, each beside an H.264 stream on the one
// accelerator: two host processes run the decode program at once, one with
// the H.264 stream, one with the synthetic frames of the accelerator model's
// protocol-level personalities (one input buffer each, made here). Every
// picture of the second must hold the pattern the model writes for the
// bytes of its frame (luma h + 3x + 7y, chroma (h >> 8) + 5x + 11y of the
// FNV-1a hash h of the frame), every buffer comes back, every buffer id the
// codecs were given is freed once, and the H.264 pictures still equal
// ffmpeg's.
struct VxStream {
    const char* name;
    const char* role;
    std::function<std::vector<uint8_t>(int)> frame;
};

std::vector<uint8_t> vx_filler(std::vector<uint8_t> f, int k) {
    for (int j = 0; j < 24; j++) f.push_back(uint8_t(k * 13 + j));
    return f;
}

uint32_t vx_hash(const std::vector<uint8_t>& b) {
    uint32_t h = 2166136261u;
    for (uint8_t c : b) h = (h ^ c) * 16777619u;
    return h;
}

// The first sample of an NV12 picture of w x h that is not the pattern of
// hash h, or -1.
long vx_mismatch(const uint8_t* p, uint32_t w, uint32_t ht, uint32_t h) {
    for (uint32_t y = 0; y < ht; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if (p[y * w + x] != uint8_t(h + 3 * x + 7 * y)) return long(y * w + x);
    const uint8_t* uv = p + size_t(w) * ht;
    for (uint32_t y = 0; y < ht / 2; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if (uv[y * w + x] != uint8_t((h >> 8) + 5 * x + 11 * y)) return long(w * ht + y * w + x);
    return -1;
}

const VxStream kVxStreams[] = {
    // A key frame, then inter frames that refresh the reference.
    {"vp6", "video_decoder.vp6", [](int k) { return vx_filler({uint8_t(k == 0 ? 0x3C : 0xBC), 0x80}, k); }},
    {"vp7", "video_decoder.vp7", [](int k) { return vx_filler({uint8_t(0x40 | (k == 0 ? 0 : 1)), 1, 0, 0x80}, k); }},
    // An intra picture, then inter pictures (RealVideo 9 slice headers).
    {"rv", "video_decoder.rv", [](int k) { return vx_filler({uint8_t((k == 0 ? 0 : 2) << 5)}, k); }},
    // A sequence header (176 x 144, progressive) with an I picture, then P pictures.
    {"vc1", "video_decoder.wmv",
     [](int k) {
         std::vector<uint8_t> f;
         if (k == 0) f = {0, 0, 1, 0x0F, 0xD3, 0xFE, 0x05, 0x70, 0x47, 0x00};
         f.insert(f.end(), {0, 0, 1, 0x0D, uint8_t(k == 0 ? 0xC0 : 0x00)});
         return vx_filler(f, k);
     }},
};

void PrintTo(const VxStream& v, std::ostream* os) { *os << v.name; }

class VxDecodeBesideH264 : public VideoDecodeBoard, public ::testing::WithParamInterface<VxStream> {};

TEST_P(VxDecodeBesideH264, EveryPictureHoldsItsFramesPattern) {
    const VxStream& v = GetParam();
    constexpr int kFrames = 12;
    constexpr uint32_t W = 176, H = 144;
    const std::string folder = dir() + "/vx_" + v.name;
    std::filesystem::create_directories(folder);
    std::vector<std::vector<uint8_t>> frames;
    for (int k = 0; k < kFrames; ++k) {
        frames.push_back(v.frame(k));
        std::ofstream f(folder + "/" + std::to_string(k + 1) + ".bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(frames.back().data()), std::streamsize(frames.back().size()));
    }
    std::remove((folder + "/" + std::to_string(kFrames + 1) + ".bin").c_str());
    const std::string pattern = folder + "/%d.bin";
    const std::string vxOut = dir() + "/out_vx_" + v.name + ".nv12", vxLog = dir() + "/out_vx_" + v.name + ".log";
    out = dir() + "/out_vx_h264_" + v.name + ".nv12";
    log = dir() + "/out_vx_h264_" + v.name + ".log";
    OmxVideoDecode_Summary vs{};
    int32_t h264rc = -1, vxrc = -1;
    const std::string h264Path = dir() + "/s320.h264";
    OmxVideoDecode_Config hc{h264Path.c_str(), out.c_str(), log.c_str(), 320, 180, OMXVD_MODE_EMPTY_EOS, 0, 0,
                             nullptr, nullptr};
    OmxVideoDecode_Config vc{nullptr, vxOut.c_str(), vxLog.c_str(), W, H, OMXVD_MODE_EMPTY_EOS, 0, 0, v.role,
                             pattern.c_str()};
    {
        sim::BoardThread a(board.clock(), "h264 decode", [&] { h264rc = run_fn(7, &hc, &s); });
        sim::BoardThread b(board.clock(), "vx decode", [&] { vxrc = run_fn(8, &vc, &vs); });
        a.join();
        b.join();
    }
    ASSERT_EQ(h264rc, 0) << failed();
    ASSERT_EQ(vxrc, 0) << "failed at " << (vs.pFailedStep ? vs.pFailedStep : "-") << " 0x" << std::hex << vs.nError
                       << "\n" << consoles();
    // The two streams were decoded at the same time, on the one accelerator.
    EXPECT_LT(vs.nFirstEmptyNs, s.nEosFillNs);
    EXPECT_LT(s.nFirstEmptyNs, vs.nEosFillNs);
    EXPECT_EQ(s.nPictures, 24u);
    expect_ffmpeg_pictures("s320");
    EXPECT_EQ(vs.nAccessUnits, uint32_t(kFrames));
    EXPECT_EQ(vs.nPictures, uint32_t(kFrames)) << consoles();
    EXPECT_EQ(vs.nErrors, 0u);
    EXPECT_EQ(vs.nBadPictures, 0u);
    EXPECT_EQ(vs.nInputsBack, uint32_t(kFrames) + 1) << "every input back once, the EOS buffer with them";
    EXPECT_EQ(vs.nInputsUnused, 0u);
    EXPECT_EQ(vs.nEosOutputs, 1u);
    EXPECT_EQ(vs.nOutWidth, W);
    EXPECT_EQ(vs.nOutHeight, H);
    const std::vector<uint8_t> got = bytes(vxOut);
    const size_t frame = size_t(W) * H * 3 / 2;
    ASSERT_EQ(got.size(), frame * kFrames);
    for (int k = 0; k < kFrames; ++k) {
        const long at = vx_mismatch(got.data() + size_t(k) * frame, W, H, vx_hash(frames[size_t(k)]));
        EXPECT_EQ(at, -1) << v.name << " picture " << k << ": not the pattern of its frame";
    }
    // The pictures' stamps are their inputs' (input k at k x 33333 us).
    std::vector<long long> stamps;
    for (const Line& l : log_lines(vxLog))
        if (l.kind == "fill" && l.c != 0) stamps.push_back(l.a);
    std::vector<long long> want;
    for (int k = 0; k < kFrames; ++k) want.push_back(k * 33333LL);
    EXPECT_EQ(stamps, want);
    // Nothing of either decoder left. (The decoder's leak report compares the
    // whole heap at its creation and its end, so the one that ends while the
    // other still decodes reports the other's memory: it is no measure here.)
    auto grants = sim::test::symbol<uint32_t (*)(uint16_t)>(VIDEO_DECODE_IMAGE, "LinkPower_grants");
    auto constraint =
        sim::test::symbol<int (*)(uint16_t, uint32_t, uint32_t, uint32_t*)>(VIDEO_DECODE_IMAGE, "LinkPower_constraint");
    ASSERT_NE(grants, nullptr);
    ASSERT_NE(constraint, nullptr);
    uint32_t mhz = 0;
    EXPECT_EQ(grants(kAppM3), 0u);
    EXPECT_EQ(constraint(kAppM3, kMvxhd, kMHz, &mhz), 0) << "accelerator request left: " << mhz;
    EXPECT_EQ(consoles().find("Error During De-Registration"), std::string::npos) << consoles();
    expect_ids_freed_once(consoles());
    EXPECT_FALSE(sim::test::any_halted(board)) << consoles();
}

INSTANTIATE_TEST_SUITE_P(Decoders, VxDecodeBesideH264, ::testing::ValuesIn(kVxStreams),
                         [](const ::testing::TestParamInfo<VxStream>& i) { return std::string(i.param.name); });

}  // namespace
