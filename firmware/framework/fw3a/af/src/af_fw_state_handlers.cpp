// The auto-focus plug-in's frame cycle: the process entry's frame step and
// the five state handlers, with the test modes (filter test, bracketing,
// lens test).
#include <stdio.h>
#include <string.h>

#include "af_fw.h"

// Advances the auto-focus state machine by one step per frame. affw_frame_step records the frame's
// times and the lens history in the shared context, then calls the handler for the current state.
// The initialized handler starts a normal search or one of the test modes with a lens move; the
// waiting handlers run the algorithm until it reports that it is finished; the finished handler
// settles the status. The bracketing position is kept outside the context, so it carries over from
// run to run.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/af/src/af_fw_state_handlers"
#include "affw_trace.h"

extern "C" {
uint32_t affw_trace_handlers = 7;
}

namespace {

// Gives the number of test runs, not always of filters: 44 values make 4 filters, which is 4 runs
// in the modes up to manual but 2 in the continuous modes, where each run takes a pair. Other
// modes clear ok and return 0. The comparisons rely on the numeric order of the AF_MODE_ values.
uint32_t filters_of_mode(const AffwContext* c, bool* ok) {
    *ok = true;
    const uint32_t n = c->affw_tuning.test_filters_count / 11u;  // 11 values per filter
    if (c->focus_mode <= AF_MODE_MANUAL) return n & 0xFFu;
    if (c->focus_mode <= AF_MODE_CONTINUOUS_EXTENDED) return (n >> 1) & 0xFFu;
    *ok = false;
    return 0;
}

// The table is flat, 11 values to a row, so row 2, k 3 is element 25. A missing table or an index
// past its end reads as 0.
int16_t filter_coefficient(const AffwContext* c, uint32_t row, uint32_t k) {
    const uint32_t at = row * 11u + k;
    const dcc_affw& t = c->affw_tuning;
    return t.test_filters && at < t.test_filters_count ? t.test_filters[at] : 0;
}

void filter_test_start(AffwContext* c) {
    const dcc_affw& t = c->affw_tuning;
    bool ok;
    const uint32_t count = filters_of_mode(c, &ok);
    AFFW_M("%d filters to be tested!\n", int(count));
    AFFW_M("Step size: %d!\n", int(t.filter_test_step));
    // The file is kept open on the context until affw_filter_test_end closes it, so a second start
    // before that appends to the same file.
    if (!c->fv_file) c->fv_file = affw_debug_open("fv_output.txt", "a");
    c->zero_steps = 0;
    char line[256];
    const uint32_t i = c->filter_index;
    if (c->focus_mode <= AF_MODE_MANUAL) {
        snprintf(line, sizeof line,
                 "================================= Filter %d ====================================\n", int(i));
        affw_debug_append(c->fv_file, line);
        VKMM_OSAL_TRACE_ERR(AFFW_GROUP, "================================= Filter %d ====================================",
                            int(i));
        // Eleven 16-bit values need at most 7 characters each with the space, 77 in all, so the
        // row fits.
        char coeff[128];
        int w = 0;
        for (uint32_t k = 0; k < 11; ++k) {
            snprintf(line, sizeof line, "%4d ", int(filter_coefficient(c, i, k)));
            affw_debug_append(c->fv_file, line);
            w += snprintf(coeff + w, sizeof coeff - size_t(w), "%d ", int(filter_coefficient(c, i, k)));
        }
        VKMM_OSAL_TRACE_ERR(AFFW_GROUP, "%s", coeff);
        snprintf(line, sizeof line,
                 "\n================================= Filter %d ====================================\n", int(i));
        affw_debug_append(c->fv_file, line);
        // The window width is in 255ths of the image: 51 is printed as 20%.
        snprintf(line, sizeof line, "Pos\tTouch AF\tNon-touch AF\t%d%% of the image\tAnalog gain: %d\n",
                 int(c->input.winWidth * 100u / 255u), int(c->input.analogGain & 0xFFFFu));
        affw_debug_append(c->fv_file, line);
        VKMM_OSAL_TRACE_ERR(AFFW_GROUP, "================================= Filter %d ====================================",
                            int(i));
    } else if (c->focus_mode <= AF_MODE_CONTINUOUS_EXTENDED) {
        // One run covers two neighbouring filters here: index 3 stands for filters 6 and 7.
        snprintf(line, sizeof line,
                 "================================= Filter %d and Filter %d ====================================\n",
                 int(2 * i), int(2 * i + 1));
        affw_debug_append(c->fv_file, line);
        for (uint32_t r = 0; r < 2; ++r) {
            // The second format begins with a newline to end the first filter's row of
            // coefficients.
            snprintf(line, sizeof line, r == 0 ? "Filter %d -> " : "\nFilter %d -> ", int(2 * i + r));
            affw_debug_append(c->fv_file, line);
            for (uint32_t k = 0; k < 11; ++k) {
                snprintf(line, sizeof line, "%4d ", int(filter_coefficient(c, 2 * i + r, k)));
                affw_debug_append(c->fv_file, line);
            }
        }
        snprintf(line, sizeof line,
                 "\n================================= Filter %d and Filter %d ====================================\n",
                 int(2 * i), int(2 * i + 1));
        affw_debug_append(c->fv_file, line);
        snprintf(line, sizeof line, "%d%% of the image\tAnalog gain: %d\n", int(c->input.winWidth * 100u / 255u),
                 int(c->input.analogGain & 0xFFFFu));
        affw_debug_append(c->fv_file, line);
        snprintf(line, sizeof line, "Pos\tFV%d\tFV%d\tGRSum\tFV2GRSum\n", int(2 * i), int(2 * i + 1));
        affw_debug_append(c->fv_file, line);
    } else {
        AFFW_E("AFFW Handlers: Unexpected focus mode!");
        AFFW_I(affw_trace_handlers, 3, "AFFW Handlers: Exit %s", "fail");
    }
    // Reached from each branch, the unexpected mode included, so the lens request goes out in that
    // case too.
    ++c->maker_note.skipped_frames;
    affw_lens_move(c);
}

// Callers issue affw_lens_move first; keep that order, because the pending flag must be read after
// the request. With no move pending, the lens wait is passed over.
void next_state_after_request(AffwContext* c) {
    c->state = (c->flags & AFFW_FLAG_LENS_PENDING) ? AFFW_STATE_WAIT_LENS : AFFW_STATE_WAIT_H3A;
}

// The lens test's print of the focus values of every paxel and of a 3 x 3
// grid of blocks.
void lens_test_values(AffwContext* c) {
    const AffwProcessInput& in = c->input;
    const uint32_t across = in.h3aCountX, down = in.h3aCountY;
    // Integer division drops the remainder: with 16 paxels across, a block is 5 wide and the last
    // column is in none of the averages.
    const uint32_t bw = across / 3, bh = down / 3;
    const uint8_t* stats = reinterpret_cast<const uint8_t*>(uintptr_t(in.statistics));
    // Reads one focus value from a paxel's record: which 0 is at byte 4, which 1 at byte 8.
    // Missing statistics or a paxel past winCount count as 0, and memcpy avoids relying on the
    // buffer's alignment.
    auto fv = [&](uint32_t p, uint32_t which) -> uint32_t {
        if (!stats || p >= in.winCount) return 0;
        uint32_t v;
        memcpy(&v, stats + size_t(p) * AFFW_H3A_PAXEL_BYTES + 4 * (1 + which), 4);
        return v;
    };
    for (uint32_t which = 0; which < 2; ++which) {
        AFFW_M("FV %d:\n", int(which));
        char row[1024];
        for (uint32_t r = 0; r < down; ++r) {
            int w = 0;
            // An entry takes at most 12 characters (ten digits, comma, space). The last one may
            // start at 1,011 and end at 1,023, leaving room for the terminating 0.
            for (uint32_t col = 0; col < across && w < int(sizeof row) - 12; ++col)
                w += snprintf(row + w, sizeof row - size_t(w), "%8u, ", unsigned(fv(r * across + col, which)));
            AFFW_M("%s", row);
            AFFW_M("\n");
        }
        AFFW_M("FV %d normalized:\n", int(which));
        int w = 0;
        // Blocks run row by row: block 5 is in the middle row (5 / 3 = 1), right column (5 % 3 =
        // 2). A grid under three paxels in either direction has empty blocks, which print as 0.
        for (uint32_t b = 0; b < 9; ++b) {
            uint64_t sum = 0;
            for (uint32_t r = (b / 3) * bh; r < (b / 3) * bh + bh; ++r)
                for (uint32_t col = (b % 3) * bw; col < (b % 3) * bw + bw; ++col) sum += fv(r * across + col, which);
            const uint64_t n = uint64_t(bw) * bh;
            w += snprintf(row + w, sizeof row - size_t(w), "%8u, ", unsigned(n ? sum / n : 0));
            if (b % 3 == 2) {
                AFFW_M("%s", row);
                AFFW_M("\n");
                w = 0;
            }
        }
    }
}

}  // namespace

