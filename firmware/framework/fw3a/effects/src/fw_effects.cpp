// The image-effects plug-in: the effect table, the common tools, the
// thirteen effects and the built-in tuning.
#include "fw_effects.h"

#include <string.h>

#include "dcc_decode.h"
#include "dcc_session.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/effects/src/fw_effects"
#define FWEFF_GROUP VKMM_OSAL_TRACEGRP_CAM3A

// Equal total size lets effects_dcc_parse decode straight into e->tuning. A field added to only
// one side stops the build here, instead of making the decoder write past the record or leave its
// tail unset. Two fields swapped in order keep the size and pass.
static_assert(dcc_record_size(DCC_LAYOUT_EFFECTS) == sizeof(Cam3AEffectsTuning), "the component decodes into the record");

extern "C" {

namespace {

// A macro rather than a function, so that __LINE__ expands where it is used and the trace names
// the check that failed.
#define FWEFF_NULL() VKMM_OSAL_TRACE_ERR(FWEFF_GROUP, "FWEFF : NULL pointer %d", __LINE__)
#define FWEFF_ENTER() VKMM_OSAL_TRACE_INF(FWEFF_GROUP, "FWEFF : Enter")
#define FWEFF_EXIT(ok) VKMM_OSAL_TRACE_INF(FWEFF_GROUP, "FWEFF : Exit %s", (ok) ? "ok" : "fail")

// ---- the built-in tuning ------------------------------------------------------------------
// Tables given only in shape are written down here:
// - solarize and black board: 0 for entries 0-3, rising linearly to 128 at
//   entry 180, falling linearly to 0 at entry 1022; 0 at 1023;
// - white board: 0 at entries 0 and 1, rising linearly to 255 at entry 648,
//   255 after;
// - posterize: 17 levels from the thresholds below.
// Aqua, grayscale and sepia share one RGB-to-YUV luma row (77, 150, 29:
// a sum of 256, so grey stays grey and white does not clip) with zero
// chroma rows; their offsets give the constant chroma of each effect.
constexpr uint8_t ramp(int32_t i, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // The line through (x0, y0) and (x1, y1) at i, rounded to the nearest.
    int32_t num = (y1 - y0) * (i - x0) * 2, den = (x1 - x0) * 2;
    // Integer division truncates towards zero, so half the divisor is added with the sign of the
    // numerator. Entry 4 of the rising solarize line gives (256 + 177) / 354 = 1, for an exact
    // 0.72. Entry 184 on the falling line gives (-1024 - 842) / 1684 = -1, so 128 becomes 127. x1
    // must be greater than x0, and both y values must fit a byte.
    int32_t v = y0 + (num + (num >= 0 ? den / 2 : -den / 2)) / den;
    return uint8_t(v);
}

// With both chroma rows zero, the colour of a pixel no longer matters and cb and cr alone set the
// chroma. The luma offset given as 0 is only a start value: set_default_rgb2yuv overwrites it.
constexpr Cam3AColorBlock luma_only(int16_t cb, int16_t cr) {
    return {{{77, 150, 29}, {0, 0, 0}, {0, 0, 0}}, {0, cb, cr}};
}

// The empty braces zero the whole record first, so the byte fields that are not assigned below
// stay 0.
constexpr Cam3AEffectsTuning make_default_tuning() {
    Cam3AEffectsTuning t{};
    t.colorSwap = {{{-105, 518, -157}, {-44, -162, 462}, {429, -161, -11}}, {0, 0, 0}};
    t.aqua = luma_only(45, -50);
    t.grayscale = luma_only(0, 0);
    t.sepia = luma_only(-25, 20);
    // The four values are in the order in which control_with_offsets adds them: brightness,
    // contrast, saturation, sharpness.
    const int8_t natural[4] = {-20, 0, 5, 0}, vivid[4] = {50, 5, 0, 0}, black[4] = {-20, 80, 50, 0},
                 white[4] = {-80, 100, 30, 0};
    for (int k = 0; k < 4; ++k) {
        t.natural[k] = natural[k];
        t.vivid[k] = vivid[k];
        t.blackBoardOffsets[k] = black[k];
        t.whiteBoardOffsets[k] = white[k];
    }
    // Thresholds must rise, because the loop below keeps the last one that is not above i. Entry
    // 500 passes 400 but not 518, so it takes level 208. The first threshold is 0, so each entry
    // finds a level, and the top level is 255 because 256 does not fit a byte.
    const int32_t steps[17] = {0, 22, 32, 44, 58, 70, 86, 108, 136, 172, 214, 264, 320, 400, 518, 680, 994};
    const uint8_t levels[17] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 255};
    for (int32_t i = 0; i < CAM3A_GAMMA_ENTRIES; ++i) {
        // The segments share their end points, so the curve has no jump at 180, where it peaks at
        // 128. Halfway down, at entry 601, it is 64.
        uint8_t sol = i <= 3 ? 0 : i <= 180 ? ramp(i, 3, 0, 180, 128) : i <= 1022 ? ramp(i, 180, 128, 1022, 0) : 0;
        t.solarize[i] = sol;
        t.blackBoard[i] = sol;
        t.whiteBoard[i] = i <= 1 ? 0 : i <= 648 ? ramp(i, 1, 0, 648, 255) : 255;
        uint8_t p = 0;
        for (int k = 0; k < 17; ++k)
            if (i >= steps[k]) p = levels[k];
        t.posterize[i] = p;
    }
    return t;
}

// Takes a 32-bit value so that a sum is limited before it is narrowed: 90 + 50 arrives as 140 and
// becomes 100, where a plain int8_t would wrap to a negative number.
int8_t clamp100(int32_t v) { return int8_t(v < -100 ? -100 : v > 100 ? 100 : v); }

// ---- the shared steps of the effects ----------------------------------------------------------
enum CcStep { CC_SATURATION, CC_CLEAR, CC_COLOR_SWAP, CC_IDENTITY };
// Clearing only drops the present flag and leaves the tables in the record as they are. The other
// two steps act only when the caller marked the gamma block as present, and they set the enable
// byte themselves.
enum GammaStep { GAMMA_CLEAR, GAMMA_TABLE, GAMMA_INVERT };

// One effect written as data for run_steps. The exec functions fill it by position, so the order
// of the fields matters. Offsets are stored instead of pointers because each instance carries its
// own tuning record.
struct EffectSteps {
    CcStep cc;
    // The RGB-to-YUV block an effect loads before the contrast and
    // brightness step (the tuning record's), or none to keep the block.
    size_t yuvBlock;  // offset in the tuning record, 0 for none
    // Only GAMMA_TABLE reads the table offset that follows; the other steps pass 0 for it.
    GammaStep gamma;
    size_t table;  // offset of the gamma table in the tuning record
};

// Applies an effect in place on the caller's record: first colour correction, then RGB-to-YUV,
// then gamma. Blocks that the caller marks absent are skipped without an error, so sepia without
// an RGB-to-YUV block gives no tint.
int32_t run_steps(Cam3AEffectsInstance* e, Cam3AEffectsIo* io, const EffectSteps& s) {
    FWEFF_ENTER();
    if (!e || !io) {
        FWEFF_NULL();
        return -1;
    }
    const uint8_t* tuning = reinterpret_cast<const uint8_t*>(&e->tuning);
    switch (s.cc) {
    case CC_SATURATION:
        // Maps the setting from -100..100 to a step of -16..16. A setting of 40 gives 2560 / 100 =
        // 25, then 25 / 4 = 6. Both divisions truncate, so settings from -6 to 6 give step 0 and
        // leave the matrix unchanged.
        if (io->ccPresent) effects_adjust_saturation(io->cc.c, ((e->config.saturation * 64) / 100) / 4);
        break;
    case CC_CLEAR: io->ccPresent = 0; break;
    case CC_COLOR_SWAP:
        // The whole block is replaced, offsets included, so the saturation setting has no
        // influence on this effect.
        if (io->ccPresent) io->cc = e->tuning.colorSwap;
        break;
    case CC_IDENTITY:
        if (io->ccPresent) io->cc = {{{256, 0, 0}, {0, 256, 0}, {0, 0, 256}}, {0, 0, 0}};
        break;
    }
    if (io->rgb2yuvPresent) {
        // Must come before set_default_rgb2yuv, which scales whatever block is in io. Loaded
        // afterwards, the tuning block would wipe out the contrast scaling and the brightness
        // offset. The copy also keeps the tuning record itself unscaled for the next frame.
        if (s.yuvBlock) memcpy(&io->rgb2yuv, tuning + s.yuvBlock, sizeof io->rgb2yuv);
        const Cam3AColorBlock& m = io->rgb2yuv;
        // Traced before the scaling, so the log shows the input of the contrast and brightness
        // step and not its result.
        VKMM_OSAL_TRACE_INF(FWEFF_GROUP, "Effects input RGB2YUV matrix");
        for (int r = 0; r < 3; ++r)
            VKMM_OSAL_TRACE_INF(FWEFF_GROUP, "%d %d %d ", m.c[r][0], m.c[r][1], m.c[r][2]);
        VKMM_OSAL_TRACE_INF(FWEFF_GROUP, "%d %d %d ", m.o[0], m.o[1], m.o[2]);
        if (set_default_rgb2yuv(e, io) != 0) return -1;
    }
    switch (s.gamma) {
    case GAMMA_CLEAR: io->gammaPresent = 0; break;
    case GAMMA_TABLE:
        if (io->gammaPresent) {
            // The same curve goes to all three channels. The enable byte is set only inside this
            // branch, so a record without gamma keeps the byte it came with.
            for (int k = 0; k < 3; ++k) memcpy(io->gamma[k], tuning + s.table, CAM3A_GAMMA_ENTRIES);
            io->gammaEnable = 1;
        }
        break;
    case GAMMA_INVERT:
        if (io->gammaPresent) {
            // Inverts the tables that came in rather than loading one from the tuning, so the
            // caller's own curve survives in mirrored form: 0 becomes 255 and 255 becomes 0.
            // Processing the same record a second time would undo it.
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < CAM3A_GAMMA_ENTRIES; ++i) io->gamma[k][i] = uint8_t(255 - io->gamma[k][i]);
            io->gammaEnable = 1;
        }
        break;
    }
    FWEFF_EXIT(1);
    return 0;
}

