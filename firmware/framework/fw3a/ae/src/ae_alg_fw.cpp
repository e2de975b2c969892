// The auto-exposure algorithm layer: library parameters, limits and
// exposure programs from the configuration and the tuning; the statistics
// conversion and metering weights; measuring with exposure compensation;
// stabilisation over frames; the allotment driver; finalisation; the digital
// gain that makes up for analogue-gain rounding; the bracketing series.
#include <string.h>

#include "ae_fw.h"
#include "vkmm_osal_trace.h"

// Turns one frame's colour statistics into exposure times and gains for preview and capture, with
// the AeInstance carrying all state between steps. Initialisation or configuration first fills the
// library context with limits and exposure programs. For each frame, preparation then writes the
// paxels and weights, measuring derives the required total from them, calculation smooths it over
// frames, allotment splits the totals into time and gain, and finalisation copies the result out.
// Each step reads what the one before left in the instance, mostly in its stab block, so the order
// matters. A stereo instance skips the flash branches throughout.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/ae/src/ae_alg_fw"
#define ALG_INF(bit, fmt, ...)                                                                      \
    do {                                                                                            \
        if (ae_alg_fw_trace & (1u << (bit)))                                                        \
            VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAM3A, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
#define ALG_ENTER() ALG_INF(3, "AEFW : Enter")
#define ALG_EXIT(ok) ALG_INF(3, "AEFW : Exit %s", (ok) ? "ok" : "fail")

extern "C" {

// One bit per message group. The default 7 sets bits 0 to 2, while the messages here use bits 3
// (enter and exit), 4 (values) and 5 (fine gain), so they stay silent until those bits are set.
uint32_t ae_alg_fw_trace = 7;

namespace {

// A compensated total that passes 32 bits is held to the most there is.
uint32_t compensate(uint32_t total, uint32_t f) {
    // Totals above 16 bits drop their low 8 bits before the multiplication instead of after it.
    // With f = 512 (one EV up), 65535 gives 131070 and 65536 gives 256 x 512 = 131072, so the two
    // branches meet closely.
    return total <= 0xFFFFu ? ae_sat_u32((uint64_t(f) * total) >> 8) : ae_sat_u32(uint64_t(total >> 8) * f);
}

// Mains value 2 and values above 5 give mode 0, as do 4 and 5 unless the camera is stereo.
uint8_t flicker_mode_of(uint8_t mains, bool stereo) {
    switch (mains) {
    case 0: return 1;
    case 1: return 2;
    case 3: return 3;
    case 4: return stereo ? 4 : 0;  // a 5000 us period
    case 5: return stereo ? 5 : 0;  // a 4166 us period
    default: return 0;
    }
}

// Shared by initialisation and configuration. The compensation is cut to 16 bits, so a negative
// one is stored in two's complement (-10 becomes 65526); the measuring and allotment steps read
// the signed value from the configuration instead. The flicker mode is not set here.
void params_from_config(AeInstance* a) {
    AeLibParams& p = a->params;
    const Cam3AExposureConfig& c = a->config;
    p.exposureMode = c.exposureMode;
    p.controlMode = c.controlMode;
    p.zero = 0;
    p.manualExposure = c.manualExposureTime;
    p.manualGain = c.manualAnalogGain & 0xFFFFu;
    p.aperture = uint16_t(c.manualAperture);
    p.metering = c.metering;
    p.compensation = uint16_t(c.evCompensation);
}

}  // namespace

// ---- initialisation and configuration ------------------------------------------------------

int32_t auto_exposure_init(AeInstance* a) {
    ALG_INF(4, "AEFW : Enter");
    // The history sits behind a pointer, which must already be set when this runs.
    memset(a->stab.history, 0, sizeof(AeHistory));
    AeLibParams& p = a->params;
    // Clearing has to come before params_from_config, which would otherwise lose its values. The
    // flicker mode stays 0 until auto_exposure_config sets it.
    memset(&p, 0, sizeof p);
    params_from_config(a);
    const uint32_t* m = a->tuning.targetModel;
    p.darkTarget = m[AE_TM_DARK];
    p.normalTarget = m[AE_TM_NORMAL];
    p.brightTarget = m[AE_TM_BRIGHT];
    p.brightFull = m[AE_TM_BRIGHT_FULL];
    p.brightStart = m[AE_TM_BRIGHT_START];
    p.darkStart = m[AE_TM_DARK_START];
    p.darkFull = m[AE_TM_DARK_FULL];
    p.targetMode = a->tuning.flags[AE_FLAG_TARGET_MODEL];
    // The library gets its own copy of the limits, and the parameters point at that copy inside
    // the instance. It must be made before ae_limits_setup, which reads the copy and not the
    // tuning. Configuration does not refresh it, so new tuning limits take effect only through
    // another initialisation.
    a->lib.limits = a->tuning.limits;
    p.limits = &a->lib.limits;
    a->lib.sensitivity = 256;
    a->lib.redGain = a->lib.greenGain = a->lib.blueGain = 256;
    ae_limits_setup(a);
    ae_programs_setup(a);
    uint16_t out = 0;
    ae_lib_init(&a->lib, &p, &out, 1);
    if (!a->stereo) {
        ae_flash_load(a);
        a->lib.brightThreshold = a->tuning.flash[AE_FL_BRIGHT_TARGET];
    }
    // A non-zero start value gives the first ae_sensitivity_update something to scale from: a mode
    // of 256 then changes nothing, any other non-zero value rescales the totals.
    a->previousSensitivity = 256;
    return 0;
}

int32_t auto_exposure_config(AeInstance* a) {
    ALG_INF(4, "AEFW : Enter");
    params_from_config(a);
    a->params.flickerMode = flicker_mode_of(a->config.mainsFrequency, a->stereo);
    // Runs before the bracketing table is built below, so that captureTotal is already on the
    // scale of the new sensor mode.
    ae_sensitivity_update(a);
    ae_limits_setup(a);
    ae_programs_setup(a);
    uint16_t out = 0;
    ae_lib_init(&a->lib, &a->params, &out, 0);
    // The series is built only when the count leaves zero, which fixes its base total for as long
    // as bracketing stays on. The previous count is only read here; the caller's side has to keep
    // it up to date.
    if (a->config.bracketingCount != 0 && a->previousBracketingCount == 0) {
        a->bracketingIndex = 0;
        ae_bracketing_build(a->stab.captureTotal, a->config.bracketingStep, a->config.bracketingPattern,
                            a->config.bracketingCount, a->bracketing);
    }
    return 0;
}

// Keeps the brightness steady when the sensor mode changes: the stored totals are scaled by old
// over new sensitivity. From 256 to 512, a total of 1000000 becomes 1000000 / 512 = 1953, times
// 256 = 499968. Dividing first keeps the intermediate value small and costs the remainder.
void ae_sensitivity_update(AeInstance* a) {
    uint32_t s = a->config.sensorModeSensitivity;
    uint32_t p = a->previousSensitivity;
    // A sensitivity of 0 says nothing about the mode: the previous one stays.
    if (s == 0) return;
    if (s != p) {
        // The stored totals belong to the old sensitivity, so the running average starts again
        // from the next frame.
        a->stab.history->count = 0;
        a->stab.previewTotal = (a->stab.previewTotal / s) * p;
        a->stab.captureTotal = (a->stab.captureTotal / s) * p;
        a->stab.required = (a->stab.required / s) * p;
        a->stab.requiredBeforeComp = (a->stab.requiredBeforeComp / s) * p;
    }
    a->previousSensitivity = s;
    a->lib.sensitivity = uint16_t(s);
}

// Picks the base limits by mode, then lets non-zero configuration values override them; 0 means no
// override. Calculation modes 6 and 7 take precedence over the exposure mode, except on a stereo
// camera.
void ae_limits_setup(AeInstance* a) {
    const AeLimitBlock& l = a->lib.limits;
    const Cam3AExposureConfig& c = a->config;
    AeLibContext& x = a->lib;
    uint32_t maxExp, maxGain = l.maxGain, capMaxExp, capMaxGain;
    const bool flashModes = !a->stereo;
    if (flashModes && c.calculationMode == 6) {
        maxExp = a->tuning.flash[AE_FL_PREFLASH_MAX];
        capMaxExp = l.maxCaptureExposure[0];
        capMaxGain = l.maxCaptureGain[0];
    } else if (flashModes && c.calculationMode == 7) {
        maxExp = l.maxExposure[0];
        capMaxExp = a->tuning.maxFlashCaptureExposure;
        capMaxGain = uint16_t(a->tuning.maxFlashCaptureGain);
    } else if (c.exposureMode == 2 || c.exposureMode == 4) {
        maxExp = l.maxExposure[1];
        capMaxExp = l.maxCaptureExposure[1];
        capMaxGain = l.maxCaptureGain[1];
    } else if (c.exposureMode == 3) {
        maxExp = l.maxExposure[2];
        capMaxExp = l.maxCaptureExposure[2];
        capMaxGain = l.maxCaptureGain[2];
    } else {
        maxExp = l.maxExposure[0];
        capMaxExp = l.maxCaptureExposure[0];
        capMaxGain = l.maxCaptureGain[0];
    }
    x.maxExposure = maxExp;
    x.capMaxExposure = capMaxExp;
    // A configured maximum time can only tighten the preview limit, and the capture limit keeps
    // its tuning value. The configured minimum below replaces both minimums without a comparison.
    if (c.maxExposureTime != 0 && c.maxExposureTime < maxExp) x.maxExposure = c.maxExposureTime;
    if (c.minExposureTime != 0) {
        x.minExposure = x.capMinExposure = c.minExposureTime;
    } else {
        x.minExposure = l.minExposure;
        x.capMinExposure = l.minCaptureExposure;
    }
    x.maxGain = maxGain;
    x.capMaxGain = capMaxGain;
    // Unlike the maximum time, a configured gain below the tuning's preview maximum is applied to
    // preview and capture alike.
    if (c.maxAnalogGain != 0 && c.maxAnalogGain < maxGain) x.maxGain = x.capMaxGain = c.maxAnalogGain;
    if (c.minAnalogGain != 0) {
        x.minGain = x.capMinGain = c.minAnalogGain;
    } else {
        x.minGain = l.minGain;
        x.capMinGain = l.minCaptureGain;
    }
}

// Copies the exposure programs for the current mode. The lengths come from group 0, up to its
// first zero exposure, whichever group supplies the values, so the other groups need at least as
// many valid points as group 0.
void ae_programs_setup(AeInstance* a) {
    AeLibContext& x = a->lib;
    memset(x.previewExposures, 0, sizeof x.previewExposures);
    memset(x.previewGains, 0, sizeof x.previewGains);
    memset(x.captureExposures, 0, sizeof x.captureExposures);
    memset(x.captureGains, 0, sizeof x.captureGains);
    const AeProgramGroup* groups = a->tuning.programs;
    const AeProgramGroup& first = groups[0];
    uint8_t mode = a->config.exposureMode;
    // The group numbers are crossed against the limit indices: exposure mode 2 uses group 2 here
    // but index 1 in ae_limits_setup, and mode 3 uses group 1 but index 2.
    const AeProgramGroup& src = mode == 2 ? groups[2] : mode == 3 ? groups[1] : groups[0];
    // Calculation mode 4 changes the preview program only; the capture program still follows the
    // exposure mode.
    const AeProgramGroup& previewSrc = a->config.calculationMode == 4 ? groups[3] : src;
    uint32_t k = 0;
    while (k < first.previewCount && k < AE_PROGRAM_POINTS && first.previewExposures[k] != 0) {
        x.previewExposures[k] = previewSrc.previewExposures[k];
        x.previewGains[k] = previewSrc.previewGains[k];
        ++k;
    }
    x.previewLength = k;
    k = 0;
    while (k < first.previewCount && k < AE_PROGRAM_POINTS && first.captureExposures[k] != 0) {
        x.captureExposures[k] = src.captureExposures[k];
        x.captureGains[k] = src.captureGains[k];
        ++k;
    }
    x.captureLength = k;
    memset(x.work, 0, sizeof x.work);
}

// ---- preparation ---------------------------------------------------------------------------

void ae_weights_fill(AeInstance* a, uint32_t h, uint32_t v) {
    AeTuning& t = a->tuning;
    AeLibContext& x = a->lib;
    uint32_t D = t.centreDivisor ? t.centreDivisor : 1;
    // Holding the divisor to the grid size keeps the centre block at least one paxel wide and
    // high. The limited value is written back to the tuning, so it also holds for later frames.
    if (h && D > h) D = h;
    if (v && D > v) D = v;
    if (D == 0) D = 1;
    t.centreDivisor = D;
    memset(a->weights, uint8_t(t.backgroundWeight), sizeof a->weights);
    uint8_t metering = a->config.metering;
    if (metering == 1) {
        // Metering 1 keeps the weights uniform and narrows the region to the middle half of each
        // axis. A 16 x 12 grid gives 8 columns from column 4 and 6 rows from row 3.
        uint32_t cols = h / 2, rows = v / 2;
        x.regionCols = uint16_t(cols);
        x.regionRows = uint16_t(rows);
        x.regionFirstCol = uint16_t(h / 2 - cols / 2);
        x.regionFirstRow = uint16_t(v / 2 - rows / 2);
        return;
    }
    x.regionFirstCol = 0;
    x.regionCols = uint16_t(h);
    x.regionFirstRow = 0;
    x.regionRows = uint16_t(v);
    // Metering values other than 0 and 1 end here, with the whole grid as region and the
    // background weight throughout.
    if (metering != 0) return;
    uint32_t cw = h / D, ch = v / D;
    for (uint32_t r = 0; r < ch; ++r) {
        // Index of the block's first paxel in row r, counted row by row. For a 16 x 12 grid and
        // divisor 2 the block is 8 x 6, and its first row starts at (0 + 3) x 16 + 4 = 52.
        uint32_t start = (r + (v - ch) / 2) * h + (h - cw) / 2;
        // The index check matters for grids of more than AE_MAX_PAXELS, where the centre rows
        // could run past the weight array.
        for (uint32_t k = 0; k < cw && start + k < AE_MAX_PAXELS; ++k) a->weights[start + k] = uint8_t(t.centreWeight);
    }
}

int32_t ae_data_prepare(void* libBlock, AeDataPrep* prep, uint16_t* paxels) {
    if (!libBlock || !prep || !paxels) return 1;
    AeInstance* a = static_cast<AeInstance*>(prep->instance);
    uint32_t h = prep->hCount, v = prep->vCount;
    uint32_t n = h * v;
    if (n > AE_MAX_PAXELS) n = AE_MAX_PAXELS;
    // Without the flag, or without statistics, the paxels keep what they held before; the weights
    // are filled in either case.
    if (a->tuning.flags[AE_FLAG_CONVERT_STATS] && n > 0 && prep->statistics) {
        const uint8_t* src = reinterpret_cast<const uint8_t*>(uintptr_t(prep->statistics));
        for (uint32_t k = 0; k < n; ++k) {
            uint16_t rec[10];
            // Copying the 20-byte record out avoids any demand on the alignment of the source
            // address. Each record becomes a group of four words: red, mean green and blue, with
            // the fourth left untouched.
            memcpy(rec, src + 20 * k, 20);
            paxels[4 * k + 0] = rec[prep->red];
            paxels[4 * k + 1] = uint16_t((uint32_t(rec[prep->green1]) + rec[prep->green2]) >> 1);
            paxels[4 * k + 2] = rec[prep->blue];
        }
    }
    ae_weights_fill(a, h, v);
    return 0;
}

// Gathers the statistics address, the grid size and the colour positions into the prep block, then
// converts and weights. It must run before call_ae_measuring, which reads the paxels and weights
// it leaves in the instance. Returns 0 on success and 1 on a null argument.
int32_t call_data_prepare(AeInstance* a, AeInput* in) {
    ALG_ENTER();
    if (!a || !in) return 1;
    AeDataPrep& p = a->prep;
    p.statistics = in->statistics;
    p.hCount = in->hCount;
    p.vCount = in->vCount;
    p.pixels = in->pixelsPerPaxel;
    p.word4 = in->word4;
    p.instance = a;
    p.input = in;
    // Positions above the record were refused by the parser; the built-in
    // tuning has 3, 0, 1, 2.
    p.blue = a->tuning.positions[AE_POS_BLUE] & 7;
    p.red = a->tuning.positions[AE_POS_RED] & 7;
    p.green1 = a->tuning.positions[AE_POS_GREEN1] & 7;
    p.green2 = a->tuning.positions[AE_POS_GREEN2] & 7;
    int32_t r = ae_data_prepare(a->libBlock1, &p, a->paxels);
    ALG_EXIT(r == 0);
    return r;
}

// ---- measuring and stabilisation -----------------------------------------------------------

int32_t call_ae_measuring(AeInstance* a, AeInput* in) {
    ALG_ENTER();
    if (!a || !in) return 1;
    AeLibContext& x = a->lib;
    x.currExposure = in->exposureTime;
    // The input gain is in tenths of EV and the library works with linear factors, so 10 becomes
    // 512.
    x.currGain = fw3a_ev_x10_to_linear_q8(in->analogGain);
    x.redGain = uint16_t(in->wbGains[0]);
    x.greenGain = uint16_t((in->wbGains[1] + in->wbGains[2]) >> 1);
    x.blueGain = uint16_t(in->wbGains[3]);
    ALG_INF(4, "AEFW : Old exposure: %d, Old gain: %d", in->exposureTime, in->analogGain);
    memset(x.histogram, 0, sizeof x.histogram);
    AeMeasureInput m = {a->paxels, a->weights, uint16_t(in->pixelsPerPaxel), uint16_t(in->hCount),
                        uint16_t(in->vCount)};
    uint32_t level = 1, total = 0, converged = 0;
    ae_calc(&x, &m, &level, &total, &converged);
    // Kept without compensation because the capture total is taken from it; call_allot applies the
    // compensation to captures itself, and this avoids counting it twice.
    a->stab.requiredBeforeComp = total;
    a->stab.compFactor = 256;
    int32_t v = a->config.evCompensation;
    if (v != 0) {
        uint32_t f = fw3a_ev_x10_to_linear_q8(v);
        // With the flag set, a positive compensation leaves the total alone and is handed on as a
        // gain factor; a negative one goes into the total in either case. For +10 the factor is
        // 512, which either doubles the total or is stored in compFactor.
        if (!a->tuning.flags[AE_FLAG_COMP_AS_DGAIN] || v < 0) total = compensate(total, f);
        else a->stab.compFactor = f;
    }
    a->stab.required = total;
    a->stab.converged = converged;
    a->stab.averageLevel = level;
    ALG_EXIT(1);
    return 0;
}

// Decides how fast the preview follows the required total. Mode 0 smooths it, by a running average
// or by limited steps; mode 5 takes it over at once; the other modes hold the total of the last
// output.
int32_t call_ae_calculation(AeInstance* a, AeInput* in) {
    ALG_ENTER();
    if (!a || !in) return 1;
    AeStab& s = a->stab;
    AeHistory& h = *s.history;
    uint8_t mode = a->config.calculationMode;
    if (mode == 0 && !a->tuning.flags[AE_FLAG_STEP_LIMITED]) {
        // The history holds the last n (at most 7) required totals; the
        // average is over them and this frame's, the last 1 to 8. Once
        // full, the oldest leaves as this frame's comes in.
        uint32_t n = h.count > 7 ? 7 : h.count;
        // Each total is shifted down by 8 before it is added, so eight of them cannot overflow 32
        // bits. Stored totals of 256000 and 512000 with a required 768000 give (1000 + 2000 +
        // 3000) / 3 = 2000, shifted back to 512000.
        uint32_t sum = 0;
        for (uint32_t i = 0; i < n; ++i) {
            sum += h.totals[i] >> 8;
            ALG_INF(4, "AEFW : Temp_sum[%d] = %d", i, sum);
        }
        s.previewTotal = ((sum + (s.required >> 8)) / (n + 1)) << 8;
        if (n < 7) {
            h.totals[n] = s.required;
            h.count = n + 1;
        } else {
            for (uint32_t i = 0; i < 6; ++i) h.totals[i] = h.totals[i + 1];
            h.totals[6] = s.required;
        }
    } else if (mode == 0) {
        const AeTuning& t = a->tuning;
        const uint32_t* thr = a->config.viewMode == 0 ? t.step2Thresholds : t.step1Thresholds;
        const uint32_t* fac = a->config.viewMode == 0 ? t.step2Factors : t.step1Factors;
        // On this path the first history slot holds the previous stepped result, not a required
        // total. Below 256 it counts as empty, and the required total stands in, so the ratio
        // starts near 1.0.
        uint32_t prev = h.totals[0];
        if ((prev >> 8) == 0) prev = s.required;
        uint32_t p = prev >> 8;
        if (p == 0) p = 1;
        // The ratio of required to previous total with 8 fractional bits: 200000 against 100000
        // gives 200000 / 390 = 512, or 2.0.
        uint32_t r = s.required / p;
        uint32_t factor = 256;
        if (thr && fac) {
            // A falling ratio takes the first of entries 0 to 5 whose threshold lies above it, a
            // rising one the first from 11 down to 6 whose threshold lies below it. With the
            // built-in tables 512 passes 640 and 538, stops at 435 and takes factor 333, a step of
            // about 1.3. Ratios from 240 to 274 match nothing and keep the total.
            if (r < 256) {
                for (int k = 0; k <= 5; ++k)
                    if (r < thr[k]) {
                        factor = fac[k];
                        break;
                    }
            } else {
                for (int k = 11; k >= 6; --k)
                    if (thr[k] < r) {
                        factor = fac[k];
                        break;
                    }
            }
        }
        s.previewTotal = p * factor;
        h.totals[0] = s.previewTotal;
    } else if (mode == 5) {
        s.previewTotal = s.required;
    } else {
        s.previewTotal = a->last.totalExposure;
    }
    s.captureTotal = s.requiredBeforeComp;
    ALG_INF(4, "AEFW : Calculated exposure %d", s.previewTotal);
    ALG_EXIT(1);
    return 0;
}

// ---- allotment and finalisation ------------------------------------------------------------

int32_t call_allot(AeInstance* a, AeInput* in) {
    ALG_ENTER();
    if (!a || !in) return 1;
    // A two-camera camera's detected flicker is written by the wrapper.
    if (!a->stereo) {
        // The detector's 0 and 1 become the library's 1 and 2; other states become 0.
        uint8_t d = a->flicker.detected;
        a->lib.detectedFlicker = d == 0 ? 1 : d == 1 ? 2 : 0;
    }
    uint8_t mode = a->config.calculationMode;
    const bool flashModes = !a->stereo;
    uint32_t P, C;
    if (flashModes && mode == 6) {
        // The flash modes bypass the stabilised totals, and preview and capture share one total.
        P = C = a->preflash.total;
    } else if (flashModes && mode == 7) {
        P = C = a->mainOut.total;
    } else {
        P = a->stab.previewTotal;
        C = a->stab.captureTotal;
    }
    int32_t v = a->config.evCompensation;
    // Only the capture total is compensated here; the preview had its share during measuring.
    if ((mode == 3 || (flashModes && mode == 7)) && v != 0) C = compensate(C, fw3a_ev_x10_to_linear_q8(v));
    AeAllotOut o{};
    ae_allot(&a->lib, P, C, &o);
    a->stab.exposure = o.exposure;
    a->stab.captureExposure = o.captureExposure;
    a->stab.gain = o.gain;
    a->stab.captureGain = o.captureGain;
    ALG_INF(4, "AEFW : [%s] allot_out: shutter %d, again %d", "call_allot", o.exposure, o.gain);
    ALG_EXIT(1);
    return 0;
}

void ae_finalise(AeInstance* a, AeOutput* out) {
    const AeStab& s = a->stab;
    const AeTuning& t = a->tuning;
    uint8_t mode = a->config.calculationMode;
    out->totalExposure = s.previewTotal;
    out->averageLuma = uint16_t(s.averageLevel);
    out->exposureTime = s.exposure;
    out->captureExposureTime = s.captureExposure;
    out->analogGain = s.gain;
    out->captureAnalogGain = s.captureGain;
    out->digitalGain = 256;
    out->word5 = 0;
    out->converged = s.converged;
    if (a->stereo) {
        out->flashNeeded = 0;
        out->flashPower = 0;
    } else if (mode == 6) {
        out->flashNeeded = a->preflash.needed;
        out->flashPower = a->preflash.power;
    } else if (mode == 7) {
        out->flashNeeded = 1;
        out->flashPower = a->flashPower;
    } else {
        // The product is formed in 64 bits because two large tuning values can pass 32. The
        // built-in 50000 x 1536 puts the limit at 76800000.
        bool dark = uint64_t(t.limits.flashThresholdExposure) * t.limits.flashThresholdGain < s.previewTotal;
        out->flashNeeded = dark ? 1 : 0;
        out->flashPower = dark ? 100 : 0;
    }
    out->word10 = 0;
    // With the built-in limits of 40000 and 60000, a capture time of 50000 gives 1 and exactly
    // 60000 gives 2.
    out->exposureRange = s.captureExposure >= t.rangeLimits[1] ? 2 : s.captureExposure >= t.rangeLimits[0] ? 1 : 0;
    // Other modes leave these three values as the last mode 0 frame set them.
    if (mode == 0 && !a->stereo) {
        a->lastCaptureProduct = s.captureGain * s.captureExposure;
        a->lastAverageLevel = s.averageLevel;
        a->lastBrightFraction = a->lib.brightFraction;
    }
    // Compares with the previous output, so a->last must not be overwritten before this runs.
    a->unchanged = (out->exposureTime == a->last.exposureTime && out->analogGain == a->last.analogGain) ? 1 : 0;
    out->byte48 = 0;
    out->half14 = 0;
}

// Returns the digital gain, 256 being 1.0, that brings time t at analogue gain g up to the total
// T. For T = 22000, t = 10000 and g = 10, G is 512, E is 20000 and the result is 5632000 / 20000 =
// 281, about 1.1. The branches on 16 bits keep the products and shifts inside 32 bits, and E is
// held to at least 1 for the division.
uint32_t ae_fine_calculation(uint32_t T, uint32_t t, int32_t g) {
    uint32_t G = fw3a_ev_x10_to_linear_q8(g) & 0xFFFFu;
    uint32_t E = t < 0x10000u ? (G * t) >> 8 : (t >> 8) * G;
    if (E == 0) E = 1;
    uint32_t d;
    if (T < 0x10000u) d = ((T << 8) / E) & 0xFFFFu;
    else if (E < 0x10000u) d = ((T / E) << 8) & 0xFFFFu;
    else d = (T / (E >> 8)) & 0xFFFFu;
    ALG_INF(5, "AEFW : digital gain from fine calculation  %d", d);
    return d;
}

// ---- bracketing ----------------------------------------------------------------------------

void ae_bracketing_build(uint32_t B, uint32_t step, uint8_t pattern, uint32_t count, uint32_t* table) {
    if (count > AE_BRACKETING_MAX) count = AE_BRACKETING_MAX;
    if (count == 0) return;
    // Steps on each side of the base: a count of 5 gives 2 down and 2 up, a count of 4 only 1 and
    // 1.
    uint32_t N = (count - 1) >> 1;
    if (N > 63) N = 63;
    uint32_t f = fw3a_ev_x10_to_linear_q8(int32_t(step));
    if (f == 0) f = 1;
    // Every entry starts at the base total, so an even count's last entry
    // (which no position reaches) holds it.
    for (uint32_t i = 0; i < count; ++i) table[i] = B;
    int32_t base, down, dstep, up, ustep;
    int32_t n = int32_t(N);
    // Each pattern sets the base's slot and where the down and up series start and advance. For a
    // count of 5, pattern 2 runs from lowest to highest total with the base in slot 2, pattern 3
    // runs the other way, and pattern 6 puts the base first, downs in slots 1 and 3 and ups in 2
    // and 4.
    switch (pattern) {
    case 1: base = 0, down = n + 1, dstep = 1, up = 1, ustep = 1; break;
    case 2: base = n, down = n - 1, dstep = -1, up = n + 1, ustep = 1; break;
    case 3: base = n, down = n + 1, dstep = 1, up = n - 1, ustep = -1; break;
    case 4: base = 2 * n, down = 0, dstep = 1, up = n, ustep = 1; break;
    case 5: base = 2 * n, down = n, dstep = 1, up = 0, ustep = 1; break;
    case 6: base = 0, down = 1, dstep = 2, up = 2, ustep = 2; break;
    case 7: base = 0, down = 2, dstep = 2, up = 1, ustep = 2; break;
    default: base = 0, down = 1, dstep = 1, up = n + 1, ustep = 1; break;
    }
    table[base] = B;
    uint32_t u = B, d = B;
    for (uint32_t i = 0; i < N; ++i) {
        // Each step builds on the last one, so rounding adds up. Above 0xFFFFF the shift comes
        // before the multiplication to leave room for the factor.
        u = u > 0xFFFFFu ? (u >> 8) * f : (f * u) >> 8;
        // Going down uses the truncated reciprocal 0xFFFF / f, slightly under the exact value. At
        // f = 512 it is 127, so a base of 100000 gives 49609 below and 200000 above.
        d = uint32_t((uint64_t(0xFFFFu / f) * d) >> 8);
        if (down >= 0 && uint32_t(down) < count) table[down] = d;
        if (up >= 0 && uint32_t(up) < count) table[up] = u;
        down += dstep;
        up += ustep;
    }
}

}  // extern "C"
