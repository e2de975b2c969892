// The face description and the engine's search (see face_pattern.h).
#include "simcop/face_pattern.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace simcop {

namespace {

bool in_ellipse(double u, double v, double cu, double cv, double a, double b) {
    const double x = (u - cu) / a, y = (v - cv) / b;
    return x * x + y * y <= 1.0;
}

}  // namespace

double face_level(double u, double v, const FaceShape& f) {
    if (!in_ellipse(u, v, 0.5, 0.52, 0.40, 0.48)) return -1;
    const double eyeV = 0.41 * f.eyeHeight;
    if (in_ellipse(u, v, 0.5 - 0.17 * f.eyeSpacing, eyeV, 0.09, 0.055) ||
        in_ellipse(u, v, 0.5 + 0.17 * f.eyeSpacing, eyeV, 0.09, 0.055))
        return 1 - 0.80;
    if (u >= 0.22 && u <= 0.78 && v >= eyeV - 0.14 && v <= eyeV - 0.09) return 1 - 0.55;
    const double mouthV = 0.72 * f.mouthHeight;
    if (std::fabs(u - 0.5) <= 0.16 * f.mouthWidth && std::fabs(v - mouthV) <= 0.03) return 1 - 0.60;
    if (u >= 0.46 && u <= 0.54 && v >= 0.45 && v <= 0.63) return 1 - 0.25;
    return 1;
}

void face_unturn(double x, double y, int angle, double& u, double& v) {
    if (angle == 90) u = y, v = 1 - x;
    else if (angle == 270) u = 1 - y, v = x;
    else u = x, v = y;
}

void draw_face(uint8_t* luma, int width, int height, int stride, const FaceShape& f) {
    const double x0 = f.cx - f.size / 2, y0 = f.cy - f.size / 2;
    for (int y = std::max(0, int(std::floor(y0))); y < std::min(height, int(std::ceil(y0 + f.size)) + 1); ++y)
        for (int x = std::max(0, int(std::floor(x0))); x < std::min(width, int(std::ceil(x0 + f.size)) + 1); ++x) {
            double acc = 0;
            int in = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    double u, v;
                    face_unturn((x + (sx + 0.5) / 4 - x0) / f.size, (y + (sy + 0.5) / 4 - y0) / f.size, f.angle, u, v);
                    const double l = face_level(u, v, f);
                    if (l < 0) {
                        acc += luma[size_t(y) * stride + x];
                    } else {
                        acc += f.skin - (1 - l) * f.contrast;
                        ++in;
                    }
                }
            if (in) luma[size_t(y) * stride + x] = uint8_t(std::clamp(std::lround(acc / 16), 0L, 255L));
        }
}

int face_min_size(uint32_t code) {
    static const int kSizes[4] = {20, 25, 32, 40};
    return kSizes[code & 3];
}

double face_level_of_threshold(uint32_t code) { return 0.50 + 0.045 * double(code > 9 ? 9 : code); }

