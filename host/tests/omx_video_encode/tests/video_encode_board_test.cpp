// The host encode program on a booted board (its own image as the MPU, the
// SysM3 stand-in and mediacore): 176 x 144 testsrc2 frames made at test time
// go through the host's OpenMAX core, the remote call, the H.264 encoder
// component, the codec engine, the H.264 encoder library and the
// accelerator's model; the stream is judged with the host's ffprobe and
// ffmpeg (stream kind, key frames, NAL units, PSNR against the input) and
// every buffer must come back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "OMX_IVCommon.h"
#include "OMX_VK_Video.h"
#include "OMX_Video.h"
#include "board/board.h"
#include "board/board_test_util.h"
#include "omx_video_encode.h"

namespace {

constexpr OMX_U32 kFrames = 30;
constexpr long long kTick = 1000000 / 15;

std::string dir() {
    const char* d = std::getenv("VIDEO_ENCODE_MEDIA");
    return d ? d : VIDEO_ENCODE_MEDIA_DIR;
}

std::vector<std::string> lines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> v;
    std::string s;
    while (std::getline(f, s))
        if (!s.empty()) v.push_back(s);
    return v;
}

struct Line {
    std::string kind;
    long long a = 0, b = 0, c = 0, d = 0;
};

std::vector<Line> log_lines(const std::string& path) {
    std::vector<Line> v;
    for (const std::string& s : lines(path)) {
        std::istringstream in(s);
        Line l;
        std::string flags;
        in >> l.kind >> l.a >> l.b >> l.c;
        if (in >> flags) l.d = std::stoll(flags, nullptr, 0);
        v.push_back(l);
    }
    return v;
}

// What ffprobe and ffmpeg say about a stream.
struct Judged {
    std::string streams;
    std::vector<int> keyFrames;
    std::vector<int> nals;
    std::vector<double> y, u, v;
};

class VideoEncodeBoard : public ::testing::Test {
protected:
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    decltype(&OmxVideoEncode_run) run_fn = nullptr;
    OmxVideoEncode_Summary s{};
    std::string out, log;

    ~VideoEncodeBoard() override { board.stop_images(); }
    // The firmware image the board runs.
    virtual const char* firmware() const { return MEDIACORE_IMAGE; }

