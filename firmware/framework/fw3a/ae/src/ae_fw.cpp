// The auto-exposure plug-in's entries: create, delete, control, process,
// store, restore, status, maker note and version, with the step list of a
// process call and the conversions at the output edge.
#include <string.h>

#include "ae_fw.h"
#include "dcc_session.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Owns the life of an auto-exposure instance and runs one frame through it. Creation allocates the
// blocks, loads the tuning and sets starting outputs; a control call stores the configuration, and
// a process call turns its mode into a list of steps, runs them and converts the result for the
// caller. The last result stays in the instance with linear gains, where 256 is unity, and the
// status, maker note and store calls all read it from there. Store and restore pass the running
// state through a staging image kept in the instance.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/ae/src/ae_fw"
// The message and its arguments are evaluated only when the trace bit is set, so arguments must
// have no side effects the code relies on.
#define AEFW_INF(bit, fmt, ...)                                                                     \
    do {                                                                                            \
        if (ae_fw_trace & (1u << (bit)))                                                            \
            VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAM3A, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
#define AEFW_ERR(bit, fmt, ...)                                                                     \
    do {                                                                                            \
        if (ae_fw_trace & (1u << (bit)))                                                            \
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAM3A, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
#define AEFW_ENTER() AEFW_INF(3, "AEFW : Enter")
#define AEFW_EXIT(ok) AEFW_INF(3, "AEFW : Exit %s", (ok) ? "ok" : "fail")

extern "C" {

// 7 sets bits 0 to 2. The error messages here use bits 1 and 2 and are on, while the information
// messages use bits 3, 5 and 6 and are off.
uint32_t ae_fw_trace = 7;

namespace {

// Memory comes back zeroed, which lets release tell by null pointers which parts of a half-built
// instance exist.
void* alloc(uint32_t size) {
    void* p = VKMM_OSAL_Malloc(size, 1, 4, 0, nullptr);
    if (p) memset(p, 0, size);
    return p;
}

// Frees whatever has been allocated so far, so it serves both a failed creation and a normal
// delete. The instance goes last because the pointers to the other blocks are in it.
void release(AeInstance* a) {
    if (a->log) ae_log_free(a);
    // Only tuning that came from the database is handed back. Built-in defaults are not.
    if (a->tuningFromDb) ae_dcc_release(&a->tuning);
    if (a->libBlock1) VKMM_OSAL_Free(a->libBlock1);
    if (a->libBlock2) VKMM_OSAL_Free(a->libBlock2);
    if (a->stab.history) VKMM_OSAL_Free(a->stab.history);
    if (a->stab.libBlock3) VKMM_OSAL_Free(a->stab.libBlock3);
    if (a->flash) VKMM_OSAL_Free(a->flash);
    VKMM_OSAL_Free(a);
}

// A gain of zero is treated as 1, since the logarithm of zero has no value.
int32_t gain_x10(uint32_t gain) { return fw3a_log2_ratio_x10(gain ? gain : 1, 256); }

// Changes linear gains to tenths of a power of two in place, so it must run exactly once on an
// output, and never on the instance's own a->last.
void to_edge_units(AeOutput* out) {
    out->analogGain = uint32_t(gain_x10(out->analogGain));
    out->captureAnalogGain = uint32_t(gain_x10(out->captureAnalogGain));
}

// The library blocks the algorithm keeps beside the instance.
constexpr uint32_t kLibBlockSize = 64;

}  // namespace

int32_t auto_exposure_create(void** handle, const Cam3ASysServers* params) {
    return ae_instance_create(handle, params, 0);
}

// Returns -1 for missing arguments, 1 when memory runs out, and otherwise the combined result of
// the initialisation calls. If one of those fails, the instance is still handed out through the
// handle, and the caller has to delete it.
int32_t ae_instance_create(void** handle, const Cam3ASysServers* params, uint8_t stereo) {
    AEFW_ENTER();
    if (!params || !handle) {
        AEFW_ERR(1, "AEFW : NULL pointer %d", __LINE__);
        return -1;
    }
    AeInstance* a = static_cast<AeInstance*>(alloc(sizeof(AeInstance)));
    *handle = a;
    if (!a) {
        AEFW_EXIT(0);
        return 1;
    }
    a->libBlock1 = alloc(kLibBlockSize);
    a->libBlock2 = alloc(kLibBlockSize);
    a->stab.history = static_cast<AeHistory*>(alloc(sizeof(AeHistory)));
    a->stab.libBlock3 = alloc(kLibBlockSize);
    a->stereo = stereo;
    // A two-camera instance has no flash context. The flash entries test for that, and process
    // adds no flash steps for it.
    if (!stereo) a->flash = static_cast<AeFlashContext*>(alloc(sizeof(AeFlashContext)));
    if (!a->libBlock1 || !a->libBlock2 || !a->stab.history || !a->stab.libBlock3 || (!stereo && !a->flash)) {
        release(a);
        *handle = nullptr;
        AEFW_EXIT(0);
        return 1;
    }
    if (!stereo) {
        memcpy(a->cameraName, params->cameraName, sizeof a->cameraName);
        // The copy has a fixed length, so the last byte is forced to zero in case the source name
        // fills the field.
        a->cameraName[sizeof a->cameraName - 1] = 0;
    }
    a->measured = 0;
    memset(&a->config, 0, sizeof a->config);
    a->config.mainsFrequency = 2;

    // The parser receives these pointers and fills the tuning through the first one.
    void* context[3] = {&a->tuning, nullptr, nullptr};
    memset(&a->tuning, 0, sizeof a->tuning);
    if (dcc_server_get_alg_data(params->dccServer, 27, 1, nullptr, context, ae_dcc_parse) == 0) {
        a->tuningFromDb = 1;
    } else {
        // A lookup that failed after the parser ran keeps nothing of it.
        ae_dcc_release(&a->tuning);
        ae_dcc_default(&a->tuning);
        a->tuningFromDb = 0;
    }
    int32_t r = auto_exposure_init(a);
    a->flickerParams[1] = 60;
    a->flickerParams[2] = 5;
    a->flickerParams[0] = 2;
    // Starting values for callers that ask for a result before any frame was measured: process
    // then returns this output as it is. The total is gain times exposure over 256, so unity gain
    // makes it equal to the exposure time.
    AeOutput& o = a->last;
    memset(&o, 0, sizeof o);
    o.exposureTime = o.captureExposureTime = a->tuning.initialExposure;
    o.analogGain = o.captureAnalogGain = a->tuning.initialGain;
    o.digitalGain = 256;
    o.totalExposure = (a->tuning.initialGain * a->tuning.initialExposure) >> 8;
    a->sequenceIndex = 0;
    a->flicker.state = 0;
    a->flicker.calcState = 0;
    a->flicker.detected = 2;
    a->flicker.flag = 1;
    if (!stereo && a->tuning.flags[AE_FLAG_ANTI_FLICKER]) r |= auto_flicker_init(a);
    if (a->tuning.flags[AE_FLAG_LOG]) {
        AeTuning& t = a->tuning;
        // One index walks both lists, so the shorter one sets the length. If either is empty, the
        // sequence is switched off.
        t.sequenceLength =
            t.sequenceExposureCount < t.sequenceGainCount ? t.sequenceExposureCount : t.sequenceGainCount;
        if (t.sequenceLength == 0) t.flags[AE_FLAG_SEQUENCE] = 0;
        r |= ae_log_create(a);
    } else if (a->flash) {
        // A null log area makes the flash report return at once.
        a->flash->logData = nullptr;
    }
    AEFW_INF(5, "AEFW :  Index Blue %d Red %d Green1 %d", a->tuning.positions[AE_POS_BLUE],
             a->tuning.positions[AE_POS_RED], a->tuning.positions[AE_POS_GREEN1]);
    AEFW_EXIT(r == 0);
    return r;
}

int32_t auto_exposure_delete(void* handle) {
    AeInstance* a = static_cast<AeInstance*>(handle);
    if (!a) return 1;
    // Must precede release, which frees both the instance and the tuning flags read here.
    if (!a->stereo && a->tuning.flags[AE_FLAG_ANTI_FLICKER]) afd_delete_thr(a);
    release(a);
    return 0;
}

// Takes a copy of the caller's configuration and adjusts only that copy: the manual gain becomes
// linear and a frame rate becomes an exposure limit. The adjusted copy is then applied by
// auto_exposure_config.
int32_t auto_exposure_control(void* handle, Cam3AExposureConfig* config) {
    AEFW_ENTER();
    AeInstance* a = static_cast<AeInstance*>(handle);
    if (!a || !config) {
        AEFW_ERR(1, "AEFW : NULL pointer %d, Please connect AAA algorithms", __LINE__);
        return 1;
    }
    // Saved before the next line overwrites it.
    a->previousBracketingCount = a->config.bracketingCount;
    a->config = *config;
    Cam3AExposureConfig& c = a->config;
    // 0xFFFFFFFF means that no manual gain is set and is stored as 0, which the status call takes
    // as a sign to use the computed gain.
    c.manualAnalogGain = c.manualAnalogGain == 0xFFFFFFFFu ? 0 : fw3a_ev_x10_to_linear_q8(int32_t(c.manualAnalogGain));
    if (c.calculationMode == 0 || c.calculationMode == 1) {
        if (c.frameRate == 0) {
            c.maxExposureTime = 0;
            AEFW_INF(6, "Variable framerate is set");
        } else {
            // Dividing by one more than the rate keeps the exposure a little under the frame
            // period: 30 frames per second give 32258 microseconds, not 33333.
            c.maxExposureTime = 1000000u / (uint32_t(c.frameRate) + 1);
            AEFW_INF(6, "New framerate is: %d", c.frameRate);
        }
    }
    if (!a->stereo && a->tuning.flags[AE_FLAG_ANTI_FLICKER]) {
        // Setting 3 leaves the mains frequency to detection. Detection is configured only from
        // states 0 and 1, so a repeated control call does not restart one that has moved on. A
        // different setting resets it.
        if (c.mainsFrequency == 3) {
            if (a->flicker.state == 0 || a->flicker.state == 1) {
                uint32_t cfg[3] = {c.flickerParam1, a->tuning.flicker[5], c.flickerParam2};
                a->flickerParams[0] = c.flickerParam1;
                a->flickerParams[1] = a->tuning.flicker[5];
                a->flickerParams[2] = c.flickerParam2;
                a->flicker.state = 1;
                auto_flicker_config(a, cfg);
            }
        } else {
            a->flicker.state = 0;
            a->flicker.flag = 1;
        }
    }
    int32_t r = auto_exposure_config(a);
    AEFW_INF(6, "AEFW : Control mode: %d", c.controlMode);
    AEFW_INF(6, "AEFW : Calculation mode: %d", c.calculationMode);
    AEFW_INF(6, "AEFW : Exposure mode: %d", c.exposureMode);
    AEFW_INF(6, "AEFW : EV compensation: %d", c.evCompensation);
    AEFW_INF(6, "AEFW : Mains frequency: %d\n", c.mainsFrequency);
    AEFW_INF(6, "AEFW : Manual parameters: shutter  %lu", (unsigned long)c.manualExposureTime);
    AEFW_INF(6, "AEFW : Manual parameters: again:   %lu", (unsigned long)c.manualAnalogGain);
    AEFW_INF(6, "AEFW : Manual parameters: dgain    %lu", (unsigned long)c.manualDigitalGain);
    AEFW_INF(6, "AEFW : Manual parameters: aperture %lu\n", (unsigned long)c.manualAperture);
    AEFW_INF(6, "AEFW : Range limits:  max shutter: %lu", (unsigned long)c.maxExposureTime);
    AEFW_INF(6, "AEFW : Range limits:  min shutter: %lu", (unsigned long)c.minExposureTime);
    AEFW_INF(6, "AEFW : Range limits:  max again  : %lu", (unsigned long)c.maxAnalogGain);
    AEFW_INF(6, "AEFW : Range limits:  min again  : %lu", (unsigned long)c.minAnalogGain);
    AEFW_INF(6, "AEFW : Range limits:  max dgain  : %lu", (unsigned long)c.maxDigitalGain);
    AEFW_INF(6, "AEFW : Range limits:  min dgain  : %lu", (unsigned long)c.minDigitalGain);
    AEFW_INF(6, "AEFW : Range limits:  aperture   : %lu\n", (unsigned long)c.apertureRange);
    AEFW_EXIT(r == 0);
    return r;
}

// Picks the steps for the current mode, runs them until one fails, then rounds and converts the
// gains for the caller. A missing argument returns -1, otherwise the status of the last step run
// comes back.
int32_t auto_exposure_process(void* handle, AeInput* in, AeOutput* out) {
    AeInstance* a = static_cast<AeInstance*>(handle);
    if (!a || !in || !out) return -1;
    AEFW_ENTER();
    const AeTuning& t = a->tuning;
    const bool logging = t.flags[AE_FLAG_LOG] && a->log;
    if (logging) ae_log_input(a, in);
    // A two-camera camera works at the reference sensitivity whatever the
    // sensor mode says, so its stored totals are never rescaled.
    if (a->stereo && (in->sensorModeSensitivity & 0xFFFFu) != 256) in->sensorModeSensitivity = 256;
    a->config.sensorModeSensitivity = uint16_t(in->sensorModeSensitivity & 0xFFFFu);
    ae_sensitivity_update(a);

    uint8_t mode = a->config.calculationMode;
    uint32_t n = 0;
    auto add = [&](uint32_t code) { a->steps[n++] = code; };
    const bool flashModes = !a->stereo;
    // Without statistics, the modes that depend on them cannot measure. If a frame was measured
    // before, its totals are allotted again, otherwise the last output is returned unchanged apart
    // from the gain units.
    if (in->statistics == 0 && mode != 2 && mode != 3 && mode != 4 && (a->stereo || mode != 6)) {
        if (!a->measured) {
            *out = a->last;
            to_edge_units(out);
            AEFW_EXIT(1);
            return 0;
        }
        add(AE_STEP_ALLOT), add(AE_STEP_FINALISE), add(AE_STEP_END);
    } else if (mode == 2 || mode == 3 || mode == 4) {
        add(AE_STEP_ALLOT), add(AE_STEP_FINALISE), add(AE_STEP_END);
    } else if (flashModes && mode == 6) {
        if (a->config.flashStage == 0) add(AE_STEP_PREFLASH);
        add(AE_STEP_ALLOT), add(AE_STEP_FINALISE), add(AE_STEP_END);
    } else if (flashModes && mode == 7) {
        // The main-flash calculation runs only in flash stages 0 and 2. In other stages the
        // existing totals are just allotted again.
        add(AE_STEP_PREPARE);
        if (a->config.flashStage == 0 || a->config.flashStage == 2) add(AE_STEP_MAINFLASH);
        add(AE_STEP_ALLOT), add(AE_STEP_FINALISE), add(AE_STEP_END);
    } else if (mode == (a->stereo ? 10 : 8)) {
        add(AE_STEP_BRACKETING), add(AE_STEP_ALLOT), add(AE_STEP_FINALISE), add(AE_STEP_END);
    } else {
        add(AE_STEP_PREPARE), add(AE_STEP_MEASURE), add(AE_STEP_FACE), add(AE_STEP_STABILISE);
        add(AE_STEP_ALLOT), add(AE_STEP_FINALISE), add(AE_STEP_END);
    }
    // Overwrites codes left from a longer list of an earlier call.
    for (uint32_t k = n; k < 10; ++k) a->steps[k] = AE_STEP_END;

    int32_t status = 0;
    for (a->stepIndex = 0; a->stepIndex < 10 && a->steps[a->stepIndex] != AE_STEP_END; ++a->stepIndex) {
        uint32_t code = a->steps[a->stepIndex];
        // Control mode 1 freezes the exposure: no step runs, and the finalise step only hands out
        // the previous result.
        if (a->config.controlMode == 1) {
            if (code == AE_STEP_FINALISE) *out = a->last;
            continue;
        }
        // A failed step ends the list before finalise, so a->last keeps the result of an earlier
        // frame.
        if (status != 0) break;
        switch (code) {
        case AE_STEP_PREPARE: status = call_data_prepare(a, in); break;
        case AE_STEP_MEASURE:
            status = call_ae_measuring(a, in);
            // From now on, frames without statistics go through allotment instead of returning the
            // stored output.
            a->measured = 1;
            break;
        case AE_STEP_FACE: status = call_ae_ft_calculation(a, in); break;
        case AE_STEP_STABILISE: status = call_ae_calculation(a, in); break;
        case AE_STEP_PREFLASH: status = ae_preflash_step(a, in); break;
        case AE_STEP_MAINFLASH: status = ae_main_flash_step(a, in); break;
        case AE_STEP_BRACKETING: {
            uint32_t count = a->config.bracketingCount > AE_BRACKETING_MAX ? AE_BRACKETING_MAX : a->config.bracketingCount;
            // Each call uses up one bracketing total. When they have run out, the capture total
            // stays as the last one set it.
            if (a->bracketingIndex < count) a->stab.captureTotal = a->bracketing[a->bracketingIndex++];
            break;
        }
        case AE_STEP_ALLOT:
            if (mode == 3) {
                // Mode 3 ignores the computed capture total and takes the exposure and gain the
                // frame reports.
                a->stab.captureTotal = in->exposureTime * fw3a_ev_x10_to_linear_q8(in->analogGain);
                AEFW_INF(5, "!!! total exposure %d ", in->exposureTime);
            }
            status = call_allot(a, in);
            break;
        case AE_STEP_FINALISE:
            ae_finalise(a, out);
            // Kept before the rounding and unit conversion below, so the stored gains stay linear
            // for the next call and for status.
            a->last = *out;
            break;
        default: break;
        }
    }

    // The total the digital gain makes up to.
    uint32_t total;
    // Taken before the gains are rounded down, so that the digital gain can restore what rounding
    // removes. Long exposures are shifted before multiplying: below 0x3FFFF the product fits 32
    // bits for gains up to 16384, a factor of 64.
    if (mode == 0) total = out->exposureTime < 0x3FFFFu ? (out->analogGain * out->exposureTime) >> 8
                                                          : out->analogGain * (out->exposureTime >> 8);
    else
        total = out->captureExposureTime < 0x3FFFFu ? (out->captureAnalogGain * out->captureExposureTime) >> 8
                                                    : out->captureAnalogGain * (out->captureExposureTime >> 8);
    AEFW_INF(5, "1: again_cap %d, shutter_cap %d, dgain %d, again %d", out->captureAnalogGain,
             out->captureExposureTime, out->digitalGain, out->analogGain);
    // 990 / 1024 lowers the gain by about three percent, so 1024 becomes 990.
    if (t.flags[AE_FLAG_PREVIEW_ROUNDING]) out->analogGain = (out->analogGain * 990) >> 10;
    if (t.flags[AE_FLAG_CAPTURE_ROUNDING]) out->captureAnalogGain = (out->captureAnalogGain * 990) >> 10;
    to_edge_units(out);
    if (mode == 0 && t.flags[AE_FLAG_PREVIEW_ROUNDING])
        out->digitalGain = ae_fine_calculation(total, out->exposureTime, int32_t(out->analogGain));
    if (mode == 3 && t.flags[AE_FLAG_CAPTURE_ROUNDING])
        out->digitalGain = ae_fine_calculation(total, out->captureExposureTime, int32_t(out->captureAnalogGain));
    if (!a->stereo && t.flags[AE_FLAG_ANTI_FLICKER] && a->config.mainsFrequency == 3) afd_process(a, in, out);
    // A test sequence replaces the result after all other work, and its gains go out without
    // conversion. An entry with zero exposure leaves the computed values in place. The index moves
    // on either way and wraps at the sequence length, while a->last keeps the computed result.
    if (t.flags[AE_FLAG_SEQUENCE] && t.sequenceLength && t.sequenceExposures && t.sequenceGains) {
        uint32_t i = a->sequenceIndex;
        if (i < t.sequenceExposureCount && i < t.sequenceGainCount && t.sequenceExposures[i] != 0) {
            out->exposureTime = t.sequenceExposures[i];
            out->analogGain = t.sequenceGains[i];
        }
        a->sequenceIndex = i + 1 >= t.sequenceLength ? 0 : i + 1;
    }
    // The factor has 256 as one: 512 turns a digital gain of 256 into 512.
    if (!a->stereo && t.flags[AE_FLAG_COMP_AS_DGAIN]) out->digitalGain = (a->stab.compFactor * out->digitalGain) >> 8;
    if (logging) ae_log_output(a, out);
    AEFW_INF(5, "In gain: %d, In shutter: %d", in->analogGain, in->exposureTime);
    AEFW_INF(5, "again_cap %d, shutter_cap %d", out->captureAnalogGain, out->captureExposureTime);
    AEFW_INF(5, "Out again %d, Our shutter %d", out->analogGain, out->exposureTime);
    AEFW_EXIT(status == 0);
    return status;
}

namespace {

// Collects the running state into the staging image. live_from_stage is its mirror, so a field
// added to one has to be added to the other.
void stage_from_live(AeInstance* a) {
    AeContextImage& s = a->staging;
    s.output = a->last;
    s.required = a->stab.required;
    s.requiredBeforeComp = a->stab.requiredBeforeComp;
    s.averageLevel = a->stab.averageLevel;
    s.compFactor = a->stab.compFactor;
    s.converged = a->stab.converged;
    s.previewTotal = a->stab.previewTotal;
    s.captureTotal = a->stab.captureTotal;
    // The history is a separate allocation, so its contents are copied rather than its pointer,
    // which would mean nothing after a restore.
    memcpy(s.history, a->stab.history->totals, sizeof s.history);
    s.historyCount = a->stab.history->count;
    s.exposure = a->stab.exposure;
    s.captureExposure = a->stab.captureExposure;
    s.gain = a->stab.gain;
    s.captureGain = a->stab.captureGain;
    s.state[0] = a->stab.state[0];
    s.state[1] = a->stab.state[1];
    s.lastCaptureProduct = a->lastCaptureProduct;
    s.lastAverageLevel = a->lastAverageLevel;
    s.lastBrightFraction = a->lastBrightFraction;
    memcpy(s.flicker, &a->flicker, sizeof s.flicker);
    s.previousSensitivity = a->previousSensitivity;
    s.measured = a->measured;
}

void live_from_stage(AeInstance* a) {
    const AeContextImage& s = a->staging;
    a->last = s.output;
    a->stab.required = s.required;
    a->stab.requiredBeforeComp = s.requiredBeforeComp;
    a->stab.averageLevel = s.averageLevel;
    a->stab.compFactor = s.compFactor;
    a->stab.converged = s.converged;
    a->stab.previewTotal = s.previewTotal;
    a->stab.captureTotal = s.captureTotal;
    memcpy(a->stab.history->totals, s.history, sizeof s.history);
    // The count comes from the caller's buffer, so it is held to 7 whatever the buffer says.
    a->stab.history->count = s.historyCount > 7 ? 7 : s.historyCount;
    a->stab.exposure = s.exposure;
    a->stab.captureExposure = s.captureExposure;
    a->stab.gain = s.gain;
    a->stab.captureGain = s.captureGain;
    a->stab.state[0] = s.state[0];
    a->stab.state[1] = s.state[1];
    a->lastCaptureProduct = s.lastCaptureProduct;
    a->lastAverageLevel = s.lastAverageLevel;
    a->lastBrightFraction = s.lastBrightFraction;
    memcpy(&a->flicker, s.flicker, sizeof s.flicker);
    a->previousSensitivity = s.previousSensitivity;
    a->measured = s.measured;
}

// The image is written in two parts. Bytes from notWritten up to previousSensitivity are left out,
// and the caller's buffer keeps what it held there.
constexpr size_t kImageFirstPart = offsetof(AeContextImage, notWritten);
constexpr size_t kImageSecondPart = offsetof(AeContextImage, previousSensitivity);

}  // namespace

// Writes a header of two zero bytes and the layout version, then the image. These are the values
// restore checks. The buffer must have room for a whole AeStoreRecord, as no size is passed.
int32_t auto_exposure_store(void* handle, void* buffer) {
    AeInstance* a = static_cast<AeInstance*>(handle);
    if (!a || !buffer) return 1;
    stage_from_live(a);
    uint8_t* b = static_cast<uint8_t*>(buffer);
    b[0] = 0;
    b[1] = 0;
    uint32_t v = AE_LAYOUT_VERSION;
    // Copied byte by byte because the caller's buffer need not be aligned for a 32-bit write.
    memcpy(b + offsetof(AeStoreRecord, version), &v, 4);
    uint8_t* img = b + offsetof(AeStoreRecord, image);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(&a->staging);
    memcpy(img, s, kImageFirstPart);
    memcpy(img + kImageSecondPart, s + kImageSecondPart, sizeof(AeContextImage) - kImageSecondPart);
    return 0;
}

int32_t auto_exposure_restore(void* handle, void* buffer) {
    AeInstance* a = static_cast<AeInstance*>(handle);
    if (!a || !buffer) return 1;
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    uint32_t v;
    memcpy(&v, b + offsetof(AeStoreRecord, version), 4);
    // Checked before anything is copied, so a record with another layout leaves the running state
    // untouched.
    if (b[0] != 0 || b[1] != 0 || v != AE_LAYOUT_VERSION) {
        AEFW_ERR(2, "AEFW : Wrong AE version");
        return 1;
    }
    memcpy(&a->staging, b + offsetof(AeStoreRecord, image), sizeof(AeContextImage));
    live_from_stage(a);
    return 0;
}

// Reports the last stored result, with gains converted from linear on the way out, so it can be
// called between frames without changing anything in the instance.
int32_t auto_exposure_status(void* handle, AeStatus* st) {
    AeInstance* a = static_cast<AeInstance*>(handle);
    if (!a) {
        AEFW_ERR(1, "AEFW : Exit - invalid argument1");
        return 1;
    }
    if (!st) {
        AEFW_ERR(1, "AEFW : Exit - invalid argument2");
        return 1;
    }
    const AeOutput& o = a->last;
    const Cam3AExposureConfig& c = a->config;
    memset(st, 0, sizeof *st);
    st->outputByte = o.byte48;
    st->analogGain = int16_t(gain_x10(o.analogGain));
    st->digitalGain = uint16_t(o.digitalGain);
    st->exposureTime = o.exposureTime;
    st->evCompensation = c.evCompensation;
    uint32_t g = c.manualAnalogGain ? c.manualAnalogGain : o.analogGain;
    // Unity gain counts as sensitivity 100, so a gain of 512 reports 200. A manual gain takes
    // precedence over the computed one.
    st->sensitivity = uint16_t((uint32_t(uint16_t(100)) * uint16_t(g)) >> 8);
    st->sixthWordLow = uint8_t(o.word5);
    st->exposureRange = o.exposureRange;
    st->captureExposureTime = o.captureExposureTime;
    st->captureAnalogGain = gain_x10(o.captureAnalogGain);
    st->totalExposure = o.totalExposure;
    // With automatic detection selected, the detected frequency is reported instead of the
    // setting.
    st->flicker = c.mainsFrequency == 3 ? a->flicker.detected : c.mainsFrequency;
    st->flashNeeded = o.flashNeeded;
    AEFW_INF(5, "shutter_cap %d, again_cap %d", st->captureExposureTime, st->captureAnalogGain);
    return 0;
}

int32_t auto_exposure_mknote(void* handle, void* buffer, uint32_t size) {
    AeInstance* a = static_cast<AeInstance*>(handle);
    if (!a) {
        AEFW_ERR(1, "AEFW : NULL pointer, Please connect AAA algorithms");
        return 1;
    }
    // The size must match exactly. A buffer of a different size is refused before anything is
    // written.
    if (size != sizeof(AeMakerNote)) {
        AEFW_ERR(1, "AEFW :  Mknoto is not with correct size");
        return 1;
    }
    if (!buffer) return 1;
    uint8_t* b = static_cast<uint8_t*>(buffer);
    Cam3AAlgVersion v{};
    auto_exposure_version(&v);
    uint16_t version = uint16_t(v.version);
    // Stored in units of 100 microseconds, rounded down: 33333 becomes 333.
    uint16_t t100 = uint16_t(a->last.captureExposureTime / 100);
    uint32_t total = a->last.totalExposure;
    memcpy(b + offsetof(AeMakerNote, version), &version, 2);
    memcpy(b + offsetof(AeMakerNote, captureExposure100us), &t100, 2);
    memcpy(b + offsetof(AeMakerNote, totalExposure), &total, 4);
    memset(b + offsetof(AeMakerNote, zero), 0, 3);
    return 0;
}

int32_t auto_exposure_version(Cam3AAlgVersion* v) {
    if (!v) {
        AEFW_ERR(1, "AEFW : NULL pointer %d", __LINE__);
        return 1;
    }
    v->frameworkType = 0;
    v->supplier = 0;
    // The same constant marks stored records, so changing it makes restore refuse records written
    // earlier.
    v->version = AE_LAYOUT_VERSION;
    return 0;
}

}  // extern "C"
