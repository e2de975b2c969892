// The plug-in's closed loop on the board's scene, on the test board's AppM3:
// each frame the scene is rendered with the exposure and gain in effect, the
// sensor interface's output is placed in memory (the sensor's black level
// taken off every pixel, a black clamp before the ISP's statistics engine,
// which the ISP model itself does not apply; one case leaves the codes as
// the sensor gives them), the ISP model reads it back through the IPIPE
// interface and its H3A engine takes the AE/AWB window sums over a 16 x 32
// grid (2 x 2 cells in the sensor's order R, Gr, Gb, B), which the camera's
// own unpack turns into the 20-byte paxel records the plug-in reads, sums
// as they stand; the input is filled as the manager fills it, and each
// output takes effect a chosen number of frames later. The run is judged on
// the scene's own luminance: a plain double-precision weighted mean of the
// window sums against the tuning's target.
#include <cmath>

#include "ae_fixture.h"
#include "ae_grey.h"
#include "camera/scene.h"
#include "hw_access.h"
#include "isp_rig.h"
#include "iss_inc.h"
#include "thalos.h"

namespace {

using namespace ae_test;
using sim::camera::Scene;

constexpr uint32_t kW = 256, kH = 192;  // the frame
constexpr uint32_t kAcross = 16, kDown = 32;
constexpr uint32_t kPw = kW / kAcross, kPh = kH / kDown;  // 16 x 6 pixels
constexpr uint32_t kCells = (kPw / 2) * (kPh / 2);        // 24 cells a window
// The engine's saturation limit, as the manager's window set-up writes it
// (above every code the black clamp leaves: no cell is left out).
constexpr uint32_t kLimit = 1022;
// The sensor interface's black clamp: the 3A framework's default offset of
// -256 in the clamp's 12-bit scale, 64 of the sensor's 10-bit codes, which
// is the scene's black level.
constexpr uint32_t kClamp = 64;
static_assert(kClamp == Scene::kBlack);
static_assert(1023 - kClamp <= kLimit);
inline uint16_t clamped(uint16_t p) { return p > kClamp ? uint16_t(p - kClamp) : 0; }

// Board memory of the loop: the frame and the H3A engine's buffer.
constexpr uint32_t kIn = sim::kArenaSpare, kAewb = sim::kArenaSpare + 0x20000;
static_assert(kW * kH * 2 <= kAewb - kIn);
using Regs = isp_rig::ProcRegs<hw_read32, hw_write32>;

// The ISP set-up of the loop: a memory-input pipeline of the frame's size,
// no output channel, and the AE/AWB engine over the grid.
isp_rig::PipeRequest memory_input() {
    isp_rig::PipeRequest q;
    q.W = kW;
    q.H = kH;
    q.input = kIn;
    q.pitch = kW;
    return q;
}

void setup_isp() {
    Regs regs;
    isp_rig::setup_memory_pipeline(regs, memory_input());
    isp_rig::AewbGrid g;
    g.hz = kAcross;
    g.vt = kDown;
    g.ww = kPw;
    g.wh = kPh;
    isp_rig::setup_aewb(regs, g, kAewb, kLimit);
}

bool h3a_done() {
    return (hw_read32(sim::isp::kIspBase + sim::isp::IspTopModel::status_of(0)) >> sim::isp::kEvH3aDone) & 1u;
}

// One frame through the ISP model: the sensor interface's output in memory,
// a frame started through the IPIPE interface (to the statistics engines
// only: the IPIPE's picture is not needed here), one frame of board time,
// and the H3A buffer unpacked into the paxel records. Without `clamp` the
// sensor's codes reach the engine as they are, black level and all.
std::vector<uint16_t> h3a_records(const sim::isp::RawFrame& f, bool clamp = true) {
    uint16_t* p = reinterpret_cast<uint16_t*>(uintptr_t(kIn));
    for (size_t i = 0; i < size_t(kW) * kH; ++i) p[i] = clamp ? clamped(f.pixels[i]) : f.pixels[i];
    Regs regs;
    regs.wr(sim::isp::kIspBase + sim::isp::IspTopModel::status_of(0), 1u << sim::isp::kEvH3aDone);
    isp_rig::start_memory_statistics_frame(regs, memory_input());
    Thalos_TaskSleep(33);  // one frame of board time
    EXPECT_TRUE(h3a_done());
    std::vector<uint16_t> rec(size_t(kAcross) * kDown * 10, 0);
    iss_inc_unpack_h3a_aewb(reinterpret_cast<uint32_t*>(rec.data()), reinterpret_cast<const uint32_t*>(uintptr_t(kAewb)),
                            kAcross, kDown);
    return rec;
}

struct Window {
    uint32_t sum[4];
    uint32_t unsaturated;
};

// 20-byte paxel records of windows given here: the four sums as they stand,
// then the count.
std::vector<uint16_t> records(const std::vector<Window>& w) {
    std::vector<uint16_t> r(w.size() * 10, 0);
    for (size_t i = 0; i < w.size(); ++i) {
        for (int k = 0; k < 4; ++k) r[10 * i + k] = uint16_t(w[i].sum[k]);
        memcpy(&r[10 * i + 8], &w[i].unsaturated, 4);
    }
    return r;
}

// The judge: the weighted mean luminance (8-bit scale) of the records' sums,
// with the plug-in's centre weighting of the tuning, in double precision.
double mean_luma(const std::vector<uint16_t>& rec, const AeTuning& t) {
    uint32_t D = t.centreDivisor ? t.centreDivisor : 1;
    uint32_t cw = kAcross / D, ch = kDown / D;
    uint32_t c0 = (kAcross - cw) / 2, r0 = (kDown - ch) / 2;
    double s = 0, n = 0;
    for (uint32_t j = 0; j < kDown; ++j)
        for (uint32_t i = 0; i < kAcross; ++i) {
            const uint16_t* o = &rec[10 * (j * kAcross + i)];
            double weight = (i >= c0 && i < c0 + cw && j >= r0 && j < r0 + ch) ? t.centreWeight : t.backgroundWeight;
            double R = o[0], G = (o[1] + o[2]) / 2.0, B = o[3];
            double y = (0.30078125 * R + 0.5859375 * G + 0.11328125 * B) / kCells / 4.0;
            s += weight * y;
            n += weight;
        }
    return s / n;
}

struct Settings {
    uint32_t exposure;  // us
    int32_t gain;       // tenths of EV
};

struct LoopRun {
    std::vector<AeOutput> out;     // what process returned, frame by frame
    std::vector<AeOutput> inside;  // the plug-in's last output (gains with 8 fractional bits)
    std::vector<Settings> used;    // the settings the frame was exposed with
    std::vector<double> ratio;     // judged: 256 x target / mean luminance
    std::vector<uint32_t> required;  // the frame's required total (after the measurement)
    int convergedAt = -1;
};

// Darkens a rectangle (array pixels) to `k` of its light: a face against the light.
void shade(sim::isp::RawFrame& f, const sim::camera::Rect& r, double k) {
    for (uint32_t y = uint32_t(r.y0); y < uint32_t(r.y1); ++y)
        for (uint32_t x = uint32_t(r.x0); x < uint32_t(r.x1); ++x) {
            uint16_t& p = f.pixels[y * kW + x];
            double v = Scene::kBlack + (double(p) - Scene::kBlack) * k;
            p = uint16_t(std::lround(std::max<double>(v, 0)));
        }
}

struct Loop {
    Scene scene;
    AeInstance* a = nullptr;
    int latency = 2;
    bool face = false;                  // a face is reported
    bool backLit = false;               // the face is in shade
    bool clamp = true;                  // the black clamp before the statistics
    sim::camera::Rect faceRect{96, 64, 160, 128};
    explicit Loop(const sim::camera::SceneConfig& sc = {}) : scene(sc) {}

