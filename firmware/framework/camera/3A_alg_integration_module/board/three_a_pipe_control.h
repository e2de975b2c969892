// The words between the 3A pipe's board test and its firmware task
// (three_a_pipe_module.cpp, the test module mediacore loads for the test),
// in shared region 1. The task runs a pipe of the scripted head node, the
// 3A node and the extra-data node over the synthetic scene, one frame at a
// time, and reports below; per frame the head node notes the exposure and
// gain in effect and the ring records the frame added.
#pragma once
#include <cstdint>

namespace threeapipe {

constexpr uint32_t kControl = 0xA0054000u + 0xAB000u;
constexpr uint32_t kFrames = 120;      // frames of the first run
constexpr uint32_t kFocusFrames = 90;  // frames after the focus request
constexpr uint32_t kRestartFrames = 20; // frames after the restart
constexpr double kLightLevel = 0.25;     // the scene's 3200 K lamp, indoors
constexpr uint32_t kAllFrames = kFrames + kFocusFrames + kRestartFrames;

enum Word : uint32_t {
    kReady = 0,       // 1 once the framework set-up is done
    kOpen,            // the pipe's open status
    kStart,           // its start status
    kLeft,            // frames reported by the extra-data node to the owner
    kFocusEvents,     // port-1 events of the 3A node seen by the owner
    kFocusStatus,     // the last af.status of OWNER_DATA
    kStop,            // the stop's status
    kStoredWords,     // non-zero words in the stored context after the stop
    kRestart,         // the second start's status
    kClose,           // close and deInit (close << 16 | deInit)
    kGainSteps,       // steps of the sensor's gain table
    kDone,            // 1 when the task has ended
    kWb = 12,         // four words: the ISP white-balance gains (Q9) after the first run
    kFrameBase = 16,  // per frame: exposure (us), gain (tenths of EV) in effect, ring records added
    kWbTemperature = kFrameBase + 3 * kAllFrames,  // the white-balance estimate (K) after the first run
    kServers,         // 0 when the camera's tuning server opened
    // The exposure plug-in's measurement set-up, for the test's grey-card
    // target: once after the start (kExposureStart) and after the first run
    // (kExposureEnd), each paxels across, down, cells per paxel and the
    // white-balance gains it weighs R, G and B by (8 fractional bits).
    kExposureStart,
    kExposureEnd = kExposureStart + 6,
    kTuned = kExposureEnd + 6,  // 1 once the tuning and kExposureStart are written
    kTuningFromDb,    // the plug-in's flag: its tuning came from the database
    kStartExposure,   // written by the test: the sensor's exposure at the start (us)
    kStartStep,       // and its gain step, plus one (0: not written yet)
    kCamera,          // the camera firmware's open status (MSP.NEW_CAMERA on socket 0)
    // Written by the test: the address of its function giving the lens's
    // position now (the LV8093 model's), which the head node's optics read.
    kLensFunction,
    // Written by the test: 1 runs the pipe with the 3A manager's stand-in
    // families of the image (the connect hook set before the pipe opens,
    // cleared after it closed) in place of the image's plug-ins.
    kStubFamilies,
    // The families the framework connected that are the stand-ins' entry
    // sets: exposure 1, white balance 2, focus 4.
    kFamilies,
    // With the stand-ins: the frames the exposure and the white-balance
    // instances processed in the first run.
    kStubAeFrames,
    kStubAwbFrames,
    kIsp,             // the ISP's open status (0: open)
    kIspFrames,       // frames whose AE/AWB statistics the ISP's H3A delivered
    kIspAfFrames,     // and those whose AF statistics it delivered
    kRequests,        // exposure requests (camera firmware config 6) applied
    kDelays,          // four words: the sensor's exposure delay line parameters
    kNumWords = kDelays + 4,
    // The plug-in's tuning record as it holds it (its list pointers are the
    // firmware's and mean nothing to the test).
    kTuning = kNumWords,
};
constexpr uint32_t kRegionWords = 1024;  // the control page's words
using LensFunction = double (*)();

}  // namespace threeapipe