    void SetUp() override {
        board.set_option("app.autostart", "0");
        board.set_option("trace.level", "1");
        board.set_option("trace.group", "0xA");
        ASSERT_TRUE(sim::test::load_images(board, {VIDEO_ENCODE_IMAGE, SYSM3_IMAGE, firmware()}));
        ASSERT_TRUE(sim::test::find(VIDEO_ENCODE_IMAGE, "OmxVideoEncode_run", run_fn));
        ASSERT_TRUE(sim::test::start_images(board));
        ASSERT_EQ(sim::test::wait_attached(VIDEO_ENCODE_IMAGE), 0) << consoles();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        out = dir() + "/out_" + name + ".h264";
        log = dir() + "/out_" + name + ".log";
    }
    int32_t encode(uint32_t mode = OMXVE_MODE_ONE_STREAM, uint32_t at = 0) {
        const std::string in = dir() + "/in.nv12";
        OmxVideoEncode_Config c{};
        c.pInput = in.c_str(); c.pOutput = out.c_str(); c.pLog = log.c_str(); c.nFrames = kFrames;
        c.nMode = mode; c.nAt = at;
        return run_fn(7, &c, &s);
    }
    std::string consoles() { return sim::test::consoles(board); }
    std::string failed() {
        return std::string("failed at ") + (s.pFailedStep ? s.pFailedStep : "-") + " 0x" + std::to_string(s.nError) +
               "\n" + consoles();
    }
    // A 320 x 240 run at 30 frames per second, High profile, level 3,
    // 1000000 bit/s, with the schedule given.
    int32_t encode_320(std::initializer_list<OmxVideoEncode_ConfigCall> calls = {}, uint32_t storm = 0) {
        const std::string in = dir() + "/in320.nv12";
        OmxVideoEncode_Config c{};
        c.pInput = in.c_str(); c.pOutput = out.c_str(); c.pLog = log.c_str(); c.nFrames = 60;
        c.nMode = OMXVE_MODE_ONE_STREAM;
        c.nWidth = 320;
        c.nHeight = 240;
        c.nFps = 30;
        c.nBitrate = 1000000;
        c.eProfile = OMX_VIDEO_AVCProfileHigh;
        c.eLevel = OMX_VIDEO_AVCLevel3;
        for (const OmxVideoEncode_ConfigCall& k : calls) c.aConfig[c.nConfigCalls++] = k;
        c.nConfigStorm = storm;
        return run_fn(7, &c, &s);
    }
    // The outputs of the frames, in order (the configuration output left out).
    std::vector<Line> frame_fills() {
        std::vector<Line> v;
        for (const Line& x : log_lines(log))
            if (x.kind == "fill" && !(x.d & OMX_BUFFERFLAG_CODECCONFIG) && x.c > 0 && !(x.d & OMX_BUFFERFLAG_EOS))
                v.push_back(x);
        return v;
    }
    Judged judge(const std::string& stream, const std::string& input = "in.nv12", const char* size = "176x144",
                 const char* format = "h264") {
        const std::string prefix = stream + ".judged";
        const std::string cmd = std::string(VIDEO_ENCODE_JUDGE) + " " + stream + " " + dir() + "/" + input + " " +
                                prefix + " " + size + " " + format;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        Judged j;
        for (const std::string& l : lines(prefix + ".streams")) j.streams += l + "\n";
        for (const std::string& l : lines(prefix + ".frames")) j.keyFrames.push_back(std::atoi(l.c_str()));
        for (const std::string& l : lines(prefix + ".nals")) j.nals.push_back(std::atoi(l.c_str()));
        for (const std::string& l : lines(prefix + ".psnr")) {
            std::istringstream in(l);
            std::string a, b, c;
            in >> a >> b >> c;
            auto val = [](const std::string& t) { return t == "inf" ? 99.0 : std::atof(t.c_str()); };
            j.y.push_back(val(a));
            j.u.push_back(val(b));
            j.v.push_back(val(c));
        }
        return j;
    }
    static double mean(const std::vector<double>& v) {
        double t = 0;
        for (double x : v) t += x;
        return v.empty() ? 0 : t / double(v.size());
    }
    static double lowest(const std::vector<double>& v) {
        double m = 1e9;
        for (double x : v) m = x < m ? x : m;
        return m;
    }
    // Quality and kind of a stream of kFrames frames at the defaults.
    void expect_good_stream(const Judged& j) {
        EXPECT_NE(j.streams.find("codec_name=h264"), std::string::npos) << j.streams;
        EXPECT_NE(j.streams.find("width=176"), std::string::npos);
        EXPECT_NE(j.streams.find("height=144"), std::string::npos);
        EXPECT_TRUE(j.streams.find("profile=Baseline") != std::string::npos ||
                    j.streams.find("profile=Constrained Baseline") != std::string::npos)
            << j.streams;
        EXPECT_NE(j.streams.find("level=10"), std::string::npos) << j.streams;
        ASSERT_EQ(j.keyFrames.size(), kFrames);
        ASSERT_EQ(j.y.size(), kFrames);
        EXPECT_GE(mean(j.y), 28.0);
        EXPECT_GE(mean(j.u), 28.0);
        EXPECT_GE(mean(j.v), 28.0);
        EXPECT_GE(lowest(j.y), 25.0);
        EXPECT_GE(lowest(j.u), 25.0);
        EXPECT_GE(lowest(j.v), 25.0);
    }
    // Nothing of the encoder left: no grant of the accelerator's resources,
    // no de-registration failure, no leak report at all (the resource
    // manager's plug-in records are made at its initialisation, before any
    // component counts the heap).
    void expect_clean() {
        auto grants = sim::test::symbol<uint32_t (*)(uint16_t)>(VIDEO_ENCODE_IMAGE, "LinkPower_grants");
        ASSERT_NE(grants, nullptr);
        EXPECT_EQ(grants(1), 0u);
        const std::string c = consoles();
        EXPECT_EQ(c.find("Memory leak detected"), std::string::npos) << c;
        EXPECT_EQ(c.find("Error During De-Registration"), std::string::npos) << c;
        EXPECT_FALSE(sim::test::any_halted(board)) << c;
    }
};

