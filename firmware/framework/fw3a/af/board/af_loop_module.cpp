// The auto-focus loop's board test module (loaded into mediacore through
// the board option "appm3.modules"): its task plays the 3A manager's part
// for one focus run of the image's auto-focus plug-in on the board's
// camera, the IMX060 module on socket 0 with its LV8093 lens.
//
// Set-up as the 3A framework's front end makes it: the camera firmware
// opened as the camera component opens it with its tuning-database server,
// the HAL configured with the camera, a manager context, the system servers
// (the module's EEPROM, the tuning database's session for the camera). The plug-in is connected through
// connect_auto_focus and created with the manager's focus records; the
// focus configuration and the H3A AF grid are the manager's
// (mng_compute_focus_input, mng_configure_af_scm), control starts the run.
//
// Per frame (30 or 40 ms of board time apart, 33.3 ms on average): the
// statistics window's last line has just been read out (the frame's time
// stamp); the synthetic scene is rendered for the frame's lines, each with
// the lens position the LV8093 model had at the middle of that line's
// exposure, placed in board memory, and run through the ISP ("MSP.DRV_ISP",
// memory input) with the H3A AF engine set to the manager's grid and
// filters; the engine's paxels go to the plug-in's process entry with the
// frame's time stamp, as the manager hands them. See af_loop_control.h.
#include <cstring>

#include "af_fw.h"
#include "af_loop_control.h"
#include "baseimage_frwkconfig.h"
#include "board_camera.h"
#include "cam3a_front_end.h"
#include "cam3a_manager.h"
#include "camera/scene.h"
#include "fw_module.h"
#include "hal_manager.h"
#include "isp_drv.h"
#include "fw3a_osal.h"
#include "sys_manager.h"
#include "thalos.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

using namespace afloop;

