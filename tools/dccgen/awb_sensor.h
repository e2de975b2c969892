// The white-balance plug-in's view of the board's sensor: the grey card of
// the synthetic scene photographed under a black-body light of a given
// colour temperature, its black level taken off as the sensor interface's
// clamp does, summed into H3A AE/AWB windows and reduced to the per-paxel
// R, G and B averages the plug-in's statistics conversion makes of them.
// The white-balance tuning of the board's camera modules takes its grey
// points and reference responses from here.
#pragma once
#include <cstdint>

namespace awb_sensor {

constexpr int kPoints = 4;
// The averages of the strongest channel the four grey points are measured
// at, brightest first.
constexpr uint32_t kLevels[kPoints] = {200, 140, 80, 40};

struct Responses {
    uint16_t r[kPoints], g[kPoints], b[kPoints];
};

// The mean over the windows of the per-paxel averages (8-bit scale: each
// window's sums >> 2, green the mean of its two sums, over its cell count,
// rounded), for the grey card exposed so that the strongest channel is near each
// level.
Responses measure(double kelvin);

// The plug-in's chroma of averages r, g, b (its integer formula).
void chroma(uint32_t r, uint32_t g, uint32_t b, int32_t* cb, int32_t* cr);

}  // namespace awb_sensor
