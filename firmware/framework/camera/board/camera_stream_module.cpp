// The camera streaming board test's firmware task (loaded into mediacore
// through the board option "appm3.modules"): a camera client on socket 0.
// See camera_stream_control.h.
#include <cstring>

#include "baseimage_frwkconfig.h"
#include "camera_msp.h"
#include "camera_stream_control.h"
#include "fw_module.h"
#include "hw_access.h"
#include "i2c_interface.h"
#include "msp.h"
#include "resource_manager.h"
#include "thalos.h"
#include "vkmm_osal.h"

using namespace camerastream;

namespace {

// Firmware entry points as function pointers, filled in by CORVAN_MODULE_START before the task
// starts. All the code below calls the firmware through fw, so a new call needs both a field here
// and a binding there.
struct Firmware {
    decltype(&Thalos_TaskSleep) taskSleep;
    decltype(&_BaseImage_lastStatus) lastStatus;
    decltype(&MSP_init) init;
    decltype(&MSP_deInit) deInit;
    decltype(&MSP_config) config;
    decltype(&MSP_query) query;
    decltype(&MSP_control) control;
    decltype(&VKMM_OSAL_Malloc) malloc;
    decltype(&VKMM_OSAL_Free) free;
    decltype(&VKMM_OSAL_GetTimeInUnits) time;
    decltype(&I2c_busUseCount) busUse;
    decltype(&RM_TestClientCount) clients;
    decltype(&hw_read32) read32;
} fw;

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

// Two bytes per pixel: the pitch is 3872 bytes and a frame 3872 * 1096 = 4243712 bytes. The test
// renders the same 1936 x 1096 pixels, so both sides must change together or the hashes differ.
constexpr uint32_t kW = 1936, kH = 1096, kPitch = 2 * kW, kBytes = kPitch * kH;

// Global because on_event and control() have no other way to the handle; run() sets it before the
// camera is opened.
MSP_HANDLE g_camera;

// Frame end: count it. The line event of the frame after one that ended:
// stamp the slot being written and release the frame semaphore, as the
// camera component's video state does.
MSP_ERROR_TYPE on_event(MSP_HANDLE, void* param, MSP_EVENT_TYPE ev, void*, void*) {
    auto* r = static_cast<CAMERA_EVENT_RECORD*>(param);
    if (ev != MSP_DATA_EVENT || !r) return 0;
    // The count is kept through the record's own pointer. While it is still zero a line event is
    // ignored, so the semaphore is not released before a first frame has ended.
    if (r->kind == 0) ++*r->frameCounter;
    if (r->kind != 1 || !*r->frameCounter) return 0;
    uint8_t idx = CAMERA_FRAME_SEMAPHORE;
    fw.config(g_camera, 21, nullptr);
    fw.config(g_camera, 30, &idx);
    return 0;
}

// Hashes bytes in memory order. The test feeds each 16-bit pixel low byte first, which gives the
// same value for little-endian pixels.
uint32_t fnv(const uint8_t* p, uint32_t n) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

MSP_COMPONENT_TYPE* comp(MSP_HANDLE h) { return static_cast<MSP_COMPONENT_TYPE*>(h); }

// The request lives on this stack frame, so it is valid only during the call.
uint32_t control(uint8_t selector, uint32_t cmd, void* p) {
    CAMERA_CONTROL_REQUEST r{selector, p};
    return fw.control(g_camera, cmd, &r);
}

// The set-up steps in order: the number of the first that fails, 0.
uint32_t set_up(uint32_t* buffers) {
    CAMERA_MODE_REQUEST m;
    memset(&m, 0, sizeof m);
    m.kind = 1;
    m.rate = 30 << 8;
    if (fw.config(g_camera, 0, &m)) return 1;
    SENSOR_EXPOSURE_REQUEST e{};
    // The test expects these two values to show up in each frame as 597 exposure lines and gain
    // code 128.
    e.exposure = 20000;
    e.gainStep = 10;
    e.flags = SENSOR_EXP_VALID | SENSOR_GAIN_VALID;
    if (fw.config(g_camera, 1, &e)) return 2;
    // Three buffers: the test expects frame f to come from the same buffer as frame f % 3.
    CAMERA_STREAM_SETUP s{buffers, 3, kPitch, 1, 0, 0, 0};
    if (fw.config(g_camera, 4, &s)) return 3;
    uint32_t zero = 0;
    if (fw.config(g_camera, 9, &zero)) return 4;
    CAMERA_WINDOW_REQUEST w{0, kW, 0, kH};
    if (fw.config(g_camera, 22, &w)) return 5;
    // The same semaphore index that on_event releases; with another one the frame waits would not
    // be woken by it.
    CAMERA_SEMAPHORE_REQUEST sem{CAMERA_FRAME_SEMAPHORE, 0};
    if (fw.config(g_camera, 27, &sem)) return 6;
    uint32_t line = 500;
    if (fw.config(g_camera, 13, nullptr) || fw.config(g_camera, 10, &line)) return 7;
    // Both events are needed: on_event counts frames on kind 0 and releases the semaphore on kind
    // 1.
    uint8_t frameEnd = 0, lineEvent = 1;
    if (fw.config(g_camera, 14, &frameEnd) || fw.config(g_camera, 14, &lineEvent)) return 8;
    if (control(1, 0, nullptr)) return 9;   // sensor control 0: stream
    uint16_t ctx = 0;
    if (control(0, 0, &ctx)) return 10;     // context 0 and the receiver
    return 0;
}

// Runs the whole session and leaves its results in the control words. After an early return
// camera_main still sets kDone, so the test sees the failing status instead of timing out.
void run() {
    // Detection of the sockets, as the camera's host side asks first.
    MSP_HANDLE det = nullptr;
    const char* const* lists[3] = {};
    ctl()[kDetect] = fw.init(&det, "MSP.SENSORDETECT", MSP_PROFILE_DEFAULT, nullptr);
    if (!ctl()[kDetect]) ctl()[kDetect] = fw.query(det, 0, lists);
    const char* names[7] = {};
    uint32_t n = 0;
    // Copies at most six of the names, so the seven-entry array always ends in a null. A null list
    // gives a count of 0.
    for (; lists[0] && n < 6 && lists[0][n]; ++n) names[n] = lists[0][n];
    ctl()[kNames] = n;
    ctl()[kClientsBefore] = fw.clients();
    MSP_HANDLE sys = nullptr;
    if (fw.init(&sys, "MSP.SYSINIT", MSP_PROFILE_DEFAULT, nullptr) || comp(sys)->open(sys, nullptr)) {
        ctl()[kOpen] = 0x100;
        return;
    }
    MSP_APPCBPARAM_TYPE cb{nullptr, on_event};
    uint32_t st = fw.init(&g_camera, "MSP.NEW_CAMERA", MSP_PROFILE_DEFAULT, &cb);
    if (!st) st = comp(g_camera)->open(g_camera, names);
    ctl()[kOpen] = st;
    if (st) return;
    uint32_t buffers[3];
    for (uint32_t& b : buffers) b = uint32_t(uintptr_t(fw.malloc(kBytes, 0, 32, 0, nullptr)));
    ctl()[kSetUp] = set_up(buffers);
    uint32_t waits = 0;
    // A failed set-up skips the frames, leaving kWaits at 0, but the teardown below still runs.
    for (uint32_t f = 0; f < kFrames && !ctl()[kSetUp]; ++f) {
        CAMERA_FRAME_WAIT w;
        memset(&w, 0, sizeof w);
        if (fw.query(g_camera, 8, &w)) break;
        // Read straight after the wait, before the slow hash, because the test matches this time
        // to the frame that ended last.
        const uint32_t t = uint32_t(fw.time(1000000));
        ctl()[kFrameBase + 3 * f] = w.address;
        ctl()[kFrameBase + 3 * f + 1] = t;
        // The buffer is hashed in place, so this must finish before the ring of three comes round
        // to it again.
        ctl()[kFrameBase + 3 * f + 2] = fnv(reinterpret_cast<const uint8_t*>(uintptr_t(w.address)), kBytes);
        ++waits;
    }
    ctl()[kWaits] = waits;
    // The lens 20 steps on; the flash configured and fired.
    CAMERA_LENS_MOVE move{20, 0, 0, 0, nullptr};
    // Moved only after the last frame, since the test predicts every frame with the lens at 0; it
    // then expects position 20.
    ctl()[kLens] = fw.config(g_camera, 2, &move);
    FLASH_CONFIG_RECORD flash{};
    flash.mode = 0;
    flash.flagA = 1;
    flash.intensityA = 100;
    flash.durationA = 5000;
    flash.wordA3 = 10;
    uint32_t fl = fw.config(g_camera, 3, &flash);
    fl |= control(3, 0, nullptr);
    ctl()[kFlash] = fl;
    fw.taskSleep(100);
    // Stops in the reverse order of set_up: context 0 and the receiver first, then the sensor.
    // Statuses are or-ed so that each step runs even when an earlier one failed.
    uint32_t cl = control(0, 4, nullptr);
    cl |= control(1, 4, nullptr);
    cl |= comp(g_camera)->close(g_camera);
    cl |= fw.deInit(g_camera);
    // Freed only after the camera is closed, so that no frame is still being written into them.
    for (uint32_t b : buffers) fw.free(reinterpret_cast<void*>(uintptr_t(b)));
    cl |= comp(sys)->close(sys);
    cl |= fw.deInit(sys);
    cl |= fw.deInit(det);
    ctl()[kClose] = cl;
    // Counted after the last deInit, so a client still held shows up as a difference from
    // kClientsBefore.
    ctl()[kClientsAfter] = fw.clients();
    uint32_t use = 0;
    for (uint8_t bus = 0; bus < I2C_NUM_BUSES; ++bus) use += fw.busUse(bus);
    ctl()[kBusUse] = use;
    ctl()[kClocks] = fw.read32(0x50000088u);
}

// Waits until the status is no longer -1, sleeping between polls so other tasks can run.
void camera_main(uintptr_t, uintptr_t) {
    while (fw.lastStatus() == -1) fw.taskSleep(1);
    ctl()[kReady] = 1;
    run();
    // Written last: the test polls this word and reads the others once it is 1.
    ctl()[kDone] = 1;
}

}  // namespace

// Every pointer is bound before start_task, because camera_main calls through fw from its first
// line.
CORVAN_MODULE_START {
    corvan_module::Binder b(corvan_lookup);
    fw.taskSleep = FW_FN(b, Thalos_TaskSleep);
    fw.lastStatus = FW_FN(b, _BaseImage_lastStatus);
    fw.init = FW_FN(b, MSP_init);
    fw.deInit = FW_FN(b, MSP_deInit);
    fw.config = FW_FN(b, MSP_config);
    fw.query = FW_FN(b, MSP_query);
    fw.control = FW_FN(b, MSP_control);
    fw.malloc = FW_FN(b, VKMM_OSAL_Malloc);
    fw.free = FW_FN(b, VKMM_OSAL_Free);
    fw.time = FW_FN(b, VKMM_OSAL_GetTimeInUnits);
    fw.busUse = FW_FN(b, I2c_busUseCount);
    fw.clients = FW_FN(b, RM_TestClientCount);
    fw.read32 = FW_FN(b, hw_read32);
    return corvan_module::start_task(b, camera_main, "Corvan_CameraStreamTest", 1, 65536);
}