// One stream at the defaults: headers first, one output per frame with its
// input's stamp, sync frames exactly where ffprobe finds key frames, the
// end units on the EOS output, then the buffer-flag event.
TEST_F(VideoEncodeBoard, DefaultsEncodeAStreamFfmpegDecodes) {
    ASSERT_EQ(encode(), 0) << failed();
    EXPECT_EQ(s.nInWidth, 176u);
    EXPECT_EQ(s.nInHeight, 144u);
    EXPECT_EQ(s.nInStride, 4096u);
    EXPECT_EQ(s.nInSize, 38016u);
    EXPECT_EQ(s.nInColor, 39u);
    EXPECT_EQ(s.nInFramerate, 0xF0000u);
    EXPECT_EQ(s.nInBitrate, 64000u);
    EXPECT_EQ(s.nOutCompression, uint32_t(OMX_VIDEO_CodingAVC));
    EXPECT_EQ(s.nOutSize, 25344u);
    EXPECT_EQ(s.nFrames, kFrames);
    EXPECT_EQ(s.nInputsBack, kFrames + 1);   // the empty EOS input too
    EXPECT_EQ(s.nBufferFlags, 1u);
    EXPECT_EQ(s.nErrors, 0u);

    const std::vector<Line> l = log_lines(log);
    std::vector<Line> fills;
    for (const Line& x : l)
        if (x.kind == "fill") fills.push_back(x);
    ASSERT_GE(fills.size(), kFrames + 2) << consoles();
    EXPECT_TRUE(fills[0].d & OMX_BUFFERFLAG_CODECCONFIG);
    EXPECT_GT(fills[0].c, 0);
    const Judged j = judge(out);
    expect_good_stream(j);
    // Headers: a sequence and a picture parameter set first; the end units last.
    ASSERT_GE(j.nals.size(), 4u);
    EXPECT_EQ(j.nals[0], 7);
    EXPECT_EQ(j.nals[1], 8);
    EXPECT_EQ(j.nals[j.nals.size() - 2], 10);
    EXPECT_EQ(j.nals.back(), 11);
    // One output per frame, in order, with the frame's stamp; SYNCFRAME on
    // ffprobe's key frames (every 15th).
    for (OMX_U32 k = 0; k < kFrames; ++k) {
        const Line& f = fills[1 + k];
        EXPECT_EQ(f.a, (long long)k * kTick) << k;
        EXPECT_GT(f.c, 0) << k;
        EXPECT_EQ(bool(f.d & OMX_BUFFERFLAG_SYNCFRAME), j.keyFrames[k] == 1) << k;
        EXPECT_EQ(j.keyFrames[k] == 1, k % 15 == 0) << k;
    }
    // The end units on the output after the last frame; the outputs still
    // queued come back empty at Idle.
    const Line& last = fills[kFrames + 1];
    EXPECT_TRUE(last.d & OMX_BUFFERFLAG_EOS);
    EXPECT_GT(last.c, 0);
    for (size_t k = kFrames + 2; k < fills.size(); ++k) {
        EXPECT_EQ(fills[k].c, 0) << k;
        EXPECT_FALSE(fills[k].d & OMX_BUFFERFLAG_EOS) << k;
    }
    // The buffer-flag event after the EOS output.
    bool afterEos = false, flagged = false;
    for (const Line& x : l) {
        if (x.kind == "fill" && (x.d & OMX_BUFFERFLAG_EOS)) afterEos = true;
        if (afterEos && x.kind == "event" && x.a == OMX_EventBufferFlag && x.b == 1 && x.c == OMX_BUFFERFLAG_EOS)
            flagged = true;
    }
    EXPECT_TRUE(flagged);
    expect_clean();
}

// After EOS a second stream in the same Executing period starts with fresh
// headers and decodes on its own.
TEST_F(VideoEncodeBoard, SecondStreamAfterEosStartsWithFreshHeaders) {
    ASSERT_EQ(encode(OMXVE_MODE_TWO_STREAMS), 0) << failed();
    EXPECT_EQ(s.nBufferFlags, 2u);
    EXPECT_EQ(s.nConfigOutputs, 2u);
    EXPECT_EQ(s.nInputsBack, 2 * (kFrames + 1));
    // The second stream on its own, from its headers on.
    std::vector<Line> fills;
    for (const Line& x : log_lines(log))
        if (x.kind == "fill") fills.push_back(x);
    std::ifstream f(out, std::ios::binary);
    std::vector<char> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t first = 0, at = 0;
    int configs = 0;
    for (const Line& x : fills) {
        if (x.d & OMX_BUFFERFLAG_CODECCONFIG && ++configs == 2) first = at;
        at += size_t(x.c);
    }
    ASSERT_GT(first, 0u);
    const std::string second = out + ".second.h264";
    std::ofstream(second, std::ios::binary).write(all.data() + first, long(all.size() - first));
    expect_good_stream(judge(second));
    expect_clean();
}

// A flush of port 0 in mid-stream returns the held inputs with nOffset 0
// and the next output carries headers again; Executing to Idle in
// mid-stream returns every held input.
TEST_F(VideoEncodeBoard, FlushOfTheInputRestartsTheStream) {
    ASSERT_EQ(encode(OMXVE_MODE_FLUSH_IN, 10), 0) << failed();
    EXPECT_EQ(s.nInputsBackNonZeroOffset, 0u);
    EXPECT_EQ(s.nConfigOutputs, 2u);
    EXPECT_EQ(s.nBufferFlags, 1u);
    EXPECT_EQ(s.nErrors, 0u);
    expect_clean();
}

TEST_F(VideoEncodeBoard, IdleInMidStreamReturnsEveryBuffer) {
    ASSERT_EQ(encode(OMXVE_MODE_STOP, 12), 0) << failed();
    EXPECT_EQ(s.nFrames, 12u);
    EXPECT_EQ(s.nInputsBack, 12u);
    EXPECT_EQ(s.nBufferFlags, 0u);
    expect_clean();
}

