// The application settings conversion: enumeration tables and the field by
// field translations.
#include "mms_app_convert.h"

#include "fw3a_ev.h"
#include "vkmm_osal_trace.h"

// Each application settings or status record is translated field by field into the matching
// framework record, or back. Enumerated bytes go through a constant pair table by way of to_fw or
// to_app, while other fields are copied, narrowed or mapped directly. The write functions gather
// their result by OR-ing what put_u8 and put report, so only fields stored through those two
// helpers can make it nonzero. The generic functions call the effects and scenes functions
// themselves, and all_mms_configuration adds balance, exposure and focus on top. The status
// functions share copy_status and differ only in two exposure fields. No state is kept between
// calls; the results go to the caller's records and the trace.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/convert/src/mms_app_convert"
#define CONV_GROUP VKMM_OSAL_TRACEGRP_CAM3A

namespace {

// One table row. Within each table below, no framework value and no application value occurs
// twice, so a value that is found converts there and back unchanged; a new row must keep that,
// because the search stops at the first match.
struct ConvPair {
    int32_t fw;
    int32_t app;
};

struct ConvTable {
    const ConvPair* pairs;
    uint32_t count;
    const char* invalid;  // the error line, before the refused value
    // A framework value, handed out by to_fw when the application value has no row.
    int32_t writeFallback;
    // An application value, handed out by to_app. The two fallbacks need not belong to the same
    // row: for scenes, 1 pairs with application 0, while the read fallback 2 pairs with framework
    // 4.
    int32_t readFallback;
};

// Variadic because the commas between the rows would otherwise split the list into separate macro
// arguments.
#define PAIRS(name, ...) const ConvPair name##Pairs[] = {__VA_ARGS__};
// Must follow PAIRS of the same name, since it points at that array and takes the row count from
// its size; adding a row needs no other change.
#define TABLE(name, text, w, r) const ConvTable name = {name##Pairs, sizeof name##Pairs / sizeof name##Pairs[0], text, w, r};

// Rows are written {framework, application}. Application AE mode 1 is therefore written as
// framework 5, and framework 1 reads back as application 7. For flicker, application 50 and 60
// become 0 and 1, and both flicker fallbacks name the {0, 50} row. The scene table has no row for
// framework 0, 15 or 16, so a zeroed scene record reads back as the fallback 2.
PAIRS(kAeMode, {0, 0}, {5, 1}, {6, 2}, {7, 3}, {3, 4}, {2, 5}, {8, 6}, {1, 7}, {9, 8}, {4, 9})
TABLE(kAeMode, "Invalid AE Exposure mode", 0, 0)
PAIRS(kSpot, {0, 0}, {1, 1}, {2, 2})
TABLE(kSpot, "Invalid AE spot weighting", 0, 0)
PAIRS(kFlicker, {2, 0}, {0, 50}, {1, 60}, {3, 1})
TABLE(kFlicker, "Invalid flickers value", 0, 50)
PAIRS(kFlash, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5})
TABLE(kFlash, "Invalid Flash mode", 0, 0)
PAIRS(kFocusAssist, {0, 0}, {1, 1}, {2, 2})
TABLE(kFocusAssist, "Invalid Focus Assist mode", 0, 0)
PAIRS(kPrivacy, {0, 0}, {1, 1}, {2, 2})
TABLE(kPrivacy, "Invalid Privacy Light value", 0, 0)
PAIRS(kEffect, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}, {11, 11},
      {12, 12}, {13, 13})
TABLE(kEffect, "Invalid Effect mode", 0, 0)
PAIRS(kAwbMode, {0, 0}, {1, 1}, {5, 2}, {7, 3}, {8, 4}, {6, 5}, {2, 6}, {4, 7}, {9, 8}, {10, 9}, {11, 10}, {3, 11},
      {12, 12}, {13, 13}, {14, 14}, {15, 15})
TABLE(kAwbMode, "Invalid AWB mode", 0, 0)
PAIRS(kFocusMode, {0, 0}, {6, 1}, {7, 2}, {1, 3}, {3, 4}, {8, 5}, {2, 6}, {4, 7}, {5, 8}, {9, 9})
TABLE(kFocusMode, "Invalid Focus mode", 0, 0)
PAIRS(kScene, {1, 0}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 5}, {8, 6}, {9, 7}, {10, 8}, {11, 9}, {12, 10}, {13, 11},
      {14, 12}, {17, 13}, {18, 14}, {19, 15}, {20, 16}, {21, 17}, {22, 18}, {23, 19}, {24, 20}, {26, 21}, {25, 22},
      {2, 23}, {27, 24}, {28, 25}, {29, 26})
