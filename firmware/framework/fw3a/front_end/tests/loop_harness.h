// The closed loop of the 3A framework's tests: code on a test board's
// AppM3 that plays the 3A provider frame by frame over the synthetic scene.
// Per frame it renders the scene with the exposure and gain the sensor
// stand-in has in effect, passes it through the sensor interface as the
// ISP does before its statistics and its pipeline: the black clamp (the
// camera's set-up for the sensor, an option: the ring records never carry
// the clamp group until the statistics-parameter generator loads it from
// the tuning), then the newest record's gains; computes the AE/AWB
// statistics over the grid of
// the newest ring record's AE/AWB window (sums of each 2 x 2 cell's four
// pixels in the sensor's cell order R, Gr, Gb, B, cells with a pixel above
// the window's limit left out and not counted) into the 20-byte paxel
// records the plug-ins read, and AF statistics over the newest record's AF
// grid; fills both statistics records, calls the two per-frame entries and
// the status read, stops focus on a result, and hands the newest record's
// sensor exposure and gain to the sensor stand-in.
//
// The sensor stand-in applies an exposure decided at frame f so that it
// shows in the statistics of frame f + latency (the HAL's history assumes
// 5); the record written at frame r carries the decision of frame r - 1.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "cam3a_front_end.h"
#include "cam3a_stub_alg.h"
#include "camera/scene.h"

namespace loop {

// A sensor window of the scene's array that holds nothing but the grey card.
constexpr uint32_t kArrayWidth = 1296, kArrayHeight = 976;
constexpr uint32_t kWindowX = 160, kWindowY = 392, kWindowW = 416, kWindowH = 132;

struct Options {
    uint32_t latency = 5;          // frames from a decision to the statistics that show it
    double colourTemperature = 5000;
    double flickerHz = 0;          // the light's flicker (0, 100 or 120 Hz)
    double lightLevel = 1;         // the light's intensity (the scene's light level)
    // The sensor mode: its window of the array and its line time (10 ns
    // units); frames start 1/30 s apart.
    uint32_t windowX = kWindowX, windowY = kWindowY, windowW = kWindowW, windowH = kWindowH;
    uint32_t lineTime = 3000;
    // Codes the sensor interface's black clamp takes off: the scene's black
    // level for the image's own plug-ins; 0 leaves the black level in the
    // statistics, as the stand-in families are written for.
    uint32_t blackClamp = 0;
    MSP_COMPONENT_TYPE* dccServer = nullptr;  // the tuning database's server, if any
    uint32_t startExposure = 0;    // microseconds; 0 keeps the stub's own start
    int32_t startGain = 0;         // tenths of EV
    bool stubFamilies = true;      // connect the stand-in families whatever the image's connection takes
};

// What one frame left.
struct FrameRecord {
    uint16_t frame = 0;
    uint32_t ringWrites = 0;        // records the frame added to the ring
    uint32_t exposure = 0;          // what the sensor had in effect for the frame's statistics
    int32_t gain = 0;
    double card[3] = {0, 0, 0};     // the window's mean R, G, B codes out of the sensor interface
    uint32_t wbQ9[4] = {0, 0, 0, 0};  // the newest record's white-balance gains, 512 = 1.0
    uint8_t afStatus = 0;
    bool focusStopped = false;
    bool saturated = false;         // every statistics cell was left out
    uint32_t aeProcessed = 0;       // the stand-in families' process calls so far (0 with the real ones)
    uint32_t awbProcessed = 0;
    uint32_t decided = 0;           // the exposure the frame's exposure step decided
};

class Harness {
public:
    explicit Harness(const Options& o = Options{});
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Creates the framework and sets the camera geometry; false on failure.
    bool open(const char* name = "Virezav");
    // The provider's first frame: start AE/AWB with both frame numbers 0.
    void start();
    // One later frame.
    void frame();
    void run(uint32_t frames) {
        for (uint32_t k = 0; k < frames; ++k) frame();
    }
    void release();

    Cam3AManagerContext* m() const { return handle ? handle->manager : nullptr; }
    HalIpipeSettingsRing* ring() const { return handle ? handle->hal->ipipe : nullptr; }
    StubAeInstance* ae() const { return static_cast<StubAeInstance*>(m()->exposure.plugin.handle); }
    StubAwbInstance* awb() const { return static_cast<StubAwbInstance*>(m()->balance.plugin.handle); }
    StubAfInstance* af() const { return static_cast<StubAfInstance*>(m()->focus.plugin.handle); }
    const sim::camera::Scene& scene() const { return scene_; }
    // The exposure (us at gain 1) that puts the grey card's green at the
    // exposure stub's target.
    double right_exposure() const;

    Cam3AFwHandle* handle = nullptr;
    std::vector<FrameRecord> frames;
    // Called in each frame after the provider's steps, before the entries.
    std::function<void(Cam3AManagerContext*)> beforeEntries;
    Cam2AStatus status{};
    // Counts the ring records written by `fn` (at most the ring's size).
    template <typename F>
    uint32_t count_writes(F fn) {
        mark_ring();
        fn();
        return ring_written();
    }

private:
    void mark_ring();
    uint32_t ring_written();
    void render(FrameRecord& r);
    void aewb_statistics(const HalIpipeRecord& rec);
    void af_statistics(const HalIpipeRecord& rec);
    void hand_over(uint16_t frame);

    Options o_;
    sim::camera::Scene scene_;
    std::vector<uint16_t> raw_;
    double card_[3] = {0, 0, 0};
    std::vector<StubAewbPaxel> aewb_;
    std::vector<uint8_t> afBuf_;
    struct Pending {
        uint32_t visible;
        uint32_t exposure;
        int32_t gain;
    };
    std::vector<Pending> sensor_;
    uint32_t renderedExposure_ = 0;
    int32_t renderedGain_ = 0x7FFFFFFF;
    uint32_t renderedClamp_ = 0;
    uint32_t renderedGains_[4] = {0, 0, 0, 0};
    uint16_t frameNo_ = 0;
    uint32_t count_ = 0;  // frames since the start
    uint32_t markIndex_ = 0;
    StubAewbPaxel* aewbStore_ = nullptr;  // firmware-side buffers
    uint8_t* afStore_ = nullptr;
};

}  // namespace loop
