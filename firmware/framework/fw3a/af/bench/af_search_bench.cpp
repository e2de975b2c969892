// The focus search's cost per frame (225 paxels, 35 windows, a window
// search type) beside a plain loop that squares and sums the same paxels
// into the same tables, measured in the same run: each side once untimed,
// then five timed rounds in turn; medians with their ranges.
//
//   qemu-arm -L /usr/arm-linux-gnueabihf af_search_bench [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "af_fw_af.h"
#include "board/bench_rounds.h"
#include "af_search.h"

namespace {

AfSearchConfig config() {
    AffwAfTuning t;
    affw_dcc_default_af(&t);
    AfSearchConfig c;
    memset(&c, 0, sizeof c);
    c.mode = 0;
    c.zone_weights = 0x3FFFF;
    c.lens.min_pos = t.lens_min;
    c.lens.max_pos = t.lens_max;
    c.lens.infinity = t.infinity;
    c.lens.macro = t.macro;
    for (uint32_t i = 0; i < t.mode_ranges_count; ++i) c.lens.rows[i] = t.mode_ranges[i];
    for (uint32_t i = 0; i < t.positions_count; ++i) c.lens.positions[i] = t.positions[i];
    affw_copy_prm_data(&c.params, &t.params);
    c.search_type = AF_SEARCH_TYPE_MRS_ZS;
    c.paxels_across = 15;
    c.paxels_down = 15;
    return c;
}

double now_us() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 2000;
    std::unique_ptr<uint8_t[]> mem(new uint8_t[af_search_get_mem_size()]);
    AfSearchInstance* in = reinterpret_cast<AfSearchInstance*>(mem.get());
    AfSearchConfig c = config();
    af_search_configure(in, &c);
    std::vector<AffwPaxel> px(225);
    for (uint32_t p = 0; p < 225; ++p) px[p] = {40000u + p, 64000u + 37u * p, 32000u + 11u * p};
    AfSearchFrameInput f;
    memset(&f, 0, sizeof f);
    f.paxels = px.data();
    f.paxel_pixels = 204;
    f.window_count = 35;
    for (int w = 0; w < 35; ++w) f.windows[w] = {int16_t((w % 7) * 36), int16_t((w / 7) * 50), 40, 50};

    // The search: every frame a sample in the middle of a search (its tables
    // and windows as a real frame has them), the sample count held below 40.
    uint32_t checksum = 0;
    int i = 0;
    auto search = [&] {
        double t0 = now_us();
        for (int k = 0; k < frames; ++k, ++i) {
            if (in->sample_count >= 20) {
                in->sample_count = 1;
                in->s.ended = 0;
            }
            f.lens_position = 100 + (i % 20) * 10;
            af_search_process(in, &f);
            checksum += in->fv1[226][in->sample_count - 1];
        }
        return (now_us() - t0) / frames;
    };

    // The plain loop: square and sum the same paxels into the same tables.
    auto plain = [&] {
        double t1 = now_us();
        for (int k = 0; k < frames; ++k) {
            int n = k % 20;
            uint64_t sum = 0;
            for (uint32_t p = 0; p < 225; ++p) {
                uint32_t a = px[p].fv_sum_1 >> 6, b = px[p].fv_sum_2 >> 6;
                in->fv1[p][n] = a * a;
                in->fv2[p][n] = b * b;
                in->green[p][n] = px[p].green_sum / 204;
                sum += in->fv1[p][n];
            }
            in->fv1[225][n] = uint32_t(sum / 225);
            checksum += in->fv1[225][n];
        }
        return (now_us() - t1) / frames;
    };
    sim::Compared r;
    sim::compare_rounds({search, plain}, &r);
    printf("medians of %d rounds of %d frames a side, in turn, after an untimed round\n", sim::kBenchRounds, frames);
    printf("search frame: %s us; plain square-and-sum loop: %s us; ratio %s (checksum %u)\n",
           sim::figure_text("%.2f", r.side[0]).c_str(), sim::figure_text("%.2f", r.side[1]).c_str(),
           sim::figure_text("%.2f", r.ratio(0, 1)).c_str(), checksum);
    return 0;
}
