// The codec filter module on a booted board (its own host image with the
// link stack and the OpenMAX core; the SysM3 stand-in; mediacore): the
// H.264 decoder filter made by CLSID sets its role on the firmware's video
// decoder and decodes an x264 stream from a push source to pictures equal
// to ffmpeg's decode; the H.264 encoder filter leaves the firmware's
// encoder at High profile, level 4; x264 and MPEG-4 files play through the
// caching reader, the video parser and the decoder filters to ffmpeg's
// pictures, all of them in when the graph completes, also after a seek
// while the graph runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "board/board.h"
#include "board/board_test_util.h"
#include "codec_board_app.h"
#include "host_board_test.h"
#include "tool_run.h"

namespace {

// Rewrites the Annex B stream at `path` with its parameter sets (NAL types
// 7 and 8) only in front of the first picture, as a stream whose headers
// travel once (an MP4's sample description) reaches the decoder.
bool keep_first_parameter_sets(const std::string& path) {
    const std::vector<unsigned char> in = rig::slurp(path);
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= in.size(); ++i)
        if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1) starts.push_back(i), i += 2;
    if (starts.empty()) return false;
    starts.push_back(in.size());
    std::vector<unsigned char> out;
    bool picture = false;
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        size_t end = starts[k + 1];
        while (k + 2 < starts.size() && end > starts[k] + 3 && in[end - 1] == 0) --end;   // a 4-byte start code
        const int type = starts[k] + 3 < in.size() ? in[starts[k] + 3] & 0x1F : 0;
        if ((type == 7 || type == 8) && picture) continue;
        if (type == 1 || type == 5) picture = true;
        out.push_back(0);   // each unit gets a 4-byte start code
        out.insert(out.end(), in.begin() + long(starts[k]), in.begin() + long(end));
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(out.data()),
                                                                  std::streamsize(out.size()));
    return true;
}

class CodecBoard : public rig::HostBoardTest {
protected:
    void SetUp() override {
        Boot("codec_board", CODEC_BOARD_IMAGE,
             "quartz.dll;imaging.dll;codec_filters.dll;readahead_reader.dll;elementary_stream_reader.dll", false);
    }
    // Runs `make` with `stream` behind it, and ffmpeg's NV12 decode of the
    // stream into `ref`; `edit`, when given, rewrites the stream first.
    void make_stream(const std::string& make, const std::string& stream, const std::string& ref,
                     bool (*edit)(const std::string&) = nullptr) {
        int st = -1;
        rig::run(make + " " + stream, &st);
        ASSERT_EQ(st, 0);
        if (edit) { ASSERT_TRUE(edit(stream)); }
        rig::run("ffmpeg -v error -y -i " + stream + " -f rawvideo -pix_fmt nv12 " + ref, &st);
        ASSERT_EQ(st, 0);
    }
    void play_file(const std::string& name, const std::string& make, uint32_t w, uint32_t h, uint32_t frames);
    // Pictures first..first+n-1 of the w x h NV12 file `ref`, against `got`.
    void expect_pictures(const std::string& ref, const std::string& got, uint32_t w, uint32_t h, uint32_t first,
                         uint32_t n);
    std::string failed(const CodecBoard_Result& r) {
        return std::string("failed at ") + (r.pFailedStep ? r.pFailedStep : "-") + " hr 0x" +
               std::to_string(unsigned(r.hr)) + "\n" + sim::test::consoles(board);
    }
};

TEST_F(CodecBoard, TheH264DecoderFilterDecodesAnX264StreamAsFfmpegDoes) {
    const std::string stream = base + "/s.h264", ref = base + "/s.nv12", out = base + "/out.nv12";
    ASSERT_NO_FATAL_FAILURE(make_stream("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=30 -frames:v 12 "
                                        "-pix_fmt yuv420p -c:v libx264 -preset fast -bf 0 -x264-params aud=1 -f h264",
                                        stream, ref));
    auto decode = entry<decltype(&CodecBoard_decode)>("CodecBoard_decode");
    ASSERT_NE(decode, nullptr);
    CodecBoard_Result r{};
    int32_t rc = -1;
    sim::BoardThread t(board.clock(), "decode graph", [&] { rc = decode(stream.c_str(), out.c_str(), 320, 180, &r); });
    t.join();
    EXPECT_EQ(rc, 0) << failed(r);
    EXPECT_STREQ(r.role, "video_decoder.avc");
    EXPECT_EQ(r.nPins, 2u);
    EXPECT_EQ(r.nAccessUnits, 12u);
    EXPECT_EQ(r.nWidth, 320u);
    EXPECT_EQ(r.nHeight, 180u);
    EXPECT_EQ(r.nPicturesAtComplete, 12u) << failed(r);
    EXPECT_EQ(r.nPictures, 12u) << failed(r);
    const std::vector<unsigned char> want = rig::slurp(ref), got = rig::slurp(out);
    const size_t frame = 320 * 180 * 3 / 2;
    ASSERT_EQ(want.size(), 12 * frame);
    ASSERT_EQ(got.size(), size_t(r.nPictures) * frame);
    for (size_t k = 0; k < r.nPictures; ++k)
        EXPECT_TRUE(std::equal(got.begin() + long(k * frame), got.begin() + long((k + 1) * frame),
                               want.begin() + long(k * frame)))
            << "picture " << k << " differs from ffmpeg's";
    EXPECT_FALSE(sim::test::any_halted(board)) << sim::test::consoles(board);
}