    LoopRun run(Settings start, int frames) {
        LoopRun r;
        // Outputs not yet in effect: the output of frame n exposes frame
        // n + latency.
        std::vector<Settings> pending(size_t(latency > 1 ? latency - 1 : 0), start);
        Settings now = start;
        sim::camera::SensorGeometry g;
        g.array_width = g.width = kW;
        g.array_height = g.height = kH;
        setup_isp();
        for (int n = 0; n < frames; ++n) {
            sim::camera::Exposure e;
            e.exposure_us = now.exposure;
            e.analog_gain = fw3a_ev_x10_to_linear_q8(now.gain) / 256.0;
            sim::isp::RawFrame f = scene.render(g, e);
            if (backLit) shade(f, faceRect, 0.12);
            auto rec = h3a_records(f, clamp);
            AeInput in = input(&rec, kAcross, kDown, kCells, now.exposure, now.gain);
            if (face) {
                in.facePriority = 1;
                in.faceDataFlag = 1;
                in.faceCount = 1;
                in.faces[0] = {uint32_t(faceRect.x0 * 256 / kW), uint32_t(faceRect.y0 * 256 / kH),
                               uint32_t((faceRect.x1 - faceRect.x0) * 256 / kW),
                               uint32_t((faceRect.y1 - faceRect.y0) * 256 / kH)};
            }
            AeOutput o;
            EXPECT_EQ(auto_exposure_process(a, &in, &o), 0);
            double y = mean_luma(rec, a->tuning);
            uint32_t target = a->lib.targetMode ? a->lib.targetInUse : a->lib.target;
            r.ratio.push_back(256.0 * target / y);
            r.out.push_back(o);
            r.inside.push_back(a->last);
            r.used.push_back(now);
            r.required.push_back(a->stab.required);
            if (o.converged && r.convergedAt < 0) r.convergedAt = n;
            pending.push_back({o.exposureTime, int32_t(o.analogGain)});
            if (latency >= 1) {
                now = pending.front();
                pending.erase(pending.begin());
            }
        }
        return r;
    }
};

nlohmann::json tuning_without_flicker_detection() {
    nlohmann::json g = default_general();
    g["flags"][AE_FLAG_ANTI_FLICKER] = 0;
    return g;
}

// The exposure that brings the scene's grey card to the tuning's target.
uint32_t right_total(const Scene& s, const AeTuning& t) {
    double k[3] = {s.grey_level_per_us(sim::camera::kR), s.grey_level_per_us(sim::camera::kG),
                   s.grey_level_per_us(sim::camera::kB)};
    return ae_grey_total(t, k, 0, nullptr, kAcross, kDown, kCells);
}

bool on_staircase(const AeLibContext& c, uint32_t e, uint32_t g) {
    const AeStairPoint* s = c.previewStair;
    uint32_t n = 2 * c.previewLength + 3;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        const AeStairPoint &p = s[i], &q = s[i + 1];
        if (p.gain == q.gain && g == p.gain && e >= std::min(p.exposure, q.exposure) &&
            e <= std::max(p.exposure, q.exposure))
            return true;
        // Along a gain segment the gain is the rounded quotient of the total.
        if (p.exposure == q.exposure && e == p.exposure && g >= std::min(p.gain, q.gain) && g <= std::max(p.gain, q.gain))
            return true;
    }
    return false;
}

