// The misalignment estimate's speed where it runs: a booted board (the
// host's link image, the SysM3 stand-in and mediacore with the module of
// vss_bench_module.cpp) whose "MSP.SAC_SMAC" has smac_estimate run on SysM3
// for a 1920 x 1080 and 320 x 240 stereo pair, beside OpenCV's
// matchTemplate (squared differences) searching the same blocks over the
// same windows, coarse on the small views and then fine on the full views
// about the coarse answer, in the same run, in turns. A round of the board
// is one request to its completion as the caller sees it (the frames go on
// meanwhile); the offload's round trip without the estimate (the estimation
// switched off in the object) is timed in the same way and printed beside
// it. Times are wall milliseconds; OpenCV is given the luma planes ready,
// smac_estimate takes its luma out of the interleaved frames itself.
//
// Run by hand: qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/lib vss_smac_bench
#include <chrono>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "board/bench_rounds.h"
#include "board/board.h"
#include "vss_bench_control.h"

using namespace vssbench;

namespace {

volatile uint32_t* words() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }
int32_t word(uint32_t i) { return int32_t(words()[i]); }

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

struct Search {
    cv::Rect block, window;  // coarse: in the first small view, in the second
    cv::Point full;          // the full-size block
    int region;
};

// A block's match: the second view's block lies at the first's less (dx, dy).
struct Offset {
    int dx, dy;
    bool operator==(const Offset& o) const { return dx == o.dx && dy == o.dy; }
};

cv::Mat view(int v, bool small) {
    const int w = small ? kSmallW : kFullW, h = small ? kSmallH : kFullH;
    cv::Mat m(h, w, CV_8U);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m.at<uint8_t>(y, x) = small ? small_luma(v, x, y) : full_luma(v, x, y);
    return m;
}

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

std::string consoles(sim::Board& b) {
    return "SysM3:\n" + b.console(sim::kProcSysM3) + "AppM3:\n" + b.console(sim::kProcAppM3) +
           "AppM3 status: " + b.status(sim::kProcAppM3).reason + "\n";
}

}  // namespace

