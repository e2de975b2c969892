// The configuration manager "MSP.CONF_MNG": one tree of configuration values
// in a single block, laid out by a descriptor its creator hands to open; every
// change a transaction (begin copies the working tree into a snapshot, sets
// write the snapshot, commit has every registered client validate a copy,
// publishes it as an immutable reference-counted configuration and hands it
// to every client; cancel drops the snapshot).
//
// The tree's nodes: every node, the root among them, begins with a header
// {change counter, offset back to its parent}; the root's parent offset is
// all ones, and the word before the root (the link word) links a published
// tree to the tree it was copied from (0 for a working tree or a snapshot).
// Every tree is a reference-counted block (refbuf.h) of tree size plus that
// word, 32-byte aligned; the root follows the link word.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "msp.h"

extern "C" {

#define CONF_NODE_ROOT_PARENT 0xFFFFFFFFu

typedef struct CONF_NODE_HEADER {
    uint32_t nChangeCounter;
    uint32_t nParentOffset;  // bytes back to the parent node; all ones in the root
} CONF_NODE_HEADER;
static_assert(sizeof(CONF_NODE_HEADER) == 8, "a node header is two words");

// Adds one to the change counter of the node and of every node above it up
// to the root; when the root's link word is not 0, does the same for the
// node at the same distance from the linked tree's root. Counters only grow:
// a node is newer than the same node of another tree when its counter is
// strictly greater.
void CONF_MNG_MarkNodeChanged(CONF_NODE_HEADER* pNode);

// The link word of a tree: the root of the tree it was copied from, or null.
static inline CONF_NODE_HEADER* CONF_MNG_LinkedTree(const CONF_NODE_HEADER* pRoot) {
    return reinterpret_cast<CONF_NODE_HEADER*>(uintptr_t(reinterpret_cast<const uint32_t*>(pRoot)[-1]));
}

// Blocks a tree keeps alive: a reference-counted block (refbuf.h) that
// values of the tree point into is recorded in one of the tree's slots;
// every copy the manager makes of the tree (snapshot, configuration under
// validation, published configuration) holds it too, and each tree lets go
// of it when the tree is freed or overwritten by another copy. The call
// hands the tree the caller's reference to pBlock (null: the slot empties)
// and drops the tree's reference to the block the slot held before.
#define CONF_TREE_BLOCK_SLOTS 8u
MSP_ERROR_TYPE CONF_MNG_SetTreeBlock(CONF_NODE_HEADER* pRoot, uint32_t nSlot, void* pBlock);

// The 32-bit word stored just before a block: for a tree's root its link
// word (the root of the tree it was copied from). pBlock must not be null.
uint32_t msp_block_get_prefix_word(const void* pBlock);

// ---- descriptor ---------------------------------------------------------------------

// What a get or set is about: kind 0 a configuration index, 1 a parameter index.
#define CONF_KIND_CONFIG 0u
#define CONF_KIND_PARAM 1u

// {OpenMAX index, the caller's structure}.
typedef struct CONF_INDEX_PARAM {
    uint32_t nIndex;
    void* pStructure;
} CONF_INDEX_PARAM;

// What the manager hands to the descriptor's get and set: the caller's kind
// and index record, the tree to read or write, and the OpenMAX result of the
// handler (it holds the caller's result word on entry and is copied back).
typedef struct CONF_DESC_REQUEST {
    uint32_t eKind;
    CONF_INDEX_PARAM* pIndex;
    CONF_NODE_HEADER* pTree;
    uint32_t nResult;
} CONF_DESC_REQUEST;

// What the manager hands to the descriptor's default: the tree to fill.
typedef struct CONF_DESC_DEFAULT_REQUEST {
    CONF_NODE_HEADER* pTree;
    uint32_t nResult;
} CONF_DESC_DEFAULT_REQUEST;

typedef struct CONF_MNG_DESCRIPTOR CONF_MNG_DESCRIPTOR;
// The entries get from the manager its own copy of the descriptor.
typedef MSP_ERROR_TYPE (*CONF_DESC_ACCESS_FN)(CONF_MNG_DESCRIPTOR* pDesc, CONF_DESC_REQUEST* pRequest);
typedef MSP_ERROR_TYPE (*CONF_DESC_DEFAULT_FN)(CONF_MNG_DESCRIPTOR* pDesc, CONF_DESC_DEFAULT_REQUEST* pRequest);

// The start of every descriptor; a descriptor's own records follow, and
// nSize counts them too (the manager copies nSize bytes at open).
struct CONF_MNG_DESCRIPTOR {
    uint32_t nSize;      // bytes of the whole descriptor
    uint32_t nTreeSize;  // bytes of a tree, from its root header
    uint32_t nReserved;
    CONF_DESC_ACCESS_FN get;
    CONF_DESC_ACCESS_FN set;
    CONF_DESC_DEFAULT_FN setDefault;
};
static_assert(sizeof(void*) != 4 || sizeof(CONF_MNG_DESCRIPTOR) == 24, "six words");
static_assert(sizeof(void*) != 4 || offsetof(CONF_MNG_DESCRIPTOR, setDefault) == 20, "word 6: default");

// ---- manager ------------------------------------------------------------------------

MSP_ERROR_TYPE MSP_CONF_MNG_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

// The open parameter.
typedef struct CONF_MNG_OPEN_PARAM {
    CONF_MNG_DESCRIPTOR* pDescriptor;
    void* hHeap;  // heap of the tree blocks (NULL: the default heap)
    uint8_t bFlag;
} CONF_MNG_OPEN_PARAM;

// Control commands.
typedef enum CONF_MNG_CMD {
    CONF_MNG_CMD_BEGIN = 0,       // none: opens a transaction
    CONF_MNG_CMD_COMMIT = 1,      // none: validates, publishes and applies the snapshot
    CONF_MNG_CMD_CANCEL = 2,      // none: drops the snapshot
    CONF_MNG_CMD_GET = 3,         // CONF_REQUEST: reads a value
    CONF_MNG_CMD_SET = 4,         // CONF_REQUEST: writes a value into the snapshot
    CONF_MNG_CMD_REGISTER = 5,    // CONF_MNG_CLIENT: registers and attaches a client
    CONF_MNG_CMD_UNREGISTER = 6,  // the client's handle: detaches and unregisters it
} CONF_MNG_CMD;

// The request of get and set; nResult receives the handler's OpenMAX result.
typedef struct CONF_REQUEST {
    uint32_t eKind;
    CONF_INDEX_PARAM* pIndex;
    uint32_t nResult;
} CONF_REQUEST;

// The parameter of CONF_MNG_CMD_REGISTER.
typedef struct CONF_MNG_CLIENT {
    MSP_HANDLE hClient;
    uint32_t nKind;  // the client's commands are numbered from it
} CONF_MNG_CLIENT;

// ---- clients ------------------------------------------------------------------------

// Handed to a client at attach (one record per manager). The reference
// entries add or drop one reference of the block that holds a tree; the last
// entry does nothing and returns 0.
typedef MSP_ERROR_TYPE (*CONF_TREE_REF_FN)(MSP_HANDLE hConfMng, CONF_NODE_HEADER* pRoot);
typedef struct CONF_ACCESS {
    MSP_HANDLE hConfMng;
    CONF_NODE_HEADER* pWorkingTree;  // the current working tree
    CONF_TREE_REF_FN AddRef;
    CONF_TREE_REF_FN Release;
    CONF_TREE_REF_FN AddRef2;
    CONF_TREE_REF_FN Release2;
    CONF_TREE_REF_FN DoNothing;
} CONF_ACCESS;
static_assert(sizeof(void*) != 4 || sizeof(CONF_ACCESS) == 28, "seven words");

// The parameter of CONF_CLIENT_VALIDATE.
typedef struct CONF_VALIDATE_MSG {
    uint32_t nGeneration;
    CONF_NODE_HEADER* pConfig;  // root of the configuration being validated
} CONF_VALIDATE_MSG;

// Commands a client receives through its control operation: its kind plus
// these, truncated to 8 bits.
typedef enum CONF_CLIENT_CMD {
    CONF_CLIENT_ATTACH = 0,    // the manager's CONF_ACCESS
    CONF_CLIENT_DETACH = 1,    // null
    CONF_CLIENT_VALIDATE = 2,  // a CONF_VALIDATE_MSG; non-zero refuses the configuration
    CONF_CLIENT_APPLY = 3,     // the root of the newly published configuration
} CONF_CLIENT_CMD;

}  // extern "C"
