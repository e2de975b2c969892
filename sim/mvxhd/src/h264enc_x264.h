// libx264 as the accelerator's H.264 encoder personality (and the
// encoder's benchmark) uses it: opened with dlopen on first use, with our
// own declarations of the few entry points and records used, after the
// library's documented interface (x264.h, build 164). The parameter and
// picture records are opaque blocks the library initialises itself; only
// their documented fields named below are set.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sim::mvxhd {

struct X264Nal {
    int refIdc, type, longStartCode, firstMb, lastMb, payloadSize;
    uint8_t* payload;
    int padding;
};
static_assert(sizeof(X264Nal) == 32, "x264_nal_t");
struct X264Image {
    int csp, planes;
    int stride[4];
    uint8_t* plane[4];
};
constexpr size_t kPictureSize = 256;           // x264_picture_t: 192 bytes
constexpr size_t kPictureType = 0, kPicturePts = 16, kPictureImage = 36;
constexpr int kCspNv12 = 0x0004;
constexpr int kTypeIdr = 0x0001, kTypeI = 0x0002, kTypeP = 0x0003, kTypeBref = 0x0004, kTypeB = 0x0005;

struct X264 {
    int (*param_default_preset)(void*, const char*, const char*) = nullptr;
    int (*param_parse)(void*, const char*, const char*) = nullptr;
    int (*param_apply_profile)(void*, const char*) = nullptr;
    void (*picture_init)(void*) = nullptr;
    void* (*encoder_open)(void*) = nullptr;
    int (*encoder_headers)(void*, X264Nal**, int*) = nullptr;
    int (*encoder_encode)(void*, X264Nal**, int*, void*, void*) = nullptr;
    void (*encoder_close)(void*) = nullptr;
    // Run-time changes (the rate control's target); either may be missing.
    void (*encoder_parameters)(void*, void*) = nullptr;
    int (*encoder_reconfig)(void*, void*) = nullptr;
    // Pictures given that the library has not handed out yet (may be missing).
    int (*encoder_delayed_frames)(void*) = nullptr;
    bool ok = false;
};
// The library, opened on first use (ok false when it is missing).
const X264& x264();

// One stream's settings: NV12 input, one thread, no look-ahead of its own,
// Annex B units, the types forced picture by picture. With B pictures the
// library holds `bframes` pictures back and hands them out in coding order.
struct X264Settings {
    int32_t width, height;
    int32_t fpsMilli, fpsUnit;   // frame rate fpsMilli / fpsUnit
    int32_t bitrate;             // bits a second
    int32_t level;               // 10 .. 51 (9: 1b), else the library's choice
    int32_t profile;             // 66, 77 or 100
    // Slices: at most this many macroblocks (0: no bound), at most this
    // many bytes (0: no bound).
    int32_t sliceMaxMbs = 0, sliceMaxBytes = 0;
    // The loop filter, and its two offsets (the slice header's, halved).
    bool deblock = true;
    int32_t deblockAlpha = 0, deblockBeta = 0;
    // B pictures at most between two anchors (0: none); never referenced.
    int32_t bframes = 0;
};
// An encoder, or nullptr. Its rate control runs with a one-second buffer,
// so that its target can change while it runs.
void* x264_open(const X264Settings& s);
// A new target bit rate for a running encoder; false when the library
// cannot change it.
bool x264_retarget(void* enc, int32_t bitrate);

} // namespace sim::mvxhd
