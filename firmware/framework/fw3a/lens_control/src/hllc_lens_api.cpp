// The lens API: back-end selection by lens type, the test-step list, the
// relative-move history, the configuration copy, the step executor and the
// sleeps.
#include <string.h>

#include "vkmm_osal.h"

// Routes each lens operation to the back end chosen by lens_type and runs the schedule that
// results. Planning and running are separate: a move leaves its entries in step_table and
// step_count, and hllc_micro_steps_do plays them, asking hllc_lens_update_state after each
// successful round whether to go again. An enabled test list takes the place of the planned
// schedule and ends the run after one round. hllc_lens_cfg has to come before the moves, as it
// supplies the type, limits and timings they work with.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/lens_control/src/hllc_lens_api"
#define HLLC_TRACE_WORD hllc_lens_api_trace
#include "hllc_priv.h"

extern "C" {

uint32_t hllc_lens_api_trace = 7;

}  // extern "C"

namespace {

// An enabled but empty list counts as none, so the back end still plans the move.
bool test_list_in_force(const hllc_data* d) { return d->test_steps_enable == 1 && d->test_steps_count != 0; }

int32_t invalid_type() {
    HLLC_ERR("HLLC Lens API: Invalid lens type");
    return 1;
}

int32_t leave(int32_t r) {
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC Lens API: Exit %s", r == 0 ? "ok" : "fail");
    return r;
}

// Reads both lists without a null check, so callers must test test_list_in_force first;
// hllc_lens_cfg keeps the count within HLLC_TEST_STEPS_MAX.
void install_test_list(hllc_data* d) {
    d->step_count = d->test_steps_count;
    for (uint32_t i = 0; i < d->test_steps_count; ++i)
        d->step_table[i] = hllc_step{int32_t(d->test_steps[i]), uint32_t(d->test_times[i])};
}

void free_test_lists(hllc_data* d) {
    if (d->test_steps) VKMM_OSAL_Free(d->test_steps);
    if (d->test_times) VKMM_OSAL_Free(d->test_times);
    d->test_steps = nullptr;
    d->test_times = nullptr;
}

// The 32-bit count wraps after about 71 minutes, so intervals must be taken as unsigned
// differences.
uint32_t now_us() {
    uint32_t t = 0;
    osal_time_get_us(&t);
    return t;
}

}  // namespace

