// playback_probe on the booted main board: the board of tools/run (its
// description, its images, the firmware's decoders behind the host
// OpenMAX core) with playback_probe (or graph_runner starting it) as the
// host's program. It builds its graph from the board's own filters: the
// 3GPP demultiplexer, the decoder filters over the firmware's components,
// the MJPEG decoder, the colour converter and the platform's splitters and
// renderers. Every picture the mixing renderer renders is recorded (board
// option vmr.pictures) and is judged against ffmpeg's decode of the file:
// equal to it converted to RGB565 as the main job converts it, or for
// Motion JPEG (decoded on the host's CPU by another JPEG decoder) within
// rounding of ffmpeg's RGB decode (above 45 dB; about 64 dB is seen, a
// flipped picture or swapped colours fall far below);
// each is drawn into the program's destination rectangle (0, 0, 860, 480).
// The graph the program prints, the command file's pauses and seeks in
// board time, and the files it refuses are checked on the same board.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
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

// The renderer's record: six words, then the picture's bytes (`bpp` bytes
// a pixel), per picture.
std::vector<Picture> pictures(const std::string& rec, size_t bpp) {
    std::vector<Picture> v;
    size_t at = 0;
    while (at + 24 <= rec.size()) {
        Picture p{};
        std::memcpy(&p.l, rec.data() + at, 24);
        at += 24;
        const size_t n = size_t(p.width) * size_t(p.height) * bpp;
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
    uint64_t started_ms = 0;   // board time when the program began building its graph
    uint64_t built_ms = 0;     // ... when it printed the graph, just before running it (the
                               // first OpenMAX use waits for the firmware's start-up first)
    uint64_t stopped_ms = 0;   // ... when it printed that the graph stopped
    uint64_t exited_ms = 0;    // ... when it exited
};

// Whether `hay` holds `needle`.
bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Boots the main board with the host programs `programs` and the board root
// `root`, until `program` has exited (at most two minutes of board time);
// the board times of the program's lines, the pictures recorded in
// `record` with `bpp` bytes a pixel.
Played run_on_the_main_board(const std::string& root, const std::string& programs, const std::string& record,
                             size_t bpp = 2, const std::string& program = "playback_probe.exe") {
    Played r;
    // PROBE_ECHO=1 in the environment copies the consoles to stdout as they run.
    sim::Board::Options opt;
    opt.echo = getenv("PROBE_ECHO") != nullptr;
    sim::Board board(opt);
    sim::apply_description(board, MAIN_BOARD,
                           {{"host.root", root},
                            {"host.programs", programs},
                            {"app.autostart", "0"},   // neither the main job nor the sample program
                            {"vmr.pictures", record}});
    std::string err;
    const std::vector<int> procs = sim::load_description_images(board, MAIN_BOARD, &err);
    EXPECT_FALSE(procs.empty()) << err;
    // The test takes part in the board until the images are stopped, so the
    // board does not run on while the console is read.
    sim::ActiveScope me(board.clock(), "test");
    for (int p : procs) EXPECT_TRUE(board.start_image(p)) << sim::proc_name(p);
    const uint64_t end = 120000 * sim::kNsPerMs;
    const std::string exited = "(" + program + ") exited";
    auto con = [&] { return board.console(sim::kProcMpu); };
    // Each line's board time: the board runs until it is there.
    auto until = [&](const std::string& line) -> uint64_t {
        board.run_until([&] { return has(con(), line) || has(con(), exited); }, end);
        return has(con(), line) ? board.clock().now_ns() / sim::kNsPerMs : 0;
    };
    r.started_ms = until("PLAYBACK_PROBE: +BuildAndRun");
    r.built_ms = until("DumpGraph");
    r.stopped_ms = until("Dshow Decoder App Stopped");
    r.exited_ms = until(exited);
    r.console = con();
    board.stop_images();
    r.pictures = pictures(slurp(record), bpp);
    return r;
}

// The program playing `board_file` (with its number 3 and no command file).
Played play_on_the_main_board(const std::string& root, const std::string& board_file, const std::string& record,
                              size_t bpp = 2) {
    return run_on_the_main_board(root, "playback_probe.exe \"" + board_file + "\" 3", record, bpp);
}

// The filters of the program's graph dump, each with its count of connected pins.
std::map<std::string, int> dumped(const std::string& out) {
    std::map<std::string, int> m;
    std::string filter;
    std::regex re("(Filter \\[[0-9a-f]+\\]  '([^']*)')|(Pin \\[[0-9a-f]+\\]  '[^']*' \\[(In|Out)put\\]( +Connected)?)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it) {
        if ((*it)[2].matched) {
            filter = (*it)[2];
            m[filter];
        } else if ((*it)[5].matched) {
            m[filter]++;
        }
    }
    return m;
}

// A board root with "Temp" and "Storage Card" below `base`.
std::string make_root(const std::string& base) {
    fs::remove_all(base);
    fs::create_directories(base + "/root/Temp");
    fs::create_directories(base + "/root/Storage Card");
    return base + "/root";
}
std::string test_base(const std::string& name) {
    return testing::TempDir() + "probe_board_" + std::to_string(getpid()) + "_" + name;
}

// Every picture in the destination rectangle (0, 0, 860, 480) at the size of the clip.
void expect_in_the_rectangle(const std::vector<Picture>& pics, int width, int height) {
    for (size_t k = 0; k < pics.size(); ++k) {
        const Picture& p = pics[k];
        EXPECT_EQ(p.l, 0) << k;
        EXPECT_EQ(p.t, 0) << k;
        EXPECT_EQ(p.w, 860) << k;
        EXPECT_EQ(p.h, 480) << k;
        EXPECT_EQ(p.width, width) << k;
        EXPECT_EQ(p.height, height) << k;
    }
}

// The lowest PSNR (dB) of the 24-bit pictures against ffmpeg's decode of
// `file` as top-down BGR (the bitmap order of 24-bit pictures); -1 when the
// counts or sizes differ.
double lowest_psnr_bgr24(const std::vector<Picture>& pics, const std::string& file, int width, int height) {
    int st = -1;
    const std::string bgr = sh("ffmpeg -v error -nostdin -i '" + file + "' -map 0:v:0 -f rawvideo -pix_fmt bgr24 -", &st);
    const size_t frame = size_t(width) * height * 3;
    if (st != 0 || bgr.empty() || bgr.size() % frame || bgr.size() / frame != pics.size()) return -1;
    double lowest = 1e9;
    for (size_t k = 0; k < pics.size(); ++k) {
        if (pics[k].bytes.size() != frame) return -1;
        double se = 0;
        for (size_t i = 0; i < frame; ++i) {
            const double d = double(uint8_t(pics[k].bytes[i])) - double(uint8_t(bgr[k * frame + i]));
            se += d * d;
        }
        const double mse = se / double(frame);
        lowest = std::min(lowest, mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse));
    }
    return lowest;
}

