// The two-camera 3A manager: the context of a pair, the connection and
// lifecycle of its plug-ins, the exposure and white-balance configuration,
// the H3A windows of both cameras, the frame (exposure before white
// balance), the stored context and the maker note. The per-camera steps
// are the one-camera manager's, run on each camera's own context.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/manager/src/mng_stereo"
#include <stddef.h>
#include <string.h>

#include "cam3a_manager_stereo.h"
#include "cam3a_manager_trace.h"
#include "iss_profile.h"
#include "vkmm_osal.h"

extern "C" {

namespace {
extern "C++" {

// The left camera's context also holds what the pair shares: the tuning instance, the focus,
// effects and scene plug-ins, the general settings and the white-balance configuration.
Cam3AManagerContext& left_of(Cam3AStereoManagerContext* s) { return s->cameras[CAM3A_LEFT]; }

int32_t exposure_control(Cam3AStereoManagerContext* s) {
    // Sends the pair's own record. Changes made in the left camera's configuration reach the
    // plug-in only after mng_exposure_config_stereo_from has carried them over.
    Cam3AStereoExposurePlugin& p = s->exposure.plugin;
    return p.entries.control ? p.entries.control(p.handle, &s->exposure.config) : -1;
}

int32_t balance_control(Cam3AStereoManagerContext* s) {
    // White balance has no separate pair configuration: the left camera's record steers both
    // cameras.
    Cam3AStereoBalancePlugin& p = s->balance.plugin;
    return p.entries.control ? p.entries.control(p.handle, &left_of(s).balance.config) : -1;
}

int32_t focus_control(Cam3AStereoManagerContext* s) {
    Cam3AFocusBlock& f = left_of(s).focus;
    AffwControlInput c{&f.config, &f.h3a};
    return f.plugin.entries.control ? f.plugin.entries.control(f.plugin.handle, &c) : -1;
}

int32_t focus_status(Cam3AStereoManagerContext* s) {
    Cam3AFocusBlock& f = left_of(s).focus;
    return f.plugin.entries.status ? f.plugin.entries.status(f.plugin.handle, &f.status) : -1;
}

// The plug-in's process slot takes the two-camera input.
int32_t focus_process(Cam3AStereoManagerContext* s) {
    // The cast is valid only with the plug-in that connect_auto_focus_stereo puts into this slot;
    // a one-camera focus plug-in would read the input with the wrong layout.
    Cam3AFocusBlock& f = left_of(s).focus;
    return f.plugin.entries.process
               ? f.plugin.entries.process(f.plugin.handle, reinterpret_cast<AffwProcessInput*>(&s->focusInput),
                                          &f.output)
               : -1;
}

// Number of sampled pixels in one paxel: 32 x 32 with increments of 2 and 2 gives 1024 / 4 = 256.
// A zero increment, as in a grid not yet computed, gives 0 and avoids the division.
uint32_t pixels_per_paxel(const H3aAewbWindowConfig& c) {
    uint32_t d = uint32_t(c.vIncrement) * c.hIncrement;
    return d ? uint32_t(c.paxelHeight) * c.paxelWidth / d : 0;
}

// One camera's AE/AWB grid; no geometry summary in this build.
int32_t aewb_grid(Cam3AManagerContext& c, uint32_t h, uint32_t v) {
    return driver_aewb_scm_windows_compute(&c.hw.output, &c.isp.b1, h, v);
}

}  // extern "C++"
}  // namespace

// ---- context --------------------------------------------------------------------------------

Cam3AStereoManagerContext* mng_create_framework_stereo(HalManager* left, HalManager* right, const char* leftName,
                                                        const char* rightName) {
    MGR_ENTER();
    if (!left || !right) {
        MGR_NULL();
        return nullptr;
    }
    MGR_INF("MGR : handle_L = 0x%08X", unsigned(uintptr_t(left)));
    MGR_INF("MGR : handle_R = 0x%08X", unsigned(uintptr_t(right)));
    auto* s = static_cast<Cam3AStereoManagerContext*>(
        VKMM_OSAL_Malloc(sizeof(Cam3AStereoManagerContext), 1, 8, 0, nullptr));
    if (!s) {
        MGR_ERR("MGR : Can not allocate 3AFW handle");
        return nullptr;
    }
    // Everything starts at zero: handles and the tuning pointer are null, which the destroy path
    // relies on, and the camera names are already terminated.
    memset(s, 0, sizeof *s);
    HalManager* hal[2] = {left, right};
    const char* names[2] = {leftName, rightName};
    for (int k = 0; k < 2; ++k) {
        s->cameras[k].hal = hal[k];
        // At most CAM3A_CAMERA_NAME_SIZE - 1 characters are copied, so a name that is too long is
        // cut and the zero byte from the memset ends it. A null name leaves the field empty.
        if (names[k]) strncpy(s->cameras[k].servers.cameraName, names[k], CAM3A_CAMERA_NAME_SIZE - 1);
    }
    MGR_EXIT(true);
    return s;
}

int32_t mng_destroy_framework_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return -1;
    }
    // Frees the context block alone. The plug-in instances and the tuning instance are reached
    // through it, so they have to be destroyed and disconnected first. The HAL managers belong to
    // the caller.
    VKMM_OSAL_Free(s);
    return 0;
}

// ---- connection -----------------------------------------------------------------------------

int32_t mng_connect_algorithms_stereo(Cam3AStereoManagerContext* s) {
    MGR_ENTER();
    if (!s) {
        MGR_NULL();
        return -1;
    }
    Cam3AManagerContext& l = left_of(s);
    // Counts the plug-ins connected so far. The comma operator raises it just before the next
    // connect is tried, so a failing focus connect leaves 2 and only exposure and white balance
    // are disconnected below. The plug-in that failed is not disconnected itself.
    int32_t stage = 0;
    if (connect_auto_exposure_stereo(&s->exposure.plugin, "dummy")) {
        MGR_ERR("MGR : Unable to load AE Algorithm");
    } else if (++stage, connect_auto_white_balance_stereo(&s->balance.plugin, "dummy")) {
        MGR_ERR("MGR : Unable to load AWB Algorithm");
    } else if (++stage, connect_auto_focus_stereo(&l.focus.plugin, "dummy")) {
        MGR_ERR("MGR : Unable to create AF Algorithm");
    } else if (++stage, connect_effects(&l.effects.plugin, "dummy")) {
        MGR_ERR("MGR : Unable to create Effects Manager");
    } else if (++stage, connect_scenes(&l.scene.plugin, "dummy")) {
        MGR_ERR("MGR : Unable to create Scene Manager");
    } else {
        MGR_EXIT(true);
        return 0;
    }
    if (stage > 0) disconnect_auto_exposure_stereo(&s->exposure.plugin);
    if (stage > 1) disconnect_auto_white_balance_stereo(&s->balance.plugin);
    if (stage > 2) disconnect_auto_focus(&l.focus.plugin);
    if (stage > 3) disconnect_effects(&l.effects.plugin);
    MGR_EXIT(false);
    return -1;
}

