// Not a test: the camera preview road's delivered frames per wall-clock
// second (640 x 480 NV12 from the IMX060's preview mode, through the
// firmware's video pipe) beside ffmpeg converting the same raw sensor
// frames to 640 x 480 NV12 with -sws_flags bilinear, both timed in this
// run, and the ratio of the two. Run by hand under the emulator:
//
//   qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/lib camera_preview_bench [SECONDS]
//
// The board is build/camera_preview.board with the program's own start
// held back ("app.autostart" 0); a round of the road boots it twice and
// calls the program on it, for 2 s and for 2 + SECONDS s of board time, and
// counts the difference, so the set-up and teardown of a run cancel out.
// ffmpeg's round is the same difference between converting 10 and
// 10 + 10 x k copies of the sensor's last frames, so its start-up cancels
// too. Each side runs once untimed, then five timed rounds in turn; the
// figures are medians with their ranges.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "board/bench_rounds.h"
#include "board/board.h"
#include "board/board_cameras.h"
#include "board/board_description.h"
#include "board/board_test_util.h"
#include "camera/scene.h"
#include "camera_preview.h"
#include "tool_run.h"

namespace {

double wall_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned seconds = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 0)) : 10;
    if (seconds == 0) {
        std::fprintf(stderr, "usage: camera_preview_bench [SECONDS > 0]\n");
        return 2;
    }
    // One booted board per run (a second preview on the same board does not
    // reach Idle yet); the raw frames are those of the last longer run.
    std::vector<sim::Csi2FrameGenerator::Frame> last;
    std::unique_ptr<sim::camera::Scene> scene;
    const unsigned runMs[2] = {2000, 2000 + seconds * 1000};
    uint32_t roadFrames = 0;
    double roadWall = 0;
    // One round of the road: the difference of a 2 s and a 2 + SECONDS s
    // run; frames per wall-clock second, negative on a failure.
    auto road = [&]() -> double {
        uint32_t frames[2] = {};
        double wall[2] = {};
        for (int i = 0; i < 2; ++i) {
            sim::Board board;
            sim::apply_description(board, CAMERA_PREVIEW_BOARD,
                                   {{"app.autostart", "0"}, {"app.out", ""}, {"prv.run_ms", std::to_string(runMs[i])},
                                    {"prv.focus_ms", "1000000"}});
            std::string err;
            const std::vector<int> procs = sim::load_description_images(board, CAMERA_PREVIEW_BOARD, &err);
            if (procs.empty()) {
                std::fprintf(stderr, "%s\n", err.c_str());
                return -1;
            }
            auto run =
                sim::test::symbol<int32_t (*)(CameraPreview_Summary*)>(CAMERA_PREVIEW_IMAGE, "CameraPreview_run");
            sim::board_cameras(board).generator(0).keep(16);
            sim::ActiveScope me(board.clock(), "bench");
            for (int p : procs) board.start_image(p);
            if (!run || sim::test::wait_attached(CAMERA_PREVIEW_IMAGE) != 0) {
                std::fprintf(stderr, "the preview program did not come up\n");
                board.stop_images();
                return -1;
            }
            CameraPreview_Summary s{};
            const double t = wall_s();
            const int32_t rc = run(&s);
            wall[i] = wall_s() - t;
            frames[i] = s.nFrames;
            last = sim::board_cameras(board).generator(0).frames();
            scene = std::make_unique<sim::camera::Scene>(sim::board_cameras(board).scene().config());
            board.stop_images();
            if (s.nFrames == 0) {
                std::fprintf(stderr, "preview run %d (%u ms) failed at %s (0x%x), rc %d\n", i + 1, runMs[i],
                             s.pFailedStep ? s.pFailedStep : "its checks", unsigned(s.nError), int(rc));
                return -1;
            }
        }
        if (frames[1] <= frames[0] || wall[1] <= wall[0]) {
            std::fprintf(stderr, "no frames measured\n");
            return -1;
        }
        roadFrames = frames[1] - frames[0];
        roadWall = wall[1] - wall[0];
        return double(roadFrames) / roadWall;
    };

    // The sensor's last frames as it delivered them in the road's first run
    // (RAW10 in 16-bit containers, R at the top left), ten of them copied k
    // times.
    const std::string raw = "/tmp/camera_preview_bench_" + std::to_string(getpid()) + ".raw";
    uint32_t w = 0, h = 0;
    bool written = false;
    const unsigned loops = std::max(1u, seconds);
    auto ffmpeg = [&](unsigned extraLoops) {
        const std::string cmd = "env -u LD_LIBRARY_PATH ffmpeg -v error -nostdin -stream_loop " +
                                std::to_string(extraLoops) + " -f rawvideo -pix_fmt bayer_rggb16le -s " +
                                std::to_string(w) + "x" + std::to_string(h) + " -i " + raw +
                                " -sws_flags bilinear -s 640x480 -pix_fmt nv12 -f rawvideo -y /dev/null";
        const double t = wall_s();
        int st = -1;
        rig::run(cmd, &st);
        return st == 0 ? wall_s() - t : -1.0;
    };
    double ffmpegWall = 0;
    auto peer = [&]() -> double {
        if (!written) {
            if (last.size() < 10) {
                std::fprintf(stderr, "the sensor kept %zu frames\n", last.size());
                return -1;
            }
            last.erase(last.begin(), last.end() - 10);
            FILE* f = std::fopen(raw.c_str(), "wb");
            if (!f) return -1;
            for (const auto& fr : last) {
                const sim::isp::RawFrame r = scene->render(fr.geometry, fr.exposure);
                w = r.width, h = r.height;
                std::fwrite(r.pixels.data(), 2, r.pixels.size(), f);
            }
            std::fclose(f);
            written = true;
        }
        const double f0 = ffmpeg(0), f1 = ffmpeg(loops * 10);
        if (f0 < 0 || f1 <= f0) {
            std::fprintf(stderr, "ffmpeg did not convert the frames\n");
            return -1;
        }
        ffmpegWall = f1 - f0;
        return double(loops * 10 * 10) / ffmpegWall;
    };
    sim::Compared c;
    const bool ok = sim::compare_rounds({road, peer}, &c);
    std::remove(raw.c_str());
    if (!ok) return 1;
    std::printf("medians of %d rounds in turn after an untimed round, with their ranges\n", sim::kBenchRounds);
    std::printf("preview road: %u frames in %.2f s of wall time (%u s of board time; the last round): %s frames/s\n",
                unsigned(roadFrames), roadWall, seconds, sim::figure_text("%.2f", c.side[0]).c_str());
    std::printf("ffmpeg -sws_flags bilinear, %ux%u RAW10 -> 640x480 NV12: %u frames in %.3f s (the last round): %s "
                "frames/s\n",
                unsigned(w), unsigned(h), unsigned(loops * 100), ffmpegWall, sim::figure_text("%.1f", c.side[1]).c_str());
    std::printf("ratio ffmpeg / road: %s\n", sim::figure_text("%.1f", c.ratio(1, 0)).c_str());
    return 0;
}