// Every rendered picture equals ffmpeg's decode of `file` converted with
// Nv12ToRgb565, in the destination rectangle.
void expect_ffmpegs_decode_in_rgb565(const Played& got, const std::string& file, int width, int height) {
    int st = -1;
    const std::string nv12 = sh("ffmpeg -v error -nostdin -i '" + file + "' -map 0:v:0 -f rawvideo -pix_fmt nv12 -", &st);
    ASSERT_EQ(st, 0);
    const size_t frame = size_t(width) * height * 3 / 2;
    ASSERT_GT(nv12.size(), 0u);
    ASSERT_EQ(nv12.size() % frame, 0u);
    const size_t want = nv12.size() / frame;
    ASSERT_EQ(got.pictures.size(), want) << got.console;
    expect_in_the_rectangle(got.pictures, width, height);
    std::vector<uint16_t> rgb(size_t(width) * height);
    size_t equal = 0;
    for (size_t k = 0; k < want; ++k) {
        const Picture& p = got.pictures[k];
        ASSERT_EQ(p.bytes.size(), rgb.size() * 2) << k;
        Nv12ToRgb565(reinterpret_cast<const uint8_t*>(nv12.data()) + k * frame, uint32_t(width), uint32_t(height),
                     rgb.data());
        equal += std::memcmp(rgb.data(), p.bytes.data(), p.bytes.size()) == 0;
    }
    EXPECT_EQ(equal, want);
}

