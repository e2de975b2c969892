// Lens type 4, the smart lens: an actuator that takes an absolute position
// and moves there by itself. Every schedule is one entry whose step is the
// target position, with a wait proportional to the distance.
#include <string.h>

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/lens_control/src/hllc_smart_lens_api"
#define HLLC_TRACE_WORD hllc_smart_trace
#include "hllc_priv.h"

extern "C" {

// The default 7 sets bits 0 to 2, so HLLC_ERR (0x2) prints, while entry lines (0x8) and schedule
// listings (0x20000) stay off until their bits are set here.
uint32_t hllc_smart_trace = 7;

}  // extern "C"

namespace {

// Widening to 64 bits keeps the difference of two distant int32 positions from overflowing. From
// 400 to 100 at 2 us per step gives 300 * 2 = 600.
uint32_t wait_for(const hllc_data* d, int32_t from, int32_t to) {
    const int64_t dist = to > from ? int64_t(to) - from : int64_t(from) - to;
    return uint32_t(dist * d->step_time_us);
}

void one_entry(hllc_data* d, int32_t target, uint32_t wait) {
    d->step_table[0] = hllc_step{target, wait};
    d->step_count = 1;
    HLLC_INF(HLLC_BIT_SCHEDULE, "!!!Number %d-> Step %d: time %d!!!", 0, int(target), int(wait));
}

}  // namespace

extern "C" {

int32_t hllc_smart_cfg(Cam3AThreadMsg*, hllc_ctx* ctx) {
    // The same hllc_data survives a reconfiguration, so a 1 left by lens type 3 has to be cleared
    // here.
    ctx->hllc_data->settle_wait = 0;
    return 0;
}

int32_t hllc_lens_smart_park(hllc_ctx* ctx, int32_t selector) {
    hllc_data* d = ctx->hllc_data;
    const int32_t target = selector == 0 ? d->lens_min : d->lens_max;
    // The wait must be computed before cur_pos is overwritten, or the distance would come out as
    // 0.
    one_entry(d, target, wait_for(d, d->cur_pos, target));
    d->cur_pos = target;
    if (hllc_micro_steps_do(ctx) != 0) {
        HLLC_ERR("M_calc_smart: Lens position failed");
        return 1;
    }
    return 0;
}

int32_t hllc_smart_measure(hllc_ctx* ctx) {
    // The HAL writes straight into cur_pos. One read is enough and 0 counts as a position, unlike
    // in type 3, which reads again on 0.
    const int32_t r = ctx->get_state(hllc_handle(ctx->hllc_data), &ctx->hllc_data->cur_pos);
    if (r != 0) HLLC_ERR("M_calc_smart: Measurement can not be done");
    return r;
}

int32_t hllc_smart_init(hllc_ctx* ctx) {
    HLLC_INF(HLLC_BIT_ENTRY, "M_calc_smart: ");
    // Parking comes before measuring, so that cur_pos ends up holding what the HAL reports and not
    // the commanded end.
    if (hllc_lens_smart_park(ctx, 0) != 0) {
        HLLC_ERR("M_calc_smart: Can not park the lens");
        return -1;
    }
    if (hllc_smart_measure(ctx) != 0) {
        HLLC_ERR("M_calc_smart: Position measurement in init function error");
        return -1;
    }
    HLLC_INF(HLLC_BIT_ENTRY, "M_calc_smart: Exit %s", "ok");
    return 0;
}

int32_t hllc_smart_move(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    hllc_data* d = ctx->hllc_data;
    int32_t s;
    memcpy(&s, msg->payload, sizeof s);
    // The request is relative but the entry is absolute: from 100, a step of -30 gives target 70
    // and a wait for 30 steps. cur_pos is left unchanged here.
    one_entry(d, d->cur_pos + s, wait_for(d, 0, s));
    return 0;
}

int32_t hllc_smart_move2pos(Cam3AThreadMsg*, hllc_ctx* ctx) {
    hllc_data* d = ctx->hllc_data;
    one_entry(d, d->target_pos, wait_for(d, d->cur_pos, d->target_pos));
    d->cur_pos = d->target_pos;
    d->pos_rounds += 1;
    return 0;
}

// 0 means done, as in type 3: the single entry already names the final target, so no further round
// is planned.
int32_t hllc_smart_update_state(hllc_ctx*) { return 0; }

}  // extern "C"
