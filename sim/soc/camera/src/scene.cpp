#include "camera/scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

namespace sim {
namespace camera {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCodesPerUs = 0.1;                       // k: codes per us per unit radiance
constexpr double kResponse[3] = {0.85, 1.0, 0.75};        // channel response of the sensor
constexpr double kWavelengthNm[3] = {610, 540, 465};      // where each channel looks at the light

// Spectral radiance of a black body at `nm`, up to a constant.
double planck(double nm, double kelvin) {
    double l = nm * 1e-9;
    return 1.0 / (std::pow(l, 5) * (std::exp(1.4388e-2 / (l * kelvin)) - 1.0));
}

// 1 inside [a, b), falling to 0 over one pixel at each edge.
// Whether unit point (u, v) of an upright face lies in one of its eyes
// (the face description's eye ellipses).
bool in_eye(double u, double v, const simcop::FaceShape& f) {
    const double eyeV = 0.41 * f.eyeHeight;
    for (double eu : {0.5 - 0.17 * f.eyeSpacing, 0.5 + 0.17 * f.eyeSpacing}) {
        const double du = (u - eu) / 0.09, dv = (v - eyeV) / 0.055;
        if (du * du + dv * dv <= 1) return true;
    }
    return false;
}

// A face's reflectance in channel c at scene point (x, y), or -1 outside
// its head; with red eyes its eyes take Scene::kRedEye.
double face_reflectance(const simcop::FaceShape& f, double x, double y, Channel c, bool redEyes) {
    double u, v;
    simcop::face_unturn((x - (f.cx - f.size / 2)) / f.size, (y - (f.cy - f.size / 2)) / f.size, f.angle, u, v);
    if (u < 0 || v < 0 || u > 1 || v > 1) return -1;
    const double l = simcop::face_level(u, v, f);
    if (l < 0) return -1;
    if (redEyes && in_eye(u, v, f)) return Scene::kRedEye[c];
    return std::clamp(f.skin - (1 - l) * f.contrast, 0.0, 255.0) / 255.0;
}

double cover1(double v, double a, double b) {
    return std::clamp(v - a + 0.5, 0.0, 1.0) * std::clamp(b - v + 0.5, 0.0, 1.0);
}
double cover(const Rect& r, double x, double y) {
    if (x <= r.x0 - 0.5 || x >= r.x1 + 0.5 || y <= r.y0 - 0.5 || y >= r.y1 + 0.5) return 0;
    return cover1(x, r.x0, r.x1) * cover1(y, r.y0, r.y1);
}

uint64_t mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The inverse of the normal distribution at 4096 points (Acklam's rational
// approximation): a normal deviate from the top 12 of 32 random bits.
const double* normal_table() {
    static const std::vector<double> table = [] {
        std::vector<double> t(4096);
        for (int i = 0; i < 4096; ++i) {
            double p = (i + 0.5) / 4096;
            static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                                       1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00};
            static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                       6.680131188771972e+01, -1.328068155288572e+01};
            static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                       -2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00};
            static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                       3.754408661907416e+00};
            double q, r;
            if (p < 0.02425) {
                q = std::sqrt(-2 * std::log(p));
                t[i] = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
                       ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
            } else if (p > 1 - 0.02425) {
                q = std::sqrt(-2 * std::log(1 - p));
                t[i] = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
                       ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
            } else {
                q = p - 0.5;
                r = q * q;
                t[i] = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
                       (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
            }
        }
        return t;
    }();
    return table.data();
}

// The same deviates in steps of 2^-24 (each below 4 in size).
const int32_t* normal_steps() {
    static const std::vector<int32_t> table = [] {
        const double* n = normal_table();
        std::vector<int32_t> t(4096);
        for (size_t i = 0; i < t.size(); ++i) t[i] = int32_t(std::lround(n[i] * 16777216.0));
        return t;
    }();
    return table.data();
}

// The index of the deviate that 32 random bits pick.
inline uint32_t deviate_index(uint32_t bits) { return bits >> 20; }