TABLE(kScene, "Invalid Scene mode", 1, 2)

#undef PAIRS
#undef TABLE

int32_t to_fw(const ConvTable& t, int32_t app) {
    // A linear scan on the application side; it returns from inside the loop, so reaching the
    // trace below means that no row matched.
    for (uint32_t i = 0; i < t.count; ++i)
        if (t.pairs[i].app == app) return t.pairs[i].fw;
    VKMM_OSAL_TRACE_ERR(CONV_GROUP, "%s %d", t.invalid, (int)app);
    return t.writeFallback;
}

int32_t to_app(const ConvTable& t, int32_t fw) {
    for (uint32_t i = 0; i < t.count; ++i)
        if (t.pairs[i].fw == fw) return t.pairs[i].app;
    // Same text as in to_fw, but the number shown here is the framework value, so one message can
    // come from either direction.
    VKMM_OSAL_TRACE_ERR(CONV_GROUP, "%s %d", t.invalid, (int)fw);
    return t.readFallback;
}

// A framework byte written from its table; 1 when it changed.
int32_t put_u8(uint8_t* field, int32_t value) {
    // Narrowed before the comparison, so that old and new are compared as the byte that is really
    // stored. The table values and write fallbacks lie between 0 and 29 and lose nothing.
    uint8_t v = uint8_t(value);
    int32_t changed = *field != v;
    *field = v;
    return changed;
}

// Compares at the full width of the field. Both arguments must deduce the same T, so a source of
// another type has to be cast at the call, which also fixes which of its bits count as a change.
template <typename T>
int32_t put(T* field, T value) {
    int32_t changed = *field != value;
    *field = value;
    return changed;
}

#define ENTER() VKMM_OSAL_TRACE_INF(CONV_GROUP, "Enter")
// Returns from the enclosing function, so it belongs before the first dereference and only where
// -1 is a valid result. The do/while wrapper makes it one statement, and __LINE__ gives the line
// of the use, which tells the functions apart in the trace.
#define REFUSE_NULL(cond)                                                    \
    do {                                                                     \
        if (cond) {                                                          \
            VKMM_OSAL_TRACE_ERR(CONV_GROUP, "NULL pointer %d", __LINE__);    \
            VKMM_OSAL_TRACE_INF(CONV_GROUP, "Exit - fail");                  \
            return -1;                                                       \
        }                                                                    \
    } while (0)
// The argument is evaluated after the trace call; the uses here pass a local or a constant, so
// that order does not matter.
#define EXIT(r)                                      \
    do {                                             \
        VKMM_OSAL_TRACE_INF(CONV_GROUP, "Exit");     \
        return (r);                                  \
    } while (0)

// ISO 0 needs a marker of its own because ISO 100 already maps to 0. Steps are tenths of an EV:
// 200 gives 10, 400 gives 20, and 50 gives -10, stored in the unsigned result as 0xFFFFFFF6.
uint32_t iso_value(uint16_t iso) { return iso == 0 ? 0xFFFFFFFFu : uint32_t(fw3a_iso_to_ev_x10(iso)); }

}  // namespace

