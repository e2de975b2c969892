// The two-camera plug-in's lens checks: the acknowledgement of both lenses'
// moves, the real position of one lens while a frame was exposed (the
// one-camera computation on that lens's record), the focus report from the
// left lens, and the profiling samples and printout of the two-camera kinds.
#include <string.h>

#include "affw_stereo.h"
#include "affw_trace.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/af/src/af_fw_lens_stereo"

namespace {

// One row per lens, indexed by lens number, lets check_one serve both sides without branching on
// left or right.
struct LensSide {
    uint32_t pendingBit;
    uint32_t acceptedKind, missingKind;
    const char* missingLine;
};
const LensSide kSides[AFFW_STEREO_LENSES] = {
    {AFFW_ST_LEFT_PENDING, AFFW_ST_PROF_HLLC_END_L, AFFW_ST_PROF_HLLC_SKIP_L,
     "AFFW Miscelaneous: Acknowledge from left lens not received... Skipping frame..."},
    {AFFW_ST_RIGHT_PENDING, AFFW_ST_PROF_HLLC_END_R, AFFW_ST_PROF_HLLC_SKIP_R,
     "AFFW Miscelaneous: Acknowledge from right lens not received... Skipping frame..."},
};

// Indexed by the sample kind, as is kKindLabels below, so both lists must keep the order of the
// AFFW_ST_PROF kinds. A new kind needs an entry in each.
const char* const kKindNames[AFFW_ST_PROF_KINDS] = {
    "AF_PROCESS",   "AF_CALC_START", "HLLC_START_L",   "HLLC_START_R",   "HLLC_END_L",  "HLLC_END_R",
    "HLLC_SKIP_L",  "HLLC_SKIP_R",   "HLLC_SKIP_TS_L", "HLLC_SKIP_TS_R", "AF_CALC_END", "AF_H3AT"};
const char* const kKindLabels[AFFW_ST_PROF_KINDS] = {"FR:",   "Misc:", "Pos:",  "Pos:",  "Pos:",  "Pos:",
                                                     "Misc:", "Misc:", "Misc:", "Misc:", "Misc:", "TS:"};

// 0: accepted; 1: not there (the lens stays pending); 2: wrong reply or
// failed move.
int32_t check_one(AffwStereoContext* c, uint32_t k) {
    AffwContext& m = c->common;
    AffwStereoLens& l = c->lens[k];
    const LensSide& side = kSides[k];
    // A wait of 0 only polls, so a slow lens does not hold up the frame. The pending bit stays set
    // and the next frame asks again.
    if (osal_mailbox_readtimed(&l.mbx_hllc_out, &m.lens_msg, 0) != 0) {
        AFFW_I(affw_trace_misc, 4, "%s", side.missingLine);
        affw_put_trace_sample_stereo(c, side.missingKind);
        return 1;
    }
    if (m.lens_msg.cmd != l.expected_reply) {
        AFFW_E("AFFW Miscelaneous: Wrong message expected %ld received (%ld)", long(l.expected_reply & 0x7FFFFFFFu),
               long(m.lens_msg.cmd & 0x7FFFFFFFu));
        // No answer is outstanding any more: the next control must not
        // wait for one.
        l.expected_reply = 0;
        c->options &= ~side.pendingBit;
        m.state = AFFW_STATE_FAIL;
        m.maker_note.af_status = AFFW_STATUS_FAILED;
        return 2;
    }
    // The answer has arrived whatever its status says, so the lens stops being pending before the
    // status is looked at. A failed move would otherwise leave the next frame waiting for a second
    // answer.
    c->options &= ~side.pendingBit;
    l.expected_reply = 0;
    if (m.lens_msg.status != 0) {
        AFFW_E("AFFW Miscelaneous: Error in lens movement");
        m.state = AFFW_STATE_FAIL;
        m.maker_note.af_status = AFFW_STATUS_FAILED;
        return 2;
    }
    // Parsing must come before the sample, because the end-of-move sample takes its value from
    // prof_lens_position, which the parser sets.
    affw_parse_hllc_message_stereo(c, &m.lens_msg, &l.lens);
    affw_put_trace_sample_stereo(c, side.acceptedKind);
    return 0;
}

}  // namespace