struct Clip {
    const char* name;        // in the board root
    const char* video;       // ffprobe's codec name
    int width, height;
};

class PlaybackProbeBoard : public testing::TestWithParam<Clip> {};

TEST_P(PlaybackProbeBoard, EveryPictureIsFfmpegsDecodeInTheDestinationRectangle) {
    const Clip c = GetParam();
    const std::string base = test_base(c.name), root = make_root(base), file = root + "/" + c.name;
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
    // The graph: source -> demultiplexer (1), demultiplexer -> video and
    // audio decoders (3), video decoder -> converter (2), converter ->
    // renderer (2), renderer (1), audio decoder -> the default audio
    // renderer (2).
    auto g = dumped(got.console);
    const std::map<std::string, int> graph = {{"SOURCE", 1},
                                              {"3GPP Demux", 3},
                                              {"VK Dshow Video Decoder adapter", 2},
                                              {"VK Color Converter", 2},
                                              {"VMR", 1},
                                              {"VK Dshow Audio Decoder adapter", 2},
                                              {"Audio Renderer", 1}};
    for (auto& [f, n] : graph) {
        EXPECT_TRUE(g.count(f)) << f << "\n" << got.console;
        EXPECT_EQ(g[f], n) << f << "\n" << got.console;
    }

    expect_ffmpegs_decode_in_rgb565(got, file, c.width, c.height);
    fs::remove_all(base);
}

INSTANTIATE_TEST_SUITE_P(Clips, PlaybackProbeBoard,
                         testing::Values(Clip{"clip.mp4", "h264", 320, 240}, Clip{"clip.3gp", "h263", 176, 144}),
                         [](const testing::TestParamInfo<Clip>& i) {
                             return std::string(i.param.video) == "h264" ? "H264AndAacMp4" : "H263AndAmr3gp";
                         });

// The offset of the first sample entry's type in an MP4/QuickTime file
// (the four bytes after the "stsd" box's version, flags, count and the
// entry's size), or npos.
size_t sample_entry_type(const std::string& f) {
    const size_t at = f.find("stsd");
    return at == std::string::npos || at + 20 > f.size() ? std::string::npos : at + 16;
}

// Motion JPEG in a QuickTime file. ffmpeg writes its sample entry as
// "jpeg", which the demultiplexer's movie reader does not read: the only
// track is unusable, the demultiplexer refuses the file and the source
// does not connect to it (VFW_E_CANNOT_CONNECT, 0x80040217); the program
// frees its graph and ends. With the entry "mjpg", the one this system's
// multiplexer writes for Motion JPEG, the MJPEG decoder takes the
// pictures straight to the renderer, past the colour converter, each
// close to ffmpeg's decode of the same frames.
TEST(PlaybackProbeBoardMjpeg, QuickTimeMotionJpegPlaysWithTheEntryTheReaderKnows) {
    struct Case {
        const char* entry;
        bool plays;
    } cases[] = {{"jpeg", false}, {"mjpg", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::string base = test_base(std::string("mjpeg_") + c.entry), root = make_root(base);
        const std::string made = base + "/ffmpeg.mov", file = root + "/Storage Card/jpeg.mp4";
        int st = -1;
        sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mjpeg -f mov '" + made + "'",
           &st);
        ASSERT_EQ(st, 0);
        std::string bytes = slurp(made);
        const size_t at = sample_entry_type(bytes);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(bytes.substr(at, 4), "jpeg");
        bytes.replace(at, 4, c.entry);
        std::ofstream(file, std::ios::binary) << bytes;

        const Played got = play_on_the_main_board(root, "\\Storage Card\\jpeg.mp4", base + "/pictures.rec", 3);
        EXPECT_NE(got.exited_ms, 0u) << got.console;
        EXPECT_NE(got.console.find("DSHOW_AV_DEC_QVD_TEST: App exit!!"), std::string::npos) << got.console;
        auto g = dumped(got.console);
        if (!c.plays) {
            EXPECT_NE(got.console.find("ERROR -File Source to Demux Connect Fail 0x80040217\n"), std::string::npos)
                << got.console;
            EXPECT_EQ(got.console.find("DumpGraph"), std::string::npos) << got.console;
            EXPECT_TRUE(got.pictures.empty());
        } else {
            EXPECT_NE(got.console.find("Dshow Decoder App Stopped 0x0"), std::string::npos) << got.console;
            EXPECT_EQ(g["3GPP Demux"], 2) << got.console;
            EXPECT_EQ(g["VK Dshow Video Decoder adapter"], 2) << got.console;
            EXPECT_EQ(g["VK Color Converter"], 0) << got.console;
            EXPECT_EQ(g["VMR"], 1) << got.console;
            ASSERT_EQ(got.pictures.size(), 10u) << got.console;
            expect_in_the_rectangle(got.pictures, 64, 48);
            EXPECT_GE(lowest_psnr_bgr24(got.pictures, made, 64, 48), 45.0);
        }
        fs::remove_all(base);
    }
}