// The stripes' amplitude after a Gaussian blur of `sigma` pixels.
double stripe_amplitude(double sigma) {
    return sigma == 0 ? 1.0
                      : std::exp(-2.0 * kPi * kPi * sigma * sigma / (Scene::kFocusPeriod * Scene::kFocusPeriod));
}

// std::round(v) clipped to 0-1023, without the library call: v rounds half
// away from zero, and everything below 0.5 (a NaN too) clips to 0. Worked
// out on the value's bits, in integers: the emulator runs every
// floating-point step through a call of its own. The bits of the doubles
// that are not negative order as their values; the negative ones and the
// NaNs lie above +infinity's.
inline uint16_t code_of(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    constexpr uint64_t kHalf = 0x3FE0000000000000ull, kTop = 0x408FF40000000000ull;  // 0.5, 1022.5
    constexpr uint64_t kInfinity = 0x7FF0000000000000ull;
    if (b < kHalf || b > kInfinity) return 0;
    if (b >= kTop) return 1023;
    // v = m 2^(e - 52) with e from -1 to 9: floor(v + 0.5).
    const int e = int(b >> 52) - 1023;
    const uint64_t m = (b & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
    return uint16_t((m + (uint64_t(1) << (51 - e))) >> (52 - e));
}

// A shape of the layout as a frame's columns meet it.
enum ShapeKind { kPatch, kRamp, kTarget, kFiducial, kFace, kSubject };
struct Shape {
    Rect rect;
    ShapeKind kind;
    const double* refl;  // a patch's reflectances
    const simcop::FaceShape* face;
    uint32_t from, to;   // its columns [from, to)
    std::vector<double> across, value;
};

// A shape that a line meets, and its cover down on that line.
struct Met {
    const Shape* shape;
    double down;
    bool operator==(const Met&) const = default;
};

// The grey card's codes in one of a line's two colours, one for each of
// the 4096 noise deviates, worked out when first met: they hold while the
// card's signal and noise stay the same from line to line.
struct Grey {
    double base = 0, sd = 0;
    bool noisy = false;  // sd > 0
    // The base in steps of 2^-44 and the deviation in steps of 2^-20, and
    // how far (in steps of 2^-44) base + sd x deviate worked out in them
    // can lie from the floating-point sum; `fixed` off where the values
    // are too large for the steps.
    bool fixed = false;
    int64_t baseQ = 0, tolQ = 0;
    int32_t sdQ = 0;
    uint32_t generation = 0;
    std::vector<uint32_t> known = std::vector<uint32_t>(4096, 0);
    std::vector<uint16_t> code = std::vector<uint16_t>(4096, 0);

    // Holds the codes of this signal and deviation (the ones held so far
    // are dropped when they change).
    void hold(double b, double s) {
        if (generation != 0 && b == base && s == sd) return;
        base = b;
        sd = s;
        noisy = s > 0;
        // Rounding the base and the deviation puts the sum at most 1/2 and
        // sd 2^19 + 4 x 2^23 + 1/4 steps away from base + sd x deviate;
        // the floating-point sum lies within 2^-9 (2048 + 8 sd) of that.
        fixed = s >= 0 && s < 1024 && b > -2048 && b < 2048;
        if (fixed) {
            baseQ = std::llround(b * 17592186044416.0);
            sdQ = noisy ? int32_t(std::lround(s * 1048576.0)) : 0;
            tolQ = int64_t(s * 524288.0) + (int64_t(1) << 25) + 256;
        }
        if (++generation == 0) {
            std::fill(known.begin(), known.end(), 0);
            generation = 1;
        }
    }
    // The code of deviate i (0 without noise): base plus the noise, rounded.
    // In integers where the sum is not within its error of a half (the
    // codes' edges): the emulator runs each floating-point step through a
    // call of its own.
    uint16_t at(const double* normal, const int32_t* normalQ, uint32_t i) {
        if (known[i] != generation) {
            known[i] = generation;
            if (fixed) {
                constexpr int64_t kOne = int64_t(1) << 44;
                const int64_t v = baseQ + int64_t(sdQ) * normalQ[i] + kOne / 2;  // the sum plus a half
                const int64_t frac = v & (kOne - 1);
                if (frac >= tolQ && frac <= kOne - tolQ) {
                    const int64_t n = v >> 44;
                    code[i] = uint16_t(n < 1 ? 0 : n > 1022 ? 1023 : n);
                    return code[i];
                }
            }
            double noise = 0;
            if (noisy) noise = sd * normal[i];
            code[i] = code_of(base + noise);
        }
        return code[i];
    }
};

// Codes of the reflectances that repeat along a line (the inside of a
// patch, a fiducial, the backlit subject), in one of the line's two
// colours: a few tables picked by the signal and deviation, kept from line
// to line and frame to frame while the light stays the same.
struct Repeats {
    static constexpr uint32_t kTables = 32;
    Grey tables[kTables];
    Grey& of(double base, double sd) {
        uint64_t a, b;
        std::memcpy(&a, &base, sizeof a);
        std::memcpy(&b, &sd, sizeof b);
        const uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
        Grey& t = tables[uint32_t(h >> 32) % kTables];
        t.hold(base, sd);
        return t;
    }
};

}  // namespace

