// The lens-distortion and noise-filter nodes driven as their pipe drives
// them, on the board with the coprocessor model: created by name through the
// registry, opened with their node description, started with the frame
// allocator, handed configuration updates, configured and run on frame
// messages that carry the camera contexts, the input frame and the pipe's
// output frame. As in a camera pipe, the start hands the pipe's start record
// (owner data, frame region, small heap) and the context slots hold owner
// data whose camera context (tCamera) points at the configuration record
// with its lens-distortion part. A tuning server stands in for the tuning database: it
// answers the noise-filter and lens-distortion components it is given and
// records what it was asked.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bufmgr.h"
#include "cam_alg_context.h"
#include "coprocessor_board.h"
#include "dcc_server.h"
#include "fw_test.h"
#include "ip_run.h"
#include "iss_irq.h"
#include "msp.h"
#include "msp_node_ldcnsf.h"
#include "msp_pipe_mngr.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "simcop/simcop.h"
#include "soc/memory.h"
#include "vkmm_osal.h"

namespace ldcnode {

// Offsets of the frame message: tuning context, camera context, input,
// output, one not used.
constexpr uint32_t kTuning = 0, kCamera = 8, kInput = 0x18, kOutput = 0x20, kUnused = 0x28;

struct Asked {
    uint8_t algId;
    DccConditions cond;
};

struct Tuning {
    MSP_COMPONENT_TYPE h{};
    bool haveNsf = false, haveLdc = false, haveCa = false;
    LDCNSF_NSF_DCC_RECORD nsf{};
    LDCNSF_LDC_DCC_RECORD ldc{}, ca{};
    std::vector<Asked> asked;
    static MSP_ERROR_TYPE query(MSP_HANDLE hh, uint32_t i, void* rec) {
        auto* s = reinterpret_cast<Tuning*>(hh);
        if (i != DCC_QUERY_GET_ALG_DATA) return MSP_ERROR_NONE;
        auto* req = static_cast<DccAlgDataRequest*>(rec);
        s->asked.push_back({req->algId, *req->conditions});
        if (req->algId == 21 && s->haveNsf && req->context[2]) {
            memcpy(req->context[2], &s->nsf, sizeof s->nsf);
            return MSP_ERROR_NONE;
        }
        if (req->algId == 22 && s->haveLdc && req->context[1]) {
            memcpy(req->context[1], &s->ldc, sizeof s->ldc);
            return MSP_ERROR_NONE;
        }
        if (req->algId == 23 && s->haveCa && req->context[1]) {
            memcpy(req->context[1], &s->ca, sizeof s->ca);
            return MSP_ERROR_NONE;
        }
        return MSP_ERROR_FAIL;
    }
    Tuning() { h.query = query; }
};

struct Events {
    uint32_t data = 0;
    void* last = nullptr;
    static MSP_ERROR_TYPE cb(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void*, void* item) {
        auto* ev = static_cast<Events*>(app);
        if (e == MSP_DATA_EVENT) ++ev->data, ev->last = item;
        return MSP_ERROR_NONE;
    }
};

// A camera's configuration: preview 4:2:0 W x H with the output rectangle
// the whole frame, the capture paths in format 24.
// The configuration is a tree as the configuration manager keeps it: the
// link word, the root, then the output-owner table and the configuration
// record with its frame-properties nodes, each pointing back at the root.
struct ConfigTree {
    uint32_t link = 0;
    CONF_NODE_HEADER root{0, CONF_NODE_ROOT_PARENT};
    LDCNSF_OWNER_TABLE owners{};
    LDCNSF_CAM_CONFIG g{};
    ConfigTree() {
        auto back = [&](CONF_NODE_HEADER* n) {
            n->nParentOffset = uint32_t(reinterpret_cast<uint8_t*>(n) - reinterpret_cast<uint8_t*>(&root));
        };
        back(&owners.tHeader);
        back(&g.tPreview.tHeader);
        back(&g.tCapMain.tHeader);
        back(&g.tCapThumb.tHeader);
    }
};

struct Camera {
    ConfigTree tree;
    LDCNSF_OWNER_TABLE& owners = tree.owners;
    LDCNSF_CAM_CONFIG& g = tree.g;           // the configuration record's lens part
    CAM_ALG_CONFIG cfg{};                    // the camera configuration record
    std::unique_ptr<OWNER_DATA> od{new OWNER_DATA()};  // the pipe's owner data
    CAM_ALG_CONTEXT& ctx = od->tCamera;      // its camera context
    Tuning tuning;
    LDCNSF_CONFIG_ROOT root{};
    Camera(uint32_t W, uint32_t H, uint8_t fmt = 2) {
        g.tPreview.eFormat = fmt, g.tPreview.nWidth = W, g.tPreview.nHeight = H;
        g.ulWindowWidth = W, g.ulWindowHeight = H;
        g.tCapMain.eFormat = g.tCapThumb.eFormat = 24;
        g.tCapMain.nWidth = W, g.tCapMain.nHeight = H;
        g.tCapThumb.nWidth = 160, g.tCapThumb.nHeight = 120;
        g.ulOutWidth = W, g.ulOutHeight = H;
        g.pOwners = &owners;
        cfg.pLdcNsf = &g;
        ctx.pConfig = &cfg;
        ctx.hDccServer = &tuning.h;
        ctx.ulExposureTime = 33000, ctx.usTuningCondition2 = 256, ctx.ulTuningCondition3 = 5000;
        ctx.ucStatus = 0xEE;
        g.ulTuningCondition = 0x1234;
        root.pConfig = &cfg;
    }
};

// The start a camera pipe gives each node: the record of the owner-data
// cell, the frame memory region and the small heap.
struct Start {
    FRAME_MEMORY_REGION region{};
    AIBH_BUFFER_ALLOC& alloc = region.tAlloc;
    Start() { alloc.bReady = alloc.bReady2 = 1; }
    MSP_ERROR_TYPE start(MSP_HANDLE h, OWNER_DATA* owner = nullptr) {
        CAM_ALG_START_RECORD rec{owner, &region, nullptr};
        MSP_NODE_CONTEXT nc{};
        nc.pArg = &rec;
        return MSP_control(h, 0, &nc);
    }
};

// Puts the owner data of the camera into a context slot, as a buffer set
// holds it.
inline void set_context(uint8_t* msg, uint32_t offset, Camera& cam) {
    CamAlg_SetSlot(msg, offset, UCWP_ENTRY_OWNER, cam.od.get());
}

struct Node {
    MSP_HANDLE h = nullptr;
    Events ev;
    LDCNSF_NODE_DESC desc{};
    uint8_t msg[48] = {};
    Start st;
    AIBH_BUFFER_ALLOC& alloc = st.alloc;
    uint32_t generation = 0;
    Node(const char* name, uint8_t variant, uint8_t format = 0) {
        MSP_APPCBPARAM_TYPE cb{&ev, Events::cb};
        EXPECT_EQ(MSP_init(&h, name, MSP_PROFILE_DEFAULT, &cb), 0u) << name;
        desc.eFormat = format, desc.eVariant = variant;
        desc.aulSlots[0] = kTuning, desc.aulSlots[1] = kCamera, desc.aulSlots[2] = kInput;
        desc.aulSlots[3] = kOutput, desc.aulSlots[4] = kUnused;
        MSP_NODE_CONTEXT nc{};
        nc.pNodeParam = &desc;
        EXPECT_EQ(comp()->open(h, &nc), 0u);
    }
    ~Node() {
        if (!h) return;
        MSP_control(h, 4, nullptr);
        comp()->close(h);
        MSP_deInit(h);
    }
    MSP_COMPONENT_TYPE* comp() { return static_cast<MSP_COMPONENT_TYPE*>(h); }
    LDCNSF_NODE_PRIVATE* priv() { return static_cast<LDCNSF_NODE_PRIVATE*>(comp()->pCompPrivate); }
    MSP_ERROR_TYPE start(Camera* cam = nullptr) { return st.start(h, cam ? cam->od.get() : nullptr); }
    MSP_ERROR_TYPE update(Camera& cam, uint32_t capture = 0) {
        cam.root.ulCapture = capture;
        LDCNSF_UPDATE_PARAM u{LDCNSF_UPDATE_TAG, ++generation, &cam.root};
        return MSP_control(h, 5, &u);
    }
    void place(Camera& cam, BUFMGR_FRAME* in, BUFMGR_FRAME* out) {
        memset(msg, 0, sizeof msg);
        set_context(msg, kTuning, cam);
        set_context(msg, kCamera, cam);
        if (in) CamAlg_SetSlot(msg, kInput, 3, in);
        if (out) CamAlg_SetSlot(msg, kOutput, 3, out);
    }
    MSP_ERROR_TYPE config() { return MSP_config(h, 0, msg); }
    MSP_ERROR_TYPE process() { return MSP_process(h, msg, 0); }
    BUFMGR_FRAME* slot(uint32_t offset) { return static_cast<BUFMGR_FRAME*>(CamAlg_Slot(msg, offset)); }
    uint8_t presence(uint32_t offset) const { return msg[offset]; }
};

struct BoardRun {
    bool ok = false;
    std::string console;
};

// The body on a board whose default heap is in board memory (as in
// mediacore), the resource manager and the coprocessor's interrupts up.
inline BoardRun on_board(const std::function<void()>& fn) {
    fwtest::Board b;
    b.translate();
    BoardRun r;
    r.ok = b.run([&] {
        coprocessor_board::bring_up();
        VKMM_OSAL_SetTraceGroup(0xA1);
        VKMM_OSAL_TraceSetHostLevel(4);
        fn();
    });
    r.console = b.console();
    if (!r.ok) r.console += "\n[halted: " + b.status().reason + "]";
    for (const std::string& f : b.board().simcop()->faults()) r.console += "\n[model fault: " + f + "]";
    for (const std::string& f : b.board().simcop()->errors()) r.console += "\n[model error: " + f + "]";
    return r;
}

inline bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A frame of the allocator with a seeded picture in every plane byte.
inline BUFMGR_FRAME* picture_frame(AIBH_BUFFER_ALLOC* a, uint8_t fmt, uint32_t w, uint32_t h, uint32_t seed) {
    BUFMGR_FRAME* f = BufMgr_NewFrame(a, fmt, w, h, 0, 32);
    if (!f) return nullptr;
    const uint32_t lumaBytes = f->nStride * h;
    uint32_t s = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < lumaBytes; ++i) {
        s = s * 1103515245u + 12345u;
        f->pPlane[0][i] = uint8_t((i % f->nStride) * 3 / 4 + (i / f->nStride) + ((s >> 16) & 15));
    }
    if (fmt == 2)
        for (uint32_t i = 0; i < lumaBytes / 2; ++i) f->pPlane[1][i] = uint8_t(100 + (i % 37) + (i / f->nStride) % 29);
    f->nTimeStamp[0] = 1234, f->nMetaData[0] = 0xCAFE;
    f->tRefWindow[0] = 0, f->tRefWindow[1] = 0, f->tRefWindow[2] = w, f->tRefWindow[3] = h;
    return f;
}

inline void drop(AIBH_BUFFER_ALLOC* a, BUFMGR_FRAME* f) {
    if (!f) return;
    BufMgr_ReleaseFrame(f, a);
    VKMM_OSAL_Free(f);
}

}  // namespace ldcnode