namespace {

struct Firmware {
    decltype(&Thalos_TaskSleep) taskSleep;
    decltype(&Thalos_TaskGetMode) taskMode;
    decltype(&Thalos_SemaphoreCreate) semCreate;
    decltype(&Thalos_SemaphoreDelete) semDelete;
    decltype(&Thalos_SemaphorePend) semPend;
    decltype(&Thalos_SemaphorePost) semPost;
    decltype(&_BaseImage_lastStatus) lastStatus;
    decltype(&MSP_init) init;
    decltype(&MSP_deInit) deInit;
    decltype(&MSP_config) config;
    decltype(&MSP_control) control;
    decltype(&MSP_process) process;
    decltype(&VKMM_OSAL_GetTimeInUnits) time;
    decltype(&VKMM_OSAL_Malloc) malloc;
    decltype(&VKMM_OSAL_Free) free;
    decltype(&VKMM_OSAL_GetMemCounter) memCounter;
    decltype(&osal_mailbox_registry_size) mailboxes;
    decltype(&hai_manager_create) halCreate;
    decltype(&hai_manager_config_camera) halCamera;
    decltype(&hai_manager_destroy) halDestroy;
    decltype(&mng_create_framework) managerCreate;
    decltype(&mng_destroy_framework) managerDestroy;
    decltype(&init_focus_configuration) focusDefaults;
    decltype(&mng_compute_focus_input) focusInput;
    decltype(&mng_configure_af_scm) afGrid;
    decltype(&mng_af_statistics_compact) compact;
    decltype(&sys_create_servers) createServers;
    decltype(&sys_destroy_servers) destroyServers;
    decltype(&connect_auto_focus) connect;
    decltype(&disconnect_auto_focus) disconnect;
    decltype(&VKMM_OSAL_SetTraceGroup) traceGroup;
    uint32_t* afTrace;
} fw;

boardcamera::CameraFirmware g_cam;

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

// ---- the ISP ------------------------------------------------------------------------------------

Thalos_Semaphore* g_h3aDone = nullptr;

MSP_ERROR_TYPE on_isp_event(MSP_HANDLE, void*, MSP_EVENT_TYPE ev, void* p1, void*) {
    if (ev == MSP_DATA_EVENT && uintptr_t(p1) == 2 && g_h3aDone) fw.semPost(g_h3aDone);
    return MSP_ERROR_NONE;
}

// Board memory of the frame: the raw frame (16-bit samples), the resizer's
// NV12 output and the H3A buffers, from the OS abstraction heap.
struct Buffers {
    uint16_t* raw = nullptr;
    uint8_t* luma = nullptr;
    uint8_t* chroma = nullptr;
    uint8_t* aewb = nullptr;
    uint8_t* af = nullptr;
};
Buffers g_buf;
constexpr uint32_t kAfBytes = 64 * 1024;

void* board_block(uint32_t bytes) { return fw.malloc(bytes, 1, 32, 0, nullptr); }

struct Isp {
    MSP_HANDLE h = nullptr;
    ISP_SETTINGS settings{};
    ISP_PIPE_REQUEST pipe{};
    ISP_FRAME_REQUEST frame{};
    H3A_PAXEL_SETTINGS paxel{};
    H3A_IIR_SETTINGS iir[2]{};
    H3A_FIR_SETTINGS fir[2]{};
    H3A_AF_SETTINGS af{};
    H3A_COMMON_SETTINGS common{};
} g_isp;

// The ISP driver started with a relay of the H3A's end and a memory-input
// pipeline of the frame into NV12: 0, or the step that failed.
uint32_t isp_open() {
    g_buf.raw = static_cast<uint16_t*>(board_block(kWidth * kHeight * 2));
    g_buf.luma = static_cast<uint8_t*>(board_block(kWidth * kHeight));
    g_buf.chroma = static_cast<uint8_t*>(board_block(kWidth * kHeight / 2));
    g_buf.aewb = static_cast<uint8_t*>(board_block(4096));
    g_buf.af = static_cast<uint8_t*>(board_block(kAfBytes));
    if (!g_buf.raw || !g_buf.luma || !g_buf.chroma || !g_buf.aewb || !g_buf.af) return 1;
    g_h3aDone = fw.semCreate(0, 0);
    if (!g_h3aDone) return 2;
    MSP_APPCBPARAM_TYPE cb{nullptr, on_isp_event};
    if (fw.init(&g_isp.h, "MSP.DRV_ISP", MSP_PROFILE_REMOTE, &cb) != MSP_ERROR_NONE) return 3;
    if (fw.control(g_isp.h, 0, nullptr) != MSP_ERROR_NONE) return 4;
    ISP_CFG_HANDLER h3aDone{2, 0, 2};
    ISP_CFG_EVENT on{2, 1};
    if (fw.config(g_isp.h, 2, &h3aDone) || fw.config(g_isp.h, 0, &on)) return 5;
    ISP_PIPE_REQUEST& q = g_isp.pipe;
    q = ISP_PIPE_REQUEST{};
    q.inPitch = kWidth, q.inWidth = kWidth, q.inHeight = kHeight;
    q.zoomH = q.zoomV = 0x10000;
    q.clockScale = 1000;
    q.memInput = 1;
    q.aFormat = 2, q.aWidth = kWidth, q.aHeight = kHeight, q.aPitch = kWidth, q.aChromaPitch = kWidth;
    q.settings = &g_isp.settings;
    ISP_PIPE_REQUEST* pr = &q;
    if (fw.config(g_isp.h, 11, &pr)) return 6;
    g_isp.frame = ISP_FRAME_REQUEST{uint32_t(uintptr_t(g_buf.raw)), uint32_t(uintptr_t(g_buf.luma)), 0,
                                    uint32_t(uintptr_t(g_buf.chroma)), 0, 1, 0};
    return 0;
}

void isp_close() {
    if (g_isp.h) {
        ISP_PROCESS_REQUEST stop{2, nullptr};
        fw.process(g_isp.h, &stop, 0);
        fw.control(g_isp.h, 4, nullptr);
        fw.deInit(g_isp.h);
        g_isp.h = nullptr;
    }
    if (g_h3aDone) fw.semDelete(&g_h3aDone);
    for (void* p : {static_cast<void*>(g_buf.raw), static_cast<void*>(g_buf.luma), static_cast<void*>(g_buf.chroma),
                    static_cast<void*>(g_buf.aewb), static_cast<void*>(g_buf.af)})
        if (p) fw.free(p);
    g_buf = Buffers{};
}

// The H3A AF engine's set-up from the manager's AF record, as the HAL hands
// it to the ISP driver.
void isp_af_settings(const H3aAfConfig& b) {
    Isp& s = g_isp;
    s.paxel = H3A_PAXEL_SETTINGS{uint16_t(b.vStart), uint8_t(b.paxelHeight), uint16_t(b.hStart), uint8_t(b.paxelWidth),
                                 uint8_t(b.hCount), uint8_t(b.lineIncrement), uint8_t(b.vCount), uint8_t(b.rowIncrement)};
    for (int f = 0; f < 2; ++f) {
        for (int i = 0; i < 11; ++i) s.iir[f].coeff[i] = uint16_t(b.iirCoefficients[f][i]);
        s.iir[f].h_thr = uint16_t(b.iirThreshold[f]);
        for (int i = 0; i < 5; ++i) s.fir[f].coeff[i] = uint8_t(b.firCoefficients[f][i]);
        s.fir[f].v_thr = uint8_t(b.firThreshold[f]);
    }
    s.af = H3A_AF_SETTINGS{1, b.rgbPosition, uint8_t(b.peakMode <= 1 ? b.peakMode : 0), 0, uint16_t(b.iirHStart),
                           &s.paxel, &s.iir[0], &s.iir[1], &s.fir[0], &s.fir[1], 0};
    s.common = H3A_COMMON_SETTINGS{};
    s.common.afMedian = b.median;
    s.common.aLaw = b.aLaw;
}

// One frame through the ISP: the raw frame in board memory goes in, the AF
// paxels come out in g_buf.af. false when the H3A did not end within 1 s.
bool isp_frame() {
    g_isp.settings.h3aMask = 2 | 4;
    g_isp.settings.af = &g_isp.af;
    g_isp.settings.common = &g_isp.common;
    ISP_CFG_H3A h3a{&g_isp.settings, uint32_t(uintptr_t(g_buf.aewb)), uint32_t(uintptr_t(g_buf.af))};
    if (fw.config(g_isp.h, 5, &h3a) != MSP_ERROR_NONE) return false;
    ISP_PROCESS_REQUEST run{3, &g_isp.frame};
    if (fw.process(g_isp.h, &run, 0) != MSP_ERROR_NONE) return false;
    return fw.semPend(g_h3aDone, 100);
}

// ---- the focus run ------------------------------------------------------------------------------

MSP_HANDLE g_cameraFw = nullptr;  // the HAL's camera descriptor points here

uint64_t board_ns() {
    const auto clock = reinterpret_cast<ClockFunction>(uintptr_t(ctl()[kClockFunction]));
    return clock ? clock() : 0;
}

void frame_loop(Cam3AManagerContext* m, const sim::camera::Scene* scenes[2]) {
    Cam3AFocusBlock& f = m->focus;
    Cam3AFocusPlugin& p = f.plugin;
    const H3aAfConfig& g = m->isp.b2;
    const auto lensAt = reinterpret_cast<LensFunction>(uintptr_t(ctl()[kLensFunction]));
    const double lineNs = 1e9 * kLineLength / kPixelClock;
    const uint32_t top = g.vStart, bottom = g.vStart + g.vCount * g.paxelHeight;
    ctl()[kGridAcross] = g.hCount;
    ctl()[kGridDown] = g.vCount;
    ctl()[kGridTop] = top;
    ctl()[kGridBottom] = bottom;
    sim::camera::SensorGeometry geo;
    geo.array_width = geo.width = kWidth;
    geo.array_height = geo.height = kHeight;
    const uint32_t frames = ctl()[kFrames] < kMaxFrames ? ctl()[kFrames] : kMaxFrames;
    for (uint32_t k = 0; k < frames; ++k) {
        fw.taskSleep(k % 3 == 2 ? 4 : 3);
        // Now the statistics window's last line has been read out.
        const uint64_t nowUs = fw.time(1000000);
        const uint64_t endNs = board_ns();
        const uint64_t startNs = endNs - uint64_t(kExposureUs) * 1000 - uint64_t(bottom * lineNs);
        sim::camera::Exposure e;
        e.exposure_us = kExposureUs;
        e.line_time_us = lineNs / 1000;
        e.frame_start_ns = startNs;
        if (lensAt) e.lens = [lensAt](uint64_t t) { return lensAt(t); };
        const uint32_t change = ctl()[kChangeFrame];
        const sim::camera::Scene& scene = *scenes[change && k >= change ? 1 : 0];
        const sim::isp::RawFrame raw = scene.render(geo, e);
        memcpy(g_buf.raw, raw.pixels.data(), size_t(kWidth) * kHeight * 2);
        if (!isp_frame()) break;
        ctl()[kIspFrames] = ctl()[kIspFrames] + 1;
        // What the manager hands the plug-in with the frame's statistics.
        f.input.statistics = uint32_t(uintptr_t(g_buf.af));
        f.input.frameNumber = k;
        f.input.exposureTime = kExposureUs;
        f.input.analogGain = m->exposure.output.analogGain & 0xFFFFu;
        // The frame's time stamp: the read-out of the statistics window's
        // last line (now).
        f.input.timeSeconds = uint32_t(nowUs / 1000000);
        f.input.timeMicroseconds = uint32_t(nowUs % 1000000);
        if (f.input.h3aCountX & 1u) fw.compact(g_buf.af, f.input.h3aCountX, f.input.h3aCountY);
        p.entries.process(p.handle, &f.input, &f.output);
        const auto* c = static_cast<const AffwContext*>(p.handle);
        volatile uint32_t* w = ctl() + kFrameBase + kFrameWords * k;
        w[kFrameStatus] = uint32_t(f.output.status) | uint32_t(c->maker_note.iterations) << 8 |
                          uint32_t(c->maker_note.skipped_frames) << 16;
        w[kWindowStart] = uint32_t((startNs + uint64_t(top * lineNs)) / 1000);
        w[kWindowEnd] = uint32_t(endNs / 1000);
        w[kFramePosition] = uint32_t(f.output.lensPosition);
    }
}

void focus_run(Cam3AManagerContext* m, HalManager* hal) {
    Cam3AFocusBlock& f = m->focus;
    Cam3AFocusPlugin& p = f.plugin;
    sim::camera::SceneConfig sc;
    sc.light_level = kLightLevel;
    sc.sharpest_lens = int32_t(ctl()[kSharpest0]);
    // The scenes are large: on the heap, not on the task's stack.
    auto* before = new sim::camera::Scene(sc);
    // The scene after the change: another subject, brighter (what the
    // continuous monitor watches) and sharpest elsewhere.
    sc.sharpest_lens = int32_t(ctl()[kSharpest1]);
    sc.light_level = kLightLevel * 3;
    auto* after = new sim::camera::Scene(sc);
    const sim::camera::Scene* scenes[2] = {before, after};

    const uint32_t blocks = fw.memCounter();
    ctl()[kConnect] = uint32_t(fw.connect(&p, "dummy"));
    // The manager's defaults, then the request: focus mode, manual
    // position, running.
    fw.focusDefaults(&f);
    f.servers = m->servers;
    if (!ctl()[kEeprom]) f.servers.eepromServer = nullptr;
    f.config.focusMode = uint8_t(ctl()[kMode]);
    f.config.manualPosition = uint8_t(ctl()[kManual]);
    m->exposure.output.exposureTime = kExposureUs;
    m->exposure.output.analogGain = 256;
    AffwCreateInput in{hal, &f.servers, &f.config, &f.h3a};
    ctl()[kCreate] = uint32_t(p.entries.create ? p.entries.create(&p.handle, &in) : -1);
    if (ctl()[kCreate] == 0) {
        auto* c = static_cast<AffwContext*>(p.handle);
        // The tuning's frame-timing check, or MDE in its place (see the
        // board test).
        ctl()[kTuningTiming] = c->affw_tuning.timing_check;
        if (ctl()[kMdeTiming]) c->affw_tuning.timing_check = 1;
        ctl()[kInfinity] = uint32_t(c->af_tuning.infinity);
        ctl()[kMacro] = uint32_t(c->af_tuning.macro);
        ctl()[kLensMin] = uint32_t(c->af_tuning.lens_min);
        ctl()[kLensMax] = uint32_t(c->af_tuning.lens_max);
        // The start of a focus request, as the manager makes it.
        fw.focusInput(m);
        f.config.suspend = 0;
        f.config.exposureTime = kExposureUs;
        f.config.gain = m->exposure.output.analogGain;
        AffwControlInput ci{&f.config, &f.h3a};
        ctl()[kControlEntry] = uint32_t(p.entries.control(p.handle, &ci));
        // The grid the control asked for, with the filters for the gain.
        fw.afGrid(m);
        fw.focusInput(m);
        isp_af_settings(m->isp.b2);
        ctl()[kMailboxesRunning] = fw.mailboxes();
        ctl()[kFineStep] = uint32_t(c->af_library->s.fine_step);
        frame_loop(m, scenes);
        ctl()[kReportPosition] = uint32_t(f.output.lensPosition);
        ctl()[kReportStatus] = f.output.status;
        uint8_t note[AFFW_MAKER_NOTE_SIZE];
        memset(note, 0xEE, sizeof note);
        p.entries.mknote(p.handle, note, sizeof note);
        uint16_t version = 0;
        int32_t finalPosition = 0;
        memcpy(&version, note + 4, 2);
        memcpy(&finalPosition, note + 8, 4);
        ctl()[kNoteVersion] = version;
        ctl()[kNotePosition] = uint32_t(finalPosition);
        ctl()[kNoteStatus] = note[20];
        ctl()[kPending] = (c->flags & AFFW_FLAG_LENS_PENDING) ? 1 : 0;
        ctl()[kSkipped] = c->maker_note.skipped_frames;
        ctl()[kTotal] = c->maker_note.total_frames;
        const int mode = c->hllc_create.thread.task
                             ? fw.taskMode(static_cast<Thalos_TaskHandle>(c->hllc_create.thread.task))
                             : Thalos_TaskMode_TERMINATED;
        ctl()[kLensTaskAlive] = mode != Thalos_TaskMode_TERMINATED && mode != Thalos_TaskMode_INACTIVE ? 1 : 0;
        ctl()[kDelete] = uint32_t(p.entries.del(p.handle));
        p.handle = nullptr;
    }
    ctl()[kDisconnect] = uint32_t(fw.disconnect(&p));
    ctl()[kMailboxesAfter] = fw.mailboxes();
    ctl()[kHeapBalance] = fw.memCounter() - blocks;
    delete before;
    delete after;
}

void run() {
    ctl()[kCamera] = g_cam.open();
    if (ctl()[kCamera]) return;
    g_cameraFw = g_cam.camera;
    HalManager* hal = fw.halCreate();
    Cam3AManagerContext* m = nullptr;
    if (hal && fw.halCamera(hal, "AfLoop", intptr_t(&g_cameraFw)) == 0) m = fw.managerCreate(hal, "AfLoop");
    if (m && g_cam.open_tuning()) {
        m->servers.dccServer = static_cast<MSP_COMPONENT_TYPE*>(g_cam.tuning);
        ctl()[kServers] = uint32_t(fw.createServers(CAM3A_SERVERS_CONFIG, hal, &m->servers, &m->eeprom));
        m->hw.rectA = H3aSensorWindow{0, 0, int32_t(kLineLength), int32_t(kFrameLines)};
        m->hw.output = H3aSensorWindow{0, 0, int32_t(kWidth), int32_t(kHeight)};
        m->hw.pixelClock = kPixelClock;
        m->hw.modeTiming = 256;
        ctl()[kIsp] = isp_open();
        if (ctl()[kIsp] == 0) focus_run(m, hal);
        isp_close();
        fw.destroyServers(&m->servers);
    } else {
        ctl()[kServers] = 0xFFFFFFFEu;
    }
    g_cam.close_tuning();
    if (m) fw.managerDestroy(m);
    if (hal) fw.halDestroy(hal);
    g_cam.close();
}

void af_loop_main(uintptr_t, uintptr_t) {
    while (fw.lastStatus() == -1) fw.taskSleep(1);
    ctl()[kReady] = 1;
    if (ctl()[kTrace]) {
        *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
        fw.traceGroup(0x21);
        *fw.afTrace = 0xFFFFFu;
    }
    run();
    ctl()[kDone] = 1;
}

}  // namespace