extern "C" {

// Splits a signed move into entries that fit the step register and appends them at *count. With 7
// bits, 100 us per step and -300 steps, the largest entry is 127, so k is 2 and rest 46: the
// entries are -127, -127 and -46, with waits of 12700, 12700 and 4600 us.
int32_t hllc_schedule_chunks(hllc_data* d, int32_t steps, int32_t always_remainder, int32_t* count) {
    // A width of 0 would make max 0 and divide by it; 32 would shift by the whole word width.
    if (d->lens_reg_size < 1 || d->lens_reg_size > 31) {
        HLLC_ERR("HLLC Lens API: No schedule with a step register of %d bits", int(d->lens_reg_size));
        return 1;
    }
    const int32_t max = int32_t((1u << d->lens_reg_size) - 1u);
    // Widened first, because negating the lowest 32-bit value would overflow.
    const int64_t a = steps < 0 ? -int64_t(steps) : int64_t(steps);
    const int64_t k = a / max, rest = a - k * max;
    const int64_t needed = k + ((always_remainder || rest != 0) ? 1 : 0);
    // Checked before the first write, so a refused schedule leaves both the table and *count
    // untouched.
    if (*count < 0 || int64_t(*count) + needed > int64_t(HLLC_STEP_TABLE_SIZE)) {
        HLLC_ERR("HLLC Lens API: Schedule of %d steps needs more than %u entries", int(steps),
                 unsigned(HLLC_STEP_TABLE_SIZE));
        return 1;
    }
    const int32_t sign = steps < 0 ? -1 : 1;
    const uint32_t us = uint32_t(d->step_time_us);
    for (int64_t i = 0; i < k; ++i) d->step_table[(*count)++] = hllc_step{sign * max, uint32_t(max) * us};
    // With always_remainder an exact multiple still gets a closing entry: 254 steps at 7 bits give
    // 127, 127 and 0.
    if (always_remainder || rest != 0)
        d->step_table[(*count)++] = hllc_step{sign * int32_t(rest), uint32_t(rest) * us};
    return 0;
}

int32_t hllc_sleep_us(uint32_t us) { return osal_sleep_us(us); }

// Rounds down to whole milliseconds and sleeps at least 50 of them: 75900 us becomes 75 ms, 20000
// us becomes 50 ms.
int32_t hllc_sleep_us_min50(uint32_t us) {
    uint32_t ms = us / 1000u;
    if (ms < 50) ms = 50;
    return osal_sleep_us(ms * 1000u);
}

int32_t hllc_lens_init(hllc_ctx* ctx) {
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC Lens API: Enter");
    switch (ctx->hllc_data->lens_type) {
    case HLLC_LENS_NONE: return leave(0);
    case HLLC_LENS_PIEZO: return leave(hllc_piezo_init(ctx));
    case HLLC_LENS_PIEZO_DIR: return leave(hllc_piezo_dir_init(ctx));
    case HLLC_LENS_PIEZO_POS: return leave(hllc_piezo_pos_init(ctx));
    case HLLC_LENS_SMART: return leave(hllc_smart_init(ctx));
    default: return leave(invalid_type());
    }
}

// Only plans. The caller has to follow with hllc_micro_steps_do to move the lens.
int32_t hllc_lens_move(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC Lens API: Enter");
    hllc_data* d = ctx->hllc_data;
    if (test_list_in_force(d)) {
        install_test_list(d);
        return leave(0);
    }
    // A full history starts over at 0, after which the index counts only the newer moves.
    if (d->move_hist_idx > int32_t(HLLC_MOVE_HISTORY) - 1 || d->move_hist_idx < 0) d->move_hist_idx = 0;
    int32_t steps;
    memcpy(&steps, msg->payload, sizeof steps);
    // Recorded at planning time, before the steps have run. A move replaced by a test list returns
    // earlier and is not recorded.
    d->move_hist[d->move_hist_idx++] = steps;
    switch (d->lens_type) {
    case HLLC_LENS_NONE: return leave(0);
    case HLLC_LENS_PIEZO: return leave(hllc_piezo_move(msg, ctx));
    case HLLC_LENS_PIEZO_DIR: return leave(hllc_piezo_dir_move(msg, ctx));
    case HLLC_LENS_PIEZO_POS: return leave(hllc_piezo_pos_move(msg, ctx));
    case HLLC_LENS_SMART: return leave(hllc_smart_move(msg, ctx));
    default: return leave(invalid_type());
    }
}

// Same order as the relative move, but nothing goes into the history.
int32_t hllc_lens_move2pos(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC Lens API: Enter");
    hllc_data* d = ctx->hllc_data;
    if (test_list_in_force(d)) {
        install_test_list(d);
        return leave(0);
    }
    switch (d->lens_type) {
    case HLLC_LENS_NONE: return leave(0);
    case HLLC_LENS_PIEZO: return leave(hllc_piezo_move2pos(msg, ctx));
    case HLLC_LENS_PIEZO_DIR: return leave(hllc_piezo_dir_move2pos(msg, ctx));
    case HLLC_LENS_PIEZO_POS: return leave(hllc_piezo_pos_move2pos(msg, ctx));
    case HLLC_LENS_SMART: return leave(hllc_smart_move2pos(msg, ctx));
    default: return leave(invalid_type());
    }
}

int32_t hllc_lens_measure(hllc_ctx* ctx) {
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC Lens API: Enter");
    switch (ctx->hllc_data->lens_type) {
    case HLLC_LENS_NONE: return leave(0);
    case HLLC_LENS_PIEZO: return leave(hllc_piezo_measure(ctx));
    case HLLC_LENS_PIEZO_DIR: return leave(hllc_piezo_dir_measure(ctx));
    case HLLC_LENS_PIEZO_POS: return leave(hllc_piezo_pos_measure(ctx));
    case HLLC_LENS_SMART: return leave(hllc_smart_measure(ctx));
    default: return leave(invalid_type());
    }
}

// Tells the executor what to do after a round: above 0 runs another, 0 ends the move, below 0
// fails it.
int32_t hllc_lens_update_state(hllc_ctx* ctx) {
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC Lens API: Enter");
    hllc_data* d = ctx->hllc_data;
    // A test list is played once; the back end gets no chance to add a round.
    if (test_list_in_force(d)) return 0;
    int32_t r;
    switch (d->lens_type) {
    case HLLC_LENS_NONE: r = 0; break;
    case HLLC_LENS_PIEZO: r = hllc_piezo_update_state(ctx); break;
    case HLLC_LENS_PIEZO_DIR: r = hllc_piezo_dir_update_state(ctx); break;
    case HLLC_LENS_PIEZO_POS: r = hllc_piezo_pos_update_state(ctx); break;
    case HLLC_LENS_SMART: r = hllc_smart_update_state(ctx); break;
    // An unknown type is logged but ends the move normally, unlike in the other dispatchers, which
    // return 1.
    default:
        invalid_type();
        r = 0;
        break;
    }
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC Lens API: Exit %s", "ok");
    return r;
}

// Copies the payload into hllc_data first, because the type's hook checks the values there. A
// refusal by the hook or by the test step limit puts the old contents back; the later failures
// return 1 with the new values kept.
int32_t hllc_lens_cfg(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC Lens API: Enter");
    hllc_data* d = ctx->hllc_data;
    HllcCfgPayload p;
    memcpy(&p, msg->payload, sizeof p);
    // What a refused configuration leaves in force.
    hllc_data before;
    // The copy includes the test list pointers. They are still valid when restored, because the
    // old lists are freed only after the last point that restores.
    memcpy(&before, d, sizeof before);
    d->lens_min = p.lens_min;
    d->lens_max = p.lens_max;
    d->step_time_us = p.step_time_us;
    d->back_ratio_den = p.back_ratio_den;
    d->back_ratio_num = p.back_ratio_num;
    d->lens_type = p.lens_type;
    d->measurement_time = p.measurement_time;
    d->pwm_per_lsb_denom = p.pwm_per_lsb_denom;
    d->target_pos_thr = p.target_pos_thr;
    d->move2pos_timeout_max = p.move2pos_timeout_max;
    d->min_position_diff_thr = p.min_position_diff_thr;
    d->rough_step_size = p.rough_step_size;
    d->fine_step_size = p.fine_step_size;
    d->lens_reg_size = p.lens_reg_size;
    d->anti_hyst_step = p.anti_hyst_step;
    d->vcm_move_steps = p.vcm_move_steps;
    d->vcm_diff_delta = p.vcm_diff_delta;
    d->vcm_hyst_period_us = p.vcm_hyst_period_us;
    d->vcm_min_us_per_lsb = p.vcm_min_us_per_lsb;
    d->vcm_aprox_step_delay = p.vcm_aprox_step_delay;
    d->vcm_diff_mv_time = p.vcm_diff_mv_time;
    d->vcm_diff_ps_time = p.vcm_diff_ps_time;
#define HLLC_SHOW(field) HLLC_INF(HLLC_BIT_VALUES, "HLLC Lens API: hllc_ctx->hllc_data->" #field " = %d", int(d->field))
    HLLC_SHOW(lens_type);
    HLLC_SHOW(lens_min);
    HLLC_SHOW(lens_max);
    HLLC_SHOW(measurement_time);
    HLLC_SHOW(pwm_per_lsb_denom);
    HLLC_SHOW(target_pos_thr);
    HLLC_SHOW(move2pos_timeout_max);
    HLLC_SHOW(min_position_diff_thr);
    HLLC_SHOW(rough_step_size);
    HLLC_SHOW(fine_step_size);
    HLLC_SHOW(lens_reg_size);
    HLLC_SHOW(anti_hyst_step);
    HLLC_SHOW(vcm_move_steps);
    HLLC_SHOW(vcm_diff_delta);
    HLLC_SHOW(vcm_hyst_period_us);
    HLLC_SHOW(vcm_min_us_per_lsb);
    HLLC_SHOW(vcm_aprox_step_delay);
    HLLC_SHOW(vcm_diff_mv_time);
    HLLC_SHOW(vcm_diff_ps_time);
#undef HLLC_SHOW
    // The lens type's hook checks the values it computes with before the
    // test lists are replaced; a refusal leaves everything as it was.
    int32_t hook = 0;
    switch (d->lens_type) {
    case HLLC_LENS_NONE: break;
    case HLLC_LENS_PIEZO: hook = hllc_piezo_cfg(msg, ctx); break;
    case HLLC_LENS_PIEZO_DIR: hook = hllc_piezo_dir_cfg(msg, ctx); break;
    case HLLC_LENS_PIEZO_POS: hook = hllc_piezo_pos_cfg(msg, ctx); break;
    case HLLC_LENS_SMART: hook = hllc_smart_cfg(msg, ctx); break;
    default: break;   // refused below, once the lists are in
    }
    // The payload holds at most 64 test steps.
    if (hook == 0 && p.test_steps_count > HLLC_TEST_STEPS_MAX) {
        HLLC_ERR("HLLC Lens API: Test steps count %u bigger than %u", unsigned(p.test_steps_count),
                 unsigned(HLLC_TEST_STEPS_MAX));
        hook = 1;
    }
    if (hook != 0) {
        memcpy(d, &before, sizeof before);
        return leave(1);
    }
    d->test_steps_enable = p.test_steps_enable;
    d->test_steps_count = p.test_steps_count;
    // From here on the old lists are gone, so the saved copy must no longer be restored.
    free_test_lists(d);
    if (d->test_steps_enable == 1 && d->test_steps_count != 0) {
        // Entries in both lists are 16 bits wide, so 10 steps take 20 bytes in each.
        const uint32_t bytes = uint32_t(d->test_steps_count) * 2u;
        d->test_steps = static_cast<int16_t*>(VKMM_OSAL_Malloc(bytes, 1, 4, 0, nullptr));
        d->test_times = d->test_steps ? static_cast<uint16_t*>(VKMM_OSAL_Malloc(bytes, 1, 4, 0, nullptr)) : nullptr;
        if (!d->test_steps || !d->test_times) {
            HLLC_ERR("HLLC Lens API: Unable to allocate memory: File: %s Line: %d", VKMM_OSAL_TRACE_FILE, __LINE__);
            free_test_lists(d);
            // Switched off so that test_list_in_force does not lead to the null lists.
            d->test_steps_enable = 0;
            return leave(1);
        }
        memcpy(d->test_steps, p.test_steps, bytes);
        memcpy(d->test_times, p.test_times, bytes);
    }
    if (p.driver_tuning_count != 0 && ctx->tune) {
        // Surplus tuning entries are dropped, not refused.
        const uint32_t n = p.driver_tuning_count > HLLC_DRIVER_TUNING_MAX ? HLLC_DRIVER_TUNING_MAX
                                                                           : p.driver_tuning_count;
        if (ctx->tune(hllc_handle(d), n, p.driver_tuning) != 0) {
            HLLC_ERR("HLLC Lens API: Unable to tune lens driver!");
            return leave(1);
        }
    }
    if (d->lens_type > HLLC_LENS_SMART) return leave(invalid_type());
    return leave(0);
}

// Plays the step table in rounds until the back end asks for no more. Returns 0 on success and -1
// on failure; steps already made are not undone.
int32_t hllc_micro_steps_do(hllc_ctx* ctx) {
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: Enter%s", ctx ? ctx->name : "");
    if (!ctx || !ctx->hllc_data) {
        HLLC_ERR("HLLC: Null pointer !!!");
        return -1;
    }
    hllc_data* d = ctx->hllc_data;
    void* handle = hllc_handle(d);
    d->move_start_time = now_us();
    HLLC_INF(HLLC_BIT_VALUES, "HLLC: Lens start time: %d", int(d->move_start_time));
    int32_t result = 0;
    for (;;) {
        d->moved_steps = 0;
        // Bounds the count to the table, as it also sizes the copy into round below.
        const int32_t n = d->step_count < 0 ? 0
                          : d->step_count > int32_t(HLLC_STEP_TABLE_SIZE) ? int32_t(HLLC_STEP_TABLE_SIZE)
                                                                            : d->step_count;
        // A driver with a script call gets the whole round at once and does its own timing;
        // otherwise the entries are sent and timed one by one here.
        if (ctx->script) {
            struct {
                int32_t count;
                hllc_step entries[HLLC_STEP_TABLE_SIZE];
            } round;
            round.count = n;
            memcpy(round.entries, d->step_table, sizeof(hllc_step) * uint32_t(n));
            if (ctx->script(handle, &round) != 0) {
                HLLC_ERR("HLLC: Lens position failed");
                result = -1;
            } else {
                // The script succeeds or fails as a whole, so steps are counted only after
                // success.
                for (int32_t i = 0; i < n; ++i) d->moved_steps += d->step_table[i].step;
            }
        } else {
            // The time the previous entry took beyond its own wait comes off
            // the next entry's wait.
            int64_t overrun = 0;
            for (int32_t i = 0; i < n && result == 0; ++i) {
                hllc_step entry = d->step_table[i];
                HLLC_INF(HLLC_BIT_VALUES, "HLLC: \nLens pos = %d, time = %d", int(entry.step), int(entry.wait));
                const uint32_t t0 = now_us();
                if (ctx->move(handle, &entry) != 0) {
                    HLLC_ERR("HLLC: Lens position failed");
                    result = -1;
                    break;
                }
                d->moved_steps += entry.step;
                // With two waits of 1000 us, if the first entry takes 1300 us in all, overrun is
                // 300 and the second sleeps only 700 us.
                int64_t w = int64_t(entry.wait) - overrun;
                if (w > 0) {
                    if (hllc_sleep_us(uint32_t(w > 0xFFFFFFFFll ? 0xFFFFFFFFll : w)) != 0) {
                        HLLC_ERR("HLLC: Nano sleep failed)");
                        result = -1;
                        break;
                    }
                } else {
                    // No sleep happened, so the entry's whole elapsed time becomes the next
                    // overrun. What was left of the old one is dropped, not carried on.
                    w = 0;
                }
                const uint32_t t1 = now_us();
                // The unsigned difference stays right when the microsecond clock wraps between the
                // two readings.
                overrun = int64_t(uint32_t(t1 - t0)) - w;
            }
        }
        // Reads the position back only where the configuration asks for it; the open-loop piezo
        // types set settle_wait to 0.
        if (result == 0 && d->settle_wait == 1) {
            // Saved before the loop, since get_state overwrites cur_pos.
            d->prev_pos = d->cur_pos;
            int32_t reads = 0;
            do {
                // A reading of 0 counts as no result yet and is repeated; the limit keeps a lens
                // that stays at 0 from holding the task forever.
                if (reads++ >= HLLC_MEASURE_READS_MAX) {
                    HLLC_ERR("HLLC: Measurement can not be done");
                    result = -1;
                    break;
                }
                hllc_sleep_us(uint32_t(d->measurement_time));
                if (ctx->get_state(handle, &d->cur_pos) != 0) {
                    HLLC_ERR("HLLC: Measurement can not be done");
                    result = -1;
                    break;
                }
                hllc_sleep_us_min50(uint32_t(d->measurement_time));
            } while (d->cur_pos == 0);
        }
        // The breaks in the loops above leave only those loops; this is where a failed round ends
        // the run.
        if (result != 0) break;
        const int32_t more = hllc_lens_update_state(ctx);
        if (more < 0) {
            HLLC_ERR("HLLC: Lens position failed");
            result = -1;
            break;
        }
        if (more == 0) break;
    }
    // Cleared on failure too, so the count means something only during a run, such as to the
    // update hook.
    d->moved_steps = 0;
    if (result == 0) {
        // A failed run keeps the end time of an earlier one.
        d->move_end_time = now_us();
        HLLC_INF(HLLC_BIT_VALUES, "HLLC: Lens end time: %d", int(d->move_end_time));
    }
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: Exit%s %s", ctx->name, result == 0 ? "ok" : "fail");
    return result;
}

}  // extern "C"
