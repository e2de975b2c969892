// What the active and the passive base node share: the private block, the
// open of the link and successor copies, link matching, token counting,
// the run of one item, output routing and the flush completion. Only the
// base nodes include this.
#pragma once
#include <stdint.h>

#include "msp_pipe_mngr.h"
#include "thalos.h"

namespace base_node {

struct QueuedPacket {
    Thalos_QueueElem elem;  // the queue's link words
    PIPE_MNG_PACKET packet;
};

struct Node {
    const char* name;
    uint8_t state;
    MSP_HANDLE module;
    MSP_NODE_CONTEXT ctx;
    Thalos_Queue* queue;
    uint32_t lastCounter;
    PIPE_MNG_NODE_DESC* desc;
    void* task;     // active nodes
    void* event;    // active nodes
    void* exitSem;  // active nodes, while close runs
    MSP_HANDLE self;
    const char* prefix;  // "BaseNodeActive: " or "BaseNodePassive: "
};

Node* node_of(MSP_HANDLE h);

// Traces of a node: "<prefix><instance> : <text>".
void trace_err(Node* n, const char* text);
void trace_progress(Node* n, const char* text);
void trace_assert(Node* n, int line);
// "Wrong state" for a known state, "Invalid state" for 0 or above 5; 2.
MSP_ERROR_TYPE refuse(Node* n, uint8_t state);

// Under the gate: `to` when the state is `from`; the state found.
uint8_t move(Node* n, uint8_t from, uint8_t to);

bool has_module(const Node* n);
// Copies the links (with the token counters behind them) and successors.
bool copy_arrays(Node* n, const PIPE_MNG_NODE_OPEN_PARAMS* o);
void free_arrays(Node* n);
// Creates and opens the module; false (module gone) on failure.
bool open_module(Node* n, const PIPE_MNG_NODE_OPEN_PARAMS* o, MSP_CALLBACK handler);
// Closes and de-initialises the module; false when either failed.
bool close_module(Node* n);

// The input link of a packet, or -1.
int find_link(Node* n, const PIPE_MNG_PACKET* p);
// Under the gate: every counter at least 1.
bool tokens_complete(Node* n);
void take_tokens(Node* n);
void reset_tokens(Node* n);
// Under the gate: queues a packet element; the first queued, or null.
void enqueue(Node* n, QueuedPacket* q);
QueuedPacket* dequeue(Node* n);
QueuedPacket* new_element(const PIPE_MNG_PACKET* p);

// Reports to the pipe manager through the node's own callback.
MSP_ERROR_TYPE report(Node* n, MSP_EVENT_TYPE ev, uint32_t p1, void* p2);
void report_flushed(Node* n, void* item);
// One output: to the pipe manager when its mask is set, then to every successor.
void forward(Node* n, uint32_t output, void* item);
// One item: the module's config when the item's counter grew, then its
// process (node kind 0); or the item forwarded on every output (pass-through).
MSP_ERROR_TYPE run_item(Node* n, void* item);
// Counters back to their initial tokens, every queued packet returned as
// flushed, then the node's flush completion.
void complete_flush(Node* n);

// A packet at the node's input, under the gate: refused outside states 3
// to 5; while flushing a primary packet goes back to the pipe manager;
// a packet of no link is skipped; otherwise a primary packet is queued and
// counted. `work` tells that the tokens are complete in state 3: they are
// taken and the state is 4 (with `take`, the first queued packet is taken
// out for the caller as well).
struct Accepted {
    MSP_ERROR_TYPE result;
    bool work;
    QueuedPacket* taken;
};
Accepted accept(Node* n, const PIPE_MNG_PACKET* p, bool take);

// Close without the task: module, arrays, a queue that should be empty.
bool release(Node* n, void (*endTask)(Node*));
MSP_ERROR_TYPE close(Node* n, void (*endTask)(Node*));
MSP_ERROR_TYPE deinit(Node* n);
MSP_ERROR_TYPE init(MSP_COMPONENT_TYPE* h, const char* prefix, MSP_ERROR_TYPE (*open)(MSP_HANDLE, void*),
                    MSP_ERROR_TYPE (*process)(MSP_HANDLE, void*, uint32_t), MSP_ERROR_TYPE (*close)(MSP_HANDLE));
MSP_ERROR_TYPE failed();

// Control commands common to both (start, stop, flush, pipe flushed,
// alternate configuration): the flush in state 4 only sets state 5.
MSP_ERROR_TYPE control(Node* n, uint32_t cmd, void* param);

// Profiling records with the first eight characters of the instance name.
void profile(Node* n, uint32_t event);

}  // namespace base_node
