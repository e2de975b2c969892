// libx264 for the H.264 encoder personality (see h264enc_x264.h).
#include "h264enc_x264.h"

#include <cstdio>
#include <cstring>

#include <dlfcn.h>

#include "board/outside_library.h"

namespace sim::mvxhd {

namespace {
// The library fills this block itself, in x264_open and in x264_retarget, so it must never be
// smaller than the library's record.
constexpr size_t kParamSize = 1024;            // x264_param_t is 944 bytes in build 164
// Byte offsets of the three fields set by direct copy; they hold for this build's layout only,
// while the other settings go through param_parse by name.
constexpr size_t kParamWidth = 28, kParamHeight = 32, kParamCsp = 36;
} // namespace

// The load runs once, on first use, and its outcome is kept: after a failure ok stays false and
// later calls do not try again.
const X264& x264() {
    static const X264 x = [] {
        X264 r;
        void* l = sim::open_outside_library("/usr/lib/arm-linux-gnueabihf/libx264.so.164");
        if (!l) {
            std::fprintf(stderr, "mvxhd: libx264 for armhf is missing (tools/setup): %s\n", dlerror());
            return r;
        }
#define X_SYM(field, name) r.field = reinterpret_cast<decltype(r.field)>(dlsym(l, name));
        X_SYM(param_default_preset, "x264_param_default_preset")
        X_SYM(param_parse, "x264_param_parse")
        X_SYM(param_apply_profile, "x264_param_apply_profile")
        X_SYM(picture_init, "x264_picture_init")
        X_SYM(encoder_open, "x264_encoder_open_164")
        X_SYM(encoder_headers, "x264_encoder_headers")
        X_SYM(encoder_encode, "x264_encoder_encode")
        X_SYM(encoder_close, "x264_encoder_close")
        X_SYM(encoder_parameters, "x264_encoder_parameters")
        X_SYM(encoder_reconfig, "x264_encoder_reconfig")
        X_SYM(encoder_delayed_frames, "x264_encoder_delayed_frames")
#undef X_SYM
        r.ok = r.param_default_preset && r.param_parse && r.param_apply_profile && r.picture_init && r.encoder_open &&
               r.encoder_headers && r.encoder_encode && r.encoder_close;
        // The three entry points outside ok may be null, so their callers test them before use.
        return r;
    }();
    return x;
}

// Returns null when the library is missing or refuses the settings; otherwise the caller owns the
// encoder and must end it with encoder_close.
void* x264_open(const X264Settings& s) {
    const X264& x = x264();
    if (!x.ok) return nullptr;
    alignas(8) uint8_t param[kParamSize] = {};
    // This fills the whole record, so it has to precede the settings below, which override parts
    // of the preset.
    x.param_default_preset(param, "veryfast", "zerolatency");
    int32_t csp = kCspNv12;
    std::memcpy(param + kParamWidth, &s.width, 4);
    std::memcpy(param + kParamHeight, &s.height, 4);
    std::memcpy(param + kParamCsp, &csp, 4);
    char buf[32];
    x.param_parse(param, "threads", "1");
    // The library starts no periodic IDR pictures of its own; the caller gives each picture's
    // type.
    x.param_parse(param, "keyint", "infinite");
    // An I picture stays an I picture: the library would make an IDR of one
    // that comes long enough after the last, closing the group before it.
    x.param_parse(param, "min-keyint", "1000000000");
    x.param_parse(param, "scenecut", "0");
    std::snprintf(buf, sizeof buf, "%d", s.bframes > 0 ? (s.bframes > 16 ? 16 : s.bframes) : 0);
    x.param_parse(param, "bframes", buf);
    if (s.bframes > 0) {
        x.param_parse(param, "b-adapt", "0");
        x.param_parse(param, "b-pyramid", "none");
    }
    x.param_parse(param, "annexb", "1");
    // Parameter sets stay out of the coded pictures; the session fetches them once through
    // encoder_headers and inserts them by its header masks.
    x.param_parse(param, "repeat-headers", "0");
    x.param_parse(param, "log", "-1");
    // Each term falls back on its own: 25000 with unit 0 gives "25000/1000", 25 pictures a second.
    std::snprintf(buf, sizeof buf, "%d/%d", s.fpsMilli > 0 ? s.fpsMilli : 30000, s.fpsUnit > 0 ? s.fpsUnit : 1000);
    x.param_parse(param, "fps", buf);
    // Bits become kilobits: 4000000 gives "4000", while 16384 or less gives 2000. The same number
    // as buffer size holds one second at that rate.
    std::snprintf(buf, sizeof buf, "%d", s.bitrate > 16384 ? s.bitrate / 1000 : 2000);
    x.param_parse(param, "bitrate", buf);
    x.param_parse(param, "vbv-maxrate", buf);
    x.param_parse(param, "vbv-bufsize", buf);
    // The level comes as ten times its number, so 41 becomes "4.1"; for 9, zero or a negative
    // value the choice is left to the library.
    if (s.level > 0 && s.level != 9) {
        std::snprintf(buf, sizeof buf, "%d.%d", s.level / 10, s.level % 10);
        x.param_parse(param, "level", buf);
    }
    if (s.sliceMaxMbs > 0) {
        std::snprintf(buf, sizeof buf, "%d", s.sliceMaxMbs);
        x.param_parse(param, "slice-max-mbs", buf);
    }
    if (s.sliceMaxBytes > 0) {
        std::snprintf(buf, sizeof buf, "%d", s.sliceMaxBytes);
        x.param_parse(param, "slice-max-size", buf);
    }
    if (s.deblock) {
        std::snprintf(buf, sizeof buf, "%d:%d", s.deblockAlpha, s.deblockBeta);
        x.param_parse(param, "deblock", buf);
    } else {
        x.param_parse(param, "no-deblock", "1");   // "deblock" "0" would mean offsets 0:0
    }
    // The profile comes last because it restricts what the settings above have chosen.
    x.param_apply_profile(param, s.profile == 66 ? "baseline" : s.profile == 77 ? "main" : "high");
    return x.encoder_open(param);
}

// On false the caller keeps its old bitrate on record, so it asks again at the next picture.
bool x264_retarget(void* enc, int32_t bitrate) {
    const X264& x = x264();
    if (!x.ok || !x.encoder_parameters || !x.encoder_reconfig || bitrate <= 16384) return false;
    alignas(8) uint8_t param[kParamSize] = {};
    // Starting from the encoder's current parameters keeps everything but the rate settings as it
    // was.
    x.encoder_parameters(enc, param);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d", bitrate / 1000);
    x.param_parse(param, "bitrate", buf);
    x.param_parse(param, "vbv-maxrate", buf);
    // A quarter-second buffer from the change on, so that the new target
    // holds within a few pictures.
    std::snprintf(buf, sizeof buf, "%d", bitrate / 4000 > 1 ? bitrate / 4000 : 1);
    // For 4000000 the rate is 4000 and the buffer 1000 kilobits.
    x.param_parse(param, "vbv-bufsize", buf);
    return x.encoder_reconfig(enc, param) >= 0;
}

} // namespace sim::mvxhd
