// The two-camera plug-in's search of both cameras: the frame's values per
// camera, the algorithm step (frame timing, corrected positions, paxels,
// gate, search), the lens moves, the two control steps and the frame
// cycle's states. Each per-camera step is the one-camera
// step run on the common context with that camera's values bound into it
// (its lens record, time stamp, expected reply, exposure, gain, paxel
// buffer, search, frame-timing bookkeeping, mailboxes and the flags its
// bits stand for) and taken back afterwards. The one-camera steps'
// profiling samples are of the one-camera kinds: they are held back while
// such a step runs and the two-camera sample is recorded instead.
#include <string.h>

#include "affw_stereo.h"
#include "affw_trace.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/af/src/af_fw_algo_stereo"

namespace {

// Both sizes are in bytes. bind and unbind copy this many bytes starting at a single field of the
// common context, so the fields after lens_start_time must lie there in the same order and with
// the same layout as AffwLensRecord.
constexpr size_t kLensWords = sizeof(AffwLensRecord);
constexpr size_t kMdeWords = sizeof(AffwMdeState);
// Compares only the distance from the first field to the last 32-bit one with the record's size. A
// field added on one side stops the build, but two swapped fields of equal size would pass.
static_assert(offsetof(AffwContext, prev_leof_us) - offsetof(AffwContext, leof_time) == kMdeWords - 4,
              "the one-camera frame-timing fields in the record's order");

// Indexed by camera number. Unlike the pairs in kShared, each lens has its own pending bit, so one
// reply can be outstanding while the other has been taken.
const uint32_t kPending[AFFW_STEREO_LENSES] = {AFFW_ST_LEFT_PENDING, AFFW_ST_RIGHT_PENDING};
const char* const kSide[AFFW_STEREO_LENSES] = {"left", "right"};

// The two-camera option bits and the one-camera flags they stand for.
struct FlagPair {
    uint32_t stereo, mono;
};
// These bits exist once for both cameras. A flag that the left camera's step sets or clears goes
// back into the options at unbind and is what the right camera's step sees at its bind.
const FlagPair kShared[] = {{AFFW_ST_MOVE_ISSUED, AFFW_FLAG_LENS_MOVED}, {AFFW_ST_MDE_TIMING, AFFW_FLAG_TIMING},
                            {AFFW_ST_FORCED_END, AFFW_FLAG_FORCED_END},  {AFFW_ST_FACE, AFFW_FLAG_FACE},
                            {AFFW_ST_REGION, AFFW_FLAG_REGION},          {AFFW_ST_CONTROLLED, AFFW_FLAG_CONTROLLED}};

// Camera k's values into the common context.
void bind(AffwStereoContext* c, uint32_t k) {
    // The common context is a work area for one camera at a time. Each bind needs its unbind
    // before the other camera is bound, or what the step changed is lost when the next bind
    // overwrites it.
    AffwContext& m = c->common;
    const AffwStereoLens& l = c->lens[k];
    memcpy(&m.lens_start_time, &l.lens, kLensWords);
    memcpy(&m.leof_time, &l.mde, kMdeWords);
    m.h3a_time_stamp = l.h3a_time_stamp;
    m.expected_reply = l.expected_reply;
    m.exposure_time = l.exposure_time;
    m.analog_gain = l.analog_gain;
    m.input.statistics = l.statistics;
    // Exposure and gain are held twice in the common context, once directly and once in the input
    // record, so both copies have to be set to the same camera's values.
    m.input.exposureTime = l.exposure_time;
    m.input.analogGain = l.analog_gain;
    m.af_library = l.af_library;
    m.af_output = l.af_output;
    m.af_paxels = l.af_paxels;
    m.mbx_hllc_in = l.mbx_hllc_in;
    m.mbx_hllc_out = l.mbx_hllc_out;
    // The flags are rebuilt from the options, and only AFFW_FLAG_HOME_SUSPENDED survives from
    // before. Another one-camera flag that must outlast a bind needs an entry in kShared or a
    // per-camera bit.
    uint32_t f = m.flags & AFFW_FLAG_HOME_SUSPENDED;
    if (c->options & kPending[k]) f |= AFFW_FLAG_LENS_PENDING;
    for (const FlagPair& p : kShared)
        if (c->options & p.stereo) f |= p.mono;
    m.flags = f;
}

// And back: what the one-camera step changed is camera k's.
void unbind(AffwStereoContext* c, uint32_t k) {
    // Takes back only what a step may change. Statistics, exposure, gain, search instance, paxel
    // buffer and mailboxes are not copied, so a step's change to those fields themselves does not
    // reach the camera's record.
    AffwContext& m = c->common;
    AffwStereoLens& l = c->lens[k];
    memcpy(&l.lens, &m.lens_start_time, kLensWords);
    memcpy(&l.mde, &m.leof_time, kMdeWords);
    l.h3a_time_stamp = m.h3a_time_stamp;
    l.expected_reply = m.expected_reply;
    l.af_output = m.af_output;
    // Only camera k's pending bit is replaced; the other lens's bit must survive, since
    // either_pending tests both.
    uint32_t o = c->options & ~kPending[k];
    if (m.flags & AFFW_FLAG_LENS_PENDING) o |= kPending[k];
    for (const FlagPair& p : kShared) {
        o &= ~p.stereo;
        if (m.flags & p.mono) o |= p.stereo;
    }
    c->options = o;
    // The mailbox records stay the lens's own.
    memset(&m.mbx_hllc_in, 0, sizeof m.mbx_hllc_in);
    memset(&m.mbx_hllc_out, 0, sizeof m.mbx_hllc_out);
}

// A one-camera step without its one-camera profiling samples.
template <typename Fn>
auto quiet(AffwStereoContext* c, Fn fn) {
    // Holds the profiling switch at 0 while fn runs and then puts back the previous value. The
    // result is kept in a variable meanwhile, so fn must return something; callers that wrap a
    // void step return a dummy 0.
    uint8_t& p = c->common.affw_tuning.profiling_enable;
    const uint8_t kept = p;
    p = 0;
    auto r = fn();
    p = kept;
    return r;
}

// Ends a frame whose time stamp does not fit the lens movement. It is not an error: the caller
// leaves *status at 0, the state becomes AFFW_STATE_WAIT_H3A and the next frame is tried.
void skip_for_timing(AffwStereoContext* c, AffwResult* out, uint32_t k, bool mde) {
    AffwContext& m = c->common;
    affw_put_trace_sample_stereo(c, k == AFFW_LENS_LEFT ? AFFW_ST_PROF_HLLC_SKIP_TS_L : AFFW_ST_PROF_HLLC_SKIP_TS_R);
    if (mde)
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Skipping frame due to %s timestamp...", kSide[k]);
    else
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Skipping frame due to timestamp...");
    AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Last Lens Move time: %u", unsigned(c->lens[k].lens.lens_end_time));
    ++m.maker_note.skipped_frames;
    if (mde) AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Skipped frames %d", int(m.maker_note.skipped_frames));
    m.state = AFFW_STATE_WAIT_H3A;
    affw_output_fill_stereo(c, out);
}

// Ends a frame with an error. Besides returning 1 to stop the algorithm step, it sets *status to
// 1, which wait_common passes on as the handler's result, and moves the cycle to AFFW_STATE_FAIL.
int32_t fail_frame(AffwStereoContext* c, AffwResult* out, int32_t* status, const char* why) {
    AffwContext& m = c->common;
    AFFW_E("%s", why);
    ++m.maker_note.skipped_frames;
    m.state = AFFW_STATE_FAIL;
    m.maker_note.af_status = AFFW_STATUS_FAILED;
    affw_output_fill_stereo(c, out);
    *status = 1;
    return 1;
}

// The gate before the search: previous corrected position, current corrected position and
// commanded position must not decrease in that order. For example 40, 55, 60 passes, while 40, 65,
// 60 fails because the lens would be beyond its commanded position.
bool in_range(const AffwLensRecord& l) {
    return l.prev_real_lens_position <= l.real_lens_position && l.real_lens_position <= l.lens_position;
}

void move_one(AffwStereoContext* c, uint32_t k) {
    const AfSearchOutput* o = c->lens[k].af_output;
    // Read before the move because the step works on this same request and might change it; the
    // sample below depends on what was asked. A camera without a request counts as AF_NONE.
    const uint8_t kind = o ? o->move_kind : AF_NONE;
    bind(c, k);
    quiet(c, [&] {
        affw_af_lens_move(&c->common);
        return 0;
    });
    unbind(c, k);
    // Only these four kinds record a start sample, so a request of AF_NONE leaves no trace of a
    // move in the profile.
    if (kind == AF_HOME || kind == AF_MOVE2POS || kind == AF_MOVE2POS_ALT || kind == AF_MOTOR_MOVE)
        affw_put_trace_sample_stereo(c, k == AFFW_LENS_LEFT ? AFFW_ST_PROF_HLLC_START_L : AFFW_ST_PROF_HLLC_START_R);
}

}  // namespace

