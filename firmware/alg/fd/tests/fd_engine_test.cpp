// What the face-detect engine finds in pictures of drawn faces among
// clutter, run through "MSP.FD": positions and sizes, turned faces and
// the direction code, clutter alone, the minimum size, the threshold, and
// more faces than the result buffer holds.
#include "fd_test_util.h"
#include "smooth_texture.h"

namespace {

using namespace fdtest;

struct Expect {
    double cx, cy, size;
    uint16_t angle;
};

// The reported face matching an expected one: centre within 3 pixels,
// size within 15 %.
int match(const FD_FACE_RESULTS& r, const Expect& e) {
    const uint32_t n = std::min<uint32_t>(r.usCount, FD_MAX_FACES);
    for (uint32_t i = 0; i < n; ++i) {
        const FD_FACE& f = r.atFaces[i];
        if (std::fabs(f.usCenterX - e.cx) <= 3 && std::fabs(f.usCenterY - e.cy) <= 3 &&
            std::fabs(f.usSize - e.size) <= 0.15 * e.size && f.usAngle == e.angle)
            return int(i);
    }
    return -1;
}

std::string listing(const FD_FACE_RESULTS& r) {
    std::string s = "count " + std::to_string(r.usCount) + ":";
    for (uint32_t i = 0; i < std::min<uint32_t>(r.usCount, FD_MAX_FACES); ++i)
        s += " (" + std::to_string(r.atFaces[i].usCenterX) + "," + std::to_string(r.atFaces[i].usCenterY) + " s" +
             std::to_string(r.atFaces[i].usSize) + " c" + std::to_string(r.atFaces[i].usConfidence) + " a" +
             std::to_string(r.atFaces[i].usAngle) + ")";
    return s;
}

// The engine at the smallest size code reports the one face expected and
// nothing else.
void expect_only(const Picture& pic, const Expect& want) {
    Detection d;
    Settings s;
    s.minSize = 1;
    const BoardRun r = on_board([&] { d = detect_on_board(pic, s); });
    ASSERT_TRUE(r.ok) << r.console;
    ASSERT_EQ(d.open, 0u) << r.console;
    EXPECT_EQ(d.res.usCount, 1u) << listing(d.res);
    EXPECT_GE(match(d.res, want), 0) << listing(d.res);
}

std::vector<FaceShape> grid(int cols, int rows, double size) {
    std::vector<FaceShape> f;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) f.push_back(face(20 + i * 40, 24 + j * 48, size));
    return f;
}

