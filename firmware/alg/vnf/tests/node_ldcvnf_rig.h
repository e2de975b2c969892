// The video-noise-filter nodes driven as their pipe drives them, on the
// board with the coprocessor model: created by name through the registry,
// opened with their node description, started with the pipe's start record,
// handed configuration updates, configured and run on frame messages whose
// context slot holds the owner data (its camera context points at the
// configuration record with the filter's part). A tuning server stands in
// for the tuning database: it answers component 26 with the record it is
// given and records the conditions it was asked with.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "msp_node_vnf.h"
#include "msp_vnf.h"
#include "node_ldcnsf_rig.h"
#include "sys_config.h"
#include "thalos.h"

namespace vnfnode {

using ldcnode::BoardRun;
using ldcnode::Events;
using ldcnode::has;
using ldcnode::on_board;
using ldcnode::Start;

struct Tuning {
    MSP_COMPONENT_TYPE h{};
    bool have = false;
    VNF_DCC_RECORD rec{};
    std::vector<DccConditions> asked;
    static MSP_ERROR_TYPE query(MSP_HANDLE hh, uint32_t i, void* r) {
        auto* s = reinterpret_cast<Tuning*>(hh);
        auto* req = static_cast<DccAlgDataRequest*>(r);
        if (i != DCC_QUERY_GET_ALG_DATA || req->algId != 26 || req->secondId != 1) return MSP_ERROR_FAIL;
        s->asked.push_back(*req->conditions);
        if (!s->have || !req->context[2]) return MSP_ERROR_FAIL;
        memcpy(req->context[2], &s->rec, sizeof s->rec);
        return MSP_ERROR_NONE;
    }
    Tuning() { h.query = query; }
};

// The pipe's candidate configuration tree (the link word, then the tree)
// with the derived region's nodes the one-camera node's update reads and
// marks: the port-2 output node, the imaging stages' node, the system
// settings node with the ownership table; each hangs from the root.
struct Tree {
    std::vector<uint32_t> words = std::vector<uint32_t>(CAM_CONFIG_TREE_SIZE / 4 + 2, 0);
    CONF_NODE_HEADER* root() { return reinterpret_cast<CONF_NODE_HEADER*>(words.data() + 1); }
    uint8_t* sys() { return reinterpret_cast<uint8_t*>(root()) + SYS_CONFIG_OFFSET; }
    CONF_NODE_HEADER* node(uint32_t at) { return reinterpret_cast<CONF_NODE_HEADER*>(sys() + at); }
    TOOLS_VPROP* port2() { return reinterpret_cast<TOOLS_VPROP*>(sys() + SYS_CONFIG_NODE_PORT2_OUTPUT); }
    // The ownership table as the camera gives it in the filter's part.
    LDCNSF_OWNER_TABLE* owners() {
        return reinterpret_cast<LDCNSF_OWNER_TABLE*>(sys() + SYS_CONFIG_OWNERSHIP_TABLE -
                                                     offsetof(LDCNSF_OWNER_TABLE, ahOwner));
    }
    uint32_t entry(uint32_t slot) {
        uint32_t v;
        memcpy(&v, sys() + SYS_CONFIG_OWNERSHIP_TABLE + 4 * slot, 4);
        return v;
    }
    void set_entry(uint32_t slot, uint32_t v) { memcpy(sys() + SYS_CONFIG_OWNERSHIP_TABLE + 4 * slot, &v, 4); }
    Tree() {
        root()->nParentOffset = CONF_NODE_ROOT_PARENT;
        for (uint32_t at : {uint32_t(SYS_CONFIG_NODE_PORT2_OUTPUT), uint32_t(SYS_CONFIG_NODE_PIPE_A_MAIN),
                            uint32_t(SYS_CONFIG_NODE_SYSTEM_SETTINGS)})
            node(at)->nParentOffset = SYS_CONFIG_OFFSET + at;
    }
};

// The configuration tree: root, owner table, enable node and the filter's
// part, each node pointing back at the root; and the pipe's candidate tree
// for the one-camera node's updates.
struct Camera {
    Tree tree;
    uint32_t link = 0;
    CONF_NODE_HEADER root{0, CONF_NODE_ROOT_PARENT};
    LDCNSF_OWNER_TABLE owners{};
    VNF_ENABLE_NODE enable{};
    VNF_CAM_CONFIG g{};
    CAM_ALG_CONFIG cfg{};
    std::unique_ptr<OWNER_DATA> od{new OWNER_DATA()};
    CAM_ALG_CONTEXT& ctx = od->tCamera;
    Tuning tuning;
    Camera(uint32_t W, uint32_t H, uint8_t fmt = 2, uint8_t on = 1) {
        auto back = [&](CONF_NODE_HEADER* n) {
            n->nParentOffset = uint32_t(reinterpret_cast<uint8_t*>(n) - reinterpret_cast<uint8_t*>(&root));
        };
        back(&owners.tHeader), back(&enable.tHeader), back(&g.tFrame.tHeader);
        g.tFrame.eFormat = fmt, g.tFrame.nWidth = W, g.tFrame.nHeight = H;
        g.ulWindowWidth = W, g.ulWindowHeight = H;
        g.pEnable = &enable, g.pOwners = &owners;
        enable.ucEnable = on;
        cfg.pVnf = &g;
        ctx.pConfig = &cfg;
        ctx.hDccServer = &tuning.h;
        ctx.ulExposureTime = 33000, ctx.usTuningCondition2 = 256, ctx.ulTuningCondition3 = 5000;
    }
};

inline size_t heap_free() {
    Thalos_HeapStats s{};
    Thalos_MemGetStats(nullptr, &s);
    return s.totalFreeSize;
}

// A 4:2:2 input (format 13) of w x h with a seeded picture.
inline BUFMGR_FRAME* input_frame(AIBH_BUFFER_ALLOC* a, uint32_t w, uint32_t h, uint32_t seed) {
    return ldcnode::picture_frame(a, 13, w, h, seed);
}

inline MSP_COMPONENT_TYPE* comp(MSP_HANDLE h) { return static_cast<MSP_COMPONENT_TYPE*>(h); }

// A node of either kind with its frame message (the video pipe's slots:
// context 0x8, input 0x18, output 0x20; the stereo pipe's: inputs 0x18 and
// 0x28, outputs 0x20 and 0x30, transforms 0xA0 and 0xA8).
struct Node {
    static constexpr uint32_t kCamera = 0x8, kInput = 0x18, kOutput = 0x20, kInput2 = 0x28, kOutput2 = 0x30,
                              kT1 = 0xA0, kT2 = 0xA8;
    MSP_HANDLE h = nullptr;
    Events ev;
    LDCVNF_NODE_DESC desc{};
    LDCVNF_STEREO_NODE_DESC sdesc{};
    uint8_t msg[0xB0] = {};
    Start st;
    AIBH_BUFFER_ALLOC& alloc = st.alloc;
    uint32_t generation = 0;
    explicit Node(bool stereo_ = false, uint8_t format = 0) : stereo(stereo_) {
        MSP_APPCBPARAM_TYPE cb{&ev, Events::cb};
        const char* name = stereo ? "MSP.NODE.LDCVNF_STEREO" : "MSP.NODE.LDCVNF";
        EXPECT_EQ(MSP_init(&h, name, MSP_PROFILE_DEFAULT, &cb), 0u) << name;
        MSP_NODE_CONTEXT nc{};
        if (stereo) {
            sdesc.eFormat = format;
            const uint32_t s[9] = {0, kCamera, kInput, kInput2, kOutput, kOutput2, 0x88, kT1, kT2};
            memcpy(sdesc.aulSlots, s, sizeof s);
            nc.pNodeParam = &sdesc;
        } else {
            desc.eFormat = format;
            const uint32_t s[5] = {0, kCamera, kInput, kOutput, 0x58};
            memcpy(desc.aulSlots, s, sizeof s);
            nc.pNodeParam = &desc;
        }
        EXPECT_EQ(comp(h)->open(h, &nc), 0u);
    }
    ~Node() {
        if (!h) return;
        MSP_control(h, 4, nullptr);
        comp(h)->close(h);
        MSP_deInit(h);
    }
    LDCVNF_NODE_PRIVATE* priv() { return static_cast<LDCVNF_NODE_PRIVATE*>(comp(h)->pCompPrivate); }
    LDCVNF_STEREO_NODE_PRIVATE* spriv() { return static_cast<LDCVNF_STEREO_NODE_PRIVATE*>(comp(h)->pCompPrivate); }
    VNF_PRIVATE* provider() {
        MSP_HANDLE v = priv()->hVnf;
        return v ? static_cast<VNF_PRIVATE*>(comp(v)->pCompPrivate) : nullptr;
    }
    MSP_ERROR_TYPE start(Camera& cam) { return st.start(h, cam.od.get()); }
    MSP_ERROR_TYPE stop() { return MSP_control(h, 4, nullptr); }
    bool stereo = false;
    // A configuration update: the node is handed the pipe's candidate tree
    // made from the part (its frame properties, the enable byte as the
    // imaging stages' byte), and the part then takes from the tree what the
    // camera's fill takes from the configuration it applies: the port-2
    // frame properties, the enable byte, the ownership table.
    MSP_ERROR_TYPE update(Camera& cam) {
        TOOLS_VPROP* f = cam.tree.port2();
        f->eFormat = cam.g.tFrame.eFormat, f->nWidth = cam.g.tFrame.nWidth, f->nHeight = cam.g.tFrame.nHeight;
        f->nStrideAlign = cam.g.tFrame.nStrideAlign;
        cam.tree.sys()[SYS_CONFIG_STAGE_VNF] = cam.enable.ucEnable;
        CONF_VALIDATE_MSG m{++generation, cam.tree.root()};
        const MSP_ERROR_TYPE st = MSP_control(h, 5, &m);
        cam.g.tFrame.eFormat = f->eFormat, cam.g.tFrame.nWidth = f->nWidth, cam.g.tFrame.nHeight = f->nHeight;
        cam.g.tFrame.nStrideAlign = f->nStrideAlign;
        cam.enable.ucEnable = cam.tree.sys()[SYS_CONFIG_STAGE_VNF];
        cam.g.pOwners = cam.tree.owners();
        return st;
    }
    void place(Camera& cam, BUFMGR_FRAME* in, BUFMGR_FRAME* out, uint8_t presence = 1) {
        memset(msg, 0, sizeof msg);
        CamAlg_SetSlot(msg, kCamera, UCWP_ENTRY_OWNER, cam.od.get());
        if (in) CamAlg_SetSlot(msg, kInput, presence, in);
        if (out) CamAlg_SetSlot(msg, kOutput, presence, out);
    }
    MSP_ERROR_TYPE config() { return MSP_config(h, 0, msg); }
    MSP_ERROR_TYPE process() { return MSP_process(h, msg, 0); }
    BUFMGR_FRAME* slot(uint32_t offset) { return static_cast<BUFMGR_FRAME*>(CamAlg_Slot(msg, offset)); }
};

}  // namespace vnfnode
