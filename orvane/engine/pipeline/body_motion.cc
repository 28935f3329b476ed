/*
 * Turns the box centres that successive looks ask for into a smoothed velocity: Restart sets the
 * reference point, Measure updates the velocity against it, Pace reads it.
 */
#include "orvane/engine/pipeline/body_motion.h"

#include <algorithm>
#include <cmath>

namespace orvane::engine {

void BodyMotion::Restart(const BodyResult& first) {
  seen_x_ = first.next_box.center_x;
  seen_y_ = first.next_box.center_y;
  since_seen_ = 0;
  measured_ = false;
  velocity_x_ = velocity_y_ = 0;
}

void BodyMotion::Measure(const BodyResult& look, int pictures) {
  const PersonBox& seen = look.next_box;
  since_seen_ += pictures;
  // The reference point stays put here, so short gaps add up: looks 2 and 2 pictures apart are
  // measured once, over 4.
  if (since_seen_ < kBaseline) return;
  const float limit = kMost * seen.side;
  const auto per_picture = [&](float from, float to) {
    return std::clamp((to - from) / static_cast<float>(since_seen_), -limit, limit);
  };
  // The first measure replaces the zero from Restart outright; later, 4 followed by 8 gives 6.
  const float weight = measured_ ? kWeight : 1.0f;
  velocity_x_ += weight * (per_picture(seen_x_, seen.center_x) - velocity_x_);
  velocity_y_ += weight * (per_picture(seen_y_, seen.center_y) - velocity_y_);
  measured_ = true;
  seen_x_ = seen.center_x;
  seen_y_ = seen.center_y;
  since_seen_ = 0;
}

void ShiftLook(float dx, float dy, BodyResult* look) {
  look->box.center_x += dx;
  look->box.center_y += dy;
  look->next_box.center_x += dx;
  look->next_box.center_y += dy;
  for (BodyLandmark& point : look->landmarks) {
    point.x += dx;
    point.y += dy;
  }
}

void BodyMotion::Pace(const BodyResult& look, float* dx, float* dy) const {
  // For a side of 400, under 2 pixels a picture; the stored velocity is kept.
  const bool still = std::hypot(velocity_x_, velocity_y_) < kStill * look.next_box.side;
  *dx = still ? 0 : velocity_x_;
  *dy = still ? 0 : velocity_y_;
}

}  // namespace orvane::engine