extern "C" {

// Returns 0 when no answer is outstanding any more and 1 when the frame has to be skipped, with
// out filled. lensError tells a wrong or failed answer from one that is merely late.
int32_t affw_check_lens_stereo(AffwStereoContext* c, AffwResult* out, int32_t* lensError) {
    *lensError = 0;
    int32_t r = 0;
    // Stops at the first lens that is not accepted. If left answers and right is late, left's bit
    // is already cleared, so the next frame polls right alone.
    for (uint32_t k = 0; k < AFFW_STEREO_LENSES && r == 0; ++k)
        if (c->options & kSides[k].pendingBit) r = check_one(c, k);
    if (r == 2) *lensError = 1;
    AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Exit %s", *lensError ? "fail" : "ok");
    if (r == 0) return 0;
    AffwMakerNote& n = c->common.maker_note;
    ++n.skipped_frames;
    AFFW_I(affw_trace_misc, 4, "AFFW Miscelaneous: Number of skipped frames = %d", int(n.skipped_frames));
    affw_output_fill_stereo(c, out);
    return 1;
}

void affw_correct_lens_pos_stereo(AffwStereoContext* c, AffwLensRecord* lens, uint32_t exposureTime,
                                  uint32_t h3aTimeStamp) {
    if (!c || !lens) return;
    // The one-camera correction on the common context, the lens's values in
    // its lens fields for the call.
    AffwContext& m = c->common;
    AffwLensRecord kept;
    // The copies below treat the fields from lens_start_time to prev_real_lens_position as one
    // record. Its last 4-byte field must sit at the record's size less 4: in a record of 28 bytes,
    // 24 bytes after the first.
    static_assert(offsetof(AffwContext, prev_real_lens_position) - offsetof(AffwContext, lens_start_time) ==
                      sizeof(AffwLensRecord) - 4,
                  "the one-camera lens fields in the record's order");
    memcpy(&kept, &m.lens_start_time, sizeof kept);
    const uint32_t keptExposure = m.exposure_time, keptStamp = m.h3a_time_stamp;
    memcpy(&m.lens_start_time, lens, sizeof *lens);
    m.exposure_time = exposureTime;
    m.h3a_time_stamp = h3aTimeStamp;
    affw_correct_lens_pos(&m);
    // The result is taken before the common fields are restored, since the restore overwrites it.
    // It is the one field affw_correct_lens_pos writes, so nothing else needs copying back.
    lens->real_lens_position = m.real_lens_position;
    memcpy(&m.lens_start_time, &kept, sizeof kept);
    m.exposure_time = keptExposure;
    m.h3a_time_stamp = keptStamp;
}

// The one-camera report takes position and distance from the context's lens_position, so the left
// lens's value stands in for the call and the old one is put back afterwards. Status and focus
// window come from the common context.
void affw_output_fill_stereo(AffwStereoContext* c, AffwResult* out) {
    AffwContext& m = c->common;
    const int32_t kept = m.lens_position;
    m.lens_position = c->lens[AFFW_LENS_LEFT].lens.lens_position;
    affw_output_fill(&m, out);
    m.lens_position = kept;
}

// Does nothing and still returns 0 when profiling is off or there is no log, so callers need not
// test for either.
int32_t affw_put_trace_sample_stereo(AffwStereoContext* c, uint32_t kind) {
    if (!c || !c->common.affw_tuning.profiling_enable || !c->common.trace_log) return 0;
    AffwContext& m = c->common;
    AffwTraceSample& s = m.trace_log[m.trace_index];
    uint32_t now = 0;
    osal_time_get_us(&now);
    s.time = now;
    s.kind = kind;
    switch (kind) {
    case AFFW_ST_PROF_AF_PROCESS: s.value = m.frame_number; break;
    case AFFW_ST_PROF_HLLC_START_L: s.value = uint32_t(c->lens[AFFW_LENS_LEFT].lens.lens_position); break;
    case AFFW_ST_PROF_HLLC_START_R: s.value = uint32_t(c->lens[AFFW_LENS_RIGHT].lens.lens_position); break;
    // Both lenses read the shared profiling position, which is right only directly after that
    // lens's answer was parsed, as check_one does.
    case AFFW_ST_PROF_HLLC_END_L:
    case AFFW_ST_PROF_HLLC_END_R: s.value = uint32_t(m.prof_lens_position); break;
    case AFFW_ST_PROF_AF_H3AT: s.value = c->lens[AFFW_LENS_LEFT].h3a_time_stamp; break;
    default: break;  // the slot keeps its value
    }
    // The log is a ring: after the last slot the index returns to 0 and older samples are
    // overwritten. The index therefore stays below AFFW_TRACE_LOG_SAMPLES.
    m.trace_index = m.trace_index + 1 >= AFFW_TRACE_LOG_SAMPLES ? 0 : m.trace_index + 1;
    return 0;
}

int32_t affw_print_trace_log_stereo(AffwStereoContext* c) {
    if (!c || !c->common.affw_tuning.profiling_enable || !(affw_trace_prof & 0x10u)) return 0;
    const AffwContext& m = c->common;
    VKMM_OSAL_TRACE_INF(AFFW_GROUP, "AFFW : Hllc data trace");
    VKMM_OSAL_TRACE_INF(AFFW_GROUP, "{last move, frame number, H3Ats, calculated t, real t}");
    for (uint32_t i = 0; i < AFFW_REPLY_HISTORY; ++i) {
        const AffwReplyRecord& r = m.reply_history[i];
        VKMM_OSAL_TRACE_INF(AFFW_GROUP, "{%lu, %lu, %lu, %lu, %lu}", (unsigned long)uint32_t(r.position),
                            (unsigned long)r.frame_number, (unsigned long)r.time_microseconds,
                            (unsigned long)r.end_time, (unsigned long)r.start_time);
    }
    if (!m.trace_log) return 0;
    for (uint32_t i = 0; i < m.trace_index; ++i) {
        const AffwTraceSample& s = m.trace_log[i];
        // A kind outside the tables is printed as AF_CALC_START, so that the name and label
        // lookups cannot run past their arrays.
        const uint32_t k = s.kind < AFFW_ST_PROF_KINDS ? s.kind : uint32_t(AFFW_ST_PROF_AF_CALC_START);
        VKMM_OSAL_TRACE_INF(AFFW_GROUP, "ID: %s Time: %lu %s %lu", kKindNames[k], (unsigned long)s.time,
                            kKindLabels[k], (unsigned long)s.value);
    }
    return 0;
}

}  // extern "C"
