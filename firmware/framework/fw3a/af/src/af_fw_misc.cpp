// The auto-focus plug-in's per-frame algorithm step with its frame-timing
// checks, the lens reply check and the lens requests, the real lens
// position, the focus report, the results and tuning dumps at the end of a
// search, and the lens calibration from the module EEPROM.
#include <stdio.h>
#include <string.h>

#include "af_fw.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/af/src/af_fw_misc"
#include "affw_trace.h"

extern "C" {
// The default 7 sets bits 0 to 2, so the block in affw_correct_lens_pos that tests bit 9 is off
// until that bit is set.
uint32_t affw_trace_misc = 7;
}

namespace {

// Counts words from the payload, so index 0 is the first word after the message's header fields.
uint32_t* msg_words(Cam3AThreadMsg* m) { return reinterpret_cast<uint32_t*>(m->payload); }

// Drops a frame without calling it an error: the state goes back to waiting for statistics and
// af_status is untouched. The report is still filled, so the caller has a valid result for the
// skipped frame.
void skip_for_timing(AffwContext* c, AffwResult* out) {
    affw_put_trace_sample(c, AFFW_PROF_HLLC_SKIP_TS);
    AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Skipping frame due to timestamp...");
    AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Last Lens Move time: %u", unsigned(c->lens_end_time));
    ++c->maker_note.skipped_frames;
    c->state = AFFW_STATE_WAIT_H3A;
    affw_output_fill(c, out);
}

// Ends the frame as a failure and returns 1, so that affw_algo_exec can return the call directly.
// af_status has to be set before affw_output_fill, which copies it into the report.
int32_t fail_frame(AffwContext* c, AffwResult* out, int32_t* status, const char* why) {
    AFFW_E("%s", why);
    ++c->maker_note.skipped_frames;
    c->state = AFFW_STATE_FAIL;
    c->maker_note.af_status = AFFW_STATUS_FAILED;
    affw_output_fill(c, out);
    *status = 1;
    return 1;
}

// Time to read out the active rows in microseconds, with the clock divided by 16384 and 61
// standing for 1000000 / 16384. A clock of 163840000 gives div 10000, so 1000 rows of 2000 pixels
// take 1000 * 61 * 2000 / 10000 = 12200 us. A clock below 16384 gives 0 instead of a division by
// zero.
uint32_t active_time(const AffwContext* c) {
    const uint32_t div = c->sensor.pixel_clock >> 14;
    return div ? uint32_t(uint64_t(c->sensor.active.height) * 61u * c->sensor.full.width / div) : 0;
}

// The plain check: 1 when the frame may be used.
bool plain_timing_ok(AffwContext* c) {
    const uint32_t ts = c->h3a_time_stamp, end = c->lens_end_time, exp = c->exposure_time;
    // The signed difference stays right when the 32-bit counter wraps between the two times. The
    // magnitude is formed in 64 bits because the most negative 32-bit value has no positive
    // counterpart.
    const int32_t d = int32_t(ts - end);
    const uint64_t mag = d < 0 ? uint64_t(-int64_t(d)) : uint64_t(d);
    // Statistics stamped slightly before the stop keep their negative value and fail the test
    // below. With an exposure of 10000, a stamp 5000 before the stop gives -5000.
    int64_t elapsed = d;
    // Statistics stamped more than twice the exposure before the lens's
    // stop count as a wrap of the counters. Statistics stamped after it are
    // that long after it, however long: the window's read-out can take
    // longer than twice the exposure, and a frame whose window began its
    // exposure while the lens moved must be kept out.
    if (d < 0 && mag > 2ull * exp) elapsed = int64_t(uint32_t(end - ts - 1u));
    const uint32_t active = active_time(c);
    // The window's height is on a scale of 256, so this is the exposure plus the share of the
    // read-out that the window takes. Exposure 10000, read-out 12200 and height 128 give 10000 +
    // 6100 = 16100, and the stamp must be at least that long after the lens stopped.
    const int64_t threshold = int64_t(exp) + ((uint64_t(active) * c->input.winHeight) >> 8);
    AFFW_I(affw_trace_misc, 4,
           "AFFW Miscelaneous: \nH3A_ts: %u\nFr_num: %u\nLens_time %u\nActive_time %u\nExp_time %u\ntemp1_time "
           "%d\ntemp2_time %d",
           unsigned(ts), unsigned(c->frame_number), unsigned(end), unsigned(active), unsigned(exp), int(elapsed),
           int(threshold));
    return elapsed >= threshold;
}

// The table follows the numeric order of the focus modes, so a new mode has to be added at its own
// index and the bound raised with it.
const char* mode_name(uint8_t m) {
    static const char* const names[] = {"AF_MODE_AUTO",      "AF_MODE_MACRO",  "AF_MODE_PORTRAIT",
                                        "AF_MODE_INFINITY",  "AF_MODE_HYPERFOCAL", "AF_MODE_EXTENDED",
                                        "AF_MODE_MANUAL",    "AF_MODE_CONTINUOUS", "AF_MODE_CONTINUOUS_NORMAL",
                                        "AF_MODE_CONTINUOUS_EXTENDED"};
    return m < 10 ? names[m] : "UNKNOWN";
}

const char* type_name(uint8_t t) {
    static const char* const names[] = {"AF_SEARCH_TYPE_MRS", "AF_SEARCH_TYPE_GS", "AF_SEARCH_TYPE_MRS_ZS",
                                        "AF_SEARCH_TYPE_GS_ZS"};
    return t < 4 ? names[t] : "UNKNOWN";
}

// An estimate, not a measurement: frames times the longer of the present exposure and the minimum
// frame time. Twelve frames at 40000 us, if that is above the minimum, give 480000 us.
uint32_t af_time(const AffwContext* c) {
    const uint32_t frame = c->exposure_time > AFFW_MIN_FRAME_US ? c->exposure_time : AFFW_MIN_FRAME_US;
    return uint32_t(c->maker_note.total_frames) * frame;
}

// The selected paxel list of the search (its output's, else the copy).
const int16_t* selected_list(const AffwContext* c) {
    // affw_algo_exec refreshes the copy after a successful search step, so a list can be read even
    // when there is no search output.
    return c->af_output ? c->af_output->paxel_list : c->window_list;
}

}  // namespace

