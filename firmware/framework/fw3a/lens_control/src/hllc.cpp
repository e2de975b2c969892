// The lens-control task's dispatch and its command handlers.
#include <string.h>

#include "vkmm_osal.h"

// Takes one lens message at a time, runs its command and reuses the same message as the reply on
// ctx->mbx_out. The handlers share hllc_data, whose init_state orders the commands: init sets 1,
// an accepted configuration raises 1 to 2, and the first move after that initialises the lens and
// goes on to 3 (relative move) or 4 (move to a position). Both move handlers have the lens API
// fill the step table, run it through hllc_micro_steps_do, then answer with the times and position
// left in hllc_data.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/lens_control/src/hllc"
#define HLLC_TRACE_WORD hllc_trace
#include "hllc_priv.h"

extern "C" {

uint32_t hllc_trace = 7;

}  // extern "C"

namespace {

uint32_t& word(Cam3AThreadMsg* msg, unsigned i) {
    // Word i of the message (0 command, 1 status, 2 size, 3 onward payload).
    return reinterpret_cast<uint32_t*>(msg)[i];
}

// Turns the request into its own reply by setting the flag in cmd, so status, size and payload
// must be final before the call. A failed mailbox write is only logged; the caller is not told.
void send(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    msg->cmd |= CAM3A_MSG_REPLY_FLAG;
    HLLC_INF(HLLC_BIT_MSG, "HLLC: Send to MQ_HLLC_OUT");
    if (osal_mailbox_write(&ctx->mbx_out, msg) != 0) HLLC_ERR("HLLC: Error send");
}

void fail(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    msg->status = 1;
    msg->size = 0;
    send(msg, ctx);
}

// Call only after hllc_micro_steps_do has succeeded, since the reported times come from that run.
// The reply overwrites the request payload, so request fields still needed must have been copied
// out first.
void succeed(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    hllc_data* d = ctx->hllc_data;
    HllcMoveReply reply{d->move_start_time, d->move_end_time, d->cur_pos};
    msg->status = 0;
    msg->size = sizeof reply;
    memcpy(msg->payload, &reply, sizeof reply);
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: HLLC_LENS_SUCCESS move time: start %u, end %u", unsigned(d->move_start_time),
             unsigned(d->move_end_time));
    send(msg, ctx);
}

}  // namespace