// The host's settings reach the stream: 320 x 240 at 30 frames per second,
// High profile, 1000000 bit/s.
TEST_F(VideoEncodeBoard, HostSettingsReachTheStream) {
    ASSERT_EQ(encode_320(), 0) << failed();
    EXPECT_EQ(s.nErrors, 0u);
    const Judged j = judge(out, "in320.nv12", "320x240");
    EXPECT_NE(j.streams.find("codec_name=h264"), std::string::npos) << j.streams;
    EXPECT_NE(j.streams.find("profile=High"), std::string::npos) << j.streams;
    EXPECT_NE(j.streams.find("width=320"), std::string::npos);
    EXPECT_NE(j.streams.find("height=240"), std::string::npos);
    EXPECT_EQ(j.keyFrames.size(), 60u);
    ASSERT_EQ(j.y.size(), 60u);
    EXPECT_GE(mean(j.y), 40.0);
    EXPECT_GE(mean(j.u), 40.0);
    EXPECT_GE(mean(j.v), 40.0);
    expect_clean();
}

// Run-time changes: the bit rate lowered at frame 30 makes the second half
// less than half the bytes of the first; an intra refresh asked at frame 20
// makes that frame (or the next) a key frame with SYNCFRAME and no other
// key frame comes before the next intra-period boundary (every 15th frame).
TEST_F(VideoEncodeBoard, BitRateLoweredInMidStreamShrinksTheFrames) {
    ASSERT_EQ(encode_320({{30, OMXVE_CONFIG_BITRATE, 250000}}), 0) << failed();
    const std::vector<Line> f = frame_fills();
    ASSERT_EQ(f.size(), 60u) << consoles();
    long long first = 0, second = 0;
    for (size_t k = 0; k < 30; ++k) first += f[k].c;
    for (size_t k = 30; k < 60; ++k) second += f[k].c;
    EXPECT_LT(second * 2, first) << first << " then " << second;
    expect_clean();
}

TEST_F(VideoEncodeBoard, IntraRefreshMakesAKeyFrame) {
    ASSERT_EQ(encode_320({{20, OMXVE_CONFIG_INTRA, 1}}), 0) << failed();
    const std::vector<Line> f = frame_fills();
    const Judged j = judge(out, "in320.nv12", "320x240");
    ASSERT_EQ(j.keyFrames.size(), 60u);
    ASSERT_EQ(f.size(), 60u);
    const int forced = j.keyFrames[20] == 1 ? 20 : 21;
    EXPECT_EQ(j.keyFrames[forced], 1);
    EXPECT_TRUE(f[forced].d & OMX_BUFFERFLAG_SYNCFRAME);
    for (int k = 0; k < 60; ++k) EXPECT_EQ(bool(f[k].d & OMX_BUFFERFLAG_SYNCFRAME), j.keyFrames[k] == 1) << k;
    // Before the refresh only the period's key frames; after it none until
    // the next boundary.
    for (int k = 1; k < forced; ++k) EXPECT_EQ(j.keyFrames[k] == 1, k % 15 == 0) << k;
    for (int k = forced + 1; k < 30; ++k) EXPECT_EQ(j.keyFrames[k], 0) << k;
    expect_clean();
}

// The same program against mediacore with a recording codec: SetConfig
// calls at given frames. Every MFI_SETPARAMS the codec gets holds whole
// calls: the HRD size of the same bit-rate call (variable bit rate: equal)
// and nine QP values of one call (here the defaults). A frame-rate change
// before frame 5 reaches the codec before that frame's process call, the
// intra refresh before frame 10 is given with that frame's update only, and
// no later update asks for headers again.
// The MPEG-4/H.263 encoder through the same program: 30 testsrc2 frames of
// 176 x 144 at 30 frames per second and 384000 bit/s, MPEG-4 (the output's
// default) or H.263 (switched through the output port format). The stream
// headers come first on a codec-configuration output, every frame has its
// own output in order, SYNCFRAME marks exactly ffprobe's key frames, the
// output after the last frame (the empty EOS input's) carries EOS and the
// buffer-flag event follows it.
class VideoEncodeMpeg4 : public VideoEncodeBoard {
protected:
    std::vector<uint8_t> bytes;   // the stream file
    std::vector<Line> fills;      // every output, in order
    std::vector<size_t> starts;   // each output's place in the stream

