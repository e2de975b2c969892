// The camera memory-input road on build/camera_meminput.board: the board
// boots as the description says (the memory-input program as the MPU, the
// SysM3 stand-in, the product image mediacore with no test module) and the
// program runs by itself on 640 x 480 CbYCrY pictures that ffmpeg makes
// here; the test only adds where the program leaves its records (every
// port-2 picture, the JPEG files, a log line per picture and step). The
// pictures are judged against ffmpeg's bilinear scaling of the same input,
// their times against the media clock the program set, the file with
// libjpeg-turbo (djpeg) and exiftool against the input picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_description.h"
#include "board/board_test_util.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFrames = 30;
constexpr uint32_t kInW = 640, kInH = 480, kInBytes = kInW * kInH * 2;
constexpr uint32_t kW = 320, kH = 240, kOutBytes = kW * kH * 3 / 2;
constexpr uint32_t kThumb = 64;
constexpr uint32_t kImages = 2;  // pictures through mode 9, a file each
const std::string kFfmpeg = "env -u LD_LIBRARY_PATH ffmpeg -v error -y ";

struct Picture {
    uint32_t k;
    uint32_t len, offset;
    long long ts, input;
};

struct Road {
    std::string dir, mpu, appm3;
    std::vector<uint8_t> input, video, reference, written;
    std::vector<std::vector<uint8_t>> jpegs;  // port 5's files, in order
    std::vector<Picture> pictures;
    long long offsetLow = 0, offsetHigh = 0;
    int backOnce = 0;      // "every buffer back once: 1" lines (one a mode)
    std::vector<uint32_t> jpegLens;  // port 5's filled lengths as the program saw them
    bool ended = false, passed = false, halted = false, madeInput = false;
};

using sim::test::slurp;

void parse_log(const std::string& path, Road* r) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        long long us = 0;
        std::string kind;
        if (!(ls >> us >> kind)) continue;
        if (kind == "video") {
            Picture p{};
            ls >> p.k >> p.len >> p.offset >> p.ts >> p.input;
            r->pictures.push_back(p);
        } else if (kind == "clock") {
            ls >> r->offsetLow >> r->offsetHigh;
        } else if (kind == "jpeg") {
            uint32_t k = 0, len = 0;
            ls >> k >> len;
            if (k == r->jpegLens.size()) r->jpegLens.push_back(len);
        } else if (line.find("every buffer back once: 1") != std::string::npos) {
            ++r->backOnce;
        }
    }
}

// The runs' folders go when the test program ends.
struct Folders {
    std::vector<std::string> dirs;
    ~Folders() {
        for (const std::string& d : dirs) fs::remove_all(d);
    }
};
Folders g_folders;

