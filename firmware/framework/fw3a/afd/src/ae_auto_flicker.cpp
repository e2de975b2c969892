// The exposure plug-in's anti-flicker side: it starts and stops the
// "Flicker detect task", forces four exposure steps around the current
// exposure, hands the statistics of the frames that carry them to the
// worker, asks it to decide, and watches the scene for the next detection.
#include <string.h>

#include "ae_fw.h"
#include "afd.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/afd/src/ae_auto_flicker"
#define AFD_TRACE_WORD ae_auto_flicker_trace
#include "afd_trace.h"

extern "C" {

// Bit 1 error lines, bit 3 the exit lines, bit 6 the missing-acknowledge line.
uint32_t ae_auto_flicker_trace = 7;

}  // extern "C"

namespace {

constexpr uint32_t kStartTotal = 3200000;  // 12.5 ms at unity gain
// Flicker periods in microseconds: 1/100 s, and 1/120 s rounded down to a whole number.
constexpr uint32_t kPeriod100 = 10000, kPeriod120 = 8333;
constexpr uint32_t kGridCols = AFD_COLS, kGridRows = AFD_ROWS;
// The wait for the exit answer of a worker whose init failed (100 ms).
constexpr uint32_t kExitTicks = 10;

AeInstance* inst(void* p) { return static_cast<AeInstance*>(p); }

// The pointer is kept as raw bytes in the instance's words and copied with memcpy, which needs no
// particular alignment or type there. afd_link reads it back the same way, so the two must change
// together.
void set_link(AeInstance* a, AfdLink* l) {
    static_assert(sizeof(AfdLink*) <= sizeof a->flickerWorker, "the link fits its words");
    memcpy(a->flickerWorker, &l, sizeof l);
}

// Sends a command with the current request words. The whole request is copied whatever size says,
// so an exit posted with size 0 still carries them. The message buffer is shared with the replies:
// posting overwrites the last reply, whose result must have been read by then.
int32_t post(AfdLink* l, uint32_t cmd, uint32_t size) {
    l->msg.cmd = cmd;
    l->msg.status = 0;
    l->msg.size = size;
    memcpy(l->msg.payload, &l->request, sizeof l->request);
    if (osal_mailbox_write(&l->in, &l->msg) != 0) {
        AFD_ERR(1, "AEFW : Can not send message to AFD.");
        return 1;
    }
    return 0;
}

// A blocking read of one reply, at most AFD_REPLY_TICKS long.
int32_t wait_reply(AfdLink* l) {
    if (osal_mailbox_readtimed(&l->out, &l->msg, AFD_REPLY_TICKS) != 0) {
        AFD_ERR(1, "AEFW : Can not receive message from AFD.");
        return 1;
    }
    return 0;
}

// Checks a reply against the command it answers.
int32_t check_reply(AfdLink* l, uint32_t expected) {
    if (l->msg.cmd != expected) {
        AFD_ERR(1, "AEFW : Wrong message received (%ld)", long(l->msg.cmd & ~CAM3A_REPLY_BIT));
        return 1;
    }
    if (l->msg.status != 0) {
        AFD_ERR(1, "AEFW : Wrong message status.");
        return 1;
    }
    return 0;
}

// The grid the worker reads: the instance's statistics grid, or the
// two-camera plug-in's own detection grid.
uint32_t grid_of(const AeInstance* a, const AfdLink* l) {
    // The request carries the grid's address in one 32-bit word and not the cells themselves, so
    // the grid must stay in place until the worker has replied.
    return uint32_t(uintptr_t(l->stereo ? l->grid : a->paxels));
}

// Clearing the stored pointer makes afd_link return null afterwards, which the other entry points
// check for. The mailboxes live inside the link, so they have to be released before this call.
void release_link(AeInstance* a, AfdLink* l) {
    VKMM_OSAL_Free(l);
    set_link(a, nullptr);
}

// Takes off whole periods until the exposure fits, which keeps its position within the flicker
// period: 25000 with a maximum of 20000 and a period of 10000 becomes 15000, still half a period
// off. The second condition stops the unsigned subtraction from wrapping.
uint32_t lower(uint32_t E, uint32_t max, uint32_t period) {
    while (E > max && E >= period) E -= period;
    return E;
}

}  // namespace