extern "C" {

void affw_print_lens_test_values(AffwContext* c) { lens_test_values(c); }

void affw_filter_test_start(AffwContext* c) { filter_test_start(c); }

// Closing the file is what prints the collected test output.
void affw_filter_test_end(AffwContext* c) {
    bool ok;
    const uint32_t count = filters_of_mode(c, &ok);
    if (!ok) {
        AFFW_E("AFFW Handlers: Unexpected focus mode!");
        AFFW_I(affw_trace_handlers, 3, "AFFW Handlers: Exit %s", "fail");
    }
    if (c->fv_file) {
        AffwDebugFile* f = c->fv_file;
        c->fv_file = nullptr;
        affw_debug_close(f);
    }
    // affw_state_initialized has already advanced the index, so after the last of 4 filters it is
    // 4 and returns to 0 for the next round.
    if (ok && c->filter_index >= count) c->filter_index = 0;
}

int32_t affw_frame_step(AffwContext* c, AffwResult* out) {
    // The older value must be moved before the newer one overwrites it. This comes ahead of the
    // suspend check, so the history also advances on suspended frames.
    c->prev2_lens_position = c->prev_lens_position;
    c->prev_lens_position = c->lens_position;
    c->prev_real_lens_position = c->real_lens_position;
    AffwMakerNote& m = c->maker_note;
    if (c->suspended == 1) {
        AFFW_I(affw_trace_fw, 3, "AFFW : AF suspended");
        // Suspending turns a running or search-free status into idle; other results, such as
        // success or failure, remain visible. The frame is not counted and the state is left
        // alone, so the cycle resumes where it stopped.
        if (m.af_status == AFFW_STATUS_RUNNING || m.af_status == AFFW_STATUS_NO_SEARCH) m.af_status = AFFW_STATUS_IDLE;
        affw_output_fill(c, out);
        AFFW_I(affw_trace_fw, 3, "AFFW : Exit %s", "ok");
        return 0;
    }
    ++m.total_frames;
    // The microsecond clock is kept in 32 bits and wraps after about 71.6 minutes.
    const uint32_t t = c->input.timeSeconds * 1000000u + c->input.timeMicroseconds;
    // Moves the time stamp back by the window's share of the exposure, with winStartY in 255ths:
    // exposure 33,000 and start 51 give 6,600. The 64-bit product prevents overflow, and an offset
    // larger than the time yields 0 on the next line.
    const uint32_t offset = uint32_t(uint64_t(c->input.exposureTime) * c->input.winStartY / 255u);
    c->h3a_time_stamp = offset > t ? 0 : t - offset;
    c->frame_number = c->input.frameNumber;
    c->exposure_time = c->input.exposureTime;
    c->analog_gain = c->input.analogGain & 0xFFFFu;
    if (c->exposure_time > c->max_exposure_time) c->max_exposure_time = c->exposure_time;
    // The samples take the frame number and time stamp from the context, so both must be set
    // before these calls.
    affw_put_trace_sample(c, AFFW_PROF_AF_PROCESS);
    affw_put_trace_sample(c, AFFW_PROF_AF_H3AT);
    static const char* const names[] = {"AFFW_STATE_INITIALIZED", "AFFW_STATE_WAIT_LENS", "AFFW_STATE_WAIT_H3A",
                                        "AFFW_STATE_FINISHED", "AFFW_STATE_FAIL"};
    // The check protects the name lookup; a state beyond the table is handled by the default case
    // below as a failure.
    if (c->state <= AFFW_STATE_FAIL) AFFW_I(affw_trace_fw, 4, "AFFW : Current status: %s", names[c->state]);
    int32_t r;
    switch (c->state) {
    case AFFW_STATE_INITIALIZED: r = affw_state_initialized(c, out); break;
    case AFFW_STATE_WAIT_LENS: r = affw_state_wait_lens(c, out); break;
    case AFFW_STATE_WAIT_H3A: r = affw_state_wait_h3a(c, out); break;
    case AFFW_STATE_FINISHED: r = affw_state_finished(c, out); break;
    default: r = affw_state_fail(c, out); break;
    }
    AFFW_I(affw_trace_fw, 3, "AFFW : Exit %s", r == 0 ? "ok" : "fail");
    return r;
}

int32_t affw_state_initialized(AffwContext* c, AffwResult* out) {
    const dcc_affw& t = c->affw_tuning;
    if (t.caf_debug_enable == 1) {
        AFFW_M("CAF debug mode enabled!\n");
        // An open dump is reused, and affw_dump_flush is what clears the pointer.
        if (!c->dump) c->dump = affw_debug_open("caf_dbg_output.dat", "wb");
    }
    affw_maker_note_reset(c);
    c->maker_note.focus_mode = c->focus_mode;
    AfSearchOutput* o = c->af_output;
    // The order of these tests sets the precedence when several test modes are enabled: filter
    // test, bracketing, lens test, then the normal search.
    if (t.filt_select_enable == 1) {
        filter_test_start(c);
        next_state_after_request(c);
    } else if (t.bracketing_enable == 1) {
        // Bracketing is a cycle of eight runs: run 0 starts an ordinary focus search, runs 1 to 7
        // place the lens around affw_bracket_base without one.
        if (affw_bracket_index == 0) {
            AFFW_M("Focusing!\n");
            ++c->maker_note.skipped_frames;
            affw_lens_move(c);
            next_state_after_request(c);
        } else {
            c->state = AFFW_STATE_FINISHED;
            if (o) {
                o->move_kind = AF_MOVE2POS;
                // Run 4 is the base itself. With base 400 and step 10, run 1 goes to 370 and run 7
                // to 430.
                o->target = affw_bracket_base + (int32_t(affw_bracket_index) - 4) * int32_t(t.bracketing_step);
                o->success = 1;
                AFFW_M("Bracketing position: %d\n", int(o->target));
            }
            affw_lens_move(c);
            c->maker_note.af_status = AFFW_STATUS_SUCCESS;
        }
        affw_bracket_index = (affw_bracket_index + 1) % 8u;
    } else if (c->hllc_tuning.test_steps_enable == 1) {
        // The lens test needs no search, so it goes straight to the finished state, whose handler
        // checks the lens and prints the focus values.
        c->state = AFFW_STATE_FINISHED;
        if (o) {
            o->move_kind = AF_MOVE2POS_ALT;
            o->target = 0;
            o->success = 1;
        }
        const dcc_hllc& h = c->hllc_tuning;
        AFFW_M("Doing lens test:\n");
        AFFW_M("Test steps count: %d\n", int(h.test_steps_count));
        for (uint32_t i = 0; i < h.test_steps_count; ++i)
            AFFW_M("Step[%d] -> %d; Delay[%d] -> %d\n", int(i), int(h.test_steps ? h.test_steps[i] : 0), int(i),
                   int(h.test_times && i < h.test_times_count ? h.test_times[i] : 0));
        affw_lens_move(c);
    } else {
        ++c->maker_note.skipped_frames;  // the first frame's statistics are not used
        affw_lens_move(c);
        next_state_after_request(c);
    }
    // Advanced in each mode, and only after filter_test_start has used the current value.
    ++c->filter_index;
    affw_output_fill(c, out);
    AFFW_I(affw_trace_handlers, 3, "AFFW Handlers: Exit %s", "ok");
    return 0;
}

namespace {

// The part the two waiting handlers share, after the lens check.
int32_t wait_common(AffwContext* c, AffwResult* out) {
    // Returns early with the status from affw_algo_exec when that call gives nonzero; the lens
    // request and the state choice below are then left out.
    affw_h3a_time_send(c);
    int32_t status = 0;
    if (affw_algo_exec(c, out, &status) != 0) return status;
    affw_lens_move(c);
    next_state_after_request(c);
    affw_output_fill(c, out);
    // Overrides the waiting state just chosen. The final af_status is settled by
    // affw_state_finished on the next frame step.
    if (c->af_output && c->af_output->finished == 1) {
        c->state = AFFW_STATE_FINISHED;
        AFFW_I(affw_trace_handlers, 4, "AFFW Handlers: Lens final position: %d", int(c->af_output->target));
        affw_print_results(c);
    }
    return 0;
}

// Uses up one frame of the skip counter: a count of 3 passes over three frames and the fourth is
// processed. Manual mode ignores the counter and leaves it unchanged. The output is still filled
// on a skipped frame.
bool skipping(AffwContext* c, AffwResult* out) {
    if (c->skip_counter == 0 || c->focus_mode == AF_MODE_MANUAL) return false;
    --c->skip_counter;
    ++c->maker_note.skipped_frames;
    AFFW_I(affw_trace_handlers, 4, "AFFW Handlers: AF skipping");
    affw_output_fill(c, out);
    return true;
}

}  // namespace

int32_t affw_state_wait_h3a(AffwContext* c, AffwResult* out) {
    if (skipping(c, out)) return 0;
    return wait_common(c, out);
}

int32_t affw_state_wait_lens(AffwContext* c, AffwResult* out) {
    // Skipping comes before the lens check, so a pending lens move is not looked at on a skipped
    // frame.
    if (skipping(c, out)) return 0;
    int32_t status = 0;
    if (affw_check_lens(c, out, &status) != 0) return status;
    return wait_common(c, out);
}

int32_t affw_state_finished(AffwContext* c, AffwResult* out) {
    // The final move can still be under way on entry, since the state is set to finished right
    // after the request; no result is settled until the lens check lets it through.
    if (c->flags & AFFW_FLAG_LENS_PENDING) {
        int32_t status = 0;
        if (affw_check_lens(c, out, &status) != 0) return status;
    }
    const dcc_affw& t = c->affw_tuning;
    if (c->hllc_tuning.test_steps_enable == 1) {
        const AffwSensorGeometry& g = c->sensor;
        // Estimates the readout time in microseconds: 1,000,000 / 2^14 is about 61, so shifting
        // the clock and multiplying by 61 stays in integers. For 4000 x 3000 pixels at 400 MHz,
        // div is 24,414 and the result 29,982, against an exact 30,000. A clock below 16,384 gives
        // 0 instead of a division by zero.
        const uint32_t div = g.pixel_clock >> 14;
        const uint32_t active = div ? uint32_t(uint64_t(g.full.width) * g.active.height * 61u / div) : 0;
        // With exposure 10,000, a stamp 5,000 after the lens end gives distance 5,000. One 100,000
        // after exceeds the limit of 20,000 and wraps to about 4.29 billion, so it passes the test
        // below.
        const uint32_t d = c->h3a_time_stamp - c->lens_end_time;
        const int32_t sd = int32_t(d);
        // Negating in 64 bits keeps the most negative 32-bit value from overflowing.
        const uint32_t mag = sd < 0 ? uint32_t(-int64_t(sd)) : uint32_t(sd);
        // Wrapped counters give the unsigned distance, as the algorithm
        // step's check takes it (never negative, so a frame long after the
        // move is not skipped).
        const uint32_t t1 = mag <= 2u * c->exposure_time ? mag : c->lens_end_time - c->h3a_time_stamp - 1u;
        const uint32_t t2 = c->exposure_time + active / 2u;
        AFFW_I(affw_trace_handlers, 4,
               "AFFW Handlers: \nH3A_ts: %u\nFr_num: %u\nlens_end_time %u\nActive_time %u\nExp_time %u\ntemp1_time "
               "%d\ntemp2_time %d",
               unsigned(c->h3a_time_stamp), unsigned(c->frame_number), unsigned(c->lens_end_time), unsigned(active),
               unsigned(c->exposure_time), int(t1), int(t2));
        // A frame too close to the move is rejected: with t2 = 10,000 + 29,982 / 2 = 24,991, a
        // distance of 5,000 is skipped. The state returns to waiting for statistics, so the next
        // step goes through affw_state_wait_h3a.
        if (t1 < t2) {
            affw_put_trace_sample(c, AFFW_PROF_HLLC_SKIP_TS);
            AFFW_I(affw_trace_handlers, 4, "AFFW Handlers: Skipping frame due to timestamp...");
            AFFW_I(affw_trace_handlers, 4, "AFFW Handlers: Last Lens Move time: %u", unsigned(c->lens_end_time));
            ++c->maker_note.skipped_frames;
            c->state = AFFW_STATE_WAIT_H3A;
            affw_output_fill(c, out);
            return 0;
        }
        lens_test_values(c);
    }
    if (t.filt_select_enable != 0) affw_filter_test_end(c);
    // The hyperfocal and manual modes only place the lens (their search
    // starts where it ends): a placed lens is no focus found, so those runs
    // end as they began at the control, with no search.
    const bool placed = c->focus_mode == AF_MODE_HYPERFOCAL || c->focus_mode == AF_MODE_MANUAL;
    // A missing algorithm output counts as a failed focus.
    if (!c->af_output || c->af_output->success != 1) c->maker_note.af_status = AFFW_STATUS_FAILED;
    else c->maker_note.af_status = placed ? AFFW_STATUS_NO_SEARCH : AFFW_STATUS_SUCCESS;
    affw_output_fill(c, out);
    AFFW_I(affw_trace_handlers, 3, "AFFW Handlers: Exit %s", "ok");
    return 0;
}

// Leaves the state as it is, so later frames fail as well until the state is changed elsewhere.
// The return value 1 is what affw_frame_step passes on as the failure.
int32_t affw_state_fail(AffwContext* c, AffwResult* out) {
    ++c->maker_note.skipped_frames;
    c->maker_note.af_status = AFFW_STATUS_FAILED;
    affw_output_fill(c, out);
    return 1;
}

}  // extern "C"
