// The 3A manager's context: creation, the connection and the lifecycle of
// the algorithm instances, the defaults, configuration and control of the
// plug-ins, the inputs computed from the statistics windows, the focus and
// convergence flags, the stored context and the maker note.
#include "cam3a_manager.h"

#include <string.h>

#include "cam3a_manager_trace.h"

extern "C" {

// 7 turns on the error (0x2) and information (0x4) lines; enter and exit (0x8), data (0x20) and
// the focus flag lines (0x40) are off.
uint32_t manager_trace = 7;

// ---- context --------------------------------------------------------------------------------

Cam3AManagerContext* mng_create_framework(HalManager* hal, const char* cameraName) {
    MGR_ENTER();
    if (!hal) {
        MGR_NULL();
        return nullptr;
    }
    auto* m = static_cast<Cam3AManagerContext*>(VKMM_OSAL_Malloc(sizeof(Cam3AManagerContext), 1, 8, 0, nullptr));
    if (!m) {
        MGR_ERR("MGR : Can not allocate 3AFW handle");
        MGR_EXIT(false);
        return nullptr;
    }
    // Later code depends on this zeroing: null plug-in handles and a null tuning pointer mean "not
    // created" to mng_destroy_algorithms, and null entries mean "not connected" to the control
    // helpers.
    memset(m, 0, sizeof *m);
    // The name stays zero-terminated within its 64 characters.
    if (cameraName) strncpy(m->servers.cameraName, cameraName, CAM3A_CAMERA_NAME_SIZE - 1);
    // The HAL is borrowed. mng_destroy_framework doesn't release it; cam3a_free_resources does so
    // after the context is gone.
    m->hal = hal;
    MGR_EXIT(true);
    return m;
}

int32_t mng_destroy_framework(Cam3AManagerContext* m) {
    if (!m) {
        MGR_NULL();
        return -1;
    }
    // Frees the context memory and nothing it points to. The algorithm instances must be deleted
    // before this, because their handles and del entries are stored in the context.
    VKMM_OSAL_Free(m);
    return 0;
}

// ---- connection -----------------------------------------------------------------------------

int32_t mng_connect_algorithms(Cam3AManagerContext* m) {
    MGR_ENTER();
    if (!m) {
        MGR_NULL();
        return -1;
    }
    // Counts the families connected so far. The comma expressions below raise it before the next
    // connect is tried, so on failure it equals the number of families to undo.
    int32_t stage = 0;
    if (connect_auto_exposure(&m->exposure.plugin, "dummy")) {
        MGR_ERR("MGR : Unable to load AE Algorithm");
    } else if (++stage, connect_auto_white_balance(&m->balance.plugin, "dummy")) {
        MGR_ERR("MGR : Unable to load AWB Algorithm");
    } else if (++stage, connect_auto_focus(&m->focus.plugin, "dummy")) {
        MGR_ERR("MGR : Unable to create AF Algorithm");
    } else if (++stage, connect_effects(&m->effects.plugin, "dummy")) {
        MGR_ERR("MGR : Unable to create Effects Manager");
    } else if (++stage, connect_scenes(&m->scene.plugin, "dummy")) {
        MGR_ERR("MGR : Unable to create Scene Manager");
    } else {
        MGR_EXIT(true);
        return 0;
    }
    // Stage is the family that failed: disconnect those before it.
    if (stage > 0) disconnect_auto_exposure(&m->exposure.plugin);
    // Example: when effects fails, stage is 3, so exposure, white balance and focus are
    // disconnected. The failing family needs no undo, since a refused connect writes nothing.
    if (stage > 1) disconnect_auto_white_balance(&m->balance.plugin);
    if (stage > 2) disconnect_auto_focus(&m->focus.plugin);
    if (stage > 3) disconnect_effects(&m->effects.plugin);
    MGR_EXIT(false);
    return -1;
}

int32_t mng_disconnect_algorithms(Cam3AManagerContext* m) {
    if (!m) {
        MGR_NULL();
        return -1;
    }
    // The results can be ignored: the tables are members of m, so their addresses aren't null,
    // which is the one case a disconnect refuses. Instances must be deleted beforehand, as this
    // wipes their del entries.
    disconnect_auto_exposure(&m->exposure.plugin);
    disconnect_auto_focus(&m->focus.plugin);
    disconnect_auto_white_balance(&m->balance.plugin);
    disconnect_effects(&m->effects.plugin);
    disconnect_scenes(&m->scene.plugin);
    MGR_INF("MGR : Exit");
    return 0;
}

// ---- defaults -------------------------------------------------------------------------------

void init_exposure_configuration(Cam3AExposureBlock* b) {
    MGR_INF("Enter");
    if (!b) {
        MGR_NULL();
        return;
    }
    // Resets configuration, input and output but not the plug-in table or the servers, so it can
    // run between connecting and creating, as mng_create_algorithms does.
    memset(&b->config, 0, sizeof b->config);
    memset(&b->input, 0, sizeof b->input);
    memset(&b->output, 0, sizeof b->output);
    b->config.mainsFrequency = 2;  // no flicker avoidance
    b->input.exposureTime = 20000;
    b->input.analogGain = -80;  // ten times log2(1 / 256)
    b->input.word11 = 256;
    b->input.word17 = 1;
    for (uint32_t& g : b->input.wbGains) g = 256;  // 1.0 in the gains' Q8 unit
    MGR_INF("Exit");
}

void init_balance_configuration(Cam3ABalanceBlock* b) {
    MGR_INF("Enter");
    if (!b) {
        MGR_NULL();
        return;
    }
    memset(&b->config, 0, sizeof b->config);
    memset(&b->input, 0, sizeof b->input);
    memset(&b->output, 0, sizeof b->output);
    b->config.lastWord = 1;
    // Same starting pair, 20000 and -80, as the exposure input's exposureTime and analogGain, so
    // both families begin from the same exposure.
    b->input.exposureLevel = 20000;
    b->input.exposureOffset = -80;
    b->input.word11 = 256;
    MGR_INF("Exit");
}

void init_focus_configuration(Cam3AFocusBlock* b) {
    MGR_INF("Enter");
    if (!b) {
        MGR_NULL();
        return;
    }
    memset(&b->config, 0, sizeof b->config);
    memset(&b->input, 0, sizeof b->input);
    memset(&b->output, 0, sizeof b->output);
    // Two bits per cell, three cells in six bits: 0x15 is 1, 1, 1 and 0x3F is 3, 3, 3, so 0x15 +
    // (0x3F << 6) + (0x15 << 12) = 0x15FD5.
    b->config.spotWeighting = 0x15FD5;  // 1, 1, 1 / 3, 3, 3 / 1, 1, 1
    b->config.focusMode = 0;
    // The focus family gets this record through its create input, so it is created with suspend
    // set.
    b->config.suspend = 1;
    MGR_INF("Exit");
}

void init_effects_configuration(Cam3AEffectsBlock* b) {
    MGR_INF("Enter");
    if (!b) {
        MGR_NULL();
        return;
    }
    memset(&b->io, 0, sizeof b->io);
    memset(&b->config, 0, sizeof b->config);
    MGR_INF("Exit");
}

void init_scene_configuration(Cam3ASceneBlock* b) {
    MGR_INF("Enter");
    if (!b) {
        MGR_NULL();
        return;
    }
    // Unlike the other defaults there is no memset here: the remaining fields keep what they held,
    // which is zero in a context fresh from mng_create_framework.
    b->config.scene = 2;
    MGR_INF("Exit");
}

// ---- algorithm instances --------------------------------------------------------------------

namespace {

// Deletes the instances this creation made before the step that failed
// (`made`: 1 exposure, 2 white balance, 3 focus, 4 effects), in the order
// exposure, white balance, focus, effects, then the tuning instance, and
// clears every handle: a create that failed may have left the address of
// an instance it freed itself.
void unwind_creation(Cam3AManagerContext* m, int made) {
    // Each test is "at least", so made = 3 deletes exposure, white balance and focus. Scenes has
    // no test: it is created last, so when the unwinding runs no scene instance was completed.
    if (made >= 1 && m->exposure.plugin.entries.del) m->exposure.plugin.entries.del(m->exposure.plugin.handle);
    if (made >= 2 && m->balance.plugin.entries.del) m->balance.plugin.entries.del(m->balance.plugin.handle);
    if (made >= 3 && m->focus.plugin.entries.del) m->focus.plugin.entries.del(m->focus.plugin.handle);
    if (made >= 4 && m->effects.plugin.entries.del) m->effects.plugin.entries.del(m->effects.plugin.handle);
    // With these null, a later mng_destroy_algorithms on the same context finds nothing to delete
    // and can't free an instance twice.
    m->exposure.plugin.handle = nullptr;
    m->balance.plugin.handle = nullptr;
    m->focus.plugin.handle = nullptr;
    m->effects.plugin.handle = nullptr;
    m->scene.plugin.handle = nullptr;
    // The tuning instance is made before the plug-ins, so it needs no count: the pointer is null
    // exactly when its own creation failed.
    if (m->tuning) vf_generator_delete(m->tuning);
    m->tuning = nullptr;
}

}  // namespace

int32_t mng_create_algorithms(Cam3AManagerContext* m) {
    MGR_ENTER();
    if (!m) {
        MGR_ERR("MGR : NULL pointer %d, Please connect AAA algorithms", __LINE__);
        return -1;
    }
    // A snapshot of the servers, copied into the five blocks below. m->servers must be filled in
    // before this call, since later changes to it don't reach the copies.
    Cam3ASysServers record = m->servers;
    MGR_INF("MGR : Camera ID %d DTP server 0x%X, EEPROM server 0x%X", int(record.camInfo.dccCameraId),
            unsigned(record.spare), unsigned(uintptr_t(record.eepromServer)));

    // The defaults must be in place before the instances are made: white balance is sent its
    // configuration and focus is given the address of its own during creation. Creating again
    // therefore discards earlier settings in these blocks.
    init_balance_configuration(&m->balance);
    init_effects_configuration(&m->effects);
    init_focus_configuration(&m->focus);
    init_exposure_configuration(&m->exposure);
    init_scene_configuration(&m->scene);

    // The plug-ins are given the address of the copy in their own block, which lives as long as
    // the context, rather than that of the local record.
    m->balance.servers = record;
    m->exposure.servers = record;
    m->effects.servers = record;
    m->focus.servers = record;
    m->scene.servers = record;

    bool ok = false;
    int made = 0;  // instances made, in creation order after the tuning
    // Runs once; the loop exists so that a break at a failing step jumps to the unwinding with
    // made telling how far creation got.
    do {
        if (vf_generator_create(&m->tuning, &record)) {
            // Nulled so that unwind_creation doesn't delete an instance whose creation failed.
            m->tuning = nullptr;
            MGR_ERR("MGR : Can not create Tuning algorithm");
            break;
        }
        Cam3AExposurePlugin& ae = m->exposure.plugin;
        // A missing create entry, as in a context whose algorithms were not connected, counts as a
        // failed creation. The same test guards the four families after this.
        if (!ae.entries.create || ae.entries.create(&ae.handle, &m->exposure.servers)) {
            MGR_ERR("MGR : Can not create AE algorithm");
            break;
        }
        // Raised only after create succeeded; raising it earlier would make the unwinding call del
        // on an instance that doesn't exist.
        made = 1;
        Cam3ABalancePlugin& awb = m->balance.plugin;
        if (!awb.entries.create || awb.entries.create(&awb.handle, &m->balance.servers)) {
            MGR_ERR("MGR : Can not create AWB algorithm");
            break;
        }
        made = 2;
        // White balance has no configuration in its create call, so the defaults are sent here.
        // The result is ignored and doesn't fail the creation.
        if (awb.entries.control) awb.entries.control(awb.handle, &m->balance.config);
        Cam3AFocusPlugin& af = m->focus.plugin;
        // The record itself is local to this pass, but its pointers lead to the context's own
        // configuration and H3A request, the same request mng_compute_focus_input later hands to
        // the driver.
        AffwCreateInput focusInput = {m->hal, &m->focus.servers, &m->focus.config, &m->focus.h3a};
        if (!af.entries.create || af.entries.create(&af.handle, &focusInput)) {
            MGR_ERR("MGR : Can not create AF algorithm");
            break;
        }
        made = 3;
        Cam3AEffectsPlugin& eff = m->effects.plugin;
        if (!eff.entries.create || eff.entries.create(&eff.handle, &m->effects.servers)) {
            MGR_ERR("MGR : Can not create EFF algorithm");
            break;
        }
        made = 4;
        Cam3AScenePlugin& scn = m->scene.plugin;
        if (!scn.entries.create || scn.entries.create(&scn.handle, &m->scene.servers)) {
            MGR_ERR("MGR : Can not create Scene algorithm");
            break;
        }
        ok = true;
    } while (0);
    if (!ok) unwind_creation(m, made);
    MGR_INF("MGR : Exit %s", ok ? "OK" : "fail");
    return ok ? 0 : -1;
}

int32_t mng_destroy_algorithms(Cam3AManagerContext* m) {
    if (!m) {
        MGR_ERR("MGR : NULL pointer %d, but trying to deallocate...", __LINE__);
        return -1;
    }
    MGR_INF("MGR : Enter - manager %x, effhnd %x, balhnd %x, exphnd %x, fochnd %x, scnhnd %x", unsigned(uintptr_t(m)),
            unsigned(uintptr_t(m->effects.plugin.handle)), unsigned(uintptr_t(m->balance.plugin.handle)),
            unsigned(uintptr_t(m->exposure.plugin.handle)), unsigned(uintptr_t(m->focus.plugin.handle)),
            unsigned(uintptr_t(m->scene.plugin.handle)));
    int32_t sum = 0;
    // Generic because the five tables have different types. A null handle is traced but adds
    // nothing to the sum, so destroying a context that has no instances still returns 0.
    auto drop = [&](auto& plugin) {
        if (!plugin.handle) {
            MGR_ERR("MGR : NULL pointer %d, but trying to deallocate...", __LINE__);
            return;
        }
        if (plugin.entries.del) sum += plugin.entries.del(plugin.handle);
    };
    // The del entries come from the plug-in tables, so this must run before
    // mng_disconnect_algorithms; with cleared entries the instances would be skipped without an
    // error.
    drop(m->exposure.plugin);
    drop(m->balance.plugin);
    drop(m->focus.plugin);
    drop(m->effects.plugin);
    drop(m->scene.plugin);
    if (m->tuning) sum += vf_generator_delete(m->tuning);
    MGR_INF("Exit %s", sum == 0 ? "ok" : "fail");
    return sum;
}

// ---- configuration and control --------------------------------------------------------------

namespace {

int32_t exposure_control(Cam3AManagerContext* m) {
    Cam3AExposurePlugin& p = m->exposure.plugin;
    // Sends the whole configuration, not just the field a caller changed. Without a control entry,
    // for example after a disconnect, the result is -1.
    return p.entries.control ? p.entries.control(p.handle, &m->exposure.config) : -1;
}

int32_t balance_control(Cam3AManagerContext* m) {
    Cam3ABalancePlugin& p = m->balance.plugin;
    return p.entries.control ? p.entries.control(p.handle, &m->balance.config) : -1;
}

// Pixels per paxel of the AE/AWB grid; a zero increment gives 0.
uint32_t pixels_per_paxel(const H3aAewbWindowConfig& c) {
    // The increments thin out the pixels read in both directions. Example: a 32 x 40 paxel with
    // increments of 4 and 4 gives 1280 / 16 = 80. The test keeps an unconfigured grid from
    // dividing by zero.
    uint32_t d = uint32_t(c.vIncrement) * c.hIncrement;
    return d ? uint32_t(c.paxelHeight) * c.paxelWidth / d : 0;
}

// The AE/AWB grid of 16 x 32 paxels over the camera output window and its
// geometry summary.
int32_t aewb_grid(Cam3AManagerContext* m) {
    // Exposure and white balance share this one grid in isp.b1, so both compute steps write the
    // same record. The geometry summary is filled in whatever the driver returns; entries 4 to 7
    // belong to focus.
    int32_t r = driver_aewb_scm_windows_compute(&m->hw.output, &m->isp.b1, 16, 32);
    m->isp.statGeometry[0] = 16;
    m->isp.statGeometry[1] = 32;
    m->isp.statGeometry[2] = 0xFF;
    m->isp.statGeometry[3] = 0xFF;
    return r;
}

extern "C++" {
// The exposure input from the grid; gives the grid result.
int32_t exposure_input(Cam3AManagerContext* m) {
    // The grid comes first: the counts are read back from b1 after the driver has run instead of
    // being assumed to be 16 and 32.
    int32_t r = aewb_grid(m);
    m->exposure.input.hCount = m->isp.b1.hCount;
    m->exposure.input.vCount = m->isp.b1.vCount;
    m->exposure.input.pixelsPerPaxel = pixels_per_paxel(m->isp.b1);
    return r;
}
}  // extern "C++"

}  // namespace


int32_t mng_configure_exposure_algorithm(Cam3AManagerContext* m) {
    MGR_ENTER();
    if (!m) {
        MGR_NULL();
        return -1;
    }
    Cam3AExposureConfig& c = m->exposure.config;
    // The hold flags sit side by side: general[1] holds exposure, general[0] white balance. Start
    // and suspend overwrite controlMode directly, so the last of the three calls decides.
    c.controlMode = m->general.generic.general[1] ? 1 : 0;  // the exposure hold
    c.frameRate = m->frameRate;
    // Keeps the low 16 bits of the mode timing; mng_compute_focus_input narrows the same value for
    // focus.
    c.sensorModeSensitivity = uint16_t(m->hw.modeTiming);
    int32_t r = exposure_control(m);
    MGR_EXIT(r == 0);
    return r;
}

int32_t mng_start_exposure_algorithm(Cam3AManagerContext* m) {
    MGR_ENTER();
    if (!m) {
        MGR_NULL();
        return -1;
    }
    // Must precede the flicker settings below, which take the paxel height from the grid computed
    // here.
    exposure_input(m);
    Cam3AExposureConfig& c = m->exposure.config;
    c.controlMode = 0;
    c.frameRate = m->frameRate;
    // Anti-flicker: lines per statistics row and the line duration (10 ns).
    c.flickerParam1 = m->isp.b1.paxelHeight;
    // Together with the row height this gives the time between statistics rows. Example: 40 lines
    // of 3000 units of 10 ns are 1.2 ms per row.
    c.flickerParam2 = m->hw.lineTime;
    int32_t r = exposure_control(m);
    MGR_EXIT(r == 0);
    return r;
}

int32_t mng_suspend_exposure_algorithm(Cam3AManagerContext* m) {
    MGR_ENTER();
    if (!m) {
        MGR_NULL();
        return -1;
    }
    // Changes just the control mode; the frame rate and flicker settings last set are sent again
    // unchanged.
    m->exposure.config.controlMode = 1;
    int32_t r = exposure_control(m);
    MGR_EXIT(r == 0);
    return r;
}

int32_t mng_configure_balance_algorithm(Cam3AManagerContext* m) {
    MGR_ENTER();
    if (!m) {
        MGR_NULL();
        return -1;
    }
    m->balance.config.hold = m->general.generic.general[0] ? 1 : 0;  // the white-balance hold
    int32_t r = balance_control(m);
    MGR_EXIT(r == 0);
    return r;
}

int32_t mng_start_balance_algorithm(Cam3AManagerContext* m) {
    MGR_ENTER();
    if (!m) {
        MGR_NULL();
        return -1;
    }
    // The input is refreshed before the hold is released, so the grid counts are current when
    // white balance resumes.
    mng_compute_balance_input(m);
    m->balance.config.hold = 0;
    int32_t r = balance_control(m);
    MGR_EXIT(r == 0);
    return r;
}

int32_t mng_suspend_balance_algorithm(Cam3AManagerContext* m) {
    MGR_ENTER();
    if (!m) {
        MGR_NULL();
        return -1;
    }
    m->balance.config.hold = 1;
    int32_t r = balance_control(m);
    MGR_INF("MGR : Exit %s", r == 0 ? "OK" : "fail");
    return r;
}

int32_t mng_configure_effects_algorithm(Cam3AManagerContext* m) {
    MGR_ENTER();
    if (!m) {
        MGR_NULL();
        return -1;
    }
    // The tuning generator is restarted before the effects get their configuration, and also when
    // the effects table has no control entry and the call ends in -1.
    if (m->tuning) vf_generator_restart(m->tuning);
    Cam3AEffectsPlugin& p = m->effects.plugin;
    int32_t r = p.entries.control ? p.entries.control(p.handle, &m->effects.config, 1) : -1;
    MGR_EXIT(r == 0);
    return r;
}

// ---- inputs ---------------------------------------------------------------------------------

int32_t mng_compute_exposure_input(Cam3AManagerContext* m) {
    if (!m) {
        MGR_NULL();
        return -1;
    }
    int32_t grid = exposure_input(m);
    // Once the exposure has started, the flicker detection samples one
    // statistics row per paxel row: an accepted grid recomputed for the
    // frame once the output window is known brings its row pitch to the
    // detection, as the hardware sets do.
    Cam3AExposureConfig& c = m->exposure.config;
    uint32_t pitch = m->isp.b1.paxelHeight;
    // A zero flickerParam1 means that mng_start_exposure_algorithm hasn't set it yet, so nothing
    // is sent before the start. A refused grid or a zero height keeps the old pitch. Example: with
    // 40 stored and a new paxel height of 48, 48 is stored and sent once; later frames with 48
    // send nothing.
    if (grid == 0 && c.flickerParam1 != 0 && pitch != 0 && c.flickerParam1 != pitch) {
        c.flickerParam1 = pitch;
        // The control mode goes along as it stands, so a suspended exposure stays suspended
        // through this update.
        if (exposure_control(m) != 0) return -1;
    }
    return 0;
}

int32_t mng_compute_balance_input(Cam3AManagerContext* m) {
    if (!m) {
        MGR_NULL();
        return -1;
    }
    // Computed again although the exposure input uses the same grid, so that this step also works
    // alone, as in mng_start_balance_algorithm.
    aewb_grid(m);
    m->balance.input.hCount = m->isp.b1.hCount;
    m->balance.input.vCount = m->isp.b1.vCount;
    m->balance.input.pixelsPerPaxel = pixels_per_paxel(m->isp.b1);
    return 0;
}

namespace {

uint16_t share_of(uint64_t part, int32_t whole) {
    // Scales a length to 0..255 of the whole, rounding down: 480 of 1920 gives 122400 / 1920 = 63,
    // the full width gives 255. The 64-bit part keeps the product from overflowing; a window not
    // yet set (zero or negative) gives 0.
    return whole > 0 ? uint16_t(part * 255 / uint32_t(whole)) : 0;
}

}  // namespace

int32_t mng_compute_focus_input(Cam3AManagerContext* m) {
    if (!m) {
        MGR_NULL();
        return -1;
    }
    Cam3AFocusBlock& f = m->focus;
    H3aAfConfig& g = m->isp.b2;
    // Turns the focus family's request into a grid over the output window. It has to run first, as
    // the window, count and area values below are read from g.
    driver_focus_scm_config_compute(&m->hw.output, &g, &f.h3a.request);
    // The summary takes the requested counts and sizes, cut to eight bits, while the focus input
    // below takes them from the computed grid g.
    m->isp.statGeometry[4] = uint8_t(f.h3a.request.hCount);
    m->isp.statGeometry[5] = uint8_t(f.h3a.request.vCount);
    m->isp.statGeometry[6] = uint8_t(f.h3a.request.hSize);
    m->isp.statGeometry[7] = uint8_t(f.h3a.request.vSize);

    AffwProcessInput& in = f.input;
    in.winCount = g.hCount * g.vCount;
    in.paxelArea = g.paxelWidth * g.paxelHeight;
    in.h3aCountX = uint16_t(g.hCount);
    in.h3aCountY = uint16_t(g.vCount);
    const int32_t W = m->hw.output.width, H = m->hw.output.height;
    in.winStartX = share_of(g.hStart, W);
    in.winStartY = share_of(g.vStart, H);
    // Width of the whole grid, not of one paxel: 16 paxels of 60 pixels are 960, which in a 1920
    // window gives 127. The cast widens the product before it is formed.
    in.winWidth = share_of(uint64_t(g.hCount) * g.paxelWidth, W);
    in.winHeight = share_of(uint64_t(g.vCount) * g.paxelHeight, H);

    const H3aSensorWindow& a = m->hw.rectA;
    const H3aSensorWindow& b = m->hw.output;
    // The width of the full rectangle is the focus line length, not rectA's own width; the other
    // three values come from rectA. The active rectangle is the plain output window.
    f.config.full = {uint32_t(a.left), uint32_t(a.top), mng_focus_line_length(m), uint32_t(a.height)};
    f.config.active = {uint32_t(b.left), uint32_t(b.top), uint32_t(b.width), uint32_t(b.height)};
    f.config.sensitivity = uint16_t(m->hw.modeTiming);
    f.config.pixelClock = m->hw.pixelClock;

    // The face and region blocks hold ten rectangles: a larger count is
    // taken as ten.
    in.faceEnable = 0;
    // Cleared on each call, so faces of an earlier frame aren't used again once face priority is
    // off or the face record is no longer valid.
    in.faceZero = 0;
    in.faceNum = 0;
    if (f.config.facePriority) {
        in.faceEnable = m->faces.valid;
        if (m->faces.valid) {
            in.faceAngle = uint32_t(m->faces.angle);
            // Bounds the loop to the size of the rectangle arrays: with 12 faces reported, the
            // first ten are converted and the rest dropped. The regions below are limited in the
            // same way.
            in.faceNum = m->faces.count > CAM3A_REGION_RECTS ? CAM3A_REGION_RECTS : m->faces.count;
            for (uint32_t k = 0; k < in.faceNum; ++k) mng_hal2fw_win_rect(&m->faces.rects[k], &in.faces[k]);
            MGR_DATA("affw->input.face_detect.face_angle = %d", int(in.faceAngle));
            MGR_DATA("affw->input.face_detect.face_num   = %d", int(in.faceNum));
        }
    }
    in.regionEnable = 0;
    in.regionZero = 0;
    if (f.config.regionPriority) {
        in.regionEnable = m->regions.valid;
        if (m->regions.valid) {
            in.regionNum = m->regions.count > CAM3A_REGION_RECTS ? CAM3A_REGION_RECTS : m->regions.count;
            for (uint32_t k = 0; k < in.regionNum; ++k) mng_hal2fw_win_rect(&m->regions.rects[k], &in.regions[k]);
            MGR_DATA("affw->input.region_pri.reg_num   = %d", int(in.regionNum));
        }
    }
    return 0;
}

int32_t mng_compute_alorithms_input(Cam3AManagerContext* m) {
    if (!m) {
        MGR_NULL();
        return -1;
    }
    // The three results are not passed on: 0 says that the context was given, not that the grids
    // were accepted. A caller that needs the exposure result must call that step itself.
    mng_compute_exposure_input(m);
    mng_compute_balance_input(m);
    mng_compute_focus_input(m);
    return 0;
}

// ---- flags ----------------------------------------------------------------------------------

void mng_focus_requested(Cam3AManagerContext* m, uint8_t value) {
    if (m) m->general.focusRequested = value;
}

void mng_focus_started(Cam3AManagerContext* m, uint8_t value) {
    if (m) m->general.focusStarted = value;
}

uint8_t mng_is_focus_requested(Cam3AManagerContext* m) {
    uint8_t v = m ? m->general.focusRequested : 0;
    // Has its own trace bit, 0x40, which the default mask leaves off.
    if (manager_trace & 0x40u) VKMM_OSAL_TRACE_INF(MGR_GROUP, "MGR : Should focus: %s", v ? "yes" : "no");
    return v;
}

uint8_t mng_is_focus_started(Cam3AManagerContext* m) {
    uint8_t v = m ? m->general.focusStarted : 0;
    if (manager_trace & 0x40u) VKMM_OSAL_TRACE_INF(MGR_GROUP, "MGR : Should focus: %s", v ? "yes" : "no");
    return v;
}

int32_t mng_is_focus_running(Cam3AManagerContext* m) {
    MGR_ENTER();
    if (!m) {
        MGR_NULL();
        return -1;
    }
    Cam3AFocusPlugin& p = m->focus.plugin;
    // Refreshes the stored status before it is judged. Without a status entry the record from the
    // last refresh is used.
    if (p.entries.status) p.entries.status(p.handle, &m->focus.status);
    // Running: a request pending and the search going on; idle (3), no
    // search (4) and a status without a request are not running.
    int32_t running = m->general.focusRequested && m->focus.status.status == AFFW_STATUS_RUNNING ? 1 : 0;
    MGR_INF("MGR : Exit --- %s", running ? "yes" : "no");
    return running;
}

void mng_exposure_converge(Cam3AManagerContext* m, uint32_t value) {
    if (!m) return;
    // Written into the exposure output record, the same word mng_is_exposure_converged reads, so a
    // caller can set or clear convergence without running the algorithm.
    m->exposure.output.converged = value;
    MGR_INF("Converged: %lu", (unsigned long)value);
}

uint32_t mng_is_exposure_converged(Cam3AManagerContext* m) {
    // A null context reads as not converged rather than as an error.
    if (!m) return 0;
    MGR_INF("Converged: %lu", (unsigned long)m->exposure.output.converged);
    return m->exposure.output.converged;
}

// ---- sizes ----------------------------------------------------------------------------------

uint32_t mng_mknote_size(void) { return MNG_MKNOTE_SIZE; }
uint32_t mng_mknote_ae_size(void) { return MNG_MKNOTE_AE_SIZE; }
uint32_t mng_mknote_af_size(void) { return MNG_MKNOTE_AF_SIZE; }
uint32_t mng_mknote_awb_size(void) { return MNG_MKNOTE_AWB_SIZE; }

int32_t mng_get_3a_ctx_size(Cam3AManagerContext* m, uint32_t* size) {
    MGR_INF("MGR : Enter - ");
    if (!m || !size) {
        // The context is checked but its contents don't matter: the size is a constant, and it is
        // the exact size that store and restore demand.
        MGR_NULL();
        return -1;
    }
    *size = MNG_3A_CTX_SIZE;
    MGR_INF("MGR : Exit - %s", "Ok");
    return 0;
}

int32_t mng_get_mknote_size(Cam3AManagerContext* m, uint32_t* size) {
    MGR_INF("MGR : Enter - ");
    if (!m || !size) {
        MGR_NULL();
        return -1;
    }
    *size = mng_mknote_size();
    MGR_INF("MGR : Exit - %s", "OK");
    return 0;
}

// ---- stored context -------------------------------------------------------------------------

namespace {

int32_t store_or_restore(Cam3AManagerContext* m, void* buffer, uint32_t size, bool store) {
    MGR_ENTER();
    if (!m || !buffer) {
        MGR_NULL();
        return -1;
    }
    // The size must match exactly, not just be large enough; callers get it from
    // mng_get_3a_ctx_size.
    if (size != MNG_3A_CTX_SIZE) {
        MGR_ERR("MGR : Wrong size %d", int(size));
        return -1;
    }
    uint8_t* b = static_cast<uint8_t*>(buffer);
    Cam3AExposurePlugin& ae = m->exposure.plugin;
    Cam3ABalancePlugin& awb = m->balance.plugin;
    // Store and restore entries have the same type, so one path serves both directions and the two
    // can't disagree about the layout.
    auto ae_entry = store ? ae.entries.store : ae.entries.restore;
    auto awb_entry = store ? awb.entries.store : awb.entries.restore;
    // Exposure data starts at the beginning of the buffer, white balance at its fixed offset. A
    // failing or missing exposure entry doesn't stop the white-balance half, so a non-zero sum may
    // come with one half done; two missing entries give -2.
    int32_t sum = ae_entry ? ae_entry(ae.handle, b) : -1;
    sum += awb_entry ? awb_entry(awb.handle, b + MNG_3A_CTX_BALANCE_OFFSET) : -1;
    MGR_INF("MGR : Exit - %s", sum == 0 ? "OK" : "Fail");
    return sum;
}

}  // namespace

int32_t mng_store_3a_ctx(Cam3AManagerContext* m, void* buffer, uint32_t size) {
    return store_or_restore(m, buffer, size, true);
}

int32_t mng_restore_3a_ctx(Cam3AManagerContext* m, void* buffer, uint32_t size) {
    return store_or_restore(m, buffer, size, false);
}

// ---- maker note -----------------------------------------------------------------------------

namespace {

void* ancillary(void* note, uint32_t size, uint32_t offset) {
    // The offsets are valid for a note of exactly this size, so another size gives null. A null
    // note also stays null instead of becoming a small bogus address.
    if (size != MNG_MKNOTE_SIZE) {
        MGR_ERR("Sizeof of ancillary data is %d but your size is different %d", int(MNG_MKNOTE_SIZE), int(size));
        return nullptr;
    }
    return note ? static_cast<uint8_t*>(note) + offset : nullptr;
}

}  // namespace

void* maker_note_get_ae_ancillary_ptr(void* note, uint32_t size) { return ancillary(note, size, MNG_MKNOTE_AE_OFFSET); }
void* maker_note_get_af_ancillary_ptr(void* note, uint32_t size) { return ancillary(note, size, MNG_MKNOTE_AF_OFFSET); }
void* maker_note_get_awb_ancillary_ptr(void* note, uint32_t size) {
    return ancillary(note, size, MNG_MKNOTE_AWB_OFFSET);
}

int32_t maker_note_fill_general_data(void* note, uint32_t size, const Cam3AManagerContext* m) {
    if (!note || !m) {
        MGR_ERR("NULL pointer %d", __LINE__);
        return -1;
    }
    if (size != MNG_MKNOTE_SIZE) {
        MGR_ERR("Sizeof of ancillary data is %d but your size is different %d", int(MNG_MKNOTE_SIZE), int(size));
        return -1;
    }
    uint8_t* b = static_cast<uint8_t*>(note);
    const uint32_t w0 = 0x081020EE, w1 = 0x80000004;
    // Copied bytewise because the note is a plain byte buffer with no promised alignment; the
    // words land in the processor's own byte order.
    memcpy(b + 0, &w0, 4);
    memcpy(b + 4, &w1, 4);
    b[8] = 0xFF;
    const Cam3AEffectsConfig& e = m->effects.config;
    // One byte per setting: just the low eight bits are kept, so a setting of -3 would be stored
    // as 253 and a reader must take the byte as signed.
    b[9] = uint8_t(e.sharpness);
    b[10] = uint8_t(e.saturation);
    b[11] = uint8_t(e.contrast);
    b[12] = uint8_t(e.brightness);
    const Cam3AExposureConfig& x = m->exposure.config;
    b[14] = x.exposureMode;
    b[15] = uint8_t(x.evCompensation);
    b[16] = uint8_t(x.manualAnalogGain);
    b[17] = uint8_t(x.manualAperture);
    // Narrowed to 16 bits: a time of 70000 would be stored as 4464.
    uint16_t t = uint16_t(x.manualExposureTime);
    memcpy(b + 18, &t, 2);
    b[20] = m->balance.config.mode;
    // The smaller of the two sizes, so a large EEPROM image is cut to its area in the note. A
    // shorter one leaves the rest of the area as the caller had it.
    uint32_t n = m->eeprom.byteCount < MNG_MKNOTE_EEPROM_SIZE ? m->eeprom.byteCount : MNG_MKNOTE_EEPROM_SIZE;
    memcpy(b + MNG_MKNOTE_EEPROM_OFFSET, m->eeprom.data, n);
    return 0;
}

int32_t mng_read_makernote(Cam3AManagerContext* m, void* buffer, uint32_t size) {
    MGR_ENTER();
    // Pass exactly MNG_MKNOTE_SIZE: the section pointers and the general data below are given for
    // that size alone.
    if (!m || !buffer || size < MNG_MKNOTE_SIZE) {
        MGR_NULL();
        return -1;
    }
    int32_t sum = 0;
    Cam3AExposurePlugin& ae = m->exposure.plugin;
    Cam3ABalancePlugin& awb = m->balance.plugin;
    Cam3AFocusPlugin& af = m->focus.plugin;
    // The plug-ins write into their own sections of the caller's buffer. A missing entry adds -1,
    // but the remaining sections are still filled, so a failed note can be partly written.
    sum += ae.entries.mknote ? ae.entries.mknote(ae.handle, maker_note_get_ae_ancillary_ptr(buffer, size),
                                                 mng_mknote_ae_size())
                             : -1;
    sum += awb.entries.mknote ? awb.entries.mknote(awb.handle, maker_note_get_awb_ancillary_ptr(buffer, size),
                                                   mng_mknote_awb_size())
                              : -1;
    sum += af.entries.mknote ? af.entries.mknote(af.handle, maker_note_get_af_ancillary_ptr(buffer, size),
                                                 mng_mknote_af_size())
                             : -1;
    // The manager's own part, the settings header and the EEPROM data, comes from the context and
    // needs no plug-in.
    sum += maker_note_fill_general_data(buffer, size, m);
    if (sum) MGR_ERR("MGR : Maker Note error");
    MGR_EXIT(sum == 0);
    return sum;
}

int32_t mng_copy_makernote(const void* note, void* destination, uint32_t size) {
    if (!note || !destination) {
        MGR_NULL();
        return -1;
    }
    // A smaller destination gets the leading part and the result is still 0; a larger one is
    // filled up to the note's size. The two buffers must not overlap.
    memcpy(destination, note, size < MNG_MKNOTE_SIZE ? size : MNG_MKNOTE_SIZE);
    return 0;
}

}  // extern "C"