extern "C" {

void affw_frame_times_stereo(AffwStereoContext* c, const AffwStereoFrame* f) {
    if (!c || !f) return;
    AffwContext& m = c->common;
    for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k) {
        AffwStereoLens& l = c->lens[k];
        // Microseconds in 32 bits, so the value wraps after about 4295 seconds.
        const uint32_t t = f->timeSeconds[k] * 1000000u + f->timeMicroseconds[k];
        // Moves the stamp back by the share of the exposure that winStartY stands for on a scale
        // of 255. With an exposure of 33000 and winStartY 51 the offset is 33000 * 51 / 255 =
        // 6600. The product is formed in 64 bits because it can exceed 32.
        const uint32_t offset = uint32_t(uint64_t(f->exposureTime[k]) * m.input.winStartY / 255u);
        // Clamped at 0: with t = 1000 and an offset of 6600 the unsigned difference would
        // otherwise wrap to a huge time.
        l.h3a_time_stamp = offset > t ? 0 : t - offset;
        l.statistics = f->statistics[k];
        l.exposure_time = f->exposureTime[k];
        l.analog_gain = f->analogGain[k] & 0xFFFFu;
        // One maximum for both cameras; here it only grows.
        if (f->exposureTime[k] > m.max_exposure_time) m.max_exposure_time = f->exposureTime[k];
    }
    m.frame_number = f->frameNumber;
}

