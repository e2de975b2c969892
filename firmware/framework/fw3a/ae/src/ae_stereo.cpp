// The two-camera auto-exposure plug-in: the wrapper's nine entries, the
// per-camera operations (the one-camera instance in its two-camera form)
// and the equalisation of the two cameras after each frame.
#include <string.h>

#include "ae_stereo.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/ae/src/ae_stereo"
// A message prints when its bit is set in ae_stereo_trace. With the initial mask of 7, bits 0 to 2
// are on, so the errors on bit 1 appear and the messages on bit 5 stay silent until the mask also
// holds 32. __VA_OPT__ drops the comma when a message has no arguments.
#define AES_INF(bit, fmt, ...)                                                                      \
    do {                                                                                            \
        if (ae_stereo_trace & (1u << (bit)))                                                        \
            VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAM3A, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
#define AES_ERR(bit, fmt, ...)                                                                      \
    do {                                                                                            \
        if (ae_stereo_trace & (1u << (bit)))                                                        \
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAM3A, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

extern "C" {

uint32_t ae_stereo_trace = 7;

namespace {
extern "C++" {

AeStereoInstance* wrap(void* h) { return static_cast<AeStereoInstance*>(h); }

// The handle itself must be non-null, so callers check it first. A missing first camera counts as
// anti-flicker off, which lets a half-created pair be deleted without touching the flicker worker.
bool anti_flicker(const AeStereoInstance* w) { return w->first && w->first->tuning.flags[AE_FLAG_ANTI_FLICKER]; }

// The one-camera configuration a camera runs on: the two-camera record
// with its active manual block as the manual values.
void to_mono_config(const AeStereoConfig* s, Cam3AExposureConfig* c) {
    // Fields of the one-camera configuration that get no value below reach the camera as zero.
    memset(c, 0, sizeof *c);
    c->controlMode = s->controlMode;
    c->calculationMode = s->calculationMode;
    c->exposureMode = s->exposureMode;
    c->viewMode = s->viewMode;
    c->evCompensation = s->evCompensation;
    c->frameRate = s->frameRate;
    c->mainsFrequency = s->mainsFrequency;
    // The four manual values come from the active block and not from first or second. A caller
    // selects a camera's own values by copying its block into active before the call.
    c->manualExposureTime = s->active.exposureTime;
    c->manualAnalogGain = s->active.analogGain;
    c->manualDigitalGain = s->active.digitalGain;
    c->manualAperture = s->active.aperture;
    c->minExposureTime = s->minExposureTime;
    c->maxExposureTime = s->maxExposureTime;
    c->minAnalogGain = s->minAnalogGain;
    c->maxAnalogGain = s->maxAnalogGain;
    c->minDigitalGain = s->minDigitalGain;
    c->maxDigitalGain = s->maxDigitalGain;
    c->apertureRange = s->apertureRange;
    c->metering = s->metering;
    c->flickerParam1 = s->flickerParam1;
    c->flickerParam2 = s->flickerParam2;
    c->sensorModeSensitivity = s->sensorModeSensitivity;
    c->bracketingPattern = s->bracketingPattern;
    c->bracketingCount = s->bracketingCount;
    c->bracketingStep = s->bracketingStep;
}

uint32_t total_of(const AeOutput& o) { return o.totalExposure; }

}  // extern "C++"
}  // namespace

// ---- per-camera operations ---------------------------------------------------------------

void ae_stereo_input_to_mono(const AeStereoInput* in, AeInput* out) {
    // The head is copied as raw bytes, so the start of AeInput must keep the same layout as the
    // head array. Fields not assigned here are zero.
    memset(out, 0, sizeof *out);
    memcpy(out, in->head, sizeof in->head);
    out->faceDataFlag = in->faceDataFlag;
    out->facePriority = in->facePriority;
    memcpy(out->faces, in->faces, sizeof out->faces);
    out->faceCount = in->faceCount;
    out->faceExtra = in->faceExtra;
    // The same word sits under a different name in the two records; ae_stereo_input_from_mono
    // makes the reverse assignment, and the two must stay a pair.
    out->word169 = in->word171;
    out->sensorModeSensitivity = in->sensorModeSensitivity;
}

namespace {
extern "C++" {
AeManualBlock manual_block(const Cam3AExposureSet& set) {
    AeManualBlock b;
    memset(&b, 0, sizeof b);
    b.exposureTime = set.exposureTime;
    // The cast turns -1 into 0xFFFFFFFF, so a reader of the block has to test for that value and
    // not for a negative gain.
    b.analogGain = uint32_t(set.isoValue);  // -1: automatic
    b.digitalGain = set.digitalGain;
    b.aperture = set.aperture;
    return b;
}
}  // extern "C++"
}  // namespace

// Set 0 becomes the active block, set 1 the first camera's and set 2 the second camera's. The
// record is not cleared beforehand, so a field not assigned here keeps what the caller had in it.
void ae_stereo_config_from(const Cam3AExposureConfig* mono, const Cam3AExposureConfigStereo* sets, AeStereoConfig* x) {
    const Cam3AExposureConfig& c = *mono;
    x->controlMode = c.controlMode;
    x->calculationMode = c.calculationMode;
    x->exposureMode = c.exposureMode;
    x->viewMode = c.viewMode;
    x->evCompensation = c.evCompensation;
    x->frameRate = c.frameRate;
    x->mainsFrequency = c.mainsFrequency;
    x->active = manual_block(sets->sets[0]);
    x->first = manual_block(sets->sets[1]);
    x->second = manual_block(sets->sets[2]);
    x->minExposureTime = c.minExposureTime;
    x->maxExposureTime = c.maxExposureTime;
    x->minAnalogGain = c.minAnalogGain;
    x->maxAnalogGain = c.maxAnalogGain;
    x->minDigitalGain = c.minDigitalGain;
    x->maxDigitalGain = c.maxDigitalGain;
    x->apertureRange = c.apertureRange;
    x->metering = c.metering;
    x->flickerParam1 = c.flickerParam1;
    x->flickerParam2 = c.flickerParam2;
    x->sensorModeSensitivity = c.sensorModeSensitivity;
    x->bracketingPattern = c.bracketingPattern;
    x->bracketingCount = c.bracketingCount;
    x->bracketingStep = c.bracketingStep;
}

// Undoes ae_stereo_input_to_mono on an existing record. Fields it does not assign stay as they
// were, so it can write back over the input that the camera was just given.
void ae_stereo_input_from_mono(const AeInput* in, AeStereoInput* out) {
    memcpy(out->head, in, sizeof out->head);
    out->faceDataFlag = in->faceDataFlag;
    out->facePriority = in->facePriority;
    memcpy(out->faces, in->faces, sizeof out->faces);
    out->faceCount = in->faceCount;
    out->faceExtra = in->faceExtra;
    out->word171 = in->word169;
    out->sensorModeSensitivity = in->sensorModeSensitivity;
}

int32_t auto_exposure_create_stereo_core(AeInstance** camera, const Cam3ASysServers* params) {
    // The local handle starts null, so a creation that fails without storing one leaves *camera
    // null, and the null checks in the wrapper's other calls then apply.
    void* h = nullptr;
    int32_t r = ae_instance_create(&h, params, 1);
    *camera = static_cast<AeInstance*>(h);
    return r;
}

int32_t auto_exposure_delete_stereo_core(AeInstance* camera) { return auto_exposure_delete(camera); }

int32_t auto_exposure_control_stereo_core(AeInstance* camera, const AeStereoConfig* config) {
    // Missing arguments give 1 here but -1 in the process call; both are non-zero, and the wrapper
    // ORs them into its result.
    if (!camera || !config) return 1;
    Cam3AExposureConfig c;
    to_mono_config(config, &c);
    return auto_exposure_control(camera, &c);
}

// The camera works on a one-camera copy of the input. That copy is written back afterwards, even
// when processing fails, so that changes the camera makes to its input reach the caller, such as
// clearing faceDataFlag once the faces are taken.
int32_t auto_exposure_process_stereo_core(AeInstance* camera, AeStereoInput* input, AeOutput* output) {
    if (!camera || !input || !output) return -1;
    AeInput in;
    ae_stereo_input_to_mono(input, &in);
    int32_t r = auto_exposure_process(camera, &in, output);
    ae_stereo_input_from_mono(&in, input);
    return r;
}

// The record holds two zero bytes at offset 0, the layout version at offset 4 and the image from
// offset 8. The image goes out in two pieces, the part before notWritten and the 8 bytes from
// previousSensitivity on, so the bytes between them keep what the buffer held before, as do bytes
// 2 and 3.
int32_t auto_exposure_store_stereo_core(AeInstance* camera, void* record) {
    if (!camera || !record) return 1;
    AeStoreRecord mono;
    int32_t r = auto_exposure_store(camera, &mono);
    if (r) return r;
    uint8_t* b = static_cast<uint8_t*>(record);
    b[0] = 0;
    b[1] = 0;
    uint32_t v = AE_LAYOUT_VERSION;
    memcpy(b + 4, &v, 4);
    AeStereoImage img;
    memset(&img, 0, sizeof img);
    memcpy(&img, &mono.image, offsetof(AeStereoImage, notWritten));
    img.previousSensitivity = mono.image.previousSensitivity;
    img.measured = mono.image.measured;
    memcpy(b + 8, &img, offsetof(AeStereoImage, notWritten));
    memcpy(b + 8 + offsetof(AeStereoImage, previousSensitivity), &img.previousSensitivity, 8);
    return 0;
}

int32_t auto_exposure_restore_stereo_core(AeInstance* camera, const void* record) {
    if (!camera || !record) return 1;
    const uint8_t* b = static_cast<const uint8_t*>(record);
    uint32_t v;
    memcpy(&v, b + 4, 4);
    // The header must be exactly what the store writes. The check stands before the camera is
    // touched, so a refused record leaves its state as it was.
    if (b[0] != 0 || b[1] != 0 || v != AE_LAYOUT_VERSION) {
        AES_ERR(1, "AEFW : Wrong AE version");
        return 1;
    }
    // The camera's own record, with the fields the two-camera image does not
    // carry as they stand.
    AeStoreRecord mono;
    auto_exposure_store(camera, &mono);
    AeStereoImage img;
    // The whole image is read, but the bytes the store skipped go no further: the copies below
    // take the part before notWritten and the two named fields.
    memcpy(&img, b + 8, sizeof img);
    memcpy(&mono.image, &img, offsetof(AeStereoImage, notWritten));
    mono.image.previousSensitivity = img.previousSensitivity;
    mono.image.measured = img.measured;
    return auto_exposure_restore(camera, &mono);
}

int32_t auto_exposure_status_stereo_core(AeInstance* camera, AeStereoCameraStatus* status) {
    if (!camera || !status) return 1;
    memset(status, 0, sizeof *status);
    int32_t r = auto_exposure_status(camera, &status->status);
    // The flicker field is reused for the camera's role, which equalise sets to 1 or 2, so the
    // value from the one-camera status is replaced.
    status->status.flicker = camera->role;
    uint32_t g = camera->config.manualAnalogGain;
    // The gain has 8 fractional bits and unity stands for sensitivity 100: a gain of 256 gives 100
    // x 256 >> 8 = 100, and 512 gives 200. A zero gain reports 0. The low 16 bits of the gain are
    // used, which keeps the product within 32 bits.
    status->status.sensitivity = g ? uint16_t((uint32_t(uint16_t(100)) * uint16_t(g)) >> 8) : 0;
    status->zero = 0;
    return r;
}

// ---- the wrapper -----------------------------------------------------------------------

int32_t auto_exposure_create_stereo(void** handle, const Cam3ASysServers* params) {
    // params must point to two server records, the first camera's and then the second's.
    if (!params || !handle) {
        AES_ERR(1, "AEFW : NULL pointer %d", __LINE__);
        return -1;
    }
    auto* w = static_cast<AeStereoInstance*>(VKMM_OSAL_Malloc(sizeof(AeStereoInstance), 1, 4, 0, nullptr));
    *handle = w;
    if (!w) return 1;
    memset(w, 0, sizeof *w);
    int32_t r = auto_exposure_create_stereo_core(&w->first, &params[0]);
    r += auto_exposure_create_stereo_core(&w->second, &params[1]);
    if (w->first) {
        AeInstance* a = w->first;
        // Idle schedule, no calculation pending, and 2 for nothing detected yet. The control call
        // arms detection only from this detected value, and it replaces the three parameters when
        // it does.
        a->flicker.state = 0;
        a->flicker.calcState = 0;
        a->flicker.detected = 2;
        a->flickerParams[0] = 2;
        a->flickerParams[1] = 60;
        a->flickerParams[2] = 5;
        memset(a->cameraName, 0, sizeof a->cameraName);
        strcpy(a->cameraName, "afd");
        // The flag is read from the first camera's tuning, so this has to follow that camera's
        // creation.
        if (anti_flicker(w)) r |= auto_flicker_init_stereo(w);
    }
    return r;
}

int32_t auto_exposure_delete_stereo(void* handle) {
    AeStereoInstance* w = wrap(handle);
    if (!w) return 1;
    // The worker goes first: it reads the first camera's statistics.
    if (anti_flicker(w)) afd_delete_thr_stereo(w);
    int32_t r = 0;
    // Each camera is checked on its own, because creation can leave one of them null.
    if (w->first) r += auto_exposure_delete_stereo_core(w->first);
    if (w->second) r += auto_exposure_delete_stereo_core(w->second);
    VKMM_OSAL_Free(w);
    return r;
}

int32_t auto_exposure_control_stereo(void* handle, AeStereoConfig* config) {
    AeStereoInstance* w = wrap(handle);
    if (!w || !config) return 1;
    // The copy is taken before active is overwritten below, so it holds the record as the caller
    // passed it. The process call later builds its temporary configurations from this copy and
    // hands it back to a camera afterwards.
    w->saved = *config;
    // A camera reads its manual values from active, so each camera's block is moved there just
    // before its control call. The caller's record comes back with active equal to first.
    config->active = config->second;
    int32_t r = auto_exposure_control_stereo_core(w->second, config);
    config->active = config->first;
    r |= auto_exposure_control_stereo_core(w->first, config);
    if (r) AES_ERR(1, "AEFW : Can't prepare config AE");
    if (w->first && anti_flicker(w)) {
        AeInstance* a = w->first;
        // Mode 3 is automatic detection. Arming needs detected still at 2 and a schedule that is
        // idle or armed with outdated parameters, so a run in progress is left alone and a mains
        // already found is not searched for again.
        if (config->mainsFrequency == 3) {
            // Armed but not yet run, a new row pitch or line time (the
            // statistics grid recomputed for the output window) configures
            // the detection again: the run must sample the rows the grid
            // in force delivers.
            bool moved = a->flicker.state == AFD_ARMED && a->flicker.calcState == 0 &&
                         (a->flickerParams[0] != config->flickerParam1 || a->flickerParams[2] != config->flickerParam2);
            if (a->flicker.detected == 2 && (a->flicker.state == 0 || moved)) {
                a->flickerParams[0] = config->flickerParam1;
                a->flickerParams[1] = a->tuning.flicker[5];
                a->flickerParams[2] = config->flickerParam2;
                // A configuration the detection refuses (no line time or
                // row pitch yet, too few rows a second) leaves the schedule
                // idle, so that the next control in automatic mode arms it
                // with its own values; armed on it, the steps would be
                // placed with no line time and the pair forced to 0 us.
                a->flicker.state = auto_flicker_config_stereo(w) == 0 ? 1 : 0;
            }
        } else {
            // Leaving automatic mode idles the schedule, so a later return to mode 3 can arm it
            // again if nothing has been detected by then.
            a->flicker.state = 0;
        }
    }
    // The second camera follows the value the wrapper detects: its library
    // keeps flicker mode 3 from the control above.
    if (config->mainsFrequency == 3 && w->second) w->second->config.mainsFrequency = 2;
    // The compensation-as-digital-gain flag has no step in this build.
    if (w->first && w->first->tuning.flags[AE_FLAG_COMP_AS_DGAIN] && config->evCompensation > 0)
        AES_INF(5, "AEFW : compensation as digital gain is not applied by the two-camera build");
    return r;
}

namespace {
extern "C++" {

// Both cameras must exist, since neither pointer is checked here; the process and restore calls
// test them before coming here.
void write_detected(AeStereoInstance* w, uint8_t value) {
    w->first->lib.detectedFlicker = value;
    w->second->lib.detectedFlicker = value;
}

// The library's detected-flicker setting for a detected mains: 50 Hz gives
// 10000 us periods, 60 Hz 8333 us, nothing detected none.
uint8_t setting_of(uint8_t detected) { return detected == 0 ? 1 : detected == 1 ? 2 : 0; }

// The role-1 camera R takes the role-2 camera O's exposure time and
// capture exposure time, its gain making up the difference.
int32_t equalise(AeStereoInstance* w, AeStereoInput* inputs, AeOutput* outputs) {
    // The camera with the larger total exposure becomes R and is recomputed; the other, O,
    // dictates the times. Totals of 1000 and 1500 give r = 1 and o = 0, so the second camera
    // follows the first. Equal totals give r = 0. The roles are written before the early return,
    // so they are current even when nothing needs equalising.
    AeInstance* cam[2] = {w->first, w->second};
    uint32_t t0 = total_of(outputs[0]), t1 = total_of(outputs[1]);
    uint32_t r = t1 > t0 ? 1 : 0, o = 1 - r;
    cam[r]->role = 1;
    cam[o]->role = 2;
    AeOutput& R = outputs[r];
    const AeOutput& O = outputs[o];
    if (R.exposureTime == O.exposureTime && R.captureExposureTime == O.captureExposureTime) return 0;
    int32_t res = 0;
    AeStereoConfig tmp;
    if (R.captureExposureTime != O.captureExposureTime) {
        // Each rerun starts from the saved record and changes just the calculation mode and the
        // manual exposure time. Mode 3 settles the capture pair with O's capture time.
        tmp = w->saved;
        tmp.calculationMode = 3;
        tmp.active.exposureTime = O.captureExposureTime;
        res |= auto_exposure_control_stereo_core(cam[r], &tmp);
        // The rerun is told R's exposure time and gain from the first run. This writes into the
        // caller's inputs array, and the preview rerun below uses the same entry.
        inputs[r].head[9] = R.exposureTime;
        inputs[r].head[10] = R.analogGain;
        res |= auto_exposure_process_stereo_core(cam[r], &inputs[r], &R);
    }
    // The preview rerun below writes into the same output, so the capture pair is set aside here
    // and put back after it. If the capture times already matched, these are the values of the
    // first run.
    uint32_t keptCaptureExposure = R.captureExposureTime, keptCaptureGain = R.captureAnalogGain;
    if (R.exposureTime != O.exposureTime) {
        tmp = w->saved;
        tmp.calculationMode = 2;
        tmp.active.exposureTime = O.exposureTime;
        res |= auto_exposure_control_stereo_core(cam[r], &tmp);
        res |= auto_exposure_process_stereo_core(cam[r], &inputs[r], &R);
    }
    R.captureExposureTime = keptCaptureExposure;
    R.captureAnalogGain = keptCaptureGain;
    cam[r]->last.captureExposureTime = keptCaptureExposure;
    // The output holds the gain in tenths of an EV, while the camera's last state holds it linear
    // with 8 fractional bits: 0 becomes 256, 5 becomes 362 and 10 becomes 512. Both places must
    // describe the same capture.
    cam[r]->last.captureAnalogGain = fw3a_ev_x10_to_linear_q8(int32_t(keptCaptureGain));
    // Takes R out of the temporary mode 2 or 3; otherwise the next frame would still run with O's
    // time as the manual value.
    res |= auto_exposure_control_stereo_core(cam[r], &w->saved);
    return res;
}

}  // extern "C++"
}  // namespace

int32_t auto_exposure_process_stereo(void* handle, AeStereoInput* inputs, AeOutput* outputs) {
    AeStereoInstance* w = wrap(handle);
    // Both cameras are required, because the code below uses them without further checks.
    if (!w || !inputs || !outputs || !w->first || !w->second) return -1;
    AeInstance* a = w->first;
    int32_t r = 0;
    bool forced = false;
    // The mode comes from the first camera's configuration, but automatic detection is read from
    // the saved record, since control sets the second camera's own mainsFrequency to 2 in that
    // case.
    const uint8_t mode = a->config.calculationMode;
    const bool detecting = w->saved.mainsFrequency == 3;
    if (mode == 3 && detecting) {
        // A capture keeps the period detected for the preview; only while
        // nothing has been detected is it taken as 50 Hz.
        uint8_t d = a->flicker.detected;
        write_detected(w, d == 1 ? 2 : 1);
    } else if (anti_flicker(w) && detecting) {
        // The detection gets a copy of the first camera's input, so what it changes there does not
        // reach the processing below. Its output is the real outputs[0], which carries the
        // exposure of a forced step.
        AeInput in;
        ae_stereo_input_to_mono(&inputs[0], &in);
        afd_process_stereo(w, &in, &outputs[0]);
        uint8_t s = a->flicker.state;
        // Read after the detection has run, so a step that begins or ends in this frame counts at
        // once.
        forced = s >= 3 && s <= 6;
        // A decision is consumed once: calcState returns to 0 and both libraries get the new
        // setting before the cameras are processed, so it already applies to this frame.
        if (a->flicker.calcState == AFD_CALC_DECIDED) {
            a->flicker.calcState = 0;
            write_detected(w, setting_of(a->flicker.detected));
        }
    }
    if (!forced) {
        r |= auto_exposure_process_stereo_core(a, &inputs[0], &outputs[0]);
        r |= auto_exposure_process_stereo_core(w->second, &inputs[1], &outputs[1]);
    } else {
        // The first camera's output carries the step; the second takes the
        // step's exposure time as its manual one.
        AeStereoConfig tmp = w->saved;
        // The configuration is temporary. The saved one is put back right after processing, so the
        // step's time does not outlast this frame.
        tmp.active.exposureTime = outputs[0].exposureTime;
        r |= auto_exposure_control_stereo_core(w->second, &tmp);
        r |= auto_exposure_process_stereo_core(w->second, &inputs[1], &outputs[1]);
        r |= auto_exposure_control_stereo_core(w->second, &w->saved);
    }
    if (mode == 3) {
        // This must come before equalise, which compares the two totals: on a capture, the capture
        // totals then decide which camera follows the other.
        outputs[0].totalExposure = a->stab.captureTotal;
        outputs[1].totalExposure = w->second->stab.captureTotal;
    }
    // Skipped on a forced frame, where the flicker step has already set the exposure time and a
    // rerun could replace it.
    if (!forced) r |= equalise(w, inputs, outputs);
    return r;
}

int32_t auto_exposure_store_stereo(void* handle, void* buffer) {
    AeStereoInstance* w = wrap(handle);
    if (!w || !buffer) {
        AES_ERR(1, "AEFW : NULL pointer %d", __LINE__);
        return 1;
    }
    uint8_t* b = static_cast<uint8_t*>(buffer);
    // The buffer holds the first camera's record at its start, then the second's and the flicker
    // block at fixed offsets. A missing camera adds 1 to the result and leaves its part of the
    // buffer unwritten.
    int32_t r = auto_exposure_store_stereo_core(w->first, b);
    r += auto_exposure_store_stereo_core(w->second, b + AE_STEREO_STORE_SECOND);
    uint8_t* f = b + AE_STEREO_STORE_FLICKER;
    // Cleared first, so the block reads as zeros where nothing is filled in, for example when
    // there is no first camera or no link.
    memset(f, 0, AE_STEREO_FLICKER_STORE_SIZE);
    if (w->first) {
        const AeInstance* a = w->first;
        AeStereoFlickerState s;
        memset(&s, 0, sizeof s);
        s.state = a->flicker.state;
        s.calcState = a->flicker.calcState;
        s.detected = a->flicker.detected;
        // The steps and the frame counter live in the schedule, apart from the three flicker
        // fields of the camera, and are gathered into one record here.
        const AfdSchedule* sc = afd_schedule(w->first);
        memcpy(s.steps, sc->steps, sizeof s.steps);
        s.frameCounter = sc->frameCounter;
        memcpy(f, &s, sizeof s);
        // The rest of the block: the worker's mailboxes and request.
        if (const AfdLink* l = afd_link(w->first)) {
            // The smaller of the link's size and the room left after the state record, so the copy
            // cannot run past the block.
            size_t n = sizeof *l < AE_STEREO_FLICKER_STORE_SIZE - sizeof s ? sizeof *l
                                                                              : AE_STEREO_FLICKER_STORE_SIZE - sizeof s;
            memcpy(f + sizeof s, l, n);
        }
    }
    return r;
}

int32_t auto_exposure_restore_stereo(void* handle, void* buffer) {
    AeStereoInstance* w = wrap(handle);
    if (!w || !buffer) {
        AES_ERR(1, "AEFW : NULL pointer %d", __LINE__);
        return 1;
    }
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    int32_t r = auto_exposure_restore_stereo_core(w->first, b);
    r += auto_exposure_restore_stereo_core(w->second, b + AE_STEREO_STORE_SECOND);
    if (w->first) {
        AeStereoFlickerState s;
        // Only the leading state record is read back. The link bytes stored after it are not
        // restored.
        memcpy(&s, b + AE_STEREO_STORE_FLICKER, sizeof s);
        AeInstance* a = w->first;
        a->flicker.state = s.state;
        a->flicker.calcState = s.calcState;
        a->flicker.detected = s.detected;
        AfdSchedule* sc = afd_schedule(a);
        memcpy(sc->steps, s.steps, sizeof s.steps);
        sc->frameCounter = s.frameCounter;
        // The cameras' libraries learn a decision only in the frame that
        // makes it: the restored decision is written into them here, or a
        // pair restored after a capture would run without it until its
        // next detection.
        if (w->second) write_detected(w, setting_of(s.detected));
    }
    return r;
}

int32_t auto_exposure_status_stereo(void* handle, AeStereoStatus* st) {
    AeStereoInstance* w = wrap(handle);
    if (!w) {
        AES_ERR(1, "AEFW : Exit - invalid argument1");
        return 1;
    }
    if (!st) {
        AES_ERR(1, "AEFW : Exit - invalid argument2");
        return 1;
    }
    // Without a first camera the mains is reported as 2, nothing detected.
    st->detectedMains = w->first ? w->first->flicker.detected : 2;
    int32_t r0 = auto_exposure_status_stereo_core(w->first, &st->cameras[0]);
    AES_INF(5, "L: shutter_cap %d, again_cap %d", st->cameras[0].status.captureExposureTime,
            st->cameras[0].status.captureAnalogGain);
    int32_t r1 = auto_exposure_status_stereo_core(w->second, &st->cameras[1]);
    AES_INF(5, "R: shutter_cap %d, again_cap %d", st->cameras[1].status.captureExposureTime,
            st->cameras[1].status.captureAnalogGain);
    // Either camera's failure is the call's.
    return r0 | r1;
}

int32_t auto_exposure_mknote_stereo(void* handle, void* buffer, uint32_t size) {
    AeStereoInstance* w = wrap(handle);
    if (!w || !buffer) {
        AES_ERR(1, "AEFW : MKNOTE  NULL algorithm or data ");
        AES_ERR(1, "AEFW : NULL pointer %d", __LINE__);
        return 1;
    }
    if (!w->first) {
        AES_ERR(1, "AEFW : NULL pointer, Please connect AAA algorithms");
        return 1;
    }
    // The maker note is written from the first camera alone; the second adds nothing to it.
    return auto_exposure_mknote(w->first, buffer, size);
}

int32_t auto_exposure_version_stereo(Cam3AAlgVersion* v) { return auto_exposure_version(v); }

}  // extern "C"
