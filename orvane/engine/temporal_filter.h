#pragma once

#include <vector>

namespace orvane::engine {

// Smooths a sequence of probability maps of one size over time. Each pixel
// moves towards its new value by a share that grows with the size of the
// change: small changes (sensor noise on a still scene) are damped strongly,
// large ones (a moving edge) pass at once, so moving people are not trailed.
class TemporalFilter {
 public:
  // Prepares for maps of `size` values; the next Apply starts afresh.
  void Reset(int size);

  // Forgets the history without changing the size.
  void Restart() { primed_ = false; }

  // Replaces prob (Reset's size of values) by its smoothed value.
  void Apply(float* prob);

 private:
  std::vector<float> state_;
  bool primed_ = false;
};

}  // namespace orvane::engine
