// A generator output into the HAL's ISP settings record, and the record's
// defaults.
#include <string.h>

#include "cam3a_manager.h"
#include "fw_tuning_isp.h"
#include "hal_isp_defaults.h"
#include "kgenerator.h"

extern "C" {

// Carries a generator output over into the HAL's settings record, block by block, and fills such a
// record with defaults. A block is written only when its own flag in the output is set, and its
// changed field is then marked; other blocks keep their earlier contents and their earlier changed
// mark. Most tuning blocks pass through an fw_tuning_isp converter, while the sensor, statistics
// and white-balance values are copied or converted in place.
void kgen_output_to_isp_settings(const KgenOutput* out, Cam3AIspSettings* s) {
    const KgenIspBlocks& o = out->isp;
    // The changed flag of the aewb part governs both copies, so new af settings travel only
    // together with an aewb change. The copy lengths are those of the destination blocks.
    if (out->h3a.aewb.changed) {
        memcpy(&s->b1, &out->h3a.aewb, sizeof s->b1);
        memcpy(&s->b2, &out->h3a.af, sizeof s->b2);
    }
    if (out->sensor.valid) {
        s->sensor.changed = uint8_t(out->sensor.valid);
        s->sensor.exposure = out->sensor.exposure;
        s->sensor.gain = out->sensor.gain;
    }
    if (out->wbExtra.valid) {
        s->algo.flag = out->wbExtra.valid;
        s->algo.value = out->wbExtra.value;
    }
    if (o.grid.loaded) {
        fw_tuning_isp_grid(&o.grid, &s->b4);
        s->b4.changed = 1;
    }
    if (o.c5.bytes0[0]) {
        fw_tuning_isp_eight_level(&o.c5, &s->b8);
        s->b8.changed = 1;
    }
    if (o.c6.bytes0[0]) {
        fw_tuning_isp_eight_level(&o.c6, &s->b9);
        s->b9.changed = 1;
    }
    if (o.c8.bytes0[0]) {
        fw_tuning_isp_c8(&o.c8, &s->b10);
        // Here, as for b16 and b24, the source's own flag value is passed on instead of a plain 1.
        s->b10.changed = o.c8.bytes0[0];
    }
    if (o.c9.bytes0[0]) {
        fw_tuning_isp_c9(&o.c9, &s->b11);
        s->b11.changed = 1;
    }
    if (o.c14.enable) {
        fw_tuning_isp_c14(&o.c14, &s->b12);
        s->b12.changed = 1;
    }
    if (o.c19.enable) {
        fw_tuning_isp_c19(&o.c19, &s->b13);
        s->b13.changed = 1;
    }
    if (o.c16.enable) {
        fw_tuning_isp_c16(&o.c16, &s->b14);
        s->b14.changed = 1;
    }
    if (o.c17.bytes[0]) {
        fw_tuning_isp_c17(&o.c17, &s->b15);
        s->b15.changed = 1;
    }
    if (o.c39.bytes0[0]) {
        fw_tuning_isp_c39(&o.c39, &s->b16);
        s->b16.changed = o.c39.bytes0[0];
    }
    if (o.c1.bytes0[0]) {
        fw_tuning_isp_c1(&o.c1, &s->b23);
        s->b23.changed = 1;
    }
    if (o.wb.valid) {
        Cam3AIspWhiteBalance& b = s->b24;
        b.changed = o.wb.valid;
        b.digitalGain = o.wb.digitalGain;
        // Q8 to the ISP's five fractional bits, rounded; held at the
        // field's 8 bits rather than wrapped.
        for (int k = 0; k < 4; ++k) b.gains[k] = mng_q8_to_isp_wb_gain(o.wb.gains[k]);
        // Negative offsets keep their two's-complement bits in the unsigned field: -4 is stored as
        // 65532.
        for (int k = 0; k < 4; ++k) b.offsets[k] = uint16_t(o.wb.offsets[k]);
    }
    if (o.c11.enable) {
        fw_tuning_isp_tone(&o.c11, &s->b25);
        s->b25.changed = 1;
    }
    if (o.c10.enable) {
        fw_tuning_isp_matrix(&o.c10, &s->b26);
        s->b26.changed = 1;
    }
    if (o.c12.enable) {
        fw_tuning_isp_matrix(&o.c12, &s->b27);
        s->b27.changed = 1;
    }
    if (o.c15.enable) {
        fw_tuning_isp_yuv(&o.c15, &s->b28);
        s->b28.changed = 1;
    }
    if (o.c4.bytes0[0]) {
        fw_tuning_isp_c4(&o.c4, &s->b30);
        s->b30.changed = 1;
    }
    if (o.c13.enable) {
        fw_tuning_isp_3d(&o.c13, &s->b31);
        s->b31.changed = 1;
    }
    if (o.c18.bytes[0]) {
        fw_tuning_isp_c18(&o.c18, &s->b32);
        s->b32.changed = 1;
    }
}

// The argument has to point at the b3 member of a complete Cam3AIspSettings, because the whole
// record around it is written, including what lies before b3. A histogram block standing alone
// would have memory outside it overwritten.
int32_t kgen_init_default_isp_settings(Cam3AIspHistogram* block3) {
    // The defaults are kept once, with the HAL; the record begins where
    // block 3 sits in it.
    auto* s = reinterpret_cast<Cam3AIspSettings*>(reinterpret_cast<uint8_t*>(block3) - offsetof(Cam3AIspSettings, b3));
    hal_isp_settings_defaults(s);
    return 0;
}

}  // extern "C"
