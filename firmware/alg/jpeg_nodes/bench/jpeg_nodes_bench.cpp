// Files per second of a 2592 x 1944 still capture through the thumbnail
// and main JPEG nodes on the coprocessor model (the thumbnail file, the
// EXIF header with its defaults and the thumbnail, the scan, EOI) beside
// libjpeg-turbo coding the same 4:2:0 picture at quality 90 with an APP1
// block of the same size under the same qemu-arm, with its SIMD off and
// with NEON forced, in rounds taking turns (jpeg_bench_peers.h). Run by hand:
//   qemu-arm -L /usr/arm-linux-gnueabihf jpeg_nodes_bench [files [rounds]]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "fw_test.h"
#include "jpeg_bench_peers.h"
#include "jpeg_bench_turbo.h"
#include "jpege_node.h"
#include "node_rig.h"
#include "vkmm_osal.h"

namespace {

using namespace rig;
using jpege_test::Picture;

size_t turbo_file(const Picture& p, const std::vector<uint8_t>& app1) {
    return jpeg_bench::turbo_encode_420({p.w, p.h, p.cw, p.ch, p.y.data(), p.cb.data(), p.cr.data()}, 90, 0, &app1);
}

// A copy of a frame's record that the node may release and free: the
// buffer keeps a reference of the original.
BUFMGR_FRAME* loan(const BUFMGR_FRAME* f) {
    auto* c = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 8, 0, nullptr));
    *c = *f;
    c->nRefCount = 2;
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    jpeg_bench::Peers peers([](uint32_t w, uint32_t h, uint32_t app1Size) {
        auto pic = std::make_shared<Picture>(jpege_test::make_picture(w, h, 0));
        auto app1 = std::make_shared<std::vector<uint8_t>>(app1Size, 0x20);
        memcpy(app1->data(), "Exif\0\0", 6);
        return std::function<void()>([pic, app1] { (void)turbo_file(*pic, *app1); });
    });
    uint32_t n, count;
    jpeg_bench::arguments(argc, argv, &n, &count);
    const uint32_t W = 2592, H = 1944;
    printf("Still capture to an EXIF JPEG file, %ux%u 4:2:0 with a 160x120 thumbnail, quality 90, %u files a round, "
           "median of %u rounds\n", W, H, n, count);
    const Picture pic = jpege_test::make_picture(W, H, 0), tpic = jpege_test::make_picture(160, 120, 0);
    fwtest::Board b(jpege_node::board_options());
    b.translate();
    b.run([&] {
        jpege_node::fresh_image();
        Rig r;
        Settings s;
        s.width = W, s.height = H, s.maxSize = 0x400000;
        r.apply(s);
        Node tn("MSP.NODE.JPEGE_THUMB", kThumbMap, r);
        Node mn("MSP.NODE.JPEGE", kMainMap, r);
        JPEG_NODE_SYSCONFIG_NOTICE nt{1, r.root()};
        BUFMGR_FRAME* mainF = frame(r, 2, W, 1952, &pic);
        mainF->nValidHeight = 1952;
        BUFMGR_FRAME* thumbF = frame(r, 2, 160, 128, &tpic);
        BUFMGR_FRAME* out = output(r, s.maxSize + 0x1000);
        uint32_t generation = 1;
        std::vector<uint8_t> last;
        auto one = [&]() {
            nt.nGeneration = generation++;
            reinterpret_cast<TOOLS_VPROP*>(r.sys() + SYS_CONFIG_NODE_PORT5_IMAGE)->nHeight = H;
            mn.c()->control(mn.h, 5, &nt);
            r.put(kMainMap[3], loan(mainF));
            r.put(kMainMap[4], out);
            r.put(kThumbMap[2], loan(thumbF));
            if (tn.run(r) != 0 || mn.run(r) != 0 || !out->nValidWidth) return false;
            last.assign(out->pPlane[0], out->pPlane[0] + out->nValidWidth);
            return true;
        };
        if (!one()) {
            printf("the first file failed\n");
            return;
        }
        jpege_test::Decoded d = jpege_test::decode(last);
        // the peer's APP1 block: the size of the file's own
        const uint32_t app1 = (uint32_t(last[4]) << 8 | last[5]) - 2;
        printf("the file: %zu bytes, APP1 %u bytes, decodes %s, PSNR %.1f dB\n", last.size(), app1,
               d.ok && d.warnings == 0 ? "cleanly" : "with faults", jpege_test::psnr(d.pic.y, pic.y));
        auto model = [&](uint32_t files) {
            const auto t0 = jpeg_bench::Clock::now();
            for (uint32_t i = 0; i < files; ++i)
                if (!one()) return -1.0;
            return jpeg_bench::seconds(t0, jpeg_bench::Clock::now());
        };
        jpeg_bench::rounds(peers, W, H, app1, n, count, model);
    }, sim::kProcAppM3, 5);
    return 0;
}
