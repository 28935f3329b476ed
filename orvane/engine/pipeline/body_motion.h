#pragma once

// A followed person's pace between the body model's looks: measured from
// where its looks put the person's hips, over at least kBaseline pictures
// (the landmarks' noise between two pictures is about a hundredth of the
// box's side, a walker's step at 30 pictures a second twice that) and
// smoothed, each measure counting kWeight (the first alone). Under kStill of
// the box's side a picture the person stands, and no motion counts above
// kMost (a person running across a wide shot at 30 pictures a second
// crosses about a twentieth of their box a picture). On a picture without a
// look the person's silhouette is looked for where their pace puts it (see
// BodyShift), and their last look (its body map, boxes and landmarks) goes
// with the person.

#include "orvane/engine/models/body_segmenter.h"

namespace orvane::engine {

// Moves a look by (dx, dy) picture pixels: its boxes and landmarks, and so
// its body map.
void ShiftLook(float dx, float dy, BodyResult* look);

class BodyMotion {
 public:
  static constexpr int kBaseline = 3;
  static constexpr float kWeight = 0.5f;
  static constexpr float kStill = 0.005f;
  static constexpr float kMost = 0.1f;

  // Starts afresh from a first look at the person.
  void Restart(const BodyResult& first);

  // Takes the look that came `pictures` after the previous one.
  void Measure(const BodyResult& look, int pictures);

  // One picture of the person's motion for a look into *dx, *dy: none
  // while they stand.
  void Pace(const BodyResult& look, float* dx, float* dy) const;

 private:
  // Where the look that last measured the motion put the hips, the pictures
  // since, and the motion per picture.
  float seen_x_ = 0, seen_y_ = 0;
  int since_seen_ = 0;
  bool measured_ = false;  // measured once
  float velocity_x_ = 0, velocity_y_ = 0;
};

}  // namespace orvane::engine
