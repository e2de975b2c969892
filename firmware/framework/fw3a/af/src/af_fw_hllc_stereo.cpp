// The two-camera plug-in's side of the lens link: two lens-control tasks on
// one lens HAL handle, lens 0 first in every step. Every answer is awaited
// at most AFFW_HLLC_ANSWER_WAIT_MS of board time, so that a task that died
// cannot hold the 3A thread. The tuning record, its checks and the late
// move answers it drops are the one-camera configuration's, run once per
// lens on that lens's mailboxes.
#include <string.h>

#include "affw_stereo.h"
#include "hal_manager.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/af/src/af_fw_hllc_stereo"
#define AFFW_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {

// The default 7 sets bits 0x1, 0x2 and 0x4, so the ST_ERR lines on 0x2 come out, while the ST_INF
// lines below, on 0x8 and 0x10, stay silent until those bits are set.
uint32_t affw_trace_hllc_stereo = 7;

}  // extern "C"

namespace {

#define ST_ERR(fmt, ...)                                                                                     \
    do {                                                                                                     \
        if (affw_trace_hllc_stereo & 0x2u)                                                                   \
            VKMM_OSAL_TRACE_ERR(AFFW_GROUP, "%s: " fmt, __func__, ##__VA_ARGS__);                            \
    } while (0)
#define ST_INF(bit, fmt, ...)                                                                                \
    do {                                                                                                     \
        if (affw_trace_hllc_stereo & (bit)) VKMM_OSAL_TRACE_INF(AFFW_GROUP, "%s: " fmt, __func__, ##__VA_ARGS__); \
    } while (0)

// Converted to microseconds and rounded up to units of 10 ms, so that a short wait does not shrink
// to 0: 25 ms gives (25000 + 9999) / 10000 = 3.
constexpr uint32_t kAnswerTicks = (AFFW_HLLC_ANSWER_WAIT_MS * 1000u + 9999u) / 10000u;
const char* const kReplySuffix[AFFW_STEREO_LENSES] = {"_0/mq_hllc_out", "_1/mq_hllc_out"};
const char* const kRequestSuffix[AFFW_STEREO_LENSES] = {"_0/mq_hllc_in", "_1/mq_hllc_in"};

// An empty name marks a mailbox that was not created, so the context has to be zeroed before the
// first init for deinit to tell what exists.
bool is_open(const OsalMailbox& m) { return m.name[0] != 0; }
bool task_made(const HllcCreate& h) { return h.thread.task != nullptr; }

uint32_t* words(Cam3AThreadMsg* m) { return reinterpret_cast<uint32_t*>(m); }

// The answer lands in the common lens_msg, on top of the request just sent. Both lenses share that
// one buffer, so an exchange with one lens must be finished before the other's starts.
int32_t read_answer(AffwStereoContext* c, uint32_t k) {
    return osal_mailbox_readtimed(&c->lens[k].mbx_hllc_out, &c->common.lens_msg, kAnswerTicks);
}

// Initialise one lens: 0, or 1 at the first failure.
int32_t init_lens(AffwStereoContext* c, uint32_t k) {
    Cam3AThreadMsg& m = c->common.lens_msg;
    m.cmd = CAM3A_CMD_HLLC_INIT;
    m.status = 0;
    m.size = 0;
    if (osal_mailbox_write(&c->lens[k].mbx_hllc_in, &m) != 0) {
        ST_ERR("AFFW HLLC: Can not send message to HLLC.");
        return 1;
    }
    if (read_answer(c, k) != 0) {
        ST_ERR("AFFW HLLC: Can not receive message from HLLC.");
        return 1;
    }
    // The task answers with the request's own command plus the reply flag. From here m holds the
    // answer, not the request, because read_answer filled the same buffer.
    if (m.cmd != (CAM3A_CMD_HLLC_INIT | CAM3A_MSG_REPLY_FLAG)) {
        ST_ERR("AFFW HLLC: Wrong message received (%ld)", long(m.cmd & 0x7FFFFFFFu));
        return 1;
    }
    if (m.status != 0) {
        ST_ERR("AFFW HLLC: Wrong message status.");
        return 1;
    }
    return 0;
}

// Exit to one lens, every other answer dropped until the exit answer; the
// failures seen.
int32_t stop_lens(AffwStereoContext* c, uint32_t k) {
    Cam3AThreadMsg& m = c->common.lens_msg;
    m.cmd = CAM3A_CMD_HLLC_EXIT;
    m.status = 0;
    m.size = 0;
    // The message buffer is reused, so this word would otherwise still carry data from an earlier
    // exchange.
    words(&m)[3] = 0;
    if (osal_mailbox_write(&c->lens[k].mbx_hllc_in, &m) != 0) {
        ST_ERR("AFFW HLLC: Can not send message to HLLC.");
        return 1;
    }
    // At most the mailbox's depth of stale answers before the exit answer.
    for (uint32_t n = 0; n <= OSAL_MAILBOX_DEPTH; ++n) {
        // The first wait that runs out ends the loop, so a dead task costs one wait and not one
        // for each possible stale answer. With a depth of 4 the loop reads at most 5 messages: 4
        // stale ones and the exit answer.
        if (read_answer(c, k) != 0) break;
        if (m.cmd == (CAM3A_CMD_HLLC_EXIT | CAM3A_MSG_REPLY_FLAG)) return 0;
    }
    ST_ERR("AFFW HLLC: Can not receive message from HLLC.");
    return 1;
}

// Passes on the stamp stored in the lens's own record, which must be set before the call. No
// answer is read here, and the common lens_msg is overwritten, so a reply still needed from it
// must be used first.
void send_time(AffwStereoContext* c, uint32_t k) {
    if (!c) return;
    Cam3AThreadMsg& m = c->common.lens_msg;
    m.cmd = CAM3A_CMD_HLLC_H3A_TIME;
    m.status = 0;
    m.size = 4;
    memcpy(m.payload, &c->lens[k].h3a_time_stamp, 4);
    osal_mailbox_write(&c->lens[k].mbx_hllc_in, &m);
}

}  // namespace

extern "C" {

// Builds in a fixed order: reply mailboxes, request mailboxes, tasks, then the init exchange. The
// first failure returns 1 and leaves what was made in the context, where affw_deinit_hllc_stereo
// finds it through is_open and task_made.
int32_t affw_init_hllc_stereo(AffwStereoContext* c) {
    ST_INF(0x8u, "AFFW HLLC: ");
    if (!c) return 1;
    const char* name = c->common.camera_name;
    const size_t len = strnlen(name, sizeof c->common.camera_name);
    // The name's length has to be checked before the copies into cr.name further down, which have
    // no bound of their own.
    if (len > AFFW_STEREO_CAMERA_NAME_MAX) {
        ST_ERR("AFFW HLLC: Camera name of %u characters is longer than %u.", unsigned(len),
               unsigned(AFFW_STEREO_CAMERA_NAME_MAX));
        return 1;
    }
    char box[OSAL_MAILBOX_NAME_SIZE];
    for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k)
        if (osal_mailbox_build_name(box, sizeof box, name, kReplySuffix[k]) != 0 ||
            osal_mailbox_create(&c->lens[k].mbx_hllc_out, box) != 0) {
            ST_ERR("AFFW HLLC: Cannot create HLLC output mailbox.");
            return 1;
        }
    for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k)
        if (osal_mailbox_build_name(box, sizeof box, name, kRequestSuffix[k]) != 0 ||
            osal_mailbox_create(&c->lens[k].mbx_hllc_in, box) != 0) {
            ST_ERR("AFFW HLLC: Cannot create HLLC input mailbox.");
            return 1;
        }
    for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k) {
        HllcCreate& cr = c->lens[k].hllc_create;
        // Zeroing keeps task_made false until hllc_create has run, and supplies the terminator
        // that the two name copies below leave out: "cam" becomes "cam_0" followed by zero bytes.
        memset(&cr, 0, sizeof cr);
        cr.get_state = hai_lens_get_state;
        // Both tasks get the same HAL handle and state function, so the move function is what
        // decides which lens a task drives.
        cr.move = k == AFFW_LENS_LEFT ? hai_lens_move_left : hai_lens_move_right;
        cr.hal_handle = c->common.camera_id;
        memcpy(cr.name, name, len);
        memcpy(cr.name + len, k == AFFW_LENS_LEFT ? "_0" : "_1", 2);
        if (hllc_create(&cr) != 0) {
            ST_ERR("AFFW HLLC: Can not create HLLC thread.");
            return 1;
        }
    }
    // The exchange starts once both tasks exist, and lens 1 is not asked if lens 0 fails.
    for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k)
        if (init_lens(c, k) != 0) return 1;
    ST_INF(0x8u, "AFFW HLLC: Exit %s", "ok");
    return 0;
}