// Returns 0 when the caller should go on to the lens moves, and 1 when the frame is over and the
// output already filled. In the second case *status is the value the state handler returns: 0 for
// a timing skip, 1 for a failure.
int32_t affw_algo_exec_stereo(AffwStereoContext* c, AffwResult* out, int32_t* status) {
    *status = 0;
    AffwContext& m = c->common;
    // Taken once, because unbind rewrites the option bits from the one-camera flags; the whole
    // frame then follows the same timing path.
    const bool mde = (c->options & AFFW_ST_MDE_TIMING) != 0;
    // Frame timing, left first; the first camera that fails decides.
    for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k) {
        bind(c, k);
        // The two checks report success in opposite ways: affw_mde_valid_frame gives 1 for a
        // usable frame, affw_algo_check_non_mde gives 0.
        const bool usable = mde ? affw_mde_valid_frame(&m) == 1 : affw_algo_check_non_mde(&m) == 0;
        // Done before the result is looked at, so the check's bookkeeping is kept for a rejected
        // frame too.
        unbind(c, k);
        if (!usable) {
            skip_for_timing(c, out, k, mde);
            return 1;
        }
    }
    if (mde) {
        // Each camera's bookkeeping moves on; the move timing is the right
        // camera's, filled last.
        for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k) {
            bind(c, k);
            affw_fill_move_prms(&m);
            unbind(c, k);
        }
        // A second loop, since the correction works on the camera's own record and not on the
        // bound copy. It has to follow the unbind above, and it runs only after both cameras' move
        // timing has been filled.
        for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k) {
            AffwStereoLens& l = c->lens[k];
            affw_correct_lens_pos_stereo(c, &l.lens, l.exposure_time, l.h3a_time_stamp);
        }
    }
    for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k) {
        bind(c, k);
        const int32_t r = affw_paxels_fill(&m);
        unbind(c, k);
        // One camera without paxels fails the frame for both, before either search has run.
        if (r != 0) return fail_frame(c, out, status, "AFFW Miscelaneous: H3A fill error!");
    }
    if (m.affw_tuning.filt_select_enable == 1) {
        // The filter-select run: on the left lens and its request only.
        bind(c, AFFW_LENS_LEFT);
        affw_filter_test_frame(&m);
        unbind(c, AFFW_LENS_LEFT);
        affw_put_trace_sample_stereo(c, AFFW_ST_PROF_AF_CALC_END);
        affw_put_hllc_sample(&m);
        // Returning 0 lets the caller carry out the move that the filter run left in the request.
        return 0;
    }
    // Neither lens moves unless its search asks: a search that asks
    // nothing leaves its request as it was (the right lens would repeat its
    // last move, a relative one too).
    for (AffwStereoLens& l : c->lens)
        if (l.af_output) l.af_output->move_kind = AF_NONE;
    // One lens outside its range holds back both searches. The frame counts as skipped, yet 0 is
    // returned: the requests were just set to AF_NONE, so the caller's moves ask for nothing and
    // it still sets the next state and fills the output.
    if (!in_range(c->lens[AFFW_LENS_LEFT].lens) || !in_range(c->lens[AFFW_LENS_RIGHT].lens)) {
        ++m.maker_note.skipped_frames;
        return 0;
    }
    affw_put_trace_sample_stereo(c, AFFW_ST_PROF_AF_CALC_START);
    const int32_t r = affw_af_algo_lib_exec_stereo(c);
    // Counts search attempts, including one that fails just below.
    ++m.maker_note.iterations;
    if (r != 0) {
        AFFW_E("AFFW Miscelaneous: Unsuccessful process in AF algorithm");
        return fail_frame(c, out, status, "AFFW Miscelaneous: Unsuccessful process in algorithm");
    }
    // The window list exists once in the common context and follows the left camera's search.
    // Without a left request the previous list stays.
    if (const AfSearchOutput* o = c->lens[AFFW_LENS_LEFT].af_output)
        memcpy(m.window_list, o->paxel_list, sizeof m.window_list);
    affw_put_trace_sample_stereo(c, AFFW_ST_PROF_AF_CALC_END);
    affw_put_hllc_sample(&m);
    return 0;
}

