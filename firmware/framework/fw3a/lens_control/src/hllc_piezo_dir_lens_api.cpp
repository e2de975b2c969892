// Lens type 2, the piezo actuator that steps back directly: like type 1 but
// for its move to a position, which goes straight back by the difference
// (undoing the recorded relative moves newest first when asked).
#include <string.h>

// Plans moves for the piezo type that needs no position feedback, adding only its own move to a
// position to the shared piezo code. The measure and update hooks do nothing and return 0, so the
// executor stops after one round. The planner reads cur_pos and the move history but changes
// neither; the command handler stores the new position after the run.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/lens_control/src/hllc_piezo_dir_lens_api"
#define HLLC_TRACE_WORD hllc_piezo_dir_trace
#include "hllc_piezo_common.h"

extern "C" {

uint32_t hllc_piezo_dir_trace = 7;

int32_t hllc_lens_piezo_dir_park(hllc_ctx* ctx) {
    return hllc_piezo_common_park(ctx, "M_calc_piezo_dir", hllc_piezo_dir_trace);
}
int32_t hllc_piezo_dir_init(hllc_ctx* ctx) { return hllc_lens_piezo_dir_park(ctx); }
int32_t hllc_piezo_dir_move(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    return hllc_piezo_common_move(msg, ctx, hllc_piezo_dir_trace);
}
int32_t hllc_piezo_dir_measure(hllc_ctx*) { return 0; }
int32_t hllc_piezo_dir_update_state(hllc_ctx*) { return 0; }
int32_t hllc_piezo_dir_cfg(Cam3AThreadMsg*, hllc_ctx* ctx) { return hllc_piezo_common_cfg(ctx, hllc_piezo_dir_trace); }

int32_t hllc_piezo_dir_move2pos(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    hllc_data* d = ctx->hllc_data;
    HllcMove2PosRequest req;
    memcpy(&req, msg->payload, sizeof req);
    int32_t p = d->cur_pos;
    const int32_t target = req.target;
    HLLC_INF(HLLC_BIT_ENTRY, "Enter");
    HLLC_INF(HLLC_BIT_VALUES, "M_calc_piezo_dir: current_pos = %d, dest_pos = %d\n", int(p), int(target));
    int32_t n = 0;
    int32_t bad = 0;
    if (req.mode == 2) {
        // Mode 2 parks first, within the same schedule, and then plans from 0.
        bad |= hllc_piezo_backward(d, hllc_piezo_back(d, d->lens_max), &n);
        p = 0;
    }
    if (target > p) {
        bad |= hllc_piezo_forward(d, target - p, &n);
    } else if (target < p) {
        if (req.use_history != 1) {
            bad |= hllc_piezo_backward(d, p - target, &n);
        } else {
            int32_t q = p;
            const int32_t h = d->move_hist_idx < 0 ? 0
                              : d->move_hist_idx > int32_t(HLLC_MOVE_HISTORY) ? int32_t(HLLC_MOVE_HISTORY)
                                                                              : d->move_hist_idx;
            // Undoes moves newest first. With moves of 30 and 20 recorded, at 50 and bound for 10,
            // it goes back 20 to 30, then cuts the 30 to 20 and stops at 10.
            for (int32_t j = h - 1; j >= 0 && !bad; --j) {
                int32_t e = d->move_hist[j];
                const bool last = target > q - e;
                if (last) e = q - target;
                q -= e;
                bad |= hllc_piezo_backward(d, e, &n);
                if (last) break;
            }
            // Covers what the history did not reach: with only a 20 recorded, the way from 50 to
            // 10 is 20 from the history and 20 here.
            if (target < q) bad |= hllc_piezo_backward(d, q - target, &n);
        }
    }
    // step_count is still the old one here, though table entries may already be overwritten, so
    // the table must not be run after a 1.
    if (bad) return 1;
    d->step_count = n;
    hllc_piezo_list(d, hllc_piezo_dir_trace);
    HLLC_INF(HLLC_BIT_ENTRY, "M_calc_piezo_dir: Exit %s", "ok");
    return 0;
}

}  // extern "C"