    int32_t encode_with(uint32_t eCompression) {
        const std::string in = dir() + "/in30.nv12";
        out = dir() + "/out_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bits";
        OmxVideoEncode_Config c{};
        c.pInput = in.c_str(); c.pOutput = out.c_str(); c.pLog = log.c_str(); c.nFrames = kFrames;
        c.nMode = OMXVE_MODE_ONE_STREAM;
        c.nFps = 30;
        c.nBitrate = 384000;
        c.pComponent = "OMX.VK.CORVAN1.VIDEO.MPEG4E";
        c.eCompression = eCompression;
        const int32_t r = run_fn(7, &c, &s);
        std::ifstream f(out, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        size_t at = 0;
        for (const Line& x : log_lines(log))
            if (x.kind == "fill") {
                fills.push_back(x);
                starts.push_back(at);
                at += size_t(x.c);
            }
        return r;
    }
    bool has_code(size_t from, size_t len, uint8_t lo, uint8_t hi) const {
        for (size_t k = from; k + 3 < from + len && k + 3 < bytes.size(); ++k)
            if (bytes[k] == 0 && bytes[k + 1] == 0 && bytes[k + 2] == 1 && bytes[k + 3] >= lo && bytes[k + 3] <= hi)
                return true;
        return false;
    }
    // What both codings share; returns ffmpeg's judgement.
    Judged expect_stream(const char* format, const char* codec) {
        EXPECT_EQ(s.nFrames, kFrames);
        EXPECT_EQ(s.nInputsBack, kFrames + 1);   // the empty EOS input too
        EXPECT_EQ(s.nErrors, 0u);
        EXPECT_EQ(s.nBufferFlags, 1u);
        EXPECT_EQ(s.nEosOutputs, 1u);
        EXPECT_EQ(s.nConfigOutputs, 1u);
        EXPECT_EQ(bytes.size(), size_t(s.nBytes));
        const Judged j = judge(out, "in30.nv12", "176x144", format);
        EXPECT_NE(j.streams.find(std::string("codec_name=") + codec), std::string::npos) << j.streams;
        EXPECT_NE(j.streams.find("width=176"), std::string::npos) << j.streams;
        EXPECT_NE(j.streams.find("height=144"), std::string::npos) << j.streams;
        EXPECT_EQ(j.keyFrames.size(), kFrames);
        EXPECT_EQ(j.y.size(), kFrames);
        EXPECT_GE(mean(j.y), 35.0);
        // The configuration output, then one output per frame with its
        // stamp, then the empty EOS output.
        EXPECT_TRUE(!fills.empty() && (fills[0].d & OMX_BUFFERFLAG_CODECCONFIG)) << consoles();
        std::vector<size_t> frames;
        for (size_t k = 1; k < fills.size(); ++k)
            if (fills[k].c > 0) frames.push_back(k);
        EXPECT_EQ(frames.size(), size_t(kFrames)) << consoles();
        for (size_t n = 0; n < frames.size() && n < j.keyFrames.size(); ++n) {
            const Line& f = fills[frames[n]];
            EXPECT_EQ(f.a, (long long)n * (1000000 / 30)) << n;
            EXPECT_EQ(bool(f.d & OMX_BUFFERFLAG_SYNCFRAME), j.keyFrames[n] == 1) << n;
            EXPECT_FALSE(f.d & OMX_BUFFERFLAG_EOS) << n;
        }
        if (!frames.empty() && frames.back() + 1 < fills.size()) {
            const Line& eos = fills[frames.back() + 1];
            EXPECT_TRUE(eos.d & OMX_BUFFERFLAG_EOS);
            EXPECT_EQ(eos.c, 0);
        }
        bool afterEos = false, flagged = false;
        for (const Line& x : log_lines(log)) {
            if (x.kind == "fill" && (x.d & OMX_BUFFERFLAG_EOS)) afterEos = true;
            if (afterEos && x.kind == "event" && x.a == OMX_EventBufferFlag && x.b == 1 && x.c == OMX_BUFFERFLAG_EOS)
                flagged = true;
        }
        EXPECT_TRUE(flagged);
        expect_clean();
        return j;
    }
};

TEST_F(VideoEncodeMpeg4, Mpeg4StreamWithItsHeadersFirst) {
    ASSERT_EQ(encode_with(0), 0) << failed();
    EXPECT_EQ(s.nOutCompression, uint32_t(OMX_VIDEO_CodingMPEG4));
    EXPECT_EQ(s.nInStride, 176u);
    expect_stream("m4v", "mpeg4");
    // The visual-object and VOL headers on the configuration output, none
    // with the frames, and a VOP in every frame output.
    ASSERT_FALSE(fills.empty());
    EXPECT_GT(fills[0].c, 0);
    EXPECT_TRUE(has_code(0, size_t(fills[0].c), 0xB5, 0xB5));
    EXPECT_TRUE(has_code(0, size_t(fills[0].c), 0x20, 0x2F));
    for (size_t k = 1; k < fills.size(); ++k)
        if (fills[k].c > 0) {
            EXPECT_TRUE(has_code(starts[k], size_t(fills[k].c), 0xB6, 0xB6)) << k;
            EXPECT_FALSE(has_code(starts[k], size_t(fills[k].c), 0x20, 0x2F)) << k;
        }
}

TEST_F(VideoEncodeMpeg4, H263StreamAfterSwitchingTheOutputFormat) {
    ASSERT_EQ(encode_with(OMX_VIDEO_CodingH263), 0) << failed();
    expect_stream("h263", "h263");
    // Every picture begins with the 22-bit picture start code.
    size_t pictures = 0;
    for (size_t k = 1; k < fills.size(); ++k) {
        if (fills[k].c <= 0) continue;
        ++pictures;
        ASSERT_LT(starts[k] + 2, bytes.size());
        EXPECT_TRUE(bytes[starts[k]] == 0 && bytes[starts[k] + 1] == 0 && (bytes[starts[k] + 2] & 0xFC) == 0x80) << k;
    }
    EXPECT_EQ(pictures, size_t(kFrames));
}

class VideoEncodeRecorded : public VideoEncodeBoard {
protected:
    const char* firmware() const override { return RECORD_IMAGE; }
};

TEST_F(VideoEncodeRecorded, SetParamsHoldWholeConfigCalls) {
    ASSERT_EQ(encode_320({{5, OMXVE_CONFIG_FPS, 25}, {10, OMXVE_CONFIG_INTRA, 1}, {20, OMXVE_CONFIG_BITRATE, 300000}}),
              0)
        << failed();
    auto count = sim::test::symbol<uint32_t (*)()>(RECORD_IMAGE, "H264EncRecord_count");
    auto word = sim::test::symbol<int32_t (*)(uint32_t, uint32_t)>(RECORD_IMAGE, "H264EncRecord_word");
    ASSERT_NE(count, nullptr);
    ASSERT_NE(word, nullptr);
    const int8_t kDefaults[9] = {28, 36, 10, 28, 40, 10, 4, 44, 10};
    int frame = -1, fps = 0, updates = 0, forced = 0, forcedBefore = -1, bitrate = 0;
    for (uint32_t k = 0; k < count(); ++k) {
        if (word(k, 0) == 0) {
            ++updates;
            bitrate = word(k, 2);
            EXPECT_EQ(word(k, 3), bitrate) << "update " << k;
            bool defaults = true, round = true;
            for (uint32_t q = 0; q < 9; ++q) {
                defaults = defaults && word(k, 7 + q) == kDefaults[q];
                round = round && word(k, 7 + q) == word(k, 7) + int32_t(q);
            }
            EXPECT_TRUE(defaults || round) << "update " << k;
            fps = word(k, 4);
            if (word(k, 5) == 3) {
                ++forced;
                forcedBefore = frame + 1;
            }
            EXPECT_EQ(word(k, 6) == 1, frame < 0) << "headers asked again at update " << k;
            continue;
        }
        const int32_t id = word(k, 1);
        if (id == 1000 || id == 0) continue;   // the header call, a drain call
        ++frame;
        EXPECT_EQ(fps, frame < 5 ? 30000 : 25000) << "frame " << frame;
        EXPECT_EQ(bitrate, frame < 20 ? 1000000 : 300000) << "frame " << frame;
    }
    EXPECT_EQ(frame, 59);
    EXPECT_EQ(updates, 4);   // at creation, then one per call
    EXPECT_EQ(forced, 1);
    EXPECT_EQ(forcedBefore, 10);
    expect_clean();
}

// Hostile records from the host, through the remote call: the component
// answers each with its code, nothing it holds changes, no size faults a
// division, and the firmware goes on serving (a whole encode follows).
OMX_ERRORTYPE no_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) { return OMX_ErrorNone; }
OMX_ERRORTYPE no_buffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }

TEST_F(VideoEncodeBoard, HostileRecordsAreRefusedAndTheFirmwareServesOn) {
    decltype(&OMX_Init) init = nullptr;
    decltype(&OMX_Deinit) deinit = nullptr;
    decltype(&OMX_GetHandle) get = nullptr;
    decltype(&OMX_FreeHandle) release = nullptr;
    void (*set_pid)(uint32_t) = nullptr;
    ASSERT_TRUE(sim::test::find(VIDEO_ENCODE_IMAGE, "OMX_Init", init));
    ASSERT_TRUE(sim::test::find(VIDEO_ENCODE_IMAGE, "OMX_Deinit", deinit));
    ASSERT_TRUE(sim::test::find(VIDEO_ENCODE_IMAGE, "OMX_GetHandle", get));
    ASSERT_TRUE(sim::test::find(VIDEO_ENCODE_IMAGE, "OMX_FreeHandle", release));
    ASSERT_TRUE(sim::test::find(VIDEO_ENCODE_IMAGE, "OMX_HostSetProcessId", set_pid));
    set_pid(9);
    ASSERT_EQ(init(), OMX_ErrorNone);
    OMX_HANDLETYPE h = nullptr;
    OMX_CALLBACKTYPE cb = {no_event, no_buffer, no_buffer};
    ASSERT_EQ(get(&h, const_cast<char*>("OMX.VK.CORVAN1.VIDEO.H264E"), nullptr, &cb), OMX_ErrorNone);
    auto* c = static_cast<OMX_COMPONENTTYPE*>(h);
    auto portdef = [&](uint32_t port) {
        OMX_PARAM_PORTDEFINITIONTYPE d{};
        d.nSize = sizeof d;
        d.nVersion.nVersion = 0x101;
        d.nPortIndex = port;
        EXPECT_EQ(c->GetParameter(h, OMX_IndexParamPortDefinition, &d), OMX_ErrorNone);
        return d;
    };
    // What the component holds, as the host can read it.
    auto state = [&] {
        std::vector<uint8_t> v;
        auto put = [&](const void* p, size_t n) {
            const auto* b = static_cast<const uint8_t*>(p);
            v.insert(v.end(), b, b + n);
        };
        for (uint32_t port : {0u, 1u}) {
            OMX_PARAM_PORTDEFINITIONTYPE d = portdef(port);
            put(&d, sizeof d);
        }
        OMX_VIDEO_PARAM_AVCTYPE a{};
        a.nSize = sizeof a;
        a.nVersion.nVersion = 0x101;
        a.nPortIndex = 1;
        EXPECT_EQ(c->GetParameter(h, OMX_IndexParamVideoAvc, &a), OMX_ErrorNone);
        put(&a, sizeof a);
        OMX_VIDEO_PARAM_INTRAREFRESHTYPE r{};
        r.nSize = sizeof r;
        r.nVersion.nVersion = 0x101;
        r.nPortIndex = 1;
        EXPECT_EQ(c->GetParameter(h, OMX_IndexParamVideoIntraRefresh, &r), OMX_ErrorNone);
        put(&r, sizeof r);
        OMX_VIDEO_CONFIG_BITRATETYPE b{};
        b.nSize = sizeof b;
        b.nVersion.nVersion = 0x101;
        b.nPortIndex = 1;
        EXPECT_EQ(c->GetConfig(h, OMX_IndexConfigVideoBitrate, &b), OMX_ErrorNone);
        put(&b, sizeof b);
        return v;
    };
    const std::vector<uint8_t> before = state();
    struct Hostile {
        const char* what;
        bool config;
        OMX_U32 index;
        std::vector<std::pair<uint32_t, uint32_t>> words;   // (offset, value) from byte 0
        OMX_ERRORTYPE want;
    };
    const OMX_PARAM_PORTDEFINITIONTYPE in = portdef(0);
    auto geometry = [&](uint32_t W, uint32_t H, uint32_t S) {
        using D = OMX_PARAM_PORTDEFINITIONTYPE;
        const uint32_t v = offsetof(D, format.video);
        return std::vector<std::pair<uint32_t, uint32_t>>{
            {0, 96},
            {8, 0},
            {offsetof(D, nBufferCountActual), in.nBufferCountActual},
            {v + offsetof(OMX_VIDEO_PORTDEFINITIONTYPE, nFrameWidth), W},
            {v + offsetof(OMX_VIDEO_PORTDEFINITIONTYPE, nFrameHeight), H},
            {v + offsetof(OMX_VIDEO_PORTDEFINITIONTYPE, nStride), S},
            {v + offsetof(OMX_VIDEO_PORTDEFINITIONTYPE, eColorFormat), 39}};
    };
    const Hostile kHostile[] = {
        {"nSize too small", false, OMX_IndexParamVideoBitrate, {{0, 12}, {8, 1}}, OMX_ErrorBadParameter},
        {"nSize too large", false, OMX_IndexParamVideoBitrate, {{0, 64}, {8, 1}}, OMX_ErrorBadParameter},
        {"port 2", false, OMX_IndexParamPortDefinition, {{0, 96}, {8, 2}}, OMX_ErrorBadPortIndex},
        {"port 0xFFFFFFFF", false, OMX_IndexParamPortDefinition, {{0, 96}, {8, 0xFFFFFFFF}}, OMX_ErrorBadPortIndex},
        {"configuration on port 0xFFFFFFFF", true, OMX_IndexConfigVideoBitrate, {{0, 16}, {8, 0xFFFFFFFF}, {12, 5}},
         OMX_ErrorBadPortIndex},
        {"profile out of range", false, OMX_IndexParamVideoProfileLevelCurrent, {{0, 24}, {8, 1}, {12, 0x7FFFFFFF}},
         OMX_ErrorUnsupportedSetting},
        {"refresh mode out of range", false, OMX_IndexParamVideoIntraRefresh, {{0, 28}, {8, 1}, {12, 77}},
         OMX_ErrorUnsupportedSetting},
        {"slice mode out of range", true, 0x7F000011, {{0, 20}, {8, 1}, {12, 0x80000000}}, OMX_ErrorUnsupportedSetting},
        {"size 0 x 0", false, OMX_IndexParamPortDefinition, geometry(0, 0, 4096), OMX_ErrorUnsupportedSetting},
        {"size 65535 x 65535", false, OMX_IndexParamPortDefinition, geometry(65535, 65535, 65536),
         OMX_ErrorUnsupportedSetting},
        {"size 46341 x 46341", false, OMX_IndexParamPortDefinition, geometry(46341, 46341, 46352),
         OMX_ErrorUnsupportedSetting},
    };
    for (const Hostile& x : kHostile) {
        SCOPED_TRACE(x.what);
        std::vector<uint8_t> b(256, 0);
        const uint32_t v = 0x101;
        std::memcpy(b.data() + 4, &v, 4);
        for (auto [off, val] : x.words) std::memcpy(b.data() + off, &val, 4);
        const OMX_ERRORTYPE e = x.config ? c->SetConfig(h, OMX_INDEXTYPE(x.index), b.data())
                                         : c->SetParameter(h, OMX_INDEXTYPE(x.index), b.data());
        EXPECT_EQ(e, x.want);
        EXPECT_TRUE(state() == before);
    }
    // 0x1000000 macroblocks: accepted, period 0, nothing divides by 0.
    OMX_VIDEO_PARAM_INTRAREFRESHTYPE r{};
    r.nSize = sizeof r;
    r.nVersion.nVersion = 0x101;
    r.nPortIndex = 1;
    r.eRefreshMode = OMX_VIDEO_IntraRefreshAdaptive;
    r.nAirMBs = 0x1000000;
    EXPECT_EQ(c->SetParameter(h, OMX_IndexParamVideoIntraRefresh, &r), OMX_ErrorNone);
    EXPECT_EQ(c->GetParameter(h, OMX_IndexParamVideoIntraRefresh, &r), OMX_ErrorNone);
    EXPECT_EQ(r.nAirMBs, 0u);
    EXPECT_EQ(release(h), OMX_ErrorNone);
    EXPECT_EQ(deinit(), OMX_ErrorNone);
    ASSERT_EQ(encode(), 0) << failed();
    EXPECT_EQ(s.nErrors, 0u);
    expect_clean();
}

}  // namespace