extern "C" {

// Returns 1 only for the exit command and 0 otherwise. A handler's failure travels in the reply's
// status, not in this result, and the closing trace prints FAIL for a normal exit.
int32_t hllc_parse_msg(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: Enter. Lens msg: %d", int(msg->cmd));
    int32_t result = 0;
    switch (msg->cmd) {
    case CAM3A_CMD_HLLC_INIT: hllc_lens_init_handle(msg, ctx); break;
    case CAM3A_CMD_HLLC_CFG: hllc_lens_cfg_handle(msg, ctx); break;
    case CAM3A_CMD_HLLC_MOVE: hllc_lens_move_handle(msg, ctx); break;
    case CAM3A_CMD_HLLC_MOV2POS: hllc_lens_mov2pos_handle(msg, ctx); break;
    case CAM3A_CMD_HLLC_EXIT:
        hllc_lens_exit_handle(msg, ctx);
        result = 1;
        break;
    case CAM3A_CMD_HLLC_H3A_TIME: hllc_lens_h3a_time_handle(msg, ctx); break;
    // Unknown commands share the abort path, so their sender still gets an answer.
    default: hllc_lens_abort_handle(msg, ctx); break;
    }
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: Exit: %s", result == 1 ? "FAIL" : "SUCCESS");
    return result;
}

void hllc_lens_init_handle(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    hllc_data* d = ctx->hllc_data;
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: Enter%s", ctx->name);
    if (d->hal_handle == 0) {
        word(msg, 2) = 0;
        word(msg, 3) = 0;
        msg->status = 1;
        HLLC_ERR("HLLC: Lens fail");
    } else {
        // State 1 means initialised but not yet configured.
        d->init_state = 1;
        d->tbf = word(msg, 3);
        HLLC_INF(HLLC_BIT_VALUES, "HLLC: INIT TBF %u", unsigned(d->tbf));
        d->cur_pos = 0;
        d->move_hist_idx = 0;
        d->test_steps_enable = 0;
        if (d->test_steps) VKMM_OSAL_Free(d->test_steps);
        if (d->test_times) VKMM_OSAL_Free(d->test_times);
        // Cleared after the free because a later init or configuration frees whatever these
        // pointers hold.
        d->test_steps = nullptr;
        d->test_times = nullptr;
    }
    msg->cmd |= CAM3A_MSG_REPLY_FLAG;
    if (osal_mailbox_write(&ctx->mbx_out, msg) != 0) HLLC_ERR("HLLC: Error send");
    // The type is forgotten here, so a new configuration has to choose the back end again.
    d->lens_type = HLLC_LENS_UNSET;
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: Exit%s %s", ctx->name, "ok");
}

void hllc_lens_cfg_handle(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    hllc_data* d = ctx->hllc_data;
    // In state 0 the payload is not even looked at: the test stops before hllc_lens_cfg.
    if (d->init_state != 0 && hllc_lens_cfg(msg, ctx) == 0) {
        msg->status = 0;
        // Only the first configuration arms the lens initialisation. In state 3 or 4 the state
        // stays, so a reconfiguration does not initialise the lens again on the next move.
        if (d->init_state == 1) d->init_state = 2;
    } else {
        msg->status = 1;
    }
    word(msg, 2) = 0;
    word(msg, 3) = 0;
    msg->cmd |= CAM3A_MSG_REPLY_FLAG;
    if (osal_mailbox_write(&ctx->mbx_out, msg) != 0) HLLC_ERR("HLLC: Error send");
}

void hllc_lens_move_handle(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    hllc_data* d = ctx->hllc_data;
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: Enter%s", ctx->name);
    if (!ctx->move || !ctx->get_state) {
        HLLC_ERR("HLLC: Null pointer !!!");
        fail(msg, ctx);
        return;
    }
    if (d->init_state == 0) {
        HLLC_ERR("HLLC: HLLC_LENS_FAILURE no init");
        fail(msg, ctx);
        return;
    }
    // First move since configuration. On failure the state stays 2, so the next move tries the
    // initialisation again.
    if (d->init_state == 2) {
        if (hllc_lens_init(ctx) != 0) {
            HLLC_ERR("HLLC: Error going to infinity");
            fail(msg, ctx);
            return;
        }
        d->cur_pos = 0;
    } else if (d->init_state == 4) {
        // The recorded relative moves led up to the earlier position move; the history starts
        // afresh from the position it reached.
        d->move_hist_idx = 0;
    }
    d->init_state = 3;
    HllcMoveRequest req;
    memcpy(&req, msg->payload, sizeof req);
    HLLC_INF(HLLC_BIT_VALUES, "HLLC: Steps to move %u", unsigned(req.steps));
    HLLC_INF(HLLC_BIT_VALUES, "HLLC: Current position %d", int(d->cur_pos));
    d->to_pos_active = 0;
    d->h3a_time = req.h3a_time;
    // Planning comes first; if it fails, the table is not run.
    if (hllc_lens_move(msg, ctx) != 0 || hllc_micro_steps_do(ctx) != 0) {
        HLLC_ERR("HLLC: HLLC_LENS_FAILURE");
        fail(msg, ctx);
        return;
    }
    // Only the bookkeeping is clamped, after the run: at 90 with lens_max 100, a move of 25 gives
    // 115 and is stored as 100.
    d->cur_pos += req.steps;
    if (d->cur_pos > d->lens_max) d->cur_pos = d->lens_max;
    if (d->cur_pos < d->lens_min) d->cur_pos = d->lens_min;
    succeed(msg, ctx);
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: Exit: %s %s", ctx->name, "ok");
}

void hllc_lens_mov2pos_handle(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    hllc_data* d = ctx->hllc_data;
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: Enter%s", ctx->name);
    if (!ctx->move || !ctx->get_state) {
        HLLC_ERR("HLLC: Null pointer !!!");
        fail(msg, ctx);
        return;
    }
    if (d->init_state == 0) {
        HLLC_ERR("HLLC: HLLC_LENS_FAILURE no init");
        fail(msg, ctx);
        return;
    }
    if (d->init_state == 2) {
        if (hllc_lens_init(ctx) != 0) {
            HLLC_ERR("HLLC: Error initializing lens driver!");
            fail(msg, ctx);
            return;
        }
        d->cur_pos = 0;
    }
    // Set before the move is tried, so the next relative move restarts the history even if this
    // one fails.
    d->init_state = 4;
    HllcMove2PosRequest req;
    memcpy(&req, msg->payload, sizeof req);
    int32_t target = req.target;
    HLLC_INF(HLLC_BIT_VALUES, "HLLC: Destination position %d", int(target));
    HLLC_INF(HLLC_BIT_VALUES, "HLLC: Current position %d", int(d->cur_pos));
    if (target > d->lens_max) {
        HLLC_ERR("HLLC: Alg pos OUT of Max Range %d ***", int(target));
        target = d->lens_max;
    }
    if (target < d->lens_min) {
        HLLC_ERR("HLLC: Alg pos OUT of Min Range(%d) %d ***", int(d->lens_min), int(target));
        target = d->lens_min;
    }
    d->target_pos = req.target;
    d->pos_rounds = 0;
    d->to_pos_active = 1;
    // Measuring precedes planning because a planner may start from cur_pos, as the type 2 one
    // does.
    if (hllc_lens_measure(ctx) != 0) {
        HLLC_ERR("HLLC: HLLC_LENS_FAILURE measurement");
        fail(msg, ctx);
        return;
    }
    d->h3a_time = req.h3a_time;
    if (hllc_lens_move2pos(msg, ctx) != 0) {
        HLLC_ERR("HLLC: HLLC_LENS_FAILURE step calc");
        fail(msg, ctx);
        return;
    }
    if (hllc_micro_steps_do(ctx) != 0) {
        HLLC_ERR("HLLC: HLLC_LENS_FAILURE");
        fail(msg, ctx);
        return;
    }
    d->cur_pos = target;
    succeed(msg, ctx);
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: Exit%s: %s", ctx->name, "ok");
}

// Only acknowledges; the signal to stop is the 1 that hllc_parse_msg returns.
void hllc_lens_exit_handle(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: Lens exit");
    word(msg, 2) = 0;
    word(msg, 3) = 0;
    msg->cmd |= CAM3A_MSG_REPLY_FLAG;
    if (osal_mailbox_write(&ctx->mbx_out, msg) != 0) HLLC_ERR("HLLC: Cannot send message to HLLC_OUT mailbox");
}

void hllc_lens_h3a_time_handle(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: Lens H3A time");
    // Must be read before the same word is cleared below.
    ctx->hllc_data->h3a_time = word(msg, 3);
    HLLC_INF(HLLC_BIT_MSG, "HLLC: Last H3A time: %u", unsigned(ctx->hllc_data->h3a_time));
    word(msg, 2) = 0;
    word(msg, 3) = 0;
    msg->cmd |= CAM3A_MSG_REPLY_FLAG;
}

void hllc_lens_abort_handle(Cam3AThreadMsg* msg, hllc_ctx* ctx) {
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: Enter: %s", ctx->name);
    word(msg, 2) = 0;
    word(msg, 3) = 0;
    HLLC_INF(HLLC_BIT_MSG, "HLLC: HLLC: sending ABORT_ACK (%ld)...", long(msg->cmd & 0x0FFFFFFFu));
    send(msg, ctx);
}

}  // extern "C"
