#pragma once

// What the pose package's models share: the square box a person is looked
// at in, found from two alignment points, and the logistic function that
// turns their logits into probabilities.

#include <cmath>

namespace orvane::engine {

// A square of the picture, in pixels; it may reach past the picture's edges.
struct PersonBox {
  float center_x = 0;
  float center_y = 0;
  float side = 0;

  bool empty() const { return side <= 0; }
  float left() const { return center_x - side / 2; }
  float top() const { return center_y - side / 2; }
};

// The body box around two alignment points: the hips' centre (cx, cy) and a
// point (sx, sy) whose distance from it is half the body's extent; twice that
// distance, padded as the models were trained.
inline PersonBox BoxFromAlignment(float cx, float cy, float sx, float sy) {
  constexpr float kAlignPadding = 1.25f;
  return {cx, cy, 2 * std::hypot(sx - cx, sy - cy) * kAlignPadding};
}

inline float Sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

}  // namespace orvane::engine