// Configures both cameras if a control step asked for it, then runs one search step per camera.
// Returns 1 at the first failure, so after a left failure the right search is not run in this
// frame.
int32_t affw_af_algo_lib_exec_stereo(AffwStereoContext* c) {
    AffwContext& m = c->common;
    if (c->options & AFFW_ST_CONTROLLED) {
        // Left, then right (only after the left one succeeded), with the
        // one configuration; each keeps the request its configure hands back.
        for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k) {
            bind(c, k);
            int32_t r = affw_af_update_h3a_grid(&m);
            // Face or region settings are applied only on top of a grid update that succeeded.
            if (r == 0 && (m.flags & (AFFW_FLAG_FACE | AFFW_FLAG_REGION))) r = affw_af_object_config(&m);
            unbind(c, k);
            if (r != 0) return 1;
        }
        // Reached only when both cameras were configured. It must come before the searches,
        // because bind hands a set bit on to the one-camera step as AFFW_FLAG_CONTROLLED.
        c->options &= ~AFFW_ST_CONTROLLED;
    }
    if (m.affw_tuning.af_enable != 1) {
        // Switched off: the one-camera step sends the left lens home.
        bind(c, AFFW_LENS_LEFT);
        affw_af_algo_lib_exec(&m);
        unbind(c, AFFW_LENS_LEFT);
        return 0;
    }
    for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k) {
        // A camera whose search is over keeps its lens where the search
        // left it while the other camera's search goes on.
        if (AfSearchOutput* o = c->lens[k].af_output; o && o->finished == 1) {
            o->move_kind = AF_NONE;
            continue;
        }
        bind(c, k);
        const int32_t r = affw_af_algo_lib_exec(&m);
        AFFW_I(affw_trace_misc, 5, "AFFW AF: Lens position passed to %s AF: %d", kSide[k],
               int((m.flags & AFFW_FLAG_TIMING) ? m.real_lens_position : m.lens_position));
        // Unbound before r is tested, so the camera keeps its state even when its search fails.
        unbind(c, k);
        if (r != 0) return 1;
    }
    return 0;
}

void affw_af_lens_move_left(AffwStereoContext* c) { move_one(c, AFFW_LENS_LEFT); }
void affw_af_lens_move_right(AffwStereoContext* c) { move_one(c, AFFW_LENS_RIGHT); }

// ---- the frame cycle ---------------------------------------------------------------------------

int32_t affw_reset_context_stereo(AffwStereoContext* c, const AffwControlInput* in) {
    if (!c || !in) return 1;
    // The one-camera step for each lens in turn: its bookkeeping cleared,
    // its outstanding reply awaited (bounded) and taken, its bit cleared.
    for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k) {
        bind(c, k);
        affw_reset_context(&c->common, in);
        unbind(c, k);
    }
    return 0;
}

int32_t affw_config_modules_stereo(AffwStereoContext* c, const AffwControlInput* in) {
    if (!c || !in) return 1;
    AffwContext& m = c->common;
    // Fills one configuration for both cameras; the loop below passes the same record to each
    // search instance.
    affw_af_config_fill(&m, in->config);
    affw_config_hllc_stereo(c);  // its result is only traced
    for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k) {
        AffwStereoLens& l = c->lens[k];
        // A failure on the right camera leaves the left one already configured with its new
        // request, while the right keeps its old request pointer.
        if (af_search_configure(l.af_library, &m.af_config) != 0) {
            m.state = AFFW_STATE_FAIL;
            AFFW_E("AFFW Control: Unsuccessful AF library configuration");
            return 1;
        }
        // The configuration record has one output field, so the request must be saved here before
        // the next camera's configure call replaces it.
        l.af_output = m.af_config.output;
    }
    return 0;
}

}  // extern "C"