extern "C" {

// A view onto words inside the instance, not a separate allocation: it needs no release and is
// valid for as long as the instance is.
AfdSchedule* afd_schedule(void* instance) {
    static_assert(sizeof(AfdSchedule) == sizeof inst(nullptr)->flicker.words, "the schedule words");
    return instance ? reinterpret_cast<AfdSchedule*>(inst(instance)->flicker.words) : nullptr;
}

AfdLink* afd_link(void* instance) {
    if (!instance) return nullptr;
    AfdLink* l;
    memcpy(&l, inst(instance)->flickerWorker, sizeof l);
    return l;
}

int32_t afd_set_thread_priority(AfdThreadParams* params, uint32_t priority) {
    if (!params) return 1;
    return osal_thread_priority(&params->thread, &priority);
}

// Returns 0 only after the worker has acknowledged its init command. Each failure path undoes what
// was set up so far and clears the link, so a failed start leaves afd_link null.
int32_t auto_flicker_init(void* instance) {
    AeInstance* a = inst(instance);
    if (!a) {
        AFD_ERR(1, "AEFW : NULL pointer %d, ", __LINE__);
        return 1;
    }
    auto* l = static_cast<AfdLink*>(VKMM_OSAL_Malloc(sizeof(AfdLink), 1, 4, 0, nullptr));
    if (!l) {
        AFD_ERR(1, "AEFW : NULL pointer %d, ", __LINE__);
        return 1;
    }
    memset(l, 0, sizeof *l);
    set_link(a, l);
    memset(l->cameraName, 0, sizeof l->cameraName);
    // The length stops one short of the source array and the copy leaves out the terminator; the
    // zero bytes already in the link end the string.
    size_t len = strnlen(a->cameraName, sizeof a->cameraName - 1);
    memcpy(l->cameraName, a->cameraName, len);
    memcpy(l->params.cameraName, l->cameraName, sizeof l->cameraName);
    // The instance holds these as line duration, pitch, threshold, an order different from that of
    // the block auto_flicker_config receives.
    l->request.lineDuration = a->flickerParams[0];
    l->request.rowPitch = a->flickerParams[1];
    l->request.threshold = a->flickerParams[2];

    char box[OSAL_MAILBOX_NAME_SIZE];
    if (osal_mailbox_build_name(box, sizeof box, l->cameraName, "/mq_afd_out") != 0 ||
        osal_mailbox_create(&l->out, box) != 0) {
        AFD_ERR(1, "AEFW : Cannot create AFD output mailbox.");
        release_link(a, l);
        return 1;
    }
    if (osal_mailbox_build_name(box, sizeof box, l->cameraName, "/mq_afd_in") != 0 ||
        osal_mailbox_create(&l->in, box) != 0) {
        AFD_ERR(1, "AEFW : Cannot create AFD input mailbox.");
        osal_mailbox_release(&l->out);
        release_link(a, l);
        return 1;
    }
    // Two flags steer the clean-up: the thread is deleted only if it was started, and an exit is
    // posted only to a worker that has answered. r stays 1 unless the whole exchange succeeds.
    bool started = afd_create(&l->params) == 0;
    bool answered = false;
    int32_t r = 1;
    if (started && post(l, CAM3A_CMD_AFD_INIT, sizeof(AfdRequest)) == 0 && wait_reply(l) == 0) {
        answered = true;
        r = check_reply(l, CAM3A_CMD_AFD_INIT | CAM3A_REPLY_BIT);
    }
    if (r != 0) {
        // Nothing is left behind. A worker that answered may still be
        // running: told to leave at top priority, it answers at once (its
        // set-up failure ended it already, so the wait is short). One that
        // did not answer in time is not waited for again.
        if (answered) {
            afd_set_thread_priority(&l->params, 15);
            memset(&l->request, 0, sizeof l->request);
            if (post(l, CAM3A_CMD_AFD_EXIT, 0) == 0) {
                // Replies other than the exit answer are thrown away. The time limit applies to
                // each read, not to the loop as a whole.
                while (osal_mailbox_readtimed(&l->out, &l->msg, kExitTicks) == 0 &&
                       l->msg.cmd != (CAM3A_CMD_AFD_EXIT | CAM3A_REPLY_BIT)) {
                }
            }
        }
        osal_mailbox_release(&l->in);
        osal_mailbox_release(&l->out);
        if (started) afd_delete(&l->params);
        release_link(a, l);
        return 1;
    }
    l->expected = 0;
    afd_set_thread_priority(&l->params, 1);
    AFD_INF(3, "AEFW : Exit %s", "ok");
    return 0;
}

// Sends new detection parameters and waits for the acknowledgement. A null configuration sends the
// values already held. With a request outstanding there are two waits, so the call can block for
// up to twice AFD_REPLY_TICKS.
int32_t auto_flicker_config(void* instance, void* configuration) {
    AeInstance* a = inst(instance);
    AfdLink* l = afd_link(instance);
    if (!a || !l) {
        AFD_ERR(1, "AEFW : NULL pointer %d, ", __LINE__);
        return 1;
    }
    // The control hands over the row pitch, the peak threshold and the
    // line duration, in that order.
    if (configuration) {
        const uint32_t* cfg = static_cast<const uint32_t*>(configuration);
        l->request.rowPitch = cfg[0];
        l->request.threshold = cfg[1];
        l->request.lineDuration = cfg[2];
    }
    // All replies come through one mailbox, so the one still owed has to be taken out first, or it
    // would be read as the answer to the configuration. Its result is dropped; if afd_process is
    // still polling for a decision, its next call finds nothing outstanding and posts the decide
    // again.
    if (l->expected) {
        if (wait_reply(l) != 0) return 1;
        uint32_t expected = l->expected;
        if (l->msg.cmd != expected) {
            AFD_ERR(1, "AEFW : Wrong message received (%ld)", long(l->msg.cmd & ~CAM3A_REPLY_BIT));
            return 1;
        }
        // Cleared before the status check: the reply has been consumed even when it reports a
        // failure.
        l->expected = 0;
        if (l->msg.status != 0) {
            AFD_ERR(1, "AEFW : Wrong message status.");
            return 1;
        }
    }
    if (post(l, CAM3A_CMD_AFD_CONFIG, sizeof(AfdRequest)) != 0) return 1;
    if (wait_reply(l) != 0) return 1;
    if (check_reply(l, CAM3A_CMD_AFD_CONFIG | CAM3A_REPLY_BIT) != 0) return 1;
    AFD_INF(3, "AEFW : Exit %s", "ok");
    return 0;
}

// Stops the worker and frees the link, going on after a failed step. The return value is the
// number of steps counted as failed, 0 when none was.
int32_t afd_delete_thr(void* instance) {
    AeInstance* a = inst(instance);
    AfdLink* l = afd_link(instance);
    if (!a || !l) {
        AFD_ERR(1, "AEFW : NULL pointer %d, ", __LINE__);
        return 1;
    }
    int32_t failed = 0;
    afd_set_thread_priority(&l->params, 15);
    memset(&l->request, 0, sizeof l->request);
    if (post(l, CAM3A_CMD_AFD_EXIT, 0) != 0) {
        ++failed;
    } else {
        // A reply to an earlier request may still be queued ahead of the exit answer, so other
        // commands are skipped.
        for (;;) {
            if (wait_reply(l) != 0) {
                // The worker did not answer in time: counted, and the
                // remaining steps run all the same.
                ++failed;
                break;
            }
            if (l->msg.cmd == (CAM3A_CMD_AFD_EXIT | CAM3A_REPLY_BIT)) break;
        }
    }
    l->expected = 0;
    if (osal_mailbox_release(&l->in) != 0) {
        AFD_ERR(1, "AEFW : Can not destroy AFD_IN mailbox");
        ++failed;
    }
    if (osal_mailbox_release(&l->out) != 0) {
        AFD_ERR(1, "AEFW : Can not destroy AFD_OUT mailbox");
        ++failed;
    }
    afd_delete(&l->params);
    // Last, because the mailboxes and the thread parameters used above are stored in the link.
    release_link(a, l);
    AFD_INF(3, "AEFW : Exit %s", failed ? "fail" : "ok");
    return failed;
}

// Mode 0 hands over a grid and blocks until the worker replies. Any other mode asks for a decision
// without blocking: the first call posts the request, later calls poll for its reply. Returns the
// worker's result, or 4 while a decision is pending, 5 on an error and 6 when the exchange is out
// of step.
int32_t fw_flicker_detect(void* instance, uint32_t pixels, uint32_t mode) {
    AeInstance* a = inst(instance);
    AfdLink* l = afd_link(instance);
    if (!a || !l) {
        AFD_ERR(1, "AEFW : NULL pointer %d, ", __LINE__);
        return 5;
    }
    if (mode == 0) {  // flicker_stat_task
        // A second request on top of an unanswered one would make the next read pick up the wrong
        // reply.
        if (l->expected) return 6;
        l->request.grid = grid_of(a, l);
        l->request.pixels = pixels;
        l->request.mode = 0;
        if (post(l, CAM3A_CMD_AFD_PROCESS, sizeof(AfdRequest)) != 0) return 5;
        // Set before the wait, so that after a timeout the link still records that a reply is
        // owed.
        l->expected = CAM3A_CMD_AFD_PROCESS | CAM3A_REPLY_BIT;
        if (osal_mailbox_readtimed(&l->out, &l->msg, AFD_REPLY_TICKS) != 0) {
            AFD_ERR(1, "AEFW : AFD Process error");
            return 5;
        }
        if (l->msg.cmd != l->expected) {
            AFD_ERR(1, "AEFW : Wrong message received (%ld)", long(l->msg.cmd & ~CAM3A_REPLY_BIT));
            return 5;
        }
        l->expected = 0;
        if (l->msg.status != 0) {
            AFD_ERR(1, "AEFW : Wrong message status.");
            return 5;
        }
        return int32_t(reinterpret_cast<const AfdRequest*>(l->msg.payload)->result);
    }
    // flicker_detect_task
    if (!l->expected) {
        l->request.grid = grid_of(a, l);
        l->request.pixels = pixels;
        // 0x101 is the decide mode in the low byte plus bit 8, the two-camera vote.
        l->request.mode = l->stereo ? 0x101u : 1u;
        if (post(l, CAM3A_CMD_AFD_PROCESS, sizeof(AfdRequest)) != 0) return 5;
        l->expected = CAM3A_CMD_AFD_PROCESS | CAM3A_REPLY_BIT;
        return 4;
    }
    // A timeout of zero only looks into the mailbox, so the frame is not held up while the worker
    // computes.
    if (osal_mailbox_readtimed(&l->out, &l->msg, 0) != 0) {
        AFD_INF(6, "AEFW : Acknowledge from AFD thread not received... return last output...");
        return 4;
    }
    if (l->msg.cmd != l->expected) return 6;
    l->expected = 0;
    if (l->msg.status != 0) {
        AFD_ERR(1, "AEFW : Wrong message status.");
        return 5;
    }
    return int32_t(reinterpret_cast<const AfdRequest*>(l->msg.payload)->result);
}

// Plans four exposures for a total P: a whole number of flicker periods, where banding at that
// frequency cancels, and one half a period off, where it shows most, first for 100 Hz and then for
// 120 Hz. Returns 1 without touching the steps when they cannot be placed.
int32_t afd_get_exposures(void* instance, uint32_t P, AfdExposureStep* steps) {
    AeInstance* a = inst(instance);
    if (!a || !steps) return 1;
    AfdLink* l = afd_link(instance);
    uint32_t T = P / 256;
    uint32_t Emax = a->lib.maxExposure;
    uint32_t Gmax = a->lib.maxGain;
    uint32_t L = l ? l->request.lineDuration : 0;
    // Steps are placed only where a whole 100 Hz period fits below both
    // the exposure and the maximum exposure time, and lines have a length.
    if (T < kPeriod100 || Emax < kPeriod100 || L == 0) return 1;
    // T is at least one period here, so neither multiple is zero and taking half a period off
    // below cannot wrap. T is at most 2^24, so the quotients fit the 16-bit cast.
    uint32_t M1 = uint32_t(uint16_t(T / kPeriod100)) * kPeriod100;
    uint32_t M3 = uint32_t(uint16_t(T / kPeriod120)) * kPeriod120;
    uint32_t E[4];
    E[0] = lower(M1, Emax, kPeriod100);
    // The offset goes up half a period if T leaves room, else down. T = 28000 gives 20000 and
    // 25000 for 100 Hz, then 24999 and 20833 for 120 Hz. With Emax at 20000 these are lowered to
    // 20000, 15000, 16666 and 12500.
    E[1] = lower(T > M1 + 5000 ? M1 + 5000 : M1 - 5000, Emax, kPeriod100);
    E[2] = lower(M3, Emax, kPeriod120);
    E[3] = lower(T > M3 + 4166 ? M3 + 4166 : M3 - 4166, Emax, kPeriod120);
    for (uint32_t k = 0; k < 4; ++k) {
        // The sensor exposes in whole lines, so the reported time may differ from the planned one;
        // the window runs from n lines to n + 1. With L = 3000 (30 us) and 20000 us, n is 666 and
        // the window is 19980 to 20010.
        uint32_t n = uint32_t(100ull * E[k] / L);
        steps[k].exposure = E[k];
        steps[k].lowest = uint32_t(uint64_t(n) * L / 100);
        steps[k].highest = uint32_t(uint64_t(n + 1) * L / 100);
        // The gain makes up for the shorter exposure so that the total stays near P: 7168000 /
        // 20000 is 358, about 1.4 times with 8 fractional bits. Once capped at Gmax the step comes
        // out darker. The logarithm is never given zero.
        uint32_t g = E[k] ? P / E[k] : Gmax;
        if (g > Gmax) g = Gmax;
        steps[k].gain = uint32_t(fw3a_log2_ratio_x10(g ? g : 1, 256));
    }
    return 0;
}

// Advances two state machines in one call. calcState follows the statistics coming in, state
// follows the exposures going out; they are separate because the statistics of a forced exposure
// arrive some frames after it was requested.
int32_t afd_process(void* instance, AeInput* in, AeOutput* out) {
    AeInstance* a = inst(instance);
    if (!a || !in || !out) return 1;
    AeFlickerState& f = a->flicker;
    AfdSchedule& s = *afd_schedule(a);
    const AeTuning& t = a->tuning;
    // Detection runs only on the grid the core reads.
    bool fullGrid = in->hCount == kGridCols && in->vCount == kGridRows;
    uint32_t current = a->stab.previewTotal;

    // The capture of the forced frames, on what this frame's statistics
    // report.
    if (f.calcState >= 1 && f.calcState <= 4) {
        // calcState 1 to 4 waits for steps 0 to 3 in that order, which is also the order the
        // worker's grids build up in. A frame that does not match is passed over and the same step
        // is awaited again.
        const AfdExposureStep& st = s.steps[f.calcState - 1];
        bool match = fullGrid && in->exposureTime >= st.lowest && in->exposureTime <= st.highest &&
                     uint32_t(in->analogGain) == st.gain;
        if (match) {
            fw_flicker_detect(a, in->pixelsPerPaxel, 0);
            if (f.calcState < 4) {
                // The fourth grid completes the set, so the decision is requested in the same
                // frame; 4 means the request is on its way.
                ++f.calcState;
            } else if (fw_flicker_detect(a, in->pixelsPerPaxel, 1) == 4) {
                f.calcState = AFD_CALC_REQUESTED;
            }
        }
    } else if (f.calcState == AFD_CALC_REQUESTED) {
        int32_t r = fw_flicker_detect(a, in->pixelsPerPaxel, 1);
        // The worker's 2 (50 Hz mains) and 3 (60 Hz mains) are stored as 0 and 1. The current
        // total is kept as the reference that the watching state compares later scenes with.
        if (r == 2 || r == 3) {
            f.detected = r == 2 ? 0 : 1;
            f.flag = 0;
            s.frameCounter = 0;
            s.savedTotal = current;
            f.calcState = AFD_CALC_DECIDED;
        } else if (r != 4) {
            f.detected = 2;
            f.flag = 1;
            f.calcState = AFD_CALC_WAIT1;
        }
    }

    // The schedule, on what the next frames use.
    switch (f.state) {
    case AFD_ARMED:
        if (current >= kStartTotal && fullGrid) {
            // If no steps can be placed for this total, the state stays armed and the next frame
            // tries again.
            uint32_t P = a->last.exposureTime * a->last.analogGain;
            if (afd_get_exposures(a, P, s.steps) == 0) {
                s.frameCounter = 0;
                f.calcState = AFD_CALC_WAIT1;
                f.state = AFD_FORCE1;
            }
        }
        break;
    case 2:
    case 3:
    case 4:
    case 5:
        // Replaces the exposure and gain in the output. States 2 to 5 send steps 0 to 3 on four
        // successive calls, without waiting for their statistics to come back.
        out->exposureTime = s.steps[f.state - 2].exposure;
        out->analogGain = s.steps[f.state - 2].gain;
        ++f.state;
        break;
    case AFD_STEPS_DONE:
        s.frameCounter = 0;
        f.state = AFD_WATCHING;
        break;
    case AFD_WATCHING: {
        ++s.frameCounter;
        bool arm;
        if (f.flag) {
            // The comparison is strict: with a limit of 30, the 31st counted frame arms the
            // detection.
            arm = s.frameCounter > t.flicker[3];
        } else if (t.flicker[1] == 0) {
            arm = s.frameCounter > 10000;
        } else {
            // Both ratios between the saved and current totals have 8 fractional bits, so a change
            // in either direction pulls one of them below 256. With a limit of 128, a rise from
            // 3200000 to 8000000 gives q1 = 102 and arms, while exact doubling gives 128 and does
            // not. A total below 256 yields 0, which arms for any nonzero limit.
            uint32_t saved = s.savedTotal;
            uint32_t q1 = (current >> 8) ? saved / (current >> 8) : 0;
            uint32_t q2 = (saved >> 8) ? current / (saved >> 8) : 0;
            arm = t.flicker[2] > q1 || t.flicker[2] > q2;
        }
        if (arm) f.state = AFD_ARMED;
        break;
    }
    // AFD_IDLE ends up here: no case above leaves it, so detection starts only once the state is
    // armed from elsewhere.
    default: break;
    }
    return 0;
}

}  // extern "C"