void CodecBoard::expect_pictures(const std::string& ref, const std::string& out, uint32_t w, uint32_t h,
                                 uint32_t first, uint32_t n) {
    const std::vector<unsigned char> want = rig::slurp(ref), got = rig::slurp(out);
    const size_t frame = size_t(w) * h * 3 / 2;
    ASSERT_GE(want.size(), (first + n) * frame);
    ASSERT_EQ(got.size(), n * frame);
    for (size_t k = 0; k < n; ++k)
        EXPECT_TRUE(std::equal(got.begin() + long(k * frame), got.begin() + long((k + 1) * frame),
                               want.begin() + long((first + k) * frame)))
            << "picture " << k << " differs from ffmpeg's picture " << first + k;
}

// Plays `file` (made below the board root by `make`) through the caching
// reader, the video parser and the decoder filter of its kind; every one of
// its `frames` pictures must equal ffmpeg's decode and be in when the graph
// completes, once.
void CodecBoard::play_file(const std::string& name, const std::string& make, uint32_t w, uint32_t h,
                           uint32_t frames) {
    const std::string stream = base + "/root/" + name, ref = base + "/ref.nv12", out = base + "/out.nv12";
    ASSERT_NO_FATAL_FAILURE(make_stream(make, stream, ref));
    auto play = entry<decltype(&CodecBoard_playFile)>("CodecBoard_playFile");
    ASSERT_NE(play, nullptr);
    CodecBoard_Result r{};
    int32_t rc = -1;
    const std::string board_name = "\\" + name;
    sim::BoardThread t(board.clock(), "file graph", [&] { rc = play(board_name.c_str(), out.c_str(), &r); });
    t.join();
    EXPECT_EQ(rc, 0) << failed(r);
    EXPECT_EQ(r.nPins, 2u);
    EXPECT_EQ(r.nCompletes, 1u);
    EXPECT_EQ(r.nWidth, w);
    EXPECT_EQ(r.nHeight, h);
    EXPECT_EQ(r.nPicturesAtComplete, frames) << failed(r);
    EXPECT_EQ(r.nPictures, frames) << failed(r);
    expect_pictures(ref, out, w, h, 0, r.nPictures);
    EXPECT_FALSE(sim::test::any_halted(board)) << sim::test::consoles(board);
}

TEST_F(CodecBoard, AnX264FilePlaysThroughTheVideoParserToFfmpegsPictures) {
    // Without access-unit delimiters, so the parser alone finds the frames;
    // the last frame has no unit behind it.
    play_file("clip.264",
              "ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=30 -frames:v 14 -pix_fmt yuv420p "
              "-c:v libx264 -preset fast -bf 0 -g 5 -f h264",
              176, 144, 14);
}

// The firmware's MPEG-4 decoder keeps the stream's last picture back until
// the end of stream drains it.
TEST_F(CodecBoard, AnMpeg4FilePlaysThroughTheVideoParserToFfmpegsPictures) {
    play_file("clip.m4v",
              "ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=30 -frames:v 10 -pix_fmt yuv420p "
              "-c:v mpeg4 -bf 0 -g 5 -f m4v",
              176, 144, 10);
}

// A seek while the graph runs, to 850 ms (picture 25 at 30 frames a
// second, in a stream with B pictures): the decoder's flush leaves nothing
// of the old position behind, and the parameter sets the stream carries
// only at its start still serve the key frame the seek lands on (picture
// 20). The pictures after the flush are ffmpeg's from there on, and the
// graph completes once.
TEST_F(CodecBoard, ASeekWhileTheGraphRunsGivesFfmpegsPicturesFromTheKeyFrameOn) {
    const std::string stream = base + "/root/seek.264", ref = base + "/ref.nv12", out = base + "/out.nv12";
    ASSERT_NO_FATAL_FAILURE(make_stream("ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=30 -frames:v 40 "
                                        "-pix_fmt yuv420p -c:v libx264 -preset fast -bf 2 -g 10 -sc_threshold 0 -f h264",
                                        stream, ref, keep_first_parameter_sets));
    auto seek = entry<decltype(&CodecBoard_seekWhilePlaying)>("CodecBoard_seekWhilePlaying");
    ASSERT_NE(seek, nullptr);
    CodecBoard_Result r{};
    int32_t rc = -1;
    sim::BoardThread t(board.clock(), "seek graph", [&] { rc = seek("\\seek.264", out.c_str(), 8, 850, &r); });
    t.join();
    EXPECT_EQ(rc, 0) << failed(r);
    EXPECT_GE(r.nPicturesBeforeSeek, 8u);
    EXPECT_GE(r.nFlushes, 1u);
    EXPECT_EQ(r.nCompletes, 1u);
    EXPECT_EQ(r.nPicturesAtComplete, 20u) << failed(r);
    EXPECT_EQ(r.nPictures, 20u) << failed(r);
    expect_pictures(ref, out, 176, 144, 20, r.nPictures);
    EXPECT_FALSE(sim::test::any_halted(board)) << sim::test::consoles(board);
}

TEST_F(CodecBoard, TheH264EncoderFilterLeavesItsComponentAtHighProfileLevel4) {
    auto profile = entry<decltype(&CodecBoard_encoderProfile)>("CodecBoard_encoderProfile");
    ASSERT_NE(profile, nullptr);
    CodecBoard_Result r{};
    int32_t rc = -1;
    sim::BoardThread t(board.clock(), "encoder filter", [&] { rc = profile(&r); });
    t.join();
    EXPECT_EQ(r.nPins, 2u);
    EXPECT_EQ(rc, 0) << failed(r);
    EXPECT_EQ(r.eProfile, 8u);      // OMX_VIDEO_AVCProfileHigh
    EXPECT_EQ(r.eLevel, 0x800u);    // OMX_VIDEO_AVCLevel4
    // The filter's release freed the firmware's encoder with all it took.
    const std::string c = consoles();
    EXPECT_EQ(c.find("Memory leak detected"), std::string::npos) << c;
    EXPECT_FALSE(sim::test::any_halted(board)) << c;
}

}  // namespace
