// "MSP.NODE.RAWTOYUV" (or "MSP.NODE.POSTVIEW", the same node) as a
// capture pipe starts it, for their tests and the benchmark: a frame heap, the system configuration with an NV12 capture
// of the given size on port 5, the capture's ISP settings (unit white
// balance and the RGB-to-YUV matrix), the node opened and started, and
// one raw frame at a time through config and process.
#pragma once

#include <cstring>
#include <vector>

#include "camera/scene.h"
#include "iss_inc.h"
#include "msp_capture.h"
#include "omx_iss_cam_usecase.h"
#include "sys_config.h"
#include "thalos.h"
#include "vkmm_osal.h"


// The use case's small heap as the start record carries it: a tiled heap
// of the memory manager (its tiled block, then its kernel heap).
struct MemMgr_TiledHeap {
    void* block;
    Thalos_IHeap* heap;
};

namespace rawtoyuv_rig {

// The scene as a W x H sensor frame, held at the 10 bits the ISP reads.
inline sim::isp::RawFrame scene_raw(uint32_t W, uint32_t H, uint32_t exposureUs = 15000) {
    sim::camera::Scene scene;
    sim::camera::SensorGeometry g;
    g.array_width = g.width = W;
    g.array_height = g.height = H;
    sim::camera::Exposure e;
    e.exposure_us = exposureUs;
    sim::isp::RawFrame picture = scene.render(g, e);
    for (uint16_t& v : picture.pixels) v = v < 1023 ? v : 1023;
    return picture;
}

// The slot offsets of the high-quality capture pipe's raw-to-YUV node.
inline const uint32_t kSlots[MSP_NODE_RAWTOYUV_SLOTS] = {0x00, 0x08, 0x18, 0x30, 0x38, 0x40, 0x48, 0x80};

inline UCWP_SET_ENTRY& at(UCWP_BUFFER_SET& set, uint32_t slot) {
    return *reinterpret_cast<UCWP_SET_ENTRY*>(reinterpret_cast<uint8_t*>(&set) + kSlots[slot]);
}

struct Node {
    FRAME_MEMORY_REGION region{};
    Thalos_IHeap* heap = nullptr;
    std::vector<uint8_t> sys = std::vector<uint8_t>(SYS_CONFIG_SIZE, 0);
    OWNER_DATA owner{};
    uint16_t wbOff[4] = {0, 0, 0, 0}, wbGain[4] = {512, 512, 512, 512};
    IPIPE_WB_SETTINGS wb{wbOff, wbGain};
    int16_t yuvC[9] = {77, 150, 29, -43, -85, 128, 128, -107, -21}, yuvO[3] = {0, 128, 128};
    IPIPE_RGB2YUV_SETTINGS rgb2yuv{0, 0, yuvC, yuvO};
    MSP_HANDLE h = nullptr;
    MSP_NODE_CONTEXT ctx{};
    MSP_NODE_CAPTURE_START start{};
    MemMgr_TiledHeap small{};
    uint32_t param[2 + MSP_NODE_RAWTOYUV_SLOTS] = {};
    int dataEvents = 0;
    MSP_APPCBPARAM_TYPE cb{&dataEvents, count};

    static MSP_ERROR_TYPE count(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void*, void*) {
        if (ev == MSP_DATA_EVENT) ++*static_cast<int*>(app);
        return MSP_ERROR_NONE;
    }

