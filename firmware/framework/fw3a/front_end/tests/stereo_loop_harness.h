// The two-camera closed loop of the 3A framework's tests: code on a test
// board's AppM3 that plays the two-camera 3A provider frame by frame over
// two viewpoints of the synthetic scene, each seen by a sensor of its own
// (its response, its lens with its own sharpest position).
//
// Per frame and camera it renders the scene with the exposure and gain that
// camera's sensor has in effect and with its lens where the lens was at
// each line's exposure, takes the black clamp off and applies the newest
// ring record's sensor-interface gains; computes the AE/AWB statistics over
// the grid of that camera's newest ring record (each 2 x 2 cell's four
// pixels in the sensor's order R, Gr, Gb, B; the count holds the cells with
// no pixel above the record's limit) into 20-byte paxel records, and the AF
// paxels over its AF grid as the ISP model's engine computes them (green
// sum, the two horizontal filters over the record's thresholds); fills both
// cameras' statistics records with the frame's board time, calls the two
// per-frame entries and the status read, stops focus on a result, and hands
// each camera's newest record's sensor exposure and gain to its sensor.
//
// The framework is made with a stereo camera device as the HAL's camera
// descriptor of both cameras, as the provider makes it: the lens moves the
// framework sends reach the device's control (command 0 the left lens, 1
// the right one, control target 2) and move that camera's lens model to the
// move's value or by it (Options::steppingLens), within 0 to kLensTravel.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "cam3a_front_end.h"
#include "cam3a_manager_stereo.h"
#include "camera/scene.h"
#include "hal_manager.h"
#include "msp.h"

namespace stereo_loop {

constexpr uint32_t kArrayWidth = 1296, kArrayHeight = 976;
// A window of the array around the focus target, with grey card at both
// sides of it.
constexpr uint32_t kWindowX = 384, kWindowY = 512, kWindowW = 528, kWindowH = 256;
// The lens models' travel: the park end at 0.
constexpr double kLensTravel = 1023;

struct CameraOptions {
    double response = 1.0;      // the sensor's response (signal per unit light)
    double sharpestLens = 512;  // its lens's sharpest position
    double startLens = 700;     // where its lens is at the start
    bool stuck = false;         // its actuator does not move (nothing reports it)
    sim::camera::Viewpoint view;
    uint64_t seed = 7;
};

struct Options {
    uint32_t latency = 5;  // frames from a decision to the statistics that show it
    double colourTemperature = 5000;
    double lightLevel = 1;
    MSP_COMPONENT_TYPE* dccServer = nullptr;
    // The lens actuators: a voice coil, which takes each move's value as
    // the position (module 42's tuning sends positions), or a stepping
    // motor, which takes it as a signed step count (module 43's).
    bool steppingLens = false;
    CameraOptions cameras[2];
};

// What one frame left, per camera.
struct CameraFrame {
    uint32_t exposure = 0;            // what the sensor had in effect for the frame's statistics
    int32_t gain = 0;                 // tenths of EV
    double card[3] = {0, 0, 0};       // the grey card's mean R, G, B codes out of the sensor interface
    uint32_t wbQ9[4] = {0, 0, 0, 0};  // the newest record's white-balance gains, 512 = 1.0
    uint32_t decidedExposure = 0;     // the frame's exposure output
    int32_t decidedGain = 0;
    double lens = 0;      // the lens model's position at the frame's end
    double lensSeen = 0;  // where the lens was half way through the frame
    uint64_t focus = 0;   // the AF paxels' first filter sums, all paxels
};

struct FrameRecord {
    uint16_t frame = 0;
    CameraFrame cameras[2];
    uint8_t afStatus = 0;
    bool focusStopped = false;
};

class Harness {
public:
    explicit Harness(const Options& o);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Creates the framework and sets both cameras' geometry; false on failure.
    bool open();
    // The provider's first frame: AE/AWB started with every frame number 0.
    void start();
    void frame();
    void run(uint32_t frames) {
        for (uint32_t k = 0; k < frames; ++k) frame();
    }
    void release();

    Cam3AStereoManagerContext* m() const;
    HalIpipeSettingsRing* ring(uint32_t camera) const;
    const sim::camera::Scene& scene(uint32_t camera) const { return cams_[camera].scene; }
    double lens(uint32_t camera) const { return cams_[camera].lens; }
    // The grey card's part of the window (window columns), beside the focus
    // target as both cameras see it.
    static bool on_card(uint32_t x) { return x < 48 || x >= kWindowW - 48; }

    Cam3AStereoFwHandle* handle = nullptr;
    std::vector<FrameRecord> frames;
    Cam2AStatus status[2]{};
    // Called each frame with each camera's AE/AWB paxel records (20 bytes
    // each, row order) and the grid.
    std::function<void(uint32_t camera, const uint8_t* records, uint32_t across, uint32_t down)> onStatistics;
    // The values of the lens moves each lens was sent, by camera.
    std::vector<int32_t> moves[2];

    // The stereo camera's control (a C callback).
    MSP_ERROR_TYPE control(uint32_t command, void* param);

private:
    struct Pending {
        uint32_t visible;
        uint32_t exposure;
        int32_t gain;
    };
    struct Camera {
        explicit Camera(const sim::camera::SceneConfig& c) : scene(c) {}
        sim::camera::Scene scene;
        CameraOptions o;
        double lens = 0;
        std::vector<std::pair<uint64_t, double>> lensTrail;  // board ns, position from then on
        std::vector<Pending> sensor;
        std::vector<uint16_t> raw;
        std::vector<uint8_t> aewb, af;
    };
    void render(uint32_t k, uint64_t frameStartNs, CameraFrame& r);
    void aewb_statistics(uint32_t k, const HalIpipeRecord& rec);
    uint64_t af_statistics(uint32_t k, const HalIpipeRecord& rec);
    void hand_over(uint32_t k);
    double lens_at(const Camera& c, uint64_t ns) const;

    Options o_;
    std::vector<Camera> cams_;
    MSP_COMPONENT_TYPE device_{};
    HalCameraDevice halDevice_{};
    uint16_t frameNo_ = 0;
    uint32_t count_ = 0;
};

}  // namespace stereo_loop