TEST(FdEngine, FindsDrawnFaces) {
    const std::vector<FaceShape> upright = {face(60, 60, 100), face(200, 50, 24), face(270, 60, 40),
                                            face(180, 150, 60), face(60, 185, 32), face(280, 190, 50)};
    const std::vector<FaceShape> turned90 = {face(100, 120, 60, 90), face(240, 100, 40, 90)};
    const std::vector<FaceShape> turned270 = {face(90, 110, 50, 270), face(230, 150, 70, 270)};
    struct Case {
        const char* name;
        uint32_t seed;
        std::vector<FaceShape> faces;
        int clutter;
        uint8_t direction, minSize;
        std::vector<Expect> found;  // every one reported
        uint16_t count;             // the engine's count
        uint16_t angle;
        uint32_t threshold = 5;
    } cases[] = {
        {"six upright faces of 24 to 100 pixels", 11, upright, 40, 0, 0,
         {{60, 60, 100, 0}, {200, 50, 24, 0}, {270, 60, 40, 0}, {180, 150, 60, 0}, {60, 185, 32, 0}, {280, 190, 50, 0}}, 6, 0},
        {"faces turned by 90 degrees, direction 1", 12, turned90, 40, 1, 0, {{100, 120, 60, 90}, {240, 100, 40, 90}}, 2, 90},
        {"faces turned by 90 degrees, direction 0", 12, turned90, 40, 0, 0, {}, 0, 0},
        {"faces turned by 270 degrees, direction 2", 13, turned270, 40, 2, 0, {{90, 110, 50, 270}, {230, 150, 70, 270}}, 2, 270},
        {"faces turned by 270 degrees, direction 0", 13, turned270, 40, 0, 0, {}, 0, 0},
        {"clutter only", 14, {}, 60, 0, 0, {}, 0, 0},
        {"a 30-pixel face below minimum size 32", 15, {face(80, 80, 30), face(220, 140, 64)}, 40, 0, 2, {{220, 140, 64, 0}}, 1, 0},
        {"the same faces with minimum size 20", 15, {face(80, 80, 30), face(220, 140, 64)}, 40, 0, 0,
         {{80, 80, 30, 0}, {220, 140, 64, 0}}, 2, 0},
        {"a grid of 40 faces of 26 pixels", 16, grid(8, 5, 26), 0, 0, 0, {}, 40, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture pic = make_picture(c.seed, c.faces, c.clutter);
        Detection d;
        Settings s;
        s.direction = c.direction, s.minSize = c.minSize, s.threshold = c.threshold;
        const BoardRun r = on_board([&] { d = detect_on_board(pic, s); });
        ASSERT_TRUE(r.ok) << r.console;
        ASSERT_EQ(d.open, 0u) << r.console;
        EXPECT_EQ(d.events, 2u);
        EXPECT_EQ(d.res.usCount, c.count) << listing(d.res);
        for (const Expect& e : c.found)
            EXPECT_GE(match(d.res, e), 0) << "face at " << e.cx << "," << e.cy << " size " << e.size << ": " << listing(d.res);
        if (c.count == 40) {
            // 35 read, each a face of the grid.
            for (uint32_t i = 0; i < FD_MAX_FACES; ++i) {
                const FD_FACE& f = d.res.atFaces[i];
                EXPECT_EQ((f.usCenterX + 20) % 40 <= 3 || (f.usCenterX + 20) % 40 >= 37, true) << i << listing(d.res);
                EXPECT_NEAR(f.usSize, 26, 4) << i;
            }
        }
    }
}

// A flat grey picture crossed by the dark end of a brightness ramp, as the
// scene's ramp shows in the preview's 320 x 240 copy, beside a drawn face:
// a window with the bar at its eye height and nothing below correlates with
// the whole face template about as well as a face does (0.74 at threshold
// 5's 0.725), but it has no nose or mouth; only the face is reported.
TEST(FdEngine, ADarkBarAtEyeHeightIsNoFace) {
    Picture pic;
    std::fill(pic.luma.begin(), pic.luma.end(), uint8_t(67));
    for (int y = 192; y < 207; ++y)
        for (int x = 64; x < 256; ++x) pic.luma[size_t(y) * kW + x] = uint8_t(10 + 190 * (x - 64) / 192.0);
    sim::simcop::draw_face(pic.luma.data(), kW, kH, kW, face(230, 80, 60));
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 2);
    for (uint8_t& v : pic.luma) v = uint8_t(std::clamp(std::lround(v + noise(rng)), 0L, 255L));
    expect_only(pic, {230, 80, 60, 0});
}

// The bottom left of the camera scene as the preview's 320 x 240 copy shows
// it: a flat grey ground, the dark end of the brightness ramp and, below
// and left of it, a dark square, the picture otherwise flat but for a pixel
// in 200 one level darker. A window with the ramp's end across its upper
// half and flat ground below correlates with the whole face template at
// threshold 5's level, and the few darker pixels of its lower half happen
// to fall where the nose and mouth are darker: the lower half's pattern
// correlates with its template though it holds no contrast to speak of.
// Only the drawn face is reported.
TEST(FdEngine, ARampsDarkEndBesideADarkSquareIsNoFace) {
    Picture pic;
    std::fill(pic.luma.begin(), pic.luma.end(), uint8_t(61));
    // level(x) over [x0, x1) x [y0, y1), each edge pixel by its cover.
    auto paint = [&](double x0, double y0, double x1, double y1, const std::function<double(double)>& level) {
        for (int y = int(y0); y < int(std::ceil(y1)); ++y)
            for (int x = int(x0); x < int(std::ceil(x1)); ++x) {
                const double c = (std::min(x + 1.0, x1) - std::max(double(x), x0)) *
                                 (std::min(y + 1.0, y1) - std::max(double(y), y0));
                uint8_t& p = pic.luma[size_t(y) * kW + x];
                p = uint8_t(std::lround(p + c * (level(x + 0.5) - p)));
            }
    };
    paint(55.3, 192.7, 252.6, 207.4, [](double x) { return 8 + 0.69 * (x - 55.3); });
    paint(16.2, 211.2, 28.5, 223.5, [](double) { return 5.0; });
    FaceShape f = face(96, 77, 53);
    f.skin = 120, f.contrast = 60;
    sim::simcop::draw_face(pic.luma.data(), kW, kH, kW, f);
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> speck(0, 199);
    for (uint8_t& v : pic.luma)
        if (speck(rng) == 0) v = uint8_t(v - 1);
    expect_only(pic, {96, 77, 53, 0});
}

