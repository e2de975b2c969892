// What the two base nodes share (see base_node.h).
#define VKMM_OSAL_TRACE_FILE "src/msp_base_node.c"
#include "base_node.h"

#include "iss_profile.h"
#include "vkmm_osal.h"

namespace base_node {

namespace {
constexpr uint32_t kGroup = 0x20;
}

// A null handle gives null, which the control and deinit entry points answer with a traced
// failure.
Node* node_of(MSP_HANDLE h) { return h ? static_cast<Node*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr; }

void trace_err(Node* n, const char* text) { VKMM_OSAL_TRACE_ERR(kGroup, "%s%s : %s", n->prefix, n->name ? n->name : "", text); }
void trace_progress(Node* n, const char* text) {
    VKMM_OSAL_TRACE_TRC(kGroup, "%s%s : %s", n->prefix, n->name ? n->name : "", text);
}
void trace_assert(Node* n, int line) { VKMM_OSAL_TRACE_ERR(kGroup, "%s\n\nASSERT() -> line:%d\n\n", n->prefix, line); }

// Callers pass the state they read under the gate, so the trace names the state that caused the
// refusal and not a later one.
MSP_ERROR_TYPE refuse(Node* n, uint8_t s) {
    trace_err(n, s >= MSP_NODE_STATE_LOADED && s <= MSP_NODE_STATE_FLUSHING ? "Wrong state" : "Invalid state");
    return MSP_ERROR_FAIL;
}

// Test and change share one gate section, so of two competing commands only one can win. The
// caller learns the outcome by comparing the result with `from`: asked to go from 2 to 0 while the
// state is 3, it returns 3 and changes nothing.
uint8_t move(Node* n, uint8_t from, uint8_t to) {
    const intptr_t key = Thalos_GateEnterSystem();
    const uint8_t s = n->state;
    if (s == from) n->state = to;
    Thalos_GateLeaveSystem(key);
    return s;
}

MSP_ERROR_TYPE failed() {
    VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
    return MSP_ERROR_FAIL;
}

// Only the low byte counts, and a node without a descriptor is taken as kind 0.
bool has_module(const Node* n) {
    const uint8_t kind = uint8_t(n->desc ? n->desc->nKind : 0);
    return kind == 0 || kind == 2;
}

bool copy_arrays(Node* n, const PIPE_MNG_NODE_OPEN_PARAMS* o) {
    const uint32_t links = o->pLinks ? o->nLinks : 0, succ = o->pSuccessors ? o->nSuccessors : 0;
    if (links) {
        // One block holds the links, the current counters and the initial counters. With 4-byte
        // pointers, 3 links take 3 * (12 + 8) = 60 bytes: links at 0, current counts at 36,
        // initial counts at 48. Freeing pLinks therefore frees the counters too.
        auto* l = static_cast<PIPE_MNG_LINK*>(
            VKMM_OSAL_Malloc(links * (sizeof(PIPE_MNG_LINK) + 2 * sizeof(uint32_t)), 1, 4, 0, nullptr));
        if (!l) return false;
        n->ctx.pLinks = l;
        n->ctx.pTokens = reinterpret_cast<uint32_t*>(l + links);
        n->ctx.nLinks = links;
        for (uint32_t i = 0; i < links; ++i) {
            l[i] = o->pLinks[i];
            n->ctx.pTokens[i] = n->ctx.pTokens[links + i] = o->pLinks[i].nInitialTokens;
        }
    }
    if (succ) {
        auto* s = static_cast<MSP_HANDLE*>(VKMM_OSAL_Malloc(succ * sizeof(MSP_HANDLE), 1, 4, 0, nullptr));
        if (!s) {
            free_arrays(n);
            return false;
        }
        for (uint32_t i = 0; i < succ; ++i) s[i] = o->pSuccessors[i];
        n->ctx.pSuccessors = s;
        n->ctx.nSuccessors = succ;
    }
    // Outputs, node parameter and descriptor are kept as pointers, not copied, so they must
    // outlive the node's use of them. The link and successor arrays live only for the open call,
    // hence the copies above.
    n->ctx.pOutputs = o->pOutputs;
    n->ctx.nOutputs = o->pOutputs ? o->nOutputs : 0;
    n->ctx.pNodeParam = o->pNodeParam;
    n->desc = o->pDesc;
    return true;
}

void free_arrays(Node* n) {
    if (n->ctx.pLinks) VKMM_OSAL_Free(n->ctx.pLinks);
    if (n->ctx.pSuccessors) VKMM_OSAL_Free(n->ctx.pSuccessors);
    n->ctx.pLinks = nullptr;
    n->ctx.pTokens = nullptr;
    n->ctx.nLinks = 0;
    n->ctx.pSuccessors = nullptr;
    n->ctx.nSuccessors = 0;
}

// Needs copy_arrays first: the descriptor decides whether there is a module, and the module's open
// gets the filled context. The handler receives the node's own handle as application data, from
// which node_of finds the node again.
bool open_module(Node* n, const PIPE_MNG_NODE_OPEN_PARAMS* o, MSP_CALLBACK handler) {
    if (!has_module(n)) return true;
    MSP_APPCBPARAM_TYPE cb{n->self, handler};
    if (MSP_init(&n->module, o->pInnerName, MSP_PROFILE_DEFAULT, &cb) != MSP_ERROR_NONE || !n->module) {
        n->module = nullptr;
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
        return false;
    }
    n->ctx.pArg = o->pOwnerData;
    auto* m = static_cast<MSP_COMPONENT_TYPE*>(n->module);
    const MSP_ERROR_TYPE r = m->open(m, &n->ctx);
    n->ctx.pArg = nullptr;
    if (r != MSP_ERROR_NONE) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
        // A module that was created but did not open is de-initialised without a close, and the
        // cleared handle makes a later close_module do nothing.
        MSP_deInit(n->module);
        n->module = nullptr;
        return false;
    }
    return true;
}