namespace {

bool either_pending(const AffwStereoContext* c) {
    return (c->options & (AFFW_ST_LEFT_PENDING | AFFW_ST_RIGHT_PENDING)) != 0;
}

void next_state_after_request(AffwStereoContext* c) {
    // Must be called after the moves, since the pending bits they leave decide the state. One
    // outstanding lens is enough to wait for.
    c->common.state = either_pending(c) ? AFFW_STATE_WAIT_LENS : AFFW_STATE_WAIT_H3A;
}

void move_both(AffwStereoContext* c) {
    // With a mode beyond the last known one neither lens moves. Nothing is reported back, and the
    // caller carries on with its state change and output.
    if (c->common.focus_mode > AF_MODE_CONTINUOUS_EXTENDED) {
        AFFW_E("AFFW Miscelaneous: Unexpected focus mode!");
        return;
    }
    affw_af_lens_move_left(c);
    affw_af_lens_move_right(c);
}

bool skipping(AffwStereoContext* c, AffwResult* out) {
    AffwContext& m = c->common;
    // In manual mode no frame is dropped and the counter stays as it is. Otherwise a counter of 3
    // drops three frames, and the fourth is processed.
    if (m.skip_counter == 0 || m.focus_mode == AF_MODE_MANUAL) return false;
    --m.skip_counter;
    ++m.maker_note.skipped_frames;
    AFFW_I(affw_trace_handlers, 4, "AFFW Handlers: AF skipping");
    affw_output_fill_stereo(c, out);
    return true;
}

int32_t wait_common(AffwStereoContext* c, AffwResult* out) {
    // Both lenses are sent the statistics time before the algorithm step, so this happens even for
    // frames that the timing check then rejects.
    affw_h3a_time_send_left(c);
    affw_h3a_time_send_right(c);
    int32_t status = 0;
    // A nonzero result means the output has been filled and the state set, so nothing more may be
    // done with the frame.
    if (affw_algo_exec_stereo(c, out, &status) != 0) return status;
    move_both(c);
    next_state_after_request(c);
    // Filled before the test for the end of the run. The output of the frame that ends the search
    // therefore precedes the change to AFFW_STATE_FINISHED, and the final status is set by the
    // finished handler on the next frame.
    affw_output_fill_stereo(c, out);
    // The run is over when both cameras' searches are: each lens then
    // stands at its own camera's result. A filter-select run has the left
    // request only.
    const AfSearchOutput* o = c->lens[AFFW_LENS_LEFT].af_output;
    const AfSearchOutput* r = c->lens[AFFW_LENS_RIGHT].af_output;
    const bool filterSelect = c->common.affw_tuning.filt_select_enable == 1;
    // A missing left request keeps the run going, while a missing right one counts as finished.
    // The state set below may replace AFFW_STATE_WAIT_LENS, which is why the finished handler
    // checks for pending replies itself.
    if (o && o->finished == 1 && (filterSelect || !r || r->finished == 1)) {
        c->common.state = AFFW_STATE_FINISHED;
        AFFW_I(affw_trace_handlers, 4, "AFFW Handlers: Lens final position: %d", int(o->target));
        affw_print_results_stereo(c);
    }
    return 0;
}

}  // namespace

extern "C" {

namespace {

const char* mode_name_stereo(uint8_t m) {
    static const char* const names[] = {"AF_MODE_AUTO",      "AF_MODE_MACRO",      "AF_MODE_PORTRAIT",
                                        "AF_MODE_INFINITY",  "AF_MODE_HYPERFOCAL", "AF_MODE_EXTENDED",
                                        "AF_MODE_MANUAL",    "AF_MODE_CONTINUOUS", "AF_MODE_CONTINUOUS_NORMAL",
                                        "AF_MODE_CONTINUOUS_EXTENDED"};
    return m < 10 ? names[m] : "UNKNOWN";
}

const char* type_name_stereo(uint8_t t) {
    static const char* const names[] = {"AF_SEARCH_TYPE_MRS", "AF_SEARCH_TYPE_GS", "AF_SEARCH_TYPE_MRS_ZS",
                                        "AF_SEARCH_TYPE_GS_ZS"};
    return t < 4 ? names[t] : "UNKNOWN";
}

constexpr uint32_t kStepLogEntries = 225;

// One camera's step log, up to its -1.
void print_step_log(const AfSearchOutput* o, const char* side) {
    if (!o) return;
    // The list ends at -1, but a full one may have no end mark, so both limits are tested before
    // the entry is read.
    for (uint32_t k = 0; k < kStepLogEntries && k < AF_SEARCH_MAX_PAXELS && o->paxel_list[k] != -1; ++k)
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: %s WOI: %d", side, int(o->paxel_list[k]));
}

void print_steps(const AfSearchInstance* lib, const char* side) {
    AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: %s AF steps:", side);
    // Prints the first 24 positions as three rows of eight, row r starting at index 8 * r. Without
    // a search instance only the heading appears.
    for (int r = 0; r < 3 && lib; ++r) {
        const int32_t* p = lib->positions + 8 * r;
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: { %5d %5d %5d %5d %5d %5d %5d %5d }", int(p[0]), int(p[1]),
               int(p[2]), int(p[3]), int(p[4]), int(p[5]), int(p[6]), int(p[7]));
    }
}

}  // namespace