extern "C" {

// ---- the algorithm step ------------------------------------------------------------------------

int32_t affw_algo_check_non_mde(AffwContext* c) { return plain_timing_ok(c) ? 0 : 1; }

// Puts the lens's start and stop and the frame's computed time on running microsecond counters and
// accepts the frame if the lens had stopped by then. The counters and previous times live in the
// context, so it must run once per frame; a second call with the same lens times resets them.
int32_t affw_mde_valid_frame(AffwContext* c) {
    // An unchanged start or stop time means there is no complete new move to measure from. The
    // counters restart from 0, so the steps below load each with its time modulo one second, and
    // the frame is still judged.
    if (c->lens_end_time == c->prev_lens_end || c->lens_start_time == c->prev_lens_start) {
        c->prev_leof_time = c->prev_leof_us = c->prev_lens_end = c->prev_lens_start = 0;
        c->leof_us = c->lens_st_us = c->lens_end_us = 0;
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous:   !UNVALID DATA!  ");
    }
    const uint32_t H = c->sensor.active.height, rows = c->h3a_rows;
    // Share of the read-out from the top of the frame to the bottom of a vertically centred
    // window. With 1000 rows, a window of 200 and a read-out of 30000 us, that is 30000 * (200 +
    // 400) / 1000 = 18000 us. A height of 0 gives 0.
    const uint32_t q = H ? uint32_t(uint64_t(c->active_readout_time) * (rows + (H - rows) / 2u) / H) : 0;
    c->leof_time = c->h3a_time_stamp + c->max_exposure_time - q;
    // Adds the time since the last call, taking a smaller value as a wrap at one second: from
    // 990000 to 10000 is 20000. Whole seconds are dropped by the modulo, so longer gaps count only
    // by their remainder.
    auto advance = [](uint32_t& counter, uint32_t now, uint32_t& prev) {
        uint32_t d = now >= prev ? now - prev : now + 1000000u - prev;
        counter += d % 1000000u;
        prev = now;
    };
    advance(c->leof_us, c->leof_time, c->prev_leof_time);
    advance(c->lens_end_us, c->lens_end_time, c->prev_lens_end);
    advance(c->lens_st_us, c->lens_start_time, c->prev_lens_start);
    // Both later events belong after the lens's start, so one that appears earlier has crossed a
    // second boundary. A start at 900000 and a frame time at 100000 become 900000 and 1100000.
    if (c->leof_us < c->lens_st_us) c->leof_us += 1000000u;
    if (c->lens_end_us < c->lens_st_us) c->lens_end_us += 1000000u;
    AFFW_I(affw_trace_misc, 4, "leof_time->%d   lens_end_time->%d   lens_st_time->%d", int(c->leof_time),
           int(c->lens_end_time), int(c->lens_start_time));
    AFFW_I(affw_trace_misc, 4, "leof_us->%d   lens_end_us->%d   lens_st_us->%d", int(c->leof_us), int(c->lens_end_us),
           int(c->lens_st_us));
    return c->lens_end_us <= c->leof_us ? 1 : 0;
}

// Depends on the counters that affw_mde_valid_frame has just advanced, so it must follow that call
// on the same frame. It runs for accepted frames only.
void affw_fill_move_prms(AffwContext* c) {
    c->lens_start2eof_us = c->leof_us - c->lens_st_us;
    c->lens_end2eof_us = c->leof_us - c->lens_end_us;
    c->prev2curr_eof_us = c->leof_us - c->prev_leof_us;
    const int64_t H = c->sensor.active.height, top = c->sensor.active.top, rows = c->h3a_rows;
    // Rows from the centred window's first row down to the end of the frame. With 1000 active
    // rows, top 0 and a window of 200, start is 600 and end is 400; both are held at 0 or above
    // because they are cast to unsigned below.
    int64_t start = H - top - (H - rows) / 2;
    if (start < 0) start = 0;
    int64_t end = start - rows;
    if (end < 0) end = 0;
    // Row time in 1/256 us, since 100 ms is 100000 us and 100000 * 256 = 25600000. At 3000 rows
    // per 100 ms this is 8533, about 33.3 us, and 600 rows come to (8533 * 600) >> 8 = 19999 us.
    const uint32_t line = c->rows_per_100ms ? 25600000u / c->rows_per_100ms : 0;
    const uint32_t blank = c->max_exposure_time - c->active_readout_time;
    c->woi_start2eof_us = blank + uint32_t((uint64_t(line) * uint64_t(start)) >> 8);
    c->woi_end2eof_us = blank + uint32_t((uint64_t(line) * uint64_t(end)) >> 8);
    // Stored last because prev2curr_eof_us above still needs the old value. Skipped frames do not
    // get here, so that interval runs from the last accepted frame unless the counters were reset.
    c->prev_leof_us = c->leof_us;
}

int32_t affw_paxels_fill(AffwContext* c) {
    if (c->focus_mode > AF_MODE_CONTINUOUS_EXTENDED) {
        AFFW_E("AFFW Miscelaneous: Unexpected focus mode!");
        return 1;
    }
    if (affw_af_paxels_fill(c) != 0) {
        AFFW_E("AFFW Miscelaneous: %d H3A windows more than expected!", int(c->input.winCount));
        return 1;
    }
    return 0;
}

// Replaces the search while a filter is being tested: it logs the position and both focus sums of
// the first paxel, then asks for one fixed step per frame through the same output record the
// search uses.
void affw_filter_test_frame(AffwContext* c) {
    const dcc_affw& t = c->affw_tuning;
    AfSearchOutput* o = c->af_output;
    if (c->fv_file) {
        char* line = static_cast<char*>(VKMM_OSAL_Malloc(1024, 0, 0, 0, nullptr));
        // Without memory for the line, the sample is lost but the lens still steps on.
        if (line) {
            snprintf(line, 1024, "%d\t%d\t%d\n", int(c->lens_position), int(c->af_paxels[0].fv_sum_1),
                     int(c->af_paxels[0].fv_sum_2));
            affw_debug_append(c->fv_file, line);
            VKMM_OSAL_Free(line);
        }
    }
    if (o) {
        // A step of 0 would never bring the lens to lens_max, so such frames are counted and the
        // test ends at AFFW_FILTER_TEST_ZERO_STEPS. At the end the target is an absolute position,
        // lens_min, whereas the stepping branch gives a relative distance.
        if (c->af_tuning.lens_max > c->lens_position && c->zero_steps < AFFW_FILTER_TEST_ZERO_STEPS) {
            o->move_kind = AF_MOTOR_MOVE;
            o->target = t.filter_test_step;
            o->finished = 0;
            if (t.filter_test_step == 0) ++c->zero_steps;
        } else {
            o->move_kind = AF_MOVE2POS_ALT;
            o->target = c->af_tuning.lens_min;
            o->finished = 1;
        }
    }
}

// Returns 1 when the frame was dropped or failed, with out already filled, and 0 when the caller
// can go on to the lens move. status becomes 1 only for a failure, so a skip for timing leaves it
// 0.
int32_t affw_algo_exec(AffwContext* c, AffwResult* out, int32_t* status) {
    *status = 0;
    if (!(c->flags & AFFW_FLAG_TIMING)) {
        if (!plain_timing_ok(c)) {
            skip_for_timing(c, out);
            return 1;
        }
    } else {
        if (!affw_mde_valid_frame(c)) {
            AFFW_I(affw_trace_misc, 4, "number_skipped_frms leof < lens ->%d", int(c->maker_note.skipped_frames) + 1);
            skip_for_timing(c, out);
            return 1;
        }
        // The intervals and the real lens position are worked out before the statistics go to the
        // search, and only for a frame whose timing was accepted.
        affw_fill_move_prms(c);
        affw_correct_lens_pos(c);
    }
    if (affw_paxels_fill(c) != 0) return fail_frame(c, out, status, "AFFW Miscelaneous: H3A fill error!");
    const dcc_affw& t = c->affw_tuning;
    AfSearchOutput* o = c->af_output;
    if (t.filt_select_enable == 1) {
        affw_filter_test_frame(c);
    } else {
        // Set before the early return below, so that a frame left out there cannot repeat the lens
        // move of the last search step.
        if (o) o->move_kind = AF_NONE;
        // The search gets a frame only if its real position is no lower than the last one and no
        // higher than where the lens stopped. With 100 before and the lens at 140, a real position
        // of 125 passes and 90 is skipped. The skip returns 0, and the lens request then finds
        // AF_NONE.
        if (!(c->prev_real_lens_position <= c->real_lens_position && c->real_lens_position <= c->lens_position)) {
            ++c->maker_note.skipped_frames;
            return 0;
        }
        affw_put_trace_sample(c, AFFW_PROF_AF_CALC_START);
        const int32_t r = affw_af_algo_lib_exec(c);
        ++c->maker_note.iterations;
        if (r != 0) {
            AFFW_E("AFFW Miscelaneous: Unsuccessful process in AF algorithm");
            return fail_frame(c, out, status, "AFFW Miscelaneous: Unsuccessful process in algorithm");
        }
        // Read again after the search ran, because the pointer taken earlier may no longer be the
        // current output.
        o = c->af_output;
        if (o) memcpy(c->window_list, o->paxel_list, sizeof c->window_list);
    }
    affw_put_trace_sample(c, AFFW_PROF_AF_CALC_END);
    affw_put_hllc_sample(c);
    return 0;
}

// ---- the lens ------------------------------------------------------------------------------------

int32_t affw_check_lens(AffwContext* c, AffwResult* out, int32_t* status) {
    *status = 0;
    // Polls without waiting. A late answer leaves the pending flag and expected_reply as they are,
    // so the same answer is still accepted on a later frame.
    if (osal_mailbox_readtimed(&c->mbx_hllc_out, &c->lens_msg, 0) != 0) {
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Acknowledge from lens not received... Skipping frame...");
        affw_put_trace_sample(c, AFFW_PROF_HLLC_SKIP);
        ++c->maker_note.skipped_frames;
        affw_output_fill(c, out);
        return 1;
    }
    if (c->lens_msg.cmd != c->expected_reply) {
        AFFW_E("AFFW Miscelaneous: Wrong message expected %ld received (%ld)", long(c->expected_reply & 0x7FFFFFFFu),
               long(c->lens_msg.cmd & 0x7FFFFFFFu));
        // No answer is outstanding any more: the next control must not wait.
        c->expected_reply = 0;
        c->flags &= ~AFFW_FLAG_LENS_PENDING;
        ++c->maker_note.skipped_frames;
        c->state = AFFW_STATE_FAIL;
        c->maker_note.af_status = AFFW_STATUS_FAILED;
        affw_output_fill(c, out);
        *status = 1;
        return 1;
    }
    // Cleared before the status test, because even a failed move has been answered and nothing
    // more is due from the lens.
    c->flags &= ~AFFW_FLAG_LENS_PENDING;
    c->expected_reply = 0;
    if (c->lens_msg.status == 0) {
        // The answer's times and position go into the context first, so that the end-of-move
        // sample is taken after them.
        affw_parse_hllc_message(c, &c->lens_msg);
        affw_put_trace_sample(c, AFFW_PROF_HLLC_END);
        return 0;
    }
    AFFW_E("AFFW Miscelaneous: Error in lens movement");
    c->state = AFFW_STATE_FAIL;
    c->maker_note.af_status = AFFW_STATUS_FAILED;
    affw_output_fill(c, out);
    *status = 1;
    return 1;
}

void affw_lens_move(AffwContext* c) {
    if (c->focus_mode > AF_MODE_CONTINUOUS_EXTENDED) {
        AFFW_E("AFFW Miscelaneous: Unexpected focus mode!");
        return;
    }
    affw_af_lens_move(c);
}

// Turns the search's wish into one lens message and records which answer to expect. Without a
// search output the kind is AF_NONE and nothing is sent.
void affw_af_lens_move(AffwContext* c) {
    const AfSearchOutput* o = c->af_output;
    const uint8_t kind = o ? o->move_kind : AF_NONE;
    Cam3AThreadMsg& m = c->lens_msg;
    m.status = 0;
    m.size = 16;
    uint32_t* w = msg_words(&m);
    // Builds a request for an absolute position. The record is zeroed first so that fields not set
    // here do not carry stack contents to the lens task.
    auto move2pos = [&](int32_t target, uint32_t mode, uint8_t final) {
        HllcMove2PosRequest r;
        memset(&r, 0, sizeof r);
        r.target = target;
        r.mode = mode;
        r.h3a_time = c->h3a_time_stamp;
        r.use_history = final;
        m.cmd = CAM3A_CMD_HLLC_MOV2POS;
        memcpy(w, &r, sizeof r);
    };
    switch (kind) {
    // Going home sets neither the moved flag nor the running status, unlike the two kinds of
    // search move below.
    case AF_HOME:
        AFFW_I(affw_trace_af, 6, "AFFW AF: AF_HOME: %d", int(o->home));
        move2pos(o->home, 2, 0);
        break;
    case AF_MOVE2POS:
    case AF_MOVE2POS_ALT:
        AFFW_I(affw_trace_af, 6, "AFFW AF: AF_MOVE2POS: %d", int(o->target));
        move2pos(o->target, kind == AF_MOVE2POS ? 0 : 2, 1);
        c->flags |= AFFW_FLAG_LENS_MOVED;
        c->maker_note.af_status = AFFW_STATUS_RUNNING;
        break;
    case AF_MOTOR_MOVE: {
        AFFW_I(affw_trace_af, 6, "AFFW AF: AF_MOTOR_MOVE: %d", int(o->target));
        HllcMoveRequest r;
        memset(&r, 0, sizeof r);
        // The target is a distance from the present position here, not a position, which is why it
        // goes into steps of a different request.
        r.steps = o->target;
        r.mode = 1;
        r.h3a_time = c->h3a_time_stamp;
        m.cmd = CAM3A_CMD_HLLC_MOVE;
        memcpy(w, &r, sizeof r);
        c->flags |= AFFW_FLAG_LENS_MOVED;
        c->maker_note.af_status = AFFW_STATUS_RUNNING;
        break;
    }
    default:
        AFFW_I(affw_trace_af, 6, "AFFW AF: AF_NONE:");
        // With no request sent there will be no answer, so the pending flag has to go, or the next
        // check would wait for one.
        c->flags &= ~(AFFW_FLAG_LENS_PENDING | AFFW_FLAG_LENS_MOVED);
        c->maker_note.af_status = AFFW_STATUS_NO_SEARCH;
        return;
    }
    // Saved in the context because the answer will be read into this same message buffer, where
    // the request's command is lost. It is set before the write, so the expectation stands before
    // the task can answer.
    c->expected_reply = m.cmd | CAM3A_MSG_REPLY_FLAG;
    osal_mailbox_write(&c->mbx_hllc_in, &m);
    affw_put_trace_sample(c, AFFW_PROF_HLLC_START);
    c->flags |= AFFW_FLAG_LENS_PENDING;
}

// Estimates the average lens position during the window's exposure by weighting time at the old
// position, time moving and time at the new one. Only forward moves are averaged; for the rest the
// stop position stands. For prev 100, cur 200, a move from 1000 to 3000, stamp 4000, exposure 2000
// and height 255, the result is 187, traced in the steps below.
void affw_correct_lens_pos(AffwContext* c) {
    const int32_t cur = c->lens_position, prev = c->prev_lens_position;
    c->real_lens_position = cur;
    if (!(prev < cur)) return;
    const uint32_t ls = c->lens_start_time, le = c->lens_end_time, T = c->h3a_time_stamp, exp = c->exposure_time;
    uint32_t D = le - ls;
    if (ls > le) D = ls;
    // The exposure is scaled by the window's height out of 255, giving the time before the stamp
    // at which the averaging begins. In the example the offset is 2000 and S is 2000.
    const uint32_t offset = uint32_t(uint64_t(exp) * c->input.winHeight / 255u);
    uint32_t S = T - offset;
    if (offset > T) S = offset;
    // The part of the move that was over before the averaging began. A start more than twice the
    // exposure after S is taken as a counter wrap. The example gives B = 2000 - 1000 = 1000.
    uint32_t B = 0;
    if (ls < S || ls > S + 2u * exp) {
        B = S - ls;
        if (ls > S) B = T - (S - ls);
    }
    // The part of the move still to come at the stamp; 0 in the example, as the lens stopped at
    // 3000, before 4000.
    uint32_t A = 0;
    if (T < le || T + 2u * exp < ls) {
        A = le - T;
        if (T > le) A = T;
    }
    const uint32_t O = D - B - A;
    // What is left is the moving time inside the exposure, 2000 - 1000 = 1000 here. If the move
    // ended before S, B exceeds D and the unsigned result wraps: 2000 - 2500 becomes 4294966796,
    // above D, and the stop position is kept.
    if (O == 0 || O > D) return;
    uint32_t L = T - S;
    if (S > T) L = S;
    int64_t P1, t1, P2, t2;
    if (B == 0) {
        P1 = prev;
        t1 = S < ls ? int64_t(ls - S) : 0;
    } else {
        // The lens is taken to move at constant speed, so its position when the averaging begins
        // is 100 + 100 * 1000 / 2000 = 150. It was already moving then, so no time is spent at the
        // old position.
        P1 = prev + int64_t(cur - prev) * B / D;
        t1 = 0;
    }
    if (A == 0) {
        P2 = cur;
        // Time at rest on the new position before the stamp, 4000 - 3000 = 1000 in the example.
        t2 = le < T ? int64_t(T - le) : 0;
    } else {
        P2 = cur - int64_t(A) * (cur - prev) / D;
        t2 = 0;
    }
    // The moving part counts with the mean of its two end positions: (1000 * 200 + 1000 * 175) /
    // 2000 = 187. An empty exposure has no average, so the stop position is used instead of
    // dividing by 0.
    int64_t real = L ? int64_t(uint32_t(uint64_t(t2 * cur + int64_t(O) * ((P1 + P2) / 2) + t1 * prev) / L)) : cur;
    // Held between the old and the new position, because affw_algo_exec skips a frame whose real
    // position lies above lens_position.
    if (real > cur) real = cur;
    if (real < prev) real = prev;
    c->real_lens_position = int32_t(real);
    if (affw_trace_misc & (1u << 9)) {
        AFFW_I(affw_trace_misc, 9, "=============================================================");
        AFFW_I(affw_trace_misc, 9, "AFFW Miscelaneous: Exposure time: %u", unsigned(exp));
        AFFW_I(affw_trace_misc, 9, "H3A time stamp: %u", unsigned(T));
        AFFW_I(affw_trace_misc, 9, "Lens start: %u", unsigned(ls));
        AFFW_I(affw_trace_misc, 9, "Lens end: %u", unsigned(le));
        AFFW_I(affw_trace_misc, 9, "Current lens pos: %u", unsigned(cur));
        AFFW_I(affw_trace_misc, 9, "Previous lens pos: %u", unsigned(prev));
        AFFW_I(affw_trace_misc, 9, "Real lens pos: %u", unsigned(c->real_lens_position));
        AFFW_I(affw_trace_misc, 9, "=============================================================");
    }
}

// ---- the focus report ------------------------------------------------------------------------------

int32_t affw_get_distance(const AffwContext* c) {
    const int32_t f = c->affw_tuning.focal_length, t = c->affw_tuning.image_travel;
    const int32_t span = c->af_tuning.lens_max - c->af_tuning.lens_min;
    if (span == 0) return -1;
    // The lens's offset from infinity, scaled to the image travel, gives the image distance, and
    // the thin-lens rule f * v / (v - f) gives the object distance. With f 4000, travel 300, span
    // 300 and an offset of 100, v is 4100 and the distance 4000 * 4100 / (100 * 1000) = 164 mm.
    const int32_t v = f + int32_t(int64_t(c->lens_position - c->af_tuning.infinity) * t / span);
    int32_t d = -1;
    // At or beyond infinity v - f is not positive and no finite distance exists. Callers get -1,
    // which affw_output_fill reports as the infinity case.
    if (!(v < 0 || v <= f)) d = int32_t(int64_t(f) * v / (int64_t(v - f) * 1000));
    AFFW_I(affw_trace_misc, 10, "AFFW Miscelaneous: Distance to image mm %d", int(d));
    return d;
}

void affw_focus_window(const AffwContext* c, AffwResult* out) {
    const AffwProcessInput& in = c->input;
    const int32_t across = in.h3aCountX, down = in.h3aCountY;
    const int32_t aL = int16_t(in.winStartX), aT = int16_t(in.winStartY);
    const int16_t* list = selected_list(c);
    // A first entry that is negative or one past the last paxel does not name a paxel, and the
    // zones are used instead. The grid sizes are tested too because they divide below.
    if (list[0] >= 0 && list[0] != across * down && across > 0 && down > 0) {
        // The window is taken as centred on a scale of 255, so the same margin is cut from both
        // sides. A margin of 15 with 9 paxels across gives (255 - 30) / 9 = 25 per paxel.
        const int16_t pw = int16_t((255 - 2 * aL) / across), ph = int16_t((255 - 2 * aT) / down);
        const int32_t row = list[0] / across, col = list[0] % across;
        out->top = int16_t(aT + row * (255 - 2 * aT) * ph / 255);
        out->left = int16_t(aL + col * (255 - 2 * aL) * pw / 255);
        // The list ends at its first negative entry and is read as running row by row, so a drop
        // in the column marks a new row. With 9 across, the list 10, 11, 19, 20 has two paxels in
        // the first row and one drop, giving 2 paxel widths by 2 paxel heights.
        uint32_t sameRow = 0, rows = 0;
        for (uint32_t i = 0; i < AF_SEARCH_MAX_PAXELS && list[i] >= 0; ++i)
            if (list[i] / across == row) ++sameRow;
        for (uint32_t i = 0; i + 1 < AF_SEARCH_MAX_PAXELS && i < 224 && list[i] >= 0 && list[i + 1] >= 0; ++i)
            if (list[i + 1] % across < list[i] % across) ++rows;
        out->width = uint16_t(pw * int32_t(sameRow));
        out->height = int16_t(ph * int32_t(1 + rows));
        return;
    }
    int32_t top = int16_t(in.winStartY), left = int16_t(in.winStartX);
    uint32_t width = in.winWidth, height = in.winHeight;
    const uint32_t wgt = c->af_config.zone_weights;
    int32_t c1 = -1, c2 = -1, r1 = -1, r2 = -1;
    // Each of the 3 by 3 zones has a 2-bit weight, row by row from the low bits. The loop finds
    // the smallest block of columns and rows that encloses every zone with a nonzero weight.
    for (int32_t k = 0; k < 9; ++k) {
        if (((wgt >> (2 * k)) & 3u) == 0) continue;
        const int32_t r = k / 3, col = k % 3;
        if (c1 < 0 || col < c1) c1 = col;
        if (col > c2) c2 = col;
        if (r1 < 0 || r < r1) r1 = r;
        if (r > r2) r2 = r;
    }
    // The thirds are taken before the size is reduced, so that cuts on both sides use the same
    // unit. With width 240 and only the middle zone weighted, left moves by 80 and the width
    // becomes 240 - 80 - 80 = 80.
    const uint32_t cs = width / 3, rs = height / 3;
    if (c1 > 0) left += c1 * int32_t(cs), width -= uint32_t(c1) * cs;
    if (c2 < 2) width -= uint32_t(2 - c2) * cs;
    if (r1 > 0) top += r1 * int32_t(rs), height -= uint32_t(r1) * rs;
    if (r2 < 2) height -= uint32_t(2 - r2) * rs;
    out->top = int16_t(top);
    out->left = int16_t(left);
    out->width = uint16_t(width);
    out->height = int16_t(height);
}

// Reads lens_position and af_status from the context, so both must be up to date before the call.
// The two-camera code relies on this when it lends the left lens's position.
void affw_output_fill(AffwContext* c, AffwResult* out) {
    const int32_t d = affw_get_distance(c);
    if (d < 0) {
        out->nearLimit = AFFW_INFINITY_NEAR_LIMIT;
        out->farLimit = 0;
    } else {
        const uint32_t ud = uint32_t(d);
        // The limits lie around the distance: 1000 gives a near limit of 10000000 / 15000 = 666
        // and a far limit of 10000000 / 5000 = 2000. From 2000 on the far divisor is 0 or negative
        // and the far limit is reported as 0, as in the infinity case.
        out->nearLimit = ud * 10000u / (5u * ud + 10000u);
        const int32_t div = 10000 - 5 * d;
        const int32_t far = div ? int32_t(int64_t(d) * 10000 / div) : 0;
        out->farLimit = far < 0 ? 0 : far;
    }
    out->distance = d;
    out->lensPosition = c->lens_position;
    affw_focus_window(c, out);
    out->status = c->maker_note.af_status;
    AFFW_I(affw_trace_misc, 8, "AFFW Miscelaneous: Outputting status %d", int(out->status));
    AFFW_I(affw_trace_misc, 8, "AF Window: top - %d", int(out->top));
    AFFW_I(affw_trace_misc, 8, "left - %d", int(out->left));
    AFFW_I(affw_trace_misc, 8, "width - %d", int(out->width));
    AFFW_I(affw_trace_misc, 8, "height - %d", int(out->height));
}

// ---- results at the end of a search --------------------------------------------------------------

void affw_print_results(AffwContext* c) {
    const dcc_affw& t = c->affw_tuning;
    AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Enter (filt_select_enable=%d, forced_end=%d)",
           int(t.filt_select_enable), int((c->flags & AFFW_FLAG_FORCED_END) ? 1 : 0));
    // A filter test or a forced end has no search result worth recording, so the maker note stays
    // as it is. The tuning dump further down still runs.
    if (!(t.filt_select_enable == 1 || (c->flags & AFFW_FLAG_FORCED_END))) {
        const AfSearchOutput* o = c->af_output;
        const AfSearchInstance* lib = c->af_library;
        AffwMakerNote& m = c->maker_note;
        const int16_t* list = selected_list(c);
        m.final_position = o ? o->target : 0;
        m.zone_algorithm = list[0];
        // A record holds the lens position and the focus values of the first nine paxels, 10 words
        // or 40 bytes. Records start 52 bytes apart, so the last 12 bytes of each are not written
        // here.
        for (uint32_t i = 0; i < AFFW_MAKER_NOTE_ITERATIONS && lib; ++i) {
            uint32_t rec[10];
            rec[0] = uint32_t(lib->positions[i]);
            for (uint32_t p = 0; p < 9; ++p) rec[1 + p] = lib->fv1[p][i];
            memcpy(m.iteration_records + 52 * i, rec, sizeof rec);
        }
        // Must follow the assignment of final_position, which is the position bracketing starts
        // from.
        if (t.bracketing_enable == 1) affw_bracket_base = m.final_position;
        const bool ok = o && o->success != 0;
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: AF status: %s", ok ? "SUCCESS" : "FAIL");
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Lens final position: %d", int(m.final_position));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: ZONE ALG: %d", int(m.zone_algorithm));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Focus mode: %s", mode_name(c->focus_mode));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Focus spot weighting: -------------");
        const uint32_t w = c->af_config.zone_weights;
        for (int r = 0; r < 3; ++r) {
            // Three 2-bit weights make 6 bits per row, so row 1 is read at shifts 6, 8 and 10.
            AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Focus spot weighting: | %d | %d | %d |",
                   int((w >> (6 * r)) & 3u), int((w >> (6 * r + 2)) & 3u), int((w >> (6 * r + 4)) & 3u));
            AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Focus spot weighting: -------------");
        }
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Focus search type: %s",
               type_name(lib ? lib->search_type : c->af_config.search_type));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Analog gain: %d", int(c->analog_gain));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Exposure time: %d", int(c->exposure_time));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Total frames: %d", int(m.total_frames));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Skipped frames: %d", int(m.skipped_frames));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: AF iterations: %d", int(m.iterations));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: AF time: %dus", int(af_time(c)));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: AF steps:");
        // The library's first 24 sample positions, eight to a line.
        for (int r = 0; r < 3 && lib; ++r) {
            const int32_t* p = lib->positions + 8 * r;
            AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: { %5d %5d %5d %5d %5d %5d %5d %5d }", int(p[0]), int(p[1]),
                   int(p[2]), int(p[3]), int(p[4]), int(p[5]), int(p[6]), int(p[7]));
        }
        affw_print_trace_log(c);
    }
    if (t.dump_enable == 1) affw_dump_tun_data(c);
    AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Exit %s", "ok");
}