bool close_module(Node* n) {
    if (!n->module) return true;
    auto* m = static_cast<MSP_COMPONENT_TYPE*>(n->module);
    bool ok = m->close(m) == MSP_ERROR_NONE;
    // The call stands to the left of && so that the module is de-initialised even when its close
    // failed.
    ok = MSP_deInit(n->module) == MSP_ERROR_NONE && ok;
    if (!ok) VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
    n->module = nullptr;
    return ok;
}

// Producer and port must both match, so two links from the same producer are told apart by port.
// The first match wins.
int find_link(Node* n, const PIPE_MNG_PACKET* p) {
    for (uint32_t i = 0; i < n->ctx.nLinks; ++i)
        if (n->ctx.pLinks[i].pProducer == p->hSource && n->ctx.pLinks[i].nPort == p->nPort) return int(i);
    return -1;
}

bool tokens_complete(Node* n) {
    for (uint32_t i = 0; i < n->ctx.nLinks; ++i)
        if (n->ctx.pTokens[i] < 1) return false;
    return true;
}

// Call only after tokens_complete in the same gate section: the counters are unsigned and a 0
// would wrap. Surplus tokens stay for the next item, so counts of 2 and 1 become 1 and 0.
void take_tokens(Node* n) {
    for (uint32_t i = 0; i < n->ctx.nLinks; ++i) --n->ctx.pTokens[i];
}

void reset_tokens(Node* n) {
    for (uint32_t i = 0; i < n->ctx.nLinks; ++i) n->ctx.pTokens[i] = n->ctx.pTokens[n->ctx.nLinks + i];
}

void enqueue(Node* n, QueuedPacket* q) { Thalos_QueueEnqueue(n->queue, &q->elem); }

QueuedPacket* dequeue(Node* n) {
    if (Thalos_QueueEmpty(n->queue)) return nullptr;
    // The cast back from link words to packet relies on elem being the first member of
    // QueuedPacket.
    return reinterpret_cast<QueuedPacket*>(Thalos_QueueDequeue(n->queue));
}

// The packet is copied because it lives on the sender's stack and is gone once the sender returns.
QueuedPacket* new_element(const PIPE_MNG_PACKET* p) {
    auto* q = static_cast<QueuedPacket*>(VKMM_OSAL_Malloc(sizeof(QueuedPacket), 1, 4, 0, nullptr));
    if (q) q->packet = *p;
    return q;
}

MSP_ERROR_TYPE report(Node* n, MSP_EVENT_TYPE ev, uint32_t p1, void* p2) {
    auto* h = static_cast<MSP_COMPONENT_TYPE*>(n->self);
    return h->MSP_callback ? h->MSP_callback(h, h->pAppData, ev, reinterpret_cast<void*>(uintptr_t(p1)), p2)
                           : MSP_ERROR_NONE;
}

void report_flushed(Node* n, void* item) {
    PIPE_MNG_PACKET p{n->self, 0, item};
    report(n, MSP_DATA_EVENT, PIPE_MNG_FLUSHED_MASK, &p);
}