int32_t mng_disconnect_algorithms_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return -1;
    }
    Cam3AManagerContext& l = left_of(s);
    disconnect_auto_exposure_stereo(&s->exposure.plugin);
    disconnect_auto_focus(&l.focus.plugin);
    disconnect_auto_white_balance_stereo(&s->balance.plugin);
    disconnect_effects(&l.effects.plugin);
    disconnect_scenes(&l.scene.plugin);
    MGR_INF("MGR : Exit");
    return 0;
}

// ---- defaults -------------------------------------------------------------------------------

void init_exposure_configuration_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return;
    }
    // The left camera's records as the one-camera build seeds them, the
    // right camera's a copy.
    init_exposure_configuration(&left_of(s).exposure);
    Cam3AStereoExposureBlock& b = s->exposure;
    memset(&b.config, 0, sizeof b.config);
    memset(b.input, 0, sizeof b.input);
    memset(b.output, 0, sizeof b.output);
    b.config.mainsFrequency = 2;
    // The same starting gain goes into all three records, so none of them is left at the zero from
    // the memset.
    b.config.active.analogGain = b.config.first.analogGain = b.config.second.analogGain = 0xFFFFFFFFu;
    // Automatic gain until a settings record says otherwise.
    memset(&b.sets, 0, sizeof b.sets);
    for (Cam3AExposureSet& set : b.sets.sets) set.isoValue = -1;
    // Both inputs start from the left camera's one-camera input. The conversion has to come after
    // the memset of b.input above, which would wipe it.
    ae_stereo_input_from_mono(&left_of(s).exposure.input, &b.input[0]);
    b.input[1] = b.input[0];
}

void init_balance_configuration_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return;
    }
    init_balance_configuration(&left_of(s).balance);
    Cam3AStereoBalanceBlock& b = s->balance;
    memset(b.output, 0, sizeof b.output);
    b.input[0] = left_of(s).balance.input;
    b.input[1] = b.input[0];
}

// ---- algorithm instances --------------------------------------------------------------------

int32_t mng_create_algorithms_stereo(Cam3AStereoManagerContext* s) {
    MGR_ENTER();
    if (!s) {
        MGR_ERR("MGR : NULL pointer %d, Please connect AAA algorithms", __LINE__);
        return -1;
    }
    Cam3AManagerContext& l = left_of(s);
    // Copies of both cameras' server records. They are stored in the blocks only after the init
    // calls below, so nothing those calls do to a block can affect them.
    Cam3ASysServers records[2] = {s->cameras[0].servers, s->cameras[1].servers};
    MGR_INF("MGR : L Camera ID %d DTP server 0x%X, EEPROM server 0x%X", int(records[0].camInfo.dccCameraId),
            unsigned(records[0].spare), unsigned(uintptr_t(records[0].eepromServer)));
    MGR_INF("MGR : R Camera ID %d DTP server 0x%X, EEPROM server 0x%X", int(records[1].camInfo.dccCameraId),
            unsigned(records[1].spare), unsigned(uintptr_t(records[1].eepromServer)));

    init_balance_configuration_stereo(s);
    init_effects_configuration(&l.effects);
    init_focus_configuration(&l.focus);
    init_exposure_configuration_stereo(s);
    init_scene_configuration(&l.scene);

    for (int k = 0; k < 2; ++k) {
        s->exposure.servers[k] = records[k];
        s->balance.servers[k] = records[k];
    }
    // The plug-ins that exist once for the pair work with the left camera's servers.
    l.effects.servers = records[0];
    l.focus.servers = records[0];
    l.scene.servers = records[0];

    bool ok = false;
    // Number of plug-in instances created so far. The cleanup deletes exactly those, so it must go
    // up right after each successful create.
    int made = 0;
    do {
        if (vf_generator_create(&l.tuning, &records[0])) {
            // Cleared so that the cleanup does not try to delete an instance that was not created.
            l.tuning = nullptr;
            MGR_ERR("MGR : Can not create Tuning algorithm");
            break;
        }
        Cam3AStereoExposurePlugin& ae = s->exposure.plugin;
        if (!ae.entries.create || ae.entries.create(&ae.handle, s->exposure.servers)) {
            MGR_ERR("MGR : Can not create AE L algorithm");
            break;
        }
        made = 1;
        Cam3AStereoBalancePlugin& awb = s->balance.plugin;
        if (!awb.entries.create || awb.entries.create(&awb.handle, s->exposure.servers)) {
            MGR_ERR("MGR : Can not create AWB algorithm");
            break;
        }
        made = 2;
        // The configuration is sent right after creation, before the other plug-ins exist. Its
        // result does not affect the outcome.
        if (awb.entries.control) awb.entries.control(awb.handle, &l.balance.config);
        Cam3AFocusPlugin& af = l.focus.plugin;
        // The record itself is local, but it carries addresses inside the context, so the plug-in
        // is tied to the left camera's focus block.
        AffwCreateInput focusInput = {l.hal, &l.focus.servers, &l.focus.config, &l.focus.h3a};
        if (!af.entries.create || af.entries.create(&af.handle, &focusInput)) {
            MGR_ERR("MGR : Can not create AF algorithm");
            break;
        }
        made = 3;
        Cam3AEffectsPlugin& eff = l.effects.plugin;
        if (!eff.entries.create || eff.entries.create(&eff.handle, &l.effects.servers)) {
            MGR_ERR("MGR : Can not create EFF algorithm");
            break;
        }
        made = 4;
        Cam3AScenePlugin& scn = l.scene.plugin;
        if (!scn.entries.create || scn.entries.create(&scn.handle, &l.scene.servers)) {
            MGR_ERR("MGR : Can not create Scene algorithm");
            break;
        }
        ok = true;
    } while (0);
    // Undoes a partial creation: if the effects plug-in cannot be created, made is 3, and
    // exposure, white balance and focus are deleted. The scene plug-in comes last, so on a failure
    // there is no instance of it to delete. All handles are cleared, so a later destroy finds
    // nothing left.
    if (!ok) {
        if (made >= 1 && s->exposure.plugin.entries.del) s->exposure.plugin.entries.del(s->exposure.plugin.handle);
        if (made >= 2 && s->balance.plugin.entries.del) s->balance.plugin.entries.del(s->balance.plugin.handle);
        if (made >= 3 && l.focus.plugin.entries.del) l.focus.plugin.entries.del(l.focus.plugin.handle);
        if (made >= 4 && l.effects.plugin.entries.del) l.effects.plugin.entries.del(l.effects.plugin.handle);
        s->exposure.plugin.handle = nullptr;
        s->balance.plugin.handle = nullptr;
        l.focus.plugin.handle = nullptr;
        l.effects.plugin.handle = nullptr;
        l.scene.plugin.handle = nullptr;
        if (l.tuning) vf_generator_delete(l.tuning);
        l.tuning = nullptr;
    }
    MGR_INF("MGR : Exit %s", ok ? "OK" : "fail");
    return ok ? 0 : -1;
}

