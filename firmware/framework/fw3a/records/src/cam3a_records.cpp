// The settings and status dumps: one line per field, read through a table
// of the fields' names, offsets and widths.
#include "cam3a_records.h"

#include <string.h>

#include "vkmm_osal_trace.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/records/src/cam3a_records"

namespace {

// One printable field. The offset has 16 bits, so a field must start within the first 65536 bytes
// of its record, and size picks the read in field_value. The sign flag is set by hand because
// sizeof cannot tell it.
struct DumpField {
    const char* name;
    uint16_t offset;
    uint8_t size;
    uint8_t isSigned;
};

// The same tokens give the printed name and the offsetof member, so the two cannot drift apart.
// The null pointer is only an operand of sizeof, which does not evaluate it.
#define S_(group, field, sgn) {"Cam2ASettings." #group "." #field, uint16_t(offsetof(Cam2ASettings, group.field)), \
                               uint8_t(sizeof(((Cam2ASettings*)0)->group.field)), sgn}
#define T_(group, field, sgn) {"Cam2AStatus." #group "." #field, uint16_t(offsetof(Cam2AStatus, group.field)), \
                               uint8_t(sizeof(((Cam2AStatus*)0)->group.field)), sgn}

// Row order is print order. The record's general_4 and general_5 have no row, so a dump leaves
// them out.
const DumpField kSettings[] = {
    S_(ae, mode, 0), S_(ae, spot_weighting, 0), S_(ae, compensation, 1), S_(ae, iso, 0), S_(ae, gain, 0),
    S_(ae, exposure_time, 0), S_(ae, luma, 0), S_(ae, luma_target, 0), S_(ae, thresh_target, 0), S_(ae, speed, 0),
    S_(ae, sensitivity, 0), S_(ae, aperture, 0), S_(ae, lens_shade, 0), S_(ae, exposure_window, 0),
    S_(ae, window_perc, 0), S_(ae, exposure_win_width, 0), S_(ae, exposure_win_height, 0),
    S_(ae, exposure_win_xstart, 0), S_(ae, exposure_win_ystart, 0),
    S_(awb, mode, 0), S_(awb, manual_value, 0), S_(awb, speed, 0), S_(awb, sensitivity, 0), S_(awb, gain_red, 0),
    S_(awb, gain_blue, 0), S_(awb, wb_red, 0), S_(awb, wb_green, 0), S_(awb, wb_blue, 0), S_(awb, gain_red_min, 0),
    S_(awb, gain_red_max, 0), S_(awb, gain_blue_min, 0), S_(awb, gain_blue_max, 0),
    S_(af, focus_mode, 0), S_(af, spot_weighting, 0), S_(af, af_param_1, 0), S_(af, af_param_2, 0),
    S_(af, af_param_3, 0),
    S_(general, flicker_avoidance, 0), S_(general, scene, 0), S_(general, effects, 0), S_(general, flash_mode, 0),
    S_(general, focus_assist, 0), S_(general, privacy_light, 0), S_(general, sharpness, 1),
    S_(general, saturation, 1), S_(general, brightness, 1), S_(general, contrast, 1), S_(general, awb_lock, 0),
    S_(general, ae_lock, 0), S_(general, af_lock, 0),
    S_(caf, focus_mode, 0), S_(caf, spot_weighting, 0)};

// The field argument may be a nested path such as af_window.top, which works for the name, the
// offset and the size alike. Only top and left are read as signed here.
const DumpField kStatus[] = {
    T_(ae, flash_intensity_af, 0), T_(ae, flash_intensity_still, 0), T_(ae, exposure_status, 0),
    T_(ae, analog_gain, 0), T_(ae, digital_gain, 0), T_(ae, exposure_time, 0), T_(ae, ev_compensation, 0),
    T_(ae, iso_value, 0), T_(ae, aperture, 0), T_(ae, camera_shake, 0), T_(ae, shutter_cap, 0),
    T_(ae, again_cap, 0), T_(ae, ae_aux_1, 0), T_(ae, flicker_mode, 0), T_(ae, ae_aux_2, 0),
    T_(awb, status, 0), T_(awb, awb_index, 0), T_(awb, awb_aux, 0), T_(awb, dgain, 0), T_(awb, gain_Gr, 0),
    T_(awb, gain_R, 0), T_(awb, gain_Gb, 0), T_(awb, gain_B, 0),
    T_(af, focus_distance, 0), T_(af, focus_near, 0), T_(af, focus_far, 0), T_(af, lens_position, 0),
    T_(af, status, 0), T_(af, af_window.top, 1), T_(af, af_window.left, 1), T_(af, af_window.width, 0),
    T_(af, af_window.height, 0)};

#undef S_
#undef T_

// Widens a field to 32 bits for the trace: the byte 0x9C gives -100 when signed and 156 when not.
// The wider reads go through memcpy, so the address needs no alignment.
int32_t field_value(const uint8_t* base, const DumpField& f) {
    switch (f.size) {
    case 1: return f.isSigned ? int32_t(int8_t(base[f.offset])) : int32_t(base[f.offset]);
    case 2: {
        uint16_t v;
        memcpy(&v, base + f.offset, 2);
        return f.isSigned ? int32_t(int16_t(v)) : int32_t(v);
    }
    // Sizes other than 1 and 2 end here and read four bytes, so a table row must not name a field
    // of another width. The sign flag plays no part at full width.
    default: {
        uint32_t v;
        memcpy(&v, base + f.offset, 4);
        return int32_t(v);
    }
    }
}

void dump(const void* record, const DumpField* fields, size_t n) {
    // A null record prints nothing and is not an error.
    if (!record) return;
    const uint8_t* base = static_cast<const uint8_t*>(record);
    for (size_t i = 0; i < n; ++i)
        VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAM3A, "   %s = %d", fields[i].name, (int)field_value(base, fields[i]));
}

}  // namespace

extern "C" {

void cam2a_settings_dump(const Cam2ASettings* s) { dump(s, kSettings, sizeof kSettings / sizeof kSettings[0]); }
void cam2a_status_dump(const Cam2AStatus* s) { dump(s, kStatus, sizeof kStatus / sizeof kStatus[0]); }

}  // extern "C"
