// The four requests of the "Flicker detect task": initialise, process,
// configure and exit, each answered in the request's own message.
#include <string.h>

#include "afd.h"

// Each request is answered in place: a handler sets the reply bit in the command, writes its
// status over the message and posts that same message to the out mailbox. Initialise and configure
// share one set-up, and its first success clears notInitialised. Until then process and configure
// are answered with status 1.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/afd/src/afd_do_handlers"
#define AFD_TRACE_WORD afd_do_handlers_trace
#include "afd_trace.h"

extern "C" {

// Bit 1 the reply-send error lines, bit 2 the process handler's
// not-initialised line, bit 4 the information lines.
uint32_t afd_do_handlers_trace = 7;

}  // extern "C"

namespace {

AfdRequest* payload(Cam3AThreadMsg* m) { return reinterpret_cast<AfdRequest*>(m->payload); }

void reply(Cam3AThreadMsg* m, AfdThreadContext* c) {
    // A failed send is only traced; nothing is retried, and the handler carries on.
    if (osal_mailbox_write(&c->out, m) != 0) AFD_ERR(1, "AFD_HANDLERS_DO: Error send AFD_OUT");
}

// Stores the configuration words and runs the set-up: 0 accepted.
uint32_t set_up(AfdRequest* p, AfdStatus* s) {
    s->lineDuration = p->lineDuration;
    s->rowPitch = p->rowPitch;
    s->threshold = p->threshold;
    // A refusal leaves notInitialised as it was, so a failed configure does not undo an earlier
    // initialise.
    if (afd_core_setup(&s->detect, s->lineDuration, s->rowPitch, s->threshold) != 0) return 1;
    s->notInitialised = 0;
    return 0;
}

}  // namespace

extern "C" {

int32_t afd_dispatch_msg(Cam3AThreadMsg* m, AfdThreadContext* c) {
    if (!m || !c) return 0;
    switch (m->cmd) {
    case CAM3A_CMD_AFD_INIT: afd_init_handle(m, c); return 0;
    case CAM3A_CMD_AFD_PROCESS: afd_porcess_handle(m, c); return 0;
    case CAM3A_CMD_AFD_CONFIG: afd_config_handle(m, c); return 0;
    // The 1 ends the task's message loop, which then releases both mailboxes, so the reply has to
    // be posted before this returns.
    case CAM3A_CMD_AFD_EXIT: afd_exit_handle(m, c); return 1;
    default: return 0;  // dropped without a reply
    }
}

void afd_init_handle(Cam3AThreadMsg* m, AfdThreadContext* c) {
    AFD_INF(4, "AFD_HANDLERS_DO: AFD thread Init");
    m->cmd |= CAM3A_REPLY_BIT;
    m->status = set_up(payload(m), c->status);
    reply(m, c);
}

void afd_porcess_handle(Cam3AThreadMsg* m, AfdThreadContext* c) {
    AFD_INF(4, "AFD_HANDLERS_DO: AFD thread Process");
    m->cmd |= CAM3A_REPLY_BIT;
    AfdRequest* p = payload(m);
    AfdStatus* s = c->status;
    s->grid = p->grid;
    s->pixels = p->pixels;
    // Only the low byte is the mode; bit 8 picks the vote below. 0x101 gives mode 1, a decision,
    // with unscaled set to 1.
    s->mode = uint8_t(p->mode);
    if (s->notInitialised) {
        AFD_ERR(2, "AFD_HANDLERS_DO: AFD thread isn't Init");
        m->status = 1;
    } else {
        const uint16_t* grid = reinterpret_cast<const uint16_t*>(uintptr_t(s->grid));
        s->detect.unscaled = uint8_t((p->mode >> 8) & 1u);
        // The outcome travels in result: 1 for a stored grid, 2 for 100 Hz, 3 for 120 Hz, 0 for
        // undecided. Status stays 0 even when undecided.
        p->result = afd_core_run(&s->detect, grid, s->pixels, s->mode);
        m->status = 0;
    }
    reply(m, c);
    AFD_INF(4, "AFD_HANDLERS_DO: AFD thread Process DONE");
}

void afd_config_handle(Cam3AThreadMsg* m, AfdThreadContext* c) {
    AFD_INF(4, "AFD_HANDLERS_DO: AFD thread Config");
    m->cmd |= CAM3A_REPLY_BIT;
    if (c->status->notInitialised) {
        AFD_INF(4, "AFD_HANDLERS_DO: AFD thread isn't Init");
        m->status = 1;
    } else {
        m->status = set_up(payload(m), c->status);
    }
    reply(m, c);
}

void afd_exit_handle(Cam3AThreadMsg* m, AfdThreadContext* c) {
    AFD_INF(4, "AFD_HANDLERS_DO: AFD thread exit");
    m->status = 0;
    m->size = 0;
    payload(m)->grid = 0;
    m->cmd |= CAM3A_REPLY_BIT;
    if (osal_mailbox_write(&c->out, m) != 0) AFD_ERR(1, "AFD_HANDLERS_DO: Cannot send message to AFD_OUT mailbox");
}

}  // extern "C"
