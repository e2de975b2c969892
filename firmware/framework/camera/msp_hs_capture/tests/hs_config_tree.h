// A configuration tree as the camera lays one out (its nodes laid, the
// root's header at the top, behind an 8-byte link word), for the
// high-speed nodes' configuration controls, and 32-bit words within it.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "conf_mng.h"
#include "omx_iss_cam_usecase.h"
#include "sys_config.h"

namespace hs_rig {

struct ConfigTree {
    std::vector<uint8_t> store = std::vector<uint8_t>(CAM_CONFIG_TREE_SIZE + 8, 0);
    uint8_t* const root = store.data() + 8;
    uint8_t* const sys = root + SYS_CONFIG_OFFSET;
    ConfigTree() {
        SYS_CONFIG_LayNodes(root);
        const CONF_NODE_HEADER rh{1u, CONF_NODE_ROOT_PARENT};
        memcpy(root, &rh, sizeof rh);
    }
    ConfigTree(const ConfigTree&) = delete;
    ConfigTree& operator=(const ConfigTree&) = delete;
    // The change counter of the node at `node` in the system configuration.
    uint32_t changes(uint32_t node) const { return reinterpret_cast<const CONF_NODE_HEADER*>(sys + node)->nChangeCounter; }
};

inline void put32(uint8_t* at, uint32_t v) { memcpy(at, &v, 4); }
inline uint32_t get32(const uint8_t* at) {
    uint32_t v;
    memcpy(&v, at, 4);
    return v;
}

}  // namespace hs_rig
