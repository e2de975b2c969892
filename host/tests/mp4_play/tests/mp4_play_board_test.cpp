// The playback road on a booted board: an ffmpeg-made MP4 (x264 High with
// AAC-LC) of the board root plays through caching reader -> demultiplexer
// -> H.264 decoder filter (the firmware's decoder behind the host link) ->
// picture renderer, and demultiplexer -> audio renderer; the pictures equal
// ffmpeg's decode in order and in number, before and after a seek and after
// Stop and Run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "board/board.h"
#include "board/board_test_util.h"
#include "mp4_play.h"
#include "tool_run.h"

namespace {

class Mp4Play : public ::testing::Test {
protected:
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    std::string base;

    void SetUp() override {
        base = testing::TempDir() + "mp4_play_" + std::to_string(getpid());
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base + "/root");
        board.set_option("app.autostart", "0");
        board.set_option("host.root", base + "/root");
        board.set_option("host.modules", MODULE_DIR);
        board.set_option("host.register", "quartz.dll;imaging.dll;codec_filters.dll;readahead_reader.dll;moov_reader.dll");
        ASSERT_TRUE(sim::test::load_images(board, {MP4_PLAY_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}));
        ASSERT_TRUE(sim::test::start_images(board));
        ASSERT_EQ(sim::test::wait_attached(MP4_PLAY_IMAGE), 0) << sim::test::consoles(board);
    }
    ~Mp4Play() override {
        board.stop_images();
        std::filesystem::remove_all(base);
    }
    std::string failed(const Mp4Play_Summary& s) {
        return std::string("failed at ") + (s.pFailedStep ? s.pFailedStep : "-") + " hr 0x" +
               std::to_string(unsigned(s.hr)) + "\n" + sim::test::consoles(board);
    }
};

TEST_F(Mp4Play, AnH264AacMp4PlaysSeeksAndRestartsAsFfmpegDecodesIt) {
    const std::string clip = base + "/root/clip.mp4", ref = base + "/ref.nv12", out = base + "/out.nv12";
    const unsigned kFrames = 180, kSeekFrame = 150;   // 6 s at 30 fps; the seek lands on the 5 s key frame
    int st = -1;
    rig::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 "
             "-t 6 -c:v libx264 -profile:v high -preset fast -bf 0 -g 30 -keyint_min 30 -sc_threshold 0 -pix_fmt yuv420p "
             "-c:a aac -ac 2 -ar 48000 -b:a 96k " + clip, &st);
    ASSERT_EQ(st, 0);
    rig::run("ffmpeg -v error -y -i " + clip + " -map 0:v -f rawvideo -pix_fmt nv12 " + ref, &st);
    ASSERT_EQ(st, 0);
    Mp4Play_Summary s{};
    int32_t rc = -1;
    Mp4Play_Summary* ps = &s;
    decltype(&Mp4Play_run) run = nullptr;
    ASSERT_TRUE(sim::test::find(MP4_PLAY_IMAGE, "Mp4Play_run", run));
    sim::BoardThread t(board.clock(), "mp4_play", [&] { rc = run("\\clip.mp4", out.c_str(), kFrames, 5300, kFrames - kSeekFrame, ps); });
    t.join();
    EXPECT_EQ(rc, 0) << failed(s);
    EXPECT_EQ(s.nOutputPins, 2u);
    EXPECT_EQ(s.nWidth, 320u);
    EXPECT_EQ(s.nHeight, 240u);
    EXPECT_EQ(s.nComplete, 1u);
    EXPECT_LE(s.nReconfigurations, 1u);
    EXPECT_GT(s.nAudioSamples, 0u);
    EXPECT_EQ(s.nPictures, kFrames) << failed(s);
    EXPECT_EQ(s.nPicturesAfterRestart, kFrames);
    EXPECT_EQ(s.nPicturesAfterSeek, kFrames - kSeekFrame);
    EXPECT_EQ(s.seekSegmentStart, 50000000);   // the key frame before 5.3 s

    const std::vector<unsigned char> want = rig::slurp(ref), got = rig::slurp(out);
    const size_t frame = 320 * 240 * 3 / 2;
    ASSERT_EQ(want.size(), kFrames * frame);
    const size_t rendered = size_t(s.nPictures) + s.nPicturesAfterSeek + s.nPicturesAfterRestart;
    ASSERT_EQ(got.size(), rendered * frame);
    // The expected frame of every rendered picture: the whole clip, the
    // whole clip again, its tail from the seek's key frame.
    std::vector<unsigned> order;
    for (unsigned k = 0; k < s.nPictures; ++k) order.push_back(k);
    for (unsigned k = 0; k < s.nPicturesAfterRestart; ++k) order.push_back(k);
    for (unsigned k = 0; k < s.nPicturesAfterSeek; ++k) order.push_back(kSeekFrame + k);
    unsigned wrong = 0, first_wrong = 0;
    for (size_t i = 0; i < order.size() && order[i] < kFrames; ++i)
        if (!std::equal(got.begin() + long(i * frame), got.begin() + long((i + 1) * frame),
                        want.begin() + long(order[i] * frame)) && wrong++ == 0)
            first_wrong = unsigned(i);
    EXPECT_EQ(wrong, 0u) << "first differing picture: rendered #" << first_wrong;
    EXPECT_FALSE(sim::test::any_halted(board)) << sim::test::consoles(board);
}

}  // namespace
