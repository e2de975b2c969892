// The local pass's curve application on a 2592 x 1944 12-bit Bayer frame:
// the coprocessor model (both iMX engines, the sequencer and the DMA) beside
// OpenCV's CLAHE with 8 x 8 tiles on the same frame's 16-bit luma and beside
// the per-quad arithmetic of the tests compiled into this program, in the
// same run, in milliseconds per frame (host time), in turns.
// Usage: glbce_local_bench
#include <chrono>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "board/bench_rounds.h"
#include "fw_test.h"
#include "glbce_apply_ref.h"
#include "iss_irq.h"
#include "soc/memory.h"

namespace {

// Both dimensions must be even, since the frame is walked in 2 x 2 quads, and GLBCE_localBlock
// also refuses a width that is not a multiple of 8.
constexpr int W = 2592, H = 1944, kBox = 16;

// The steady clock never runs backwards, so a result is never negative and a round can use -1.0 to
// mean failure.
double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// The frame, its luma and the CLAHE object are made first, then the board's closure sets up the
// model and runs the rounds. Results leave the closure only through ok, same and samples, and
// nothing is printed as a figure unless the model's output matches the reference sample for
// sample.
int main() {
    const glbceref::Frame f = glbceref::make_frame(W, H, 12, 0);
    // The frame's luma, one value per quad given to its four pixels, on the
    // 16-bit scale.
    cv::Mat luma(H, W, CV_16UC1), equalised;
    for (int y = 0; y < H; y += 2)
        for (int x = 0; x < W; x += 2) {
            const uint16_t* s = &f.samples[size_t(y) * W + size_t(x)];
            const int r = s[0], g = (s[1] + s[W]) >> 1, b = s[W + 1];
            // The weights sum to 256, so a full-scale 12-bit quad gives 4095 after the shift by 8
            // and 65520 after the shift by 4, just under the clamp.
            const uint16_t v = uint16_t(std::min(65535, ((77 * r + 150 * g + 29 * b) >> 8) << 4));
            luma.at<uint16_t>(y, x) = luma.at<uint16_t>(y, x + 1) = v;
            luma.at<uint16_t>(y + 1, x) = luma.at<uint16_t>(y + 1, x + 1) = v;
        }
    // The size counts tiles, not pixels, so each tile is 324 x 243 here.
    cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(40.0, cv::Size(8, 8));
    std::vector<std::vector<double>> samples;
    // Both start false so that an early return from the closure below ends in exit code 1.
    bool ok = false, same = false;
    fwtest::Board b;
    b.translate();
    b.run([&] {
        ISS_IRQ_resetForTest_P();
        ISS_IRQ_init(sim::kIssBase);
        SIMCOP_IRQ_init();
        glbcetest::Obj ob(H, W, 12, kBox);
        ob.open();
        GLBCE_gammaTables(&ob.o);
        std::vector<uint16_t> boxLuma = glbceref::boxcar_luma(f, kBox);
        // The object keeps a bare pointer, so boxLuma has to outlive its use by the preparation.
        ob.o.boxcarLuma = boxLuma.data();
        ob.o.localOffsetStrength = ob.o.localGainStrength = 4096;
        GLBCE_LocalResult res{};
        // Curves are built once, outside the timed part, and must exist before they are copied for
        // the reference below.
        GLBCE_localPrepare(&ob.o, &res);
        const size_t n = f.samples.size();
        auto* table = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(n), 1, 32, 0, nullptr));
        auto* in = static_cast<uint16_t*>(VKMM_OSAL_Malloc(uint32_t(2 * n), 1, 32, 0, nullptr));
        auto* out = static_cast<uint16_t*>(VKMM_OSAL_Malloc(uint32_t(2 * n), 1, 32, 0, nullptr));
        if (!table || !in || !out || GLBCE_makeWeightTable(table, H, W, 8, kBox) != 0) return;
        memcpy(in, f.samples.data(), 2 * n);
        ob.o.frameWeightTable = table;
        glbceref::Applied a;
        // The reference works on copies of the model's own weights, curves and gamma tables, so a
        // mismatch points to the application step and not to its inputs.
        a.weights.assign(table, table + n);
        a.perRow = ob.o.curvesPerRow, a.rows = ob.o.curveRows, a.spacing = ob.o.spacingX;
        a.curves.assign(ob.o.localCurves, ob.o.localCurves + size_t(a.perRow * a.rows) * 256);
        a.gamma.assign(GLBCE_Gamma10To8, GLBCE_Gamma10To8 + 1024);
        a.invGamma.assign(GLBCE_InvGamma10, GLBCE_InvGamma10 + 1024);
        GLBCE_localBlock(W, H, a.spacing, a.spacing, &a.bw, &a.bh);
        std::vector<uint16_t> refOut(n);
        auto model = [&] {
            const auto t = std::chrono::steady_clock::now();
            if (GLBCE_applyLocalCurves(&ob.o, in, out, W, ob.o.localCurves, 1) != 0) return -1.0;
            return ms_since(t);
        };
        auto reference = [&] {
            const auto t = std::chrono::steady_clock::now();
            // Building the reference object is inside the timed span and counts in its figure.
            glbceref::Reference ref(f, a);
            for (int y = 0; y < H / 2; ++y)
                for (int x = 0; x < W / 2; ++x) {
                    const glbceref::Quad q = ref.quad(x, y);
                    // Bit 1 of k picks the row and bit 0 the column: quad (3, 2) with k = 3 lands
                    // on row 5, column 7.
                    for (int k = 0; k < 4; ++k) refOut[size_t(2 * y + (k >> 1)) * W + size_t(2 * x + (k & 1))] = uint16_t(q.out[k]);
                }
            return ms_since(t);
        };
        auto peer = [&] {
            const auto t = std::chrono::steady_clock::now();
            clahe->apply(luma, equalised);
            return ms_since(t);
        };
        // The order here fixes the indices used for printing: samples[0] model, [1] reference, [2]
        // CLAHE.
        ok = sim::run_rounds({model, reference, peer}, sim::kBenchRounds, &samples);
        // This must come before out is freed.
        same = std::equal(out, out + n, refOut.begin());
        VKMM_OSAL_Free(table), VKMM_OSAL_Free(in), VKMM_OSAL_Free(out);
    });
    if (!ok || !same) {
        std::printf("glbce_local_bench: %s\n", ok ? "the model's frame differs from the reference" : "a round failed");
        return 1;
    }
    std::printf("local tone curves, %d x %d 12-bit Bayer frame, ms per frame\n", W, H);
    std::printf("coprocessor model (both iMX engines, sequencer, DMA): ");
    sim::print_figure("%.1f", sim::round_figure(samples[0]));
    std::printf("\nper-quad reference on the processor:                  ");
    sim::print_figure("%.1f", sim::round_figure(samples[1]));
    std::printf("\nOpenCV CLAHE 8 x 8 on the 16-bit luma:                ");
    sim::print_figure("%.1f", sim::round_figure(samples[2]));
    std::printf("\nmodel / CLAHE:     ");
    // A ratio below 1 means the model took less host time than CLAHE.
    sim::print_figure("%.2f", sim::round_figure(sim::round_ratios(samples[0], samples[2])));
    std::printf("\nmodel / reference: ");
    sim::print_figure("%.2f", sim::round_figure(sim::round_ratios(samples[0], samples[1])));
    std::printf("\n");
    return 0;
}
