// The "Flicker detect task": creation and deletion, set-up, the message
// loop and teardown.
#include <string.h>

#include "afd.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/afd/src/afd_do_thr"
#define AFD_TRACE_WORD afd_do_thr_trace
#include "afd_trace.h"

extern "C" {

// Bit 1 error lines, bit 3 enter and exit lines, bit 4 the loop's read error.
uint32_t afd_do_thr_trace = 7;

}  // extern "C"

namespace {

void entry(uint32_t argc, void* argument) { afd_thr_main(argc, static_cast<AfdThreadParams*>(argument)); }

void release_out(AfdThreadContext* c) {
    if (osal_mailbox_release(&c->out) != 0) AFD_ERR(1, "AFD_THR: Cannot destroy AFD_OUT mailbox");
}

void free_all(AfdThreadContext* c) {
    VKMM_OSAL_Free(c->status);
    VKMM_OSAL_Free(c);
}

}  // namespace

extern "C" {

int32_t afd_create(AfdThreadParams* params) {
    if (!params) {
        AFD_ERR(1, "AFD_THR: Can not create AFD thread");
        return 1;
    }
    params->thread.name = "Flicker detect task";
    if (osal_thread_Create(&params->thread, params, entry, nullptr) != 0) {
        AFD_ERR(1, "AFD_THR: Can not create AFD thread");
        return 1;
    }
    return 0;
}

int32_t afd_delete(AfdThreadParams* params) {
    if (!params || osal_thread_Destroy(&params->thread) != 0) {
        AFD_ERR(1, "AFD_THR: Can not Destroy AFD thread");
        return 1;
    }
    return 0;
}

int32_t afd_init_thread(const AfdThreadParams* params, AfdThreadContext** context) {
    AFD_INF(3, "AFD_THR: Enter");
    *context = nullptr;
    auto* c = static_cast<AfdThreadContext*>(VKMM_OSAL_Malloc(sizeof(AfdThreadContext), 1, 4, 0, nullptr));
    if (!c) {
        AFD_ERR(1, "AFD_THR: Cannot allocate AFD context.");
        return 1;
    }
    memset(c, 0, sizeof *c);
    c->status = static_cast<AfdStatus*>(VKMM_OSAL_Malloc(sizeof(AfdStatus), 1, 4, 0, nullptr));
    if (!c->status) {
        AFD_ERR(1, "AFD_THR: Cannot allocate AFD status.");
        VKMM_OSAL_Free(c);
        return 1;
    }
    // Nothing of the detection state is read before a set-up writes it;
    // cleared all the same so that a stray read sees zeros.
    memset(c->status, 0, sizeof *c->status);
    memcpy(c->cameraName, params->cameraName, sizeof c->cameraName);
    c->cameraName[sizeof c->cameraName - 1] = 0;
    char box[OSAL_MAILBOX_NAME_SIZE];
    if (osal_mailbox_build_name(box, sizeof box, c->cameraName, "/mq_afd_out") != 0 ||
        osal_mailbox_create(&c->out, box) != 0) {
        AFD_ERR(1, "AFD_THR: Cannot create AFD_OUT mailbox");
        free_all(c);
        return 1;
    }
    if (osal_mailbox_build_name(box, sizeof box, c->cameraName, "/mq_afd_in") != 0 ||
        osal_mailbox_create(&c->in, box) != 0) {
        AFD_ERR(1, "AFD_THR: Cannot create AFD_IN mailbox");
        // The requester waits for the answer to its initialise request:
        // it learns of the failure here instead of waiting it out.
        c->msg.cmd = CAM3A_CMD_AFD_INIT | CAM3A_REPLY_BIT;
        c->msg.status = 1;
        c->msg.size = 0;
        osal_mailbox_write(&c->out, &c->msg);
        release_out(c);
        free_all(c);
        return 1;
    }
    AFD_INF(3, "AFD_THR: Exit ok");
    *context = c;
    return 0;
}

int32_t afd_thr_main(uint32_t, AfdThreadParams* params) {
    AFD_INF(3, "AFD_THR: Enter");
    if (!params) return 0;
    AfdThreadParams own;
    memcpy(&own, params, sizeof own);
    AfdThreadContext* c = nullptr;
    if (afd_init_thread(&own, &c) != 0) {
        AFD_ERR(1, "AFD_THR: Cannot initialize AFD thread.");
        return 0;
    }
    c->status->notInitialised = 1;
    for (;;) {
        if (osal_mailbox_read(&c->in, &c->msg) != 0) AFD_INF(4, "AFD_THR: Error READ cmd %d", int(c->msg.cmd));
        if (afd_dispatch_msg(&c->msg, c) == 1) break;
    }
    // Teardown.
    release_out(c);
    if (osal_mailbox_release(&c->in) != 0) AFD_ERR(1, "AFD_THR: Cannot destroy AFD_IN mailbox");
    free_all(c);
    AFD_INF(3, "AFD_THR: Exit");
    return 0;
}

}  // extern "C"