CORVAN_MODULE_START {
    corvan_module::Binder b(corvan_lookup);
    fw.taskSleep = FW_FN(b, Thalos_TaskSleep);
    fw.taskMode = FW_FN(b, Thalos_TaskGetMode);
    fw.semCreate = FW_FN(b, Thalos_SemaphoreCreate);
    fw.semDelete = FW_FN(b, Thalos_SemaphoreDelete);
    fw.semPend = FW_FN(b, Thalos_SemaphorePend);
    fw.semPost = FW_FN(b, Thalos_SemaphorePost);
    fw.lastStatus = FW_FN(b, _BaseImage_lastStatus);
    fw.init = FW_FN(b, MSP_init);
    fw.deInit = FW_FN(b, MSP_deInit);
    fw.config = FW_FN(b, MSP_config);
    fw.control = FW_FN(b, MSP_control);
    fw.process = FW_FN(b, MSP_process);
    fw.time = FW_FN(b, VKMM_OSAL_GetTimeInUnits);
    fw.malloc = FW_FN(b, VKMM_OSAL_Malloc);
    fw.free = FW_FN(b, VKMM_OSAL_Free);
    fw.memCounter = FW_FN(b, VKMM_OSAL_GetMemCounter);
    fw.mailboxes = FW_FN(b, osal_mailbox_registry_size);
    fw.halCreate = FW_FN(b, hai_manager_create);
    fw.halCamera = FW_FN(b, hai_manager_config_camera);
    fw.halDestroy = FW_FN(b, hai_manager_destroy);
    fw.managerCreate = FW_FN(b, mng_create_framework);
    fw.managerDestroy = FW_FN(b, mng_destroy_framework);
    fw.focusDefaults = FW_FN(b, init_focus_configuration);
    fw.focusInput = FW_FN(b, mng_compute_focus_input);
    fw.afGrid = FW_FN(b, mng_configure_af_scm);
    fw.compact = FW_FN(b, mng_af_statistics_compact);
    fw.createServers = FW_FN(b, sys_create_servers);
    fw.destroyServers = FW_FN(b, sys_destroy_servers);
    fw.connect = FW_FN(b, connect_auto_focus);
    fw.disconnect = FW_FN(b, disconnect_auto_focus);
    fw.traceGroup = FW_FN(b, VKMM_OSAL_SetTraceGroup);
    fw.afTrace = b.get<uint32_t*>("affw_trace_misc");
    g_cam.bind(b);
    return corvan_module::start_task(b, af_loop_main, "Corvan_AfLoopTestTask", 2, 0x20000);
}
