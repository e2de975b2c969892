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
// template: the engine's lowest level (confidence 0). A half that shows
// nothing of its features stays far below it (a dark bar at eye height over
// a flat window: at most 0.27 in any window whose whole head correlates
// 0.725 or more); a drawn face's halves, proportions 10 % off and with
// noise, reach 0.73 and up in the windows about the face.
constexpr double kHalfGate = 0.50;

// The template of one window size: the zero-mean template value of each
// cell inside the head, and the cell boundaries. Besides the whole head,
// the template is split into its upper half (brows and eyes) and its lower
// half (nose and mouth), each with values of zero mean and unit norm of
// its own: a window is a face only where it shows both. A correlation of
// the whole head alone is dominated by the dark brow and eye rows, which
// carry most of the template's variance, so that a single dark bar across
// a flat window (the end of a dark stripe, a row of dark marks) scores
// about 0.74 as a face with no nose or mouth under it.
struct Template {
    int size = 0;
    int edge[G + 1] = {};
    std::vector<int> cells;   // index gy * G + gx of the cells inside the head
    std::vector<double> t;    // zero-mean template values, unit norm
    std::vector<uint8_t> half;  // 0: the cell lies in the face's upper half, 1: the lower one, 2: on the outline
    std::vector<double> th;     // the upper half's values, of zero mean and unit norm within it (0 elsewhere)
    std::vector<double> tl[3];  // the lower half's so, for mouth heights 0.9, 1 and 1.1
};

Template make_template(int size, int angle) {
    Template tp;
    tp.size = size;
    for (int i = 0; i <= G; ++i) tp.edge[i] = i * size / G;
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
            const double cxu = (tp.edge[gx] + tp.edge[gx + 1]) / 2.0 / size, cyu = (tp.edge[gy] + tp.edge[gy + 1]) / 2.0 / size;
            double u, v;
            face_unturn(cxu, cyu, angle, u, v);
            if (face_level(u, v, nominal) < 0) continue;
            // A cell that the head's outline crosses measures the background
            // too: it takes part in the whole head's correlation, not in a half's.
            bool inner = true;
            for (int cy = 0; cy < 2; ++cy)
                for (int cx = 0; cx < 2; ++cx) {
                    double cu, cv;
                    face_unturn(double(tp.edge[gx + cx]) / size, double(tp.edge[gy + cy]) / size, angle, cu, cv);
                    if (face_level(cu, cv, nominal) < 0) inner = false;
                }
            tp.half.push_back(!inner ? 2 : v < 0.5 ? 0 : 1);
            double acc = 0, accMouth[3] = {0, 0, 0};
            int n = 0;
            for (size_t q = 0; q < variants.size(); ++q)
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) {
                        const double x = (tp.edge[gx] + (tp.edge[gx + 1] - tp.edge[gx]) * (sx + 0.5) / 4) / size;
                        const double y = (tp.edge[gy] + (tp.edge[gy + 1] - tp.edge[gy]) * (sy + 0.5) / 4) / size;
                        face_unturn(x, y, angle, u, v);
                        const double l = face_level(u, v, variants[q]);
                        acc += l < 0 ? 1 : l;
                        accMouth[q % 3] += l < 0 ? 1 : l;
                        ++n;
                    }
            tp.cells.push_back(gy * G + gx);
            vals.push_back(acc / n);
            for (int q = 0; q < 3; ++q) mouthVals[q].push_back(accMouth[q] * 3 / n);
        }
    double mean = 0;
    for (double v : vals) mean += v;
    mean /= double(vals.size());
    double norm = 0;
    for (double& v : vals) v -= mean, norm += v * v;
    norm = std::sqrt(norm);
    for (double& v : vals) v /= norm;
    tp.t = vals;
    // The halves: the upper one of the mean face, the lower one of each
    // mouth height apart (the mouth band is thinner than a cell, so that
    // the mean over its heights would smear it over two rows).
    auto halfOf = [&](const std::vector<double>& from, uint8_t part, std::vector<double>& to) {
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
    };
    halfOf(vals, 0, tp.th);
    for (int q = 0; q < 3; ++q) halfOf(mouthVals[q], 1, tp.tl[q]);
    return tp;
}

struct Integral {
    int w, h;
    std::vector<uint32_t> s;  // (w + 1) x (h + 1)
    Integral(const uint8_t* p, int width, int height, int stride, int x0, int y0) : w(width), h(height), s(size_t(w + 1) * (h + 1), 0) {
        for (int y = 0; y < h; ++y) {
            uint32_t row = 0;
            for (int x = 0; x < w; ++x) {
                row += p[size_t(y0 + y) * stride + x0 + x];
                s[size_t(y + 1) * (w + 1) + x + 1] = s[size_t(y) * (w + 1) + x + 1] + row;
            }
        }
    }
    uint32_t box(int x0, int y0, int x1, int y1) const {  // [x0, x1) x [y0, y1)
        return s[size_t(y1) * (w + 1) + x1] - s[size_t(y0) * (w + 1) + x1] - s[size_t(y1) * (w + 1) + x0] +
               s[size_t(y0) * (w + 1) + x0];
    }
};

