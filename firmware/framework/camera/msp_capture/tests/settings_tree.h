// A configuration tree whose derived region carries the node headers on the
// way to the system-settings node (the region's head, the system node, the
// settings node), so that a test sees which node a pipe node marks changed
// when it takes an item of the ownership table.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "conf_mng.h"
#include "sys_config.h"

namespace settings_tree {

inline void put_header(uint8_t* sys, uint32_t node, uint32_t parentOffset) {
    const CONF_NODE_HEADER h{1u, parentOffset};
    memcpy(sys + node, &h, sizeof h);
}

// A zeroed tree of the camera's size; the region's head stands as the root.
inline std::vector<uint8_t> make() {
    std::vector<uint8_t> tree(CAM_CONFIG_TREE_SIZE, 0);
    uint8_t* sys = tree.data() + SYS_CONFIG_OFFSET;
    put_header(sys, SYS_CONFIG_NODE_HEAD, CONF_NODE_ROOT_PARENT);
    put_header(sys, SYS_CONFIG_NODE_SYSTEM, SYS_CONFIG_NODE_SYSTEM - SYS_CONFIG_NODE_HEAD);
    put_header(sys, SYS_CONFIG_NODE_SYSTEM_SETTINGS, SYS_CONFIG_NODE_SYSTEM_SETTINGS - SYS_CONFIG_NODE_SYSTEM);
    return tree;
}

inline uint32_t counter(const std::vector<uint8_t>& tree, uint32_t node) {
    CONF_NODE_HEADER h;
    memcpy(&h, tree.data() + SYS_CONFIG_OFFSET + node, sizeof h);
    return h.nChangeCounter;
}

}  // namespace settings_tree