void affw_dump_tun_data(AffwContext* c) {
    char name[64];
    char line[1024];
    const AfSearchOutput* o = c->af_output;
    const AfSearchInstance* lib = c->af_library;
    const AffwMakerNote& m = c->maker_note;
    // Adds the filter index to the stem, so index 3 gives AF_Dump_resume_3.txt, and opens for
    // appending, so repeated searches add to one file. A null result has already been traced, and
    // the caller just returns.
    auto open = [&](const char* stem) -> AffwDebugFile* {
        snprintf(name, sizeof name, "%s%u.txt", stem, unsigned(c->filter_index));
        AffwDebugFile* f = affw_debug_open(name, "a");
        if (!f) {
            AFFW_E("AFFW Miscelaneous: Unable to create file: %d", __LINE__);
            AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Exit %s", "fail");
        }
        return f;
    };
    AffwDebugFile* f = open("AF_Dump_resume_");
    if (!f) return;
    const bool ok = o && o->success != 0;
    const char* const fmt[] = {"AF status: %s\n", "Lens final position: %d\n"};
    snprintf(line, sizeof line, fmt[0], ok ? "SUCCESS" : "FAIL");
    affw_debug_append(f, line);
    snprintf(line, sizeof line, fmt[1], int(o ? o->target : 0));
    affw_debug_append(f, line);
    const uint32_t zones = c->input.faceNum + c->input.regionNum;
    // The face and region counts come from the frame's input, so the loop is also held to twice
    // AFFW_MAX_RECTS.
    for (uint32_t i = 0; i < zones && i < 2 * AFFW_MAX_RECTS; ++i) {
        const char* const z[] = {"Zone user[%d] top:\n", "Zone user[%d] left:\n", "Zone user[%d] height:\n",
                                 "Zone user[%d] width:\n"};
        for (const char* zf : z) {
            snprintf(line, sizeof line, zf, int(i));
            affw_debug_append(f, line);
        }
        affw_debug_append(f, "\n");
    }
    snprintf(line, sizeof line, "Zone algorithm: %d\n", int(selected_list(c)[0]));
    affw_debug_append(f, line);
    snprintf(line, sizeof line, "Focus mode: %s\n", mode_name(c->focus_mode));
    affw_debug_append(f, line);
    snprintf(line, sizeof line, "Focus search type: %s\n", type_name(lib ? lib->search_type : 0));
    affw_debug_append(f, line);
    snprintf(line, sizeof line, "Analog gain: %d\n", int(c->analog_gain));
    affw_debug_append(f, line);
    snprintf(line, sizeof line, "Exposure time: %d\n", int(c->exposure_time));
    affw_debug_append(f, line);
    snprintf(line, sizeof line, "Total frames: %d\n", int(m.total_frames));
    affw_debug_append(f, line);
    snprintf(line, sizeof line, "Skipped frames: %d\n", int(m.skipped_frames));
    affw_debug_append(f, line);
    snprintf(line, sizeof line, "AF iterations: %d\n", int(m.iterations));
    affw_debug_append(f, line);
    snprintf(line, sizeof line, "AF time: %dus\n\n", int(af_time(c)));
    affw_debug_append(f, line);
    // Closed before the library test, because f is reused for the two table files and the early
    // return would otherwise leave this one open.
    affw_debug_close(f);
    if (!lib) return;
    const uint32_t across = c->input.h3aCountX, down = c->input.h3aCountY;
    for (int table = 0; table < 2; ++table) {
        f = open(table == 0 ? "AF_Dump_fv_" : "AF_Dump_gsum_");
        if (!f) return;
        // Walks every sample slot of the library, including those this search did not reach, so
        // the number of blocks in a file does not depend on the search.
        for (uint32_t k = 0; k < AF_SEARCH_MAX_SAMPLES; ++k) {
            snprintf(line, sizeof line, "Paxel grid: %dx%d\n", int(across), int(down));
            affw_debug_append(f, line);
            snprintf(line, sizeof line, "Lens position: %d\n", int(lib->positions[k]));
            affw_debug_append(f, line);
            for (uint32_t r = 0; r < down; ++r) {
                for (uint32_t col = 0; col < across; ++col) {
                    const uint32_t p = r * across + col;
                    // The grid comes from the frame's input and can be larger than the library's
                    // table; paxels past the table print as 0 and the grid keeps its shape.
                    const uint32_t v = p < AF_SEARCH_MAX_PAXELS ? (table == 0 ? lib->fv1[p][k] : lib->green[p][k]) : 0;
                    snprintf(line, sizeof line, "%13d ", int(v));
                    affw_debug_append(f, line);
                }
                affw_debug_append(f, "\n");
            }
            affw_debug_append(f, "\n\n");
        }
        affw_debug_append(f, "\n");
        affw_debug_close(f);
    }
}