// One board run: the description with `sets` added, the program's records
// in a folder of the run's own.
Road run_road(const sim::BoardSets& sets, const std::string& tag) {
    Road r;
    r.dir = fs::temp_directory_path() / ("camera_meminput_road_" + tag + "_" + std::to_string(getpid()));
    fs::remove_all(r.dir);
    fs::create_directories(r.dir);
    g_folders.dirs.push_back(r.dir);
    const std::string in = r.dir + "/in.uyvy", ref = r.dir + "/ref.nv12", video = r.dir + "/video.nv12",
                      jpeg = r.dir + "/file.jpg", log = r.dir + "/log.txt";
    // The pictures, and ffmpeg's bilinear scaling of them to port 2's
    // size (the same limited range in and out).
    r.madeInput = std::system((kFfmpeg + "-f lavfi -i testsrc2=size=640x480:rate=30 -frames:v " +
                               std::to_string(kFrames) + " -pix_fmt uyvy422 -f rawvideo " + in)
                                  .c_str()) == 0 &&
                  std::system((kFfmpeg + "-f rawvideo -pix_fmt uyvy422 -s 640x480 -i " + in +
                               " -vf scale=320:240 -sws_flags bilinear -pix_fmt nv12 -f rawvideo " + ref)
                                  .c_str()) == 0;
    if (!r.madeInput) return r;
    sim::BoardSets changes = {
        {"app.out", r.dir}, {"mi.input", in}, {"mi.video_out", video}, {"mi.jpeg_out", jpeg}, {"mi.log", log}};
    changes.insert(changes.end(), sets.begin(), sets.end());
    {
        sim::Board board;
        sim::apply_description(board, CAMERA_MEMINPUT_BOARD, changes);
        std::string err;
        const std::vector<int> procs = sim::load_description_images(board, CAMERA_MEMINPUT_BOARD, &err);
        EXPECT_FALSE(procs.empty()) << err;
        sim::ActiveScope me(board.clock(), "test");
        for (int p : procs) EXPECT_TRUE(board.start_image(p)) << sim::proc_name(p);
        auto ended = [&] {
            for (const sim::Board::Job& j : board.jobs())
                if (j.name == "camera_meminput" && j.ended) return true;
            return false;
        };
        board.run_until(ended, board.clock().now_ns() + 60000 * sim::kNsPerMs);
        r.ended = ended();
        for (const sim::Board::Job& j : board.jobs())
            if (j.name == "camera_meminput") r.passed = j.passed;
        // Let the firmware's exit, which the program asked for, come.
        board.run_until([] { return false; }, board.clock().now_ns() + 200 * sim::kNsPerMs);
        r.mpu = board.console(sim::kProcMpu);
        r.appm3 = board.console(sim::kProcAppM3);
        for (int p : sim::test::kBootedProcs) {
            const sim::ProcStatus st = board.status(p);
            if (st.halted && (st.status != 0 || st.reason != "exit")) r.halted = true;
        }
        board.stop_images();
    }
    parse_log(log, &r);
    r.input = slurp(in);
    r.reference = slurp(ref);
    r.video = slurp(video);
    for (uint32_t k = 0; k < kImages; ++k) r.jpegs.push_back(slurp(k ? jpeg + "." + std::to_string(k) : jpeg));
    r.written = slurp(r.dir + "/camera_meminput.jpg");
    return r;
}

// The runs, each made once and shared by the tests that judge it: both
// modes as the description has them; mode 12 alone with port 2's buffers
// in 2-D memory (luma and chroma blocks).
const Road& road() {
    static const Road r = run_road({{"mi.images", std::to_string(kImages)}}, "plain");
    return r;
}
constexpr uint32_t kTiledFrames = 8;
const Road& tiled_road() {
    static const Road r =
        run_road({{"mi.tiled", "1"}, {"mi.modes", "12"}, {"mi.frames", std::to_string(kTiledFrames)}}, "tiled");
    return r;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) se += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// One NV12 picture's planes: Y, then U and V (each w/2 x h/2).
struct Planes {
    std::vector<uint8_t> y, u, v;
};
Planes planes(const uint8_t* nv12, uint32_t w, uint32_t h) {
    Planes p;
    p.y.assign(nv12, nv12 + size_t(w) * h);
    for (size_t i = size_t(w) * h; i < size_t(w) * h * 3 / 2; i += 2) {
        p.u.push_back(nv12[i]);
        p.v.push_back(nv12[i + 1]);
    }
    return p;
}

// A PGM file's samples (djpeg -grayscale -pnm): width, height, bytes.
struct Gray {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> s;
};
Gray gray_of(const std::string& pgm) {
    Gray g;
    std::vector<uint8_t> b = slurp(pgm);
    unsigned w = 0, h = 0, max = 0;
    int used = 0;
    if (b.size() < 16 ||
        std::sscanf(reinterpret_cast<const char*>(b.data()), "P5 %u %u %u%n", &w, &h, &max, &used) != 3)
        return g;
    const size_t at = size_t(used) + 1;
    if (max != 255 || b.size() < at + size_t(w) * h) return g;
    g.w = w, g.h = h;
    g.s.assign(b.begin() + long(at), b.begin() + long(at + size_t(w) * h));
    return g;
}

