// Pictures per second of "MSP.JPEGDEC" on the coprocessor model (the whole
// provider path: open with the header parse, process with the set-up,
// every sequence and its interrupt, close) beside libjpeg-turbo decoding
// the same 4:2:0 files (raw planes, no upsampling) under the same qemu-arm,
// with its SIMD off and with NEON forced, in rounds taking turns (see
// jpeg_bench_peers.h). Run by hand:
//   qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/lib jpeg_dec_bench [pictures a round [rounds]]
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "fw_test.h"
#include "jpeg_bench_peers.h"
#include "jpeg_dec.h"
#include "jpeg_dec_images.h"
#include "jpege_node.h"
#include "soc/memory.h"

extern "C" {
#include <jpeglib.h>
}

namespace {

constexpr uint32_t kIn = sim::kTiledBase;
constexpr uint32_t kOut = sim::tiled_view_base(sim::kTiledPage);
// The gap of 8 MiB holds the luma of the larger picture, 2592 x 1952 or about 5.06 million bytes
// once aligned.
constexpr uint32_t kOutChroma = kOut + 0x800000;

void turbo_decode(const std::vector<uint8_t>& f, std::vector<uint8_t>& planes) {
    jpeg_decompress_struct ci;
    jpeg_error_mgr err;
    // The standard handler ends the program on a fatal error, so there is no status to check after
    // the calls below.
    ci.err = jpeg_std_error(&err);
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, f.data(), f.size());
    jpeg_read_header(&ci, TRUE);
    // Raw output has to be chosen between reading the header and starting the decompression.
    ci.raw_data_out = TRUE;
    jpeg_start_decompress(&ci);
    const uint32_t w = ci.comp_info[0].width_in_blocks * 8, cw = ci.comp_info[1].width_in_blocks * 8;
    // There is room for one MCU row only, 16 luma lines and 8 of each chroma plane, and each read
    // overwrites the last. At 640 wide that is 640 * 16 + 320 * 16 = 15360 bytes, with Cb at 10240
    // and Cr at 12800.
    planes.resize(size_t(w) * 16 + size_t(cw) * 16);
    JSAMPROW y[16], cb[8], cr[8];
    for (int i = 0; i < 16; ++i) y[i] = &planes[size_t(i) * w];
    for (int i = 0; i < 8; ++i) cb[i] = &planes[size_t(w) * 16 + size_t(i) * cw], cr[i] = &planes[size_t(w) * 16 + size_t(8 + i) * cw];
    JSAMPARRAY p[3] = {y, cb, cr};
    while (ci.output_scanline < ci.output_height) jpeg_read_raw_data(&ci, p, 16);
    jpeg_finish_decompress(&ci);
    jpeg_destroy_decompress(&ci);
}

std::vector<uint8_t> image(uint32_t w, uint32_t h) {
    jpegdec_test::ImageShape s;
    s.w = w, s.h = h;
    return jpegdec_test::make_jpeg(s);
}

void measure(jpeg_bench::Peers& peers, uint32_t w, uint32_t h, uint32_t n, uint32_t count) {
    const std::vector<uint8_t> f = image(w, h);
    fwtest::Board b(jpege_node::board_options());
    b.translate();
    b.run([&] {
        jpege_node::fresh_image();
        jpege_node::Client c;
        MSP_APPCBPARAM_TYPE cb = c.cb();
        MSP_HANDLE hd = nullptr;
        if (MSP_init(&hd, "MSP.JPEGDEC", MSP_PROFILE_DEFAULT, &cb) != 0) {
            printf("%ux%u: MSP.JPEGDEC did not start\n", w, h);
            return;
        }
        auto* comp = static_cast<MSP_COMPONENT_TYPE*>(hd);
        memcpy(reinterpret_cast<void*>(uintptr_t(kIn)), f.data(), f.size());
        // Gives the seconds for the whole batch, or -1.0 as soon as a picture fails. The file was
        // copied in beforehand, so that copy is not timed.
        auto model = [&](uint32_t pictures) {
            const auto t0 = jpeg_bench::Clock::now();
            for (uint32_t i = 0; i < pictures; ++i) {
                MSP_BUFFER_TYPE in{};
                in.pBuffer[0] = reinterpret_cast<uint8_t*>(uintptr_t(kIn));
                in.nAllocLen[0] = uint32_t(f.size());
                // No close is needed on this path, since a failed open has closed the provider
                // itself.
                if (comp->open(hd, &in) != 0) return -1.0;
                MSP_BUFFER_TYPE out{};
                out.nPortIndex = 1;
                out.pBuffer[0] = reinterpret_cast<uint8_t*>(uintptr_t(kOut));
                out.pBuffer[1] = reinterpret_cast<uint8_t*>(uintptr_t(kOutChroma));
                // Both sides are rounded up to 16, so 1944 lines count as 1952; 4:2:0 chroma takes
                // half as many bytes as luma.
                out.nAllocLen[0] = ((w + 15) & ~15u) * ((h + 15) & ~15u);
                out.nAllocLen[1] = out.nAllocLen[0] / 2;
                // The result is kept until after the close, so a failed picture does not leave the
                // provider open.
                const bool ok = comp->process(hd, &out, 0) == 0;
                comp->close(hd);
                if (!ok) return -1.0;
            }
            return jpeg_bench::seconds(t0, jpeg_bench::Clock::now());
        };
        jpeg_bench::rounds(peers, w, h, 0, n, count, model);
        MSP_deInit(hd);
    });
}

}  // namespace

int main(int argc, char** argv) {
    jpeg_bench::Peers peers([](uint32_t w, uint32_t h, uint32_t) {
        // The file is made once, when the job is created, and stays out of the decoding job
        // itself. Shared ownership keeps both buffers alive after this function returns, and the
        // planes keep their memory between runs, so only the first decode has to allocate them.
        auto f = std::make_shared<std::vector<uint8_t>>(image(w, h));
        auto planes = std::make_shared<std::vector<uint8_t>>();
        return std::function<void()>([f, planes] { turbo_decode(*f, *planes); });
    });
    uint32_t n, count;
    jpeg_bench::arguments(argc, argv, &n, &count);
    printf("JPEG decoding, 4:2:0, quality 90, median of %u rounds\n", count);
    measure(peers, 640, 480, jpeg_bench::pictures(n, 640, 480), count);
    measure(peers, 2592, 1944, jpeg_bench::pictures(n, 2592, 1944), count);
    return 0;
}