namespace {

constexpr int G = 10;  // cells per side of a window
// Coarse-grid correlations at or above this are refined to the pixel, the
// same for every threshold so that a higher threshold keeps a subset.
constexpr double kCoarseGate = 0.40;
// The least correlation of each half of a window with its half of the
// template, above the engine's lowest level (confidence 0). A half that shows
// nothing of its features stays far below it (a dark bar at eye height over
// a flat window: at most 0.27 in any window whose whole head correlates
// 0.725 or more); a drawn face's halves, proportions 10 % off and with
// noise, keep windows about the face whose halves both pass 0.75 (a face
// of the template's own proportions: 0.78 to 0.82 for the nose and mouth,
// 0.99 for the brows and eyes). A fine random texture's grain makes windows
// whose whole head correlates at threshold 5's level with halves of 0.5 to
// 0.75 only.
constexpr double kHalfGate = 0.75;
// The least contrast of each half's fit against the whole head's.
constexpr double kHalfContrast = 0.5;
// The least face contrast (grey levels between the skin and the features'
// nominal darkness, as `FaceShape::contrast`) of a window: below it a
// window's pattern is the picture's noise, which in a flat area correlates
// with the template as well as a face now and then.
constexpr double kMinContrast = 10;
// The face contrast at which a window's score is its correlation times
// 1 / sqrt(2): the score is the correlation times c / sqrt(c^2 + k^2) for
// the window's fitted face contrast c, the correlation the window would
// keep over a noise floor of that strength. A face standing out boldly
// from its skin scores about its correlation; a faint one, however well
// its pattern matches, scores less, so that the threshold codes part faces
// of falling contrast (at 20: contrast 100 keeps 98 % of its correlation,
// 46 keeps 92 %, 28 keeps 81 %, 10 keeps 45 %).
constexpr double kContrastFloor = 20;
// Samples per cell side when the template is made.
constexpr int kSamples = 6;

// The template, in unit coordinates of the window (cell (gx, gy) covers
// [gx / G, (gx + 1) / G) x [gy / G, (gy + 1) / G)), the same at every
// window size: the zero-mean template value of each cell inside the head.
// Only the cells wholly inside the head take part: a cell that the head's
// outline crosses measures the background too, whose level the face does
// not decide (brighter or darker than the skin), so that any value given
// to it favours windows that hold it on one side of the outline; taking
// the background as skin made the best window some 10 % smaller than the
// face, shifted up towards the eyes.
// Besides the whole head, the template is split into its upper half (brows
// and eyes) and its lower half (nose and mouth), each with values of zero
// mean and unit norm of its own: a window is a face only where it shows
// both. A correlation of the whole head alone is dominated by the dark
// brow and eye rows, which carry most of the template's variance, so that
// a single dark bar across a flat window (the end of a dark stripe, a row
// of dark marks) scores about 0.74 as a face with no nose or mouth under it.
struct Template {
    std::vector<int> cells;     // index gy * G + gx of the cells inside the head
    std::vector<int> corners;   // index j * (G + 1) + i of those cells' corners
    std::vector<double> t[3];   // zero-mean template values, unit norm, for mouth heights 0.9, 1 and 1.1
    std::vector<uint8_t> half;  // 0: the cell lies in the face's upper half, 1: the lower one
    std::vector<double> th;     // the upper half's values, of zero mean and unit norm within it (0 elsewhere)
    std::vector<double> tl[3];  // the lower half's so, for mouth heights 0.9, 1 and 1.1
    // The norms the values were divided by: a window's dot product with a
    // set over its norm is the face contrast that part of the window shows.
    double nt[3] = {}, nh = 0, nl[3] = {};
    // The whole head's values in steps of 1/4096 (see Bound), and the
    // square root of the number of cells.
    std::vector<int32_t> tq[3];
    int64_t tqSum[3] = {};
    double rootN = 0;
};

Template make_template(int angle) {
    Template tp;
    const FaceShape nominal;
    // The template is the mean of the face over its usual proportions
    // (eye height and spacing, mouth height 10 % either way), so that a
    // face whose features sit a little off still correlates well.
    std::vector<FaceShape> variants;
    for (double eh : {0.9, 1.0, 1.1})
        for (double es : {0.9, 1.0, 1.1})
            for (double mh : {0.9, 1.0, 1.1}) {
                FaceShape f;
                f.eyeHeight = eh, f.eyeSpacing = es, f.mouthHeight = mh;
                variants.push_back(f);
            }
    std::vector<double> vals, mouthVals[3];
    for (int gy = 0; gy < G; ++gy)
        for (int gx = 0; gx < G; ++gx) {
            bool inner = true;
            for (int cy = 0; cy < 2; ++cy)
                for (int cx = 0; cx < 2; ++cx) {
                    double cu, cv;
                    face_unturn(double(gx + cx) / G, double(gy + cy) / G, angle, cu, cv);
                    if (face_level(cu, cv, nominal) < 0) inner = false;
                }
            if (!inner) continue;
            double u, v;
            face_unturn((gx + 0.5) / G, (gy + 0.5) / G, angle, u, v);
            tp.half.push_back(v < 0.5 ? 0 : 1);
            double acc = 0, accMouth[3] = {0, 0, 0};
            int n = 0;
            for (size_t q = 0; q < variants.size(); ++q)
                for (int sy = 0; sy < kSamples; ++sy)
                    for (int sx = 0; sx < kSamples; ++sx) {
                        face_unturn((gx + (sx + 0.5) / kSamples) / G, (gy + (sy + 0.5) / kSamples) / G, angle, u, v);
                        const double l = face_level(u, v, variants[q]);
                        acc += l;
                        accMouth[q % 3] += l;
                        ++n;
                    }
            tp.cells.push_back(gy * G + gx);
            vals.push_back(acc / n);
            for (int q = 0; q < 3; ++q) mouthVals[q].push_back(accMouth[q] * 3 / n);
        }
    // The whole head's values, one set per mouth height: the mouth band is
    // thinner than a cell, so that the mean over its heights smears it over
    // two rows, which a window some 5 % larger than the face matches best.
    for (int q = 0; q < 3; ++q) {
        std::vector<double> t = mouthVals[q];
        double mean = 0;
        for (double v : t) mean += v;
        mean /= double(t.size());
        double norm = 0;
        for (double& v : t) v -= mean, norm += v * v;
        norm = std::sqrt(norm);
        for (double& v : t) v /= norm;
        tp.t[q] = t;
        tp.nt[q] = norm;
    }
    for (int j = 0; j <= G; ++j)
        for (int i = 0; i <= G; ++i) {
            bool used = false;
            for (int c : tp.cells) {
                const int gy = c / G, gx = c % G;
                used = used || ((i == gx || i == gx + 1) && (j == gy || j == gy + 1));
            }
            if (used) tp.corners.push_back(j * (G + 1) + i);
        }
    // The halves: the upper one of the mean face, the lower one of each
    // mouth height apart (the mouth band is thinner than a cell, so that
    // the mean over its heights would smear it over two rows).
    auto halfOf = [&](const std::vector<double>& from, uint8_t part, std::vector<double>& to) -> double {
        to = from;
        double m = 0, n = 0;
        for (size_t k = 0; k < from.size(); ++k)
            if (tp.half[k] == part) m += from[k], n += 1;
        m /= n;
        double q = 0;
        for (size_t k = 0; k < from.size(); ++k)
            if (tp.half[k] == part) to[k] -= m, q += to[k] * to[k];
        q = std::sqrt(q);
        for (size_t k = 0; k < from.size(); ++k) to[k] = tp.half[k] == part ? to[k] / q : 0;
        return q;
    };
    tp.nh = halfOf(vals, 0, tp.th);
    for (int q = 0; q < 3; ++q) tp.nl[q] = halfOf(mouthVals[q], 1, tp.tl[q]);
    for (int q = 0; q < 3; ++q)
        for (double v : tp.t[q]) {
            tp.tq[q].push_back(int32_t(std::lround(v * 4096)));
            tp.tqSum[q] += tp.tq[q].back();
        }
    tp.rootN = std::sqrt(double(tp.cells.size()));
    return tp;
}

// The summed-area table of the searched region. Read between its points by
// bilinear interpolation it is the exact sum of the pixels (each a uniform
// unit square) over [0, x) x [0, y), so that a cell's edges need not fall
// on pixel edges: every window size keeps the template's proportions.
struct Integral {
    int w, h;
    std::vector<double> s;  // (w + 1) x (h + 1), each a whole number of at most 32 bits
    std::vector<uint32_t> n;  // the same whole numbers
    Integral(const uint8_t* p, int width, int height, int stride, int x0, int y0)
        : w(width), h(height), s(size_t(w + 1) * (h + 1), 0), n(size_t(w + 1) * (h + 1), 0) {
        std::vector<uint32_t> above(size_t(w) + 1, 0);
        for (int y = 0; y < h; ++y) {
            uint32_t row = 0;
            for (int x = 0; x < w; ++x) {
                row += p[size_t(y0 + y) * stride + x0 + x];
                above[size_t(x) + 1] += row;
                n[size_t(y + 1) * (w + 1) + x + 1] = above[size_t(x) + 1];
                s[size_t(y + 1) * (w + 1) + x + 1] = double(above[size_t(x) + 1]);
            }
        }
    }
    double at(int x, int y) const { return s[size_t(y) * (w + 1) + x]; }
    int64_t whole_at(int x, int y) const { return n[size_t(y) * (w + 1) + x]; }
};

// A window size: its side in pixels (not rounded) and the whole and the
// fractional part of each cell edge's offset from the window's origin.
struct Scale {
    double side = 0;
    int whole[G + 1] = {};
    double frac[G + 1] = {};
    double rest[G + 1] = {};  // 1 - frac
    int reach = 0;  // pixels from the origin that the window's last edge needs
    int32_t fracQ[G + 1] = {};  // frac in steps of 1/4096, rounded
    double cellError = 0;  // the most a cell's sum is off in Bound's steps (grey levels times pixels)
    explicit Scale(double s) : side(s) {
        for (int i = 0; i <= G; ++i) {
            const double e = s * i / G;
            whole[i] = int(std::floor(e));
            frac[i] = e - whole[i];
            rest[i] = 1 - frac[i];
            fracQ[i] = int32_t(std::lround(frac[i] * 4096));
        }
        reach = whole[G] + (frac[G] > 0 ? 1 : 0);
        // Each of a cell's four edges moves by at most 1/8192 of a pixel
        // when its offset is rounded, which adds or takes pixels of at
        // most 255 along it; the sum is then cut to 1/16.
        const double d = 1.0 / 8192, side = s / G + 2 * d;
        cellError = 255 * (4 * side * d + 4 * d * d) + 1.0 / 16;
    }
};

// The table at every cell corner of the window at origin (x, y).
void window_corners(const Integral& ii, const Template& tp, const Scale& sc, int x, int y, double* corner) {
    for (int c : tp.corners) {
        const int j = c / (G + 1), i = c % (G + 1);
        const int xa = x + sc.whole[i], ya = y + sc.whole[j];
        const double fx = sc.frac[i], fy = sc.frac[j];
        // (The next point's weight is 0 where the edge falls on a pixel edge,
        // which may be the table's last point.)
        const double a = ii.at(xa, ya), b = fx > 0 ? ii.at(xa + 1, ya) : a;
        const double d = fy > 0 ? ii.at(xa, ya + 1) : a, e = fx > 0 && fy > 0 ? ii.at(xa + 1, ya + 1) : fy > 0 ? d : b;
        corner[c] = (a + (b - a) * fx) * sc.rest[j] + (d + (e - d) * fx) * fy;
    }
}

// The windows of one origin column at one size: the table read across at
// each cell edge, line by line, worked out when first needed and shared by
// every window of the column (a corner reads two such lines, as
// window_corners() does).
struct Column {
    const Integral& ii;
    const Scale& sc;
    int x = 0;
    uint32_t generation = 0;
    std::vector<double> across[G + 1];
    std::vector<uint32_t> known[G + 1];
    std::vector<int64_t> acrossQ[G + 1];  // the same with the edge's offset rounded (Bound), in steps of 1/4096
    std::vector<uint32_t> knownQ[G + 1];
    Column(const Integral& table, const Scale& scale) : ii(table), sc(scale) {
        for (int i = 0; i <= G; ++i) {
            across[i].assign(size_t(ii.h) + 1, 0), known[i].assign(size_t(ii.h) + 1, 0);
            acrossQ[i].assign(size_t(ii.h) + 1, 0), knownQ[i].assign(size_t(ii.h) + 1, 0);
        }
    }
    void start(int column) {
        x = column;
        if (++generation == 0) {
            for (auto& k : known) std::fill(k.begin(), k.end(), 0);
            for (auto& k : knownQ) std::fill(k.begin(), k.end(), 0);
            generation = 1;
        }
    }
    int64_t at_q(int i, int line) {
        if (knownQ[i][size_t(line)] != generation) {
            const int xa = x + sc.whole[i];
            const int64_t fx = sc.fracQ[i];
            const int64_t a = ii.whole_at(xa, line), b = fx > 0 ? ii.whole_at(xa + 1, line) : a;
            acrossQ[i][size_t(line)] = a * (4096 - fx) + b * fx;
            knownQ[i][size_t(line)] = generation;
        }
        return acrossQ[i][size_t(line)];
    }
    // The table at the window's cell corners with the edges' offsets
    // rounded, in steps of 1/2^24.
    void corners_q(const Template& tp, int y, int64_t* corner) {
        for (int c : tp.corners) {
            const int j = c / (G + 1), i = c % (G + 1);
            const int ya = y + sc.whole[j];
            const int64_t fy = sc.fracQ[j];
            const int64_t top = at_q(i, ya), bottom = fy > 0 ? at_q(i, ya + 1) : top;
            corner[c] = top * (4096 - fy) + bottom * fy;
        }
    }
    double at(int i, int line) {
        if (known[i][size_t(line)] != generation) {
            const int xa = x + sc.whole[i];
            const double fx = sc.frac[i];
            const double a = ii.at(xa, line), b = fx > 0 ? ii.at(xa + 1, line) : a;
            across[i][size_t(line)] = a + (b - a) * fx;
            known[i][size_t(line)] = generation;
        }
        return across[i][size_t(line)];
    }
    void corners(const Template& tp, int y, double* corner) {
        for (int c : tp.corners) {
            const int j = c / (G + 1), i = c % (G + 1);
            const int ya = y + sc.whole[j];
            const double fy = sc.frac[j];
            const double top = at(i, ya), bottom = fy > 0 ? at(i, ya + 1) : top;
            corner[c] = top * sc.rest[j] + bottom * fy;
        }
    }
};

// Whether a window's whole correlation is surely below `level`, worked
// out in integers from its cells' sums with the edges' offsets rounded to
// 1/4096 of a pixel (`corner`, from Column::corners_q) and the template's
// values rounded to 1/4096: most windows of a picture are far below the
// levels the search asks for, and the emulator runs each floating-point
// step through a call of its own.
// With u the window's cell sums less their mean, t a set of template
// values (zero mean, unit norm) and u', t' their rounded forms: each sum
// is off by at most E (Scale::cellError), so |u - u'| <= sqrt(n) E and
// |u| >= |u'| - sqrt(n) E = L; each value is off by at most 1/8192. Then
// t.u / |u| <= max(t'.u', 0) / L + sqrt(n) / 8192 + |t'| sqrt(n) E / L,
// with |t'| <= 1 + sqrt(n) / 8192. The correlation worked out in floating
// point (whole_of) lies within 1e-3 of t.u / |u| for the largest of the
// three sets, or is 0 where the window is flat.
bool surely_below(const int64_t* corner, const Template& tp, const Scale& sc, double level) {
    const size_t n = tp.cells.size();
    int64_t sum = 0, squares = 0, dots[3] = {0, 0, 0};
    for (size_t k = 0; k < n; ++k) {
        const int gy = tp.cells[k] / G, gx = tp.cells[k] % G;
        const int c = gy * (G + 1) + gx;
        // The cell's sum in steps of 1/16 (the rounded cell's pixels are
        // all within the table: its sum is not negative).
        const int64_t v = (corner[c + G + 2] - corner[c + G + 1] - corner[c + 1] + corner[c]) >> 20;
        sum += v;
        squares += v * v;
        for (int q = 0; q < 3; ++q) dots[q] += int64_t(tp.tq[q][k]) * v;
    }
    const double nn = double(n);
    const double spread = double(int64_t(n) * squares - sum * sum);  // n |u'|^2 in steps of 1/256
    const double norm = std::sqrt(spread / (nn * 256));
    const double err = tp.rootN * sc.cellError, L = norm - err;
    if (!(L > 0)) return false;
    const double tnorm = 1 + tp.rootN / 8192;
    for (int q = 0; q < 3; ++q) {
        const double dot = double(int64_t(n) * dots[q] - tp.tqSum[q] * sum) / (nn * 65536);  // t'.u'
        const double bound = std::max(dot, 0.0) / L + tp.rootN / 8192 + tnorm * err / L;
        if (!(bound < level - 1e-3)) return false;
    }
    return true;
}

// A window's cell means and their correlation with the whole template
// (0 where the window is flat: var below 1e-6).
struct Whole {
    double m[G * G];
    double dot = 0, var = 0, r = 0;
    int best = 0;
};

// The whole correlation of the window whose table values at its cell
// corners are given.
void whole_of(const double* corner, const Template& tp, const Scale& sc, Whole& w) {
    const double area = sc.side * sc.side / (G * G);
    double* m = w.m;
    double mean = 0;
    const size_t n = tp.cells.size();
    for (size_t k = 0; k < n; ++k) {
        const int gy = tp.cells[k] / G, gx = tp.cells[k] % G;
        const int c = gy * (G + 1) + gx;
        m[k] = (corner[c + G + 2] - corner[c + G + 1] - corner[c + 1] + corner[c]) / area;
        mean += m[k];
    }
    mean /= double(n);
    double dots[3] = {0, 0, 0}, var = 0;
    for (size_t k = 0; k < n; ++k) {
        const double d = m[k] - mean;
        for (int q = 0; q < 3; ++q) dots[q] += tp.t[q][k] * d;
        var += d * d;
    }
    w.var = var;
    w.r = 0;
    if (var < 1e-6) return;
    w.best = 0;
    for (int q = 1; q < 3; ++q)
        if (dots[q] > dots[w.best]) w.best = q;
    w.dot = dots[w.best];
    w.r = w.dot / std::sqrt(var);
}

// The correlation with both halves of a window whose whole correlation is
// given: its whole correlation where both halves show theirs, 0 elsewhere:
// where either half of the window does not show its half of the face
// (correlates below kHalfGate with it; the lower half with the best of its
// mouth heights). `contrast`, where given, takes the face contrast of the
// window's fit (0 where the correlation is 0).
double halves_of(const Whole& w, const Template& tp, double* contrast) {
    if (contrast) *contrast = 0;
    if (w.var < 1e-6) return 0;
    const double* m = w.m;
    const size_t n = tp.cells.size();
    double halfMean[2] = {0, 0}, halfN[2] = {0, 0};
    for (size_t k = 0; k < n; ++k) halfMean[tp.half[k]] += m[k], halfN[tp.half[k]] += 1;
    for (int h = 0; h < 2; ++h) halfMean[h] /= std::max(halfN[h], 1.0);
    double upper = 0, lower[3] = {0, 0, 0}, halfVar[2] = {0, 0};
    for (size_t k = 0; k < n; ++k) {
        const double e = m[k] - halfMean[tp.half[k]];
        halfVar[tp.half[k]] += e * e;
        upper += tp.th[k] * e;
        for (int q = 0; q < 3; ++q) lower[q] += tp.tl[q][k] * e;
    }
    if (halfVar[0] < 1e-6 || halfVar[1] < 1e-6) return 0;
    int low = 0;
    for (int q = 1; q < 3; ++q)
        if (lower[q] / tp.nl[q] > lower[low] / tp.nl[low]) low = q;
    if (upper / std::sqrt(halfVar[0]) < kHalfGate || lower[low] / std::sqrt(halfVar[1]) < kHalfGate) return 0;
    // Each half shows the face's contrast: a face's brows and eyes and its
    // nose and mouth are drawn with the same contrast, so that each half's
    // own fit gives about the whole head's; a window whose lower half holds
    // only the faint edge of a dark bar above it (a ramp's dark end) shows
    // a pattern of the mouth's shape but a small part of the contrast.
    const double whole = w.dot / tp.nt[w.best];
    if (whole < kMinContrast) return 0;
    if (upper / tp.nh < kHalfContrast * whole || lower[low] / tp.nl[low] < kHalfContrast * whole) return 0;
    if (contrast) *contrast = whole;
    return w.r;
}

// A window's score: its correlation, lowered by the face contrast it shows.
double score_of(double r, double contrast) { return r * contrast / std::sqrt(contrast * contrast + kContrastFloor * kContrastFloor); }

// A found window: its origin in the region, its side, its correlation and
// its score.
struct Window {
    int x = 0, y = 0;
    double side = 0, r = -1, score = -1;
};

double overlap(const Window& a, const Window& b) {
    const double ix = std::min(a.x + a.side, b.x + b.side) - std::max<double>(a.x, b.x);
    const double iy = std::min(a.y + a.side, b.y + b.side) - std::max<double>(a.y, b.y);
    if (ix <= 0 || iy <= 0) return 0;
    return ix * iy / (std::min(a.side, b.side) * std::min(a.side, b.side));
}

// The best window (the best correlation) about a found one: sizes up to
// half a search step either way (1.6 % apart), origins within 2 pixels of
// the one that keeps the centre. The steps are 10 % apart, so that the
// best step's window is up to 5 % off the face's size, and a window of
// another size than the face's matches the face's brows and eyes, which
// carry most of the template's variance, rather than its centre: its
// centre is off by about a fifth of the size difference.
Window polish(const Integral& ii, const Template& tp, const Window& at, int w, int h) {
    Window best = at;
    for (int k = -3; k <= 3; ++k) {
        const double side = at.side * std::pow(1.1, k / 6.0);
        const Scale sc(side);
        if (sc.reach > w || sc.reach > h) continue;
        const double cx = at.x + at.side / 2 - side / 2, cy = at.y + at.side / 2 - side / 2;
        for (int y = int(std::lround(cy)) - 2; y <= int(std::lround(cy)) + 2; ++y)
            for (int x = int(std::lround(cx)) - 2; x <= int(std::lround(cx)) + 2; ++x) {
                if (x < 0 || y < 0 || x + sc.reach > w || y + sc.reach > h) continue;
                // The correlation with both halves is the whole one or 0:
                // a window whose whole correlation does not exceed the best
                // so far cannot replace it.
                double corner[(G + 1) * (G + 1)];
                window_corners(ii, tp, sc, x, y, corner);
                Whole wh;
                whole_of(corner, tp, sc, wh);
                if (wh.r <= best.r) continue;
                double c;
                const double r = halves_of(wh, tp, &c);
                if (r > best.r) best = {x, y, side, r, score_of(r, c)};
            }
    }
    return best;
}

}  // namespace