struct Scene::Layout {
    std::vector<Patch> patches;
    std::vector<Rect> fiducials;
    Rect ramp, target, subject;
    Layout(uint32_t w, uint32_t h)
        : patches(Scene::patches(w, h)), fiducials(Scene::fiducials(w, h)), ramp(Scene::ramp(w, h)),
          target(Scene::focus_target(w, h)), subject(Scene::backlit_subject(w, h)) {}
};

// What the bands of a frame, and the frames of a steady geometry, share:
// for each of the last geometries rendered (the two cameras of a stereo
// pair take turns band by band), its layout, columns and shapes, the grey
// card's codes in each of the four colours of the pattern, the codes of
// repeated reflectances and the last lines' reflectances.
struct Scene::BandCache {
    struct Entry;
    std::mutex mx;
    static constexpr size_t kEntries = 3;
    std::unique_ptr<Entry> entries[kEntries];
    uint64_t used[kEntries] = {};
    uint64_t clock = 0;
    // The entry of this geometry's key, or the one used longest ago.
    Entry& of(const std::vector<double>& key);
};

struct Scene::BandCache::Entry {
    std::vector<double> key;
    std::unique_ptr<Layout> layout;
    std::vector<double> axs;
    std::vector<Shape> shapes;
    Grey grey[4];  // by (line & 1) * 2 + (column & 1)
    Repeats repeats[2];  // by column & 1
    // The reflectances of the last line of each colour order that met no
    // face, column by column, with what they were laid from: the shapes
    // met and their cover down, the line's two colours and the stripes'
    // amplitude.
    struct Row {
        bool valid = false;
        std::vector<Met> met;
        Channel cs[2] = {};
        double stripes = 0;
        std::vector<double> refl;
    } rows[2];  // by line & 1
};

Scene::BandCache::Entry& Scene::BandCache::of(const std::vector<double>& key) {
    size_t pick = 0;
    for (size_t i = 0; i < kEntries; ++i) {
        if (entries[i] && entries[i]->key == key) {
            pick = i;
            break;
        }
        if (used[i] < used[pick]) pick = i;
    }
    if (!entries[pick]) entries[pick] = std::make_unique<Entry>();
    used[pick] = ++clock;
    return *entries[pick];
}

Scene::Scene(const SceneConfig& cfg) : cfg_(cfg), bands_(std::make_shared<BandCache>()) {
    const double g = planck(kWavelengthNm[kG], cfg.colour_temperature_k);
    const double fg = planck(kWavelengthNm[kG], cfg.flash_colour_temperature_k);
    for (int c = 0; c < 3; ++c) {
        illum_[c] = planck(kWavelengthNm[c], cfg.colour_temperature_k) / g;
        flash_illum_[c] = planck(kWavelengthNm[c], cfg.flash_colour_temperature_k) / fg;
        flash_per_illum_[c] = flash_illum_[c] / illum_[c];
    }
}