int32_t mng_destroy_algorithms_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_ERR("MGR : NULL pointer %d, but trying to deallocate...", __LINE__);
        return -1;
    }
    Cam3AManagerContext& l = left_of(s);
    MGR_INF("MGR : Enter - manager %x, effhnd %x, balhnd %x", unsigned(uintptr_t(s)),
            unsigned(uintptr_t(l.effects.plugin.handle)), unsigned(uintptr_t(s->balance.plugin.handle)));
    MGR_INF("MGR : exphnd %x,fochnd %x, scnhnd %x", unsigned(uintptr_t(s->exposure.plugin.handle)),
            unsigned(uintptr_t(l.focus.plugin.handle)), unsigned(uintptr_t(l.scene.plugin.handle)));
    int32_t sum = 0;
    // Generic because the plug-in structs are of different types. A missing handle is logged but
    // does not count as an error in the sum. The handle is cleared after the delete, so a repeated
    // call does not delete an instance twice.
    auto drop = [&](auto& plugin) {
        if (!plugin.handle) {
            MGR_ERR("MGR : NULL pointer %d, but trying to deallocate...", __LINE__);
            return;
        }
        if (plugin.entries.del) sum += plugin.entries.del(plugin.handle);
        plugin.handle = nullptr;
    };
    drop(s->exposure.plugin);
    drop(s->balance.plugin);
    drop(l.focus.plugin);
    drop(l.effects.plugin);
    drop(l.scene.plugin);
    if (l.tuning) sum += vf_generator_delete(l.tuning);
    l.tuning = nullptr;
    MGR_INF("Exit %s", sum == 0 ? "ok" : "fail");
    return sum;
}

// ---- configuration and control --------------------------------------------------------------

void mng_exposure_config_stereo_from(Cam3AStereoManagerContext* s) {
    // Rebuilds the pair's record from the left camera's configuration and the exposure sets.
    // Callers assign controlMode, frameRate and sensorModeSensitivity after this call, so that
    // their values are the ones sent.
    ae_stereo_config_from(&left_of(s).exposure.config, &s->exposure.sets, &s->exposure.config);
}

namespace {
extern "C++" {

// Both cameras' exposure inputs from their grids; gives the left camera's
// grid result.
int32_t exposure_input(Cam3AStereoManagerContext* s) {
    int32_t left = 0;
    for (int k = 0; k < 2; ++k) {
        Cam3AManagerContext& c = s->cameras[k];
        // The grid call refreshes c.isp.b1, from which the counts and the paxel size below are
        // read, so it has to come first.
        int32_t r = aewb_grid(c, 17, 32);
        if (&c == &left_of(s)) left = r;
        AeStereoInput& in = s->exposure.input[k];
        in.head[1] = c.isp.b1.hCount;
        in.head[2] = c.isp.b1.vCount;
        in.head[3] = pixels_per_paxel(c.isp.b1);
    }
    return left;
}

// Once the exposure has started, the flicker detection samples one
// statistics row per paxel row: an accepted left grid recomputed for the
// output window (at the hardware sets, or for the frame once the window
// is known) brings its row pitch to the detection.
int32_t hand_row_pitch(Cam3AStereoManagerContext* s, int32_t leftGrid) {
    Cam3AManagerContext& l = left_of(s);
    // A stored pitch of 0 means that exposure has not been started, because
    // mng_start_exposure_algorithm_stereo sets it. In that case, and with a rejected grid, a zero
    // pitch or an unchanged one, there is nothing to send and the result is 0.
    uint32_t pitch = l.isp.b1.paxelHeight;
    if (leftGrid != 0 || l.exposure.config.flickerParam1 == 0 || pitch == 0 ||
        l.exposure.config.flickerParam1 == pitch)
        return 0;
    // Written to both records: the left camera's feeds later rebuilds of the pair's record, and
    // the pair's is what the control call sends now. If the stored pitch is 32 and the new grid
    // gives 24, both become 24 and the plug-in is told once.
    l.exposure.config.flickerParam1 = pitch;
    s->exposure.config.flickerParam1 = pitch;
    return exposure_control(s);
}

}  // extern "C++"
}  // namespace

int32_t mng_configure_exposure_algorithm_stereo(Cam3AStereoManagerContext* s) {
    MGR_ENTER();
    if (!s) {
        MGR_NULL();
        return -1;
    }
    Cam3AManagerContext& l = left_of(s);
    // The two-camera build works at the reference timing.
    if (l.hw.modeTiming != 256) l.hw.modeTiming = 256;
    mng_exposure_config_stereo_from(s);
    AeStereoConfig& c = s->exposure.config;
    // Mode 1 is what the suspend function sets too, so with general[1] set this configuration
    // leaves the exposure suspended.
    c.controlMode = l.general.generic.general[1] ? 1 : 0;
    c.frameRate = l.frameRate;
    c.sensorModeSensitivity = 256;
    int32_t r = exposure_control(s);
    MGR_EXIT(r == 0);
    return r;
}

