// The park, relative move, configuration check, planner runs and schedule
// listing of the open-loop piezo back ends.
#include <string.h>

// Builds and checks the schedules of the open-loop piezo back ends. Distances pass through the run
// helpers into hllc_schedule_chunks, which appends to the table at a count held by the caller;
// step_count is set only once the whole schedule fits. Parking also runs its schedule, while a
// relative move leaves that to the caller.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/lens_control/src/hllc_piezo_common"
// The trace macros pick up a variable called trace, so a function that logs here needs a parameter
// of that name.
#define HLLC_TRACE_WORD trace
#include "hllc_piezo_common.h"

extern "C" {

int32_t hllc_piezo_run(hllc_data* d, int32_t steps, int32_t* count) {
    if (steps == 0) return 0;
    return hllc_schedule_chunks(d, steps, 0, count);
}

int32_t hllc_piezo_forward(hllc_data* d, int32_t distance, int32_t* count) {
    return distance > 0 ? hllc_schedule_chunks(d, distance, 0, count) : 0;
}

int32_t hllc_piezo_backward(hllc_data* d, int32_t distance, int32_t* count) {
    return distance > 0 ? hllc_schedule_chunks(d, -distance, 0, count) : 0;
}

int32_t hllc_piezo_back(const hllc_data* d, int32_t distance) {
    // The product is taken in 64 bits and the quotient drops its fraction: 101 at 3/2 gives 151.
    // The denominator must not be 0, which hllc_piezo_common_cfg ensures.
    return int32_t(int64_t(distance) * d->back_ratio_num / d->back_ratio_den);
}

void hllc_piezo_list(const hllc_data* d, uint32_t trace) {
    for (int32_t i = 0; i < d->step_count; ++i)
        HLLC_INF(HLLC_BIT_SCHEDULE, "!!!Number %d-> Step %d: time %d!!!", int(i), int(d->step_table[i].step),
                 int(d->step_table[i].wait));
}

int32_t hllc_piezo_common_park(hllc_ctx* ctx, const char* tag, uint32_t trace) {
    hllc_data* d = ctx->hllc_data;
    HLLC_INF(HLLC_BIT_ENTRY, "%s: ", tag);
    d->to_pos_active = 0;
    // The whole range in backward steps, against the park end; the rest
    // entry is written even when it is 0.
    const int32_t t = hllc_piezo_back(d, d->lens_max);
    int32_t n = 0;
    // Forced negative whatever the ratio's sign. With lens_max 100, ratio 3/2 and a 7-bit
    // register, 150 steps back become -127 and -23.
    if (hllc_schedule_chunks(d, t < 0 ? t : -t, 1, &n) != 0) {
        HLLC_ERR("%s: Can not park the lens", tag);
        return -1;
    }
    d->step_count = n;
    hllc_piezo_list(d, trace);
    if (hllc_micro_steps_do(ctx) != 0) {
        HLLC_ERR("%s: Lens position failed", tag);
        HLLC_ERR("%s: Can not park the lens", tag);
        return -1;
    }
    HLLC_INF(HLLC_BIT_ENTRY, "%s: Exit %s", tag, "ok");
    return 0;
}

int32_t hllc_piezo_common_move(Cam3AThreadMsg* msg, hllc_ctx* ctx, uint32_t trace) {
    hllc_data* d = ctx->hllc_data;
    int32_t s;
    memcpy(&s, msg->payload, sizeof s);
    int32_t n = 0;
    if (hllc_piezo_run(d, s, &n) != 0) return 1;
    d->step_count = n;
    hllc_piezo_list(d, trace);
    return 0;
}

int32_t hllc_piezo_common_cfg(hllc_ctx* ctx, uint32_t trace) {
    hllc_data* d = ctx->hllc_data;
    // These values are divisors or shift widths later, so they are refused before a schedule can
    // use them.
    if (d->lens_reg_size < 1 || d->lens_reg_size > 31 || d->back_ratio_den == 0) {
        HLLC_ERR("HLLC Lens API: Refused: lens_reg_size %d, back_ratio_den %d", int(d->lens_reg_size),
                 int(d->back_ratio_den));
        return 1;
    }
    d->settle_wait = 0;
    return 0;
}

}  // extern "C"
