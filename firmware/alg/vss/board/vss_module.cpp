// The stereo misalignment board test module (loaded into mediacore through
// the board option "appm3.modules"): a firmware task that, once the image's
// framework set-up is done, renders a textured stereo pair (640 x 480 full
// size and 320 x 240 small, interleaved 4:2:2) whose second view sees the
// scene 4 lines lower, opens "MSP.SAC_SMAC", asks for one estimation and
// feeds frames until the completion event, then reports the misalignment
// block.
#include <cstring>

#include "baseimage_frwkconfig.h"
#include "fw_module.h"
#include "msp.h"
#include "msp_vss.h"
#include "thalos.h"
#include "vss_control.h"

using namespace vsstest;

namespace {

// The task reaches the image's functions through this table; CORVAN_MODULE_START fills it before
// the task starts, since the task's first step already calls through it.
struct Firmware {
    decltype(&Thalos_TaskSleep) taskSleep;
    decltype(&_BaseImage_lastStatus) lastStatus;
    decltype(&MSP_init) init;
    decltype(&MSP_deInit) deInit;
    decltype(&MSP_control) control;
    decltype(&MSP_process) process;
} fw;

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

// Two bytes a pixel make 614400 bytes a full view, far beyond the task's 16384 byte stack, hence
// static storage.
uint8_t g_full[2][kFullW * kFullH * 2];
uint8_t g_small[2][kSmallW * kSmallH * 2];
uint16_t g_stats[3 * 462 + 3 * 636];

// Smooth value noise of the scene at (x, y), cells of 6 pixels.
uint8_t scene(int x, int y) {
    // The hash depends on the cell corner alone, so adjoining cells share their corner values and
    // the noise has no jumps at cell borders.
    auto h = [](int cx, int cy) {
        uint32_t v = uint32_t(cx) * 73856093u ^ uint32_t(cy) * 19349663u;
        v ^= v >> 13, v *= 0x5bd1e995u, v ^= v >> 15;
        return int(v & 255);
    };
    const int cx = x / 6, cy = y / 6, fx = x % 6, fy = y % 6;
    const int a = h(cx, cy), b = h(cx + 1, cy), c = h(cx, cy + 1), d = h(cx + 1, cy + 1);
    // The four weights sum to 36, so the result stays within 0 to 255. At fx 3, fy 0 it is (3a +
    // 3b) * 6 / 36, the mean of a and b.
    return uint8_t(((a * (6 - fx) + b * fx) * (6 - fy) + (c * (6 - fx) + d * fx) * fy) / 36);
}

void render() {
    for (int v = 0; v < 2; ++v) {
        // Row y of view 1 holds what row y + 4 of view 0 holds.
        const int dy = v ? kOffsetLines : 0;
        for (uint32_t y = 0; y < kFullH; ++y)
            for (uint32_t x = 0; x < kFullW; ++x) {
                // The even byte is neutral chroma, the odd one luma.
                g_full[v][2 * (y * kFullW + x)] = 128;
                g_full[v][2 * (y * kFullW + x) + 1] = scene(int(x), int(y) + dy + 16);
            }
        for (uint32_t y = 0; y < kSmallH; ++y)
            for (uint32_t x = 0; x < kSmallW; ++x) {
                g_small[v][2 * (y * kSmallW + x)] = 128;
                // Taking every second pixel and line needs the full view rendered first, and turns
                // the 4 line offset into 2 small lines.
                g_small[v][2 * (y * kSmallW + x) + 1] = g_full[v][2 * ((2 * y) * kFullW + 2 * x) + 1];
            }
    }
    for (auto& s : g_stats) s = 5000;
}

// Set by the event callback and polled by the task's loop; volatile forces a fresh read each pass.
volatile uint32_t g_completed = 0;
MSP_VSS_DATA g_data;
MSP_ERROR_TYPE on_event(MSP_HANDLE, void*, MSP_EVENT_TYPE ev, void* p1, void*) {
    if (ev == MSP_CTRLCMD_EVENT && uintptr_t(p1) == 1) g_completed = 1;
    // This copies the structure but not the block pMisalign points to, so the task reads that
    // block before it stops and closes the component.
    if (ev == MSP_DATA_EVENT && p1) memcpy(&g_data, p1, sizeof g_data);
    return MSP_ERROR_NONE;
}

void vss_main(uintptr_t, uintptr_t) {
    while (fw.lastStatus() == -1) fw.taskSleep(1);
    volatile uint32_t* w = ctl();
    render();
    w[kReady] = 1;
    MSP_HANDLE h = nullptr;
    MSP_APPCBPARAM_TYPE cb{nullptr, on_event};
    w[kInit] = fw.init(&h, "MSP.SAC_SMAC", MSP_PROFILE_HOST, &cb);
    if (w[kInit] == 0) {
        MSP_VSS_OPEN_PARAM op{};
        op.nMarginH = 20, op.nMarginV = 20, op.nSmallWidth = kSmallW, op.nSmallHeight = kSmallH;
        op.nFullWidth = kFullW, op.nFullHeight = kFullH, op.nFrameWidth = kFullW, op.nFrameHeight = kFullH;
        op.nRatioV = 1, op.nRatioH = 1;
        w[kOpen] = static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &op);
        w[kStart] = fw.control(h, 0, nullptr);
        fw.taskSleep(1);
        MSP_SAC_SMAC_INPUT in{g_full[0], g_full[1], g_stats, g_stats, g_small[0], g_small[1], 1};
        w[kProcess] = fw.process(h, &in, 0);
        // Later calls only feed frames; the board test expects exactly one request served.
        in.bRequest = 0;
        uint32_t frames = 1;
        // The bound lets the task still report, with kCompleted 0, when no completion comes.
        while (!g_completed && frames < 500) {
            fw.taskSleep(1);
            fw.process(h, &in, 0);
            ++frames;
        }
        w[kFrames] = frames;
        w[kCompleted] = g_completed;
        if (g_data.pMisalign) {
            // Q16: a candidate of 2 lines reads 131072.
            w[kCandidateK0] = uint32_t(g_data.pMisalign[3]);
            w[kCommittedK0] = uint32_t(g_data.pMisalign[0]);
        }
        w[kStop] = fw.control(h, 4, nullptr);
        static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
        fw.deInit(h);
    }
    // Written last, because the test reads the other words once it sees this one.
    w[kDone] = 1;
}

}  // namespace

CORVAN_MODULE_START {
    corvan_module::Binder b(corvan_lookup);
    fw.taskSleep = FW_FN(b, Thalos_TaskSleep);
    fw.lastStatus = FW_FN(b, _BaseImage_lastStatus);
    fw.init = FW_FN(b, MSP_init);
    fw.deInit = FW_FN(b, MSP_deInit);
    fw.control = FW_FN(b, MSP_control);
    fw.process = FW_FN(b, MSP_process);
    return corvan_module::start_task(b, vss_main, "Corvan_VssTestTask", 5, 16384);
}