int32_t mng_start_exposure_algorithm_stereo(Cam3AStereoManagerContext* s) {
    MGR_ENTER();
    if (!s) {
        MGR_NULL();
        return -1;
    }
    // Computes the grid first, because the row pitch stored below is taken from it.
    exposure_input(s);
    Cam3AManagerContext& l = left_of(s);
    // The flicker detection's row pitch and line time go into the left
    // camera's record, which every later configuration of the pair is
    // built from (written into the pair's record alone, the next
    // configuration brought zeros, and the detection refused them).
    l.exposure.config.flickerParam1 = l.isp.b1.paxelHeight;
    l.exposure.config.flickerParam2 = l.hw.lineTime;
    mng_exposure_config_stereo_from(s);
    AeStereoConfig& c = s->exposure.config;
    // A start always uses mode 0, whatever general[1] says; the next configure call applies that
    // setting again.
    c.controlMode = 0;
    c.frameRate = l.frameRate;
    c.sensorModeSensitivity = 256;
    int32_t r = exposure_control(s);
    MGR_EXIT(r == 0);
    return r;
}

int32_t mng_suspend_exposure_algorithm_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return -1;
    }
    // Only the pair's record is changed. The suspension therefore lasts until the next configure
    // or start call sets controlMode anew.
    s->exposure.config.controlMode = 1;
    return exposure_control(s);
}

int32_t mng_configure_balance_algorithm_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return -1;
    }
    Cam3AManagerContext& l = left_of(s);
    // general[0] decides between holding and running. The start and suspend functions set hold
    // themselves and ignore it, until this function runs again.
    l.balance.config.hold = l.general.generic.general[0] ? 1 : 0;
    return balance_control(s);
}

int32_t mng_start_balance_algorithm_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return -1;
    }
    // The grid counts have to be in both inputs before the control call releases the hold.
    mng_compute_balance_input_stereo(s);
    left_of(s).balance.config.hold = 0;
    return balance_control(s);
}

int32_t mng_suspend_balance_algorithm_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return -1;
    }
    left_of(s).balance.config.hold = 1;
    return balance_control(s);
}

int32_t mng_configure_focus_algorithm_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return -1;
    }
    // The focus family serves the left camera.
    left_of(s).exposure.output = s->exposure.output[CAM3A_LEFT];
    // The one-camera function takes exposure time and gain from the camera's own output record,
    // which is why the pair's left output is copied there first.
    return mng_configure_focus_algorithm(&left_of(s));
}

int32_t mng_suspend_focus_algorithm_stereo(Cam3AStereoManagerContext* s) {
    MGR_ENTER();
    if (!s) {
        MGR_NULL();
        return -1;
    }
    Cam3AManagerContext& l = left_of(s);
    l.exposure.output = s->exposure.output[CAM3A_LEFT];
    // The geometry part of the input is computed before control, and the per-frame part is added
    // before process. Both write to s->focusInput, which focus_process hands to the plug-in, so
    // the suspension takes one process pass within this call.
    mng_compute_focus_input_stereo(s);
    l.focus.config.suspend = 1;
    int32_t r = focus_control(s);
    mng_focus_process_input_stereo(s);
    r += focus_process(s);
    r += focus_status(s);
    MGR_INF("MGR : Exit %s", r == 0 ? "OK" : "fail");
    return r;
}

int32_t mng_compute_focus_input_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return -1;
    }
    Cam3AManagerContext& l = left_of(s);
    // The one-camera computation fills the left camera's input, and the shared part of it is then
    // carried over into the pair's input.
    int32_t r = mng_compute_focus_input(&l);
    const AffwProcessInput& m = l.focus.input;
    AffwStereoProcessInput& in = s->focusInput;
    in.winCount = m.winCount;
    in.paxelArea = m.paxelArea;
    // Copies everything from faceEnable to the end as raw bytes. The two structs differ before
    // that member, where the pair has one entry per camera, but must have the same layout from it
    // onwards. A member added to only one of them would shift the rest.
    memcpy(&in.faceEnable, &m.faceEnable, sizeof(AffwProcessInput) - offsetof(AffwProcessInput, faceEnable));
    return r;
}

// Fills the part of the focus input that changes with each frame; the geometry comes from
// mng_compute_focus_input_stereo. Buffers, exposure and time stamps are kept per camera, while the
// frame number is the left camera's.
void mng_focus_process_input_stereo(Cam3AStereoManagerContext* s) {
    if (!s) return;
    AffwStereoProcessInput& in = s->focusInput;
    for (int k = 0; k < 2; ++k) {
        in.statistics[k] = s->cameras[k].afStats.buffer;
        in.exposureTime[k] = s->exposure.output[k].exposureTime;
        in.analogGain[k] = s->exposure.output[k].analogGain & 0xFFFFu;
    }
    const Cam3AManagerContext& l = s->cameras[CAM3A_LEFT];
    const Cam3AManagerContext& r = s->cameras[CAM3A_RIGHT];
    in.frameNumber = l.afStats.frame;
    in.leftSeconds = l.afStats.seconds;
    in.leftMicroseconds = l.afStats.microseconds;
    in.rightSeconds = r.afStats.seconds;
    in.rightMicroseconds = r.afStats.microseconds;
}

int32_t mng_compute_exposure_input_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return -1;
    }
    // Any failure to pass on a new row pitch is reduced to -1.
    return hand_row_pitch(s, exposure_input(s)) == 0 ? 0 : -1;
}

int32_t mng_compute_balance_input_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return -1;
    }
    for (int k = 0; k < 2; ++k) {
        Cam3AManagerContext& c = s->cameras[k];
        // Computes the same 17 by 32 grid as the exposure input does. Doing it here as well lets
        // the white-balance start work without an exposure call before it.
        aewb_grid(c, 17, 32);
        AwbInput& in = s->balance.input[k];
        in.hCount = c.isp.b1.hCount;
        in.vCount = c.isp.b1.vCount;
        in.pixelsPerPaxel = pixels_per_paxel(c.isp.b1);
    }
    return 0;
}