int main() {
    const cv::Mat a = view(0, true), b = view(1, true), A = view(0, false), B = view(1, false);
    sim::Board board;
    sim::ActiveScope scope(board.clock(), "vss_smac_bench");
    std::memset(const_cast<uint32_t*>(words()), 0, 4 * kNumWords);
    board.set_option("appm3.modules", VSS_BENCH_MODULE);
    std::string err;
    if (!board.load_image(sim::kProcMpu, HOST_LINK_IMAGE, &err) || !board.load_image(sim::kProcSysM3, SYSM3_IMAGE, &err) ||
        !board.load_image(sim::kProcAppM3, MEDIACORE_IMAGE, &err)) {
        std::fprintf(stderr, "vss_smac_bench: %s\n", err.c_str());
        return 1;
    }
    for (int p : {sim::kProcMpu, sim::kProcSysM3, sim::kProcAppM3})
        if (!board.start_image(p)) {
            std::fprintf(stderr, "vss_smac_bench: processor %d did not start\n", p);
            return 1;
        }
    auto until = [&](uint32_t w, uint32_t v, uint64_t ms) {
        board.run_until([&] { return words()[w] == v || words()[kReady] == 2; },
                        board.clock().now_ns() + ms * 1000000ull);
        return words()[w] == v;
    };
    if (!until(kReady, 1, 120000)) {
        std::fprintf(stderr, "vss_smac_bench: the provider is not ready (step %d)\n%s", word(kStatus),
                     consoles(board).c_str());
        return 1;
    }
    // The searches of the blocks the estimate matches.
    std::vector<Search> searches;
    for (int i = 0; i < word(kNumBlocks); ++i) {
        auto at = [&](int k) { return word(kBlocks + i * kBlockWords + k); };
        const int px = at(0), py = at(1), xlo = at(2), xhi = at(3), ylo = at(4), yhi = at(5);
        searches.push_back({cv::Rect(px, py, word(kBw), word(kBh)),
                            cv::Rect(px - xhi, py - yhi, word(kBw) + xhi - xlo, word(kBh) + yhi - ylo),
                            cv::Point(at(6), at(7)), at(8)});
    }
    if (searches.empty()) {
        std::fprintf(stderr, "vss_smac_bench: no block to match\n");
        return 1;
    }
    uint32_t round = 0;
    int32_t k0 = 0;
    uint32_t frames = 0;
    auto board_round = [&](bool estimateOff) -> double {
        words()[kEstimateOff] = estimateOff ? 1 : 0;
        const auto t = std::chrono::steady_clock::now();
        words()[kGo] = ++round;
        if (!until(kRoundDone, round, 60000)) {
            std::fprintf(stderr, "vss_smac_bench: round %u did not complete (step %d)\n%s", round, word(kStatus),
                         consoles(board).c_str());
            return -1;
        }
        const double ms = ms_since(t);
        if (!estimateOff) k0 = word(kFreshK0), frames = words()[kFrames];
        return ms;
    };
    const int rf = word(kRf), kx = word(kKx), ky = word(kKy), MX = word(kMX), MY = word(kMY);
    const int BW = word(kBW), BH = word(kBH);
    // The peer keeps the estimate's rules for a block that gives no point: a
    // coarse answer on the window's top or bottom row, or no fine window left.
    std::vector<std::vector<Offset>> peerPoints(kRegions);
    long checksum = 0;
    auto peer = [&]() -> double {
        const auto t = std::chrono::steady_clock::now();
        for (auto& r : peerPoints) r.clear();
        for (const Search& s : searches) {
            cv::Mat r;
            cv::matchTemplate(b(s.window), a(s.block), r, cv::TM_SQDIFF);
            cv::Point at;
            cv::minMaxLoc(r, nullptr, nullptr, &at, nullptr);
            const int x = s.block.x - (s.window.x + at.x), y = s.block.y - (s.window.y + at.y);
            const int ylo = s.block.y - s.window.y - (s.window.height - s.block.height), yhi = s.block.y - s.window.y;
            if (y == ylo || y == yhi) continue;
            const int cx = (x * kx) >> 10, cy = (y * ky) >> 10;
            const int fxlo = std::max(-rf, -MX - cx), fxhi = std::min(rf, MX - cx);
            const int fylo = std::max(-rf, -MY - cy), fyhi = std::min(rf, MY - cy);
            if (fxlo > fxhi || fylo > fyhi) continue;
            const cv::Rect win(s.full.x - cx - fxhi, s.full.y - cy - fyhi, BW + fxhi - fxlo, BH + fyhi - fylo);
            cv::matchTemplate(B(win), A(cv::Rect(s.full.x, s.full.y, BW, BH)), r, cv::TM_SQDIFF);
            cv::minMaxLoc(r, nullptr, nullptr, &at, nullptr);
            checksum += at.x + 7 * at.y + x + 3 * y;
            peerPoints[s.region].push_back({cx + fxhi - at.x, cy + fyhi - at.y});
        }
        return ms_since(t);
    };
    std::vector<std::vector<double>> ms;
    const bool ok = sim::run_rounds({[&] { return board_round(false); }, [&] { return board_round(true); }, peer},
                                    sim::kBenchRounds, &ms);
    words()[kQuit] = 1;
    until(kDone, 1, 60000);
    const std::string sys = board.console(sim::kProcSysM3);
    board.stop_images();
    if (!ok) return 1;
    const size_t served = count(sys, "sysm3: event 7 served");
    if (served != round) {
        std::fprintf(stderr, "vss_smac_bench: %zu requests served on SysM3 for %u rounds\n%s", served, round, sys.c_str());
        return 1;
    }
    // Both searches must have found the same offsets, or the ratio compares unlike work.
    size_t points = 0, same = 0, peerTotal = 0;
    double peerDy = 0;
    std::string offsets;
    for (int r = 0; r < kRegions; ++r) {
        const int n = word(kPointCounts + r);
        peerTotal += peerPoints[r].size();
        offsets += " [";
        for (int k = 0; k < n && k < kRegionPoints; ++k) {
            const Offset e{word(kPoints + 2 * (r * kRegionPoints + k)), word(kPoints + 2 * (r * kRegionPoints + k) + 1)};
            ++points;
            if (size_t(k) < peerPoints[r].size() && peerPoints[r][k] == e) ++same;
            offsets += (k ? " " : "") + std::to_string(e.dx) + "," + std::to_string(e.dy);
        }
        offsets += "]";
        for (const Offset& p : peerPoints[r]) peerDy += p.dy;
    }
    std::printf("misalignment estimate on SysM3, 1920 x 1080 and 320 x 240 pair, %zu blocks (checksum %ld)\n",
                searches.size(), checksum);
    std::printf("  matched offsets (dx,dy) a region, the estimate's on SysM3:%s\n", offsets.c_str());
    std::printf("  the same in both searches: %zu of %zu points (OpenCV found %zu)\n", same, points, peerTotal);
    std::printf("  smac_estimate on SysM3, request to completion (%u frames): ", frames);
    sim::print_figure("%.3f ms", sim::round_figure(ms[0]));
    std::printf("\n  the same round trip with the estimate switched off:      ");
    sim::print_figure("%.3f ms", sim::round_figure(ms[1]));
    std::printf("\n  OpenCV matchTemplate TM_SQDIFF over the same blocks and windows: ");
    sim::print_figure("%.3f ms", sim::round_figure(ms[2]));
    std::printf("\n  ratio smac_estimate on SysM3 / OpenCV: ");
    sim::print_figure("%.2f", sim::round_figure(sim::round_ratios(ms[0], ms[2])));
    std::printf("\n  (%zu requests served on SysM3; the second view is %d lines lower: the peer's mean vertical offset"
                " %.2f, the estimate's k0 %.3f)\n",
                served, kOffsetLines, peerTotal ? peerDy / double(peerTotal) : 0.0, k0 / 65536.0);
    if (!word(kPointsRound) || same != points || points != peerTotal) {
        std::fprintf(stderr, "vss_smac_bench: the two searches found different offsets\n");
        return 1;
    }
    return 0;
}