// Kept outside the context, so the place in the eight-run bracketing sequence and the base
// positions last from run to run and are shared by all contexts.
uint32_t affw_bracket_index_stereo = 0;
int32_t affw_bracket_base_stereo[AFFW_STEREO_LENSES] = {0, 0};

// Does more than print: it completes the maker note and stores the base positions for bracketing.
// Leaving the call out would make the bracketing runs use old positions.
void affw_print_results_stereo(AffwStereoContext* s) {
    AffwContext* c = &s->common;
    const dcc_affw& t = c->affw_tuning;
    const bool forced = (s->options & AFFW_ST_FORCED_END) != 0;
    AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Enter (filt_select_enable=%d, forced_end=%d)",
           int(t.filt_select_enable), int(forced ? 1 : 0));
    const AffwStereoLens& L = s->lens[AFFW_LENS_LEFT];
    const AffwStereoLens& R = s->lens[AFFW_LENS_RIGHT];
    // A filter-select run or a forced end skips the maker note and the bracketing bases, so
    // earlier bases stay in force. The dump further down is still made.
    if (!(t.filt_select_enable == 1 || forced)) {
        // The maker note: the left camera's request.
        const AfSearchOutput* o = L.af_output;
        const AfSearchInstance* lib = L.af_library;
        AffwMakerNote& m = c->maker_note;
        m.final_position = o ? o->target : 0;
        m.zone_algorithm = o ? o->paxel_list[0] : c->window_list[0];
        for (uint32_t i = 0; i < AFFW_MAKER_NOTE_ITERATIONS && lib; ++i) {
            uint32_t rec[10];
            rec[0] = uint32_t(lib->positions[i]);
            for (uint32_t p = 0; p < 9; ++p) rec[1 + p] = lib->fv1[p][i];
            // Each record is 40 bytes, one position and nine focus values, but records are placed
            // 52 bytes apart. Record 2 starts at byte 104, and the last 12 bytes of each slot are
            // not written here.
            memcpy(m.iteration_records + 52 * i, rec, sizeof rec);
        }
        if (t.bracketing_enable == 1) {
            affw_bracket_base_stereo[AFFW_LENS_LEFT] = m.final_position;
            affw_bracket_base_stereo[AFFW_LENS_RIGHT] = R.af_output ? R.af_output->target : 0;
        }
        const bool okL = o && o->success != 0, okR = R.af_output && R.af_output->success != 0;
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: AF left status: %s", okL ? "SUCCESS" : "FAIL");
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: AF right status: %s", okR ? "SUCCESS" : "FAIL");
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Left lens final position: %d", int(m.final_position));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Right lens final position: %d",
               int(R.af_output ? R.af_output->target : 0));
        print_step_log(o, "Left");
        print_step_log(R.af_output, "Right");
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Focus mode: %s", mode_name_stereo(c->focus_mode));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Focus spot weighting: -------------");
        // Nine weights of two bits each, six bits to a row, lowest bits first. If the low six bits
        // are 0x1B, the first row prints as 3, 2, 1.
        const uint32_t w = c->af_config.zone_weights;
        for (int r = 0; r < 3; ++r) {
            AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Focus spot weighting: | %d | %d | %d |",
                   int((w >> (6 * r)) & 3u), int((w >> (6 * r + 2)) & 3u), int((w >> (6 * r + 4)) & 3u));
            AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Focus spot weighting: -------------");
        }
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Focus search type: %s",
               type_name_stereo(lib ? lib->search_type : c->af_config.search_type));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Left analog gain: %d", int(L.analog_gain));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Right analog gain: %d", int(R.analog_gain));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Left exposure time: %d", int(L.exposure_time));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Right exposure time: %d", int(R.exposure_time));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Total frames: %d", int(m.total_frames));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Skipped frames: %d", int(m.skipped_frames));
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: AF iterations: %d", int(m.iterations));
        // An estimate, not a measurement: every frame is taken to last as long as the left
        // camera's current exposure, or the minimum frame time if that is longer. At 40000 us, if
        // above the minimum, 12 frames give 480000 us.
        const uint32_t frame = L.exposure_time > AFFW_MIN_FRAME_US ? L.exposure_time : AFFW_MIN_FRAME_US;
        AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: AF time: %dus", int(uint32_t(m.total_frames) * frame));
        print_steps(lib, "Left");
        print_steps(R.af_library, "Right");
        affw_print_trace_log_stereo(s);
    }
    if (t.dump_enable == 1) {
        // The three files from the left camera's request, gain and exposure.
        bind(s, AFFW_LENS_LEFT);
        affw_dump_tun_data(c);
        unbind(s, AFFW_LENS_LEFT);
    }
    AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Exit %s", "ok");
}

