// What the body tracker shows of the people it follows: who is followed,
// whose box covers a point, which whole body explains a rectangle, the
// heads and shoulders without legs in view, and the bodies the mask takes.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "orvane/engine/pipeline/body_gate.h"
#include "orvane/engine/pipeline/body_tracker.h"

namespace orvane::engine {

namespace {

// The part of a body box, around its centre, that the person covers: shares of its side.
constexpr float kCoveredWidth = 0.2f;
constexpr float kCoveredHeight = 0.4f;

// A rectangle this much inside a whole body's box is that body's to show.
constexpr float kExplainedShare = 0.7f;

// A landmark this likely to be visible marks a part of the person in view;
// around the visible ones, a head-and-shoulders person's rectangle grows by
// this share of their height on each side.
constexpr float kLandmarkVisible = 0.5f;
constexpr float kHeadGrowth = 0.3f;

}  // namespace

int BodyTracker::people() const {
  return static_cast<int>(std::count_if(tracks_.begin(), tracks_.end(),
                                        [](const Track& track) { return track.live; }));
}

const BodyResult* BodyTracker::person(int i) const {
  for (const Track& track : tracks_) {
    if (track.live && i-- == 0) return &track.result;
  }
  return nullptr;
}

bool BodyTracker::Covered(float x, float y, bool evident_only) const {
  // A person fills the middle of their box: 40% of its width, 80% of its height.
  for (const Track& track : tracks_) {
    const PersonBox& box = track.box;
    if (track.live && (track.evident || !evident_only) &&
        std::fabs(x - box.center_x) < kCoveredWidth * box.side &&
        std::fabs(y - box.center_y) < kCoveredHeight * box.side) {
      return true;
    }
  }
  return false;
}

bool BodyTracker::Explains(float x, float y, float width, float height) const {
  // The share of the rectangle inside a whole body's box.
  const float area = width * height;
  for (const Track& track : tracks_) {
    if (!track.live || !track.evident || track.gate <= 0) continue;
    const PersonBox& box = track.result.box;
    const float w = std::min(x + width, box.left() + box.side) - std::max(x, box.left());
    const float h = std::min(y + height, box.top() + box.side) - std::max(y, box.top());
    if (w > 0 && h > 0 && w * h >= kExplainedShare * area) return true;
  }
  return false;
}

int BodyTracker::HeadsAndShoulders(std::array<Rect, kMaxPeople>* heads) const {
  int count = 0;
  for (const Track& track : tracks_) {
    if (!track.live || !track.evident || track.gate > 0) continue;
    float x0 = static_cast<float>(width_), y0 = static_cast<float>(height_), x1 = 0, y1 = 0;
    for (const BodyLandmark& point : track.result.landmarks) {
      if (point.visibility < kLandmarkVisible) continue;
      x0 = std::min(x0, point.x);
      y0 = std::min(y0, point.y);
      x1 = std::max(x1, point.x);
      y1 = std::max(y1, point.y);
    }
    if (x1 <= x0 || y1 <= y0) continue;
    // The landmarks mark joints: the head reaches above the eyes, and the
    // torso below the shoulders by about the head-to-shoulder height.
    const float grow = kHeadGrowth * (y1 - y0);
    x0 = std::max(0.0f, x0 - grow);
    x1 = std::min(static_cast<float>(width_), x1 + grow);
    y0 = std::max(0.0f, y0 - grow);
    y1 = std::min(static_cast<float>(height_), y1 + (y1 - y0));
    if (x1 <= x0 || y1 <= y0) continue;
    (*heads)[static_cast<size_t>(count++)] =
        Rect{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
             static_cast<int>(y1 - y0)};
  }
  return count;
}

int BodyTracker::BodiesInView(std::array<BodyInView, kMaxPeople>* bodies) const {
  int count = 0;
  for (const Track& track : tracks_) {
    if (!track.live || !track.evident || track.selfie_shows) continue;
    if (track.gate > 0) {
      (*bodies)[static_cast<size_t>(count++)] = BodyInView{&track.result, track.gate};
      continue;
    }
    float bottom = 0;
    const float gate = UpperBodyGate(track.result, width_, height_, &bottom);
    if (gate > 0) (*bodies)[static_cast<size_t>(count++)] = BodyInView{&track.result, gate, bottom};
  }
  return count;
}

int BodyTracker::HeadsTheMapMisses(std::array<BodyInView, kMaxPeople>* bodies, int count) const {
  for (const Track& track : tracks_) {
    if (track.live && track.evident && track.head_gate > 0) {
      (*bodies)[static_cast<size_t>(count++)] = BodyInView{&track.result, track.head_gate};
    }
  }
  return count;
}

}  // namespace orvane::engine
