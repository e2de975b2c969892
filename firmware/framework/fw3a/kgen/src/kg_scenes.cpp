// The generator's scene step: the selected scene's settings into the
// generator's exposure, white-balance and effects configurations.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/kgen/src/kg_scenes"
#include <string.h>

#include "kgen_trace.h"
#include "kgenerator.h"

extern "C" {

// Asks the scene plug-in for the selected scene's list of settings and writes them into the
// exposure, white-balance and effects configurations in the context. The configuration goes in
// through control first, then process fills sceneOutput, whose linked items are walked until a
// null pointer or an id of 0. Scene 2, the default, skips all this. A null context or a plug-in
// failure also returns 0 and leaves the three configurations as they were.
int32_t kg_scenes_process(KgenContext* g) {
    if (!g) {
        KGEN_NULL();
        return 0;
    }
    memset(&g->sceneOutput, 0, sizeof g->sceneOutput);
    if (g->sceneConfig.scene == 2) return 0;
    Cam3AScenePlugin& p = g->scene;
    if (!p.entries.control || p.entries.control(p.handle, &g->sceneConfig) != 0) return 0;
    if (!p.entries.process || p.entries.process(p.handle, &g->sceneOutput) != 0) return 0;
    for (const Cam3ASceneItem* i = g->sceneOutput.first; i && i->id != 0; i = i->next) {
        const int32_t v = i->value;
        switch (i->id) {
        // The value is cut to 8 bits before the range test, so 12 and -1 (255) both fall back to
        // mode 0.
        case 1: g->aeConfig.exposureMode = uint8_t(v) >= 10 ? 0 : uint8_t(v); break;
        case 2:
        case 3: KGEN_ERR("KGEN :: scene :: Not implemented !!!"); break;
        case 4: g->aeConfig.evCompensation = int16_t(v); break;
        case 5: g->aeConfig.metering = uint8_t(v) >= 3 ? 0 : uint8_t(v); break;
        case 6: g->awbConfig.mode = uint8_t(v) >= 16 ? 0 : uint8_t(v); break;
        case 8: g->effectsConfig.effect = uint8_t(v) == 14 ? 0 : uint8_t(v); break;
        case 9: g->effectsConfig.contrast = int8_t(v); break;
        case 10: g->effectsConfig.saturation = int8_t(v); break;
        case 11: g->effectsConfig.sharpness = int8_t(v); break;
        case 12: g->effectsConfig.brightness = int8_t(v); break;
        default: break;
        }
    }
    return 0;
}

}  // extern "C"
