// The active base node "MSP.PIPE_MNG.NACTIVE": one integration module run
// in a task of its own on the items whose tokens are complete.
#define VKMM_OSAL_TRACE_FILE "src/msp_base_node_active.c"
#include "base_node.h"
#include "msp_base_node.h"
#include "vkmm_osal.h"

using base_node::Node;
using base_node::QueuedPacket;

namespace {

// Runs a module's items in a task, so that the producer only queues a packet and signals.
// active_process hands the packet to accept and sets the work bit when there is work; task_body
// wakes and process_loop runs queued items until the tokens no longer suffice. The module's
// results come back through active_handler, which forwards them, or reports them as flushed during
// a flush. The node state, changed under the system gate, ties the producer, the task and the
// flush together.
constexpr uint32_t kExitBit = 1, kWorkBit = 2;
constexpr uint32_t kGroup = 0x20;

// The items of one work signal, one at a time, until a counter is 0; then
// waiting again, or the flush's completion when a flush came meanwhile.
void process_loop(Node* n) {
    // The gate is held at each test of the loop condition and left only while an item runs. The
    // tokens for the first item are already taken on entry; the loop takes those for each later
    // one.
    intptr_t key = Thalos_GateEnterSystem();
    while (n->state == MSP_NODE_STATE_PROCESSING) {
        QueuedPacket* q = base_node::dequeue(n);
        Thalos_GateLeaveSystem(key);
        if (!q) base_node::trace_assert(n, __LINE__);
        base_node::trace_progress(n, "Start process");
        base_node::profile(n, 0x40006);
        // The item pointer is copied out first because the packet is freed before the module runs.
        void* item = q ? q->packet.pItem : nullptr;
        if (q) VKMM_OSAL_Free(q);
        if (q) base_node::run_item(n, item);
        key = Thalos_GateEnterSystem();
        // A flush may have changed the state while the item ran. The break leaves with the gate
        // still held, which the code after the loop relies on.
        if (n->state != MSP_NODE_STATE_PROCESSING || !base_node::tokens_complete(n)) break;
        base_node::take_tokens(n);
    }
    // The state is read and set to waiting under the same gate as the token check, so no packet
    // can slip in between and go unsignalled. The copy then decides what to do outside the gate.
    const uint8_t s = n->state;
    if (s == MSP_NODE_STATE_PROCESSING) n->state = MSP_NODE_STATE_WAITING;
    Thalos_GateLeaveSystem(key);
    if (s == MSP_NODE_STATE_PROCESSING) base_node::trace_progress(n, "No pending events. Waiting...");
    else if (s == MSP_NODE_STATE_FLUSHING) base_node::complete_flush(n);
    else base_node::refuse(n, s);
}

void task_body(uint32_t, void* arg) {
    Node* n = base_node::node_of(static_cast<MSP_HANDLE>(arg));
    for (;;) {
        uint32_t bits = 0;
        // Either bit wakes the task and is consumed. If both are set, the exit is served and the
        // work is dropped.
        VKMM_OSAL_RetrieveEvent(n->event, kExitBit | kWorkBit, VKMM_OSAL_EVENT_OR_CONSUME, &bits, VKMM_OSAL_SUSPEND);
        if (bits & kExitBit) {
            VKMM_OSAL_ReleaseSemaphore(n->exitSem);
            return;
        }
        if (!(bits & kWorkBit)) continue;
        // A flush can come between the signal and this wake-up; then no item is run and only the
        // flush is completed.
        const uint8_t s = base_node::node_of(static_cast<MSP_HANDLE>(arg))->state;
        if (s == MSP_NODE_STATE_PROCESSING) process_loop(n);
        else if (s == MSP_NODE_STATE_FLUSHING) base_node::complete_flush(n);
        else base_node::refuse(n, s);
    }
}

// Ends the task (exit bit, then its semaphore) and deletes it and the event.
void end_task(Node* n) {
    // Copes with a half-finished open: a task or event that was not created is skipped.
    if (n->task) {
        // The semaphore must exist before the exit bit is set, since the task releases it as soon
        // as it sees the bit.
        VKMM_OSAL_CreateSemaphore(&n->exitSem, 0);
        VKMM_OSAL_SetEvent(n->event, kExitBit, VKMM_OSAL_EVENT_OR);
        // Waits for an item in progress as well, because the task looks at its bits only between
        // work signals.
        VKMM_OSAL_ObtainSemaphore(n->exitSem, VKMM_OSAL_SUSPEND);
        VKMM_OSAL_DeleteTask(n->task);
        VKMM_OSAL_DeleteSemaphore(n->exitSem);
        n->exitSem = nullptr;
        n->task = nullptr;
    }
    // The event goes after the task, which waits on it.
    if (n->event) VKMM_OSAL_DeleteEvent(n->event);
    n->event = nullptr;
}

MSP_ERROR_TYPE active_handler(MSP_HANDLE, void* appData, MSP_EVENT_TYPE ev, void* p1, void* p2);

// A failed open leaves the node loaded with nothing held.
MSP_ERROR_TYPE active_open(MSP_HANDLE h, void* param) {
    Node* n = base_node::node_of(h);
    const auto* o = static_cast<const PIPE_MNG_NODE_OPEN_PARAMS*>(param);
    if (!n || !o) return base_node::failed();
    const uint8_t s = base_node::move(n, MSP_NODE_STATE_LOADED, MSP_NODE_STATE_TRANSITION);
    if (s != MSP_NODE_STATE_LOADED) return base_node::refuse(n, s);
    n->name = o->pInstanceName;
    n->lastCounter = 0;
    n->desc = o->pDesc;
    base_node::trace_progress(n, "Open");
    // The event comes before the task, whose first act is to wait on it. The task may start before
    // the module is open, but it just blocks until active_process sets the work bit.
    bool ok = VKMM_OSAL_CreateEvent(&n->event) == VKMM_OSAL_ERR_NONE;
    ok = ok && VKMM_OSAL_CreateTask(&n->task, task_body, 1, h, o->nStackSize, o->nPriority, o->pInstanceName) ==
                   VKMM_OSAL_ERR_NONE;
    ok = ok && base_node::copy_arrays(n, o) && base_node::open_module(n, o, active_handler);
    if (!ok) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
        // The task is ended before the arrays are freed, and the state returns to loaded last so
        // that open can be tried again.
        end_task(n);
        base_node::free_arrays(n);
        n->state = MSP_NODE_STATE_LOADED;
        return MSP_ERROR_FAIL;
    }
    n->state = MSP_NODE_STATE_OPENED;
    return MSP_ERROR_NONE;
}

