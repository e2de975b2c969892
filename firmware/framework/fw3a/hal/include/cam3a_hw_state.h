// The 3A manager's hardware state: what the HAL's settings ring and sensor
// history fill in (frame, exposure, gain, white balance, the algorithm
// value, the AF filter coefficient counts) and the camera geometry the
// manager keeps. Exposure in microseconds, gain in the exposure plug-in's
// unit (tenths of EV), as in the sensor block of the ISP settings.
#pragma once
#include <stdint.h>

extern "C" {

// A window of the sensor image in sensor pixels.
typedef struct H3aSensorWindow {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
} H3aSensorWindow;

typedef struct Cam3AHwState {
    uint16_t frame;            // the 3A frame counter (12 bits)
    uint8_t exposureValid;
    uint32_t exposure;         // microseconds
    uint16_t gain;             // tenths of EV
    uint8_t wbPresent;
    uint16_t wb[5];            // the settings' white-balance block: digital gain, four gains
    uint8_t algoPresent;
    uint32_t algoValue;
    uint16_t firCoefficients;  // AF FIR coefficients the manager copies per filter
    uint16_t iirCoefficients;  // AF IIR coefficients per filter
    // Geometry the manager keeps.
    H3aSensorWindow rectA;
    H3aSensorWindow output;    // the camera output window
    H3aSensorWindow crop;
    H3aSensorWindow format;
    uint32_t modeTiming;       // the sensor mode's timing value
    uint32_t lineTime;         // 10 ns units
    uint32_t pixelClock;       // Hz
    uint8_t geometryFlag;
    H3aSensorWindow rectC;
} Cam3AHwState;

}  // extern "C"
