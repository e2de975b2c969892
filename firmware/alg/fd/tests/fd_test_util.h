// Helpers of the face-detection tests: test pictures with drawn faces and
// clutter, and the provider run on a board.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fw_test.h"
#include "hw_access.h"
#include "iss_irq.h"
#include "msp.h"
#include "msp_fd.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "simcop/face_pattern.h"
#include "simcop/simcop.h"
#include "soc/memory.h"
#include "vkmm_osal.h"

namespace fdtest {

using sim::simcop::FaceShape;

// Board addresses of the test's picture and work area (32-byte aligned).
constexpr uint32_t kPicture = sim::kArenaSpare + 0x2000;
constexpr uint32_t kWorkArea = sim::kArenaSpare + 0x20000;
constexpr int kW = 320, kH = 240;

// A 320 x 240 luma picture: a smooth background, then clutter (random
// rectangles, circles and strokes), then the faces (proportions within
// 10 %, brightness and contrast varied), then seeded noise of sigma 4.
struct Picture {
    std::vector<uint8_t> luma = std::vector<uint8_t>(size_t(kW) * kH);
    std::vector<FaceShape> faces;
};

inline void clutter(Picture& p, std::mt19937& rng, int items) {
    std::uniform_int_distribution<int> X(0, kW - 1), Y(0, kH - 1), V(20, 235), R(4, 22), K(0, 2);
    for (int k = 0; k < items; ++k) {
        const int cx = X(rng), cy = Y(rng), r = R(rng), v = V(rng), kind = K(rng);
        if (kind == 0) {  // rectangle
            const int w = R(rng) * 2, h = R(rng) * 2;
            for (int y = std::max(0, cy - h / 2); y < std::min(kH, cy + h / 2); ++y)
                for (int x = std::max(0, cx - w / 2); x < std::min(kW, cx + w / 2); ++x) p.luma[size_t(y) * kW + x] = uint8_t(v);
        } else if (kind == 1) {  // circle
            for (int y = std::max(0, cy - r); y < std::min(kH, cy + r); ++y)
                for (int x = std::max(0, cx - r); x < std::min(kW, cx + r); ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) p.luma[size_t(y) * kW + x] = uint8_t(v);
        } else {  // stroke: a line 3 pixels wide
            const double a = std::uniform_real_distribution<double>(0, 3.14159)(rng), len = 3.0 * r;
            for (double t = -len; t <= len; t += 0.5)
                for (int d = -1; d <= 1; ++d) {
                    const int x = int(cx + t * std::cos(a) - d * std::sin(a)), y = int(cy + t * std::sin(a) + d * std::cos(a));
                    if (x >= 0 && y >= 0 && x < kW && y < kH) p.luma[size_t(y) * kW + x] = uint8_t(v);
                }
        }
    }
}

inline Picture make_picture(uint32_t seed, const std::vector<FaceShape>& faces, int clutterItems = 40) {
    Picture p;
    std::mt19937 rng(seed);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) p.luma[size_t(y) * kW + x] = uint8_t(90 + 30 * std::sin(x * 0.03 + seed) * std::cos(y * 0.04));
    clutter(p, rng, clutterItems);
    std::uniform_real_distribution<double> prop(0.9, 1.1), skin(140, 200), contrast(70, 110);
    for (FaceShape f : faces) {
        f.eyeSpacing = prop(rng), f.eyeHeight = prop(rng), f.mouthWidth = prop(rng), f.mouthHeight = prop(rng);
        f.skin = skin(rng), f.contrast = contrast(rng);
        sim::simcop::draw_face(p.luma.data(), kW, kH, kW, f);
        p.faces.push_back(f);
    }
    std::normal_distribution<double> noise(0, 4);
    for (uint8_t& v : p.luma) v = uint8_t(std::clamp(std::lround(v + noise(rng)), 0L, 255L));
    return p;
}

inline FaceShape face(double cx, double cy, double size, int angle = 0) {
    FaceShape f;
    f.cx = cx, f.cy = cy, f.size = size, f.angle = angle;
    return f;
}

