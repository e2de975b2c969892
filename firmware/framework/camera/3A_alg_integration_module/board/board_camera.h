// The board's camera firmware of socket 0 (the IMX060 module with its
// LV8093 lens), as a board test module opens it: the way the camera
// component does, detection, the system set-up, then "MSP.NEW_CAMERA" with
// the names detection found. Shared by the board test modules that drive
// 3A against the board's camera (the 3A pipe's, the auto-focus loop's);
// with it the camera component's tuning-database server "MSP.DCC_SERVER"
// on the built-in database, which the 3A framework's servers connect to.
#pragma once
#include <cstdint>

#include "fw_module.h"
#include "msp.h"

namespace boardcamera {

struct CameraFirmware {
    decltype(&MSP_init) init = nullptr;
    decltype(&MSP_deInit) deInit = nullptr;
    decltype(&MSP_query) query = nullptr;
    MSP_HANDLE detect = nullptr, sysInit = nullptr, camera = nullptr;
    MSP_HANDLE tuning = nullptr;

    // Binds the image's functions it calls.
    void bind(corvan_module::Binder& b);
    // 0 once the camera is open, else the step that failed (1 detection,
    // 2 and 3 the system set-up, 4 and 5 the camera); a failed open leaves
    // nothing open.
    uint32_t open();
    void close();
    // The tuning server opened (true) in `tuning`; closed by close_tuning().
    bool open_tuning();
    void close_tuning();
};

}  // namespace boardcamera