std::string write(const std::string& path, const std::vector<uint8_t>& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
    return path;
}

TEST(CameraMemInputRoad, TheBoardRunsTheProgramToItsEnd) {
    const Road& r = road();
    ASSERT_TRUE(r.madeInput) << "ffmpeg made no input";
    EXPECT_TRUE(r.ended) << r.mpu;
    EXPECT_TRUE(r.passed) << r.mpu << r.appm3;
    EXPECT_FALSE(r.halted) << r.appm3;
    EXPECT_NE(r.mpu.find("camera_meminput: passed: 30 of 30 pictures on port 2"), std::string::npos) << r.mpu;
    EXPECT_NE(r.mpu.find("firmware exit 0"), std::string::npos) << r.mpu;
    EXPECT_EQ(r.appm3.find("Corrupted pointer"), std::string::npos) << r.appm3;
    // Each mode gave every buffer back exactly once (ports 1 and 2, then 1 and 5).
    EXPECT_EQ(r.backOnce, 2);
}

// Mode 12: each port-1 picture comes back on port 2 as ffmpeg scales it,
// at the input's time less the clock's offset.
void judge_video(const Road& r, uint32_t frames) {
    ASSERT_TRUE(r.madeInput);
    ASSERT_TRUE(r.passed) << r.mpu << r.appm3;
    ASSERT_EQ(r.pictures.size(), size_t(frames)) << r.mpu;
    ASSERT_EQ(r.video.size(), size_t(frames) * kOutBytes);
    ASSERT_GE(r.reference.size(), size_t(frames) * kOutBytes);
    // The firmware's 32 kHz counter floors board time: the offset lies
    // between what the program saw before and after the clock's update.
    ASSERT_LT(r.offsetLow, r.offsetHigh);
    const long long offset = r.pictures[0].input - r.pictures[0].ts;
    EXPECT_GE(offset, r.offsetLow);
    EXPECT_LE(offset, r.offsetHigh);
    for (uint32_t k = 0; k < frames; ++k) {
        SCOPED_TRACE("picture " + std::to_string(k));
        const Picture& p = r.pictures[k];
        EXPECT_EQ(p.k, k);
        EXPECT_EQ(p.len, kOutBytes);
        EXPECT_EQ(p.offset, 0u);
        EXPECT_EQ(p.input - p.ts, offset) << "time = input time - clock offset";
        EXPECT_EQ(p.input, 2000000 + 33333LL * k);
        const Planes got = planes(r.video.data() + size_t(k) * kOutBytes, kW, kH);
        const Planes want = planes(r.reference.data() + size_t(k) * kOutBytes, kW, kH);
        EXPECT_GE(psnr(got.y, want.y), 30.0);
        EXPECT_GE(psnr(got.u, want.u), 30.0);
        EXPECT_GE(psnr(got.v, want.v), 30.0);
    }
    // The pictures move (testsrc2's clock and bars): the board did not send one picture each time.
    EXPECT_NE(std::vector<uint8_t>(r.video.begin(), r.video.begin() + kOutBytes),
              std::vector<uint8_t>(r.video.end() - kOutBytes, r.video.end()));
}

TEST(CameraMemInputRoad, VideoPicturesAreTheInputsScaledAtTheirTimes) { judge_video(road(), kFrames); }

// The same with port 2's buffers in 2-D memory: the pass writes each plane
// with its container's stride.
TEST(CameraMemInputRoad, VideoPicturesInTiledBuffersAreTheSame) {
    judge_video(tiled_road(), kTiledFrames);
    EXPECT_EQ(tiled_road().backOnce, 1);
}

