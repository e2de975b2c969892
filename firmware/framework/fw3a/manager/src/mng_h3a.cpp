// The H3A statistics windows of the 3A manager: the AE/AWB and AF grids in
// the ISP settings record with their enable and change flags, the AF
// filters chosen by gain, the AF set-up query, the rectangle check, the
// statistics frame number check and the statistics buffer size.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/manager/src/mng_h3a"
#include <string.h>

#include "cam3a_manager.h"
#include "cam3a_manager_trace.h"

extern "C" {


// Lays the AE/AWB grid over the current output window, using the 16 and 32 passed to the driver,
// and records it in the ISP settings. The record is flagged changed and enabled whatever the
// driver returns; the driver's result goes back to the caller, turned into -1 if the exposure
// plugin cannot take a new row pitch.
int32_t mng_configure_aewb_scm(Cam3AManagerContext* m) {
    if (!m) {
        MGR_NULL();
        return -1;
    }
    int32_t r = driver_aewb_scm_windows_compute(&m->hw.output, &m->isp.b1, 16, 32);
    // Slots 0 to 3 of statGeometry belong to the AE/AWB grid; mng_configure_af_scm fills slots 4
    // to 7.
    m->isp.statGeometry[0] = 16;
    m->isp.statGeometry[1] = 32;
    m->isp.statGeometry[2] = 0xFF;
    m->isp.statGeometry[3] = 0xFF;
    m->isp.b1.changed = 1;
    m->isp.b1.enable = 1;
    // Once the exposure has started, the flicker detection samples one
    // statistics row per paxel row: a grid recomputed for the output
    // window brings its row pitch to the detection.
    Cam3AExposureConfig& c = m->exposure.config;
    // Read only after the driver call above, which is given b1 to fill, so this is the pitch of
    // the new grid.
    uint32_t pitch = m->isp.b1.paxelHeight;
    // A zero flickerParam1 means the exposure has not started, so there is no detection to update.
    // An unchanged pitch skips the control call, so repeated set-ups of the same grid do not
    // disturb the plugin. For example, a stored 40 with a new paxel height of 30 stores 30 and
    // calls control; a new height of 40 does nothing.
    if (r == 0 && c.flickerParam1 != 0 && pitch != 0 && c.flickerParam1 != pitch) {
        c.flickerParam1 = pitch;
        Cam3AExposurePlugin& p = m->exposure.plugin;
        // A plugin without a control entry counts as a failure, the same as one that returns
        // non-zero.
        if (!p.entries.control || p.entries.control(p.handle, &c) != 0) r = -1;
    }
    return r;
}

// The same steps as mng_configure_aewb_scm with 32 and 128 as the grid arguments, but the flicker
// row pitch is left alone and the result is 0 for any non-null manager.
int32_t mng_configure_aewb_scm_full_resolution(Cam3AManagerContext* m) {
    if (!m) {
        MGR_NULL();
        return -1;
    }
    driver_aewb_scm_windows_compute(&m->hw.output, &m->isp.b1, 32, 128);
    m->isp.statGeometry[0] = 32;
    m->isp.statGeometry[1] = 128;
    m->isp.statGeometry[2] = 0xFF;
    m->isp.statGeometry[3] = 0xFF;
    m->isp.b1.changed = 1;
    m->isp.b1.enable = 1;
    return 0;
}

namespace {

// A set is a flat run of words: the coefficients first, then the threshold in the next word, which
// is cut to 16 bits here.
void copy_iir(H3aAfConfig& c, uint32_t filter, const uint32_t* set) {
    for (uint32_t k = 0; k < AFFW_IIR_COEFFICIENTS; ++k) c.iirCoefficients[filter][k] = set[k];
    c.iirThreshold[filter] = uint16_t(set[AFFW_IIR_COEFFICIENTS]);
}

void copy_fir(H3aAfConfig& c, uint32_t filter, const uint32_t* set) {
    for (uint32_t k = 0; k < AFFW_FIR_COEFFICIENTS; ++k) c.firCoefficients[filter][k] = set[k];
    c.firThreshold[filter] = uint16_t(set[AFFW_FIR_COEFFICIENTS]);
}

// The gain limit of an IIR or FIR set.
uint32_t iir_limit(const uint32_t* t, uint32_t base) { return t[base + 12]; }
// The limit sits at a fixed offset from the start of its set, word 12 for IIR and word 6 for FIR,
// so base must be the index of a set's first word.
uint32_t fir_limit(const uint32_t* t, uint32_t base) { return t[base + 6]; }

}  // namespace

// Computes the AF grid from the focus request, then picks filter sets from the focus tuning by the
// current analog gain. Every call copies the filters afresh, so a gain change reaches the settings
// record only when this runs again.
int32_t mng_configure_af_scm(Cam3AManagerContext* m) {
    if (!m) {
        MGR_NULL();
        return -1;
    }
    H3aAfConfig& c = m->isp.b2;
    H3aAfRequest& q = m->focus.h3a.request;
    const uint32_t* t = m->focus.h3a.filterTuning;
    driver_focus_scm_config_compute(&m->hw.output, &c, &q);
    m->isp.statGeometry[4] = uint8_t(q.hCount);
    m->isp.statGeometry[5] = uint8_t(q.vCount);
    m->isp.statGeometry[6] = uint8_t(q.hSize);
    m->isp.statGeometry[7] = uint8_t(q.vSize);
    const uint32_t gain = m->exposure.output.analogGain;
    // Both IIR filters follow IIR filter 1's second-set limit, both FIR
    // filters FIR filter 1's.
    if (gain < iir_limit(t, AFFW_IIR1_SECOND)) {
        copy_iir(c, 0, t + AFFW_IIR1_SECOND);
        copy_iir(c, 1, t + AFFW_IIR2_SECOND);
        m->isp.lead[2] = 0;
    } else {
        copy_iir(c, 0, t + AFFW_IIR1_FIRST);
        copy_iir(c, 1, t + AFFW_IIR2_FIRST);
        m->isp.lead[2] = 1;
    }
    // The FIR choice has its own limit, so the FIR filters can use their second sets while the IIR
    // filters use their first, or the reverse.
    if (gain < fir_limit(t, AFFW_FIR1_SECOND)) {
        copy_fir(c, 0, t + AFFW_FIR1_SECOND);
        copy_fir(c, 1, t + AFFW_FIR2_SECOND);
    } else {
        copy_fir(c, 0, t + AFFW_FIR1_FIRST);
        copy_fir(c, 1, t + AFFW_FIR2_FIRST);
    }
    // Traced from the settings record after the copy, so the log shows the coefficients actually
    // selected.
    for (uint32_t f = 0; f < 2; ++f) {
        const uint32_t* k = c.iirCoefficients[f];
        if (f == 0)
            MGR_DATA("MGR :  Filter 0 : %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d", int(k[0]), int(k[1]), int(k[2]),
                     int(k[3]), int(k[4]), int(k[5]), int(k[6]), int(k[7]), int(k[8]), int(k[9]), int(k[10]));
        else
            MGR_DATA("MGR :  Filter 1 : %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d", int(k[0]), int(k[1]), int(k[2]),
                     int(k[3]), int(k[4]), int(k[5]), int(k[6]), int(k[7]), int(k[8]), int(k[9]), int(k[10]));
    }
    c.changed = 1;
    c.enable = 1;
    return 0;
}

// Clears only the enable flag and marks the record changed; the computed grid stays in place.
int32_t mng_disable_aewb_scm(Cam3AManagerContext* m) {
    if (!m) {
        MGR_NULL();
        return -1;
    }
    m->isp.b1.changed = 1;
    m->isp.b1.enable = 0;
    return 0;
}

int32_t mng_disable_af_scm(Cam3AManagerContext* m) {
    if (!m) {
        MGR_NULL();
        return -1;
    }
    m->isp.b2.changed = 1;
    m->isp.b2.enable = 0;
    return 0;
}

int32_t mng_configure_scm(Cam3AManagerContext* m) {
    if (!m) {
        MGR_NULL();
        return -1;
    }
    // Both halves run even if the first fails. With m already checked, the AF half returns 0, so
    // the sum equals the AE/AWB result.
    return mng_configure_aewb_scm(m) + mng_configure_af_scm(m);
}

int32_t mng_disable_scm(Cam3AManagerContext* m) {
    if (!m) {
        MGR_NULL();
        return -1;
    }
    return mng_disable_aewb_scm(m);
}

// Null arguments are caught by mng_query_hwsets_af, whose result is passed through unchanged.
int32_t mng_query_hwsets(Cam3AManagerContext* m, Cam3AHwSetsQuery* query) {
    int32_t r = mng_query_hwsets_af(m, query);
    MGR_INF("MGR : Exit - %s", r == 0 ? "OK" : "Fail");
    return r;
}

namespace {

// The application's focus modes in the focus family's numbering.
const uint8_t kFocusModes[] = {AF_MODE_AUTO,
                               AF_MODE_MANUAL,
                               AF_MODE_CONTINUOUS,
                               AF_MODE_MACRO,
                               AF_MODE_INFINITY,
                               AF_MODE_CONTINUOUS_NORMAL,
                               AF_MODE_PORTRAIT,
                               AF_MODE_HYPERFOCAL,
                               AF_MODE_EXTENDED,
                               AF_MODE_CONTINUOUS_EXTENDED};

void query_iir(Cam3AHwSetsIir& out, const uint32_t* set) {
    for (uint32_t k = 0; k < AFFW_IIR_COEFFICIENTS; ++k) out.coefficients[k] = uint16_t(set[k]);
    out.threshold = uint16_t(set[AFFW_IIR_COEFFICIENTS]);
}

// Keeps the low 8 bits of each word, where the IIR version keeps 16; a word of 0xFFFFFFF0 becomes
// 0xF0.
void query_fir(Cam3AHwSetsFir& out, const uint32_t* set) {
    for (uint32_t k = 0; k < AFFW_FIR_COEFFICIENTS; ++k) out.coefficients[k] = uint8_t(set[k]);
    out.threshold = uint8_t(set[AFFW_FIR_COEFFICIENTS]);
}

}  // namespace

// Works out the AF set-up for the window and gain given in the query, not the manager's current
// ones. The grid is computed into local records, so the settings in m->isp stay untouched.
int32_t mng_query_hwsets_af(Cam3AManagerContext* m, Cam3AHwSetsQuery* query) {
    if (!m || !query) {
        MGR_NULL();
        return -1;
    }
    uint8_t mode = AF_MODE_AUTO;
    // The table holds one byte per mode, so sizeof equals its entry count and indexes 0 to 9 pass.
    // Anything larger is logged and the query goes on with AF_MODE_AUTO.
    if (query->focusMode < sizeof kFocusModes) {
        mode = kFocusModes[query->focusMode];
    } else {
        MGR_ERR("Invalid Focus mode %d", int(query->focusMode));
    }
    Cam3AFocusPlugin& p = m->focus.plugin;
    AffwQueryRequest request = {mode, uint8_t(query->options[0] | query->options[1])};
    AffwQueryAnswer answer;
    memset(&answer, 0, sizeof answer);
    // A missing query entry gives -1 and takes the same path as a refusal.
    int32_t r = p.entries.query ? p.entries.query(p.handle, &request, &answer) : -1;
    if (r != 0) {
        // A refused query leaves the record as it was.
        MGR_INF("MGR : Exit - %s", "Fail");
        return r;
    }
    query->geometry[0] = uint8_t(answer.hCount);
    query->geometry[1] = uint8_t(answer.vCount);
    query->geometry[2] = uint8_t(answer.hSize);
    query->geometry[3] = uint8_t(answer.vSize);
    H3aAfRequest req;
    // Cleared first so that request fields not filled below reach the driver as zero.
    memset(&req, 0, sizeof req);
    req.hCount = answer.hCount;
    req.vCount = answer.vCount;
    req.hSize = answer.hSize;
    req.vSize = answer.vSize;
    req.aLaw = answer.firstSwitch;
    req.median = answer.mode;
    req.value = answer.value;
    req.peakMode = answer.secondSwitch;
    H3aAfConfig c;
    memset(&c, 0, sizeof c);
    driver_focus_scm_config_compute(&query->window, &c, &req);

    query->enable = 1;
    query->afEnable = c.enable;
    query->secondSwitch = answer.secondSwitch;
    query->zero = 0;
    query->word = uint16_t(c.word);
    query->vStart = uint16_t(c.vStart);
    query->paxelHeight = uint8_t(c.paxelHeight);
    query->hStart = uint16_t(c.hStart);
    query->paxelWidth = uint8_t(c.paxelWidth);
    query->vCount = uint8_t(c.vCount);
    query->rowIncrement = uint8_t(c.rowIncrement);
    query->hCount = uint8_t(c.hCount);
    query->lineIncrement = uint8_t(c.lineIncrement);

    // Every filter by its own second-set limit.
    const uint32_t* t = answer.filterTuning;
    const uint32_t gain = query->gain;
    // Unlike mng_configure_af_scm, a gain between the limits of filters 1 and 2 can give them
    // different sets here. With limits 400 and 600, a gain of 500 takes the first set for filter 1
    // and the second for filter 2.
    query_iir(query->iir[0], t + (gain < iir_limit(t, AFFW_IIR1_SECOND) ? AFFW_IIR1_SECOND : AFFW_IIR1_FIRST));
    query_iir(query->iir[1], t + (gain < iir_limit(t, AFFW_IIR2_SECOND) ? AFFW_IIR2_SECOND : AFFW_IIR2_FIRST));
    query_fir(query->fir[0], t + (gain < fir_limit(t, AFFW_FIR1_SECOND) ? AFFW_FIR1_SECOND : AFFW_FIR1_FIRST));
    query_fir(query->fir[1], t + (gain < fir_limit(t, AFFW_FIR2_SECOND) ? AFFW_FIR2_SECOND : AFFW_FIR2_FIRST));

    query->firstSwitch = answer.firstSwitch;
    query->mode = answer.mode;
    query->valueLow = uint8_t(answer.value);
    MGR_INF("MGR : Exit - %s", "OK");
    return 0;
}

// Copies the rectangle, then checks each field on its own: one out of range is logged and set to 0
// while the others keep their values.
void mng_hal2fw_win_rect(const AffwRect* hal, AffwRect* fw) {
    if (!hal || !fw) {
        MGR_NULL();
        return;
    }
    *fw = *hal;
    if (fw->top < -256 || fw->top > 255) {
        MGR_ERR("Invalid object position by Top: %d", int(fw->top));
        fw->top = 0;
    }
    if (fw->left < -256 || fw->left > 255) {
        MGR_ERR("Invalid object position by Left: %d", int(fw->left));
        fw->left = 0;
    }
    // The unsigned cast turns a negative height into a huge number, so one comparison rejects both
    // ends. Height may reach 255, width 256.
    if (uint32_t(fw->height) > 255) {
        MGR_ERR("Invalid object position by Height: %d", int(fw->height));
        fw->height = 0;
    }
    if (uint32_t(fw->width) > 256) {
        MGR_ERR("Invalid object position by Width: %d", int(fw->width));
        fw->width = 0;
    }
}

// Maps a frame number into 1 to 4095, wrapping once: 4095 stays, 4096 becomes 1 and 8190 becomes
// 4095. Zero and anything above 8190 give 1, but only the latter is traced as an error.
uint32_t validate_statistic_frame_number(uint32_t number) {
    uint32_t valid;
    if (number == 0) {
        valid = 1;
    } else if (number <= 4095) {
        valid = number;
    } else if (number <= 8190) {
        valid = number - 4095;
    } else {
        // Bit 0x2 of the trace mask gates errors and 0x10 gates information; neither affects the
        // returned number.
        if (driver_general_trace & 0x2u)
            VKMM_OSAL_TRACE_ERR(MGR_GROUP, "GNRL: Error number too high %u", unsigned(number));
        valid = 1;
    }
    if (driver_general_trace & 0x10u)
        VKMM_OSAL_TRACE_INF(MGR_GROUP, "GNRL: Exit (valid_frame_number %d)", int(valid));
    return valid;
}

uint32_t driver_scm_buffer_size(void) {
    if (driver_general_trace & 0x10u)
        VKMM_OSAL_TRACE_INF(MGR_GROUP, "GNRL: H3A buffer size %d", int(DRIVER_SCM_BUFFER_SIZE));
    return DRIVER_SCM_BUFFER_SIZE;
}

}  // extern "C"