// Names a tuning field at compile time without needing an instance; run_steps and
// control_with_offsets add the offset to the record of the instance they are given.
#define TUNING_AT(field) offsetof(Cam3AEffectsTuning, field)

// Limits twice: common_effects_control first stores the request clamped to -100..100, then the
// effect's offsets are added and the sum is clamped again. A brightness of -120 with the vivid
// offset 50 therefore ends at -50, not -70.
int32_t control_with_offsets(Cam3AEffectsInstance* e, const Cam3AEffectsConfig* config, uint32_t mode,
                             size_t offsets) {
    // Leaving here on failure also protects the lines below, since this call is the one that
    // checks e and config for null.
    if (common_effects_control(e, config, mode) != 0) return -1;
    const int8_t* o = reinterpret_cast<const int8_t*>(reinterpret_cast<const uint8_t*>(&e->tuning) + offsets);
    e->config.brightness = clamp100(e->config.brightness + o[0]);
    e->config.contrast = clamp100(e->config.contrast + o[1]);
    e->config.saturation = clamp100(e->config.saturation + o[2]);
    e->config.sharpness = clamp100(e->config.sharpness + o[3]);
    FWEFF_EXIT(1);
    return 0;
}

// The row of the current effect, for the entries that no row overrides.
const Cam3AEffectDesc* current_desc(const Cam3AEffectsInstance* e) { return effects_find_desc(e->config.effect); }

}  // namespace