int32_t mng_compute_alorithms_input_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return -1;
    }
    // The results of the three steps are not passed on: the return value only tells whether there
    // was a context.
    mng_compute_exposure_input_stereo(s);
    mng_compute_balance_input_stereo(s);
    mng_compute_focus_input_stereo(s);
    return 0;
}

uint32_t mng_is_exposure_converged_stereo(Cam3AStereoManagerContext* s) {
    if (!s) return 0;
    uint32_t l = s->exposure.output[0].converged, r = s->exposure.output[1].converged;
    MGR_INF("Converged L R: %lu , %lu", (unsigned long)l, (unsigned long)r);
    // A bitwise AND: the pair counts as converged only if both cameras do, so 1 and 0 give 0.
    return l & r;
}

void mng_exposure_converge_stereo(Cam3AStereoManagerContext* s, uint32_t value) {
    if (!s) return;
    // Overwrites the plug-in's verdict for both cameras. The focus pass uses this to mark its
    // single quick convergence as done, or to take the mark back.
    s->exposure.output[0].converged = value;
    s->exposure.output[1].converged = value;
}

// ---- H3A windows ----------------------------------------------------------------------------

int32_t mng_configure_aewb_scm_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return -1;
    }
    int32_t r = 0, left = 0;
    for (Cam3AManagerContext& c : s->cameras) {
        r = aewb_grid(c, 17, 32);
        if (&c == &left_of(s)) left = r;
        // Marks the block as changed and switches it on, so the new grid is taken over with the
        // next settings.
        c.isp.b1.changed = 1;
        c.isp.b1.enable = 1;
    }
    // Runs after both grids are computed, and uses the left one only, because the pair has a
    // single row pitch.
    if (hand_row_pitch(s, left) != 0) r = -1;
    return r;
}

int32_t mng_configure_aewb_scm_full_resolution_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return -1;
    }
    for (Cam3AManagerContext& c : s->cameras) {
        // Uses a finer grid than normal operation. The row pitch given to the flicker detection is
        // not updated here.
        aewb_grid(c, 32, 128);
        c.isp.b1.changed = 1;
        c.isp.b1.enable = 1;
    }
    return 0;
}

int32_t mng_configure_af_scm_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return -1;
    }
    Cam3AManagerContext& l = left_of(s);
    Cam3AManagerContext& r = s->cameras[CAM3A_RIGHT];
    // The focus windows are computed once for the left camera and copied to the right. Both
    // buffers must have the same shape, because the pair's focus input has only one h3aCountX and
    // h3aCountY for the two.
    int32_t st = mng_configure_af_scm(&l);
    r.isp.b2 = l.isp.b2;
    memcpy(&r.isp.statGeometry[4], &l.isp.statGeometry[4], 4);
    r.isp.lead[2] = l.isp.lead[2];
    return st;
}

int32_t mng_disable_aewb_scm_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return -1;
    }
    for (Cam3AManagerContext& c : s->cameras) mng_disable_aewb_scm(&c);
    return 0;
}

int32_t mng_disable_af_scm_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return -1;
    }
    for (Cam3AManagerContext& c : s->cameras) mng_disable_af_scm(&c);
    return 0;
}

int32_t mng_configure_scm_stereo(Cam3AStereoManagerContext* s) {
    if (!s) {
        MGR_NULL();
        return -1;
    }
    // Both calls run even if the first one fails, and their results are added.
    return mng_configure_aewb_scm_stereo(s) + mng_configure_af_scm_stereo(s);
}

// Stops the AE/AWB windows only; the focus windows have mng_disable_af_scm_stereo.
int32_t mng_disable_scm_stereo(Cam3AStereoManagerContext* s) { return mng_disable_aewb_scm_stereo(s); }

// ---- the frame ------------------------------------------------------------------------------

int32_t mng_exposure_process_statistic_stereo(Cam3AStereoManagerContext* s) {
    MGR_ENTER();
    if (!s) {
        MGR_NULL();
        return -1;
    }
    Cam3AStereoExposureBlock& b = s->exposure;
    // One-camera versions of the two inputs, so that the one-camera channel steps can be used for
    // each camera. They are converted back before the plug-in runs.
    AeInput mono[2];
    for (int k = 0; k < 2; ++k) {
        Cam3AManagerContext& c = s->cameras[k];
        // Starting from the stored input keeps what the channel step does not write, such as the
        // grid values that exposure_input put there.
        ae_stereo_input_to_mono(&b.input[k], &mono[k]);
        mng_exposure_process_statistic_channel_input(&c, &mono[k]);
        // The reference timing, in the input and in the camera's state.
        mono[k].sensorModeSensitivity = 0x100;
        if (c.hw.modeTiming != 0x100) c.hw.modeTiming = 0x100;
        // Faces: the left camera's, as the node gave them; none on the right.
        mono[k].faceDataFlag = 0;
        // The channel step has just filled in faces converted to the AE/AWB window. That is undone
        // for both cameras, and the left camera's are entered again below without the conversion.
        mono[k].faceCount = 0;
        mono[k].faceExtra = 0;
        mono[k].facePriority = 0;
    }
    Cam3AManagerContext& l = left_of(s);
    uint8_t flag = l.general.generic.general[CAM3A_GENERAL_AE_FACES];
    mono[0].facePriority = flag;
    if (l.faces.valid && flag) {
        // Limits the count to the rectangles the block holds, so the loop cannot run past the
        // array.
        uint32_t n = l.faces.count > CAM3A_REGION_RECTS ? CAM3A_REGION_RECTS : l.faces.count;
        mono[0].faceCount = n;
        mono[0].faceExtra = uint32_t(l.faces.angle);
        for (uint32_t k = 0; k < n; ++k) {
            const AffwRect& f = l.faces.rects[k];
            mono[0].faces[k] = {uint32_t(f.left), uint32_t(f.top), uint32_t(f.width), uint32_t(f.height)};
        }
        mono[0].faceDataFlag = 1;
    }
    // Faces and timing are final at this point. The plug-in reads b.input, so a later change to
    // mono would not reach it.
    for (int k = 0; k < 2; ++k) ae_stereo_input_from_mono(&mono[k], &b.input[k]);
    Cam3AStereoExposurePlugin& p = b.plugin;
    // One call handles both cameras. A missing process or status entry adds -1 each, and the
    // outputs are applied below whatever the result is.
    int32_t r = p.entries.process ? p.entries.process(p.handle, b.input, b.output) : -1;
    r += p.entries.status ? p.entries.status(p.handle, &b.status) : -1;
    for (int k = 0; k < 2; ++k) {
        // Read back after the plug-in has run, since the output step needs word11 to combine the
        // digital gains.
        ae_stereo_input_to_mono(&b.input[k], &mono[k]);
        mng_exposure_process_statistic_channel_output(&s->cameras[k], &mono[k], &b.output[k]);
        // What the one-camera steps of each camera read.
        s->cameras[k].exposure.output = b.output[k];
        s->cameras[k].exposure.status = b.status.cameras[k].status;
    }
    MGR_EXIT(r == 0);
    return r;
}

