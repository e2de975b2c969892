// Scene application: the selected scene's settings items applied to a set
// of configuration records, the settings snapshot for a preset or the live
// records.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/manager/src/mng_scenes"
#include <string.h>

#include "cam3a_manager.h"
#include "cam3a_manager_trace.h"

extern "C" {

namespace {

// Pointers to the records a scene writes. One item loop thus serves both the live configuration
// and the settings snapshot.
struct SceneTargets {
    Cam3AExposureConfig* exposure;
    Cam3ABalanceConfig* balance;
    AffwConfig* focus;
    Cam3AEffectsConfig* effects;
    Cam3AGeneral* general;
};

// The value is cut to a byte first, and anything at or above limit becomes 0 instead of the
// nearest allowed value: with limit 10, 9 stays 9, 10 gives 0, and -1 becomes 255 and then 0.
uint8_t limited(int32_t value, uint32_t limit) {
    uint8_t v = uint8_t(value);
    return v >= limit ? 0 : v;
}

int32_t apply_scene(Cam3AManagerContext* m, const Cam3ASceneConfig* scene, const SceneTargets& t, bool preset) {
    Cam3AScenePlugin& p = m->scene.plugin;
    // Control selects the scene and process fills m->scene.output. If either fails or is absent,
    // no item has been applied yet and the targets stay as they were.
    int32_t r = p.entries.control ? p.entries.control(p.handle, scene) : -1;
    if (r == 0) r = p.entries.process ? p.entries.process(p.handle, &m->scene.output) : -1;
    if (r != 0) {
        MGR_INF("MGR : Exit %s", "fail");
        return r;
    }
    MGR_INF("MGR : Setting up Scene %d", int(m->scene.output.scene));
    // The list ends at a null pointer or at an item with id 0. Items are applied in order, so a
    // later item with the same id wins.
    for (const Cam3ASceneItem* it = m->scene.output.first; it && it->id != 0; it = it->next) {
        const int32_t v = it->value;
        switch (it->id) {
        case 1: t.exposure->exposureMode = limited(v, 10); break;
        case 2: t.general->generic.flashMode = limited(v, 6); break;
        case 3:
            if (preset)
                MGR_INF("MGR : Not implemented !!!");
            else
                MGR_ERR("MGR : Not implemented !!!");
            break;
        case 4: t.exposure->evCompensation = int16_t(v); break;
        case 5: t.exposure->metering = limited(v, 3); break;
        case 6: t.balance->mode = limited(v, 16); break;
        case 7: t.focus->focusMode = limited(v, 10); break;
        // Value 14 is stored as effect 0; other values pass through as a byte without a limit.
        case 8: t.effects->effect = uint8_t(v) == 14 ? 0 : uint8_t(v); break;
        case 9: t.effects->contrast = int8_t(v); break;
        case 10: t.effects->saturation = int8_t(v); break;
        case 11: t.effects->sharpness = int8_t(v); break;
        case 12: t.effects->brightness = int8_t(v); break;
        case 13: t.focus->spotWeighting = uint32_t(v); break;
        default: MGR_ERR("MGR : Invalid scene settings id %d", int(it->id)); break;
        }
    }
    MGR_INF("MGR : Exit %s", "OK");
    return 0;
}

}  // namespace

int32_t mng_configure_scene_get_algo_settings(Cam3AManagerContext* m) {
    if (!m) {
        MGR_NULL();
        return -1;
    }
    // The snapshot starts as a copy of the live settings, so whatever the scene does not mention
    // keeps its live value. s.scene is not refreshed: it is the caller's selection and must be set
    // beforehand.
    Cam3ASettingsSnapshot& s = m->snapshot;
    s.effects = m->effects.config;
    s.balance = m->balance.config;
    s.exposure = m->exposure.config;
    s.focus = m->focus.config;
    s.general = m->general;
    return apply_scene(m, &s.scene, {&s.exposure, &s.balance, &s.focus, &s.effects, &s.general}, true);
}

int32_t mng_configure_scene_algorithm(Cam3AManagerContext* m) {
    if (!m) {
        MGR_NULL();
        return -1;
    }
    // Only the live path restarts the generator; a preset merely fills the snapshot.
    if (m->tuning) vf_generator_restart(m->tuning);
    return apply_scene(m, &m->scene.config,
                       {&m->exposure.config, &m->balance.config, &m->focus.config, &m->effects.config, &m->general},
                       false);
}

}  // extern "C"