// Handles the first frame of a run. It picks one of four courses in this order: filter select,
// bracketing, lens test, normal search. No search step runs here; the moves use the requests as
// they stand.
int32_t affw_state_initialized_stereo(AffwStereoContext* c, AffwResult* out) {
    AffwContext& m = c->common;
    affw_maker_note_reset(&m);
    // Set after the reset so that the reset cannot overwrite it.
    m.maker_note.focus_mode = m.focus_mode;
    const dcc_affw& t = m.affw_tuning;
    if (t.filt_select_enable == 1) {
        // The filter-select run on the left lens (its move with the
        // two-camera sample).
        const AfSearchOutput* o = c->lens[AFFW_LENS_LEFT].af_output;
        // As in move_one, the kind is read before the step can change the request.
        const uint8_t kind = o ? o->move_kind : AF_NONE;
        bind(c, AFFW_LENS_LEFT);
        quiet(c, [&] {
            affw_filter_test_start(&m);
            return 0;
        });
        unbind(c, AFFW_LENS_LEFT);
        if (kind == AF_HOME || kind == AF_MOVE2POS || kind == AF_MOVE2POS_ALT || kind == AF_MOTOR_MOVE)
            affw_put_trace_sample_stereo(c, AFFW_ST_PROF_HLLC_START_L);
        next_state_after_request(c);
    } else if (t.bracketing_enable == 1) {
        // Bracketing: a search, then seven runs that place each lens at its
        // own last final position plus -3 to +3 bracketing steps.
        const uint32_t i = affw_bracket_index_stereo;
        // Run 0 is an ordinary search whose final positions affw_print_results_stereo stores as
        // the bases for runs 1 to 7.
        if (i == 0) {
            AFFW_M("Focusing!\n");
            ++m.maker_note.skipped_frames;
            move_both(c);
            next_state_after_request(c);
        } else {
            // A placement run has no search, so it is finished at once; the replies to its moves
            // are collected by the finished handler.
            m.state = AFFW_STATE_FINISHED;
            for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k)
                if (AfSearchOutput* o = c->lens[k].af_output) {
                    o->move_kind = AF_MOVE2POS;
                    // With a base of 300 and a step of 10, run 1 goes to 270, run 4 to 300 and run
                    // 7 to 330.
                    o->target = affw_bracket_base_stereo[k] + (int32_t(i) - 4) * int32_t(t.bracketing_step);
                    // No search sets this here, and the finished handler reports a failure unless
                    // both requests have success equal to 1.
                    o->success = 1;
                    AFFW_M("Bracketing position: %d\n", int(o->target));
                }
            move_both(c);
            m.maker_note.af_status = AFFW_STATUS_SUCCESS;
        }
        // Advances at the start of each bracketing run, whatever its outcome, and returns to the
        // search run after seven placements.
        affw_bracket_index_stereo = (i + 1) % 8u;
    } else if (m.hllc_tuning.test_steps_enable == 1) {
        // The lens test: both lenses to the park end, the run finished.
        m.state = AFFW_STATE_FINISHED;
        for (AffwStereoLens& l : c->lens)
            if (AfSearchOutput* o = l.af_output) {
                o->move_kind = AF_MOVE2POS_ALT;
                o->target = 0;
                o->success = 1;
            }
        AFFW_M("Doing lens test:\n");
        move_both(c);
    } else {
        ++m.maker_note.skipped_frames;  // the first frame's statistics are not used
        move_both(c);
        next_state_after_request(c);
    }
    ++m.filter_index;
    affw_output_fill_stereo(c, out);
    AFFW_I(affw_trace_handlers, 3, "AFFW Handlers: Exit %s", "ok");
    return 0;
}

int32_t affw_state_wait_h3a_stereo(AffwStereoContext* c, AffwResult* out) {
    if (skipping(c, out)) return 0;
    return wait_common(c, out);
}