int32_t mng_balance_process_statistic_stereo(Cam3AStereoManagerContext* s) {
    MGR_ENTER();
    if (!s) {
        MGR_NULL();
        return -1;
    }
    Cam3AStereoBalanceBlock& b = s->balance;
    Cam3AManagerContext& l = s->cameras[CAM3A_LEFT];
    Cam3AManagerContext& rt = s->cameras[CAM3A_RIGHT];
    // The left input takes the exposure of the camera that kept its own
    // (role 2): the left one when its flicker code says 2, else the right.
    Cam3AManagerContext& src = s->exposure.status.cameras[CAM3A_LEFT].status.flicker == 2 ? l : rt;
    // Only exposure and gain come from src. The statistics, the frame number and the digital gain
    // in effect are still the left camera's.
    mng_balance_process_statistic_channel_input(&l, &src.hw, &b.input[0]);
    mng_balance_process_statistic_channel_input(&rt, &rt.hw, &b.input[1]);
    // The face data entered by the channel steps is dropped for both cameras. The right input
    // stays without faces, and the left one is filled again below with unconverted rectangles.
    b.input[1].facesPresent = 0;
    b.input[1].faceCount = 0;
    b.input[1].facePriority = 0;
    b.input[0].facesPresent = 0;
    b.input[0].faceCount = 0;
    uint8_t flag = l.general.generic.general[CAM3A_GENERAL_AWB_FACES];
    b.input[0].facePriority = flag;
    // The rectangles come from the same camera as the exposure, while the setting that allows them
    // is always the left camera's.
    if (src.faces.valid && flag) {
        uint32_t n = src.faces.count > AWB_INPUT_FACES ? AWB_INPUT_FACES : src.faces.count;
        b.input[0].faceCount = n;
        for (uint32_t k = 0; k < n; ++k) {
            const AffwRect& f = src.faces.rects[k];
            b.input[0].faces[k] = {uint32_t(f.left), uint32_t(f.top), uint32_t(f.width), uint32_t(f.height)};
        }
        b.input[0].facesPresent = 1;
    }
    Cam3AStereoBalancePlugin& p = b.plugin;
    // The result of process is not used, as in the one-camera step; status alone gives the return
    // value.
    if (p.entries.process) p.entries.process(p.handle, b.input, b.output);
    int32_t r = p.entries.status ? p.entries.status(p.handle, b.status) : -1;
    for (int k = 0; k < 2; ++k) {
        mng_balance_process_statistic_channel_output(&s->cameras[k], &b.output[k]);
        // The copies let one-camera code that reads a camera's own white-balance record see the
        // pair's result.
        s->cameras[k].balance.output = b.output[k];
        s->cameras[k].balance.status = b.status[k];
    }
    MGR_EXIT(r == 0);
    return r;
}

void mng_compensation_gains_stereo(Cam3AIspSettings* settings) {
    Cam3AIspBlock6& c = settings->b6;
    c.changed = 1;
    c.byte = 7;
    int32_t o = settings->b23.blackOffset;
    if (o < -4094) o = -4094;
    // The curve is that of mng_compensation_gain, without the multiplication by the digital gain.
    // The division also gives 512 for offset 0 (2096640 / 4095), so there is no jump there, and an
    // offset of -64 gives 520.
    uint16_t v = o == 0 ? 512 : uint16_t(2096640u / uint32_t(o + 4095));
    for (int k = 0; k < 4; ++k) c.words[k] = v;
}

int32_t mng_effects_process_effects_stereo(Cam3AStereoManagerContext* s, Cam3AIspSettings* settings) {
    if (!s) {
        MGR_NULL();
        return -1;
    }
    if (!settings) return 0;  // a camera without settings is skipped
    // Both cameras go through the left camera's plug-in and its io record, one after the other.
    // The record is cleared at the start of each call, so nothing carries over from one camera to
    // the next.
    return mng_effects_process_effects_on(&left_of(s), settings);
}

// The pair's version of the AE/AWB frame. Focus state, skip counter and light are the left
// camera's and count for both, while the generator, the gains and the effects run for each camera
// on its own settings.
int32_t mng_general_process_aewb_statistic_stereo(Cam3AStereoManagerContext* s) {
    MGR_ENTER();
    if (!s) {
        MGR_NULL();
        return -1;
    }
    Cam3AManagerContext& l = left_of(s);
    int32_t sum = 0;
    if (mng_is_focus_running(&l) == 1) {
        // Exposure and white balance stand still while the lens searches.
    } else if (l.general.framesToSkip) {
        --l.general.framesToSkip;
    } else {
        // Both cameras are checked before anything is recomputed: each must store its new size,
        // and one recomputation covers the pair.
        bool changed = false;
        for (Cam3AManagerContext& c : s->cameras) {
            uint32_t W = uint32_t(c.hw.output.width), H = uint32_t(c.hw.output.height);
            if (W != c.lastOutputWidth || H != c.lastOutputHeight) {
                c.lastOutputWidth = W;
                c.lastOutputHeight = H;
                changed = true;
            }
        }
        if (changed) mng_compute_alorithms_input_stereo(s);
        ISS_ProfileLog2(0x8006, 0);
        // Exposure has to come first here: white balance looks at the flicker code in the exposure
        // status to choose whose exposure the left input takes.
        sum += mng_exposure_process_statistic_stereo(s);
        ISS_ProfileLog2(0x8007, 0);
        ISS_ProfileLog2(0x8002, 0);
        sum += mng_balance_process_statistic_stereo(s);
        ISS_ProfileLog2(0x8003, 0);
        for (Cam3AManagerContext& c : s->cameras) {
            ISS_ProfileLog2(0x8008, 0);
            // The left camera lends its tuning instance, general settings and sharpness. The
            // effects follow the generator for each camera, and the HAL gets that camera's
            // settings only when they are complete.
            sum += mng_run_generator(&l, &c);
            ISS_ProfileLog2(0x8009, 0);
            mng_compensation_gains_stereo(&c.isp);
            ISS_ProfileLog2(0x800A, 0);
            sum += mng_effects_process_effects_stereo(s, &c.isp);
            ISS_ProfileLog2(0x800B, 0);
            hai_ipipe_in_get_algo_out(c.hal, &c.isp, &c.hw);
        }
    }
    // Both buffers count as used, also in frames where the processing was skipped.
    for (Cam3AManagerContext& c : s->cameras) c.aewbStats.valid = 0;
    mng_decide_privacy_light(&l);
    MGR_EXIT(sum == 0);
    return sum;
}