extern "C" {

// ---- write direction ------------------------------------------------------------------
int32_t app_mms_exposure_configuration(const Cam2ASettings* s, Cam3AExposureConfig* e) {
    ENTER();
    REFUSE_NULL(!s || !e);
    // Only the mode and the metering decide the result. The remaining fields are stored without
    // comparison, so a new exposure time alone is written but returns 0.
    int32_t changed = put_u8(&e->exposureMode, to_fw(kAeMode, s->ae.mode));
    changed |= put_u8(&e->metering, to_fw(kSpot, s->ae.spot_weighting));
    e->evCompensation = int16_t(s->ae.compensation);
    e->manualExposureTime = s->ae.exposure_time;
    e->speed = s->ae.speed;
    e->manualAperture = s->ae.aperture;
    e->manualDigitalGain = 0;
    // mainsFrequency, in this same record, is not written here; app_mms_generic_configuration
    // fills it.
    e->manualAnalogGain = iso_value(s->ae.iso);
    EXIT(changed);
}

int32_t app_mms_exposure_configuration_stereo(const Cam2ASettings* settings, Cam3AExposureConfigStereo* e) {
    ENTER();
    REFUSE_NULL(!settings || !e);
    // The pointer must lead to two consecutive records; only the pointer itself is checked.
    const Cam2ASettings& l = settings[0];
    const Cam2ASettings& r = settings[1];
    // Mode, metering, compensation and speed exist once for both cameras and come from the left
    // one.
    int32_t changed = put_u8(&e->exposureMode, to_fw(kAeMode, l.ae.mode));
    changed |= put_u8(&e->metering, to_fw(kSpot, l.ae.spot_weighting));
    e->evCompensation = int16_t(l.ae.compensation);
    e->speed = l.ae.speed;
    // The initialisers are positional: exposure time, ISO value, a zero, aperture. The cast to
    // int32_t turns the ISO 0 marker into -1.
    for (int i = 0; i < 2; ++i) e->sets[i] = {l.ae.exposure_time, int32_t(iso_value(l.ae.iso)), 0, l.ae.aperture};
    // Time and ISO come from the right camera, but the aperture is still the left one's. The sets
    // are not compared, so a change in them alone returns 0.
    e->sets[2] = {r.ae.exposure_time, int32_t(iso_value(r.ae.iso)), 0, l.ae.aperture};
    EXIT(changed);
}

int32_t app_mms_balance_configuration(const Cam2ASettings* s, Cam3ABalanceConfig* b) {
    ENTER();
    REFUSE_NULL(!s || !b);
    int32_t changed = put_u8(&b->mode, to_fw(kAwbMode, s->awb.mode));
    // Tested on the application's mode, not the converted one. With mode 1 and 5600 the record
    // gets 5600; with another mode it gets 0, so an old manual value does not linger.
    b->manualTemperature = s->awb.mode == 1 ? s->awb.manual_value : 0;
    EXIT(changed);
}

int32_t app_mms_focus_configuration(const Cam2ASettings* s, Cam3AFocusConfig* f) {
    ENTER();
    REFUSE_NULL(!s || !f);
    int32_t changed = put_u8(&f->focusMode, to_fw(kFocusMode, s->af.focus_mode));
    changed |= put(&f->spotWeighting, s->af.spot_weighting);
    // Just the low byte is stored and compared: 0x1234 gives 0x34, and a later 0x5634 counts as
    // unchanged.
    changed |= put(&f->manualPosition, uint8_t(s->af.af_param_1));
    changed |= put(&f->facePriority, s->af.af_param_2);
    changed |= put(&f->regionPriority, s->af.af_param_3);
    EXIT(changed);
}

int32_t app_mms_effects_configuration(const Cam2ASettings* s, Cam3AEffectsConfig* e) {
    ENTER();
    REFUSE_NULL(!s || !e);
    int32_t changed = put_u8(&e->effect, to_fw(kEffect, s->general.effects));
    changed |= put(&e->brightness, s->general.brightness);
    changed |= put(&e->contrast, s->general.contrast);
    changed |= put(&e->saturation, s->general.saturation);
    changed |= put(&e->sharpness, s->general.sharpness);
    EXIT(changed);
}

int32_t app_mms_scenes_configuration(const Cam2ASettings* s, Cam3ASceneConfig* c) {
    ENTER();
    REFUSE_NULL(!s || !c);
    int32_t changed = put_u8(&c->scene, to_fw(kScene, s->general.scene));
    EXIT(changed);
}

int32_t app_mms_generic_configuration(const Cam2ASettings* s, Cam3AGenericConfig* g, Cam3AExposureConfig* e,
                                      Cam3ABalanceConfig* b, Cam3AFocusConfig* f, Cam3AEffectsConfig* fx,
                                      Cam3ASceneConfig* c) {
    ENTER();
    REFUSE_NULL(!s || !g || !e || !b || !f || !fx || !c);
    // Effects and scene changes are part of this result, so a new brightness alone makes it 1.
    int32_t changed = app_mms_effects_configuration(s, fx);
    changed |= app_mms_scenes_configuration(s, c);
    // The one exposure field written here, which is why the exposure record is needed.
    changed |= put_u8(&e->mainsFrequency, to_fw(kFlicker, s->general.flicker_avoidance));
    changed |= put_u8(&g->flashMode, to_fw(kFlash, s->general.flash_mode));
    changed |= put_u8(&g->focusAssist, to_fw(kFocusAssist, s->general.focus_assist));
    changed |= put_u8(&g->privacyLight, to_fw(kPrivacy, s->general.privacy_light));
    // The five slots are copied without comparison, and a changed lock does not show in the
    // result. Slots 3 and 4 take general_5 and general_4, in that order.
    g->general[0] = s->general.awb_lock;
    g->general[1] = s->general.ae_lock;
    g->general[2] = s->general.af_lock;
    g->general[3] = s->general.general_5;
    g->general[4] = s->general.general_4;
    EXIT(changed);
}

int32_t all_mms_configuration(const Cam2ASettings* s, Cam3AGenericConfig* g, Cam3AExposureConfig* e,
                              Cam3ABalanceConfig* b, Cam3AFocusConfig* f, Cam3AEffectsConfig* fx,
                              Cam3ASceneConfig* c) {
    ENTER();
    REFUSE_NULL(!s || !g || !e || !b || !f || !fx || !c);
    // Already covers effects and scene, so they are not called again below. The pointers were
    // checked above, so each step adds 0 or 1 and the sum runs from 0 to 4.
    int32_t sum = app_mms_generic_configuration(s, g, e, b, f, fx, c);
    if (sum) VKMM_OSAL_TRACE_ERR(CONV_GROUP, "Can not get generic configuration");
    // The sum is cumulative: once one step has added to it, the trace lines of the later steps
    // appear as well, whatever those steps returned.
    sum += app_mms_balance_configuration(s, b);
    if (sum) VKMM_OSAL_TRACE_ERR(CONV_GROUP, "Can not get balance configuration");
    sum += app_mms_exposure_configuration(s, e);
    if (sum) VKMM_OSAL_TRACE_ERR(CONV_GROUP, "Can not get exposure configuration");
    sum += app_mms_focus_configuration(s, f);
    if (sum) VKMM_OSAL_TRACE_ERR(CONV_GROUP, "Can not get focus configuration");
    EXIT(sum);
}

// ---- read direction --------------------------------------------------------------------
int32_t mms_app_exposure_configuration(Cam2ASettings* s, const Cam3AExposureConfig* e) {
    ENTER();
    REFUSE_NULL(!s || !e);
    s->ae.mode = uint8_t(to_app(kAeMode, e->exposureMode));
    s->ae.spot_weighting = uint8_t(to_app(kSpot, e->metering));
    // The marker must be tested before the conversion, otherwise it would be converted as -1. The
    // value 10 reads back as 200, the inverse of iso_value with 100 as the base.
    s->ae.iso = e->manualAnalogGain == 0xFFFFFFFFu ? 0 : fw3a_ev_x10_to_iso(100, int32_t(e->manualAnalogGain));
    s->ae.aperture = uint8_t(e->manualAperture);
    s->ae.exposure_time = e->manualExposureTime;
    s->ae.compensation = int8_t(e->evCompensation);
    EXIT(0);
}

int32_t mms_app_balance_configuration(Cam2ASettings* s, const Cam3ABalanceConfig* b) {
    ENTER();
    REFUSE_NULL(!s || !b);
    // awb.manual_value is left as the caller had it.
    s->awb.mode = uint8_t(to_app(kAwbMode, b->mode));
    EXIT(0);
}

int32_t mms_app_focus_configuration(Cam2ASettings* s, const Cam3AFocusConfig* f) {
    ENTER();
    REFUSE_NULL(!s || !f);
    // The mode and af_param_2 are the only focus settings read back; the others keep the caller's
    // values.
    s->af.focus_mode = uint8_t(to_app(kFocusMode, f->focusMode));
    s->af.af_param_2 = f->facePriority;
    EXIT(0);
}

int32_t mms_app_effects_configuration(Cam2ASettings* s, const Cam3AEffectsConfig* e) {
    ENTER();
    REFUSE_NULL(!s || !e);
    s->general.effects = uint8_t(to_app(kEffect, e->effect));
    s->general.sharpness = e->sharpness;
    s->general.saturation = e->saturation;
    s->general.brightness = e->brightness;
    s->general.contrast = e->contrast;
    EXIT(0);
}

int32_t mms_app_scenes_configuration(Cam2ASettings* s, const Cam3ASceneConfig* c) {
    ENTER();
    REFUSE_NULL(!s || !c);
    s->general.scene = uint8_t(to_app(kScene, c->scene));
    EXIT(0);
}

int32_t mms_app_generic_configuration(Cam2ASettings* s, const Cam3AGenericConfig* g, const Cam3AExposureConfig* e,
                                      const Cam3ABalanceConfig* b, const Cam3AFocusConfig* f,
                                      const Cam3AEffectsConfig* fx, const Cam3ASceneConfig* c) {
    ENTER();
    REFUSE_NULL(!s || !g || !e || !b || !f || !fx || !c);
    // The results can be dropped, because the null checks above cover the one case in which these
    // two calls fail.
    mms_app_effects_configuration(s, fx);
    mms_app_scenes_configuration(s, c);
    // Exposure, balance and focus settings are not restored here; a full read also needs the three
    // functions above. The balance and focus records are merely checked for null.
    s->general.flicker_avoidance = uint8_t(to_app(kFlicker, e->mainsFrequency));
    s->general.flash_mode = uint8_t(to_app(kFlash, g->flashMode));
    s->general.focus_assist = uint8_t(to_app(kFocusAssist, g->focusAssist));
    s->general.privacy_light = uint8_t(to_app(kPrivacy, g->privacyLight));
    // Slots 3 and 4 are not read back, so general_5 and general_4 stay as they were.
    s->general.awb_lock = g->general[0];
    s->general.ae_lock = g->general[1];
    s->general.af_lock = g->general[2];
    EXIT(0);
}

// ---- status ----------------------------------------------------------------------------
namespace {
void copy_status(Cam2AStatus* st, const AffwFocusReport* f, const AwbStatus* b, const AeStatus* e) {
    st->ae.flash_intensity_af = e->word0;
    st->ae.flash_intensity_still = e->word1;
    st->ae.exposure_status = e->outputByte;
    // Keeps the low 16 bits of the gain.
    st->ae.analog_gain = uint16_t(e->analogGain);
    st->ae.digital_gain = e->digitalGain;
    st->ae.exposure_time = e->exposureTime;
    st->ae.ev_compensation = uint16_t(e->evCompensation);
    st->ae.iso_value = e->sensitivity;
    st->ae.aperture = e->sixthWordLow;
    st->ae.camera_shake = e->exposureRange;
    st->ae.shutter_cap = e->captureExposureTime;
    st->ae.again_cap = uint32_t(e->captureAnalogGain);
    st->ae.ae_aux_1 = e->totalExposure;
    st->awb.status = b->reserved;
    st->awb.awb_index = b->illuminantClass;
    st->awb.awb_aux = b->temperature;
    st->awb.dgain = b->overallGain;
    st->awb.gain_Gr = b->gainGr;
    st->awb.gain_R = b->gainR;
    st->awb.gain_Gb = b->gainGb;
    st->awb.gain_B = b->gainB;
    st->af.focus_distance = uint32_t(f->distance);
    st->af.focus_near = f->nearLimit;
    st->af.focus_far = uint32_t(f->farLimit);
    st->af.lens_position = uint32_t(f->lensPosition);
    st->af.status = f->status;
    // Positional as well: the order top, left, width, height has to match the members of
    // af_window.
    st->af.af_window = {f->top, f->left, f->width, f->height};
    // Traced from the destination after the copy, so the analog gain appears as already cut to 16
    // bits.
    VKMM_OSAL_TRACE_INF(CONV_GROUP, "expt-cap %d, again-cap %d, expt %d, again %d", (int)st->ae.shutter_cap,
                        (int)st->ae.again_cap, (int)st->ae.exposure_time, (int)st->ae.analog_gain);
}
}  // namespace

int32_t mms_app_status(Cam2AStatus* st, const AffwFocusReport* f, const AwbStatus* b, const AeStatus* e) {
    ENTER();
    REFUSE_NULL(!st || !f || !b || !e);
    copy_status(st, f, b, e);
    // The two fields copy_status leaves out, taken here from the one-camera record itself.
    st->ae.flicker_mode = e->flicker;
    st->ae.ae_aux_2 = e->flashNeeded;
    EXIT(0);
}

int32_t mms_app_status_channel(Cam2AStatus* st, const AffwFocusReport* f, const AwbStatus* b,
                               const AeStatusChannel* e) {
    ENTER();
    REFUSE_NULL(!st || !f || !b || !e);
    // The embedded one-camera record goes through the same copy. Flicker is not written
    // afterwards, so the caller has to set it or accept what the record held.
    copy_status(st, f, b, &e->status);
    st->ae.ae_aux_2 = e->lastWord;
    EXIT(0);
}

}  // extern "C"