// `output` is an index into the output array, not a port number. Each successor gets the packet
// whatever its port; one that has no link for this producer and port skips it in accept.
void forward(Node* n, uint32_t output, void* item) {
    const PIPE_MNG_OUTPUT& o = n->ctx.pOutputs[output];
    PIPE_MNG_PACKET p{n->self, o.nPort, item};
    if (o.nOwnerMask) report(n, MSP_DATA_EVENT, o.nOwnerMask, &p);
    for (uint32_t i = 0; i < n->ctx.nSuccessors; ++i) MSP_process(n->ctx.pSuccessors[i], &p, 0);
}

// The item's configuration change counter: the first word of the record
// its fourth word points to.
uint32_t config_counter(void* item) {
    if (!item) return 0;
    const uint32_t* record = reinterpret_cast<const uint32_t*>(uintptr_t(static_cast<const uint32_t*>(item)[3]));
    return record ? record[0] : 0;
}

MSP_ERROR_TYPE run_item(Node* n, void* item) {
    // Kind 2 also goes this way: it has a module that is opened, started and stopped, but its
    // items are forwarded without reaching it.
    if (uint8_t(n->desc ? n->desc->nKind : 0) != 0) {
        for (uint32_t o = 0; o < n->ctx.nOutputs; ++o) forward(n, o, item);
        return MSP_ERROR_NONE;
    }
    if (!n->module) return MSP_ERROR_NONE;
    const uint32_t counter = config_counter(item);
    // With a last counter of 4, an item with 5 configures the module before it is processed, and a
    // second item with 5 does not. A missing item or record counts as 0 and never triggers this.
    if (counter > n->lastCounter) MSP_config(n->module, 0, item);
    // Stored even when it is lower, so after counters 5 and 3 an item with 4 configures again.
    n->lastCounter = counter;
    return MSP_process(n->module, item, 0);
}

// Expects the state to be FLUSHING already: accept then queues nothing new, so the loop ends
// although the gate is opened for each packet.
void complete_flush(Node* n) {
    intptr_t key = Thalos_GateEnterSystem();
    reset_tokens(n);
    for (QueuedPacket* q; (q = dequeue(n));) {
        Thalos_GateLeaveSystem(key);
        // The gate is left before the free and the callback, so the pipe manager's handler does
        // not run inside it. The copy lets the element be freed before the report.
        PIPE_MNG_PACKET copy = q->packet;
        VKMM_OSAL_Free(q);
        report(n, MSP_DATA_EVENT, PIPE_MNG_FLUSHED_MASK, &copy);
        key = Thalos_GateEnterSystem();
    }
    Thalos_GateLeaveSystem(key);
    // Sent last, so the pipe manager has all the node's queued packets back before it hears that
    // the flush is complete.
    report(n, MSP_CTRLCMD_EVENT, 0, nullptr);
}

// Allocation, free, traces and callbacks stay outside the gate; link match, queueing, counting and
// the state change happen inside one section, so two senders cannot both start the same item.
Accepted accept(Node* n, const PIPE_MNG_PACKET* p, bool take) {
    QueuedPacket* q = new_element(p);  // made outside the gate, freed when not queued
    const intptr_t key = Thalos_GateEnterSystem();
    const uint8_t s = n->state;
    const int link = find_link(n, p);
    const bool primary = link >= 0 && n->ctx.pLinks[link].eKind == PIPE_MNG_LINK_PRIMARY;
    const bool open = s == MSP_NODE_STATE_WAITING || s == MSP_NODE_STATE_PROCESSING;
    // A failed allocation matters only for a primary packet, since a secondary one needs no
    // element.
    if (!open || link < 0 || (primary && !q)) {
        Thalos_GateLeaveSystem(key);
        if (q) VKMM_OSAL_Free(q);
        // FLUSHING is not `open`, so it must be handled before the refusal below. Packets still
        // arriving during a flush are answered with success, and only primary ones are reported.
        if (s == MSP_NODE_STATE_FLUSHING && primary) {
            trace_progress(n, "Data flushing");
            report(n, MSP_DATA_EVENT, PIPE_MNG_FLUSHED_MASK, const_cast<PIPE_MNG_PACKET*>(p));
        } else if (s == MSP_NODE_STATE_FLUSHING) {
            trace_progress(n, "Skip flush");
        } else if (!open) {
            return Accepted{refuse(n, s), false, nullptr};
        } else if (link < 0) {
            trace_progress(n, "Skip event");
        } else {
            return Accepted{failed(), false, nullptr};
        }
        return Accepted{MSP_ERROR_NONE, false, nullptr};
    }
    if (primary) enqueue(n, q);
    ++n->ctx.pTokens[link];
    // Example with two links, counts 0 and 1: a packet on the first makes them 1 and 1, the set is
    // complete, the counts drop to 0 and 0 and the state becomes PROCESSING. A packet that arrives
    // during PROCESSING is only queued and counted, and `work` stays false.
    Accepted a{MSP_ERROR_NONE, s == MSP_NODE_STATE_WAITING && tokens_complete(n), nullptr};
    if (a.work) {
        take_tokens(n);
        n->state = MSP_NODE_STATE_PROCESSING;
        if (take) a.taken = dequeue(n);
    }
    Thalos_GateLeaveSystem(key);
    // A primary element now belongs to the queue or to the caller through `taken`, so only the
    // unused element of a secondary packet is freed here.
    if (!primary && q) VKMM_OSAL_Free(q);
    return a;
}