// Follows the one-camera focus pass, with a single search for the pair. The left camera holds the
// request, the plug-in and the status, and both cameras' statistics go into each process call.
int32_t mng_general_process_focus_statistic_stereo(Cam3AStereoManagerContext* s) {
    MGR_ENTER();
    if (!s) {
        MGR_NULL();
        return -1;
    }
    Cam3AManagerContext& l = left_of(s);
    Cam3AManagerContext& rt = s->cameras[CAM3A_RIGHT];
    Cam3AFocusBlock& f = l.focus;
    // What the one-camera steps of the left camera read.
    l.exposure.output = s->exposure.output[CAM3A_LEFT];
    int32_t sum = 0;
    if (mng_is_focus_requested(&l)) {
        if (!mng_is_focus_started(&l)) {  // the start
            // Geometry and windows go into the input before control starts the search. This
            // happens once per search, because the started mark set below keeps later frames out
            // of this block.
            mng_compute_focus_input_stereo(s);
            f.config.suspend = l.general.afStartOption ? 1 : 0;
            f.config.exposureTime = s->exposure.output[CAM3A_LEFT].exposureTime;
            f.config.gain = s->exposure.output[CAM3A_LEFT].analogGain;
            if (focus_control(s)) MGR_ERR("MGR : AF start error");
            focus_status(s);
            mng_focus_started(&l, 1);
        }
        // Both cameras' statistics of this frame, also in the frame of the start.
        if (!l.afStats.buffer || !rt.afStats.buffer) {
            MGR_NULL();
            sum = -1;
        } else if (l.afStats.valid) {
            // Adds this frame's buffers, exposures and time stamps to the geometry computed at the
            // start of the search.
            mng_focus_process_input_stereo(s);
            const AffwStereoProcessInput& in = s->focusInput;
            // Both buffers have the same odd column count and so the same padding, and each is
            // compacted in place before the plug-in reads it.
            if (in.h3aCountX & 1u)
                for (Cam3AManagerContext& c : s->cameras)
                    mng_af_statistics_compact(reinterpret_cast<void*>(uintptr_t(c.afStats.buffer)), in.h3aCountX,
                                              in.h3aCountY);
            sum += focus_process(s);
            sum += focus_status(s);
            if ((manager_trace & 0x40u) && f.status.status)
                MGR_INF("MGR : Stereo auto focus status %s window %X",
                        f.status.status == AFFW_STATUS_SUCCESS ? "Successes" : "fail",
                        unsigned(uint16_t(f.status.top)) << 16 | uint16_t(f.status.left));
            // Both are marked as used together, since one process call took both and their rows
            // may have been moved.
            l.afStats.valid = 0;
            rt.afStats.valid = 0;
        }
        // Exposure usable for focusing: one quick convergence of the pair
        // per search.
        if (mng_is_focus_running(&l) != 1) {
            // Takes the mark back between searches, so the next one gets its own quick
            // convergence.
            if (mng_is_exposure_converged_stereo(s)) mng_exposure_converge_stereo(s, 0);
        } else if (!mng_is_exposure_converged_stereo(s)) {
            uint32_t cap = f.h3a.request.maxExposure;
            if (cap) {
                // The whole record is saved and put back, so the mode and the cap return to what
                // they were before the run, whatever that was.
                AeStereoConfig saved = s->exposure.config;
                s->exposure.config.calculationMode = 2;
                s->exposure.config.maxExposureTime = cap;
                exposure_control(s);
                // A complete exposure step for the pair with the cap in force. It writes new
                // sensor settings for both cameras, although normal exposure processing stands
                // still during the search.
                sum += mng_exposure_process_statistic_stereo(s);
                s->exposure.config = saved;
                // The restored record must be sent as well; otherwise the plug-in would go on with
                // the cap.
                exposure_control(s);
            }
            mng_exposure_converge_stereo(s, 1);
        }
        // The converge function changes only the pair's outputs, so the left camera's copy is
        // brought into line for the one-camera steps that read it.
        l.exposure.output.converged = s->exposure.output[CAM3A_LEFT].converged;
        // The end of the request on a result.
        focus_status(s);
        if (f.status.status == AFFW_STATUS_FAILED || f.status.status == AFFW_STATUS_SUCCESS)
            mng_focus_requested(&l, 0);
    }
    // The focus-assist light, every frame.
    Cam3AIspLightRequest& light = l.isp.light[0];
    // Only the left camera's light is used for the pair. It gets half of the configured intensity,
    // so 200 is requested as 100.
    if (l.general.generic.focusAssist == 1 && l.general.focusRequested) {
        light.intensity = uint16_t(l.focusAssistIntensity / 2);
        light.timeout = l.focusAssistTimeout;
        ++light.changed;
    } else {
        light.intensity = 0;
        light.timeout = 0;
        light.changed = 0;
    }
    // Rectangles are used for one frame.
    l.faces.valid = 0;
    l.regions.valid = 0;
    MGR_EXIT(sum == 0);
    return sum;
}

