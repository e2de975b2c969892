// The pipe manager (see msp_pipe_mngr.h).
#define VKMM_OSAL_TRACE_FILE "src/msp_pipe_mngr.c"
#include "msp_pipe_mngr.h"

#include "conf_mng.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

// Builds a graph of nodes from linked descriptors, runs items through it and reports to the owner.
// pm_open lists the descriptors, creates all nodes and then opens them; pm_process feeds the root,
// and PipeMngr_eventHandler brings results and flush completions back. The state in Private,
// changed under the system gate, decides which operation is accepted: open, start, stop and close
// in that order, with process and flush only while running. A mutex also keeps start, stop and
// validate apart.
constexpr uint32_t kGroup = 0x20;  // state, command and progress messages

#define PM_ERROR_LINE() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)
#define PM_ERR(text) VKMM_OSAL_TRACE_ERR(kGroup, "PipeMngr: " text)
#define PM_TRC(text) VKMM_OSAL_TRACE_TRC(kGroup, "PipeMngr: " text)

// One per descriptor, owned by the node list and shared with the primary list. The descriptor
// belongs to the owner; opened records whether close is due.
struct NodeEntry {
    PIPE_MNG_NODE_DESC* desc;
    MSP_HANDLE handle;
    uint8_t opened;
};

struct List {
    PIPE_MNG_CELL* head;
    PIPE_MNG_CELL* tail;
};

struct Private {
    uint8_t state;
    // Handle of the root node, set at the end of a good open and cleared by free_lists.
    MSP_HANDLE entryNode;
    List nodes;
    // Orders the nodes for validation. Its cells are its own, but their entries belong to nodes.
    List primary;
    uint32_t nNodes;
    // Nodes that have yet to report the end of the current flush.
    uint32_t nPending;
    // Set only while pm_open opens the nodes, which get it in their open record.
    void* ownerData;
    void* mutex;
};