// The state the provider's tests start from: the resource manager and the
// interrupt banks (rm: false leaves the resource manager uninitialised).
inline void fresh(bool rm = true) {
    RM_TestReset();
    RM_PluginUtil_TestReset();
    if (rm) RM_Init();
    ISS_IRQ_resetForTest_P();
    ISS_IRQ_init(sim::kIssBase);
    SIMCOP_IRQ_init();
}

struct Events {
    std::vector<std::pair<uintptr_t, MSP_BUFFER_TYPE*>> data;  // value, buffer
    static MSP_ERROR_TYPE cb(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void* value, void* buf) {
        if (e == MSP_DATA_EVENT)
            static_cast<Events*>(app)->data.push_back({uintptr_t(value), static_cast<MSP_BUFFER_TYPE*>(buf)});
        return MSP_ERROR_NONE;
    }
};

struct Settings {
    uint32_t threshold = 5, width = 320, height = 240;
    uint8_t minSize = 0, direction = 0;
    FD_ROI roi{0, 0, 320, 240};
};

inline FD_OPEN_PARAMS open_params(Settings& s) { return FD_OPEN_PARAMS{s.threshold, s.width, s.height, s.minSize, s.direction, &s.roi}; }

// The two descriptors of one run: the picture with its work area, and the
// result buffer.
struct Buffers {
    MSP_BUFFER_TYPE in{}, out{};
    FD_FACE_RESULTS res{};
    uint16_t guard[8] = {0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF};  // right after the buffer
    explicit Buffers(uint32_t picture = kPicture, uint32_t work = kWorkArea) {
        in.nPortIndex = 0, in.nNumPlanes = 2;
        in.pBuffer[0] = reinterpret_cast<uint8_t*>(uintptr_t(picture)), in.nAllocLen[0] = 76800, in.nStride[0] = 320;
        in.pBuffer[1] = reinterpret_cast<uint8_t*>(uintptr_t(work)), in.nAllocLen[1] = 53248, in.nStride[1] = 53248;
        out.nPortIndex = 1, out.nNumPlanes = 1;
        out.pBuffer[0] = reinterpret_cast<uint8_t*>(&res), out.nAllocLen[0] = 352, out.nStride[0] = 352;
    }
};

inline void put_picture(const Picture& p, uint32_t at = kPicture) {
    memcpy(reinterpret_cast<void*>(uintptr_t(at)), p.luma.data(), p.luma.size());
}

struct BoardRun {
    bool ok = false;
    std::string console;
};

// Runs fn on a board with the trace of the algorithm group on; `before`
// prepares the board's models.
inline BoardRun on_board(const std::function<void()>& fn, const std::function<void(sim::Board&)>& before = nullptr) {
    fwtest::Board b;
    if (before) before(b.board());
    BoardRun r;
    r.ok = b.run([&] {
        VKMM_OSAL_SetTraceGroup(0x81);
        VKMM_OSAL_TraceSetHostLevel(4);
        fn();
    });
    r.console = b.console();
    if (!r.ok) r.console += "\n[halted: " + b.status().reason + "]";
    return r;
}

inline bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// One detection through the provider: open with the settings, queue the
// picture and the result buffer, close.
struct Detection {
    MSP_ERROR_TYPE init = 99, open = 99, process = 99;
    FD_FACE_RESULTS res{};
    size_t events = 0;
};

inline Detection detect_on_board(const Picture& pic, Settings s) {
    Detection d;
    fresh();
    put_picture(pic);
    Events ev;
    MSP_APPCBPARAM_TYPE cb{&ev, Events::cb};
    MSP_HANDLE h = nullptr;
    d.init = MSP_init(&h, "MSP.FD", MSP_PROFILE_HOST, &cb);  // no power manager on the test board
    if (d.init != MSP_ERROR_NONE) return d;
    FD_OPEN_PARAMS op = open_params(s);
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    d.open = c->open(h, &op);
    Buffers run;
    MSP_process(h, &run.in, 0);
    d.process = MSP_process(h, &run.out, 0);
    d.res = run.res, d.events = ev.data.size();
    c->close(h);
    MSP_deInit(h);
    return d;
}

}  // namespace fdtest
