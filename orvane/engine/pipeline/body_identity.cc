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

// Two looks whose landmarks ask for boxes with centres nearer than this
// share of the smaller side see one person. A body box is about 1.4 times
// as tall as the person, so SamePerson's 0.3 is about a person's width: the
// boxes of two people walking side by side in the street scene matched,
// and one of them went unfollowed.
constexpr float kSameBodyBox = 0.12f;

// Two looks whose noses are nearer than this share of the wider shoulders
// see one person: two people's heads are at least a head's width apart,
// about half their shoulders' width.
constexpr float kSameHead = 0.5f;

// Intersection over union of two bodies (probability at least one half).
float BodyOverlap(const BodyResult& a, const BodyResult& b) {
  // Bodies lie inside their boxes: boxes apart share nothing.
  if (a.box.left() >= b.box.left() + b.box.side || b.box.left() >= a.box.left() + a.box.side ||
      a.box.top() >= b.box.top() + b.box.side || b.box.top() >= a.box.top() + a.box.side) {
    return 0;
  }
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

// Whether the centres of two boxes lie within `share` of the smaller side,
// and their sides within 1.5 times.
bool BoxesMatch(const PersonBox& a, const PersonBox& b, float share) {
  const float side = std::min(a.side, b.side);
  return std::hypot(a.center_x - b.center_x, a.center_y - b.center_y) < share * side &&
         std::max(a.side, b.side) < 1.5f * side;
}

}  // namespace

bool SamePerson(const PersonBox& a, const PersonBox& b) { return BoxesMatch(a, b, 0.3f); }

float Misfit(const BodyResult& result) {
  const PersonBox& box = result.box;
  const PersonBox& next = result.next_box;
  return (std::fabs(next.side - box.side) +
          std::hypot(next.center_x - box.center_x, next.center_y - box.center_y)) /
         std::max(box.side, 1.0f);
}

bool SameBody(const BodyResult& a, const BodyResult& b) {
  return BoxesMatch(a.next_box, b.next_box, kSameBodyBox) || SameHead(a, b) ||
         BodyOverlap(a, b) > kSameBody;
}

}  // namespace orvane::engine