Channel Scene::colour_at(CellOrder order, uint32_t x, uint32_t y) {
    static const Channel kOrders[4][4] = {
        {kR, kG, kG, kB}, {kG, kR, kB, kG}, {kG, kB, kR, kG}, {kB, kG, kG, kR}};
    return kOrders[int(order)][((y & 1u) << 1) | (x & 1u)];
}

double Scene::grey_level_per_us(Channel c) const {
    return kCodesPerUs * cfg_.light_level * kGreyReflectance * illum_[c] * kResponse[c];
}

double Scene::channel_ratio(Channel c) const { return illum_[c] * kResponse[c]; }

double Scene::flash_channel_ratio(Channel c) const { return flash_illum_[c] * kResponse[c]; }

void Scene::neutral_gains_q9(uint32_t gains[4]) const {
    gains[0] = uint32_t(std::lround(512.0 / channel_ratio(kR)));
    gains[1] = gains[2] = 512;
    gains[3] = uint32_t(std::lround(512.0 / channel_ratio(kB)));
}

std::vector<Rect> Scene::fiducials(uint32_t w, uint32_t h) {
    double s = std::min(w, h) * 0.05 / 2;
    std::vector<Rect> f;
    for (double fy : {0.1, 0.9})
        for (double fx : {0.1, 0.9}) f.push_back({fx * w - s, fy * h - s, fx * w + s, fy * h + s});
    double cx = w / 2.0, cy = h / 2.0, len = std::min(w, h) * 0.04, t = 4;
    f.push_back({cx - len, cy - t, cx + len, cy + t});
    f.push_back({cx - t, cy - len, cx + t, cy + len});
    return f;
}

std::vector<Patch> Scene::patches(uint32_t w, uint32_t h) {
    static const double kRefl[6][3] = {{0.60, 0.15, 0.10}, {0.15, 0.50, 0.15}, {0.10, 0.15, 0.55},
                                       {0.65, 0.60, 0.12}, {0.12, 0.50, 0.60}, {0.55, 0.15, 0.50}};
    std::vector<Patch> p;
    for (int i = 0; i < 6; ++i) {
        double x0 = (0.2 + 0.1 * i) * w;
        p.push_back({{x0, 0.25 * h, x0 + 0.08 * w, 0.38 * h}, {kRefl[i][0], kRefl[i][1], kRefl[i][2]}});
    }
    return p;
}

Rect Scene::ramp(uint32_t w, uint32_t h) { return {0.2 * w, 0.80 * h, 0.8 * w, 0.86 * h}; }
Rect Scene::focus_target(uint32_t w, uint32_t h) { return {0.35 * w, 0.56 * h, 0.65 * w, 0.74 * h}; }

double Scene::reflectance(double x, double y, Channel c, uint32_t w, uint32_t h, double sigma) const {
    return reflectance(Layout(w, h), x, y, c, stripe_amplitude(sigma));
}

std::pair<double, double> Scene::distorted(double x, double y) const {
    const std::vector<uint16_t>& t = cfg_.distortion_table;
    if (t.size() < 256 || !(cfg_.distortion_step > 0)) return {x, y};
    const double dx = x - cfg_.distortion_cx, dy = y - cfg_.distortion_cy;
    const double len = std::sqrt(dx * dx + dy * dy) / cfg_.distortion_step;
    double entry = t[255];
    if (len < 255) {
        const int i = int(len);
        entry = t[i] + (len - i) * (double(t[i + 1]) - double(t[i]));
    }
    return {cfg_.distortion_cx + dx * entry / 8192.0, cfg_.distortion_cy + dy * entry / 8192.0};
}

Rect Scene::backlit_subject(uint32_t w, uint32_t h) { return {0.3 * w, 0.3 * h, 0.7 * w, 0.85 * h}; }

