// The viewfinder generator.
#include "vf_generator.h"

#include <string.h>

#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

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
    memset(g, 0, sizeof *g);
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
    g->state = 0;
    return 0;
}

int32_t vf_generator_delete(VfGenerator* g) {
    VKMM_OSAL_TRACE_INF(MGR_GROUP, "%s: MGR : Enter", __func__);
    if (!g) {
        VKMM_OSAL_TRACE_INF(MGR_GROUP, "%s: MGR : Exit - invalid argument", __func__);
        return -1;
    }
    int32_t r = fw_tuning_delete(g->tuning);
    VKMM_OSAL_Free(g);
    VKMM_OSAL_TRACE_INF(MGR_GROUP, "%s: MGR : Exit - Ok", __func__);
    return r;
}

namespace {

uint32_t pack3d(uint16_t a, uint16_t b, uint16_t c) {
    return uint32_t(a & 0x3FF) << 20 | uint32_t(b & 0x3FF) << 10 | uint32_t(c & 0x3FF);
}

void copy_two_mode(const FwTuningId4& c, Cam3AIspTwoMode& s) {
    s.a = c.bytes0[1];
    s.c = c.bytes0[3];
    s.mode = c.bytes0[2];
    if (s.mode == 0) {
        memcpy(s.params.set0, c.words0, sizeof s.params.set0);
    } else if (s.mode == 1) {
        s.params.set1.v1 = c.byte1;
        s.params.set1.v6 = uint8_t(c.words2[2]);
        s.params.set1.v7 = c.byte3;
        s.params.set1.v8 = c.words3[0];
        s.params.set1.v9 = c.words3[1];
        s.params.set1.v2 = uint8_t(c.word1);
        s.params.set1.v3 = c.byte2;
        s.params.set1.v4 = c.words2[0];
        s.params.set1.v5 = c.words2[1];
    }
}

void copy_eight_level(const FwTuningId5& c, Cam3AIspEightLevel& s) {
    static const int kOrder[6] = {1, 4, 6, 3, 2, 5};
    for (int i = 0; i < 6; ++i) s.bytes[i] = c.bytes0[kOrder[i]];
    memcpy(s.levels, c.words0, sizeof s.levels);
    memcpy(s.table0, c.table0, 8);
    memcpy(s.table1, c.table1, 8);
    memcpy(s.words, c.words1, sizeof s.words);
}

// Copies each loaded block of the output into its settings block.
void copy_blocks(const FwTuningOutput& o, Cam3AIspSettings& s) {
    if (o.c1.bytes0[0]) {
        Cam3AIspBlock23& b = s.b23;
        memcpy(b.bytes0, o.c1.bytes0 + 1, 3);
        b.blackOffset = int16_t(o.c1.words0[0]);
        b.words0[0] = o.c1.words0[1];
        b.words0[1] = o.c1.words0[2];
        b.byte1 = o.c1.byte1;
        b.word1 = o.c1.word1;
        memcpy(b.bytes2, o.c1.bytes2, 4);
        memcpy(b.words2, o.c1.words2, sizeof b.words2);
        b.bytes3[0] = o.c1.bytes3[0];
        b.bytes3[1] = o.c1.bytes3[1];
        b.bytes3[2] = uint8_t(o.c1.value);
        b.word3 = o.c1.word3;
        b.changed = 1;
    }
    if (o.grid.loaded) {
        Cam3AIspGridTable& b = s.b4;
        b.first = uint8_t(o.grid.first);
        b.width = o.grid.width;
        b.height = o.grid.height;
        b.zero = o.grid.zero;
        b.two = o.grid.two;
        memcpy(b.b, o.grid.b, 7);
        b.b[7] = uint8_t(o.grid.b7);
        b.table = int32_t(o.grid.table);
        b.lineOffset = o.grid.lineOffset;
        b.extra = int32_t(o.grid.extra);
        b.s7 = o.grid.s7;
        b.changed = 1;
    }
    if (o.c4.bytes0[0]) {
        copy_two_mode(o.c4, s.b30);
        s.b30.changed = 1;
    }
    if (o.c8.bytes0[0]) {
        s.b10.changed = o.c8.bytes0[0];
        memcpy(s.b10.bytes, o.c8.bytes0 + 1, 6);
        memcpy(s.b10.words, o.c8.words0, sizeof s.b10.words);
    }
    if (o.c5.bytes0[0]) {
        copy_eight_level(o.c5, s.b8);
        s.b8.changed = 1;
    }
    if (o.c6.bytes0[0]) {
        copy_eight_level(o.c6, s.b9);
        s.b9.changed = 1;
    }
    if (o.c9.bytes0[0]) {
        s.b11.second = o.c9.bytes0[1];
        memcpy(s.b11.words0, o.c9.words0, sizeof s.b11.words0);
        memcpy(s.b11.bytes, o.c9.bytes1, 2);
        memcpy(s.b11.words1, o.c9.words1, sizeof s.b11.words1);
        s.b11.changed = 1;
    }
    if (o.c11.enable) {
        s.b25.enable = o.c11.setting;
        for (auto& t : s.b25.tables) memcpy(t, o.c11.table, sizeof t);
        s.b25.changed = 1;
    }
    if (o.c10.enable) {
        memcpy(s.b26.matrix, o.c10.matrix, sizeof s.b26.matrix);
        memcpy(s.b26.offsets, o.c10.offsets, sizeof s.b26.offsets);
        s.b26.changed = 1;
    }
    if (o.c13.enable) {
        s.b31.byte = o.c13.setting;
        for (int i = 0; i < 729; ++i) s.b31.table[i] = pack3d(o.c13.table0[i], o.c13.table1[i], o.c13.table2[i]);
        s.b31.changed = 1;
    }
    if (o.c12.enable) {
        memcpy(s.b27.matrix, o.c12.matrix, sizeof s.b27.matrix);
        memcpy(s.b27.offsets, o.c12.offsets, sizeof s.b27.offsets);
        s.b27.changed = 1;
    }
    if (o.c15.enable) {
        memcpy(s.b28.matrix, o.c15.matrix, sizeof s.b28.matrix);
        memcpy(s.b28.offsets, o.c15.offsets, sizeof s.b28.offsets);
        memcpy(s.b28.bytes, o.c15.bytes, 2);
        s.b28.changed = 1;
    }
    if (o.c14.enable) {
        memcpy(s.b12.bytes, o.c14.settings, 2);
        memcpy(s.b12.table, o.c14.table, sizeof s.b12.table);
        s.b12.changed = 1;
    }
    if (o.c19.enable) {
        s.b13.bytes[0] = o.c19.settings[1];
        s.b13.bytes[1] = o.c19.settings[0];
        s.b13.changed = 1;
    }
    if (o.c16.enable) {
        Cam3AIspBlock14& b = s.b14;
        memcpy(b.bytes0, o.c16.settings, 2);
        memcpy(b.coefficients, o.c16.coefficients, sizeof b.coefficients);
        b.bytes1[0] = o.c16.bytes0[0];
        b.bytes1[1] = o.c16.bytes0[1];
        b.widened[0] = o.c16.bytes0[2];
        b.widened[1] = o.c16.bytes0[3];
        b.word = o.c16.word0;
        memcpy(b.bytes2, o.c16.bytes1, 3);
        memcpy(b.table, o.c16.table, sizeof b.table);
        b.changed = 1;
    }
    if (o.c17.bytes[0]) {
        memcpy(s.b15.bytes0, o.c17.bytes + 1, 9);
        s.b15.word0 = o.c17.bytes[10];
        s.b15.bytes1[0] = o.c17.bytes[11];
        s.b15.bytes1[1] = o.c17.bytes[12];
        s.b15.word1 = o.c17.bytes[13];
        s.b15.changed = 1;
    }
    if (o.c18.bytes[0]) {
        for (int i = 0; i < 13; ++i) s.b32.values[i] = o.c18.bytes[1 + i];
        s.b32.changed = 1;
    }
    if (o.c39.bytes0[0]) {
        memcpy(s.b16.words0, o.c39.words0, sizeof s.b16.words0);
        memcpy(s.b16.bytes0, o.c39.bytes1, 2);
        memcpy(s.b16.words1, o.c39.words1, sizeof s.b16.words1);
        memcpy(s.b16.bytes1, o.c39.bytes2, 11);
        s.b16.word = o.c39.word2;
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
    memset(&g->control, 0, sizeof g->control);
    memset(&g->input, 0, sizeof g->input);
    memset(&g->output, 0, sizeof g->output);
    FwTuningInput& in = g->input;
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
    int32_t r = 0;
    if (g->state == 0) {
        g->control.reloadMask = VF_GENERATOR_INITIAL_MASK;
        r |= fw_tuning_control(g->tuning, &g->control);
        r |= fw_tuning_process(g->tuning, &in, &g->output);
        g->state = 1;
        VKMM_OSAL_TRACE_INF(MGR_GROUP, "MGR : Setup Initial Tables done");
    } else if (g->state == 1) {
        g->control.reloadMask = VF_GENERATOR_FRAME_MASK | (hw->geometryChanged ? FW_TUNING_BIT_GRID_TABLE : 0);
        r |= fw_tuning_control(g->tuning, &g->control);
        r |= fw_tuning_process(g->tuning, &in, &g->output);
    }
    hw->geometryChanged = 0;
    copy_blocks(g->output, *settings);
    return r;
}

}  // extern "C"
