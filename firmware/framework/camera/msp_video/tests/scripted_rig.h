// A scripted ISP driver and a scripted camera firmware for the video
// nodes' tests: installed as the "MSP.DRV_ISP" and "MSP.CAMERAFW" rows
// that MSP_init finds first, they record what a node asks of them, answer
// as the test sets them up, and for each ISP pass paint the main output
// with a value of the pass and raise the ISP events the node enabled.
#pragma once
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "camera_fw.h"
#include "fake_platform.h"
#include "isp_drv.h"
#include "msp.h"
#include "msp_video.h"
#include "omx_iss_cam_usecase.h"
#include "rm_grant_double.h"
#include "soc/memory.h"
#include "sys_config.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace rig {

struct Isp {
    MSP_HANDLE self = nullptr;
    std::vector<std::string> calls;          // "c11", "q4", "p3", "k0", ...
    std::vector<ISP_PIPE_REQUEST> paths;     // each config 11
    std::vector<ISP_FRAME_REQUEST> passes;   // each process 3
    std::vector<uint16_t> h3aMasks;          // the settings' H3A mask at each config 5
    std::vector<uint32_t> aewbBuffers;       // the raw AE/AWB buffer of each config 5
    std::vector<ISP_CFG_HANDLER> handlers;   // config 2, in order
    bool enabled[32] = {};                   // events enabled through config 0
    uint8_t state4 = 0;                      // the answer to query 4
    int failPass = -1;                       // the process-3 pass (from 0) that is refused
    bool silent = false;                     // raise no event after a pass
    bool paint = true;                       // write the pass's values into the main output
    bool ramp = false;                       // paint ramp_of(x, y) in place of the pass's values
    bool refuseCrop = false;                 // query 5 (the crop check) refuses
    uint32_t rows = 0, columns = 0;          // the answer to query 1
    uint32_t passCount = 0;
    uint32_t sumsCopies = 0;                 // query 3 calls
};
inline Isp g_isp;

struct Camera {
    std::vector<std::string> calls;          // "c1", "q8", "s0.8" (a query of camera 0 of the pair) ...
    CAMFW_CLIENT_RECORD opened{};
    uint32_t opens = 0;
    uint16_t width = 0, height = 0;          // the preview mode's raw size
    uint32_t pixelClock = 0;                 // the mode's clock (Hz) and line duration (10 ns)
    uint32_t lineDuration = 0;
    std::vector<std::array<uintptr_t, 5>> config6;
    const uint32_t* frames[2] = {nullptr, nullptr};   // from config 3 (left, right)
    uint64_t lastTime = 0;
    uint32_t period = 33333;                 // microseconds between sensor frames
    uint32_t frameNo = 0;
    bool rightMissing = false;               // the right camera delivers no frame
};
inline Camera g_cam;

inline MSP_ERROR_TYPE raise(uint32_t code) {
    auto* h = static_cast<MSP_COMPONENT_TYPE*>(g_isp.self);
    return h && h->MSP_callback ? h->MSP_callback(h, h->pAppData, MSP_DATA_EVENT, reinterpret_cast<void*>(uintptr_t(code)),
                                                  nullptr)
                                : MSP_ERROR_NONE;
}

inline MSP_ERROR_TYPE isp_config(MSP_HANDLE, uint32_t index, void* param) {
    g_isp.calls.push_back("c" + std::to_string(index));
    switch (index) {
    case 0: {
        auto* e = static_cast<ISP_CFG_EVENT*>(param);
        if (e->event < 32) g_isp.enabled[e->event] = e->enable != 0;
        break;
    }
    case 2: g_isp.handlers.push_back(*static_cast<ISP_CFG_HANDLER*>(param)); break;
    case 5: {
        auto* c = static_cast<ISP_CFG_H3A*>(param);
        g_isp.h3aMasks.push_back(c->settings ? c->settings->h3aMask : 0xFFFF);
        g_isp.aewbBuffers.push_back(c->aewbBuffer);
        break;
    }
    case 11: {
        // Recorded as the node sent it; then, as the driver does, the
        // request's input size becomes its zoom crop.
        ISP_PIPE_REQUEST* r = *static_cast<ISP_PIPE_REQUEST**>(param);
        g_isp.paths.push_back(*r);
        if (r->zoomH && r->zoomV) {
            r->inWidth = uint32_t(uint64_t(r->inWidth) * 65536u / r->zoomH) & ~1u;
            r->inHeight = uint32_t(uint64_t(r->inHeight) * 65536u / r->zoomV) & ~1u;
        }
        break;
    }
    default: break;
    }
    return MSP_ERROR_NONE;
}