std::vector<std::pair<double, double>> Scene::eyes(const simcop::FaceShape& f) {
    std::vector<std::pair<double, double>> e;
    for (double eu : {0.5 - 0.17 * f.eyeSpacing, 0.5 + 0.17 * f.eyeSpacing}) {
        const double ev = 0.41 * f.eyeHeight;
        // The box's unit point that shows the upright face's (eu, ev).
        double bx = eu, by = ev;
        if (f.angle == 90) bx = 1 - ev, by = eu;
        else if (f.angle == 270) bx = ev, by = 1 - eu;
        e.push_back({f.cx - f.size / 2 + bx * f.size, f.cy - f.size / 2 + by * f.size});
    }
    return e;
}

double Scene::reflectance(const Layout& l, double x, double y, Channel c, double a) const {
    if (cfg_.backlit) {
        double r = kBacklitBackground;
        const double ks = cover(l.subject, x, y);
        if (ks > 0) r += ks * (kBacklitSubject - r);
        for (size_t i = 0; i < 4 && i < l.fiducials.size(); ++i) {
            const double k = cover(l.fiducials[i], x, y);
            if (k > 0) r += k * (kFiducialReflectance - r);
        }
        return r;
    }
    double r = kGreyReflectance;
    for (const Patch& p : l.patches) {
        double k = cover(p.rect, x, y);
        if (k > 0) r += k * (p.reflectance[c] - r);
    }
    const Rect& ra = l.ramp;
    double kr = cover(ra, x, y);
    if (kr > 0) r += kr * (0.05 + 0.9 * std::clamp((x - ra.x0) / (ra.x1 - ra.x0), 0.0, 1.0) - r);
    const Rect& ft = l.target;
    double kf = cover(ft, x, y);
    if (kf > 0) {
        // Stripes: a sinusoid of amplitude `a`, which the lens's blur lowers.
        r += kf * (0.45 + 0.35 * a * std::sin(2 * kPi * x / kFocusPeriod) - r);
    }
    for (const Rect& f : l.fiducials) {
        double k = cover(f, x, y);
        if (k > 0) r += k * (kFiducialReflectance - r);
    }
    for (const simcop::FaceShape& f : cfg_.faces) {
        const double v = face_reflectance(f, x, y, c, cfg_.red_eyes);
        if (v >= 0) r = v;
    }
    return r;
}

isp::RawFrame Scene::render(const SensorGeometry& g, const Exposure& e) const {
    const uint32_t b = g.binning ? g.binning : 1;
    return render_lines(g, e, 0, g.height / b);
}

