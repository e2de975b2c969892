// The misalignment estimate's speed: smac_estimate on a 1920 x 1080 and
// 320 x 240 stereo pair beside OpenCV's matchTemplate (squared differences)
// searching the same blocks over the same windows, coarse on the small
// views and then fine on the full views about the coarse answer, measured
// in the same run. OpenCV is given the luma planes ready; smac_estimate
// takes its luma out of the interleaved frames itself.
//
// Run by hand: qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/lib
// vss_smac_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vss_test_util.h"

using vsstest::Luma;

namespace {

constexpr int kW = 1920, kH = 1080, kSW = 320, kSH = 240;

struct Search {
    cv::Rect block, window;  // in the first view, in the second view
};

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Luma small_of(const Luma& l) {
    Luma s(kSW, kSH);
    for (int y = 0; y < kSH; ++y)
        for (int x = 0; x < kSW; ++x) s.at(x, y) = l.at(x * 6 + 3, (y * 9) / 2 + 2);
    return s;
}

cv::Mat mat_of(const Luma& l) { return cv::Mat(l.h, l.w, CV_8U, const_cast<uint8_t*>(l.px.data())).clone(); }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const Luma world = vsstest::texture(kW + 100, kH + 100, 11);
    const Luma full1 = vsstest::crop(world, 40, 40, kW, kH), full2 = vsstest::crop(world, 40, 36, kW, kH);
    const Luma small1 = small_of(full1), small2 = small_of(full2);
    const auto f1 = vsstest::to_422(full1), f2 = vsstest::to_422(full2);
    const auto s1 = vsstest::to_422(small1), s2 = vsstest::to_422(small2);
    double smacMs = 0;
    std::vector<Search> coarse;
    double k0 = 0;
    int rf = 0, kx = 0, ky = 0, MX = 0, MY = 0, BW = 0, BH = 0;
    std::vector<cv::Point> fullAt;  // the full-size block of each coarse search
    vsstest::Obj ob;
    const auto run = vsstest::on_board([&] {
        if (ob.setup()) return;
        VSS_OBJ& o = ob.o;
        o.pFrames[0] = f1.data(), o.pFrames[1] = f2.data(), o.pFrames[2] = s1.data(), o.pFrames[3] = s2.data();
        VKMM_OSAL_TraceSetHostLevel(0);
        smac_estimate(&o);  // warm
        const double t0 = now_ms();
        for (int i = 0; i < rounds; ++i) smac_estimate(&o);
        smacMs = (now_ms() - t0) / rounds;
        // The blocks it chose, region by region.
        for (int k = 0; k < 4; ++k) o.pWorking[k] = o.pFrames[k];
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                smac_region_projections(&o, col, row);
                smac_block_texture(&o);
                smac_block_centre_dist(&o, col, row);
                const int n = vss_smac_peak_search(&o);
                for (int i = 0; i < n; ++i) {
                    const int px = o.ox + o.mx + col * o.rw + o.pSelCol[i] * o.bw;
                    const int py = o.oy + o.my + row * o.rh + o.pSelRow[i] * o.bh;
                    const int xlo = std::max(-o.Rc, -o.mx), xhi = std::min(o.Rc, o.mx);
                    const int ylo = std::max(-o.Rc, -o.my), yhi = std::min(o.Rc, o.my);
                    coarse.push_back({cv::Rect(px, py, o.bw, o.bh),
                                      cv::Rect(px - xhi, py - yhi, o.bw + xhi - xlo, o.bh + yhi - ylo)});
                    fullAt.push_back({o.OX + o.MX + col * o.RW + o.pSelCol[i] * o.BW,
                                      o.OY + o.MY + row * o.RH + o.pSelRow[i] * o.BH});
                }
            }
        k0 = o.pMisNew[0] / 65536.0;
        rf = o.Rf, kx = o.kx, ky = o.ky, MX = o.MX, MY = o.MY, BW = o.BW, BH = o.BH;
    });
    if (!run.ok || coarse.empty()) {
        std::fprintf(stderr, "the estimate did not run:\n%s\n", run.console.c_str());
        return 1;
    }
    const cv::Mat a = mat_of(small1), b = mat_of(small2), A = mat_of(full1), B = mat_of(full2);
    double peerDy = 0;
    auto peer = [&](long& checksum) {
        peerDy = 0;
        for (size_t i = 0; i < coarse.size(); ++i) {
            cv::Mat r;
            cv::matchTemplate(b(coarse[i].window), a(coarse[i].block), r, cv::TM_SQDIFF);
            cv::Point at;
            cv::minMaxLoc(r, nullptr, nullptr, &at, nullptr);
            // Offset of the second view's block: x = px - (window x + at.x).
            const int x = coarse[i].block.x - (coarse[i].window.x + at.x);
            const int y = coarse[i].block.y - (coarse[i].window.y + at.y);
            const int cx = (x * kx) >> 10, cy = (y * ky) >> 10;
            const int xlo = std::max(-rf, -MX - cx), xhi = std::min(rf, MX - cx);
            const int ylo = std::max(-rf, -MY - cy), yhi = std::min(rf, MY - cy);
            const cv::Point P = fullAt[i];
            const cv::Rect win(P.x - cx - xhi, P.y - cy - yhi, BW + xhi - xlo, BH + yhi - ylo);
            cv::matchTemplate(B(win), A(cv::Rect(P.x, P.y, BW, BH)), r, cv::TM_SQDIFF);
            cv::minMaxLoc(r, nullptr, nullptr, &at, nullptr);
            checksum += at.x + 7 * at.y + x + 3 * y;
            peerDy += cy + yhi - at.y;
        }
    };
    long sum = 0;
    peer(sum);  // warm
    const double t0 = now_ms();
    for (int i = 0; i < rounds; ++i) peer(sum);
    const double cvMs = (now_ms() - t0) / rounds;
    std::printf("misalignment estimate, %zu blocks, %d rounds (checksum %ld)\n", coarse.size(), rounds, sum);
    std::printf("  smac_estimate (luma copy, projections, block choice, matches, fit): %9.3f ms\n", smacMs);
    std::printf("  OpenCV matchTemplate TM_SQDIFF over the same blocks and windows:    %9.3f ms\n", cvMs);
    std::printf("  ratio smac_estimate / OpenCV: %.2f\n", smacMs / cvMs);
    std::printf("  (the second view is 4 lines lower: the peer's mean vertical offset %.2f, the estimate's k0 %.3f)\n",
                peerDy / double(coarse.size()), k0);
    return 0;
}