// Built from a constant expression, so it is complete before any code runs. common_effects_create
// copies it when the database gives no tuning.
const Cam3AEffectsTuning CAM3A_EFFECTS_DEFAULT_TUNING = make_default_tuning();

// ---- the effects ------------------------------------------------------------------------------
int32_t exec_effect_normal(Cam3AEffectsInstance* e, Cam3AEffectsIo* io) {
    // Natural and vivid run this same path. What sets them apart was already added to the stored
    // settings by their control functions, so a process call without the matching control call
    // shows no difference.
    return run_steps(e, io, {CC_SATURATION, 0, GAMMA_CLEAR, 0});
}
int32_t exec_effect_natural(Cam3AEffectsInstance* e, Cam3AEffectsIo* io) { return exec_effect_normal(e, io); }
int32_t exec_effect_vivid(Cam3AEffectsInstance* e, Cam3AEffectsIo* io) { return exec_effect_normal(e, io); }
// The effect has two halves: this one loads the gamma table, and control_effect_white_board shifts
// the settings that the saturation and contrast steps read. Black board is split the same way.
int32_t exec_effect_white_board(Cam3AEffectsInstance* e, Cam3AEffectsIo* io) {
    return run_steps(e, io, {CC_SATURATION, 0, GAMMA_TABLE, TUNING_AT(whiteBoard)});
}
int32_t exec_effect_black_board(Cam3AEffectsInstance* e, Cam3AEffectsIo* io) {
    return run_steps(e, io, {CC_SATURATION, 0, GAMMA_TABLE, TUNING_AT(blackBoard)});
}
int32_t exec_effect_colorswap(Cam3AEffectsInstance* e, Cam3AEffectsIo* io) {
    return run_steps(e, io, {CC_COLOR_SWAP, 0, GAMMA_CLEAR, 0});
}
int32_t exec_effect_negative(Cam3AEffectsInstance* e, Cam3AEffectsIo* io) {
    // Colour correction is dropped, so the saturation setting is ignored, while contrast and
    // brightness still apply.
    return run_steps(e, io, {CC_CLEAR, 0, GAMMA_INVERT, 0});
}
int32_t exec_effect_solarize(Cam3AEffectsInstance* e, Cam3AEffectsIo* io) {
    return run_steps(e, io, {CC_CLEAR, 0, GAMMA_TABLE, TUNING_AT(solarize)});
}
int32_t exec_effect_posterize(Cam3AEffectsInstance* e, Cam3AEffectsIo* io) {
    return run_steps(e, io, {CC_CLEAR, 0, GAMMA_TABLE, TUNING_AT(posterize)});
}
int32_t exec_effect_out_of_focus(Cam3AEffectsInstance* e, Cam3AEffectsIo* io) {
    // Nothing here blurs the image: the step only drops colour correction and gamma and applies
    // contrast and brightness.
    return run_steps(e, io, {CC_CLEAR, 0, GAMMA_CLEAR, 0});
}
int32_t exec_effect_sepia(Cam3AEffectsInstance* e, Cam3AEffectsIo* io) {
    // The identity matrix keeps an earlier colour correction from shifting the channels before the
    // luma row weighs them. The tint lies in the chroma offsets, which the contrast step does not
    // touch.
    return run_steps(e, io, {CC_IDENTITY, TUNING_AT(sepia), GAMMA_CLEAR, 0});
}
int32_t exec_effect_aqua(Cam3AEffectsInstance* e, Cam3AEffectsIo* io) {
    return run_steps(e, io, {CC_IDENTITY, TUNING_AT(aqua), GAMMA_CLEAR, 0});
}
int32_t exec_effect_grayscale(Cam3AEffectsInstance* e, Cam3AEffectsIo* io) {
    return run_steps(e, io, {CC_CLEAR, TUNING_AT(grayscale), GAMMA_CLEAR, 0});
}