    // Makes, opens and starts the node for W x H NV12 captures, its frames
    // from a heap over [heapBase, heapBase + heapBytes), or from the default
    // heap when heapBase is null. Call on the board.
    // mainByte: the start command's main format byte (0: from the
    // configuration).
    MSP_ERROR_TYPE open(uint32_t W, uint32_t H, void* heapBase, uint32_t heapBytes,
                        const char* name = "MSP.NODE.RAWTOYUV", uint8_t mainByte = 0) {
        region.tAlloc.bReady = region.tAlloc.bReady2 = 1;
        heap = heapBase ? Thalos_HeapMemCreate(heapBase, heapBytes) : nullptr;
        region.tAlloc.hHeap = heap;
        const uint32_t fmt = 24;
        memcpy(&sys[SYS_CONFIG_PORT5_FRAME_FORMAT], &fmt, 4);
        memcpy(&sys[SYS_CONFIG_PORT5_WIDTH], &W, 4);
        memcpy(&sys[SYS_CONFIG_PORT5_HEIGHT], &H, 4);
        owner.pSysConfig = sys.data();
        owner.tIspParams.whiteBalance = &wb;
        owner.tIspParams.rgb2yuv = &rgb2yuv;
        owner.tIspParams.ipipeMask = (1u << 13) | (1u << 8);
        MSP_ERROR_TYPE st = MSP_init(&h, name, MSP_PROFILE_REMOTE, &cb);
        if (st != MSP_ERROR_NONE) return st;
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        // The node's record as the capture pipe's table gives it: the
        // format bytes, the slots and one word more that the node does not
        // read.
        param[0] = mainByte;
        memcpy(param + 1, kSlots, sizeof kSlots);
        param[1 + MSP_NODE_RAWTOYUV_SLOTS] = 0x88;
        ctx.pNodeParam = param;
        if ((st = c->open(h, &ctx)) != MSP_ERROR_NONE) return st;
        small = MemMgr_TiledHeap{nullptr, heap};
        start = MSP_NODE_CAPTURE_START{&owner, &region, &small};
        ctx.pArg = &start;
        return MSP_control(h, MSP_INC_CMD_START, &ctx);
    }

    // A frame record of format fmt, W x H, from the frame heap.
    BUFMGR_FRAME* frame(uint8_t fmt, uint32_t W, uint32_t H) {
        auto* f = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 4, 0, nullptr));
        if (!f) return nullptr;
        memset(f, 0, sizeof *f);
        for (int k = 0; k < 4; ++k) f->pPlane[k] = BUFMGR_NO_PLANE, f->h2D[k] = BUFMGR_NO_2D_HANDLE;
        f->eFormat = fmt;
        f->nWidth = f->nAllocWidth = f->nValidWidth = W;
        f->nHeight = f->nValidHeight = H;
        f->nAlign = 32;
        if (BufMgr_AllocFrame(f, &region.tAlloc) != MSP_ERROR_NONE) {
            VKMM_OSAL_Free(f);
            return nullptr;
        }
        return f;
    }

    // A raw frame record (format 19) from the frame heap, its plane holding
    // the RW x RH pixels at the frame's stride.
    BUFMGR_FRAME* raw_frame(uint32_t RW, uint32_t RH, const std::vector<uint16_t>& pixels) {
        BUFMGR_FRAME* raw = frame(19, RW, RH);
        if (!raw) return nullptr;
        for (uint32_t y = 0; y < RH; ++y)
            memcpy(raw->pPlane[0] + size_t(y) * raw->nStride, &pixels[size_t(y) * RW], 2 * RW);
        return raw;
    }

    // One capture: the set with the owner, the raw frame and (given) the
    // set's output frame, the set's copy of the owner data and the set's
    // second output frame, config, then
    // process; *cfg gets config's status.
    MSP_ERROR_TYPE run(UCWP_BUFFER_SET& set, BUFMGR_FRAME* raw, MSP_ERROR_TYPE* cfg = nullptr,
                       BUFMGR_FRAME* main = nullptr, OWNER_DATA* copy = nullptr, BUFMGR_FRAME* second = nullptr) {
        memset(&set, 0, sizeof set);
        at(set, MSP_NODE_RAWTOYUV_SLOT_OWNER) = {UCWP_ENTRY_OWNER, &owner};
        if (copy) at(set, MSP_NODE_RAWTOYUV_SLOT_CAMERA) = {UCWP_ENTRY_OWNER, copy};
        at(set, MSP_NODE_RAWTOYUV_SLOT_RAW) = {UCWP_ENTRY_FRAME, raw};
        if (main) at(set, MSP_NODE_RAWTOYUV_SLOT_MAIN) = {UCWP_ENTRY_OMX_FRAME, main};
        if (second) at(set, MSP_NODE_RAWTOYUV_SLOT_SECOND) = {UCWP_ENTRY_OMX_FRAME, second};
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        const MSP_ERROR_TYPE cs = c->config(h, 0, &set);
        if (cfg) *cfg = cs;
        return c->process(h, &set, 0);
    }
};

}  // namespace rawtoyuv_rig
