// Test support of the decoders on the accelerator: the MD5 of a displayed
// picture's active region, packed as NV12 (luma rows, then the interleaved
// chroma rows), which is what ffmpeg's -pix_fmt nv12 -f framemd5 hashes.
// libavutil's digest is opened when first used, as the model opens
// libavcodec.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "mfi_video.h"

inline std::string picture_md5(const MFI_VideoBufDesc& d) {
    using Md5Sum = void (*)(uint8_t*, const uint8_t*, size_t);
    static Md5Sum sum_fn = reinterpret_cast<Md5Sum>(
        dlsym(dlopen("/usr/lib/arm-linux-gnueabihf/libavutil.so.57", RTLD_NOW | RTLD_LOCAL), "av_md5_sum"));
    const MFI_Rect& r = d.activeFrameRegion;
    auto* y = reinterpret_cast<const uint8_t*>(d.planeDesc[0].buf);
    auto* uv = reinterpret_cast<const uint8_t*>(d.planeDesc[1].buf);
    int w = r.bottomRightX - r.topLeftX;
    std::vector<uint8_t> packed;
    for (int row = r.topLeftY; row < r.bottomRightY; row++) {
        const uint8_t* p = y + row * d.imagePitch[0] + r.topLeftX;
        packed.insert(packed.end(), p, p + w);
    }
    for (int row = r.topLeftY / 2; row < r.bottomRightY / 2; row++) {
        const uint8_t* p = uv + row * d.imagePitch[1] + r.topLeftX;
        packed.insert(packed.end(), p, p + w);
    }
    uint8_t sum[16] = {};
    if (sum_fn) sum_fn(sum, packed.data(), packed.size());
    char hex[33];
    for (int k = 0; k < 16; k++) snprintf(hex + 2 * k, 3, "%02x", sum[k]);
    return hex;
}
