// The pipe manager "MSP.PIPE_MNG": turns a static pipe description (a graph
// of node descriptors) into a running pipe of base nodes, each wrapping the
// integration module ("MSP.NODE.…") its descriptor names; starts, stops and
// flushes them together, feeds the owner's data items into the entry node
// and reports the buffers of owner-visible outputs back to the owner.
//
// Also the records of the pipe node contract shared by the base nodes and
// the integration modules. The use cases' static pipe tables and the nodes
// address these records by word: their layouts are fixed.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "msp.h"

extern "C" {

// ---- pipe description ---------------------------------------------------------------

typedef struct PIPE_MNG_TASK_PARAMS {
    uint32_t nStackSize;
    uint32_t nPriority;
    void** pNodeParam;  // cell holding the node parameter
} PIPE_MNG_TASK_PARAMS;

#define PIPE_MNG_PIPE_INPUT ((void*)0xFFFFFFFFu)  // producer of the owner's data items
#define PIPE_MNG_LINK_SECONDARY 0u                // the packet only counts as a token
#define PIPE_MNG_LINK_PRIMARY 1u                  // the packet is queued for processing
#define PIPE_MNG_LINK_END_KIND 2u

// An input link; the array ends with {0, 0xFF, 2}. In a node's own copy the
// producer is the producing base node's handle.
typedef struct PIPE_MNG_LINK {
    void* pProducer;  // producer's descriptor, PIPE_MNG_PIPE_INPUT, or 0 at the end
    uint8_t nPort;
    uint8_t eKind;
    uint32_t nInitialTokens;
} PIPE_MNG_LINK;

#define PIPE_MNG_OUTPUT_END_KIND 4u
#define PIPE_MNG_FLUSHED_MASK 0x1u  // owner mask of a buffer returned by a flush

// An output; the array ends with {0xFF, 4}.
typedef struct PIPE_MNG_OUTPUT {
    uint8_t nPort;
    uint8_t eKind;        // 0 to 3
    uint32_t nOwnerMask;  // bits reported to the owner; 0: not reported
} PIPE_MNG_OUTPUT;

typedef struct PIPE_MNG_NODE_DESC PIPE_MNG_NODE_DESC;
struct PIPE_MNG_NODE_DESC {
    const char* pInnerName;     // registry name of the integration module
    const char* pInstanceName;  // traces and the node task's name
    uint8_t* pActive;           // 1: active node, else passive
    PIPE_MNG_TASK_PARAMS* pTaskParams;
    PIPE_MNG_LINK* pLinks;
    PIPE_MNG_NODE_DESC** pSuccessors;  // ended by NULL
    PIPE_MNG_OUTPUT* pOutputs;
    uint32_t nOutputs;
    uint32_t nKind;  // low byte: 0 module, 2 module without items, other: pass-through
};

// ---- run time -----------------------------------------------------------------------

// The unit passed between nodes by MSP_process, on the sender's stack.
typedef struct PIPE_MNG_PACKET {
    MSP_HANDLE hSource;  // sender's base-node handle; PIPE_MNG_PIPE_INPUT for the pipe input
    uint8_t nPort;       // port of the sender's output
    void* pItem;         // the owner's data item
} PIPE_MNG_PACKET;

typedef struct PIPE_MNG_OPEN_PARAMS {
    PIPE_MNG_NODE_DESC* pRoot;
    void* pOwnerData;  // given to every integration module at open
} PIPE_MNG_OPEN_PARAMS;

// What a base node's open gets; the two arrays live only for the call.
typedef struct PIPE_MNG_NODE_OPEN_PARAMS {
    const char* pInnerName;
    const char* pInstanceName;
    void* pOwnerData;
    void* pNodeParam;
    PIPE_MNG_LINK* pLinks;  // producers as base-node handles
    uint32_t nLinks;
    MSP_HANDLE* pSuccessors;
    uint32_t nSuccessors;
    PIPE_MNG_OUTPUT* pOutputs;
    uint32_t nOutputs;
    PIPE_MNG_NODE_DESC* pDesc;
    uint32_t nStackSize;  // active nodes
    uint32_t nPriority;
} PIPE_MNG_NODE_OPEN_PARAMS;

// The node context an integration module gets at open, start and stop.
typedef struct MSP_NODE_CONTEXT {
    void* pArg;  // owner data during open, the start or stop argument during those
    void* pNodeParam;
    MSP_HANDLE* pSuccessors;
    uint32_t nSuccessors;
    PIPE_MNG_LINK* pLinks;
    uint32_t nLinks;
    uint32_t* pTokens;  // current counts, then initial counts, one word per link each
    PIPE_MNG_OUTPUT* pOutputs;
    uint32_t nOutputs;
} MSP_NODE_CONTEXT;

static_assert(sizeof(void*) != 4 || sizeof(PIPE_MNG_TASK_PARAMS) == 12, "three words");
static_assert(sizeof(void*) != 4 || sizeof(PIPE_MNG_LINK) == 12, "producer, port, kind, tokens");
static_assert(offsetof(PIPE_MNG_LINK, nPort) == sizeof(void*) && offsetof(PIPE_MNG_LINK, eKind) == sizeof(void*) + 1,
              "port and kind bytes after the producer");
static_assert(sizeof(void*) != 4 || offsetof(PIPE_MNG_LINK, nInitialTokens) == 8, "tokens in word 3");
static_assert(sizeof(PIPE_MNG_OUTPUT) == 8 && offsetof(PIPE_MNG_OUTPUT, eKind) == 1 && offsetof(PIPE_MNG_OUTPUT, nOwnerMask) == 4,
              "port, kind, mask");
static_assert(sizeof(void*) != 4 || sizeof(PIPE_MNG_NODE_DESC) == 36, "nine words");
static_assert(sizeof(void*) != 4 || offsetof(PIPE_MNG_NODE_DESC, nKind) == 32, "word 9: node kind");
static_assert(sizeof(void*) != 4 || sizeof(PIPE_MNG_PACKET) == 12, "source, port, item");
static_assert(sizeof(void*) != 4 || offsetof(PIPE_MNG_PACKET, pItem) == 8, "item in word 3");
static_assert(sizeof(void*) != 4 || sizeof(PIPE_MNG_OPEN_PARAMS) == 8, "two words");
static_assert(sizeof(void*) != 4 || sizeof(PIPE_MNG_NODE_OPEN_PARAMS) == 52, "eleven words and two of active nodes");
static_assert(sizeof(void*) != 4 || offsetof(PIPE_MNG_NODE_OPEN_PARAMS, pDesc) == 40, "word 11: descriptor");
static_assert(sizeof(void*) != 4 || sizeof(MSP_NODE_CONTEXT) == 36, "nine words");
static_assert(sizeof(void*) != 4 || offsetof(MSP_NODE_CONTEXT, pTokens) == 24, "word 7: token counters");

// ---- commands -----------------------------------------------------------------------

// Pipe manager control commands; 7 to 10 are those of a configuration
// client of kind 7.
#define PIPE_MNG_CMD_START 0u  // parameter: pointer to the start argument
#define PIPE_MNG_CMD_FLUSH 3u
#define PIPE_MNG_CMD_STOP 4u  // parameter: pointer to the stop argument
#define PIPE_MNG_CONF_CLIENT_KIND 7u

// Base node control commands.
#define MSP_NODE_CMD_START 0u
#define MSP_NODE_CMD_STOP 4u
#define MSP_NODE_CMD_FLUSH 5u
#define MSP_NODE_CMD_PIPE_FLUSHED 6u
#define MSP_NODE_CMD_SYS_CONFIG_ALTERNATE 7u

// Integration module control commands.
#define MSP_INC_CMD_START 0u
#define MSP_INC_CMD_STOP 4u
#define MSP_INC_CMD_SYS_CONFIG_ALTERNATE 5u

typedef enum PIPE_MNG_STATE {
    PIPE_MNG_STATE_TRANSITION = 0,
    PIPE_MNG_STATE_LOADED = 1,
    PIPE_MNG_STATE_OPENED = 2,
    PIPE_MNG_STATE_STOPPING = 3,
    PIPE_MNG_STATE_RUNNING = 4,
    PIPE_MNG_STATE_FLUSHING = 5,
} PIPE_MNG_STATE;

typedef enum MSP_NODE_STATE {
    MSP_NODE_STATE_TRANSITION = 0,
    MSP_NODE_STATE_LOADED = 1,
    MSP_NODE_STATE_OPENED = 2,
    MSP_NODE_STATE_WAITING = 3,
    MSP_NODE_STATE_PROCESSING = 4,
    MSP_NODE_STATE_FLUSHING = 5,
} MSP_NODE_STATE;

MSP_ERROR_TYPE PipeMngr_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
// The callback every base node is created with; its application data is the
// pipe manager's handle.
MSP_ERROR_TYPE PipeMngr_eventHandler(MSP_HANDLE hNode, void* pAppData, MSP_EVENT_TYPE tEvent, void* pParam1,
                                     void* pParam2);

// The node lists: chains of cells {next, entry}, new cells at the tail.
typedef struct PIPE_MNG_CELL PIPE_MNG_CELL;
struct PIPE_MNG_CELL {
    PIPE_MNG_CELL* pNext;
    void* pEntry;
};
// Release visitors of a list walk: the block the cell's entry word points
// to, when set, and the cell itself. Both answer 0.
uint32_t PipeMngr_FreeEntryData(PIPE_MNG_CELL* pCell);
uint32_t PipeMngr_FreeEntry(PIPE_MNG_CELL* pCell);

}  // extern "C"