// Faces over a fine random texture, seen from four viewpoints a few pixels
// apart: the texture's fine grain makes windows whose brows-and-eyes half
// correlates well with the face's and whose lower half a little; such a
// window scores at threshold 5's level though neither half is a face's.
// Only the drawn faces are reported, in every picture.
TEST(FdEngine, FacesOverAFineTextureAreTheOnlyFinds) {
    const int tw = 2160, th = 1320;
    const std::vector<uint8_t> tex = fwtest::smooth_texture(tw, th, 7, 4);
    std::vector<FaceShape> faces;
    for (int f = 0; f < 3; ++f) faces.push_back(face(60 + 100 * f, 80 + 40 * (f % 2), 40 + 15 * f));
    std::vector<Detection> found;
    const BoardRun r = on_board([&] {
        for (int k = 0; k < 4; ++k) {
            Picture pic;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    pic.luma[size_t(y) * kW + x] = uint8_t(60 + tex[size_t(std::min(y * 3, th - 1)) * tw + std::min(x * 3 + k * 40, tw - 1)] / 2);
            for (const FaceShape& f : faces) sim::simcop::draw_face(pic.luma.data(), kW, kH, kW, f);
            found.push_back(detect_on_board(pic, Settings{}));
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
    ASSERT_EQ(found.size(), 4u);
    for (size_t k = 0; k < found.size(); ++k) {
        EXPECT_EQ(found[k].res.usCount, faces.size()) << "viewpoint " << k << ": " << listing(found[k].res);
        for (const FaceShape& f : faces)
            EXPECT_GE(match(found[k].res, {f.cx, f.cy, f.size, 0}), 0) << "viewpoint " << k << ", face at " << f.cx << "," << f.cy
                                                                       << ": " << listing(found[k].res);
    }
}

// Faces of the template's own proportions, off the pixel grid: the region
// each result describes (left and top the centre less half the size, as
// the face-detection node makes it) is centred on the face, with no lean up
// or down, and of the face's size. A window smaller than the face that
// matches its brows and eyes (the template's strongest features) sits
// higher than the face's centre.
TEST(FdEngine, TheRegionsAreCentredOnTheFacesAndOfTheirSize) {
    const std::vector<FaceShape> faces = {face(30.3, 70.6, 44), face(95.7, 160.2, 60.5), face(175.4, 72.8, 77),
                                          face(265.1, 150.4, 97)};
    Picture pic;
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 2);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) pic.luma[size_t(y) * kW + x] = uint8_t(80 + 20 * std::sin(x * 0.05) * std::cos(y * 0.03));
    for (const FaceShape& f : faces) sim::simcop::draw_face(pic.luma.data(), kW, kH, kW, f);
    for (uint8_t& v : pic.luma) v = uint8_t(std::clamp(std::lround(v + noise(rng)), 0L, 255L));
    Detection d;
    const BoardRun r = on_board([&] { d = detect_on_board(pic, Settings{}); });
    ASSERT_TRUE(r.ok) << r.console;
    ASSERT_EQ(d.res.usCount, faces.size()) << listing(d.res);
    double sumX = 0, sumY = 0;
    for (const FaceShape& f : faces) {
        const int i = match(d.res, {f.cx, f.cy, f.size, 0});
        ASSERT_GE(i, 0) << "face at " << f.cx << "," << f.cy << ": " << listing(d.res);
        const FD_FACE& g = d.res.atFaces[i];
        const double half = g.usSize / 2.0, cx = g.usCenterX - g.usSize / 2 + half, cy = g.usCenterY - g.usSize / 2 + half;
        EXPECT_NEAR(cx, f.cx, 1.0) << listing(d.res);
        EXPECT_NEAR(cy, f.cy, 1.0) << listing(d.res);
        EXPECT_NEAR(g.usSize, f.size, 0.05 * f.size) << listing(d.res);
        sumX += cx - f.cx, sumY += cy - f.cy;
    }
    EXPECT_NEAR(sumX / double(faces.size()), 0, 0.5) << listing(d.res);
    EXPECT_NEAR(sumY / double(faces.size()), 0, 0.5) << listing(d.res);
}

TEST(FdEngine, AHigherThresholdNeverGivesMoreFaces) {
    // Faces of falling contrast, so that the threshold codes part them.
    Picture pic = make_picture(21, {face(50, 50, 40), face(150, 60, 48), face(260, 70, 36), face(80, 170, 56), face(220, 175, 44)});
    for (size_t i = 0; i < pic.faces.size(); ++i) {
        FaceShape f = pic.faces[i];
        f.contrast = 100 - 18 * double(i);
        sim::simcop::draw_face(pic.luma.data(), kW, kH, kW, f);
    }
    std::vector<uint16_t> counts;
    const BoardRun r = on_board([&] {
        for (uint32_t t = 0; t <= 9; ++t) {
            Settings s;
            s.threshold = t;
            counts.push_back(detect_on_board(pic, s).res.usCount);
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
    ASSERT_EQ(counts.size(), 10u);
    std::string all;
    for (uint16_t n : counts) all += std::to_string(n) + " ";
    for (size_t t = 1; t < counts.size(); ++t) EXPECT_LE(counts[t], counts[t - 1]) << "threshold " << t << ": " << all;
    EXPECT_GE(counts[0], 5u) << all;
    EXPECT_LT(counts[9], counts[0]) << "the codes part the faces: " << all;
}

// The same face, of the template's proportions and of one size, drawn four
// times with falling contrast: its pattern correlates alike in each, but
// the fainter face is the less certain one. The confidence falls with the
// contrast, and it agrees with the threshold codes: a face listed at a code
// has at least the confidence of the code's level (0.5 + 0.045 code on the
// 0.5..1 scale that confidence 0..15 spans), a face the code drops at most
// that. The boldest face passes every code, the faintest not the highest.
TEST(FdEngine, AFainterFaceHasALowerConfidenceAndPassesFewerCodes) {
    const double contrasts[] = {100, 50, 30, 20};
    const double at[][2] = {{70, 65}, {230, 60}, {80, 175}, {240, 180}};
    Picture pic;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) pic.luma[size_t(y) * kW + x] = uint8_t(100 + 15 * std::sin(x * 0.04) * std::cos(y * 0.05));
    std::vector<FaceShape> faces;
    for (int i = 0; i < 4; ++i) {
        FaceShape f = face(at[i][0], at[i][1], 56);
        f.skin = 160, f.contrast = contrasts[i];
        sim::simcop::draw_face(pic.luma.data(), kW, kH, kW, f);
        faces.push_back(f);
    }
    std::mt19937 rng(9);
    std::normal_distribution<double> noise(0, 2);
    for (uint8_t& v : pic.luma) v = uint8_t(std::clamp(std::lround(v + noise(rng)), 0L, 255L));
    std::vector<FD_FACE_RESULTS> res;
    const BoardRun r = on_board([&] {
        for (uint32_t t = 0; t <= 9; ++t) {
            Settings s;
            s.threshold = t;
            res.push_back(detect_on_board(pic, s).res);
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
    ASSERT_EQ(res.size(), 10u);
    // Every face at code 0, each with its confidence.
    ASSERT_EQ(res[0].usCount, faces.size()) << listing(res[0]);
    std::vector<int> conf;
    for (const FaceShape& f : faces) {
        const int i = match(res[0], {f.cx, f.cy, f.size, 0});
        ASSERT_GE(i, 0) << "contrast " << f.contrast << ": " << listing(res[0]);
        conf.push_back(res[0].atFaces[i].usConfidence);
    }
    for (size_t k = 1; k < conf.size(); ++k)
        EXPECT_LT(conf[k], conf[k - 1]) << "contrast " << faces[k].contrast << " against " << faces[k - 1].contrast << ": "
                                        << listing(res[0]);
    for (uint32_t t = 0; t <= 9; ++t) {
        const long level = std::lround(0.045 * t / 0.5 * 15);
        for (size_t k = 0; k < faces.size(); ++k) {
            const int i = match(res[t], {faces[k].cx, faces[k].cy, faces[k].size, 0});
            if (i >= 0) {
                EXPECT_EQ(res[t].atFaces[i].usConfidence, conf[k]) << "code " << t << ": " << listing(res[t]);
                EXPECT_GE(conf[k], level) << "code " << t << " lists contrast " << faces[k].contrast << ": " << listing(res[t]);
            } else {
                EXPECT_LE(conf[k], level) << "code " << t << " drops contrast " << faces[k].contrast << ": " << listing(res[t]);
            }
        }
    }
    EXPECT_GE(match(res[9], {faces[0].cx, faces[0].cy, faces[0].size, 0}), 0) << listing(res[9]);
    EXPECT_LT(match(res[9], {faces[3].cx, faces[3].cy, faces[3].size, 0}), 0) << listing(res[9]);
}

}  // namespace
