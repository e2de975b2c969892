// The viewfinder generator.
#include "vf_generator.h"

#include "fw_tuning_isp.h"

#include <string.h>

#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Turns the tuning database into ISP settings for the viewfinder, one call of vf_generator_process
// at a time. Create allocates the generator with its tuning object; process builds the input from
// the hardware state and effects, runs fw_tuning_control and fw_tuning_process, and lets
// copy_blocks move the loaded components into the caller's settings. The state field chooses
// between the full initial load (0) and the smaller per-frame load (1), and restart sets it back
// to 0. Control, input and output live in the generator and are cleared on each process call.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/tuning/src/vf_generator"
#define MGR_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {

int32_t vf_generator_create(VfGenerator** result, const Cam3ASysServers* sys) {
    if (!result || !sys) {
        VKMM_OSAL_TRACE_ERR(MGR_GROUP, "MGR : NULL pointer %d", __LINE__);
        return -1;
    }
    auto* g = static_cast<VfGenerator*>(VKMM_OSAL_Malloc(sizeof(VfGenerator), 1, 4, 0, nullptr));
    if (!g) return -1;
    // Zeroing also sets state to 0, so the first process call does the initial load.
    memset(g, 0, sizeof *g);
    // On failure the generator is freed and *result is not written, so the caller has nothing to
    // delete.
    if (fw_tuning_create(&g->tuning, sys) != 0) {
        VKMM_OSAL_Free(g);
        return -1;
    }
    g->eepromServer = sys->eepromServer;
    *result = g;
    return 0;
}

int32_t vf_generator_restart(VfGenerator* g) {
    if (!g) return -1;
    // Keeps the tuning object; the next process call just loads the initial tables again.
    g->state = 0;
    return 0;
}

int32_t vf_generator_delete(VfGenerator* g) {
    VKMM_OSAL_TRACE_INF(MGR_GROUP, "%s: MGR : Enter", __func__);
    if (!g) {
        VKMM_OSAL_TRACE_INF(MGR_GROUP, "%s: MGR : Exit - invalid argument", __func__);
        return -1;
    }
    // The generator is freed whatever this returns, so the pointer is dead even when delete
    // reports an error.
    int32_t r = fw_tuning_delete(g->tuning);
    VKMM_OSAL_Free(g);
    VKMM_OSAL_TRACE_INF(MGR_GROUP, "%s: MGR : Exit - Ok", __func__);
    return r;
}

namespace {

// Copies each loaded block of the output into its settings block.
void copy_blocks(const FwTuningOutput& o, Cam3AIspSettings& s) {
    // The first byte, loaded or enable serves as the component's loaded flag. When it is zero the
    // settings block keeps both its contents and its changed mark, which is not cleared here.
    if (o.c1.bytes0[0]) {
        fw_tuning_isp_c1(&o.c1, &s.b23);
        s.b23.changed = 1;
    }
    if (o.grid.loaded) {
        fw_tuning_isp_grid(&o.grid, &s.b4);
        s.b4.changed = 1;
    }
    if (o.c4.bytes0[0]) {
        fw_tuning_isp_c4(&o.c4, &s.b30);
        s.b30.changed = 1;
    }
    if (o.c8.bytes0[0]) {
        fw_tuning_isp_c8(&o.c8, &s.b10);
        // Takes the value of the flag itself, where the other blocks store 1.
        s.b10.changed = o.c8.bytes0[0];
    }
    if (o.c5.bytes0[0]) {
        fw_tuning_isp_eight_level(&o.c5, &s.b8);
        s.b8.changed = 1;
    }
    if (o.c6.bytes0[0]) {
        fw_tuning_isp_eight_level(&o.c6, &s.b9);
        s.b9.changed = 1;
    }
    if (o.c9.bytes0[0]) {
        fw_tuning_isp_c9(&o.c9, &s.b11);
        s.b11.changed = 1;
    }
    if (o.c11.enable) {
        fw_tuning_isp_tone(&o.c11, &s.b25);
        s.b25.changed = 1;
    }
    if (o.c10.enable) {
        fw_tuning_isp_matrix(&o.c10, &s.b26);
        s.b26.changed = 1;
    }
    if (o.c13.enable) {
        fw_tuning_isp_3d(&o.c13, &s.b31);
        s.b31.changed = 1;
    }
    if (o.c12.enable) {
        fw_tuning_isp_matrix(&o.c12, &s.b27);
        s.b27.changed = 1;
    }
    if (o.c15.enable) {
        fw_tuning_isp_yuv(&o.c15, &s.b28);
        s.b28.changed = 1;
    }
    if (o.c14.enable) {
        fw_tuning_isp_c14(&o.c14, &s.b12);
        s.b12.changed = 1;
    }
    if (o.c19.enable) {
        fw_tuning_isp_c19(&o.c19, &s.b13);
        s.b13.changed = 1;
    }
    if (o.c16.enable) {
        fw_tuning_isp_c16(&o.c16, &s.b14);
        s.b14.changed = 1;
    }
    if (o.c17.bytes[0]) {
        fw_tuning_isp_c17(&o.c17, &s.b15);
        s.b15.changed = 1;
    }
    if (o.c18.bytes[0]) {
        fw_tuning_isp_c18(&o.c18, &s.b32);
        s.b32.changed = 1;
    }
    if (o.c39.bytes0[0]) {
        fw_tuning_isp_c39(&o.c39, &s.b16);
        s.b16.changed = 1;
    }
}

}  // namespace

