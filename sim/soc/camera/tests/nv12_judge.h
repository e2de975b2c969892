// ffmpeg, the independent judge of the ISP's pictures: its conversion of a
// raw frame of the synthetic scene to NV12, and the PSNR of a picture
// against it plane by plane. Used by the ISP model's own tests, the
// driver's road tests and the board test in mediacore.
#pragma once
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "camera/isp_model.h"

namespace isp_rig {

// ffmpeg's conversion of a RAW10 R, Gr, Gb, B frame (scaled to 16 bits) to
// NV12 of w x h with its bilinear scaler, BT.601 full range.
inline std::vector<uint8_t> ffmpeg_nv12(const sim::isp::RawFrame& f, uint32_t w, uint32_t h) {
    std::string base = "/tmp/corvan_isp_" + std::to_string(getpid());
    std::vector<uint8_t> raw(f.pixels.size() * 2);
    for (size_t i = 0; i < f.pixels.size(); ++i) {
        uint16_t v = uint16_t(f.pixels[i] << 6);
        raw[2 * i] = uint8_t(v);
        raw[2 * i + 1] = uint8_t(v >> 8);
    }
    FILE* o = fopen((base + ".raw").c_str(), "wb");
    if (!o) return {};
    fwrite(raw.data(), 1, raw.size(), o);
    fclose(o);
    std::string cmd = "env -u LD_LIBRARY_PATH ffmpeg -v error -y -f rawvideo -pix_fmt bayer_rggb16le -s " +
                      std::to_string(f.width) + "x" + std::to_string(f.height) + " -i " + base + ".raw -vf scale=" +
                      std::to_string(w) + ":" + std::to_string(h) +
                      ":flags=bilinear:out_color_matrix=bt601:out_range=full -pix_fmt nv12 -f rawvideo " + base + ".nv12";
    std::vector<uint8_t> out;
    if (std::system(cmd.c_str()) == 0) {
        FILE* in = fopen((base + ".nv12").c_str(), "rb");
        if (in) {
            out.resize(size_t(w) * h * 3 / 2);
            out.resize(fread(out.data(), 1, out.size(), in));
            fclose(in);
        }
    }
    unlink((base + ".raw").c_str());
    unlink((base + ".nv12").c_str());
    return out;
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) se += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * n / se);
}

// PSNR of each plane of an NV12 picture of w x h (luma and interleaved
// chroma packed, lines w bytes long) against ffmpeg's NV12 of the same
// size; Cb and Cr apart.
struct PlanePsnr {
    double y = 0, cb = 0, cr = 0;
};
inline PlanePsnr nv12_psnr(const uint8_t* luma, const uint8_t* chroma, const std::vector<uint8_t>& ref, uint32_t w,
                           uint32_t h) {
    const size_t ny = size_t(w) * h, nc = ny / 2;
    PlanePsnr p;
    if (ref.size() != ny + nc) return p;
    p.y = psnr(luma, ref.data(), ny);
    std::vector<uint8_t> cb, cr, rcb, rcr;
    for (size_t i = 0; i + 1 < nc; i += 2) {
        cb.push_back(chroma[i]);
        cr.push_back(chroma[i + 1]);
        rcb.push_back(ref[ny + i]);
        rcr.push_back(ref[ny + i + 1]);
    }
    p.cb = psnr(cb.data(), rcb.data(), cb.size());
    p.cr = psnr(cr.data(), rcr.data(), cr.size());
    return p;
}

}  // namespace isp_rig
