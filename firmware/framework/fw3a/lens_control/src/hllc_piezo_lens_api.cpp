// Lens type 1, the open-loop piezo actuator: a move back to a lower
// position goes through the park end. The park, the relative moves and the
// configuration hook are shared with type 2 (hllc_piezo_common).
#include <string.h>

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/lens_control/src/hllc_piezo_lens_api"
#define HLLC_TRACE_WORD hllc_piezo_trace
#include "hllc_piezo_common.h"

extern "C" {

uint32_t hllc_piezo_trace = 7;

int32_t hllc_lens_piezo_park(hllc_ctx* ctx) { return hllc_piezo_common_park(ctx, "M_calc_piezo", hllc_piezo_trace); }
int32_t hllc_piezo_init(hllc_ctx* ctx) { return hllc_lens_piezo_park(ctx); }
int32_t hllc_piezo_move(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    return hllc_piezo_common_move(msg, ctx, hllc_piezo_trace);
}
int32_t hllc_piezo_measure(hllc_ctx*) { return 0; }
int32_t hllc_piezo_update_state(hllc_ctx*) { return 0; }
int32_t hllc_piezo_cfg(Cam3AThreadMsg*, hllc_ctx* ctx) { return hllc_piezo_common_cfg(ctx, hllc_piezo_trace); }

// Forward runs from the park end replay the recorded relative moves when
// the final-move byte is 1.
int32_t hllc_piezo_move2pos(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    hllc_data* d = ctx->hllc_data;
    HllcMove2PosRequest req;
    memcpy(&req, msg->payload, sizeof req);
    const int32_t p = d->cur_pos, target = req.target;
    HLLC_INF(HLLC_BIT_ENTRY, "Enter");
    HLLC_INF(HLLC_BIT_VALUES, "M_calc_piezo: current_pos = %d, dest_pos = %d\n", int(p), int(target));
    int32_t n = 0;
    int32_t bad = 0;
    if (req.mode == 2) {
        bad |= hllc_piezo_backward(d, hllc_piezo_back(d, d->lens_max), &n);
        bad |= hllc_piezo_forward(d, target - d->lens_min, &n);
    } else if (target > p) {
        bad |= hllc_piezo_forward(d, target - p, &n);
    } else if (target < p) {
        bad |= hllc_piezo_backward(d, hllc_piezo_back(d, p), &n);
        if (req.use_history == 0) {
            bad |= hllc_piezo_forward(d, target, &n);
        } else {
            int32_t q = 0;
            const int32_t h = d->move_hist_idx < 0 ? 0
                              : d->move_hist_idx > int32_t(HLLC_MOVE_HISTORY) ? int32_t(HLLC_MOVE_HISTORY)
                                                                              : d->move_hist_idx;
            for (int32_t j = 0; j < h && !bad; ++j) {
                int32_t e = d->move_hist[j];
                if (q + e > target) e = target - q;
                q += e;
                bad |= hllc_piezo_forward(d, e, &n);
            }
            if (target > q) bad |= hllc_piezo_forward(d, target - q, &n);
        }
    }
    if (bad) return 1;
    d->step_count = n;
    hllc_piezo_list(d, hllc_piezo_trace);
    HLLC_INF(HLLC_BIT_ENTRY, "M_calc_piezo: Exit %s", "ok");
    return 0;
}

}  // extern "C"
