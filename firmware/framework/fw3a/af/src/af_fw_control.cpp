// The auto-focus plug-in's control steps: the reset of the state machine,
// the module configuration, the frame times and the control output (the
// grid step is the statistics input's).
#include <string.h>

#include "af_fw.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/af/src/af_fw_control"
#include "affw_trace.h"

namespace {

// The reset's wait for an outstanding lens answer: at most 2000 ms of
// board time (10 ms kernel ticks), so that a lens task that died cannot
// hold the 3A thread.
constexpr uint32_t kLensAnswerTicks = (AFFW_HLLC_ANSWER_WAIT_MS + 9u) / 10u;

bool search_mode(uint8_t m) { return m <= AF_MODE_INFINITY || m == AF_MODE_EXTENDED; }

}  // namespace

extern "C" {

int32_t affw_reset_context(AffwContext* c, const AffwControlInput* in) {
    const AffwConfig* g = in->config;
    memset(c->frame_timing, 0, sizeof c->frame_timing);
    memset(c->move_timing, 0, sizeof c->move_timing);
    c->leof_time = c->prev_leof_time = c->prev_lens_start = c->prev_lens_end = 0;
    c->leof_us = c->lens_st_us = c->lens_end_us = c->prev_leof_us = 0;
    c->lens_start2eof_us = c->lens_end2eof_us = c->woi_start2eof_us = c->woi_end2eof_us = c->prev2curr_eof_us = 0;
    affw_clear_trace_log(c);
    c->flags &= ~(AFFW_FLAG_TIMING | AFFW_FLAG_FORCED_END);
    if (c->affw_tuning.timing_check & 1u) c->flags |= AFFW_FLAG_TIMING;
    if (c->flags & AFFW_FLAG_LENS_PENDING) {
        // The answer of the outstanding request comes first.
        if (osal_mailbox_readtimed(&c->mbx_hllc_out, &c->lens_msg, kLensAnswerTicks) != 0) {
            AFFW_E("AFFW Control: ERROR aborting lens");
        } else if (c->lens_msg.cmd != c->expected_reply) {
            AFFW_E("AFFW Control: Lens abort: Wrong message expected %ld received (%ld)",
                   long(c->expected_reply & 0x7FFFFFFFu), long(c->lens_msg.cmd & 0x7FFFFFFFu));
        } else if (c->lens_msg.status == 0) {
            // The lens did move: its position is the one it answers.
            affw_parse_hllc_message(c, &c->lens_msg);
        }
        c->flags &= ~AFFW_FLAG_LENS_PENDING;
        c->expected_reply = 0;
    }
    c->skip_counter = c->affw_tuning.skip_count;
    c->state = AFFW_STATE_INITIALIZED;
    c->suspended = g->suspend;
    c->focus_mode = g->focusMode;
    c->maker_note.focus_mode = g->focusMode;
    c->flags &= ~(AFFW_FLAG_FACE | AFFW_FLAG_REGION);
    if (g->facePriority & 1) c->flags |= AFFW_FLAG_FACE;
    if (g->regionPriority & 1) c->flags |= AFFW_FLAG_REGION;
    c->flags |= AFFW_FLAG_CONTROLLED;
    c->sensor.full = g->full;
    c->sensor.active = g->active;
    c->sensor.sensitivity = g->sensitivity;
    c->sensor.pixel_clock = g->pixelClock;
    affw_dump_flush(c);
    return 0;
}

int32_t affw_config_modules(AffwContext* c, const AffwControlInput* in) {
    affw_af_config_fill(c, in->config);
    affw_config_hllc(c);  // its result is only traced
    if (af_search_configure(c->af_library, &c->af_config) != 0) {
        c->state = AFFW_STATE_FAIL;
        AFFW_E("AFFW Control: Unsuccessful AF library configuration");
        return 1;
    }
    c->af_output = c->af_config.output;
    return 0;
}

int32_t affw_calc_times(AffwContext* c, const AffwControlInput* in) {
    const AffwConfig* g = in->config;
    c->af_time_limit = 24000;
    // 61 x 16,384 = 999,424 stands for a million: the times come out in
    // microseconds. A clock below 16,384 Hz has no such divisor.
    const uint32_t div = g->pixelClock >> 14;
    if (g->pixelClock == 0 || div == 0) {
        AFFW_E("AFFW Control: Invalid pixel clock.");
        return 1;
    }
    const uint64_t W = g->full.width;
    uint32_t line = uint32_t(W * 61u / div);
    if (line == 0) line = 1;
    const uint32_t frame = uint32_t(W * g->full.height * 61u / div);
    const uint32_t active = uint32_t(W * g->active.height * 61u / div);
    c->rows_per_100ms = 100000u / line;
    c->h3a_rows = uint32_t(c->h3a.area_height) * g->active.height >> 8;
    AFFW_I(affw_trace_control, 7, "AFFW Control: tline->%d; rows_cnt_per100ms->%d; h3a_rows_cnt->%d", int(line),
           int(c->rows_per_100ms), int(c->h3a_rows));
    AFFW_I(affw_trace_control, 7, "AFFW Control: Tfull-> %d  Tactv-> %d Fh->%d Fw->%d  Ft->%d  Fl->%d", int(frame),
           int(active), int(g->full.height), int(g->full.width), int(g->full.top), int(g->full.left));
    c->af_time_limit = c->max_exposure_time = frame;
    c->active_readout_time = active;
    if (c->af_time_limit == 0) {
        AFFW_E("AFFW Control: Invalid maximum exposure time!");
        return 1;
    }
    switch (c->focus_mode) {
    case AF_MODE_HYPERFOCAL:
    case AF_MODE_MANUAL:
        c->skip_counter = 0;
        c->af_time_limit = 0;
        break;
    case AF_MODE_CONTINUOUS:
    case AF_MODE_CONTINUOUS_NORMAL:
    case AF_MODE_CONTINUOUS_EXTENDED: c->af_time_limit = 0; break;
    default:
        if (!search_mode(c->focus_mode)) return 1;
        break;
    }
    return 0;
}

int32_t affw_fill_control_output(AffwContext* c, const AffwControlInput* in) {
    if (c->focus_mode > AF_MODE_CONTINUOUS_EXTENDED) {
        AFFW_E("AFFW Control: Unexpected focus mode!");
        return 1;
    }
    if (in->h3a) affw_af_fill_output(c, in->h3a);
    if (!c->suspended) c->maker_note.af_status = search_mode(c->focus_mode) ? AFFW_STATUS_RUNNING : AFFW_STATUS_NO_SEARCH;
    return 0;
}

}  // extern "C"
