// The statistics-parameter generator: creation, configuration, the
// per-frame cycle with its step set-up, and deletion.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/kgen/src/kgenerator"
#include "kgenerator.h"

#include <string.h>

#include "fw3a_ev.h"
#include "kgen_trace.h"
#include "mms_app_convert.h"

extern "C" {

// Runs the statistics-parameter generator from creation to deletion. kgenerator_create builds a
// context with its plug-ins, kgenerator_control loads a request and chooses the mode, and
// kgenerator_process is then called once per frame until the sequence is done. For a frame,
// kg_config or the continuous branch fills three stage words, and the input, process and output
// steps whose bits are set run in a fixed order. They hand results on through the context and the
// output record, so that order matters. A finished sequence sets the mode to none, and a new
// control call is needed.
uint32_t kgen_trace = 7;

// ---- defaults -----------------------------------------------------------------------------

int32_t kg_exposure_config_default(Cam3AExposureConfig* c) {
    if (!c) return -1;
    memset(c, 0, sizeof *c);
    c->calculationMode = 6;
    c->viewMode = 1;
    // 0xFFFF is -1 in 16 bits, the mark for no override that the step set-up also uses.
    c->exposureOverride = 0xFFFF;
    c->sensorModeSensitivity = 256;
    return 0;
}

int32_t kg_balance_config_default(Cam3ABalanceConfig* c) {
    if (!c) return -1;
    memset(c, 0, sizeof *c);
    c->capture = 2;
    return 0;
}

int32_t kg_tuning_config_default(FwTuningControl* c) {
    if (!c) return -1;
    memset(c, 0, sizeof *c);
    return 0;
}

int32_t kg_scene_config_default(Cam3ASceneConfig* c) {
    if (!c) return -1;
    // Only the scene number is written; other fields keep their contents, unlike in the
    // neighbouring defaults. Scene 2 makes kg_scenes_process return before it asks the plug-in.
    c->scene = 2;
    return 0;
}

int32_t kg_effects_config_default(Cam3AEffectsConfig* c) {
    if (!c) return -1;
    memset(c, 0, sizeof *c);
    return 0;
}

int32_t kg_gbce_config_default(uint32_t* c) {
    if (!c) return -1;
    *c = 0;
    return 0;
}

void kg_configs_default(KgenContext* g) {
    kg_exposure_config_default(&g->aeConfig);
    kg_balance_config_default(&g->awbConfig);
    kg_tuning_config_default(&g->tuningConfig);
    kg_scene_config_default(&g->sceneConfig);
    kg_effects_config_default(&g->effectsConfig);
    kg_gbce_config_default(&g->gbceConfig);
}

// ---- creation and deletion ----------------------------------------------------------------

void kg_context_init(KgenContext* g, const Cam3ASysServers* servers) {
    // The zeroed handles let kgenerator_delete work on a half-built context: what was never
    // created is null and is skipped. Mode none makes kgenerator_process refuse work until a
    // control call.
    memset(g, 0, sizeof *g);
    g->mode = KGEN_MODE_NONE;
    // Copied by value, so the plug-ins can be given a pointer that lives as long as the context.
    g->servers = *servers;
    g->hWindows = KGEN_DEFAULT_H_WINDOWS;
    g->vWindows = KGEN_DEFAULT_V_WINDOWS;
    g->blackLevel = KGEN_NO_BLACK_LEVEL;
    g->exposureOverride = -1;
}

// Also serves as the clean-up of a failed kgenerator_create, so every member may still be null.
// Deleting an empty handle succeeds, and the caller's handle is cleared at the end, which makes a
// second call harmless.
int32_t kgenerator_delete(KgenContext** handle) {
    KGEN_ENTER();
    if (!handle) {
        KGEN_NULL();
        KGEN_EXIT(false);
        return -1;
    }
    KgenContext* g = *handle;
    if (!g) {
        KGEN_EXIT(true);
        return 0;
    }
    // The preflash data is released while the context and its plug-ins still exist.
    kg_preflash_free(g);
    if (g->awb.handle && g->awb.entries.del) g->awb.entries.del(g->awb.handle);
    g->awb.handle = nullptr;
    if (g->effects.handle && g->effects.entries.del) g->effects.entries.del(g->effects.handle);
    g->effects.handle = nullptr;
    if (g->scene.handle && g->scene.entries.del) g->scene.entries.del(g->scene.handle);
    g->scene.handle = nullptr;
    if (g->ae.handle && g->ae.entries.del) g->ae.entries.del(g->ae.handle);
    g->ae.handle = nullptr;
    if (g->tuning) fw_tuning_delete(g->tuning);
    g->tuning = nullptr;
    if (g->gbce) gbce_delete(g->gbce);
    g->gbce = nullptr;
    // Disconnecting comes after the instances are deleted, since their del entries are reached
    // through these connections. After a failed creation it also runs on plug-ins that were never
    // connected.
    disconnect_auto_white_balance(&g->awb);
    disconnect_effects(&g->effects);
    disconnect_scenes(&g->scene);
    disconnect_auto_exposure(&g->ae);
    VKMM_OSAL_Free(g);
    *handle = nullptr;
    KGEN_EXIT(true);
    return 0;
}

int32_t kgenerator_create(KgenContext** handle, const Cam3ASysServers* servers) {
    KGEN_ENTER();
    if (!handle || !servers) {
        KGEN_NULL();
        KGEN_EXIT(false);
        return -1;
    }
    auto* g = static_cast<KgenContext*>(VKMM_OSAL_Malloc(sizeof(KgenContext), 1, 8, 0, nullptr));
    if (!g) {
        KGEN_ERR("Can not allocate generator");
        KGEN_EXIT(false);
        return -1;
    }
    kg_context_init(g, servers);
    KGEN_INF("Camera Module ID %d", int(servers->camInfo.dccCameraId));
    const Cam3ASysServers* s = &g->servers;
    // The chain stops at the first failure: a create entry is called only after its connect
    // succeeded, and later plug-ins are not touched.
    bool ok = connect_auto_white_balance(&g->awb, "kgen") == 0 && g->awb.entries.create(&g->awb.handle, s) == 0;
    ok = ok && connect_effects(&g->effects, "kgen") == 0 && g->effects.entries.create(&g->effects.handle, s) == 0;
    ok = ok && connect_scenes(&g->scene, "kgen") == 0 && g->scene.entries.create(&g->scene.handle, s) == 0;
    ok = ok && connect_auto_exposure(&g->ae, "kgen") == 0 && g->ae.entries.create(&g->ae.handle, s) == 0;
    ok = ok && fw_tuning_create(&g->tuning, s) == 0;
    ok = ok && gbce_create(&g->gbce, s) == 0;
    if (!ok) {
        KGEN_ERR("Can not create the generator's plug-ins");
        // Works on the local pointer, so a failed creation leaves the caller's handle unwritten.
        kgenerator_delete(&g);
        KGEN_EXIT(false);
        return -1;
    }
    kg_configs_default(g);
    *handle = g;
    KGEN_EXIT(true);
    return 0;
}

// ---- configuration ------------------------------------------------------------------------

int32_t kg_tuning_config_override(KgenContext* g, const KgenControlParams* p) {
    if (!g || !p) return -1;
    memset(&g->tuningInput, 0, sizeof g->tuningInput);
    g->tuningConfig.word = 1;
    // Continuous mode sets bits 0 to 19 and bit 23, the other modes only bits 0 and 1.
    g->tuningConfig.reloadMask = p->mode == KGEN_MODE_CONTINUOUS ? 0x8FFFFFu : 3u;
    g->tuningInput.gridCondition = uint16_t(p->tuningWord);
    return 0;
}

// Runs at the end of kgenerator_control and starts again from the defaults, so the exposure
// configuration made from the application settings is replaced by one built from the control
// parameters. An unlisted mode such as continuous returns -1 with the defaults and the flash stage
// set; kgenerator_control does not treat that as an error.
int32_t kg_exposure_config_override(KgenContext* g, const KgenControlParams* p) {
    if (!g || !p) return -1;
    memset(&g->aeInput, 0, sizeof g->aeInput);
    kg_exposure_config_default(&g->aeConfig);
    Cam3AExposureConfig& c = g->aeConfig;
    c.flashStage = p->flashHardware == 1 ? 0 : p->flashHardware == 2 ? 1 : 2;
    switch (p->mode) {
    case KGEN_MODE_PREFLASH: c.calculationMode = 6; break;
    case KGEN_MODE_FLASH_CAPTURE: c.calculationMode = 7; break;
    case KGEN_MODE_MAIN_CAPTURE: c.calculationMode = 3; break;
    default: return -1;  // continuous: the exposure is not run for capture
    }
    c.controlMode = 0;
    c.evCompensation = p->captureEvCompensation;
    // This word and the four gains are set once per control call. kg_exposure_input_prepare fills
    // other fields and does not clear the structure, so they hold for all frames of the request.
    g->aeInput.word11 = p->exposureWords[0];
    for (int k = 0; k < 4; ++k) g->aeInput.wbGains[k] = p->exposureWords[1 + k];
    switch (p->settings.general.flicker_avoidance) {
    // Value 1 takes the detected frequency; the four fixed settings map to their own codes, and
    // anything else gives 2.
    case 1: c.mainsFrequency = p->detectedFlicker; break;
    case 50: c.mainsFrequency = 0; break;
    case 60: c.mainsFrequency = 1; break;
    case 100: c.mainsFrequency = 4; break;
    case 120: c.mainsFrequency = 5; break;
    default: c.mainsFrequency = 2; break;
    }
    return 0;
}

int32_t kg_gbce_input_setup(KgenContext* g, const KgenControlParams* p) {
    if (!g || !p) return -1;
    memset(&g->gbceInput, 0, sizeof g->gbceInput);
    g->gbceInput.gbceByte = p->gbceValue;
    // Drops the low 8 bits: 0x1234 becomes 0x12. In the frame cycle kg_gbce_input_prepare replaces
    // this word and evFactor before the GBCE runs, while gbceByte stays.
    g->gbceInput.word = p->exposureWords[0] >> 8;
    g->gbceInput.evFactor = fw3a_ev_x10_to_linear_q8(p->captureEvCompensation);
    return 0;
}

// Prepares the context for one request. The sequence is fixed: inputs, outputs and configurations
// are reset, stored plug-in state is restored, the application settings are applied, and the
// mode's preflash needs are met. The overrides come last because they must win over the
// application settings.
int32_t kgenerator_control(KgenContext* g, const KgenControlParams* p) {
    KGEN_ENTER();
    if (!g || !p) {
        KGEN_NULL();
        KGEN_EXIT(false);
        return -1;
    }
    g->mode = p->mode;
    memset(&g->effectsIo, 0, sizeof g->effectsIo);
    memset(&g->gbceInput, 0, sizeof g->gbceInput);
    memset(g->gbceOutput, 0, sizeof g->gbceOutput);
    memset(&g->tuningInput, 0, sizeof g->tuningInput);
    memset(&g->tuningOutput, 0, sizeof g->tuningOutput);
    memset(&g->awbInput, 0, sizeof g->awbInput);
    memset(&g->awbOutput, 0, sizeof g->awbOutput);
    memset(&g->aeInput, 0, sizeof g->aeInput);
    memset(&g->aeOutput, 0, sizeof g->aeOutput);
    memset(&g->sceneOutput, 0, sizeof g->sceneOutput);
    kg_configs_default(g);

    if (p->storedContext && p->storedSize) {
        uint8_t* b = static_cast<uint8_t*>(p->storedContext);
        if (g->ae.entries.restore) g->ae.entries.restore(g->ae.handle, b);
        // The stored record keeps the exposure state in its first 1008 bytes and the white-balance
        // state behind it, so a record of exactly 1008 bytes restores the exposure alone.
        if (p->storedSize > 1008 && g->awb.entries.restore) g->awb.entries.restore(g->awb.handle, b + 1008);
    }

    const Cam2ASettings* s = &p->settings;
    app_mms_exposure_configuration(s, &g->aeConfig);
    app_mms_balance_configuration(s, &g->awbConfig);
    app_mms_effects_configuration(s, &g->effectsConfig);
    app_mms_scenes_configuration(s, &g->sceneConfig);
    // The conversion call wants a focus configuration, which the generator has no use for; this
    // one is thrown away.
    Cam3AFocusConfig scratch{};
    app_mms_generic_configuration(s, &g->generic, &g->aeConfig, &g->awbConfig, &scratch, &g->effectsConfig,
                                  &g->sceneConfig);

    // Counts the frames of the request and is the index into the preflash table, so zero makes the
    // next frame start at step 0.
    g->processCount = 0;
    g->preflash.stepIndex = 0;
    g->preflash.stepsDone = 0;
    g->preflash.step = nullptr;
    g->hWindows = KGEN_DEFAULT_H_WINDOWS;
    g->vWindows = KGEN_DEFAULT_V_WINDOWS;

    switch (g->mode) {
    case KGEN_MODE_PREFLASH:
        // Every control decides afresh: a flag left from an earlier request
        // never starts a preflash.
        g->preflash.ready = 0;
        // Whether preflash may go ahead is read from the ready flag afterwards, not from what
        // these two calls return.
        if (kg_preflash_required(g, p) == 0) kg_preflash_control(g, p);
        if (!g->preflash.ready) {
            KGEN_EXIT(false);
            return -1;
        }
        break;
    case KGEN_MODE_FLASH_CAPTURE:
        // Relies on the table of an earlier preflash request. This branch keeps it, so several
        // flash captures can follow one preflash.
        if (!g->preflash.ready) {
            KGEN_ERR("Flash capture without preflash");
            KGEN_EXIT(false);
            return -1;
        }
        break;
    default:
        // Any other mode drops the table, so a flash capture after it needs a new preflash first.
        kg_preflash_free(g);
        g->preflash.ready = 0;
        break;
    }
    kg_tuning_config_override(g, p);
    kg_exposure_config_override(g, p);
    kg_gbce_input_setup(g, p);
    KGEN_EXIT(true);
    return 0;
}

// ---- the step set-up ------------------------------------------------------------------------

namespace {

// Moves bits 0 and 1 to 2 and 3, and bits 2 to 4 to 13 to 15; higher bits are dropped. For example
// 0x5 becomes 0x2004.
uint32_t repack_mask2(uint32_t m) {
    uint32_t r = 0;
    if (m & 0x1u) r |= 1u << 2;
    if (m & 0x2u) r |= 1u << 3;
    if (m & 0x4u) r |= 1u << 13;
    if (m & 0x8u) r |= 1u << 14;
    if (m & 0x10u) r |= 1u << 15;
    return r;
}

// Requests the same bit in all three stage words, so it suits only steps whose input, process and
// output bits share a position.
void set_all(KgenContext* g, uint32_t bit) {
    g->inputStage |= bit;
    g->processStage |= bit;
    g->outputStage |= bit;
}

void config_preflash(KgenContext* g, const KgenInput* in, KgenOutput* out) {
    KgenPreflashTable* t = g->preflash.table;
    // Without a table, or past its end, the stage words stay zero and the frame does no steps.
    if (!t || !t->steps || g->processCount >= t->count) return;
    const KgenPreflashStep* s = &t->steps[g->processCount];
    g->preflash.step = s;
    g->hWindows = s->hCount;
    g->vWindows = s->vCount;
    // The low 16 bits are read as signed, so 0xFFFF in the table becomes -1, meaning no override.
    g->exposureOverride = int16_t(s->overridePreflash & 0xFFFF);
    g->aeConfig.exposureOverride = uint16_t(g->exposureOverride);
    g->preflash.stepIndex = g->processCount;
    g->preflash.timingA = in->flashTimingA;
    g->preflash.timingB = in->flashTimingB;
    g->preflash.frames = s->frames;
    const uint32_t mask = s->mask & 0x1FFFu;
    out->state.apply = 1;
    out->state.stepsDone = g->preflash.stepsDone;
    out->state.updateMask = mask;
    out->state.updateMask2 = repack_mask2(s->mask2);
    out->state.frames = s->frames;
    const uint32_t next = g->processCount + 1;
    // With three steps, the frame with processCount 2 is the last, since next is then 3. Its
    // sequenceDone makes kgenerator_process leave the preflash mode.
    g->preflash.last = next >= t->count || next >= KGEN_MAX_STEPS;
    if (g->preflash.last) out->sequenceDone = 1;
    // Tuning is requested on the first frame; later steps can send its results again, because
    // tuningOutput stays in the context.
    if (g->processCount == 0) {
        g->inputStage |= KGEN_IN_TUNING;
        g->processStage |= KGEN_PROC_TUNING;
    }
    if (g->exposureOverride != -1) {
        g->inputStage |= KGEN_IN_EXPOSURE;
        g->processStage |= KGEN_PROC_EXPOSURE;
    }
    // Mask bits 0 and 1 change places on their way into the stage words: bit 0 asks for stage bit
    // 1, and bit 1 for stage bit 0.
    if (mask & 0x1u) set_all(g, 1u << 1);
    if (mask & 0x2u) set_all(g, 1u << 0);
    if (mask & 0x4u) g->outputStage |= KGEN_OUT_SENSOR;
    if (mask & 0x8u) set_all(g, 1u << 3);
    if (mask & 0x60u) g->outputStage |= KGEN_OUT_ISP;
    // Raised after it was reported, so the output tells how many steps came before this one.
    ++g->preflash.stepsDone;
}

void config_flash_capture(KgenContext* g, const KgenInput* in, KgenOutput* out) {
    KgenPreflashTable* t = g->preflash.table;
    if (!t || !t->steps) return;
    const KgenPreflashStep* s = nullptr;
    // The step is picked by the frame count, while the end of the sequence is judged by the
    // caller's flashStep. A negative flashStep means no step, hence no override, and counts as
    // last.
    if (in->flashStep >= 0 && g->processCount < t->count) s = &t->steps[g->processCount];
    g->preflash.step = s;
    g->exposureOverride = s ? int16_t(s->overrideFlash & 0xFFFF) : int16_t(-1);
    g->aeConfig.exposureOverride = uint16_t(g->exposureOverride);
    g->hWindows = KGEN_DEFAULT_H_WINDOWS;
    g->vWindows = KGEN_DEFAULT_V_WINDOWS;
    g->preflash.stepIndex = uint32_t(in->flashStep);
    g->preflash.frames = 1;
    const bool last = in->flashStep < 0 || uint32_t(in->flashStep) + 1 >= t->count ||
                      uint32_t(in->flashStep) + 1 >= KGEN_MAX_STEPS;
    g->preflash.last = last;
    uint32_t mask = s ? (s->mask & 0x1FFFu) : 0, mask2 = s ? repack_mask2(s->mask2) : 0;
    if (g->processCount == 0) {
        g->inputStage |= KGEN_IN_TUNING;
        g->processStage |= KGEN_PROC_TUNING;
    }
    if (in->stageRequest & 0x8u) g->inputStage |= KGEN_IN_STATISTICS;
    if (in->stageRequest & 0x4u) g->inputStage |= KGEN_IN_EXPOSURE;
    // An override needs an exposure run, whose result then replaces the flash setting loaded from
    // the table.
    if (g->exposureOverride != -1) {
        g->inputStage |= KGEN_IN_FLASH_B;
        g->processStage |= KGEN_PROC_FLASH_FROM_EXPOSURE | KGEN_PROC_WINDOW | KGEN_PROC_EXPOSURE;
    }
    if (last) {
        // The last step takes two calls. With flashStep -1 throughout, the first call finds
        // stepsDone at 0 and sends the flash setting with mask 0x2; the second finds 1, sends the
        // capture settings with 0x6C and ends the sequence.
        if (g->preflash.stepsDone > 0) {
            mask |= 0x6Cu;
            mask2 |= 0xCu;
            g->outputStage |= KGEN_OUT_ISP | KGEN_OUT_H3A | KGEN_OUT_SENSOR;
            out->sequenceDone = 1;
        } else {
            // The very first call: only the flash setting; the capture
            // settings come with the next call.
            mask |= 0x2u;
            g->outputStage |= KGEN_OUT_FLASH_B;
        }
    }
    out->state.apply = 1;
    out->state.stepsDone = g->preflash.stepsDone;
    out->state.updateMask = mask;
    out->state.updateMask2 = mask2;
    out->state.frames = 1;
    // Counted only on last calls, which is what moves the next one into the capture branch above.
    if (last) ++g->preflash.stepsDone;
}

// A whole request in one frame: the stage words are assigned outright, and sequenceDone returns
// the mode to none, so the next capture needs another control call.
void config_main_capture(KgenContext* g, KgenOutput* out) {
    g->preflash.step = nullptr;
    g->exposureOverride = -1;
    g->aeConfig.exposureOverride = 0xFFFF;
    g->hWindows = KGEN_DEFAULT_H_WINDOWS;
    g->vWindows = KGEN_DEFAULT_V_WINDOWS;
    g->preflash.stepIndex = uint32_t(-1);
    g->preflash.frames = 1;
    g->inputStage = KGEN_IN_TUNING | KGEN_IN_STATISTICS | KGEN_IN_EXPOSURE;
    g->processStage = KGEN_PROC_TUNING | KGEN_PROC_WINDOW | KGEN_PROC_EXPOSURE;
    g->outputStage = KGEN_OUT_ISP | KGEN_OUT_H3A | KGEN_OUT_SENSOR;
    out->state.apply = 1;
    out->state.stepsDone = g->preflash.stepsDone;
    out->state.updateMask = 0x6Cu;
    out->state.updateMask2 = 0xCu;
    out->state.frames = 1;
    out->sequenceDone = 1;
    ++g->preflash.stepsDone;
}

}  // namespace

void kg_config(KgenContext* g, const KgenInput* in, KgenOutput* out) {
    // The preflash and flash set-ups add bits to these words, so they must start from zero. The
    // output has to be cleared beforehand too, as its update mask is read below.
    g->inputStage = g->processStage = g->outputStage = 0;
    g->preflash.step = nullptr;
    switch (g->mode) {
    case KGEN_MODE_PREFLASH: config_preflash(g, in, out); break;
    case KGEN_MODE_FLASH_CAPTURE: config_flash_capture(g, in, out); break;
    case KGEN_MODE_MAIN_CAPTURE: config_main_capture(g, out); break;
    default: break;
    }
    // Bit 6 always brings bit 7 with it: the main capture's 0x6C leaves here as 0xEC.
    if (out->state.updateMask & 0x40u) out->state.updateMask |= 0x80u;
}

// ---- the input steps ----------------------------------------------------------------------

int32_t kg_flash_setting_load(KgenContext* g, const KgenInput* in, KgenFlashSetting* d, uint32_t which) {
    if (!g || !in || !d) return -1;
    const KgenPreflashStep* s = g->preflash.step;
    // Without a step, or with neither bit set in which, the call succeeds and the destination
    // keeps its earlier setting. If both bits are set, flashA wins.
    if (!s) return 0;
    const KgenFlashSetting* src = nullptr;
    if (which & 0x2u) src = &s->flashA;
    else if (which & 0x1u) src = &s->flashB;
    if (!src) return 0;
    g->preflash.timingA = in->flashTimingA;
    g->preflash.timingB = in->flashTimingB;
    *d = *src;
    return 0;
}

int32_t kg_flash_setting_output(KgenContext* g, KgenFlashSetting* d, const KgenFlashSetting* s) {
    if (!g || !d || !s) return -1;
    *d = *s;
    return 0;
}

// Derives the flash setting from the exposure result, so kg_exposure_process must have run, and
// the two timings must have been stored by the step set-up or by kg_flash_setting_load.
int32_t kg_flash_setting_from_exposure(KgenContext* g, KgenFlashSetting* d) {
    if (!g || !d) return -1;
    const uint32_t exposure = g->aeOutput.captureExposureTime;
    d->words[0] = g->aeOutput.flashPower;
    d->words[1] = exposure + g->preflash.timingB;
    uint32_t duration = g->preflash.timingA - exposure;
    // The subtraction is unsigned: 10000 - 12000 wraps to 4294965296, which this check turns into
    // 0.
    if (duration > 0x7FFFFFFu) duration = 0;  // every negative difference
    if (d->words[1] > 500000u) duration = 500000u;
    d->words[2] = duration;
    d->words[3] = d->words[4] = d->words[5] = 1;
    return 0;
}

// Refreshes the per-frame fields only. gridCondition, set from the control parameters, is left
// alone, so the structure must not be cleared here.
int32_t kg_tuning_input_prepare(KgenContext* g, const KgenInput* in) {
    if (!g || !in) {
        KGEN_NULL();
        return -1;
    }
    FwTuningInput& t = g->tuningInput;
    t.windowValid = 1;
    t.window = {in->statistics.left, in->statistics.top, in->statistics.width, in->statistics.height};
    t.binningValid = 1;
    t.hBinning = in->hBinning;
    t.vBinning = in->vBinning;
    t.recordMode = 2;
    t.colour = g->awbConfig.captureWeighting;
    t.exposure = in->exposureTime;
    t.gain = in->analogGain;
    t.sharpness = g->effectsConfig.sharpness;
    return 0;
}

int32_t kg_statistics_prepare(KgenContext* g, const KgenInput* in) {
    if (!g || !in) return -1;
    // A frame without new statistics keeps the previous ones together with their exposure and
    // gain, so the three always belong together. The rectangle below is updated regardless, as the
    // window computation needs it.
    if (in->statisticsBuffer && in->statisticsPresent) {
        const H3aAewbWindowConfig& w = in->window;
        const uint32_t inc = uint32_t(w.vIncrement) * w.hIncrement;
        // Sampled pixels in a paxel: 32 by 32 with increments of 2 and 2 gives 1024 / 4 = 256. A
        // zero increment gives 0 instead of a division by zero. The buffer itself is not copied,
        // so it must stay valid while these statistics are in use.
        g->stats = {in->statisticsBuffer, w.hCount, w.vCount, inc ? uint32_t(w.paxelHeight) * w.paxelWidth / inc : 0u, 0};
        g->statsExposure = in->exposureTime;
        g->statsGain = in->analogGain;
    }
    g->statsRect = in->statistics;
    return 0;
}

int32_t kg_exposure_input_prepare(KgenContext* g, const KgenInput* in) {
    if (!g || !in) return -1;
    AeInput& a = g->aeInput;
    // Reads the statistics kept in the context, so kg_statistics_prepare has to come first when a
    // frame brings new ones.
    a.statistics = g->stats.buffer;
    a.hCount = g->stats.hCount;
    a.vCount = g->stats.vCount;
    a.pixelsPerPaxel = g->stats.pixelsPerPaxel;
    a.word4 = 0;
    a.exposureTime = in->exposureTime;
    a.analogGain = int16_t(in->analogGain);
    a.sensorModeSensitivity = in->exposureWord;
    return 0;
}

// ---- the process steps ----------------------------------------------------------------------

bool kg_black_level_gains(int32_t v, KgenBlackLevelGains* b, int32_t* level) {
    // 4095 + v and 1023 + v / 4 must stay positive: at v = -4095 the gain
    // divides by zero, below it the gains wrap to 0 (a black picture).
    if (v <= -4095 || v / 4 + 1023 <= 0) {
        // Division rounds towards zero, so -4092 to -4094 also give v / 4 = -1023 and are refused;
        // -4091 is the lowest level accepted.
        KGEN_ERR("Black level %d out of range: no black level", int(v));
        *b = {0, 7, {0, 0, 0, 0}};
        *level = KGEN_NO_BLACK_LEVEL;
        return false;
    }
    // Held at the 16-bit field's largest value near the lower end.
    const uint32_t q = 2096640u / uint32_t(v + 4095);
    // 2096640 is 4095 * 512, so level 0 gives a gain of 512 and level -64 gives 2096640 / 4031 =
    // 520.
    const uint16_t gain = uint16_t(q > 0xFFFFu ? 0xFFFFu : q);
    *b = {1, 7, {gain, gain, gain, gain}};
    *level = v;
    return true;
}

uint32_t kg_black_level_scale_factor(bool tuned, int32_t v, uint32_t digitalGain) {
    uint32_t f = 256;
    // 261888 is 1023 * 256, so the factor is in Q8 and level 0 gives 256. Level -64 gives 261888 /
    // 1007 = 260.
    if (tuned && v / 4 + 1023 > 0) f = 261888u / uint32_t(v / 4 + 1023);
    // A digital gain of 0 counts as not set. The 64-bit product can not overflow; a factor of 260
    // with gain 512 gives 520. The result is held at 1023, just below four times.
    if (digitalGain) f = uint32_t(uint64_t(f) * digitalGain / 256u);
    return f > 1023u ? 1023u : f;
}

int32_t kg_tuning_process(KgenContext* g) {
    if (!g || !g->tuning) return -1;
    memset(&g->tuningOutput, 0, sizeof g->tuningOutput);
    // Control has to succeed before process is tried. When either fails, the black level of the
    // last good run stays in force.
    if (fw_tuning_control(g->tuning, &g->tuningConfig) != 0 ||
        fw_tuning_process(g->tuning, &g->tuningInput, &g->tuningOutput) != 0)
        return -1;
    if (g->tuningOutput.c1.bytes0[0]) {
        // The tuning word is read as signed 16 bits, so 0xFFC0 means level -64. An out-of-range
        // level ends up the same as none at all.
        g->blackLevelTuned = kg_black_level_gains(int16_t(g->tuningOutput.c1.words0[0]), &g->blackLevelGains,
                                                  &g->blackLevel);
    } else {
        g->blackLevelGains = {0, 7, {0, 0, 0, 0}};
        g->blackLevel = KGEN_NO_BLACK_LEVEL;
        g->blackLevelTuned = 0;
    }
    return 0;
}

int32_t kg_exposure_process(KgenContext* g) {
    if (!g) return -1;
    // Cleared first so that a refused control call leaves zeros and not the previous frame's
    // exposure.
    memset(&g->aeOutput, 0, sizeof g->aeOutput);
    Cam3AExposurePlugin& p = g->ae;
    if (!p.entries.control || p.entries.control(p.handle, &g->aeConfig) != 0) return -1;
    if (!p.entries.process || p.entries.process(p.handle, &g->aeInput, &g->aeOutput) != 0) return -1;
    return 0;
}

namespace {

// What the GBCE plug-in hands back, at the head of its settings block: a
// valid byte, then the tone table (a byte and 1024 entries), then the
// white-balance offset request (a byte and three signed offsets).
struct GbceOutputView {
    // The field order and types are the layout itself, since the block is copied over this
    // structure as raw bytes. The table starts at byte 2, and the offsets at byte 1028, after one
    // byte of padding.
    uint8_t valid;
    uint8_t toneSetting;
    uint8_t tone[1024];
    uint8_t offsetsValid;
    int16_t offsets[3];
};
// Keeps the copy in kg_gbce_output from reading past the end of the plug-in's block.
static_assert(sizeof(GbceOutputView) <= GBCE_SETTINGS_SIZE, "within the plug-in's block");

}  // namespace

int32_t kg_gbce_input_prepare(KgenContext* g, const KgenInput* in, const KgenOutput* out) {
    if (!g || !in || !out) return -1;
    KgenGbceInput& b = g->gbceInput;
    b.stats = g->stats;
    // Taken from this frame's output, so tuning and white balance must have written it before. A
    // block not marked valid leaves the one from an earlier frame in place.
    if (out->isp.wb.valid) b.wb = out->isp.wb;
    b.flag = 1;
    b.exposure = in->exposureTime;
    b.gain = in->analogGain;
    b.word = 7000;
    b.evFactor = 256;
    if (out->isp.c10.enable) b.matrix = out->isp.c10;
    if (out->isp.c15.enable) b.yuv = out->isp.c15;
    return 0;
}

int32_t kg_gbce_process(KgenContext* g) {
    if (!g || !g->gbce) return -1;
    memset(g->gbceOutput, 0, sizeof g->gbceOutput);
    // The result of control is not looked at; success depends on gbce_process alone.
    gbce_control(g->gbce, &g->gbceConfig);
    return gbce_process(g->gbce, &g->gbceInput, g->gbceOutput) == 0 ? 0 : -1;
}

int32_t kg_gbce_output(KgenContext* g, KgenOutput* out) {
    if (!g || !out) return -1;
    GbceOutputView v;
    memcpy(&v, g->gbceOutput, sizeof v);
    // No valid result is not an error: the output keeps the tone table that tuning may have put
    // there.
    if (!v.valid) return 0;
    out->isp.c11.enable = 1;
    out->isp.c11.setting = v.toneSetting;
    memcpy(out->isp.c11.table, v.tone, sizeof v.tone);
    if (v.offsetsValid) {
        KgenWbGains& wb = out->isp.wb;
        if (!wb.valid) {
            wb.valid = 1;
            memset(wb.offsets, 0, sizeof wb.offsets);
        }
        // The smallest of the four gains is the reference for scaling the offsets.
        uint32_t m = wb.gains[0];
        for (uint16_t x : wb.gains) m = x < m ? x : m;
        // Three offsets serve four channels, the middle one being used for both channels 1 and 2.
        const int16_t o[4] = {v.offsets[0], v.offsets[1], v.offsets[1], v.offsets[2]};
        // Dividing by the channel's gain makes up for the gain's effect on the offset. With a
        // smallest gain of 256, an offset of -8 becomes -8 * 256 * 4 / 512 = -16 at gain 512 and
        // -32 at gain 256. A zero gain gives offset 0 and avoids the division.
        for (int k = 0; k < 4; ++k)
            wb.offsets[k] = wb.gains[k] ? int16_t(int32_t(o[k]) * int32_t(m) * 4 / int32_t(wb.gains[k])) : 0;
    }
    return 0;
}

// Lets the effects plug-in edit the frame's matrices and tone table. Blocks already enabled are
// handed in, and whatever is marked present afterwards is written back, so the plug-in can also
// add a block that was absent. The copying back happens even if process fails.
int32_t kg_effects_process(KgenContext* g, KgenOutput* out) {
    if (!g || !out || !g->effects.handle) return -1;
    Cam3AEffectsIo& io = g->effectsIo;
    memset(&io, 0, sizeof io);
    Cam3AEffectsPlugin& p = g->effects;
    if (p.entries.control) p.entries.control(p.handle, &g->effectsConfig, 1);
    KgenIspBlocks& b = out->isp;
    if (b.c15.enable) {
        io.rgb2yuvPresent = 1;
        memcpy(io.rgb2yuv.c, b.c15.matrix, sizeof io.rgb2yuv.c);
        memcpy(io.rgb2yuv.o, b.c15.offsets, sizeof io.rgb2yuv.o);
        memcpy(io.rgb2yuvBytes, b.c15.bytes, sizeof io.rgb2yuvBytes);
    }
    if (b.c10.enable) {
        io.ccPresent = 1;
        memcpy(io.cc.c, b.c10.matrix, sizeof io.cc.c);
        memcpy(io.cc.o, b.c10.offsets, sizeof io.cc.o);
    }
    if (b.c11.enable) {
        io.gammaPresent = 1;
        io.gammaEnable = b.c11.setting;
        // Every gamma table of the plug-in starts from the single tone table; on the way back only
        // the first is taken.
        for (auto& t : io.gamma) memcpy(t, b.c11.table, sizeof t);
    }
    int32_t r = p.entries.process ? p.entries.process(p.handle, &io) : -1;
    if (io.rgb2yuvPresent) {
        b.c15.enable = 1;
        memcpy(b.c15.matrix, io.rgb2yuv.c, sizeof b.c15.matrix);
        memcpy(b.c15.offsets, io.rgb2yuv.o, sizeof b.c15.offsets);
        memcpy(b.c15.bytes, io.rgb2yuvBytes, sizeof io.rgb2yuvBytes);
    }
    if (io.ccPresent) {
        b.c10.enable = 1;
        memcpy(b.c10.matrix, io.cc.c, sizeof b.c10.matrix);
        memcpy(b.c10.offsets, io.cc.o, sizeof b.c10.offsets);
    }
    if (io.gammaPresent) {
        b.c11.enable = 1;
        b.c11.setting = io.gammaEnable;
        memcpy(b.c11.table, io.gamma[0], sizeof b.c11.table);
    }
    return r == 0 ? 0 : -1;
}

int32_t kg_black_level_gain_scale(KgenContext* g, const KgenInput*, KgenOutput* out) {
    if (!g || !out) return -1;
    const uint32_t f = kg_black_level_scale_factor(g->blackLevelTuned, g->blackLevel, g->aeOutput.digitalGain);
    KgenWbGains& wb = out->isp.wb;
    // A gain of 400 with factor 260 becomes 400 * 260 / 256 = 406, rounded down.
    for (uint16_t& x : wb.gains) x = uint16_t(uint32_t(x) * f / 256u);
    // The digital gain is now part of the channel gains, so the field goes back to 1.0 in Q8 and
    // the gain is not counted twice.
    wb.digitalGain = 256;
    return 0;
}

int32_t kg_sensor_output(KgenContext* g, KgenOutput* out) {
    if (!g || !out) return -1;
    out->sensor = {1, g->aeOutput.exposureTime, uint16_t(g->aeOutput.analogGain)};
    return 0;
}

void kg_tuning_output_copy(KgenContext* g, KgenOutput* out) {
    // Copies the blocks tuning marked valid and leaves the others as they are. It overwrites c10,
    // c11 and c15, which the GBCE and effects steps edit, so it has to run before them.
    const FwTuningOutput& t = g->tuningOutput;
    KgenIspBlocks& b = out->isp;
#define KG_COPY(valid, field) \
    if (valid) b.field = t.field
    KG_COPY(t.grid.loaded, grid);
    KG_COPY(t.c1.bytes0[0], c1);
    KG_COPY(t.c0.enable, c0);
    KG_COPY(t.c37.enable, c37);
    KG_COPY(t.c4.bytes0[0], c4);
    KG_COPY(t.c5.bytes0[0], c5);
    KG_COPY(t.c6.bytes0[0], c6);
    KG_COPY(t.c8.bytes0[0], c8);
    KG_COPY(t.c9.bytes0[0], c9);
    KG_COPY(t.c10.enable, c10);
    KG_COPY(t.c11.enable, c11);
    KG_COPY(t.c12.enable, c12);
    KG_COPY(t.c13.enable, c13);
    KG_COPY(t.c15.enable, c15);
    KG_COPY(t.c19.enable, c19);
    KG_COPY(t.c14.enable, c14);
    KG_COPY(t.c16.enable, c16);
    KG_COPY(t.c17.bytes[0], c17);
    KG_COPY(t.c18.bytes[0], c18);
    KG_COPY(t.c39.bytes0[0], c39);
    KG_COPY(t.c20.bytes[0], c20);
    KG_COPY(t.c24.enable, c24);
#undef KG_COPY
    if (g->blackLevelGains.enable) b.blackLevel = g->blackLevelGains;
}

// ---- the per-frame cycle ------------------------------------------------------------------

int32_t kgenerator_process(KgenContext* g, const KgenInput* in, KgenOutput* out) {
    KGEN_ENTER();
    if (!g || !in || !out || g->mode == KGEN_MODE_NONE) {
        if (!g || !in || !out) KGEN_NULL();
        KGEN_EXIT(false);
        return -1;
    }
    // Starting from a cleared record means that a block is valid only if this frame's steps made
    // it so.
    memset(out, 0, sizeof *out);
    if (g->mode == KGEN_MODE_CONTINUOUS) {
        g->preflash.step = nullptr;
        g->inputStage = KGEN_IN_TUNING | KGEN_IN_STATISTICS;
        g->processStage = KGEN_PROC_TUNING | KGEN_PROC_WINDOW | KGEN_PROC_GAIN_SCALE | KGEN_PROC_AWB |
                          KGEN_PROC_GBCE | KGEN_PROC_EFFECTS;
        // The window goes out with the blocks: the next frame's statistics
        // are gathered with it.
        g->outputStage = KGEN_OUT_ISP | KGEN_OUT_H3A;
    } else {
        kg_config(g, in, out);
    }

    uint32_t& is = g->inputStage;
    if (is & KGEN_IN_FLASH_A) kg_flash_setting_load(g, in, &g->flashA, 0x2u);
    if (is & KGEN_IN_FLASH_B) kg_flash_setting_load(g, in, &g->flashB, 0x1u);
    if (is & KGEN_IN_TUNING) kg_tuning_input_prepare(g, in);
    if (is & KGEN_IN_STATISTICS) kg_statistics_prepare(g, in);
    if (is & KGEN_IN_EXPOSURE) kg_exposure_input_prepare(g, in);
    is = 0;

    uint32_t& ps = g->processStage;
    if (ps & KGEN_PROC_TUNING) {
        if (kg_tuning_process(g) != 0) KGEN_ERR("KGEN :: tuning failed");
        if (g->outputStage & KGEN_OUT_ISP) {
            // The blocks are copied now, for the later steps to work on. Clearing the bit stops
            // the output stage from copying them again and wiping out those steps' changes.
            g->outputStage &= ~KGEN_OUT_ISP;
            kg_tuning_output_copy(g, out);
        }
    }
    // Comes after tuning because it needs the black level found there.
    if (ps & KGEN_PROC_WINDOW) kg_h3a_scm_compute(&g->statsRect, g->hWindows, g->vWindows, g->blackLevel, &g->window);
    if (ps & KGEN_PROC_EXPOSURE) {
        // A failed step is traced and the frame goes on; the function still returns 0.
        if (kg_exposure_process(g) != 0) KGEN_ERR("KGEN :: ae :: ae failed");
    }
    if (ps & KGEN_PROC_AWB) kg_awb_process(g, in, out);
    // Follows white balance, whose gains it reads, and precedes the effects, which start from the
    // tone table it writes.
    if (ps & KGEN_PROC_GBCE) {
        kg_gbce_input_prepare(g, in, out);
        if (kg_gbce_process(g) == 0) kg_gbce_output(g, out);
    }
    if (ps & KGEN_PROC_EFFECTS) kg_effects_process(g, out);
    // Scales the gains last, so the GBCE has seen them unscaled.
    if (ps & KGEN_PROC_GAIN_SCALE) kg_black_level_gain_scale(g, in, out);
    // Overwrites the flashB setting loaded in the input stage, before the output stage sends it.
    if (ps & KGEN_PROC_FLASH_FROM_EXPOSURE) kg_flash_setting_from_exposure(g, &g->flashB);
    ps = 0;

    uint32_t& os = g->outputStage;
    if (os & KGEN_OUT_FLASH_A) kg_flash_setting_output(g, &out->flashA, &g->flashA);
    if (os & KGEN_OUT_FLASH_B) kg_flash_setting_output(g, &out->flashB, &g->flashB);
    if (os & KGEN_OUT_H3A) kg_h3a_output(g, out);
    if (os & KGEN_OUT_SENSOR) kg_sensor_output(g, out);
    // Still set only when tuning did not run in this frame, as on later preflash steps; the stored
    // tuning results are sent again.
    if (os & KGEN_OUT_ISP) kg_tuning_output_copy(g, out);
    os = 0;

    // Raised after the steps, so the first frame after a control call works with table entry 0.
    ++g->processCount;
    if (out->sequenceDone == 1) g->mode = KGEN_MODE_NONE;
    KGEN_EXIT(true);
    return 0;
}

}  // extern "C"