int32_t affw_state_wait_lens_stereo(AffwStereoContext* c, AffwResult* out) {
    // Tested before the lens check, so a skipped frame leaves outstanding replies for a later one.
    if (skipping(c, out)) return 0;
    int32_t status = 0;
    // A nonzero result ends the frame here with the check's own status; the search runs only once
    // the check lets the frame through.
    if (affw_check_lens_stereo(c, out, &status) != 0) return status;
    return wait_common(c, out);
}

int32_t affw_state_finished_stereo(AffwStereoContext* c, AffwResult* out) {
    AffwContext& m = c->common;
    // Replies can still be due, because wait_common, bracketing and the lens test enter this state
    // straight after issuing moves.
    if (either_pending(c)) {
        int32_t status = 0;
        if (affw_check_lens_stereo(c, out, &status) != 0) return status;
    }
    // The lens test prints every frame's values, without a timing check.
    if (m.hllc_tuning.test_steps_enable == 1) {
        bind(c, AFFW_LENS_LEFT);
        affw_print_lens_test_values(&m);
        unbind(c, AFFW_LENS_LEFT);
    }
    if (m.affw_tuning.filt_select_enable != 0) affw_filter_test_end(&m);
    const AfSearchOutput* l = c->lens[AFFW_LENS_LEFT].af_output;
    const AfSearchOutput* r = c->lens[AFFW_LENS_RIGHT].af_output;
    const bool placed = m.focus_mode == AF_MODE_HYPERFOCAL || m.focus_mode == AF_MODE_MANUAL;
    // Both cameras must have succeeded; a missing request counts as failure. In hyperfocal and
    // manual mode success is reported as AFFW_STATUS_NO_SEARCH. This is evaluated again on each
    // frame spent in this state.
    if (!l || !r || l->success != 1 || r->success != 1) m.maker_note.af_status = AFFW_STATUS_FAILED;
    else m.maker_note.af_status = placed ? AFFW_STATUS_NO_SEARCH : AFFW_STATUS_SUCCESS;
    affw_output_fill_stereo(c, out);
    AFFW_I(affw_trace_handlers, 3, "AFFW Handlers: Exit %s", "ok");
    return 0;
}

// Leaves the state unchanged, so later frames end here too, each counted as skipped, until
// something outside the frame step sets another state.
int32_t affw_state_fail_stereo(AffwStereoContext* c, AffwResult* out) {
    ++c->common.maker_note.skipped_frames;
    c->common.maker_note.af_status = AFFW_STATUS_FAILED;
    affw_output_fill_stereo(c, out);
    return 1;
}

int32_t affw_frame_step_stereo(AffwStereoContext* c, const AffwStereoFrame* frame, AffwResult* out) {
    if (!c || !frame || !out) return 1;
    AffwContext& m = c->common;
    for (AffwStereoLens& s : c->lens) {
        AffwLensRecord& l = s.lens;
        // Shifted from oldest to newest, or a value would be overwritten before it is passed on.
        // This runs before the suspend test, so the history also moves on while suspended, and
        // in_range later compares with the prev_real_lens_position saved here.
        l.prev2_lens_position = l.prev_lens_position;
        l.prev_lens_position = l.lens_position;
        l.prev_real_lens_position = l.real_lens_position;
    }
    AffwMakerNote& n = m.maker_note;
    if (m.suspended == 1) {
        // A result already reached, success or failure, stays visible during suspension; only a
        // running or search-free status turns to idle. Suspended frames are not added to
        // total_frames.
        if (n.af_status == AFFW_STATUS_RUNNING || n.af_status == AFFW_STATUS_NO_SEARCH) n.af_status = AFFW_STATUS_IDLE;
        affw_output_fill_stereo(c, out);
        return 0;
    }
    ++n.total_frames;
    // Must precede the state handlers, since bind copies these stamps, exposures, gains and
    // statistics into the common context.
    affw_frame_times_stereo(c, frame);
    affw_put_trace_sample_stereo(c, AFFW_ST_PROF_AF_PROCESS);
    affw_put_trace_sample_stereo(c, AFFW_ST_PROF_AF_H3AT);
    switch (m.state) {
    case AFFW_STATE_INITIALIZED: return affw_state_initialized_stereo(c, out);
    case AFFW_STATE_WAIT_LENS: return affw_state_wait_lens_stereo(c, out);
    case AFFW_STATE_WAIT_H3A: return affw_state_wait_h3a_stereo(c, out);
    case AFFW_STATE_FINISHED: return affw_state_finished_stereo(c, out);
    // Catches AFFW_STATE_FAIL and any state value not listed above.
    default: return affw_state_fail_stereo(c, out);
    }
}

}  // extern "C"
