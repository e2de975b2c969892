// The stabiliser's time per 1920 x 1080 frame (row and column sums in,
// crop window out: VidStab_Process and VidStab_Decide on the board) beside
// OpenCV's phase correlation of the same frames decimated by 3, and the
// face-detect engine model's search of one 320 x 240 picture beside OpenCV's
// cascade classifier with the frontal-face cascade on the same pictures, in
// the same run (run by hand: qemu-arm -L /usr/arm-linux-gnueabihf -E
// LD_LIBRARY_PATH=/lib vidstab_bench [frames]).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#ifdef VIDSTAB_BENCH_CASCADE
#include <opencv2/objdetect.hpp>
#endif

#include "board/bench_rounds.h"
#include "simcop/face_pattern.h"
#include "vidstab_test_util.h"

namespace {

constexpr int W = 1920, H = 1080, kMargin = 120, kDecimate = 3;

double now_us() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 30;
    std::printf("making %d frames of %d x %d with a shaking viewpoint...\n", frames, W, H);
    const vstest::Texture tex(W + 2 * kMargin, H + 2 * kMargin, 7, 4);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> shake(-12, 12);
    std::vector<std::pair<int, int>> at;
    for (int i = 0; i < frames; ++i) at.push_back({kMargin + shake(rng), kMargin + shake(rng)});

    // The stabiliser's inputs (the sums its settings ask for) are made on
    // the board, where the stabiliser runs.
    vstest::Stab st(vstest::params(H, W));
    std::vector<std::vector<uint16_t>> sums;
    int16_t init = -99;
    // The peer's inputs: the frames decimated by 3 (box means), as floats.
    std::vector<cv::Mat> small;
    for (auto& o : at) {
        cv::Mat m(H / kDecimate, W / kDecimate, CV_32F);
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x) {
                float acc = 0;
                for (int dy = 0; dy < kDecimate; ++dy)
                    for (int dx = 0; dx < kDecimate; ++dx)
                        acc += tex.at(o.first + x * kDecimate + dx, o.second + y * kDecimate + dy);
                m.at<float>(y, x) = acc / (kDecimate * kDecimate);
            }
        small.push_back(m);
    }
    cv::Mat window;
    cv::createHanningWindow(window, small[0].size(), CV_32F);

    // Face-detect pictures: drawn faces over a textured background.
    std::vector<std::vector<uint8_t>> pics;
    for (int k = 0; k < 4; ++k) {
        std::vector<uint8_t> p(320 * 240);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) p[size_t(y) * 320 + x] = uint8_t(60 + tex.at(x * 3 + k * 40, y * 3) / 2);
        for (int f = 0; f < 3; ++f) {
            sim::simcop::FaceShape s;
            s.cx = 60 + 100 * f, s.cy = 80 + 40 * (f % 2), s.size = 40 + 15 * f;
            sim::simcop::draw_face(p.data(), 320, 240, 320, s);
        }
        pics.push_back(p);
    }

#ifdef VIDSTAB_BENCH_CASCADE
    cv::CascadeClassifier cascade;
    if (!cascade.load(VIDSTAB_BENCH_CASCADE)) {
        std::printf("the frontal-face cascade %s does not load\n", VIDSTAB_BENCH_CASCADE);
        return 1;
    }
    std::vector<cv::Mat> picMats;
    for (auto& p : pics) picMats.emplace_back(240, 320, CV_8U, p.data());
    size_t cascadeFound = 0;
#endif
    size_t modelFound = 0;

    std::vector<std::vector<double>> samples;
    double phaseErr = 0;
    bool ok = false;
    fwtest::Board b;
    b.run([&] {
        init = st.init();
        if (init != 0) return;
        for (auto& o : at) sums.push_back(vstest::sums_of_view(tex, o.first, o.second, st.s.tSumsConfig));
        ok = sim::run_rounds(
            {[&] {  // the stabiliser, us per frame
                 st.init();
                 const double t0 = now_us();
                 for (int i = 1; i < frames; ++i) {
                     st.frame(sums[size_t(i - 1)], sums[size_t(i)]);
                     VidStab_Decide(&st.s);
                 }
                 const double us = (now_us() - t0) / (frames - 1);
                 return us;
             },
             [&] {  // phase correlation on the decimated frames, us per frame
                 const double t0 = now_us();
                 double err = 0;
                 for (int i = 1; i < frames; ++i) {
                     const cv::Point2d d = cv::phaseCorrelate(small[size_t(i - 1)], small[size_t(i)], window);
                     const double tx = double(at[size_t(i)].first - at[size_t(i - 1)].first) / kDecimate;
                     err += std::fabs(-d.x - tx);
                 }
                 phaseErr = err / (frames - 1) * kDecimate;
                 return (now_us() - t0) / (frames - 1);
             },
             [&] {  // the face-detect engine model, ms per picture
                 const double t0 = now_us();
                 size_t found = 0;
                 for (const auto& p : pics)
                     found += sim::simcop::find_faces(p.data(), 320, 240, 320, 0, 0, 320, 240, 20, 0, 5, 63).size();
                 if (found == 0) return -1.0;
                 modelFound = found;
                 return (now_us() - t0) / 1000.0 / double(pics.size());
             },
#ifdef VIDSTAB_BENCH_CASCADE
             [&] {  // the cascade classifier on the same pictures, ms per picture
                 const double t0 = now_us();
                 size_t found = 0;
                 for (const cv::Mat& m : picMats) {
                     std::vector<cv::Rect> faces;
                     cascade.detectMultiScale(m, faces, 1.1, 3, 0, cv::Size(20, 20));
                     found += faces.size();
                 }
                 cascadeFound = found;
                 return (now_us() - t0) / 1000.0 / double(picMats.size());
             },
#endif
            },
            sim::kBenchRounds, &samples);
    });
    if (init != 0) {
        std::printf("stabiliser init failed: %d\n", init);
        return 1;
    }
    if (!ok) {
        std::printf("a side failed\n");
        return 1;
    }
    const auto stab = sim::round_figure(samples[0]), phase = sim::round_figure(samples[1]);
    const auto fd = sim::round_figure(samples[2]);
    std::printf("stabiliser, 1920 x 1080 sums in, crop out: ");
    sim::print_figure("%.0f us/frame", stab);
    std::printf("\nOpenCV phaseCorrelate, the frames decimated by 3 (640 x 360): ");
    sim::print_figure("%.0f us/frame", phase);
    std::printf(" (mean error %.2f px at full size)\nratio phase correlation / stabiliser: ", phaseErr);
    sim::print_figure("%.2f", sim::round_figure(sim::round_ratios(samples[1], samples[0])));
    std::printf("\nface-detect engine model, 320 x 240 picture: ");
    sim::print_figure("%.1f ms/picture", fd);
    std::printf(" (%zu regions in %zu pictures of 3 drawn faces each)", modelFound, pics.size());
#ifdef VIDSTAB_BENCH_CASCADE
    std::printf("\nOpenCV cascade classifier, frontal-face cascade, the same pictures: ");
    sim::print_figure("%.1f ms/picture", sim::round_figure(samples[3]));
    std::printf(" (%zu regions)\nratio cascade classifier / face-detect engine model: ", cascadeFound);
    sim::print_figure("%.2f", sim::round_figure(sim::round_ratios(samples[3], samples[2])));
    std::printf("\n");
#else
    std::printf("\nOpenCV cascade classifier: not run (its object-detection library or the frontal-face cascade of "
                "opencv-data is missing: tools/setup brings both)\n");
#endif
    return 0;
}
