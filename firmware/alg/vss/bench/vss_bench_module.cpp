// The misalignment estimate's benchmark module (loaded into mediacore
// through the board option "appm3.modules"): a firmware task that renders
// the stereo pair of vss_bench_control.h, opens "MSP.SAC_SMAC" on it as the
// convergence node does, writes the blocks the estimate will match for the
// host's peer, and then serves the host's rounds: each round is one request
// (the estimation runs on SysM3, notify event 7) and the frames until its
// completion. A round may run with the estimation switched off in the
// object, which leaves the offload's own round trip.
#include <cstring>

#include "VK_stereoVidStab.h"
#include "baseimage_frwkconfig.h"
#include "fw_module.h"
#include "msp.h"
#include "msp_vss.h"
#include "thalos.h"
#include "vss_bench_control.h"

using namespace vssbench;

namespace {

struct Firmware {
    decltype(&Thalos_TaskSleep) taskSleep;
    decltype(&_BaseImage_lastStatus) lastStatus;
    decltype(&MSP_init) init;
    decltype(&MSP_deInit) deInit;
    decltype(&MSP_control) control;
    decltype(&MSP_process) process;
    decltype(&MSP_VSS_object) object;
    decltype(&smac_region_projections) projections;
    decltype(&smac_block_texture) texture;
    decltype(&smac_block_centre_dist) centreDist;
    decltype(&vss_smac_peak_search) peakSearch;
} fw;

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

uint8_t g_full[2][kFullW * kFullH * 2];
uint8_t g_small[2][kSmallW * kSmallH * 2];
uint16_t g_stats[3 * 354 + 3 * 636];

void render() {
    for (int v = 0; v < 2; ++v) {
        for (int y = 0; y < kFullH; ++y)
            for (int x = 0; x < kFullW; ++x) {
                g_full[v][2 * (y * kFullW + x)] = 128;
                g_full[v][2 * (y * kFullW + x) + 1] = full_luma(v, x, y);
            }
        for (int y = 0; y < kSmallH; ++y)
            for (int x = 0; x < kSmallW; ++x) {
                g_small[v][2 * (y * kSmallW + x)] = 128;
                g_small[v][2 * (y * kSmallW + x) + 1] = small_luma(v, x, y);
            }
    }
    for (auto& s : g_stats) s = 5000;
}

// The blocks each region selects and the windows the estimate searches
// (the estimate's own steps, run here on this core before any request).
void write_blocks(VSS_OBJ* o) {
    volatile uint32_t* w = ctl();
    for (int k = 0; k < 4; ++k) o->pWorking[k] = o->pFrames[k];
    uint32_t n = 0;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            fw.projections(o, col, row);
            fw.texture(o);
            fw.centreDist(o, col, row);
            const int sel = fw.peakSearch(o);
            for (int i = 0; i < sel && n < uint32_t(kMaxBlocks); ++i, ++n) {
                volatile uint32_t* b = w + kBlocks + n * kBlockWords;
                b[0] = uint32_t(o->ox + o->mx + col * o->rw + o->pSelCol[i] * o->bw);
                b[1] = uint32_t(o->oy + o->my + row * o->rh + o->pSelRow[i] * o->bh);
                b[2] = uint32_t(o->Rc < o->mx ? -o->Rc : -o->mx);
                b[3] = uint32_t(o->Rc < o->mx ? o->Rc : o->mx);
                b[4] = uint32_t(o->Rc < o->my ? -o->Rc : -o->my);
                b[5] = uint32_t(o->Rc < o->my ? o->Rc : o->my);
                b[6] = uint32_t(o->OX + o->MX + col * o->RW + o->pSelCol[i] * o->BW);
                b[7] = uint32_t(o->OY + o->MY + row * o->RH + o->pSelRow[i] * o->BH);
                b[8] = uint32_t(3 * row + col);
            }
        }
    const int32_t geometry[] = {o->Rf, o->kx, o->ky, o->MX, o->MY, o->BW, o->BH, o->bw, o->bh};
    for (uint32_t k = 0; k < sizeof geometry / sizeof geometry[0]; ++k) w[kRf + k] = uint32_t(geometry[k]);
    w[kNumBlocks] = n;
}

static_assert(kRegions == VSS_REGIONS && kRegionPoints == VSS_MAX_POINTS, "the point records of the control words");

