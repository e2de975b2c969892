// The board's camera firmware of socket 0 for board test modules (see
// board_camera.h).
#include "board_camera.h"

namespace boardcamera {

// Opens sensor detection, the system set-up and the camera in that order, and takes them down in
// reverse. The calls go through the pointers bound here, so bind() comes before everything else. A
// non-null handle marks what is up, which lets close() clean up after an open() that stopped
// halfway. The tuning server is separate: close() leaves it alone.
void CameraFirmware::bind(corvan_module::Binder& b) {
    init = FW_FN(b, MSP_init);
    deInit = FW_FN(b, MSP_deInit);
    query = FW_FN(b, MSP_query);
}

uint32_t CameraFirmware::open() {
    const char* const* lists[3] = {};
    uint32_t step = 0;
    if (init(&detect, "MSP.SENSORDETECT", MSP_PROFILE_DEFAULT, nullptr) || query(detect, 0, lists)) {
        step = 1;
    } else {
        const char* names[7] = {};
        // At most six names are copied, so the seventh entry stays null and ends the list even
        // when detection found more.
        for (uint32_t n = 0; lists[0] && n < 6 && lists[0][n]; ++n) names[n] = lists[0][n];
        MSP_APPCBPARAM_TYPE cb{nullptr, nullptr};
        if (init(&sysInit, "MSP.SYSINIT", MSP_PROFILE_DEFAULT, nullptr)) step = 2;
        else if (static_cast<MSP_COMPONENT_TYPE*>(sysInit)->open(sysInit, nullptr)) step = 3;
        else if (init(&camera, "MSP.NEW_CAMERA", MSP_PROFILE_DEFAULT, &cb)) step = 4;
        else if (static_cast<MSP_COMPONENT_TYPE*>(camera)->open(camera, names)) step = 5;
    }
    // After step 2 or later `detect` is set as well, so the failed step's predecessors are
    // released here and not by the caller.
    if (step) close();
    return step;
}

void CameraFirmware::close() {
    if (camera) {
        static_cast<MSP_COMPONENT_TYPE*>(camera)->close(camera);
        deInit(camera);
    }
    if (sysInit) {
        static_cast<MSP_COMPONENT_TYPE*>(sysInit)->close(sysInit);
        deInit(sysInit);
    }
    if (detect) deInit(detect);
    camera = sysInit = detect = nullptr;
}

bool CameraFirmware::open_tuning() {
    if (init(&tuning, "MSP.DCC_SERVER", MSP_PROFILE_DEFAULT, nullptr) != MSP_ERROR_NONE || !tuning) return false;
    auto* d = static_cast<MSP_COMPONENT_TYPE*>(tuning);
    uint32_t marker[2] = {0xBABACECAu, 0};
    // A failed open keeps the handle in `tuning`, so close_tuning() is still needed after a false
    // return from here.
    return d->open && d->open(tuning, marker) == MSP_ERROR_NONE;
}

void CameraFirmware::close_tuning() {
    if (tuning) deInit(tuning);
    tuning = nullptr;
}

}  // namespace boardcamera
