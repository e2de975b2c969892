// The sample program of the board: a host program that gets the firmware's
// sample component through the host's OpenMAX core, sets it up, streams
// pictures through it, checks every packed picture that comes back, frees
// it and lets the firmware end. Its image is the host link stack with the
// program beside it; the program starts by itself once the link is up,
// unless the board option "app.autostart" is 0 (then a test calls
// OmxSampleApp_run from its own host threads) or "app.job" names another
// program of the image ("sample" names this one).
#pragma once
#include <cstdint>

#define OMX_SAMPLE_APP_API __attribute__((visibility("default")))

extern "C" {

typedef struct OmxSampleApp_Summary {
    uint32_t nPid;             // the simulated host process it ran as
    uint32_t nCalls;           // calls sent to the firmware
    uint32_t nPictures;        // pictures sent
    uint32_t nBuffersIn;       // input buffers passed (EmptyThisBuffer)
    uint32_t nBuffersOut;      // output buffers passed (FillThisBuffer)
    uint32_t nEvents;          // callbacks received
    uint32_t nEmptyDone;
    uint32_t nFillDone;
    uint32_t nBadPictures;     // packed pictures that did not match what was sent
    uint32_t nOutOfOrder;      // callbacks that came out of the expected order
    int32_t nFirmwareExit;     // status of "fxnExit" (1: not called)
    int32_t nError;            // 0, or the OpenMAX error that stopped the run
    const char* pFailedStep;   // what failed, or null
} OmxSampleApp_Summary;

// Runs the program as host process `pid` with `pictures` pictures (the last
// one carries end of stream); calls the firmware's "fxnExit" at the end when
// `exitFirmware` is non-zero. Returns 0 when every step and check passed.
OMX_SAMPLE_APP_API int32_t OmxSampleApp_run(uint32_t pid, uint32_t pictures, int exitFirmware,
                                            OmxSampleApp_Summary* summary);

}  // extern "C"