// The window's normalised correlation with the whole template; `halves`:
// 0 where either half of the window does not show its half of the face
// (correlates below kHalfGate with it; the lower half with the best of
// its mouth heights).
double ncc(const Integral& ii, const Template& tp, int x, int y, bool halves) {
    double m[G * G];
    double mean = 0, halfMean[3] = {0, 0, 0}, halfN[3] = {0, 0, 0};
    const size_t n = tp.cells.size();
    for (size_t k = 0; k < n; ++k) {
        const int gy = tp.cells[k] / G, gx = tp.cells[k] % G;
        const int xa = x + tp.edge[gx], xb = x + tp.edge[gx + 1], ya = y + tp.edge[gy], yb = y + tp.edge[gy + 1];
        m[k] = double(ii.box(xa, ya, xb, yb)) / double((xb - xa) * (yb - ya));
        mean += m[k];
        halfMean[tp.half[k]] += m[k], halfN[tp.half[k]] += 1;
    }
    mean /= double(n);
    double dot = 0, var = 0;
    for (size_t k = 0; k < n; ++k) {
        const double d = m[k] - mean;
        dot += tp.t[k] * d, var += d * d;
    }
    if (var < 1e-6) return 0;
    if (!halves) return dot / std::sqrt(var);
    for (int h = 0; h < 2; ++h) halfMean[h] /= std::max(halfN[h], 1.0);
    double upper = 0, lower[3] = {0, 0, 0}, halfVar[2] = {0, 0};
    for (size_t k = 0; k < n; ++k) {
        if (tp.half[k] > 1) continue;
        const double e = m[k] - halfMean[tp.half[k]];
        halfVar[tp.half[k]] += e * e;
        upper += tp.th[k] * e;
        for (int q = 0; q < 3; ++q) lower[q] += tp.tl[q][k] * e;
    }
    if (halfVar[0] < 1e-6 || halfVar[1] < 1e-6) return 0;
    if (upper / std::sqrt(halfVar[0]) < kHalfGate ||
        std::max({lower[0], lower[1], lower[2]}) / std::sqrt(halfVar[1]) < kHalfGate)
        return 0;
    return dot / std::sqrt(var);
}

double overlap(const FaceHit& a, const FaceHit& b) {
    const double ax0 = a.centerX - a.size / 2.0, ay0 = a.centerY - a.size / 2.0;
    const double bx0 = b.centerX - b.size / 2.0, by0 = b.centerY - b.size / 2.0;
    const double ix = std::min(ax0 + a.size, bx0 + b.size) - std::max(ax0, bx0);
    const double iy = std::min(ay0 + a.size, by0 + b.size) - std::max(ay0, by0);
    if (ix <= 0 || iy <= 0) return 0;
    const double smaller = std::min(double(a.size) * a.size, double(b.size) * b.size);
    return ix * iy / smaller;
}

}  // namespace

std::vector<FaceHit> find_faces(const uint8_t* luma, int width, int height, int stride, int x0, int y0, int w, int h,
                                int minSize, int direction, int threshold, size_t limit) {
    std::vector<FaceHit> hits;
    w = std::min(w, width - x0), h = std::min(h, height - y0);
    if (w <= 0 || h <= 0 || minSize < 1) return hits;
    const int angle = direction == 1 ? 90 : direction == 2 ? 270 : 0;
    const double level = face_level_of_threshold(uint32_t(threshold));
    const Integral ii(luma, w, h, stride, x0, y0);
    const int largest = std::min({w, h, 255});
    std::vector<FaceHit> cand;
    for (double sd = minSize; int(sd) <= largest; sd *= 1.1) {
        const int s = int(sd);
        const Template tp = make_template(s, angle);
        const int st = std::max(1, s / 10);
        const int nx = (w - s) / st + 1, ny = (h - s) / st + 1;
        std::vector<double> grid(size_t(nx) * ny);
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) grid[size_t(j) * nx + i] = ncc(ii, tp, i * st, j * st, false);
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
                // halves of the window show the face's.
                double best = -1;
                int bx = i * st, by = j * st;
                for (int y = std::max(0, j * st - st + 1); y <= std::min(h - s, j * st + st - 1); ++y)
                    for (int x = std::max(0, i * st - st + 1); x <= std::min(w - s, i * st + st - 1); ++x) {
                        const double r = ncc(ii, tp, x, y, true);
                        if (r > best) best = r, bx = x, by = y;
                    }
                if (best < level) continue;
                FaceHit f{};
                f.centerX = uint32_t(x0 + bx + s / 2), f.centerY = uint32_t(y0 + by + s / 2), f.size = uint32_t(s);
                f.score = best, f.angle = uint32_t(angle);
                f.confidence = uint32_t(std::clamp(std::lround((best - 0.5) / 0.5 * 15), 0L, 15L));
                cand.push_back(f);
            }
    }
    std::stable_sort(cand.begin(), cand.end(), [](const FaceHit& a, const FaceHit& b) { return a.score > b.score; });
    for (const FaceHit& c : cand) {
        bool dropped = false;
        for (const FaceHit& k : hits)
            if (overlap(c, k) > 0.1) dropped = true;
        if (!dropped) hits.push_back(c);
        if (hits.size() == limit) break;
    }
    return hits;
}

}  // namespace simcop
}  // namespace sim