inline MSP_ERROR_TYPE isp_query(MSP_HANDLE, uint32_t index, void* param) {
    g_isp.calls.push_back("q" + std::to_string(index));
    switch (index) {
    case 1: {
        auto* q = static_cast<ISP_QRY_ROWCOL*>(param);
        q->rows = g_isp.rows;
        q->columns = g_isp.columns;
        break;
    }
    case 2: {
        auto* q = static_cast<ISP_QRY_HIST*>(param);
        std::memset(reinterpret_cast<void*>(uintptr_t(q->destination)), 0x50 + int(g_isp.passCount), 1024);
        q->bins = 256;
        break;
    }
    case 3: ++g_isp.sumsCopies; break;
    case 4: *static_cast<uint8_t*>(param) = g_isp.state4; break;
    case 5: return g_isp.refuseCrop ? MSP_ERROR_BAD_PARAMETER : MSP_ERROR_NONE;
    default: break;
    }
    return MSP_ERROR_NONE;
}

// The luma value of pass n, and its chroma value.
inline uint8_t luma_of(uint32_t pass) { return uint8_t(0x30 + 0x40 * pass); }
inline uint8_t chroma_of(uint32_t pass) { return uint8_t(0x31 + 0x40 * pass); }
// The ramp painted at byte x of line y of a plane (no two neighbours equal).
inline uint8_t ramp_of(uint32_t x, uint32_t y) { return uint8_t(3 * x + 7 * y + 1); }

inline MSP_ERROR_TYPE isp_process(MSP_HANDLE, void* arg, uint32_t) {
    auto* r = static_cast<ISP_PROCESS_REQUEST*>(arg);
    g_isp.calls.push_back("p" + std::to_string(r->kind));
    if (r->kind != 3) return MSP_ERROR_NONE;
    const ISP_FRAME_REQUEST fr = *static_cast<ISP_FRAME_REQUEST*>(r->arg);
    g_isp.passes.push_back(fr);
    const uint32_t n = g_isp.passCount++;
    if (int(n) == g_isp.failPass) return MSP_ERROR_FAIL;
    // The AE/AWB engine's output of this pass: every byte 0x11 x (pass + 1).
    if (!g_isp.aewbBuffers.empty() && g_isp.aewbBuffers.back())
        std::memset(reinterpret_cast<void*>(uintptr_t(g_isp.aewbBuffers.back())), 0x11 * int(n + 1),
                    MSP_NODE_VIDEO_AEWB_BYTES);
    if (g_isp.paint && !g_isp.paths.empty() && fr.aLuma) {
        // An NV12 main output: aWidth bytes a line, the chroma on half the
        // lines; a 4:2:2 one (type 1) 2 x aWidth bytes a line.
        const ISP_PIPE_REQUEST& p = g_isp.paths.back();
        const uint32_t bytes = p.aWidth * (p.aFormat == 1 ? 2 : 1);
        auto line = [&](uint32_t at, uint32_t y, uint8_t v) {
            auto* l = reinterpret_cast<uint8_t*>(uintptr_t(at));
            if (!g_isp.ramp) return void(std::memset(l, v, p.aWidth));
            for (uint32_t x = 0; x < bytes; ++x) l[x] = ramp_of(x, y);
        };
        for (uint32_t y = 0; y < p.aHeight; ++y) line(fr.aLuma + y * p.aPitch, y, luma_of(n));
        if (fr.aChroma && p.aFormat != 1)
            for (uint32_t y = 0; y < p.aHeight / 2; ++y) line(fr.aChroma + y * p.aChromaPitch, y, chroma_of(n));
    }
    if (g_isp.silent) return MSP_ERROR_NONE;
    if (g_isp.enabled[3]) raise(3);
    if (g_isp.enabled[2]) raise(2);
    raise(0);
    raise(8);
    return MSP_ERROR_NONE;
}

inline MSP_ERROR_TYPE isp_control(MSP_HANDLE, uint32_t cmd, void*) {
    g_isp.calls.push_back("k" + std::to_string(cmd));
    return MSP_ERROR_NONE;
}

inline MSP_ERROR_TYPE isp_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->config = isp_config;
    h->query = isp_query;
    h->process = isp_process;
    h->control = isp_control;
    g_isp.self = h;
    return MSP_ERROR_NONE;
}

// ---- the camera firmware ---------------------------------------------------------------

inline void next_frame(uint32_t camera, CAMERA_FRAME_WAIT* w) {
    std::memset(w, 0, sizeof *w);
    if (camera == 1 && g_cam.rightMissing) return;
    const uint32_t* f = g_cam.frames[camera];
    w->address = f ? f[g_cam.frameNo % 2] : 0x1000u;
    // The left camera's frame starts a new sensor frame; the right one is its pair.
    if (camera == 0) {
        const uint64_t now = VKMM_OSAL_GetTimeInUnits(1000000);
        g_cam.lastTime = std::max<uint64_t>(now, g_cam.lastTime + g_cam.period);
        ++g_cam.frameNo;
    }
    w->slotInfo[0] = uint32_t(g_cam.lastTime);
    w->slotInfo[1] = uint32_t(g_cam.lastTime >> 32);
    w->frameInfo = g_cam.frameNo;
}