// AE_TRACE_LOOP=1 prints a run frame by frame: the settings the frame was
// exposed with (us / tenths of EV), the judged ratio, the flag, the measured
// level, the frame's required total and the stabilised total it gives (both
// in us at unity gain); then the frame the flag was first set on.
void trace(const LoopRun& r, const std::string& name) {
    if (!getenv("AE_TRACE_LOOP")) return;
    for (size_t n = 0; n < r.ratio.size(); ++n)
        fprintf(stderr, "%zu: used %u/%d ratio %.0f conv %u level %u required %u total %u\n", n, r.used[n].exposure,
                r.used[n].gain, r.ratio[n], r.out[n].converged, r.out[n].averageLuma, r.required[n] / 256,
                r.out[n].totalExposure / 256);
    fprintf(stderr, "%s: converged at frame %d\n", name.c_str(), r.convergedAt);
}

// Crossings of the band: a frame out of the band on the other side of the
// target from the last frame out of it (too dark is a ratio of 281 or more,
// too bright 232 or less). A loop that comes in from one side and stays has
// none.
int overshoots(const LoopRun& r) {
    int side = 0, crossings = 0;
    for (double q : r.ratio) {
        int s = q >= 281 ? 1 : q <= 232 ? -1 : 0;
        if (s == 0) continue;
        if (side != 0 && s != side) ++crossings;
        side = s;
    }
    return crossings;
}

