// Lens type 3, the piezo actuator with a position sensor: closed loop. It
// reads the lens position through the HAL's state read, calibrates steps
// per position unit from what it measures and repeats rounds until the lens
// is within a threshold of the target. Every loop here is bounded, so that
// a state read that never reports a position ends in a failure.
#include <string.h>

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/lens_control/src/hllc_piezo_pos_lens_api"
#define HLLC_TRACE_WORD hllc_piezo_pos_trace
#include "hllc_piezo_common.h"

extern "C" {

uint32_t hllc_piezo_pos_trace = 7;

}  // extern "C"

namespace {

int32_t abs32(int32_t v) { return v < 0 ? -v : v; }

// steps_per_pos from the steps of the last round and the distance measured.
void calibrate(hllc_data* d) {
    const int32_t dist = abs32(d->prev_pos - d->cur_pos);
    d->steps_per_pos = dist == 0 ? 0 : int32_t(int64_t(abs32(d->moved_steps)) * d->pwm_per_lsb_denom / dist);
    if (d->moved_steps < 0) d->steps_per_pos = hllc_piezo_back(d, d->steps_per_pos);
}

}  // namespace

extern "C" {

int32_t hllc_piezo_pos_cfg(Cam3AThreadMsg*, hllc_ctx* ctx) {
    hllc_data* d = ctx->hllc_data;
    if (hllc_piezo_common_cfg(ctx, hllc_piezo_pos_trace) != 0) return 1;
    if (d->pwm_per_lsb_denom == 0) {
        HLLC_ERR("HLLC Lens API: Refused: pwm_per_lsb_denom 0");
        return 1;
    }
    // The closed loop needs a measured position after every round.
    d->settle_wait = 1;
    return 0;
}

int32_t hllc_piezo_pos_measure(hllc_ctx* ctx) {
    hllc_data* d = ctx->hllc_data;
    for (int32_t reads = 0; reads < HLLC_MEASURE_READS_MAX; ++reads) {
        const int32_t r = ctx->get_state(hllc_handle(d), &d->cur_pos);
        hllc_sleep_us_min50(uint32_t(d->measurement_time));
        if (r != 0) {
            HLLC_ERR("M_calc_piezo_pos: Measurement can not be done");
            return r;
        }
        if (d->cur_pos != 0) return 0;
    }
    HLLC_ERR("M_calc_piezo_pos: Measurement can not be done");
    return 1;
}

int32_t hllc_lens_piezo_pos_park(hllc_ctx* ctx, int32_t selector) {
    hllc_data* d = ctx->hllc_data;
    d->to_pos_active = 0;
    d->steps_per_pos = 0;
    const int32_t dir = selector == 0 ? 1 : -1;
    int32_t n = 0;
    if (hllc_schedule_chunks(d, d->rough_step_size * dir, 1, &n) != 0) return 1;
    d->step_count = n;
    if (hllc_micro_steps_do(ctx) != 0) {
        HLLC_ERR("M_calc_piezo_pos: Lens position failed");
        return 1;
    }
    for (int32_t probe = 0;; ++probe) {
        if (probe >= HLLC_PARK_PROBES_MAX) {
            HLLC_ERR("M_calc_piezo_pos: Lens position failed");
            return 1;
        }
        n = 0;
        if (hllc_schedule_chunks(d, -(d->rough_step_size * dir), 1, &n) != 0) return 1;
        d->step_count = n;
        if (hllc_micro_steps_do(ctx) != 0) {
            HLLC_ERR("M_calc_piezo_pos: Lens position failed");
            return 1;
        }
        if (d->steps_per_pos == 0) calibrate(d);
        if (!(d->steps_per_pos / (2 * d->pwm_per_lsb_denom) < abs32(d->prev_pos - d->cur_pos))) return 0;
    }
}

int32_t hllc_piezo_pos_init(hllc_ctx* ctx) {
    HLLC_INF(HLLC_BIT_ENTRY, "M_calc_piezo_pos: ");
    if (hllc_piezo_pos_measure(ctx) != 0) {
        HLLC_ERR("M_calc_piezo_pos: Position measurement in init function error");
        return -1;
    }
    if (hllc_lens_piezo_pos_park(ctx, 0) != 0) {
        HLLC_ERR("M_calc_piezo_pos: Can not park the lens");
        return -1;
    }
    HLLC_INF(HLLC_BIT_ENTRY, "M_calc_piezo_pos: Exit %s", "ok");
    return 0;
}

int32_t hllc_piezo_pos_move(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    return hllc_piezo_common_move(msg, ctx, hllc_piezo_pos_trace);
}

int32_t hllc_piezo_pos_move2pos(Cam3AThreadMsg*, hllc_ctx* ctx) {
    hllc_data* d = ctx->hllc_data;
    const int32_t target = d->target_pos, cur = d->cur_pos;
    if (d->moved_steps != 0) calibrate(d);
    const int32_t dist = abs32(target - cur);
    int32_t steps = int32_t(int64_t(dist) * d->steps_per_pos / d->pwm_per_lsb_denom);
    if (d->pos_rounds > d->move2pos_timeout_max)
        steps = dist < d->min_position_diff_thr ? d->fine_step_size : d->rough_step_size;
    if (dist <= d->target_pos_thr) {
        d->step_table[0] = hllc_step{0, 0};
        d->step_count = 0;
        return 0;
    }
    int32_t n = 0;
    const int32_t s = cur < target ? steps : -hllc_piezo_back(d, steps);
    if (hllc_schedule_chunks(d, s, 1, &n) != 0) return 1;
    d->step_count = n;
    d->pos_rounds += 1;
    hllc_piezo_list(d, hllc_piezo_pos_trace);
    return 0;
}

// 1 for another round, 0 when done, -1 when the rounds ran out.
int32_t hllc_piezo_pos_update_state(hllc_ctx* ctx) {
    hllc_data* d = ctx->hllc_data;
    if (d->to_pos_active == 0) return 0;
    if (int64_t(d->pos_rounds) >= int64_t(d->move2pos_timeout_max) + HLLC_MOVE2POS_EXTRA_ROUNDS) {
        HLLC_ERR("M_calc_piezo_pos: No position after %d rounds", int(d->pos_rounds));
        return -1;
    }
    if (hllc_piezo_pos_move2pos(nullptr, ctx) != 0) {
        HLLC_ERR("M_calc_piezo_pos: Error updating steps list.");
        return 0;
    }
    return d->step_count > 0 ? 1 : 0;
}

}  // extern "C"