// A second host thread makes SetConfig calls all through the encode, free
// of the encode loop: the two threads' calls interleave, each call comes
// back, and every MFI_SETPARAMS the codec gets holds whole
// calls (the HRD size of the bit rate it carries, nine QP values of one
// round).
TEST_F(VideoEncodeRecorded, SecondThreadSetConfigCallsArriveWhole) {
    ASSERT_EQ(encode_320({}, 10), 0) << failed();
    EXPECT_EQ(s.nStormCalls, 20u);
    EXPECT_EQ(s.nStormErrors, 0u);
    // Neither thread holds the other back: frames go to the encoder
    // between the second thread's rounds, and its rounds end while the
    // encode is still sending frames.
    EXPECT_GT(s.aStormRoundFrames[9], s.aStormRoundFrames[0]);
    EXPECT_LT(s.aStormRoundFrames[9], 60u);
    auto count = sim::test::symbol<uint32_t (*)()>(RECORD_IMAGE, "H264EncRecord_count");
    auto word = sim::test::symbol<int32_t (*)(uint32_t, uint32_t)>(RECORD_IMAGE, "H264EncRecord_word");
    ASSERT_NE(count, nullptr);
    ASSERT_NE(word, nullptr);
    const int8_t kDefaults[9] = {28, 36, 10, 28, 40, 10, 4, 44, 10};
    int updates = 0, rounds = 0;
    for (uint32_t k = 0; k < count(); ++k) {
        if (word(k, 0) != 0) continue;
        ++updates;
        EXPECT_EQ(word(k, 3), word(k, 2)) << "update " << k;
        bool defaults = true, round = true;
        for (uint32_t q = 0; q < 9; ++q) {
            defaults = defaults && word(k, 7 + q) == kDefaults[q];
            round = round && word(k, 7 + q) == word(k, 7) + int32_t(q);
        }
        EXPECT_TRUE(defaults || round) << "update " << k;
        rounds += round;
    }
    EXPECT_GT(updates, 1);
    EXPECT_GT(rounds, 0);
    expect_clean();
}