// The stabilised total of each frame against the mean of the required
// totals of that frame and the seven before it (in whole us, as the history
// keeps them): the outputs lag the asks by this average alone.
void expect_eight_frame_average(const LoopRun& r) {
    for (size_t n = 0; n < r.required.size(); ++n) {
        size_t first = n >= 7 ? n - 7 : 0;
        uint64_t sum = 0;
        for (size_t k = first; k <= n; ++k) sum += r.required[k] >> 8;
        EXPECT_EQ(r.out[n].totalExposure, uint32_t(sum / (n - first + 1)) << 8) << "frame " << n;
    }
}

// An instance on the loop's tuning, configured for 30 frames a second.
void configure(Tuned& u) {
    u.make(tuning_without_flicker_detection());
    Cam3AExposureConfig c = config();
    c.frameRate = 30;
    auto_exposure_control(u.a, &c);
}

// The level the plug-in measures on one frame exposed with `s`, on a fresh
// instance of the loop's tuning.
uint32_t first_level(Settings s) {
    Tuned u;
    configure(u);
    Loop l;
    l.a = u.a;
    LoopRun r = l.run(s, 1);
    u.done();
    return r.out[0].averageLuma;
}

class AeSceneLatency : public ::testing::TestWithParam<int> {};

TEST_P(AeSceneLatency, ConvergesFromDarkRightBrightAndSaturatedStarts) {
    const int latency = GetParam();
    fwtest::Board b;
    Tuned t;
    b.run([&] {
        t.make(tuning_without_flicker_detection());
        ASSERT_EQ(t.a->tuningFromDb, 1);
        ASSERT_EQ(t.a->tuning.flags[AE_FLAG_ANTI_FLICKER], 0);
        Loop probe;
        uint32_t right = right_total(probe.scene, t.a->tuning) / 256;  // us at unity gain
        ASSERT_GT(right, 100u);
        ASSERT_LT(right, 33000u);
        t.done();
        // Eight times the right total: the exposure up to 33,000 us, the
        // rest as analogue gain (tenths of EV).
        const uint32_t eightExposure = 8 * right < 33000 ? 8 * right : 33000;
        const int32_t eightGain = int32_t(std::lround(10.0 * std::log2(8.0 * right / eightExposure)));
        ASSERT_NEAR(eightExposure * std::exp2(eightGain / 10.0), 8.0 * right, 0.04 * 8 * right);
        // At saturation: the least of the settings (33,000 us and a gain in
        // whole tenths of EV) whose frame measures as clipped as 33,000 us
        // at 3 EV does (2.5 EV, about 27 times the right total, on this
        // scene); beyond it more light changes nothing the plug-in sees
        // but the total it scales. The 3 EV settings, half an EV further,
        // stay a start of their own.
        const Settings largest{33000, 30};
        const uint32_t clipped = first_level(largest);
        Settings onset = largest;
        for (int32_t g = 0; g < largest.gain; ++g)
            if (first_level({33000, g}) == clipped) {
                onset = {33000, g};
                break;
            }
        ASSERT_LT(onset.gain, largest.gain);
        EXPECT_LT(first_level({33000, onset.gain - 1}), clipped);
        struct Start {
            const char* name;
            Settings s;
        } starts[] = {{"1/16", {right / 16, 0}}, {"right", {right, 0}}, {"8x", {eightExposure, eightGain}},
                      {"saturated", onset}, {"largest settings", largest}};
        for (const Start& st : starts) {
                SCOPED_TRACE(std::string(st.name) + " latency " + std::to_string(latency));
                Tuned u;
                configure(u);
                Loop l;
                l.a = u.a;
                l.latency = latency;
                LoopRun r = l.run(st.s, 40);
                trace(r, std::string(st.name) + " latency " + std::to_string(latency));
                ASSERT_GE(r.convergedAt, 0);
                // Within 30 frames (index 29), but for the 3 EV settings at
                // latency 6, half an EV past the onset of saturation, which
                // take one frame more (index 30): each clipped frame
                // asks for about a quarter of
                // its exposure, the 8-frame average keeps the first six
                // frames' asks in the outputs up to frame 12's and each
                // output waits the latency, so frames 0 to 18 clip, and the
                // outputs averaging the right asks of frames 19 on come into
                // the band at frame 30. The outputs are the plain average of
                // the last eight asks (checked below): the stabilisation is
                // restarted only by a sensitivity change or initialisation,
                // so nothing drops the clipped asks sooner.
                const bool slowest = std::string(st.name) == "largest settings" && latency == 6;
                EXPECT_LE(r.convergedAt, slowest ? 30 : 29);
                int outside = 0;
                for (size_t n = size_t(r.convergedAt); n < r.ratio.size(); ++n)
                    if (!(r.ratio[n] > 232 && r.ratio[n] < 281)) ++outside;
                EXPECT_LE(outside, 2) << "ratio " << r.ratio.back();
                EXPECT_LE(overshoots(r), 2);
                expect_eight_frame_average(r);
                EXPECT_GT(r.ratio.back(), 232);
                EXPECT_LT(r.ratio.back(), 281);
                for (size_t n = 0; n < r.inside.size(); ++n) {
                    const AeOutput& o = r.inside[n];
                    EXPECT_TRUE(on_staircase(u.a->lib, o.exposureTime, o.analogGain))
                        << n << ": " << o.exposureTime << " us at " << o.analogGain;
                    EXPECT_GE(o.exposureTime, u.a->lib.minExposure);
                    EXPECT_LE(o.exposureTime, u.a->lib.maxExposure);
                    EXPECT_GE(o.analogGain, u.a->lib.minGain);
                    EXPECT_LE(o.analogGain, u.a->lib.maxGain);
                }
                u.done();
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Frames, AeSceneLatency, ::testing::Values(2, 3, 4, 5, 6));

// The grey total against the plug-in itself: a frame of the grey card's
// paxels exposed at that total measures converged with a ratio at most 256,
// and a few percent less exposure leaves the ratio above 256.
TEST(AeScene, TheGreyTotalIsWhereThePluginsMeasurementMeetsItsTarget) {
    fwtest::Board b;
    Tuned u;
    b.run([&] {
        u.make(tuning_without_flicker_detection());
        Scene s;
        double k[3] = {s.grey_level_per_us(sim::camera::kR), s.grey_level_per_us(sim::camera::kG),
                       s.grey_level_per_us(sim::camera::kB)};
        uint32_t total = ae_grey_total(u.a->tuning, k, Scene::kBlack, nullptr, kAcross, kDown, kCells);
        ASSERT_GT(total, 0u);
        auto grey = [&](uint32_t exposure) {
            std::vector<Window> w(kAcross * kDown);
            for (Window& o : w) {
                double v[3];
                for (int c = 0; c < 3; ++c) v[c] = std::min(1023.0, std::floor(Scene::kBlack + k[c] * exposure));
                o = {{uint32_t(v[0] * kCells), uint32_t(v[1] * kCells), uint32_t(v[1] * kCells), uint32_t(v[2] * kCells)},
                     kCells};
            }
            return records(w);
        };
        for (auto [exposure, below] : std::vector<std::pair<uint32_t, bool>>{{total / 256, false},
                                                                           {total / 256 * 94 / 100, true}}) {
            Tuned v;
            v.make(tuning_without_flicker_detection());
            Cam3AExposureConfig c = config();
            auto_exposure_control(v.a, &c);
            auto rec = grey(exposure);
            AeInput in = input(&rec, kAcross, kDown, kCells, exposure, 0);
            AeOutput o;
            ASSERT_EQ(auto_exposure_process(v.a, &in, &o), 0);
            uint32_t ratio = v.a->lib.targetInUse * 256 / o.averageLuma;
            if (below) {
                EXPECT_GT(ratio, 256u) << exposure;
            } else {
                EXPECT_LE(ratio, 256u) << exposure;
                EXPECT_EQ(o.converged, 1u);
            }
            v.done();
        }
        u.done();
    });
}

// The sensor's codes as they come (black level 64, no clamp), from the
// video node's start of 33,000 us at unity gain, where the grey card and
// most of the frame's cells are above the engine's limit of 1022: the first
// frame measures bright and the loop comes down into the band as from the
// clamped starts.
TEST(AeScene, ConvergesFromSaturationOnTheSensorsUnclampedCodes) {
    fwtest::Board b;
    b.run([&] {
        for (int latency : {2, 6}) {
            SCOPED_TRACE("latency " + std::to_string(latency));
            Tuned u;
            configure(u);
            Loop l;
            l.a = u.a;
            l.latency = latency;
            l.clamp = false;
            LoopRun r = l.run({33000, 0}, 40);
            trace(r, "unclamped latency " + std::to_string(latency));
            // The first frame reads bright and asks for well under a third
            // of the start's total.
            EXPECT_GT(r.out[0].averageLuma, 200u);
            EXPECT_LT(r.required[0], 256u * 33000 / 3);
            ASSERT_GE(r.convergedAt, 0);
            EXPECT_LE(r.convergedAt, 30);
            EXPECT_GT(r.ratio.back(), 232);
            EXPECT_LT(r.ratio.back(), 281);
            u.done();
        }
    });
}

TEST(AeScene, MainsFrequencyKeepsExposuresToWholeFlickerPeriods) {
    for (auto [mains, period] : std::vector<std::pair<uint8_t, uint32_t>>{{0, 10000}, {1, 8333}}) {
        SCOPED_TRACE(int(mains));
        fwtest::Board b;
        Tuned u;
        b.run([&] {
            u.make(tuning_without_flicker_detection());
            Cam3AExposureConfig c = config();
            c.mainsFrequency = mains;
            c.evCompensation = 20;  // four times the light: totals of a few periods
            auto_exposure_control(u.a, &c);
            sim::camera::SceneConfig sc;
            sc.flicker_hz = mains == 0 ? 100 : 120;
            Loop l(sc);
            l.a = u.a;
            l.latency = 3;
            uint32_t checked = 0;
            for (Settings s : {Settings{200, 0}, Settings{33000, 40}}) {
                LoopRun r = l.run(s, 30);
                for (const AeOutput& o : r.inside) {
                    if (o.exposureTime * uint64_t(o.analogGain) <= 256ull * period) continue;
                    EXPECT_EQ(o.exposureTime % period, 0u) << o.exposureTime << " at " << o.analogGain;
                    ++checked;
                }
                EXPECT_GT(r.inside.back().exposureTime, period);
            }
            EXPECT_GT(checked, 40u);
            u.done();
        });
    }
}

TEST(AeScene, ABackLitFaceWithFacePriorityTakesALongerExposure) {
    fwtest::Board b;
    b.run([&] {
        uint64_t total[2] = {0, 0};
        for (int priority = 0; priority < 2; ++priority) {
            Tuned u;
            u.make(tuning_without_flicker_detection());
            Cam3AExposureConfig c = config();
            auto_exposure_control(u.a, &c);
            Loop l;
            l.a = u.a;
            l.latency = 2;
            l.backLit = true;
            l.face = priority == 1;
            LoopRun r = l.run({5000, 0}, 30);
            const AeOutput& o = r.inside.back();
            total[priority] = uint64_t(o.exposureTime) * o.analogGain;
            u.done();
        }
        EXPECT_GT(total[1], total[0] * 3 / 2) << total[0] / 256 << " us without, " << total[1] / 256 << " with";
    });
}

}  // namespace