// An AVI with Motion JPEG through the platform's AVI splitter and the MJPEG
// decoder; the program takes a bare path as all of its command line.
TEST(PlaybackProbeBoardMjpeg, AviThroughThePlatformSplitter) {
    const std::string base = test_base("avi"), root = make_root(base), file = root + "/Storage Card/clip.avi";
    int st = -1;
    sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mjpeg -f avi '" + file + "'", &st);
    ASSERT_EQ(st, 0);
    const Played got = run_on_the_main_board(root, "playback_probe.exe \\Storage Card\\clip.avi", base + "/p.rec", 3);
    EXPECT_NE(got.console.find("Dshow Decoder App Stopped 0x0"), std::string::npos) << got.console;
    auto g = dumped(got.console);
    EXPECT_EQ(g["AVI SPLITTER"], 2) << got.console;
    EXPECT_EQ(g["VK Dshow Video Decoder adapter"], 2);
    EXPECT_EQ(g["VMR"], 1);
    ASSERT_EQ(got.pictures.size(), 10u) << got.console;
    expect_in_the_rectangle(got.pictures, 64, 48);
    EXPECT_GE(lowest_psnr_bgr24(got.pictures, file, 64, 48), 45.0);
    fs::remove_all(base);
}

const char kWavArgs[] = "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=4 -ac 1 -c:a pcm_s16le";

// A WAV file from the platform's parser (its own file source) to the
// default audio renderer: 4 s of sound, then 2.5 s on the program's exit.
TEST(PlaybackProbeBoardWav, PlaysFromTheSourceToTheDefaultRenderer) {
    const std::string base = test_base("wav"), root = make_root(base), file = root + "/Storage Card/tone.wav";
    int st = -1;
    sh(std::string("ffmpeg -v error -nostdin -y ") + kWavArgs + " '" + file + "'", &st);
    ASSERT_EQ(st, 0);
    const Played got = play_on_the_main_board(root, "\\Storage Card\\tone.wav", base + "/p.rec");
    EXPECT_NE(got.console.find("Dshow Decoder App Stopped 0x0"), std::string::npos) << got.console;
    auto g = dumped(got.console);
    EXPECT_EQ(g["SOURCE"], 1) << got.console;
    EXPECT_TRUE(g.count("Audio Parser"));
    EXPECT_EQ(g["Audio Renderer"], 1);
    ASSERT_NE(got.started_ms, 0u);
    ASSERT_NE(got.exited_ms, 0u) << got.console;
    ASSERT_NE(got.built_ms, 0u);
    EXPECT_NEAR(double(got.stopped_ms - got.built_ms), 4000.0, 150.0) << got.console;
    EXPECT_GE(got.exited_ms - got.built_ms, 6500u);
    // The stop, the freeing, the exit lines and the window's close, in that
    // order, and exit code 0.
    const std::string& out = got.console;
    const size_t stopped = out.find("Dshow Decoder App Stopped 0x0\n"), freed = out.find("Freeing All Filters"),
                 exit = out.find("DSHOW_AV_DEC_QVD_TEST: App exit!!\n"), posting = out.find("Posting WM_DESTROY");
    EXPECT_LT(stopped, freed) << out;
    EXPECT_LT(freed, exit);
    EXPECT_LT(exit, posting);
    EXPECT_NE(posting, std::string::npos);
    EXPECT_NE(out.find("(playback_probe.exe) exited with code 0"), std::string::npos) << out;
    fs::remove_all(base);
}