isp::RawFrame Scene::render_lines(const SensorGeometry& g, const Exposure& e, uint32_t first, uint32_t end) const {
    isp::RawFrame f;
    uint32_t b = g.binning ? g.binning : 1;
    f.width = g.width / b;
    f.height = g.height / b;
    end = std::min(end, f.height);
    first = std::min(first, end);
    f.pixels.resize(size_t(f.width) * (end - first));
    double gain = e.analog_gain * e.digital_gain;
    const double* normal = normal_table();
    const int32_t* normalQ = normal_steps();
    // The camera's motion moves the scene under the array.
    double view_dx = 0, view_dy = 0;
    if (cfg_.viewpoint) std::tie(view_dx, view_dy) = cfg_.viewpoint(e.frame_start_ns);
    // The bands of a frame, and the frames of a steady geometry, share
    // their layout, columns and shapes, and the grey card's codes: kept
    // while nobody else renders with this scene (a local set otherwise).
    std::unique_lock<std::mutex> bandLock(bands_->mx, std::try_to_lock);
    const std::vector<double> bandKey = {double(g.x), double(g.y), double(f.width), double(b), double(g.array_width),
                                         double(g.array_height), g.view.near_dx, g.view.far_dx, g.view.dy, view_dx};
    std::unique_ptr<BandCache::Entry> own;
    if (!bandLock.owns_lock()) own = std::make_unique<BandCache::Entry>();
    BandCache::Entry& bc = own ? *own : bands_->of(bandKey);
    if (!bc.layout || bc.key != bandKey) {
        bc.key = bandKey;
        for (BandCache::Entry::Row& r : bc.rows) r.valid = false;
        bc.layout = std::make_unique<Layout>(g.array_width, g.array_height);
        bc.shapes.clear();
        Layout& layout = *bc.layout;
        // Another viewpoint of a stereo pair: the near objects and the
        // background apart, the whole scene up or down.
        for (Patch& p : layout.patches) p.rect = shifted(p.rect, g.view.near_dx, g.view.dy);
        layout.target = shifted(layout.target, g.view.near_dx, g.view.dy);
        layout.subject = shifted(layout.subject, g.view.near_dx, g.view.dy);
        layout.ramp = shifted(layout.ramp, g.view.far_dx, g.view.dy);
        for (Rect& r : layout.fiducials) r = shifted(r, g.view.far_dx, g.view.dy);
        // The array position of each column's pixels (increasing with x).
        std::vector<double>& axs = bc.axs;
        axs.assign(f.width, 0.0);
        for (uint32_t x = 0; x < f.width; ++x) axs[x] = g.x + (x >> 1) * 2.0 * b + (x & 1u) + (b - 1) + 0.5 + view_dx;
        // A shape's cover is its cover across times its cover down. Across,
        // it depends on the column alone: each shape's columns (those
        // strictly inside x0 - 0.5 to x1 + 0.5, outside which the cover is
        // 0) and its cover there are worked out once for the frame, as are
        // the ramp's reflectance and the focus stripes' phase in their
        // columns.
        auto add = [&](const Rect& r, ShapeKind kind, const double* refl, const simcop::FaceShape* face = nullptr) {
            Shape s{r, kind, refl, face, 0, 0, {}, {}};
            s.from = uint32_t(std::upper_bound(axs.begin(), axs.end(), r.x0 - 0.5) - axs.begin());
            s.to = uint32_t(std::lower_bound(axs.begin() + s.from, axs.end(), r.x1 + 0.5) - axs.begin());
            for (uint32_t x = s.from; x < s.to; ++x) {
                const double ax = axs[x];
                s.across.push_back(cover1(ax, r.x0, r.x1));
                if (kind == kRamp) s.value.push_back(0.05 + 0.9 * std::clamp((ax - r.x0) / (r.x1 - r.x0), 0.0, 1.0));
                if (kind == kTarget) s.value.push_back(std::sin(2 * kPi * (ax - g.view.near_dx) / kFocusPeriod));
            }
            bc.shapes.push_back(std::move(s));
        };
        // In the order the reflectance lays them over each other. The
        // backlit scene has its subject and the four corner squares over
        // the bright background; the chart its patches, ramp, target and
        // marks over the grey card.
        if (cfg_.backlit) {
            add(layout.subject, kSubject, nullptr);
            for (size_t i = 0; i < 4 && i < layout.fiducials.size(); ++i) add(layout.fiducials[i], kFiducial, nullptr);
        } else {
            for (const Patch& p : layout.patches) add(p.rect, kPatch, p.reflectance);
            add(layout.ramp, kRamp, nullptr);
            add(layout.target, kTarget, nullptr);
            for (const Rect& r : layout.fiducials) add(r, kFiducial, nullptr);
        }
        for (const simcop::FaceShape& fc : cfg_.faces)
            add({fc.cx - fc.size / 2, fc.cy - fc.size / 2, fc.cx + fc.size / 2, fc.cy + fc.size / 2}, kFace, nullptr, &fc);
    }
    const Layout& layout = *bc.layout;
    const std::vector<double>& axs = bc.axs;
    const std::vector<Shape>& shapes = bc.shapes;
    const double ground = cfg_.backlit ? kBacklitBackground : kGreyReflectance;

    // The columns of a line that some shape meets; everywhere else the line
    // shows the ground (the grey card, or the backlit scene's background).
    std::vector<uint8_t> shaped(f.width);
    // Under a radial distortion every pixel is the scene at its own point.
    const bool warped = cfg_.distortion_table.size() >= 256 && cfg_.distortion_step > 0;
    std::unique_lock<std::mutex> warpLock;
    if (warped) {
        warpLock = std::unique_lock<std::mutex>(warp_->mx);
        const std::vector<double> key = {double(g.x), double(g.y), double(f.width), double(f.height), double(b),
                                         double(g.array_width), double(g.array_height), double(g.order),
                                         g.view.near_dx, g.view.far_dx, g.view.dy, view_dx, view_dy};
        if (key != warp_->key) {
            warp_->key = key;
            warp_->refl.assign(size_t(f.width) * f.height, 0.0f);
            warp_->amplitude.assign(f.height, -1.0);
        }
    }
    std::vector<Met> met;
    for (uint32_t y = first; y < end; ++y) {
        // This line's exposure window.
        double t0 = e.frame_start_ns * 1e-9 + y * e.line_time_us * 1e-6;
        double ex = e.exposure_us * 1e-6;
        double light = 1.0;
        if (cfg_.flicker_hz > 0 && ex > 0) {
            double w = 2 * kPi * cfg_.flicker_hz;
            light += cfg_.flicker_depth * (std::sin(w * (t0 + ex)) - std::sin(w * t0)) / (w * ex);
        }
        double flash = e.flash;
        if (e.flash_window && ex > 0) flash += e.flash_window(uint64_t(t0 * 1e9), uint64_t((t0 + ex) * 1e9));
        // The line's light in each channel, in units of the illuminant's
        // light there: the ambient plus the flash in its own colour.
        double lit[3];
        for (int c = 0; c < 3; ++c) lit[c] = light + flash * flash_per_illum_[c];
        double lens = e.lens ? e.lens(uint64_t((t0 + ex / 2) * 1e9)) : 512.0;
        double sigma = cfg_.blur_per_step * std::fabs(lens - sharpest_lens(g.view));
        // The stripes' amplitude, as it enters their reflectance.
        const double amplitude = stripe_amplitude(sigma);
        const double stripes = 0.35 * amplitude;
        uint64_t line_key = mix(cfg_.seed ^ mix(e.frame_start_ns ^ (uint64_t(y) << 32)));
        double ay = g.y + (y >> 1) * 2.0 * b + (y & 1u) + (b - 1) + 0.5 + view_dy;
        // Only the shapes that meet this line.
        met.clear();
        std::fill(shaped.begin(), shaped.end(), 0);
        for (const Shape& s : shapes) {
            if (!(ay > s.rect.y0 - 0.5 && ay < s.rect.y1 + 0.5) || s.from >= s.to) continue;
            met.push_back({&s, cover1(ay, s.rect.y0, s.rect.y1)});
            std::fill(shaped.begin() + s.from, shaped.begin() + s.to, 1);
        }
        Channel cs[2];
        Grey* grey = &bc.grey[(y & 1u) << 1];
        for (uint32_t k = 0; k < 2; ++k) {
            const Channel c = cs[k] = colour_at(g.order, k, y);
            double signal = kCodesPerUs * cfg_.light_level * ground * illum_[c] * kResponse[c] * lit[c] * e.exposure_us * gain;
            double var = cfg_.read_noise * cfg_.read_noise + cfg_.shot_noise * std::max(signal, 0.0);
            const double sd = var > 0 ? std::sqrt(var) : 0;
            const double base = kBlack + signal;
            grey[k].hold(base, sd);
        }
        // The reflectance at column x, each shape over the ones before it.
        auto laid = [&](uint32_t x, Channel c) {
            double refl = ground;
            for (const Met& m : met) {
                const Shape& s = *m.shape;
                if (x < s.from || x >= s.to) continue;
                if (s.kind == kFace) {
                    // Sampled at the pixel's centre; outside the head the
                    // layout shows through.
                    const double fv = face_reflectance(*s.face, axs[x], ay, c, cfg_.red_eyes);
                    if (fv >= 0) refl = fv;
                    continue;
                }
                const double cover = s.across[x - s.from] * m.down;
                if (!(cover > 0)) continue;
                double v;
                switch (s.kind) {
                case kPatch: v = s.refl[c]; break;
                case kRamp: v = s.value[x - s.from]; break;
                case kTarget: v = 0.45 + stripes * s.value[x - s.from]; break;
                case kSubject: v = kBacklitSubject; break;
                default: v = kFiducialReflectance; break;
                }
                refl += cover * (v - refl);
            }
            return refl;
        };
        // Lines that meet the same shapes as far down in the same colours
        // (the inside of a row of patches) are laid alike: such a line
        // takes the reflectances of the last one.
        const double* row = nullptr;
        if (!warped && std::none_of(met.begin(), met.end(), [](const Met& m) { return m.shape->kind == kFace; })) {
            BandCache::Entry::Row& r = bc.rows[y & 1u];
            if (!(r.valid && r.cs[0] == cs[0] && r.cs[1] == cs[1] && r.stripes == stripes && r.met == met)) {
                r.valid = true;
                r.cs[0] = cs[0], r.cs[1] = cs[1];
                r.stripes = stripes;
                r.met = met;
                r.refl.resize(f.width);
                for (uint32_t x = 0; x < f.width; ++x)
                    if (shaped[x]) r.refl[x] = laid(x, cs[x & 1u]);
            }
            row = r.refl.data();
        }
        // The signal and deviation of the last reflectance met in each
        // colour (the inside of a patch repeats one value).
        double last_refl[2] = {-1, -1}, last_signal[2] = {0, 0}, last_sd[2] = {0, 0};
        bool last_noisy[2] = {false, false};  // last_sd > 0
        Grey* held[2] = {nullptr, nullptr};
        uint16_t* out = &f.pixels[size_t(y - first) * f.width];
        const bool reuse = warped && warp_->amplitude[y] == amplitude;
        if (warped) warp_->amplitude[y] = amplitude;
        for (uint32_t x = 0; x < f.width; ++x) {
            const uint32_t k = x & 1u;
            const Channel c = cs[k];
            double refl = ground;
            if (warped) {
                float& known = warp_->refl[size_t(y) * f.width + x];
                refl = known;
                if (!reuse) {
                    // The scene point this pixel shows: S(u) = p solved by
                    // fixed-point steps from u = p (the table changes
                    // slowly: each step gains more than a decimal place).
                    const double px = axs[x], py = ay;
                    double ux = px, uy = py;
                    for (int it = 0; it < 5; ++it) {
                        const auto [sx, sy] = distorted(ux, uy);
                        ux += px - sx, uy += py - sy;
                    }
                    refl = reflectance(layout, ux, uy, c, amplitude);
                    known = float(refl);
                    refl = known;
                }
            } else if (!shaped[x]) {
                Grey& gr = grey[k];
                out[x] = gr.at(normal, normalQ, gr.noisy ? deviate_index(uint32_t(mix(line_key ^ x))) : 0);
                continue;
            } else {
                refl = row ? row[x] : laid(x, c);
            }
            if (refl != last_refl[k]) {
                double signal = kCodesPerUs * cfg_.light_level * refl * illum_[c] * kResponse[c] * lit[c] * e.exposure_us * gain;
                double var = cfg_.read_noise * cfg_.read_noise + cfg_.shot_noise * std::max(signal, 0.0);
                last_refl[k] = refl;
                last_signal[k] = signal;
                last_sd[k] = var > 0 ? std::sqrt(var) : 0;
                last_noisy[k] = last_sd[k] > 0;
                held[k] = nullptr;
            } else if (!held[k]) {
                // A second pixel of this reflectance: its codes are kept.
                held[k] = &bc.repeats[k].of(kBlack + last_signal[k], last_sd[k]);
            }
            const uint32_t i = last_noisy[k] ? deviate_index(uint32_t(mix(line_key ^ x))) : 0;
            if (held[k]) {
                out[x] = held[k]->at(normal, normalQ, i);
                continue;
            }
            double noise = 0;
            if (last_noisy[k]) noise = last_sd[k] * normal[i];
            out[x] = code_of(kBlack + last_signal[k] + noise);
        }
    }
    f.height = end - first;
    return f;
}

}  // namespace camera
}  // namespace sim
