// The configuration tree's nodes: every node, the root among them, begins
// with a header {change counter, offset back to its parent}; the root's
// parent offset is all ones, and the word before the root links a published
// tree to the tree it was copied from (0 for a working tree).
#pragma once
#include <stdint.h>

extern "C" {

#define CONF_NODE_ROOT_PARENT 0xFFFFFFFFu

typedef struct CONF_NODE_HEADER {
    uint32_t nChangeCounter;
    uint32_t nParentOffset;  // bytes back to the parent node; all ones in the root
} CONF_NODE_HEADER;
static_assert(sizeof(CONF_NODE_HEADER) == 8, "a node header is two words");

// Adds one to the change counter of the node and of every node above it up
// to the root; when the root's link word is not 0, does the same for the
// node at the same distance from the linked tree's root.
void CONF_MNG_MarkNodeChanged(CONF_NODE_HEADER* pNode);

}  // extern "C"
