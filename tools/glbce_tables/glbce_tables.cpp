// glbce_tables DESCRIPTION.json OUT.cpp: the enhancement's tables as a C++
// source of the firmware, from the description kept beside this program.
// Every row the description names is written as it stands; the rest follow
// the description's rules.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

constexpr int kBasis = 59, kBins = 249, kExamples = 944, kLocalRows = 256, kLocalCols = 128;

// Monotone piecewise cubic (tangents limited so that no interval overshoots
// its end points) through (xs, ys), evaluated at x.
struct Cubic {
    std::vector<double> x, y, m;
    Cubic(std::vector<double> xs, std::vector<double> ys) : x(std::move(xs)), y(std::move(ys)) {
        const size_t n = x.size();
        std::vector<double> d(n - 1);
        for (size_t i = 0; i + 1 < n; ++i) d[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
        m.assign(n, 0.0);
        m[0] = d[0], m[n - 1] = d[n - 2];
        for (size_t i = 1; i + 1 < n; ++i) m[i] = d[i - 1] * d[i] <= 0 ? 0.0 : (d[i - 1] + d[i]) / 2;
        for (size_t i = 0; i + 1 < n; ++i) {
            if (d[i] == 0) {
                m[i] = m[i + 1] = 0;
                continue;
            }
            const double a = m[i] / d[i], b = m[i + 1] / d[i], s = a * a + b * b;
            if (s > 9) {
                const double t = 3 / std::sqrt(s);
                m[i] = t * a * d[i], m[i + 1] = t * b * d[i];
            }
        }
    }
    double at(double v) const {
        size_t i = 0;
        while (i + 2 < x.size() && v > x[i + 1]) ++i;
        const double h = x[i + 1] - x[i], t = (v - x[i]) / h, t2 = t * t, t3 = t2 * t;
        return (2 * t3 - 3 * t2 + 1) * y[i] + (t3 - 2 * t2 + t) * h * m[i] + (-2 * t3 + 3 * t2) * y[i + 1] +
               (t3 - t2) * h * m[i + 1];
    }
};

// The two smoothing passes the histogram of a frame goes through.
void smooth(std::vector<int64_t>& h) {
    for (int i = 4; i <= 252; ++i) {
        int64_t s = 4;
        for (int k = -4; k <= 3; ++k) s += h[size_t(i + k)];
        h[size_t(i)] = s >> 3;
    }
    for (int i = 2; i <= 254; ++i) h[size_t(i)] = (h[size_t(i - 2)] + h[size_t(i - 1)] + h[size_t(i)] + h[size_t(i + 1)] + 2) >> 2;
}

// Mean and mid level of a 256-bin histogram, as the global pass works them out.
void stats(const std::vector<int64_t>& h, int& mean, int& mid) {
    int64_t n = 0, s = 0;
    for (int i = 0; i < 256; ++i) n += h[size_t(i)], s += i * h[size_t(i)];
    if (n == 0) n = 1;
    const int64_t p[4] = {(3 * n) >> 8, (13 * n) >> 8, (243 * n) >> 8, (127 * n) >> 7};
    int lev[4] = {0, 0, 255, 255};
    int64_t c = h[0];
    for (int k = 1; k < 256; ++k) {
        const int64_t prev = c;
        c += h[size_t(k)];
        for (int j = 0; j < 4; ++j)
            if (prev <= p[j] && p[j] < c) {
                lev[j] = k - 1;
                break;
            }
    }
    const int high = lev[3] - lev[2] < 21 ? lev[3] : lev[2];
    const int low = lev[1] - lev[0] > 20 ? lev[1] : lev[0];
    mean = int((s + n / 2) / n);
    mid = (low + high) / 2;
}

std::vector<double> range(const json& r) {
    std::vector<double> v;
    const double from = r.at(0).get<double>(), to = r.at(1).get<double>(), step = r.at(2).get<double>();
    if (!(step > 0)) throw std::runtime_error("a range's step must be above 0");
    for (double x = from; x <= to + 1e-9; x += step) v.push_back(x);
    return v;
}

double gauss(double x, double c, double w) { return std::exp(-0.5 * (x - c) * (x - c) / (w * w)); }

// One histogram of 4096 counts from a shape over the 256 levels.
std::vector<int64_t> histogram(const std::vector<double>& shape) {
    double sum = 0;
    for (double v : shape) sum += v;
    std::vector<int64_t> h(256);
    for (int i = 0; i < 256; ++i) h[size_t(i)] = int64_t(std::lround(4096 * shape[size_t(i)] / sum));
    return h;
}

// The family members' histograms, the members shifted by `v` levels on the
// v-th round through the families.
std::vector<std::vector<int64_t>> family(const json& f, int v) {
    std::vector<std::vector<int64_t>> out;
    const std::string kind = f.at("kind");
    std::vector<double> s(256);
    if (kind == "gauss") {
        for (double c : range(f.at("centre")))
            for (double w : range(f.at("width"))) {
                for (int i = 0; i < 256; ++i) s[size_t(i)] = gauss(i, c + v, w);
                out.push_back(histogram(s));
            }
    } else if (kind == "flat") {
        for (double lo : range(f.at("low")))
            for (double hi : range(f.at("high"))) {
                for (int i = 0; i < 256; ++i) s[size_t(i)] = (i >= lo + v && i <= hi) ? 1.0 : 0.0;
                out.push_back(histogram(s));
            }
    } else if (kind == "two") {
        // The peaks' widths: 6 and 10 levels unless the family gives its own.
        const std::vector<double> dw = f.contains("dark_width") ? range(f.at("dark_width")) : std::vector<double>{6};
        const std::vector<double> bw = f.contains("bright_width") ? range(f.at("bright_width")) : std::vector<double>{10};
        for (double d : range(f.at("dark")))
            for (double b : range(f.at("bright")))
                for (double share : range(f.at("dark_share")))
                    for (double wd : dw)
                        for (double wb : bw) {
                            for (int i = 0; i < 256; ++i)
                                s[size_t(i)] = share * gauss(i, d + v, wd) + (1 - share) * gauss(i, b - v, wb);
                            out.push_back(histogram(s));
                        }
    } else {
        throw std::runtime_error("unknown family kind " + kind);
    }
    return out;
}

struct Example {
    std::vector<int> features, curve;
    int mean = 0, mid = 0;
};

std::vector<int> features(const std::vector<int64_t>& h, const std::vector<int>& basis) {
    int64_t n = 0;
    for (int64_t c : h) n += c;
    std::vector<int> f(kBasis);
    for (int b = 0; b < kBasis; ++b) {
        int64_t s = 0;
        for (int k = 0; k < kBins; ++k) s += h[size_t(k + 1)] * basis[size_t(b * kBins + k)];
        const int64_t v = s > 0 ? (8 * s + n / 2) / n : (8 * s - n / 2) / n;
        f[size_t(b)] = int(std::max<int64_t>(-128, std::min<int64_t>(127, v)));
    }
    return f;
}

// An example's curve from its histogram: the dark share (counts below
// `lift.below`) lifts the lower levels, y = x + A x (1 - x/255)^3, and the
// share of crowded highlights (above `compress.above`) bends the top down,
// y -= B x (x/255)^4; an even spread keeps the identity. A family may give
// its own lift (a backlit subject wants more than a frame that is dark all
// over).
std::vector<int> curve(const json& ex, const json& fam, const std::vector<int64_t>& h) {
    const json& lift = fam.contains("lift") ? fam.at("lift") : ex.at("lift");
    int64_t n = 0, dark = 0, bright = 0;
    const int below = lift.at("below"), above = ex.at("compress").at("above");
    for (size_t i = 0; i < h.size(); ++i) {
        n += h[i];
        if (int(i) < below) dark += h[i];
        if (int(i) > above) bright += h[i];
    }
    auto share = [&](int64_t v) { return n ? double(v) / double(n) : 0.0; };
    auto amount = [&](const json& j, double s) {
        return std::clamp(j.at("gain").get<double>() * (s - j.at("from").get<double>()), 0.0, j.at("max").get<double>());
    };
    const double A = amount(lift, share(dark)), B = amount(ex.at("compress"), share(bright));
    std::vector<int> c(9);
    int prev = 0;
    for (int p = 0; p < 9; ++p) {
        const double x = 24 + 25 * p, u = x / 255;
        int y = int(std::lround(x + A * x * std::pow(1 - u, 3) - B * x * std::pow(u, 4)));
        y = std::clamp(y, prev + 1, 254);
        c[size_t(p)] = prev = y;
    }
    return c;
}

template <class T>
void array(std::ostringstream& o, const char* type, const char* name, const std::vector<T>& v) {
    o << "extern \"C\" const " << type << " " << name << "[" << v.size() << "] = {";
    for (size_t i = 0; i < v.size(); ++i) o << (i % 24 ? "" : "\n    ") << v[i] << ",";
    o << "\n};\n\n";
}

std::string generate(const json& d) {
    // Default gamma.
    const auto& dg = d.at("default_gamma");
    std::vector<double> gx, gy;
    for (size_t i = 0; i < dg.at("every_32nd").size(); ++i) gx.push_back(32.0 * double(i)), gy.push_back(dg.at("every_32nd").at(i));
    gx.push_back(1023), gy.push_back(1023);
    const Cubic gc(gx, gy);
    std::vector<int> gamma(1024);
    const int sat = dg.at("saturate_from");
    for (int i = 0; i < 1024; ++i) {
        gamma[size_t(i)] = i >= sat ? 1023 : std::clamp(int(std::lround(gc.at(i))), 0, 1023);
        if (i % 32 == 0 && size_t(i / 32) < dg.at("every_32nd").size()) gamma[size_t(i)] = dg.at("every_32nd").at(size_t(i / 32));
        if (i && gamma[size_t(i)] < gamma[size_t(i - 1)]) throw std::runtime_error("default gamma not monotone");
    }

    // Basis.
    const auto& hb = d.at("hist_basis");
    const double amp = hb.at("amplitude"), end = hb.at("ramp_end");
    std::vector<int> basis(size_t(kBasis * kBins));
    for (int f = 0; f < kBasis; ++f)
        for (int k = 0; k < kBins; ++k) {
            const double t = double(k) / (kBins - 1);
            double v;
            if (f == 0) v = -2 + (end + 2) * t;
            else if (f == 1) v = -6 + (end + 6) * std::sqrt(t);
            else v = amp * std::cos(M_PI * (f - 1) * (k + 0.5) / kBins);
            basis[size_t(f * kBins + k)] = int(std::lround(v));
        }
    for (size_t f = 0; f < hb.at("begin").size(); ++f)
        for (size_t k = 0; k < hb.at("begin").at(f).size(); ++k) basis[f * kBins + k] = hb.at("begin").at(f).at(k);

    // Examples.
    const auto& ex = d.at("examples");
    const int meanLo = ex.at("mean_range").at(0), meanHi = ex.at("mean_range").at(1);
    const int midLo = ex.at("mid_range").at(0), midHi = ex.at("mid_range").at(1);
    std::vector<Example> examples(kExamples);
    std::vector<bool> fixedAt(kExamples, false);
    for (auto it = ex.at("fixed").begin(); it != ex.at("fixed").end(); ++it) {
        const int e = std::stoi(it.key());
        Example x;
        x.curve = it.value().at("curve").get<std::vector<int>>();
        x.mean = it.value().at("mean"), x.mid = it.value().at("mid");
        // Its features: those of a histogram spread evenly around its mid with its mean.
        std::vector<double> s(256);
        for (int i = 0; i < 256; ++i) s[size_t(i)] = gauss(i, x.mean, 20 + std::abs(x.mid - x.mean));
        auto h = histogram(s);
        smooth(h);
        x.features = features(h, basis);
        examples[size_t(e)] = x, fixedAt[size_t(e)] = true;
    }
    int next = 0;
    for (int v = 0; next < kExamples; ++v) {
        if (v > 64) throw std::runtime_error("the families give too few examples");
        for (const auto& f : ex.at("families"))
            for (auto& h : family(f, v)) {
                while (next < kExamples && fixedAt[size_t(next)]) ++next;
                if (next >= kExamples) break;
                smooth(h);
                Example x;
                stats(h, x.mean, x.mid);
                if (x.mean < meanLo || x.mean > meanHi || x.mid < midLo || x.mid > midHi) continue;
                x.features = features(h, basis);
                x.curve = curve(ex, f, h);
                examples[size_t(next++)] = x;
            }
        while (next < kExamples && fixedAt[size_t(next)]) ++next;
    }
    std::vector<int> feat, curves, means, mids;
    for (const auto& x : examples) {
        feat.insert(feat.end(), x.features.begin(), x.features.end());
        curves.insert(curves.end(), x.curve.begin(), x.curve.end());
        means.push_back(x.mean), mids.push_back(x.mid);
    }

    // Local tables.
    const auto& lt = d.at("local");
    std::vector<double> rows;
    for (const auto& r : lt.at("rows")) rows.push_back(r);
    auto local = [&](const char* key) {
        std::vector<double> vals;
        for (const auto& v : lt[key]) vals.push_back(v);
        const Cubic c(rows, vals);
        std::vector<int> t(size_t(kLocalRows * kLocalCols));
        for (int r = 0; r < kLocalRows; ++r) {
            int v = int(std::lround(c.at(r)));
            for (size_t i = 0; i < rows.size(); ++i)
                if (int(rows[i]) == r) v = int(vals[i]);
            for (int col = 0; col < kLocalCols; ++col) t[size_t(r * kLocalCols + col)] = v;
        }
        return t;
    };

    std::vector<int> recip(256);
    recip[0] = recip[1] = 65535;
    for (int h = 2; h < 256; ++h) recip[size_t(h)] = (65536 + h / 2) / h;

    std::ostringstream o;
    o << "// Generated by tools/glbce_tables from tools/glbce_tables/glbce_tables.json: do not edit.\n"
         "#include <stdint.h>\n\n";
    array(o, "uint16_t", "GLBCE_DefaultGamma", gamma);
    array(o, "int8_t", "GLBCE_HistBasis", basis);
    array(o, "int8_t", "GLBCE_ExampleFeatures", feat);
    array(o, "uint8_t", "GLBCE_ExampleCurves", curves);
    array(o, "uint8_t", "GLBCE_ExampleMean", means);
    array(o, "uint8_t", "GLBCE_ExampleMid", mids);
    array(o, "int16_t", "GLBCE_LocalOffsetTable", local("offset"));
    array(o, "int16_t", "GLBCE_LocalLowGainTable", local("low_gain"));
    array(o, "int16_t", "GLBCE_LocalHighGainTable", local("high_gain"));
    array(o, "uint16_t", "GLBCE_Reciprocal", recip);
    return o.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: glbce_tables DESCRIPTION.json OUT.cpp\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "glbce_tables: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string text;
    try {
        const json d = json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        text = generate(d);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "glbce_tables: %s: %s\n", argv[1], e.what());
        return 1;
    }
    std::ofstream out(argv[2]);
    out << text;
    if (!out) {
        std::fprintf(stderr, "glbce_tables: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