// The command file against the time the 4-s tone ends: a pause holds it,
// a seek moves it, with positions in 64 bits (300 s does not fit 32).
TEST(PlaybackProbeBoardWav, CommandFilePausesResumesAndSeeks) {
    struct Case {
        const char* commands;
        uint64_t ends_ms;   // board time from the graph's dump to "Dshow Decoder App Stopped"
    } cases[] = {
        {"", 4000},
        {"# a comment\npause 2\nab\nresume 1\n", 5000},   // 1 s paused
        {"seek 1 3\n", 2000},                              // at 1 s to 3 s: 1 s left
        {"seek 2 30\n", 2000},                             // at 2 s past the end
        {"seek-1-300", 1000},                              // "-" ends words too; past the end at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands);
        const std::string base = test_base("cmd"), root = make_root(base), file = root + "/Storage Card/tone.wav";
        int st = -1;
        sh(std::string("ffmpeg -v error -nostdin -y ") + kWavArgs + " '" + file + "'", &st);
        ASSERT_EQ(st, 0);
        std::string programs = "playback_probe.exe \"\\Storage Card\\tone.wav\" 3";
        if (*c.commands) {
            std::ofstream(root + "/Storage Card/cmd.txt", std::ios::binary) << c.commands;
            programs += " \"\\Storage Card\\cmd.txt\"";
        }
        const Played got = run_on_the_main_board(root, programs, base + "/p.rec");
        ASSERT_NE(got.stopped_ms, 0u) << got.console;
        ASSERT_NE(got.built_ms, 0u) << got.console;
        EXPECT_NEAR(double(got.stopped_ms - got.built_ms), double(c.ends_ms), 150.0) << got.console;
        EXPECT_NE(got.console.find("Dshow Decoder App Stopped 0x0\n"), std::string::npos) << got.console;
        EXPECT_NE(got.exited_ms, 0u) << got.console;
        if (std::string(c.commands).find("pause") != std::string::npos) {
            EXPECT_NE(got.console.find("buf : pause 2\ncmd name : pause\n duration : 2\n"), std::string::npos)
                << got.console;
            EXPECT_EQ(got.console.find("buf : ab"), std::string::npos);
            EXPECT_EQ(got.console.find("buf : # a comment"), std::string::npos);
        }
        fs::remove_all(base);
    }
}

// graph_runner starts playback_probe from the storage card's command file:
// the MP4 plays through the board's filters and the report holds the line.
TEST(PlaybackProbeBoardRunner, GraphRunnerRunsItFromTheCommandFile) {
    const std::string base = test_base("runner"), root = make_root(base), file = root + "/Storage Card/clip.mp4";
    int st = -1;
    sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=176x144:rate=10 -f lavfi -i "
       "sine=frequency=440:sample_rate=44100 -t 1 -threads 1 -c:v libx264 -profile:v baseline -pix_fmt yuv420p "
       "-x264-params threads=1 -c:a aac -b:a 64k -shortest -f mp4 '" +
           file + "'",
       &st);
    ASSERT_EQ(st, 0);
    std::ofstream(root + "/Storage Card/command.txt") << "playback_probe.exe \"\\Storage Card\\clip.mp4\" 3\n";
    const Played got = run_on_the_main_board(root, "graph_runner.exe", base + "/p.rec", 2, "graph_runner.exe");
    EXPECT_NE(got.exited_ms, 0u) << got.console;
    EXPECT_NE(got.console.find("(graph_runner.exe) exited with code 0"), std::string::npos) << got.console;
    EXPECT_LT(got.console.find("Dshow Decoder App Stopped 0x0\n"), got.console.find("(graph_runner.exe) exited"));
    EXPECT_EQ(slurp(root + "/Storage Card/report.txt"), " \"\\Storage Card\\clip.mp4\" 3\n");
    expect_ffmpegs_decode_in_rgb565(got, file, 176, 144);
    fs::remove_all(base);
}