int32_t control_effect_natural(Cam3AEffectsInstance* e, const Cam3AEffectsConfig* c, uint32_t mode) {
    return control_with_offsets(e, c, mode, TUNING_AT(natural));
}
int32_t control_effect_vivid(Cam3AEffectsInstance* e, const Cam3AEffectsConfig* c, uint32_t mode) {
    return control_with_offsets(e, c, mode, TUNING_AT(vivid));
}
int32_t control_effect_white_board(Cam3AEffectsInstance* e, const Cam3AEffectsConfig* c, uint32_t mode) {
    return control_with_offsets(e, c, mode, TUNING_AT(whiteBoardOffsets));
}
int32_t control_effect_black_board(Cam3AEffectsInstance* e, const Cam3AEffectsConfig* c, uint32_t mode) {
    return control_with_offsets(e, c, mode, TUNING_AT(blackBoardOffsets));
}

// Effects 0 to 8, 11, 10, 12 and 13; none for 9.
const Cam3AEffectDesc CAM3A_EFFECT_TABLE[CAM3A_EFFECT_ROWS] = {
    {0, exec_effect_normal, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {1, exec_effect_sepia, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {2, exec_effect_negative, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {3, exec_effect_grayscale, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {4, exec_effect_natural, control_effect_natural, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {5, exec_effect_vivid, control_effect_vivid, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {6, exec_effect_colorswap, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {7, exec_effect_solarize, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {8, exec_effect_out_of_focus, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {11, exec_effect_black_board, control_effect_black_board, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {10, exec_effect_white_board, control_effect_white_board, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {12, exec_effect_aqua, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {13, exec_effect_posterize, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// Returns null for 9, which has no row, and for 14 and above. Callers must handle null.
const Cam3AEffectDesc* effects_find_desc(uint32_t effect) {
    if (effect >= 14) return nullptr;
    // Works for 0 to 8 and 10, whose row index equals the effect number. The comparison is needed
    // because row 9 holds effect 11 and row 11 holds effect 12; without it 11 would return the row
    // of 12. Those, and 13, fall through to the search.
    if (effect < CAM3A_EFFECT_ROWS && CAM3A_EFFECT_TABLE[effect].effect == effect) return &CAM3A_EFFECT_TABLE[effect];
    for (uint32_t i = 0; i < CAM3A_EFFECT_ROWS; ++i)
        if (CAM3A_EFFECT_TABLE[i].effect == effect) return &CAM3A_EFFECT_TABLE[i];
    return nullptr;
}

// ---- shared steps ------------------------------------------------------------------------------
int32_t set_default_rgb2yuv(Cam3AEffectsInstance* e, Cam3AEffectsIo* io) {
    if (!e || !io) {
        FWEFF_NULL();
        return -1;
    }
    // Negative contrast counts half, so t runs from 50 at -100 to 200 at +100.
    int32_t c = e->config.contrast;
    if (c < 0) c /= 2;
    int32_t t = 100 + c;
    int32_t luma, chroma, byteScale, offset;
    // Up to 100 percent, luma and chroma shrink together. Above it the luma row stays as it is, so
    // its sum cannot grow past full scale, and the extra gain goes into rgb2yuvBytes[1] instead.
    // Both branches lower the offset: -10 at t = 50 and -20 at t = 200.
    if (t <= 100) {
        luma = t;
        chroma = t;
        byteScale = 100;
        offset = (t - 100) / 5;
    } else {
        luma = 100;
        chroma = t;
        byteScale = t;
        offset = -((t - 100) / 5);
    }
    if (offset < -128) offset = -128;
    // Full brightness adds 64. Contrast 50 with brightness -50 gives -10 - 32 = -42. With settings
    // already clamped to -100..100 the lowest sum is -20 - 64 = -84.
    offset += (e->config.brightness * 64) / 100;
    if (offset < -128) offset = -128;
    // The rows are scaled in place, so a second call on the same record scales them again; each
    // frame needs a freshly filled block.
    for (int k = 0; k < 3; ++k) io->rgb2yuv.c[0][k] = int16_t((io->rgb2yuv.c[0][k] * luma) / 100);
    for (int r = 1; r < 3; ++r)
        for (int k = 0; k < 3; ++k) io->rgb2yuv.c[r][k] = int16_t((io->rgb2yuv.c[r][k] * chroma) / 100);
    // The luma offset is replaced, not added to, so a value supplied by the caller or the tuning
    // is lost. The chroma offsets o[1] and o[2] stay.
    io->rgb2yuv.o[0] = int16_t(offset);
    io->rgb2yuvBytes[1] = uint8_t((io->rgb2yuvBytes[1] * byteScale) / 100);
    return 0;
}

// Pushes each coefficient away from the other two in its row by s/64, or towards them when s is
// negative. Row {256, 0, 0} with s = 16 becomes {384, -64, -64}; s = 0 changes nothing.
void effects_adjust_saturation(int16_t c[3][3], int32_t s) {
    if (!c) return;
    for (int r = 0; r < 3; ++r) {
        // All three values are read before any is written, because each result depends on the
        // whole old row.
        int32_t a = c[r][0], b = c[r][1], d = c[r][2];
        int16_t sum = int16_t(a + b + d);
        int16_t a2 = int16_t((a * (2 * s + 64) - s * b - s * d) / 64);
        int16_t b2 = int16_t((b * (2 * s + 64) - s * a - s * d) / 64);
        c[r][0] = a2;
        c[r][1] = b2;
        // Taken as the remainder instead of by formula, so the truncation of the first two cannot
        // change the row sum. A grey input therefore keeps its level.
        c[r][2] = int16_t(sum - a2 - b2);
    }
}

// Only the first source block and the first destination are used; the unnamed parameters are there
// to fit the callback type. w0 must have room for a whole Cam3AEffectsTuning.
int32_t effects_dcc_parse(const uint8_t* general, const uint8_t*, const uint8_t*, void* w0, void*, void*,
                          uint32_t checksum) {
    return dcc_parse_layout(&DCC_LAYOUT_EFFECTS, checksum, general, w0);
}

// ---- common tools --------------------------------------------------------------------------------
int32_t common_effects_create(Cam3AEffectsInstance** location, const Cam3ASysServers* servers) {
    FWEFF_ENTER();
    // Gives 1 for a null argument and -1 when memory runs out. effects_create catches a null
    // location earlier with -1, so through that entry only null servers gives 1.
    if (!location || !servers) {
        FWEFF_NULL();
        return 1;
    }
    // The caller's pointer is written only after everything below has succeeded, so a failed
    // create leaves it as it was.
    Cam3AEffectsInstance* e = static_cast<Cam3AEffectsInstance*>(VKMM_OSAL_Malloc(sizeof *e, 1, 4, 0, nullptr));
    if (!e) {
        FWEFF_EXIT(0);
        return -1;
    }
    memset(e, 0, sizeof *e);
    void* context[3] = {&e->tuning, nullptr, nullptr};
    // Any failure replaces the whole record, so nothing half decoded stays behind. Missing tuning
    // is thus not an error of create.
    if (dcc_server_get_alg_data(servers->dccServer, 34, 1, nullptr, context, effects_dcc_parse) != 0)
        e->tuning = CAM3A_EFFECTS_DEFAULT_TUNING;
    e->changed = 1;
    e->config = {0, 0, 0, 0, 0};
    e->controlMode = 0;
    *location = e;
    FWEFF_EXIT(1);
    return 0;
}

int32_t common_effects_control(Cam3AEffectsInstance* e, const Cam3AEffectsConfig* config, uint32_t mode) {
    FWEFF_ENTER();
    if (!e || !config) {
        FWEFF_NULL();
        return -1;
    }
    // Only modes 0 and 1 are kept; 5, for instance, is stored as 0.
    e->controlMode = uint8_t(mode >= 2 ? 0 : mode);
    e->changed = 1;
    // Copied first and corrected in the instance, because the caller's config is const. Effect 9
    // passes the check below and stays 9; effects_process later treats it as normal.
    e->config = *config;
    if (e->config.effect >= 14) e->config.effect = 0;
    e->config.brightness = clamp100(e->config.brightness);
    e->config.contrast = clamp100(e->config.contrast);
    e->config.saturation = clamp100(e->config.saturation);
    e->config.sharpness = clamp100(e->config.sharpness);
    FWEFF_EXIT(1);
    return 0;
}

// Hands the caller a newly allocated copy of the whole instance, tuning included. The caller owns
// it until common_effects_restore takes it back.
int32_t common_effects_store(Cam3AEffectsInstance* e, void* location) {
    FWEFF_ENTER();
    if (!e || !location) {
        FWEFF_NULL();
        return -1;
    }
    Cam3AEffectsInstance* copy = static_cast<Cam3AEffectsInstance*>(VKMM_OSAL_Malloc(sizeof *copy, 1, 4, 0, nullptr));
    if (!copy) {
        FWEFF_NULL();
        return 1;
    }
    memcpy(copy, e, sizeof *copy);
    *static_cast<Cam3AEffectsInstance**>(location) = copy;
    FWEFF_EXIT(1);
    return 0;
}

int32_t common_effects_restore(Cam3AEffectsInstance* e, void* copy) {
    FWEFF_ENTER();
    if (!e) {
        FWEFF_NULL();
        return -1;
    }
    if (!copy) {
        FWEFF_NULL();
        return 1;
    }
    memcpy(e, copy, sizeof *e);
    // Restoring uses the copy up: the caller must not restore from it twice or free it. A null
    // copy returns 1 above and leaves the instance unchanged.
    VKMM_OSAL_Free(copy);
    FWEFF_EXIT(1);
    return 0;
}

// Only checks its arguments; the record is not written, so the caller must not expect data in it.
int32_t common_effects_status(Cam3AEffectsInstance* e, void* record) {
    FWEFF_ENTER();
    if (!e || !record) {
        FWEFF_NULL();
        return -1;
    }
    FWEFF_EXIT(1);
    return 0;
}

int32_t common_effects_mknote(Cam3AEffectsInstance* e, void* record) { return common_effects_status(e, record); }

int32_t common_effects_delete(Cam3AEffectsInstance* e) {
    FWEFF_ENTER();
    if (!e) {
        FWEFF_NULL();
        return -1;
    }
    // Frees the instance alone. A copy made by store that was never restored remains allocated.
    VKMM_OSAL_Free(e);
    FWEFF_EXIT(1);
    return 0;
}

int32_t common_effects_version(Cam3AAlgVersion* v) {
    FWEFF_ENTER();
    if (!v) {
        FWEFF_NULL();
        return 1;
    }
    v->frameworkType = 3;
    v->supplier = 0;
    v->version = 10000;
    FWEFF_EXIT(1);
    return 0;
}

// ---- plug-in entries ---------------------------------------------------------------------------
int32_t effects_create(Cam3AEffectsInstance** location, const Cam3ASysServers* servers) {
    if (!location) {
        FWEFF_NULL();
        return -1;
    }
    return common_effects_create(location, servers);
}

int32_t effects_control(Cam3AEffectsInstance* e, const Cam3AEffectsConfig* config, uint32_t mode) {
    if (!e) {
        FWEFF_NULL();
        return -1;
    }
    // The row comes from the incoming config, since e->config still holds the previous effect at
    // this point. A null config gives no row and reaches common_effects_control, which reports it
    // and returns -1.
    const Cam3AEffectDesc* d = config ? effects_find_desc(config->effect) : nullptr;
    if (d && d->control) return d->control(e, config, mode);
    return common_effects_control(e, config, mode);
}

int32_t effects_process(Cam3AEffectsInstance* e, Cam3AEffectsIo* io) {
    if (!e || !io) {
        FWEFF_NULL();
        return -1;
    }
    // Uses the effect stored by the last control call. Effect 9 has no row and falls back to row
    // 0, so the image is processed as normal.
    const Cam3AEffectDesc* d = current_desc(e);
    if (!d) d = effects_find_desc(0);
    if (!d || !d->exec) {
        FWEFF_NULL();
        return -1;
    }
    int32_t r = d->exec(e, io);
    FWEFF_EXIT(r == 0);
    return r == 0 ? 0 : -1;
}

// Forms the whole body of an entry function and expects e and arg to be in scope there. A handler
// in the row of the current effect wins; a null one falls through to the common tool, which is
// what each row of the table does for these operations.
#define DISPATCH(op, common)                           \
    if (!e) {                                          \
        FWEFF_NULL();                                  \
        return -1;                                     \
    }                                                  \
    const Cam3AEffectDesc* d = current_desc(e);        \
    if (d && d->op) return d->op(e, arg);              \
    return common

int32_t effects_store(Cam3AEffectsInstance* e, void* arg) { DISPATCH(store, common_effects_store(e, arg)); }
int32_t effects_restore(Cam3AEffectsInstance* e, void* arg) { DISPATCH(restore, common_effects_restore(e, arg)); }
int32_t effects_status(Cam3AEffectsInstance* e, void* arg) { DISPATCH(status, common_effects_status(e, arg)); }
int32_t effects_mknote(Cam3AEffectsInstance* e, void* arg) { DISPATCH(mknote, common_effects_mknote(e, arg)); }
int32_t effects_delete(Cam3AEffectsInstance* e) {
    // Delete takes no argument, but the macro passes arg to a row's handler, so a null stands in
    // for it.
    void* arg = nullptr;
    DISPATCH(del, common_effects_delete(e));
}

#undef DISPATCH

}  // extern "C"
