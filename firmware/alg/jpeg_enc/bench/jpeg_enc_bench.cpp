// Frames per second of the encoder core on the coprocessor model (the whole
// provider path: tables, configuration, every sequence and its interrupt,
// the flush) beside libjpeg-turbo encoding the same 4:2:0 pictures at
// quality 90 in the same process under the same qemu-arm. Run by hand:
//   qemu-arm -L /usr/arm-linux-gnueabihf jpeg_enc_bench [repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "board/board.h"
#include "fake_platform.h"
#include "jpeg_enc_fixture.h"
#include "soc/memory.h"
#include "thalos.h"

extern "C" {
#include <jpeglib.h>
}

namespace {

using namespace jpege_test;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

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
        for (int i = 0; i < 16; ++i) y[i] = const_cast<JSAMPROW>(&p.y[(row + i) * p.w]);
        for (int i = 0; i < 8; ++i) {
            cb[i] = const_cast<JSAMPROW>(&p.cb[(row / 2 + i) * p.cw]);
            cr[i] = const_cast<JSAMPROW>(&p.cr[(row / 2 + i) * p.cw]);
        }
        jpeg_write_raw_data(&ci, planes, 16);
    }
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    free(out);
    return size;
}

void measure(uint32_t w, uint32_t h, int repeats) {
    Picture pic = make_picture(w, h, 0);
    Encoded e;
    double model = 0;
    {
        i2c_test::FwBoard b;
        Thalos_HeapDefaultPlace(reinterpret_cast<void*>(uintptr_t(sim::kArenaDefaultHeap)), sim::kArenaDefaultHeapSize);
        b.run([&] {
            auto t0 = Clock::now();
            for (int i = 0; i < repeats; ++i) e = encode(pic, Geometry{w, h, 0, 0}, 0x400000, true);
            model = seconds(t0, Clock::now());
        });
    }
    if (e.status != 1) {
        printf("%ux%u: the coprocessor encode did not complete\n", w, h);
        return;
    }
    size_t turboSize = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < repeats; ++i) turboSize = turbo_encode(pic, e.record.nRestartInterval);
    double turbo = seconds(t0, Clock::now());
    double fm = repeats / model, ft = repeats / turbo;
    printf("%4ux%-4u  coprocessor model %8.2f fps (%7u bytes)   libjpeg-turbo %8.2f fps (%7zu bytes)   model/turbo %.3f\n", w, h,
           fm, e.size, ft, turboSize, fm / ft);
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = argc > 1 ? atoi(argv[1]) : 3;
    if (repeats < 1) repeats = 1;
    printf("JPEG encoding, 4:2:0, quality 90, %d repeats each\n", repeats);
    measure(640, 480, repeats);
    measure(2592, 1952, repeats);
    return 0;
}
