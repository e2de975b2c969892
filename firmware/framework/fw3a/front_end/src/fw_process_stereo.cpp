// The two-camera front end: one framework for a left (first) and a right
// (second) camera, each with its own HAL manager, ring and ISP settings;
// creation and release, start and stop, the frame (exposure before white
// balance, one ring record per camera), the settings record, the status
// of both cameras, the maker note and the stored context.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/front_end/src/fw_process_stereo"
#include <string.h>

#include "cam3a_front_end.h"
#include "cam3a_manager_stereo.h"
#include "fw_process_internal.h"
#include "iss_profile.h"
#include "mms_app_convert.h"
#include "sys_manager.h"
#include "vkmm_osal.h"

extern "C" {

// Drives one 3A framework over two cameras behind a single handle, which holds the shared manager
// context, both HAL managers and copies of the camera names. Creation builds the HAL managers,
// then the context, the servers and the algorithms, and release takes them down starting from the
// servers and algorithms. The AE/AWB start and stop entries refresh the hardware states of both
// cameras, let the manager change both, then hand each camera's ISP settings to its HAL manager.
// Settings for focus, effects and scene are kept in the left camera's context and serve the pair.
// Index 0 is left and 1 is right.
struct Cam3AStereoFwHandle {
    Cam3AStereoManagerContext* manager;
    HalManager* hal[2];
    char names[2][CAM3A_FW_NAME_SIZE];
};

namespace {
extern "C++" {

// Gives the entries one null check for both the handle and its manager. A null result has already
// been traced, so callers simply return.
Cam3AStereoManagerContext* context_of(Cam3AStereoFwHandle* h) {
    if (!h || !h->manager) {
        FW3A_NULL();
        return nullptr;
    }
    return h->manager;
}

Cam3AManagerContext& left_of(Cam3AStereoManagerContext* s) { return s->cameras[CAM3A_LEFT]; }

// Clears each pointer after destroying it, so a half-built pair is accepted and a second call does
// nothing. If creating the second HAL manager fails, only the first is destroyed.
void destroy_hals(Cam3AStereoFwHandle* h) {
    for (HalManager*& hal : h->hal) {
        if (hal) hai_manager_destroy(hal);
        hal = nullptr;
    }
}

// Releases, in this order, the algorithms (0x400), the connections (0x100),
// the context and then both HAL managers (0x200).
void free_resources(Cam3AStereoFwHandle* h, uint32_t mask) {
    // The mask names how far construction got, and clear bits leave their stage alone. The manager
    // must still exist for the first two stages, so the context goes after them. The handle itself
    // stays allocated and is left to the caller to free.
    if (!h) return;
    if ((mask & CAM3A_RES_ALGORITHMS) && h->manager) mng_destroy_algorithms_stereo(h->manager);
    if ((mask & CAM3A_RES_CONNECTED) && h->manager) mng_disconnect_algorithms_stereo(h->manager);
    if (mask & CAM3A_RES_CONTEXT) {
        if (h->manager) mng_destroy_framework_stereo(h->manager);
        h->manager = nullptr;
        // The framework was created over these HAL managers, so they are destroyed only once it is
        // gone.
        destroy_hals(h);
    }
}

// Must run before the context is released, because the servers' records lie inside its cameras.
void destroy_servers(Cam3AStereoManagerContext* s) {
    for (Cam3AManagerContext& c : s->cameras) sys_destroy_servers(&c.servers);
}

// Builds everything below the algorithms and leaves the handle's manager and HAL pointers set on
// success. The returns of false destroy whatever HAL managers exist, so the caller then has only
// the handle to free.
bool init_manager(Cam3AStereoFwHandle* h, intptr_t leftConfig, intptr_t rightConfig, MSP_COMPONENT_TYPE* dcc) {
    FW3A_BIT(0x8u, "FW3A : Enter - %s", "cam3a_init_manager");
    for (HalManager*& hal : h->hal) {
        hal = hai_manager_create();
        if (!hal) {
            destroy_hals(h);
            FW3A_ERR("FW3A : Exit - Fail");
            return false;
        }
        // The two-camera records carry no valid byte.
        hal->ipipe->noValidByte = 1;
    }
    const intptr_t configs[2] = {leftConfig, rightConfig};
    for (int k = 0; k < 2; ++k)
        if (hai_manager_config_camera(h->hal[k], h->names[k], configs[k]) != 0) {
            // Both HAL managers exist by now, so a failure on either camera releases the two of
            // them.
            destroy_hals(h);
            FW3A_ERR("Can't configure HAL");
            return false;
        }
    // The camera configuration binds the one-camera build's "CAM LENS
    // RELATIVE", whose move sends every lens index to the camera's own lens
    // (command 0): this build's record (kind 6) moves the left lens with
    // command 0 and the right one with command 1.
    if (const HalSubModuleRegistration* lens = haip_mngr_search_by_id("CAM LENS RELATIVE", HAL_SUBMODULE_LENS_STEREO))
        for (HalManager* hal : h->hal)
            if (hal->lensOps) hal->lensOps = lens->ops;
    // Runs after the lens operations are replaced, so the framework is created over HAL managers
    // that already carry the two-camera lens record. The names passed are the handle's own copies,
    // which last as long as the handle, whatever the caller does with its strings.
    h->manager = mng_create_framework_stereo(h->hal[0], h->hal[1], h->names[0], h->names[1]);
    if (!h->manager) {
        destroy_hals(h);
        FW3A_ERR("FW3A : Exit - Unable to create framework");
        return false;
    }
    Cam3AStereoManagerContext* s = h->manager;
    // Both cameras get the same DCC component, and it has to be in place before the server
    // creation below receives these records.
    for (Cam3AManagerContext& c : s->cameras) c.servers.dccServer = dcc;
    Cam3AManagerContext& l = s->cameras[CAM3A_LEFT];
    Cam3AManagerContext& r = s->cameras[CAM3A_RIGHT];
    if (sys_create_servers_stereo(CAM3A_SERVERS_CONFIG, h->hal[0], 0, &l.servers, &l.eeprom) != 0)
        FW3A_ERR("FW3A : Exit - Can not create L EEPROM and/or DCC servers");
    if (sys_create_servers_stereo(CAM3A_SERVERS_CONFIG, h->hal[1], 1, &r.servers, &r.eeprom) != 0) {
        sys_destroy_servers(&l.servers);
        FW3A_ERR("FW3A : Exit - Can not create R EEPROM and/or DCC servers");
    }
    // Each camera's driver parameters go into its own hardware record, which the later state reads
    // also fill.
    for (int k = 0; k < 2; ++k) hai_ipipe_query_driver_parameters(h->hal[k], &s->cameras[k].hw);
    FW3A_BIT(0x8u, "FW3A : Exit - Ok");
    return true;
}

// Needs the manager that init_manager leaves behind. On failure it undoes that function's work
// too, so the handle again holds neither a manager nor HAL managers.
bool prepare_algorithms(Cam3AStereoFwHandle* h) {
    FW3A_BIT(0x8u, "FW3A : Enter - %s", "cam3a_prepare_algorithms");
    Cam3AStereoManagerContext* s = h->manager;
    if (mng_connect_algorithms_stereo(s) != 0) {
        FW3A_ERR("FW3A : Exit - Cannot connect algorithms");
        destroy_servers(s);
        // Nothing is connected at this point, so only the context and the HAL managers are
        // released.
        free_resources(h, CAM3A_RES_CONTEXT);
        return false;
    }
    if (mng_create_algorithms_stereo(s) != 0) {
        FW3A_ERR("FW3A : Exit - Cannot crete algorithms");
        destroy_servers(s);
        // The connections succeeded and are undone as well. The algorithms bit stays out because
        // their creation is the step that failed.
        free_resources(h, CAM3A_RES_CONNECTED | CAM3A_RES_CONTEXT);
        return false;
    }
    return true;
}

// Reads both cameras even when the first fails and returns how many failed: left failing and right
// succeeding gives 1, both failing gives 2.
int32_t states_of_both(Cam3AStereoFwHandle* h) {
    int32_t e = 0;
    for (int k = 0; k < 2; ++k) e += hai_ipipe_get_states(h->hal[k], &h->manager->cameras[k].hw) != 0 ? 1 : 0;
    return e;
}

// Counterpart of states_of_both for the outgoing direction: submits each camera's ISP record and
// returns the number of failures, 0 to 2. Call it after the manager has finished changing the
// records.
int32_t settings_of_both(Cam3AStereoFwHandle* h) {
    int32_t e = 0;
    for (int k = 0; k < 2; ++k) e += hai_ipipe_set_settings(h->hal[k], &h->manager->cameras[k].isp) != 0 ? 1 : 0;
    return e;
}

}  // extern "C++"
}  // namespace

// ---- creation and release -------------------------------------------------------------------

int32_t cam3a_framework_init_stereo(const char* firstName, const char* secondName, Cam3AStereoFwHandle** handle,
                                    intptr_t firstHalConfig, intptr_t secondHalConfig, MSP_COMPONENT_TYPE* dccServer) {
    FW3A_BIT(0x8u, "FW3A : Enter - camname_R %s", secondName ? secondName : "");
    if (!firstName || !secondName || !handle) {
        FW3A_ERR("FW3A : Exit - invalid argument");
        return -1;
    }
    auto* h = static_cast<Cam3AStereoFwHandle*>(VKMM_OSAL_Malloc(sizeof(Cam3AStereoFwHandle), 1, 8, 0, nullptr));
    if (!h) {
        FW3A_ERR("FW3A : Exit - out of memory");
        return -1;
    }
    // The zeroed handle is what lets the cleanup paths tell which HAL managers were created.
    memset(h, 0, sizeof *h);
    bool ok = false;
    // A name as long as the array is refused, since its terminator would not fit; the longest
    // accepted name has CAM3A_FW_NAME_SIZE - 1 characters.
    if (strlen(firstName) >= CAM3A_FW_NAME_SIZE) {
        FW3A_ERR("FW3A : Exit - Camera L name exceeds array size");
    } else if (strlen(secondName) >= CAM3A_FW_NAME_SIZE) {
        FW3A_ERR("FW3A : Exit - Camera R name exceeds array size");
    } else {
        memcpy(h->names[0], firstName, strlen(firstName) + 1);
        memcpy(h->names[1], secondName, strlen(secondName) + 1);
        FW3A_BIT(0x10u, "FW3A : camname_L %s", h->names[0]);
        FW3A_BIT(0x10u, "FW3A : camname_R %s", h->names[1]);
        FW3A_BIT(0x20u, "FW3A : camname options_L '%s'", "");
        FW3A_BIT(0x20u, "FW3A : camname options_R '%s'", "");
        // The short circuit matters: prepare_algorithms uses the manager without checking it, so
        // it may run only after init_manager succeeds.
        ok = init_manager(h, firstHalConfig, secondHalConfig, dccServer) && prepare_algorithms(h);
    }
    if (!ok) {
        // Freeing the handle alone is enough here because each failed step has already released
        // what it built. The caller's handle pointer is written only on success.
        VKMM_OSAL_Free(h);
        FW3A_ERR("FW3A : Exit %s", "fail");
        return -1;
    }
    *handle = h;
    FW3A_EXIT(true);
    return 0;
}

// Ends the life of the handle: it is freed here and must not be used afterwards. The statistics
// are switched off while the HAL managers can still take settings, and only then are the servers
// and the framework destroyed.
void cam3a_release_manager_stereo(Cam3AStereoFwHandle* h) {
    FW3A_ENTER(h);
    Cam3AStereoManagerContext* s = context_of(h);
    if (!s) return;
    states_of_both(h);
    if (mng_disable_scm_stereo(s) != 0) FW3A_ERR("FW3A : Error disable H3A SCM.");
    settings_of_both(h);  // the last records: AE/AWB statistics off
    destroy_servers(s);
    free_resources(h, CAM3A_RES_ALGORITHMS | CAM3A_RES_CONNECTED | CAM3A_RES_CONTEXT);
    VKMM_OSAL_Free(h);
    FW3A_EXIT(true);
}

// ---- start and stop -------------------------------------------------------------------------

void cam3a_start_aewb_handle_stereo(Cam3AStereoFwHandle* h) {
    FW3A_ENTER(h);
    Cam3AStereoManagerContext* s = context_of(h);
    if (!s) return;
    for (HalManager* hal : h->hal) haip_ipipe_configure(hal);
    int32_t e = states_of_both(h);
    // The defaults go in before the algorithms start and the statistics are configured, so
    // whatever those steps write to the ISP records is not reset afterwards.
    for (Cam3AManagerContext& c : s->cameras) cam3a_set_isp_defaults(&c.isp);
    if (mng_start_balance_algorithm_stereo(s) != 0) {
        FW3A_ERR("FW3A : Cannot start AWB algorithm.");
        ++e;
    }
    if (mng_start_exposure_algorithm_stereo(s) != 0) {
        FW3A_ERR("FW3A : Cannot start AE algorithm.");
        ++e;
    }
    FW3A_BIT(0x400u, "FW3A : Configure AEWB statistics collection module.");
    if (mng_configure_aewb_scm_stereo(s) != 0) {
        FW3A_ERR("FW3A : Cannot configure AEWB statistics collection module.");
        ++e;
    }
    mng_setup_initial_hardware_parameters_stereo(s);
    // Submitted last, so one record per camera carries the defaults together with the changes of
    // the steps above.
    e += settings_of_both(h);
    FW3A_EXIT(e == 0);
}

// Suspends both algorithms before turning their statistics off, and the closing submission is what
// passes the changed records to the HAL. Failures are counted as in the start entry, without
// cutting the sequence short.
void cam3a_stop_aewb_handle_stereo(Cam3AStereoFwHandle* h) {
    FW3A_ENTER(h);
    Cam3AStereoManagerContext* s = context_of(h);
    if (!s) return;
    int32_t e = states_of_both(h);
    if (mng_suspend_balance_algorithm_stereo(s) != 0) {
        FW3A_ERR("FW3A : Cannot suspend AWB algorithm.");
        ++e;
    }
    if (mng_suspend_exposure_algorithm_stereo(s) != 0) {
        FW3A_ERR("FW3A : Cannot suspend AE algorithm.");
        ++e;
    }
    if (mng_disable_aewb_scm_stereo(s) != 0) {
        FW3A_ERR("FW3A : Cannot disable AEWB SCM.");
        ++e;
    }
    e += settings_of_both(h);
    FW3A_EXIT(e == 0);
}

void cam3a_start_af_handle_stereo(Cam3AStereoFwHandle* h) {
    FW3A_BIT(0x8u, "FW3A : Ente - fw_ctx = 0x%X", unsigned(uintptr_t(h)));
    Cam3AStereoManagerContext* s = context_of(h);
    if (!s) return;
    int32_t e = states_of_both(h);
    if (mng_configure_af_scm_stereo(s) != 0) {
        FW3A_ERR("FW3A : Cannot configure AF statistics collection module.");
        ++e;
    }
    // Focus is only requested here, not marked as started, and the request is kept on the left
    // camera. One failed state read, on either camera, is enough to withhold it.
    if (e == 0) mng_focus_requested(&left_of(s), 1);
    FW3A_EXIT(e == 0);
}

void cam3a_stop_af_handle_stereo(Cam3AStereoFwHandle* h) {
    FW3A_ENTER(h);
    Cam3AStereoManagerContext* s = context_of(h);
    if (!s) return;
    Cam3AManagerContext& l = left_of(s);
    // Without a started focus there is nothing to undo, so the statistics and the request flag are
    // left as they are.
    if (!mng_is_focus_started(&l)) return;
    states_of_both(h);
    if (mng_disable_af_scm_stereo(s) != 0) FW3A_ERR("FW3A : Can't disable AF SCM");
    // Both flags are cleared before the algorithm is suspended, so the left context no longer
    // shows focus as requested or started by then.
    mng_focus_requested(&l, 0);
    mng_focus_started(&l, 0);
    mng_suspend_focus_algorithm_stereo(s);
    FW3A_EXIT(true);
}

// ---- the frame ------------------------------------------------------------------------------

void cam3a_awb_stats_ready_handle_stereo(Cam3AStereoFwHandle* h) {
    FW3A_ENTER(h);
    Cam3AStereoManagerContext* s = context_of(h);
    if (!s) return;
    for (int k = 0; k < 2; ++k) {
        Cam3AManagerContext& c = s->cameras[k];
        // Each camera takes the frame number of its own statistics, so the two may differ.
        c.hw.frame = c.aewbStats.frame;
        // States are prepared only for a camera without a valid exposure, using the same frame
        // number; a camera that has one keeps it.
        if (!c.hw.exposureValid) hai_ipipe_prepare_states(h->hal[k], &c.hw, c.aewbStats.frame);
    }
    int32_t r = mng_general_process_aewb_statistic_stereo(s);
    if (r != 0) {
        FW3A_ERR("FW3A : Cannot process AEWB statistics.");
        FW3A_WARN("FW3A : WARN: process AEWB statistics failed");
    } else {
        for (int k = 0; k < 2; ++k)
            FW3A_BIT(0x20u, "SENSOR %c : expt %d, again %d", k ? 'R' : 'L', int(s->exposure.output[k].exposureTime),
                     int(int16_t(s->exposure.output[k].analogGain)));
    }
    FW3A_EXIT(r == 0);
}

// Second half of the frame, to be called after the AE/AWB entry so that the records submitted here
// include its results.
void cam3a_af_stats_ready_handle_stereo(Cam3AStereoFwHandle* h) {
    FW3A_ENTER(h);
    Cam3AStereoManagerContext* s = context_of(h);
    if (!s) return;
    ISS_ProfileLog2(0x8004, 0);
    int32_t r = mng_general_process_focus_statistic_stereo(s);
    if (r != 0) FW3A_ERR("FW3A : Cannot process AF statistics.");
    ISS_ProfileLog2(0x8005, 0);
    // Whatever the steps gave, each camera leaves its record.
    for (int k = 0; k < 2; ++k) {
        Cam3AManagerContext& c = s->cameras[k];
        // The record is saved under the AE/AWB statistics' frame number, although this entry
        // handles focus, and is then submitted.
        hai_ipipe_save_settings(h->hal[k], &c.isp, c.aewbStats.frame);
        hai_ipipe_set_settings(h->hal[k], &c.isp);
    }
    FW3A_EXIT(r == 0);
}

// ---- the settings record --------------------------------------------------------------------

void cam3a_write_settings_handle_stereo(Cam3AStereoFwHandle* h, const Cam2ASettings* st) {
    FW3A_ENTER(h);
    Cam3AStereoManagerContext* s = context_of(h);
    if (!s) return;
    int32_t e = states_of_both(h);
    if (!st) {
        FW3A_NULL();
        return;
    }
    Cam3AManagerContext& m = left_of(s);
    // Old values must be copied now, because the conversions below overwrite the configurations in
    // place. The scene is kept for the trace, the effects for the comparison that follows.
    uint8_t oldScene = m.scene.config.scene;
    Cam3AEffectsConfig oldEffects = m.effects.config;
    if (fw3a_trace & 0x40u) {
        VKMM_OSAL_TRACE_INF(FW3A_GROUP, "=========================== Write: Cam2ASettings ===========================");
        cam2a_settings_dump(st);
    }
    // The general conversion receives all the configurations, and the specific ones run after it,
    // so they have the last word on any field both write.
    app_mms_generic_configuration(st, &m.general.generic, &m.exposure.config, &m.balance.config, &m.focus.config,
                                  &m.effects.config, &m.scene.config);
    app_mms_exposure_configuration(st, &m.exposure.config);
    // The exposure sets belong to the pair and lie in the shared context, unlike the left camera's
    // configuration filled just above.
    app_mms_exposure_configuration_stereo(st, &s->exposure.sets);
    app_mms_balance_configuration(st, &m.balance.config);
    app_mms_focus_configuration(st, &m.focus.config);
    FW3A_BIT(0x8u, "FW3A : old_scene %d, scenes->config.mode %d", int(oldScene), int(m.scene.config.scene));
    // The algorithms are configured only once all the conversions are done, so none of them sees a
    // half-updated set.
    mng_configure_balance_algorithm_stereo(s);
    mng_configure_exposure_algorithm_stereo(s);
    mng_configure_focus_algorithm_stereo(s);
    // Effects are reconfigured only when their bytes changed; writing the same settings twice
    // skips this the second time.
    if (memcmp(&oldEffects, &m.effects.config, sizeof oldEffects) != 0) mng_configure_effects_algorithm(&m);
    mng_configure_flash(&m);
    FW3A_EXIT(e == 0);
}

void cam3a_read_settings_handle_stereo(Cam3AStereoFwHandle* h, Cam2ASettings* st) {
    FW3A_ENTER(h);
    Cam3AStereoManagerContext* s = context_of(h);
    if (!s) return;
    if (!st) {
        FW3A_NULL();
        return;
    }
    Cam3AManagerContext& m = left_of(s);
    int32_t failed = fe_read_back(st, &m.exposure.config, &m.balance.config, &m.focus.config, &m.effects.config,
                                  &m.scene.config, &m.general.generic);
    FW3A_EXIT(failed == 0);
}

// Reports the settings a scene would give, read from the left camera's snapshot instead of its
// live configurations. Returns 0 on success, 1 on a null argument, and otherwise the number of
// groups that could not be read back.
int32_t cam3a_get_scene_settings_stereo(Cam3AStereoFwHandle* h, uint32_t scene, Cam2ASettings* st) {
    FW3A_ENTER(h);
    Cam3AStereoManagerContext* s = context_of(h);
    if (!s) return 1;
    if (!st) {
        FW3A_NULL();
        return 1;
    }
    Cam3AManagerContext& m = left_of(s);
    // All fields except the scene stay zero, and only the low eight bits of the scene argument are
    // used.
    Cam2ASettings request{};
    request.general.scene = uint8_t(scene);
    app_mms_scenes_configuration(&request, &m.snapshot.scene);
    mng_configure_scene_get_algo_settings(&m);
    const Cam3ASettingsSnapshot& p = m.snapshot;
    int32_t failed = fe_read_back(st, &p.exposure, &p.balance, &p.focus, &p.effects, &p.scene, &p.general.generic);
    FW3A_EXIT(failed == 0);
    return failed;
}

// ---- status, maker note, stored context -------------------------------------------------------

void cam3a_read_status_handle_stereo(Cam3AStereoFwHandle* h, Cam2AStatus* first, Cam2AStatus* second) {
    FW3A_ENTER(h);
    if (!h || !h->manager || !first || !second) {
        FW3A_NULL();
        return;
    }
    Cam3AStereoManagerContext* s = h->manager;
    // The pair has one focus report, the left camera's, and both status records are built from it.
    const AffwFocusReport& focus = left_of(s).focus.status;
    Cam2AStatus* out[2] = {first, second};
    int32_t failed = 0;
    for (int k = 0; k < 2; ++k) {
        AeStatusChannel ch;
        memcpy(&ch.status, &s->exposure.status.cameras[k].status, sizeof ch.status);
        ch.lastWord = s->exposure.status.cameras[k].zero;
        // Exposure and balance status come from the camera's own entry. A failure is counted and
        // the other camera is still converted.
        failed += mms_app_status_channel(out[k], &focus, &s->balance.status[k], &ch) != 0;
    }
    // One flicker code for the pair: the detected mains while detecting,
    // else the configured ones.
    uint8_t mains = s->exposure.config.mainsFrequency;
    // With mains configured as 3 and 2 detected, both records get 2; with mains configured as 1,
    // both get 1 whatever was detected.
    uint8_t code = mains == 3 ? s->exposure.status.detectedMains : mains;
    for (Cam2AStatus* o : out) o->ae.flicker_mode = code;
    if (failed) FW3A_ERR("FW3A : Cannot read status.");
    const char* headers[2] = {"=========================== Cam2AStatus L ===========================",
                              "=========================== Cam2AStatus R ==========================="};
    for (int k = 0; k < 2; ++k) {
        // Header and contents hang on different trace bits, 0x40 and 0x80, so either can appear
        // without the other.
        if (fw3a_trace & 0x40u) VKMM_OSAL_TRACE_INF(FW3A_GROUP, "%s", headers[k]);
        if (fw3a_trace & 0x80u) cam2a_status_dump(out[k]);
    }
    FW3A_EXIT(failed == 0);
}

void cam3a_read_makernote_handle_stereo(Cam3AStereoFwHandle* h, const Cam3ACtxRequest* request) {
    FW3A_ENTER(h);
    if (!h || !h->manager || !request || !request->buffer) {
        FW3A_NULL();
        return;
    }
    // The note is assembled in a zeroed scratch buffer of full size, and the caller's buffer is
    // filled only if the read succeeds. The copy is given the caller's size, which may differ from
    // the note's.
    auto* note = static_cast<uint8_t*>(VKMM_OSAL_Malloc(MNG_MKNOTE_SIZE, 1, 8, 0, nullptr));
    if (!note) return;
    memset(note, 0, MNG_MKNOTE_SIZE);
    int32_t r = mng_read_makernote_stereo(h->manager, note, MNG_MKNOTE_SIZE);
    if (r == 0) mng_copy_makernote(note, request->buffer, request->size);
    VKMM_OSAL_Free(note);
    FW3A_EXIT(r == 0);
}

int32_t cam3a_store_ctx_stereo(Cam3AStereoFwHandle* h, const Cam3ACtxRequest* request) {
    if (!h || !request) return -1;
    return mng_store_3a_ctx_stereo(h->manager, request->buffer, request->size);
}

int32_t cam3a_restore_ctx_stereo(Cam3AStereoFwHandle* h, const Cam3ACtxRequest* request) {
    if (!h || !request) return -1;
    return mng_restore_3a_ctx_stereo(h->manager, request->buffer, request->size);
}

int32_t cam3a_get_ctx_size_stereo(Cam3AStereoFwHandle* h, uint32_t* size) {
    return h ? mng_get_3a_ctx_size_stereo(h->manager, size) : -1;
}

// The size is a constant, so a handle is required but its manager is not consulted.
int32_t cam3a_get_mknote_size_stereo(Cam3AStereoFwHandle* h, uint32_t* size) {
    if (!h || !size) return -1;
    *size = MNG_MKNOTE_SIZE;
    return 0;
}

int32_t cam3a_configure_scm_stereo(Cam3AStereoFwHandle* h) {
    Cam3AStereoManagerContext* s = context_of(h);
    return s ? mng_configure_scm_stereo(s) : -1;
}

int32_t cam3a_setup_initial_hardware_stereo(Cam3AStereoFwHandle* h) {
    Cam3AStereoManagerContext* s = context_of(h);
    return s ? mng_setup_initial_hardware_parameters_stereo(s) : -1;
}

// Lends out pointers into one camera's context and its ring. The view owns nothing, and its
// pointers must not be used after the framework is released.
int32_t cam3a_camera_stereo(Cam3AStereoFwHandle* h, uint32_t camera, Cam3AStereoCamera* view) {
    if (!view) return -1;
    // Cleared before the other checks, so a bad handle or a camera index above 1 leaves null
    // pointers in the view, not old ones.
    memset(view, 0, sizeof *view);
    if (!h || !h->manager || camera > 1 || !h->hal[camera]) return -1;
    Cam3AManagerContext& c = h->manager->cameras[camera];
    view->hw = &c.hw;
    view->aewbStats = &c.aewbStats;
    view->afStats = &c.afStats;
    view->faces = &c.faces;
    view->regions = &c.regions;
    view->frameRate = &c.frameRate;
    view->ring = h->hal[camera]->ipipe;
    return 0;
}

}  // extern "C"