// TRANSITION keeps packets and other commands out meanwhile. The arrays go only after the module
// is closed and the task has ended, because the module was given a context that points to them.
// LOADED is set last, since deinit accepts no other state.
MSP_ERROR_TYPE close(Node* n, void (*endTask)(Node*)) {
    const uint8_t s = move(n, MSP_NODE_STATE_OPENED, MSP_NODE_STATE_TRANSITION);
    if (s != MSP_NODE_STATE_OPENED) return refuse(n, s);
    trace_progress(n, "Closing");
    const bool ok = close_module(n);
    if (endTask) endTask(n);
    free_arrays(n);
    if (!Thalos_QueueEmpty(n->queue)) {
        trace_assert(n, __LINE__);
        for (QueuedPacket* q; (q = dequeue(n));) VKMM_OSAL_Free(q);
    }
    n->state = MSP_NODE_STATE_LOADED;
    trace_progress(n, "MSP_close done");
    return ok ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE deinit(Node* n) {
    if (n->state != MSP_NODE_STATE_LOADED) {
        VKMM_OSAL_TRACE_ERR(kGroup, "%s%s", n->prefix,
                            n->state && n->state <= MSP_NODE_STATE_FLUSHING ? "Wrong state" : "Invalid state");
        return MSP_ERROR_FAIL;
    }
    // Saved because the closing trace comes after the node has been freed.
    const char* prefix = n->prefix;
    n->state = MSP_NODE_STATE_TRANSITION;
    Thalos_QueueDelete(&n->queue);
    VKMM_OSAL_Free(n);
    VKMM_OSAL_TRACE_TRC(kGroup, "%sMSP_deInit done", prefix);
    return MSP_ERROR_NONE;
}

namespace {

MSP_ERROR_TYPE node_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    Node* n = node_of(h);
    return n ? control(n, cmd, param) : failed();
}

MSP_ERROR_TYPE node_deinit(MSP_HANDLE h) {
    Node* n = node_of(h);
    return n ? deinit(n) : failed();
}

}  // namespace

MSP_ERROR_TYPE init(MSP_COMPONENT_TYPE* h, const char* prefix, MSP_ERROR_TYPE (*open)(MSP_HANDLE, void*),
                    MSP_ERROR_TYPE (*process)(MSP_HANDLE, void*, uint32_t), MSP_ERROR_TYPE (*close)(MSP_HANDLE)) {
    if (!h) return MSP_ERROR_FAIL;
    auto* n = static_cast<Node*>(VKMM_OSAL_Malloc(sizeof(Node), 1, 4, 0, nullptr));
    if (!n) return MSP_ERROR_FAIL;
    // The zeros matter later: a null module makes close_module a no-op, null arrays are skipped by
    // free_arrays, and the counter of 0 lets the first item with a nonzero counter configure the
    // module.
    VKMM_OSAL_Memset(n, 0, sizeof(Node));
    n->queue = Thalos_QueueCreate();
    if (!n->queue) {
        VKMM_OSAL_Free(n);
        h->pCompPrivate = nullptr;
        return MSP_ERROR_FAIL;
    }
    n->self = h;
    n->prefix = prefix;
    n->state = MSP_NODE_STATE_LOADED;
    h->pCompPrivate = n;
    // Must come before the assignments below, which replace the default operations with the node's
    // own.
    MSP_setDoNothingOps(h);
    h->config = MSP_entryExitIndex;
    h->query = MSP_entryExitIndex;
    h->open = open;
    h->control = node_control;
    h->process = process;
    h->close = close;
    h->deInit = node_deinit;
    VKMM_OSAL_TRACE_TRC(kGroup, "%sMSP_init done", prefix);
    return MSP_ERROR_NONE;
}