Private* private_of(MSP_HANDLE h) {
    return h ? static_cast<Private*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// A snapshot: the state may change once the gate is left, so a caller that must claim a state uses
// move.
uint8_t state_of(Private* p) {
    const intptr_t key = Thalos_GateEnterSystem();
    const uint8_t s = p->state;
    Thalos_GateLeaveSystem(key);
    return s;
}

// Under the gate: `to` when the state is `from`; the state found.
uint8_t move(Private* p, uint8_t from, uint8_t to) {
    // Test and change happen under one gate, so of two callers racing for the same transition only
    // one gets `from` back and may go on.
    const intptr_t key = Thalos_GateEnterSystem();
    const uint8_t s = p->state;
    if (s == from) p->state = to;
    Thalos_GateLeaveSystem(key);
    return s;
}

void set_state(Private* p, uint8_t s) {
    const intptr_t key = Thalos_GateEnterSystem();
    p->state = s;
    Thalos_GateLeaveSystem(key);
}

// The state refusal: "Wrong state" for a known state, "Invalid state" for 0
// or above 5. Always 2.
MSP_ERROR_TYPE refuse(uint8_t s) {
    if (s >= PIPE_MNG_STATE_LOADED && s <= PIPE_MNG_STATE_FLUSHING) PM_ERR("Wrong state");
    else PM_ERR("Invalid state");
    return MSP_ERROR_FAIL;
}

bool allowed(uint8_t s, uint8_t lo, uint8_t hi) { return s >= lo && s <= hi; }

// ---- lists ----------------------------------------------------------------------------

bool append(List* l, void* entry) {
    // On failure the list is unchanged and the entry still belongs to the caller.
    auto* c = static_cast<PIPE_MNG_CELL*>(VKMM_OSAL_Malloc(sizeof(PIPE_MNG_CELL), 1, 4, 0, nullptr));
    if (!c) return false;
    c->pNext = nullptr;
    c->pEntry = entry;
    // An empty list has both ends null, so the first cell becomes head and tail at once.
    if (l->tail) l->tail->pNext = c;
    else l->head = c;
    l->tail = c;
    return true;
}

// Calls fn on every cell in order, the next link read first (fn may free
// the cell); stops at the first non-zero answer, which it returns.
template <typename Fn>
uint32_t walk(List* l, Fn fn) {
    for (PIPE_MNG_CELL* c = l->head; c;) {
        PIPE_MNG_CELL* next = c->pNext;
        const uint32_t r = fn(c);
        if (r) return r;
        c = next;
    }
    return 0;
}

NodeEntry* entry_of(PIPE_MNG_CELL* c) { return static_cast<NodeEntry*>(c->pEntry); }

bool contains(List* l, PIPE_MNG_NODE_DESC* d) {
    // A match answers 1, which ends the walk early.
    return walk(l, [d](PIPE_MNG_CELL* c) -> uint32_t { return entry_of(c)->desc == d; }) != 0;
}

NodeEntry* find(List* l, PIPE_MNG_NODE_DESC* d) {
    for (PIPE_MNG_CELL* c = l->head; c; c = c->pNext)
        if (entry_of(c)->desc == d) return entry_of(c);
    return nullptr;
}

// Depth-first pre-order over the successor arrays: every reachable
// descriptor once, the root first.
bool build_nodes(Private* p, PIPE_MNG_NODE_DESC* d) {
    // The entry is added before the successors are visited, so a loop in the graph ends instead of
    // recursing for ever.
    auto* e = static_cast<NodeEntry*>(VKMM_OSAL_Malloc(sizeof(NodeEntry), 1, 4, 0, nullptr));
    if (!e) return false;
    *e = NodeEntry{d, nullptr, 0};
    if (!append(&p->nodes, e)) {
        VKMM_OSAL_Free(e);
        return false;
    }
    ++p->nNodes;
    // For A feeding B and C, which both feed D, the order is A, B, D, C; D is found already listed
    // when C is visited. A failure leaves a partial list for pm_open to free.
    for (PIPE_MNG_NODE_DESC** s = d->pSuccessors; s && *s; ++s)
        if (!contains(&p->nodes, *s) && !build_nodes(p, *s)) return false;
    return true;
}

bool feeds_primary(PIPE_MNG_NODE_DESC* consumer, PIPE_MNG_NODE_DESC* producer) {
    // The link array ends at a null producer; a null array means no links.
    for (PIPE_MNG_LINK* l = consumer->pLinks; l && l->pProducer; ++l)
        if (l->pProducer == producer && l->eKind == PIPE_MNG_LINK_PRIMARY) return true;
    return false;
}

// Depth-first post-order along primary links: consumers before their
// producers, the root last.
bool build_primary(Private* p, PIPE_MNG_NODE_DESC* d) {
    // The recursion comes before the append, which puts consumers first: A feeding B and C, both
    // feeding D, gives D, B, C, A when all links are primary. Nodes reached only by other links
    // are left out.
    for (PIPE_MNG_NODE_DESC** s = d->pSuccessors; s && *s; ++s)
        if (!contains(&p->primary, *s) && feeds_primary(*s, d) && !build_primary(p, *s)) return false;
    if (contains(&p->primary, d)) return true;
    // Reuses the entry made by build_nodes, which must have run before.
    return append(&p->primary, find(&p->nodes, d));
}

void free_lists(Private* p) {
    // The entries go first, while their cells can still be reached. The primary list then gives up
    // its cells only, since its entries are already gone.
    walk(&p->nodes, PipeMngr_FreeEntryData);
    walk(&p->nodes, PipeMngr_FreeEntry);
    walk(&p->primary, PipeMngr_FreeEntry);
    p->nodes = List{nullptr, nullptr};
    p->primary = List{nullptr, nullptr};
    p->nNodes = 0;
    p->nPending = 0;
    p->entryNode = nullptr;
}

// Closes the opened nodes and de-initialises every created one.
void release_nodes(Private* p) {
    // Works on a half-built pipe too: a node that was created but not opened is only
    // de-initialised, and one without a handle is skipped.
    walk(&p->nodes, [](PIPE_MNG_CELL* c) -> uint32_t {
        NodeEntry* e = entry_of(c);
        if (e->opened) {
            auto* h = static_cast<MSP_COMPONENT_TYPE*>(e->handle);
            // A failed close is traced, and the node is still de-initialised below.
            if (h->close(h) != MSP_ERROR_NONE) PM_ERROR_LINE();
            e->opened = 0;
        }
        if (e->handle) MSP_deInit(e->handle);
        e->handle = nullptr;
        return 0;
    });
}

uint32_t count_links(const PIPE_MNG_LINK* l) {
    uint32_t n = 0;
    while (l && l[n].pProducer) ++n;
    return n;
}

uint32_t count_successors(PIPE_MNG_NODE_DESC* const* s) {
    uint32_t n = 0;
    while (s && s[n]) ++n;
    return n;
}

// One node's open record, its two arrays made for the call.
MSP_ERROR_TYPE open_node(Private* p, NodeEntry* e) {
    PIPE_MNG_NODE_DESC* d = e->desc;
    PIPE_MNG_TASK_PARAMS* t = d->pTaskParams;
    // A descriptor without task parameters gives a null node parameter and zero stack size and
    // priority.
    PIPE_MNG_NODE_OPEN_PARAMS o{d->pInnerName, d->pInstanceName, p->ownerData,
                                t && t->pNodeParam ? *t->pNodeParam : nullptr,
                                nullptr, 0, nullptr, 0, d->pOutputs, d->nOutputs, d,
                                t ? t->nStackSize : 0, t ? t->nPriority : 0};
    uint32_t n = count_links(d->pLinks);
    // The descriptors name their neighbours by descriptor, but nodes talk by handle, so the links
    // are copied with the producers translated.
    if (n) o.pLinks = static_cast<PIPE_MNG_LINK*>(VKMM_OSAL_Malloc(n * sizeof(PIPE_MNG_LINK), 1, 4, 0, nullptr));
    if (o.pLinks) {
        o.nLinks = n;
        for (uint32_t i = 0; i < n && o.pLinks; ++i) {
            o.pLinks[i] = d->pLinks[i];
            // The pipe input is a marker and not a node, so it stays as it is; pm_process puts the
            // same marker in its packets.
            if (d->pLinks[i].pProducer == PIPE_MNG_PIPE_INPUT) continue;
            NodeEntry* producer = find(&p->nodes, static_cast<PIPE_MNG_NODE_DESC*>(d->pLinks[i].pProducer));
            if (producer) {
                o.pLinks[i].pProducer = producer->handle;
            } else {
                // One unknown producer drops the whole array and ends the loop. The node is then
                // opened without links, and its own open decides whether that is acceptable.
                VKMM_OSAL_Free(o.pLinks);
                o.pLinks = nullptr;
                o.nLinks = 0;
            }
        }
    }
    // Also traced for a node that has no links at all.
    if (!o.pLinks) PM_ERROR_LINE();
    n = count_successors(d->pSuccessors);
    if (n) o.pSuccessors = static_cast<MSP_HANDLE*>(VKMM_OSAL_Malloc(n * sizeof(MSP_HANDLE), 1, 4, 0, nullptr));
    if (o.pSuccessors) {
        o.nSuccessors = n;
        for (uint32_t i = 0; i < n && o.pSuccessors; ++i) {
            // Successors are translated the same way, and one unknown successor drops that array
            // too.
            NodeEntry* s = find(&p->nodes, d->pSuccessors[i]);
            if (s) {
                o.pSuccessors[i] = s->handle;
            } else {
                VKMM_OSAL_Free(o.pSuccessors);
                o.pSuccessors = nullptr;
                o.nSuccessors = 0;
            }
        }
    }
    // A node without successors is a normal end of the pipe and is not traced.
    if (!o.pSuccessors && n) PM_ERROR_LINE();
    auto* h = static_cast<MSP_COMPONENT_TYPE*>(e->handle);
    const MSP_ERROR_TYPE r = h->open(h, &o);
    if (r == MSP_ERROR_NONE) e->opened = 1;
    // Both arrays live just for the open call, so a node must copy what it keeps.
    if (o.pLinks) VKMM_OSAL_Free(o.pLinks);
    if (o.pSuccessors) VKMM_OSAL_Free(o.pSuccessors);
    return r;
}

// ---- operations -----------------------------------------------------------------------

MSP_ERROR_TYPE pm_open(MSP_HANDLE h, void* param) {
    Private* p = private_of(h);
    const auto* op = static_cast<const PIPE_MNG_OPEN_PARAMS*>(param);
    if (!p || !op || !op->pRoot) {
        PM_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    const uint8_t s = move(p, PIPE_MNG_STATE_LOADED, PIPE_MNG_STATE_TRANSITION);
    if (s != PIPE_MNG_STATE_LOADED) return refuse(s);
    PM_TRC("Starting");
    bool ok = build_nodes(p, op->pRoot) && build_primary(p, op->pRoot);
    // All nodes are created before the first is opened, because open_node needs the handles of
    // producers and successors alike.
    for (PIPE_MNG_CELL* c = p->nodes.head; ok && c; c = c->pNext) {
        NodeEntry* e = entry_of(c);
        // A null pActive, or a value other than 1, gives a passive node.
        const char* base = e->desc->pActive && *e->desc->pActive == 1 ? "MSP.PIPE_MNG.NACTIVE" : "MSP.PIPE_MNG.NPASSIVE";
        // Node events arrive in PipeMngr_eventHandler with the pipe's own handle as application
        // data.
        MSP_APPCBPARAM_TYPE cb{h, PipeMngr_eventHandler};
        ok = MSP_init(&e->handle, base, MSP_PROFILE_DEFAULT, &cb) == MSP_ERROR_NONE && e->handle;
        if (!ok) e->handle = nullptr;
    }
    p->ownerData = op->pOwnerData;
    for (PIPE_MNG_CELL* c = p->nodes.head; ok && c; c = c->pNext) ok = open_node(p, entry_of(c)) == MSP_ERROR_NONE;
    p->ownerData = nullptr;
    if (!ok) {
        // Back to loaded with nothing held, so that the owner can open again
        // or de-initialise.
        PM_ERROR_LINE();
        // Nodes are released before the lists, which hold their handles.
        release_nodes(p);
        free_lists(p);
        set_state(p, PIPE_MNG_STATE_LOADED);
        return MSP_ERROR_FAIL;
    }
    // build_nodes puts the root first, so the head of the list is where items enter.
    p->entryNode = entry_of(p->nodes.head)->handle;
    set_state(p, PIPE_MNG_STATE_OPENED);
    PM_TRC("Processing pipeline initialized");
    return MSP_ERROR_NONE;
}

// Node command `cmd` to every node in node-list order from `from`, stopping
// at `to` (exclusive) or at the first failure, whose cell it returns.
PIPE_MNG_CELL* command_nodes(PIPE_MNG_CELL* from, PIPE_MNG_CELL* to, uint32_t cmd, void* param, MSP_ERROR_TYPE* r) {
    *r = MSP_ERROR_NONE;
    for (PIPE_MNG_CELL* c = from; c != to; c = c->pNext) {
        *r = MSP_control(entry_of(c)->handle, cmd, param);
        if (*r != MSP_ERROR_NONE) return c;
    }
    return nullptr;
}

// param points to a 32-bit word, and the word's value, not its address, is what the nodes receive.
void* argument_of(void* param) { return reinterpret_cast<void*>(uintptr_t(*static_cast<uint32_t*>(param))); }

void report(MSP_HANDLE h, MSP_EVENT_TYPE ev, void* p1, void* p2, MSP_ERROR_TYPE* r = nullptr) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    // An owner without a callback counts as one that answered without error.
    const MSP_ERROR_TYPE e = c->MSP_callback ? c->MSP_callback(h, c->pAppData, ev, p1, p2) : MSP_ERROR_NONE;
    if (r) *r = e;
}

// Start and stop need their argument: without it they are refused and the
// state stays. A failed start stops the nodes already started and leaves
// the pipe opened.
MSP_ERROR_TYPE pm_start(Private* p, void* param) {
    if (!param) {
        PM_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    const uint8_t s = move(p, PIPE_MNG_STATE_OPENED, PIPE_MNG_STATE_TRANSITION);
    if (s != PIPE_MNG_STATE_OPENED) return refuse(s);
    MSP_ERROR_TYPE r;
    PIPE_MNG_CELL* failed = command_nodes(p->nodes.head, nullptr, MSP_NODE_CMD_START, argument_of(param), &r);
    if (failed) {
        PM_ERROR_LINE();
        // If the third node fails, the first two are stopped and the third is not. Their results
        // are ignored, as the start has failed anyway.
        for (PIPE_MNG_CELL* c = p->nodes.head; c != failed; c = c->pNext)
            MSP_control(entry_of(c)->handle, MSP_NODE_CMD_STOP, nullptr);
        set_state(p, PIPE_MNG_STATE_OPENED);
        return MSP_ERROR_FAIL;
    }
    set_state(p, PIPE_MNG_STATE_RUNNING);
    return MSP_ERROR_NONE;
}

// A failed stop still stops the other nodes; the pipe is opened afterwards.
MSP_ERROR_TYPE pm_stop(MSP_HANDLE h, Private* p, void* param) {
    if (!param) {
        PM_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    // The stopping state, unlike the transition state, still lets forward_data pass on results
    // that nodes deliver while they stop.
    const uint8_t s = move(p, PIPE_MNG_STATE_RUNNING, PIPE_MNG_STATE_STOPPING);
    // The pipe is already stopped, so the owner gets its completion event at once and does not
    // wait in vain.
    if (s == PIPE_MNG_STATE_OPENED) {
        report(h, MSP_CTRLCMD_EVENT, nullptr, nullptr);
        return MSP_ERROR_NONE;
    }
    if (s != PIPE_MNG_STATE_RUNNING) return refuse(s);
    MSP_ERROR_TYPE result = MSP_ERROR_NONE;
    for (PIPE_MNG_CELL* c = p->nodes.head; c; c = c->pNext)
        if (MSP_control(entry_of(c)->handle, MSP_NODE_CMD_STOP, argument_of(param)) != MSP_ERROR_NONE) result = MSP_ERROR_FAIL;
    // The state is set before the event, so an owner reacting in its callback finds the pipe
    // opened.
    set_state(p, PIPE_MNG_STATE_OPENED);
    if (result != MSP_ERROR_NONE) {
        PM_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    // A null p1 marks the end of a stop; flush_done sends 1 for the end of a flush.
    report(h, MSP_CTRLCMD_EVENT, nullptr, nullptr);
    return MSP_ERROR_NONE;
}

// The gate stays held while every node gets the flush: what the nodes do
// synchronously, the completion among it, runs under it.
MSP_ERROR_TYPE pm_flush(Private* p, void* param) {
    const intptr_t key = Thalos_GateEnterSystem();
    const uint8_t s = p->state;
    if (s != PIPE_MNG_STATE_RUNNING) {
        Thalos_GateLeaveSystem(key);
        return refuse(s);
    }
    p->state = PIPE_MNG_STATE_FLUSHING;
    // Set before the nodes get the command, since a node may finish at once and flush_done counts
    // this down.
    p->nPending = p->nNodes;
    MSP_ERROR_TYPE r;
    PIPE_MNG_CELL* failed = command_nodes(p->nodes.head, nullptr, MSP_NODE_CMD_FLUSH, param, &r);
    Thalos_GateLeaveSystem(key);
    if (failed) {
        PM_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE pm_validate(Private* p, void* param) {
    if (!param) {
        PM_ERROR_LINE();
        return MSP_ERROR_NULL_POINTER;
    }
    const uint8_t s = state_of(p);
    // Relies on the numeric order of the states from opened to flushing.
    if (!allowed(s, PIPE_MNG_STATE_OPENED, PIPE_MNG_STATE_FLUSHING)) return refuse(s);
    // The nodes get a copy, so the owner's message stays as it was. They share that one copy in
    // primary order, so what a consumer changes in it is seen by its producers.
    CONF_VALIDATE_MSG copy = *static_cast<const CONF_VALIDATE_MSG*>(param);
    MSP_ERROR_TYPE r;
    if (command_nodes(p->primary.head, nullptr, MSP_NODE_CMD_SYS_CONFIG_ALTERNATE, &copy, &r)) {
        PM_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE pm_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    Private* p = private_of(h);
    if (!p) {
        PM_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    const uint32_t k = PIPE_MNG_CONF_CLIENT_KIND;
    MSP_ERROR_TYPE r;
    switch (cmd) {
    case PIPE_MNG_CMD_START:
    case PIPE_MNG_CMD_STOP:
    case k + CONF_CLIENT_VALIDATE:
        // Held until the command is done, including the owner's callback at the end of a stop.
        VKMM_OSAL_ObtainMutex(p->mutex, VKMM_OSAL_SUSPEND);
        r = cmd == PIPE_MNG_CMD_START ? pm_start(p, param) : cmd == PIPE_MNG_CMD_STOP ? pm_stop(h, p, param) : pm_validate(p, param);
        VKMM_OSAL_ReleaseMutex(p->mutex);
        return r;
    // Takes no mutex; pm_flush protects itself with the gate.
    case PIPE_MNG_CMD_FLUSH: return pm_flush(p, param);
    // These three need nothing from the pipe, but are accepted so that the configuration client
    // sees no error.
    case k + CONF_CLIENT_ATTACH:
    case k + CONF_CLIENT_DETACH:
    case k + CONF_CLIENT_APPLY: return MSP_ERROR_NONE;
    default: PM_ERR("Invalid command"); return MSP_ERROR_FAIL;
    }
}

MSP_ERROR_TYPE pm_process(MSP_HANDLE h, void* item, uint32_t) {
    Private* p = private_of(h);
    if (!p) {
        PM_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    const uint8_t s = state_of(p);
    if (s != PIPE_MNG_STATE_RUNNING) return refuse(s);
    if (!p->entryNode) {
        PM_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    PM_TRC("Starting new Process");
    // The packet is a local, so the entry node must copy it to queue it; the item is passed by
    // pointer.
    PIPE_MNG_PACKET packet{PIPE_MNG_PIPE_INPUT, 0, item};
    if (MSP_process(p->entryNode, &packet, 0) != MSP_ERROR_NONE) {
        PM_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE pm_close(MSP_HANDLE h) {
    Private* p = private_of(h);
    if (!p) {
        PM_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    // Only an opened pipe can be closed; a running one is refused and must be stopped first.
    const uint8_t s = move(p, PIPE_MNG_STATE_OPENED, PIPE_MNG_STATE_TRANSITION);
    if (s != PIPE_MNG_STATE_OPENED) return refuse(s);
    PM_TRC("Closing");
    release_nodes(p);
    free_lists(p);
    set_state(p, PIPE_MNG_STATE_LOADED);
    PM_TRC("MSP_close done");
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE pm_deinit(MSP_HANDLE h) {
    Private* p = private_of(h);
    if (!p) {
        PM_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    const uint8_t s = state_of(p);
    if (s != PIPE_MNG_STATE_LOADED) return refuse(s);
    // Marked before the mutex and the block are deleted; nothing may use the handle's private
    // block afterwards.
    p->state = PIPE_MNG_STATE_TRANSITION;
    VKMM_OSAL_DeleteMutex(p->mutex);
    VKMM_OSAL_Free(p);
    PM_TRC("MSP_deInit done");
    return MSP_ERROR_NONE;
}

// Forwarding of an owner-visible output.
MSP_ERROR_TYPE forward_data(MSP_HANDLE h, Private* p, uint32_t mask, PIPE_MNG_PACKET* packet) {
    if (!packet) {
        PM_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    const uint8_t s = state_of(p);
    // Stopping, running and flushing pass; an opened or loaded pipe refuses late results.
    if (!allowed(s, PIPE_MNG_STATE_STOPPING, PIPE_MNG_STATE_FLUSHING)) return refuse(s);
    MSP_ERROR_TYPE r;
    // The owner gets the item itself, not the node's packet, with the output mask as p1.
    report(h, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(mask)), packet->pItem, &r);
    if (r != MSP_ERROR_NONE) {
        PM_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE flush_done(MSP_HANDLE h, Private* p) {
    intptr_t key = Thalos_GateEnterSystem();
    const uint8_t s = p->state;
    if (s != PIPE_MNG_STATE_FLUSHING) {
        Thalos_GateLeaveSystem(key);
        return refuse(s);
    }
    // A completion beyond the expected number is traced and ignored, since counting down from 0
    // would wrap.
    if (p->nPending == 0) {
        Thalos_GateLeaveSystem(key);
        PM_ERR("\n\nASSERT()\n\n");
        return MSP_ERROR_NONE;
    }
    // With three nodes the count goes 2, 1, 0, and only the call that reaches 0 goes on. The count
    // is taken under the gate, so exactly one caller sees that 0.
    const uint32_t left = --p->nPending;
    Thalos_GateLeaveSystem(key);
    if (left) return MSP_ERROR_NONE;
    MSP_ERROR_TYPE r;
    // The nodes are told while the state is still flushing, so pm_process refuses new items until
    // they all know.
    command_nodes(p->nodes.head, nullptr, MSP_NODE_CMD_PIPE_FLUSHED, nullptr, &r);
    set_state(p, PIPE_MNG_STATE_RUNNING);
    report(h, MSP_CTRLCMD_EVENT, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

uint32_t PipeMngr_FreeEntryData(PIPE_MNG_CELL* c) {
    // Answers 0 so that walk carries on to the next cell.
    if (c && c->pEntry) VKMM_OSAL_Free(c->pEntry);
    return 0;
}

uint32_t PipeMngr_FreeEntry(PIPE_MNG_CELL* c) {
    if (c) VKMM_OSAL_Free(c);
    return 0;
}

MSP_ERROR_TYPE PipeMngr_eventHandler(MSP_HANDLE, void* pAppData, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    auto h = static_cast<MSP_HANDLE>(pAppData);
    Private* p = private_of(h);
    if (!p) {
        PM_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    switch (ev) {
    case MSP_DATA_EVENT: {
        const uint32_t mask = uint32_t(uintptr_t(p1));
        // A mask of 0 means the output is not for the owner, so it is dropped without an error.
        return mask ? forward_data(h, p, mask, static_cast<PIPE_MNG_PACKET*>(p2)) : MSP_ERROR_NONE;
    }
    case MSP_CTRLCMD_EVENT:
        // From a node, a zero low byte means its flush is done; other values are refused.
        if ((uintptr_t(p1) & 0xFFu) != 0) {
            PM_ERROR_LINE();
            return MSP_ERROR_FAIL;
        }
        return flush_done(h, p);
    case MSP_ERROR_EVENT:
    case MSP_PROFILE_EVENT:
    case MSP_OPEN_EVENT:
    case MSP_CLOSE_EVENT: PM_ERR("Event handler not implemented"); return MSP_ERROR_NONE;
    default: PM_ERR("Invalid Event"); return MSP_ERROR_FAIL;
    }
}

MSP_ERROR_TYPE PipeMngr_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) {
        PM_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    auto* p = static_cast<Private*>(VKMM_OSAL_Malloc(sizeof(Private), 1, 4, 0, nullptr));
    if (!p) {
        PM_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    VKMM_OSAL_Memset(p, 0, sizeof(Private));
    // The mutex is made before the handle is touched, so a failure leaves the component as it was.
    if (VKMM_OSAL_CreateMutex(&p->mutex) != VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_Free(p);
        PM_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    p->state = PIPE_MNG_STATE_LOADED;
    h->pCompPrivate = p;
    // Defaults first, then the pipe's own operations over them; the reverse order would lose the
    // latter.
    MSP_setDoNothingOps(h);
    h->config = MSP_entryExitIndex;
    h->query = MSP_entryExitIndex;
    h->open = pm_open;
    h->control = pm_control;
    h->process = pm_process;
    h->close = pm_close;
    h->deInit = pm_deinit;
    PM_TRC("MSP_init done");
    return MSP_ERROR_NONE;
}

}  // extern "C"
