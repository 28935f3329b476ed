#pragma once

#include <cstdint>
#include <vector>

namespace orvane::engine {

// How much of a change passes: min_share when tiny, rising linearly to the
// whole change from full_change up.
struct TemporalResponse {
  float min_share = 0.25f;
  float full_change = 0.3f;
};

// Smooths a sequence of probability maps of one size over time. Each pixel
// moves towards its new value by a share that grows with the size of the
// change: small changes (sensor noise on a still scene) are damped strongly,
// large ones (a moving edge) pass at once, so moving people are not trailed.
class TemporalFilter {
 public:
  // Prepares for maps of `size` values; the next Apply starts afresh. Where
  // the old and the new value both lie within (doubt_lo, doubt_hi), the
  // doubtful response applies instead of the sure one (by default the same).
  void Reset(int size, TemporalResponse sure = {}, TemporalResponse doubtful = {}, float doubt_lo = 0.0f,
             float doubt_hi = 1.0f);

  // Forgets the history without changing the size.
  void Restart() { primed_ = false; }

  // Replaces prob (Reset's size of values) by its smoothed value. Where
  // `still` (one byte per value, or null) is non-zero, the picture did not
  // change there beyond its noise, and the still response applies: a still
  // scene's map then only creeps, whatever the network's doubt.
  void Apply(float* prob, const uint8_t* still = nullptr);

  // Sets the response where the picture is still (by default the doubtful one).
  void set_still_response(TemporalResponse still) { still_ = still; }

 private:
  std::vector<float> state_;
  TemporalResponse sure_, doubtful_, still_;
  float doubt_lo_ = 0.0f;
  float doubt_hi_ = 1.0f;
  bool primed_ = false;
};

// Marks the cells of a picture seen at width x height (float RGB, rows back
// to back) that are still since the previous sight of it: where no channel of
// the cell or its eight neighbours moved by more than `threshold`. dst_still
// gets one byte per cell.
void FindStillCells(const float* src_prev_rgb, const float* src_rgb, int width, int height,
                    float threshold, uint8_t* dst_still);

}  // namespace orvane::engine
