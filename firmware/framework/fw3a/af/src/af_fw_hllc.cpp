// The plug-in's side of the lens link. Every answer is awaited at most
// AFFW_HLLC_ANSWER_WAIT_MS of board time, so that a task that ended at its
// start cannot hold the plug-in for ever.
#include "af_fw_hllc.h"

#include <string.h>

#include "hal_manager.h"
#include "vkmm_osal_trace.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/af/src/af_fw_hllc"
#define AFFW_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {

// A bit mask that can be changed at run time. The initial 7 has bits 1, 2 and 4 set, so errors
// (0x2) are traced while the entry and exit lines (0x8) and the lens positions (0x10) stay silent.
uint32_t affw_hllc_trace = 7;

}  // extern "C"

namespace {

#define AF_ERR(fmt, ...)                                                                                    \
    do {                                                                                                    \
        if (affw_hllc_trace & 0x2u) VKMM_OSAL_TRACE_ERR(AFFW_GROUP, "%s: " fmt, __func__, ##__VA_ARGS__); \
    } while (0)
#define AF_INF(bit, fmt, ...)                                                                               \
    do {                                                                                                    \
        if (affw_hllc_trace & (bit)) VKMM_OSAL_TRACE_INF(AFFW_GROUP, "%s: " fmt, __func__, ##__VA_ARGS__);  \
    } while (0)

// Rounds up to whole ticks of 10,000 microseconds, so the wait is never cut short: 2000 ms gives
// 200 ticks, 2001 ms would give 201.
constexpr uint32_t kAnswerTicks = (AFFW_HLLC_ANSWER_WAIT_MS * 1000u + 9999u) / 10000u;

// Lets stop_task reach message words by index instead of by field name.
uint32_t* words(Cam3AThreadMsg* m) { return reinterpret_cast<uint32_t*>(m); }

// The answer lands in the same lens_msg buffer that carries the requests. Each sender therefore
// fills in the command again before writing, and must look at the answer before the next request
// overwrites it.
int32_t read_answer(AffwContext* c) { return osal_mailbox_readtimed(&c->mbx_hllc_out, &c->lens_msg, kAnswerTicks); }

// An answer carries the command of its request with the reply flag added, so both kinds of move
// have to be compared in that form.
bool is_move_answer(uint32_t cmd) {
    return cmd == (CAM3A_CMD_HLLC_MOVE | CAM3A_MSG_REPLY_FLAG) || cmd == (CAM3A_CMD_HLLC_MOV2POS | CAM3A_MSG_REPLY_FLAG);
}

// Sends exit and drops answers until the exit answer; the failures seen.
int32_t stop_task(AffwContext* c) {
    int32_t failures = 0;
    c->lens_msg.cmd = CAM3A_CMD_HLLC_EXIT;
    c->lens_msg.status = 0;
    // The buffer still holds the previous message, so these words are cleared to keep old contents
    // out of the exit request.
    words(&c->lens_msg)[2] = 0;
    words(&c->lens_msg)[3] = 0;
    if (osal_mailbox_write(&c->mbx_hllc_in, &c->lens_msg) != 0) {
        AF_ERR("AFFW HLLC: Can not send message to HLLC.");
        return 1;
    }
    // At most the mailbox's depth of stale answers before the exit answer.
    for (uint32_t n = 0; n <= OSAL_MAILBOX_DEPTH; ++n) {
        // Each read has the full wait to itself, but the first one that runs out ends the loop, so
        // a task that is gone costs one wait and not one per mailbox slot.
        if (read_answer(c) != 0) {
            AF_ERR("AFFW HLLC: Can not receive message from HLLC.");
            return failures + 1;
        }
        // Only the command identifies the exit answer; its status is not looked at.
        if (c->lens_msg.cmd == (CAM3A_CMD_HLLC_EXIT | CAM3A_MSG_REPLY_FLAG)) return failures;
    }
    AF_ERR("AFFW HLLC: Can not receive message from HLLC.");
    return failures + 1;
}

}  // namespace

extern "C" {

// Creates both mailboxes, starts the lens task and succeeds only after the task has answered the
// init request. Returns 0 or 1, and on 1 the caller has nothing to undo.
int32_t affw_init_hllc(AffwContext* c) {
    AF_INF(0x8u, "AFFW HLLC: ");
    if (!c) return 1;
    char box[OSAL_MAILBOX_NAME_SIZE];
    // The length is bounded by the field, so a name that fills it without a terminator is still
    // measured safely and then held against the limit before it is copied.
    const size_t len = strnlen(c->camera_name, sizeof c->camera_name);
    if (len > AFFW_HLLC_CAMERA_NAME_MAX) {
        AF_ERR("AFFW HLLC: Camera name of %u characters is longer than %u.", unsigned(len),
               unsigned(AFFW_HLLC_CAMERA_NAME_MAX));
        return 1;
    }
    // The answer mailbox is made first, so if the second one fails there is exactly one to
    // release. Both names carry the camera name and "_0", as does the name given to the task
    // below.
    if (osal_mailbox_build_name(box, sizeof box, c->camera_name, "_0/mq_hllc_out") != 0 ||
        osal_mailbox_create(&c->mbx_hllc_out, box) != 0) {
        AF_ERR("AFFW HLLC: Cannot create HLLC output mailbox.");
        return 1;
    }
    if (osal_mailbox_build_name(box, sizeof box, c->camera_name, "_0/mq_hllc_in") != 0 ||
        osal_mailbox_create(&c->mbx_hllc_in, box) != 0) {
        AF_ERR("AFFW HLLC: Cannot create HLLC input mailbox.");
        osal_mailbox_release(&c->mbx_hllc_out);
        return 1;
    }
    HllcCreate& cr = c->hllc_create;
    // Also supplies the terminator of cr.name, because the two copies below write the characters
    // of the name and the "_0" without a closing zero.
    memset(&cr, 0, sizeof cr);
    cr.get_state = hai_lens_get_state;
    cr.move = hai_lens_move;
    cr.hal_handle = c->camera_id;
    memcpy(cr.name, c->camera_name, len);
    memcpy(cr.name + len, "_0", 2);
    // Tells a task that never started from one that started but failed its handshake; only the
    // latter can be sent an exit request.
    bool started = false;
    int32_t result = 1;
    if (hllc_create(&cr) != 0) {
        AF_ERR("AFFW HLLC: Can not create HLLC thread.");
    } else {
        started = true;
        // The handshake passes only if the write succeeds, an answer arrives in time, its command
        // is init with the reply flag, and its status is 0. Any other outcome leaves result at 1.
        c->lens_msg.cmd = CAM3A_CMD_HLLC_INIT;
        c->lens_msg.status = 0;
        c->lens_msg.size = 0;
        if (osal_mailbox_write(&c->mbx_hllc_in, &c->lens_msg) != 0) {
            AF_ERR("AFFW HLLC: Can not send message to HLLC.");
        } else if (read_answer(c) != 0) {
            AF_ERR("AFFW HLLC: Can not receive message from HLLC.");
        } else if (c->lens_msg.cmd != (CAM3A_CMD_HLLC_INIT | CAM3A_MSG_REPLY_FLAG)) {
            AF_ERR("AFFW HLLC: Wrong message received (%ld)", long(c->lens_msg.cmd & 0x7FFFFFFFu));
        } else if (c->lens_msg.status != 0) {
            AF_ERR("AFFW HLLC: Wrong message status.");
        } else {
            result = 0;
        }
    }
    if (result != 0) {
        // Nothing stays behind a failed start: the task is stopped, the
        // mailboxes released.
        if (started) {
            // Must run before the mailboxes are released, since the exit request and its answer
            // travel through them. Its failure count is dropped because the start has failed
            // anyway.
            stop_task(c);
            hllc_delete(&cr);
        }
        osal_mailbox_release(&c->mbx_hllc_in);
        osal_mailbox_release(&c->mbx_hllc_out);
        return 1;
    }
    AF_INF(0x8u, "AFFW HLLC: Exit %s", "ok");
    return 0;
}

// Carries on after a failure so that every resource gets its release, and returns the number of
// failed steps, 0 meaning a clean stop.
int32_t affw_deinit_hllc(AffwContext* c) {
    AF_INF(0x8u, "AFFW HLLC: ");
    if (!c) return 1;
    int32_t failures = stop_task(c);
    if (osal_mailbox_release(&c->mbx_hllc_in) != 0) {
        AF_ERR("AFFW HLLC: Can not destroy HLLC_IN mailbox");
        ++failures;
    }
    if (osal_mailbox_release(&c->mbx_hllc_out) != 0) {
        AF_ERR("AFFW HLLC: Can not destroy HLLC_OUT mailbox");
        ++failures;
    }
    hllc_delete(&c->hllc_create);
    AF_INF(0x8u, "AFFW HLLC: Exit %s", failures ? "fail" : "ok");
    return failures;
}

// Copies the lens tuning into one payload, sends it and waits for the answer. Lists that are too
// long are refused with 1 before anything is sent; otherwise the result is the number of failures.
int32_t affw_config_hllc(AffwContext* c) {
    AF_INF(0x8u, "AFFW HLLC: ");
    if (!c) return 1;
    const dcc_hllc& t = c->hllc_tuning;
    HllcCfgPayload p;
    // The whole structure is copied into the message later, so unused list entries and padding
    // must not carry stack contents.
    memset(&p, 0, sizeof p);
    p.lens_min = t.lens_min;
    p.lens_max = t.lens_max;
    p.step_time_us = t.step_time_us;
    p.back_ratio_den = t.back_ratio_den;
    p.back_ratio_num = t.back_ratio_num;
    memcpy(p.carried, t.reserved_bytes, sizeof p.carried);
    p.lens_type = t.lens_type;
    p.measurement_time = t.measurement_time;
    p.pwm_per_lsb_denom = t.pwm_per_lsb_denom;
    p.target_pos_thr = t.target_pos_thr;
    p.move2pos_timeout_max = t.move2pos_timeout_max;
    p.min_position_diff_thr = t.min_position_diff_thr;
    p.rough_step_size = t.rough_step_size;
    p.fine_step_size = t.fine_step_size;
    p.lens_reg_size = t.lens_reg_size;
    p.anti_hyst_step = t.anti_hyst_step;
    p.vcm_move_steps = t.vcm_move_steps;
    p.vcm_diff_delta = t.vcm_diff_delta;
    p.vcm_hyst_period_us = t.vcm_hyst_period_us;
    // The tuning record holds these two the other way round.
    p.vcm_aprox_step_delay = t.vcm_aprox_step_delay;
    p.vcm_min_us_per_lsb = t.vcm_min_us_per_lsb;
    p.vcm_diff_mv_time = t.vcm_diff_mv_time;
    p.vcm_diff_ps_time = t.vcm_diff_ps_time;
    p.test_steps_enable = t.test_steps_enable;
    // Checked before the count is narrowed to 16 bits and before the loop writes into the
    // payload's fixed arrays.
    if (t.test_steps_count > HLLC_TEST_STEPS_MAX) {
        AF_ERR("AFFW HLLC: Test steps count bigger than maximum. Check hllc_api_2.0 to see maximum size.");
        AF_INF(0x8u, "AFFW HLLC: Exit %s", "fail");
        return 1;
    }
    p.test_steps_count = uint16_t(t.test_steps_count);
    for (uint32_t i = 0; i < t.test_steps_count; ++i) {
        // With three steps but two times, the third step is sent with time 0. A missing steps list
        // sends zeros and keeps the count.
        p.test_steps[i] = t.test_steps ? t.test_steps[i] : 0;
        // A waits list shorter than the steps gives 0 for the rest.
        p.test_times[i] = t.test_times && i < t.test_times_count ? t.test_times[i] : 0;
    }
    // Only the exact value 1 enables the list. With any other value the count becomes 0, and then
    // even an overlong list is not refused.
    const uint32_t driverWords = t.driver_tuning_enable == 1 ? t.driver_tuning_count : 0;
    if (driverWords > HLLC_DRIVER_TUNING_MAX) {
        AF_ERR("AFFW HLLC: Lens driver tuning array bigger than maximum. Check hllc_api_2.0 to see maximum size.");
        AF_INF(0x8u, "AFFW HLLC: Exit %s", "fail");
        return 1;
    }
    p.driver_tuning_count = driverWords;
    for (uint32_t i = 0; i < driverWords; ++i) p.driver_tuning[i] = t.driver_tuning ? t.driver_tuning[i] : 0;
    int32_t failures = 0;
    c->lens_msg.cmd = CAM3A_CMD_HLLC_CFG;
    c->lens_msg.status = 0;
    c->lens_msg.size = HLLC_CFG_PAYLOAD_SIZE;
    memcpy(c->lens_msg.payload, &p, sizeof p);
    // A failed write is counted but does not end the call; the read below still takes place, so
    // the result can be 2.
    if (osal_mailbox_write(&c->mbx_hllc_in, &c->lens_msg) != 0) {
        AF_ERR("AFFW HLLC: Can not send message to HLLC.");
        ++failures;
    }
    // The answer of a move whose wait ran out may come in first: it is of
    // no request any more and is dropped (at most a mailbox's worth).
    int32_t got = read_answer(c);
    // Such an answer can be left over when affw_reset_context gives up waiting and clears the
    // pending flag. Only move answers are skipped; any other command ends the loop and is judged
    // below.
    for (uint32_t n = 0; got == 0 && n < OSAL_MAILBOX_DEPTH && is_move_answer(c->lens_msg.cmd); ++n) {
        AF_ERR("AFFW HLLC: Late lens answer dropped: %d.", int(c->lens_msg.cmd & 0x7FFFFFFFu));
        got = read_answer(c);
    }
    if (got != 0) {
        AF_ERR("AFFW HLLC: Can not receive message from HLLC.");
        ++failures;
    } else if (c->lens_msg.cmd != (CAM3A_CMD_HLLC_CFG | CAM3A_MSG_REPLY_FLAG)) {
        AF_ERR("AFFW HLLC: Unknown message received: %d.", int(c->lens_msg.cmd));
        ++failures;
    } else if (c->lens_msg.status != 0) {
        AF_ERR("AFFW HLLC: Wrong message status.");
        ++failures;
    }
    AF_INF(0x8u, "AFFW HLLC: Exit %s", failures ? "fail" : "ok");
    return failures;
}

// Sends the time stamp and expects no answer, so nothing is read back and a failed write goes
// unreported. It overwrites lens_msg, so an answer still needed from there must be used first.
void affw_h3a_time_send(AffwContext* c) {
    if (!c) return;
    c->lens_msg.cmd = CAM3A_CMD_HLLC_H3A_TIME;
    c->lens_msg.status = 0;
    c->lens_msg.size = 4;
    memcpy(c->lens_msg.payload, &c->h3a_time_stamp, 4);
    osal_mailbox_write(&c->mbx_hllc_in, &c->lens_msg);
}

// Takes the start time, end time and position from a move answer. Neither command nor status is
// checked here, so the caller has to do that first, as affw_reset_context does.
int32_t affw_parse_hllc_message(AffwContext* c, const Cam3AThreadMsg* m) {
    if (!c || !m) return 1;
    HllcMoveReply r;
    // Copying the payload out avoids any demand on its alignment, and lets m point at the
    // context's own lens_msg.
    memcpy(&r, m->payload, sizeof r);
    c->lens_start_time = r.move_start_time;
    c->lens_end_time = r.move_end_time;
    c->lens_position = r.position;
    AF_INF(0x10u, "AFFW : Lens moved to possition %d.", int(r.position));
    AF_INF(0x10u, "AFFW : context->lens_start_time = %d", int(r.move_start_time));
    AF_INF(0x10u, "AFFW : context->lens_end_time = %d", int(r.move_end_time));
    // The profiling copies are refreshed only while profiling is on; otherwise they keep their
    // earlier values.
    if (c->affw_tuning.profiling_enable) {
        c->prof_lens_start = r.move_start_time;
        c->prof_lens_end = r.move_end_time;
        c->prof_lens_position = r.position;
    }
    return 0;
}

}  // extern "C"