// The node's input, in the producer's context.
MSP_ERROR_TYPE active_process(MSP_HANDLE h, void* param, uint32_t) {
    Node* n = base_node::node_of(h);
    if (!n || !param) return base_node::failed();
    // With false the packet stays queued for process_loop to dequeue; the passive node passes true
    // and receives it at once.
    const base_node::Accepted a = base_node::accept(n, static_cast<const PIPE_MNG_PACKET*>(param), false);
    if (a.work) VKMM_OSAL_SetEvent(n->event, kWorkBit, VKMM_OSAL_EVENT_OR);
    return a.result;
}

MSP_ERROR_TYPE active_handler(MSP_HANDLE, void* appData, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    Node* n = base_node::node_of(static_cast<MSP_HANDLE>(appData));
    if (!n) return base_node::failed();
    if (ev == MSP_DATA_EVENT) {
        // The low byte of p1 is the output index, read as signed: 0xFF becomes -1 and is refused.
        const int index = int8_t(uintptr_t(p1));
        if (index < 0 || uint32_t(index) >= n->ctx.nOutputs) {
            VKMM_OSAL_TRACE_ERR(kGroup, "%s%s : Wrong event ID: %d", n->prefix, n->name, index);
            return MSP_ERROR_FAIL;
        }
        if (index == 0) base_node::profile(n, 0x40007);
        const uint8_t s = n->state;
        // Waiting is accepted too, since process_loop may have gone back to waiting before a
        // module delivers its result.
        if (s == MSP_NODE_STATE_WAITING || s == MSP_NODE_STATE_PROCESSING) {
            base_node::forward(n, uint32_t(index), p2);
            return MSP_ERROR_NONE;
        }
        if (s == MSP_NODE_STATE_FLUSHING) {
            base_node::trace_progress(n, "INC processing done. Flushing data...");
            // The flush is not completed here, as it is in the passive node; that is left to the
            // task.
            base_node::report_flushed(n, p2);
            return MSP_ERROR_NONE;
        }
        return base_node::refuse(n, s);
    }
    if (ev == MSP_ERROR_EVENT || (ev >= MSP_PROFILE_EVENT && ev <= MSP_CTRLCMD_EVENT)) {
        base_node::trace_progress(n, "Not implemented");
        return MSP_ERROR_NONE;
    }
    base_node::trace_err(n, "Unknown event!!!");
    return MSP_ERROR_FAIL;
}

// A module that fails its close or deInit is still let go, and the task
// ended, so that the node can be de-initialised; the failure is reported.
MSP_ERROR_TYPE active_close(MSP_HANDLE h) {
    Node* n = base_node::node_of(h);
    // end_task is handed over so that the common close also ends this node's task.
    return n ? base_node::close(n, end_task) : base_node::failed();
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE BaseNodeActive_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    return base_node::init(h, "BaseNodeActive: ", active_open, active_process, active_close);
}

}  // extern "C"