int32_t affw_config_hllc_stereo(AffwStereoContext* c) {
    ST_INF(0x8u, "AFFW HLLC: ");
    if (!c) return 1;
    const dcc_hllc& t = c->common.hllc_tuning;
    // The record's limits, before anything goes to either lens.
    const uint32_t driverWords = t.driver_tuning_enable == 1 ? t.driver_tuning_count : 0;
    if (t.test_steps_count > HLLC_TEST_STEPS_MAX || driverWords > HLLC_DRIVER_TUNING_MAX) {
        ST_ERR("AFFW HLLC: Tuning arrays bigger than maximum. Check hllc_api_2.0 to see maximum size.");
        ST_INF(0x8u, "AFFW HLLC: Exit %s", "fail");
        return 1;
    }
    // The one-camera exchange on each lens's mailboxes in turn (copies of
    // the lens's records: the lens keeps its own).
    AffwContext& m = c->common;
    // Failures are added up instead of ending the loop, so lens 1 is configured even when lens 0
    // refused. The result is a sum, and callers should test for nonzero rather than for 1.
    int32_t failures = 0;
    for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k) {
        m.mbx_hllc_in = c->lens[k].mbx_hllc_in;
        m.mbx_hllc_out = c->lens[k].mbx_hllc_out;
        failures += affw_config_hllc(&m);
    }
    // The copies are wiped so that the common context does not keep naming mailboxes that belong
    // to the lens records and are released through them.
    memset(&m.mbx_hllc_in, 0, sizeof m.mbx_hllc_in);
    memset(&m.mbx_hllc_out, 0, sizeof m.mbx_hllc_out);
    ST_INF(0x8u, "AFFW HLLC: Exit %s", failures ? "fail" : "ok");
    return failures;
}

