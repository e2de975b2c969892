// The lens-control task: creation, start, the message loop, teardown and
// deletion.
#include <stdio.h>
#include <string.h>

#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/lens_control/src/hllc_thread"
#define HLLC_TRACE_WORD hllc_thread_trace
#include "hllc_priv.h"

extern "C" {

uint32_t hllc_thread_trace = 7;

}  // extern "C"

namespace {

// Both pointers start as null from the zero fill in hllc_init_thread, so a task that never
// received test lists frees nothing. Clearing them afterwards makes a second call harmless.
void free_test_lists(hllc_data* d) {
    if (d->test_steps) VKMM_OSAL_Free(d->test_steps);
    if (d->test_times) VKMM_OSAL_Free(d->test_times);
    d->test_steps = nullptr;
    d->test_times = nullptr;
}

void thread_entry(uint32_t argc, void* argument) { hllc_main(argc, static_cast<HllcCreate*>(argument)); }

}  // namespace

extern "C" {

// The thread keeps a pointer to task_name inside create and hllc_delete needs create->thread, so
// the caller must keep the structure alive until the task has been deleted.
int32_t hllc_create(HllcCreate* create) {
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: Enter");
    if (!create) {
        HLLC_ERR("HLLC: Can not create HLLC");
        return 1;
    }
    memset(create->task_name, 0, sizeof create->task_name);
    // The precision limits how much of name is read, even if it has no terminator, and snprintf
    // cuts the result to the buffer. The name cam_0 gives HLLCcam_0.
    snprintf(create->task_name, sizeof create->task_name, "HLLC%.*s", int(HLLC_NAME_SIZE - 1), create->name);
    create->thread.name = create->task_name;
    if (osal_thread_Create(&create->thread, create, thread_entry, nullptr) != 0) {
        HLLC_ERR("HLLC: Can not create HLLC");
        return 1;
    }
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: Exit %s", "ok");
    return 0;
}

int32_t hllc_delete(HllcCreate* create) {
    if (!create || osal_thread_Destroy(&create->thread) != 0) {
        HLLC_ERR("HLLC: Can not destroy HLLC");
        return 1;
    }
    return 0;
}

int32_t hllc_priority(HllcCreate* create, uint32_t priority) {
    if (!create) return 1;
    return osal_thread_priority(&create->thread, &priority) == 0 ? 0 : 1;
}

// Builds everything the message loop needs. Each failure releases what was acquired before it and
// returns 1, and *context stays null until the last step has succeeded, so a caller never sees a
// half-built context.
int32_t hllc_init_thread(const HllcCreate* create, hllc_ctx** context) {
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: Enter");
    *context = nullptr;
    auto* ctx = static_cast<hllc_ctx*>(VKMM_OSAL_Malloc(sizeof(hllc_ctx), 1, 4, 0, nullptr));
    if (!ctx) {
        HLLC_ERR("HLLC: Cannot allocate HLLC context.");
        return 1;
    }
    memset(ctx, 0, sizeof *ctx);
    auto* d = static_cast<hllc_data*>(VKMM_OSAL_Malloc(sizeof(hllc_data), 1, 4, 0, nullptr));
    if (!d) {
        HLLC_ERR("HLLC: Cannot allocate HLLC status.");
        VKMM_OSAL_Free(ctx);
        return 1;
    }
    // The zero fill matters beyond tidiness: the null test list pointers tell free_test_lists that
    // there is nothing to free, and the lens state starts at 0.
    memset(d, 0, sizeof *d);
    ctx->hllc_data = d;
    memset(ctx->name, 0, sizeof ctx->name);
    // Copying one byte less than the field leaves the last zero in place as the terminator. The
    // mailbox names are built from this string, for example cam_0/mq_hllc_out.
    memcpy(ctx->name, create->name, sizeof ctx->name - 1);
    ctx->get_state = create->get_state;
    ctx->move = create->move;
    ctx->script = create->script;
    ctx->reserved = create->reserved;
    ctx->tune = create->tune;
    char box[OSAL_MAILBOX_NAME_SIZE];
    if (osal_mailbox_build_name(box, sizeof box, ctx->name, "/mq_hllc_out") != 0 ||
        osal_mailbox_create(&ctx->mbx_out, box) != 0) {
        HLLC_ERR("HLLC: Cannot create HLLC_OUT mailbox");
        VKMM_OSAL_Free(d);
        VKMM_OSAL_Free(ctx);
        return 1;
    }
    if (osal_mailbox_build_name(box, sizeof box, ctx->name, "/mq_hllc_in") != 0 ||
        osal_mailbox_create(&ctx->mbx_in, box) != 0) {
        HLLC_ERR("HLLC: Cannot create HLLC_IN mailbox");
        // The output mailbox is already open at this point, so it has to be released before the
        // context that contains it is freed.
        if (osal_mailbox_release(&ctx->mbx_out) != 0) HLLC_ERR("HLLC: Cannot destroy HLLC_OUT mailbox");
        VKMM_OSAL_Free(d);
        VKMM_OSAL_Free(ctx);
        return 1;
    }
    // The handle is kept in hllc_data because hllc_handle reads it from there for every HAL
    // callback.
    d->hal_handle = create->hal_handle;
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: Exit ok");
    *context = ctx;
    return 0;
}

// Runs as the task body and returns 0 on every path, so a failed start shows only in the trace.
int32_t hllc_main(uint32_t, HllcCreate* create) {
    if (!create) return 0;
    // The task reads only its own copy from here on.
    HllcCreate own;
    memcpy(&own, create, sizeof own);
    hllc_ctx* ctx = nullptr;
    if (hllc_init_thread(&own, &ctx) != 0) {
        HLLC_ERR("HLLC: Cannot initialize HLLC thread.");
        return 0;
    }
    ctx->hllc_data->init_state = 0;
    for (;;) {
        if (osal_mailbox_read(&ctx->mbx_in, &ctx->msg) != 0) {
            // Needs both the message bit here and the error bit inside HLLC_ERR. With the default
            // 7 the message bit is clear, so failed reads are retried silently.
            if (hllc_thread_trace & HLLC_BIT_MSG) HLLC_ERR("HLLC: Error READ cmd %d", int(ctx->msg.cmd));
            continue;
        }
        // A nonzero result is the only way out of the loop; the exit request produces it after its
        // answer has been sent.
        if (hllc_parse_msg(&ctx->msg, ctx) != 0) break;
    }
    // Teardown runs from the inside out: the mailboxes are members of ctx and the test lists hang
    // off hllc_data, so each must go before the block that holds it.
    if (osal_mailbox_release(&ctx->mbx_out) != 0) HLLC_ERR("HLLC: Cannot destroy HLLC_OUT mailbox");
    if (osal_mailbox_release(&ctx->mbx_in) != 0) HLLC_ERR("HLLC: Cannot destroy HLLC_IN mailbox");
    free_test_lists(ctx->hllc_data);
    VKMM_OSAL_Free(ctx->hllc_data);
    VKMM_OSAL_Free(ctx);
    HLLC_INF(HLLC_BIT_ENTRY, "HLLC: Exit");
    return 0;
}

}  // extern "C"
