// The MD5 digest of a displayed picture as ffmpeg's framemd5 of NV12 counts
// it: the active region's luma rows, then its chroma rows, packed. The
// digest is libavutil's, opened when first used (as the accelerator's model
// opens libavcodec). Shared by the decoder's tests, its board test module
// and its benchmark.
#pragma once
#include <dlfcn.h>

#include <cstdint>
#include <vector>

#include "mfi_video.h"

inline void picture_md5(const MFI_VideoBufDesc& d, uint8_t sum[16]) {
    using Md5Sum = void (*)(uint8_t*, const uint8_t*, size_t);
    static Md5Sum sum_fn = reinterpret_cast<Md5Sum>(
        dlsym(dlopen("/usr/lib/arm-linux-gnueabihf/libavutil.so.57", RTLD_NOW | RTLD_LOCAL), "av_md5_sum"));
    const MFI_Rect& r = d.activeFrameRegion;
    auto* y = reinterpret_cast<const uint8_t*>(d.planeDesc[0].buf);
    auto* uv = reinterpret_cast<const uint8_t*>(d.planeDesc[1].buf);
    const int w = r.bottomRightX - r.topLeftX;
    std::vector<uint8_t> packed;
    for (int row = r.topLeftY; row < r.bottomRightY; row++) {
        const uint8_t* p = y + row * d.imagePitch[0] + r.topLeftX;
        packed.insert(packed.end(), p, p + w);
    }
    for (int row = r.topLeftY / 2; row < r.bottomRightY / 2; row++) {
        const uint8_t* p = uv + row * d.imagePitch[1] + r.topLeftX;
        packed.insert(packed.end(), p, p + w);
    }
    for (int k = 0; k < 16; k++) sum[k] = 0;
    if (sum_fn) sum_fn(sum, packed.data(), packed.size());
}
