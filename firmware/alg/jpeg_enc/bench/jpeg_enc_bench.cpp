// Pictures per second of the encoder core on the coprocessor model (the
// whole provider path: tables, configuration, every sequence and its
// interrupt, the flush) beside libjpeg-turbo encoding the same 4:2:0
// pictures at quality 90 under the same qemu-arm, with its SIMD off and
// with NEON forced, in rounds taking turns (see jpeg_bench_peers.h). Run by
// hand:
//   qemu-arm -L /usr/arm-linux-gnueabihf jpeg_enc_bench [pictures a round [rounds]]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "board/board.h"
#include "fake_platform.h"
#include "jpeg_bench_peers.h"
#include "jpeg_bench_turbo.h"
#include "jpeg_enc_fixture.h"
#include "soc/memory.h"
#include "thalos.h"

namespace {

using namespace jpege_test;

// libjpeg-turbo on the same planes: raw 4:2:0 input, quality 90, restart
// interval as the coprocessor's, Annex K Huffman tables.
size_t turbo_encode(const Picture& p, uint32_t restart) {
    return jpeg_bench::turbo_encode_420({p.w, p.h, p.cw, p.ch, p.y.data(), p.cb.data(), p.cr.data()}, 90, restart);
}

void measure(jpeg_bench::Peers& peers, uint32_t w, uint32_t h, uint32_t n, uint32_t count) {
    const Picture pic = make_picture(w, h, 0);
    i2c_test::FwBoard b;
    Thalos_HeapDefaultPlace(reinterpret_cast<void*>(uintptr_t(sim::kArenaDefaultHeap)), sim::kArenaDefaultHeapSize);
    b.run([&] {
        setup_interrupts();
        Encoded first = encode(pic, Geometry{w, h, 0, 0}, 0x400000, true);
        if (first.status != 1) {
            printf("%ux%u: the coprocessor encode did not complete\n", w, h);
            return;
        }
        const uint32_t restart = first.record.nRestartInterval;
        auto model = [&](uint32_t pictures) {
            const auto t0 = jpeg_bench::Clock::now();
            for (uint32_t i = 0; i < pictures; ++i)
                if (encode(pic, Geometry{w, h, 0, 0}, 0x400000, true).status != 1) return -1.0;
            return jpeg_bench::seconds(t0, jpeg_bench::Clock::now());
        };
        jpeg_bench::rounds(peers, w, h, restart, n, count, model);
    });
}

}  // namespace

int main(int argc, char** argv) {
    jpeg_bench::Peers peers([](uint32_t w, uint32_t h, uint32_t restart) {
        auto pic = std::make_shared<Picture>(make_picture(w, h, 0));
        return std::function<void()>([pic, restart] { (void)turbo_encode(*pic, restart); });
    });
    uint32_t n, count;
    jpeg_bench::arguments(argc, argv, &n, &count);
    printf("JPEG encoding, 4:2:0, quality 90, median of %u rounds\n", count);
    measure(peers, 640, 480, jpeg_bench::pictures(n, 640, 480), count);
    measure(peers, 2592, 1944, jpeg_bench::pictures(n, 2592, 1944), count);
    return 0;
}
