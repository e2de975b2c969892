// playback_probe on the booted main board: the board of tools/run (its
// description, its images, the firmware's decoders behind the host
// OpenMAX core) with playback_probe as the host's program. It builds its
// graph from the board's own filters: the 3GPP demultiplexer, the decoder
// filters over the firmware's components, the colour converter and the
// platform's renderers. Every picture the mixing renderer renders is
// recorded (board option vmr.pictures) and must equal ffmpeg's decode of
// the file converted to RGB565 as the main job converts it, drawn into the
// program's destination rectangle (0, 0, 860, 480).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_description.h"
#include "filters/nv12.h"

namespace {

namespace fs = std::filesystem;

std::string sh(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[65536];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = st;
    return out;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct Picture {
    int32_t l, t, w, h;    // the destination rectangle
    int32_t width, height;
    std::string bytes;
};

// The renderer's record: six words, then the picture's bytes, per picture.
std::vector<Picture> pictures(const std::string& rec) {
    std::vector<Picture> v;
    size_t at = 0;
    while (at + 24 <= rec.size()) {
        Picture p{};
        std::memcpy(&p.l, rec.data() + at, 24);
        at += 24;
        const size_t n = size_t(p.width) * size_t(p.height) * 2;
        if (p.width <= 0 || p.height <= 0 || at + n > rec.size()) break;
        p.bytes = rec.substr(at, n);
        at += n;
        v.push_back(std::move(p));
    }
    return v;
}

struct Played {
    std::string console;   // the MPU's
    std::vector<Picture> pictures;
};

// Boots the main board with the program playing `board_file` of the board
// root `root`, until it has exited (at most two minutes of board time).
Played play_on_the_main_board(const std::string& root, const std::string& board_file, const std::string& record) {
    Played r;
    // PROBE_ECHO=1 in the environment copies the consoles to stdout as they run.
    sim::Board::Options opt;
    opt.echo = getenv("PROBE_ECHO") != nullptr;
    sim::Board board(opt);
    sim::apply_description(board, MAIN_BOARD,
                           {{"host.root", root},
                            {"host.programs", "playback_probe.exe \"" + board_file + "\" 3"},
                            {"app.autostart", "0"},   // neither the main job nor the sample program
                            {"vmr.pictures", record}});
    std::string err;
    const std::vector<int> procs = sim::load_description_images(board, MAIN_BOARD, &err);
    EXPECT_FALSE(procs.empty()) << err;
    // The test takes part in the board until the images are stopped, so the
    // board does not run on while the console is read.
    sim::ActiveScope me(board.clock(), "test");
    for (int p : procs) EXPECT_TRUE(board.start_image(p)) << sim::proc_name(p);
    board.run_until(
        [&] { return board.console(sim::kProcMpu).find("(playback_probe.exe) exited") != std::string::npos; },
        120000 * sim::kNsPerMs);
    r.console = board.console(sim::kProcMpu);
    board.stop_images();
    r.pictures = pictures(slurp(record));
    return r;
}

struct Clip {
    const char* name;        // in the board root
    const char* video;       // ffprobe's codec name
    int width, height;
};

class PlaybackProbeBoard : public testing::TestWithParam<Clip> {};

TEST_P(PlaybackProbeBoard, EveryPictureIsFfmpegsDecodeInTheDestinationRectangle) {
    const Clip c = GetParam();
    const std::string base = testing::TempDir() + "probe_board_" + std::to_string(getpid()) + "_" + c.name;
    fs::remove_all(base);
    fs::create_directories(base + "/root/Temp");
    const std::string root = base + "/root", file = root + "/" + c.name;
    int st = -1;
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    if (std::string(c.video) == "h264") {
        sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=" + size +
               ":rate=15 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -threads 1 -c:v libx264 "
               "-profile:v baseline -pix_fmt yuv420p -g 15 -x264-params threads=1 -c:a aac -ac 2 -b:a 64k "
               "-shortest -f mp4 '" +
               file + "'",
           &st);
    } else {
        // The speech from the tree's own AMR encoder, muxed by ffmpeg.
        const std::string pcm = base + "/s.pcm", amr = base + "/s.amr";
        sh("ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=300:sample_rate=8000:duration=2 -f s16le '" + pcm +
               "'",
           &st);
        ASSERT_EQ(st, 0);
        sh(std::string(QEMU_RUN) + " " + AMR_FIXTURE + " enc nb '" + pcm + "' '" + amr + "'", &st);
        ASSERT_EQ(st, 0);
        sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=" + size + ":rate=15 -i '" + amr +
               "' -t 2 -c:v h263 -g 15 -c:a copy -f 3gp '" + file + "'",
           &st);
    }
    ASSERT_EQ(st, 0) << c.name;
    ASSERT_EQ(sh("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 '" + file + "'"),
              std::string(c.video) + "\n");

    const Played got = play_on_the_main_board(root, std::string("\\") + c.name, base + "/pictures.rec");
    EXPECT_NE(got.console.find("Dshow Decoder App Stopped 0x0"), std::string::npos) << got.console;
    EXPECT_NE(got.console.find("DSHOW_AV_DEC_QVD_TEST: App exit!!"), std::string::npos) << got.console;
    EXPECT_EQ(got.console.find("FAILED"), std::string::npos) << got.console;

    const std::string nv12 = sh("ffmpeg -v error -nostdin -i '" + file + "' -map 0:v:0 -f rawvideo -pix_fmt nv12 -", &st);
    ASSERT_EQ(st, 0);
    const size_t frame = size_t(c.width) * c.height * 3 / 2;
    ASSERT_GT(nv12.size(), 0u);
    ASSERT_EQ(nv12.size() % frame, 0u);
    const size_t want = nv12.size() / frame;
    ASSERT_EQ(got.pictures.size(), want) << got.console;
    std::vector<uint16_t> rgb(size_t(c.width) * c.height);
    size_t equal = 0;
    for (size_t k = 0; k < want; ++k) {
        const Picture& p = got.pictures[k];
        EXPECT_EQ(p.l, 0) << k;
        EXPECT_EQ(p.t, 0) << k;
        EXPECT_EQ(p.w, 860) << k;
        EXPECT_EQ(p.h, 480) << k;
        ASSERT_EQ(p.width, c.width) << k;
        ASSERT_EQ(p.height, c.height) << k;
        Nv12ToRgb565(reinterpret_cast<const uint8_t*>(nv12.data()) + k * frame, uint32_t(c.width), uint32_t(c.height),
                     rgb.data());
        equal += std::memcmp(rgb.data(), p.bytes.data(), p.bytes.size()) == 0;
    }
    EXPECT_EQ(equal, want);
    fs::remove_all(base);
}

INSTANTIATE_TEST_SUITE_P(Clips, PlaybackProbeBoard,
                         testing::Values(Clip{"clip.mp4", "h264", 320, 240}, Clip{"clip.3gp", "h263", 176, 144}),
                         [](const testing::TestParamInfo<Clip>& i) {
                             return std::string(i.param.video) == "h264" ? "H264AndAacMp4" : "H263AndAmr3gp";
                         });

}  // namespace
