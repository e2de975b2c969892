// The 3A framework's front end: creation and release, start and stop of
// exposure, white balance and focus, the per-frame entries, the settings
// record and scene presets, the status and maker-note reads.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/front_end/src/fw_process"
#include <string.h>

#include "cam3a_front_end.h"
#include "fw_process_internal.h"
#include "hal_isp_defaults.h"
#include "iss_profile.h"
#include "mms_app_convert.h"
#include "sys_manager.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"


extern "C" {

// Drives one camera's 3A framework through a handle that owns a HAL manager and a manager context.
// Creation builds the HAL manager, the context and servers, then the algorithms; release undoes
// them after a last record. Starting exposure and white balance resets the shared ISP record
// m->isp. Each frame the AE/AWB entry works on that record first, and the AF entry then saves and
// commits it, so their order matters. The settings and status calls convert between the caller's
// records and the context. Trace value 7 shows errors (0x2) and warnings (0x4) but not entry and
// exit lines (0x8).
uint32_t fw3a_trace = 7;



namespace {

// The handle and its manager context, or none (traced).
Cam3AManagerContext* fe_context_of(Cam3AFwHandle* h) {
    // One test covers both a null handle and a handle whose manager was never made, so callers
    // need only check the returned pointer. h->hal is not checked here.
    if (!h || !h->manager) {
        FW3A_NULL();
        return nullptr;
    }
    return h->manager;
}

// The manager: HAL manager, camera configuration, context, servers, the
// driver's parameters. false when the framework can not be made (what was
// made is released).
bool fe_init_manager(Cam3AFwHandle* h, intptr_t halConfig, MSP_COMPONENT_TYPE* dccServer) {
    FW3A_BIT(0x8u, "FW3A : Enter - %s", "cam3a_init_manager");
    h->hal = hai_manager_create();
    if (!h->hal) {
        FW3A_ERR("FW3A : Exit - Fail");
        return false;
    }
    if (hai_manager_config_camera(h->hal, h->cameraName, halConfig) != 0) {
        // Only the HAL manager exists at this point, so it is all there is to undo. The caller
        // frees just the handle on failure, so anything made here must be released here.
        hai_manager_destroy(h->hal);
        h->hal = nullptr;
        FW3A_ERR("Can't configure HAL");
        return false;
    }
    h->manager = mng_create_framework(h->hal, h->cameraName);
    if (!h->manager) {
        hai_manager_destroy(h->hal);
        h->hal = nullptr;
        FW3A_ERR("FW3A : Exit - Unable to create framework");
        return false;
    }
    Cam3AManagerContext* m = h->manager;
    // Stored before sys_create_servers, which is handed this same servers structure.
    m->servers.dccServer = dccServer;
    // A failure here is traced but not fatal: the function still returns true and the framework
    // comes up regardless.
    if (sys_create_servers(CAM3A_SERVERS_CONFIG, h->hal, &m->servers, &m->eeprom) != 0)
        FW3A_ERR("FW3A : Exit - Can not create EEROM and/or DTP server");
    hai_ipipe_query_driver_parameters(h->hal, &m->hw);
    FW3A_BIT(0x8u, "FW3A : Exit - Ok");
    return true;
}

// Relies on fe_init_manager having succeeded, since h->manager is used unchecked. Connecting comes
// before creating, and each failure path releases only the stages already reached.
bool fe_prepare_algorithms(Cam3AFwHandle* h) {
    FW3A_BIT(0x8u, "FW3A : Enter - %s", "cam3a_prepare_algorithms");
    Cam3AManagerContext* m = h->manager;
    if (mng_connect_algorithms(m) != 0) {
        FW3A_ERR("FW3A : Exit - Cannot connect algorithms");
        // The servers structure lies inside the context, so it is torn down before the context is
        // given up.
        sys_destroy_servers(&m->servers);
        cam3a_free_resources(h, CAM3A_RES_CONTEXT);
        return false;
    }
    if (mng_create_algorithms(m) != 0) {
        FW3A_ERR("FW3A : Exit - Cannot crete algorithms");
        sys_destroy_servers(&m->servers);
        // Connecting succeeded by now, so its flag joins the context's; the algorithms flag stays
        // out because creating them failed.
        cam3a_free_resources(h, CAM3A_RES_CONNECTED | CAM3A_RES_CONTEXT);
        return false;
    }
    return true;
}

}  // namespace

// ---- creation and release -------------------------------------------------------------------

int32_t cam3a_framework_init_mono(const char* name, Cam3AFwHandle** handle, intptr_t halConfig,
                                  MSP_COMPONENT_TYPE* dccServer) {
    FW3A_ENTER(handle);
    if (!name || !handle) {
        FW3A_ERR("FW3A : Exit - invalid argument");
        return -1;
    }
    auto* h = static_cast<Cam3AFwHandle*>(VKMM_OSAL_Malloc(sizeof(Cam3AFwHandle), 1, 8, 0, nullptr));
    if (!h) {
        FW3A_ERR("FW3A : Exit - out of memory");
        return -1;
    }
    // Zeroing leaves hal and manager null until they are made, which is what the null test in
    // fe_context_of depends on.
    memset(h, 0, sizeof *h);
    bool ok = false;
    // The >= keeps room for the terminator: with the documented limit of 31 characters, a
    // 31-character name copies 32 bytes and a 32-character name is refused.
    if (strlen(name) >= CAM3A_FW_NAME_SIZE) {
        FW3A_ERR("FW3A : Exit - Camera name exceeds array size");
    } else {
        memcpy(h->cameraName, name, strlen(name) + 1);
        FW3A_BIT(0x10u, "FW3A : camname %s", h->cameraName);
        FW3A_BIT(0x20u, "FW3A : camname options '%s'", "");
        // The short circuit matters: algorithms are prepared only once the manager exists.
        ok = fe_init_manager(h, halConfig, dccServer) && fe_prepare_algorithms(h);
    }
    // All failures after the allocation meet here. The helpers have released what they made, so
    // only the handle's memory is left, and the caller's pointer is not written.
    if (!ok) {
        VKMM_OSAL_Free(h);
        FW3A_ERR("FW3A : Exit %s", "fail");
        return -1;
    }
    *handle = h;
    FW3A_EXIT(true);
    return 0;
}

// The HAL must still be alive for the final commit, so servers, resources and the handle go after
// it. A failure to disable the statistics is only traced and the teardown continues. The handle is
// invalid once this returns.
void cam3a_release_manager_mono(Cam3AFwHandle* h) {
    FW3A_ENTER(h);
    Cam3AManagerContext* m = fe_context_of(h);
    if (!m) return;
    hai_ipipe_get_states(h->hal, &m->hw);
    if (mng_disable_scm(m) != 0) FW3A_ERR("FW3A : Error disable H3A SCM.");
    hai_ipipe_set_settings(h->hal, &m->isp);  // the last record: AE/AWB statistics off
    sys_destroy_servers(&m->servers);
    // All three flags are passed because a handle that came out of a successful init has reached
    // every stage.
    cam3a_free_resources(h, CAM3A_RES_ALGORITHMS | CAM3A_RES_CONNECTED | CAM3A_RES_CONTEXT);
    VKMM_OSAL_Free(h);
    FW3A_EXIT(true);
}

// ---- start and stop -------------------------------------------------------------------------

void cam3a_set_isp_defaults(Cam3AIspSettings* s) {
    if (!s) {
        FW3A_NULL();
        return;
    }
    // The HAL defaults go in first, since the two assignments below replace parts of what they
    // set.
    hal_isp_settings_defaults(s);
    memcpy(s->b12.table, hal_isp_default_block12_table(), sizeof s->b12.table);
    s->b23.blackOffset = -256;
}

// Failures are counted rather than ending the start, so every step is tried and the record is
// committed even when an algorithm did not start. The count only decides how the exit is traced.
void cam3a_start_aewb_handle_mono(Cam3AFwHandle* h) {
    FW3A_ENTER(h);
    Cam3AManagerContext* m = fe_context_of(h);
    if (!m) return;
    haip_ipipe_configure(h->hal);
    int32_t e = hai_ipipe_get_states(h->hal, &m->hw) != 0 ? 1 : 0;
    // Resetting the record has to precede the algorithm starts and the statistics setup; done
    // later, it would wipe what they put in m->isp, such as the AE/AWB grid counts.
    cam3a_set_isp_defaults(&m->isp);
    if (mng_start_balance_algorithm(m) != 0) {
        FW3A_ERR("FW3A : Cannot start AWB algorithm.");
        ++e;
    }
    if (mng_start_exposure_algorithm(m) != 0) {
        FW3A_ERR("FW3A : Cannot start AE algorithm.");
        ++e;
    }
    FW3A_BIT(0x400u, "FW3A : Configure AEWB statistics collection module.");
    if (mng_configure_aewb_scm(m) != 0) {
        FW3A_ERR("FW3A : Cannot configure AEWB statistics collection module.");
        ++e;
    }
    mng_setup_initial_hardware_parameters(m);
    if (hai_ipipe_set_settings(h->hal, &m->isp) != 0) ++e;
    FW3A_EXIT(e == 0);
}

// Suspends both algorithms and turns their statistics off, then commits the record so that the
// change reaches the HAL. As in the start, a failing step does not stop the later ones.
void cam3a_stop_aewb_handle_mono(Cam3AFwHandle* h) {
    FW3A_ENTER(h);
    Cam3AManagerContext* m = fe_context_of(h);
    if (!m) return;
    int32_t e = hai_ipipe_get_states(h->hal, &m->hw) != 0 ? 1 : 0;
    if (mng_suspend_balance_algorithm(m) != 0) {
        FW3A_ERR("FW3A : Cannot suspend AWB algorithm.");
        ++e;
    }
    if (mng_suspend_exposure_algorithm(m) != 0) {
        FW3A_ERR("FW3A : Cannot suspend AE algorithm.");
        ++e;
    }
    if (mng_disable_aewb_scm(m) != 0) {
        FW3A_ERR("FW3A : Cannot disable AEWB SCM.");
        ++e;
    }
    if (hai_ipipe_set_settings(h->hal, &m->isp) != 0) ++e;
    FW3A_EXIT(e == 0);
}

// Only raises a request, and only if both the state read and the AF window setup succeeded.
// Nothing is committed here; the search itself belongs to the following frames.
void cam3a_start_af_handle_mono(Cam3AFwHandle* h) {
    FW3A_ENTER(h);
    Cam3AManagerContext* m = fe_context_of(h);
    if (!m) return;
    int32_t e = hai_ipipe_get_states(h->hal, &m->hw) != 0 ? 1 : 0;
    if (mng_configure_af_scm(m) != 0) {
        FW3A_ERR("FW3A : Cannot configure AF statistics collection module.");
        ++e;
    }
    // The AF windows go out with the next frame's record.
    if (e == 0) mng_focus_requested(m, 1);
    FW3A_EXIT(e == 0);
}

void cam3a_stop_af_handle_mono(Cam3AFwHandle* h) {
    FW3A_ENTER(h);
    Cam3AManagerContext* m = fe_context_of(h);
    if (!m) return;
    // Everything below applies to a focus run that has actually started; a request alone does not
    // get past this test.
    if (!mng_is_focus_started(m)) return;
    hai_ipipe_get_states(h->hal, &m->hw);
    if (mng_disable_af_scm(m) != 0) FW3A_ERR("FW3A : Can't disable AF SCM");
    // Both flags are cleared before the algorithm is suspended, so neither a request nor a running
    // search remains recorded.
    mng_focus_requested(m, 0);
    mng_focus_started(m, 0);
    mng_suspend_focus_algorithm(m);
    FW3A_EXIT(true);
}

// ---- the per-frame entries ------------------------------------------------------------------

void cam3a_awb_stats_ready_handle_mono(Cam3AFwHandle* h) {
    FW3A_ENTER(h);
    Cam3AManagerContext* m = fe_context_of(h);
    if (!m) return;
    // The frame's number stamps the history entries this frame decides.
    m->hw.frame = m->aewbStats.frame;
    // The states are looked up by the statistics' frame number only when the exposure in m->hw is
    // not already marked valid. A caller reusing the context clears exposureValid before each
    // frame to get a fresh lookup.
    if (!m->hw.exposureValid) hai_ipipe_prepare_states(h->hal, &m->hw, m->aewbStats.frame);
    int32_t r = mng_general_process_aewb_statistic(m);
    if (r != 0) {
        FW3A_ERR("FW3A : Cannot process AEWB statistics.");
        FW3A_WARN("FW3A : WARN: process AEWB statistics failed");
    } else {
        // Logs the white-balance gains once every hundred frames, for example at 100 and 200, and
        // only after successful processing.
        if (m->aewbStats.frame % 100 == 0) {
            const Cam3AIspWhiteBalance& wb = m->isp.b24;
            FW3A_BIT(0x20u, "\t\tFrame number: %d\r\nISP WBAL : dgain %d, coef0 %d, coef1 %d, coef2 %d, coef3 %d",
                     int(m->aewbStats.frame), int(wb.digitalGain), int(wb.gains[0]), int(wb.gains[1]),
                     int(wb.gains[2]), int(wb.gains[3]));
        }
        // The gain is printed as a signed 16-bit value, so 0xFF00 shows as -256.
        FW3A_BIT(0x20u, "SENSOR   : expt %d, again %d", int(m->exposure.output.exposureTime),
                 int(int16_t(m->exposure.output.analogGain)));
    }
    FW3A_EXIT(r == 0);
}

// Closes the frame. The record is saved under the AE/AWB statistics' frame number, so those
// statistics must still be the same frame's when this runs.
void cam3a_af_stats_ready_handle_mono(Cam3AFwHandle* h) {
    FW3A_ENTER(h);
    Cam3AManagerContext* m = fe_context_of(h);
    if (!m) return;
    // This mark and 0x8005 bracket the focus step for timing. The error trace lies between them,
    // so a failing frame's figure includes it.
    ISS_ProfileLog2(0x8004, 0);
    int32_t r = mng_general_process_focus_statistic(m);
    if (r != 0) FW3A_ERR("FW3A : Cannot process AF statistics.");
    ISS_ProfileLog2(0x8005, 0);
    // Whatever the steps gave, the frame leaves its record.
    hai_ipipe_save_settings(h->hal, &m->isp, m->aewbStats.frame);
    // The AE/AWB entry makes no commit of its own, so this call also carries that entry's
    // decisions to the HAL.
    hai_ipipe_set_settings(h->hal, &m->isp);
    FW3A_EXIT(r == 0);
}

// ---- the settings record --------------------------------------------------------------------

void cam3a_write_settings_handle_mono(Cam3AFwHandle* h, const Cam2ASettings* s) {
    FW3A_ENTER(h);
    Cam3AManagerContext* m = fe_context_of(h);
    if (!m) return;
    int32_t e = hai_ipipe_get_states(h->hal, &m->hw) != 0 ? 1 : 0;
    if (!s) {
        FW3A_NULL();
        return;
    }
    FW3A_BIT(0x8u, "FW3A : Enter - %s", "cam3a_change_configuration");
    uint8_t oldScene = m->scene.config.scene;
    // Copied before the conversions overwrite the configuration, so the comparison further down
    // can tell whether the effects changed.
    Cam3AEffectsConfig oldEffects = m->effects.config;
    if (fw3a_trace & 0x40u) {
        VKMM_OSAL_TRACE_INF(FW3A_GROUP, "=========================== Write: Cam2ASettings ===========================");
        cam2a_settings_dump(s);
    }
    // The generic conversion touches every group, and the three specific ones then work on the
    // same exposure, balance and focus configurations. Swapping the order would let generic values
    // replace specific ones.
    app_mms_generic_configuration(s, &m->general.generic, &m->exposure.config, &m->balance.config, &m->focus.config,
                                  &m->effects.config, &m->scene.config);
    app_mms_exposure_configuration(s, &m->exposure.config);
    app_mms_balance_configuration(s, &m->balance.config);
    app_mms_focus_configuration(s, &m->focus.config);
    FW3A_BIT(0x8u, "FW3A : old_scene %d, scenes->config.mode %d", int(oldScene), int(m->scene.config.scene));
    mng_configure_balance_algorithm(m);
    mng_configure_exposure_algorithm(m);
    mng_configure_focus_algorithm(m);
    // Effects are reconfigured only when their bytes differ from the earlier copy, whereas
    // balance, exposure and focus are reconfigured on every write.
    if (memcmp(&oldEffects, &m->effects.config, sizeof oldEffects) != 0) mng_configure_effects_algorithm(m);
    mng_configure_flash(m);
    FW3A_EXIT(e == 0);
}

// Rebuilds the record group by group from a set of configurations; the
// count of groups that failed.
int32_t fe_read_back(Cam2ASettings* s, const Cam3AExposureConfig* ae, const Cam3ABalanceConfig* awb,
                  const AffwConfig* af, const Cam3AEffectsConfig* eff, const Cam3ASceneConfig* scn,
                  const Cam3AGenericConfig* general) {
    // A failed group does not stop the others: if AE and AF fail, the balance and generic groups
    // are still attempted and the result is 2. The highest result is 4.
    int32_t failed = 0;
    if (mms_app_exposure_configuration(s, ae) != 0) {
        FW3A_ERR("FW3A : Cannot read AE configuration.");
        ++failed;
    }
    if (mms_app_balance_configuration(s, awb) != 0) {
        FW3A_ERR("FW3A : Cannot read AWB configuration.");
        ++failed;
    }
    if (mms_app_focus_configuration(s, af) != 0) {
        FW3A_ERR("FW3A : Cannot read AF configuration.");
        ++failed;
    }
    if (mms_app_generic_configuration(s, general, ae, awb, af, eff, scn) != 0) {
        FW3A_ERR("FW3A : Cannot read generic configuration.");
        ++failed;
    }
    if (fw3a_trace & 0x40u) {
        VKMM_OSAL_TRACE_INF(FW3A_GROUP, "=========================== Read: Cam2ASettings ===========================");
        cam2a_settings_dump(s);
    }
    return failed;
}

// Reads the live configurations in the context without asking the HAL, so it reports what is
// configured rather than what the algorithms last decided.
void cam3a_read_settings_handle_mono(Cam3AFwHandle* h, Cam2ASettings* s) {
    FW3A_ENTER(h);
    Cam3AManagerContext* m = fe_context_of(h);
    if (!m) return;
    if (!s) {
        FW3A_NULL();
        return;
    }
    int32_t failed = fe_read_back(s, &m->exposure.config, &m->balance.config, &m->focus.config, &m->effects.config,
                               &m->scene.config, &m->general.generic);
    FW3A_EXIT(failed == 0);
}

// Works in m->snapshot, leaving the live configurations alone. A missing handle or context also
// returns 1, which looks the same as one failed group.
int32_t cam3a_get_scene_settings_mono(Cam3AFwHandle* h, uint32_t scene, Cam2ASettings* s) {
    FW3A_ENTER(h);
    Cam3AManagerContext* m = fe_context_of(h);
    if (!m) return 1;
    if (!s) {
        FW3A_NULL();
        return 1;
    }
    Cam2ASettings request{};
    request.general.scene = uint8_t(scene);
    // The scene goes into the snapshot first because the next call derives the other groups there,
    // and the read-back then takes all of them from it.
    app_mms_scenes_configuration(&request, &m->snapshot.scene);
    mng_configure_scene_get_algo_settings(m);
    const Cam3ASettingsSnapshot& p = m->snapshot;
    int32_t failed = fe_read_back(s, &p.exposure, &p.balance, &p.focus, &p.effects, &p.scene, &p.general.generic);
    FW3A_EXIT(failed == 0);
    return failed;
}

// ---- the status and maker-note reads --------------------------------------------------------

void cam3a_read_status_handle_mono(Cam3AFwHandle* h, Cam2AStatus* st) {
    FW3A_ENTER(h);
    if (!h || !h->manager || !st) {
        FW3A_NULL();
        return;
    }
    Cam3AManagerContext* m = h->manager;
    // Gathers the three algorithms' stored statuses with no HAL access. A failed conversion is
    // traced and the dumps below still run.
    if (mms_app_status(st, &m->focus.status, &m->balance.status, &m->exposure.status) != 0)
        FW3A_ERR("FW3A : Cannot read status.");
    if (fw3a_trace & 0x40u)
        VKMM_OSAL_TRACE_INF(FW3A_GROUP, "=========================== Cam2AStatus ===========================");
    // The fields have their own bit, so 0x80 alone prints them without the banner lines that 0x40
    // adds around them.
    if (fw3a_trace & 0x80u) cam2a_status_dump(st);
    if (fw3a_trace & 0x40u)
        VKMM_OSAL_TRACE_INF(FW3A_GROUP, "=========================== Cam2AStatus ===========================");
    FW3A_EXIT(true);
}

void cam3a_read_makernote_handle_mono(Cam3AFwHandle* h, const Cam3ACtxRequest* request) {
    FW3A_ENTER(h);
    if (!h || !h->manager || !request || !request->buffer) {
        FW3A_NULL();
        return;
    }
    auto* note = static_cast<uint8_t*>(VKMM_OSAL_Malloc(MNG_MKNOTE_SIZE, 1, 8, 0, nullptr));
    if (!note) return;
    // The note is built at full size in a zeroed scratch buffer, so bytes the manager does not
    // fill read as zero and the caller's buffer may be shorter.
    memset(note, 0, MNG_MKNOTE_SIZE);
    int32_t r = mng_read_makernote(h->manager, note, MNG_MKNOTE_SIZE);
    // Copied only on success, so a failed read leaves the caller's buffer untouched. A request of
    // 100 bytes receives the first 100 of the note.
    if (r == 0) mng_copy_makernote(note, request->buffer, request->size);
    VKMM_OSAL_Free(note);
    FW3A_EXIT(r == 0);
}

}  // extern "C"
