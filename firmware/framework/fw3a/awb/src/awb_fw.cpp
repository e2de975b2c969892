// The auto-white-balance plug-in's entries: create, delete, control,
// process, status, maker note, store, restore and version, with the
// statistics conversion, the face weight map, the exchange with the "Awb
// Lib task" (post and collect), the presets and the manual blend.
#include <string.h>

#include "awb.h"
#include "cam3a_plugin.h"
#include "dcc_session.h"
#include "fw3a_ev.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/awb/src/awb_fw"

extern "C" {

// Bit 1 errors, bit 3 enter and exit, bit 4 the version line, bit 6 the
// missing-reply line, bit 8 the gain and manual-mode lines.
uint32_t awb_fw_trace = 7;
// Counts collects in a row that found no reply while capture was 0; any received message resets
// it. It is a global, so all instances share the one count.
uint32_t awb_missed_replies = 0;

}  // extern "C"

#define AWB_TRACE_WORD awb_fw_trace
#include "awb_trace.h"

extern "C" {

}  // extern "C"

namespace {

// One manual preset: the temperature to report and the row of the tuning's manual gain table.
// Entry k serves mode k + 2, so mode 4 uses entry 2, which is 6500 K and row 2.
struct Preset {
    uint16_t temperature;
    uint8_t index;
};
// Modes 2 to 15.
constexpr Preset kPresets[14] = {{5400, 0},  {5400, 1}, {6500, 2}, {2800, 3}, {4000, 4}, {2600, 12}, {4100, 13},
                                 {8000, 8},  {6000, 5}, {5400, 6}, {3000, 7}, {4500, 9}, {8000, 10}, {5400, 11}};

AwbInstance* inst(void* h) { return static_cast<AwbInstance*>(h); }

// The wait for the exit answer of a worker whose init failed (100 ms).
constexpr uint32_t kExitTicks = 10;

// Sends one command with the current request as payload, so the callers that need an answer in
// particular buffers set the request's addresses first. The request is copied whatever size says,
// even for the exit command with size 0. The message buffer is shared with the replies, so posting
// overwrites the last one received.
int32_t post(AwbInstance* a, uint32_t cmd, uint32_t size) {
    a->msg.cmd = cmd;
    a->msg.status = 0;
    a->msg.size = size;
    memcpy(a->msg.payload, &a->request, sizeof a->request);
    if (osal_mailbox_write(&a->in, &a->msg) != 0) {
        AWB_ERR(1, "AWBFW : Can not send message to AWB.");
        return 1;
    }
    return 0;
}

// Blocks for at most AWB_REPLY_TICKS and leaves the reply in a->msg, where check and the callers
// inspect it.
int32_t wait_reply(AwbInstance* a) {
    if (osal_mailbox_readtimed(&a->out, &a->msg, AWB_REPLY_TICKS) != 0) {
        AWB_ERR(1, "AWBFW : Can not receive message from AWB.");
        return 1;
    }
    return 0;
}

// A reply carries its command with CAM3A_REPLY_BIT set. The command is compared first, since the
// status of a reply to something else says nothing about this request.
int32_t check(AwbInstance* a, uint32_t expected) {
    if (a->msg.cmd != expected) {
        AWB_ERR(1, "AWBFW : Wrong message received (%ld)", long(a->msg.cmd & ~CAM3A_REPLY_BIT));
        return 1;
    }
    if (a->msg.status != 0) {
        AWB_ERR(1, "AWBFW : Wrong message status.");
        return 1;
    }
    return 0;
}

// The values in use are 1 for normal running, 2 while a capture frame waits for its result, and 15
// to make the worker leave quickly.
void set_priority(AwbInstance* a, uint32_t p) { osal_thread_priority(&a->thread.thread, &p); }

// Tells a running worker to leave and waits (at most the reply time) for
// its answer; replies of an outstanding request are dropped on the way.
// Returns the failed steps.
int32_t stop_worker(AwbInstance* a) {
    int32_t failed = 0;
    set_priority(a, 15);
    if (post(a, CAM3A_CMD_AWB_EXIT, 0) != 0) return 1;
    // A processing reply may still be queued ahead of the exit answer. The time limit applies to
    // each read, so it starts afresh after every dropped reply.
    for (;;) {
        if (wait_reply(a) != 0) return failed + 1;
        if (a->msg.cmd == (CAM3A_CMD_AWB_EXIT | CAM3A_REPLY_BIT)) break;
    }
    a->expected = 0;
    return failed;
}

// Fills a->tuning on every path, from the database or from the fallback, and therefore reports no
// failure to the caller.
void load_tuning(AwbInstance* a, const Cam3ASysServers* params) {
    auto* p = static_cast<AwbDccParams*>(VKMM_OSAL_Malloc(sizeof(AwbDccParams), 1, 4, 0, nullptr));
    bool ok = false;
    if (p) {
        // The record is released below even if the server is missing or the parser fails, so it
        // must not hold stray pointers.
        memset(p, 0, sizeof *p);
        // The parser decodes into the first word only and ignores the other two.
        void* words[3] = {p, nullptr, nullptr};
        if (params->dccServer && dcc_server_get_alg_data(params->dccServer, 40, 1, nullptr, words, awb_dcc_parse) == 0) {
            int32_t r = awb_dcc_to_tuning_data_parcer(&a->tuning, p);
            ok = r == 0 || r == 2;
            // Result 2 still counts as a good tuning. The error is traced once per manual table
            // entry, so one bad table gives AWB_MANUAL_ENTRIES lines.
            if (r == 2)
                for (uint32_t k = 0; k < AWB_MANUAL_ENTRIES; ++k) AWB_ERR(1, "AWBFW : AWB ERROR IN DCC MANUAL MODES !");
        }
        // The arrays go first, because they are reached through the record that the next call
        // frees.
        awb_dcc_params_free(p);
        VKMM_OSAL_Free(p);
    }
    if (!ok) {
        awb_dcc_fallback(&a->tuning);
        AWB_ERR(1, "AWBFW : AWB DCC ERRORS. DUMMY TUNNING LOADED.");
    }
}

// The worker must have ended before this, since its context points into the instance. The work
// area is null only when its own allocation failed during create.
void release_instance(AwbInstance* a) {
    if (a->work) VKMM_OSAL_Free(a->work);
    VKMM_OSAL_Free(a);
}

// Publishes the last stored result, whether or not this frame produced a new one. The outcome goes
// into three fields, while valid and done are set even when it reports a failure.
void fill_output(const AwbInstance* a, AwbOutput* out, uint32_t outcome) {
    const AwbResult& r = a->result;
    out->valid = 1;
    out->overallGain = r.overall;
    out->gainR = r.gainR;
    out->gainGr = r.gainGr;
    out->gainGb = r.gainGb;
    out->gainB = r.gainB;
    memset(out->offsets, 0, sizeof out->offsets);
    out->status = outcome;
    out->outcome2 = outcome;
    out->done = 1;
    out->reserved = 0;
    out->outcome3 = outcome;
    out->temperature = uint16_t(r.temperature);
    out->temperature2 = uint16_t(r.temperature);
    out->confidence = r.confidence;
}

// Turns the raw statistics into four words per paxel: red, green, blue and a usable flag. A raw
// paxel is 20 bytes, eight 16-bit accumulators followed by a 32-bit pixel count. The caller has
// already limited the paxel count to AWB_MAX_PAXELS.
void convert(AwbInstance* a, const AwbInput* in) {
    const uint8_t* src = reinterpret_cast<const uint8_t*>(uintptr_t(in->statistics));
    uint32_t n = in->hCount * in->vCount;
    // The positions name the accumulators of B, R, G and G in that order; the mask keeps each
    // index inside acc.
    uint32_t p0 = a->positions[0] & 7, p1 = a->positions[1] & 7, p2 = a->positions[2] & 7, p3 = a->positions[3] & 7;
    // A paxel is usable when at least 90 percent of its pixels were counted: with 250 pixels, 225
    // are enough.
    uint32_t minCount = in->pixelsPerPaxel * 90 / 100;
    for (uint32_t k = 0; k < n; ++k) {
        uint16_t acc[8];
        uint32_t count;
        // Copied bytewise, so the source address needs no particular alignment.
        memcpy(acc, src + 20 * k, 16);
        memcpy(&count, src + 20 * k + 16, 4);
        uint16_t* d = &a->stats[4 * k];
        d[0] = uint16_t(acc[p1] >> 2);
        // The mean of the two greens on the same scale as the other channels: 800 and 808 give
        // 1608 >> 3 = 201, where a red of 800 gives 200. The sum is taken in 32 bits because two
        // accumulators can exceed 16.
        d[1] = uint16_t((uint32_t(acc[p2]) + acc[p3]) >> 3);
        d[2] = uint16_t(acc[p0] >> 2);
        d[3] = count >= minCount ? 1 : 0;
    }
}

// The face weight map; null when the frame has no faces.
const uint8_t* face_map(AwbInstance* a, AwbInput* in) {
    if (!in->facesPresent || !in->facePriority || in->faceCount == 0) return nullptr;
    // The limit is written back into the caller's input as well.
    if (in->faceCount > AWB_INPUT_FACES) in->faceCount = AWB_INPUT_FACES;
    int32_t W = int32_t(in->hCount), H = int32_t(in->vCount);
    // Only the cells of this grid are cleared. The product of the sides has to fit the map, which
    // both callers of prepare check beforehand.
    memset(a->faceMap, 0, size_t(W) * size_t(H));
    bool any = false;
    for (uint32_t f = 0; f < in->faceCount; ++f) {
        const Cam3ARect32& r = in->faces[f];
        // Maps a span given in 1/256 of the frame to paxels, rounding both ends to the nearest.
        // With N = 32, start 64 and size 64, x0 is 2176 / 256 = 8 and x1 is 4223 / 256 = 16, so
        // paxels 8 to 15 are marked. A very small face can end up with width 0 and mark nothing.
        auto span = [](int32_t N, int32_t start, int32_t size, int32_t& x0, int32_t& width) {
            x0 = (N * start + 128) / 256;
            int32_t x1 = (N * (start + size) - 128 + 255) / 256;
            width = x1 - x0;
            if (width > N) width = N;
            if (x0 < 0) x0 = 0;
            // A face over the far edge is moved back inside at full width, not cut. With N = 32,
            // start 240 and size 64, x0 = 30 and width = 8 become x0 = 24.
            if (x0 + width > N) x0 = N - width;
        };
        int32_t x0, w, y0, h;
        span(W, int32_t(r.left), int32_t(r.width), x0, w);
        span(H, int32_t(r.top), int32_t(r.height), y0, h);
        for (int32_t y = y0; y < y0 + h; ++y)
            for (int32_t x = x0; x < x0 + w; ++x)
                if (y >= 0 && x >= 0) {
                    // Overlapping faces do not add up; a paxel weighs either 0 or 10.
                    a->faceMap[y * W + x] = 10;
                    any = true;
                }
    }
    // When every face shrank to nothing the result is null, the same as for a frame without faces,
    // and not a map of zeros.
    return any ? a->faceMap : nullptr;
}

// The context inputs of a frame: converted statistics, grid, exposure
// factor, capture variant and face map.
void prepare(AwbInstance* a, AwbInput* in) {
    AwbContext& c = a->context;
    convert(a, in);
    c.pixels = uint16_t(in->pixelsPerPaxel);
    c.hCount = uint16_t(in->hCount);
    c.vCount = uint16_t(in->vCount);
    c.stats = a->stats;
    // The product is formed in 64 bits and divided last, so a large exposure level is not cut off
    // and no precision is lost before the division.
    c.exposureFactor = uint32_t(int64_t(in->exposureLevel) * fw3a_ev_x10_to_linear_q8(in->exposureOffset) / 9984);
    uint8_t cap = a->config.capture;
    // Only capture values 2 to 4 select a variant: 4 with weighting, 2 without. Value 1 gets none
    // here, although awb_apply_thr waits for the reply on any non-zero value.
    if (cap >= 2 && cap <= 4) {
        c.captureVariant = a->config.captureWeighting ? 4 : 2;
        c.captureParam = a->config.captureWeighting;
    } else {
        c.captureVariant = 0;
        c.captureParam = 0;
    }
    c.faceMap = face_map(a, in);
}

// Sets the gains for the manual modes directly in the result, without the worker. Presets take one
// table row; a requested temperature is blended from two neighbouring rows.
void manual(AwbInstance* a) {
    AwbResult& r = a->result;
    // In mode 2 the temperature is reported as requested; the clamp further down affects only the
    // gains.
    r.temperature = a->context.mode == 2 ? uint16_t(a->config.manualTemperature) : a->manualTemperature;
    const uint16_t(*m)[5] = a->tuning.manual;
    // This path leaves the overall gain at the 256 that process has just set and does not touch
    // the illuminant. An index outside the table falls back to row 0.
    if (a->context.mode == 1 || a->config.manualTemperature == 0) {
        // Presets, and mode 1 without a temperature: the table entry.
        const uint16_t* e = m[a->manualIndex < AWB_MANUAL_ENTRIES ? a->manualIndex : 0];
        r.gainGr = e[1], r.gainR = e[2], r.gainGb = e[3], r.gainB = e[4];
        return;
    }
    uint32_t T = a->config.manualTemperature;
    // Clamping to the ends of the table keeps hi - T from going below zero in unsigned arithmetic.
    if (T < 2020) T = 2020;
    if (T > 7100) T = 7100;
    uint32_t seg, lo, hi;
    // Table rows 14 to 17 stand for 2020, 3700, 5400 and 7100 K. Segment seg lies between rows 13
    // + seg and 14 + seg.
    if (T <= 3700) seg = 1, lo = 2020, hi = 3700;
    else if (T <= 5400) seg = 2, lo = 3700, hi = 5400;
    else seg = 3, lo = 5400, hi = 7100;
    // The weights add up to 256, so equal entries pass through unchanged. For 4550 K, wlo = 850 *
    // 256 / 1700 = 128; the fallback's red gains 387 and 256 then blend to 321.
    uint32_t wlo = uint16_t((hi - T) * 256 / (hi - lo)), whi = 256 - wlo;
    for (uint32_t k = 0; k < 5; ++k) a->blend[k] = uint16_t((wlo * m[13 + seg][k] + whi * m[14 + seg][k]) >> 8);
    r.overall = a->blend[0], r.gainGr = a->blend[1], r.gainR = a->blend[2], r.gainGb = a->blend[3];
    r.gainB = a->blend[4];
    // Remembers the nearer row; at equal weights it is the upper one, so 4550 K gives row 16.
    a->manualIndex = uint8_t(whi < wlo ? 13 + seg : 14 + seg);
    r.illuminant = a->manualIndex;
}

}  // namespace

