// The synthetic scene that the camera models photograph: a radiance per
// point of the sensor's pixel array, rendered into 10-bit Bayer frames as
// a sensor would expose them. It holds a neutral grey card as background,
// six colour patches of known reflectance, dark fiducial squares at the
// corners with a cross at the centre, a horizontal brightness ramp and a
// focus target of fine stripes whose blur grows with the distance between
// the lens position and the scene's sharpest one. The light is a tinted
// illuminant of a given colour temperature, optionally flickering at 100 or
// 120 Hz (integrated over each line's exposure window, so that a rolling
// shutter shows bands), plus the flash light the caller adds, which has
// its own colour: that of a black body at the flash's colour temperature.
//
//   raw_c = clip(black + k x reflectance_c x response_c x exposure x gain
//                x level x (ambient x illum_c + flash x flash_c)
//                + noise, 0, 1023)
//
// illum_c and flash_c are the two sources' channel ratios to their green,
// so the flash's amount is the light it adds in green, in units of the
// illuminant's green.
//
// Everything a test needs to judge a picture or statistics against is
// published: layout, reflectances, the grey card's level, the illuminant's
// channel ratios and neutral white-balance gains, the sharpest lens
// position and the flicker frequency.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "camera/isp_model.h"
#include "simcop/face_pattern.h"

namespace sim {
namespace camera {

// The 2 x 2 cell order of a sensor (the colour at top-left, top-right,
// bottom-left, bottom-right). Every sensor model of ours is Rggb.
enum class CellOrder { Rggb = 0, Grbg = 1, Gbrg = 2, Bggr = 3 };
enum Channel { kR = 0, kG = 1, kB = 2 };

struct SceneConfig {
    uint64_t seed = 1;
    double colour_temperature_k = 5000;
    // The flash's own colour temperature. A photographic flash tube gives
    // light near daylight; 5500 K is a common figure for one.
    double flash_colour_temperature_k = 5500;
    double light_level = 1;         // the illuminant's intensity (1: a bright daylight scene)
    double flicker_hz = 0;          // 0: steady light; 100 or 120
    double flicker_depth = 0.3;     // relative modulation of the light
    double sharpest_lens = 512;     // lens position of the sharpest focus
    double blur_per_step = 0.02;    // blur (pixels, one sigma) per lens step away from it
    double read_noise = 1.0;        // codes (one sigma); 0 with shot_noise 0: no noise
    double shot_noise = 0.05;       // noise variance per code of signal
    // Faces drawn over the layout (array pixels; the painter's levels
    // 0 to 255 read as reflectance / 255), the parametric face the
    // face-detect engine model looks for.
    std::vector<simcop::FaceShape> faces;
    // The faces' eyes red, as a flash lights a retina: the eye ellipses of
    // every face take the reflectances Scene::kRedEye in place of the
    // face's dark eye level.
    bool red_eyes = false;
    // A backlit scene in place of the chart: a dark subject
    // (kBacklitSubject) standing before a bright background
    // (kBacklitBackground), with the four corner squares kept.
    bool backlit = false;
    // The camera's motion: the scene point that array pixel (x, y) shows
    // in a frame starting at t ns is (x + dx, y + dy), {dx, dy} = viewpoint(t).
    // Empty: the camera stands still.
    std::function<std::pair<double, double>(uint64_t)> viewpoint;
    // A radial lens distortion (an empty table: none). The array shows at
    // each point p the scene point u that the radial model
    //   S(u) = c + (u - c) x table(|u - c| / step) / 8192
    // (256 entries, linearly interpolated, the last one beyond) puts at p,
    // so that the coprocessor's lens-distortion engine given the same table
    // about the same centre and scale takes the picture back to the scene.
    std::vector<uint16_t> distortion_table;
    double distortion_cx = 0, distortion_cy = 0;  // the centre, array pixels
    double distortion_step = 1;                   // array pixels per table entry
};

// Where a camera of a stereo pair sees the scene from: its objects shifted
// horizontally by a disparity that depends on their distance (the near
// ones, the colour patches and the focus target, by near_dx; the
// background's marks, the ramp and the fiducials, by far_dx) and the whole
// scene shifted vertically by dy (a misaligned second camera), all in
// array pixels. The first camera's viewpoint is all zeros. A camera of
// the pair has its own lens: focus_dlens is where its focus is sharpest
// less the scene's sharpest lens position (lens units; 0 for the first).
struct Viewpoint {
    double near_dx = 0;
    double far_dx = 0;
    double dy = 0;
    double focus_dlens = 0;
};

struct SensorGeometry {
    uint32_t array_width = 1296, array_height = 976;  // the pixel array
    uint32_t x = 0, y = 0;                              // window in the array
    uint32_t width = 1296, height = 976;                // window size in array pixels
    uint32_t binning = 1;                               // 1 or 2 (each direction)
    CellOrder order = CellOrder::Rggb;
    Viewpoint view;                                     // the second camera's of a stereo pair
};

struct Exposure {
    double exposure_us = 10000;
    double analog_gain = 1.0;
    double digital_gain = 1.0;
    double line_time_us = 30;
    uint64_t frame_start_ns = 0;       // start of line 0's exposure
    // Lens position as a function of board time (ns); constant 512 when empty.
    std::function<double(uint64_t)> lens;
    // Added flash light: what it adds in green, in units of the
    // illuminant's green; red and blue take the flash's own colour.
    double flash = 0;
    // Further added flash light over a line's exposure window [t0, t1)
    // (board time, ns): its mean over the window, in the same units.
    std::function<double(uint64_t, uint64_t)> flash_window;
};

struct Rect {
    double x0, y0, x1, y1;  // array pixels, [x0, x1) x [y0, y1)
};
struct Patch {
    Rect rect;
    double reflectance[3];
};

class Scene {
public:
    explicit Scene(const SceneConfig& cfg = SceneConfig{});