// Mode 9: each of the first kImages pictures comes back on port 5 as an
// EXIF JPEG file that djpeg decodes with no warning to 640 x 480 close to
// that picture, with a 64 x 64 thumbnail (IFD1) that decodes close to
// ffmpeg's scaling of it.
TEST(CameraMemInputRoad, TheImageModeGivesExifFilesWithTheirThumbnails) {
    const Road& r = road();
    ASSERT_TRUE(r.madeInput);
    ASSERT_EQ(r.jpegLens.size(), size_t(kImages)) << r.mpu;
    ASSERT_EQ(r.jpegs.size(), size_t(kImages));
    EXPECT_EQ(r.written, r.jpegs[0]) << "camera_meminput.jpg in app.out is the first file port 5 gave";
    EXPECT_NE(r.jpegs[0], r.jpegs[1]) << "each picture its own file";
    for (uint32_t k = 0; k < kImages; ++k) {
        SCOPED_TRACE("file " + std::to_string(k));
        const std::vector<uint8_t>& jpeg = r.jpegs[k];
        ASSERT_GT(jpeg.size(), 12u) << r.mpu;
        EXPECT_EQ(r.jpegLens[k], jpeg.size());
        const std::string tag = std::to_string(k), file = write(r.dir + "/judged" + tag + ".jpg", jpeg);
        // An EXIF file: the APP1 segment right after SOI, which exiftool reads.
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        EXPECT_EQ(jpeg[3], 0xE1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&jpeg[6]), 4), "Exif");
        EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
        EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
        EXPECT_EQ(rig::run("exiftool -s -s -s -FileType " + file), "JPEG\n");
        EXPECT_NE(rig::run("exiftool -s -s -s -ExifByteOrder " + file), "");
        // The main image: its luma against picture k's own (the file's
        // samples as they are: no range conversion).
        int st = -1;
        const std::string mainPgm = r.dir + "/main" + tag + ".pgm";
        EXPECT_EQ(rig::run("djpeg -grayscale -pnm -outfile " + mainPgm + " " + file + " 2>&1", &st), "");
        EXPECT_EQ(st, 0);
        const Gray main = gray_of(mainPgm);
        EXPECT_EQ(main.w, kInW);
        EXPECT_EQ(main.h, kInH);
        ASSERT_GE(r.input.size(), size_t(k + 1) * kInBytes);
        const uint8_t* in = r.input.data() + size_t(k) * kInBytes;
        std::vector<uint8_t> y(size_t(kInW) * kInH);
        for (size_t i = 0; i < y.size(); ++i) y[i] = in[2 * i + 1];
        EXPECT_GE(psnr(main.s, y), 35.0);
        // The thumbnail: IFD1 says a 64 x 64 JPEG, which decodes to that.
        EXPECT_EQ(rig::run("exiftool -n -s -s -s -IFD1:ImageWidth -IFD1:ImageHeight -IFD1:Compression " + file),
                  "64\n64\n6\n");
        const std::string thumb = r.dir + "/thumb" + tag + ".jpg", thumbPgm = r.dir + "/thumb" + tag + ".pgm";
        rig::run("exiftool -b -ThumbnailImage " + file + " > " + thumb);
        st = -1;
        EXPECT_EQ(rig::run("djpeg -grayscale -pnm -outfile " + thumbPgm + " " + thumb + " 2>&1", &st), "");
        EXPECT_EQ(st, 0);
        const Gray t = gray_of(thumbPgm);
        EXPECT_EQ(t.w, kThumb);
        EXPECT_EQ(t.h, kThumb);
        // ffmpeg's bilinear scaling of the picture's luma to 64 x 64.
        const std::string yFile = write(r.dir + "/y" + tag + ".gray", y), tref = r.dir + "/thumb_ref" + tag + ".gray";
        ASSERT_EQ(std::system((kFfmpeg + "-f rawvideo -pix_fmt gray -s 640x480 -i " + yFile +
                               " -vf scale=64:64 -sws_flags bilinear -f rawvideo -pix_fmt gray " + tref)
                                  .c_str()),
                  0);
        EXPECT_GE(psnr(t.s, slurp(tref)), 30.0);
    }
}

}  // namespace
