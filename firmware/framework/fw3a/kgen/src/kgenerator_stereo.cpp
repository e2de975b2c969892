// The two-camera statistics-parameter generator: one context for a left
// and a right camera with the two-camera exposure and white-balance
// plug-ins, run once per control.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/kgen/src/kgenerator_stereo"
#include <string.h>

#include "kgen_trace.h"
#include "kgenerator.h"
#include "kgenerator_stereo_plugins.h"
#include "mms_app_convert.h"

extern "C" {

namespace {
extern "C++" {

// A camera's state block at the one-camera generator's starting values.
KgenContext* new_block(const Cam3ASysServers& servers) {
    // A failed allocation is returned as null and left for kgenerator_create_stereo to test, so
    // both cameras' blocks can be asked for in a row and checked together.
    auto* k = static_cast<KgenContext*>(VKMM_OSAL_Malloc(sizeof(KgenContext), 1, 8, 0, nullptr));
    if (k) kg_context_init(k, &servers);
    return k;
}

// The right camera's block runs on the left block's instances and
// configurations (one set of each for the pair).
void share(KgenStereoContext* g) {
    // These are plain copies, not references: a later change to the left block reaches the right
    // one at the next call. That is why creation, each control and the scene step of each process
    // end with share(). The left block stays the owner of the instances. Statistics, inputs and
    // outputs are not copied, since they differ between the cameras.
    KgenContext* l = g->cameras[0];
    KgenContext* r = g->cameras[1];
    r->effects = l->effects;
    r->scene = l->scene;
    r->tuning = l->tuning;
    r->gbce = l->gbce;
    r->aeConfig = l->aeConfig;
    r->awbConfig = l->awbConfig;
    r->sceneConfig = l->sceneConfig;
    r->effectsConfig = l->effectsConfig;
    r->gbceConfig = l->gbceConfig;
    r->generic = l->generic;
}

}  // extern "C++"
}  // namespace

// Takes a half-built context as well as a complete one, because kgenerator_create_stereo calls it
// on its own failures; hence the test before each release. A null handle is an error, while a
// handle to null returns 0, so a second delete of the same handle does nothing.
int32_t kgenerator_delete_stereo(KgenStereoContext** handle) {
    if (!handle) {
        KGEN_ERR("KGEN : NULL pointer %d", __LINE__);
        return -1;
    }
    KgenStereoContext* g = *handle;
    if (!g) return 0;
    KgenContext* l = g->cameras[0];
    KgenStereoPlugins* p = g->plugins;
    // The instances are deleted before the plug-ins are disconnected further down, because each
    // del is reached through the entries that the connect filled in. A plug-in of the pair that
    // was never connected still has the zeros from creation and is passed over.
    if (p && p->awb.handle && p->awb.entries.del) p->awb.entries.del(p->awb.handle);
    if (l && l->effects.handle && l->effects.entries.del) l->effects.entries.del(l->effects.handle);
    if (l && l->scene.handle && l->scene.entries.del) l->scene.entries.del(l->scene.handle);
    if (p && p->ae.handle && p->ae.entries.del) p->ae.entries.del(p->ae.handle);
    if (l && l->tuning) fw_tuning_delete(l->tuning);
    if (l && l->gbce) gbce_delete(l->gbce);
    if (l) {
        disconnect_effects(&l->effects);
        disconnect_scenes(&l->scene);
    }
    if (p) {
        disconnect_auto_white_balance_stereo(&p->awb);
        disconnect_auto_exposure_stereo(&p->ae);
        VKMM_OSAL_Free(p);
    }
    // The right block's instance pointers are the left's, already released above, so here the
    // blocks themselves are freed and nothing inside them. Going through the right block's
    // pointers as well would release each instance twice.
    for (int k = 1; k >= 0; --k)
        if (g->cameras[k]) VKMM_OSAL_Free(g->cameras[k]);
    VKMM_OSAL_Free(g);
    *handle = nullptr;
    return 0;
}

// The caller's handle is written as the last step, so after a failure it still holds what it held
// before. The stored record is optional, and so is each of its two halves.
int32_t kgenerator_create_stereo(KgenStereoContext** handle, const Cam3ASysServers servers[2],
                                 const KgenStereoStored* stored) {
    if (!handle || !servers) {
        KGEN_ERR("KGEN : NULL pointer %d", __LINE__);
        return -1;
    }
    KGEN_INF("KGEN : Camera Module ID %d,%d", int(servers[0].camInfo.dccCameraId), int(servers[1].camInfo.dccCameraId));
    auto* g = static_cast<KgenStereoContext*>(VKMM_OSAL_Malloc(sizeof(KgenStereoContext), 1, 8, 0, nullptr));
    if (!g) return -1;
    // The zeros let kgenerator_delete_stereo tell what has been made if a later step fails.
    memset(g, 0, sizeof *g);
    g->servers[0] = servers[0];
    g->servers[1] = servers[1];
    g->cameras[0] = new_block(servers[0]);
    g->cameras[1] = new_block(servers[1]);
    g->plugins = static_cast<KgenStereoPlugins*>(VKMM_OSAL_Malloc(sizeof(KgenStereoPlugins), 1, 8, 0, nullptr));
    if (g->plugins) memset(g->plugins, 0, sizeof *g->plugins);
    KgenContext* l = g->cameras[0];
    if (!l || !g->cameras[1] || !g->plugins) {
        KGEN_ERR("KGEN : Can not allocate generator");
        kgenerator_delete_stereo(&g);
        return -1;
    }
    Cam3AStereoBalancePlugin& awb = g->plugins->awb;
    Cam3AStereoExposurePlugin& ae = g->plugins->ae;
    bool ok = true;
    // The white balance and the exposure take both cameras' records; the
    // other instances are made from the left camera's.
    const Cam3ASysServers* s = &g->servers[0];
    // Each line runs only while ok holds, so the first failure skips all later connects and
    // creates. Within a line the connect comes first, as create is one of the entries it supplies.
    ok = ok && connect_auto_white_balance_stereo(&awb, "kgen") == 0 && awb.entries.create(&awb.handle, s) == 0;
    // A stored balance that was asked for has to be taken: a plug-in with no restore entry fails
    // the creation just like a restore that returns an error.
    if (ok && stored && stored->balance && (!awb.entries.restore || awb.entries.restore(awb.handle, stored->balance) != 0)) {
        KGEN_ERR("KGEN : the stored white balance can not be restored");
        ok = false;
    }
    ok = ok && connect_effects(&l->effects, "kgen") == 0 && l->effects.entries.create(&l->effects.handle, s) == 0;
    ok = ok && connect_scenes(&l->scene, "kgen") == 0 && l->scene.entries.create(&l->scene.handle, s) == 0;
    ok = ok && connect_auto_exposure_stereo(&ae, "kgen") == 0 && ae.entries.create(&ae.handle, s) == 0;
    if (ok && stored && stored->exposure && (!ae.entries.restore || ae.entries.restore(ae.handle, stored->exposure) != 0)) {
        KGEN_ERR("KGEN : the stored exposure can not be restored");
        ok = false;
    }
    ok = ok && fw_tuning_create(&l->tuning, s) == 0;
    ok = ok && gbce_create(&l->gbce, s) == 0;
    if (!ok) {
        KGEN_ERR("KGEN : Can not create the generator's plug-ins");
        kgenerator_delete_stereo(&g);
        return -1;
    }
    // The defaults go into the left block alone, and share() then hands them to the right one
    // along with the instances, which the right block does not have until this point.
    kg_configs_default(l);
    share(g);
    *handle = g;
    return 0;
}

// Fills the control record from one set of application settings for both cameras. The mode and the
// scene are not written, so the caller has to set them. Nothing reaches the generator until the
// record goes through kgenerator_control_stereo.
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

// Stores the settings for the next process. The mode is not checked here: a value that is unknown
// is found by kgenerator_process_stereo, which then returns -1.
int32_t kgenerator_control_stereo(KgenStereoContext* g, const KgenStereoControl* c) {
    if (!g || !c) {
        KGEN_ERR("KGEN : NULL pointer %d", __LINE__);
        return -1;
    }
    g->mode = c->mode;
    KgenContext* l = g->cameras[0];
    l->sceneConfig = c->scene;
    l->effectsConfig = c->effects;
    // Four fields are replaced one by one so that the rest of the exposure configuration keeps its
    // values. The complete two-camera record is kept in exposureSets, and exposure_step merges the
    // two.
    l->aeConfig.exposureMode = c->exposure.exposureMode;
    l->aeConfig.evCompensation = c->exposure.evCompensation;
    l->aeConfig.speed = c->exposure.speed;
    l->aeConfig.metering = c->exposure.metering;
    g->exposureSets = c->exposure;
    l->awbConfig.mode = c->balanceMode;
    l->awbConfig.manualTemperature = c->balanceWord;
    memcpy(l->generic.general, c->general, sizeof c->general);
    share(g);
    return 0;
}

namespace {
extern "C++" {

// Clears what one run passes between its steps. The configurations, the instances and tuningOutput
// are left alone, so the tuning of an earlier run can still be read in the next one.
void clear_work(KgenContext* k) {
    memset(&k->effectsIo, 0, sizeof k->effectsIo);
    memset(k->gbceOutput, 0, sizeof k->gbceOutput);
    memset(&k->awbInput, 0, sizeof k->awbInput);
    memset(&k->awbOutput, 0, sizeof k->awbOutput);
    memset(&k->aeInput, 0, sizeof k->aeInput);
    memset(&k->aeOutput, 0, sizeof k->aeOutput);
}

void clear_work(KgenStereoContext* g) {
    for (KgenContext* k : g->cameras) clear_work(k);
    memset(g->awbInput, 0, sizeof g->awbInput);
    memset(g->awbOutput, 0, sizeof g->awbOutput);
    memset(g->plugins->aeInput, 0, sizeof g->plugins->aeInput);
    memset(g->aeOutput, 0, sizeof g->aeOutput);
}

// The output is copied even when the tuning fails; the failure is carried in the return value
// alone.
int32_t tuning_step(KgenContext* k, const KgenInput& in, KgenOutput& out, uint32_t mask) {
    kg_tuning_input_prepare(k, &in);
    k->tuningConfig = {1, mask};
    int32_t r = kg_tuning_process(k);
    kg_tuning_output_copy(k, &out);
    return r;
}

// One exposure for the pair, without statistics: each camera's input,
// one control and one process of the two-camera plug-in, each camera's
// sensor request.
int32_t exposure_step(KgenStereoContext* g, const KgenInput* in, KgenOutput* out) {
    KgenContext* l = g->cameras[0];
    l->aeConfig.calculationMode = 3;
    for (int c = 0; c < 2; ++c) {
        KgenContext* k = g->cameras[c];
        kg_exposure_input_prepare(k, &in[c]);
        k->aeInput.statistics = 0;
        // A frame that gives no exposure time is taken as 30000; a time other than 0 is kept. The
        // white-balance gains below are set to 256, which is 1.0 with eight fractional bits.
        if (!k->aeInput.exposureTime) k->aeInput.exposureTime = 30000;
        for (uint32_t& w : k->aeInput.wbGains) w = 256;
        ae_stereo_input_from_mono(&k->aeInput, &g->plugins->aeInput[c]);
    }
    ae_stereo_config_from(&l->aeConfig, &g->exposureSets, &g->plugins->aeConfig);
    Cam3AStereoExposurePlugin& p = g->plugins->ae;
    // A missing entry counts as a failure. The return comes before the sensor requests are
    // written, so neither camera gets one without the other.
    if (!p.entries.control || p.entries.control(p.handle, &g->plugins->aeConfig) != 0 || !p.entries.process ||
        p.entries.process(p.handle, g->plugins->aeInput, g->aeOutput) != 0)
        return -1;
    for (int c = 0; c < 2; ++c) {
        // The result also goes into the camera's own block, where kg_black_level_gain_scale later
        // reads the digital gain.
        g->cameras[c]->aeOutput = g->aeOutput[c];
        kg_sensor_output(g->cameras[c], &out[c]);
    }
    return 0;
}

// The pair's white balance (the left camera's, for both) into both
// outputs.
int32_t balance_step(KgenStereoContext* g, const KgenInput* in, KgenOutput* out) {
    Cam3AStereoBalancePlugin& p = g->plugins->awb;
    if (!p.handle || !p.entries.control || p.entries.control(p.handle, &g->cameras[0]->awbConfig) != 0) {
        KGEN_ERR("KGEN :: awb :: awb failed");
        return -1;
    }
    // Both inputs have to be ready before the single process call, which reads them as an array.
    for (int c = 0; c < 2; ++c) kg_awb_input(g->cameras[c], &in[c], &g->awbInput[c]);
    if (!p.entries.process || p.entries.process(p.handle, g->awbInput, g->awbOutput) != 0) return -1;
    for (int c = 0; c < 2; ++c) kg_awb_output(&g->awbOutput[c], &out[c]);
    return 0;
}

}  // extern "C++"
}  // namespace

// Runs the steps of the mode set by the last control. Results are gathered with OR, so a failing
// step makes the return nonzero but does not stop the steps after it. Mode 0, meaning no control
// since the last run, returns -1 without a message.
int32_t kgenerator_process_stereo(KgenStereoContext* g, const KgenInput* in, KgenOutput* out) {
    if (!g || !in || !out || g->mode == 0) {
        if (!g || !in || !out) KGEN_ERR("KGEN : NULL pointer %d", __LINE__);
        return -1;
    }
    memset(&out[0], 0, sizeof out[0]);
    memset(&out[1], 0, sizeof out[1]);
    clear_work(g);
    int32_t r = kg_scenes_process(g->cameras[0]);
    share(g);   // what the scene changed holds for both cameras
    switch (g->mode) {
    case 1:
        KGEN_INF("KGEN : get h3a lsc");
        for (int c = 0; c < 2; ++c) {
            KgenContext* k = g->cameras[c];
            // The window computation can move the rectangle's top, so it works on a copy and the
            // caller's input stays as it was.
            KgenRect rect = in[c].statistics;
            r |= kg_h3a_scm_compute(&rect, 36, 128, 0, &out[c].h3a.aewb);
            // The masks differ in the bit 0x100 alone, left out when component 10 is already
            // enabled. clear_work keeps tuningOutput, so this can be the result of an earlier run.
            const uint32_t mask = k->tuningOutput.c10.enable ? 0x8FFEFFu : 0x8FFFFFu;
            r |= tuning_step(k, in[c], out[c], mask);
            // The second tuning run overwrites tuningOutput, so the full result is set aside and
            // put back afterwards.
            FwTuningOutput kept = k->tuningOutput;
            k->tuningConfig = {1, 1};  // the black level alone
            r |= kg_tuning_process(k);
            // The window was computed with a black level of 0, as the level is known only now. A
            // level of 64 adds 16, the same quarter by which the computation itself raises the
            // saturation.
            out[c].h3a.aewb.saturation = uint16_t(out[c].h3a.aewb.saturation + k->blackLevel / 4);
            ++out[c].h3a.aewb.changed;
            k->tuningOutput = kept;
        }
        r |= exposure_step(g, in, out);
        // Follows the exposure step because the scaling uses the digital gain found there.
        for (int c = 0; c < 2; ++c) r |= kg_black_level_gain_scale(g->cameras[c], &in[c], &out[c]);
        break;
    case 2:
        KGEN_INF("KGEN : HQ prepare statistic");
        // The cameras are prepared in a loop of their own, since the balance and exposure steps
        // each need both of them.
        for (int c = 0; c < 2; ++c) {
            KgenContext* k = g->cameras[c];
            k->statsRect = in[c].statistics;
            r |= kg_h3a_scm_compute(&k->statsRect, 36, 128, 0, &k->window);
            kg_statistics_prepare(k, &in[c]);
        }
        r |= balance_step(g, in, out);
        r |= exposure_step(g, in, out);
        for (int c = 0; c < 2; ++c) {
            KgenContext* k = g->cameras[c];
            r |= tuning_step(k, in[c], out[c], 0x8FFFFFu);
            kg_gbce_input_prepare(k, &in[c], &out[c]);
            // A tone step that fails is not counted in the result: its output is left out and the
            // frame goes on.
            if (kg_gbce_process(k) == 0) kg_gbce_output(k, &out[c]);
            r |= kg_effects_process(k, &out[c]);
            r |= kg_black_level_gain_scale(k, &in[c], &out[c]);
            out[c].h3a.aewb = k->window;
        }
        break;
    case 3:
        // Neither of the pair's steps runs here. clear_work has zeroed the exposure output, so the
        // gain scaling sees a digital gain of 0, which it takes as none.
        for (int c = 0; c < 2; ++c) {
            KgenContext* k = g->cameras[c];
            r |= tuning_step(k, in[c], out[c], 0x8FFFFFu);
            r |= kg_effects_process(k, &out[c]);
            r |= kg_black_level_gain_scale(k, &in[c], &out[c]);
        }
        break;
    default: r = -1; break;
    }
    // One control serves one process, even a failed one; the next needs a new control.
    g->mode = 0;
    return r;
}

}  // extern "C"