// Works on a half-built context and carries on after failures, returning their number. The exit
// exchange comes first because it needs the mailboxes that the second pass releases.
int32_t affw_deinit_hllc_stereo(AffwStereoContext* c) {
    ST_INF(0x8u, "AFFW HLLC: ");
    if (!c) return 1;
    int32_t failures = 0;
    // A task is asked to exit only when it has both its mailboxes.
    for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k) {
        AffwStereoLens& l = c->lens[k];
        if (task_made(l.hllc_create) && is_open(l.mbx_hllc_in) && is_open(l.mbx_hllc_out))
            failures += stop_lens(c, k);
    }
    for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k) {
        AffwStereoLens& l = c->lens[k];
        if (is_open(l.mbx_hllc_in) && osal_mailbox_release(&l.mbx_hllc_in) != 0) {
            ST_ERR("AFFW HLLC: Can not destroy HLLC_IN mailbox");
            ++failures;
        }
        if (is_open(l.mbx_hllc_out) && osal_mailbox_release(&l.mbx_hllc_out) != 0) {
            ST_ERR("AFFW HLLC: Can not destroy HLLC_OUT mailbox");
            ++failures;
        }
    }
    for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k) {
        AffwStereoLens& l = c->lens[k];
        if (task_made(l.hllc_create) && hllc_delete(&l.hllc_create) != 0) ++failures;
        // Cleared even when the delete failed, so that a second deinit does not try to stop or
        // delete the same task again.
        memset(&l.hllc_create, 0, sizeof l.hllc_create);
        l.expected_reply = 0;
    }
    // A pending bit left set would make affw_check_lens_stereo read a mailbox that has just been
    // released.
    c->options &= ~(AFFW_ST_LEFT_PENDING | AFFW_ST_RIGHT_PENDING);
    ST_INF(0x8u, "AFFW HLLC: Exit %s", failures ? "fail" : "ok");
    return failures;
}

// Reads the payload as a move answer without looking at command or status, so the caller must have
// checked both. The record's previous-move fields are left alone.
int32_t affw_parse_hllc_message_stereo(AffwStereoContext* c, const Cam3AThreadMsg* m, AffwLensRecord* lens) {
    if (!c || !m || !lens) return 1;
    HllcMoveReply r;
    memcpy(&r, m->payload, sizeof r);
    lens->lens_start_time = r.move_start_time;
    lens->lens_end_time = r.move_end_time;
    lens->lens_position = r.position;
    ST_INF(0x10u, "AFFW : Lens moved to possition %d.", int(r.position));
    ST_INF(0x10u, "AFFW : context->lens_start_time = %d", int(r.move_start_time));
    ST_INF(0x10u, "AFFW : context->lens_end_time = %d", int(r.move_end_time));
    // These three values are shared by both lenses, so the sample for one lens has to be stored
    // before the other lens's answer is parsed.
    if (c->common.affw_tuning.profiling_enable) {
        c->common.prof_lens_start = r.move_start_time;
        c->common.prof_lens_end = r.move_end_time;
        c->common.prof_lens_position = r.position;
    }
    return 0;
}

void affw_h3a_time_send_left(AffwStereoContext* c) { send_time(c, AFFW_LENS_LEFT); }
void affw_h3a_time_send_right(AffwStereoContext* c) { send_time(c, AFFW_LENS_RIGHT); }

}  // extern "C"
