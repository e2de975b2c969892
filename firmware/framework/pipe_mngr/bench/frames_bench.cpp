// Frame operations beside their plain peers, in the same process under the
// same qemu-arm, on a simulated AppM3 (memory mapped, default heap in the
// arena as in mediacore):
//   - Tools_CopyFrame of a 1280 x 720 two-plane 4:2:0 window beside one
//     memcpy of the same 1382400 bytes;
//   - BufMgr_AllocFrame/BufMgr_ReleaseFrame pairs beside malloc/free of the
//     same block sizes.
// Both sides are warmed first, then measured in alternation; each line is
// the median of the rounds. Run by hand:
//   qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/lib frames_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/bench_rounds.h"
#include "bufmgr.h"
#include "fw_test.h"
#include "msp_tools.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double seconds_of(F&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Result {
    std::vector<double> ours, peer;  // per round: units per second
};

void report(const char* what, const char* unit, const char* peer, const Result& r) {
    const double o = sim::round_figure(r.ours).median, p = sim::round_figure(r.peer).median;
    printf("%-34s %12.1f %s   %-8s %12.1f %s   ratio %.3f\n", what, o, unit, peer, p, unit, o / p);
}

// Keeps the compiler from dropping the peer's work.
volatile uintptr_t g_sink;

}  // namespace

int main(int argc, char** argv) {
    const int rounds = std::max(5, argc > 1 ? atoi(argv[1]) : 7);
    constexpr uint32_t kW = 1280, kH = 720, kBytes = kW * kH * 3 / 2;
    Result copy, pairs;
    int failures = 0;
    fwtest::Board b;
    b.translate();
    b.run([&] {
        // Two frames in distinct blocks; the window is the whole frame.
        std::vector<uint8_t> s(kBytes), d(kBytes);
        for (uint32_t i = 0; i < kBytes; ++i) s[i] = uint8_t(i * 31 + (i >> 11));
        BUFMGR_FRAME src{}, dst{};
        for (BUFMGR_FRAME* f : {&src, &dst}) {
            f->eFormat = AIBH_FORMAT_NV12;
            f->nWidth = f->nAllocWidth = f->nValidWidth = kW;
            f->nHeight = f->nValidHeight = kH;
            f->nStride = kW;
        }
        src.pPlane[0] = s.data();
        src.pPlane[1] = s.data() + kW * kH;
        dst.pPlane[0] = d.data();
        dst.pPlane[1] = d.data() + kW * kH;
        constexpr int kCopies = 100;
        auto tools = [&] {
            for (int i = 0; i < kCopies; ++i) Tools_CopyFrame(&dst, &src);
        };
        auto plain = [&] {
            for (int i = 0; i < kCopies; ++i) {
                memcpy(d.data(), s.data(), kBytes);
                g_sink = g_sink + d[i];
            }
        };
        tools();
        plain();
        if (memcmp(d.data(), s.data(), kBytes) != 0) ++failures;
        for (int r = 0; r < rounds; ++r) {
            copy.ours.push_back(kCopies * double(kBytes) / 1e6 / seconds_of(tools));
            copy.peer.push_back(kCopies * double(kBytes) / 1e6 / seconds_of(plain));
        }

        // Frames of three shapes, allocated and released from the default heap.
        AIBH_BUFFER_ALLOC a{};
        a.bReady = a.bReady2 = 1;
        struct Shape {
            uint8_t format;
            uint32_t w, h, align;
        };
        const Shape shapes[] = {{AIBH_FORMAT_NV12, 640, 480, 128}, {AIBH_FORMAT_NV12, 1280, 720, 4096},
                                {AIBH_FORMAT_UYVY, 320, 240, 32}};
        std::vector<size_t> sizes;
        for (const Shape& sh : shapes) {
            const uint32_t stride = sh.w * (sh.format == AIBH_FORMAT_UYVY ? 2 : 1);
            sizes.push_back(sh.format == AIBH_FORMAT_NV12 ? 2 * sh.align + stride * sh.h * 3 / 2 : stride * sh.h);
        }
        constexpr int kPairs = 10000;
        auto ours = [&] {
            for (int i = 0; i < kPairs; ++i) {
                const Shape& sh = shapes[i % 3];
                BUFMGR_FRAME f{};
                f.eFormat = sh.format;
                f.nWidth = f.nAllocWidth = sh.w;
                f.nHeight = sh.h;
                f.nAlign = sh.align;
                if (BufMgr_AllocFrame(&f, &a) != MSP_ERROR_NONE || BufMgr_ReleaseFrame(&f, &a) != MSP_ERROR_NONE)
                    ++failures;
            }
        };
        auto peer = [&] {
            for (int i = 0; i < kPairs; ++i) {
                void* p = malloc(sizes[i % 3]);
                g_sink = g_sink + uintptr_t(p);
                free(p);
            }
        };
        ours();
        peer();
        for (int r = 0; r < rounds; ++r) {
            pairs.ours.push_back(kPairs / seconds_of(ours));
            pairs.peer.push_back(kPairs / seconds_of(peer));
        }
    });
    printf("%d rounds, medians\n", rounds);
    report("Tools_CopyFrame 1280x720 NV12", "MB/s", "memcpy", copy);
    report("BufMgr_AllocFrame+ReleaseFrame", "pairs/s", "malloc", pairs);
    if (failures) printf("(%d operations failed)\n", failures);
    return failures ? 1 : 0;
}
