// Frames per second of "MSP.JPEGDEC" on the coprocessor model (the whole
// provider path: open with the header parse, process with the set-up, every
// sequence and its interrupt, close) beside libjpeg-turbo decoding the same
// 4:2:0 files (raw planes, no upsampling) in the same process under the same
// qemu-arm. Run by hand:
//   qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/lib jpeg_dec_bench [repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fw_test.h"
#include "jpeg_dec.h"
#include "jpeg_dec_images.h"
#include "jpege_node.h"
#include "soc/memory.h"

extern "C" {
#include <jpeglib.h>
}

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

constexpr uint32_t kIn = sim::kTiledBase;
constexpr uint32_t kOut = sim::tiled_view_base(sim::kTiledPage);
constexpr uint32_t kOutChroma = kOut + 0x800000;

void turbo_decode(const std::vector<uint8_t>& f, std::vector<uint8_t>& planes) {
    jpeg_decompress_struct ci;
    jpeg_error_mgr err;
    ci.err = jpeg_std_error(&err);
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, f.data(), f.size());
    jpeg_read_header(&ci, TRUE);
    ci.raw_data_out = TRUE;
    jpeg_start_decompress(&ci);
    const uint32_t w = ci.comp_info[0].width_in_blocks * 8, cw = ci.comp_info[1].width_in_blocks * 8;
    planes.resize(size_t(w) * 16 + size_t(cw) * 16);
    JSAMPROW y[16], cb[8], cr[8];
    for (int i = 0; i < 16; ++i) y[i] = &planes[size_t(i) * w];
    for (int i = 0; i < 8; ++i) cb[i] = &planes[size_t(w) * 16 + size_t(i) * cw], cr[i] = &planes[size_t(w) * 16 + size_t(8 + i) * cw];
    JSAMPARRAY p[3] = {y, cb, cr};
    while (ci.output_scanline < ci.output_height) jpeg_read_raw_data(&ci, p, 16);
    jpeg_finish_decompress(&ci);
    jpeg_destroy_decompress(&ci);
}

void measure(uint32_t w, uint32_t h, int repeats) {
    jpegdec_test::ImageShape s;
    s.w = w, s.h = h;
    const std::vector<uint8_t> f = jpegdec_test::make_jpeg(s);
    double model = 0;
    int failures = 0;
    {
        fwtest::Board b(jpege_node::board_options());
        b.translate();
        b.run([&] {
            jpege_node::fresh_image();
            jpege_node::Client c;
            MSP_APPCBPARAM_TYPE cb = c.cb();
            MSP_HANDLE hd = nullptr;
            if (MSP_init(&hd, "MSP.JPEGDEC", MSP_PROFILE_DEFAULT, &cb) != 0) {
                failures = repeats;
                return;
            }
            auto* comp = static_cast<MSP_COMPONENT_TYPE*>(hd);
            memcpy(reinterpret_cast<void*>(uintptr_t(kIn)), f.data(), f.size());
            auto t0 = Clock::now();
            for (int i = 0; i < repeats; ++i) {
                MSP_BUFFER_TYPE in{};
                in.pBuffer[0] = reinterpret_cast<uint8_t*>(uintptr_t(kIn));
                in.nAllocLen[0] = uint32_t(f.size());
                if (comp->open(hd, &in) != 0) {
                    ++failures;
                    continue;
                }
                MSP_BUFFER_TYPE out{};
                out.nPortIndex = 1;
                out.pBuffer[0] = reinterpret_cast<uint8_t*>(uintptr_t(kOut));
                out.pBuffer[1] = reinterpret_cast<uint8_t*>(uintptr_t(kOutChroma));
                out.nAllocLen[0] = ((w + 15) & ~15u) * ((h + 15) & ~15u);
                out.nAllocLen[1] = out.nAllocLen[0] / 2;
                if (comp->process(hd, &out, 0) != 0) ++failures;
                comp->close(hd);
            }
            model = seconds(t0, Clock::now());
            MSP_deInit(hd);
        });
    }
    std::vector<uint8_t> planes;
    auto t0 = Clock::now();
    for (int i = 0; i < repeats; ++i) turbo_decode(f, planes);
    const double turbo = seconds(t0, Clock::now());
    const double fm = model > 0 ? repeats / model : 0, ft = repeats / turbo;
    printf("%4ux%-4u  coprocessor model %8.2f fps   libjpeg-turbo %8.2f fps   model/turbo %.3f%s\n", w, h, fm, ft, fm / ft,
           failures ? "   (decodes failed)" : "");
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = argc > 1 ? atoi(argv[1]) : 3;
    if (repeats < 1) repeats = 1;
    printf("JPEG decoding, 4:2:0, quality 90, %d repeats each\n", repeats);
    measure(640, 480, repeats);
    measure(2592, 1952, repeats);
    return 0;
}
