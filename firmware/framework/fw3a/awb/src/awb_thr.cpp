// The "Awb Lib task": creation and deletion, set-up, the message loop and
// teardown, and its four request handlers with the temperature classes.
#include <string.h>

#include "awb.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/awb/src/awb_thr"

extern "C" {

// Bit 1 errors, bit 3 enter and exit, bit 4 the failed-read line.
uint32_t awb_thr_trace = 7;
// Bits 1 and 2 errors, bit 4 information.
uint32_t awb_handlers_trace = 7;

}  // extern "C"

// Two words serve this source: thread set-up and teardown use this one, while the request handlers
// use awb_handlers_trace through the HND macros. With the initial 7, handler errors on bits 1 and
// 2 print and bit 4 is silent.
#define AWB_TRACE_WORD awb_thr_trace
#include "awb_trace.h"
// The do-while makes the macro one statement, so it can stand under an unbraced if; __VA_OPT__
// drops the comma when no arguments follow the format.
#define HND_INF(bit, fmt, ...)                                                                          \
    do {                                                                                                \
        if (awb_handlers_trace & (1u << (bit)))                                                         \
            VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAM3A, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
#define HND_ERR(bit, fmt, ...)                                                                          \
    do {                                                                                                \
        if (awb_handlers_trace & (1u << (bit)))                                                         \
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAM3A, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

extern "C" {

}  // extern "C"

namespace {

void entry(uint32_t, void* argument) { awb_thr_main(static_cast<AwbThreadRecord*>(argument)); }

// The mailboxes live inside c, so they must be released before this call. status goes first
// because its pointer is stored in c.
void free_all(AwbThreadContext* c) {
    VKMM_OSAL_Free(c->status);
    VKMM_OSAL_Free(c);
}

// Views the payload in place, so a write through the result changes the message that is sent back.
AwbRequest* request(Cam3AThreadMsg* m) { return reinterpret_cast<AwbRequest*>(m->payload); }

// Sends the request's own message back as the answer. A failed write is only logged, and the loop
// goes on.
void reply(Cam3AThreadMsg* m, AwbThreadContext* c) {
    if (osal_mailbox_write(&c->out, m) != 0) HND_ERR(1, "AWB_HANDLERS_DO: Error send AWB_OUT");
}

}  // namespace

extern "C" {

int32_t awb_create(AwbThreadRecord* t) {
    if (!t) {
        AWB_ERR(1, "AWB_THR: Can not create AWB thread");
        return 1;
    }
    char name[32];
    strcpy(name, "Awb Lib task");
    t->thread.name = name;  // the task keeps its own copy
    int32_t s = osal_thread_Create(&t->thread, t, entry, nullptr);
    // name is on this function's stack, so the record must not keep pointing to it after the
    // return.
    t->thread.name = nullptr;
    if (s != 0) {
        AWB_ERR(1, "AWB_THR: Can not create AWB thread");
        return 1;
    }
    return 0;
}

// Sends no exit request itself; awb_thr_main leaves its loop only on CAM3A_CMD_AWB_EXIT, which has
// to come from elsewhere.
int32_t awb_delete(AwbThreadRecord* t) {
    if (!t || osal_thread_Destroy(&t->thread) != 0) {
        AWB_ERR(1, "AWB_THR: Can not Destroy AWB thread");
        return 1;
    }
    return 0;
}

// On success the caller owns *context; on failure it stays null and what was allocated here is
// freed.
int32_t awb_init_thread(const AwbThreadRecord* t, AwbThreadContext** context) {
    AWB_INF(3, "AWB_THR: Enter");
    *context = nullptr;
    auto* c = static_cast<AwbThreadContext*>(VKMM_OSAL_Malloc(sizeof(AwbThreadContext), 1, 4, 0, nullptr));
    if (!c) {
        AWB_ERR(1, "AWB_THR: Cannot allocate AWB context.");
        return 1;
    }
    memset(c, 0, sizeof *c);
    // Gate for requests: awb_thr_main sets it to 1 before the first read, awb_init_handle clears
    // it on success, and process and config are refused while it is not 0.
    c->status = static_cast<uint32_t*>(VKMM_OSAL_Malloc(sizeof(uint32_t), 1, 4, 0, nullptr));
    if (!c->status) {
        AWB_ERR(1, "AWB_THR: Cannot allocate AWB status.");
        VKMM_OSAL_Free(c);
        return 1;
    }
    memcpy(c->cameraName, t->cameraName, sizeof c->cameraName);
    // The copied name may fill the whole array, so its last byte is forced to 0 before it is used
    // to build the mailbox names.
    c->cameraName[sizeof c->cameraName - 1] = 0;
    char box[OSAL_MAILBOX_NAME_SIZE];
    // The out mailbox is created before the in mailbox, so a failure of the second can still be
    // reported through the first.
    if (osal_mailbox_build_name(box, sizeof box, c->cameraName, "/mq_awb_out") != 0 ||
        osal_mailbox_create(&c->out, box) != 0) {
        AWB_ERR(1, "AWB_THR: Cannot create AWB_OUT mailbox");
        free_all(c);
        return 1;
    }
    if (osal_mailbox_build_name(box, sizeof box, c->cameraName, "/mq_awb_in") != 0 ||
        osal_mailbox_create(&c->in, box) != 0) {
        AWB_ERR(1, "AWB_THR: Cannot create AWB_IN mailbox");
        // The plug-in waits for the answer to its init request: it learns
        // of the failure here instead of waiting it out.
        c->msg.cmd = CAM3A_CMD_AWB_INIT | CAM3A_REPLY_BIT;
        c->msg.status = 1;
        osal_mailbox_write(&c->out, &c->msg);
        if (osal_mailbox_release(&c->out) != 0) AWB_ERR(1, "AWB_THR: Cannot destroy AWB_OUT mailbox");
        free_all(c);
        return 1;
    }
    AWB_INF(3, "AWB_THR: Exit ok");
    *context = c;
    return 0;
}

int32_t awb_thr_main(AwbThreadRecord* t) {
    if (!t) return 0;
    AwbThreadRecord own;
    // Set-up works from this private copy, not from the record that the creator holds.
    memcpy(&own, t, sizeof own);
    AwbThreadContext* c = nullptr;
    if (awb_init_thread(&own, &c) != 0) {
        AWB_ERR(1, "AWB_THR: Cannot initialize AWB thread.");
        return 0;
    }
    *c->status = 1;
    for (;;) {
        // A failed read is retried without dispatching, because c->msg may still hold the previous
        // message.
        if (osal_mailbox_read(&c->in, &c->msg) != 0) {
            AWB_INF(4, "AWB_THR: Error READ cmd %d", int(c->msg.cmd));
            continue;
        }
        if (awb_dispatch_msg(&c->msg, c) == 1) break;
    }
    // By now the exit handler has tried to send its answer. A failed release is logged and the
    // teardown continues.
    if (osal_mailbox_release(&c->out) != 0) AWB_ERR(1, "AWB_THR: Cannot destroy AWB_OUT mailbox");
    if (osal_mailbox_release(&c->in) != 0) AWB_ERR(1, "AWB_THR: Cannot destroy AWB_IN mailbox");
    free_all(c);
    AWB_INF(3, "AWB_THR: Exit");
    return 0;
}

// Returns 1 only for the exit command, which ends the loop; an unknown command or a null argument
// gives 0 and the worker keeps running.
int32_t awb_dispatch_msg(Cam3AThreadMsg* m, AwbThreadContext* c) {
    if (!m || !c) return 0;
    switch (m->cmd) {
    case CAM3A_CMD_AWB_INIT: awb_init_handle(m, c); return 0;
    case CAM3A_CMD_AWB_PROCESS: awb_process_handle(m, c); return 0;
    case CAM3A_CMD_AWB_CONFIG: awb_config_handle(m, c); return 0;
    case CAM3A_CMD_AWB_EXIT: awb_exit_handle(m, c); return 1;
    default: return 0;  // dropped without a reply
    }
}

void awb_init_handle(Cam3AThreadMsg* m, AwbThreadContext* c) {
    HND_INF(4, "AWB_HANDLERS_DO: AWB thread Init");
    m->cmd |= CAM3A_REPLY_BIT;
    AwbRequest* q = request(m);
    // The last argument is 1 here and 0 in awb_config_handle. If the reset fails, *c->status is
    // left alone, so before a first success process and config remain refused.
    int32_t r = awb_core_reset(q->context, q->result, 1);
    if (r == 0) *c->status = 0;
    m->status = r == 0 ? 0 : 1;
    reply(m, c);
}

void awb_process_handle(Cam3AThreadMsg* m, AwbThreadContext* c) {
    HND_INF(4, "AWB_HANDLERS_DO: AWB thread Process");
    m->cmd |= CAM3A_REPLY_BIT;
    AwbRequest* q = request(m);
    if (*c->status != 0) {
        HND_ERR(2, "AWB_HANDLERS_DO: AWB thread isn't Init");
        m->status = 1;
    } else if (awb_core_run(q->context, q->result) == 0) {
        // The grey search leaves a reference index such as 26 in illuminant; this replaces it with
        // a temperature class from 0 to 5, for example 2 for 5000. It must come before smoothing,
        // which takes the class as this frame's vote.
        q->result->illuminant = awb_temperature_class(q->result->temperature);
        // With a non-zero captureVariant the result keeps its own gains and class, and does not
        // vote in the window that steadies later frames.
        if (q->context->captureVariant == 0) awb_core_smooth(q->context, q->result);
        m->status = 0;
    } else {
        m->status = 1;
    }
    // Each branch ends here, so a refused or failed request is answered too, with status 1.
    reply(m, c);
    HND_INF(4, "AWB_HANDLERS_DO: AWB thread Process DONE");
}

void awb_config_handle(Cam3AThreadMsg* m, AwbThreadContext* c) {
    HND_INF(4, "AWB_HANDLERS_DO: AWB thread Config");
    m->cmd |= CAM3A_REPLY_BIT;
    if (*c->status != 0) {
        HND_INF(4, "AWB_HANDLERS_DO: AWB thread isn't Init");
        m->status = 1;
    } else {
        // Resets the context after new settings without touching *c->status, so a failed configure
        // does not bring back the refusal of later requests.
        AwbRequest* q = request(m);
        m->status = awb_core_reset(q->context, q->result, 0) == 0 ? 0 : 1;
    }
    reply(m, c);
}

void awb_exit_handle(Cam3AThreadMsg* m, AwbThreadContext* c) {
    HND_INF(4, "AWB_HANDLERS_DO: AWB thread exit");
    m->cmd |= CAM3A_REPLY_BIT;
    m->status = 0;
    m->size = 0;
    // Clears the context pointer inside the message itself, so the answer does not carry it back.
    request(m)->context = nullptr;
    // If this write fails the worker still ends, because awb_dispatch_msg returns 1 regardless.
    if (osal_mailbox_write(&c->out, m) != 0)
        HND_ERR(1, "AWB_HANDLERS_DO: Cannot send message to AWB_OUT mailbox");
}

}  // extern "C"