extern "C" {

int32_t awb_init_thr(AwbInstance* a) {
    memset(a->cameraName, 0, sizeof a->cameraName);
    // One byte less than the buffer is copied, so the zero from the memset always ends the name.
    memcpy(a->cameraName, a->thread.cameraName, sizeof a->cameraName - 1);
    char box[OSAL_MAILBOX_NAME_SIZE];
    // The camera name is part of the mailbox name, which keeps the boxes of several cameras apart.
    if (osal_mailbox_build_name(box, sizeof box, a->cameraName, "/mq_awb_out") != 0 ||
        osal_mailbox_create(&a->out, box) != 0) {
        AWB_ERR(1, "AWBFW : Cannot create AWB output mailbox.");
        return 1;
    }
    if (osal_mailbox_build_name(box, sizeof box, a->cameraName, "/mq_awb_in") != 0 ||
        osal_mailbox_create(&a->in, box) != 0) {
        AWB_ERR(1, "AWBFW : Cannot create AWB input mailbox.");
        osal_mailbox_release(&a->out);
        return 1;
    }
    a->request.context = &a->context;
    a->request.result = &a->result;
    bool started = awb_create(&a->thread) == 0;
    bool answered = false;
    int32_t r = 1;
    // answered is set for any reply, even one that check rejects, because such a worker can still
    // take an exit command.
    if (started && post(a, CAM3A_CMD_AWB_INIT, sizeof(AwbRequest)) == 0 && wait_reply(a) == 0) {
        answered = true;
        r = check(a, CAM3A_CMD_AWB_INIT | CAM3A_REPLY_BIT);
    }
    if (r != 0) {
        // A worker that answered may still be running: told to leave at top
        // priority it answers at once (one whose set-up failed has ended,
        // so the wait is short). One that did not answer in time is not
        // waited for again.
        if (answered) {
            set_priority(a, 15);
            if (post(a, CAM3A_CMD_AWB_EXIT, 0) == 0)
                while (osal_mailbox_readtimed(&a->out, &a->msg, kExitTicks) == 0 &&
                       a->msg.cmd != (CAM3A_CMD_AWB_EXIT | CAM3A_REPLY_BIT)) {
                }
        }
        osal_mailbox_release(&a->in);
        osal_mailbox_release(&a->out);
        // The thread is deleted only if it was started; the mailboxes exist at this point in
        // either case.
        if (started) awb_delete(&a->thread);
        return 1;
    }
    a->expected = 0;
    set_priority(a, 1);
    return 0;
}

// Hands the current context to the worker and waits for its answer. An outstanding processing
// reply is collected first, as it would otherwise be taken for the answer to CONFIG.
int32_t awb_config_thr(AwbInstance* a) {
    int32_t r = 0;
    if (a->expected) {
        if (wait_reply(a) != 0) {
            r = 1;
        } else if (a->msg.cmd != a->expected) {
            // With the wrong command, or no reply at all, expected stays set: the request still
            // counts as outstanding and nothing new is posted.
            AWB_ERR(1, "AWBFW : Wrong message received (%ld)", long(a->msg.cmd & ~CAM3A_REPLY_BIT));
            r = 1;
        } else {
            a->expected = 0;  // the computed result is dropped
            if (a->msg.status != 0) {
                AWB_ERR(1, "AWBFW : Wrong message status.");
                r = 1;
            }
        }
    }
    if (r == 0) {
        // awb_process_thr leaves the request pointing at the travel copies, so it is directed back
        // to the live context and result.
        a->request.context = &a->context;
        a->request.result = &a->result;
        r = post(a, CAM3A_CMD_AWB_CONFIG, sizeof(AwbRequest)) != 0 || wait_reply(a) != 0 ||
            check(a, CAM3A_CMD_AWB_CONFIG | CAM3A_REPLY_BIT) != 0;
    }
    if (r) AWB_ERR(1, "AWBFW : Can't config AWB algo thread");
    return r;
}

// Posts one frame to the worker without waiting; awb_apply_thr collects the answer. While a
// request is outstanding this does nothing, because the worker is using the travel copies.
int32_t awb_process_thr(AwbInstance* a) {
    if (a->expected) return 0;
    // The worker computes on copies, so status, store and the output keep reading a complete
    // earlier result in the meantime. The pointers in the copied context still lead to the live
    // buffers.
    a->travelResult = a->result;
    a->travelContext = a->context;
    a->request.context = &a->travelContext;
    a->request.result = &a->travelResult;
    if (post(a, CAM3A_CMD_AWB_PROCESS, sizeof(AwbRequest)) != 0) {
        AWB_ERR(1, "AWBFW : AWB thread process error.");
        return 1;
    }
    // Set only after a successful post, since otherwise awb_apply_thr would look for a reply that
    // nobody sends.
    a->expected = CAM3A_CMD_AWB_PROCESS | CAM3A_REPLY_BIT;
    return 0;
}

// Collects the worker's answer and makes it the live result. With capture 0 it only polls, and the
// old result stays in use if nothing has come. Otherwise it waits. A non-zero return comes only
// from a failed wait; a wrong message or status returns 0 and keeps the old result.
int32_t awb_apply_thr(AwbInstance* a) {
    if (!a->expected) return 0;
    int32_t outcome = 0;
    if (a->config.capture == 0) {
        // Zero ticks means no waiting, so a slow worker delays the gains but not the frame.
        if (osal_mailbox_readtimed(&a->out, &a->msg, 0) != 0) {
            AWB_INF(6, "AWBFW : Acknowledge from AWB thread not received... return last output...");
            ++awb_missed_replies;
            return 0;
        }
    } else {
        // The worker is raised while the frame depends on it, and set back before the outcome is
        // examined so that no exit path leaves it raised.
        set_priority(a, 2);
        outcome = osal_mailbox_readtimed(&a->out, &a->msg, AWB_REPLY_TICKS);
        set_priority(a, 1);
        if (outcome != 0) {
            AWB_ERR(1, "AWBFW : AWB Process error");
            return outcome;
        }
    }
    awb_missed_replies = 0;
    // Here expected stays set and the next frame reads the mailbox again. After a bad status it is
    // cleared instead, so the next frame posts a new request.
    if (a->msg.cmd != a->expected) {
        AWB_ERR(1, "AWBFW : Wrong message received (%ld)", long(a->msg.cmd & ~CAM3A_REPLY_BIT));
        AWB_ERR(1, "AWBFW : AWB thread wait error.");
        return outcome;
    }
    a->expected = 0;
    if (a->msg.status != 0) {
        AWB_ERR(1, "AWBFW : Wrong message status.");
        AWB_ERR(1, "AWBFW : AWB thread wait error.");
        return outcome;
    }
    // The worker's context keeps the addresses of the live buffers.
    a->result = a->travelResult;
    // Brings back what the worker changed in its context, for the next request to start from.
    a->context = a->travelContext;
    AWB_INF(8, "AWBFW : THR gain B:  %d \t gain Gr: %d \t gain R: %d \t gain Gb:  %d \t", a->result.gainB,
            a->result.gainGr, a->result.gainR, a->result.gainGb);
    return outcome;
}

int32_t auto_white_balance_create(void** handle, const Cam3ASysServers* params) {
    return awb_instance_create(handle, params, 1);
}

// Builds an instance with its tuning, buffers and context. With startWorker 0 no mailboxes or
// thread are made, so awb_instance_free is enough to release it. After a failure the handle is
// null and nothing stays allocated.
int32_t awb_instance_create(void** handle, const Cam3ASysServers* params, uint8_t startWorker) {
    AWB_INF(3, "AWBFW : Enter");
    if (!handle || !params) {
        AWB_ERR(1, "AWBFW : NULL pointer %d", __LINE__);
        return 1;
    }
    auto* a = static_cast<AwbInstance*>(VKMM_OSAL_Malloc(sizeof(AwbInstance), 1, 4, 0, nullptr));
    *handle = a;
    if (!a) return 1;
    memset(a, 0, sizeof *a);
    // The size of the work area comes from awb_carve_work_area, not from a constant here.
    a->work = static_cast<uint8_t*>(VKMM_OSAL_Malloc(awb_carve_work_area(), 1, 4, 0, nullptr));
    if (!a->work) {
        release_instance(a);
        *handle = nullptr;
        return 1;
    }
    load_tuning(a, params);
    memcpy(a->positions, a->tuning.positions, sizeof a->positions);
    AwbContext& c = a->context;
    c.initialised = -2;
    c.historyLength = AWB_HISTORY;
    // These pointers lead into this instance, so it must not be moved or copied as a whole while
    // in use.
    c.tuning = &a->tuning;
    c.history = a->history;
    c.votes = a->votes;
    c.work = a->work;
    c.e1 = a->e1;
    c.e2 = a->e2;
    c.faceHist = a->faceHist;
    c.faceScore = a->faceScore;
    c.stats = a->stats;
    a->converted = a->stats;
    a->result.overall = 256;
    // The length is limited to one less than the field, and the cleared instance supplies the
    // ending zero.
    size_t len = strnlen(params->cameraName, sizeof a->thread.cameraName - 1);
    memcpy(a->thread.cameraName, params->cameraName, len);
    // The worker comes last, because INIT passes it the address of the context, which has to be
    // complete by then.
    if (startWorker && awb_init_thr(a) != 0) {
        AWB_ERR(1, "AWBFW : Can't create AWB algo thread");
        // Nothing is kept of a create that failed.
        release_instance(a);
        *handle = nullptr;
        return 1;
    }
    AWB_INF(3, "AWBFW : Exit %s", "ok");
    return 0;
}

// Returns the number of failed steps. The memory is released even when some failed, so the handle
// is invalid afterwards in every case.
int32_t auto_white_balance_delete(void* handle) {
    AwbInstance* a = inst(handle);
    if (!a) return 1;
    int32_t failed = awb_stop_worker(a);
    AWB_INF(3, "AWBFW : Exit %s", failed ? "fail" : "ok");
    release_instance(a);
    return failed;
}

// The settings go into the live context first, as CONFIG then passes that context to the worker.
int32_t auto_white_balance_control(void* handle, Cam3ABalanceConfig* config) {
    AWB_INF(3, "AWBFW : Enter");
    AwbInstance* a = inst(handle);
    if (!a || !config) {
        AWB_ERR(1, "AWBFW : NULL pointer %d", __LINE__);
        return 1;
    }
    awb_apply_config(a, config);
    return awb_config_thr(a);
}

// Translates the requested mode for the context: 0 stays 0 and uses the worker, 1 becomes 2 for a
// given temperature, and 2 to 15 become 1 for a preset. Anything higher is traced and treated as
// 0.
void awb_apply_config(AwbInstance* a, const Cam3ABalanceConfig* config) {
    a->config = *config;
    AwbContext& c = a->context;
    c.mode = 1;
    uint8_t mode = config->mode;
    if (mode == 0) {
        c.mode = 0;
    } else if (mode == 1) {
        c.mode = 2;
        a->manualTemperature = config->manualTemperature;
        c.refTemperature = uint16_t(config->manualTemperature);
    } else if (mode <= 15) {
        const Preset& p = kPresets[mode - 2];
        a->manualTemperature = p.temperature;
        a->manualIndex = p.index;
        // The nearest reference illuminant of the tuning.
        const AwbParamSet& s = a->tuning.main;
        // On equal distance the earlier entry wins. With the fallback tuning, 5400 K is 150 from
        // 5250 and 100 from 5500, so 5500 is chosen. A tuning without illuminants leaves the
        // reference temperature as it was.
        uint32_t best = 0xFFFFFFFFu;
        for (uint32_t i = 0; i < s.nRef && i < AWB_MAX_ILLUMINANTS; ++i) {
            uint32_t d = s.tRef[i] > p.temperature ? s.tRef[i] - p.temperature : p.temperature - s.tRef[i];
            if (d < best) {
                best = d;
                c.refTemperature = s.tRef[i];
            }
        }
    } else {
        AWB_ERR(1, "AWBFW : AWB invalid request: %d \t", int(mode));
        c.mode = 0;
        c.refTemperature = 0;
    }
}

// Handles one frame. In mode 0 it posts the statistics to the worker and collects a reply, which
// may belong to an earlier frame; in the other modes it sets the gains itself. The output is
// filled from the stored result on every path past the null checks.
int32_t auto_white_balance_process(void* handle, AwbInput* in, AwbOutput* out) {
    AwbInstance* a = inst(handle);
    if (!a || !in || !out) return -1;
    a->result.overall = 256;
    // Without statistics the last gains are repeated and the call succeeds.
    if (!in->statistics) {
        fill_output(a, out, 0);
        return 0;
    }
    memcpy(a->descriptor, in, sizeof a->descriptor);
    memcpy(a->positions, a->tuning.positions, sizeof a->positions);
    AwbContext& c = a->context;
    uint32_t n = in->hCount * in->vCount;
    // This test protects the statistics buffer and the face map, which prepare fills without
    // checking the grid itself.
    bool usable = in->hCount && in->vCount && n <= AWB_MAX_PAXELS;
    int32_t outcome = 0;
    if (c.mode == 0) {
        if (a->config.hold) {
            // Frozen on the last result.
        } else if (!usable) {
            AWB_INF(1, "AWBFW : Invalid frame data x=%d,y=%d", int(in->hCount), int(in->vCount));
        } else {
            if (!a->expected) {
                // A new frame's statistics and face map are written only
                // when no request is reading them.
                prepare(a, in);
                // A failed post needs no handling here: expected stays 0, so awb_apply_thr returns
                // at once and the last result is used.
                awb_process_thr(a);
            }
            outcome = awb_apply_thr(a);
        }
    } else {
        manual(a);
    }
    AWB_INF(8, "AWBFW : manl_tmpr: %d \t", int(c.refTemperature));
    AWB_INF(8, "AWBFW : context->mwb_idx: %d \t", int(a->manualIndex));
    // With capture 0 a failure is never reported, as the previous gains remain usable; a capture
    // gets the real outcome.
    fill_output(a, out, uint32_t(a->config.capture ? outcome : 0));
    return a->config.capture ? outcome : 0;
}

// Reports the stored result, which does not include a request the worker is still computing.
int32_t auto_white_balance_status(void* handle, AwbStatus* st) {
    AwbInstance* a = inst(handle);
    if (!a || !st) {
        AWB_ERR(1, "AWBFW : Exit - invalid argument");
        return 1;
    }
    const AwbResult& r = a->result;
    st->reserved = 0;
    st->illuminantClass = r.illuminant;
    st->temperature = r.temperature;
    st->overallGain = r.overall;
    st->gainGr = r.gainGr;
    st->gainR = r.gainR;
    st->gainGb = r.gainGb;
    st->gainB = r.gainB;
    return 0;
}

int32_t auto_white_balance_mknote(void* handle, void* buffer, uint32_t size) {
    AwbInstance* a = inst(handle);
    if (!a || !buffer) {
        AWB_ERR(1, "AWBFW : MKNOTE  NULL algorithm or data ");
        AWB_ERR(1, "AWBFW : NULL pointer %d", __LINE__);
        return 1;
    }
    // The size must match exactly, because the fields are written at fixed places.
    if (size != AWB_MKNOTE_SIZE) {
        AWB_ERR(1, "AWBFW : Invalid size %d of ancillary data", int(size));
        return 1;
    }
    uint8_t* b = static_cast<uint8_t*>(buffer);
    const AwbResult& r = a->result;
    uint16_t v[6] = {300, r.overall, r.gainGr, r.gainR, r.gainGb, r.gainB};
    // Writes 12 bytes from offset 4; the first four bytes are left as the caller had them.
    memcpy(b + 4, v, sizeof v);
    return 0;
}

// Saves the averages, votes, history and gains so that a later restore can continue from them. No
// size is passed, so the buffer must hold a full AwbStoreRecord.
int32_t auto_white_balance_store(void* handle, void* buffer) {
    AwbInstance* a = inst(handle);
    if (!a || !buffer) {
        AWB_ERR(1, "AWBFW : NULL pointer %d", __LINE__);
        return 1;
    }
    AwbStoreRecord s;
    // Clearing the record also gives padding and unused fields a defined content before it is
    // copied out.
    memset(&s, 0, sizeof s);
    const AwbContext& c = a->context;
    const AwbResult& r = a->result;
    s.versionMajor = 1;
    s.versionMinor = 0;
    s.layout = AWB_LAYOUT_VERSION;
    memcpy(s.votes, a->votes, sizeof s.votes);
    s.avgB = c.avgB, s.avgG = c.avgG, s.avgR = c.avgR;
    s.avgT = c.avgT;
    s.fill = uint8_t(c.fill);
    s.ringIndex = c.ringIndex;
    s.majorityClass = c.majorityClass;
    s.majorityCount = c.majorityCount;
    s.decided = c.decided;
    memcpy(s.history, a->history, sizeof s.history);
    s.gainR = r.gainR, s.gainGr = r.gainGr, s.gainGb = r.gainGb, s.gainB = r.gainB;
    s.illuminant = r.illuminant;
    s.temperature = r.temperature;
    memcpy(buffer, &s, sizeof s);
    return 0;
}

// Takes back a stored record. Version and layout are compared before anything is changed, so a
// refused record leaves the running state as it was.
int32_t auto_white_balance_restore(void* handle, void* buffer) {
    AwbInstance* a = inst(handle);
    if (!a || !buffer) {
        AWB_ERR(1, "AWBFW : NULL pointer %d", __LINE__);
        return 1;
    }
    AwbStoreRecord s;
    memcpy(&s, buffer, sizeof s);
    if (s.versionMajor != 1 || s.versionMinor != 0 || s.layout != AWB_LAYOUT_VERSION) {
        AWB_ERR(1, "AWBFW : Wrong AWB version");
        return 1;
    }
    AwbContext& c = a->context;
    AwbResult& r = a->result;
    memcpy(a->votes, s.votes, sizeof s.votes);
    c.avgB = s.avgB, c.avgG = s.avgG, c.avgR = s.avgR;
    c.avgT = s.avgT;
    // Values from the record are limited before use: too large a fill becomes AWB_HISTORY, while a
    // ring index or class out of range becomes 0.
    c.fill = int8_t(s.fill > AWB_HISTORY ? AWB_HISTORY : s.fill);
    c.ringIndex = s.ringIndex < AWB_HISTORY ? s.ringIndex : 0;
    c.majorityClass = s.majorityClass < AWB_CLASSES ? s.majorityClass : 0;
    c.majorityCount = s.majorityCount;
    c.decided = s.decided;
    memcpy(a->history, s.history, sizeof s.history);
    r.gainR = s.gainR, r.gainGr = s.gainGr, r.gainGb = s.gainGb, r.gainB = s.gainB;
    r.illuminant = uint8_t(s.illuminant);
    r.temperature = s.temperature;
    return 0;
}

// The input half of process on its own: it prepares the context but posts nothing, runs no manual
// mode and fills the output only when statistics are missing.
int32_t auto_white_balance_process_input(AwbInstance* a, AwbInput* in, AwbOutput* out) {
    if (!a || !in || !out) return -1;
    a->result.overall = 256;
    if (!in->statistics) {
        fill_output(a, out, 0);
        return 0;
    }
    memcpy(a->descriptor, in, sizeof a->descriptor);
    memcpy(a->positions, a->tuning.positions, sizeof a->positions);
    uint32_t n = in->hCount * in->vCount;
    // Skipped for an empty or oversized grid, and while a request is outstanding, since the worker
    // would be reading the same buffers. The call still returns 0.
    if (in->hCount && in->vCount && n <= AWB_MAX_PAXELS && !a->expected) prepare(a, in);
    return 0;
}

// The output half: publishes whatever the result holds, always with outcome 0.
int32_t auto_white_balance_process_output(AwbInstance* a, AwbOutput* out) {
    if (!a || !out) return -1;
    fill_output(a, out, 0);
    return 0;
}

// Asks the worker to leave, then releases the mailboxes and finally the thread. The exit exchange
// needs both mailboxes, so it has to come first. A failed step is counted but does not stop the
// others.
int32_t awb_stop_worker(AwbInstance* a) {
    int32_t failed = stop_worker(a);
    if (osal_mailbox_release(&a->in) != 0) {
        AWB_ERR(1, "AWBFW : Can not destroy AWB_IN mailbox");
        ++failed;
    }
    if (osal_mailbox_release(&a->out) != 0) {
        AWB_ERR(1, "AWBFW : Can not destroy AWB_OUT mailbox");
        ++failed;
    }
    awb_delete(&a->thread);
    return failed;
}

// Frees memory only. An instance with a running worker has to go through awb_stop_worker first, as
// auto_white_balance_delete does.
void awb_instance_free(AwbInstance* a) {
    if (a) release_instance(a);
}

int32_t auto_white_balance_version(Cam3AAlgVersion* v) {
    if (!v) return 1;
    v->frameworkType = 1;
    v->supplier = 0;
    v->version = 0x1000;
    AWB_INF(4, "AWBFW : Not implemented yet !!!");
    return 0;
}

}  // extern "C"

extern "C" {

// The white-balance family's entries, in the manager's table order.
const Cam3ABalanceEntries AWB_PLUGIN_ENTRIES = {
    auto_white_balance_create, auto_white_balance_delete, auto_white_balance_control,
    auto_white_balance_process, auto_white_balance_status, auto_white_balance_mknote,
    auto_white_balance_store,  auto_white_balance_restore, auto_white_balance_version};

}  // extern "C"
