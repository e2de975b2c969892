// Change marks of the configuration tree (see conf_mng.h).
#include "conf_mng.h"

#include <stddef.h>
#include <string.h>

namespace {

// Marks the node and its ancestors; returns the root.
CONF_NODE_HEADER* mark_up(CONF_NODE_HEADER* n) {
    for (;;) {
        ++n->nChangeCounter;
        // (an offset of 0 would name the node itself: taken as a root)
        if (n->nParentOffset == CONF_NODE_ROOT_PARENT || n->nParentOffset == 0) return n;
        n = reinterpret_cast<CONF_NODE_HEADER*>(reinterpret_cast<uint8_t*>(n) - n->nParentOffset);
    }
}

}  // namespace

extern "C" {

void CONF_MNG_MarkNodeChanged(CONF_NODE_HEADER* node) {
    if (!node) return;
    CONF_NODE_HEADER* root = mark_up(node);
    const uint32_t link = reinterpret_cast<const uint32_t*>(root)[-1];
    if (!link) return;
    const ptrdiff_t distance = reinterpret_cast<uint8_t*>(node) - reinterpret_cast<uint8_t*>(root);
    mark_up(reinterpret_cast<CONF_NODE_HEADER*>(uintptr_t(link) + distance));
}

uint32_t msp_block_get_prefix_word(const void* pBlock) {
    uint32_t w;
    memcpy(&w, static_cast<const uint8_t*>(pBlock) - 4, 4);
    return w;
}

}  // extern "C"
