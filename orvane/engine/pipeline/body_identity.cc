#include "orvane/engine/pipeline/body_identity.h"

#include <algorithm>
#include <cmath>

#include "orvane/engine/pipeline/body_merge.h"

namespace orvane::engine {

namespace {

// Two looks whose bodies overlap by more than this (intersection over
// union) see one person; the overlap is sampled on a kOverlapSamples
// square grid over the two boxes.
constexpr float kSameBody = 0.4f;
constexpr int kOverlapSamples = 48;

// Two looks whose noses are nearer than this share of the wider shoulders
// see one person: two people's heads are at least a head's width apart,
// about half their shoulders' width.
constexpr float kSameHead = 0.5f;

// Intersection over union of two bodies (probability at least one half).
float BodyOverlap(const BodyResult& a, const BodyResult& b) {
  const float x0 = std::min(a.box.left(), b.box.left());
  const float y0 = std::min(a.box.top(), b.box.top());
  const float side = std::max(std::max(a.box.left() + a.box.side, b.box.left() + b.box.side) - x0,
                              std::max(a.box.top() + a.box.side, b.box.top() + b.box.side) - y0);
  int both = 0, either = 0;
  for (int j = 0; j < kOverlapSamples; ++j) {
    for (int i = 0; i < kOverlapSamples; ++i) {
      const float x = x0 + (static_cast<float>(i) + 0.5f) * side / kOverlapSamples;
      const float y = y0 + (static_cast<float>(j) + 0.5f) * side / kOverlapSamples;
      const bool in_a = BodyAt(a, x, y) >= 0.5f, in_b = BodyAt(b, x, y) >= 0.5f;
      both += in_a && in_b;
      either += in_a || in_b;
    }
  }
  return either > 0 ? static_cast<float>(both) / static_cast<float>(either) : 0;
}

// Whether two looks put the nose at one place (see kSameHead).
bool SameHead(const BodyResult& a, const BodyResult& b) {
  const auto shoulders = [](const BodyResult& r) {
    const BodyLandmark& left = r.landmarks[kLeftShoulderLandmark];
    const BodyLandmark& right = r.landmarks[kRightShoulderLandmark];
    return std::hypot(left.x - right.x, left.y - right.y);
  };
  const BodyLandmark& nose_a = a.landmarks[kNoseLandmark];
  const BodyLandmark& nose_b = b.landmarks[kNoseLandmark];
  return std::hypot(nose_a.x - nose_b.x, nose_a.y - nose_b.y) <
         kSameHead * std::max(shoulders(a), shoulders(b));
}

}  // namespace

bool SamePerson(const PersonBox& a, const PersonBox& b) {
  const float side = std::min(a.side, b.side);
  return std::hypot(a.center_x - b.center_x, a.center_y - b.center_y) < 0.3f * side &&
         std::max(a.side, b.side) < 1.5f * side;
}

float Misfit(const BodyResult& result) {
  const PersonBox& box = result.box;
  const PersonBox& next = result.next_box;
  return (std::fabs(next.side - box.side) +
          std::hypot(next.center_x - box.center_x, next.center_y - box.center_y)) /
         std::max(box.side, 1.0f);
}

bool SameBody(const BodyResult& a, const BodyResult& b) {
  return SamePerson(a.next_box, b.next_box) || SameHead(a, b) || BodyOverlap(a, b) > kSameBody;
}

}  // namespace orvane::engine