inline MSP_ERROR_TYPE cam_open(MSP_HANDLE, void* param) {
    g_cam.opened = *static_cast<CAMFW_CLIENT_RECORD*>(param);
    ++g_cam.opens;
    return MSP_ERROR_NONE;
}

inline MSP_ERROR_TYPE cam_config(MSP_HANDLE, uint32_t index, void* param) {
    g_cam.calls.push_back("c" + std::to_string(index));
    const auto* w = static_cast<const uintptr_t*>(param);
    switch (index) {
    case 1: {
        auto* s = reinterpret_cast<CAMERA_API_STATE*>(w[0]);
        const uint16_t wh[2] = {g_cam.width, g_cam.height};
        std::memcpy(s->modeAnswer, wh, 4);
        if (auto* c = reinterpret_cast<CAMERA_API_CONFIG*>(w[1])) {
            c->mode.pixelClock = g_cam.pixelClock;
            c->mode.timing[1] = g_cam.lineDuration;
        }
        break;
    }
    case 3:
        g_cam.frames[0] = reinterpret_cast<const uint32_t*>(w[1]);
        g_cam.frames[1] = reinterpret_cast<const uint32_t*>(w[2]);
        break;
    case 6: g_cam.config6.push_back({w[0], w[1], w[2], w[3], w[4]}); break;
    default: break;
    }
    return MSP_ERROR_NONE;
}

inline MSP_ERROR_TYPE cam_answer(uint32_t camera, uint32_t index, void* param) {
    if (index == 8) next_frame(camera, static_cast<CAMERA_FRAME_WAIT*>(param));
    if (index == 15) {
        auto* a = static_cast<CAMERA_EXPOSURE_ANSWER*>(param);
        a->exposure = 10000 + camera;
        a->gainStep = 2 + camera;
        a->frameCounter = g_cam.frameNo;
    }
    return MSP_ERROR_NONE;
}

inline MSP_ERROR_TYPE cam_query(MSP_HANDLE, uint32_t index, void* param) {
    // The pair: {camera query, parameter} for camera 0 or 1.
    if (g_cam.opened.mode == 1 && index <= 1) {
        auto* r = static_cast<STEREO_CAMERA_REQUEST*>(param);
        g_cam.calls.push_back("s" + std::to_string(index) + "." + std::to_string(r->index));
        return cam_answer(index, r->index, r->param);
    }
    g_cam.calls.push_back("q" + std::to_string(index));
    return cam_answer(0, index, param);
}

inline MSP_ERROR_TYPE cam_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->open = cam_open;
    h->config = cam_config;
    h->query = cam_query;
    return MSP_ERROR_NONE;
}

inline const MSP_REGISTRY_ENTRY kRows[] = {
    {"MSP.DRV_ISP", isp_init}, {"MSP.CAMERAFW", cam_init}, {nullptr, nullptr}};

// Scripted from here on (a fresh script), until the object goes.
struct Installed {
    Installed() {
        g_isp = Isp{};
        g_cam = Camera{};
        rm_double::reset();   // the granting resource manager (the SDMA's fills)
        MSP_setTestRows(kRows);
    }
    ~Installed() { MSP_setTestRows(nullptr); }
};

// The frame memory a node's start gets: a heap in the board's spare arena
// (up to the tools log at its end).
struct FrameMemory {
    static constexpr uint32_t kBytes = sim::kArenaToolsLog - sim::kArenaSpare;
    FRAME_MEMORY_REGION region;
    Thalos_IHeap* heap = nullptr;
    FrameMemory() {
        std::memset(&region, 0, sizeof region);
        region.tAlloc.bReady = region.tAlloc.bReady2 = 1;
        heap = Thalos_HeapMemCreate(reinterpret_cast<void*>(uintptr_t(sim::kArenaSpare)), kBytes);
        region.tAlloc.hHeap = heap;
    }
    size_t free_bytes() {
        Thalos_HeapStats s{};
        Thalos_MemGetStats(heap, &s);
        return s.totalFreeSize;
    }
};

inline void put_word(std::vector<uint8_t>& sys, uint32_t at, uint32_t v) { std::memcpy(&sys[at], &v, 4); }

inline UCWP_SET_ENTRY& at(UCWP_BUFFER_SET& set, uint32_t offset) {
    return *reinterpret_cast<UCWP_SET_ENTRY*>(reinterpret_cast<uint8_t*>(&set) + offset);
}

inline bool has(const std::vector<std::string>& calls, const std::string& c) {
    return std::find(calls.begin(), calls.end(), c) != calls.end();
}

}  // namespace rig
