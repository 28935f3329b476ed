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

// The smoothing of a model's probability map over time: small changes are
// damped, large ones pass at once; where the model is in doubt (below
// kMapDoubtHigh before and after) even sizeable swings are damped, which
// keeps half-confident regions from pulsing and sensor noise on a still
// scene from shaking the outline.
inline constexpr TemporalResponse kMapSure{0.25f, 0.3f};
inline constexpr TemporalResponse kMapDoubtful{0.2f, 0.6f};
inline constexpr float kMapDoubtHigh = 0.9f;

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
  // `still` (one byte per value, or null) is kStill, the picture did not
  // change there beyond its noise, and the still response applies: a still
  // scene's map then only creeps, whatever the network's doubt. Where it is
  // kSettled, the picture has been still for a while, and the settled
  // response applies.
  void Apply(float* prob, const uint8_t* still = nullptr);

  // Sets the responses where the picture is still and where it has settled
  // (by default both the doubtful one).
  void set_still_response(TemporalResponse still, TemporalResponse settled) {
    still_ = still;
    settled_ = settled;
  }

  // Values of the `still` bytes.
  static constexpr uint8_t kMoving = 0;
  static constexpr uint8_t kStill = 1;
  static constexpr uint8_t kSettled = 2;

 private:
  std::vector<float> state_;
  TemporalResponse sure_, doubtful_, still_, settled_;
  float doubt_lo_ = 0.0f;
  float doubt_hi_ = 1.0f;
  bool primed_ = false;
};

// Spreads per-cell motion bytes (src_width x src_height, rows back to back)
// over a finer or coarser plane (dst_width x dst_height) by nearest cell.
void SpreadMotion(const uint8_t* src_motion, int src_width, int src_height, uint8_t* dst_motion,
                  int dst_width, int dst_height);

// Compares a picture seen at width x height cells (float RGB, rows back to
// back) with its previous sight in prev_rgb, which it then replaces. Per
// cell into dst_motion: TemporalFilter::kMoving where a channel of the cell
// or of one of its eight neighbours changed by more than `moved`, else
// kStill where one changed by more than `noise`, else kSettled. Returns the
// median of the cells' largest channel change, to within 1/4096: with
// nothing moving, the picture's noise. steps is scratch of width x height
// bytes. Allocates nothing.
float CompareCells(float* prev_rgb, const float* src_rgb, int width, int height, float moved,
                   float noise, uint8_t* dst_motion, uint8_t* steps);

}  // namespace orvane::engine