std::vector<FaceHit> find_faces(const uint8_t* luma, int width, int height, int stride, int x0, int y0, int w, int h,
                                int minSize, int direction, int threshold, size_t limit) {
    std::vector<FaceHit> hits;
    w = std::min(w, width - x0), h = std::min(h, height - y0);
    if (w <= 0 || h <= 0 || minSize < 1) return hits;
    const int angle = direction == 1 ? 90 : direction == 2 ? 270 : 0;
    // The candidates, their overlaps and their fitted windows are the same
    // at every threshold code; the code's level then picks the fitted
    // windows whose score reaches it, so that a higher code keeps a subset
    // and every face reported scores at least the level asked for.
    const double level = face_level_of_threshold(uint32_t(threshold)), lowest = face_level_of_threshold(0);
    const Integral ii(luma, w, h, stride, x0, y0);
    const Template tp = make_template(angle);
    const int largest = std::min({w, h, 255});
    std::vector<Window> cand;
    for (double sd = minSize; sd <= largest; sd *= 1.1) {
        const Scale sc(sd);
        const int st = std::max(1, int(sd) / 10);
        if (sc.reach > w || sc.reach > h) break;
        const int nx = (w - sc.reach) / st + 1, ny = (h - sc.reach) / st + 1;
        std::vector<double> grid(size_t(nx) * ny);
        Column column(ii, sc);
        std::vector<Whole> box;
        // A window surely below the coarse gate is neither refined nor
        // above a neighbour that is: it keeps -1.
        for (int i = 0; i < nx; ++i) {
            column.start(i * st);
            for (int j = 0; j < ny; ++j) {
                int64_t cornerQ[(G + 1) * (G + 1)];
                column.corners_q(tp, j * st, cornerQ);
                if (surely_below(cornerQ, tp, sc, kCoarseGate)) {
                    grid[size_t(j) * nx + i] = -1;
                    continue;
                }
                double corner[(G + 1) * (G + 1)];
                column.corners(tp, j * st, corner);
                Whole wh;
                whole_of(corner, tp, sc, wh);
                grid[size_t(j) * nx + i] = wh.r;
            }
        }
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const double v = grid[size_t(j) * nx + i];
                if (v < kCoarseGate) continue;
                bool peak = true;
                for (int dj = -1; dj <= 1 && peak; ++dj)
                    for (int di = -1; di <= 1; ++di) {
                        const int a = i + di, b = j + dj;
                        if ((di || dj) && a >= 0 && b >= 0 && a < nx && b < ny && grid[size_t(b) * nx + a] > v) peak = false;
                    }
                if (!peak) continue;
                // Refine to the pixel around the coarse peak, where both
                // halves of the window show the face's: the window of the
                // best correlation, a candidate if its score reaches the
                // lowest threshold code's level.
                // A window's correlation with both halves is its whole
                // correlation where the halves show theirs, 0 elsewhere: a
                // window whose whole correlation does not exceed the best
                // so far cannot replace it. The box's whole correlations
                // are worked out column by column, the halves only where
                // they may give a better window.
                const int y0 = std::max(0, j * st - st + 1), y1 = std::min(h - sc.reach, j * st + st - 1);
                const int x0 = std::max(0, i * st - st + 1), x1 = std::min(w - sc.reach, i * st + st - 1);
                const int bw = x1 - x0 + 1;
                box.resize(size_t(bw) * size_t(y1 - y0 + 1));
                for (int x = x0; x <= x1; ++x) {
                    column.start(x);
                    for (int y = y0; y <= y1; ++y) {
                        Whole& wh = box[size_t(y - y0) * size_t(bw) + size_t(x - x0)];
                        int64_t cornerQ[(G + 1) * (G + 1)];
                        column.corners_q(tp, y, cornerQ);
                        if (surely_below(cornerQ, tp, sc, lowest)) {
                            wh.r = -1, wh.var = 0;
                            continue;
                        }
                        double corner[(G + 1) * (G + 1)];
                        column.corners(tp, y, corner);
                        whole_of(corner, tp, sc, wh);
                    }
                }
                // A window whose whole correlation is below the lowest
                // level cannot be a candidate either (its score is below
                // its correlation), nor keep a better one out: it is not
                // taken at all (so the best so far is none, -1, or at
                // least that level).
                Window best;
                for (int y = y0; y <= y1; ++y)
                    for (int x = x0; x <= x1; ++x) {
                        const Whole& wh = box[size_t(y - y0) * size_t(bw) + size_t(x - x0)];
                        if (wh.r < lowest || wh.r <= best.r) continue;
                        double c;
                        const double r = halves_of(wh, tp, &c);
                        if (r > best.r) best = {x, y, sd, r, score_of(r, c)};
                    }
                if (best.score < lowest) continue;
                cand.push_back(best);
            }
    }
    std::stable_sort(cand.begin(), cand.end(), [](const Window& a, const Window& b) { return a.score > b.score; });
    std::vector<Window> kept;
    for (const Window& c : cand) {
        bool dropped = false;
        for (const Window& k : kept)
            if (overlap(c, k) > 0.1) dropped = true;
        if (dropped) continue;
        kept.push_back(c);
    }
    for (const Window& k : kept) {
        if (hits.size() == limit) break;
        const Window p = polish(ii, tp, k, w, h);
        if (p.score < level) continue;
        // A face the polished window finds smaller than the minimum size
        // is below the search's sizes: the first step's window caught it
        // from up to 5 % larger.
        if (std::lround(p.side) < minSize) continue;
        // The region the result describes: its side rounded, its left and
        // top edges the nearest to the window's centre less half that side,
        // and the centre registers such that the centre less half the
        // side (halved as integers) gives those edges back.
        FaceHit f{};
        f.size = uint32_t(std::lround(p.side));
        const long left = std::lround(x0 + p.x + p.side / 2 - f.size / 2.0);
        const long top = std::lround(y0 + p.y + p.side / 2 - f.size / 2.0);
        f.centerX = uint32_t(left + f.size / 2), f.centerY = uint32_t(top + f.size / 2);
        f.score = p.score, f.angle = uint32_t(angle);
        f.confidence = uint32_t(std::clamp(std::lround((p.score - 0.5) / 0.5 * 15), 0L, 15L));
        hits.push_back(f);
    }
    std::stable_sort(hits.begin(), hits.end(), [](const FaceHit& a, const FaceHit& b) { return a.score > b.score; });
    return hits;
}

}  // namespace simcop
}  // namespace sim