// ---- lens calibration from the module EEPROM -------------------------------------------------------

int32_t affw_eeprom_apply(AffwContext* c, const EepromServer* server) {
    AFFW_I(affw_trace_misc, 3, "AFFW : ");
    if (c->affw_tuning.calibration_enable == 0) {
        AFFW_I(affw_trace_misc, 3, "AFFW : Calibration data switched off from DCC.");
        return 0;
    }
    EepromPosition e;
    memset(&e, 0, sizeof e);
    if (eeprom_read_lens_positions(server, &e) != 0) {
        AFFW_E("AFFW : Error reading lens EEPROM");
        return 1;
    }
    // Stored before the plausibility test, so the context holds what was read even when the data
    // is then rejected.
    c->calibration = e;
    AFFW_I(affw_trace_misc, 3, "AFFW : Maximal macro position: %d", int(e.mac_pos_max));
    AFFW_I(affw_trace_misc, 3, "AFFW : Typical macro position: %d", int(e.mac_pos_typ));
    AFFW_I(affw_trace_misc, 3, "AFFW : Minimal macro position: %d", int(e.mac_pos_min));
    AFFW_I(affw_trace_misc, 3, "AFFW : Maximal infinity position: %d", int(e.inf_pos_max));
    AFFW_I(affw_trace_misc, 3, "AFFW : Typical infinity position: %d", int(e.inf_pos_typ));
    AFFW_I(affw_trace_misc, 3, "AFFW : Minimal infinity position: %d", int(e.inf_pos_min));
    AFFW_I(affw_trace_misc, 3, "AFFW : Piezo period: %d", int(e.period));
    AFFW_I(affw_trace_misc, 3, "AFFW : Piezo pulse time: %d", int(e.pulse_time));
    AFFW_I(affw_trace_misc, 3, "AFFW : Piezo TAH: %d", int(e.tah));
    AFFW_I(affw_trace_misc, 3, "AFFW : Piezo TAL: %d", int(e.tal));
    AFFW_I(affw_trace_misc, 3, "AFFW : Piezo TBH: %d", int(e.tbh));
    AFFW_I(affw_trace_misc, 3, "AFFW : Piezo TBL: %d", int(e.tbl));
    AFFW_I(affw_trace_misc, 3, "AFFW : PWM per um FWD: %d", int(e.pulses_forward));
    AFFW_I(affw_trace_misc, 3, "AFFW : PWM per um BKWD: %d", int(e.pulses_backward));
    // The infinity positions must lie below the macro positions, with the typical values inside
    // their outer limits. The strict comparison of the two typical values also guarantees that
    // range below is not 0, which tol divides by.
    if (!(e.inf_pos_typ < e.mac_pos_typ && e.inf_pos_min <= e.inf_pos_typ && e.mac_pos_typ <= e.mac_pos_max &&
          e.inf_pos_max <= e.mac_pos_min)) {
        AFFW_E("AFFW : Invalid EEPROM data.");
        return 1;
    }
    AFFW_I(affw_trace_misc, 3, "AFFW : USE EEPROM data.");
    AffwAfTuning& a = c->af_tuning;
    // The built-in lists are shared by every instance: the calibrated
    // values go into copies of the context's own.
    if (!c->af_tuning_read) {
        if (a.positions_count && a.positions) {
            c->own_positions =
                static_cast<int32_t*>(VKMM_OSAL_Malloc(a.positions_count * sizeof(int32_t), 0, 0, 0, nullptr));
            // Returning here leaves the lens limits untouched, since they are assigned only after
            // both copies exist. The context owns the copies and has to keep them for as long as
            // the tuning points at them.
            if (!c->own_positions) return 1;
            memcpy(c->own_positions, a.positions, a.positions_count * sizeof(int32_t));
            a.positions = c->own_positions;
        }
        if (a.mode_ranges_count && a.mode_ranges) {
            c->own_mode_ranges = static_cast<AffwModeRange*>(
                VKMM_OSAL_Malloc(a.mode_ranges_count * sizeof(AffwModeRange), 0, 0, 0, nullptr));
            if (!c->own_mode_ranges) return 1;
            memcpy(c->own_mode_ranges, a.mode_ranges, a.mode_ranges_count * sizeof(AffwModeRange));
            a.mode_ranges = c->own_mode_ranges;
        }
    }
    a.lens_min = e.inf_pos_min;
    a.lens_max = e.mac_pos_max;
    a.infinity = e.inf_pos_typ;
    a.macro = e.mac_pos_typ;
    AffwCafTuning& f = c->caf_tuning;
    // Only the first entry of each continuous-focus list is replaced; later entries keep their
    // tuned values.
    if (f.infinity_count && f.infinity) f.infinity[0] = uint32_t(e.inf_pos_typ);
    if (f.macro_count && f.macro) f.macro[0] = uint32_t(e.mac_pos_typ);
    const uint32_t range = uint32_t(e.mac_pos_typ - e.inf_pos_typ);
    // From the infinity to the macro position over the table's whole length.
    const uint32_t N = a.positions_count;
    // The entries are spread evenly with both ends exact: infinity 100, macro 500 and 5 entries
    // give 100, 200, 300, 400, 500. A single entry gets the infinity position, which avoids
    // dividing by N - 1 = 0.
    for (uint32_t i = 0; i < N && a.positions; ++i)
        a.positions[i] = int32_t(uint32_t(e.inf_pos_typ) + (N > 1 ? i * range / (N - 1) : 0));
    // Expresses a distance as a share of the range in 1/256: 20 out of 400 is 20 * 256 / 400 = 12,
    // rounded down. The difference is cut to 16 bits before the shift.
    auto tol = [&](int32_t diff) { return int16_t(int32_t(uint32_t(uint16_t(diff)) << 8) / int32_t(range)); };
    const int16_t tInf = tol(e.inf_pos_typ - e.inf_pos_min), tMid = tol(e.mac_pos_typ - e.inf_pos_max),
                  tMac = tol(e.mac_pos_max - e.mac_pos_typ);
    // One pair per focus mode in the modes' numeric order, far margin first. The zero pair at
    // index 4 belongs to the hyperfocal mode, which the loop skips so that its tuned margins
    // survive.
    const int16_t margins[10][2] = {{tInf, tMid}, {tMid, tMac}, {tInf, tMid}, {tInf, tMid}, {0, 0},
                                    {tInf, tMac}, {tInf, tMac}, {tInf, tMid}, {tInf, tMid}, {tInf, tMac}};
    for (uint32_t i = 0; i < a.mode_ranges_count && i < 10 && a.mode_ranges; ++i) {
        if (i == AF_MODE_HYPERFOCAL) continue;
        a.mode_ranges[i].far_margin = uint16_t(margins[i][0]);
        a.mode_ranges[i].near_margin = uint16_t(margins[i][1]);
    }
    // Both tolerances must be nonzero, otherwise the continuous-focus margins stay as tuned.
    if (tInf != 0 && tMac != 0 && f.mode_ranges) {
        for (uint32_t i = 0; i < f.mode_ranges_count; ++i) {
            f.mode_ranges[i].near_margin = uint16_t(tInf + 38);
            f.mode_ranges[i].near_percent = uint16_t(tMac + 51);
        }
        AFFW_I(affw_trace_misc, 3, "AFFW : Get inf and mac tolerances from EEPROM.");
    }
    dcc_hllc& h = c->hllc_tuning;
    // A zero in the EEPROM record counts as not provided and leaves the tuned value in place, here
    // and for the five bytes below.
    if (e.pulse_time) h.step_time_us = int32_t(e.pulse_time);
    if (e.pulses_forward) h.back_ratio_den = int32_t(e.pulses_forward);
    if (e.pulses_backward) h.back_ratio_num = int32_t(e.pulses_backward);
    // The order of this list fixes which reserved byte each value goes to, so it must not be
    // rearranged.
    const uint8_t bytes[5] = {e.tal, e.tah, e.tbl, e.tbh, e.period};
    for (int i = 0; i < 5; ++i)
        if (bytes[i]) h.reserved_bytes[i] = bytes[i];
    AFFW_I(affw_trace_misc, 3, "AFFW : Exit %s", "ok");
    return 0;
}

}  // extern "C"