// Audio-only files, each 2 s, through their parser or the demultiplexer,
// the audio decoder filter over the firmware's component and the default
// audio renderer, played in board time to their end. The MP4 types get the
// video renderer and colour converter too, left unconnected: the graph's
// completion does not wait for them. The AMR speech is the tree's own
// encoder's.
TEST(PlaybackProbeBoardAudio, AudioOnlyFilesPlayToTheirEnd) {
    struct Case {
        const char* name;     // below "\Storage Card"
        const char* ffmpeg;   // ffmpeg's arguments from the tone, or "" for the AMR speech as it is
        const char* parser;   // the filter the program adds for the file type
        int parser_pins;      // its connected pins
    } cases[] = {
        {"a.m4a", "-c:a aac -b:a 64k -f mp4", "3GPP Demux", 2},
        {"a.3gp", "-c:a copy -f 3gp", "3GPP Demux", 2},
        {"a.aac", "-c:a aac -b:a 64k -f adts", "Audio Parser", 2},
        {"a.amr", "", "Audio Parser", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = test_base("audio"), root = make_root(base), pcm = base + "/s.pcm",
                          amr = base + "/s.amr", file = root + "/Storage Card/" + c.name;
        const bool speech = std::string(c.name).find(".aac") == std::string::npos &&
                            std::string(c.name).find(".m4a") == std::string::npos;
        int st = -1;
        if (speech) {
            sh("ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=300:sample_rate=8000:duration=2 -f s16le '" + pcm +
                   "'",
               &st);
            ASSERT_EQ(st, 0);
            sh(std::string(QEMU_RUN) + " " + AMR_FIXTURE + " enc nb '" + pcm + "' '" + amr + "'", &st);
            ASSERT_EQ(st, 0);
            if (*c.ffmpeg)
                sh("ffmpeg -v error -nostdin -y -i '" + amr + "' " + c.ffmpeg + " '" + file + "'", &st);
            else
                fs::copy_file(amr, file);
        } else {
            sh(std::string("ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 ") +
                   c.ffmpeg + " '" + file + "'",
               &st);
        }
        ASSERT_EQ(st, 0);
        const double seconds = std::stod(sh("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'"));
        const Played got = run_on_the_main_board(root, std::string("playback_probe.exe \"\\Storage Card\\") + c.name + "\" 5",
                                                 base + "/p.rec");
        ASSERT_NE(got.stopped_ms, 0u) << got.console;
        EXPECT_NE(got.console.find("Dshow Decoder App Stopped 0x0\n"), std::string::npos) << got.console;
        EXPECT_EQ(got.console.find("Create instance failed"), std::string::npos) << got.console;
        auto g = dumped(got.console);
        EXPECT_EQ(g["SOURCE"], 1) << got.console;
        EXPECT_EQ(g[c.parser], c.parser_pins) << got.console;
        EXPECT_EQ(g["VK Dshow Audio Decoder adapter"], 2) << got.console;
        EXPECT_EQ(g["Audio Renderer"], 1) << got.console;
        ASSERT_NE(got.built_ms, 0u) << got.console;
        EXPECT_NEAR(double(got.stopped_ms - got.built_ms), seconds * 1000, 150.0) << got.console;
        EXPECT_NE(got.console.find("(playback_probe.exe) exited with code 0"), std::string::npos) << got.console;
        fs::remove_all(base);
    }
}

}  // namespace
