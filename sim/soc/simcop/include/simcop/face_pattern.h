// The face description the face-detect engine model searches for, and the
// painter that draws it into test pictures and scenes: one parametric face
// in a square box of side `size` (unit coordinates u to the right, v down).
//
//   head ellipse   centre (0.5, 0.52), semi-axes 0.40 x 0.48      skin S
//   brow band      u 0.22..0.78, v 0.27..0.32 (eyes' height - 0.14)  S - 0.55 C
//   eyes           ellipses at (0.5 -+ 0.17 e, 0.41 h), 0.09 x 0.055  S - 0.80 C
//   nose bridge    u 0.46..0.54, v 0.45..0.63                       S - 0.25 C
//   mouth band     u 0.5 -+ 0.16 m, v 0.72 h' -+ 0.03                S - 0.60 C
//
// with e, h, m, h' the proportion factors (1 for the engine's template).
// A face turned by 90 degrees (angle 90) has the top of its head to the
// right of the picture, by 270 degrees to the left.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {
namespace simcop {

struct FaceShape {
    double cx = 0, cy = 0, size = 0;  // box centre and side, pixels
    int angle = 0;                    // 0, 90 or 270
    double eyeSpacing = 1, eyeHeight = 1, mouthWidth = 1, mouthHeight = 1;
    double skin = 170, contrast = 100;
};

// The face's level at unit coordinates of its upright box, relative: 1 for
// skin, below for the features; -1 outside the head ellipse.
double face_level(double u, double v, const FaceShape& f);
// Unit coordinates of the upright face for unit coordinates (x, y) of the
// box as the picture shows it (turned by the face's angle).
void face_unturn(double x, double y, int angle, double& u, double& v);
// Paints the face into an 8-bit picture (pixels outside the head keep
// their value); each pixel takes the mean of 4 x 4 samples.
void draw_face(uint8_t* luma, int width, int height, int stride, const FaceShape& f);

// The engine's search: faces in the region {x0, y0, w, h} of a width x
// height picture, sizes from minSize up to the region's smaller side, in
// the orientation of the direction code (0 upright, 1 angle 90, 2 angle
// 270), at or above the level of the threshold code (0 to 9); best first,
// overlapping windows dropped, at most `limit`; a face whose fitted size is
// below minSize is not reported. A hit's box (left and top the centre less
// half the size, halved as integers) is the fitted window's, rounded. A
// hit's score is its correlation lowered by the face contrast the window
// shows (contrast c keeps c / sqrt(c^2 + 20^2) of it), so that a faint face
// scores below a bold one; every hit's score reaches the threshold code's
// level. Its confidence runs from 0 (score 0.5) to 15 (score 1), whatever
// the threshold.
struct FaceHit {
    uint32_t centerX, centerY, size, confidence, angle;
    double score;
};
std::vector<FaceHit> find_faces(const uint8_t* luma, int width, int height, int stride, int x0, int y0, int w, int h,
                                int minSize, int direction, int threshold, size_t limit);
// The minimum face size of a size code 0 to 3 (20, 25, 32, 40 pixels) and
// the score level of a threshold code.
int face_min_size(uint32_t code);
double face_level_of_threshold(uint32_t code);

}  // namespace simcop
}  // namespace sim