int32_t mng_setup_initial_hardware_parameters_stereo(Cam3AStereoManagerContext* s) {
    MGR_ENTER();
    if (!s) {
        MGR_ERR("MGR : Exit: NULL pointer %d", __LINE__);
        return -1;
    }
    Cam3AManagerContext& l = left_of(s);
    // The grids and inputs of both cameras have to be ready before the first plug-in runs below.
    mng_compute_alorithms_input_stereo(s);
    const H3aSensorWindow& o = l.hw.output;
    const H3aSensorWindow& fmt = l.hw.format;
    const H3aSensorWindow& cr = l.hw.crop;
    MGR_INF("Sensor Output  Top %4d Left %4d Width %4d Height %4d", int(o.top), int(o.left), int(o.width),
            int(o.height));
    MGR_INF("Format         Top %4d Left %4d Width %4d Height %4d", int(fmt.top), int(fmt.left), int(fmt.width),
            int(fmt.height));
    MGR_INF("Crop           Top %4d Left %4d Width %4d Height %4d", int(cr.top), int(cr.left), int(cr.width),
            int(cr.height));
    int32_t sum = mng_configure_focus_algorithm_stereo(s);
    uint32_t buffers[2];
    for (int k = 0; k < 2; ++k) {
        // Both buffers are set to 0 for the first runs, so the plug-ins give results from their
        // initial state without reading statistics. The addresses are put back right after the two
        // steps, whatever they return.
        buffers[k] = s->cameras[k].aewbStats.buffer;
        s->cameras[k].aewbStats.buffer = 0;
    }
    // The same order as in a normal frame, since white balance reads the exposure status.
    sum += mng_exposure_process_statistic_stereo(s);
    sum += mng_balance_process_statistic_stereo(s);
    for (int k = 0; k < 2; ++k) s->cameras[k].aewbStats.buffer = buffers[k];
    for (Cam3AManagerContext& c : s->cameras) {
        // One tuning instance serves both cameras. It is restarted before each, so the right
        // camera's first run does not carry on from the left camera's.
        vf_generator_restart(l.tuning);
        sum += mng_run_generator(&l, &c);
    }
    Cam3AEffectsPlugin& p = l.effects.plugin;
    // The configuration goes to the effects plug-in before either camera's settings pass through
    // it.
    sum += p.entries.control ? p.entries.control(p.handle, &l.effects.config, 1) : -1;
    for (Cam3AManagerContext& c : s->cameras) sum += mng_effects_process_effects_stereo(s, &c.isp);
    l.general.framesToSkip = 0;
    // Each history starts from that camera's finished settings, so this has to follow the
    // generator and the effects.
    for (Cam3AManagerContext& c : s->cameras) hai_ipipe_history_init(c.hal, &c.isp, c.hw.frame);
    l.hw.geometryFlag = 0;
    MGR_INF("Exit %s", sum == 0 ? "ok" : "fail");
    return sum;
}

// ---- stored context and maker note ----------------------------------------------------------

int32_t mng_get_3a_ctx_size_stereo(Cam3AStereoManagerContext* s, uint32_t* size) {
    if (!s || !size) {
        MGR_NULL();
        return -1;
    }
    *size = MNG_3A_CTX_SIZE_STEREO;
    return 0;
}

namespace {
extern "C++" {

// Store and restore share this path, so both use the same layout: exposure data at the start,
// white-balance data at MNG_3A_CTX_BALANCE_OFFSET_STEREO. The size must match exactly, and a
// larger buffer is refused too.
int32_t store_or_restore(Cam3AStereoManagerContext* s, void* buffer, uint32_t size, bool store) {
    if (!s || !buffer) {
        MGR_NULL();
        return -1;
    }
    if (size != MNG_3A_CTX_SIZE_STEREO) {
        MGR_ERR("MGR : Wrong size %d", int(size));
        return -1;
    }
    uint8_t* b = static_cast<uint8_t*>(buffer);
    Cam3AStereoExposurePlugin& ae = s->exposure.plugin;
    Cam3AStereoBalancePlugin& awb = s->balance.plugin;
    auto ae_entry = store ? ae.entries.store : ae.entries.restore;
    auto awb_entry = store ? awb.entries.store : awb.entries.restore;
    // White balance is handled even if exposure fails or has no entry, so a nonzero result can
    // mean that one of the two parts was still transferred.
    int32_t sum = ae_entry ? ae_entry(ae.handle, b) : -1;
    sum += awb_entry ? awb_entry(awb.handle, b + MNG_3A_CTX_BALANCE_OFFSET_STEREO) : -1;
    MGR_INF("MGR : Exit - %s", sum == 0 ? "OK" : "Fail");
    return sum;
}

}  // extern "C++"
}  // namespace

int32_t mng_store_3a_ctx_stereo(Cam3AStereoManagerContext* s, void* buffer, uint32_t size) {
    return store_or_restore(s, buffer, size, true);
}

int32_t mng_restore_3a_ctx_stereo(Cam3AStereoManagerContext* s, void* buffer, uint32_t size) {
    return store_or_restore(s, buffer, size, false);
}

int32_t mng_read_makernote_stereo(Cam3AStereoManagerContext* s, void* buffer, uint32_t size) {
    MGR_ENTER();
    // A buffer that is too small is refused in the same way as a null pointer, before any section
    // address is computed from it.
    if (!s || !buffer || size < MNG_MKNOTE_SIZE) {
        MGR_NULL();
        return -1;
    }
    Cam3AManagerContext& l = left_of(s);
    int32_t sum = 0;
    Cam3AStereoExposurePlugin& ae = s->exposure.plugin;
    Cam3AStereoBalancePlugin& awb = s->balance.plugin;
    Cam3AFocusPlugin& af = l.focus.plugin;
    // Each plug-in writes its own section of the note. A missing entry or a failure adds to the
    // sum but does not stop the others, so the buffer may be partly filled when an error is
    // returned.
    sum += ae.entries.mknote ? ae.entries.mknote(ae.handle, maker_note_get_ae_ancillary_ptr(buffer, size),
                                                 mng_mknote_ae_size())
                             : -1;
    sum += awb.entries.mknote ? awb.entries.mknote(awb.handle, maker_note_get_awb_ancillary_ptr(buffer, size),
                                                   mng_mknote_awb_size())
                              : -1;
    sum += af.entries.mknote ? af.entries.mknote(af.handle, maker_note_get_af_ancillary_ptr(buffer, size),
                                                 mng_mknote_af_size())
                             : -1;
    // The general section describes the left camera only.
    sum += maker_note_fill_general_data(buffer, size, &l);
    if (sum) MGR_ERR("MGR : Maker Note error");
    MGR_EXIT(sum == 0);
    return sum;
}

}  // extern "C"