namespace {

// Start and stop: the module's command with the argument in the context.
// A module's failure leaves the node as it was (start) or stopped (stop).
MSP_ERROR_TYPE start_stop(Node* n, uint32_t cmd, void* param) {
    const bool start = cmd == MSP_NODE_CMD_START;
    // Stop is accepted only in WAITING, so a node that is processing or flushing refuses it.
    const uint8_t from = start ? MSP_NODE_STATE_OPENED : MSP_NODE_STATE_WAITING;
    const uint8_t s = move(n, from, MSP_NODE_STATE_TRANSITION);
    if (s != from) return refuse(n, s);
    trace_progress(n, start ? "Starting" : "Stopping");
    if (!start && !Thalos_QueueEmpty(n->queue)) trace_assert(n, __LINE__);
    MSP_ERROR_TYPE r = MSP_ERROR_NONE;
    if (n->module) {
        // The module's command runs outside the gate while TRANSITION makes accept refuse packets.
        // The argument is in the context only for this call.
        n->ctx.pArg = param;
        r = MSP_control(n->module, start ? MSP_INC_CMD_START : MSP_INC_CMD_STOP, &n->ctx);
        n->ctx.pArg = nullptr;
    }
    const intptr_t k2 = Thalos_GateEnterSystem();
    // After a failed start the node can be started again. After a failed stop it is still OPENED,
    // the one state close accepts.
    n->state = start ? (r ? MSP_NODE_STATE_OPENED : MSP_NODE_STATE_WAITING) : MSP_NODE_STATE_OPENED;
    Thalos_GateLeaveSystem(k2);
    if (r != MSP_ERROR_NONE) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

}  // namespace

MSP_ERROR_TYPE control(Node* n, uint32_t cmd, void* param) {
    switch (cmd) {
    case MSP_NODE_CMD_START:
    case MSP_NODE_CMD_STOP: return start_stop(n, cmd, param);
    case MSP_NODE_CMD_FLUSH: {
        const intptr_t key = Thalos_GateEnterSystem();
        const uint8_t s = n->state;
        // Read and change are one step, so the branches below act on the state that was replaced.
        // A waiting node has no item in work and completes the flush in the caller's context.
        if (s == MSP_NODE_STATE_WAITING || s == MSP_NODE_STATE_PROCESSING) n->state = MSP_NODE_STATE_FLUSHING;
        Thalos_GateLeaveSystem(key);
        if (s == MSP_NODE_STATE_WAITING) {
            trace_progress(n, "Flushing pipe contents");
            complete_flush(n);
        } else if (s != MSP_NODE_STATE_PROCESSING) {
            return refuse(n, s);
        }
        return MSP_ERROR_NONE;
    }
    // Ends the flush: the node takes packets again from here on, with the counters complete_flush
    // has reset.
    case MSP_NODE_CMD_PIPE_FLUSHED: {
        const uint8_t s = move(n, MSP_NODE_STATE_FLUSHING, MSP_NODE_STATE_WAITING);
        if (s != MSP_NODE_STATE_FLUSHING) return refuse(n, s);
        if (!Thalos_QueueEmpty(n->queue)) trace_assert(n, __LINE__);
        trace_progress(n, "Pipe flushed");
        return MSP_ERROR_NONE;
    }
    case MSP_NODE_CMD_SYS_CONFIG_ALTERNATE: {
        const intptr_t key = Thalos_GateEnterSystem();
        const uint8_t s = n->state;
        Thalos_GateLeaveSystem(key);
        // Allowed in states 2 to 5. The state is only checked, not changed, so packets may keep
        // arriving while the module handles the command.
        if (s < MSP_NODE_STATE_OPENED || s > MSP_NODE_STATE_FLUSHING) return refuse(n, s);
        trace_progress(n, "Sys Config Alternate");
        if (n->module && MSP_control(n->module, MSP_INC_CMD_SYS_CONFIG_ALTERNATE, param) != MSP_ERROR_NONE) {
            VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
            return MSP_ERROR_FAIL;
        }
        return MSP_ERROR_NONE;
    }
    default: trace_err(n, "Invalid Command"); return MSP_ERROR_FAIL;
    }
}

void profile(Node* n, uint32_t event) {
    uint32_t w[2] = {0, 0};
    // Packs four characters per word, the first in the low byte: "ABCDE" gives 0x44434241 and
    // 0x45. A shorter name leaves zero bytes, and a null name two zero words.
    for (int i = 0; i < 8 && n->name && n->name[i]; ++i) w[i / 4] |= uint32_t(uint8_t(n->name[i])) << (8 * (i % 4));
    ISS_ProfileLog3(event, w[0], w[1]);
}

}  // namespace base_node