// The points the estimate on SysM3 kept: each region's count and (dx, dy),
// in the order the fit left them.
void write_points(const VSS_OBJ* o, uint32_t round) {
    volatile uint32_t* w = ctl();
    for (int r = 0; r < kRegions; ++r) {
        w[kPointCounts + r] = o->pPointCount[r];
        for (int k = 0; k < kRegionPoints; ++k) {
            w[kPoints + 2 * (r * kRegionPoints + k)] = uint32_t(int32_t(o->pPtDx[r * kRegionPoints + k]));
            w[kPoints + 2 * (r * kRegionPoints + k) + 1] = uint32_t(int32_t(o->pPtDy[r * kRegionPoints + k]));
        }
    }
    w[kPointsRound] = round;
}

volatile uint32_t g_completed = 0;
MSP_ERROR_TYPE on_event(MSP_HANDLE, void*, MSP_EVENT_TYPE ev, void* p1, void*) {
    if (ev == MSP_CTRLCMD_EVENT && uintptr_t(p1) == 1) g_completed = 1;
    return MSP_ERROR_NONE;
}

void fail(uint32_t step) {
    ctl()[kStatus] = step;
    ctl()[kReady] = 2;
}

void bench_main(uintptr_t, uintptr_t) {
    while (fw.lastStatus() == -1) fw.taskSleep(1);
    volatile uint32_t* w = ctl();
    render();
    MSP_HANDLE h = nullptr;
    MSP_APPCBPARAM_TYPE cb{nullptr, on_event};
    if (fw.init(&h, "MSP.SAC_SMAC", MSP_PROFILE_HOST, &cb) != MSP_ERROR_NONE) {
        fail(1);
        w[kDone] = 1;
        return;
    }
    MSP_VSS_OPEN_PARAM op{};
    op.nMarginH = 20, op.nMarginV = 20, op.nSmallWidth = kSmallW, op.nSmallHeight = kSmallH;
    op.nFullWidth = kFullW, op.nFullHeight = kFullH, op.nFrameWidth = kFullW, op.nFrameHeight = kFullH;
    op.nRatioV = 1, op.nRatioH = 1;
    VSS_OBJ* o = nullptr;
    if (static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &op) != MSP_ERROR_NONE || !(o = fw.object()) || o->nError) {
        fail(2);
    } else {
        o->pFrames[0] = g_full[0], o->pFrames[1] = g_full[1], o->pFrames[2] = g_small[0], o->pFrames[3] = g_small[1];
        write_blocks(o);
        if (fw.control(h, MSP_VSS_CTRL_START, nullptr) != MSP_ERROR_NONE) {
            fail(3);
        } else {
            w[kReady] = 1;
            MSP_SAC_SMAC_INPUT in{g_full[0], g_full[1], g_stats, g_stats, g_small[0], g_small[1], 0};
            uint32_t round = 0, sinceStart = 0;
            while (!w[kQuit]) {
                if (w[kGo] == round) {
                    fw.taskSleep(1);
                    continue;
                }
                round = w[kGo];
                // A start serves a bounded number of requests: start afresh first.
                if (++sinceStart >= MSP_VSS_MAX_REQUESTS) {
                    fw.control(h, MSP_VSS_CTRL_STOP, nullptr);
                    fw.control(h, MSP_VSS_CTRL_START, nullptr);
                    sinceStart = 1;
                }
                o->bMisalignOn = w[kEstimateOff] ? 0 : 1;
                g_completed = 0;
                in.bRequest = 1;
                if (fw.process(h, &in, 0) != MSP_ERROR_NONE) {
                    fail(4);
                    break;
                }
                in.bRequest = 0;
                uint32_t frames = 1;
                while (!g_completed) {
                    fw.taskSleep(1);
                    fw.process(h, &in, 0);
                    ++frames;
                }
                if (!w[kEstimateOff] && !w[kPointsRound]) write_points(o, round);
                o->bMisalignOn = 1;
                w[kFrames] = frames;
                w[kFreshK0] = uint32_t(o->pMisNew[0]);
                w[kRoundDone] = round;
            }
            fw.control(h, MSP_VSS_CTRL_STOP, nullptr);
        }
        static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
    }
    fw.deInit(h);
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
    fw.object = FW_FN(b, MSP_VSS_object);
    fw.projections = FW_FN(b, smac_region_projections);
    fw.texture = FW_FN(b, smac_block_texture);
    fw.centreDist = FW_FN(b, smac_block_centre_dist);
    fw.peakSearch = FW_FN(b, vss_smac_peak_search);
    return corvan_module::start_task(b, bench_main, "Corvan_VssBenchTask", 5, 16384);
}
