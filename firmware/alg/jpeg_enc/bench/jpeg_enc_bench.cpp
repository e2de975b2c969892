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
#include "jpeg_enc_fixture.h"
#include "soc/memory.h"
#include "thalos.h"

extern "C" {
#include <jpeglib.h>
}

namespace {

using namespace jpege_test;

// libjpeg-turbo on the same planes: raw 4:2:0 input, quality 90, restart
// interval as the coprocessor's, Annex K Huffman tables.
size_t turbo_encode(const Picture& p, uint32_t restart) {
    jpeg_compress_struct ci;
    jpeg_error_mgr err;
    ci.err = jpeg_std_error(&err);
    jpeg_create_compress(&ci);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&ci, &out, &size);
    ci.image_width = p.w;
    ci.image_height = p.h;
    ci.input_components = 3;
    ci.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&ci);
    jpeg_set_quality(&ci, 90, TRUE);
    ci.raw_data_in = TRUE;
    ci.restart_interval = restart;
    ci.comp_info[0].h_samp_factor = ci.comp_info[0].v_samp_factor = 2;
    ci.comp_info[1].h_samp_factor = ci.comp_info[1].v_samp_factor = 1;
    ci.comp_info[2].h_samp_factor = ci.comp_info[2].v_samp_factor = 1;
    jpeg_start_compress(&ci, TRUE);
    JSAMPROW y[16], cb[8], cr[8];
    JSAMPARRAY planes[3] = {y, cb, cr};
    for (uint32_t row = 0; row < p.h; row += 16) {
        // the last row of MCUs repeats the picture's last lines
        for (uint32_t i = 0; i < 16; ++i) y[i] = const_cast<JSAMPROW>(&p.y[std::min(row + i, p.h - 1) * p.w]);
        for (uint32_t i = 0; i < 8; ++i) {
            cb[i] = const_cast<JSAMPROW>(&p.cb[std::min(row / 2 + i, p.ch - 1) * p.cw]);
            cr[i] = const_cast<JSAMPROW>(&p.cr[std::min(row / 2 + i, p.ch - 1) * p.cw]);
        }
        jpeg_write_raw_data(&ci, planes, 16);
    }
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    free(out);
    return size;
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