    isp::RawFrame render(const SensorGeometry& g, const Exposure& e) const;
    // Lines [first, end) of the frame render() makes, the same samples
    // (a receiver takes a frame's lines as they are read out): a frame
    // of end - first lines.
    isp::RawFrame render_lines(const SensorGeometry& g, const Exposure& e, uint32_t first, uint32_t end) const;
    // The colour of pixel (x, y) of a frame in `order`.
    static Channel colour_at(CellOrder order, uint32_t x, uint32_t y);

    // ---- known values -------------------------------------------------
    static constexpr uint32_t kBlack = 64;    // black level, codes
    static constexpr double kGreyReflectance = 0.4;
    // Codes above black per microsecond of exposure at unit gain for the
    // grey card in channel c (steady light, no flash).
    double grey_level_per_us(Channel c) const;
    // The illuminant times the channel response, relative to green.
    double channel_ratio(Channel c) const;
    // The same for the flash's light alone.
    double flash_channel_ratio(Channel c) const;
    // Q9 white-balance gains (512 = 1.0) for R, Gr, Gb, B that make the
    // grey card neutral.
    void neutral_gains_q9(uint32_t gains[4]) const;
    double sharpest_lens() const { return cfg_.sharpest_lens; }
    // The sharpest lens position of the camera that sees the scene from `v`.
    double sharpest_lens(const Viewpoint& v) const { return cfg_.sharpest_lens + v.focus_dlens; }
    double flicker_hz() const { return cfg_.flicker_hz; }
    const SceneConfig& config() const { return cfg_; }

    // Layout, for an array of `w` x `h` pixels (the first camera's view;
    // shifted(...) gives another viewpoint's).
    static std::vector<Rect> fiducials(uint32_t w, uint32_t h);      // dark squares; the last two form the cross
    static std::vector<Patch> patches(uint32_t w, uint32_t h);
    static Rect ramp(uint32_t w, uint32_t h);                        // reflectance 0.05 at x0 to 0.95 at x1
    static Rect focus_target(uint32_t w, uint32_t h);
    static Rect shifted(const Rect& r, double dx, double dy) { return {r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy}; }
    static constexpr double kFiducialReflectance = 0.03;
    static constexpr double kFocusPeriod = 6;                       // stripe period, array pixels
    // The backlit scene: the subject's rectangle and the two reflectances
    // (the subject at 4 % of full scale where the background is at 70 %).
    static Rect backlit_subject(uint32_t w, uint32_t h);
    static constexpr double kBacklitBackground = 0.875;
    static constexpr double kBacklitSubject = 0.05;
    // The red eyes' reflectances (R, G, B): about the luma of the face's
    // own eyes, deep red.
    static constexpr double kRedEye[3] = {0.75, 0.20, 0.15};
    // The centres of a face's two eyes in scene points (its box as the
    // picture shows it, turned by the face's angle), left eye of the
    // upright face first.
    static std::vector<std::pair<double, double>> eyes(const simcop::FaceShape& f);

    // Where scene point (x, y) shows in the array under the configured
    // radial distortion, S above (the point itself without one).
    std::pair<double, double> distorted(double x, double y) const;

    // Reflectance of channel c at scene point (x, y) with the focus
    // target blurred by `sigma` pixels (the faces over the layout).
    double reflectance(double x, double y, Channel c, uint32_t w, uint32_t h, double sigma) const;

private:
    struct Layout;
    // `a`: the focus stripes' amplitude (1 when sharp).
    double reflectance(const Layout& l, double x, double y, Channel c, double a) const;
    SceneConfig cfg_;
    double illum_[3];
    // The flash's channel ratios to green over the illuminant's: a line
    // lit by ambient a and flash f takes a + f x flash_per_illum_[c] times
    // the illuminant's light in channel c.
    double flash_per_illum_[3];
    double flash_illum_[3];
    // Under a radial distortion: the reflectance of every pixel of the
    // last frame geometry rendered (with each line's focus-stripe
    // amplitude), reused while the geometry and a line's amplitude repeat.
    struct WarpCache {
        std::mutex mx;
        std::vector<double> key;
        std::vector<float> refl;
        std::vector<double> amplitude;
    };
    std::shared_ptr<WarpCache> warp_ = std::make_shared<WarpCache>();
    // What the bands of a frame share, kept from one band to the next.
    struct BandCache;
    std::shared_ptr<BandCache> bands_;
};

}  // namespace camera
}  // namespace sim
