// The two-camera statistics-parameter generator: a context per camera
// (each with its own plug-in instances), run once per control.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/kgen/src/kgenerator_stereo"
#include <string.h>

#include "kgen_trace.h"
#include "kgenerator.h"
#include "mms_app_convert.h"

extern "C" {

int32_t kgenerator_delete_stereo(KgenStereoContext** handle) {
    if (!handle) {
        KGEN_ERR("KGEN : NULL pointer %d", __LINE__);
        return -1;
    }
    KgenStereoContext* g = *handle;
    if (!g) return 0;
    for (int k = 1; k >= 0; --k)
        if (g->cameras[k]) kgenerator_delete(&g->cameras[k]);
    VKMM_OSAL_Free(g);
    *handle = nullptr;
    return 0;
}

int32_t kgenerator_create_stereo(KgenStereoContext** handle, const Cam3ASysServers servers[2]) {
    if (!handle || !servers) {
        KGEN_ERR("KGEN : NULL pointer %d", __LINE__);
        return -1;
    }
    KGEN_INF("KGEN : Camera Module ID %d,%d", int(servers[0].camInfo.dccCameraId), int(servers[1].camInfo.dccCameraId));
    auto* g = static_cast<KgenStereoContext*>(VKMM_OSAL_Malloc(sizeof(KgenStereoContext), 1, 8, 0, nullptr));
    if (!g) return -1;
    memset(g, 0, sizeof *g);
    for (int k = 0; k < 2; ++k)
        if (kgenerator_create(&g->cameras[k], &servers[k]) != 0) {
            kgenerator_delete_stereo(&g);
            return -1;
        }
    *handle = g;
    return 0;
}

int32_t kgen_stereo_apply_app_settings(KgenStereoControl* c, const Cam2ASettings* s) {
    if (!c || !s) return -1;
    const Cam2ASettings both[2] = {*s, *s};
    app_mms_exposure_configuration_stereo(both, &c->exposure);
    Cam3ABalanceConfig b{};
    app_mms_balance_configuration(s, &b);
    c->balanceMode = b.mode;
    c->balanceWord = b.manualTemperature;
    app_mms_effects_configuration(s, &c->effects);
    c->general[0] = s->general.awb_lock;
    c->general[1] = s->general.ae_lock;
    c->general[2] = s->general.general_4;
    c->general[3] = s->general.general_5;
    return 0;
}

int32_t kgenerator_control_stereo(KgenStereoContext* g, const KgenStereoControl* c) {
    if (!g || !c) {
        KGEN_ERR("KGEN : NULL pointer %d", __LINE__);
        return -1;
    }
    g->mode = c->mode;
    for (KgenContext* k : g->cameras) {
        k->sceneConfig = c->scene;
        k->effectsConfig = c->effects;
        k->aeConfig.exposureMode = c->exposure.exposureMode;
        k->aeConfig.evCompensation = c->exposure.evCompensation;
        k->aeConfig.speed = c->exposure.speed;
        k->aeConfig.metering = c->exposure.metering;
        k->awbConfig.mode = c->balanceMode;
        k->awbConfig.manualTemperature = c->balanceWord;
        memcpy(k->generic.general, c->general, sizeof c->general);
    }
    return 0;
}

namespace {

void clear_work(KgenContext* k) {
    memset(&k->effectsIo, 0, sizeof k->effectsIo);
    memset(k->gbceOutput, 0, sizeof k->gbceOutput);
    memset(&k->awbInput, 0, sizeof k->awbInput);
    memset(&k->awbOutput, 0, sizeof k->awbOutput);
    memset(&k->aeInput, 0, sizeof k->aeInput);
    memset(&k->aeOutput, 0, sizeof k->aeOutput);
}

int32_t tuning_step(KgenContext* k, const KgenInput& in, KgenOutput& out, uint32_t mask) {
    kg_tuning_input_prepare(k, &in);
    k->tuningConfig = {1, mask};
    int32_t r = kg_tuning_process(k);
    kg_tuning_output_copy(k, &out);
    return r;
}

// The exposure of both cameras, without statistics.
int32_t exposure_step(KgenStereoContext* g, const KgenInput* in, KgenOutput* out) {
    int32_t r = 0;
    for (int c = 0; c < 2; ++c) {
        KgenContext* k = g->cameras[c];
        k->aeConfig.calculationMode = 3;
        kg_exposure_input_prepare(k, &in[c]);
        k->aeInput.statistics = 0;
        if (!k->aeInput.exposureTime) k->aeInput.exposureTime = 30000;
        for (uint32_t& w : k->aeInput.wbGains) w = 256;
        r |= kg_exposure_process(k);
        out[c].sensor = {1, k->aeOutput.exposureTime, uint16_t(k->aeOutput.analogGain)};
    }
    return r;
}

}  // namespace

int32_t kgenerator_process_stereo(KgenStereoContext* g, const KgenInput* in, KgenOutput* out) {
    if (!g || !in || !out || g->mode == 0) {
        if (!g || !in || !out) KGEN_ERR("KGEN : NULL pointer %d", __LINE__);
        return -1;
    }
    memset(&out[0], 0, sizeof out[0]);
    memset(&out[1], 0, sizeof out[1]);
    int32_t r = 0;
    for (KgenContext* k : g->cameras) {
        clear_work(k);
        r |= kg_scenes_process(k);
    }
    switch (g->mode) {
    case 1:
        KGEN_INF("KGEN : get h3a lsc");
        for (int c = 0; c < 2; ++c) {
            KgenContext* k = g->cameras[c];
            KgenRect rect = in[c].statistics;
            r |= kg_h3a_scm_compute(&rect, 36, 128, 0, &out[c].h3a.aewb);
            const uint32_t mask = k->tuningOutput.c10.enable ? 0x8FFEFFu : 0x8FFFFFu;
            r |= tuning_step(k, in[c], out[c], mask);
            FwTuningOutput kept = k->tuningOutput;
            k->tuningConfig = {1, 1};  // the black level alone
            r |= kg_tuning_process(k);
            out[c].h3a.aewb.saturation = uint16_t(out[c].h3a.aewb.saturation + k->blackLevel / 4);
            ++out[c].h3a.aewb.changed;
            k->tuningOutput = kept;
        }
        r |= exposure_step(g, in, out);
        for (int c = 0; c < 2; ++c) r |= kg_black_level_gain_scale(g->cameras[c], &in[c], &out[c]);
        break;
    case 2:
        KGEN_INF("KGEN : HQ prepare statistic");
        for (int c = 0; c < 2; ++c) {
            KgenContext* k = g->cameras[c];
            k->statsRect = in[c].statistics;
            r |= kg_h3a_scm_compute(&k->statsRect, 36, 128, 0, &k->window);
            kg_statistics_prepare(k, &in[c]);
        }
        for (int c = 0; c < 2; ++c) r |= kg_awb_process(g->cameras[c], &in[c], &out[c]);
        r |= exposure_step(g, in, out);
        for (int c = 0; c < 2; ++c) {
            KgenContext* k = g->cameras[c];
            r |= tuning_step(k, in[c], out[c], 0x8FFFFFu);
            kg_gbce_input_prepare(k, &in[c], &out[c]);
            if (kg_gbce_process(k) == 0) kg_gbce_output(k, &out[c]);
            r |= kg_effects_process(k, &out[c]);
            r |= kg_black_level_gain_scale(k, &in[c], &out[c]);
            out[c].h3a.aewb = k->window;
        }
        break;
    case 3:
        for (int c = 0; c < 2; ++c) {
            KgenContext* k = g->cameras[c];
            r |= tuning_step(k, in[c], out[c], 0x8FFFFFu);
            r |= kg_effects_process(k, &out[c]);
            r |= kg_black_level_gain_scale(k, &in[c], &out[c]);
        }
        break;
    default: r = -1; break;
    }
    g->mode = 0;
    return r;
}

}  // extern "C"