int32_t vf_generator_process(VfGenerator* g, VfGeneratorHwState* hw, Cam3AIspSettings* settings, const void*,
                             const VfGeneratorEffects* effects) {
    if (!g || !hw || !settings || !effects) {
        VKMM_OSAL_TRACE_ERR(MGR_GROUP, "MGR : NULL pointer %d", __LINE__);
        return -1;
    }
    // Clearing the output drops the loaded flags of the previous call, which would otherwise make
    // copy_blocks mark old components as changed again.
    memset(&g->control, 0, sizeof g->control);
    memset(&g->input, 0, sizeof g->input);
    memset(&g->output, 0, sizeof g->output);
    FwTuningInput& in = g->input;
    // Without a geometry change the window and binning stay zero with their valid flags at 0, and
    // the trace below prints zeros.
    if (hw->geometryChanged) {
        in.windowValid = 1;
        in.window = hw->rectA;
        in.binningValid = 1;
        in.hBinning = hw->rectC.width;
        in.vBinning = hw->rectC.height;
    }
    in.gain = hw->gain;
    in.colour = 6000;
    in.exposure = hw->exposure;
    in.recordMode = 1;
    in.sharpness = effects->sharpness;
    VKMM_OSAL_TRACE_INF(MGR_GROUP, "MGR : update: %d, width = %d,  height = %d, top = %d, left = %d",
                        hw->geometryChanged, (int)in.window.width, (int)in.window.height, (int)in.window.top,
                        (int)in.window.left);
    // Status codes are ORed, so zero means that both calls succeeded, but a non-zero result need
    // not be the code of either one.
    int32_t r = 0;
    if (g->state == 0) {
        g->control.reloadMask = VF_GENERATOR_INITIAL_MASK;
        r |= fw_tuning_control(g->tuning, &g->control);
        r |= fw_tuning_process(g->tuning, &in, &g->output);
        g->state = 1;
        VKMM_OSAL_TRACE_INF(MGR_GROUP, "MGR : Setup Initial Tables done");
    } else if (g->state == 1) {
        // The grid table is asked for again only when the geometry has changed, on top of the
        // components reloaded for each frame.
        g->control.reloadMask = VF_GENERATOR_FRAME_MASK | (hw->geometryChanged ? FW_TUNING_BIT_GRID_TABLE : 0);
        r |= fw_tuning_control(g->tuning, &g->control);
        r |= fw_tuning_process(g->tuning, &in, &g->output);
    }
    // Marks the change as used, so one geometry change leads to one reload. It has to come after
    // the mask above has read it.
    hw->geometryChanged = 0;
    copy_blocks(g->output, *settings);
    return r;
}

}  // extern "C"
