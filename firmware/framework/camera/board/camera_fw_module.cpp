// The camera firmware board test's firmware task (loaded into mediacore
// through the board option "appm3.modules"); see camera_fw_control.h.
#include <cstring>

#include "baseimage_frwkconfig.h"
#include "camera_fw.h"
#include "camera_fw_control.h"
#include "fw_module.h"
#include "msp.h"
#include "sys_config.h"
#include "thalos.h"
#include "vkmm_osal.h"

using namespace camerafw;

namespace {

// Table of firmware entry points, filled by the module's start code before the task exists. Taking
// each type by decltype from the firmware's own declaration keeps the signatures in step with its
// headers.
struct Firmware {
    decltype(&Thalos_TaskSleep) taskSleep;
    decltype(&_BaseImage_lastStatus) lastStatus;
    decltype(&MSP_init) init;
    decltype(&MSP_deInit) deInit;
    decltype(&MSP_config) config;
    decltype(&MSP_query) query;
    decltype(&MSP_CAMERAFW_GetShared) getShared;
    decltype(&MSP_CAMERAFW_ReleaseShared) releaseShared;
    decltype(&VKMM_OSAL_Malloc) malloc;
    decltype(&VKMM_OSAL_Free) free;
    decltype(&VKMM_OSAL_GetTimeInUnits) time;
    decltype(&VKMM_OSAL_GetMemCounter) memCounter;
} fw;

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

// Hashes bytes in memory order. The board test hashes 16-bit pixels low byte first, so the two
// results agree for little-endian pixel data.
uint32_t fnv(const uint8_t* p, uint32_t n) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

MSP_COMPONENT_TYPE* comp(MSP_HANDLE h) { return static_cast<MSP_COMPONENT_TYPE*>(h); }

// Packs the arguments into an array of pointer-sized words and passes its address; arguments not
// given are sent as 0. The array lives only for the duration of the call.
uint32_t config(MSP_HANDLE h, uint32_t index, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0, uintptr_t d = 0,
                uintptr_t e = 0) {
    uintptr_t p[5] = {a, b, c, d, e};
    return fw.config(h, index, p);
}

// An early return leaves the remaining words as the board test cleared them. camera_main still
// sets kDone, so the test stops waiting and fails on words such as kSameHandle or kWaits.
void run() {
    MSP_HANDLE sys = nullptr;
    if (fw.init(&sys, "MSP.SYSINIT", MSP_PROFILE_DEFAULT, nullptr) || comp(sys)->open(sys, nullptr)) return;
    // What a detection alone leaves on the heap (a first one also makes
    // what stays for later ones).
    for (int k = 0; k < 2; ++k) {
        const uint32_t d0 = fw.memCounter();
        MSP_HANDLE det = nullptr;
        const char* const* found[3] = {};
        if (fw.init(&det, "MSP.SENSORDETECT", MSP_PROFILE_DEFAULT, nullptr)) return;
        comp(det)->open(det, nullptr);
        fw.query(det, 0, found);
        comp(det)->close(det);
        fw.deInit(det);
        // The second pass overwrites the first, so the word keeps the cost of a repeated detection
        // only.
        ctl()[kDetectionLeft] = fw.memCounter() - d0;
    }
    // Read with the system component open and both detections over, so neither counts towards the
    // difference from kHeapAfter.
    ctl()[kHeapBefore] = fw.memCounter();
    CAMFW_CLIENT_RECORD req{0, 0, 1};
    MSP_HANDLE a = nullptr, b = nullptr;
    ctl()[kFirst] = fw.getShared(&a, &req, nullptr);
    ctl()[kSecond] = fw.getShared(&b, &req, nullptr);
    // The check on a keeps two null handles from counting as a match.
    ctl()[kSameHandle] = a && a == b;
    if (!a) return;
    auto* c = static_cast<CAMERA_FW_CONTEXT*>(comp(a)->pCompPrivate);
    ctl()[kCameras] = (c->cams[0] ? 1u : 0u) | (c->cams[1] ? 2u : 0u);
    // Gives back one of the two uses; a stays in use until the last release below.
    ctl()[kRelease1] = fw.releaseShared(b, 0);

    auto* sysConfig = static_cast<SYS_CONFIG*>(fw.malloc(sizeof(SYS_CONFIG), 0, 0, 0, nullptr));
    memset(sysConfig, 0, sizeof *sysConfig);
    // 16.16 fixed point: 30 << 16 is 1966080.
    const uint32_t rate = 30u << 16;
    memcpy(sysConfig->aBytes + SYS_CONFIG_PORT_FRAME_RATE, &rate, 4);
    CAMERA_API_CONFIG cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.sys = sysConfig;
    cfg.previewExposure = 20000;
    cfg.previewGain = 10;
    cfg.previewKind = 3;
    cfg.bufferWord = 256;
    auto* st = static_cast<CAMERA_API_STATE*>(fw.malloc(sizeof(CAMERA_API_STATE), 0, 0, 0, nullptr));
    memset(st, 0, sizeof *st);
    uint32_t embedded[2], frames[2];
    for (uint32_t& e : embedded) e = uint32_t(uintptr_t(fw.malloc(256, 0, 32, 0, nullptr)));
    st->secondBuffer = embedded;
    ctl()[kSelect] = config(a, 0, 0);
    ctl()[kPreview] = config(a, 1, uintptr_t(st), uintptr_t(&cfg));
    uint16_t wh[2];
    memcpy(wh, st->modeAnswer, 4);
    ctl()[kWidth] = wh[0];
    ctl()[kHeight] = wh[1];
    // Two bytes a pixel: 2016 x 1008 gives 4064256 bytes for each buffer.
    const uint32_t bytes = uint32_t(wh[0]) * wh[1] * 2;
    for (uint32_t& f : frames) f = uint32_t(uintptr_t(fw.malloc(bytes, 0, 32, 0, nullptr)));
    // Two buffers, their lines packed: a line of the mode's width apart.
    ctl()[kStart] = config(a, 3, uintptr_t(st), uintptr_t(frames), 0, 2, uint32_t(wh[0]) * 2);
    uint32_t waits = 0;
    // A failed start skips the loop, so kWaits stays 0.
    for (uint32_t f = 0; f < kFrames && !ctl()[kStart]; ++f) {
        CAMERA_FRAME_WAIT w;
        memset(&w, 0, sizeof w);
        if (fw.query(a, 8, &w)) break;
        ctl()[kFrameBase + 3 * f] = w.address;
        // Taken before the hash, so that the time spent reading some 4 MB doesn't count in the
        // frame's time. The value is in microseconds, cut to 32 bits.
        ctl()[kFrameBase + 3 * f + 1] = uint32_t(fw.time(1000000));
        ctl()[kFrameBase + 3 * f + 2] = fnv(reinterpret_cast<const uint8_t*>(uintptr_t(w.address)), bytes);
        ++waits;
    }
    ctl()[kWaits] = waits;
    ctl()[kStop] = config(a, 4, uintptr_t(st));
    fw.taskSleep(100);
    ctl()[kRelease2] = fw.releaseShared(a, 0);
    // The buffers were handed to the firmware, so they are freed only after the stream stop and
    // the last release.
    for (uint32_t f : frames) fw.free(reinterpret_cast<void*>(uintptr_t(f)));
    for (uint32_t e : embedded) fw.free(reinterpret_cast<void*>(uintptr_t(e)));
    fw.free(st);
    fw.free(sysConfig);
    // Read after the task's own six blocks are freed but before the system component closes, to
    // match the conditions of kHeapBefore.
    ctl()[kHeapAfter] = fw.memCounter();
    comp(sys)->close(sys);
    fw.deInit(sys);
}

// Holds off while the base image status is still -1. kDone is written last, since the board test
// reads the other words once it sees it.
void camera_main(uintptr_t, uintptr_t) {
    while (fw.lastStatus() == -1) fw.taskSleep(1);
    ctl()[kReady] = 1;
    run();
    ctl()[kDone] = 1;
}

}  // namespace

// The whole table must be bound before start_task, because the new task calls through it at once.
CORVAN_MODULE_START {
    corvan_module::Binder b(corvan_lookup);
    fw.taskSleep = FW_FN(b, Thalos_TaskSleep);
    fw.lastStatus = FW_FN(b, _BaseImage_lastStatus);
    fw.init = FW_FN(b, MSP_init);
    fw.deInit = FW_FN(b, MSP_deInit);
    fw.config = FW_FN(b, MSP_config);
    fw.query = FW_FN(b, MSP_query);
    fw.getShared = FW_FN(b, MSP_CAMERAFW_GetShared);
    fw.releaseShared = FW_FN(b, MSP_CAMERAFW_ReleaseShared);
    fw.malloc = FW_FN(b, VKMM_OSAL_Malloc);
    fw.free = FW_FN(b, VKMM_OSAL_Free);
    fw.time = FW_FN(b, VKMM_OSAL_GetTimeInUnits);
    fw.memCounter = FW_FN(b, VKMM_OSAL_GetMemCounter);
    return corvan_module::start_task(b, camera_main, "Corvan_CameraFwTest", 1, 65536);
}
