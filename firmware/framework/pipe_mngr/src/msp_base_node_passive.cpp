// The passive base node "MSP.PIPE_MNG.NPASSIVE": the active node's dataflow
// without a task; an item runs in the context of the packet that completes
// its tokens, or of the module's callback that finishes the item before it.
#define VKMM_OSAL_TRACE_FILE "src/msp_base_node_passive.c"
#include "base_node.h"
#include "msp_base_node.h"
#include "vkmm_osal.h"

using base_node::Node;
using base_node::QueuedPacket;

namespace {

// Runs a module's items without a task, in the context of whoever makes the next one possible.
// passive_process runs an item at once when its packet completes the tokens; otherwise the packet
// waits. When the module reports an item finished, passive_handler either takes the next packet
// and runs it, or puts the node back to waiting, and then forwards the result. State, tokens and
// queue are examined together under the system gate, because the two paths can meet.
constexpr uint32_t kGroup = 0x20;

MSP_ERROR_TYPE passive_handler(MSP_HANDLE, void* appData, MSP_EVENT_TYPE ev, void* p1, void* p2);

using base_node::failed;

// One taken packet's item; a non-zero process result is traced and 2.
MSP_ERROR_TYPE run_taken(Node* n, QueuedPacket* q, const char* text) {
    // Tokens were complete but the queue was empty; this is traced and not passed on as a failure.
    if (!q) {
        base_node::trace_assert(n, __LINE__);
        return MSP_ERROR_NONE;
    }
    // The item pointer is saved before its packet is freed; the item itself is not freed here.
    void* item = q->packet.pItem;
    VKMM_OSAL_Free(q);
    base_node::trace_progress(n, text);
    if (base_node::run_item(n, item) != MSP_ERROR_NONE) {
        base_node::trace_err(n, "INC process failed");
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE passive_open(MSP_HANDLE h, void* param) {
    Node* n = base_node::node_of(h);
    const auto* o = static_cast<const PIPE_MNG_NODE_OPEN_PARAMS*>(param);
    if (!n || !o) return failed();
    const uint8_t s = base_node::move(n, MSP_NODE_STATE_LOADED, MSP_NODE_STATE_TRANSITION);
    if (s != MSP_NODE_STATE_LOADED) return base_node::refuse(n, s);
    n->name = o->pInstanceName;
    n->lastCounter = 0;
    n->desc = o->pDesc;
    base_node::trace_progress(n, "Open");
    // Unlike the active node there is no task or event to undo, so a failure needs only the arrays
    // freed and the state put back.
    if (!base_node::copy_arrays(n, o) || !base_node::open_module(n, o, passive_handler)) {
        base_node::free_arrays(n);
        n->state = MSP_NODE_STATE_LOADED;
        return failed();
    }
    n->state = MSP_NODE_STATE_OPENED;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE passive_process(MSP_HANDLE h, void* param, uint32_t) {
    Node* n = base_node::node_of(h);
    if (!n || !param) return failed();
    // With true, accept also hands over the packet to run, in a.taken, when it reports work.
    const base_node::Accepted a = base_node::accept(n, static_cast<const PIPE_MNG_PACKET*>(param), true);
    if (a.result != MSP_ERROR_NONE) return a.result;
    if (!a.work) {
        base_node::trace_progress(n, "Still waiting events");
        return MSP_ERROR_NONE;
    }
    return run_taken(n, a.taken, "Start Process");
}

MSP_ERROR_TYPE passive_handler(MSP_HANDLE, void* appData, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    Node* n = base_node::node_of(static_cast<MSP_HANDLE>(appData));
    if (!n) return failed();
    if (ev != MSP_DATA_EVENT) {
        if (ev == MSP_ERROR_EVENT || (ev >= MSP_PROFILE_EVENT && ev <= MSP_CTRLCMD_EVENT)) {
            base_node::trace_progress(n, "Not implemented");
            return MSP_ERROR_NONE;
        }
        base_node::trace_err(n, "Unknown event!!!");
        return MSP_ERROR_FAIL;
    }
    // A signed low byte: 0xFF is read as -1 and refused along with indexes past the last output.
    const int index = int8_t(uintptr_t(p1));
    if (index < 0 || uint32_t(index) >= n->ctx.nOutputs) {
        VKMM_OSAL_TRACE_ERR(kGroup, "%s%s : Wrong event ID: %d", n->prefix, n->name, index);
        return MSP_ERROR_FAIL;
    }
    const uint8_t kind = n->ctx.pOutputs[index].eKind;
    intptr_t key = Thalos_GateEnterSystem();
    const uint8_t s = n->state;
    // With no task to do it later, the flush is completed right here, after the item is reported
    // and outside the gate.
    if (s == MSP_NODE_STATE_FLUSHING) {
        Thalos_GateLeaveSystem(key);
        base_node::trace_progress(n, "INC processing done");
        base_node::report_flushed(n, p2);
        base_node::complete_flush(n);
        return MSP_ERROR_NONE;
    }
    if (s != MSP_NODE_STATE_WAITING && s != MSP_NODE_STATE_PROCESSING) {
        Thalos_GateLeaveSystem(key);
        return base_node::refuse(n, s);
    }
    QueuedPacket* next = nullptr;
    bool waiting = false;
    // Kinds 0 and 3 mark the end of an item. Other kinds are forwarded without starting the next
    // item or changing the state.
    const bool finished = kind == 0 || kind == 3;
    if (finished) {
        if (base_node::tokens_complete(n)) {
            // Tokens and packet are taken under one gate, so passive_process cannot claim them as
            // well. The state stays processing.
            base_node::take_tokens(n);
            next = base_node::dequeue(n);
            if (!next) base_node::trace_assert(n, __LINE__);
        } else {
            // Set under the gate of the token check, so the next complete packet finds the node
            // waiting and starts the item itself.
            n->state = MSP_NODE_STATE_WAITING;
            waiting = true;
        }
    }
    Thalos_GateLeaveSystem(key);
    if (waiting) base_node::trace_progress(n, "No pending events. Waiting...");
    // The next item starts before this result is forwarded, and if it fails the handler returns
    // without forwarding. A module that calls back from within its process nests this handler.
    if (next && run_taken(n, next, "Start process from Callback") != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    base_node::forward(n, uint32_t(index), p2);
    // A node without a descriptor counts as kind 0 and skips the extra forwarding, which goes over
    // outputs 0 to nOutputs - 1.
    const uint8_t nodeKind = uint8_t(n->desc ? n->desc->nKind : 0);
    if ((nodeKind == 1 || nodeKind == 2) && (kind == 2 || kind == 3))
        for (uint32_t o = 0; o < n->ctx.nOutputs; ++o) base_node::forward(n, o, p2);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE passive_close(MSP_HANDLE h) {
    Node* n = base_node::node_of(h);
    // No task-ending function is passed, as this node has none.
    return n ? base_node::close(n, nullptr) : failed();
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE BaseNodePassive_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    return base_node::init(h, "BaseNodePassive: ", passive_open, passive_process, passive_close);
}

}  // extern "C"
